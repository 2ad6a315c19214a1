/*
 * Collects the SDK's memory statistics and writes them as one JSON file. SavePerformanceReport
 * asks for the row count, fetches the rows into an SdkBlock, and passes them to FillAlgMem, which
 * sums them by memory type. SaveAlgMemReport then turns the filled report into text and dumps it.
 * The SdkBlock lives until SavePerformanceReport returns, because FillAlgMem reads the rows in
 * place.
 */
#include "qvai_mem_report.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>

#include "qvai_log.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_system.h"
#include "util/table_util.h"

namespace qvai {
namespace {

// Key of the grand total in the totals map; it lies outside the row types 0 to 3, so it cannot
// collide with one of them.
constexpr int32_t kAllTypesKey = 100;

// Frees the row array whichever way the report ends.
struct SdkBlock {
  explicit SdkBlock(size_t size) : data(QVIVS_SDK_MemCalloc(size)) {}
  ~SdkBlock() {
    if (data != nullptr) QVIVS_SDK_MemFree(data);
  }
  SdkBlock(const SdkBlock&) = delete;
  SdkBlock& operator=(const SdkBlock&) = delete;
  void* data;
};

int ParseSizeLimit(const char* word) {
  const long value = std::strtol(word, nullptr, 10);
  // Clamped to 0..2097151, so the KiB value times 1024 still fits an int: "-5" gives 0, "3000000"
  // gives 2097151, and a word without leading digits gives 0.
  return static_cast<int>(std::min<long>(std::max<long>(value, 0), INT32_MAX / 1024));
}

nlohmann::json AlgMemValueToJson(const AlgMemValue& value) {
  return {{"AlgName", value.name}, {"AlgType", value.type}, {"AlgUsingMem", value.using_mem}};
}

}  // namespace

// Rows without a name are dropped entirely. A row with a type outside 0 to 3 is logged and still
// listed, but enters no sum. For example, type 0 with 100, type 2 with 50 and type 7 with 30 give
// three values, cpu 100, host_hw 50 and total 150.
int FillAlgMem(const std::string& graph_name, const qvivs_sdk_utils_mem_debug_stats_s* rows,
               int count, AlgMemReport& report) {
  std::map<int32_t, int64_t> totals = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {kAllTypesKey, 0}};
  report.graph_name = graph_name;
  report.values.clear();
  for (int i = 0; i < count; ++i) {
    const qvivs_sdk_utils_mem_debug_stats_s& row = rows[i];
    if (row.name == nullptr || row.name[0] == '\0') continue;
    const auto using_mem = static_cast<int32_t>(row.usingBytes);
    if (row.memType >= 0 && row.memType <= 3) {
      totals[row.memType] += using_mem;
      totals[kAllTypesKey] += using_mem;
    } else {
      QVAI_LOG(ERROR) << "alg_name:" << row.name << "Alg type func:" << row.memType
                      << "can not been found!";
    }
    report.values.push_back({row.name, row.memType, using_mem});
  }
  report.total = static_cast<int32_t>(totals[kAllTypesKey]);
  report.cpu = static_cast<int32_t>(totals[0]);
  report.pool = static_cast<int32_t>(totals[1]);
  report.host_hw = static_cast<int32_t>(totals[2]);
  report.salve_hw = static_cast<int32_t>(totals[3]);
  return 0;
}

std::string AlgMemReportToJson(const AlgMemReport& report) {
  nlohmann::json values = nlohmann::json::array();
  for (const AlgMemValue& value : report.values) values.push_back(AlgMemValueToJson(value));
  const nlohmann::json doc = {
      {"pstContainerObj", report.graph_name}, {"Alg_Values", std::move(values)},
      {"AlgTotalUsingMem", report.total},     {"AlgCpuUsingMem", report.cpu},
      {"AlgPoolUsingMem", report.pool},       {"AlgHostHwUsingMem", report.host_hw},
      {"AlgSalveHwUsingMem", report.salve_hw}};
  // With the replace handler, a name that is not valid UTF-8 gets replacement characters; the
  // default handler would throw. Indent -1 keeps the text on one line.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int SaveAlgMemReport(const AlgMemReport& report, const std::string& path, int size_limit_kib) {
  // A file that cannot be written is reported by the dump itself.
  qvpipe::TextDump(path, AlgMemReportToJson(report), size_limit_kib, false);
  return 0;
}

int SavePerformanceReport(const std::string& graph_name, int argc, char** argv) {
  std::string dir = "PerformanceDataResult";
  int count = 0;
  int ret = QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  if (ret != 0 || count < 0) {
    QVAI_LOG(ERROR) << "QVIVS_SDK_Utils_Mem_GetDebugStats: getting length error:" << ret;
    return -1;
  }
  // Taken from the SDK's accounted allocator before the rows are read: the
  // report counts its own array under "Default".
  SdkBlock block(sizeof(qvivs_sdk_utils_mem_debug_stats_s) *
                 static_cast<size_t>(std::max(count, 1)));
  // At least one row is requested even when count is 0, so null means a failed allocation and not
  // an empty table.
  if (block.data == nullptr) {
    QVAI_LOG(ERROR) << "alloc mem failed!";
    return -1;
  }
  auto* rows = static_cast<qvivs_sdk_utils_mem_debug_stats_s*>(block.data);
  ret = QVIVS_SDK_Utils_Mem_GetDebugStats(rows, &count);
  if (ret != 0) {
    QVAI_LOG(ERROR) << "QVIVS_SDK_Utils_Mem_GetDebugStats:getting meminfo error:" << ret;
    return -1;
  }
  int size_limit = 0;
  if (argc > 1 && argv != nullptr && argv[1] != nullptr) dir = argv[1];
  if (argc > 2 && argv != nullptr && argv[2] != nullptr) size_limit = ParseSizeLimit(argv[2]);
  // The directory is created only when the access check fails, so an existing one is reused.
  if (QVIVS_SDK_Osa_File_access(dir.c_str(), 0) != 0 && QVIVS_SDK_Osa_Dir_Mkdir(dir.c_str()) != 0) {
    QVAI_LOG(ERROR) << "Create dir:" << dir << " failed!";
    return -1;
  }
  AlgMemReport report;
  FillAlgMem(graph_name, rows, count, report);
  return SaveAlgMemReport(report, dir + "/Alg_mem.json", size_limit);
}

}  // namespace qvai
