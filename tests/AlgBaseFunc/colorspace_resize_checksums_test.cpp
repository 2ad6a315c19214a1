// Output checksums of the resize-and-convert kernels: each row of their
// table in every conversion mode over shrinking, enlarging, one-pixel and
// odd sizes with odd strides, hashing every destination byte (the bytes
// between rows included). The values were taken from the per-pixel
// conversion through the mode's pixel function and library fused steps; a
// faster kernel must reproduce every byte.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qv_test/fnv_checksum.h"
#include "qv_test/random_bytes.h"
#include "imgpreprocess/colorspace.h"

namespace colorspace_resize_checksums_test {

using Bytes = std::vector<uint8_t>;

using qv_test::Fnv;
using qv_test::Hex;
using qv_test::kFnvStart;

struct Size {
  int sw, sh, dw, dh;
};

const Size kSizes[] = {{1, 1, 1, 1}, {2, 2, 5, 3}, {7, 5, 3, 2}, {34, 9, 61, 17}, {61, 17, 34, 9}};
// Past 5 s under the emulator: a stress entry.
const Size kLargeSizes[] = {{320, 180, 211, 123}};

struct Row {
  int src, dst;
  uint64_t sum, large_sum;
};

const Row kRows[] = {
    {QVIVS_COLORSPACE_NV21, QVIVS_COLORSPACE_RGB24, 0x9ed85fc5ffcaeb9cull, 0x8a31cb4ce47ec3f3ull},
    {QVIVS_COLORSPACE_NV21, QVIVS_COLORSPACE_BGR24, 0x2c0f846345470b03ull, 0xc0e77121addb332eull},
    {QVIVS_COLORSPACE_NV21, QVIVS_COLORSPACE_RGB24P, 0xf78ad7b4e507b719ull, 0x12c875852b4d7accull},
    {QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24, 0x1cf0ed3e63cfe848ull, 0x877ae956e5529e1bull},
    {QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_BGR24, 0xe77f15db7990d766ull, 0x9c77d2a3277badd0ull},
    {QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24P, 0x15d3a6ad54f967deull, 0x15af22a6359f7085ull},
    {QVIVS_COLORSPACE_I420, QVIVS_COLORSPACE_RGB24, 0xb82a4d754b1d7d44ull, 0x1ca1567a5af8f64full},
    {QVIVS_COLORSPACE_I420, QVIVS_COLORSPACE_BGR24, 0xdf78342aac467157ull, 0xecf6a767383508f6ull},
};

// One call: three source planes of random bytes, three destination planes
// preset to 0x5A, strides odd and different per side.
uint64_t ResizeCase(cvt_cs_resize_func f, int mode, const Size& s, std::mt19937& rng, uint64_t h) {
  const int32_t src_stride = 3 * s.sw + 11, dst_stride = 3 * s.dw + 5;
  Bytes in[3], out[3];
  for (int p = 0; p < 3; ++p) {
    in[p].resize(static_cast<size_t>(s.sh + 1) * src_stride);
    qv_test::FillWithTopBytes(in[p].data(), in[p].size(), rng);
    out[p].assign(static_cast<size_t>(s.dh + 1) * dst_stride, 0x5A);
  }
  const uint8_t* src[3] = {in[0].data(), in[1].data(), in[2].data()};
  uint8_t* dst[3] = {out[0].data(), out[1].data(), out[2].data()};
  const int32_t ss[3] = {src_stride, src_stride, src_stride};
  const int32_t ds[3] = {dst_stride, dst_stride, dst_stride};
  qvivs_image_ext_param_t param{};
  param.size = sizeof(param);
  param.csc_mode = mode;
  const int32_t ret = f(src, ss, dst, ds, s.sw, s.sh, s.dw, s.dh, &param);
  h = (h ^ static_cast<uint32_t>(ret)) * 0x100000001b3ull;
  for (const Bytes& p : out) h = Fnv(h, p.data(), p.size());
  return h;
}

// Every mode (4 refused) over `sizes`, one hash per table row.
template <size_t kCount>
void ExpectSums(const Size (&sizes)[kCount], uint32_t seed, bool large) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::to_string(row.src) + " -> " + std::to_string(row.dst));
    const cvt_cs_resize_func f = find_cvt_cs_resize_func(row.src, row.dst);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(static_cast<uint32_t>(seed + 24 * row.src + row.dst));
    uint64_t h = kFnvStart;
    for (int mode = 0; mode <= 4; ++mode)
      for (const Size& s : sizes) h = ResizeCase(f, mode, s, rng, h);
    EXPECT_EQ(h, large ? row.large_sum : row.sum) << "    " << Hex(h);
  }
}

TEST(ColorspaceResizeChecksums, EveryRowAndModeReproducesItsChecksum) {
  ExpectSums(kSizes, 500, false);
}

TEST(ColorspaceResizeChecksumsStress, LargerPicturesReproduceTheirChecksums) {
  ExpectSums(kLargeSizes, 700, true);
}

}  // namespace colorspace_resize_checksums_test
