/*
 * Runs a model on one batch and holds the shared checks for finding and reading its output.
 * Forward chains PreProcess, the model's run and PostProcess, and stops at the first nonzero code;
 * PreProcess leaves a copy of the batch in `items` for the later steps. The Find functions build
 * on each other, adding first the batch length and then the start row to the single-output check.
 * ReadFloatOutput does the value checks, and ReadOutputRows adds the active rows to it.
 */
#include "algorithms/alg_base.h"

#include <algorithm>
#include <string>

#include "engine/ox_log.h"
#include "qvop_matrix.h"

AlgBASE::~AlgBASE() {
  model.reset();
  items.clear();
}

int32_t AlgBASE::PreProcess(std::vector<item_in_t>& batch) {
  // Stored before the early returns, so `items` matches the current batch even when no model input
  // is set.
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
  // Once the first item has raw data, an item without it adds an empty row, which keeps row and
  // item indices equal.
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
  // `results` is passed to no earlier step, so a failure above leaves the entries as the caller
  // gave them.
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

// Needed before Forward, which fails without a model, and before ReadParams of algorithms that
// take their file paths from the model.
int32_t AlgBASE::SetModel(const std::shared_ptr<ModelBASE>& model) {
  this->model = model;
  return 0;
}

int32_t FindSingleOutput(ModelBASE* model, int32_t blob_type, const char* type_name,
                         ModelOutput* output) {
  const std::vector<std::string> names =
      model != nullptr ? model->GetOutputNames() : std::vector<std::string>();
  // A null model arrives here with an empty list and is reported as 0 outputs.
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

namespace {

// Bytes from the first element to the end of the storage: the farthest
// extent of any dimension, whatever order the steps give them.
int64_t MatrixExtentBytes(qvop_matrix_t matrix) {
  const int dims = QVOP_Matrix_Ndims(matrix);
  // For sizes 2, 3, 4 with steps 48, 16, 4 the products are 96, 48 and 16, so the extent is 96
  // bytes, or 24 floats.
  int64_t extent = 0;
  for (int i = 0; i < dims; ++i) {
    const int64_t size = QVOP_Matrix_Size(matrix, i);
    const int64_t step = QVOP_Matrix_Stepi(matrix, i);
    // One empty dimension or unusable step makes the whole matrix count as holding nothing.
    if (size <= 0 || step <= 0) return 0;
    extent = std::max(extent, size * step);
  }
  return extent;
}

}  // namespace

int64_t FloatMatrixValues(qvop_matrix_t matrix) {
  if (QVOP_Matrix_Is_Valid(matrix) == 0 || QVOP_Matrix_Type(matrix) != QVOP_MATRIX_32FC1) return 0;
  return MatrixExtentBytes(matrix) / static_cast<int64_t>(sizeof(float));
}

bool FloatOutputHolds(const FloatOutput& out, int64_t needed) {
  if (needed <= out.count) return true;
  OX_LOGE("output holds %lld of %lld values!\n", static_cast<long long>(out.count),
          static_cast<long long>(needed));
  return false;
}

int32_t ReadFloatOutput(qvop_matrix_t matrix, int32_t min_dims, int64_t needed, FloatOutput* out) {
  *out = FloatOutput();
  if (QVOP_Matrix_Is_Valid(matrix) == 0) {
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -2;
  }
  const int type = QVOP_Matrix_Type(matrix);
  if (type != QVOP_MATRIX_32FC1) {
    OX_LOGE("output element type %d is not float!\n", type);
    return -1;
  }
  const int dims = QVOP_Matrix_Ndims(matrix);
  if (dims < min_dims) {
    OX_LOGE("output has %d dimensions, %d needed!\n", dims, min_dims);
    return -1;
  }
  // Must precede taking the address, so that the pointer shows current values.
  QVOP_Matrix_Read(matrix);
  const auto* values = static_cast<const float*>(QVOP_Matrix_Ptr2(matrix, nullptr));
  if (values == nullptr) {
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -2;
  }
  // Filled locally and handed over last: after a failed check `*out` stays the empty value set at
  // the start.
  FloatOutput read;
  read.values = values;
  read.count = FloatMatrixValues(matrix);
  if (!FloatOutputHolds(read, needed)) return -1;
  *out = read;
  return 0;
}

int32_t ReadOutputRows(const ModelOutput& output, int32_t blob_type, const char* type_name,
                       FloatOutput* values, int32_t* start, int32_t* length) {
  if (output.type != blob_type) {
    OX_LOGE("output blob type %d is not %s!\n", output.type, type_name);
    return -1;
  }
  // No size is asked for here; a caller that reads rows must check rows times row size with
  // FloatOutputHolds.
  const int32_t read = ReadFloatOutput(output.matrix, 1, 0, values);
  if (read != 0) return read;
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
  // The sign is tested before the cast, which would turn -1 into a huge size.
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
