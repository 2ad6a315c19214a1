#include "solution_modules.h"

namespace text_adapter {

// No operator table of the solution has landed yet.
qvai::SolutionModules GetSolutionModules() { return {}; }

}  // namespace text_adapter
