#include "business_steps/biz_text_split_concat.h"

#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizTEXTSPLITCONCAT);

namespace {

// A line gives at most three pieces.
constexpr size_t kMaxLineCuts = 2;
constexpr uint8_t kTextPixel = 255;

}  // namespace

BizTEXTSPLITCONCAT::BizTEXTSPLITCONCAT()
    : thresh(TextThreshDefaults()), dilate(TextDilateDefaults(9)) {}

int32_t BizTEXTSPLITCONCAT::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "max_length", &max_length);
  ReadParamInt(params, "ratio", &ratio);
  ReadParamInt(params, "gray_thresh", &gray_thresh);
  thresh.thresh_low = static_cast<float>(gray_thresh);
  return 0;
}

int32_t BizTEXTSPLITCONCAT::PreProcess(std::vector<item_in_t>& items) {
  working_.clear();
  working_.swap(items);
  for (item_in_t& line : working_) {
    if (line.frame.buffer_addr1.addr1 == nullptr) {
      OX_LOGE("[biz_text_split_concat] image or addr1 is null\n");
      working_.clear();
      return -2;
    }
    const int32_t w = int32_t{line.rect.lr.x} - line.rect.ul.x;
    const int32_t h = int32_t{line.rect.lr.y} - line.rect.ul.y;
    const int32_t q = h != 0 ? w / h : 0;
    // An upside-down box has nothing to cut: it goes on as it is.
    if (q <= ratio || w >= kWorkColumns || h >= kTextWorkRows || w <= 0 || h <= 0) {
      items.push_back(std::move(line));
      continue;
    }
    if (!work.Ready()) {
      OX_LOGE("[biz_text_split_concat] no work matrices\n");
      working_.clear();
      return -1;
    }
    SplitLine(line, w, h, items);
  }
  working_.clear();
  return 0;
}

void BizTEXTSPLITCONCAT::SplitLine(const item_in_t& line, int32_t w, int32_t h,
                                   std::vector<item_in_t>& items) {
  const int32_t left = line.rect.ul.x;
  void* handle = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  work.Binarise(line.frame, left, line.rect.ul.y, h, w, handle, thresh, dilate);
  profile_.assign(static_cast<size_t>(w), 0);
  for (int32_t r = 0; r < h; ++r) AddTextPixels(profile_.data(), work.Row(r), w, kTextPixel);
  FindTextGaps(profile_.data(), w, 4, 7, &gaps_);
  PickTextCuts(gaps_, w, kMaxLineCuts, &cuts_);
  if (cuts_.empty()) cuts_.push_back(w / 2);
  int32_t from = left;
  for (size_t k = 0; k <= cuts_.size(); ++k) {
    item_in_t piece;
    piece.input_index = line.input_index;
    piece.image = line.image;
    piece.src_object = line.src_object;
    piece.rect = line.rect;
    const int32_t to = k < cuts_.size() ? left + cuts_[k] : line.rect.lr.x;
    piece.rect.ul.x = static_cast<int16_t>(from);
    piece.rect.lr.x = static_cast<int16_t>(to);
    items.push_back(std::move(piece));
    from = to;
  }
}

int32_t BizTEXTSPLITCONCAT::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  MergeTextPieces(outputs, max_length, TextMergeKey::kSourceObject, &codes_, &firsts_);
  return 0;
}
