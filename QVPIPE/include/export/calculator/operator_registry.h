// The process-wide table of operator modules: each operator type name maps to
// the module's function table. Pipeline facades register the tables they are
// given and release them again; a count per type lets several facades share
// one registration, so a module's init runs once when its type first appears
// and its deinit once when the last facade lets go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/qvpipe_log.h"
#include "util/status.h"
#include "util/status_builder.h"

namespace qvpipe {

// An operator module's entries; the six used ones first, then reserved
// entries that every table leaves null. Plain data owned by the module.
struct OperatorFunc {
  int32_t (*init)();
  // 0 on success, and then *handle is set and not null.
  int32_t (*create)(void** handle, void* create_parameter);
  int32_t (*control)(void* handle, int32_t command, void* parameter);
  int32_t (*process)(void* handle, void* input, void* output);
  int32_t (*destroy)(void* handle);
  int32_t (*deinit)();
  void* reserved[10];
};
static_assert(sizeof(OperatorFunc) == 16 * sizeof(void*), "sixteen pointer-sized entries");

// Every operation takes the registry mutex; init and deinit run under it and
// must not call the registry.
class OperatorRegistry {
 public:
  // Counts one more registrant of `type`. Always OK.
  static Status Register(const std::string& type);
  // Stores the table and calls its init when the type is new. An equal table
  // (entries init .. deinit) is OK; a different one fails Already exists
  // (-6) and the stored table stays.
  static Status Register(const std::string& type, const OperatorFunc& func);
  // Lowers the type's count; true when it thereby reached 0 (the entry is
  // dropped). A type without a count is not the last.
  static bool GetFuncCount(const std::string& type);
  // Calls deinit and drops the table; Not found (-5) for an absent type.
  // Counts are not touched.
  static Status UnRegister(const std::string& type);
  // The registered table, valid until the type is unregistered; null when
  // absent.
  static const OperatorFunc* GetFunc(const std::string& type);
};

// A facade's share of the registry: the tables it registered and the types
// it counted, released together. Thread-safe.
class OperatorRegistration {
 public:
  OperatorRegistration() = default;
  OperatorRegistration(const OperatorRegistration&) = delete;
  OperatorRegistration& operator=(const OperatorRegistration&) = delete;

  // Keeps a copy of `param->func_table`, then counts and registers each type
  // in type order; the first failure is returned and later types are left
  // alone. `Param` is any record with a `func_table` map.
  template <typename Param>
  Status RegisterOperators(const Param* param) {
    QVPIPE_RET_CHECK(!param->func_table.empty()) << " operator table must be non-null\n";
    return RegisterTables(param->func_table);
  }
  // Releases every type this object counted; the last registrant of a type
  // unregisters it. Results are ignored.
  void ReleaseOperators();

 private:
  Status RegisterTables(const std::map<std::string, OperatorFunc>& func_table);

  std::mutex func_table_mutex_;  // taken before the registry mutex
  std::map<std::string, OperatorFunc> func_table_;
  // Only these are released: a registration that stopped part-way never
  // counted the types after the failure.
  std::vector<std::string> counted_types_;
};

// A process-wide map from name to function, made on first use; `Tag` keeps
// registries of the same function type apart. A second registration of a
// name keeps the first function.
template <typename Tag, typename Func>
class NamedFunctionRegistry {
 public:
  // Always OK; a present name logs INFO and keeps its function.
  static Status Register(const std::string& name, Func func) {
    std::shared_ptr<std::mutex> mutex = Mutex();
    std::shared_ptr<std::map<std::string, Func>> functions = Functions();
    bool inserted = false;
    {
      std::lock_guard<std::mutex> lock(*mutex);
      inserted = functions->emplace(name, func).second;
    }
    if (!inserted) QVPIPE_LOG(INFO) << "operator type :" << name << " has been registered!";
    return OkStatus();
  }
  // The function of `name`; null when absent.
  static Func Lookup(const std::string& name) {
    std::shared_ptr<std::mutex> mutex = Mutex();
    std::shared_ptr<std::map<std::string, Func>> functions = Functions();
    std::lock_guard<std::mutex> lock(*mutex);
    auto found = functions->find(name);
    return found == functions->end() ? nullptr : found->second;
  }

 private:
  static std::shared_ptr<std::mutex> Mutex() {
    static const std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    return mutex;
  }
  static std::shared_ptr<std::map<std::string, Func>> Functions() {
    static const std::shared_ptr<std::map<std::string, Func>> functions =
        std::make_shared<std::map<std::string, Func>>();
    return functions;
  }
};

}  // namespace qvpipe
