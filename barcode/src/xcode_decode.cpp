#include "xcode_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "alg_module_log.h"
#include "barcode_image_prep.h"
#include "barcode_result_writer.h"

namespace barcode {
namespace {

constexpr char kXcodeLogTag[] = "OCR_barcode";
constexpr float kCropRatio = 0.1f;
constexpr float kCropMargin = 20.0f;
// One-dimensional codes get more room along their bars.
constexpr float kBarMarginLong = 50.0f;
constexpr float kBarMarginShort = 40.0f;
// Pixels added each way to the crop of a region searched again.
constexpr float kWiderCrop = 4.0f;
// Of a bars region searched again: its margins once more.
constexpr float kWiderBarsCrop = kBarMarginShort;
// The edge coherence (image_edge_direction) above which a region that no
// scan read anything in holds bars, or the modules of a matrix code: noise
// and blank paper stay far below.
constexpr float kBarsCoherence = 0.4f;
constexpr float kModulesCoherence = 0.25f;
constexpr float kQuarterTurn = 1.5707964f;
// Radians (20 degrees) off a side within which scan lines cross bars whole.
constexpr float kLinesCrossBars = 0.35f;

#define XDECODE_LOG(level, ...) ALG_LOG_AT(kXcodeLogTag, level, "File", "function", __VA_ARGS__)

struct XcodeStreams {
  const qvvis_pic_v2_t* picture = nullptr;
  const qvpipe_output_od_t* detections = nullptr;
  qvpipe_output_oc_t* out = nullptr;
};

XcodeStreams FindXcodeStreams(qvpipe::OperatorDataMap& inputs, qvpipe::OperatorDataMap& outputs) {
  XcodeStreams streams;
  for (const auto& entry : inputs) {
    const std::string stream = StreamNameOf(entry.first);
    if (stream == "frame") {
      streams.picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
    } else if (stream == "od_out") {
      streams.detections = static_cast<const qvpipe_output_od_t*>(entry.second.get());
    } else {
      XDECODE_LOG(ALG_LOG_WARNING, "input_type_name:[%s] is unnecessary\n", entry.first.c_str());
    }
  }
  for (const auto& entry : outputs) {
    if (StreamNameOf(entry.first) == "oc_out") {
      streams.out = static_cast<qvpipe_output_oc_t*>(entry.second.get());
    } else {
      XDECODE_LOG(ALG_LOG_WARNING, "output_type_name [%s] format wrong.\n", entry.first.c_str());
    }
  }
  return streams;
}

// A frame that lacks a stream cannot be decoded; the first missing one is
// named.
const char* MissingXcodeStream(const XcodeStreams& streams) {
  if (streams.picture == nullptr) return "frame";
  if (streams.detections == nullptr) return "od_out";
  if (streams.out == nullptr) return "oc_out";
  return nullptr;
}

}  // namespace

XcodeDecode::Cascade XcodeDecode::CascadeOfKind(int32_t sub_type) {
  if (sub_type == kSubTypeOneDimensional) return Cascade::kOneDimensional;
  if (sub_type == kSubTypeQrCode) return Cascade::kQrCode;
  if (sub_type == kSubTypeDataMatrix) return Cascade::kDataMatrix;
  return Cascade::kGeneric;
}

XcodeDecode::XcodeDecode() : BarcodeDecoderCommon(kXcodeLogTag, "xcode_decode") {
  std::puts("XcodeDecode Constrator.");
}

int32_t XcodeDecode::CropDetectedObject(const qvpipe_od_object_t* object, float wider) {
  if (object == nullptr) {
    XDECODE_LOG(ALG_LOG_ERROR, "[XcodeDecode] od obj  is NULL  !!!\n");
    return -1;
  }
  const qvpipe_rect_s16_t& rect = object->rect;
  float margin_x = kCropMargin;
  float margin_y = kCropMargin;
  if (object->sub_type == kSubTypeOneDimensional) {
    const bool square = rect.right - rect.left == rect.bottom - rect.top;
    margin_x = square ? kBarMarginShort : kBarMarginLong;
    margin_y = square ? kBarMarginLong : kBarMarginShort;
  }
  CropIntoW0(frame_image(), rect, kCropRatio, margin_x + wider, margin_y + wider);
  return 0;
}

bool XcodeDecode::BarsReadInGrey(const ZbarFrame& zbar) {
  // A zbar scan of some lines of the resized region in grey reads a piece
  // of a code where there are bars of different widths, and nothing in
  // stripes. Lines cross bars within 20 degrees of a side whole; bars
  // turned further are stood upright first.
  const qvivs_pic_img_t* scanned = GreyOfW1();
  const float off_side = std::fabs(std::fabs(bars_angle_) - kQuarterTurn / 2.0f);
  if (off_side < kQuarterTurn / 2.0f - kLinesCrossBars) {
    qvivs_pic_img_t* upright = mutable_working_image(0);
    image_rotate(scanned, upright, 1, bars_angle_);
    scanned = upright;
  }
  return ZbarScan(zbar.image(), zbar.scanner(), scanned, kZbarScanSparse, kXcodeLogTag) > 0;
}

bool XcodeDecode::ShowsStructureFor(Cascade retry, const ZbarFrame& zbar) {
  if (region_shows_a_code()) return true;
  if (!edges_measured_) {
    // The region as the missed cascade left it in W1, resized: its edges'
    // coherence says whether it holds bars (one direction) or modules (two
    // square to each other).
    const qvivs_pic_img_t* resized = &working_image(1);
    bars_coherence_ = 0.0f;
    modules_coherence_ = 0.0f;
    bars_angle_ = 0.0f;
    image_edge_coherence(resized, &bars_coherence_, &modules_coherence_, &bars_angle_);
    edges_measured_ = true;
  }
  if (retry == Cascade::kOneDimensional)
    return bars_coherence_ >= kBarsCoherence && BarsReadInGrey(zbar);
  // Modules: edges two ways square to each other, which one way alone (bars,
  // stripes) is not.
  return modules_coherence_ >= kModulesCoherence && bars_coherence_ < kBarsCoherence;
}

int XcodeDecode::RetryMissedRegion(const qvpipe_od_object_t* object, Cascade cascade,
                                   DecodeStatsRow* counted, const ZbarFrame& zbar) {
  // The kinds the kind detector tells a code wrongly as: a turned Data
  // Matrix as a QR Code, an ITF-14 with its digits printed under the box as
  // a Data Matrix. A region goes to the readers of the kinds it may really
  // be. A region of bars does not: a rectangular Data Matrix near a quarter
  // turn told as bars would be read, but the Data Matrix reader on every
  // unread region of bars (stripes, noise) costs a quarter more time.
  std::vector<Cascade> others;
  if (cascade == Cascade::kDataMatrix) {
    others = {Cascade::kQrCode, Cascade::kOneDimensional};
  } else if (cascade != Cascade::kOneDimensional) {
    others = {Cascade::kDataMatrix};
  }
  // A small turned two-dimensional code missed in its crop may be read in
  // a wider one: the crop's size and 16-pixel alignment change the scale
  // the readers see it at.
  if (cascade == Cascade::kQrCode || cascade == Cascade::kDataMatrix) others.push_back(cascade);
  // Bars where a read awaits a second one may run past their crop (the
  // detector can split one code into regions): cut ends leave few lines
  // that read the code, or none across it whole. In a wider crop lines
  // cross it whole. Only such regions pay for it.
  if (cascade == Cascade::kOneDimensional && region_awaits_confirmation())
    others.push_back(cascade);
  const float wider = cascade == Cascade::kOneDimensional ? kWiderBarsCrop : kWiderCrop;
  edges_measured_ = false;
  int decoded = 0;
  for (size_t k = 0; k < others.size() && decoded < 1; ++k) {
    // Only a region that showed a code's structure is searched further:
    // one nobody reads costs about what its own cascade costs.
    if (!ShowsStructureFor(others[k], zbar)) continue;
    CropDetectedObject(object, others[k] == cascade ? wider : 0.0f);
    decoded = RunCascade(others[k], counted, zbar.image(), zbar.scanner());
  }
  return decoded;
}

int32_t XcodeDecode::Process(qvpipe::OperatorDataMap& inputs, qvpipe::OperatorDataMap& outputs) {
  const XcodeStreams streams = FindXcodeStreams(inputs, outputs);
  if (const char* missing = MissingXcodeStream(streams)) {
    XDECODE_LOG(ALG_LOG_ERROR, "stream [%s] is missing, nothing decoded!\n", missing);
    return -2;
  }
  BeginFrame(*streams.picture, streams.out);
  ZbarFrame zbar;
  if (!zbar.IsValid()) return -1;

  int32_t result = 0;
  const int32_t n = std::min(meta_num(), streams.detections->num);
  for (int32_t i = 0; i < n; ++i) {
    const qvpipe_od_object_t* object =
        streams.detections->objects != nullptr ? &streams.detections->objects[i] : nullptr;
    result = CropDetectedObject(object);
    // Without the object there is nothing to decode or to write.
    if (result != 0) continue;
    const int32_t t = object->sub_type;
    if (t != kSubTypeNotDecoded) {
      DecodeStatsRow* counted = t >= 0 && t < kStatsRows ? row(t) : nullptr;
      if (counted != nullptr) ++counted->attempts;
      BeginRegion(LongerSideOf(object->rect));
      const Cascade cascade = CascadeOfKind(t);
      int decoded = RunCascade(cascade, counted, zbar.image(), zbar.scanner());
      if (decoded < 1) decoded = RetryMissedRegion(object, cascade, counted, zbar);
      if (decoded < 1 && counted != nullptr) ++counted->failures;
    }
    qvpipe_oc_object_t& entry = streams.out->meta_attr[streams.out->obj_num];
    auto* barcode = static_cast<BarcodeResult*>(
        static_cast<qvpipe_attr_custom_t*>(entry.attr_array[0])->payload);
    entry.source_info = object;
    barcode->code_class = t;
    WriteRegion(barcode, object->rect);
    if (t != kSubTypeNotDecoded) WriteDecoded(barcode);
    ++streams.out->obj_num;
  }
  return result;
}

DecodeBase* MakeXcodeDecode() { return new XcodeDecode; }

#undef XDECODE_LOG

}  // namespace barcode
