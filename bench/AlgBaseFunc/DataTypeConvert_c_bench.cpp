// Element-type conversion of network-sized tensors through the public call
// on a handle (the unit given by the argument "unit"), beside a plain
// contiguous loop doing the same arithmetic ("loop") and a memcpy of the
// same traffic (counter "x_memcpy"); and the NEON unit's kernel beside the
// plain kernel, called directly (counters "neon/plain", "neon/memcpy").
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algutils/binary16.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// One conversion: shapes, codes, the destination's quantisation, the
// source filler and the contiguous loop that does the same arithmetic.
struct Case {
  std::vector<int> sizes;
  // May carry a fixed-point code ORed into the element type, as the Q8 and Q12 cases do.
  int src_type;
  int dst_type;
  // Set on the destination matrix for the public call only. The loop does not read it and has to
  // carry the same factor in its own code.
  float scale;
  float bias;
  // Writes the whole source once, before any timing.
  std::function<void(const Tensor&)> fill;
  std::function<void(const Tensor&, const Tensor&)> loop;
};

// The number of fraction bits, shifted above the element type: 8 << 12 = 32768. The loops undo it
// by multiplying by 1/256 for Q8 and 1/4096 for Q12.
constexpr int kQ8 = 8 << 12;
constexpr int kQ12 = 12 << 12;
const std::vector<int> kOutput = {1, 255, 80, 80};  // a detector head's output

// Turns a function of the index into a filler for a whole tensor. T is spelled out at the call
// because it cannot be deduced from a lambda; once it is known, a lambda without captures converts
// to the function pointer. The pointer is held by value, so the filler can outlive the expression
// that made it.
template <typename T>
std::function<void(const Tensor&)> Fill(T (*value)(size_t)) {
  return [value](const Tensor& t) {
    T* data = t.data<T>();
    for (size_t i = 0; i < t.bytes() / sizeof(T); ++i) data[i] = value(i);
  };
}

// Argument 0: the preferred unit type, or -1 for the contiguous loop.
void BM_Convert(benchmark::State& state, const Case& c) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src(c.sizes, c.src_type);
  Tensor dst(c.sizes, c.dst_type);
  c.fill(src);
  // The loop variant leaves before a unit is chosen and before the scale is set, since its factor
  // is built in.
  if (state.range(0) < 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(),
                               [&] { c.loop(src, dst); });
    return;
  }
  if (!scope.Prefer(algutils::Op::DataTypeConvert, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  // The scale travels with the destination matrix and is not an argument of the call, so it has to
  // be set before the first conversion.
  QVOP_Matrix_SetScaleAndBias(dst.matrix(), c.scale, c.bias);
  void* src_list[1] = {src.matrix()};
  void* dst_list[1] = {dst.matrix()};
  // An untimed trial call: a refused conversion ends the benchmark here, and the timed calls need
  // no check.
  if (QVIVS_ALG_Utils_DataTypeConvert(scope.handle(), src_list, 1, dst_list) != 0) {
    state.SkipWithError("conversion refused");
    return;
  }
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
    QVIVS_ALG_Utils_DataTypeConvert(scope.handle(), src_list, 1, dst_list);
  });
}

// The multiples of 37 run through the 16-bit range and wrap: index 1 holds 37 and becomes 37 / 256
// = 0.14453125, index 886 holds 32782 - 65536 = -32754.
const Case kQ8ToFloat = {kOutput,
                         QVOP_MATRIX_16S | kQ8,
                         QVOP_MATRIX_32F,
                         1,
                         0,
                         Fill<int16_t>([](size_t i) { return static_cast<int16_t>(i * 37); }),
                         [](const Tensor& src, const Tensor& dst) {
                           const int16_t* in = src.data<int16_t>();
                           float* out = dst.data<float>();
                           for (size_t i = 0; i < src.bytes() / 2; ++i)
                             out[i] = static_cast<float>(in[i]) * (1.0f / 256);
                         }};

// The offset puts negative values at the start: the first element is -40000000 and becomes
// -9765.625. Integers beyond 2^24 may be rounded by the cast to float, before the exact
// multiplication by a power of two.
const Case kQ12ToFloat = {
    kOutput,
    QVOP_MATRIX_32S | kQ12,
    QVOP_MATRIX_32F,
    1,
    0,
    Fill<int32_t>([](size_t i) { return static_cast<int32_t>(i * 7919) - 40000000; }),
    [](const Tensor& src, const Tensor& dst) {
      const int32_t* in = src.data<int32_t>();
      float* out = dst.data<float>();
      for (size_t i = 0; i < src.bytes() / 4; ++i)
        out[i] = static_cast<float>(in[i]) * (1.0f / 4096);
    }};

// A sawtooth of 5000 steps of 0.37, from -900 up to about 949.63, so both signs and fractions
// occur.
float RampValue(size_t i) { return static_cast<float>(i % 5000) * 0.37f - 900.0f; }

// Converts one value at a time; shared by the two half-float cases, which differ only in shape.
void HalfLoop(const Tensor& src, const Tensor& dst) {
  const float* in = src.data<float>();
  algutils::binary16* out = dst.data<algutils::binary16>();
  for (size_t i = 0; i < src.bytes() / 4; ++i) out[i] = algutils::FloatToHalf(in[i]);
}

const Case kFloatToHalf = {kOutput, QVOP_MATRIX_32F,        QVOP_MATRIX_16F, 1,
                           0,       Fill<float>(RampValue), HalfLoop};
const Case kPictureInputToHalf = {{1, 3, 640, 640},       QVOP_MATRIX_32F, QVOP_MATRIX_16F, 1, 0,
                                  Fill<float>(RampValue), HalfLoop};

// The three channels are part of the element type, not of the sizes. The loop counts bytes, and so
// handles each channel of each pixel: 640 * 640 * 3 = 1228800 values, widened without scaling.
const Case kPictureToFloat = {{1, 640, 640},
                              QVOP_MATRIX_8UC3,
                              QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_32F, 3),
                              1,
                              0,
                              Fill<uint8_t>([](size_t i) { return static_cast<uint8_t>(i * 7); }),
                              [](const Tensor& src, const Tensor& dst) {
                                const uint8_t* in = src.data<uint8_t>();
                                float* out = dst.data<float>();
                                for (size_t i = 0; i < src.bytes(); ++i) out[i] = in[i];
                              }};

// A camera's luma into a network's input range: 8U to 32F x 1/255.
const Case kLumaToUnitFloat = {{1, 1080, 1920},
                               QVOP_MATRIX_8U,
                               QVOP_MATRIX_32F,
                               255,
                               0,
                               Fill<uint8_t>([](size_t i) { return static_cast<uint8_t>(i * 7); }),
                               [](const Tensor& src, const Tensor& dst) {
                                 const uint8_t* in = src.data<uint8_t>();
                                 float* out = dst.data<float>();
                                 // The case's scale of 255 is a divisor, so the loop multiplies by
                                 // its reciprocal: byte 51 becomes about 0.2.
                                 const float inv = 1.0f / 255;
                                 for (size_t i = 0; i < src.bytes(); ++i) out[i] = in[i] * inv;
                               }};

// Floats from 0 to 0.999 are divided by a scale of 1/255, which spreads them over the byte range:
// 0.2 becomes about 51.
const Case kQuantiseToByte = {
    kOutput,
    QVOP_MATRIX_32F,
    QVOP_MATRIX_8U,
    1.0f / 255,
    0,
    Fill<float>([](size_t i) { return static_cast<float>(i % 1000) * 0.001f; }),
    [](const Tensor& src, const Tensor& dst) {
      const float* in = src.data<float>();
      uint8_t* out = dst.data<uint8_t>();
      // Taken from the scale by the same float divisions instead of being written as 255, so any
      // rounding in the scale carries over.
      const float inv = 1.0f / (1.0f / 255);
      for (size_t i = 0; i < src.bytes() / 4; ++i) {
        const float t = fmaf(in[i], inv, 0.0f);
        // NaN is tested first and gives 0; it would fail both range tests and reach the cast,
        // which is undefined for it. The range tests likewise keep the cast within 0 to 255.
        // Halves round away from zero, so 2.5 gives 3.
        out[i] = t != t || t < 0 ? 0 : t > 255 ? 255 : static_cast<uint8_t>(roundf(t));
      }
    }};

// Runs each case twice, as the contiguous loop (-1) and through the handle with unit type 0.
void Units(benchmark::internal::Benchmark* b) {
  b->ArgName("unit")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Convert, Q8ToFloat, kQ8ToFloat)->Apply(Units);
BENCHMARK_CAPTURE(BM_Convert, Q12ToFloat, kQ12ToFloat)->Apply(Units);
BENCHMARK_CAPTURE(BM_Convert, FloatToHalf, kFloatToHalf)->Apply(Units);
BENCHMARK_CAPTURE(BM_Convert, PictureInputToHalf, kPictureInputToHalf)->Apply(Units);
BENCHMARK_CAPTURE(BM_Convert, PictureToFloat, kPictureToFloat)->Apply(Units);
BENCHMARK_CAPTURE(BM_Convert, QuantiseToByte, kQuantiseToByte)->Apply(Units);
BENCHMARK_CAPTURE(BM_Convert, LumaToUnitFloat, kLumaToUnitFloat)->Apply(Units);

// ---- The NEON unit's kernel beside the plain kernel ------------------------

struct ArmCase {
  const char* name;
  int src_type;
  int dst_type;
  std::function<void(const Tensor&)> fill;
};

// Both kernels read one source and write separate destinations. Unlike BM_Convert, this sets no
// scale or bias, so the matrices keep the ones they were created with.
void BM_ArmConvert(benchmark::State& state, const ArmCase& c, const std::vector<int>& sizes) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  Tensor src(sizes, c.src_type);
  Tensor neon_dst(sizes, c.dst_type);
  Tensor plain_dst(sizes, c.dst_type);
  c.fill(src);
  const auto& kernels = algutils::KernelsOf<algutils::Op::DataTypeConvert>();
  void* src_list[1] = {src.matrix()};
  void* neon_list[1] = {neon_dst.matrix()};
  void* plain_list[1] = {plain_dst.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), neon_dst.bytes(),
      [&] { return kernels.neon(*arm, src_list, 1, neon_list); },
      [&] { return kernels.plain(*plain, src_list, 1, plain_list); });
}

// The ramp used for FloatToByte reaches well below 0 and above 255, so values outside the byte
// range are part of the load.
const ArmCase kArmCases[] = {
    {"Q8ToFloat", QVOP_MATRIX_16S | kQ8, QVOP_MATRIX_32F,
     Fill<int16_t>([](size_t i) { return static_cast<int16_t>(i * 37); })},
    {"Q12ToFloat", QVOP_MATRIX_32S | kQ12, QVOP_MATRIX_32F,
     Fill<int32_t>([](size_t i) { return static_cast<int32_t>(i * 7919) - 40000000; })},
    {"ByteToFloat", QVOP_MATRIX_8U, QVOP_MATRIX_32F,
     Fill<uint8_t>([](size_t i) { return static_cast<uint8_t>(i * 7); })},
    {"FloatToByte", QVOP_MATRIX_32F, QVOP_MATRIX_8U, Fill<float>(RampValue)},
};

// Network input and a detector head's output; "_small" for qemu-arm.
const int kArmRegistered = [] {
  const struct {
    const char* name;
    std::vector<int> sizes;
  } shapes[] = {{"1x3x640x640", {1, 3, 640, 640}},
                {"1x255x80x80", kOutput},
                {"1x3x64x64_small", {1, 3, 64, 64}}};
  // Four cases and three shapes give twelve benchmarks. The case is captured by reference, which
  // holds because kArmCases has static storage; the sizes are copied, because shapes is a local of
  // this initialiser.
  for (const ArmCase& c : kArmCases)
    for (const auto& shape : shapes)
      benchmark::RegisterBenchmark(
          (std::string("BM_ArmConvert/") + c.name + "/" + shape.name).c_str(),
          [&c, sizes = shape.sizes](benchmark::State& state) { BM_ArmConvert(state, c, sizes); })
          ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
