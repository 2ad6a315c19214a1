// The engine behind the "OCR_OD" and "OCR_OC" operator tables: one OxHandle
// per operator instance, built from its JSON configuration, holding the
// model runner, algorithm, business steps, data loader, result container
// with its output pool, and the control panel.
//
// Contract: the entries of one handle (OxProcess, OxControl, OxDestroy) are
// never called concurrently; the engine takes no lock of its own. The
// operator calculator holds one mutex around the create, control, process
// and destroy calls of its instance, which gives exactly that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "business_steps/biz_base.h"
#include "calculator/operator_callback.h"
#include "control_actions/control_action_manager.h"
#include "dataloaders/dataloader_base.h"
#include "engine/config.h"
#include "engine/shared_resource.h"
#include "models/model_base.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_scene_block.h"

class MemBASE;
class Queue;

struct OxHandle {
  std::shared_ptr<SharedResource> shared_resource;
  std::shared_ptr<Config> config;
  std::shared_ptr<ModelBASE> model;
  std::shared_ptr<AlgBASE> alg;
  std::vector<std::shared_ptr<BizBASE>> biz_list;
  std::shared_ptr<DataloaderBASE> dataloader;
  std::shared_ptr<MemBASE> mem;
  std::shared_ptr<Queue> queue;
  // Its address is stamped into every work record.
  ControlActionManager control_panel;
};

// Frame depth used when the creation record asks for less than one.
constexpr int32_t kOxDefaultFrameDepth = 25;
// The configuration path is cut to this many characters.
constexpr size_t kOxMaxConfPathLength = 255;
// The version buffer of each operator kind holds at most this many characters.
constexpr size_t kOxVersionTextSize = 1024;

// Sets the level of the engine's log module from OX_LOG_LEVEL (read at each
// call; unset leaves the level). Always 0.
int32_t OxSetLogLevelFromEnv();

// Builds a handle from the base part of a creation block. 0 with the handle
// stored through `handle`; -2 with nothing stored and nothing kept. A null
// `base` (or `handle`) gives -2; a null scene or platform configuration
// reads as all zero.
int32_t OxCreate(void** handle, const qvpipe_create_base_tag* base);

// Code 1 writes `module_name` and the version text into the buffer the
// record names (-2 for a null record or buffer); 2 does nothing; 5 changes
// the scene; every other code is stored in the control panel and passed to
// the algorithm. A null handle gives -2 for every code but 1 and 2.
int32_t OxControl(OxHandle* handle, int32_t code, void* payload, const char* module_name = "");

// One call of the operator: outputs get fresh pooled records, the loader's
// work records run through the algorithm in model batches, the steps and the
// container fill the records. 0, -2, or the failing step's or container's
// code. Needs at least as many outputs as inputs, each holding its one entry.
int32_t OxProcess(OxHandle* handle, const std::vector<qvpipe::OperatorDataMap>& inputs,
                  std::vector<qvpipe::OperatorDataMap>& outputs);

// Releases the members in reverse order and frees the handle; a null handle
// too is fine. Always 0. Every record handed out by OxProcess must have been
// released before.
int32_t OxDestroy(OxHandle* handle);

int32_t OxDeinit();

// The scene change of control code 5: rebuilds model, steps and algorithm
// for the scene's configuration section and re-wires the loader. A null
// scene reads as all zero.
int32_t OxChangeScene(OxHandle* handle, const qvpipe_scene_block_t* scene);

// The version text after the module name: "-0.1.0-<build date> <build
// time>-0".
std::string OxVersionSuffix();
