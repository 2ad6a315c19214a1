// The stages of the pass layout analysis: horizontal segments clustered into
// lines, the header band from the long lines, the crossings of the two line
// masks, and the polygons of the top block and the table from the crossing
// grid. Plain functions on caller data; one thread per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "business_steps/biz_line_masks.h"
#include "qvivs_pic_img.h"

// A four-corner polygon of the layout, corners top-left, top-right,
// bottom-right, bottom-left.
struct BizPassQuad {
  qvivs_image_point_t points[4];
};

// Groups horizontal segments (x0 <= x1) into lines, boxes (x0, y0, x1, y1):
// each unused segment starts a line that takes every later unused segment
// of length 5 or more whose mid-row lies within 10 of the starter's; the
// line stretches to the leftmost and rightmost end taken.
void BizClusterLines(const std::vector<BizLineSegment>& segments,
                     std::vector<qvivs_image_rect_t>* lines);

// Lines by mid-row (rows within 7 by mid-column).
void BizSortLines(std::vector<qvivs_image_rect_t>* lines);

// The header band of the sorted lines: four (0, 0) points unless there are
// at least 6 lines; then set from line l and the two above it while exactly
// one line of 90 % of the longest length, below mid-row 97, has been seen
// (l >= 2).
BizPassQuad BizHeaderBand(const std::vector<qvivs_image_rect_t>& lines);

// Marks the crossings of the horizontal and vertical masks (each dilated
// along its lines by 5 pixels) in `horizontal`, labels them (8-connected,
// at least 2 pixels, at most 125 records) and appends each one's box centre
// to `points` in record order. 0, or -1 when a matrix or the labelling fails
// (points untouched then).
int32_t BizCrossingPoints(void* alg_handle, qvivs_sdk_utils_mem_hdl mem, qvop_matrix_t horizontal,
                          qvop_matrix_t vertical, std::vector<qvivs_image_point_t>* points);

// The layout polygons: the header, the four top cells, then the table cells
// row by row. False (nothing appended) unless the crossings form the grid
// of 9 + 6 x n points (n >= 3). Reorders `points`.
bool BizPassPolygons(std::vector<qvivs_image_point_t>* points, const BizPassQuad& header,
                     std::vector<BizPassQuad>* polygons);

// The class of polygon `index` of BizPassPolygons, or 0 when it is not
// output.
int32_t BizPassPolygonClass(std::size_t index);
