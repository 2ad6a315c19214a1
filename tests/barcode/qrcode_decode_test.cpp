// The QR Code decoder: subtype configuration, the class attribute, the
// selection and compaction of objects, enhanced pictures before the frame's
// crop, and its own log tag and memory handle.
#include "qrcode_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alg_module_log.h"
#include "decoder_test_support.h"

namespace {

using barcode_kit::CodeFormat;
using barcode_kit::Rect;
using decoder_test::ClassifiedRecord;
using decoder_test::ResultAt;
using Lines = std::vector<std::string>;

// The registry name creates the decoder, while the tag picks its lines out of the log; the two are
// spelt differently.
constexpr char kQrcode[] = "QRCODE_DECODE";
constexpr char kQrTag[] = "QrcodeDecode";

// Returns the box of the whole pasted image, margin included. The tests use it both as the
// object's rectangle and as the area to paint over when a code has to vanish.
Rect PasteQr(barcode_kit::Frame& frame, const std::string& text, int x, int y) {
  const barcode_kit::CodeImage code = barcode_kit::MakeCode(CodeFormat::kQrCode, text, 4, 2);
  barcode_kit::Paste(frame, code, {x, y, code.width, code.height});
  return {x, y, code.width, code.height};
}

// Three QR Codes in a frame, and enhanced pictures each holding one code.
class QrcodeDecodeTest : public decoder_test::DecoderTest {
 protected:
  void SetUp() override {
    // The base goes first, since it starts the SDK and the log capture. In TearDown it goes last,
    // after the decoder is gone.
    DecoderTest::SetUp();
    rects_ = {PasteQr(frame_, "FRAME0", 20, 20), PasteQr(frame_, "FRAME1", 220, 20),
              PasteQr(frame_, "FRAME2", 420, 20)};
    // The record refers to the frame's planes, so a test may still paint on frame_ afterwards and
    // the decoder sees the change.
    picture_ = decoder_test::PictureOf(frame_);
  }
  void TearDown() override {
    // Null when the test kept its decoder in a local variable or has already destroyed it. The
    // output memory goes back through the decoder that allocated it, so it is freed before the
    // decoder is deleted.
    if (decoder_ != nullptr) {
      decoder_->FreeOutputMem(record_);
      decoder_test::DestroyPrinting(std::move(decoder_));
    }
    DecoderTest::TearDown();
  }

  // `more` follows the meta_num value and so starts with a comma. Allocation comes last, once the
  // decoder is configured and initialised.
  void Ready(int meta_num, const std::string& more) {
    decoder_ = decoder_test::ReadyDecoder(kQrcode, meta_num, more);
    record_ = decoder_->AllocOutputMem();
  }
  // Enhanced pictures with the texts given.
  void Enhance(const std::vector<std::string>& texts) {
    // Each call replaces the earlier set, so a test can change the number of pictures between two
    // frames.
    enhanced_frames_.clear();
    enhanced_pictures_.clear();
    for (const std::string& text : texts) {
      enhanced_frames_.emplace_back(new barcode_kit::Frame(QVIVS_COLORSPACE_NV12, 160, 160));
      PasteQr(*enhanced_frames_.back(), text, 20, 20);
    }
    for (auto& frame : enhanced_frames_)
      enhanced_pictures_.push_back(decoder_test::PictureOf(*frame));
    // Taken after the loop, because push_back may move the vector's storage while it grows.
    list_.images = enhanced_pictures_.data();
    list_.num_frame = static_cast<int32_t>(enhanced_pictures_.size());
    enhanced_.img_list = &list_;
  }
  int32_t Process(const ClassifiedRecord& objects, bool with_enhanced) {
    qvpipe::OperatorDataMap inputs = {{"c.frame", decoder_test::Borrow(&picture_)},
                                      {"c.oc_out", decoder_test::Borrow(&objects.record)}};
    // Without enhanced pictures the stream is absent from the map, not present with an empty list.
    if (with_enhanced) inputs["c.ig_out"] = decoder_test::Borrow(&enhanced_);
    qvpipe::OperatorDataMap outputs = {{"c.oc_out", decoder_test::Borrow(record_)}};
    return decoder_->Process(inputs, outputs);
  }
  const qvpipe_output_oc_t& Out() const { return *static_cast<qvpipe_output_oc_t*>(record_); }
  // Texts come in output order, and an object that was not decoded contributes an empty string.
  // The record is reused between calls, so this reflects the latest Process.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (int i = 0; i < Out().obj_num; ++i) texts.push_back(ResultAt(record_, i).text);
    return texts;
  }

  barcode_kit::Frame frame_{QVIVS_COLORSPACE_NV12, 640, 240};
  qvvis_pic_v2_t picture_{};
  std::vector<Rect> rects_;
  // Held by pointer so that the frames keep their addresses while the vector grows.
  std::vector<std::unique_ptr<barcode_kit::Frame>> enhanced_frames_;
  std::vector<qvvis_pic_v2_t> enhanced_pictures_;
  qvpipe_image_list_t list_{};
  qvpipe_output_ig_t enhanced_{};
  std::unique_ptr<barcode::BarcodeDecoderCommon> decoder_;
  void* record_ = nullptr;
};

TEST_F(QrcodeDecodeTest, ConstructorPrintsBothLines) {
  std::string printed;
  auto decoder = decoder_test::MakeDecoder(kQrcode, &printed);
  EXPECT_EQ(printed, "DecodeBase Constrator.\nQrcodeDecode Constrator.\n");
  // Discards what construction logged, so that the check below sees just the destructor's line.
  TakeLines(kQrTag);
  EXPECT_EQ(decoder_test::DestroyPrinting(std::move(decoder)), "\n\n\n");
  // This decoder was not initialised and has no memory handle, which its release reports as an
  // error.
  EXPECT_EQ(TakeLines(kQrTag),
            Lines{"Error [qrcode_decode] Release qrcode_decode failed, hMem is nullptr!\n"});
}

// Each case runs the whole path after parsing. A refused configuration still allows Init and
// Process, which returns 0 but selects nothing: no subtype was stored, and the three objects all
// have a class.
TEST_F(QrcodeDecodeTest, SubtypeIsAnIntegerOrAnArray) {
  struct Case {
    std::string params;
    int32_t result;
    Lines lines;
    Lines texts;  // of objects of classes 3, 7, 3
  };
  // With classes 3, 7 and 3, subtype 7 picks the middle object and the list [3, 5] the outer two;
  // 5 matches nothing and does no harm.
  const Case cases[] = {
      {R"("meta_num": 8, "subtype": 7)", 0, {}, {"FRAME1"}},
      {R"("meta_num": 8, "subtype": [3, 5])", 0, {}, {"FRAME0", "FRAME2"}},
      {R"("meta_num": 8, "subtype": "3")", -1, {"Error Invalid subtype format!\n"}, {}},
      // A failing meta_num stops before the subtype.
      {R"("meta_num": "8", "subtype": "3")", -1, {"Error Invalid meta_num format!\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    auto decoder = decoder_test::MakeDecoder(kQrcode);
    TakeLines(kQrTag);
    EXPECT_EQ(decoder->ParseConfig("{\"alg_params\": {" + c.params + "}}"), c.result);
    EXPECT_EQ(TakeLines(kQrTag), c.lines);
    qvpipe_create_oc_tag block{};
    ASSERT_EQ(decoder->Init(&block), 0);
    decoder_ = std::move(decoder);
    record_ = decoder_->AllocOutputMem();
    ClassifiedRecord objects(rects_, {3, 7, 3});
    EXPECT_EQ(Process(objects, false), 0);
    EXPECT_EQ(Texts(), c.texts);
    decoder_->FreeOutputMem(record_);
    // Moving the pointer out leaves decoder_ null, so TearDown does not free the same output a
    // second time.
    decoder_test::DestroyPrinting(std::move(decoder_));
  }
}

TEST_F(QrcodeDecodeTest, ClassIsTheLastIntegerAttributeOfLabelTwo) {
  // The first object carries 99, 3 and then 55 under another label, so 3 shows that both the order
  // and the label count. The second has a null attribute array and must give -1.
  ClassifiedRecord objects(rects_, {3, -1, 12});
  EXPECT_EQ(barcode::QrcodeDecode::ObjectClass(objects.objects[0]), 3);
  EXPECT_EQ(barcode::QrcodeDecode::ObjectClass(objects.objects[1]), -1);
  EXPECT_EQ(barcode::QrcodeDecode::ObjectClass(objects.objects[2]), 12);
}

// Selected objects are written one after another: class 2, the input
// object's source and rectangle.
TEST_F(QrcodeDecodeTest, SelectedObjectsAreCompacted) {
  Ready(8, R"(, "subtype": [3])");
  ClassifiedRecord objects(rects_, {3, 7, 3});
  EXPECT_EQ(Process(objects, false), 0);
  ASSERT_EQ(Out().obj_num, 2);
  EXPECT_EQ(Out().service_type, 61);
  // Output entry 1 comes from input object 2, because the object of class 7 between them leaves no
  // gap.
  const int inputs[] = {0, 2};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const qvpipe_oc_object_t& input = objects.objects[inputs[i]];
    const BarcodeResult& result = ResultAt(record_, i);
    // The input objects point at themselves as source, so this ties the entry to the exact object
    // it was made from.
    EXPECT_EQ(Out().meta_attr[i].source_info, input.source_info);
    EXPECT_EQ(result.code_class, 2);
    EXPECT_EQ(result.code_type, 64);
    EXPECT_STREQ(result.text, inputs[i] == 0 ? "FRAME0" : "FRAME2");
    EXPECT_EQ(result.corners[2].x, input.rect.right);
    EXPECT_EQ(result.corners[2].y, input.rect.bottom);
    // The edges are inclusive and the area is their plain difference, so a box 100 pixels wide and
    // high counts 99 by 99, or 9801, not 10000.
    EXPECT_EQ(result.area,
              (input.rect.right - input.rect.left) * (input.rect.bottom - input.rect.top));
  }
  // Only the two selected objects count as attempts; the skipped one does not.
  EXPECT_EQ(decoder_->stats(2).attempts, 2);
  EXPECT_EQ(decoder_->stats(2).failures, 0);
}

// One enhanced picture per selected object: they are decoded first; any
// other count leaves them unused.
TEST_F(QrcodeDecodeTest, EnhancedPicturesComeFirstWhenThereIsOnePerSelectedObject) {
  Ready(8, R"(, "subtype": [3])");
  ClassifiedRecord objects(rects_, {3, 7, 3});
  // Pictures pair with selected objects, not with inputs: ENH1 belongs to input object 2.
  Enhance({"ENH0", "ENH1"});
  EXPECT_EQ(Process(objects, true), 0);
  EXPECT_EQ(Texts(), (Lines{"ENH0", "ENH1"}));
  // Three pictures equal the number of input objects but not the two selected, so the whole list
  // is ignored and both texts come from the frame.
  Enhance({"ENH0", "ENH1", "ENH2"});
  EXPECT_EQ(Process(objects, true), 0);
  EXPECT_EQ(Texts(), (Lines{"FRAME0", "FRAME2"}));
}

// An enhanced picture without a code falls back to the frame's crop.
TEST_F(QrcodeDecodeTest, UnreadableEnhancedPictureFallsBackToTheFrame) {
  Ready(8, R"(, "subtype": 3)");
  ClassifiedRecord objects(rects_, {3, 7, 7});
  Enhance({"ENH0"});
  // Whitens the picture after its record was made, which keeps the count right while removing the
  // code.
  barcode_kit::FillRect(*enhanced_frames_[0], {0, 0, 160, 160}, 255);
  EXPECT_EQ(Process(objects, true), 0);
  EXPECT_EQ(Texts(), Lines{"FRAME0"});
  // Two pictures were tried for this object, yet it is one attempt, and the successful fallback
  // leaves no failure.
  EXPECT_EQ(decoder_->stats(2).attempts, 1);
  EXPECT_EQ(decoder_->stats(2).failures, 0);
}

// Without "subtype" only objects without a class are selected.
TEST_F(QrcodeDecodeTest, WithoutSubtypeOnlyClasslessObjectsAreDecoded) {
  Ready(8, "");
  // The object of class 3 is the one left out, although its code is just as readable as the
  // others.
  ClassifiedRecord objects(rects_, {-1, 3, -1});
  EXPECT_EQ(Process(objects, false), 0);
  EXPECT_EQ(Texts(), (Lines{"FRAME0", "FRAME2"}));
}

// Decoded in neither the enhanced picture nor the crop: one attempt, one
// failure, an entry of class 2 without text.
TEST_F(QrcodeDecodeTest, UndecodedObjectCountsOneFailure) {
  Ready(8, R"(, "subtype": 3)");
  barcode_kit::FillRect(frame_, rects_[0], 255);
  ClassifiedRecord objects(rects_, {3, 7, 7});
  Enhance({"ENH0"});
  barcode_kit::FillRect(*enhanced_frames_[0], {0, 0, 160, 160}, 255);
  EXPECT_EQ(Process(objects, true), 0);
  // The failed object still gets its entry, so a reader must look at the text and not at the count
  // to know whether a code was read.
  ASSERT_EQ(Out().obj_num, 1);
  EXPECT_EQ(ResultAt(record_, 0).code_class, 2);
  EXPECT_STREQ(ResultAt(record_, 0).text, "");
  EXPECT_EQ(decoder_->stats(2).attempts, 1);
  EXPECT_EQ(decoder_->stats(2).failures, 1);
}

// Leaves out one required stream at a time. Each refusal returns -2 and logs a single line naming
// the stream; taking the lines after each call keeps the cases apart.
TEST_F(QrcodeDecodeTest, MissingStreamsRefuseTheFrame) {
  Ready(8, R"(, "subtype": 3)");
  ClassifiedRecord objects(rects_, {3, 3, 3});
  qvpipe::OperatorDataMap outputs = {{"c.oc_out", decoder_test::Borrow(record_)}};
  // Enhanced pictures are supplied here, which shows that they do not stand in for the objects.
  qvpipe::OperatorDataMap no_objects = {{"c.frame", decoder_test::Borrow(&picture_)},
                                        {"c.ig_out", decoder_test::Borrow(&enhanced_)}};
  TakeLines(kQrTag);
  EXPECT_EQ(decoder_->Process(no_objects, outputs), -2);
  EXPECT_EQ(TakeLines(kQrTag), Lines{"Error stream [input oc_out] is missing, nothing decoded!\n"});
  qvpipe::OperatorDataMap no_frame = {{"c.oc_out", decoder_test::Borrow(&objects.record)}};
  EXPECT_EQ(decoder_->Process(no_frame, outputs), -2);
  EXPECT_EQ(TakeLines(kQrTag), Lines{"Error stream [frame] is missing, nothing decoded!\n"});
  qvpipe::OperatorDataMap all_in = {{"c.frame", decoder_test::Borrow(&picture_)},
                                    {"c.oc_out", decoder_test::Borrow(&objects.record)}};
  qvpipe::OperatorDataMap no_out;
  EXPECT_EQ(decoder_->Process(all_in, no_out), -2);
  EXPECT_EQ(TakeLines(kQrTag),
            Lines{"Error stream [output oc_out] is missing, nothing decoded!\n"});
  // None of the three refused frames may count as an attempt.
  EXPECT_EQ(decoder_->stats(2).attempts, 0);
}

}  // namespace
