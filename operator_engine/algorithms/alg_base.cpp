#include "algorithms/alg_base.h"

#include "engine/ox_log.h"

AlgBASE::~AlgBASE() {
  model.reset();
  items.clear();
}

int32_t AlgBASE::PreProcess(std::vector<item_in_t>& batch) {
  (void)batch;
  return 0;
}

int32_t AlgBASE::ReadParams(const rapidjson::Value& params) {
  (void)params;
  return 0;
}

int32_t AlgBASE::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  int32_t ret = PreProcess(batch);
  if (ret != 0) {
    OX_LOGE("alg preprocess failed!\n");
    return ret;
  }
  // Without a model nothing can run; reported like a failed run.
  ret = model != nullptr ? model->Run() : -1;
  if (ret != 0) {
    OX_LOGE("model run failed!\n");
    return ret;
  }
  ret = PostProcess(results);
  if (ret != 0) {
    OX_LOGE("alg postprocess failed!\n");
    return ret;
  }
  return 0;
}

int32_t AlgBASE::Control(int32_t kind, const void* payload) {
  (void)kind;
  (void)payload;
  return 0;
}

int32_t AlgBASE::SetModel(const std::shared_ptr<ModelBASE>& model) {
  this->model = model;
  return 0;
}
