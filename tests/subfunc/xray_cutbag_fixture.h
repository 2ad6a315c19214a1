// The X-ray bag cutter's tests: a workspace of the image analysis over
// owned buffers, and a cutter made through the registry with one pooled
// "od_out" per view, fed by the belt of qv_test/xray_bag_belt.h.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qv_test/loader_inputs.h"
#include "qv_test/xray_bag_belt.h"
#include "subfunc_fixture.h"
#include "subfunc_xray/xray_cfg_file.h"
#include "subfunc_xray/xray_cutbag.h"
#include "subfunc_xray/xray_cutbag_analysis.h"

namespace subfunc_xray {

// Found by argument lookup from gtest.
inline bool operator==(const XrayCutRect& a, const XrayCutRect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// With this operator a failed comparison prints the coordinates; gtest would otherwise fall back
// to dumping the bytes of the rectangle.
inline std::ostream& operator<<(std::ostream& out, const XrayCutRect& r) {
  return out << "[" << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1 << "]";
}

}  // namespace subfunc_xray

namespace subfunc_test {

constexpr const char* kCutbagKey = "SUBFUNC_XRAY_CUTBAG";

// Integral images of `integral_entries` entries each; everything else at
// the cutter's sizes.
struct CutbagOwnedWork {
  std::vector<int32_t> integrals[subfunc_xray::kCutbagIntegralBuffers];
  std::vector<int32_t> profiles[subfunc_xray::kCutbagProfileBuffers];
  std::vector<subfunc_xray::XrayCutRect> bags;
  std::vector<int32_t> bag_force;
  std::vector<subfunc_xray::XrayCutRect> boxes;
  std::vector<int32_t> box_force;
  // Holds raw pointers into the vectors above. Those must not be resized or reassigned after
  // construction, or the analysis would write to freed memory.
  subfunc_xray::XrayCutbagWork work{};

  explicit CutbagOwnedWork(size_t integral_entries = 1u << 20)
      : bags(subfunc_xray::kCutbagListCapacity),
        bag_force(subfunc_xray::kCutbagListCapacity),
        boxes(subfunc_xray::kCutbagListCapacity),
        box_force(subfunc_xray::kCutbagListCapacity) {
    for (int i = 0; i < subfunc_xray::kCutbagIntegralBuffers; ++i) {
      // The buffer gets its final size before its address is taken, since assign may move the
      // storage.
      integrals[i].assign(integral_entries, 0);
      work.integral[i] = integrals[i].data();
    }
    for (auto& profile : profiles) profile.assign(subfunc_xray::kCutbagProfileRoom, 0);
    // Each role gets its own buffer. Marking reads and writes several of them in one call, so two
    // roles must not share one.
    work.column_profile = profiles[0].data();
    work.marks = profiles[1].data();
    work.markers = profiles[2].data();
    work.row_profile = profiles[3].data();
    work.scratch = profiles[4].data();
    work.bags = bags.data();
    work.bag_force = bag_force.data();
    work.boxes = boxes.data();
    work.box_force = box_force.data();
  }
  // A copy would have its own vectors but pointers into those of the source, so copying is ruled
  // out. Declaring these also suppresses the implicit moves.
  CutbagOwnedWork(const CutbagOwnedWork&) = delete;
  CutbagOwnedWork& operator=(const CutbagOwnedWork&) = delete;

  // The vector has its full capacity from the start, and only the first bag_count entries are
  // results. Calling end() on the vector would add unused entries.
  std::vector<subfunc_xray::XrayCutRect> Bags() const {
    return {bags.begin(), bags.begin() + work.bag_count};
  }
  std::vector<subfunc_xray::XrayCutRect> Boxes() const {
    return {boxes.begin(), boxes.begin() + work.box_count};
  }
};

// The plane borrows the pixels and takes the width as row stride. The vector has to outlive it and
// must not be resized meanwhile.
inline subfunc_xray::XrayPlane PlaneOf(const std::vector<uint8_t>& data, int32_t width,
                                       int32_t height) {
  return {data.data(), width, height, width};
}

// What the cutter reports of one object.
struct CutbagObject {
  qvpipe_rect_s16_t rect;
  int32_t type;
  int32_t id;
  int32_t force;
};

// Belt tests read the per-camera files from the test's directory and start
// with the cutters' shared still-picture counter at 0.
class XrayBeltTest : public SubfuncTest {
 protected:
  void SetUp() override {
    SubfuncTest::SetUp();
    subfunc_xray::SetXrayCfgDirectory(dir_.path());
    // The counter is shared by the cutters of the whole process, so a count left by an earlier
    // test would otherwise carry over.
    subfunc_xray::XrayCutbagStillCounter().store(0);
  }
  void TearDown() override {
    // The directory setting outlives the test. It is pointed at a subdirectory this fixture does
    // not create, so a later cutter does not pick up this test's files.
    subfunc_xray::SetXrayCfgDirectory(dir_.path() + "/gone/");
    SubfuncTest::TearDown();
  }
};

class XrayCutbagTest : public XrayBeltTest {
 protected:
  void TearDown() override {
    // The records go first because their deleters call ReleaseOutputMem on the cutter. In the
    // other order they would call a destroyed object.
    outputs_.clear();
    cutbag_.reset();
    XrayBeltTest::TearDown();
  }

  // Can be called again within a test: old records are released while their cutter still exists,
  // then a new cutter gets one record for each of the two views. Returns null if the registry has
  // no factory or makes another type.
  subfunc_xray::SubfuncXrayCutbag* Make() {
    outputs_.clear();
    const SubfuncFactory factory = FindSubfuncFactory(kCutbagKey);
    EXPECT_NE(factory, nullptr);
    if (factory == nullptr) return nullptr;
    cutbag_.reset(dynamic_cast<subfunc_xray::SubfuncXrayCutbag*>(factory()));
    if (cutbag_ == nullptr) return nullptr;
    outputs_.resize(2);
    for (int view = 0; view < 2; ++view) records_[view] = NewOutput(view, "cut.od_out");
    return cutbag_.get();
  }

  qvpipe_output_od_t* NewOutput(int view, const std::string& key) {
    void* record = cutbag_->AllocOutputMem();
    EXPECT_NE(record, nullptr);
    FuncBase* func = cutbag_.get();
    // The map entry owns the record, and the deleter keeps just a plain pointer to the cutter. The
    // pointer returned is valid until that entry is replaced or cleared.
    outputs_[view][key] =
        std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
    return static_cast<qvpipe_output_od_t*>(record);
  }

  // One picture time: the main picture, optionally the side picture, and
  // the tracker's record for each view present.
  int Run(const std::shared_ptr<qvvis_pic_v2_t>& main,
          const std::shared_ptr<qvvis_pic_v2_t>& side = nullptr, int32_t unusual = 0,
          float offset = 0.0f) {
    // Both views share one tracker record. Without a side picture a single input is passed, while
    // the outputs keep their two entries.
    std::vector<qvpipe::OperatorDataMap> inputs;
    const auto track = qv_test::XrayTrackOutRecord(unusual, offset);
    qv_test::LoaderInput view0;
    view0.Put("frame", main, "src").Put("oc_out", track, "track");
    inputs.push_back(view0.map());
    if (side != nullptr) {
      qv_test::LoaderInput view1;
      view1.Put("frame", side, "src").Put("oc_out", track, "track");
      inputs.push_back(view1.map());
    }
    return cutbag_->Run(inputs, outputs_);
  }

  // Copies what the latest Run left in the record of the view, so the list stays usable after the
  // next Run.
  std::vector<CutbagObject> Objects(int view) const {
    std::vector<CutbagObject> objects;
    const qvpipe_output_od_t* record = records_[view];
    for (int32_t i = 0; i < record->num; ++i) {
      const qvpipe_od_object_t& o = record->objects[i];
      objects.push_back({o.rect, o.sub_type, o.detect_id, o.force_cut});
    }
    return objects;
  }

  // Command 4008 for a camera's ROI (1/1024 units).
  int Update(int32_t camera, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
             int32_t reset_word = 0) {
    qv_test::XrayFrameInfoParam param;
    param.info.roi_x0 = x0;
    param.info.roi_y0 = y0;
    param.info.roi_x1 = x1;
    param.info.roi_y1 = y1;
    param.info.camera_id = camera;
    param.info.reset_word = reset_word;
    // The parameter lives on the stack and is lent for the duration of this call.
    return cutbag_->Control(4008, &param.info);
  }

  void WriteCfg(const std::string& text) { dir_.Write("0-alg.cfg", text); }

  // Keeps the log order and compares the start of each message only; a message shorter than the
  // prefix does not match.
  std::vector<std::string> Messages(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const LogLine& line : Lines()) {
      if (line.message.compare(0, prefix.size(), prefix) == 0) found.push_back(line.message);
    }
    return found;
  }

  // Declared before outputs_, so that default destruction also releases the records before the
  // cutter.
  std::unique_ptr<subfunc_xray::SubfuncXrayCutbag> cutbag_;
  std::vector<qvpipe::OperatorDataMap> outputs_;
  // Borrowed from outputs_, one per view. They dangle once outputs_ is cleared, until Make fills
  // them again.
  qvpipe_output_od_t* records_[2] = {};
};

}  // namespace subfunc_test
