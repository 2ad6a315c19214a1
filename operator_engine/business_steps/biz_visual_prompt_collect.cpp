/*
 * Cuts long prompt lists into batches before the model runs. ReadParams sets the batch size.
 * PreProcess goes over the input records twice: first to count the records it will add, so that
 * room is reserved once, then to shorten the lists and append the rest as new records.
 * PromptBatchRecord gives an appended record a prompt object of its own, so its list is separate
 * from the one it was cut from.
 */
#include "business_steps/biz_visual_prompt_collect.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "business_steps/biz_registry.h"
#include "business_steps/biz_type_map.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizVISUALPROMPTCOLLECT);

namespace {

constexpr int32_t kNoPromptData = -7002;

// A record of `from`'s input and picture holding entries [begin, end) of
// `entries` as its prompts.
item_in_t PromptBatchRecord(const item_in_t& from, const std::vector<void*>& entries, size_t begin,
                            size_t end) {
  item_in_t record;
  record.input_index = from.input_index;
  record.image = from.image;
  record.rect = from.rect;
  auto data = std::make_shared<VisualPromptData>();
  data->obj_info.assign(entries.begin() + static_cast<std::ptrdiff_t>(begin),
                        entries.begin() + static_cast<std::ptrdiff_t>(end));
  record.custom_data = std::move(data);
  return record;
}

}  // namespace

int32_t BizVISUALPROMPTCOLLECT::ReadParams(const rapidjson::Value& params) {
  num_batch_collect = 1;
  const rapidjson::Value* member = StepMember(params, "num_batch_collect");
  if (member == nullptr) return 0;
  if (!member->IsInt()) {
    OX_LOGE("[BizVISUALPROMPTCOLLECT] num_batch_collect is not int\n");
    return -1;
  }
  num_batch_collect = member->GetInt();
  std::printf("[BizVISUALPROMPTCOLLECT] num_batch_collect: %2d\n", num_batch_collect);
  return 0;
}

int32_t BizVISUALPROMPTCOLLECT::PreProcess(std::vector<item_in_t>& items) {
  const size_t inputs = items.size();
  // A negative size becomes a huge unsigned one, -1 turning into 4294967295, so the count < batch
  // tests below leave the list whole.
  const size_t batch = static_cast<uint32_t>(num_batch_collect);
  // Records are large: room for all new ones at once, not a move per growth.
  size_t added = 0;
  for (const item_in_t& item : items) {
    const auto* data = item.custom_data.Get<VisualPromptData>();
    const size_t count = data == nullptr ? 0 : data->obj_info.size();
    if (count == 0 || count < batch) continue;
    // Seven entries at a batch of 3 need (7 - 1) / 3 = 2 further records, six need 1. Empty lists
    // were skipped above, so count - 1 cannot wrap.
    added += batch == 0 ? 1 : (count - 1) / batch;
  }
  items.reserve(inputs + added);
  // The bound is the count before appending, so records added here are not cut again.
  for (size_t i = 0; i < inputs; ++i) {
    // Appending moves the records: hold them by index only.
    auto* data = items[i].custom_data.Get<VisualPromptData>();
    if (data == nullptr) {
      OX_LOGE("[BizVISUALPROMPTCOLLECT] item_in custom_data is null\n");
      return kNoPromptData;
    }
    if (data->obj_info.empty()) {
      OX_LOGE("[BizVISUALPROMPTCOLLECT] obj_info is null\n");
      return kNoPromptData;
    }
    const size_t count = data->obj_info.size();
    if (count < batch) continue;
    // Copied before resize drops the tail that the new records are built from.
    const std::vector<void*> entries = data->obj_info;
    data->obj_info.resize(batch);
    const size_t whole = batch == 0 ? 0 : count / batch;
    for (size_t j = 1; j < whole; ++j) {
      items.push_back(PromptBatchRecord(items[i], entries, j * batch, (j + 1) * batch));
    }
    // The shorter last batch: of 7 entries at a batch of 3, entry 6 alone.
    if (count != whole * batch) {
      items.push_back(PromptBatchRecord(items[i], entries, whole * batch, count));
    }
  }
  return 0;
}
