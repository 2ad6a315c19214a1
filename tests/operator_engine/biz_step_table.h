// Every business step of the library, with parameters that make it act on
// the records the table tests give it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/operator_class_registry.h"

namespace biz_test {

// The registry's "Biz" classes, the test doubles aside.
inline std::vector<std::string> StepNames() {
  std::vector<std::string> names;
  for (const auto& entry : OperatorClassMap()) {
    const std::string& name = entry.first;
    if (name.rfind("Biz", 0) == 0 && name.find("TEST") == std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

// The step's parameters: lists and methods for the steps that do nothing
// (or refuse to be made) without them, "{}" for the others.
inline std::string StepParamsOf(const std::string& name) {
  static const std::pair<const char*, const char*> kParams[] = {
      {"BizCLASSCORRECTION",
       R"({"w_h_ratio_thre": [0.5, 2], "sub_type": [0, 1], "corr_cls_map": [1, 0]})"},
      {"BizMTATTRSINT32",
       R"({"label": [10, 11], "value": [5, 6], "sub_type": [0, 1], "coarse_type": [0, 1]})"},
      {"BizMTATTRSTRING", R"({"method": "ascii", "sub_type": [0, 1], "coarse_type": [2, 3]})"},
      {"BizMT4ATTRSTRING", R"({"method": "ascii"})"},
      {"BizBOXSPLIT", R"({"split_rule_cls": [0, 1]})"},
      {"BizBOXFILTER", R"({"lower_limit": 0.0, "upper_limit": 100.0})"},
      {"BizXRAYMASKREPAIR", R"({"threshold": 0.5})"},
  };
  for (const auto& entry : kParams) {
    if (name == entry.first) return entry.second;
  }
  return "{}";
}

// The one step no parameters make without a model: its vocabulary file
// lies beside the model file.
constexpr char kStepNeedingAModel[] = "BizTEXTTOKENIZER";

}  // namespace biz_test
