// A text detector and a text recogniser for the test font, written as
// stand-in models by code, with the model containers (enciphered with the
// engine's key) and operator configurations that a model directory needs.
//
// Detector "det" (the picture's size, W x H): the pre-processing node
// "preproc" hands the picture over unscaled; the network takes ink = 255 - Y
// (a 1 x 1 convolution), sums it over a 5 x 9 window (padding 2, 4), maps
// the sum s to 4 s / 255 - 2 and applies a sigmoid: output "prob"
// {1, 1, H, W} is 0.1192 where the window holds no ink and 0.88 or more
// where it holds any, so above 0.3 exactly on the line dilated by 5 x 9.
//
// Recogniser "rec" (a W x 22 canvas, W 128 or, for lines of up to 16 glyphs,
// 208): "preproc" copies the crop unscaled to
// the canvas' top-left on white; the network matches every 14 x 14 window of
// ink against 36 templates (a glyph with 2 blank columns each side: +1 on
// the glyph's ink, -1 elsewhere, bias -255 x its ink, so the response is
// -255 x the pixels that differ), takes each column's best of the 9 rows,
// maps class 0 (the blank) to 0 and glyph classes to r / 255 + 2, and
// applies a sigmoid: blank 0.5 exactly, a glyph met exactly 0.8808, one font
// pixel off 0.12. The permute node "perm" makes the output "prob"
// {1, 1, W - 13, 37}: step t, class k (glyph k - 1 of kFontAlphabet). A glyph
// placed at canvas column 6 + 12 i fires at step 4 + 12 i; the runner aligns
// a region's corners to even, so a line whose grown box starts at an odd
// column lands one column (one step) further right, and rows move within
// the 9 the pooling covers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform_sim/sim_model.h"
#include "qv_test/bitmap_font.h"
#include "qv_test/engine_model_key.h"
#include "qv_test/nnx_model_container.h"
#include "qv_test/temp_dir.h"
#include "qv_test/text_picture.h"

namespace qv_test {

constexpr int kRecCanvasWidth = 128;
// The wide canvas costs 1.7 times the work per line: only what reads lines
// longer than the default canvas holds uses it.
constexpr int kRecWideCanvasWidth = 208;
constexpr int kRecCanvasHeight = 22;
constexpr int kRecWindow = kTextGlyphHeight;                            // 14 x 14
constexpr int kRecSteps = kRecCanvasWidth - kRecWindow + 1;             // 115
constexpr int kRecRows = kRecCanvasHeight - kRecWindow + 1;             // 9
constexpr int kRecClasses = kFontGlyphCount + 1;                        // blank first
constexpr int kRecTemplateMargin = (kRecWindow - kTextGlyphWidth) / 2;  // 2

// The most glyphs a line may have on a canvas `canvas_width` wide: its box
// grown by 6 on each side (12 n + 10 columns) and one more column for the
// alignment to even must fit.
constexpr int RecMaxGlyphs(int canvas_width) { return (canvas_width - 11) / kTextAdvance; }
static_assert(RecMaxGlyphs(kRecCanvasWidth) == 9, "the default canvas reads 9 glyphs");
static_assert(RecMaxGlyphs(kRecWideCanvasWidth) == 16, "the wide canvas reads 16 glyphs");

// Operator settings the recipes are made for.
constexpr float kDetBoxThresh = 0.4f;
constexpr float kDetScoreThresh = 0.3f;
constexpr float kDetUnclipRatio = 0.3f;
constexpr float kRecActivationThresh = 0.5f;

// Whether template pixel (row, column) of `glyph` is ink (window columns
// kRecTemplateMargin on each side blank).
inline bool RecTemplateInk(int glyph, int row, int column) {
  const int c = column - kRecTemplateMargin;
  return c >= 0 && c < kTextGlyphWidth && FontInk(glyph, row / kTextScale, c / kTextScale);
}

// The picture input of both networks: u8, zero point 0, read as NV12.
inline platform_sim::TensorSpec TextPictureInput(uint32_t width, uint32_t height) {
  platform_sim::TensorSpec in = platform_sim::U8Nhwc("in0", 1, height, width, 3);
  in.picture = true;
  in.scale = 1.0f;
  return in;
}

// ink = 255 - Y into a new internal tensor; returns its index.
inline int AddInkLayer(platform_sim::ModelBuilder& b, int picture, uint32_t width,
                       uint32_t height) {
  const int ink = b.AddInternal("ink", 1, 1, height, width);
  b.Conv2d(ink, picture, 1, platform_sim::Window{}, {-1.0f, 0.0f, 0.0f}, {255.0f});
  return ink;
}

inline std::vector<uint8_t> TextDetectorModel(uint32_t width, uint32_t height) {
  platform_sim::ModelBuilder b;
  const int picture = b.AddInput(TextPictureInput(width, height));
  const int prob = b.AddOutput(platform_sim::F32Nchw("out0", 1, 1, height, width));
  const int ink = AddInkLayer(b, picture, width, height);
  const int box = b.AddInternal("box", 1, 1, height, width);
  const int logit = b.AddInternal("logit", 1, 1, height, width);
  b.Conv2d(box, ink, 1, platform_sim::Window{5, 9, 1, 1, 2, 4}, std::vector<float>(45, 1.0f),
           {0.0f});
  b.Affine(logit, box, {4.0f / 255.0f}, {-2.0f});
  b.Sigmoid(prob, logit);
  return b.Build();
}

// The recogniser on a canvas `canvas_width` wide: canvas_width - 13 steps.
inline std::vector<uint8_t> TextRecognizerModel(int canvas_width = kRecCanvasWidth) {
  const auto w = static_cast<uint32_t>(canvas_width);
  const uint32_t h = kRecCanvasHeight;
  const uint32_t steps = w - kRecWindow + 1;
  platform_sim::ModelBuilder b;
  const int picture = b.AddInput(TextPictureInput(w, h));
  const int scores = b.AddOutput(platform_sim::F32Nchw("out0", 1, kRecClasses, 1, steps));
  const int ink = AddInkLayer(b, picture, w, h);
  const int match = b.AddInternal("match", 1, kRecClasses, kRecRows, steps);
  const int best = b.AddInternal("best", 1, kRecClasses, 1, steps);
  const int logit = b.AddInternal("logit", 1, kRecClasses, 1, steps);
  const size_t taps = kRecWindow * kRecWindow;
  std::vector<float> weights(kRecClasses * taps, 0.0f);  // class 0 (blank) stays 0
  std::vector<float> bias(kRecClasses, 0.0f);
  std::vector<float> a(kRecClasses, 1.0f / 255.0f), offset(kRecClasses, 2.0f);
  a[0] = 0.0f;
  offset[0] = 0.0f;
  for (int glyph = 0; glyph < kFontGlyphCount; ++glyph) {
    float* w_glyph = weights.data() + (glyph + 1) * taps;
    int ink_count = 0;
    for (int r = 0; r < kRecWindow; ++r)
      for (int c = 0; c < kRecWindow; ++c) {
        const bool on = RecTemplateInk(glyph, r, c);
        w_glyph[r * kRecWindow + c] = on ? 1.0f : -1.0f;
        ink_count += on ? 1 : 0;
      }
    bias[glyph + 1] = -255.0f * ink_count;
  }
  b.Conv2d(match, ink, kRecClasses, platform_sim::Window{kRecWindow, kRecWindow, 1, 1, 0, 0},
           weights, bias);
  b.MaxPool(best, match, platform_sim::Window{kRecRows, 1, 1, 1, 0, 0});
  b.Affine(logit, best, a, offset);
  b.Sigmoid(scores, logit);
  return b.Build();
}

// Pre-processing node "preproc" from blob "img" to "data": NV12 resized to
// width x height, white fill, BT709 ("default") conversion.
inline std::string TextPreprocJson(int width, int height, int fixed_scale) {
  return R"({"name":"preproc","type":"Preproc","bottom":["img"],"top":["data"],"param":{)"
         R"("resize_mode":"billier","fixed_scale":)" +
         std::to_string(fixed_scale) +
         R"(,"fill_color":[255,255,255],"csc_mode":"default","color_space":"nv12",)"
         R"("resize_width":)" +
         std::to_string(width) + R"(,"resize_height":)" + std::to_string(height) + "}}";
}

// A container of nodes in run order over the inference node's model,
// enciphered with the engine's key.
inline NnxContainerWriter TextContainer(const std::vector<uint8_t>& model,
                                        const NnxInferenceNode& node,
                                        const std::vector<std::string>& before,
                                        const std::vector<std::string>& after) {
  NnxContainerWriter writer =
      NnxModelContainer(model, node, node.name, NnxDefaultVersion(), after, before);
  writer.EncipherWith(EngineModelKeyBytes());
  return writer;
}

// The detector for pictures of width x height.
inline NnxContainerWriter TextDetectorContainer(int width, int height) {
  NnxInferenceNode node;
  node.name = "det";
  node.tops = {"prob"};
  return TextContainer(
      TextDetectorModel(static_cast<uint32_t>(width), static_cast<uint32_t>(height)), node,
      {TextPreprocJson(width, height, 0)}, {});
}

inline NnxContainerWriter TextRecognizerContainer(int canvas_width = kRecCanvasWidth) {
  NnxInferenceNode node;
  node.name = "rec";
  node.tops = {"score"};
  node.map_output = {"score:out0"};
  const std::string permute =
      R"({"name":"perm","type":"Permute","bottom":["score"],"top":["prob"],)"
      R"("param":{"order":[0,2,3,1]}})";
  return TextContainer(TextRecognizerModel(canvas_width), node,
                       {TextPreprocJson(canvas_width, kRecCanvasHeight, 3)}, {permute});
}

// Operator configurations over "det.nnx" and "rec.nnx".
inline std::string TextDetectorConfig() {
  return R"({"param": {"model_type": "SINGLE", "alg": {"type": "DB", "param": {"box_thresh": 0.4,)"
         R"( "score_thresh": 0.3, "unclip_ratio": 0.3}}, "mem_que": {"type": "OD", "obj_num": 8}},)"
         R"( "general": {"models": ["det.nnx"]}})";
}
inline std::string TextRecognizerConfig() {
  return R"({"param": {"model_type": "SINGLE", "alg": {"type": "CRNN", "param":)"
         R"( {"activation_thresh": 0.5, "blank_index": 0}}, "mem_que": {"type": "TEXT",)"
         R"( "meta_num": 8, "string_length": 16}}, "general": {"models": ["rec.nnx"]}})";
}

// Writes into `dir` (relative to its root): "det.nnx" for width x height
// pictures and "det.json"; "rec.nnx" and "rec.json". Paths are returned in
// that order.
inline std::vector<std::string> WriteTextModelDirectory(const TempDir& dir, int width, int height,
                                                        const std::string& sub = "") {
  const std::string prefix = sub.empty() ? "" : sub + "/";
  std::vector<std::string> paths;
  paths.push_back(TextDetectorContainer(width, height).WriteFile(dir, prefix + "det.nnx"));
  paths.push_back(dir.Write(prefix + "det.json", TextDetectorConfig()));
  paths.push_back(TextRecognizerContainer().WriteFile(dir, prefix + "rec.nnx"));
  paths.push_back(dir.Write(prefix + "rec.json", TextRecognizerConfig()));
  return paths;
}

}  // namespace qv_test
