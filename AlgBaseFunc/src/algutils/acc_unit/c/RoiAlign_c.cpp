// Region pooling of the plain unit (see RoiAlign_c.h).
#include "algutils/RoiAlign_c.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <new>
#include <vector>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "algutils/fma_clones.h"
#include "qvop_matrix.h"

namespace algutils {

namespace roi_align_plain {

// Pools rectangular regions of a float feature map into patches of a fixed size, each output bin
// being the mean of bilinear samples. RoiAlign_c first checks the shapes and row ranges, then has
// Describe work out each region's geometry and sample count before it writes to dst. One table,
// sized for the largest region, is then refilled by BuildTable for each region and read by
// PoolPlane once per channel. This works because the table holds offsets relative to a plane, not
// addresses.
const char kRoiAlignFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/RoiAlign_c";

#define ROI_ALIGN_LOGE(...) \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kRoiAlignFile, "RoiAlign", __VA_ARGS__)

// Four element offsets into a feature plane and their weights.
struct Sample {
  // Counted in floats, not bytes. The order is (low y, low x), (low y, high x), (high y, low x),
  // (high y, high x), and `w` follows it.
  int32_t off[4];
  float w[4];
};

// One region's geometry in feature-map coordinates.
struct Region {
  // -1 marks an index that couldn't be converted; RoiAlign_c also treats indices of N and above as
  // outside.
  int batch = 0;
  float start_w = 0.0f;
  float start_h = 0.0f;
  float bin_w = 0.0f;
  float bin_h = 0.0f;
  // Samples per bin in each direction. Both stay 0 when Describe finds the region too large.
  int grid_w = 0;
  int grid_h = 0;
};

// Geometry of region row `row` (k values); the entry count as a double so
// that huge or non-finite regions are seen before anything is sized.
double Describe(const float* row, int k, float scale, int pooled_h, int pooled_w, int ratio,
                Region* r) {
  // Rows of five values start with the batch index; with any other count the box comes first and
  // the batch is 0.
  const float* box = k == 5 ? row + 1 : row;
  r->batch = 0;
  if (k == 5) {
    const float b = row[0];
    // The range is tested before the cast because converting NaN or a value too large for int is
    // undefined. 2147483520 is the largest float below 2^31. The cast truncates, so -0.5 becomes
    // batch 0.
    r->batch = (b > -1.0f && b < 2147483520.0f) ? static_cast<int>(b) : -1;
  }
  r->start_w = scale * box[0];
  r->start_h = scale * box[1];
  float roi_w = scale * box[2] - r->start_w;
  float roi_h = scale * box[3] - r->start_h;
  // Written as a negated test so that NaN, as well as small and inverted boxes, ends up with a
  // size of 1. A box 8 wide at scale 0.0625 measures 0.5 and is widened to 1.
  if (!(roi_w > 1.0f)) roi_w = 1.0f;
  if (!(roi_h > 1.0f)) roi_h = 1.0f;
  r->bin_h = roi_h / static_cast<float>(pooled_h);
  r->bin_w = roi_w / static_cast<float>(pooled_w);
  double gh = ratio;
  double gw = ratio;
  // Without a fixed ratio, the grid has about one sample per feature cell: a region 20 wide pooled
  // to 7 has bins of 2.86 and takes 3 samples across each.
  if (ratio <= 0) {
    gh = ceil(static_cast<double>(r->bin_h));
    gw = ceil(static_cast<double>(r->bin_w));
  }
  const double entries = static_cast<double>(pooled_h) * pooled_w * gh * gw;
  // The casts to int happen only below the limit, where the counts are known to fit. Above it the
  // caller rejects the region by the returned value.
  if (entries < static_cast<double>(kRoiAlignMaxEntries)) {
    r->grid_h = static_cast<int>(gh);
    r->grid_w = static_cast<int>(gw);
  }
  return entries;
}

// Tables the samples of one region, bins in row order, samples in row
// order inside each bin.
void BuildTable(const Region& r, int pooled_h, int pooled_w, int H, int W, int32_t row_step,
                int32_t col_step, Sample* table) {
  const float fh = static_cast<float>(H);
  const float fw = static_cast<float>(W);
  const float grid_h = static_cast<float>(r.grid_h);
  const float grid_w = static_cast<float>(r.grid_w);
  size_t n = 0;
  for (int ph = 0; ph < pooled_h; ++ph) {
    for (int pw = 0; pw < pooled_w; ++pw) {
      const float base_h = r.start_h + static_cast<float>(ph) * r.bin_h;
      const float base_w = r.start_w + static_cast<float>(pw) * r.bin_w;
      for (int iy = 0; iy < r.grid_h; ++iy) {
        // Samples sit at the centres of equal parts of the bin: a bin of height 2 with 2 samples
        // puts them 0.5 and 1.5 below its top.
        float y = ((static_cast<float>(iy) + 0.5f) * r.bin_h) / grid_h + base_h;
        for (int ix = 0; ix < r.grid_w; ++ix) {
          float x = ((static_cast<float>(ix) + 0.5f) * r.bin_w) / grid_w + base_w;
          Sample& s = table[n++];
          // A copy, because `y` serves the whole row of samples and must not keep the clamping
          // done below.
          float yy = y;
          // Negated so that NaN coordinates count as outside too. The zeroed entry points at
          // element 0 with zero weights, and it still counts in the divisor of the mean.
          if (!(yy >= -1.0f && yy <= fh && x >= -1.0f && x <= fw)) {
            memset(&s, 0, sizeof(s));
            continue;
          }
          // Samples up to one cell before the first row or column are pulled onto it, so -0.4
          // becomes 0.
          if (yy <= 0.0f) yy = 0.0f;
          if (x <= 0.0f) x = 0.0f;
          int y_low = static_cast<int>(yy);
          int x_low = static_cast<int>(x);
          int y_high;
          int x_high;
          // On or past the last row both neighbours are that row, which keeps the offsets inside
          // the plane. With H = 10, y = 9.6 becomes 9 and ly is 0.
          if (y_low >= H - 1) {
            y_low = y_high = H - 1;
            yy = static_cast<float>(y_low);
          } else {
            y_high = y_low + 1;
          }
          if (x_low >= W - 1) {
            x_low = x_high = W - 1;
            x = static_cast<float>(x_low);
          } else {
            x_high = x_low + 1;
          }
          const float ly = yy - static_cast<float>(y_low);
          const float lx = x - static_cast<float>(x_low);
          const float hy = 1.0f - ly;
          const float hx = 1.0f - lx;
          // The four weights add up to 1: ly = 0.25 and lx = 0.5 give 0.375, 0.375, 0.125 and
          // 0.125.
          s.w[0] = hy * hx;
          s.w[1] = hy * lx;
          s.w[2] = ly * hx;
          s.w[3] = ly * lx;
          s.off[0] = y_low * row_step + x_low * col_step;
          s.off[1] = y_low * row_step + x_high * col_step;
          s.off[2] = y_high * row_step + x_low * col_step;
          s.off[3] = y_high * row_step + x_high * col_step;
        }
      }
    }
  }
}

// The bins of one channel plane.
ALG_FMA_CLONES
void PoolPlane(const float* plane, const Sample* table, int bins, int per_bin, float* out) {
  const float divisor = static_cast<float>(per_bin);
  for (int b = 0; b < bins; ++b) {
    float sum = 0.0f;
    const Sample* s = table + static_cast<ptrdiff_t>(b) * per_bin;
    for (int i = 0; i < per_bin; ++i, ++s) {
      const float f1 = plane[s->off[0]];
      const float f2 = plane[s->off[1]];
      const float f3 = plane[s->off[2]];
      const float f4 = plane[s->off[3]];
      // The order of these operations decides the last bits of the result: the second product is
      // rounded on its own and the other three are fused onto it.
      float v = f2 * s->w[1];
      v = fmaf(s->w[0], f1, v);
      v = fmaf(f3, s->w[2], v);
      v = fmaf(s->w[3], f4, v);
      sum += v;
    }
    // Divides by the full sample count, including samples outside the map, so bins that hang over
    // the border fade towards zero.
    out[b] = sum / divisor;
  }
}

}  // namespace roi_align_plain

// Returns -1 for bad shapes, ranges, oversized regions or missing memory. A region with a bad
// batch index isn't an error of the call: it is logged, its patch is filled with zeros, and the
// result is still 0.
int32_t RoiAlign_c(IAlgUtils& self, void* const* src, void* dst,
                   const qvivs_alg_utils_roialign_param_tag* roi_align_param) {
  using namespace roi_align_plain;
  (void)self;
  qvop_matrix_t feature = src[0];
  qvop_matrix_t rois = src[1];
  const qvivs_alg_utils_roialign_param_tag& p = *roi_align_param;
  const int N = QVOP_Matrix_Size(feature, 0);
  const int K = QVOP_Matrix_Size(feature, 1);
  const int H = QVOP_Matrix_Size(feature, 2);
  const int W = QVOP_Matrix_Size(feature, 3);
  const int row_k = QVOP_Matrix_Size(rois, 1);
  int start = 0;
  int R = 0;
  // Only the active rows of `rois` are pooled, and `start` shifts both the rows read and the
  // patches written.
  if (QVOP_Matrix_GetActiveRange(rois, 0, &start, &R) != 0) {
    ROI_ALIGN_LOGE("Matrix_GetActiveRange failed\n");
    return -1;
  }
  if (R < 0) R = 0;
  // Added in 64 bits so that a large start plus count can't wrap round and pass the check.
  if (start < 0 || static_cast<int64_t>(start) + R > QVOP_Matrix_Size(rois, 0)) {
    ROI_ALIGN_LOGE("regions' range %d + %d lies outside their %d rows\n", start, R,
                   QVOP_Matrix_Size(rois, 0));
    return -1;
  }
  const int pooled_h = p.pooled_h;
  const int pooled_w = p.pooled_w;
  const int ratio = static_cast<int>(p.sampling_ratio);
  const int bins = pooled_h * pooled_w;
  // Patch r lands on row start + r of a {rows, K, pooled_h, pooled_w}
  // destination, wherever its steps put it.
  if (QVOP_Matrix_Ndims(dst) != 4 || QVOP_Matrix_Size(dst, 1) != K ||
      QVOP_Matrix_Size(dst, 2) != pooled_h || QVOP_Matrix_Size(dst, 3) != pooled_w) {
    ROI_ALIGN_LOGE("dst must be a 4-D matrix {regions, %d, %d, %d}\n", K, pooled_h, pooled_w);
    return -1;
  }
  if (static_cast<int64_t>(start) + R > QVOP_Matrix_Size(dst, 0)) {
    ROI_ALIGN_LOGE("dst holds %d rows, regions %d + %d need more\n", QVOP_Matrix_Size(dst, 0),
                   start, R);
    return -1;
  }
  QVOP_Matrix_Read(feature);
  QVOP_Matrix_Read(rois);
  const uint8_t* roi_base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(rois, NULL));
  const ptrdiff_t roi_step = QVOP_Matrix_Stepi(rois, 0);
  const ptrdiff_t roi_col = QVOP_Matrix_Stepi(rois, 1);
  std::vector<Region> regions;
  size_t table_entries = 0;
  if (R > 0) {
    if (roi_base == NULL || row_k < 4) {
      ROI_ALIGN_LOGE("regions have no host rows of 4 values\n");
      return -1;
    }
    regions.resize(static_cast<size_t>(R));
    for (int r = 0; r < R; ++r) {
      float row[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
      const uint8_t* from = roi_base + static_cast<ptrdiff_t>(start + r) * roi_step;
      // Values are copied one at a time by the column step, so they needn't be adjacent or
      // aligned. Only rows of exactly five supply a batch index; wider ones use their first four
      // values as the box.
      for (int k = 0; k < (row_k == 5 ? 5 : 4); ++k)
        memcpy(&row[k], from + k * roi_col, sizeof(float));
      const double entries = Describe(row, row_k, p.spatial_scale, pooled_h, pooled_w, ratio,
                                      &regions[static_cast<size_t>(r)]);
      if (!(entries < static_cast<double>(kRoiAlignMaxEntries))) {
        ROI_ALIGN_LOGE("region %d needs %.0f sample entries, at most %lld are supported\n", r,
                       entries, static_cast<long long>(kRoiAlignMaxEntries - 1));
        return -1;
      }
      // Keeps the largest count, since a single table is reused for all regions.
      if (static_cast<size_t>(entries) > table_entries)
        table_entries = static_cast<size_t>(entries);
    }
  }
  Sample* table = NULL;
  if (table_entries > 0) {
    // A plain array, so each return after this point has to delete it.
    table = new (std::nothrow) Sample[table_entries];
    if (table == NULL) {
      ROI_ALIGN_LOGE("no memory for %zu sample entries\n", table_entries);
      return -1;
    }
  }
  QVOP_Matrix_SetActiveRange(dst, 0, start, R);
  QVOP_Matrix_Write(dst);
  float* out = static_cast<float*>(QVOP_Matrix_Ptr2(dst, NULL));
  const float* fbase = static_cast<const float*>(QVOP_Matrix_Ptr2(feature, NULL));
  if (R > 0 && (out == NULL || fbase == NULL)) {
    delete[] table;
    ROI_ALIGN_LOGE("no host memory for the feature map or dst\n");
    return -1;
  }
  // Steps of a 32F matrix are whole elements.
  const ptrdiff_t step0 = QVOP_Matrix_Stepi(feature, 0) / 4;
  const ptrdiff_t step1 = QVOP_Matrix_Stepi(feature, 1) / 4;
  const int32_t step2 = QVOP_Matrix_Stepi(feature, 2) / 4;
  const int32_t step3 = QVOP_Matrix_Stepi(feature, 3) / 4;
  const ptrdiff_t out0 = QVOP_Matrix_Stepi(dst, 0) / 4;
  const ptrdiff_t out1 = QVOP_Matrix_Stepi(dst, 1) / 4;
  const ptrdiff_t out2 = QVOP_Matrix_Stepi(dst, 2) / 4;
  const ptrdiff_t out3 = QVOP_Matrix_Stepi(dst, 3) / 4;
  // When a patch's bins are adjacent in memory PoolPlane writes straight into dst; otherwise it
  // fills plane_bins, which is then spread out by the steps.
  const bool dense = out3 == 1 && out2 == pooled_w;
  std::vector<float> plane_bins;
  if (!dense && R > 0) plane_bins.resize(static_cast<size_t>(bins));
  for (int r = 0; r < R; ++r) {
    const Region& region = regions[static_cast<size_t>(r)];
    float* patch_out = out + static_cast<ptrdiff_t>(start + r) * out0;
    const bool outside = region.batch < 0 || region.batch >= N;
    if (outside) {
      ROI_ALIGN_LOGE("region %d: batch index %d is outside the feature map's %d\n", r, region.batch,
                     N);
    } else {
      // Built once per region, before the channel loop, because sample positions don't depend on
      // the channel.
      BuildTable(region, pooled_h, pooled_w, H, W, step2, step3, table);
    }
    const int per_bin = region.grid_h * region.grid_w;
    for (int c = 0; c < K; ++c) {
      float* channel_out = patch_out + c * out1;
      float* pooled = dense ? channel_out : plane_bins.data();
      if (outside) {
        memset(pooled, 0, sizeof(float) * static_cast<size_t>(bins));
      } else {
        const float* plane = fbase + region.batch * step0 + c * step1;
        PoolPlane(plane, table, bins, per_bin, pooled);
      }
      if (dense) continue;
      // plane_bins is packed row by row, so with pooled_w = 7 the bin at y = 2, x = 3 is element
      // 17.
      for (int y = 0; y < pooled_h; ++y)
        for (int x = 0; x < pooled_w; ++x)
          channel_out[y * out2 + x * out3] = pooled[y * pooled_w + x];
    }
  }
  delete[] table;
  return 0;
}

}  // namespace algutils
