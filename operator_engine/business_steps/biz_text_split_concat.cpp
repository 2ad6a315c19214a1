/*
 * Cuts an overlong text line into side-by-side pieces, using a count of text pixels per column of
 * the binarised box. Each piece carries the source object of its line, which is the key the base
 * class later merges the texts by.
 */
#include "business_steps/biz_text_split_concat.h"

#include <utility>

#include "business_steps/biz_registry.h"

REGISTER_BIZ_STEP(BizTEXTSPLITCONCAT);

namespace {

// A line gives at most three pieces.
constexpr size_t kMaxLineCuts = 2;
constexpr uint8_t kTextPixel = 255;

}  // namespace

BizTEXTSPLITCONCAT::BizTEXTSPLITCONCAT()
    : TextPieceStep(kWorkColumns, 9, "[biz_text_split_concat]", TextMergeKey::kSourceObject) {}

int32_t BizTEXTSPLITCONCAT::ReadParams(const rapidjson::Value& params) {
  ReadSharedParams(params);
  return 0;
}

bool BizTEXTSPLITCONCAT::KeepsBox(int32_t w, int32_t h) const {
  // Integer division: with ratio 5, a 59 x 10 box gives 5 and stays whole, while 60 x 10 gives 6
  // and may be cut.
  const int32_t q = h != 0 ? w / h : 0;
  return q <= ratio || w >= kWorkColumns || h >= kTextWorkRows;
}

void BizTEXTSPLITCONCAT::Replace(item_in_t& line, int32_t w, int32_t h,
                                 std::vector<item_in_t>& items) {
  profile_.assign(static_cast<size_t>(w), 0);
  for (int32_t r = 0; r < h; ++r) AddTextPixels(profile_.data(), work.Row(r), w, kTextPixel);
  FindTextGaps(profile_.data(), w, 4, 7, &gaps_);
  PickTextCuts(gaps_, w, kMaxLineCuts, &cuts_);
  if (cuts_.empty()) cuts_.push_back(w / 2);
  const int32_t left = line.rect.ul.x;
  int32_t from = left;
  for (size_t k = 0; k <= cuts_.size(); ++k) {
    item_in_t piece;
    piece.input_index = line.input_index;
    piece.image = line.image;
    piece.src_object = line.src_object;
    piece.rect = line.rect;
    // Cuts are relative to the box, hence `left`; the last piece ends at the line's own right
    // edge.
    const int32_t to = k < cuts_.size() ? left + cuts_[k] : line.rect.lr.x;
    piece.rect.ul.x = static_cast<int16_t>(from);
    piece.rect.lr.x = static_cast<int16_t>(to);
    items.push_back(std::move(piece));
    from = to;
  }
}
