#include "sdk/qvpipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calculator/calculator_graph.h"
#include "pipe_thread_fixture.h"
#include "proto/json_value_reader.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/platform.h"
#include "qv_test/qvpipe_access.h"
#include "qv_test/stress.h"
#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "qv_test/watchdog.h"
#include "sdk/qvpipe_control_param.h"
#include "sdk/qvpipe_impl.h"
#include "util/flush_param.h"
#include "util/profiler.h"

namespace qvpipe {
namespace qvpipe_facade_test {

using ::qvpipe_test::WaitUntil;

constexpr int32_t kErrorWarnInfo = 7;

// The fake operator module "qvp_fake" of these tests; entries run on
// workers, so what they record is guarded.
struct QvpFakeModule {
  std::atomic<int> inits{0};
  std::atomic<int> deinits{0};
  std::atomic<bool> extra_output{false};  // breaks the node's output check
  std::atomic<int> fail_frame{-1};        // breaks it for the frame whose "img" holds this
  int instance = 0;
  std::atomic<::qvpipe_test::Gate*> gate{nullptr};  // holds every process call when set
  std::mutex mutex;
  std::vector<std::set<std::string>> input_keys;  // per processed frame
};

QvpFakeModule& QvpModule() {
  static QvpFakeModule module;
  return module;
}

int32_t QvpFakeInit() {
  ++QvpModule().inits;
  return 0;
}
int32_t QvpFakeDeinit() {
  ++QvpModule().deinits;
  return 0;
}
int32_t QvpFakeCreate(void** handle, void*) {
  *handle = &QvpModule().instance;
  return 0;
}
int32_t QvpFakeControl(void*, int32_t, void*) { return 0; }
int32_t QvpFakeProcess(void*, void* input, void* output) {
  auto& inputs = *static_cast<std::vector<OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<OperatorDataMap>*>(output);
  if (::qvpipe_test::Gate* gate = QvpModule().gate.load()) gate->Pass();
  {
    std::lock_guard<std::mutex> lock(QvpModule().mutex);
    for (const OperatorDataMap& map : inputs) {
      std::set<std::string> keys;
      for (const auto& entry : map) keys.insert(entry.first);
      QvpModule().input_keys.push_back(keys);
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    outputs[i]["box"] = std::make_shared<int>(1);
    bool fail = QvpModule().extra_output.load();
    if (i < inputs.size()) {
      auto img = inputs[i].find("img");
      fail = fail || (img != inputs[i].end() && img->second != nullptr &&
                      *static_cast<const int*>(img->second.get()) == QvpModule().fail_frame);
    }
    if (fail) outputs[i]["extra"] = std::make_shared<int>(2);
  }
  return 0;
}
int32_t QvpFakeDestroy(void*) { return 0; }

std::map<std::string, OperatorFunc> QvpTables() {
  OperatorFunc table{};
  table.init = QvpFakeInit;
  table.create = QvpFakeCreate;
  table.control = QvpFakeControl;
  table.process = QvpFakeProcess;
  table.destroy = QvpFakeDestroy;
  table.deinit = QvpFakeDeinit;
  return {{"qvp_fake", table}};
}

std::string OperatorNode(const std::string& name, const std::string& input,
                         const std::string& output, const std::string& options = "") {
  return R"({"name": ")" + name + R"(", "calculator": "CustomizeOp", "input_stream": [")" + input +
         R"("], "output_stream": [")" + output +
         R"("], "operator_options": {"type": "qvp_fake", "op_category": "alg",)"
         R"( "input_name": ["img"], "output_name": ["box"])" +
         options + "}}";
}

// G1: frame -> det -> out. G2: a -> da -> oa and b -> db -> ob.
std::string TwoGraphs(const std::string& g1_extra = "") {
  return R"({"graph": [{"graph_name": "G1", "business_op_name": "b", "input_stream": ["frame"],)"
         R"( "output_stream": ["out"], "max_camera_count": 1, "num_threads": 2)" +
         g1_extra + R"(, "node": [)" + OperatorNode("det", "frame", "out") +
         R"(]}, {"graph_name": "G2", "business_op_name": "b", "input_stream": ["a", "b"],)"
         R"( "output_stream": ["oa", "ob"], "max_camera_count": 1, "num_threads": 2, "node": [)" +
         OperatorNode("da", "a", "oa") + ", " + OperatorNode("db", "b", "ob") +
         R"(]}], "model": [{"path": "/m/det.json", "type": "det"}]})";
}

Packet Frame(int32_t camera_id, int64_t timestamp, int32_t payload_camera_id) {
  auto* io = new OperatorIO();
  io->camera_id = payload_camera_id;
  io->frame_id = static_cast<int32_t>(timestamp);
  io->timestamp = timestamp;
  io->entries.emplace_back("img", std::make_shared<int>(7));
  io->entries.emplace_back("nnruntime", std::make_shared<int>(8));
  return Adopt(io)
      .SetTimestamp(Timestamp(timestamp))
      .SetCameraId(camera_id)
      .SetFrameId(static_cast<uint32_t>(timestamp));
}

Packet Frame(int32_t camera_id, int64_t timestamp) {
  return Frame(camera_id, timestamp, camera_id);
}

// Frees of the payloads' "img" entries by frame: a payload released twice
// counts twice, one never released not at all.
struct FreeBook {
  std::mutex mutex;
  std::map<int64_t, int> frees;
  std::map<int64_t, int> Frees() {
    std::lock_guard<std::mutex> lock(mutex);
    return frees;
  }
};

// A frame whose "img" entry holds the timestamp and counts its free.
Packet CountedFrame(int32_t camera_id, int64_t timestamp, const std::shared_ptr<FreeBook>& book) {
  auto* io = new OperatorIO();
  io->camera_id = camera_id;
  io->frame_id = static_cast<int32_t>(timestamp);
  io->timestamp = timestamp;
  std::shared_ptr<int> img(new int(static_cast<int>(timestamp)), [book, timestamp](int* value) {
    {
      std::lock_guard<std::mutex> lock(book->mutex);
      ++book->frees[timestamp];
    }
    delete value;
  });
  io->entries.emplace_back("img", std::move(img));
  return Adopt(io)
      .SetTimestamp(Timestamp(timestamp))
      .SetCameraId(camera_id)
      .SetFrameId(static_cast<uint32_t>(timestamp));
}

// One frame put into "frame" on its own thread; `done` is set once PutData
// has returned.
struct PutOnThread {
  PutOnThread(QvPipe& pipe, Packet frame)
      : thread([this, &pipe, frame]() mutable {
          std::vector<Packet> packets = {std::move(frame)};
          status = pipe.PutData({"frame"}, packets);
          done = true;
        }) {}
  ~PutOnThread() { Join(); }
  void Join() {
    if (thread.joinable()) thread.join();
  }
  std::atomic<bool> done{false};
  Status status;
  std::thread thread;  // last: it starts once the members it writes exist
};

class QvPipeTest : public ::qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    ::qvpipe_test::PipeSdkTest::SetUp();
    pipe_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
    QvpModule().inits = 0;
    QvpModule().deinits = 0;
    QvpModule().extra_output = false;
    QvpModule().input_keys.clear();
    QvpModule().gate = nullptr;
    QvpModule().fail_frame = -1;
    param_.proto_file = dir_.Write("pipelines.json", TwoGraphs());
    param_.func_table = QvpTables();
    param_.api_version = QVPIPE_VERSION;
  }
  void TearDown() override {
    for (std::unique_ptr<QvPipe>& pipe : pipes_) {
      if (initialized_.count(pipe.get()) != 0) {
        EXPECT_TRUE(pipe->DeInitialize().ok());
      }
    }
    pipes_.clear();
    pipe_log_.reset();
    ::qvpipe_test::PipeSdkTest::TearDown();
  }

  // A facade initialised with param_; the status goes to `status`.
  QvPipe& Start(Status* status) {
    pipes_.push_back(std::make_unique<QvPipe>());
    *status = pipes_.back()->Initialize(&param_);
    if (status->ok()) initialized_.insert(pipes_.back().get());
    return *pipes_.back();
  }
  QvPipe& Started() {
    Status status;
    QvPipe& pipe = Start(&status);
    EXPECT_TRUE(status.ok()) << status.message();
    return pipe;
  }
  static void CreateOperators(QvPipe& pipe) {
    CalculatorGraph* graph = QvPipeTestAccess::Of(pipe)->graph();
    for (int id = 0; id < graph->NodeCount(); ++id) {
      if (graph->Node(id)->IsOperator()) {
        ASSERT_TRUE(graph->Node(id)->CreateOperator(nullptr).ok());
      }
    }
  }
  static void AttachAll(QvPipe& pipe) {
    std::set<int32_t> all = {-1};
    ASSERT_TRUE(pipe.Control(1, &all).ok());
  }
  static bool AllReleased(QvPipe& pipe) {
    FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
    return WaitUntil([&] { return accounting.TotalRecvCnt() == accounting.TotalReleaseCnt(); });
  }

  qv_test::TempDir dir_;
  QvPipe::InitParam param_;
  std::vector<std::unique_ptr<QvPipe>> pipes_;
  std::set<QvPipe*> initialized_;
  std::unique_ptr<qv_test::ScopedPipeLogConfig> pipe_log_;
};

// ---- Initialisation ----

struct InitFailureCase {
  const char* what;
  std::string file;  // pipelines text; empty keeps TwoGraphs
  std::string graph_name;
  bool empty_table;
  uint32_t api_version;
  int32_t code;
  std::string message_part;
};

TEST_F(QvPipeTest, InitializeRefusesBadVersionsGraphsAndTables) {
  const InitFailureCase cases[] = {
      {"no version", "", "", false, 0, -3,
       " please fill api_version of InitParam with QVPIPE_VERSION"},
      {"other major", "", "", false, 10u << 24, -14,
       " qvpipe check version failed, lib[qvpipe]9 != header[caller]10"},
      {"unknown graph", "", "x", false, QVPIPE_VERSION, -5, "invalid graph_name:x"},
      {"file without graphs", R"({"graph": []})", "", false, QVPIPE_VERSION, -13,
       "pipelines.graph_size() >= 1"},
      {"no operator tables", "", "", true, QVPIPE_VERSION, -13,
       "!param->func_table.empty() operator table must be non-null"},
      // The one operator serves one camera at a time: two copies, no "out".
      {"per-camera last operator, two cameras",
       R"({"graph": [{"graph_name": "C2", "business_op_name": "b", "input_stream": ["frame"],)"
       R"( "output_stream": ["out"], "max_camera_count": 2, "num_threads": 2, "node": [)" +
           OperatorNode("det", "frame", "out") + "]}]}",
       "", false, QVPIPE_VERSION, -3,
       "graph output stream \"out\" is written by \"det\", which runs as 2 copies"},
  };
  for (const InitFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    param_.proto_file = dir_.Write("case.json", c.file.empty() ? TwoGraphs() : c.file);
    param_.graph_name = c.graph_name;
    param_.func_table = c.empty_table ? std::map<std::string, OperatorFunc>() : QvpTables();
    param_.api_version = c.api_version;
    QvPipe pipe;
    const Status status = pipe.Initialize(&param_);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_NE(status.message().find(c.message_part), std::string::npos) << status.message();
    // What did run is undone by DeInitialize; nothing was started.
    pipe.DeInitialize().IgnoreError();
  }
}

// Initialize fails after the graph made its executors (no operator tables)
// and the facade is destroyed without DeInitialize, as a failed framework
// creation does: the pool and the task monitor go with it, the SDK stops
// without a leak and the process ends cleanly (run in a child process).
TEST_F(QvPipeTest, DestroyedAfterAFailedStartTheFacadeLeavesNoThreadBehind) {
  // The child starts the pipe's threads; qemu-user aborts when a child forked
  // from a process with threads starts one, and cannot re-execute instead.
  QV_SKIP_UNDER_EMULATOR("needs a child that may start threads");
  qv_test::UseRobustDeathTestStyle();
  EXPECT_EXIT(
      {
        param_.func_table.clear();
        {
          QvPipe pipe;
          if (pipe.Initialize(&param_).ok()) std::_Exit(2);
        }
        int stopped = -1;
        bool leak = false;
        {
          qv_test::UtilityLogCapture log;
          stopped = QVIVS_SDK_DeInit();
          leak = log.Text().find("res leak") != std::string::npos;
        }
        std::exit(stopped == 0 && !leak ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(QvPipeTest, AnUnknownGraphNameListsTheFilesGraphs) {
  param_.graph_name = "x";
  qv_test::PipeLogCapture log;
  QvPipe pipe;
  EXPECT_EQ(pipe.Initialize(&param_).code(), -5);
  const std::vector<std::string> texts = log.Texts();
  const std::vector<std::string> errors(texts.end() - 3, texts.end());
  EXPECT_EQ(errors, (std::vector<std::string>{" valid graph_name:\n", " graph_name: G1\n",
                                              " graph_name: G2\n"}));
  pipe.DeInitialize().IgnoreError();
}

TEST_F(QvPipeTest, InitializeRunsTheNamedOrFirstGraphAndLogsItsConfiguration) {
  QvPipe& first = Started();
  EXPECT_EQ(QvPipeTestAccess::Of(first)->graph()->GraphInputStreamNames(),
            std::vector<std::string>{"frame"});
  param_.graph_name = "G2";
  qv_test::PipeLogCapture log;
  QvPipe& second = Started();
  const std::vector<std::string> inputs =
      QvPipeTestAccess::Of(second)->graph()->GraphInputStreamNames();
  EXPECT_EQ(std::set<std::string>(inputs.begin(), inputs.end()), (std::set<std::string>{"a", "b"}));
  const std::string json =
      JsonDump(QvPipeTestAccess::Of(second)->graph()->validated_graph()->Config().ToJson());
  const std::vector<std::string> texts = log.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), " Pipeline:  " + json + "\n"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), " name: det path: /m/det.json\n"), texts.end());
  EXPECT_EQ(QvPipeTestAccess::Of(second)->op_conf_file_map(),
            (std::unordered_map<std::string, std::string>{{"det", "/m/det.json"}}));
}

TEST_F(QvPipeTest, EveryNodeGetsTheCameraUtility) {
  QvPipe& pipe = Started();
  CalculatorGraph* graph = QvPipeTestAccess::Of(pipe)->graph();
  ASSERT_NE(QvPipeTestAccess::Of(pipe)->qvpipe_util(), nullptr);
  for (int id = 0; id < graph->NodeCount(); ++id) {
    EXPECT_EQ(graph->Node(id)->CameraUtil(), QvPipeTestAccess::Of(pipe)->qvpipe_util()) << id;
  }
}

// The reference on the utility SDK's thread module: taken by Initialize,
// dropped by DeInitialize, so the module's count returns to where it was.
TEST_F(QvPipeTest, TheThreadModuleReferenceIsHeldWhileInitialized) {
  // The count a line of `function` reports after `marker`; -1 for none.
  auto thread_module_count = [](const qv_test::UtilityLogCapture& log, const std::string& function,
                                const std::string& marker) {
    for (const std::string& text : log.Texts()) {
      const size_t at = text.find(marker);
      if (text.find(function) != std::string::npos && at != std::string::npos) {
        return std::stoi(text.substr(at + marker.size()));
      }
    }
    return -1;
  };
  QvPipe pipe;
  int32_t taken = -1;
  {
    qv_test::UtilityLogCapture log;
    ASSERT_TRUE(pipe.Initialize(&param_).ok());
    taken = thread_module_count(log, "(QVIVS_SDK_Osa_ThrInit)", "Module refCnt:");
  }
  ASSERT_GT(taken, 1);
  qv_test::UtilityLogCapture log;
  ASSERT_TRUE(pipe.DeInitialize().ok());
  EXPECT_EQ(thread_module_count(log, "(QVIVS_SDK_Osa_ThrDeInit|", "pModule->refCnt:"), taken - 1);
}

TEST_F(QvPipeTest, NnruntimeSwitchesOperatorsToTheirNnruntimeInputAndLeavesReleasesToTheOwner) {
  for (bool nnruntime : {false, true}) {
    SCOPED_TRACE(nnruntime);
    param_.proto_file = dir_.Write("nn.json", TwoGraphs(nnruntime ? R"(, "nnruntime": true)" : ""));
    QvpModule().input_keys.clear();
    QvPipe pipe;
    ASSERT_TRUE(pipe.Initialize(&param_).ok());
    CreateOperators(pipe);
    AttachAll(pipe);
    std::vector<Packet> packets = {Frame(2, 1)};
    ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok());
    packets.clear();
    FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
    // The payload is forgotten before its frame reference goes, so the
    // release count may lag the packet count by a moment.
    ASSERT_TRUE(WaitUntil([&] {
      return accounting.UsingPacketCount() == 0 &&
             accounting.TotalReleaseCnt() == (nnruntime ? 0 : 1);
    }));
    {
      std::lock_guard<std::mutex> lock(QvpModule().mutex);
      EXPECT_EQ(QvpModule().input_keys,
                std::vector<std::set<std::string>>{{nnruntime ? "nnruntime" : "img"}});
    }
    EXPECT_EQ(accounting.TotalRecvCnt(), 1);
    if (nnruntime) pipe.RecordCameraFrameCnt(2, 1);
    EXPECT_EQ(accounting.CameraReleaseCnt(), (std::map<int32_t, int32_t>{{2, 1}}));
    ASSERT_TRUE(pipe.DeInitialize().ok());
  }
}

TEST_F(QvPipeTest, RecordCameraFrameCntRefusesANegativeCamera) {
  QvPipe& pipe = Started();
  qv_test::PipeLogCapture log;
  pipe.RecordCameraFrameCnt(-1, 0);
  pipe.RecordCameraFrameCnt(4, 0);
  pipe.RecordCameraFrameCnt(4, 3);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{"  invalid camera_id:  -1\n"});
  EXPECT_EQ(QvPipeTestAccess::Of(pipe)->accounting().CameraRecvCnt(),
            (std::map<int32_t, int32_t>{{4, 1}}));
  EXPECT_EQ(QvPipeTestAccess::Of(pipe)->accounting().CameraReleaseCnt(),
            (std::map<int32_t, int32_t>{{4, 1}}));
}

// ---- Put ----

struct PutRefusalCase {
  const char* what;
  std::set<int32_t> attached;
  std::vector<std::string> names;
  int32_t camera_id;
  int32_t payload_camera_id;
  int32_t code;
  std::string message_part;
};

TEST_F(QvPipeTest, RefusedPutsCountNothing) {
  param_.graph_name = "G2";
  QvPipe& pipe = Started();
  const PutRefusalCase cases[] = {
      {"no names", {-1}, {}, 1, 1, -9, " frame.input_stream_names not been setted!"},
      {"unknown of two",
       {-1},
       {"a", "x"},
       1,
       1,
       -13,
       "graph_->HasInputStream(input_stream) invalid input_stream: x"},
      {"unknown single",
       {-1},
       {"x"},
       1,
       1,
       -13,
       "graph_->HasInputStream(input_streams[0]) invalid input_stream: x"},
      {"unattached",
       {1, 2},
       {"a"},
       3,
       3,
       -13,
       "search != attached_camera_id_.end() cameraId: 3 should attached first!\n"},
      {"negative payload camera", {-1}, {"a"}, 1, -2, -3, " invalid camera_id: -2"},
      // Admission reads the packet's camera, the accounting the payload's.
      {"payload of another camera",
       {1},
       {"a"},
       1,
       2,
       -2,
       " packet camera_id: 1 differs from payload camera_id: 2"},
  };
  for (const PutRefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(pipe.Control(2, nullptr).ok());
    std::set<int32_t> attached = c.attached;
    ASSERT_TRUE(pipe.Control(1, &attached).ok());
    std::vector<Packet> packets = {Frame(c.camera_id, 1, c.payload_camera_id)};
    const Status status = pipe.PutData(c.names, packets);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_NE(status.message().find(c.message_part), std::string::npos) << status.message();
    EXPECT_EQ(QvPipeTestAccess::Of(pipe)->accounting().TotalRecvCnt(), 0);
    EXPECT_EQ(packets[0].Get<OperatorIO>().io_ref, nullptr);
  }
}

TEST_F(QvPipeTest, FlushStatesRefuseWithTheirTexts) {
  QvPipe& pipe = Started();
  AttachAll(pipe);
  CameraAdmission& admission = QvPipeTestAccess::Of(pipe)->admission();
  std::vector<Packet> packets = {Frame(5, 1)};
  admission.BeginFlushHold({5});
  Status status = pipe.PutData({"frame"}, packets);
  EXPECT_EQ(status.code(), -9);
  EXPECT_EQ(status.message(), " camera_id: 5 need flushed, don't put this camera!");
  admission.EndFlushHold({5}, true);
  admission.BeginFlushHold({});
  status = pipe.PutData({"frame"}, packets);
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find("false == is_flush_all_ all cameraid flushed,don't receive "
                                  "packet! total_recv_cnt_: 0 total_release_cnt_: 0\n"),
            std::string::npos)
      << status.message();
  admission.EndFlushHold({}, true);
  EXPECT_EQ(QvPipeTestAccess::Of(pipe)->accounting().TotalRecvCnt(), 0);
}

TEST_F(QvPipeTest, AnEmptyNamePutsIntoEveryInputAndCountsTheFrameOnce) {
  param_.graph_name = "G2";
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  std::vector<Packet> packets = {Frame(3, 1), Frame(4, 2)};
  Profiler::GetInstance()->SetTimeEnable(true);
  const Status status = pipe.PutData({""}, packets);
  Profiler::GetInstance()->SetTimeEnable(false);
  ASSERT_TRUE(status.ok());
  for (const Packet& packet : packets) {
    const OperatorIO& io = packet.Get<OperatorIO>();
    std::lock_guard<std::mutex> lock(io.mutex);
    EXPECT_EQ(io.time_points.count("pipe_in"), 1u);
  }
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
  EXPECT_EQ(accounting.TotalRecvCnt(), 2);
  EXPECT_EQ(accounting.CameraRecvCnt(), (std::map<int32_t, int32_t>{{3, 1}, {4, 1}}));
  packets.clear();
  ASSERT_TRUE(AllReleased(pipe));
  // Both operators saw both frames.
  std::lock_guard<std::mutex> lock(QvpModule().mutex);
  EXPECT_EQ(QvpModule().input_keys.size(), 4u);
}

TEST_F(QvPipeTest, AKeptFrameReferenceDelaysTheRelease) {
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  std::vector<Packet> packets = {Frame(2, 1)};
  ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok());
  std::shared_ptr<io_ref_s> kept = packets[0].Get<OperatorIO>().io_ref;
  packets.clear();
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
  ASSERT_TRUE(WaitUntil([&] { return accounting.UsingPacketCount() == 0; }));
  EXPECT_EQ(accounting.TotalReleaseCnt(), 0);
  kept.reset();
  EXPECT_EQ(accounting.TotalReleaseCnt(), 1);
  EXPECT_EQ(accounting.CameraReleaseCnt(), (std::map<int32_t, int32_t>{{2, 1}}));
}

// An operator whose inputs and outputs differ gets a copy of each frame's
// payload (with the frame reference) in its input map. Polled tightly, the
// reference the host kept is still the last one once no payload counts as
// in use, and dropping it counts the release at once: the copy is gone
// before the frame is released. Each frame carries a result the copy leaves
// out and that is slow to free, as a big picture is, so that the payload
// takes a while to go.
class QvPipeReleaseStress : public QvPipeTest {};

int32_t QvpNoRecordProcess(void*, void*, void*) { return 0; }  // hands back no record

Packet SlowToFreeFrame(int32_t camera_id, int64_t timestamp) {
  Packet frame = Frame(camera_id, timestamp);
  OperatorIO& io = frame.Get<OperatorIO>();
  io.entries.emplace_back("custom_result", std::shared_ptr<int>(new int(7), [](int* result) {
                            const auto until =
                                std::chrono::steady_clock::now() + std::chrono::microseconds(100);
                            while (std::chrono::steady_clock::now() < until) {
                            }
                            delete result;
                          }));
  return frame;
}

TEST_F(QvPipeReleaseStress, WithNoPayloadInUseTheKeptReferenceIsTheLast) {
  OperatorFunc no_record{};
  no_record.create = QvpFakeCreate;
  no_record.control = QvpFakeControl;
  no_record.process = QvpNoRecordProcess;
  no_record.destroy = QvpFakeDestroy;
  param_.func_table["qvp_no_record"] = no_record;
  param_.graph_name = "C";
  param_.proto_file = dir_.Write(
      "copying.json",
      R"({"graph": [{"graph_name": "C", "business_op_name": "b", "input_stream": ["frame"],)"
      R"( "output_stream": ["out"], "max_camera_count": 1, "num_threads": 2, "node": [)"
      R"({"name": "copy", "calculator": "CustomizeOp", "input_stream": ["frame"],)"
      R"( "output_stream": ["out"], "operator_options": {"type": "qvp_no_record",)"
      R"( "op_category": "alg", "inout_different": true, "input_name": ["img"],)"
      R"( "output_name": ["box"]}}]}]})");
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
  const int rounds = qv_test::StressCount(2000, 300);
  for (int round = 1; round <= rounds; ++round) {
    std::vector<Packet> packets = {SlowToFreeFrame(2, round)};
    ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok());
    std::shared_ptr<io_ref_s> kept = packets[0].Get<OperatorIO>().io_ref;
    packets.clear();
    // Busy on purpose: a poll that sleeps would step over the moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (accounting.UsingPacketCount() != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << round;
    }
    ASSERT_EQ(accounting.TotalReleaseCnt(), round - 1) << round;
    kept.reset();
    ASSERT_EQ(accounting.TotalReleaseCnt(), round) << round;
  }
}

// ---- Callbacks and nodes ----

TEST_F(QvPipeTest, GetNodeHandleAnswersOperatorNodesOnly) {
  // A per-camera operator feeding a multi-camera one over two cameras: the
  // expansion adds the nodes that split and join the cameras' streams.
  param_.proto_file = dir_.Write(
      "expanded.json",
      R"({"graph": [{"graph_name": "E", "business_op_name": "b", "input_stream": ["frame"],)"
      R"( "output_stream": ["out"], "max_camera_count": 2, "num_threads": 2, "node": [)" +
          OperatorNode("det", "frame", "det_out") + ", " +
          OperatorNode("rec", "det_out", "out", R"(, "support_multicam": true)") + "]}]}");
  QvPipe& pipe = Started();
  const std::vector<std::string> names = QvPipeTestAccess::Of(pipe)->graph()->NodeNames();
  std::vector<std::string> operators;
  std::vector<std::string> others;
  for (const std::string& name : names) {
    (QvPipeTestAccess::Of(pipe)->graph()->FindCalculatorNode(name)->IsOperator() ? operators
                                                                                 : others)
        .push_back(name);
  }
  ASSERT_FALSE(operators.empty());
  ASSERT_FALSE(others.empty());  // the expansion's distribution and merge nodes
  qv_test::PipeLogCapture log;
  EXPECT_EQ(pipe.GetNodeHandle(operators[0]), nullptr);  // not yet created
  for (const std::string& name : others) EXPECT_EQ(pipe.GetNodeHandle(name), nullptr) << name;
  EXPECT_TRUE(log.Texts().empty());
  EXPECT_EQ(pipe.GetNodeHandle("x"), nullptr);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" find node  x  failed!\n"});
  CreateOperators(pipe);
  EXPECT_EQ(pipe.GetNodeHandle(operators[0]), &QvpModule().instance);
}

std::atomic<int> op_api_calls_da{0};
std::atomic<int> op_api_calls_db{0};
void CountOpApi(std::shared_ptr<void> user, OpApiInfo&) {
  ++*static_cast<std::atomic<int>*>(user.get());
}

TEST_F(QvPipeTest, OpApiCallbacksUnderAllGoToEveryNode) {
  param_.graph_name = "G2";
  QvPipe& pipe = Started();
  auto all_calls = std::make_shared<std::atomic<int>>(0);
  auto other_calls = std::make_shared<std::atomic<int>>(0);
  OpApiCbMap callbacks;
  callbacks["all"] = {CountOpApi, all_calls};
  callbacks["da"] = {CountOpApi, other_calls};
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(pipe.RegOpApiCb(callbacks).ok());
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{" Reg Op: da  OP_API Cb Func End!\n",
                                                   " Reg Op: db  OP_API Cb Func End!\n"}));
  CreateOperators(pipe);  // one OP_CREATE event before and after, per node
  EXPECT_EQ(all_calls->load(), 4);
  EXPECT_EQ(other_calls->load(), 0);
}

TEST_F(QvPipeTest, CallbacksForUnknownNodesAreSkipped) {
  param_.graph_name = "G2";
  QvPipe& pipe = Started();
  auto calls = std::make_shared<std::atomic<int>>(0);
  OpApiCbMap callbacks;
  callbacks["db"] = {CountOpApi, calls};
  callbacks["nope"] = {CountOpApi, calls};
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(pipe.RegOpApiCb(callbacks).ok());
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{" Reg Op: db  OP_API Cb Func End!\n",
                                      "  find node  nope  failed! RegNodeCb Failed  please "
                                      "check pipeline!\n"}));
  CreateOperators(pipe);
  EXPECT_EQ(calls->load(), 2);
}

void IgnorePacket(std::shared_ptr<void>, const Packet&) {}

TEST_F(QvPipeTest, AllNamesEveryNodeOnlyForOpApiCallbacks) {
  param_.graph_name = "G2";
  QvPipe& pipe = Started();
  PostProcessCbMap callbacks;
  callbacks["all"] = {IgnorePacket, nullptr};
  callbacks["db"] = {IgnorePacket, nullptr};
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(pipe.RegPostProcessCb(callbacks).ok());
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"  find node  all  failed! RegNodeCb Failed  please "
                                      "check pipeline!\n",
                                      " Reg Op: db  POST_PROCESS Cb Func End!\n"}));
}

struct ErrorBook {
  std::mutex mutex;
  std::vector<std::string> texts;
};
void RecordErrorText(std::shared_ptr<void> user, const std::string& text) {
  auto* book = static_cast<ErrorBook*>(user.get());
  std::lock_guard<std::mutex> lock(book->mutex);
  book->texts.push_back(text);
}

TEST_F(QvPipeTest, GraphErrorsReachTheErrorCallbackAndAreCounted) {
  auto book = std::make_shared<ErrorBook>();
  param_.error_cb = RecordErrorText;
  param_.error_user = book;
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  QvpModule().extra_output = true;
  std::vector<Packet> packets = {Frame(0, 1)};
  ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok());
  packets.clear();
  // The error is counted before the callback runs: wait for the callback.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(book->mutex);
    return !book->texts.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(book->mutex);
    ASSERT_EQ(book->texts.size(), static_cast<size_t>(QvPipeTestAccess::Of(pipe)->error_cnt()));
    EXPECT_NE(book->texts[0].find("output_name_.size()"), std::string::npos) << book->texts[0];
  }
  // The run ended with that error; the operator types are released anyway.
  initialized_.clear();
  EXPECT_FALSE(pipe.DeInitialize().ok());
  EXPECT_EQ(QvpModule().deinits.load(), 1);
}

struct OutputBook {
  std::mutex mutex;
  std::vector<std::pair<int64_t, bool>> seen;  // frame timestamp, "pipe_out" recorded
  std::set<std::thread::id> threads;
};
void RecordOutput(std::shared_ptr<void> user, const Packet& packet) {
  auto* book = static_cast<OutputBook*>(user.get());
  const OperatorIO& io = packet.Get<OperatorIO>();
  bool recorded = false;
  {
    std::lock_guard<std::mutex> lock(io.mutex);
    recorded = io.time_points.count("pipe_out") != 0;
  }
  std::lock_guard<std::mutex> lock(book->mutex);
  book->seen.emplace_back(io.timestamp, recorded);
  book->threads.insert(std::this_thread::get_id());
}

TEST_F(QvPipeTest, EveryOutputPacketReachesTheOutputCallbackOnAWorker) {
  auto book = std::make_shared<OutputBook>();
  param_.graph_name = "G2";
  param_.output_cb = RecordOutput;
  param_.output_user = book;
  std::shared_ptr<Profiler> tracer = Profiler::GetInstance();
  tracer->SetTimeEnable(true);
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  std::vector<Packet> packets = {Frame(0, 1), Frame(0, 2)};
  ASSERT_TRUE(pipe.PutData({""}, packets).ok());
  packets.clear();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(book->mutex);
    return book->seen.size() >= 4;
  }));
  ASSERT_TRUE(AllReleased(pipe));
  tracer->SetTimeEnable(false);
  std::lock_guard<std::mutex> lock(book->mutex);
  std::multiset<std::pair<int64_t, bool>> seen(book->seen.begin(), book->seen.end());
  // Each frame leaves on both outputs, with its "pipe_out" time point.
  EXPECT_EQ(seen,
            (std::multiset<std::pair<int64_t, bool>>{{1, true}, {1, true}, {2, true}, {2, true}}));
  EXPECT_EQ(book->threads.count(std::this_thread::get_id()), 0u);
}

// Random stream names, attachments and camera ids: every put either counts
// its frames or is refused with one of the put's own codes, and an admitted
// put's packets name their payloads' cameras.
TEST_F(QvPipeTest, RandomPutsAreCountedOrRefused) {
  const uint32_t seed = 20261212u;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  const std::vector<std::string> names[] = {{}, {""}, {"frame"}, {"x"}, {"frame", "x"}};
  const std::set<int32_t> attachments[] = {{-1}, {0, 1}, {2}, {-1, 3}};
  std::uniform_int_distribution<int32_t> camera(-3, 4);
  int32_t counted = 0;
  for (int round = 0; round < 200; ++round) {
    std::set<int32_t> attached = attachments[random() % 4];
    pipe.Control(2, nullptr).IgnoreError();
    ASSERT_TRUE(pipe.Control(1, &attached).ok());
    std::vector<Packet> packets;
    for (uint32_t i = random() % 3; i > 0; --i) {
      // Now and then a payload that names another camera than its packet.
      const int32_t packet_camera = camera(random);
      const int32_t payload_camera = random() % 4 == 0 ? camera(random) : packet_camera;
      packets.push_back(Frame(packet_camera, round * 4 + i, payload_camera));
    }
    const Status status = pipe.PutData(names[random() % 5], packets);
    if (status.ok()) {
      counted += static_cast<int32_t>(packets.size());
    } else {
      EXPECT_TRUE(status.code() == -2 || status.code() == -3 || status.code() == -9 ||
                  status.code() == -13)
          << status.message();
    }
  }
  EXPECT_EQ(QvPipeTestAccess::Of(pipe)->accounting().TotalRecvCnt(), counted);
  EXPECT_GT(counted, 0);
  ASSERT_TRUE(AllReleased(pipe));
}

// ---- De-initialisation ----

TEST_F(QvPipeTest, TwoFacadesSharingTablesInitAndDeinitTheModuleOnce) {
  QvPipe& first = Started();
  QvPipe& second = Started();
  EXPECT_EQ(QvpModule().inits.load(), 1);
  initialized_.clear();
  ASSERT_TRUE(first.DeInitialize().ok());
  EXPECT_EQ(QvpModule().deinits.load(), 0);
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(second.DeInitialize().ok());
  EXPECT_EQ(QvpModule().deinits.load(), 1);
  EXPECT_EQ(log.Texts().back(), "  using packet:  0\n");
}

TEST_F(QvPipeTest, DeInitializeWaitsForUnreleasedFrames) {
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  std::vector<Packet> packets;
  for (int64_t t = 1; t <= 20; ++t) packets.push_back(Frame(1, t));
  ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok());
  packets.clear();
  initialized_.clear();
  ASSERT_TRUE(pipe.DeInitialize().ok());
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
  EXPECT_EQ(accounting.TotalRecvCnt(), 20);
  EXPECT_EQ(accounting.TotalReleaseCnt(), 20);
  EXPECT_EQ(accounting.UsingPacketCount(), 0u);
}

TEST_F(QvPipeTest, DeInitializeFlushesQueuedFramesBeforeClosing) {
  ::qvpipe_test::Gate gate;
  QvpModule().gate = &gate;
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  std::vector<Packet> packets;
  for (int64_t t = 1; t <= 20; ++t) packets.push_back(Frame(1, t));
  ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok());
  packets.clear();
  ASSERT_TRUE(gate.WaitHeld(1));
  initialized_.clear();
  Status deinit_status;
  std::thread deinit([&] { deinit_status = pipe.DeInitialize(); });
  // The frames still queued behind the held one are dropped by the flush:
  // while frame 1 is held, any release is one of them.
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
  const bool flushing = WaitUntil([&] {
    return QvPipeTestAccess::Of(pipe)->admission().IsFlushAll() &&
           accounting.TotalReleaseCnt() >= 1;
  });
  gate.Open();
  deinit.join();
  ASSERT_TRUE(flushing);
  EXPECT_TRUE(deinit_status.ok());
  EXPECT_EQ(accounting.TotalReleaseCnt(), 20);
  std::lock_guard<std::mutex> lock(QvpModule().mutex);
  EXPECT_LT(QvpModule().input_keys.size(), 20u);
  EXPECT_FALSE(QvPipeTestAccess::Of(pipe)->admission().IsFlushAll());
}

// An operator fails on frame 3 of 20 queued frames: the node's context holds
// frame 4 and the queue the rest, which only the end of the run releases.
// Flush and wait return the error at once; DeInitialize ends the run instead
// of waiting for those frames, and every frame is released exactly once.
TEST_F(QvPipeTest, AfterAGraphErrorFlushesAnswerAtOnceAndDeInitializeReleasesEveryFrame) {
  ::qvpipe_test::Gate gate;
  QvpModule().gate = &gate;
  QvpModule().fail_frame = 3;
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  auto book = std::make_shared<FreeBook>();
  constexpr int64_t kFrames = 20;
  for (int64_t t = 1; t <= kFrames; ++t) {
    std::vector<Packet> packets = {CountedFrame(0, t, book)};
    ASSERT_TRUE(pipe.PutData({"frame"}, packets).ok()) << t;
  }
  ASSERT_TRUE(gate.WaitHeld(1));
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return QvPipeTestAccess::Of(pipe)->error_cnt() >= 1; }));
  FlushParam flush;
  flush.wait_release = true;
  const Status flushed = qv_test::FinishWithin(std::chrono::seconds(20), "flush after an error",
                                               [&] { return pipe.Control(3, &flush); });
  EXPECT_EQ(flushed.message().rfind("Graph has errors: \n", 0), 0u) << flushed;
  WaitInOutParam wait;
  const Status waited = qv_test::FinishWithin(std::chrono::seconds(20), "wait after an error",
                                              [&] { return pipe.Control(14, &wait); });
  EXPECT_EQ(waited.message(), flushed.message());
  initialized_.clear();
  const Status done = qv_test::FinishWithin(std::chrono::seconds(30), "DeInitialize after an error",
                                            [&] { return pipe.DeInitialize(); });
  QvpModule().gate = nullptr;
  EXPECT_NE(done.message().find("output_name_"), std::string::npos) << done;
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
  EXPECT_EQ(accounting.TotalRecvCnt(), kFrames);
  EXPECT_EQ(accounting.TotalReleaseCnt(), kFrames);
  EXPECT_EQ(accounting.UsingPacketCount(), 0u);
  std::map<int64_t, int> once;
  for (int64_t t = 1; t <= kFrames; ++t) once[t] = 1;
  EXPECT_EQ(book->Frees(), once);
}

// A put admitted before a flush began is counted by then: the flush waits
// for its frame, which reaches the output callback before the flush ends.
// The put is held between its admission and its entry into the graph by
// the payload's mutex, which the time-point tracer takes there.
TEST_F(QvPipeTest, AFlushWaitsForAFrameAdmittedBeforeIt) {
  auto outputs = std::make_shared<OutputBook>();
  param_.output_cb = RecordOutput;
  param_.output_user = outputs;
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
  CalculatorGraph* graph = QvPipeTestAccess::Of(pipe)->graph();
  // Packets the flushes dropped from the nodes' queues.
  auto discarded = [graph] {
    int64_t total = 0;
    for (int id = 0; id < graph->NodeCount(); ++id) {
      for (const InputStreamManager::Statistics& statistics : graph->Node(id)->InputQueInfo()) {
        total += statistics.counts.at(0).at(3);
      }
    }
    return total;
  };
  Profiler::GetInstance()->SetTimeEnable(true);
  std::vector<Packet> packets = {Frame(0, 1)};
  std::unique_lock<std::mutex> payload_lock(packets[0].Get<OperatorIO>().mutex);
  Status put_status;
  std::thread put([&] { put_status = pipe.PutData({"frame"}, packets); });
  const bool counted = WaitUntil([&] { return accounting.TotalRecvCnt() == 1; });
  std::atomic<bool> flush_done{false};
  Status flush_status;
  int32_t released_at_flush_end = 0;
  int64_t passed_at_flush_end = 0;
  std::thread flush([&] {
    FlushParam param;
    param.wait_release = true;
    flush_status = pipe.Control(3, &param);
    released_at_flush_end = accounting.TotalReleaseCnt();
    {
      std::lock_guard<std::mutex> lock(outputs->mutex);
      passed_at_flush_end = static_cast<int64_t>(outputs->seen.size());
    }
    passed_at_flush_end += discarded();
    flush_done = true;
  });
  // The flush refuses puts from its start; let the held put go on after.
  WaitUntil(
      [&] { return flush_done.load() || QvPipeTestAccess::Of(pipe)->admission().IsFlushAll(); });
  payload_lock.unlock();
  put.join();
  packets.clear();  // the frame is released once the graph is done with it
  flush.join();
  Profiler::GetInstance()->SetTimeEnable(false);
  ASSERT_TRUE(counted) << "the admitted frame was not counted before it entered the graph";
  EXPECT_TRUE(put_status.ok()) << put_status;
  EXPECT_TRUE(flush_status.ok()) << flush_status;
  // The flush ends only once the frame is released. A frame that reached a
  // node's queue during the flush may be dropped by its repeated graph
  // flush instead of coming out: either way exactly once.
  EXPECT_EQ(released_at_flush_end, 1);
  EXPECT_EQ(passed_at_flush_end, 1) << "outputs plus frames the flush dropped";
  EXPECT_EQ(accounting.TotalReleaseCnt(), 1);
}

// A related first node runs on the putting thread. While it runs one
// frame, a put from another thread still hands its frame to the same graph
// input: the input's add lock covers the handing in, not the node's run.
// Both frames come out, in put order.
TEST_F(QvPipeTest, AGraphInputTakesAPutWhileTheLastPutsRelatedNodeRuns) {
  param_.proto_file = dir_.Write(
      "pipelines.json",
      R"({"graph": [{"graph_name": "G1", "business_op_name": "b", "input_stream": ["frame"],)"
      R"( "output_stream": ["out"], "max_camera_count": 1, "num_threads": 2, "node": [)" +
          OperatorNode("det", "frame", "out", R"(, "related": true)") + "]}]}");
  auto outputs = std::make_shared<OutputBook>();
  param_.output_cb = RecordOutput;
  param_.output_user = outputs;
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  ::qvpipe_test::Gate gate;
  QvpModule().gate = &gate;
  PutOnThread first(pipe, Frame(0, 1));
  ASSERT_TRUE(gate.WaitHeld(1));
  PutOnThread second(pipe, Frame(0, 2));
  // Must go through while the first is held: a loaded machine may take long
  // to start the thread.
  const bool second_while_running = WaitUntil([&] { return second.done.load(); });
  gate.Open();
  first.Join();
  second.Join();
  QvpModule().gate = nullptr;
  EXPECT_TRUE(second_while_running) << "the second put waited for the first put's node";
  EXPECT_TRUE(first.status.ok()) << first.status;
  EXPECT_TRUE(second.status.ok()) << second.status;
  ASSERT_TRUE(AllReleased(pipe));
  std::lock_guard<std::mutex> lock(outputs->mutex);
  ASSERT_EQ(outputs->seen.size(), 2u);
  EXPECT_EQ(outputs->seen[0].first, 1);
  EXPECT_EQ(outputs->seen[1].first, 2);
}

// A graph input takes each camera's packets under a lock of that camera's
// slot: while one camera's slot is held, a put of another camera goes
// through and one of the held camera waits.
TEST_F(QvPipeTest, APutWaitsOnlyForItsOwnCamerasInputSlot) {
  auto outputs = std::make_shared<OutputBook>();
  param_.output_cb = RecordOutput;
  param_.output_user = outputs;
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  internal::GraphInputStream* input =
      QvPipeTestAccess::Of(pipe)->graph()->GraphInputStreamForTest("frame");
  ASSERT_NE(input, nullptr);
  std::unique_lock<std::mutex> held(input->SlotOf(0).mutex);
  PutOnThread held_camera(pipe, Frame(0, 1));
  PutOnThread other_camera(pipe, Frame(1, 2));
  const bool other_went_through = WaitUntil([&] { return other_camera.done.load(); });
  const bool held_waited = !held_camera.done.load();
  held.unlock();
  held_camera.Join();
  other_camera.Join();
  EXPECT_TRUE(other_went_through) << "a put waited for another camera's slot";
  EXPECT_TRUE(held_waited) << "a put went through its held slot";
  EXPECT_TRUE(held_camera.status.ok()) << held_camera.status;
  EXPECT_TRUE(other_camera.status.ok()) << other_camera.status;
  ASSERT_TRUE(AllReleased(pipe));
  std::lock_guard<std::mutex> lock(outputs->mutex);
  EXPECT_EQ(outputs->seen.size(), 2u);
}

// Puts from several threads into one input while cameras are attached,
// detached and flushed: every frame put is released exactly once.
TEST_F(QvPipeTest, ConcurrentPutsAndCameraCommandsStress) {
  QvPipe& pipe = Started();
  CreateOperators(pipe);
  AttachAll(pipe);
  const int frames_per_thread = qv_test::StressCount(400, 100);
  std::atomic<int> accepted{0};
  std::atomic<bool> putting{true};
  std::vector<std::thread> putters;
  for (int thread = 0; thread < 4; ++thread) {
    putters.emplace_back([&, thread] {
      for (int i = 0; i < frames_per_thread; ++i) {
        std::vector<Packet> packets = {Frame(thread % 2, thread * 100000 + i + 1)};
        if (pipe.PutData({"frame"}, packets).ok()) ++accepted;
      }
    });
  }
  std::thread commands([&] {
    std::set<int32_t> all = {-1};
    std::set<int32_t> cameras = {0, 1};
    for (int round = 0; putting.load(); ++round) {
      if (round % 3 == 0) {
        pipe.Control(2, nullptr).IgnoreError();
        pipe.Control(1, &cameras).IgnoreError();
      } else if (round % 3 == 1) {
        QvPipeTestAccess::Of(pipe)->camera_flush().FlushAllCamera().IgnoreError();
      } else {
        pipe.Control(1, &all).IgnoreError();
      }
    }
  });
  for (std::thread& putter : putters) putter.join();
  putting = false;
  commands.join();
  ASSERT_TRUE(AllReleased(pipe));
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe)->accounting();
  EXPECT_EQ(accounting.TotalRecvCnt(), accepted.load());
  EXPECT_GT(accepted.load(), 0);
  const std::map<int32_t, int32_t> received = accounting.CameraRecvCnt();
  EXPECT_EQ(accounting.CameraReleaseCnt(), received);
  EXPECT_EQ(accounting.UsingPacketCount(), 0u);
}

}  // namespace qvpipe_facade_test
}  // namespace qvpipe
