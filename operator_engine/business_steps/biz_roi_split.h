// A step that cuts each work record's rect into a grid of tiles, so that a
// large region is analysed as several smaller crops.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizROISPLIT : public BizBASE {
 public:
  BizROISPLIT() = default;
  ~BizROISPLIT() override = default;

  // "mode", "overlap", "roi_w", "roi_h", "num_row", "num_col" in this
  // order; the first of another type fails (-1) with its Error line, as
  // does a zero size (mode 0) or count (mode 1) the grid would divide by,
  // a tile side below 16 (mode 0) or a count above 64 (other modes).
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Starts the count of records appended in this call.
  void StartCall() override { appended_this_call_ = 0; }
  // The first tile replaces a record's rect; the others are appended as new
  // records, the records' tiles in record order. A record whose grid has
  // more than 64 tiles on a side is left as it is, and so is one whose tiles
  // would take the call past kMaxAppendedPerCall appended records (one Error
  // line for such records). 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  // One record's largest grid (64 x 64) fits; more records of a call share
  // the same bound, so a call cannot make millions of work records.
  static constexpr int64_t kMaxAppendedPerCall = 4096;

  int32_t mode = -1;
  int32_t overlap = -1;
  int32_t roi_w = -1;
  int32_t roi_h = -1;
  int32_t num_row = -1;
  int32_t num_col = -1;

 private:
  int64_t appended_this_call_ = 0;
};
