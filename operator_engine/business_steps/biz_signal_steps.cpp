/*
 * Prepares one-dimensional sensor signals as floats in raw_data and filters records by amplitude.
 * BizSIGNALPREPROCESS stores each channel's peak in peaks_ during PreProcess, uses it for the
 * threshold and the scaling, and reads it again in PostProcess to keep local maxima, so PreProcess
 * must come first. BizSIGNALAMPFILTER and BizSIGNALCENTRALIZE look only at raw_data and therefore
 * need a step before them that fills it.
 */
#include "business_steps/biz_signal_steps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "algorithms/alg_params.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "records/qvivs_signal_1d.h"

REGISTER_BIZ_STEP(BizSIGNALPREPROCESS);
REGISTER_BIZ_STEP(BizSIGNALAMPFILTER);
REGISTER_BIZ_STEP(BizSIGNALCENTRALIZE);

namespace {

// The record's signal, or null when it has none to read.
const qvivs_signal_1d_t* SignalOfRecord(const item_in_t& item) {
  return item.custom_data.Get<qvivs_signal_1d_t>();
}

// Linear resampling of `count` samples to `length` values into out[0 ..
// length): the last input sample is reached just before the end.
void SignalResample(const uint32_t* in, int32_t count, int32_t length, float* out) {
  // The small addend keeps the divisor above zero when length is 1; the single output is then the
  // first sample. With 5 samples and length 9 the step is about 0.5, so output 1 lies midway
  // between samples 0 and 1.
  const float step = static_cast<float>(static_cast<double>(count - 1) / ((length - 1) + 0.00001));
  for (int32_t j = 0; j < length; ++j) {
    const float pos = static_cast<float>(j) * step;
    // Float rounding may put pos a hair past the last sample.
    const int32_t lo = std::min(static_cast<int32_t>(std::floor(pos)), count - 1);
    const int32_t hi = std::min(static_cast<int32_t>(std::ceil(pos)), count - 1);
    // Weight of the lower sample. At a whole position lo equals hi and w is 0, so the sample is
    // taken unchanged through the second term.
    const float w = static_cast<float>(hi) - pos;
    out[j] = static_cast<float>(in[lo]) * w + static_cast<float>(in[hi]) * (1.0f - w);
  }
}

// Prepared values per record (64 MiB of floats).
constexpr uint64_t kMaxPreparedValues = uint64_t{1} << 24;

}  // namespace

int32_t BizSIGNALPREPROCESS::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "length", &length_);
  ReadParamInt(params, "use_freq_num", &use_freq_num_);
  ReadParamInt(params, "amp_thresh", &amp_thresh_);
  ReadParamInt(params, "if_local_max", &if_local_max_);
  ReadParamInt(params, "phase_offset", &phase_offset_);
  // Has to precede the unsigned casts below, where a negative value would become a huge one.
  if (length_ < 1 || use_freq_num_ < 1) {
    OX_LOGE("length and use_freq_num must be > 0, now are %d and %d\n", length_, use_freq_num_);
    return -1;
  }
  // Each record is prepared into 2 x length x use_freq_num floats: the
  // product is bounded here, in 64 bits, so that it cannot wrap size_t on a
  // 32-bit target.
  const uint64_t values =
      2u * static_cast<uint64_t>(length_) * static_cast<uint64_t>(use_freq_num_);
  if (values > kMaxPreparedValues) {
    OX_LOGE("length %d with use_freq_num %d makes more than %u values\n", length_, use_freq_num_,
            static_cast<unsigned>(kMaxPreparedValues));
    return -1;
  }
  return 0;
}

int32_t BizSIGNALPREPROCESS::PreProcess(std::vector<item_in_t>& items) {
  // These pointers stay valid because items is not resized until the final assignment.
  std::vector<item_in_t*> readable;
  for (item_in_t& item : items) {
    const qvivs_signal_1d_t* signal = SignalOfRecord(item);
    if (signal == nullptr || signal->samples == nullptr || signal->phases == nullptr) {
      OX_LOGW("signal record without samples, dropped\n");
      continue;
    }
    // An empty range would make max_element return its end, which must not be dereferenced.
    if (signal->freq_samples < 1) {
      OX_LOGW("channel %d has %d samples per frequency, dropped\n", signal->channel_id,
              signal->freq_samples);
      continue;
    }
    const size_t per_freq = static_cast<size_t>(signal->freq_samples);
    // The peak spans all frequencies of the channel, so samples must hold freq_samples *
    // use_freq_num values; the resampling below expects the same of phases.
    const size_t count =
        use_freq_num_ > 1 ? per_freq * static_cast<size_t>(use_freq_num_) : per_freq;
    const uint32_t peak = *std::max_element(signal->samples, signal->samples + count);
    peaks_[signal->channel_id] = static_cast<int32_t>(peak);
    OX_LOGD("channel id: %d, max amp: %d\n", signal->channel_id, static_cast<int32_t>(peak));
    readable.push_back(&item);
  }

  // A second pass, so all peaks are known before any record is judged. If two records share a
  // channel, the later one's peak decides for both.
  std::vector<item_in_t> kept;
  for (item_in_t* item : readable) {
    const qvivs_signal_1d_t* signal = SignalOfRecord(*item);
    const auto found = peaks_.find(signal->channel_id);
    // The peak must be strictly greater: 300 against the default threshold of 300 is dropped. Its
    // entry stays in peaks_ and still counts as a neighbour in IsLocalMax.
    if (found == peaks_.end() || found->second <= amp_thresh_) continue;
    kept.push_back(std::move(*item));
  }

  const size_t length = static_cast<size_t>(length_);
  const float offset = static_cast<float>(phase_offset_);
  for (item_in_t& item : kept) {
    const qvivs_signal_1d_t* signal = SignalOfRecord(item);
    const int32_t peak = peaks_[signal->channel_id];
    const size_t per_freq = static_cast<size_t>(signal->freq_samples);
    // Each frequency takes 2 * length floats, amplitudes first, then phases. With length 1200 and
    // two frequencies that is 4800 floats, the second block starting at 2400 and its phases at
    // 3600.
    item.raw_data.assign(2 * length * static_cast<size_t>(use_freq_num_), 0.0f);
    for (size_t f = 0; f < static_cast<size_t>(use_freq_num_); ++f) {
      float* amps = item.raw_data.data() + f * 2 * length;
      float* phases = amps + length;
      SignalResample(signal->samples + f * per_freq, signal->freq_samples, length_, amps);
      SignalResample(signal->phases + f * per_freq, signal->freq_samples, length_, phases);
      // A silent channel keeps its amplitudes rather than turning them into
      // non-numbers.
      if (peak != 0) {
        // One peak divides all frequency blocks, which preserves their relative strength. A peak
        // of 0 gets this far only with a negative amp_thresh.
        for (size_t j = 0; j < length; ++j) amps[j] /= static_cast<float>(peak);
      }
      for (size_t j = 0; j < length; ++j) phases[j] -= offset;
    }
  }
  items = std::move(kept);
  return 0;
}

bool BizSIGNALPREPROCESS::IsLocalMax(int32_t channel) const {
  const auto self = peaks_.find(channel);
  if (self == peaks_.end()) return false;
  // Two rows of eight channels: 0-7 and 8-15.
  const bool left_end = channel == 0 || channel == 8;
  const bool right_end = channel == 7 || channel == 15;
  // A neighbour must have been seen and be strictly lower, so equal peaks rule each other out and
  // an unseen neighbour fails the test. Channels 7 and 8 are never compared, being ends of
  // different rows.
  auto below = [this, self](int32_t neighbour) {
    const auto found = peaks_.find(neighbour);
    return found != peaks_.end() && found->second < self->second;
  };
  if (left_end) return below(channel + 1);
  if (right_end) return below(channel - 1);
  return below(channel - 1) && below(channel + 1);
}

int32_t BizSIGNALPREPROCESS::PostProcess(std::vector<item_alg_t>& results) {
  if (if_local_max_ == 0) return 0;
  size_t kept = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const qvivs_signal_1d_t* signal =
        results[i].item == nullptr ? nullptr : SignalOfRecord(*results[i].item);
    // The channel is read through the result's item, so that record must still be alive and hold
    // its signal; results without one are dropped.
    if (signal == nullptr || !IsLocalMax(signal->channel_id)) continue;
    if (kept != i) results[kept] = std::move(results[i]);
    ++kept;
  }
  results.erase(results.begin() + static_cast<std::ptrdiff_t>(kept), results.end());
  return 0;
}

int32_t BizSIGNALAMPFILTER::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "thresh", &thresh_);
  return 0;
}

int32_t BizSIGNALAMPFILTER::PreProcess(std::vector<item_in_t>& items) {
  const float thresh = static_cast<float>(thresh_);
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::vector<float>& values = items[i].raw_data;
    float spread = 0.0f;
    if (!values.empty()) {
      // Stays within the vector for any non-empty size: 1 value examines 1, 4 values examine 3.
      const size_t examined = values.size() / 2 + 1;
      float low = values[0];
      float high = values[0];
      // Tracked separately because std::min and std::max, called in this argument order, would
      // silently pass over a later NaN.
      bool number = !std::isnan(values[0]);
      for (size_t k = 1; k < examined; ++k) {
        if (std::isnan(values[k])) number = false;
        low = std::min(low, values[k]);
        high = std::max(high, values[k]);
      }
      // A non-number makes every comparison false: the record stays.
      spread = number ? high - low : NAN;
    }
    // A spread equal to the threshold stays.
    if (spread > thresh) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
  return 0;
}

int32_t BizSIGNALCENTRALIZE::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    std::vector<float>& values = item.raw_data;
    // Skipping empty records avoids a division by zero.
    if (values.empty()) continue;
    float sum = 0.0f;
    for (float value : values) sum += value;
    // One mean serves the whole vector: 1, 2, 6 has mean 3 and becomes -2, -1, 3. A single NaN
    // would spread to all values of the record.
    const float mean = sum / static_cast<float>(values.size());
    for (float& value : values) value -= mean;
  }
  return 0;
}
