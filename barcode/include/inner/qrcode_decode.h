// The QR Code decoder ("QRCODE_DECODE"): decodes as QR Codes the classified
// objects ("oc_out" input) whose class the configuration selects, trying
// the matching enhanced picture ("ig_out") first when there is one per
// selected object. Logs under "QrcodeDecode".
#pragma once

#include <vector>

#include "barcode_decoder_common.h"
#include "records/qvpipe_payload_records.h"

namespace barcode {

class QrcodeDecode : public BarcodeDecoderCommon {
 public:
  // Prints "QrcodeDecode Constrator." after the base's line.
  QrcodeDecode();
  // 0; -1 without a zbar scanner, or the last failing object or picture
  // load; -2 for a frame without its "frame", "oc_out" input or "oc_out"
  // output.
  int32_t Process(qvpipe::OperatorDataMap& inputs, qvpipe::OperatorDataMap& outputs) override;

  // The class of an object: its last 32-bit integer attribute of label 2,
  // -1 without one.
  static int32_t ObjectClass(const qvpipe_oc_object_t& object);

 private:
  int32_t ParseMoreParams(const rapidjson::Value& alg_params) override;
  bool Selected(int32_t object_class) const;
  // Crops a selected object into W0; `selected` tells whether it was.
  int32_t SelectQrObject(const qvpipe_oc_object_t* object, bool* selected);
  // The whole enhanced picture into W0.
  int32_t LoadEnhancedPicture(const qvvis_pic_v2_t* picture);

  int32_t subtype_ = -1;
  std::vector<int32_t> subtypes_;
};

DecodeBase* MakeQrcodeDecode();

}  // namespace barcode
