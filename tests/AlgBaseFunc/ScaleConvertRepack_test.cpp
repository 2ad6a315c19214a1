// Packed RGB repacking kernels: every kernel against the channel positions
// of its two formats, the RGB555 packing rules, named pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algutils/ScaleConvertKernels.h"
#include "scale_convert_fixture.h"

namespace scale_convert_repack_test {

using namespace scale_convert_test;
using algutils::ScaleConvertRowFunc;

// Byte positions of one packed format; rgb555 marks the 16-bit words.
struct Format {
  const char* word;
  // The colour and alpha fields are byte offsets within one pixel, in memory order; an alpha of -1
  // means that the format has no alpha byte.
  int bytes, r, g, b, alpha;
  bool rgb555;
};

const Format kRgb = {"RGB", 3, 0, 1, 2, -1, false};
const Format kBgr = {"BGR", 3, 2, 1, 0, -1, false};
const Format kArgb = {"ARGB", 4, 1, 2, 3, 0, false};
const Format kRgba = {"RGBA", 4, 0, 1, 2, 3, false};
const Format kAbgr = {"ABGR", 4, 3, 2, 1, 0, false};
const Format kBgra = {"BGRA", 4, 2, 1, 0, 3, false};
// The zero offsets are placeholders that go unread, because Decode and Expected both branch on
// rgb555 before using them.
const Format k555 = {"RGB555", 2, 0, 0, 0, 0, true};

struct RepackKernel {
  ScaleConvertRowFunc kernel;
  const Format* from;
  const Format* to;
};

// The formats must match the kernel beside them: they set the buffer sizes as well as the expected
// bytes, and nothing else ties the two together.
const RepackKernel kRepackKernels[] = {
    {algutils::Cvt_RGB_to_RGBA_default, &kRgb, &kRgba},
    {algutils::Cvt_RGB_to_BGRA_default, &kRgb, &kBgra},
    {algutils::Cvt_RGB_to_ARGB_default, &kRgb, &kArgb},
    {algutils::Cvt_RGB_to_ABGR_default, &kRgb, &kAbgr},
    {algutils::Cvt_BGR_to_RGBA_default, &kBgr, &kRgba},
    {algutils::Cvt_BGR_to_BGRA_default, &kBgr, &kBgra},
    {algutils::Cvt_BGR_to_ARGB_default, &kBgr, &kArgb},
    {algutils::Cvt_BGR_to_ABGR_default, &kBgr, &kAbgr},
    {algutils::Cvt_ARGB_to_RGB_default, &kArgb, &kRgb},
    {algutils::Cvt_ARGB_to_BGR_default, &kArgb, &kBgr},
    {algutils::Cvt_ABGR_to_RGB_default, &kAbgr, &kRgb},
    {algutils::Cvt_ABGR_to_BGR_default, &kAbgr, &kBgr},
    {algutils::Cvt_RGBA_to_RGB_default, &kRgba, &kRgb},
    {algutils::Cvt_RGBA_to_BGR_default, &kRgba, &kBgr},
    {algutils::Cvt_BGRA_to_RGB_default, &kBgra, &kRgb},
    {algutils::Cvt_BGRA_to_BGR_default, &kBgra, &kBgr},
    {algutils::Cvt_ARGB_to_RGB555_default, &kArgb, &k555},
    {algutils::Cvt_RGBA_to_RGB555_default, &kRgba, &k555},
    {algutils::Cvt_RGB555_to_ARGB_default, &k555, &kArgb},
    {algutils::Cvt_RGB555_to_RGBA_default, &k555, &kRgba},
    {algutils::Cvt_RGB555_to_BGRA_default, &k555, &kBgra},
    {algutils::Cvt_RGB555_to_ABGR_default, &k555, &kAbgr},
};

std::string Name(const RepackKernel& k) { return std::string(k.from->word) + "_to_" + k.to->word; }

// The common form between two formats: Decode fills it from source bytes and Expected turns it
// into destination bytes, so no kernel needs a formula of its own.
struct Rgba {
  int r, g, b, a;
};

// The pixel a format's bytes describe: RGB555 fields widened as
// (f << 3) | (f >> 2), its alpha bit as 0 or 255; no alpha byte is opaque.
Rgba Decode(const Format& f, const uint8_t* p) {
  if (f.rgb555) {
    // The low byte comes first, so {0x01, 0xFC} is the word 0xFC01. Its red field is 31 and widens
    // to 248 | 7 = 255, green is 0, blue is 1 and widens to 8, and the set top bit gives alpha
    // 255.
    const int word = p[0] | p[1] << 8;
    auto widen = [](int v) { return (v << 3) | (v >> 2); };
    return {widen(word >> 10 & 31), widen(word >> 5 & 31), widen(word & 31),
            (word & 0x8000) != 0 ? 255 : 0};
  }
  return {p[f.r], p[f.g], p[f.b], f.alpha >= 0 ? p[f.alpha] : 255};
}

// What the destination must hold for a source pixel.
std::vector<uint8_t> Expected(const Format& to, const Rgba& c) {
  if (to.rgb555) {
    // Each colour keeps its upper five bits without rounding, and alpha keeps only its top bit, so
    // 128 sets the bit and 127 does not. Alpha 128 with colour 255, 0, 8 gives 0x8000 | 0x7C00 | 1
    // = 0xFC01, stored as 0x01, 0xFC.
    const int word = (c.a >> 7) << 15 | (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
    return {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
  }
  std::vector<uint8_t> bytes(to.bytes);
  bytes[to.r] = static_cast<uint8_t>(c.r);
  bytes[to.g] = static_cast<uint8_t>(c.g);
  bytes[to.b] = static_cast<uint8_t>(c.b);
  // A target without an alpha byte drops the source's alpha, whatever its value.
  if (to.alpha >= 0) bytes[to.alpha] = static_cast<uint8_t>(c.a);
  return bytes;
}

// Runs one kernel over a single row and returns a copy of the destination bytes, without the
// guards, which it checks first. The source must hold exactly width pixels of the from format: the
// row is sized by width, while the copy follows the vector's own length.
std::vector<uint8_t> RunRepack(const RepackKernel& k, const std::vector<uint8_t>& source,
                               int width) {
  std::vector<Plane> src = {SourcePlane(1, width * k.from->bytes)};
  std::copy(source.begin(), source.end(), src[0].Row(0));
  std::vector<Plane> dst = {DestinationPlane(1, width * k.to->bytes)};
  KernelCall(src, dst).Run(k.kernel, width);
  ExpectGuardsIntact(dst);
  return std::vector<uint8_t>(dst[0].Row(0), dst[0].Row(0) + width * k.to->bytes);
}

TEST(ScaleConvertRepack, EveryKernelMovesEachChannelToItsPlace) {
  const unsigned seed = 104;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const RepackKernel& k : kRepackKernels) {
    // 16 is a round block for a vectorised loop; 7 falls short of it, 17 and 33 leave one pixel
    // over, and 1 and 2 are nearly all tail.
    for (int width : {1, 2, 7, 16, 17, 33}) {
      SCOPED_TRACE(Name(k) + " width " + std::to_string(width) + " " + SeedText(seed));
      std::vector<uint8_t> source(width * k.from->bytes);
      for (uint8_t& b : source) b = static_cast<uint8_t>(byte(rng));
      const std::vector<uint8_t> got = RunRepack(k, source, width);
      for (int x = 0; x < width; ++x) {
        const std::vector<uint8_t> want =
            Expected(*k.to, Decode(*k.from, source.data() + x * k.from->bytes));
        ASSERT_EQ(std::vector<uint8_t>(got.begin() + x * k.to->bytes,
                                       got.begin() + (x + 1) * k.to->bytes),
                  want)
            << "pixel " << x;
      }
    }
  }
}

// The bytes are literals that bypass Decode and Expected, so an error shared by that model and a
// kernel would still show. The two ARGB to RGB555 cases differ only in alpha, 128 against 127, and
// so only in the word's top bit.
TEST(ScaleConvertRepack, NamedPixels) {
  struct Named {
    ScaleConvertRowFunc kernel;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {algutils::Cvt_RGB_to_ARGB_default, {10, 20, 30}, {255, 10, 20, 30}},
      {algutils::Cvt_RGB_to_ABGR_default, {10, 20, 30}, {255, 30, 20, 10}},
      {algutils::Cvt_BGR_to_RGBA_default, {30, 20, 10}, {10, 20, 30, 255}},
      {algutils::Cvt_RGBA_to_BGR_default, {10, 20, 30, 0}, {30, 20, 10}},
      {algutils::Cvt_ARGB_to_RGB555_default, {128, 255, 0, 8}, {0x01, 0xFC}},
      {algutils::Cvt_ARGB_to_RGB555_default, {127, 255, 0, 8}, {0x01, 0x7C}},
      {algutils::Cvt_RGB555_to_RGBA_default, {0x01, 0xFC}, {255, 0, 8, 255}},
      {algutils::Cvt_RGB555_to_RGBA_default, {0x01, 0x7C}, {255, 0, 8, 0}},
  };
  for (const Named& c : cases) {
    std::vector<Plane> src = {SourcePlane(1, static_cast<int>(c.in.size()))};
    std::copy(c.in.begin(), c.in.end(), src[0].Row(0));
    std::vector<Plane> dst = {DestinationPlane(1, static_cast<int>(c.out.size()))};
    KernelCall(src, dst).Run(c.kernel, 1);
    EXPECT_EQ(std::vector<uint8_t>(dst[0].Row(0), dst[0].Row(0) + c.out.size()), c.out);
    ExpectGuardsIntact(dst);
  }
}

TEST(ScaleConvertRepack, EmptyWidthsWriteNothing) {
  for (const RepackKernel& k : kRepackKernels) {
    SCOPED_TRACE(Name(k));
    std::vector<Plane> src = {SourcePlane(1, k.from->bytes)};
    std::vector<Plane> dst = {DestinationPlane(1, k.to->bytes)};
    KernelCall call(src, dst);
    call.Run(k.kernel, 0);
    call.Run(k.kernel, -1);
    // The whole buffer is compared, guards included, after both calls, so a single byte written by
    // either would show.
    EXPECT_EQ(dst[0].data, std::vector<uint8_t>(dst[0].data.size(), kGuard));
  }
}

}  // namespace scale_convert_repack_test
