/*
 * Finds the borders of a bright area in a grey image and decides which brand logo the bar at the
 * image's foot shows. The bar is resampled to a strip of fixed size, contrast keypoints are taken
 * from it and given 64-bit descriptors, these are matched against each brand's template, and the
 * strongest match within the limits wins. XrayMakeTemplate runs the same extraction and descriptor
 * steps, so a change to either affects both sides of a match. The remaining functions are row sums
 * and counts, each as a plain loop and a NEON version giving the same integers for grey-level
 * input. No state is kept between calls.
 */
#include "subfunc_xray/xray_screen_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "qv_neon.h"

namespace subfunc_xray {
namespace {

// Sampled positions of an edge scan: step * k for margin <= k < n/step - margin.
struct ScreenSamples {
  int32_t first;
  int32_t end;
};

// The margin is counted in samples, not pixels, so it grows with the step. A length of 1280 with
// step 5 gives k from 8 to 247, which is 240 samples at positions 40 to 1235. The step must be
// positive because it divides the length.
ScreenSamples SamplesAlong(int32_t length, int step) {
  const int32_t margin = length / 160;
  return {margin, length / step - margin};
}

// 5 * step * count / (4 * length): the share of sampled positions.
float SampleFraction(int step, int32_t count, int32_t length) {
  // A result of 1 stands for 0.8 * length / step hits, so the value can pass 1. With length 1280
  // and step 5, all 240 samples give 1.17, and a limit of 0.8 needs 164 hits.
  return 5.0f * static_cast<float>(step) * static_cast<float>(count) /
         (4.0f * static_cast<float>(length));
}

// Offsets of the two strip pixels compared for each descriptor bit. Descriptors are comparable
// only if built from the same pairs in the same order. Offsets run from -17 to 16, and the kept
// keypoint range depends on that.
constexpr XrayPatternPair kScreenPattern[kXrayPatternPairs] = {
    {3, 2, 8, -5},     {-9, -1, 6, 3},     {1, -4, -7, 6},
    {12, -10, -2, 2},  {-2, -14, 10, 11},  {-2, -12, -6, -11},
    {-10, -6, 9, 1},   {5, -13, 2, 9},     {-9, -14, -1, 13},
    {-4, -3, -7, -2},  {7, -9, -6, -2},    {10, 2, -3, 13},
    {-13, -11, 9, 6},  {12, 13, 3, 11},    {-8, -4, 10, 10},
    {-4, -2, 1, 13},   {-11, 13, -11, 16}, {-5, 1, -13, 12},
    {13, 4, 3, -4},    {-11, 0, 2, 12},    {9, 10, -10, -4},
    {-8, 12, -1, 14},  {-5, 14, 12, -5},   {11, 3, -1, -10},
    {-5, 5, 13, 9},    {10, 3, -7, 9},     {-1, -11, -13, 10},
    {9, -16, 7, 10},   {-1, -10, 9, -4},   {9, -13, -2, 0},
    {-3, -5, 4, -15},  {11, -2, -1, 13},   {-7, 12, -8, -1},
    {8, -4, -9, -15},  {-3, -8, 1, -7},    {7, -13, -6, -1},
    {11, 8, 11, -10},  {-13, -7, 5, -11},  {-9, -3, 1, 3},
    {2, -3, -7, -14},  {-7, -2, 9, 12},    {9, -6, -5, 16},
    {8, 14, 11, 14},   {-10, -12, 5, -14}, {-2, -13, 7, 6},
    {2, -6, 1, 12},    {-9, -17, 3, 7},    {8, -15, 8, -4},
    {-3, -17, 0, 5},   {9, -17, 5, 6},     {-5, -13, -6, -1},
    {-10, 8, -5, 15},  {-13, 10, -11, 1},  {-10, 8, 11, 8},
    {-6, 10, -4, 0},   {-4, 16, 1, 5},     {12, 3, 8, 11},
    {1, 3, 0, 5},      {-6, 0, 11, -14},   {7, -3, -12, -3},
    {2, 12, -2, 13},   {-1, -7, -5, -7},   {9, -2, 4, -17},
    {-6, -12, 10, -17}

};

constexpr int kKeypointBorder = 3;
constexpr int kKeypointContrast = 65;
// Keypoints are kept in rows 17 to 47 and columns 17 to 623 so that every pattern offset stays
// inside the 64 by 640 strip: 17 - 17 = 0, 47 + 16 = 63 and 623 + 16 = 639. A pattern with a
// longer reach needs tighter limits here.
constexpr int kKeptFirst = 17;
constexpr int kKeptLastRow = 47;
constexpr int kKeptLastColumn = 623;
constexpr int kMatchRows = 4;
constexpr int kMatchColumns = 6;
constexpr int kMatchIntensity = 70;
constexpr int kMatchDistance = 14;
constexpr int32_t kBrandMinRecorded = 45;

// Counts the differing bits of two 8-byte descriptors. Copying through memcpy avoids any alignment
// demand on the byte arrays, and byte order does not matter because both sides are loaded alike.
int HammingDistance(const uint8_t* a, const uint8_t* b) {
  uint64_t x = 0;
  uint64_t y = 0;
  std::memcpy(&x, a, sizeof(x));
  std::memcpy(&y, b, sizeof(y));
  return __builtin_popcountll(x ^ y);
}

// First keypoint whose row is at least `row` (rows are ascending).
int32_t FirstOfRow(const XrayKeypoints& points, int32_t count, int32_t row) {
  return static_cast<int32_t>(std::lower_bound(points.rows, points.rows + count, row) -
                              points.rows);
}

// Integer division makes small changes free and steps up past 40: 19 costs 0, 40 costs 2, 41 costs
// 4 and 255 costs 25. XrayChangeCostNeon repeats this rule with its own constants, so both must
// change together.
int32_t ScreenCost(int32_t difference) {
  const int32_t magnitude = std::abs(difference);
  return magnitude <= 40 ? magnitude / 20 : magnitude / 10;
}

}  // namespace

// Scans downwards for a row that is bright in most samples and differs from the row three below,
// so a transition spread over a few rows still counts. Returns the plane height when no row
// qualifies.
int32_t XrayFindBottomEdge(const XrayGreyPlane& plane, int32_t start_row, int step) {
  const int32_t w = plane.width;
  const int32_t h = plane.height;
  const ScreenSamples columns = SamplesAlong(w, step);
  // Stopping before h - 3 keeps the read of row i + 3 inside the plane.
  for (int32_t i = std::max(0, start_row); i < h - 3; ++i) {
    int32_t count = 0;
    int64_t sum_a = 0;
    int64_t sum_b = 0;
    for (int32_t k = columns.first; k < columns.end; ++k) {
      const int32_t a = plane.at(step * k, i);
      const int32_t b = plane.at(step * k, i + 3);
      sum_a += a;
      sum_b += b;
      if (a > 180 && std::abs(b - a) > 20) ++count;
    }
    // Both means carry the scale of SampleFraction. At width 1280 and step 5 they are 1.17 times
    // the true mean of the samples, so the limit of 190 is reached at a true mean of about 162.
    const float mean_a = 5.0f * static_cast<float>(step) * static_cast<float>(sum_a) /
                         (4.0f * static_cast<float>(w));
    const float mean_b = 5.0f * static_cast<float>(step) * static_cast<float>(sum_b) /
                         (4.0f * static_cast<float>(w));
    if (SampleFraction(step, count, w) > 0.75f && mean_b < 190.0f && mean_a > 150.0f) {
      // The reported row lies between the two compared ones: a hit at i = 500 compares rows 500
      // and 503 and returns 502.
      return std::min(h, i + 2);
    }
  }
  return h;
}

// Scans upwards and returns the first row whose samples are bright and differ sharply from the row
// above. Row 1 is not tested, so 0 means that no edge was found between the start and row 2.
int32_t XrayFindTopEdge(const XrayGreyPlane& plane, int32_t start_row, int step) {
  const ScreenSamples columns = SamplesAlong(plane.width, step);
  for (int32_t n = std::min(start_row, plane.height - 1); n >= 2; --n) {
    int32_t count = 0;
    for (int32_t k = columns.first; k < columns.end; ++k) {
      const int32_t p = plane.at(step * k, n);
      if (p > 180 && std::abs(p - plane.at(step * k, n - 1)) > 50) ++count;
    }
    if (SampleFraction(step, count, plane.width) > 0.8f) return n;
  }
  return 0;
}

// The column counterpart of XrayFindTopEdge, moving left and comparing each column with the one
// before it. Its brightness limit is 150 where the other scans use 180, so a dimmer border still
// counts. Returns 0 when nothing qualifies.
int32_t XrayFindLeftEdge(const XrayGreyPlane& plane, int32_t start_column, int step) {
  if (plane.width < 10) return 0;
  const ScreenSamples rows = SamplesAlong(plane.height, step);
  for (int32_t n = std::min(start_column, plane.width - 1); n >= 2; --n) {
    int32_t count = 0;
    for (int32_t k = rows.first; k < rows.end; ++k) {
      const int32_t p = plane.at(n, step * k);
      if (p > 150 && std::abs(p - plane.at(n - 1, step * k)) > 50) ++count;
    }
    if (SampleFraction(step, count, plane.height) > 0.8f) return n;
  }
  return 0;
}

// Scans to the right and stops at w - 2 because each test also reads column j + 1. A hit returns
// the bright column itself, while a scan without a hit, or a start at the last column or beyond,
// returns the width.
int32_t XrayFindRightEdge(const XrayGreyPlane& plane, int32_t start_column, int step) {
  const int32_t w = plane.width;
  if (start_column >= w - 1) return w;
  const ScreenSamples rows = SamplesAlong(plane.height, step);
  for (int32_t j = std::max(0, start_column); j <= w - 2; ++j) {
    int32_t count = 0;
    for (int32_t k = rows.first; k < rows.end; ++k) {
      const int32_t p = plane.at(j, step * k);
      if (p > 180 && std::abs(p - plane.at(j + 1, step * k)) > 50) ++count;
    }
    if (SampleFraction(step, count, plane.height) > 0.8f) return std::min(j, w);
  }
  return w;
}

const XrayPatternPair* XrayDescriptorPattern() { return kScreenPattern; }

// Nearest-pixel resampling of rows top to the plane's end; strip must hold kXrayStripRows *
// kXrayStripColumns bytes. For height 720 and top 680 the row scale is 41 / 64, so strip row 63
// maps to 720 and is clamped to 719, the same row that strip row 62 reads.
void XrayResampleStrip(const XrayGreyPlane& plane, int32_t top, uint8_t* strip) {
  const float row_scale = static_cast<float>(plane.height - top + 1) / 64.0f;
  const float column_scale = static_cast<float>(plane.width) / 640.0f;
  for (int k = 0; k < kXrayStripRows; ++k) {
    // A bar under 64 rows maps the last strip row onto row H.
    int32_t y = top + static_cast<int32_t>(static_cast<float>(k) * row_scale);
    y = std::min(std::max(y, 0), plane.height - 1);
    uint8_t* out = strip + static_cast<size_t>(k) * kXrayStripColumns;
    for (int l = 0; l < kXrayStripColumns; ++l) {
      int32_t x = static_cast<int32_t>(static_cast<float>(l) * column_scale);
      x = std::min(x, plane.width - 1);
      out[l] = plane.at(x, y);
    }
  }
}

// A pixel becomes a keypoint if at least one of the four pixels three steps away, up, down, left
// or right, differs from it by more than 65. The row-by-row scan leaves the rows in ascending
// order, which the binary search in FirstOfRow relies on.
int32_t XrayExtractKeypoints(const uint8_t* strip, XrayKeypoints* keypoints) {
  keypoints->count = 0;
  const int d = kKeypointBorder;
  for (int32_t r = d; r <= kXrayStripRows - 1 - d; ++r) {
    for (int32_t c = d; c <= kXrayStripColumns - 1 - d; ++c) {
      const int v = XrayStripAt(strip, r, c);
      const bool contrast = std::abs(XrayStripAt(strip, r - d, c) - v) > kKeypointContrast ||
                            std::abs(XrayStripAt(strip, r + d, c) - v) > kKeypointContrast ||
                            std::abs(XrayStripAt(strip, r, c - d) - v) > kKeypointContrast ||
                            std::abs(XrayStripAt(strip, r, c + d) - v) > kKeypointContrast;
      if (!contrast || r < kKeptFirst || r > kKeptLastRow || c < kKeptFirst ||
          c > kKeptLastColumn) {
        continue;
      }
      // When the arrays are full the scan ends, so keypoints further down the strip are dropped.
      if (keypoints->count >= keypoints->capacity) return keypoints->count;
      const int32_t i = keypoints->count++;
      keypoints->rows[i] = r;
      keypoints->columns[i] = c;
      keypoints->intensities[i] = v;
    }
  }
  return keypoints->count;
}

// Fills descriptors for the first count keypoints. Positions must come from XrayExtractKeypoints,
// whose limits keep the pattern reads inside the strip.
void XrayComputeDescriptors(const uint8_t* strip, XrayKeypoints* keypoints, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = keypoints->rows[i];
    const int32_t c = keypoints->columns[i];
    uint8_t* descriptor = keypoints->descriptors + static_cast<size_t>(i) * kXrayDescriptorBytes;
    std::memset(descriptor, 0, kXrayDescriptorBytes);
    for (int p = 0; p < kXrayPatternPairs; ++p) {
      const XrayPatternPair& pair = kScreenPattern[p];
      const uint8_t first = XrayStripAt(strip, r + pair.first_row, c + pair.first_column);
      const uint8_t second = XrayStripAt(strip, r + pair.second_row, c + pair.second_column);
      // Bits fill each byte from the top: pair 0 sets 0x80 of byte 0 and pair 10 sets 0x20 of byte
      // 1. Equal pixels leave the bit at 0.
      if (first < second) descriptor[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
    }
  }
}

// For each template keypoint, looks for the closest descriptor among strip keypoints within 4
// rows, 6 columns and 70 grey levels. One strip keypoint may serve several template keypoints.
XrayBrandMatch XrayMatchTemplate(const XrayKeypoints& described, const XrayKeypoints& brand) {
  int32_t matched = 0;
  for (int32_t t = 0; t < brand.count; ++t) {
    const int32_t row = brand.rows[t];
    const int32_t column = brand.columns[t];
    const int32_t intensity = brand.intensities[t];
    const uint8_t* wanted = brand.descriptors + static_cast<size_t>(t) * kXrayDescriptorBytes;
    // Starts above any possible distance, so a template keypoint without candidates is not counted
    // as matched.
    int best = kXrayPatternPairs + 1;
    const int32_t end = FirstOfRow(described, described.count, row + kMatchRows + 1);
    for (int32_t k = FirstOfRow(described, described.count, row - kMatchRows); k < end; ++k) {
      if (std::abs(described.columns[k] - column) > kMatchColumns ||
          std::abs(described.intensities[k] - intensity) > kMatchIntensity) {
        continue;
      }
      best =
          std::min(best, HammingDistance(wanted, described.descriptors + static_cast<size_t>(k) *
                                                                             kXrayDescriptorBytes));
    }
    if (best <= kMatchDistance) ++matched;
  }
  // The recorded number is one less than the matches: 47 matches out of 100 give 46 and a rate of
  // 0.46. With no matches it is -1, and the rate is then negative unless the template is empty,
  // which leaves it at 0.
  XrayBrandMatch match{matched - 1, 0.0f};
  if (brand.count > 0) {
    match.rate = static_cast<float>(match.recorded) / static_cast<float>(brand.count);
  }
  return match;
}

float XrayBrandRateThreshold(int index) {
  switch (index) {
    case 0:
    case 6:
      return 0.21f;
    case 3:
      return 0.26f;
    case 7:
      return 0.35f;
    case 8:
      return 0.43f;
    default:
      return 0.2f;
  }
}

// A match's position in the array selects its rate limit, so the order must follow the brand
// indices. A later brand must beat the current choice in both count and rate: after 50 at 0.5, a
// match of 80 at 0.4 is passed over. Returns -1 when none qualifies.
int XrayChooseBrand(const XrayBrandMatch* matches, int count) {
  int chosen = -1;
  int32_t best_recorded = 0;
  float best_rate = 0.0f;
  for (int m = 0; m < count; ++m) {
    const XrayBrandMatch& match = matches[m];
    if (match.recorded > kBrandMinRecorded && match.recorded > best_recorded &&
        match.rate > XrayBrandRateThreshold(m) && match.rate > best_rate) {
      chosen = m;
      best_recorded = match.recorded;
      best_rate = match.rate;
    }
  }
  return chosen;
}

// Draws a strip that depends only on the index within one build; an index out of range gives an
// empty vector. All random values come from one generator in sequence, so adding, removing or
// reordering a draw changes everything after it. The standard does not fix how
// uniform_int_distribution maps values, so another standard library may draw a different strip.
std::vector<uint8_t> XrayBrandLogo(int index) {
  if (index < 0 || index >= kXrayBrandCount) return {};
  constexpr uint8_t kImageGrey = 230;
  std::vector<uint8_t> strip(kXrayStripBytes);
  std::fill(strip.begin(), strip.begin() + kXrayStripColumns, kImageGrey);
  // Blocks of a brand's own seed inside the rows and columns where keypoints
  // are kept. Bar and blocks carry a fine texture too weak for keypoints
  // (differences up to 20 and 60, under the contrast of 65) but enough to
  // make the descriptors of one brand unlike those of another.
  std::mt19937 random(static_cast<uint32_t>(0x5C4E0 + 977 * index));
  std::uniform_int_distribution<int> bar(20, 40);
  std::uniform_int_distribution<int> ink(185, 245);
  for (size_t i = kXrayStripColumns; i < kXrayStripBytes; ++i) {
    strip[i] = static_cast<uint8_t>(bar(random));
  }
  std::uniform_int_distribution<int> top(14, 40);
  std::uniform_int_distribution<int> height(4, 12);
  std::uniform_int_distribution<int> width(5, 40);
  // Index 3, for example, asks for 9 blocks starting at column 63. Fewer are drawn if x reaches
  // 590 first.
  const int blocks = 6 + index % 5;
  int x = 30 + 11 * index;
  for (int b = 0; b < blocks && x < 590; ++b) {
    const int y0 = top(random);
    const int y1 = std::min(50, y0 + height(random));
    const int x1 = std::min(600, x + width(random));
    for (int y = y0; y < y1; ++y) {
      for (int column = x; column < x1; ++column) {
        strip[static_cast<size_t>(y) * kXrayStripColumns + column] =
            static_cast<uint8_t>(ink(random));
      }
    }
    // Leaves at least 13 columns of bar between neighbouring blocks.
    x = x1 + 8 + width(random);
  }
  // A bar under 64 rows reads its last row twice at the end of the strip.
  std::copy(strip.end() - 2 * kXrayStripColumns, strip.end() - kXrayStripColumns,
            strip.end() - kXrayStripColumns);
  return strip;
}

// Builds a template in out, whose arrays the caller provides. On failure out is left untouched.
// Afterwards scratch->count still holds all extracted keypoints, though only the copied ones have
// descriptors.
bool XrayMakeTemplate(const uint8_t* strip, XrayKeypoints* scratch, XrayKeypoints* out) {
  // A smaller scratch could end the extraction early and give a shortened template without notice.
  if (scratch->capacity < kXrayKeypointCapacity) return false;
  scratch->count = 0;
  // The last keypoint found is left out, so 120 keypoints give a template of 119; the max keeps an
  // empty strip at 0 instead of -1.
  const int32_t described = std::max(0, XrayExtractKeypoints(strip, scratch) - 1);
  if (described > out->capacity) return false;
  XrayComputeDescriptors(strip, scratch, described);
  std::copy(scratch->rows, scratch->rows + described, out->rows);
  std::copy(scratch->columns, scratch->columns + described, out->columns);
  std::copy(scratch->intensities, scratch->intensities + described, out->intensities);
  std::copy(scratch->descriptors, scratch->descriptors + described * kXrayDescriptorBytes,
            out->descriptors);
  out->count = described;
  return true;
}

// Convenience form with temporary scratch arrays; the results are copied into out before these are
// freed.
bool XrayMakeTemplate(const uint8_t* strip, XrayKeypoints* out) {
  std::vector<int32_t> rows(kXrayKeypointCapacity), columns(kXrayKeypointCapacity),
      intensities(kXrayKeypointCapacity);
  std::vector<uint8_t> descriptors(static_cast<size_t>(kXrayKeypointCapacity) *
                                   kXrayDescriptorBytes);
  XrayKeypoints scratch{0,
                        kXrayKeypointCapacity,
                        rows.data(),
                        columns.data(),
                        intensities.data(),
                        descriptors.data()};
  return XrayMakeTemplate(strip, &scratch, out);
}

XrayRowMoments XrayRowMomentsPlain(const uint8_t* row, int32_t n) {
  XrayRowMoments moments{0, 0};
  for (int32_t i = 0; i < n; ++i) {
    moments.sum += row[i];
    moments.squares += static_cast<uint32_t>(row[i]) * row[i];
  }
  return moments;
}

// Handles 16 pixels at a time and the rest singly: 100 pixels take six blocks and four single
// steps. Lanes widen before they can overflow, since 255 * 255 = 65025 still fits 16 bits but the
// sum of two such squares does not.
XrayRowMoments XrayRowMomentsNeon(const uint8_t* row, int32_t n) {
  uint64x2_t sum = vdupq_n_u64(0);
  uint64x2_t squares = vdupq_n_u64(0);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t v = vld1q_u8(row + i);
    const uint16x8_t pairs = vpaddlq_u8(v);
    sum = vaddq_u64(sum, vpaddlq_u32(vpaddlq_u16(pairs)));
    const uint16x8_t low = vmull_u8(vget_low_u8(v), vget_low_u8(v));
    const uint16x8_t high = vmull_u8(vget_high_u8(v), vget_high_u8(v));
    const uint32x4_t square_sum = vaddq_u32(vpaddlq_u16(low), vpaddlq_u16(high));
    squares = vaddq_u64(squares, vpaddlq_u32(square_sum));
  }
  XrayRowMoments moments{vgetq_lane_u64(sum, 0) + vgetq_lane_u64(sum, 1),
                         vgetq_lane_u64(squares, 0) + vgetq_lane_u64(squares, 1)};
  for (; i < n; ++i) {
    moments.sum += row[i];
    moments.squares += static_cast<uint32_t>(row[i]) * row[i];
  }
  return moments;
}

int64_t XraySumPlain(const int32_t* values, int32_t n) {
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += values[i];
  return sum;
}

// The pairwise add widens to 64 bits as it accumulates, so large values cannot overflow a 32-bit
// lane.
int64_t XraySumNeon(const int32_t* values, int32_t n) {
  int64x2_t sum = vdupq_n_s64(0);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) sum = vpadalq_s32(sum, vld1q_s32(values + i));
  int64_t total = vgetq_lane_s64(sum, 0) + vgetq_lane_s64(sum, 1);
  for (; i < n; ++i) total += values[i];
  return total;
}

int64_t XrayChangeCostPlain(const int32_t* current, const int32_t* previous, int32_t n) {
  int64_t cost = 0;
  for (int32_t i = 0; i < n; ++i) cost += ScreenCost(current[i] - previous[i]);
  return cost;
}

int64_t XrayChangeCostNeon(const int32_t* current, const int32_t* previous, int32_t n) {
  // |d| / 20 and |d| / 10 by multiply-high with rounded-up reciprocals: exact
  // for the grey differences (|d| <= 255, and far beyond).
  const uint32x4_t by20 = vdupq_n_u32(214748365u);  // ceil(2^32 / 20)
  const uint32x4_t by10 = vdupq_n_u32(429496730u);  // ceil(2^32 / 10)
  const uint32x4_t limit = vdupq_n_u32(40);
  uint64x2_t sum = vdupq_n_u64(0);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t d = vsubq_s32(vld1q_s32(current + i), vld1q_s32(previous + i));
    const uint32x4_t magnitude = vreinterpretq_u32_s32(vabsq_s32(d));
    // The product needs 64 bits, so each half of the vector is multiplied separately and the upper
    // 32 bits, the quotient, are kept.
    const uint32x4_t q20 =
        vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(magnitude), vget_low_u32(by20)), 32),
                     vshrn_n_u64(vmull_u32(vget_high_u32(magnitude), vget_high_u32(by20)), 32));
    const uint32x4_t q10 =
        vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(magnitude), vget_low_u32(by10)), 32),
                     vshrn_n_u64(vmull_u32(vget_high_u32(magnitude), vget_high_u32(by10)), 32));
    const uint32x4_t cost = vbslq_u32(vcleq_u32(magnitude, limit), q20, q10);
    sum = vpadalq_u32(sum, cost);
  }
  int64_t total = static_cast<int64_t>(vgetq_lane_u64(sum, 0) + vgetq_lane_u64(sum, 1));
  for (; i < n; ++i) total += ScreenCost(current[i] - previous[i]);
  return total;
}

// Here n counts pixels, so the row holds 2 * n bytes with the luma in the even ones. A luma of 41
// counts as dark and 42 does not.
int32_t XrayDarkCountPlain(const uint8_t* yuyv, int32_t n) {
  int32_t count = 0;
  for (int32_t j = 0; j < n; ++j) count += yuyv[2 * j] < 42 ? 1 : 0;
  return count;
}

int32_t XrayDarkCountNeon(const uint8_t* yuyv, int32_t n) {
  const uint8x16_t bound = vdupq_n_u8(42);
  uint32x4_t counts = vdupq_n_u32(0);
  int32_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const uint8x16x2_t pixels = vld2q_u8(yuyv + 2 * j);  // val[0]: the 16 lumas
    // The comparison yields 0xFF for dark pixels; the shift turns that into 1 so that the pairwise
    // adds count them.
    const uint8x16_t dark = vshrq_n_u8(vcltq_u8(pixels.val[0], bound), 7);
    counts = vpadalq_u16(counts, vpaddlq_u8(dark));
  }
  int32_t count = static_cast<int32_t>(vgetq_lane_u32(counts, 0) + vgetq_lane_u32(counts, 1) +
                                       vgetq_lane_u32(counts, 2) + vgetq_lane_u32(counts, 3));
  for (; j < n; ++j) count += yuyv[2 * j] < 42 ? 1 : 0;
  return count;
}

}  // namespace subfunc_xray
