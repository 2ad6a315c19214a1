// The platform behind an algorithm-utility handle: an ordered list of
// acceleration units, the preferred units per operation, the handle's
// memory handle and its run statistics. `AlgUtilsPlatform_SGM` serves the
// system-on-chip, `AlgUtilsPlatform_NONE` everything else.
//
// No lock: creation and destruction are the caller's to serialise, and the
// statistics and the preferred map are written by the calls on the handle,
// so a handle shared between threads needs its callers to serialise.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/IAlgUtils.h"
#include "algutils/algutils_op_tables.h"
#include "algutils/algutils_operations.h"
#include "qvivs_alg_utils.h"
#include "qvop_nnx_platform_config.h"

class AlgUtilsPlatform : public IAlgUtils {
 public:
  // Operation id -> unit indices to try first, in order; never empty lists.
  using PreferredMap = std::map<int32_t, std::vector<int32_t>>;

  // Releases the platform's own members; the variants run deinit() first.
  ~AlgUtilsPlatform() override;

  // Appends the comma-separated capability table; nothing without units.
  int32_t dump_capability(std::string& text) override;
  int32_t set_return_unit_type(int32_t value) override;
  // Calls test_algutils(value) on every unit in list order.
  int32_t test_algutils(int32_t value) override;

  // Makes the unit of `unit_type` the only preferred unit of `operation_id`.
  // No such unit: prints "platform not support accunit_type:%d\n", -1.
  virtual int32_t prefer_accunit_type(int32_t operation_id, int32_t unit_type);
  // Prefers the unit named `unit` for the operation named `operation` when
  // it is the plain unit or optimized for it; 0, or -1 with the reason logged.
  virtual int32_t set_accunit(const char* operation, const char* unit);
  // Whether init() may make a unit of `unit_type`; 1 for every type here.
  virtual int32_t is_accunit_supported(const qvivs_alg_utils_create_param_tag* param,
                                       int32_t unit_type);

  // Copies the configuration, takes or creates the memory handle, reads the
  // intervals, makes the units (unless there are some) and turns the
  // default preferred unit types into unit indices. Throws std::bad_alloc.
  void init(const qvivs_alg_utils_create_param_tag& param, const std::vector<int32_t>& unit_types,
            const algutils::PreferredTypeMap& default_preferred);

  // Statistics recorder: after a counted kernel call of `operation_id` on
  // `unit`. Costs two comparisons while both intervals are 0.
  void flush_run_statistic(AlgUtilsACCUnit* unit, int32_t operation_id);
  // The call table of every operation with calls, per unit.
  void print_run_statistic();
  // Averages of the calls since the last average line, per unit.
  void print_run_time_average();
  // Final statistics, unit deletion, own memory handle deletion.
  void deinit();

  // State the dispatch reads and writes.
  const std::vector<std::unique_ptr<AlgUtilsACCUnit>>& units() const { return m_units; }
  const PreferredMap& preferred_map() const { return m_preferred; }
  const std::string& kind_name() const { return m_kind_name; }
  const std::string& handle_name() const { return m_handle_name; }
  const qvop_nnx_platform_config_t& platform_config() const { return m_platform_config; }
  qvivs_sdk_utils_mem_hdl mem_handle() const { return m_mem_handle; }
  bool owns_mem_handle() const { return m_owns_mem_handle != 0; }
  int32_t return_unit_type() const { return m_return_unit_type; }
  int32_t run_stat_interval() const { return m_run_stat_interval; }
  int32_t time_avg_interval() const { return m_time_avg_interval; }
  void set_call_start_ms(double now_ms) { m_call_start_ms = now_ms; }
  double call_start_ms() const { return m_call_start_ms; }
  uint32_t call_counter() const { return m_call_counter; }
  // The stop-watch buffer used while the timing interval is 1.
  char* cost_text() { return m_cost_text; }
  static constexpr int kCostTextSize = 320;

  // Milliseconds of the real-time clock, as the recorder and dispatch use.
  static double NowMs();

  // Binds `op` on the platform and its units unless that happened already
  // (the entries do this on first use; proposal creation binds Proposal
  // ahead). Safe when several threads reach it first at once.
  void bind(algutils::Op op) { ensure_bound(op); }

  // The two dispatch templates over the units; `call(unit)` runs the unit's
  // binding of the operation with the operation's arguments.
  // Try-all: the preferred units in order, then every untried unit that is
  // optimized for the operation or is the plain unit, in list order, until
  // one answers 0. 0 (or the unit's type with the return-unit-type switch
  // set) on success; -1 with "TRYALL_ACCUnit_CALL failed.\n" otherwise.
  template <typename Call>
  int32_t try_all(const algutils::OperationInfo& info, Call&& call);
  // Single: the first preferred unit, else the first optimized unit but the
  // last, else the last unit. A negative result is passed through; any
  // other is success. The call is counted either way.
  template <typename Call>
  int32_t single(const algutils::OperationInfo& info, Call&& call);

 protected:
  AlgUtilsPlatform() = default;
  void set_kind_name(const char* kind) { m_kind_name = kind; }
  // Appends a unit made outside create_accunit (platforms built by tests).
  void add_unit(std::unique_ptr<AlgUtilsACCUnit> unit) { m_units.push_back(std::move(unit)); }
  // Platform: its dispatch (kinds "SGM" and "NONE"; any other kind gets the
  // failing entry); units: the kernel of their type from the kernel table.
  void bind_operation(algutils::Op op) override;
  friend std::unique_ptr<AlgUtilsPlatform> create_platform(const qvivs_alg_utils_create_param_tag&);

 private:
  void create_own_mem_handle();
  // Before each kernel call while timing is on: the call start, and the
  // stop-watch when the timing interval is 1. No clock read otherwise.
  void start_attempt() {
    if (m_time_avg_interval == 0) return;
    m_call_start_ms = NowMs();
    if (m_time_avg_interval == 1) start_stopwatch();
  }
  void start_stopwatch();
  template <algutils::Op op>
  void bind_now();
  void report_try_all_failure(const algutils::OperationInfo& info);
  int32_t report_no_unit(const algutils::OperationInfo& info);

  std::vector<std::unique_ptr<AlgUtilsACCUnit>> m_units;
  PreferredMap m_preferred;
  std::string m_kind_name;
  qvop_nnx_platform_config_t m_platform_config = {};
  std::string m_handle_name;
  qvivs_sdk_utils_mem_hdl m_mem_handle = nullptr;
  int32_t m_owns_mem_handle = 0;
  int32_t m_return_unit_type = 0;
  int32_t m_run_stat_interval = 0;
  int32_t m_time_avg_interval = 0;
  uint32_t m_call_counter = 0;
  double m_call_start_ms = 0;
  alignas(16) char m_cost_text[kCostTextSize] = {};
};

template <typename Call>
int32_t AlgUtilsPlatform::try_all(const algutils::OperationInfo& info, Call&& call) {
  uint32_t tried = 0;
  const int32_t unit_count = static_cast<int32_t>(m_units.size());
  auto attempt = [&](int32_t index) {
    AlgUtilsACCUnit& unit = *m_units[index];
    start_attempt();
    unit.before_call();
    int32_t result = call(unit);
    unit.after_call();
    if (result != 0) return false;
    flush_run_statistic(&unit, info.id);
    return true;
  };
  auto preferred = m_preferred.find(info.id);
  if (preferred != m_preferred.end()) {
    for (int32_t index : preferred->second) {
      if (index < 0 || index >= unit_count) continue;
      if (index < 32) tried |= 1u << index;
      if (attempt(index)) return m_return_unit_type != 0 ? m_units[index]->type() : 0;
    }
  }
  for (int32_t index = 0; index < unit_count; ++index) {
    if (index < 32 && (tried & (1u << index)) != 0) continue;
    const AlgUtilsACCUnit& unit = *m_units[index];
    if (!unit.is_optimized(info.id) && unit.type() != algutils::kUnitTypePlain) continue;
    if (attempt(index)) return m_return_unit_type != 0 ? unit.type() : 0;
  }
  report_try_all_failure(info);
  return -1;
}

template <typename Call>
int32_t AlgUtilsPlatform::single(const algutils::OperationInfo& info, Call&& call) {
  const int32_t unit_count = static_cast<int32_t>(m_units.size());
  if (unit_count == 0) return report_no_unit(info);
  int32_t chosen = unit_count - 1;
  auto preferred = m_preferred.find(info.id);
  if (preferred != m_preferred.end() && !preferred->second.empty() &&
      preferred->second.front() >= 0 && preferred->second.front() < unit_count) {
    chosen = preferred->second.front();
  } else {
    for (int32_t index = 0; index < unit_count - 1; ++index) {
      if (m_units[index]->is_optimized(info.id)) {
        chosen = index;
        break;
      }
    }
  }
  AlgUtilsACCUnit& unit = *m_units[chosen];
  start_attempt();
  unit.before_call();
  int32_t result = call(unit);
  unit.after_call();
  flush_run_statistic(&unit, info.id);
  if (result < 0) return result;
  return m_return_unit_type != 0 ? unit.type() : 0;
}

class AlgUtilsPlatform_NONE : public AlgUtilsPlatform {
 public:
  ~AlgUtilsPlatform_NONE() override;
};

class AlgUtilsPlatform_SGM : public AlgUtilsPlatform {
 public:
  ~AlgUtilsPlatform_SGM() override;
  // Plain unit always; NEON unless switched off; SoC unit and the external
  // unit by the device switches of the configuration.
  int32_t is_accunit_supported(const qvivs_alg_utils_create_param_tag* param,
                               int32_t unit_type) override;
};

// Makes and initialises the variant the configuration's platform type
// selects (nonzero: SGM). Throws std::bad_alloc; a half-made platform is
// destroyed first.
std::unique_ptr<AlgUtilsPlatform> create_platform(const qvivs_alg_utils_create_param_tag& param);
