// The scaler's format table, families and option table.
#include "scaler_formats.h"

namespace qv_scaler_formats {

// Rows are filled by position, so a new field has to go at the end or every initialiser shifts. A
// zero depth marks rows that carry no bit count, such as the planar YUV ones.
struct FormatRow {
  const char* name;  // null: no name
  int depth;
  // Powers of two by which chroma is reduced against luma: yuv410p holds 2 and 2, so one chroma
  // sample covers 4 x 4 luma samples.
  int8_t shift_x, shift_y;
  // Independent of each other: Palette can only be read, mono black can only be written.
  bool input, output;
};

// Bounds both the array and the lookup. Too many rows for this count fail to compile, while too
// few leave zeroed rows at the end that have no name and are neither input nor output.
constexpr int kFormatCount = 54;

// Indexed by code; full-range codes are accepted as their video-range twin.
constexpr FormatRow kFormats[kFormatCount] = {
    {"yuv420p", 0, 1, 1, true, true},            // 0
    {"yuyv422", 0, 1, 0, true, true},            // 1
    {"rgb24", 24, 0, 0, true, true},             // 2
    {"bgr24", 24, 0, 0, true, true},             // 3
    {"yuv422p", 0, 1, 0, true, true},            // 4
    {"yuv444p", 0, 0, 0, true, true},            // 5
    {"yuv410p", 0, 2, 2, true, true},            // 6
    {"yuv411p", 0, 2, 0, true, true},            // 7
    {"gray8", 0, 1, 1, true, true},              // 8
    {"mono white", 0, 0, 0, false, false},       // 9
    {"mono black", 1, 0, 0, false, true},        // 10
    {"Palette", 0, 0, 0, true, false},           // 11
    {"yuvj420p", 0, 0, 0, true, true},           // 12
    {"yuvj422p", 0, 0, 0, true, true},           // 13
    {"yuvj444p", 0, 0, 0, true, true},           // 14
    {"xvmc_mpeg2_mc", 0, 0, 0, false, false},    // 15
    {"xvmc_mpeg2_idct", 0, 0, 0, false, false},  // 16
    {"uyvy422", 0, 1, 0, true, true},            // 17
    {"uyyvyy411", 0, 0, 0, false, false},        // 18
    {"bgr8", 8, 0, 0, true, true},               // 19
    {"bgr4", 4, 0, 0, false, true},              // 20
    {"bgr4 byte", 4, 0, 0, true, true},          // 21
    {"rgb8", 8, 0, 0, true, true},               // 22
    {"rgb4", 4, 0, 0, false, true},              // 23
    {"rgb4 byte", 4, 0, 0, true, true},          // 24
    {"nv12", 0, 1, 1, true, true},               // 25
    {"nv21", 0, 1, 1, true, true},               // 26
    {nullptr, 32, 0, 0, true, true},             // 27 argb
    {nullptr, 32, 0, 0, false, false},           // 28 rgba
    {nullptr, 32, 0, 0, false, false},           // 29 abgr
    {nullptr, 32, 0, 0, true, true},             // 30 bgra
    {"rgb32", 0, 0, 0, true, true},              // 31
    {"rgb32x", 0, 0, 0, false, false},           // 32
    {"bgr32", 0, 0, 0, true, true},              // 33
    {"bgr32x", 0, 0, 0, false, false},           // 34
    {nullptr, 0, 0, 0, false, false},            // 35
    {nullptr, 0, 0, 0, false, false},            // 36
    {"rgb565", 16, 0, 0, true, true},            // 37
    {"rgb555", 15, 0, 0, true, true},            // 38
    {nullptr, 0, 0, 0, false, false},            // 39
    {nullptr, 0, 0, 0, false, false},            // 40
    {"bgr565", 16, 0, 0, true, true},            // 41
    {"bgr555", 15, 0, 0, true, true},            // 42
    {nullptr, 0, 0, 0, false, false},            // 43
    {nullptr, 0, 0, 0, false, false},            // 44
    {nullptr, 0, 0, 0, false, false},            // 45
    {nullptr, 0, 0, 0, false, false},            // 46
    {nullptr, 0, 0, 0, false, false},            // 47
    {nullptr, 0, 0, 0, false, false},            // 48
    {"gray16be", 16, 1, 1, true, true},          // 49
    {"gray16le", 16, 1, 1, true, true},          // 50
    {"yuv440p", 0, 0, 1, true, false},           // 51
    {nullptr, 0, 0, 0, true, false},             // 52 yuvj440p
    {"yuva420p", 0, 1, 1, true, false},          // 53
};

// Gives null for a code outside the table, which the accessors below test before reading. A code
// inside it yields a row even when that row is only a placeholder, so a non-null result does not
// mean the format is supported.
inline const FormatRow* Row(int format) {
  // The code is signed, so the lower bound matters as much as the upper: -1 would otherwise index
  // before the table.
  return format >= 0 && format < kFormatCount ? &kFormats[format] : nullptr;
}

// Linear search whose length is deduced from the array, so a list can gain or lose codes without a
// count to update.
template <int N>
constexpr bool OneOf(int format, const int (&codes)[N]) {
  for (int code : codes)
    if (code == format) return true;
  return false;
}

}  // namespace qv_scaler_formats

// Two cases share the fallback: 54 has no row, and 27 has a row with a null name. The result is a
// string literal, so the caller must not free it.
const char* scaler_format_name(int format) {
  const auto* row = qv_scaler_formats::Row(format);
  return row != nullptr && row->name != nullptr ? row->name : "Unknown format";
}

// Both outputs are written on every call and must not be null. An unknown code gives 0 and 0, the
// same as yuv444p. The row is taken for the exact code: 12 gives 0 and 0, where its video-range
// twin 0 gives 1 and 1.
void scaler_chroma_shifts(int format, int* shift_x, int* shift_y) {
  const auto* row = qv_scaler_formats::Row(format);
  *shift_x = row != nullptr ? row->shift_x : 0;
  *shift_y = row != nullptr ? row->shift_y : 0;
}

// Zero is returned for unknown codes and also for known rows without a bit count, so it cannot
// serve as a validity test.
int scaler_format_depth(int format) {
  const auto* row = qv_scaler_formats::Row(format);
  return row != nullptr ? row->depth : 0;
}

bool scaler_is_input_format(int format) {
  const auto* row = qv_scaler_formats::Row(format);
  return row != nullptr && row->input;
}

bool scaler_is_output_format(int format) {
  const auto* row = qv_scaler_formats::Row(format);
  return row != nullptr && row->output;
}

// Includes the interleaved-chroma pair 25 and 26. Full-range codes 12 to 14 answer false here,
// unlike their twins 0, 4 and 5.
bool scaler_is_planar_yuv(int format) {
  static constexpr int kCodes[] = {0, 4, 5, 6, 7, 25, 26, 51};
  return qv_scaler_formats::OneOf(format, kCodes);
}

bool scaler_is_gray(int format) { return format == PIX_FMT_GRAY8 || scaler_is_gray16(format); }

bool scaler_is_gray16(int format) {
  return format == PIX_FMT_GRAY16BE || format == PIX_FMT_GRAY16LE;
}

// Membership follows the code, not the table's name: 33 is named bgr32 yet belongs here, and 31,
// named rgb32, is in the other list. The two lists share no code.
bool scaler_is_rgb_order(int format) {
  static constexpr int kCodes[] = {2, 22, 23, 24, 27, 33, 37, 38};
  return qv_scaler_formats::OneOf(format, kCodes);
}

// Mono black (10) is listed too, which makes it count as packed RGB below.
bool scaler_is_bgr_order(int format) {
  static constexpr int kCodes[] = {3, 10, 19, 20, 21, 30, 31, 41, 42};
  return qv_scaler_formats::OneOf(format, kCodes);
}

bool scaler_is_packed_rgb(int format) {
  return scaler_is_rgb_order(format) || scaler_is_bgr_order(format);
}

// Relies on codes 19 to 24 being consecutive, running from bgr8 to rgb4 byte with depths of 4 or
// 8; code 10 adds the one-bit case.
bool scaler_is_low_depth_rgb(int format) { return format == 10 || (format >= 19 && format <= 24); }

// The packed RGB codes plus 1, 11 and 17, written out by hand, so a code added to either order
// list needs adding here as well. Membership does not imply readable input: 10, 20 and 23 are
// listed, but their rows have input false.
bool scaler_is_packed_source(int format) {
  static constexpr int kCodes[] = {1,  2,  3,  10, 11, 17, 19, 20, 21, 22,
                                   23, 24, 27, 30, 31, 33, 37, 38, 41, 42};
  return qv_scaler_formats::OneOf(format, kCodes);
}

// Besides Palette, this takes the 8-bit codes and the "byte" variants of the 4-bit ones; plain
// bgr4 (20) and rgb4 (23) stay out.
bool scaler_is_palettised(int format) {
  static constexpr int kCodes[] = {11, 19, 21, 22, 24};
  return qv_scaler_formats::OneOf(format, kCodes);
}

// There is no terminating entry, so a walk must stop at scaler_option_count. Search by the first
// string, not the second: the last five rows share the text "capability".
const scaler_option_t scaler_options[] = {
    {"qv_fast_bilinear", "fast bilinear", qv_fast_bilinear, "qv_scl_flags"},
    {"qv_bilinear", "bilinear", qv_bilinear, "qv_scl_flags"},
    {"qv_bicubic", "bicubic", qv_bicubic, "qv_scl_flags"},
    {"qv_experimental", "experimental", qv_experimental, "qv_scl_flags"},
    {"qv_neighbor", "nearest neighbor", qv_neighbor, "qv_scl_flags"},
    {"qv_area", "averaging area", qv_area, "qv_scl_flags"},
    {"qv_bicublin", "luma bicubic, chroma bilinear", qv_bicublin, "qv_scl_flags"},
    {"qv_gauss", "gaussian", qv_gauss, "qv_scl_flags"},
    {"qv_sinc", "sinc", qv_sinc, "qv_scl_flags"},
    {"qv_lanczos", "lanczos", qv_lanczos, "qv_scl_flags"},
    {"qv_spline", "natural bicubic spline", qv_spline, "qv_scl_flags"},
    {"qv_print_info", "print info", qv_print_info, "qv_scl_flags"},
    {"qv_full_chroma_int", "full chroma interpolation", qv_full_chroma_int, "qv_scl_flags"},
    {"qv_full_chroma_inp", "full chroma input", qv_full_chroma_inp, "qv_scl_flags"},
    {"qv_accurate_rnd", "accurate rounding", qv_accurate_rnd, "qv_scl_flags"},
    {"qv_mmx", "capability", qv_mmx, "qv_scl_flags"},
    {"qv_3dnow", "capability", qv_3dnow, "qv_scl_flags"},
    {"qv_mmx2", "capability", qv_mmx2, "qv_scl_flags"},
    {"qv_altivec", "capability", qv_altivec, "qv_scl_flags"},
    {"qv_bfin", "capability", qv_bfin, "qv_scl_flags"},
};
// Derived from the array's size, so it follows added rows by itself; it must stay after the
// definition, where the array's full type is known.
const int scaler_option_count = sizeof(scaler_options) / sizeof(scaler_options[0]);
