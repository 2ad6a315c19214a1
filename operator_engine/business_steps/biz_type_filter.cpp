/*
 * Filters work records in two passes over one mark array, keep_: first by class, then, when more
 * than max_obj_nums remain, by confidence. Marks go by position, so each pass must fill keep_ for
 * the current list and call DropUnmarked before the records move again. ReadParams checks the form
 * of each key, but not whether the coarse and sub forms fit together; the Keeps functions find
 * that out for each record, log it and reject the record.
 */
#include "business_steps/biz_type_filter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "business_steps/biz_registry.h"
#include "business_steps/biz_sort.h"
#include "business_steps/biz_type_map.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizTYPEFILTER);

namespace {

bool TypeFilterContains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// "sub_type" into the three forms; absent: true, nothing read.
bool TypeFilterReadSub(const rapidjson::Value& params, int32_t* single, std::vector<int32_t>* list,
                       std::vector<std::vector<int32_t>>* rows) {
  const rapidjson::Value* member = StepMember(params, "sub_type");
  if (member == nullptr) return true;
  bool good = member->IsInt() || member->IsArray();
  // Everything is checked before anything is stored, so the GetInt calls below meet integers only
  // and a failure leaves the outputs alone.
  for (rapidjson::SizeType i = 0; good && member->IsArray() && i < member->Size(); ++i) {
    const rapidjson::Value& element = (*member)[i];
    if (!element.IsArray()) continue;
    for (rapidjson::SizeType e = 0; good && e < element.Size(); ++e) good = element[e].IsInt();
  }
  if (!good) {
    OX_LOGE("Invalid sub_type format!\n");
    return false;
  }
  if (member->IsInt()) {
    *single = member->GetInt();
    return true;
  }
  // [3, [1, 2]] gives the list {3} and one row {1, 2}.
  for (const auto& element : member->GetArray()) {
    if (element.IsInt()) {
      list->push_back(element.GetInt());
    } else if (element.IsArray()) {
      std::vector<int32_t> row;
      row.reserve(element.Size());
      for (const auto& value : element.GetArray()) row.push_back(value.GetInt());
      rows->push_back(std::move(row));
    }
  }
  return true;
}

// Higher confidence first; NaN after every number, so the order stays a
// strict weak one and the stable sort keeps ties in list order.
struct TypeFilterScoreGreater {
  const std::vector<item_in_t>* items;
  // Scores 0.4, NaN, 0.9, 0.9 rank as records 2, 3, 0, 1.
  bool operator()(uint32_t a, uint32_t b) const {
    const float sa = (*items)[a].object.confidence;
    const float sb = (*items)[b].object.confidence;
    if (std::isnan(sa)) return false;
    if (std::isnan(sb)) return true;
    return sa > sb;
  }
};

}  // namespace

int32_t BizTYPEFILTER::ReadParams(const rapidjson::Value& params) {
  // Parsed into locals with the defaults, so that an absent key resets its field and an error
  // changes none.
  int32_t coarse = -1;
  std::vector<int32_t> coarses;
  if (!ReadIntOrIntList(params, "coarse_type", &coarse, &coarses)) return -1;
  int32_t sub = -1;
  std::vector<int32_t> subs;
  std::vector<std::vector<int32_t>> rows;
  if (!TypeFilterReadSub(params, &sub, &subs, &rows)) return -1;
  int32_t cap = 0;
  const rapidjson::Value* max = StepMember(params, "max_obj_nums");
  if (max != nullptr) {
    if (!max->IsInt()) {
      OX_LOGE("Invalid max_obj_nums format!\n");
      return -1;
    }
    cap = max->GetInt();
  }
  coarse_type = coarse;
  coarse_list = std::move(coarses);
  sub_type = sub;
  sub_list = std::move(subs);
  sub_lists = std::move(rows);
  max_obj_nums = cap;
  return 0;
}

bool BizTYPEFILTER::KeepsByCoarseList(int32_t coarse, int32_t sub) const {
  // With no coarse class set at all every record passes, even if a sub class is configured.
  if (coarse_list.empty()) return true;
  if (!sub_list.empty()) {
    OX_LOGE("sub_type can not be 1d array!\n");
    return false;
  }
  if (sub_type >= 0) {
    OX_LOGE("Invalid sub_type format!\n");
    return false;
  }
  if (sub_lists.empty()) return TypeFilterContains(coarse_list, coarse);
  if (sub_lists.size() != coarse_list.size()) {
    OX_LOGE("Invalid coarse_type and sub_type format!\n");
    return false;
  }
  // Row a belongs to coarse_list[a]. The search goes on after a coarse match whose row lacks the
  // sub class, so a class may be listed twice: {1, 1} with rows {2} and {5} keeps the pair (1, 5).
  for (size_t a = 0; a < coarse_list.size(); ++a) {
    if (coarse_list[a] == coarse && TypeFilterContains(sub_lists[a], sub)) return true;
  }
  return false;
}

bool BizTYPEFILTER::KeepsBySingleCoarse(int32_t coarse, int32_t sub) const {
  if (!sub_lists.empty()) {
    OX_LOGE("sub_type can not be 2d array!\n");
    return false;
  }
  // No sub class set: an empty sub list accepts every sub class of the coarse one.
  if (sub_type < 0) {
    return coarse == coarse_type && (sub_list.empty() || TypeFilterContains(sub_list, sub));
  }
  // ReadParams fills at most one of sub_type and sub_list, as both come from one key, but the
  // fields are public and may both be set.
  if (sub_list.empty()) return coarse == coarse_type && sub == sub_type;
  OX_LOGE("Invalid sub_type format!\n");
  return false;
}

bool BizTYPEFILTER::Keeps(int32_t coarse, int32_t sub) const {
  return coarse_type < 0 ? KeepsByCoarseList(coarse, sub) : KeepsBySingleCoarse(coarse, sub);
}

// Needs 0 < max_obj_nums <= items.size(); beyond that rank_[r] would be read past its end.
void BizTYPEFILTER::MarkTopScores(const std::vector<item_in_t>& items) {
  rank_.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) rank_[i] = static_cast<uint32_t>(i);
  // Indices are sorted, not records, so the survivors can keep their list order.
  BizMergeSort(rank_, rank_scratch_, TypeFilterScoreGreater{&items});
  keep_.assign(items.size(), 0);
  for (size_t r = 0; r < static_cast<size_t>(max_obj_nums); ++r) keep_[rank_[r]] = 1;
}

void BizTYPEFILTER::DropUnmarked(std::vector<item_in_t>& items) const {
  size_t kept = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (keep_[i] == 0) continue;
    // Skips moving a record onto itself while nothing has been dropped yet.
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

int32_t BizTYPEFILTER::PreProcess(std::vector<item_in_t>& items) {
  // Records are judged from the last to the first: the order of the Error
  // lines of an inconsistent configuration.
  keep_.resize(items.size());
  for (size_t i = items.size(); i-- > 0;) {
    keep_[i] = Keeps(items[i].object.coarse_type, items[i].object.sub_type) ? 1 : 0;
  }
  DropUnmarked(items);
  // The sign is tested first, since a negative cap cast to size_t would be huge. Five records with
  // a cap of 3 lose the two ranked lowest.
  if (max_obj_nums > 0 && items.size() > static_cast<size_t>(max_obj_nums)) {
    MarkTopScores(items);
    DropUnmarked(items);
  }
  return 0;
}
