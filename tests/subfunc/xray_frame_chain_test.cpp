// The belt chain through the sub-function module: tracker, bag cutter and
// bag frame as three "od_filter" operators, each node's output maps fed to
// the next under producer-qualified keys, over a belt of five bags.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ocr_func.h"
#include "subfunc_xray/xray_cfg_file.h"
#include "subfunc_xray/xray_cutbag.h"
#include "xray_frame_fixture.h"

namespace subfunc_test {
namespace {

constexpr int32_t kChainWidth = 640;
constexpr int32_t kChainHeight = 160;
constexpr int32_t kChainStep = 8;
constexpr int32_t kChainStart = 2400;  // window offset of the first picture
constexpr int kChainBags = 5;
constexpr int kChainLeadPictures = 60;  // the lead bag is through by then

using DataMaps = std::vector<qvpipe::OperatorDataMap>;

// Bags that enter the empty window from the left as the belt moves right:
// a lead bag, over which the tracker locks on (a bare belt gives it nothing
// to track), then the five bags the test follows.
qv_test::XrayBagBelt ChainBelt() {
  qv_test::XrayBagBelt belt(kChainStart + kChainWidth, kChainHeight);
  for (int b = 0; b <= kChainBags; ++b) {
    const int32_t x1 = kChainStart - kChainWidth - 40 - 300 * b;
    belt.AddBag({x1 - 160, 20 + 5 * b, x1, 130 + 3 * b, static_cast<uint8_t>(50 + 10 * b)});
  }
  return belt;
}

// One operator of the chain, made by the module from its configuration file.
class ChainNode {
 public:
  ChainNode(qv_test::TempDir& dir, const std::string& name, const std::string& key) {
    dir.Write(name + ".json", ConfigNaming(key));
    block_ = std::make_unique<CreateBlock>(dir.path(), name + ".json", 4);
    EXPECT_EQ(ocr_func_create(&handle_, block_->get()), 0);
  }
  ~ChainNode() { ocr_func_destroy(handle_); }
  ChainNode(const ChainNode&) = delete;
  ChainNode& operator=(const ChainNode&) = delete;

  // One picture time: the node's outputs under `output_key` per view.
  DataMaps Process(const DataMaps& inputs, const std::string& output_key) {
    DataMaps outputs(inputs.size());
    for (auto& map : outputs) map[output_key] = nullptr;
    result_ = ocr_func_process(handle_, const_cast<DataMaps*>(&inputs), &outputs);
    return outputs;
  }
  int Control(int cmd, void* param) { return ocr_func_control(handle_, cmd, param); }
  int result() const { return result_; }
  bool made() const { return handle_ != nullptr; }

 private:
  std::unique_ptr<CreateBlock> block_;
  void* handle_ = nullptr;
  int result_ = 0;
};

// What the frame reported of one bag over the ride.
struct ChainBag {
  int complete = 0;         // 4368 in view 0
  int cached = 0;           // 4352 in view 0
  int32_t stamp = -1;       // first-seen time stamp
  int first_complete = -1;  // picture
  bool stamps_ok = true;
  bool sides_ok = true;
};

class XrayFrameChainTest : public SubfuncTest {
 protected:
  void SetUp() override {
    SubfuncTest::SetUp();
    subfunc_xray::SetXrayCfgDirectory(dir_.path());
    subfunc_xray::XrayCutbagStillCounter().store(0);
  }
  void TearDown() override {
    subfunc_xray::SetXrayCfgDirectory(dir_.path() + "/gone/");
    SubfuncTest::TearDown();
  }

  // Runs the three nodes on picture `t`; false when a node fails.
  bool Picture(ChainNode& track, ChainNode& cutbag, ChainNode& frame, int t, DataMaps* out) {
    const qv_test::XrayBagBelt& belt = belt_;
    DataMaps pictures(2);
    for (int view = 0; view < 2; ++view) {
      auto picture = belt.Picture(kChainStart - kChainWidth - kChainStep * t, kChainWidth, view);
      picture->timestamp_low = static_cast<uint32_t>(1000 + t);
      picture->timestamp_hight = 7;
      pictures[static_cast<size_t>(view)]["src.frame"] = picture;
    }
    const DataMaps tracked = track.Process(pictures, "track.oc_out");
    if (track.result() != 0) return false;
    DataMaps cut_inputs = pictures;
    for (size_t view = 0; view < 2; ++view) {
      cut_inputs[view]["track.oc_out"] = tracked[view].at("track.oc_out");
    }
    const DataMaps cut = cutbag.Process(cut_inputs, "cutbag.od_out");
    if (cutbag.result() != 0) return false;
    DataMaps frame_inputs = cut_inputs;
    for (size_t view = 0; view < 2; ++view) {
      frame_inputs[view]["cutbag.od_out"] = cut[view].at("cutbag.od_out");
    }
    *out = frame.Process(frame_inputs, "frame.od_out");
    return frame.result() == 0;
  }

  qv_test::XrayBagBelt belt_ = ChainBelt();
};

TEST_F(XrayFrameChainTest, EveryBagGetsOneLastingIdAndIsReportedCompleteOnce) {
  SetLevel(ALG_LOG_ERROR);
  ChainNode track(dir_, "track", "SUBFUNC_XRAY_TRACK");
  ChainNode cutbag(dir_, "cutbag", "SUBFUNC_XRAY_CUTBAG");
  ChainNode frame(dir_, "frame", "SUBFUNC_XRAY_FRAME");
  ASSERT_TRUE(track.made() && cutbag.made() && frame.made());
  std::map<int32_t, ChainBag> bags;
  const int pictures = 260;
  for (int t = 0; t < pictures; ++t) {
    DataMaps out;
    testing::internal::CaptureStdout();
    const bool ran = Picture(track, cutbag, frame, t, &out);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ran) << t << " " << track.result() << " " << cutbag.result() << " "
                     << frame.result();
    const auto* main = static_cast<const qvpipe_output_od_t*>(out[0].at("frame.od_out").get());
    const auto* side = static_cast<const qvpipe_output_od_t*>(out[1].at("frame.od_out").get());
    std::set<int32_t> side_ids;
    for (int32_t i = 0; i < side->num; ++i) side_ids.insert(side->objects[i].detect_id);
    for (int32_t i = 0; i < main->num; ++i) {
      const qvpipe_od_object_t& o = main->objects[i];
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(o.attr_array[0]);
      const auto* words = static_cast<const int32_t*>(attr->payload);
      ChainBag& bag = bags[o.detect_id];
      if (o.sub_type == subfunc_xray::kFrameTypeComplete) {
        if (bag.complete++ == 0) bag.first_complete = t;
        bag.stamp = 1000 + t;
      } else {
        ++bag.cached;
      }
      if (words[subfunc_xray::kFrameStampLowWord] != bag.stamp ||
          words[subfunc_xray::kFrameStampHighWord] != 7) {
        bag.stamps_ok = false;
      }
      if (side_ids.count(o.detect_id) == 0) bag.sides_ok = false;
    }
  }
  int followed = 0;
  for (const auto& entry : bags) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(entry.second.complete, 1);
    EXPECT_TRUE(entry.second.stamps_ok);
    if (entry.second.first_complete < kChainLeadPictures) continue;
    ++followed;
    EXPECT_GT(entry.second.cached, 10);
    EXPECT_TRUE(entry.second.sides_ok);
  }
  EXPECT_EQ(followed, kChainBags);
}

}  // namespace
}  // namespace subfunc_test
