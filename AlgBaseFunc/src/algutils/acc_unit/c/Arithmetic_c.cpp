// Element-wise arithmetic of the plain unit (see Arithmetic_c.h).
#include "algutils/Arithmetic_c.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include "alg_module_log.h"
#include "algutils/element_access.h"
#include "algutils/element_types.h"
#include "qvop_matrix.h"

namespace algutils {

namespace arith_plain {

// Applies one arithmetic or bitwise mode element by element to triples of two sources and a
// destination. Arithmetic_c passes each triple to ComputeTriple, which declares the matrix
// accesses and gathers addresses, steps, size and factors in a Job. The type of the first source
// then selects a routine from kRoutines, whose shared body ArithmeticOperation checks the
// addresses and gives RunRows a formula; RunRows chooses between a dense and a strided loop for
// each row. ABS leaves this path early for AbsConversion, because there the destination may have
// another element type.
const char kArithmeticFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/Arithmetic_c";

#define ARITH_PLAIN_LOG(function, ...)                                                     \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, ::algutils::arith_plain::kArithmeticFile, \
             (function), __VA_ARGS__)

// A 2-D matrix as the kernel addresses it: element (0, 0) and byte steps.
struct Plane {
  uint8_t* data = nullptr;
  ptrdiff_t row_step = 0;
  ptrdiff_t col_step = 0;
};

// A null address is stored as it is; CheckAddresses tests it later, before a kernel uses the
// plane.
Plane PlaneOf(void* matrix) {
  Plane plane;
  plane.data = static_cast<uint8_t*>(QVOP_Matrix_Ptr(matrix, 0, 0));
  plane.row_step = QVOP_Matrix_Stepi(matrix, 0);
  plane.col_step = QVOP_Matrix_Stepi(matrix, 1);
  return plane;
}

// Filled once by ComputeTriple and only read afterwards. The size is that of src1 and is applied
// to all three planes.
struct Job {
  Plane src1;
  Plane src2;  // no data for the one-source modes
  Plane dst;
  int rows = 0;
  int cols = 0;
  int32_t mode = 0;
  float alpha = 0;
  float beta = 0;
  int access = 0;  // the first failed access declaration, else 0
};

// Uses lowest() because min() of a floating-point type is its smallest positive normal value, not
// its most negative one.
template <typename T>
constexpr T kLowest = std::numeric_limits<T>::lowest();
template <typename T>
constexpr T kHighest = std::numeric_limits<T>::max();

// W must be able to hold both bounds of T, or the casts of the bounds would be wrong. For uint8_t,
// 300 gives 255 and -5 gives 0.
template <typename T, typename W>
inline T Saturate(W value) {
  if (value < static_cast<W>(kLowest<T>)) return kLowest<T>;
  if (value > static_cast<W>(kHighest<T>)) return kHighest<T>;
  return static_cast<T>(value);
}

// A float into an integer type: beyond `low` / `high` (strict) the type's
// bounds, NaN 0, otherwise truncated toward zero with saturation.
template <typename T>
inline T TruncateSaturated(float v, float low, float high) {
  // NaN is the one value unequal to itself. It has to be caught here, since both range tests below
  // are false for it and the integer cast would be undefined.
  if (v != v) return 0;
  if (v > high) return kHighest<T>;
  if (v < low) return kLowest<T>;
  // The 64-bit step matters for int32_t, whose maximum 2147483647 becomes 2147483648.0f as a
  // float. A v of exactly that value passes the strict test above, fits int64_t, and is then
  // clamped to 2147483647.
  return Saturate<T>(static_cast<int64_t>(v));
}

// ---- Element formulas -------------------------------------------------------

template <typename T>
struct Formulas {
  static constexpr bool kFloat = std::is_floating_point<T>::value;
  using Wide = std::conditional_t<sizeof(T) == 4, int64_t, int32_t>;

  // Unsigned forms in the shapes compilers know as saturating vector
  // instructions.
  static T Add(T a, T b) {
    if constexpr (kFloat) {
      return a + b;
    } else if constexpr (std::is_unsigned<T>::value) {
      // An unsigned sum that wrapped is smaller than either operand: for uint8_t, 200 + 100 wraps
      // to 44, which is below 200, so the result is 255.
      const T sum = static_cast<T>(a + b);
      return sum < a ? kHighest<T> : sum;
    } else {
      // Wide is 64-bit for 4-byte types and 32-bit for smaller ones, so the sum cannot overflow
      // before it is clamped: 100 + 100 in int8_t is 200 and gives 127.
      return Saturate<T>(static_cast<Wide>(a) + static_cast<Wide>(b));
    }
  }
  static T Subtract(T a, T b) {
    // The unsigned branch compares before subtracting, so 5 - 9 gives 0 instead of wrapping. The
    // signed one clamps a wide difference: -100 - 100 in int8_t gives -128.
    if constexpr (kFloat)
      return a - b;
    else if constexpr (std::is_unsigned<T>::value)
      return a > b ? static_cast<T>(a - b) : T(0);
    else
      return Saturate<T>(static_cast<Wide>(a) - static_cast<Wide>(b));
  }
  static T AbsDiff(T a, T b) {
    if constexpr (kFloat) {
      return fabsf(a - b);
    } else {
      // The difference is taken wide so that its sign survives for unsigned types, and clamped
      // because a signed type may not hold it: 127 and -128 in int8_t differ by 255, which gives
      // 127.
      const Wide difference = static_cast<Wide>(a) - static_cast<Wide>(b);
      return Saturate<T>(difference < 0 ? -difference : difference);
    }
  }
  // alpha x a + beta x b, the second product rounded first, one rounding
  // for the sum; integers truncate (no rounding to nearest).
  static T AddWeighted(T a, T b, float alpha, float beta) {
    if constexpr (kFloat) {
      return fmaf(alpha, a, beta * b);
    } else {
      // With a = 10, b = 3, alpha = 0.5 and beta = 0.9 the value is about 7.7 and the result 7.
      // Elements pass through float, so int32_t values beyond 2^24 in magnitude can lose low bits:
      // 16777217 is taken as 16777216.
      const float v = fmaf(alpha, static_cast<float>(a), static_cast<float>(b) * beta);
      return TruncateSaturated<T>(v, static_cast<float>(kLowest<T>),
                                  static_cast<float>(kHighest<T>));
    }
  }
  // alpha x a x b + beta x d.
  static T AccProduct(T a, T b, T d, float alpha, float beta) {
    if constexpr (kFloat) {
      // alpha x a and beta x d are each rounded before the fused step, while the product with b is
      // not. Regrouping the factors can change the last bits of the result.
      return fmaf(alpha * a, b, beta * d);
    } else {
      // With a = 10, b = 4, d = 100, alpha = 0.5 and beta = 0.25, q is 5, r is 25 and the result
      // is 45.
      const float q = static_cast<float>(a) * alpha;
      const float r = static_cast<float>(d) * beta;
      const float v = fmaf(static_cast<float>(b), q, r);
      return TruncateSaturated<T>(v, static_cast<float>(kLowest<T>),
                                  static_cast<float>(kHighest<T>));
    }
  }
};

// ---- Rows ------------------------------------------------------------------

constexpr ptrdiff_t kOverlapMargin = 16;

// Whether [a, a + bytes) comes within the margin of [b, b + bytes).
inline bool Near(const uint8_t* a, const uint8_t* b, ptrdiff_t bytes) {
  // Compares addresses as integers because ordering pointers into different buffers is not defined
  // by the language. Both ranges have the same length, so the distance between their starts
  // decides: for 100 bytes the reach is 116, and starts 110 bytes apart still count as near.
  const uintptr_t x = reinterpret_cast<uintptr_t>(a);
  const uintptr_t y = reinterpret_cast<uintptr_t>(b);
  const uintptr_t reach = static_cast<uintptr_t>(bytes + kOverlapMargin);
  return x < y ? y - x < reach : x - y < reach;
}

// Separate dense rows: fixed-width steps that the compiler turns into
// vector code (16 lanes of 8- and 16-bit types, 4 of 32-bit ones).
template <typename T, bool kReadsDst, typename Op>
void DenseRow(const T* __restrict a, const T* __restrict b, T* __restrict d, int n, const Op& op) {
  // The __restrict promise holds because RunRows comes here only when d is near neither source. a
  // and b may be the same row, as in the one-source modes, since neither is written.
  constexpr int kLanes = sizeof(T) >= 4 ? 4 : 16;
  int c = 0;
  for (; c + kLanes <= n; c += kLanes)
    for (int k = 0; k < kLanes; ++k) d[c + k] = op(a[c + k], b[c + k], kReadsDst ? d[c + k] : T());
  // Takes what is left after the whole blocks: 35 elements of uint8_t are two blocks of 16 and
  // three single steps. Without kReadsDst the operation receives T() and the old destination is
  // not read.
  for (; c < n; ++c) d[c] = op(a[c], b[c], kReadsDst ? d[c] : T());
}

// Any steps and any overlap: one element at a time, each read before its
// own destination is written, so in place gives the values of separate
// buffers.
template <typename T, bool kReadsDst, typename Op>
void StridedRow(const uint8_t* a, ptrdiff_t a_step, const uint8_t* b, ptrdiff_t b_step, uint8_t* d,
                ptrdiff_t d_step, int n, const Op& op) {
  for (int c = 0; c < n; ++c) {
    const T x = LoadElement<T>(a + c * a_step);
    const T y = LoadElement<T>(b + c * b_step);
    const T z = kReadsDst ? LoadElement<T>(d + c * d_step) : T();
    StoreElement<T>(d + c * d_step, op(x, y, z));
  }
}

// The address is tested for each row, not once per plane, because a row step need not be a
// multiple of the alignment of T. DenseRow depends on it, as it works through T pointers.
template <typename T>
inline bool Dense(const Plane& plane, const uint8_t* row) {
  return plane.col_step == static_cast<ptrdiff_t>(sizeof(T)) &&
         reinterpret_cast<uintptr_t>(row) % alignof(T) == 0;
}

// Runs `op` over every element; the one-source modes pass src1 as src2.
template <typename T, bool kReadsDst, typename Op>
void RunRows(const Job& job, bool two_sources, const Op& op) {
  // In the one-source modes job.src2 has no data, so src1 stands in and the row loops always have
  // a second row to read.
  const Plane& second = two_sources ? job.src2 : job.src1;
  const ptrdiff_t bytes = static_cast<ptrdiff_t>(job.cols) * static_cast<ptrdiff_t>(sizeof(T));
  for (int r = 0; r < job.rows; ++r) {
    const uint8_t* a = job.src1.data + r * job.src1.row_step;
    const uint8_t* b = second.data + r * second.row_step;
    uint8_t* d = job.dst.data + r * job.dst.row_step;
    // The choice is made anew for each row. A destination that is also a source has distance 0, so
    // an in-place call takes the strided loop.
    if (Dense<T>(job.src1, a) && Dense<T>(second, b) && Dense<T>(job.dst, d) &&
        !Near(d, a, bytes) && !Near(d, b, bytes)) {
      DenseRow<T, kReadsDst>(reinterpret_cast<const T*>(a), reinterpret_cast<const T*>(b),
                             reinterpret_cast<T*>(d), job.cols, op);
    } else {
      StridedRow<T, kReadsDst>(a, job.src1.col_step, b, second.col_step, d, job.dst.col_step,
                               job.cols, op);
    }
  }
}

// ---- Per-type routines -------------------------------------------------------

bool UsesSecondSource(int32_t mode) {
  // An unknown mode counts as using two sources, so src2 is opened and its address checked before
  // the mode itself is refused.
  return mode != QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT &&
         mode != QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS;
}

// The addresses a mode needs (-2 after the failed condition's line), then
// the access declarations: without them the data could be stale or never
// reach the device.
int CheckAddresses(const Job& job, const char* routine) {
  // Only the first missing address is named, in the order src1, src2, dst. A missing address
  // outranks a failed access declaration, which is returned without a log line.
  const char* failed = job.src1.data == nullptr                                 ? "src_1 != NULL"
                       : UsesSecondSource(job.mode) && job.src2.data == nullptr ? "src_2 != NULL"
                       : job.dst.data == nullptr                                ? "dst != NULL"
                                                                                : nullptr;
  if (failed == nullptr) return job.access;
  ARITH_PLAIN_LOG(routine, "check parameter \"%s\" failed!\n", failed);
  return -2;
}

const char* FloatBitModeText(int32_t mode) {
  switch (mode) {
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND:
      return "data_type = QVOP_MATRIX_32F && mode = QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND is not "
             "supported.\n";
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR:
      return "data_type = QVOP_MATRIX_32F && mode = QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR is not "
             "supported.\n";
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITXOR:
      return "data_type = QVOP_MATRIX_32F && mode = QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITXOR is not "
             "supported.\n";
    // Stands for BITNOT: the caller passes only the four bit modes, and the other three have their
    // own cases.
    default:
      return "data_type = QVOP_MATRIX_32F && mode = QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT is not "
             "supported.\n";
  }
}

template <typename T>
int ArithmeticOperation(const Job& job, const char* routine) {
  using F = Formulas<T>;
  // Comes before the mode is looked at, so a null address is reported even when the mode is
  // unsupported too.
  const int checked = CheckAddresses(job, routine);
  if (checked != 0) return checked;
  const float alpha = job.alpha;
  const float beta = job.beta;
  switch (job.mode) {
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD:
      RunRows<T, false>(job, true, [](T a, T b, T) { return F::Add(a, b); });
      return 0;
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED:
      RunRows<T, false>(job, true,
                        [alpha, beta](T a, T b, T) { return F::AddWeighted(a, b, alpha, beta); });
      return 0;
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT:
      RunRows<T, false>(job, true, [](T a, T b, T) { return F::Subtract(a, b); });
      return 0;
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF:
      RunRows<T, false>(job, true, [](T a, T b, T) { return F::AbsDiff(a, b); });
      return 0;
    // The one mode that accumulates into the destination, hence kReadsDst is true and the old
    // value reaches the formula as d.
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ACCPRODUCT:
      RunRows<T, true>(
          job, true, [alpha, beta](T a, T b, T d) { return F::AccProduct(a, b, d, alpha, beta); });
      return 0;
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND:
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR:
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITXOR:
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT:
      // Has to be a compile-time branch, because the bit operators below do not compile for float.
      if constexpr (F::kFloat) {
        ARITH_PLAIN_LOG(routine, "%s", FloatBitModeText(job.mode));
        return -2;
      } else {
        if (job.mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND)
          RunRows<T, false>(job, true, [](T a, T b, T) { return static_cast<T>(a & b); });
        else if (job.mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR)
          RunRows<T, false>(job, true, [](T a, T b, T) { return static_cast<T>(a | b); });
        else if (job.mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITXOR)
          RunRows<T, false>(job, true, [](T a, T b, T) { return static_cast<T>(a ^ b); });
        else
          RunRows<T, false>(job, false, [](T a, T, T) { return static_cast<T>(~a); });
        return 0;
      }
    default:
      ARITH_PLAIN_LOG(routine, "mode = %d is not supported.\n", job.mode);
      return -2;
  }
}

int arithmetic_operation_u8(const Job& job) {
  return ArithmeticOperation<uint8_t>(job, "arithmetic_operation_u8");
}
int arithmetic_operation_s8(const Job& job) {
  return ArithmeticOperation<int8_t>(job, "arithmetic_operation_s8");
}
int arithmetic_operation_u16(const Job& job) {
  return ArithmeticOperation<uint16_t>(job, "arithmetic_operation_u16");
}
int arithmetic_operation_s16(const Job& job) {
  return ArithmeticOperation<int16_t>(job, "arithmetic_operation_s16");
}
int arithmetic_operation_s32(const Job& job) {
  return ArithmeticOperation<int32_t>(job, "arithmetic_operation_s32");
}
int arithmetic_operation_f32(const Job& job) {
  return ArithmeticOperation<float>(job, "arithmetic_operation_f32");
}

// ---- ABS with conversion ---------------------------------------------------

// The exact magnitude of v in D: integers saturate at D's maximum, 32F
// sources truncate, +infinity into 32F becomes the largest float.
template <typename S, typename D>
inline D Magnitude(S v) {
  // A 32F source of -3.7 gives 3 in an integer type, and NaN gives 0 there. Into 32F, NaN stays
  // NaN, since only infinity is replaced.
  if constexpr (std::is_floating_point<S>::value) {
    const float m = fabsf(v);
    if constexpr (std::is_floating_point<D>::value)
      return m == std::numeric_limits<float>::infinity() ? FLT_MAX : m;
    else
      return TruncateSaturated<D>(m, 0.0f, static_cast<float>(kHighest<D>));
  } else {
    // Negating in 64 bits keeps the lowest int32_t value exact: -2147483648 becomes 2147483648,
    // which then saturates to 2147483647 in int32_t. Likewise -128 gives 128 in uint8_t but 127 in
    // int8_t.
    const int64_t wide = v;
    const uint64_t m = static_cast<uint64_t>(wide < 0 ? -wide : wide);
    if constexpr (std::is_floating_point<D>::value)
      return static_cast<float>(m);
    else
      return m > static_cast<uint64_t>(kHighest<D>) ? kHighest<D> : static_cast<D>(m);
  }
}

template <typename S, typename D>
void ConvertMagnitudes(const Job& job) {
  for (int r = 0; r < job.rows; ++r) {
    const uint8_t* a = job.src1.data + r * job.src1.row_step;
    uint8_t* d = job.dst.data + r * job.dst.row_step;
    for (int c = 0; c < job.cols; ++c)
      StoreElement<D>(d + c * job.dst.col_step,
                      Magnitude<S, D>(LoadElement<S>(a + c * job.src1.col_step)));
  }
}

using Converter = void (*)(const Job&);

// Lays the 36 type pairs out row by row, the source code being pair / 6 and the destination code
// pair % 6. Entry 27 thus converts source code 4 to destination code 3. AbsConversion computes its
// index the same way, so the two must change together.
template <std::size_t... pair>
constexpr std::array<Converter, sizeof...(pair)> MakeConverters(std::index_sequence<pair...>) {
  return {{&ConvertMagnitudes<ElementOf<static_cast<int>(pair / 6)>,
                              ElementOf<static_cast<int>(pair % 6)>>...}};
}

// -1 without a line for a type it does not convert.
int AbsConversion(const Job& job, int src_code, int dst_code) {
  static constexpr std::array<Converter, 36> kConverters =
      MakeConverters(std::make_index_sequence<36>());
  // Must precede the table lookup, which has entries for codes 0 to 5 only.
  if (src_code < 0 || src_code > 5 || dst_code < 0 || dst_code > 5) return -1;
  const int checked = CheckAddresses(job, "Arithmetic");
  if (checked != 0) return checked;
  kConverters[src_code * 6 + dst_code](job);
  return 0;
}

using Routine = int (*)(const Job&);
// Indexed directly by the matrix type code, so the order of the entries must follow the codes 0 to
// 5.
constexpr Routine kRoutines[6] = {&arithmetic_operation_u8,  &arithmetic_operation_s8,
                                  &arithmetic_operation_u16, &arithmetic_operation_s16,
                                  &arithmetic_operation_s32, &arithmetic_operation_f32};

int ComputeTriple(void* src1, void* src2, void* dst,
                  const qvivs_alg_utils_arithmetic_param_tag& ctrl) {
  const bool two_sources = UsesSecondSource(ctrl.mode);
  // Both sides are declared before the addresses are fetched. The results are kept instead of
  // returned at once, so that CheckAddresses can report a null address first.
  const int read1 = QVOP_Matrix_Read(src1);
  const int read2 = two_sources ? QVOP_Matrix_Read(src2) : 0;
  const int write = QVOP_Matrix_Write(dst);
  Job job;
  job.src1 = PlaneOf(src1);
  // Skipped for the one-source modes, where Arithmetic_c may have passed a null src2.
  if (two_sources) job.src2 = PlaneOf(src2);
  job.dst = PlaneOf(dst);
  job.rows = QVOP_Matrix_Rows(src1);
  job.cols = QVOP_Matrix_Cols(src1);
  job.mode = ctrl.mode;
  job.alpha = ctrl.alpha;
  job.beta = ctrl.beta;
  // The first failure wins, in the order src1, src2, dst; 0 means that all the declarations
  // succeeded.
  job.access = read1 != 0 ? read1 : read2 != 0 ? read2 : write;
  const int src_code = QVOP_Matrix_Type(src1);
  // ABS is the only mode for which the destination type is read. The others treat all three
  // matrices as having the type of src1.
  if (ctrl.mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS)
    return AbsConversion(job, src_code, QVOP_Matrix_Type(dst));
  if (src_code < 0 || src_code > 5) {
    ARITH_PLAIN_LOG("Arithmetic", "data_type = %d is not supported.\n", src_code);
    return -2;
  }
  return kRoutines[src_code](job);
}

#undef ARITH_PLAIN_LOG

}  // namespace arith_plain

int32_t Arithmetic_c(IAlgUtils& /*self*/, void* const* src1, void* const* src2, uint32_t num,
                     void** dst, const qvivs_alg_utils_arithmetic_param_tag* ctrl) {
  // Each triple is attempted whatever happened before it, and the earliest failure is returned:
  // statuses 0, -2, -1 give -2. With num equal to 0 nothing is read and the result is 0.
  int32_t first_failure = 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int status =
        arith_plain::ComputeTriple(src1[i], src2 != nullptr ? src2[i] : nullptr, dst[i], *ctrl);
    // A later good triple must not hide a refused one.
    if (status != 0 && first_failure == 0) first_failure = status;
  }
  return first_failure;
}

}  // namespace algutils
