// Drives an "od" CustomizeOp the way a graph does: the od operator table
// registered under a test's own type name, its op.json written into a
// temporary model folder, and one node with an "in" and an "out" stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "calculator/operator_registry.h"
#include "calculator_node_fixture.h"
#include "engine/ox_tables.h"
#include "instance/calculator/customize_op.h"
#include "qv_test/temp_dir.h"
#include "records/qvpipe_create_blocks.h"

namespace od_calculator_test {

// A frame whose "objects" entry holds `objects`, the count the test
// loaders turn into records.
inline qvpipe::Packet ObjectsFrame(int64_t timestamp, int objects) {
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = 0;
  io->frame_id = static_cast<int32_t>(timestamp);
  io->timestamp = timestamp;
  io->entries.emplace_back("objects", std::make_shared<int>(objects));
  return qvpipe::Adopt(io)
      .SetTimestamp(qvpipe::Timestamp(timestamp))
      .SetCameraId(0)
      .SetFrameId(static_cast<uint32_t>(timestamp));
}

class OdCalculator {
 public:
  OdCalculator(const std::string& type, const std::string& node_name, const char* op_json,
               int32_t max_frame_depth)
      : type_(type), node_(NodeConfig(type, node_name)) {
    dir_.Write("op.json", op_json);
    model_path_ = dir_.path();
    base_.max_frame_depth = max_frame_depth;
    base_.model_path = &model_path_[0];
    base_.cfg_file_name = &file_[0];
    block_.size = sizeof(block_);
    block_.base = &base_;
  }

  // Registers the table, then opens and creates the operator.
  ::testing::AssertionResult Start() {
    qvpipe::OperatorFunc table{};
    ocr_od_get_ops(&table);
    if (!qvpipe::OperatorRegistry::Register(type_, table).ok()) {
      return ::testing::AssertionFailure() << "register " << type_;
    }
    if (!op_.Open(node_.Context()).ok()) return ::testing::AssertionFailure() << "Open";
    if (!op_.Create(&block_).ok()) return ::testing::AssertionFailure() << "Create";
    return ::testing::AssertionSuccess();
  }

  const qv_test::TempDir& dir() const { return dir_; }
  qvpipe_test::NodeView& node() { return node_; }
  qvpipe::CustomizeOp& op() { return op_; }

 private:
  static qvpipe::GraphConfig_Node NodeConfig(const std::string& type,
                                             const std::string& node_name) {
    qvpipe::GraphConfig_Node config = qvpipe_test::NodeWithStreams(node_name, {"in"}, {"out"});
    qvpipe::OperatorOptions* options = config.mutable_operator_options();
    options->set_type(type);
    options->set_op_category("od");
    options->set_input_name({"objects"});
    options->set_output_name({"detect_result"});
    return config;
  }

  std::string type_;
  qv_test::TempDir dir_;
  std::string model_path_;
  std::string file_ = "op.json";
  qvpipe_create_base_tag base_{};
  qvpipe_create_od_tag block_{};
  qvpipe_test::NodeView node_;
  qvpipe::CustomizeOp op_;
};

}  // namespace od_calculator_test
