// What the decoder tests share: frames with generated codes as the graph's
// picture record, detection and classification input records, the frame's
// stream maps, the decoders' output entries, scripted scans and the
// decoders made with their console lines kept out of the test output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "barcode_decoder_common.h"
#include "code_image_kit.h"
#include "decode_cascade.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "records/qvpipe_barcode_result.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"

namespace decoder_test {

// The graph's picture record over the frame's planes.
qvvis_pic_v2_t PictureOf(barcode_kit::Frame& frame);

struct Region {
  barcode_kit::Rect at;
  int32_t sub_type;
};
qvpipe_rect_s16_t RectOf(const barcode_kit::Rect& at);

// A detection record over its own objects.
struct DetectionRecord {
  qvpipe_output_od_t record{};
  std::vector<qvpipe_od_object_t> objects;
  explicit DetectionRecord(const std::vector<Region>& regions);
};

// A classification record whose objects carry class attributes (none for a
// class of -1).
struct ClassifiedRecord {
  qvpipe_output_oc_t record{};
  std::vector<qvpipe_oc_object_t> objects;
  std::vector<std::vector<qvpipe_attr_sint32_t>> attributes;
  std::vector<std::vector<void*>> slots;
  ClassifiedRecord(const std::vector<barcode_kit::Rect>& rects, const std::vector<int>& classes);
};

// A stream map entry that does not own its record.
std::shared_ptr<void> Borrow(const void* record);

// The result of output entry i.
BarcodeResult& ResultAt(void* record, int i);

// The decoder's class made through the registry with its constructor lines
// caught; `printed` receives them.
std::unique_ptr<barcode::BarcodeDecoderCommon> MakeDecoder(const std::string& name,
                                                           std::string* printed = nullptr);
// Made, configured with {"alg_params": {"meta_num": meta_num, ...more}} and
// initialised; fails the test otherwise.
std::unique_ptr<barcode::BarcodeDecoderCommon> ReadyDecoder(const std::string& name, int meta_num,
                                                            const std::string& more = "");

// Deletes the decoder and returns what it printed.
std::string DestroyPrinting(std::unique_ptr<barcode::BarcodeDecoderCommon> decoder);

// Scripted scans: each call is handed to `script` with its library ("zbar",
// "zxing", "quirc") and the scan's arguments; what it returns is the scan's
// result. Installed for the fixture's life.
struct ScanCall {
  std::string library;
  const qvivs_pic_img_t* image;
  zbar::zbar_image_s* zbar_image;
  zbar::zbar_image_scanner_s* zbar_scanner;
  ZxingResultList* results;
  QrFinderPatternInfo* finder;
  quirc_data* payload;
  int mode_or_kind;
};
using ScanScript = std::function<int(const ScanCall&)>;
void InstallScript(ScanScript script);
void RemoveScript();

// Starts the utility SDK, captures the decoders' logs at the Info level.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Level and message of the lines of `tag` since the last call.
  std::vector<std::string> TakeLines(const std::string& tag);

  qv_test::ModuleLogLevelGuard barcode_level_{"OCR_barcode"};
  qv_test::ModuleLogLevelGuard qr_level_{"QrcodeDecode"};
  std::unique_ptr<qv_test::ModuleLogCapture> log_;
  qvpipe_create_base_tag base_{};
  qvpipe_create_oc_tag block_{};
};

}  // namespace decoder_test
