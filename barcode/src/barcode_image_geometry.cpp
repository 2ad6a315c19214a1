// Preparations that change the geometry: the dominant gradient direction,
// rotation, the corners of a QR Code and its perspective rectification.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstdint>

#include "alg_module_log.h"
#include "barcode_image_prep.h"
#include "barcode_image_prep_common.h"

namespace {

using barcode_image_prep::BindOrPrint;
using barcode_image_prep::EmptyWorkingImage;
using barcode_image_prep::HoldsPicture;
using barcode_image_prep::HoldsPictureElseEmptyDst;
using barcode_image_prep::kLogModule;

// The single-precision value of pi the angles are measured with.
constexpr float kPi = 3.1415925f;
constexpr int32_t kGradientBins = 120;

int32_t RoundUp16(int32_t value) { return (value + 15) / 16 * 16; }

// Source pixels of a picture: `channels` interleaved bytes per pixel.
struct SourcePlane {
  const uint8_t* data;
  int32_t stride, width, height, channels;
  const uint8_t* At(int32_t x, int32_t y) const {
    return data + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * channels;
  }
};

// Plane 0 of `image`, which holds a picture, when its rows hold `channels`
// bytes per pixel.
bool PlaneOf(const qvivs_pic_img_t* image, int32_t channels, SourcePlane* plane) {
  const qvivs_pic_img_info_t& info = image->image_info;
  if (int64_t{info.stride} < int64_t{info.width} * channels) return false;
  *plane = {static_cast<const uint8_t*>(image->buffer_addr1.addr1), info.stride, info.width,
            info.height, channels};
  return true;
}

// Plane 0 of `src` for a step that writes `dst`; otherwise false with `dst`
// emptied, as after every refused step.
bool SourcePlaneElseEmptyDst(const qvivs_pic_img_t* src, int32_t channels, qvivs_pic_img_t* dst,
                             SourcePlane* plane) {
  if (!HoldsPictureElseEmptyDst(src, dst)) return false;
  if (PlaneOf(src, channels, plane)) return true;
  EmptyWorkingImage(dst);
  return false;
}

// Bilinear sample of every channel at (xs, ys), which lies inside the
// picture; each value truncated toward zero.
void SampleBilinear(const SourcePlane& src, float xs, float ys, uint8_t* out) {
  const float fx0 = floorf(xs), fx1 = ceilf(xs), fy0 = floorf(ys), fy1 = ceilf(ys);
  const float fx = xs - fx0, fy = ys - fy0;
  const int32_t x0 = static_cast<int32_t>(fx0), x1 = static_cast<int32_t>(fx1);
  const int32_t y0 = static_cast<int32_t>(fy0), y1 = static_cast<int32_t>(fy1);
  const uint8_t* p00 = src.At(x0, y0);
  const uint8_t* p10 = src.At(x1, y0);
  const uint8_t* p01 = src.At(x0, y1);
  const uint8_t* p11 = src.At(x1, y1);
  for (int32_t c = 0; c < src.channels; ++c) {
    const float value = (1.0f - fx) * (1.0f - fy) * p00[c] + fx * (1.0f - fy) * p10[c] +
                        (1.0f - fx) * fy * p01[c] + fx * fy * p11[c];
    out[c] = static_cast<uint8_t>(static_cast<int32_t>(value));
  }
}

// Inside [0, W - 1] x [0, H - 1]; a coordinate that is not a number is not.
bool Inside(const SourcePlane& src, float xs, float ys) {
  return xs >= 0.0f && xs <= static_cast<float>(src.width - 1) && ys >= 0.0f &&
         ys <= static_cast<float>(src.height - 1);
}

// The zero-angle copy: header words from the source, the destination's own
// size and stride. Pixels only where the destination's plane can hold them
// and the source has them.
int32_t ZeroAngleCopy(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst) {
  const qvivs_pic_img_info_t& from = src->image_info;
  qvivs_pic_img_info_t& to = dst->image_info;
  const int64_t old_uv_stride = to.uv_stride;
  to.channels = from.channels;
  to.color_space = from.color_space;
  to.uv_stride = from.uv_stride;
  to.camera_id = from.camera_id;
  to.reserved0 = from.reserved0;
  to.start_x = from.start_x;
  to.start_y = from.start_y;
  const auto clamp_bytes = [](int64_t a, int64_t b) {
    return std::max<int64_t>(0, std::min(a, b));
  };
  if (from.color_space == QVIVS_COLORSPACE_RGB24 && dst->buffer_addr1.addr1 != nullptr &&
      src->buffer_addr1.addr1 != nullptr) {
    const int64_t bytes =
        clamp_bytes(int64_t{to.height} * to.stride, int64_t{from.height} * from.stride);
    memcpy(dst->buffer_addr1.addr1, src->buffer_addr1.addr1, static_cast<size_t>(bytes));
  }
  if (from.color_space == QVIVS_COLORSPACE_NV21 && dst->buffer_addr1.addr2 != nullptr &&
      src->buffer_addr1.addr2 != nullptr) {
    // Chroma stride x height bytes, limited to the chroma rows both
    // pictures have.
    const int64_t src_rows = (int64_t{from.height} + 1) / 2,
                  dst_rows = (int64_t{to.height} + 1) / 2;
    int64_t bytes = int64_t{from.uv_stride} * to.height;
    bytes = std::min(bytes, int64_t{from.uv_stride} * src_rows);
    bytes = clamp_bytes(bytes, old_uv_stride * dst_rows);
    memcpy(dst->buffer_addr1.addr2, src->buffer_addr1.addr2, static_cast<size_t>(bytes));
  }
  return 0;
}

int32_t Rotate(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, float angle, int32_t channels) {
  SourcePlane plane;
  if (!SourcePlaneElseEmptyDst(src, channels, dst, &plane)) return -1;
  const float c = cosf(angle), s = sinf(angle);
  const float w = static_cast<float>(plane.width), h = static_cast<float>(plane.height);
  const int32_t out_w = RoundUp16(static_cast<int32_t>(ceilf(fabsf(c * w) + fabsf(s * h))));
  const int32_t out_h = RoundUp16(static_cast<int32_t>(ceilf(fabsf(c * h) + fabsf(s * w))));
  qvivs_pic_img_info_t& info = dst->image_info;
  info.width = out_w;
  info.height = out_h;
  info.stride = channels * out_w;
  info.uv_stride = out_w;
  info.color_space = src->image_info.color_space;
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  if (out_w == 0 || out_h == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(dst->buffer_addr1.addr1);
  const float half_w = static_cast<float>(plane.width / 2);
  const float half_h = static_cast<float>(plane.height / 2);
  for (int32_t r = 0; r < out_h; ++r) {
    uint8_t* row = out + static_cast<ptrdiff_t>(r) * info.stride;
    const float v = static_cast<float>(r - out_h / 2);
    for (int32_t q = 0; q < out_w; ++q) {
      const float u = static_cast<float>(q - out_w / 2);
      const float xs = c * u + s * v + half_w;
      const float ys = -s * u + c * v + half_h;
      uint8_t* pixel = row + static_cast<ptrdiff_t>(q) * channels;
      if (!Inside(plane, xs, ys)) {
        memset(pixel, 128, static_cast<size_t>(channels));
      } else {
        SampleBilinear(plane, xs, ys, pixel);
      }
    }
  }
  return 0;
}

float Distance(const QrFinderPattern& a, const QrFinderPattern& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return sqrtf(dx * dx + dy * dy);
}

// The projective map of the unit square's corners (0,0), (1,0), (1,1),
// (0,1) onto four points.
QuadTransform SquareToQuad(float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                           float y3) {
  const float dx3 = x0 - x1 + x2 - x3, dy3 = y0 - y1 + y2 - y3;
  if (dx3 == 0.0f && dy3 == 0.0f) {
    return {x1 - x0, y1 - y0, 0.0f, x2 - x1, y2 - y1, 0.0f, x0, y0, 1.0f};
  }
  const float dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const float denominator = dx1 * dy2 - dx2 * dy1;
  const float a13 = (dx3 * dy2 - dx2 * dy3) / denominator;
  const float a23 = (dx1 * dy3 - dx3 * dy1) / denominator;
  return {x1 - x0 + a13 * x1,
          y1 - y0 + a13 * y1,
          a13,
          x3 - x0 + a23 * x3,
          y3 - y0 + a23 * y3,
          a23,
          x0,
          y0,
          1.0f};
}

// The adjoint, which maps back up to a scale factor.
QuadTransform Adjoint(const QuadTransform& m) {
  return {
      m.a22 * m.a33 - m.a23 * m.a32, m.a13 * m.a32 - m.a12 * m.a33, m.a12 * m.a23 - m.a13 * m.a22,
      m.a23 * m.a31 - m.a21 * m.a33, m.a11 * m.a33 - m.a13 * m.a31, m.a13 * m.a21 - m.a11 * m.a23,
      m.a21 * m.a32 - m.a22 * m.a31, m.a12 * m.a31 - m.a11 * m.a32, m.a11 * m.a22 - m.a12 * m.a21};
}

// a then b, in the row-vector convention of the coefficients.
QuadTransform Then(const QuadTransform& a, const QuadTransform& b) {
  return {
      a.a11 * b.a11 + a.a12 * b.a21 + a.a13 * b.a31, a.a11 * b.a12 + a.a12 * b.a22 + a.a13 * b.a32,
      a.a11 * b.a13 + a.a12 * b.a23 + a.a13 * b.a33, a.a21 * b.a11 + a.a22 * b.a21 + a.a23 * b.a31,
      a.a21 * b.a12 + a.a22 * b.a22 + a.a23 * b.a32, a.a21 * b.a13 + a.a22 * b.a23 + a.a23 * b.a33,
      a.a31 * b.a11 + a.a32 * b.a21 + a.a33 * b.a31, a.a31 * b.a12 + a.a32 * b.a22 + a.a33 * b.a32,
      a.a31 * b.a13 + a.a32 * b.a23 + a.a33 * b.a33};
}

// A quad's corners P0..P3 in the unit square's order.
QuadTransform SquareTo(const CornerQuad& q) {
  return SquareToQuad(q.p[0].x, q.p[0].y, q.p[1].x, q.p[1].y, q.p[3].x, q.p[3].y, q.p[2].x,
                      q.p[2].y);
}

}  // namespace

QuadTransform quad_to_quad_transform(const CornerQuad* from, const CornerQuad* to) {
  return Then(Adjoint(SquareTo(*from)), SquareTo(*to));
}

int32_t image_gradient_angle(const qvivs_pic_img_t* gray, float* angle, int32_t step) {
  SourcePlane plane;
  if (gray == nullptr || angle == nullptr || step < 3 || step > 360 || !HoldsPicture(gray))
    return -1;
  const qvivs_pic_img_info_t& info = gray->image_info;
  const int32_t w = info.width, h = info.height;
  const int32_t cx = static_cast<int32_t>(w * 0.5), cy = static_cast<int32_t>(h * 0.5);
  // The Sobel window reads one pixel around each point: it starts at 1, not
  // at 0 (where a side of 5 would put it).
  const int32_t s0 = std::max(1, static_cast<int32_t>(cx - w * 0.25));
  const int32_t e0 = static_cast<int32_t>(cx + w * 0.25);
  const int32_t s1 = std::max(1, static_cast<int32_t>(cy - h * 0.25));
  const int32_t e1 = static_cast<int32_t>(cy + h * 0.25);
  ALG_LOG_AT(kLogModule, ALG_LOG_INFO, "File", "image_gradient_angle",
             "c_x  c_y  s0  s1  e0  e1 = %d %d %d %d %d %d\n", cx, cy, s0, s1, e0, e1);
  float histogram[kGradientBins] = {0.0f};
  const int32_t bins = 360 / step;
  const bool readable = PlaneOf(gray, 1, &plane);
  for (int32_t y = s1; readable && y <= e1 - 2; ++y) {
    for (int32_t x = s0; x <= e0 - 2; ++x) {
      const uint8_t* up = plane.At(x, y - 1);
      const uint8_t* mid = plane.At(x, y);
      const uint8_t* down = plane.At(x, y + 1);
      const float gx =
          static_cast<float>((up[1] + 2 * mid[1] + down[1]) - (up[-1] + 2 * mid[-1] + down[-1]));
      const float gy =
          static_cast<float>((down[-1] + 2 * down[0] + down[1]) - (up[-1] + 2 * up[0] + up[1]));
      if (fabsf(gx) < 0.1f) {
        if (fabsf(gy) >= 0.1f)
          histogram[static_cast<int32_t>(floor(270.0 / step))] += fabsf(gy) / 1000.0f;
      } else {
        const float degrees = atanf(gy / gx) / kPi * 180.0f + 180.0f;
        histogram[static_cast<int32_t>(degrees / static_cast<float>(step))] +=
            sqrtf(gx * gx + gy * gy) / 1000.0f;
      }
    }
  }
  int32_t best = -1;
  for (int32_t i = 0; i < bins; ++i)
    if (best < 0 || histogram[i] > histogram[best]) best = i;
  const double degrees = static_cast<double>(static_cast<float>(step * best - 180));
  *angle = static_cast<float>(degrees / 180.0 * static_cast<double>(kPi));
  return 0;
}

namespace {

struct EdgeVotes {
  double along = 0.0;
  double across = 0.0;
  double total = 0.0;  // the votes' strengths
};

// Each edge of the window [x0, x1) x [y0, y1) votes with its gradient's
// direction taken twice (votes[0]) and four times (votes[1]) round the
// circle, weighted by its strength squared: the two sides of a bar (twice)
// or the four of a module (four times) then vote alike, edges of other
// directions cancel out, and the mean direction, divided back, is the
// edges' own. `folds`: 1 for the first only, 2 for both. Every `step`th
// pixel of every `step`th row votes, read in the first of `kChannels`
// bytes of a pixel.
template <int kChannels>
void VoteEdges(const SourcePlane& plane, int32_t folds, int32_t step, int32_t x0, int32_t y0,
               int32_t x1, int32_t y1, EdgeVotes votes[2]) {
  constexpr int c = kChannels;
  for (int32_t y = std::max(1, y0); y + 1 < plane.height && y < y1; y += step) {
    for (int32_t x = std::max(1, x0); x + 1 < plane.width && x < x1; x += step) {
      const uint8_t* up = plane.At(x, y - 1);
      const uint8_t* mid = plane.At(x, y);
      const uint8_t* down = plane.At(x, y + 1);
      // Scharr's weights: the direction of a turned edge within a fraction
      // of a degree, where Sobel's is a degree and more off.
      const int32_t gx = 3 * (up[c] + down[c] - up[-c] - down[-c]) + 10 * (mid[c] - mid[-c]);
      const int32_t gy = 3 * (down[-c] + down[c] - up[-c] - up[c]) + 10 * (down[0] - up[0]);
      if (gx == 0 && gy == 0) continue;
      // The gradient squared: strength squared, direction doubled.
      const double twice_along = static_cast<double>(gx * gx - gy * gy);
      const double twice_across = 2.0 * gx * gy;
      const double strength = static_cast<double>(gx * gx + gy * gy);
      votes[0].along += twice_along;
      votes[0].across += twice_across;
      votes[0].total += strength;
      if (folds < 2) continue;
      votes[1].along += (twice_along * twice_along - twice_across * twice_across) / strength;
      votes[1].across += 2.0 * twice_along * twice_across / strength;
      votes[1].total += strength;
    }
  }
}

bool EdgePlane(const qvivs_pic_img_t* gray, int32_t fold, SourcePlane* plane) {
  return gray != nullptr && (fold == 2 || fold == 4) && barcode_image_prep::HoldsPicture(gray) &&
         PlaneOf(gray, 1, plane);
}

}  // namespace

int32_t image_edge_angle(const qvivs_pic_img_t* gray, float* angle, int32_t fold) {
  SourcePlane plane;
  if (angle == nullptr || !EdgePlane(gray, fold, &plane)) return -1;
  EdgeVotes votes[2];
  VoteEdges<1>(plane, fold / 2, 1, 0, 0, plane.width, plane.height, votes);
  const EdgeVotes& folded = votes[fold / 2 - 1];
  *angle = static_cast<float>(atan2(folded.across, folded.along) / fold);
  return 0;
}

int32_t image_edge_coherence(const qvivs_pic_img_t* picture, float* bars, float* modules,
                             float* bars_angle) {
  SourcePlane plane;
  const bool rgb = picture != nullptr && picture->image_info.color_space == QVIVS_COLORSPACE_RGB24;
  if (bars == nullptr || modules == nullptr || bars_angle == nullptr || picture == nullptr ||
      !barcode_image_prep::HoldsPicture(picture) || !PlaneOf(picture, rgb ? 3 : 1, &plane))
    return -1;
  // The central half, as the gradient angle's: a region's crop has paper
  // round it whose straight borders would vote for any region. Every
  // second pixel of every second row: a share is all it measures.
  EdgeVotes votes[2];
  const int32_t x0 = plane.width / 4, y0 = plane.height / 4;
  const int32_t x1 = plane.width - x0, y1 = plane.height - y0;
  if (rgb) {
    VoteEdges<3>(plane, 2, 2, x0, y0, x1, y1, votes);
  } else {
    VoteEdges<1>(plane, 2, 2, x0, y0, x1, y1, votes);
  }
  auto coherence = [](const EdgeVotes& v) {
    return v.total > 0.0 ? static_cast<float>(hypot(v.along, v.across) / v.total) : 0.0f;
  };
  *bars = coherence(votes[0]);
  *modules = coherence(votes[1]);
  *bars_angle = static_cast<float>(atan2(votes[0].across, votes[0].along) / 2);
  return 0;
}

int32_t image_rotate(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, int32_t channels,
                     float theta) {
  ALG_LOG_AT(kLogModule, ALG_LOG_INFO, "File", "image_rotate", "theta = %f\n",
             static_cast<double>(theta));
  if (channels != 3) return image_rotate_gray(src, dst, -theta);
  if (theta != 0.0f) return image_rotate_rgb(src, dst, -theta);
  if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
  return ZeroAngleCopy(src, dst);
}

int32_t image_rotate_gray(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, float angle) {
  if (angle == 0.0f) {
    if (!HoldsPictureElseEmptyDst(src, dst)) return -1;
    return ZeroAngleCopy(src, dst);
  }
  return Rotate(src, dst, angle, 1);
}

int32_t image_rotate_rgb(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, float angle) {
  return Rotate(src, dst, angle, 3);
}

int32_t qr_corners_from_finder(const QrFinderPatterns* patterns, CornerQuad* quad) {
  if (patterns == nullptr || quad == nullptr) return -1;
  // Half the seven-module finder pattern along its diagonal: 3.5 x sqrt(2).
  constexpr float kHalfDiagonal = 4.9497476f;
  const QrFinderPattern& tl = patterns->top_left;
  const QrFinderPattern& tr = patterns->top_right;
  const QrFinderPattern& bl = patterns->bottom_left;
  const float d_tt = Distance(tr, tl), d_bl = Distance(bl, tl), d_br = Distance(bl, tr);
  // R: the pattern at the right angle, opposite the longest side.
  const QrFinderPattern *r, *e, *f;
  if (d_br >= d_bl) {
    if (d_tt <= d_br) {
      r = &tl, e = &tr, f = &bl;
    } else {
      r = &bl, e = &tr, f = &tl;
    }
  } else if (d_tt < d_bl) {
    r = &tr, e = &tl, f = &bl;
  } else {
    r = &bl, e = &tr, f = &tl;
  }
  const float ux = e->x - f->x, uy = e->y - f->y;
  const float dx = e->x + f->x - 2.0f * r->x, dy = e->y + f->y - 2.0f * r->y;
  const float u_length = sqrtf(ux * ux + uy * uy), d_length = sqrtf(dx * dx + dy * dy);
  if (!(u_length > 0.0f) || !(d_length > 0.0f)) return -1;
  const float unit_ux = ux / u_length, unit_uy = uy / u_length;
  const float unit_dx = dx / d_length, unit_dy = dy / d_length;
  CornerQuad out;
  out.p[0] = {r->x - kHalfDiagonal * r->module_size * unit_dx,
              r->y - kHalfDiagonal * r->module_size * unit_dy};
  out.p[1] = {e->x + kHalfDiagonal * e->module_size * unit_ux,
              e->y + kHalfDiagonal * e->module_size * unit_uy};
  out.p[2] = {f->x - kHalfDiagonal * f->module_size * unit_ux,
              f->y - kHalfDiagonal * f->module_size * unit_uy};
  out.p[3] = {out.p[1].x + out.p[2].x - out.p[0].x, out.p[1].y + out.p[2].y - out.p[0].y};
  *quad = out;
  return 0;
}

int32_t image_perspective_warp(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst, CornerQuad quad,
                               int32_t width, int32_t height) {
  SourcePlane plane;
  if (!SourcePlaneElseEmptyDst(src, 3, dst, &plane)) return -1;
  if (width <= 0 || height <= 0 || src->image_info.color_space != QVIVS_COLORSPACE_RGB24) {
    EmptyWorkingImage(dst);
    return -1;
  }
  qvivs_pic_img_info_t& info = dst->image_info;
  info.width = width;
  info.height = height;
  info.stride = 3 * width;
  info.uv_stride = width;
  info.color_space = src->image_info.color_space;
  const int32_t bound = BindOrPrint(dst);
  if (bound != 0) return bound;
  const float right = static_cast<float>(width - 1), bottom = static_cast<float>(height - 1);
  CornerQuad corners;
  corners.p[0] = {0.0f, 0.0f};
  corners.p[1] = {right, 0.0f};
  corners.p[2] = {0.0f, bottom};
  corners.p[3] = {right, bottom};
  // A destination one pixel wide or high maps every point onto the same
  // source line: the unit square stands in for the flat rectangle.
  if (width == 1) corners.p[1].x = corners.p[3].x = 1.0f;
  if (height == 1) corners.p[2].y = corners.p[3].y = 1.0f;
  const QuadTransform t = quad_to_quad_transform(&corners, &quad);
  uint8_t* out = static_cast<uint8_t*>(dst->buffer_addr1.addr1);
  for (int32_t i = 0; i < height; ++i) {
    uint8_t* row = out + static_cast<ptrdiff_t>(i) * info.stride;
    const float fi = static_cast<float>(i);
    for (int32_t j = 0; j < width; ++j) {
      const float fj = static_cast<float>(j);
      const float denominator = t.a13 * fj + t.a23 * fi + t.a33;
      const float x = (t.a11 * fj + t.a21 * fi + t.a31) / denominator;
      const float y = (t.a12 * fj + t.a22 * fi + t.a32) / denominator;
      uint8_t* pixel = row + 3 * static_cast<ptrdiff_t>(j);
      if (!Inside(plane, x, y)) {
        memset(pixel, 128, 3);
      } else {
        SampleBilinear(plane, x, y, pixel);
      }
    }
  }
  return 0;
}
