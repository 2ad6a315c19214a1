// Configuration handle over the ini loader.
#include "qvivs_sdk_utils_cfg.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ini_dictionary.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_mutex.h"
#include "sdk_log.h"

// Query clears the whole slot through raw before storing a narrower member, so the slot must stay
// exactly 64 bits.
static_assert(sizeof(qvivs_sdk_utils_cfg_item_s{}.value) == 8, "the value slot is 64 bits wide");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(offsetof(qvivs_sdk_utils_cfg_item_s, item_type) == 8, "32-bit layout");
static_assert(offsetof(qvivs_sdk_utils_cfg_item_s, value) == 16, "32-bit layout");
#endif

// One open configuration: mutex guards dict and key, while magic marks a handle whose creation
// finished and is wiped on deletion.
struct qvivs_sdk_utils_cfg_s {
  uint32_t magic;
  qvivs_sdk_osa_mutex_hdl mutex;
  qvu_ini::Dictionary* dict;
  // Scratch space for the "section:key" lookup string, rewritten by Query, so even reading a value
  // needs the mutex.
  char key[512];
};

namespace {

// Queries log under the public entry's name.
constexpr const char* kGetName = "QVIVS_SDK_Utils_Cfg_Get";

bool IsValid(const qvivs_sdk_utils_cfg_s* cfg) {
  return cfg != nullptr && cfg->magic == QVIVS_SDK_UTILS_CFG_MAGIC;
}

// The first section whose name begins with `prefix` (compared as given).
const char* FindSection(const qvu_ini::Dictionary* dict, const char* prefix) {
  // Only the prefix's length is compared: "sgm" also accepts a section named "sgm_b", and the
  // lower index wins when both exist.
  size_t length = std::strlen(prefix);
  int count = qvu_ini::SectionCount(dict);
  for (int i = 0; i < count; ++i) {
    const char* name = qvu_ini::SectionName(dict, i);
    if (name != nullptr && std::strncmp(name, prefix, length) == 0) return name;
  }
  return nullptr;
}

// Looks one item up and fills its value slot; the caller must hold the mutex. Returns 0 when
// found, and -1 for no matching section, a missing key or an unknown type.
int Query(qvivs_sdk_utils_cfg_s* cfg, qvivs_sdk_utils_cfg_item_s* item) {
  std::memset(cfg->key, 0, sizeof(cfg->key));
  if (qvu_ini::SectionCount(cfg->dict) <= 0) {
    QVU_WARN_AT(kGetName, __LINE__, "cfgFile sectNum is 0\n");
    return -1;
  }
  const char* section = FindSection(cfg->dict, item->section);
  if (section == nullptr) return -1;
  // Uses the matched section's full name, not the caller's prefix: prefix "sg" with key
  // "work_size" can match section "sgm" and then asks for "sgm:work_size". Text beyond 511
  // characters is cut.
  if (std::snprintf(cfg->key, sizeof(cfg->key), "%s:%s", section, item->key) < 0) return -1;
  switch (item->item_type) {
    case QVIVS_SDK_UTILS_CFG_ITEM_INT:
      item->value.raw = 0;
      item->value.i32 = qvu_ini::GetInt(cfg->dict, cfg->key, -1);
      // -1 is also the default handed to GetInt, so an entry holding -1 is reported as not found,
      // with -1 left in the slot.
      return item->value.i32 == -1 ? -1 : 0;
    case QVIVS_SDK_UTILS_CFG_ITEM_STRING:
      item->value.raw = 0;
      item->value.str = qvu_ini::GetString(cfg->dict, cfg->key, nullptr);
      return item->value.str == nullptr ? -1 : 0;
    case QVIVS_SDK_UTILS_CFG_ITEM_INT64:
      item->value.i64 = qvu_ini::GetInt64(cfg->dict, cfg->key, -1);
      return item->value.i64 == -1 ? -1 : 0;
    default:
      QVU_ERR_AT(kGetName, __LINE__, "invalid item_type:%d\n", item->item_type);
      return -1;
  }
}

}  // namespace

extern "C" {

// Loads the file first, then allocates the handle, then creates its mutex; a failure at a later
// step releases what the earlier ones made and leaves *hdl null.
int QVIVS_SDK_Utils_Cfg_Create(qvivs_sdk_utils_cfg_hdl* hdl,
                               const qvivs_sdk_utils_cfg_create_s* prm) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  *hdl = nullptr;
  if (prm == nullptr) {
    QVU_ERR("prm is null!\n");
    return -1;
  }
  if (prm->cfgFile == nullptr) {
    QVU_ERR("cfgFile is null!\n");
    return -1;
  }
  QVU_INFO("cfgFile:%s\n", prm->cfgFile);
  qvu_ini::Dictionary* dict = qvu_ini::Load(prm->cfgFile);
  if (dict == nullptr) {
    QVU_ERR("Can't load cfgFile:%s\n", prm->cfgFile);
    return -1;
  }
  auto* cfg =
      static_cast<qvivs_sdk_utils_cfg_s*>(QVIVS_SDK_MemCalloc(sizeof(qvivs_sdk_utils_cfg_s)));
  if (cfg == nullptr) {
    qvu_ini::Free(dict);
    QVU_CHECK_RET(cfg != nullptr, -1);
  }
  qvivs_sdk_osa_mutex_create_prm_s mutex_prm{};
  // Long paths are cut to the name's 127 characters.
  if (std::snprintf(mutex_prm.name, sizeof(mutex_prm.name), "cfg_%s", prm->cfgFile) < 0)
    mutex_prm.name[0] = '\0';
  mutex_prm.lockCount = 1;
  int result = QVIVS_SDK_Osa_MutexCreate(&cfg->mutex, &mutex_prm);
  if (result != 0 || cfg->mutex == nullptr) {
    // Nothing half made is kept: the caller gets no handle.
    qvu_ini::Free(dict);
    QVIVS_SDK_MemFree(cfg);
    // A create call that reports 0 but yields no mutex still fails here, with -1.
    QVU_CHECK_RET(false, result != 0 ? result : -1);
  }
  cfg->dict = dict;
  // Set once mutex and dict are in place, since IsValid accepts any non-null handle on the magic
  // alone.
  cfg->magic = QVIVS_SDK_UTILS_CFG_MAGIC;
  *hdl = cfg;
  return result;
}

int QVIVS_SDK_Utils_Cfg_Get(qvivs_sdk_utils_cfg_hdl hdl, qvivs_sdk_utils_cfg_item_s* item) {
  if (!IsValid(hdl)) {
    QVU_ERR("Invalid hndl\n");
    return -1;
  }
  if (item == nullptr || item->section == nullptr || item->key == nullptr) {
    QVU_ERR("prm is null!\n");
    return -1;
  }
  QVIVS_SDK_Osa_MutexLock(hdl->mutex);
  int result = Query(hdl, item);
  QVIVS_SDK_Osa_MutexUnlock(hdl->mutex);
  return result;
}

int QVIVS_SDK_Utils_Cfg_Delete(qvivs_sdk_utils_cfg_hdl hdl) {
  if (!IsValid(hdl)) {
    QVU_ERR("Invalid hndl\n");
    return -1;
  }
  // Waits for a Query in progress, which reads dict under the same lock, before the dictionary is
  // freed.
  QVIVS_SDK_Osa_MutexLock(hdl->mutex);
  qvu_ini::Free(hdl->dict);
  hdl->dict = nullptr;
  QVIVS_SDK_Osa_MutexUnlock(hdl->mutex);
  int result = QVIVS_SDK_Osa_MutexDelete(hdl->mutex);
  QVU_CHECK_RET(result == 0, result);
  std::memset(hdl, 0, sizeof(*hdl));
  QVIVS_SDK_MemFree(hdl);
  return 0;
}

}  // extern "C"
