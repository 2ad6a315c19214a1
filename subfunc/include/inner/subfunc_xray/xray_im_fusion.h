// The X-ray sub-function that multiplies object pictures into a background
// picture on both energy planes and hands the result on as a picture
// ("SUBFUNC_XRAY_IMFUSION").
//
// Input "multidata_out": frame 0 is the background (placement all zero),
// every further frame an object picture whose placement rectangle is
// fused at the rectangle of its type-8 history extension (the one entry's
// area; a frame without the extension keeps the previous rectangle). The
// background is changed in place. Output "frame": a 1920 x 640 picture of
// two 16-bit planes (colour space 26) that receives the background.
#pragma once

#include <cstdint>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

namespace subfunc_xray {

constexpr int32_t kXrayFusionWidth = 1920;
constexpr int32_t kXrayFusionHeight = 640;
constexpr int32_t kXrayFusionColorSpace = 26;
constexpr int32_t kXrayFusionPlaneWord = 2;
// Samples above this are white: nothing in the rays' way.
constexpr uint16_t kXrayFusionWhite = 65000;

// One fused sample pair: a white background takes the object sample on
// both planes, a white object sample leaves the background, otherwise both
// planes are multiplied by o / 65536 (truncated).
void XrayFuseSample(uint16_t object, uint16_t* a, uint16_t* b);

class SubfuncXrayImFusion : public FuncBase {
 public:
  // The output picture with both planes 0xFFFF; null when memory runs out.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0, also for a refused frame (logged); -2 for an unsupported stream.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
};

}  // namespace subfunc_xray
