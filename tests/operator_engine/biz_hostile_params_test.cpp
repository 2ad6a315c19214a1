// Every business step's parameter reader against hostile values: every key
// with one value at once, each key alone with each value (a step that stops
// at its first refused key never reads the others when all come at once),
// and whole texts that are no sound configuration: roots that are no
// object, members of the wrong type, numbers past their types, arrays
// holding the wrong elements, deep nesting. Each step refuses (its own
// error) or reads the member as absent; none aborts, and a step that took
// its configuration serves one call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_registry.h"
#include "qv_test/hostile_json.h"
#include "qv_test/module_log_capture.h"
#include "rapidjson/document.h"

namespace biz_hostile_params_test {
namespace {

// Every member name a step of this folder reads.
const std::vector<std::string>& StepKeys() {
  static const std::vector<std::string> kKeys = {"alg_pnp",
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
  return kKeys;
}

// A hostile text, and whether a step that refuses "{}" must refuse it too.
struct HostileRow {
  std::string text;
  bool refused_where_empty_is;
};

// Values no member may hold, but "[2.5]", a sound list of fractions (a
// ratio list takes it); a bare fraction or an empty list is a sound
// threshold or list for some step too, so neither is here.
std::vector<HostileRow> HostileValues() {
  const std::string nested = std::string(200, '[') + "1" + std::string(200, ']');
  const char* const kNeverSound[] = {
      R"("7")",      "true",       "null",           "{}",           "4294967304",
      "-2147483649", "1e300",      "-1e39",          R"(["x"])",     "[1e300]",
      "[true]",      "[{}]",       "[null]",         "[[]]",         R"([["x"]])",
      "[[1e300]]",   R"([1,"x"])", R"([[1],["x"]])", R"({"a":"x"})", R"({"1":[1e300]})",
  };
  std::vector<HostileRow> values;
  for (const char* value : kNeverSound) values.push_back({value, true});
  values.push_back({nested, true});
  values.push_back({"[2.5]", false});
  return values;
}

// Every key with one value at once (a step stops at its first refused key),
// each key alone with each value (so every key is read), then whole texts
// that are no object or cannot be parsed.
std::vector<HostileRow> HostileParams() {
  std::vector<HostileRow> rows;
  const std::vector<HostileRow> values = HostileValues();
  for (const HostileRow& value : values) {
    std::string text = "{";
    for (const std::string& key : StepKeys()) text += "\"" + key + "\": " + value.text + ",";
    text.back() = '}';
    rows.push_back({text, true});
  }
  for (const std::string& key : StepKeys()) {
    for (const HostileRow& value : values) {
      rows.push_back({"{\"" + key + "\": " + value.text + "}", value.refused_where_empty_is});
    }
  }
  for (const auto& hostile : qv_test::HostileJsonTexts()) rows.push_back({hostile.text, true});
  for (const char* text : {R"("text")", "null", "true", "[{}]"}) rows.push_back({text, true});
  return rows;
}

// One call of a step that took its configuration: one work record through
// PreProcess and its result entries through PostProcess, then an empty
// output list.
void RunOneCall(BizBASE& step) {
  std::vector<item_in_t> items(1);
  items[0].rect.lr = {15, 15};
  items[0].image.image_info.width = 16;
  items[0].image.image_info.height = 16;
  step.StartCall();
  if (step.PreProcess(items) != 0) return;
  std::vector<item_alg_t> entries(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    entries[i].input_index = items[i].input_index;
    entries[i].item = &items[i];
  }
  if (step.PostProcess(entries) != 0) return;
  std::vector<void*> outputs;
  step.PostProcessWithQvpipe(outputs);
}

class BizHostileParamsTest : public ::testing::TestWithParam<const char*> {
 protected:
  qv_test::ModuleLogCapture capture_;  // the refusals' lines, not printed
};

// A step either refuses the text or answers as it does with no parameters:
// a text the step cannot read is never taken where nothing would be. What
// a step took, it serves a call with.
TEST_P(BizHostileParamsTest, RefusesOrIgnoresEachHostileKeyAndServesAfterwards) {
  static const std::vector<HostileRow> rows = HostileParams();
  const char* name = GetParam();
  int32_t empty_answer = 0;
  {
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(name, nullptr);
    ASSERT_NE(step, nullptr);
    rapidjson::Document empty;
    empty.Parse("{}");
    empty_answer = step->ReadParams(empty);
    if (empty_answer == 0) RunOneCall(*step);
  }
  for (const HostileRow& row : rows) {
    rapidjson::Document doc;
    // The engine hands a step the value it parsed; texts it cannot parse
    // reach the step as null.
    doc.Parse<rapidjson::kParseIterativeFlag>(row.text.c_str(), row.text.size());
    if (doc.HasParseError()) doc.SetNull();
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(name, nullptr);
    ASSERT_NE(step, nullptr);
    const int32_t answer = step->ReadParams(doc);
    if (empty_answer != 0 && row.refused_where_empty_is) {
      EXPECT_NE(answer, 0) << row.text.substr(0, 60);
    }
    if (answer == 0) RunOneCall(*step);
    capture_.Clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, BizHostileParamsTest, ::testing::ValuesIn(kBizStepClassNames),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace biz_hostile_params_test
