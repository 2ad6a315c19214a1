// The algorithm-utility interface: a handle over the platform's
// acceleration units, through which the algorithm-utility operations run.
// Results: 0 success, -1 failure, -2 a failed parameter check (logged as
// "check parameter \"<condition>\" failed!" when the "AlgBaseFunc" module
// log level is 2 or more).
#pragma once

#include <stdint.h>

#include "qvivs_sdk_utils_mem.h"
#include "qvop_nnx_platform_config.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Handle -----------------------------------------------------------

// Create parameter, 64 bytes on every build. Each pointer sits in an 8-byte
// slot (the target reads its first 4 bytes); zero the record before filling.
typedef struct qvivs_alg_utils_create_param_tag {
  union {
    const qvop_nnx_platform_config_t* platform_config;  // required
    uint64_t platform_config_slot;
  };
  union {
    const char* name;  // handle name, or NULL
    uint64_t name_slot;
  };
  union {
    qvivs_sdk_utils_mem_hdl mem_handle;  // or NULL: the handle makes its own
    uint64_t mem_handle_slot;
  };
  int32_t run_stat;     // call-statistics interval; 0: QVIVS_ALG_UTILS_RUN_STAT
  int32_t time_avgnum;  // timing interval; 0: QVIVS_ALG_UTILS_TIME_AVGNUM
  int32_t reserved[8];  // all 0
} qvivs_alg_utils_create_param_tag;

// Creates a handle from `param` into `*handle`. -2 for a null handle
// pointer, parameter or configuration, or a nonzero reserved word; -1 when
// no platform could be made. Creation and destruction are the caller's to
// serialise.
int QVIVS_ALG_Utils_Create(void** handle, const qvivs_alg_utils_create_param_tag* param);

// Prints the final statistics, deletes the units and the handle's own
// memory handle, frees the handle. -2 for NULL. The handle must be idle.
int QVIVS_ALG_Utils_Destroy(void* handle);

// Makes the unit named `unit` ("C", "ARM", "SGM_DIVP"; "DSP" means
// "EXT_DSP") the preferred unit of the operation named `opr`. -2 for a NULL
// argument; -1 with the reason logged when the operation or unit is unknown
// or the unit has no kernel of its own for it.
int QVIVS_ALG_Utils_SetAccUnit(void* algutils_handle, const char* opr, const char* unit);

#ifdef __cplusplus
}
#endif

// ---- Operations ---------------------------------------------------------

// The operations, by family: each checks its arguments (-2 and the failed
// condition logged) and runs on the handle's acceleration units. Results: 0
// success (or the answering unit's type, 1 or 16, when the handle reports
// unit types), -1 when no unit answered, -2 for a refused argument, another
// negative value passed through from a single-unit kernel.
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_alg_utils_ops_thresh.h"

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_ALG_UTILS_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_ALG_UTILS_CHECK_ _Static_assert
#endif
QVIVS_ALG_UTILS_CHECK_(sizeof(qvivs_alg_utils_create_param_tag) == 64, "create parameter size");
QVIVS_ALG_UTILS_CHECK_(offsetof(qvivs_alg_utils_create_param_tag, platform_config_slot) == 0,
                       "configuration slot");
QVIVS_ALG_UTILS_CHECK_(offsetof(qvivs_alg_utils_create_param_tag, name_slot) == 8, "name slot");
QVIVS_ALG_UTILS_CHECK_(offsetof(qvivs_alg_utils_create_param_tag, mem_handle_slot) == 16,
                       "memory handle slot");
QVIVS_ALG_UTILS_CHECK_(offsetof(qvivs_alg_utils_create_param_tag, run_stat) == 24, "run_stat");
QVIVS_ALG_UTILS_CHECK_(offsetof(qvivs_alg_utils_create_param_tag, time_avgnum) == 28,
                       "time_avgnum");
QVIVS_ALG_UTILS_CHECK_(offsetof(qvivs_alg_utils_create_param_tag, reserved) == 32, "reserved");
#undef QVIVS_ALG_UTILS_CHECK_
