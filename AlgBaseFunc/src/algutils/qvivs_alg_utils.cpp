// The exported handle functions of the algorithm-utility interface.
#include "qvivs_alg_utils.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"

namespace {

// Gives C callers an opaque handle to an AlgUtilsPlatform: one function builds it from the
// parameters, one passes it an operation and a unit name, and one deletes it. The handle holds an
// IAlgUtils pointer, so the functions cast back through that same type. A failed argument check is
// logged and returns -2.
#define ALGUTILS_CHECK_PARAM(function, condition)                        \
  do {                                                                   \
    if (!(condition)) {                                                  \
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, __FILE__, function, \
                 "check parameter \"%s\" failed!\n", #condition);        \
      return -2;                                                         \
    }                                                                    \
  } while (0)

}  // namespace

extern "C" int QVIVS_ALG_Utils_Create(void** handle,
                                      const qvivs_alg_utils_create_param_tag* param) {
  ALGUTILS_CHECK_PARAM("QVIVS_ALG_Utils_Create", handle != NULL);
  ALGUTILS_CHECK_PARAM("QVIVS_ALG_Utils_Create", param != NULL);
  ALGUTILS_CHECK_PARAM("QVIVS_ALG_Utils_Create", param->platform_config != NULL);
  // The caller has to zero the reserved entries; a single nonzero one is refused.
  for (int i = 0; i < 8; ++i)
    ALGUTILS_CHECK_PARAM("QVIVS_ALG_Utils_Create", param->reserved[i] == 0);
  try {
    // The unique_ptr owns the platform until release hands it to the caller. *handle is written on
    // success only and keeps its old value otherwise.
    std::unique_ptr<AlgUtilsPlatform> platform = create_platform(*param);
    if (!platform) return -1;
    *handle = static_cast<IAlgUtils*>(platform.release());
    return 0;
  } catch (const std::exception&) {
    // Creation allocates; nothing may cross the C boundary.
    return -1;
  }
}

extern "C" int QVIVS_ALG_Utils_Destroy(void* handle) {
  ALGUTILS_CHECK_PARAM("QVIVS_ALG_Utils_Destroy", handle != NULL);
  // The caller's own copy of the handle is not cleared and must not be used afterwards.
  delete static_cast<IAlgUtils*>(handle);
  return 0;
}

extern "C" int QVIVS_ALG_Utils_SetAccUnit(void* algutils_handle, const char* opr,
                                          const char* unit) {
  ALGUTILS_CHECK_PARAM("QVIVS_ALG_Utils_SetAccUnit", algutils_handle != NULL);
  ALGUTILS_CHECK_PARAM("QVIVS_ALG_Utils_SetAccUnit", opr != NULL);
  ALGUTILS_CHECK_PARAM("QVIVS_ALG_Utils_SetAccUnit", unit != NULL);
  // The comparison is exact: "DSP" becomes "EXT_DSP", while "dsp" is passed on as it is.
  std::string unit_name = std::strcmp(unit, "DSP") == 0 ? "EXT_DSP" : unit;
  // The void pointer was made from an IAlgUtils pointer, so it must go back to that type first;
  // only then can the downcast adjust the address correctly.
  auto* platform = static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(algutils_handle));
  try {
    return platform->set_accunit(opr, unit_name.c_str());
  } catch (const std::exception&) {
    return -1;
  }
}
