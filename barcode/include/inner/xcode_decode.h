// The general barcode decoder ("XCODE_DECODE"): decodes the code regions a
// detector found ("od_out") in the frame's picture ("frame") with the
// cascade of each region's kind and writes one result object per region
// ("oc_out"); a region its kind's cascade cannot read goes to the other
// kinds' cascades. Logs under "OCR_barcode".
#pragma once

#include "barcode_decoder_common.h"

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
  // The readers a region that its kind's cascade missed goes to, cheapest
  // first; its own cascade among them is skipped.
  static constexpr Cascade kOtherReaders[] = {Cascade::kDataMatrix, Cascade::kQrCode,
                                              Cascade::kOneDimensional};
  static Cascade CascadeOfKind(int32_t sub_type);
  // Crops detected object `object` (null: -1, logged) into W0.
  int32_t CropDetectedObject(const qvpipe_od_object_t* object);
};

DecodeBase* MakeXcodeDecode();

}  // namespace barcode
