// The general scaler's vocabulary: pixel-format codes with their names,
// depths, chroma subsampling and families; the flag word; filter vectors.
#pragma once

#include <cstdint>

enum {
  PIX_FMT_YUV420P = 0,
  PIX_FMT_YUYV422 = 1,
  PIX_FMT_RGB24 = 2,
  PIX_FMT_BGR24 = 3,
  PIX_FMT_YUV422P = 4,
  PIX_FMT_YUV444P = 5,
  PIX_FMT_YUV410P = 6,
  PIX_FMT_YUV411P = 7,
  PIX_FMT_GRAY8 = 8,
  PIX_FMT_MONOWHITE = 9,
  PIX_FMT_MONOBLACK = 10,
  PIX_FMT_PAL8 = 11,
  PIX_FMT_YUVJ420P = 12,
  PIX_FMT_YUVJ422P = 13,
  PIX_FMT_YUVJ444P = 14,
  PIX_FMT_XVMC_MPEG2_MC = 15,
  PIX_FMT_XVMC_MPEG2_IDCT = 16,
  PIX_FMT_UYVY422 = 17,
  PIX_FMT_UYYVYY411 = 18,
  PIX_FMT_BGR8 = 19,
  PIX_FMT_BGR4 = 20,
  PIX_FMT_BGR4_BYTE = 21,
  PIX_FMT_RGB8 = 22,
  PIX_FMT_RGB4 = 23,
  PIX_FMT_RGB4_BYTE = 24,
  PIX_FMT_NV12 = 25,
  PIX_FMT_NV21 = 26,
  PIX_FMT_ARGB = 27,
  PIX_FMT_RGBA = 28,
  PIX_FMT_ABGR = 29,
  PIX_FMT_BGRA = 30,
  PIX_FMT_RGB32 = 31,
  PIX_FMT_RGB32X = 32,
  PIX_FMT_BGR32 = 33,
  PIX_FMT_BGR32X = 34,
  PIX_FMT_RGB565 = 37,
  PIX_FMT_RGB555 = 38,
  PIX_FMT_BGR565 = 41,
  PIX_FMT_BGR555 = 42,
  PIX_FMT_GRAY16BE = 49,
  PIX_FMT_GRAY16LE = 50,
  PIX_FMT_YUV440P = 51,
  PIX_FMT_YUVJ440P = 52,
  PIX_FMT_YUVA420P = 53,
};

// The flag word: filter kind and options.
enum : uint32_t {
  qv_fast_bilinear = 0x1,
  qv_bilinear = 0x2,
  qv_bicubic = 0x4,
  qv_experimental = 0x8,
  qv_neighbor = 0x10,
  qv_area = 0x20,
  qv_bicublin = 0x40,
  qv_gauss = 0x80,
  qv_sinc = 0x100,
  qv_lanczos = 0x200,
  qv_spline = 0x400,
  qv_print_info = 0x1000,
  qv_full_chroma_int = 0x2000,
  qv_full_chroma_inp = 0x4000,
  qv_accurate_rnd = 0x40000,
  // Capability bits: creation clears all five and sets qv_mmx and qv_mmx2.
  qv_mmx = 0x80000000u,
  qv_3dnow = 0x40000000,
  qv_mmx2 = 0x20000000,
  qv_altivec = 0x10000000,
  qv_bfin = 0x1000000,
};

// Chroma line drop: extra vertical chroma decimation of the source, 0..3.
constexpr uint32_t kScalerChromaDropMask = 0x30000;
constexpr int kScalerChromaDropShift = 16;
// Unnamed bit with the effect of qv_accurate_rnd.
constexpr uint32_t kScalerAccurateRoundAlias = 0x8000000;
constexpr uint32_t kScalerCapabilityMask = 0xF1000000u;
constexpr uint32_t kScalerCapabilityForced = qv_mmx | qv_mmx2;

// One entry of the option table (names and values of the flag bits).
struct scaler_option_t {
  const char* name;
  const char* help;
  uint32_t value;
  const char* unit;
};
extern const scaler_option_t scaler_options[];
extern const int scaler_option_count;

// A vector of doubles; scaler_filter_set_t holds optional vectors that
// creation convolves into the built filters.
struct scaler_vector_t {
  double* coeff;
  int length;
};

struct scaler_filter_set_t {
  scaler_vector_t* luma_h;
  scaler_vector_t* luma_v;
  scaler_vector_t* chroma_h;
  scaler_vector_t* chroma_v;
};

// "Unknown format" for codes without a name.
const char* scaler_format_name(int format);
// Horizontal and vertical chroma shifts (0, 0 for codes without values).
void scaler_chroma_shifts(int format, int* shift_x, int* shift_y);
// Bit depth of packed RGB formats (0 for all others, rgb32 and bgr32 too).
int scaler_format_depth(int format);
bool scaler_is_input_format(int format);
bool scaler_is_output_format(int format);

// Families used by the scaler's rules.
bool scaler_is_planar_yuv(int format);
bool scaler_is_gray(int format);
bool scaler_is_gray16(int format);
bool scaler_is_rgb_order(int format);
bool scaler_is_bgr_order(int format);
bool scaler_is_packed_rgb(int format);
bool scaler_is_low_depth_rgb(int format);
// Sources that the horizontal stage converts before scaling (packed and
// palettised formats), and the palettised ones among them.
bool scaler_is_packed_source(int format);
bool scaler_is_palettised(int format);
