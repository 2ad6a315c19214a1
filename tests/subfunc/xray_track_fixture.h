// The X-ray motion tracker's tests: a tracker made through the registry (or
// a derived test class), its pooled "oc_out" under "track.oc_out", grey
// pictures, the frame information of command 4008 and the configuration
// files in the test's directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qv_test/xray_inputs.h"
#include "subfunc_fixture.h"
#include "subfunc_xray/xray_cfg_file.h"
#include "subfunc_xray/xray_track.h"

namespace subfunc_test {

constexpr const char* kTrackKey = "SUBFUNC_XRAY_TRACK";

// Picture of a uniform grey.
inline std::shared_ptr<qvvis_pic_v2_t> TrackFlatPicture(int32_t width, int32_t height,
                                                        uint8_t grey = 128) {
  return qv_test::XrayGreyPicture(width, height,
                                  std::vector<uint8_t>(static_cast<size_t>(width) * height, grey));
}

// The fields of command 4008 the tracker reads; the defaults change
// nothing on a fresh tracker but the region's clamping.
struct XrayTrackRegionValues {
  int16_t x0 = 0;
  int16_t y0 = 0;
  int16_t x1 = 1023;
  int16_t y1 = 1023;
  int32_t value0 = subfunc_xray::kXrayTrackDefaultValue0;
  int32_t value1 = subfunc_xray::kXrayTrackDefaultValue1;
  int32_t camera_id = 0;
  int32_t reset_word = 0;
};

class XrayTrackTest : public SubfuncTest {
 protected:
  void SetUp() override {
    SubfuncTest::SetUp();
    subfunc_xray::SetXrayCfgDirectory(dir_.path());
  }
  void TearDown() override {
    output_.clear();
    track_.reset();
    subfunc_xray::SetXrayCfgDirectory(dir_.path() + "/gone/");
    SubfuncTest::TearDown();
  }

  // The registered tracker, or `made` when given.
  subfunc_xray::SubfuncXrayTrack* Make(subfunc_xray::SubfuncXrayTrack* made = nullptr) {
    output_.clear();
    if (made == nullptr) {
      const SubfuncFactory factory = FindSubfuncFactory(kTrackKey);
      EXPECT_NE(factory, nullptr);
      if (factory == nullptr) return nullptr;
      made = dynamic_cast<subfunc_xray::SubfuncXrayTrack*>(factory());
    }
    track_.reset(made);
    record_ = NewOutput();
    return made;
  }

  qvpipe_output_oc_t* NewOutput() {
    void* record = track_->AllocOutputMem();
    EXPECT_NE(record, nullptr);
    FuncBase* func = track_.get();
    output_["track.oc_out"] =
        std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
    return static_cast<qvpipe_output_oc_t*>(record);
  }

  int Frame(const std::shared_ptr<qvvis_pic_v2_t>& picture) {
    qv_test::LoaderInput input;
    input.Put("frame", picture);
    return track_->Process(input.map(), output_);
  }

  int32_t Flag() const {
    return static_cast<const qvpipe_attr_sint32_t*>(record_->attr_array[0])->value;
  }
  float Offset() const {
    return static_cast<const qvpipe_attr_float_t*>(record_->attr_array[1])->value;
  }

  void WriteCfg(const std::string& text) { dir_.Write("0-alg.cfg", text); }

  // Command 4008 with a region and the two update values.
  int Update(XrayTrackRegionValues values) {
    qv_test::XrayFrameInfoParam param;
    param.info.roi_x0 = values.x0;
    param.info.roi_y0 = values.y0;
    param.info.roi_x1 = values.x1;
    param.info.roi_y1 = values.y1;
    param.info.brand_setting = values.value0;
    param.info.update_value = values.value1;
    param.info.camera_id = values.camera_id;
    param.info.reset_word = values.reset_word;
    return track_->Control(4008, &param.info);
  }

  // Sets interval_grad through the file and an update.
  void SetIntervalGrad(int32_t step) {
    WriteCfg("interval_grad\n" + std::to_string(step) + "\n");
    ASSERT_EQ(Update({}), 0);
  }

  std::vector<std::string> Messages(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const LogLine& line : Lines()) {
      if (line.message.compare(0, prefix.size(), prefix) == 0) found.push_back(line.message);
    }
    return found;
  }

  std::unique_ptr<subfunc_xray::SubfuncXrayTrack> track_;
  qvpipe::OperatorDataMap output_;
  qvpipe_output_oc_t* record_ = nullptr;
};

}  // namespace subfunc_test
