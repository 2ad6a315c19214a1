/*
 * Finds business operators and their static information by name: the name is qualified against an
 * empty namespace, and the resulting key invokes the matching registry.
 */
#include "business_op/qvai_business_op.h"
#include "util/status_builder.h"

namespace qvai {

qvpipe::StatusOr<std::unique_ptr<BusinessBase>> CreateBusinessOpByName(const std::string& name) {
  BusinessOpRegistry* registry = BusinessOpRegistry::Get();
  const std::string key = registry->GetQualifiedName("", name);
  // A failed lookup keeps its own status; a successful one that holds null becomes an internal
  // error, so an ok result carries an operator.
  qvpipe::StatusOr<std::unique_ptr<BusinessBase>> made = registry->Invoke(key);
  // A factory that makes nothing would hand the framework a null operator.
  if (made.ok() && *made == nullptr) {
    return qvpipe::StatusBuilder(qvpipe::StatusCode::kInternal, __FILE__, __LINE__)
           << "name:" << key << " made no business operator";
  }
  return made;
}

qvpipe::StatusOr<int> GetBusinessStaticInfoByName(const std::string& name,
                                                  BusinessStaticInfo* info) {
  BusinessStaticInfoRegistry* registry = BusinessStaticInfoRegistry::Get();
  return registry->Invoke(registry->GetQualifiedName("", name), info);
}

}  // namespace qvai
