// Stand-in table of the OCR sub-function module until the module lands:
// every module entry answers, but no sub-function operator can be made.
#include <cstring>

#include "alg_module_log.h"
#include "ocr_func_ops.h"

namespace {

constexpr int32_t kGetVersion = 1;

int32_t OcrFuncPendingInit() { return 0; }
int32_t OcrFuncPendingDeinit() { return 0; }

int32_t OcrFuncPendingCreate(void** /*handle*/, void* /*param*/) {
  ALG_LOG_AT("OCR_FUNC", ALG_LOG_ERROR, "File", "function",
             "sub-function operators are not available in this build!\n");
  return -1;
}

int32_t OcrFuncPendingControl(void* /*handle*/, int32_t cmd, void* /*param*/) {
  return cmd == kGetVersion ? 0 : -1;
}

int32_t OcrFuncPendingProcess(void* /*handle*/, void* /*inputs*/, void* /*outputs*/) { return -1; }
int32_t OcrFuncPendingDestroy(void* /*handle*/) { return 0; }

}  // namespace

qvpipe::OperatorFunc* ocr_func_get_ops(qvpipe::OperatorFunc* ops) {
  if (ops == nullptr) return nullptr;
  std::memset(ops, 0, sizeof(*ops));
  ops->init = &OcrFuncPendingInit;
  ops->create = &OcrFuncPendingCreate;
  ops->control = &OcrFuncPendingControl;
  ops->process = &OcrFuncPendingProcess;
  ops->destroy = &OcrFuncPendingDestroy;
  ops->deinit = &OcrFuncPendingDeinit;
  return ops;
}
