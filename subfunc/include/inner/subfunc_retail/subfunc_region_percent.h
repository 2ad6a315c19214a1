// "SUBFUNC_REGION_PERCENT": per rule region set by command 9, the share of
// the region's pixels that the frame's segmentation mask marks as
// foreground. Regions are painted, numbered 1, 2, ..., into a region mask of
// the configured size ("mask_h" x "mask_w"), which must equal the size of
// the "os_out" mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"

namespace subfunc_retail {

class SubfuncRegionPercent : public FuncBase {
 public:
  static constexpr int kMaxRegions = 128;
  static constexpr int kMaxRegionPoints = 30;
  static constexpr int kMaxObjects = 100;
  static constexpr int32_t kResultKind = 5;

  int ReadConfig(std::string config) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

 private:
  int SetRegions(const void* param);

  int32_t mask_h_ = 0;
  int32_t mask_w_ = 0;
  int32_t region_num_ = 0;
  int32_t region_ids_[kMaxRegions] = {};
  std::vector<uint8_t> region_mask_;
};

}  // namespace subfunc_retail
