// The steps of bringing a pipe facade up that need no running graph: the
// version banner and check, the choice of the graph from the pipelines file
// and the operator configuration files it names.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "proto/calculator_config.h"
#include "util/status.h"

namespace qvpipe {

// Logs the build's version lines at INFO. Any thread.
void LogQvpipeVersionBanner();
// "qvpipe Compiled @<date> <time>\nversion: 9.0.0.<revision>\n", the text
// of the "version" command.
std::string QvpipeVersionText();

// Compares the caller's api_version with the library's. 0: Invalid argument
// (-3); another major: Unavailable (-14); the same major with a newer minor
// only WARNs (old library, new header) and is OK. The patch is not compared.
Status CheckApiVersion(uint32_t api_version);

// Copies into `graph` the graph to run: the first one for an empty name (the
// file must hold one: QVPIPE_RET_CHECK), otherwise the first one whose name is
// equal; an unknown name lists the file's graphs at ERROR and gives Not found
// (-5). `graph` is left alone on failure.
Status SelectPipelineGraph(const PipelineConfig& pipelines, const std::string& graph_name,
                           GraphConfig* graph);

// Stores every "model" entry of the file as type -> path (a later duplicate
// wins) and logs each at INFO.
void CollectOpConfFiles(const PipelineConfig& pipelines,
                        std::unordered_map<std::string, std::string>* op_conf_file_map);

}  // namespace qvpipe
