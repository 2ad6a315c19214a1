// The kernel table: for every operation the kernel of the plain unit and,
// where the unit class has one of its own, the kernel of the NEON unit and
// of the SoC unit. Binding an operation on a handle copies the kernel of
// each unit's type into that unit, so a kernel joins the system by
// replacing its entry in the table (algutils_kernel_table.cpp) and every
// handle bound afterwards runs it.
//
// Binding rule: a NEON or SoC column that holds no kernel of its own (null,
// or still its placeholder) binds the operation's plain kernel. A unit
// flagged for an operation is tried (try-all) or chosen (single-unit)
// before the plain unit, so a placeholder there would shadow a plain kernel
// that already works; plain kernels are written to run on any unit.
//
// A kernel is a plain function with the operation's parameters after the
// unit it runs on:
//   int32_t MyKernel(IAlgUtils& self, <parameters of the operation>);
// `self` is always an AlgUtilsACCUnit (algutils::UnitOf). Entries that no
// kernel fills yet hold placeholders that return -1 and log "not yet
// implemented" once per operation and process, not on every call.
//
// The table is written at load and by tests (ScopedKernel), never while
// handles bind on other threads.
#pragma once

#include <stdint.h>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/IAlgUtils.h"
#include "algutils/algutils_operations.h"

namespace algutils {

template <Op op>
struct KernelSet {
  using Fn = typename OpTraits<op>::Fn;
  Fn plain = nullptr;  // type 0, and every unit without a kernel of its own
  Fn neon = nullptr;   // type 1 "ARM": null when it has none of its own
  Fn soc = nullptr;    // type 16 "SGM_DIVP": null when it has none of its own
};

struct KernelTable {
#define ALGUTILS_KERNEL_SET_(name, id, tmpl, words, params, args) KernelSet<Op::name> name;
  ALGUTILS_OPERATIONS(ALGUTILS_KERNEL_SET_)
#undef ALGUTILS_KERNEL_SET_
};

// The process's table, filled with the kernels (or placeholders) on first use.
KernelTable& Kernels();

// The entry of one operation.
template <Op op>
KernelSet<op>& KernelsOf();
#define ALGUTILS_KERNELS_OF_(name, id, tmpl, words, params, args) \
  template <>                                                     \
  inline KernelSet<Op::name>& KernelsOf<Op::name>() {             \
    return Kernels().name;                                        \
  }
ALGUTILS_OPERATIONS(ALGUTILS_KERNELS_OF_)
#undef ALGUTILS_KERNELS_OF_

// The unit a kernel runs on.
inline AlgUtilsACCUnit& UnitOf(IAlgUtils& self) { return static_cast<AlgUtilsACCUnit&>(self); }

// Returns -1; the first time in the process for `op`, also logs "not yet
// implemented on unit %s\n" under the operation's name (module level above 1).
int32_t ReportNotImplemented(Op op, IAlgUtils& self);

// Lets every placeholder log once more (tests that watch the line).
void ForgetPlaceholderReports();

template <Op op, typename Fn = typename OpTraits<op>::Fn>
struct Placeholder;
template <Op op, typename... A>
struct Placeholder<op, int32_t (*)(IAlgUtils&, A...)> {
  static int32_t Run(IAlgUtils& self, A...) { return ReportNotImplemented(op, self); }
};

// The placeholder kernel of `op`.
template <Op op>
constexpr typename OpTraits<op>::Fn NotYetImplemented() {
  return &Placeholder<op>::Run;
}

// Whether `fn` is the placeholder of `op`, i.e. no kernel at all.
template <Op op>
bool IsPlaceholder(typename OpTraits<op>::Fn fn) {
  return fn == NotYetImplemented<op>();
}

// What a unit of the NEON or SoC column binds: the column's own kernel, or
// the plain kernel when the column has none of its own.
template <Op op>
typename OpTraits<op>::Fn OwnOrPlain(typename OpTraits<op>::Fn own,
                                     typename OpTraits<op>::Fn plain) {
  return own != nullptr && !IsPlaceholder<op>(own) ? own : plain;
}

// Which column of the table a unit type reads.
enum class KernelColumn { kPlain, kNeon, kSoc };

// Replaces one entry of the table for the life of the object (tests put
// recording kernels in); handles bound meanwhile keep what they bound.
template <Op op>
class ScopedKernel {
 public:
  using Fn = typename OpTraits<op>::Fn;
  ScopedKernel(KernelColumn column, Fn fn) : slot_(Slot(column)), saved_(*slot_) { *slot_ = fn; }
  ~ScopedKernel() { *slot_ = saved_; }
  ScopedKernel(const ScopedKernel&) = delete;
  ScopedKernel& operator=(const ScopedKernel&) = delete;

 private:
  static Fn* Slot(KernelColumn column) {
    KernelSet<op>& set = KernelsOf<op>();
    return column == KernelColumn::kPlain  ? &set.plain
           : column == KernelColumn::kNeon ? &set.neon
                                           : &set.soc;
  }
  Fn* slot_;
  Fn saved_;
};

}  // namespace algutils
