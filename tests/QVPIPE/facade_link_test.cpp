// A program that uses the dataflow framework only through the pipe facade,
// as the business framework does: it names no calculator, stream handler or
// executor type, so the objects that register them at load reach it only
// through how the library is linked. Built as an executable of its own: the
// framework's test suite names those types and would hide the fault.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "sdk/qvpipe.h"
#include "sdk/qvpipe_control_param.h"
#include "sdk/qvpipe_version.h"

namespace {

// Shared between the test and the thread that delivers outputs; count is read and written under
// the mutex.
struct Outputs {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  // Static so that it fits a plain callback pointer; the object comes back through the user
  // pointer set as output_user.
  static void Add(std::shared_ptr<void> user, const qvpipe::Packet&) {
    auto* self = static_cast<Outputs*>(user.get());
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->count;
    self->changed.notify_all();
  }
  bool WaitCount(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers outputs that arrived before the wait began. After 30 seconds without
    // enough of them the result is false, so a stuck graph fails the test instead of hanging it.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return this->count >= count; });
  }
};

// Its address merely serves as a handle that is not null, which CustomizeOp demands of a
// successful create.
int op_instance = 0;
int32_t OpCreate(void** handle, void*) {
  *handle = &op_instance;
  return 0;
}
int32_t OpDestroy(void*) { return 0; }
int32_t OpControl(void*, int32_t, void*) { return 0; }
int32_t OpProcess(void*, void*, void* output) {
  for (auto& map : *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output)) {
    // The key has to match output_name in the graph text, just as "img" in HostFrame matches
    // input_name.
    map["box"] = std::make_shared<int>(1);
  }
  return 0;
}

qvpipe::Packet HostFrame(int64_t timestamp) {
  auto* io = new qvpipe::OperatorIO();
  io->timestamp = timestamp;
  io->frame_id = static_cast<int32_t>(timestamp);
  io->entries.emplace_back("img", std::make_shared<int>(7));
  // The packet takes over the raw pointer, so nothing here deletes it.
  return qvpipe::Adopt(io).SetTimestamp(qvpipe::Timestamp(timestamp));
}

TEST(FacadeOnlyProgram, RunsAGraphWithAnOperatorNode) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qv_test::TempDir dir;
  qvpipe::QvPipe::InitParam param;
  param.proto_file = dir.Write(
      "pipelines.json",
      R"({"graph": [{"graph_name": "F", "business_op_name": "b", "input_stream": ["frame"],
      "output_stream": ["out"], "max_camera_count": 1, "num_threads": 2, "node": [
      {"name": "det", "calculator": "CustomizeOp", "input_stream": ["frame"],
       "output_stream": ["out"], "operator_options": {"type": "facade_op", "op_category": "alg",
       "input_name": ["img"], "output_name": ["box"]}}]}]})");
  qvpipe::OperatorFunc table{};
  table.create = OpCreate;
  table.destroy = OpDestroy;
  table.control = OpControl;
  table.process = OpProcess;
  // The key must equal the "type" of the node in the graph text, or the node finds no functions.
  param.func_table = {{"facade_op", table}};
  auto outputs = std::make_shared<Outputs>();
  param.output_cb = &Outputs::Add;
  param.output_user = outputs;
  param.api_version = QVPIPE_VERSION;
  {
    // The inner block destroys the pipe before QVIVS_SDK_DeInit is called.
    qvpipe::QvPipe pipe;
    const qvpipe::Status started = pipe.Initialize(&param);
    ASSERT_TRUE(started.ok()) << started;
    std::set<int32_t> all = {-1};
    ASSERT_TRUE(pipe.Control(1, &all).ok());
    std::string node = "det";
    qvpipe::NodeCtrlParam create{node, 0, nullptr};
    ASSERT_TRUE(pipe.Control(6, &create).ok());
    for (int64_t timestamp = 1; timestamp <= 3; ++timestamp) {
      std::vector<qvpipe::Packet> packets = {HostFrame(timestamp)};
      ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok());
    }
    // Outputs arrive asynchronously, so the test waits for all three before it sends the destroy
    // command to the node.
    EXPECT_TRUE(outputs->WaitCount(3));
    qvpipe::NodeCtrlParam destroy{node, 0, nullptr};
    EXPECT_TRUE(pipe.Control(7, &destroy).ok());
    EXPECT_TRUE(pipe.DeInitialize().ok());
  }
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace
