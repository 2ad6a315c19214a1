// Recording kernels for the binding and dispatch tests: each attempt is
// recorded as (operation, unit, table column) and answers the result set
// for its unit's name (0 unless set). Installed into the kernel table for
// the life of a RecordingKernels object.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "algutils/IAlgUtils.h"
#include "algutils/algutils_kernels.h"
#include "algutils/algutils_operations.h"

namespace algutils_test {

using algutils::KernelColumn;
using algutils::Op;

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

// Puts recording kernels into every column of `op` that holds a kernel
// (the NEON and SoC columns only where the unit class has its own).
template <Op op>
class RecordingKernels {
 public:
  RecordingKernels() {
    plain_.emplace(KernelColumn::kPlain, &Recording<op, KernelColumn::kPlain>::Run);
    if (algutils::KernelsOf<op>().neon != nullptr)
      neon_.emplace(KernelColumn::kNeon, &Recording<op, KernelColumn::kNeon>::Run);
    if (algutils::KernelsOf<op>().soc != nullptr)
      soc_.emplace(KernelColumn::kSoc, &Recording<op, KernelColumn::kSoc>::Run);
  }

 private:
  std::optional<algutils::ScopedKernel<op>> plain_;
  std::optional<algutils::ScopedKernel<op>> neon_;
  std::optional<algutils::ScopedKernel<op>> soc_;
};

// Recording kernels for every operation.
struct AllRecordingKernels {
#define ALGUTILS_TEST_ALL_RECORDING_(name, id, tmpl, words, params, args) \
  RecordingKernels<Op::name> name;
  ALGUTILS_OPERATIONS(ALGUTILS_TEST_ALL_RECORDING_)
#undef ALGUTILS_TEST_ALL_RECORDING_
};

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
