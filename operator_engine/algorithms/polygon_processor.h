// Drawn prompt regions as mask planes: an outline in picture pixels is
// mapped onto a model input's grid (convertCoordinates) and its inside is
// filled row by row with the even-odd rule (PolygonProcessor).
#pragma once

#include <cstdint>
#include <valarray>
#include <vector>

#include "records/qvpipe_output_records.h"

// An outline as the host draws it: int16 points in picture pixels.
struct vp_prompt_outline_t {
  union {
    const qvpipe_point_s16_t* points;  // point_num points
    uint64_t points_slot;
  };
  int32_t point_num;
  int32_t reserved0;
};
static_assert(sizeof(vp_prompt_outline_t) == 16, "outline");

struct vpsam_point_t {
  float x;
  float y;
};

// A polygon in model-input pixels, in outline order.
struct vpsam_polygon_t {
  std::vector<vpsam_point_t> points;
  int32_t count = 0;
};

// Maps the outline of a `width` x `height` picture onto a `blob_width` x
// `blob_height` input: stretched to the whole input, or (`resize_longest_side`
// non-zero, square inputs only) scaled by the longer side. 0; -2 after an
// Error line for a picture without pixels, a non-square input with the
// flag, or a point at or past the target's right or bottom edge. `out` is
// rewritten in every case.
int32_t convertCoordinates(const vp_prompt_outline_t& outline, int32_t width, int32_t height,
                           vpsam_polygon_t* out, int32_t blob_width, int32_t blob_height,
                           int32_t resize_longest_side);

class PolygonProcessor {
 public:
  // Writes int(value) as a float into the rows of `mask` (`width` values
  // per row) that lie inside `polygon`. Spans and rows outside the mask are
  // clipped; a polygon without a non-horizontal side logs an Error line and
  // writes nothing. Keeps its edge table between calls; one thread at a
  // time.
  void fillPolygonRegion(const vpsam_polygon_t& polygon, std::valarray<float>& mask, int32_t width,
                         float value);

 private:
  struct PolygonEdge {
    float x;       // on the current row; starts at the upper end
    float slope;   // dx per row
    float y_top;   // the larger y
    int32_t rows;  // rows the edge still spans
  };
  std::vector<PolygonEdge> edges_;
};
