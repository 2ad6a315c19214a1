/*
 * Drives CustomizeOp::Process from outside: a test queues packets on the node's inputs, Run makes
 * one Process call, the fake module's process entry reads and fills the maps, and the test looks
 * at the packets left on output 0. Stream and option changes go into config_ before BuildCreated,
 * which opens the calculator and creates the operator; control commands and callbacks come after
 * it. The fake module is one object for the whole process, reset in SetUp, so its counters and
 * handlers last across several BuildCreated calls in one test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "customize_op_fixture.h"
#include "instance/calculator/customize_op.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk_utils_thrtracer.h"
#include "sdk/qvpipe_control_param.h"

namespace qvpipe {
namespace customize_op_process_test {

using qvpipe_test::FakeModule;
using qvpipe_test::FrameWith;

// The tracer has a fixed number of slots per process and every pool worker
// of an earlier test keeps one for good: the test thread signs in at load.
const int kOpTestTracerSignIn = QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), "op_test");

// Reads the names under the payload's own mutex and keeps their order, so a test can tell appended
// results from the entries a frame came with.
std::vector<std::string> EntryNames(const Packet& packet) {
  const OperatorIO& io = packet.Get<OperatorIO>();
  std::lock_guard<std::mutex> lock(io.mutex);
  std::vector<std::string> names;
  for (const OperatorIO::Entry& entry : io.entries) names.push_back(entry.first);
  return names;
}

// The operator writes one int per frame under each name of `names`.
void ProduceOutputs(const std::vector<std::string>& names) {
  // The names are captured by value because the module keeps this function and runs it after
  // ProduceOutputs has returned.
  FakeModule().process = [names](std::vector<OperatorDataMap>&, std::vector<OperatorDataMap>& out) {
    for (OperatorDataMap& map : out) {
      // Drops whatever the map held on entry, so the result has exactly the given names.
      map.clear();
      for (const std::string& name : names) map[name] = std::make_shared<int>(1);
    }
  };
}

class CustomizeOpProcessTest : public qvpipe_test::CustomizeOpTestBase {
 protected:
  Status Run() { return op_->Process(node_->Context()); }
};

TEST_F(CustomizeOpProcessTest, ProcessNeedsACreatedOperator) {
  // Build opens the calculator but does not create the operator, which is the state under test.
  Build();
  node_->Queue(0, FrameWith(1, 0, {"img"}));
  const Status status = Run();
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(
      status.message().find(") State::STATE_CREATE == state_det of type: cop_fake create first!!"),
      std::string::npos)
      << status.message();
  // The refused call leaves the packet in its queue instead of consuming it.
  EXPECT_FALSE(node_->InputEmpty(0));
  EXPECT_EQ(FakeModule().processes, 0);
}

TEST_F(CustomizeOpProcessTest, EveryQueuedPacketIsOneElementOfOneCall) {
  // Must precede BuildCreated, since the node is made from config_ there.
  config_.set_input_stream({"in", "in2"});
  BuildCreated();
  std::vector<std::vector<std::string>> seen;
  FakeModule().process = [&seen](std::vector<OperatorDataMap>& in,
                                 std::vector<OperatorDataMap>& out) {
    for (const OperatorDataMap& map : in) {
      std::vector<std::string> keys;
      for (const auto& entry : map) keys.push_back(entry.first);
      seen.push_back(keys);
    }
    for (OperatorDataMap& map : out) map["box"] = nullptr;
  };
  node_->Queue(0, FrameWith(1, 0, {"img", "other"}));
  node_->Queue(0, FrameWith(2, 0, {"img"}));
  node_->Queue(1, FrameWith(3, 1, {"img"}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(FakeModule().process_sizes, (std::vector<size_t>{3}));
  // The first payload also holds "other", but only "img" is a configured input name, so that is
  // the one key the operator gets.
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"img"}, {"img"}, {"img"}}));
  // Results are appended to each payload (null data too), named by the
  // packet's output indices, and the same packets leave on output 0.
  const std::vector<Packet> out = node_->Output(0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(EntryNames(out[0]), (std::vector<std::string>{"img", "other", "box"}));
  // The first payload had img at 0 and other at 1, so the appended box is entry 2.
  EXPECT_EQ(out[0].output_indices(), (std::set<int32_t>{2}));
  // Packets follow stream order: the one from the second stream comes last and keeps its own time.
  EXPECT_EQ(out[2].timestamp().Value(), 3);
  EXPECT_TRUE(node_->InputEmpty(0));
  EXPECT_TRUE(node_->InputEmpty(1));
}

TEST_F(CustomizeOpProcessTest, AMissingInputIsCountedAndLoggedSparsely) {
  BuildCreated();
  ProduceOutputs({"box"});
  qv_test::ScopedPipeLogConfig bare(
      "PIPE", qv_test::BarePipePrefix((1 << LOG_LEVEL_WARN) | (1 << LOG_LEVEL_INFO)));
  qv_test::PipeLogCapture log;
  // 101 runs are the fewest that show the second warning: miss 1 is logged, misses 2 to 100 are
  // silent, miss 101 is logged with its count.
  for (int64_t t = 1; t <= 101; ++t) {
    node_->Queue(0, FrameWith(t, 0, {"other"}));
    ASSERT_TRUE(Run().ok());
  }
  std::vector<std::string> misses;
  for (const std::string& text : log.Texts()) {
    if (text.find("can not find input_name:") != std::string::npos) misses.push_back(text);
  }
  EXPECT_EQ(misses, (std::vector<std::string>{
                        " op_name_:  det can not find input_name:  img  the first time!\n",
                        " op_name_:  det can not find input_name:  img  CNT:  101\n",
                    }));
  std::unordered_map<std::string, int32_t> info;
  ASSERT_TRUE(op_->GetInputCheckFailInfo(&info).ok());
  // The count includes the misses that were not logged.
  EXPECT_EQ(info.at("img"), 101);
}

TEST_F(CustomizeOpProcessTest, OutputNamesAreChecked) {
  struct Case {
    std::vector<std::string> produced;
    int32_t code;
    std::string text;
  };
  // One output name, box, is configured. A single unknown name passes the count and fails by name
  // with -3; two names fail the count with -13, although cls is unknown too.
  const Case cases[] = {
      {{"nope"}, -3, " invalid output name:nope"},
      {{"box", "cls"}, -13, "(name_result_map.size())==(output_name_.size())"},
  };
  for (const Case& c : cases) {
    BuildCreated();
    ProduceOutputs(c.produced);
    node_->Queue(0, FrameWith(1, 0, {"img"}));
    const Status status = Run();
    EXPECT_EQ(status.code(), c.code);
    EXPECT_NE(status.message().find(c.text), std::string::npos) << status.message();
    EXPECT_TRUE(node_->Output(0).empty());
    // The next BuildCreated replaces op_, and TearDown destroys only the last operator, so each
    // pass must destroy its own.
    op_->Destroy().IgnoreError();
  }
}

TEST_F(CustomizeOpProcessTest, AFailingOperatorIsLoggedAndStillWritesOutputs) {
  BuildCreated();
  ProduceOutputs({"box"});
  // The handler still fills box before the entry returns 7, so there is a result to write despite
  // the failure.
  FakeModule().process_ret = 7;
  qv_test::ScopedPipeLogConfig bare(
      "PIPE", qv_test::BarePipePrefix((1 << LOG_LEVEL_ERROR) | (1 << LOG_LEVEL_WARN)));
  qv_test::PipeLogCapture log;
  node_->Queue(0, FrameWith(4, 2, {"img"}));
  ASSERT_TRUE(Run().ok());
  // FrameWith takes the frame id from the timestamp, so both are 4 here; the last line lists the
  // payload's entry 0.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             " op name :  det  of type:  cop_fake  Process failed, ret:  7\n",
                             "  index : 1 . packet info :\n",
                             "  camera_id:  2  frame_id:  4\n",
                             "  time_stamp:  4\n",
                             " 0 :  img\n",
                         }));
  EXPECT_EQ(node_->Output(0).size(), 1u);
}

TEST_F(CustomizeOpProcessTest, SwitchedOffCamerasAndEmptyPacketsNeverReachTheOperator) {
  BuildCreated();
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_WARN));
  int32_t camera = 3;
  ASSERT_TRUE(op_->Control(3, &camera).ok());
  {
    qv_test::PipeLogCapture log;
    // A packet with a timestamp but no payload.
    node_->Queue(0, Packet().SetTimestamp(Timestamp(1)));
    node_->Queue(0, FrameWith(2, 3, {"img"}));
    ASSERT_TRUE(Run().ok());
    EXPECT_EQ(FakeModule().processes, 0);
    EXPECT_TRUE(node_->InputEmpty(0));
    const std::vector<std::string> texts = log.Texts();
    // Only the first two messages are compared; the third is just counted.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], " op_name_:  det  camera_id:  3  has been unable! pop packet!\n");
    EXPECT_EQ(texts[1], "  input 0 packet! Processing End\n");
  }
  // Camera -1 switches every camera off.
  camera = -1;
  ASSERT_TRUE(op_->Control(3, &camera).ok());
  // Neither camera was named in a command, so only the -1 setting can stop these two.
  node_->Queue(0, FrameWith(3, 0, {"img"}));
  node_->Queue(0, FrameWith(4, 9, {"img"}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(FakeModule().processes, 0);
}

TEST_F(CustomizeOpProcessTest, APacketTakenLastFromABackEdgeEmitsNothing) {
  config_.set_input_stream({"in", "loop"});
  InputStreamInfo* info = config_.add_input_stream_info();
  info->set_input_stream("loop");
  info->set_back_edge(true);
  BuildCreated();
  ProduceOutputs({"box"});
  node_->Queue(0, FrameWith(1, 0, {"img"}));
  // The second stream is read after the first, which makes the loop packet the last one taken.
  node_->Queue(1, FrameWith(2, 0, {"img"}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(FakeModule().processes, 1);
  // The packet from the plain stream is held back too: the last one taken decides for the whole
  // call.
  EXPECT_TRUE(node_->Output(0).empty());
  // Taken last from a plain stream: emitted.
  node_->Queue(0, FrameWith(3, 0, {"img"}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(node_->Output(0).size(), 1u);
}

// Stands in for a user's pre-process callback: one input map becomes two equal ones. It is
// registered through a void pointer, so the compiler cannot check this signature; it has to match
// what the calculator calls.
void DuplicateInputs(std::shared_ptr<void>, std::vector<OperatorDataMap>& inputs,
                     std::vector<OperatorDataMap>& result) {
  result = inputs;
  result.insert(result.end(), inputs.begin(), inputs.end());
}

TEST_F(CustomizeOpProcessTest, APreProcessCallbackMayReplaceTheInputs) {
  BuildCreated();
  op_->RegOperatorCb(PRE_PROCESS, reinterpret_cast<void*>(&DuplicateInputs), nullptr);
  ProduceOutputs({"box"});
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture log;
  node_->Queue(0, FrameWith(1, 0, {"img"}));
  ASSERT_TRUE(Run().ok());
  // One packet reaches the operator as two maps, yet Process succeeds and one packet leaves.
  EXPECT_EQ(FakeModule().process_sizes, (std::vector<size_t>{2}));
  EXPECT_NE(log.AllText().find("  every frame must have result!\n"), std::string::npos);
  EXPECT_EQ(node_->Output(0).size(), 1u);
}

TEST_F(CustomizeOpProcessTest, MoreOutputMapsThanPacketsIsAnError) {
  BuildCreated();
  FakeModule().process = [](std::vector<OperatorDataMap>&, std::vector<OperatorDataMap>& out) {
    // Two maps for one packet; both use the valid name box, so only their number is wrong.
    out.resize(2);
    for (OperatorDataMap& map : out) map = {{"box", nullptr}};
  };
  node_->Queue(0, FrameWith(1, 0, {"img"}));
  const Status status = Run();
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find("node det"), std::string::npos) << status.message();
  // The packet is still emitted although Process returns an error.
  EXPECT_EQ(node_->Output(0).size(), 1u);
}

// Control commands run beside Process without the operator mutex.
TEST_F(CustomizeOpProcessTest, ControlCommandsRunBesideProcess) {
  BuildCreated();
  ProduceOutputs({"box"});
  std::atomic<bool> done{false};
  std::thread controller([&] {
    int32_t camera = 5;
    bool flag = false;
    bool off = false;
    OpIOLogCbParam callback{[](std::string& text, const void*) {
      text = "1";
      return 1;
    }};
    while (!done.load()) {
      // Commands 3 and 4 name camera 5 while the frames come from camera 0, so no frame is dropped
      // and the final count stays exactly 300.
      op_->Control(3, &camera).IgnoreError();
      op_->Control(4, &camera).IgnoreError();
      // Flipping the flag makes command 7 alternate between true and false while frames are
      // running.
      flag = !flag;
      op_->Control(6, &off).IgnoreError();
      op_->Control(7, &flag).IgnoreError();
      op_->Control(1, &callback).IgnoreError();
      std::vector<int64_t> data;
      op_->GetProfilerData(&data).IgnoreError();
    }
  });
  for (int64_t t = 1; t <= 300; ++t) {
    node_->Queue(0, FrameWith(t, 0, {"img"}));
    ASSERT_TRUE(Run().ok());
    // Emptied after each run so that the packets do not pile up over 300 frames.
    node_->Context()->Outputs().Get(0).Queue()->clear();
  }
  done.store(true);
  // The thread uses this test's locals by reference, so it has to end before they go out of scope.
  controller.join();
  EXPECT_EQ(FakeModule().processes, 300);
}

// The tracer keeps the stamped names until its report, which may come
// after the calculator is gone.
TEST_F(CustomizeOpProcessTest, TracerStampsOutliveTheCalculator) {
  qv_test::TempDir dir;
  ASSERT_EQ(kOpTestTracerSignIn, 0);
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Init(), 0);
  BuildCreated();
  ProduceOutputs({"box"});
  bool on = true;
  // Switched on before Process, so that the run below leaves stamps for the report.
  ASSERT_TRUE(op_->Control(6, &on).ok());
  node_->Queue(0, FrameWith(1, 0, {"img"}));
  ASSERT_TRUE(Run().ok());
  ASSERT_TRUE(op_->Destroy().ok());
  // The calculator goes before the report is written, so a name still pointing into it would
  // dangle.
  op_.reset();
  const std::string path = dir.path() + "/trace.json";
  ASSERT_EQ(QVIVS_SDK_Utils_ThrTracer_Report(path.c_str()), 0);
  QVIVS_SDK_Utils_ThrTracer_DeInit();
  std::ifstream file(path);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"det\""), std::string::npos) << text;
}

}  // namespace customize_op_process_test
}  // namespace qvpipe
