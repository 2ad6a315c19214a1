// One neural-processor channel holding one loaded model, its tensor descriptions
// and buffers. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform_sim/mi_ipu.h"
#include "sgm_blob_info.h"

constexpr int kSgmMaxStatChannels = 48;

// Figures of the driver's status file.
struct SgmIpuMmaStat {
  int32_t enabled_chn_num;
  int32_t dev_mem_size;
  struct {
    int32_t chn_id;
    int32_t mem_size;
  } chn[kSgmMaxStatChannels];
  int32_t entry_count;  // entries filled
  // Memory of the entry whose id is chn (0 when there is none).
  int32_t MemoryOf(uint32_t chn_id) const;
};

// Reads the driver's status file into stat; 0, or -1 with an error line.
int ipu_mma_stat(SgmIpuMmaStat* stat);
// Where ipu_mma_stat reads (the driver's file on the target, the stand-in's here);
// tests point it at crafted files. Null restores the default.
void ipu_mma_stat_set_path(const char* path);
std::string ipu_mma_stat_path();

// The model in memory, as the read callback sees it.
struct SgmModelSource {
  const uint8_t* data;
  uint32_t size;
};

class CVedEzu {
 public:
  explicit CVedEzu(const char* name);
  ~CVedEzu();
  CVedEzu(const CVedEzu&) = delete;
  CVedEzu& operator=(const CVedEzu&) = delete;

  // Creates the channel with the model and fetches descriptions and buffers.
  // 0, the vendor's code, or -1 (no device, model too large, failed creation).
  int Init(const void* model_data, uint32_t model_size);
  int IPU_CreateChannel(uint32_t* chn, const void* model_data, uint32_t model_size);
  int IPU_GetInOutTensorDesc(uint32_t chn);
  // Appends one record per input and per output; -1 when not ready.
  int GetShape(std::vector<SgmBlobInfo>* inputs, std::vector<SgmBlobInfo>* outputs);
  // Flushes the inputs and invokes once; -1 when not ready, else the failing code.
  int Run();
  // Returns the buffers and closes the channel (what exists of them).
  int DeInit();
  // type 1: the channel's memory from the status file; others 0; -1 when not ready.
  int GetMaxUsedMemory(int type);
  int GetNetScaleAndBias(const char* name, float* scale, float* bias);
  int GetBlobTensorOrder(const char* name);

  // The vendor's model read callback; ctx is an SgmModelSource. Refuses reads
  // outside the model and null pointers (-1).
  static int IPU_CallBackFunction(void* dst, uint32_t offset, uint32_t size, void* ctx);

  uint32_t channel_id() const { return m_u32ChnId; }
  bool ready() const { return m_ready != 0; }
  const std::string& name() const { return m_name; }
  const MI_IPU_InOutDesc_t& in_out_desc() const { return m_InputOutputDesc; }

 private:
  void dumpNetworkDesc();

  uint32_t m_u32ChnId = 0;
  MI_IPU_InOutDesc_t m_InputOutputDesc;
  MI_IPU_TensorVector_t m_InputTensorVector;
  MI_IPU_TensorVector_t m_OutputTensorVector;
  MI_IPU_StaticInfo_t m_StaticInfo;
  int m_ready = 0;
  SgmIpuMmaStat m_MemStat;
  std::string m_name;
  // What exists on the vendor side, so DeInit releases only that.
  bool m_chnCreated = false;
  bool m_inputsHeld = false;
  bool m_outputsHeld = false;
};

// Blob record of a tensor description (no addresses). A tensor whose
// buffer would span more than 0x7FFFFFFF bytes gets no dimensions (all 0)
// and an E line.
SgmBlobInfo getInferBlobShape(const MI_IPU_TensorDesc_t& desc);
