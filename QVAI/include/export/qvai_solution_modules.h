// The solution's operator tables as the framework receives them: the layer
// above the framework registers one provider per process before its first
// QVAI_Create.
#pragma once

#include <map>
#include <string>

#include "calculator/operator_registry.h"

namespace qvai {

// Solution name -> (module name -> operator table), both in name order.
using SolutionModules = std::map<std::string, std::map<std::string, qvpipe::OperatorFunc>>;
using SolutionModulesFn = SolutionModules (*)();

// Keeps `fn` for the whole process (null: none, an empty map). Asked at
// every handle creation and by the version-string control. Call it before
// the first QVAI_Create; not synchronised with running creations.
void RegisterSolutionModules(SolutionModulesFn fn);

}  // namespace qvai
