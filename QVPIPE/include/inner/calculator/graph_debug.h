// The records of the graph's JSON reports, built from one node's figures:
// profiler data as OpProfiler::GetProfilerData gives it (11 values) and the
// operator's creation record (camera id, create time in ms). Every integer
// keeps the low 32 bits of its figure.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qvpipe {
namespace graph_debug {

// Number of values in a node's profiler data.
constexpr size_t kProfilerFieldCount = 11;

// One entry of "Alg_Values" in the performance report. Both vectors must
// be complete (callers skip nodes without figures).
nlohmann::json AlgTimeRecord(const std::string& node_name, const std::vector<int64_t>& data,
                             const std::vector<int64_t>& create_info);
// One entry of "node_info" in the node-information report.
nlohmann::json NodeInfoRecord(const std::string& node_name, const std::vector<int64_t>& data);

}  // namespace graph_debug
}  // namespace qvpipe
