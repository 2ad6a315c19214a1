// Rendered text in, exact strings out: pictures with lines drawn in the
// test font go through the exported text interface, the framework and its
// graph, the detector and recogniser operators on their generated models,
// the test sub-function and the text-result operator.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "../../examples/tools/text_assets.h"
#include "platform_sim/sim_control.h"
#include "qv_test/platform.h"
#include "qv_test/watchdog.h"
#include "records/qvivs_text_records.h"
#include "vds_text_recognition_fixture.h"

namespace vds_rec {
namespace {

constexpr auto kRecLimit = std::chrono::seconds(60);

uint32_t Corner(int x, int y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
         (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

}  // namespace

// Each picture gives exactly one result whose objects are its lines, at
// their grown ink boxes, reading back exactly the rendered strings; camera
// 0's post-process callback gets the detector's boxes; every picture comes
// back once, after its result, and nothing is left anywhere.
void VdsTextRecognitionTest::ReadBack(int32_t cameras, int rounds) {
  for (int32_t camera = 0; camera < cameras; ++camera) {
    ASSERT_NO_FATAL_FAILURE(MakePictures(camera, rounds));
  }
  const auto per_camera = static_cast<int32_t>(pictures_[0].size());

  std::mutex seen_mutex;
  std::map<std::pair<int32_t, int32_t>, std::vector<SeenResult>> seen;
  std::atomic<int> failures{0};
  StartCollector(8, [&](const qvivs_vds_text_result_tag& slot) {
    SeenResult one = See(slot.result);
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen[{slot.result.camera_id, static_cast<int32_t>(slot.result.frame_index)}].push_back(
        std::move(one));
  });
  auto feed = [&](int32_t camera) {
    for (auto& picture : pictures_[camera]) {
      qvvis_pic_v2_tag* record = &picture->record;
      if (block_->ProcessImageMulti(block_, 1, &record, nullptr) != 0) ++failures;
    }
  };
  qv_test::FinishWithin(kRecLimit, "feeding the cameras", [&] {
    std::vector<std::thread> others;
    for (int32_t camera = 1; camera < cameras; ++camera) others.emplace_back(feed, camera);
    feed(0);
    for (std::thread& other : others) other.join();
    return 0;
  });
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total >= cameras * per_camera; }))
      << host_.ReturnedTotal();
  EXPECT_EQ(StopCollector(), 0);

  EXPECT_EQ(failures, 0);
  for (int32_t camera = 0; camera < cameras; ++camera) {
    for (int32_t index = 0; index < per_camera; ++index) {
      const TextScene& scene = SceneOf(index);
      SCOPED_TRACE(testing::Message()
                   << "camera " << camera << " picture " << index << " " << scene.name);
      auto found = seen.find({camera, index});
      ASSERT_NE(found, seen.end());
      ASSERT_EQ(found->second.size(), 1u);
      const SeenResult& one = found->second[0];
      EXPECT_TRUE(one.picture_matches);
      ASSERT_EQ(one.obj_num, static_cast<int32_t>(scene.lines.size()));
      std::set<size_t> matched;
      for (const SeenLine& line : one.lines) {
        const size_t which = LineAt(scene, line.rect);
        ASSERT_LT(which, scene.lines.size())
            << "no line at " << line.rect.left << "," << line.rect.top << "-" << line.rect.right
            << "," << line.rect.bottom;
        EXPECT_TRUE(matched.insert(which).second);
        EXPECT_EQ(line.attr_num, 1);
        EXPECT_EQ(line.text_len,
                  static_cast<int32_t>(scene.lines[which].text.size() * sizeof(int32_t)));
        EXPECT_EQ(line.text, scene.lines[which].text);
        const qv_test::TextBox& r = line.rect;
        EXPECT_EQ(line.related_box[0], Corner(r.left, r.top));
        EXPECT_EQ(line.related_box[1], Corner(r.right, r.top));
        EXPECT_EQ(line.related_box[2], Corner(r.right, r.bottom));
        EXPECT_EQ(line.related_box[3], Corner(r.left, r.bottom));
      }
      EXPECT_EQ(host_.Returned(camera, index), 1);
    }
  }
  {
    std::lock_guard<std::mutex> lock(host_.mutex);
    EXPECT_EQ(host_.returned_total, cameras * per_camera);
    EXPECT_EQ(host_.early_returns, 0);
    EXPECT_EQ(host_.post_proc_other_camera, 0);
    EXPECT_EQ(host_.post_proc.size(), static_cast<size_t>(per_camera));
    for (const auto& call : host_.post_proc) {
      const TextScene& scene = SceneOf(call.first);
      SCOPED_TRACE(testing::Message()
                   << "post-process of picture " << call.first << " " << scene.name);
      ASSERT_EQ(call.second.size(), scene.lines.size());
      std::set<size_t> matched;
      for (const qvivs_vds_post_proc_box_tag& box : call.second) {
        EXPECT_EQ(box.size, 128u);
        EXPECT_EQ(box.type, 70);
        const qv_test::TextBox rect{box.rect[0], box.rect[1], box.rect[2], box.rect[3]};
        const size_t which = LineAt(scene, rect);
        ASSERT_LT(which, scene.lines.size());
        EXPECT_TRUE(matched.insert(which).second);
        float confidence;
        std::memcpy(&confidence, &box.confidence, sizeof(confidence));
        EXPECT_GT(confidence, 0.99f);
        EXPECT_LE(confidence, 1.0f);
      }
    }
  }
  pictures_[0].clear();
  pictures_[1].clear();
  Close();
  EXPECT_EQ(OcrFuncOperator::Live(), 0);
  for (const char* name :
       {"vds_text_adapter", "text_recognition_result", "QVAI_mem", "Business_Integration"}) {
    EXPECT_FALSE(vds_e2e::FindMem(name).found) << name;
  }
}

// Two host threads on cameras 0 and 1 with lines of up to 9 glyphs.
TEST_F(VdsTextRecognitionTest, RenderedLinesComeBackAsTheirExactStrings) {
  ASSERT_NO_FATAL_FAILURE(OpenRecognition());
  ReadBack(2, qv_test::UnderEmulator() ? 1 : 2);
}

// Wide pictures with lines of up to 16 glyphs, the longest the example's
// renderer draws, read by the recogniser on its wide canvas.
TEST_F(VdsTextRecognitionTest, LinesOfSixteenGlyphsComeBackAsTheirExactStrings) {
  ASSERT_NO_FATAL_FAILURE(OpenRecognition(/*wide=*/true));
  size_t longest = 0;
  for (const TextScene& scene : Scenes()) {
    for (const TextLine& line : scene.lines) longest = std::max(longest, line.text.size());
  }
  ASSERT_EQ(longest, static_cast<size_t>(qvivs_assets::kMaxLineGlyphs));
  ReadBack(1, 1);
}

// The detector's model scales the picture to its input, which takes no
// NV12 side under QVIVS_VDS_PICTURE_MIN_SIDE: a 2 x 2 picture is refused at
// the call (it used to be taken, fail the model run and come back without
// any result it could have had), and the smallest it takes is read.
TEST_F(VdsTextRecognitionTest, APictureTooSmallForTheModelsIsRefusedAtTheCall) {
  ASSERT_NO_FATAL_FAILURE(OpenRecognition());
  // The fixture's: they go before the handle stops the platform.
  pictures_[0].push_back(std::make_unique<DevicePicture>(0, 0, std::vector<TextLine>{}));
  pictures_[0].push_back(std::make_unique<DevicePicture>(0, 1, std::vector<TextLine>{}));
  DevicePicture& small = *pictures_[0][0];
  DevicePicture& smallest = *pictures_[0][1];
  ASSERT_TRUE(small.ok() && smallest.ok());
  ASSERT_EQ(small.record.color_space, QVIVS_COLORSPACE_NV12);
  small.record.width = small.record.height = 2;
  smallest.record.width = smallest.record.height = QVIVS_VDS_PICTURE_MIN_SIDE;
  qvvis_pic_v2_tag* record = &small.record;
  EXPECT_EQ(block_->ProcessImageMulti(block_, 1, &record, nullptr), -1);
  record = &smallest.record;
  ASSERT_EQ(block_->ProcessImageMulti(block_, 1, &record, nullptr), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.announced >= 1; }));
  std::vector<qvivs_vds_text_result_tag*> slots = Take(8);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0]->result.frame_index, 1u) << "only the smallest came through";
  EXPECT_EQ(slots[0]->result.obj_num, 0);
  ASSERT_EQ(Release(slots), 0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == 1; }));
  EXPECT_EQ(host_.Returned(0, 0), 0) << "the refused picture stayed the host's";
}

}  // namespace vds_rec
