// The engine on the SoC's neural processor: one SoC model object per
// model, its blob memory wrapped into matrices, caller-bound matrices
// converted in before and out after each run.
#pragma once

#include <memory>

#include "SgmNNImpl.h"
#include "iat_inference.h"

namespace iat {

class SgmInference : public IInference, public InferenceUtils {
 public:
  explicit SgmInference(const InferCreateArgs& args);
  ~SgmInference() override;

  int get_caps(InferCaps* caps) override;
  int run_inference(int batch) override;
  uintptr_t get_input_data(const std::string& name, int which) override;
  int set_input_data(const std::string& name, void* data) override;
  uintptr_t get_output_data(const std::string& name, int which) override;
  int fill_input_data(const std::string& name, const void* data, int bytes) override;
  int get_blob_dims(const std::string& name, BlobDims* dims) override;
  int get_meminfo(int32_t* size, int mem_type) override;
  int ready() override { return m_model ? 0 : -1; }
  qvop_matrix_t get_input_matrix(const std::string& name) override;
  qvop_matrix_t get_output_matrix(const std::string& name) override;
  int set_input_matrix(const std::string& name, qvop_matrix_t matrix) override;
  int set_output_matrix(const std::string& name, qvop_matrix_t matrix) override;

 private:
  std::unique_ptr<SgmNNImpl> m_model;
  InferCaps m_caps;
};

// The factory of "vedezu".
class SgmInferenceFactory : public IInferenceFactory {
 public:
  SgmInferenceFactory() : IInferenceFactory("vedezu") {}
  IInference* create(const InferCreateArgs& args) override;
};

}  // namespace iat
