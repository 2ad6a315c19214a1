// The layout, kernel and range tables of the scale-and-convert driver, by
// what they make the driver do: every kernel the lookup finds converts a
// picture of known colours into the destination format (layout, channel
// order, range of its csc mode), the lookup offers exactly the conversions
// the driver supports, and each layout describes the planes the kernels read
// and write.
#include "algutils/ScaleConvertTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "qv_test/bt601_reference.h"
#include "qvop_image.h"
#include "scale_convert_fixture.h"

namespace scale_convert_tables_test {

using namespace algutils;
using scale_convert_test::DestinationPlane;
using scale_convert_test::ExpectGuardsIntact;
using scale_convert_test::Plane;
using scale_convert_test::SourcePlane;

// How a format keeps its pixels, written from the formats' definitions.
enum class Kind {
  kPlanarYuv,  // Y plane, then U and V planes divided by (cw, ch)
  kSemiUV,     // Y plane, then one plane of U V pairs at half width and height
  kSemiVU,     // the same with V first
  kGrey,       // Y only
  kYuyv,       // one plane: Y0 U Y1 V per pixel pair
  kPackedRgb,  // one plane, `bytes` per pixel, channels at byte offsets r, g, b, a
  kPlanarRgb,  // one plane per channel: r, g, b, a are plane indices
  kRgb555,     // 16-bit little-endian words: alpha bit 15, R 10..14, G 5..9, B 0..4
  kOpaque,     // a packed layout of `bytes` per pixel no kernel reads
};

struct Format {
  int32_t code;
  const char* word;
  Kind kind;
  int cw, ch;  // chroma divisors of planar and semi-planar YUV
  int bytes;   // bytes per pixel of a packed plane
  int r, g, b, a;
};

const Format kFormats[] = {
    {QVOP_IVS_COLORSPACE_YUV420, "YUV420", Kind::kPlanarYuv, 2, 2, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_Y, "Y", Kind::kGrey, 1, 1, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUV420SP, "YUV420SP", Kind::kSemiUV, 2, 2, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUV420SP_VU, "YUV420SP_VU", Kind::kSemiVU, 2, 2, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUYV, "YUYV", Kind::kYuyv, 1, 1, 2, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUV444, "YUV444", Kind::kPlanarYuv, 1, 1, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUV422, "YUV422", Kind::kPlanarYuv, 2, 1, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUV440, "YUV440", Kind::kPlanarYuv, 1, 2, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUV411, "YUV411", Kind::kPlanarYuv, 4, 1, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUV9, "YUV9", Kind::kPlanarYuv, 4, 4, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_YUV410, "YUV410", Kind::kPlanarYuv, 4, 2, 1, 0, 0, 0, -1},
    {QVOP_IVS_COLORSPACE_RGB, "RGB", Kind::kPackedRgb, 1, 1, 3, 0, 1, 2, -1},
    {QVOP_IVS_COLORSPACE_BGR, "BGR", Kind::kPackedRgb, 1, 1, 3, 2, 1, 0, -1},
    {QVOP_IVS_COLORSPACE_RGBA, "RGBA", Kind::kPackedRgb, 1, 1, 4, 0, 1, 2, 3},
    {QVOP_IVS_COLORSPACE_BGRA, "BGRA", Kind::kPackedRgb, 1, 1, 4, 2, 1, 0, 3},
    {QVOP_IVS_COLORSPACE_ARGB, "ARGB", Kind::kPackedRgb, 1, 1, 4, 1, 2, 3, 0},
    {QVOP_IVS_COLORSPACE_ABGR, "ABGR", Kind::kPackedRgb, 1, 1, 4, 3, 2, 1, 0},
    {QVOP_IVS_COLORSPACE_RGBP, "RGBP", Kind::kPlanarRgb, 1, 1, 1, 0, 1, 2, -1},
    {QVOP_IVS_COLORSPACE_BGRP, "BGRP", Kind::kPlanarRgb, 1, 1, 1, 2, 1, 0, -1},
    {QVOP_IVS_COLORSPACE_GBRP, "GBRP", Kind::kPlanarRgb, 1, 1, 1, 2, 0, 1, -1},
    {QVOP_IVS_COLORSPACE_GBRAP, "GBRAP", Kind::kPlanarRgb, 1, 1, 1, 2, 0, 1, 3},
    {QVOP_IVS_COLORSPACE_RGB555, "RGB555", Kind::kRgb555, 1, 1, 2, 0, 0, 0, 0},
    {108, "108", Kind::kOpaque, 1, 1, 2, 0, 0, 0, -1},
};

bool IsYuv(const Format& f) {
  return f.kind == Kind::kPlanarYuv || f.kind == Kind::kSemiUV || f.kind == Kind::kSemiVU ||
         f.kind == Kind::kGrey || f.kind == Kind::kYuyv;
}
bool HasAlpha(const Format& f) { return f.a >= 0; }
int PlaneCount(const Format& f) {
  switch (f.kind) {
    case Kind::kPlanarYuv:
      return 3;
    case Kind::kSemiUV:
    case Kind::kSemiVU:
      return 2;
    case Kind::kPlanarRgb:
      return HasAlpha(f) ? 4 : 3;
    default:
      return 1;
  }
}
// Rows that share chroma: the smallest band a kernel can convert.
int ChromaRows(const Format& f) {
  return f.kind == Kind::kPlanarYuv || f.kind == Kind::kSemiUV || f.kind == Kind::kSemiVU ? f.ch
                                                                                          : 1;
}
int ChromaColumns(const Format& f) {
  return f.kind == Kind::kPlanarYuv || f.kind == Kind::kSemiUV || f.kind == Kind::kSemiVU ? f.cw
                                                                                          : 1;
}

// The conversions the driver offers, by csc mode.
bool Offered(int32_t src, int32_t dst, int mode) {
  auto in = [](int32_t code, std::initializer_list<int32_t> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  const std::initializer_list<int32_t> yuv_sources = {
      QVOP_IVS_COLORSPACE_Y,      QVOP_IVS_COLORSPACE_YUYV,   QVOP_IVS_COLORSPACE_YUV444,
      QVOP_IVS_COLORSPACE_YUV422, QVOP_IVS_COLORSPACE_YUV440, QVOP_IVS_COLORSPACE_YUV411,
      QVOP_IVS_COLORSPACE_YUV9,   QVOP_IVS_COLORSPACE_YUV410};
  const std::initializer_list<int32_t> semi = {QVOP_IVS_COLORSPACE_YUV420SP,
                                               QVOP_IVS_COLORSPACE_YUV420SP_VU};
  const std::initializer_list<int32_t> rgb3 = {QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_BGR};
  const std::initializer_list<int32_t> rgb4 = {QVOP_IVS_COLORSPACE_RGBA, QVOP_IVS_COLORSPACE_BGRA,
                                               QVOP_IVS_COLORSPACE_ARGB, QVOP_IVS_COLORSPACE_ABGR};
  const bool rgb_to_yuv_mode = mode == kCscDefault || mode == kCscToJpeg;
  // Planar and packed YUV and luma to 4:2:0, in every mode.
  if (dst == QVOP_IVS_COLORSPACE_YUV420 && in(src, yuv_sources)) return true;
  if (in(dst, semi) && (in(src, yuv_sources) || src == QVOP_IVS_COLORSPACE_YUV420)) return true;
  if (src == QVOP_IVS_COLORSPACE_Y && dst == QVOP_IVS_COLORSPACE_YUYV) return true;
  // Packed YUV to BGR, into full range only.
  if (src == QVOP_IVS_COLORSPACE_YUYV && dst == QVOP_IVS_COLORSPACE_BGR) return mode == kCscToJpeg;
  // RGB family to YUV: video range by default, full range to JPEG.
  const bool any_rgb = in(src, rgb3) || in(src, rgb4) || src == QVOP_IVS_COLORSPACE_GBRP ||
                       src == QVOP_IVS_COLORSPACE_GBRAP;
  if ((dst == QVOP_IVS_COLORSPACE_YUV420 || in(dst, semi)) && any_rgb) return rgb_to_yuv_mode;
  if (dst == QVOP_IVS_COLORSPACE_YUV444 &&
      (in(src, rgb3) || src == QVOP_IVS_COLORSPACE_RGBA || src == QVOP_IVS_COLORSPACE_BGRA))
    return rgb_to_yuv_mode;
  if (dst == QVOP_IVS_COLORSPACE_YUYV && (in(src, rgb3) || in(src, rgb4))) return rgb_to_yuv_mode;
  // Repacking, values kept.
  const bool repack = (in(src, rgb3) && in(dst, rgb4)) || (in(src, rgb4) && in(dst, rgb3)) ||
                      (in(src, {QVOP_IVS_COLORSPACE_ARGB, QVOP_IVS_COLORSPACE_RGBA}) &&
                       dst == QVOP_IVS_COLORSPACE_RGB555) ||
                      (src == QVOP_IVS_COLORSPACE_RGB555 && in(dst, rgb4));
  return repack && mode == kCscDefault;
}

constexpr int kWidth = 16;
constexpr int kHeight = 8;

using Pixel = std::array<int, 4>;  // y u v - or r g b a
using Picture = std::vector<Pixel>;

Pixel& At(Picture& p, int x, int y) { return p[static_cast<size_t>(y) * kWidth + x]; }
const Pixel& At(const Picture& p, int x, int y) { return p[static_cast<size_t>(y) * kWidth + x]; }

int Widen5(int v) { return (v << 3) | (v >> 2); }

// Known colours: luma varies per pixel (values outside video range
// included), chroma per 4 x 4 block, so that every subsampling holds it
// exactly and U never equals V; RGB colours per 2 x 2 block with distinct
// channels, alpha per pixel.
Picture SourcePicture(const Format& f) {
  Picture p(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      Pixel& px = At(p, x, y);
      if (IsYuv(f)) {
        const bool grey = f.kind == Kind::kGrey;
        px = {(37 * x + 59 * y + 11) % 256, grey ? 128 : 60 + 40 * (x / 4) + 10 * (y / 4),
              grey ? 128 : 210 - 30 * (x / 4) - 25 * (y / 4), 0};
        continue;
      }
      const int bx = x / 2, by = y / 2;
      px = {40 + 25 * bx + 11 * by, 230 - 19 * bx - 7 * by, 12 + 9 * bx + 45 * by,
            HasAlpha(f) ? (17 * x + 31 * y + 5) % 256 : 255};
      if (f.kind == Kind::kRgb555) {
        for (int c = 0; c < 3; ++c) px[c] = Widen5(px[c] >> 3);
        px[3] = px[3] >= 128 ? 255 : 0;
      }
    }
  }
  return p;
}

std::vector<Plane> MakePlanes(const Format& f, bool source) {
  auto plane = [source](int rows, int row_bytes) {
    return source ? SourcePlane(rows, row_bytes) : DestinationPlane(rows, row_bytes);
  };
  std::vector<Plane> planes;
  switch (f.kind) {
    case Kind::kPlanarYuv:
      planes.push_back(plane(kHeight, kWidth));
      for (int i = 0; i < 2; ++i) planes.push_back(plane(kHeight / f.ch, kWidth / f.cw));
      break;
    case Kind::kSemiUV:
    case Kind::kSemiVU:
      planes.push_back(plane(kHeight, kWidth));
      planes.push_back(plane(kHeight / 2, kWidth));
      break;
    case Kind::kPlanarRgb:
      for (int i = 0; i < PlaneCount(f); ++i) planes.push_back(plane(kHeight, kWidth));
      break;
    case Kind::kGrey:
      planes.push_back(plane(kHeight, kWidth));
      break;
    default:
      planes.push_back(plane(kHeight, kWidth * f.bytes));
      break;
  }
  return planes;
}

std::vector<Plane> Encode(const Format& f, const Picture& p) {
  std::vector<Plane> planes = MakePlanes(f, /*source=*/true);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Pixel& px = At(p, x, y);
      auto put = [&](int plane, int row, int column, int value) {
        planes[plane].At(row, column) = static_cast<uint8_t>(value);
      };
      switch (f.kind) {
        case Kind::kPlanarYuv:
          put(0, y, x, px[0]);
          put(1, y / f.ch, x / f.cw, px[1]);
          put(2, y / f.ch, x / f.cw, px[2]);
          break;
        case Kind::kSemiUV:
        case Kind::kSemiVU: {
          const bool vu = f.kind == Kind::kSemiVU;
          put(0, y, x, px[0]);
          put(1, y / 2, x / 2 * 2, vu ? px[2] : px[1]);
          put(1, y / 2, x / 2 * 2 + 1, vu ? px[1] : px[2]);
          break;
        }
        case Kind::kGrey:
          put(0, y, x, px[0]);
          break;
        case Kind::kYuyv:
          put(0, y, 2 * x, px[0]);
          put(0, y, 2 * x + 1, x % 2 == 0 ? px[1] : px[2]);
          break;
        case Kind::kPackedRgb:
          put(0, y, x * f.bytes + f.r, px[0]);
          put(0, y, x * f.bytes + f.g, px[1]);
          put(0, y, x * f.bytes + f.b, px[2]);
          if (HasAlpha(f)) put(0, y, x * f.bytes + f.a, px[3]);
          break;
        case Kind::kPlanarRgb:
          put(f.r, y, x, px[0]);
          put(f.g, y, x, px[1]);
          put(f.b, y, x, px[2]);
          if (HasAlpha(f)) put(f.a, y, x, px[3]);
          break;
        case Kind::kRgb555: {
          const int word =
              (px[3] >= 128 ? 0x8000 : 0) | (px[0] >> 3) << 10 | (px[1] >> 3) << 5 | px[2] >> 3;
          put(0, y, 2 * x, word & 0xFF);
          put(0, y, 2 * x + 1, word >> 8);
          break;
        }
        case Kind::kOpaque:
          break;
      }
    }
  }
  return planes;
}

// The picture a destination's planes hold (alpha 255 where it has none).
Picture Decode(const Format& f, const std::vector<Plane>& planes) {
  Picture p(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      auto get = [&](int plane, int row, int column) {
        return static_cast<int>(planes[plane].At(row, column));
      };
      Pixel& px = At(p, x, y);
      switch (f.kind) {
        case Kind::kPlanarYuv:
          px = {get(0, y, x), get(1, y / f.ch, x / f.cw), get(2, y / f.ch, x / f.cw), 0};
          break;
        case Kind::kSemiUV:
        case Kind::kSemiVU: {
          const int first = get(1, y / 2, x / 2 * 2), second = get(1, y / 2, x / 2 * 2 + 1);
          px = f.kind == Kind::kSemiVU ? Pixel{get(0, y, x), second, first, 0}
                                       : Pixel{get(0, y, x), first, second, 0};
          break;
        }
        case Kind::kYuyv: {
          const int pair = x / 2 * 4;
          px = {get(0, y, 2 * x), get(0, y, pair + 1), get(0, y, pair + 3), 0};
          break;
        }
        case Kind::kPackedRgb:
          px = {get(0, y, x * f.bytes + f.r), get(0, y, x * f.bytes + f.g),
                get(0, y, x * f.bytes + f.b), HasAlpha(f) ? get(0, y, x * f.bytes + f.a) : 255};
          break;
        case Kind::kRgb555: {
          const int word = get(0, y, 2 * x) | get(0, y, 2 * x + 1) << 8;
          px = {Widen5(word >> 10 & 31), Widen5(word >> 5 & 31), Widen5(word & 31),
                (word & 0x8000) != 0 ? 255 : 0};
          break;
        }
        default:
          ADD_FAILURE() << f.word << " is no destination";
          break;
      }
    }
  }
  return p;
}

// Full range to video range and back, in real numbers (luma 16..235,
// chroma 16..240).
int ToVideo(int value, bool luma) {
  return static_cast<int>(std::lround(16.0 + value * (luma ? 219.0 : 224.0) / 255.0));
}
int ToFull(int value, bool luma) {
  const int top = luma ? 235 : 240;
  const int clamped = std::min(top, std::max(16, value));
  return static_cast<int>(std::lround((clamped - 16) * 255.0 / (top - 16)));
}

struct Expected {
  Pixel value;
  int tolerance;
  int channels;  // compared channels: 3, or 4 with alpha
};

Expected Convert(const Format& from, const Format& to, int mode, const Pixel& px) {
  const int channels = to.kind == Kind::kRgb555 || HasAlpha(to) ? 4 : 3;
  if (IsYuv(from) && IsYuv(to)) {
    Pixel out = px;
    for (int c = 0; c < 3; ++c) {
      if (mode == kCscFromJpeg) out[c] = ToVideo(px[c], c == 0);
      if (mode == kCscToJpeg) out[c] = ToFull(px[c], c == 0);
    }
    return {out, 1, 3};
  }
  if (IsYuv(from)) {  // video-range YUV to full-range RGB, within 3 of the real inverse
    const qv_test::Bt601Rgb rgb = qv_test::Bt601ToRgb(px[0], px[1], px[2]);
    return {{qv_test::Bt601Byte(rgb.r), qv_test::Bt601Byte(rgb.g), qv_test::Bt601Byte(rgb.b), 255},
            3,
            3};
  }
  if (IsYuv(to)) {
    const qv_test::Bt601Yuv yuv = mode == kCscToJpeg
                                      ? qv_test::Bt601FullFromRgb(px[0], px[1], px[2])
                                      : qv_test::Bt601FromRgb(px[0], px[1], px[2]);
    return {
        {qv_test::Bt601Byte(yuv.y), qv_test::Bt601Byte(yuv.u), qv_test::Bt601Byte(yuv.v), 0}, 2, 3};
  }
  Pixel out = px;
  if (to.kind == Kind::kRgb555) {
    for (int c = 0; c < 3; ++c) out[c] = Widen5(px[c] >> 3);
    out[3] = px[3] >= 128 ? 255 : 0;
  }
  return {out, 0, channels};
}

// Runs `kernel` over the picture band by band, as the driver does.
std::vector<Plane> RunInBands(ScaleConvertRowFunc kernel, const Format& from, const Format& to,
                              std::vector<Plane>& source) {
  std::vector<Plane> dest = MakePlanes(to, /*source=*/false);
  const int band = std::max(ChromaRows(from), ChromaRows(to));
  for (int top = 0; top < kHeight; top += band) {
    const uint8_t* src[kScaleConvertMaxPlanes] = {};
    int32_t src_step[kScaleConvertMaxPlanes] = {};
    uint8_t* dst[kScaleConvertMaxPlanes] = {};
    int32_t dst_step[kScaleConvertMaxPlanes] = {};
    for (size_t i = 0; i < source.size(); ++i) {
      const int rows_per_row = i == 0 ? 1 : ChromaRows(from);
      src[i] = source[i].Row(top / rows_per_row);
      src_step[i] = source[i].step;
    }
    for (size_t i = 0; i < dest.size(); ++i) {
      const int rows_per_row = i == 0 ? 1 : ChromaRows(to);
      dst[i] = dest[i].Row(top / rows_per_row);
      dst_step[i] = dest[i].step;
    }
    kernel(src, src_step, dst, dst_step, kWidth);
  }
  return dest;
}

std::string Triple(const Format& from, const Format& to, int mode) {
  const char* modes[] = {"default", "from_jpeg", "to_jpeg"};
  return std::string(from.word) + " -> " + to.word + " " + modes[mode];
}

TEST(ScaleConvertTables, EveryKernelFoundPerformsItsConversion) {
  int found = 0;
  for (const Format& from : kFormats) {
    for (const Format& to : kFormats) {
      for (int mode = 0; mode < kCscModeCount; ++mode) {
        SCOPED_TRACE(Triple(from, to, mode));
        const ScaleConvertRowFunc kernel = FindScaleConvertKernel(from.code, to.code, mode);
        EXPECT_EQ(kernel != nullptr, Offered(from.code, to.code, mode));
        if (kernel == nullptr) continue;
        ++found;
        const Picture picture = SourcePicture(from);
        std::vector<Plane> source = Encode(from, picture);
        const std::vector<Plane> dest = RunInBands(kernel, from, to, source);
        ExpectGuardsIntact(dest);
        const Picture got = Decode(to, dest);
        int wrong = 0;
        std::string first;
        for (int y = 0; y < kHeight; ++y) {
          for (int x = 0; x < kWidth; ++x) {
            const Expected want = Convert(from, to, mode, At(picture, x, y));
            const Pixel& have = At(got, x, y);
            for (int c = 0; c < want.channels; ++c) {
              if (std::abs(have[c] - want.value[c]) <= want.tolerance) continue;
              if (wrong++ == 0)
                first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                        std::to_string(c) + ": " + std::to_string(have[c]) + ", want " +
                        std::to_string(want.value[c]);
            }
          }
        }
        EXPECT_EQ(wrong, 0) << first;
      }
    }
  }
  // The rules are not idle: 27 pairs convert in all three modes, 34 from
  // RGB to YUV in two, packed YUV to BGR in one and 22 repackings in one.
  EXPECT_EQ(found, 3 * 27 + 2 * 34 + 1 + 22);
}

TEST(ScaleConvertTables, ModesOutsideTheThreeFindNothing) {
  for (const Format& from : kFormats)
    for (const Format& to : kFormats)
      for (int mode : {-1, 3, 100})
        EXPECT_EQ(FindScaleConvertKernel(from.code, to.code, mode), nullptr)
            << Triple(from, to, 0) << " mode " << mode;
}

TEST(ScaleConvertTables, EachPairHasOneRowAndConvertsBetweenTwoFormats) {
  for (int i = 0; i < kScaleConvertTableRows; ++i) {
    const ScaleConvertTableRow& row = ScaleConvertTable[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_NE(row.src_color_space, row.dst_color_space);
    EXPECT_NE(FindColorSpaceLayout(row.src_color_space), nullptr);
    EXPECT_NE(FindColorSpaceLayout(row.dst_color_space), nullptr);
    bool any = false;
    for (int mode = 0; mode < kCscModeCount; ++mode) any = any || row.kernels[mode] != nullptr;
    EXPECT_TRUE(any);
    for (int j = 0; j < i; ++j)
      EXPECT_FALSE(ScaleConvertTable[j].src_color_space == row.src_color_space &&
                   ScaleConvertTable[j].dst_color_space == row.dst_color_space)
          << "row " << j;
  }
}

// Each layout gives the planes the kernels above read and write, and the
// alignments are the rows and columns that share chroma.
TEST(ScaleConvertTables, LayoutsDescribeTheFormatsPlanes) {
  EXPECT_EQ(static_cast<size_t>(kColorSpaceLayoutCount), sizeof(kFormats) / sizeof(kFormats[0]));
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.word);
    const ColorSpaceLayout* layout = FindColorSpaceLayout(f.code);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->color_space, f.code);
    const std::vector<Plane> planes = MakePlanes(f, /*source=*/true);
    ASSERT_EQ(layout->plane_count, static_cast<int32_t>(planes.size()));
    for (int i = 0; i < kScaleConvertMaxPlanes; ++i) {
      const ColorSpacePlane& p = layout->planes[i];
      if (i >= layout->plane_count) {
        EXPECT_EQ(p.width_divisor | p.height_divisor | p.bytes_per_pixel, 0) << "plane " << i;
        continue;
      }
      ASSERT_GT(p.width_divisor, 0) << "plane " << i;
      ASSERT_GT(p.height_divisor, 0) << "plane " << i;
      EXPECT_EQ(kWidth / p.width_divisor * p.bytes_per_pixel, planes[i].row_bytes) << "plane " << i;
      EXPECT_EQ(kHeight / p.height_divisor, planes[i].rows) << "plane " << i;
    }
    EXPECT_EQ(HorizontalAlignment(*layout), ChromaColumns(f));
    EXPECT_EQ(VerticalAlignment(*layout), ChromaRows(f));
  }
}

TEST(ScaleConvertTables, CodesOutsideTheTablesAreFoundNowhere) {
  for (int32_t code : {105, 106, 8, 100, 109, 110, 120, -1, 190}) {
    EXPECT_EQ(FindColorSpaceLayout(code), nullptr) << code;
    for (const Format& other : kFormats) {
      for (int32_t mode = 0; mode < kCscModeCount; ++mode) {
        EXPECT_EQ(FindScaleConvertKernel(code, other.code, mode), nullptr)
            << code << "->" << other.word;
        EXPECT_EQ(FindScaleConvertKernel(other.code, code, mode), nullptr)
            << other.word << "->" << code;
      }
    }
  }
}

// The range rows by plane (luma at 0..2, chroma at 3..5) and csc mode:
// every byte value maps as the mode says.
TEST(ScaleConvertTables, RangeRowsMapEveryValueByPlaneAndMode) {
  std::vector<uint8_t> values(256);
  for (int v = 0; v < 256; ++v) values[v] = static_cast<uint8_t>(v);
  for (int index = 0; index < kYuvRangeTableSize; ++index) {
    const bool luma = index < 3;
    const int mode = index % 3;
    SCOPED_TRACE(std::string(luma ? "luma " : "chroma ") + std::to_string(mode));
    std::vector<uint8_t> out(257, 0xA5);
    YuvRangeTable[index](out.data(), values.data(), 256);
    EXPECT_EQ(out[256], 0xA5);
    int wrong = 0;
    for (int v = 0; v < 256; ++v) {
      const int want = mode == kCscFromJpeg ? ToVideo(v, luma)
                       : mode == kCscToJpeg ? ToFull(v, luma)
                                            : v;
      if (std::abs(out[v] - want) > (mode == kCscDefault ? 0 : 1)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace scale_convert_tables_test
