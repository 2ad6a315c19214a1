/*
 * Exercises QR scanning at two levels: QuircScan on whole picture records, and the quirc locator
 * driven by hand through resize, begin, filling the buffer, end, count, extract and decode.
 * Pictures come from barcode_kit, which encodes a text, pastes the code into a Frame and lends out
 * a picture record pointing at that frame's bytes. One locator is reused across several pictures
 * within a test, so state left from an earlier picture would show up. The last test also sends
 * noise, stripes and records without pixel planes through ZxingScan.
 */
#include "quirc_scan.h"

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "code_image_kit.h"
#include "zxing_scan.h"

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::CodeImage;
using barcode_kit::Frame;
using barcode_kit::Rect;

// A failed ASSERT returns from the test body at once, so the locator is released by its owner and
// not by a call at the end.
struct LocatorDeleter {
  void operator()(quirc* q) const { quirc_destroy(q); }
};
using Locator = std::unique_ptr<quirc, LocatorDeleter>;

// Centres the code in a white grey-level frame. At 3 pixels a module and 4 quiet modules a side, a
// 21-module symbol is (21 + 8) * 3 = 87 pixels wide, which just fits a 90 by 96 frame at offset
// (1, 4). A longer text that needs a 25-module symbol would take 99 pixels and be clipped there.
Frame QuircCodeFrame(const std::string& text, int width, int height, int stride = 0) {
  const CodeImage code = barcode_kit::MakeCode(CodeFormat::kQrCode, text, 3, 4);
  Frame frame(QVIVS_COLORSPACE_GRAY, width, height, 255, stride);
  barcode_kit::Paste(
      frame, code,
      Rect{(width - code.width) / 2, (height - code.height) / 2, code.width, code.height});
  return frame;
}

TEST(QuircScan, DecodesAQrCodeAndNothingElse) {
  Locator locator(quirc_new());
  ASSERT_NE(locator, nullptr);
  quirc_data data;
  // Rows padded beyond the width: a copy that ignores the stride loses the
  // code.
  Frame qr = QuircCodeFrame("quirc payload", 200, 200, 211);
  qvivs_pic_img_t picture = qr.Picture();
  ASSERT_EQ(QuircScan(locator.get(), &picture, &data), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(data.payload), "quirc payload");
  EXPECT_EQ(data.payload_len, 13);

  // The same locator has just decoded a code, so a result of 0 here also shows that the earlier
  // find is not reported again.
  Frame blank(QVIVS_COLORSPACE_GRAY, 200, 200);
  picture = blank.Picture();
  EXPECT_EQ(QuircScan(locator.get(), &picture, &data), 0);

  Frame matrix(QVIVS_COLORSPACE_GRAY, 120, 120);
  const CodeImage dm = barcode_kit::MakeCode(CodeFormat::kDataMatrix, "not a qr", 4, 2);
  barcode_kit::Paste(matrix, dm, Rect{20, 20, dm.width, dm.height});
  picture = matrix.Picture();
  EXPECT_EQ(QuircScan(locator.get(), &picture, &data), 0);
}

// The sizes shrink, grow and shrink again on one locator. Each text names its own size, so a
// payload left over from the previous round cannot pass for the current one.
TEST(QuircScan, KeepsWorkingAcrossSmallerAndLargerSizes) {
  Locator locator(quirc_new());
  quirc_data data;
  const int sizes[][2] = {{200, 200}, {90, 96}, {320, 240}, {90, 96}};
  for (const auto& size : sizes) {
    const std::string text = "size " + std::to_string(size[0]) + "x" + std::to_string(size[1]);
    SCOPED_TRACE(text);
    Frame frame = QuircCodeFrame(text, size[0], size[1]);
    const qvivs_pic_img_t picture = frame.Picture();
    ASSERT_EQ(QuircScan(locator.get(), &picture, &data), 1);
    EXPECT_EQ(reinterpret_cast<const char*>(data.payload), text);
  }
}

TEST(QuircLocator, CountsEveryCodeAndRefusesEmptyExtracts) {
  Locator locator(quirc_new());
  ASSERT_EQ(quirc_resize(locator.get(), 260, 120), 0);
  int width = 0, height = 0;
  uint8_t* buffer = quirc_begin(locator.get(), &width, &height);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(width, 260);
  EXPECT_EQ(height, 120);
  Frame frame(QVIVS_COLORSPACE_GRAY, 260, 120);
  const CodeImage left = barcode_kit::MakeCode(CodeFormat::kQrCode, "left", 3, 4);
  const CodeImage right = barcode_kit::MakeCode(CodeFormat::kQrCode, "right", 3, 4);
  // The two 87-pixel codes cover columns 10 to 96 and 150 to 236, so their quiet zones stay apart
  // and both end inside the 260 by 120 picture.
  barcode_kit::Paste(frame, left, Rect{10, 20, left.width, left.height});
  barcode_kit::Paste(frame, right, Rect{150, 20, right.width, right.height});
  // One flat copy is enough only because this frame was built with stride 0, which packs its rows
  // to exactly 260 bytes. A padded frame would need a copy row by row.
  std::copy(frame.Plane(0), frame.Plane(0) + 260 * 120, buffer);
  quirc_end(locator.get());
  ASSERT_EQ(quirc_count(locator.get()), 2);
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) {
    quirc_code code;
    quirc_data data;
    quirc_extract(locator.get(), i, &code);
    ASSERT_EQ(quirc_decode(&code, &data), QUIRC_SUCCESS);
    texts.emplace_back(reinterpret_cast<const char*>(data.payload));
  }
  // The test does not rely on the order in which the locator numbers the codes.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"left", "right"}));

  // With two codes found, the valid indexes are 0 and 1. Index 2 is the first one past the end and
  // -1 lies below the start; both must give an extract that decodes to an error.
  quirc_code missing;
  quirc_data data;
  quirc_extract(locator.get(), 2, &missing);
  EXPECT_EQ(quirc_decode(&missing, &data), QUIRC_ERROR_INVALID_CODE);
  EXPECT_EQ(data.payload[0], 0);
  quirc_extract(locator.get(), -1, &missing);
  EXPECT_EQ(quirc_decode(&missing, &data), QUIRC_ERROR_INVALID_CODE);
  // A new picture forgets the codes of the last one.
  quirc_begin(locator.get(), nullptr, nullptr);
  EXPECT_EQ(quirc_count(locator.get()), 0);
  EXPECT_EQ(quirc_resize(locator.get(), -1, 5), -1);
  // A size whose byte count wraps a 32-bit size_t is refused, not truncated.
  EXPECT_EQ(quirc_resize(locator.get(), 65536, 65537), -1);
  // The two refused resizes must leave the earlier picture in place: same buffer address, same
  // width. The second one asked for 65536 * 65537 bytes, which is 65536 more than 32 bits can
  // hold.
  EXPECT_EQ(quirc_begin(locator.get(), &width, &height), buffer);
  EXPECT_EQ(width, 260);
  EXPECT_EQ(quirc_resize(nullptr, 5, 5), -1);
  EXPECT_EQ(quirc_begin(nullptr, &width, &height), nullptr);
  EXPECT_EQ(quirc_count(nullptr), 0);
  quirc_destroy(nullptr);
}

// The largest code holds 2953 bytes; in the Windows-1252 character set each
// byte 0x80 is a euro sign, three bytes of UTF-8: 2900 of them make 8700.
TEST(QuircLocator, AnOverlongPayloadIsADecodeErrorNotAnOverrun) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setEncoding(ZXing::CharacterSet::Cp1252).setEccLevel(0).setMargin(4);
  const std::wstring euros(2900, L'\u20AC');
  const ZXing::BitMatrix symbol = writer.encode(euros, 0, 0);
  const int scale = 3;
  // So many bytes need the largest symbol, 177 modules wide. With the margin of 4 on both sides
  // that makes 185 modules, or 555 pixels a side.
  const int side = symbol.width() * scale;
  Locator locator(quirc_new());
  ASSERT_EQ(quirc_resize(locator.get(), side, side), 0);
  uint8_t* buffer = quirc_begin(locator.get(), nullptr, nullptr);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x)
      buffer[y * side + x] = symbol.get(x / scale, y / scale) ? 0 : 255;
  }
  quirc_end(locator.get());
  // The code must be located first, so that the error below comes from the payload's length and
  // not from a symbol that was never found.
  ASSERT_EQ(quirc_count(locator.get()), 1);
  quirc_code code;
  quirc_data data;
  quirc_extract(locator.get(), 0, &code);
  EXPECT_EQ(quirc_decode(&code, &data), QUIRC_ERROR_DATA_OVERFLOW);
  EXPECT_EQ(data.payload_len, 0);
  EXPECT_EQ(data.payload[0], 0);
}

// Seeded noise, stripes, tiny and large pictures through both scans and the
// locator: nothing to read, nothing to crash on.
TEST(BarcodeScans, OddPicturesAreSafe) {
  // The seed goes into the trace text, so a failing noise picture can be produced again.
  const unsigned seed = 17301;
  std::mt19937 random(seed);
  Locator locator(quirc_new());
  const int sizes[][2] = {{1, 1}, {2, 2}, {3, 1}, {17, 5}, {640, 480}};
  for (const auto& size : sizes) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      SCOPED_TRACE("size " + std::to_string(size[0]) + "x" + std::to_string(size[1]) + " pattern " +
                   std::to_string(pattern) + " seed " + std::to_string(seed));
      // Both strides are wider than the row's pixels, by 3 bytes for grey and 1 for RGB24, so even
      // the 1 by 1 picture has padding.
      Frame grey(QVIVS_COLORSPACE_GRAY, size[0], size[1], 255, size[0] + 3);
      Frame rgb(QVIVS_COLORSPACE_RGB24, size[0], size[1], 255, size[0] * 3 + 1);
      for (Frame* frame : {&grey, &rgb}) {
        for (int y = 0; y < size[1]; ++y) {
          for (int x = 0; x < size[0]; ++x) {
            // Pattern 0 is noise, drawn separately for the two frames. Pattern 1 gives vertical
            // stripes 3 pixels wide: columns 0 to 2 black, 3 to 5 white. Pattern 2 gives
            // diagonals, white where (x + y) % 7 is 0, 1 or 2.
            const uint8_t value = pattern == 0   ? static_cast<uint8_t>(random())
                                  : pattern == 1 ? ((x / 3) % 2) * 255
                                                 : ((x + y) % 7 < 3) * 255;
            frame->SetLuma(x, y, value);
          }
        }
      }
      const qvivs_pic_img_t grey_picture = grey.Picture();
      const qvivs_pic_img_t rgb_picture = rgb.Picture();
      quirc_data data;
      EXPECT_EQ(QuircScan(locator.get(), &grey_picture, &data), 0);
      for (int kind = 1; kind <= 3; ++kind) {
        ZxingResultList results;
        QrFinderPatternInfo info{};
        EXPECT_EQ(ZxingScan(&rgb_picture, ZxingBinarizer::kHybrid, &results, &info, kind), 0);
        EXPECT_EQ(ZxingScan(&rgb_picture, ZxingBinarizer::kGlobalHistogram, &results, &info, kind),
                  0);
      }
    }
  }
  // Pictures the scans cannot read from at all.
  qvivs_pic_img_t broken{};
  // Size, stride and colour space agree with each other (10 pixels of 3 bytes make 30), but the
  // plane addresses stay null from the zero initialisation. Only the missing pixels can make the
  // scans return 0.
  broken.image_info.color_space = QVIVS_COLORSPACE_RGB24;
  broken.image_info.width = 10;
  broken.image_info.height = 10;
  broken.image_info.stride = 30;
  ZxingResultList results;
  EXPECT_EQ(ZxingScan(&broken, ZxingBinarizer::kHybrid, &results, nullptr, 2), 0);
  EXPECT_EQ(ZxingScan(nullptr, ZxingBinarizer::kHybrid, &results, nullptr, 2), 0);
  quirc_data data;
  EXPECT_EQ(QuircScan(locator.get(), &broken, &data), 0);
  EXPECT_EQ(QuircScan(nullptr, &broken, &data), 0);
}

}  // namespace
