/*
 * Turns predicted line maps into line segments. Two float planes are binarised into 8-bit images;
 * the outer contours of a mask are searched, each contour gets its minimum-area rectangle, and the
 * rectangle is reduced to its two extreme corners along the wanted axis. Segments stay in mask
 * coordinates until a scale computed from the region maps them back. The image set must pass
 * Ready() before it is binarised, since the writing loop does not test its pointers again.
 */
#include "business_steps/biz_line_masks.h"

#include <cmath>
#include <cstring>

#include "business_steps/biz_roi_math.h"
#include "business_steps/biz_unet_maps.h"
#include "engine/ox_log.h"
#include "qvop_buffer.h"

namespace {

constexpr unsigned int kLineContourBufferBytes = 32768;
constexpr double kLinePi = 3.14159265358979323846;

struct LineCorner {
  double x;
  double y;
};

// cos and sin of `degrees`, exact at right angles so that an upright
// rectangle's corners stay on whole pixels before they are truncated.
void LineCosSin(double degrees, double* c, double* s) {
  double reduced = std::fmod(degrees, 360.0);
  // fmod keeps the sign of its first argument: -90 stays -90 and is lifted to 270 here, so it
  // takes the exact branch too.
  if (reduced < 0.0) reduced += 360.0;
  if (reduced == 0.0) {
    *c = 1.0;
    *s = 0.0;
  } else if (reduced == 90.0) {
    *c = 0.0;
    *s = 1.0;
  } else if (reduced == 180.0) {
    *c = -1.0;
    *s = 0.0;
  } else if (reduced == 270.0) {
    *c = 0.0;
    *s = -1.0;
  } else {
    const double theta = degrees * kLinePi / 180.0;
    *c = std::cos(theta);
    *s = std::sin(theta);
  }
}

}  // namespace

BizLineMaskImages::BizLineMaskImages() {
  contour_param_.mode = QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL;
  contour_param_.method = QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE;
  // By reference, because creation stores the handle in the array. A failed image is reset to
  // null, the mark that the destructor, AttachMemHandle and Plane test for.
  for (qvop_image_t& image : images_) {
    const int ret = QVOP_Image_Create(&image, kBizLineMaskSide, kBizLineMaskSide,
                                      QVOP_IVS_COLORSPACE_Y, QVOP_MATRIX_8U, nullptr, 0, 0);
    if (ret != 0) {
      OX_LOGE("QVOP_Image_Create failed!ret=%d\n", ret);
      image = nullptr;
    }
  }
}

BizLineMaskImages::~BizLineMaskImages() {
  for (qvop_image_t image : images_) {
    if (image != nullptr) QVOP_Image_Destroy(image);
  }
}

void BizLineMaskImages::AttachMemHandle(qvivs_sdk_utils_mem_hdl mem) {
  if (mem == nullptr) return;
  for (qvop_image_t image : images_) {
    if (image != nullptr) QVOP_Image_AddMemHandle(image, mem);
  }
}

bool BizLineMaskImages::Ready() {
  for (int32_t i = 0; i < kImageCount; ++i) {
    // Binarise writes 640 bytes in each row, so with a shorter row step a row would run into the
    // next one.
    if (Pixels(i) == nullptr || Stride(i) < kBizLineMaskSide) return false;
  }
  return true;
}

qvop_matrix_t BizLineMaskImages::Plane(int32_t index) const {
  // Pixels and Stride go through this test as well, so a bad index or a missing image gives them
  // null and 0.
  if (index < 0 || index >= kImageCount || images_[index] == nullptr) return nullptr;
  return QVOP_Image_GetMatrix(images_[index], 0);
}

uint8_t* BizLineMaskImages::Pixels(int32_t index) const {
  qvop_matrix_t plane = Plane(index);
  return plane == nullptr ? nullptr : static_cast<uint8_t*>(QVOP_Matrix_Ptr(plane, 0, 0));
}

int32_t BizLineMaskImages::Stride(int32_t index) const {
  qvop_matrix_t plane = Plane(index);
  if (plane == nullptr) return 0;
  const int step = QVOP_Matrix_Step(plane);
  // A negative step counts as 0, which makes Ready() answer false.
  return step > 0 ? step : 0;
}

void BizLineMaskImages::Binarise(const item_feat_t& map) {
  const std::size_t plane_floats = static_cast<std::size_t>(kBizLineMaskSide) * kBizLineMaskSide;
  // Only the two line planes are read: further planes have no image, and
  // images 2 and 3 are redrawn before anything reads them.
  for (int32_t i = 0; i < 2; ++i) {
    uint8_t* pixels = Pixels(i);
    const int32_t stride = Stride(i);
    QVOP_Matrix_Write(Plane(i));
    // The planes lie one after the other, 640 x 640 = 409600 floats each, so plane 1 starts at
    // value 409600. A map that passed BizCheckedLineMap has both.
    const float* values = map.data.get() + static_cast<std::size_t>(i) * plane_floats;
    for (int32_t y = 0; y < kBizLineMaskSide; ++y) {
      uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      const float* from = values + static_cast<std::ptrdiff_t>(y) * kBizLineMaskSide;
      // The comparison is strict: 0.5 itself gives 0, and so does a NaN.
      for (int32_t x = 0; x < kBizLineMaskSide; ++x) row[x] = from[x] > 0.5f ? 255 : 0;
    }
  }
}

const item_feat_t* BizCheckedLineMap(const item_alg_t& entry, std::size_t index) {
  const item_feat_t* map = BizCheckedUnetMap(entry, index, kBizLineMaskSide, BizMapPlanes::kAny);
  if (map == nullptr) return nullptr;
  // The call above leaves the number of planes open (kAny); Binarise reads plane 1 without a test
  // of its own, so the minimum is enforced here.
  if (map->c < 2) {
    OX_LOGE("unet_feat.channel %d < 2!\n", map->c);
    return nullptr;
  }
  return map;
}

bool BizSegmentOfRect(const qvivs_alg_utils_rotated_rect_tag& rect, BizLineAxis axis,
                      int32_t threshold, BizLineSegment* segment) {
  const double cx = rect.center_x;
  const double cy = rect.center_y;
  const double half_w = static_cast<double>(rect.width) / 2.0;
  const double half_h = static_cast<double>(rect.height) / 2.0;
  // The edges are truncated to whole pixels and then made relative to the centre again, so the two
  // halves can differ: centre 10.5 and width 4 give edges 8.5 and 12.5, truncated 8 and 12, hence
  // xl = -2.5 and xr = 1.5.
  const double xl = static_cast<double>(BizRoiSat16(BizRoiTrunc(cx - half_w))) - cx;
  const double xr = static_cast<double>(BizRoiSat16(BizRoiTrunc(cx + half_w))) - cx;
  const double yt = static_cast<double>(BizRoiSat16(BizRoiTrunc(cy - half_h))) - cy;
  const double yb = static_cast<double>(BizRoiSat16(BizRoiTrunc(cy + half_h))) - cy;
  double c = 0.0;
  double s = 0.0;
  // Turned by +angle: the minimum-area-rectangle kernel gives the angle of
  // the width edge from the x axis toward y, so 180 - angle would mirror
  // every tilted line, sending a falling line up.
  LineCosSin(static_cast<double>(rect.angle), &c, &s);
  const double offsets[4][2] = {{xl, yt}, {xl, yb}, {xr, yb}, {xr, yt}};
  LineCorner corners[4];
  for (int k = 0; k < 4; ++k) {
    const double dx = offsets[k][0];
    const double dy = offsets[k][1];
    // Rotation about the centre: at 90 degrees (c = 0, s = 1) the offset (2, 0) becomes (0, 2),
    // from the x axis toward y.
    corners[k] = LineCorner{cx + dx * c - dy * s, cy + dx * s + dy * c};
  }
  // Stable insertion sort along the axis: equal keys keep the corner order.
  const bool along_x = axis == BizLineAxis::kHorizontal;
  for (int k = 1; k < 4; ++k) {
    const LineCorner moving = corners[k];
    const double key = along_x ? moving.x : moving.y;
    int at = k;
    while (at > 0 && (along_x ? corners[at - 1].x : corners[at - 1].y) > key) {
      corners[at] = corners[at - 1];
      --at;
    }
    corners[at] = moving;
  }
  // Ties matter for an upright rectangle. Along x the ends are (xl, yt) and (xr, yt), the edge at
  // yt; along y they are (xl, yt) and (xr, yb), because the corner at (xr, yb) comes last among
  // the equal keys.
  const LineCorner& first = corners[0];
  const LineCorner& last = corners[3];
  const double extent = along_x ? last.x - first.x : last.y - first.y;
  // Written as a negation so that a NaN extent is refused too. An extent equal to the threshold is
  // also refused, and *segment is then left unwritten.
  if (!(extent > static_cast<double>(threshold))) return false;
  segment->x0 = BizRoiSat16(BizRoiTrunc(first.x));
  segment->y0 = BizRoiSat16(BizRoiTrunc(first.y));
  segment->x1 = BizRoiSat16(BizRoiTrunc(last.x));
  segment->y1 = BizRoiSat16(BizRoiTrunc(last.y));
  return true;
}

void BizSegmentsOfContours(void* alg_handle, qvivs_sdk_utils_mem_hdl mem,
                           const qvivs_alg_utils_contour_t* contours, int32_t contour_num,
                           BizLineAxis axis, int32_t threshold, std::vector<BizLineSegment>* out) {
  for (int32_t i = 0; i < contour_num; ++i) {
    const qvivs_alg_utils_contour_t& contour = contours[i];
    // The matrix reads the contour's points where the search left them: a
    // page of noise has thousands of contours, and a storage block of the
    // memory handle for each one costs more than the whole analysis.
    qvop_matrix_t points = nullptr;
    if (contour.points == nullptr ||
        QVOP_Matrix_Create(&points, 1, contour.point_num, 0, QVOP_MATRIX_32SC2, contour.points,
                           nullptr, 0) != 0 ||
        points == nullptr) {
      OX_LOGE(" QVOP_Matrix_Create Failed! \n");
      return;
    }
    if (mem != nullptr) QVOP_Matrix_AddMemHandle(points, mem);
    qvivs_alg_utils_rotated_rect_tag rect;
    // Zeroed so that a call that fails without writing leaves a rectangle of extent 0, which
    // passes no threshold of 0 or more.
    std::memset(&rect, 0, sizeof(rect));
    QVIVS_ALG_Utils_MinAreaRect(alg_handle, points, &rect);
    QVOP_Matrix_Destroy(points);
    BizLineSegment segment;
    if (BizSegmentOfRect(rect, axis, threshold, &segment)) out->push_back(segment);
  }
}

void BizExtractSegments(void* alg_handle, qvivs_sdk_utils_mem_hdl mem, qvop_matrix_t plane,
                        const qvivs_alg_utils_find_contours_param_tag& param, BizLineAxis axis,
                        int32_t threshold, std::vector<BizLineSegment>* out) {
  qvop_buffer_t buffer = nullptr;
  // Without a work buffer the function ends quietly and `out` keeps what it had.
  if (QVOP_Buffer_Create(&buffer, kLineContourBufferBytes, nullptr, nullptr, 0) != 0 ||
      buffer == nullptr) {
    return;
  }
  if (mem != nullptr) QVOP_Buffer_AddMemHandle(buffer, mem);
  qvivs_alg_utils_find_contours_result_tag result;
  std::memset(&result, 0, sizeof(result));
  // A refused or failed search leaves the result empty: no segments.
  QVIVS_ALG_Utils_FindContours(alg_handle, plane, buffer, &param, &result);
  if (result.contours != nullptr && result.contour_num > 0) {
    BizSegmentsOfContours(alg_handle, mem, result.contours, result.contour_num, axis, threshold,
                          out);
  }
  // Only after the walk, which reads the contour points where the search left them. The segments
  // in `out` are plain copies and outlive the buffer.
  QVOP_Buffer_Destroy(buffer);
}

BizMaskScale BizMaskScaleOf(const qvivs_image_rect_t& roi) {
  BizMaskScale scale;
  // The corners are inclusive, so w and h are one less than the pixel counts w1 and h1. Region (0,
  // 0) to (1279, 332) gives w = 1279, w1 = 1280, h1 = 333 and the smaller factor s = 640 / 1280 =
  // 0.5.
  scale.w = static_cast<int32_t>(roi.lr.x) - roi.ul.x;
  scale.h = static_cast<int32_t>(roi.lr.y) - roi.ul.y;
  const double w1 = static_cast<double>(scale.w) + 1.0;
  const double h1 = static_cast<double>(scale.h) + 1.0;
  const double sw = kBizLineMaskSide / w1;
  const double sh = kBizLineMaskSide / h1;
  const double s = sw < sh ? sw : sh;
  // A degenerate region gives a zero or NaN factor: the divisions below
  // saturate, and the results are clamped into the region afterwards.
  scale.ex = static_cast<float>(std::trunc(w1 * s)) / static_cast<float>(w1);
  // Each axis gets its own factor because the scaled side is cut to whole pixels: 333 * 0.5 =
  // 166.5 becomes 166, so ey = 166 / 333, about 0.4985, while ex is exactly 640 / 1280 = 0.5.
  scale.ey = static_cast<float>(std::trunc(h1 * s)) / static_cast<float>(h1);
  return scale;
}

// The result counts from the region's left edge, since ul.x is not added here: with ex = 0.5, mask
// column 320 gives 640.
int32_t BizMaskToRegionX(const BizMaskScale& scale, int32_t x) {
  return static_cast<int32_t>(BizRoiTrunc(static_cast<float>(x) / scale.ex));
}

// Needs ey, not ex: with ey = 166 / 333, mask row 83 gives 166.5, truncated to 166.
int32_t BizMaskToRegionY(const BizMaskScale& scale, int32_t y) {
  return static_cast<int32_t>(BizRoiTrunc(static_cast<float>(y) / scale.ey));
}
