// Character attribute steps: a character detector's detections become one
// attribute per output object. BizMTATTRSTRING groups the characters of an
// item, tells small characters from large ones and writes a two-character
// string ("+X" large, "-x" small, "-End" the end mark); BizMTATTRSINT32
// maps each class index to new types and one integer attribute.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algorithms/alg_result_objects.h"
#include "business_steps/biz_base.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_output_records.h"

// Character values besides printable ASCII codes.
constexpr int32_t kBizCharNone = 0;
constexpr int32_t kBizCharEnd = 3;
constexpr int32_t kBizCharRemoved = -2;

// What each object of a record holds for the steps to fill: attribute
// slots and bytes of a string buffer, each -1 when the record's capacity is
// unknown (its objects' attr_num then counts their slots).
struct BizAttrRoom {
  int32_t attributes = -1;
  int32_t text = -1;
};

// The room of `record`'s objects.
BizAttrRoom BizRecordAttrRoom(const qvpipe_output_od_t* record);

// Writes one object's first attribute within `room`. 0 or -2.
using BizAttrHandler = int32_t (*)(qvpipe_od_object_t* object, const BizAttrRoom& room);

// "key" as a list of integers, replacing `*list`: each element logged at
// Info; a missing key (Warning) or a value that is no array (Error) leaves
// the list empty, an element that is no 32-bit integer reads as 0.
void BizReadIntList(const rapidjson::Value& params, const char* key, std::vector<int32_t>* list);

// "method" with the reader's messages, then Debug "[<step>] method:%s\n";
// "ascii" sets `*handler` to `ascii`, any other value logs
// "[<step>] not support method:%s\n" and leaves it.
void BizReadAttrMethod(const rapidjson::Value& params, const char* step, BizAttrHandler ascii,
                       std::string* method, BizAttrHandler* handler);

// Error "[<step>] attr_array label:%d!=%d\n" with the kind of `found` (0 for
// null) and the kind wanted.
void BizReportAttributeKind(const void* found, uint32_t kind, const char* step);

// Slot 0 of `object`, or null when it has none: the container's slots
// count when the record is known, since the steps fill a slot that a
// cleared record counts out of use; else the object's attr_num.
inline void* BizFirstSlot(const qvpipe_od_object_t& object, const BizAttrRoom& room) {
  return AttributeSlot(object, 0, room.attributes >= 0 ? room.attributes : object.attr_num);
}

// The first attribute record of `object` as a T when it is of T's kind;
// otherwise null after BizReportAttributeKind (no slot, or an empty one,
// counts as kind 0).
template <typename T>
T* BizFirstAttribute(qvpipe_od_object_t* object, const BizAttrRoom& room, const char* step) {
  void* first = BizFirstSlot(*object, room);
  T* attribute = RecordAs<T>(first);
  if (attribute == nullptr) BizReportAttributeKind(first, RecordKindOf<T>::kKind, step);
  return attribute;
}

// |w x h| of a box, w and h taken as 16-bit differences; logs
// "[<step>] box width/height over-float\n" at Debug when either is negative.
int64_t BizCharBoxArea(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* step);

class BizMTATTRSTRING : public BizBASE {
 public:
  // Detections one engine call records group numbers for.
  static constexpr int32_t kGroupSlots = 30;

  BizMTATTRSTRING() = default;
  ~BizMTATTRSTRING() override = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  // The "ascii" handler.
  static int32_t AsciiHandler(qvpipe_od_object_t* object, const BizAttrRoom& room);

  std::string method;
  BizAttrHandler handler = nullptr;
  std::vector<int32_t> sub_type;
  std::vector<int32_t> coarse_type;
  int32_t group_counter = 1;
  int32_t object_counter = 0;
  int32_t compact_flag = 0;
  std::vector<int32_t> group_ids = std::vector<int32_t>(kGroupSlots, 0);

 private:
  void ProcessEntry(item_alg_t& entry);
  void ApplyPairRules(std::vector<item_od_obj_t>& objs, size_t first, size_t second);

  // The entry's detections as the model gave them, and their new values.
  std::vector<item_od_obj_t> original_;
  std::vector<int32_t> values_;
  bool groups_full_warned_ = false;
};

class BizMTATTRSINT32 : public BizBASE {
 public:
  BizMTATTRSINT32() = default;
  ~BizMTATTRSINT32() override = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  std::vector<int32_t> label;
  std::vector<int32_t> value;
  std::vector<int32_t> sub_type;
  std::vector<int32_t> coarse_type;
};
