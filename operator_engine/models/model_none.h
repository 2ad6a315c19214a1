// The parameter-only runner: no network; its one real operation deciphers
// the first model file into the operator's parameter text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models/model_base.h"

class ModelNONE : public ModelBASE {
 public:
  ModelNONE();

  int32_t Run() override;
  std::vector<std::string> GetOutputNames() override;
  std::vector<std::string> GetInputNames() override;
  // Null matrix, type 65535.
  ModelOutput GetOutput(const std::string& blob_name) override;
  qvop_matrix_t GetInput(const std::string& blob_name) override;
  int32_t SetInputImage(const std::string& node_name, const std::string& blob_name,
                        const std::vector<ModelImageRoi>& regions) override;
  using ModelBASE::SetInputRawdata;
  int32_t SetInputRawdata(const std::string& blob_name,
                          const std::vector<std::vector<float>>& rows) override;
  int32_t SetInputRawdata(const std::string& blob_name,
                          const std::vector<std::pair<const int32_t*, int32_t>>& rows) override;
  int32_t SetInputRawdata(void* alg_util_handle, const std::string& blob_name,
                          qvop_matrix_t source) override;
  // The first model file deciphered, up to its first zero byte; "" on any
  // failure.
  std::string GetParamText() override;
};
