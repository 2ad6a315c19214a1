/*
 * Keeps one process-wide table of operator functions per type, with a separate count of its users.
 * RegisterTables counts a type and then registers its table; ReleaseOperators gives the counts
 * back and unregisters a type when its last user leaves. A single mutex guards both maps.
 */
#include "calculator/operator_registry.h"

#include <utility>

namespace qvpipe {
namespace operator_registry {

// The mutex and both maps, made on first use; every operation holds its own
// reference so a late caller at process exit still finds them.
struct RegistryState {
  std::mutex mutex;
  // Map nodes keep their address while other types come and go, which the pointers handed out by
  // GetFunc rely on.
  std::map<std::string, OperatorFunc> tables;
  std::map<std::string, int32_t> counts;
};

std::shared_ptr<RegistryState> SharedRegistryState() {
  static const std::shared_ptr<RegistryState> state = std::make_shared<RegistryState>();
  return state;
}

// Two tables count as the same only if all six entries are equal; two null entries match as well.
bool SameUsedEntries(const OperatorFunc& a, const OperatorFunc& b) {
  return a.init == b.init && a.create == b.create && a.control == b.control &&
         a.process == b.process && a.destroy == b.destroy && a.deinit == b.deinit;
}

}  // namespace operator_registry

Status OperatorRegistry::Register(const std::string& type) {
  std::shared_ptr<operator_registry::RegistryState> state =
      operator_registry::SharedRegistryState();
  std::lock_guard<std::mutex> lock(state->mutex);
  // A type seen for the first time starts at 0, so its first count is 1.
  const int32_t count = ++state->counts[type];
  QVPIPE_LOG(INFO) << "reg type: " << type << "  count===" << count;
  return OkStatus();
}

Status OperatorRegistry::Register(const std::string& type, const OperatorFunc& func) {
  std::shared_ptr<operator_registry::RegistryState> state =
      operator_registry::SharedRegistryState();
  bool same = false;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    auto found = state->tables.find(type);
    if (found == state->tables.end()) {
      const OperatorFunc& stored = state->tables.emplace(type, func).first->second;
      // Runs once, for the table that was just stored, and with the registry locked. An init that
      // calls back into the registry would deadlock.
      if (stored.init != nullptr) stored.init();
      return OkStatus();
    }
    // Only the comparison needs the lock; logging and building the error happen after its release.
    same = operator_registry::SameUsedEntries(found->second, func);
  }
  if (same) {
    QVPIPE_LOG(INFO) << "operator type :" << type << " has been registered!";
    return OkStatus();
  }
  QVPIPE_LOG(ERROR) << "operator type :" << type << " has been registered, but the func not same!";
  return StatusBuilder(StatusCode::kAlreadyExists, __FILE__, __LINE__).SetAppend()
         << " operator " << type << " already registed! but the func not same\n";
}

// Gives back one use and returns true only for the last. With a count of 2, the first call leaves
// 1 and returns false, and the second erases the entry and returns true. An unknown type returns
// false.
bool OperatorRegistry::GetFuncCount(const std::string& type) {
  std::shared_ptr<operator_registry::RegistryState> state =
      operator_registry::SharedRegistryState();
  std::lock_guard<std::mutex> lock(state->mutex);
  auto found = state->counts.find(type);
  if (found == state->counts.end()) return false;
  if (--found->second > 0) return false;
  state->counts.erase(found);
  return true;
}

Status OperatorRegistry::UnRegister(const std::string& type) {
  std::shared_ptr<operator_registry::RegistryState> state =
      operator_registry::SharedRegistryState();
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    auto found = state->tables.find(type);
    if (found != state->tables.end()) {
      // Runs under the lock and before the erase, so like init it must not call the registry.
      if (found->second.deinit != nullptr) found->second.deinit();
      state->tables.erase(found);
    } else {
      return StatusBuilder(StatusCode::kNotFound, __FILE__, __LINE__).SetAppend()
             << " operator " << type << "  is not registed!\n";
    }
  }
  QVPIPE_LOG(INFO) << "UnRegister Operator type: " << type << " OK!\n";
  return OkStatus();
}

// The pointer leads into the map and outlives the lock; it is valid until the type is
// unregistered.
const OperatorFunc* OperatorRegistry::GetFunc(const std::string& type) {
  std::shared_ptr<operator_registry::RegistryState> state =
      operator_registry::SharedRegistryState();
  std::lock_guard<std::mutex> lock(state->mutex);
  auto found = state->tables.find(type);
  return found == state->tables.end() ? nullptr : &found->second;
}

Status OperatorRegistration::RegisterTables(const std::map<std::string, OperatorFunc>& func_table) {
  std::lock_guard<std::mutex> lock(func_table_mutex_);
  func_table_ = func_table;
  for (const auto& entry : func_table_) {
    OperatorRegistry::Register(entry.first).IgnoreError();
    // Noted before the table is registered, so ReleaseOperators gives this count back even if the
    // next line returns early. Types after a rejected one are neither counted nor registered.
    counted_types_.push_back(entry.first);
    QVPIPE_RETURN_IF_ERROR(OperatorRegistry::Register(entry.first, entry.second));
  }
  return OkStatus();
}

void OperatorRegistration::ReleaseOperators() {
  std::lock_guard<std::mutex> lock(func_table_mutex_);
  for (const std::string& type : counted_types_) {
    if (OperatorRegistry::GetFuncCount(type)) OperatorRegistry::UnRegister(type).IgnoreError();
  }
  // Makes a second release do nothing instead of lowering counts that others hold.
  counted_types_.clear();
}

}  // namespace qvpipe
