// Shared by the application's tests: the framework stand-in, the
// application's log records ("business") captured bare, a temporary file
// tree, and a started library that every test leaves stopped.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/text_recognition/text_adapter.h"
#include "adapter/text_recognition/vds_lifetime.h"
#include "fake_qvai.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qv_test/text_records.h"
#include "qvivs_sdk_osa_que.h"
#include "qvivs_vds.h"

namespace vds_test {

constexpr int32_t kErrorWarn = 0x3;
constexpr int32_t kAllLevels = 0x3f;

// Writes `content` to `relative` under the directory, making the folders.
inline std::string WriteTree(const qv_test::TempDir& dir, const std::string& relative,
                             const std::string& content) {
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    mkdir((dir.path() + "/" + relative.substr(0, slash)).c_str(), 0755);
  }
  return dir.Write(relative, content);
}

class VdsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMask(kErrorWarn); }
  void TearDown() override {
    for (text_adapter::TextAdapter* adapter : adapters_) text_adapter::TeardownTextAdapter(adapter);
    adapters_.clear();
    while (started_ > 0) {
      QVIVS_VDS_UnInit();
      --started_;
    }
    log_.reset();
    config_.reset();
  }
  void SetMask(int32_t mask) {
    log_.reset();
    config_.reset();
    config_ =
        std::make_unique<qv_test::ScopedPipeLogConfig>("business", qv_test::BarePipePrefix(mask));
    log_ = std::make_unique<qv_test::PipeLogCapture>();
  }
  void Start() {
    ASSERT_EQ(QVIVS_VDS_Init(), 0);
    ++started_;
  }
  qv_test::PipeLogCapture& log() { return *log_; }
  std::vector<std::string> Texts() const { return log_->Texts(); }
  bool Logged(const std::string& text) const {
    for (const std::string& record : log_->Texts()) {
      if (record == text) return true;
    }
    return false;
  }
  // Handles made by a test are given back by the fixture.
  text_adapter::TextAdapter* Keep(qvivs_vds_text_handle_tag* block) {
    auto* adapter = text_adapter::AdapterOfBlock(block);
    if (adapter != nullptr) adapters_.push_back(adapter);
    return adapter;
  }
  void Forget(text_adapter::TextAdapter* adapter) {
    for (auto it = adapters_.begin(); it != adapters_.end(); ++it) {
      if (*it == adapter) {
        adapters_.erase(it);
        return;
      }
    }
  }

  FakeQvai fake_;
  qv_test::TempDir dir_;
  int started_ = 0;

 private:
  std::unique_ptr<qv_test::ScopedPipeLogConfig> config_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
  std::vector<text_adapter::TextAdapter*> adapters_;
};

// A started library and one handle made from an application configuration.
class TextHandleTest : public VdsTest {
 protected:
  void SetUp() override {
    VdsTest::SetUp();
    QVIVS_VDS_SetCfgFile(nullptr);
    graph_ = WriteTree(dir_, "cfg/graph.json", "{}");
    cap_.cfg_file = graph_.c_str();
    Start();
  }
  // Creates the handle; the fake's record of creation is cleared after.
  void MakeHandle(const std::string& app_cfg) {
    fake_.conf_path = WriteTree(dir_, "cfg/text.json", app_cfg);
    ASSERT_EQ(QVIVS_VDS_CreateHandle(&block_, &cap_), 0) << ::testing::PrintToString(Texts());
    adapter_ = Keep(block_);
    fake_.controls.clear();
    fake_.calls.clear();
    log().Clear();
  }
  int Process(std::vector<qvvis_pic_v2_tag*> pictures) {
    return block_->ProcessImageMulti(block_, static_cast<unsigned int>(pictures.size()),
                                     pictures.data(), nullptr);
  }
  int ImageQueCount() { return QVIVS_SDK_Osa_QueGetCount(adapter_->image_que); }
  // One framework result of `picture`, pumped into a slot.
  void PumpOne(const qvvis_pic_v2_tag* picture) {
    trees_.push_back(std::make_unique<qv_test::TextResultTree>());
    trees_.back()->get()->picture = const_cast<qvvis_pic_v2_tag*>(picture);
    fake_.results.push_back(trees_.back()->get());
    ASSERT_EQ(text_adapter::TextProcDataCb(adapter_, 1), 0);
  }
  // The framework's release of the frame in `slot` (once its result is
  // back, as the framework does).
  void ReleaseFrame(const qvvis_pic_v2_tag* slot) {
    void* item = const_cast<qvvis_pic_v2_tag*>(slot);
    ASSERT_EQ(text_adapter::TextReleaseImage(adapter_, &item, 1), 0);
  }
  // Pictures of the camera the handle took and the framework has not
  // released (what a detach of the camera waits for).
  int PicturesOut(int32_t camera) {
    std::lock_guard<std::mutex> lock(adapter_->out_mutex);
    return text_adapter::CameraOutOf(*adapter_, camera).pictures;
  }
  // The next queued result, taken by the host.
  qvivs_vds_text_result_tag* Take() {
    int room = 1, complete = 0;
    qvivs_vds_text_result_tag* slot = nullptr;
    EXPECT_EQ(block_->GetResultsV2(block_, &room, &slot, &complete), 0);
    EXPECT_EQ(room, 1);
    return slot;
  }

  std::string graph_;
  qvivs_vds_text_cap_tag cap_{};
  qvivs_vds_text_handle_tag* block_ = nullptr;
  text_adapter::TextAdapter* adapter_ = nullptr;
  std::vector<std::unique_ptr<qv_test::TextResultTree>> trees_;
};

}  // namespace vds_test
