// The graph configuration: the pipelines file with its graphs, their nodes,
// stream handlers, executors and the process-wide log settings.
//
// Plain records without locks: filled on the loading thread, rewritten by the
// per-camera expansion before a graph starts and read afterwards. Copy
// construction shares optional sub-records with the source; assignment copies
// them into the target's own records (see each class).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "log/qvpipe_log.h"
#include "proto/calculator_options_config.h"
#include "proto/config_field.h"
#include "proto/qvpipe_operator_options_config.h"
#include "proto/qvpipe_options_config.h"
#include "util/status.h"

namespace qvpipe {

class InputStreamInfo {
  QVPIPE_CONFIG_FIELD(std::string, input_stream);
  QVPIPE_CONFIG_FIELD(bool, back_edge) = false;
};

class InputStreamHandlerConfig {
  QVPIPE_CONFIG_FIELD(std::string, input_stream_sync_policy) = "sync_set";
  QVPIPE_CONFIG_RECORD(QvPipeOptions, options);
  QVPIPE_CONFIG_FIELD(std::string, input_stream_handler) = "IntraFrameSyncSet";

 public:
  // "input_stream_sync_policy", "input_stream_handler", "options": optional.
  Status Initialize(const nlohmann::json& value);
  nlohmann::json ToJson() const;
};

class OutputStreamHandlerConfig {
  QVPIPE_CONFIG_FIELD(std::string, output_stream_handler) = "InOrderOutputStreamHandler";
  QVPIPE_CONFIG_RECORD(QvPipeOptions, options);

 public:
  // Written only: {"output_stream_handler", "options" when non-empty}.
  nlohmann::json ToJson() const;
};

class ExecutorConfig {
  QVPIPE_CONFIG_FIELD(std::string, name);
  QVPIPE_CONFIG_FIELD(std::string, type);
  QVPIPE_CONFIG_RECORD(QvPipeOptions, options);

 public:
  ExecutorConfig() = default;
  // Shares the options record.
  ExecutorConfig(const ExecutorConfig& other) = default;
  // Copies name and type; present options are copied into this object's own.
  ExecutorConfig& operator=(const ExecutorConfig& other);

  // Written only: "name", "type_" when not empty, "options" when present.
  nlohmann::json ToJson() const;
};

class GraphConfig_BusinessOpInfo {
  QVPIPE_CONFIG_FIELD(std::string, business_op_name);
  QVPIPE_CONFIG_FIELD(std::string, business_op_type);
  QVPIPE_CONFIG_FIELD(std::string, business_op_conf_file);
};

class GraphConfig_Node {
  QVPIPE_CONFIG_FIELD(std::string, name);
  QVPIPE_CONFIG_FIELD(std::string, calculator);
  QVPIPE_CONFIG_FIELD(int32_t, max_in_flight) = 0;
  QVPIPE_CONFIG_FIELD(std::string, executor);
  QVPIPE_CONFIG_FIELD(int32_t, source_layer) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, buffer_size_hint) = 0;
  QVPIPE_CONFIG_LIST(std::string, input_stream);
  QVPIPE_CONFIG_LIST(std::string, output_stream);
  QVPIPE_CONFIG_LIST(InputStreamInfo, input_stream_info);
  QVPIPE_CONFIG_RECORD(InputStreamHandlerConfig, input_stream_handler);
  QVPIPE_CONFIG_RECORD(OutputStreamHandlerConfig, output_stream_handler);
  QVPIPE_CONFIG_RECORD(OperatorOptions, operator_options);
  QVPIPE_CONFIG_RECORD(CalculatorOptions, calculator_options);

 public:
  GraphConfig_Node() = default;
  // Copies every field; both nodes then share the four option records.
  GraphConfig_Node(const GraphConfig_Node& other) = default;
  // Copies names, streams and records into this node's own records; keeps
  // this node's max_in_flight, source_layer, buffer_size_hint and
  // calculator_options.
  GraphConfig_Node& operator=(const GraphConfig_Node& other);

  // Fills this default node. Required: "name", "calculator", "input_stream",
  // "output_stream" (and in "input_stream_info" entries both keys): a missing
  // or unusable one is Invalid argument "pipeline required value : <key>not
  // exist" (also logged at ERROR); an optional value of the wrong type is
  // Invalid argument with the JSON library's message. Never throws.
  Status Initialize(const nlohmann::json& value);
  nlohmann::json ToJson() const;
};

// The most cameras a graph may be expanded for, as the host interface
// allows; a pipelines file asking more is refused when read (GraphConfig).
constexpr int32_t kMaxCameraCount = 31;

class GraphConfig {
  QVPIPE_CONFIG_FIELD(std::string, graph_name);
  QVPIPE_CONFIG_FIELD(std::string, business_op_name);
  QVPIPE_CONFIG_LIST(std::string, input_stream);
  QVPIPE_CONFIG_LIST(std::string, output_stream);
  QVPIPE_CONFIG_FIELD(std::string, threadpool_policy);
  QVPIPE_CONFIG_FIELD(std::string, alg_conf_file);
  QVPIPE_CONFIG_FIELD(std::string, thread_policy);
  // Namespace for the registry lookups of nodes and executors; no JSON key.
  QVPIPE_CONFIG_FIELD(std::string, registry_namespace);
  QVPIPE_CONFIG_FIELD(int32_t, max_camera_count) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, async_depth) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, thread_priority) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, num_threads) = 0;
  QVPIPE_CONFIG_FIELD(int32_t, num_threads_per_cpu) = 0;
  QVPIPE_CONFIG_FIELD(bool, debug) = false;
  QVPIPE_CONFIG_FIELD(bool, parallel_create) = false;
  QVPIPE_CONFIG_FIELD(int32_t, max_queue_size) = 0;
  QVPIPE_CONFIG_FIELD(bool, report_deadlock) = false;
  QVPIPE_CONFIG_FIELD(bool, nnruntime) = false;
  QVPIPE_CONFIG_FIELD(std::string, exec_mode);
  QVPIPE_CONFIG_FIELD(bool, exclusive_thread) = false;
  QVPIPE_CONFIG_LIST(GraphConfig_Node, node);
  QVPIPE_CONFIG_RECORD(GraphConfig_BusinessOpInfo, business_op_info);
  QVPIPE_CONFIG_LIST(ExecutorConfig, executor);
  QVPIPE_CONFIG_RECORD(InputStreamHandlerConfig, input_stream_handler);
  QVPIPE_CONFIG_RECORD(ExtractFrameConfig, extract_frame);

 public:
  GraphConfig() = default;
  // Default construction, then assignment: the copy owns its graph-level
  // records while its nodes and executors share theirs with the source's.
  GraphConfig(const GraphConfig& other);
  GraphConfig& operator=(const GraphConfig& other);

  // Fills this default graph; required "graph_name", "business_op_name",
  // "input_stream", "output_stream". Errors as GraphConfig_Node::Initialize.
  Status Initialize(const nlohmann::json& value);
  nlohmann::json ToJson() const;
};

// One log module's settings from the pipelines file.
class LogModuleConfig {
  QVPIPE_CONFIG_FIELD(std::string, module);
  QVPIPE_CONFIG_FIELD(int32_t, level) = 0;

 public:
  // The prefix switches; of the log's settings record only the nine
  // switches are used, and a record made here starts with all of them off.
  bool has_prefix() const { return prefix_ != nullptr; }
  const LogPrefixConfig& prefix() const {
    QVPIPE_CHECK(prefix_);
    return *prefix_;
  }
  LogPrefixConfig* mutable_prefix();

  nlohmann::json ToJson() const;

 private:
  std::shared_ptr<LogPrefixConfig> prefix_;
};

class Config {
  QVPIPE_CONFIG_LIST(LogModuleConfig, log);

 public:
  // Reads the "log" entries. An unreadable entry stops the walk with the
  // ERROR record "pipeline required value config not exist"; the entries
  // before it stay. An entry without "prefix" has all nine switches off.
  // Always OK.
  Status Initialize(const nlohmann::json& value);
  // {"log": [...]}; null when the list is empty.
  nlohmann::json ToJson() const;
};

class PipelineConfig_Model {
  QVPIPE_CONFIG_FIELD(std::string, path);
  QVPIPE_CONFIG_FIELD(std::string, type);
};

// The whole pipelines file.
class PipelineConfig {
  QVPIPE_CONFIG_LIST(GraphConfig, graph);
  QVPIPE_CONFIG_LIST(PipelineConfig_Model, model);
  QVPIPE_CONFIG_RECORD(Config, config);

 public:
  // Fills this default record from a parsed document: every graph of
  // "graph" (a document without it is logged at ERROR "Invalid json:" and
  // has no graphs), the "model" entries and "config". Prints "PipeLine : "
  // and each graph's name on standard output. Errors as
  // GraphConfig_Node::Initialize; the first one ends the reading.
  Status Initialize(const nlohmann::json& document);
  nlohmann::json ToJson() const;
};

// The name the pipe facade uses for the pipelines file's record.
using Pipelines = PipelineConfig;

}  // namespace qvpipe
