// Stand-in table of the barcode and QR-code decoding module until the
// module lands: every module entry answers, but no decoder can be made.
#include <cstring>

#include "alg_module_log.h"
#include "xcode_decode_ops.h"

namespace {

constexpr int32_t kGetVersion = 1;

int32_t XcodePendingInit() { return 0; }
int32_t XcodePendingDeinit() { return 0; }

int32_t XcodePendingCreate(void** /*handle*/, void* /*param*/) {
  ALG_LOG_AT("XCODE", ALG_LOG_ERROR, "File", "function",
             "barcode decoders are not available in this build!\n");
  return -1;
}

int32_t XcodePendingControl(void* /*handle*/, int32_t cmd, void* /*param*/) {
  return cmd == kGetVersion ? 0 : -1;
}

int32_t XcodePendingProcess(void* /*handle*/, void* /*inputs*/, void* /*outputs*/) { return -1; }
int32_t XcodePendingDestroy(void* /*handle*/) { return 0; }

}  // namespace

qvpipe::OperatorFunc* xcode_decode_get_ops(qvpipe::OperatorFunc* ops) {
  if (ops == nullptr) return nullptr;
  std::memset(ops, 0, sizeof(*ops));
  ops->init = &XcodePendingInit;
  ops->create = &XcodePendingCreate;
  ops->control = &XcodePendingControl;
  ops->process = &XcodePendingProcess;
  ops->destroy = &XcodePendingDestroy;
  ops->deinit = &XcodePendingDeinit;
  return ops;
}
