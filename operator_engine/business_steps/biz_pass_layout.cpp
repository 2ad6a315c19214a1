/*
 * Rebuilds a fixed page layout from ruling lines and from the points where they cross. One path
 * clusters horizontal segments into lines, sorts them and derives the header band; the other
 * intersects the two dilated masks, labels the overlaps and takes their centres as grid points.
 * BizPassPolygons joins both into one list whose order carries the meaning: BizPassPolygonClass
 * works from the position alone. Adding, dropping or reordering a polygon therefore changes the
 * classes of those after it.
 */
#include "business_steps/biz_pass_layout.h"

#include <cmath>
#include <cstring>

#include "business_steps/biz_roi_math.h"
#include "business_steps/biz_sort.h"
#include "qvop_buffer.h"

namespace {

constexpr float kPassLineRowTolerance = 10.0f;
constexpr double kPassMinSegmentLength = 5.0;
constexpr int32_t kPassHeaderMinLines = 6;
// Compared with the sum of a line's two end rows, so 194 stands for a mid-row of 97.
constexpr int32_t kPassHeaderMinRowSum = 194;
constexpr int32_t kPassCcmAreaMin = 2;
constexpr unsigned int kPassLabelRecordBytes = 4000;
constexpr std::size_t kPassTopPoints = 9;
// The 9 top points plus 6 columns of 3 points, which is a table of 2 cell rows.
constexpr std::size_t kPassMinPoints = 27;
constexpr int32_t kPassTableColumns = 5;

double PassLength(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const double dx = static_cast<double>(x1) - x0;
  const double dy = static_cast<double>(y1) - y0;
  return std::sqrt(dx * dx + dy * dy);
}

double PassLineLength(const qvivs_image_rect_t& line) {
  return PassLength(line.ul.x, line.ul.y, line.lr.x, line.lr.y);
}

qvivs_image_point_t PassPoint(int32_t x, int32_t y) {
  return qvivs_image_point_t{BizRoiSat16(x), BizRoiSat16(y)};
}

// Destroys the matrices and buffer of one crossing search, whichever exist.
struct PassScratch {
  // Handles stay null until created, so BizCrossingPoints can return early at any stage and leave
  // the release to the destructor.
  qvop_matrix_t wide = nullptr;
  qvop_matrix_t tall = nullptr;
  qvop_matrix_t labels = nullptr;
  qvop_buffer_t stats = nullptr;
  ~PassScratch() {
    if (labels != nullptr) QVOP_Matrix_Destroy(labels);
    if (stats != nullptr) QVOP_Buffer_Destroy(stats);
    if (wide != nullptr) QVOP_Matrix_Destroy(wide);
    if (tall != nullptr) QVOP_Matrix_Destroy(tall);
  }
};

int32_t PassDilate(void* alg_handle, qvop_matrix_t from, qvop_matrix_t to, int32_t kx, int32_t ky) {
  qvivs_alg_utils_dilate_erode_param_tag param;
  std::memset(&param, 0, sizeof(param));
  param.kernel_x = kx;
  param.kernel_y = ky;
  param.point_x = -1;
  param.point_y = -1;
  param.binary_value = 1;
  void* src[1] = {from};
  void* dst[1] = {to};
  return QVIVS_ALG_Utils_Dilate(alg_handle, src, 1, dst, &param);
}

BizPassQuad PassQuad(qvivs_image_point_t a, qvivs_image_point_t b, qvivs_image_point_t c,
                     qvivs_image_point_t d) {
  return BizPassQuad{{a, b, c, d}};
}

}  // namespace

void BizClusterLines(const std::vector<BizLineSegment>& segments,
                     std::vector<qvivs_image_rect_t>* lines) {
  std::vector<bool> used(segments.size(), false);
  for (std::size_t s = 0; s < segments.size(); ++s) {
    if (used[s]) continue;
    used[s] = true;
    const BizLineSegment& start = segments[s];
    // The starter is not tested for length, so a segment shorter than 5 can still form a line of
    // its own.
    qvivs_image_rect_t line{{start.x0, start.y0}, {start.x1, start.y1}};
    const float start_row = (static_cast<float>(start.y0) + start.y1) / 2.0f;
    for (std::size_t j = 0; j < segments.size(); ++j) {
      if (used[j]) continue;
      const BizLineSegment& other = segments[j];
      const float row = (static_cast<float>(other.y0) + other.y1) / 2.0f;
      // Rows are compared with the starter's, not with the growing line's, so a line cannot drift:
      // a starter at row 100 takes one at 108, but one at 112 is left to start another line.
      if (std::fabs(start_row - row) > kPassLineRowTolerance) continue;
      if (PassLength(other.x0, other.y0, other.x1, other.y1) < kPassMinSegmentLength) continue;
      used[j] = true;
      // The end's row moves together with its column, so the line may tilt when the segments lie
      // on different rows.
      if (other.x0 < line.ul.x) line.ul = qvivs_image_point_t{other.x0, other.y0};
      if (other.x1 > line.lr.x) line.lr = qvivs_image_point_t{other.x1, other.y1};
    }
    lines->push_back(line);
  }
}

void BizSortLines(std::vector<qvivs_image_rect_t>* lines) {
  BizMergeSort(*lines, BizBoxCentreBandLess());
}

// Needs the order given by BizSortLines, because the entries at l - 1 and l - 2 are taken as the
// lines above line l.
BizPassQuad BizHeaderBand(const std::vector<qvivs_image_rect_t>& lines) {
  BizPassQuad header;
  std::memset(&header, 0, sizeof(header));
  if (lines.size() < static_cast<std::size_t>(kPassHeaderMinLines)) return header;
  int64_t longest = 0;
  for (const qvivs_image_rect_t& line : lines) {
    const int64_t length = BizRoiTrunc(PassLineLength(line));
    if (length > longest) longest = length;
  }
  // The comparison below is strict: with a longest length of 600 the threshold is 540, so 540 is
  // refused and 541 passes.
  const int64_t threshold = BizRoiTrunc(0.9 * static_cast<double>(longest));
  int32_t accepted = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const qvivs_image_rect_t& line = lines[l];
    if (BizRoiTrunc(PassLineLength(line)) > threshold &&
        static_cast<int32_t>(line.ul.y) + line.lr.y >= kPassHeaderMinRowSum) {
      ++accepted;
    }
    // Set again at every line while only one long line has been passed.
    if (accepted == 1 && l >= 2) {
      const qvivs_image_rect_t& e = lines[l];
      const int32_t top = static_cast<int32_t>(lines[l - 2].ul.y) + 8;
      const int32_t bottom = static_cast<int32_t>(lines[l - 1].lr.y) + 3;
      const int32_t right = static_cast<int32_t>(e.lr.x) - 2;
      header = PassQuad(PassPoint(e.ul.x, top), PassPoint(right, top), PassPoint(right, bottom),
                        PassPoint(e.ul.x, bottom));
    }
  }
  return header;
}

int32_t BizCrossingPoints(void* alg_handle, qvivs_sdk_utils_mem_hdl mem, qvop_matrix_t horizontal,
                          qvop_matrix_t vertical, std::vector<qvivs_image_point_t>* points) {
  const int32_t side = kBizLineMaskSide;
  PassScratch scratch;
  if (QVOP_Matrix_Create(&scratch.wide, side, side, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0) != 0 ||
      QVOP_Matrix_Create(&scratch.tall, side, side, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0) != 0) {
    return -1;
  }
  // Each mask is stretched along its own lines, so a horizontal and a vertical line that stop
  // slightly short of each other still overlap.
  if (PassDilate(alg_handle, horizontal, scratch.wide, 5, 1) != 0 ||
      PassDilate(alg_handle, vertical, scratch.tall, 1, 5) != 0) {
    return -1;
  }
  const auto* wide = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(scratch.wide, 0, 0));
  const auto* tall = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(scratch.tall, 0, 0));
  // The marks go into the caller's horizontal mask, whose dilated copy is already in scratch.wide;
  // the caller must have finished with the mask's lines by now.
  auto* crossings = static_cast<uint8_t*>(QVOP_Matrix_Ptr(horizontal, 0, 0));
  if (wide == nullptr || tall == nullptr || crossings == nullptr) return -1;
  QVOP_Matrix_Read(scratch.wide);
  QVOP_Matrix_Read(scratch.tall);
  QVOP_Matrix_Write(horizontal);
  const int32_t wide_step = QVOP_Matrix_Step(scratch.wide);
  const int32_t tall_step = QVOP_Matrix_Step(scratch.tall);
  const int32_t step = QVOP_Matrix_Step(horizontal);
  for (int32_t y = 0; y < side; ++y) {
    const uint8_t* a = wide + static_cast<std::ptrdiff_t>(y) * wide_step;
    const uint8_t* b = tall + static_cast<std::ptrdiff_t>(y) * tall_step;
    uint8_t* out = crossings + static_cast<std::ptrdiff_t>(y) * step;
    for (int32_t x = 0; x < side; ++x) out[x] = (a[x] == 255 && b[x] == 255) ? 255 : 0;
  }

  // The memset below clears side * side = 409600 bytes in one run, which needs label rows exactly
  // 640 bytes apart; hence side is passed here where the other matrices pass 0.
  if (QVOP_Matrix_Create(&scratch.labels, side, side, side, QVOP_MATRIX_8U, nullptr, nullptr, 0) !=
          0 ||
      QVOP_Buffer_Create(&scratch.stats, kPassLabelRecordBytes, nullptr, nullptr, 0) != 0) {
    return -1;
  }
  if (mem != nullptr) QVOP_Matrix_AddMemHandle(scratch.labels, mem);
  auto* labels = static_cast<uint8_t*>(QVOP_Matrix_Ptr(scratch.labels, 0, 0));
  if (labels == nullptr) return -1;
  QVOP_Matrix_Write(scratch.labels);
  std::memset(labels, 0, static_cast<std::size_t>(side) * side);
  void* src[1] = {horizontal};
  void* label_list[1] = {scratch.labels};
  void* stats_list[1] = {scratch.stats};
  if (QVIVS_ALG_Utils_CCL(alg_handle, src, 1, 8, kPassCcmAreaMin, side * side, label_list,
                          stats_list) != 0) {
    return -1;
  }
  QVOP_Buffer_Read(scratch.stats);
  unsigned int start = 0;
  unsigned int length = 0;
  QVOP_Buffer_GetActiveRange(scratch.stats, &start, &length);
  const auto* records = static_cast<const uint8_t*>(QVOP_Buffer_Ptr(scratch.stats));
  if (records == nullptr) return -1;
  // The count never passes what the buffer holds.
  const unsigned int record_bytes = sizeof(qvivs_alg_utils_CCL_output_label_info_t);
  unsigned int count = length / record_bytes;
  if (count > kPassLabelRecordBytes / record_bytes) count = kPassLabelRecordBytes / record_bytes;
  for (unsigned int i = 0; i < count; ++i) {
    qvivs_alg_utils_CCL_output_label_info_t record;
    // Copied out because the byte buffer is not known to be aligned for the record type.
    std::memcpy(&record, records + static_cast<std::size_t>(i) * record_bytes, sizeof(record));
    // The halves are whole numbers: a box from x 100 to 105 gives 102.
    points->push_back(PassPoint((static_cast<int32_t>(record.x_min) + record.x_end) / 2,
                                (static_cast<int32_t>(record.y_min) + record.y_end) / 2));
  }
  return 0;
}

bool BizPassPolygons(std::vector<qvivs_image_point_t>* points, const BizPassQuad& header,
                     std::vector<BizPassQuad>* polygons) {
  std::vector<qvivs_image_point_t>& p = *points;
  std::vector<qvivs_image_point_t> scratch;
  BizMergeSort(p, scratch, BizPointYLess());
  // The size test comes first because the subtraction is unsigned and would wrap below 9 points.
  // 27 and 33 points pass, 30 does not.
  if (p.size() < kPassMinPoints || (p.size() - kPassTopPoints) % 6 != 0) return false;
  std::vector<qvivs_image_point_t> top(p.begin(), p.begin() + kPassTopPoints);
  std::vector<qvivs_image_point_t> rest(p.begin() + kPassTopPoints, p.end());
  BizMergeSort(top, scratch, BizPointXBandLess());
  BizMergeSort(rest, scratch, BizPointXBandLess());
  // Goes in whatever it holds, so the cells keep the positions that BizPassPolygonClass expects.
  // For the same reason the caller passes an empty list.
  polygons->push_back(header);
  // After the sort the nine points are read as three columns of three, top to bottom. Starting at
  // 0, 3, 1, 4 yields the cells row by row, so the right-hand ones land at positions 2 and 4.
  for (std::size_t k : {0u, 3u, 1u, 4u})
    polygons->push_back(PassQuad(top[k], top[k + 3], top[k + 4], top[k + 1]));
  // The rest is read as six columns of n points. With n = 3, the cell at row 0, column 1 has
  // corners 3, 6, 7 and 4.
  const std::size_t n = rest.size() / 6;
  // The last row of points only closes the cells above it, so n rows of points give n - 1 rows of
  // cells.
  for (std::size_t r = 0; r + 1 < n; ++r) {
    for (std::size_t c = 0; c < static_cast<std::size_t>(kPassTableColumns); ++c) {
      polygons->push_back(PassQuad(rest[c * n + r], rest[(c + 1) * n + r],
                                   rest[(c + 1) * n + r + 1], rest[c * n + r + 1]));
    }
  }
  return true;
}

int32_t BizPassPolygonClass(std::size_t index) {
  if (index == 0) return 1;
  if (index == 2) return 101;
  if (index == 4) return 102;
  // Table cells start at position 5, five to a row. Positions 5 to 9 are the first row and
  // multiples of 5 the first column, and neither gets a class. Position 11 gives 1001, 14 gives
  // 1004, and 16 (k = 6) gives 1011.
  if (index > 10 && index % 5 != 0) {
    const int32_t k = static_cast<int32_t>(index) - 10;
    return 1000 + 10 * (k / 5) + k % 5;
  }
  return 0;
}
