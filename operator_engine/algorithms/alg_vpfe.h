// The visual-prompt feature extractor: besides the picture its model takes
// N prompt slots per item, a mask plane ("prompt", the drawn region filled
// with 1.0) and a label ("prompt_label") per slot, and answers feature maps
// that each entry receives as the box-prompt encoder's do. The regions are
// the outlines of the prompt objects that the visual-prompt loader hangs on
// an item. In debug mode masks and labels come from files beside the model
// and every output is saved to "infer_output.bin".
#pragma once

#include <cstddef>
#include <cstdint>
#include <valarray>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/polygon_processor.h"

// What the prompt-information attribute (custom attribute 165 of a prompt
// object) points to: the outline and the prompt type.
struct vp_prompt_info_t {
  uint32_t reserved0[2];
  union {
    const vp_prompt_outline_t* outline;
    uint64_t outline_slot;
  };
  int32_t prompt_type;  // 1 positive, 0 negative, others neutral
  int32_t reserved1[3];
};
static_assert(offsetof(vp_prompt_info_t, outline_slot) == 8, "outline");
static_assert(offsetof(vp_prompt_info_t, prompt_type) == 16, "prompt type");
static_assert(sizeof(vp_prompt_info_t) == 32, "prompt information");

class AlgVPFE : public AlgBASE {
 public:
  // "resize_longest_side" then "enable_local_debug" (logged); 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // The default PreProcess, then every item's N slots: 0; -1 without the
  // prompt inputs or with more items than they hold; -7002 for missing
  // prompt data; -2 for an outline outside the input or a debug-mode
  // failure. Slots written before a failure keep their values.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // The box-prompt encoder's PostProcess; in debug mode each output is
  // first saved to "infer_output.bin" in the working directory.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 private:
  struct PromptInputs;

  int32_t FillItemSlots(const item_in_t& item, size_t index, const PromptInputs& inputs);
  int32_t FillFromDebugFiles(const PromptInputs& inputs);

  int32_t resize_longest_side = 0;
  int32_t enable_local_debug = 0;
  PolygonProcessor polygon_processor_;
  vpsam_polygon_t polygon_;
  std::valarray<float> mask_;  // one slot's plane, reused
};
