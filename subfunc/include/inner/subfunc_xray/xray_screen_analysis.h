// Image analysis of an X-ray machine's monitor picture (8-bit grey): the
// edge scans that find the user-interface bar around the X-ray image, the
// logo strip with its keypoints, descriptors and brand templates, and the
// row and column sums of the scale-change pipeline.
//
// Everything here is a plain function over caller-owned memory, without
// state; the scale detector (xray_scale_det.h) keeps the state. The sums
// come in a plain and a NEON variant of the same signature (the NEON ones
// run through SIMDe off ARM) and give equal results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace subfunc_xray {

// A grey plane: `stride` bytes from one row to the next.
struct XrayGreyPlane {
  const uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t stride;
  uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<ptrdiff_t>(y) * stride + x]; }
};

constexpr int kXrayEdgeStep = 16;

// Bottom of the X-ray image, scanning down from `start_row`: min(H, i + 2)
// for the first row i whose sampled columns turn from bright to darker three
// rows below; H when none does.
int32_t XrayFindBottomEdge(const XrayGreyPlane& plane, int32_t start_row, int step);
// Top edge scanning up from `start_row`; 0 when none.
int32_t XrayFindTopEdge(const XrayGreyPlane& plane, int32_t start_row, int step);
// Left edge scanning left from `start_column`; 0 when none or width < 10.
int32_t XrayFindLeftEdge(const XrayGreyPlane& plane, int32_t start_column, int step);
// Right edge scanning right from `start_column`; W when none.
int32_t XrayFindRightEdge(const XrayGreyPlane& plane, int32_t start_column, int step);

// ---- Logo strip and brand templates ----

constexpr int kXrayStripRows = 64;
constexpr int kXrayStripColumns = 640;
constexpr size_t kXrayStripBytes = static_cast<size_t>(kXrayStripRows) * kXrayStripColumns;
constexpr int kXrayPatternPairs = 64;
constexpr int kXrayDescriptorBytes = 8;
constexpr int kXrayBrandCount = 10;
constexpr int kXrayBrandCapacity = 16;
constexpr int kXrayTemplateCapacity = 10000;
constexpr int kXrayKeypointCapacity = 163840;

// One pattern pair: row and column offsets of the first and second point.
struct XrayPatternPair {
  int8_t first_row;
  int8_t first_column;
  int8_t second_row;
  int8_t second_column;
};
// The 64 comparison pairs of the descriptors; offsets stay in -17..16 so
// every read of a kept keypoint lies inside the strip.
const XrayPatternPair* XrayDescriptorPattern();

// Parallel arrays of keypoints (row counted from the strip's bottom row,
// column, intensity, descriptor) with room for `capacity` entries.
struct XrayKeypoints {
  int32_t count;
  int32_t capacity;
  int32_t* rows;
  int32_t* columns;
  int32_t* intensities;
  uint8_t* descriptors;  // kXrayDescriptorBytes per keypoint
};

// The strip byte I(r, c): row r counted from the bottom.
inline uint8_t XrayStripAt(const uint8_t* strip, int32_t r, int32_t c) {
  return strip[static_cast<size_t>(kXrayStripRows - 1 - r) * kXrayStripColumns +
               static_cast<size_t>(c)];
}

// Resamples rows top..H of the picture into the 64 x 640 strip (rows that
// fall on or below the picture's last row read the last row).
void XrayResampleStrip(const XrayGreyPlane& plane, int32_t top, uint8_t* strip);
// Appends the strip's keypoints (up to the list's capacity); the count.
int32_t XrayExtractKeypoints(const uint8_t* strip, XrayKeypoints* keypoints);
// Descriptors of the first `count` keypoints.
void XrayComputeDescriptors(const uint8_t* strip, XrayKeypoints* keypoints, int32_t count);

// Match of one template against the described keypoints: `recorded` is the
// number of matched template keypoints minus one.
struct XrayBrandMatch {
  int32_t recorded;
  float rate;
};
XrayBrandMatch XrayMatchTemplate(const XrayKeypoints& described, const XrayKeypoints& brand);
// The rate a brand index must exceed.
float XrayBrandRateThreshold(int index);
// Index of the chosen brand among `matches` (earlier wins ties), or -1.
int XrayChooseBrand(const XrayBrandMatch* matches, int count);

// The synthetic logo strip of a brand (0..9) as the bar under the X-ray image
// shows it: row 0 is the last image row (bright), the rest the dark bar with
// the brand's shapes. Empty for another index.
std::vector<uint8_t> XrayBrandLogo(int index);
// A template from a logo strip: its keypoints, all but the last described.
// False when `out` cannot hold them.
bool XrayMakeTemplate(const uint8_t* strip, XrayKeypoints* out);
// The same through a caller's keypoint list of kXrayKeypointCapacity entries
// (false when it is smaller), so a detector makes its templates without
// allocating.
bool XrayMakeTemplate(const uint8_t* strip, XrayKeypoints* scratch, XrayKeypoints* out);

// ---- Sums of the scale-change pipeline ----

// Sum and sum of squares of n bytes.
struct XrayRowMoments {
  uint64_t sum;
  uint64_t squares;
};
using XrayRowMomentsFn = XrayRowMoments (*)(const uint8_t* row, int32_t n);
// Sum of n 32-bit values.
using XraySumFn = int64_t (*)(const int32_t* values, int32_t n);
// Change cost of n grey pairs: |d|/20 for |d| <= 40, |d|/10 above.
using XrayChangeCostFn = int64_t (*)(const int32_t* current, const int32_t* previous, int32_t n);
// Pixels with luma below 42 among n pixels of a packed Y0 U Y1 V row.
using XrayDarkCountFn = int32_t (*)(const uint8_t* yuyv, int32_t n);

XrayRowMoments XrayRowMomentsPlain(const uint8_t* row, int32_t n);
XrayRowMoments XrayRowMomentsNeon(const uint8_t* row, int32_t n);
int64_t XraySumPlain(const int32_t* values, int32_t n);
int64_t XraySumNeon(const int32_t* values, int32_t n);
int64_t XrayChangeCostPlain(const int32_t* current, const int32_t* previous, int32_t n);
int64_t XrayChangeCostNeon(const int32_t* current, const int32_t* previous, int32_t n);
int32_t XrayDarkCountPlain(const uint8_t* yuyv, int32_t n);
int32_t XrayDarkCountNeon(const uint8_t* yuyv, int32_t n);

// The variants the detector uses.
struct XrayScreenKernels {
  XrayRowMomentsFn row_moments;
  XraySumFn sum;
  XrayChangeCostFn change_cost;
  XrayDarkCountFn dark_count;
};
constexpr XrayScreenKernels kXrayPlainKernels{&XrayRowMomentsPlain, &XraySumPlain,
                                              &XrayChangeCostPlain, &XrayDarkCountPlain};
constexpr XrayScreenKernels kXrayNeonKernels{&XrayRowMomentsNeon, &XraySumNeon, &XrayChangeCostNeon,
                                             &XrayDarkCountNeon};

}  // namespace subfunc_xray
