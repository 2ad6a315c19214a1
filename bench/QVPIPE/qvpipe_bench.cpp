// One frame put through the pipe facade into a graph whose one operator node
// consumes it at once, beside the same frame added straight to the graph's
// input stream: the difference is the facade's checks and frame accounting.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator_graph.h"
#include "proto/qvpipe_pipelines.h"
#include "qv_test/qvpipe_access.h"
#include "qvivs_sdk.h"
#include "sdk/qvpipe.h"
#include "sdk/qvpipe_impl.h"

namespace {

// Feeds identical frames into the same kind of started pipe by two routes, PutData and the graph's
// own input stream. PutBenchPipe brings up the SDK, writes the pipeline JSON to a temporary file
// and fills the init parameters; Start then initialises the facade, creates the operator and
// admits cameras. Neither loop waits for results, so the cost of handing frames over is measured
// and not their full latency.
int PutBenchInstance = 0;

int32_t PutBenchCreate(void** handle, void*) {
  *handle = &PutBenchInstance;
  return 0;
}
int32_t PutBenchDestroy(void*) { return 0; }
int32_t PutBenchControl(void*, int32_t, void*) { return 0; }
int32_t PutBenchProcess(void*, void*, void* output) {
  for (auto& map : *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output)) {
    map["box"] = nullptr;
  }
  return 0;
}

// The operator type must equal the key in func_table, and the node name det is what Start looks
// up.
const char kPutBenchPipelines[] =
    R"({"graph": [{"graph_name": "P", "business_op_name": "b", "input_stream": ["frame"],
    "output_stream": ["out"], "max_camera_count": 1, "num_threads": 2, "node": [
    {"name": "det", "calculator": "CustomizeOp", "input_stream": ["frame"],
     "output_stream": ["out"], "operator_options": {"type": "put_bench_op", "op_category": "alg",
     "input_name": ["img"], "output_name": ["box"]}}]}]})";

// The timestamp goes into both the payload and the packet, and also serves as the frame id: frame
// 7 carries 7 in all three.
qvpipe::Packet PutBenchFrame(int64_t timestamp) {
  auto* io = new qvpipe::OperatorIO();
  io->timestamp = timestamp;
  io->frame_id = static_cast<int32_t>(timestamp);
  io->entries.emplace_back("img", nullptr);
  return qvpipe::Adopt(io).SetTimestamp(qvpipe::Timestamp(timestamp));
}

struct PutBenchPipe {
  PutBenchPipe() {
    QVIVS_SDK_Init();
    char path[] = "/tmp/qvpipe_bench_XXXXXX";
    // mkstemp replaces the X characters with a unique suffix and creates the file; the descriptor
    // is closed because the stream below reopens it by name.
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    file = path;
    // The temporary stream is destroyed at the end of this statement, so the text is flushed
    // before Initialize is given the file.
    std::ofstream(file) << kPutBenchPipelines;
    qvpipe::OperatorFunc table{};
    table.create = PutBenchCreate;
    table.destroy = PutBenchDestroy;
    table.control = PutBenchControl;
    table.process = PutBenchProcess;
    param.proto_file = file;
    param.func_table = {{"put_bench_op", table}};
    param.api_version = QVPIPE_VERSION;
  }
  ~PutBenchPipe() {
    std::remove(file.c_str());
    QVIVS_SDK_DeInit();
  }

  // Starts the facade with the operator created and every camera admitted.
  bool Start(qvpipe::QvPipe* pipe) {
    const qvpipe::Status status = pipe->Initialize(&param);
    if (!status.ok()) {
      std::fprintf(stderr, "Initialize: %s\n", status.message().c_str());
      return false;
    }
    // The node is reached through the test access class, after Initialize has succeeded.
    qvpipe::CalculatorNode* node =
        qvpipe::QvPipeTestAccess::Of(*pipe)->graph()->FindCalculatorNode("det");
    std::set<int32_t> all = {-1};
    // The operator is created first; if that fails, the short circuit skips Control and Start
    // returns false.
    return node->CreateOperator(nullptr).ok() && pipe->Control(1, &all).ok();
  }

  std::string file;
  qvpipe::QvPipe::InitParam param;
};

void BM_PutDataPerFrame(benchmark::State& state) {
  // Declared before the pipe and so destroyed after it: the SDK shutdown and file removal come
  // last.
  PutBenchPipe bench;
  qvpipe::QvPipe pipe;
  if (!bench.Start(&pipe)) {
    state.SkipWithError("facade did not start");
    return;
  }
  const std::vector<std::string> names = {"frame"};
  int64_t next = 1;
  for (auto _ : state) {
    // Each frame is allocated inside the loop here and in BM_AddPacketDirect, so that cost falls
    // out when the two are compared.
    std::vector<qvpipe::Packet> packets = {PutBenchFrame(next++)};
    pipe.PutData(names, packets).IgnoreError();
  }
  state.SetItemsProcessed(state.iterations());
  pipe.DeInitialize().IgnoreError();
}
BENCHMARK(BM_PutDataPerFrame)->UseRealTime();

// The floor: the same frames added to the started graph's input stream
// directly, without the facade's checks and accounting.
void BM_AddPacketDirect(benchmark::State& state) {
  PutBenchPipe bench;
  qvpipe::QvPipe pipe;
  if (!bench.Start(&pipe)) {
    state.SkipWithError("facade did not start");
    return;
  }
  // The pointer is borrowed from the pipe, so it is used only before DeInitialize.
  qvpipe::CalculatorGraph* graph = qvpipe::QvPipeTestAccess::Of(pipe)->graph();
  int64_t next = 1;
  for (auto _ : state) {
    graph->AddPacketToInputStream("frame", PutBenchFrame(next++)).IgnoreError();
  }
  state.SetItemsProcessed(state.iterations());
  pipe.DeInitialize().IgnoreError();
}
BENCHMARK(BM_AddPacketDirect)->UseRealTime();

}  // namespace
