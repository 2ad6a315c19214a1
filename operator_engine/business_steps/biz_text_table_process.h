// BizTEXTTABLEPROCESS prepares table cells for a text-line recogniser:
// before recognition it finds the ruling lines at a cell's edges, shrinks
// the cell's box to the text inside them and cuts a cell of several lines
// into one record per line at its widest blank row gaps; after the call it
// joins the texts of the lines of each cell (same rect_id) back into one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_text_split_core.h"

class BizTEXTTABLEPROCESS : public BizBASE {
 public:
  // Columns of the work matrices: a cell narrower than this is worked on.
  static constexpr int32_t kWorkColumns = 3072;

  BizTEXTTABLEPROCESS();

  // "max_length", "ratio", "gray_thresh", "split_dir", "save_image",
  // "dilate_kernel_x", "dilate_kernel_y" (logged); the threshold and the
  // dilation kernel take theirs. 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Replaces each cell by its tightened record or its line records: 0, or
  // -2 at a record without picture data (the records kept so far stay).
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Merges the texts of the lines of each cell. 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  qvivs_alg_utils_thresh_param_tag thresh;
  qvivs_alg_utils_dilate_erode_param_tag dilate;
  int32_t max_length = 128;
  int32_t ratio = 5;  // read only
  int32_t gray_thresh = 70;
  int32_t save_image = 0;  // read only
  int32_t dilate_kernel_x = 3;
  int32_t dilate_kernel_y = 1;
  std::string split_dir = "v";  // read only
  TextWorkArea work{kWorkColumns};

 private:
  // The inner box of the cell in crop pixels (inclusive), inside its rulings.
  struct Bounds {
    int32_t left, top, right, bottom;
  };
  Bounds FindRulings(int32_t h, int32_t w);
  struct Span {
    int32_t from, to;
  };
  // The text box of rows [row0, row1) and columns [b.left, b.right): the
  // first and last column, and row within `scan`, reaching 4 text pixels
  // (b.left, b.right, `fallback_top`, `fallback_bottom` where none does),
  // widened by 5 and kept inside `b`.
  Bounds TextBox(const Bounds& b, int32_t row0, int32_t row1, const Span& scan, int32_t w,
                 int32_t fallback_top, int32_t fallback_bottom);
  void ProcessCell(item_in_t& cell, int32_t w, int32_t h, std::vector<item_in_t>& items);

  std::vector<item_in_t> working_;
  std::vector<int32_t> colcount_;
  std::vector<int32_t> rowcount_;
  std::vector<int32_t> colprof_;
  std::vector<int32_t> rowprof_;
  std::vector<TextGap> gaps_;
  std::vector<int32_t> cuts_;
  std::vector<int32_t> codes_;
  std::vector<int32_t> firsts_;
};
