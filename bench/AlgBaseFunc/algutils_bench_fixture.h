// What the kernel benchmarks of the algorithm utilities share: a started
// SDK with a handle over the chip's units (the module log silenced), and
// dense matrices the benchmark owns.
#pragma once

#include <benchmark/benchmark.h>
#include <stdarg.h>

#include <cstdint>
#include <vector>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_operations.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace algutils_bench {

inline int DropLine(void*, int, const char*, va_list) { return 0; }

// A started SDK and an algorithm-utility handle over the chip's units for
// the lifetime of one benchmark, the module log silenced.
class HandleScope {
 public:
  explicit HandleScope(benchmark::State& state) {
    if (QVIVS_SDK_Init() != 0) {
      state.SkipWithError("SDK start failed");
      return;
    }
    started_ = true;
    alg_basefunc_log_write_cb_s drop{&DropLine, nullptr};
    AlgBaseFunc_RegisterLogWriteCb(&drop);
    config_.size = sizeof(config_);
    config_.platform_type = 1;
    qvivs_alg_utils_create_param_tag param{};
    param.platform_config = &config_;
    param.name = "bench";
    if (QVIVS_ALG_Utils_Create(&handle_, &param) != 0) state.SkipWithError("no handle");
  }
  ~HandleScope() {
    if (handle_ != nullptr) QVIVS_ALG_Utils_Destroy(handle_);
    AlgBaseFunc_RegisterLogWriteCb(nullptr);
    if (started_) QVIVS_SDK_DeInit();
  }
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;
  void* handle() const { return handle_; }
  // Tries the unit of `unit_type` first for `op`.
  bool Prefer(algutils::Op op, int32_t unit_type) {
    auto* platform = static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(handle_));
    return platform->prefer_accunit_type(algutils::Info(op).id, unit_type) == 0;
  }

 private:
  bool started_ = false;
  qvop_nnx_platform_config_t config_{};
  void* handle_ = nullptr;
};

// A matrix the benchmark owns (steps empty: dense).
class Tensor {
 public:
  Tensor(const std::vector<int>& sizes, int type, const std::vector<int>& steps = {}) {
    QVOP_Matrix_Create2(&matrix_, static_cast<int>(sizes.size()), sizes.data(),
                        steps.empty() ? nullptr : steps.data(), type, nullptr, nullptr, 0);
    bytes_ = static_cast<size_t>(QVOP_Matrix_ElementSize(matrix_));
    for (int size : sizes) bytes_ *= static_cast<size_t>(size);
    data_ = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix_, nullptr));
  }
  ~Tensor() { QVOP_Matrix_Destroy(matrix_); }
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;
  qvop_matrix_t matrix() const { return matrix_; }
  size_t bytes() const { return bytes_; }
  template <typename T>
  T* data() const {
    return reinterpret_cast<T*>(data_);
  }

 private:
  qvop_matrix_t matrix_ = nullptr;
  size_t bytes_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace algutils_bench
