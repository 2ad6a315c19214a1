// The end-to-end tests' fixture: the files under a temporary root, the
// library started, a handle made and every resource checked at the end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "qv_test/temp_dir.h"
#include "vds_text_e2e_stack.h"

namespace vds_e2e {

class VdsTextE2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string GraphPath() const { return root_.path() + "/cfg/graph.json"; }
  // Init, SetCfgFile, GetCap and CreateHandle, callbacks registered.
  void Open(Graph graph, int32_t schedule_mode = 0);
  // Destroy (expecting 0) and UnInit.
  void Close();
  void* Word1() const { return &block_->reserved0[0]; }
  // Feeds `pictures` in one call.
  int Feed(const std::vector<HostPicture*>& pictures, void** results = nullptr);
  // Takes up to `room` results.
  std::vector<qvivs_vds_text_result_tag*> Take(int room);
  int Release(const std::vector<qvivs_vds_text_result_tag*>& results);
  // Takes and releases every waiting result; the number taken.
  int CollectAll();
  // A text rule (0x1009D) of `camera`.
  int UpdateTextRule(int32_t camera);
  int Detach(int32_t camera);
  // A collector thread following the process-done callback: takes up to
  // `room` results at a time, shows each to `see` and gives them back.
  void StartCollector(int room, std::function<void(const qvivs_vds_text_result_tag&)> see);
  // Ends it once it has taken every result announced so far; the number of
  // give-backs that failed.
  int StopCollector();

  qv_test::TempDir root_;
  std::unique_ptr<TestOperators> operators_;
  qvivs_vds_text_cap_tag cap_{};
  qvivs_vds_text_handle_tag* block_ = nullptr;
  HostSide host_;
  bool started_ = false;
  qvivs_vds_rule_text_func_tag rule_func_{};
  // Results taken and not yet given back: a failed test returns them so
  // the handle can still be destroyed.
  std::mutex out_mutex_;
  std::set<qvivs_vds_text_result_tag*> out_;
  TbaRule rule_{};
  std::thread collector_;
  std::atomic<bool> collecting_{false};
  std::atomic<int> collect_failures_{0};
};

}  // namespace vds_e2e
