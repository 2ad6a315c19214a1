// The X-ray sub-function that maps the masks a segmentation model found on
// a resized copy of a dual-energy picture back onto the energy picture and
// cuts the picture into 640 x 640 tensor tiles for a later network
// ("SUBFUNC_XRAY_MASK_ALIGN_EN").
//
// Inputs: "multidata_out" (one picture of two 16-bit planes, A then B),
// "os_out" (segmentation objects: class in sub_type, rectangle in resized
// coordinates relative to the picture's placement, 8-bit mask). Output
// "od_out": per tile and group of up to four objects one feature entry
// (tile_rect, tile_index, one tensor of seven 640 x 640 float planes: A,
// B, material, four object masks) and four object slots (the object's
// part of the tile, or an empty rectangle); num = 4 x feat_count.
// Command 4009 loads the machine's resize list. One call at a time.
#pragma once

#include <cstdint>
#include <string>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "subfunc_xray/xray_energy.h"

namespace subfunc_xray {

constexpr int32_t kXrayTileSide = 640;
constexpr int32_t kXrayTilePlanes = 7;
constexpr int32_t kXrayTileEntries = 4;
constexpr int32_t kXrayTileObjects = 4;
constexpr int32_t kXrayMaskAlignObjects = kXrayTileEntries * kXrayTileObjects;

// Mask value of a segmentation class: 303 -> 1, 302 -> 2, 301 -> 3, else 0
// (no mask).
uint8_t XrayMaskValueOfClass(int32_t sub_type);

class SubfuncXrayMaskAlignEn : public FuncBase {
 public:
  // The record with four tile entries; an entry's tensor (11 MB, zeroed) is
  // made when a picture first fills that entry. Null when memory runs out.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0, also when the frame is refused (logged, nothing written); -1 when
  // the mask matrix or a tile tensor cannot be made; -2 for an unsupported stream or a
  // frame without "os_out" or "od_out".
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  // 4009 loads the resize list; 0 for every command.
  int Control(int cmd, void* param) override;

  const XrayResizeConfig& config() const { return config_; }

 private:
  XrayResizeConfig config_;
};

}  // namespace subfunc_xray
