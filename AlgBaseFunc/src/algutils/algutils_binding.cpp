// Operation entries, binding of the platform and its units, and the
// messages of the dispatch.
#include <atomic>
#include <string>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/IAlgUtils.h"
#include "algutils/algutils_dispatch.h"
#include "algutils/algutils_kernels.h"
#include "algutils/stopwatch.h"

namespace {
// Connects each operation to the function that carries it out. The operation list macro generates
// the IAlgUtils methods, which forward to Enter, and a table of binders through which
// bind_operation reaches the matching bind_now at run time. bind_now then sets the function of the
// platform itself and of each of its units, with an error reporter wherever no kernel applies. The
// remaining functions log dispatch failures under one module name.
constexpr const char* kBindingModule = ALG_LOG_BASE_MODULE;
}  // namespace

#define ALGUTILS_ENTRY_DEF_(name, id, tmpl, words, params, args) \
  int32_t IAlgUtils::name params { return Enter<algutils::Op::name> args; }
ALGUTILS_OPERATIONS(ALGUTILS_ENTRY_DEF_)
#undef ALGUTILS_ENTRY_DEF_

namespace algutils {

int32_t ReportIncorrectBinding(Op op) {
  ALG_LOG_AT(kBindingModule, ALG_LOG_ERROR, __FILE__, Info(op).name,
             "Incorrect function pointer\n");
  return -1;
}

namespace {
// One flag per operation: a missing kernel is news once, not on every call.
std::atomic<bool> g_binding_placeholder_reported[kBindingCount];
}  // namespace

// The exchange returns the previous flag, so among concurrent callers just one logs. Relaxed order
// is enough because the flag guards no other data. The range test comes first and keeps the array
// index valid.
int32_t ReportNotImplemented(Op op, IAlgUtils& self) {
  const int index = static_cast<int>(op);
  if (index >= 0 && index < kBindingCount &&
      g_binding_placeholder_reported[index].exchange(true, std::memory_order_relaxed))
    return -1;
  ALG_LOG_AT(kBindingModule, ALG_LOG_ERROR, __FILE__, Info(op).name,
             "not yet implemented on unit %s\n", UnitOf(self).name().c_str());
  return -1;
}

// Rearms the flags, so the next call of each missing kernel is logged again.
void ForgetPlaceholderReports() {
  for (auto& reported : g_binding_placeholder_reported)
    reported.store(false, std::memory_order_relaxed);
}

}  // namespace algutils

template <algutils::Op op>
void AlgUtilsPlatform::bind_now() {
  using Fn = typename algutils::OpTraits<op>::Fn;
  const Fn incorrect = &algutils::Dispatcher<op>::Incorrect;
  // A platform of any other kind gets the error reporter in its own slot, yet its units are still
  // bound below.
  const bool known_kind = m_kind_name == "SGM" || m_kind_name == "NONE";
  set_binding<op>(known_kind ? Fn(&algutils::Dispatcher<op>::Run) : incorrect);

  const algutils::KernelSet<op>& kernels = algutils::KernelsOf<op>();
  for (const auto& unit : m_units) {
    Fn kernel = nullptr;
    switch (unit->type()) {
      case algutils::kUnitTypePlain:
        kernel = kernels.plain;
        break;
      case algutils::kUnitTypeNeon:
        kernel = algutils::OwnOrPlain<op>(kernels.neon, kernels.plain);
        break;
      case algutils::kUnitTypeSoc:
        kernel = algutils::OwnOrPlain<op>(kernels.soc, kernels.plain);
        break;
      // Unit types without a kernel column, such as kUnitTypeExternal, keep the null pointer and
      // end up with the error reporter.
      default:
        break;
    }
    unit->set_binding<op>(kernel != nullptr ? kernel : incorrect);
  }
}

// The numeric value of op is the index, so the enumerators have to follow the order of the
// operation list from zero. The assertion below compares only the counts and would not notice a
// changed order.
void AlgUtilsPlatform::bind_operation(algutils::Op op) {
  using Binder = void (AlgUtilsPlatform::*)();
  static constexpr Binder kBinders[] = {
#define ALGUTILS_BINDER_(name, id, tmpl, words, params, args) \
  &AlgUtilsPlatform::bind_now<algutils::Op::name>,
      ALGUTILS_OPERATIONS(ALGUTILS_BINDER_)
#undef ALGUTILS_BINDER_
  };
  static_assert(sizeof(kBinders) / sizeof(kBinders[0]) == algutils::kBindingCount,
                "one binder per operation");
  const int index = static_cast<int>(op);
  // An operation out of range is ignored silently and leaves the bindings as they were.
  if (index < 0 || index >= algutils::kBindingCount) return;
  (this->*kBinders[index])();
}

void AlgUtilsPlatform::start_stopwatch() { algutils::stopwatch_start(m_cost_text, kCostTextSize); }

void AlgUtilsPlatform::report_try_all_failure(const algutils::OperationInfo& info) {
  ALG_LOG_AT(kBindingModule, ALG_LOG_ERROR, __FILE__, info.name, "TRYALL_ACCUnit_CALL failed.\n");
}

// Returns the failure code too, so a caller can log and return in one statement.
int32_t AlgUtilsPlatform::report_no_unit(const algutils::OperationInfo& info) {
  ALG_LOG_AT(kBindingModule, ALG_LOG_ERROR, __FILE__, info.name, "no acceleration unit\n");
  return -1;
}
