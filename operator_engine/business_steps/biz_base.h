// The business-step base: the four hooks at which the engine calls a step,
// each doing nothing by default, and the operator's model runner for steps
// that run a model themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/module_base.h"
#include "engine/work_records.h"
#include "models/model_base.h"
#include "rapidjson/document.h"

class BizBASE : public ModuleBase {
 public:
  BizBASE() = default;
  // Releases the model, then the ModuleBase part.
  virtual ~BizBASE() = default;
  BizBASE(const BizBASE&) = delete;
  BizBASE& operator=(const BizBASE&) = delete;

  // The step's "param" value of the configuration, or a JSON null.
  virtual int32_t ReadParams(const rapidjson::Value& params) {
    (void)params;
    return 0;
  }
  // Before the first input of every call, even when the previous call was
  // cut short by another step's failure.
  virtual void StartCall() {}
  // The work records of one input, right after the loader made them.
  virtual int32_t PreProcess(std::vector<item_in_t>& items) {
    (void)items;
    return 0;
  }
  // The entries of one batch after the algorithm.
  virtual int32_t PostProcess(std::vector<item_alg_t>& results) {
    (void)results;
    return 0;
  }
  // The call's output records, one per output (a private copy of the list).
  virtual int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) {
    (void)outputs;
    return 0;
  }

  // Keeps `model` (an empty one too); 0.
  int32_t SetModel(const std::shared_ptr<ModelBASE>& model) {
    this->model = model;
    return 0;
  }

 protected:
  std::shared_ptr<ModelBASE> model;
};
