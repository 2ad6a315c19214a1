// The stages of the table analysis between the extracted segments and the
// cell regions: repair (normalise, join, snap, straighten), redraw, ruling
// positions from the redrawn masks, and the 63 regions of an 8 x 12 table.
// Plain functions on caller data; one thread per call.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_line_masks.h"
#include "qvivs_pic_img.h"

// Coordinates not above 0 become 2 and those of 640 or more 638; then the
// two segments bounding all end points across the axis are appended (two
// vertical ones to horizontal segments, two horizontal ones to vertical
// segments). An empty list stays empty.
void BizNormaliseSegments(std::vector<BizLineSegment>* segments, BizLineAxis axis);

// For every ordered pair of different segments whose midpoints do not lie
// strictly inside the other's span, appends a segment joining each pair of
// their end points that are closer than 15 (after all pairs are seen).
void BizJoinSegments(std::vector<BizLineSegment>* segments);

// Moves the nearer end of `a` (the end point on a tie) to the crossing of
// the lines through `a` and `b` when both ends of `a` lie strictly on one
// side of `b` and that end is closer than 10 to the crossing.
void BizSnapSegment(BizLineSegment* a, const BizLineSegment& b);

// Every horizontal segment snapped to every vertical one, then that one to
// the horizontal one.
void BizSnapSegments(std::vector<BizLineSegment>* horizontal,
                     std::vector<BizLineSegment>* vertical);

// Steep segments become vertical at their mean x, the others horizontal at
// their mean y (integer means, truncated).
void BizStraightenSegments(std::vector<BizLineSegment>* segments);

// Draws `segment` into a 640 x 640 plane (rows `stride` bytes apart) with
// value 255, both ends included, after moving coordinates into 2 .. 638.
// 0, or -2 (logged) when the plane has no host address.
int32_t BizDrawSegment(uint8_t* plane, int32_t stride, const BizLineSegment& segment);

// Pixels above 200 of each row (`by_rows`) or of each column of a 640 x 640
// plane.
std::vector<int32_t> BizLineProfile(const uint8_t* plane, int32_t stride, bool by_rows);

// The ruling positions of a row (`columns` false) or column profile,
// ascending: weak positions dropped, then chosen from the end with a gap
// above 35 (above 20 for the first column position).
std::vector<int32_t> BizChooseRulings(std::vector<int32_t> profile, bool columns);

// The 60 cells and the three header and footer regions of a table of 8 row
// and 12 column rulings, in output order; empty for other counts.
std::vector<qvivs_image_rect_t> BizTableRegions(const std::vector<int32_t>& rows,
                                                const std::vector<int32_t>& columns);

// The class of region `index` of BizTableRegions.
int32_t BizTableRegionClass(std::size_t index);

// A mask region in the work record's region: scaled back, then clamped to
// 0 .. w and 0 .. h of `scale`.
qvivs_image_rect_t BizTableRegionToRoi(const BizMaskScale& scale, const qvivs_image_rect_t& region);
