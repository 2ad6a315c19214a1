// The network model runner: one ".nnx" container opened through the network
// runtime, one engine, and named access to its input and output blobs.
// Pictures are bound as image handles after the model's pre-processing node
// aligned their rectangles; numeric rows are written into the input matrix.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/model_base.h"
#include "qvop_image.h"

class ModelSINGLE : public ModelBASE {
 public:
  ModelSINGLE() = default;
  // Destroys the image handles, then the base releases the network.
  ~ModelSINGLE() override;

  int32_t Load(const std::vector<std::string>& model_files,
               const qvop_nnx_platform_config_t* platform_config) override;
  int32_t Run() override;
  // At most 5.
  std::vector<std::string> GetOutputNames() override;
  // At most 2.
  std::vector<std::string> GetInputNames() override;
  ModelOutput GetOutput(const std::string& blob_name) override;
  qvop_matrix_t GetInput(const std::string& blob_name) override;
  // Binds one image per region (at most the batch size) to `blob_name`,
  // each region aligned by the node `node_name` and set as the image's ROI.
  int32_t SetInputImage(const std::string& node_name, const std::string& blob_name,
                        const std::vector<ModelImageRoi>& regions) override;
  using ModelBASE::SetInputRawdata;
  int32_t SetInputRawdata(const std::string& blob_name,
                          const std::vector<std::vector<float>>& rows) override;
  int32_t SetInputRawdata(const std::string& blob_name,
                          const std::vector<std::pair<const int32_t*, int32_t>>& rows) override;
  // Converts `source` into the blob's matrix; the source is destroyed (the
  // caller hands it over).
  int32_t SetInputRawdata(void* alg_util_handle, const std::string& blob_name,
                          qvop_matrix_t source) override;
  // The container's "param_cfg" parameters as JSON text; "" when absent.
  std::string GetParamText() override;

 protected:
  // Per input blob, one image handle per batch position (null until used).
  std::unordered_map<std::string, std::vector<qvop_image_t>> input_images;

 private:
  // The input matrix of `blob_name` ready for `rows` rows of at most
  // `row_bytes` bytes, or null (logged) when they do not fit.
  qvop_matrix_t RowTarget(const std::string& blob_name, size_t rows, size_t row_bytes);
};
