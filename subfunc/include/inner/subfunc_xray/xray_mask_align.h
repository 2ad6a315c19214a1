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
// Command 4009 loads the machine's resize list. One call at a time; records
// may come home on any thread.
//
// Memory: a tile tensor is 11 MB. A record holds the tensors of the tiles
// it reports (at most four) from the picture that fills it until it comes
// home (OutputMemReturned); they then go to the node's spares, of which at
// most four are kept for the next pictures. So the tensors resident are at
// most 4 x (records held downstream) + 4, whatever the pool's depth; a
// record used without coming home keeps its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
  SubfuncXrayMaskAlignEn();
  ~SubfuncXrayMaskAlignEn() override;

  // The record with four tile entries, without tensors. Null when memory
  // runs out.
  void* AllocOutputMem() override;
  // Frees the record and the tensors it holds.
  int ReleaseOutputMem(void* record) override;
  // 0, also when the frame is refused (logged, nothing written); -1 when
  // the mask matrix or a tile tensor cannot be made; -2 for an unsupported
  // stream or a frame without "os_out" or "od_out".
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  // 4009 loads the resize list; 0 for every command.
  int Control(int cmd, void* param) override;
  // The record's tensors go to the spares (any thread).
  void OutputMemReturned(void* record) override;

  const XrayResizeConfig& config() const { return config_; }
  // Spare tensors kept for the next pictures (at most kXrayTileEntries).
  size_t spare_tensors() const;

 private:
  // Makes the record hold tensors for exactly its first `entries` entries,
  // taken from the spares or made, and gives the others back; false
  // (logged) when one cannot be made.
  bool HoldTensors(qvpipe_output_od_t* record, int64_t entries);
  // A tensor no longer held by a record: kept as a spare, or freed.
  void GiveBack(float* tensor);

  XrayResizeConfig config_;
  mutable std::mutex spares_mutex_;
  std::vector<float*> spares_;
};

}  // namespace subfunc_xray
