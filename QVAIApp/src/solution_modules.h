// The solution's operator tables, registered with the framework at the
// library's first start.
#pragma once

#include "qvai_solution_modules.h"

namespace text_adapter {

// {"text_result" -> module name -> operator table}, filled anew on every
// call. Writes the build banner to standard output first.
qvai::SolutionModules GetSolutionModules();

}  // namespace text_adapter
