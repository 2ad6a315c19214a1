// The image-enhancement members that take their pictures through the model's
// pre-processing node and only convert what the model gives: every output
// plane as 16-bit samples for the object-layer container, and one 8-bit grey
// picture per item from an output already on the 0 to 255 scale.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_ig_frame.h"

class AlgOBJLAYER : public AlgBASE {
 public:
  // One result per active output row and entry (rows from 0): all planes,
  // each float times 65535 as the low 16 bits of an unsigned 32-bit value.
  // 0; -1 (output count or type, a range not starting at row 0); -2
  // (unreadable output or range).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};

class AlgREALESRGAN : public AlgBASE {
 public:
  // One grey result per entry from its item's output slice, clamped to 0
  // to 255 and truncated. 0; -1 (output count or type, active rows other
  // than the entries from row 0); -2 (unreadable output).
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
};
