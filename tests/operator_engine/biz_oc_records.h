// Classification output records built in code, objects with attributes of
// any kind, for the business-step tests.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "records/qvpipe_output_records.h"

namespace biz_test {

// A classification record built in code, objects with attributes of any
// kind (Finish() before use).
class OcRecord {
 public:
  void* Integer(int32_t label, int32_t value) {
    qvpipe_attr_sint32_t a{};
    a.size = QVPIPE_ATTR_SINT32_SIZE;
    a.struct_type = QVPIPE_ATTR_TYPE_SINT32;
    a.label = label;
    a.value = value;
    integers_.push_back(a);
    return &integers_.back();
  }
  // A multi-integer attribute holding `values` (none: no value list).
  void* Multi(int32_t value_limit, const std::vector<int32_t>& values = {}) {
    qvpipe_attr_multi_sint32_t a{};
    a.size = QVPIPE_ATTR_MULTI_SINT32_SIZE;
    a.struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
    a.value_limit = value_limit;
    multi_values_.push_back(values);
    a.length = static_cast<int32_t>(values.size());
    a.values = values.empty() ? nullptr : multi_values_.back().data();
    multis_.push_back(a);
    return &multis_.back();
  }
  void* String(const std::string& bytes, int32_t text_limit = 0) {
    texts_.push_back(bytes);
    qvpipe_attr_string_t a{};
    a.size = QVPIPE_ATTR_STRING_SIZE;
    a.struct_type = QVPIPE_ATTR_TYPE_STRING;
    a.length = static_cast<int32_t>(bytes.size());
    a.text_limit = text_limit;
    a.text = &texts_.back()[0];
    strings_.push_back(a);
    return &strings_.back();
  }
  // An object holding `attributes`; none: no attribute array at all.
  void Add(const std::vector<void*>& attributes) {
    qvpipe_oc_object_t o{};
    o.size = QVPIPE_OC_OBJECT_SIZE;
    o.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
    arrays_.push_back(attributes);
    o.attr_array = attributes.empty() ? nullptr : arrays_.back().data();
    o.attr_num = static_cast<int32_t>(attributes.size());
    objects_.push_back(o);
  }
  void* Finish() {
    record_ = qvpipe_output_oc_t{};
    record_.size = QVPIPE_OUTPUT_OC_SIZE;
    record_.struct_type = QVPIPE_STRUCT_TYPE_OC;
    record_.meta_attr = objects_.data();
    record_.obj_num = static_cast<int32_t>(objects_.size());
    return &record_;
  }

  qvpipe_output_oc_t record_{};
  std::vector<qvpipe_oc_object_t> objects_;
  std::deque<qvpipe_attr_sint32_t> integers_;
  std::deque<qvpipe_attr_multi_sint32_t> multis_;
  std::deque<std::vector<int32_t>> multi_values_;
  std::deque<qvpipe_attr_string_t> strings_;
  std::deque<std::string> texts_;
  std::deque<std::vector<void*>> arrays_;
};

}  // namespace biz_test
