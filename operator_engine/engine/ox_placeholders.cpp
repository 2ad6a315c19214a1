// Stand-in tables of the engine's two operator kinds until the engine's own
// entries land: every module entry answers, but no operator can be made.
#include <cstring>

#include "engine/ox_log.h"
#include "ocr_operator_ops.h"

namespace {

constexpr int32_t kGetVersion = 1;

int32_t OxPendingInit() { return 0; }
int32_t OxPendingDeinit() { return 0; }

int32_t OxPendingCreate(void** /*handle*/, void* /*param*/) {
  OX_LOGE("engine operators are not available in this build!\n");
  return -1;
}

int32_t OxPendingControl(void* /*handle*/, int32_t cmd, void* /*param*/) {
  return cmd == kGetVersion ? 0 : -1;
}

int32_t OxPendingProcess(void* /*handle*/, void* /*inputs*/, void* /*outputs*/) { return -1; }
int32_t OxPendingDestroy(void* /*handle*/) { return 0; }

qvpipe::OperatorFunc* FillPendingOps(qvpipe::OperatorFunc* ops) {
  if (ops == nullptr) return nullptr;
  std::memset(ops, 0, sizeof(*ops));
  ops->init = &OxPendingInit;
  ops->create = &OxPendingCreate;
  ops->control = &OxPendingControl;
  ops->process = &OxPendingProcess;
  ops->destroy = &OxPendingDestroy;
  ops->deinit = &OxPendingDeinit;
  return ops;
}

}  // namespace

qvpipe::OperatorFunc* ocr_od_get_ops(qvpipe::OperatorFunc* ops) { return FillPendingOps(ops); }
qvpipe::OperatorFunc* ocr_oc_get_ops(qvpipe::OperatorFunc* ops) { return FillPendingOps(ops); }
