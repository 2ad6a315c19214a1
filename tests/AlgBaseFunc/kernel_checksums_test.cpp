// Output checksums of the per-pixel kernels over seeded sweeps: every row of
// the portable conversion table in every mode, the plain dilation/erosion
// and the plain median filter, over odd widths, odd strides, one-pixel and
// full-HD pictures. The values were taken from the straightforward
// per-pixel kernels; a faster kernel must reproduce every byte, including
// the bytes it must leave alone.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algutils/DilateErode_c.h"
#include "algutils/MedianBlur_c.h"
#include "arm_fixture.h"
#include "imgpreprocess/colorspace.h"
#include "qv_test/fnv_checksum.h"
#include "qv_test/random_bytes.h"

namespace kernel_checksums_test {

using Bytes = std::vector<uint8_t>;

// FNV-1a over 64-bit little-endian words, the tail byte by byte.
uint64_t Hash(uint64_t h, const uint8_t* p, size_t n) { return qv_test::FnvWords(h, p, n); }
// Spells the value out as eight bytes, lowest first, so the result does not depend on the host's
// byte order. A negative return code is sign-extended: -1 enters the hash as eight 0xFF bytes.
uint64_t HashInt(uint64_t h, int64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  return Hash(h, b, 8);
}
// Each checksum chain below starts from this value, so changing it invalidates all the recorded
// sums.
constexpr uint64_t kHashStart = 0xcbf29ce484222325ull;

// Random bytes straight from the generator (the distributions' output is
// the library's own choice; the generator's is fixed).
void FillRandom(Bytes& b, std::mt19937& rng) {
  // The number of draws depends on the buffer size, so a change to a stride or a row count also
  // shifts the random data of every later case sharing the generator.
  qv_test::FillFromGenerator(b.data(), b.size(), rng);
}

// Produces a literal that can stand in the tables as it is. The text takes 2 + 16 + 3 characters
// and a terminator, 22 in all, which fits the 24-byte buffer.
std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof(text), "0x%016" PRIx64 "ull", v);
  return text;
}

// ---- conversion table ---------------------------------------------------------------------

struct Size {
  int w, h;
};

// Planes kept across cases: fresh pages are costly on a loaded machine.
struct Workspace {
  // The three planes per side are resized for each case; a vector keeps its capacity when it
  // shrinks, so the memory is reused.
  std::vector<Bytes> in = std::vector<Bytes>(3);
  std::vector<Bytes> out = std::vector<Bytes>(3);
};

// One conversion over three source planes of random bytes and three
// destination planes preset to 0x5A; strides odd and different per side.
uint64_t ConvertCase(cvt_cs_func f, int mode, Size s, std::mt19937& rng, uint64_t h,
                     Workspace& work) {
  // Four bytes per pixel plus an odd surplus gives an odd stride on both sides, for example 41 and
  // 35 for a width of 7. A kernel that mixes up the two strides, or assumes aligned rows, changes
  // the checksum.
  const int32_t src_stride = 4 * s.w + 13, dst_stride = 4 * s.w + 7;
  // The extra row lies below the picture. In the destination it keeps its preset bytes unless a
  // kernel writes too far.
  const size_t rows = static_cast<size_t>(s.h) + 1;
  for (int p = 0; p < 3; ++p) {
    work.in[p].resize(rows * static_cast<size_t>(src_stride));
    FillRandom(work.in[p], rng);
    // The assignment rewrites the whole plane, so nothing a previous case wrote into the shared
    // workspace can reach this hash.
    work.out[p].assign(rows * static_cast<size_t>(dst_stride), 0x5A);
  }
  const uint8_t* src[3] = {work.in[0].data(), work.in[1].data(), work.in[2].data()};
  uint8_t* dst[3] = {work.out[0].data(), work.out[1].data(), work.out[2].data()};
  const int32_t ss[3] = {src_stride, src_stride, src_stride};
  const int32_t ds[3] = {dst_stride, dst_stride, dst_stride};
  qvivs_image_ext_param_t param{};
  param.size = sizeof(param);
  param.csc_mode = mode;
  // The return code goes in ahead of the pixels, so a conversion that changes its result code
  // fails even when its output bytes stay the same.
  h = HashInt(h, f(src, ss, dst, ds, s.w, s.h, &param));
  // All three planes are hashed in full, including row tails, the spare row and planes the format
  // does not use. A stray write anywhere in them therefore shows up.
  for (const auto& p : work.out) h = Hash(h, p.data(), p.size());
  return h;
}

using Pair = std::pair<int, int>;

// Colour spaces 0 .. 23 on both sides; rows without a kernel are skipped.
const std::map<Pair, uint64_t> kConversionSums = {
    {{0, 3}, 0xdf2d67b3871f135bull},   {{0, 8}, 0x38ae9866c8ffa922ull},
    {{0, 12}, 0x031f8fbf92e19290ull},  {{0, 14}, 0x69593d473bc3cb13ull},
    {{0, 15}, 0x10f2bcb0d54d3d48ull},  {{0, 16}, 0x08fe250801abc249ull},
    {{0, 17}, 0xddbd1b2607b7101eull},  {{0, 18}, 0x8dc2e6205df00c65ull},
    {{0, 21}, 0x04471c50fcb53311ull},  {{1, 8}, 0xd76e931ba1a1e6e4ull},
    {{1, 17}, 0x0f720012295f66cfull},  {{3, 0}, 0x1ed1e8a45e13bfffull},
    {{3, 8}, 0x0984a9e0a8b443a1ull},   {{3, 12}, 0x2e7bdeb1bc45069eull},
    {{3, 15}, 0x7f523f7ba98eb3b1ull},  {{3, 16}, 0xb80e30a6bfc07832ull},
    {{3, 17}, 0x649e44528dfbf911ull},  {{3, 18}, 0x65da1193c53c8f61ull},
    {{7, 8}, 0xc1cb61639f997520ull},   {{7, 17}, 0xe79847e929796998ull},
    {{8, 0}, 0x3e33650bb37a920cull},   {{8, 1}, 0x659d50f4ed5dbc60ull},
    {{8, 3}, 0xad6787b5cf167136ull},   {{8, 7}, 0xa9e67fd0528780c3ull},
    {{8, 12}, 0xf9abec7e406222abull},  {{8, 14}, 0x37a9de6b83c1c98full},
    {{8, 15}, 0x7805ef625082b7b7ull},  {{8, 16}, 0xf05556d879d9ab59ull},
    {{8, 17}, 0xc905c3bd62303a57ull},  {{8, 18}, 0x400d8cfb8e9476a0ull},
    {{8, 20}, 0xf74208e85cfadc97ull},  {{8, 21}, 0x8d2dd4130047b357ull},
    {{8, 22}, 0xd0b32242f2bd0272ull},  {{8, 23}, 0xb991c8b8785164d9ull},
    {{12, 0}, 0xfc93b7b4e7cd7863ull},  {{12, 3}, 0x5ffcfe23c8b59db9ull},
    {{12, 8}, 0xb0f4c756663e98afull},  {{12, 14}, 0xf3c088ae0073670dull},
    {{12, 16}, 0xcf4f0154e7f095f6ull}, {{12, 17}, 0xfdff41981e6eff88ull},
    {{12, 18}, 0x52c84d4aaf1adf4cull}, {{12, 21}, 0xe387e77d66a8e512ull},
    {{12, 23}, 0x3d7dd3e640e401bdull}, {{14, 0}, 0x281a31243f711bc6ull},
    {{14, 8}, 0x140a93e2fd4c76efull},  {{14, 12}, 0x7ae3f0439a5c7e61ull},
    {{14, 15}, 0x0fcadb733d38f41cull}, {{14, 16}, 0xbda881ea96d2c730ull},
    {{14, 17}, 0x6c86f37bab107688ull}, {{14, 18}, 0xb2b46b884b813379ull},
    {{14, 20}, 0x511fe32393a8c58full}, {{15, 0}, 0x7415d39fbeb3e6a9ull},
    {{15, 3}, 0x9a38e7f622f4dd47ull},  {{15, 8}, 0x58870c635bffa223ull},
    {{15, 14}, 0x2a90292ad1871a26ull}, {{15, 16}, 0x0df3ffbaa97d0753ull},
    {{15, 17}, 0x1c3bfb9dbd62cf99ull}, {{15, 18}, 0x81c63ba39acebd06ull},
    {{15, 21}, 0x0a0abbbc30b38237ull}, {{15, 23}, 0x50abfabcc3959306ull},
    {{16, 0}, 0x742095458e9cf3aeull},  {{16, 3}, 0xe6e134c0f0372839ull},
    {{16, 8}, 0x427aee5127a13e4dull},  {{16, 12}, 0xaee560dc199f4e2eull},
    {{16, 15}, 0xc736c066e7c7aad2ull}, {{16, 17}, 0x16718d608906a278ull},
    {{16, 18}, 0x228788c3dcc8f9a2ull}, {{17, 0}, 0xe9678ef65589380cull},
    {{17, 1}, 0x06184c7ec51a07aeull},  {{17, 3}, 0xbd8c91bdd6724352ull},
    {{17, 7}, 0xadea4ba1397967b6ull},  {{17, 8}, 0x8d6875612f9047e1ull},
    {{17, 12}, 0x2d3871951d36d851ull}, {{17, 14}, 0x736621e409419550ull},
    {{17, 15}, 0xb4a93b831064e86dull}, {{17, 16}, 0xcad10f35df922aa6ull},
    {{17, 18}, 0xdb1a89e78bf07289ull}, {{17, 20}, 0xc66100223234ef32ull},
    {{18, 0}, 0xabe5fe48bb658957ull},  {{18, 3}, 0xded366e41f55e2e0ull},
    {{18, 8}, 0x13b25f1daedffe17ull},  {{18, 12}, 0xe0971c2099aa2f09ull},
    {{18, 15}, 0x65d8ffd19c87203eull}, {{18, 16}, 0xc1df790a1de6d10aull},
    {{18, 17}, 0xc6cf2fda62a1c530ull}, {{20, 0}, 0xec4021e8394599f0ull},
    {{20, 8}, 0xd465f22f10be062dull},  {{20, 17}, 0xe646b7f6b92943c6ull},
    {{21, 0}, 0x0eb767fad6a1d2cdull},  {{21, 8}, 0x05e29800f956a850ull},
    {{21, 12}, 0x3046fde41bf93479ull}, {{21, 15}, 0x2361eb31cba25474ull},
    {{21, 20}, 0xa57485ee7f27d73cull}, {{22, 0}, 0x9f61fe44d9959f9dull},
    {{22, 8}, 0xb60cbb52dc88117full},  {{22, 12}, 0x4c7038a296a8bea3ull},
    {{22, 15}, 0xf15a1d18b40fe62full}, {{22, 20}, 0x6fbe7cdcbe47a139ull},
    {{23, 0}, 0xc48673339e9febb1ull},  {{23, 8}, 0x26c7c577e5bcb86eull},
    {{23, 12}, 0x697b7814be493985ull}, {{23, 15}, 0x19201b6f390c90a2ull},
    {{23, 20}, 0x92f8c35d41f9646cull},
};

// The full-HD cases of the conversions a camera stream runs most.
const std::map<Pair, uint64_t> kFullHdSums = {
    {{12, 17}, 0x2f42679b51096094ull},
    {{0, 8}, 0xd300a5903b44ccd3ull},
    {{17, 12}, 0x3d61e7a8a9223ef0ull},
    {{17, 3}, 0xbfd969e396389841ull},
};

class KernelChecksumsTest : public ::testing::Test {};

TEST_F(KernelChecksumsTest, EveryConversionRowReproducesItsChecksum) {
  const Size sizes[] = {{1, 1}, {2, 2}, {7, 5}, {34, 9}, {61, 17}};
  const int modes[] = {0, 1, 2, 3, 4};
  // Pairs without a kernel are skipped silently, so this count is what reveals a conversion that
  // has disappeared from the lookup.
  int rows = 0;
  Workspace work;
  for (int sc = 0; sc < 24; ++sc)
    for (int dc = 0; dc < 24; ++dc) {
      const cvt_cs_func f = find_cvt_cs_func(sc, dc);
      if (f == nullptr) continue;
      ++rows;
      // The seed depends on the pair alone: {12, 17} gives 1000 + 288 + 17 = 1305. Adding or
      // removing one conversion therefore leaves the data of the others unchanged.
      std::mt19937 rng(static_cast<uint32_t>(1000 + 24 * sc + dc));
      uint64_t h = kHashStart;
      // The generator and the hash run on through all 25 combinations of mode and size.
      // Reordering, adding or dropping a mode or a size changes the checksum of every pair.
      for (int mode : modes)
        for (const Size& s : sizes) h = ConvertCase(f, mode, s, rng, h, work);
      const auto it = kConversionSums.find({sc, dc});
      // A pair absent from the table is compared with 0 and so fails, rather than passing
      // unchecked. The failure text is already in the form of a table entry.
      const uint64_t expected = it == kConversionSums.end() ? 0 : it->second;
      EXPECT_EQ(h, expected) << "    {{" << sc << ", " << dc << "}, " << Hex(h) << "},";
    }
  // The table lists one pair twice; the first row answers.
  EXPECT_EQ(rows, 103);
}

// Past 5 s under the emulator: a stress entry.
class KernelChecksumsStress : public ::testing::Test {};

TEST_F(KernelChecksumsStress, FullHdConversionsReproduceTheirChecksums) {
  const Pair pairs[] = {{12, 17}, {0, 8}, {17, 12}, {17, 3}};
  Workspace work;
  for (const Pair& p : pairs) {
    const cvt_cs_func f = find_cvt_cs_func(p.first, p.second);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(static_cast<uint32_t>(77 + p.first * 24 + p.second));
    // Mode 3 is used for the pair that starts from colour space 0 and mode 1 for the other three.
    // Each source plane takes 7693 * 1081 bytes, about 8.3 million, and for that reason the
    // workspace is shared across the pairs.
    const uint64_t h = ConvertCase(f, p.first == 0 ? 3 : 1, {1920, 1080}, rng, kHashStart, work);
    const auto it = kFullHdSums.find(p);
    const uint64_t expected = it == kFullHdSums.end() ? 0 : it->second;
    EXPECT_EQ(h, expected) << "    {{" << p.first << ", " << p.second << "}, " << Hex(h) << "},";
  }
}

// ---- morphology and median ----------------------------------------------------------------

class PlainKernelChecksumsTest : public arm_test::ArmFixture<> {
 protected:
  // A rows x cols matrix of `type` with `pad` spare bytes per row, its
  // elements random bytes (wide types: random values of their range).
  Tensor Random(int type, int rows, int cols, int pad, std::mt19937& rng) {
    // The element size comes from the base type, and the row step is built from it: 29 two-byte
    // elements with 6 spare bytes give a step of 64.
    const int element = tensor_test::kBaseBytes[QVOP_MATRIX_TYPE_BASE(type)];
    Tensor t = this->Make({rows, cols}, type, {cols * element + pad, element});
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = t.base + static_cast<size_t>(y) * static_cast<size_t>(t.steps[0]);
      // Each byte uses one generator draw, taken from bits 13 to 20. For floats these bytes are
      // then overwritten, but the draws have still advanced the generator, so removing them would
      // change the float data and its checksums.
      for (int x = 0; x < cols * element; ++x) row[x] = static_cast<uint8_t>(rng() >> 13);
      if (type == QVOP_MATRIX_32F) {
        // Finite values only: a random bit pattern may be a NaN.
        float* f = reinterpret_cast<float*>(row);
        // The values run from -125 to 125 in steps of 1/8, which a float holds exactly, so the
        // input carries no rounding.
        for (int x = 0; x < cols; ++x)
          f[x] = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 8;
      }
    }
    return t;
  }
  // Hashes the tensor's whole span from its base and not just the elements, so the gaps between
  // destination rows must come out unchanged too.
  static uint64_t HashTensor(uint64_t h, const Tensor& t) { return Hash(h, t.base, t.span); }
};

// Pictures are given as rows by columns, but the kernel as kx by ky: the 5x3 case is five wide and
// three high. The anchor px, py is handed to the kernel as it stands, including -1.
struct MorphCase {
  const char* title;
  int type, rows, cols, pad;
  int kx, ky, px, py;
  bool cross;  // a plus-shaped mask instead of the full rectangle
};

// The position of a case selects both its random seed and its row of expected values. New cases
// belong at the end, because inserting one would shift all that follow.
const MorphCase kMorphCases[] = {
    {"8U 1x1 3x3", QVOP_MATRIX_8U, 1, 1, 0, 3, 3, -1, -1, false},
    {"8U 2x3 3x3", QVOP_MATRIX_8U, 2, 3, 1, 3, 3, -1, -1, false},
    {"8U 17x33 3x3 padded", QVOP_MATRIX_8U, 17, 33, 5, 3, 3, -1, -1, false},
    {"8U 64x67 3x3", QVOP_MATRIX_8U, 64, 67, 0, 3, 3, -1, -1, false},
    {"8U 19x23 3x3 cross", QVOP_MATRIX_8U, 19, 23, 3, 3, 3, -1, -1, true},
    {"8U 19x23 3x3 corner anchor", QVOP_MATRIX_8U, 19, 23, 2, 3, 3, 0, 2, false},
    {"8U 21x40 5x3", QVOP_MATRIX_8U, 21, 40, 0, 5, 3, -1, -1, false},
    {"8U 1080x1920 3x3", QVOP_MATRIX_8U, 1080, 1920, 0, 3, 3, -1, -1, false},
    {"16S 13x29 3x3", QVOP_MATRIX_16S, 13, 29, 6, 3, 3, -1, -1, false},
    {"32F 11x17 3x3", QVOP_MATRIX_32F, 11, 17, 4, 3, 3, -1, -1, false},
};

TEST_F(PlainKernelChecksumsTest, DilationAndErosionReproduceTheirChecksums) {
  // The first column is for dilate == 0 and the second for dilate == 1, one row per case. The 1x1
  // picture has the same sum in both, as the two operations leave the same single pixel.
  const uint64_t expected[][2] = {
      {0x08324907b4eb04e0ull, 0x08324907b4eb04e0ull},
      {0x1e817575d2a0ea27ull, 0x3d389963fd04ff2bull},
      {0x4cfebe675a3cf14dull, 0x619bbb456f642d87ull},
      {0x7c331b9eb7837d6bull, 0x548b9397354b2f15ull},
      {0x652d1e2e5c9c100full, 0x5408e0c4e5ff7799ull},
      {0x7e154374d90d7072ull, 0x3c1a603ee3ec1f27ull},
      {0x24f1681c3949b601ull, 0x1dde1e50f96d87b2ull},
      {0x469fa9cdbcb36107ull, 0x35a4dc3e9cff685eull},
      {0x98e99ed35552cbfcull, 0xb21ae6d3e69a72d2ull},
      {0x1d4cd36acc5f4befull, 0xab0350ddb562cbefull},
  };
  const size_t known = sizeof(expected) / sizeof(expected[0]);
  // The lower arm is 255 where the others are 1, so mask bytes other than 0 and 1 are covered as
  // well. The array has nine entries, so a case with the cross set must keep a 3x3 kernel.
  static const uint8_t kCross[9] = {0, 1, 0, 1, 1, 1, 0, 255, 0};
  for (size_t i = 0; i < sizeof(kMorphCases) / sizeof(kMorphCases[0]); ++i) {
    const MorphCase& c = kMorphCases[i];
    SCOPED_TRACE(c.title);
    uint64_t got[2];
    for (int dilate = 0; dilate < 2; ++dilate) {
      // Seeding inside the loop gives both operations the same source picture, so the two sums
      // differ only through the operation.
      std::mt19937 rng(static_cast<uint32_t>(4242 + i));
      Tensor src = Random(c.type, c.rows, c.cols, c.pad, rng);
      // The destination step is two bytes longer than the source step: 69 against 67 for the 64x67
      // case. A kernel that uses one step for both sides is caught.
      Tensor dst = this->Make({c.rows, c.cols}, c.type, {src.steps[0] + 2, src.steps[1]});
      qvivs_alg_utils_dilate_erode_param_tag ctrl{};
      ctrl.mask = c.cross ? kCross : nullptr;
      ctrl.kernel_x = c.kx;
      ctrl.kernel_y = c.ky;
      ctrl.point_x = c.px;
      ctrl.point_y = c.py;
      void* s[1] = {src.matrix};
      void* d[1] = {dst.matrix};
      // The loop index doubles as the operation flag and as the column of the result, so got lines
      // up with expected.
      const int32_t ret = algutils::DilateErode_c(Plain(), s, 1, d, &ctrl, dilate);
      got[dilate] = HashTensor(HashInt(kHashStart, ret), dst);
    }
    const bool have = i < known;
    // The bounds check comes first and short-circuits, so a case added without a recorded row
    // fails and prints its sums instead of reading past the array.
    EXPECT_TRUE(have && got[0] == expected[i][0] && got[1] == expected[i][1])
        << "    {" << Hex(got[0]) << ", " << Hex(got[1]) << "},";
  }
}

// One k serves for both directions, so only square windows occur here. The anchor is passed on as
// given.
struct MedianCase {
  const char* title;
  int type, rows, cols, pad;
  int k, px, py;
  bool masked;
};

// As with the morphology cases, the index fixes the seed and the expected entry, so new cases go
// at the end. The sizes include pictures no larger than the window, such as 6x6 under 7x7, where
// border handling reaches a large share of the pixels.
const MedianCase kMedianCases[] = {
    {"8U 1x1 5x5", QVOP_MATRIX_8U, 1, 1, 0, 5, -1, -1, false},
    {"8U 5x5 5x5", QVOP_MATRIX_8U, 5, 5, 3, 5, -1, -1, false},
    {"8U 9x70 5x5 padded", QVOP_MATRIX_8U, 9, 70, 7, 5, -1, -1, false},
    {"8U 37x45 5x5", QVOP_MATRIX_8U, 37, 45, 0, 5, -1, -1, false},
    {"8U 37x45 5x5 anchor 1,3", QVOP_MATRIX_8U, 37, 45, 2, 5, 1, 3, false},
    {"8U 120x160 5x5", QVOP_MATRIX_8U, 120, 160, 0, 5, -1, -1, false},
    {"8U 6x6 7x7", QVOP_MATRIX_8U, 6, 6, 0, 7, -1, -1, false},
    {"8U 7x8 7x7", QVOP_MATRIX_8U, 7, 8, 1, 7, -1, -1, false},
    {"8U 41x75 7x7 padded", QVOP_MATRIX_8U, 41, 75, 9, 7, -1, -1, false},
    {"8U 80x96 7x7", QVOP_MATRIX_8U, 80, 96, 0, 7, -1, -1, false},
    {"8U 25x33 5x5 masked", QVOP_MATRIX_8U, 25, 33, 0, 5, -1, -1, true},
    {"8U 40x50 3x3", QVOP_MATRIX_8U, 40, 50, 1, 3, -1, -1, false},
    {"16U 23x31 5x5", QVOP_MATRIX_16U, 23, 31, 4, 5, -1, -1, false},
    {"32F 23x31 5x5", QVOP_MATRIX_32F, 23, 31, 4, 5, -1, -1, false},
    {"32F 15x19 7x7", QVOP_MATRIX_32F, 15, 19, 0, 7, -1, -1, false},
    {"8U 1080x1920 5x5", QVOP_MATRIX_8U, 1080, 1920, 0, 5, -1, -1, false},
    {"8U 11x1031 5x5 padded", QVOP_MATRIX_8U, 11, 1031, 13, 5, -1, -1, false},
    {"8U 9x133 5x5 anchor 4,0", QVOP_MATRIX_8U, 9, 133, 1, 5, 4, 0, false},
    {"8U 7x36 5x5", QVOP_MATRIX_8U, 7, 36, 0, 5, -1, -1, false},
    {"8U 6x8 5x5 anchor 0,4", QVOP_MATRIX_8U, 6, 8, 2, 5, 0, 4, false},
};

TEST_F(PlainKernelChecksumsTest, MedianFilterReproducesItsChecksums) {
  // One sum per case in table order, four to a line; the masked case, index 10, is the third entry
  // of the third line.
  const uint64_t expected[] = {
      0x0831b607b4ea0b17ull, 0xc60a578eb8403572ull, 0x4ef0fb31830b23a6ull, 0x257a2e40fd9689a9ull,
      0xf00d91a5409a2c3cull, 0x595e8f18f22d493bull, 0xe3344c41cf908a4dull, 0x8aa9fdc2ccc67e44ull,
      0xb4ae266034d82725ull, 0x257e870c63ccff77ull, 0x72418f7bdcc80a35ull, 0x2d1e613dd1c131c9ull,
      0xe155b38ee1038ff9ull, 0x08e262f49e23f392ull, 0x0262d828108cd847ull, 0xce3a8dc3d643d622ull,
      0x2da3186b538b2497ull, 0xc673c078f49e0d1eull, 0x9f09257dc7041341ull, 0xa43c0cc396a35ec2ull,
  };
  const size_t known = sizeof(expected) / sizeof(expected[0]);
  for (size_t i = 0; i < sizeof(kMedianCases) / sizeof(kMedianCases[0]); ++i) {
    const MedianCase& c = kMedianCases[i];
    SCOPED_TRACE(c.title);
    std::mt19937 rng(static_cast<uint32_t>(9090 + i));
    Tensor src = Random(c.type, c.rows, c.cols, c.pad, rng);
    Tensor dst = this->Make({c.rows, c.cols}, c.type, {src.steps[0] + 3, src.steps[1]});
    std::vector<uint8_t> mask(static_cast<size_t>(c.k * c.k));
    // About a third of the entries are zero and the rest lie between 1 and 200. The mask is drawn
    // after the source, from the same generator, so it cannot disturb the picture data.
    for (auto& m : mask) m = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : 1 + rng() % 200);
    int selected = 0;
    for (uint8_t m : mask) selected += m != 0;
    // Flipping the first entry changes the number of selected pixels by one and so makes an even
    // count odd: 16 becomes 15 or 17, and an empty mask gets one entry. With an odd count there is
    // a single middle value, so the median is unambiguous.
    if (selected % 2 == 0) mask[0] = mask[0] != 0 ? 0 : 1;
    qvivs_alg_utils_medianblur_param_tag ctrl{};
    ctrl.templates = c.masked ? mask.data() : nullptr;
    ctrl.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
    ctrl.kernel_x = c.k;
    ctrl.kernel_y = c.k;
    ctrl.point_x = c.px;
    ctrl.point_y = c.py;
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    const int32_t ret = algutils::MedianBlur_c(Plain(), s, 1, d, &ctrl);
    const uint64_t got = HashTensor(HashInt(kHashStart, ret), dst);
    // An index beyond the recorded sums fails before expected is read, and the message prints the
    // literal for the missing entry.
    EXPECT_TRUE(i < known && got == expected[i]) << "    " << Hex(got) << ",";
  }
}

}  // namespace kernel_checksums_test
