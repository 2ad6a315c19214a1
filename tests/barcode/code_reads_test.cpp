// Which reads a region takes: one scan line's read, or a short symbol that
// spans a piece of its region, only when a read of another view agrees.
#include "code_reads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barcode_format_table.h"

namespace {

using barcode::CodeRead;
using barcode::RegionReads;
using Library = CodeRead::Library;

// zbar's symbol types.
constexpr int kZbarEan8 = 8;
constexpr int kZbarUpcE = 9;
constexpr int kZbarEan13 = 13;
constexpr int kZbarCodabar = 38;
constexpr int kZbarCode39 = 39;
constexpr int kZbarQrCode = 64;
constexpr int kZbarCode128 = 128;

constexpr float kQuarterTurn = 1.5708f;
// The region is 200 pixels long; the scans read it at twice that.
constexpr float kSide = 200.0f;
constexpr float kScale = 2.0f;

// A read of `library`, as one scan gives it.
struct Scan {
  Library library;
  int type;
  const char* text;
  int lines;
  float extent;  // scanned pixels
  float turn;
  bool quiet_ends = false;   // light beyond both ends of its bars
  bool bars_beyond = false;  // more bars beyond an end
  bool off_bars = false;     // its line crossed fewer bars than the code has
};

struct Case {
  const char* name;
  std::vector<Scan> scans;
  const char* taken;  // the region's read after the last scan; "" none
};

bool Judge(RegionReads& reads, const Scan& s) {
  reads.SetTurn(s.turn);
  if (s.library == Library::kZbar) {
    const int taken = reads.JudgeZbarSymbols(
        {{s.type, s.text, s.lines, s.extent, s.quiet_ends, s.bars_beyond, s.off_bars}});
    EXPECT_LE(taken, 1);
    return taken > 0;
  }
  return reads.JudgeZxingResult(
      {s.text, s.type, s.lines, s.extent, s.quiet_ends, s.bars_beyond, s.off_bars});
}

const Case kCases[] = {
    // One line, whatever the symbology.
    {"code128_two_lines", {{Library::kZbar, kZbarCode128, "WHARF-31-B", 2, 380, 0}}, "WHARF-31-B"},
    {"code128_one_line", {{Library::kZbar, kZbarCode128, "WHARF-31-B", 1, 380, 0}}, ""},
    {"ean13_one_line", {{Library::kZbar, kZbarEan13, "0084000000888", 1, 380, 0}}, ""},
    {"zxing_one_line", {{Library::kZxing, kBarcodeFormatCode93, "PART 7", 1, 380, 0}}, ""},
    {"zxing_lines_uncounted",
     {{Library::kZxing, kBarcodeFormatCode128, "QV-128-2026", 0, 380, 0}},
     "QV-128-2026"},
    {"qr_code_of_one_pass", {{Library::kZbar, kZbarQrCode, "HELLO", 1, 0, 0}}, "HELLO"},
    {"data_matrix", {{Library::kZxing, kBarcodeFormatDataMatrix, "DM 7", 0, 50, 0}}, "DM 7"},
    // A second view agrees: the other library, or the picture turned.
    {"one_line_then_other_library",
     {{Library::kZbar, kZbarCode128, "WHARF-31-B", 1, 380, 0},
      {Library::kZxing, kBarcodeFormatCode128, "WHARF-31-B", 2, 380, 0}},
     "WHARF-31-B"},
    {"one_line_then_turned",
     {{Library::kZbar, kZbarCode128, "WHARF-31-B", 1, 380, 0},
      {Library::kZbar, kZbarCode128, "WHARF-31-B", 1, 380, 0.3f}},
     "WHARF-31-B"},
    {"one_line_twice_in_one_view",
     {{Library::kZbar, kZbarCode128, "WHARF-31-B", 1, 380, 0},
      {Library::kZbar, kZbarCode128, "WHARF-31-B", 1, 380, 0.01f}},
     ""},
    {"one_line_then_another_text",
     {{Library::kZbar, kZbarCode128, "WHARF-31-B", 1, 380, 0},
      {Library::kZxing, kBarcodeFormatCode128, "WHARF-31-8", 1, 380, kQuarterTurn}},
     ""},
    {"one_line_then_another_format",
     {{Library::kZbar, kZbarEan13, "0084000000888", 1, 380, 0},
      {Library::kZxing, kBarcodeFormatUpcA, "0084000000888", 1, 380, 0}},
     ""},
    // No check character: one line is never taken, agreed or not.
    {"code39_one_line_agreed",
     {{Library::kZbar, kZbarCode39, "FENNEL", 1, 380, 0},
      {Library::kZbar, kZbarCode39, "FENNEL", 1, 380, kQuarterTurn}},
     ""},
    // A short symbol over a piece of its region.
    {"upce_over_half",
     {{Library::kZxing, kBarcodeFormatUpcE, "16012394", 2, 0.5f * kSide* kScale, 0}},
     ""},
    {"upce_over_half_read_again",
     {{Library::kZxing, kBarcodeFormatUpcE, "16012394", 2, 0.5f * kSide* kScale, 0},
      {Library::kZxing, kBarcodeFormatUpcE, "16012394", 2, 0.5f * kSide* kScale, 0}},
     ""},
    {"upce_over_half_then_zbar",
     {{Library::kZxing, kBarcodeFormatUpcE, "16012394", 2, 0.5f * kSide* kScale, 0},
      {Library::kZbar, kZbarUpcE, "16012394", 5, 0.5f * kSide* kScale, 0}},
     "16012394"},
    {"upce_over_half_light_beyond_its_ends",
     {{Library::kZxing, kBarcodeFormatUpcE, "12345656", 2, 0.6f * kSide* kScale, 0, true}},
     "12345656"},
    {"upce_over_the_region",
     {{Library::kZxing, kBarcodeFormatUpcE, "16012394", 2, 0.8f * kSide* kScale, 0}},
     "16012394"},
    {"ean8_over_a_third",
     {{Library::kZbar, kZbarEan8, "07955914", 9, 0.35f * kSide* kScale, 0}},
     ""},
    {"short_code128_over_a_third",
     {{Library::kZbar, kZbarCode128, "171566", 3, 0.35f * kSide* kScale, 0}},
     ""},
    // No check character: two lines over a piece of the region are doubtful.
    {"code39_two_lines_over_half",
     {{Library::kZxing, kBarcodeFormatCode39, "1", 2, 0.55f * kSide* kScale, 0}},
     ""},
    {"code39_two_lines_over_half_then_turned",
     {{Library::kZxing, kBarcodeFormatCode39, "1", 2, 0.55f * kSide* kScale, 0},
      {Library::kZxing, kBarcodeFormatCode39, "1", 2, 0.55f * kSide* kScale, kQuarterTurn}},
     "1"},
    {"codabar_two_lines_over_a_third",
     {{Library::kZbar, kZbarCodabar, "A40156B", 2, 0.35f * kSide* kScale, 0}},
     ""},
    {"code39_two_lines_over_the_region",
     {{Library::kZxing, kBarcodeFormatCode39, "7701", 2, 0.8f * kSide* kScale, 0}},
     "7701"},
    {"code39_many_lines_over_half",
     {{Library::kZbar, kZbarCode39, "TUG 88", 6, 0.5f * kSide* kScale, 0}},
     "TUG 88"},
    {"long_code128_over_a_third",
     {{Library::kZbar, kZbarCode128, "SPOOL-63R-MAGPIE", 3, 0.35f * kSide* kScale, 0}},
     "SPOOL-63R-MAGPIE"},
    {"ean13_over_half",
     {{Library::kZbar, kZbarEan13, "4601239876501", 4, 0.5f * kSide* kScale, 0}},
     "4601239876501"},
    // A short symbol with more bars beyond an end is a piece: every view
    // and library reads it again, and none is taken.
    {"ean8_bars_beyond_then_zbar",
     {{Library::kZxing, kBarcodeFormatEan8, "67068647", 2, 0.6f * kSide* kScale, 0, false, true},
      {Library::kZbar, kZbarEan8, "67068647", 40, 0.6f * kSide* kScale, 0}},
     ""},
    {"ean8_zbar_bars_beyond_then_zxing",
     {{Library::kZbar, kZbarEan8, "67068647", 40, 0.6f * kSide* kScale, 0, false, true},
      {Library::kZxing, kBarcodeFormatEan8, "67068647", 2, 0.6f * kSide* kScale, 0}},
     ""},
    {"ean8_bars_beyond_over_the_region",
     {{Library::kZbar, kZbarEan8, "67068647", 40, 0.8f * kSide* kScale, 0, false, true}},
     ""},
    {"upce_bars_beyond_then_turned",
     {{Library::kZbar, kZbarUpcE, "16012394", 5, 0.5f * kSide* kScale, 0, false, true},
      {Library::kZbar, kZbarUpcE, "16012394", 5, 0.5f * kSide* kScale, kQuarterTurn}},
     ""},
    {"ean8_zbar_light_beyond_its_ends",
     {{Library::kZbar, kZbarEan8, "55123402", 30, 0.5f * kSide* kScale, 0, true}},
     "55123402"},
    // A short symbol whose line crossed fewer bars than the lines across
    // its bars' height: whole and over the whole region, yet doubtful.
    {"upce_off_bars",
     {{Library::kZxing, kBarcodeFormatUpcE, "10324165", 2, 0.8f * kSide* kScale, 0, true, false,
       true}},
     ""},
    {"ean8_zbar_off_bars",
     {{Library::kZbar, kZbarEan8, "55123402", 30, 0.8f * kSide* kScale, 0, true, false, true}},
     ""},
    {"upce_off_bars_then_turned",
     {{Library::kZxing, kBarcodeFormatUpcE, "08394163", 2, 0.8f * kSide* kScale, 0, true, false,
       true},
      {Library::kZxing, kBarcodeFormatUpcE, "08394163", 3, 0.8f * kSide* kScale, 0.07f, true}},
     "08394163"},
    {"upce_off_bars_then_another_text",
     {{Library::kZxing, kBarcodeFormatUpcE, "10324165", 2, 0.8f * kSide* kScale, 0, true, false,
       true},
      {Library::kZbar, kZbarUpcE, "08394163", 17, 0.8f * kSide* kScale, 0, true}},
     "08394163"},
};

class CodeReadsTest : public ::testing::TestWithParam<Case> {};

TEST_P(CodeReadsTest, TakesWhatNoPieceCanHaveMade) {
  const Case& c = GetParam();
  RegionReads reads;
  reads.BeginRegion(kSide);
  reads.SetScale(kScale);
  bool last = false;
  for (const Scan& scan : c.scans) last = Judge(reads, scan);
  const std::string want = c.taken;
  EXPECT_EQ(last, !want.empty());
  ASSERT_EQ(reads.taken() != nullptr, !want.empty());
  if (!want.empty()) {
    EXPECT_EQ(reads.taken()->text, want);
  }
  EXPECT_TRUE(reads.read_anything());
}

INSTANTIATE_TEST_SUITE_P(Reads, CodeReadsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

// A region forgets the reads of the one before, and a region of unknown
// size takes a short symbol that spans little of the picture.
TEST(CodeReads, EachRegionJudgesItsOwnReads) {
  RegionReads reads;
  reads.BeginRegion(kSide);
  EXPECT_FALSE(reads.read_anything());
  EXPECT_EQ(reads.JudgeZbarSymbols({{kZbarCode128, "WHARF-31-B", 1, 380}}), 0);
  reads.BeginRegion(kSide);
  EXPECT_FALSE(reads.read_anything());
  reads.SetTurn(kQuarterTurn);
  EXPECT_EQ(reads.JudgeZbarSymbols({{kZbarCode128, "WHARF-31-B", 1, 380}}), 0);
  EXPECT_EQ(reads.taken(), nullptr);

  reads.BeginRegion(0.0f);
  EXPECT_TRUE(reads.JudgeZxingResult({"16012394", kBarcodeFormatUpcE, 2, 20.0f}));

  // A piece seen in one region does not stay one in the next.
  reads.BeginRegion(kSide);
  EXPECT_EQ(reads.JudgeZbarSymbols({{kZbarEan8, "67068647", 40, 390, false, true}}), 0);
  reads.BeginRegion(kSide);
  EXPECT_EQ(reads.JudgeZbarSymbols({{kZbarEan8, "67068647", 40, 390}}), 1);
}

// Of one scan's taken symbols the one most lines read is the region's.
TEST(CodeReads, OfOneScanTheSurestIsTaken) {
  RegionReads reads;
  reads.BeginRegion(kSide);
  EXPECT_EQ(reads.JudgeZbarSymbols({{kZbarCode128, "A-LONGER-ONE", 7, 390},
                                    {kZbarCode128, "WHARF-31-B", 1, 380},
                                    {kZbarEan13, "4601239876501", 7, 390}}),
            2);
  ASSERT_NE(reads.taken(), nullptr);
  EXPECT_EQ(reads.taken()->text, "4601239876501");
}

// A short symbol that one scan reads beside a longer code is likely a piece
// of it: the longer one is the region's, even when fewer lines read it.
TEST(CodeReads, OfOneScanALongerCodeBeatsAShortOne) {
  RegionReads reads;
  reads.BeginRegion(kSide);
  EXPECT_EQ(reads.JudgeZbarSymbols(
                {{kZbarEan13, "0206706864766", 190, 390}, {kZbarEan8, "67068647", 193, 390}}),
            2);
  ASSERT_NE(reads.taken(), nullptr);
  EXPECT_EQ(reads.taken()->text, "0206706864766");
}

struct Confirmable {
  const char* name;
  Scan doubtful;
  bool confirmable;
};

// Which doubtful read a view turned a little further may confirm: one of a
// symbology with a check character; a short EAN or UPC only with light
// beyond both its ends, since another view reads a piece of a longer code
// again.
const Confirmable kConfirmables[] = {
    {"code128_one_line", {Library::kZbar, kZbarCode128, "WHARF-31-B", 1, 380, 0.3f}, true},
    {"short_code128_over_a_third",
     {Library::kZxing, kBarcodeFormatCode128, "171566", 3, 0.35f * kSide* kScale, 0.3f},
     true},
    {"ean13_one_line", {Library::kZbar, kZbarEan13, "0084000000888", 1, 380, 0.3f}, true},
    {"code39_two_lines_over_half",
     {Library::kZxing, kBarcodeFormatCode39, "1", 2, 0.55f * kSide* kScale, 0.3f},
     false},
    {"upce_over_half",
     {Library::kZbar, kZbarUpcE, "16012394", 5, 0.5f * kSide* kScale, 0.3f},
     false},
    {"upce_one_line_light_beyond_its_ends",
     {Library::kZxing, kBarcodeFormatUpcE, "12345656", 1, 0.6f * kSide* kScale, 0.3f, true},
     true},
};

class CodeReadsConfirmable : public ::testing::TestWithParam<Confirmable> {};

TEST_P(CodeReadsConfirmable, GivesTheTurnOfItsRead) {
  const Confirmable& c = GetParam();
  RegionReads reads;
  reads.BeginRegion(kSide);
  reads.SetScale(kScale);
  float turn = -1.0f;
  EXPECT_FALSE(reads.ConfirmableTurn(&turn));
  EXPECT_FALSE(Judge(reads, c.doubtful));
  EXPECT_EQ(reads.ConfirmableTurn(&turn), c.confirmable);
  EXPECT_FLOAT_EQ(turn, c.confirmable ? c.doubtful.turn : -1.0f);
}

INSTANTIATE_TEST_SUITE_P(Reads, CodeReadsConfirmable, ::testing::ValuesIn(kConfirmables),
                         [](const ::testing::TestParamInfo<Confirmable>& info) {
                           return info.param.name;
                         });

}  // namespace
