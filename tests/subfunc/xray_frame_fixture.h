// The X-ray bag frame's tests: a frame made through the registry with one
// pooled "od_out" per view, fed by hand-made cutter records, tracker
// records and main pictures.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv_test/xray_bag_belt.h"
#include "qv_test/xray_inputs.h"
#include "subfunc_fixture.h"
#include "subfunc_xray/xray_frame.h"

namespace subfunc_test {

// Runs one bag-frame filter directly on synthetic input and reads back what it wrote. A test calls
// Make once, then Run for each FramePicture, which builds the cutter, tracker and picture records
// of each view, and then Out to decode a view's results. The output records come from the filter's
// own pool and are reused from one Run to the next, so Out shows the state after the latest call.
constexpr const char* kFrameKey = "SUBFUNC_XRAY_FRAME";

// A cutter object of one view.
struct FrameCut {
  qvpipe_rect_s16_t rect;
  int32_t type;
  int32_t force;
  int32_t id;
};

// What the bag frame reports of one object.
struct FrameOut {
  qvpipe_rect_s16_t rect;
  int32_t type;
  int32_t id;
  int32_t stamp_low;
  int32_t stamp_high;
  int32_t state;
};

// One picture time as the tests give it.
struct FramePicture {
  std::vector<FrameCut> cuts[2];
  int views = 1;
  float offset = 0.0f;
  std::optional<float> side_offset;  // the side view's own; else `offset`
  int32_t unusual0 = 0;
  int32_t unusual1 = 0;
  uint32_t stamp = 0;
  int32_t scale_flag = -1;  // -1: no scale-detector record
  int32_t scale_view = 0;
  int32_t scan = 0;
};

// An empty `cuts` still yields a record, so a view without bags is fed a record and not a missing
// input.
inline std::shared_ptr<qvpipe_output_od_t> FrameCutRecord(const std::vector<FrameCut>& cuts) {
  std::vector<qvpipe_od_object_t> objects;
  for (const FrameCut& cut : cuts) {
    qvpipe_od_object_t object = qv_test::XrayObject(cut.rect, cut.type, 1.0f);
    object.force_cut = cut.force;
    object.detect_id = cut.id;
    objects.push_back(object);
  }
  return qv_test::XrayOdRecord(objects, subfunc_xray::kFrameServiceType);
}

inline std::shared_ptr<qvvis_pic_v2_t> FramePictureRecord(uint32_t stamp, int32_t camera = 0,
                                                          int32_t width = 1920,
                                                          int32_t height = 1080) {
  auto picture = qv_test::XrayGreyPicture(width, height, {}, 0, camera);
  picture->timestamp_low = stamp;
  // The high word differs from the low one, so swapped words show up: stamp 5 gives 5 and 1005.
  picture->timestamp_hight = stamp + 1000;
  return picture;
}

class XrayFrameTest : public SubfuncTest {
 protected:
  void TearDown() override {
    // The deleters in outputs_ call ReleaseOutputMem through a raw pointer to the filter, so the
    // records must go before the filter does.
    outputs_.clear();
    frame_.reset();
    SubfuncTest::TearDown();
  }

  // Returns null when the key is not registered or makes another type; Run and Out need a
  // successful Make first.
  subfunc_xray::SubfuncXrayFrame* Make() {
    outputs_.clear();
    const SubfuncFactory factory = FindSubfuncFactory(kFrameKey);
    EXPECT_NE(factory, nullptr);
    if (factory == nullptr) return nullptr;
    frame_.reset(dynamic_cast<subfunc_xray::SubfuncXrayFrame*>(factory()));
    if (frame_ == nullptr) return nullptr;
    outputs_.resize(2);
    for (int view = 0; view < 2; ++view) records_[view] = NewOutput(view, "frame.od_out");
    return frame_.get();
  }

  // Needs frame_ set and outputs_ sized. Reusing a key drops the map's hold on the earlier record,
  // and records_ is not updated here.
  qvpipe_output_od_t* NewOutput(int view, const std::string& key) {
    void* record = frame_->AllocOutputMem();
    EXPECT_NE(record, nullptr);
    FuncBase* func = frame_.get();
    outputs_[view][key] =
        std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
    return static_cast<qvpipe_output_od_t*>(record);
  }

  // Takes one or two views, the size of `cuts` and outputs_. Returns the filter's own result code.
  int Run(const FramePicture& p) {
    std::vector<qvpipe::OperatorDataMap> inputs;
    for (int view = 0; view < p.views; ++view) {
      qv_test::LoaderInput input;
      input.Put(
          "oc_out",
          qv_test::XrayTrackOutRecord(view == 0 ? p.unusual0 : p.unusual1,
                                      view == 0 ? p.offset : p.side_offset.value_or(p.offset)),
          "track");
      input.Put("od_out", FrameCutRecord(p.cuts[view]), "cutbag");
      input.Put("frame", FramePictureRecord(p.stamp, view), "src");
      // A flag of 0 still adds a scale record; only a negative one leaves it out. The record goes
      // to a single view, and to none if scale_view is not below `views`.
      if (p.scale_flag >= 0 && p.scale_view == view) {
        auto scale = qv_test::XrayOcRecord(
            {}, {qv_test::IntAttr(QVPIPE_ATTR_LABEL_UNUSUAL_FLAG, p.scale_flag),
                 qv_test::IntAttr(QVPIPE_ATTR_LABEL_SCAN_STATE, p.scan)});
        scale->service_type = subfunc_xray::kFrameScaleServiceType;
        input.Put("oc_out", scale, "scale");
      }
      inputs.push_back(input.map());
    }
    // The copied maps share the pooled records, so results land where records_ points. With one
    // view, the second record is not handed over and Out(1) tells nothing about this run.
    std::vector<qvpipe::OperatorDataMap> outputs(outputs_.begin(), outputs_.begin() + p.views);
    return frame_->Run(inputs, outputs);
  }

  std::vector<FrameOut> Out(int view) const {
    std::vector<FrameOut> found;
    const qvpipe_output_od_t* record = records_[view];
    for (int32_t i = 0; i < record->num; ++i) {
      const qvpipe_od_object_t& o = record->objects[i];
      // Relies on the first attribute of each reported object being the custom one, with a payload
      // of 32-bit words.
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(o.attr_array[0]);
      const auto* words = static_cast<const int32_t*>(attr->payload);
      found.push_back({o.rect, o.sub_type, o.detect_id, words[subfunc_xray::kFrameStampLowWord],
                       words[subfunc_xray::kFrameStampHighWord],
                       words[subfunc_xray::kFrameObjStateWord]});
    }
    return found;
  }

  std::vector<std::string> Messages(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const LogLine& line : Lines()) {
      // Matches only at the start of a message; one shorter than the prefix fails.
      if (line.message.compare(0, prefix.size(), prefix) == 0) found.push_back(line.message);
    }
    return found;
  }

  // Declared before outputs_, so member destruction also releases the records first.
  std::unique_ptr<subfunc_xray::SubfuncXrayFrame> frame_;
  std::vector<qvpipe::OperatorDataMap> outputs_;
  // Not owned: valid only until Make or TearDown clears outputs_.
  qvpipe_output_od_t* records_[2] = {};
};

}  // namespace subfunc_test
