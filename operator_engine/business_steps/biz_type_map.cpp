/*
 * Reads class maps from JSON and applies them to class numbers. Values are checked in full before
 * they are stored, so a failed read leaves the caller's data as it was.
 */
#include "business_steps/biz_type_map.h"

#include <limits>
#include <utility>

#include "engine/ox_log.h"

const rapidjson::Value* StepMember(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return nullptr;
  const auto found = params.FindMember(key);
  return found == params.MemberEnd() ? nullptr : &found->value;
}

bool ReadIntOrIntList(const rapidjson::Value& params, const char* key, int32_t* single,
                      std::vector<int32_t>* list) {
  const rapidjson::Value* member = StepMember(params, key);
  if (member == nullptr) return true;
  bool good = member->IsInt() || member->IsArray();
  if (good && member->IsArray()) {
    for (const auto& element : member->GetArray()) good = good && element.IsInt();
  }
  if (!good) {
    OX_LOGE("Invalid %s format!\n", key);
    return false;
  }
  if (member->IsInt()) {
    // A null `single` is accepted: the integer is checked and then dropped.
    if (single != nullptr) *single = member->GetInt();
  } else {
    for (const auto& element : member->GetArray()) list->push_back(element.GetInt());
  }
  return true;
}

bool BizClassMap::Read(const rapidjson::Value& params, const char* key) {
  // A fresh map, so that an absent key clears the old one and a failed read keeps it.
  BizClassMap read;
  if (!ReadIntOrIntList(params, key, &read.fixed, &read.table)) return false;
  *this = std::move(read);
  return true;
}

bool BizClassMap::Apply(int32_t* number) const {
  // The fixed value wins over the table. With table {4, 7} alone, 1 becomes 7 and 2 is refused.
  if (fixed >= 0) {
    *number = fixed;
    return true;
  }
  if (*number < 0 || static_cast<size_t>(*number) >= table.size()) return false;
  *number = table[static_cast<size_t>(*number)];
  return true;
}

void BizClassMap::ApplyOrWarn(const char* level, int32_t* number) const {
  if (!Apply(number)) {
    OX_LOGW("not set %s type map or map array is too short %zu!\n", level, table.size());
  }
}

size_t BizMaskBytes(const qvpipe_output_os_t& os) {
  const qvpipe_seg_mask_t* mask = os.mask;
  if (mask == nullptr || mask->data == nullptr || mask->height <= 0 || mask->stride <= 0) return 0;
  // Multiplied in 64 bits so that the limit test below also works where size_t has 32.
  const uint64_t bytes = static_cast<uint64_t>(mask->height) * static_cast<uint64_t>(mask->stride);
  if (bytes > std::numeric_limits<size_t>::max()) return 0;
  return static_cast<size_t>(bytes);
}
