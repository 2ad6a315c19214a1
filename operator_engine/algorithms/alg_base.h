// The algorithm base: what the engine calls on an operator's algorithm. Per
// model batch Forward gets the batch's work records and as many result
// entries; the algorithm fills the result of its kind in each entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/module_base.h"
#include "engine/work_records.h"
#include "models/model_base.h"
#include "rapidjson/document.h"

class AlgBASE : public ModuleBase {
 public:
  AlgBASE() = default;
  // Releases the model, then the item list, then the ModuleBase part.
  virtual ~AlgBASE();
  AlgBASE(const AlgBASE&) = delete;
  AlgBASE& operator=(const AlgBASE&) = delete;

  // Keeps a copy of the batch and hands it to the model's first input:
  // pictures with their regions through the node "preproc", or, when the
  // first item has raw data, every item's raw data. 0 without a model or
  // input names; else the model's result.
  virtual int32_t PreProcess(std::vector<item_in_t>& items);
  virtual int32_t PostProcess(std::vector<item_alg_t>& results) = 0;
  // The algorithm's "param" value of the configuration; 0.
  virtual int32_t ReadParams(const rapidjson::Value& params);
  // PreProcess, the model's Run, PostProcess; the first failing step's code
  // with its error line.
  virtual int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results);
  // A control kind with the control panel's stored copy; 0.
  virtual int32_t Control(int32_t kind, const void* payload);

  // Keeps `model`; 0.
  int32_t SetModel(const std::shared_ptr<ModelBASE>& model);

 protected:
  std::vector<item_in_t> items;
  std::shared_ptr<ModelBASE> model;
};

// The model's single output of `blob_type` (`type_name` names it in the
// error line). 0, or -1 after its Error line.
int32_t FindSingleOutput(ModelBASE* model, int32_t blob_type, const char* type_name,
                         ModelOutput* output);

// The single output of `blob_type` whose active batch rows, from `*start`,
// are exactly `batch` long (`*length`); an unreadable range counts as no
// rows. 0, or -1 after its Error line.
int32_t FindActiveBatchOutput(ModelBASE* model, int32_t blob_type, const char* type_name,
                              size_t batch, ModelOutput* output, int32_t* start, int32_t* length);

// The float values of a model output: `count` of them from `values`, the
// first element.
struct FloatOutput {
  const float* values = nullptr;
  int64_t count = 0;
};

// The one way to read a model output's values: made current after checking
// that the elements are 32-bit floats of one channel, that there are at
// least `min_dims` dimensions and that the storage holds at least `needed`
// values. The runner gives an output matrix its tensor's own element type,
// so none of this can be assumed. 0; -1 for a failed check, -2 when the
// storage has no address, after its Error line.
int32_t ReadFloatOutput(qvop_matrix_t matrix, int32_t min_dims, int64_t needed, FloatOutput* out);
// True when `out` holds at least `needed` values; an Error line otherwise.
bool FloatOutputHolds(const FloatOutput& out, int64_t needed);
// The float values a matrix's storage holds from its first element; 0 when
// its elements are not 32-bit floats of one channel. For model inputs
// written as floats.
int64_t FloatMatrixValues(qvop_matrix_t matrix);

// `output`'s float values (ReadFloatOutput) and its active rows, after
// checking that its blob type is `blob_type` (`type_name` names it). 0; -1
// for a wrong type or an unreadable range, -2 for no data, after its Error
// line.
int32_t ReadOutputRows(const ModelOutput& output, int32_t blob_type, const char* type_name,
                       FloatOutput* values, int32_t* start, int32_t* length);

// The single output of `blob_type` whose batch rows start at row 0 and are
// exactly `batch` long. 0, or -1 after its Error line.
int32_t FindBatchOutput(ModelBASE* model, int32_t blob_type, const char* type_name, size_t batch,
                        ModelOutput* output);
