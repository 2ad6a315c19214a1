// Scaling filter construction: named filters, the kernels' formulas, the
// sum and position invariants over random sizes, vectors and refusals.
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_services.h"
#include "scaler_log_capture.h"

namespace {

// The step the context computes for src -> dst.
int Increment(int src, int dst) {
  // The step is 16.16 fixed point, and adding dst / 2 before dividing rounds it to the nearest
  // unit. For 320 -> 640 that is (20971520 + 320) / 640 = 32768, half a source sample per output.
  // The shift is done in 64 bits because an int would overflow from a source of 32768 on.
  return static_cast<int>(((static_cast<int64_t>(src) << 16) + (dst >> 1)) / dst);
}

// An int copy of what the builder returned. The coefficients lie row after row, `taps` for each
// output. After a refusal both vectors stay empty, so a test has to assert `result` before it
// calls Coeff or Sum.
struct Filter {
  int result = -1;
  int taps = 0;
  std::vector<int> pos;
  std::vector<int> coeff;
  int Coeff(int i, int j) const { return coeff[static_cast<size_t>(i) * taps + j]; }
  int Sum(int i) const {
    int sum = 0;
    for (int j = 0; j < taps; ++j) sum += Coeff(i, j);
    return sum;
  }
};

// Runs the builder, copies its int16 arrays into the vectors and frees them, so no test has to own
// library memory. The two parameters after the source vector are passed as null throughout.
Filter Build(int increment, int src, int dst, int alignment, int one, uint32_t flags,
             const scaler_vector_t* src_vector = nullptr) {
  Filter f;
  int16_t* coeff = nullptr;
  int16_t* pos = nullptr;
  f.result = scaler_build_filter(&coeff, &pos, &f.taps, increment, src, dst, alignment, one, flags,
                                 src_vector, nullptr, nullptr);
  if (f.result == 0) {
    // The builder writes one entry more than there are outputs, hence dst + 1 here and in the
    // coefficient count.
    f.pos.assign(pos, pos + dst + 1);
    f.coeff.assign(coeff, coeff + static_cast<size_t>(dst + 1) * f.taps);
  }
  // Reached after success and refusal alike. Both pointers start as null, which scaler_free
  // accepts, so an array that was not allocated does no harm.
  scaler_free(coeff);
  scaler_free(pos);
  return f;
}

Filter BuildScaled(int src, int dst, int alignment, int one, uint32_t flags) {
  return Build(Increment(src, dst), src, dst, alignment, one, flags);
}

TEST(ScalerFilter, IdentityIsOneTapAlignedOutward) {
  // An exact step of one sample, then four units of 1/65536 to either side. Over ten outputs that
  // drift is far too small to matter, so all three steps must give the same filter.
  for (int increment : {65536, 65540, 65532}) {
    SCOPED_TRACE(increment);
    const Filter h = Build(increment, 10, 10, 4, 16384, qv_bilinear);
    ASSERT_EQ(h.result, 0);
    ASSERT_EQ(h.taps, 4);
    for (int i = 0; i < 10; ++i) {
      // The last three positions are moved back so that the four taps stay
      // inside; the weight stays on the sample's own tap.
      const int first = std::min(i, 10 - 4);
      EXPECT_EQ(h.pos[i], first) << i;
      // For i = 8 the position is 6, so the whole weight must sit on tap 2, because 6 + 2 is the
      // sample itself.
      for (int j = 0; j < 4; ++j) EXPECT_EQ(h.Coeff(i, j), j == i - first ? 16384 : 0) << i;
    }
    const Filter v = Build(increment, 10, 10, 1, 4092, qv_bilinear);
    ASSERT_EQ(v.taps, 1);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(v.pos[i], i);
      EXPECT_EQ(v.Coeff(i, 0), 4092);
    }
  }
  // Over a long row the small excess of 65546 drifts by a fraction of a
  // sample, which a real filter needs a second tap for.
  const Filter still_identity = Build(65540, 1000, 1000, 1, 4092, qv_bilinear);
  // Ten units over an exact step add up to 10 * 1000 / 65536, about 0.15 of a sample, by the end
  // of the row. The four units of 65540 reach only 0.06. The two cases therefore pin the identity
  // limit from both sides.
  const Filter near_identity = Build(65546, 1000, 1000, 1, 4092, qv_bilinear);
  ASSERT_EQ(still_identity.result, 0);
  ASSERT_EQ(near_identity.result, 0);
  EXPECT_EQ(still_identity.taps, 1);
  EXPECT_EQ(near_identity.taps, 2);
}

TEST(ScalerFilter, BilinearDoubling) {
  // Output 1 is centred at 1.5 * 0.5 - 0.5 = 0.25, so samples 0 and 1 weigh 3/4 and 1/4 of 16384,
  // which is 12288 and 4096. Output 0 is centred at -0.25, and the share of the sample left of the
  // row goes to sample 0. The last two taps are only padding to the alignment of 4.
  const Filter h = BuildScaled(320, 640, 4, 16384, qv_bilinear);
  ASSERT_EQ(Increment(320, 640), 32768);
  ASSERT_EQ(h.result, 0);
  ASSERT_EQ(h.taps, 4);
  EXPECT_EQ(h.pos[0], 0);
  EXPECT_EQ(std::vector<int>(h.coeff.begin(), h.coeff.begin() + 4),
            (std::vector<int>{16384, 0, 0, 0}));
  EXPECT_EQ(h.pos[1], 0);
  EXPECT_EQ(std::vector<int>(h.coeff.begin() + 4, h.coeff.begin() + 8),
            (std::vector<int>{12288, 4096, 0, 0}));
  // A 4-sample source caps the length to one tap.
  const Filter small = BuildScaled(4, 8, 1, 4092, qv_bilinear);
  ASSERT_EQ(small.result, 0);
  EXPECT_EQ(small.taps, 1);
}

// The length before trimming reaches the log as the first number.
TEST(ScalerFilter, GeneralLengthsBeforeTrimming) {
  struct Case {
    int src, dst;
    uint32_t flags;
    int length;
  };
  // Halving stretches the four-sample reach of bicubic to 8, while the 5-sample source holds
  // lanczos to 2 although its kernel reaches three samples to each side.
  const Case cases[] = {
      {1920, 960, qv_bicubic, 8},
      {5, 10, qv_lanczos, 2},
      {320, 640, qv_bilinear, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + " -> " + std::to_string(c.dst));
    scaler_test::ScalerLogCapture log;
    // qv_print_info asks for the message that is compared below. It is added to the kind and does
    // not choose a kernel.
    const Filter f = BuildScaled(c.src, c.dst, 1, 4092, c.flags | qv_print_info);
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(log.TextAt(kScalerLogInfo), "QvScaler: reducing / aligning filtersize " +
                                              std::to_string(c.length) + " -> " +
                                              std::to_string(f.taps) + "\n");
  }
}

TEST(ScalerFilter, TooLongAFilterIsRefused) {
  ::testing::internal::CaptureStdout();
  // Each output would have to average about 300 source samples, more than the limit allows. The
  // refusal is printed to stdout and not sent through the log hook, so stdout is what gets
  // captured.
  const Filter f = BuildScaled(3000, 10, 4, 16384, qv_area);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.result, -1);
  int needed = 0, taps = 0, taps_again = 0, limit = 0;
  char tail = 0;
  // sscanf stops counting at the first mismatch, and text after the last conversion would go
  // unchecked. The final %c must still match a character, so a count of 5 proves that the closing
  // bracket was there too.
  ASSERT_EQ(std::sscanf(printed.c_str(),
                        "[Error QvScaler: reducing / aligning filtersize %d -> %d, filterSize[%d] "
                        "more than MAX_FILTER_SIZE[%d]%c",
                        &needed, &taps, &taps_again, &limit, &tail),
            5)
      << printed;
  // Rebuilding the whole line from the parsed numbers also proves that both tap counts agree and
  // that nothing else was printed.
  EXPECT_EQ(printed, "[Error QvScaler: reducing / aligning filtersize " + std::to_string(needed) +
                         " -> " + std::to_string(taps) + ", filterSize[" + std::to_string(taps) +
                         "] more than MAX_FILTER_SIZE[256]\n");
  // The refused length is already rounded up to the alignment of 4, so 301 would become 304.
  EXPECT_EQ(taps, (needed + 3) / 4 * 4);
  EXPECT_EQ(limit, 256);
  EXPECT_GT(taps, 255);

  // A ratio of 1920 / 8 = 240 is a multiple of 4 already and stays under the limit, so the same
  // kind and alignment succeed.
  const Filter fits = BuildScaled(1920, 8, 4, 16384, qv_area);
  ASSERT_EQ(fits.result, 0);
  EXPECT_EQ(fits.taps, 240);
}

TEST(ScalerFilter, NearestNeighbourPositions) {
  const int inc = Increment(7, 3);
  const Filter f = Build(inc, 7, 3, 1, 4092, qv_neighbor);
  ASSERT_EQ(f.result, 0);
  ASSERT_EQ(f.taps, 1);
  for (int i = 0; i < 3; ++i) {
    // Half a step is added first, so each output takes the sample under its centre. With inc =
    // 152917 the sums are 76458, 229375 and 382292, which give positions 1, 3 and 5.
    EXPECT_EQ(f.pos[i], (inc / 2 + i * inc) >> 16) << i;
    EXPECT_EQ(f.Coeff(i, 0), 4092);
  }
}

TEST(ScalerFilter, LastEntryRepeatsThePreviousOne) {
  const Filter f = BuildScaled(100, 37, 4, 16384, qv_bicubic);
  ASSERT_EQ(f.result, 0);
  // The outputs are 0 to 36, so index 37 is the extra entry. It has to be a usable copy of the
  // last row, not leftover memory.
  EXPECT_EQ(f.pos[37], f.pos[36]);
  for (int j = 0; j < f.taps; ++j) EXPECT_EQ(f.Coeff(37, j), f.Coeff(36, j));
}

// Sources of one or two samples still get a tap, so the filter carries the
// samples instead of writing nothing.
TEST(ScalerFilter, TinySourcesKeepOneTap) {
  for (int src : {1, 2}) {
    for (uint32_t flags : {qv_bilinear, qv_bicubic, qv_lanczos}) {
      SCOPED_TRACE(std::to_string(src) + " flags " + std::to_string(flags));
      const Filter f = BuildScaled(src, 2 * src, 1, 4092, flags);
      ASSERT_EQ(f.result, 0);
      EXPECT_GE(f.taps, 1);
      for (int i = 0; i < 2 * src; ++i) {
        EXPECT_EQ(f.Sum(i), 4092) << i;
        EXPECT_GE(f.pos[i], 0);
        // If there are more taps than samples the bound becomes `taps`, which together with the
        // check above leaves 0 as the one valid position.
        EXPECT_LE(f.pos[i] + f.taps, std::max(src, f.taps));
      }
    }
  }
}

// Every kind, shrinking, enlarging and equal, every alignment: rows sum to
// `one` exactly, positions keep every tap inside the source, 1..255 taps.
TEST(ScalerFilter, SumsAndPositionsOverRandomSizes) {
  const uint32_t kinds[] = {qv_fast_bilinear, qv_bilinear, qv_bicubic, qv_experimental, qv_neighbor,
                            qv_area,          qv_gauss,    qv_sinc,    qv_lanczos,      qv_spline};
  const unsigned seed = 909;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(1, 2000);
  for (uint32_t kind : kinds) {
    for (int shape = 0; shape < 3; ++shape) {
      for (int alignment : {1, 2, 4}) {
        const int src = size(rng);
        int dst = src;
        // Integer division can reach 0, as in 3 / 5, so at least one output is kept.
        if (shape == 0) dst = std::max(1, src / std::uniform_int_distribution<int>(2, 6)(rng));
        if (shape == 1) dst = std::min(4000, src * std::uniform_int_distribution<int>(2, 5)(rng));
        const int one = alignment == 4 ? 16384 : 4092;
        SCOPED_TRACE("kind " + std::to_string(kind) + " " + std::to_string(src) + " -> " +
                     std::to_string(dst) + " align " + std::to_string(alignment) + " seed " +
                     std::to_string(seed));
        const Filter f = BuildScaled(src, dst, alignment, one, kind);
        ASSERT_EQ(f.result, 0);
        ASSERT_GE(f.taps, 1);
        ASSERT_LE(f.taps, 255);
        // Failures are counted and checked once per shape, since a wrong filter could otherwise
        // print thousands of lines.
        int bad = 0;
        // The bound is inclusive so that the repeated last entry is held to the same rules.
        for (int i = 0; i <= dst; ++i) {
          if (f.Sum(i) != one) ++bad;
          // With more taps than samples, such as a source of 2 aligned to 4, the padding must
          // reach past the source, so the position rule applies only when the taps fit.
          if (f.taps <= src && (f.pos[i] < 0 || f.pos[i] > src - f.taps)) ++bad;
        }
        EXPECT_EQ(bad, 0);
      }
    }
  }
}

TEST(ScalerFilter, KernelFormulas) {
  struct Case {
    uint32_t flags;
    double d, scale, expected;
  };
  // Kernels need not peak at 1: bicubic gives 6 at distance 0, and the builder scales each row to
  // `one` afterwards. Gauss is 2^(-3 d²), so 0.125 at 1. Lanczos is sinc(d) * sinc(d / 3), so
  // -0.2122 * 0.6366 = -0.1351 at 1.5. Without a kind bit the result is 0.
  const Case cases[] = {
      {qv_bicubic, 0.0, 2, 6.0},
      {qv_bicubic, 0.5, 2, 3.45},
      {qv_bicubic, 1.5, 2, -0.45},
      {qv_bicubic, 2.5, 2, 0.0},
      {qv_experimental, 0.25, 2, 0.853553390593},
      {qv_experimental, 0.5, 2, 0.5},
      {qv_experimental, 1.5, 2, 0.0},
      {qv_area, 0.2, 4, 1.0},
      {qv_area, 0.5, 4, 0.5},
      {qv_area, 0.7, 4, 0.0},
      {qv_gauss, 1.0, 2, 0.125},
      {qv_gauss, 0.5, 2, 0.594603557501},
      {qv_sinc, 0.0, 2, 1.0},
      {qv_sinc, 0.5, 2, 0.636619772368},
      {qv_lanczos, 0.0, 2, 1.0},
      {qv_lanczos, 1.5, 2, -0.135094576},
      {qv_lanczos, 3.5, 2, 0.0},
      {qv_bilinear, 0.25, 2, 0.75},
      {qv_bilinear, 1.5, 2, 0.0},
      {qv_spline, 0.5, 2, 0.600480947},
      {qv_spline, 1.5, 2, -0.127404810},
      {0, 0.5, 2, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(scaler_filter_kernel(c.flags, c.d, c.scale, nullptr), c.expected, 1e-6)
        << "flags " << c.flags << " d " << c.d;
  }
  // Parameters replace the defaults; the marker keeps them.
  const double bicubic_b1[2] = {1.0, 0.0};
  // The first bicubic parameter lowers the peak by twice its value, so 6 - 2 * 1 = 4.
  EXPECT_NEAR(scaler_filter_kernel(qv_bicubic, 0.0, 2, bicubic_b1), 4.0, 1e-12);
  const double gauss_p1[2] = {1.0, kScalerDefaultParam};
  // The exponent factor drops from 3 to 1, which gives 2^-1 instead of 2^-3.
  EXPECT_NEAR(scaler_filter_kernel(qv_gauss, 1.0, 2, gauss_p1), 0.5, 1e-12);
  const double marker[2] = {kScalerDefaultParam, kScalerDefaultParam};
  EXPECT_NEAR(scaler_filter_kernel(qv_bicubic, 1.5, 2, marker), -0.45, 1e-12);
}

TEST(ScalerFilter, ConvolveVectors) {
  double a_values[] = {1, 2, 3};
  double b_values[] = {1, -1};
  const scaler_vector_t a{a_values, 3}, b{b_values, 2};
  scaler_vector_t* c = scaler_convolve_vectors(&a, &b);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->length, 4);
  // The full convolution has 3 + 2 - 1 = 4 terms: 1, 2 - 1, 3 - 2 and -3.
  const double expected[] = {1, 1, 1, -3};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(c->coeff[i], expected[i]) << i;
  // The caller owns two blocks. The coefficients go first because their pointer lives in the
  // struct.
  scaler_free(c->coeff);
  scaler_free(c);
}

// A source vector lengthens the filter by its length - 1 and moves the
// positions back by half that, so the filter stays centred.
TEST(ScalerFilter, SourceVectorWidensAndRecentres) {
  double blur[] = {1, 1, 1};
  const scaler_vector_t vector{blur, 3};
  const Filter plain = Build(Increment(100, 50), 100, 50, 1, 4092, qv_bilinear);
  const Filter widened = Build(Increment(100, 50), 100, 50, 1, 4092, qv_bilinear, &vector);
  ASSERT_EQ(plain.result, 0);
  ASSERT_EQ(widened.result, 0);
  EXPECT_EQ(widened.taps, plain.taps + 2);
  // Outputs near either end are left out, since their positions are moved to keep the taps inside
  // the source and the shift by one need not hold there.
  for (int i = 5; i < 45; ++i) {
    EXPECT_EQ(widened.pos[i], plain.pos[i] - 1) << i;
    // The blur weights add up to 3, yet the rows still sum to `one`, so a source vector need not
    // be normalised.
    EXPECT_EQ(widened.Sum(i), 4092);
  }
}

}  // namespace
