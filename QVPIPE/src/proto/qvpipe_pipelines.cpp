/*
 * Loads pipeline descriptions from a JSON file and picks a single graph out of them by name.
 * GetPipelines rewrites the raw text, parses it and fills a fresh config, which replaces the
 * caller's only after reading has succeeded. GetGraphConfig first parses the unchanged text, then
 * goes through GetPipelines for the content it searches. One process-wide state serialises
 * GetPipelines and remembers whether log settings have been applied.
 */
#include "proto/qvpipe_pipelines.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "graph/multicam_expansion.h"
#include "log/qvpipe_log.h"
#include "proto/json_value_reader.h"
#include "qv_json_reader.h"
#include "qvivs_sdk_utils_log.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace qvpipe_pipelines {

struct LoaderState {
  std::mutex mutex;
  bool log_settings_applied = false;  // never cleared
};

// Allocated on first use and never deleted, so a load that runs during static destruction still
// finds a live mutex.
LoaderState& Loader() {
  static LoaderState* state = new LoaderState();
  return *state;
}

// The file's log entries: all nine prefix switches on, the entry's level
// (15 for 0) as mask; "all" and "" also set the utility SDK's mask.
void ApplyLogSettings(const Config& config) {
  for (const LogModuleConfig& entry : config.log()) {
    LogPrefixConfig settings;
    settings.level_mask = entry.level() == 0 ? 15 : entry.level();
    if (entry.module() == "all" || entry.module().empty()) {
      // Only the low four bits go to the SDK: a level of 31 gives it 15, while the prefix mask
      // stays 31.
      int mask = settings.level_mask & 15;
      qvivs_sdk_utils_log_ctrl_s control{QVIVS_SDK_LOG_CTRL_SET_MASK, &mask};
      QVIVS_SDK_Utils_LogCtrl(&control);
    }
    if (!entry.module().empty()) {
      SetModuleLogPrefix(entry.module().c_str(), &settings);
    } else {
      SetLogPrefix(&settings);
    }
  }
}

// Nothing of `from` is merged into `to`: lists and config are replaced.
void ReplacePipelines(PipelineConfig* from, PipelineConfig* to) {
  // The swap leaves the old lists in `from`, which the caller is expected to discard.
  to->mutable_graph()->swap(*from->mutable_graph());
  to->mutable_model()->swap(*from->mutable_model());
  to->clear_config();
  if (from->has_config()) *to->mutable_config() = from->config();
}

}  // namespace qvpipe_pipelines

Status GetPipelines(const std::string& path, PipelineConfig* pipelines) {
  qvpipe_pipelines::LoaderState& loader = qvpipe_pipelines::Loader();
  // Held for the whole load, so testing the flag and applying the log settings are one step for
  // concurrent loads.
  std::lock_guard<std::mutex> lock(loader.mutex);
  std::ifstream config_file(path);
  QVPIPE_RET_CHECK(config_file.is_open()) << "file" << path << " open failed!\n";
  std::string text((std::istreambuf_iterator<char>(config_file)), std::istreambuf_iterator<char>());
  ReplaceStringUtil(text);
  nlohmann::json document;
  std::string error;
  if (!qv_json::ParseText(&document, text, &error)) {
    // A malformed file is the caller's to report, not a reason to end the host.
    return Status(StatusCode::kInvalidArgument, error);
  }
  // Read into a local, so a failing Initialize leaves the caller's config as it was.
  PipelineConfig read;
  QVPIPE_RETURN_IF_ERROR(read.Initialize(document));
  qvpipe_pipelines::ReplacePipelines(&read, pipelines);
  // A file without a config section leaves the flag unset, so the first later file that has one
  // still gets its settings applied.
  if (!loader.log_settings_applied && pipelines->has_config()) {
    qvpipe_pipelines::ApplyLogSettings(pipelines->config());
    loader.log_settings_applied = true;
  }
  return OkStatus();
}

Status GetGraphConfig(const std::string& path, const std::string& graph_name, GraphConfig* graph) {
  std::ifstream file(path);
  if (!file.is_open()) {
    QVPIPE_LOG(ERROR) << "open proto_file:" << path << " failed!";
    // An unreadable file and, below, a malformed one both give kNotFound; only the message tells
    // them apart.
    return StatusBuilder(Status(StatusCode::kNotFound, ""), __FILE__, __LINE__)
           << "open proto_file:" << path << " failed!";
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  nlohmann::json document;
  if (!qv_json::ParseText(&document, text)) {
    QVPIPE_LOG(ERROR) << "proto_file:" << path << " parse error!";
    return StatusBuilder(Status(StatusCode::kNotFound, ""), __FILE__, __LINE__)
           << "proto_file:" << path << " parse error!";
  }
  // The first read sees the file without the key aliases; a missing
  // required key already ends the load here.
  PipelineConfig pipelines;
  QVPIPE_RETURN_IF_ERROR(pipelines.Initialize(document));
  // Replaces the lists from the first read, of which only the errors mattered.
  Status loaded = GetPipelines(path, &pipelines);
  if (!loaded.ok()) {
    return RetCheckFailure(__FILE__, __LINE__, "GetPipelines(proto_file,pipelines_)", loaded);
  }
  for (const GraphConfig& candidate : pipelines.graph()) {
    // An empty name takes the first graph, and of several graphs with one name the first wins. A
    // file without graphs ends in kNotFound even for an empty name.
    if (graph_name.empty() || candidate.graph_name() == graph_name) {
      *graph = candidate;
      return OkStatus();
    }
  }
  QVPIPE_LOG(ERROR) << "invalid graph_name: " << graph_name;
  for (const GraphConfig& candidate : pipelines.graph()) {
    QVPIPE_LOG(ERROR) << "exist graph_name:" << candidate.graph_name();
  }
  return StatusBuilder(Status(StatusCode::kNotFound, ""), __FILE__, __LINE__)
         << "invalid graph_name:" << graph_name;
}

}  // namespace qvpipe
