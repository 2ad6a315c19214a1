/*
 * Tests ZbarScan, which points a zbar image at a picture's grey plane, sets up the scanner for the
 * mode and scans. A ZbarFrame supplies the image and scanner, and both keep their state between
 * scans, so several tests reuse one pair to show that an earlier scan leaves no trace in the next.
 * Results are read back from the image through AttachedSymbols, settings through ScannerConfig,
 * and log lines through a capture. The return value is the number of symbols found, 0 for none and
 * -1 for input that is refused.
 */
#include "zbar_scan.h"

#include <gtest/gtest.h>
#include <zbar.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "code_image_kit.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::Frame;
using barcode_kit::Rect;

constexpr char kScanTag[] = "OCR_barcode";

// A grey frame with one code pasted at (20, 16) and room around it, its
// rows `padding` bytes longer than the width.
Frame GreyFrameWith(CodeFormat format, const std::string& text, int padding = 0) {
  // Adding 41 or 33 and then halving and doubling rounds the size up to an even number. A code 101
  // wide gives 142 / 2 * 2 = 142, one 100 wide gives 141 / 2 * 2 = 140. At least 20 pixels stay
  // free left and right and 16 above and below, and with no padding the frame does not set off the
  // odd size warning.
  const barcode_kit::CodeImage code = barcode_kit::MakeCode(format, text, 3, 10);
  const int width = (code.width + 41) / 2 * 2;
  Frame frame(QVIVS_COLORSPACE_GRAY, width, (code.height + 33) / 2 * 2, 255, width + padding);
  barcode_kit::Paste(frame, code, Rect{20, 16, code.width, code.height});
  return frame;
}

struct FoundSymbol {
  int type;
  std::string data;
  // Lets whole vectors of symbols be compared, so an extra symbol or a different order fails as
  // well as a wrong text.
  bool operator==(const FoundSymbol& other) const {
    return type == other.type && data == other.data;
  }
};

// GoogleTest finds this overload by its name and prints type and text when a comparison fails, in
// place of raw bytes.
void PrintTo(const FoundSymbol& symbol, std::ostream* out) {
  *out << symbol.type << ":\"" << symbol.data << "\"";
}

// Walks the linked list that hangs on the image and copies each text out, because the symbols
// themselves last only until the next scan. The text is built from its length, so a zero byte
// inside the data would not cut it short.
std::vector<FoundSymbol> AttachedSymbols(const zbar::zbar_image_t* image) {
  std::vector<FoundSymbol> found;
  for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image); symbol != nullptr;
       symbol = zbar::zbar_symbol_next(symbol)) {
    found.push_back({static_cast<int>(zbar::zbar_symbol_get_type(symbol)),
                     std::string(zbar::zbar_symbol_get_data(symbol),
                                 zbar::zbar_symbol_get_data_length(symbol))});
  }
  return found;
}

int ScannerConfig(zbar::zbar_image_scanner_t* scanner, zbar::zbar_symbol_type_t symbology,
                  zbar::zbar_config_t config) {
  // If zbar refuses the query the expectation fails, yet the helper still returns. The -1 then
  // differs from the densities and switches the callers expect.
  int value = -1;
  EXPECT_EQ(zbar::zbar_image_scanner_get_config(scanner, symbology, config, &value), 0);
  return value;
}

// zbar answers its scanner-wide settings (the densities) for ZBAR_PARTIAL.
int ScanDensity(zbar::zbar_image_scanner_t* scanner, zbar::zbar_config_t axis) {
  return ScannerConfig(scanner, zbar::ZBAR_PARTIAL, axis);
}

// Folds each byte in by xor and then multiplies, wrapping at 64 bits, so that a byte's place
// counts as well as its value. Two checksums taken around a scan show whether the plane was
// written to.
uint64_t Checksum(const uint8_t* bytes, size_t count) {
  uint64_t sum = 1469598103934665603ull;
  for (size_t i = 0; i < count; ++i) sum = (sum ^ bytes[i]) * 1099511628211ull;
  return sum;
}

// One mode with a code to scan, and the settings the scanner must show afterwards. When result is
// 0 the type is not looked at, as no symbol is expected.
struct ModeCase {
  const char* name;
  int mode;
  CodeFormat format;
  const char* text;
  int result;
  int type;  // of the one symbol found
  // Expected on both axes, x and y alike.
  int density;
  int qr_enabled;
};

class ZbarScanModeTest : public ::testing::TestWithParam<ModeCase> {};

// Runs the case once after a scan in mode 1 and once after one in mode 2, on the same scanner. For
// mode -1 after mode 1, the densities must rise from 1 to 2 and the QR pass must come back on; for
// mode 1 after mode 2, both must go the other way. A setting changed in one direction only would
// fail one of the two passes.
TEST_P(ZbarScanModeTest, ModeSetsDensitiesAndTheQrPass) {
  const ModeCase& c = GetParam();
  Frame frame = GreyFrameWith(c.format, c.text);
  qvivs_pic_img_t working = frame.Picture();
  barcode::ZbarFrame zbar_frame;
  ASSERT_TRUE(zbar_frame.IsValid());
  // The scan's own settings hold whatever an earlier scan left.
  for (int earlier : {1, 2}) {
    Frame blank(QVIVS_COLORSPACE_GRAY, 8, 8);
    qvivs_pic_img_t blank_working = blank.Picture();
    // Only the settings this scan leaves behind matter, so its result is not checked.
    barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &blank_working, earlier, kScanTag);
    SCOPED_TRACE("after a scan in mode " + std::to_string(earlier));
    EXPECT_EQ(
        barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &working, c.mode, kScanTag),
        c.result);
    std::vector<FoundSymbol> expected;
    // The list stays empty for result 0, so the comparison also catches symbols left attached by a
    // scan that reported none.
    if (c.result == 1) expected.push_back({c.type, c.text});
    EXPECT_EQ(AttachedSymbols(zbar_frame.image()), expected);
    zbar::zbar_image_scanner_t* scanner = zbar_frame.scanner();
    EXPECT_EQ(ScanDensity(scanner, zbar::ZBAR_CFG_X_DENSITY), c.density);
    EXPECT_EQ(ScanDensity(scanner, zbar::ZBAR_CFG_Y_DENSITY), c.density);
    EXPECT_EQ(ScannerConfig(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE), c.qr_enabled);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ZbarScanModeTest,
    ::testing::Values(
        ModeCase{"OneDimensionalSkipsQr", 1, CodeFormat::kQrCode, "zbar qr", 0, 0, 1, 0},
        ModeCase{"OneDimensionalReadsCode128", 1, CodeFormat::kCode128, "QV-128", 1,
                 zbar::ZBAR_CODE128, 1, 0},
        ModeCase{"FullReadsQr", 2, CodeFormat::kQrCode, "zbar qr", 1, zbar::ZBAR_QRCODE, 2, 1},
        ModeCase{"FullReadsCode128", 2, CodeFormat::kCode128, "QV-128", 1, zbar::ZBAR_CODE128, 2,
                 1},
        ModeCase{"ZeroIsFull", 0, CodeFormat::kQrCode, "zbar qr", 1, zbar::ZBAR_QRCODE, 2, 1},
        ModeCase{"MinusOneIsFull", -1, CodeFormat::kQrCode, "zbar qr", 1, zbar::ZBAR_QRCODE, 2, 1}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// zbar's default symbologies stay as they are: UPC-A and UPC-E come back as
// EAN-13 with a leading zero, Codabar keeps its start and stop letters, and
// the stacked and matrix codes other than QR are not read.
struct FormatCase {
  const char* name;
  CodeFormat format;
  const char* text;
  int type;  // 0: nothing found
  // Differs from text where the symbology adds digits; not used when type is 0.
  const char* data;
};

class ZbarScanFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ZbarScanFormatTest, DefaultSymbologiesReadInBothModes) {
  const FormatCase& c = GetParam();
  Frame frame = GreyFrameWith(c.format, c.text);
  qvivs_pic_img_t working = frame.Picture();
  for (int mode : {barcode::kZbarScanOneDimensional, barcode::kZbarScanFull}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // A new pair for each mode, so the second mode cannot lean on what the first one set.
    barcode::ZbarFrame zbar_frame;
    const int found = c.type == 0 ? 0 : 1;
    EXPECT_EQ(barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &working, mode, kScanTag),
              found);
    std::vector<FoundSymbol> expected;
    if (found == 1) expected.push_back({c.type, c.data});
    EXPECT_EQ(AttachedSymbols(zbar_frame.image()), expected);
  }
}

// The EAN and UPC texts are given without their check digit, which the reader returns. For EAN-8
// 1234567 it is 3 * (1 + 3 + 5 + 7) + (2 + 4 + 6) = 60, so 0. UPC-E 0123456 is first expanded to
// 01234500006, gains check digit 5, and then a leading zero makes the thirteen digits
// 0012345000065.
INSTANTIATE_TEST_SUITE_P(
    Formats, ZbarScanFormatTest,
    ::testing::Values(
        FormatCase{"Code128", CodeFormat::kCode128, "Kit-128", zbar::ZBAR_CODE128, "Kit-128"},
        FormatCase{"Code39", CodeFormat::kCode39, "KIT39", zbar::ZBAR_CODE39, "KIT39"},
        FormatCase{"Code93", CodeFormat::kCode93, "KIT93", zbar::ZBAR_CODE93, "KIT93"},
        FormatCase{"Ean8", CodeFormat::kEan8, "1234567", zbar::ZBAR_EAN8, "12345670"},
        FormatCase{"Ean13", CodeFormat::kEan13, "123456789012", zbar::ZBAR_EAN13, "1234567890128"},
        FormatCase{"UpcA", CodeFormat::kUpcA, "12345678901", zbar::ZBAR_EAN13, "0123456789012"},
        FormatCase{"UpcE", CodeFormat::kUpcE, "0123456", zbar::ZBAR_EAN13, "0012345000065"},
        FormatCase{"Itf", CodeFormat::kItf, "123456", zbar::ZBAR_I25, "123456"},
        FormatCase{"Codabar", CodeFormat::kCodabar, "A1234B", zbar::ZBAR_CODABAR, "A1234B"},
        FormatCase{"DataMatrix", CodeFormat::kDataMatrix, "kit dm", 0, ""},
        FormatCase{"Pdf417", CodeFormat::kPdf417, "kit pdf", 0, ""}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// A frame size and whether it must draw the warning. Each warning case has just one odd value, so
// a check that skipped one of the three would be noticed.
struct SizeLogCase {
  const char* name;
  int width;
  int height;
  int stride;
  bool warns;
};

class ZbarScanLogTest : public ::testing::TestWithParam<SizeLogCase> {};

// The size line at the info level, and the warning line when any of
// stride, width and height is odd, under the tag the caller names.
TEST_P(ZbarScanLogTest, SizeLinesGoToTheCallersTag) {
  const SizeLogCase& c = GetParam();
  Frame frame(QVIVS_COLORSPACE_GRAY, c.width, c.height, 255, c.stride);
  qvivs_pic_img_t working = frame.Picture();
  const std::string sizes = "[s,w,h]=[" + std::to_string(c.stride) + "," + std::to_string(c.width) +
                            "," + std::to_string(c.height) + "]\n";
  // Two tags in turn show that the lines follow the argument and not a tag fixed inside the scan.
  for (const char* tag : {"OCR_barcode", "QrcodeDecode"}) {
    qv_test::ModuleLogLevelGuard guard(tag);
    AlgBaseFunc_SetLogLevel(tag, ALG_LOG_INFO);
    qv_test::ModuleLogCapture log;
    barcode::ZbarFrame zbar_frame;
    EXPECT_EQ(barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &working, 2, tag), 0);
    // The info line comes first and the warning second, and the vector comparison holds that
    // order. For OddWidth both end in [s,w,h]=[42,41,30]. The word warning appears twice in the
    // second line because the message itself begins with it, after the level.
    std::vector<std::string> expected = {std::string(tag) + " Info image_set_data " + sizes};
    if (c.warns) expected.push_back(std::string(tag) + " Warning warning image_set_data " + sizes);
    std::vector<std::string> lines;
    for (const auto& line : qv_test::ParseModuleLogLines(log.Lines()))
      lines.push_back(line.module + " " + line.level + " " + line.message);
    EXPECT_EQ(lines, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZbarScanLogTest,
                         ::testing::Values(SizeLogCase{"AllEven", 40, 30, 40, false},
                                           SizeLogCase{"OddWidth", 41, 30, 42, true},
                                           SizeLogCase{"OddStride", 40, 30, 41, true},
                                           SizeLogCase{"OddHeight", 40, 31, 40, true}),
                         [](const ::testing::TestParamInfo<SizeLogCase>& info) {
                           return info.param.name;
                         });

// At this level the info line is held back and only the warning is left. The frame is given no
// stride, and the expected line shows it equal to the width, 41.
TEST(ZbarScanTest, WarningAloneAtTheWarningLevel) {
  qv_test::ModuleLogLevelGuard guard(kScanTag);
  AlgBaseFunc_SetLogLevel(kScanTag, ALG_LOG_WARNING);
  Frame frame(QVIVS_COLORSPACE_GRAY, 41, 30, 255);
  qvivs_pic_img_t working = frame.Picture();
  qv_test::ModuleLogCapture log;
  barcode::ZbarFrame zbar_frame;
  barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &working, 1, kScanTag);
  EXPECT_EQ(qv_test::ModuleLogMessages(log.Lines()),
            (std::vector<std::string>{"warning image_set_data [s,w,h]=[41,41,30]\n"}));
}

// The zbar image is the plane itself, stride pixels wide: nothing is copied,
// written or freed (the frame frees its plane; asan sees a second free).
TEST(ZbarScanTest, ImageRefersToPlaneZeroWithTheStrideAsWidth) {
  Frame frame = GreyFrameWith(CodeFormat::kCode128, "QV-stride", 3);
  qvivs_pic_img_t working = frame.Picture();
  // Taken before the inner block and compared after it, when the zbar image and scanner are
  // already destroyed. The last checksum therefore reads the plane after their cleanup, which must
  // have left it allocated.
  const uint64_t before = Checksum(frame.Plane(0), frame.PlaneBytes(0));
  {
    barcode::ZbarFrame zbar_frame;
    // An earlier format of the image does not stay.
    zbar::zbar_image_set_format(zbar_frame.image(), zbar_fourcc('R', 'G', 'B', '3'));
    EXPECT_EQ(barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &working,
                                barcode::kZbarScanOneDimensional, kScanTag),
              1);
    const zbar::zbar_image_t* image = zbar_frame.image();
    EXPECT_EQ(zbar::zbar_image_get_format(image), zbar_fourcc('Y', '8', '0', '0'));
    // A zbar image has a width but no separate stride, so the 3 padding bytes of each row count as
    // pixels. With the true width instead, each row would start 3 bytes too early relative to the
    // one before and the picture would shear.
    EXPECT_EQ(zbar::zbar_image_get_width(image), static_cast<unsigned>(frame.width() + 3));
    EXPECT_EQ(zbar::zbar_image_get_height(image), static_cast<unsigned>(frame.height()));
    EXPECT_EQ(zbar::zbar_image_get_data(image), frame.Plane(0));
    EXPECT_EQ(zbar::zbar_image_get_data_length(image), frame.PlaneBytes(0));
  }
  EXPECT_EQ(Checksum(frame.Plane(0), frame.PlaneBytes(0)), before);
}

TEST(ZbarScanTest, SymbolsStayAttachedUntilTheNextScan) {
  Frame qr = GreyFrameWith(CodeFormat::kQrCode, "attached");
  // The blank frame has the size of the QR frame, so only the content can account for the change
  // in symbols.
  Frame blank(QVIVS_COLORSPACE_GRAY, qr.width(), qr.height());
  qvivs_pic_img_t qr_working = qr.Picture();
  qvivs_pic_img_t blank_working = blank.Picture();
  barcode::ZbarFrame zbar_frame;
  ASSERT_EQ(barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &qr_working,
                              barcode::kZbarScanFull, kScanTag),
            1);
  const std::vector<FoundSymbol> found = {{zbar::ZBAR_QRCODE, "attached"}};
  EXPECT_EQ(AttachedSymbols(zbar_frame.image()), found);
  // Read twice on purpose: walking the list must not use it up.
  EXPECT_EQ(AttachedSymbols(zbar_frame.image()), found);
  EXPECT_EQ(barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &blank_working,
                              barcode::kZbarScanFull, kScanTag),
            0);
  EXPECT_TRUE(AttachedSymbols(zbar_frame.image()).empty());
}

TEST(ZbarScanTest, MissingPlaneOrSizeIsRefusedUnscanned) {
  qv_test::ModuleLogLevelGuard guard(kScanTag);
  // With the most talkative level set, an empty capture at the end shows that the refusals come
  // before the size line is logged.
  AlgBaseFunc_SetLogLevel(kScanTag, ALG_LOG_VERBOSE);
  Frame frame(QVIVS_COLORSPACE_GRAY, 16, 16);
  barcode::ZbarFrame zbar_frame;
  qv_test::ModuleLogCapture log;
  struct Refusal {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(qvivs_pic_img_t*);
  };
  const Refusal refusals[] = {
      {"no plane", [](qvivs_pic_img_t* working) { working->buffer_addr1.addr1 = nullptr; }},
      {"stride 0", [](qvivs_pic_img_t* working) { working->image_info.stride = 0; }},
      {"negative stride", [](qvivs_pic_img_t* working) { working->image_info.stride = -16; }},
      {"height 0", [](qvivs_pic_img_t* working) { working->image_info.height = 0; }},
  };
  for (const Refusal& refusal : refusals) {
    // Taken anew for each case, so that one spoiled field does not carry over into the next.
    qvivs_pic_img_t working = frame.Picture();
    refusal.spoil(&working);
    EXPECT_EQ(barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &working, 2, kScanTag),
              -1)
        << refusal.name;
  }
  qvivs_pic_img_t working = frame.Picture();
  EXPECT_EQ(barcode::ZbarScan(nullptr, zbar_frame.scanner(), &working, 2, kScanTag), -1);
  EXPECT_EQ(barcode::ZbarScan(zbar_frame.image(), nullptr, &working, 2, kScanTag), -1);
  EXPECT_EQ(barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), nullptr, 2, kScanTag), -1);
  EXPECT_TRUE(log.Lines().empty());
  // The image was new and had no data, so a null pointer here means that no refused call attached
  // a plane to it.
  EXPECT_EQ(zbar::zbar_image_get_data(zbar_frame.image()), nullptr);
}

// Seeded planes of every shape, each in a buffer of exactly stride x height
// bytes (asan sees any read past it), scanned in both modes.
TEST(ZbarScanTest, SeededPlanesOfAnyShapeScanSafely) {
  const uint32_t seed = 172001;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Width, height and the bytes past the width in each row.
  const int shapes[][3] = {{1, 1, 0}, {2, 1, 1},   {1, 3, 2},    {7, 5, 0},
                           {7, 5, 1}, {33, 17, 3}, {161, 97, 0}, {640, 480, 1}};
  qv_test::ModuleLogLevelGuard guard(kScanTag);
  AlgBaseFunc_SetLogLevel(kScanTag, ALG_LOG_ERROR);
  // Shared by all shapes, although each plane is freed at the end of its turn. The image still
  // points at the old plane then, so the next scan has to replace that pointer without reading
  // through it.
  barcode::ZbarFrame zbar_frame;
  for (const auto& shape : shapes) {
    const int width = shape[0];
    const int height = shape[1];
    const int stride = width + shape[2];
    // The size is widened before the multiplication. The last shape takes (640 + 1) * 480 = 307680
    // bytes.
    std::vector<uint8_t> plane(static_cast<size_t>(stride) * height);
    // The generator yields 32 bits, and the shift keeps the top eight.
    for (uint8_t& byte : plane) byte = static_cast<uint8_t>(random() >> 24);
    const uint64_t before = Checksum(plane.data(), plane.size());
    qvivs_pic_img_t working{};
    working.image_info.width = width;
    working.image_info.height = height;
    working.image_info.stride = stride;
    working.image_info.color_space = QVIVS_COLORSPACE_GRAY;
    working.buffer_addr1.addr1 = plane.data();
    for (int mode : {1, 2}) {
      const int found =
          barcode::ZbarScan(zbar_frame.image(), zbar_frame.scanner(), &working, mode, kScanTag);
      // Noise may happen to decode as some short code, so the count is left open and only a
      // refusal, -1, fails.
      EXPECT_GE(found, 0) << width << "x" << height << " stride " << stride;
    }
    EXPECT_EQ(Checksum(plane.data(), plane.size()), before);
  }
}

}  // namespace
