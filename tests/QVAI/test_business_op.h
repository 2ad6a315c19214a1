// A business operator for the framework's tests: it overrides only the
// operations every business operator must provide and records what they
// receive. Registered at load, with its static information, under
// kTestBusinessOpName.
#pragma once

#include <atomic>
#include <vector>

#include "business_op/qvai_business_op.h"

namespace qvai_test {

constexpr const char* kTestBusinessOpName = "QvaiTestBusinessOp";

// The operator I/O header's id and the framework's version of it.
constexpr uint32_t kOperatorIoHeaderId = 52;
constexpr uint32_t kOperatorIoVersion = 0x02000000;

class TestBusinessOp : public qvai::BusinessBase {
 public:
  qvpipe::Status RegReleaseCallBack(const qvai_callback_block_tag& block) override {
    release_block = block;
    return qvpipe::Status();
  }
  qvpipe::Status PostControl(std::vector<OpCtrl>& controls, int cmd, const void*) override {
    post_controls.push_back(cmd);
    (void)controls;
    return qvpipe::Status();
  }
  qvpipe::Status GetBusinessInfo(int type, void*) override {
    info_types.push_back(type);
    return qvpipe::Status();
  }
  qvpipe::PostProcessCbMap GetPostProcessCbMap() override { return post_process_cbs; }
  qvpipe::Status Destroy() override {
    ++destroyed;
    return qvpipe::Status();
  }

  qvai_callback_block_tag release_block{};
  std::vector<int> post_controls;
  std::vector<int> info_types;
  qvpipe::PostProcessCbMap post_process_cbs;
  int destroyed = 0;
};

// The registered static information: interface 18.0, pipe facade 9.0, own
// header 8 at 18.0, depending on the operator I/O header.
int FillTestBusinessStaticInfo(qvai::BusinessStaticInfo* info);

}  // namespace qvai_test
