// Writing decoded codes into their results: zbar's symbol names and types,
// the text copy's limit, and the three libraries' results through the
// general decoder with scripted scans.
#include "barcode_result_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "barcode_format_table.h"
#include "decoder_test_support.h"
#include "zbar_symbols.h"

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::Rect;
using decoder_test::DetectionRecord;
using decoder_test::ResultAt;
using decoder_test::ScanCall;

// A result with its own text buffer. result.text points into the text member, so the object must
// outlive the use of its result, and a copy would still point at the first object's buffer.
struct EmptyResult {
  BarcodeResult result{};
  std::vector<char> text = std::vector<char>(BARCODE_RESULT_TEXT_SIZE, '\0');
  EmptyResult() {
    result.text = text.data();
    // 9 is a class that no writer sets in these tests, so a 9 found afterwards means the class was
    // left alone.
    result.code_class = 9;
  }
};

TEST(BarcodeResultWriterTest, ZbarSymbolsWriteThisSystemsNamesAndKnownTypes) {
  struct Case {
    int type;
    const char* name;
    int32_t code_class;
    int32_t code_type;
  };
  // The name and the kept type are decided apart: type 1 has no name but stays 1, while 0, 3 and
  // 16 fall back to 1000. The class is 2 for the QR code and 1 for the rest, unknown types
  // included.
  const Case cases[] = {
      {64, "QR Code", 2, 64}, {128, "Code 128", 1, 128}, {35, "GS1 DataBar Expande", 1, 35},
      {25, "I2/5", 1, 25},    {1, "other", 1, 1},  // kept, though unnamed
      {0, "other", 1, 1000},                       // neither kept nor named
      {16, "other", 1, 1000}, {3, "other", 1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EmptyResult r;
    barcode::WriteZbarSymbol(&r.result, c.type, "12345", 5);
    EXPECT_STREQ(r.result.type_name, c.name);
    EXPECT_EQ(r.result.code_class, c.code_class);
    EXPECT_EQ(r.result.code_type, c.code_type);
    EXPECT_STREQ(r.result.text, "12345");
    EXPECT_EQ(r.result.text_len, 5);
  }
}

TEST(BarcodeResultWriterTest, ZxingFormatsWriteTheirNameClassAndType) {
  struct Case {
    int format;
    const char* name;
    int32_t code_class;
    int32_t code_type;
  };
  // A format without a class leaves the 9 from EmptyResult in place, and its type becomes 1000.
  // Codabar shows that a format can have a name and still lack both; numbers outside the table,
  // negative ones too, leave the name empty.
  const Case cases[] = {
      {kBarcodeFormatCodabar, "Codabar", 9, 1000},  // the class stays
      {kBarcodeFormatNone, "", 9, 1000},
      {kBarcodeFormatDataMatrix, "DM Code", 3, 6},
      {kBarcodeFormatUpcEanExtension, "UPC_EAN_EXTENSION", 1, 5},
      {kBarcodeFormatMicroQrCode, "", 9, 1000},  // beyond the table
      {-3, "", 9, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EmptyResult r;
    barcode::WriteZxingResult(&r.result, {"text", c.format});
    EXPECT_STREQ(r.result.type_name, c.name);
    EXPECT_EQ(r.result.code_class, c.code_class);
    EXPECT_EQ(r.result.code_type, c.code_type);
  }
}

// A long text keeps 1999 bytes and its terminator; a shorter text that
// follows leaves nothing of the longer one behind.
TEST(BarcodeResultWriterTest, TextIsCutToTheBufferAndOverwrittenWhole) {
  EmptyResult r;
  const std::string long_text(2500, 'a');
  barcode::WriteCodeText(&r.result, long_text.data(), long_text.size());
  EXPECT_EQ(r.result.text_len, 1999);
  EXPECT_EQ(std::string(r.result.text), long_text.substr(0, 1999));
  barcode::WriteCodeText(&r.result, "short", 5);
  EXPECT_EQ(r.result.text_len, 5);
  EXPECT_STREQ(r.result.text, "short");
  // Index 5 holds the terminator of "short"; index 6 held an 'a' from the long text. A plain
  // string copy would leave that 'a', so a zero here means the rest was cleared as well.
  EXPECT_EQ(r.text[6], '\0');
}

TEST(BarcodeResultWriterTest, ResetKeepsClassTypeAndArea) {
  EmptyResult r;
  r.result.code_type = 64;
  r.result.area = 77;
  // This fills the text and name that the reset must clear, and changes the class from 9 to the 2
  // expected below.
  barcode::WriteQuircPayload(&r.result, "payload");
  r.result.corners[2] = {5, 6};
  r.result.reserved0[399] = 1;
  barcode::ResetBarcodeResult(&r.result);
  EXPECT_EQ(r.result.code_class, 2);
  EXPECT_EQ(r.result.code_type, 64);
  EXPECT_EQ(r.result.area, 77);
  EXPECT_EQ(r.result.text_len, 0);
  EXPECT_STREQ(r.result.text, "");
  EXPECT_STREQ(r.result.type_name, "");
  // The bitwise or is zero only when both coordinates are.
  EXPECT_EQ(r.result.corners[2].x | r.result.corners[2].y, 0);
  EXPECT_EQ(r.result.reserved0[399], 0);
}

// One region of `sub_type` decoded by the scripted scans.
class WritingTest : public decoder_test::DecoderTest {
 protected:
  // Runs a whole Process call and returns a reference into record_, which is valid until that
  // record is freed. The script must be installed first, and the locals it captures by reference
  // must live through this call. A second call needs the earlier record and decoder released
  // first, since both members are overwritten.
  const BarcodeResult& DecodeOne(int32_t sub_type) {
    decoder_ = decoder_test::ReadyDecoder("XCODE_DECODE", 2);
    picture_ = decoder_test::PictureOf(frame_);
    detections_ = std::make_unique<DetectionRecord>(
        std::vector<decoder_test::Region>{{{100, 100, 120, 80}, sub_type}});
    record_ = decoder_->AllocOutputMem();
    qvpipe::OperatorDataMap inputs = {{"a.frame", decoder_test::Borrow(&picture_)},
                                      {"a.od_out", decoder_test::Borrow(&detections_->record)}};
    qvpipe::OperatorDataMap outputs = {{"a.oc_out", decoder_test::Borrow(record_)}};
    EXPECT_EQ(decoder_->Process(inputs, outputs), 0);
    EXPECT_EQ(static_cast<qvpipe_output_oc_t*>(record_)->obj_num, 1);
    return ResultAt(record_, 0);
  }
  // The decoder allocated the record, so it has to free it before it is destroyed itself. The null
  // check covers tests that use their own decoder or have already given this one away.
  void TearDown() override {
    if (decoder_ != nullptr) {
      decoder_->FreeOutputMem(record_);
      decoder_test::DestroyPrinting(std::move(decoder_));
    }
    DecoderTest::TearDown();
  }

  barcode_kit::Frame frame_{QVIVS_COLORSPACE_GRAY, 320, 240};
  qvvis_pic_v2_t picture_{};
  std::unique_ptr<DetectionRecord> detections_;
  std::unique_ptr<barcode::BarcodeDecoderCommon> decoder_;
  void* record_ = nullptr;
};

// A grey picture of the codes, side by side, for a real zbar scan.
barcode_kit::Frame CodesPicture(const std::vector<std::pair<CodeFormat, std::string>>& codes) {
  barcode_kit::Frame picture(QVIVS_COLORSPACE_GRAY, 640, 200);
  // Starts 20 pixels in and leaves 40 between codes, because bar codes need a blank zone at their
  // sides to be told apart.
  int x = 20;
  for (const auto& code : codes) {
    const barcode_kit::CodeImage image = barcode_kit::MakeCode(
        code.first, code.second, code.first == CodeFormat::kQrCode ? 4 : 2, 6, 80);
    barcode_kit::Paste(picture, image, {x, 40, image.width, image.height});
    x += image.width + 40;
  }
  return picture;
}

TEST_F(WritingTest, ZbarQrCodeInAOneDimensionalRegionWritesAQrCode) {
  barcode_kit::Frame qr = CodesPicture({{CodeFormat::kQrCode, "QR IN 1D"}});
  decoder_test::InstallScript([&](const ScanCall& call) {
    // Returning 0 reports that nothing was found, so the decoder moves on through its steps until
    // it asks zbar.
    if (call.library != "zbar") return 0;
    const qvivs_pic_img_t picture = qr.Picture();
    // Scans the prepared picture instead of the region's pixels, but with the decoder's own image
    // and scanner, so the symbols end up where the decoder reads them. The full scan lets a QR
    // code turn up in a region of type 1.
    return barcode::ZbarScan(call.zbar_image, call.zbar_scanner, &picture, barcode::kZbarScanFull,
                             "OCR_barcode");
  });
  const BarcodeResult& result = DecodeOne(1);
  EXPECT_STREQ(result.text, "QR IN 1D");
  EXPECT_STREQ(result.type_name, "QR Code");
  EXPECT_EQ(result.code_class, 2);
  EXPECT_EQ(result.code_type, 64);
}

TEST_F(WritingTest, ZbarScanWithTwoSymbolsWritesTheLast) {
  barcode_kit::Frame two =
      CodesPicture({{CodeFormat::kCode128, "LEFT-1"}, {CodeFormat::kCode128, "RIGHT-2"}});
  std::vector<barcode::ZbarSymbol> seen;
  decoder_test::InstallScript([&](const ScanCall& call) {
    if (call.library != "zbar") return 0;
    const qvivs_pic_img_t picture = two.Picture();
    const int found = barcode::ZbarScan(call.zbar_image, call.zbar_scanner, &picture,
                                        barcode::kZbarScanOneDimensional, "OCR_barcode");
    // The list is copied during the callback, while the image still holds the symbols of this
    // scan.
    seen = barcode::ZbarAttachedSymbols(call.zbar_image);
    return found;
  });
  const BarcodeResult& result = DecodeOne(1);
  // Stops here unless both codes were found, since the lines below index both. Which one is last
  // is taken from the scan's own list rather than from the position in the picture.
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_NE(seen[0].data, seen[1].data);
  EXPECT_EQ(std::string(result.text), seen[1].data);
  EXPECT_STREQ(result.type_name, "Code 128");
  EXPECT_EQ(result.code_type, 128);
}

TEST_F(WritingTest, ZxingResultsWriteTheFirstWithItsFormat) {
  struct Case {
    int32_t sub_type;
    int format;
    const char* name;
    int32_t code_class;
  };
  // Neither format has a class of its own, so the 4 expected here is the region's type, which was
  // in the result before the text was written.
  const Case cases[] = {{4, kBarcodeFormatCodabar, "Codabar", 4}, {4, kBarcodeFormatNone, "", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    decoder_test::InstallScript([&](const ScanCall& call) {
      if (call.library != "zxing") return 0;
      call.results->push_back({"A40156B", c.format});
      call.results->push_back({"second", kBarcodeFormatQrCode});
      return 1;
    });
    // The reference points into record_, so all checks come before the record is freed at the end
    // of the pass.
    const BarcodeResult& result = DecodeOne(c.sub_type);
    EXPECT_STREQ(result.text, "A40156B");
    EXPECT_STREQ(result.type_name, c.name);
    EXPECT_EQ(result.code_class, c.code_class);
    EXPECT_EQ(result.code_type, 1000);
    decoder_->FreeOutputMem(record_);
    // Moving the decoder out leaves the member null, which keeps TearDown from freeing the record
    // of the last pass a second time.
    decoder_test::DestroyPrinting(std::move(decoder_));
  }
}

TEST_F(WritingTest, LongZxingTextKeeps1999Bytes) {
  const std::string text(2500, 'k');
  decoder_test::InstallScript([&](const ScanCall& call) {
    if (call.library != "zxing") return 0;
    call.results->push_back({text, kBarcodeFormatQrCode});
    return 1;
  });
  const BarcodeResult& result = DecodeOne(2);
  EXPECT_EQ(result.text_len, 1999);
  EXPECT_EQ(std::string(result.text), text.substr(0, 1999));
}

TEST_F(WritingTest, QuircPayloadWritesAQrCode) {
  decoder_test::InstallScript([&](const ScanCall& call) {
    if (call.library != "quirc") return 0;
    // The payload is a byte array, hence the cast; strcpy also writes the terminator that ends the
    // text.
    std::strcpy(reinterpret_cast<char*>(call.payload->payload), "from quirc");
    return 1;
  });
  const BarcodeResult& result = DecodeOne(0);
  EXPECT_STREQ(result.text, "from quirc");
  EXPECT_STREQ(result.type_name, "QR Code");
  EXPECT_EQ(result.code_class, 2);
  EXPECT_EQ(result.code_type, 64);
  // The other libraries report nothing, so the success is booked under the step that asks quirc,
  // index 6 for type 0.
  EXPECT_EQ(decoder_->stats(0).step_success[6], 1);
}

// The statistics at the end: printed only at the Info level or above, with
// a warning when the counts do not add up.
TEST_F(WritingTest, DestructorPrintsTheStatisticsOfTheKindsSeen) {
  // One region of two decodes at the first step.
  int scans = 0;
  // The counter spans both regions: the first scan of all succeeds, which settles the first region
  // at step 0, and every later one finds nothing, so the second region fails after all its steps.
  decoder_test::InstallScript([&](const ScanCall&) { return scans++ == 0 ? 1 : 0; });
  auto decoder = decoder_test::ReadyDecoder("XCODE_DECODE", 2);
  barcode_kit::Frame frame(QVIVS_COLORSPACE_GRAY, 320, 240);
  qvvis_pic_v2_t picture = decoder_test::PictureOf(frame);
  DetectionRecord detections({{{20, 20, 100, 100}, 2}, {{160, 20, 100, 100}, 2}});
  void* record = decoder->AllocOutputMem();
  qvpipe::OperatorDataMap inputs = {{"a.frame", decoder_test::Borrow(&picture)},
                                    {"a.od_out", decoder_test::Borrow(&detections.record)}};
  qvpipe::OperatorDataMap outputs = {{"a.oc_out", decoder_test::Borrow(record)}};
  EXPECT_EQ(decoder->Process(inputs, outputs), 0);
  decoder->FreeOutputMem(record);
  // Drops what was logged so far, so that the check after the destruction sees that step's lines
  // alone.
  TakeLines("OCR_barcode");
  EXPECT_EQ(decoder_test::DestroyPrinting(std::move(decoder)),
            "\n\n\n"
            "type-2 num =     1    0    0    0    0    0    0    0    0\n"
            "type-2 rate = 1/2 = 0.500000\n"
            "type-2 time = 0.00 ms | 0.00 ms/code!\n");
  // One success and one failure add up to the two attempts, so no warning is due.
  EXPECT_TRUE(TakeLines("OCR_barcode").empty());

  // Below the Info level only the newlines; a mismatch warns.
  auto quiet = decoder_test::ReadyDecoder("XCODE_DECODE", 1);
  // Two attempts against one failure and no success: 0 + 1 is not 2, the mismatch the warning is
  // about.
  quiet->stats(3).attempts = 2;
  quiet->stats(3).failures = 1;
  AlgBaseFunc_SetLogLevel("OCR_barcode", ALG_LOG_WARNING);
  EXPECT_EQ(decoder_test::DestroyPrinting(std::move(quiet)), "\n\n\n");
  auto mismatched = decoder_test::ReadyDecoder("XCODE_DECODE", 1);
  mismatched->stats(3).attempts = 2;
  mismatched->stats(3).failures = 1;
  // The level has to be back at Info before the decoder is destroyed, because the destructor is
  // what consults it. The lines taken next would otherwise mix the earlier decoder's output into
  // the comparison.
  AlgBaseFunc_SetLogLevel("OCR_barcode", ALG_LOG_INFO);
  TakeLines("OCR_barcode");
  decoder_test::DestroyPrinting(std::move(mismatched));
  EXPECT_EQ(TakeLines("OCR_barcode"),
            std::vector<std::string>{"Warning barcode decoded num check err!\n"});
}

}  // namespace
