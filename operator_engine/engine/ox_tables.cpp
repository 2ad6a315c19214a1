/*
 * Offers the engine as two operator tables that share every entry except control. The entries take
 * untyped pointers, cast them and forward to the engine functions; create, process and control
 * turn standard exceptions into -2. Each kind's control entry brings an OxKind with its fixed
 * answers, so the version, dependency and supported-code queries need no handle, and the other
 * codes go on to OxControl.
 */
#include "engine/ox_tables.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/ox_engine.h"
#include "engine/ox_log.h"
#include "records/qvpipe_comm_support_cmd.h"
#include "records/qvpipe_comm_version.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_depend_version.h"

namespace {

// The fixed answers of one operator kind.
struct OxKind {
  const char* module_name;
  uint32_t category;
  uint32_t version;
  const qvpipe_depend_entry_tag* depends;
  // Must match the length of the array behind depends, since the pointer carries no size: 1 for
  // OCR_OD and 2 for OCR_OC.
  int32_t depend_count;
  char* version_text;  // the kind's own buffer, rewritten by each query
};

// Queries hand out pointers to these arrays instead of copies, so the arrays need static lifetime.
const qvpipe_depend_entry_tag kOcrOdDepends[] = {{10, 0x07020000}};
const qvpipe_depend_entry_tag kOcrOcDepends[] = {{1, 0x09010000}, {10, 0x07020000}};
const int32_t kOxSupportedCodes[] = {1, 18, 21, 5, 9};

// Each buffer is shared by all instances of its kind. Its size must stay kOxVersionTextSize, the
// bound OxControl writes with.
char g_ocr_od_version_text[kOxVersionTextSize];
char g_ocr_oc_version_text[kOxVersionTextSize];

const OxKind kOcrOd = {"OCR_OD", 1, 0x09010000, kOcrOdDepends, 1, g_ocr_od_version_text};
const OxKind kOcrOc = {"OCR_OC", 3, 0x08030000, kOcrOcDepends, 2, g_ocr_oc_version_text};

// OxTableCreate reads the base pointer at the offset of one block type for both kinds, so the
// build has to stop if the layouts drift apart.
static_assert(offsetof(qvpipe_create_od_tag, base) == offsetof(qvpipe_create_oc_tag, base),
              "both kinds' blocks hold the base part at one offset");

int32_t OxTableInit() { return OxSetLogLevelFromEnv(); }

int32_t OxTableCreate(void** handle, void* create_parameter) {
  if (create_parameter == nullptr) {
    OX_LOGE("create param is NULL!\n");
    return -2;
  }
  // The blocks of both kinds share their head: the base part's pointer sits
  // in the slot after the size word.
  const qvpipe_create_base_tag* base = nullptr;
  // Only the pointer's bytes are copied, so the block need not be cast to either kind's type. A
  // null base passes through and is refused by OxCreate.
  std::memcpy(&base,
              static_cast<const uint8_t*>(create_parameter) + offsetof(qvpipe_create_oc_tag, base),
              sizeof(base));
  // Exceptions are stopped here so that they do not leave through the table's function pointer.
  // Unwinding releases the parts OxCreate had already made.
  try {
    return OxCreate(handle, base);
  } catch (const std::exception& error) {
    OX_LOGE("create failed: %s\n", error.what());
    return -2;
  }
}

int32_t OxTableProcess(void* handle, void* input, void* output) {
  if (input == nullptr || output == nullptr) {
    OX_LOGE("input or output is NULL!\n");
    return -2;
  }
  try {
    // The casts cannot be checked at run time: both arguments must point to vectors of
    // OperatorDataMap, and handle must come from OxTableCreate or be null.
    return OxProcess(static_cast<OxHandle*>(handle),
                     *static_cast<const std::vector<qvpipe::OperatorDataMap>*>(input),
                     *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output));
  } catch (const std::exception& error) {
    OX_LOGE("process failed: %s\n", error.what());
    return -2;
  }
}

int32_t OxTableDestroy(void* handle) { return OxDestroy(static_cast<OxHandle*>(handle)); }

int32_t OxTableDeinit() { return OxDeinit(); }

int32_t KindControl(const OxKind& kind, void* handle, int32_t code, void* param) {
  try {
    switch (code) {
      case QVPIPE_CMD_COMM_GET_VERSION: {
        auto* record = static_cast<qvpipe_comm_version_tag*>(param);
        if (record == nullptr) {
          OX_LOGE("version buffer is NULL!\n");
          return -2;
        }
        record->version = kind.version;
        // The record must point to the kind's buffer before the call below, which writes the text
        // through this pointer. A later query of the same kind rewrites the buffer that earlier
        // records still point to.
        record->alg_version = kind.version_text;
        return OxControl(nullptr, code, record, kind.module_name);
      }
      case QVPIPE_CMD_COMM_GET_DEPEND_VERSION: {
        auto* record = static_cast<qvpipe_depend_version_tag*>(param);
        if (record == nullptr) {
          OX_LOGE("param is NULL for cmd %d\n", code);
          return -2;
        }
        record->header_id = kind.category;
        record->version = kind.version;
        record->entries = kind.depends;
        record->entry_count = kind.depend_count;
        return 0;
      }
      case QVPIPE_CMD_COMM_GET_SUPPORT_CMD: {
        auto* record = static_cast<qvpipe_comm_support_cmd_tag*>(param);
        if (record == nullptr) {
          OX_LOGE("param is NULL for cmd %d\n", code);
          return -2;
        }
        record->cmds = kOxSupportedCodes;
        // The count follows from the array, here 5, so a code added to the array is reported
        // without a change here.
        record->cmd_num = static_cast<int32_t>(sizeof(kOxSupportedCodes) / sizeof(int32_t));
        return 0;
      }
      default:
        // OxControl decides about all remaining codes and refuses a null handle for each of them
        // except 2.
        return OxControl(static_cast<OxHandle*>(handle), code, param, kind.module_name);
    }
  } catch (const std::exception& error) {
    OX_LOGE("control failed: %s\n", error.what());
    return -2;
  }
}

qvpipe::OperatorFunc* FillTable(qvpipe::OperatorFunc* ops,
                                int32_t (*control)(void*, int32_t, void*)) {
  if (ops == nullptr) return nullptr;
  *ops = qvpipe::OperatorFunc{};
  ops->init = OxTableInit;
  ops->create = OxTableCreate;
  ops->control = control;
  ops->process = OxTableProcess;
  ops->destroy = OxTableDestroy;
  ops->deinit = OxTableDeinit;
  return ops;
}

}  // namespace

// The table's control signature has no room for a kind, so each kind needs its own function to
// bind its OxKind.
int32_t OcrOdControl(void* handle, int32_t code, void* param) {
  return KindControl(kOcrOd, handle, code, param);
}

int32_t OcrOcControl(void* handle, int32_t code, void* param) {
  return KindControl(kOcrOc, handle, code, param);
}

qvpipe::OperatorFunc* ocr_od_get_ops(qvpipe::OperatorFunc* ops) {
  return FillTable(ops, OcrOdControl);
}

qvpipe::OperatorFunc* ocr_oc_get_ops(qvpipe::OperatorFunc* ops) {
  return FillTable(ops, OcrOcControl);
}
