// What lies beyond the ends of a short read, on lines across its bars' whole
// height: light for a whole code, the next bars for a piece of a longer one,
// even where a cover leaves the piece whole on some lines.
#include "bar_ends.h"

#include <gtest/gtest.h>

#include <string>

#include "code_image_kit.h"

namespace bar_ends_test {
namespace {

using barcode_kit::CodeFormat;

constexpr int kScale = 3;
constexpr int kQuiet = 10;
constexpr int kBarModules = 60;
constexpr int kMargin = 40;

enum class Edit {
  kNone,
  kCoverOuterTop,    // the outer 14 modules each side covered over the top half
  kFirstDigitShort,  // the first digit's bars end 6 modules short, as over a printed digit
};

struct EndsCase {
  const char* name;
  CodeFormat format;
  const char* text;
  Edit edit;
  double degrees;
  int first_module;  // the read's modules, from the symbol's first
  int modules;
  double line_at;   // where the read's line crosses, a share of the bars' height
  bool along_bars;  // the line runs along the bars instead of across them
  bool quiet;
  bool bars_beyond;
  bool off_bars;
};

const EndsCase kCases[] = {
    {"whole_ean8", CodeFormat::kEan8, "5512340", Edit::kNone, 0, 0, 67, 0.5, false, true, false,
     false},
    {"whole_ean8_turned", CodeFormat::kEan8, "5512340", Edit::kNone, 33, 0, 67, 0.3, false, true,
     false, false},
    {"middle_of_upca", CodeFormat::kUpcA, "20670686476", Edit::kNone, 0, 14, 67, 0.5, false, false,
     true, false},
    // The line over the covered half sees light beyond both ends; the
    // lines over the other half see the UPC-A's outer bars.
    {"middle_of_upca_covered_read_on_the_cover", CodeFormat::kUpcA, "20670686476",
     Edit::kCoverOuterTop, 0, 14, 67, 0.25, false, false, true, false},
    {"middle_of_upca_covered_turned", CodeFormat::kUpcA, "20670686476", Edit::kCoverOuterTop, 200,
     14, 67, 0.2, false, false, true, false},
    {"line_along_the_bars", CodeFormat::kEan8, "5512340", Edit::kNone, 0, 0, 67, 0.5, true, false,
     false, false},
    // A line through the foot of the bars, where the first digit's stop
    // short as printed digits make them: it misses those, the lines across
    // the middle of the bars' height do not.
    {"upce_line_where_bars_stop_short", CodeFormat::kUpcE, "0839416", Edit::kFirstDigitShort, 0, 0,
     51, 0.95, false, true, false, true},
    {"upce_line_where_bars_stop_short_turned", CodeFormat::kUpcE, "0839416", Edit::kFirstDigitShort,
     45, 0, 51, 0.95, false, true, false, true},
    {"upce_line_across_the_middle", CodeFormat::kUpcE, "0839416", Edit::kFirstDigitShort, 0, 0, 51,
     0.5, false, true, false, false},
    {"whole_upce_line_at_the_foot", CodeFormat::kUpcE, "0839416", Edit::kNone, 0, 0, 51, 0.95,
     false, true, false, false},
};

class BarEndsTest : public ::testing::TestWithParam<EndsCase> {};

TEST_P(BarEndsTest, TellsWholeCodesFromPieces) {
  const EndsCase& c = GetParam();
  barcode_kit::CodeImage code =
      barcode_kit::MakeCode(c.format, c.text, kScale, kQuiet, kBarModules * kScale);
  if (c.edit == Edit::kCoverOuterTop) {
    barcode_kit::FillModules(code, 0, 0, 14, kBarModules / 2, 255);
    barcode_kit::FillModules(code, 81, 0, 14, kBarModules / 2, 255);
  }
  if (c.edit == Edit::kFirstDigitShort)
    barcode_kit::FillModules(code, 3, kBarModules - 6, 7, 6, 255);
  const int side = code.width + 2 * kMargin;
  barcode_kit::Frame frame(QVIVS_COLORSPACE_GRAY, side, side);
  const barcode_kit::Rect at{kMargin, (side - code.height) / 2, code.width, code.height};
  barcode_kit::Paste(frame, code, at, c.degrees);
  const double x0 = (kQuiet + c.first_module) * kScale;
  const double y = c.line_at * kBarModules * kScale;
  const barcode_kit::PointF a = barcode_kit::CodeToFrame(code, at, c.degrees, {x0, y});
  const barcode_kit::PointF b = barcode_kit::CodeToFrame(
      code, at, c.degrees,
      c.along_bars ? barcode_kit::PointF{x0 + 2 * kScale, y + 0.9 * kBarModules * kScale - y}
                   : barcode_kit::PointF{x0 + c.modules * kScale, y});
  const barcode::BarEnds ends = barcode::LookPastBarEnds(
      frame.Plane(0), frame.width(), frame.height(), static_cast<float>(a.x),
      static_cast<float>(a.y), static_cast<float>(b.x), static_cast<float>(b.y), c.modules);
  EXPECT_EQ(ends.quiet, c.quiet);
  EXPECT_EQ(ends.bars_beyond, c.bars_beyond);
  EXPECT_EQ(ends.off_bars, c.off_bars);
}

INSTANTIATE_TEST_SUITE_P(Reads, BarEndsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EndsCase>& info) {
                           return std::string(info.param.name);
                         });

// A picture the read's line leaves, or none at all, tells nothing.
TEST(BarEnds, NothingWithoutAPictureAroundTheRead) {
  const barcode_kit::CodeImage code =
      barcode_kit::MakeCode(CodeFormat::kEan8, "5512340", kScale, 0, kBarModules * kScale);
  const float y = 0.5f * static_cast<float>(code.height);
  const float end = static_cast<float>(67 * kScale);
  const barcode::BarEnds edge =
      barcode::LookPastBarEnds(code.pixels.data(), code.width, code.height, 0.0f, y, end, y, 67);
  EXPECT_FALSE(edge.quiet);
  const barcode::BarEnds none = barcode::LookPastBarEnds(nullptr, 10, 10, 0, 0, 9, 0, 67);
  EXPECT_FALSE(none.quiet);
  EXPECT_FALSE(none.bars_beyond);
  EXPECT_FALSE(none.off_bars);
}

}  // namespace
}  // namespace bar_ends_test
