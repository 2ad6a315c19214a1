// BizTEXTSPLITCONCAT lets a recogniser of limited input width read long
// text lines: before recognition it cuts every line much wider than high
// into two or three pieces at its widest blank column gaps; after the call
// it joins the texts of the pieces of each line (same source object) back
// into one. It counts texts in codes, so it runs before the step that
// encodes them.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_text_split_core.h"

class BizTEXTSPLITCONCAT : public TextPieceStep {
 public:
  // Columns of the work matrices: a line narrower than this can be cut.
  static constexpr int32_t kWorkColumns = 3090;

  BizTEXTSPLITCONCAT();

  // "max_length", "ratio", "gray_thresh" (logged); the threshold becomes
  // gray_thresh. 0.
  int32_t ReadParams(const rapidjson::Value& params) override;

 protected:
  // Lines whose width over height does not exceed `ratio` stay whole.
  bool KeepsBox(int32_t w, int32_t h) const override;
  // The pieces of the line, cut in its widest blank column gaps.
  void Replace(item_in_t& line, int32_t w, int32_t h, std::vector<item_in_t>& items) override;

 private:
  std::vector<int32_t> profile_;
};
