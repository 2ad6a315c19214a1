// Scaler context creation, the slice entry and the release.
#include "scaler_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "scaler_filter.h"
#include "scaler_loop.h"
#include "scaler_packed.h"
#include "scaler_services.h"
#include "scaler_unscaled.h"

namespace qv_scaler_context {

// Creates scaler contexts, feeds picture slices through them and frees them. scaler_create_context
// settles formats, steps and chroma sizes, then either installs a special converter for an
// unscaled pair and returns early, or builds filters, line rings and work buffers for the general
// loop. The choice is kept in c->scale_slice, so scaler_scale_slice calls both kinds alike, after
// unpacking a palette and mirroring bottom-up pictures. The context also remembers the slice
// direction, which the first slice decides. scaler_free_context serves finished and half-built
// contexts, which is how creation cleans up after a failure.
const scaler_class_t kScalerClass = {"QVScaler", scaler_item_name, scaler_options};

// Size after a chroma shift, rounded up.
inline int ShiftUp(int size, int shift) { return -((-size) >> shift); }

// Full-range codes and their video-range twins.
int MapFullRange(int format, int* range) {
  *range = 1;
  // Later code sees the video-range code alone, so the range has to travel separately in src_range
  // and dst_range.
  switch (format) {
    case PIX_FMT_YUVJ420P:
      return PIX_FMT_YUV420P;
    case PIX_FMT_YUVJ422P:
      return PIX_FMT_YUV422P;
    case PIX_FMT_YUVJ444P:
      return PIX_FMT_YUV444P;
    case PIX_FMT_YUVJ440P:
      return PIX_FMT_YUV440P;
    default:
      *range = 0;
      return format;
  }
}

bool UsesFilter(const scaler_filter_set_t* set, bool vertical) {
  if (set == nullptr) return false;
  const scaler_vector_t* luma = vertical ? set->luma_v : set->luma_h;
  const scaler_vector_t* chroma = vertical ? set->chroma_v : set->chroma_h;
  // A vector of length 1 does not count as a filter, so it does not keep an equal-sized picture
  // off the special converters.
  return (luma != nullptr && luma->length > 1) || (chroma != nullptr && chroma->length > 1);
}

const scaler_vector_t* Vector(const scaler_filter_set_t* set, bool luma, bool vertical) {
  if (set == nullptr) return nullptr;
  if (luma) return vertical ? set->luma_v : set->luma_h;
  return vertical ? set->chroma_v : set->chroma_h;
}

// Bits per pixel of the packed RGB formats, for the dither decision.
int PackedDepth(int format) { return scaler_format_depth(format); }

// The special converter for an unscaled pair, or null; later rules replace
// earlier ones.
scaler_slice_fn ChooseSpecialConverter(int src, int dst, uint32_t flags) {
  // Order matters here: a pair of equal packed RGB formats may first get unscaled_rgb_to_rgb and
  // is then moved to unscaled_plane_copy. If no rule matches, null sends even an unscaled picture
  // through the general loop.
  scaler_slice_fn chosen = nullptr;
  const bool both_rgb = scaler_is_packed_rgb(src) && scaler_is_packed_rgb(dst);
  // True when the destination has fewer bits per pixel than the source, such as RGB24 to RGB565.
  const bool needs_dither = scaler_is_packed_rgb(dst) && PackedDepth(dst) < PackedDepth(src);
  if (src == PIX_FMT_YUV420P && (dst == PIX_FMT_NV12 || dst == PIX_FMT_NV21))
    chosen = unscaled_yuv420p_to_nv;
  if (src == PIX_FMT_YUV410P && dst == PIX_FMT_YUV420P) chosen = unscaled_yuv410p_to_yuv420p;
  if (src == PIX_FMT_BGR24 && dst == PIX_FMT_YUV420P) chosen = unscaled_bgr24_to_yuv420p;
  if (both_rgb && !scaler_is_low_depth_rgb(src) && !scaler_is_low_depth_rgb(dst) && !needs_dither)
    chosen = unscaled_rgb_to_rgb;
  // These shortcuts are taken when the caller asked for speed or nearest neighbour; with other
  // flags such pairs go through the general loop.
  if (flags & (qv_fast_bilinear | qv_neighbor)) {
    if (both_rgb && needs_dither) chosen = unscaled_rgb_to_rgb;
    if (src == PIX_FMT_YUV420P && dst == PIX_FMT_YUYV422) chosen = unscaled_yuv420p_to_yuyv;
    if (src == PIX_FMT_YUV420P && dst == PIX_FMT_UYVY422) chosen = unscaled_yuv420p_to_uyvy;
  }
  if (src == dst || (scaler_is_planar_yuv(src) && scaler_is_gray(dst)) ||
      (scaler_is_gray(src) && scaler_is_planar_yuv(dst)))
    chosen = unscaled_plane_copy;
  // The 16-bit grey rules come last because the general copy rule above may already have claimed
  // the pair.
  if (scaler_is_gray16(src)) {
    if (scaler_is_planar_yuv(dst) || dst == PIX_FMT_GRAY8) chosen = unscaled_gray16_to_gray;
    if (scaler_is_gray16(dst) && dst != src) chosen = unscaled_gray16_swap;
  }
  if ((scaler_is_planar_yuv(src) || src == PIX_FMT_GRAY8) && scaler_is_gray16(dst))
    chosen = unscaled_gray_to_gray16;
  return chosen;
}

const char* KindText(uint32_t flags) {
  // The first matching bit wins, so with several kinds set the order of these tests decides the
  // text.
  if (flags & qv_fast_bilinear) return "QvScaler: FAST_BILINEAR scaler, ";
  if (flags & qv_bilinear) return "QvScaler: BILINEAR scaler, ";
  if (flags & qv_bicubic) return "QvScaler: BICUBIC scaler, ";
  if (flags & qv_experimental) return "QvScaler: Experimental scaler, ";
  if (flags & qv_neighbor) return "QvScaler: Nearest Neighbor / POINT scaler, ";
  if (flags & qv_area) return "QvScaler: Area Averageing scaler, ";
  if (flags & qv_bicublin) return "QvScaler: luma BICUBIC / chroma BILINEAR scaler, ";
  if (flags & qv_gauss) return "QvScaler: Gaussian scaler, ";
  if (flags & qv_sinc) return "QvScaler: Sinc scaler, ";
  if (flags & qv_lanczos) return "QvScaler: Lanczos scaler, ";
  if (flags & qv_spline) return "QvScaler: Bicubic spline scaler, ";
  return "QvScaler: ehh flags invalid?! ";
}

const char* TapText(int taps, bool luma) {
  if (taps == 4)
    return luma ? "QvScaler: using 4-tap MMX scaler for horizontal luminance scaling\n"
                : "QvScaler: using 4-tap MMX scaler for horizontal chrominance scaling\n";
  if (taps == 8)
    return luma ? "QvScaler: using 8-tap MMX scaler for horizontal luminance scaling\n"
                : "QvScaler: using 8-tap MMX scaler for horizontal chrominance scaling\n";
  return luma ? "QvScaler: using n-tap MMX scaler for horizontal luminance scaling\n"
              : "QvScaler: using n-tap MMX scaler for horizontal chrominance scaling\n";
}

// The description the print-information flag asks for.
void LogDescription(scaler_context_t* c) {
  const int dst = c->dst_format;
  scaler_log(c, kScalerLogInfo, "%s", KindText(c->flags));
  if (dst == PIX_FMT_BGR565 || dst == PIX_FMT_BGR555)
    scaler_log(c, kScalerLogInfo, "from %s to%s %s ", scaler_format_name(c->src_format),
               " dithered", scaler_format_name(dst));
  else
    scaler_log(c, kScalerLogInfo, "from %s to %s ", scaler_format_name(c->src_format),
               scaler_format_name(dst));
  // The instruction set names are fixed text, chosen without asking the processor; the vertical
  // filter installed at creation is scaler_vfilter_neon.
  scaler_log(c, kScalerLogInfo, "using MMX2\n");
  if ((c->flags & qv_fast_bilinear) && c->wide_fast_path) {
    scaler_log(c, kScalerLogInfo,
               "QvScaler: using FAST_BILINEAR MMX2 scaler for horizontal scaling\n");
  } else {
    // The tap counts are filled in by BuildFilters, so this description has to be logged after it.
    scaler_log(c, kScalerLogInfo, "%s", TapText(c->h_luma_taps, true));
    scaler_log(c, kScalerLogInfo, "%s", TapText(c->h_chroma_taps, false));
  }
  if (scaler_is_planar_yuv(dst)) {
    if (c->v_luma_taps == 1)
      scaler_log(c, kScalerLogInfo,
                 "QvScaler: using 1-tap %s \"scaler\" for vertical scaling (YV12 like)\n", "MMX");
    else
      scaler_log(c, kScalerLogInfo,
                 "QvScaler: using n-tap %s scaler for vertical scaling (YV12 like)\n", "MMX");
  } else if (c->v_luma_taps == 1 && c->v_chroma_taps == 2) {
    scaler_log(c, kScalerLogInfo,
               "QvScaler: using 1-tap %s \"scaler\" for vertical luminance scaling "
               "(BGR)\nQvScaler:       2-tap scaler for vertical chrominance scaling (BGR)\n",
               "MMX");
  } else if (c->v_luma_taps == 2 && c->v_chroma_taps == 2) {
    scaler_log(c, kScalerLogInfo,
               "QvScaler: using 2-tap linear %s scaler for vertical scaling (BGR)\n", "MMX");
  } else {
    scaler_log(c, kScalerLogInfo, "QvScaler: using n-tap %s scaler for vertical scaling (BGR)\n",
               "MMX");
  }
  if (dst == PIX_FMT_BGR24)
    scaler_log(c, kScalerLogInfo, "QvScaler: using %s YV12->BGR24 Converter\n", "MMX2");
  if (dst == PIX_FMT_RGB32)
    scaler_log(c, kScalerLogInfo, "QvScaler: using %s YV12->BGR32 Converter\n", "MMX");
  if (dst == PIX_FMT_BGR565)
    scaler_log(c, kScalerLogInfo, "QvScaler: using %s YV12->BGR16 Converter\n", "MMX");
  if (dst == PIX_FMT_BGR555)
    scaler_log(c, kScalerLogInfo, "QvScaler: using %s YV12->BGR15 Converter\n", "MMX");
  scaler_log(c, kScalerLogInfo, "QvScaler: %dx%d -> %dx%d\n", c->src_width, c->src_height,
             c->dst_width, c->dst_height);
  scaler_log(c, kScalerLogDetail, "QvScaler:Lum srcW=%d srcH=%d dstW=%d dstH=%d xInc=%d yInc=%d\n",
             c->src_width, c->src_height, c->dst_width, c->dst_height, c->luma_step_x,
             c->luma_step_y);
  scaler_log(c, kScalerLogDetail, "QvScaler:Chr srcW=%d srcH=%d dstW=%d dstH=%d xInc=%d yInc=%d\n",
             c->chroma_src_width, c->chroma_src_height, c->chroma_dst_width, c->chroma_dst_height,
             c->chroma_step_x, c->chroma_step_y);
}

// Builds the four filters; false when one is too long or memory is short.
bool BuildFilters(scaler_context_t* c, const scaler_filter_set_t* src_filter,
                  const scaler_filter_set_t* dst_filter) {
  // The mixed kind is split here: luma gets the bicubic bit added and chroma the bilinear bit,
  // while other kinds pass the same flags to both.
  const uint32_t luma_flags = c->flags | ((c->flags & qv_bicublin) ? qv_bicubic : 0u);
  const uint32_t chroma_flags = c->flags | ((c->flags & qv_bicublin) ? qv_bilinear : 0u);
  // Accurate rounding asks for vertical tap counts aligned to 2; otherwise an alignment of 1 is
  // passed.
  const int v_align = (c->flags & (qv_accurate_rnd | kScalerAccurateRoundAlias)) ? 2 : 1;
  struct Job {
    int16_t** coeff;
    int16_t** pos;
    int* taps;
    int step, src, dst, align, one;
    uint32_t flags;
    bool luma, vertical;
  };
  // The jobs point at the context's own members, so results land there at once. If a later job
  // fails, the earlier arrays already belong to the context and are freed with it.
  const Job jobs[] = {
      {&c->h_luma_coeff, &c->h_luma_pos, &c->h_luma_taps, c->luma_step_x, c->src_width,
       c->dst_width, 4, 16384, luma_flags, true, false},
      {&c->h_chroma_coeff, &c->h_chroma_pos, &c->h_chroma_taps, c->chroma_step_x,
       c->chroma_src_width, c->chroma_dst_width, 4, 16384, chroma_flags, false, false},
      {&c->v_luma_coeff, &c->v_luma_pos, &c->v_luma_taps, c->luma_step_y, c->src_height,
       c->dst_height, v_align, 4092, luma_flags, true, true},
      {&c->v_chroma_coeff, &c->v_chroma_pos, &c->v_chroma_taps, c->chroma_step_y,
       c->chroma_src_height, c->chroma_dst_height, v_align, 4092, chroma_flags, false, true},
  };
  for (const Job& j : jobs) {
    if (scaler_build_filter(j.coeff, j.pos, j.taps, j.step, j.src, j.dst, j.align, j.one, j.flags,
                            Vector(src_filter, j.luma, j.vertical),
                            Vector(dst_filter, j.luma, j.vertical), c->filter_param) != 0)
      return false;
  }
  return true;
}

// Distinct lines each ring needs so that no line still in use is
// overwritten while the rows of later destination lines come in.
void SizeRings(scaler_context_t* c) {
  // The tap counts are the least a ring can hold; the loop below only widens them.
  c->luma_ring_size = c->v_luma_taps;
  c->chroma_ring_size = c->v_chroma_taps;
  const int shift = c->src_chroma_shift_y;
  for (int i = 0; i < c->dst_height; ++i) {
    // Finds the chroma line that goes with luma line i. The 64-bit product keeps tall pictures
    // from overflowing.
    const int chroma_row =
        static_cast<int>(static_cast<int64_t>(i) * c->chroma_dst_height / c->dst_height);
    const int luma_pos = c->v_luma_pos[i], chroma_pos = c->v_chroma_pos[chroma_row];
    // The last source line needed by either plane, counted in luma lines. With luma at 8, chroma
    // at 4, four taps each and shift 1, this is max(11, 14) = 14, so the luma ring grows from 4 to
    // 6 lines.
    int next =
        std::max(luma_pos + c->v_luma_taps - 1, (chroma_pos + c->v_chroma_taps - 1) * (1 << shift));
    // Rounds down to a whole group of luma lines sharing one chroma line.
    next = next / (1 << shift) * (1 << shift);
    if (luma_pos + c->luma_ring_size < next) c->luma_ring_size = next - luma_pos;
    if (chroma_pos + c->chroma_ring_size < (next >> shift))
      c->chroma_ring_size = (next >> shift) - chroma_pos;
  }
}

// A ring of `size` zeroed lines, each entered twice (i and i + size).
int16_t** AllocateRing(int size, int samples) {
  auto** ring = static_cast<int16_t**>(scaler_mallocz(sizeof(int16_t*) * 2 * size));
  if (ring == nullptr) return nullptr;
  for (int i = 0; i < size; ++i) {
    ring[i] = ring[i + size] = static_cast<int16_t*>(scaler_mallocz(sizeof(int16_t) * samples));
    if (ring[i] == nullptr) {
      // Frees the lines made so far, so the caller gets a full ring or null and has nothing to
      // clean up.
      for (int k = 0; k < i; ++k) scaler_free(ring[k]);
      scaler_free(ring);
      return nullptr;
    }
  }
  return ring;
}

void FreeRing(int16_t** ring, int size) {
  if (ring == nullptr) return;
  // Stops at size, because the second half repeats the same pointers and would free them twice.
  // The size must therefore be the one used for allocation.
  for (int i = 0; i < size; ++i) scaler_free(ring[i]);
  scaler_free(ring);
}

// Room for a converted source row: luma at 0, chroma U at 0 and V after it.
bool AllocateConversionBuffer(scaler_context_t* c) {
  // V starts at the next multiple of 16: a chroma width of 90 puts it at 96. With a source width
  // of 180 the buffer is max(180, 186) + 16 = 202 bytes.
  c->conv_chroma_v_offset = (c->chroma_src_width + 15) / 16 * 16;
  const int bytes = std::max(c->src_width, c->conv_chroma_v_offset + c->chroma_src_width) + 16;
  c->conv_buffer = static_cast<uint8_t*>(scaler_mallocz(bytes));
  return c->conv_buffer != nullptr;
}

// The luma palette of a PAL8 slice: Y | U << 8 | V << 16 per entry.
void PaletteToYuv(const uint8_t* rgb_palette, uint32_t* yuv) {
  for (int i = 0; i < 256; ++i) {
    uint32_t entry;
    // memcpy reads the entry without demanding that the palette be aligned for 32-bit access.
    std::memcpy(&entry, rgb_palette + 4 * i, sizeof entry);
    const int b = entry & 0xFF, g = (entry >> 8) & 0xFF, r = (entry >> 16) & 0xFF;
    // Yields video-range values: white gives Y = 219 + 16 = 235 and U = V = 128, and black gives
    // 16, 128, 128.
    const int y = ((16843 * r + 33030 * g + 6423 * b) >> 16) + 16;
    const int u = ((-9698 * r - 19070 * g + 28770 * b) >> 16) + 128;
    const int v = ((28770 * r - 24116 * g - 4652 * b) >> 16) + 128;
    yuv[i] =
        static_cast<uint32_t>(y) | static_cast<uint32_t>(u) << 8 | static_cast<uint32_t>(v) << 16;
  }
}

}  // namespace qv_scaler_context

const char* scaler_item_name(void*) { return "qvscaler"; }

// Returns a context for scaler_free_context, or null. The two filter sets and param may be null;
// without param, both filter parameters take the default.
scaler_context_t* scaler_create_context(int src_width, int src_height, int src_format,
                                        int dst_width, int dst_height, int dst_format,
                                        uint32_t flags, const scaler_filter_set_t* src_filter,
                                        const scaler_filter_set_t* dst_filter,
                                        const double* param) {
  using namespace qv_scaler_context;
  // The caller's capability bits are dropped and replaced by a fixed set, so they have no
  // influence.
  flags = (flags & ~kScalerCapabilityMask) | kScalerCapabilityForced;
  int src_range = 0, dst_range = 0;
  src_format = MapFullRange(src_format, &src_range);
  dst_format = MapFullRange(dst_format, &dst_range);
  // Format and size checks come before the allocation, so these exits have nothing to free.
  if (!scaler_is_input_format(src_format)) {
    scaler_log(nullptr, kScalerLogError, "qvScaler: %s is not supported as input format\n",
               scaler_format_name(src_format));
    return nullptr;
  }
  if (!scaler_is_output_format(dst_format)) {
    scaler_log(nullptr, kScalerLogError, "qvScaler: %s is not supported as output format\n",
               scaler_format_name(dst_format));
    return nullptr;
  }
  if (src_width < 4 || src_height < 1 || dst_width < 8 || dst_height < 1) {
    scaler_log(nullptr, kScalerLogError, "qvScaler: %dx%d -> %dx%d is invalid scaling dimension\n",
               src_width, src_height, dst_width, dst_height);
    return nullptr;
  }
  // The zeroed block is what lets scaler_free_context run after a failure at any later step.
  auto* c = static_cast<scaler_context_t*>(scaler_mallocz(sizeof(scaler_context_t)));
  if (c == nullptr) return nullptr;
  c->src_width = src_width;
  c->src_height = src_height;
  c->dst_width = dst_width;
  c->dst_height = dst_height;
  c->src_format = src_format;
  c->dst_format = dst_format;
  c->src_range = src_range;
  c->dst_range = dst_range;
  c->flags = flags;
  c->class_record = &kScalerClass;
  c->vfilter = scaler_vfilter_neon;
  // Source pixels per destination pixel in 16.16, rounded by adding half the divisor: 1920 to 1280
  // gives 98304, which is 1.5.
  c->luma_step_x =
      static_cast<int>(((static_cast<int64_t>(src_width) << 16) + (dst_width >> 1)) / dst_width);
  c->luma_step_y =
      static_cast<int>(((static_cast<int64_t>(src_height) << 16) + (dst_height >> 1)) / dst_height);

  const bool uses_v = UsesFilter(src_filter, true) || UsesFilter(dst_filter, true);
  const bool uses_h = UsesFilter(src_filter, false) || UsesFilter(dst_filter, false);
  // A real filter forces the general loop even at equal size, because the special converters are
  // not given the filter sets.
  const bool unscaled = src_width == dst_width && src_height == dst_height && !uses_v && !uses_h;

  scaler_chroma_shifts(src_format, &c->src_chroma_shift_x, &c->src_chroma_shift_y);
  scaler_chroma_shifts(dst_format, &c->dst_chroma_shift_x, &c->dst_chroma_shift_y);
  // Unless full chroma is requested, packed RGB output works with chroma at half the width. The
  // shift must be settled before the chroma sizes below are derived from it.
  if (scaler_is_packed_rgb(dst_format) && !(flags & qv_full_chroma_int)) c->dst_chroma_shift_x = 1;
  if (scaler_is_packed_rgb(src_format) && !(src_format >= 19 && src_format <= 24) &&
      !(flags & qv_full_chroma_inp))
    c->src_chroma_shift_x = 1;
  c->chroma_line_drop = static_cast<int>((flags & kScalerChromaDropMask) >> kScalerChromaDropShift);
  // Each dropped step halves the number of source chroma lines again, on top of the format's own
  // subsampling.
  c->src_chroma_shift_y += c->chroma_line_drop;
  c->filter_param[0] = param != nullptr ? param[0] : kScalerDefaultParam;
  c->filter_param[1] = param != nullptr ? param[1] : kScalerDefaultParam;
  c->chroma_src_width = ShiftUp(src_width, c->src_chroma_shift_x);
  c->chroma_src_height = ShiftUp(src_height, c->src_chroma_shift_y);
  c->chroma_dst_width = ShiftUp(dst_width, c->dst_chroma_shift_x);
  c->chroma_dst_height = ShiftUp(dst_height, c->dst_chroma_shift_y);
  const int* row = scaler_yuv2rgb_coefficients[kScalerDefaultCoefficientRow];
  // Neutral settings: brightness 0, contrast and saturation 1.0. The result is ignored since YUV
  // and grey destinations return -1 as a matter of course; yuv_table tells later whether tables
  // exist.
  scaler_set_colorspace(c, row, src_range, row, dst_range, 0, 1 << 16, 1 << 16);

  if (unscaled) {
    if (scaler_slice_fn converter = ChooseSpecialConverter(src_format, dst_format, flags)) {
      // A special converter needs none of the filters, rings or line buffers, so their members
      // stay null in such a context.
      c->scale_slice = converter;
      if (flags & qv_print_info)
        scaler_log(c, kScalerLogInfo, "QvScaler: using unscaled %s -> %s special converter\n",
                   scaler_format_name(src_format), scaler_format_name(dst_format));
      return c;
    }
  }

  // The loop's packed RGB output needs lookup tables; depths without them
  // (rgb32, bgr32) cannot be scaled.
  if (!scaler_is_planar_yuv(dst_format) && !scaler_is_gray(dst_format) &&
      dst_format != PIX_FMT_YUYV422 && dst_format != PIX_FMT_UYVY422 && c->yuv_table == nullptr) {
    // Releases the context made so far, because the packed output has no tables to draw on.
    scaler_free_context(c);
    return nullptr;
  }

  // Applies when the width does not shrink and suits fixed blocks, such as 1280 to 1920, with no
  // horizontal filter in play.
  c->wide_fast_path =
      src_width <= dst_width && dst_width % 32 == 0 && src_width % 16 == 0 && !uses_h;
  if ((flags & qv_fast_bilinear) && (flags & qv_print_info) && src_width % 16 == 0 &&
      dst_width % 32 != 0)
    scaler_log(c, kScalerLogInfo,
               "QvScaler: output Width is not a multiple of 32 -> no MMX2 scaler\n");
  // Worked out from the rounded-up chroma sizes, so with odd widths or different subsampling it
  // can differ from the luma step.
  c->chroma_step_x = static_cast<int>(
      ((static_cast<int64_t>(c->chroma_src_width) << 16) + (c->chroma_dst_width >> 1)) /
      c->chroma_dst_width);
  c->chroma_step_y = static_cast<int>(
      ((static_cast<int64_t>(c->chroma_src_height) << 16) + (c->chroma_dst_height >> 1)) /
      c->chroma_dst_height);
  // The horizontal steps are adjusted before BuildFilters, which takes them as input; the vertical
  // steps stay as they are.
  if (flags & qv_fast_bilinear) {
    if (c->wide_fast_path) {
      c->luma_step_x += 20;
      c->chroma_step_x += 20;
    } else {
      // Works on widths less 2 and trims the step slightly to stay within the row. For 640 to 1000
      // the step is 41875, so the last pixel, 999, starts at about 638.3.
      c->luma_step_x =
          static_cast<int>((static_cast<int64_t>(src_width - 2) << 16) / (dst_width - 2) - 20);
      c->chroma_step_x = static_cast<int>(
          (static_cast<int64_t>(c->chroma_src_width - 2) << 16) / (c->chroma_dst_width - 2) - 20);
    }
  }

  // Creation owns everything it made from here on; any failure frees it all.
  bool ok = BuildFilters(c, src_filter, dst_filter);
  if (ok) {
    // Needs the finished coefficients and positions, hence its place after BuildFilters.
    scaler_find_halving(c->h_luma_coeff, c->h_luma_pos, dst_width, c->h_luma_taps,
                        &c->h_luma_halving);
    scaler_find_halving(c->h_chroma_coeff, c->h_chroma_pos, c->chroma_dst_width, c->h_chroma_taps,
                        &c->h_chroma_halving);
    // Comes from std::calloc, unlike the other buffers, and so must go back through std::free.
    c->accum_line = static_cast<int32_t*>(std::calloc(dst_width, sizeof(int32_t)));
    ok = c->accum_line != nullptr && AllocateConversionBuffer(c);
  }
  if (ok) {
    // Reads the vertical positions and tap counts from BuildFilters. The ring sizes must not
    // change once the rings exist, since FreeRing relies on them.
    SizeRings(c);
    // U and V of a chroma line lie side by side; a destination without
    // horizontal chroma subsampling needs more than dst_width + 16.
    c->chroma_line_samples = std::max(dst_width + 16, 2 * c->chroma_dst_width + 16);
    c->luma_lines = AllocateRing(c->luma_ring_size, dst_width + 16);
    c->chroma_lines = AllocateRing(c->chroma_ring_size, c->chroma_line_samples);
    ok = c->luma_lines != nullptr && c->chroma_lines != nullptr && scaler_find_picture_halving(c);
  }
  if (!ok) {
    scaler_free_context(c);
    return nullptr;
  }
  // Installed last, once all that the general loop works on is in place.
  c->scale_slice = scaler_run_slice;
  if (flags & qv_print_info) LogDescription(c);
  return c;
}

int scaler_scale_slice(scaler_context_t* c, const uint8_t* const src[4], const int src_stride[4],
                       int slice_y, int slice_h, uint8_t* const dst[4], const int dst_stride[4]) {
  // The first slice fixes the direction for those that follow: row 0 means top-down, touching the
  // bottom edge means bottom-up. A whole picture satisfies both and counts as top-down.
  if (c->slice_dir == 0) {
    if (slice_y == 0) {
      c->slice_dir = 1;
    } else if (slice_y + slice_h == c->src_height) {
      c->slice_dir = -1;
    } else {
      scaler_log(c, kScalerLogError, "qvScaler: slices start in the middle!\n");
      // Returns 0 with the direction still open, so a later slice from an edge can start the
      // picture.
      return 0;
    }
  }
  // Local copies, so that mirroring and the palette swap leave the caller's arrays alone. The
  // fourth plane is not passed on.
  const uint8_t* s[3] = {src[0], src[1], src[2]};
  int ss[3] = {src_stride[0], src_stride[1], src_stride[2]};
  uint8_t* d[3] = {dst[0], dst[1], dst[2]};
  int ds[3] = {dst_stride[0], dst_stride[1], dst_stride[2]};
  uint32_t palette[256];
  if (c->src_format == PIX_FMT_PAL8 && src[1] != nullptr) {
    // The converted palette lives on this stack frame, so the slice function must not keep the
    // pointer after it returns.
    qv_scaler_context::PaletteToYuv(src[1], palette);
    s[1] = reinterpret_cast<const uint8_t*>(palette);
  }
  if (c->slice_dir == 1) return c->scale_slice(c, s, ss, slice_y, slice_h, d, ds);

  // Bottom-up: run the mirrored picture top-down.
  const bool keep_palette = c->src_format == PIX_FMT_PAL8;
  // Index of the last chroma row in the slice; the next line does the same for the whole
  // destination picture.
  const int src_chroma_rows = (slice_h >> c->src_chroma_shift_y) - 1;
  const int dst_chroma_rows = (c->dst_height >> c->dst_chroma_shift_y) - 1;
  // Points each plane at its last row and negates its stride. A 16-row slice with stride 100
  // starts 1500 bytes further on and steps by -100. Plane 1 of a PAL8 source is a palette, not
  // rows, so it is neither moved nor reversed.
  for (int p = 0; p < 3; ++p) {
    if (!(p == 1 && keep_palette) && s[p] != nullptr)
      s[p] += static_cast<intptr_t>(p == 0 ? slice_h - 1 : src_chroma_rows) * ss[p];
    if (!(p == 1 && keep_palette)) ss[p] = -ss[p];
    if (d[p] != nullptr)
      d[p] += static_cast<intptr_t>(p == 0 ? c->dst_height - 1 : dst_chroma_rows) * ds[p];
    ds[p] = -ds[p];
  }
  // The slice position is mirrored as well: rows 464 to 479 of 480 become a slice at 480 - 464 -
  // 16 = 0, so the first one from the bottom is the first one handled.
  return c->scale_slice(c, s, ss, c->src_height - slice_y - slice_h, slice_h, d, ds);
}

// Accepts null and contexts whose creation stopped halfway.
void scaler_free_context(scaler_context_t* c) {
  if (c == nullptr) return;
  // The rings go before the context itself, because their sizes are read from it.
  qv_scaler_context::FreeRing(c->luma_lines, c->luma_ring_size);
  qv_scaler_context::FreeRing(c->chroma_lines, c->chroma_ring_size);
  int16_t* arrays[] = {c->h_luma_coeff, c->h_luma_pos, c->h_chroma_coeff, c->h_chroma_pos,
                       c->v_luma_coeff, c->v_luma_pos, c->v_chroma_coeff, c->v_chroma_pos};
  for (int16_t* a : arrays) scaler_free(a);
  scaler_free(c->yuv_table);
  scaler_free(c->conv_buffer);
  scaler_free(c->pair_lines);
  // Pairs with the std::calloc in scaler_create_context, while the rest was made by the scaler's
  // own allocator.
  std::free(c->accum_line);
  scaler_free(c);
}
