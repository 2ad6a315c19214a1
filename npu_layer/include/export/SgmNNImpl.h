// The SoC layer's object for one model loaded on the neural processor, driven by
// the inference engine: blob records, addresses by name, runs, memory use and
// quantisation parameters. One object is used by one thread at a time; objects of
// different models run independently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sgm_blob_info.h"

class CVedEzu;

// The engine's model description. On the 32-bit target it is the 1536-byte record
// of 32-bit words; elsewhere the output record addresses are pointer-wide, so
// callers use sizeof and the field names, never literal sizes.
struct SgmModelDesc {
  uint32_t word0;               // not touched
  uint32_t reserved_before[2];  // set to 0
  uint32_t output_count;
  SgmBlobInfo* outputs[256];   // output records in output order
  uint32_t flag_after;         // set to 1
  uint32_t reserved_after[2];  // set to 0
  uint32_t rest[121];          // not touched
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SgmModelDesc) == 1536, "model description layout");
static_assert(offsetof(SgmModelDesc, outputs) == 16, "model description layout");
static_assert(offsetof(SgmModelDesc, flag_after) == 260 * 4, "model description layout");
#endif

// The engine's model configuration record: the first field points to its 128-byte
// platform configuration, whose 32-bit word 6 starts the model's name text.
struct SgmModelConfig {
  const void* platform_config;
};
constexpr size_t kSgmPlatformConfigSize = 128;
constexpr size_t kSgmModelNameOffset = 6 * 4;

// What the object takes from the engine's creation arguments.
struct SgmNNCreateParam {
  int32_t batch_size = 1;
  const void* model_data = nullptr;  // the model file in memory
  uint32_t model_size = 0;
  const SgmModelConfig* model_cfg = nullptr;  // may be null: unnamed model
};

class SgmNNImpl {
 public:
  // Builds the object and loads the model; never fails: a failed load leaves an
  // object whose lists are empty and whose runs fail.
  static std::unique_ptr<SgmNNImpl> Create(const SgmNNCreateParam& param);
  ~SgmNNImpl();
  SgmNNImpl(const SgmNNImpl&) = delete;
  SgmNNImpl& operator=(const SgmNNImpl&) = delete;

  // Fills the output count and record addresses of the engine's description and
  // reshapes outputs of dims (N, 1, 1, W>1) to (N, W, 1, 1). Returns 0; -1 for null.
  int GetBlobsInfo(SgmModelDesc* desc);
  // mem_type 1: the channel's device memory; 0: 0 (-1 stored when not loaded).
  // Returns 0, or -1 for another type or a null output.
  int get_meminfo(int32_t* size, int32_t mem_type);
  // Inputs match by prefix (the given name's length), outputs exactly. 0 or -1.
  int GetBlobDimsByName(const char* name, SgmBlobDims* dims);
  // Buffer address by name: mode 0 host, 1 physical (low 32 bits); 0 when not found
  // or for another mode.
  uintptr_t get_input_data(const char* name, int mode);
  uintptr_t get_output_data(const char* name, int mode);
  // Not supported: -1.
  int set_input_data(const char* name);
  int fill_input_data(const char* name);
  // Flushes the inputs and runs the model once. -1 when count exceeds the batch
  // size, the model is not loaded or the run fails; 0 otherwise. Outputs are not
  // invalidated: the reader does that.
  int run_inference(int count);
  // Scale and zero point (as a float bias) of an input; an unknown name returns 0
  // and leaves both outputs untouched.
  int get_scale_bias(const char* name, float* scale, float* bias);
  // Dimension order code: always 0.
  int get_tensor_dims_order(const char* name);

  // Debug.
  void dumpBlobsInfo();
  void dumpBlobsData(const std::vector<SgmBlobInfo>& blobs, int kind);  // 0 inputs, 1 outputs
  // Bytes to dump of a blob, with its element size and count; -1 (an E line,
  // both outputs 0) above 0x7FFFFFFF bytes.
  static int32_t getDataSize(const SgmBlobInfo& blob, int32_t* elem_size, int32_t* elem_num);

  const std::vector<SgmBlobInfo>& input_blobs() const { return input_blobs_; }
  const std::vector<SgmBlobInfo>& output_blobs() const { return output_blobs_; }

 private:
  explicit SgmNNImpl(const SgmNNCreateParam& param);
  uintptr_t data_address(const SgmBlobInfo* blob, int mode);

  int32_t dump_switch_;
  int32_t debug_switch_;
  int32_t profile_switch_;
  int32_t profile_count_ = 0;
  double current_cost_ms_ = 0.0;
  double total_cost_ms_ = 0.0;  // the first measured run is not added
  int32_t batch_size_;
  std::unique_ptr<CVedEzu> channel_;
  std::vector<SgmBlobInfo> input_blobs_;
  std::vector<SgmBlobInfo> output_blobs_;
};
