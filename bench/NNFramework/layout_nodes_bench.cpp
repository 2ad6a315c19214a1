// One run of each layout node beside a memcpy of the same traffic (bytes
// read plus written): flatten of {8, 256, 7, 7} floats, permute of
// {1, 255, 80, 80} floats from channels-first to channels-last, and the
// split node's fp32 -> int8 conversion of {8, 255, 80, 80}.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "core/Workspace.h"
#include "node/FlattenNode.h"
#include "node/PermuteNode.h"
#include "node/SplitNode.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_nnx.h"

namespace layout_nodes_bench {

using namespace QVOP::NNX;

// Runs single layout nodes outside a full engine, with Bench standing in for the graph around
// them. Make parses a node's JSON, builds its definition and node, and calls create; Matrix then
// binds input or output storage to the named blobs, and RunNode measures repeated run calls. The
// split case calls create again once its input is bound. Bench owns whatever the node depends on,
// so it must outlive the measurement.
int DropLine(void*, int, const char*, va_list) { return 0; }

// The SDK, a context and a workspace with the blobs "x" and "y"; matrices
// made here are destroyed with it.
class Bench {
 public:
  explicit Bench(benchmark::State& state) : state_(state) {
    // A failed start leaves started_ false and the handles null. Callers test ok() before using
    // the workspace, and the destructor then skips the context and SDK shutdown.
    if (QVIVS_SDK_Init() != 0) {
      state.SkipWithError("SDK start failed");
      return;
    }
    started_ = true;
    // The callback record is a member, so its address stays valid until the destructor unregisters
    // it.
    AlgBaseFunc_RegisterLogWriteCb(&drop_);
    QVOP_NNX_Ctx_CreateDefault(&ctx_);
    workspace_ = std::make_unique<CWorkspace>("bench", ctx_);
    workspace_->init_buffer("x");
    workspace_->init_buffer("y");
  }
  ~Bench() {
    // Teardown runs from user to used: the node holds pointers to its definition, context and
    // workspace, and the workspace was built on the context. Releasing the context first would
    // leave the others with a dangling pointer.
    node_.reset();
    def_.reset();
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    workspace_.reset();
    if (ctx_ != nullptr) QVOP_NNX_Ctx_Destroy(ctx_);
    AlgBaseFunc_RegisterLogWriteCb(nullptr);
    if (started_) QVIVS_SDK_DeInit();
  }
  // ctx_ and matrices_ are raw handles freed by the destructor; a copy would free them twice.
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  template <class Def, class Node>
  Node* Make(const std::string& json) {
    document_.Parse(json.c_str());
    auto def = std::make_unique<Def>(document_);
    auto node = std::make_unique<Node>(def.get(), nullptr, ctx_, workspace_.get());
    Node* made = node.get();
    def_ = std::move(def);
    node_ = std::move(node);
    // The node is returned even when create fails, with the benchmark already marked as skipped.
    // Bench keeps ownership, so the pointer is borrowed.
    if (made->create() != 0) state_.SkipWithError("create failed");
    return made;
  }
  // A dense matrix bound to `blob`, every byte written once.
  qvop_matrix_t Matrix(const std::string& blob, std::vector<int> sizes, int type) {
    qvop_matrix_t m = nullptr;
    QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), nullptr, type, nullptr,
                        nullptr, 0);
    matrices_.push_back(m);
    workspace_->set_buffer_matrix(blob, "producer", m);
    QVOP_Matrix_Write(m);
    // Element size times each dimension: {8, 256, 49} floats give 4 * 100,352 = 401,408 bytes.
    size_t bytes = static_cast<size_t>(QVOP_Matrix_ElementSize(m));
    for (int s : sizes) bytes *= static_cast<size_t>(s);
    auto* p = static_cast<float*>(QVOP_Matrix_Ptr2(m, nullptr));
    if (type == QVOP_MATRIX_32F) {
      // Values cycle from -100 to 99 and start over at element 200, so they all lie within the
      // int8 range.
      for (size_t i = 0; i < bytes / sizeof(float); ++i) p[i] = static_cast<float>(i % 200) - 100;
    }
    return m;
  }
  bool ok() const { return started_; }

 private:
  benchmark::State& state_;
  bool started_ = false;
  alg_basefunc_log_write_cb_s drop_{&DropLine, nullptr};
  Context* ctx_ = nullptr;
  std::unique_ptr<CWorkspace> workspace_;
  rapidjson::Document document_;
  std::unique_ptr<INodeDef> def_;
  std::unique_ptr<INode> node_;
  std::vector<qvop_matrix_t> matrices_;
};

template <class Node>
void RunNode(benchmark::State& state, Node* node, size_t read_bytes, size_t written_bytes) {
  qv_bench::RunAgainstMemcpy(state, read_bytes, written_bytes, read_bytes, [&] {
    if (node->run() != 0) state.SkipWithError("run failed");
  });
}

void BM_FlattenNode(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ok()) return;
  // Axes 2 to 3 merge, 7 * 7 = 49, which is why y is bound as {8, 256, 49} below.
  auto* node = bench.Make<CFlattenNodeDef, CFlattenNode>(
      R"({"name":"f","type":"Flatten","bottom":["x"],"top":["y"],"param":{"axis":2,"end_axis":3}})");
  bench.Matrix("x", {8, 256, 7, 7}, QVOP_MATRIX_32F);
  bench.Matrix("y", {8, 256, 49}, QVOP_MATRIX_32F);
  const size_t bytes = size_t(8) * 256 * 49 * sizeof(float);
  RunNode(state, node, bytes, bytes);
}
BENCHMARK(BM_FlattenNode)->Unit(benchmark::kMicrosecond);

void BM_PermuteNodeNchwToNhwc(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ok()) return;
  // Order [0,2,3,1] lists the source axis for each output axis, turning {1, 255, 80, 80} into {1,
  // 80, 80, 255}.
  auto* node = bench.Make<CPermuteNodeDef, CPermuteNode>(
      R"({"name":"p","type":"Permute","bottom":["x"],"top":["y"],"param":{"order":[0,2,3,1]}})");
  bench.Matrix("x", {1, 255, 80, 80}, QVOP_MATRIX_32F);
  const size_t bytes = size_t(255) * 80 * 80 * sizeof(float);
  RunNode(state, node, bytes, bytes);
}
BENCHMARK(BM_PermuteNodeNchwToNhwc)->Unit(benchmark::kMicrosecond);

void BM_SplitNodeFp32ToInt8(benchmark::State& state) {
  Bench bench(state);
  if (!bench.ok()) return;
  auto* node = bench.Make<CSplitNodeDef, CSplitNode>(
      R"({"name":"s","type":"Split","bottom":["x"],"top":["y"],)"
      R"("param":{"top_data_type":["int8"]}})");
  bench.Matrix("x", {8, 255, 80, 80}, QVOP_MATRIX_32F);
  // Make already called create, but x had no matrix then; this second call runs with the input
  // bound.
  if (node->create() != 0) state.SkipWithError("create failed");
  const size_t items = size_t(8) * 255 * 80 * 80;
  // Four bytes are read for each byte written: 13,056,000 items make 52,224,000 bytes in.
  RunNode(state, node, items * sizeof(float), items);
}
BENCHMARK(BM_SplitNodeFp32ToInt8)->Unit(benchmark::kMillisecond);

}  // namespace layout_nodes_bench
