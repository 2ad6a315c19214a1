/*
 * Wraps one loaded network in an inference object. Construction hands the model to the CVedEzu
 * channel and caches its input and output blob records; the other calls work from those records or
 * go straight to the channel. A caller looks up a blob's address by name, calls run_inference, and
 * finds the results at the output addresses. The debug, profile and dump switches are read once in
 * the constructor, so a later change does not reach an existing object. Run times are taken from a
 * process-wide clock that can be replaced.
 */
#include "SgmNNImpl.h"

#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <string>

#include "CVedEzu.h"
#include "sgmnn_dump.h"
#include "sgmnn_dump_name.h"
#include "sgmnn_env.h"
#include "sgmnn_log.h"
#include "sgmnn_profile_clock.h"

namespace {

// Null means the system clock. Atomic, because one thread may replace the clock while another is
// timing a run.
std::atomic<SgmWallClockFn> g_wall_clock{nullptr};

int64_t system_wall_clock_us() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  // The cast comes before the multiplication so that the product is formed in 64 bits even where
  // tv_sec is narrower: 2 s and 500 us give 2000500.
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The model's name: text at word 6 of the engine's 128-byte platform configuration.
std::string model_name(const SgmModelConfig* cfg) {
  if (!cfg || !cfg->platform_config) return std::string();
  const char* text = static_cast<const char*>(cfg->platform_config) + kSgmModelNameOffset;
  // The text may run to the end of the block without a terminator, so the scan is bounded by the
  // bytes left in the block.
  return std::string(text, strnlen(text, kSgmPlatformConfigSize - kSgmModelNameOffset));
}

// Compares just the length of the requested name, so "data" also finds a blob called "data0"; the
// first match in list order wins.
const SgmBlobInfo* find_input(const std::vector<SgmBlobInfo>& blobs, const char* name) {
  if (!name) return nullptr;
  const size_t len = std::strlen(name);
  for (const SgmBlobInfo& b : blobs)
    if (std::strncmp(b.name, name, len) == 0) return &b;
  return nullptr;
}

// Compares up to the full size of the name field, so here a mere prefix does not match, unlike in
// find_input.
const SgmBlobInfo* find_output(const std::vector<SgmBlobInfo>& blobs, const char* name) {
  if (!name) return nullptr;
  for (const SgmBlobInfo& b : blobs)
    if (std::strncmp(b.name, name, sizeof(b.name)) == 0) return &b;
  return nullptr;
}

}  // namespace

void sgmnn_set_wall_clock(SgmWallClockFn clock) { g_wall_clock.store(clock); }

int64_t sgmnn_wall_clock_us() {
  // Loaded once into a local: testing and then calling the atomic itself could meet a null stored
  // in between.
  const SgmWallClockFn clock = g_wall_clock.load();
  return clock ? clock() : system_wall_clock_us();
}

std::unique_ptr<SgmNNImpl> SgmNNImpl::Create(const SgmNNCreateParam& param) {
  return std::unique_ptr<SgmNNImpl>(new SgmNNImpl(param));
}

SgmNNImpl::SgmNNImpl(const SgmNNCreateParam& param) : batch_size_(param.batch_size) {
  if (batch_size_ != 1) SGM_LOGE("Sgm NN only support batchsize = 1!!!\n");
  const std::string name = model_name(param.model_cfg);
  channel_ = std::make_unique<CVedEzu>(name.c_str());
  debug_switch_ = get_debug_switch();
  profile_switch_ = get_profile_switch();
  dump_switch_ = get_dump_inference_switch();
  // Without model data the object keeps a channel that was not initialised and empty blob lists,
  // so lookups by name find nothing.
  if (!param.model_data || param.model_size == 0) return;
  // Failures in this constructor are logged and not reported; Create returns an object in either
  // case.
  if (channel_->Init(param.model_data, param.model_size) != 0)
    SGM_LOGE("CVedEzu Init Failed! Please check api!\n");
  if (channel_->GetShape(&input_blobs_, &output_blobs_) != 0)
    SGM_LOGE("CVedEzu Get Shape Failed! Please check api!\n");
  if (debug_switch_) dumpBlobsInfo();
}

SgmNNImpl::~SgmNNImpl() {
  channel_->DeInit();
  // The total holds one run less than the count, hence the divisor: runs of 50, 10 and 12 ms give
  // 22 / 2 = 11.00 ms. Asking for more than one run also keeps the divisor above zero.
  if (profile_switch_ && profile_count_ > 1)
    SGM_LOG_AS('I', "~Impl", "Sgm Inference ProfileCnt: %d AvgCostTime: %.02f ms\n", profile_count_,
               total_cost_ms_ / (profile_count_ - 1));
  profile_count_ = 0;
  current_cost_ms_ = total_cost_ms_ = 0.0;
}

// The descriptor receives pointers into output_blobs_, not copies, so they hold only while this
// object lives and the list is not resized.
int SgmNNImpl::GetBlobsInfo(SgmModelDesc* desc) {
  if (!desc) return -1;
  desc->reserved_before[0] = desc->reserved_before[1] = 0;
  // The descriptor has 256 slots: outputs beyond that are left out, and unused slots are set to
  // null.
  const size_t count = output_blobs_.size() < 256 ? output_blobs_.size() : 256;
  desc->output_count = static_cast<uint32_t>(count);
  for (size_t i = 0; i < 256; ++i) desc->outputs[i] = i < count ? &output_blobs_[i] : nullptr;
  desc->flag_after = 1;
  desc->reserved_after[0] = desc->reserved_after[1] = 0;
  // A flat output is presented with its length as the channel count: channels 1, height 1, width
  // 10 becomes channels 10, height 1, width 1. The pointers handed out above show the change, and
  // so do later lookups and dumps. A second call changes nothing, because the width is then 1.
  for (SgmBlobInfo& blob : output_blobs_) {
    SgmBlobDims& d = blob.dims;
    if (d.channels == 1 && d.height == 1 && d.width != 1) {
      d.channels = d.width;
      d.channel_pitch = d.width_pitch;
      d.width = 1;
      d.width_pitch = 1;
    }
  }
  return 0;
}

int SgmNNImpl::get_meminfo(int32_t* size, int32_t mem_type) {
  if ((mem_type != 0 && mem_type != 1) || !size) {
    SGM_LOGE("Sgm get cost Memory Size is error!...\n");
    return -1;
  }
  *size = channel_->GetMaxUsedMemory(mem_type);
  if (profile_switch_)
    SGM_LOGI("Sgm Offline model cost Memory Size:%d memType:%d\n", *size, mem_type);
  return 0;
}

int SgmNNImpl::GetBlobDimsByName(const char* name, SgmBlobDims* dims) {
  // Inputs are searched first, so a name that matches in both lists yields the input's dimensions.
  const SgmBlobInfo* blob = find_input(input_blobs_, name);
  if (!blob) blob = find_output(output_blobs_, name);
  if (!blob || !dims) return -1;
  *dims = blob->dims;
  return 0;
}

// Mode 0 gives the CPU address and mode 1 the physical one. Any other mode gives 0, the same value
// the callers return for an unknown name. The blob is dereferenced unchecked, so callers test it
// first.
uintptr_t SgmNNImpl::data_address(const SgmBlobInfo* blob, int mode) {
  if (mode == 0) return reinterpret_cast<uintptr_t>(blob->vir_addr);
  if (mode == 1) return blob->phy_addr;
  SGM_LOG_AS('W', "getDataPtr", "Not Support!!!\n");
  return 0;
}

uintptr_t SgmNNImpl::get_input_data(const char* name, int mode) {
  const SgmBlobInfo* blob = find_input(input_blobs_, name);
  if (!blob) {
    SGM_LOGE("ERROR: blob %s is not input! \n", name ? name : "(null)");
    return 0;
  }
  return data_address(blob, mode);
}

uintptr_t SgmNNImpl::get_output_data(const char* name, int mode) {
  const SgmBlobInfo* blob = find_output(output_blobs_, name);
  if (!blob) {
    SGM_LOGE("ERROR: blob %s is not output! \n", name ? name : "(null)");
    return 0;
  }
  return data_address(blob, mode);
}

int SgmNNImpl::set_input_data(const char* name) {
  (void)name;
  SGM_LOGW("Not Support!!!\n");
  return -1;
}

int SgmNNImpl::fill_input_data(const char* name) {
  (void)name;
  SGM_LOGW("Not Support!!!\n");
  return -1;
}

int SgmNNImpl::run_inference(int count) {
  // The count is only checked against the batch size; Run takes no count.
  if (count > batch_size_) {
    SGM_LOGE("num:%d must less than batchsize:%d!\n", count, batch_size_);
    return -1;
  }
  const int64_t start = profile_switch_ ? sgmnn_wall_clock_us() : 0;
  if (dump_switch_) dumpBlobsData(input_blobs_, 0);
  // A channel that is not ready or a failed run must not look like a result.
  const int ret = channel_->Run();
  if (profile_switch_) {
    // Read before the outputs are dumped, so writing those files is not part of the cost.
    const int64_t end = sgmnn_wall_clock_us();
    current_cost_ms_ = static_cast<double>(end - start) / 1000.0;
    // profile_count_ is still 0 during the first run, which keeps that run out of the total used
    // for the average.
    if (profile_count_ != 0) total_cost_ms_ += current_cost_ms_;
    ++profile_count_;
    sgmnn_printf("%s[%d] Sgm33x Inference CurCost: %.02f ProfileCnt: %d ToatalCost: %.02f ms\n",
                 "run_inference", __LINE__, current_cost_ms_, profile_count_, total_cost_ms_);
  }
  if (dump_switch_) dumpBlobsData(output_blobs_, 1);
  return ret == 0 ? 0 : -1;
}

int SgmNNImpl::get_scale_bias(const char* name, float* scale, float* bias) {
  const int ret = channel_->GetNetScaleAndBias(name, scale, bias);
  if (ret != 0) SGM_LOGE("In zevoradedAZ GetNetScaleAndBis failed! \n\n");
  return ret;
}

int SgmNNImpl::get_tensor_dims_order(const char* name) {
  return channel_->GetBlobTensorOrder(name);
}

// Returns the size in bytes, or -1 when it does not fit the int32_t result. A type other than FP32
// and UINT8 gives 0 for everything, which is not an error. An FP32 blob of 1 x 3 x 224 x 224 has
// 150528 elements and 602112 bytes. Either out pointer may be null.
int32_t SgmNNImpl::getDataSize(const SgmBlobInfo& blob, int32_t* elem_size, int32_t* elem_num) {
  const SgmBlobDims& d = blob.dims;
  // In 64 bits: four 32-bit dimensions easily multiply past the int range.
  int64_t count = int64_t{d.batch} * d.channels * d.height * d.width;
  int64_t size = 0;
  int32_t esize = 0;
  if (d.data_type == SGM_DATA_TYPE_FP32) {
    esize = 4;
    size = count * 4;
  } else if (d.data_type == SGM_DATA_TYPE_UINT8) {
    esize = 1;
    count /= 2;
    size = count;
  } else {
    count = 0;
  }
  if (count < 0 || size > 0x7FFFFFFF) {
    SGM_LOGE("blob %s is larger than 0x7FFFFFFF bytes\n", blob.name);
    if (elem_size) *elem_size = 0;
    if (elem_num) *elem_num = 0;
    return -1;
  }
  SGM_LOGI("dataType:%d elemt_size:%d elemt_num:%d\n\n", d.data_type, esize,
           static_cast<int32_t>(count));
  if (elem_size) *elem_size = esize;
  if (elem_num) *elem_num = static_cast<int32_t>(count);
  return static_cast<int32_t>(size);
}

void SgmNNImpl::dumpBlobsData(const std::vector<SgmBlobInfo>& blobs, int kind) {
  const char* kind_name = kind == 0 ? "Input" : "Output";
  for (size_t i = 0; i < blobs.size(); ++i) {
    const SgmBlobInfo& b = blobs[i];
    // The leading index keeps the files apart when two blobs share a name, as in
    // 0_Input_data_nhwc_1_224_224_3.
    const std::string base =
        std::to_string(i) + "_" + kind_name + "_" + sgmnn_dump_name_part(b.name) + "_nhwc_" +
        std::to_string(b.dims.batch) + "_" + std::to_string(b.dims.height) + "_" +
        std::to_string(b.dims.width) + "_" + std::to_string(b.dims.channels);
    const int32_t size = getDataSize(b, nullptr, nullptr);
    // A blob too large to size is skipped; the remaining ones are still dumped.
    if (size < 0) continue;
    SGM_LOGI("[%s] dataPtr:%p s32DataSize:%d filename:%s\n\n", kind_name, b.vir_addr, size,
             base.c_str());
    dumpBin((base + ".bin").c_str(), b.vir_addr, static_cast<uint32_t>(size));
    dumpTxt((base + ".txt").c_str(), b.vir_addr, static_cast<uint32_t>(size), b.dims.data_type);
  }
}

void SgmNNImpl::dumpBlobsInfo() {
  const int in_count = static_cast<int>(input_blobs_.size());
  for (int i = 0; i < in_count; ++i) {
    const SgmBlobInfo& b = input_blobs_[i];
    const SgmBlobDims& d = b.dims;
    sgmnn_printf(
        "%s[%d] InputNode:(%d/%d) name:%s nhwc_dims:(%d, %d, %d, %d) stride:(%d, %d, %d, %d) "
        "datatype:%d addr1(0x%lx, 0x%x)\n",
        "dumpBlobsInfo", __LINE__, i, in_count, b.name, d.batch, d.height, d.width, d.channels,
        d.batch, d.height_pitch, d.width_pitch, d.channel_pitch, d.data_type,
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b.vir_addr)), b.phy_addr);
  }
  const int out_count = static_cast<int>(output_blobs_.size());
  for (int i = 0; i < out_count; ++i) {
    const SgmBlobInfo& b = output_blobs_[i];
    const SgmBlobDims& d = b.dims;
    // Outputs are printed channels first, whereas inputs are printed channels last; the strides
    // follow the same order in both. The first stride is the batch count itself.
    sgmnn_printf(
        "%s[%d] OutputNode:(%d/%d) name:%s nchw_dims:(%d, %d, %d, %d) stride:(%d, %d, %d, %d) "
        "datatype:%d addr1(0x%lx, 0x%x)\n",
        "dumpBlobsInfo", __LINE__, i, out_count, b.name, d.batch, d.channels, d.height, d.width,
        d.batch, d.channel_pitch, d.height_pitch, d.width_pitch, d.data_type,
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(b.vir_addr)), b.phy_addr);
  }
}
