/*
 * Tests the way from a picture to decoded text through the ZXing library. ZxingFourBytePixels
 * turns RGB rows into four-byte pixels, ImageReaderSource turns those into luminance, and
 * ZxingScan or ZxingQrScan decodes and appends to the caller's result list. The steps are checked
 * one by one and then together on drawn codes. Bad input makes the first two throw
 * ZxingAdapterError, while the scans turn failures into a return value of 0. The last test ties
 * the library's formats to the numbers that index the name table.
 */
#include "zxing_scan.h"

#include <ZXing/ImageView.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "barcode_format_table.h"
#include "code_image_kit.h"
#include "image_reader_source.h"
#include "zxing_format.h"

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::Frame;
using barcode_kit::Rect;

// Wraps the bytes in the shared array that the source and ZxingFourBytePixels work with.
ImageReaderSource::ByteArray ZxPixels(std::vector<uint8_t> bytes) {
  return std::make_shared<std::vector<uint8_t>>(std::move(bytes));
}

// The pixel has four bytes whatever components says, since the source steps by four bytes in every
// case; components only chooses how luminance is formed.
struct LumaCase {
  int components;
  uint8_t pixel[4];
  uint8_t luma;
};

TEST(ImageReaderSource, TurnsEachPixelIntoOneLuminanceByte) {
  const LumaCase cases[] = {
      {1, {10, 200, 30, 40}, 10}, {2, {10, 200, 30, 40}, 10},  {3, {255, 0, 0, 9}, 76},
      {3, {0, 255, 0, 9}, 150},   {3, {0, 0, 255, 9}, 29},     {4, {255, 255, 255, 0}, 255},
      {4, {0, 0, 0, 255}, 0},     {4, {200, 100, 50, 7}, 124},
  };
  for (const LumaCase& c : cases) {
    SCOPED_TRACE(c.components);
    // The pixel sits second in the row: a wrong pixel step reads the first.
    std::vector<uint8_t> bytes = {1, 2, 3, 4};
    bytes.insert(bytes.end(), c.pixel, c.pixel + 4);
    const ImageReaderSource source(ZxPixels(bytes), 2, 1, c.components);
    EXPECT_EQ((*source.Row(0))[1], c.luma);
    EXPECT_EQ((*source.Matrix())[1], c.luma);
  }
}

TEST(ImageReaderSource, MatchesTheLibraryLuminanceOnSeededPixels) {
  const unsigned seed = 173;
  std::mt19937 random(seed);
  const int width = 37, height = 11;
  std::vector<uint8_t> bytes(width * height * 4);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  // Three components over a buffer of four bytes a pixel, so the fourth byte is random filler that
  // must be skipped.
  const ImageReaderSource source(ZxPixels(bytes), width, height, 3);
  const auto matrix = source.Matrix();
  // Stops the test if the size is wrong, as the loop below indexes up to width * height.
  ASSERT_EQ(matrix->size(), static_cast<size_t>(width * height));
  for (int i = 0; i < width * height; ++i) {
    ASSERT_EQ((*matrix)[i], ZXing::RGBToLum(bytes[i * 4], bytes[i * 4 + 1], bytes[i * 4 + 2]))
        << "pixel " << i << " seed " << seed;
  }
}

TEST(ImageReaderSource, RefusesOtherDepthsOnTheFirstRequest) {
  for (int components : {0, 5}) {
    SCOPED_TRACE(components);
    // Built outside the try block, because the constructor has to accept these depths. The 16
    // bytes are right for 2 x 2 pixels, which leaves the depth as the only ground for refusal.
    const ImageReaderSource source(ZxPixels(std::vector<uint8_t>(16, 7)), 2, 2, components);
    // Both requests go to the same source, so Matrix must still refuse after Row has thrown.
    for (int request = 0; request < 2; ++request) {
      try {
        if (request == 0) {
          source.Row(0);
        } else {
          source.Matrix();
        }
        ADD_FAILURE() << "request " << request << " did not throw";
      } catch (const ZxingAdapterError& error) {
        EXPECT_STREQ(error.what(), "Unexpected image depth");
      }
    }
  }
}

TEST(ImageReaderSource, FillsTheCallersRowAndOffersNoCropOrRotation) {
  // With one component the first byte of each four is the luminance, so the rows read 9, 8 and 7,
  // 6.
  const ImageReaderSource source(ZxPixels({9, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 6, 0, 0, 0}), 2, 2,
                                 1);
  auto row = std::make_shared<std::vector<uint8_t>>(3, 0xEE);
  const auto returned = source.Row(1, row);
  EXPECT_EQ(returned, row);
  // A row longer than the width keeps its size, and the bytes past the width are left alone.
  EXPECT_EQ(*row, (std::vector<uint8_t>{7, 6, 0xEE}));
  auto short_row = std::make_shared<std::vector<uint8_t>>(1, 0xEE);
  // A row too short for the width must not be overrun; the returned row holds both pixels.
  EXPECT_EQ(*source.Row(0, short_row), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(*source.Row(0), (std::vector<uint8_t>{9, 8}));
  EXPECT_THROW(source.Row(2), ZxingAdapterError);
  EXPECT_THROW(source.Row(-1), ZxingAdapterError);
  EXPECT_FALSE(source.IsCropSupported());
  EXPECT_FALSE(source.IsRotateSupported());
  // 2 x 2 pixels need 16 bytes, so 15 are refused at construction, before a request could read
  // past the end.
  EXPECT_THROW(ImageReaderSource(ZxPixels(std::vector<uint8_t>(15)), 2, 2, 4), ZxingAdapterError);
  EXPECT_THROW(ImageReaderSource(nullptr, 1, 1, 4), ZxingAdapterError);
}

TEST(ZxingScan, RgbRowsAtTheirStrideBecomeFourBytePixels) {
  Frame frame(QVIVS_COLORSPACE_RGB24, 2, 2, 0, 8);  // two padding bytes per row
  const uint8_t rows[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  for (int y = 0; y < 2; ++y) std::memcpy(frame.Plane(0) + y * 8, rows[y], 6);
  const auto pixels = ZxingFourBytePixels(frame.Picture());
  EXPECT_EQ(*pixels,
            (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
  qvivs_pic_img_t narrow = frame.Picture();
  // A row of two RGB pixels takes 6 bytes, so at stride 5 the rows would overlap.
  narrow.image_info.stride = 5;
  EXPECT_THROW(ZxingFourBytePixels(narrow), ZxingAdapterError);
  // A pixel count whose 4-byte copy wraps a 32-bit size is refused.
  qvivs_pic_img_t huge = frame.Picture();
  // 40000 * 30000 is 1200000000 pixels, and four bytes for each make 4800000000, above the 32-bit
  // limit of 4294967295. The stride is exactly 3 * 40000, so the stride check does not refuse it
  // first. The plane is still the tiny one, so the refusal has to come before any pixel is read.
  huge.image_info.width = 40000;
  huge.image_info.height = 30000;
  huge.image_info.stride = 120000;
  EXPECT_THROW(ZxingFourBytePixels(huge), ZxingAdapterError);
  qvivs_pic_img_t no_plane = frame.Picture();
  no_plane.buffer_addr1.addr1 = nullptr;
  EXPECT_THROW(ZxingFourBytePixels(no_plane), ZxingAdapterError);
}

// An RGB24 frame holding one code, rows padded beyond 3 * width so that a
// scan ignoring the stride reads garbage.
Frame ZxCodeFrame(CodeFormat format, const std::string& text, int scale = 2) {
  const barcode_kit::CodeImage code = barcode_kit::MakeCode(format, text, scale, 10);
  // Leaves 12 pixels free at the sides and 10 above and below. The 9 extra bytes amount to three
  // pixels, so a scan that ignored them would slip three pixels further with each row.
  Frame frame(QVIVS_COLORSPACE_RGB24, code.width + 24, code.height + 20, 255,
              (code.width + 24) * 3 + 9);
  barcode_kit::Paste(frame, code, Rect{12, 10, code.width, code.height});
  return frame;
}

struct ReaderCase {
  CodeFormat format;
  const char* text;
  // Picks the reader: 1 for the one-dimensional formats, 2 for QR, 3 for Data Matrix.
  int kind;
  const char* read;  // null: nothing read
  int format_number;
};

// The EAN and UPC texts lack their check digit and come back with it: 400638133393 sums to 20 + 3
// * 23 = 89, so 1 is added. UPC-A and UPC-E keep their own formats here. ITF and Codabar are not
// read by kind 1, and the mixed rows hold a sound code that the chosen reader must pass over.
const ReaderCase kReaderCases[] = {
    {CodeFormat::kCode128, "Code-128 x", 1, "Code-128 x", kBarcodeFormatCode128},
    {CodeFormat::kCode39, "CODE39", 1, "CODE39", kBarcodeFormatCode39},
    {CodeFormat::kCode93, "CODE93", 1, "CODE93", kBarcodeFormatCode93},
    {CodeFormat::kEan8, "7654321", 1, "76543210", kBarcodeFormatEan8},
    {CodeFormat::kEan13, "400638133393", 1, "4006381333931", kBarcodeFormatEan13},
    {CodeFormat::kUpcA, "03600029145", 1, "036000291452", kBarcodeFormatUpcA},
    {CodeFormat::kUpcE, "0123456", 1, "01234565", kBarcodeFormatUpcE},
    {CodeFormat::kItf, "12345678", 1, nullptr, 0},
    {CodeFormat::kCodabar, "A40156B", 1, nullptr, 0},
    {CodeFormat::kQrCode, "one-d reader", 1, nullptr, 0},
    {CodeFormat::kQrCode, "qr reader", 2, "qr reader", kBarcodeFormatQrCode},
    {CodeFormat::kDataMatrix, "dm to qr", 2, nullptr, 0},
    {CodeFormat::kCode128, "128 to qr", 2, nullptr, 0},
    {CodeFormat::kDataMatrix, "dm reader", 3, "dm reader", kBarcodeFormatDataMatrix},
    {CodeFormat::kQrCode, "qr to dm", 3, nullptr, 0},
    {CodeFormat::kEan13, "400638133393", 3, nullptr, 0},
};

TEST(ZxingScan, EachReaderKindReadsItsFormatsOnly) {
  for (const ReaderCase& c : kReaderCases) {
    for (ZxingBinarizer binarizer : {ZxingBinarizer::kHybrid, ZxingBinarizer::kGlobalHistogram}) {
      SCOPED_TRACE(std::string(barcode_kit::FormatName(c.format)) + " kind " +
                   std::to_string(c.kind) + " binarizer " +
                   std::to_string(static_cast<int>(binarizer)));
      Frame frame = ZxCodeFrame(c.format, c.text);
      const qvivs_pic_img_t picture = frame.Picture();
      ZxingResultList results;
      const int read = ZxingScan(&picture, binarizer, &results, nullptr, c.kind);
      if (c.read == nullptr) {
        EXPECT_EQ(read, 0);
        EXPECT_TRUE(results.empty());
        continue;
      }
      EXPECT_EQ(read, 1);
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].text, c.read);
      EXPECT_EQ(results[0].format, c.format_number);
    }
  }
}

// The return value tells whether the list holds anything after the scan, not how many codes were
// found. One earlier entry plus one new one gives 1, not 2, and a blank picture also gives 1 as
// long as the list was not empty.
TEST(ZxingScan, AppendsAtTheEndAndCountsEarlierResults) {
  Frame qr = ZxCodeFrame(CodeFormat::kQrCode, "appended");
  const qvivs_pic_img_t qr_picture = qr.Picture();
  ZxingResultList results = {{"earlier", kBarcodeFormatCode39}};
  EXPECT_EQ(ZxingQrScan(&qr_picture, ZxingBinarizer::kHybrid, &results, nullptr), 1);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].text, "earlier");
  EXPECT_EQ(results[1].text, "appended");

  Frame blank(QVIVS_COLORSPACE_RGB24, 64, 48);
  const qvivs_pic_img_t blank_picture = blank.Picture();
  EXPECT_EQ(ZxingScan(&blank_picture, ZxingBinarizer::kHybrid, &results, nullptr, 1), 1);
  EXPECT_EQ(results.size(), 2u);
  ZxingResultList empty;
  EXPECT_EQ(ZxingScan(&blank_picture, ZxingBinarizer::kHybrid, &empty, nullptr, 1), 0);
}

TEST(ZxingScan, GreyImagePrintsTheColourSpaceLineAndReadsNothing) {
  Frame grey(QVIVS_COLORSPACE_GRAY, 128, 128);
  // A real QR code is in the picture, so the lack of a result comes from the colour space.
  const barcode_kit::CodeImage code = barcode_kit::MakeCode(CodeFormat::kQrCode, "grey", 3, 4);
  barcode_kit::Paste(grey, code, Rect{10, 10, code.width, code.height});
  const qvivs_pic_img_t picture = grey.Picture();
  ZxingResultList results = {{"earlier", kBarcodeFormatQrCode}};
  testing::internal::CaptureStdout();
  const int read = ZxingQrScan(&picture, ZxingBinarizer::kHybrid, &results, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[scan with zxing : colorspace = RGB or Y or NV21]");
  // Zero in spite of the earlier entry: a refused picture returns before the list is consulted,
  // unlike a scan that finds nothing.
  EXPECT_EQ(read, 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].text, "earlier");
}

// Injected in turn below, so that a standard exception and the adapter's own type are both shown
// to stay inside the scan.
void ZxThrowRuntimeError() { throw std::runtime_error("injected"); }
void ZxThrowAdapterError() { throw ZxingAdapterError("injected"); }

TEST(ZxingScan, AFailureInsideTheScanAppendsNothing) {
  Frame qr = ZxCodeFrame(CodeFormat::kQrCode, "never appended");
  const qvivs_pic_img_t picture = qr.Picture();
  for (void (*fault)() : {&ZxThrowRuntimeError, &ZxThrowAdapterError}) {
    SetZxingScanFaultForTesting(fault);
    ZxingResultList results;
    const int read = ZxingQrScan(&picture, ZxingBinarizer::kHybrid, &results, nullptr);
    // Cleared before the checks, since the hook would otherwise stay set for later scans,
    // including the last one here.
    SetZxingScanFaultForTesting(nullptr);
    EXPECT_EQ(read, 0);
    EXPECT_TRUE(results.empty());
  }
  // The same picture is read once the fault is gone, so the empty results above were due to the
  // fault, and a failed scan does not spoil the next.
  ZxingResultList results;
  EXPECT_EQ(ZxingQrScan(&picture, ZxingBinarizer::kHybrid, &results, nullptr), 1);
}

TEST(ZxingScan, LibraryFormatsTakeTheTablesNamesAndNumbers) {
  struct {
    ZXing::BarcodeFormat format;
    int number;
    const char* name;
  } const rows[] = {
      {ZXing::BarcodeFormat::None, 0, ""},
      {ZXing::BarcodeFormat::Aztec, 1, "AZT_EC"},
      {ZXing::BarcodeFormat::Codabar, 2, "Codabar"},
      {ZXing::BarcodeFormat::Code39, 3, "Code 39"},
      {ZXing::BarcodeFormat::Code93, 4, "Code 93"},
      {ZXing::BarcodeFormat::Code128, 5, "Code 128"},
      {ZXing::BarcodeFormat::DataMatrix, 6, "DM Code"},
      {ZXing::BarcodeFormat::EAN8, 7, "EAN-8"},
      {ZXing::BarcodeFormat::EAN13, 8, "EAN-13"},
      {ZXing::BarcodeFormat::ITF, 9, "ITF"},
      {ZXing::BarcodeFormat::MaxiCode, 10, "MAXICODE"},
      {ZXing::BarcodeFormat::PDF417, 11, "PDF417"},
      {ZXing::BarcodeFormat::QRCode, 12, "QR Code"},
      {ZXing::BarcodeFormat::DataBar, 13, "RSS_14"},
      {ZXing::BarcodeFormat::DataBarExpanded, 14, "RSS_EXPANDED"},
      {ZXing::BarcodeFormat::UPCA, 15, "UPC-A"},
      {ZXing::BarcodeFormat::UPCE, 16, "UPC-E"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int number = ZxingFormatNumber(row.format);
    EXPECT_EQ(number, row.number);
    // Guards the lookup below, where the number is used directly as an index into the table.
    ASSERT_LT(number, kBarcodeFormatCount);
    EXPECT_STREQ(BarcodeFormatNameTable[number].name, row.name);
  }
  EXPECT_EQ(std::string(BarcodeFormatNameTable[17].name), "UPC_EAN_EXTENSION");
  // A library format with no row of its own must get a number beyond the named entries, so that it
  // cannot pass for one of them.
  EXPECT_GT(ZxingFormatNumber(ZXing::BarcodeFormat::MicroQRCode), 17);
}

}  // namespace
