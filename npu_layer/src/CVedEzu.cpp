/*
 * Runs one loaded model on a neural-processor channel. Init creates the channel, handing the model
 * to the vendor through a bounds-checked callback, then fetches the tensor descriptions and
 * buffers; GetShape, Run and GetMaxUsedMemory refuse until all of that has succeeded. GetShape
 * turns the descriptions into blob records with sizes and pitches, and Run flushes the inputs and
 * invokes the channel. Flags record what the vendor has handed out, so DeInit can give it back
 * after a failed Init too. The device must be open before Init.
 */
#include "CVedEzu.h"

#include <unistd.h>

#include <cstring>

#include "CIpuDevInstance.h"
#include "sgm33x_mem.h"
#include "sgmnn_env.h"
#include "sgmnn_log.h"
#include "sgmnn_version.h"

namespace {

constexpr const char kLocalModelPath[] = "model/test.img";

struct FormatInfo {
  int32_t elem_size;
  int32_t data_type;
};

FormatInfo format_info(uint32_t format) {
  switch (format) {
    case 0:
    case 1:
      return {1, SGM_DATA_TYPE_UINT8};
    case 2:
      return {2, SGM_DATA_TYPE_INT16};
    case 3:
      return {4, SGM_DATA_TYPE_INT32};
    case 4:
      return {1, SGM_DATA_TYPE_INT8};
    case 5:
      return {4, SGM_DATA_TYPE_FP32};
    default:
      return {1, SGM_DATA_TYPE_UNSUPPORTED};
  }
}

// Four dimensions in format 0 or 1 are read as batch, height, width, channels; other
// four-dimensional tensors as batch, channels, height, width. The size check, the shape and the
// pitches must agree on this test.
bool is_nhwc(const MI_IPU_TensorDesc_t& d) {
  return d.u32TensorDim == 4 && (d.eElmFormat == 0 || d.eElmFormat == 1);
}

// Fills the pitches, in elements, from the sizes already set in dims. An is_nhwc tensor of width
// 100 and height 35 gets pitches 112 and 36; format 2 takes its width pitch from the vendor's row
// length, so 64 bytes give 32 elements. Formats that reach the last branch keep the width pitch
// the caller zeroed.
void getInferBlobShapeStride(const MI_IPU_TensorDesc_t& d, SgmBlobDims* dims) {
  const int32_t elem_size = format_info(d.eElmFormat).elem_size;
  if (d.eElmFormat > 5)
    SGM_LOGW("The datatype is not specified, pls check! fmt:%d\n", d.eElmFormat);
  dims->channel_pitch = dims->channels;
  if (is_nhwc(d)) {
    // Sizes were bounded before (tensor_bytes_fit), so the rounding fits.
    dims->width_pitch = static_cast<int32_t>((int64_t{dims->width} + 15) / 16 * 16);
    dims->height_pitch = static_cast<int32_t>((int64_t{dims->height} + 1) / 2 * 2);
    return;
  }
  dims->height_pitch = dims->height;
  if (d.eElmFormat == 5) {
    dims->width_pitch = dims->width;
  } else if (d.eElmFormat == 2) {
    dims->width_pitch = d.innerStride / elem_size;
  } else {
    SGM_LOGW("Dont't support this fmt:%d! name: %s, Please Check it!!!\n\n", d.eElmFormat, d.name);
  }
}

constexpr uint64_t kMaxBlobBytes = 0x7FFFFFFF;

// acc *= factor, false once the product leaves the blob limit.
bool multiply_within(uint64_t* acc, uint64_t factor) {
  // Dividing first keeps the product from overflowing: with 0x40000000 so far and a factor of 2,
  // the most allowed is 0x3FFFFFFF, so it is refused. A zero factor passes and makes the product
  // 0.
  if (factor != 0 && *acc > kMaxBlobBytes / factor) return false;
  *acc *= factor;
  return *acc <= kMaxBlobBytes;
}

// Whether the buffer the shape words describe, with its pitches, stays within
// 0x7FFFFFFF bytes (and every padded size within the int range). Shape words
// come from the model file: in 32 bits their products and roundings would
// wrap into small or negative sizes.
bool tensor_bytes_fit(const MI_IPU_TensorDesc_t& d) {
  const uint32_t dims = d.u32TensorDim < MI_IPU_MAX_DIMS ? d.u32TensorDim : MI_IPU_MAX_DIMS;
  const bool nhwc = is_nhwc(d);
  // Rows of format 2 are innerStride bytes long; other rows width elements.
  const bool strided = !nhwc && d.eElmFormat == 2 && dims > 0;
  // A negative stride would become a huge unsigned value in the cast below.
  if (strided && d.innerStride < 0) return false;
  uint64_t bytes = strided ? static_cast<uint64_t>(d.innerStride)
                           : static_cast<uint64_t>(format_info(d.eElmFormat).elem_size);
  for (uint32_t i = 0; i < dims; ++i) {
    // innerStride already covers a whole row, so the last word must not be multiplied in again:
    // shape 1, 3, 4, 10 with a stride of 32 gives 32 x 1 x 3 x 4 = 384 bytes.
    if (strided && i + 1 == dims) continue;
    uint64_t word = d.u32TensorShape[i];
    // The same rounding as getInferBlobShapeStride, so the padded buffer is what gets measured: 1
    // x 35 x 100 x 3 counts as 36 x 112 x 3 = 12096 bytes.
    if (nhwc && i == 1) word = (word + 1) / 2 * 2;
    if (nhwc && i == 2) word = (word + 15) / 16 * 16;
    // Words are also tested on their own, since an earlier zero would hold the product at 0 and
    // let a huge one through.
    if (word > kMaxBlobBytes || !multiply_within(&bytes, word)) return false;
  }
  return true;
}

uint32_t clamp_count(uint32_t count) {
  return count < MI_IPU_MAX_TENSORS ? count : MI_IPU_MAX_TENSORS;
}

}  // namespace

SgmBlobInfo getInferBlobShape(const MI_IPU_TensorDesc_t& d) {
  SgmBlobInfo blob;
  std::memset(&blob, 0, sizeof(blob));
  const size_t name_len = strnlen(d.name, sizeof(d.name));
  std::memcpy(blob.name, d.name, name_len < 127 ? name_len : 127);
  if (!tensor_bytes_fit(d)) {
    // No dimensions at all rather than wrapped ones: nothing reads past the buffer.
    SGM_LOGE("blob %s is larger than 0x7FFFFFFF bytes\n", blob.name);
    return blob;
  }
  SgmBlobDims& dims = blob.dims;
  const uint32_t* s = d.u32TensorShape;
  const auto v = [](uint32_t x) { return static_cast<int32_t>(x); };
  if (d.u32TensorDim == 4) {
    dims.batch = v(s[0]);
    if (is_nhwc(d)) {
      dims.height = v(s[1]), dims.width = v(s[2]), dims.channels = v(s[3]);
    } else {
      dims.channels = v(s[1]), dims.height = v(s[2]), dims.width = v(s[3]);
    }
  } else {
    if (get_debug_switch()) {
      std::string text = "getInferBlobShape[" + std::to_string(__LINE__) +
                         "]: dim_num:" + std::to_string(d.u32TensorDim) + " name:" + d.name +
                         ", dims:(";
      for (uint32_t i = 0; i < d.u32TensorDim && i < MI_IPU_MAX_DIMS; ++i)
        text += std::to_string(s[i]) + ", ";
      text += ")\n";
      sgmnn_print(text.c_str());
    }
    // Missing leading dimensions become 1, so a two-dimensional 10 x 20 tensor reads as batch 1,
    // channels 1, height 10, width 20. With no dimensions or more than 4, these four sizes stay 0.
    switch (d.u32TensorDim) {
      case 3:
        dims.batch = 1, dims.channels = v(s[0]), dims.height = v(s[1]), dims.width = v(s[2]);
        break;
      case 2:
        dims.batch = 1, dims.channels = 1, dims.height = v(s[0]), dims.width = v(s[1]);
        break;
      case 1:
        dims.batch = 1, dims.channels = 1, dims.height = 1, dims.width = v(s[0]);
        break;
      default:
        SGM_LOGE("DataOrder:%d TensorDim:%d, CurCode \n", 0, d.u32TensorDim);
        break;
    }
  }
  getInferBlobShapeStride(d, &dims);
  dims.data_type = format_info(d.eElmFormat).data_type;
  if (d.eElmFormat > 5) SGM_LOGW("sgm dataType:%d, not support!!!\n\n", dims.data_type);
  return blob;
}

CVedEzu::CVedEzu(const char* name) : m_name(name ? name : "") {
  std::memset(&m_InputOutputDesc, 0, sizeof(m_InputOutputDesc));
  std::memset(&m_InputTensorVector, 0, sizeof(m_InputTensorVector));
  std::memset(&m_OutputTensorVector, 0, sizeof(m_OutputTensorVector));
  std::memset(&m_StaticInfo, 0, sizeof(m_StaticInfo));
  std::memset(&m_MemStat, 0, sizeof(m_MemStat));
}

// Makes no vendor call: DeInit is what returns the buffers and the channel, so it has to run
// first.
CVedEzu::~CVedEzu() {
  std::memset(&m_InputOutputDesc, 0, sizeof(m_InputOutputDesc));
  std::memset(&m_InputTensorVector, 0, sizeof(m_InputTensorVector));
  std::memset(&m_OutputTensorVector, 0, sizeof(m_OutputTensorVector));
}

// Copies one slice of the model for the vendor. Subtracting offset from the size, once it is known
// not to be larger, avoids a sum that could wrap: in a 100-byte model, offset 90 with size 20 is
// refused because only 10 bytes are left.
int CVedEzu::IPU_CallBackFunction(void* dst, uint32_t offset, uint32_t size, void* ctx) {
  const SgmModelSource* model = static_cast<const SgmModelSource*>(ctx);
  if (!model || !model->data || !dst) {
    SGM_LOGE("can't pass a null pointer!!!\n");
    return -1;
  }
  // The vendor reads what the model's own header claims; a truncated or corrupt
  // model must not make it read past the bytes we hold.
  if (offset > model->size || size > model->size - offset) {
    SGM_LOGE("model read out of range! offset:%u size:%u modelSize:%u\n", offset, size,
             model->size);
    return -1;
  }
  std::memcpy(dst, model->data + offset, size);
  return 0;
}

int CVedEzu::IPU_CreateChannel(uint32_t* chn, const void* model_data, uint32_t model_size) {
  const int64_t start = SGMNN_getCurUsTime();
  if (!chn) {
    SGM_LOGE("%s err:%d\n", "(NULL != pu32Channel)", -1);
    return -1;
  }
  if (!model_data) {
    SGM_LOGE("%s err:%d\n", "(NULL != pModelData)", -1);
    return -1;
  }
  // Checked before the vendor calls because work_size() below holds a usable figure only after a
  // device has been opened.
  const int32_t init_flag = CIpuDevInstance::initialized() ? 1 : 0;
  if (!init_flag) {
    SGM_LOGE("Create Channel Must call 'QVIVS_SDK_PlatformInit(NULL)' Api First !!! InitFlag:%d \n",
             init_flag);
    return -1;
  }
  SgmModelSource source{static_cast<const uint8_t*>(model_data), model_size};
  int32_t ret =
      MI_IPU_GetOfflineModeStaticInfo(&CVedEzu::IPU_CallBackFunction, &source, &m_StaticInfo);
  if (ret != 0) {
    SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
    return ret;
  }
  const uint32_t work = CIpuDevInstance::work_size();
  // The work buffer was sized when the device was opened, so a model that needs more is turned
  // away before a channel exists. That size sticks for the process, so the variable named in the
  // message must be set before the first device is opened.
  if (m_StaticInfo.u32VariableBufferSize > work) {
    SGM_LOGE(
        "npu worksize(%u) is small than model's need(%u)\n\tplease set environment! eg: export "
        "QVOP_SET_MAX_WORKSIZE=%u\n",
        work, m_StaticInfo.u32VariableBufferSize, m_StaticInfo.u32VariableBufferSize);
    return -1;
  }
  MI_IPU_ChnAttr_t attr{};
  attr.au32Param[0] = 0;
  attr.au32Param[1] = 1;
  attr.au32Param[2] = 1;
  // With the switch on and the file present, the channel is created from the file, though the
  // static information and the work size check above still came from the model passed in.
  if (get_load_local_img() && access(kLocalModelPath, F_OK) == 0) {
    SGM_LOGW("load local img file: %s\n", kLocalModelPath);
    ret = MI_IPU_CreateCHN(chn, &attr, nullptr, const_cast<char*>(kLocalModelPath));
  } else {
    ret = MI_IPU_CreateCHN(chn, &attr, &CVedEzu::IPU_CallBackFunction, &source);
  }
  const int64_t end = SGMNN_getCurUsTime();
  if (ret != 0) {
    SGM_LOGE("Please check ipu_firmware.bin version!!! Ret: %d\n", ret);
    return -1;
  }
  // Set before the status file is read, so a failure there still leaves DeInit a channel to
  // destroy.
  m_chnCreated = true;
  // Ties the name to its channel in the logs: "face" on channel 3 becomes "face_3", an empty name
  // "alg_3".
  m_name += m_name.empty() ? "alg_" + std::to_string(*chn) : "_" + std::to_string(*chn);
  ret = ipu_mma_stat(&m_MemStat);
  if (ret != 0) return ret;
  SGM_LOGI(
      "ChnId:%d, algName:%s, OfflineModelSize:%d Kb, VarBufferSize:%d Kb, GlobalVariableSize:%d "
      "Kb DevMMASize:%d Kb ChnMMASize:%d Kb, LoadTime:%f ms\n",
      static_cast<int>(*chn), m_name.c_str(),
      static_cast<int>(m_StaticInfo.u32OfflineModelSize / 1024),
      static_cast<int>(m_StaticInfo.u32VariableBufferSize / 1024), static_cast<int>(work / 1024),
      m_MemStat.dev_mem_size / 1024, m_MemStat.MemoryOf(*chn) / 1024,
      static_cast<double>(end - start) / 1000.0);
  return 0;
}

int CVedEzu::IPU_GetInOutTensorDesc(uint32_t chn) {
  int32_t ret = MI_IPU_GetInOutTensorDesc(chn, &m_InputOutputDesc);
  if (ret != 0) {
    SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
    return ret;
  }
  ret = MI_IPU_GetInputTensors(chn, &m_InputTensorVector);
  if (ret != 0) {
    SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
    return ret;
  }
  m_inputsHeld = true;
  // The other methods pair description i with tensor i and loop by the description's count, so the
  // two counts must match. The held flag is already set, so DeInit returns the buffers after a
  // mismatch as well.
  if (m_InputTensorVector.u32TensorCount != m_InputOutputDesc.u32InputTensorCount) {
    SGM_LOGE("%s err:%d\n",
             "((m_InputTensorVector.u32TensorCount) == (m_InputOutputDesc.u32InputTensorCount))",
             -1);
    return -1;
  }
  ret = MI_IPU_GetOutputTensors(chn, &m_OutputTensorVector);
  if (ret != 0) {
    SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
    return ret;
  }
  m_outputsHeld = true;
  if (m_OutputTensorVector.u32TensorCount != m_InputOutputDesc.u32OutputTensorCount) {
    SGM_LOGE("%s err:%d\n",
             "((m_OutputTensorVector.u32TensorCount) == (m_InputOutputDesc.u32OutputTensorCount))",
             -1);
    return -1;
  }
  if (get_debug_switch()) dumpNetworkDesc();
  return 0;
}

void CVedEzu::dumpNetworkDesc() {
  auto dump = [](const MI_IPU_TensorDesc_t& d, const MI_IPU_Tensor_t& t) {
    std::string text = "name:" + std::string(d.name) +
                       " dim_order:0 dim:" + std::to_string(d.u32TensorDim) + " shape:(";
    for (uint32_t i = 0; i < d.u32TensorDim && i < MI_IPU_MAX_DIMS; ++i)
      text += std::to_string(d.u32TensorShape[i]) + ",";
    sgmnn_printf("%s), fmt:%d innerStride: %d, scalar: %f zeropoint:%lld alignBufSize:%d\n",
                 text.c_str(), d.eElmFormat, d.innerStride, static_cast<double>(d.fScale),
                 static_cast<long long>(d.s64ZeroPoint), static_cast<int>(d.u32BufSize));
    SGM_LOG_AS('I', "dumpIpuTensorMem", "virt(%p, %p) phy:(%lld, %lld)\n", t.ptTensorBuffer[0],
               t.ptTensorBuffer[1], static_cast<long long>(t.phyTensorAddr[0]),
               static_cast<long long>(t.phyTensorAddr[1]));
  };
  const uint32_t inputs = clamp_count(m_InputOutputDesc.u32InputTensorCount);
  const uint32_t outputs = clamp_count(m_InputOutputDesc.u32OutputTensorCount);
  SGM_LOGI("InputNode:%d\n", static_cast<int>(inputs));
  for (uint32_t i = 0; i < inputs; ++i)
    dump(m_InputOutputDesc.astInputTensors[i], m_InputTensorVector.astArrayTensors[i]);
  SGM_LOGI("OutputNode:%d\n", static_cast<int>(outputs));
  for (uint32_t i = 0; i < outputs; ++i)
    dump(m_InputOutputDesc.astOutputTensors[i], m_OutputTensorVector.astArrayTensors[i]);
}

// A failure leaves m_ready at 0 but keeps whatever was already created, so the caller must call
// DeInit then too.
int CVedEzu::Init(const void* model_data, uint32_t model_size) {
  int ret = IPU_CreateChannel(&m_u32ChnId, model_data, model_size);
  if (ret != 0) return ret;
  ret = IPU_GetInOutTensorDesc(m_u32ChnId);
  if (ret != 0) return ret;
  m_ready = 1;
  return 0;
}

// Appends without clearing, so a second call with the same vectors doubles the records. The
// addresses are those of buffers held from the vendor and must not be used after DeInit.
int CVedEzu::GetShape(std::vector<SgmBlobInfo>* inputs, std::vector<SgmBlobInfo>* outputs) {
  if (!m_ready || !inputs || !outputs) return -1;
  for (uint32_t i = 0; i < clamp_count(m_InputOutputDesc.u32InputTensorCount); ++i) {
    SgmBlobInfo blob = getInferBlobShape(m_InputOutputDesc.astInputTensors[i]);
    const MI_IPU_Tensor_t& t = m_InputTensorVector.astArrayTensors[i];
    blob.vir_addr = t.ptTensorBuffer[0];
    blob.phy_addr = static_cast<uint32_t>(t.phyTensorAddr[0]);
    inputs->push_back(blob);
  }
  for (uint32_t i = 0; i < clamp_count(m_InputOutputDesc.u32OutputTensorCount); ++i) {
    SgmBlobInfo blob = getInferBlobShape(m_InputOutputDesc.astOutputTensors[i]);
    const MI_IPU_Tensor_t& t = m_OutputTensorVector.astArrayTensors[i];
    blob.vir_addr = t.ptTensorBuffer[0];
    blob.phy_addr = static_cast<uint32_t>(t.phyTensorAddr[0]);
    outputs->push_back(blob);
  }
  return 0;
}

int CVedEzu::Run() {
  if (!m_ready) {
    SGM_LOGE("Model Init Failed! Please finish model init first!!! Flag: %d\n", m_ready);
    return -1;
  }
  // Input data written by the CPU may still sit in its cache, so each buffer is flushed to memory
  // before the processor reads it.
  for (uint32_t i = 0; i < clamp_count(m_InputOutputDesc.u32InputTensorCount); ++i) {
    const MI_IPU_TensorDesc_t& d = m_InputOutputDesc.astInputTensors[i];
    const MI_IPU_Tensor_t& t = m_InputTensorVector.astArrayTensors[i];
    SGM_LOGD(
        "Inference input need flush Cache! name: %s bufferSize:%d nchw_dims:(%d, %d, %d, %d)\n",
        d.name, static_cast<int>(d.u32BufSize), static_cast<int>(d.u32TensorShape[0]),
        static_cast<int>(d.u32TensorShape[1]), static_cast<int>(d.u32TensorShape[2]),
        static_cast<int>(d.u32TensorShape[3]));
    // Running on stale inputs would report a wrong result as success.
    const int ret = Sgm33x_IPU_FlushCache(d.u32BufSize, t.ptTensorBuffer[0],
                                          static_cast<uint32_t>(t.phyTensorAddr[0]));
    if (ret != 0) return ret;
  }
  SGM_LOGD("[Ipu] inference start, name:%s, chn:%u\n", m_name.c_str(), m_u32ChnId);
  const int32_t ret = MI_IPU_Invoke(m_u32ChnId, &m_InputTensorVector, &m_OutputTensorVector);
  if (ret != 0) {
    SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
    return ret;
  }
  SGM_LOGD("[Ipu] inference end, name:%s, chn:%u\n", m_name.c_str(), m_u32ChnId);
  return 0;
}

// Gives back inputs, outputs and channel in that order. Each flag is cleared only after its vendor
// call succeeds, so after a failure a second call resumes at the step that failed, and a call with
// nothing held returns 0. m_ready drops first, so Run refuses even when a later step fails.
int CVedEzu::DeInit() {
  m_ready = 0;
  int32_t ret = 0;
  if (m_inputsHeld) {
    ret = MI_IPU_PutInputTensors(m_u32ChnId, &m_InputTensorVector);
    if (ret != 0) {
      SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
      return ret;
    }
    m_inputsHeld = false;
  }
  if (m_outputsHeld) {
    ret = MI_IPU_PutOutputTensors(m_u32ChnId, &m_OutputTensorVector);
    if (ret != 0) {
      SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
      return ret;
    }
    m_outputsHeld = false;
  }
  if (m_chnCreated) {
    ret = MI_IPU_DestroyCHN(m_u32ChnId);
    if (ret != 0) {
      SGM_LOG_AS('E', "IPU_DestroyChannel", "%s err:%d\n", "((s32Ret) == (0))", ret);
      SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
      return ret;
    }
    m_chnCreated = false;
  }
  return 0;
}

// Reports the figure read while the channel was created; the status file is not read again. A
// channel without an entry gives 0.
int CVedEzu::GetMaxUsedMemory(int type) {
  if (!m_ready) {
    SGM_LOGE("Model Init Failed! Please finish model init first!!! Flag: %d\n", m_ready);
    return -1;
  }
  // By channel id: ids can have gaps or exceed the table.
  return type == 1 ? m_MemStat.MemoryOf(m_u32ChnId) : 0;
}

// Takes the first input whose name matches; the bias is its zero point as a float. An unknown name
// also returns 0 and leaves the outputs untouched, so callers should preset them.
int CVedEzu::GetNetScaleAndBias(const char* name, float* scale, float* bias) {
  if (!name) return 0;
  for (uint32_t i = 0; i < clamp_count(m_InputOutputDesc.u32InputTensorCount); ++i) {
    const MI_IPU_TensorDesc_t& d = m_InputOutputDesc.astInputTensors[i];
    if (std::strncmp(d.name, name, sizeof(d.name)) != 0) continue;
    if (scale) *scale = d.fScale;
    if (bias) *bias = static_cast<float>(d.s64ZeroPoint);
    return 0;
  }
  return 0;
}

// A match only adds a D line; the result is 0 with or without one.
int CVedEzu::GetBlobTensorOrder(const char* name) {
  if (!name) return 0;
  for (uint32_t i = 0; i < clamp_count(m_InputOutputDesc.u32InputTensorCount); ++i) {
    const MI_IPU_TensorDesc_t& d = m_InputOutputDesc.astInputTensors[i];
    if (std::strncmp(d.name, name, sizeof(d.name)) == 0)
      SGM_LOGD("In vedEzu, tensor name: %s, dims: %d ~~~~~\n\n", d.name, d.u32TensorDim);
  }
  return 0;
}
