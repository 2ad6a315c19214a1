// Settings of an operator node and the frame-extraction record.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "proto/config_field.h"
#include "util/status.h"

namespace qvpipe {

class ExtractFrameConfig {
  QVPIPE_CONFIG_FIELD(bool, enable) = false;
  QVPIPE_CONFIG_FIELD(int32_t, in_cnt) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, out_cnt) = 0;

 public:
  // "enable", "in_cnt", "out_cnt": all optional.
  Status Initialize(const nlohmann::json& value);
  nlohmann::json ToJson() const;
};

// The camera ids an operator serves.
class OperatorOptions_camera_set {
  QVPIPE_CONFIG_LIST(int32_t, id);
};

// How many copies of a multi-camera operator serve the cameras, and how
// many cameras each copy takes.
class OperatorOptions_camera_expand {
  QVPIPE_CONFIG_FIELD(int32_t, expand_cnt) = 1;
  QVPIPE_CONFIG_LIST(int32_t, group_set);
};

class OperatorOptions {
  QVPIPE_CONFIG_FIELD(std::string, type);
  QVPIPE_CONFIG_LIST(std::string, input_name);
  QVPIPE_CONFIG_LIST(std::string, output_name);
  QVPIPE_CONFIG_FIELD(bool, support_multicam) = false;
  QVPIPE_CONFIG_FIELD(int32_t, instance_cnt) = 1;
  QVPIPE_CONFIG_FIELD(std::string, api_name);
  QVPIPE_CONFIG_FIELD(std::string, op_conf_file);
  QVPIPE_CONFIG_FIELD(std::string, op_category);
  QVPIPE_CONFIG_FIELD(int32_t, frame_size) = 1;
  QVPIPE_CONFIG_FIELD(int32_t, min_frame_size) = 1;
  QVPIPE_CONFIG_FIELD(int32_t, schedule_priority) = 0;
  QVPIPE_CONFIG_FIELD(bool, related) = false;
  QVPIPE_CONFIG_LIST(int32_t, cpu_id);
  QVPIPE_CONFIG_FIELD(bool, inout_different) = false;
  QVPIPE_CONFIG_FIELD(bool, bypass) = false;
  QVPIPE_CONFIG_FIELD(bool, input_batch) = false;
  QVPIPE_CONFIG_FIELD(bool, output_batch) = false;
  // Set only by the per-camera expansion: 1 one instance (or identical ones)
  // for all cameras, 2 instances per camera group, 3 one instance per camera.
  QVPIPE_CONFIG_FIELD(int32_t, camera_mode) = 0;
  QVPIPE_CONFIG_RECORD(OperatorOptions_camera_set, camera_id_set);
  QVPIPE_CONFIG_RECORD(OperatorOptions_camera_expand, camera_expand_set);
  QVPIPE_CONFIG_RECORD(ExtractFrameConfig, extract_frame);

 public:
  OperatorOptions() = default;
  // Shares the sub-records with `other`.
  OperatorOptions(const OperatorOptions& other) = default;
  // Copies every field; present sub-records of `other` are copied into this
  // object's own records, absent ones leave this object's unchanged.
  OperatorOptions& operator=(const OperatorOptions& other);

  // Every key optional; "camera_expand_set" requires "expand_cnt".
  Status Initialize(const nlohmann::json& value);
  nlohmann::json ToJson() const;
};

}  // namespace qvpipe
