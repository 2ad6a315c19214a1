// The general barcode decoder ("XCODE_DECODE"): decodes the code regions a
// detector found ("od_out") in the frame's picture ("frame") with the
// cascade of each region's kind and writes one result object per region
// ("oc_out"); a region its kind's cascade cannot read, where it shows a
// code's structure, goes to the cascades of the kinds it may really be.
// Logs under "OCR_barcode".
#pragma once

#include "barcode_decoder_common.h"
#include "zbar_scan.h"

namespace barcode {

constexpr int32_t kSubTypeOneDimensional = 1;
constexpr int32_t kSubTypeQrCode = 2;
constexpr int32_t kSubTypeDataMatrix = 3;
constexpr int32_t kSubTypeNotDecoded = 90;

class XcodeDecode : public BarcodeDecoderCommon {
 public:
  // Prints "XcodeDecode Constrator." after the base's line.
  XcodeDecode();
  // 0; -1 without a zbar scanner or when a region's object is missing; -2
  // for a frame without its "frame", "od_out" or "oc_out" stream.
  int32_t Process(qvpipe::OperatorDataMap& inputs, qvpipe::OperatorDataMap& outputs) override;

 private:
  static Cascade CascadeOfKind(int32_t sub_type);
  // Retries a region that its kind's `cascade` missed, each on a fresh
  // crop, until one reads it: the cascades of the kinds it may really be,
  // and its own kind's in a wider crop (bars: only where a read awaits
  // confirmation); at most three, each only where the region showed a
  // code's structure (ShowsStructureFor). Successes count in `counted`
  // (null: nowhere). The last one's result, 0 when none ran.
  int RetryMissedRegion(const qvpipe_od_object_t* object, Cascade cascade, DecodeStatsRow* counted,
                        const ZbarFrame& zbar);
  // Whether a region is worth `retry`: a scan read something in it, a QR
  // scan found finder patterns, or its edges run one way and a zbar scan of
  // it reads something, as bars do (retry kOneDimensional),
  // or its edges run two ways square to each other, as modules do (the
  // others). Measures once a region, on the resized region the missed
  // cascade left in W1.
  bool ShowsStructureFor(Cascade retry, const ZbarFrame& zbar);
  // Whether a zbar scan of every eighth row and column of the resized
  // region in grey (stood upright by its bars where they are turned 20
  // degrees or more off a side) reads anything, taken or not. Once a
  // region: the bars retry is the only one that asks.
  bool BarsReadInGrey(const ZbarFrame& zbar);
  // Crops detected object `object` (null: -1, logged) into W0.
  // `wider`: pixels added to the margins each way.
  int32_t CropDetectedObject(const qvpipe_od_object_t* object, float wider = 0.0f);

  bool edges_measured_ = false;
  float bars_coherence_ = 0.0f;
  float modules_coherence_ = 0.0f;
  float bars_angle_ = 0.0f;
};

DecodeBase* MakeXcodeDecode();

}  // namespace barcode
