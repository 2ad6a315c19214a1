// The X-ray liquid-check sub-function ("SUBFUNC_XRAY_LIQUID_FINDAB"): for
// each segmented object of a screen picture it compares the inside of the
// object with its surroundings on the dual-energy picture and, where they
// differ, pairs regions inside the object (A) with regions around it (B).
//
// Inputs: "frame" (the screen picture; its companion is the energy picture,
// two 16-bit planes), "os_out" (segmented objects: source detection with
// the rectangle, 8-bit mask over the instance rectangle, and the picture's
// class map). Output "od_out": per object i (at most 20) object i carries
// the source and one attribute (kind 2, label 174, code 16 / 18 / 32,
// confidence) and feature entry i its A/B pairs (tensors of 1 x 1 x 6
// floats: mean energies / 65535 and Z / 20 of A, then of B); feat_count
// counts the objects, num is not written. Command 4009 loads the machine's
// resize list. One call at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "subfunc_xray/xray_energy.h"

namespace subfunc_xray {

constexpr int32_t kFindABScale = 4;
constexpr int32_t kFindABMargin = 16;
constexpr int32_t kFindABMaxObjects = 20;
constexpr int32_t kFindABMaxPairs = 60;
constexpr int32_t kFindABPairValues = 6;
constexpr int32_t kFindABLabel = 174;
constexpr int32_t kFindABCodeUniform = 16;
constexpr int32_t kFindABCodeUnpaired = 18;
constexpr int32_t kFindABCodePaired = 32;

// Energy row of screen row `y` for scale f: f trunc(e / f + f / 2) of the
// list's row e, or 0 when the list does not reach y.
int32_t FindABEnergyRow(const std::vector<XrayResizeEntry>& list, int32_t y, int32_t scale);

// Statistics of one label: mean column and row, mean energies of planes 1
// and 2, and the effective-atomic-number estimate.
struct FindABRegion {
  int32_t label;
  double col;
  double row;
  double m1;
  double m2;
  double z;
};

struct FindABPair {
  size_t a;
  size_t b;
};

// Pairs every A region with the nearest B region by centroid (a B region
// already taken gives way to the untaken one closest in energy) and keeps
// the pairs closer than `max_distance`; without any, the nearest pairs.
// Indices into `a_list` and `b_list`.
std::vector<FindABPair> PairFindABRegions(const std::vector<FindABRegion>& a_list,
                                          const std::vector<FindABRegion>& b_list,
                                          int32_t max_distance);
// A pair whose B region is brighter than its A region on both planes (by
// the 0.9 margin) and not too much brighter.
bool ValidFindABPair(const FindABRegion& a, const FindABRegion& b);

class SubfuncXrayFindAB : public FuncBase {
 public:
  SubfuncXrayFindAB() = default;
  ~SubfuncXrayFindAB() override;

  // Creates the algorithm-utility handle ("subfunc_findab") on the
  // platform of the creation block; its result on failure.
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  // The record for 20 objects of up to 60 pairs each; null when memory
  // runs out.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0 (also when the energy picture is missing or does not fit the resize
  // list: no detections); -1 when the picture cannot be reduced or
  // labelled; -2 for an unsupported stream, a missing "frame", "os_out" or
  // "od_out", or an object without source or mask.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  // 4009 loads the resize list; 0 for every command.
  int Control(int cmd, void* param) override;

  const XrayResizeConfig& config() const { return config_; }

 private:
  void* alg_handle_ = nullptr;
  XrayResizeConfig config_;
};

}  // namespace subfunc_xray
