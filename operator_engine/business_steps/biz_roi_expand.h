// Steps that reshape boxes: squares about the centre of the work records'
// boxes (before the model) or of chosen output objects (after it), squares
// grown by a rate, and tall strips six widths high.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_roi_math.h"

// Squares `box` about its centre inside a width x height picture: the side
// is the larger corner difference, at most height - 1, rounded down to 16;
// the square is pushed inside the picture, and where the picture is
// narrower than the side its right corner is cut at width - 1. Returns
// false (box unchanged) for a picture without pixels.
bool BizSquareAboutCentre(BizRoiBox* box, int32_t width, int32_t height);

class BizROIEXPANDSQUAREIN : public BizBASE {
 public:
  BizROIEXPANDSQUAREIN() = default;
  ~BizROIEXPANDSQUAREIN() override = default;

  int32_t PreProcess(std::vector<item_in_t>& items) override;
};

class BizROIEXPANDSQUAREOUT : public BizBASE {
 public:
  BizROIEXPANDSQUAREOUT() = default;
  ~BizROIEXPANDSQUAREOUT() override = default;

  // "coarse_type": one class, or a list of classes; -1 on another form.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Forgets the previous call's picture sizes.
  void StartCall() override { sizes_.clear(); }
  // Remembers the picture size of the input's last record (by the records'
  // input_index).
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Squares the rect of the chosen objects of every object-list record,
  // within the picture size of the record's own input (none when that
  // input had no record: nothing is squared).
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  int32_t coarse_type = 0;
  std::vector<int32_t> coarse_type_list;

 private:
  struct PictureSize {
    int32_t width = 0;
    int32_t height = 0;
  };
  std::vector<PictureSize> sizes_;  // by input_index
};

class BizROIEXPANDRATE : public BizBASE {
 public:
  BizROIEXPANDRATE() = default;
  ~BizROIEXPANDRATE() override = default;

  // "expand_rate" and "offset_rate", numbers, 0 when absent; -1 when one
  // is no number a float holds.
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  float expand_rate = 0.3f;
  float offset_rate = 0.5f;
};

class BizROIEXPAND : public BizBASE {
 public:
  BizROIEXPAND() = default;
  ~BizROIEXPAND() override = default;

  int32_t PreProcess(std::vector<item_in_t>& items) override;
};

// The box of the rate step: a square of the larger side times
// (1 + expand_rate), placed by offset_rate, inside the picture.
BizRoiBox BizExpandByRate(const BizRoiBox& box, float expand_rate, float offset_rate, int32_t width,
                          int32_t height);
// The box of the strip step: a quarter wider on each side, six widths
// high, with the old bottom two thirds down where the picture allows.
BizRoiBox BizExpandToStrip(const BizRoiBox& box, int32_t width, int32_t height);
