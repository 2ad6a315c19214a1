// Region pooling of the NEON unit (see RoiAlign_arm.h).
#include "algutils/RoiAlign_arm.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>

#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "algutils/RoiAlign_c.h"
#include "qv_neon.h"
#include "qvop_matrix.h"

namespace algutils {

namespace roi_align_arm {

// One sample row (column): offset of the first tap into the packed block
// in floats, offset of the second, and their weights. A sample outside the
// map has both weights 0.
struct Tap {
  int32_t off0;
  int32_t off1;
  float w0;
  float w1;
};

// Geometry of one region in feature-map pixels, filled while the regions are checked and read
// later to build and use the taps. gh and gw are the samples per bin in each direction and are at
// least 1, so Pool can divide by their product.
struct Region {
  int batch = 0;
  float x0 = 0, y0 = 0, bin_w = 0, bin_h = 0;
  int gh = 0, gw = 0;
  size_t taps = 0;  // first row tap in the call's table; the columns follow
};

// Taps of one direction: `pooled` bins of `grid` samples over a side of
// `size` pixels, `unit` floats apart in the block.
void Taps(float start, float bin, int pooled, int grid, int size, int32_t unit, Tap* out) {
  const float fsize = static_cast<float>(size);
  const float fgrid = static_cast<float>(grid);
  for (int p = 0; p < pooled; ++p) {
    const float base = fmaf(static_cast<float>(p), bin, start);
    for (int i = 0; i < grid; ++i) {
      // Samples sit at the centres of equal parts of a bin: with start 2, bin 1.5 and grid 2, bin
      // 0 is sampled at 2.375 and 3.125.
      const float v = ((static_cast<float>(i) + 0.5f) * bin) / fgrid + base;
      Tap& t = out[p * grid + i];
      // NaN fails both tests: it contributes 0 like a sample outside.
      if (!(v >= -1.0f && v <= fsize)) {
        // Offsets of 0 still point into the block, so Pool can load all four corners without a
        // branch; for finite pixels the zero weights cancel them.
        t = Tap{0, 0, 0.0f, 0.0f};
        continue;
      }
      // Positions from -1 up to 0 keep low 0 with the full weight on it, which clamps them to the
      // first pixel.
      int low = 0;
      float w1 = 0.0f;
      if (v > 0.0f) {
        low = static_cast<int>(v);
        w1 = v - static_cast<float>(low);
      }
      float w0 = 1.0f - w1;
      // A side of 8 and v = 7.6 give low 7; it becomes 6 with weights 0 and 1, so pixel 7 is taken
      // alone and the second tap stays inside the map. A v equal to size lands here too.
      if (low >= size - 1) {
        // The last pixel in full; a side of one pixel takes it twice.
        low = size >= 2 ? size - 2 : 0;
        w0 = 0.0f;
        w1 = 1.0f;
      }
      const int high = size >= 2 ? low + 1 : low;
      // Rows pass a unit of W * 4 floats and columns a unit of 4, so a row offset plus a column
      // offset addresses one packed pixel.
      t = Tap{low * unit, high * unit, w0, w1};
    }
  }
}

// Pools one region's bins from the packed block into `pooled` (4 lanes a bin).
void Pool(const float* block, const Tap* rows, const Tap* cols, const Region& r, int pooled_h,
          int pooled_w, float* pooled) {
  const int per_bin = r.gh * r.gw;
  // Samples outside the map still count in the divisor, so a bin lying partly outside is pulled
  // towards 0 instead of being averaged over its inside part.
  const float32x4_t inverse = vdupq_n_f32(1.0f / static_cast<float>(per_bin));
  for (int ph = 0; ph < pooled_h; ++ph)
    for (int pw = 0; pw < pooled_w; ++pw) {
      float32x4_t sum = vdupq_n_f32(0.0f);
      for (int i = 0; i < r.gh; ++i) {
        const Tap& y = rows[ph * r.gh + i];
        const float32x4_t hy = vdupq_n_f32(y.w0);
        const float32x4_t ly = vdupq_n_f32(y.w1);
        for (int j = 0; j < r.gw; ++j) {
          const Tap& x = cols[pw * r.gw + j];
          const float32x4_t left = vmlaq_f32(vmulq_f32(vld1q_f32(block + y.off0 + x.off0), hy),
                                             vld1q_f32(block + y.off1 + x.off0), ly);
          const float32x4_t right = vmlaq_f32(vmulq_f32(vld1q_f32(block + y.off0 + x.off1), hy),
                                              vld1q_f32(block + y.off1 + x.off1), ly);
          const float32x4_t sample =
              vmlaq_f32(vmulq_f32(left, vdupq_n_f32(x.w0)), right, vdupq_n_f32(x.w1));
          // A lone sample is taken as it is: adding it to the +0 start would turn a -0 into +0,
          // and the scaling below is skipped as well.
          if (per_bin == 1) {
            sum = sample;
          } else {
            sum = vaddq_f32(sum, sample);
          }
        }
      }
      if (per_bin != 1) sum = vmulq_f32(sum, inverse);
      vst1q_f32(pooled + (ph * pooled_w + pw) * 4, sum);
    }
}

}  // namespace roi_align_arm

void PackC4_arm(float* block, const float* source, int pixels, int channels, ptrdiff_t stride) {
  for (int x = 0; x < pixels; ++x) {
    float lanes[4];
    // A short group repeats its last channel to fill the four lanes: with channels 2 they hold
    // channels 0, 1, 1, 1. The read stays within the given planes, and channels must be at least
    // 1. UnpackC4_arm drops the repeated lanes again.
    for (int k = 0; k < 4; ++k) lanes[k] = source[(k < channels ? k : channels - 1) * stride + x];
    vst1q_f32(block + x * 4, vld1q_f32(lanes));
  }
}

void UnpackC4_arm(float* destination, const float* block, int pixels, int channels,
                  ptrdiff_t stride) {
  for (int x = 0; x < pixels; ++x)
    for (int k = 0; k < channels; ++k) destination[k * stride + x] = block[x * 4 + k];
}

// Checks every region first, then builds the taps, then walks batch by batch, packing up to four
// channels into one block from which all regions of that batch are pooled. Returns 0 on success
// and -1 for rejected input, a failed allocation or a failed matrix call.
int32_t AlgUtilsRoiAlign_arm(IAlgUtils& self, void* const* src, void* dst,
                             const qvivs_alg_utils_roialign_param_tag* roi_align_param) {
  using namespace roi_align_arm;
  (void)self;
  void* feature = src[0];
  void* rois = src[1];
  const qvivs_alg_utils_roialign_param_tag& p = *roi_align_param;
  if (QVOP_Matrix_Ndims(feature) != 4 || QVOP_Matrix_Ndims(rois) < 2 ||
      QVOP_Matrix_Ndims(dst) != 4)
    return -1;
  const int N = QVOP_Matrix_Size(feature, 0);
  const int C = QVOP_Matrix_Size(feature, 1);
  const int H = QVOP_Matrix_Size(feature, 2);
  const int W = QVOP_Matrix_Size(feature, 3);
  const int R = QVOP_Matrix_Size(rois, 0);
  const int K = QVOP_Matrix_Size(rois, 1);
  const int pooled_h = p.pooled_h;
  const int pooled_w = p.pooled_w;
  if (N < 1 || (K != 4 && K != 5) || C < 1 || H < 1 || W < 1 || pooled_h < 1 || pooled_w < 1)
    return -1;
  if (QVOP_Matrix_Size(dst, 0) != R || QVOP_Matrix_Size(dst, 1) != C ||
      QVOP_Matrix_Size(dst, 2) != pooled_h || QVOP_Matrix_Size(dst, 3) != pooled_w)
    return -1;
  int start = 0;
  int length = 0;
  if (QVOP_Matrix_GetActiveRange(rois, 0, &start, &length) != 0) return -1;
  if (start < 0 || length < 0 || start + length > R) return -1;
  if (QVOP_Matrix_Read(feature) != 0 || QVOP_Matrix_Read(rois) != 0) return -1;
  const auto* roi_base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(rois, nullptr));
  const ptrdiff_t roi_row = QVOP_Matrix_Stepi(rois, 0);
  const ptrdiff_t roi_col = QVOP_Matrix_Stepi(rois, 1);
  if (length > 0 && roi_base == nullptr) return -1;
  const float s = p.spatial_scale;
  const int ratio = static_cast<int>(p.sampling_ratio);
  // Every region is checked before anything is written.
  std::vector<Region> regions;
  std::vector<std::vector<int>> by_batch;
  size_t tap_count = 0;
  try {
    regions.resize(static_cast<size_t>(length));
    by_batch.resize(static_cast<size_t>(N));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int i = 0; i < length; ++i) {
    const uint8_t* row = roi_base + static_cast<ptrdiff_t>(start + i) * roi_row;
    float v[5];
    for (int k = 0; k < K; ++k) memcpy(&v[k], row + k * roi_col, sizeof(float));
    const float* box = K == 5 ? v + 1 : v;
    Region& r = regions[static_cast<size_t>(i)];
    r.batch = 0;
    if (K == 5) {
      // The cast below truncates, so with N = 2 a value of -0.5 selects batch 0 and 1.9 selects
      // batch 1, while 2.0 and NaN are refused.
      if (!(v[0] > -1.0f && v[0] < static_cast<float>(N))) {
        printf("[RoiAlign] Invalid ROI batch!\n");
        fflush(stdout);
        return -1;
      }
      r.batch = static_cast<int>(v[0]);
    }
    r.x0 = box[0] * s;
    r.y0 = box[1] * s;
    float roi_w = fmaf(box[2], s, -r.x0);
    float roi_h = box[3] * s - r.y0;
    // Negated so that NaN becomes 1 too. This floor keeps the bins wider than 0, hence the ceil
    // below yields at least one sample.
    if (!(roi_w > 1.0f)) roi_w = 1.0f;
    if (!(roi_h > 1.0f)) roi_h = 1.0f;
    r.bin_w = roi_w / static_cast<float>(pooled_w);
    r.bin_h = roi_h / static_cast<float>(pooled_h);
    // Without a positive ratio the sample count follows the bin size: a scaled width of 20 over 7
    // bins is about 2.86 pixels a bin and gives 3 samples.
    const double gh = ratio > 0 ? ratio : ceil(static_cast<double>(r.bin_h));
    const double gw = ratio > 0 ? ratio : ceil(static_cast<double>(r.bin_w));
    // Kept in double so that a huge or infinite box is caught here, before the casts to int could
    // overflow.
    const double entries = static_cast<double>(pooled_h) * pooled_w * gh * gw;
    if (!(entries < static_cast<double>(kRoiAlignMaxEntries))) return -1;
    r.gh = static_cast<int>(gh);
    r.gw = static_cast<int>(gw);
    r.taps = tap_count;
    tap_count += static_cast<size_t>(r.gh) * pooled_h + static_cast<size_t>(r.gw) * pooled_w;
  }
  std::vector<float> block;
  std::vector<float> pooled;
  std::vector<Tap> taps;
  try {
    for (int i = 0; i < length; ++i)
      by_batch[static_cast<size_t>(regions[static_cast<size_t>(i)].batch)].push_back(i);
    if (length > 0) {
      block.resize(static_cast<size_t>(H) * W * 4);
      pooled.resize(static_cast<size_t>(pooled_h) * pooled_w * 4);
      taps.resize(tap_count);
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The regions are checked and the buffers allocated by now, so a refusal above leaves dst
  // untouched. Its active range mirrors that of the rois, also when that range is empty.
  if (QVOP_Matrix_SetActiveRange(dst, 0, start, length) != 0 || QVOP_Matrix_Write(dst) != 0)
    return -1;
  if (length == 0) return 0;
  auto* out = static_cast<float*>(QVOP_Matrix_Ptr2(dst, nullptr));
  const auto* fbase = static_cast<const float*>(QVOP_Matrix_Ptr2(feature, nullptr));
  if (out == nullptr || fbase == nullptr) return -1;
  const ptrdiff_t f0 = QVOP_Matrix_Stepi(feature, 0) / 4;
  const ptrdiff_t f1 = QVOP_Matrix_Stepi(feature, 1) / 4;
  const ptrdiff_t f2 = QVOP_Matrix_Stepi(feature, 2) / 4;
  const ptrdiff_t f3 = QVOP_Matrix_Stepi(feature, 3) / 4;
  const ptrdiff_t d0 = QVOP_Matrix_Stepi(dst, 0) / 4;
  const ptrdiff_t d1 = QVOP_Matrix_Stepi(dst, 1) / 4;
  const ptrdiff_t d2 = QVOP_Matrix_Stepi(dst, 2) / 4;
  const ptrdiff_t d3 = QVOP_Matrix_Stepi(dst, 3) / 4;
  // Positions and weights once per region, outside the channel loop.
  for (const Region& r : regions) {
    // The gh * pooled_h row taps come first and the column taps directly after them; the call of
    // Pool below relies on this layout.
    Tap* rows = taps.data() + r.taps;
    Taps(r.y0, r.bin_h, pooled_h, r.gh, H, W * 4, rows);
    Taps(r.x0, r.bin_w, pooled_w, r.gw, W, 4, rows + static_cast<ptrdiff_t>(r.gh) * pooled_h);
  }
  for (int b = 0; b < N; ++b) {
    const std::vector<int>& list = by_batch[static_cast<size_t>(b)];
    if (list.empty()) continue;
    for (int c = 0; c < C; c += 4) {
      const int cn = std::min(4, C - c);
      const float* planes = fbase + b * f0 + c * f1;
      // Adjacent pixels and rows without a gap let the whole plane be packed in one run. The other
      // branches go by row or by pixel and fill the block with the same layout.
      if (f3 == 1 && f2 == W) {
        PackC4_arm(block.data(), planes, H * W, cn, f1);
      } else if (f3 == 1) {
        for (int y = 0; y < H; ++y)
          PackC4_arm(block.data() + static_cast<ptrdiff_t>(y) * W * 4, planes + y * f2, W, cn, f1);
      } else {
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            PackC4_arm(block.data() + (static_cast<ptrdiff_t>(y) * W + x) * 4,
                       planes + y * f2 + x * f3, 1, cn, f1);
      }
      for (int i : list) {
        const Region& r = regions[static_cast<size_t>(i)];
        const Tap* rows = taps.data() + r.taps;
        Pool(block.data(), rows, rows + static_cast<ptrdiff_t>(r.gh) * pooled_h, r, pooled_h,
             pooled_w, pooled.data());
        // The index i counts from the start of the active range, so the result goes to row start +
        // i, the same row the region was read from.
        float* patch = out + static_cast<ptrdiff_t>(start + i) * d0 + c * d1;
        if (d3 == 1 && d2 == pooled_w) {
          UnpackC4_arm(patch, pooled.data(), pooled_h * pooled_w, cn, d1);
        } else if (d3 == 1) {
          for (int y = 0; y < pooled_h; ++y)
            UnpackC4_arm(patch + y * d2, pooled.data() + static_cast<ptrdiff_t>(y) * pooled_w * 4,
                         pooled_w, cn, d1);
        } else {
          for (int y = 0; y < pooled_h; ++y)
            for (int x = 0; x < pooled_w; ++x)
              UnpackC4_arm(patch + y * d2 + x * d3,
                           pooled.data() + (static_cast<ptrdiff_t>(y) * pooled_w + x) * 4, 1, cn,
                           d1);
        }
      }
    }
  }
  return 0;
}

}  // namespace algutils
