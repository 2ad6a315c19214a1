/*
 * Checks the search for a QR Code's three finder patterns against codes drawn at known places,
 * sizes and turns. PlaceQr keeps the placement next to the frame, and ExpectFinders maps each
 * corner's centre through that same placement to get the true position. Most scans go through the
 * ZXing entry points; the last tests call the binarisers and the search directly on luma. The
 * output is filled with a sentinel before a scan, so a result left unwritten cannot pass for a
 * found one, and a comparison of the bytes shows when nothing was reported.
 */
#include "qr_finder_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "code_image_kit.h"
#include "zxing_scan.h"

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::CodeImage;
using barcode_kit::Frame;
using barcode_kit::PointF;
using barcode_kit::QrCorner;
using barcode_kit::Rect;

// Texts that make QR versions 1, 4 and 10.
std::string FinderText(int version) {
  // The text is built from whole words and then cut, so version 1 gets "finder finde". Any version
  // other than 1 and 4 takes the 250 characters, so a new version needs its own length here.
  const int length = version == 1 ? 12 : version == 4 ? 65 : 250;
  std::string text;
  while (static_cast<int>(text.size()) < length) text += "finder ";
  return text.substr(0, length);
}

struct PlacedQr {
  Frame frame;
  CodeImage code;
  Rect at;
  double degrees;
};

// The code centred in an RGB24 frame large enough for any turn.
PlacedQr PlaceQr(const CodeImage& code, double degrees) {
  // A square turned by 45 degrees is about 1.414 times as wide, so 1.42 holds any angle and 24
  // adds a border. A code 100 pixels wide gets a side of 166 and starts at 33.
  const int side = static_cast<int>(code.width * 1.42) + 24;
  const Rect at{(side - code.width) / 2, (side - code.height) / 2, code.width, code.height};
  PlacedQr placed{Frame(QVIVS_COLORSPACE_RGB24, side, side), code, at, degrees};
  barcode_kit::Paste(placed.frame, code, at, degrees);
  return placed;
}

// The centre may be off by one module and the module size by 15 percent: at scale 4 that is 4
// pixels and a size from 3.4 to 4.6. Both limits grow with the scale.
void ExpectFinderPattern(const QrFinderPattern& found, const PlacedQr& placed, QrCorner corner,
                         const char* role) {
  SCOPED_TRACE(role);
  const PointF truth = barcode_kit::CodeToFrame(placed.code, placed.at, placed.degrees,
                                                barcode_kit::QrFinderCentre(placed.code, corner));
  const double module = placed.code.scale;
  EXPECT_LE(std::hypot(found.x - truth.x, found.y - truth.y), module)
      << "found " << found.x << "," << found.y << " true " << truth.x << "," << truth.y;
  EXPECT_NEAR(found.module_size, module, 0.15 * module);
}

// The corners are those of the code itself, not of the frame. In a code turned by 90 degrees the
// top-left pattern lies elsewhere in the picture, and reporting it under another role fails.
void ExpectFinders(const QrFinderPatternInfo& info, const PlacedQr& placed) {
  ExpectFinderPattern(info.bottom_left, placed, QrCorner::kBottomLeft, "bottom-left");
  ExpectFinderPattern(info.top_left, placed, QrCorner::kTopLeft, "top-left");
  ExpectFinderPattern(info.top_right, placed, QrCorner::kTopRight, "top-right");
}

// Filling by bytes also covers any padding, which the memcmp checks in the later tests compare as
// well.
QrFinderPatternInfo FinderSentinel() {
  QrFinderPatternInfo info;
  std::memset(&info, 0xA5, sizeof(info));
  return info;
}

class QrFinderVersions : public testing::TestWithParam<int> {};

TEST_P(QrFinderVersions, FindsTheThreePatternsOfTurnedCodes) {
  const int version = GetParam();
  for (int scale = 2; scale <= 6; ++scale) {
    const CodeImage code =
        barcode_kit::MakeCode(CodeFormat::kQrCode, FinderText(version), scale, 4);
    // Confirms that the text length really produced the version under test: 21, 33 and 57 modules
    // for versions 1, 4 and 10.
    ASSERT_EQ(code.modules_wide, 17 + 4 * version);
    // Turns of 0 and 90 degrees keep module edges along the pixel grid, while 30 and -30 make the
    // search cope with slanted edges.
    for (double degrees : {0.0, 30.0, 90.0, -30.0}) {
      PlacedQr placed = PlaceQr(code, degrees);
      const qvivs_pic_img_t picture = placed.frame.Picture();
      for (ZxingBinarizer binarizer : {ZxingBinarizer::kHybrid, ZxingBinarizer::kGlobalHistogram}) {
        SCOPED_TRACE("version " + std::to_string(version) + " scale " + std::to_string(scale) +
                     " turn " + std::to_string(degrees) + " binarizer " +
                     std::to_string(static_cast<int>(binarizer)));
        QrFinderPatternInfo info = FinderSentinel();
        ZxingResultList results;
        // The return value is ignored on purpose: this test is about the patterns, not about
        // whether the code was read.
        ZxingQrScan(&picture, binarizer, &results, &info);
        ExpectFinders(info, placed);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(QrFinderSearch, QrFinderVersions, testing::Values(1, 4, 10));

// Finder patterns come whether or not the code decodes: with its data area
// inverted the code no longer reads.
TEST(QrFinderSearch, ReportsThePatternsOfACodeThatDoesNotDecode) {
  CodeImage code = barcode_kit::MakeCode(CodeFormat::kQrCode, FinderText(4), 4, 4);
  const int n = code.modules_wide;
  // With n at 33 the three calls invert columns 8 to 24 of the top rows, all of rows 8 to 24, and
  // columns 8 to 32 of the bottom rows. That leaves the three 8 by 8 finder corners as they were.
  barcode_kit::InvertModules(code, 8, 0, n - 16, 8);  // between the top finders
  barcode_kit::InvertModules(code, 0, 8, n, n - 16);  // between top and bottom finders
  barcode_kit::InvertModules(code, 8, n - 8, n - 8, 8);
  for (double degrees : {0.0, 30.0}) {
    PlacedQr placed = PlaceQr(code, degrees);
    const qvivs_pic_img_t picture = placed.frame.Picture();
    // Kind 0 is just this loop's mark for the ZxingQrScan entry point; the other value goes
    // through ZxingScan, so both paths must report the patterns.
    for (int kind : {kZxingReaderQrCode, 0}) {
      SCOPED_TRACE("turn " + std::to_string(degrees) + " kind " + std::to_string(kind));
      QrFinderPatternInfo info = FinderSentinel();
      ZxingResultList results;
      const int read = kind == 0
                           ? ZxingQrScan(&picture, ZxingBinarizer::kHybrid, &results, &info)
                           : ZxingScan(&picture, ZxingBinarizer::kHybrid, &results, &info, kind);
      EXPECT_EQ(read, 0);
      EXPECT_TRUE(results.empty());
      ExpectFinders(info, placed);
    }
  }
}

TEST(QrFinderSearch, OnlyTheQrReaderReportsPatterns) {
  PlacedQr placed = PlaceQr(barcode_kit::MakeCode(CodeFormat::kQrCode, "only qr", 3, 4), 0);
  const qvivs_pic_img_t picture = placed.frame.Picture();
  for (int kind : {kZxingReaderOneDimensional, kZxingReaderDataMatrix}) {
    QrFinderPatternInfo info = FinderSentinel();
    const QrFinderPatternInfo before = info;
    ZxingResultList results;
    ZxingScan(&picture, ZxingBinarizer::kHybrid, &results, &info, kind);
    // Passing a finder output to another reader must leave each byte as it was, even though the
    // picture does hold a full QR Code.
    EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0) << "kind " << kind;
  }
}

// The frame number in the trace tells the cases apart: 0 is blank, 1 noise, 2 a Code 128 and 3 a
// QR Code with one finder covered. The output must be untouched, not partly filled with the
// patterns that were found.
TEST(QrFinderSearch, LeavesTheOutputWithoutThreePatterns) {
  std::vector<Frame> frames;
  frames.emplace_back(QVIVS_COLORSPACE_RGB24, 200, 150);  // blank
  frames.emplace_back(QVIVS_COLORSPACE_RGB24, 200, 150);
  barcode_kit::FillNoise(frames.back(), 17);
  frames.emplace_back(QVIVS_COLORSPACE_RGB24, 300, 120);
  const CodeImage bars = barcode_kit::MakeCode(CodeFormat::kCode128, "NO FINDERS", 2, 10, 80);
  barcode_kit::Paste(frames.back(), bars, Rect{10, 20, bars.width, bars.height});
  // Two finders are not three: the bottom-left one painted over.
  const CodeImage qr = barcode_kit::MakeCode(CodeFormat::kQrCode, "two", 4, 4);
  frames.emplace_back(QVIVS_COLORSPACE_RGB24, qr.width + 20, qr.height + 20);
  barcode_kit::Paste(frames.back(), qr, Rect{10, 10, qr.width, qr.height});
  // Twelve modules of 4 pixels give a 48-pixel square in the image's bottom-left corner: four
  // modules of margin, seven of finder and one of separator.
  barcode_kit::FillRect(frames.back(), Rect{10, 10 + qr.height - 12 * 4, 12 * 4, 12 * 4}, 255);
  for (size_t i = 0; i < frames.size(); ++i) {
    const qvivs_pic_img_t picture = frames[i].Picture();
    for (ZxingBinarizer binarizer : {ZxingBinarizer::kHybrid, ZxingBinarizer::kGlobalHistogram}) {
      SCOPED_TRACE("frame " + std::to_string(i) + " binarizer " +
                   std::to_string(static_cast<int>(binarizer)));
      QrFinderPatternInfo info = FinderSentinel();
      const QrFinderPatternInfo before = info;
      ZxingResultList results;
      EXPECT_EQ(ZxingQrScan(&picture, binarizer, &results, &info), 0);
      EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
    }
  }
}

// Lit from one side, the paper on the left is darker than the ink on the
// right: one global threshold loses the code, the block-local mean keeps it.
// The search must run on the binarisation the scan names.
TEST(QrFinderSearch, SearchesOnTheScansOwnBinarisation) {
  const CodeImage code = barcode_kit::MakeCode(CodeFormat::kQrCode, FinderText(4), 4, 4);
  PlacedQr placed = PlaceQr(code, 0);
  Frame& frame = placed.frame;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      // Contrast shrinks to two fifths and a ramp is added. With ink at 0 and paper at 255, the
      // left edge has ink 0 and paper 102, the right edge ink 149 and paper 251. No single
      // threshold separates the two, and the sum still fits a byte.
      const int lit = frame.Luma(x, y) * 2 / 5 + 150 * x / frame.width();
      frame.SetLuma(x, y, static_cast<uint8_t>(lit));
    }
  }
  const qvivs_pic_img_t picture = frame.Picture();
  QrFinderPatternInfo local = FinderSentinel();
  ZxingResultList results;
  ZxingQrScan(&picture, ZxingBinarizer::kHybrid, &results, &local);
  ExpectFinders(local, placed);
  QrFinderPatternInfo global = FinderSentinel();
  const QrFinderPatternInfo before = global;
  ZxingQrScan(&picture, ZxingBinarizer::kGlobalHistogram, &results, &global);
  // The same picture gave all three patterns above, so an untouched output here shows that the
  // binarizer argument decides what is searched.
  EXPECT_EQ(std::memcmp(&global, &before, sizeof(global)), 0);
}

TEST(QrFinderSearch, BinarisersSplitInkFromPaper) {
  // Two grey levels: both binarisers mark exactly the darker one.
  const int width = 64, height = 40;
  std::vector<uint8_t> luma(width * height, 200);
  // The dark patch covers columns 5 to 24 and rows 10 to 29. Its inside must come out as ink too,
  // not just its outline.
  for (int y = 10; y < 30; ++y) {
    for (int x = 5; x < 25; ++x) luma[y * width + x] = 40;
  }
  std::vector<uint8_t> global, local;
  BinariseGlobalHistogram(luma.data(), width, height, global);
  BinariseLocalMean(luma.data(), width, height, local);
  for (int i = 0; i < width * height; ++i) {
    // Stops at the first wrong pixel rather than reporting up to 2560 of them. The index is
    // row-major: pixel 1000 is column 40 of row 15.
    ASSERT_EQ(global[i], luma[i] == 40 ? 1 : 0) << "global, pixel " << i;
    ASSERT_EQ(local[i], luma[i] == 40 ? 1 : 0) << "local, pixel " << i;
  }
  // One grey level has no ink.
  std::vector<uint8_t> flat(width * height, 90);
  // The output vectors still hold the ink of the first picture, so this also checks that old
  // contents are replaced.
  BinariseGlobalHistogram(flat.data(), width, height, global);
  BinariseLocalMean(flat.data(), width, height, local);
  EXPECT_EQ(std::vector<uint8_t>(width * height, 0), global);
  EXPECT_EQ(std::vector<uint8_t>(width * height, 0), local);
}

TEST(QrFinderSearch, OddInputsAreSafe) {
  // A fixed seed, printed on failure, makes the noise repeatable.
  const unsigned seed = 1730;
  std::mt19937 random(seed);
  for (int size : {0, 1, 2, 3, 7, 15, 33}) {
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<uint8_t> luma(size * size);
      for (int i = 0; i < size * size; ++i) {
        // Pass 0 is noise, pass 1 alternates three black and three white pixels, and pass 2 is all
        // black. The stripes run on across row ends, so at sizes 15 and 33 each row is the inverse
        // of the one before, which makes a checkerboard.
        luma[i] = pass == 0 ? static_cast<uint8_t>(random()) : pass == 1 ? ((i / 3) % 2) * 255 : 0;
      }
      for (ZxingBinarizer binarizer : {ZxingBinarizer::kHybrid, ZxingBinarizer::kGlobalHistogram}) {
        QrFinderPatternInfo info = FinderSentinel();
        EXPECT_FALSE(
            FindQrFinderPatternsInLuma(size ? luma.data() : nullptr, size, size, binarizer, &info))
            << "size " << size << " pass " << pass << " seed " << seed;
      }
    }
  }
}

}  // namespace
