/*
 * Describes a picture as a set of SyncMatrix planes plus a region with inclusive corners. A color
 * space number and a size are turned into plane shapes, from which the constructor creates the
 * planes when the caller supplies none; the storage behind them is allocated at first access.
 * Setting a region and checking one apply the same alignment groups, so a color space added to one
 * must be added to the other. Resetting the picture changes its description and region but leaves
 * the planes alone.
 */
#include "algutils/SyncImage.h"

#include <type_traits>

#include "alg_module_log.h"
#include "qvop_matrix.h"

// Handles are validated by their first word.
static_assert(std::is_standard_layout<SyncImage>::value, "magic word must come first");

namespace {

constexpr const char* kRoiFile = "AlgBaseFunc/include/inner/algutils/SyncImage";

#define ROI_LOG(...) \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kRoiFile, "set_roi", __VA_ARGS__)

SyncImage::PlaneSpec plane(int rows, int cols, int type) { return {2, {rows, cols, 0}, type}; }

// Rows of the one-matrix layouts without overflowing int (callers refuse
// the byte sizes these give).
int saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int>(v); }
int one_and_a_half(int h) { return saturate(static_cast<int64_t>(h) * 3 / 2); }
int twice(int h) { return saturate(static_cast<int64_t>(h) * 2); }

}  // namespace

// Returns the number of planes described, or 0 for an unknown color space, when p is left
// untouched. A count of 1 asks for a single matrix where the color space has that form: space 0 at
// 1920x1080 gives one of 1620 rows by 1920 columns, and otherwise 1080x1920 plus two of 540x960.
// Halves and quarters round down.
int SyncImage::layout(int cs, int w, int h, int t, int count, PlaneSpec p[max_matrix]) {
  const int base = QVOP_MATRIX_TYPE_BASE(t);
  const bool one = count == 1;
  switch (cs) {
    case 0:
    case 19:
      if (one) {
        p[0] = plane(one_and_a_half(h), w, t);
        return 1;
      }
      p[0] = plane(h, w, t);
      p[1] = p[2] = plane(h / 2, w / 2, t);
      return 3;
    case 1:
      if (one) {
        p[0] = plane(twice(h), w, t);
        return 1;
      }
      p[0] = plane(h, w, t);
      p[1] = p[2] = plane(h, w / 2, t);
      return 3;
    case 2:
    case 20:
      p[0] = plane(h, w, QVOP_MATRIX_MAKETYPE(base, 2));
      return 1;
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 11:
      p[0] = plane(h, w, t);
      return 1;
    case 6:
      p[0] = p[1] = plane(h, w, t);
      return 2;
    case 7:
    case 16:
    case 18:
      if (one) {
        // The only three-dimensional form: three planes of h by w, stacked in one matrix.
        p[0] = {3, {3, h, w}, t};
        return 1;
      }
      p[0] = p[1] = p[2] = plane(h, w, t);
      return 3;
    case 8:
    case 17:
      p[0] = plane(h, w, QVOP_MATRIX_MAKETYPE(base, 3));
      return 1;
    case 12:
    case 15:
      if (one) {
        p[0] = plane(one_and_a_half(h), w, t);
        return 1;
      }
      p[0] = plane(h, w, t);
      p[1] = plane(h / 2, w / 2, QVOP_MATRIX_MAKETYPE(base, 2));
      return 2;
    case 13:
    case 180:
      p[0] = plane(h, w, QVOP_MATRIX_16U);
      return 1;
    case 14:
    case 21:
    case 22:
    case 23:
      p[0] = plane(h, w, QVOP_MATRIX_MAKETYPE(base, 4));
      return 1;
    case 27:
      p[0] = plane(h, w, t);
      p[1] = p[2] = plane(h / 2, w / 4, t);
      return 3;
    case 28:
      p[0] = plane(h, w, t);
      p[1] = p[2] = plane(h, w / 4, t);
      return 3;
    case 39:
      p[0] = plane(h, w, t);
      p[1] = p[2] = plane(h / 2, w, t);
      return 3;
    case 188:
      p[0] = plane(h, w, t);
      p[1] = plane(h / 2, w, t);
      p[2] = plane(h, w, t);
      return 3;
    default:
      return 0;
  }
}

SyncImage::SyncImage(int width, int height, int color_space, int type, SyncMatrix* const* planes,
                     int count, int owned)
    : m_width(width),
      m_height(height),
      m_color_space(color_space),
      m_type(type),
      m_owned(owned),
      m_num_matrix(count) {
  reset_roi();
  // Planes handed in are kept as given, and the owned argument decides whether the destructor
  // deletes them. Planes created here are owned whatever that argument says.
  if (planes != nullptr && count > 0) {
    for (int i = 0; i < count && i < max_matrix; ++i) m_planes[i] = planes[i];
    return;
  }
  m_owned = 1;
  PlaneSpec specs[max_matrix];
  m_num_matrix = layout(color_space, width, height, type, count, specs);
  for (int i = 0; i < m_num_matrix; ++i) {
    const PlaneSpec& s = specs[i];
    m_planes[i] = s.ndims == 2
                      ? new SyncMatrix(s.sizes[0], s.sizes[1], 0, s.type, nullptr, nullptr, 0)
                      : new SyncMatrix(s.ndims, s.sizes, nullptr, s.type, nullptr, nullptr, 0);
  }
}

SyncImage::~SyncImage() {
  if (m_owned) {
    // The whole array is walked, so slots without a plane must be null, and a matrix must not
    // stand in two slots of an owning image.
    for (SyncMatrix*& plane : m_planes) {
      delete plane;
      plane = nullptr;
    }
  }
  m_magic = 0;
}

// Corners are 16-bit: a picture beyond 32768 pixels gets the largest region
// they can hold (the whole-picture conversions do not use the region).
void SyncImage::reset_roi() {
  // Corners are inclusive, so 1920x1080 gives 0, 0, 1919, 1079.
  m_roi = {0, 0, static_cast<int16_t>(m_width - 1 > INT16_MAX ? INT16_MAX : m_width - 1),
           static_cast<int16_t>(m_height - 1 > INT16_MAX ? INT16_MAX : m_height - 1)};
}

void SyncImage::reset_picture(int width, int height, int color_space, int type) {
  m_width = width;
  m_height = height;
  m_color_space = color_space;
  m_type = type;
  // The old region could lie outside the new picture or break its alignment.
  reset_roi();
}

// Returns 1 for a usable region and 0 otherwise, the reverse of set_roi, where 0 is success. As
// corners are inclusive, an even start with an odd end means an even length.
int SyncImage::roi_valid(const Roi& r) const {
  if (r.ul_x < 0 || r.ul_y < 0 || r.lr_x >= m_width || r.lr_y >= m_height || r.ul_x > r.lr_x ||
      r.ul_y > r.lr_y) {
    return 0;
  }
  const bool ulx_even = r.ul_x % 2 == 0, uly_even = r.ul_y % 2 == 0;
  const bool lrx_odd = r.lr_x % 2 == 1, lry_odd = r.lr_y % 2 == 1;
  switch (m_color_space) {
    case 0:
    case 12:
    case 15:
    case 19:
      return ulx_even && uly_even && lrx_odd && lry_odd;
    case 1:
    case 2:
    case 20:
      return ulx_even && lrx_odd;
    case 27:
      return r.ul_x % 4 == 0 && uly_even && r.lr_x % 4 != 0 && lry_odd;
    case 28:
      return r.ul_x % 4 == 0 && r.lr_x % 4 != 0;
    case 39:
    case 188:
      return uly_even && lry_odd;
    default:
      return 1;
  }
}

int SyncImage::set_roi(const Roi& r) {
  if (r.lr_y < r.ul_y || r.lr_x < r.ul_x || r.lr_x >= m_width || r.lr_y >= m_height || r.ul_x < 0 ||
      r.ul_y < 0) {
    ROI_LOG("rect is not in image, image width[%d], height[%d], rect[%d %d %d %d]\n", m_width,
            m_height, r.ul_x, r.ul_y, r.lr_x, r.lr_y);
    return -1;
  }
  const int c = m_color_space;
  const int w = r.lr_x - r.ul_x + 1, h = r.lr_y - r.ul_y + 1;
  // Sizes are rounded down to 2 or 4 pixels, and so are starts, so the region never reaches past
  // the corners asked for. With space 0, corners 3, 5, 10, 12 have size 8x8 and become 2, 4, 9,
  // 11. A size that rounds to 0 is refused.
  const int w2 = w & ~1, h2 = h & ~1, w4 = w & ~3;
  int x0 = r.ul_x, y0 = r.ul_y, x1 = r.lr_x, y1 = r.lr_y;
  const bool even_xy = c == 0 || c == 12 || c == 15 || c == 19;
  const bool even_x = c == 1 || c == 2 || c == 20;
  const bool even_y = c == 39 || c == 188;
  const bool quad_x = c == 27 || c == 28;
  if (even_xy) {
    if (w2 == 0 || h2 == 0) {
      ROI_LOG("rect_h:%d, rect_w:%d, must be >1 \n", h2, w2);
      return -1;
    }
    x0 &= ~1;
    y0 &= ~1;
    x1 = x0 + w2 - 1;
    y1 = y0 + h2 - 1;
    if (x1 >= m_width || y1 >= m_height) {
      ROI_LOG("cs:%d EVEN_ALLLIGN rect[%d %d %d %d]\n", c, x0, y0, x1, y1);
      return -1;
    }
  } else if (even_x) {
    if (w2 == 0) {
      ROI_LOG("rect_w:%d, must be > 1 \n", w2);
      return -1;
    }
    x0 &= ~1;
    x1 = x0 + w2 - 1;
    if (x1 >= m_width) {
      ROI_LOG("cs:%d EVEN_ALLIGN rect[%d %d %d %d]\n", c, x0, y0, x1, y1);
      return -1;
    }
  } else if (even_y) {
    if (h2 == 0) {
      ROI_LOG("rect_h:%d, must be > 1 \n", h2);
      return -1;
    }
    y0 &= ~1;
    y1 = y0 + h2 - 1;
    if (y1 >= m_height) {
      ROI_LOG("cs:%d EVEN_ALLIGN rect [%d %d %d %d] \n", c, x0, y0, x1, y1);
      return -1;
    }
  } else if (quad_x) {
    if (w4 == 0) {
      ROI_LOG("rect_w:%d, must be > 3 \n", w4);
      return -1;
    }
    if (c == 27 && h2 == 0) {
      ROI_LOG("rect_h:%d, must be > 1 \n", h2);
      return -1;
    }
    // Columns 5 to 14 are 10 wide, cut to 8, and become 4 to 11. Only space 27 aligns its rows as
    // well.
    x0 &= ~3;
    x1 = x0 + w4 - 1;
    if (c == 27) {
      y0 &= ~1;
      y1 = y0 + h2 - 1;
    }
    if (x1 >= m_width || y1 >= m_height) {
      ROI_LOG("cs:%d EVEN_ALLIGN rect [%d %d %d %d] \n", c, x0, y0, x1, y1);
      return -1;
    }
  }
  // Written only here, so a refused region leaves the earlier one in force.
  m_roi = {static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<int16_t>(x1),
           static_cast<int16_t>(y1)};
  return 0;
}
