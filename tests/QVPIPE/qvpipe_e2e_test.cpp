// The pipe facade driven the whole way as the business framework drives it:
// a two-camera pipelines file, operator tables, frames in from host threads,
// results out, a flush of one camera, shutdown and a second pipe after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipe_e2e_fixture.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/qvpipe_access.h"
#include "qv_test/stress.h"
#include "qv_test/temp_dir.h"
#include "sdk/qvpipe.h"
#include "sdk/qvpipe_control_param.h"
#include "sdk/qvpipe_impl.h"
#include "sdk/qvpipe_version.h"
#include "util/flush_param.h"
#include "util/qvpipe_util.h"

namespace qvpipe {
namespace qvpipe_e2e_test {

using qvpipe_test::e2e::Delivered;
using qvpipe_test::e2e::ErrorCollector;
using qvpipe_test::e2e::HostFrameFrees;
using qvpipe_test::e2e::Mark;
using qvpipe_test::e2e::OutputCollector;

constexpr int32_t kErrorWarn = 3;

// The operator nodes of the expanded "e2e" graph.
const std::vector<std::string>& OperatorNodes() {
  static const std::vector<std::string> nodes = {"det_0", "det_1", "cls_0", "cls_1", "rec"};
  return nodes;
}

// One facade on the "e2e" file: started with both cameras attached and every
// operator created, as a framework handle starts it.
class E2ePipe {
 public:
  explicit E2ePipe(const std::string& path) : path_(path) {}
  ~E2ePipe() {
    if (running_) Stop().IgnoreError();
  }

  Status Start() {
    QvPipe::InitParam param;
    param.proto_file = path_;
    param.graph_name = "e2e";
    param.func_table = qvpipe_test::e2e::FuncTable();
    param.output_cb = &OutputCollector::OnOutput;
    param.output_user = outputs_;
    param.error_cb = &ErrorCollector::OnError;
    param.error_user = errors_;
    param.api_version = QVPIPE_VERSION;
    QVPIPE_RETURN_IF_ERROR(pipe_.Initialize(&param));
    running_ = true;
    std::set<int32_t> cameras{0, 1};
    QVPIPE_RETURN_IF_ERROR(pipe_.Control(1, &cameras));
    // A node still in INIT would discard the frames that reach it.
    for (std::string node : OperatorNodes()) {
      NodeCtrlParam create{node, 0, &node};
      QVPIPE_RETURN_IF_ERROR(pipe_.Control(6, &create));
    }
    return OkStatus();
  }

  Status Put(int32_t camera_id, int32_t frame_id) {
    std::vector<Packet> packets;
    packets.push_back(qvpipe_test::e2e::HostFrame(camera_id, frame_id));
    return pipe_.PutData(inputs_, packets);
  }

  // Puts frames first .. first+count-1 of the camera; the first refusal ends.
  Status PutFrames(int32_t camera_id, int32_t first, int32_t count) {
    for (int32_t frame = first; frame < first + count; ++frame) {
      QVPIPE_RETURN_IF_ERROR(Put(camera_id, frame));
    }
    return OkStatus();
  }

  // Destroys every operator (code 7), then de-initialises.
  // The first failure is returned; the pipe is de-initialised in any case.
  Status Stop() {
    running_ = false;
    Status status;
    for (const std::string& node : OperatorNodes()) {
      NodeCtrlParam destroy{node, 0, nullptr};
      const Status destroyed = pipe_.Control(7, &destroy);
      if (status.ok()) status = destroyed;
    }
    const Status deinitialized = pipe_.DeInitialize();
    return status.ok() ? deinitialized : status;
  }

  // The camera's inner slot as the camera utility (code 9) tells it.
  int32_t SlotOf(int32_t camera_id) {
    void* utility = nullptr;
    if (!pipe_.Control(9, &utility).ok() || utility == nullptr) return -1;
    int32_t slot = -1;
    static_cast<QvpipeUtil*>(utility)->GetInnerCameraId(camera_id, &slot);
    return slot;
  }

  // The facade's own frame counts.
  const FrameAccounting& accounting() { return QvPipeTestAccess::Of(pipe_)->accounting(); }
  // Waits until every received frame is counted as released; false after 60 s.
  bool WaitAllReleased() {
    return qvpipe_test::WaitUntil(
        [&] { return accounting().TotalRecvCnt() == accounting().TotalReleaseCnt(); },
        std::chrono::seconds(60));
  }

  QvPipe& pipe() { return pipe_; }
  OutputCollector& outputs() { return *outputs_; }
  ErrorCollector& errors() { return *errors_; }

 private:
  std::string path_;
  const std::vector<std::string> inputs_{"frame"};
  std::shared_ptr<OutputCollector> outputs_ = std::make_shared<OutputCollector>();
  std::shared_ptr<ErrorCollector> errors_ = std::make_shared<ErrorCollector>();
  bool running_ = false;
  QvPipe pipe_;
};

// The frames of one camera in the order they came out.
std::vector<int32_t> FramesOf(const std::vector<Delivered>& all, int32_t camera_id) {
  std::vector<int32_t> frames;
  for (const Delivered& seen : all) {
    if (seen.camera_id == camera_id) frames.push_back(seen.frame_id);
  }
  return frames;
}

std::vector<int32_t> Range(int32_t first, int32_t count) {
  std::vector<int32_t> frames(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) frames[static_cast<size_t>(i)] = first + i;
  return frames;
}

// The delivered frame's entries must name, in order, the host and the three
// operator nodes that served the camera's slot, each for this very frame.
void ExpectMadeBySlot(const Delivered& seen, int32_t slot) {
  SCOPED_TRACE("camera " + std::to_string(seen.camera_id) + " frame " +
               std::to_string(seen.frame_id));
  ASSERT_EQ(seen.names, (std::vector<std::string>{"frame", "det.box", "cls.label", "rec.text"}));
  const std::vector<std::string> makers = {"host", "det_" + std::to_string(slot),
                                           "cls_" + std::to_string(slot), "rec"};
  for (size_t i = 0; i < makers.size(); ++i) {
    EXPECT_EQ(seen.marks[i].node, makers[i]) << seen.names[i];
    EXPECT_EQ(seen.marks[i].camera_id, seen.camera_id) << seen.names[i];
    EXPECT_EQ(seen.marks[i].frame_id, seen.frame_id) << seen.names[i];
  }
}

// The record whose text contains `words`; empty when none.
std::string RecordWith(const qv_test::PipeLogCapture& log, const std::string& words) {
  for (const std::string& text : log.Texts()) {
    if (text.find(words) != std::string::npos) return text;
  }
  return "";
}

class PipeEndToEndTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    qvpipe_test::e2e::ResetOperators();
    log_config_ =
        std::make_unique<qv_test::ScopedPipeLogConfig>("PIPE", qv_test::BarePipePrefix(kErrorWarn));
    log_ = std::make_unique<qv_test::PipeLogCapture>();
    path_ = qvpipe_test::e2e::WritePipelines(dir_);
  }
  void TearDown() override {
    log_.reset();
    log_config_.reset();
    qvpipe_test::e2e::ResetOperators();
    qvpipe_test::PipeSdkTest::TearDown();
  }

  qv_test::TempDir dir_;
  std::string path_;
  std::unique_ptr<qv_test::ScopedPipeLogConfig> log_config_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
};

struct ExpandedNode {
  const char* name;
  const char* calculator;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  const char* distribution_policy;  // distribution nodes only
  const char* sync_policy;          // the input handler's policy
  std::vector<int32_t> camera_ids;  // operator nodes of one camera group
  std::vector<int32_t> group_set;   // the balancing distribution only
};

const ExpandedNode kExpandedNodes[] = {
    {"distribution_of_frame",
     "DistributionCalculator",
     {"frame"},
     {"frame_0", "frame_1"},
     "ByCameraId",
     "sync_set",
     {},
     {}},
    {"det_0", "CustomizeOp", {"frame_0"}, {"det_out_0"}, "", "sync_set", {0}, {}},
    {"det_1", "CustomizeOp", {"frame_1"}, {"det_out_1"}, "", "sync_set", {1}, {}},
    {"distribution_of_det_out",
     "DistributionCalculator",
     {"det_out_0", "det_out_1"},
     {"det_out_expand_out_0", "det_out_expand_out_1"},
     "ByBalance",
     "async",
     {},
     {1, 1}},
    {"cls_0",
     "CustomizeOp",
     {"det_out_expand_out_0"},
     {"cls_out_expand_0"},
     "",
     "sync_set",
     {0},
     {}},
    {"cls_1",
     "CustomizeOp",
     {"det_out_expand_out_1"},
     {"cls_out_expand_1"},
     "",
     "sync_set",
     {1},
     {}},
    {"merge_of_cls_out",
     "MergeCalculator",
     {"cls_out_expand_0", "cls_out_expand_1"},
     {"cls_out"},
     "",
     "async",
     {},
     {}},
    {"rec", "CustomizeOp", {"cls_out"}, {"result"}, "", "sync_set", {}, {}},
};

TEST_F(PipeEndToEndTest, RunningConfigurationShowsThePerCameraExpansionInRunOrder) {
  E2ePipe run(path_);
  ASSERT_TRUE(run.Start().ok());
  std::string text = "left over";
  ASSERT_TRUE(run.pipe().Control(4, &text).ok());
  const nlohmann::json graph = nlohmann::json::parse(text);
  EXPECT_EQ(text, graph.dump(4));

  std::vector<std::string> names;
  for (const nlohmann::json& node : graph.at("node")) names.push_back(node.at("name"));
  std::vector<std::string> expected_names;
  for (const ExpandedNode& expected : kExpandedNodes) expected_names.push_back(expected.name);
  ASSERT_EQ(names, expected_names);

  for (size_t i = 0; i < names.size(); ++i) {
    const ExpandedNode& expected = kExpandedNodes[i];
    const nlohmann::json& node = graph["node"][i];
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(node.at("calculator"), expected.calculator);
    EXPECT_EQ(node.at("input_stream").get<std::vector<std::string>>(), expected.inputs);
    EXPECT_EQ(node.at("output_stream").get<std::vector<std::string>>(), expected.outputs);
    EXPECT_EQ(node.at("input_stream_handler").at("input_stream_sync_policy"), expected.sync_policy);
    if (*expected.distribution_policy != '\0') {
      // Without calculator options a distribution goes by camera id.
      const std::string policy =
          node.contains("calculator_options")
              ? node["calculator_options"]["DistributionOptions"]["policy"].get<std::string>()
              : "ByCameraId";
      EXPECT_EQ(policy, expected.distribution_policy);
    }
    const nlohmann::json& options = node.at("operator_options");
    if (!expected.camera_ids.empty()) {
      EXPECT_EQ(options.at("camera_id_set").at("id").get<std::vector<int32_t>>(),
                expected.camera_ids);
    }
    if (!expected.group_set.empty()) {
      EXPECT_EQ(options.at("camera_expand_set").at("group_set").get<std::vector<int32_t>>(),
                expected.group_set);
    }
  }
  EXPECT_TRUE(run.Stop().ok());
}

TEST_F(PipeEndToEndTest, EveryFrameComesOutOnceInPutOrderMadeByItsCameraSlot) {
  const int32_t frames = 40;
  E2ePipe run(path_);
  ASSERT_TRUE(run.Start().ok());
  std::vector<Status> put_status(2);
  std::vector<std::thread> hosts;
  for (int32_t camera = 0; camera < 2; ++camera) {
    hosts.emplace_back([&, camera] { put_status[camera] = run.PutFrames(camera, 0, frames); });
  }
  for (std::thread& host : hosts) host.join();
  ASSERT_TRUE(put_status[0].ok()) << put_status[0];
  ASSERT_TRUE(put_status[1].ok()) << put_status[1];
  ASSERT_TRUE(run.outputs().WaitCount(2 * frames));

  const std::vector<Delivered> all = run.outputs().All();
  EXPECT_EQ(all.size(), static_cast<size_t>(2 * frames));
  const int32_t slots[2] = {run.SlotOf(0), run.SlotOf(1)};
  EXPECT_EQ((std::set<int32_t>{slots[0], slots[1]}), (std::set<int32_t>{0, 1}));
  for (int32_t camera = 0; camera < 2; ++camera) {
    SCOPED_TRACE(camera);
    EXPECT_EQ(FramesOf(all, camera), Range(0, frames));
  }
  for (const Delivered& seen : all) {
    ASSERT_GE(seen.camera_id, 0);
    ASSERT_LE(seen.camera_id, 1);
    ExpectMadeBySlot(seen, slots[seen.camera_id]);
  }
  // Each type registered once; det and cls made per slot, rec once.
  const int expected_creates[] = {2, 2, 1};
  for (int kind = 0; kind < qvpipe_test::e2e::kOpKinds; ++kind) {
    SCOPED_TRACE(qvpipe_test::e2e::OpType(kind));
    EXPECT_EQ(qvpipe_test::e2e::CallsOf(kind).init.load(), 1);
    EXPECT_EQ(qvpipe_test::e2e::CallsOf(kind).create.load(), expected_creates[kind]);
    EXPECT_EQ(qvpipe_test::e2e::CallsOf(kind).frames.load(), 2 * frames);
  }
  ASSERT_TRUE(run.WaitAllReleased());
  EXPECT_EQ(run.accounting().TotalRecvCnt(), 2 * frames);
  EXPECT_EQ(run.accounting().CameraRecvCnt(),
            (std::map<int32_t, int32_t>{{0, frames}, {1, frames}}));
  EXPECT_EQ(run.accounting().CameraReleaseCnt(), run.accounting().CameraRecvCnt());
  EXPECT_TRUE(run.Stop().ok());
  EXPECT_TRUE(run.errors().Texts().empty());
}

TEST_F(PipeEndToEndTest, ShutdownDestroysEachOperatorReleasesEveryFrameAndAllowsASecondPipe) {
  const int32_t frames = 10;
  {
    E2ePipe run(path_);
    ASSERT_TRUE(run.Start().ok());
    ASSERT_TRUE(run.PutFrames(0, 0, frames).ok());
    ASSERT_TRUE(run.PutFrames(1, 0, frames).ok());
    ASSERT_TRUE(run.outputs().WaitCount(2 * frames));
    // A node command reaches the operator the node created.
    for (const std::string& node : OperatorNodes()) {
      NodeCtrlParam control{node, 77, nullptr};
      ASSERT_TRUE(run.pipe().Control(10, &control).ok()) << node;
    }
    std::set<std::string> controlled;
    for (int kind = 0; kind < qvpipe_test::e2e::kOpKinds; ++kind) {
      for (const auto& call : qvpipe_test::e2e::CallsOf(kind).controls) {
        if (call.second == 77) controlled.insert(call.first);
      }
    }
    EXPECT_EQ(controlled, std::set<std::string>(OperatorNodes().begin(), OperatorNodes().end()));

    ASSERT_TRUE(run.Stop().ok());
    const int expected_destroys[] = {2, 2, 1};
    for (int kind = 0; kind < qvpipe_test::e2e::kOpKinds; ++kind) {
      SCOPED_TRACE(qvpipe_test::e2e::OpType(kind));
      EXPECT_EQ(qvpipe_test::e2e::CallsOf(kind).destroy.load(), expected_destroys[kind]);
      EXPECT_EQ(qvpipe_test::e2e::CallsOf(kind).init.load(), 1);
      EXPECT_EQ(qvpipe_test::e2e::CallsOf(kind).deinit.load(), 1);
    }
    EXPECT_TRUE(run.errors().Texts().empty());
    // Every payload freed once, and the facade holds none of them.
    EXPECT_EQ(HostFrameFrees().Total(), 2 * frames);
    for (int32_t camera = 0; camera < 2; ++camera) {
      for (int32_t frame = 0; frame < frames; ++frame) {
        EXPECT_EQ(HostFrameFrees().Of(camera, frame), 1) << camera << " " << frame;
      }
    }
    EXPECT_EQ(RecordWith(*log_, "using packet:"), "  using packet:  0\n");
  }

  // The registry let go of the types: a second pipe registers them again.
  qvpipe_test::e2e::ResetOperators();
  E2ePipe second(path_);
  ASSERT_TRUE(second.Start().ok());
  ASSERT_TRUE(second.PutFrames(1, 100, 3).ok());
  ASSERT_TRUE(second.PutFrames(0, 100, 3).ok());
  ASSERT_TRUE(second.outputs().WaitCount(6));
  EXPECT_EQ(FramesOf(second.outputs().All(), 0), Range(100, 3));
  EXPECT_EQ(FramesOf(second.outputs().All(), 1), Range(100, 3));
  EXPECT_TRUE(second.Stop().ok());
  for (int kind = 0; kind < qvpipe_test::e2e::kOpKinds; ++kind) {
    EXPECT_EQ(qvpipe_test::e2e::CallsOf(kind).init.load(), 1);
    EXPECT_EQ(qvpipe_test::e2e::CallsOf(kind).deinit.load(), 1);
  }
}

TEST_F(PipeEndToEndTest, FlushOfOneCameraReturnsOnceItsFramesAreReleasedWhileTheOtherFlows) {
  // det holds camera 0's first frame until the test lets it go, so the flush
  // has frames of camera 0 to wait for.
  qvpipe_test::Gate gate;
  std::atomic<bool> hold_camera0{true};
  qvpipe_test::e2e::HookOf(qvpipe_test::e2e::kDet) = [&](const std::string&, const Mark& input) {
    if (input.camera_id == 0 && hold_camera0.exchange(false)) gate.Pass();
  };
  E2ePipe run(path_);
  ASSERT_TRUE(run.Start().ok());

  const int32_t queued = 5;
  ASSERT_TRUE(run.PutFrames(0, 0, queued).ok());
  ASSERT_TRUE(gate.WaitHeld(1));

  // Camera 1 keeps putting until told to stop.
  std::atomic<bool> stop_camera1{false};
  std::atomic<int32_t> camera1_put{0};
  std::thread camera1([&] {
    for (int32_t frame = 0; !stop_camera1; ++frame) {
      if (!run.Put(1, frame).ok()) break;
      camera1_put = frame + 1;
    }
  });

  std::atomic<bool> flush_returned{false};
  Status flush_status;
  std::map<int32_t, int> camera0_frees_at_return;
  std::thread flusher([&] {
    FlushParam flush;
    flush.flush_flag = true;
    flush.camera_ids = {0};
    flush.wait_release = true;
    flush_status = run.pipe().Control(3, &flush);
    camera0_frees_at_return = HostFrameFrees().OfCamera(0);
    flush_returned = true;
  });

  // Once the flush has begun (the facade's put check refuses camera 0; a
  // loaded machine may start the flusher late), camera 0's puts are refused.
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] {
    return !QvPipeTestAccess::Of(run.pipe())->admission().CheckPut({0}, run.accounting()).ok();
  }));
  const Status refusal = run.Put(0, queued);
  EXPECT_EQ(refusal.code(), static_cast<int32_t>(StatusCode::kFailedPrecondition)) << refusal;
  EXPECT_NE(refusal.message().find(" camera_id: 0 need flushed, don't put this camera!"),
            std::string::npos)
      << refusal;

  // While camera 0's held frame keeps the flush waiting, camera 1 flows.
  const size_t camera1_before = FramesOf(run.outputs().All(), 1).size();
  EXPECT_TRUE(run.outputs().WaitFor([&](const std::vector<Delivered>& all) {
    return FramesOf(all, 1).size() >= camera1_before + 5;
  }));
  EXPECT_FALSE(flush_returned.load());
  gate.Open();
  flusher.join();
  ASSERT_TRUE(flush_status.ok()) << flush_status;

  // Every camera-0 frame was released when the flush returned: each either
  // came out once or was dropped by the flush, never both.
  const std::vector<Delivered> at_return = run.outputs().All();
  const std::vector<int32_t> camera0_out = FramesOf(at_return, 0);
  for (int32_t frame = 0; frame < queued; ++frame) {
    EXPECT_EQ(camera0_frees_at_return[frame], 1) << frame;
    EXPECT_LE(std::count(camera0_out.begin(), camera0_out.end(), frame), 1) << frame;
  }
  // The frames queued behind the held one were dropped.
  EXPECT_LT(camera0_out.size(), static_cast<size_t>(queued));

  // Afterwards camera 0 puts again and its frames come out.
  ASSERT_TRUE(run.PutFrames(0, 1000, 3).ok());
  stop_camera1 = true;
  camera1.join();
  const int32_t camera1_total = camera1_put.load();
  ASSERT_TRUE(run.outputs().WaitFor([&](const std::vector<Delivered>& all) {
    return FramesOf(all, 1).size() >= static_cast<size_t>(camera1_total) &&
           FramesOf(all, 0).size() >= camera0_out.size() + 3;
  }));
  const std::vector<Delivered> all = run.outputs().All();
  EXPECT_EQ(FramesOf(all, 1), Range(0, camera1_total));
  std::vector<int32_t> camera0_after = FramesOf(all, 0);
  camera0_after.erase(camera0_after.begin(),
                      camera0_after.begin() + static_cast<std::ptrdiff_t>(camera0_out.size()));
  EXPECT_EQ(camera0_after, Range(1000, 3));
  EXPECT_TRUE(run.Stop().ok());
  EXPECT_TRUE(run.errors().Texts().empty());
}

// Two host threads per camera add to "frame" at once, while a camera is
// detached and attached again and the other is flushed.
class PipeEndToEndStress : public PipeEndToEndTest {};

TEST_F(PipeEndToEndStress, FourHostsTwoCamerasWithDetachAndFlushLoseNoFrame) {
  const int32_t per_camera = qv_test::StressCount<int32_t>(2000, 300);
  E2ePipe run(path_);
  ASSERT_TRUE(run.Start().ok());

  std::atomic<int32_t> next_frame[2] = {{0}, {0}};
  std::atomic<int32_t> accepted_total{0};
  std::mutex accepted_mutex;
  std::set<std::pair<int32_t, int32_t>> accepted;
  std::atomic<bool> unexpected_refusal{false};
  std::vector<std::thread> hosts;
  for (int host = 0; host < 4; ++host) {
    const int32_t camera = host % 2;
    hosts.emplace_back([&, camera] {
      for (int32_t frame = next_frame[camera]++; frame < per_camera; frame = next_frame[camera]++) {
        const Status status = run.Put(camera, frame);
        if (status.ok()) {
          std::lock_guard<std::mutex> lock(accepted_mutex);
          accepted.insert({camera, frame});
          ++accepted_total;
        } else if (status.message().find("should attached first") == std::string::npos &&
                   status.message().find("need flushed") == std::string::npos) {
          unexpected_refusal = true;
        }
      }
    });
  }

  // Mid-way: camera 1 leaves and comes back, camera 0 is flushed.
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return next_frame[0] >= per_camera / 2; }));
  std::set<int32_t> camera1{1};
  EXPECT_TRUE(run.pipe().Control(2, &camera1).ok());
  EXPECT_TRUE(run.pipe().Control(1, &camera1).ok());
  FlushParam flush;
  flush.camera_ids = {0};
  flush.wait_release = true;
  EXPECT_TRUE(run.pipe().Control(3, &flush).ok());
  for (std::thread& host : hosts) host.join();
  EXPECT_FALSE(unexpected_refusal.load());

  // Every accepted frame is freed exactly once; what came out was accepted
  // and came out once.
  // Refused frames are the host's own and freed by it.
  ASSERT_TRUE(HostFrameFrees().WaitTotal(2 * per_camera));
  ASSERT_TRUE(run.WaitAllReleased());
  EXPECT_EQ(run.accounting().TotalRecvCnt(), accepted_total.load());
  EXPECT_EQ(run.accounting().CameraReleaseCnt(), run.accounting().CameraRecvCnt());
  ASSERT_TRUE(run.Stop().ok());
  EXPECT_EQ(HostFrameFrees().Total(), 2 * per_camera);
  for (int32_t camera = 0; camera < 2; ++camera) {
    for (int32_t frame = 0; frame < per_camera; ++frame) {
      ASSERT_EQ(HostFrameFrees().Of(camera, frame), 1) << camera << " " << frame;
    }
  }
  EXPECT_GT(accepted_total.load(), per_camera);
  std::set<std::pair<int32_t, int32_t>> delivered;
  for (const Delivered& seen : run.outputs().All()) {
    const std::pair<int32_t, int32_t> frame{seen.camera_id, seen.frame_id};
    EXPECT_TRUE(accepted.count(frame)) << frame.first << " " << frame.second;
    EXPECT_TRUE(delivered.insert(frame).second) << frame.first << " " << frame.second;
  }
  // Camera 1 was never flushed: all its accepted frames came out.
  for (const auto& frame : accepted) {
    if (frame.first == 1) {
      EXPECT_TRUE(delivered.count(frame)) << frame.second;
    }
  }
  EXPECT_TRUE(run.errors().Texts().empty());
  EXPECT_EQ(RecordWith(*log_, "using packet:"), "  using packet:  0\n");
}

}  // namespace qvpipe_e2e_test
}  // namespace qvpipe
