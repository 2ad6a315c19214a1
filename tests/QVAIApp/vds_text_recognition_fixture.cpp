/*
 * Brings up the text interface over a recognition graph, keeps device pictures for two cameras and
 * copies results into plain structs that tests compare with the scene table. SetUp registers the
 * sub-function before OpenRecognition creates a handle whose graph names it. MakePictures comes
 * after that, since it picks scenes and width by wide_. A picture's index ties the parts together:
 * See finds the picture by it, SceneOf the lines it should read.
 */
#include "vds_text_recognition_fixture.h"

#include "platform_sim/sim_control.h"
#include "records/qvivs_text_records.h"

namespace vds_rec {

void VdsTextRecognitionTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(VdsTextE2eTest::SetUp());
  platform_sim::reset();
  ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
  func_ = std::make_unique<OcrFuncOperator>();
  ASSERT_TRUE(func_->ok);
}

void VdsTextRecognitionTest::TearDown() {
  // Pictures go before the handle stops the platform.
  for (auto& camera : pictures_) camera.clear();
  VdsTextE2eTest::TearDown();
  // The sub-function stays registered until the base has torn the handle down, because the graph
  // calls through its table.
  func_.reset();
  EXPECT_EQ(OcrFuncOperator::Live(), 0);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  EXPECT_EQ(platform_sim::leaked_blocks(), 0u);
  EXPECT_EQ(platform_sim::coherence_violations(), 0u);
  platform_sim::reset();
}

void VdsTextRecognitionTest::OpenRecognition(bool wide) {
  wide_ = wide;
  const std::string path = WriteRecognitionFiles(root_, wide);
  ASSERT_EQ(QVIVS_VDS_Init(), 0);
  started_ = true;
  ASSERT_EQ(QVIVS_VDS_SetCfgFile(path.c_str()), 0);
  std::memset(&cap_, 0, sizeof(cap_));
  ASSERT_EQ(QVIVS_VDS_GetCap(&cap_), 0);
  // GetCap writes into cap_, so the switch to pixels has to come after it and before CreateHandle;
  // LineAt compares boxes for exact equality.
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

void VdsTextRecognitionTest::MakePictures(int32_t camera, int rounds) {
  const std::vector<TextScene>& scenes = Scenes();
  const int width = wide_ ? kRecWidePictureWidth : kRecPictureWidth;
  for (int round = 0; round < rounds; ++round) {
    for (const TextScene& scene : scenes) {
      // The index is the position in the camera's vector and runs on over rounds and repeated
      // calls, as See and SceneOf expect.
      const auto index = static_cast<int32_t>(pictures_[camera].size());
      pictures_[camera].push_back(
          std::make_unique<DevicePicture>(camera, index, scene.lines, width));
      ASSERT_TRUE(pictures_[camera].back()->ok()) << scene.name;
    }
  }
}

const std::vector<TextScene>& VdsTextRecognitionTest::Scenes() const {
  return wide_ ? LongLineScenes() : RecognitionScenes();
}

const TextScene& VdsTextRecognitionTest::SceneOf(int32_t index) const {
  const std::vector<TextScene>& scenes = Scenes();
  // With the seven usual scenes, index 9 gives 9 % 7 = 2, NineGlyphs in the second round.
  return scenes[static_cast<size_t>(index) % scenes.size()];
}

SeenResult VdsTextRecognitionTest::See(const qvivs_detect_result_tag& result) const {
  SeenResult one;
  one.camera = result.camera_id;
  one.obj_num = result.obj_num;
  const auto index = static_cast<int32_t>(result.frame_index);
  // Camera and index come from the result, so both are checked before they index pictures_; if
  // they fail, picture_matches stays false.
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
    // A line without an attribute keeps text_len 0 and an empty string. The text is copied, so it
    // outlasts the slot.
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

size_t VdsTextRecognitionTest::LineAt(const TextScene& scene, const qv_test::TextBox& rect) {
  size_t which = scene.lines.size();
  for (size_t k = 0; k < scene.lines.size(); ++k) {
    if (GrownBox(scene.lines[k]) == rect) which = k;
  }
  return which;
}

}  // namespace vds_rec
