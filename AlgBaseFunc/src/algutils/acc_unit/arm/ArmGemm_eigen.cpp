// The GEMM back-end off the target: Eigen's product over the callers'
// arrays (see ArmGemm.h). Built without OpenMP, Eigen multiplies on the
// calling thread.
#include <Eigen/Dense>
#include <new>

#include "algutils/ArmGemm.h"

namespace algutils {

namespace arm_gemm_eigen {

using RowMajorFloats = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRows = Eigen::Map<const RowMajorFloats, Eigen::Unaligned, Eigen::OuterStride<>>;
using Rows = Eigen::Map<RowMajorFloats, Eigen::Unaligned, Eigen::OuterStride<>>;

// noalias: R never overlaps A or B, so Eigen writes the product straight
// into R's elements without a temporary.
template <typename OpA, typename OpB>
void Multiply(const OpA& a, const OpB& b, Rows& r) {
  r.noalias() = a * b;
}

}  // namespace arm_gemm_eigen

// No library detection here: one generic core, no extensions.
void ArmGemmDetectCpu(ArmGemmCpuInfo* /*info*/) {}

bool ArmSgemmLibrary(const ArmSgemmArgs& p) {
  using namespace arm_gemm_eigen;
  if (p.m <= 0 || p.n <= 0 || p.k <= 0) return false;
  const ConstRows a(p.a, p.trans_a ? p.k : p.m, p.trans_a ? p.m : p.k, Eigen::OuterStride<>(p.lda));
  const ConstRows b(p.b, p.trans_b ? p.n : p.k, p.trans_b ? p.k : p.n, Eigen::OuterStride<>(p.ldb));
  Rows r(p.r, p.m, p.n, Eigen::OuterStride<>(p.ldr));
  try {
    if (p.trans_a && p.trans_b)
      Multiply(a.transpose(), b.transpose(), r);
    else if (p.trans_a)
      Multiply(a.transpose(), b, r);
    else if (p.trans_b)
      Multiply(a, b.transpose(), r);
    else
      Multiply(a, b, r);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace algutils
