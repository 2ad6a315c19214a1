// Planar YUV of every chroma subsampling to YUV 4:2:0 (planar, or
// semi-planar in either chroma order), in the three csc modes: one routine
// instantiated per source geometry, range mode and chroma placement.
// Chroma that several source samples feed is the mode's map of their plain
// sum: a box mean rounded half up for "default", the range map in one step
// otherwise.
#include <cassert>
#include <cstring>

#include "algutils/ScaleConvertKernels.h"
#include "algutils/common/ScaleConvertMaps.h"

namespace algutils {
namespace scale_convert_planar {

using namespace scale_convert_maps;

// Turns one band of a planar YUV picture into YUV 4:2:0 per call: two image rows, or four for
// kYuv9. Band copies or maps the luma rows, then walks the chroma columns, getting each value from
// ChromaValue and storing it with PutChroma in the row that ChromaRowAt gives for the placement.
// Geometry, range mode and placement are template arguments, so the choices between them are
// settled at compile time. Nothing is kept between calls, so a caller has to pass plane pointers
// already moved to the band it wants.
enum class Source { kYuv420, kYuv444, kYuv422, kYuv440, kYuv411, kYuv9, kYuv410 };

// YUV9 chroma covers four image rows, so its band is four rows and it
// fills two destination chroma rows per call.
constexpr int BandRows(Source s) { return s == Source::kYuv9 ? 4 : 2; }
// Sources with a quarter-width chroma row: each source value (or vertical
// pair) serves two neighbouring destination columns.
constexpr bool QuarterWidth(Source s) {
  // The answer also sets the divisor of the width that Band asserts, 4 for these and 2 for the
  // rest, and picks which of its two column loops is compiled.
  return s == Source::kYuv411 || s == Source::kYuv9 || s == Source::kYuv410;
}

// The chroma value at destination column k (half-width sources) or source
// column k (quarter-width sources) of one plane; `step` reaches the band's
// second source chroma row where the geometry has one.
template <Source S, class Mode>
inline int32_t ChromaValue(const uint8_t* c, int32_t step, int32_t k) {
  // One source sample gives the value, so step is not used and no second chroma row is read.
  if constexpr (S == Source::kYuv420 || S == Source::kYuv9 || S == Source::kYuv410) {
    // The template argument is the number of samples in the sum, and it must match the terms
    // passed, or the mode would scale the value wrongly.
    return Mode::template Chroma<1>(c[k]);
  } else if constexpr (S == Source::kYuv444) {
    // Four bytes add up to at most 1020 in int, so nothing overflows. Dividing once matters: 10,
    // 10, 10 and 11 sum to 41 and give 10 in KeepRange, while averaging by pairs would give 10 and
    // 11 and then 11.
    return Mode::template Chroma<4>(c[2 * k] + c[2 * k + 1] + c[step + 2 * k] +
                                    c[step + 2 * k + 1]);
  } else if constexpr (S == Source::kYuv422 || S == Source::kYuv411) {
    // Chroma here has a row for each image row, so the two rows of the band are joined at the same
    // column k.
    return Mode::template Chroma<2>(c[k] + c[step + k]);
  } else {
    // Chroma here is full width but already half height, so the pair lies side by side in one row:
    // k = 3 reads columns 6 and 7, and step is not used.
    return Mode::template Chroma<2>(c[2 * k] + c[2 * k + 1]);  // YUV440
  }
}

// Luma keeps its resolution, so each source byte gives one destination byte. The count is the
// picture width and not the row step, which leaves padding after the row untouched.
template <class Mode>
inline void LumaRow(uint8_t* dst, const uint8_t* src, int32_t width) {
  // A mode that keeps values needs no map per pixel, so the row is copied whole. memcpy requires
  // that the two rows do not overlap.
  if constexpr (Mode::kKeepsValues) {
    std::memcpy(dst, src, static_cast<size_t>(width));
  } else {
    // The result is narrowed without a clamp, so a mode's Luma has to return 0 to 255 by itself
    // for each possible byte.
    for (int32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(Mode::Luma(src[x]));
  }
}

// Converts one band of width luma pixels. src holds the Y, U and V planes in that order, and each
// step is the distance in bytes from one row of its plane to the next.
template <Source S, class Mode, Placement P>
void Band(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst,
          const int32_t* dst_step, int32_t width) {
  // A negative width must not get past here: LumaRow would turn it into a huge size_t for memcpy.
  if (width <= 0) return;
  // The driver keeps widths on both layouts' alignments; another width
  // would leave the last chroma columns unwritten.
  assert(width % (QuarterWidth(S) ? 4 : 2) == 0);
  // For kYuv9 this touches four rows, so both source and destination need four valid luma rows
  // from the given pointers on.
  for (int32_t row = 0; row < BandRows(S); ++row)
    LumaRow<Mode>(dst[0] + row * dst_step[0], src[0] + row * src_step[0], width);

  const uint8_t* u = src[1];
  const uint8_t* v = src[2];
  // U and V have steps of their own, so the two planes may be padded differently.
  const int32_t u_step = src_step[1], v_step = src_step[2];
  // The placement decides whether U and V go to two planes or alternate in one, so the loops below
  // are the same for all three layouts.
  const ChromaRowOut out = ChromaRowAt<P>(dst, dst_step, 0);
  if constexpr (QuarterWidth(S)) {
    // A kYuv9 sample covers four image rows but a 4:2:0 chroma row covers two, so its values also
    // fill row 1. For the other two sources this is row 0 again and is not written through.
    const ChromaRowOut lower = ChromaRowAt<P>(dst, dst_step, S == Source::kYuv9 ? 1 : 0);
    // A width of 16 gives 4 source columns, which fill destination columns 0 to 7.
    const int32_t columns = width / 4;
    for (int32_t j = 0; j < columns; ++j) {
      // Computed once and then stored repeatedly, so the neighbouring columns hold identical
      // values.
      const int32_t u_value = ChromaValue<S, Mode>(u, u_step, j);
      const int32_t v_value = ChromaValue<S, Mode>(v, v_step, j);
      // Plain repetition without interpolation: j = 3 fills columns 6 and 7.
      PutChroma<P>(out, 2 * j, u_value, v_value);
      PutChroma<P>(out, 2 * j + 1, u_value, v_value);
      if constexpr (S == Source::kYuv9) {
        // With these two writes j = 3 reaches four places, columns 6 and 7 in both rows.
        PutChroma<P>(lower, 2 * j, u_value, v_value);
        PutChroma<P>(lower, 2 * j + 1, u_value, v_value);
      }
    }
  } else {
    // A width of 16 gives 8 columns. For sources with full-width chroma the highest index read is
    // then 2 * 7 + 1 = 15, the last source column.
    const int32_t columns = width / 2;
    for (int32_t k = 0; k < columns; ++k)
      PutChroma<P>(out, k, ChromaValue<S, Mode>(u, u_step, k), ChromaValue<S, Mode>(v, v_step, k));
  }
}

}  // namespace scale_convert_planar

// Each kernel is one instance of the band routine.
#define SCALE_CONVERT_PLANAR_KERNEL(name, source, mode, placement)                             \
  void name(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst,           \
            const int32_t* dst_step, int32_t width) {                                          \
    scale_convert_planar::Band<scale_convert_planar::Source::source, scale_convert_maps::mode, \
                               scale_convert_maps::Placement::placement>(src, src_step, dst,   \
                                                                         dst_step, width);     \
  }

// The suffix of a name goes with the mode (default with KeepRange, from_jpeg with FromJpeg,
// to_jpeg with ToJpeg) and the destination with the placement (YUV420 with kPlanar, YUV420SP with
// kUV, YUV420SP_VU with kVU). The compiler does not check this pairing, so a new entry has to keep
// it by hand.
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420_default, kYuv444, KeepRange, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420_from_jpeg, kYuv444, FromJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420_to_jpeg, kYuv444, ToJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420_default, kYuv422, KeepRange, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420_from_jpeg, kYuv422, FromJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420_to_jpeg, kYuv422, ToJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420_default, kYuv440, KeepRange, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420_from_jpeg, kYuv440, FromJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420_to_jpeg, kYuv440, ToJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420_default, kYuv411, KeepRange, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420_from_jpeg, kYuv411, FromJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420_to_jpeg, kYuv411, ToJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420_default, kYuv9, KeepRange, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420_from_jpeg, kYuv9, FromJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420_to_jpeg, kYuv9, ToJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420_default, kYuv410, KeepRange, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420_from_jpeg, kYuv410, FromJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420_to_jpeg, kYuv410, ToJpeg, kPlanar)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV420_to_YUV420SP_default, kYuv420, KeepRange, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV420_to_YUV420SP_from_jpeg, kYuv420, FromJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV420_to_YUV420SP_to_jpeg, kYuv420, ToJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV420_to_YUV420SP_VU_default, kYuv420, KeepRange, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV420_to_YUV420SP_VU_from_jpeg, kYuv420, FromJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV420_to_YUV420SP_VU_to_jpeg, kYuv420, ToJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420SP_default, kYuv444, KeepRange, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420SP_from_jpeg, kYuv444, FromJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420SP_to_jpeg, kYuv444, ToJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420SP_VU_default, kYuv444, KeepRange, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420SP_VU_from_jpeg, kYuv444, FromJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV444_to_YUV420SP_VU_to_jpeg, kYuv444, ToJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420SP_default, kYuv422, KeepRange, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420SP_from_jpeg, kYuv422, FromJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420SP_to_jpeg, kYuv422, ToJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420SP_VU_default, kYuv422, KeepRange, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420SP_VU_from_jpeg, kYuv422, FromJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV422_to_YUV420SP_VU_to_jpeg, kYuv422, ToJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420SP_default, kYuv440, KeepRange, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420SP_from_jpeg, kYuv440, FromJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420SP_to_jpeg, kYuv440, ToJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420SP_VU_default, kYuv440, KeepRange, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420SP_VU_from_jpeg, kYuv440, FromJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV440_to_YUV420SP_VU_to_jpeg, kYuv440, ToJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420SP_default, kYuv411, KeepRange, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420SP_from_jpeg, kYuv411, FromJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420SP_to_jpeg, kYuv411, ToJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420SP_VU_default, kYuv411, KeepRange, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420SP_VU_from_jpeg, kYuv411, FromJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV411_to_YUV420SP_VU_to_jpeg, kYuv411, ToJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420SP_default, kYuv9, KeepRange, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420SP_from_jpeg, kYuv9, FromJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420SP_to_jpeg, kYuv9, ToJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420SP_VU_default, kYuv9, KeepRange, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420SP_VU_from_jpeg, kYuv9, FromJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV9_to_YUV420SP_VU_to_jpeg, kYuv9, ToJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420SP_default, kYuv410, KeepRange, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420SP_from_jpeg, kYuv410, FromJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420SP_to_jpeg, kYuv410, ToJpeg, kUV)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420SP_VU_default, kYuv410, KeepRange, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420SP_VU_from_jpeg, kYuv410, FromJpeg, kVU)
SCALE_CONVERT_PLANAR_KERNEL(Cvt_YUV410_to_YUV420SP_VU_to_jpeg, kYuv410, ToJpeg, kVU)

#undef SCALE_CONVERT_PLANAR_KERNEL

}  // namespace algutils
