// Process-wide registries of named factories (calculators, stream handlers,
// executors, business operations).
//
// Names are unqualified ("Foo") or fully qualified with a leading "::"
// ("::qvpipe::Foo", registered as "qvpipe::Foo" and, since qvpipe is a
// registry namespace, also as "Foo"). Invoke uses the name exactly as given;
// GetQualifiedName first resolves a configured name against a namespace.
// Registering a name twice is a broken invariant (fatal).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "log/qvpipe_log.h"
#include "util/status_builder.h"
#include "util/statusor.h"
#include "util/string_util.h"

namespace qvpipe {

// The namespaces whose members are also registered under their base name.
const std::unordered_set<std::string>& FunctionRegistryNamespaces();

namespace internal {

// Drops a leading "::"; a qualified name without it is fatal.
std::string GetNormalizedName(const std::string& name);
// The base name when the namespace is a registry namespace, else `normalized`.
std::string GetAdjustedName(const std::string& normalized);

template <typename T>
struct IsStatusOr : std::false_type {};
template <typename T>
struct IsStatusOr<StatusOr<T>> : std::true_type {};

}  // namespace internal

template <typename R, typename... Args>
class FunctionRegistry {
 public:
  using Function = std::function<R(Args...)>;
  // Invoke's result: the factory's own StatusOr, or a StatusOr of its result.
  using InvokeResult = std::conditional_t<internal::IsStatusOr<R>::value, R, StatusOr<R>>;

  FunctionRegistry() : functions_(1) { functions_.max_load_factor(1.0f); }
  FunctionRegistry(const FunctionRegistry&) = delete;
  FunctionRegistry& operator=(const FunctionRegistry&) = delete;

  // The one registry of this signature, made on first use.
  static FunctionRegistry* Get() {
    static std::shared_ptr<FunctionRegistry> registry = std::make_shared<FunctionRegistry>();
    return registry.get();
  }

  // Registers `function` under the normalised name (and the adjusted one);
  // returns the action that removes both again.
  std::function<void()> Register(const std::string& name, Function function) {
    const std::string normalized = internal::GetNormalizedName(name);
    const std::string adjusted = internal::GetAdjustedName(normalized);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (adjusted != normalized) functions_.emplace(adjusted, function);
      if (!functions_.emplace(normalized, std::move(function)).second) {
        QVPIPE_LOG(FATAL) << "Function with name " << name << " already registered.";
      }
    }
    return [this, normalized] { Unregister(normalized); };
  }

  // Calls the factory registered under exactly `name` (no normalisation);
  // Not found (-5) "; name:<name>\n" when there is none. The factory runs
  // without the registry's lock, so it may use a registry itself.
  InvokeResult Invoke(const std::string& name, Args... args) {
    Function function;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = functions_.find(name);
      if (it == functions_.end()) {
        return InvokeResult(StatusBuilder(StatusCode::kNotFound, __FILE__, __LINE__)
                            << "name:" << name);
      }
      function = it->second;
    }
    return function(std::forward<Args>(args)...);
  }

  // The registered name a configured dotted `name` stands for within the
  // dotted `name_space`: a leading "." makes the name absolute ("::"-joined,
  // no probing); otherwise the innermost enclosing namespace holding an
  // entry wins ("a.b" and "x.y" try a::b::x::y, then a::x::y), else the name
  // "::"-joined on its own.
  std::string GetQualifiedName(const std::string& name_space, const std::string& name) {
    std::vector<std::string> pieces = SplitString(name, ".");
    if (pieces[0].empty()) {
      pieces.erase(pieces.begin());
      return JoinString(pieces, "::");
    }
    const std::string plain = JoinString(pieces, "::");
    if (name_space.empty()) return plain;
    std::vector<std::string> scopes = SplitString(name_space, ".");
    std::lock_guard<std::mutex> lock(mutex_);
    while (!scopes.empty()) {
      const std::string candidate = JoinString(scopes, "::") + "::" + plain;
      if (functions_.count(candidate) != 0) return candidate;
      scopes.pop_back();
    }
    return plain;
  }

  bool IsRegistered(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return functions_.count(name) != 0;
  }

 private:
  void Unregister(const std::string& normalized) {
    const std::string adjusted = internal::GetAdjustedName(normalized);
    std::lock_guard<std::mutex> lock(mutex_);
    if (adjusted != normalized) functions_.erase(adjusted);
    functions_.erase(normalized);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Function> functions_;
};

}  // namespace qvpipe
