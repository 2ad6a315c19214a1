// The integration business operator over a real pipe information and real
// business utilities: a graph built in code, its node configuration file
// (with each operator's creation document) in a temporary model directory,
// a started utility SDK, and the "business" log records captured bare.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "business_utils/business_utils.h"
#include "business_utils/pipe_info.h"
#include "distribute/distribute.h"
#include "proto/calculator_config.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"

namespace dist_test {

// One operator node with its creation document (null: none).
struct OpDesc {
  OpDesc(std::string op_name, std::string op_type, std::string op_category,
         nlohmann::json document = nullptr, bool support_multicam = false,
         std::vector<int32_t> camera_ids = {}, std::string conf = "conf.json")
      : name(std::move(op_name)),
        type(std::move(op_type)),
        category(std::move(op_category)),
        create(std::move(document)),
        multicam(support_multicam),
        cameras(std::move(camera_ids)),
        conf_file(std::move(conf)) {}

  std::string name;
  std::string type;
  std::string category;
  nlohmann::json create;
  bool multicam;
  std::vector<int32_t> cameras;
  std::string conf_file;
};

// The memory handle's accounting: pieces handed out and given back.
struct MemCounts {
  uint32_t alloc_cnt = 0;
  uint32_t free_cnt = 0;
  uint32_t using_bytes = 0;
  bool found = false;
};

inline MemCounts BusinessMemCounts() {
  MemCounts counts;
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    if (rows[i].name == nullptr || std::string(rows[i].name) != "Business_Integration") continue;
    counts.alloc_cnt = rows[i].allocCnt;
    counts.free_cnt = rows[i].freeCnt;
    counts.using_bytes = rows[i].usingBytes;
    counts.found = true;
  }
  return counts;
}

class DistributeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    config_ =
        std::make_unique<qv_test::ScopedPipeLogConfig>("business", qv_test::BarePipePrefix(0x3f));
    log_ = std::make_unique<qv_test::PipeLogCapture>();
  }
  void TearDown() override {
    if (op_ != nullptr) {
      EXPECT_TRUE(op_->Destroy().ok());
    }
    op_.reset();
    pipe_info_.reset();
    log_.reset();
    config_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  std::string ConfDir() const { return dir_.path() + "/model/integration_io"; }
  std::string ModelDir(const std::string& type) const { return "/models/" + type; }

  // Writes the node configuration file with the operators' documents.
  void WriteConf(const std::vector<OpDesc>& ops) {
    ::mkdir((dir_.path() + "/model").c_str(), 0777);
    ::mkdir(ConfDir().c_str(), 0777);
    nlohmann::json conf = nlohmann::json::object();
    for (const OpDesc& op : ops) {
      nlohmann::json controls = nlohmann::json::array();
      auto listed = controls_.find(op.name);
      if (listed != controls_.end()) {
        for (int32_t code : listed->second) controls.push_back(code);
      }
      nlohmann::json entry = {{"op_type", op.type}, {"control", controls}};
      if (!op.create.is_null()) entry["create"] = op.create;
      conf[op.name] = entry;
    }
    std::ofstream(ConfDir() + "/alg_conf.json", std::ios::binary) << conf.dump();
  }

  qvpipe::GraphConfig GraphOf(const std::vector<OpDesc>& ops, int32_t cameras, int32_t depth) {
    qvpipe::GraphConfig graph;
    graph.set_graph_name("graph");
    graph.set_business_op_name("Business_Integration");
    graph.set_max_camera_count(cameras);
    graph.set_async_depth(depth);
    for (const OpDesc& op : ops) {
      qvpipe::GraphConfig_Node* node = graph.add_node();
      node->set_name(op.name);
      node->set_calculator("CustomizeOp");
      qvpipe::OperatorOptions* options = node->mutable_operator_options();
      options->set_type(op.type);
      options->set_op_category(op.category);
      options->set_op_conf_file(op.conf_file);
      options->set_support_multicam(op.multicam);
      for (int32_t camera : op.cameras) options->mutable_camera_id_set()->add_id(camera);
    }
    return graph;
  }

  // A pipe information over the operators (the node file written first).
  std::shared_ptr<qvai::PipeInfo> PipeInfoOf(const std::vector<OpDesc>& ops, int32_t cameras = 2,
                                             int32_t depth = 4) {
    WriteConf(ops);
    graph_ = GraphOf(ops, cameras, depth);
    models_ = {{"integration_io", ConfDir()}};
    for (const OpDesc& op : ops) models_[op.type] = ModelDir(op.type);
    auto info = std::make_shared<qvai::PipeInfo>();
    qvai::PipeInfo::InitParam param;
    param.graph_config = &graph_;
    param.ori_graph_config = &graph_;
    param.model_dir_map = &models_;
    info->Initialize(param);
    return info;
  }

  // A new business operator created over the operators.
  qvpipe::Status Create(const std::vector<OpDesc>& ops, int32_t cameras = 2, int32_t depth = 4,
                        std::map<std::string, qvpipe::OperatorFunc> modules = {}) {
    op_ = std::make_unique<qvai::Business_Integration>();
    pipe_info_ = PipeInfoOf(ops, cameras, depth);
    qvai::BusinessOpCreate create;
    create.pipe_info = pipe_info_;
    create.op_func_map = std::move(modules);
    std::vector<qvai::BusinessOpOption> options;
    bool use_options = false;
    return op_->CreateV2(create, options, use_options);
  }

  // The operator's own information, as the control path hands it over.
  qvai::PipeInfo::OpInfo Info(const std::string& name) const { return op_->op_info_map_.at(name); }

  // The block of an operator through its category.
  qvpipe::StatusOr<std::shared_ptr<void>> Param(const std::string& name,
                                                const void* init_param = nullptr) {
    const qvai::PipeInfo::OpInfo info = Info(name);
    return op_->GetParam(info.op_category, info, init_param);
  }

  qv_test::PipeLogCapture& log() { return *log_; }
  bool Logged(const std::string& text) const {
    for (const std::string& record : log_->Texts()) {
      if (record == text) return true;
    }
    return false;
  }

  qv_test::TempDir dir_;
  // The control codes each operator answers, by operator name (none when
  // absent), written into the node file.
  std::map<std::string, std::vector<int32_t>> controls_;
  qvpipe::GraphConfig graph_;
  std::unordered_map<std::string, std::string> models_;
  std::shared_ptr<qvai::PipeInfo> pipe_info_;
  std::unique_ptr<qvai::Business_Integration> op_;

 private:
  std::unique_ptr<qv_test::ScopedPipeLogConfig> config_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
};

// Reads a field of a block by byte offset.
template <typename V>
V At(const void* block, size_t offset) {
  V value;
  std::memcpy(&value, static_cast<const unsigned char*>(block) + offset, sizeof(value));
  return value;
}

// A pointer held in an 8-byte slot at `offset`.
inline void* SlotAt(const void* block, size_t offset) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(At<uint64_t>(block, offset)));
}

inline bool AllZero(const void* block, size_t size, size_t from = 0) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = from; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace dist_test
