// Scaling filter construction in double precision: kernel evaluation,
// optional vector convolution, trimming, alignment, border folding and
// normalisation with error diffusion.
#include "scaler_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scaler_services.h"

namespace qv_scaler_filter {

constexpr double kPi = 3.14159265358979323846;
// Limit on the running sum of absolute weights dropped at either end of a row. Trim applies it to
// raw kernel values, so its relative effect depends on the kernel's scale: a default bicubic peaks
// at 6, a bilinear at 1.
constexpr double kTrimCutOff = 0.002;

// A non-null param must hold at least index + 1 entries; an entry equal to kScalerDefaultParam
// picks the fallback just as a null array does.
double Param(const double* param, int index, double fallback) {
  if (param == nullptr || param[index] == kScalerDefaultParam) return fallback;
  return param[index];
}

// The support factor of the general kernel.
double SizeFactor(uint32_t flags, const double* param) {
  // The tests run in order and the first match wins when several flags are set. With no kernel
  // flag the result is 0, which makes BuildKernel leave the coefficients at zero.
  if (flags & qv_bicubic) return 4;
  if (flags & qv_experimental) return 8;
  if (flags & qv_area) return 1;
  if (flags & qv_gauss) return 8;
  if (flags & qv_lanczos) return 2 * Param(param, 0, 3.0);
  if (flags & (qv_sinc | qv_spline)) return 20;
  if (flags & qv_bilinear) return 2;
  return 0;
}

double Spline(double d) {
  double a = 1.0, b = 0.0, c = -2.196152422706632, e = 1.196152422706632;
  // Each pass moves one unit along and derives the next cubic piece from the last: nb and nc carry
  // over its slope and half its second derivative, and ne makes the new piece reach 0 at its far
  // end. That is why a is 0 after the first piece.
  while (d > 1.0) {
    d -= 1.0;
    const double nb = b + 2 * c + 3 * e, nc = c + 3 * e, ne = -b - 3 * c - 6 * e;
    a = 0.0, b = nb, c = nc, e = ne;
  }
  return ((e * d + c) * d + b) * d + a;
}

struct Rows {
  // One length holds for all rows, so row i starts at coeff[i * length]. Positions may lie outside
  // the source until FoldBorders runs.
  int length = 0;
  std::vector<double> coeff;  // dst x length
  std::vector<int> pos;       // dst
};

// Increments are 16.16 fixed point, 65536 being one source sample per output; 65527 to 65545 count
// as unscaled.
bool Identity(int increment) { return std::abs(increment - 65536) < 10; }

void BuildKernel(Rows& rows, int increment, int src_size, int dst_size, uint32_t flags,
                 const double* param) {
  // Widened because i * inc passes 32 bits once the source position goes beyond 32767 samples.
  const int64_t inc = increment;
  rows.pos.assign(dst_size, 0);
  if (Identity(increment) || (flags & qv_neighbor)) {
    rows.length = 1;
    rows.coeff.assign(dst_size, 1.0);
    for (int i = 0; i < dst_size; ++i)
      rows.pos[i] = Identity(increment) ? i : static_cast<int>((inc / 2 + i * inc) >> 16);
    return;
  }
  if ((increment <= 65536 && (flags & qv_area)) || (flags & qv_fast_bilinear)) {
    const int length = (flags & (qv_bicubic | qv_experimental)) ? 4 : 2;
    rows.length = length;
    rows.coeff.assign(static_cast<size_t>(dst_size) * length, 0.0);
    for (int i = 0; i < dst_size; ++i) {
      // x is the output's centre in 16.16 source coordinates with sample centres on whole numbers.
      // Doubling the size (inc 32768) gives x = -16384 for output 0, so pos = -1 with weights 0.25
      // and 0.75; the sample at -1 is folded onto sample 0 later.
      const int64_t x = inc / 2 - 32768 + i * inc;
      const int64_t pos = (x - ((length - 1) << 15) + 32768) >> 16;
      rows.pos[i] = static_cast<int>(pos);
      for (int j = 0; j < length; ++j) {
        const double distance = std::fabs(static_cast<double>((pos + j) * 65536 - x)) / 65536.0;
        rows.coeff[static_cast<size_t>(i) * length + j] = std::max(0.0, 1.0 - distance);
      }
    }
    return;
  }
  const double factor = SizeFactor(flags, param);
  const double scale = increment / 65536.0;
  // When shrinking, the support grows with the ratio so that every source sample still
  // contributes. A bilinear halving has factor 2 and support 4, which gives ceil(5) - 1 = 4 taps.
  const double support = scale <= 1.0 ? factor : factor * src_size / dst_size;
  int length = static_cast<int>(std::ceil(1.0 + support));
  if (length >= src_size - 1) length = src_size - 2;
  if (length > 1) --length;
  // Sources of one or two samples would leave no tap at all.
  length = std::max(length, 1);
  rows.length = length;
  rows.coeff.assign(static_cast<size_t>(dst_size) * length, 0.0);
  for (int i = 0; i < dst_size; ++i) {
    const double centre = scale / 2 - 0.5 + i * scale;
    const int pos = static_cast<int>(centre - (length - 1) * 0.5 + 0.5);
    rows.pos[i] = pos;
    if (factor == 0) continue;
    for (int j = 0; j < length; ++j) {
      // Dividing by support / factor stretches the kernel when shrinking and leaves the distance
      // unchanged when enlarging. In a bilinear halving, output 1 has centre 2.5 and pos 1, so its
      // distances 0.75, 0.25, 0.25, 0.75 weigh 0.25, 0.75, 0.75, 0.25.
      const double d = std::fabs(pos + j - centre) / support * factor;
      rows.coeff[static_cast<size_t>(i) * length + j] =
          scaler_filter_kernel(flags, d, scale, param);
    }
  }
}

// Convolves each row with the source vector; a destination vector only
// lengthens the rows. The rows stay centred on the same place.
void ApplyVectors(Rows& rows, const scaler_vector_t* src_vector,
                  const scaler_vector_t* dst_vector) {
  const int length = rows.length;
  const int kernel_length = src_vector ? length + src_vector->length - 1 : length;
  const int combined = kernel_length + (dst_vector ? dst_vector->length - 1 : 0);
  if (combined == length) return;
  const int dst_size = static_cast<int>(rows.pos.size());
  std::vector<double> out(static_cast<size_t>(dst_size) * combined, 0.0);
  // Leaves room on both sides for the destination vector's length. Four taps with a destination
  // vector of 3 become 6, with offset 1 and the position moved by -1, so each weight still meets
  // the same source sample.
  const int offset = (combined - 1) / 2 - (kernel_length - 1) / 2;
  for (int i = 0; i < dst_size; ++i) {
    const double* in = &rows.coeff[static_cast<size_t>(i) * length];
    double* row = &out[static_cast<size_t>(i) * combined + offset];
    if (src_vector) {
      for (int a = 0; a < src_vector->length; ++a)
        for (int b = 0; b < length; ++b) row[a + b] += src_vector->coeff[a] * in[b];
    } else {
      std::copy(in, in + length, row);
    }
    rows.pos[i] += (length - 1) / 2 - (combined - 1) / 2;
  }
  rows.length = combined;
  rows.coeff.swap(out);
}

// Drops negligible coefficients at the left (moving the position) and
// returns the length every row needs on the right.
int Trim(Rows& rows) {
  const int length = rows.length;
  const int dst_size = static_cast<int>(rows.pos.size());
  int needed_max = 1;
  // Runs from the last row back because the check below needs the next row's final position: a row
  // moves right only while it is still left of its successor, which keeps the trimmed positions in
  // order.
  for (int i = dst_size - 1; i >= 0; --i) {
    double* row = &rows.coeff[static_cast<size_t>(i) * length];
    double cut = 0.0;
    for (int k = 0; k < length; ++k) {
      cut += std::fabs(row[0]);
      if (cut > kTrimCutOff) break;
      if (i < dst_size - 1 && rows.pos[i] >= rows.pos[i + 1]) break;
      std::copy(row + 1, row + length, row);
      row[length - 1] = 0.0;
      ++rows.pos[i];
    }
    cut = 0.0;
    int needed = length;
    // Stops at j = 1, so at least one tap is kept. The longest need of any row decides, since all
    // rows share one length.
    for (int j = length - 1; j > 0; --j) {
      cut += std::fabs(row[j]);
      if (cut > kTrimCutOff) break;
      --needed;
    }
    needed_max = std::max(needed_max, needed);
  }
  return needed_max;
}

// Folds coefficients that fall outside the source onto the edge samples.
void FoldBorders(double* row, int& pos, int taps, int src_size) {
  if (pos < 0) {
    // Ascending order matters: each target index is below j, so it has already been handled and is
    // not cleared afterwards. With pos -1, the row 0.25, 0.75 becomes 1.0, 0 at pos 0.
    for (int j = 1; j < taps; ++j) {
      row[std::max(j + pos, 0)] += row[j];
      row[j] = 0.0;
    }
    pos = 0;
  }
  if (pos + taps > src_size) {
    const int shift = pos + taps - src_size;
    // The mirror case runs downwards, so weights pile up on taps already visited, and the last tap
    // ends on the last source sample.
    for (int j = taps - 2; j >= 0; --j) {
      row[std::min(j + shift, taps - 1)] += row[j];
      row[j] = 0.0;
    }
    pos = src_size - taps;
  }
}

// Scales a row to the integer sum `one`, carrying each rounding error into
// the next coefficient so that the sum is exact.
void Normalise(const double* row, int taps, int one, int16_t* out) {
  double sum = 0.0;
  for (int j = 0; j < taps; ++j) sum += row[j];
  if (sum == 0.0) return;  // a kernel that gives nothing leaves zeros
  const double scale = one / sum;
  double error = 0.0;
  // Three equal weights with one = 16384 are 5461.33 each and come out as 5461, 5462, 5461, which
  // add up to 16384; rounding each alone would give 16383.
  for (int j = 0; j < taps; ++j) {
    const double v = row[j] * scale + error;
    const double rounded = std::floor(v + 0.5);
    out[j] = static_cast<int16_t>(rounded);
    error = v - rounded;
  }
}

}  // namespace qv_scaler_filter

// Expects d >= 0. The weights need not sum to 1, because Normalise divides by each row's sum; the
// bicubic branch, for instance, is six times the usual scale.
double scaler_filter_kernel(uint32_t flags, double d, double scale, const double* param) {
  using qv_scaler_filter::kPi;
  using qv_scaler_filter::Param;
  if (flags & qv_bicubic) {
    const double b = Param(param, 0, 0.0), c = Param(param, 1, 0.6);
    if (d < 1.0)
      return (12 - 9 * b - 6 * c) * d * d * d + (-18 + 12 * b + 6 * c) * d * d + (6 - 2 * b);
    if (d < 2.0)
      return (-b - 6 * c) * d * d * d + (6 * b + 30 * c) * d * d + (-12 * b - 48 * c) * d +
             (8 * b + 24 * c);
    return 0.0;
  }
  if (flags & qv_experimental) {
    const double a = Param(param, 0, 1.0);
    double c = d < 1.0 ? std::cos(d * kPi) : -1.0;
    // The sign is taken out before the power because std::pow of a negative base with a fractional
    // exponent gives NaN.
    c = c < 0.0 ? -std::pow(-c, a) : std::pow(c, a);
    return 0.5 * c + 0.5;
  }
  if (flags & qv_area) {
    // d is in output samples here, so w is the width of one source sample and the weight is the
    // share of it inside the output's box. At scale 1.5 the first output takes sample 0 with
    // weight 1 and sample 1 with 0.5.
    const double w = 1.0 / scale;
    if (d + w / 2 < 0.5) return 1.0;
    if (d - w / 2 < 0.5) return (0.5 - d) / w + 0.5;
    return 0.0;
  }
  if (flags & qv_gauss) return std::pow(2.0, -Param(param, 0, 3.0) * d * d);
  if (flags & qv_sinc) return d == 0.0 ? 1.0 : std::sin(d * kPi) / (d * kPi);
  if (flags & qv_lanczos) {
    const double p = Param(param, 0, 3.0);
    // Handled first because the formula below would divide zero by zero.
    if (d == 0.0) return 1.0;
    if (d > p) return 0.0;
    return std::sin(d * kPi) * std::sin(d * kPi / p) / (d * d * kPi * kPi / p);
  }
  if (flags & qv_bilinear) return std::max(0.0, 1.0 - d);
  if (flags & qv_spline) return qv_scaler_filter::Spline(d);
  return 0.0;
}

// Neither input may be null. The caller owns the result, both the struct and its coeff array; on
// failure nothing stays allocated.
scaler_vector_t* scaler_convolve_vectors(const scaler_vector_t* a, const scaler_vector_t* b) {
  auto* out = static_cast<scaler_vector_t*>(scaler_malloc(sizeof(scaler_vector_t)));
  if (out == nullptr) return nullptr;
  out->length = a->length + b->length - 1;
  // Must start zeroed, since the products are added into it.
  out->coeff = static_cast<double*>(scaler_mallocz(sizeof(double) * out->length));
  if (out->coeff == nullptr) {
    scaler_free(out);
    return nullptr;
  }
  for (int i = 0; i < a->length; ++i)
    for (int j = 0; j < b->length; ++j) out->coeff[i + j] += a->coeff[i] * b->coeff[j];
  return out;
}

// Returns 0 and hands both arrays to the caller, or -1 with the outputs left null and taps 0. Both
// arrays hold dst_size + 1 entries.
int scaler_build_filter(int16_t** filter, int16_t** positions, int* taps, int increment,
                        int src_size, int dst_size, int alignment, int one, uint32_t flags,
                        const scaler_vector_t* src_vector, const scaler_vector_t* dst_vector,
                        const double* param) {
  using namespace qv_scaler_filter;
  *filter = nullptr;
  *positions = nullptr;
  *taps = 0;
  if (src_size < 1 || dst_size < 1 || alignment < 1) return -1;

  Rows rows;
  BuildKernel(rows, increment, src_size, dst_size, flags, param);
  ApplyVectors(rows, src_vector, dst_vector);
  const int needed = Trim(rows);

  // A single tap stays single for alignment 2; otherwise the count is rounded up, so 5 taps at
  // alignment 4 become 8.
  const int aligned =
      needed == 1 && alignment == 2 ? 1 : (needed + alignment - 1) / alignment * alignment;
  if (aligned >= kScalerMaxFilterSize) {
    std::printf(
        "[Error QvScaler: reducing / aligning filtersize %d -> %d, filterSize[%d] more than "
        "MAX_FILTER_SIZE[%d]\n",
        needed, aligned, aligned, kScalerMaxFilterSize);
    return -1;
  }
  if (flags & qv_print_info)
    scaler_log(nullptr, kScalerLogInfo, "QvScaler: reducing / aligning filtersize %d -> %d\n",
               rows.length, aligned);

  auto* out_pos = static_cast<int16_t*>(scaler_malloc(sizeof(int16_t) * (dst_size + 1)));
  // Zeroed because Normalise writes nothing for a row whose sum is 0.
  auto* out_coeff = static_cast<int16_t*>(
      scaler_mallocz(sizeof(int16_t) * static_cast<size_t>(dst_size + 1) * aligned));
  if (out_pos == nullptr || out_coeff == nullptr) {
    scaler_free(out_pos);
    scaler_free(out_coeff);
    return -1;
  }
  std::vector<double> row(aligned);
  // The aligned length can be shorter than the built rows after trimming, or longer through
  // padding; the fill supplies the zeros for the padding.
  const int copied = std::min(rows.length, aligned);
  for (int i = 0; i < dst_size; ++i) {
    std::fill(row.begin(), row.end(), 0.0);
    const double* trimmed = &rows.coeff[static_cast<size_t>(i) * rows.length];
    std::copy(trimmed, trimmed + copied, row.begin());
    int pos = rows.pos[i];
    // Folding follows alignment because the padding taps also count towards the row's reach past
    // the source's end.
    FoldBorders(row.data(), pos, aligned, src_size);
    out_pos[i] = static_cast<int16_t>(pos);
    Normalise(row.data(), aligned, one, out_coeff + static_cast<size_t>(i) * aligned);
  }
  // Repeats the last output's position and weights, so a reader that takes one row beyond the last
  // output still finds valid data.
  out_pos[dst_size] = out_pos[dst_size - 1];
  std::copy(out_coeff + static_cast<size_t>(dst_size - 1) * aligned,
            out_coeff + static_cast<size_t>(dst_size) * aligned,
            out_coeff + static_cast<size_t>(dst_size) * aligned);
  *filter = out_coeff;
  *positions = out_pos;
  *taps = aligned;
  return 0;
}
