/*
 * Builds at most one item from a signal or an event. Both loaders scan the whole map first, so the
 * last matching entry counts, and return an empty list when their main record is missing. What
 * they copy depends on the signal's type in one case and on whether a picture came along in the
 * other.
 */
#include "dataloaders/dataloader_signal.h"

#include <cstring>
#include <memory>
#include <string>

#include "dataloaders/loader_records.h"
#include "engine/operator_class_registry.h"
#include "records/qvivs_signal_1d.h"
#include "records/qvpipe_payload_records.h"

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderRAWDATA);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderTBA);

namespace {

// The window of a sample signal the model takes.
constexpr size_t kSignalWindowFirst = 100;
// The copy reads a fixed span, so the sample array must hold at least 100 + 300 = 400 words.
constexpr size_t kSignalWindowLength = 300;

}  // namespace

std::vector<item_in_t> DataloaderRAWDATA::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvivs_signal_1d_t* signal = nullptr;
  for (const auto& entry : input) {
    if (StreamNameOfKey(entry.first) == "frame_signal") {
      signal = static_cast<const qvivs_signal_1d_t*>(entry.second.get());
    }
  }
  if (signal == nullptr) return records;
  if (signal->signal_type == QVIVS_SIGNAL_1D_TYPE_SAMPLES) {
    if (signal->samples == nullptr) return records;
    records.emplace_back();
    std::vector<float>& values = records.back().raw_data;
    // The vector needs its full size before the copy, as memcpy writes into existing elements and
    // does not grow it.
    values.resize(kSignalWindowLength);
    // Bit copies: the samples are float32 values in 32-bit words.
    std::memcpy(values.data(), signal->samples + kSignalWindowFirst,
                kSignalWindowLength * sizeof(float));
  } else if (signal->signal_type == QVIVS_SIGNAL_1D_TYPE_RECORD) {
    records.emplace_back();
    // A memberwise copy: pointers in it, such as samples, still lead to the input's memory.
    records.back().custom_data = std::make_shared<qvivs_signal_1d_t>(*signal);
  }
  return records;
}

std::vector<item_in_t> DataloaderTBA::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvpipe_event_t* event = nullptr;
  const qvvis_pic_v2_t* picture = nullptr;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    if (stream == "tba_out") {
      event = static_cast<const qvpipe_event_t*>(entry.second.get());
    } else if (stream == "frame") {
      picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
    }
  }
  if (event == nullptr) return records;
  records.emplace_back();
  item_in_t& record = records.back();
  // Keeps the copy below from reading past the end of the event should either type change size.
  static_assert(sizeof(record.aux_info) <= sizeof(qvpipe_event_t), "event head");
  std::memcpy(&record.aux_info, event, sizeof(record.aux_info));
  if (picture != nullptr) {
    record.frame = *picture;
    FillRecordImage(*picture, &record);
  }
  return records;
}
