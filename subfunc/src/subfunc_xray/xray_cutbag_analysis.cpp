/*
 * Finds bag boxes in a grayscale plane by projecting a per-pixel feature onto columns, cutting the
 * column profile into bags, then trimming each bag by its row profile. cutRegionBags drives the
 * sequence: background level, feature integral, smoothed and marked column profile, split into
 * bags, and finally a filter per bag that appends or merges boxes. The steps pass data through one
 * XrayCutbagWork, whose scratch and profile arrays are overwritten by several of them, so the
 * order of calls matters. Marking changes the profile itself: gaps between nearby segments are
 * raised so that the splitters run straight across them. Indices are sample columns or rows,
 * kCutbagStep pixels apart, until a box is built in pixels.
 */
#include "subfunc_xray/xray_cutbag_analysis.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ocr_func_log.h"

namespace subfunc_xray {
namespace {

constexpr int32_t kSegmentFloor = 3;
constexpr int32_t kProfileThreshold = 2;
// Lies above kSegmentFloor and kProfileThreshold, so a raised gap no longer ends a run in the
// splitters. It also lies below kForceFeature, so a cut through a gap raised to exactly this value
// is not flagged as forced.
constexpr int32_t kFitValue = 10;
constexpr int64_t kKeptRunSum = 420;
constexpr int32_t kForceFeature = 21;
constexpr int32_t kMinRunRows = 8;
constexpr int32_t kMinBoxSide = 8;
constexpr int32_t kWideBox = 300;

// The strict comparison resolves ties to the lowest value, and an empty histogram gives 0.
int32_t ModeOf(const int32_t (&histogram)[256]) {
  int32_t mode = 0;
  for (int32_t v = 1; v < 256; ++v) {
    if (histogram[v] > histogram[mode]) mode = v;
  }
  return mode;
}

// There is no bounds check; callers must keep x and y inside the plane.
uint8_t PixelAt(const XrayPlane& plane, int32_t x, int32_t y) {
  return plane
      .data[static_cast<size_t>(y) * static_cast<size_t>(plane.stride) + static_cast<size_t>(x)];
}

// Both ends are inclusive, and nothing happens when from is greater than to, as for a segment that
// starts at column 1 or ends at the last one. Taking the maximum means a fit never lowers a value.
void RaiseTo(int32_t* profile, int32_t from, int32_t to) {
  for (int32_t i = from; i <= to; ++i) profile[i] = std::max(profile[i], kFitValue);
}

bool IsSmallMark(int32_t mark) { return mark == kCutbagMarkSmall || mark == kCutbagMarkJoined; }

// The nearest marked column left (right) of a segment within the delay.
XrayGapSide LookLeft(const int32_t* marks, int32_t h, int32_t delay) {
  XrayGapSide window{0, 0, 0};
  const int32_t low = std::max(1, h - delay);
  bool found = false;
  for (int32_t c = h - 1; c >= low; --c) {
    if (marks[c] != kCutbagMarkNone && !found) {
      found = true;
      window.distance = h - c;
      window.nearest_mark = marks[c];
    }
    // Taken over the whole window, so a larger mark lying behind the nearest one still counts.
    window.largest_mark = std::max(window.largest_mark, marks[c]);
  }
  if (!found) window.distance = h - delay >= 1 ? 0 : -1;
  return window;
}

XrayGapSide LookRight(const int32_t* marks, int32_t e, int32_t delay, int32_t last) {
  XrayGapSide window{0, 0, 0};
  const int32_t high = std::min(e + delay, last);
  bool found = false;
  for (int32_t c = e + 1; c <= high; ++c) {
    if (marks[c] != kCutbagMarkNone && !found) {
      found = true;
      window.distance = c - e;
      window.nearest_mark = marks[c];
    }
    window.largest_mark = std::max(window.largest_mark, marks[c]);
  }
  if (!found) window.distance = e + delay <= last ? 0 : -1;
  return window;
}

// The fits of one small segment [h, e].
struct SegmentFits {
  int32_t* profile;
  int32_t* marks;
  int32_t h;
  int32_t e;
  int32_t delay;
  int32_t last;

  void Left(int32_t dl) const {
    const int32_t from = std::max(1, h - dl);
    RaiseTo(profile, from, h - 1);
    OCR_FUNC_LOGD("fit left_gap,  [%d %d]\n", from, h - 1);
  }
  void Right(int32_t dr) const {
    const int32_t to = std::min(e + dr, last);
    RaiseTo(profile, e + 1, to);
    OCR_FUNC_LOGD("fit right_gap,  [%d %d]\n", e + 1, to);
  }
  void LeftToEdge() const {
    // Chosen when LookLeft returned -1, so h - delay is below 1 and the raise starts at column 1.
    const int32_t from = std::max(1, h - delay);
    RaiseTo(profile, from, h - 1);
    OCR_FUNC_LOGD("fit left_gap,  [%d %d]\n", from, h - 1);
  }
  void RightToEdge() const {
    RaiseTo(profile, e + 1, std::min(e + delay, last));
    OCR_FUNC_LOGD("fit right_gap,  [%d delay_len%d]\n", e + 1, delay);
  }
  void Join() const {
    for (int32_t c = h; c <= e; ++c) marks[c] = kCutbagMarkJoined;
    OCR_FUNC_LOGD("bagsize %d,fit left_gap,  [%d %d]\n", e - h + 1, h, e);
  }
};

void ApplyJoin(const SegmentFits& fits, const XrayJoinAction& action, int32_t dl, int32_t dr) {
  if (action.left_to_edge) fits.LeftToEdge();
  if (action.right_to_edge) fits.RightToEdge();
  if (action.left_fit) fits.Left(dl);
  if (action.right_fit) fits.Right(dr);
  if (action.join) fits.Join();
}

// Big segments bridge gaps that hold only small marks within the delay.
void BridgeBigSegments(int32_t* profile, const int32_t* marks, int32_t n, int32_t direction,
                       int32_t delay) {
  OCR_FUNC_LOGD("dirction %d\n", direction);
  const int32_t last = n - 1;
  if (direction > 0) {
    for (int32_t i = 0; i < last; ++i) {
      if (marks[i] != kCutbagMarkBig || marks[i + 1] != kCutbagMarkNone) continue;
      const int32_t high = std::min(i + delay, last);
      bool big = false;
      int32_t unmarked = 0;
      for (int32_t c = i + 1; c <= high; ++c) {
        big = big || marks[c] >= kCutbagMarkBig;
        unmarked += marks[c] == kCutbagMarkNone ? 1 : 0;
      }
      OCR_FUNC_LOGD("find_bigbag12 %d find_nobag %d %d %d\n", big ? 1 : 0, unmarked, i, high);
      // An entirely unmarked window of full length is a real gap and stays open. A window clipped
      // by the picture edge holds fewer than delay columns, so it can never reach that count and
      // is bridged even when it has no marks. With delay 0 both counts are 0 and nothing is
      // raised.
      if (big || unmarked == delay) continue;
      const int32_t stop = std::min(i + delay, n);
      for (int32_t c = i + 1; c < stop && marks[c] < kCutbagMarkBig; ++c) {
        profile[c] = std::max(profile[c], kFitValue);
      }
    }
    return;
  }
  if (n < 3) return;
  for (int32_t c = last; c >= 2; --c) {
    if (marks[c] != kCutbagMarkBig || marks[c - 1] != kCutbagMarkNone) continue;
    // Gives c - delay, but not less than 1. With c = 20 and delay = 5 the window is columns 19 to
    // 15; with c = 4 it is 3 to 1.
    const int32_t low = std::max(0, c - delay - 1) + 1;
    bool big = false;
    int32_t unmarked = 0;
    for (int32_t t = c - 1; t >= low; --t) {
      big = big || marks[t] >= kCutbagMarkBig;
      unmarked += marks[t] == kCutbagMarkNone ? 1 : 0;
    }
    OCR_FUNC_LOGD("%d find_bigbag %d find_nobag %d %d \n", c, big ? 1 : 0, unmarked, low);
    if (big || unmarked == delay) continue;
    int32_t t = c - 1;
    for (; t >= low && marks[t] < kCutbagMarkBig; --t) {
      profile[t] = std::max(profile[t], kFitValue);
    }
    OCR_FUNC_LOGD("t = %d \n", t);
  }
}

// A bag spans the full height of the region; filterBagBox narrows it vertically later. A false
// result means the list is full, and both splitters then stop.
bool AppendBag(XrayCutbagWork* work, int32_t x0, int32_t x1, const XrayRegion& region,
               int32_t force) {
  if (work->bag_count >= kCutbagListCapacity) {
    OCR_FUNC_LOGW("xray cutbag: more than %d bags in a region, rest dropped\n",
                  kCutbagListCapacity);
    return false;
  }
  work->bags[work->bag_count] = {static_cast<int16_t>(x0), static_cast<int16_t>(region.y0),
                                 static_cast<int16_t>(x1), static_cast<int16_t>(region.y1)};
  work->bag_force[work->bag_count] = force;
  ++work->bag_count;
  return true;
}

struct RunLengths {
  int32_t minimum;
  int32_t middle;
  int32_t maximum;
};

// Converts shares of the region-of-interest width into sample columns. A ratio outside 1 to 99
// falls back to 40 percent, and a smaller valid ratio has no effect because 40 percent is also the
// lower limit of the maximum: for a width of 1000, ratio 60 gives 600 pixels but ratio 20 gives
// 400, before division by kCutbagStep.
RunLengths LengthsOf(int32_t roi_width, int32_t force_cut_ratio, float minimum_share) {
  const int32_t w = std::max(0, roi_width);
  const float force = force_cut_ratio >= 1 && force_cut_ratio <= 99
                          ? static_cast<float>(force_cut_ratio) / 100.0f
                          : 0.4f;
  const auto share = [w](float f) { return static_cast<int32_t>(f * static_cast<float>(w)); };
  return {share(minimum_share) / kCutbagStep, share(0.3f) / kCutbagStep,
          std::max(share(force), share(0.4f)) / kCutbagStep};
}

// The sum of the feature over sample columns c0..c1 of sample row r.
int64_t RowSpan(const XrayIntegral& integral, int32_t r, int32_t c0, int32_t c1) {
  const int32_t* row = integral.data + static_cast<size_t>(r) * integral.columns;
  int64_t sum = row[c1] - (c0 > 0 ? row[c0 - 1] : 0);
  if (r > 0) {
    const int32_t* above = row - integral.columns;
    sum -= above[c1] - (c0 > 0 ? above[c0 - 1] : 0);
  }
  return sum;
}

int32_t ClampTo(int64_t value, int32_t low, int32_t high) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(value, low), high));
}

int32_t SaturatedInt(int64_t value) { return ClampTo(value, INT32_MIN, INT32_MAX); }

// Columns of the box's rows whose feature marks material; the trimmed
// horizontal extent, or false when too little is left.
bool ForceTrim(const XrayBoxContext& context, XrayCutRect* box, XrayCutbagWork* work) {
  const XrayIntegral& integral = *context.integral;
  if (integral.columns <= 0 || integral.rows <= 0) return true;
  const XrayRegion& region = integral.region;
  const int32_t c0 = ClampTo((box->x0 - region.x0) / kCutbagStep, 0, integral.columns - 1);
  const int32_t c1 = ClampTo((box->x1 - region.x0) / kCutbagStep, c0, integral.columns - 1);
  const int32_t r0 = ClampTo((box->y0 - region.y0) / kCutbagStep, 0, integral.rows - 1);
  const int32_t r1 = ClampTo((box->y1 - region.y0) / kCutbagStep, r0, integral.rows - 1);
  int32_t* columns = work->scratch;
  const int32_t n = c1 - c0 + 1;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t c = c0 + j;
    const int32_t* bottom = integral.data + static_cast<size_t>(r1) * integral.columns;
    int64_t sum = bottom[c] - (c > 0 ? bottom[c - 1] : 0);
    if (r0 > 0) {
      const int32_t* top = integral.data + static_cast<size_t>(r0 - 1) * integral.columns;
      sum -= top[c] - (c > 0 ? top[c - 1] : 0);
    }
    columns[j] = SaturatedInt(sum);
  }
  int32_t first = -1;
  int32_t last = -1;
  for (int32_t j = 0; j < n;) {
    // A run opens above 5 but continues while the sum stays above kSegmentFloor, so small dips do
    // not break it. Sums of 0, 4, 6, 4, 4, 2 give one run over indices 2 to 4. Runs of a single
    // column are ignored, and gaps between accepted runs stay inside the box.
    if (columns[j] <= 5) {
      ++j;
      continue;
    }
    const int32_t start = j;
    while (j < n && columns[j] > kSegmentFloor) ++j;
    if (j - start >= 2) {
      if (first < 0) first = start;
      last = j - 1;
    }
  }
  int32_t x_left = box->x0;
  int32_t x_right = box->x1;
  // Without an accepted run the box keeps its original extent and is not rejected for that reason.
  if (first >= 0) {
    x_left = box->x0 + kCutbagStep * first;
    x_right = box->x0 + kCutbagStep * (last + 1);
  }
  // Snaps to the old edge when within one pixel of it, and also pulls back an end that whole
  // sample steps carried past it.
  if (x_right >= box->x1 - 1) x_right = box->x1;
  const int32_t width = context.plane->width;
  std::printf("xray_debug filter [%d,%d] rectbag [%d,%d,%d,%d]\n", x_left, x_right, box->x0,
              box->y0, box->x1, box->y1);
  // The margin is 0.2 percent of the picture width, truncated to whole pixels. For a picture 400
  // wide it is 0, so only an empty extent is rejected.
  if (x_left >= x_right - static_cast<int32_t>(static_cast<float>(width) * 0.002f)) return false;
  box->x0 = static_cast<int16_t>(std::max(0, x_left));
  box->x1 = static_cast<int16_t>(std::min(x_right, width - 1));
  return true;
}

}  // namespace

// Distances follow LookLeft and LookRight: 0 for nothing in range, -1 for the edge, otherwise
// columns to the nearest mark. When both sides have a mark, the nearer gap is closed
// unconditionally and the farther one only if its nearest mark is small or joined. The direction
// settles ties: equal distances favour the right side for direction <= 0 and the left side
// otherwise.
XrayJoinAction DecideJoin(int32_t direction, const XrayGapSide& left, const XrayGapSide& right) {
  XrayJoinAction action{};
  const int32_t dl = left.distance;
  const int32_t dr = right.distance;
  if (direction <= 0) {
    if (dl == 0) {
      action.right_fit = dr >= 1;
    } else if (dl == -1) {
      action.left_to_edge = true;
      action.right_fit = dr >= 1;
    } else if (dr <= 0) {
      // Only the left side has a mark here; an edge on the right is not extended to in this
      // direction.
      action.left_fit = true;
    } else if (dr > dl) {
      action.left_fit = true;
      action.right_fit = IsSmallMark(right.nearest_mark);
      // For example dl = 3, dr = 5, a small mark nearest on the right and a largest left mark of
      // at least 2: both gaps are raised and the segment is re-marked as joined.
      action.join = action.right_fit && left.largest_mark >= 2;
    } else {
      action.left_fit = IsSmallMark(left.nearest_mark);
      action.right_fit = true;
    }
    return action;
  }
  if (dr == 0) {
    action.left_fit = dl >= 1;
  } else if (dr == -1) {
    action.right_to_edge = true;
    action.left_fit = dl >= 1;
  } else if (dl <= 0) {
    action.right_fit = true;
  } else if (dl > dr) {
    action.left_fit = IsSmallMark(left.nearest_mark);
    action.right_fit = true;
    action.join = right.largest_mark >= 2;
  } else {
    action.left_fit = true;
    action.right_fit = IsSmallMark(right.nearest_mark);
    action.join = action.right_fit && right.largest_mark >= 2;
  }
  return action;
}

// Takes the most frequent value along two rows and two columns, at one eighth and seven eighths of
// the width, and keeps the brightest of the four. A line mostly covered by dark material therefore
// does not pull the level down. Modes of 245, 240, 90 and 245 give 245 - 8 = 237, which is capped
// at 230. A level below minimum returns -1. The region must lie inside the plane.
int estimateBackgroundThreshold(const XrayPlane& plane, const XrayRegion& region, int32_t minimum) {
  int32_t rows[2][256] = {};
  int32_t columns[2][256] = {};
  const int32_t span = region.x1 - region.x0 + 1;
  const int32_t column_x[2] = {region.x0 + static_cast<int32_t>(static_cast<float>(span) * 0.125f),
                               region.x0 + static_cast<int32_t>(static_cast<float>(span) * 0.875f)};
  const int32_t row_y[2] = {region.y0, std::max(region.y0, region.y1 - 1)};
  for (int k = 0; k < 2; ++k) {
    for (int32_t x = region.x0; x <= region.x1; ++x) ++rows[k][PixelAt(plane, x, row_y[k])];
    const int32_t x = std::min(column_x[k], region.x1);
    for (int32_t y = region.y0; y <= region.y1; ++y) ++columns[k][PixelAt(plane, x, y)];
  }
  const int32_t top = std::max(std::max(ModeOf(rows[0]), ModeOf(rows[1])),
                               std::max(ModeOf(columns[0]), ModeOf(columns[1])));
  const int32_t threshold = std::max(10, top - 8);
  if (threshold >= minimum) return std::min(threshold, 230);
  OCR_FUNC_LOGW("bg_pixel_thr %d NOT SUPPORTED\n", threshold);
  return -1;
}

// Cell (i, j) holds the feature sum over sample rows 0 to i and columns 0 to j. Rows are packed
// with a stride of exactly columns, so readers must use integral->columns, and data must have room
// for rows times columns values.
void computeFeatureIntegral(const XrayPlane& plane, const XrayRegion& region, int32_t background,
                            XrayIntegral* integral) {
  integral->region = region;
  // The sizes stay 0 for a region less than two pixels wide or high, which later steps read as no
  // data.
  integral->columns = 0;
  integral->rows = 0;
  if (region.x1 - region.x0 < 1 || region.y1 - region.y0 < 1) return;
  const int32_t columns = (region.x1 - region.x0 + 1) / kCutbagStep;
  const int32_t rows = (region.y1 - region.y0 + 1) / kCutbagStep;
  int32_t* data = integral->data;
  for (int32_t i = 0; i < rows; ++i) {
    const uint8_t* line = plane.data + static_cast<size_t>(region.y0 + kCutbagStep * i) *
                                           static_cast<size_t>(plane.stride);
    int32_t* out = data + static_cast<size_t>(i) * columns;
    const int32_t* above = i > 0 ? out - columns : nullptr;
    int32_t running = 0;
    for (int32_t j = 0; j < columns; ++j) {
      running += CutbagFeature(background, line[region.x0 + kCutbagStep * j]);
      out[j] = above != nullptr ? above[j] + running : running;
    }
  }
  integral->columns = columns;
  integral->rows = rows;
}

// The weights add up to 29, so a flat profile keeps its level, while a lone spike of 29 becomes 5
// at its own place. The four values at either end stay unsmoothed, as does a whole profile shorter
// than 9. The copy in scratch is needed because each result must use the original neighbours, not
// ones already smoothed.
void smoothProfile9(int32_t* profile, int32_t n, int32_t* scratch) {
  static const int32_t kWeights[9] = {2, 3, 3, 4, 5, 4, 3, 3, 2};
  if (n < 9) return;
  std::memcpy(scratch, profile, sizeof(int32_t) * static_cast<size_t>(n));
  for (int32_t i = 4; i <= n - 5; ++i) {
    int64_t sum = 0;
    for (int k = 0; k < 9; ++k) sum += int64_t{kWeights[k]} * scratch[i - 4 + k];
    profile[i] = static_cast<int32_t>(static_cast<float>(sum) / 29.0f);
  }
}

// Works in two passes: the first marks every long enough run as small or big, the second closes
// gaps around the small ones. All marks must exist before the second pass because each small
// segment looks to both sides. Big segments are bridged last, when joins have already changed the
// marks.
void markSegmentsOfProfile(int32_t* profile, int32_t n, int32_t direction, int32_t delay_columns,
                           int32_t* marks, int32_t* markers, int32_t* scratch) {
  std::fill(marks, marks + n, 0);
  std::fill(markers, markers + n, 0);
  const int32_t last = n - 1;
  int32_t small_count = 0;
  int32_t i = 0;
  while (i < n) {
    if (profile[i] <= kSegmentFloor) {
      ++i;
      continue;
    }
    const int32_t b = i;
    while (i < last && profile[i] > kSegmentFloor) ++i;
    // Column i closes the run: it counts in the sum but not in the length or the marks. A run that
    // reaches the end therefore leaves the last column unmarked.
    const int32_t length = i - b;
    int64_t sum = 0;
    for (int32_t c = b; c <= i; ++c) sum += profile[c];
    if (length > 4 && sum > 5) {
      // A big segment needs at least 25 columns and a sum of 2000, and also either 45 columns or a
      // sum of 3000. A sum of 2500 over 30 columns is small, but over 50 columns it is big.
      const bool small = sum < 2000 || length < 25 || (sum < 3000 && length < 45);
      for (int32_t c = b; c < i; ++c) marks[c] = small ? kCutbagMarkSmall : kCutbagMarkBig;
      if (small) {
        ++small_count;
        markers[b] = small_count;
        markers[i - 1] = kCutbagEndMarker + small_count;
        // Start and end pairs are stored from index 2 on, since numbering starts at 1. Each
        // recorded segment uses up at least six profile columns, so the pairs fit into a scratch
        // array as long as the profile.
        scratch[2 * small_count] = b;
        scratch[2 * small_count + 1] = i - 1;
        OCR_FUNC_LOGD("small start_p end_p %d %d\n", b, i - 1);
      } else {
        OCR_FUNC_LOGD("big start_p end_p %d %d\n", b, i - 1);
      }
    }
    ++i;
  }
  const int32_t delay = delay_columns;
  for (int32_t step = 0; step < small_count; ++step) {
    // Goes left to right for direction <= 0 and right to left otherwise. Marks changed by a join
    // are seen by the segments that follow, so the order affects the result.
    const int32_t k = direction <= 0 ? step + 1 : small_count - step;
    const SegmentFits fits{profile, marks, scratch[2 * k], scratch[2 * k + 1], delay, last};
    const XrayGapSide left = LookLeft(marks, fits.h, delay);
    const XrayGapSide right = LookRight(marks, fits.e, delay, last);
    const XrayJoinAction action = DecideJoin(direction, left, right);
    ApplyJoin(fits, action, left.distance, right.distance);
  }
  BridgeBigSegments(profile, marks, n, direction, delay);
}

// Returns the number of valid columns, which the splitters need as their limit. The smoothing is
// finished with work->scratch before the marking reuses it for segment ends.
int32_t markProfileSegments(const XrayIntegral& integral, int32_t direction, int32_t delay_columns,
                            XrayCutbagWork* work) {
  const int32_t n = std::min(integral.columns, kCutbagProfileLength);
  int32_t* profile = work->column_profile;
  std::fill(profile, profile + kCutbagProfileRoom, 0);
  if (n <= 0 || integral.rows <= 0) return 0;
  for (int32_t j = 0; j < n; ++j) {
    // Sample rows after the first: the last integral row less the first.
    const int32_t* first = integral.data;
    const int32_t* final_row =
        integral.data + static_cast<size_t>(integral.rows - 1) * integral.columns;
    // Differences between neighbouring columns of the integral isolate column j.
    const int64_t total = final_row[j] - (j > 0 ? final_row[j - 1] : 0);
    const int64_t top = first[j] - (j > 0 ? first[j - 1] : 0);
    profile[j] = SaturatedInt(total - top);
  }
  smoothProfile9(profile, n, work->scratch);
  markSegmentsOfProfile(profile, n, direction, delay_columns, work->marks, work->markers,
                        work->scratch);
  return n;
}

// Scans left to right and turns each run into one or more bags. A run opens above
// kProfileThreshold but ends only below it, so a value equal to the threshold neither opens nor
// closes one. Dips before the minimum length are passed over. After a cut, scanning resumes just
// behind it, so a long run is divided repeatedly.
void splitBagsForward(const int32_t* profile, int32_t n, const XrayRegion& region,
                      int32_t roi_width, int32_t force_cut_ratio, XrayCutbagWork* work) {
  const RunLengths lengths = LengthsOf(roi_width, force_cut_ratio, 0.012f);
  int32_t o = 0;
  while (o < n) {
    if (profile[o] <= kProfileThreshold) {
      ++o;
      continue;
    }
    int32_t u = o;
    int64_t sum = profile[o];
    while (u < n - 1) {
      ++u;
      sum += profile[u];
      if (profile[u] < kProfileThreshold && u - o >= lengths.minimum) break;
    }
    int32_t force = 0;
    if (u - o < lengths.maximum) {
      OCR_FUNC_LOGD("abnormal 3 %d,%d cur_feature %d\n", o, u, profile[u]);
    } else {
      // Too long a run is cut at its lowest column within a window, the first such column on a
      // tie. With middle 150, maximum 200, minimum 6 and a run from 0 to 500, columns 150 to 193
      // are searched. The initial cut is limited to u so that it stays a valid index if the window
      // is empty.
      const int32_t from = o + lengths.middle;
      const int32_t to = std::min(o + lengths.maximum - lengths.minimum, u + 1);
      int32_t cut = std::min(from, u);
      for (int32_t c = from; c < to; ++c) {
        if (profile[c] < profile[cut] || c == from) cut = c;
      }
      u = cut;
      // A high value at the cut means it passes through material instead of a gap; the flag
      // travels with the bag to its box.
      force = profile[u] >= kForceFeature ? 1 : 0;
      OCR_FUNC_LOGD("abnormal 2222 %d,%d ,MAX_BAG_LEN%d cur_feature %d\n", o, u, lengths.maximum,
                    profile[u]);
    }
    // The sum covers the whole scanned run, including any part beyond the cut.
    if (sum > kKeptRunSum) {
      const int32_t x0 = region.x0 + kCutbagStep * o;
      const int32_t x1 = std::min(region.x0 + kCutbagStep * u, region.x1);
      if (!AppendBag(work, x0, x1, region, force)) return;
    }
    o = u + 1;
  }
}

// Mirrors splitBagsForward from the right end, so bags are appended right to left. The minimum
// length is half as large a share of the width, 0.006 instead of 0.012.
void splitBagsBackward(const int32_t* profile, int32_t n, const XrayRegion& region,
                       int32_t roi_width, int32_t force_cut_ratio, XrayCutbagWork* work) {
  const RunLengths lengths = LengthsOf(roi_width, force_cut_ratio, 0.006f);
  int32_t s = n - 1;
  while (s >= 0) {
    if (profile[s] <= kProfileThreshold) {
      --s;
      continue;
    }
    int32_t a = s;
    int64_t sum = profile[s];
    while (a > 0) {
      --a;
      sum += profile[a];
      if (profile[a] < kProfileThreshold && s - a >= lengths.minimum) break;
    }
    int32_t force = 0;
    int32_t x0 = 0;
    if (s - a < lengths.maximum) {
      OCR_FUNC_LOGD("abnormal 22 %d,%d\n", s, a);
      // Starts one pixel left of the sample, except at the first sample, where that would leave
      // the region.
      x0 = kCutbagStep * a < 1 ? region.x0 : region.x0 + kCutbagStep * a - 1;
    } else {
      const int32_t from = s - lengths.middle;
      // An exclusive lower bound. With s = 500, a = 0, middle 150, maximum 200 and minimum 3,
      // columns 350 down to 304 are searched, and a tie keeps the rightmost.
      const int32_t to = std::max(s + lengths.minimum - lengths.maximum, a - 1);
      int32_t cut = std::max(from, a);
      for (int32_t c = from; c > to; --c) {
        if (profile[c] < profile[cut] || c == from) cut = c;
      }
      a = cut;
      force = profile[a] >= kForceFeature ? 1 : 0;
      OCR_FUNC_LOGD("abnormal 1 %d,%d\n", s, a);
      x0 = region.x0 + kCutbagStep * a;
    }
    if (sum > kKeptRunSum) {
      const int32_t x1 = std::min(region.x0 + kCutbagStep * s, region.x1);
      if (!AppendBag(work, x0, x1, region, force)) return;
    }
    s = a - 1;
  }
}

// Entry r belongs to pixel row region.y0 + kCutbagStep * r, which filterBagBox relies on when it
// turns runs back into pixels from bag.y0. Overwrites work->row_profile and work->scratch.
int32_t rowProfile(const XrayIntegral& integral, const XrayCutRect& bag, XrayCutbagWork* work) {
  int32_t* profile = work->row_profile;
  std::fill(profile, profile + kCutbagProfileRoom, 0);
  if (integral.columns <= 0 || integral.rows <= 0) return 0;
  const XrayRegion& region = integral.region;
  const int32_t c0 = ClampTo((bag.x0 - region.x0) / kCutbagStep, 0, integral.columns - 1);
  const int32_t c1 = ClampTo((bag.x1 - region.x0) / kCutbagStep, c0, integral.columns - 1);
  const int32_t rows = std::min(integral.rows, kCutbagProfileLength);
  for (int32_t r = 0; r < rows; ++r) profile[r] = SaturatedInt(RowSpan(integral, r, c0, c1));
  smoothProfile9(profile, rows, work->scratch);
  return rows;
}

// Builds the same kind of profile directly from pixels, without an integral, starting at bag.y0.
int32_t sideRowProfile(const XrayPlane& plane, const XrayCutRect& bag, int32_t background,
                       XrayCutbagWork* work) {
  int32_t* profile = work->row_profile;
  std::fill(profile, profile + kCutbagProfileRoom, 0);
  int32_t rows = 0;
  for (int32_t y = bag.y0; y <= bag.y1 && rows < kCutbagProfileLength; y += kCutbagStep) {
    int64_t sum = 0;
    for (int32_t x = bag.x0; x < bag.x1; x += kCutbagStep) {
      // Each 64 levels of darkness add one. With background 200, a pixel of 201 counts 0, 200
      // counts 1, 136 counts 2 and 0 counts 4.
      const int32_t value = background + 64 - PixelAt(plane, x, y);
      sum += value > 0 ? value >> 6 : 0;
    }
    profile[rows++] = SaturatedInt(sum);
  }
  smoothProfile9(profile, rows, work->scratch);
  return rows;
}

// Sums the strong brightness steps on a grid of every fourth pixel, comparing each with the pixels
// two to the right and two below. The loops stop two short of the box end so that these reads stay
// inside it.
float CutbagTextureScore(const XrayPlane& plane, const XrayCutRect& box, int32_t background) {
  const int32_t width = box.x1 - box.x0;
  const int32_t height = box.y1 - box.y0;
  const float a = static_cast<float>(background - 10);
  float grip = 0;
  const auto add = [&](int32_t p, int32_t q) {
    const int32_t smaller = std::min(p, q);
    // A step counts when it exceeds 15 and its darker side is below a. Darker pixels weigh more:
    // with background 210, a is 200, and the pair 100 and 150 adds 1.5. If a is 0 or less no pixel
    // passes the test, so the division is not reached.
    if (std::abs(p - q) > 15 && static_cast<float>(smaller) < a) {
      grip += 1.0f + (a - static_cast<float>(smaller)) / a;
    }
  };
  for (int32_t dy = 0; dy < height - 2; dy += 4) {
    const int32_t y = box.y0 + dy;
    for (int32_t x = box.x0; x < box.x1 - 2; x += 4) {
      const int32_t p = PixelAt(plane, x, y);
      add(p, PixelAt(plane, x + 2, y));
      add(p, PixelAt(plane, x, y + 2));
    }
  }
  // Sides up to 128 share the factor 16; a longest side of 256 halves it to 8.
  const float side = static_cast<float>(std::max(128, std::max(width, height)));
  return 128.0f / side * grip * 16.0f;
}

// Compares only with the last kept box, so it depends on neighbouring bags arriving one after
// another. Only horizontal overlap counts: a kept box over 0 to 100 and a new one over 90 to 150
// share 10 of the narrower 60, about 17 percent, and become their union. Merging is tried before
// the capacity check, so it still works when the list is full.
bool appendMergedBox(const XrayCutRect& box, int32_t force, XrayCutbagWork* work) {
  if (work->box_count > 0) {
    XrayCutRect& kept = work->boxes[work->box_count - 1];
    const int32_t narrower = std::min(kept.x1 - kept.x0, box.x1 - box.x0);
    const int32_t common = std::min(kept.x1, box.x1) - std::max(kept.x0, box.x0);
    if (narrower > 0 && static_cast<float>(common) / static_cast<float>(narrower) > 0.05f) {
      kept = {std::min(kept.x0, box.x0), std::min(kept.y0, box.y0), std::max(kept.x1, box.x1),
              std::max(kept.y1, box.y1)};
      int32_t& kept_force = work->box_force[work->box_count - 1];
      kept_force = std::max(kept_force, force);
      OCR_FUNC_LOGD("bag_exist = %d,%d [%d,%d,%d,%d],force %d\n", work->box_count - 1,
                    work->box_count, kept.x0, kept.y0, kept.x1, kept.y1, kept_force);
      return true;
    }
  }
  if (work->box_count >= kCutbagListCapacity) {
    OCR_FUNC_LOGW("xray cutbag: more than %d boxes in a region, rest dropped\n",
                  kCutbagListCapacity);
    return false;
  }
  work->boxes[work->box_count] = box;
  work->box_force[work->box_count] = force;
  ++work->box_count;
  return true;
}

// Reduces a bag to the rows between its first and last accepted runs, then applies size, texture
// and optional trimming tests. A false result leaves the box list unchanged.
bool filterBagBox(const int32_t* profile, int32_t rows, const XrayCutRect& bag, int32_t force,
                  const XrayBoxContext& context, XrayCutbagWork* work) {
  const int32_t threshold = context.row_threshold;
  const int32_t picture_height = context.plane->height;
  int32_t top = INT32_MAX;
  int32_t bottom = INT32_MIN;
  int32_t i = 0;
  while (i < rows) {
    if (profile[i] <= threshold) {
      ++i;
      continue;
    }
    int32_t length = 1;
    int32_t above = 1;
    int32_t k = i + 1;
    bool reached_end = k >= rows;
    for (; k < rows; ++k) {
      // A run cannot end before kMinRunRows rows, so early dips are absorbed; above counts how
      // many rows really exceed the threshold.
      if (profile[k] <= threshold && length >= kMinRunRows) break;
      ++length;
      above += profile[k] > threshold ? 1 : 0;
      if (k == rows - 1) reached_end = true;
    }
    const int32_t j = i + length - 1;
    const int32_t start = i;
    i = k + 1;
    // Drops runs of minimum length that are mostly dips, and next, runs touching the last row with
    // too few strong rows.
    if (length == kMinRunRows && above < 5) continue;
    if (reached_end && above <= kMinRunRows) continue;
    const int32_t run_top = std::max(0, bag.y0 + kCutbagStep * start);
    const int32_t run_bottom = std::min(bag.y0 + kCutbagStep * j, picture_height - 1);
    // Also keeps span above zero for the divisions that follow.
    if (run_bottom <= run_top) continue;
    int64_t sum = 0;
    for (int32_t r = start; r <= j; ++r) sum += profile[r];
    const float span = static_cast<float>(run_bottom - run_top);
    const float mean = 2.0f * static_cast<float>(sum) / span;
    const float density =
        (2.0f * static_cast<float>(sum) * 2.0f / span) / static_cast<float>(bag.x1 - bag.x0 + 1);
    const float share = span / static_cast<float>(rows) / 2.0f;
    // Rejects faint runs and those that are both very dense and almost as tall as the profile. A
    // sum of 200 over a span of 100 has a mean of 4 and is dropped.
    if (mean < 5.0f || (density > 3.2f && share > 0.95f)) {
      OCR_FUNC_LOGD("mean_value =%.2f mean_value_hight =%.2f len %.2f\n", static_cast<double>(mean),
                    static_cast<double>(density), static_cast<double>(share));
      continue;
    }
    top = std::min(top, run_top);
    bottom = std::max(bottom, run_bottom);
  }
  // The starting values keep top above bottom until some run is accepted.
  if (top > bottom) return false;
  XrayCutRect box{bag.x0, static_cast<int16_t>(top), bag.x1, static_cast<int16_t>(bottom)};
  const int32_t width = box.x1 - box.x0;
  const int32_t height = box.y1 - box.y0;
  if (height < kMinBoxSide || width < kMinBoxSide) return false;
  if (width > kWideBox) {
    std::printf("xray_debug filter maybe error [%d] rectbag [%d,%d,%d,%d]\n", width, box.x0, box.y0,
                box.x1, box.y1);
  }
  const float score = CutbagTextureScore(*context.plane, box, context.background);
  if (static_cast<float>(context.texture_threshold) > score) {
    if (width > kWideBox) {
      std::printf("xray_debug filter maybe error sum_grip thresh:%.2f,%.2f,%d\n",
                  static_cast<double>(context.texture_threshold), static_cast<double>(score),
                  width);
      std::printf("xray_debug filter maybe error [%d] rectbag [%d,%d,%d,%d]\n", width, box.x0,
                  box.y0, box.x1, box.y1);
    }
    return false;
  }
  // Runs after the texture test, so the score always refers to the untrimmed width. Contexts
  // without an integral skip the trim.
  if (context.force_trim && context.integral != nullptr && !ForceTrim(context, &box, work)) {
    return false;
  }
  return appendMergedBox(box, force, work);
}

// A background_setting of 0 requests an estimate. direction steers the marking while the sign of
// offset selects the splitter, independently of each other. box_count is not reset here, so
// successive calls collect into one list, and a first box may merge with the last one of the
// previous call.
void cutRegionBags(const XrayPlane& plane, const XrayRegion& region, int32_t roi_width,
                   int32_t background_setting, int32_t dark_minimum, int32_t direction,
                   float offset, int32_t integral_index, const XrayCutSettings& settings,
                   XrayCutbagWork* work) {
  const int32_t background = background_setting != 0
                                 ? background_setting
                                 : estimateBackgroundThreshold(plane, region, dark_minimum);
  OCR_FUNC_LOGD("background thresh:%d\n", background);
  XrayIntegral integral{work->integral[integral_index], 0, 0, region};
  computeFeatureIntegral(plane, region, background, &integral);
  // The delay setting is in pixels and is converted to sample columns here.
  const int32_t n = markProfileSegments(integral, direction, settings.delay / kCutbagStep, work);
  work->bag_count = 0;
  if (offset <= 0) {
    splitBagsForward(work->column_profile, n, region, roi_width, settings.force_cut_ratio, work);
  } else {
    splitBagsBackward(work->column_profile, n, region, roi_width, settings.force_cut_ratio, work);
  }
  const XrayBoxContext context{
      &plane,     &integral,          settings.texture_threshold, kCutbagMainRowThreshold,
      background, settings.force_trim};
  for (int32_t b = 0; b < work->bag_count; ++b) {
    // The row profile is shared by all bags, so each must be filtered before the next one is
    // computed.
    const int32_t rows = rowProfile(integral, work->bags[b], work);
    filterBagBox(work->row_profile, rows, work->bags[b], work->bag_force[b], context, work);
  }
  work->bag_count = 0;
}

}  // namespace subfunc_xray
