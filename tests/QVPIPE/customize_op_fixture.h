// An operator node for the operator-calculator tests: a fake operator module
// registered as "cop_fake" whose entries count their calls and answer what
// the test sets, and a node "det" (one input "in", one output "out") whose
// operator options the test may change before Build.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calculator/operator_registry.h"
#include "calculator_node_fixture.h"
#include "instance/calculator/customize_op.h"

namespace qvpipe_test {

struct FakeOperatorModule {
  int creates = 0;
  int destroys = 0;
  int controls = 0;
  int processes = 0;
  int32_t create_ret = 0;
  bool create_sets_handle = true;
  int32_t control_ret = 0;
  int32_t process_ret = 0;
  int last_control = 0;
  int instance = 0;  // what the handle points at
  // The process entry's work; null: leaves the outputs as given.
  std::function<void(std::vector<qvpipe::OperatorDataMap>&, std::vector<qvpipe::OperatorDataMap>&)>
      process;
  // The control entry's work (after counting); null: nothing.
  std::function<void(int32_t, void*)> control;
  std::vector<size_t> process_sizes;  // input maps per call
};

inline FakeOperatorModule& FakeModule() {
  static FakeOperatorModule module;
  return module;
}

// Guards the process counters: operators of several nodes may run at once.
inline std::mutex& FakeModuleCountMutex() {
  static std::mutex mutex;
  return mutex;
}

inline int32_t FakeOpCreate(void** handle, void*) {
  ++FakeModule().creates;
  if (FakeModule().create_sets_handle) *handle = &FakeModule().instance;
  return FakeModule().create_ret;
}
inline int32_t FakeOpControl(void*, int32_t command, void* param) {
  ++FakeModule().controls;
  FakeModule().last_control = command;
  if (FakeModule().control) FakeModule().control(command, param);
  return FakeModule().control_ret;
}
inline int32_t FakeOpProcess(void*, void* input, void* output) {
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  {
    std::lock_guard<std::mutex> lock(FakeModuleCountMutex());
    ++FakeModule().processes;
    FakeModule().process_sizes.push_back(inputs.size());
  }
  if (FakeModule().process) FakeModule().process(inputs, outputs);
  return FakeModule().process_ret;
}
inline int32_t FakeOpDestroy(void*) {
  ++FakeModule().destroys;
  return 0;
}

inline qvpipe::OperatorFunc FakeOperatorTable() {
  qvpipe::OperatorFunc table{};
  table.create = FakeOpCreate;
  table.control = FakeOpControl;
  table.process = FakeOpProcess;
  table.destroy = FakeOpDestroy;
  return table;
}

// A payload with the given named entries, each holding an int.
inline qvpipe::Packet FrameWith(int64_t timestamp, int32_t camera_id,
                                const std::vector<std::string>& entries) {
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = camera_id;
  io->frame_id = static_cast<int32_t>(timestamp);
  io->timestamp = timestamp;
  for (const std::string& name : entries) io->entries.emplace_back(name, std::make_shared<int>(7));
  return qvpipe::Adopt(io)
      .SetTimestamp(qvpipe::Timestamp(timestamp))
      .SetCameraId(camera_id)
      .SetFrameId(static_cast<uint32_t>(timestamp));
}

class CustomizeOpTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeModule() = FakeOperatorModule();
    ASSERT_TRUE(qvpipe::OperatorRegistry::Register("cop_fake", FakeOperatorTable()).ok());
    config_ = NodeWithStreams("det", {"in"}, {"out"});
    qvpipe::OperatorOptions* options = config_.mutable_operator_options();
    options->set_type("cop_fake");
    options->set_op_category("alg");
    options->set_input_name({"img"});
    options->set_output_name({"box"});
  }
  void TearDown() override {
    if (op_ != nullptr && op_->handle() != nullptr) op_->Destroy().IgnoreError();
  }

  qvpipe::OperatorOptions& Options() { return *config_.mutable_operator_options(); }
  // Makes the node and the calculator; `open` also opens it.
  void Build(bool open = true) {
    node_ = std::make_unique<NodeView>(config_);
    op_ = std::make_unique<qvpipe::CustomizeOp>();
    if (open) {
      ASSERT_TRUE(op_->Open(node_->Context()).ok());
    }
  }
  void BuildCreated() {
    Build();
    ASSERT_TRUE(op_->Create(nullptr).ok());
  }

  qvpipe::GraphConfig_Node config_;
  std::unique_ptr<NodeView> node_;
  std::unique_ptr<qvpipe::CustomizeOp> op_;
};

}  // namespace qvpipe_test
