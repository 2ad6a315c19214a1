// Function interface of the network runtime: runtime contexts (the platform
// a model runs on), graphs (loaded models), engines (runnable graphs) and
// node-value queries. Every call runs on the caller's
// thread; a handle is used by one thread at a time. Results: QVOP_NNX_SOK (0) or -1, with the
// reason in the "qvnnx" module log.
#pragma once

#include <stdint.h>

#include "qvop_image.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"

#define QVOP_NNX_SOK 0

// Device types of the context's device calls.
#define QVOP_NNX_GPP_CPU 0x100
#define QVOP_NNX_GPP_GPU 0x200
#define QVOP_NNX_GPP_DSP 0x300
#define QVOP_NNX_GPP_FPGA 0x400
#define QVOP_NNX_SPP_NPU 0x500
#define QVOP_NNX_SPP_NPU1 0x501
#define QVOP_NNX_SPP_HAU 0x600
#define QVOP_NNX_SPP_HAU1 0x601
#define QVOP_NNX_SPP_HAU2 0x602
#define QVOP_NNX_SPP_HAU3 0x603
#define QVOP_NNX_SPP_PNPU 0x700
#define QVOP_NNX_SPP_PNPU1 0x701

// Neural-processor schedule policies.
#define QVOP_NNX_SCHED_AUTO 0
#define QVOP_NNX_SCHED_BIND 1

namespace QVOP {
namespace NNX {
class Context;
class IGraph;
class Engine;
}  // namespace NNX
}  // namespace QVOP

extern "C" {

// A context with the default configuration (size 128, platform 39, batch 1).
// -1 for a null `out`.
int QVOP_NNX_Ctx_CreateDefault(QVOP::NNX::Context** out);

// A context holding a copy of `config`; platform type 10 is stored as 9, and
// a type other than 39 is only warned about. -1 for a null `out`.
int QVOP_NNX_Ctx_Create(QVOP::NNX::Context** out, qvop_nnx_platform_config_t config);

// Destroys a live context. -1 for null or a pointer that is no live context.
int QVOP_NNX_Ctx_Destroy(QVOP::NNX::Context* ctx);

// The context's own configuration (valid until it is destroyed); null for a
// null context. Writing through it does not change the cached platform type
// and batch size.
qvop_nnx_platform_config_t* QVOP_NNX_Ctx_GetCfg(QVOP::NNX::Context* ctx);

// Sets the batch size (cache and configuration word 5); -1 for a value <= 0.
int QVOP_NNX_Ctx_SetBatchSize(QVOP::NNX::Context* ctx, int batch_size);

// Device switches: this platform has none to switch; the NPU answers 0,
// every other type -1.
int QVOP_NNX_Ctx_SetDevice(QVOP::NNX::Context* ctx, int device_type, unsigned switch_flag);

// Chip selection: only chip 0 exists.
int QVOP_NNX_Ctx_SetChipId(QVOP::NNX::Context* ctx, unsigned id);
// Writes the chip id (0) to `id`; -1 for a null context or `id`.
int QVOP_NNX_Ctx_GetChipId(QVOP::NNX::Context* ctx, int* id);

// Neural-processor settings: only the one NPU type exists, and its schedule
// policy and core mask cannot be set.
int QVOP_NNX_Ctx_SetNpuType(QVOP::NNX::Context* ctx, int type);
int QVOP_NNX_Ctx_SetNpuSchedPolicy(QVOP::NNX::Context* ctx, int policy);
int QVOP_NNX_Ctx_SetNpuMask(QVOP::NNX::Context* ctx, unsigned mask);

// Loads, verifies and parses a model container into a graph: `key_text` is
// the model's key (88 characters of base64). -1 (or the framework version
// check's status) on failure, with no graph left behind.
int QVOP_NNX_Graph_Create_inner(QVOP::NNX::IGraph** out, const char* model_file,
                                const char* key_text);

// Destroys a graph without engines; -1 while an engine uses it.
int QVOP_NNX_Graph_Destroy(QVOP::NNX::IGraph* graph);

// The graph's input (output) blob names. names NULL: *num becomes their
// count. Else up to *num names are written and *num becomes the count
// written (-1 for *num 0). The texts live as long as the graph.
int QVOP_NNX_Graph_GetInputNames(QVOP::NNX::IGraph* graph, const char** names, unsigned* num);
int QVOP_NNX_Graph_GetOutputNames(QVOP::NNX::IGraph* graph, const char** names, unsigned* num);

// Engines: one runnable instance of a graph, with its own copy of `ctx`.
// -1 with no engine left on failure. A graph serves one engine at a time:
// a second one while the first lives fails ("one graph only support one
// engine now"); a caller that runs a model several times at once loads one
// graph per engine. After the first engine is destroyed another may be
// created, except on a graph with inference nodes: their model data went
// to the first engine, so the model must be loaded again.
int QVOP_NNX_Engine_Create(QVOP::NNX::Engine** out, QVOP::NNX::IGraph* graph,
                           QVOP::NNX::Context* ctx);
// Destroys the engine; the handle is gone afterwards.
int QVOP_NNX_Engine_Destroy(QVOP::NNX::Engine* engine);
// The network batch; -1 for a graph without inference nodes.
int QVOP_NNX_Engine_GetBatchSize(QVOP::NNX::Engine* engine);
// Binds `num` images (one batch) to the graph input `blob_name`.
int QVOP_NNX_Engine_SetInputImg(QVOP::NNX::Engine* engine, const char* blob_name,
                                qvop_image_t* images, int num);
// The matrix to fill for the graph input `blob_name`.
int QVOP_NNX_Engine_GetInput(QVOP::NNX::Engine* engine, const char* blob_name,
                             qvop_matrix_t* input);
// Runs the network once; 0 or -1.
int QVOP_NNX_Engine_Run(QVOP::NNX::Engine* engine);
// The result matrix of the graph output `name` and its kind (0 plain, 1
// YOLO boxes, 2 top-N, 3 transformed results, 4 YOLO polygons, 5 fusion
// head boxes).
int QVOP_NNX_Engine_GetResult(QVOP::NNX::Engine* engine, const char* name, int* type,
                              qvop_matrix_t* result);
// A command to the node `node_name`, or to the network for NULL; commands
// up to 0xFFFF1006.
int QVOP_NNX_Node_Control(QVOP::NNX::Engine* engine, const char* node_name, unsigned cmd,
                          void* param);

// The JSON text of a parameter of the "Constants" node `node_name` of a
// model file, without building a graph: node key "/" for its whole "param"
// value, else a JSON Pointer into it. `key` is the model's key text. 0 with
// the text and its zero byte in `buffer` (of `len` bytes); -1 otherwise,
// the buffer untouched.
int QVOP_NNX_Utils_GetNodeJsonStr(const char* model, const char* key, const char* node_name,
                                  const char* node_key, char* buffer, int len);

}  // extern "C"
