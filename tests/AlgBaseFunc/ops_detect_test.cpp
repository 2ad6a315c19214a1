// Checks and dispatch of the detection post-processing: YOLO decoding, the
// fusion head, multi-class suppression, RoI-align, top-N and the top-N
// result reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace ops_test {
namespace {

class DetectTest : public OpsTestOf<Op::YoloPostProcess, Op::VL_Fusion_Head, Op::Multiclass_Nms,
                                    Op::RoiAlign, Op::TopN> {
 public:
  // Dense steps of `sizes` in the order NHWC (channels fastest).
  void* Nhwc(const std::vector<int>& sizes, int type) {
    const int element = QVOP_Matrix_TypeElementSize(type);
    const int c = sizes[1], h = sizes[2], w = sizes[3];
    return Matrix(sizes, type, {h * w * c * element, element, w * c * element, c * element});
  }
  // Width before height: neither NCHW nor NHWC.
  void* Transposed(const std::vector<int>& sizes, int type) {
    const int element = QVOP_Matrix_TypeElementSize(type);
    const int c = sizes[1], h = sizes[2], w = sizes[3];
    return Matrix(sizes, type, {c * h * w * element, h * w * element, element, h * element});
  }
  // A matrix of 32-bit words, written through the host side.
  void* Words(const std::vector<int>& sizes, const std::vector<int32_t>& words) {
    void* m = Matrix(sizes, QVOP_MATRIX_32S);
    EXPECT_EQ(QVOP_Matrix_Write(m), 0);
    const int origin[5] = {};
    auto* data = static_cast<int32_t*>(QVOP_Matrix_Ptr2(m, origin));
    EXPECT_NE(data, nullptr);
    if (data != nullptr) std::memcpy(data, words.data(), words.size() * sizeof(int32_t));
    return m;
  }
};

const float kThresholds[80] = {};
const float kAnchors[6] = {10, 13, 16, 30, 33, 23};

// ---- YoloPostProcess --------------------------------------------------------

struct YoloCall {
  void* handle;
  qvivs_alg_utils_yolopost_config_tag config;
  bool no_config;
  std::vector<void*> layers;
  bool no_layers;
  std::vector<const void*> bias;
  bool no_bias;
  std::vector<uint32_t> numboxes;
  const void* numboxes_t;  // replaces the array when set
  bool no_numboxes;
  uint32_t layer_num;
  void* result;
};

struct YoloRow {
  const char* title;
  std::function<void(DetectTest&, YoloCall&)> change;
  const char* failed;
};

// YoloV5, 80 classes, 3 boxes per cell, one 1 x 255 x 20 x 20 32F layer,
// 100 result rows of 76 bytes.
YoloCall ValidYolo(DetectTest& t) {
  YoloCall c{};
  c.handle = t.handle_;
  c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
  c.config.coords = 4;
  c.config.classes = 80;
  c.config.nms_all = 0.45f;
  c.config.thresh = kThresholds;
  c.config.orig_width = 640;
  c.config.orig_height = 480;
  c.config.net_width = 640;
  c.config.net_height = 640;
  c.config.maxObjectNum = 100;
  c.layers = {t.Matrix({1, 255, 20, 20}, QVOP_MATRIX_32F)};
  c.bias = {kAnchors};
  c.numboxes = {3};
  c.layer_num = 1;
  c.result = t.Matrix({100, 19}, QVOP_MATRIX_32F);
  return c;
}

int CallYolo(YoloCall& c) {
  const void* numboxes = c.numboxes_t != nullptr ? c.numboxes_t : c.numboxes.data();
  return QVIVS_ALG_Utils_YoloPostProcess(c.handle, c.no_config ? nullptr : &c.config,
                                         c.no_layers ? nullptr : c.layers.data(),
                                         c.no_bias ? nullptr : c.bias.data(), c.layer_num,
                                         c.no_numboxes ? nullptr : numboxes, c.result);
}

// Three layers in one batch of 8 pictures.
void EightPictures(DetectTest& t, YoloCall& c) {
  c.layers = {t.Matrix({8, 255, 20, 20}, QVOP_MATRIX_32F)};
}

TEST_F(DetectTest, YoloPostProcessChecksInOrder) {
  using T = DetectTest;
  using C = YoloCall;
  constexpr int k16SC2Q7 = QVOP_MATRIX_16S | (1 << 4) | (7 << 12);
  const YoloRow rows[] = {
      {"YoloV5", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no config", [](T&, C& c) { c.no_config = true; }, "config != NULL"},
      {"no layers", [](T&, C& c) { c.no_layers = true; }, "layer_data != NULL"},
      {"no anchors", [](T&, C& c) { c.no_bias = true; }, "layer_bias != NULL"},
      {"no box counts", [](T&, C& c) { c.no_numboxes = true; }, "numboxes_t != NULL"},
      {"no layer", [](T&, C& c) { c.layer_num = 0; }, "layer_num > 0 && layer_num <= 32"},
      {"33 layers", [](T&, C& c) { c.layer_num = 33; }, "layer_num > 0 && layer_num <= 32"},
      {"result invalid", [](T&, C& c) { c.result = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(result)"},
      {"anchor missing", [](T&, C& c) { c.bias[0] = nullptr; }, "layer_bias[i] != NULL"},
      {"layer invalid", [](T&, C& c) { c.layers[0] = NotAMatrix(); },
       "QVOP_Matrix_Is_Valid(layer_data[i]) == 1"},
      {"5-D layer",
       [](T& t, C& c) {
         c.layers = {t.Matrix({1, 1, 255, 20, 20}, QVOP_MATRIX_32F)};
       },
       "QVOP_Matrix_Ndims(layer_data[i]) == 4"},
      {"8U layer",
       [](T& t, C& c) {
         c.layers = {t.Matrix({1, 255, 20, 20}, QVOP_MATRIX_8U)};
       },
       "data_type == QVOP_MATRIX_32S_Q12 || data_type == QVOP_MATRIX_32F || data_type == "
       "QVOP_MATRIX_16F || QVOP_MATRIX_TYPE_BASE(data_type) == QVOP_MATRIX_16S"},
      {"16S layer of two channels and Q 7",
       [](T& t, C& c) {
         c.layers = {t.Matrix({1, 255, 20, 20}, k16SC2Q7)};
       },
       nullptr},
      {"32S Q12 layer",
       [](T& t, C& c) {
         c.layers = {t.Matrix({1, 255, 20, 20}, QVOP_MATRIX_32S_Q12)};
       },
       nullptr},
      {"NHWC layer",
       [](T& t, C& c) {
         c.layers = {t.Nhwc({1, 255, 20, 20}, QVOP_MATRIX_32F)};
       },
       nullptr},
      {"layer neither NCHW nor NHWC",
       [](T& t, C& c) {
         c.layers = {t.Transposed({1, 255, 20, 20}, QVOP_MATRIX_32F)};
       },
       "data_order == 1 || data_order == 2"},
      {"three layers",
       [](T& t, C& c) {
         c.layers.push_back(t.Matrix({1, 255, 40, 40}, QVOP_MATRIX_32F));
         c.layers.push_back(t.Matrix({1, 255, 80, 80}, QVOP_MATRIX_32F));
         c.bias = {kAnchors, kAnchors, kAnchors};
         c.numboxes = {3, 3, 3};
         c.layer_num = 3;
       },
       nullptr},
      {"second layer of another batch",
       [](T& t, C& c) {
         c.layers.push_back(t.Matrix({2, 255, 40, 40}, QVOP_MATRIX_32F));
         c.bias = {kAnchors, kAnchors};
         c.numboxes = {3, 3};
         c.layer_num = 2;
       },
       "QVOP_Matrix_Size(layer_data[i], 0) == batch"},
      {"second layer of another base type",
       [](T& t, C& c) {
         c.layers.push_back(t.Matrix({1, 255, 40, 40}, QVOP_MATRIX_16F));
         c.bias = {kAnchors, kAnchors};
         c.numboxes = {3, 3};
         c.layer_num = 2;
       },
       "QVOP_MATRIX_TYPE_BASE(data_type) == "
       "QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(layer_data[i]))"},
      {"second layer of another active batch",
       [](T& t, C& c) {
         c.layers = {t.Matrix({2, 255, 20, 20}, QVOP_MATRIX_32F),
                     t.Matrix({2, 255, 40, 40}, QVOP_MATRIX_32F)};
         ASSERT_EQ(QVOP_Matrix_SetActiveRange(c.layers[1], 0, 1, 1), 0);
         c.bias = {kAnchors, kAnchors};
         c.numboxes = {3, 3};
         c.layer_num = 2;
       },
       "act_start == act_start_1 && act_length == act_length_1"},
      {"second layer NHWC after NCHW",
       [](T& t, C& c) {
         c.layers.push_back(t.Nhwc({1, 255, 40, 40}, QVOP_MATRIX_32F));
         c.bias = {kAnchors, kAnchors};
         c.numboxes = {3, 3};
         c.layer_num = 2;
       },
       "QVOP_Matrix_CheckStorageOrder(layer_data[i], order_NCHW)"},
      {"second layer NCHW after NHWC",
       [](T& t, C& c) {
         c.layers = {t.Nhwc({1, 255, 20, 20}, QVOP_MATRIX_32F),
                     t.Matrix({1, 255, 40, 40}, QVOP_MATRIX_32F)};
         c.bias = {kAnchors, kAnchors};
         c.numboxes = {3, 3};
         c.layer_num = 2;
       },
       "QVOP_Matrix_CheckStorageOrder(layer_data[i], order_NHWC)"},
      {"no box per cell", [](T&, C& c) { c.numboxes = {0}; }, "numboxes[i] >= 1"},
      {"254 channels for 3 x 85",
       [](T& t, C& c) {
         c.layers = {t.Matrix({1, 254, 20, 20}, QVOP_MATRIX_32F)};
       },
       "(ivs_uint32_t)channel >= numboxes[i] * (config->coords + 1 + config->classes + "
       "config->user_data_chn_num)"},
      {"254 channels under another input form",
       [](T& t, C& c) {
         c.layers = {t.Matrix({1, 254, 20, 20}, QVOP_MATRIX_32F)};
         c.config.input_form = 1;
       },
       nullptr},
      {"a class count that would wrap the channel product",
       [](T&, C& c) { c.config.classes = 0x55555555; },
       "(ivs_uint32_t)channel >= numboxes[i] * (config->coords + 1 + config->classes + "
       "config->user_data_chn_num)"},
      {"YoloV8 with 84 channels",
       [](T& t, C& c) {
         c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV8;
         c.numboxes = {1};
         c.layers = {t.Matrix({1, 84, 20, 20}, QVOP_MATRIX_32F)};
       },
       nullptr},
      {"YoloV10 with 83 channels",
       [](T& t, C& c) {
         c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV10;
         c.numboxes = {1};
         c.layers = {t.Matrix({1, 83, 20, 20}, QVOP_MATRIX_32F)};
       },
       "channel >= config->coords + config->classes + config->user_data_chn_num"},
      {"YoloV5_Rot180 with exactly 3 x 186",
       [](T& t, C& c) {
         c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180;
         c.config.classes = 1;
         c.layers = {t.Matrix({1, 558, 20, 20}, QVOP_MATRIX_32F)};
       },
       nullptr},
      {"YoloV5_Rot180 with one more",
       [](T& t, C& c) {
         c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180;
         c.config.classes = 1;
         c.config.input_form = 1;
         c.layers = {t.Matrix({1, 559, 20, 20}, QVOP_MATRIX_32F)};
       },
       "(ivs_uint32_t)channel == numboxes[i] * (config->coords + 1 + config->classes + 180)"},
      {"activation 2", [](T&, C& c) { c.config.activate_type = 2; },
       "(config->activate_type == QVIVS_ALG_UTILS_YOLOPOST_ACT_LOGISTIC) || "
       "(config->activate_type == QVIVS_ALG_UTILS_YOLOPOST_ACT_SMOOTH_LOGISTIC)"},
      {"multi_objects 2", [](T&, C& c) { c.config.multi_objects = 2; },
       "config->multi_objects == 0 || config->multi_objects == 1"},
      {"polygons with 4 coordinates",
       [](T&, C& c) { c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly; },
       "config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV2 || config->proc_type == "
       "QVIVS_ALG_UTILS_YOLOPOST_YoloV3 || config->proc_type == "
       "QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Softmax || config->proc_type == "
       "QVIVS_ALG_UTILS_YOLOPOST_YoloV4 || config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV5 "
       "|| config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV5_Rot180 || config->proc_type == "
       "QVIVS_ALG_UTILS_YOLOPOST_YoloV7 || config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloX "
       "|| config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV8 || config->proc_type == "
       "QVIVS_ALG_UTILS_YOLOPOST_YoloV10"},
      {"polygons with 8 coordinates into 92-byte rows",
       [](T& t, C& c) {
         c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly;
         c.config.coords = 8;
         c.layers = {t.Matrix({1, 267, 20, 20}, QVOP_MATRIX_32F)};
         c.result = t.Matrix({100, 23}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"YoloV5 with 8 coordinates",
       [](T& t, C& c) {
         c.config.coords = 8;
         c.layers = {t.Matrix({1, 267, 20, 20}, QVOP_MATRIX_32F)};
       },
       "config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV2_Gaussian || config->proc_type == "
       "QVIVS_ALG_UTILS_YOLOPOST_YoloV3_Gaussian || config->proc_type == "
       "QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly"},
      {"6 coordinates",
       [](T&, C& c) {
         c.config.coords = 6;
         c.config.input_form = 1;
       },
       "config->coords == 4 || config->coords == 8"},
      {"negative nms_all", [](T&, C& c) { c.config.nms_all = -0.1f; }, "config->nms_all >= 0.0f"},
      {"no original width", [](T&, C& c) { c.config.orig_width = 0; },
       "config->orig_width > 0 && config->orig_height > 0 && config->net_width > 0 && "
       "config->net_height > 0"},
      {"no network height", [](T&, C& c) { c.config.net_height = -1; },
       "config->orig_width > 0 && config->orig_height > 0 && config->net_width > 0 && "
       "config->net_height > 0"},
      {"no class", [](T&, C& c) { c.config.classes = 0; }, "config->classes >= 1"},
      {"no thresholds", [](T&, C& c) { c.config.thresh = nullptr; }, "config->thresh != NULL"},
      {"no result row", [](T&, C& c) { c.config.maxObjectNum = 0; }, "config->maxObjectNum >= 1"},
      {"negative user channels", [](T&, C& c) { c.config.user_data_chn_num = -1; },
       "config->user_data_chn_num >= 0"},
      {"groups of 3 in 8 pictures need 300 rows",
       [](T& t, C& c) {
         EightPictures(t, c);
         c.config.batch_group_size = 3;
         c.result = t.Matrix({300, 19}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"groups of 3 in 8 pictures with 299 rows",
       [](T& t, C& c) {
         EightPictures(t, c);
         c.config.batch_group_size = 3;
         c.result = t.Matrix({299, 19}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Rows(result) >= config->maxObjectNum * group_num"},
      {"groups of 9 in 8 pictures",
       [](T& t, C& c) {
         EightPictures(t, c);
         c.config.batch_group_size = 9;
       },
       "config->batch_group_size >= 0 && config->batch_group_size <= batch"},
      {"negative group size", [](T&, C& c) { c.config.batch_group_size = -1; },
       "config->batch_group_size >= 0 && config->batch_group_size <= batch"},
      {"window start without a length", [](T&, C& c) { c.config.batch_start = 2; },
       "(config->batch_current == 0 && config->batch_start == 0) || (config->batch_current > 0 && "
       "config->batch_start >= act_start && config->batch_start + config->batch_current <= "
       "act_start + act_length)"},
      {"window past the active pictures",
       [](T& t, C& c) {
         EightPictures(t, c);
         c.config.batch_current = 2;
         c.config.batch_start = 7;
       },
       "(config->batch_current == 0 && config->batch_start == 0) || (config->batch_current > 0 && "
       "config->batch_start >= act_start && config->batch_start + config->batch_current <= "
       "act_start + act_length)"},
      {"window at the end of the active pictures",
       [](T& t, C& c) {
         EightPictures(t, c);
         c.config.batch_current = 2;
         c.config.batch_start = 6;
       },
       nullptr},
      {"window whose end wraps in 32 bits",
       [](T& t, C& c) {
         EightPictures(t, c);
         c.config.batch_current = 0x7fffffff;
         c.config.batch_start = 6;
       },
       "(config->batch_current == 0 && config->batch_start == 0) || (config->batch_current > 0 && "
       "config->batch_start >= act_start && config->batch_start + config->batch_current <= "
       "act_start + act_length)"},
      {"reserved word", [](T&, C& c) { c.config.reserved[2] = 1; }, "config->reserved[i] == 0"},
      {"active classes for YoloV5", [](T&, C& c) { c.config.active_class_num = 3; },
       "config->proc_type == QVIVS_ALG_UTILS_YOLOPOST_YoloV8 || config->proc_type == "
       "QVIVS_ALG_UTILS_YOLOPOST_YoloV10"},
      {"more active classes than classes",
       [](T& t, C& c) {
         c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV8;
         c.config.classes = 2;
         c.config.active_class_num = 3;
         c.numboxes = {1};
         c.layers = {t.Matrix({1, 84, 20, 20}, QVOP_MATRIX_32F)};
       },
       "config->active_class_num >= 0 && config->active_class_num <= config->classes"},
      {"active classes for YoloV8",
       [](T& t, C& c) {
         c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV8;
         c.config.active_class_num = 3;
         c.numboxes = {1};
         c.layers = {t.Matrix({1, 84, 20, 20}, QVOP_MATRIX_32F)};
       },
       nullptr},
      {"result 3-D",
       [](T& t, C& c) {
         c.result = t.Matrix({1, 100, 19}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Ndims(result) == 2"},
      {"too few result rows",
       [](T& t, C& c) {
         c.result = t.Matrix({99, 19}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Rows(result) >= config->maxObjectNum * group_num"},
      {"user channels in the row",
       [](T& t, C& c) {
         c.config.user_data_chn_num = 2;
         c.layers = {t.Matrix({1, 261, 20, 20}, QVOP_MATRIX_32F)};
         c.result = t.Matrix({100, 21}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"rows without the user channels",
       [](T& t, C& c) {
         c.config.user_data_chn_num = 2;
         c.layers = {t.Matrix({1, 261, 20, 20}, QVOP_MATRIX_32F)};
       },
       "QVOP_Matrix_Step(result) == (int)(sizeof(qvivs_alg_utils_yolopost_result_t) + "
       "config->user_data_chn_num * sizeof(float))"},
      {"polygons into 76-byte rows",
       [](T& t, C& c) {
         c.config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_Yolo_Poly;
         c.config.coords = 8;
         c.layers = {t.Matrix({1, 267, 20, 20}, QVOP_MATRIX_32F)};
       },
       "QVOP_Matrix_Step(result) == (int)(sizeof(qvivs_alg_utils_yolopost_poly_result_t) + "
       "config->user_data_chn_num * sizeof(float))"},
      // Input form 2: the box counts come from a matrix.
      {"counts in a matrix",
       [](T& t, C& c) {
         c.config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
         c.numboxes_t = t.Words({1}, {3});
       },
       nullptr},
      {"counts in no matrix",
       [](T&, C& c) {
         c.config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
         c.numboxes_t = NotAMatrix();
       },
       "QVOP_Matrix_Is_Valid(numboxes_t)"},
      {"counts of 16 bits",
       [](T& t, C& c) {
         c.config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
         c.numboxes_t = t.Matrix({4}, QVOP_MATRIX_16U);
       },
       "QVOP_Matrix_ElementSize(numboxes_t) == sizeof(ivs_uint32_t)"},
      {"two counts for three layers",
       [](T& t, C& c) {
         c.layers.push_back(t.Matrix({1, 255, 40, 40}, QVOP_MATRIX_32F));
         c.layers.push_back(t.Matrix({1, 255, 80, 80}, QVOP_MATRIX_32F));
         c.bias = {kAnchors, kAnchors, kAnchors};
         c.layer_num = 3;
         c.config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
         c.numboxes_t = t.Words({2}, {3, 3});
       },
       "numboxes_count >= layer_num"},
      {"counts from the matrix feed the channel rule",
       [](T& t, C& c) {
         c.config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
         c.numboxes_t = t.Words({1, 2}, {4, 9});
       },
       "(ivs_uint32_t)channel >= numboxes[i] * (config->coords + 1 + config->classes + "
       "config->user_data_chn_num)"},
  };
  for (const YoloRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c = ValidYolo(*this);
    row.change(*this, c);
    Fresh<Op::YoloPostProcess>();
    ExpectOutcome<Op::YoloPostProcess>(CallYolo(c), row.failed, "QVIVS_ALG_Utils_YoloPostProcess");
  }
}

TEST_F(DetectTest, YoloPostProcessResetsTheRowCountAndPassesTheCounts) {
  YoloCall c = ValidYolo(*this);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(c.result, 0, 5, 10), 0);
  int seen_start = -1;
  int seen_length = -1;
  Capture<Op::YoloPostProcess>::on_call = [&](const qvivs_alg_utils_yolopost_config_tag*,
                                              void* const*, const void* const*, uint32_t,
                                              const uint32_t*, void* result) {
    QVOP_Matrix_GetActiveRange(result, 0, &seen_start, &seen_length);
  };
  ASSERT_EQ(CallYolo(c), 0);
  EXPECT_EQ(seen_start, 0);
  EXPECT_EQ(seen_length, 0);
  ASSERT_EQ(Capture<Op::YoloPostProcess>::calls.size(), 1u);
  const auto& args = Capture<Op::YoloPostProcess>::calls[0];
  EXPECT_EQ(std::get<0>(args), &c.config);
  EXPECT_EQ(std::get<1>(args), c.layers.data());
  EXPECT_EQ(std::get<2>(args), c.bias.data());
  EXPECT_EQ(std::get<3>(args), 1u);
  EXPECT_EQ(std::get<4>(args), c.numboxes.data());
  EXPECT_EQ(std::get<5>(args), c.result);
}

TEST_F(DetectTest, YoloPostProcessPassesTheHostDataOfACountMatrix) {
  YoloCall c = ValidYolo(*this);
  c.layers.push_back(Matrix({1, 255, 40, 40}, QVOP_MATRIX_32F));
  c.bias = {kAnchors, kAnchors};
  c.layer_num = 2;
  c.config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
  c.numboxes_t = Words({2}, {3, 2});
  std::vector<uint32_t> seen;
  Capture<Op::YoloPostProcess>::on_call =
      [&](const qvivs_alg_utils_yolopost_config_tag*, void* const*, const void* const*, uint32_t n,
          const uint32_t* numboxes, void*) { seen.assign(numboxes, numboxes + n); };
  ASSERT_EQ(CallYolo(c), 0);
  EXPECT_EQ(seen, (std::vector<uint32_t>{3, 2}));
}

TEST_F(DetectTest, YoloPostProcessReturnsTheKernelsCode) {
  YoloCall c = ValidYolo(*this);
  Capture<Op::YoloPostProcess>::result = -7;
  EXPECT_EQ(CallYolo(c), -7);
  Capture<Op::YoloPostProcess>::result = 2;
  EXPECT_EQ(CallYolo(c), 0);
}

TEST_F(DetectTest, YoloPostProcessLogsUnderTheLiteSource) {
  YoloCall c = ValidYolo(*this);
  c.config.reserved[0] = 1;
  ASSERT_EQ(CallYolo(c), -2);
  ASSERT_FALSE(capture_->Lines().empty());
  EXPECT_NE(capture_->Lines().back().find("qvivs_alg_utils_lite:"), std::string::npos)
      << capture_->Lines().back();
}

// ---- VL_Fusion_Head ---------------------------------------------------------

struct FusionCall {
  void* handle;
  qvivs_alg_utils_vl_fusion_head_config_tag config;
  bool no_config;
  std::vector<void*> logits, boxes, anchors;
  bool no_logits, no_boxes, no_anchors;
  uint32_t layer_num;
  void* result;
};

struct FusionRow {
  const char* title;
  std::function<void(DetectTest&, FusionCall&)> change;
  const char* failed;
};

void SecondFusionLayer(DetectTest& t, FusionCall& c, void* logits, void* boxes) {
  c.logits.push_back(logits);
  c.boxes.push_back(boxes != nullptr ? boxes : t.Matrix({1, 4, 10, 10}, QVOP_MATRIX_32F));
  c.anchors.push_back(t.Matrix({4, 100}, QVOP_MATRIX_32F));
  c.layer_num = 2;
}

TEST_F(DetectTest, VlFusionHeadChecksInOrder) {
  using T = DetectTest;
  using C = FusionCall;
  const FusionRow rows[] = {
      {"one layer", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no config", [](T&, C& c) { c.no_config = true; }, "config != NULL"},
      {"no logits", [](T&, C& c) { c.no_logits = true; }, "dot_product_logits != NULL"},
      {"no regressions", [](T&, C& c) { c.no_boxes = true; }, "box_regression != NULL"},
      {"no anchors", [](T&, C& c) { c.no_anchors = true; }, "anchor != NULL"},
      {"33 layers", [](T&, C& c) { c.layer_num = 33; }, "layer_num > 0 && layer_num <= 32"},
      {"result invalid", [](T&, C& c) { c.result = nullptr; }, "QVOP_Matrix_Is_Valid(result)"},
      {"logits invalid", [](T&, C& c) { c.logits[0] = NotAMatrix(); },
       "QVOP_Matrix_Is_Valid(dot_product_logits[i]) == 1"},
      {"3-D logits",
       [](T& t, C& c) {
         c.logits = {t.Matrix({1, 80, 400}, QVOP_MATRIX_32F)};
       },
       nullptr},
      {"2-D logits",
       [](T& t, C& c) {
         c.logits = {t.Matrix({80, 400}, QVOP_MATRIX_32F)};
       },
       "QVOP_Matrix_Ndims(dot_product_logits[i]) == 3 || QVOP_Matrix_Ndims(dot_product_logits[i]) "
       "== 4"},
      {"regression invalid", [](T&, C& c) { c.boxes[0] = NotAMatrix(); },
       "QVOP_Matrix_Is_Valid(box_regression[i]) == 1"},
      {"3-D regression",
       [](T& t, C& c) {
         c.boxes[0] = t.Matrix({1, 4, 400}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Ndims(box_regression[i]) == 4"},
      {"anchor invalid", [](T&, C& c) { c.anchors[0] = nullptr; },
       "QVOP_Matrix_Is_Valid(anchor[i]) == 1"},
      {"3-D anchor",
       [](T& t, C& c) {
         c.anchors[0] = t.Matrix({1, 4, 400}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Ndims(anchor[i]) == 2"},
      {"anchor of 6 rows",
       [](T& t, C& c) {
         c.anchors[0] = t.Matrix({6, 400}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Size(anchor[i], 0) % 4 == 0"},
      {"16F logits",
       [](T& t, C& c) {
         c.logits = {t.Matrix({1, 80, 20, 20}, QVOP_MATRIX_16F)};
       },
       "data_type == QVOP_MATRIX_32F"},
      {"logits neither NCHW nor NHWC",
       [](T& t, C& c) {
         c.logits = {t.Transposed({1, 80, 20, 20}, QVOP_MATRIX_32F)};
       },
       "data_order == 1 || data_order == 2"},
      {"layer-0 regression order is not checked",
       [](T& t, C& c) {
         c.boxes = {t.Nhwc({1, 4, 20, 20}, QVOP_MATRIX_32F)};
       },
       nullptr},
      {"two layers",
       [](T& t, C& c) {
         SecondFusionLayer(t, c, t.Matrix({1, 80, 10, 10}, QVOP_MATRIX_32F), nullptr);
       },
       nullptr},
      {"second logits of another batch",
       [](T& t, C& c) {
         SecondFusionLayer(t, c, t.Matrix({2, 80, 10, 10}, QVOP_MATRIX_32F), nullptr);
       },
       "QVOP_Matrix_Size(dot_product_logits[i], 0) == batch"},
      {"second logits of 32S",
       [](T& t, C& c) {
         SecondFusionLayer(t, c, t.Matrix({1, 80, 10, 10}, QVOP_MATRIX_32S), nullptr);
       },
       "QVOP_MATRIX_TYPE_BASE(data_type) == "
       "QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(dot_product_logits[i]))"},
      {"second logits of another active batch",
       [](T& t, C& c) {
         void* logits = t.Matrix({1, 80, 10, 10}, QVOP_MATRIX_32F);
         ASSERT_EQ(QVOP_Matrix_SetActiveRange(logits, 0, 0, 0), 0);
         SecondFusionLayer(t, c, logits, nullptr);
       },
       "act_start == act_start_1 && act_length == act_length_1"},
      {"second regression NHWC after NCHW logits",
       [](T& t, C& c) {
         SecondFusionLayer(t, c, t.Matrix({1, 80, 10, 10}, QVOP_MATRIX_32F),
                           t.Nhwc({1, 4, 10, 10}, QVOP_MATRIX_32F));
       },
       "QVOP_Matrix_CheckStorageOrder(box_regression[i], order_NCHW)"},
      {"second regression NCHW after NHWC logits",
       [](T& t, C& c) {
         c.logits = {t.Nhwc({1, 80, 20, 20}, QVOP_MATRIX_32F)};
         SecondFusionLayer(t, c, t.Nhwc({1, 80, 10, 10}, QVOP_MATRIX_32F), nullptr);
       },
       "QVOP_Matrix_CheckStorageOrder(box_regression[i], order_NHWC)"},
      {"negative nms_all", [](T&, C& c) { c.config.nms_all = -1.0f; }, "config->nms_all >= 0.0f"},
      {"no original height", [](T&, C& c) { c.config.orig_height = 0; },
       "config->orig_width > 0 && config->orig_height > 0 && config->net_width > 0 && "
       "config->net_height > 0"},
      {"no class", [](T&, C& c) { c.config.classes = 0; }, "config->classes >= 1"},
      {"no thresholds", [](T&, C& c) { c.config.thresh = nullptr; }, "config->thresh != NULL"},
      {"no result row", [](T&, C& c) { c.config.maxObjectNum = 0; }, "config->maxObjectNum >= 1"},
      {"groups larger than the batch", [](T&, C& c) { c.config.batch_group_size = 2; },
       "config->batch_group_size >= 0 && config->batch_group_size <= batch"},
      {"window start without a length", [](T&, C& c) { c.config.batch_start = 1; },
       "(config->batch_current == 0 && config->batch_start == 0) || (config->batch_current > 0 && "
       "config->batch_start >= act_start && config->batch_start + config->batch_current <= "
       "act_start + act_length)"},
      {"reserved word", [](T&, C& c) { c.config.reserved[9] = 1; }, "config->reserved[i] == 0"},
      {"result 1-D", [](T& t, C& c) { c.result = t.Matrix({800}, QVOP_MATRIX_32F); },
       "QVOP_Matrix_Ndims(result) == 2"},
      {"too few result rows",
       [](T& t, C& c) {
         c.result = t.Matrix({99, 8}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Rows(result) >= config->maxObjectNum * group_num"},
  };
  for (const FusionRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c{};
    c.handle = handle_;
    c.config.classes = 80;
    c.config.thresh = NotAMatrix();
    c.config.orig_width = 640;
    c.config.orig_height = 480;
    c.config.net_width = 320;
    c.config.net_height = 320;
    c.config.maxObjectNum = 100;
    c.logits = {Matrix({1, 80, 20, 20}, QVOP_MATRIX_32F)};
    c.boxes = {Matrix({1, 4, 20, 20}, QVOP_MATRIX_32F)};
    c.anchors = {Matrix({4, 400}, QVOP_MATRIX_32F)};
    c.layer_num = 1;
    c.result = Matrix({100, 8}, QVOP_MATRIX_32F);
    row.change(*this, c);
    Fresh<Op::VL_Fusion_Head>();
    const int result = QVIVS_ALG_Utils_VL_Fusion_Head(
        c.handle, c.no_config ? nullptr : &c.config, c.no_logits ? nullptr : c.logits.data(),
        nullptr, c.no_boxes ? nullptr : c.boxes.data(), nullptr,
        c.no_anchors ? nullptr : c.anchors.data(), c.layer_num, c.result);
    ExpectOutcome<Op::VL_Fusion_Head>(result, row.failed, "QVIVS_ALG_Utils_VL_Fusion_Head");
  }
}

TEST_F(DetectTest, VlFusionHeadResetsTheRowCountAndPassesTheCompanions) {
  qvivs_alg_utils_vl_fusion_head_config_tag config{};
  config.classes = 3;
  config.thresh = NotAMatrix();
  config.orig_width = config.orig_height = config.net_width = config.net_height = 64;
  config.maxObjectNum = 10;
  void* logits[] = {Matrix({1, 3, 8, 8}, QVOP_MATRIX_32F)};
  void* companions[] = {Matrix({1, 3, 8, 8}, QVOP_MATRIX_32F)};
  void* boxes[] = {Matrix({1, 4, 8, 8}, QVOP_MATRIX_32F)};
  void* objectness[] = {Matrix({1, 1, 8, 8}, QVOP_MATRIX_32F)};
  void* anchors[] = {Matrix({4, 64}, QVOP_MATRIX_32F)};
  void* result = Matrix({10, 8}, QVOP_MATRIX_32F);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(result, 0, 2, 3), 0);
  int seen_length = -1;
  Capture<Op::VL_Fusion_Head>::on_call = [&](const qvivs_alg_utils_vl_fusion_head_config_tag*,
                                             void* const*, void* const*, void* const*, void* const*,
                                             void* const*, uint32_t, void* r) {
    int start = -1;
    QVOP_Matrix_GetActiveRange(r, 0, &start, &seen_length);
  };
  ASSERT_EQ(QVIVS_ALG_Utils_VL_Fusion_Head(handle_, &config, logits, companions, boxes, objectness,
                                           anchors, 1, result),
            0);
  EXPECT_EQ(seen_length, 0);
  ASSERT_EQ(Capture<Op::VL_Fusion_Head>::calls.size(), 1u);
  const auto& args = Capture<Op::VL_Fusion_Head>::calls[0];
  EXPECT_EQ(std::get<2>(args), companions);
  EXPECT_EQ(std::get<4>(args), objectness);
}

// ---- Multiclass_Nms ---------------------------------------------------------

struct NmsCall {
  void* handle;
  std::vector<void*> src;
  bool no_src;
  void* dst;
  void* index;
  qvivs_alg_utils_multiclass_nms_param_tag param;
  bool no_param;
};

struct NmsRow {
  const char* title;
  std::function<void(DetectTest&, NmsCall&)> change;
  const char* failed;
};

TEST_F(DetectTest, MulticlassNmsChecksInOrder) {
  using T = DetectTest;
  using C = NmsCall;
  const NmsRow rows[] = {
      {"boxes of 4", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no sources", [](T&, C& c) { c.no_src = true; }, "src != NULL"},
      {"no destination", [](T&, C& c) { c.dst = nullptr; }, "dst != NULL"},
      {"destination invalid", [](T&, C& c) { c.dst = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(dst)"},
      {"no parameter", [](T&, C& c) { c.no_param = true; }, "multiclass_param != NULL"},
      {"boxes 4-D",
       [](T& t, C& c) {
         c.src[0] = t.Matrix({1, 1, 100, 4}, QVOP_MATRIX_32F);
       },
       "3 == QVOP_Matrix_Ndims(src[0]) || 2 == QVOP_Matrix_Ndims(src[0])"},
      {"boxes not a matrix", [](T&, C& c) { c.src[0] = NotAMatrix(); },
       "3 == QVOP_Matrix_Ndims(src[0]) || 2 == QVOP_Matrix_Ndims(src[0])"},
      {"scores 2-D",
       [](T& t, C& c) {
         c.src[1] = t.Matrix({3, 100}, QVOP_MATRIX_32F);
       },
       "3 == QVOP_Matrix_Ndims(src[1])"},
      {"boxes of 64F",
       [](T& t, C& c) {
         c.src[0] = t.Matrix({1, 100, 4}, QVOP_MATRIX_64F);
       },
       "QVOP_MATRIX_32F == QVOP_Matrix_Type(src[0])"},
      {"scores of 16F",
       [](T& t, C& c) {
         c.src[1] = t.Matrix({1, 3, 100}, QVOP_MATRIX_16F);
       },
       "QVOP_MATRIX_32F == QVOP_Matrix_Type(src[1])"},
      {"index asked, none given", [](T&, C& c) { c.param.output_index = 1; }, "index != NULL"},
      {"index invalid",
       [](T&, C& c) {
         c.param.output_index = 1;
         c.index = NotAMatrix();
       },
       "QVOP_Matrix_Is_Valid(index)"},
      {"index 2-D",
       [](T& t, C& c) {
         c.param.output_index = 1;
         c.index = t.Matrix({20, 1}, QVOP_MATRIX_32S);
       },
       "QVOP_Matrix_Ndims(index) == 1"},
      {"index of 32F",
       [](T& t, C& c) {
         c.param.output_index = 1;
         c.index = t.Matrix({20}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Type(index) == QVOP_MATRIX_32S"},
      {"index of 32S",
       [](T& t, C& c) {
         c.param.output_index = 1;
         c.index = t.Matrix({20}, QVOP_MATRIX_32S);
       },
       nullptr},
      {"an index not asked for is not checked", [](T&, C& c) { c.index = NotAMatrix(); }, nullptr},
      {"boxes of 6 coordinates",
       [](T& t, C& c) {
         c.src[0] = t.Matrix({1, 100, 6}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Size(src[0], 2) == 4 || QVOP_Matrix_Size(src[0], 2) == 8"},
      {"boxes of 8 coordinates",
       [](T& t, C& c) {
         c.src[0] = t.Matrix({1, 100, 8}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"2-D boxes have no third size",
       [](T& t, C& c) {
         c.src[0] = t.Matrix({100, 4}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Size(src[0], 2) == 4 || QVOP_Matrix_Size(src[0], 2) == 8"},
      {"99 scores for 100 boxes",
       [](T& t, C& c) {
         c.src[1] = t.Matrix({1, 3, 99}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Size(src[1], 2) == QVOP_Matrix_Size(src[0], 1)"},
  };
  for (const NmsRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c{};
    c.handle = handle_;
    c.src = {Matrix({1, 100, 4}, QVOP_MATRIX_32F), Matrix({1, 3, 100}, QVOP_MATRIX_32F)};
    c.dst = Matrix({20, 6}, QVOP_MATRIX_32F);
    c.param.top_k = 100;
    c.param.keep_top_k = 20;
    row.change(*this, c);
    Fresh<Op::Multiclass_Nms>();
    const int result =
        QVIVS_ALG_Utils_Multiclass_Nms(c.handle, c.no_src ? nullptr : c.src.data(), c.dst, c.index,
                                       c.no_param ? nullptr : &c.param);
    ExpectOutcome<Op::Multiclass_Nms>(result, row.failed, "QVIVS_ALG_Utils_Multiclass_Nms");
  }
}

TEST_F(DetectTest, MulticlassNmsPassesTheKernelsCodeAndLogsUnderTheMainSource) {
  void* src[] = {Matrix({1, 10, 4}, QVOP_MATRIX_32F), Matrix({1, 2, 10}, QVOP_MATRIX_32F)};
  void* dst = Matrix({10, 6}, QVOP_MATRIX_32F);
  qvivs_alg_utils_multiclass_nms_param_tag param{};
  Capture<Op::Multiclass_Nms>::result = -1;
  EXPECT_EQ(QVIVS_ALG_Utils_Multiclass_Nms(handle_, src, dst, nullptr, &param), -1);
  ClearLog();
  EXPECT_EQ(QVIVS_ALG_Utils_Multiclass_Nms(handle_, src, nullptr, nullptr, &param), -2);
  ASSERT_FALSE(capture_->Lines().empty());
  EXPECT_NE(capture_->Lines().back().find("qvivs_alg_utils:"), std::string::npos)
      << capture_->Lines().back();
}

// ---- RoiAlign ---------------------------------------------------------------

struct RoiCall {
  void* handle;
  std::vector<void*> src;
  bool no_src;
  void* dst;
  qvivs_alg_utils_roialign_param_tag param;
  bool no_param;
};

struct RoiRow {
  const char* title;
  std::function<void(DetectTest&, RoiCall&)> change;
  const char* failed;
};

TEST_F(DetectTest, RoiAlignChecksInOrder) {
  using T = DetectTest;
  using C = RoiCall;
  const RoiRow rows[] = {
      {"7 x 7 bins", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no sources", [](T&, C& c) { c.no_src = true; }, "src != NULL"},
      {"no destination", [](T&, C& c) { c.dst = nullptr; }, "dst != NULL"},
      {"features invalid", [](T&, C& c) { c.src[0] = NotAMatrix(); },
       "QVOP_Matrix_Is_Valid(src[0])"},
      {"regions invalid", [](T&, C& c) { c.src[1] = nullptr; }, "QVOP_Matrix_Is_Valid(src[1])"},
      {"destination invalid", [](T&, C& c) { c.dst = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(dst)"},
      {"no parameter", [](T&, C& c) { c.no_param = true; }, "roi_align_param != NULL"},
      {"features 3-D",
       [](T& t, C& c) {
         c.src[0] = t.Matrix({16, 20, 20}, QVOP_MATRIX_32F);
       },
       "4 == QVOP_Matrix_Ndims(src[0])"},
      {"regions 1-D", [](T& t, C& c) { c.src[1] = t.Matrix({50}, QVOP_MATRIX_32F); },
       "2 <= QVOP_Matrix_Ndims(src[1])"},
      {"regions 3-D",
       [](T& t, C& c) {
         c.src[1] = t.Matrix({1, 10, 5}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"features of 16F",
       [](T& t, C& c) {
         c.src[0] = t.Matrix({1, 16, 20, 20}, QVOP_MATRIX_16F);
       },
       "QVOP_MATRIX_32F == QVOP_Matrix_Type(src[0])"},
      {"regions of 32S",
       [](T& t, C& c) {
         c.src[1] = t.Matrix({10, 5}, QVOP_MATRIX_32S);
       },
       "QVOP_MATRIX_32F == QVOP_Matrix_Type(src[1])"},
      {"destination of 8U",
       [](T& t, C& c) {
         c.dst = t.Matrix({10, 16, 7, 7}, QVOP_MATRIX_8U);
       },
       "QVOP_MATRIX_32F == QVOP_Matrix_Type(dst)"},
      {"pooled_h 57", [](T&, C& c) { c.param.pooled_h = 57; },
       "roi_align_param->pooled_h > 0 && roi_align_param->pooled_h < 57"},
      {"pooled_h 56", [](T&, C& c) { c.param.pooled_h = 56; }, nullptr},
      {"pooled_h 0", [](T&, C& c) { c.param.pooled_h = 0; },
       "roi_align_param->pooled_h > 0 && roi_align_param->pooled_h < 57"},
      {"pooled_w 57", [](T&, C& c) { c.param.pooled_w = 57; },
       "roi_align_param->pooled_w > 0 && roi_align_param->pooled_w < 57"},
      {"scale 1", [](T&, C& c) { c.param.spatial_scale = 1.0f; },
       "roi_align_param->spatial_scale > 0 && roi_align_param->spatial_scale < 1"},
      {"scale 0", [](T&, C& c) { c.param.spatial_scale = 0.0f; },
       "roi_align_param->spatial_scale > 0 && roi_align_param->spatial_scale < 1"},
      {"sampling 10", [](T&, C& c) { c.param.sampling_ratio = 10; },
       "roi_align_param->sampling_ratio == 0 || (roi_align_param->sampling_ratio > 0 && "
       "roi_align_param->sampling_ratio < 10)"},
      {"sampling 0", [](T&, C& c) { c.param.sampling_ratio = 0; }, nullptr},
      {"sampling 9", [](T&, C& c) { c.param.sampling_ratio = 9; }, nullptr},
  };
  for (const RoiRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c{};
    c.handle = handle_;
    c.src = {Matrix({1, 16, 20, 20}, QVOP_MATRIX_32F), Matrix({10, 5}, QVOP_MATRIX_32F)};
    c.dst = Matrix({10, 16, 7, 7}, QVOP_MATRIX_32F);
    c.param = {7, 7, 0.0625f, 2};
    row.change(*this, c);
    Fresh<Op::RoiAlign>();
    const int result = QVIVS_ALG_Utils_RoiAlign(c.handle, c.no_src ? nullptr : c.src.data(), c.dst,
                                                c.no_param ? nullptr : &c.param);
    ExpectOutcome<Op::RoiAlign>(result, row.failed, "QVIVS_ALG_Utils_RoiAlign");
  }
}

// ---- TopN_process -----------------------------------------------------------

struct TopNCall {
  void* handle;
  std::vector<void*> in;
  bool no_in;
  uint32_t in_num;
  uint32_t split_num;
  std::vector<int32_t> split;
  std::vector<uint32_t> top;
  bool no_top;
  void* result;
};

struct TopNRow {
  const char* title;
  std::function<void(DetectTest&, TopNCall&)> change;
  const char* failed;
};

int CallTopN(TopNCall& c, const float* thresholds = nullptr) {
  return QVIVS_ALG_Utils_TopN_process(c.handle, c.no_in ? nullptr : c.in.data(), c.in_num,
                                      c.split_num, c.split.empty() ? nullptr : c.split.data(),
                                      c.no_top ? nullptr : c.top.data(), thresholds, c.result);
}

TEST_F(DetectTest, TopNProcessChecksInOrder) {
  using T = DetectTest;
  using C = TopNCall;
  const TopNRow rows[] = {
      {"one input, one split", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no inputs", [](T&, C& c) { c.no_in = true; }, "in_data != NULL"},
      {"no input", [](T&, C& c) { c.in_num = 0; }, "in_num > 0 && in_num <= 1024"},
      {"1025 inputs", [](T&, C& c) { c.in_num = 1025; }, "in_num > 0 && in_num <= 1024"},
      {"1025 splits", [](T&, C& c) { c.split_num = 1025; }, "split_num <= 1024"},
      {"input invalid", [](T&, C& c) { c.in[0] = NotAMatrix(); },
       "QVOP_Matrix_Is_Valid(in_data[i])"},
      {"input 1-D", [](T& t, C& c) { c.in[0] = t.Matrix({10}, QVOP_MATRIX_32F); },
       "QVOP_Matrix_Ndims(in_data[i]) <= 4 && QVOP_Matrix_Ndims(in_data[i]) >= 2"},
      {"input 5-D",
       [](T& t, C& c) {
         c.in[0] = t.Matrix({2, 10, 1, 1, 1}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Ndims(in_data[i]) <= 4 && QVOP_Matrix_Ndims(in_data[i]) >= 2"},
      {"active batch not from 0",
       [](T&, C& c) { ASSERT_EQ(QVOP_Matrix_SetActiveRange(c.in[0], 0, 1, 1), 0); }, "start == 0"},
      {"second input of another active batch",
       [](T& t, C& c) {
         c.in.push_back(t.Matrix({2, 6}, QVOP_MATRIX_32F));
         ASSERT_EQ(QVOP_Matrix_SetActiveRange(c.in[1], 0, 0, 1), 0);
         c.in_num = 2;
       },
       "s0 == h"},
      {"second input of another size 2",
       [](T& t, C& c) {
         c.in = {t.Matrix({2, 10, 3}, QVOP_MATRIX_32F), t.Matrix({2, 6, 4}, QVOP_MATRIX_32F)};
         c.in_num = 2;
       },
       "s2 == QVOP_Matrix_Size(in_data[i], 2)"},
      {"second input of another size 3",
       [](T& t, C& c) {
         c.in = {t.Matrix({2, 10, 3, 2}, QVOP_MATRIX_32F), t.Matrix({2, 6, 3, 1}, QVOP_MATRIX_32F)};
         c.in_num = 2;
       },
       "s3 == QVOP_Matrix_Size(in_data[i], 3)"},
      {"split sizes missing",
       [](T&, C& c) {
         c.split_num = 2;
         c.top = {3, 3};
       },
       "split_array != NULL"},
      {"split of 0",
       [](T&, C& c) {
         c.split_num = 2;
         c.split = {3, 0};
         c.top = {3, 3};
       },
       "split_array[i] > 0"},
      {"negative split",
       [](T&, C& c) {
         c.split_num = 2;
         c.split = {-1, 6};
         c.top = {3, 3};
       },
       "split_array[i] > 0"},
      {"splits 3 + 4 of 10 entries",
       [](T&, C& c) {
         c.split_num = 2;
         c.split = {3, 4};
         c.top = {3, 3};
       },
       "total_s1 % total_split == 0"},
      {"splits 3 + 2 of 10 entries",
       [](T& t, C& c) {
         c.split_num = 2;
         c.split = {3, 2};
         c.top = {3, 3};
         c.result = t.Matrix({4, 10}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"one split ignores the split sizes",
       [](T&, C& c) {
         c.split_num = 1;
         c.split = {0};
       },
       nullptr},
      {"no top counts", [](T&, C& c) { c.no_top = true; }, "top_number != NULL"},
      {"top count 0", [](T&, C& c) { c.top = {0}; }, "top_number[i] > 0"},
      {"result invalid", [](T&, C& c) { c.result = NotAMatrix(); },
       "QVOP_Matrix_Is_Valid(result_mat)"},
      {"result 3-D",
       [](T& t, C& c) {
         c.result = t.Matrix({2, 10, 1}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Ndims(result_mat) == 2"},
      {"rows of 8 words for a top count of 3",
       [](T& t, C& c) {
         c.result = t.Matrix({2, 8}, QVOP_MATRIX_32F);
       },
       "(unsigned)QVOP_Matrix_Size(result_mat, 1) * QVOP_Matrix_ElementSize(result_mat) >= "
       "max_top_num * (sizeof(int) + sizeof(float)) + 4 * sizeof(int)"},
      {"a top count whose row size wraps in 32 bits", [](T&, C& c) { c.top = {0x20000000u}; },
       "(unsigned)QVOP_Matrix_Size(result_mat, 1) * QVOP_Matrix_ElementSize(result_mat) >= "
       "max_top_num * (sizeof(int) + sizeof(float)) + 4 * sizeof(int)"},
      {"one row for two pictures",
       [](T& t, C& c) {
         c.result = t.Matrix({1, 10}, QVOP_MATRIX_32F);
       },
       "(unsigned)QVOP_Matrix_Size(result_mat, 0) >= s0 * split_num"},
  };
  for (const TopNRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c{};
    c.handle = handle_;
    c.in = {Matrix({2, 10}, QVOP_MATRIX_32F)};
    c.in_num = 1;
    c.top = {3};
    c.result = Matrix({2, 10}, QVOP_MATRIX_32F);
    row.change(*this, c);
    Fresh<Op::TopN>();
    ExpectOutcome<Op::TopN>(CallTopN(c), row.failed, "QVIVS_ALG_Utils_TopN_process");
  }
}

TEST_F(DetectTest, TopNProcessPassesAtLeastOneSplit) {
  TopNCall c{};
  c.handle = handle_;
  c.in = {Matrix({2, 10}, QVOP_MATRIX_32F)};
  c.in_num = 1;
  c.top = {3};
  c.result = Matrix({2, 10}, QVOP_MATRIX_32F);
  const float thresholds[] = {0.5f};
  ASSERT_EQ(CallTopN(c, thresholds), 0);
  ASSERT_EQ(Capture<Op::TopN>::calls.size(), 1u);
  const auto& args = Capture<Op::TopN>::calls[0];
  EXPECT_EQ(std::get<0>(args), c.in.data());
  EXPECT_EQ(std::get<2>(args), 1u);
  EXPECT_EQ(std::get<4>(args), c.top.data());
  EXPECT_EQ(std::get<5>(args), thresholds);
  EXPECT_EQ(std::get<6>(args), c.result);
}

// ---- TopN_result ------------------------------------------------------------

class TopNResultTest : public DetectTest {
 public:
  // Rows (batch, split, count, top, indexes..., values...) of 10 words;
  // the first `active` rows are active.
  void* Table(int active) {
    std::vector<int32_t> words(4 * 10, 0);
    auto row = [&](int r, int32_t batch, int32_t split, std::vector<int32_t> indexes,
                   std::vector<float> values) {
      int32_t* w = &words[r * 10];
      w[0] = batch;
      w[1] = split;
      w[2] = static_cast<int32_t>(indexes.size());
      w[3] = 3;
      for (size_t i = 0; i < indexes.size(); ++i) {
        w[4 + i] = indexes[i];
        std::memcpy(&w[4 + indexes.size() + i], &values[i], sizeof(float));
      }
    };
    row(0, 0, 0, {5, 7}, {0.9f, 0.8f});
    row(1, 0, 1, {2}, {0.7f});
    row(2, 1, 0, {1, 4, 6}, {0.95f, 0.5f, 0.25f});
    row(3, 1, 1, {9}, {0.6f});
    void* m = Words({4, 10}, words);
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 0, active), 0);
    return m;
  }
};

TEST_F(TopNResultTest, FindsTheRowOfABatchAndSplit) {
  void* m = Table(4);
  uint32_t count = 0;
  float* values = nullptr;
  int32_t* indexes = nullptr;
  ASSERT_EQ(QVIVS_ALG_Utils_TopN_result(m, 1, 0, &count, &values, &indexes), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::vector<int32_t>(indexes, indexes + 3), (std::vector<int32_t>{1, 4, 6}));
  EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{0.95f, 0.5f, 0.25f}));
  const int origin[2] = {2, 0};
  EXPECT_EQ(indexes, static_cast<int32_t*>(QVOP_Matrix_Ptr2(m, origin)) + 4);
}

TEST_F(TopNResultTest, RefusesAndMisses) {
  struct Case {
    const char* title;
    int active;
    bool invalid_matrix;
    bool null_count, null_values, null_indexes;
    int32_t batch, split;
    int expected;
    const char* check;  // null: the not-found line
  };
  const Case cases[] = {
      {"invalid matrix", 4, true, false, false, false, 0, 0, -2,
       "QVOP_Matrix_Is_Valid(result_mat)"},
      {"no count", 4, false, true, false, false, 0, 0, -2, "topNumber != NULL"},
      {"no values", 4, false, false, true, false, 0, 0, -2, "topValues != NULL"},
      {"no indexes", 4, false, false, false, true, 0, 0, -2, "topIndex != NULL"},
      {"no active row", 0, false, false, false, false, 0, 0, -2, "s32Ret == 0 && num > 0"},
      {"pair absent", 4, false, false, false, false, 2, 0, -1, nullptr},
      {"pair only beyond the active rows", 2, false, false, false, false, 1, 1, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    void* m = c.invalid_matrix ? NotAMatrix() : Table(c.active);
    uint32_t count = 0;
    float* values = nullptr;
    int32_t* indexes = nullptr;
    ClearLog();
    EXPECT_EQ(QVIVS_ALG_Utils_TopN_result(m, c.batch, c.split, c.null_count ? nullptr : &count,
                                          c.null_values ? nullptr : &values,
                                          c.null_indexes ? nullptr : &indexes),
              c.expected);
    if (c.check != nullptr) {
      EXPECT_EQ(LastMessage(), CheckText(c.check));
    } else {
      char text[160];
      std::snprintf(text, sizeof(text), "can't find the batchIndex:%d splitIndex:%d form mat:%p\n",
                    c.batch, c.split, m);
      EXPECT_EQ(LastMessage(), text);
    }
    EXPECT_EQ(LastFunction(), "QVIVS_ALG_Utils_TopN_result");
  }
}

TEST_F(TopNResultTest, MatricesThatCannotHoldARowHeaderAreRefused) {
  struct Case {
    const char* title;
    std::vector<int> sizes;
    const char* check;
  };
  const Case cases[] = {
      {"1-D", {4}, "QVOP_Matrix_Ndims(result_mat) == 2"},
      {"rows of two words",
       {4, 2},
       "(unsigned)QVOP_Matrix_Size(result_mat, 1) * QVOP_Matrix_ElementSize(result_mat) >= 4 * "
       "sizeof(int)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    void* m = Matrix(c.sizes, QVOP_MATRIX_32S);
    uint32_t count = 0;
    float* values = nullptr;
    int32_t* indexes = nullptr;
    ClearLog();
    EXPECT_EQ(QVIVS_ALG_Utils_TopN_result(m, 0, 0, &count, &values, &indexes), -2);
    EXPECT_EQ(LastMessage(), CheckText(c.check));
  }
}

}  // namespace
}  // namespace ops_test
