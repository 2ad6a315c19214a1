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
// (the region stretched to kCodeKindSide square), tolerant of any turn: the
// edges' directions tell bars (a one-dimensional code, bearer bars or not:
// its edges run one way) from modules (both ways); among modules, a solid
// straight line in any direction tells a Data Matrix's L from a QR Code
// (steps below). One YOLO cell with one anchor of the whole input: the box
// is the region itself, the class 1 one-dimensional, 2 QR Code or 3 Data
// Matrix (0, the kind not told, is never given).
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "platform_sim/sim_model.h"
#include "qv_test/text_models.h"

namespace qv_test {

constexpr int kCodeClosing = 17;
constexpr int kCodeKindSide = 208;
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

// The kind model's stages, on the region stretched to kCodeKindSide square:
// 1. the ink made 0 or 1; at every kCodeKindEdgeStep-th pixel its edges in
//    kCodeKindDirections directions over [0, 180) degrees, each way (3 x 3
//    gradient above one half), and the ink of the pixels the sample starts;
// 2. per block of kCodeKindShrink samples square (52 x 52 blocks): the
//    edges' direction doubled (cosine and sine sums) and their count, and
//    the ink made 0 or 1 again (more than half the block);
// 3. a solid line of kCodeKindRun blocks (kCodeKindRunGaps may be paper)
//    in any of kCodeKindLineDirections directions, at every other block: a
//    Data Matrix's L (a 45-degree turn leaves 36 blocks of it; runs of dark
//    modules in a QR Code of 21 reach 33 blocks); the doubled directions
//    pass;
// 4. means over the region, then votes: the edges' coherence (the length
//    of their doubled mean direction per edge) above kCodeKindStrongBars,
//    or above kCodeKindBars; a line in each direction (at one place, and at
//    kCodeKindPairPlaces);
// 5. flags: bars when the coherence is strong, or moderate while no lines
//    run two ways at least 45 degrees apart (a rectangular Data Matrix's L:
//    stretched to a square, its edges run mostly one way; a one-dimensional
//    code's bearer bars run one way); L for any line.
// Measured coherence: one-dimensional codes 0.32 to 0.41 (edges one way),
// 0.26 to 0.37 with bearer bars; QR Codes and square Data Matrix under
// 0.04 (edges both ways); a rectangular Data Matrix 0.28 or less.
constexpr int kCodeKindEdgeStep = 2;
constexpr int kCodeKindShrink = 2;  // of the edges' grid
constexpr int kCodeKindDirections = 8;
constexpr int kCodeKindLineDirections = 32;
constexpr int kCodeKindRun = 35;               // of the 52 x 52 blocks
constexpr int kCodeKindRunGaps = 0;            // paper pixels a line may have
constexpr int kCodeKindPairPlaces = 2;         // places of each of two lines running two ways
constexpr float kCodeKindStrongBars = 0.303f;  // coherence: bars whatever the lines
constexpr float kCodeKindBars = 0.22f;         // coherence: bars without two-way lines
constexpr float kCodeKindMargin = 0.02f;       // least coherent edges per pixel

inline std::vector<uint8_t> CodeKindModel() {
  const auto side = static_cast<uint32_t>(kCodeKindSide);
  const auto step = static_cast<uint32_t>(kCodeKindEdgeStep);
  const uint32_t sampled = side / step;
  const auto shrink = static_cast<uint32_t>(kCodeKindShrink);
  const uint32_t small = sampled / shrink;
  const auto dirs = static_cast<uint32_t>(kCodeKindDirections);
  const auto line_dirs = static_cast<uint32_t>(kCodeKindLineDirections);
  const double pi = 3.14159265358979323846;
  platform_sim::ModelBuilder b;
  const int picture = b.AddInput(TextPictureInput(side, side));
  const uint32_t channels = 5 + kCodeKindClasses;
  const int layer = b.AddOutput(platform_sim::F32Nchw("out0", 1, channels, 1, 1));
  const int binary = AddBinaryInkLayer(b, picture, side, side);

  // 1. At every `step`-th pixel, channels 2k and 2k + 1: the ink rises
  // (falls) along direction k by more than half; channel 2 * dirs: the mean
  // ink, kept nearly straight (0.5 + (mean - 0.5) / 4).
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
  // The ink of the step x step pixels the sample starts (the 3 x 3 window
  // begins one before it): the blocks below then average whole pixels.
  static_assert(kCodeKindEdgeStep >= 1 && kCodeKindEdgeStep <= 2, "the window holds the step");
  for (uint32_t i = 1; i <= step; ++i)
    for (uint32_t j = 1; j <= step; ++j)
      grad[(2 * dirs) * 9 + i * 3 + j] = 1.0f / static_cast<float>(step * step);
  grad_bias[2 * dirs] = -0.5f;
  const int edges_in = b.AddInternal("edges_in", 1, marks, sampled, sampled);
  const int edges = b.AddInternal("edges", 1, marks, sampled, sampled);
  b.Conv2d(edges_in, binary, marks, platform_sim::Window{3, 3, step, step, 1, 1}, grad, grad_bias);
  b.Sigmoid(edges, edges_in);

  // 2. Block sums of the edges times cos and sin of twice their direction,
  // and of the edges, each scaled by `tenth` so that the sigmoids after
  // this stage and the next keep it nearly straight (0.5 + x / 4); the
  // ink made 0 or 1 again, so that a module-wide paper gap stays a gap.
  enum : uint32_t { kCos, kSin, kCount, kInk, kShrunk };
  const uint32_t taps = shrink * shrink;
  std::vector<float> down(kShrunk * marks * taps, 0.0f);
  auto spread = [&](uint32_t out, uint32_t in, float value) {
    for (uint32_t t = 0; t < taps; ++t) down[(out * marks + in) * taps + t] = value / taps;
  };
  const float tenth = 0.1f, steep_ink = 48.0f;
  for (uint32_t k = 0; k < dirs; ++k) {
    const double doubled = 2.0 * pi * k / dirs;
    for (uint32_t way = 0; way < 2; ++way) {
      spread(kCos, 2 * k + way, tenth * static_cast<float>(std::cos(doubled)));
      spread(kSin, 2 * k + way, tenth * static_cast<float>(std::sin(doubled)));
      spread(kCount, 2 * k + way, tenth);
    }
  }
  spread(kInk, 2 * dirs, 4.0f * steep_ink);
  std::vector<float> down_b(kShrunk, 0.0f);
  down_b[kInk] = -4.0f * steep_ink * 0.5f;
  const int shrunk_in = b.AddInternal("shrunk_in", 1, kShrunk, small, small);
  const int shrunk = b.AddInternal("shrunk", 1, kShrunk, small, small);
  b.Conv2d(shrunk_in, edges, kShrunk, platform_sim::Window{shrink, shrink, shrink, shrink, 0, 0},
           down, down_b);
  b.Sigmoid(shrunk, shrunk_in);

  // 3. Channels kCos..kCount: the block sums less the 0.5 the sigmoid
  // added, averaged over each 2 x 2 blocks (the stride skips none); then
  // one line sum per line direction, positive when at most
  // kCodeKindRunGaps of the line's pixels are paper.
  const auto run = static_cast<uint32_t>(kCodeKindRun);
  const uint32_t half = run / 2, area = run * run;
  const uint32_t lines_c = kInk + line_dirs;
  const float sharp = 40.0f;
  std::vector<float> line_w(lines_c * kShrunk * area, 0.0f), line_b(lines_c, 0.0f);
  for (uint32_t c = kCos; c < kInk; ++c) {
    for (uint32_t t : {half * run + half, half * run + half + 1, (half + 1) * run + half,
                       (half + 1) * run + half + 1})
      line_w[(c * kShrunk + c) * area + t] = 0.25f;
    line_b[c] = -0.5f;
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
      if (on[t]) line_w[((kInk + k) * kShrunk + kInk) * area + t] = sharp;
    }
    line_b[kInk + k] = -sharp * (static_cast<float>(count - kCodeKindRunGaps) - 0.5f);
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

  // 4. Votes. Each mean m of channels kCos..kCount stands for (m - 0.5) *
  // 16 / tenth per region pixel: the edges' doubled mean direction,
  // projected on `tests` test directions, against a share of their count;
  // then a line in each direction at one place or more, and at
  // kCodeKindPairPlaces or more.
  const float unit = 16.0f / tenth;
  const float pixels = static_cast<float>(placed * placed);
  const float vote_gain = 20.0f, coherence_gain = 1000.0f;
  const uint32_t tests = line_dirs / 2;
  const uint32_t any_line = 2 * tests, long_line = any_line + line_dirs;
  const uint32_t votes_c = long_line + line_dirs;
  std::vector<float> vote_w(votes_c * lines_c, 0.0f), vote_b(votes_c, 0.0f);
  for (uint32_t j = 0; j < 2 * tests; ++j) {
    const double test = 2.0 * pi * (j % tests) / tests;
    const float share = j < tests ? kCodeKindStrongBars : kCodeKindBars;
    const float w_cos = static_cast<float>(std::cos(test)) * unit;
    const float w_sin = static_cast<float>(std::sin(test)) * unit;
    const float w_count = -share * unit;
    vote_w[j * lines_c + kCos] = coherence_gain * w_cos;
    vote_w[j * lines_c + kSin] = coherence_gain * w_sin;
    vote_w[j * lines_c + kCount] = coherence_gain * w_count;
    vote_b[j] = -coherence_gain * (0.5f * (w_cos + w_sin + w_count) + kCodeKindMargin);
  }
  for (uint32_t k = 0; k < line_dirs; ++k) {
    vote_w[(any_line + k) * lines_c + kInk + k] = vote_gain * pixels;
    vote_b[any_line + k] = -vote_gain * 0.5f;
    vote_w[(long_line + k) * lines_c + kInk + k] = vote_gain * pixels;
    vote_b[long_line + k] = -vote_gain * (static_cast<float>(kCodeKindPairPlaces) - 0.5f);
  }
  const int votes_in = b.AddInternal("votes_in", 1, votes_c, 1, 1);
  const int votes = b.AddInternal("votes", 1, votes_c, 1, 1);
  b.Conv2d(votes_in, means, votes_c, platform_sim::Window{}, vote_w, vote_b);
  b.Sigmoid(votes, votes_in);

  // 5. Strong and moderate coherence (any test direction), L (any line)
  // and, per line direction, whether lines at kCodeKindPairPlaces places
  // run this way and at least 45 degrees away; then the flags bars (strong,
  // or moderate without such a pair) and L.
  enum : uint32_t { kStrong, kModerate, kAnyLine, kPairs };
  const uint32_t joined_c = kPairs + line_dirs;
  std::vector<float> join_w(joined_c * votes_c, 0.0f), join_b(joined_c, -vote_gain * 0.5f);
  for (uint32_t j = 0; j < tests; ++j) {
    join_w[kStrong * votes_c + j] = vote_gain;
    join_w[kModerate * votes_c + tests + j] = vote_gain;
  }
  // A pair needs its own line: that counts more than all others together.
  const auto own = static_cast<float>(line_dirs);
  for (uint32_t k = 0; k < line_dirs; ++k) {
    join_w[kAnyLine * votes_c + any_line + k] = vote_gain;
    for (uint32_t other = 0; other < line_dirs; ++other) {
      const uint32_t apart = (k + line_dirs - other) % line_dirs;
      if (other == k) {
        join_w[(kPairs + k) * votes_c + long_line + other] = vote_gain * own;
      } else if (std::min(apart, line_dirs - apart) >= line_dirs / 4) {
        join_w[(kPairs + k) * votes_c + long_line + other] = vote_gain;
      }
    }
    join_b[kPairs + k] = -vote_gain * (own + 0.5f);
  }
  const int joined_in = b.AddInternal("joined_in", 1, joined_c, 1, 1);
  const int joined = b.AddInternal("joined", 1, joined_c, 1, 1);
  b.Conv2d(joined_in, votes, joined_c, platform_sim::Window{}, join_w, join_b);
  b.Sigmoid(joined, joined_in);
  std::vector<float> flag_w(2 * joined_c, 0.0f);
  // Strong outweighs every pair; moderate is undone by any.
  flag_w[kStrong] = vote_gain * own;
  flag_w[kModerate] = vote_gain;
  for (uint32_t k = 0; k < line_dirs; ++k) flag_w[kPairs + k] = -vote_gain;
  flag_w[joined_c + kAnyLine] = vote_gain;
  const int flags_in = b.AddInternal("flags_in", 1, 2, 1, 1);
  const int flags = b.AddInternal("flags", 1, 2, 1, 1);
  b.Conv2d(flags_in, joined, 2, platform_sim::Window{}, flag_w,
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
