/*
 * Moves a live handle to another scene. The scene block selects a configuration section, from
 * which a new model, new steps and a new algorithm are built; they then replace the old ones and
 * the loader is wired to them. The configuration, shared resource, container, output queue and the
 * loader object itself are kept.
 */
#include <memory>
#include <utility>
#include <vector>

#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "engine/ox_log.h"

int32_t OxChangeScene(OxHandle* handle, const qvpipe_scene_block_t* scene) {
  qvpipe_scene_block_t zero_scene{};
  if (scene == nullptr) scene = &zero_scene;
  OX_LOG_ALWAYS("get new scene!\n");
  OX_LOG_ALWAYS("func:%d\nsub_func:%d\n", scene->func, scene->sub_func);

  Config& config = *handle->config;
  const std::string section = config.GetSceneKey(*scene);
  OX_LOGI("new scheme: %s\n", section.c_str());

  // Model, steps and algorithm are made aside and swapped in together: a
  // failure leaves the whole old set, never old steps around a new model.
  std::shared_ptr<ModelBASE> model =
      CreateOperatorInstance<ModelBASE>(config.GetModelType(section), handle->shared_resource);
  if (model == nullptr) {
    OX_LOGE("set scene failed!\n");
    return -2;
  }
  OX_LOGI("reload model success!\n");
  // An unloaded model would run the new steps on nothing: the old scene
  // stays in force, model and steps, and its parameters stay unmerged.
  if (model->Load(config.GetModelFiles(section), handle->shared_resource->GetPlatformConfig()) !=
      0) {
    OX_LOGE("load model failed!\n");
    return -2;
  }
  const std::string params = model->GetParamText();
  OX_LOGD("params in model:\n%s\n", params.c_str());
  config.MergeModelParams(params);

  std::vector<std::shared_ptr<BizBASE>> biz_list;
  const int32_t biz_count = config.GetBizCount();
  for (int32_t i = 0; i < biz_count; ++i) {
    auto biz = CreateOperatorInstance<BizBASE>(config.GetBizType(i), handle->shared_resource);
    if (biz == nullptr) {
      OX_LOGW("get biz instance failed for index %d!\n", i);
      continue;
    }
    // A step that refuses its parameters is only left out here, whereas creation fails in the same
    // case. A failing SetModel still ends the change.
    if (biz->ReadParams(config.GetBizParam(i)) != 0) {
      OX_LOGW("read biz param failed for index %d!\n", i);
      continue;
    }
    if (biz->SetModel(model) != 0) {
      OX_LOGE("set biz model instance failed!\n");
      return -2;
    }
    biz_list.push_back(std::move(biz));
  }
  OX_LOGI("reload bussiness list success!\n");

  auto alg = CreateOperatorInstance<AlgBASE>(config.GetAlgType(), handle->shared_resource);
  if (alg == nullptr) {
    OX_LOGE("Get alg instance failed!\n");
    return -2;
  }
  alg->SetModel(model);
  alg->ReadParams(config.GetAlgParam());
  OX_LOGI("reload alg instance success!\n");

  // The assignments drop the handle's references to the old objects. The local model is empty
  // after its move, so the loader calls below take the model and steps from the handle.
  handle->model = std::move(model);
  handle->biz_list = std::move(biz_list);
  handle->alg = std::move(alg);

  handle->dataloader->SetModel(handle->model);
  handle->dataloader->SetBizList(handle->biz_list);
  handle->dataloader->SetControlPanel(&handle->control_panel);
  OX_LOGI("reload dataloader instance success!\n");

  // The panel is written last, so an early return leaves the previous scene in it. For a null
  // argument, scene still points to zero_scene here, which is why that block is a local of the
  // whole function.
  handle->control_panel.Set(5, scene);
  OX_LOG_ALWAYS("OX handle recreate success!\n");
  return 0;
}
