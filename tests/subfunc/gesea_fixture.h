// The marker-sequence sub-functions' tests: boards of detected marker
// characters, classifier verdicts, frames through Process with a pooled
// output record, and a probe that opens the protected state.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qv_test/loader_inputs.h"
#include "records/qvpipe_medical_teaching.h"
#include "records/qvpipe_per_frame_info.h"
#include "subfunc_fixture.h"
#include "subfunc_gesea/subfunc_gesea.h"

namespace subfunc_test {

// Opens the base's state to the tests.
template <typename Base>
class GeseaProbeOf : public Base {
 public:
  using Base::angle_td_list;
  using Base::angle_thres_;
  using Base::camera_stay_time;
  using Base::center_x;
  using Base::center_y;
  using Base::char_dict;
  using Base::char_in_circle;
  using Base::circle_iou_thres;
  using Base::eligible_counts;
  using Base::last_char;
  using Base::marker_map;
  using Base::obj_ratio;
  using Base::radius;
  using Base::str_done_times_;
  using Base::task_type;
};
using GeseaProbe = GeseaProbeOf<subfunc_gesea::SubfuncGESEA>;

inline qvpipe_rect_s16_t GeseaRect(int left, int top, int right, int bottom) {
  return {static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
          static_cast<int16_t>(bottom)};
}

// Detected characters with their string attributes; the objects point into
// this board, so it outlives the frames that use its record.
class GeseaBoard {
 public:
  // One object: `text` such as "-a" (small), "+A" (big), "-@@@" (end); a
  // null text gives a string attribute without bytes that claims
  // `null_length` of them.
  void AddObject(const char* text, qvpipe_rect_s16_t rect, int32_t group,
                 uint32_t type = QVPIPE_ATTR_TYPE_STRING, int32_t label = 176,
                 int32_t null_length = 2) {
    qvpipe_attr_string_t attr{};
    attr.size = 64;
    attr.struct_type = type;
    attr.text_limit = label;
    attr.length = null_length;
    if (text != nullptr) {
      texts_.emplace_back(text);
      attr.text = &texts_.back()[0];
      attr.length = static_cast<int32_t>(texts_.back().size());
    }
    attrs_.push_back(attr);
    pointers_.push_back(&attrs_.back());
    qvpipe_od_object_t object = qv_test::OdObject(rect, 1, 0.9f);
    object.attr_array = &pointers_.back();
    object.attr_num = 1;
    object.ext_values[0] = group;
    objects_.push_back(object);
  }
  // A marker: small character `low` in `small` and, unless `up` is ' ',
  // its big character in a box 200 pixels to the right.
  void AddMarker(char up, char low, qvpipe_rect_s16_t small, int32_t group) {
    const std::string small_text = low == '@' ? std::string("-@@@") : std::string{'-', low};
    AddObject(small_text.c_str(), small, group);
    if (up != ' ') {
      const std::string big_text{'+', up};
      AddObject(big_text.c_str(),
                GeseaRect(small.left + 200, small.top, small.right + 200, small.bottom), group);
    }
  }
  std::shared_ptr<qvpipe_output_od_t> Record() const { return qv_test::OdRecord(objects_); }
  std::vector<qvpipe_od_object_t>& objects() { return objects_; }

 private:
  std::deque<std::string> texts_;
  std::deque<qvpipe_attr_string_t> attrs_;
  std::deque<void*> pointers_;
  std::vector<qvpipe_od_object_t> objects_;
};

// A classifier record of one service with verdict attributes (label 167
// unless given).
inline std::shared_ptr<qvpipe_output_oc_t> GeseaVerdict(int32_t service,
                                                        std::vector<int32_t> values,
                                                        int32_t label = 167,
                                                        uint32_t type = QVPIPE_ATTR_TYPE_SINT32) {
  qv_test::OcObjectSpec object{};
  for (int32_t value : values) object.attributes.push_back({label, value});
  object.attribute_type = type;
  auto record = qv_test::OcRecord({object});
  record->service_type = service;
  return record;
}

inline std::shared_ptr<qvpipe_per_frame_info_t> GeseaFrameInfo(int32_t frame_type) {
  auto info = std::make_shared<qvpipe_per_frame_info_t>();
  *info = qvpipe_per_frame_info_t{};
  info->frame_type = frame_type;
  return info;
}

// An output record of `func`'s own pool, released through it.
class GeseaOutput {
 public:
  explicit GeseaOutput(FuncBase* func)
      : func_(func),
        record_(static_cast<qvpipe_output_medical_teaching_t*>(func->AllocOutputMem())) {}
  ~GeseaOutput() { func_->ReleaseOutputMem(record_); }
  GeseaOutput(const GeseaOutput&) = delete;
  GeseaOutput& operator=(const GeseaOutput&) = delete;
  qvpipe_output_medical_teaching_t* get() { return record_; }
  qvpipe_output_medical_teaching_t* operator->() { return record_; }
  qvpipe::OperatorDataMap Map(const std::string& name = "node.medical_teaching_out") {
    return {{name, std::shared_ptr<void>(record_, [](void*) {})}};
  }
  std::string NextText() { return Text(record_->info->next_items[0]); }
  std::string CurText() { return Text(*record_->info->cur_item); }
  std::string DoneText(int i) { return Text(record_->mt_outputs_done[i]); }
  static std::string Text(const MedicalTeachingItem& item) {
    return std::string(item.text, static_cast<size_t>(std::max(item.len, 0)));
  }

 private:
  FuncBase* func_;
  qvpipe_output_medical_teaching_t* record_;
};

// One frame's inputs.
struct GeseaInputs {
  std::shared_ptr<qvpipe_output_od_t> od;
  std::vector<std::shared_ptr<qvpipe_output_oc_t>> ocs;
  std::shared_ptr<qvpipe_per_frame_info_t> info;
  qvpipe::OperatorDataMap Map() const {
    qvpipe::OperatorDataMap map;
    if (od) map["det.od_out"] = od;
    for (size_t i = 0; i < ocs.size(); ++i) map["cls" + std::to_string(i) + ".oc_out"] = ocs[i];
    if (info) map["src.per_frame_info"] = info;
    return map;
  }
};

// Circle (200, 200) radius 50; a 60-pixel small box in it covers enough of
// the circle and is large enough against the default object ratio.
constexpr int32_t kGeseaCx = 200;
constexpr int32_t kGeseaCy = 200;
constexpr int32_t kGeseaRadius = 50;
inline qvpipe_rect_s16_t GeseaInCircle() { return GeseaRect(170, 170, 230, 230); }
inline qvpipe_rect_s16_t GeseaOutOfCircle() { return GeseaRect(500, 500, 560, 560); }

inline MedicalTeachingParam GeseaParam(int32_t cx, int32_t cy, int32_t r, int32_t stay,
                                       int32_t ratio, int32_t angle) {
  MedicalTeachingParam param{};
  param.center_x = cx;
  param.center_y = cy;
  param.radius = r;
  param.camera_stay_time = stay;
  param.obj_ratio = ratio;
  param.angle_thres = angle;
  return param;
}

class GeseaTest : public ::testing::Test {
 protected:
  void SetUp() override { AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_ERROR); }
  void SetLevel(int level) { AlgBaseFunc_SetLogLevel("OCR_FUNC", level); }
  std::vector<LogLine> Lines() const { return ModuleLines(log_); }
  int CountMessage(const std::string& message) const {
    int count = 0;
    for (const LogLine& line : Lines()) count += line.message == message ? 1 : 0;
    return count;
  }
  static void SetCircle(FuncBase* func) {
    MedicalTeachingParam param = GeseaParam(kGeseaCx, kGeseaCy, kGeseaRadius, 0, 0, 0);
    ASSERT_EQ(func->Control(QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO, &param), 0);
  }
  // A frame with marker (up, low) in or out of the circle, and verdicts of
  // services 84 and 86.
  static GeseaInputs MarkerFrame(GeseaBoard* board, char up, char low, bool in_circle,
                                 int32_t done84 = 1, int32_t upright86 = 1) {
    board->AddMarker(up, low, in_circle ? GeseaInCircle() : GeseaOutOfCircle(), 7);
    GeseaInputs inputs;
    inputs.od = board->Record();
    inputs.ocs = {GeseaVerdict(84, {done84}), GeseaVerdict(86, {upright86})};
    inputs.info = GeseaFrameInfo(QVIVS_VDS_FRAME_TYPE_NORMAL);
    return inputs;
  }
  static int RunFrame(FuncBase* func, GeseaOutput* out, const GeseaInputs& inputs) {
    qvpipe::OperatorDataMap output = out->Map();
    return func->Process(inputs.Map(), output);
  }
  // Holds marker (up, low) in the circle for `frames` frames.
  static void Hold(FuncBase* func, GeseaOutput* out, char up, char low, int frames) {
    for (int i = 0; i < frames; ++i) {
      GeseaBoard board;
      ASSERT_EQ(RunFrame(func, out, MarkerFrame(&board, up, low, true)), 0);
    }
  }

  qv_test::ModuleLogLevelGuard level_guard_{"OCR_FUNC"};
  qv_test::ModuleLogCapture log_;
};

}  // namespace subfunc_test
