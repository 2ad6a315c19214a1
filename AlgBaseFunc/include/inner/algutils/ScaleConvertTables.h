// The constant tables behind ScaleConvert: the plane layout of every colour
// space it handles, the row kernel of every (source, destination, csc mode)
// triple it converts, and the YUV range row functions.
#pragma once

#include <stdint.h>

namespace algutils {

// Csc mode codes; they index the kernel slots of a table row.
constexpr int32_t kCscDefault = 0;
constexpr int32_t kCscFromJpeg = 1;
constexpr int32_t kCscToJpeg = 2;
constexpr int kCscModeCount = 3;

constexpr int kScaleConvertMaxPlanes = 4;

// One plane of a layout: the plane is the image size divided by the two
// divisors, each of its pixels `bytes_per_pixel` bytes.
struct ColorSpacePlane {
  int32_t width_divisor;
  int32_t height_divisor;
  int32_t bytes_per_pixel;
};

// The planes of one colour-space code; entries beyond plane_count are zero.
struct ColorSpaceLayout {
  int32_t color_space;
  int32_t plane_count;
  ColorSpacePlane planes[kScaleConvertMaxPlanes];
};
static_assert(sizeof(ColorSpaceLayout) == 56, "14 words");

// Largest width divisor / height divisor of the layout's planes.
int32_t HorizontalAlignment(const ColorSpaceLayout& layout);
int32_t VerticalAlignment(const ColorSpaceLayout& layout);

constexpr int kColorSpaceLayoutCount = 23;
extern const ColorSpaceLayout ColorSpaceLayoutTable[kColorSpaceLayoutCount];

// The layout of `color_space`, or null for a code outside the table.
const ColorSpaceLayout* FindColorSpaceLayout(int32_t color_space);

// Converts one band of rows (the larger vertical alignment of the two
// layouts). src/dst: per-plane pointers to the band's first row (null beyond
// the plane count); steps: per-plane row distances in bytes; width: image
// pixels per row, a multiple of both horizontal alignments. Reads only the
// source band, writes every byte of the destination band and nothing else;
// never allocates, logs or fails; width <= 0 does nothing.
using ScaleConvertRowKernel = void(const uint8_t* const* src, const int32_t* src_step,
                                   uint8_t* const* dst, const int32_t* dst_step, int32_t width);
using ScaleConvertRowFunc = ScaleConvertRowKernel*;

struct ScaleConvertTableRow {
  int32_t src_color_space;
  int32_t dst_color_space;
  ScaleConvertRowFunc kernels[kCscModeCount];  // by csc mode; null: no conversion
};

constexpr int kScaleConvertTableRows = 84;
extern const ScaleConvertTableRow ScaleConvertTable[kScaleConvertTableRows];

// The kernel for the pair in `csc_mode`'s slot; null when the pair has no
// row, the slot is empty or the mode is not 0..2.
ScaleConvertRowFunc FindScaleConvertKernel(int32_t src_color_space, int32_t dst_color_space,
                                           int32_t csc_mode);

// Transforms `count` bytes of one plane row, each on its own; count <= 0
// does nothing.
using YuvRangeRowFunc = void (*)(uint8_t* dst, const uint8_t* src, int32_t count);

// Index: csc mode for plane 0 (luma), 3 + csc mode for every other plane.
constexpr int kYuvRangeTableSize = 6;
extern const YuvRangeRowFunc YuvRangeTable[kYuvRangeTableSize];

}  // namespace algutils
