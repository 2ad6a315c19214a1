// What the serial network adds per node: one run of an engine over a chain
// of 50 register nodes whose callbacks do nothing; reported per node.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "alg_module_log.h"
#include "core/Engine.h"
#include "qv_test/nnx_container_writer.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvop_nnx.h"

namespace {

// Builds a complete engine from generated JSON, so that running it costs little beyond the
// network's own dispatch. The configuration goes through a container file in a temporary
// directory, from which the graph is created together with the callback set named noop. Graph,
// context and engine are created in that order, then the loop runs the engine and divides the time
// by kNodes.
constexpr int kNodes = 50;

// One function serves as Create, Process and Destroy. Setting created to 1 marks creation as
// finished.
int NoOp(qvop_nnx_register_node_share_t* s) {
  s->created = 1;
  return 0;
}

int DropLine(void*, int, const char*, va_list) { return 0; }

void BM_RunOverheadPerNode(benchmark::State& state) {
  if (QVIVS_SDK_Init() != 0) {
    state.SkipWithError("SDK start failed");
    return;
  }
  alg_basefunc_log_write_cb_s drop{&DropLine, nullptr};
  AlgBaseFunc_RegisterLogWriteCb(&drop);
  std::string config =
      R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":"bench","alg_version":"1"}})";
  // Node i reads blob b<i> and writes b<i+1>, so 50 nodes link b0 to b50. The leading comma works
  // because the ToolConfig entry is already in the array.
  for (int i = 0; i < kNodes; ++i) {
    config += R"(,{"name":"n)" + std::to_string(i) + R"(","type":"Register","bottom":["b)" +
              std::to_string(i) + R"("],"top":["b)" + std::to_string(i + 1) +
              R"("],"param":{"register_name":"noop"}})";
  }
  config += "]";
  qv_test::TempDir dir;
  qv_test::NnxContainerWriter writer;
  writer.Version(R"({"version_cfg_file":"1.0.0","version_engines":[]})").Config(config);
  const std::string path = writer.WriteFile(dir);
  graph_register_node_param_t set;
  std::memset(&set, 0, sizeof(set));
  std::snprintf(set.name, sizeof(set.name), "noop");
  set.Create = NoOp;
  set.Destroy = NoOp;
  set.Process = NoOp;
  auto* graph = new QVOP::NNX::IGraph();
  QVOP::NNX::Context* ctx = nullptr;
  QVOP::NNX::Engine* engine = nullptr;
  // Short-circuiting stops at the first failure, leaving later pointers null; the cleanup below
  // tests them.
  if (graph->create(path.c_str(), writer.KeyText().c_str(), &set, 1) != 0 ||
      QVOP_NNX_Ctx_CreateDefault(&ctx) != 0 || QVOP_NNX_Engine_Create(&engine, graph, ctx) != 0) {
    state.SkipWithError("engine creation failed");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(QVOP_NNX_Engine_Run(engine));
    state.SetItemsProcessed(state.iterations() * kNodes);
    // Rate plus invert yields seconds per node: a 5 microsecond run over 50 nodes gives 100 ns.
    state.counters["ns_per_node"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kNodes,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  // The engine goes first because it was created from both the graph and the context.
  if (engine != nullptr) QVOP_NNX_Engine_Destroy(engine);
  QVOP_NNX_Graph_Destroy(graph);
  if (ctx != nullptr) QVOP_NNX_Ctx_Destroy(ctx);
  AlgBaseFunc_RegisterLogWriteCb(nullptr);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_RunOverheadPerNode)->Unit(benchmark::kMicrosecond);

}  // namespace
