// Pixels moved between the packed RGB orders and RGB555 without colour
// arithmetic: one routine instantiated per source and destination format.
#include "algutils/ScaleConvertKernels.h"

namespace algutils {
namespace scale_convert_repack {

struct Pixel {
  int32_t r, g, b, a;
};

// Packed bytes: the channels at byte offsets kR, kG, kB and kA (kA < 0:
// no alpha byte; read as opaque, not written).
template <int kBytes, int kR, int kG, int kB, int kA>
struct Packed {
  static Pixel Read(const uint8_t* row, int32_t x) {
    const uint8_t* p = row + x * kBytes;
    if constexpr (kA < 0) {
      return {p[kR], p[kG], p[kB], 255};
    } else {
      return {p[kR], p[kG], p[kB], p[kA]};
    }
  }
  static void Write(uint8_t* row, int32_t x, const Pixel& pixel) {
    uint8_t* p = row + x * kBytes;
    p[kR] = static_cast<uint8_t>(pixel.r);
    p[kG] = static_cast<uint8_t>(pixel.g);
    p[kB] = static_cast<uint8_t>(pixel.b);
    if constexpr (kA >= 0) p[kA] = static_cast<uint8_t>(pixel.a);
  }
};

// Little-endian 16-bit words: bit 15 alpha, bits 14-10 R, 9-5 G, 4-0 B.
// Packing keeps each colour's top five bits (alpha set from 128 up);
// unpacking repeats a field's top bits below it, so 31 becomes 255.
struct RGB555 {
  static int32_t Expand(int32_t field) { return (field << 3) | (field >> 2); }
  static Pixel Read(const uint8_t* row, int32_t x) {
    const int32_t word = row[2 * x] | (row[2 * x + 1] << 8);
    return {Expand((word >> 10) & 31), Expand((word >> 5) & 31), Expand(word & 31),
            (word >> 15) != 0 ? 255 : 0};
  }
  static void Write(uint8_t* row, int32_t x, const Pixel& pixel) {
    const int32_t word =
        (pixel.a >> 7) << 15 | (pixel.r >> 3) << 10 | (pixel.g >> 3) << 5 | (pixel.b >> 3);
    row[2 * x] = static_cast<uint8_t>(word);
    row[2 * x + 1] = static_cast<uint8_t>(word >> 8);
  }
};

// Named by the colour-space words of the kernel names.
using RGB = Packed<3, 0, 1, 2, -1>;
using BGR = Packed<3, 2, 1, 0, -1>;
using ARGB = Packed<4, 1, 2, 3, 0>;
using RGBA = Packed<4, 0, 1, 2, 3>;
using ABGR = Packed<4, 3, 2, 1, 0>;
using BGRA = Packed<4, 2, 1, 0, 3>;

// One row of `width` pixels; the row steps are not used.
template <class From, class To>
void Repack(const uint8_t* const* src, const int32_t* /*src_step*/, uint8_t* const* dst,
            const int32_t* /*dst_step*/, int32_t width) {
  const uint8_t* in = src[0];
  uint8_t* out = dst[0];
  for (int32_t x = 0; x < width; ++x) To::Write(out, x, From::Read(in, x));
}

}  // namespace scale_convert_repack

#define SCALE_CONVERT_REPACK_KERNEL(from, to)                                             \
  void Cvt_##from##_to_##to##_default(const uint8_t* const* src, const int32_t* src_step, \
                                      uint8_t* const* dst, const int32_t* dst_step,       \
                                      int32_t width) {                                    \
    scale_convert_repack::Repack<scale_convert_repack::from, scale_convert_repack::to>(   \
        src, src_step, dst, dst_step, width);                                             \
  }

SCALE_CONVERT_REPACK_KERNEL(RGB, RGBA)
SCALE_CONVERT_REPACK_KERNEL(RGB, BGRA)
SCALE_CONVERT_REPACK_KERNEL(RGB, ARGB)
SCALE_CONVERT_REPACK_KERNEL(RGB, ABGR)
SCALE_CONVERT_REPACK_KERNEL(BGR, RGBA)
SCALE_CONVERT_REPACK_KERNEL(BGR, BGRA)
SCALE_CONVERT_REPACK_KERNEL(BGR, ARGB)
SCALE_CONVERT_REPACK_KERNEL(BGR, ABGR)
SCALE_CONVERT_REPACK_KERNEL(ARGB, RGB)
SCALE_CONVERT_REPACK_KERNEL(ARGB, BGR)
SCALE_CONVERT_REPACK_KERNEL(ABGR, RGB)
SCALE_CONVERT_REPACK_KERNEL(ABGR, BGR)
SCALE_CONVERT_REPACK_KERNEL(RGBA, RGB)
SCALE_CONVERT_REPACK_KERNEL(RGBA, BGR)
SCALE_CONVERT_REPACK_KERNEL(BGRA, RGB)
SCALE_CONVERT_REPACK_KERNEL(BGRA, BGR)
SCALE_CONVERT_REPACK_KERNEL(ARGB, RGB555)
SCALE_CONVERT_REPACK_KERNEL(RGBA, RGB555)
SCALE_CONVERT_REPACK_KERNEL(RGB555, ARGB)
SCALE_CONVERT_REPACK_KERNEL(RGB555, RGBA)
SCALE_CONVERT_REPACK_KERNEL(RGB555, BGRA)
SCALE_CONVERT_REPACK_KERNEL(RGB555, ABGR)

#undef SCALE_CONVERT_REPACK_KERNEL

}  // namespace algutils
