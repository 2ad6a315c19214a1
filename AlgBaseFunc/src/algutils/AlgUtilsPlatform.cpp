// The platform behind an algorithm-utility handle.
#include "algutils/AlgUtilsPlatform.h"

#include <time.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "alg_module_log.h"
#include "algutils/stopwatch.h"
#include "qvivs_sdk_utils_mem.h"

namespace {

constexpr const char* kPlatformModule = ALG_LOG_BASE_MODULE;
constexpr const char* kOwnMemHandlePrefix = "AlgUtilsHndl_";
// A memory-handle name holds at most 127 characters.
constexpr size_t kMemHandleNameMax = 127;
// The not-implemented cell: the multiplication sign in GB2312.
constexpr const char* kNotImplementedCell = "\xA1\xC1,";

// A switch from the environment read as a decimal integer; text that is no
// number gives 0. Read once per process.
int32_t ReadIntervalSwitch(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // No digits were consumed, so the text is not a number. Trailing text is accepted: "12ab" gives
  // 12, while "ab" gives 0.
  if (end == text) return 0;
  // strtol saturates on overflow either way, so the clamp covers both ends.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The static local is initialized on the first call, so later changes to the environment have no
// effect, even for platforms created afterwards.
int32_t EnvRunStat() {
  static const int32_t value = ReadIntervalSwitch("QVIVS_ALG_UTILS_RUN_STAT");
  return value;
}

int32_t EnvTimeAvgNum() {
  static const int32_t value = ReadIntervalSwitch("QVIVS_ALG_UTILS_TIME_AVGNUM");
  return value;
}

}  // namespace

// Does not call deinit; the derived destructors do. A further platform class must do the same, or
// the last statistics are not printed and a memory handle created here is not deleted.
AlgUtilsPlatform::~AlgUtilsPlatform() = default;

// Real-time clock in milliseconds with the fraction kept: 2 s and 500000000 ns give 2500.0.
double AlgUtilsPlatform::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) * 0.000001;
}

// Appends a comma-separated table to the text: a header with the unit names, then one row per
// operation. The rows come from the first unit's table, so an operation known only to a later unit
// is not listed.
int32_t AlgUtilsPlatform::dump_capability(std::string& text) {
  // front() below needs at least one unit.
  if (m_units.empty()) return 0;
  text += "Function,";
  for (const auto& unit : m_units) text += unit->name() + ",";
  text += "\n";
  for (const auto& key : m_units.front()->get_op_table()) {
    text += key.first + ",";
    for (const auto& unit : m_units) {
      const auto& table = unit->get_op_table();
      auto found = table.find(key.first);
      // The plain unit counts as implementing every listed operation, whatever its table says;
      // other units need an entry that is present and true.
      bool implemented =
          unit->type() == algutils::kUnitTypePlain || (found != table.end() && found->second);
      text += implemented ? "\"Implemented\"," : kNotImplementedCell;
    }
    text += "\n";
  }
  return 0;
}

int32_t AlgUtilsPlatform::set_return_unit_type(int32_t value) {
  m_return_unit_type = value;
  return 0;
}

int32_t AlgUtilsPlatform::test_algutils(int32_t value) {
  for (const auto& unit : m_units) unit->test_algutils(value);
  return 0;
}

// Replaces the operation's whole preference list with the first unit of the given type, leaving no
// fallback. Unlike set_accunit, it does not ask whether the unit is optimized for the operation.
int32_t AlgUtilsPlatform::prefer_accunit_type(int32_t operation_id, int32_t unit_type) {
  for (size_t index = 0; index < m_units.size(); ++index) {
    if (m_units[index]->type() == unit_type) {
      // The list holds positions in m_units, not types, so the units must keep their order while
      // m_preferred is in use.
      m_preferred[operation_id] = {static_cast<int32_t>(index)};
      return 0;
    }
  }
  std::printf("platform not support accunit_type:%d\n", unit_type);
  return -1;
}

// Selects a unit by its name, such as "ARM", for an operation given by name. Each failure is
// logged and returns -1 with the earlier preference unchanged.
int32_t AlgUtilsPlatform::set_accunit(const char* operation, const char* unit) {
  const auto& names = algutils::OperationNameMap();
  auto op = names.find(operation);
  if (op == names.end()) {
    ALG_LOG_AT(kPlatformModule, ALG_LOG_ERROR, __FILE__, "set_accunit",
               "Failed to find operator %s\n", operation);
    return -1;
  }
  size_t index = 0;
  while (index < m_units.size() && m_units[index]->name() != unit) ++index;
  if (index == m_units.size()) {
    ALG_LOG_AT(kPlatformModule, ALG_LOG_ERROR, __FILE__, "set_accunit",
               "Failed to find accunit %s in handle %s\n", unit, m_handle_name.c_str());
    // Joins the names of the existing units for the log, for example "ARM/SGM_DIVP".
    std::string supported;
    for (const auto& each : m_units) {
      if (!supported.empty()) supported += "/";
      supported += each->name();
    }
    ALG_LOG_AT(kPlatformModule, ALG_LOG_ERROR, __FILE__, "set_accunit",
               "Now Supported accunits: %s.\n", supported.c_str());
    return -1;
  }
  const AlgUtilsACCUnit& chosen = *m_units[index];
  // The plain unit is accepted for any named operation; other units must have marked the id as
  // optimized in their constructor.
  if (chosen.type() == algutils::kUnitTypePlain || chosen.is_optimized(op->second)) {
    m_preferred[op->second] = {static_cast<int32_t>(index)};
    return 0;
  }
  ALG_LOG_AT(kPlatformModule, ALG_LOG_ERROR, __FILE__, "set_accunit",
             "Operator %s is not optimized for accunit %s\n", operation, unit);
  return -1;
}

// The base platform refuses no type, so its units are limited only by the type list given to init
// and by what create_accunit can build.
int32_t AlgUtilsPlatform::is_accunit_supported(const qvivs_alg_utils_create_param_tag* /*param*/,
                                               int32_t /*unit_type*/) {
  return 1;
}

void AlgUtilsPlatform::create_own_mem_handle() {
  std::string name = std::string(kOwnMemHandlePrefix) + m_handle_name;
  // With the terminator copied below, the name takes at most 128 bytes. The prefix uses 13
  // characters, so 114 of the handle name remain and the rest is cut off.
  if (name.size() > kMemHandleNameMax) name.resize(kMemHandleNameMax);
  for (char& c : name)
    if (c == ' ') c = '_';
  qvivs_sdk_utils_mem_create_s record{};
  record.debug = 1;
  record.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  record.devId = -1;
  std::memcpy(record.name, name.c_str(), name.size() + 1);
  qvivs_sdk_utils_mem_hdl handle = nullptr;
  // The platform works without a handle of its own; a failure is not fatal.
  if (QVIVS_SDK_Utils_Mem_Create(&handle, &record) == 0 && handle != nullptr) {
    m_mem_handle = handle;
    // Tells deinit to delete the handle; one supplied by the caller leaves this at 0 and is never
    // deleted here.
    m_owns_mem_handle = 1;
  }
}

// Fills the platform from the creation record, then builds the units and turns the default
// preferences into unit indices. The configuration pointer must not be null. It runs after
// construction because is_accunit_supported has to reach the derived class's version.
void AlgUtilsPlatform::init(const qvivs_alg_utils_create_param_tag& param,
                            const std::vector<int32_t>& unit_types,
                            const algutils::PreferredTypeMap& default_preferred) {
  // The copy must come before the units are created, since they receive its address; the caller's
  // record is not needed by them afterwards.
  std::memcpy(&m_platform_config, param.platform_config, sizeof(m_platform_config));
  if (param.name != nullptr) m_handle_name = param.name;
  m_mem_handle = param.mem_handle;
  // Needs m_handle_name, which is set just above, to build the memory handle's name.
  if (m_mem_handle == nullptr) create_own_mem_handle();
  // A non-zero value in the record wins; 0 falls back to the environment, so a caller cannot use 0
  // to override a switch set there.
  m_run_stat_interval = param.run_stat != 0 ? param.run_stat : EnvRunStat();
  m_time_avg_interval = param.time_avgnum != 0 ? param.time_avgnum : EnvTimeAvgNum();
  // On a repeated call the existing units and preferences stay; only the settings above are
  // renewed.
  if (!m_units.empty()) return;

  for (int32_t type : unit_types) {
    if (is_accunit_supported(&param, type) == 0) continue;
    std::unique_ptr<AlgUtilsACCUnit> unit = create_accunit(type, &m_platform_config, this);
    if (unit) m_units.push_back(std::move(unit));
  }

  // Unit types become the index of the first unit of that type; types
  // without a unit drop out, and so do lists left empty.
  m_preferred.clear();
  // With units {plain, SoC}, a default list of SoC, NEON, plain becomes {1, 0}: the order of
  // preference is kept and the missing NEON entry vanishes.
  for (const auto& entry : default_preferred) {
    std::vector<int32_t> indices;
    for (int32_t type : entry.second) {
      for (size_t index = 0; index < m_units.size(); ++index) {
        if (m_units[index]->type() == type) {
          indices.push_back(static_cast<int32_t>(index));
          break;
        }
      }
    }
    if (!indices.empty()) m_preferred[entry.first] = std::move(indices);
  }
}

// Accounts for one finished call of an operation on a unit. m_call_start_ms must hold that call's
// start time when averaging is on, because the elapsed time is measured against it.
void AlgUtilsPlatform::flush_run_statistic(AlgUtilsACCUnit* unit, int32_t operation_id) {
  if (m_run_stat_interval == 0 && m_time_avg_interval == 0) return;
  unit->call_count(operation_id) += 1;
  m_call_counter += 1;
  // m_call_counter counts calls over all operations and units, and restarts after each printout. A
  // negative interval never matches here, but still makes deinit print once.
  if (m_run_stat_interval > 0 && m_call_counter == static_cast<uint32_t>(m_run_stat_interval)) {
    print_run_statistic();
    m_call_counter = 0;
  }
  if (m_time_avg_interval == 0) return;

  unit->time_sum_ms(operation_id) += NowMs() - m_call_start_ms;
  if (m_time_avg_interval == 1) algutils::stopwatch_stop(m_cost_text, kCostTextSize);
  uint64_t count = unit->call_count(operation_id);
  // An interval of 100 reports at calls 100, 200 and so on, counted separately for each operation
  // on each unit.
  if (static_cast<int64_t>(count) % m_time_avg_interval != 0) return;

  const char* name = algutils::OperationName(operation_id);
  if (m_time_avg_interval > 1) {
    AlgBaseFunc_LogPrint(kPlatformModule, "Statistic", __FILE__, __LINE__, "flush_run_statistic",
                         "%s on %s: avg = %lf ms(%d times)\n", name, unit->name().c_str(),
                         unit->time_sum_ms(operation_id) / m_time_avg_interval,
                         m_time_avg_interval);
    // Restarting the sum makes each average cover only the latest interval. The call count keeps
    // running, and print_run_time_average relies on both.
    unit->time_sum_ms(operation_id) = 0;
  } else if (m_time_avg_interval == 1) {
    AlgBaseFunc_LogPrint(kPlatformModule, "Statistic", __FILE__, __LINE__, "flush_run_statistic",
                         "%s on %s cost: %s\n", name, unit->name().c_str(), m_cost_text);
  }
}

// Prints one line for each operation that has been called, with its total and the share of each
// unit. The unit counts are not cleared, so periodic printouts show running totals.
void AlgUtilsPlatform::print_run_statistic() {
  AlgBaseFunc_LogPrint(kPlatformModule, "Statistic", __FILE__, __LINE__, "print_run_statistic",
                       "AlgUtils call statistics for handle %s\n", m_handle_name.c_str());
  for (const auto& entry : algutils::OperationNameMap()) {
    // The try block is inside the loop, so an exception while building one line loses that line
    // only and the other operations are still printed.
    try {
      std::string calls;
      long long sum = 0;
      for (const auto& unit : m_units) {
        uint64_t count = unit->call_count(entry.second);
        if (count == 0) continue;
        calls += unit->name() + "=" + std::to_string(count) + ", ";
        sum += static_cast<long long>(count);
      }
      if (sum != 0)
        AlgBaseFunc_LogPrint(kPlatformModule, "Statistic", __FILE__, __LINE__,
                             "print_run_statistic", "    %s called %lld times: %s\n",
                             entry.first.c_str(), sum, calls.c_str());
    } catch (const std::exception& e) {
      ALG_LOG_AT("alg_basefunc", ALG_LOG_ERROR, __FILE__, "print_run_statistic",
                 "Standard exception: %s\n", e.what());
    }
  }
}

// Reports the calls that flush_run_statistic has not yet averaged, which is why deinit runs it at
// the end.
void AlgUtilsPlatform::print_run_time_average() {
  for (const auto& entry : algutils::OperationNameMap()) {
    for (const auto& unit : m_units) {
      int32_t calls = static_cast<int32_t>(static_cast<uint32_t>(unit->call_count(entry.second)));
      // With an interval of 100 and 250 calls, 50 remain, and the time sum holds just those 50
      // because it was reset at call 200. With an interval of 1 the sum is never reset, so all
      // calls count.
      if (m_time_avg_interval > 1) calls %= m_time_avg_interval;
      // Skips units without open calls and keeps the division below from dividing by zero.
      if (calls == 0) continue;
      AlgBaseFunc_LogPrint(kPlatformModule, "Statistic", __FILE__, __LINE__,
                           "print_run_time_average", "%s on %s: avg = %lf ms(%d times)\n",
                           entry.first.c_str(), unit->name().c_str(),
                           unit->time_sum_ms(entry.second) / calls, calls);
    }
  }
}

// The order matters: the statistics read the units' counters, so they are printed before the units
// go, and the memory handle is deleted last, after the units have released their resources.
void AlgUtilsPlatform::deinit() {
  if (m_run_stat_interval != 0) print_run_statistic();
  if (m_time_avg_interval != 0) print_run_time_average();
  for (auto& unit : m_units) unit.reset();
  m_units.clear();
  // The stored indices refer to the units just removed, so they must go with them.
  m_preferred.clear();
  if (m_owns_mem_handle != 0) {
    if (QVIVS_SDK_Utils_Mem_Delete(m_mem_handle) != 0)
      ALG_LOG_AT(kPlatformModule, ALG_LOG_ERROR, __FILE__, "deinit",
                 "SDK_Utils_Mem_Delete Failed.\n");
    // Cleared even when the deletion failed, so a second deinit does not try to delete the same
    // handle again.
    m_owns_mem_handle = 0;
    m_mem_handle = nullptr;
  }
}

AlgUtilsPlatform_NONE::~AlgUtilsPlatform_NONE() { deinit(); }

AlgUtilsPlatform_SGM::~AlgUtilsPlatform_SGM() { deinit(); }

int32_t AlgUtilsPlatform_SGM::is_accunit_supported(const qvivs_alg_utils_create_param_tag* param,
                                                   int32_t unit_type) {
  // The device switches: word 10 says whether any was set; words 11, 4
  // and 12 switch the NEON unit, the SoC unit and the external unit.
  const qvop_nnx_platform_config_t& config = *param->platform_config;
  const bool switches_set = config.device_switch_set == 1;
  switch (unit_type) {
    case algutils::kUnitTypePlain:
      return 1;
    case algutils::kUnitTypeNeon:
      // Without switches the NEON unit is on by default; once any was set, its own switch decides.
      return !switches_set || config.device_switch_kind1 != 0 ? 1 : 0;
    case algutils::kUnitTypeSoc:
      // The meaning of 0 depends on the switches: divp_id 0 allows the SoC unit when none was set
      // and refuses it when they were. A negative id refuses it only without switches.
      return switches_set ? (config.divp_id != 0 ? 1 : 0) : (config.divp_id >= 0 ? 1 : 0);
    case algutils::kUnitTypeExternal:
      return switches_set && config.device_switch_kind3 != 0 ? 1 : 0;
    default:
      return 0;
  }
}

// Picks the platform class from the platform type, 0 meaning no SoC, and runs init with the
// matching unit list and preferences. param.platform_config is read at once and must not be null.
std::unique_ptr<AlgUtilsPlatform> create_platform(const qvivs_alg_utils_create_param_tag& param) {
  const bool soc = param.platform_config->platform_type != 0;
  std::unique_ptr<AlgUtilsPlatform> platform;
  if (soc) {
    platform.reset(new AlgUtilsPlatform_SGM());
    platform->init(param, algutils::SgmVariantTable().unit_types,
                   algutils::SgmVariantTable().preferred);
  } else {
    platform.reset(new AlgUtilsPlatform_NONE());
    platform->init(param, algutils::NoneVariantTable().unit_types,
                   algutils::NoneVariantTable().preferred);
  }
  platform->set_kind_name(soc ? "SGM" : "NONE");
  return platform;
}
