// A code-region detector for the stand-in in two stand-in models, written
// by code like the text models, with their containers and operator
// configurations.
//
// Region model "code_det" (the picture's size, W x H), read by the DB
// algorithm: ink = 255 - Y is made 0 or 1 (a steep sigmoid about 128), then
// closed (dilated, then eroded) by a kCodeClosing square window: the gaps
// between the bars and modules of a code fill, so output "prob" {1, 1, H, W}
// is 1 exactly on each code's ink outline and 0 on the paper around it.
// Two codes need more than kCodeClosing - 1 pixels of paper between them.
//
// Kind model "code_kind", read by the YOLO algorithm on each region found
// (the region stretched to kCodeKindSide square): on the 0/1 ink it looks
// for a solid vertical and a solid horizontal line of at least
// kCodeKindRun / kCodeKindSide of the side. Bars of a one-dimensional code
// give the vertical line only, the L of a Data Matrix both, a QR Code
// neither. One YOLO cell with one anchor of the whole input: the box is the
// region itself, the class 0 (horizontal line only: the kind is not told),
// 1 one-dimensional, 2 QR Code or 3 Data Matrix.
#pragma once

#include <string>
#include <vector>

#include "platform_sim/sim_model.h"
#include "qv_test/text_models.h"

namespace qv_test {

constexpr int kCodeClosing = 17;
constexpr int kCodeKindSide = 64;
constexpr int kCodeKindRun = 45;  // of 64: above a QR Code's finder edge (7 of 21 modules)
constexpr int kCodeKindClasses = 4;

// 0 or 1 ink from the picture's luma into a new internal tensor.
inline int AddBinaryInkLayer(platform_sim::ModelBuilder& b, int picture, uint32_t width,
                             uint32_t height) {
  const int ink = AddInkLayer(b, picture, width, height);
  const int steep = b.AddInternal("steep", 1, 1, height, width);
  const int binary = b.AddInternal("binary", 1, 1, height, width);
  b.Affine(steep, ink, {0.2f}, {-25.6f});
  b.Sigmoid(binary, steep);
  return binary;
}

inline std::vector<uint8_t> CodeRegionModel(uint32_t width, uint32_t height) {
  platform_sim::ModelBuilder b;
  const int picture = b.AddInput(TextPictureInput(width, height));
  const int prob = b.AddOutput(platform_sim::F32Nchw("out0", 1, 1, height, width));
  const int binary = AddBinaryInkLayer(b, picture, width, height);
  const auto k = static_cast<uint32_t>(kCodeClosing);
  const platform_sim::Window across{1, k, 1, 1, 0, k / 2};
  const platform_sim::Window down{k, 1, 1, 1, k / 2, 0};
  int current = binary;
  // Dilation is a maximum; erosion the maximum of the negated map.
  const char* names[] = {"grow_x", "grow_y", "paper", "shrink_x", "shrink_y"};
  for (int step = 0; step < 5; ++step) {
    const int next = b.AddInternal(names[step], 1, 1, height, width);
    if (step == 2) {
      b.Affine(next, current, {-1.0f}, {0.0f});
    } else {
      b.MaxPool(next, current, step % 3 == 0 ? across : down);
    }
    current = next;
  }
  b.Affine(prob, current, {-1.0f}, {0.0f});
  return b.Build();
}

// Class logits from the two line flags v and h (each 0 or 1).
struct CodeKindRule {
  float v, h, bias;
};
constexpr float kCodeKindGain = 20.0f;
constexpr CodeKindRule kCodeKindRules[kCodeKindClasses] = {
    {-1.0f, 1.0f, -0.5f},  // 0: horizontal line only
    {1.0f, -1.0f, -0.5f},  // 1: bars
    {-1.0f, -1.0f, 0.5f},  // 2: no long line
    {1.0f, 1.0f, -1.5f},   // 3: an L
};

inline std::vector<uint8_t> CodeKindModel() {
  const auto side = static_cast<uint32_t>(kCodeKindSide);
  const auto run = static_cast<uint32_t>(kCodeKindRun);
  platform_sim::ModelBuilder b;
  const int picture = b.AddInput(TextPictureInput(side, side));
  const uint32_t channels = 5 + kCodeKindClasses;
  const int layer = b.AddOutput(platform_sim::F32Nchw("out0", 1, channels, 1, 1));
  const int binary = AddBinaryInkLayer(b, picture, side, side);
  // Channel 0 sums the window's middle column, channel 1 its middle row;
  // positive when at most one of the run's pixels is paper.
  const int lines = b.AddInternal("lines", 1, 2, side, side);
  const size_t taps = static_cast<size_t>(run) * run;
  std::vector<float> weights(2 * taps, 0.0f);
  for (uint32_t i = 0; i < run; ++i) {
    weights[i * run + run / 2] = 1.0f;
    weights[taps + (run / 2) * run + i] = 1.0f;
  }
  const float least = static_cast<float>(run) - 1.5f;
  b.Conv2d(lines, binary, 2, platform_sim::Window{run, run, 1, 1, run / 2, run / 2}, weights,
           {-least, -least});
  const int sharp = b.AddInternal("sharp", 1, 2, side, side);
  const int flags = b.AddInternal("flags", 1, 2, side, side);
  const int seen = b.AddInternal("seen", 1, 2, 1, 1);
  b.Affine(sharp, lines, {8.0f, 8.0f}, {0.0f, 0.0f});
  b.Sigmoid(flags, sharp);
  b.MaxPool(seen, flags, platform_sim::Window{side, side, side, side, 0, 0});
  // Box offsets 0 (the cell's centre, the anchor's size), objectness high,
  // then the class logits.
  std::vector<float> head(channels * 2, 0.0f);
  std::vector<float> bias(channels, 0.0f);
  bias[4] = 10.0f;
  for (int k = 0; k < kCodeKindClasses; ++k) {
    head[(5 + k) * 2] = kCodeKindGain * kCodeKindRules[k].v;
    head[(5 + k) * 2 + 1] = kCodeKindGain * kCodeKindRules[k].h;
    bias[5 + k] = kCodeKindGain * kCodeKindRules[k].bias;
  }
  b.Conv2d(layer, seen, channels, platform_sim::Window{}, head, bias);
  return b.Build();
}

// The region model for pictures of width x height.
inline NnxContainerWriter CodeRegionContainer(int width, int height) {
  NnxInferenceNode node;
  node.name = "code_det";
  node.tops = {"prob"};
  return TextContainer(CodeRegionModel(static_cast<uint32_t>(width), static_cast<uint32_t>(height)),
                       node, {TextPreprocJson(width, height, 0)}, {});
}

inline NnxContainerWriter CodeKindContainer() {
  NnxInferenceNode node;
  node.name = "code_kind";
  node.tops = {"feat"};
  node.map_output = {"feat:out0"};
  const std::string side = std::to_string(kCodeKindSide);
  const std::string yolo =
      R"({"name":"yolo","type":"Yolo","bottom":["feat"],"top":["boxes"],"param":{)"
      R"("yolo_type":"v3","nms":0.45,"activate_type":"logistic","multi_objects":0,)"
      R"("batch_group_size":-1,"max_object_num":4,)"
      R"("classes":{"num":4,"activation_thresh":[0.5,0.5,0.5,0.5]},)"
      R"("anchors":{"num":1,"boxes":[[)" +
      side + "," + side + "]]}}}";
  return TextContainer(CodeKindModel(), node, {TextPreprocJson(kCodeKindSide, kCodeKindSide, 0)},
                       {yolo});
}

// Operator configurations over "code_det.nnx" and "code_kind.nnx".
inline std::string CodeRegionConfig() {
  return R"({"param": {"model_type": "SINGLE", "alg": {"type": "DB", "param": {"box_thresh": 0.5,)"
         R"( "score_thresh": 0.5, "unclip_ratio": 0.02}}, "mem_que": {"type": "OD", "obj_num": 8}},)"
         R"( "general": {"models": ["code_det.nnx"]}})";
}
inline std::string CodeKindConfig() {
  return R"({"param": {"model_type": "SINGLE", "alg": {"type": "YOLO"},)"
         R"( "mem_que": {"type": "OD", "obj_num": 8}}, "general": {"models": ["code_kind.nnx"]}})";
}
// The barcode module's configuration ("barcode.json").
inline std::string CodeDecoderConfig() {
  return R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": 8}})";
}

}  // namespace qv_test
