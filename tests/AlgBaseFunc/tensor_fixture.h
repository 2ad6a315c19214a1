// Matrices as the kernel tests see them: element values by base type code
// (16F through a half-precision oracle written from the format's
// definition), index walks, strided layouts, and a fixture of tensors whose
// storage bytes all start as 0xA5 so that any stray write shows.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "algutils/binary16.h"
#include "algutils_handle_fixture.h"
#include "qvop_matrix.h"

namespace tensor_test {

using algutils::binary16;

enum Base { U8 = 0, S8 = 1, U16 = 2, S16 = 3, S32 = 4, F32 = 5, F64 = 6, F16 = 7 };
inline constexpr int kBaseBytes[8] = {1, 1, 2, 2, 4, 4, 8, 2};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax32 = 2147483647.0;
constexpr double kMin32 = -2147483648.0;

inline int Code(int base, int channels = 1, int q = 0) {
  return QVOP_MATRIX_MAKETYPE(base, channels) | ((q & 0xFF) << 12);
}

// The range of an integer base type.
inline bool IsInteger(int base) { return base <= S32; }
inline double Lowest(int base) {
  const double lows[5] = {0, -128, 0, -32768, kMin32};
  return lows[base];
}
inline double Highest(int base) {
  const double highs[5] = {255, 127, 65535, 32767, kMax32};
  return highs[base];
}
// Every base type but 8U and 16U holds negative values.
inline bool IsSignedBase(int base) { return base != U8 && base != U16; }

// ---- Oracle: half precision from its definition -----------------------------

inline double HalfValue(uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1F;
  const int fraction = bits & 0x3FF;
  double magnitude = 0;
  if (exponent == 0x1F)
    magnitude = fraction != 0 ? kNaN : kInf;
  else if (exponent == 0)
    magnitude = ldexp(fraction, -24);
  else
    magnitude = ldexp(1024 + fraction, exponent - 25);
  return (bits & 0x8000) != 0 ? -magnitude : magnitude;
}

inline uint32_t BitsOf(float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  return bits;
}

inline float FloatOf(uint32_t bits) {
  float value;
  memcpy(&value, &bits, 4);
  return value;
}

// Nearest half, ties away from zero, computed on the real value.
inline uint16_t HalfOf(float value) {
  const uint32_t bits = BitsOf(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  if (isnan(value)) return static_cast<uint16_t>(sign | 0x7C00 | ((bits >> 13) & 0x3FF));
  if (isinf(value)) return static_cast<uint16_t>(sign | 0x7C00);
  const double magnitude = fabs(static_cast<double>(value));
  const int binade = magnitude == 0 ? -14 : std::max(-14, ilogb(magnitude));
  const double quantum = ldexp(1.0, binade - 10);
  const double rounded = floor(magnitude / quantum + 0.5) * quantum;
  if (rounded >= 65536.0) return static_cast<uint16_t>(sign | 0x7C00);
  if (rounded < ldexp(1.0, -14))
    return static_cast<uint16_t>(sign | static_cast<uint16_t>(rounded / ldexp(1.0, -24)));
  const int exponent = ilogb(rounded);
  const int fraction = static_cast<int>(rounded / ldexp(1.0, exponent - 10)) - 1024;
  return static_cast<uint16_t>(sign | ((exponent + 15) << 10) | fraction);
}

// Equal values of equal sign, or both NaN.
inline bool SameValue(double a, double b) {
  if (isnan(a) || isnan(b)) return isnan(a) && isnan(b);
  return a == b && signbit(a) == signbit(b);
}

// ---- Element access ---------------------------------------------------------

inline double ReadValue(const uint8_t* at, int base) {
  switch (base) {
    case U8:
      return *at;
    case S8:
      return static_cast<int8_t>(*at);
    case U16: {
      uint16_t v;
      memcpy(&v, at, 2);
      return v;
    }
    case S16: {
      int16_t v;
      memcpy(&v, at, 2);
      return v;
    }
    case S32: {
      int32_t v;
      memcpy(&v, at, 4);
      return v;
    }
    case F32: {
      float v;
      memcpy(&v, at, 4);
      return v;
    }
    case F64: {
      double v;
      memcpy(&v, at, 8);
      return v;
    }
    default: {
      uint16_t v;
      memcpy(&v, at, 2);
      return HalfValue(v);
    }
  }
}

// Writes v, a value of the type (16F: rounded by the oracle); integer types
// keep the low bits of v's whole part, so a counter that runs past a small
// type's range wraps (a double outside the range has no defined conversion).
inline void WriteValue(uint8_t* at, int base, double v) {
  const auto whole = [v] { return static_cast<int64_t>(v); };
  switch (base) {
    case U8:
    case S8:
      *at = static_cast<uint8_t>(whole());
      break;
    case U16:
    case S16: {
      const uint16_t x = static_cast<uint16_t>(whole());
      memcpy(at, &x, 2);
      break;
    }
    case S32: {
      const uint32_t x = static_cast<uint32_t>(whole());
      memcpy(at, &x, 4);
      break;
    }
    case F32: {
      const float x = static_cast<float>(v);
      memcpy(at, &x, 4);
      break;
    }
    case F64:
      memcpy(at, &v, 8);
      break;
    default: {
      const uint16_t x = HalfOf(static_cast<float>(v));
      memcpy(at, &x, 2);
      break;
    }
  }
}

// ---- Tensors ------------------------------------------------------------------

inline void ForEachIndex(const std::vector<int>& counts,
                         const std::function<void(const int*)>& visit) {
  const int n = static_cast<int>(counts.size());
  for (int c : counts)
    if (c <= 0) return;
  std::vector<int> index(n, 0);
  for (;;) {
    visit(index.data());
    int d = n - 1;
    while (d >= 0 && ++index[d] == counts[d]) index[d--] = 0;
    if (d < 0) return;
  }
}

// Steps that store the dimensions in `order` (outermost first) with `pad`
// spare bytes after each dimension's extent (index into `order`).
inline std::vector<int> StepsFor(const std::vector<int>& sizes, const std::vector<int>& order,
                                 const std::vector<int>& pad, int element_bytes) {
  std::vector<int> steps(sizes.size(), 0);
  int step = element_bytes;
  for (int k = static_cast<int>(order.size()) - 1; k >= 0; --k) {
    step += pad.empty() ? 0 : pad[k];
    steps[order[k]] = step;
    step *= sizes[order[k]];
  }
  return steps;
}

// Tensors with all storage bytes preset, over `Fixture` (a started
// SDK with matrices it destroys).
template <class Fixture>
class TensorFixture : public Fixture {
 protected:
  struct Tensor {
    void* matrix = nullptr;
    std::vector<int> sizes;
    std::vector<int> steps;
    int code = 0;
    uint8_t* base = nullptr;
    size_t span = 0;  // bytes from the first element to the end of the last

    int Base() const { return QVOP_MATRIX_TYPE_BASE(code); }
    int Channels() const { return QVOP_MATRIX_TYPE_CHANNEL(code); }
    uint8_t* At(const int* index, int channel) const {
      ptrdiff_t offset = 0;
      for (size_t d = 0; d < sizes.size(); ++d)
        offset += static_cast<ptrdiff_t>(index[d]) * steps[d];
      return base + offset + channel * kBaseBytes[Base()];
    }
  };

  // A tensor whose storage bytes all hold 0xA5.
  Tensor Make(const std::vector<int>& sizes, int code, const std::vector<int>& steps = {}) {
    Tensor t;
    t.matrix = this->Matrix(sizes, code, steps);
    t.sizes = sizes;
    t.code = code;
    const int* own = QVOP_Matrix_Steps(t.matrix);
    t.steps.assign(own, own + sizes.size());
    t.base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(t.matrix, nullptr));
    t.span = static_cast<size_t>(QVOP_Matrix_ElementSize(t.matrix));
    for (size_t d = 0; d < sizes.size(); ++d)
      t.span += static_cast<size_t>(sizes[d] - 1) * static_cast<size_t>(t.steps[d]);
    if (t.base != nullptr) memset(t.base, 0xA5, t.span);
    return t;
  }

  // A one-dimensional single-channel tensor holding `values`.
  Tensor Vector(int code, const std::vector<double>& values) {
    Tensor t = Make({static_cast<int>(values.size())}, code);
    for (int i = 0; i < static_cast<int>(values.size()); ++i)
      WriteValue(t.At(&i, 0), t.Base(), values[i]);
    return t;
  }

  static std::vector<double> ValuesOf(const Tensor& t) {
    std::vector<double> values;
    ForEachIndex(t.sizes, [&](const int* index) {
      for (int k = 0; k < t.Channels(); ++k) values.push_back(ReadValue(t.At(index, k), t.Base()));
    });
    return values;
  }

  static void ExpectValues(const Tensor& t, const std::vector<double>& expected,
                           const std::string& what) {
    const std::vector<double> got = ValuesOf(t);
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(SameValue(got[i], expected[i]))
          << what << ": value " << i << " is " << got[i] << ", expected " << expected[i];
  }

  // On a handle over [SGM_DIVP, ARM, C] `call(handle)` runs `op` with each
  // unit preferred in turn and must answer 0 without a log line (a
  // placeholder reached on the way would log); afterwards the plain unit is
  // bound to the plain `kernel`, and the NEON and SoC units to their
  // column's own kernel or, without one, to `kernel` too.
  template <algutils::Op op>
  void ExpectEveryChipUnitRuns(typename algutils::OpTraits<op>::Fn kernel,
                               const std::function<int(void* handle)>& call) {
    qvop_nnx_platform_config_t config = algutils_test::MakeConfig({1, 0, 0, 0, 0});
    AlgUtilsPlatform* chip = this->Create(this->Param(&config, "chip"));
    ASSERT_NE(chip, nullptr);
    ASSERT_EQ(algutils_test::UnitNames(*chip), (std::vector<std::string>{"SGM_DIVP", "ARM", "C"}));
    for (int32_t unit_type :
         {algutils::kUnitTypePlain, algutils::kUnitTypeNeon, algutils::kUnitTypeSoc}) {
      SCOPED_TRACE("preferred unit type " + std::to_string(unit_type));
      ASSERT_EQ(chip->prefer_accunit_type(algutils::Info(op).id, unit_type), 0);
      algutils::ForgetPlaceholderReports();
      this->ClearLog();
      EXPECT_EQ(call(chip), 0);
      EXPECT_TRUE(this->Lines().empty());
    }
    const auto& column = algutils::KernelsOf<op>();
    for (const auto& unit : chip->units()) {
      auto expected = kernel;
      if (unit->type() == algutils::kUnitTypeNeon)
        expected = algutils::OwnOrPlain<op>(column.neon, kernel);
      if (unit->type() == algutils::kUnitTypeSoc)
        expected = algutils::OwnOrPlain<op>(column.soc, kernel);
      EXPECT_EQ(unit->template binding<op>(), expected) << unit->name();
    }
  }

  // Every byte of the span outside the elements still holds the fill
  // (padded steps read and written only at element positions).
  static bool GapsUntouched(const Tensor& t) {
    std::vector<bool> element(t.span, false);
    const size_t bytes = static_cast<size_t>(kBaseBytes[t.Base()] * t.Channels());
    ForEachIndex(t.sizes, [&](const int* index) {
      const size_t at = static_cast<size_t>(t.At(index, 0) - t.base);
      for (size_t k = 0; k < bytes; ++k) element[at + k] = true;
    });
    for (size_t i = 0; i < t.span; ++i)
      if (!element[i] && t.base[i] != 0xA5) return false;
    return true;
  }

  // Every storage byte still holds the fill.
  static bool Untouched(const Tensor& t) {
    for (size_t i = 0; i < t.span; ++i)
      if (t.base[i] != 0xA5) return false;
    return true;
  }
};

}  // namespace tensor_test
