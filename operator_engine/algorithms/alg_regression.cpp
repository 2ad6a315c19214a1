/*
 * Turns per-camera parameter records and upstream entries into model inputs, then turns the
 * model's result rows into class entries on the results. Control stores a record; PreProcess picks
 * the one for the first item's camera, extends that camera's feature history and fills the inputs
 * "data" and "clip"; PostProcess combines each output row with the same record. The items, the
 * picked record and the not-ready flag pass between the last two as members, so PreProcess must
 * run first, on the same batch.
 */
#include "algorithms/alg_regression.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#include "algorithms/upstream_entries.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"
#include "records/qvivs_text_records.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgREGRESSION);

namespace {

constexpr int32_t kBreedingKind = 1035;
constexpr uint32_t kCountedTypeCode = 65683;
constexpr int32_t kRegressionTopNBlobType = 2;
constexpr int64_t kRegressionRowBytes = 64;

}  // namespace

// Any other kind returns -6 and a null payload returns -1; both leave the stored records as they
// were.
int32_t AlgREGRESSION::Control(int32_t kind, const void* payload) {
  OX_LOGI("[%s] Control Start\n", "Control");
  int32_t ret = -6;
  if (kind == kBreedingKind) {
    if (payload == nullptr) {
      OX_LOGE("[%s] breeding param is NULL!\n", "Control");
      ret = -1;
    } else {
      Record record;
      // The payload carries no length, so the caller must supply at least sizeof(Record) bytes.
      // Word 2 becomes the key that PreProcess compares with camera_id, and a later record with
      // the same key replaces the earlier one.
      std::memcpy(record.data(), payload, sizeof(Record));
      breeding_[record[2]] = record;
      ret = 0;
    }
  }
  OX_LOGI("[%s] Control End\n", "Control");
  OX_LOGI("[%s] %d\n", "Control", ret);
  return ret;
}

int32_t AlgREGRESSION::PreProcess(std::vector<item_in_t>& batch) {
  items = batch;
  // An empty batch leaves the picked record, the histories and the model inputs as the previous
  // call left them.
  if (items.empty()) return 0;
  const item_in_t& first = items.front();
  const int32_t camera = first.image.image_info.camera_id;
  // The low word comes first. Going through uint32_t stops a low word with its top bit set from
  // sign-extending over the high word.
  const int64_t seconds = static_cast<int64_t>(
      static_cast<uint64_t>(static_cast<uint32_t>(first.image.reserved1[0])) |
      (static_cast<uint64_t>(static_cast<uint32_t>(first.image.reserved1[1])) << 32));
  const auto found = breeding_.find(camera);
  if (found != breeding_.end()) {
    current_ = found->second;
  } else {
    OX_LOGW(" Not find prm camera_id %d, please check breeding_param !!!\n", camera);
    // With a zero record the features below take their fallbacks (f1, f2 and f4 all become 2), and
    // PostProcess ends in its last branch with reference 0.
    current_.fill(0);
  }
  std::tm calendar{};
  // time_t may be narrower than 64 bits, so the range is tested before the cast could change the
  // value.
  const bool fits = seconds >= static_cast<int64_t>(std::numeric_limits<std::time_t>::min()) &&
                    seconds <= static_cast<int64_t>(std::numeric_limits<std::time_t>::max());
  const std::time_t time = fits ? static_cast<std::time_t>(seconds) : 0;
  if (!fits || gmtime_r(&time, &calendar) == nullptr) {
    OX_LOGE("gmt is NULL!\n");
    return -1;
  }
  // The hour is UTC plus 8 and is not wrapped at 24; the cast drops the minutes. 10:30 UTC gives
  // 18 and 20:30 gives 28.
  const int32_t hour_feature =
      static_cast<int32_t>(static_cast<float>(calendar.tm_hour + 8 + calendar.tm_min / 60.0));

  const int32_t w5 = current_[5], w8 = current_[8], w9 = current_[9];
  int32_t f1 = 0, f2 = 0, f4 = 0, f5 = 0;
  std::vector<int32_t> features;
  std::deque<std::vector<int32_t>>& history = history_[camera];
  const UpstreamEntries upstream = ItemUpstreamEntries(first);
  for (int32_t e = 0; e < upstream.count; ++e) {
    const qvpipe_event_entry_t& entry = upstream.entries[e];
    // An entry of another type still adds a row, repeating the values left by the entry before it,
    // or zeros if there was none. For w5 = 0, w8 = 160 and w9 = 5, a matching entry gives f1 = 1,
    // f2 = 2 and f4 = 1.
    if (UpstreamEntryTypeCode(entry) == kCountedTypeCode) {
      UpstreamEntryLastValue(entry, &f5);
      f2 = w5 != 0 ? w5 : 2;
      f1 = w9 > 3 ? 1 : (w9 == 1 ? 3 : 2);
      f4 = w8 == 160 ? 1 : 2;
    }
    features.insert(features.end(), {f1, f2, hour_feature, f4, f5});
    // Dropping the oldest row before the push keeps the history at kHistoryLength rows at most,
    // oldest first.
    if (history.size() >= kHistoryLength) history.pop_front();
    history.push_back(features);
  }

  qvop_matrix_t data = model != nullptr ? model->GetInput("data") : nullptr;
  if (data != nullptr && QVOP_Matrix_Ndims(data) >= 3) {
    const int64_t n = QVOP_Matrix_Size(data, 0), steps = QVOP_Matrix_Size(data, 1),
                  values = QVOP_Matrix_Size(data, 2);
    if (FloatMatrixValues(data) < n * steps * values) {
      OX_LOGE("input data does not hold %lld floats!\n",
              static_cast<long long>(n * steps * values));
      return -1;
    }
    QVOP_Matrix_Write(data);
    auto* out = static_cast<float*>(QVOP_Matrix_Ptr2(data, nullptr));
    // Until the history is full, or when this call brought no upstream entry, the input is filled
    // with zeros and not_ready_ tells PostProcess so.
    const bool ready = history.size() > kHistoryLength - 1 && upstream.count > 0;
    // Rows are T·(K + 1) floats apart; nothing is written past n·T·K.
    const int64_t total = n * steps * values;
    for (int64_t s = 0; out != nullptr && s < n; ++s) {
      for (int64_t i = 0; i < steps; ++i) {
        for (int64_t j = 0; j < values; ++j) {
          const int64_t at = s * steps * (values + 1) + i * values + j;
          if (at >= total) continue;
          float v = 0.0f;
          if (ready && static_cast<size_t>(i) < history.size() &&
              static_cast<size_t>(j) < history[static_cast<size_t>(i)].size()) {
            v = static_cast<float>(history[static_cast<size_t>(i)][static_cast<size_t>(j)]);
          }
          out[at] = v;
        }
      }
    }
    not_ready_ = ready ? 0 : 1;
  }
  qvop_matrix_t clip = model != nullptr ? model->GetInput("clip") : nullptr;
  if (clip != nullptr && QVOP_Matrix_Ndims(clip) >= 2) {
    const int64_t rows = QVOP_Matrix_Size(clip, 0), length = QVOP_Matrix_Size(clip, 1);
    if (FloatMatrixValues(clip) < rows * length) {
      OX_LOGE("input clip does not hold %lld floats!\n", static_cast<long long>(rows * length));
      return -1;
    }
    QVOP_Matrix_Write(clip);
    auto* out = static_cast<float*>(QVOP_Matrix_Ptr2(clip, nullptr));
    // Each row starts with 0 and continues with 1, so a length of 4 gives 0, 1, 1, 1.
    for (int64_t r = 0; out != nullptr && r < rows; ++r)
      for (int64_t c = 0; c < length; ++c) out[r * length + c] = c == 0 ? 0.0f : 1.0f;
  }
  return 0;
}

int32_t AlgREGRESSION::PostProcess(std::vector<item_alg_t>& results) {
  // Done before any step that can fail, so each entry holds a valid, possibly empty, result even
  // on an error return, and the dereference below is never null.
  for (item_alg_t& entry : results) entry.oc_result = std::make_shared<item_oc_out_t>();
  ModelOutput output;
  if (FindSingleOutput(model.get(), kRegressionTopNBlobType, "NetResultTopN", &output) != 0) {
    return -1;
  }
  int32_t start = 0;
  int32_t length = 0;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &length) != 0) {
    OX_LOGE("QVOP_Matrix_GetActiveRange Failed!\n");
    return -2;
  }
  QVOP_Matrix_Read(output.matrix);
  const auto* first = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
  if (first == nullptr) {
    OX_LOGE("QVOP_Matrix_Ptr2 topN_result Failed!\n");
    return -2;
  }
  const int32_t w5 = current_[5], w7 = current_[7], w8 = current_[8], w9 = current_[9];
  const int64_t entries = static_cast<int64_t>(results.size());
  const int64_t known_items = static_cast<int64_t>(items.size());
  // The active range counts rows from the start of the matrix, so r indexes from the base pointer.
  // The sum is widened to keep start + length from overflowing 32 bits.
  for (int64_t r = start; r < static_cast<int64_t>(start) + length; ++r) {
    int32_t words[3];
    std::memcpy(words, first + r * kRegressionRowBytes, sizeof(words));
    const int32_t batch = words[0];
    // The index comes from model output and is used on both results and items, so it must lie
    // within both; a bad row is skipped and the rest still count.
    if (batch < 0 || batch >= entries || batch >= known_items) {
      OX_LOGW("invalid param: batchIdx = %d, label = %d\n", batch, words[2]);
      continue;
    }
    float reference = 0.0f;
    int32_t size = 20;
    // A positive w7 overrides the w8 and w9 rules. Otherwise, for w8 = 100, w9 = 5 gives 13995 and
    // w9 = 1005 gives 25995; for w8 = 160 the same values give 45995 and 40995. A w9 below 1 gives
    // 0.
    if (w7 > 0) {
      reference = static_cast<float>(w7);
    } else if (w8 == 100) {
      reference = static_cast<float>(w9 > 1000 ? 26000 - w9 % 1000 : (w9 >= 1 ? 14000 - w9 : 0));
    } else if (w8 == 160) {
      reference = static_cast<float>(w9 > 1000 ? 41000 - w9 % 1000 : (w9 >= 1 ? 46000 - w9 : 0));
    } else {
      reference = w5 == 2 ? 0.2f : (w5 == 4 || w5 == 6 ? 0.4f : 0.0f);
      // Only this branch takes the size from the model's row; the others keep 20 whether or not
      // the history was full.
      size = not_ready_ != 0 ? 0 : words[2];
    }
    item_oc_out_t& out = *results[static_cast<size_t>(batch)].oc_result;
    out.rect = items[static_cast<size_t>(batch)].rect;
    // Several rows may name the same item; each adds another class entry to it.
    out.cls.push_back(item_oc_cls_t{words[1], size, reference});
  }
  return 0;
}
