// What the two barcode decoders share: configuration of "meta_num", the
// memory handle with the working images and the QR Code locator, the pooled
// output records with their BarcodeResult entries, the frame's set-up, the
// cascade runs, the result writing and the statistics printed at the end.
// One thread at a time (the operator's worker); no locks.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "decode_base.h"
#include "decode_cascade.h"
#include "platform_sim/quirc.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvpipe_barcode_result.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"
#include "zxing_scan.h"

namespace barcode {

constexpr int kStatsRows = 5;  // kinds of code 0 to 4
constexpr int kWorkingImages = 3;
constexpr int32_t kServiceTypeBarcode = 61;

// The stream name of an entry: the part of its key after the last ".".
std::string StreamNameOf(const std::string& key);

class BarcodeDecoderCommon : public DecodeBase {
 public:
  int32_t ParseConfig(const std::string& config) override;
  int32_t Init(const qvpipe_create_oc_tag* param) override;
  void* AllocOutputMem() override;
  int32_t FreeOutputMem(void* record) override;
  int32_t Control(int32_t cmd, void* param) override;
  // Prints the statistics, then releases the locator, the working images
  // and the memory handle.
  ~BarcodeDecoderCommon() override;

  int32_t meta_num() const { return meta_num_; }
  const DecodeStatsRow& stats(int row) const { return stats_[row]; }
  DecodeStatsRow& stats(int row) { return stats_[row]; }
  // W0, W1 or W2 as the latest preparation left it.
  const qvivs_pic_img_t& working_image(int index) const { return work_[index]; }
  qvivs_pic_img_t* mutable_working_image(int index) { return &work_[index]; }

 protected:
  // log_tag: the decoder's log module; mem_name: its memory handle's name.
  BarcodeDecoderCommon(const char* log_tag, const char* mem_name);

  // The rest of "alg_params" after a valid "meta_num"; 0 or a negative code.
  virtual int32_t ParseMoreParams(const rapidjson::Value& alg_params);

  // Reads the frame into the frame image, stamps `out` (no objects yet) and
  // clears each entry's result.
  void BeginFrame(const qvvis_pic_v2_t& picture, qvpipe_output_oc_t* out);
  // Crops `rect` (widened by ratio and margins) of the frame into W0.
  void CropIntoW0(const qvivs_pic_img_t& source, const qvpipe_rect_s16_t& rect, float ratio,
                  float margin_x, float margin_y);
  // W1 (a cascade leaves the region there resized) in grey in W2; null
  // without working images.
  const qvivs_pic_img_t* GreyOfW1();
  // The picture as an image record that owns nothing.
  static void PictureToImage(const qvvis_pic_v2_t& picture, qvivs_pic_img_t* image);

  enum class Cascade { kOneDimensional, kQrCode, kDataMatrix, kGeneric };
  // A new region, whose longer side is `longer_side` pixels of the crop (0:
  // unknown): forgets the reads of the one before.
  void BeginRegion(float longer_side);
  // Runs a cascade on W0 with the frame's zbar objects; `row` may be null
  // (counted nowhere). Clears the flags and the zxing results first; the
  // reads of earlier cascades of the region stay, so a read of this one may
  // agree with them.
  int RunCascade(Cascade cascade, DecodeStatsRow* row, zbar::zbar_image_s* zbar_image,
                 zbar::zbar_image_scanner_s* zbar_scanner);
  // Writes the code the region's latest run read (if any) into `result`.
  void WriteDecoded(BarcodeResult* result);
  // Whether a scan of the region read anything, taken or not, or a QR scan
  // found three finder patterns: the region holds a code's structure.
  bool region_shows_a_code() const { return finder_found_ || reads_.read_anything(); }
  // Whether the region holds a doubtful read that another view may confirm
  // (RegionReads::ConfirmableTurn).
  bool region_awaits_confirmation() const {
    float turn = 0.0f;
    return reads_.ConfirmableTurn(&turn);
  }
  static void WriteRegion(BarcodeResult* result, const qvpipe_rect_s16_t& rect);
  // The longer side of an inclusive rectangle, pixels.
  static float LongerSideOf(const qvpipe_rect_s16_t& rect);

  DecodeStatsRow* row(int index) { return &stats_[index]; }
  const char* log_tag() const { return log_tag_; }
  const qvivs_pic_img_t& frame_image() const { return frame_image_; }

 private:
  struct OutputBlock;

  const char* log_tag_;
  qvivs_sdk_utils_mem_create_s mem_prm_{};
  qvivs_sdk_utils_mem_hdl hMem = nullptr;
  std::string config_;
  int32_t meta_num_ = 0;
  qvivs_pic_img_t* mem_images_ = nullptr;  // kWorkingImages, from hMem
  qvivs_pic_img_t* work_ = nullptr;        // W0, W1, W2, from hMem
  qvivs_pic_img_t frame_image_{};
  quirc* locator_ = nullptr;
  DecodeStatsRow stats_[kStatsRows];
  ZxingResultList results_;
  std::unique_ptr<quirc_data> quirc_payload_;
  RegionReads reads_;
  bool zbar_decoded_ = false;
  bool quirc_decoded_ = false;
  bool finder_found_ = false;
  std::unordered_map<void*, std::unique_ptr<OutputBlock>> outputs_;
};

}  // namespace barcode
