// The scene-strategy tests: a fixture that makes the sub-function with a
// configuration and enumeration files in a temporary model directory.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "business_fixture.h"
#include "qv_test/aisc_inputs.h"
#include "subfunc_aisc/subfunc_aisc_strategy.h"

namespace subfunc_test {

using qv_test::AiscFinetune;
using qv_test::AiscFinetuneInput;
using qv_test::AiscMatch;
using qv_test::AiscPicture;
using qv_test::AiscPictureInput;
using qv_test::AiscRecordOf;
using qv_test::AiscSimilarity;
using qv_test::AiscSimilarityInput;

constexpr const char* kAiscStrategyKey = "SUBFUNC_AISC_STRATEGY";

// Enumeration files written beside the configuration.
constexpr const char* kAiscEnumsFile = "enums.json";
constexpr const char* kAiscPromptsFile = "prompts.json";

class AiscStrategyTest : public BusinessSubfuncTest {
 protected:
  // The sub-function whose configuration names the enumeration files
  // `enums_name` and `prompts_name` (and holds `params_body`, members of
  // "alg_params"), after it was handed the creation block: the log holds
  // only what SetCreateParams wrote.
  subfunc_aisc::SubfuncAISCSTRATEGY* MakeNaming(const std::string& enums_name,
                                                const std::string& prompts_name,
                                                const std::string& params_body = "") {
    std::string params = R"({"enums_string_to_id_path": ")" + enums_name +
                         R"(", "finetune_prompt_id_conf_path": ")" + prompts_name + "\"";
    if (!params_body.empty()) params += ", " + params_body;
    params += "}";
    auto* made = Make<subfunc_aisc::SubfuncAISCSTRATEGY>(kAiscStrategyKey, params);
    if (made == nullptr) return nullptr;
    log_.Clear();
    block_ = std::make_unique<CreateBlock>(dir_.path(), kConfigName, 1);
    EXPECT_EQ(made->SetCreateParams(block_->get()), 0);
    return made;
  }
  // Writes the two enumeration files (skipped when empty) and makes the
  // sub-function over them with `params_body`; the log starts empty.
  subfunc_aisc::SubfuncAISCSTRATEGY* MakeStrategy(const std::string& params_body,
                                                  const std::string& enums_text,
                                                  const std::string& prompts_text) {
    if (!enums_text.empty()) dir_.Write(kAiscEnumsFile, enums_text);
    if (!prompts_text.empty()) dir_.Write(kAiscPromptsFile, prompts_text);
    auto* made = MakeNaming(kAiscEnumsFile, kAiscPromptsFile, params_body);
    log_.Clear();
    return made;
  }
  // The output record of the next frame.
  qvpipe_output_oc_t* NewStrategyOutput() { return NewOutput<qvpipe_output_oc_t>("node.oc_out"); }

  // The texts and scores written, in order.
  static std::vector<std::pair<std::string, float>> WrittenOf(const qvpipe_output_oc_t& record) {
    std::vector<std::pair<std::string, float>> written;
    for (int32_t i = 0; i < record.obj_num; ++i) {
      const auto* attr =
          static_cast<const qvpipe_attr_string_t*>(record.meta_attr[i].attr_array[0]);
      written.emplace_back(std::string(attr->text, static_cast<size_t>(attr->length)),
                           attr->confidence);
    }
    return written;
  }
};

}  // namespace subfunc_test
