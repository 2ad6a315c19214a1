/*
 * Thins a batch before analysis by dropping the records whose camera does not have the turn.
 * PreProcess notes the cameras, marks each record through the fixed cycle (mode 1) or the
 * scheduler (mode 2), then closes the gaps; with another mode the batch passes whole. The fixed
 * cycle works from the frame index and the number of cameras seen, while the scheduler keeps
 * counts and next turns from batch to batch. In mode 2 Update must see the whole batch before the
 * first TakeTurn, because it places new cameras and sets the tick that turns are compared with.
 */
#include "business_steps/biz_skip_frame.h"

#include <algorithm>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizSKIPFRAME);

namespace {

// Ticks are 32-bit; a long run or a wild interval saturates instead of
// wrapping.
int32_t SkipSat32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

// The first camera starts at the current tick, a later one goes one interval behind the latest
// turn. With interval 8, cameras 0 and 1 joining together get 1 and 9, which Rebalance turns into
// 9 and 1. The tick becomes 1, so camera 1 is taken now and camera 0 when the largest count
// reaches 9.
void ProcessScheduler::Update(const std::vector<item_in_t>& items) {
  bool joined = false;
  for (const item_in_t& item : items) {
    const int32_t c = item.image.image_info.camera_id;
    if (next_tick.find(c) == next_tick.end()) {
      int32_t at = tick;
      if (!next_tick.empty()) {
        int32_t largest = next_tick.begin()->second;
        for (const auto& entry : next_tick) largest = std::max(largest, entry.second);
        at = SkipSat32(int64_t{largest} + interval);
      }
      next_tick[c] = at;
      frame_count[c] = 0;
      joined = true;
    }
    frame_count[c] = SkipSat32(int64_t{frame_count[c]} + 1);
    tick_set.clear();
    for (const auto& entry : next_tick) tick_set.insert(static_cast<uint32_t>(entry.second));
  }
  // Waits for the end of the loop, when tick_set holds the turns of all cameras that joined in
  // this batch.
  if (joined) Rebalance();
  if (!frame_count.empty()) {
    int32_t largest = frame_count.begin()->second;
    for (const auto& entry : frame_count) largest = std::max(largest, entry.second);
    tick = largest;
  }
}

void ProcessScheduler::Rebalance() {
  if (next_tick.empty() || tick_set.empty()) return;
  // The map yields cameras by ascending id, and the stable sort keeps that order for equal turns.
  std::vector<std::pair<int32_t, int32_t>> order(next_tick.begin(), next_tick.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
                     return a.second > b.second;
                   });
  const uint32_t base = *tick_set.begin();
  for (size_t i = 0; i < order.size(); ++i) {
    next_tick[order[i].first] = SkipSat32(static_cast<int64_t>(static_cast<int32_t>(base)) +
                                          static_cast<int64_t>(i) * interval);
  }
}

bool ProcessScheduler::TakeTurn(int32_t camera_id) {
  for (auto& entry : next_tick) {
    if (entry.second != tick) continue;
    if (entry.first != camera_id) return false;
    // A round is the interval times the number of cameras: with 2 cameras and interval 8, turn 1
    // moves on to 17.
    entry.second = SkipSat32(int64_t{entry.second} +
                             int64_t{interval} * static_cast<int64_t>(next_tick.size()));
    return true;
  }
  return false;
}

int32_t BizSKIPFRAME::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "mode", &mode);
  ReadParamInt(params, "interval", &interval);
  ReadParamInt(params, "start_index", &start_index);
  scheduler = std::make_shared<ProcessScheduler>(interval);
  return 0;
}

bool BizSKIPFRAME::SkipFrameV1(const item_in_t& item) const {
  const int64_t frame = item.image.image_info.frame_index;
  const int64_t camera = item.image.image_info.camera_id;
  // Each camera has one slot in the cycle. With 2 cameras, interval 8 and start_index 0 the period
  // is 16: camera 0 keeps frames 0, 16 and 32, camera 1 keeps 8, 24 and 40. A period of 0 has no
  // remainder, so the frame index is then compared as it is.
  const int64_t period = static_cast<int64_t>(channels.size()) * interval;
  const int64_t r = period == 0 ? frame : frame % period;
  const bool keep = r == int64_t{start_index} + camera * interval;
  if (keep) {
    OX_LOGD("[SkipFrameV1] Process frame: %d, camera_id: %d, interval: %d\n",
            item.image.image_info.frame_index, item.image.image_info.camera_id, interval);
  } else {
    OX_LOGD("[SkipFrameV1] Skip frame: %d, camera_id: %d, interval: %d\n",
            item.image.image_info.frame_index, item.image.image_info.camera_id, interval);
  }
  return !keep;
}

bool BizSKIPFRAME::SkipFrameV2(const item_in_t& item) {
  const int32_t camera = item.image.image_info.camera_id;
  // A successful TakeTurn moves the turn on, so it must be asked only once per record.
  const bool keep = scheduler->TakeTurn(camera);
  if (keep) {
    OX_LOGD("[SkipFrameV2] Process frame: %d, camera_id: %d, interval: %d\n",
            item.image.image_info.frame_index, camera, scheduler->interval);
  } else {
    OX_LOGD("[SkipFrameV2] Skip frame: %d, camera_id: %d, interval: %d\n",
            item.image.image_info.frame_index, camera, scheduler->interval);
  }
  return !keep;
}

int32_t BizSKIPFRAME::PreProcess(std::vector<item_in_t>& items) {
  // Comes before the marking because the size of channels sets the period in SkipFrameV1.
  for (const item_in_t& item : items) channels[item.image.image_info.camera_id] = 1;
  OX_LOGD("[SkipFrame] Current number of channels: %d\n", static_cast<int32_t>(channels.size()));
  skip_.assign(items.size(), 0);
  if (mode == 1) {
    for (size_t i = 0; i < items.size(); ++i) skip_[i] = SkipFrameV1(items[i]) ? 1 : 0;
  } else if (mode == 2) {
    // A step whose parameters were never read has no scheduler yet.
    if (scheduler == nullptr) scheduler = std::make_shared<ProcessScheduler>(interval);
    scheduler->Update(items);
    for (size_t i = 0; i < items.size(); ++i) skip_[i] = SkipFrameV2(items[i]) ? 1 : 0;
  } else {
    return 0;
  }
  size_t out = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (skip_[i] != 0) continue;
    // Kept records move forward in their old order; the test avoids moving a record onto itself.
    if (out != i) items[out] = std::move(items[i]);
    ++out;
  }
  items.resize(out);
  return 0;
}
