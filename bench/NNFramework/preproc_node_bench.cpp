// What the pre-processing node adds to its kernel: one run over a batch of
// 8 rgb24 pictures (2w x 1.5w) into a 3 x w x w float network input, beside
// the bare kernel call on the same pictures with the node's records, and
// beside a memcpy of the run's traffic; w = 320 and, to make the node's
// share visible on a loaded machine, w = 16. Times are the thread's
// processor time. Counters: the node's overhead per run, the ratios to
// memcpy, and what the node allocates per run after the first (heap
// allocations beyond the kernel's, memory-handle bytes kept).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "core/Workspace.h"
#include "node/PreprocNode.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_nnx.h"

#include "qv_bench/counting_new.h"

namespace preproc_node_bench {

using namespace QVOP::NNX;

constexpr int kBatch = 8;

double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

int DropLine(void*, int, const char*, va_list) { return 0; }

uint64_t HandleBytes() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += rows[static_cast<size_t>(i)].usingBytes;
  return bytes;
}

std::string NodeJson(int net) {
  const std::string size = std::to_string(net);
  return R"({"name":"pre","type":"Preproc","bottom":["img"],"top":["data"],"run_device":"arm",)"
         R"("param":{"resize_mode":"billier","fixed_scale":0,"fill_color":[0,0,0],)"
         R"("csc_mode":"bt601","color_space":"rgbp","resize_width":)" +
         size + R"(,"resize_height":)" + size +
         R"(,"mean":[123.7,116.3,103.5],"norm":[0.0171,0.0175,0.0174]}})";
}

void BM_PreprocNodeRunBatch8(benchmark::State& state) {
  const int kNet = static_cast<int>(state.range(0));
  const int kPictureW = 2 * kNet;
  const int kPictureH = 3 * kNet / 2;
  if (QVIVS_SDK_Init() != 0) {
    state.SkipWithError("SDK start failed");
    return;
  }
  alg_basefunc_log_write_cb_s drop{&DropLine, nullptr};
  AlgBaseFunc_RegisterLogWriteCb(&drop);
  Context* ctx = nullptr;
  QVOP_NNX_Ctx_CreateDefault(&ctx);
  {
    CWorkspace workspace("bench", ctx);
    workspace.init_buffer("img");
    workspace.init_buffer("data");
    rapidjson::Document json;
    json.Parse(NodeJson(kNet).c_str());
    CPreprocNodeDef def(json);
    CPreprocNode node(&def, nullptr, ctx, &workspace);
    node.m_batch = kBatch;
    const int sizes[4] = {kBatch, 3, kNet, kNet};
    qvop_matrix_t output = nullptr;
    QVOP_Matrix_Create2(&output, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
    workspace.set_buffer_matrix("data", "engine", output);
    ImageList pictures(kBatch, nullptr);
    for (qvop_image_t& picture : pictures) {
      QVOP_Image_Create(&picture, kPictureW, kPictureH, QVOP_IVS_COLORSPACE_RGB, QVOP_MATRIX_8U,
                        nullptr, 0, 0);
      qvop_matrix_t plane = QVOP_Image_GetMatrix(picture, 0);
      QVOP_Matrix_Write(plane);
      std::memset(QVOP_Matrix_Ptr2(plane, nullptr), 0x5A, size_t(kPictureW) * kPictureH * 3);
    }
    workspace.set_buffer_image("img", "host", pictures);
    if (node.create() != 0 || node.run() != 0) {
      state.SkipWithError("the node cannot run");
    } else {
      // The kernel's own call on the records the node made.
      CNNPreProcessParam param = node.m_param;
      qvivs_alg_utils_cnnpre_param_tag ctrl = node.m_ctrl;
      const std::vector<QVOP_Rect_t> rects = node.m_rects;
      const size_t copy_bytes = (size_t(kBatch) * kPictureW * kPictureH * 3 +
                                 size_t(kBatch) * 3 * kNet * kNet * sizeof(float)) /
                                2;
      std::vector<uint8_t> from(copy_bytes, 1), to(copy_bytes, 0);
      double node_seconds = 0.0, kernel_seconds = 0.0, copy_seconds = 0.0;
      uint64_t node_allocations = 0, kernel_allocations = 0;
      const uint64_t handle_bytes = HandleBytes();
      std::vector<double> differences;
      bool node_first = true;
      for (auto _ : state) {
        // Each goes first every other time: the second finds the pictures in
        // the cache.
        state.PauseTiming();
        const uint64_t a2 = qv_bench::HeapAllocations().load();
        const double t2 = ThreadSeconds();
        if (!node_first &&
            QVIVS_ALG_Utils_CnnPreProcess(workspace.m_alg_utils, pictures.data(), rects.data(),
                                          kBatch, output, &param, &ctrl) != 0) {
          state.SkipWithError("kernel failed");
        }
        const double t3 = ThreadSeconds();
        const uint64_t a3 = qv_bench::HeapAllocations().load();
        state.ResumeTiming();
        const uint64_t a0 = qv_bench::HeapAllocations().load();
        const double t0 = ThreadSeconds();
        if (node.run() != 0) state.SkipWithError("run failed");
        const double t1 = ThreadSeconds();
        const uint64_t a1 = qv_bench::HeapAllocations().load();
        state.PauseTiming();
        const uint64_t a4 = qv_bench::HeapAllocations().load();
        const double t4 = ThreadSeconds();
        if (node_first &&
            QVIVS_ALG_Utils_CnnPreProcess(workspace.m_alg_utils, pictures.data(), rects.data(),
                                          kBatch, output, &param, &ctrl) != 0) {
          state.SkipWithError("kernel failed");
        }
        const double t5 = ThreadSeconds();
        const uint64_t a5 = qv_bench::HeapAllocations().load();
        std::memcpy(to.data(), from.data(), copy_bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        const double t6 = ThreadSeconds();
        state.ResumeTiming();
        differences.push_back((t1 - t0) - ((t3 - t2) + (t5 - t4)));
        node_seconds += t1 - t0;
        kernel_seconds += (t3 - t2) + (t5 - t4);
        copy_seconds += t6 - t5;
        node_allocations += a1 - a0;
        kernel_allocations += (a3 - a2) + (a5 - a4);
        node_first = !node_first;
      }
      const double runs = static_cast<double>(state.iterations());
      // The median of the paired differences: a loaded machine's stalls
      // land in one of the pair and would swamp a mean.
      std::nth_element(differences.begin(), differences.begin() + differences.size() / 2,
                       differences.end());
      state.counters["overhead_us"] = differences[differences.size() / 2] * 1e6;
      state.counters["kernel_us"] = kernel_seconds / runs * 1e6;
      if (copy_seconds > 0.0) {
        state.counters["x_memcpy"] = node_seconds / copy_seconds;
        state.counters["kernel_x_memcpy"] = kernel_seconds / copy_seconds;
      }
      state.counters["node_allocs_per_run"] =
          (static_cast<double>(node_allocations) - static_cast<double>(kernel_allocations)) / runs;
      state.counters["handle_bytes_grown"] =
          static_cast<double>(static_cast<int64_t>(HandleBytes() - handle_bytes));
    }
    node.destroy();
    for (qvop_image_t picture : pictures) QVOP_Image_Destroy(picture);
    QVOP_Matrix_Destroy(output);
  }
  QVOP_NNX_Ctx_Destroy(ctx);
  AlgBaseFunc_RegisterLogWriteCb(nullptr);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_PreprocNodeRunBatch8)->Arg(320)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace preproc_node_bench
