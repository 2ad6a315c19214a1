// The image analysis behind the X-ray bag cutter: background level,
// darkness feature and its integral image, column segments and their
// joining, cutting along the belt, and the vertical extent of each bag.
// Bags are dark on a bright belt. Everything works on the caller's buffers
// (XrayCutbagWork); nothing is allocated here. Not thread-safe per
// workspace; distinct workspaces may be used concurrently.
#pragma once

#include <cstddef>
#include <cstdint>

namespace subfunc_xray {

constexpr int kCutbagStep = 2;  // sampling step in columns and rows
constexpr int kCutbagProfileLength = 4096;
constexpr int kCutbagProfileRoom = kCutbagProfileLength + 200;
constexpr int kCutbagProfileGuard = 100;
constexpr int32_t kCutbagGuardValue = 0x7fffffff;
constexpr int kCutbagListCapacity = 1000;
constexpr int kCutbagProfileBuffers = 5;
constexpr int kCutbagIntegralBuffers = 2;
constexpr size_t kCutbagIntegralBytes = 0x4000000;
constexpr int32_t kCutbagSideMinimum = 180;
constexpr int32_t kCutbagMainRowThreshold = 2;
constexpr int32_t kCutbagSideRowThreshold = 4;

// Column marks of markProfileSegments.
constexpr int32_t kCutbagMarkNone = 0;
constexpr int32_t kCutbagMarkSmall = 1;
constexpr int32_t kCutbagMarkBig = 2;
constexpr int32_t kCutbagMarkJoined = 3;
constexpr int32_t kCutbagEndMarker = 20000;

struct XrayCutRect {
  int16_t x0;
  int16_t y0;
  int16_t x1;
  int16_t y1;
};

// An 8-bit luminance plane; pixel (x, y) at data[y * stride + x].
struct XrayPlane {
  const uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t stride;
};

// A region in pixels, both ends inside the picture.
struct XrayRegion {
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
};

// The integral image of one detection region: entry (i, j) at
// data[i * columns + j] sums the feature over sample rows 0..i and sample
// columns 0..j.
struct XrayIntegral {
  int32_t* data;
  int32_t columns;
  int32_t rows;
  XrayRegion region;
};

// The buffers of one view. Profiles hold kCutbagProfileRoom entries; the
// lists hold kCutbagListCapacity entries.
struct XrayCutbagWork {
  int32_t* integral[kCutbagIntegralBuffers];
  int32_t* column_profile;
  int32_t* marks;
  int32_t* markers;
  int32_t* row_profile;
  int32_t* scratch;
  XrayCutRect* bags;
  int32_t* bag_force;
  int32_t bag_count;
  XrayCutRect* boxes;
  int32_t* box_force;
  int32_t box_count;
};

// Settings of one cut.
struct XrayCutSettings {
  int32_t force_cut_ratio;    // 1..99 percent, else 40 %
  int32_t delay;              // maximum gap length in pixels
  int32_t texture_threshold;  // boxes scoring below it are dropped
  bool force_trim;            // the belt stood still long enough
};

// The mode of the four border histograms less 8 (at least 10, at most 230);
// -1 with "bg_pixel_thr %d NOT SUPPORTED\n" when below `minimum`.
int estimateBackgroundThreshold(const XrayPlane& plane, const XrayRegion& region, int32_t minimum);

// The feature of one pixel against background threshold `background`.
inline int32_t CutbagFeature(int32_t background, int32_t pixel) {
  if (pixel <= 11) return 10;
  const int32_t value = background + 64 - pixel;
  return value > 0 ? value >> 6 : 0;
}

// Fills `integral` (data set by the caller, room for 64 MiB) over `region`
// sampled every second row and column; columns and rows are 0 for a region
// narrower or lower than 2 pixels.
void computeFeatureIntegral(const XrayPlane& plane, const XrayRegion& region, int32_t background,
                            XrayIntegral* integral);

// Weights 2,3,3,4,5,4,3,3,2 over 29, truncated; the first and last four
// entries stay; fewer than 9 entries stay unchanged. `scratch` holds n.
void smoothProfile9(int32_t* profile, int32_t n, int32_t* scratch);

// Column profile of `integral` into work->column_profile (smoothed), then
// the segments, their marks and markers, the joins and the bridges of big
// segments. `direction` <= 0 joins left to right, > 0 right to left;
// `delay_columns` is the maximum gap in profile columns. Returns the
// number of profile columns.
int32_t markProfileSegments(const XrayIntegral& integral, int32_t direction, int32_t delay_columns,
                            XrayCutbagWork* work);

// The segment, join and bridge steps on a given (already smoothed) profile
// of n entries; `marks` and `markers` are overwritten.
void markSegmentsOfProfile(int32_t* profile, int32_t n, int32_t direction, int32_t delay_columns,
                           int32_t* marks, int32_t* markers, int32_t* scratch);

// One side of a small segment's gap: the distance to the nearest marked
// column within the delay (0 when none and the window has its full
// length, -1 when none and the profile ends first), that column's mark and
// the largest mark of the window.
struct XrayGapSide {
  int32_t distance;
  int32_t nearest_mark;
  int32_t largest_mark;
};

// What joining a small segment does: raise the gap to the nearest marked
// column on a side (fit), raise the whole delay window (to the edge), and
// mark the segment joined (3).
struct XrayJoinAction {
  bool left_fit;
  bool right_fit;
  bool left_to_edge;
  bool right_to_edge;
  bool join;
};

// The join rules: `direction` <= 0 favours the left neighbour, > 0 the
// right one.
XrayJoinAction DecideJoin(int32_t direction, const XrayGapSide& left, const XrayGapSide& right);

// Cuts the column profile into bags appended to work->bags (at most
// kCutbagListCapacity; more are dropped with a warning). `roi_width` is the
// region of interest's width in pixels.
void splitBagsForward(const int32_t* profile, int32_t n, const XrayRegion& region,
                      int32_t roi_width, int32_t force_cut_ratio, XrayCutbagWork* work);
void splitBagsBackward(const int32_t* profile, int32_t n, const XrayRegion& region,
                       int32_t roi_width, int32_t force_cut_ratio, XrayCutbagWork* work);

// The smoothed row profile of `bag` from the integral image into
// work->row_profile; returns its length.
int32_t rowProfile(const XrayIntegral& integral, const XrayCutRect& bag, XrayCutbagWork* work);

// What filterBagBox looks at besides the row profile.
struct XrayBoxContext {
  const XrayPlane* plane;
  const XrayIntegral* integral;  // used by the force trim only
  int32_t texture_threshold;
  int32_t row_threshold;
  int32_t background;
  bool force_trim;
};

// Vertical extent and acceptance of one bag; a kept box is merged into or
// appended to work->boxes. Returns true when a box was kept.
bool filterBagBox(const int32_t* profile, int32_t rows, const XrayCutRect& bag, int32_t force,
                  const XrayBoxContext& context, XrayCutbagWork* work);

// Texture score of a box (every fourth row and column against the pixels
// two columns right and two rows below).
float CutbagTextureScore(const XrayPlane& plane, const XrayCutRect& box, int32_t background);

// Appends a box, or merges it with the last one when they overlap more
// than 5 % of the narrower width. False when the list is full.
bool appendMergedBox(const XrayCutRect& box, int32_t force, XrayCutbagWork* work);

// Main-view cut of one detection region: threshold, feature, segments,
// split, then a box per bag. `background_setting` 0 estimates it with
// `dark_minimum`. `direction` chooses the join order, `offset` the split.
// Leaves the boxes in work->boxes (bag count back to 0).
void cutRegionBags(const XrayPlane& plane, const XrayRegion& region, int32_t roi_width,
                   int32_t background_setting, int32_t dark_minimum, int32_t direction,
                   float offset, int32_t integral_index, const XrayCutSettings& settings,
                   XrayCutbagWork* work);

// The side view's smoothed row profile of `bag` straight from the picture;
// returns its length.
int32_t sideRowProfile(const XrayPlane& plane, const XrayCutRect& bag, int32_t background,
                       XrayCutbagWork* work);

}  // namespace subfunc_xray
