// BizTEXTSPLITCONCAT lets a recogniser of limited input width read long
// text lines: before recognition it cuts every line much wider than high
// into two or three pieces at its widest blank column gaps; after the call
// it joins the texts of the pieces of each line back into one. It counts
// texts in codes, so it runs before the step that encodes them.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_text_split_core.h"

class BizTEXTSPLITCONCAT : public BizBASE {
 public:
  // Columns of the work matrices: a line narrower than this can be cut.
  static constexpr int32_t kWorkColumns = 3090;

  BizTEXTSPLITCONCAT();

  // "max_length", "ratio", "gray_thresh" (logged); the threshold becomes
  // gray_thresh. 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Replaces each long line by its pieces: 0, or -2 at a record without
  // picture data (the records kept so far stay, the rest are dropped).
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Merges the texts of the pieces of each line (same source object). 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  qvivs_alg_utils_thresh_param_tag thresh;
  qvivs_alg_utils_dilate_erode_param_tag dilate;
  int32_t max_length = 128;
  int32_t ratio = 5;
  int32_t gray_thresh = 70;
  TextWorkArea work{kWorkColumns};

 private:
  // Appends the pieces of `line` (w x h, to be cut) to `items`.
  void SplitLine(const item_in_t& line, int32_t w, int32_t h, std::vector<item_in_t>& items);

  std::vector<item_in_t> working_;
  std::vector<int32_t> profile_;
  std::vector<TextGap> gaps_;
  std::vector<int32_t> cuts_;
  std::vector<int32_t> codes_;
  std::vector<int32_t> firsts_;
};
