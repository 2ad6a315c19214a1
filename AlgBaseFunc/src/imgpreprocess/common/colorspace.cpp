// Conversion standards, per-pixel helpers, the fill-colour conversion and
// the two kernel tables with their lookups.
#include "imgpreprocess/colorspace.h"

#include <math.h>

#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/imgpre_log.h"

namespace imgpre_csc {

// Rows {c0, c1, c2, offset}; each value the single-precision number nearest
// to the decimal. BT601 is stored cut down, BT601 and BT709 round through
// their offsets, JPEG truncates.
const float kRgb2YuvBt601[3][4] = {{0.25699997f, 0.5039997f, 0.09799957f, 16.5f},
                                   {-0.14799881f, -0.2909994f, 0.4389992f, 128.5f},
                                   {0.4389992f, -0.36799908f, -0.07099914f, 128.5f}};
// Each row yields one of red, green, blue from (y - 16, u - 128, v - 128), so the caller removes
// those offsets first. With y = 235 and neutral chroma a row sums to 219 * 1.164 + 0.5, about
// 255.4.
const float kYuv2RgbBt601[3][4] = {{1.1639996f, 0.0f, 1.5959997f, 0.5f},
                                   {1.1639996f, -0.3909998f, -0.8129997f, 0.5f},
                                   {1.1639996f, 2.0179996f, 0.0f, 0.5f}};
// The luma weights add up to 1 and both chroma rows add up to 0, so a grey pixel keeps its value
// as luma and gets 128 for both chroma bytes. A changed weight has to be balanced within its row
// or greys pick up a tint.
const float kRgb2YuvJpeg[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                                  {-0.168736f, -0.331264f, 0.5f, 128.0f},
                                  {0.5f, -0.418688f, -0.081312f, 128.0f}};
// Luma enters with weight 1 and no offset, so neutral chroma gives r = g = b = y exactly.
const float kYuv2RgbJpeg[3][4] = {
    {1.0f, 0.0f, 1.402f, 0.0f}, {1.0f, -0.344136f, -0.714136f, 0.0f}, {1.0f, 1.772f, 0.0f, 0.0f}};
// The weights are multiples of 1/1024 (0.212890625 is 218/1024), so they are exact in single
// precision and the luma row adds up to exactly 1. The luma offset is the rounding half alone,
// with no 16 as in the BT601 row.
const float kRgb2YuvBt709[3][4] = {{0.212890625f, 0.71484375f, 0.072265625f, 0.5f},
                                   {-0.1142578125f, -0.3857421875f, 0.5f, 128.5f},
                                   {0.5f, -0.4541015625f, -0.0458984375f, 128.5f}};
// Takes luma as it is, without subtracting 16, to match the luma row of kRgb2YuvBt709.
const float kYuv2RgbBt709[3][4] = {{1.0f, 0.0f, 1.574213f, 0.5f},
                                   {1.0f, -0.187551f, -0.46864f, 0.5f},
                                   {1.0f, 1.855302f, -0.001816f, 0.5f}};

// The row order of the matrix decides which output gets which component. The inputs are passed by
// value, so writing one output cannot disturb the next.
inline void Apply(const float m[3][4], float in0, float in1, float in2, uint8_t* o0, uint8_t* o1,
                  uint8_t* o2) {
  *o0 = SampleComponent(m[0], in0, in1, in2);
  *o1 = SampleComponent(m[1], in0, in1, in2);
  *o2 = SampleComponent(m[2], in0, in1, in2);
}

// Uses only the luma row, so the result equals the y that rgb2yuv_bt601 writes. White sums to
// about 235.5 and black to 16.5, which is why this luma spans 16 to 235.
uint8_t LumaBt601(int r, int g, int b) {
  return SampleComponent(kRgb2YuvBt601[0], float(r), float(g), float(b));
}
// With a zero offset the fraction is lost rather than rounded: pure green sums to 149.685 and
// gives 149, not 150.
uint8_t LumaJpeg(int r, int g, int b) {
  return SampleComponent(kRgb2YuvJpeg[0], float(r), float(g), float(b));
}
// The offset of 0.5 rounds here: pure green sums to 182.29 + 0.5 and gives 182, while white
// reaches 255.
uint8_t LumaBt709(int r, int g, int b) {
  return SampleComponent(kRgb2YuvBt709[0], float(r), float(g), float(b));
}

// The mode as an unsigned number: negative modes are as unknown as 4.
int ModeIndex(int32_t csc_mode) {
  // The cast turns -1 into 4294967295, so the single comparison below rejects both ends of the
  // range.
  const uint32_t mode = static_cast<uint32_t>(csc_mode);
  if (mode > 3) return -1;
  // Mode 0 is an alias of 1, so a zeroed mode means BT601. The selectors therefore need no case
  // for 0, and the -1 returned above lands in their default branch.
  return mode == 0 ? 1 : static_cast<int>(mode);
}

// Logs the mode as the caller gave it, not the index from ModeIndex, together with the name of the
// helper that was asked.
void Unsupported(int32_t csc_mode, const char* helper) {
  IMGPRE_LOG_ERROR_IN(helper, "not support csc mode: %d\n", csc_mode);
}

// Returns -1 for an unknown mode and leaves the three outputs unwritten; the selector has logged
// the error by then. The mode is resolved again on every call, so a loop over many pixels does
// better to fetch the function once with Csc_SelectYuv2Rgb.
int PixelYuv2Rgb(int32_t mode, const char* helper, int y, int u, int v, uint8_t* o0, uint8_t* o1,
                 uint8_t* o2) {
  const csc_pixel_func f = Csc_SelectYuv2Rgb(mode, helper);
  if (f == nullptr) return -1;
  f(y, u, v, o0, o1, o2);
  return 0;
}

// Mirror of PixelYuv2Rgb with the same return values. The colour arguments are red, green, blue in
// that order, so a caller holding BGR bytes swaps them when passing.
int PixelRgb2Yuv(int32_t mode, const char* helper, int r, int g, int b, uint8_t* y, uint8_t* u,
                 uint8_t* v) {
  const csc_pixel_func f = Csc_SelectRgb2Yuv(mode, helper);
  if (f == nullptr) return -1;
  f(r, g, b, y, u, v);
  return 0;
}

// One supported pair of source and destination colour spaces with the kernel that converts it at
// unchanged size.
struct CvtRow {
  int32_t src;
  int32_t dst;
  cvt_cs_func func;
};

// Kept apart from CvtRow because a resizing kernel has another signature: it takes source and
// destination sizes.
struct CvtResizeRow {
  int32_t src;
  int32_t dst;
  cvt_cs_resize_func func;
};

// Short names for the table rows, typed int32_t like the row fields and the lookup arguments they
// are compared with.
constexpr int32_t I420 = QVIVS_COLORSPACE_I420, I422 = QVIVS_COLORSPACE_I422,
                  GRAY = QVIVS_COLORSPACE_GRAY, I444 = QVIVS_COLORSPACE_I444,
                  RGB24 = QVIVS_COLORSPACE_RGB24, NV12 = QVIVS_COLORSPACE_NV12,
                  ARGB = QVIVS_COLORSPACE_ARGB, NV21 = QVIVS_COLORSPACE_NV21,
                  RGB24P = QVIVS_COLORSPACE_RGB24P, BGR24 = QVIVS_COLORSPACE_BGR24,
                  BGR24P = QVIVS_COLORSPACE_BGR24P, YUYV = QVIVS_COLORSPACE_YUYV,
                  RGBA = QVIVS_COLORSPACE_RGBA, ABGR = QVIVS_COLORSPACE_ABGR,
                  BGRA = QVIVS_COLORSPACE_BGRA;

using namespace imgpre_cvt;

// Searched in order; the first matching row answers.
const CvtRow kCvtTable[] = {
    {NV21, RGB24, cvt_nv21_to_rgb24},       {NV21, BGR24, cvt_nv21_to_bgr24},
    {NV21, RGB24P, cvt_nv21_to_rgb24p},     {NV21, BGR24P, cvt_nv21_to_bgr24p},
    {NV21, I420, cvt_nv21_to_i420},         {NV21, ARGB, cvt_nv21_to_argb},
    {NV21, GRAY, cvt_yuv_to_gray},          {NV21, RGBA, cvt_nv21_to_rgba},
    {NV21, BGRA, cvt_nv21_to_bgra},         {NV12, RGB24, cvt_nv12_to_rgb24},
    {NV12, BGR24, cvt_nv12_to_bgr24},       {NV12, RGB24P, cvt_nv12_to_rgb24p},
    {NV12, BGR24P, cvt_nv12_to_bgr24p},     {NV12, I420, cvt_nv12_to_i420},
    {NV12, ARGB, cvt_nv12_to_argb},         {NV12, GRAY, cvt_yuv_to_gray},
    {NV12, RGBA, cvt_nv12_to_rgba},         {NV12, BGRA, cvt_nv12_to_bgra},
    {I420, RGB24, cvt_i420_to_rgb24},       {I420, BGR24, cvt_i420_to_bgr24},
    {I420, RGB24P, cvt_i420_to_rgb24p},     {I420, BGR24P, cvt_i420_to_bgr24p},
    {I420, NV21, cvt_i420_to_nv21},         {I420, NV12, cvt_i420_to_nv12},
    {I420, GRAY, cvt_yuv_to_gray},          {I420, ARGB, cvt_i420_to_argb},
    {I420, RGBA, cvt_i420_to_rgba},         {RGB24, RGB24P, cvt_rgb24_to_rgb24p},
    {RGB24, BGR24P, cvt_rgb24_to_bgr24p},   {RGB24, NV21, cvt_rgb24_to_nv21},
    {RGB24, NV12, cvt_rgb24_to_nv12},       {RGB24, I420, cvt_rgb24_to_i420},
    {RGB24, BGR24, cvt_rgb24_to_bgr24},     {RGB24, GRAY, cvt_rgb24_to_gray},
    {RGB24, ARGB, cvt_rgb24_to_argb},       {RGB24, RGBA, cvt_rgb24_to_rgba},
    {RGB24, ABGR, cvt_rgb24_to_abgr},       {RGB24, BGRA, cvt_rgb24_to_bgra},
    {RGB24, YUYV, cvt_rgb24_to_yuyv},       {RGB24, I444, cvt_rgb24_to_i444},
    {RGB24, I422, cvt_rgb24_to_i422},       {BGR24, RGB24P, cvt_bgr24_to_rgb24p},
    {BGR24, BGR24P, cvt_bgr24_to_bgr24p},   {BGR24, NV21, cvt_bgr24_to_nv21},
    {BGR24, NV12, cvt_bgr24_to_nv12},       {BGR24, I420, cvt_bgr24_to_i420},
    {BGR24, RGB24, cvt_rgb24_to_bgr24},     {BGR24, GRAY, cvt_bgr24_to_gray},
    {BGR24, ARGB, cvt_bgr24_to_argb},       {BGR24, YUYV, cvt_bgr24_to_yuyv},
    {BGR24, I444, cvt_bgr24_to_i444},       {BGR24, I422, cvt_bgr24_to_i422},
    {RGB24P, RGB24, cvt_rgb24p_to_rgb24},   {RGB24P, BGR24, cvt_rgb24p_to_bgr24},
    {RGB24P, GRAY, cvt_rgb24p_to_gray},     {RGB24P, NV21, cvt_rgb24p_to_nv21},
    {RGB24P, NV12, cvt_rgb24p_to_nv12},     {RGB24P, I420, cvt_rgb24p_to_i420},
    {RGB24P, BGR24P, cvt_rgb24p_to_bgr24p}, {BGR24P, RGB24, cvt_bgr24p_to_rgb24},
    {BGR24P, BGR24, cvt_bgr24p_to_bgr24},   {BGR24P, GRAY, cvt_bgr24p_to_gray},
    {BGR24P, NV21, cvt_bgr24p_to_nv21},     {BGR24P, NV12, cvt_bgr24p_to_nv12},
    {BGR24P, I420, cvt_bgr24p_to_i420},     {BGR24P, RGB24P, cvt_rgb24p_to_bgr24p},
    {RGBA, RGB24, cvt_rgba_to_rgb24},       {RGBA, NV12, cvt_rgba_to_nv12},
    {RGBA, NV21, cvt_rgba_to_nv21},         {RGBA, I420, cvt_rgba_to_i420},
    {ARGB, RGB24, cvt_argb_to_rgb24},       {ARGB, BGR24, cvt_argb_to_bgr24},
    {ARGB, RGB24P, cvt_argb_to_rgb24p},     {ARGB, BGR24P, cvt_argb_to_bgr24p},
    {ARGB, NV12, cvt_argb_to_nv12},         {ARGB, NV21, cvt_argb_to_nv21},
    {ARGB, I420, cvt_argb_to_i420},         {BGRA, RGB24, cvt_bgra_to_rgb24},
    {BGRA, NV12, cvt_bgra_to_nv12},         {BGRA, NV21, cvt_bgra_to_nv21},
    {BGRA, I420, cvt_bgra_to_i420},         {BGRA, YUYV, cvt_bgra_to_yuyv},
    {ABGR, NV12, cvt_abgr_to_nv12},         {ABGR, NV21, cvt_abgr_to_nv21},
    {ABGR, I420, cvt_abgr_to_i420},         {ABGR, RGB24, cvt_abgr_to_rgb24},
    {GRAY, RGB24, cvt_gray_to_rgb24},       {GRAY, BGR24, cvt_gray_to_rgb24},
    {GRAY, RGB24P, cvt_gray_to_rgb24p},     {GRAY, BGR24P, cvt_gray_to_rgb24p},
    {GRAY, NV12, cvt_gray_to_yuvsp},        {GRAY, NV21, cvt_gray_to_yuvsp},
    {GRAY, I420, cvt_gray_to_i420},         {I444, RGB24, cvt_i444_to_rgb24},
    {I444, BGR24, cvt_i444_to_bgr24},       {YUYV, RGB24, cvt_yuyv_to_rgb24},
    {YUYV, BGR24, cvt_yuyv_to_bgr24},       {YUYV, I420, cvt_yuyv_to_i420},
    {BGRA, YUYV, cvt_bgra_to_yuyv},         {ABGR, YUYV, cvt_abgr_to_yuyv},
    {RGBA, YUYV, cvt_rgba_to_yuyv},         {ARGB, YUYV, cvt_argb_to_yuyv},
    {I422, RGB24, cvt_i422_to_rgb24},       {I422, BGR24, cvt_i422_to_bgr24},
};
// Stops the build when a row is added or lost without this count being changed with it.
static_assert(sizeof(kCvtTable) / sizeof(kCvtTable[0]) == 104, "conversion table rows");

// Only the 4:2:0 sources have a combined kernel, and I420 has none for planar RGB, so that pair
// makes find_cvt_cs_resize_func return null.
const CvtResizeRow kCvtResizeTable[] = {
    {NV21, RGB24, cvt_resize_nv21_to_rgb24},   {NV21, BGR24, cvt_resize_nv21_to_bgr24},
    {NV21, RGB24P, cvt_resize_nv21_to_rgb24p}, {NV12, RGB24, cvt_resize_nv12_to_rgb24},
    {NV12, BGR24, cvt_resize_nv12_to_bgr24},   {NV12, RGB24P, cvt_resize_nv12_to_rgb24p},
    {I420, RGB24, cvt_resize_i420_to_rgb24},   {I420, BGR24, cvt_resize_i420_to_bgr24},
};

}  // namespace imgpre_csc

// The middle product is rounded by itself, then each fmaf adds one more product with a single
// rounding, and the offset comes last. Another order can change the last bit of the sum, and so
// the byte when the sum lies next to a whole number. For red 255 alone in the BT601 luma row: 0,
// then 65.535, then 82.035 with the offset.
uint8_t Csc_Component(const float row[4], float in0, float in1, float in2) {
  float t = in1 * row[1];
  t = fmaf(row[0], in0, t);
  t = fmaf(row[2], in2, t);
  return imgpre_csc::Saturate(t + row[3]);
}

// Sums can leave the byte range and are limited only at the end. For y = 81, u = 90, v = 240 the
// red sum is about 254.9, while green and blue come out slightly below zero.
void yuv2rgb_bt601(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  imgpre_csc::Apply(imgpre_csc::kYuv2RgbBt601, float(y - 16), float(u - 128), float(v - 128), r, g,
                    b);
}
// Luma is used over its full range, so only the chroma values are centred.
void yuv2rgb_jpeg(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  imgpre_csc::Apply(imgpre_csc::kYuv2RgbJpeg, float(y), float(u - 128), float(v - 128), r, g, b);
}
void yuv2rgb_bt709(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b) {
  imgpre_csc::Apply(imgpre_csc::kYuv2RgbBt709, float(y), float(u - 128), float(v - 128), r, g, b);
}
// The offsets that centre the result sit in the matrix, so raw 0 to 255 components go in. Black
// gives the sums 16.5, 128.5 and 128.5.
void rgb2yuv_bt601(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) {
  imgpre_csc::Apply(imgpre_csc::kRgb2YuvBt601, float(r), float(g), float(b), y, u, v);
}
// Pure blue gives the u sum 0.5 * 255 + 128 = 255.5, so the conversion to a byte must also cope
// with sums just above 255.
void rgb2yuv_jpeg(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) {
  imgpre_csc::Apply(imgpre_csc::kRgb2YuvJpeg, float(r), float(g), float(b), y, u, v);
}
void rgb2yuv_bt709(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) {
  imgpre_csc::Apply(imgpre_csc::kRgb2YuvBt709, float(r), float(g), float(b), y, u, v);
}

// Lets a kernel resolve the mode once before its loops. The result is null for an unknown mode and
// has to be checked before it is called.
csc_pixel_func Csc_SelectYuv2Rgb(int32_t csc_mode, const char* helper) {
  switch (imgpre_csc::ModeIndex(csc_mode)) {
    case 1:
      return yuv2rgb_bt601;
    case 2:
      return yuv2rgb_jpeg;
    case 3:
      return yuv2rgb_bt709;
    default:
      imgpre_csc::Unsupported(csc_mode, helper);
      return nullptr;
  }
}

// Returns a pointer to the first of three rows of four floats, for callers that apply the matrix
// themselves. They must subtract *luma_offset from y and 128 from u and v first. The offset is set
// before the switch, so it is defined even when null is returned.
const float (*Csc_Yuv2RgbMatrix(int32_t csc_mode, const char* helper, int* luma_offset))[4] {
  *luma_offset = 0;
  switch (imgpre_csc::ModeIndex(csc_mode)) {
    case 1:
      *luma_offset = 16;
      // The 16 has to agree with the y - 16 in yuv2rgb_bt601, or the matrix and the pixel function
      // would give different colours for one mode.
      return imgpre_csc::kYuv2RgbBt601;
    case 2:
      return imgpre_csc::kYuv2RgbJpeg;
    case 3:
      return imgpre_csc::kYuv2RgbBt709;
    default:
      imgpre_csc::Unsupported(csc_mode, helper);
      return nullptr;
  }
}

// Needs no separate luma offset, because the fourth column already adds it after the products.
const float (*Csc_Rgb2YuvMatrix(int32_t csc_mode, const char* helper))[4] {
  switch (imgpre_csc::ModeIndex(csc_mode)) {
    case 1:
      return imgpre_csc::kRgb2YuvBt601;
    case 2:
      return imgpre_csc::kRgb2YuvJpeg;
    case 3:
      return imgpre_csc::kRgb2YuvBt709;
    default:
      imgpre_csc::Unsupported(csc_mode, helper);
      return nullptr;
  }
}

csc_pixel_func Csc_SelectRgb2Yuv(int32_t csc_mode, const char* helper) {
  switch (imgpre_csc::ModeIndex(csc_mode)) {
    case 1:
      return rgb2yuv_bt601;
    case 2:
      return rgb2yuv_jpeg;
    case 3:
      return rgb2yuv_bt709;
    default:
      imgpre_csc::Unsupported(csc_mode, helper);
      return nullptr;
  }
}

// For kernels that write luma only: it spares the two chroma sums. The three modes match those of
// Csc_SelectRgb2Yuv.
csc_luma_func Csc_SelectRgb2Y(int32_t csc_mode, const char* helper) {
  switch (imgpre_csc::ModeIndex(csc_mode)) {
    case 1:
      return imgpre_csc::LumaBt601;
    case 2:
      return imgpre_csc::LumaJpeg;
    case 3:
      return imgpre_csc::LumaBt709;
    default:
      imgpre_csc::Unsupported(csc_mode, helper);
      return nullptr;
  }
}

// Every helper carries all three standards.
int yuvsp2rgb(int32_t m, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
  // __func__ is expanded here so that an error names this wrapper; taken inside PixelYuv2Rgb it
  // would be the same name for all callers.
  return imgpre_csc::PixelYuv2Rgb(m, __func__, y, u, v, o0, o1, o2);
}
// Same arithmetic as yuvsp2rgb; only the name in the log differs. The outputs are red, green,
// blue, so a caller wanting BGR swaps the pointers.
int yuv2rgb(int32_t m, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
  return imgpre_csc::PixelYuv2Rgb(m, __func__, y, u, v, o0, o1, o2);
}
int yuvsp2rgbp(int32_t m, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
  return imgpre_csc::PixelYuv2Rgb(m, __func__, y, u, v, o0, o1, o2);
}
int yuvsp2rgb32(int32_t m, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
  return imgpre_csc::PixelYuv2Rgb(m, __func__, y, u, v, o0, o1, o2);
}
int yuv2rgb32(int32_t m, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
  return imgpre_csc::PixelYuv2Rgb(m, __func__, y, u, v, o0, o1, o2);
}
int yuv4442rgb(int32_t m, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2) {
  return imgpre_csc::PixelYuv2Rgb(m, __func__, y, u, v, o0, o1, o2);
}
int rgb2yuvsp(int32_t m, int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) {
  return imgpre_csc::PixelRgb2Yuv(m, __func__, r, g, b, y, u, v);
}
int rgb2yuv(int32_t m, int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) {
  return imgpre_csc::PixelRgb2Yuv(m, __func__, r, g, b, y, u, v);
}
// On an unknown mode *y keeps its old value and -1 is returned.
int rgb2ysp(int32_t m, int r, int g, int b, uint8_t* y) {
  const csc_luma_func f = Csc_SelectRgb2Y(m, __func__);
  if (f == nullptr) return -1;
  *y = f(r, g, b);
  return 0;
}

// Turns a fill colour with red in the lowest byte into the value for a picture of the given colour
// space. Pure red, 0x0000FF, becomes y = 82, u = 90, v = 240 for the YUV cases, packed as
// 0xF05A52.
int32_t cvtColorValue(uint32_t color, int32_t color_space) {
  const int r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
  switch (color_space) {
    case 0:
    case 1:
    case 3:
    case 7:
    case 12:
    case 15:
    case 19: {
      // Fill colours are BT601 whatever the pictures' conversion mode.
      uint8_t y, u, v;
      rgb2yuv_bt601(r, g, b, &y, &u, &v);
      // Luma goes in the lowest byte, then u, then v. The top byte stays 0, so a result of this
      // branch is never negative and cannot be taken for the -1 of the default branch.
      return y | u << 8 | v << 16;
    }
    case 8:
    case 16:
    case 17:
    case 18:
      // The colour passes through unchanged, top byte included, with red still in the lowest byte.
      return static_cast<int32_t>(color);
    default:
      IMGPRE_LOG_ERROR("unsupport cs:%d\n", color_space);
      return -1;
  }
}

// A linear search, meant to run once per picture rather than per pixel. Pairs that are their own
// inverse share a kernel: RGB24 to BGR24 and back both yield cvt_rgb24_to_bgr24.
cvt_cs_func find_cvt_cs_func(int32_t src_color_space, int32_t dst_color_space) {
  for (const auto& row : imgpre_csc::kCvtTable) {
    if (row.src == src_color_space && row.dst == dst_color_space) return row.func;
  }
  // A missing pair is reported only by the null result; unlike the resize lookup, nothing is
  // logged.
  return nullptr;
}

// A caller must test for null, and a null here does not mean that the plain conversion is missing:
// the two tables are separate.
cvt_cs_resize_func find_cvt_cs_resize_func(int32_t src_color_space, int32_t dst_color_space) {
  for (const auto& row : imgpre_csc::kCvtResizeTable) {
    if (row.src == src_color_space && row.dst == dst_color_space) return row.func;
  }
  IMGPRE_LOG_ERROR("Not support convert color %d -> %d\n", src_color_space, dst_color_space);
  return nullptr;
}
