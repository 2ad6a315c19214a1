#include "business_steps/biz_roi_split.h"

#include <cmath>

#include "business_steps/biz_registry.h"
#include "business_steps/biz_roi_math.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizROISPLIT);

namespace {

// Reads integer `key` into `value` when present; false (with the Error
// line) for another type.
bool RoiSplitReadInt(const rapidjson::Value& params, const char* key, int32_t* value) {
  if (!params.IsObject()) return true;
  const auto found = params.FindMember(key);
  if (found == params.MemberEnd()) return true;
  if (!found->value.IsInt()) {
    OX_LOGE("Invalid %s format!\n", key);
    return false;
  }
  *value = found->value.GetInt();
  return true;
}

// Every tile is a work record of its own: the grid is bounded so that a
// configuration cannot make millions of them. Tiles narrower than the
// smallest side are refused outright; counts above the cap, configured or
// derived from a record, split nothing.
constexpr int32_t kMaxTilesPerSide = 64;
constexpr int32_t kMinTileSide = 16;

// (int) ceilf(a / b), saturated to 32 bits.
int32_t RoiSplitCeil(int64_t a, int32_t b) {
  return static_cast<int32_t>(
      BizRoiTrunc(std::ceil(static_cast<float>(a) / static_cast<float>(b))));
}

}  // namespace

int32_t BizROISPLIT::ReadParams(const rapidjson::Value& params) {
  if (!RoiSplitReadInt(params, "mode", &mode) || !RoiSplitReadInt(params, "overlap", &overlap) ||
      !RoiSplitReadInt(params, "roi_w", &roi_w) || !RoiSplitReadInt(params, "roi_h", &roi_h) ||
      !RoiSplitReadInt(params, "num_row", &num_row) ||
      !RoiSplitReadInt(params, "num_col", &num_col)) {
    return -1;
  }
  // The grid divides by these.
  if (mode == 0 && (roi_w == 0 || roi_h == 0)) {
    OX_LOGE("Invalid roi_w or roi_h value!\n");
    return -1;
  }
  if (mode == 1 && (num_row == 0 || num_col == 0)) {
    OX_LOGE("Invalid num_row or num_col value!\n");
    return -1;
  }
  // A negative side makes negative counts, which split nothing.
  if (mode == 0 && ((roi_w > 0 && roi_w < kMinTileSide) || (roi_h > 0 && roi_h < kMinTileSide))) {
    OX_LOGE("Invalid roi_w or roi_h value!\n");
    return -1;
  }
  if (mode != 0 && (num_row > kMaxTilesPerSide || num_col > kMaxTilesPerSide)) {
    OX_LOGE("Invalid num_row or num_col value!\n");
    return -1;
  }
  return 0;
}

int32_t BizROISPLIT::PreProcess(std::vector<item_in_t>& items) {
  const size_t present = items.size();
  int32_t left_whole = 0;
  for (size_t i = 0; i < present; ++i) {
    const BizRoiBox roi = BizRoiFromRect(items[i].rect);
    const int64_t rw = roi.x1 - roi.x0;
    const int64_t rh = roi.y1 - roi.y0;
    if (mode == 0 && roi_w != 0 && roi_h != 0) {
      num_col = RoiSplitCeil(rw, roi_w);
      num_row = RoiSplitCeil(rh, roi_h);
    } else if (mode == 1 && num_row != 0 && num_col != 0) {
      roi_w = RoiSplitCeil(rw, num_col);
      roi_h = RoiSplitCeil(rh, num_row);
    }
    if (num_col == 1 && num_row == 1) continue;
    if (num_row < 1 || num_col < 1) continue;
    if (num_row > kMaxTilesPerSide || num_col > kMaxTilesPerSide) continue;
    // A record is split whole or not at all.
    const int64_t appended = int64_t{num_row} * num_col - 1;
    if (appended > kMaxAppendedPerCall - appended_this_call_) {
      ++left_whole;
      continue;
    }
    appended_this_call_ += appended;
    for (int64_t r = 1; r <= num_row; ++r) {
      const int64_t th = r * roi_h > rh ? rh - (r - 1) * roi_h : roi_h;
      for (int64_t c = 1; c <= num_col; ++c) {
        const int64_t tw = c * roi_w > rw ? rw - (c - 1) * roi_w : roi_w;
        const int64_t xs = roi.x0 + (c - 1) * roi_w;
        const int64_t ys = roi.y0 + (r - 1) * roi_h;
        const qvivs_image_rect_t tile = BizRoiToRect(BizRoiBox{xs, ys, xs + tw, ys + th});
        if (r == 1 && c == 1) {
          items[i].rect = tile;
          continue;
        }
        item_in_t added;
        const item_in_t& source = items[i];
        added.input_index = source.input_index;
        added.image = source.image;
        added.object = source.object;
        added.src_object = source.src_object;
        added.rect = tile;
        items.push_back(std::move(added));
      }
    }
  }
  if (left_whole > 0) {
    OX_LOGE("%d records left whole: their tiles would pass the %lld records a call may add!\n",
            left_whole, static_cast<long long>(kMaxAppendedPerCall));
  }
  return 0;
}
