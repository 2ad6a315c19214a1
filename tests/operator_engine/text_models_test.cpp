// The generated text models on the neural processor stand-in: the test
// font and its renderer, direct runs of the detector and the recogniser
// through the one-container runner, and text detection and recognition by
// AlgDB and AlgCRNN on rendered pictures.
#include "qv_test/text_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algorithms/alg_crnn.h"
#include "algorithms/alg_db.h"
#include "engine/shared_resource.h"
#include "model_runner_fixture.h"
#include "qv_test/bitmap_font.h"
#include "qv_test/engine_model_key.h"
#include "qv_test/text_picture.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"

namespace text_models_test {

using qv_test::TextBox;

// EXPECT_STREQ compares the characters and not the two pointers, so the tests' copy of the key
// must match the engine's letter for letter.
TEST(EngineModelKeyHeader, AgreesWithTheEnginesKey) {
  EXPECT_STREQ(qv_test::kEngineModelKeyText, ox_model::kModelKeyText);
  EXPECT_EQ(qv_test::EngineModelKeyBytes().size(), 64u);
}

// Each glyph's rows are joined into one string, so the set holds as many shapes as glyphs only if
// no two are alike. Ink on all four edges lets the picture tests below recover a line's box from
// its outermost black pixels.
TEST(TestFont, GlyphsDifferPairwiseAndInkTouchesEveryEdge) {
  ASSERT_EQ(std::strlen(qv_test::kFontAlphabet), static_cast<size_t>(qv_test::kFontGlyphCount));
  std::set<std::string> shapes;
  for (int g = 0; g < qv_test::kFontGlyphCount; ++g) {
    SCOPED_TRACE(qv_test::kFontAlphabet[g]);
    EXPECT_EQ(qv_test::FontGlyphIndex(qv_test::kFontAlphabet[g]), g);
    std::string shape;
    bool top = false, bottom = false, left = false, right = false;
    for (int r = 0; r < qv_test::kFontGlyphHeight; ++r) {
      const std::string row = qv_test::FontGlyphRows(g)[r];
      ASSERT_EQ(row.size(), static_cast<size_t>(qv_test::kFontGlyphWidth));
      ASSERT_EQ(row.find_first_not_of("#."), std::string::npos);
      shape += row;
      top |= r == 0 && row.find('#') != std::string::npos;
      bottom |= r == qv_test::kFontGlyphHeight - 1 && row.find('#') != std::string::npos;
      left |= row.front() == '#';
      right |= row.back() == '#';
    }
    EXPECT_TRUE(top && bottom && left && right);
    shapes.insert(shape);
  }
  EXPECT_EQ(shapes.size(), static_cast<size_t>(qv_test::kFontGlyphCount)) << "two glyphs alike";
  // NUL has a case of its own because a strchr-style search would match the alphabet's terminator.
  // The character is printed as a number, as NUL has no visible form.
  for (char c : {'a', ' ', '\0', '-'}) EXPECT_EQ(qv_test::FontGlyphIndex(c), -1) << int{c};
  EXPECT_FALSE(qv_test::FontInk(0, -1, 0));
  EXPECT_FALSE(qv_test::FontInk(qv_test::kFontGlyphCount, 0, 0));
}

// Ink of a recogniser canvas holding `text` as the recogniser sees it:
// glyph i at column 6 + 12 i, rows 4 to 17; row by row.
std::vector<uint8_t> RecCanvasInk(const std::string& text) {
  // No bounds are checked: the text must be short enough for its last glyph to end inside the
  // canvas. The longest text in the table below has nine glyphs, the last one starting at column 6
  // + 12 * 8 = 102.
  std::vector<uint8_t> ink(qv_test::kRecCanvasHeight * qv_test::kRecCanvasWidth, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const int glyph = qv_test::FontGlyphIndex(text[i]);
    for (int r = 0; r < qv_test::kTextGlyphHeight; ++r)
      for (int c = 0; c < qv_test::kTextGlyphWidth; ++c)
        ink[static_cast<size_t>((4 + r) * qv_test::kRecCanvasWidth + 6 + 12 * static_cast<int>(i) +
                                c)] =
            qv_test::FontInk(glyph, r / qv_test::kTextScale, c / qv_test::kTextScale) ? 1 : 0;
  }
  return ink;
}

// Whether each window of the canvas differs from each template in 3 pixels
// or more, each glyph's own template at its own place left out: then only
// glyph-aligned windows can fire.
bool OnlyAlignedWindowsNearTemplates(const std::string& text) {
  // Works on the expected ink alone, without running a model, so a text that would fire in the
  // wrong place is told apart from a fault in the operators.
  const std::vector<uint8_t> ink = RecCanvasInk(text);
  constexpr int kTaps = qv_test::kRecWindow * qv_test::kRecWindow;
  std::vector<uint8_t> templates(qv_test::kFontGlyphCount * kTaps);
  for (int g = 0; g < qv_test::kFontGlyphCount; ++g)
    for (int t = 0; t < kTaps; ++t)
      templates[static_cast<size_t>(g * kTaps + t)] =
          qv_test::RecTemplateInk(g, t / qv_test::kRecWindow, t % qv_test::kRecWindow) ? 1 : 0;
  for (int y = 0; y < qv_test::kRecRows; ++y)
    for (int x = 0; x < qv_test::kRecSteps; ++x)
      for (int g = 0; g < qv_test::kFontGlyphCount; ++g) {
        // A glyph's window starts two columns left of its ink. With x = 28, place is 2 and the
        // remainder 0: the third glyph, at column 30. For x below 4 the division truncates to
        // place 0, but the remainder is not 0, so those windows are still compared.
        const int place = (x - 4) / 12;
        // Other glyphs' templates are still compared at this aligned window, so two glyphs that
        // are too much alike make the text unfit as well.
        if (y == 4 && (x - 4) % 12 == 0 && place >= 0 && place < static_cast<int>(text.size()) &&
            qv_test::FontGlyphIndex(text[static_cast<size_t>(place)]) == g)
          continue;
        int differ = 0;
        for (int t = 0; t < kTaps && differ < 3; ++t) {
          const int r = y + t / qv_test::kRecWindow, c = x + t % qv_test::kRecWindow;
          differ += ink[static_cast<size_t>(r * qv_test::kRecCanvasWidth + c)] !=
                    templates[static_cast<size_t>(g * kTaps + t)];
        }
        if (differ < 3) return false;
      }
  return true;
}

// A line of text and its place in the picture.
struct Line {
  std::string text;
  int x, y;
};

// The rect the detector reports for a line: its ink box grown by (6, 4).
TextBox GrownBox(const Line& line) {
  // Both corners are inclusive. HOOK42 at (7, 9) has ink 6 * 12 - 2 = 70 pixels wide and 14 high,
  // so its box is 7,9-76,22 and grows to 1,5-82,26. The result is not clipped, so a line needs
  // that margin inside the picture.
  TextBox box = qv_test::TextInkBox(line.text.size(), line.x, line.y);
  return {box.left - 6, box.top - 4, box.right + 6, box.bottom + 4};
}

// Bytes and allocations the utility SDK's memory handles hold now.
struct HeldMemory {
  uint64_t bytes = 0;
  int64_t allocations = 0;
  bool operator==(const HeldMemory& o) const {
    return bytes == o.bytes && allocations == o.allocations;
  }
};

// Asks twice: the call without rows yields the count that sizes the vector, the second call fills
// it.
HeldMemory SdkHeldMemory() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  HeldMemory held;
  for (int i = 0; i < count; ++i) {
    held.bytes += rows[static_cast<size_t>(i)].usingBytes;
    held.allocations += int64_t{rows[static_cast<size_t>(i)].allocCnt} -
                        int64_t{rows[static_cast<size_t>(i)].freeCnt};
  }
  return held;
}

// The runners on the stand-in in strict coherence, the engine's shared
// resource, and checks that nothing is left behind.
class TextModelTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    platform_sim::reset();
    ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
    // The snapshot follows the SDK's start and precedes the shared resource, so memory the SDK
    // takes for itself is not counted against the test, while what the resource takes must be
    // given back.
    held_before_ = SdkHeldMemory();
    resource_ = std::make_shared<SharedResource>(nullptr);
  }
  void TearDown() override {
    // Whatever may hold SDK memory goes before the snapshot is taken. Operators from MakeDb and
    // MakeCrnn are locals of the test body and already gone, so none still uses a model here.
    pictures_.clear();
    det_.reset();
    rec_.reset();
    resource_.reset();
    const HeldMemory held = SdkHeldMemory();
    EXPECT_TRUE(held == held_before_)
        << "the runners left " << held.bytes << " bytes in " << held.allocations
        << " allocations (before: " << held_before_.bytes << " in " << held_before_.allocations
        << ")";
    QVIVS_SDK_PlatformDeinit();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    // Read after the SDK has shut down, when its own blocks should be gone too, and before the
    // reset below.
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
    EXPECT_EQ(platform_sim::coherence_violations(), 0u);
    EXPECT_EQ(platform_sim::leaked_blocks(), 0u);
    platform_sim::reset();
  }

  // A failed load is recorded with EXPECT, since ASSERT needs a function returning void; the model
  // is returned all the same.
  std::shared_ptr<ModelSINGLE> Load(qv_test::NnxContainerWriter writer, const std::string& name) {
    auto model = std::make_shared<ModelSINGLE>();
    const qvop_nnx_platform_config_t config = model_test::PlatformConfig(1);
    EXPECT_EQ(model->Load({writer.WriteFile(dir_, name)}, &config), 0);
    return model;
  }
  // Its input size is that of the pictures, so a run on the whole picture gives one map value per
  // pixel.
  std::shared_ptr<ModelSINGLE> Detector() {
    return Load(qv_test::TextDetectorContainer(kWidth, kHeight), "det.nnx");
  }
  std::shared_ptr<ModelSINGLE> Recognizer() {
    return Load(qv_test::TextRecognizerContainer(), "rec.nnx");
  }

  // Each picture sits behind its own pointer, so a reference returned earlier stays valid when the
  // vector grows. The pictures live until TearDown, longer than the items that refer to them.
  qv_test::RenderedPicture& Picture(const std::vector<Line>& lines) {
    pictures_.push_back(std::make_unique<qv_test::RenderedPicture>(kWidth, kHeight));
    qv_test::RenderedPicture& picture = *pictures_.back();
    EXPECT_TRUE(picture.ok());
    for (const Line& line : lines) EXPECT_TRUE(picture.Draw(line.text, line.x, line.y));
    return picture;
  }

  static item_in_t Item(const qv_test::RenderedPicture& picture, const TextBox& box) {
    item_in_t item;
    item.image = picture.record();
    item.rect.ul.x = static_cast<int16_t>(box.left);
    item.rect.ul.y = static_cast<int16_t>(box.top);
    item.rect.lr.x = static_cast<int16_t>(box.right);
    item.rect.lr.y = static_cast<int16_t>(box.bottom);
    return item;
  }

  // Runs `model` on one region; the f32 output "prob" read back, with the
  // byte step of its dimension 2.
  std::vector<float> RunDirect(ModelSINGLE& model, const qv_test::RenderedPicture& picture,
                               const TextBox& region, int32_t* rows, int32_t* cols) {
    // Sets the region as input, runs the model and packs the output without gaps, so callers index
    // it as r * cols + c.
    ModelImageRoi roi;
    roi.image = picture.record();
    roi.rect = Item(picture, region).rect;
    EXPECT_EQ(model.SetInputImage("preproc", "img", {roi}), 0);
    EXPECT_EQ(model.Run(), 0);
    qvop_matrix_t out = model.GetOutput("prob").matrix;
    EXPECT_NE(out, nullptr);
    // The output is read back before its pointer is used. On failure the result is empty and rows
    // and cols are left alone, so callers start them at 0 and fail on their own size checks.
    if (out == nullptr || QVOP_Matrix_Read(out) != 0) return {};
    *rows = QVOP_Matrix_Size(out, 2);
    *cols = QVOP_Matrix_Size(out, 3);
    const int64_t step = QVOP_Matrix_Stepi(out, 2);
    const auto* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(out, nullptr));
    std::vector<float> values;
    for (int32_t r = 0; r < *rows; ++r) {
      // Rows are reached by the matrix's byte step and not by cols * sizeof(float), since they may
      // be padded.
      const float* row = reinterpret_cast<const float*>(base + step * r);
      values.insert(values.end(), row, row + *cols);
    }
    return values;
  }

  std::unique_ptr<AlgDB> MakeDb() {
    auto alg = std::make_unique<AlgDB>();
    rapidjson::Document params;
    // Both thresholds fall between the map's background of about 0.12 and its marked pixels of
    // 0.88 and more. The map already widens the ink by 4 columns and 2 rows on each side; the
    // unclip step has to add the other 2 that make up the grown box's (6, 4).
    params.Parse(R"({"box_thresh": 0.4, "score_thresh": 0.3, "unclip_ratio": 0.3})");
    alg->ReadParams(params);
    alg->SetSharedResource(resource_);
    alg->SetModel(det_);
    return alg;
  }
  std::unique_ptr<AlgCRNN> MakeCrnn() {
    auto alg = std::make_unique<AlgCRNN>();
    rapidjson::Document params;
    // Class 0 is the blank and scores a constant 0.5. A class that fires scores about 0.88 and the
    // others stay below 0.5, so the blank is the highest at steps where no glyph fires. rec_ must
    // be loaded before this is called.
    params.Parse(R"({"activation_thresh": 0.5, "blank_index": 0})");
    alg->ReadParams(params);
    alg->SetSharedResource(resource_);
    alg->SetModel(rec_);
    return alg;
  }

  static constexpr int kWidth = 128;
  static constexpr int kHeight = 64;
  qv_test::TempDir dir_;
  HeldMemory held_before_;
  std::shared_ptr<SharedResource> resource_;
  std::shared_ptr<ModelSINGLE> det_, rec_;
  std::vector<std::unique_ptr<qv_test::RenderedPicture>> pictures_;
};

struct RenderCase {
  const char* text;
  int x, y;
  int32_t color_space;
};

TEST_F(TextModelTest, RenderedGlyphsFillExactlyTheirInkBox) {
  const RenderCase cases[] = {{"HOOK42", 5, 7, QVIVS_COLORSPACE_NV12},
                              {"0OQD8B", 10, 20, QVIVS_COLORSPACE_NV12},
                              {"I1L7JT", 3, 49, QVIVS_COLORSPACE_GRAY},
                              {"W", 0, 0, QVIVS_COLORSPACE_NV12}};
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.text);
    qv_test::RenderedPicture picture(kWidth, kHeight, c.color_space);
    ASSERT_TRUE(picture.ok());
    ASSERT_TRUE(picture.Draw(c.text, c.x, c.y));
    const TextBox expected = qv_test::TextInkBox(std::strlen(c.text), c.x, c.y);
    // Starts inside out, so the first ink pixel sets all four sides; without ink it stays so and
    // the comparison below fails.
    TextBox found{kWidth, kHeight, -1, -1};
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t luma = picture.Luma(x, y);
        ASSERT_TRUE(luma == 0 || luma == 255) << x << "," << y;
        // Inside the box, pixel (x, y) is font pixel ((y - top) / 2,
        // (x - left) % 12 / 2) of glyph (x - left) / 12.
        bool ink = false;
        // For text at x = 5, pixel 20 has dx = 15: glyph 1, column 3 of it, font column 1. The
        // length test must precede the index into the text.
        const int dx = x - c.x, dy = y - c.y;
        if (dx >= 0 && dy >= 0 && dy < 14 && dx % 12 < 10 &&
            dx / 12 < static_cast<int>(std::strlen(c.text)))
          ink = qv_test::FontInk(qv_test::FontGlyphIndex(c.text[dx / 12]), dy / 2, dx % 12 / 2);
        ASSERT_EQ(luma == 0, ink) << x << "," << y;
        if (!ink) continue;
        found = {std::min(found.left, x), std::min(found.top, y), std::max(found.right, x),
                 std::max(found.bottom, y)};
      }
    EXPECT_TRUE(found == expected)
        << found.left << "," << found.top << "-" << found.right << "," << found.bottom;
    if (c.color_space == QVIVS_COLORSPACE_NV12) {
      // The chroma plane has half the rows, each kWidth bytes of interleaved pairs, and 128 is
      // neutral.
      for (int r = 0; r < kHeight / 2; ++r)
        for (int i = 0; i < kWidth; ++i) ASSERT_EQ(picture.Chroma(i, r), 128);
    }
  }
}

// A refusal must leave the picture untouched: the scan after the refused calls expects it entirely
// white, so a text drawn up to the edge and only then refused would fail.
TEST_F(TextModelTest, DrawRefusesWhatItCannotDraw) {
  qv_test::RenderedPicture picture(kWidth, kHeight);
  ASSERT_TRUE(picture.ok());
  EXPECT_FALSE(picture.Draw("ab", 0, 0)) << "outside the font";
  EXPECT_FALSE(picture.Draw("", 0, 0));
  EXPECT_FALSE(picture.Draw("A", -1, 0));
  EXPECT_FALSE(picture.Draw("ABCDEFGHIJK", 0, 0)) << "ink box 130 pixels wide";
  // The ink is 14 rows high, so a start at 51 ends one past the last row, 63; the final check
  // starts at 50 and fits.
  EXPECT_FALSE(picture.Draw("A", 0, 51)) << "last row 64";
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(picture.Luma(x, y), 255) << "nothing drawn";
  EXPECT_TRUE(picture.Draw("ABCDEFGHIJ", 1, 50)) << "right at the edges";
}

// The detector's map, checked pixel by pixel against the picture's ink.
TEST_F(TextModelTest, DetectorMapMarksTheLineDilatedByItsWindow) {
  det_ = Detector();
  const qv_test::RenderedPicture& picture = Picture({{"HOOK42", 7, 9}, {"Q0", 90, 40}});
  int32_t rows = 0, cols = 0;
  const std::vector<float> map =
      RunDirect(*det_, picture, {0, 0, kWidth - 1, kHeight - 1}, &rows, &cols);
  ASSERT_EQ(rows, kHeight);
  ASSERT_EQ(cols, kWidth);
  ASSERT_EQ(map.size(), static_cast<size_t>(kWidth * kHeight));
  // A window without ink gives the logistic function at -2, about 0.119. It is worked out in
  // double and then rounded, as the map is compared with it for exact equality.
  const float none = static_cast<float>(1.0 / (1.0 + std::exp(2.0)));
  int marked = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      bool ink = false;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
          const int py = y + dy, px = x + dx;
          ink |= py >= 0 && py < kHeight && px >= 0 && px < kWidth && picture.Luma(px, py) == 0;
        }
      const float v = map[static_cast<size_t>(y * kWidth + x)];
      if (ink) {
        // The logistic function at 2 is about 0.8808, so 0.88 is a floor just below it and not an
        // exact expectation.
        ASSERT_GE(v, 0.88f) << x << "," << y;
        ++marked;
      } else {
        ASSERT_EQ(v, none) << x << "," << y;
      }
    }
  // Without this, a blank picture and an unmarked map would agree and pass.
  EXPECT_GT(marked, 0);
}

// One glyph on the recogniser's canvas: its class fires at its step only.
// The runner aligns a region's left edge down to even, so a glyph whose
// region starts at an odd column lands one column further right.
TEST_F(TextModelTest, RecogniserScoresOneGlyphAtItsStep) {
  rec_ = Recognizer();
  const float exact = static_cast<float>(1.0 / (1.0 + std::exp(-2.0)));
  // The regions start at columns 24, 25 and 2, so the second is the odd one and its glyph is
  // expected at step 5 instead of 4.
  const Line lines[] = {{"Q", 30, 20}, {"0", 31, 21}, {"I", 8, 5}};
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    const qv_test::RenderedPicture& picture = Picture({line});
    int32_t rows = 0, cols = 0;
    // Running on the grown box puts a glyph with an even left edge at column 6 and row 4 of the
    // canvas, the place RecCanvasInk assumes.
    const std::vector<float> prob = RunDirect(*rec_, picture, GrownBox(line), &rows, &cols);
    ASSERT_EQ(rows, qv_test::kRecSteps);
    ASSERT_EQ(cols, qv_test::kRecClasses);
    const int k = qv_test::FontGlyphIndex(line.text[0]) + 1;
    const int step = 4 + (GrownBox(line).left & 1);
    for (int t = 0; t < rows; ++t)
      for (int c = 0; c < cols; ++c) {
        const float v = prob[static_cast<size_t>(t * cols + c)];
        if (c == 0) {
          ASSERT_EQ(v, 0.5f) << "blank at step " << t;
        } else if (t == step && c == k) {
          EXPECT_EQ(v, exact);
        } else {
          ASSERT_LT(v, 0.5f) << "class " << c << " at step " << t;
        }
      }
  }
}

struct TextCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<Line> lines;
};

class TextRecognition : public TextModelTest, public ::testing::WithParamInterface<TextCase> {};

// The detector finds each line at its grown ink box; the recogniser reads
// each detection's region back as the rendered string.
TEST_P(TextRecognition, DetectsEachLineAndReadsItsString) {
  const std::vector<Line>& lines = GetParam().lines;
  for (const Line& line : lines) {
    // Only glyph-aligned windows may come near a template on the canvas.
    EXPECT_TRUE(OnlyAlignedWindowsNearTemplates(line.text)) << line.text;
  }
  det_ = Detector();
  rec_ = Recognizer();
  const qv_test::RenderedPicture& picture = Picture(lines);
  auto db = MakeDb();
  std::vector<item_in_t> items = {Item(picture, {0, 0, kWidth - 1, kHeight - 1})};
  std::vector<item_alg_t> found(1);
  ASSERT_EQ(db->Forward(items, found), 0);
  // The result object must exist even when no line is found; the case without ink expects it with
  // an empty list.
  ASSERT_NE(found[0].od_result, nullptr);
  const std::vector<item_od_obj_t>& objs = found[0].od_result->objs;
  ASSERT_EQ(objs.size(), lines.size());

  auto crnn = MakeCrnn();
  std::set<size_t> matched;
  for (const item_od_obj_t& obj : objs) {
    const TextBox box{obj.rect.ul.x, obj.rect.ul.y, obj.rect.lr.x, obj.rect.lr.y};
    SCOPED_TRACE(std::to_string(box.left) + "," + std::to_string(box.top) + "-" +
                 std::to_string(box.right) + "," + std::to_string(box.bottom));
    size_t which = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (GrownBox(lines[i]) == box) which = i;
    }
    ASSERT_LT(which, lines.size()) << "no line has this rect";
    // Detections may come in any order. As their number equals that of the lines and no line may
    // be matched twice, each line is found exactly once.
    EXPECT_TRUE(matched.insert(which).second);
    EXPECT_GT(obj.confidence, 0.99f);

    std::vector<item_in_t> crop = {Item(picture, box)};
    std::vector<item_alg_t> read(1);
    ASSERT_EQ(crnn->Forward(crop, read), 0);
    ASSERT_NE(read[0].oc_result, nullptr);
    std::string text;
    for (const item_oc_cls_t& cls : read[0].oc_result->cls) {
      // Both bounds are asserted before the class becomes an alphabet index; class 0, the blank,
      // must not come out of the operator.
      ASSERT_GE(cls.sub_type, 1);
      ASSERT_LE(cls.sub_type, qv_test::kFontGlyphCount);
      text += qv_test::kFontAlphabet[cls.sub_type - 1];
      EXPECT_EQ(cls.confidence, static_cast<float>(1.0 / (1.0 + std::exp(-2.0))));
    }
    EXPECT_EQ(text, lines[which].text);
  }
}

// The grown boxes stay inside the picture and, with two lines, apart: the first ends at row 23,
// the second starts at row 35. The repeated O in HOO must survive decoding, for which blank steps
// lie between the two glyphs.
const TextCase kTextCases[] = {
    {"HookAtOddPlace", {{"HOOK42", 7, 9}}},
    {"RoundGlyphsAtEvenPlace", {{"0OQD8B", 10, 20}}},
    {"NarrowGlyphs", {{"I1L7JT", 21, 33}}},
    {"TwoGlyphs", {{"AB", 60, 45}}},
    {"RepeatedGlyph", {{"HOO", 9, 5}}},
    {"NineGlyphs", {{"ABC123XYZ", 13, 24}}},
    {"TwoLines", {{"HOOK42", 8, 6}, {"MW1IXY", 41, 39}}},
    {"NoInk", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, TextRecognition, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                           return std::string(info.param.name);
                         });

// What a model directory gets: both containers, which the runner opens,
// and the operator configurations naming them with the settings above.
TEST_F(TextModelTest, ModelDirectoryHoldsContainersAndConfigurations) {
  // The order of the paths matters below, where containers are picked by index 0 and 2 and
  // configurations by 1 and 3.
  const std::vector<std::string> paths = qv_test::WriteTextModelDirectory(dir_, kWidth, kHeight);
  ASSERT_EQ(paths, (std::vector<std::string>{dir_.path() + "/det.nnx", dir_.path() + "/det.json",
                                             dir_.path() + "/rec.nnx", dir_.path() + "/rec.json"}));
  struct Expected {
    size_t config;
    const char* alg;
    const char* model;
    const char* mem_type;
  };
  for (const Expected& e :
       {Expected{1, "DB", "det.nnx", "OD"}, Expected{3, "CRNN", "rec.nnx", "TEXT"}}) {
    SCOPED_TRACE(e.alg);
    std::ifstream in(paths[e.config]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError());
    EXPECT_STREQ(doc["param"]["model_type"].GetString(), "SINGLE");
    EXPECT_STREQ(doc["param"]["alg"]["type"].GetString(), e.alg);
    EXPECT_STREQ(doc["param"]["mem_que"]["type"].GetString(), e.mem_type);
    ASSERT_EQ(doc["general"]["models"].Size(), 1u);
    EXPECT_STREQ(doc["general"]["models"][0].GetString(), e.model);
  }
  rapidjson::Document det;
  std::ifstream det_in(paths[1]);
  const std::string det_text((std::istreambuf_iterator<char>(det_in)),
                             std::istreambuf_iterator<char>());
  det.Parse(det_text.c_str());
  EXPECT_EQ(det["param"]["alg"]["param"]["unclip_ratio"].GetFloat(), qv_test::kDetUnclipRatio);
  for (size_t i : {size_t{0}, size_t{2}}) {
    ModelSINGLE model;
    const qvop_nnx_platform_config_t config = model_test::PlatformConfig(1);
    EXPECT_EQ(model.Load({paths[i]}, &config), 0) << paths[i];
    // These are the names RunDirect uses, so a container that renames them breaks the direct runs
    // too.
    EXPECT_EQ(model.GetOutputNames(), std::vector<std::string>{"prob"});
    EXPECT_EQ(model.GetInputNames(), std::vector<std::string>{"img"});
  }
}

// A picture container whose pre-processing node runs before the inference
// node: each run reads its own picture (listed after it, a run would read
// the picture of the run before).
TEST_F(TextModelTest, PreprocessingRunsBeforeInferenceInTheRunnersContainer) {
  auto model = Load(model_test::PictureContainer(1), "pic.nnx");
  // Neighbouring runs use different values, so a stale picture shows: the runs should give 81, 401
  // and 181, and a second run still on the first picture would give 81 again.
  for (const uint8_t luma : {40, 200, 90}) {
    SCOPED_TRACE(int{luma});
    qv_test::RenderedPicture picture(64, 32);
    ASSERT_TRUE(picture.ok());
    // A grey picture: paint the luma over the white one.
    auto* y = static_cast<uint8_t*>(picture.record().buffer_addr1.addr1);
    for (int r = 0; r < 32; ++r) std::memset(y + r * picture.record().image_info.stride, luma, 64);
    // Under the fixture's strict coherence the CPU's writes must be flushed before the device
    // reads them, and TearDown expects no violations. The size covers the whole NV12 image, chroma
    // included.
    ASSERT_EQ(Sgm33x_Mem_FlushCache(
                  static_cast<uint32_t>(QVIVS_ImageCalSize(64, 32, QVIVS_COLORSPACE_NV12)), y,
                  static_cast<uint32_t>(
                      reinterpret_cast<uintptr_t>(picture.record().buffer_addr2.addr1))),
              0);
    ModelImageRoi roi;
    roi.image = picture.record();
    roi.rect.ul.x = 0;
    roi.rect.ul.y = 0;
    roi.rect.lr.x = 63;
    roi.rect.lr.y = 31;
    ASSERT_EQ(model->SetInputImage("preproc", "img", {roi}), 0);
    ASSERT_EQ(model->Run(), 0);
    qvop_matrix_t out = model->GetOutput("prob").matrix;
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(QVOP_Matrix_Read(out), 0);
    const float* values = static_cast<const float*>(QVOP_Matrix_Ptr2(out, nullptr));
    ASSERT_NE(values, nullptr);
    // Twice the channel mean plus one; the luma channel first.
    EXPECT_NEAR(values[0], 2.0f * luma + 1.0f, 0.5f);
  }
}

}  // namespace text_models_test
