// The solution's operator tables, registered with the framework at the
// library's first start.
#pragma once

#include "qvai_solution_modules.h"

namespace text_adapter {

// Solution name -> (module name -> operator table).
qvai::SolutionModules GetSolutionModules();

}  // namespace text_adapter
