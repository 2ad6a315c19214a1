// The memory report of the console's perf_rep: bytes in use per named
// memory handle of the utility SDK, with totals per memory type, one JSON
// line per report in "<dir>/Alg_mem.json".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvivs_sdk_utils_mem.h"

namespace qvai {

struct AlgMemValue {
  std::string name;
  int32_t type = 0;
  int32_t using_mem = 0;
};

struct AlgMemReport {
  std::string graph_name;
  std::vector<AlgMemValue> values;
  int32_t total = 0;     // types 0 to 3
  int32_t cpu = 0;       // type 0
  int32_t pool = 0;      // type 1
  int32_t host_hw = 0;   // type 2
  int32_t salve_hw = 0;  // type 3
};

// Writes the report of the SDK's statistics into argv[1] (default
// "PerformanceDataResult", made when missing) with the size limit argv[2]
// in KiB (0: append). 0, or -1 (ERROR) when the statistics cannot be read or
// the directory cannot be made. Console thread.
int SavePerformanceReport(const std::string& graph_name, int argc, char** argv);

// Lists every named row and totals the rows of types 0 to 3; a row of
// another type is listed, left out of the totals and logged (ERROR). 0.
int FillAlgMem(const std::string& graph_name, const qvivs_sdk_utils_mem_debug_stats_s* rows,
               int count, AlgMemReport& report);

// The report as one compact JSON text (keys in byte order).
std::string AlgMemReportToJson(const AlgMemReport& report);

// Appends the report's line to `path`, or starts the file anew with it when
// the limit (KiB, 0: none) would be reached. 0.
int SaveAlgMemReport(const AlgMemReport& report, const std::string& path, int size_limit_kib);

}  // namespace qvai
