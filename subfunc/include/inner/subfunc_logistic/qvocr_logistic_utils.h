// Plain helpers of the logistics sub-functions: the log level from the
// environment, a 3x3 perspective transform through the algorithm
// utilities, integer geometry on 16-bit points and polygons in the 0..1024
// rule space, plate texts to UTF-8 and site numbers of plate positions.
// No state of their own; any thread. A failed argument check logs
// "<condition> failed at <file>:<line>." (Warning, "OCR_FUNC") and returns
// kLogisticParamError.
#pragma once

#include <cstdint>
#include <map>

#include "qvivs_pic_img.h"

constexpr int kLogisticParamError = -15;
// Size of the result buffers of the text conversions.
constexpr int kLogisticTextBytes = 128;
// Longest input of the text conversions.
constexpr int kLogisticTextMaxInput = 32;
// Log module of the helpers' own trace lines.
#define QVOCR_LOGISTIC_UTILS_LOG_MODULE "QVOCR_LOGISTIC_UTILS"

struct LogisticFrameSize {
  int32_t width;
  int32_t height;
};

// Prints the compiled-in debug level, reads `env_name` as a decimal level
// and, for 1..6, sets the level of `tag` (and at 5 or 6 that of
// "QVOCR_LOGISTIC_UTILS"). Returns the parsed value, 0 when unset.
// `owner` only names the caller in trace lines.
int SetLogLevelFromEnv(const void* owner, const char* env_name, const char* tag);

// Maps the points of `ptr_input` through the 3x3 matrix `map_mat`
// (a qvop_matrix_t) into `ptr_output`; coordinates are rounded by
// truncating value + 0.4.
int PerspectiveWithH(void* alg_handle, void* map_mat, const qvivs_image_region_t* ptr_input,
                     qvivs_image_region_t* ptr_output);
// Estimates into `map_mat` (3x3) the perspective transform of the four
// input points onto the four target points, then maps the input through it
// as a check.
int GetPerspectiveH(void* alg_handle, const qvivs_image_region_t* ptr_input,
                    const qvivs_image_region_t* ptr_target, void* map_mat);

// Orders four points as top-left, top-right, bottom-right, bottom-left.
int OrderQuadPoints(const qvivs_image_region_t* ptr_input, qvivs_image_region_t* ptr_output);
// 1 when the rectangle is a proper one that touches the frame, else 0.
int IsRectValid(const qvivs_image_rect_t* rect, const LogisticFrameSize* size);
int MidPoint(qvivs_image_point_t a, qvivs_image_point_t b, qvivs_image_point_t* ptr_output);
// Scales frame coordinates to the 0..1024 space (0 for a zero frame side).
int PolygonTo1024(const LogisticFrameSize* size, const qvivs_image_region_t* ptr_input,
                  qvivs_image_region_t* ptr_output);
// 1 when the point lies inside (or on the edges of) the convex polygon.
int IsPointInConvexPolygon(qvivs_image_point_t point, const qvivs_image_region_t* polygon);
// The point of the line through p1 and p2 whose `axis` ('X' or 'Y')
// coordinate is `value`. 0, or -1 when the line gives no such point; any
// other axis: 0 and nothing written.
int LinePointAt(qvivs_image_point_t p1, qvivs_image_point_t p2, int32_t value, char axis,
                qvivs_image_point_t* ptr_output);

// GBK code (first byte in bits 0-7) -> UTF-8 bytes (first in bits 0-7) of
// the province and plate characters.
const std::map<uint32_t, uint32_t>& PlateProvinceTable();
// Writes the UTF-8 text of `gbk_length` GBK bytes into the 128-byte
// `ptr_result` (zero-filled). Bytes up to 'Z' are copied; other pairs go
// through the plate table, U+FFFD for a code it lacks or a cut-off pair.
int GbkToUtf8(const uint8_t* ptr_gbk, uint8_t* ptr_result, int32_t gbk_length);
// Writes the UTF-8 text of `utf_length` code points into the 128-byte
// `ptr_result` (zero-filled, always terminated). Code points of 0x110000
// or more are skipped.
int Utf32ToUtf8(const uint32_t* ptr_utf, uint8_t* ptr_result, int32_t utf_length);
// The site of each of n points: its place 1..n when the points are
// ordered by x, then y (equal points in input order).
int SortPointSites(const qvivs_image_point_t* ptr_input_points, int32_t* ptr_out_site, int32_t n);
// 1 when the width x height bytes of a and b are equal, else 0.
int BytesEqual(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height);
