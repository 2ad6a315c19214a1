// The scaling loop: source rows are scaled horizontally into two line rings
// once each; every destination row is filtered vertically from the lines
// it needs, slice after slice.
#include "scaler_loop.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "scaler_filters_sse.h"
#include "scaler_packed.h"
#include "scaler_services.h"

namespace qv_scaler_loop {

// The unaligned-stride warning is given once per process.
std::atomic<bool> stride_warning_due{true};

// Negating around an arithmetic right shift rounds up: for 5 and shift 1, -5 >> 1 is -3, giving 3.
// A slice ending on an odd luma row thus still counts its last chroma row.
inline int CeilShift(int value, int shift) { return -((-value) >> shift); }

// No upper clamp is needed, since the largest int16 gives 32767 >> 7 = 255.
inline uint8_t OneTapSample(int16_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v >> 7); }

// One-tap planar output: the line's samples without rounding.
void OneTapRow(uint8_t* dst, const int16_t* line, int width) {
  for (int x = 0; x < width; ++x) dst[x] = OneTapSample(line[x]);
}

// The 19 bits are 7 from the horizontal stage and 12 from the vertical coefficients: a sample of
// 255 x 128 with coefficients summing to 4096 comes back as 255. Overshoot from negative taps is
// cut at both ends.
inline uint8_t Clamped(int32_t sum) {
  const int32_t v = sum >> 19;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Vertical filter of sample x over `taps` lines (offset into each line).
inline uint8_t FilteredSample(int16_t** lines, const int16_t* coeff, int taps, int x) {
  if (taps == 0) return 0;
  // Starts at half of 2^19, so the later shift rounds to nearest. The sum is unsigned because
  // wrapping is then defined, where signed overflow would not be.
  uint32_t sum = 0x40000;
  for (int k = 0; k < taps; ++k) sum += static_cast<uint32_t>(lines[k][x] * coeff[k]);
  return Clamped(static_cast<int32_t>(sum));
}

// What one destination row needs from the rings. The luma and chroma members point into the ring's
// pointer tables at the oldest line the filter uses; the following taps - 1 entries are the next
// source rows. The coefficients point at this row's own set.
struct RowJob {
  int y, cy;
  int16_t** luma;
  const int16_t* luma_coeff;
  int16_t** chroma;  // null when the row carries no chroma
  const int16_t* chroma_coeff;
};

void PlanarRow(scaler_context_t* c, const RowJob& j, uint8_t* dst[], int dst_stride[],
               bool main_row) {
  uint8_t* luma = dst[0] + static_cast<intptr_t>(j.y) * dst_stride[0];
  // The shortcut needs a single tap in both directions of data, luma and chroma, and copies the
  // lines without looking at their coefficients. The last two rows of the picture go through the
  // vertical filter even then.
  const bool one_tap = main_row && c->v_luma_taps == 1 && c->v_chroma_taps == 1;
  if (one_tap)
    OneTapRow(luma, j.luma[0], c->dst_width);
  else
    c->vfilter(luma, c, j.luma, c->dst_width, j.luma_coeff, c->v_luma_taps);
  if (j.chroma == nullptr) return;
  uint8_t* u = dst[1] + static_cast<intptr_t>(j.cy) * dst_stride[1];
  uint8_t* v = dst[2] + static_cast<intptr_t>(j.cy) * dst_stride[2];
  if (one_tap) {
    OneTapRow(u, j.chroma[0], c->chroma_dst_width);
    OneTapRow(v, j.chroma[0] + c->chroma_dst_width, c->chroma_dst_width);
    return;
  }
  // Each chroma line carries V right after U, so the V filter gets its own pointer table, shifted
  // by one plane width. The table has 256 entries, which bounds the chroma tap count.
  int16_t* v_lines[256];
  for (int k = 0; k < c->v_chroma_taps; ++k) v_lines[k] = j.chroma[k] + c->chroma_dst_width;
  c->vfilter(u, c, j.chroma, c->chroma_dst_width, j.chroma_coeff, c->v_chroma_taps);
  c->vfilter(v, c, v_lines, c->chroma_dst_width, j.chroma_coeff, c->v_chroma_taps);
}

// nv12 / nv21: luma by the vertical filter, chroma pairs interleaved.
void InterleavedRow(scaler_context_t* c, const RowJob& j, uint8_t* dst[], int dst_stride[]) {
  uint8_t* luma = dst[0] + static_cast<intptr_t>(j.y) * dst_stride[0];
  c->vfilter(luma, c, j.luma, c->dst_width, j.luma_coeff, c->v_luma_taps);
  if (j.chroma == nullptr) return;
  uint8_t* pairs = dst[1] + static_cast<intptr_t>(j.cy) * dst_stride[1];
  // The two formats differ just in the order within a pair. V is read from the same lines as U,
  // chroma_dst_width samples further on.
  const bool u_first = c->dst_format == PIX_FMT_NV12;
  for (int x = 0; x < c->chroma_dst_width; ++x) {
    const uint8_t u = FilteredSample(j.chroma, j.chroma_coeff, c->v_chroma_taps, x);
    const uint8_t v =
        FilteredSample(j.chroma, j.chroma_coeff, c->v_chroma_taps, c->chroma_dst_width + x);
    pairs[2 * x] = u_first ? u : v;
    pairs[2 * x + 1] = u_first ? v : u;
  }
}

void GrayRow(scaler_context_t* c, const RowJob& j, uint8_t* dst[], int dst_stride[],
             bool main_row) {
  uint8_t* luma = dst[0] + static_cast<intptr_t>(j.y) * dst_stride[0];
  // The chroma tap count takes part in the choice although no chroma is written, so a grey picture
  // with one luma tap but several chroma taps uses the vertical filter.
  if (main_row && c->v_luma_taps == 1 && c->v_chroma_taps == 1)
    OneTapRow(luma, j.luma[0], c->dst_width);
  else
    c->vfilter(luma, c, j.luma, c->dst_width, j.luma_coeff, c->v_luma_taps);
}

// Packed rows: the one-line shortcut on main rows with one luma and two
// chroma taps; every other row (the two-line and full-chroma cases too)
// takes the general rule.
void PackedRow(scaler_context_t* c, const RowJob& j, uint8_t* dst[], int dst_stride[],
               bool main_row) {
  uint8_t* dest = dst[0] + static_cast<intptr_t>(j.y) * dst_stride[0];
  if (main_row && c->v_luma_taps == 1 && c->v_chroma_taps == 2 && j.chroma != nullptr &&
      !(c->flags & qv_full_chroma_int)) {
    scaler_vpack_one_line(c, j.luma, j.chroma, dest, c->dst_width, j.y);
    return;
  }
  scaler_vpack_generic(c, j.luma_coeff, j.luma, c->v_luma_taps, j.chroma_coeff, j.chroma,
                       c->v_chroma_taps, dest, c->dst_width, j.y);
}

void OutputRow(scaler_context_t* c, const RowJob& j, uint8_t* dst[], int dst_stride[]) {
  // The last two rows are not main rows and lose the shortcuts: at a height of 1080, rows 0 to
  // 1077 are main.
  const bool main_row = j.y < c->dst_height - 2;
  switch (c->dst_format) {
    case PIX_FMT_NV12:
    case PIX_FMT_NV21:
      InterleavedRow(c, j, dst, dst_stride);
      return;
    case PIX_FMT_GRAY8:
    case PIX_FMT_GRAY16BE:
    case PIX_FMT_GRAY16LE:
      GrayRow(c, j, dst, dst_stride, main_row);
      return;
    default:
      if (scaler_is_planar_yuv(c->dst_format))
        PlanarRow(c, j, dst, dst_stride, main_row);
      else
        PackedRow(c, j, dst, dst_stride, main_row);
  }
}

// Whether destination row y writes chroma.
bool RowCarriesChroma(const scaler_context_t* c, int y, uint8_t* dst[]) {
  // A false result leaves the chroma pointer of the RowJob null, which is how the planar and
  // interleaved writers know to stop after luma. Interleaved outputs need one chroma plane
  // pointer, the planar ones both.
  if (c->scale_only_luma) return false;
  if (scaler_is_gray(c->dst_format)) return false;
  if (c->dst_format == PIX_FMT_NV12 || c->dst_format == PIX_FMT_NV21) {
    if (dst[1] == nullptr) return false;
  } else if (scaler_is_planar_yuv(c->dst_format) && (dst[1] == nullptr || dst[2] == nullptr)) {
    return false;
  }
  if (!scaler_is_planar_yuv(c->dst_format)) return true;  // packed: every row
  // A vertical shift of 1 gives mask 1, so even rows carry chroma and chroma row y >> 1 is written
  // once.
  return (y & ((1 << c->dst_chroma_shift_y) - 1)) == 0;
}

// The source planes as passed for one slice: the pointers address the slice's first row, not the
// picture's, so slice_y is subtracted from every picture row before use.
struct Source {
  const uint8_t* const* src;
  const int* stride;
  int slice_y;
  const uint32_t* palette;
};

// Scales picture row `row` into one ring line. The row must lie inside the current slice, because
// earlier slices are reachable only through lines already in the ring.
void ScaleLumaRow(scaler_context_t* c, const Source& s, int row, int16_t* line) {
  scaler_hscale_luma(line, c->dst_width,
                     s.src[0] + static_cast<intptr_t>(row - s.slice_y) * s.stride[0], c->src_width,
                     c->luma_step_x, c->flags, c->h_luma_coeff, c->h_luma_pos, c->h_luma_taps,
                     c->src_format, c->conv_buffer, s.palette, c->pad_row, &c->h_luma_halving);
}

void ScaleChromaRow(scaler_context_t* c, const Source& s, int row, int16_t* line) {
  // Grey pictures have no chroma: the ring keeps its old samples.
  if (scaler_is_gray(c->src_format) || scaler_is_gray(c->dst_format)) return;
  // A source without chroma planes (nv12 scaled for its luma) has none to read.
  if (s.src[1] == nullptr || s.src[2] == nullptr) return;
  // The slice start is converted to chroma rows first: with slice_y 16 and shift 1, picture chroma
  // row 10 is row 2 of the slice.
  const intptr_t offset = row - (s.slice_y >> c->src_chroma_shift_y);
  scaler_hscale_chroma(line, c->chroma_dst_width, s.src[1] + offset * s.stride[1],
                       s.src[2] + offset * s.stride[2], c->chroma_src_width, c->src_width,
                       c->chroma_step_x, c->flags, c->h_chroma_coeff, c->h_chroma_pos,
                       c->h_chroma_taps, c->src_format, c->conv_buffer, c->conv_chroma_v_offset,
                       s.palette, c->pad_row, &c->h_chroma_halving);
}

// One plane of a picture halving.
struct HalvingPlane {
  const uint8_t* src;
  intptr_t src_stride;
  uint8_t* dst;
  intptr_t dst_stride;
  int width, height;  // destination
  const int16_t* h_coeff;
  const int16_t* h_pos;
  int h_taps;
  const scaler_halving_t* h_halving;
  const int16_t* v_coeff;
  const int16_t* v_pos;
  int v_taps;
  // Rows in [first_row, end_row) share one vertical coefficient set and advance two source rows
  // each; rows outside it are filtered one by one.
  int first_row, end_row;  // the vertical stretch
  int16_t** lines;         // at least v_taps lines of width samples
  const scaler_halving_sums_t* sums;
};

// Whether a plane's filters take the picture halving: a four-tap byte
// halving at shift 0 both ways, vertical taps small enough that no sum
// leaves int32, and room in the ring.
bool PlaneHalves(const scaler_halving_t& h, int h_taps, const int16_t* v_coeff,
                 const int16_t* v_pos, int v_taps, int rows, int ring_size, int* first_row,
                 int* end_row) {
  // The ring must hold four lines because HalvingPlaneRun borrows them as scratch for rows outside
  // the vertical stretch.
  if (h_taps != 4 || v_taps != 4 || ring_size < v_taps) return false;
  if (h.end - h.first < 16 || !h.byte_taps || h.byte_shift != 0) return false;
  scaler_halving_t v;
  // The horizontal search is reused with destination rows in place of outputs. It accepts no
  // stretch shorter than 16, so small pictures are turned down by the next test.
  scaler_find_halving(v_coeff, v_pos, rows, v_taps, &v);
  if (v.end - v.first < 1) return false;
  for (int y = v.first; y < v.end; ++y) {
    int weight = 0;
    for (int k = 0; k < v_taps; ++k) weight += std::abs(v_coeff[y * v_taps + k]);
    // Lines lie within int16, so with this bound a sum reaches at most 32768 x 32767 plus the
    // rounding 0x40000, about 1.07 x 10^9, half of what int32 holds.
    if (weight > 32767) return false;
  }
  *first_row = v.first;
  *end_row = v.end;
  return true;
}

#if QV_SCALER_SSE
// Scales one plane without filling the ring in order. Rows outside the vertical stretch are
// rescaled from their four source rows; inside it, the columns at the sides are computed by scalar
// sums and the middle by the vector kernels, which carry the work on the lower two source rows
// over to the next destination row.
void HalvingPlaneRun(scaler_context_t* c, const HalvingPlane& p) {
  using qv_scaler_sse::SumsKept;
  using qv_scaler_sse::SumsRow;
  using qv_scaler_sse::WideSumsKept;
  using qv_scaler_sse::WideSumsRow;
  const scaler_halving_t& h = *p.h_halving;
  const int n = h.end - h.first;
  // One vertical set serves the whole stretch because its rows were found to have identical
  // coefficients.
  const qv_scaler_sse::PairFilter filter =
      qv_scaler_sse::MakePairFilter(h.reduced, p.v_coeff + p.first_row * p.v_taps);
  const qv_scaler_sse::SumFilter sums = qv_scaler_sse::MakeSumFilter(*p.sums);
  // The two halves of pair_lines take turns: one holds the pair from the previous row, the other
  // receives the pair for the next row.
  int16_t* kept = c->pair_lines;
  int16_t* next = c->pair_lines + scaler_pair_line_samples(c->dst_width);
  const bool wide = c->picture_halving.wide && n >= 32;
  int kept_row = -1;  // the source row whose pair with the one below is kept
  const auto row_at = [&](int r) { return p.src + r * p.src_stride; };
  for (int y = 0; y < p.height; ++y) {
    uint8_t* out = p.dst + y * p.dst_stride;
    const int16_t* coeff = p.v_coeff + static_cast<intptr_t>(y) * p.v_taps;
    const int top = p.v_pos[y];
    // These rows overwrite the ring lines and leave kept_row alone, since the kept pair lives in
    // pair_lines.
    if (y < p.first_row || y >= p.end_row) {
      for (int k = 0; k < p.v_taps; ++k)
        scaler_hfilter_neon(p.lines[k], p.width, row_at(top + k), p.h_coeff, p.h_pos, p.h_taps,
                            p.h_halving);
      c->vfilter(out, c, p.lines, p.width, coeff, p.v_taps);
      continue;
    }
    // Columns outside the horizontal stretch by the general rules (a
    // handful: scalar sums, as scaler_hfilter and the vertical filter form
    // them).
    const auto edges = [&](int x0, int x1) {
      for (int x = x0; x < x1; ++x) {
        const int16_t* hc = p.h_coeff + static_cast<intptr_t>(x) * p.h_taps;
        uint32_t sum = 0x40000;
        for (int k = 0; k < p.v_taps; ++k) {
          const uint8_t* s = row_at(top + k) + p.h_pos[x];
          int line = 0;
          for (int t = 0; t < p.h_taps; ++t) line += s[t] * hc[t];
          // The same clamp as in the horizontal filter. Leaving it out would make the side columns
          // differ from the rows that go through the ring.
          line = std::min(std::max(line >> 7, -32768), 32767);
          sum += static_cast<uint32_t>(line * coeff[k]);
        }
        out[x] = Clamped(static_cast<int32_t>(sum));
      }
    };
    edges(0, h.first);
    edges(h.end, p.width);
    // Source column of the first tap of the first column in the stretch. Columns advance by two
    // samples from there, so n columns with four taps span 2n + 2 source samples.
    const int offset = p.h_pos[h.first];
    const uint8_t* rows[4] = {row_at(top) + offset, row_at(top + 1) + offset,
                              row_at(top + 2) + offset, row_at(top + 3) + offset};
    if (p.sums->enabled) {
      // Offset of the second run of sums within a kept line: the width rounded up to a multiple of
      // 32, so 100 gives 128. The kept and row kernels must be given the same value.
      const intptr_t second = (p.width + 31) / 32 * 32;
      if (wide && p.sums->deficit) {
        // The top pair is computed afresh only if the previous row did not leave it behind, as on
        // the first row of the stretch. Later rows start exactly two source rows lower and find it
        // ready. The other branches follow the same rule.
        if (kept_row != top) WideSumsKept<true>(kept, second, rows[0], rows[1], n, sums);
        WideSumsRow<true>(out + h.first, kept, next, second, rows[2], rows[3], n, sums);
      } else if (wide) {
        if (kept_row != top) WideSumsKept<false>(kept, second, rows[0], rows[1], n, sums);
        WideSumsRow<false>(out + h.first, kept, next, second, rows[2], rows[3], n, sums);
      } else if (p.sums->deficit) {
        if (kept_row != top) SumsKept<true>(kept, second, rows[0], rows[1], n, sums);
        SumsRow<true>(out + h.first, kept, next, second, rows[2], rows[3], n, sums);
      } else {
        if (kept_row != top) SumsKept<false>(kept, second, rows[0], rows[1], n, sums);
        SumsRow<false>(out + h.first, kept, next, second, rows[2], rows[3], n, sums);
      }
    } else if (wide) {
      if (kept_row != top) qv_scaler_sse::WideHalvingPair(kept, rows[0], rows[1], n, filter);
      qv_scaler_sse::WideHalvingRow(out + h.first, kept, next, rows[2], rows[3], n, filter);
    } else {
      if (kept_row != top) qv_scaler_sse::HalvingPair(kept, rows[0], rows[1], n, filter);
      qv_scaler_sse::HalvingRow(out + h.first, kept, next, rows[2], rows[3], n, filter);
    }
    // The row kernel has just filled next from rows top + 2 and top + 3, which are the upper pair
    // of the following destination row. Swapping the pointers hands it over without a copy.
    std::swap(kept, next);
    kept_row = top + 2;
  }
}
#endif

// Runs a whole picture by the picture halving; false when the call does not
// take it (the general loop answers).
bool RunPictureHalving(scaler_context_t* c, const uint8_t* src[], const int src_stride[],
                       int slice_y, int slice_h, uint8_t* dst[], const int dst_stride[]) {
#if QV_SCALER_SSE
  // Just a complete picture in one call qualifies; a partial slice would lack source rows that
  // this path reads directly, and it keeps nothing for a later call.
  if (!c->picture_halving.enabled || slice_y != 0 || slice_h != c->src_height) return false;
  const bool planar = c->dst_format == PIX_FMT_YUV420P;
  if (src[0] == nullptr || dst[0] == nullptr) return false;
  if (planar && (c->scale_only_luma || src[1] == nullptr || src[2] == nullptr ||
                 dst[1] == nullptr || dst[2] == nullptr))
    return false;
  const scaler_picture_halving_t& ph = c->picture_halving;
  HalvingPlane luma{src[0],         src_stride[0],      dst[0],          dst_stride[0],
                    c->dst_width,   c->dst_height,      c->h_luma_coeff, c->h_luma_pos,
                    c->h_luma_taps, &c->h_luma_halving, c->v_luma_coeff, c->v_luma_pos,
                    c->v_luma_taps, ph.luma_first_row,  ph.luma_end_row, c->luma_lines,
                    &ph.luma_sums};
  // The planes run one after another through the same pair_lines. This works because each run
  // starts with no kept row and so never uses sums from the plane before.
  HalvingPlaneRun(c, luma);
  if (planar) {
    for (int plane = 1; plane <= 2; ++plane) {
      HalvingPlane chroma{src[plane],           src_stride[plane],   dst[plane],
                          dst_stride[plane],    c->chroma_dst_width, c->chroma_dst_height,
                          c->h_chroma_coeff,    c->h_chroma_pos,     c->h_chroma_taps,
                          &c->h_chroma_halving, c->v_chroma_coeff,   c->v_chroma_pos,
                          c->v_chroma_taps,     ph.chroma_first_row, ph.chroma_end_row,
                          c->chroma_lines,      &ph.chroma_sums};
      HalvingPlaneRun(c, chroma);
    }
  }
  // Leaves the row counter as the general loop would after a full picture. The ring state is not
  // updated, although its lines may have been used as scratch; the next picture resets it at
  // slice_y 0.
  c->next_dst_line = c->dst_height;
  return true;
#else
  (void)c, (void)src, (void)src_stride, (void)slice_y, (void)slice_h, (void)dst, (void)dst_stride;
  return false;
#endif
}

}  // namespace qv_scaler_loop

// Looks for a form of the 4 x 4 halving in which the sums fit 16 bits. The horizontal taps must
// share a power of two, and the vertical ones must be 2^split x (1, w, w, 1), exactly or after
// adding the small deficit (0, 2, 1, 1). When nothing fits, the result has enabled at 0.
scaler_halving_sums_t scaler_find_halving_sums(const scaler_halving_t& h, const int16_t* v) {
  scaler_halving_sums_t sums{};
  int h_bits = 0, tap_total = 0;
  for (int t = 0; t < 4; ++t) {
    // Negative taps are refused because the bound on the largest sum below assumes that every
    // product adds to it.
    if (h.reduced[t] < 0) return sums;
    h_bits |= h.reduced[t];
  }
  // With all taps 0 there is no lowest set bit, and the count of trailing zeros would be
  // undefined.
  if (h_bits == 0) return sums;
  // The lowest bit set in any tap gives the power of two common to all four: taps 16, 48, 48, 16
  // give q = 4 and reduce to 1, 3, 3, 1, a total of 8.
  const int q = __builtin_ctz(static_cast<unsigned>(h_bits));
  for (int t = 0; t < 4; ++t) tap_total += h.reduced[t] >> q;
  for (int deficit = 0; deficit <= 1; ++deficit) {
    // The coefficients with the deficit made up: 2^split x (1, w, w, 1).
    const int whole[4] = {v[0], v[1] + 2 * deficit, v[2] + deficit, v[3] + deficit};
    if (whole[0] <= 0 || whole[1] <= 0) continue;
    // Vertical taps 512, 1536, 1536, 512 give split = 9 and w = 3 with deficit 0. The set 512,
    // 1534, 1535, 511 fails the symmetry test at first and gives the same split and w once the
    // deficit is added.
    const int split = __builtin_ctz(static_cast<unsigned>(whole[0] | whole[1]));
    const int w = whole[1] >> split;
    if (whole[0] != 1 << split || whole[3] != whole[0] || whole[2] != whole[1] || w < 2) continue;
    // w - 1 must be a power of two, so that multiplying by w is a shift and an addition. The
    // second test keeps the final shift at 1 or more, which the rounding term 1 << (shift - 1)
    // needs.
    if (((w - 1) & (w - 2)) != 0 || split + q > 18) continue;
    // Of the 19 bits the general filter drops, q and split are already divided out. In the example
    // 19 - 4 - 9 = 6 remain, and the largest sum is 8 x 8 x 255 = 16320, which with the rounding
    // 32 fits int16.
    const int shift = 19 - q - split;
    const int largest = (2 + 2 * w) * tap_total * 255;  // T with every byte 255
    int base = 0;
    if (deficit == 0) {
      if (largest + (1 << (shift - 1)) > 32767) continue;
    } else {
      if (q < 4) continue;  // base past int16
      // The general rounding term 2^18 with the common factor 2^q taken out; q = 4 gives 16384.
      base = 1 << (18 - q);
      // The deficit's sum is at most half of T's, so base less it stays in
      // int16 too.
      if (largest + (base >> split) > 32767) continue;
    }
    for (int t = 0; t < 4; ++t) sums.taps[t] = static_cast<int8_t>(h.reduced[t] >> q);
    sums.inner_shift = __builtin_ctz(static_cast<unsigned>(w - 1));
    sums.deficit = deficit;
    sums.split = split;
    sums.base = base;
    sums.shift = shift;
    sums.enabled = 1;
    return sums;
  }
  return sums;
}

// Decides at set-up whether whole pictures can take the direct path. A filter or format that does
// not fit is no error: the function returns true with the path disabled. False means that the pair
// lines could not be allocated.
bool scaler_find_picture_halving(scaler_context_t* c) {
  using qv_scaler_loop::PlaneHalves;
  c->picture_halving = scaler_picture_halving_t{};
  if (!QV_SCALER_SSE) return true;
  if (c->flags & qv_fast_bilinear) return true;
  if (c->src_format != c->dst_format || c->chroma_line_drop != 0) return true;
  if (c->dst_format != PIX_FMT_GRAY8 && c->dst_format != PIX_FMT_YUV420P) return true;
  scaler_picture_halving_t ph{};
  // A source narrower than the filter needs the zero-padded row copy, which the picture halving
  // does not make.
  if (c->src_width < c->h_luma_taps ||
      !PlaneHalves(c->h_luma_halving, c->h_luma_taps, c->v_luma_coeff, c->v_luma_pos,
                   c->v_luma_taps, c->dst_height, c->luma_ring_size, &ph.luma_first_row,
                   &ph.luma_end_row))
    return true;
  // The set of the first row in the stretch stands for all its rows, so the sums found from it
  // hold for the whole stretch.
  ph.luma_sums = scaler_find_halving_sums(c->h_luma_halving,
                                          c->v_luma_coeff + ph.luma_first_row * c->v_luma_taps);
  if (c->dst_format == PIX_FMT_YUV420P &&
      (c->chroma_src_width < c->h_chroma_taps ||
       !PlaneHalves(c->h_chroma_halving, c->h_chroma_taps, c->v_chroma_coeff, c->v_chroma_pos,
                    c->v_chroma_taps, c->chroma_dst_height, c->chroma_ring_size,
                    &ph.chroma_first_row, &ph.chroma_end_row)))
    return true;
  if (c->dst_format == PIX_FMT_YUV420P)
    ph.chroma_sums = scaler_find_halving_sums(
        c->h_chroma_halving, c->v_chroma_coeff + ph.chroma_first_row * c->v_chroma_taps);
  c->pair_lines = static_cast<int16_t*>(
      scaler_mallocz(sizeof(int16_t) * 2 * scaler_pair_line_samples(c->dst_width)));
  if (c->pair_lines == nullptr) return false;
  ph.enabled = 1;
#if QV_SCALER_SSE
  ph.wide = qv_scaler_sse::WideHalvingAvailable() ? 1 : 0;
#endif
  // Stored last, so the context never shows the path as enabled without its pair lines.
  c->picture_halving = ph;
  return true;
}

// Takes the next slice of the source and writes every destination row whose filter lines are now
// complete, returning their count. Slices must come from top to bottom, starting at slice_y 0. The
// src and src_stride arrays are changed in place, so a caller that needs the originals must pass
// copies.
int scaler_run_slice(scaler_context_t* c, const uint8_t* src[], int src_stride[], int slice_y,
                     int slice_h, uint8_t* dst[], int dst_stride[]) {
  using namespace qv_scaler_loop;
  const uint32_t* palette = nullptr;
  if (scaler_is_packed_source(c->src_format)) {
    // The palette pointer has to be taken before the next line replaces src[1]. Packed rows hold
    // luma and chroma together, so all three planes then read the same rows.
    palette = reinterpret_cast<const uint32_t*>(src[1]);
    src[1] = src[2] = src[0];
    src_stride[1] = src_stride[2] = src_stride[0];
  }
  // Dropping chroma lines is done by a longer stride: a drop of 1 doubles it and so reads every
  // second chroma row. Multiplying also works for negative strides, where a left shift may not be
  // defined.
  src_stride[1] *= 1 << c->chroma_line_drop;
  src_stride[2] *= 1 << c->chroma_line_drop;

  // The exchange stands last in the condition, so calls with aligned strides or without
  // qv_print_info do not use up the single warning.
  if ((dst_stride[0] % 8 != 0 || dst_stride[1] % 8 != 0 || dst_stride[2] % 8 != 0) &&
      (c->flags & qv_print_info) && stride_warning_due.exchange(false))
    scaler_log(c, kScalerLogInfo,
               "QvScaler: Warning: dstStride is not aligned!\nQvScaler:          ->cannot do "
               "aligned memory acesses anymore\n");

  if (RunPictureHalving(c, src, src_stride, slice_y, slice_h, dst, dst_stride))
    return c->dst_height;
  if (slice_y == 0) {
    // A slice at row 0 begins a new picture. A last line of -1 means that neither ring holds
    // anything yet.
    c->next_dst_line = 0;
    c->luma_ring_pos = c->chroma_ring_pos = 0;
    c->luma_last_line = c->chroma_last_line = -1;
  }
  int y = c->next_dst_line;
  const int first_y = y;
  const Source source{src, src_stride, slice_y, palette};
  const int slice_end = slice_y + slice_h;
  const int chroma_slice_end = CeilShift(slice_end, c->src_chroma_shift_y);

  for (; y < c->dst_height; ++y) {
    const int cy = y >> c->dst_chroma_shift_y;
    const int luma_first = c->v_luma_pos[y], luma_last = luma_first + c->v_luma_taps - 1;
    const int chroma_first = c->v_chroma_pos[cy], chroma_last = chroma_first + c->v_chroma_taps - 1;
    // Rows the filter skips are never scaled.
    if (luma_first > c->luma_last_line) c->luma_last_line = luma_first - 1;
    // This happens before the break below, so rows skipped by the filter are also left out when
    // the rest of the slice is stored.
    if (chroma_first > c->chroma_last_line) c->chroma_last_line = chroma_first - 1;
    // The row needs source lines from a later slice. It is left unwritten, and the next call
    // resumes with it.
    if (luma_last >= slice_end || chroma_last >= chroma_slice_end) break;

    // A previous slice may have left rows beyond this row's needs in the
    // ring; the newest line stays the newest.
    for (int r = c->luma_last_line + 1; r <= luma_last; ++r)
      ScaleLumaRow(c, source, r, c->luma_lines[++c->luma_ring_pos]);
    if (c->luma_last_line < luma_last) c->luma_last_line = luma_last;
    if (!c->scale_only_luma) {
      for (int r = c->chroma_last_line + 1; r <= chroma_last; ++r)
        ScaleChromaRow(c, source, r, c->chroma_lines[++c->chroma_ring_pos]);
      if (c->chroma_last_line < chroma_last) c->chroma_last_line = chroma_last;
      if (c->chroma_ring_pos >= c->chroma_ring_size) c->chroma_ring_pos -= c->chroma_ring_size;
    }
    // Wrapping is left until the row's lines are in, so the position may run past the ring size in
    // the meantime. One subtraction is enough as long as a row adds no more lines than the ring
    // holds.
    if (c->luma_ring_pos >= c->luma_ring_size) c->luma_ring_pos -= c->luma_ring_size;

    RowJob job{y,       cy,
               nullptr, c->v_luma_coeff + static_cast<intptr_t>(y) * c->v_luma_taps,
               nullptr, nullptr};
    // The newest line, luma_last_line, sits at luma_ring_pos, and older ones lie before it. With
    // size 4, position 1, newest row 9 and first row 6, the index is 1 + 6 - 9 + 4 = 2, and
    // entries 2 to 5 are rows 6 to 9. Entries i and i + size must therefore name the same line.
    job.luma =
        c->luma_lines + c->luma_ring_pos + luma_first - c->luma_last_line + c->luma_ring_size;
    // Packed outputs take the chroma coefficients of the row itself.
    const int chroma_row = scaler_is_planar_yuv(c->dst_format) ? cy : y;
    job.chroma_coeff = c->v_chroma_coeff + static_cast<intptr_t>(chroma_row) * c->v_chroma_taps;
    // Chroma uses the same ring formula. The pointer stays null on rows without chroma.
    if (RowCarriesChroma(c, y, dst))
      job.chroma = c->chroma_lines + c->chroma_ring_pos + chroma_first - c->chroma_last_line +
                   c->chroma_ring_size;
    OutputRow(c, job, dst, dst_stride);
  }

  // The next call gets pointers to its own slice, so rows that later outputs still need have to be
  // scaled now. The rings must be large enough to keep them.
  if (y < c->dst_height) {
    // Keep the rest of the slice in the rings for the next slice.
    for (int r = c->luma_last_line + 1; r < slice_end; ++r)
      ScaleLumaRow(c, source, r, c->luma_lines[++c->luma_ring_pos]);
    if (c->luma_last_line < slice_end - 1) c->luma_last_line = slice_end - 1;
    if (c->luma_ring_pos >= c->luma_ring_size) c->luma_ring_pos -= c->luma_ring_size;
    if (!c->scale_only_luma) {
      for (int r = c->chroma_last_line + 1; r < chroma_slice_end; ++r)
        ScaleChromaRow(c, source, r, c->chroma_lines[++c->chroma_ring_pos]);
      // The last line moves forward only, as it does for luma, since a ring may already hold rows
      // up to here.
      if (c->chroma_last_line < chroma_slice_end - 1) c->chroma_last_line = chroma_slice_end - 1;
      if (c->chroma_ring_pos >= c->chroma_ring_size) c->chroma_ring_pos -= c->chroma_ring_size;
    }
  }
  // The unfinished row is where the next slice continues. The count may be 0: a first slice of two
  // rows gives nothing when row 0 needs four source lines.
  c->next_dst_line = y;
  return y - first_y;
}
