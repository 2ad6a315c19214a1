/*
 * Rewrites integer attributes by position: the position selects a label in coarse_table and a row
 * in sub_tables, and the attribute's old value then selects the new one in that row. ReadParams
 * must have filled both tables before PostProcessWithQvpipe runs, since an empty one fails the
 * call.
 */
#include "business_steps/biz_multi_label_type_map.h"

#include <utility>

#include "business_steps/biz_oc_attributes.h"
#include "business_steps/biz_record_room.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_type_map.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"

REGISTER_BIZ_STEP(BizMULTILABELTYPEMAP);

namespace {

// "sub_type" as rows of integers into `rows`; absent: true, nothing read.
bool MultiLabelReadRows(const rapidjson::Value& params, std::vector<BizClassMap>* rows) {
  const rapidjson::Value* member = StepMember(params, "sub_type");
  if (member == nullptr) return true;
  // The whole shape is checked before anything is stored, so a bad element in the last row still
  // leaves `rows` untouched.
  bool good = member->IsArray();
  for (rapidjson::SizeType r = 0; good && r < member->Size(); ++r) {
    const rapidjson::Value& row = (*member)[r];
    good = row.IsArray();
    for (rapidjson::SizeType e = 0; good && e < row.Size(); ++e) good = row[e].IsInt();
  }
  if (!good) {
    OX_LOGE("Invalid sub_type format!\n");
    return false;
  }
  for (const auto& row : member->GetArray()) {
    BizClassMap values;
    values.table.reserve(row.Size());
    for (const auto& element : row.GetArray()) values.table.push_back(element.GetInt());
    rows->push_back(std::move(values));
  }
  return true;
}

// Maps one integer attribute at position `k`; the attribute stays whole
// when either table misses.
void MultiLabelMapAttribute(const BizClassMap& coarse, const std::vector<BizClassMap>& subs,
                            size_t k, qvpipe_attr_sint32_t* attribute) {
  // Index k as a class number of the coarse table (attribute counts are
  // int32, so k fits).
  int32_t label = static_cast<int32_t>(k);
  // Lookups work on local copies, so a miss, and the repeated call that reports it, cannot alter
  // the attribute.
  if (!coarse.Apply(&label)) {
    coarse.ApplyOrWarn("coarse", &label);
    return;
  }
  static const BizClassMap kNoTable;
  // A position past the last row gets an empty table and so takes the same path as a value outside
  // its row.
  const BizClassMap& sub = k < subs.size() ? subs[k] : kNoTable;
  int32_t value = attribute->value;
  if (!sub.Apply(&value)) {
    sub.ApplyOrWarn("sub", &value);
    return;
  }
  // With coarse {10, 20} and rows {1, 2} and {5, 6, 7}, position 1 with value 2 becomes label 20,
  // value 7.
  attribute->label = label;
  attribute->value = value;
}

}  // namespace

int32_t BizMULTILABELTYPEMAP::ReadParams(const rapidjson::Value& params) {
  const rapidjson::Value* coarse = StepMember(params, "coarse_type");
  if (coarse != nullptr && !coarse->IsArray()) {
    OX_LOGE("Invalid coarse_type format!\n");
    return -1;
  }
  BizClassMap labels;
  if (!ReadIntOrIntList(params, "coarse_type", nullptr, &labels.table)) return -1;
  std::vector<BizClassMap> rows;
  if (!MultiLabelReadRows(params, &rows)) return -1;
  // Both tables are replaced together after all parsing has succeeded. An absent "sub_type"
  // installs an empty list.
  coarse_table = std::move(labels);
  sub_tables = std::move(rows);
  return 0;
}

int32_t BizMULTILABELTYPEMAP::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  if (coarse_table.table.empty() || sub_tables.empty()) {
    OX_LOGW("type map is invalid!\n");
    return -1;
  }
  for (size_t k = 0; k < outputs.size(); ++k) {
    const auto* record = BizOutputOf<qvpipe_output_oc_t>(outputs[k], k, "BizMULTILABELTYPEMAP");
    if (record == nullptr) continue;
    // The inner k is the attribute's position within its object, not the output index of the loop.
    ForEachOcAttribute(*record, [this](int32_t k, void* attribute) {
      auto* integer = RecordAs<qvpipe_attr_sint32_t>(attribute);
      if (integer == nullptr) return;
      MultiLabelMapAttribute(coarse_table, sub_tables, static_cast<size_t>(k), integer);
    });
  }
  return 0;
}
