/*
 * Builds an operator handle from its creation record, answers control codes on it and frees it.
 * Creation follows the dependencies: configuration, model, the model's parameter text merged into
 * the configuration, then algorithm, steps, loader, container and output queue. The caller's
 * handle is written only after the last step has succeeded. Control codes other than the version,
 * no-op and scene ones are stored in the control panel first and then passed to the algorithm.
 */
#include "engine/ox_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "alg_module_log.h"
#include "containers/output_pool.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "records/qvpipe_comm_version.h"

namespace {

const char* const kOxLogLevelEnv = "OX_LOG_LEVEL";

struct OxLevelWord {
  const char* word;
  int level;
};

// Exact, case-sensitive words.
const OxLevelWord kOxLevelWords[] = {
    {"verbose", ALG_LOG_VERBOSE}, {"debug", ALG_LOG_DEBUG}, {"info", ALG_LOG_INFO},
    {"warning", ALG_LOG_WARNING}, {"error", ALG_LOG_ERROR}, {"fatal", ALG_LOG_FATAL},
    {"silent", ALG_LOG_SILENT},
};

// Printing a null pointer with %s is undefined, so strings that may be null pass through here
// first.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int32_t OxSetLogLevelFromEnv() {
  const char* value = std::getenv(kOxLogLevelEnv);
  if (value == nullptr) return 0;
  OX_LOG_ALWAYS("get env %s : %s\n", kOxLogLevelEnv, value);
  for (const OxLevelWord& entry : kOxLevelWords) {
    if (std::strcmp(entry.word, value) == 0) {
      AlgBaseFunc_SetLogLevel(OX_LOG_MODULE, entry.level);
      return 0;
    }
  }
  // Reached by any word without an exact match, for example "Debug" with a capital. The level is
  // then set to warning, not left as it was, and the call still returns 0.
  OX_LOGW("undefined OX_LOG_LEVEL env value : %s. use default level warning.\n", value);
  AlgBaseFunc_SetLogLevel(OX_LOG_MODULE, ALG_LOG_WARNING);
  return 0;
}

std::string OxVersionSuffix() {
  char text[kOxVersionTextSize];
  // The date and time are fixed when this unit is compiled, so rebuilding only other units leaves
  // the text unchanged.
  std::snprintf(text, sizeof(text), "-%s-%s %s-%d", "0.1.0", __DATE__, __TIME__, 0);
  return text;
}

int32_t OxCreate(void** handle, const qvpipe_create_base_tag* base) {
  // Everything made below is held by shared pointers: a failing step
  // releases it all on return.
  if (handle == nullptr || base == nullptr) {
    OX_LOGE("create param is NULL!\n");
    return -2;
  }
  // A category without a platform configuration or a scene block reads as
  // all zero.
  qvpipe_scene_block_t zero_scene{};
  const qvpipe_scene_block_t* scene = base->scene != nullptr ? base->scene : &zero_scene;

  auto shared_resource = std::make_shared<SharedResource>(base->platform_config_ptr);

  char conf_path[kOxMaxConfPathLength + 1];
  // A model_path of "/m" and a cfg_file_name of "a.json" give "/m/a.json"; a null model_path gives
  // "/a.json".
  std::snprintf(conf_path, sizeof(conf_path), "%s/%s", OrEmpty(base->model_path),
                OrEmpty(base->cfg_file_name));
  OX_LOGD("model_path: %s\ncfg_file_name: %s\n", OrEmpty(base->model_path),
          OrEmpty(base->cfg_file_name));
  OX_LOGI("conf_path:%s\n", conf_path);

  auto config = std::make_shared<Config>(conf_path);
  // A file with a syntax error gets past this check, because its configuration counts as valid but
  // empty; the steps below then find their values absent.
  if (!config->IsValid()) {
    OX_LOGE("parse conf file %s failed!\n", conf_path);
    return -2;
  }

  const std::string section = config->GetSceneKey(*scene);
  auto model =
      CreateOperatorInstance<ModelBASE>(config->GetModelType(section), shared_resource);
  if (model == nullptr) {
    OX_LOGE("Get model instance failed!\n");
    return -2;
  }
  if (model->Load(config->GetModelFiles(section), base->platform_config_ptr) != 0) {
    OX_LOGE("load model failed!\n");
    return -2;
  }
  OX_LOGI("load model success!\n");
  const std::string params = model->GetParamText();
  OX_LOGD("params in model:\n%s\n", params.c_str());
  // The merge must come before the ReadParams calls below, which are meant to see the model's
  // defaults, and before any parameter reference is taken, since merging can invalidate those. The
  // result is ignored, so a model with empty parameter text is accepted.
  config->MergeModelParams(params);

  auto alg = CreateOperatorInstance<AlgBASE>(config->GetAlgType(), shared_resource);
  if (alg == nullptr) {
    OX_LOGE("Get alg instance failed!\n");
    return -2;
  }
  if (alg->SetModel(model) != 0) {
    OX_LOGE("set model instance failed!\n");
    return -2;
  }
  if (alg->ReadParams(config->GetAlgParam()) != 0) {
    OX_LOGE("read alg param failed!\n");
    return -2;
  }
  OX_LOGI("create alg instance success!\n");

  std::vector<std::shared_ptr<BizBASE>> biz_list;
  const int32_t biz_count = config->GetBizCount();
  for (int32_t i = 0; i < biz_count; ++i) {
    auto biz = CreateOperatorInstance<BizBASE>(config->GetBizType(i), shared_resource);
    // A step of unknown class is skipped, so positions in biz_list can differ from configuration
    // indexes: if step 1 of three is unknown, steps 0 and 2 end up at positions 0 and 1.
    if (biz == nullptr) {
      OX_LOGW("get biz instance failed for index %d!\n", i);
      continue;
    }
    if (biz->SetModel(model) != 0) {
      OX_LOGE("set biz model instance failed!\n");
      return -2;
    }
    if (biz->ReadParams(config->GetBizParam(i)) != 0) {
      OX_LOGE("read biz param failed for index %d!\n", i);
      return -2;
    }
    biz_list.push_back(std::move(biz));
  }
  OX_LOGI("create bussiness list success!\n");

  auto dataloader =
      CreateOperatorInstance<DataloaderBASE>(config->GetDataloaderType(), shared_resource);
  if (dataloader == nullptr) {
    OX_LOGE("get dataloader instance failed!\n");
    return -2;
  }
  if (dataloader->SetModel(model) != 0) {
    OX_LOGE("set model instance failed!\n");
    return -2;
  }
  dataloader->SetBizList(biz_list);

  // A depth of 0 or below becomes 25, while 1 and above is used as given.
  const int32_t depth = base->max_frame_depth < 1 ? kOxDefaultFrameDepth : base->max_frame_depth;
  OX_LOGD("frame depth: %d\n", depth);

  auto mem = CreateOperatorInstance<MemBASE>(config->GetMemType(), shared_resource);
  if (mem == nullptr) {
    OX_LOGE("get mem queue instance failed!\n");
    return -2;
  }
  if (mem->ReadParams(config->GetMemParam()) != 0) {
    OX_LOGE("read mem queue param failed!\n");
    return -2;
  }
  OX_LOGI("create memory instance success!\n");
  auto queue = std::make_shared<Queue>(mem, depth);
  if (!queue->IsValid()) {
    OX_LOGE("create output queue failed!\n");
    return -2;
  }

  // The locals are moved into the handle, so the code below must reach the parts through made.
  // Only biz_list is copied.
  std::unique_ptr<OxHandle> made(new OxHandle());
  made->shared_resource = std::move(shared_resource);
  made->config = std::move(config);
  made->model = std::move(model);
  made->alg = std::move(alg);
  made->biz_list = biz_list;
  made->dataloader = std::move(dataloader);
  made->mem = std::move(mem);
  made->queue = std::move(queue);

  made->control_panel.Set(5, scene);
  // The panel's address is handed out here, so it has to be the member of the heap-allocated
  // handle, which stays at one address until the handle is destroyed.
  if (made->dataloader->SetControlPanel(&made->control_panel) != 0) {
    OX_LOGE("set control panel failed!\n");
    // release() gives up ownership first, which leaves the delete in OxDestroy as the only one.
    OxDestroy(made.release());
    return -2;
  }

  *handle = made.release();
  OX_LOG_ALWAYS("OX handle create success!\n");
  return 0;
}

int32_t OxControl(OxHandle* handle, int32_t code, void* payload, const char* module_name) {
  // Codes 1 and 2 are answered ahead of the null check because they need no operator; the version
  // query of the tables passes a null handle.
  if (code == 1) {
    auto* record = static_cast<qvpipe_comm_version_tag*>(payload);
    if (record == nullptr || record->alg_version == nullptr) {
      OX_LOGE("version buffer is NULL!\n");
      return -2;
    }
    // The buffer is the kind's own: rewritten on every query, never grown.
    char* buffer = const_cast<char*>(record->alg_version);
    // The record's buffer must hold at least kOxVersionTextSize bytes, as that is the only bound
    // applied. For the name "OCR_OD" the text begins "OCR_OD-0.1.0-".
    std::snprintf(buffer, kOxVersionTextSize, "%s%s", OrEmpty(module_name),
                  OxVersionSuffix().c_str());
    OX_LOG_ALWAYS("version:%s\n", buffer);
    return 0;
  }
  if (code == 2) return 0;
  if (handle == nullptr) {
    OX_LOGE("handle is NULL!\n");
    return -2;
  }
  // The scene change stores its payload in the panel itself and returns here, so the algorithm's
  // Control is not called with code 5.
  if (code == 5) return OxChangeScene(handle, static_cast<const qvpipe_scene_block_t*>(payload));
  const int32_t set = handle->control_panel.Set(code, payload);
  if (set != 0) {
    OX_LOGE("set control param failed!\n");
    return set;
  }
  // The algorithm gets the panel's copy: the caller's payload is gone after
  // this call.
  const int32_t ret = handle->alg->Control(code, handle->control_panel.Get(code));
  if (ret != 0) {
    OX_LOGE("alg control failed!\n");
    return ret;
  }
  return 0;
}

int32_t OxDestroy(OxHandle* handle) {
  if (handle != nullptr) {
    // Members go in reverse order of declaration: the pool frees its
    // records through the container, so it goes before it.
    delete handle;
  }
  OX_LOG_ALWAYS("OX handle destroy success!\n");
  return 0;
}

int32_t OxDeinit() { return 0; }
