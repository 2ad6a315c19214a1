// The plain unit's matrix kernels (tensor transposition, matrix resize) and
// the scratch areas of every unit.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace acc_unit_c_lite {

// Both scratch areas grow in steps of this size, so requests that differ by a few bytes reuse the
// same memory.
constexpr uint64_t kScratchUnit = 4096;

#define ACC_UNIT_C_LITE_LOG(function, ...) \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, __FILE__, function, __VA_ARGS__)

// Rounds up to a whole number of units: 5000 gives (5000 + 4095) / 4096 = 2 units, so 8192, and 0
// stays 0. The sum is 64-bit, so a size near UINT32_MAX does not wrap; it can round to 4294967296,
// which the caller has to test for.
uint64_t RoundToScratchUnit(uint64_t size) {
  return (size + kScratchUnit - 1) / kScratchUnit * kScratchUnit;
}

// dst[i0][i1][i2][i3] = src[i0*s0 + i1*s1 + i2*s2 + i3*s3] over n[0..3], the
// innermost loop running along the output dimension whose source step is
// one element (tested in the order 0, 1, 2).
void Permute(const uint32_t* src, const int64_t s[4], uint32_t* dst, const int64_t d[4],
             const int64_t n[4]) {
  // Loop order: outer to inner.
  int order[4] = {0, 1, 2, 3};
  // The order decides only how memory is walked, not the result. For axis {0, 2, 3, 1} on a dense
  // 1 x 3 x 4 x 5 source, s is {60, 5, 1, 20}, so s[2] == 1 picks {0, 1, 3, 2} and the inner loop
  // reads adjacent elements. When s[3] is the one-element step, the default order already fits.
  if (s[0] == 1) {
    const int o[4] = {1, 3, 2, 0};
    memcpy(order, o, sizeof(order));
  } else if (s[1] == 1) {
    const int o[4] = {0, 3, 2, 1};
    memcpy(order, o, sizeof(order));
  } else if (s[2] == 1) {
    const int o[4] = {0, 1, 3, 2};
    memcpy(order, o, sizeof(order));
  }
  const int a = order[0], b = order[1], c = order[2], e = order[3];
  for (int64_t ia = 0; ia < n[a]; ++ia) {
    for (int64_t ib = 0; ib < n[b]; ++ib) {
      for (int64_t ic = 0; ic < n[c]; ++ic) {
        const uint32_t* from = src + ia * s[a] + ib * s[b] + ic * s[c];
        uint32_t* to = dst + ia * d[a] + ib * d[b] + ic * d[c];
        const int64_t se = s[e], de = d[e];
        for (int64_t ie = 0; ie < n[e]; ++ie) to[ie * de] = from[ie * se];
      }
    }
  }
}

// The walk of one pair: lengths, source and destination steps in elements,
// per destination dimension.
struct TransposeWalk {
  int64_t n[4] = {0, 0, 0, 0};
  int64_t s[4] = {0, 0, 0, 0};
  int64_t d[4] = {0, 0, 0, 0};
  const uint32_t* from = nullptr;
  uint32_t* to = nullptr;
};

// Fills `walk` when the pair can be permuted; false otherwise, with the
// reason logged when `log` is set. Writes no element.
bool DescribeTranspose(void* src, void* dst, const uint32_t* axis, bool log, TransposeWalk* walk) {
  constexpr const char* kName = "Transpose_common";
  const int ndims = QVOP_Matrix_Ndims(src);
  // Five entries, because the loop below runs before the dimension count is refused; its bound of
  // 5 keeps a matrix with more dimensions inside the array.
  int64_t length[5] = {0, 0, 0, 0, 0};
  for (int k = 0; k < ndims && k < 5; ++k) {
    int start = 0, len = 0;
    if (QVOP_Matrix_GetActiveRange(src, k, &start, &len) != 0) {
      if (log) ACC_UNIT_C_LITE_LOG(kName, "Matrix_GetActivateRange failed\n");
      return false;
    }
    const int size = QVOP_Matrix_Size(src, k);
    // The walk begins at the matrix's first element, so an active range that starts later cannot
    // be described.
    if (start != 0 || len > size) {
      if (log) ACC_UNIT_C_LITE_LOG(kName, "i = %d, src_sizes[i]=%d, sizes[i]=%d\n", k, size, len);
      return false;
    }
    length[k] = len;
  }
  if (ndims != 4) {
    if (log) ACC_UNIT_C_LITE_LOG(kName, "ndims != 4, ndims = %d\n", ndims);
    return false;
  }
  // An axis named twice would walk its source dimension up to twice its
  // length, past the end of the source.
  unsigned seen = 0;
  // Four distinct values below 4 are necessarily a permutation. With {0, 1, 1, 3}, seen is binary
  // 11 when j reaches 2, so the second 1 is caught there.
  for (int j = 0; j < 4; ++j) {
    if (axis[j] >= 4) return false;  // the public check refuses such an axis
    if ((seen & (1u << axis[j])) != 0) {
      if (log) ACC_UNIT_C_LITE_LOG(kName, "axis %u repeated\n", axis[j]);
      return false;
    }
    seen |= 1u << axis[j];
  }
  for (int j = 0; j < 4; ++j) {
    // The active length counts, not the allocated size: a larger destination is accepted and the
    // part beyond n[j] stays untouched.
    walk->n[j] = length[axis[j]];
    const int size = QVOP_Matrix_Size(dst, j);
    if (size < walk->n[j]) {
      if (log)
        ACC_UNIT_C_LITE_LOG(kName, "Matrix_Size failed .dst matrix size = %d< sizes[axis[i] = %d\n",
                            size, static_cast<int>(walk->n[j]));
      return false;
    }
    // Byte steps become steps in 4-byte elements, since Permute does its arithmetic on uint32_t
    // pointers.
    walk->s[j] = QVOP_Matrix_Stepi(src, static_cast<int>(axis[j])) / 4;
    walk->d[j] = QVOP_Matrix_Stepi(dst, j) / 4;
  }
  walk->from = static_cast<const uint32_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  walk->to = static_cast<uint32_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  return walk->from != nullptr && walk->to != nullptr;
}

// Describes the pair first, so a refused pair returns before any access is declared or any element
// written. The destination's active ranges are set last to the permuted lengths; a later
// transposition that takes this matrix as its source reads its lengths from them.
int TransposePair(void* src, void* dst, const uint32_t* axis) {
  TransposeWalk walk;
  if (!DescribeTranspose(src, dst, axis, true, &walk)) return -1;
  QVOP_Matrix_Read(src);
  QVOP_Matrix_Write(dst);
  Permute(walk.from, walk.s, walk.to, walk.d, walk.n);
  for (int j = 0; j < 4; ++j) QVOP_Matrix_SetActiveRange(dst, j, 0, static_cast<int>(walk.n[j]));
  return 0;
}

// A borrowed view of one plane: width counts pixels, step counts bytes from row to row, and
// nothing here is owned.
struct PlaneView {
  uint8_t* ptr;
  int width, height, step;
};

// Source column offsets are computed once per plane into the unit's host
// scratch; rows then copy by table.
void NearestPlane(AlgUtilsACCUnit& unit, const PlaneView& s, const PlaneView& d, int ch) {
  // An empty destination must leave here, as its size is the divisor of the ratios below.
  if (d.width == 0 || d.height == 0) return;
  const float rx = static_cast<float>(s.width) / static_cast<float>(d.width);
  const float ry = static_cast<float>(s.height) / static_cast<float>(d.height);
  // The table lives in the unit's host scratch, so it holds only until that area is next
  // requested.
  auto* columns = reinterpret_cast<int32_t*>(
      update_host_buffer(unit, static_cast<uint32_t>(d.width) * sizeof(int32_t)));
  for (int x = 0; x < d.width; ++x) {
    // Samples at the pixel centre and truncates. From 8 columns to 4, rx is 2, so x = 0 reads
    // column 1 (0.5 x 2) and x = 3 reads column 7 (3.5 x 2). The factor ch turns the column into
    // an offset within the row: 21 for three channels.
    columns[x] = static_cast<int>((static_cast<float>(x) + 0.5f) * rx) * ch;
  }
  for (int y = 0; y < d.height; ++y) {
    const int sy = static_cast<int>((static_cast<float>(y) + 0.5f) * ry);
    // Widened before the product, so the offset of a far row in a large plane does not overflow
    // int.
    const uint8_t* row = s.ptr + static_cast<int64_t>(sy) * s.step;
    uint8_t* out = d.ptr + static_cast<int64_t>(y) * d.step;
    switch (ch) {
      case 1:
        for (int x = 0; x < d.width; ++x) out[x] = row[columns[x]];
        break;
      case 3:
        for (int x = 0; x < d.width; ++x, out += 3) {
          const uint8_t* p = row + columns[x];
          out[0] = p[0];
          out[1] = p[1];
          out[2] = p[2];
        }
        break;
      default:
        for (int x = 0; x < d.width; ++x) {
          for (int c = 0; c < ch; ++c) out[x * ch + c] = row[columns[x] + c];
        }
        break;
    }
  }
}

// The bilinear working block of a `width` x `height` destination of `ch`
// channels in the unit's scratch, kept between calls; null when it cannot
// be had. Taken before any plane is written.
int32_t* BilinearWork(AlgUtilsACCUnit& unit, int width, int height, int ch) {
  constexpr uint64_t kAlign = 16;
  // The extra 16 bytes pay for the alignment below: an address ending in 8 moves up by 8, and the
  // full block still fits behind it.
  const uint64_t bytes = ResizeBilinear_WorkWords(width, height, ch) * sizeof(int32_t) + kAlign;
  const uintptr_t at = reinterpret_cast<uintptr_t>(scratch_work(unit, bytes));
  if (at == 0) return nullptr;
  return reinterpret_cast<int32_t*>((at + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1));
}

// Method 1 takes the nearest pixel and ignores `work`, which is null then; other values mean
// bilinear and need the block from BilinearWork.
void ResizePlane(AlgUtilsACCUnit& unit, const PlaneView& s, const PlaneView& d, int ch, int method,
                 int32_t* work) {
  if (method == 1) {
    NearestPlane(unit, s, d, ch);
  } else {
    ResizeBilinear_c_in(s.ptr, s.width, s.height, s.step, d.ptr, d.width, d.height, d.step, ch,
                        work);
  }
}

// Two dimensions are a single plane. Three or four are a stack of planes over the last two
// dimensions, resized one by one. The channel count comes from the source's type and is used for
// both sides.
int ResizeMatrixPair(AlgUtilsACCUnit& unit, void* src, void* dst, int method) {
  const int ndims = QVOP_Matrix_Ndims(src);
  const int type = QVOP_Matrix_Type(src);
  if (type < 0) return -1;
  const int ch = QVOP_MATRIX_TYPE_CHANNEL(type);
  if (ndims == 2) {
    PlaneView s = {static_cast<uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0)), QVOP_Matrix_Cols(src),
                   QVOP_Matrix_Rows(src), QVOP_Matrix_Step(src)};
    PlaneView d = {static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0)), QVOP_Matrix_Cols(dst),
                   QVOP_Matrix_Rows(dst), QVOP_Matrix_Step(dst)};
    // A matrix without a row step (columns not adjacent) cannot be resized.
    if (s.ptr == nullptr || d.ptr == nullptr || s.width < 0 || s.height < 0 || s.step < 0 ||
        d.width < 0 || d.height < 0 || d.step < 0) {
      return -1;
    }
    int32_t* work = method == 1 ? nullptr : BilinearWork(unit, d.width, d.height, ch);
    if (method != 1 && work == nullptr) return -1;
    QVOP_Matrix_Read(src);
    QVOP_Matrix_Write(dst);
    ResizePlane(unit, s, d, ch, method, work);
    return 0;
  }
  if (ndims != 3 && ndims != 4) return -1;
  const int* ss = QVOP_Matrix_Sizes(src);
  const int* sst = QVOP_Matrix_Steps(src);
  const int* ds = QVOP_Matrix_Sizes(dst);
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  if (ss == nullptr || sst == nullptr || ds == nullptr || dst_steps == nullptr) return -1;
  // Planes are paired by index, so the leading sizes must agree; only height and width may differ.
  if (QVOP_Matrix_Ndims(dst) != ndims || ss[0] != ds[0]) return -1;
  if (ndims == 4 && ss[1] != ds[1]) return -1;
  // Four dimensions give w = 3 and h = 2, three give w = 2 and h = 1.
  const int w = ndims - 1, h = ndims - 2;  // width, height and row-step dimensions
  if (ss[w] < 0 || ss[h] < 0 || sst[h] < 0 || ds[w] < 0 || ds[h] < 0 || dst_steps[h] < 0) {
    return -1;
  }
  const int outer = ndims == 4 ? ss[1] : 1;
  // One block serves the whole stack, because each destination plane has the same width and
  // height.
  int32_t* work = method == 1 ? nullptr : BilinearWork(unit, ds[w], ds[h], ch);
  if (method != 1 && work == nullptr) return -1;
  for (int k = 0; k < ss[0]; ++k) {
    for (int c = 0; c < outer; ++c) {
      const int index4[4] = {k, c, 0, 0};
      const int index3[3] = {k, 0, 0};
      const int* index = ndims == 4 ? index4 : index3;
      PlaneView s = {static_cast<uint8_t*>(QVOP_Matrix_Ptr2(src, index)), ss[w], ss[h], sst[h]};
      PlaneView d = {static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, index)), ds[w], ds[h],
                     dst_steps[h]};
      if (s.ptr == nullptr || d.ptr == nullptr) return -1;
      QVOP_Matrix_Read(src);
      QVOP_Matrix_Write(dst);
      ResizePlane(unit, s, d, ch, method, work);
    }
  }
  return 0;
}

#undef ACC_UNIT_C_LITE_LOG

}  // namespace acc_unit_c_lite

// A dry run of the checks with logging off: the NEON kernel asks this before it writes anything,
// and a refusal there only declines the list.
bool TransposePairServable(void* src, void* dst, const uint32_t* axis) {
  acc_unit_c_lite::TransposeWalk walk;
  return acc_unit_c_lite::DescribeTranspose(src, dst, axis, false, &walk);
}

int32_t Transpose_common(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                         const uint32_t* axis) {
  (void)self;
  // Stops at the first pair that fails; the pairs before it are already permuted.
  for (uint32_t i = 0; i < num; ++i) {
    if (acc_unit_c_lite::TransposePair(src[i], dst[i], axis) != 0) return -1;
  }
  return 0;
}

int32_t MatrixResize_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                       int32_t method) {
  for (uint32_t i = 0; i < num; ++i) {
    if (acc_unit_c_lite::ResizeMatrixPair(UnitOf(self), src[i], dst[i], method) != 0) return -1;
  }
  return 0;
}

// On success the unit holds a buffer of at least the rounded size; on failure it holds none.
// Growing replaces the buffer without copying, so pointers from earlier calls and their contents
// are lost.
int32_t update_qvop_buffer(AlgUtilsACCUnit& unit, uint32_t size) {
  const uint64_t n = acc_unit_c_lite::RoundToScratchUnit(size);
  void* current = unit.scratch_buffer();
  if (current != nullptr && n <= UINT32_MAX && QVOP_Buffer_Size(current) >= n) {
    // A larger buffer is kept and only its active range follows the request: after 20000 bytes
    // (20480 held), a request for 5000 sets the range to 8192.
    QVOP_Buffer_SetActiveRange(current, 0, static_cast<unsigned int>(n));
    return 0;
  }
  if (current != nullptr) {
    // Detached before it is destroyed, so the unit keeps no dead handle if the creation below
    // fails.
    unit.set_scratch_buffer(nullptr, nullptr);
    QVOP_Buffer_Destroy(current);
  }
  qvop_buffer_t buffer = nullptr;
  // Sizes above 4294963200 round to 2^32, which the cast would turn into 0.
  const int ret = n > UINT32_MAX ? -1
                                 : QVOP_Buffer_Create(&buffer, static_cast<unsigned int>(n),
                                                      nullptr, nullptr, 0);
  if (ret != 0 || buffer == nullptr) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, __FILE__, "update_qvop_buffer",
               "Buffer_Create failed.\n");
    // A null buffer with a zero status must still reach the caller as a failure.
    return ret != 0 ? ret : -1;
  }
  if (unit.platform() != nullptr && unit.platform()->mem_handle() != nullptr) {
    // The handle has to be attached before the first pointer request, which is where the memory is
    // taken.
    QVOP_Buffer_AddMemHandle(buffer, unit.platform()->mem_handle());
  }
  // The memory is taken now: a kept buffer without it would make every
  // later request it covers fail too, however small.
  if (QVOP_Buffer_Ptr(buffer) == nullptr) {
    QVOP_Buffer_Destroy(buffer);
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, __FILE__, "update_qvop_buffer",
               "Buffer_Create failed.\n");
    return -1;
  }
  unit.set_scratch_buffer(buffer, &QVOP_Buffer_Destroy);
  return 0;
}

// Hands out the unit's single scratch buffer with its old contents discarded. A second call on the
// same unit reuses or replaces that memory, so only one block can be in use at a time.
void* scratch_work(AlgUtilsACCUnit& unit, uint64_t bytes) {
  if (bytes > UINT32_MAX || update_qvop_buffer(unit, static_cast<uint32_t>(bytes)) != 0 ||
      QVOP_Buffer_Discard(unit.scratch_buffer()) != 0)
    return nullptr;
  return QVOP_Buffer_Ptr(unit.scratch_buffer());
}

int32_t* scratch_words(AlgUtilsACCUnit& unit, uint64_t words) {
  constexpr uint64_t kAlign = 16;
  // Without this test a huge count would wrap to a small byte size and pass the limit in
  // scratch_work.
  if (words > (UINT64_MAX - kAlign) / sizeof(int32_t)) return nullptr;
  const uintptr_t at =
      reinterpret_cast<uintptr_t>(scratch_work(unit, words * sizeof(int32_t) + kAlign));
  if (at == 0) return nullptr;
  return reinterpret_cast<int32_t*>((at + kAlign - 1) & ~static_cast<uintptr_t>(kAlign - 1));
}

// Grows but never shrinks. Growth refills the area with zeros and may move it, which ends earlier
// pointers; a request that already fits returns the old bytes as they are.
uint8_t* update_host_buffer(AlgUtilsACCUnit& unit, uint32_t size) {
  const uint64_t n = acc_unit_c_lite::RoundToScratchUnit(size);
  std::vector<uint8_t>& area = unit.host_scratch();
  if (area.size() < n) area.assign(static_cast<size_t>(n), 0);
  return area.data();
}

}  // namespace algutils
