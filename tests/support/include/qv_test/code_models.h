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
// (the region stretched to kCodeKindSide square), tolerant of any turn:
// edges in many directions tell bars (a one-dimensional code, bearer bars
// or not) from modules; among modules, a solid straight line in any
// direction tells a Data Matrix's L from a QR Code (steps below). One YOLO
// cell with one anchor of the whole input: the box is the region itself,
// the class 1 one-dimensional, 2 QR Code or 3 Data Matrix (0, the kind not
// told, is never given).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "platform_sim/sim_model.h"
#include "qv_test/text_models.h"

namespace qv_test {

constexpr int kCodeClosing = 17;
constexpr int kCodeKindSide = 256;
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

// Class logits from the flags bars and L (each 0 or 1).
struct CodeKindRule {
  float bars, l, bias;
};
constexpr float kCodeKindGain = 20.0f;
constexpr CodeKindRule kCodeKindRules[kCodeKindClasses] = {
    {0.0f, 0.0f, -1.0f},   // 0: the kind is not told (not given)
    {1.0f, 0.0f, -0.5f},   // 1: bars
    {-1.0f, -1.0f, 0.5f},  // 2: neither
    {-1.0f, 1.0f, -0.5f},  // 3: an L without bars
};

// The kind model's steps. On the 0/1 ink of the kind input the gradient
// in kCodeKindDirections directions over [0, 180) degrees marks edges: a
// one-dimensional code, turned or framed by bearer bars, has far fewer edges
// across its bars than along them; QR Codes and Data Matrix about as many
// in both. Then on the ink averaged down kCodeKindShrink times, a solid
// line of kCodeKindRun pixels in any of the directions: a Data Matrix's L
// (a QR Code's longest solid edge, its finder's, is a third of its side).
constexpr int kCodeKindShrink = 4;
constexpr int kCodeKindDirections = 8;
constexpr int kCodeKindLineDirections = 16;
constexpr int kCodeKindRun = 37;           // of kCodeKindSide / kCodeKindShrink
constexpr int kCodeKindRunGaps = 0;        // paper pixels a line may have
constexpr float kCodeKindAcross = 0.2f;    // most edges across per edge along
constexpr float kCodeKindMargin = 0.003f;  // of the input's pixels

inline std::vector<uint8_t> CodeKindModel() {
  const auto side = static_cast<uint32_t>(kCodeKindSide);
  const auto shrink = static_cast<uint32_t>(kCodeKindShrink);
  const uint32_t small = side / shrink;
  const auto dirs = static_cast<uint32_t>(kCodeKindDirections);
  const double pi = 3.14159265358979323846;
  platform_sim::ModelBuilder b;
  b.SetVariableBufferSize(16u << 20);
  const int picture = b.AddInput(TextPictureInput(side, side));
  const uint32_t channels = 5 + kCodeKindClasses;
  const int layer = b.AddOutput(platform_sim::F32Nchw("out0", 1, channels, 1, 1));
  const int binary = AddBinaryInkLayer(b, picture, side, side);
  // Channels 2k and 2k + 1: the ink rises (falls) along direction k by more
  // than half (3x3 gradient); channel 2 * dirs: the ink again.
  const uint32_t marks = 2 * dirs + 1;
  const float steep = 12.0f;
  std::vector<float> grad(marks * 9, 0.0f);
  std::vector<float> grad_bias(marks, -steep * 0.5f);
  for (uint32_t k = 0; k < dirs; ++k) {
    const double angle = pi * k / dirs;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double gx = (j - 1) * (i == 1 ? 2 : 1) / 4.0;
        const double gy = (i - 1) * (j == 1 ? 2 : 1) / 4.0;
        const auto g = static_cast<float>(steep * (std::cos(angle) * gx + std::sin(angle) * gy));
        grad[(2 * k) * 9 + i * 3 + j] = g;
        grad[(2 * k + 1) * 9 + i * 3 + j] = -g;
      }
    }
  }
  grad[(2 * dirs) * 9 + 4] = steep;
  const int edges_in = b.AddInternal("edges_in", 1, marks, side, side);
  const int edges = b.AddInternal("edges", 1, marks, side, side);
  b.Conv2d(edges_in, binary, marks, platform_sim::Window{3, 3, 1, 1, 1, 1}, grad, grad_bias);
  b.Sigmoid(edges, edges_in);
  // Shrunk: channel k is kCodeKindAcross times the edges along direction k
  // less the edges across it (a 1D code's mean is positive for its bars'
  // direction); the last channel the ink.
  const uint32_t taps = shrink * shrink;
  const uint32_t shrunk_c = dirs + 1;
  std::vector<float> down(shrunk_c * marks * taps, 0.0f);
  auto spread = [&](uint32_t out, uint32_t in, float value) {
    for (uint32_t t = 0; t < taps; ++t) down[(out * marks + in) * taps + t] = value / taps;
  };
  // The sigmoids after this step and the next keep a balance x nearly
  // straight (0.5 + x / 4 for small x): each balance enters as a tenth.
  const float tenth = 0.1f, steep_ink = 12.0f;
  for (uint32_t k = 0; k < dirs; ++k) {
    const uint32_t across = (k + dirs / 2) % dirs;
    spread(k, 2 * k, tenth * kCodeKindAcross);
    spread(k, 2 * k + 1, tenth * kCodeKindAcross);
    spread(k, 2 * across, -tenth);
    spread(k, 2 * across + 1, -tenth);
  }
  // The ink made 0 or 1 again: a paper gap of a module stays a gap.
  spread(dirs, 2 * dirs, steep_ink);
  std::vector<float> down_b(shrunk_c, 0.0f);
  down_b[dirs] = -steep_ink * 0.5f;
  const int shrunk_in = b.AddInternal("shrunk_in", 1, shrunk_c, small, small);
  const int shrunk = b.AddInternal("shrunk", 1, shrunk_c, small, small);
  b.Conv2d(shrunk_in, edges, shrunk_c, platform_sim::Window{shrink, shrink, shrink, shrink, 0, 0},
           down, down_b);
  b.Sigmoid(shrunk, shrunk_in);
  // Channels 0..dirs-1: the balances (less the 0.5 the sigmoid added);
  // then one line sum per line direction,
  // positive when at most kCodeKindRunGaps of the line's pixels are paper.
  const auto run = static_cast<uint32_t>(kCodeKindRun);
  const uint32_t half = run / 2, area = run * run;
  const auto line_dirs = static_cast<uint32_t>(kCodeKindLineDirections);
  const uint32_t lines_c = dirs + line_dirs;
  const float sharp = 40.0f;
  std::vector<float> line_w(lines_c * shrunk_c * area, 0.0f), line_b(lines_c, 0.0f);
  for (uint32_t k = 0; k < dirs; ++k) {
    line_w[(k * shrunk_c + k) * area + half * run + half] = 1.0f;
    line_b[k] = -0.5f;
  }
  for (uint32_t k = 0; k < line_dirs; ++k) {
    const double angle = pi * k / line_dirs;
    std::vector<bool> on(area, false);
    int count = 0;
    for (int t = -static_cast<int>(half); t <= static_cast<int>(half); ++t) {
      const auto x = static_cast<uint32_t>(std::lround(half + t * std::cos(angle)));
      const auto y = static_cast<uint32_t>(std::lround(half + t * std::sin(angle)));
      if (!on[y * run + x]) ++count;
      on[y * run + x] = true;
    }
    for (uint32_t t = 0; t < area; ++t) {
      if (on[t]) line_w[((dirs + k) * shrunk_c + dirs) * area + t] = sharp;
    }
    line_b[dirs + k] = -sharp * (static_cast<float>(count - kCodeKindRunGaps) - 0.5f);
  }
  // Every other place: lines are two pixels thick or more.
  const uint32_t placed = small / 2;
  const int lines_in = b.AddInternal("lines_in", 1, lines_c, placed, placed);
  const int lines = b.AddInternal("lines", 1, lines_c, placed, placed);
  b.Conv2d(lines_in, shrunk, lines_c, platform_sim::Window{run, run, 2, 2, half, half}, line_w,
           line_b);
  b.Sigmoid(lines, lines_in);
  const int means = b.AddInternal("means", 1, lines_c, 1, 1);
  b.ChannelMean(means, lines, 1.0f, 0.0f);
  // Votes: direction k's balance above the margin; a line at one place or
  // more. Then flags: bars (any vote of a direction) and an L.
  const float pixels = static_cast<float>(placed * placed);
  const float balance_gain = 1e6f, vote_gain = 20.0f;
  std::vector<float> vote_w((dirs + 1) * lines_c, 0.0f), vote_b(dirs + 1, 0.0f);
  for (uint32_t k = 0; k < dirs; ++k) {
    vote_w[k * lines_c + k] = balance_gain;
    vote_b[k] = -balance_gain * (0.5f + tenth * kCodeKindMargin / 16.0f);
  }
  for (uint32_t k = 0; k < line_dirs; ++k) vote_w[dirs * lines_c + dirs + k] = vote_gain * pixels;
  vote_b[dirs] = -vote_gain * 0.5f;
  const int votes_in = b.AddInternal("votes_in", 1, dirs + 1, 1, 1);
  const int votes = b.AddInternal("votes", 1, dirs + 1, 1, 1);
  b.Conv2d(votes_in, means, dirs + 1, platform_sim::Window{}, vote_w, vote_b);
  b.Sigmoid(votes, votes_in);
  std::vector<float> flag_w(2 * (dirs + 1), 0.0f);
  for (uint32_t k = 0; k < dirs; ++k) flag_w[k] = vote_gain;
  flag_w[(dirs + 1) + dirs] = vote_gain;
  const int flags_in = b.AddInternal("flags_in", 1, 2, 1, 1);
  const int flags = b.AddInternal("flags", 1, 2, 1, 1);
  b.Conv2d(flags_in, votes, 2, platform_sim::Window{}, flag_w,
           {-vote_gain * 0.5f, -vote_gain * 0.5f});
  b.Sigmoid(flags, flags_in);
  // Box offsets 0 (the cell's centre, the anchor's size), objectness high,
  // then the class logits from the flags bars and L.
  std::vector<float> head(channels * 2, 0.0f);
  std::vector<float> bias(channels, 0.0f);
  bias[4] = 10.0f;
  for (int k = 0; k < kCodeKindClasses; ++k) {
    head[(5 + k) * 2] = kCodeKindGain * kCodeKindRules[k].bars;
    head[(5 + k) * 2 + 1] = kCodeKindGain * kCodeKindRules[k].l;
    bias[5 + k] = kCodeKindGain * kCodeKindRules[k].bias;
  }
  b.Conv2d(layer, flags, channels, platform_sim::Window{}, head, bias);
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
  // The algorithm reads no parameters, yet the engine asks for the block.
  return R"({"param": {"model_type": "SINGLE", "alg": {"type": "YOLO", "param": {}},)"
         R"( "mem_que": {"type": "OD", "obj_num": 8}}, "general": {"models": ["code_kind.nnx"]}})";
}
// The barcode module's configuration ("barcode.json").
inline std::string CodeDecoderConfig() {
  return R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": 8}})";
}

}  // namespace qv_test
