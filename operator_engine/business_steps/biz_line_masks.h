// What the two ruling-line steps (table analysis, pass layout) share: their
// four 640 x 640 mask images, the checked map and its binarisation, the
// segment extraction from a mask's outer contours, and the mapping of mask
// coordinates back into a work record's region.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/work_records.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

// Side of the square line masks the model predicts.
constexpr int32_t kBizLineMaskSide = 640;

// A line segment of a mask, end points (x0, y0) and (x1, y1).
struct BizLineSegment {
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
};

inline bool operator==(const BizLineSegment& a, const BizLineSegment& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Which way a mask's lines run: horizontal segments are taken along x,
// vertical ones along y.
enum class BizLineAxis { kHorizontal, kVertical };

// The four 8-bit one-plane images of a line step and its contour settings
// (outer contours, the simple approximation). One thread at a time.
class BizLineMaskImages {
 public:
  static constexpr int32_t kImageCount = 4;

  // Makes the images; a failed one is logged and stays missing (Ready()
  // then answers false).
  BizLineMaskImages();
  ~BizLineMaskImages();
  BizLineMaskImages(const BizLineMaskImages&) = delete;
  BizLineMaskImages& operator=(const BizLineMaskImages&) = delete;

  // Gives every image the engine's memory handle (none given: nothing).
  void AttachMemHandle(qvivs_sdk_utils_mem_hdl mem);
  // True when every image has a plane with a host address and whole rows.
  bool Ready();
  // Plane matrix, host pixels and row step of image `index`; null / 0 when
  // the image is missing.
  qvop_matrix_t Plane(int32_t index) const;
  uint8_t* Pixels(int32_t index) const;
  int32_t Stride(int32_t index) const;
  // Writes planes 0 and 1 of `map` (at least two planes of 640 x 640) into
  // images 0 and 1: 255 above 0.5, else 0. Requires Ready().
  void Binarise(const item_feat_t& map);

  const qvivs_alg_utils_find_contours_param_tag& contour_param() const { return contour_param_; }

 private:
  qvop_image_t images_[kImageCount] = {nullptr, nullptr, nullptr, nullptr};
  qvivs_alg_utils_find_contours_param_tag contour_param_ = {};
};

// The first map of `entry` (number `index` of its batch) when it is 640 x
// 640 with at least two planes; otherwise null after one Error line.
const item_feat_t* BizCheckedLineMap(const item_alg_t& entry, std::size_t index);

// The segment of one rotated rectangle: its corners (half extents taken
// from 16-bit truncated edges, turned by the rectangle's angle), sorted
// along `axis`; the first and last corner when they lie more than
// `threshold` apart along the axis. False otherwise.
bool BizSegmentOfRect(const qvivs_alg_utils_rotated_rect_tag& rect, BizLineAxis axis,
                      int32_t threshold, BizLineSegment* segment);

// Appends the segment of each contour's minimum-area rectangle, in contour
// order. A contour whose point matrix cannot be made ends the walk (logged);
// the segments found so far stay.
void BizSegmentsOfContours(void* alg_handle, qvivs_sdk_utils_mem_hdl mem,
                           const qvivs_alg_utils_contour_t* contours, int32_t contour_num,
                           BizLineAxis axis, int32_t threshold, std::vector<BizLineSegment>* out);

// Finds the outer contours of `plane` (8-bit) with a 32768-byte work buffer
// and appends their segments (BizSegmentsOfContours).
void BizExtractSegments(void* alg_handle, qvivs_sdk_utils_mem_hdl mem, qvop_matrix_t plane,
                        const qvivs_alg_utils_find_contours_param_tag& param, BizLineAxis axis,
                        int32_t threshold, std::vector<BizLineSegment>* out);

// From mask coordinates to a region of `w` + 1 x `h` + 1 pixels whose long
// side was scaled to the mask: x / ex and y / ey, truncated (saturated).
struct BizMaskScale {
  float ex;
  float ey;
  int32_t w;
  int32_t h;
};
BizMaskScale BizMaskScaleOf(const qvivs_image_rect_t& roi);
int32_t BizMaskToRegionX(const BizMaskScale& scale, int32_t x);
int32_t BizMaskToRegionY(const BizMaskScale& scale, int32_t y);
