// The belt chain through the sub-function module: tracker, bag cutter and
// bag frame as three "od_filter" operators made from configuration files,
// each node's output maps fed to the next under producer-qualified keys,
// over a belt of bags scrolling past a window (by default five bags, 8
// pixels per picture). The side view sees the same bags at the same
// columns, lower down and with a texture of their own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ocr_func.h"
#include "qv_test/xray_bag_belt.h"
#include "qv_test/xray_inputs.h"
#include "subfunc_fixture.h"
#include "subfunc_xray/xray_cfg_file.h"
#include "subfunc_xray/xray_cutbag.h"
#include "subfunc_xray/xray_frame.h"
#include "subfunc_xray/xray_track.h"
#include "xray_cutbag_fixture.h"
#include "xray_records.h"

namespace subfunc_test {

constexpr int32_t kChainWidth = 640;
constexpr int32_t kChainHeight = 160;
constexpr int32_t kChainStep = 8;
constexpr int32_t kChainStart = 2400;  // window offset of the first picture
constexpr int kChainBags = 5;
constexpr int kChainLeadPictures = 60;  // the lead bag is through by then
constexpr uint32_t kChainStampBase = 1000;
constexpr uint32_t kChainStampHigh = 7;

using ChainMaps = std::vector<qvpipe::OperatorDataMap>;

// Bags that enter the empty window from the left as the belt moves right:
// a lead bag, over which the tracker locks on (a bare belt gives it nothing
// to track), then the five bags the tests follow.
inline qv_test::XrayBagBelt ChainBelt() {
  qv_test::XrayBagBelt belt(kChainStart + kChainWidth, kChainHeight);
  for (int b = 0; b <= kChainBags; ++b) {
    const int32_t x1 = kChainStart - kChainWidth - 40 - 300 * b;
    belt.AddBag({x1 - 160, 20 + 5 * b, x1, 130 + 3 * b, static_cast<uint8_t>(50 + 10 * b)});
  }
  return belt;
}

// A belt for a ride of `pictures` pictures (ChainLongWindow), its first bag
// in the window from the first picture.
inline qv_test::XrayBagBelt ChainLongBelt(int pictures, uint32_t seed) {
  const int32_t width = kChainWidth + kChainStep * pictures;
  return qv_test::XrayRandomBagBelt(width, kChainHeight, seed, width - kChainWidth / 2);
}

// Window of ChainLongBelt: the belt's right end first, 8 columns further
// left each picture.
inline int32_t ChainLongWindow(const qv_test::XrayBagBelt& belt, int t) {
  return belt.width() - kChainWidth - kChainStep * t;
}

// The side view's belt: each bag of `main` 14 rows lower, other texture.
inline qv_test::XrayBagBelt ChainSideBelt(const qv_test::XrayBagBelt& main) {
  qv_test::XrayBagBelt belt(main.width(), main.height(), 230, 31);
  for (const qv_test::XrayBeltBag& bag : main.bags()) {
    belt.AddBag({bag.x0, bag.y0 + 14, bag.x1, std::min(bag.y1 + 14, main.height() - 1),
                 static_cast<uint8_t>(bag.grey + 5)});
  }
  return belt;
}

// Belt column shown at the left edge of picture `t` of ChainBelt.
inline int32_t ChainWindowOffset(int t) { return kChainStart - kChainWidth - kChainStep * t; }

// The first `views` views of picture `t`, showing belt columns from
// `window`, stamped kChainStampBase + t.
inline ChainMaps ChainPictures(const qv_test::XrayBagBelt& main, const qv_test::XrayBagBelt& side,
                               int32_t window, int t, int views = 2) {
  ChainMaps pictures(static_cast<size_t>(views));
  for (int view = 0; view < views; ++view) {
    const qv_test::XrayBagBelt& belt = view == 0 ? main : side;
    auto picture = belt.Picture(window, kChainWidth, view);
    picture->timestamp_low = kChainStampBase + static_cast<uint32_t>(t);
    picture->timestamp_hight = kChainStampHigh;
    pictures[static_cast<size_t>(view)]["src.frame"] = picture;
  }
  return pictures;
}

// `inputs` with each view's `key` output of the previous node added.
inline ChainMaps ChainFeed(ChainMaps inputs, const ChainMaps& outputs, const std::string& key) {
  for (size_t view = 0; view < inputs.size(); ++view) inputs[view][key] = outputs[view].at(key);
  return inputs;
}

// One operator of the chain, made by the module from its configuration file.
class ChainNode {
 public:
  ChainNode(qv_test::TempDir& dir, const std::string& name, const std::string& key,
            std::string output_key)
      : output_key_(std::move(output_key)) {
    dir.Write(name + ".json", ConfigNaming(key));
    block_ = std::make_unique<CreateBlock>(dir.path(), name + ".json", 4);
    EXPECT_EQ(ocr_func_create(&handle_, block_->get()), 0);
  }
  ~ChainNode() { ocr_func_destroy(handle_); }
  ChainNode(const ChainNode&) = delete;
  ChainNode& operator=(const ChainNode&) = delete;

  // One picture time: the node's outputs under its output key per view.
  ChainMaps Process(const ChainMaps& inputs) {
    ChainMaps outputs(inputs.size());
    for (auto& map : outputs) map[output_key_] = nullptr;
    result_ = ocr_func_process(handle_, const_cast<ChainMaps*>(&inputs), &outputs);
    return outputs;
  }
  // Command 4008 with a full reset for both cameras, the whole picture as
  // region and the tracker's default update values; the first failure.
  int Restart() {
    for (int32_t camera = 0; camera < 2; ++camera) {
      qv_test::XrayFrameInfoParam param;
      param.info.roi_x1 = 1023;
      param.info.roi_y1 = 1023;
      param.info.brand_setting = subfunc_xray::kXrayTrackDefaultValue0;
      param.info.update_value = subfunc_xray::kXrayTrackDefaultValue1;
      param.info.camera_id = camera;
      param.info.reset_word = 0xffff;
      const int ret = ocr_func_control(handle_, 4008, &param.info);
      if (ret != 0) return ret;
    }
    return 0;
  }
  const std::string& output_key() const { return output_key_; }
  int result() const { return result_; }
  bool made() const { return handle_ != nullptr; }

 private:
  std::string output_key_;
  std::unique_ptr<CreateBlock> block_;
  void* handle_ = nullptr;
  int result_ = 0;
};

// The three nodes of the chain.
struct ChainNodes {
  explicit ChainNodes(qv_test::TempDir& dir)
      : track(dir, "track", "SUBFUNC_XRAY_TRACK", "track.oc_out"),
        cutbag(dir, "cutbag", "SUBFUNC_XRAY_CUTBAG", "cutbag.od_out"),
        frame(dir, "frame", "SUBFUNC_XRAY_FRAME", "frame.od_out") {}
  bool made() const { return track.made() && cutbag.made() && frame.made(); }

  ChainNode track;
  ChainNode cutbag;
  ChainNode frame;
};

// One object the bag frame reported.
struct ChainSighting {
  int32_t id;
  int32_t type;
  qvpipe_rect_s16_t rect;
  int32_t stamp_low;
  int32_t stamp_high;
  bool operator==(const ChainSighting& o) const {
    return id == o.id && type == o.type && rect.left == o.rect.left && rect.top == o.rect.top &&
           rect.right == o.rect.right && rect.bottom == o.rect.bottom && stamp_low == o.stamp_low &&
           stamp_high == o.stamp_high;
  }
};

inline std::ostream& operator<<(std::ostream& out, const ChainSighting& s) {
  return out << "{id " << s.id << " type " << s.type << " [" << s.rect.left << "," << s.rect.top
             << "," << s.rect.right << "," << s.rect.bottom << "] stamp " << s.stamp_low << "/"
             << s.stamp_high << "}";
}

// What the bag frame reported in one picture, per view, with the tracker's
// flag and offset of each view; `failed` when a node did not return 0.
struct ChainPicture {
  std::array<std::vector<ChainSighting>, 2> views;
  int32_t unusual = -1;       // of the main view
  float offset = 0.0f;        // of the main view
  int32_t side_unusual = -1;  // -1 without a side view
  bool failed = false;
};

// The bag frame's objects of each view, and the tracker's flags and the
// main view's offset.
inline ChainPicture ChainRead(const ChainMaps& tracked, const ChainMaps& frame_out) {
  ChainPicture picture;
  const auto flag_of = [&tracked](size_t view) {
    const auto* track =
        static_cast<const qvpipe_output_oc_t*>(tracked[view].at("track.oc_out").get());
    const void* flag = qvpipe_find_attr(track->attr_array, track->attr_num, QVPIPE_ATTR_TYPE_SINT32,
                                        QVPIPE_ATTR_LABEL_UNUSUAL_FLAG);
    return flag != nullptr ? static_cast<const qvpipe_attr_sint32_t*>(flag)->value : -1;
  };
  picture.unusual = flag_of(0);
  if (tracked.size() > 1) picture.side_unusual = flag_of(1);
  const auto* track = static_cast<const qvpipe_output_oc_t*>(tracked[0].at("track.oc_out").get());
  const void* offset = qvpipe_find_attr(track->attr_array, track->attr_num, QVPIPE_ATTR_TYPE_FLOAT,
                                        QVPIPE_ATTR_LABEL_BELT_OFFSET);
  if (offset != nullptr) picture.offset = static_cast<const qvpipe_attr_float_t*>(offset)->value;
  for (size_t view = 0; view < 2 && view < frame_out.size(); ++view) {
    const auto* record =
        static_cast<const qvpipe_output_od_t*>(frame_out[view].at("frame.od_out").get());
    for (int32_t i = 0; i < record->num; ++i) {
      const qvpipe_od_object_t& o = record->objects[i];
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(o.attr_array[0]);
      const auto* words = static_cast<const int32_t*>(attr->payload);
      picture.views[view].push_back({o.detect_id, o.sub_type, o.rect,
                                     words[subfunc_xray::kFrameStampLowWord],
                                     words[subfunc_xray::kFrameStampHighWord]});
    }
  }
  return picture;
}

class XrayFrameChainTest : public XrayBeltTest {
 protected:
  // The pictures of picture time `t`, one per view of the ride.
  ChainMaps Pictures(int t) const {
    return ChainPictures(belt_, side_belt_, window_(t), t, views_);
  }

  // The ride of `pictures` pictures on one thread; all three nodes get the
  // full reset before each picture in `restarts`, and `after` (when given)
  // is called with each picture's index once the three nodes are through.
  // Stops at the first picture a node fails (marked failed).
  std::vector<ChainPicture> Ride(int pictures, const std::vector<int>& restarts = {},
                                 const std::function<void(int)>& after = nullptr) {
    std::vector<ChainPicture> ride;
    ChainNodes nodes(dir_);
    if (!nodes.made()) return ride;
    testing::internal::CaptureStdout();
    for (int t = 0; t < pictures; ++t) {
      if (std::find(restarts.begin(), restarts.end(), t) != restarts.end()) {
        EXPECT_EQ(nodes.track.Restart(), 0);
        EXPECT_EQ(nodes.cutbag.Restart(), 0);
        EXPECT_EQ(nodes.frame.Restart(), 0);
      }
      const ChainMaps source = Pictures(t);
      const ChainMaps tracked = nodes.track.Process(source);
      const ChainMaps cut = nodes.cutbag.Process(ChainFeed(source, tracked, "track.oc_out"));
      const ChainMaps framed = nodes.frame.Process(
          ChainFeed(ChainFeed(source, tracked, "track.oc_out"), cut, "cutbag.od_out"));
      if (nodes.track.result() != 0 || nodes.cutbag.result() != 0 || nodes.frame.result() != 0) {
        ADD_FAILURE() << "picture " << t << ": " << nodes.track.result() << " "
                      << nodes.cutbag.result() << " " << nodes.frame.result();
        ride.emplace_back().failed = true;
        break;
      }
      ride.push_back(ChainRead(tracked, framed));
      if (after) after(t);
    }
    testing::internal::GetCapturedStdout();
    return ride;
  }

  // A ride over ChainLongBelt: its belt, its side view and its window.
  void UseLongBelt(int pictures, uint32_t seed) {
    belt_ = ChainLongBelt(pictures, seed);
    side_belt_ = ChainSideBelt(belt_);
    window_ = [this](int t) { return ChainLongWindow(belt_, t); };
  }

  // A ride whose belt moves motions[t] pixels (its content moving right in
  // the pictures) before picture t, over seeded bags painted in runs; the
  // first bag ends `bare` columns left of the first picture's right edge.
  void UseMovingBelt(const std::vector<int32_t>& motions, uint32_t seed, int32_t bare) {
    std::vector<int32_t> windows(motions.size(), 0);
    for (size_t t = 1; t < motions.size(); ++t) windows[t] = windows[t - 1] - motions[t];
    const int32_t lowest = *std::min_element(windows.begin(), windows.end());
    for (int32_t& window : windows) window -= lowest;
    const int32_t width = *std::max_element(windows.begin(), windows.end()) + kChainWidth;
    belt_ = qv_test::XrayRandomBagBelt(width, kChainHeight, seed, windows[0] + kChainWidth - bare,
                                       qv_test::XrayBagTexture::kRuns);
    side_belt_ = ChainSideBelt(belt_);
    window_ = [windows](int t) { return windows[static_cast<size_t>(t)]; };
  }

  qv_test::XrayBagBelt belt_ = ChainBelt();
  qv_test::XrayBagBelt side_belt_ = ChainSideBelt(belt_);
  // Belt column at the left edge of picture t.
  std::function<int32_t(int)> window_ = ChainWindowOffset;
  int views_ = 2;
};

}  // namespace subfunc_test
