// Row converters of the unscaled paths: every repacker against its rule,
// the key tables, the pointer set, and the planar routines.
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_rgb_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the word from separate bytes, low byte first, so the expected values do not depend on the
// byte order or alignment rules of the machine running the test.
uint32_t W16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t W32(const uint8_t* p) {
  // The cast matters only for the top byte: shifted as a plain int, a value of 0x80 or more would
  // run into the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// The casts drop whatever lies above the bytes stored, so a rule has to keep its fields inside 16
// bits or lose them silently.
Bytes Le16(uint32_t w) { return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)}; }
Bytes Le32(uint32_t w) {
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}
Bytes B3(uint32_t a, uint32_t b, uint32_t c) {
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
}
Bytes B4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
          static_cast<uint8_t>(d)};
}

// One table row: the converter under test, its pixel sizes in bytes, and an independent model of
// it. The model reads `in` bytes at the pointer it gets and must return exactly `out` bytes,
// because the caller steps through both buffers by these sizes.
struct Repacker {
  const char* name;
  scaler_repack_fn fn;
  int in, out;
  std::function<Bytes(const uint8_t*)> rule;
};

// The rule column of the repacker table, one pixel at a time.
std::vector<Repacker> Repackers() {
  return {
      {"pack_24_to_32", pack_24_to_32, 3, 4,
       [](const uint8_t* s) { return B4(s[0], s[1], s[2], 0); }},
      {"pack_32_to_24", pack_32_to_24, 4, 3, [](const uint8_t* s) { return B3(s[0], s[1], s[2]); }},
      {"pack_555_to_565", pack_555_to_565, 2, 2,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         // The low five bits stay and the ten above them move up by one, which leaves bit 5 zero
         // because the middle field gains a bit with nothing to fill it. The mask also drops bit
         // 15: 0x7FFF gives 0x1F | 0xFFC0 = 0xFFDF.
         return Le16((x & 0x1F) | ((x & 0x7FE0) << 1));
       }},
      {"pack_565_to_555", pack_565_to_555, 2, 2,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         // Here the middle field loses its lowest bit: the shift brings bit 5 down to bit 4, where
         // the mask removes it before it can spill into the low field. So 0xFFFF gives 0x7FE0 |
         // 0x1F = 0x7FFF.
         return Le16((x & 0x1F) | ((x >> 1) & 0x7FE0));
       }},
      {"pack_32_to_565", pack_32_to_565, 4, 2,
       [](const uint8_t* s) {
         uint32_t w = W32(s);
         // Each channel is cut to its top 5, 6 and 5 bits without rounding, and the fourth byte is
         // ignored. For w = 0x00804020 the parts are 0x0004, 0x0200 and 0x8000, together 0x8204.
         return Le16(((w & 0xFF) >> 3) | ((w & 0xFC00) >> 5) | ((w & 0xF80000) >> 8));
       }},
      {"pack_32_to_555", pack_32_to_555, 4, 2,
       [](const uint8_t* s) {
         uint32_t w = W32(s);
         // The middle channel keeps only five bits, so it and the top one sit one bit lower than
         // in the 565 form. The same 0x00804020 gives 0x0004 | 0x0100 | 0x4000 = 0x4104.
         return Le16(((w & 0xFF) >> 3) | ((w & 0xF800) >> 6) | ((w & 0xF80000) >> 9));
       }},
      {"pack_24_to_565", pack_24_to_565, 3, 2,
       [](const uint8_t* s) {
         return Le16((s[0] >> 3) | ((s[1] & 0xFC) << 3) | ((s[2] & 0xF8) << 8));
       }},
      {"pack_24_to_555", pack_24_to_555, 3, 2,
       [](const uint8_t* s) {
         return Le16((s[0] >> 3) | ((s[1] & 0xF8) << 2) | ((s[2] & 0xF8) << 7));
       }},
      {"pack_555_to_24", pack_555_to_24, 2, 3,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         // Fields are moved to the top of their bytes and the low three bits stay zero rather than
         // repeating the high ones, so a full field of 0x1F becomes 0xF8, not 0xFF.
         return B3((x & 0x1F) << 3, (x >> 2) & 0xF8, (x >> 7) & 0xF8);
       }},
      {"pack_565_to_24", pack_565_to_24, 2, 3,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         // The six-bit middle field occupies bits 5 to 10, so a shift by 3 puts it in bits 2 to 7:
         // 0x07E0 becomes 0xFC.
         return B3((x & 0x1F) << 3, (x >> 3) & 0xFC, (x >> 8) & 0xF8);
       }},
      {"pack_555_to_32", pack_555_to_32, 2, 4,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         // Same expansion as to 24 bits; the fourth byte must be written as zero, not left alone.
         return B4((x & 0x1F) << 3, (x >> 2) & 0xF8, (x >> 7) & 0xF8, 0);
       }},
      {"pack_565_to_32", pack_565_to_32, 2, 4,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         return B4((x & 0x1F) << 3, (x >> 3) & 0xFC, (x >> 8) & 0xF8, 0);
       }},
      {"swap_rb_32", swap_rb_32, 4, 4,
       [](const uint8_t* s) {
         uint32_t w = W32(s);
         // Bytes 1 and 3 stay in place, so unlike the 24 to 32 bit packers this one carries the
         // fourth byte through. 0x11223344 splits into 0x11003300, 0x00440000 and 0x22, giving
         // 0x11443322.
         return Le32((w & 0xFF00FF00) | ((w & 0xFF) << 16) | ((w >> 16) & 0xFF));
       }},
      {"swap_rb_24", swap_rb_24, 3, 3, [](const uint8_t* s) { return B3(s[2], s[1], s[0]); }},
      {"pack_32_to_24_swapped", pack_32_to_24_swapped, 4, 3,
       [](const uint8_t* s) { return B3(s[2], s[1], s[0]); }},
      {"pack_24_to_32_swapped", pack_24_to_32_swapped, 3, 4,
       [](const uint8_t* s) { return B4(s[2], s[1], s[0], 0); }},
      {"pack_32_to_565_swapped", pack_32_to_565_swapped, 4, 2,
       [](const uint8_t* s) {
         uint32_t w = W32(s);
         // The outer channels cross over: byte 0 goes up to bits 11 to 15 and byte 2 comes down to
         // bits 0 to 4, while the middle one lands where it does in the unswapped form.
         return Le16(((w & 0xF8) << 8) | ((w & 0xFC00) >> 5) | ((w & 0xF80000) >> 19));
       }},
      {"pack_32_to_555_swapped", pack_32_to_555_swapped, 4, 2,
       [](const uint8_t* s) {
         uint32_t w = W32(s);
         return Le16(((w & 0xF8) << 7) | ((w & 0xF800) >> 6) | ((w & 0xF80000) >> 19));
       }},
      {"pack_24_to_565_swapped", pack_24_to_565_swapped, 3, 2,
       [](const uint8_t* s) {
         return Le16((s[2] >> 3) | ((s[1] & 0xFC) << 3) | ((s[0] & 0xF8) << 8));
       }},
      {"pack_24_to_555_swapped", pack_24_to_555_swapped, 3, 2,
       [](const uint8_t* s) {
         return Le16((s[2] >> 3) | ((s[1] & 0xF8) << 2) | ((s[0] & 0xF8) << 7));
       }},
      {"pack_565_to_24_swapped", pack_565_to_24_swapped, 2, 3,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         // The bytes are those of the unswapped rule in reverse order; the middle one is the same
         // in both.
         return B3((x >> 8) & 0xF8, (x >> 3) & 0xFC, (x & 0x1F) << 3);
       }},
      {"pack_565_to_32_swapped", pack_565_to_32_swapped, 2, 4,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         return B4((x >> 8) & 0xF8, (x >> 3) & 0xFC, (x & 0x1F) << 3, 0);
       }},
      {"pack_555_to_24_swapped", pack_555_to_24_swapped, 2, 3,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         return B3((x >> 7) & 0xF8, (x >> 2) & 0xF8, (x & 0x1F) << 3);
       }},
      {"pack_555_to_32_swapped", pack_555_to_32_swapped, 2, 4,
       [](const uint8_t* s) {
         uint32_t x = W16(s);
         return B4((x >> 7) & 0xF8, (x >> 2) & 0xF8, (x & 0x1F) << 3, 0);
       }},
      {"pack_565_to_565_swapped", pack_565_to_565_swapped, 2, 2,
       [](const uint8_t* s) {
         // The top field needs no mask because W16 returns at most 16 bits. The 555 rules below do
         // mask theirs, since bit 15 lies outside their three fields.
         uint32_t x = W16(s), a = x & 0x1F, g = (x >> 5) & 0x3F, c = x >> 11;
         return Le16(c | (g << 5) | (a << 11));
       }},
      {"pack_565_to_555_swapped", pack_565_to_555_swapped, 2, 2,
       [](const uint8_t* s) {
         uint32_t x = W16(s), a = x & 0x1F, g = (x >> 5) & 0x3F, c = x >> 11;
         // The middle field drops from six bits to five before it is put back, so an odd value
         // such as 0x3F becomes 0x1F, and `a` moves to bit 10 instead of 11.
         return Le16(c | ((g >> 1) << 5) | (a << 10));
       }},
      {"pack_555_to_565_swapped", pack_555_to_565_swapped, 2, 2,
       [](const uint8_t* s) {
         uint32_t x = W16(s), a = x & 0x1F, g = (x >> 5) & 0x1F, c = (x >> 10) & 0x1F;
         // Widening leaves the lowest bit of the six-bit field zero: g = 0x1F becomes 0x3E.
         return Le16(c | ((g << 1) << 5) | (a << 11));
       }},
      {"pack_555_to_555_swapped", pack_555_to_555_swapped, 2, 2,
       [](const uint8_t* s) {
         uint32_t x = W16(s), a = x & 0x1F, g = (x >> 5) & 0x1F, c = (x >> 10) & 0x1F;
         return Le16(c | (g << 5) | (a << 10));
       }},
  };
}

// Runs `fn` over 37 random whole pixels plus a partial one, in the sizes of
// `rule`; counts the pixels that break the rule and checks that nothing
// beyond the last whole pixel is written.
int PixelsBreakingRule(const Repacker& rule, scaler_repack_fn fn, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr int kPixels = 37;
  // The tail is one byte short of a 38th pixel: 37 * 3 + 2 = 113 bytes for a three-byte source, 37
  // * 4 + 3 = 151 for a four-byte one. A converter that rounds the size up would write into the
  // guard below.
  Bytes src(kPixels * rule.in + rule.in - 1);
  for (auto& b : src) b = static_cast<uint8_t>(byte(rng));
  // Room for one more destination pixel, filled with a marker, so that a write for the partial
  // pixel stays inside the buffer and shows up as a changed byte.
  Bytes dst((kPixels + 1) * rule.out, 0xEE);
  // The size argument counts source bytes, not pixels or destination bytes.
  fn(src.data(), dst.data(), static_cast<int>(src.size()));
  int wrong = 0;
  for (int i = 0; i < kPixels; ++i) {
    const Bytes want = rule.rule(src.data() + i * rule.in);
    // Broken pixels are counted rather than reported one by one, so a wrong converter gives a
    // single failure with a number up to 37 instead of a flood of messages.
    if (!std::equal(want.begin(), want.end(), dst.begin() + i * rule.out)) ++wrong;
  }
  for (int i = kPixels * rule.out; i < static_cast<int>(dst.size()); ++i)
    EXPECT_EQ(dst[i], 0xEE) << "beyond the last whole pixel, byte " << i;
  return wrong;
}

// Compares the text of the names. The result points into the caller's vector, so that vector has
// to stay alive and unchanged while the pointer is used; an unknown name gives null, which callers
// assert on before dereferencing.
const Repacker* RuleNamed(const std::vector<Repacker>& repackers, const std::string& name) {
  for (const Repacker& r : repackers)
    if (name == r.name) return &r;
  return nullptr;
}

// Each repacker converts whole pixels only: a size one byte short of the
// next pixel leaves the guard after the last whole pixel untouched.
TEST(ScalerRgbRows, EveryRepackerFollowsItsRule) {
  // A fixed seed repeats the same pixels on each run, so a failure can be reproduced. The
  // generator is passed on by reference, so each converter gets fresh data.
  std::mt19937 rng(321);
  const auto repackers = Repackers();
  // Ties the test to the full table: a row lost from Repackers() would otherwise just mean less
  // coverage, with no failure.
  ASSERT_EQ(repackers.size(), 28u);
  for (const Repacker& r : repackers) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(PixelsBreakingRule(r, r.fn, rng), 0);
  }
}

// Literal results worked out by hand, which do not go through the rule lambdas and so also catch a
// mistake made alike in a rule and in its converter.
TEST(ScalerRgbRows, NamedValues) {
  Bytes out(4);
  Bytes in = Le16(0x7FFF);
  pack_555_to_565(in.data(), out.data(), 2);
  // Not 0xFFFF: the new lowest bit of the middle field, bit 5, stays zero.
  EXPECT_EQ(W16(out.data()), 0xFFDFu);
  in = Le16(0xFFFF);
  pack_565_to_555(in.data(), out.data(), 2);
  EXPECT_EQ(W16(out.data()), 0x7FFFu);
  in = {1, 2, 3};
  // Refilled with the marker so that the zero expected in the fourth byte can only come from the
  // converter.
  out.assign(4, 0xEE);
  pack_24_to_32(in.data(), out.data(), 3);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 0}));
  in = Le32(0x11223344);
  swap_rb_32(in.data(), out.data(), 4);
  EXPECT_EQ(W32(out.data()), 0x11443322u);
}

// Key = source size class + 16 x destination size class. Each repacker
// found converts source pixels into destination pixels of the sizes its key
// names, in the same or the swapped channel order; a same-size, same-order
// pair needs no repacker.
TEST(ScalerRgbRows, KeyTables) {
  struct Size {
    int size_class;
    const char* word;  // as the repackers' names spell the pixel size
  };
  const Size sizes[] = {{3, "555"}, {4, "565"}, {6, "24"}, {8, "32"}};
  std::mt19937 rng(77);
  const auto repackers = Repackers();
  for (const Size& from : sizes) {
    for (const Size& to : sizes) {
      // For example 565 to 24 bits is 4 + 16 * 6 = 100. The sixteen pairs give keys from 51 (3 +
      // 48) to 136 (8 + 128).
      const int key = from.size_class + 16 * to.size_class;
      for (bool swapped : {false, true}) {
        std::string rule = std::string("pack_") + from.word + "_to_" + to.word;
        // Builds the name of the table row that should describe the converter for this key, so the
        // lookup can be judged by what its result does to pixels rather than by comparing function
        // pointers.
        if (swapped) rule += "_swapped";
        // Whole-byte channels of one size only trade red and blue.
        if (swapped && from.size_class == to.size_class && from.size_class >= 6)
          rule = std::string("swap_rb_") + from.word;
        SCOPED_TRACE("key " + std::to_string(key) + " " + rule);
        const scaler_repack_fn fn = scaler_repacker_for_key(key, swapped);
        // Only the unswapped diagonal is empty. With swapped order even equal sizes need work, as
        // in pack_555_to_555_swapped or swap_rb_24.
        if (!swapped && from.size_class == to.size_class) {
          EXPECT_EQ(fn, nullptr);
          continue;
        }
        ASSERT_NE(fn, nullptr);
        const Repacker* want = RuleNamed(repackers, rule);
        ASSERT_NE(want, nullptr);
        EXPECT_EQ(PixelsBreakingRule(*want, fn, rng), 0);
      }
    }
  }
  // None of these is a valid pair, though several are near misses: 53 is 5 + 16 * 3 with no source
  // class 5, and 135 and 137 sit on either side of 136. The lookup must return null for them,
  // including for 1000, far past the largest key.
  for (int key : {0, 50, 53, 69, 101, 135, 137, 1000}) {
    EXPECT_EQ(scaler_repacker_for_key(key, false), nullptr) << key;
    EXPECT_EQ(scaler_repacker_for_key(key, true), nullptr) << key;
  }
}

// The unscaled converters reach the repackers through the pointer set: each
// member converts as its name says.
TEST(ScalerRgbRows, PointerSetMembersConvertAsNamed) {
  const scaler_rgb_converters_t& s = scaler_rgb_converters;
  struct Member {
    const char* rule;
    scaler_repack_fn fn;
  };
  // Pairs each member with the name of its rule by hand, so two members assigned the wrong way
  // round in the set show up as broken pixels.
  const Member members[] = {{"pack_24_to_32", s.pack_24_to_32},
                            {"pack_32_to_24", s.pack_32_to_24},
                            {"pack_555_to_565", s.pack_555_to_565},
                            {"pack_565_to_555", s.pack_565_to_555},
                            {"pack_32_to_565", s.pack_32_to_565},
                            {"pack_32_to_555", s.pack_32_to_555},
                            {"pack_24_to_565", s.pack_24_to_565},
                            {"pack_24_to_555", s.pack_24_to_555},
                            {"pack_555_to_24", s.pack_555_to_24},
                            {"pack_565_to_24", s.pack_565_to_24},
                            {"pack_555_to_32", s.pack_555_to_32},
                            {"pack_565_to_32", s.pack_565_to_32},
                            {"swap_rb_24", s.swap_rb_24},
                            {"swap_rb_32", s.swap_rb_32},
                            {"pack_32_to_565_swapped", s.pack_32_to_565_swapped},
                            {"pack_32_to_555_swapped", s.pack_32_to_555_swapped},
                            {"pack_24_to_565_swapped", s.pack_24_to_565_swapped},
                            {"pack_24_to_555_swapped", s.pack_24_to_555_swapped}};
  std::mt19937 rng(99);
  const auto repackers = Repackers();
  for (const Member& m : members) {
    SCOPED_TRACE(m.rule);
    const Repacker* want = RuleNamed(repackers, m.rule);
    ASSERT_NE(want, nullptr);
    // Checked before the call, since a member left unset would otherwise crash the whole test
    // program.
    ASSERT_NE(m.fn, nullptr);
    EXPECT_EQ(PixelsBreakingRule(*want, m.fn, rng), 0);
  }
}

// The planar routines below are called through the pointer set, as the
// unscaled converters call them.
scaler_planar_to_packed_fn* PlanarToPacked(bool uyvy) {
  return uyvy ? scaler_rgb_converters.rows_yuv420p_to_uyvy
              : scaler_rgb_converters.rows_yuv420p_to_yuyv;
}

TEST(ScalerRgbRows, PlanarToPackedServesTwoRowsPerChromaRow) {
  // 5 x 4 luma, chroma 2 samples x 2 rows, with padded strides.
  Bytes y(8 * 4), u(4 * 2), v(4 * 2);
  // Each sample value tells its own row and column, so a wrong stride or a mixed-up row gives a
  // recognizable wrong number. Padding bytes keep the zero they were created with.
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 5; ++x) y[r * 8 + x] = static_cast<uint8_t>(10 * r + x);
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 2; ++k) {
      u[r * 4 + k] = static_cast<uint8_t>(100 + 10 * r + k);
      v[r * 4 + k] = static_cast<uint8_t>(200 + 10 * r + k);
    }
  for (bool uyvy : {false, true}) {
    SCOPED_TRACE(uyvy ? "uyvy" : "yuyv");
    Bytes dst(12 * 4, 0xEE);
    // After the four pointers come width, height, then the luma, chroma and destination strides.
    // Width 5 gives two pairs of four bytes, so each 12-byte row has four bytes left over.
    PlanarToPacked(uyvy)(y.data(), u.data(), v.data(), dst.data(), 5, 4, 8, 4, 12);
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 2; ++k) {
        const uint8_t y0 = y[r * 8 + 2 * k], y1 = y[r * 8 + 2 * k + 1];
        // Dividing the row by two makes rows 0 and 1 share chroma row 0, and rows 2 and 3 share
        // row 1. Row 2, pair 1 therefore takes luma 22 and 23 with chroma 111 and 211, giving 22,
        // 111, 23, 211 in yuyv order.
        const uint8_t cu = u[(r / 2) * 4 + k], cv = v[(r / 2) * 4 + k];
        const Bytes want = uyvy ? Bytes{cu, y0, cv, y1} : Bytes{y0, cu, y1, cv};
        EXPECT_EQ(Bytes(dst.begin() + r * 12 + 4 * k, dst.begin() + r * 12 + 4 * k + 4), want)
            << "row " << r << " pair " << k;
      }
      // The odd fifth luma sample has no pair and is left out.
      for (int i = 8; i < 12; ++i) EXPECT_EQ(dst[r * 12 + i], 0xEE);
    }
    Bytes narrow(8, 0xEE);
    // A width of 1 holds no complete pair, so not a single byte may be written.
    PlanarToPacked(uyvy)(y.data(), u.data(), v.data(), narrow.data(), 1, 2, 8, 4, 4);
    EXPECT_EQ(narrow, Bytes(8, 0xEE));
  }
}

// Tightly packed result planes: the luma stride is the width and the chroma stride is half of it.
struct Planes420 {
  Bytes y, u, v;
};

// The source has exactly its rows (the sanitizer sees a stray read); the
// luma plane has one guard row more, which must stay untouched.
Planes420 Bgr24To420(const Bytes& bgr, int width, int height) {
  // Rounds up so that an odd last row gets chroma of its own: 3 rows give 2 chroma rows.
  const int chroma_rows = (height + 1) / 2;
  Planes420 p{Bytes(width * (height + 1), 0xEE), Bytes(width / 2 * chroma_rows, 0xEE),
              Bytes(width / 2 * chroma_rows, 0xEE)};
  scaler_rgb_converters.rows_bgr24_to_yuv420p(bgr.data(), p.y.data(), p.u.data(), p.v.data(), width,
                                              height, width, width / 2, 3 * width);
  // The guard row has to be checked before the resize cuts it off, leaving callers to compare
  // picture samples only.
  EXPECT_EQ(Bytes(p.y.begin() + width * height, p.y.end()), Bytes(width, 0xEE));
  p.y.resize(width * height);
  return p;
}

// Uses 2 x 2 pictures, the smallest with a full chroma sample. White comes out with chroma 129
// rather than 128, so the expected numbers pin the exact integer arithmetic, not just the nominal
// colours.
TEST(ScalerRgbRows, Bgr24ToPlanarValues) {
  struct Case {
    uint8_t b, g, r;
    uint8_t y, u, v;
  };
  const Case cases[] = {{255, 255, 255, 235, 129, 129}, {255, 0, 0, 40, 239, 111}};
  for (const Case& c : cases) {
    Bytes bgr;
    for (int i = 0; i < 4; ++i) bgr.insert(bgr.end(), {c.b, c.g, c.r});
    const Planes420 p = Bgr24To420(bgr, 2, 2);
    EXPECT_EQ(p.y, Bytes(4, c.y));
    EXPECT_EQ(p.u[0], c.u);
    EXPECT_EQ(p.v[0], c.v);
  }
  // Chroma of the first pixel of each pair of the first row only.
  Bytes bgr = {255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  // One blue pixel and three white ones: averaging the block would bring u down to about 156,
  // whereas taking the first pixel alone gives the 239 of pure blue.
  const Planes420 p = Bgr24To420(bgr, 2, 2);
  EXPECT_EQ(p.u[0], 239);
  EXPECT_EQ(p.v[0], 111);
  EXPECT_EQ(p.y, (Bytes{40, 235, 235, 235}));
}

// An odd last row is converted on its own, chroma included, and nothing
// beyond the picture is read or written.
TEST(ScalerRgbRows, Bgr24ToPlanarOddHeight) {
  Bytes bgr;
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 2; ++x) {
      const uint8_t blue = row == 2 ? 255 : 0;
      bgr.insert(bgr.end(), {blue, 0, 0});
    }
  const Planes420 p = Bgr24To420(bgr, 2, 3);
  // Two black rows give luma 16 and the blue third row gives 40. The chroma below shows the same
  // split, with its second value coming from the single last row.
  EXPECT_EQ(p.y, (Bytes{16, 16, 16, 16, 40, 40}));
  EXPECT_EQ(p.u, (Bytes{128, 239}));
  EXPECT_EQ(p.v, (Bytes{128, 111}));
}

// The smallest plane has no neighbours to blend, so its one sample fills the whole 2 x 2 result. A
// constant plane must stay constant because the weights 3 and 1 add up to the divisor: (3 * 150 +
// 150) / 4 = 150.
TEST(ScalerRgbRows, UpsampleCopiesOneSampleAndKeepsConstants) {
  const Bytes one = {77};
  Bytes out(4, 0);
  scaler_rgb_converters.plane_upsample_2x(one.data(), out.data(), 1, 1, 1, 2);
  EXPECT_EQ(out, Bytes(4, 77));

  const Bytes flat(5 * 3, 150);
  Bytes big(10 * 6, 0);
  scaler_rgb_converters.plane_upsample_2x(flat.data(), big.data(), 5, 3, 5, 10);
  EXPECT_EQ(big, Bytes(60, 150));
}

// The samples are multiples of 40, so the weighted sums divide evenly by 4 and the test does not
// depend on rounding. In the second row, 30 is (3 * 0 + 120) / 4 and 50 is (3 * 40 + 80) / 4: each
// inner value mixes a sample with the one diagonally across.
TEST(ScalerRgbRows, UpsampleWeights) {
  // a = 0, 40 over b = 80, 120.
  const Bytes src = {0, 40, 80, 120};
  Bytes d(16, 0);
  scaler_rgb_converters.plane_upsample_2x(src.data(), d.data(), 2, 2, 2, 4);
  const Bytes want = {
      0,  10, 30,  40,   // first row: copies at the ends, 3:1 and 1:3 between
      20, 30, 50,  60,   // top of the middle pair: 3a + b, diagonally
      60, 70, 90,  100,  // bottom: a + 3b, diagonally
      80, 90, 110, 120,  // last row from the last source row
  };
  EXPECT_EQ(d, want);
}

TEST(ScalerRgbRows, InterleavePlanes) {
  // The planes have different strides, 3 and 2. The 0xAA bytes are padding of the first plane and
  // must not turn up in the output.
  const Bytes u = {1, 2, 0xAA, 3, 4, 0xAA}, v = {9, 8, 7, 6};
  Bytes dst(2 * 5, 0xEE);
  // Width and height count sample pairs, followed by the two source strides and the destination
  // stride. Each row writes four bytes and leaves the fifth alone.
  scaler_rgb_converters.interleave_planes(u.data(), v.data(), dst.data(), 2, 2, 3, 2, 5);
  EXPECT_EQ(dst, (Bytes{1, 9, 2, 8, 0xEE, 3, 7, 4, 6, 0xEE}));
}

}  // namespace
