// Register-style nodes: a node type run through plain callbacks that work on
// one shared record. A caller registers callback sets with a graph by name;
// a "Register" node of the model picks its set by "param/register_name".
// Both records are 256 bytes on every build: every pointer sits in a 64-bit
// slot (the upper half zero on 32-bit targets). Zero a record before filling
// it.
#pragma once

#include <stdint.h>

#include "qvop_nnx_platform_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVOP_NNX_REGISTER_NAME_SIZE 128
#define QVOP_NNX_REGISTER_RECORD_SIZE 256

typedef struct qvop_nnx_register_node_share_s qvop_nnx_register_node_share_t;

// A callback of a set; its result as each field says.
typedef int (*qvop_nnx_register_fn)(qvop_nnx_register_node_share_t* p_shared);

// Value types of the parameter reader.
#define QVOP_NNX_PARAM_STRING 0
#define QVOP_NNX_PARAM_FLOAT 1
#define QVOP_NNX_PARAM_INT 2
#define QVOP_NNX_PARAM_FLOAT_ARRAY 3
#define QVOP_NNX_PARAM_INT_ARRAY 4
#define QVOP_NNX_PARAM_STRING_ARRAY 5

// One value read from a node's "param" object. Arrays point to `count`
// elements (floats, int32 or character pointers) owned by the definition;
// texts point into the model's configuration.
typedef struct NodeParamValue {
  int32_t type;
  int32_t count;
  union {
    const char* str;
    float f;
    int32_t i;
    void* array;
  } value;
} NodeParamValue;

// Reads the "param" value at a JSON Pointer path ("/alg_type", "/kmin/0").
// 0, or -1 when the path does not resolve or the value has no reader type.
typedef int (*qvop_nnx_param_reader)(void* owner, const char* path, NodeParamValue* out);

// The callback set (also the record passed at graph creation). Create,
// Destroy and Process are required; NodeParse, dump_params and Control may
// be null.
typedef struct graph_register_node_param_s {
  char name[QVOP_NNX_REGISTER_NAME_SIZE];
  union {
    qvop_nnx_register_fn NodeParse;  // once per definition; 0 success
    uint64_t NodeParse_slot;
  };
  union {
    qvop_nnx_register_fn dump_params;  // result ignored
    uint64_t dump_params_slot;
  };
  union {
    qvop_nnx_register_fn Create;  // negative failure; sets `created` when complete
    uint64_t Create_slot;
  };
  union {
    qvop_nnx_register_fn Destroy;  // result ignored
    uint64_t Destroy_slot;
  };
  union {
    qvop_nnx_register_fn Process;  // the node's run result
    uint64_t Process_slot;
  };
  union {
    qvop_nnx_register_fn Control;  // `command` and `control_param` in the record; 0 success
    uint64_t Control_slot;
  };
  uint8_t reserved[QVOP_NNX_REGISTER_RECORD_SIZE - QVOP_NNX_REGISTER_NAME_SIZE - 6 * 8];
} graph_register_node_param_t;

typedef graph_register_node_param_t RegisterNodeCallbacks;

// The record every node of one definition works on.
struct qvop_nnx_register_node_share_s {
  union {
    void* handle;  // the type's private object (NodeParse)
    uint64_t handle_slot;
  };
  union {
    void** input_blob;  // input_num matrix handles, one per bottom; NULL unbound
    uint64_t input_blob_slot;
  };
  union {
    void** output_blob;  // output_num matrix handles, one per top
    uint64_t output_blob_slot;
  };
  int32_t input_num;
  int32_t output_num;
  int32_t batch;    // the network batch
  int32_t created;  // 1 once Create's resources are complete
  union {
    void* reader_owner;  // first argument of `reader`
    uint64_t reader_owner_slot;
  };
  union {
    qvop_nnx_param_reader reader;
    uint64_t reader_slot;
  };
  union {
    const qvop_nnx_platform_config_t* platform_config;
    uint64_t platform_config_slot;
  };
  union {
    void* memory_handle;
    uint64_t memory_handle_slot;
  };
  union {
    void* alg_utils_handle;
    uint64_t alg_utils_handle_slot;
  };
  int32_t print_params;
  uint32_t command;  // of the current control call
  union {
    void* control_param;
    uint64_t control_param_slot;
  };
  uint32_t mem_size[4];  // host low, device low, host high, device high
  uint8_t reserved[QVOP_NNX_REGISTER_RECORD_SIZE - 112];
};

#ifdef __cplusplus
}
#include <cstddef>
#define QVOP_NNX_REGISTER_CHECK_ static_assert
#else
#include <stddef.h>
#define QVOP_NNX_REGISTER_CHECK_ _Static_assert
#endif
QVOP_NNX_REGISTER_CHECK_(sizeof(graph_register_node_param_t) == 256, "callback set is 256 bytes");
QVOP_NNX_REGISTER_CHECK_(offsetof(graph_register_node_param_t, NodeParse_slot) == 128, "slot 0");
QVOP_NNX_REGISTER_CHECK_(offsetof(graph_register_node_param_t, Control_slot) == 168, "slot 5");
QVOP_NNX_REGISTER_CHECK_(sizeof(qvop_nnx_register_node_share_t) == 256, "shared record size");
QVOP_NNX_REGISTER_CHECK_(offsetof(qvop_nnx_register_node_share_t, input_num) == 24, "input_num");
QVOP_NNX_REGISTER_CHECK_(offsetof(qvop_nnx_register_node_share_t, created) == 36, "created");
QVOP_NNX_REGISTER_CHECK_(offsetof(qvop_nnx_register_node_share_t, reader_slot) == 48, "reader");
QVOP_NNX_REGISTER_CHECK_(offsetof(qvop_nnx_register_node_share_t, print_params) == 80, "switch");
QVOP_NNX_REGISTER_CHECK_(offsetof(qvop_nnx_register_node_share_t, control_param_slot) == 88,
                         "control_param");
QVOP_NNX_REGISTER_CHECK_(offsetof(qvop_nnx_register_node_share_t, mem_size) == 96, "mem sizes");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
QVOP_NNX_REGISTER_CHECK_(sizeof(NodeParamValue) == 12, "parameter value record");
#endif
#undef QVOP_NNX_REGISTER_CHECK_
