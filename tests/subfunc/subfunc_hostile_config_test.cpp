// Every sub-function's configuration reader against the same hostile texts:
// too deep, truncated, wrong member types, numbers past their types, roots
// that are no object. Each is refused with the reader's own error or read as
// if the member were absent; none crashes.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

// The answer of each reader to a text it cannot take: -12003 unless listed;
// 0 from the readers that take nothing from the text or fall back to their
// defaults.
int ParseErrorOf(const std::string& key) {
  static const std::map<std::string, int> kOwnAnswers = {
      {"SUBFUNC_FEATUREWARPPER", -11},   {"SUBFUNC_FEATUREMATCH", -11},
      {"SUBFUNC_MOTIONSENSE", -11},      {"SUBFUNC_XRAY_IMPENETRABLE", 53533},
      {"SUBFUNC_XRAY_CUTBAG", 0},        {"SUBFUNC_XRAY_FRAME", 0},
      {"SUBFUNC_XRAY_TRACK", 0},         {"SUBFUNC_XRAY_SCALE_DET", 0},
      {"SUBFUNC_XRAY_LIQUID_FINDAB", 0}, {"SUBFUNC_XRAY_MASK_ALIGN_EN", 0},
      {"SUBFUNC_XRAY_IMFUSION", 0},      {"SUBFUNC_BOX_POSTPROC", 0},
      {"SUBFUNC_AISC_STRATEGY", 0},
  };
  const auto found = kOwnAnswers.find(key);
  return found == kOwnAnswers.end() ? -12003 : found->second;
}

std::string Nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Every member a reader of this folder takes, each with the same value.
std::string AllKeysWith(const std::string& value) {
  static const char* const kKeys[] = {"feat_size",
                                      "feat_version",
                                      "package_stage",
                                      "output_mode",
                                      "mask_h",
                                      "mask_w",
                                      "erode_kernal_size",
                                      "dilate_kernal_size",
                                      "blur_kernal_size",
                                      "wait_frames",
                                      "max_obj_num",
                                      "sample_stride",
                                      "flow_norm_threshold",
                                      "min_appearances",
                                      "max_disappearance",
                                      "smooth_window_size",
                                      "match_iou_threshold",
                                      "filter_alpha",
                                      "filter_beta",
                                      "filter_gamma",
                                      "enable_debug",
                                      "task_type",
                                      "angle_thres",
                                      "angle_td_list",
                                      "circle_iou_thres",
                                      "expand_ratio",
                                      "max_clear_frames",
                                      "max_output_im_width",
                                      "max_output_im_height",
                                      "strategy_threshold",
                                      "max_num",
                                      "mask_height",
                                      "mask_width",
                                      "feature_size",
                                      "feature_version",
                                      "is_drastic",
                                      "is_film2clarity",
                                      "carfilter"};
  std::string text = R"({"alg_params": {)";
  for (const char* key : kKeys) text += std::string("\"") + key + "\": " + value + ",";
  text.back() = '}';
  return text + "}";
}

class HostileConfigTest : public SubfuncTest {
 protected:
  static std::unique_ptr<FuncBase> Make(const char* key) {
    const SubfuncFactory factory = FindSubfuncFactory(key);
    return std::unique_ptr<FuncBase>(factory == nullptr ? nullptr : factory());
  }
};

// The answer of each reader to members of another type or past their
// type: as for an empty "alg_params", except from the readers that answer
// a refused member with kConfigRefused.
int RefusedMemberAnswerOf(const std::string& key, int empty_answer) {
  return key == "SUBFUNC_MOTIONSENSE" || key == "SUBFUNC_LOGISTIC_FENCE" ? FuncBase::kConfigRefused
                                                                         : empty_answer;
}

// Texts that are no configuration are refused with the reader's error;
// wrong types and numbers past the member's type are refused like values
// out of range, keeping the defaults; roots and "alg_params" that are no
// object are read as an empty configuration.
TEST_F(HostileConfigTest, EveryReaderRefusesHostileTexts) {
  const std::string refused[] = {
      Nested(200000),  // deeper than any stack
      Nested(257),     // one level past the limit
      R"({"alg_params": {"mask_h": )" + Nested(300, "1") + "}}",
      R"({"alg_params": {"mask_h": 4)",  // truncated
      R"({"alg_params": {"mask_h": 4}} trailing)",
      "",
  };
  const std::string wrong_members[] = {
      AllKeysWith(R"("7")"),         AllKeysWith("[7]"),   AllKeysWith("{}"),
      AllKeysWith("true"),           AllKeysWith("null"),  AllKeysWith("4294967304"),
      AllKeysWith("-2147483649"),    AllKeysWith("1e300"), AllKeysWith("-1e39"),
      AllKeysWith(Nested(200, "1")),
  };
  const std::string no_params[] = {
      "[1]", R"("text")", "7", R"({"alg_params": [1]})", R"({"alg_params": 4294967304})",
  };
  for (const char* key : kSubfuncClassKeys) {
    for (const std::string& text : refused) {
      std::unique_ptr<FuncBase> func = Make(key);
      ASSERT_NE(func, nullptr) << key;
      EXPECT_EQ(func->ReadConfig(text), ParseErrorOf(key))
          << key << " " << text.substr(0, 40) << " (" << text.size() << " bytes)";
    }
    const int expected = Make(key)->ReadConfig(R"({"alg_params": {}})");
    for (const std::string& text : wrong_members) {
      std::unique_ptr<FuncBase> func = Make(key);
      EXPECT_EQ(func->ReadConfig(text), RefusedMemberAnswerOf(key, expected))
          << key << " " << text.substr(0, 60);
    }
    for (const std::string& text : no_params) {
      std::unique_ptr<FuncBase> func = Make(key);
      EXPECT_EQ(func->ReadConfig(text), expected) << key << " " << text.substr(0, 60);
    }
  }
}

// A number of another type is refused with one line naming the member and
// keeping its value, wherever a number is read, the other members still
// read (the readers that were silent: switches, modes, sides, thresholds).
TEST_F(HostileConfigTest, NumbersOfAnotherTypeAreRefusedWithALineNamingThem) {
  struct Case {
    const char* key;
    const char* params;
    int result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"SUBFUNC_MOTIONSENSE",
       R"({"flow_norm_threshold": "2", "filter_alpha": [1], "filter_beta": 0.5,
           "enable_debug": "1"})",
       FuncBase::kConfigRefused,
       {"[ReadConfig] flow_norm_threshold must be a number, keeping 1\n",
        "[ReadConfig] filter_alpha must be a number, keeping 0.8\n",
        "[ReadConfig] enable_debug must be a number above -2.14748e+09 and below 2.14748e+09, "
        "keeping 0\n"}},
      {"SUBFUNC_GESEA",
       R"({"angle_thres": "15", "circle_iou_thres": true})",
       0,
       {"[ReadConfig] angle_thres must be an integer, keeping -1\n",
        "[ReadConfig] circle_iou_thres must be a number, keeping 0.1\n"}},
      {"SUBFUNC_FEATUREMATCH",
       R"({"output_mode": "0", "mask_height": 4.0, "mask_width": 4})",
       0,
       {"[ReadConfig] output_mode must be an integer, keeping 1\n",
        "[ReadConfig] mask_height must be an integer, keeping 0\n"}},
      {"SUBFUNC_FEATUREWARPPER",
       R"({"feat_size": 8, "feat_version": "2"})",
       0,
       {"[ReadConfig] feat_version must be an integer, keeping 24100\n"}},
      {"SUBFUNC_AISC_SPLIT_FEAT",
       R"({"feature_size": 8, "feature_version": 1.5})",
       0,
       {"[ReadConfig] feature_version must be an integer, keeping 0\n"}},
      {"SUBFUNC_XRAY_HISTORY_OBJ_FILTER",
       R"({"cover_thresh": "0.5"})",
       0,
       {"[ReadConfig] cover_thresh must be a number, keeping 0.5\n"}},
      {"SUBFUNC_XRAY_MAINBODY_RES_FILTER",
       R"({"iou_threshold": true})",
       0,
       {"[ReadConfig] iou_threshold must be a number, keeping 0.5\n"}},
      {"SUBFUNC_XRAY_FC_RES_FILTER",
       R"({"is_neg_res": 1.5})",
       0,
       {"[ReadConfig] is_neg_res must be an integer, keeping 0\n"}},
      // Groups and types of another shape are still skipped, with a line each.
      {"SUBFUNC_XRAY_OBJ_NMS",
       R"({"nms_thr": [[[5], 1], [[1, "2"], 0.5], [[5], 0.5]], "cover_thr": [[5, 0.5]],
           "joint_item": [[[[1], 2], 3], [[[1]], 4]]})",
       0,
       {"[ReadConfig] nms_thr: an element other than [[types], a fraction] is skipped\n",
        "[ReadConfig] nms_thr: a type that is no integer is skipped\n",
        "[ReadConfig] cover_thr: an element other than [[types], a fraction] is skipped\n",
        "[ReadConfig] joint_item: an element other than [[[types], ...], a type] is skipped\n"}},
      {"SUBFUNC_XRAY_OBJ_NMS",
       R"({"nms_thr": 0.5, "cover_thr": "x", "joint_item": {}})",
       0,
       {"[ReadConfig] nms_thr must be an array, none is taken\n",
        "[ReadConfig] cover_thr must be an array, none is taken\n",
        "[ReadConfig] joint_item must be an array, none is taken\n"}},
      {"SUBFUNC_XRAY_IMPENETRABLE",
       R"({"min_area": "3", "min_width": 4, "min_height": null})",
       0,
       {"[ReadConfig] min_area must be an integer, keeping 10\n",
        "[ReadConfig] min_height must be an integer, keeping 3\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::unique_ptr<FuncBase> func = Make(c.key);
    ASSERT_NE(func, nullptr);
    log_.Clear();
    EXPECT_EQ(func->ReadConfig(std::string(R"({"alg_params": )") + c.params + "}"), c.result);
    std::vector<LogLine> expected;
    for (const std::string& line : c.lines) expected.push_back({"Error", line});
    EXPECT_EQ(Lines(), expected);
  }
}

}  // namespace
}  // namespace subfunc_test
