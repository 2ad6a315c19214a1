// Detection output records whose objects carry attribute records (string or
// integer first attributes), built in code for the character attribute
// step tests. Known to the capacity registry as a container's record is:
// one attribute slot per object, which a cleared record counts out of use
// (attr_num 0), and kTextRoom bytes per string.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_mt_attr.h"
#include "records/qvpipe_output_records.h"
#include "util/record_capacity.h"

namespace biz_test {

struct AttrRecord {
  static constexpr int32_t kTextRoom = 8;

  qvpipe_output_od_t record{};
  std::vector<qvpipe_od_object_t> objects;
  std::vector<qvpipe_attr_string_t> strings;
  std::vector<qvpipe_attr_sint32_t> integers;
  std::vector<std::vector<char>> texts;
  std::vector<void*> arrays;  // one first-attribute slot per object

  // `capacity` objects; object i's first attribute is an integer one when
  // `integer_at(i)`, else a string one with kTextRoom bytes.
  template <typename IsInteger>
  AttrRecord(size_t capacity, IsInteger integer_at)
      : objects(capacity), strings(capacity), integers(capacity), texts(capacity),
        arrays(capacity) {
    for (size_t i = 0; i < capacity; ++i) {
      objects[i] = qvpipe_od_object_t{};
      objects[i].size = QVPIPE_OD_OBJECT_SIZE;
      objects[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      strings[i] = qvpipe_attr_string_t{};
      strings[i].size = QVPIPE_ATTR_STRING_SIZE;
      strings[i].struct_type = QVPIPE_ATTR_TYPE_STRING;
      texts[i].assign(kTextRoom, '\0');
      strings[i].text = texts[i].data();
      integers[i] = qvpipe_attr_sint32_t{};
      integers[i].size = QVPIPE_ATTR_SINT32_SIZE;
      integers[i].struct_type = QVPIPE_ATTR_TYPE_SINT32;
      arrays[i] = integer_at(i) ? static_cast<void*>(&integers[i]) : static_cast<void*>(&strings[i]);
      objects[i].attr_array = &arrays[i];
    }
    record.size = QVPIPE_OUTPUT_OD_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    record.objects = objects.data();
    RegisterRecordCapacity(&record, Capacity(capacity));
  }
  explicit AttrRecord(size_t capacity) : AttrRecord(capacity, [](size_t) { return false; }) {}
  ~AttrRecord() { DropRecordCapacity(&record); }
  AttrRecord(const AttrRecord&) = delete;
  AttrRecord& operator=(const AttrRecord&) = delete;

  static OutputRecordCapacity Capacity(size_t objects) {
    OutputRecordCapacity capacity;
    capacity.objects = static_cast<int32_t>(objects);
    capacity.attributes = 1;
    capacity.text_length = kTextRoom;
    return capacity;
  }
  // The handlers' room for one of these objects.
  static BizAttrRoom Room(int32_t text = kTextRoom) { return BizAttrRoom{1, text}; }

  qvpipe_od_object_t& Add(int32_t coarse, int32_t sub) {
    qvpipe_od_object_t& o = objects[static_cast<size_t>(record.num++)];
    o.coarse_type = coarse;
    o.sub_type = sub;
    return o;
  }
  static const qvpipe_attr_string_t& String(const qvpipe_od_object_t& o) {
    return *static_cast<const qvpipe_attr_string_t*>(o.attr_array[0]);
  }
  static const qvpipe_attr_sint32_t& Integer(const qvpipe_od_object_t& o) {
    return *static_cast<const qvpipe_attr_sint32_t*>(o.attr_array[0]);
  }
  // The first attribute's value of object j as written.
  std::string Text(size_t j) const {
    const qvpipe_attr_string_t& a = String(objects[j]);
    return std::string(a.text, static_cast<size_t>(a.length));
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (int32_t j = 0; j < record.num; ++j) out.push_back(Text(static_cast<size_t>(j)));
    return out;
  }
};

}  // namespace biz_test
