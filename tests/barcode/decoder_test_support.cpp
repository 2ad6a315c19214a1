/*
 * Builds the records the decoder tests feed in and reads back what the decoders write. The record
 * builders keep raw pointers into their own vectors, and Borrow wraps such a record for a stream
 * map without taking ownership. Scripted scans share one process-wide function: InstallScript
 * stores it and points the cascade at a table of forwarders, which pack their arguments into a
 * ScanCall. DecoderTest brackets a test with SDK start and stop, log capture and removal of the
 * script.
 */
#include "decoder_test_support.h"

#include <cstring>

#include "alg_module_log.h"
#include "decode_base.h"
#include "frame_picture_v2.h"
#include "qvivs_sdk.h"

namespace decoder_test {
namespace {

// The scan table holds plain function pointers, which cannot capture, so the script lives in this
// static where the forwarders reach it.
ScanScript& Script() {
  static ScanScript script;
  return script;
}

int ZbarThroughScript(zbar::zbar_image_s* image, zbar::zbar_image_scanner_s* scanner,
                      const qvivs_pic_img_t* working, int mode, const char*) {
  return Script()({"zbar", working, image, scanner, nullptr, nullptr, nullptr, mode});
}
// The binarizer is dropped, so a script cannot tell a hybrid scan from a global-histogram one.
int ZxingThroughScript(const qvivs_pic_img_t* image, ZxingBinarizer, ZxingResultList* results,
                       QrFinderPatternInfo* finder, int kind) {
  return Script()({"zxing", image, nullptr, nullptr, results, finder, nullptr, kind});
}
int QuircThroughScript(quirc*, const qvivs_pic_img_t* image, quirc_data* data) {
  return Script()({"quirc", image, nullptr, nullptr, nullptr, nullptr, data, 0});
}
const barcode::CascadeScans kThroughScript = {&ZbarThroughScript, &ZxingThroughScript,
                                              &QuircThroughScript};

}  // namespace

qvvis_pic_v2_t PictureOf(barcode_kit::Frame& frame) { return barcode_kit::PictureV2Of(frame); }

// The far edges are inclusive: x 20 with width 100 gives left 20 and right 119. The casts do not
// check that a coordinate fits 16 bits.
qvpipe_rect_s16_t RectOf(const barcode_kit::Rect& at) {
  return {static_cast<int16_t>(at.x), static_cast<int16_t>(at.y),
          static_cast<int16_t>(at.x + at.width - 1), static_cast<int16_t>(at.y + at.height - 1)};
}

DetectionRecord::DetectionRecord(const std::vector<Region>& regions) {
  objects.assign(regions.size(), qvpipe_od_object_t{});
  for (size_t i = 0; i < regions.size(); ++i) {
    objects[i].size = QVPIPE_OD_OBJECT_SIZE;
    objects[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    objects[i].rect = RectOf(regions[i].at);
    objects[i].sub_type = regions[i].sub_type;
  }
  record.size = QVPIPE_OUTPUT_OD_SIZE;
  record.struct_type = QVPIPE_STRUCT_TYPE_OD;
  // Points into this object's own vector, which must not grow afterwards; a copy of the struct
  // would still point at the original's objects.
  record.objects = objects.empty() ? nullptr : objects.data();
  record.num = static_cast<int32_t>(objects.size());
}

// `classes` is indexed without a check, so it needs an entry for each rectangle.
ClassifiedRecord::ClassifiedRecord(const std::vector<barcode_kit::Rect>& rects,
                                   const std::vector<int>& classes) {
  objects.assign(rects.size(), qvpipe_oc_object_t{});
  attributes.resize(rects.size());
  slots.resize(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    objects[i].rect = RectOf(rects[i]);
    // Each object names itself as its source, so a test can tell which input an output entry came
    // from.
    objects[i].source_info = &objects[i];
    if (classes[i] >= 0) {
      // A first class attribute the last one overrides, and an attribute
      // of another label.
      qvpipe_attr_sint32_t stale{32, QVPIPE_ATTR_TYPE_SINT32, 0, QVPIPE_ATTR_LABEL_CLASS, 99, 0,
                                 {}};
      qvpipe_attr_sint32_t other{32, QVPIPE_ATTR_TYPE_SINT32, 0, 7, 55, 0, {}};
      qvpipe_attr_sint32_t last{
          32, QVPIPE_ATTR_TYPE_SINT32, 0, QVPIPE_ATTR_LABEL_CLASS, classes[i], 0, {}};
      // For class 3 the values run 99, 3, 55: a reader taking the first class attribute gets 99,
      // and one ignoring labels gets 55.
      attributes[i] = {stale, last, other};
    }
    // Addresses are taken after the assignment above, which may reallocate attributes[i].
    for (auto& attribute : attributes[i]) slots[i].push_back(&attribute);
    objects[i].attr_array = slots[i].empty() ? nullptr : slots[i].data();
    objects[i].attr_num = static_cast<int32_t>(slots[i].size());
  }
  record.size = QVPIPE_OUTPUT_OC_SIZE;
  record.struct_type = QVPIPE_STRUCT_TYPE_OC;
  record.meta_attr = objects.empty() ? nullptr : objects.data();
  record.obj_num = static_cast<int32_t>(objects.size());
}

// The deleter does nothing, so the record must outlive the map entry. The const is cast away to
// let inputs and outputs share one map type.
std::shared_ptr<void> Borrow(const void* record) {
  return std::shared_ptr<void>(const_cast<void*>(record), [](void*) {});
}

BarcodeResult& ResultAt(void* record, int i) {
  auto* out = static_cast<qvpipe_output_oc_t*>(record);
  return *static_cast<BarcodeResult*>(
      static_cast<qvpipe_attr_custom_t*>(out->meta_attr[i].attr_array[0])->payload);
}

std::unique_ptr<barcode::BarcodeDecoderCommon> MakeDecoder(const std::string& name,
                                                           std::string* printed) {
  testing::internal::CaptureStdout();
  barcode::DecodeBase* made = barcode::DecodeClassMap().at(name)();
  const std::string lines = testing::internal::GetCapturedStdout();
  if (printed != nullptr) *printed = lines;
  // The cast gives null when the registered class is not a BarcodeDecoderCommon; ReadyDecoder
  // checks for that.
  return std::unique_ptr<barcode::BarcodeDecoderCommon>(
      dynamic_cast<barcode::BarcodeDecoderCommon*>(made));
}

// `more` is spliced in right after the number, so it must be empty or start with a comma, as in `,
// "subtype": 3`.
std::unique_ptr<barcode::BarcodeDecoderCommon> ReadyDecoder(const std::string& name, int meta_num,
                                                            const std::string& more) {
  auto decoder = MakeDecoder(name);
  EXPECT_NE(decoder, nullptr);
  const std::string config =
      "{\"alg_params\": {\"meta_num\": " + std::to_string(meta_num) + more + "}}";
  EXPECT_EQ(decoder->ParseConfig(config), 0);
  qvpipe_create_oc_tag block{};
  EXPECT_EQ(decoder->Init(&block), 0);
  return decoder;
}

std::string DestroyPrinting(std::unique_ptr<barcode::BarcodeDecoderCommon> decoder) {
  testing::internal::CaptureStdout();
  // Deleting here, inside the capture, is what catches the destructor's output; left to the
  // parameter's own end of life, it would come after the capture was read.
  decoder.reset();
  return testing::internal::GetCapturedStdout();
}

void InstallScript(ScanScript script) {
  Script() = std::move(script);
  barcode::SetCascadeScansForTesting(&kThroughScript);
}

// The table is withdrawn before the script is emptied, because calling an empty std::function
// throws.
void RemoveScript() {
  barcode::SetCascadeScansForTesting(nullptr);
  Script() = nullptr;
}

void DecoderTest::SetUp() {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  AlgBaseFunc_SetLogLevel("OCR_barcode", ALG_LOG_INFO);
  AlgBaseFunc_SetLogLevel("QrcodeDecode", ALG_LOG_INFO);
  log_ = std::make_unique<qv_test::ModuleLogCapture>();
  block_.base = &base_;
}

void DecoderTest::TearDown() {
  // Runs even when the test installed no script, so a test need not clean up after a failed
  // assertion.
  RemoveScript();
  log_.reset();
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

std::vector<std::string> DecoderTest::TakeLines(const std::string& tag) {
  std::vector<std::string> lines;
  for (const auto& line : qv_test::ParseModuleLogLines(log_->Lines()))
    if (line.module == tag) lines.push_back(line.level + " " + line.message);
  // Clears the whole capture, so lines of other tags that were not taken yet are lost too.
  log_->Clear();
  return lines;
}

}  // namespace decoder_test
