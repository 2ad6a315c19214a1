// Fixture of the park-fusion tests: a sub-function made at log level 6 with
// the module log captured and its creation block given, a carport rule
// builder, and a scripted frame generator (vehicles, persons, plates, door
// states and a 512 x 512 label map for one bay) whose records the frame's
// input map points to. Frames are 1024 x 1024 pixels, so frame and rule
// coordinates coincide.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "records/qvivs_input_frames.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_park_fuse.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_logistic/ocr_subfunc_logistic_park_fuse.h"
#include "subfunc_logistic/qvocr_logistic_utils.h"

namespace park_fuse_test {

using logistic_park_fuse::SubfuncLogisticParkFuse;

// SetUp sets this variable to "6" just before constructing the sub-function and unsets it right
// after, so the level reaches the constructor without staying in the process environment for later
// tests.
constexpr const char* kParkFuseEnv = "SubfuncLogisticParkFuse";
// Used for the picture record, the video info and set_frame_size alike, so these stay in step. The
// label map has half this side, so one label pixel covers 2 x 2 frame pixels.
constexpr int kParkFrameSide = 1024;

using ParkPoints = std::vector<std::array<int, 2>>;
// The bay of most tests: y_top 100, out line 420, in line 740, bottom 900.
const ParkPoints kParkSquareBay = {{100, 100}, {900, 100}, {900, 900}, {100, 900}};

// A one-rule list with a carport function of the given bay and switches.
class CarportRuleBuilder {
 public:
  // The finished list points into this object: list_ to rules_, each rule to func_, func_ to
  // region_. A copied or moved builder would still point at the old one, so keep it in place while
  // its list is in use. Points are appended at point_num, which starts at zero; the bay must fit
  // the region's point array and its coordinates int16_t.
  explicit CarportRuleBuilder(const ParkPoints& bay = kParkSquareBay) {
    for (const auto& p : bay) {
      region_.points[region_.point_num].x = static_cast<int16_t>(p[0]);
      region_.points[region_.point_num].y = static_cast<int16_t>(p[1]);
      ++region_.point_num;
    }
    func_.func_type = QVIVS_FUNC_TYPE_LOGISTICAL_CARPORT;
    func_.id = 3;
    func_.enable = 1;
    func_.park_region = &region_;
    // Keep this equal to the area ParkFrameBuilder::FillBackDoor paints. Halved for the label map
    // it is (50,100)-(150,200); moving just one of the two would change the label counts that fall
    // inside the door.
    func_.back_door_rect = {{100, 200}, {300, 400}};
    func_.enable_back_door = 1;
    func_.enable_human_union_vehicle = 1;
    func_.enable_park_stall = 1;
    func_.enable_loading_rate = 1;
    func_.loading_rate_levels = 5;
    func_.enable_drive_state = 1;
    func_.enable_human_entry = 1;
    func_.enable_driver_plate = 1;
    // All three rules are filled although rule_num is 1, so a test can raise rule_num through
    // list() without further setup. They share one func_, so an edit through func() shows in each
    // of them.
    for (TbaRule& rule : rules_) {
      rule.header[1] = 41;  // rule id
      rule.rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
      rule.enable = 1;
      rule.function_nr = 1;
      rule.subfunc.function_info_ptr[0] = &func_;
    }
    list_.rule = rules_;
    list_.rule_num = 1;
  }
  TbaRuleList* list() { return &list_; }
  qvivs_rule_func_carport_t& func() { return func_; }
  qvivs_image_region_t& region() { return region_; }
  TbaRule* rules() { return rules_; }

 private:
  qvivs_image_region_t region_{};
  qvivs_rule_func_carport_t func_{};
  TbaRule rules_[3] = {};
  TbaRuleList list_{};
};

struct ParkBox {
  int16_t left, top, right, bottom;
};

// One frame of upstream results. Add objects, then Inputs() links the
// records and returns the frame's input map (valid while the builder lives
// and is not changed).
class ParkFrameBuilder {
 public:
  ParkFrameBuilder() {
    labels_.assign(512 * 512, 0);
    picture_.width = kParkFrameSide;
    picture_.height = kParkFrameSide;
    picture_.camera_id = 2;
  }
  // A detection; returns its detect id.
  int32_t AddDetection(ParkBox box, int32_t coarse, int32_t sub_type = 0) {
    // The id is the position in detections_ plus one: the first object gets 1, the third 3. Zero
    // is therefore never given out and can mean "no detection" for plates and doors.
    qvpipe_od_object_t od{};
    od.size = sizeof(od);
    od.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    od.rect = {box.left, box.top, box.right, box.bottom};
    od.coarse_type = coarse;
    od.sub_type = sub_type;
    od.confidence = 0.9f;
    od.detect_id = static_cast<int32_t>(detections_.size()) + 1;
    detections_.push_back(od);
    return od.detect_id;
  }
  int32_t AddVehicle(ParkBox box) { return AddDetection(box, 2); }
  int32_t AddPerson(ParkBox box) { return AddDetection(box, 1); }
  // A plate reading of one-byte text (label 11), attached to the detection
  // `detect_id` (0: none).
  void AddPlate(int32_t detect_id, ParkBox box, const std::string& text, int32_t type,
                int32_t colour = 2) {
    // The code list stays empty here, and that is what makes LinkPlates emit a string attribute
    // for this row.
    PlateRow item{detect_id, box, text, {}, type, colour};
    plates_.push_back(item);
  }
  // A plate reading of code points (label 21).
  void AddCodePlate(int32_t detect_id, ParkBox box, const std::vector<int32_t>& codes,
                    int32_t type) {
    // An empty `codes` would be linked as a string attribute with empty text, since LinkPlates
    // chooses the kind by whether the list is empty.
    PlateRow item{detect_id, box, "", codes, type, 2};
    plates_.push_back(item);
  }
  // An attribute result naming the door state (sub type) of a detection.
  void AddDoorState(int32_t detect_id, int32_t coarse, int32_t door) {
    doors_.push_back({detect_id, coarse, door});
  }
  // Label counts in the back-door area (100,200)-(300,400) of the 1024 grid:
  // (50,100)-(150,200) of the label map, 10000 pixels.
  void FillBackDoor(int32_t label1, int32_t label2, int32_t other = 0) {
    // The whole map is cleared first, so repeated calls replace rather than add. Labels then run
    // row by row: with (3000, 2000, 500), rows 100-129 get 1, rows 130-149 get 2, rows 150-154 get
    // 3 and the last 4500 pixels stay 0. Counts beyond 10000 in total are cut off.
    std::fill(labels_.begin(), labels_.end(), 0);
    int32_t written = 0;
    for (int y = 100; y < 200; ++y) {
      for (int x = 50; x < 150; ++x, ++written) {
        uint8_t v = 0;
        if (written < label1) {
          v = 1;
        } else if (written < label1 + label2) {
          v = 2;
        } else if (written < label1 + label2 + other) {
          v = 3;
        }
        labels_[static_cast<size_t>(y) * 512 + static_cast<size_t>(x)] = v;
      }
    }
  }
  void set_country_frame(int index) { picture_.index = index; }
  // Takes the part after the last dot, not the full name: "od_out" removes the detections,
  // "det.od_out" matches nothing, and "oc_out" removes plates and door states together.
  void drop(const std::string& stream) { dropped_.push_back(stream); }
  qvpipe_seg_mask_t& seg() { return seg_; }
  std::vector<uint8_t>& labels() { return labels_; }

  // The linked records are rebuilt on each call, so objects may be added between two calls. Adding
  // can reallocate the vectors behind them, which leaves an earlier map's records with stale
  // pointers.
  qvpipe::OperatorDataMap Inputs() {
    od_ = qvpipe_output_od_t{};
    od_.size = sizeof(od_);
    od_.struct_type = QVPIPE_STRUCT_TYPE_OD;
    od_.objects = detections_.empty() ? nullptr : detections_.data();
    od_.num = static_cast<int32_t>(detections_.size());
    LinkPlates();
    LinkDoors();
    // The mask shape is set just on the first call, while data is still null. Changes made through
    // seg() after that call persist into later ones; shape changes made before it are overwritten.
    if (seg_.data == nullptr) {
      seg_.width = 512;
      seg_.height = 512;
      seg_.stride = 512;
      seg_.bits = 8;
    }
    // Taken anew each time because a test may have resized the vector through labels().
    seg_.data = labels_.data();
    os_ = qvpipe_output_os_t{};
    os_.mask = &seg_;
    scene_.scene_type = 11;
    scene_.scene_sub_type = 0;
    info_ = qvpipe_per_frame_info_t{};
    info_.pSceneType = &scene_;
    qvpipe::OperatorDataMap input;
    Put(&input, "det.od_out", &od_);
    Put(&input, "plate.oc_out", &plate_oc_);
    Put(&input, "attr.oc_out", &door_oc_);
    Put(&input, "seg.os_out", &os_);
    Put(&input, "src.frame", &picture_);
    Put(&input, "info.per_frame_info", &info_);
    return input;
  }

 private:
  struct PlateRow {
    int32_t detect_id;
    ParkBox box;
    std::string text;
    std::vector<int32_t> codes;
    int32_t type;
    int32_t colour;
  };
  struct DoorRow {
    int32_t detect_id;
    int32_t coarse;
    int32_t door;
  };

  // The deleter does nothing because the builder owns the records; the map must not free them. A
  // name without a dot is compared whole, as npos + 1 wraps to 0.
  void Put(qvpipe::OperatorDataMap* input, const std::string& name, void* record) {
    const std::string ending = name.substr(name.rfind('.') + 1);
    for (const auto& d : dropped_)
      if (d == ending) return;
    (*input)[name] = std::shared_ptr<void>(record, [](void*) {});
  }
  // Gives null for id 0 or an unknown id, so the object is linked without a source. The pointer
  // leads into detections_ and holds until the next detection is added.
  const qvpipe_od_object_t* Source(int32_t detect_id) const {
    for (const auto& od : detections_)
      if (od.detect_id == detect_id) return &od;
    return nullptr;
  }
  // Plates and doors both draw their integer attributes from ints_, so the returned pointer is
  // valid until LinkPlates clears that store.
  qvpipe_attr_sint32_t* Sint(int32_t label, int32_t value) {
    ints_.emplace_back();
    qvpipe_attr_sint32_t& a = ints_.back();
    a.size = sizeof(a);
    a.struct_type = QVPIPE_ATTR_TYPE_SINT32;
    a.label = label;
    a.value = value;
    return &a;
  }
  // Must run before LinkDoors: it clears ints_, which would destroy door attributes already linked
  // there.
  void LinkPlates() {
    plate_objects_.assign(plates_.size(), qvpipe_oc_object_t{});
    attr_lists_.clear();
    strings_.clear();
    multis_.clear();
    ints_.clear();
    for (size_t i = 0; i < plates_.size(); ++i) {
      const PlateRow& item = plates_[i];
      qvpipe_oc_object_t& obj = plate_objects_[i];
      obj.size = sizeof(obj);
      obj.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
      obj.rect = {item.box.left, item.box.top, item.box.right, item.box.bottom};
      obj.source_info = Source(item.detect_id);
      attr_lists_.emplace_back();
      std::vector<void*>& attrs = attr_lists_.back();
      if (item.codes.empty()) {
        strings_.emplace_back();
        qvpipe_attr_string_t& s = strings_.back();
        s.size = sizeof(s);
        s.struct_type = QVPIPE_ATTR_TYPE_STRING;
        s.length = static_cast<int32_t>(item.text.size());
        s.text_limit = 11;
        // Points at the row's own text, not at a copy, with the length given separately. The cast
        // is needed because the row is const here while the record's field is not.
        s.text = const_cast<char*>(plates_[i].text.data());
        attrs.push_back(&s);
      } else {
        multis_.emplace_back();
        qvpipe_attr_multi_sint32_t& m = multis_.back();
        m.size = sizeof(m);
        m.struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
        m.length = static_cast<int32_t>(item.codes.size());
        m.value_limit = 21;
        m.values = const_cast<int32_t*>(plates_[i].codes.data());
        attrs.push_back(&m);
      }
      attrs.push_back(Sint(12, item.type));
      attrs.push_back(Sint(14, item.colour));
      // Read after the last push_back, since each push may move the vector's buffer.
      obj.attr_array = attrs.data();
      obj.attr_num = static_cast<int32_t>(attrs.size());
    }
    plate_oc_ = qvpipe_output_oc_t{};
    plate_oc_.size = sizeof(plate_oc_);
    plate_oc_.struct_type = QVPIPE_STRUCT_TYPE_OC;
    plate_oc_.service_type = 9;
    plate_oc_.meta_attr = plate_objects_.data();
    plate_oc_.obj_num = static_cast<int32_t>(plate_objects_.size());
  }
  // Leaves ints_ uncleared, as it already holds the plates' values from this same Inputs() call.
  void LinkDoors() {
    door_objects_.assign(doors_.size(), qvpipe_oc_object_t{});
    door_attrs_.clear();
    for (size_t i = 0; i < doors_.size(); ++i) {
      qvpipe_oc_object_t& obj = door_objects_[i];
      obj.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
      obj.source_info = Source(doors_[i].detect_id);
      door_attrs_.emplace_back();
      door_attrs_.back().push_back(Sint(1, doors_[i].coarse));
      door_attrs_.back().push_back(Sint(2, doors_[i].door));
      obj.attr_array = door_attrs_.back().data();
      obj.attr_num = 2;
    }
    door_oc_ = qvpipe_output_oc_t{};
    door_oc_.service_type = 4;
    door_oc_.meta_attr = door_objects_.data();
    door_oc_.obj_num = static_cast<int32_t>(door_objects_.size());
  }

  std::vector<qvpipe_od_object_t> detections_;
  std::vector<PlateRow> plates_;
  std::vector<DoorRow> doors_;
  std::vector<std::string> dropped_;
  std::vector<qvpipe_oc_object_t> plate_objects_;
  std::vector<qvpipe_oc_object_t> door_objects_;
  std::deque<std::vector<void*>> attr_lists_;
  std::deque<std::vector<void*>> door_attrs_;
  // Deques, because emplace_back at the end of a deque leaves existing elements where they are.
  // The attribute lists store addresses of these elements while more are being added; a vector
  // could move them.
  std::deque<qvpipe_attr_string_t> strings_;
  std::deque<qvpipe_attr_multi_sint32_t> multis_;
  std::deque<qvpipe_attr_sint32_t> ints_;
  qvpipe_output_od_t od_{};
  qvpipe_output_oc_t plate_oc_{};
  qvpipe_output_oc_t door_oc_{};
  std::vector<uint8_t> labels_;
  qvpipe_seg_mask_t seg_{};
  qvpipe_output_os_t os_{};
  qvvis_pic_v2_t picture_{};
  qvivs_extra_scene_tag scene_{};
  qvpipe_per_frame_info_t info_{};
};

// Boxes whose bottom centre lies in a given site of kParkSquareBay.
constexpr ParkBox kParkBoxMiddle = {300, 300, 700, 600};  // bottom 600: site 3
// The bottom centre is (500, 905), five pixels below the bay's lower edge at 900.
constexpr ParkBox kParkBoxBack = {300, 500, 700, 905};    // bottom 905: site 5

// Tests drive the sub-function in two ways. SetRule and Frame go through Control and Process, and
// Result reads the output record; StepSite skips both and calls single steps on bay 0 with objects
// placed by hand. Log checks parse what log_ has captured so far.
class ParkFuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    setenv(kParkFuseEnv, "6", 1);
    // Standard output is captured around the constructor alone, and its text is kept in
    // construct_out_ for tests that check it.
    testing::internal::CaptureStdout();
    fuse_ = std::make_unique<SubfuncLogisticParkFuse>();
    construct_out_ = testing::internal::GetCapturedStdout();
    unsetenv(kParkFuseEnv);
    platform_.size = sizeof(platform_);
    platform_.platform_type = 39;
    // The parameter blocks are linked by pointer, so they are fixture members rather than locals
    // and outlive SetUp.
    base_.platform_config_ptr = &platform_;
    create_.base = &base_;
    ASSERT_EQ(fuse_->SetCreateParams(&create_), 0);
    record_ = static_cast<qvpipe_output_func_ocr_t*>(fuse_->AllocOutputMem());
    ASSERT_NE(record_, nullptr);
    fuse_->set_frame_size(kParkFrameSide, kParkFrameSide);
  }
  void TearDown() override {
    // The record came from fuse_->AllocOutputMem(), so it goes back through the same object before
    // that is destroyed; the SDK is shut down last.
    fuse_->ReleaseOutputMem(record_);
    fuse_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  int SetRule(CarportRuleBuilder& rule) { return fuse_->Control(16, rule.list()); }
  int SetRate(int32_t fps) {
    qvivs_video_info_tag video{};
    video.width = kParkFrameSide;
    video.height = kParkFrameSide;
    video.fps = fps;
    return fuse_->Control(15, &video);
  }
  // Without output, record_ is not handed over, so Result() afterwards still shows what an earlier
  // frame left there.
  int Frame(ParkFrameBuilder& frame, bool with_output = true) {
    return FrameInto(frame, with_output ? record_ : nullptr);
  }
  // One frame into `record` (none when null).
  int FrameInto(ParkFrameBuilder& frame, qvpipe_output_func_ocr_t* record) {
    qvpipe::OperatorDataMap input = frame.Inputs();
    qvpipe::OperatorDataMap output;
    // The no-op deleter leaves the record with its owner, so one record can serve many frames.
    if (record != nullptr) output["park.func_out"] = std::shared_ptr<void>(record, [](void*) {});
    return fuse_->Process(input, output);
  }
  const ParkFuseResult& Result(int object = 0) const { return ResultOf(record_, object); }
  static const ParkFuseResult& ResultOf(const qvpipe_output_func_ocr_t* record, int object = 0) {
    // The result is the payload of the object's first attribute. Nothing is checked here, so the
    // record must hold such an object.
    auto* attr = static_cast<qvpipe_attr_custom_t*>(record->objects[object].attr_array[0]);
    return *static_cast<const ParkFuseResult*>(attr->payload);
  }
  // Frames of a vehicle at the back and one person in the bay into
  // `record` until the worker alarm is raised (at most 40); the person's
  // detect id.
  int32_t WorkerFrames(qvpipe_output_func_ocr_t* record) {
    // The alarm is tested before each frame, so a record that already shows it gives 0 with no
    // frame run. Each frame has a fresh builder, making the vehicle 1 and the person 2. The return
    // value is also 2 when 40 frames pass without an alarm, so callers must check the status
    // themselves.
    int32_t person = 0;
    for (int i = 0; i < 40 && ResultOf(record).worker_alarm_status == 0; ++i) {
      ParkFrameBuilder frame;
      frame.AddVehicle(kParkBoxBack);
      person = frame.AddPerson(kParkBoxMiddle);
      EXPECT_EQ(FrameInto(frame, record), 0);
    }
    return person;
  }
  std::vector<qv_test::ModuleLogLine> Lines() const {
    return qv_test::ParseModuleLogLines(log_.Lines());
  }
  int CountLines(const std::string& level, const std::string& message) const {
    int count = 0;
    // The message must match in full and come from OCR_FUNC; HasCheck instead compares just the
    // start and accepts any module.
    for (const auto& line : Lines())
      if (line.module == "OCR_FUNC" && line.level == level && line.message == message) ++count;
    return count;
  }
  bool HasLine(const std::string& level, const std::string& message) const {
    return CountLines(level, message) > 0;
  }
  // The "failed at" line of `condition`.
  bool HasCheck(const std::string& condition) const {
    const std::string head = condition + " failed at ";
    for (const auto& line : Lines())
      if (line.level == "Warning" && line.message.rfind(head, 0) == 0) return true;
    return false;
  }
  // No space is put between the head and `text`, so the caller supplies one where the log line has
  // it.
  std::string Prefixed(const char* function, const std::string& text) const {
    char head[96];
    std::snprintf(head, sizeof(head), "[%p] [%s]", static_cast<const void*>(fuse_.get()), function);
    return head + text;
  }

  // The bay's state driven directly: one frame whose only object is a
  // vehicle at `site` (none for 0) and the persons given, through the site,
  // occupancy and drive steps.
  void StepSite(int32_t site, int persons = 0, int32_t person_site = 3) {
    // The objects must be in the frame before the steps run, and the steps are called in this
    // fixed order. The vehicle has detect id 1 and persons count up from 10, so two persons are 10
    // and 11 and do not clash with it.
    fuse_->ParkFuseFluseAuto(0);
    logistic_park_fuse::BayFrame& frame = fuse_->frame(0);
    if (site > 0) AddObject(2, site, 1);
    for (int p = 0; p < persons; ++p) AddObject(1, person_site, 10 + p);
    (void)frame;
    fuse_->ParkFuseBaseSiteWithBackParking(0);
    fuse_->ParkFuseParkStateHeadTail(0);
    fuse_->ParkFuseDriveState(0);
    fuse_->ParkFuseIntersection(0);
  }
  logistic_park_fuse::FuseObject& AddObject(int32_t type, int32_t site, int32_t detect_id) {
    logistic_park_fuse::BayFrame& frame = fuse_->frame(0);
    // Takes the next slot and resets it, so no field survives from an earlier use. The rectangle
    // is the same whatever `site` says; a test needing another one changes it through the returned
    // reference. The caller keeps the count within the objects array.
    logistic_park_fuse::FuseObject& obj = frame.objects[frame.obj_num++];
    obj = logistic_park_fuse::FuseObject{};
    obj.valid = 1;
    obj.type = type;
    obj.site_type = site;
    obj.rule_index = 0;
    obj.detect_id = detect_id;
    obj.rect = {{300, 300}, {700, 600}};
    return obj;
  }

  // Declared before log_ and fuse_, so the guards exist before either is created and, as members
  // are destroyed in reverse order, go last.
  qv_test::ModuleLogLevelGuard ocr_guard_{"OCR_FUNC"};
  qv_test::ModuleLogLevelGuard utils_guard_{QVOCR_LOGISTIC_UTILS_LOG_MODULE};
  qv_test::ModuleLogCapture log_;
  std::unique_ptr<SubfuncLogisticParkFuse> fuse_;
  std::string construct_out_;
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag create_{};
  // Not owned by a smart pointer: SetUp allocates it and TearDown returns it.
  qvpipe_output_func_ocr_t* record_ = nullptr;
};

}  // namespace park_fuse_test
