// The common base of the algorithm-utility platform and its acceleration
// units: the per-operation "optimized" flags, the per-operation bindings and
// the virtual operations both kinds answer.
//
// A binding is the function an object runs for an operation: on the
// platform its dispatch, on a unit its kernel. Bindings start empty and are
// filled for the platform and all its units together, under a once-flag
// per operation, by the first call of the operation's entry.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>

#include "algutils/algutils_op_tables.h"
#include "algutils/algutils_operations.h"

class IAlgUtils {
 public:
  virtual ~IAlgUtils() = default;
  IAlgUtils(const IAlgUtils&) = delete;
  IAlgUtils& operator=(const IAlgUtils&) = delete;

  // Appends the capability table (platform) or nothing (unit); returns 0.
  virtual int32_t dump_capability(std::string& text) = 0;
  // Platform: stores the return-unit-type switch; unit: nothing. Returns 0.
  virtual int32_t set_return_unit_type(int32_t value) = 0;
  // Self-test hook; returns 0.
  virtual int32_t test_algutils(int32_t value) = 0;

  // 1 where the object has a kernel of its own for the operation id; all 0
  // on a platform.
  bool is_optimized(int32_t operation_id) const {
    return operation_id >= 0 && operation_id < algutils::kOperationCount &&
           m_optimized[operation_id] != 0;
  }
  const uint8_t* optimized_flags() const { return m_optimized; }

  // Operation entries, called on the handle's platform by the public
  // operations: bind the operation on first use, then run the binding.
  // -1 with "Incorrect function pointer\n" when the object has none.
#define ALGUTILS_ENTRY_DECL_(name, id, tmpl, words, params, args) int32_t name params;
  ALGUTILS_OPERATIONS(ALGUTILS_ENTRY_DECL_)
#undef ALGUTILS_ENTRY_DECL_

  // The binding of `op` (null while unbound).
  template <algutils::Op op>
  auto binding() const;
  bool is_bound(algutils::Op op) const { return m_bindings[static_cast<int>(op)] != nullptr; }

 protected:
  IAlgUtils() = default;
  void set_optimized(int32_t operation_id) { m_optimized[operation_id] = 1; }

  // Binds `op` on this object (and, for a platform, on its units). Runs at
  // most once per operation and object, from the entry or ensure_bound().
  virtual void bind_operation(algutils::Op /*op*/) {}
  // Runs bind_operation(op) unless it ran already; safe from any thread.
  void ensure_bound(algutils::Op op) {
    std::call_once(m_bind_once[static_cast<int>(op)], [this, op] { bind_operation(op); });
  }

  template <algutils::Op op, typename Fn>
  void set_binding(Fn fn) {
    m_bindings[static_cast<int>(op)] = reinterpret_cast<AnyBinding>(fn);
  }
  // The platform binds its units.
  friend class AlgUtilsPlatform;

 private:
  using AnyBinding = void (*)();

  template <algutils::Op op, typename... A>
  int32_t Enter(A... args);

  uint8_t m_optimized[algutils::kOperationCount] = {};
  AnyBinding m_bindings[algutils::kBindingCount] = {};
  std::once_flag m_bind_once[algutils::kBindingCount];
};

namespace algutils {

template <typename Member>
struct FreeBindingOf;
template <typename... A>
struct FreeBindingOf<int32_t (IAlgUtils::*)(A...)> {
  using type = int32_t (*)(IAlgUtils& self, A...);
};

// OpTraits<op>::Fn: the binding type of `op`, the entry's parameters after
// the object the binding runs on.
template <Op op>
struct OpTraits;
#define ALGUTILS_OP_TRAITS_(name, id, tmpl, words, params, args)         \
  template <>                                                            \
  struct OpTraits<Op::name> {                                            \
    using Fn = typename FreeBindingOf<decltype(&IAlgUtils::name)>::type; \
  };
ALGUTILS_OPERATIONS(ALGUTILS_OP_TRAITS_)
#undef ALGUTILS_OP_TRAITS_

// Logs "Incorrect function pointer\n" under the operation's name (module
// level above 1) and returns -1.
int32_t ReportIncorrectBinding(Op op);

}  // namespace algutils

template <algutils::Op op>
auto IAlgUtils::binding() const {
  return reinterpret_cast<typename algutils::OpTraits<op>::Fn>(m_bindings[static_cast<int>(op)]);
}

template <algutils::Op op, typename... A>
int32_t IAlgUtils::Enter(A... args) {
  ensure_bound(op);
  auto fn = binding<op>();
  if (fn == nullptr) return algutils::ReportIncorrectBinding(op);
  return fn(*this, args...);
}
