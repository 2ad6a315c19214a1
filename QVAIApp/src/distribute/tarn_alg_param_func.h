// Readers of the common "base" object of an operator's creation document:
// the base part, the scene block and the platform configuration (made
// through a private network-runtime context), and the device-id rewrite.
//
// Integers follow the configuration files' one rule (config_integer.h): a
// value of the wrong type, or a number that is no integer of its field,
// raises the JSON library's exception; fields read before keep their values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "qvop_nnx.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_scene_block.h"

namespace qvai {

// Writes `device_id` into "platform_config_ptr"."device"."chip_id" of every
// such member reachable from the top through objects (or the elements of a
// top-level array); one nested inside another is not visited.
void ResetDeviceIdIn(nlohmann::json& value, int device_id);

void FillBaseFromJson(const nlohmann::json& value, qvpipe_create_base_tag* base);
void FillSceneFromJson(const nlohmann::json& value, qvpipe_scene_block_t* scene);
// Builds a platform configuration through a default context and copies the
// context's 128 bytes to `config` whatever the settings gave.
void from_json(const nlohmann::json& value, qvop_nnx_platform_config_t* config);

// The context calls from_json makes; tests replace them.
struct NnxContextCalls {
  int (*create_default)(QVOP::NNX::Context** out);
  int (*set_batch_size)(QVOP::NNX::Context* ctx, int batch_size);
  int (*set_chip_id)(QVOP::NNX::Context* ctx, unsigned id);
  int (*set_npu_type)(QVOP::NNX::Context* ctx, int type);
  int (*set_npu_sched_policy)(QVOP::NNX::Context* ctx, int policy);
  int (*set_npu_mask)(QVOP::NNX::Context* ctx, unsigned mask);
  int (*set_device)(QVOP::NNX::Context* ctx, int device_type, unsigned switch_flag);
  qvop_nnx_platform_config_t* (*get_cfg)(QVOP::NNX::Context* ctx);
  int (*destroy)(QVOP::NNX::Context* ctx);
};
// Null restores the runtime's own calls.
void SetNnxContextCallsForTest(const NnxContextCalls* calls);

}  // namespace qvai
