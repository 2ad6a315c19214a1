// BizTYPEMAPATTRSINT: maps the model's class numbers of the frame's output
// records (coarse and sub level) and writes, per model class, integer
// attributes (labels and values from two configured lists) into the
// objects of classification and object-list records.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_type_map.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

// One element of the label or value list: an integer v (present when
// v >= 0) or an integer array (always present).
struct BizAttrEntry {
  bool present = false;
  bool is_list = false;
  int32_t single = 0;
  std::vector<int32_t> list;
};

class BizTYPEMAPATTRSINT : public BizBASE {
 public:
  // "coarse_type", "sub_type", "attr_label", "attr_value" in order, each
  // printed to standard output; missing keys are skipped. The first key of
  // another form (an array element included) ends the reading with Error
  // "[BizTYPEMAPATTRSINT] Invalid <key> format!\n", -1, nothing changed.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Classification records: attributes from the class in each object's
  // first attribute. Object lists: classes mapped, attributes written.
  // Masks: every byte through the sub level. The list checks run on the
  // first record after creation. -1 at the first failure (what was mapped
  // before stays), else 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  BizClassMap coarse;
  BizClassMap sub;
  int32_t attr_label = -1;  // >= 0: the one label of every attribute
  std::vector<BizAttrEntry> labels;
  int32_t attr_value = -1;  // read only; values come from `values`
  std::vector<BizAttrEntry> values;
  bool first_call = true;
  int32_t mapping_num = 1;  // the longest list element, at least 1

 private:
  int32_t MapClassification(qvpipe_output_oc_t* record);
  int32_t MapObjectList(qvpipe_output_od_t* record);
  int32_t MapMask(const qvpipe_output_os_t* record);
  bool CheckOc(const qvpipe_output_oc_t& record) const;
  bool CheckOd(const qvpipe_output_od_t& record) const;
};
