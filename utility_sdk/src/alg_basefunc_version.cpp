// Version text of the algorithm library and its dependency check.
#include <string>

#include "alg_module_log.h"
#include "qvivs_sdk_version.h"
#include "sgmnn_version.h"

namespace {

constexpr const char* kOwnVersion = "[alg_basefunc] V1.0.0.1466918";

// No count is passed along with this table, so the null pair has to stay last.
const qvivs_version_dep_s kDependencies[] = {
    {"[qvivs_utils] V2.0.0.398040", QVIVS_SDK_GetVersion},
    {"[zevorAdedAZ] V1.0.0.305384", SGMNN_getVersion},
    {nullptr, nullptr},
};

struct VersionResult {
  std::string text;
  int status;
};

}  // namespace

extern "C" int AlgBaseFunc_GetVersion(const char** version) {
  // Built once, on the first call; concurrent first callers wait for it, and later calls repeat
  // the same status.
  static const VersionResult result = [] {
    VersionResult built;
    built.status = QVIVS_SDK_Version_Build(kOwnVersion, kDependencies, &built.text);
    return built;
  }();
  // The text belongs to the static result, so callers must not free it.
  if (version != nullptr) *version = result.text.c_str();
  return result.status;
}
