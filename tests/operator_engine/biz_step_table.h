// Every business step of the library, with parameters that make it act on
// the records the table tests give it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "business_steps/biz_base.h"
#include "engine/operator_class_registry.h"
#include "engine/shared_resource.h"
#include "rapidjson/document.h"

namespace biz_test {

// The registry's classes whose names begin with `prefix` ("Biz" steps,
// "Mem" containers), the test doubles aside.
inline std::vector<std::string> RegisteredNames(const char* prefix) {
  std::vector<std::string> names;
  for (const auto& entry : OperatorClassMap()) {
    const std::string& name = entry.first;
    if (name.rfind(prefix, 0) == 0 && name.find("TEST") == std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

inline std::vector<std::string> StepNames() { return RegisteredNames("Biz"); }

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

// The step `name` made with its table parameters; null for the step that
// cannot be made without its model.
inline std::shared_ptr<BizBASE> MakeTableStep(const std::string& name,
                                              const std::shared_ptr<SharedResource>& resource) {
  std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(name, resource);
  EXPECT_NE(step, nullptr) << name;
  if (step == nullptr) return step;
  rapidjson::Document params;
  params.Parse(StepParamsOf(name).c_str());
  const int32_t read = step->ReadParams(params);
  EXPECT_EQ(read != 0, name == kStepNeedingAModel) << name;
  return read == 0 ? step : nullptr;
}

}  // namespace biz_test
