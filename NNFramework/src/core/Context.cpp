/*
 * Keeps per-context platform settings and offers them through C functions that test the pointer
 * and then forward to the Context methods. The platform works with chip 0 and one NPU core, so
 * several setters store nothing: they accept the value already in force, if there is one, and
 * answer others with a warning and -1. Batch size and the device switches are what the setters do
 * store. EngineImpl::create builds its own Context from a caller's configuration through
 * QVOP_NNX_Ctx_Create.
 */
#include "core/Context.h"

#include <cstring>
#include <new>

#include "qvivs_sdk_osa_system.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

Context::Context(const qvop_nnx_platform_config_t& config)
    : platform_config_(config),
      platform_type_(config.platform_type),
      batch_size_(config.batch_size) {}

Context::~Context() { magic_ = kContextDestroyedMagic; }

// A device missing from the table is ignored and still reported as success, so a caller that needs
// a refusal must ask lists_device first, as QVOP_NNX_Ctx_SetDevice does.
int Context::set_device(int device_type, unsigned switch_flag) {
  auto entry = device_table_.find(device_type);
  if (entry != device_table_.end()) entry->second = static_cast<int32_t>(switch_flag);
  return QVOP_NNX_SOK;
}

int Context::get_device_status(int device_type, int /*index*/) {
  if (device_type == QVOP_NNX_SPP_NPU) return 1;
  NNX_LOGW("platform %d not support device_type(%d), please check!\n", platform_type_, device_type);
  return -1;
}

int Context::set_chip_id(unsigned id) {
  // Chip 0 is what get_chip_id reports, so asking for it succeeds with nothing to store.
  if (id == 0) return QVOP_NNX_SOK;
  NNX_LOGW("platform %d only support soc mode, so set chip id(%u) doesn't work\n", platform_type_,
           id);
  return -1;
}

int Context::get_chip_id() { return 0; }

int Context::switch_chip() { return QVIVS_SDK_Osa_SetChipId(get_chip_id()); }

int Context::set_npu_type(int type) {
  if (type == QVOP_NNX_SPP_NPU) return QVOP_NNX_SOK;
  NNX_LOGW("platform %d only have type NNX_SPP_NPU, so set npu-type (%d) doesn't work\n",
           platform_type_, type);
  return -1;
}

int Context::set_npu_sched_policy(int policy) {
  NNX_LOGW(
      "platform %d don't support setting sched mode , so set npu-sched-policy (%d) doesn't "
      "work\n",
      platform_type_, policy);
  return -1;
}

int Context::set_npu_mask(unsigned mask) {
  // The mask must be exactly 1; both 0 and 3 are refused.
  if (mask == 1) return QVOP_NNX_SOK;
  NNX_LOGW("platform %d only have one npu core , so set npu-mask(0x%x) doesn't work\n",
           platform_type_, mask);
  return -1;
}

// The value is held twice and both copies must change together, because EngineImpl::create copies
// the configuration and would otherwise start from the old batch size.
void Context::set_batch_size(int batch_size) {
  batch_size_ = batch_size;
  platform_config_.batch_size = batch_size;
}

}  // namespace NNX
}  // namespace QVOP

using QVOP::NNX::Context;

namespace {
// The interface's own null-context refusal.
bool nnx_ctx_present(const Context* ctx, const char* function) {
  // Tests for null only; the caller passes its own __func__ so that the log line names the entry
  // point that was misused.
  if (ctx != nullptr) return true;
  NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, function, "input ctx is null\n");
  return false;
}
}  // namespace

extern "C" {

int QVOP_NNX_Ctx_CreateDefault(Context** out) {
  if (out == nullptr) return -1;
  qvop_nnx_platform_config_t config;
  // The struct is copied whole into the Context, so fields not set below must read as zero.
  std::memset(&config, 0, sizeof(config));
  config.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  config.platform_type = QVOP::NNX::PLATFORM_TYPE;
  config.batch_size = 1;
  Context* ctx = new (std::nothrow) Context(config);
  if (ctx == nullptr) return -1;
  *out = ctx;
  return QVOP_NNX_SOK;
}

int QVOP_NNX_Ctx_Create(Context** out, qvop_nnx_platform_config_t config) {
  if (out == nullptr) return -1;
  // Type 10 is handled as 9, and the Context stores 9. The struct arrives by value, so the
  // caller's own copy still says 10.
  if (config.platform_type == 10) config.platform_type = 9;
  // A mismatch is only logged; the Context is still created with the type it was given.
  if (config.platform_type != QVOP::NNX::PLATFORM_TYPE) {
    NNX_LOGW("platform_config.platform_type:%d is not equal to PLATFORM_TYPE:%d\n",
             config.platform_type, QVOP::NNX::PLATFORM_TYPE);
  }
  Context* ctx = new (std::nothrow) Context(config);
  if (ctx == nullptr) return -1;
  *out = ctx;
  return QVOP_NNX_SOK;
}

int QVOP_NNX_Ctx_Destroy(Context* ctx) {
  if (!Context::is_live(ctx)) {
    NNX_LOGE("param platform_context is null or invalid\n");
    return -1;
  }
  delete ctx;
  return QVOP_NNX_SOK;
}

qvop_nnx_platform_config_t* QVOP_NNX_Ctx_GetCfg(Context* ctx) {
  if (!nnx_ctx_present(ctx, __func__)) return nullptr;
  return ctx->config();
}

int QVOP_NNX_Ctx_SetBatchSize(Context* ctx, int batch_size) {
  if (!nnx_ctx_present(ctx, __func__)) return -1;
  if (batch_size <= 0) {
    NNX_LOGE("param batch_size:%d <= 0\n", batch_size);
    return -1;
  }
  ctx->set_batch_size(batch_size);
  return QVOP_NNX_SOK;
}

int QVOP_NNX_Ctx_SetDevice(Context* ctx, int device_type, unsigned switch_flag) {
  if (!nnx_ctx_present(ctx, __func__)) return -1;
  // An unlisted NPU counts as success whatever the flag, with nothing changed. Any other unlisted
  // device gets -1, and a listed one takes only 0 or 1, so a flag of 2 is refused.
  if (device_type == QVOP_NNX_SPP_NPU && !ctx->lists_device(device_type)) return QVOP_NNX_SOK;
  if (!ctx->lists_device(device_type) || switch_flag > 1) return -1;
  return ctx->set_device(device_type, switch_flag);
}

int QVOP_NNX_Ctx_SetChipId(Context* ctx, unsigned id) {
  if (!nnx_ctx_present(ctx, __func__)) return -1;
  return ctx->set_chip_id(id);
}

int QVOP_NNX_Ctx_GetChipId(Context* ctx, int* id) {
  if (!nnx_ctx_present(ctx, __func__)) return -1;
  // Refused rather than written through: callers may pass an unset pointer.
  if (id == nullptr) {
    NNX_LOGE("%s\n", "(NULL != (id))");
    return -1;
  }
  *id = ctx->get_chip_id();
  return QVOP_NNX_SOK;
}

int QVOP_NNX_Ctx_SetNpuType(Context* ctx, int type) {
  if (!nnx_ctx_present(ctx, __func__)) return -1;
  if (type == QVOP_NNX_SPP_NPU) return QVOP_NNX_SOK;
  return ctx->set_npu_type(type);
}

int QVOP_NNX_Ctx_SetNpuSchedPolicy(Context* ctx, int policy) {
  if (!nnx_ctx_present(ctx, __func__)) return -1;
  // Both paths end in -1; the NPU being listed only decides which warning is logged.
  if (ctx->lists_device(QVOP_NNX_SPP_NPU)) return ctx->set_npu_sched_policy(policy);
  NNX_LOGW("This chip doesn't support npu sched_policy setting!!!\n");
  return -1;
}

int QVOP_NNX_Ctx_SetNpuMask(Context* ctx, unsigned mask) {
  if (!nnx_ctx_present(ctx, __func__)) return -1;
  // Mask 1 succeeds only when the NPU is listed; otherwise even that value returns -1.
  if (ctx->lists_device(QVOP_NNX_SPP_NPU)) return ctx->set_npu_mask(mask);
  NNX_LOGW("This chip doesn't support npu core_mask setting!!!\n");
  return -1;
}

}  // extern "C"
