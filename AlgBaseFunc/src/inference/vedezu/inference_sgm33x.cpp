/*
 * Runs a neural model through SgmNNImpl and presents its blobs as matrices. The constructor
 * creates the model and stores its capabilities; matrices are then built by name on first request
 * and kept in an input map and an output map. run_inference passes the input map, then the output
 * map, to the inherited helpers before the model runs, and post-processes the output map
 * afterwards. Since a constructor cannot return a status, callers learn from ready() whether a
 * model exists. The factory at the end creates engines and is registered by a namespace-scope
 * reference.
 */
#include "inference/vedezu/inference_sgm33x.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "alg_module_log.h"

#define SGM_INFER_LOG_ERROR(...)                                                                 \
  ALG_LOG_AT("alg_basefunc", ALG_LOG_ERROR, "AlgBaseFunc/src/inference/vedezu/inference_sgm33x", \
             __func__, __VA_ARGS__)

namespace iat {

namespace inference_sgm33x_detail {

// Output matrices are written by the processor: declaring the hardware
// write makes the next CPU read invalidate the host copy.
int declare_hw_write(qvop_matrix_t m) { return QVOP_Matrix_Write_HW(m); }
// Inputs are the mirror case: the processor reads them, so this callback declares a hardware read
// before the run.
int declare_hw_read(qvop_matrix_t m) { return QVOP_Matrix_Read_HW(m); }

}  // namespace inference_sgm33x_detail

SgmInference::SgmInference(const InferCreateArgs& args) {
  // Zeroed before the first early return, so m_caps has defined contents even when no model is
  // created.
  std::memset(&m_caps, 0, sizeof(m_caps));
  const InferCfg* cfg = args.cfg;
  if (cfg == nullptr || cfg->platform_config == nullptr || cfg->alg_utils_handle == nullptr) {
    SGM_INFER_LOG_ERROR("Get pConfig_params failed !!!!\n");
    return;
  }
  // model_cfg is a local and param carries its address, so that pointer is good only until the
  // constructor returns.
  SgmModelConfig model_cfg{cfg->platform_config};
  SgmNNCreateParam param;
  param.batch_size = args.batch;
  param.model_data = args.weights;
  // The narrowing loses nothing for sizes the factory lets through, as it rejects those with bits
  // above the lower 32. Without that check 4294967312 would arrive here as 16.
  param.model_size = static_cast<uint32_t>(args.weights_size);
  param.model_cfg = &model_cfg;
  m_model = SgmNNImpl::Create(param);
  if (m_model) m_model->GetBlobsInfo(&m_caps);
  // A bytewise copy: the engine keeps its own configuration fields, but pointers inside the
  // structure still refer to the caller's data.
  std::memcpy(&m_platform_config, cfg->platform_config, sizeof(m_platform_config));
  if (create_algutils_handle(cfg->alg_utils_handle) < 0) {
    SGM_INFER_LOG_ERROR("create_algutils_handle failed !!!!\n");
  }
}

SgmInference::~SgmInference() {
  // The matrices wrap blob addresses obtained from the model, so they are released before the
  // model itself goes.
  release_matrix_map(m_input_matrices);
  release_matrix_map(m_output_matrices);
  m_model.reset();
}

int SgmInference::get_caps(InferCaps* caps) {
  if (!m_model || caps == nullptr) return -1;
  std::memcpy(caps, &m_caps, sizeof(m_caps));
  return 0;
}

// Returns -1 at the first step that fails. The order matters: inputs must be in place and both
// sides' hardware access declared before the processor starts.
int SgmInference::run_inference(int batch) {
  using namespace inference_sgm33x_detail;
  if (set_in_matrix_map(batch, m_input_matrices, &declare_hw_read) != 0) {
    SGM_INFER_LOG_ERROR("set_in_matrix_map failed!!! \n");
    return -1;
  }
  if (set_out_matrix_map(batch, m_output_matrices, &declare_hw_write) != 0) {
    SGM_INFER_LOG_ERROR("set_out_matrix_map failed!!! \n");
    return -1;
  }
  if (m_model && m_model->run_inference(batch) != 0) return -1;
  // Reached only after the model call has not failed, so a failed run does not pass its results on
  // to caller-bound matrices.
  if (out_matrix_map_post_proc(batch, m_output_matrices) != 0) {
    SGM_INFER_LOG_ERROR("out_matrix_map_post_proc failed!!! \n");
    return -1;
  }
  return 0;
}

// get_input_matrix uses `which` 0 for the host address and 1 for the device address. A result of 0
// also covers the case of no model.
uintptr_t SgmInference::get_input_data(const std::string& name, int which) {
  return m_model ? m_model->get_input_data(name.c_str(), which) : 0;
}

int SgmInference::set_input_data(const std::string& name, void*) {
  return m_model ? m_model->set_input_data(name.c_str()) : -1;
}

uintptr_t SgmInference::get_output_data(const std::string& name, int which) {
  return m_model ? m_model->get_output_data(name.c_str(), which) : 0;
}

int SgmInference::fill_input_data(const std::string& name, const void*, int) {
  return m_model ? m_model->fill_input_data(name.c_str()) : -1;
}

int SgmInference::get_blob_dims(const std::string& name, BlobDims* dims) {
  return m_model ? m_model->GetBlobDimsByName(name.c_str(), dims) : -1;
}

int SgmInference::get_meminfo(int32_t* size, int mem_type) {
  return m_model ? m_model->get_meminfo(size, mem_type) : -1;
}

qvop_matrix_t SgmInference::get_input_matrix(const std::string& name) {
  auto entry = m_input_matrices.find(name);
  // A matrix bound by the caller takes precedence over the engine's own one for the same blob.
  if (entry != m_input_matrices.end()) {
    return entry->second.user != nullptr ? entry->second.user : entry->second.engine;
  }
  BlobDims dims;
  std::memset(&dims, 0, sizeof(dims));
  if (get_blob_dims(name, &dims) != 0) {
    SGM_INFER_LOG_ERROR("sgm get_blob_dims failed! name: %s\n", name.c_str());
    return nullptr;
  }
  void* host = reinterpret_cast<void*>(get_input_data(name, 0));
  void* device = reinterpret_cast<void*>(get_input_data(name, 1));
  int order = m_model ? m_model->get_tensor_dims_order(name.c_str()) : 2;
  if (order > 1) SGM_INFER_LOG_ERROR("Get tensor dims order failed! dim_num=%d \n", order);
  // Only orders 0 and 1 are accepted. A larger value, such as 2, is logged and replaced by 0, and
  // the matrix is still built.
  if (order > 1) order = 0;
  // One of the two addresses is enough; the call fails only when both are null.
  if (host == nullptr && device == nullptr) {
    SGM_INFER_LOG_ERROR("sgm get_input_data addr failed! node: %s virAddr: %p phyAddr: %p\n",
                        name.c_str(), host, device);
    return nullptr;
  }
  float scale = 1.0f;
  float bias = 0.0f;
  if (!m_model || m_model->get_scale_bias(name.c_str(), &scale, &bias) != 0) {
    SGM_INFER_LOG_ERROR("get_scale_bias failed! scale=%f, bias=%f \n", scale, bias);
    return nullptr;
  }
  qvop_matrix_t m = nullptr;
  const int type = dims.data_type;
  // These three types go through the plain creator and can carry a scale and bias; other types
  // take the creator with the extra arguments below.
  if (type == kInferF32 || type == kInferF16 || type == kInferS16) {
    m = create_matrix_from_dims(dims, host, device, order);
    // A scale of 1 and a bias of 0 change nothing, so they are not set on the matrix.
    if (m != nullptr && (scale != 1.0f || bias != 0.0f) &&
        QVOP_Matrix_SetScaleAndBias(m, scale, bias) != 0) {
      // The matrix is not in the map yet, so the destructor would not find it and it must be
      // destroyed here.
      QVOP_Matrix_Destroy(m);
      SGM_INFER_LOG_ERROR("QVOP_Matrix_SetScaleAndBias set failed!!! \n");
      return nullptr;
    }
  } else {
    m = create_matrix_from_dims_cs(dims, host, device, 12, 0);
  }
  if (m == nullptr) return nullptr;
  // Stored only after full success, so a failed request is tried again on the next call. The null
  // second member means no caller matrix is bound.
  m_input_matrices[name] = MatrixPair{m, nullptr};
  return m;
}

qvop_matrix_t SgmInference::get_output_matrix(const std::string& name) {
  auto entry = m_output_matrices.find(name);
  if (entry != m_output_matrices.end()) {
    return entry->second.user != nullptr ? entry->second.user : entry->second.engine;
  }
  BlobDims dims;
  std::memset(&dims, 0, sizeof(dims));
  if (get_blob_dims(name, &dims) != 0) {
    SGM_INFER_LOG_ERROR("sgm get_blob_dims failed! node: %s\n", name.c_str());
    return nullptr;
  }
  void* host = reinterpret_cast<void*>(get_output_data(name, 0));
  void* device = reinterpret_cast<void*>(get_output_data(name, 1));
  if (host == nullptr && device == nullptr) {
    SGM_INFER_LOG_ERROR("sgm get_output_data failed! node: %s virAddr: %p phyAddr: %p\n",
                        name.c_str(), host, device);
    return nullptr;
  }
  // Unlike inputs, outputs take their dimension order from the capabilities filled at
  // construction, and no scale or bias is queried.
  qvop_matrix_t m =
      create_matrix_from_dims(dims, host, device, static_cast<int>(m_caps.reserved_after[0]));
  if (m == nullptr) return nullptr;
  m_output_matrices[name] = MatrixPair{m, nullptr};
  return m;
}

// The qualified name selects the InferenceUtils version; an unqualified call would recurse into
// this override.
int SgmInference::set_input_matrix(const std::string& name, qvop_matrix_t matrix) {
  return InferenceUtils::set_input_matrix(name, matrix);
}

int SgmInference::set_output_matrix(const std::string& name, qvop_matrix_t matrix) {
  return InferenceUtils::set_output_matrix(name, matrix);
}

IInference* SgmInferenceFactory::create(const InferCreateArgs& args) {
  // The model parameter holds a 32-bit size: 4294967295 bytes pass, 4294967296 are refused.
  if ((args.weights_size >> 32) != 0) {
    std::printf("IInference: %s not support weights_size: %llu.\n", name().c_str(),
                static_cast<unsigned long long>(args.weights_size));
    return nullptr;
  }
  // Null means the object's memory could not be obtained. A non-null engine may still lack a
  // model, so ready() has to be asked.
  return new (std::nothrow) SgmInference(args);
}

const IInferenceFactory& sgm_inference_factory() {
  // A function-local static is constructed on first use, so a caller running during static
  // initialization of another source still gets a complete factory.
  static SgmInferenceFactory factory;
  return factory;
}

namespace inference_sgm33x_detail {
// Registers "vedezu" while the library loads.
const IInferenceFactory& g_registered_factory = sgm_inference_factory();
}  // namespace inference_sgm33x_detail

}  // namespace iat

#undef SGM_INFER_LOG_ERROR
