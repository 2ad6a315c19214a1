// Construction of a node from the validated configuration, the wiring of
// its streams, the setters before a run and its debug texts.
#include "calculator/calculator_node.h"

#include <set>

#include "instance/calculator/customize_op.h"
#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace calculator_node_text {

// Each "$i" in turn: its first occurrence in the text as it stands is
// replaced by argument i, so earlier arguments take part in later searches.
std::string SubstituteEach(std::string text, const std::vector<std::string>& arguments) {
  // With the text "$0 $1" and the arguments "a$1" and "b", the first round gives "a$1 $1" and the
  // second "ab $1". A placeholder that does not occur is skipped and its argument dropped.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string placeholder = "$" + std::to_string(i);
    const size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), arguments[i]);
  }
  return text;
}

}  // namespace calculator_node_text

CalculatorNode::CalculatorNode() = default;

// Members go in reverse declaration order, the calculator last.
CalculatorNode::~CalculatorNode() = default;

// Valid once Initialize has stored the graph and the node id, since the id is used as an unchecked
// index. The reference points into the validated graph, which therefore has to outlive this node.
const NodeTypeInfo& CalculatorNode::TypeInfo() const {
  return validated_graph_->CalculatorInfos()[static_cast<size_t>(node_id_)];
}

const std::string& CalculatorNode::RegistryNamespace() const {
  return validated_graph_->Config().registry_namespace();
}

// Builds the node in dependent steps: identity and options, output handler and streams, calculator
// state, contexts, then input handler and streams. The validated graph is kept as a raw pointer
// and its configuration is modified in place. A failing step returns at once and leaves the later
// members unset.
Status CalculatorNode::Initialize(ValidatedGraphConfig* validated_graph, int node_id,
                                  InputStreamManager* input_stream_managers,
                                  OutputStreamManager* output_stream_managers,
                                  int* buffer_size_hint) {
  QVPIPE_RET_CHECK(buffer_size_hint) << "buffer_size_hint is NULL";
  QVPIPE_RET_CHECK(validated_graph) << "validated_graph is NULL";
  QVPIPE_RET_CHECK(node_id >= 0 && node_id < validated_graph->Config().node_size())
      << "no node " << node_id;
  // Both members must be set before TypeInfo() is called below, because it reads them to find this
  // node's entry.
  node_id_ = node_id;
  validated_graph_ = validated_graph;
  GraphConfig& graph_config = validated_graph_->MutableConfig();
  GraphConfig_Node& node_config = *graph_config.mutable_node(static_cast<size_t>(node_id));
  const NodeTypeInfo& node_type_info = TypeInfo();

  const bool has_options = node_config.has_operator_options();
  if (has_options) input_batch_ = node_config.operator_options().input_batch();
  // A CustomizeOp without operator options falls through to the last branch and is not an
  // operator, so CreateOperator, BypassOperator and DestroyOperator refuse it. A
  // DistributionCalculator without options likewise loses its kind, which FindUpstreamInputIndex
  // and ControlNode depend on.
  if (node_config.calculator() == "CustomizeOp" && has_options) {
    const OperatorOptions& options = node_config.operator_options();
    is_operator_ = true;
    op_type_ = options.type();
    schedule_priority_ = options.schedule_priority();
    related_ = options.related();
    op_category_ = options.op_category();
    inout_different_ = options.inout_different();
    node_kind_ = kOperatorNode;
  } else if (node_config.calculator() == "DistributionCalculator" && has_options) {
    is_operator_ = false;
    related_ = node_config.operator_options().related();
    node_kind_ = kDistributionNode;
  } else {
    is_operator_ = false;
    node_kind_ = kOtherNode;
  }
  operator_status_.store(OperatorStatus::INIT);
  name_ = ValidatedGraphConfig::NodeNameForIndex(graph_config, node_id);
  // Zero stands for an unset limit and becomes 1, meaning one invocation at a time. Values above 1
  // make the node parallel, which changes how the handlers and contexts are constructed and turns
  // on the batch limit check.
  max_in_flight_ = node_config.max_in_flight() == 0 ? 1 : node_config.max_in_flight();

  if (!node_config.executor().empty()) {
    // A non-empty executor field serves as a switch here: the graph's name is taken, not the
    // field's own text. The CPU list is considered just when that field is empty.
    executor_ = graph_config.graph_name();
  } else if (has_options && !node_config.operator_options().cpu_id().empty()) {
    const std::vector<int32_t>& ids = node_config.operator_options().cpu_id();
    std::string joined;
    // The set sorts the ids and removes duplicates, so the same CPUs listed in another order give
    // the same executor name. The list 3, 1, 3 becomes "13".
    for (int32_t id : std::set<int32_t>(ids.begin(), ids.end())) joined += std::to_string(id);
    executor_ = joined;
  }
  source_layer_ = node_config.source_layer();

  // The defaults are written back so that later readers of the
  // configuration see the handlers the node runs with.
  OutputStreamHandlerConfig& output_handler_config = *node_config.mutable_output_stream_handler();
  // The handler has to exist before InitializeOutputStreams attaches the stream managers to it.
  QVPIPE_RETURN_IF_ERROR(InitializeOutputStreamHandler(
      output_handler_config, node_type_info.Contract().Outputs().TagMap()));
  QVPIPE_RETURN_IF_ERROR(InitializeOutputStreams(output_stream_managers));

  // DebugName checks for this state, so it must not be called for messages earlier in the
  // initialization.
  calculator_state_ =
      std::make_unique<CalculatorState>(name_, node_id_, node_config.calculator(), node_config);
  *buffer_size_hint = node_config.buffer_size_hint();
  // The input and output handlers both work on this one context manager; the last argument tells
  // it whether several invocations may be in flight together.
  calculator_context_manager_.Initialize(
      calculator_state_.get(), node_type_info.Contract().Inputs().TagMap(),
      node_type_info.Contract().Outputs().TagMap(), max_in_flight_ > 1);

  InputStreamHandlerConfig& own_input_config = *node_config.mutable_input_stream_handler();
  InputStreamHandlerConfig type_info_config;
  InputStreamHandlerConfig* input_config = &own_input_config;
  // The calculator type's own sync policy is a fallback, used when the node's configuration names
  // no input handler. If the type has no policy either, the name stays empty and
  // InitializeInputStreamHandler returns an error.
  if (own_input_config.input_stream_handler().empty() &&
      !node_type_info.InputStreamSyncPolicy().empty()) {
    type_info_config.set_input_stream_sync_policy(node_type_info.InputStreamSyncPolicy());
    type_info_config.mutable_options()
        ->GetExtensionISHSyncSet(QvPipeOptions::kSyncSetExtension)
        ->set_sync_set(node_type_info.SyncSets());
    type_info_config.set_input_stream_handler("IntraFrameSyncSet");
    input_config = &type_info_config;
  }
  QVPIPE_RETURN_IF_ERROR(
      InitializeInputStreamHandler(*input_config, node_type_info.Contract().Inputs().TagMap()));
  // This needs the input handler made just above, as the limits are tried out on the handler
  // itself.
  QVPIPE_RETURN_IF_ERROR(CheckParallelBatchLimits(node_config));
  return InitializeInputStreams(input_stream_managers, output_stream_managers);
}

// A parallel node's batch limits are read again at every scheduling round,
// where a refusal would stop the node for good; refuse it here instead.
Status CalculatorNode::CheckParallelBatchLimits(const GraphConfig_Node& node_config) const {
  if (max_in_flight_ <= 1) return OkStatus();
  const OperatorOptions defaults;
  // A node without operator options is checked with the default-constructed values, so it goes
  // through the same two setters as a configured one.
  const OperatorOptions& options =
      node_config.has_operator_options() ? node_config.operator_options() : defaults;
  QVPIPE_RETURN_IF_ERROR(input_stream_handler_->SetMinBatchSize(options.min_frame_size()));
  return input_stream_handler_->SetMaxBatchSize(options.frame_size());
}

Status CalculatorNode::InitializeOutputStreams(OutputStreamManager* output_stream_managers) {
  QVPIPE_RET_CHECK(output_stream_managers) << "output_stream_managers is NULL";
  const NodeTypeInfo& node_type_info = TypeInfo();
  QVPIPE_RET_CHECK_LE(0, node_type_info.OutputStreamBaseIndex());
  // The node's outputs occupy a consecutive run in the graph-wide array, so the handler receives a
  // pointer to the first of them. The base index is checked for being negative, but not against
  // the array's length, which this method does not know.
  QVPIPE_RETURN_IF_ERROR(output_stream_handler_->AttachOutputStreamManagers(
      &output_stream_managers[node_type_info.OutputStreamBaseIndex()]));
  output_stream_handler_->SetNode(this);
  return OkStatus();
}

// Connects each input to the output that feeds it. The graph numbers all input streams in one flat
// sequence, and this node's inputs start at its base index: with base 3, local input 1 is flat
// input 4, whose entry names the upstream output.
Status CalculatorNode::InitializeInputStreams(InputStreamManager* input_stream_managers,
                                              OutputStreamManager* output_stream_managers) {
  QVPIPE_RET_CHECK(input_stream_managers) << "input_stream_managers is NULL";
  QVPIPE_RET_CHECK(output_stream_managers) << "output_stream_managers is NULL";
  const NodeTypeInfo& node_type_info = TypeInfo();
  QVPIPE_RET_CHECK_LE(0, node_type_info.InputStreamBaseIndex());
  const int base = node_type_info.InputStreamBaseIndex();
  QVPIPE_RETURN_IF_ERROR(
      input_stream_handler_->AttachInputStreamManagers(&input_stream_managers[base]));
  const std::vector<EdgeInfo>& inputs = validated_graph_->InputStreamInfos();
  for (int id = 0; id < input_stream_handler_->NumInputStreams(); ++id) {
    const int flat_index = base + id;
    const int output_stream_index = inputs[static_cast<size_t>(flat_index)].upstream;
    QVPIPE_RET_CHECK_LE(0, output_stream_index);
    QVPIPE_LOG(TRACE) << "Adding mirror for input stream with id " << id << " and flat index "
                      << flat_index << " which will be connected to output stream with flat index "
                      << output_stream_index;
    OutputStreamManager& upstream = output_stream_managers[output_stream_index];
    // The upstream output keeps a raw pointer to this node's input handler, so the handler must
    // not be replaced while that connection is in use.
    upstream.AddMirror(input_stream_handler_.get(), id, flat_index);
    // Remembers which flat input leads to which upstream node, for FindUpstreamInputIndex. If one
    // node feeds several inputs, the last index replaces the earlier ones. An output without a
    // node gets no entry.
    if (upstream.Node() != nullptr) upstream_input_index_[upstream.Node()] = flat_index;
  }
  return OkStatus();
}

Status CalculatorNode::InitializeInputStreamHandler(
    InputStreamHandlerConfig& handler_config, const std::shared_ptr<tool::TagMap>& input_tag_map) {
  const std::string& input_stream_handler_name = handler_config.input_stream_handler();
  QVPIPE_RET_CHECK(!input_stream_handler_name.empty());
  const QvPipeOptions& options = *handler_config.mutable_options();
  InputStreamHandlerRegistry* registry = InputStreamHandlerRegistry::Get();
  // The name is resolved relative to the graph's registry namespace first. The handler gets the
  // address of calculator_context_manager_, a member of this node, so the node must stay at the
  // same address for as long as the handler lives.
  auto made =
      registry->Invoke(registry->GetQualifiedName(RegistryNamespace(), input_stream_handler_name),
                       input_tag_map, &calculator_context_manager_, options, max_in_flight_ > 1);
  if (!made.ok()) {
    return StatusBuilder(made.status(), __FILE__, __LINE__)
           << "\"" << input_stream_handler_name << "\" is not a registered input stream handler.";
  }
  input_stream_handler_ = std::move(made).value();
  return OkStatus();
}

Status CalculatorNode::InitializeOutputStreamHandler(
    OutputStreamHandlerConfig& handler_config,
    const std::shared_ptr<tool::TagMap>& output_tag_map) {
  const std::string& output_stream_handler_name = handler_config.output_stream_handler();
  QVPIPE_RET_CHECK(!output_stream_handler_name.empty());
  const QvPipeOptions& options = *handler_config.mutable_options();
  OutputStreamHandlerRegistry* registry = OutputStreamHandlerRegistry::Get();
  auto made =
      registry->Invoke(registry->GetQualifiedName(RegistryNamespace(), output_stream_handler_name),
                       output_tag_map, &calculator_context_manager_, options, max_in_flight_ > 1);
  if (!made.ok()) {
    return StatusBuilder(made.status(), __FILE__, __LINE__)
           << "\"" << output_stream_handler_name << "\" is not a registered output stream handler.";
  }
  output_stream_handler_ = std::move(made).value();
  return OkStatus();
}

// Must come before the node is opened; a later call trips the check. The comparison relies on the
// numeric order of the node states, so a new state has to be placed with that in mind.
void CalculatorNode::SetExecutor(const std::string& executor) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  QVPIPE_CHECK_LT(status_, kStateOpened);
  executor_ = executor;
}

void CalculatorNode::SetMaxInputStreamQueueSize(int32_t max_queue_size) {
  QVPIPE_CHECK(input_stream_handler_);
  input_stream_handler_->SetMaxQueueSizeAll(max_queue_size);
}

void CalculatorNode::SetQueueSizeCallbacks(InputStreamManager::QueueSizeCallback becomes_full,
                                           InputStreamManager::QueueSizeCallback becomes_not_full) {
  QVPIPE_CHECK(input_stream_handler_);
  input_stream_handler_->SetQueueSizeCallbacks(std::move(becomes_full),
                                               std::move(becomes_not_full));
}

Status CalculatorNode::Flush(const FlushParam& param) {
  return input_stream_handler_->Flush(param);
}

// Names the node by its first output stream, or by its id and input streams when it has no named
// output. Several callers hold status_mutex_ while they call this, so it must not take that mutex
// itself or they would deadlock.
std::string CalculatorNode::DebugName() const {
  QVPIPE_CHECK(calculator_state_);
  const std::string first = output_stream_handler_->FirstOutputStreamName();
  if (!first.empty()) {
    return calculator_node_text::SubstituteEach(
        "[$0, $1 with output stream: $2]",
        {calculator_state_->NodeName(), calculator_state_->CalculatorType(), first});
  }
  return calculator_node_text::SubstituteEach(
      "[$0, $1 with node ID: $2 and $3]",
      {calculator_state_->NodeName(), calculator_state_->CalculatorType(), std::to_string(node_id_),
       input_stream_handler_->DebugStreamNames()});
}

// Fills in "$0" alone; a format with further placeholders would keep them as text.
std::string CalculatorNode::Substitute(const std::string& format, const std::string& argument) {
  return calculator_node_text::SubstituteEach(format, {argument});
}

std::vector<InputStreamHandler::QueueSizes> CalculatorNode::InputQueueSizes() {
  return input_stream_handler_->InputQueueSizes();
}

void CalculatorNode::RemainQueInfo(const std::string& path, int32_t size_limit_kib) {
  input_stream_handler_->RemainQueInfo(path, size_limit_kib);
}

void CalculatorNode::ShardQueueInfo(const std::string& path, int32_t size_limit_kib) {
  input_stream_handler_->ShardQueueInfo(path, size_limit_kib);
}

std::vector<InputStreamManager::Statistics> CalculatorNode::InputQueInfo() {
  return input_stream_handler_->InputQueueStatistics();
}

ScheduleStatistics CalculatorNode::ScheduleInfo() {
  return input_stream_handler_->GetScheduleStatistics();
}

}  // namespace qvpipe
