// An "od_filter" operator driven through the pipe facade as the business
// framework drives it: created by node command, a batch of three frames in
// one process call, each frame's outputs carrying its own pooled record,
// and a sub-function command through the node.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "packet/operator_io.h"
#include "packet/packet.h"
#include "sdk/qvpipe.h"
#include "sdk/qvpipe_control_param.h"
#include "sdk/qvpipe_version.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::RecordingSubfunc;

// Runs one operator from creation to teardown inside a real pipe and compares two views of it: the
// journal of the recording sub-function and the records the output callback saw. Control calls
// start the camera, create the node, send it a command and destroy it, in that order, with the
// frames put in between. The callback fills FilterOutputs under its mutex while the test waits for
// the count.
const char kNode[] = "filter";
const char kFuncOut[] = "filter.func_out";
const char kOdOut[] = "filter.od_out";

// What the output callback saw: by frame id, the records under the two
// output names. It keeps no part of the packet.
struct FilterOutputs {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int32_t, std::pair<void*, void*>> records;

  // Stores bare pointers, which are later compared and never dereferenced, so the records are free
  // to go back to the pool. The packet's lock is released before this object's own lock is taken,
  // so the two are never held together.
  static void Add(std::shared_ptr<void> user, const qvpipe::Packet& packet) {
    auto* self = static_cast<FilterOutputs*>(user.get());
    std::pair<void*, void*> seen{nullptr, nullptr};
    {
      const qvpipe::OperatorIO& io = packet.Get<qvpipe::OperatorIO>();
      std::lock_guard<std::mutex> io_lock(io.mutex);
      for (const qvpipe::OperatorIO::Entry& entry : io.entries) {
        if (entry.first == kFuncOut) seen.first = entry.second.get();
        if (entry.first == kOdOut) seen.second = entry.second.get();
      }
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->records[static_cast<int32_t>(packet.frame_id())] = seen;
    self->changed.notify_all();
  }
  bool WaitCount(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // True as soon as enough distinct frame ids have arrived, false after 30 seconds, so a lost
    // frame fails the test instead of hanging it.
    return changed.wait_for(lock, std::chrono::seconds(30),
                            [&] { return records.size() >= count; });
  }
};

qvpipe::Packet FilterFrame(int32_t frame_id) {
  const qvpipe::Timestamp timestamp = qvpipe::Timestamp::NextGlobal();
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = 0;
  io->frame_id = frame_id;
  io->timestamp = timestamp.Value();
  io->entries.emplace_back("frame", std::make_shared<int>(frame_id));
  // The packet carries the same timestamp, camera and frame id as the payload.
  return qvpipe::Adopt(io).SetTimestamp(timestamp).SetCameraId(0).SetFrameId(
      static_cast<uint32_t>(frame_id));
}

TEST_F(SubfuncTest, PipeRunsABatchOfThreeFramesThroughOneProcessCall) {
  dir_.Write(kConfigName, ConfigNaming(kRecordingKey));
  CreateBlock block(dir_.path(), kConfigName, 4);
  qvpipe::QvPipe::InitParam param;
  // Both frame_size and min_frame_size are 3, matching the three frames put below, which must
  // reach the sub-function as one run.
  param.proto_file = dir_.Write("pipelines.json", R"({"graph": [{"graph_name": "filter_graph",
      "business_op_name": "business", "input_stream": ["frame"], "output_stream": ["out"],
      "max_camera_count": 1, "async_depth": 4, "num_threads": 2, "node": [
      {"name": "filter", "calculator": "CustomizeOp", "input_stream": ["frame"],
       "output_stream": ["out"], "operator_options": {"type": "od_filter",
       "op_category": "func_ocr", "frame_size": 3, "min_frame_size": 3,
       "input_name": ["frame"], "output_name": ["filter.func_out", "filter.od_out"]}}]}]})");
  qvpipe::OperatorFunc table{};
  ocr_func_get_ops(&table);
  param.func_table = {{"od_filter", table}};
  auto outputs = std::make_shared<FilterOutputs>();
  param.output_cb = &FilterOutputs::Add;
  param.output_user = outputs;
  param.api_version = QVPIPE_VERSION;
  {
    qvpipe::QvPipe pipe;
    const qvpipe::Status started = pipe.Initialize(&param);
    ASSERT_TRUE(started.ok()) << started;
    std::set<int32_t> cameras = {0};
    ASSERT_TRUE(pipe.Control(1, &cameras).ok());
    qvpipe::NodeCtrlParam create{kNode, 0, block.get()};
    const qvpipe::Status created = pipe.Control(6, &create);
    ASSERT_TRUE(created.ok()) << created;
    {
      // The host keeps no frame: the facade waits for every one at the end.
      std::vector<qvpipe::Packet> packets = {FilterFrame(1), FilterFrame(2), FilterFrame(3)};
      ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok());
    }
    // The command follows only once all three frames have come out.
    ASSERT_TRUE(outputs->WaitCount(3));

    int command_param = 0;
    qvpipe::NodeCtrlParam command{kNode, 4008, &command_param};
    // The result is not checked here; the journal shows that the command arrived with its number
    // and pointer unchanged.
    pipe.Control(10, &command).IgnoreError();
    EXPECT_EQ(RecordingSubfunc::Snapshot().controls,
              (std::vector<std::pair<int, void*>>{{4008, &command_param}}));

    qvpipe::NodeCtrlParam destroy{kNode, 0, nullptr};
    EXPECT_TRUE(pipe.Control(7, &destroy).ok());
    EXPECT_TRUE(pipe.DeInitialize().ok());
  }
  // Taken after the pipe's scope has ended, so the destroy and release counts are final.
  const qv_test::SubfuncJournal journal = RecordingSubfunc::Snapshot();
  EXPECT_EQ(journal.create_params, std::vector<const void*>{block.get()});
  EXPECT_EQ(journal.run_frames, std::vector<size_t>{3});
  ASSERT_EQ(journal.frame_records.size(), 3u);
  std::lock_guard<std::mutex> lock(outputs->mutex);
  ASSERT_EQ(outputs->records.size(), 3u);
  std::set<void*> distinct;
  for (int32_t frame = 1; frame <= 3; ++frame) {
    const std::pair<void*, void*>& seen = outputs->records[frame];
    // Frame ids start at 1 and journal entries at 0: frame 2 is compared with frame_records[1].
    EXPECT_EQ(seen.first, journal.frame_records[static_cast<size_t>(frame - 1)]) << frame;
    EXPECT_EQ(seen.second, seen.first) << frame;
    distinct.insert(seen.first);
  }
  EXPECT_EQ(distinct.size(), 3u);
  // Equal pointers alone would also pass if they were null.
  EXPECT_EQ(distinct.count(nullptr), 0u);
  // Every record came home and the pool went with the operator.
  EXPECT_EQ(journal.destroyed, 1);
  // Four for the pool depth of 4, although three frames ran: the record no frame used is released
  // too.
  EXPECT_EQ(journal.released.size(), 4u);
}

}  // namespace
}  // namespace subfunc_test
