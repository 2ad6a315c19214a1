// Rendered text in, exact strings out: pictures with lines drawn in the
// test font go through the exported text interface, the framework and its
// graph, the detector and recogniser operators on their generated models,
// the test sub-function and the text-result operator.
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

#include "platform_sim/sim_control.h"
#include "qv_test/platform.h"
#include "qv_test/watchdog.h"
#include "records/qvivs_text_records.h"
#include "vds_text_e2e_fixture.h"
#include "vds_text_recognition_stack.h"

namespace vds_rec {
namespace {

constexpr auto kRecLimit = std::chrono::seconds(60);

uint32_t Corner(int x, int y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
         (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

// One text object as the host saw it.
struct SeenLine {
  qv_test::TextBox rect;
  int32_t attr_num = 0;
  int32_t text_len = 0;
  std::string text;
  uint32_t related_box[4] = {};
};

struct SeenResult {
  int32_t camera = -1;
  bool picture_matches = false;
  int32_t obj_num = -1;
  std::vector<SeenLine> lines;
};

class VdsTextRecognitionTest : public vds_e2e::VdsTextE2eTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VdsTextE2eTest::SetUp());
    platform_sim::reset();
    ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
    func_ = std::make_unique<OcrFuncOperator>();
    ASSERT_TRUE(func_->ok);
  }
  void TearDown() override {
    // Pictures go before the handle stops the platform.
    for (auto& camera : pictures_) camera.clear();
    VdsTextE2eTest::TearDown();
    func_.reset();
    EXPECT_EQ(OcrFuncOperator::Live(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
    EXPECT_EQ(platform_sim::leaked_blocks(), 0u);
    EXPECT_EQ(platform_sim::coherence_violations(), 0u);
    platform_sim::reset();
  }

  // Init, SetCfgFile, GetCap, CreateHandle in pixels, both callbacks and
  // camera 0's post-process callback.
  void OpenRecognition() {
    const std::string path = WriteRecognitionFiles(root_);
    ASSERT_EQ(QVIVS_VDS_Init(), 0);
    started_ = true;
    ASSERT_EQ(QVIVS_VDS_SetCfgFile(path.c_str()), 0);
    std::memset(&cap_, 0, sizeof(cap_));
    ASSERT_EQ(QVIVS_VDS_GetCap(&cap_), 0);
    cap_.rel_coordinate = 0;
    ASSERT_EQ(QVIVS_VDS_CreateHandle(&block_, &cap_), 0);
    ASSERT_NE(block_, nullptr);
    qvivs_vds_process_done_reg_tag done{&vds_e2e::HostSide::Done, &host_};
    qvivs_vds_release_image_reg_tag release{&vds_e2e::HostSide::Returned, &host_};
    ASSERT_EQ(block_->RegProcessDoneCallBack(block_, &done), 0);
    ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
    qvivs_vds_post_proc_reg_tag post;
    std::memset(&post, 0, sizeof(post));
    post.user_data = &host_;
    post.callback = &vds_e2e::HostSide::PostProc;
    post.camera_id = 0;
    ASSERT_EQ(block_->RegisterPostProcCb(Word1(), &post), 0);
  }

  // Camera `camera`'s pictures: the scene table `rounds` times.
  void MakePictures(int32_t camera, int rounds) {
    const std::vector<TextScene>& scenes = RecognitionScenes();
    for (int round = 0; round < rounds; ++round) {
      for (const TextScene& scene : scenes) {
        const auto index = static_cast<int32_t>(pictures_[camera].size());
        pictures_[camera].push_back(std::make_unique<DevicePicture>(camera, index, scene.lines));
        ASSERT_TRUE(pictures_[camera].back()->ok()) << scene.name;
      }
    }
  }

  static const TextScene& SceneOf(int32_t index) {
    const std::vector<TextScene>& scenes = RecognitionScenes();
    return scenes[static_cast<size_t>(index) % scenes.size()];
  }

  SeenResult See(const qvivs_detect_result_tag& result) {
    SeenResult one;
    one.camera = result.camera_id;
    one.obj_num = result.obj_num;
    const auto index = static_cast<int32_t>(result.frame_index);
    if (result.picture != nullptr && result.camera_id >= 0 && result.camera_id < 2 && index >= 0 &&
        static_cast<size_t>(index) < pictures_[result.camera_id].size()) {
      const qvvis_pic_v2_tag& host = pictures_[result.camera_id][index]->record;
      one.picture_matches = result.picture->index == index &&
                            result.picture->camera_id == result.camera_id &&
                            result.picture->buffer_addr1.addr1 == host.buffer_addr1.addr1;
    }
    for (int32_t i = 0; result.obj_ptr != nullptr && i < result.obj_num; ++i) {
      const qvivs_result_obj_tag& obj = result.obj_ptr[i];
      SeenLine line;
      line.rect = {obj.rect[0], obj.rect[1], obj.rect[2], obj.rect[3]};
      line.attr_num = obj.attr_num;
      if (obj.attr_num > 0 && obj.attr_array[0] != nullptr) {
        const auto* text = static_cast<const qvivs_result_text_tag*>(obj.attr_array[0]);
        line.text_len = text->text_len;
        line.text = TextOfRecord(text);
        std::memcpy(line.related_box, text->related_box, sizeof(line.related_box));
      }
      one.lines.push_back(line);
    }
    return one;
  }

  std::unique_ptr<OcrFuncOperator> func_;
  std::vector<std::unique_ptr<DevicePicture>> pictures_[2];
};

// Two host threads feed cameras 0 and 1 one picture per call; each picture
// gives exactly one result whose objects are its lines, at their grown ink
// boxes, reading back exactly the rendered strings; camera 0's post-process
// callback gets the detector's boxes; every picture comes back once, after
// its result, and nothing is left anywhere.
TEST_F(VdsTextRecognitionTest, RenderedLinesComeBackAsTheirExactStrings) {
  ASSERT_NO_FATAL_FAILURE(OpenRecognition());
  const int rounds = qv_test::UnderEmulator() ? 1 : 2;
  for (int32_t camera = 0; camera < 2; ++camera) {
    ASSERT_NO_FATAL_FAILURE(MakePictures(camera, rounds));
  }
  const auto per_camera = static_cast<int32_t>(pictures_[0].size());

  std::mutex seen_mutex;
  std::map<std::pair<int32_t, int32_t>, std::vector<SeenResult>> seen;
  std::atomic<bool> collecting{true};
  std::atomic<int> failures{0};
  std::thread collector([&] {
    int announced = 0;
    for (;;) {
      host_.WaitFor([&] { return host_.announced > announced || !collecting; });
      {
        std::lock_guard<std::mutex> lock(host_.mutex);
        if (host_.announced == announced && !collecting) return;
        announced = host_.announced;
      }
      for (;;) {
        std::vector<qvivs_vds_text_result_tag*> slots = Take(8);
        if (slots.empty()) break;
        for (qvivs_vds_text_result_tag* slot : slots) {
          SeenResult one = See(slot->result);
          std::lock_guard<std::mutex> lock(seen_mutex);
          seen[{slot->result.camera_id, static_cast<int32_t>(slot->result.frame_index)}]
              .push_back(std::move(one));
        }
        if (Release(slots) != 0) ++failures;
      }
    }
  });
  auto feed = [&](int32_t camera) {
    for (auto& picture : pictures_[camera]) {
      qvvis_pic_v2_tag* record = &picture->record;
      if (block_->ProcessImageMulti(block_, 1, &record, nullptr) != 0) ++failures;
    }
  };
  qv_test::FinishWithin(kRecLimit, "feeding two cameras", [&] {
    std::thread camera1(feed, 1);
    feed(0);
    camera1.join();
    return 0;
  });
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total >= 2 * per_camera; }))
      << host_.ReturnedTotal();
  collecting = false;
  host_.changed.notify_all();
  collector.join();

  EXPECT_EQ(failures, 0);
  for (int32_t camera = 0; camera < 2; ++camera) {
    for (int32_t index = 0; index < per_camera; ++index) {
      const TextScene& scene = SceneOf(index);
      SCOPED_TRACE(testing::Message() << "camera " << camera << " picture " << index << " "
                                      << scene.name);
      auto found = seen.find({camera, index});
      ASSERT_NE(found, seen.end());
      ASSERT_EQ(found->second.size(), 1u);
      const SeenResult& one = found->second[0];
      EXPECT_TRUE(one.picture_matches);
      ASSERT_EQ(one.obj_num, static_cast<int32_t>(scene.lines.size()));
      std::set<size_t> matched;
      for (const SeenLine& line : one.lines) {
        size_t which = scene.lines.size();
        for (size_t k = 0; k < scene.lines.size(); ++k) {
          if (GrownBox(scene.lines[k]) == line.rect) which = k;
        }
        ASSERT_LT(which, scene.lines.size())
            << "no line at " << line.rect.left << "," << line.rect.top << "-" << line.rect.right
            << "," << line.rect.bottom;
        EXPECT_TRUE(matched.insert(which).second);
        EXPECT_EQ(line.attr_num, 1);
        EXPECT_EQ(line.text_len, static_cast<int32_t>(scene.lines[which].text.size()));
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
    EXPECT_EQ(host_.returned_total, 2 * per_camera);
    EXPECT_EQ(host_.early_returns, 0);
    EXPECT_EQ(host_.post_proc_other_camera, 0);
    EXPECT_EQ(host_.post_proc.size(), static_cast<size_t>(per_camera));
    for (const auto& call : host_.post_proc) {
      const TextScene& scene = SceneOf(call.first);
      SCOPED_TRACE(testing::Message() << "post-process of picture " << call.first << " "
                                      << scene.name);
      ASSERT_EQ(call.second.size(), scene.lines.size());
      std::set<size_t> matched;
      for (const qvivs_vds_post_proc_box_tag& box : call.second) {
        EXPECT_EQ(box.size, 128u);
        EXPECT_EQ(box.type, 70);
        const qv_test::TextBox rect{box.rect[0], box.rect[1], box.rect[2], box.rect[3]};
        size_t which = scene.lines.size();
        for (size_t k = 0; k < scene.lines.size(); ++k) {
          if (GrownBox(scene.lines[k]) == rect) which = k;
        }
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

}  // namespace
}  // namespace vds_rec
