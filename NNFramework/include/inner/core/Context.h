// The runtime context: the platform a model runs on. It owns a copy of the
// 128-byte platform configuration, caches its platform type and batch size,
// and answers the platform's device, chip and NPU rules. One thread at a
// time.
#pragma once

#include <cstdint>
#include <map>

#include "qvop_nnx.h"

namespace QVOP {
namespace NNX {

// The only platform this build serves: one chip with one NPU.
constexpr int PLATFORM_TYPE = 39;
constexpr uint32_t kContextMagic = 0xFE14AA33u;
constexpr uint32_t kContextDestroyedMagic = 0x01EB55CCu;

class Context {
 public:
  explicit Context(const qvop_nnx_platform_config_t& config);
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Records a switch of a listed device type; 0.
  virtual int set_device(int device_type, unsigned switch_flag);
  // 1 for the NPU; -1 with a warning for a type the platform does not list.
  virtual int get_device_status(int device_type, int index);
  // 0 for chip 0; -1 with a warning otherwise.
  virtual int set_chip_id(unsigned id);
  virtual int get_chip_id();
  // Selects this context's chip in the utility SDK; its result.
  virtual int switch_chip();
  // 0 for the one NPU type; -1 with a warning otherwise.
  virtual int set_npu_type(int type);
  // -1 with a warning: the schedule policy cannot be set.
  virtual int set_npu_sched_policy(int policy);
  // 0 for mask 1; -1 with a warning otherwise.
  virtual int set_npu_mask(unsigned mask);

  // True while the memory behind `ctx` is a live context.
  static bool is_live(const Context* ctx) { return ctx != nullptr && ctx->magic_ == kContextMagic; }

  qvop_nnx_platform_config_t* config() { return &platform_config_; }
  int platform_type() const { return platform_type_; }
  int batch_size() const { return batch_size_; }
  void set_batch_size(int batch_size);
  // True when the device table lists `device_type`.
  bool lists_device(int device_type) const { return device_table_.count(device_type) != 0; }

 private:
  qvop_nnx_platform_config_t platform_config_;
  int32_t platform_type_;
  int32_t batch_size_;
  // Switchable device types and their switch kinds; empty on this platform.
  std::map<int32_t, int32_t> device_table_;
  uint32_t magic_ = kContextMagic;
};

}  // namespace NNX
}  // namespace QVOP
