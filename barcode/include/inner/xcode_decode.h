// The general barcode decoder ("XCODE_DECODE"): decodes the code regions a
// detector found ("od_out") in the frame's picture ("frame") with the
// cascade of each region's kind and writes one result object per region
// ("oc_out"); a region its kind's cascade cannot read goes to the cascades
// of the kinds it may really be. Logs under "OCR_barcode".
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
  // Runs the cascades a region that its kind's `cascade` missed may still
  // be read by, each on a fresh crop, until one decodes: a fixed number of
  // cascades, so a region's time stays bounded. The last one's result.
  int ReadAsAnotherKind(const qvpipe_od_object_t* object, Cascade cascade, const ZbarFrame& zbar);
  // Crops detected object `object` (null: -1, logged) into W0.
  // `wider`: pixels added to the margins each way.
  int32_t CropDetectedObject(const qvpipe_od_object_t* object, float wider = 0.0f);
};

DecodeBase* MakeXcodeDecode();

}  // namespace barcode
