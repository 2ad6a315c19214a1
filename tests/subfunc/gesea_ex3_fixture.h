// The hand-operation assessment's tests: a scene of the main detector's
// objects (cells, items, handles, heads, class-175 objects), grip objects
// with their classifications and cell classes, turned into one frame's
// input and output maps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gesea_fixture.h"
#include "qv_test/loader_inputs.h"
#include "records/qvpipe_medical_teaching.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_fixture.h"
#include "subfunc_gesea/subfunc_gesea_ex3.h"
#include "util/record_capacity.h"

namespace subfunc_test {

using Ex3 = subfunc_gesea::SubfuncGESEAEX3;

constexpr int32_t kEx3Width = 1050;
constexpr int32_t kEx3Height = 800;
// Stands for "add no attribute" in Item and Grip. Marked and Cell do not test for it and would
// store it as a colour.
constexpr int32_t kEx3NoColor = -999;  // an object without a colour attribute
// The spare objects lie behind the counted ones in the record's storage, so code under test can
// append to the record in place.
constexpr int32_t kEx3PadObjects = 8;  // room of the 52 record beyond its objects
constexpr int32_t kEx3PadAttributes = 4;

inline qvpipe_rect_s16_t Ex3Rect(int l, int t, int r, int b) { return GeseaRect(l, t, r, b); }

// Collects objects first and turns them into records once, on the first call of Detections,
// Classifications or Inputs. Objects, classes and capacity have to be set before that call. The
// records point into the scene's own containers, so the scene must outlive every map and list
// taken from it.
class Ex3Scene {
 public:
  Ex3Scene() {
    picture_.width = kEx3Width;
    picture_.height = kEx3Height;
  }
  // A copy would hold records whose pointers still lead into the original scene.
  Ex3Scene(const Ex3Scene&) = delete;
  Ex3Scene& operator=(const Ex3Scene&) = delete;
  // The capacity is registered under the address of `main_`, so the entry has to go before another
  // object can occupy that address.
  ~Ex3Scene() { DropRecordCapacity(&main_); }

  // Objects of the 52 record (the index is the object's); `attrs` are
  // (label, value) SINT32 attributes.
  int Main(qvpipe_rect_s16_t rect, int32_t coarse, int32_t sub,
           std::vector<std::pair<int32_t, int32_t>> attrs = {}) {
    main_objects_.push_back(Object(rect, coarse, sub, attrs));
    // The index stays valid for CellClass because main objects are only ever appended.
    return static_cast<int>(main_objects_.size()) - 1;
  }
  int Cell(qvpipe_rect_s16_t rect, int32_t color) {
    return Main(rect, 0, Ex3::kCellSubType, {{Ex3::kCellColorLabel, color}});
  }
  int Item(qvpipe_rect_s16_t rect, int32_t color) {
    // Without a colour the object gets no attribute at all, not one with a special value.
    if (color == kEx3NoColor) return Main(rect, Ex3::kItemType, 0);
    return Main(rect, Ex3::kItemType, 0, {{0, color}});
  }
  int Marked(qvpipe_rect_s16_t rect, int32_t color) {
    return Main(rect, Ex3::kMarkedType, 0, {{0, color}});
  }
  void Second(qvpipe_rect_s16_t rect, int32_t coarse, int32_t sub,
              std::vector<std::pair<int32_t, int32_t>> attrs = {}) {
    second_objects_.push_back(Object(rect, coarse, sub, attrs));
  }
  // A grip object with its action type; handle type and colour value go
  // to the classifiers unless -1 / kEx3NoColor.
  void Grip(qvpipe_rect_s16_t rect, int32_t action, int32_t handle_type = -1,
            int32_t color = kEx3NoColor) {
    grip_objects_.push_back(Object(rect, 0, 0, {{0, action}}));
    // Handle type and colour are tied to the grip by an equal rectangle; the -1 says that there is
    // no source object.
    if (handle_type != -1) oc_entries_[Ex3::kServiceGripHandle].push_back({rect, -1, handle_type});
    if (color != kEx3NoColor) oc_entries_[Ex3::kServiceGripColor].push_back({rect, -1, color});
  }
  void CellClass(int main_index, int32_t cls) {
    // Here the link is the main object's index and the rectangle stays empty, the reverse of the
    // grip entries.
    oc_entries_[Ex3::kServiceCellClass].push_back({{}, main_index, cls});
  }
  // A negative object count stands for the record's whole room, padding included. With
  // `registered` false the record gets no capacity entry.
  void SetCapacity(bool registered, int32_t objects, int32_t attributes) {
    capacity_registered_ = registered;
    capacity_objects_ = objects;
    capacity_attributes_ = attributes;
  }
  void SetIndex(int32_t index) { picture_.index = index; }
  void SetFrameType(int32_t type) {
    info_.frame_type = type;
    has_info_ = true;
  }
  void DropPicture() { has_picture_ = false; }
  void AddSecondRecord(bool add) { with_second_ = add; }
  // Always adds a (possibly empty) classification record of this service.
  void AddClassRecord(int32_t service) { oc_entries_[service]; }

  // These accessors do not build the scene: the address is fixed, but the contents are filled only
  // by the first build.
  qvpipe_output_od_t* main_record() { return &main_; }
  qvpipe_output_od_t* second_record() { return &second_; }
  std::vector<qvpipe_od_object_t>& main_storage() { return main_storage_; }

  // The lists the passes take, as Process collects them (before the merge).
  Ex3::Detections Detections() {
    Build();
    // A scene without main objects has no 52 record at all.
    Ex3::Detections list;
    // Tested on the added objects, since the storage is never empty after the build because of its
    // padding.
    if (!main_objects_.empty()) list.push_back(&main_);
    if (!grip_objects_.empty()) list.push_back(&grip_);
    if (with_second_ || !second_objects_.empty()) list.push_back(&second_);
    return list;
  }
  Ex3::Classifications Classifications() {
    Build();
    Ex3::Classifications list;
    // The raw pointers stay owned by the scene's record list.
    for (const auto& record : oc_records_) list.push_back(record.get());
    return list;
  }
  qvpipe::OperatorDataMap Inputs() {
    // Has to come first, because it builds the scene and so fills the classification records used
    // below.
    const Ex3::Detections detections = Detections();
    qvpipe::OperatorDataMap map;
    for (size_t i = 0; i < detections.size(); ++i) {
      // The number is the position in the list, not a fixed role: without main objects the grip
      // record becomes "det0.od_out".
      map["det" + std::to_string(i) + ".od_out"] = Unowned(detections[i]);
    }
    for (size_t i = 0; i < oc_records_.size(); ++i) {
      map["cls" + std::to_string(i) + ".oc_out"] = oc_records_[i];
    }
    if (has_info_) map["src.per_frame_info"] = Unowned(&info_);
    if (has_picture_) map["src.frame"] = Unowned(&picture_);
    return map;
  }

 private:
  struct OcEntry {
    qvpipe_rect_s16_t rect;
    int main_index;
    int32_t value;
  };
  // The empty deleter is needed because these records are members of the scene and must not be
  // freed by a map.
  static std::shared_ptr<void> Unowned(void* record) {
    return std::shared_ptr<void>(record, [](void*) {});
  }
  qvpipe_od_object_t Object(qvpipe_rect_s16_t rect, int32_t coarse, int32_t sub,
                            const std::vector<std::pair<int32_t, int32_t>>& attrs) {
    qvpipe_od_object_t object = qv_test::OdObject(rect, 1, 0.9f);
    object.coarse_type = coarse;
    object.sub_type = sub;
    object.attr_array = Attributes(attrs, attrs.size());
    object.attr_num = static_cast<int32_t>(attrs.size());
    return object;
  }
  void** Attributes(const std::vector<std::pair<int32_t, int32_t>>& attrs, size_t room) {
    // Deques keep their elements in place when they grow at the end, so the pointers handed out
    // for earlier objects stay valid.
    attr_lists_.emplace_back();
    // Entries beyond the given attributes keep label and value 0 and serve as room to be filled in
    // later.
    for (size_t a = 0; a < room; ++a) {
      qvpipe_attr_sint32_t attr{};
      attr.size = QVPIPE_ATTR_SINT32_SIZE;
      attr.struct_type = QVPIPE_ATTR_TYPE_SINT32;
      if (a < attrs.size()) {
        attr.label = attrs[a].first;
        attr.value = attrs[a].second;
      }
      attrs_.push_back(attr);
      attr_lists_.back().push_back(&attrs_.back());
    }
    // Taken after the last push, since the inner vector may move its data while it grows.
    return attr_lists_.back().empty() ? nullptr : attr_lists_.back().data();
  }
  static void Fill(qvpipe_output_od_t* record, std::vector<qvpipe_od_object_t>* objects,
                   int32_t num, int32_t service) {
    *record = qvpipe_output_od_t{};
    record->size = QVPIPE_OUTPUT_OD_SIZE;
    record->struct_type = QVPIPE_STRUCT_TYPE_OD;
    record->objects = objects->empty() ? nullptr : objects->data();
    record->num = num;
    record->service_type = service;
  }
  void Build() {
    if (built_) return;
    built_ = true;
    // The padding goes into a copy, so main_objects_.size() remains the true object count.
    main_storage_ = main_objects_;
    for (int32_t p = 0; p < kEx3PadObjects; ++p) {
      qvpipe_od_object_t pad = qv_test::OdObject(Ex3Rect(0, 0, 0, 0), 0, 0.0f);
      pad.coarse_type = 0;
      pad.sub_type = 0;
      pad.attr_array = Attributes({}, kEx3PadAttributes);
      main_storage_.push_back(pad);
    }
    // The count leaves out the padding: two objects give 10 in storage, a `num` of 2 and by
    // default a capacity of 10.
    Fill(&main_, &main_storage_, static_cast<int32_t>(main_objects_.size()), Ex3::kServiceMain);
    Fill(&second_, &second_objects_, static_cast<int32_t>(second_objects_.size()),
         Ex3::kServiceSecond);
    Fill(&grip_, &grip_objects_, static_cast<int32_t>(grip_objects_.size()), Ex3::kServiceGrip);
    if (capacity_registered_) {
      OutputRecordCapacity capacity;
      capacity.objects =
          capacity_objects_ < 0 ? static_cast<int32_t>(main_storage_.size()) : capacity_objects_;
      capacity.attributes = capacity_attributes_;
      RegisterRecordCapacity(&main_, capacity);
    }
    for (const auto& service : oc_entries_) {
      std::vector<qv_test::OcObjectSpec> items;
      for (const OcEntry& entry : service.second) {
        qv_test::OcObjectSpec item{};
        item.rect = entry.rect;
        // Points into the padded storage that the main record exposes, not into `main_objects_`.
        // The storage has its final size by now, so the address stays valid.
        item.source = entry.main_index >= 0 ? &main_storage_[entry.main_index] : nullptr;
        item.attributes = {{0, entry.value}};
        items.push_back(item);
      }
      auto record = qv_test::OcRecord(items);
      record->service_type = service.first;
      oc_records_.push_back(record);
    }
  }

  std::deque<qvpipe_attr_sint32_t> attrs_;
  std::deque<std::vector<void*>> attr_lists_;
  std::vector<qvpipe_od_object_t> main_objects_;
  std::vector<qvpipe_od_object_t> main_storage_;
  std::vector<qvpipe_od_object_t> second_objects_;
  std::vector<qvpipe_od_object_t> grip_objects_;
  std::map<int32_t, std::vector<OcEntry>> oc_entries_;
  std::vector<std::shared_ptr<qvpipe_output_oc_t>> oc_records_;
  qvpipe_output_od_t main_{};
  qvpipe_output_od_t second_{};
  qvpipe_output_od_t grip_{};
  qvvis_pic_v2_t picture_{};
  qvpipe_per_frame_info_t info_{};
  bool has_info_ = false;
  bool has_picture_ = true;
  bool with_second_ = false;
  bool built_ = false;
  bool capacity_registered_ = true;
  int32_t capacity_objects_ = -1;  // the record's whole room
  int32_t capacity_attributes_ = kEx3PadAttributes;
};

// Left-zone straight handle with its head, right-zone curved handle with its
// head (or swapped); heads far apart.
inline void Ex3Hands(Ex3Scene* scene, bool straight_left, bool left = true, bool right = true) {
  const int32_t left_handle = straight_left ? Ex3::kStraightHandle : Ex3::kCurvedHandle;
  const int32_t right_handle = straight_left ? Ex3::kCurvedHandle : Ex3::kStraightHandle;
  if (left) {
    scene->Main(Ex3Rect(100, 300, 300, 500), 0, left_handle);
    scene->Main(Ex3Rect(250, 300, 350, 400), 0, left_handle - 2);
  }
  if (right) {
    scene->Main(Ex3Rect(750, 300, 950, 500), 0, right_handle);
    scene->Main(Ex3Rect(700, 300, 800, 400), 0, right_handle - 2);
  }
}

class GeseaEx3Test : public SubfuncTest {
 protected:
  int CountLine(const std::string& level, const std::string& message) const {
    int count = 0;
    // The comparison yields 0 or 1, so adding it counts the lines where level and message both
    // match exactly.
    for (const LogLine& line : Lines()) count += (line.level == level && line.message == message);
    return count;
  }
  // One frame through Process into `out`.
  static int Run(Ex3* func, GeseaOutput* out, Ex3Scene* scene) {
    qvpipe::OperatorDataMap output = out->Map();
    return func->Process(scene->Inputs(), output);
  }
};

}  // namespace subfunc_test
