// What the general decoder prints for a region: the code's own text or
// none. Turned one-dimensional codes whose scan lines cross pieces of
// other valid codes, and regions whose kind the kind detector told wrong
// (a turned Data Matrix as a QR Code, an ITF-14 with its digits printed
// under the bearer box as a Data Matrix), which the other kinds' readers
// read; blank, noise and stripe regions of every kind print nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "alg_module_log.h"
#include "barcode_format_table.h"
#include "decoder_test_support.h"
#include "qv_test/bitmap_font.h"
#include "qv_test/stress.h"
#include "xcode_decode.h"

namespace readers_test {
namespace {

using barcode_kit::CodeFormat;
using decoder_test::DetectionRecord;

constexpr int32_t kBars = 1;
constexpr int32_t kQr = 2;
constexpr int32_t kMatrix = 3;

struct Read {
  std::string text;
  std::string name;
  int32_t code_class;
};

// The general decoder with one region a frame.
class XcodeReaders : public decoder_test::DecoderTest {
 protected:
  void SetUp() override {
    DecoderTest::SetUp();
    // The sweeps scan thousands of regions: no Info line for each step.
    AlgBaseFunc_SetLogLevel("OCR_barcode", ALG_LOG_WARNING);
    decoder_ = decoder_test::ReadyDecoder("XCODE_DECODE", 1);
    record_ = decoder_->AllocOutputMem();
  }
  void TearDown() override {
    decoder_->FreeOutputMem(record_);
    decoder_test::DestroyPrinting(std::move(decoder_));
    DecoderTest::TearDown();
  }

  // What the decoder prints for one region of kind `kind` over `ink`.
  Read ReadRegion(barcode_kit::Frame& frame, const barcode_kit::Rect& ink, int32_t kind) {
    qvvis_pic_v2_t picture = decoder_test::PictureOf(frame);
    DetectionRecord detections({{ink, kind}});
    qvpipe::OperatorDataMap inputs = {{"cam0.frame", decoder_test::Borrow(&picture)},
                                      {"cam0.od_out", decoder_test::Borrow(&detections.record)}};
    qvpipe::OperatorDataMap outputs = {{"cam0.oc_out", decoder_test::Borrow(record_)}};
    EXPECT_EQ(decoder_->Process(inputs, outputs), 0);
    const BarcodeResult& result = decoder_test::ResultAt(record_, 0);
    return {result.text, result.type_name, result.code_class};
  }

  // The code turned by `degrees` in a frame 20 pixels larger each way.
  Read ReadTurned(const barcode_kit::CodeImage& code, double degrees, int32_t kind) {
    barcode_kit::Rect ink;
    barcode_kit::Frame frame =
        barcode_kit::TurnedCodeFrame(code, degrees, 20, QVIVS_COLORSPACE_NV12, &ink);
    return ReadRegion(frame, ink, kind);
  }

  std::unique_ptr<barcode::BarcodeDecoderCommon> decoder_;
  void* record_ = nullptr;
};

// A one-dimensional code with its text printed under it, as label printers
// print it: glyphs of 5 x 7 modules, 7 modules apart (a character the font
// lacks leaves its place blank), two modules below the bars or the box.
barcode_kit::CodeImage WithPrintedText(barcode_kit::CodeImage code, const std::string& text) {
  const int module = code.scale;
  const int gap = 2 * module;
  const int rows = gap + qv_test::kFontGlyphHeight * module;
  code.pixels.resize(code.pixels.size() + static_cast<size_t>(rows) * code.width, 255);
  const int pitch = 7 * module;
  const int left = (code.width - pitch * static_cast<int>(text.size()) + 2 * module) / 2;
  for (size_t i = 0; i < text.size(); ++i) {
    const int glyph_index = qv_test::FontGlyphIndex(text[i]);
    if (glyph_index < 0) continue;
    const auto& glyph = qv_test::FontGlyphRows(glyph_index);
    for (int gy = 0; gy < qv_test::kFontGlyphHeight; ++gy)
      for (int gx = 0; gx < qv_test::kFontGlyphWidth; ++gx) {
        if (glyph[gy][gx] != '#') continue;
        for (int y = 0; y < module; ++y)
          for (int x = 0; x < module; ++x) {
            const int px = left + static_cast<int>(i) * pitch + gx * module + x;
            const int py = code.height + gap + gy * module + y;
            code.pixels[static_cast<size_t>(py) * code.width + px] = 0;
          }
      }
  }
  code.height += rows;
  return code;
}

struct TurnedBars {
  CodeFormat format;
  const char* text;
  int module;
  int degrees;
};

std::string NameOf(const TurnedBars& c) {
  std::string name;
  for (const char ch : std::string(c.text))
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name + "_" + std::to_string(c.module) + "px_" + std::to_string(c.degrees) + "deg";
}

// Turns at which lines across the bars or their printed text read a shorter
// valid code (an interleaved 2 of 5 of six digits, a cut-short Code 39, the
// UPC-E that half an EAN-13 holds) that no other view confirms, before a
// later step reads the code itself.
const TurnedBars kCrossedBars[] = {
    {CodeFormat::kEan13, "4601239876501", 2, 25},
    {CodeFormat::kEan13, "4601239876501", 2, 213},
    {CodeFormat::kEan13, "4601239876501", 3, 37},
    {CodeFormat::kEan13, "4601239876501", 3, 156},
    {CodeFormat::kCode128, "TRAY-82K-WINCH", 2, 40},
    {CodeFormat::kCode128, "TRAY-82K-WINCH", 2, 41},
    {CodeFormat::kCode128, "TRAY-82K-WINCH", 3, 41},
    {CodeFormat::kCode128, "TRAY-82K-WINCH", 3, 43},
    {CodeFormat::kCode128, "Q7-LOT-5518", 3, 139},
    {CodeFormat::kCode128, "Q7-LOT-5518", 2, 129},
    {CodeFormat::kCode128, "Q7-LOT-5518", 2, 309},
    {CodeFormat::kCode39, "HALYARD-22", 2, 28},
    {CodeFormat::kCode39, "HALYARD-22", 2, 118},
    {CodeFormat::kCode39, "HALYARD-22", 2, 120},
};

class XcodeReadersCrossedBars : public XcodeReaders,
                                public ::testing::WithParamInterface<TurnedBars> {};

TEST_P(XcodeReadersCrossedBars, PrintTheirOwnTextOrNone) {
  const TurnedBars& c = GetParam();
  const Read read =
      ReadTurned(WithPrintedText(barcode_kit::MakeQuietCode(c.format, c.text, c.module, 0), c.text),
                 c.degrees, kBars);
  if (!read.text.empty()) {
    EXPECT_EQ(read.text, c.text) << read.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, XcodeReadersCrossedBars, ::testing::ValuesIn(kCrossedBars),
                         [](const ::testing::TestParamInfo<TurnedBars>& info) {
                           return NameOf(info.param);
                         });

// A whole UPC-E about as tall as it is wide (bars of 50 modules, its text
// under them), turned 45-70 degrees from a side, spans only 0.56-0.67 of
// its region's longer side, as pieces of an EAN-13 do.
const TurnedBars kWholeTurnedUpcE[] = {
    {CodeFormat::kUpcE, "1234565", 2, 50},
    {CodeFormat::kUpcE, "1234565", 2, 120},
    {CodeFormat::kUpcE, "1234565", 3, 60},
    {CodeFormat::kUpcE, "1234565", 3, 240},
};

class XcodeReadersWholeUpcE : public XcodeReaders,
                              public ::testing::WithParamInterface<TurnedBars> {};

TEST_P(XcodeReadersWholeUpcE, PrintItsText) {
  const TurnedBars& c = GetParam();
  constexpr int kQuietModules = 8;
  constexpr int kBarModules = 50;
  const std::string text = "12345656";  // with its number system and check digits
  const Read read = ReadTurned(
      WithPrintedText(
          barcode_kit::MakeCode(c.format, c.text, c.module, kQuietModules, kBarModules * c.module),
          text),
      c.degrees, kBars);
  EXPECT_EQ(read.text, text) << read.name;
}

INSTANTIATE_TEST_SUITE_P(Pictures, XcodeReadersWholeUpcE, ::testing::ValuesIn(kWholeTurnedUpcE),
                         [](const ::testing::TestParamInfo<TurnedBars>& info) {
                           return NameOf(info.param);
                         });

struct TurnedEan8 {
  const char* digits;   // as encoded
  const char* printed;  // with its check digit
  int module;
  int degrees;
};

// A whole EAN-8 in a wide quiet zone (20 modules), its digits under the
// bars, turned near 45 degrees: zbar's location points lie modules off its
// bars' ends, or span part of it, and its ends are looked for that far.
const TurnedEan8 kWholeTurnedEan8[] = {
    {"5512340", "55123402", 2, 51}, {"5512340", "55123402", 2, 54}, {"5512340", "55123402", 3, 57},
    {"5512340", "55123402", 4, 54}, {"5512340", "55123402", 5, 51}, {"2468135", "24681353", 2, 38},
    {"2468135", "24681353", 2, 50}, {"2468135", "24681353", 3, 39}, {"2468135", "24681353", 3, 51},
    {"2468135", "24681353", 4, 52}, {"2468135", "24681353", 5, 49},
};

class XcodeReadersWholeEan8 : public XcodeReaders,
                              public ::testing::WithParamInterface<TurnedEan8> {};

TEST_P(XcodeReadersWholeEan8, PrintItsText) {
  const TurnedEan8& c = GetParam();
  constexpr int kQuietModules = 20;
  constexpr int kBarModules = 60;
  const Read read =
      ReadTurned(WithPrintedText(barcode_kit::MakeCode(CodeFormat::kEan8, c.digits, c.module,
                                                       kQuietModules, kBarModules * c.module),
                                 c.printed),
                 c.degrees, kBars);
  EXPECT_EQ(read.text, c.printed) << read.name;
}

INSTANTIATE_TEST_SUITE_P(Pictures, XcodeReadersWholeEan8, ::testing::ValuesIn(kWholeTurnedEan8),
                         [](const ::testing::TestParamInfo<TurnedEan8>& info) {
                           const TurnedEan8& c = info.param;
                           return std::string(c.digits) + "_" + std::to_string(c.module) + "px_" +
                                  std::to_string(c.degrees) + "deg";
                         });

struct CoveredUpcA {
  int module;
  bool top;  // which half of the bars the cover lies over
  int degrees;
};

// A UPC-A whose outer 14 modules each side are covered over half the
// height of its bars: on that half, its middle 67 modules are a whole
// EAN-8 ("67068647") with light beyond both ends; on the other half the
// UPC-A's own bars lie beyond them.
const CoveredUpcA kCoveredUpcAs[] = {
    {2, true, 0},  {2, true, 54},  {2, true, 111}, {2, false, 15},  {2, false, 213},
    {3, true, 30}, {3, true, 237}, {3, false, 66}, {3, false, 300}, {4, false, 120},
};

class XcodeReadersCoveredUpcA : public XcodeReaders,
                                public ::testing::WithParamInterface<CoveredUpcA> {};

TEST_P(XcodeReadersCoveredUpcA, NeverPrintsTheEan8OfItsMiddle) {
  const CoveredUpcA& c = GetParam();
  constexpr int kBarModules = 60;
  barcode_kit::CodeImage code =
      barcode_kit::MakeCode(CodeFormat::kUpcA, "20670686476", c.module, 10, kBarModules * c.module);
  const int covered_from = c.top ? 0 : kBarModules / 2;
  barcode_kit::FillModules(code, 0, covered_from, 14, kBarModules / 2, 255);
  barcode_kit::FillModules(code, 81, covered_from, 14, kBarModules / 2, 255);
  const Read read = ReadTurned(code, c.degrees, kBars);
  if (!read.text.empty()) {
    EXPECT_TRUE(read.text == "206706864766" || read.text == "0206706864766")
        << read.text << " " << read.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, XcodeReadersCoveredUpcA, ::testing::ValuesIn(kCoveredUpcAs),
                         [](const ::testing::TestParamInfo<CoveredUpcA>& info) {
                           const CoveredUpcA& c = info.param;
                           return std::to_string(c.module) + "px_" + (c.top ? "top_" : "bottom_") +
                                  std::to_string(c.degrees) + "deg";
                         });

struct CutEan13 {
  const char* text;
  int module;
  int cut_from;  // modules from the first bar on which are painted light
  int degrees;
};

// An EAN-13 whose leading digit gives its left half a UPC-E's parities,
// its digits printed under it, cut light from a module past its centre
// guard: its start guard, left half and centre guard make a UPC-E's 51
// modules, and one to three bars of its right half stay beyond that end.
const CutEan13 kCutEan13s[] = {
    {"2255139473784", 2, 53, 25}, {"2255139473784", 2, 55, 35}, {"2255139473784", 2, 57, 25},
    {"3473863525343", 2, 56, 25}, {"3473863525343", 2, 57, 35}, {"7326117653520", 2, 54, 35},
    {"7326117653520", 2, 56, 35}, {"7326117653520", 2, 57, 25},
};

class XcodeReadersCutEan13 : public XcodeReaders,
                             public ::testing::WithParamInterface<CutEan13> {};

TEST_P(XcodeReadersCutEan13, NeverPrintsTheUpcEOfItsLeftHalf) {
  const CutEan13& c = GetParam();
  barcode_kit::CodeImage code =
      WithPrintedText(barcode_kit::MakeQuietCode(CodeFormat::kEan13, c.text, c.module, 0), c.text);
  // Over the bars and the digits under them (clipped to the picture).
  barcode_kit::FillModules(code, c.cut_from, 0, code.modules_wide, code.height, 255);
  const Read read = ReadTurned(code, c.degrees, kBars);
  if (!read.text.empty()) {
    EXPECT_EQ(read.text, c.text) << read.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, XcodeReadersCutEan13, ::testing::ValuesIn(kCutEan13s),
                         [](const ::testing::TestParamInfo<CutEan13>& info) {
                           const CutEan13& c = info.param;
                           return std::string(c.text) + "_" + std::to_string(c.module) + "px_cut" +
                                  std::to_string(c.cut_from) + "_" + std::to_string(c.degrees) +
                                  "deg";
                         });

// Every degree at 2 and 3 pixels a module; under CI every 43rd, which
// still meets turns (129 and 215 degrees) where a line read another code;
// under CI in the emulator only those two (the asan run takes all nine).
class XcodeReadersStress : public XcodeReaders {};

TEST_F(XcodeReadersStress, EveryTurnOfBarsPrintsItsOwnTextOrNone) {
  const TurnedBars codes[] = {
      {CodeFormat::kCode128, "TRAY-82K-WINCH", 0, 0},
      {CodeFormat::kCode128, "Q7-LOT-5518", 0, 0},
      {CodeFormat::kCode128, "Code-128 longer text", 0, 0},
      {CodeFormat::kCode39, "HALYARD-22", 0, 0},
      {CodeFormat::kCode128, "WHARF 31/b", 0, 0},
      {CodeFormat::kEan13, "4601239876501", 0, 0},
  };
  const int step = qv_test::StressCount(1, 43, 86);
  const int first = qv_test::StressCount(0, 0, 129);
  const int end = qv_test::StressCount(360, 360, 216);
  for (const TurnedBars& c : codes) {
    for (int module = 2; module <= 3; ++module) {
      const barcode_kit::CodeImage code =
          WithPrintedText(barcode_kit::MakeQuietCode(c.format, c.text, module, 0), c.text);
      for (int degrees = first; degrees < end; degrees += step) {
        const Read read = ReadTurned(code, degrees, kBars);
        if (!read.text.empty() && read.text != c.text)
          ADD_FAILURE() << c.text << " at " << module << " px " << degrees << " degrees prints \""
                        << read.text << "\" " << read.name;
      }
    }
  }
}

struct WrongKind {
  CodeFormat format;
  const char* text;
  int module;
  int degrees;
  int32_t told;  // the kind the kind detector tells
  const char* read_as;
  int32_t code_class;
};

// A square Data Matrix the kind detector tells as a QR Code (the 26 x 26
// ones at the turns of tests/operator_engine/code_models_test.cpp's list of
// misses among them), and an ITF-14 with its digits printed under the
// bearer box that it tells as a Data Matrix.
constexpr char kMatrix18[] = "ORDINARY DATA MATRIX 18";
constexpr char kMatrix26[] = "A LONGER DATA MATRIX OF THIRTY TWO MODULES A SIDE 0123456789";

const WrongKind kWrongKinds[] = {
    {CodeFormat::kDataMatrix, kMatrix18, 4, 20, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix18, 4, 45, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix18, 5, 20, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix26, 2, 20, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix26, 2, 30, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix26, 3, 20, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix26, 3, 30, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix26, 4, 20, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix26, 4, 30, kQr, "DM Code", kMatrix},
    {CodeFormat::kDataMatrix, kMatrix26, 5, 20, kQr, "DM Code", kMatrix},
    {CodeFormat::kItf, "12345678901231", 3, 5, kMatrix, "I2/5", kBars},
    {CodeFormat::kItf, "12345678901231", 4, 50, kMatrix, "I2/5", kBars},
    {CodeFormat::kItf, "12345678901231", 4, 130, kMatrix, "I2/5", kBars},
    {CodeFormat::kItf, "12345678901231", 5, 85, kMatrix, "I2/5", kBars},
    {CodeFormat::kItf, "12345678901231", 5, 175, kMatrix, "I2/5", kBars},
};

class XcodeReadersWrongKind : public XcodeReaders,
                              public ::testing::WithParamInterface<WrongKind> {};

// The region's own reader finds nothing; another reads the code, and the
// result's class is the code's.
TEST_P(XcodeReadersWrongKind, IsReadByAnotherReader) {
  const WrongKind& c = GetParam();
  barcode_kit::CodeImage code =
      barcode_kit::MakeQuietCode(c.format, c.text, c.module, c.format == CodeFormat::kItf ? 3 : 0);
  if (c.format == CodeFormat::kItf) code = WithPrintedText(code, c.text);
  const Read read = ReadTurned(code, c.degrees, c.told);
  EXPECT_EQ(read.text, c.text);
  EXPECT_EQ(read.name, c.read_as);
  EXPECT_EQ(read.code_class, c.code_class);
  // The region was read: its kind's statistics count one success, no
  // failure.
  const barcode::DecodeStatsRow& row = decoder_->stats(c.told);
  int successes = 0;
  for (int32_t count : row.step_success) successes += count;
  EXPECT_EQ(row.attempts, 1);
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(row.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, XcodeReadersWrongKind, ::testing::ValuesIn(kWrongKinds),
    [](const ::testing::TestParamInfo<WrongKind>& info) {
      const WrongKind& c = info.param;
      return NameOf({c.format, c.text, c.module, c.degrees}) + "_told" + std::to_string(c.told);
    });

struct Retry {
  const char* name;
  bool code;  // a turned square Data Matrix, else noise
  int32_t told;
  const char* reader;  // a scan the retries make
  bool searched;       // whether the missed region gets it
};

class XcodeReadersRetries : public XcodeReaders, public ::testing::WithParamInterface<Retry> {};

// Where no scan reads anything, a region is searched further only when it
// shows a code's structure: noise costs what its own kind's cascade costs.
TEST_P(XcodeReadersRetries, SearchFurtherOnlyWhereACodeShows) {
  const Retry& c = GetParam();
  std::vector<std::string> scans;
  decoder_test::InstallScript([&scans](const decoder_test::ScanCall& call) {
    scans.push_back(call.library + " " + std::to_string(call.mode_or_kind));
    return 0;
  });
  barcode_kit::Frame frame(QVIVS_COLORSPACE_NV12, 240, 160);
  barcode_kit::Rect ink{30, 30, 150, 100};
  if (c.code) {
    frame = barcode_kit::TurnedCodeFrame(
        barcode_kit::MakeQuietCode(CodeFormat::kDataMatrix, kMatrix18, 4, 0), 20, 20,
        QVIVS_COLORSPACE_NV12, &ink);
  } else {
    barcode_kit::FillNoise(frame, 243);
  }
  ReadRegion(frame, ink, c.told);
  const bool searched = std::find(scans.begin(), scans.end(), c.reader) != scans.end();
  EXPECT_EQ(searched, c.searched) << scans.size() << " scans";
}

// "zxing 3": the Data Matrix reader; "zbar 1": the bars cascade's scan.
const Retry kRetries[] = {
    {"noise_told_qr", false, kQr, "zxing 3", false},
    {"noise_told_other", false, 4, "zxing 3", false},
    {"noise_told_dm", false, kMatrix, "zbar 1", false},
    {"matrix_told_qr", true, kQr, "zxing 3", true},
    {"matrix_told_other", true, 4, "zxing 3", true},
};

INSTANTIATE_TEST_SUITE_P(Regions, XcodeReadersRetries, ::testing::ValuesIn(kRetries),
                         [](const ::testing::TestParamInfo<Retry>& info) {
                           return std::string(info.param.name);
                         });

// A Code 128 the region detector split in two, as it splits one stood on
// end: the region leaves out the last modules of the code (another region
// took them), so its crop cuts bars off that end and at most a line reads
// the code there. A crop wider along the bars reads it whole.
struct SplitBars {
  int degrees;
  int left_out;  // pixels of the ink's bottom outside the region
};

class XcodeReadersSplitBars : public XcodeReaders,
                              public ::testing::WithParamInterface<SplitBars> {};

TEST_P(XcodeReadersSplitBars, PrintItsText) {
  const SplitBars& c = GetParam();
  barcode_kit::Rect ink;
  barcode_kit::Frame frame = barcode_kit::TurnedCodeFrame(
      barcode_kit::MakeQuietCode(CodeFormat::kCode128, "Q-55", 5, 0), c.degrees, 20,
      QVIVS_COLORSPACE_NV12, &ink);
  ink.height -= c.left_out;
  const Read read = ReadRegion(frame, ink, kBars);
  EXPECT_EQ(read.text, "Q-55");
  EXPECT_EQ(read.name, "Code 128");
  // Read by the retry: one success, no failure.
  const barcode::DecodeStatsRow& row = decoder_->stats(kBars);
  int successes = 0;
  for (int32_t count : row.step_success) successes += count;
  EXPECT_EQ(row.attempts, 1);
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(row.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, XcodeReadersSplitBars,
                         ::testing::Values(SplitBars{90, 60}, SplitBars{90, 75},
                                           SplitBars{270, 50}),
                         [](const ::testing::TestParamInfo<SplitBars>& info) {
                           return std::to_string(info.param.degrees) + "deg_" +
                                  std::to_string(info.param.left_out) + "px_left_out";
                         });

struct WiderBars {
  const char* name;
  int format;          // of the read every zxing scan makes; 0: none
  const char* text;
  int cascades;        // the bars cascade runs on the region
};

class XcodeReadersWiderBars : public XcodeReaders,
                              public ::testing::WithParamInterface<WiderBars> {};

// A bars region is cropped wider only where a read awaits a second one that
// another view may give: not where nothing was read, nor for a one-line
// read of a code without a check character, which no view confirms. The
// wider crop's read of the same line does not confirm the first.
TEST_P(XcodeReadersWiderBars, CropsAgainOnlyForAReadAwaitingConfirmation) {
  const WiderBars& c = GetParam();
  const qvivs_pic_img_t* first = nullptr;
  int cascades = 0;
  decoder_test::InstallScript([&](const decoder_test::ScanCall& call) {
    if (call.library != "zxing" || call.mode_or_kind != kZxingReaderOneDimensional) return 0;
    // Each run of the cascade scans its resized region first, and only
    // that scan reads: the same view of the same library again, which
    // confirms nothing.
    if (first == nullptr) first = call.image;
    if (call.image != first) return 0;
    ++cascades;
    if (c.format == 0) return 0;
    call.results->push_back({c.text, c.format, 1});
    return 1;
  });
  barcode_kit::Frame frame(QVIVS_COLORSPACE_NV12, 240, 160);
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) frame.SetLuma(x, y, (x / 4) % 2 != 0 ? 0 : 255);
  const Read read = ReadRegion(frame, {40, 40, 160, 80}, kBars);
  EXPECT_EQ(read.text, "");
  EXPECT_EQ(cascades, c.cascades);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, XcodeReadersWiderBars,
    ::testing::Values(WiderBars{"nothing_read", 0, "", 1},
                      WiderBars{"code128_one_line", kBarcodeFormatCode128, "LOT-7", 2},
                      WiderBars{"code39_one_line", kBarcodeFormatCode39, "LOT-7", 1}),
    [](const ::testing::TestParamInfo<WiderBars>& info) { return std::string(info.param.name); });

struct Blank {
  const char* name;
  int stripe;  // pixels a stripe, 0 for none
  bool noise;
};

class XcodeReadersNoCode : public XcodeReaders,
                           public ::testing::WithParamInterface<std::tuple<Blank, int32_t>> {};

// What the other readers get must not make up a code: blank paper, noise
// and stripes, told as each kind, print nothing and keep the told class.
TEST_P(XcodeReadersNoCode, PrintsNothingWhateverItsKind) {
  const Blank& p = std::get<0>(GetParam());
  const int32_t kind = std::get<1>(GetParam());
  barcode_kit::Frame frame(QVIVS_COLORSPACE_NV12, 240, 160);
  if (p.noise) barcode_kit::FillNoise(frame, 243);
  for (int y = 0; p.stripe > 0 && y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      frame.SetLuma(x, y, (x + y / 4) / p.stripe % 2 != 0 ? 0 : 255);
  const Read read = ReadRegion(frame, {30, 30, 180, 100}, kind);
  EXPECT_EQ(read.text, "");
  EXPECT_EQ(read.name, "");
  EXPECT_EQ(read.code_class, kind);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, XcodeReadersNoCode,
    ::testing::Combine(::testing::Values(Blank{"blank", 0, false}, Blank{"noise", 0, true},
                                         Blank{"stripes2", 2, false}, Blank{"stripes3", 3, false},
                                         Blank{"stripes5", 5, false}),
                       ::testing::Values(kBars, kQr, kMatrix, 4)),
    [](const ::testing::TestParamInfo<std::tuple<Blank, int32_t>>& info) {
      return std::string(std::get<0>(info.param).name) + "_told" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace readers_test

