// Pictures in the scaler's formats (planes with byte strides and guard
// rows) and owned contexts, for the scaler's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_context.h"

namespace scaler_test {

struct ContextFree {
  void operator()(scaler_context_t* c) const { scaler_free_context(c); }
};
using Context = std::unique_ptr<scaler_context_t, ContextFree>;

inline Context Create(int sw, int sh, int sf, int dw, int dh, int df, uint32_t flags) {
  return Context(scaler_create_context(sw, sh, sf, dw, dh, df, flags, nullptr, nullptr, nullptr));
}

// Bytes per pixel of plane 0 of packed and grey formats (1 for planar), as
// the formats define them. The tests' own statement on purpose: pictures
// sized by it show a copy or a stride that counts a format's pixel wrongly
// (the library's count is file-local to the copy path and under test).
inline int ScalerPixelBytes(int format) {
  switch (format) {
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
      return 3;
    case PIX_FMT_ARGB:
    case PIX_FMT_BGRA:
    case PIX_FMT_RGB32:
    case PIX_FMT_BGR32:
      return 4;
    case PIX_FMT_YUYV422:
    case PIX_FMT_UYVY422:
    case PIX_FMT_RGB565:
    case PIX_FMT_RGB555:
    case PIX_FMT_BGR565:
    case PIX_FMT_BGR555:
    case PIX_FMT_GRAY16BE:
    case PIX_FMT_GRAY16LE:
      return 2;
    default:
      return 1;
  }
}

constexpr uint8_t kGuard = 0xC3;

// A picture with its planes; every plane has `pad` extra bytes per row and
// one guard row below, all filled with kGuard until written.
class ScalerPicture {
 public:
  ScalerPicture(int format, int width, int height, int pad = 0) : format_(format) {
    int sx = 0, sy = 0;
    scaler_chroma_shifts(format, &sx, &sy);
    const bool planar =
        scaler_is_planar_yuv(format) && format != PIX_FMT_NV12 && format != PIX_FMT_NV21;
    width_[0] = width * ScalerPixelBytes(format);
    height_[0] = height;
    if (planar) {
      width_[1] = width_[2] = -((-width) >> sx);
      height_[1] = height_[2] = -((-height) >> sy);
    } else if (format == PIX_FMT_NV12 || format == PIX_FMT_NV21) {
      width_[1] = 2 * ((width + 1) / 2);
      height_[1] = (height + 1) / 2;
    }
    for (int p = 0; p < 3; ++p) {
      if (width_[p] == 0) continue;
      stride_[p] = width_[p] + pad;
      planes_[p].assign(static_cast<size_t>(stride_[p]) * (height_[p] + 1), kGuard);
    }
  }

  int format() const { return format_; }
  int Stride(int p) const { return stride_[p]; }
  int RowBytes(int p) const { return width_[p]; }
  int Rows(int p) const { return height_[p]; }
  bool HasPlane(int p) const { return !planes_[p].empty(); }
  uint8_t* Row(int p, int r) { return planes_[p].data() + static_cast<size_t>(r) * stride_[p]; }
  const uint8_t* Row(int p, int r) const {
    return planes_[p].data() + static_cast<size_t>(r) * stride_[p];
  }
  std::vector<uint8_t>& Plane(int p) { return planes_[p]; }
  const std::vector<uint8_t>& Plane(int p) const { return planes_[p]; }

  void Fill(int p, uint8_t value) {
    for (int r = 0; r < height_[p]; ++r)
      for (int x = 0; x < width_[p]; ++x) Row(p, r)[x] = value;
  }
  void FillRandom(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < height_[p]; ++r)
        for (int x = 0; x < width_[p]; ++x) Row(p, r)[x] = static_cast<uint8_t>(byte(rng));
  }
  // The picture's samples of plane p, row by row, without padding.
  std::vector<uint8_t> Samples(int p) const {
    std::vector<uint8_t> out;
    for (int r = 0; r < height_[p]; ++r) out.insert(out.end(), Row(p, r), Row(p, r) + width_[p]);
    return out;
  }
  // True when padding and guard rows of every plane still hold kGuard.
  bool OnlyPictureWritten() const {
    for (int p = 0; p < 3; ++p)
      for (size_t i = 0; i < planes_[p].size(); ++i) {
        const size_t r = i / stride_[p], x = i % stride_[p];
        if ((r >= static_cast<size_t>(height_[p]) || x >= static_cast<size_t>(width_[p])) &&
            planes_[p][i] != kGuard)
          return false;
      }
    return true;
  }
  void Planes(const uint8_t* data[4], int strides[4]) const {
    for (int p = 0; p < 4; ++p) {
      data[p] = p < 3 && HasPlane(p) ? planes_[p].data() : nullptr;
      strides[p] = p < 3 ? stride_[p] : 0;
    }
  }
  void Planes(uint8_t* data[4], int strides[4]) {
    for (int p = 0; p < 4; ++p) {
      data[p] = p < 3 && HasPlane(p) ? planes_[p].data() : nullptr;
      strides[p] = p < 3 ? stride_[p] : 0;
    }
  }

 private:
  int format_;
  int width_[3] = {0, 0, 0};
  int height_[3] = {0, 0, 0};
  int stride_[3] = {0, 0, 0};
  std::vector<uint8_t> planes_[3];
};

// Runs rows [first, first + count) of `src` as one slice into `dst`.
inline int RunSlice(scaler_context_t* c, const ScalerPicture& src, int first, int count,
                    ScalerPicture& dst) {
  const uint8_t* s[4];
  int ss[4];
  uint8_t* d[4];
  int ds[4];
  src.Planes(s, ss);
  dst.Planes(d, ds);
  const int chroma_first = first >> c->src_chroma_shift_y;
  for (int p = 0; p < 3; ++p)
    if (s[p] != nullptr) s[p] += static_cast<intptr_t>(p == 0 ? first : chroma_first) * ss[p];
  return scaler_scale_slice(c, s, ss, first, count, d, ds);
}

inline int RunWhole(scaler_context_t* c, const ScalerPicture& src, ScalerPicture& dst) {
  return RunSlice(c, src, 0, c->src_height, dst);
}

}  // namespace scaler_test
