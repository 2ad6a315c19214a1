#include "algorithms/alg_base.h"

#include <string>

#include "engine/ox_log.h"
#include "qvop_matrix.h"

AlgBASE::~AlgBASE() {
  model.reset();
  items.clear();
}

int32_t AlgBASE::PreProcess(std::vector<item_in_t>& batch) {
  items = batch;
  if (model == nullptr || items.empty()) return 0;
  const std::vector<std::string> input_names = model->GetInputNames();
  if (input_names.empty()) return 0;
  // The first item alone decides between pictures and raw data. A refused
  // input is passed on: the model would otherwise run on the inputs of the
  // batch before and report them for this one.
  if (items.front().raw_data.empty()) {
    std::vector<alg_input_region_t> regions(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      regions[i].image = items[i].image;
      regions[i].rect = items[i].rect;
    }
    return model->SetInputImage("preproc", input_names.front(), regions);
  }
  std::vector<std::vector<float>> rows;
  rows.reserve(items.size());
  for (const item_in_t& item : items) rows.push_back(item.raw_data);
  return model->SetInputRawdata(input_names.front(), rows);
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

int32_t FindSingleOutput(ModelBASE* model, int32_t blob_type, const char* type_name,
                         ModelOutput* output) {
  const std::vector<std::string> names =
      model != nullptr ? model->GetOutputNames() : std::vector<std::string>();
  if (names.size() != 1) {
    OX_LOGE("output num %d != 1!\n", static_cast<int32_t>(names.size()));
    return -1;
  }
  *output = model->GetOutput(names.front());
  if (output->type != blob_type) {
    OX_LOGE("output blob type %d is not %s!\n", output->type, type_name);
    return -1;
  }
  return 0;
}

int32_t ReadOutputRows(const ModelOutput& output, int32_t blob_type, const char* type_name,
                       const uint8_t** first, int32_t* start, int32_t* length) {
  if (output.type != blob_type) {
    OX_LOGE("output blob type %d is not %s!\n", output.type, type_name);
    return -1;
  }
  if (output.matrix != nullptr) QVOP_Matrix_Read(output.matrix);
  *first = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
  if (*first == nullptr) {
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -2;
  }
  *start = 0;
  *length = 0;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, start, length) != 0) {
    OX_LOGE("get active range failed!\n");
    return -1;
  }
  return 0;
}

int32_t FindActiveBatchOutput(ModelBASE* model, int32_t blob_type, const char* type_name,
                              size_t batch, ModelOutput* output, int32_t* start, int32_t* length) {
  if (FindSingleOutput(model, blob_type, type_name, output) != 0) return -1;
  *start = 0;
  *length = 0;
  if (QVOP_Matrix_GetActiveRange(output->matrix, 0, start, length) != 0) {
    *start = 0;
    *length = 0;
  }
  if (*length < 0 || static_cast<size_t>(*length) != batch) {
    OX_LOGE("batchsize %d != output size %zu\n", *length, batch);
    return -1;
  }
  return 0;
}

int32_t FindBatchOutput(ModelBASE* model, int32_t blob_type, const char* type_name, size_t batch,
                        ModelOutput* output) {
  int32_t start = 0;
  int32_t length = 0;
  if (FindActiveBatchOutput(model, blob_type, type_name, batch, output, &start, &length) != 0) {
    return -1;
  }
  // Rows are read from the first and stored by their index: a range that
  // starts later would fill entries past the batch.
  if (start != 0) {
    OX_LOGE("output range start %d != 0!\n", start);
    return -1;
  }
  return 0;
}
