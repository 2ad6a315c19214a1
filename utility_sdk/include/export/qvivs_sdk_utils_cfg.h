// Configuration handle: one ini file loaded behind a validated handle.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_SDK_UTILS_CFG_MAGIC 0x20180919u

// Query item types.
#define QVIVS_SDK_UTILS_CFG_ITEM_INT 0
#define QVIVS_SDK_UTILS_CFG_ITEM_STRING 1
#define QVIVS_SDK_UTILS_CFG_ITEM_INT64 2

typedef struct qvivs_sdk_utils_cfg_s* qvivs_sdk_utils_cfg_hdl;

typedef struct qvivs_sdk_utils_cfg_create_s {
  const char* cfgFile;  // path of the ini file
} qvivs_sdk_utils_cfg_create_s;

typedef struct qvivs_sdk_utils_cfg_item_s {
  const char* section;  // prefix of a section name (lower case in the file's view)
  const char* key;
  int item_type;  // QVIVS_SDK_UTILS_CFG_ITEM_*
  // Out. Always eight bytes wide, so callers on 32- and 64-bit builds agree.
  union {
    int32_t i32;      // item type 0
    const char* str;  // item type 1: valid until the handle is deleted
    int64_t i64;      // item type 2
    uint64_t raw;
  } value;
} qvivs_sdk_utils_cfg_item_s;

// Loads `prm->cfgFile` into a new handle. Needs a started SDK. Null
// parameter or path: logged, *hdl null, -1. A file that cannot be loaded:
// "Can't load cfgFile", -1. Otherwise 0 (a failed allocation or mutex: the
// ASSERT record, nothing kept, a failure result). Thread-safe.
int QVIVS_SDK_Utils_Cfg_Create(qvivs_sdk_utils_cfg_hdl* hdl,
                               const qvivs_sdk_utils_cfg_create_s* prm);

// Looks up `item->key` in the first section whose name begins with
// `item->section`. 0 with the value; -1 for an invalid handle, no sections,
// no matching section, an absent key, an integer value of -1, or an unknown
// item type. Queries of one handle are serialised.
int QVIVS_SDK_Utils_Cfg_Get(qvivs_sdk_utils_cfg_hdl hdl, qvivs_sdk_utils_cfg_item_s* item);

// Frees the handle and its strings. 0; -1 for an invalid handle.
int QVIVS_SDK_Utils_Cfg_Delete(qvivs_sdk_utils_cfg_hdl hdl);

#ifdef __cplusplus
}
#endif
