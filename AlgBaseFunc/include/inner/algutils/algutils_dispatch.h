// The dispatch of each operation: the platform's binding of the operation,
// an instance of the try-all or the single-unit template over the units'
// bindings (algutils_operations.h says which).
#pragma once

#include <stdint.h>

#include "algutils/AlgUtilsPlatform.h"
#include "algutils/IAlgUtils.h"
#include "algutils/algutils_operations.h"

namespace algutils {

template <Op op, typename Fn = typename OpTraits<op>::Fn>
struct Dispatcher;
template <Op op, typename... A>
struct Dispatcher<op, int32_t (*)(IAlgUtils&, A...)> {
  // The platform's binding: runs the operation on its units.
  static int32_t Run(IAlgUtils& self, A... args) {
    auto& platform = static_cast<AlgUtilsPlatform&>(self);
    auto call = [&](AlgUtilsACCUnit& unit) -> int32_t {
      auto kernel = unit.binding<op>();
      if (kernel == nullptr) return ReportIncorrectBinding(op);
      return kernel(unit, args...);
    };
    if constexpr (Info(op).dispatch == DispatchKind::kTryAll)
      return platform.try_all(Info(op), call);
    else
      return platform.single(Info(op), call);
  }
  // The binding of an object without an implementation of the operation.
  static int32_t Incorrect(IAlgUtils& /*self*/, A... /*args*/) {
    return ReportIncorrectBinding(op);
  }
};

// Runs the dispatch of `op` on `platform` directly, binding the operation
// first if needed: for callers that reach the units without the entry
// (proposal processing).
template <Op op, typename... A>
int32_t Dispatch(AlgUtilsPlatform& platform, A... args) {
  platform.bind(op);
  auto fn = platform.binding<op>();
  if (fn == nullptr) return ReportIncorrectBinding(op);
  return fn(platform, args...);
}

}  // namespace algutils
