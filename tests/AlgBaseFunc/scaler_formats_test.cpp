// The scaler's format table, flag word, log hook and aligned allocator.
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_formats.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_services.h"
#include "scaler_log_capture.h"

namespace {

// One row holds everything the table functions must report for a code. `families` packs the yes or
// no answers into letters, and an empty string means that every family test must say no, even for
// a code that is accepted as input or output.
struct FormatCase {
  int code;
  const char* name;
  int depth, shift_x, shift_y;
  bool input, output;
  const char* families;  // P planar YUV, G grey, W 16-bit grey, R RGB order, B BGR order,
                         // L low-depth, S converted source, T palettised
};

// Typed from the format table; codes without a row are nowhere.
const FormatCase kFormats[] = {
    {-1, "Unknown format", 0, 0, 0, false, false, ""},
    {0, "yuv420p", 0, 1, 1, true, true, "P"},
    {1, "yuyv422", 0, 1, 0, true, true, "S"},
    {2, "rgb24", 24, 0, 0, true, true, "RS"},
    {3, "bgr24", 24, 0, 0, true, true, "BS"},
    {4, "yuv422p", 0, 1, 0, true, true, "P"},
    {5, "yuv444p", 0, 0, 0, true, true, "P"},
    {6, "yuv410p", 0, 2, 2, true, true, "P"},
    {7, "yuv411p", 0, 2, 0, true, true, "P"},
    {8, "gray8", 0, 1, 1, true, true, "G"},
    {9, "mono white", 0, 0, 0, false, false, ""},
    {10, "mono black", 1, 0, 0, false, true, "BLS"},
    {11, "Palette", 0, 0, 0, true, false, "ST"},
    {12, "yuvj420p", 0, 0, 0, true, true, ""},
    {13, "yuvj422p", 0, 0, 0, true, true, ""},
    {14, "yuvj444p", 0, 0, 0, true, true, ""},
    {15, "xvmc_mpeg2_mc", 0, 0, 0, false, false, ""},
    {16, "xvmc_mpeg2_idct", 0, 0, 0, false, false, ""},
    {17, "uyvy422", 0, 1, 0, true, true, "S"},
    {18, "uyyvyy411", 0, 0, 0, false, false, ""},
    {19, "bgr8", 8, 0, 0, true, true, "BLST"},
    {20, "bgr4", 4, 0, 0, false, true, "BLS"},
    {21, "bgr4 byte", 4, 0, 0, true, true, "BLST"},
    {22, "rgb8", 8, 0, 0, true, true, "RLST"},
    {23, "rgb4", 4, 0, 0, false, true, "RLS"},
    {24, "rgb4 byte", 4, 0, 0, true, true, "RLST"},
    {25, "nv12", 0, 1, 1, true, true, "P"},
    {26, "nv21", 0, 1, 1, true, true, "P"},
    {27, "Unknown format", 32, 0, 0, true, true, "RS"},
    {28, "Unknown format", 32, 0, 0, false, false, ""},
    {29, "Unknown format", 32, 0, 0, false, false, ""},
    {30, "Unknown format", 32, 0, 0, true, true, "BS"},
    {31, "rgb32", 0, 0, 0, true, true, "BS"},
    {32, "rgb32x", 0, 0, 0, false, false, ""},
    {33, "bgr32", 0, 0, 0, true, true, "RS"},
    {34, "bgr32x", 0, 0, 0, false, false, ""},
    {35, "Unknown format", 0, 0, 0, false, false, ""},
    {36, "Unknown format", 0, 0, 0, false, false, ""},
    {37, "rgb565", 16, 0, 0, true, true, "RS"},
    {38, "rgb555", 15, 0, 0, true, true, "RS"},
    {39, "Unknown format", 0, 0, 0, false, false, ""},
    {40, "Unknown format", 0, 0, 0, false, false, ""},
    {41, "bgr565", 16, 0, 0, true, true, "BS"},
    {42, "bgr555", 15, 0, 0, true, true, "BS"},
    {43, "Unknown format", 0, 0, 0, false, false, ""},
    {44, "Unknown format", 0, 0, 0, false, false, ""},
    {45, "Unknown format", 0, 0, 0, false, false, ""},
    {46, "Unknown format", 0, 0, 0, false, false, ""},
    {47, "Unknown format", 0, 0, 0, false, false, ""},
    {48, "Unknown format", 0, 0, 0, false, false, ""},
    {49, "gray16be", 16, 1, 1, true, true, "GW"},
    {50, "gray16le", 16, 1, 1, true, true, "GW"},
    {51, "yuv440p", 0, 0, 1, true, false, "P"},
    {52, "Unknown format", 0, 0, 0, true, false, ""},
    {53, "yuva420p", 0, 1, 1, true, false, ""},
    {54, "Unknown format", 0, 0, 0, false, false, ""},
};

// An empty family string gives false for every letter. Do not pass '\0' as the family, because
// strchr finds the terminator and would report a match.
bool Has(const char* families, char family) { return std::strchr(families, family) != nullptr; }

TEST(ScalerFormats, EveryCodeAsTabled) {
  for (const FormatCase& f : kFormats) {
    // Many rows share the name "Unknown format", so the code is what tells a failing row apart.
    SCOPED_TRACE(f.code);
    EXPECT_STREQ(scaler_format_name(f.code), f.name);
    EXPECT_EQ(scaler_format_depth(f.code), f.depth);
    // The tabled shifts are 0 to 2, so starting from -1 exposes a function that returns without
    // setting them.
    int sx = -1, sy = -1;
    scaler_chroma_shifts(f.code, &sx, &sy);
    EXPECT_EQ(sx, f.shift_x);
    EXPECT_EQ(sy, f.shift_y);
    // The two directions are independent. Codes 10, 20 and 23 can only be written, while 11 and 51
    // to 53 can only be read.
    EXPECT_EQ(scaler_is_input_format(f.code), f.input);
    EXPECT_EQ(scaler_is_output_format(f.code), f.output);
    // Being readable does not make a code planar here: 12 to 14, 52 and 53 are accepted as input
    // but must answer no.
    EXPECT_EQ(scaler_is_planar_yuv(f.code), Has(f.families, 'P'));
    EXPECT_EQ(scaler_is_gray(f.code), Has(f.families, 'G'));
    EXPECT_EQ(scaler_is_gray16(f.code), Has(f.families, 'W'));
    // The order follows the table and not the name: code 31 is named rgb32 but belongs to the B
    // family, and 33, named bgr32, to the R family. No row carries both letters.
    EXPECT_EQ(scaler_is_rgb_order(f.code), Has(f.families, 'R'));
    EXPECT_EQ(scaler_is_bgr_order(f.code), Has(f.families, 'B'));
    // Packed RGB has no letter of its own, as it must be exactly the union of the two orders.
    EXPECT_EQ(scaler_is_packed_rgb(f.code), Has(f.families, 'R') || Has(f.families, 'B'));
    // Low depth and palettised overlap without being the same: code 10 is low-depth only, code 11
    // palettised only, and the byte-sized formats such as 19 are both.
    EXPECT_EQ(scaler_is_low_depth_rgb(f.code), Has(f.families, 'L'));
    EXPECT_EQ(scaler_is_packed_source(f.code), Has(f.families, 'S'));
    EXPECT_EQ(scaler_is_palettised(f.code), Has(f.families, 'T'));
  }
}

TEST(ScalerFlags, BitsAndOptionTable) {
  struct Bit {
    const char* name;
    uint32_t value;
  };
  // The values are typed out as numbers so that a changed constant shows up here. This list,
  // `constants` and scaler_options are compared by index, so a new flag has to take the same place
  // in all three.
  const Bit bits[] = {
      {"qv_fast_bilinear", 0x1},
      {"qv_bilinear", 0x2},
      {"qv_bicubic", 0x4},
      {"qv_experimental", 0x8},
      {"qv_neighbor", 0x10},
      {"qv_area", 0x20},
      {"qv_bicublin", 0x40},
      {"qv_gauss", 0x80},
      {"qv_sinc", 0x100},
      {"qv_lanczos", 0x200},
      {"qv_spline", 0x400},
      {"qv_print_info", 0x1000},
      {"qv_full_chroma_int", 0x2000},
      {"qv_full_chroma_inp", 0x4000},
      {"qv_accurate_rnd", 0x40000},
      {"qv_mmx", 0x80000000u},
      {"qv_3dnow", 0x40000000},
      {"qv_mmx2", 0x20000000},
      {"qv_altivec", 0x10000000},
      {"qv_bfin", 0x1000000},
  };
  const uint32_t constants[] = {qv_fast_bilinear,
                                qv_bilinear,
                                qv_bicubic,
                                qv_experimental,
                                qv_neighbor,
                                qv_area,
                                qv_bicublin,
                                qv_gauss,
                                qv_sinc,
                                qv_lanczos,
                                qv_spline,
                                qv_print_info,
                                qv_full_chroma_int,
                                qv_full_chroma_inp,
                                qv_accurate_rnd,
                                qv_mmx,
                                qv_3dnow,
                                qv_mmx2,
                                qv_altivec,
                                qv_bfin};
  // This stops the test before the loop if the count differs, since the loop indexes
  // scaler_options up to 19.
  ASSERT_EQ(scaler_option_count, 20);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(bits[i].name);
    EXPECT_EQ(constants[i], bits[i].value);
    EXPECT_STREQ(scaler_options[i].name, bits[i].name);
    EXPECT_EQ(scaler_options[i].value, bits[i].value);
    EXPECT_STREQ(scaler_options[i].unit, "qv_scl_flags");
  }
  // The mask must hold the five processor flags and nothing else, first by name and then as a
  // number. A flag added to that group changes both lines.
  EXPECT_EQ(kScalerCapabilityMask, qv_mmx | qv_3dnow | qv_mmx2 | qv_altivec | qv_bfin);
  EXPECT_EQ(kScalerCapabilityMask, 0xF1000000u);
  // The forced value is 0x80000000 + 0x20000000, the bits of qv_mmx and qv_mmx2, and so a subset
  // of the mask.
  EXPECT_EQ(kScalerCapabilityForced, 0xA0000000u);
}

TEST(ScalerLog, PassesEverythingToTheHook) {
  int context_marker = 0;
  std::vector<scaler_test::ScalerLogRecord> records;
  {
    scaler_test::ScalerLogCapture capture;
    // The context is the address of a plain int, so the logger has to hand the pointer on without
    // looking behind it. The bar at the end of the format shows that the text arrives uncut after
    // the last argument.
    scaler_log(&context_marker, kScalerLogDetail, "%s %d|", "seven", 7);
    scaler_log(nullptr, kScalerLogError, "plain");
    // The records are copied out because the capture ends with this block, and the checks come
    // after it.
    records = capture.Records();
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].context, &context_marker);
  // The level is compared with a plain 2, so renumbering kScalerLogDetail fails here.
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].text, "seven 7|");
  // A null context has to reach the hook as null, without the message being dropped.
  EXPECT_EQ(records[1].context, nullptr);
  EXPECT_EQ(records[1].text, "plain");
}

TEST(ScalerAlloc, RefusesBlocksAboveTheLimit) {
  // This size is 2^31 - 32, and a request this large must already be refused.
  EXPECT_EQ(scaler_malloc(2147483616u), nullptr);
  // The largest size_t would wrap to a small number if room for alignment were added to it, 16
  // more giving 15. The limit therefore has to be tested before any addition.
  EXPECT_EQ(scaler_mallocz(static_cast<size_t>(-1)), nullptr);
}

TEST(ScalerAlloc, AlignedBlocksRecordTheirOffset) {
  const unsigned seed = 1234;
  std::mt19937 rng(seed);
  // Zero is among the sizes on purpose: an empty request must still return an aligned block that
  // can be freed.
  std::uniform_int_distribution<int> size(0, 5000);
  for (int i = 0; i < 10000; ++i) {
    const size_t n = static_cast<size_t>(size(rng));
    auto* block = static_cast<uint8_t*>(scaler_malloc(n));
    ASSERT_NE(block, nullptr) << "seed " << seed;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    // The byte just before the block holds how far it was moved from the start of the allocation.
    // It is at least 1, because that byte itself needs room, so an allocation that is already
    // aligned moves by a full 16 and one ending in 8 by 8.
    ASSERT_GE(block[-1], 1);
    ASSERT_LE(block[-1], 16);
    std::memset(block, 0x5A, n);  // the whole requested size is usable
    scaler_free(block);
  }
  // Freeing null must do nothing, which cleanup code that frees pointers without testing them
  // depends on.
  scaler_free(nullptr);
}

TEST(ScalerAlloc, MalloczZeroes) {
  // Memory reused from an earlier block may still hold old bytes, so the zeros have to be written
  // and cannot be taken for granted.
  auto* block = static_cast<uint8_t*>(scaler_mallocz(100));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(block[i], 0) << i;
  scaler_free(block);
}

}  // namespace
