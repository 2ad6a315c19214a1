// The NEON unit's matrix product: the GEMM adapter of this build against a
// double-precision product, the process-wide CPU description, and the
// kernel's batching, scaling on the kit and hand-over to the plain kernel,
// with the plain kernel as oracle on seeded batches.
#include "algutils/MatrixMultiply_arm.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "algutils/ArmGemm.h"
#include "algutils/MatrixMultiply_c.h"
#include "arm_fixture.h"
#include "platform_sim/sim_control.h"
#include "qvivs_alg_utils_ops_arith.h"

#if defined(__arm__)
#include "arm_compute/core/CPP/CPPTypes.h"
#include "arm_compute/runtime/CPUUtils.h"
#include "arm_compute/runtime/Scheduler.h"
#endif

namespace matrix_multiply_arm_test {

using namespace tensor_test;
using algutils::ArmSgemmArgs;
using arm_test::Seeded;
using Ctrl = qvivs_alg_utils_matrix_multiply_param_tag;

// ---------------------------------------------------------------------------
// The adapter.

// A row-major array of floats with `ld` per row and a sentinel in the gaps.
struct Stored {
  int rows = 0;
  int cols = 0;
  int ld = 0;
  std::vector<float> values;
  float& At(int r, int c) { return values[static_cast<size_t>(r) * ld + c]; }
  float At(int r, int c) const { return values[static_cast<size_t>(r) * ld + c]; }
};

constexpr float kSentinel = -12345.5f;

Stored MakeStored(int rows, int cols, int pad, Seeded* draw) {
  Stored s;
  s.rows = rows;
  s.cols = cols;
  s.ld = cols + pad;
  s.values.assign(static_cast<size_t>(rows) * s.ld, kSentinel);
  if (draw != nullptr)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) s.At(r, c) = static_cast<float>(draw->Uniform(-2.0, 2.0));
  return s;
}

// op(X)(i, k) of a stored operand.
double OpAt(const Stored& x, bool transposed, int i, int k) {
  return transposed ? x.At(k, i) : x.At(i, k);
}

// Within 1e-5 K of the sum of the terms' magnitudes.
::testing::AssertionResult NearProduct(const Stored& a, bool trans_a, const Stored& b, bool trans_b,
                                       const Stored& r, int m, int n, int k) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0.0, magnitude = 0.0;
      for (int t = 0; t < k; ++t) {
        const double term = OpAt(a, trans_a, i, t) * OpAt(b, trans_b, t, j);
        sum += term;
        magnitude += fabs(term);
      }
      if (fabs(r.At(i, j) - sum) > 1e-5 * k * magnitude)
        return ::testing::AssertionFailure()
               << "(" << i << ", " << j << "): " << r.At(i, j) << " against " << sum;
    }
  for (int i = 0; i < m; ++i)
    for (int j = n; j < r.ld; ++j)
      if (r.At(i, j) != kSentinel)
        return ::testing::AssertionFailure() << "row " << i << " written past column " << n;
  return ::testing::AssertionSuccess();
}

// Every shape from the sizes (GEMV shapes among them), the transpose pairs
// taking turns so that each meets every size, padded strides on every
// array: the product within tolerance and nothing written past N in R's
// rows.
TEST(ArmSgemmAdapter, ShapesTransposesAndPaddedStridesMatchADoubleProduct) {
  const int sizes[] = {1, 2, 7, 16, 33, 100};
  uint32_t seed = 7800;
  int turn = 0;
  for (int m : sizes)
    for (int n : sizes)
      for (int k : sizes) {
        // The pair differs between neighbouring shapes, and the offset by m
        // lets every pair meet every size in each position.
        const int trans = (turn++ + m) % 4;
        Seeded draw(++seed);
        const bool trans_a = (trans & 1) != 0;
        const bool trans_b = (trans & 2) != 0;
        const Stored a = MakeStored(trans_a ? k : m, trans_a ? m : k, draw.Pick(0, 1) * 3, &draw);
        const Stored b = MakeStored(trans_b ? n : k, trans_b ? k : n, draw.Pick(0, 1) * 5, &draw);
        Stored r = MakeStored(m, n, 1 + draw.Pick(0, 3), nullptr);
        ArmSgemmArgs args;
        args.m = m;
        args.n = n;
        args.k = k;
        args.a = a.values.data();
        args.lda = a.ld;
        args.trans_a = trans_a;
        args.b = b.values.data();
        args.ldb = b.ld;
        args.trans_b = trans_b;
        args.r = r.values.data();
        args.ldr = r.ld;
        ASSERT_TRUE(algutils::ArmSgemmLibrary(args)) << m << "x" << n << "x" << k;
        ASSERT_TRUE(NearProduct(a, trans_a, b, trans_b, r, m, n, k))
            << m << "x" << n << "x" << k << " transA " << trans_a << " transB " << trans_b;
      }
}

// ---------------------------------------------------------------------------
// The CPU description.

TEST(ArmGemmCpuInfo, FixedCachesAndTheCoresFound) {
  const algutils::ArmGemmCpuInfo& info = algutils::ArmGemmCpuInfo::Get();
  EXPECT_EQ(&info, &algutils::ArmGemmCpuInfo::Get());
  EXPECT_EQ(algutils::ArmGemmCpuInfo::Detections(), 1);
  EXPECT_EQ(info.l1_cache_bytes, 32768u);
  EXPECT_EQ(info.l2_cache_bytes, 262144u);
  ASSERT_FALSE(info.core_models.empty());
#if defined(__arm__)
  // The library's own detection, and what the library is then told.
  arm_compute::CPUInfo found;
  arm_compute::get_cpu_configuration(found);
  EXPECT_EQ(info.core_models.size(), found.get_cpu_num());
  EXPECT_EQ(info.has_fp16, found.has_fp16());
  EXPECT_EQ(info.has_dotprod, found.has_dotprod());
  const float one = 1.0f;
  float r = 0.0f;
  ArmSgemmArgs args;
  args.m = args.n = args.k = 1;
  args.a = args.b = &one;
  args.lda = args.ldb = args.ldr = 1;
  args.r = &r;
  ASSERT_TRUE(algutils::ArmSgemmLibrary(args));
  const arm_compute::CPUInfo& told = arm_compute::Scheduler::get().cpu_info();
  EXPECT_EQ(told.get_L1_cache_size(), 32768u);
  EXPECT_EQ(told.get_L2_cache_size(), 262144u);
  EXPECT_EQ(told.get_cpu_num(), info.core_models.size());
  EXPECT_EQ(arm_compute::Scheduler::get_type(), arm_compute::Scheduler::Type::ST);
#else
  EXPECT_EQ(info.core_models, std::vector<int>{algutils::kArmGemmGenericCore});
  EXPECT_FALSE(info.has_fp16);
  EXPECT_FALSE(info.has_dotprod);
#endif
}

// Run in a process of its own: eight first multiplies at once see one
// description, detected once.
TEST(ArmGemmCpuInfoFirstUse, EightThreadsShareOneDetection) {
  if (std::getenv("QV_FRESH_PROCESS") == nullptr) GTEST_SKIP() << "needs a fresh process";
  ASSERT_EQ(algutils::ArmGemmCpuInfo::Detections(), 0);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<const algutils::ArmGemmCpuInfo*> seen(kThreads, nullptr);
  std::vector<float> products(kThreads, 0.0f);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      seen[t] = &algutils::ArmGemmCpuInfo::Get();
      const float a[2] = {static_cast<float>(t), 1.0f};
      const float b[2] = {2.0f, 3.0f};
      ArmSgemmArgs args;
      args.m = 1;
      args.n = 1;
      args.k = 2;
      args.a = a;
      args.lda = 2;
      args.b = b;
      args.ldb = 1;
      args.r = &products[t];
      args.ldr = 1;
      if (!algutils::ArmSgemmLibrary(args)) products[t] = -1.0f;
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(algutils::ArmGemmCpuInfo::Detections(), 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    EXPECT_EQ(products[t], 2.0f * t + 3.0f) << "thread " << t;
  }
}

// ---------------------------------------------------------------------------
// The kernel.

// Library calls in this process while a test watches; `refuse` answers
// "no GEMM object".
struct GemmWatch {
  static inline std::vector<std::tuple<int, int, int>> calls;
  static inline bool refuse = false;
  static bool Run(const ArmSgemmArgs& args) {
    calls.emplace_back(args.m, args.n, args.k);
    return refuse ? false : algutils::ArmSgemmLibrary(args);
  }
};

// The plain kernel's calls from the NEON kernel: (numA, numB, C list).
struct PlainWatch {
  static inline std::vector<std::tuple<uint32_t, uint32_t, std::vector<void*>>> calls;
  static int32_t Run(IAlgUtils& self, void* const* a, uint32_t num_a, void* const* b,
                     uint32_t num_b, void** c, const Ctrl* ctrl) {
    calls.emplace_back(num_a, num_b, std::vector<void*>(c, c + (num_a > num_b ? num_a : num_b)));
    return algutils::MatrixMultiply_c(self, a, num_a, b, num_b, c, ctrl);
  }
};

class MatrixMultiplyArmTest : public arm_test::ArmFixture<> {
 protected:
  void SetUp() override {
    arm_test::ArmFixture<>::SetUp();
    GemmWatch::calls.clear();
    GemmWatch::refuse = false;
    PlainWatch::calls.clear();
    previous_ = algutils::ReplaceArmSgemmForTesting(&GemmWatch::Run);
  }
  void TearDown() override {
    algutils::ReplaceArmSgemmForTesting(previous_);
    arm_test::ArmFixture<>::TearDown();
  }

  static Ctrl MakeCtrl(int trans_a, int trans_b, float alpha, float beta) {
    Ctrl ctrl{};
    ctrl.transA = trans_a;
    ctrl.transB = trans_b;
    ctrl.alpha = alpha;
    ctrl.beta = beta;
    return ctrl;
  }
  int RunArm(std::vector<void*> a, std::vector<void*> b, std::vector<void*> c, const Ctrl& ctrl) {
    return algutils::AlgUtilsMatrixMultiply_arm(Arm(), a.data(), static_cast<uint32_t>(a.size()),
                                                b.data(), static_cast<uint32_t>(b.size()), c.data(),
                                                &ctrl);
  }
  int RunPlain(std::vector<void*> a, std::vector<void*> b, std::vector<void*> c, const Ctrl& ctrl) {
    return algutils::MatrixMultiply_c(Plain(), a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                      static_cast<uint32_t>(b.size()), c.data(), &ctrl);
  }

  // A rows x cols matrix of `base`, `pad` spare bytes per row (or stored
  // column by column), values drawn; 32S and 8S small integers.
  Tensor Drawn(int rows, int cols, int base, Seeded& draw, int pad = 0, bool by_column = false) {
    const int bytes = kBaseBytes[base];
    const std::vector<int> steps = by_column ? std::vector<int>{bytes, rows * bytes + pad}
                                             : std::vector<int>{cols * bytes + pad, bytes};
    Tensor t = Make({rows, cols}, Code(base), steps);
    ForEachIndex(t.sizes, [&](const int* index) {
      const double v = IsInteger(base) ? draw.Pick(-9, 9) : draw.Uniform(-2.0, 2.0);
      WriteValue(t.At(index, 0), base, v);
    });
    return t;
  }
  // The same layout and bytes.
  Tensor Copy(const Tensor& t) {
    Tensor twin = Make(t.sizes, t.code, t.steps);
    memcpy(twin.base, t.base, t.span);
    int start = 0, length = 0;
    QVOP_Matrix_GetActiveRange(t.matrix, 0, &start, &length);
    QVOP_Matrix_SetActiveRange(twin.matrix, 0, start, length);
    return twin;
  }
  static double At(const Tensor& t, int r, int c) {
    const int index[2] = {r, c};
    return ReadValue(t.At(index, 0), t.Base());
  }

  // C (from `c_start`, m rows) against alpha op(A) op(B) + beta C_old in
  // double, within 1e-5 K of the terms' magnitudes; bytes outside the
  // product's rows and elements as in `c_old`.
  static ::testing::AssertionResult NearReference(const Tensor& c, const Tensor& c_old,
                                                  const Tensor& a, const Tensor& b,
                                                  const Ctrl& ctrl, int a_start, int c_start,
                                                  int m) {
    const int n = c.sizes[1];
    const int k = ctrl.transA ? a.sizes[0] : a.sizes[1];
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        double sum = 0.0, magnitude = 0.0;
        for (int t = 0; t < k; ++t) {
          const double x = ctrl.transA ? At(a, t, a_start + i) : At(a, a_start + i, t);
          const double y = ctrl.transB ? At(b, j, t) : At(b, t, j);
          sum += x * y;
          magnitude += fabs(x * y);
        }
        const double old = ctrl.beta == 0.0f ? 0.0 : At(c_old, c_start + i, j);
        const double want = ctrl.alpha * sum + ctrl.beta * old;
        const double bound = 1e-5 * k * (fabs(ctrl.alpha) * magnitude + fabs(ctrl.beta * old));
        const double got = At(c, c_start + i, j);
        if (!(fabs(got - want) <= bound))
          return ::testing::AssertionFailure()
                 << "(" << c_start + i << ", " << j << "): " << got << " against " << want;
      }
    int written_index[2] = {0, 0};
    std::vector<bool> written(c.span, false);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        written_index[0] = c_start + i;
        written_index[1] = j;
        const size_t at = static_cast<size_t>(c.At(written_index, 0) - c.base);
        for (int byte = 0; byte < kBaseBytes[c.Base()]; ++byte) written[at + byte] = true;
      }
    for (size_t i = 0; i < c.span; ++i)
      if (!written[i] && c.base[i] != c_old.base[i])
        return ::testing::AssertionFailure() << "byte " << i << " outside the product changed";
    return ::testing::AssertionSuccess();
  }

  algutils::ArmSgemmFn previous_ = nullptr;
};

// One A with three Bs: each product on the library, into C[0..2].
TEST_F(MatrixMultiplyArmTest, OneAMultipliesEachB) {
  Seeded draw(7810);
  Tensor a = Drawn(4, 6, F32, draw);
  std::vector<Tensor> bs, cs, olds;
  for (int i = 0; i < 3; ++i) {
    bs.push_back(Drawn(6, 5, F32, draw));
    cs.push_back(Drawn(4, 5, F32, draw));
    olds.push_back(Copy(cs.back()));
  }
  const Ctrl ctrl = MakeCtrl(0, 0, 1.0f, 0.0f);
  ASSERT_EQ(RunArm({a.matrix}, {bs[0].matrix, bs[1].matrix, bs[2].matrix},
                   {cs[0].matrix, cs[1].matrix, cs[2].matrix}, ctrl),
            0);
  EXPECT_EQ(GemmWatch::calls.size(), 3u);
  EXPECT_TRUE(PlainWatch::calls.empty());
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(NearReference(cs[i], olds[i], a, bs[i], ctrl, 0, 0, 4)) << "C[" << i << "]";
}

// transA 1: K is A's row count, M comes from C (A stored K x M).
TEST_F(MatrixMultiplyArmTest, TransposedATakesKFromItsRows) {
  Seeded draw(7811);
  for (int trans_b : {0, 1}) {
    SCOPED_TRACE(trans_b);
    Tensor a = Drawn(9, 3, F32, draw);  // K 9, M 3
    Tensor b = trans_b ? Drawn(4, 9, F32, draw) : Drawn(9, 4, F32, draw);
    Tensor c = Drawn(3, 4, F32, draw);
    Tensor old = Copy(c);
    const Ctrl ctrl = MakeCtrl(1, trans_b, 1.0f, 0.0f);
    ASSERT_EQ(RunArm({a.matrix}, {b.matrix}, {c.matrix}, ctrl), 0);
    ASSERT_EQ(GemmWatch::calls.size(), 1u);
    EXPECT_EQ(GemmWatch::calls[0], std::make_tuple(3, 4, 9));
    EXPECT_TRUE(NearReference(c, old, a, b, ctrl, 0, 0, 3));
    GemmWatch::calls.clear();
  }
}

// The scaling after the product, on the kit: nothing for alpha 1 beta 0;
// the add for alpha 1 beta 1; alpha R alone for beta 0; the weighted add
// alpha R + beta C + 0 otherwise. The old C is never read with beta 0.
TEST_F(MatrixMultiplyArmTest, ScalingRunsOnTheKit) {
  struct Row {
    float alpha;
    float beta;
    int calls;  // kit calls
    platform_sim::KitOp op;
  };
  const Row rows[] = {
      {1.0f, 0.0f, 0, platform_sim::KitOp::kAdd},
      {1.0f, 1.0f, 1, platform_sim::KitOp::kAdd},
      {2.0f, 0.0f, 1, platform_sim::KitOp::kConvertScaled},
      {0.5f, -1.5f, 1, platform_sim::KitOp::kWeightedAdd},
      {1.0f, 0.25f, 1, platform_sim::KitOp::kWeightedAdd},
      {0.0f, 1.0f, 1, platform_sim::KitOp::kWeightedAdd},
  };
  Seeded draw(7812);
  for (const Row& row : rows) {
    SCOPED_TRACE("alpha " + std::to_string(row.alpha) + " beta " + std::to_string(row.beta));
    Tensor a = Drawn(5, 7, F32, draw);
    Tensor b = Drawn(7, 6, F32, draw, 8);
    Tensor c = Drawn(5, 6, F32, draw, 4);
    if (row.beta == 0.0f)
      ForEachIndex(c.sizes, [&](const int* index) { WriteValue(c.At(index, 0), F32, kNaN); });
    Tensor old = Copy(c);
    platform_sim::clear_kit_calls();
    const Ctrl ctrl = MakeCtrl(0, 0, row.alpha, row.beta);
    ASSERT_EQ(RunArm({a.matrix}, {b.matrix}, {c.matrix}, ctrl), 0);
    EXPECT_TRUE(NearReference(c, old, a, b, ctrl, 0, 0, 5));
    const auto calls = platform_sim::kit_calls();
    ASSERT_EQ(static_cast<int>(calls.size()), row.calls);
    if (row.calls == 0) continue;
    EXPECT_EQ(calls[0].op, row.op);
    EXPECT_EQ(calls[0].src_type, 5);
    EXPECT_EQ(calls[0].width, 6);
    EXPECT_EQ(calls[0].height, 5);
    EXPECT_EQ(calls[0].dst_stride, 28u);
    if (row.op == platform_sim::KitOp::kWeightedAdd) {
      EXPECT_EQ(calls[0].alpha, row.alpha);
      EXPECT_EQ(calls[0].beta, row.beta);
      EXPECT_EQ(calls[0].gamma, 0.0);
    }
    if (row.op == platform_sim::KitOp::kConvertScaled) {
      EXPECT_EQ(calls[0].alpha, row.alpha);
      EXPECT_EQ(calls[0].beta, 0.0);
    }
  }
}

// With beta 0 an infinite product scaled by alpha stays infinite, as the
// plain kernel has it (a weight of 0 on the product itself would give NaN).
TEST_F(MatrixMultiplyArmTest, InfiniteProductScaledWithoutTheOldC) {
  Tensor a = Make({1, 1}, Code(F32));
  Tensor b = Make({1, 2}, Code(F32));
  Tensor c = Make({1, 2}, Code(F32));
  Tensor plain = Make({1, 2}, Code(F32));
  WriteValue(a.base, F32, 3e38);
  WriteValue(b.base, F32, 2.0);
  WriteValue(b.base + 4, F32, -1.0);
  WriteValue(plain.base, F32, 0.0);
  WriteValue(plain.base + 4, F32, 0.0);
  const Ctrl ctrl = MakeCtrl(0, 0, 2.0f, 0.0f);
  ASSERT_EQ(RunArm({a.matrix}, {b.matrix}, {c.matrix}, ctrl), 0);
  ASSERT_EQ(RunPlain({a.matrix}, {b.matrix}, {plain.matrix}, ctrl), 0);
  EXPECT_EQ(ReadValue(c.base, F32), kInf);
  EXPECT_EQ(ReadValue(plain.base, F32), kInf);
  EXPECT_EQ(ReadValue(c.base + 4, F32), -kInf);
}

// The temporary result of a product with beta != 0 has rows of N rounded
// up to 16 or to a power of two, whichever is less (1 for N 1).
TEST_F(MatrixMultiplyArmTest, TemporaryRowsOfTheProduct) {
  struct Row {
    int n;
    size_t stride;  // bytes
  };
  const Row rows[] = {{1, 4}, {17, 128}, {33, 192}, {100, 448}};
  Seeded draw(7813);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    Tensor a = Drawn(3, 4, F32, draw);
    Tensor b = Drawn(4, row.n, F32, draw);
    Tensor c = Drawn(3, row.n, F32, draw);
    Tensor old = Copy(c);
    platform_sim::clear_kit_calls();
    const Ctrl ctrl = MakeCtrl(0, 0, 1.0f, 1.0f);
    ASSERT_EQ(RunArm({a.matrix}, {b.matrix}, {c.matrix}, ctrl), 0);
    EXPECT_TRUE(NearReference(c, old, a, b, ctrl, 0, 0, 3));
    const auto calls = platform_sim::kit_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, platform_sim::KitOp::kAdd);
    EXPECT_EQ(calls[0].src_stride, row.stride);
    EXPECT_EQ(calls[0].src2_stride, static_cast<size_t>(row.n) * 4);
  }
}

// C active from row 2: only those rows are written, A is read from the
// active start of its M dimension (rows, or columns when transposed).
TEST_F(MatrixMultiplyArmTest, ActiveRowsOfCAndA) {
  Seeded draw(7814);
  for (int trans_a : {0, 1}) {
    for (float beta : {0.0f, 0.5f}) {
      SCOPED_TRACE("transA " + std::to_string(trans_a) + " beta " + std::to_string(beta));
      Tensor a = trans_a ? Drawn(5, 6, F32, draw) : Drawn(6, 5, F32, draw);  // M range 1..3
      ASSERT_EQ(QVOP_Matrix_SetActiveRange(a.matrix, trans_a, 1, 3), 0);
      Tensor b = Drawn(5, 4, F32, draw);
      Tensor c = Drawn(7, 4, F32, draw, 8);
      ASSERT_EQ(QVOP_Matrix_SetActiveRange(c.matrix, 0, 2, 3), 0);
      Tensor old = Copy(c);
      const Ctrl ctrl = MakeCtrl(trans_a, 0, 1.5f, beta);
      ASSERT_EQ(RunArm({a.matrix}, {b.matrix}, {c.matrix}, ctrl), 0);
      ASSERT_EQ(GemmWatch::calls.size(), 1u);
      EXPECT_TRUE(NearReference(c, old, a, b, ctrl, 1, 2, 3));
      GemmWatch::calls.clear();
    }
  }
}

// Types without a library GEMM (8S products, 32F with 8S) and layouts the
// library cannot take (columns not dense, rows off a float's alignment)
// go to the plain kernel in one call with equal A and B counts; the
// others run on the library; the plain kernel's result is returned.
TEST_F(MatrixMultiplyArmTest, LeftoverItemsGoToThePlainKernelInOneCall) {
  algutils::ScopedKernel<algutils::Op::MatrixMultiply> plain_watch(algutils::KernelColumn::kPlain,
                                                                   &PlainWatch::Run);
  Seeded draw(7815);
  const Ctrl ctrl = MakeCtrl(0, 0, 1.0f, 0.0f);
  {
    SCOPED_TRACE("one A, three layouts of B");
    Tensor a = Drawn(3, 4, F32, draw);
    Tensor dense = Drawn(4, 5, F32, draw);
    Tensor by_column = Drawn(4, 5, F32, draw, 0, true);
    Tensor odd_rows = Drawn(4, 5, F32, draw, 2);
    std::vector<Tensor> cs, olds;
    for (int i = 0; i < 3; ++i) {
      cs.push_back(Drawn(3, 5, F32, draw));
      olds.push_back(Copy(cs.back()));
    }
    ASSERT_EQ(RunArm({a.matrix}, {dense.matrix, by_column.matrix, odd_rows.matrix},
                     {cs[0].matrix, cs[1].matrix, cs[2].matrix}, ctrl),
              0);
    EXPECT_EQ(GemmWatch::calls.size(), 1u);
    ASSERT_EQ(PlainWatch::calls.size(), 1u);
    EXPECT_EQ(PlainWatch::calls[0],
              std::make_tuple(2u, 2u, std::vector<void*>{cs[1].matrix, cs[2].matrix}));
    EXPECT_TRUE(NearReference(cs[0], olds[0], a, dense, ctrl, 0, 0, 3));
    EXPECT_TRUE(NearReference(cs[1], olds[1], a, by_column, ctrl, 0, 0, 3));
    EXPECT_TRUE(NearReference(cs[2], olds[2], a, odd_rows, ctrl, 0, 0, 3));
  }
  GemmWatch::calls.clear();
  PlainWatch::calls.clear();
  {
    SCOPED_TRACE("8S items between 32F items");
    Tensor a0 = Drawn(2, 3, F32, draw), a1 = Drawn(2, 3, S8, draw), a2 = Drawn(2, 3, F32, draw);
    Tensor b0 = Drawn(3, 2, F32, draw), b1 = Drawn(3, 2, S8, draw), b2 = Drawn(3, 2, F32, draw);
    Tensor c0 = Drawn(2, 2, F32, draw), c1 = Drawn(2, 2, S32, draw), c2 = Drawn(2, 2, F32, draw);
    Tensor want1 = Copy(c1);
    ASSERT_EQ(RunPlain({a1.matrix}, {b1.matrix}, {want1.matrix}, ctrl), 0);
    ASSERT_EQ(RunArm({a0.matrix, a1.matrix, a2.matrix}, {b0.matrix, b1.matrix, b2.matrix},
                     {c0.matrix, c1.matrix, c2.matrix}, ctrl),
              0);
    EXPECT_EQ(GemmWatch::calls.size(), 2u);
    ASSERT_EQ(PlainWatch::calls.size(), 1u);
    EXPECT_EQ(PlainWatch::calls[0], std::make_tuple(1u, 1u, std::vector<void*>{c1.matrix}));
    EXPECT_EQ(memcmp(c1.base, want1.base, c1.span), 0);
  }
}

// 32F with 8S, which neither the library nor the plain kernel computes:
// the whole list is declined before any C is written, so that the unit
// that takes it next does not accumulate into a C a second time.
TEST_F(MatrixMultiplyArmTest, AnItemNoKernelComputesDeclinesTheListBeforeAnythingIsWritten) {
  Seeded draw(7816);
  Tensor a = Drawn(2, 2, F32, draw);
  Tensor b_float = Drawn(2, 2, F32, draw);
  Tensor b_bytes = Drawn(2, 2, S8, draw);
  Tensor c0 = Drawn(2, 2, F32, draw);
  Tensor old0 = Copy(c0);
  Tensor c1 = Make({2, 2}, Code(F32));
  const Ctrl ctrl = MakeCtrl(0, 0, 1.0f, 1.0f);
  ClearLog();
  EXPECT_EQ(RunArm({a.matrix}, {b_float.matrix, b_bytes.matrix}, {c0.matrix, c1.matrix}, ctrl), -1);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(memcmp(c0.base, old0.base, c0.span), 0);
  EXPECT_TRUE(Untouched(c1));
  EXPECT_TRUE(GemmWatch::calls.empty());
}

// Through the handle with accumulation: a list whose first product runs on
// the library and whose second the plain kernel computes gives each C one
// product (C0 = 10 + A0 B0 once); a list with a type triple no kernel
// computes is refused by the public checks, every C untouched.
TEST_F(MatrixMultiplyArmTest, AccumulatedBatchThroughTheHandleAddsEachProductOnce) {
  const auto set = [](const Tensor& t, const std::vector<double>& values) {
    int k = 0;
    ForEachIndex(t.sizes,
                 [&](const int* index) { WriteValue(t.At(index, 0), t.Base(), values[k++]); });
  };
  Tensor a0 = Make({2, 2}, Code(F32)), b0 = Make({2, 2}, Code(F32)), c0 = Make({2, 2}, Code(F32));
  set(a0, {1, 0, 0, 1});
  set(b0, {1, 2, 3, 4});
  set(c0, {10, 10, 10, 10});
  Tensor a1 = Make({2, 2}, Code(S8)), b1 = Make({2, 2}, Code(S8)), c1 = Make({2, 2}, Code(S32));
  set(a1, {1, 1, 1, 1});
  set(b1, {2, 2, 2, 2});
  set(c1, {0, 0, 0, 0});
  const Ctrl ctrl = MakeCtrl(0, 0, 1.0f, 1.0f);
  PreferArm(algutils::Op::MatrixMultiply);
  void* a[2] = {a0.matrix, a1.matrix};
  void* b[2] = {b0.matrix, b1.matrix};
  void* c[2] = {c0.matrix, c1.matrix};
  ASSERT_EQ(QVIVS_ALG_Utils_MatrixMultiply(handle_, a, 2, b, 2, c, &ctrl), 0);
  ExpectValues(c0, {11, 12, 13, 14}, "the library's product, once");
  ExpectValues(c1, {4, 4, 4, 4}, "the plain kernel's product");

  Tensor bad = Make({2, 2}, Code(U8));
  void* c_bad[2] = {c0.matrix, bad.matrix};
  void* b_float[2] = {b0.matrix, b0.matrix};
  void* a_float[2] = {a0.matrix, a0.matrix};
  EXPECT_EQ(QVIVS_ALG_Utils_MatrixMultiply(handle_, a_float, 2, b_float, 2, c_bad, &ctrl), -2);
  ExpectValues(c0, {11, 12, 13, 14}, "untouched by the refused list");
  EXPECT_TRUE(Untouched(bad));
}

// A library without a GEMM object for the arguments: every item goes to
// the plain kernel, whose bytes are then exactly C's, and the kit is idle.
TEST_F(MatrixMultiplyArmTest, NoGemmObjectLeavesEveryItemToThePlainKernel) {
  GemmWatch::refuse = true;
  Seeded draw(7817);
  Tensor a = Drawn(3, 5, F32, draw);
  Tensor b0 = Drawn(5, 4, F32, draw), b1 = Drawn(5, 4, F32, draw);
  Tensor c0 = Drawn(3, 4, F32, draw), c1 = Drawn(3, 4, F32, draw);
  Tensor want0 = Copy(c0), want1 = Copy(c1);
  const Ctrl ctrl = MakeCtrl(0, 0, 0.5f, 2.0f);
  ASSERT_EQ(RunPlain({a.matrix}, {b0.matrix, b1.matrix}, {want0.matrix, want1.matrix}, ctrl), 0);
  platform_sim::clear_kit_calls();
  ASSERT_EQ(RunArm({a.matrix}, {b0.matrix, b1.matrix}, {c0.matrix, c1.matrix}, ctrl), 0);
  EXPECT_EQ(GemmWatch::calls.size(), 2u);
  EXPECT_EQ(platform_sim::kit_call_count(), 0u);
  EXPECT_EQ(memcmp(c0.base, want0.base, c0.span), 0);
  EXPECT_EQ(memcmp(c1.base, want1.base, c1.span), 0);
}

// Seeded 32F batches of every batching, transpose pair, factor pair and
// padding: within the adapter's tolerance of the double product, bytes
// outside the products untouched, all on the library.
TEST_F(MatrixMultiplyArmTest, SeededBatchesMatchTheReference) {
  const float factors[][2] = {{1, 0}, {1, 1}, {2, 0}, {-0.75f, 0.5f}, {0, 1}};
  uint32_t seed = 7820;
  for (int round = 0; round < 40; ++round) {
    Seeded draw(++seed);
    const int m = draw.Pick(1, 24), n = draw.Pick(1, 40), k = draw.Pick(1, 40);
    const int trans_a = draw.Pick(0, 1), trans_b = draw.Pick(0, 1);
    const int which = draw.Pick(0, 4);
    const Ctrl ctrl = MakeCtrl(trans_a, trans_b, factors[which][0], factors[which][1]);
    const int shape = draw.Pick(0, 2);  // equal counts, one A, one B
    const int count = draw.Pick(1, 3);
    const int num_a = shape == 1 ? 1 : count, num_b = shape == 2 ? 1 : count;
    std::vector<Tensor> as, bs, cs, olds;
    std::vector<void*> la, lb, lc;
    for (int i = 0; i < num_a; ++i) {
      as.push_back(trans_a ? Drawn(k, m, F32, draw, draw.Pick(0, 2) * 4)
                           : Drawn(m, k, F32, draw, draw.Pick(0, 2) * 4));
      la.push_back(as.back().matrix);
    }
    for (int i = 0; i < num_b; ++i) {
      bs.push_back(trans_b ? Drawn(n, k, F32, draw, draw.Pick(0, 2) * 4)
                           : Drawn(k, n, F32, draw, draw.Pick(0, 2) * 4));
      lb.push_back(bs.back().matrix);
    }
    for (int i = 0; i < count; ++i) {
      cs.push_back(Drawn(m, n, F32, draw, draw.Pick(0, 2) * 4));
      olds.push_back(Copy(cs.back()));
      lc.push_back(cs.back().matrix);
    }
    ASSERT_EQ(RunArm(la, lb, lc, ctrl), 0);
    EXPECT_EQ(static_cast<int>(GemmWatch::calls.size()), count);
    EXPECT_TRUE(PlainWatch::calls.empty());
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(NearReference(cs[i], olds[i], as[num_a == 1 ? 0 : i], bs[num_b == 1 ? 0 : i],
                                ctrl, 0, 0, m))
          << "item " << i << " of " << num_a << "x" << num_b;
    GemmWatch::calls.clear();
  }
}

// Through the public call with the NEON unit first: the library serves it.
TEST_F(MatrixMultiplyArmTest, PublicCallRunsOnTheLibrary) {
  PreferArm(algutils::Op::MatrixMultiply);
  Seeded draw(7830);
  Tensor a = Drawn(6, 8, F32, draw);
  Tensor b = Drawn(8, 3, F32, draw);
  Tensor c = Drawn(6, 3, F32, draw);
  Tensor old = Copy(c);
  const Ctrl ctrl = MakeCtrl(0, 0, 1.0f, 1.0f);
  void* la[1] = {a.matrix};
  void* lb[1] = {b.matrix};
  void* lc[1] = {c.matrix};
  ASSERT_EQ(QVIVS_ALG_Utils_MatrixMultiply(handle_, la, 1, lb, 1, lc, &ctrl), 0);
  EXPECT_EQ(GemmWatch::calls.size(), 1u);
  EXPECT_TRUE(NearReference(c, old, a, b, ctrl, 0, 0, 6));
}

}  // namespace matrix_multiply_arm_test
