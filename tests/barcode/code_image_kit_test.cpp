/*
 * Checks the code-drawing kit itself, so that tests built on its pictures can rely on them.
 * MakeCode renders a symbol, Paste puts it into a Frame of some colour space, and ReadBack decodes
 * that frame into formats and texts. The first test takes a table of symbols round that path in
 * four colour spaces. The others pin what a plain round trip would not show: pixel geometry, the
 * mapping of turned points, pictures that must not decode, and the plane layout handed out by
 * Picture.
 */
#include "code_image_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::CodeImage;
using barcode_kit::Frame;
using barcode_kit::PointF;
using barcode_kit::Rect;

struct KitCode {
  CodeFormat format;
  const char* text;
  const char* read_back;  // with the check digit the writer adds
};

// The EAN and UPC texts lack their check digit, which reading adds. For 123456789012 the digits
// sum with weights 1 and 3 to 26 + 3 * 22 = 92, so 8 completes the next ten. Codabar reads back
// without its A and B, which are start and stop characters.
const KitCode kKitCodes[] = {
    {CodeFormat::kQrCode, "kit qr 1", "kit qr 1"},
    {CodeFormat::kDataMatrix, "kit datamatrix", "kit datamatrix"},
    {CodeFormat::kAztec, "kit aztec", "kit aztec"},
    {CodeFormat::kPdf417, "kit pdf417", "kit pdf417"},
    {CodeFormat::kCode128, "Kit-128", "Kit-128"},
    {CodeFormat::kCode39, "KIT39", "KIT39"},
    {CodeFormat::kCode93, "KIT93", "KIT93"},
    {CodeFormat::kEan8, "1234567", "12345670"},
    {CodeFormat::kEan13, "123456789012", "1234567890128"},
    {CodeFormat::kUpcA, "12345678901", "123456789012"},
    {CodeFormat::kUpcE, "0123456", "01234565"},
    {CodeFormat::kItf, "123456", "123456"},
    {CodeFormat::kCodabar, "A1234B", "1234"},
};

const int kKitColourSpaces[] = {QVIVS_COLORSPACE_GRAY, QVIVS_COLORSPACE_RGB24,
                                QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_I420};

// Every format the kit writes reads back with its text from every kind of
// frame: a wrong module scale, a transposed paste or a code drawn into the
// wrong plane would lose it.
TEST(CodeImageKit, EveryFormatReadsBackFromEveryFrameKind) {
  for (const KitCode& kit : kKitCodes) {
    const CodeImage code = barcode_kit::MakeCode(kit.format, kit.text, 3, 10);
    for (int colour_space : kKitColourSpaces) {
      SCOPED_TRACE(std::string(barcode_kit::FormatName(kit.format)) + " in colour space " +
                   std::to_string(colour_space));
      // Adds 40 and 30 pixels of margin and rounds up to even, because NV12 and I420 halve both
      // sides for chroma. A width of 87 gives 128 / 2 * 2 = 128.
      Frame frame(colour_space, (code.width + 41) / 2 * 2, (code.height + 31) / 2 * 2, 255);
      barcode_kit::Paste(frame, code, Rect{24, 18, code.width, code.height});
      const auto found = barcode_kit::ReadBack(frame);
      // Has to stop the test on a mismatch, since the next lines index found[0].
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].format, barcode_kit::FormatName(kit.format));
      EXPECT_EQ(found[0].text, kit.read_back);
    }
  }
}

TEST(CodeImageKit, SymbolGeometryFollowsScaleAndQuietZone) {
  const CodeImage qr = barcode_kit::MakeCode(CodeFormat::kQrCode, "0123", 4, 2);
  EXPECT_EQ(qr.modules_wide, 21);  // version 1
  // 21 modules plus a quiet zone of 2 on both sides, at 4 pixels each, make 100.
  EXPECT_EQ(qr.width, (21 + 4) * 4);
  EXPECT_EQ(qr.height, (21 + 4) * 4);
  // The finder's centre is ink, the quiet zone and the finder's white ring
  // paper.
  const PointF centre = barcode_kit::QrFinderCentre(qr, barcode_kit::QrCorner::kBottomLeft);
  EXPECT_EQ(qr.At(static_cast<int>(centre.x), static_cast<int>(centre.y)), 0);
  // Two modules below the centre of the seven-module finder lies its white ring, at 4 pixels a
  // module.
  EXPECT_EQ(qr.At(static_cast<int>(centre.x), static_cast<int>(centre.y) + 2 * 4), 255);
  // The quiet zone covers pixels 0 to 7, so 7 is its last one and 8 the first of the top-left
  // finder.
  EXPECT_EQ(qr.At(2 * 4 - 1, 2 * 4 - 1), 255);
  EXPECT_EQ(qr.At(2 * 4, 2 * 4), 0);

  const CodeImage bars = barcode_kit::MakeCode(CodeFormat::kCode128, "A", 2, 10, 33);
  EXPECT_EQ(bars.height, 33);
  EXPECT_EQ(bars.At(10 * 2 - 1, 0), 255);
  // The bars reach down to the last of the 33 rows.
  EXPECT_EQ(bars.At(10 * 2, 32), 0);  // every code starts with a bar
}

// A turned paste lands the finder centres where CodeToFrame says, and the
// turned code still reads.
TEST(CodeImageKit, TurnedPasteMatchesItsPointMapping) {
  const CodeImage code = barcode_kit::MakeCode(CodeFormat::kQrCode, "turned", 4, 4);
  const Rect at{60, 50, code.width, code.height};
  for (double degrees : {30.0, 90.0, -45.0}) {
    SCOPED_TRACE(degrees);
    Frame frame(QVIVS_COLORSPACE_GRAY, 260, 240);
    barcode_kit::Paste(frame, code, at, degrees);
    for (auto corner : {barcode_kit::QrCorner::kTopLeft, barcode_kit::QrCorner::kTopRight,
                        barcode_kit::QrCorner::kBottomLeft}) {
      const PointF p =
          barcode_kit::CodeToFrame(code, at, degrees, barcode_kit::QrFinderCentre(code, corner));
      // The finder's core is three modules, here 12 pixels, so cutting the point to whole pixels
      // still hits ink.
      EXPECT_LT(frame.Luma(static_cast<int>(p.x), static_cast<int>(p.y)), 40);
    }
    const auto found = barcode_kit::ReadBack(frame);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, "turned");
  }
  // Clockwise on the screen: the top-right finder of a quarter turn sits
  // bottom-right.
  const PointF top_right = barcode_kit::CodeToFrame(
      code, at, 90.0, barcode_kit::QrFinderCentre(code, barcode_kit::QrCorner::kTopRight));
  // An anticlockwise turn would put this finder top-left and fail both checks.
  EXPECT_GT(top_right.x, at.x + at.width / 2.0);
  EXPECT_GT(top_right.y, at.y + at.height / 2.0);
}

TEST(CodeImageKit, DamageAndNoiseMakeCodesUnreadable) {
  const CodeImage code = barcode_kit::MakeCode(CodeFormat::kQrCode, "damage", 3, 4);
  Frame damaged(QVIVS_COLORSPACE_GRAY, 120, 120);
  barcode_kit::Paste(damaged, code, Rect{10, 10, code.width, code.height});
  // Blackens the upper half, and with it two of the three finders.
  barcode_kit::FillRect(damaged, Rect{10, 10, code.width, code.height / 2}, 0);
  EXPECT_TRUE(barcode_kit::ReadBack(damaged).empty());

  Frame noise(QVIVS_COLORSPACE_GRAY, 120, 120);
  barcode_kit::FillNoise(noise, 7);
  EXPECT_TRUE(barcode_kit::ReadBack(noise).empty());

  // A mild blur and noise keep a generous code readable.
  Frame soft(QVIVS_COLORSPACE_RGB24, 140, 140);
  barcode_kit::Paste(soft, code, Rect{20, 20, code.width, code.height});
  barcode_kit::Blur(soft, 1);
  barcode_kit::AddNoise(soft, 11, 20);
  const auto found = barcode_kit::ReadBack(soft);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text, "damage");
}

TEST(CodeImageKit, PictureRecordDescribesThePlanes) {
  Frame i420(QVIVS_COLORSPACE_I420, 64, 32, 200, 80);
  const qvivs_pic_img_t picture = i420.Picture();
  // A luma stride of 80 for 64 pixels gives chroma rows of 40 bytes, 16 of them. The second plane
  // starts 2560 bytes after the first, the third 640 after the second.
  EXPECT_EQ(picture.image_info.stride, 80);
  EXPECT_EQ(picture.image_info.uv_stride, 40);
  EXPECT_EQ(static_cast<uint8_t*>(picture.buffer_addr1.addr2),
            static_cast<uint8_t*>(picture.buffer_addr1.addr1) + 80 * 32);
  EXPECT_EQ(static_cast<uint8_t*>(picture.buffer_addr1.addr3),
            static_cast<uint8_t*>(picture.buffer_addr1.addr2) + 40 * 16);
  EXPECT_EQ(i420.Plane(0)[63], 200);
  EXPECT_EQ(i420.Plane(0)[64], 0x5A);  // row padding
  EXPECT_EQ(i420.Plane(1)[0], 128);

  Frame rgb(QVIVS_COLORSPACE_RGB24, 10, 4);
  // With no stride given the rows are packed: 10 pixels of 3 bytes.
  EXPECT_EQ(rgb.Picture().image_info.stride, 30);
  EXPECT_EQ(rgb.Picture().buffer_addr1.addr2, nullptr);
  // Refused here are an odd width for halved chroma, a stride of 7 for a row of 8 bytes, and
  // letters in a digits-only code.
  EXPECT_THROW(Frame(QVIVS_COLORSPACE_NV12, 7, 4), std::invalid_argument);
  EXPECT_THROW(Frame(QVIVS_COLORSPACE_GRAY, 8, 4, 255, 7), std::invalid_argument);
  EXPECT_THROW(barcode_kit::MakeCode(CodeFormat::kEan13, "not digits", 2, 10), std::runtime_error);
}

}  // namespace
