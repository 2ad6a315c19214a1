/*
 * Tightens a table cell's box to its text, or cuts the cell into one record per text line. Replace
 * drives it: FindRulings takes an inner box inside the cell's ruling lines, a row profile of that
 * box yields the cuts, and TextBox shrinks each band between cuts. The helpers share the matrix
 * `work`, which must already hold the cell's pixels, and rowprof_, which Replace sizes before
 * TextBox writes into it. Boxes are in crop pixels until the last step adds the cell's upper left
 * corner.
 */
#include "business_steps/biz_text_table_process.h"

#include <algorithm>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"

REGISTER_BIZ_STEP(BizTEXTTABLEPROCESS);

namespace {

// A cell gives at most five line records.
constexpr size_t kMaxCellCuts = 4;
constexpr uint8_t kCellTextPixel = 255;
// Text pixels a row or column needs to count as text, and the margin kept
// around the text found.
constexpr int32_t kTextPixelsAtLeast = 4;
constexpr int32_t kTextMargin = 5;

// The first index of [from, to) whose value reaches kTextPixelsAtLeast,
// and the last one scanning down to from + 1; `none` where there is none.
void TextExtent(const std::vector<int32_t>& profile, int32_t from, int32_t to, int32_t none_first,
                int32_t none_last, int32_t* first, int32_t* last) {
  *first = none_first;
  *last = none_last;
  // Profile 0,0,6,9,5,1 scanned over [0, 6) gives first 2 and last 4: the single pixel in row 5
  // counts as noise.
  for (int32_t i = from; i < to; ++i) {
    if (profile[i] >= kTextPixelsAtLeast) {
      *first = i;
      break;
    }
  }
  for (int32_t i = to - 1; i > from; --i) {
    if (profile[i] >= kTextPixelsAtLeast) {
      *last = i;
      break;
    }
  }
}

}  // namespace

// The merge key fits Replace, which gives each line record its cell's rect_id.
BizTEXTTABLEPROCESS::BizTEXTTABLEPROCESS()
    : TextPieceStep(kWorkColumns, 3, "[biz_text_clear_background]", TextMergeKey::kRectId) {}

int32_t BizTEXTTABLEPROCESS::ReadParams(const rapidjson::Value& params) {
  ReadSharedParams(params);
  ReadParamString(params, "split_dir", &split_dir);
  ReadParamInt(params, "save_image", &save_image);
  ReadParamInt(params, "dilate_kernel_x", &dilate_kernel_x);
  ReadParamInt(params, "dilate_kernel_y", &dilate_kernel_y);
  dilate.kernel_x = dilate_kernel_x;
  dilate.kernel_y = dilate_kernel_y;
  return 0;
}

bool BizTEXTTABLEPROCESS::KeepsBox(int32_t w, int32_t h) const {
  return h >= kTextWorkRows || w >= kWorkColumns;
}

BizTEXTTABLEPROCESS::Bounds BizTEXTTABLEPROCESS::FindRulings(int32_t h, int32_t w) {
  colcount_.assign(static_cast<size_t>(w), 0);
  rowcount_.assign(static_cast<size_t>(h), 0);
  for (int32_t r = 0; r < h; ++r) {
    rowcount_[r] = CountTextPixels(work.Row(r), w, kCellTextPixel);
    AddTextPixels(colcount_.data(), work.Row(r), w, kCellTextPixel);
  }
  // Without rulings the box stays the whole crop.
  Bounds b{0, 0, w - 1, h - 1};
  for (int32_t r = 0; r < h; ++r) {
    // With w = 200 a row needs more than 160 text pixels to be a ruling.
    if (!(rowcount_[r] > 0.8 * w)) continue;
    // Rows rise, so the innermost ruling row of the upper part wins: rows 0 to 2 filled give top
    // 3. For the bottom the first match wins, since bottom then lies above the later rows.
    if (r < 0.3 * h) b.top = r + 1;
    if (r > 0.7 * h && r < b.bottom) b.bottom = r - 1;
  }
  const bool upper = b.top > 0;
  const bool lower = b.bottom < h - 1;
  for (int32_t c = 0; c < w; ++c) {
    if (!(colcount_[c] > 0.7 * h)) continue;
    // A column is a ruling when it reaches the rulings found, or, without
    // any, when it is nearly full.
    bool ruling = true;
    // With h = 100 and no row ruling a column needs more than 90 pixels; otherwise more than 70
    // do, if it also meets the rulings.
    if (!upper && !lower) ruling = colcount_[c] > 0.9 * h;
    // Row b.top - 1 is the ruling itself; `upper` guarantees that it exists.
    if (upper) ruling = ruling && work.Row(b.top - 1)[c] == kCellTextPixel;
    if (lower) ruling = ruling && work.Row(b.bottom + 1)[c] == kCellTextPixel;
    if (!ruling) continue;
    if (c < 0.3 * w) b.left = c + 1;
    if (c > 0.7 * w && c < b.right) b.right = c - 1;
  }
  return b;
}

BizTEXTTABLEPROCESS::Bounds BizTEXTTABLEPROCESS::TextBox(const Bounds& b, int32_t row0,
                                                         int32_t row1, const Span& scan, int32_t w,
                                                         int32_t fallback_top,
                                                         int32_t fallback_bottom) {
  // Full width, since TextExtent scans from column 0; columns outside the box stay zero and never
  // count as text.
  colprof_.assign(static_cast<size_t>(w), 0);
  const int32_t inside = b.right - b.left;
  for (int32_t r = row0; r < row1; ++r) {
    const uint8_t* row = work.Row(r) + b.left;
    AddTextPixels(colprof_.data() + b.left, row, inside, kCellTextPixel);
    rowprof_[r] = CountTextPixels(row, inside, kCellTextPixel);
  }
  int32_t first_col, last_col, first_row, last_row;
  TextExtent(colprof_, 0, w, b.left, b.right, &first_col, &last_col);
  TextExtent(rowprof_, scan.from, scan.to, fallback_top, fallback_bottom, &first_row, &last_row);
  Bounds box;
  // The margin is clamped to the inner box, not to the band, so it may reach up to 5 rows past a
  // cut: a cut at 40 with text from row 42 gives top 37.
  box.left = std::max(b.left, first_col - kTextMargin);
  box.right = std::min(b.right, last_col + kTextMargin);
  box.top = std::max(b.top, first_row - kTextMargin);
  box.bottom = std::min(b.bottom, last_row + kTextMargin);
  return box;
}

void BizTEXTTABLEPROCESS::Replace(item_in_t& cell, int32_t w, int32_t h,
                                  std::vector<item_in_t>& items) {
  const int32_t left = cell.rect.ul.x;
  const int32_t top = cell.rect.ul.y;
  const Bounds inner = FindRulings(h, w);
  // Row profile of the inside (rows top .. bottom - 1): blank bands
  // between lines.
  rowprof_.assign(static_cast<size_t>(h), 0);
  for (int32_t r = inner.top; r < inner.bottom; ++r) {
    rowprof_[r] =
        CountTextPixels(work.Row(r) + inner.left, inner.right - inner.left, kCellTextPixel);
  }
  // Rows outside the inner box are still zero here, so the rulings do not show up as text in the
  // profile.
  FindTextGaps(rowprof_.data(), h, 1, 7, &gaps_);
  PickTextCuts(gaps_, h, kMaxCellCuts, &cuts_);
  auto place = [left, top](const Bounds& box, qvivs_image_rect_t* rect) {
    rect->ul.x = static_cast<int16_t>(box.left + left);
    rect->ul.y = static_cast<int16_t>(box.top + top);
    rect->lr.x = static_cast<int16_t>(box.right + left);
    rect->lr.y = static_cast<int16_t>(box.bottom + top);
  };
  if (cuts_.empty()) {
    // The whole cell's row profile, as the bands' are their own.
    place(TextBox(inner, inner.top, inner.bottom, Span{0, h}, w, inner.top, inner.bottom),
          &cell.rect);
    items.push_back(std::move(cell));
    return;
  }
  int32_t band_top = inner.top;
  // One band more than cuts: inner rows 3 to 96 with a cut at 40 give the bands [3, 40) and [40,
  // 96).
  for (size_t k = 0; k <= cuts_.size(); ++k) {
    const int32_t band_end = k < cuts_.size() ? cuts_[k] : inner.bottom;
    // A fresh record carries just the fields set here; the lines are appended from top to bottom.
    item_in_t line;
    line.input_index = cell.input_index;
    line.image = cell.image;
    line.src_object = cell.src_object;
    line.rect_id = cell.rect_id;
    place(TextBox(inner, band_top, band_end, Span{band_top, band_end}, w, band_top, band_end),
          &line.rect);
    items.push_back(std::move(line));
    band_top = band_end;
  }
}
