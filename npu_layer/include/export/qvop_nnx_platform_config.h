// The 128-byte platform configuration: 32 little-endian 32-bit words that
// the network runtime's context writes and every layer hands on unchanged.
// Each reader touches only the words it owns; the rest pass through.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVOP_NNX_PLATFORM_CONFIG_SIZE 128
#define QVOP_NNX_PLATFORM_MODEL_NAME_SIZE 16

typedef struct qvop_nnx_platform_config_s {
  // Word 0: the record's size, 128.
  uint32_t size;
  // Word 1: platform type; nonzero selects the SoC variant of the
  // algorithm-utility platform, 39 is this chip.
  int32_t platform_type;
  // Word 2: not interpreted by any reader.
  uint32_t reserved0;
  // Word 3: the device id of an operator (the model runners and the operator
  // engine read it); nothing in this folder reads it.
  int32_t ipu_id;
  // Word 4: the hardware scaler's unit id for the scaler path (negative: no
  // scaler); for the algorithm-utility platform also the on/off switch of the
  // context's second device kind.
  int32_t divp_id;
  // Word 5: batch size of the runtime context.
  int32_t batch_size;
  // Words 6 to 9: model name, up to 15 characters and a terminating NUL.
  char model_name[QVOP_NNX_PLATFORM_MODEL_NAME_SIZE];
  // Word 10: 1 once any device switch was set through the context.
  int32_t device_switch_set;
  // Words 11 and 12: on/off switches of the context's first and third device
  // kinds (word 4 is the second).
  int32_t device_switch_kind1;
  int32_t device_switch_kind3;
  // Words 13 to 31: passed through unchanged.
  uint32_t reserved1[19];
} qvop_nnx_platform_config_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVOP_NNX_PLATFORM_CONFIG_CHECK_ static_assert
#else
#include <stddef.h>
#define QVOP_NNX_PLATFORM_CONFIG_CHECK_ _Static_assert
#endif
// Only 32-bit fields: the layout is the same on every build.
QVOP_NNX_PLATFORM_CONFIG_CHECK_(sizeof(qvop_nnx_platform_config_t) == QVOP_NNX_PLATFORM_CONFIG_SIZE,
                                "platform configuration is 128 bytes");
QVOP_NNX_PLATFORM_CONFIG_CHECK_(offsetof(qvop_nnx_platform_config_t, platform_type) == 4, "word 1");
QVOP_NNX_PLATFORM_CONFIG_CHECK_(offsetof(qvop_nnx_platform_config_t, ipu_id) == 12, "word 3");
QVOP_NNX_PLATFORM_CONFIG_CHECK_(offsetof(qvop_nnx_platform_config_t, divp_id) == 16, "word 4");
QVOP_NNX_PLATFORM_CONFIG_CHECK_(offsetof(qvop_nnx_platform_config_t, batch_size) == 20, "word 5");
QVOP_NNX_PLATFORM_CONFIG_CHECK_(offsetof(qvop_nnx_platform_config_t, model_name) == 24, "word 6");
QVOP_NNX_PLATFORM_CONFIG_CHECK_(offsetof(qvop_nnx_platform_config_t, device_switch_set) == 40,
                                "word 10");
QVOP_NNX_PLATFORM_CONFIG_CHECK_(offsetof(qvop_nnx_platform_config_t, device_switch_kind1) == 44,
                                "word 11");
QVOP_NNX_PLATFORM_CONFIG_CHECK_(offsetof(qvop_nnx_platform_config_t, device_switch_kind3) == 48,
                                "word 12");
#undef QVOP_NNX_PLATFORM_CONFIG_CHECK_
