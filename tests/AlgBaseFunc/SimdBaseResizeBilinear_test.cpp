// Fixed-point bilinear plane resize.
#include "imgpreprocess/SimdBaseResizeBilinear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imgpre_fixture.h"

namespace simdbaseresizebilinear_test {

using imgpre_test::ImgpreTest;
using imgpre_test::Line;
using Bytes = std::vector<uint8_t>;

// --- reference, written from the resize's steps -----------------------------------------

struct IndexWeight {
  // The sample at index is blended with its successor; weight is the successor's share in 1/2048
  // steps, from 0 (index alone) to 2048 (successor alone).
  int32_t index, weight;
};

IndexWeight RefIndex(long S, long D, long i) {
  const float scale = float(S) / float(D);
  // Pixel centres are aligned: destination i maps to (i + 0.5) * S / D - 0.5. The sum is formed in
  // double and then narrowed to float; other roundings could shift a weight by one, and the table
  // tests compare exactly.
  const float pos = float(std::fma(double(i) + 0.5, double(scale), -0.5));
  long k = long(std::floor(pos));
  // At or past the last sample the weight becomes full and the index steps back to S - 2, so index
  // + 1 remains a valid sample. The fraction has to be taken before k is changed.
  float fraction = k >= S - 1 ? 1.0f : pos - float(k);
  if (k >= S - 1) k = S - 2;
  // Tested after the clamp so that it also catches S = 1, where S - 2 is -1. Doubling 2 to 4 gives
  // positions -0.25, 0.25, 0.75 and 1.25, hence weights 0, 512, 1536 and 2048, all at index 0.
  if (k < 0) return {0, 0};
  return {int32_t(k), int32_t(double(fraction * 2048.0f) + 0.5)};
}

// The result stays scaled by 2048, so no precision is lost before the vertical step.
int32_t Lerp(int32_t a, int32_t b, int32_t w) { return a * 2048 + w * (b - a); }
uint8_t Blend(int32_t r0, int32_t r1, int32_t fy) {
  // Both steps together scale by 2048 * 2048 = 2^22, and adding 2^21 rounds half up. The largest
  // sum, 255 * 2^22 + 2^21, still fits 32 bits.
  return uint8_t((r0 * 2048 + fy * (r1 - r0) + (1 << 21)) >> 22);
}

// Every destination byte computed on its own (no tables, no row reuse).
void RefResize(const Bytes& src, long sw, long sh, long ss, Bytes& dst, long dw, long dh, long ds,
               long ch) {
  for (long i = 0; i < dh; ++i) {
    const IndexWeight ry = RefIndex(sh, dh, i);
    for (long j = 0; j < dw; ++j) {
      const IndexWeight rx = RefIndex(sw, dw, j);
      for (long c = 0; c < ch; ++c) {
        // The horizontal neighbour of the same channel is ch bytes further on, not one.
        const long x = rx.index * ch + c;
        const uint8_t* r0 = &src[size_t(ry.index * ss)];
        // The index is at most sh - 2, so the row below exists even on the last destination row.
        const uint8_t* r1 = r0 + ss;
        dst[size_t(i * ds + j * ch + c)] = Blend(Lerp(r0[x], r0[x + ch], rx.weight),
                                                 Lerp(r1[x], r1[x + ch], rx.weight), ry.weight);
      }
    }
  }
}

void RefResizeYuyv(const Bytes& src, long sw, long sh, long ss, Bytes& dst, long dw, long dh,
                   long ds) {
  for (long i = 0; i < dh; ++i) {
    const IndexWeight ry = RefIndex(sh, dh, i);
    const uint8_t* r0 = &src[size_t(ry.index * ss)];
    const uint8_t* r1 = r0 + ss;
    uint8_t* out = &dst[size_t(i * ds)];
    // Luma is in the even bytes, one per pixel, so it is resized over the full width with a step
    // of 2.
    for (long j = 0; j < dw; ++j) {
      const IndexWeight rx = RefIndex(sw, dw, j);
      const long x = 2 * rx.index;
      out[2 * j] =
          Blend(Lerp(r0[x], r0[x + 2], rx.weight), Lerp(r1[x], r1[x + 2], rx.weight), ry.weight);
    }
    // Chroma is shared by two pixels, so it is resized over pairs with a table of its own, from sw
    // / 2 to dw / 2. An odd source width is rounded down: 5 pixels count as 2 pairs.
    for (long q = 0; q < dw / 2; ++q) {
      const IndexWeight p = RefIndex(sw / 2, dw / 2, q);
      for (long c : {1L, 3L}) {
        const long x = 4 * p.index + c;
        // A one-pair row: weight 0, the neighbour never counts.
        const int32_t a0 = p.weight == 0 ? r0[x] * 2048 : Lerp(r0[x], r0[x + 4], p.weight);
        const int32_t a1 = p.weight == 0 ? r1[x] * 2048 : Lerp(r1[x], r1[x + 4], p.weight);
        out[4 * q + c] = Blend(a0, a1, ry.weight);
      }
    }
  }
}

Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// Destination buffers start out filled with this value. Comparing whole buffers then also shows
// writes into row padding or after a refusal.
constexpr uint8_t kGuard = 0xA5;

// --- tables ------------------------------------------------------------------------------

TEST(ResizeBilinearTables, HalvingAndDoubling) {
  int32_t index[4], alpha[4];
  ResizeBilinear_IndexAlpha(4, 2, index, alpha);
  // Halving 4 to 2 samples at 0.5 and 2.5, midway between neighbours, hence indices 0 and 2 with
  // weight 1024.
  EXPECT_EQ(std::vector<int32_t>(index, index + 2), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(std::vector<int32_t>(alpha, alpha + 2), (std::vector<int32_t>{1024, 1024}));
  ResizeBilinear_IndexAlpha(2, 4, index, alpha);
  EXPECT_EQ(std::vector<int32_t>(index, index + 4), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<int32_t>(alpha, alpha + 4), (std::vector<int32_t>{0, 512, 1536, 2048}));

  int32_t cindex[6], calpha[6];
  // The column table has one entry per byte rather than per pixel: pixel index * 3 + channel.
  // Pixel indices 0 and 2 become 0, 1, 2 and 6, 7, 8, and each weight is repeated for the three
  // channels.
  ResizeBilinear_ColumnIndexAlpha(4, 2, 3, cindex, calpha);
  EXPECT_EQ(std::vector<int32_t>(cindex, cindex + 6), (std::vector<int32_t>{0, 1, 2, 6, 7, 8}));
  EXPECT_EQ(std::vector<int32_t>(calpha, calpha + 6), std::vector<int32_t>(6, 1024));
}

TEST(ResizeBilinearTables, MatchTheStepsForManySizes) {
  // The steps of 3 and 7 mix shrinking, enlarging and non-integer ratios without testing each pair
  // of sizes.
  for (long S = 2; S <= 70; S += 3) {
    for (long D = 2; D <= 90; D += 7) {
      std::vector<int32_t> index(static_cast<size_t>(D)), alpha(static_cast<size_t>(D));
      ResizeBilinear_IndexAlpha(S, D, index.data(), alpha.data());
      for (long i = 0; i < D; ++i) {
        const IndexWeight r = RefIndex(S, D, i);
        ASSERT_EQ(index[size_t(i)], r.index) << S << "->" << D << " at " << i;
        ASSERT_EQ(alpha[size_t(i)], r.weight) << S << "->" << D << " at " << i;
      }
    }
  }
}

// --- pixels ------------------------------------------------------------------------------

TEST_F(ImgpreTest, DoublingByHand) {
  const Bytes src = {0, 100, 200, 40};
  Bytes dst(16, kGuard);
  ASSERT_EQ(ResizeBilinear(src.data(), 2, 2, 2, dst.data(), 4, 4, 4, 1), 0);
  // The weights are 0, 1/4, 3/4 and 1 in both directions. The second value of the second row is 25
  // + (160 - 25) / 4 = 58.75, which rounds to 59.
  EXPECT_EQ(dst, (Bytes{0, 25, 75, 100, 50, 59, 76, 85, 150, 126, 79, 55, 200, 160, 80, 40}));
}

TEST_F(ImgpreTest, HalvingAveragesBlocksRoundingHalfUp) {
  // Halving puts each sample midway between two pixels in both directions, so each output is the
  // mean of one 2 x 2 block.
  const Bytes src = {0, 1, 10,  20,   //
                     2, 0, 30,  40,   //
                     5, 5, 255, 255,  //
                     5, 6, 255, 254};
  Bytes dst(4, kGuard);
  ASSERT_EQ(ResizeBilinear_c(src.data(), 4, 4, 4, dst.data(), 2, 2, 2, 1), 0);
  EXPECT_EQ(dst, (Bytes{1, 25, 5, 255}));  // (3+2)/4, (100+2)/4, (21+2)/4, (1019+2)/4
}

TEST_F(ImgpreTest, EqualSizesGiveTheSourceBack) {
  std::mt19937 rng(7);
  for (long ch = 1; ch <= 4; ++ch) {
    // The strides carry different padding, 3 and 1 bytes, so mixing them up would shift the rows.
    // At equal sizes the weights are 0, except for the last row and column, which take their value
    // as the full-weight successor of the one before.
    const long w = 37, h = 5, ss = w * ch + 3, ds = w * ch + 1;
    const Bytes src = Random(rng, size_t(ss * h));
    Bytes dst(size_t(ds * h), kGuard);
    ASSERT_EQ(ResizeBilinear_c(src.data(), w, h, ss, dst.data(), w, h, ds, ch), 0);
    for (long y = 0; y < h; ++y)
      for (long x = 0; x < w * ch; ++x)
        ASSERT_EQ(dst[size_t(y * ds + x)], src[size_t(y * ss + x)]) << ch << " " << x << "," << y;
  }
}

TEST_F(ImgpreTest, EveryChannelCountMatchesTheReference) {
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  for (int round = 0; round < 60; ++round) {
    const long ch = 1 + round % 4;
    const long sw = 2 + long(rng() % 50), sh = 2 + long(rng() % 30);
    const long dw = 2 + long(rng() % 50), dh = 2 + long(rng() % 30);
    const long ss = sw * ch + long(rng() % 5), ds = dw * ch + long(rng() % 5);
    // The buffer ends with the last pixel, so code that reads a whole stride on the last row would
    // run past it.
    const Bytes src = Random(rng, size_t(ss * (sh - 1) + sw * ch));  // last row unpadded
    Bytes want(size_t(ds * dh), kGuard), got(size_t(ds * dh), kGuard);
    RefResize(src, sw, sh, ss, want, dw, dh, ds, ch);
    ASSERT_EQ(ResizeBilinear_c(src.data(), sw, sh, ss, got.data(), dw, dh, ds, ch), 0);
    ASSERT_EQ(got, want) << "seed " << seed << " round " << round << ": " << sw << "x" << sh
                         << " -> " << dw << "x" << dh << " ch " << ch;
  }
}

TEST_F(ImgpreTest, VectorAndBytePathsGiveTheSameBytes) {
  const unsigned seed = 99;
  std::mt19937 rng(seed);
  // Running through each row length from 2 to 40 bytes covers many remainders that a vector loop
  // has to leave to its tail.
  for (long row_bytes = 2; row_bytes <= 40; ++row_bytes) {
    for (long ch = 1; ch <= 4; ++ch) {
      // A row must hold whole pixels and at least two of them. Six bytes make two pixels of 3
      // channels, but are skipped for 4.
      if (row_bytes % ch != 0 || row_bytes / ch < 2) continue;
      const long dw = row_bytes / ch, dh = 3 + long(rng() % 6);
      const long sw = 2 + long(rng() % 40), sh = 2 + long(rng() % 10);
      const long ss = sw * ch + long(rng() % 9), ds = row_bytes + long(rng() % 9);
      const Bytes src = Random(rng, size_t(ss * sh));
      Bytes vec(size_t(ds * dh), kGuard), byte(size_t(ds * dh), kGuard);
      using resize_bilinear_detail::ResizeBilinearPath;
      // The last argument selects the path: true for vectors, false for bytes. All other arguments
      // are the same.
      ASSERT_EQ(ResizeBilinearPath(src.data(), sw, sh, ss, vec.data(), dw, dh, ds, ch, true), 0);
      ASSERT_EQ(ResizeBilinearPath(src.data(), sw, sh, ss, byte.data(), dw, dh, ds, ch, false), 0);
      // The paths are compared with each other before the reference, so a failure here means that
      // they disagree, and one at the next check that they share a deviation.
      ASSERT_EQ(vec, byte) << "seed " << seed << " row bytes " << row_bytes << " ch " << ch;
      Bytes want(size_t(ds * dh), kGuard);
      RefResize(src, sw, sh, ss, want, dw, dh, ds, ch);
      ASSERT_EQ(vec, want) << "row bytes " << row_bytes << " ch " << ch;  // padding untouched
    }
  }
}

TEST_F(ImgpreTest, RefusalsWriteNothing) {
  const Bytes src(64, 9);
  const struct {
    long sw, sh, dw, dh, ch;
    std::string message;
  } cases[] = {
      {4, 4, 4, 4, 5, "channelCount only support[1,4], current is 5\n"},
      {4, 4, 4, 4, 0, "channelCount only support[1,4], current is 0\n"},
      {1, 4, 4, 4, 1,
       "srcWidth: 1, srcHeight: 4, dstWidth: 4, dstHeight: 4 must be greater than or equal to 2 "
       "\n"},
      {4, 4, 4, 1, 1,
       "srcWidth: 4, srcHeight: 4, dstWidth: 4, dstHeight: 1 must be greater than or equal to 2 "
       "\n"},
  };
  for (const auto& c : cases) {
    Bytes dst(64, kGuard);
    // The call goes through ResizeBilinear, yet the expected log line names ResizeBilinear_c,
    // where the refusal is reported.
    EXPECT_EQ(ResizeBilinear(src.data(), c.sw, c.sh, 4, dst.data(), c.dw, c.dh, 4, c.ch), -1);
    EXPECT_EQ(dst, Bytes(64, kGuard));
    // Exactly one line is expected per case, so a second message for the same refusal would fail
    // too.
    EXPECT_EQ(TakeLines(), (std::vector<Line>{{"ResizeBilinear_c", c.message}}));
  }
}

// --- yuyv --------------------------------------------------------------------------------

TEST_F(ImgpreTest, YuyvMatchesItsLumaAndPairTables) {
  const unsigned seed = 4242;
  std::mt19937 rng(seed);
  for (int round = 0; round < 40; ++round) {
    const long sw = 2 + long(rng() % 30), sh = 2 + long(rng() % 12);
    // The destination width is made even because an odd one is refused; the source width may be
    // odd.
    const long dw = 2 * (1 + long(rng() % 20)), dh = 2 + long(rng() % 12);
    const long ss = 2 * sw + long(rng() % 4), ds = 2 * dw + long(rng() % 4);
    const Bytes src = Random(rng, size_t(ss * (sh - 1) + 2 * sw));
    Bytes want(size_t(ds * dh), kGuard), got(size_t(ds * dh), kGuard);
    RefResizeYuyv(src, sw, sh, ss, want, dw, dh, ds);
    ASSERT_EQ(ResizeBilinear_yuyv(src.data(), sw, sh, ss, got.data(), dw, dh, ds), 0);
    ASSERT_EQ(got, want) << "seed " << seed << " round " << round << ": " << sw << "x" << sh
                         << " -> " << dw << "x" << dh;
  }
}

TEST_F(ImgpreTest, YuyvDoublingOfOnePairByHand) {
  // One pixel pair Y 0, 100 with U 50, V 200 on two rows; the chroma of the
  // single source pair is copied, luma interpolated.
  const Bytes src = {0, 50, 100, 200, 0, 50, 100, 200};
  Bytes dst(16, kGuard);
  ASSERT_EQ(ResizeBilinear_yuyv(src.data(), 2, 2, 4, dst.data(), 4, 2, 8), 0);
  // Luma becomes 0, 25, 75, 100 as in the plain doubling, and both output pairs repeat 50 and 200.
  // The source rows are equal, so the output rows are too.
  EXPECT_EQ(dst, (Bytes{0, 50, 25, 200, 75, 50, 100, 200, 0, 50, 25, 200, 75, 50, 100, 200}));
}

TEST_F(ImgpreTest, YuyvRefusals) {
  const Bytes src(64, 9);
  Bytes dst(64, kGuard);
  EXPECT_EQ(ResizeBilinear_yuyv(src.data(), 4, 1, 8, dst.data(), 4, 4, 8), -1);
  // A width of 3 would leave half a chroma pair, so it is refused although it passes the minimum
  // of 2.
  EXPECT_EQ(ResizeBilinear_yuyv(src.data(), 4, 4, 8, dst.data(), 3, 4, 8), -1);
  EXPECT_EQ(dst, Bytes(64, kGuard));
  // The log is read once after both calls, so the order of the two lines is checked as well.
  EXPECT_EQ(TakeLines(),
            (std::vector<Line>{
                {"ResizeBilinear_yuyv",
                 "srcWidth: 4, srcHeight: 1, dstWidth: 4, dstHeight: 4 must be greater than or "
                 "equal to 2 \n"},
                {"ResizeBilinear_yuyv", "dstWidth: 3 must be even\n"}}));
}

}  // namespace simdbaseresizebilinear_test
