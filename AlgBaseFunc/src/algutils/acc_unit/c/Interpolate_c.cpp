// Tensor interpolation of the plain unit (see Interpolate_c.h).
#include "algutils/Interpolate_c.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "algutils/element_access.h"
#include "algutils/interpolate_common.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

// Float planes with dense rows take eight output columns a step where the
// processor has AVX2 and a fused multiply-add (the build targets
// x86-64-v2): compiled by function target attributes, chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define INTERPOLATE_C_AVX2 1
#include <immintrin.h>
#else
#define INTERPOLATE_C_AVX2 0
#endif

namespace algutils {

namespace interpolate_plain {

using namespace interpolate_common;

const char kInterpolateFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/Interpolate_c";

// Index pair and weights of one output row or column: 16 bytes, so the
// tables take (OH + OW) * 16 bytes of scratch.
struct Tap {
  int32_t i0;
  int32_t i1;
  float f;          // weight of i1
  float one_minus;  // weight of i0
};
static_assert(sizeof(Tap) == 16, "16 bytes per table entry");

Tap BilinearTap(int j, float s, bool plain_coordinates, int in) {
  Tap tap;
  if (plain_coordinates) {
    const float c = static_cast<float>(j) * s;
    tap.i0 = std::max(static_cast<int32_t>(c), 0);
    tap.f = c - static_cast<float>(tap.i0);
  } else {
    // Half-pixel centres: one double rounding for the coordinate.
    const double c = fma(static_cast<double>(j) + 0.5, static_cast<double>(s), -0.5);
    tap.i0 = std::max(static_cast<int32_t>(c), 0);
    tap.f = std::max(static_cast<float>(c), 0.0f) - static_cast<float>(tap.i0);
  }
  tap.i0 = std::min(tap.i0, in - 1);
  tap.i1 = std::min(tap.i0 + 1, in - 1);
  tap.one_minus = 1.0f - tap.f;
  return tap;
}

// Output row j of plane (n, c) of a bilinear resize: its source rows i0
// and i1 and where it goes.
struct RowPlaces {
  const uint8_t* in0;
  const uint8_t* in1;
  uint8_t* out;
};

inline RowPlaces RowPlacesOf(const Tensor4& s, const Tensor4& d, int n, int c, const Tap& row,
                             int j) {
  const uint8_t* plane = s.base + n * s.step[0] + c * s.step[1];
  return {plane + row.i0 * s.step[2], plane + row.i1 * s.step[2],
          d.base + n * d.step[0] + c * d.step[1] + j * d.step[2]};
}

// Nearest: the tables hold the source index in i0.
void Nearest(const Tensor4& s, const Tensor4& d, const Tap* rows, const Tap* cols, int out_h,
             int out_w) {
  for (int n = 0; n < s.size[0]; ++n)
    for (int c = 0; c < s.size[1]; ++c) {
      const uint8_t* plane = s.base + n * s.step[0] + c * s.step[1];
      uint8_t* out_plane = d.base + n * d.step[0] + c * d.step[1];
      for (int j = 0; j < out_h; ++j) {
        const uint8_t* in = plane + rows[j].i0 * s.step[2];
        uint8_t* out = out_plane + j * d.step[2];
        for (int k = 0; k < out_w; ++k)
          StoreElement<float>(out + k * d.step[3], LoadElement<float>(in + cols[k].i0 * s.step[3]));
      }
    }
}

#define INTERPOLATE_C_HOT inline __attribute__((always_inline))

// The four products in a fixed order, the last three additions fused.
INTERPOLATE_C_HOT float Blend(float s00, float s01, float s10, float s11, const Tap& row,
                              const Tap& col) {
  float v = (row.f * s10) * col.one_minus;
  v = fmaf(row.one_minus * s00, col.one_minus, v);
  v = fmaf(row.one_minus * s01, col.f, v);
  return fmaf(col.f, row.f * s11, v);
}

INTERPOLATE_C_HOT void BilinearPlanes(const Tensor4& s, const Tensor4& d, const Tap* rows,
                                      const Tap* cols, int out_h, int out_w) {
  for (int n = 0; n < s.size[0]; ++n)
    for (int c = 0; c < s.size[1]; ++c)
      for (int j = 0; j < out_h; ++j) {
        const Tap& row = rows[j];
        const RowPlaces at = RowPlacesOf(s, d, n, c, row, j);
        for (int k = 0; k < out_w; ++k) {
          const Tap& col = cols[k];
          const ptrdiff_t x0 = col.i0 * s.step[3];
          const ptrdiff_t x1 = col.i1 * s.step[3];
          StoreElement<float>(
              at.out + k * d.step[3],
              Blend(LoadElement<float>(at.in0 + x0), LoadElement<float>(at.in0 + x1),
                    LoadElement<float>(at.in1 + x0), LoadElement<float>(at.in1 + x1), row, col));
        }
      }
}

void Bilinear(const Tensor4& s, const Tensor4& d, const Tap* rows, const Tap* cols, int out_h,
              int out_w) {
  BilinearPlanes(s, d, rows, cols, out_h, out_w);
}

#if INTERPOLATE_C_AVX2
// The same steps where the processor has a fused multiply-add: the build
// targets x86-64-v2, so fmaf is otherwise a library call per product. Both
// round the fused result once, so the values are the same.
__attribute__((noinline, target("fma"))) void BilinearFused(const Tensor4& s, const Tensor4& d,
                                                            const Tap* rows, const Tap* cols,
                                                            int out_h, int out_w) {
  BilinearPlanes(s, d, rows, cols, out_h, out_w);
}

// Whether both planes' rows are dense floats, as the wide steps read and
// write them.
bool WideUsable(const Tensor4& s, const Tensor4& d) {
  return s.size[3] > 0 && s.step[3] == static_cast<ptrdiff_t>(sizeof(float)) &&
         d.step[3] == static_cast<ptrdiff_t>(sizeof(float)) && __builtin_cpu_supports("avx2") &&
         __builtin_cpu_supports("fma");
}

// Scratch of the wide steps after the tap tables (4-byte values): both
// column weights apart; one output row's weighted source rows, apart with
// eight spare values each or as (in_w + 1) pairs; and the window tables,
// one first column and sixteen offsets per group of eight columns.
size_t WideScratchFloats(int in_w, int out_w) {
  return 2 * static_cast<size_t>(out_w) + 2 * (static_cast<size_t>(in_w) + 8) +
         17 * static_cast<size_t>(out_w / 8);
}

#define INTERPOLATE_WIDE_HOT inline __attribute__((always_inline, target("avx2,fma")))

// pairs[2x] = row.one_minus * in0[x], pairs[2x + 1] = row.f * in1[x], the
// products Blend forms first; the pair after the last repeats it, so that
// pair i0 + 1 is pair i1 at the right edge too.
INTERPOLATE_WIDE_HOT void WeightedPairs(const uint8_t* in0, const uint8_t* in1, const Tap& row,
                                        int in_w, float* pairs) {
  const __m256 one_minus = _mm256_set1_ps(row.one_minus), f = _mm256_set1_ps(row.f);
  const float* top = reinterpret_cast<const float*>(in0);
  const float* bottom = reinterpret_cast<const float*>(in1);
  int x = 0;
  for (; x + 8 <= in_w; x += 8) {
    const __m256 a = _mm256_mul_ps(one_minus, _mm256_loadu_ps(top + x));
    const __m256 b = _mm256_mul_ps(f, _mm256_loadu_ps(bottom + x));
    const __m256 low = _mm256_unpacklo_ps(a, b);   // pairs 0, 1 | 4, 5
    const __m256 high = _mm256_unpackhi_ps(a, b);  // pairs 2, 3 | 6, 7
    _mm256_storeu_ps(pairs + 2 * x, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(pairs + 2 * x + 8, _mm256_permute2f128_ps(low, high, 0x31));
  }
  for (; x < in_w; ++x) {
    pairs[2 * x] = row.one_minus * LoadElement<float>(in0 + x * sizeof(float));
    pairs[2 * x + 1] = row.f * LoadElement<float>(in1 + x * sizeof(float));
  }
  pairs[2 * in_w] = pairs[2 * in_w - 2];
  pairs[2 * in_w + 1] = pairs[2 * in_w - 1];
}

// Columns i0 and i0 + 1 of the pairs: weighted samples 00, 10, 01, 11.
// i0 is never negative: read unsigned, it indexes without a sign extension.
INTERPOLATE_WIDE_HOT __m128 QuadAt(const float* pairs, const Tap& col) {
  return _mm_loadu_ps(pairs + 2 * static_cast<size_t>(static_cast<uint32_t>(col.i0)));
}

// Blend's steps for eight columns, lane by lane (each fused step rounds
// once, as fmaf does).
INTERPOLATE_WIDE_HOT __m256 BlendEight(__m256 s00, __m256 s01, __m256 s10, __m256 s11,
                                       const float* col_f, const float* col_one_minus) {
  const __m256 f = _mm256_loadu_ps(col_f);
  const __m256 one_minus = _mm256_loadu_ps(col_one_minus);
  __m256 v = _mm256_mul_ps(s10, one_minus);
  v = _mm256_fmadd_ps(s00, one_minus, v);
  v = _mm256_fmadd_ps(s01, f, v);
  return _mm256_fmadd_ps(f, s11, v);
}

// One output row from its weighted pairs, eight columns a step: the quads
// of the eight columns transposed into one vector per sample, then Blend's
// steps lane by lane (each fused step rounds once, as fmaf does).
INTERPOLATE_WIDE_HOT void WideRow(const float* pairs, const Tap* cols, const float* col_f,
                                  const float* col_one_minus, int out_w, uint8_t* out_row) {
  float* out = reinterpret_cast<float*>(out_row);
  int k = 0;
  for (; k + 8 <= out_w; k += 8) {
    const Tap* c = cols + k;
    const __m256 q04 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(QuadAt(pairs, c[0])), QuadAt(pairs, c[4]), 1);
    const __m256 q15 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(QuadAt(pairs, c[1])), QuadAt(pairs, c[5]), 1);
    const __m256 q26 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(QuadAt(pairs, c[2])), QuadAt(pairs, c[6]), 1);
    const __m256 q37 =
        _mm256_insertf128_ps(_mm256_castps128_ps256(QuadAt(pairs, c[3])), QuadAt(pairs, c[7]), 1);
    const __m256d left01 = _mm256_castps_pd(_mm256_unpacklo_ps(q04, q15));
    const __m256d right01 = _mm256_castps_pd(_mm256_unpackhi_ps(q04, q15));
    const __m256d left23 = _mm256_castps_pd(_mm256_unpacklo_ps(q26, q37));
    const __m256d right23 = _mm256_castps_pd(_mm256_unpackhi_ps(q26, q37));
    const __m256 s00 = _mm256_castpd_ps(_mm256_unpacklo_pd(left01, left23));
    const __m256 s10 = _mm256_castpd_ps(_mm256_unpackhi_pd(left01, left23));
    const __m256 s01 = _mm256_castpd_ps(_mm256_unpacklo_pd(right01, right23));
    const __m256 s11 = _mm256_castpd_ps(_mm256_unpackhi_pd(right01, right23));
    _mm256_storeu_ps(out + k, BlendEight(s00, s01, s10, s11, col_f + k, col_one_minus + k));
  }
  for (; k < out_w; ++k) {
    const Tap& col = cols[k];
    const float* q = pairs + 2 * col.i0;
    float v = q[1] * col.one_minus;
    v = fmaf(q[0], col.one_minus, v);
    v = fmaf(q[2], col.f, v);
    StoreElement<float>(out_row + k * sizeof(float), fmaf(col.f, q[3], v));
  }
}

// Where each group of eight output columns reads: first[g] is its first
// column's i0, rel0/rel1 hold its columns' i0/i1 less first[g]. True when
// every group's samples lie within the eight source columns from first[g],
// so that one load of eight weighted samples serves the group.
bool WindowTables(const Tap* cols, int out_w, int32_t* first, int32_t* rel0, int32_t* rel1) {
  for (int g = 0; g < out_w / 8; ++g) {
    const Tap* c = cols + 8 * g;
    first[g] = c[0].i0;
    for (int l = 0; l < 8; ++l) {
      rel0[8 * g + l] = c[l].i0 - c[0].i0;
      rel1[8 * g + l] = c[l].i1 - c[0].i0;
      if (rel0[8 * g + l] < 0 || rel1[8 * g + l] > 7) return false;
    }
  }
  return true;
}

// top[x] = row.one_minus * in0[x], bottom[x] = row.f * in1[x]: the
// products Blend forms first.
INTERPOLATE_WIDE_HOT void WeightedRows(const uint8_t* in0, const uint8_t* in1, const Tap& row,
                                       int in_w, float* top, float* bottom) {
  const __m256 one_minus = _mm256_set1_ps(row.one_minus), f = _mm256_set1_ps(row.f);
  const float* from_top = reinterpret_cast<const float*>(in0);
  const float* from_bottom = reinterpret_cast<const float*>(in1);
  int x = 0;
  for (; x + 8 <= in_w; x += 8) {
    _mm256_storeu_ps(top + x, _mm256_mul_ps(one_minus, _mm256_loadu_ps(from_top + x)));
    _mm256_storeu_ps(bottom + x, _mm256_mul_ps(f, _mm256_loadu_ps(from_bottom + x)));
  }
  for (; x < in_w; ++x) {
    top[x] = row.one_minus * LoadElement<float>(in0 + x * sizeof(float));
    bottom[x] = row.f * LoadElement<float>(in1 + x * sizeof(float));
  }
}

// One output row from its weighted source rows, eight columns a step: the
// eight samples from the group's first column permuted into place, then
// Blend's steps lane by lane.
INTERPOLATE_WIDE_HOT void WindowRow(const float* top, const float* bottom, const Tap* cols,
                                    const float* col_f, const float* col_one_minus,
                                    const int32_t* first, const int32_t* rel0, const int32_t* rel1,
                                    int out_w, uint8_t* out_row) {
  float* out = reinterpret_cast<float*>(out_row);
  int k = 0;
  for (; k + 8 <= out_w; k += 8) {
    const size_t from = static_cast<uint32_t>(first[k / 8]);
    const __m256 window_top = _mm256_loadu_ps(top + from);
    const __m256 window_bottom = _mm256_loadu_ps(bottom + from);
    const __m256i at0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rel0 + k));
    const __m256i at1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rel1 + k));
    const __m256 s00 = _mm256_permutevar8x32_ps(window_top, at0);
    const __m256 s01 = _mm256_permutevar8x32_ps(window_top, at1);
    const __m256 s10 = _mm256_permutevar8x32_ps(window_bottom, at0);
    const __m256 s11 = _mm256_permutevar8x32_ps(window_bottom, at1);
    _mm256_storeu_ps(out + k, BlendEight(s00, s01, s10, s11, col_f + k, col_one_minus + k));
  }
  for (; k < out_w; ++k) {
    const Tap& col = cols[k];
    float v = bottom[col.i0] * col.one_minus;
    v = fmaf(top[col.i0], col.one_minus, v);
    v = fmaf(top[col.i1], col.f, v);
    StoreElement<float>(out_row + k * sizeof(float), fmaf(col.f, bottom[col.i1], v));
  }
}

// Bilinear of planes with dense rows; `scratch` holds WideScratchFloats.
__attribute__((noinline, target("avx2,fma"))) void BilinearWide(const Tensor4& s, const Tensor4& d,
                                                                const Tap* rows, const Tap* cols,
                                                                int out_h, int out_w,
                                                                float* scratch) {
  const int in_w = s.size[3];
  const int groups = out_w / 8;
  float* col_f = scratch;
  float* col_one_minus = col_f + out_w;
  float* top = col_one_minus + out_w;
  float* bottom = top + in_w + 8;
  float* pairs = top;
  int32_t* first = reinterpret_cast<int32_t*>(bottom + in_w + 8);
  int32_t* rel0 = first + groups;
  int32_t* rel1 = rel0 + 8 * groups;
  for (int k = 0; k < out_w; ++k) {
    col_f[k] = cols[k].f;
    col_one_minus[k] = cols[k].one_minus;
  }
  // Windows reach up to seven values past the last sample, never chosen.
  const bool windows = WindowTables(cols, out_w, first, rel0, rel1);
  std::fill(top + in_w, top + in_w + 8, 0.0f);
  std::fill(bottom + in_w, bottom + in_w + 8, 0.0f);
  for (int n = 0; n < s.size[0]; ++n)
    for (int c = 0; c < s.size[1]; ++c)
      for (int j = 0; j < out_h; ++j) {
        const RowPlaces at = RowPlacesOf(s, d, n, c, rows[j], j);
        if (windows) {
          WeightedRows(at.in0, at.in1, rows[j], in_w, top, bottom);
          WindowRow(top, bottom, cols, col_f, col_one_minus, first, rel0, rel1, out_w, at.out);
        } else {
          WeightedPairs(at.in0, at.in1, rows[j], in_w, pairs);
          WideRow(pairs, cols, col_f, col_one_minus, out_w, at.out);
        }
      }
}

#undef INTERPOLATE_WIDE_HOT
#endif

#undef INTERPOLATE_C_HOT

int32_t InterpolatePair(AlgUtilsACCUnit& unit, void* src, void* dst,
                        const qvivs_alg_utils_interpolate_param_tag& p) {
  Tensor4 s;
  Tensor4 d;
  if (!Fits(src, dst, p, kInterpolateFile)) return -2;
  const int in_h = QVOP_Matrix_Size(src, 2);
  const int in_w = QVOP_Matrix_Size(src, 3);
  int out_h = 0;
  int out_w = 0;
  OutputSize(src, p, out_h, out_w);
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  if (!Describe(src, s) || !Describe(dst, d)) return -1;
  if (out_h == in_h && out_w == in_w) {
    CopyAll(s, d);
    return 0;
  }
  if (p.interp_method != QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR &&
      p.interp_method != QVIVS_ALG_UTILS_INTERP_MODE_NEAREST) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kInterpolateFile, "InterPolate",
               "not suuport type:%d \n", p.interp_method);
    return -1;
  }
  uint32_t table_bytes = static_cast<uint32_t>(out_h + out_w) * sizeof(Tap);
#if INTERPOLATE_C_AVX2
  const bool wide = p.interp_method == QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR && WideUsable(s, d);
  if (wide) table_bytes += static_cast<uint32_t>(WideScratchFloats(in_w, out_w) * sizeof(float));
#endif
  if (update_qvop_buffer(unit, table_bytes) != 0) return -1;
  void* scratch = unit.scratch_buffer();
  if (QVOP_Buffer_Write(scratch) != 0) return -1;
  Tap* rows = static_cast<Tap*>(QVOP_Buffer_Ptr(scratch));
  if (rows == nullptr) return -1;
  Tap* cols = rows + out_h;
  const float sy = ScaleFactor(in_h, out_h, p.align_corners);
  const float sx = ScaleFactor(in_w, out_w, p.align_corners);
  if (p.interp_method == QVIVS_ALG_UTILS_INTERP_MODE_NEAREST) {
    for (int j = 0; j < out_h; ++j) rows[j].i0 = NearestIndex(j, sy, p.align_corners, in_h);
    for (int k = 0; k < out_w; ++k) cols[k].i0 = NearestIndex(k, sx, p.align_corners, in_w);
    Nearest(s, d, rows, cols, out_h, out_w);
    return 0;
  }
  const bool plain_coordinates = p.align_corners != 0 || p.align_mode != 0;
  for (int j = 0; j < out_h; ++j) rows[j] = BilinearTap(j, sy, plain_coordinates, in_h);
  for (int k = 0; k < out_w; ++k) cols[k] = BilinearTap(k, sx, plain_coordinates, in_w);
#if INTERPOLATE_C_AVX2
  if (wide) {
    BilinearWide(s, d, rows, cols, out_h, out_w, reinterpret_cast<float*>(cols + out_w));
    return 0;
  }
  if (__builtin_cpu_supports("fma")) {
    BilinearFused(s, d, rows, cols, out_h, out_w);
    return 0;
  }
#endif
  Bilinear(s, d, rows, cols, out_h, out_w);
  return 0;
}

}  // namespace interpolate_plain

int32_t InterPolate_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                      const qvivs_alg_utils_interpolate_param_tag* interpolate_param) {
  for (uint32_t i = 0; i < num; ++i) {
    const int32_t ret =
        interpolate_plain::InterpolatePair(UnitOf(self), src[i], dst[i], *interpolate_param);
    if (ret != 0) return ret;
  }
  return 0;
}

}  // namespace algutils
