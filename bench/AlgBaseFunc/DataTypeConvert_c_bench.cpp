// Element-type conversion of network-sized tensors by the portable
// converters, beside a plain contiguous loop doing the same arithmetic and a
// memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "alg_module_log.h"
#include "algutils/DataTypeConvert_c.h"
#include "algutils/binary16.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace {

int DropLine(void*, int, const char*, va_list) { return 0; }

// A started SDK for the lifetime of one benchmark, its log silenced.
class SdkScope {
 public:
  explicit SdkScope(benchmark::State& state) {
    ok_ = QVIVS_SDK_Init() == 0;
    if (!ok_) state.SkipWithError("SDK start failed");
    alg_basefunc_log_write_cb_s drop{&DropLine, nullptr};
    AlgBaseFunc_RegisterLogWriteCb(&drop);
  }
  ~SdkScope() {
    AlgBaseFunc_RegisterLogWriteCb(nullptr);
    if (ok_) QVIVS_SDK_DeInit();
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A dense matrix the benchmark owns.
class Tensor {
 public:
  Tensor(const std::vector<int>& sizes, int type) {
    QVOP_Matrix_Create2(&matrix_, static_cast<int>(sizes.size()), sizes.data(), nullptr, type,
                        nullptr, nullptr, 0);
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

constexpr int kQ8 = 8 << 12;

// 16S Q8 into 32F, one channel: a quantised network output.
void BM_Q8ToFloat(benchmark::State& state) {
  SdkScope sdk(state);
  if (!sdk.ok()) return;
  Tensor src({1, 255, 80, 80}, QVOP_MATRIX_16S | kQ8);
  Tensor dst({1, 255, 80, 80}, QVOP_MATRIX_32F);
  const size_t n = src.bytes() / sizeof(int16_t);
  for (size_t i = 0; i < n; ++i) src.data<int16_t>()[i] = static_cast<int16_t>(i * 37);
  if (state.range(0) == 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      algutils::data_type_convert_srcT_dstp<int16_t>(src.matrix(), dst.matrix(), QVOP_MATRIX_32F,
                                                     1.0f / 256);
    });
  } else {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      const int16_t* in = src.data<int16_t>();
      float* out = dst.data<float>();
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 256);
    });
  }
}
BENCHMARK(BM_Q8ToFloat)->Arg(0)->Arg(1)->ArgName("loop")->Unit(benchmark::kMillisecond);

// 8UC3 into 32FC3: a picture into a network input.
void BM_PictureToFloat(benchmark::State& state) {
  SdkScope sdk(state);
  if (!sdk.ok()) return;
  Tensor src({1, 640, 640}, QVOP_MATRIX_8UC3);
  Tensor dst({1, 640, 640}, QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_32F, 3));
  const size_t n = src.bytes();
  for (size_t i = 0; i < n; ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(i * 7);
  if (state.range(0) == 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      algutils::data_type_convert_srcT_dstp<uint8_t>(src.matrix(), dst.matrix(), QVOP_MATRIX_32F,
                                                     1.0f);
    });
  } else {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      const uint8_t* in = src.data<uint8_t>();
      float* out = dst.data<float>();
      for (size_t i = 0; i < n; ++i) out[i] = in[i];
    });
  }
}
BENCHMARK(BM_PictureToFloat)->Arg(0)->Arg(1)->ArgName("loop")->Unit(benchmark::kMillisecond);

// 32F into 16F: a network input in half precision.
void BM_FloatToHalf(benchmark::State& state) {
  SdkScope sdk(state);
  if (!sdk.ok()) return;
  Tensor src({1, 3, 640, 640}, QVOP_MATRIX_32F);
  Tensor dst({1, 3, 640, 640}, QVOP_MATRIX_16F);
  const size_t n = src.bytes() / sizeof(float);
  for (size_t i = 0; i < n; ++i) src.data<float>()[i] = static_cast<float>(i % 5000) * 0.37f;
  if (state.range(0) == 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      algutils::data_type_convert_srcT_dstp<float>(src.matrix(), dst.matrix(), QVOP_MATRIX_16F,
                                                   1.0f);
    });
  } else {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      const float* in = src.data<float>();
      algutils::binary16* out = dst.data<algutils::binary16>();
      for (size_t i = 0; i < n; ++i) out[i] = algutils::FloatToHalf(in[i]);
    });
  }
}
BENCHMARK(BM_FloatToHalf)->Arg(0)->Arg(1)->ArgName("loop")->Unit(benchmark::kMillisecond);

}  // namespace
