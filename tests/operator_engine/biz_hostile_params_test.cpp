// Every business step's parameter reader against the same hostile values:
// roots that are no object, members of the wrong type, numbers past their
// types, arrays holding the wrong elements, deep nesting. Each step refuses
// (its own error) or reads the member as absent; none aborts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_registry.h"
#include "qv_test/hostile_json.h"
#include "rapidjson/document.h"

namespace biz_hostile_params_test {
namespace {

// Every member name a step of this folder reads, each given the same value.
std::string AllKeysWith(const std::string& value) {
  static const char* const kKeys[] = {"alg_pnp",
                                      "allowlist",
                                      "amp_thresh",
                                      "angle",
                                      "angle_thres",
                                      "ascii",
                                      "aspect_ratio",
                                      "attr_label",
                                      "attr_num",
                                      "attr_sentences",
                                      "attr_value",
                                      "attributes",
                                      "behavior",
                                      "blocklist",
                                      "boxArea_filter",
                                      "boxArea_lower",
                                      "boxArea_ratio_lower",
                                      "boxArea_ratio_upper",
                                      "boxArea_upper",
                                      "boxContain_thr",
                                      "boxH_filter",
                                      "boxH_lower",
                                      "boxH_ratio_lower",
                                      "boxH_ratio_upper",
                                      "boxH_upper",
                                      "boxNmsIou_thr",
                                      "category",
                                      "charmodel_type",
                                      "clip_image_feat_type",
                                      "clsBusiness_list",
                                      "clsSave_list",
                                      "coarse",
                                      "coarse_type",
                                      "corr_cls_map",
                                      "data_aug_iters",
                                      "default",
                                      "dict_type",
                                      "diff_h",
                                      "diff_w",
                                      "dilate_kernel_x",
                                      "dilate_kernel_y",
                                      "edgecut",
                                      "endpoint",
                                      "expand",
                                      "expand_rate",
                                      "expand_ratio",
                                      "filter_cls_lists",
                                      "filter_rect",
                                      "fixed_h",
                                      "fixed_w",
                                      "function",
                                      "gray_thresh",
                                      "h_ratio_threshold",
                                      "high",
                                      "high_low_energy",
                                      "if_local_max",
                                      "interval",
                                      "iou_thresh",
                                      "json",
                                      "key",
                                      "label",
                                      "lan_dst",
                                      "lan_src",
                                      "length",
                                      "longText_lenThresh",
                                      "low",
                                      "lower_limit",
                                      "max_length",
                                      "max_obj_nums",
                                      "max_token_nums",
                                      "method",
                                      "mid",
                                      "mode",
                                      "model_type",
                                      "need_data_aug",
                                      "need_split_feat",
                                      "num_batch_collect",
                                      "num_col",
                                      "num_row",
                                      "objdet",
                                      "objectTypeList",
                                      "objects",
                                      "oc_mode",
                                      "od_mode",
                                      "offset_rate",
                                      "overlap",
                                      "paddle",
                                      "padsize",
                                      "phase_offset",
                                      "print_num",
                                      "prompt_behaviors",
                                      "prompt_func",
                                      "prompt_objdet",
                                      "prompt_quantity",
                                      "quantity",
                                      "query",
                                      "ratio",
                                      "result",
                                      "roi_h",
                                      "roi_mode",
                                      "roi_w",
                                      "save_image",
                                      "scale_h",
                                      "scale_w",
                                      "scene",
                                      "score_threshold",
                                      "sep_code",
                                      "service_type",
                                      "shortText_lenThresh",
                                      "split_dir",
                                      "split_rule_cls",
                                      "start_index",
                                      "sub",
                                      "sub_type",
                                      "table",
                                      "thresh",
                                      "threshold",
                                      "top_num",
                                      "translated",
                                      "typemap",
                                      "upper_limit",
                                      "use_freq_num",
                                      "use_llm",
                                      "value",
                                      "version",
                                      "vocab_file",
                                      "w_h_ratio_thre",
                                      "whole_img_index",
                                      "whole_img_name",
                                      "xrayliquid",
                                      "xrayliquid_type"};
  std::string text = "{";
  for (const char* key : kKeys) text += std::string("\"") + key + "\": " + value + ",";
  text.back() = '}';
  return text;
}

// No value here is one a member may hold: a fraction or an empty list is a
// sound threshold or list for some step.
std::vector<std::string> HostileParams() {
  const std::string nested = std::string(200, '[') + "1" + std::string(200, ']');
  const char* const kValues[] = {
      R"("7")",
      "true",
      "null",
      "{}",
      "4294967304",
      "-2147483649",
      "1e300",
      "-1e39",
      R"(["x"])",
      "[1e300]",
      "[2.5]",
      "[true]",
      "[{}]",
      "[null]",
      "[[]]",
      R"([["x"]])",
      "[[1e300]]",
      R"([1,"x"])",
      R"([[1],["x"]])",
      R"({"a":"x"})",
      R"({"1":[1e300]})",
  };
  std::vector<std::string> texts;
  for (const char* value : kValues) texts.push_back(AllKeysWith(value));
  texts.push_back(AllKeysWith(nested));
  for (const auto& hostile : qv_test::HostileJsonTexts()) texts.push_back(hostile.text);
  texts.push_back(R"("text")");
  texts.push_back("null");
  texts.push_back("true");
  texts.push_back("[{}]");
  return texts;
}

// A step either refuses the text or answers as it does with no parameters:
// a text the step cannot read is never taken where nothing would be.
TEST(BizHostileParamsTest, EveryStepRefusesOrIgnoresHostileParameters) {
  const std::vector<std::string> texts = HostileParams();
  for (const char* name : kBizStepClassNames) {
    int32_t empty_answer = 0;
    {
      std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(name, nullptr);
      ASSERT_NE(step, nullptr) << name;
      rapidjson::Document empty;
      empty.Parse("{}");
      empty_answer = step->ReadParams(empty);
    }
    for (const std::string& text : texts) {
      rapidjson::Document doc;
      // The engine hands a step the value it parsed; texts it cannot parse
      // reach the step as null.
      doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
      if (doc.HasParseError()) doc.SetNull();
      std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(name, nullptr);
      ASSERT_NE(step, nullptr) << name;
      const int32_t answer = step->ReadParams(doc);
      if (empty_answer != 0) {
        EXPECT_NE(answer, 0) << name << " " << text.substr(0, 60);
      }
    }
  }
}

}  // namespace
}  // namespace biz_hostile_params_test
