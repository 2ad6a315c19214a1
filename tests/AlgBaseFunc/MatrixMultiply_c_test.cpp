// The plain unit's batched matrix product: batching, the fused
// accumulation order and the store of every type triple, transposes against
// Eigen, active row ranges, refusals, and the public call.
#include "algutils/MatrixMultiply_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <Eigen/Dense>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "tensor_fixture.h"

namespace matrix_multiply_test {

using namespace tensor_test;

// The fixture calls the kernel directly through Kernel, and the two tests at the end go through
// the public entry instead. Filled and At convert between row-major lists of doubles and stored
// elements, so the tests can state expected values without regard to element type or memory
// layout.
class MatrixMultiplyTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // The C list is passed without a count of its own, so it must hold one matrix for each product
  // that the A and B counts imply. The defaults ask for the plain product: no transposes, alpha 1,
  // beta 0.
  int Kernel(std::vector<void*> a, std::vector<void*> b, std::vector<void*> c, int trans_a = 0,
             int trans_b = 0, float alpha = 1, float beta = 0) {
    qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
    ctrl.transA = trans_a;
    ctrl.transB = trans_b;
    ctrl.alpha = alpha;
    ctrl.beta = beta;
    return algutils::MatrixMultiply_c(*platform_->units()[0], a.data(),
                                      static_cast<uint32_t>(a.size()), b.data(),
                                      static_cast<uint32_t>(b.size()), c.data(), &ctrl);
  }
  // A rows x cols matrix of `base` holding `values` row by row.
  Tensor Filled(int rows, int cols, int base, const std::vector<double>& values,
                const std::vector<int>& steps = {}) {
    // Values are always given row by row, whatever steps the tensor uses, because each element is
    // placed through its index. The list must hold at least rows * cols entries; nothing checks
    // its length.
    Tensor t = Make({rows, cols}, Code(base), steps);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        int index[2] = {r, c};
        WriteValue(t.At(index, 0), base, values[static_cast<size_t>(r * cols + c)]);
      }
    return t;
  }
  static double At(const Tensor& t, int r, int c) {
    int index[2] = {r, c};
    return ReadValue(t.At(index, 0), t.Base());
  }
  static std::vector<double> Random(std::mt19937& rng, size_t n, bool small_integers) {
    std::vector<double> values(n);
    // Real values are narrowed to float before being kept as double. Storing them in an F32 tensor
    // then loses nothing, and the kernel and the oracles work on identical operands.
    for (double& v : values)
      v = small_integers ? std::uniform_int_distribution<int>(-8, 8)(rng)
                         : static_cast<float>(std::uniform_real_distribution<double>(-2, 2)(rng));
    return values;
  }
};

// The product as defined: per element the terms in ascending k, each one
// fused into the sum, then fmaf(alpha, s, C x beta).
std::vector<double> FusedOracle(const std::vector<double>& a, const std::vector<double>& b,
                                const std::vector<double>& c, int m, int n, int k, bool trans_a,
                                bool trans_b, float alpha, float beta) {
  std::vector<double> out(static_cast<size_t>(m * n));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      float s = 0.0f;
      for (int t = 0; t < k; ++t) {
        // A transposed A is stored k x m, so element (i, t) of the operand sits at t * m + i. With
        // m = 5, k = 19, i = 2, t = 3 that is 17, against 2 * 19 + 3 = 41 without the transpose.
        const double x =
            trans_a ? a[static_cast<size_t>(t * m + i)] : a[static_cast<size_t>(i * k + t)];
        const double y =
            trans_b ? b[static_cast<size_t>(j * k + t)] : b[static_cast<size_t>(t * n + j)];
        // The fused step rounds once per term. A separate multiply and add, or another order of t,
        // can change the last bit, and the exact comparison with the kernel would then fail.
        s = fmaf(static_cast<float>(x), static_cast<float>(y), s);
      }
      const float old = static_cast<float>(c[static_cast<size_t>(i * n + j)]);
      // The old value enters the sum even when beta is 0, so a NaN in C stays a NaN in the result.
      out[static_cast<size_t>(i * n + j)] = fmaf(alpha, s, old * beta);
    }
  return out;
}

TEST_F(MatrixMultiplyTest, AllTransposesMatchEigenAndTheFusedOrder) {
  std::mt19937 rng(97531u);
  for (bool small_integers : {true, false}) {
    for (int trans_a : {0, 1}) {
      for (int trans_b : {0, 1}) {
        SCOPED_TRACE("transA " + std::to_string(trans_a) + " transB " + std::to_string(trans_b) +
                     (small_integers ? " integers" : " floats"));
        // Three different sizes make a mix-up of dimensions show, and the odd 19 leaves a
        // remainder for any loop that takes terms in even-sized groups.
        const int m = 5, n = 7, k = 19;
        const std::vector<double> va = Random(rng, static_cast<size_t>(m * k), small_integers);
        const std::vector<double> vb = Random(rng, static_cast<size_t>(k * n), small_integers);
        const std::vector<double> vc = Random(rng, static_cast<size_t>(m * n), small_integers);
        Tensor a = Filled(trans_a ? k : m, trans_a ? m : k, F32, va);
        Tensor b = Filled(trans_b ? n : k, trans_b ? k : n, F32, vb);
        Tensor c = Filled(m, n, F32, vc);
        // Whole factors keep the integer runs exact: the largest magnitude is 2 * 19 * 64 + 8 =
        // 2440, far inside what a float holds without rounding.
        const float alpha = small_integers ? 2.0f : 0.75f;
        const float beta = small_integers ? 1.0f : -0.5f;
        ASSERT_EQ(Kernel({a.matrix}, {b.matrix}, {c.matrix}, trans_a, trans_b, alpha, beta), 0);

        Eigen::MatrixXf ea(trans_a ? k : m, trans_a ? m : k), eb(trans_b ? n : k, trans_b ? k : n),
            ec(m, n);
        // Eigen stores column by column by default, so the row-major lists are copied element by
        // element rather than mapped.
        for (int r = 0; r < ea.rows(); ++r)
          for (int q = 0; q < ea.cols(); ++q) ea(r, q) = static_cast<float>(va[r * ea.cols() + q]);
        for (int r = 0; r < eb.rows(); ++r)
          for (int q = 0; q < eb.cols(); ++q) eb(r, q) = static_cast<float>(vb[r * eb.cols() + q]);
        for (int r = 0; r < m; ++r)
          for (int q = 0; q < n; ++q) ec(r, q) = static_cast<float>(vc[r * n + q]);
        // Both arms must be a MatrixXf, since a bare transpose() is an expression of another type.
        const Eigen::MatrixXf opa = trans_a ? Eigen::MatrixXf(ea.transpose()) : ea;
        const Eigen::MatrixXf opb = trans_b ? Eigen::MatrixXf(eb.transpose()) : eb;
        const Eigen::MatrixXf expected = alpha * (opa * opb) + beta * ec;
        const std::vector<double> fused =
            FusedOracle(va, vb, vc, m, n, k, trans_a != 0, trans_b != 0, alpha, beta);
        for (int r = 0; r < m; ++r)
          for (int q = 0; q < n; ++q) {
            // Integer results do not depend on summation order, so Eigen must agree exactly. With
            // real values Eigen may add in a different order, hence the tolerance here, while the
            // fused oracle below must still match exactly.
            if (small_integers)
              EXPECT_EQ(At(c, r, q), expected(r, q)) << r << "," << q;
            else
              EXPECT_NEAR(At(c, r, q), expected(r, q), 1e-4) << r << "," << q;
            EXPECT_EQ(At(c, r, q), fused[static_cast<size_t>(r * n + q)]) << r << "," << q;
          }
      }
    }
  }
}

TEST_F(MatrixMultiplyTest, OneAMultipliesEveryB) {
  Tensor a = Filled(2, 2, F32, {1, 2, 3, 4});
  std::vector<Tensor> bs, cs;
  std::vector<void*> b_list, c_list;
  for (int i = 0; i < 3; ++i) {
    bs.push_back(Filled(2, 1, F32, {static_cast<double>(i), 1}));
    // The 100 would show up in the result if beta 0 failed to cancel the old content.
    cs.push_back(Filled(2, 1, F32, {100, 100}));
    b_list.push_back(bs.back().matrix);
    c_list.push_back(cs.back().matrix);
  }
  ASSERT_EQ(Kernel({a.matrix}, b_list, c_list), 0);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // B number i is the column (i, 1), so the rows of A give 1 * i + 2 * 1 and 3 * i + 4 * 1.
    EXPECT_EQ(At(cs[i], 0, 0), 1 * i + 2);
    EXPECT_EQ(At(cs[i], 1, 0), 3 * i + 4);
  }
  // beta 1 adds the product to C.
  ASSERT_EQ(Kernel({a.matrix}, {b_list[2]}, {c_list[2]}, 0, 0, 1, 1), 0);
  // The first call left 4 and 10 in this C; adding the same product again doubles both.
  EXPECT_EQ(At(cs[2], 0, 0), 8);
  EXPECT_EQ(At(cs[2], 1, 0), 20);
}

TEST_F(MatrixMultiplyTest, ByteProductsRoundAndSaturate) {
  struct Row {
    const char* name;
    int c_base;
    std::vector<double> a;  // 1 x 2
    std::vector<double> b;  // 2 x 1
    float alpha;
    float beta;
    double c_old;
    double out;
  };
  // The unrounded result is alpha * (a . b) + beta * c_old. Two products of 100 * 100 give 20000,
  // which clamps to 127; 0.5 * 3 = 1.5 becomes 2, where truncation would give 1; 2 + 2 * 30 = 62.
  // In the last row 32258 * 70000 = 2258060000 lies above the largest signed 32-bit value,
  // 2147483647.
  const Row rows[] = {
      {"saturates high", S8, {100, 100}, {100, 100}, 1, 0, 0, 127},
      {"saturates low", S8, {-100, -100}, {100, 100}, 1, 0, 0, -128},
      {"halves away from zero", S32, {1, 2}, {1, 1}, 0.5f, 0, 0, 2},
      {"negative half", S32, {-1, -2}, {1, 1}, 0.5f, 0, 0, -2},
      {"previous value scaled", S8, {1, 1}, {1, 1}, 1, 2, 30, 62},
      {"32S bound", S32, {127, 127}, {127, 127}, 70000, 0, 0, kMax32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tensor a = Filled(1, 2, S8, row.a);
    Tensor b = Filled(2, 1, S8, row.b);
    Tensor c = Filled(1, 1, row.c_base, {row.c_old});
    ASSERT_EQ(Kernel({a.matrix}, {b.matrix}, {c.matrix}, 0, 0, row.alpha, row.beta), 0);
    EXPECT_EQ(At(c, 0, 0), row.out);
  }
}

// C active over rows 2..4 of 6, A over rows 1..3 of 5: only those rows of C
// are written, from A's own active rows.
TEST_F(MatrixMultiplyTest, ActiveRowsOfCAndA) {
  // Only the first column of A and the first row of B are non-zero, so a product row is A's first
  // element times (1, 10) and reveals which row of A was read.
  Tensor a = Filled(5, 2, F32, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0});
  Tensor b = Filled(2, 2, F32, {1, 10, 0, 0});
  Tensor c = Make({6, 2}, Code(F32));
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(a.matrix, 0, 1, 3), 0);
  // The last two arguments are start and length: 2 and 3 cover rows 2 to 4.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(c.matrix, 0, 2, 3), 0);
  // Known old values so that beta 0 gives exactly the product.
  for (int r = 0; r < 6; ++r)
    for (int q = 0; q < 2; ++q) {
      int index[2] = {r, q};
      if (r >= 2 && r <= 4) WriteValue(c.At(index, 0), F32, 0);
    }
  ASSERT_EQ(Kernel({a.matrix}, {b.matrix}, {c.matrix}), 0);
  for (int r = 0; r < 6; ++r)
    for (int q = 0; q < 2; ++q) {
      int index[2] = {r, q};
      if (r < 2 || r > 4) {
        // Make leaves the bytes at 0xA5, so any write outside the active rows is visible.
        for (int byte = 0; byte < 4; ++byte) EXPECT_EQ(c.At(index, 0)[byte], 0xA5) << r;
      } else {
        // Row r of C pairs with row r - 2 + 1 of A, which holds r. Row 2 thus expects 2 and 20,
        // row 4 expects 4 and 40.
        EXPECT_EQ(At(c, r, q), (r - 2 + 2) * (q == 0 ? 1 : 10)) << r << "," << q;
      }
    }
}

TEST_F(MatrixMultiplyTest, PreviousNotANumberPropagatesWithBetaZero) {
  Tensor a = Filled(1, 1, F32, {2});
  Tensor b = Filled(1, 1, F32, {3});
  Tensor c = Filled(1, 1, F32, {kNaN});
  ASSERT_EQ(Kernel({a.matrix}, {b.matrix}, {c.matrix}), 0);
  // 0 * NaN is NaN, so beta 0 does not excuse C from being initialised. A NaN equals nothing,
  // itself included, hence isnan.
  EXPECT_TRUE(isnan(At(c, 0, 0)));
}

// Padded rows, column-major storage and spaced columns, each read with
// its own steps, with and without transposes.
TEST_F(MatrixMultiplyTest, OperandsReadWithTheirOwnSteps) {
  std::mt19937 rng(1357u);
  const int m = 3, n = 4, k = 5;
  for (int trans_a : {0, 1}) {
    for (int trans_b : {0, 1}) {
      SCOPED_TRACE("transA " + std::to_string(trans_a) + " transB " + std::to_string(trans_b));
      const std::vector<double> va = Random(rng, m * k, true);
      const std::vector<double> vb = Random(rng, k * n, true);
      const int a_rows = trans_a ? k : m, a_cols = trans_a ? m : k;
      const int b_rows = trans_b ? n : k, b_cols = trans_b ? k : n;
      // A with padded rows; B column by column with a spare float between
      // the elements of a column.
      Tensor a = Filled(a_rows, a_cols, F32, va, {a_cols * 4 + 12, 4});
      // Steps are in bytes, row step first. With 5 rows, element (2, 3) lies at 2 * 8 + 3 * 40 =
      // 136.
      Tensor b = Filled(b_rows, b_cols, F32, vb, {8, b_rows * 8});
      Tensor c = Filled(m, n, F32, std::vector<double>(m * n, 0), {n * 4 + 8, 4});
      ASSERT_EQ(Kernel({a.matrix}, {b.matrix}, {c.matrix}, trans_a, trans_b), 0);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
          // Sums of at most 5 * 64 = 320 are exact, so plain double arithmetic in any order serves
          // as the reference.
          double s = 0;
          for (int t = 0; t < k; ++t)
            s += (trans_a ? va[t * m + i] : va[i * k + t]) *
                 (trans_b ? vb[j * k + t] : vb[t * n + j]);
          EXPECT_EQ(At(c, i, j), s) << i << "," << j;
        }
    }
  }
}

// An unsupported type triple fails its item only; the call says so.
TEST_F(MatrixMultiplyTest, UnsupportedTypesFailTheirItem) {
  Tensor a1 = Filled(1, 1, F32, {2});
  Tensor b1 = Filled(1, 1, S8, {3});
  // This C comes from Make, not Filled, so that Untouched can later tell whether the failed item
  // wrote to it.
  Tensor c1 = Make({1, 1}, Code(F32));
  Tensor a2 = Filled(1, 1, F32, {2});
  Tensor b2 = Filled(1, 1, F32, {3});
  Tensor c2 = Filled(1, 1, F32, {0});
  // Earlier messages are dropped so that the count of one below covers this call alone.
  ClearLog();
  EXPECT_EQ(Kernel({a1.matrix, a2.matrix}, {b1.matrix, b2.matrix}, {c1.matrix, c2.matrix}), -1);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "MatrixMultiply");
  // The message lists the type codes of A, B and C in that order.
  EXPECT_EQ(lines[0].message, "Data type not supported: 5 1 5\n");
  EXPECT_TRUE(Untouched(c1));
  // The second item is still computed, 2 * 3, although the first one failed and the call returned
  // -1.
  EXPECT_EQ(At(c2, 0, 0), 6);
}

TEST_F(MatrixMultiplyTest, MissingHostAddressFailsTheItem) {
  // Static storage keeps the buffer alive beyond the test body, because the fixture still holds
  // the matrix built on it.
  alignas(8) static uint8_t device[16];
  const int sizes[2] = {1, 1};
  void* device_only = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&device_only, 2, sizes, nullptr, Code(F32), nullptr, device,
                                QVOP_SYNC_FLAG_HW_DATA),
            0);
  matrices_.push_back(device_only);
  Tensor a = Filled(1, 1, F32, {2});
  Tensor c = Make({1, 1}, Code(F32));
  EXPECT_EQ(Kernel({a.matrix}, {device_only}, {c.matrix}), -1);
  EXPECT_TRUE(Untouched(c));
}

TEST_F(MatrixMultiplyTest, ThroughTheHandle) {
  Tensor a = Filled(1, 2, S8, {100, 100});
  Tensor b = Filled(2, 1, S8, {100, 100});
  Tensor c = Filled(1, 1, S8, {0});
  std::vector<void*> la = {a.matrix}, lb = {b.matrix}, lc = {c.matrix};
  qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
  // Zero initialisation leaves alpha at 0, which would cancel the product, so it must be set; beta
  // 0 and no transposes are what the test wants.
  ctrl.alpha = 1;
  EXPECT_EQ(QVIVS_ALG_Utils_MatrixMultiply(handle_, la.data(), 1, lb.data(), 1, lc.data(), &ctrl),
            0);
  EXPECT_EQ(At(c, 0, 0), 127);
}

TEST_F(MatrixMultiplyTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  ExpectEveryChipUnitRuns<algutils::Op::MatrixMultiply>(
      &algutils::MatrixMultiply_c, [&](void* chip) {
        // The tensors are built inside the callback, so each run starts from a fresh C. The sum
        // 1.5 * 2 + 2 * 0.25 = 3.5 is exact in binary and can be compared with equality.
        Tensor a = Filled(1, 2, F32, {1.5, 2});
        Tensor b = Filled(2, 1, F32, {2, 0.25});
        Tensor c = Filled(1, 1, F32, {0});
        std::vector<void*> la = {a.matrix}, lb = {b.matrix}, lc = {c.matrix};
        qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
        ctrl.alpha = 1;
        const int result =
            QVIVS_ALG_Utils_MatrixMultiply(chip, la.data(), 1, lb.data(), 1, lc.data(), &ctrl);
        EXPECT_EQ(At(c, 0, 0), 3.5);
        return result;
      });
}

}  // namespace matrix_multiply_test
