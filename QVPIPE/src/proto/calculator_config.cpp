/*
 * Reads a pipeline's JSON document into configuration records and writes the records back as JSON.
 * PipelineConfig::Initialize works downwards through graphs, nodes and handlers, and the first
 * error is returned up the chain at once; the "log" list is the exception, where an error only
 * ends the list. Optional sub-records sit behind pointers that stay null when their key is absent,
 * and ToJson then leaves the key out. The hand-written assignments copy such sub-records by value
 * through the mutable accessors, and only where the source has them.
 */
#include "proto/calculator_config.h"

#include <cstdio>

#include "proto/json_value_reader.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace calculator_config {

// Whether a handler's options are copied by the assignments: they must exist
// and carry a thread-pool record or a non-empty sync-set list; options with
// only a default-handler record count as none.
bool HandlerOptionsAreCopied(const InputStreamHandlerConfig& handler) {
  return handler.has_options() &&
         (handler.options().HasExtension(QvPipeOptions::kThreadPoolExtension) ||
          handler.options().HasExtension(QvPipeOptions::kSyncSetExtension));
}

// The policy and the handler name are always overwritten. The options are copied only when
// HandlerOptionsAreCopied accepts them; otherwise the destination's options stay as they were.
void AssignInputStreamHandler(const InputStreamHandlerConfig& from, InputStreamHandlerConfig* to) {
  to->set_input_stream_sync_policy(from.input_stream_sync_policy());
  to->set_input_stream_handler(from.input_stream_handler());
  if (HandlerOptionsAreCopied(from)) to->mutable_options()->CopyFrom(from.options());
}

// Reads a sub-record from `key` when `value` is an object holding it.
template <typename Record>
Status ReadRecord(const nlohmann::json& value, const char* key, std::shared_ptr<Record>* record) {
  const nlohmann::json* member = FindJsonMember(value, key);
  // An absent key is not an error: *record keeps its present value, which is null for a record not
  // yet read.
  if (member == nullptr) return OkStatus();
  auto read = std::make_shared<Record>();
  // The new record is filled before it is stored, so a failed Initialize leaves *record untouched.
  QVPIPE_RETURN_IF_ERROR(read->Initialize(*member));
  *record = std::move(read);
  return OkStatus();
}

// Appends to infos one element at a time. When an element fails, those before it are already in
// the list, so a caller that gets an error should drop the whole list.
Status ReadInputStreamInfo(const nlohmann::json& value, std::vector<InputStreamInfo>* infos) {
  const nlohmann::json* member = FindJsonMember(value, "input_stream_info");
  if (member == nullptr) return OkStatus();
  for (const nlohmann::json& element : *member) {
    // A fresh object for each element, so no value carries over from the one before.
    InputStreamInfo info;
    QVPIPE_RETURN_IF_ERROR(
        getValueFromJson(element, "input_stream", info.mutable_input_stream(), true));
    QVPIPE_RETURN_IF_ERROR(getValueFromJson(element, "back_edge", info.mutable_back_edge(), true));
    infos->push_back(std::move(info));
  }
  return OkStatus();
}

Status ReadBusinessOpInfo(const nlohmann::json& value,
                          std::shared_ptr<GraphConfig_BusinessOpInfo>* record) {
  const nlohmann::json* member = FindJsonMember(value, "business_op_info");
  if (member == nullptr) return OkStatus();
  // Filled on the side and stored after the last field, so an error leaves the old pointer in
  // *record.
  auto read = std::make_shared<GraphConfig_BusinessOpInfo>();
  QVPIPE_RETURN_IF_ERROR(
      getValueFromJson(*member, "business_op_name", read->mutable_business_op_name(), false));
  QVPIPE_RETURN_IF_ERROR(
      getValueFromJson(*member, "business_op_type", read->mutable_business_op_type(), false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*member, "business_op_conf_file",
                                          read->mutable_business_op_conf_file(), false));
  *record = std::move(read);
  return OkStatus();
}

// One "log" element; an error ends the walk over the list.
Status ReadLogModule(const nlohmann::json& element, LogModuleConfig* module) {
  // Keys can only be looked up in an object; a bare string or number in the list is reported as an
  // error instead.
  if (!element.is_object()) {
    return Status(StatusCode::kInvalidArgument, "log module entry is not an object");
  }
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(element, "module", module->mutable_module(), false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(element, "level", module->mutable_level(), false));
  // Called before the lookup so that the prefix record exists, with its switches off, even when
  // the early return below is taken.
  LogPrefixConfig* prefix = module->mutable_prefix();
  const nlohmann::json* switches = FindJsonMember(element, "prefix");
  // Without a "prefix" entry the module keeps all nine switches off.
  if (switches == nullptr) return OkStatus();
  // An absent prefix is fine, but one of another kind, such as "prefix": true, is an error and
  // ends the caller's walk.
  if (!switches->is_object()) {
    return Status(StatusCode::kInvalidArgument, "log module prefix is not an object");
  }
  // The switches are written straight into the module's record, so an error part way leaves some
  // of them set. Config::Initialize copes by dropping the module.
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "keyword", &prefix->keyword, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "module", &prefix->module, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "level", &prefix->level, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "time", &prefix->time, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "pid", &prefix->pid, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "tid", &prefix->tid, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "filename", &prefix->filename, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "func", &prefix->func, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(*switches, "line", &prefix->line, false));
  return OkStatus();
}

}  // namespace calculator_config

// The fields are read straight into this object, so those read before an error keep their new
// values. ReadRecord avoids exposing that by working on a record of its own.
Status InputStreamHandlerConfig::Initialize(const nlohmann::json& value) {
  QVPIPE_RETURN_IF_ERROR(
      getValueFromJson(value, "input_stream_sync_policy", &input_stream_sync_policy_, false));
  QVPIPE_RETURN_IF_ERROR(
      getValueFromJson(value, "input_stream_handler", &input_stream_handler_, false));
  QVPIPE_RETURN_IF_ERROR(calculator_config::ReadRecord(value, "options", &options_));
  QVPIPE_MODULE_LOG("AI", TRACE) << "ISH input: \n" << JsonDump(value);
  // Dumps the record as written back, next to the input above, so the trace shows what was
  // understood.
  QVPIPE_MODULE_LOG("AI", TRACE) << "ISH output:\n" << JsonDump(ToJson());
  return OkStatus();
}

nlohmann::json InputStreamHandlerConfig::ToJson() const {
  nlohmann::json json;
  json["input_stream_sync_policy"] = input_stream_sync_policy_;
  // An empty name is left out, while the policy above is written in any case.
  if (!input_stream_handler_.empty()) json["input_stream_handler"] = input_stream_handler_;
  if (options_ != nullptr) {
    nlohmann::json options = options_->ToJson();
    // Options that exist but produce an empty object get no key, so a reader does not see a bare
    // "options" entry.
    if (!JsonIsEmpty(options)) json["options"] = std::move(options);
  }
  return json;
}

nlohmann::json OutputStreamHandlerConfig::ToJson() const {
  nlohmann::json json;
  // Written even when empty, unlike the handler name of the input side.
  json["output_stream_handler"] = output_stream_handler_;
  if (options_ != nullptr) {
    nlohmann::json options = options_->ToJson();
    if (!JsonIsEmpty(options)) json["options"] = std::move(options);
  }
  return json;
}

ExecutorConfig& ExecutorConfig::operator=(const ExecutorConfig& other) {
  if (this == &other) return *this;
  name_ = other.name_;
  type_ = other.type_;
  // The contents are copied rather than the pointer shared. If the source has no options, the ones
  // already here are kept.
  if (other.options_ != nullptr) mutable_options()->CopyFrom(*other.options_);
  return *this;
}

// With no field set the result is a JSON null, since a default value becomes an object only at the
// first key. GraphConfig::ToJson relies on this to leave out such executors.
nlohmann::json ExecutorConfig::ToJson() const {
  nlohmann::json json;
  if (!name_.empty()) json["name"] = name_;
  if (!type_.empty()) json["type_"] = type_;
  if (options_ != nullptr) json["options"] = options_->ToJson();
  return json;
}

// Plain fields and lists are replaced, while sub-records are merged: one present in the source is
// written into this node's record, and one absent there leaves this node's record alone. Assigning
// to a node that already has an input handler from one without it therefore keeps the handler.
GraphConfig_Node& GraphConfig_Node::operator=(const GraphConfig_Node& other) {
  if (this == &other) return *this;
  name_ = other.name_;
  calculator_ = other.calculator_;
  executor_ = other.executor_;
  input_stream_ = other.input_stream_;
  output_stream_ = other.output_stream_;
  input_stream_info_ = other.input_stream_info_;
  if (other.input_stream_handler_ != nullptr) {
    // Shares the option rule with GraphConfig, so both levels treat handler options alike.
    calculator_config::AssignInputStreamHandler(*other.input_stream_handler_,
                                                mutable_input_stream_handler());
  }
  if (other.output_stream_handler_ != nullptr) {
    OutputStreamHandlerConfig* handler = mutable_output_stream_handler();
    handler->set_output_stream_handler(other.output_stream_handler_->output_stream_handler());
    // Output options are copied whenever they exist, without the extension test used for input
    // handlers.
    if (other.output_stream_handler_->has_options()) {
      handler->mutable_options()->CopyFrom(other.output_stream_handler_->options());
    }
  }
  if (other.operator_options_ != nullptr) *mutable_operator_options() = *other.operator_options_;
  return *this;
}

// Stops at the first field that fails and leaves the earlier ones filled. GraphConfig::Initialize
// reads into a local node, so a half-read node does not reach its list.
Status GraphConfig_Node::Initialize(const nlohmann::json& value) {
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "name", &name_, true));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "calculator", &calculator_, true));
  QVPIPE_RETURN_IF_ERROR(getArrayVlaueFromJson(value, "input_stream", &input_stream_, true));
  QVPIPE_RETURN_IF_ERROR(getArrayVlaueFromJson(value, "output_stream", &output_stream_, true));
  QVPIPE_RETURN_IF_ERROR(calculator_config::ReadInputStreamInfo(value, &input_stream_info_));
  QVPIPE_RETURN_IF_ERROR(
      calculator_config::ReadRecord(value, "input_stream_handler", &input_stream_handler_));
  QVPIPE_RETURN_IF_ERROR(
      calculator_config::ReadRecord(value, "operator_options", &operator_options_));
  QVPIPE_RETURN_IF_ERROR(
      calculator_config::ReadRecord(value, "calculator_options", &calculator_options_));
  QVPIPE_MODULE_LOG("AI", TRACE) << "node input:\n" << JsonDump(value);
  QVPIPE_MODULE_LOG("AI", TRACE) << "node output:\n" << JsonDump(ToJson());
  return OkStatus();
}

nlohmann::json GraphConfig_Node::ToJson() const {
  nlohmann::json json;
  // The name and the calculator are written even when empty; the lists below get a key only when
  // they hold something.
  json["name"] = name_;
  json["calculator"] = calculator_;
  if (!input_stream_.empty()) json["input_stream"] = input_stream_;
  if (!output_stream_.empty()) json["output_stream"] = output_stream_;
  // The key is created by the first push_back, which turns a JSON null into an array, so a node
  // without infos has no "input_stream_info". The nested braces become an object because each
  // inner pair starts with a string.
  for (const InputStreamInfo& info : input_stream_info_) {
    // back_edge goes out as the text "true" or "false".
    json["input_stream_info"].push_back({{"input_stream", info.input_stream()},
                                         {"back_edge", info.back_edge() ? "true" : "false"}});
  }
  if (input_stream_handler_ != nullptr) {
    json["input_stream_handler"] = input_stream_handler_->ToJson();
  }
  if (operator_options_ != nullptr) json["operator_options"] = operator_options_->ToJson();
  // The record alone is not enough: the key is written only when it also holds a distribution.
  if (calculator_options_ != nullptr && calculator_options_->FindDistribution() != nullptr) {
    json["calculator_options"] = calculator_options_->ToJson();
  }
  // Zero counts as not set here and for the other numbers below, so it gets no key.
  if (max_in_flight_ != 0) json["max_in_flight"] = max_in_flight_;
  if (source_layer_ != 0) json["source_layer"] = source_layer_;
  if (!executor_.empty()) json["executor"] = executor_;
  if (buffer_size_hint_ != 0) json["buffer_size_hint"] = buffer_size_hint_;
  if (output_stream_handler_ != nullptr) {
    json["output_stream_handler"] = output_stream_handler_->ToJson();
  }
  return json;
}

// Assigns onto freshly constructed members, so copying and assigning follow the same rules for
// sub-records.
GraphConfig::GraphConfig(const GraphConfig& other) { *this = other; }

// Like the node's assignment, it replaces plain fields and lists but writes a sub-record only if
// the source has one. A new plain field has to be added here by hand, or copies will silently lack
// it.
GraphConfig& GraphConfig::operator=(const GraphConfig& other) {
  if (this == &other) return *this;
  graph_name_ = other.graph_name_;
  business_op_name_ = other.business_op_name_;
  input_stream_ = other.input_stream_;
  output_stream_ = other.output_stream_;
  threadpool_policy_ = other.threadpool_policy_;
  alg_conf_file_ = other.alg_conf_file_;
  thread_policy_ = other.thread_policy_;
  registry_namespace_ = other.registry_namespace_;
  exec_mode_ = other.exec_mode_;
  max_camera_count_ = other.max_camera_count_;
  async_depth_ = other.async_depth_;
  thread_priority_ = other.thread_priority_;
  num_threads_ = other.num_threads_;
  num_threads_per_cpu_ = other.num_threads_per_cpu_;
  debug_ = other.debug_;
  parallel_create_ = other.parallel_create_;
  max_queue_size_ = other.max_queue_size_;
  report_deadlock_ = other.report_deadlock_;
  nnruntime_ = other.nnruntime_;
  exclusive_thread_ = other.exclusive_thread_;
  // Element-wise as std::vector assigns: new elements are copy-constructed
  // (sharing their records), existing ones assigned.
  node_ = other.node_;
  executor_ = other.executor_;
  // Copied by value through the accessor, so the two graphs do not share one record after this
  // line.
  if (other.business_op_info_ != nullptr) *mutable_business_op_info() = *other.business_op_info_;
  if (other.input_stream_handler_ != nullptr) {
    calculator_config::AssignInputStreamHandler(*other.input_stream_handler_,
                                                mutable_input_stream_handler());
  }
  if (other.extract_frame_ != nullptr) *mutable_extract_frame() = *other.extract_frame_;
  return *this;
}

// Nodes are read first, then handlers and plain fields, and the first error ends the reading.
// Nodes and streams belong to one description, so use a new object for each document: node_ is
// appended to, and a second call would add its nodes behind the old ones.
Status GraphConfig::Initialize(const nlohmann::json& value) {
  // A graph without "node" is accepted and has an empty node list.
  if (const nlohmann::json* nodes = FindJsonMember(value, "node")) {
    for (const nlohmann::json& element : *nodes) {
      GraphConfig_Node node;
      QVPIPE_RETURN_IF_ERROR(node.Initialize(element));
      // Reached only after the node was read in full, so the list holds no failed node.
      node_.push_back(std::move(node));
    }
  }
  QVPIPE_RETURN_IF_ERROR(calculator_config::ReadBusinessOpInfo(value, &business_op_info_));
  QVPIPE_RETURN_IF_ERROR(
      calculator_config::ReadRecord(value, "input_stream_handler", &input_stream_handler_));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "graph_name", &graph_name_, true));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "business_op_name", &business_op_name_, true));
  QVPIPE_RETURN_IF_ERROR(getArrayVlaueFromJson(value, "input_stream", &input_stream_, true));
  QVPIPE_RETURN_IF_ERROR(getArrayVlaueFromJson(value, "output_stream", &output_stream_, true));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "async_depth", &async_depth_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "max_camera_count", &max_camera_count_, false));
  // The count sizes the camera table and the per-camera expansion.
  if (max_camera_count_ > kMaxCameraCount) {
    // The test is strictly greater, so a count equal to kMaxCameraCount passes. The message
    // carries the limit, the value found and the key.
    return Status(StatusCode::kInvalidArgument, "value above " + std::to_string(kMaxCameraCount) +
                                                    ": " + std::to_string(max_camera_count_) +
                                                    " key:max_camera_count");
  }
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "thread_policy", &thread_policy_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "thread_priority", &thread_priority_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "num_threads", &num_threads_, false));
  QVPIPE_RETURN_IF_ERROR(
      getValueFromJson(value, "num_threads_per_cpu", &num_threads_per_cpu_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "debug", &debug_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "parallel_create", &parallel_create_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "threadpool_policy", &threadpool_policy_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "alg_conf_file", &alg_conf_file_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "nnruntime", &nnruntime_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "exec_mode", &exec_mode_, false));
  QVPIPE_RETURN_IF_ERROR(getValueFromJson(value, "exclusive_thread", &exclusive_thread_, false));
  QVPIPE_RETURN_IF_ERROR(calculator_config::ReadRecord(value, "extract_frame", &extract_frame_));
  QVPIPE_MODULE_LOG("AI", TRACE) << "graph input:" << JsonDump(value);
  QVPIPE_MODULE_LOG("AI", TRACE) << "graph output: " << JsonDump(ToJson());
  return OkStatus();
}

// The names and stream lists at the top are written even when empty. For the rest, zero, false and
// empty text mean not set and produce no key.
nlohmann::json GraphConfig::ToJson() const {
  nlohmann::json json;
  json["graph_name"] = graph_name_;
  json["business_op_name"] = business_op_name_;
  json["input_stream"] = input_stream_;
  json["output_stream"] = output_stream_;
  // The key appears with the first node, so a graph without nodes has no "node" entry rather than
  // an empty array.
  for (const GraphConfig_Node& node : node_) json["node"].push_back(node.ToJson());
  if (business_op_info_ != nullptr) {
    json["business_op_info"] = {
        {"business_op_name", business_op_info_->business_op_name()},
        {"business_op_type", business_op_info_->business_op_type()},
        {"business_op_conf_file", business_op_info_->business_op_conf_file()}};
  }
  if (async_depth_ != 0) json["async_depth"] = async_depth_;
  if (max_camera_count_ != 0) json["max_camera_count"] = max_camera_count_;
  if (!thread_policy_.empty()) json["thread_policy"] = thread_policy_;
  if (thread_priority_ != 0) json["thread_priority"] = thread_priority_;
  if (num_threads_ != 0) json["num_threads"] = num_threads_;
  if (num_threads_per_cpu_ != 0) json["num_threads_per_cpu"] = num_threads_per_cpu_;
  if (debug_) json["debug"] = true;
  if (parallel_create_) json["parallel_create"] = true;
  if (!threadpool_policy_.empty()) json["threadpool_policy"] = threadpool_policy_;
  if (!alg_conf_file_.empty()) json["alg_conf_file"] = alg_conf_file_;
  if (nnruntime_) json["nnruntime"] = true;
  if (exclusive_thread_) json["exclusive_thread"] = true;
  if (extract_frame_ != nullptr) json["extract_frame"] = extract_frame_->ToJson();
  if (max_queue_size_ != 0) json["max_queue_size"] = max_queue_size_;
  if (report_deadlock_) json["report_deadlock"] = true;
  // Executors whose object comes out empty are left out; the rest close up.
  for (const ExecutorConfig& executor : executor_) {
    nlohmann::json object = executor.ToJson();
    // Of three executors with nothing set in the second, two are written, and the one at index 2
    // moves to index 1.
    if (!JsonIsEmpty(object)) json["executor"].push_back(std::move(object));
  }
  return json;
}

// Creates the record on first use and returns a pointer the module still owns. The nine switches
// are assigned explicitly, so the starting state does not depend on the defaults of
// LogPrefixConfig.
LogPrefixConfig* LogModuleConfig::mutable_prefix() {
  if (prefix_ == nullptr) {
    prefix_ = std::make_shared<LogPrefixConfig>();
    prefix_->keyword = prefix_->module = prefix_->level = prefix_->time = prefix_->pid =
        prefix_->tid = prefix_->filename = prefix_->func = prefix_->line = false;
  }
  return prefix_.get();
}

// Writes a full prefix object even if none was read: the local record with its switches off stands
// in, which lets this const method avoid creating prefix_.
nlohmann::json LogModuleConfig::ToJson() const {
  LogPrefixConfig off;
  off.keyword = off.module = off.level = off.time = off.pid = off.tid = off.filename = off.func =
      off.line = false;
  // Both branches are objects of the same type, so the reference binds to one of them without a
  // copy; off has to live until the end of the method.
  const LogPrefixConfig& prefix = prefix_ != nullptr ? *prefix_ : off;
  nlohmann::json json;
  json["module"] = module_;
  json["level"] = level_;
  // The func switch has no written key.
  json["prefix"] = {{"keyword", prefix.keyword},   {"module", prefix.module},
                    {"level_", prefix.level},      {"time", prefix.time},
                    {"pid", prefix.pid},           {"tid", prefix.tid},
                    {"filename", prefix.filename}, {"line", prefix.line}};
  return json;
}

// Returns success even when an element is bad: the walk stops there and the modules before it are
// kept. With three elements and an error in the second, log_ gains only the first, and the third
// is not looked at.
Status Config::Initialize(const nlohmann::json& value) {
  const nlohmann::json* modules = FindJsonMember(value, "log");
  if (modules == nullptr) return OkStatus();
  for (const nlohmann::json& element : *modules) {
    // Read into a local and moved into the list only on success, so a partly filled module is
    // discarded at the break.
    LogModuleConfig module;
    if (!calculator_config::ReadLogModule(element, &module).ok()) {
      QVPIPE_MODULE_LOG("AI", ERROR) << "pipeline required value config not exist";
      break;
    }
    log_.push_back(std::move(module));
  }
  return OkStatus();
}

nlohmann::json Config::ToJson() const {
  nlohmann::json json;
  // Without modules no key is ever set, and the result is a JSON null instead of an empty object.
  for (const LogModuleConfig& module : log_) json["log"].push_back(module.ToJson());
  return json;
}

// Entry point for a whole document. Errors in a graph, a model or the "config" record are returned
// at once, with the graphs and models read so far left in place; the list of names is printed only
// after all three parts succeed.
Status PipelineConfig::Initialize(const nlohmann::json& document) {
  if (const nlohmann::json* graphs = FindJsonMember(document, "graph")) {
    for (const nlohmann::json& element : *graphs) {
      GraphConfig graph;
      QVPIPE_RETURN_IF_ERROR(graph.Initialize(element));
      graph_.push_back(std::move(graph));
    }
  } else {
    // A missing "graph" is logged but does not stop the reading; models and config are still
    // taken, and the call can succeed with no graphs.
    QVPIPE_MODULE_LOG("AI", ERROR) << "Invalid json:" << JsonDump(document);
  }
  if (const nlohmann::json* models = FindJsonMember(document, "model")) {
    for (const nlohmann::json& element : *models) {
      PipelineConfig_Model model;
      QVPIPE_RETURN_IF_ERROR(getValueFromJson(element, "path", model.mutable_path(), true));
      QVPIPE_RETURN_IF_ERROR(getValueFromJson(element, "type", model.mutable_type(), true));
      model_.push_back(std::move(model));
    }
  }
  if (const nlohmann::json* config = FindJsonMember(document, "config")) {
    auto record = std::make_shared<Config>();
    QVPIPE_RETURN_IF_ERROR(record->Initialize(*config));
    // Stored only after its Initialize returned success, so config_ does not point at a failed
    // record.
    config_ = std::move(record);
  }
  for (const GraphConfig& graph : graph_) {
    const std::string line = "PipeLine : " + graph.graph_name() + "\n";
    // Written by length, not as a format string, so a percent sign in a graph name comes out
    // unchanged. A graph named "a" gives the line "PipeLine : a".
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  // When stdout goes to a file or a pipe it is normally fully buffered, so the flush makes the
  // names appear now.
  std::fflush(stdout);
  QVPIPE_MODULE_LOG("AI", TRACE) << "pipeline input:\n" << JsonDump(document);
  QVPIPE_MODULE_LOG("AI", TRACE) << "pipeline output:\n" << JsonDump(ToJson());
  return OkStatus();
}

nlohmann::json PipelineConfig::ToJson() const {
  nlohmann::json json;
  for (const GraphConfig& graph : graph_) json["graph"].push_back(graph.ToJson());
  // As with graphs, the key exists only when there is at least one model; each becomes an object
  // with a path and a type.
  for (const PipelineConfig_Model& model : model_) {
    json["model"].push_back({{"path", model.path()}, {"type", model.type()}});
  }
  // A config that was read but holds no log modules is written as "config": null, because
  // Config::ToJson then returns a null value.
  if (config_ != nullptr) json["config"] = config_->ToJson();
  return json;
}

}  // namespace qvpipe
