// The ARM kernels' test harness: a handle over the chip's units
// [SGM_DIVP, ARM, C] with its ARM and plain units for direct kernel calls,
// seeded matrices of any type, shape and layout (padded, permuted, partly
// active), and element comparisons that name the first differing index and
// the seed. The kit's call log starts empty in every test.
#pragma once

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "algutils_handle_fixture.h"
#include "platform_sim/sim_control.h"
#include "tensor_fixture.h"

namespace arm_test {

using tensor_test::kBaseBytes;

// A generator that names its seed in every failure while it lives.
class Seeded {
 public:
  explicit Seeded(uint32_t seed)
      : seed_(seed), rng_(seed), trace_(__FILE__, __LINE__, "seed " + std::to_string(seed)) {}
  uint32_t seed() const { return seed_; }
  std::mt19937& rng() { return rng_; }
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Pick(0, 99) < percent; }
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }

 private:
  uint32_t seed_;
  std::mt19937 rng_;
  ::testing::ScopedTrace trace_;
};

// Where the elements of a matrix lie.
struct Layout {
  std::vector<int> sizes;
  std::vector<int> order;  // storage order, outermost first; empty: as the sizes
  std::vector<int> pad;    // spare bytes after each stored dimension; empty: none
  int active_dim = 0;
  int active_start = 0;
  int active_length = -1;  // -1: the whole dimension
};

// Options of RandomLayout.
struct LayoutDraw {
  int min_dims = 1;
  int max_dims = 4;
  int max_size = 6;
  bool permute = false;       // dimensions stored in a random order
  bool pad_inner = false;     // padding after the innermost stored dimension too
  int max_pad = 12;           // bytes of padding, 0: dense
  bool partial_dim0 = false;  // dimension 0 active over a prefix
};

inline Layout RandomLayout(Seeded& draw, const LayoutDraw& how) {
  Layout layout;
  const int n = draw.Pick(how.min_dims, how.max_dims);
  for (int d = 0; d < n; ++d) layout.sizes.push_back(draw.Pick(1, how.max_size));
  layout.order.resize(n);
  std::iota(layout.order.begin(), layout.order.end(), 0);
  if (how.permute) std::shuffle(layout.order.begin(), layout.order.end(), draw.rng());
  layout.pad.assign(n, 0);
  for (int k = 0; k < n; ++k) {
    const bool inner = k == n - 1;
    if (how.max_pad > 0 && (!inner || how.pad_inner) && draw.Chance(50))
      layout.pad[k] = draw.Pick(1, how.max_pad);
  }
  if (how.partial_dim0 && draw.Chance(50)) layout.active_length = draw.Pick(1, layout.sizes[0]);
  return layout;
}

// Values of a base type: integers over the whole range with its ends;
// floats among `float_lo`..`float_hi` with halves, small fractions (never
// below 2^-10 in magnitude) and, with `specials`, NaN and infinities.
struct ValueDraw {
  double float_lo = -1000.0;
  double float_hi = 1000.0;
  bool specials = false;
};

inline double RandomValue(Seeded& draw, int base, const ValueDraw& how = {}) {
  using namespace tensor_test;
  if (IsInteger(base)) {
    const int choice = draw.Pick(0, 9);
    if (choice == 0) return Lowest(base);
    if (choice == 1) return Highest(base);
    return trunc(draw.Uniform(Lowest(base), Highest(base)));
  }
  switch (draw.Pick(0, 9)) {
    case 0:
      if (how.specials) {
        const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0};
        return specials[draw.Pick(0, 4)];
      }
      return 0.0;
    case 1:
      return trunc(draw.Uniform(how.float_lo, how.float_hi)) + 0.5;
    case 2:
      return draw.Pick(-1024, 1024) / 1024.0;
    default: {
      const double v = draw.Uniform(how.float_lo, how.float_hi);
      return fabs(v) < 1.0 / 1024 ? 0.0 : v;
    }
  }
}

// [i, j, k] of an index.
inline std::string IndexText(const int* index, size_t n) {
  std::ostringstream text;
  text << '[';
  for (size_t d = 0; d < n; ++d) text << (d ? ", " : "") << index[d];
  text << ']';
  return text.str();
}

// The fixture: `Base` is the objects fixture of the handle tests.
template <class Base = algutils_test::AlgUtilsObjectsTest>
class ArmFixture : public tensor_test::TensorFixture<Base> {
 public:
  using Tensor = typename tensor_test::TensorFixture<Base>::Tensor;

  void SetUp() override {
    tensor_test::TensorFixture<Base>::SetUp();
    config_ = algutils_test::MakeConfig({1, 0, 0, 0, 0});
    platform_ = this->Create(this->Param(&config_, "arm_test"));
    ASSERT_NE(platform_, nullptr);
    handle_ = static_cast<IAlgUtils*>(platform_);
    for (const auto& unit : platform_->units()) {
      if (unit->type() == algutils::kUnitTypeNeon) arm_ = unit.get();
      if (unit->type() == algutils::kUnitTypePlain) plain_ = unit.get();
    }
    ASSERT_NE(arm_, nullptr);
    ASSERT_NE(plain_, nullptr);
    {
      // The once-per-process notice of the first allocation from the global
      // memory handle is not what these tests look at.
      void* warm = this->Matrix({1, 1}, QVOP_MATRIX_8U);
      QVOP_Matrix_Ptr(warm, 0, 0);
    }
    platform_sim::clear_kit_calls();
    this->ClearLog();
  }

  AlgUtilsACCUnit& Arm() { return *arm_; }
  AlgUtilsACCUnit& Plain() { return *plain_; }
  template <algutils::Op op>
  static typename algutils::OpTraits<op>::Fn PlainKernel() {
    return algutils::KernelsOf<op>().plain;
  }
  template <algutils::Op op>
  static typename algutils::OpTraits<op>::Fn NeonKernel() {
    return algutils::KernelsOf<op>().neon;
  }
  // Tries the ARM unit first for `op` on the fixture's handle.
  void PreferArm(algutils::Op op) {
    ASSERT_EQ(platform_->prefer_accunit_type(algutils::Info(op).id, algutils::kUnitTypeNeon), 0);
  }

  // Runs `call` on the NEON unit of a handle whose memory is a 4096-byte
  // pool, too small for the working memory of a large request.
  void OnStarvedArm(const char* name, const std::function<void(AlgUtilsACCUnit&)>& call) {
    this->OnStarvedPlatform(&config_, name, 4096, [&](AlgUtilsPlatform& platform) {
      AlgUtilsACCUnit* arm = nullptr;
      for (const auto& unit : platform.units())
        if (unit->type() == algutils::kUnitTypeNeon) arm = unit.get();
      ASSERT_NE(arm, nullptr);
      call(*arm);
    });
  }

  // A tensor of `code` in `layout`, storage bytes 0xA5.
  Tensor Place(const Layout& layout, int code) {
    const int element = kBaseBytes[QVOP_MATRIX_TYPE_BASE(code)] * QVOP_MATRIX_TYPE_CHANNEL(code);
    std::vector<int> order = layout.order;
    if (order.empty()) {
      order.resize(layout.sizes.size());
      std::iota(order.begin(), order.end(), 0);
    }
    const std::vector<int> steps = tensor_test::StepsFor(layout.sizes, order, layout.pad, element);
    Tensor t = this->Make(layout.sizes, code, steps);
    if (layout.active_length >= 0) {
      EXPECT_EQ(QVOP_Matrix_SetActiveRange(t.matrix, layout.active_dim, layout.active_start,
                                           layout.active_length),
                0);
    }
    return t;
  }
  // Every element (all channels) drawn.
  void Fill(const Tensor& t, Seeded& draw, const ValueDraw& how = {}) {
    tensor_test::ForEachIndex(t.sizes, [&](const int* index) {
      for (int k = 0; k < t.Channels(); ++k)
        tensor_test::WriteValue(t.At(index, k), t.Base(), RandomValue(draw, t.Base(), how));
    });
  }
  // A second tensor in the same layout holding the same bytes.
  Tensor Twin(const Tensor& t, const Layout& layout) {
    Tensor twin = Place(layout, t.code);
    memcpy(twin.base, t.base, t.span);
    return twin;
  }

  // Equal storage bytes outside the elements, and element values within
  // `tolerance` (NaN equals NaN; 0 compares by value, signs apart). The
  // message names the first differing index and channel.
  static ::testing::AssertionResult SameElements(const Tensor& got, const Tensor& want,
                                                 double tolerance = 0.0) {
    if (got.sizes != want.sizes || got.code != want.code || got.steps != want.steps)
      return ::testing::AssertionFailure() << "tensors of different layouts";
    std::vector<bool> element(got.span, false);
    std::string difference;
    tensor_test::ForEachIndex(got.sizes, [&](const int* index) {
      for (int k = 0; k < got.Channels(); ++k) {
        const size_t offset = static_cast<size_t>(got.At(index, k) - got.base);
        for (int b = 0; b < kBaseBytes[got.Base()]; ++b) element[offset + b] = true;
        if (!difference.empty()) continue;
        const double a = tensor_test::ReadValue(got.At(index, k), got.Base());
        const double b = tensor_test::ReadValue(want.At(index, k), want.Base());
        const bool same = (isnan(a) && isnan(b)) || a == b || fabs(a - b) <= tolerance;
        if (!same) {
          std::ostringstream text;
          text << "first difference at " << IndexText(index, got.sizes.size()) << " channel " << k
               << ": " << a << " against " << b;
          difference = text.str();
        }
      }
    });
    if (!difference.empty()) return ::testing::AssertionFailure() << difference;
    for (size_t i = 0; i < got.span; ++i)
      if (!element[i] && got.base[i] != want.base[i])
        return ::testing::AssertionFailure() << "byte " << i << " outside the elements differs";
    return ::testing::AssertionSuccess();
  }

 protected:
  qvop_nnx_platform_config_t config_{};
  AlgUtilsPlatform* platform_ = nullptr;
  void* handle_ = nullptr;
  AlgUtilsACCUnit* arm_ = nullptr;
  AlgUtilsACCUnit* plain_ = nullptr;
};

}  // namespace arm_test
