// The inference-engine interface: engines obtained by name from a registry
// of factories, the records that cross the interface, the C-text entry
// points the network runtime calls, and InferenceUtils, which wraps engine
// blob memory into matrices and converts caller-bound matrices around each
// run. One engine is driven by one thread at a time; the registry is
// written only at load and exit.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>

#include "SgmNNImpl.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"

namespace iat {

// Inference data types.
enum InferDataType {
  kInferF32 = 0,
  kInferF16 = 1,
  kInferS8 = 2,
  kInferS32 = 3,
  kInferU8 = 4,
  kInferS32Q12 = 5,
  kInferS16 = 6,
  kInferNone = 7,
};

// Dimensions of one engine blob: N, C, H, W, W stride, H stride, data
// type, C stride, then reserved words (the SoC layer's record).
using BlobDims = SgmBlobDims;
// The engine's capability record (output descriptions, data order).
using InferCaps = SgmModelDesc;

// The inference configuration handed to an engine (133 words on the target).
struct InferCfg {
  const qvop_nnx_platform_config_t* platform_config;  // required by the SoC engine
  int32_t reserved0[7];
  void* plat_priv;  // an engine's private block, freed by its owner
  int32_t reserved1;
  int32_t lstm_time_step;
  int32_t input_convert;
  int32_t max_roi_frame_cnt;
  int32_t model_priority;
  void* alg_utils_handle;  // required by the SoC engine
  int32_t reserved2[118];
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(InferCfg) == 532, "inference configuration: 133 words");
static_assert(offsetof(InferCfg, plat_priv) == 32, "plat_priv");
static_assert(offsetof(InferCfg, lstm_time_step) == 40, "time step");
static_assert(offsetof(InferCfg, alg_utils_handle) == 56, "algorithm-utility handle");
#endif

// An engine version: the version word (major in bits 24-31, minor 16-23)
// and its text.
struct InferVersion {
  uint32_t reserved;
  uint32_t version;
  const char* text;
};
static_assert(offsetof(InferVersion, text) == 8, "version text pointer");

// The value of getInferEngineVersion that tells the caller to skip its check.
constexpr int kSkipVersionCheck = static_cast<int>(0xAAAAAAAAu);

class IInference {
 public:
  virtual ~IInference() = default;
  virtual int get_caps(InferCaps* caps) = 0;
  virtual int run_inference(int batch) = 0;
  virtual uintptr_t get_input_data(const std::string& name, int which) = 0;
  virtual int set_input_data(const std::string& name, void* data);
  virtual uintptr_t get_output_data(const std::string& name, int which) = 0;
  virtual int fill_input_data(const std::string& name, const void* data, int bytes) = 0;
  virtual int get_blob_dims(const std::string& name, BlobDims* dims) = 0;
  virtual int reserved9() { return 0; }
  virtual int reserved10() { return -1; }
  virtual int reserved11() { return 0; }
  virtual void reserved12() {}
  virtual int reserved13() { return 0; }
  virtual int reserved14() { return -1; }
  virtual int get_meminfo(int32_t* size, int mem_type);
  // 0 when the engine is usable.
  virtual int ready() { return 0; }
  virtual int reserved17() { return 0; }
  virtual int reserved18() { return -1; }
  virtual int reserved19() { return -1; }
  virtual int reserved20() { return -1; }
  virtual qvop_matrix_t get_input_matrix(const std::string& name);
  virtual qvop_matrix_t get_output_matrix(const std::string& name);
  virtual int set_input_matrix(const std::string& name, qvop_matrix_t matrix);
  virtual int set_output_matrix(const std::string& name, qvop_matrix_t matrix);
  virtual int reserved25() { return -1; }
  virtual int reserved26() { return -1; }
  virtual int reserved27() { return -1; }
  virtual int get_meminfo_u64(uint64_t* size, int mem_type);
  virtual int set_dim0_diff_blob(const std::string& name);
  virtual int set_input_shape(const std::string& name, uint32_t word0, uint32_t word1);
};

// The creation arguments after the engine name.
struct InferCreateArgs {
  int device;
  int reserved;
  int batch;
  int reserved1[3];
  const void* weights;
  uint64_t weights_size;
  int data_type;
  const char* net_type;
  InferCfg* cfg;
};

class IInferenceFactory {
 public:
  // Registers under `name` unless a factory has it already (then only the
  // "is Existed Already" line).
  explicit IInferenceFactory(const std::string& name);
  // Removes the registry entry that points to this factory.
  virtual ~IInferenceFactory();
  IInferenceFactory(const IInferenceFactory&) = delete;
  IInferenceFactory& operator=(const IInferenceFactory&) = delete;
  virtual IInference* create(const InferCreateArgs& args) = 0;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The registered factory of `name`, or null.
IInferenceFactory* find_inference_factory(const std::string& name);
// The number of registered names.
size_t inference_factory_count();

// A ready engine of the named type, or NULL (logged).
IInference* createInfernceEngine_u64(const std::string& name, int device, int reserved, int batch,
                                     int reserved1, int reserved2, int reserved3,
                                     const void* weights, uint64_t weights_size, int data_type,
                                     const char* net_type, InferCfg* cfg);
IInference* createInfernceEngine(const char* name, int device, int reserved, int batch,
                                 int reserved1, int reserved2, int reserved3, const void* weights,
                                 uint64_t weights_size, int data_type, const char* net_type,
                                 InferCfg* cfg);
// Deletes the engine; NULL is ignored.
void destroyInferEngine(IInference* engine);
// 0 with the version word and text in *out, kSkipVersionCheck when the SoC
// layer asks so, -1 for "qvcnn", a NULL record or a missing text.
int getInferEngineVersion(const std::string& name, InferVersion* out);
int getInferEngineVersion(const char* name, InferVersion* out);

// Support base of engines: engine matrices over blob memory and the
// caller's matrices bound to them.
class InferenceUtils {
 public:
  // Engine matrix (owned) and user matrix (the caller's) of one blob.
  struct MatrixPair {
    qvop_matrix_t engine = nullptr;
    qvop_matrix_t user = nullptr;
  };
  using MatrixMap = std::map<std::string, MatrixPair>;
  using MatrixCallback = int (*)(qvop_matrix_t);

  InferenceUtils();
  ~InferenceUtils();
  InferenceUtils(const InferenceUtils&) = delete;
  InferenceUtils& operator=(const InferenceUtils&) = delete;

  // A 4-D matrix over the blob's memory (flag 0x20); order 1 stores the
  // channels innermost. NULL (logged) for an unsupported type.
  static qvop_matrix_t create_matrix_from_dims(const BlobDims& dims, void* host, void* device,
                                               int order);
  // A picture-shaped matrix for colour space `cs` (SDK picture codes).
  static qvop_matrix_t create_matrix_from_dims_cs(const BlobDims& dims, void* host, void* device,
                                                  int cs, int pack);
  static int check_matrix_sizes(qvop_matrix_t m1, qvop_matrix_t m2);
  static int check_matrix_steps(qvop_matrix_t m1, qvop_matrix_t m2);
  // -1 incompatible shapes, 0 conversion needed, 1 identical layout and type.
  static int check_matrix_diff(qvop_matrix_t m1, qvop_matrix_t m2);
  int create_algutils_handle(void* handle);
  int set_input_matrix(const std::string& name, qvop_matrix_t matrix);
  int set_output_matrix(const std::string& name, qvop_matrix_t matrix);
  int data_convert(qvop_matrix_t src, qvop_matrix_t dst);
  int set_in_matrix_map(int batch, MatrixMap& map, MatrixCallback callback);
  int set_out_matrix_map(int batch, MatrixMap& map, MatrixCallback callback);
  int out_matrix_map_post_proc(int batch, MatrixMap& map);
  static void release_matrix_map(MatrixMap& map);

  MatrixMap m_input_matrices;
  MatrixMap m_output_matrices;
  void* m_alg_utils = nullptr;
  qvop_nnx_platform_config_t m_platform_config;
  int32_t m_input_direct = 0;
  int32_t m_output_direct = 0;
  std::set<std::string> m_dim0_exempt;
  std::string m_name = "InferenceUtils";
};

}  // namespace iat

// Entry points with zero-terminated blob names.
int IAT_GetCaps(iat::IInference* engine, iat::InferCaps* caps);
int IAT_RunInference(iat::IInference* engine, int batch);
int IAT_FillInputData(iat::IInference* engine, const char* name, const void* data, int bytes);
qvop_matrix_t IAT_GetInputMatrix(iat::IInference* engine, const char* name);
qvop_matrix_t IAT_GetOutputMatrix(iat::IInference* engine, const char* name);
int IAT_SetInputMatrix(iat::IInference* engine, const char* name, qvop_matrix_t matrix);
int IAT_SetInputShape(iat::IInference* engine, const char* name, uint32_t word0, uint32_t word1);
int IAT_SetDim0DiffBlob(iat::IInference* engine, const char* name);
int IAT_get_meminfo(iat::IInference* engine, int32_t* size, int mem_type);
int IAT_get_meminfo_u64(iat::IInference* engine, uint64_t* size, int mem_type);
