/*
 * Sets a graph up from a validated config and looks after state that its runs share: recorded
 * errors and the throttling of sources. Initialize creates executors, then stream managers, then
 * nodes, because nodes are given pointers to the stream manager arrays. Errors meet in
 * RecordError, which stores them under error_mutex_ and raises flags that can be read without that
 * lock. IsNodeThrottled and UnthrottleSources work on the per-node record of full streams, which
 * is sized when a run is prepared.
 */
#include "calculator/calculator_graph.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "log/qvpipe_log.h"
#include "util/status_builder.h"
#include "util/status_util.h"
#include "util/tag_map.h"

namespace qvpipe {

CalculatorGraph::CalculatorGraph()
    : counter_factory_(std::make_unique<BasicCounterFactory>()), scheduler_(this) {
  graph_input_streams_.rehash(1);
  graph_input_node_ids_.rehash(1);
}

CalculatorGraph::~CalculatorGraph() = default;

Status CalculatorGraph::Initialize(const GraphConfig& config, const CustomizeParam& param) {
  auto validated_graph = std::make_unique<ValidatedGraphConfig>();
  QVPIPE_RETURN_IF_ERROR(validated_graph->Initialize(config, param));
  return Initialize(std::move(validated_graph));
}

// Takes ownership of the config, which must have been initialized already. initialized_ is raised
// last, so a failure in any step leaves a graph that StartRun and ObserveOutputStream refuse.
Status CalculatorGraph::Initialize(std::unique_ptr<ValidatedGraphConfig> validated_graph) {
  QVPIPE_RET_CHECK(!initialized_).SetAppend() << "CalculatorGraph can be initialized only once.";
  QVPIPE_RET_CHECK(validated_graph->Initialized()) << "validated_graph is not initialized.";
  validated_graph_ = std::move(validated_graph);
  if (Config().exec_mode() != "no_thread") {
    QVPIPE_RETURN_IF_ERROR(InitializeExecutors());
  }
  QVPIPE_RETURN_IF_ERROR(InitializeStreams());
  QVPIPE_RETURN_IF_ERROR(InitializeCalculatorNodes());
  initialized_ = true;
  return OkStatus();
}

Status CalculatorGraph::InitializeStreams() {
  any_packet_type_.SetAny();
  const std::vector<EdgeInfo>& input_infos = validated_graph_->InputStreamInfos();
  input_stream_managers_ = std::make_unique<InputStreamManager[]>(input_infos.size());
  for (size_t i = 0; i < input_infos.size(); ++i) {
    QVPIPE_RETURN_IF_ERROR(input_stream_managers_[i].Initialize(
        input_infos[i].name, input_infos[i].packet_type, input_infos[i].back_edge));
  }
  const std::vector<EdgeInfo>& output_infos = validated_graph_->OutputStreamInfos();
  output_stream_managers_ = std::make_unique<OutputStreamManager[]>(output_infos.size());
  for (size_t i = 0; i < output_infos.size(); ++i) {
    QVPIPE_RETURN_IF_ERROR(
        output_stream_managers_[i].Initialize(output_infos[i].name, output_infos[i].packet_type));
  }
  StatusOr<std::shared_ptr<tool::TagMap>> input_tags =
      tool::TagMap::MakeFromNames(Config().input_stream());
  if (!input_tags.ok()) return input_tags.status();
  const std::vector<std::string>& names = (*input_tags)->Names();
  const int32_t node_count = static_cast<int32_t>(validated_graph_->CalculatorInfos().size());
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& stream_name = names[k];
    QVPIPE_RET_CHECK(graph_input_streams_.count(stream_name) == 0).SetAppend()
        << "CalculatorGraph Initialization failed, graph input stream \"" << stream_name
        << "\" was specified twice.";
    // A graph input is fed through the output manager of the same name, so the name must exist
    // among the outputs and belong to a graph input, not to a calculator.
    const int output_stream_index = validated_graph_->OutputStreamIndex(stream_name);
    QVPIPE_RET_CHECK_LE(0, output_stream_index);
    const EdgeInfo& edge_info = output_infos[static_cast<size_t>(output_stream_index)];
    QVPIPE_RET_CHECK(NodeTypeInfo::NodeType::GRAPH_INPUT_STREAM == edge_info.parent_node.type);
    graph_input_streams_[stream_name] = std::make_unique<internal::GraphInputStream>(
        &output_stream_managers_[static_cast<size_t>(output_stream_index)]);
    // Graph inputs get virtual node ids after the real nodes: with 3 calculators, inputs 0 and 1
    // become 3 and 4. The throttling lists and flags are indexed by these ids.
    graph_input_node_ids_[stream_name] = node_count + static_cast<int32_t>(k);
  }
  return OkStatus();
}

Status CalculatorGraph::InitializeCalculatorNodes() {
  // Zero means unset and gives 100. A larger hint from a node then raises the limit for the whole
  // graph, so 0 with a hint of 150 ends at 150.
  max_queue_size_ = Config().max_queue_size() != 0 ? Config().max_queue_size() : 100;
  const size_t node_count = validated_graph_->CalculatorInfos().size();
  // Created at full size, as PrepareForRun hands out pointers to the elements.
  nodes_ = std::make_unique<std::vector<CalculatorNode>>(node_count);
  std::vector<Status> errors;
  for (size_t i = 0; i < node_count; ++i) {
    CalculatorNode& node = (*nodes_)[i];
    int buffer_size_hint = 0;
    const Status result =
        node.Initialize(validated_graph_.get(), static_cast<int>(i), input_stream_managers_.get(),
                        output_stream_managers_.get(), &buffer_size_hint);
    if (buffer_size_hint > 0) max_queue_size_ = std::max(max_queue_size_, buffer_size_hint);
    if (!result.ok()) errors.push_back(result);
    // Every node gets its own executor, named after it.
    if (Config().exclusive_thread()) node.SetExecutor(node.Name());
  }
  if (errors.empty()) {
    QVPIPE_LOG(TRACE) << "Maximum input stream queue size based on graph config: "
                      << max_queue_size_;
    return OkStatus();
  }
  return tool::CombineStatus("CalculatorGraph::InitializeCalculatorNodes failed: ", errors);
}

int32_t CalculatorGraph::GraphInputNodeId(const std::string& name) const {
  auto found = graph_input_node_ids_.find(name);
  return found == graph_input_node_ids_.end() ? -1 : found->second;
}

// Stores the status, raises the graph's and the scheduler's error flags, then tells the callback
// and the observers. All of this happens with error_mutex_ held, so the callback must not call
// Errors(), which takes the same lock.
void CalculatorGraph::RecordError(const Status& status) {
  QVPIPE_LOG(TRACE) << "RecordError called with " << status.ToString();
  std::lock_guard<std::mutex> lock(error_mutex_);
  errors_.push_back(status);
  has_error_ = true;
  scheduler_.Shared()->has_error = true;
  if (error_callback_) error_callback_(status.ToString());
  for (const std::shared_ptr<internal::GraphOutputStream>& stream : graph_output_streams_) {
    stream->OnGraphError();
  }
  // Bounds memory when errors keep coming: the 1001st one dumps the whole list and aborts.
  if (errors_.size() > 1000) {
    for (const Status& error : errors_) QVPIPE_LOG(ERROR) << error.ToString();
    QVPIPE_LOG(FATAL) << "Forcefully aborting to prevent the framework running out of memory.";
  }
}

std::vector<Status> CalculatorGraph::Errors() {
  std::lock_guard<std::mutex> lock(error_mutex_);
  return errors_;
}

Status CalculatorGraph::SetErrorCallback(std::function<void(const std::string&)> error_callback) {
  if (!error_callback) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << " error_callback is null!\n";
  }
  error_callback_ = std::move(error_callback);
  return OkStatus();
}

bool CalculatorGraph::IsNodeThrottled(int node_id) {
  // The flags mirror the sets, which are sized per run; before the first
  // run nothing is throttled.
  if (node_id < 0 || static_cast<size_t>(node_id) >= node_throttled_count_.load()) return false;
  // A limit of -1 means unbounded queues, so no node counts as throttled whatever its flag says.
  return max_queue_size_ != -1 && node_throttled_[static_cast<size_t>(node_id)].load();
}

// Resolves a deadlock by giving each stream that holds a node back room for one more packet or,
// with report_deadlock, records an error for it instead. Returns true in both cases if such a
// stream was found.
bool CalculatorGraph::UnthrottleSources() {
  // A set, because one full stream can sit in the lists of several sources.
  std::unordered_set<InputStreamManager*> full_streams;
  {
    // Held just while the pointers are copied: UpdateThrottledNodes, the queue size callback,
    // takes the same mutex.
    std::lock_guard<internal::SpinThenBlockMutex> lock(full_input_streams_mutex_);
    for (const std::vector<InputStreamManager*>& streams : full_input_streams_) {
      full_streams.insert(streams.begin(), streams.end());
    }
    // Observers' streams are the graph's exits and hold no node back: never grown.
    for (const std::shared_ptr<internal::GraphOutputStream>& stream : graph_output_streams_) {
      full_streams.erase(stream->input_stream());
    }
  }
  static std::atomic<uint64_t> resolutions{0};
  for (InputStreamManager* stream : full_streams) {
    if (Config().report_deadlock()) {
      RecordError(Status(StatusCode::kUnavailable,
                         "Detected a deadlock due to input throttling for: \"" + stream->Name() +
                             "\". All calculators are idle while packet sources remain active "
                             "and throttled.  Consider adjusting \"max_queue_size\" or "
                             "\"resolve_deadlock\"."));
      continue;
    }
    // One above the current fill, so a queue holding 100 packets may now take 101.
    const int32_t new_size = static_cast<int32_t>(stream->QueueSize()) + 1;
    stream->SetMaxQueueSize(new_size);
    // The counter is shared by all graphs in the process; the 1st, 101st and 201st resolutions are
    // logged.
    if (resolutions.fetch_add(1) % 100 == 0) {
      QVPIPE_LOG(WARN) << "Resolved a deadlock by increasing max_queue_size of input stream: "
                       << stream->Name() << " to: " << new_size
                       << ". Consider increasing max_queue_size for better performance.";
    }
  }
  return !full_streams.empty();
}

}  // namespace qvpipe
