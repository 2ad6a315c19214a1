// Kernels that stand in for the real ones in the kernel table for the life
// of an installer object: recording kernels (binding and dispatch tests)
// keep each attempt as (operation, unit, table column) and answer the
// result set for the unit's name; capturing kernels (operation tests) keep
// each call's arguments and answer a result set per operation.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "algutils/IAlgUtils.h"
#include "algutils/algutils_kernels.h"
#include "algutils/algutils_operations.h"
#include "algutils_handle_fixture.h"

namespace algutils_test {

using algutils::KernelColumn;
using algutils::Op;

// Puts `plain` into the plain column of `op`, and `neon` / `soc` into the
// NEON and SoC columns only where the unit class has its own kernel.
template <Op op>
class ScopedKernelColumns {
 public:
  using Fn = typename algutils::OpTraits<op>::Fn;
  ScopedKernelColumns(Fn plain, Fn neon, Fn soc) {
    plain_ = std::make_unique<algutils::ScopedKernel<op>>(KernelColumn::kPlain, plain);
    if (algutils::KernelsOf<op>().neon != nullptr)
      neon_ = std::make_unique<algutils::ScopedKernel<op>>(KernelColumn::kNeon, neon);
    if (algutils::KernelsOf<op>().soc != nullptr)
      soc_ = std::make_unique<algutils::ScopedKernel<op>>(KernelColumn::kSoc, soc);
  }

 private:
  std::unique_ptr<algutils::ScopedKernel<op>> plain_;
  std::unique_ptr<algutils::ScopedKernel<op>> neon_;
  std::unique_ptr<algutils::ScopedKernel<op>> soc_;
};

// One installer of `Kernels` for every operation.
template <template <Op> class Kernels>
struct EveryOperation {
#define ALGUTILS_TEST_EVERY_OPERATION_(name, id, tmpl, words, params, args) Kernels<Op::name> name;
  ALGUTILS_OPERATIONS(ALGUTILS_TEST_EVERY_OPERATION_)
#undef ALGUTILS_TEST_EVERY_OPERATION_
};

struct Attempt {
  std::string op;
  std::string unit;
  KernelColumn column;
};

class Recorder {
 public:
  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }
  int32_t Record(Op op, IAlgUtils& self, KernelColumn column) {
    const std::string unit = algutils::UnitOf(self).name();
    std::lock_guard<std::mutex> lock(mutex_);
    attempts_.push_back({algutils::Info(op).name, unit, column});
    auto it = results_.find(unit);
    int32_t result = it == results_.end() ? 0 : it->second;
    return result;
  }
  void SetResult(const std::string& unit, int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[unit] = result;
  }
  // Units in attempt order.
  std::vector<std::string> Units() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> units;
    for (const auto& attempt : attempts_) units.push_back(attempt.unit);
    return units;
  }
  std::vector<Attempt> Attempts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    attempts_.clear();
    results_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Attempt> attempts_;
  std::map<std::string, int32_t> results_;
};

template <Op op, KernelColumn column, typename Fn = typename algutils::OpTraits<op>::Fn>
struct Recording;
template <Op op, KernelColumn column, typename... A>
struct Recording<op, column, int32_t (*)(IAlgUtils&, A...)> {
  static int32_t Run(IAlgUtils& self, A...) { return Recorder::Get().Record(op, self, column); }
};

// Puts recording kernels into every column of `op` that holds a kernel.
template <Op op>
class RecordingKernels : public ScopedKernelColumns<op> {
 public:
  RecordingKernels()
      : ScopedKernelColumns<op>(&Recording<op, KernelColumn::kPlain>::Run,
                                &Recording<op, KernelColumn::kNeon>::Run,
                                &Recording<op, KernelColumn::kSoc>::Run) {}
};

// Recording kernels for every operation.
using AllRecordingKernels = EveryOperation<RecordingKernels>;

// Handles over a started SDK with the recorder emptied around each test.
class RecordingHandleTest : public AlgUtilsHandleTest {
 protected:
  void SetUp() override {
    AlgUtilsHandleTest::SetUp();
    Recorder::Get().Reset();
  }
  void TearDown() override {
    Recorder::Get().Reset();
    AlgUtilsHandleTest::TearDown();
  }
};

// The kernel of `op` that keeps its arguments and answers `result`.
template <Op op, typename Fn = typename algutils::OpTraits<op>::Fn>
struct Capture;
template <Op op, typename... A>
struct Capture<op, int32_t (*)(IAlgUtils&, A...)> {
  using Args = std::tuple<std::decay_t<A>...>;
  static inline std::vector<Args> calls;
  static inline int32_t result = 0;
  // Runs inside the kernel, to look at the objects as the kernel sees them.
  static inline std::function<void(A...)> on_call;
  static int32_t Run(IAlgUtils& /*self*/, A... args) {
    calls.emplace_back(args...);
    if (on_call) on_call(args...);
    return result;
  }
  static void Reset() {
    calls.clear();
    result = 0;
    on_call = nullptr;
  }
};

// Puts the capturing kernel of `op` into every column that holds a kernel,
// with no calls kept and the answer 0 on both ends of its life.
template <Op op>
class CaptureKernels : public ScopedKernelColumns<op> {
 public:
  CaptureKernels()
      : ScopedKernelColumns<op>(&Capture<op>::Run, &Capture<op>::Run, &Capture<op>::Run) {
    Capture<op>::Reset();
  }
  ~CaptureKernels() { Capture<op>::Reset(); }
};

// Capturing kernels for every operation.
using AllCaptureKernels = EveryOperation<CaptureKernels>;

// The entry of each operation, as a member pointer.
template <Op op>
constexpr auto EntryOf();
#define ALGUTILS_TEST_ENTRY_OF_(name, id, tmpl, words, params, args) \
  template <>                                                        \
  constexpr auto EntryOf<Op::name>() {                               \
    return &IAlgUtils::name;                                         \
  }
ALGUTILS_OPERATIONS(ALGUTILS_TEST_ENTRY_OF_)
#undef ALGUTILS_TEST_ENTRY_OF_

// Calls the entry of `op` with value-initialised arguments (the recording
// kernels read none of them).
template <typename... A>
int32_t CallWithZeros(IAlgUtils& handle, int32_t (IAlgUtils::*entry)(A...)) {
  return (handle.*entry)(A{}...);
}
template <Op op>
int32_t CallEntry(IAlgUtils& handle) {
  return CallWithZeros(handle, EntryOf<op>());
}

// 32-bit argument words of a parameter list: a 64-bit integer takes two.
template <typename... A>
constexpr int32_t ArgumentWords(int32_t (IAlgUtils::*)(A...)) {
  return (0 + ... + (std::is_same_v<A, uint64_t> ? 2 : 1));
}

// Per operation, in binding order: call the entry, install recording
// kernels, count argument words.
struct OperationHooks {
  Op op;
  int32_t (*call)(IAlgUtils& handle);
  int32_t argument_words;
};
inline const std::vector<OperationHooks>& AllOperations() {
  static const std::vector<OperationHooks> hooks = {
#define ALGUTILS_TEST_HOOKS_(name, id, tmpl, words, params, args) \
  {Op::name, &CallEntry<Op::name>, ArgumentWords(EntryOf<Op::name>())},
      ALGUTILS_OPERATIONS(ALGUTILS_TEST_HOOKS_)
#undef ALGUTILS_TEST_HOOKS_
  };
  return hooks;
}

}  // namespace algutils_test
