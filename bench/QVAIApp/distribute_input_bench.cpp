// Per-picture cost of the text solution's business operator on the input
// path: the picture check (attached, enabled camera, unchanged geometry),
// the operator input record with a per-frame configuration callback of two
// entries, the distribution, and the record's release back to the host;
// time and heap allocations per picture beside a memcpy of the picture
// record's bytes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "business_utils/pipe_info.h"
#include "distribute/distribute.h"
#include "proto/calculator_config.h"
#include "qv_bench/counting_new.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"

namespace {

using Clock = std::chrono::steady_clock;

int ReleaseNothing(void*, void**, int) { return 0; }

// The host's per-frame extras: two entries, made once and shared.
struct CfgEntries {
  std::shared_ptr<void> roi = std::make_shared<int>(1);
  std::shared_ptr<void> mask = std::make_shared<int>(2);
};

int TwoCfgEntries(void* user, const void*, qvai_frame_cfg_map_t* entries) {
  const auto* cfg = static_cast<const CfgEntries*>(user);
  (*entries)["frame_cfg.roi_area"] = cfg->roi;
  (*entries)["frame_cfg.mask_area"] = cfg->mask;
  return 0;
}

// A business operator over a graph of three operators on camera 1, two of
// them created and answering the geometry command; camera 1 attached,
// enabled and its geometry stored.
class BenchOperator {
 public:
  BenchOperator() {
    QVIVS_SDK_Init();
    const std::string conf_dir = dir_.path() + "/integration_io";
    ::mkdir(conf_dir.c_str(), 0777);
    std::ofstream(conf_dir + "/alg_conf.json")
        << R"({"det": {"op_type": "T_det", "control": [15]},
              "rec": {"op_type": "T_rec", "control": [15]},
              "osd": {"op_type": "T_osd", "control": []}})";
    graph_.set_graph_name("bench");
    graph_.set_business_op_name("Business_Integration");
    graph_.set_max_camera_count(2);
    graph_.set_async_depth(8);
    for (const char* name : {"det", "rec", "osd"}) {
      qvpipe::GraphConfig_Node* node = graph_.add_node();
      node->set_name(name);
      node->set_calculator("CustomizeOp");
      qvpipe::OperatorOptions* options = node->mutable_operator_options();
      options->set_type(std::string("T_") + name);
      options->set_op_category("od");
      options->set_op_conf_file("conf.json");
      options->mutable_camera_id_set()->add_id(1);
    }
    models_ = {{"integration_io", conf_dir}};
    pipe_info_ = std::make_shared<qvai::PipeInfo>();
    qvai::PipeInfo::InitParam param;
    param.graph_config = &graph_;
    param.ori_graph_config = &graph_;
    param.model_dir_map = &models_;
    pipe_info_->Initialize(param);
    qvai::BusinessOpCreate create;
    create.pipe_info = pipe_info_;
    std::vector<qvai::BusinessOpOption> options;
    bool use_options = false;
    ok_ = op_.CreateV2(create, options, use_options).ok();
    for (const char* name : {"det", "rec"}) {
      qvai::BusinessOpOption::OpActive active;
      active.op_name = name;
      active.camera_id = 1;
      ok_ = ok_ && op_.PostCreateV2(active, options, use_options).ok();
    }
    ok_ = ok_ && op_.business_utils_->AttachCameraId(1, 1) == 0;
    op_.release_pic_cb_ = &ReleaseNothing;
    op_.frame_cfg_cb_ = &TwoCfgEntries;
    op_.frame_cfg_user_ = &cfg_;
  }
  ~BenchOperator() {
    op_.Destroy().IgnoreError();
    pipe_info_.reset();
    QVIVS_SDK_DeInit();
  }
  bool ok() const { return ok_; }
  qvai::Business_Integration& op() { return op_; }

 private:
  qv_test::TempDir dir_;
  qvpipe::GraphConfig graph_;
  std::unordered_map<std::string, std::string> models_;
  std::shared_ptr<qvai::PipeInfo> pipe_info_;
  qvai::Business_Integration op_;
  CfgEntries cfg_;
  bool ok_ = false;
};

// One picture per iteration: check, distribution (operator input record
// with its two extra entries), the framework's drop of the record; a
// memcpy of the picture record in the same loop.
void BM_DistributePicture(benchmark::State& state) {
  BenchOperator bench;
  if (!bench.ok()) {
    state.SkipWithError("business operator creation failed");
    return;
  }
  qvai::Business_Integration& op = bench.op();
  qvvis_pic_v2_tag picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.camera_id = 1;
  picture.width = 1920;
  picture.height = 1080;
  picture.stride = 1920;
  picture.fps = 25;
  std::vector<qvai::BusinessOpOption> options;
  bool use_options = false;
  // The first picture stores the geometry (and tells the operators).
  if (!op.CheckInputV2(&picture, options, use_options).ok() || options.size() != 2) {
    state.SkipWithError("geometry not taken");
    return;
  }
  options.clear();
  qvvis_pic_v2_tag copy;
  double timed = 0.0;
  double copied = 0.0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    ++picture.index;
    const uint64_t allocations_before = qv_bench::HeapAllocations().load();
    const auto start = Clock::now();
    qvpipe::Status checked = op.CheckInputV2(&picture, options, use_options);
    qvai::InputDistribution distribution;
    qvpipe::Status distributed = op.DistributeInput(&picture, distribution);
    delete distribution.io;
    const auto end = Clock::now();
    allocations += qv_bench::HeapAllocations().load() - allocations_before;
    if (!checked.ok() || !distributed.ok() || !options.empty()) {
      state.SkipWithError("picture refused");
      break;
    }
    const auto copy_start = Clock::now();
    std::memcpy(&copy, &picture, sizeof(picture));
    benchmark::DoNotOptimize(&copy);
    benchmark::ClobberMemory();
    copied += std::chrono::duration<double>(Clock::now() - copy_start).count();
    timed += std::chrono::duration<double>(end - start).count();
  }
  const double pictures = static_cast<double>(state.iterations());
  state.counters["ns_per_picture"] = timed * 1e9 / pictures;
  state.counters["allocs_per_picture"] = static_cast<double>(allocations) / pictures;
  state.counters["record_bytes"] = static_cast<double>(sizeof(picture));
  if (copied > 0.0) state.counters["x_memcpy"] = timed / copied;
}
BENCHMARK(BM_DistributePicture)->UseRealTime();

}  // namespace
