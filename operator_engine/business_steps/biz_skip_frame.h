// A step that lowers the analysis rate when one operator serves several
// cameras: the records of the frames not analysed now are removed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "business_steps/biz_base.h"

// Gives every channel a turn one interval apart, adapting when channels
// join.
class ProcessScheduler {
 public:
  explicit ProcessScheduler(int32_t interval) : interval(interval) {}

  // Counts the records per channel, places channels that join, and moves
  // the tick to the largest count.
  void Update(const std::vector<item_in_t>& items);
  // Spaces the channels one interval apart from the smallest tick, the
  // latest first.
  void Rebalance();
  // True when `camera_id` is the first channel (by id) whose turn is now;
  // its next turn then moves on by one round.
  bool TakeTurn(int32_t camera_id);

  int32_t interval;
  int32_t tick = 1;
  std::set<uint32_t> tick_set;
  std::map<int32_t, int32_t> next_tick;
  std::map<int32_t, int32_t> frame_count;
};

class BizSKIPFRAME : public BizBASE {
 public:
  BizSKIPFRAME() = default;
  ~BizSKIPFRAME() override = default;

  // "mode", "interval", "start_index" (logged reader), then a new
  // scheduler. Always 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  // Whether `item` is skipped under the fixed cycle / the scheduler.
  bool SkipFrameV1(const item_in_t& item) const;
  bool SkipFrameV2(const item_in_t& item);

  int32_t mode = 0;
  int32_t interval = 8;
  int32_t start_index = 0;
  std::map<int32_t, int32_t> channels;
  std::shared_ptr<ProcessScheduler> scheduler;

 private:
  std::vector<uint8_t> skip_;
};
