// The edges' direction of a grey picture, which the cascades turn a
// region by before reading it again: bars and modules drawn turned come
// back at their turn, within a degree; and how much they share a direction,
// which tells bars, modules and noise apart.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "barcode_image_prep.h"
#include "code_image_kit.h"

namespace {

using barcode_kit::CodeFormat;

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// The code turned clockwise by `degrees` in a grey frame.
barcode_kit::Frame TurnedGrey(CodeFormat format, const char* text, double degrees) {
  const barcode_kit::CodeImage code = barcode_kit::MakeCode(format, text, 3, 4, 60);
  barcode_kit::Rect ink;
  return barcode_kit::TurnedCodeFrame(code, degrees, 10, QVIVS_COLORSPACE_GRAY, &ink);
}

struct EdgeCase {
  CodeFormat format;
  const char* text;
  int fold;
  double turn;      // degrees, clockwise
  double expected;  // degrees: the turn folded into the fold's range
};

TEST(BarcodeEdgeAngle, TurnedBarsAndModulesComeBackAtTheirTurn) {
  const EdgeCase cases[] = {
      {CodeFormat::kCode128, "EDGE-128", 2, 0, 0},
      {CodeFormat::kCode128, "EDGE-128", 2, 20, 20},
      {CodeFormat::kCode128, "EDGE-128", 2, 45, 45},
      {CodeFormat::kCode128, "EDGE-128", 2, -30, -30},
      {CodeFormat::kCode128, "EDGE-128", 2, 80, 80},
      {CodeFormat::kCode128, "EDGE-128", 2, 120, -60},
      // A module's four sides vote alike: any quarter turn is upright.
      {CodeFormat::kDataMatrix, "EDGE DM 42", 4, 10, 10},
      {CodeFormat::kDataMatrix, "EDGE DM 42", 4, 30, 30},
      {CodeFormat::kDataMatrix, "EDGE DM 42", 4, -40, -40},
      {CodeFormat::kDataMatrix, "EDGE DM 42", 4, 60, -30},
      {CodeFormat::kDataMatrix, "EDGE DM 42", 4, 100, 10},
      {CodeFormat::kQrCode, "EDGE QR", 4, 25, 25},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " fold " + std::to_string(c.fold) + " turned " +
                 std::to_string(c.turn));
    barcode_kit::Frame frame = TurnedGrey(c.format, c.text, c.turn);
    const qvivs_pic_img_t picture = frame.Picture();
    float angle = 99.0f;
    ASSERT_EQ(image_edge_angle(&picture, &angle, c.fold), 0);
    EXPECT_NEAR(angle / kRadiansPerDegree, c.expected, 1.0);
  }
}

// Bars drawn upright give exactly 0 (the cascades then skip the turn); a
// picture without edges too.
TEST(BarcodeEdgeAngle, UprightBarsAndBlankPicturesGiveZero) {
  barcode_kit::Frame bars(QVIVS_COLORSPACE_GRAY, 64, 40);
  for (int y = 0; y < bars.height(); ++y)
    for (int x = 0; x < bars.width(); ++x) bars.SetLuma(x, y, (x / 3) % 2 ? 0 : 255);
  barcode_kit::Frame blank(QVIVS_COLORSPACE_GRAY, 33, 17, 200);
  for (barcode_kit::Frame* frame : {&bars, &blank}) {
    const qvivs_pic_img_t picture = frame->Picture();
    float angle = 99.0f;
    ASSERT_EQ(image_edge_angle(&picture, &angle, 2), 0);
    EXPECT_EQ(angle, 0.0f);
  }
}

// Null arguments, another fold and an empty picture are refused with the
// angle untouched; a picture of one row or column has no inner pixel and
// gives 0.
TEST(BarcodeEdgeAngle, RefusalsLeaveTheAngleAndThinPicturesGiveZero) {
  barcode_kit::Frame frame(QVIVS_COLORSPACE_GRAY, 16, 16, 0);
  qvivs_pic_img_t picture = frame.Picture();
  float angle = 99.0f;
  EXPECT_EQ(image_edge_angle(nullptr, &angle, 2), -1);
  EXPECT_EQ(image_edge_angle(&picture, nullptr, 2), -1);
  for (int fold : {0, 1, 3, 8}) EXPECT_EQ(image_edge_angle(&picture, &angle, fold), -1) << fold;
  qvivs_pic_img_t empty = picture;
  empty.buffer_addr1.addr1 = nullptr;
  EXPECT_EQ(image_edge_angle(&empty, &angle, 2), -1);
  empty = picture;
  empty.image_info.height = 0;
  EXPECT_EQ(image_edge_angle(&empty, &angle, 4), -1);
  EXPECT_EQ(angle, 99.0f);
  for (const auto& size : {std::make_pair(1, 9), std::make_pair(9, 1), std::make_pair(2, 2)}) {
    barcode_kit::Frame thin(QVIVS_COLORSPACE_GRAY, size.first, size.second, 0);
    const qvivs_pic_img_t thin_picture = thin.Picture();
    angle = 99.0f;
    EXPECT_EQ(image_edge_angle(&thin_picture, &angle, 4), 0);
    EXPECT_EQ(angle, 0.0f);
  }
}

}  // namespace

namespace {

struct CoherenceCase {
  const char* name;
  CodeFormat format;  // kPdf417: noise instead of a code
  double turn;
  bool bars;     // the edges run one way
  bool modules;  // the edges run one way or two ways square to each other
};

// Bars run one way, a matrix code's modules two ways square to each other,
// noise every way; the paper round the picture, whose straight borders
// would vote for any region, is left out.
TEST(BarcodeEdgeCoherence, OneWayTwoWaysOrEveryWay) {
  const CoherenceCase cases[] = {
      {"bars", CodeFormat::kCode128, 0, true, true},
      {"bars turned", CodeFormat::kCode128, 35, true, true},
      {"matrix", CodeFormat::kDataMatrix, 0, false, true},
      {"matrix turned", CodeFormat::kDataMatrix, 20, false, true},
      {"noise", CodeFormat::kPdf417, 0, false, false},
  };
  for (const CoherenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    barcode_kit::Frame frame(QVIVS_COLORSPACE_GRAY, 200, 200);
    if (c.format == CodeFormat::kPdf417) {
      // A block of faint noise on dark grey framed by 30 pixels of paper:
      // its borders are far stronger edges than its inside.
      barcode_kit::Frame noise(QVIVS_COLORSPACE_GRAY, 200, 200);
      barcode_kit::FillNoise(noise, 77);
      for (int y = 30; y < 170; ++y)
        for (int x = 30; x < 170; ++x) frame.SetLuma(x, y, 40 + noise.Luma(x, y) / 16);
    } else {
      frame = TurnedGrey(c.format, c.format == CodeFormat::kCode128 ? "EDGE-128" : "EDGE DM 42",
                         c.turn);
    }
    const qvivs_pic_img_t picture = frame.Picture();
    float bars = -1.0f, modules = -1.0f, angle = 99.0f;
    ASSERT_EQ(image_edge_coherence(&picture, &bars, &modules, &angle), 0);
    EXPECT_EQ(bars >= 0.4f, c.bars) << bars;
    EXPECT_EQ(modules >= 0.25f, c.modules) << modules;
    if (c.bars) {
      EXPECT_NEAR(angle / kRadiansPerDegree, c.turn, 2.0);
    }
  }
  // A blank picture has no edges; null arguments are refused.
  barcode_kit::Frame blank(QVIVS_COLORSPACE_GRAY, 40, 40);
  const qvivs_pic_img_t picture = blank.Picture();
  float bars = -1.0f, modules = -1.0f, angle = 99.0f;
  ASSERT_EQ(image_edge_coherence(&picture, &bars, &modules, &angle), 0);
  EXPECT_EQ(bars, 0.0f);
  EXPECT_EQ(modules, 0.0f);
  EXPECT_EQ(image_edge_coherence(&picture, nullptr, &modules, &angle), -1);
  EXPECT_EQ(image_edge_coherence(nullptr, &bars, &modules, &angle), -1);
}

}  // namespace
