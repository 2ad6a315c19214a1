// Steps for one-dimensional sensor signals, one channel of a multi-channel
// sensor per work record: resampling and normalising, a spread filter and
// centring of the prepared values (the record's raw_data).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "business_steps/biz_base.h"

class BizSIGNALPREPROCESS : public BizBASE {
 public:
  // "length", "use_freq_num", "amp_thresh", "if_local_max", "phase_offset"
  // (logged reads). -1 with an Error when "length" or "use_freq_num" is
  // below 1 (nothing could be resampled); otherwise 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Records the peak of every channel, keeps the channels whose peak exceeds
  // amp_thresh and replaces their values by use_freq_num blocks of `length`
  // resampled amplitudes (divided by the peak unless it is 0) and `length`
  // resampled phases (minus phase_offset). A record without signal data or
  // with fewer than one sample per frequency is dropped with a Warning. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // With if_local_max set, keeps only the entries whose channel's peak is
  // above those of its neighbours in its row of eight (all channels seen so
  // far count). 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

 private:
  bool IsLocalMax(int32_t channel) const;

  std::unordered_map<int32_t, int32_t> peaks_;  // last peak per channel, never emptied
  int32_t length_ = 1200;
  int32_t use_freq_num_ = 1;
  int32_t amp_thresh_ = 300;
  int32_t if_local_max_ = 0;
  int32_t phase_offset_ = 0;
};

class BizSIGNALAMPFILTER : public BizBASE {
 public:
  // "thresh" (logged read); 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Removes the records whose spread (max - min of the first n / 2 + 1 of
  // their n values; none: 0) exceeds thresh; a non-number keeps the record.
  // 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;

 private:
  int32_t thresh_ = 300;
};

class BizSIGNALCENTRALIZE : public BizBASE {
 public:
  // Subtracts from each record's values their mean; 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
};
