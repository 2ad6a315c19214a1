// Loading the pipelines file: every graph, the model entries and the
// process-wide log settings.
#pragma once

#include <string>

#include "proto/calculator_config.h"
#include "util/status.h"

namespace qvpipe {

// Reads the whole file (old option keys rewritten first) into `pipelines`,
// replacing its graph list, model list and config; the output is left as it
// was on any failure. The first load whose file has a "config" applies its
// log settings, once per process. Failures: -13 QVPIPE_RET_CHECK when the
// file cannot be opened, Invalid argument for a JSON syntax error (the
// library's message) and the readers' errors. Loads never interleave.
Status GetPipelines(const std::string& path, PipelineConfig* pipelines);

// Loads the file and assigns to `graph` the first graph named `graph_name`
// (the file's first graph for ""). Not found (-5) when the file cannot be
// opened or parsed or holds no such graph (ERROR records name the graphs it
// does hold); the readers' errors otherwise.
Status GetGraphConfig(const std::string& path, const std::string& graph_name, GraphConfig* graph);

}  // namespace qvpipe
