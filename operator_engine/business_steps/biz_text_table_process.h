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

class BizTEXTTABLEPROCESS : public TextPieceStep {
 public:
  // Columns of the work matrices: a cell narrower than this is worked on.
  static constexpr int32_t kWorkColumns = 3072;

  BizTEXTTABLEPROCESS();

  // "max_length", "ratio", "gray_thresh", "split_dir", "save_image",
  // "dilate_kernel_x", "dilate_kernel_y" (logged); the threshold and the
  // dilation kernel take theirs. 0.
  int32_t ReadParams(const rapidjson::Value& params) override;

  int32_t save_image = 0;  // read only
  int32_t dilate_kernel_x = 3;
  int32_t dilate_kernel_y = 1;
  std::string split_dir = "v";  // read only; so is ratio

 protected:
  // Cells 640 high or 3072 wide stay as they are.
  bool KeepsBox(int32_t w, int32_t h) const override;
  // The cell tightened to its text, or one record per text line.
  void Replace(item_in_t& cell, int32_t w, int32_t h, std::vector<item_in_t>& items) override;

 private:
  // The inner box of the cell in crop pixels (inclusive), inside its rulings.
  struct Bounds {
    int32_t left, top, right, bottom;
  };
  struct Span {
    int32_t from, to;
  };
  Bounds FindRulings(int32_t h, int32_t w);
  // The text box of rows [row0, row1) and columns [b.left, b.right): the
  // first and last column, and row within `scan`, reaching 4 text pixels
  // (b.left, b.right, `fallback_top`, `fallback_bottom` where none does),
  // widened by 5 and kept inside `b`.
  Bounds TextBox(const Bounds& b, int32_t row0, int32_t row1, const Span& scan, int32_t w,
                 int32_t fallback_top, int32_t fallback_bottom);

  std::vector<int32_t> colcount_;
  std::vector<int32_t> rowcount_;
  std::vector<int32_t> colprof_;
  std::vector<int32_t> rowprof_;
};
