// A set of modules started and stopped together (the operating-system layer,
// the utility module set). The set remembers which modules it holds a
// reference on, so a stop that ended early at a refusing module, followed by
// a new start, takes exactly the references it gave up.
#pragma once

namespace qvivs_sdk {

struct HeldModule {
  int (*start)();
  int (*stop)();
  const char* startText;  // call texts for the sequence trace and the logs
  const char* stopText;
  bool held;
};

// Starts, in array order, every module not yet held. All or nothing: on a
// failure what this call started is stopped again, an ASSERT record is
// written under `function` and -1 returned. Logs " Init Done !!!" on success.
int StartHeldModules(HeldModule* modules, int count, const char* function);

// Stops the held modules in `order`; the first refusal is logged under
// `function` and returned, the modules after it stay held.
int StopHeldModules(HeldModule* modules, const int* order, int orderCount, const char* function);

// Drops the set's reference on one module and stops it.
int StopHeldModule(HeldModule& module);

}  // namespace qvivs_sdk
