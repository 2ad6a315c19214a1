/*
 * Reports which build of the library is running and prepares what a pipe needs before it starts.
 * The version is available as log lines and as one text for the debug console, both built from the
 * same compile-time constants. CheckApiVersion compares those constants with the version the
 * caller was compiled against. The other two functions read a parsed pipeline configuration: one
 * copies out the graph to run, the other gathers the model paths by type. Nothing here keeps state
 * between calls.
 */
#include "sdk/qvpipe_init.h"

#include "log/qvpipe_log.h"
#include "sdk/qvpipe_version.h"
#include "util/status_builder.h"

// Build-time data; a build that does not pass them shows placeholders.
#ifndef QVPIPE_GIT_HASH
#define QVPIPE_GIT_HASH "0000000000000000000000000000000000000000"
#endif
#ifndef QVPIPE_GIT_DATE
#define QVPIPE_GIT_DATE "unknown"
#endif

namespace qvpipe {

void LogQvpipeVersionBanner() {
  // The macro must expand to a quoted string, both here and in QvpipeVersionText.
  const std::string hash = QVPIPE_GIT_HASH;
  // The compiler fills in date and time when it compiles this source, so an incremental build that
  // skips it keeps the older stamp.
  QVPIPE_LOG(INFO) << "qvpipe Compiled @" << __DATE__ << __TIME__;
  QVPIPE_LOG(INFO) << "qvpipe version: " << kQvpipeVersionMajor << "." << kQvpipeVersionMinor << "."
                   << kQvpipeVersionPatch << "." << hash;
  QVPIPE_LOG(INFO) << "qvpipe git commit abbreviated hash : " << hash.substr(0, 7);
  QVPIPE_LOG(INFO) << "qvpipe git commit hash : " << hash;
  QVPIPE_LOG(INFO) << "qvpipe git commit date : " << QVPIPE_GIT_DATE;
  QVPIPE_LOG(INFO) << "qvpipe git commit id : " << hash;
  QVPIPE_LOG(INFO) << "qvpipe compile@date : " << __DATE__ << __TIME__;
}

std::string QvpipeVersionText() {
  return std::string("qvpipe Compiled @") + __DATE__ + " " + __TIME__ +
         "\nversion: " + std::to_string(kQvpipeVersionMajor) + "." +
         std::to_string(kQvpipeVersionMinor) + "." + std::to_string(kQvpipeVersionPatch) + "." +
         QVPIPE_GIT_HASH + "\n";
}

// Unpacks a version with major, minor and patch in the top three bytes; the lowest byte is
// ignored. For example, 0x01020300 reads as 1.2.3. A different major version is refused, a
// different minor version is only logged, and the patch plays no part in the decision.
Status CheckApiVersion(uint32_t api_version) {
  // Zero is what a zero-initialised InitParam holds, so it is reported as a field left unfilled
  // rather than as a version mismatch.
  if (api_version == 0) {
    return Status(StatusCode::kInvalidArgument,
                  " please fill api_version of InitParam with QVPIPE_VERSION");
  }
  const uint32_t major = (api_version >> 24) & 0xFFu;
  const uint32_t minor = (api_version >> 16) & 0xFFu;
  const uint32_t patch = (api_version >> 8) & 0xFFu;
  if (major != kQvpipeVersionMajor) {
    return Status(StatusCode::kUnavailable, " qvpipe check version failed, lib[qvpipe]" +
                                                std::to_string(kQvpipeVersionMajor) +
                                                " != header[caller]" + std::to_string(major));
  }
  if (minor != kQvpipeVersionMinor) {
    QVPIPE_LOG(WARN) << " lib[" << kQvpipeVersionMajor << "." << kQvpipeVersionMinor << "."
                     << kQvpipeVersionPatch << "] is older than header[" << major << "." << minor
                     << "." << patch
                     << "] some feature maybe don't support, so update qvpipe lib first!";
  }
  return Status();
}

Status SelectPipelineGraph(const PipelineConfig& pipelines, const std::string& graph_name,
                           GraphConfig* graph) {
  // An empty name selects the first graph, which requires the configuration to hold at least one.
  if (graph_name.empty()) {
    QVPIPE_RET_CHECK(pipelines.graph_size() >= 1);
    *graph = pipelines.graph(0);
    return Status();
  }
  for (int index = 0; index < pipelines.graph_size(); ++index) {
    // Names are not checked for uniqueness; the first match wins.
    if (pipelines.graph(index).graph_name() == graph_name) {
      *graph = pipelines.graph(index);
      return Status();
    }
  }
  // The valid names are logged to help correct the configuration. The output graph has not been
  // written on this path.
  QVPIPE_LOG(ERROR) << "valid graph_name:";
  for (int index = 0; index < pipelines.graph_size(); ++index) {
    QVPIPE_LOG(ERROR) << "graph_name:" << pipelines.graph(index).graph_name();
  }
  return Status(StatusCode::kNotFound, "invalid graph_name:" + graph_name);
}

// Adds to the map without clearing it. If two models share a type, or the type is already in the
// map, the later path replaces the earlier one.
void CollectOpConfFiles(const PipelineConfig& pipelines,
                        std::unordered_map<std::string, std::string>* op_conf_file_map) {
  for (int index = 0; index < pipelines.model_size(); ++index) {
    const PipelineConfig_Model& model = pipelines.model(index);
    (*op_conf_file_map)[model.type()] = model.path();
    QVPIPE_LOG(INFO) << "name:" << model.type() << "path:" << model.path();
  }
}

}  // namespace qvpipe
