// MI_SCL part of the stand-in: the scaler device.
#include "platform_sim/mi_scl.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "sim_state.h"

using platform_sim::Call;
using namespace platform_sim::detail;

extern "C" {

// Simulates a scaler with one device, which must be created before MI_SCL_StretchBuf will work. A
// stretch checks the formats, the crop and the memory behind both buffers. It then reads the
// cropped source through the device view into dense host planes, resizes them, converts between
// YUV420SP and ARGB8888 where the formats differ, and writes the result back. The entry points
// share one State and hold its mutex throughout, so the helpers must not lock it again. An
// injected error is returned before any argument check or state change.
int32_t MI_SCL_CreateDevice(uint32_t dev, const MI_SCL_DevAttr_t* attr) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kSclCreateDevice)) return code;
  if (dev != MI_SCL_DEVICE_ID) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_INVALID_PARAM);
  if (!attr) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_NULL_PTR);
  if (s.ipu.scl_device) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_EXIST);
  s.ipu.scl_device = true;
  s.ipu.scl_attr[0] = attr->u32PortMask;
  for (int i = 0; i < 3; ++i) s.ipu.scl_attr[i + 1] = attr->au32Reserved[i];
  ++s.ipu.scl_creates;
  return 0;
}

// Clears only the device flag. The attributes and the creation count stay readable afterwards, and
// a new create is accepted again.
int32_t MI_SCL_DestroyDevice(uint32_t dev) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kSclDestroyDevice)) return code;
  if (dev != MI_SCL_DEVICE_ID) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_INVALID_PARAM);
  if (!s.ipu.scl_device) return MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_UNEXIST);
  s.ipu.scl_device = false;
  return 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Stretch: the picture is read from the device view, scaled and converted
// on the host, and written back to the device view.

namespace platform_sim::detail {
namespace scl {

int32_t Err(uint32_t err_no) { return MI_SIM_ERR(MI_MODULE_ID_SCL, err_no); }

struct Plane {
  // A plane with w == 0 stands for "no plane"; the stretch uses that to mark missing chroma.
  int w = 0, h = 0, ch = 0;  // pixels, rows, bytes per pixel
  std::vector<uint8_t> px;   // w * h * ch, dense
  // Rows are packed without padding, unlike device memory: with w = 10 and ch = 2, channel 1 of
  // pixel (3, 2) is byte (2 * 10 + 3) * 2 + 1 = 47.
  uint8_t at(int x, int y, int c) const { return px[(size_t(y) * w + x) * ch + c]; }
};

// Bytes a plane of `rows` rows of `row_bytes` spans at `stride`.
uint64_t Span(uint32_t stride, int rows, uint64_t row_bytes) {
  // The last row counts without its stride padding, so a buffer may end right after its last
  // pixel: stride 64, 3 rows of 48 bytes span 2 * 64 + 48 = 176, not 192.
  return rows <= 0 ? 0 : uint64_t(stride) * uint64_t(rows - 1) + row_bytes;
}

bool Readable(State& s, uint64_t phys, uint64_t n) {
  uint32_t offset = 0;
  return find_range_locked(s, phys, n, &offset) != nullptr;
}

// Reads rows [y, y + h) of bytes [x*ch, (x+w)*ch) of a plane. Lock held.
Plane Read(State& s, uint64_t phys, uint32_t stride, int x, int y, int w, int h, int ch) {
  Plane p;
  // x and w count pixels of ch bytes, so the same code serves luma (1), interleaved chroma (2) and
  // ARGB (4).
  p.w = w, p.h = h, p.ch = ch;
  p.px.resize(size_t(w) * h * ch);
  for (int r = 0; r < h; ++r) {
    uint32_t offset = 0;
    // With stride 64, x = 4, y = 2 and ch = 4, row r = 1 starts at phys + 3 * 64 + 16 = phys +
    // 208.
    const uint64_t at = phys + uint64_t(y + r) * stride + uint64_t(x) * ch;
    // The block is used without a null check, so the caller must have passed the buffer through
    // Inside first.
    Block* b = find_range_locked(s, at, uint64_t(w) * ch, &offset);
    device_read(s, *b, offset, &p.px[size_t(r) * w * ch], size_t(w) * ch);
  }
  return p;
}

// Stores a dense plane from the buffer's top left corner, row by row, leaving the stride padding
// untouched. Like Read it needs the lock held and a range that Inside has accepted.
void Write(State& s, uint64_t phys, uint32_t stride, const Plane& p) {
  for (int r = 0; r < p.h; ++r) {
    uint32_t offset = 0;
    const uint64_t at = phys + uint64_t(r) * stride;
    Block* b = find_range_locked(s, at, uint64_t(p.w) * p.ch, &offset);
    device_write(*b, offset, &p.px[size_t(r) * p.w * p.ch], size_t(p.w) * p.ch);
  }
}

// Bilinear resize with pixel centres aligned.
Plane Resize(const Plane& in, int w, int h) {
  Plane out;
  out.w = w, out.h = h, out.ch = in.ch;
  out.px.resize(size_t(w) * h * in.ch);
  // Maps output index i to two neighbouring source indices and the weight f of the second. Going
  // from 2 to 4 samples, i = 1 gives 1.5 * 2 / 4 - 0.5 = 0.25, so source 0 weighs 0.75 and source
  // 1 weighs 0.25.
  auto tap = [](int i, int src, int dst, int* i0, int* i1, float* f) {
    float pos = (float(i) + 0.5f) * float(src) / float(dst) - 0.5f;
    // Without the clamps, the outer half pixel would give a negative weight or an index past the
    // edge. From 2 to 4, i = 0 lands on -0.25 and becomes 0.
    if (pos < 0) pos = 0;
    if (pos > float(src - 1)) pos = float(src - 1);
    *i0 = int(pos);
    *i1 = *i0 + 1 < src ? *i0 + 1 : *i0;
    *f = pos - float(*i0);
  };
  for (int y = 0; y < h; ++y) {
    int y0, y1;
    float fy;
    tap(y, in.h, h, &y0, &y1, &fy);
    for (int x = 0; x < w; ++x) {
      int x0, x1;
      float fx;
      tap(x, in.w, w, &x0, &x1, &fx);
      for (int c = 0; c < in.ch; ++c) {
        // Two taps per axis are blended whatever the ratio, so strong reductions skip source
        // pixels: from 8 to 2, output 0 sits at 1.5 and sees only sources 1 and 2.
        const float top = in.at(x0, y0, c) * (1 - fx) + in.at(x1, y0, c) * fx;
        const float bottom = in.at(x0, y1, c) * (1 - fx) + in.at(x1, y1, c) * fx;
        // The weights lie in 0..1 and add up to 1, so the blend stays within the byte range and
        // needs rounding but no clamp.
        out.px[(size_t(y) * w + x) * in.ch + c] =
            uint8_t(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  }
  return out;
}

// Limits before the cast, since a plain conversion to uint8_t would wrap 256 to 0.
uint8_t Clamp(double v) { return uint8_t(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); }

// BT.601 video range, either way.
void ToArgb(int y, int u, int v, uint8_t* px) {
  // Luma 16 maps to 0 and 235 to 1.164 * 219 = 254.9, which rounds to 255. Bytes are stored in the
  // order A, R, G, B, with alpha opaque.
  const double yy = 1.164 * (y - 16);
  px[0] = 255;
  px[1] = Clamp(yy + 1.596 * (v - 128));
  px[2] = Clamp(yy - 0.391 * (u - 128) - 0.813 * (v - 128));
  px[3] = Clamp(yy + 2.018 * (u - 128));
}
void ToYuv(const uint8_t* px, double* y, double* u, double* v) {
  // The source alpha in px[0] is ignored. Results stay unrounded so that chroma can be averaged
  // first and rounded once. White gives y = 16 + 0.859 * 255 = 235.05 and u = v = 128.
  const double r = px[1], g = px[2], b = px[3];
  *y = 16 + 0.257 * r + 0.504 * g + 0.098 * b;
  *u = 128 - 0.148 * r - 0.291 * g + 0.439 * b;
  *v = 128 + 0.439 * r - 0.368 * g - 0.071 * b;
}

bool Supported(uint32_t format) {
  return format == MI_SCL_PIXEL_FORMAT_YUV420SP || format == MI_SCL_PIXEL_FORMAT_ARGB8888;
}

// Every plane of a buffer inside a live block.
bool Inside(State& s, const MI_SCL_Buffer_t& b) {
  const int w = int(b.u32Width), h = int(b.u32Height);
  if (b.u32PixelFormat == MI_SCL_PIXEL_FORMAT_ARGB8888)
    return Readable(s, b.u64PhyAddr[0], Span(b.u32Stride[0], h, uint64_t(w) * 4));
  if (!Readable(s, b.u64PhyAddr[0], Span(b.u32Stride[0], h, uint64_t(w)))) return false;
  // A zero second address means a luma-only buffer and is accepted. Odd sizes round up: a 5 x 5
  // picture needs 3 chroma rows of 6 bytes.
  return b.u64PhyAddr[1] == 0 ||
         Readable(s, b.u64PhyAddr[1], Span(b.u32Stride[1], (h + 1) / 2, uint64_t((w + 1) & ~1)));
}

}  // namespace scl
}  // namespace platform_sim::detail

extern "C" int32_t MI_SCL_StretchBuf(const MI_SCL_Buffer_t* src, const MI_SCL_Crop_t* crop,
                                     const MI_SCL_Buffer_t* dst, uint32_t reserved) {
  using namespace platform_sim::detail::scl;
  (void)reserved;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (int32_t code = take_injection(s, Call::kSclStretchBuf)) return code;
  if (!src || !crop || !dst) return Err(MI_ERRNO_NULL_PTR);
  if (!s.ipu.scl_device) return Err(MI_ERRNO_NOT_READY);
  if (!Supported(src->u32PixelFormat) || !Supported(dst->u32PixelFormat))
    return Err(MI_ERRNO_NOT_SUPPORT);
  const int cx = crop->u16X, cy = crop->u16Y, cw = crop->u16Width, ch = crop->u16Height;
  // The crop fields are 16 bits wide and are added as int, so x + width cannot wrap before it is
  // compared with the picture size.
  if (cw == 0 || ch == 0 || uint32_t(cx + cw) > src->u32Width ||
      uint32_t(cy + ch) > src->u32Height || dst->u32Width == 0 || dst->u32Height == 0)
    return Err(MI_ERRNO_INVALID_PARAM);
  // Must precede all reads and writes, as Read and Write rely on it. Both buffers are checked up
  // front, so a refused call leaves the destination unchanged.
  if (!Inside(s, *src) || !Inside(s, *dst)) return Err(MI_ERRNO_INVALID_PARAM);

  const int dw = int(dst->u32Width), dh = int(dst->u32Height);
  const bool src_yuv = src->u32PixelFormat == MI_SCL_PIXEL_FORMAT_YUV420SP;
  const bool dst_yuv = dst->u32PixelFormat == MI_SCL_PIXEL_FORMAT_YUV420SP;
  if (src_yuv) {
    // All source planes are copied to the host before the first Write, so overlapping source and
    // destination buffers do not disturb the result.
    const Plane luma =
        Resize(Read(s, src->u64PhyAddr[0], src->u32Stride[0], cx, cy, cw, ch, 1), dw, dh);
    Plane chroma;  // interleaved U, V; empty for a luma-only source
    if (src->u64PhyAddr[1] != 0) {
      // Chroma has half the resolution: a crop at x = 2 of width 5 reads 3 U, V pairs starting at
      // pair 1.
      chroma = Read(s, src->u64PhyAddr[1], src->u32Stride[1], cx / 2, cy / 2, (cw + 1) / 2,
                    (ch + 1) / 2, 2);
    }
    if (dst_yuv) {
      Write(s, dst->u64PhyAddr[0], dst->u32Stride[0], luma);
      if (dst->u64PhyAddr[1] != 0) {
        Plane out;
        const int w2 = (dw + 1) / 2, h2 = (dh + 1) / 2;
        if (chroma.w != 0) {
          out = Resize(chroma, w2, h2);
        } else {
          // Without source chroma the destination gets 128 in both channels, which is neutral
          // grey.
          out.w = w2, out.h = h2, out.ch = 2;
          out.px.assign(size_t(w2) * h2 * 2, 128);
        }
        Write(s, dst->u64PhyAddr[1], dst->u32Stride[1], out);
      }
    } else {
      // Chroma goes straight from its half-size crop to the full output size, giving one U, V pair
      // per output pixel.
      const Plane full = chroma.w != 0 ? Resize(chroma, dw, dh) : Plane{};
      Plane out;
      out.w = dw, out.h = dh, out.ch = 4;
      out.px.resize(size_t(dw) * dh * 4);
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
          const int u = full.w ? full.at(x, y, 0) : 128, v = full.w ? full.at(x, y, 1) : 128;
          ToArgb(luma.at(x, y, 0), u, v, &out.px[(size_t(y) * dw + x) * 4]);
        }
      Write(s, dst->u64PhyAddr[0], dst->u32Stride[0], out);
    }
  } else {
    const Plane argb =
        Resize(Read(s, src->u64PhyAddr[0], src->u32Stride[0], cx, cy, cw, ch, 4), dw, dh);
    if (!dst_yuv) {
      Write(s, dst->u64PhyAddr[0], dst->u32Stride[0], argb);
    } else {
      Plane luma, chroma;
      luma.w = dw, luma.h = dh, luma.ch = 1;
      luma.px.resize(size_t(dw) * dh);
      const int w2 = (dw + 1) / 2, h2 = (dh + 1) / 2;
      chroma.w = w2, chroma.h = h2, chroma.ch = 2;
      chroma.px.assign(size_t(w2) * h2 * 2, 0);
      // Three values per chroma cell: sum of U, sum of V and the number of pixels added.
      std::vector<double> sums(size_t(w2) * h2 * 3, 0.0);
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
          double yy, u, v;
          ToYuv(&argb.px[(size_t(y) * dw + x) * 4], &yy, &u, &v);
          luma.px[size_t(y) * dw + x] = Clamp(yy);
          // Each 2 x 2 group of output pixels shares a cell. At odd sizes the edge cells hold
          // fewer: with dw = 5, column 4 falls alone into cell column 2.
          double* sum = &sums[(size_t(y / 2) * w2 + x / 2) * 3];
          sum[0] += u, sum[1] += v, sum[2] += 1;
        }
      for (size_t i = 0; i < size_t(w2) * h2; ++i) {
        // Dividing by the real count keeps edge cells correct. It is never 0, because w2 and h2
        // round up and every cell covers at least one pixel.
        chroma.px[2 * i] = Clamp(sums[3 * i] / sums[3 * i + 2]);
        chroma.px[2 * i + 1] = Clamp(sums[3 * i + 1] / sums[3 * i + 2]);
      }
      Write(s, dst->u64PhyAddr[0], dst->u32Stride[0], luma);
      if (dst->u64PhyAddr[1] != 0) Write(s, dst->u64PhyAddr[1], dst->u32Stride[1], chroma);
    }
  }
  // Reached only on success, so the counter and the saved descriptors describe completed
  // stretches.
  ++s.ipu.scl_stretches;
  std::memcpy(s.ipu.scl_last.src, src, sizeof(*src));
  std::memcpy(s.ipu.scl_last.crop, crop, sizeof(*crop));
  std::memcpy(s.ipu.scl_last.dst, dst, sizeof(*dst));
  return 0;
}
