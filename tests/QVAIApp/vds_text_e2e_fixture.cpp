/*
 * Plays the host for the end-to-end tests: it opens a handle on the real library, feeds pictures,
 * takes results and gives them back, on the test's thread or on a collector thread. Open comes
 * first, and every result must be released before Close. Take enters each result in out_ and
 * Release removes it, so TearDown can return what a failed test left behind. host_ is shared with
 * the library's callbacks and the collector under its own mutex.
 */
#include "vds_text_e2e_fixture.h"

#include <pthread.h>

namespace vds_e2e {

void VdsTextE2eTest::SetUp() {
  Ops().Reset();
  operators_ = std::make_unique<TestOperators>();
  ASSERT_TRUE(operators_->ok);
  QVIVS_VDS_SetCfgFile(nullptr);
}

void VdsTextE2eTest::TearDown() {
  Ops().ReleaseHold();  // a failed test must not leave a picture in the graph
  // The collector calls into the handle, so it has to end before the handle goes.
  if (collector_.joinable()) StopCollector();
  if (block_ != nullptr) {
    // A copy, because Release erases from out_; a handle with results out refuses to be destroyed.
    std::vector<qvivs_vds_text_result_tag*> out(out_.begin(), out_.end());
    if (!out.empty()) Release(out);
    EXPECT_EQ(block_->DestoryHandle(Word1()), 0);
    block_ = nullptr;
  }
  if (started_) {
    EXPECT_EQ(QVIVS_VDS_UnInit(), 0);
    started_ = false;
  }
  QVIVS_VDS_SetCfgFile(nullptr);
  // Last, when the handle and the library that could still use the operators are gone.
  operators_.reset();
}

void VdsTextE2eTest::Open(Graph graph, int32_t schedule_mode) {
  WriteTextStackFiles(root_.path(), graph);
  ASSERT_EQ(QVIVS_VDS_Init(), 0);
  // Set at once, so that TearDown undoes the Init even if a later step here fails and returns
  // early.
  started_ = true;
  const std::string path = GraphPath();
  ASSERT_EQ(QVIVS_VDS_SetCfgFile(path.c_str()), 0);
  // The zeroed record names no path, so GetCap falls back to the one just set.
  std::memset(&cap_, 0, sizeof(cap_));
  ASSERT_EQ(QVIVS_VDS_GetCap(&cap_), 0);
  cap_.schedule_mode = schedule_mode;
  cap_.rel_coordinate = 1;
  ASSERT_EQ(QVIVS_VDS_CreateHandle(&block_, &cap_), 0);
  ASSERT_NE(block_, nullptr);
  qvivs_vds_process_done_reg_tag done{&HostSide::Done, &host_};
  qvivs_vds_release_image_reg_tag release{&HostSide::Returned, &host_};
  ASSERT_EQ(block_->RegProcessDoneCallBack(block_, &done), 0);
  ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
}

void VdsTextE2eTest::Close() {
  ASSERT_NE(block_, nullptr);
  EXPECT_EQ(block_->DestoryHandle(Word1()), 0);
  block_ = nullptr;
  EXPECT_EQ(QVIVS_VDS_UnInit(), 0);
  started_ = false;
}

int VdsTextE2eTest::Feed(const std::vector<HostPicture*>& pictures, void** results) {
  std::vector<qvvis_pic_v2_tag*> records;
  for (HostPicture* picture : pictures) records.push_back(&picture->record);
  return block_->ProcessImageMulti(block_, static_cast<unsigned int>(records.size()),
                                   records.data(), results);
}

std::vector<qvivs_vds_text_result_tag*> VdsTextE2eTest::Take(int room) {
  std::vector<qvivs_vds_text_result_tag*> slots(static_cast<size_t>(room));
  // Goes in as the room and comes back as the number filled: room 8 with two results waiting
  // leaves two slots.
  int count = room, complete = 0;
  EXPECT_EQ(block_->GetResultsV2(block_, &count, slots.data(), &complete), 0);
  slots.resize(static_cast<size_t>(count < 0 ? 0 : count));
  std::lock_guard<std::mutex> lock(out_mutex_);
  out_.insert(slots.begin(), slots.end());
  return slots;
}

int VdsTextE2eTest::Release(const std::vector<qvivs_vds_text_result_tag*>& results) {
  std::vector<qvivs_vds_text_result_tag*> copy = results;
  {
    std::lock_guard<std::mutex> out_lock(out_mutex_);
    for (qvivs_vds_text_result_tag* slot : results) out_.erase(slot);
  }
  {
    // Noted before the library call, since the release-image callback can run inside it and a slot
    // must not be read once given back. Both locks are dropped by then, so the callback can lock
    // host_.
    std::lock_guard<std::mutex> lock(host_.mutex);
    for (const qvivs_vds_text_result_tag* slot : results) {
      host_.results_released.insert(
          {slot->result.camera_id, static_cast<int32_t>(slot->result.frame_index)});
    }
  }
  return block_->ReleaseResults(block_, static_cast<int>(copy.size()), copy.data());
}

int VdsTextE2eTest::CollectAll() {
  int taken = 0;
  for (;;) {
    std::vector<qvivs_vds_text_result_tag*> slots = Take(32);
    if (slots.empty()) return taken;
    if (Release(slots) != 0) return -1;
    taken += static_cast<int>(slots.size());
  }
}

int VdsTextE2eTest::UpdateTextRule(int32_t camera) {
  // The rule and its function are members because the library is handed pointers to them; each
  // call overwrites the previous rule.
  std::memset(&rule_func_, 0, sizeof(rule_func_));
  rule_func_.type = QVIVS_VDS_RULE_FUNC_TEXT;
  rule_func_.id = 1;
  std::memset(&rule_, 0, sizeof(rule_));
  rule_.function_nr = 1;
  rule_.enable = 1;
  rule_.function_info_ptr[0] = &rule_func_;
  rule_.subfunc.camera_id = camera;
  return block_->UpdateRuleInfo(Word1(), 1, &rule_);
}

int VdsTextE2eTest::Detach(int32_t camera) {
  qvivs_vds_alg_info_tag detach;
  std::memset(&detach, 0, sizeof(detach));
  detach.type = QVIVS_VDS_ALG_INFO_DETACH;
  detach.words.word12 = camera;
  detach.word16 = 1;
  return block_->UpdateAlgorithmInfo(Word1(), &detach);
}

void VdsTextE2eTest::StartCollector(int room,
                                    std::function<void(const qvivs_vds_text_result_tag&)> see) {
  // Set before the thread starts, or it could see false and end at once.
  collecting_ = true;
  collect_failures_ = 0;
  collector_ = std::thread([this, room, see] {
    pthread_setname_np(pthread_self(), "e2e_collector");
    int announced = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(host_.mutex);
        host_.changed.wait(lock, [&] { return host_.announced > announced || !collecting_; });
        // Ends only when nothing new was announced: if a stop comes at 5 announced and 3 seen, one
        // more round of taking follows.
        if (host_.announced == announced && !collecting_) return;
        announced = host_.announced;
      }
      // One wake-up can stand for several announcements, so it takes until nothing is left,
      // without the host's lock, which the callbacks need.
      for (;;) {
        std::vector<qvivs_vds_text_result_tag*> slots = Take(room);
        if (slots.empty()) break;
        for (const qvivs_vds_text_result_tag* slot : slots) see(*slot);
        if (Release(slots) != 0) ++collect_failures_;
      }
    }
  });
}

int VdsTextE2eTest::StopCollector() {
  {
    // Under the host's lock: the collector cannot miss the change between
    // its check and its wait.
    std::lock_guard<std::mutex> lock(host_.mutex);
    collecting_ = false;
  }
  host_.changed.notify_all();
  collector_.join();
  // Final, as the thread that counts has been joined.
  return collect_failures_;
}

}  // namespace vds_e2e
