/*
 * Supplies the geometry, text and comparison helpers for the parking logic, along with the setting
 * of log levels from the environment. GetPerspectiveH estimates a 3 by 3 mapping from four point
 * pairs, and PerspectiveWithH applies such a mapping to a region; the remaining geometry helpers
 * work on 16-bit points directly. The text helpers turn plate characters into zero-padded UTF-8 in
 * fixed-size buffers. Apart from a lookup table built once, the helpers keep no state here, and
 * those that can fail return kLogisticParamError.
 */
#include "subfunc_logistic/qvocr_logistic_utils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alg_module_log.h"
#include "ocr_func_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvop_matrix.h"

namespace {

constexpr const char* kLogisticUtilsFile = "subfunc/src/subfunc_logistic/qvocr_logistic_utils";
constexpr int kCompiledDebugLevel = 5;
constexpr int kQuadPoints = 4;

// Returns from the enclosing function when the condition fails, so it fits only functions
// returning int. Temporary matrices are still released, because TempMatrix frees them in its
// destructor.
#define LOGISTIC_UTILS_CHECK(cond)                                                 \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      OCR_FUNC_LOGW("%s failed at %s:%d.\n", #cond, kLogisticUtilsFile, __LINE__); \
      return kLogisticParamError;                                                  \
    }                                                                              \
  } while (0)

#define LOGISTIC_UTILS_TRACE(level, ...) \
  ALG_LOG_AT(QVOCR_LOGISTIC_UTILS_LOG_MODULE, (level), kLogisticUtilsFile, __func__, __VA_ARGS__)

// Releases the temporary matrices on every way out.
class TempMatrix {
 public:
  TempMatrix() = default;
  ~TempMatrix() {
    if (matrix_ != nullptr) QVOP_Matrix_Destroy(matrix_);
  }
  // Copying is forbidden because two owners would destroy the same matrix twice.
  TempMatrix(const TempMatrix&) = delete;
  TempMatrix& operator=(const TempMatrix&) = delete;
  // One row of count cells with two float channels, so x and y alternate in memory: point i is at
  // 2 * i and 2 * i + 1.
  int CreatePoints(int count) {
    return QVOP_Matrix_Create(&matrix_, 1, count, 0, QVOP_MATRIX_32FC2, nullptr, nullptr, 0);
  }
  // The point storage for CPU writing, null when unavailable.
  float* WritePoints() {
    // Write access is requested before the pointer is taken, so that the pointer refers to storage
    // the CPU may fill.
    if (QVOP_Matrix_Write(matrix_) != 0) return nullptr;
    return static_cast<float*>(QVOP_Matrix_Ptr(matrix_, 0, 0));
  }
  const float* ReadPoints() {
    // Read access comes first, so that results computed by the library are visible to the CPU
    // through the pointer.
    if (QVOP_Matrix_Read(matrix_) != 0) return nullptr;
    return static_cast<const float*>(QVOP_Matrix_Ptr(matrix_, 0, 0));
  }
  qvop_matrix_t get() const { return matrix_; }

 private:
  qvop_matrix_t matrix_ = nullptr;
};

int16_t ToPointCoord(float value) {
  return static_cast<int16_t>(static_cast<int32_t>(value + 0.4f));
}

// Writes the three UTF-8 bytes of U+FFFD and moves the position on; the caller must have three
// bytes left.
void PutUtf8Replacement(uint8_t* out, int* pos) {
  out[(*pos)++] = 0xEF;
  out[(*pos)++] = 0xBF;
  out[(*pos)++] = 0xBD;
}

bool SamePoint(qvivs_image_point_t a, qvivs_image_point_t b) { return a.x == b.x && a.y == b.y; }

// In 64 bits: differences of 16-bit coordinates reach 65535, and their
// products pass the int32 range.
float EdgeSide(qvivs_image_point_t p, qvivs_image_point_t a, qvivs_image_point_t b) {
  // The sign tells the side of the line from a to b, and 0 means on it. For a = (0,0) and b =
  // (10,0), the point (5,3) gives 30 and (5,-3) gives -30.
  const int64_t cross = int64_t{p.y - a.y} * (b.x - a.x) - int64_t{p.x - a.x} * (b.y - a.y);
  return static_cast<float>(cross);
}

// Point i+1 comes before point i: smaller x, or equal x and smaller y.
bool PointPrecedes(qvivs_image_point_t a, qvivs_image_point_t b) {
  return a.x < b.x || (a.x == b.x && a.y < b.y);
}

}  // namespace

// Reads the level from the variable env_name and applies it to tag. Returns the level read, even
// one outside the accepted range that was not applied; a missing name or tag gives 0.
int SetLogLevelFromEnv(const void* owner, const char* env_name, const char* tag) {
  (void)owner;
  std::printf("ALG_BASE_LOG_LEVEL_DEBUG in compile : %d\n", kCompiledDebugLevel);
  if (env_name == nullptr || tag == nullptr) return 0;
  int level = 0;
  const char* text = std::getenv(env_name);
  if (text != nullptr) {
    // Text that does not start with a number converts to 0, the same as an unset variable.
    level = static_cast<int>(std::strtol(text, nullptr, 10));
    std::printf("%senv set loglevel(0-silent,1-info,2-error,3-warn,4-info,5-debug,6-verbose):%d\n",
                env_name, level);
  }
  if (level >= ALG_LOG_FATAL && level <= ALG_LOG_VERBOSE) {
    AlgBaseFunc_SetLogLevel(tag, level);
    // These helpers serve several callers under one log module, so their own output is raised only
    // when the level asked for is at least debug.
    if (level >= ALG_LOG_DEBUG) AlgBaseFunc_SetLogLevel(QVOCR_LOGISTIC_UTILS_LOG_MODULE, level);
    return level;
  }
  std::printf("%s not set loglevel or level as 0\n", env_name);
  return level;
}

// Maps each point of a region through the 3 by 3 matrix and rounds the result to 16-bit
// coordinates. The output is written only after the transform has succeeded, so a failed call
// leaves it untouched.
int PerspectiveWithH(void* alg_handle, void* map_mat, const qvivs_image_region_t* ptr_input,
                     qvivs_image_region_t* ptr_output) {
  LOGISTIC_UTILS_CHECK(NULL != alg_handle);
  LOGISTIC_UTILS_CHECK(NULL != map_mat);
  LOGISTIC_UTILS_CHECK(NULL != ptr_input);
  LOGISTIC_UTILS_CHECK(NULL != ptr_output);
  const int count = ptr_input->point_num;
  // Bounds the count on both sides: an empty region has nothing to map, and a larger count would
  // read past the points array.
  LOGISTIC_UTILS_CHECK(0 < count && count <= QVIVS_IMAGE_MAX_REGION_POINT_NUM);
  TempMatrix src;
  TempMatrix dst;
  int ret = src.CreatePoints(count);
  LOGISTIC_UTILS_CHECK(ret == 0);
  ret = dst.CreatePoints(count);
  LOGISTIC_UTILS_CHECK(ret == 0);
  float* src_points = src.WritePoints();
  ret = src_points != nullptr ? 0 : -1;
  LOGISTIC_UTILS_CHECK(ret == 0);
  for (int i = 0; i < count; ++i) {
    src_points[2 * i] = static_cast<float>(ptr_input->points[i].x);
    src_points[2 * i + 1] = static_cast<float>(ptr_input->points[i].y);
  }
  // The library call takes lists of matrices; here each list has a single entry.
  void* src_list[1] = {src.get()};
  void* map_list[1] = {map_mat};
  void* dst_list[1] = {dst.get()};
  ret = QVIVS_ALG_Utils_PerspectiveTransform(alg_handle, src_list, 1, map_list, dst_list);
  LOGISTIC_UTILS_CHECK(ret == 0);
  const float* dst_points = dst.ReadPoints();
  ret = dst_points != nullptr ? 0 : -1;
  LOGISTIC_UTILS_CHECK(ret == 0);
  for (int i = 0; i < count; ++i) {
    LOGISTIC_UTILS_TRACE(
        ALG_LOG_DEBUG + 1, "[%p] [%s]%f %f -> %f %f\n", map_mat, __func__,
        static_cast<double>(src_points[2 * i]), static_cast<double>(src_points[2 * i + 1]),
        static_cast<double>(dst_points[2 * i]), static_cast<double>(dst_points[2 * i + 1]));
    ptr_output->points[i].x = ToPointCoord(dst_points[2 * i]);
    ptr_output->points[i].y = ToPointCoord(dst_points[2 * i + 1]);
  }
  ptr_output->point_num = count;
  return 0;
}

// Estimates the matrix that maps the first four input points onto the first four target points and
// stores it in map_mat. Points are paired by index, so both regions must list their corners in the
// same order.
int GetPerspectiveH(void* alg_handle, const qvivs_image_region_t* ptr_input,
                    const qvivs_image_region_t* ptr_target, void* map_mat) {
  LOGISTIC_UTILS_CHECK(NULL != alg_handle);
  LOGISTIC_UTILS_CHECK(NULL != map_mat);
  LOGISTIC_UTILS_CHECK(NULL != ptr_input);
  LOGISTIC_UTILS_CHECK(NULL != ptr_target);
  const int point_num = ptr_input->point_num;
  LOGISTIC_UTILS_CHECK(point_num == ptr_target->point_num);
  // Four pairs are estimated; fewer points would leave them undefined.
  LOGISTIC_UTILS_CHECK(kQuadPoints <= point_num && point_num <= QVIVS_IMAGE_MAX_REGION_POINT_NUM);
  TempMatrix src;
  TempMatrix dst;
  int ret = src.CreatePoints(kQuadPoints);
  LOGISTIC_UTILS_CHECK(ret == 0);
  ret = dst.CreatePoints(kQuadPoints);
  LOGISTIC_UTILS_CHECK(ret == 0);
  float* src_points = src.WritePoints();
  float* dst_points = dst.WritePoints();
  ret = (src_points != nullptr && dst_points != nullptr) ? 0 : -1;
  LOGISTIC_UTILS_CHECK(ret == 0);
  LOGISTIC_UTILS_TRACE(ALG_LOG_INFO, "[%p] [%s]want perspective:\n\n", map_mat, __func__);
  for (int i = 0; i < kQuadPoints; ++i) {
    src_points[2 * i] = static_cast<float>(ptr_input->points[i].x);
    src_points[2 * i + 1] = static_cast<float>(ptr_input->points[i].y);
    dst_points[2 * i] = static_cast<float>(ptr_target->points[i].x);
    dst_points[2 * i + 1] = static_cast<float>(ptr_target->points[i].y);
    LOGISTIC_UTILS_TRACE(
        ALG_LOG_INFO, "[%p] [%s]%f %f -> %f %f\n\n", map_mat, __func__,
        static_cast<double>(src_points[2 * i]), static_cast<double>(src_points[2 * i + 1]),
        static_cast<double>(dst_points[2 * i]), static_cast<double>(dst_points[2 * i + 1]));
  }
  qvivs_alg_utils_estimate_transform_param_tag param{};
  ret =
      QVIVS_ALG_Utils_EstimateTransform(alg_handle, src.get(), dst.get(), nullptr, map_mat, &param);
  LOGISTIC_UTILS_CHECK(ret == 0);
  // Makes the estimated cells readable for the CPU before the log below fetches them.
  ret = QVOP_Matrix_Read(map_mat);
  LOGISTIC_UTILS_CHECK(0 == ret);
  // Asked once up front, so that the nine cells are not fetched when nothing would be printed.
  if (AlgBaseFunc_LogEnabled(QVOCR_LOGISTIC_UTILS_LOG_MODULE, ALG_LOG_INFO)) {
    LOGISTIC_UTILS_TRACE(ALG_LOG_INFO, "[%p] [%s]get perspective:\n\n", map_mat, __func__);
    for (int row = 0; row < 3; ++row) {
      LOGISTIC_UTILS_TRACE(ALG_LOG_INFO, "[%p] [%s][\n", map_mat, __func__);
      for (int col = 0; col < 3; ++col) {
        const void* cell = QVOP_Matrix_Ptr(map_mat, row, col);
        const double value = cell == nullptr ? 0.0 : *static_cast<const float*>(cell);
        LOGISTIC_UTILS_TRACE(ALG_LOG_INFO, "[%p] [%s] %f \n", map_mat, __func__, value);
      }
      LOGISTIC_UTILS_TRACE(ALG_LOG_INFO, "[%p] [%s]]\n", map_mat, __func__);
    }
  }
  qvivs_image_region_t mapped{};
  // Maps the whole input region back through the new matrix, for comparison with the target in the
  // log. The outcome is also the return value, so an error can be reported although map_mat has
  // already been written.
  ret = PerspectiveWithH(alg_handle, map_mat, ptr_input, &mapped);
  if (ret == 0) {
    LOGISTIC_UTILS_TRACE(ALG_LOG_INFO, "[%p] [%s]target vs prespect:\n\n", map_mat, __func__);
    for (int i = 0; i < point_num; ++i) {
      LOGISTIC_UTILS_TRACE(ALG_LOG_INFO, "[%p] [%s]%d %d vs %d %d\n", map_mat, __func__,
                           ptr_target->points[i].x, ptr_target->points[i].y, mapped.points[i].x,
                           mapped.points[i].y);
    }
  }
  return ret;
}

// Puts four corners in the order upper left, upper right, lower right, lower left, with y growing
// downwards. Exactly four points are read whatever point_num says, and the split expects two upper
// and two lower corners.
int OrderQuadPoints(const qvivs_image_region_t* ptr_input, qvivs_image_region_t* ptr_output) {
  LOGISTIC_UTILS_CHECK(NULL != ptr_input);
  LOGISTIC_UTILS_CHECK(NULL != ptr_output);
  const qvivs_image_point_t* p = ptr_input->points;
  // The mean height separates the pairs. For (100,300), (20,40), (120,50), (10,310) it is 175, so
  // points 1 and 2 are upper and 0 and 3 lower; the output is (20,40), (120,50), (100,300),
  // (10,310).
  const int m = (p[0].y + p[1].y + p[2].y + p[3].y) / 4;
  const bool low0 = p[0].y >= m;
  const bool low1 = p[1].y >= m;
  const bool low2 = p[2].y >= m;
  int up_a, up_b, low_a, low_b;
  if (low0 && low1) {
    up_a = 2, up_b = 3, low_a = 0, low_b = 1;
  } else if (low0) {
    if (!low2)
      up_a = 1, up_b = 2, low_a = 0, low_b = 3;
    else
      up_a = 1, up_b = 3, low_a = 0, low_b = 2;
  } else if (low1) {
    if (!low2)
      up_a = 0, up_b = 2, low_a = 1, low_b = 3;
    else
      up_a = 0, up_b = 3, low_a = 1, low_b = 2;
  } else {
    up_a = 0, up_b = 1, low_a = 2, low_b = 3;
  }
  // The result is built aside and copied at the end, so input and output may be the same region.
  qvivs_image_region_t out{};
  if (p[up_b].x < p[up_a].x) {
    out.points[0] = p[up_b];
    out.points[1] = p[up_a];
  } else {
    out.points[0] = p[up_a];
    out.points[1] = p[up_b];
  }
  // The lower pair is stored with the larger x first, opposite to the upper pair, so that the
  // corners run around the outline instead of crossing it.
  if (p[low_b].x < p[low_a].x) {
    out.points[2] = p[low_a];
    out.points[3] = p[low_b];
  } else {
    out.points[2] = p[low_b];
    out.points[3] = p[low_a];
  }
  out.point_num = kQuadPoints;
  std::memcpy(ptr_output->points, out.points, sizeof(out.points[0]) * kQuadPoints);
  ptr_output->point_num = kQuadPoints;
  return 0;
}

// Returns 1 or 0 rather than an error code. Null arguments and rectangles without width or height
// count as not valid.
int IsRectValid(const qvivs_image_rect_t* rect, const LogisticFrameSize* size) {
  if (rect == nullptr || size == nullptr) return 0;
  const int x0 = rect->ul.x, y0 = rect->ul.y, x1 = rect->lr.x, y1 = rect->lr.y;
  return (x0 < x1 && y0 < y1 && x0 >= 0 && x1 < size->width && y1 >= 0 && y0 < size->height) ? 1
                                                                                             : 0;
}

int MidPoint(qvivs_image_point_t a, qvivs_image_point_t b, qvivs_image_point_t* ptr_output) {
  LOGISTIC_UTILS_CHECK(NULL != ptr_output);
  // The sum is formed as int, so two large 16-bit coordinates do not overflow. Halves are cut
  // towards zero: 3 and 6 give 4.
  ptr_output->x = static_cast<int16_t>((a.x + b.x) / 2);
  ptr_output->y = static_cast<int16_t>((a.y + b.y) / 2);
  return 0;
}

// Rescales coordinates from the frame to a 1024 by 1024 grid: x = 960 in a frame 1920 wide becomes
// 512.
int PolygonTo1024(const LogisticFrameSize* size, const qvivs_image_region_t* ptr_input,
                  qvivs_image_region_t* ptr_output) {
  LOGISTIC_UTILS_CHECK(NULL != size);
  LOGISTIC_UTILS_CHECK(NULL != ptr_input);
  LOGISTIC_UTILS_CHECK(NULL != ptr_output);
  int count = ptr_input->point_num;
  if (count < 0) count = 0;
  if (count > QVIVS_IMAGE_MAX_REGION_POINT_NUM) count = QVIVS_IMAGE_MAX_REGION_POINT_NUM;
  for (int i = 0; i < count; ++i) {
    const int32_t x = ptr_input->points[i].x;
    const int32_t y = ptr_input->points[i].y;
    // Multiplying before dividing keeps the precision, and 16-bit coordinates times 1024 still fit
    // in 32 bits. A zero frame size gives 0 instead of a division by zero.
    ptr_output->points[i].x = static_cast<int16_t>(size->width == 0 ? 0 : x * 1024 / size->width);
    ptr_output->points[i].y = static_cast<int16_t>(size->height == 0 ? 0 : y * 1024 / size->height);
  }
  ptr_output->point_num = ptr_input->point_num;
  return 0;
}

// Compares the side on which the point lies for each edge with that of the first edge; opposite
// signs mean outside. This works for either winding but only for convex outlines. For the square
// from (0,0) to (10,10), the point (15,5) gives 50 on the top edge and -50 on the next, so it is
// outside.
int IsPointInConvexPolygon(qvivs_image_point_t point, const qvivs_image_region_t* polygon) {
  if (polygon == nullptr) return 0;
  const int n = polygon->point_num;
  if (n <= 2 || n > QVIVS_IMAGE_MAX_REGION_POINT_NUM) return 0;
  const qvivs_image_point_t* v = polygon->points;
  for (int i = 0; i < n; ++i)
    if (SamePoint(point, v[i])) return 1;
  const float c0 = EdgeSide(point, v[0], v[1]);
  for (int j = 1; j < n; ++j) {
    // The modulo joins the last vertex to the first, which closes the outline.
    const float cj = EdgeSide(point, v[j], v[(j + 1) % n]);
    if (cj * c0 < 0.0f) return 0;
  }
  return 1;
}

// Finds the point on the infinite line through p1 and p2 where one coordinate equals value; axis
// names the coordinate that is given. Returns -1 when no single point exists. An axis other than X
// or Y returns 0 and leaves the output as it was.
int LinePointAt(qvivs_image_point_t p1, qvivs_image_point_t p2, int32_t value, char axis,
                qvivs_image_point_t* ptr_output) {
  LOGISTIC_UTILS_CHECK(NULL != ptr_output);
  if (axis != 'X' && axis != 'Y') return 0;
  if (SamePoint(p1, p2)) return -1;
  // Vertical lines are settled before the slope is formed, which would divide by zero. Given x, a
  // vertical line has no single y.
  if (p1.x == p2.x) {
    if (axis == 'X') return -1;
    ptr_output->x = p1.x;
    ptr_output->y = static_cast<int16_t>(value);
    return 0;
  }
  if (p1.y == p2.y) {
    // A horizontal line has no single x for a given y, and the inverse formula below would divide
    // by a slope of 0.
    if (axis == 'Y') return -1;
    ptr_output->x = static_cast<int16_t>(value);
    ptr_output->y = p1.y;
    return 0;
  }
  // For (0,10) and (10,30) the slope f is 2 and the offset g is 10, so x = 4 gives y = 18, and y =
  // 18 gives x = 4.
  const float f = static_cast<float>(p2.y - p1.y) / static_cast<float>(p2.x - p1.x);
  const float g = static_cast<float>(p1.y) - static_cast<float>(p1.x) * f;
  const float v = static_cast<float>(value);
  if (axis == 'X') {
    ptr_output->x = static_cast<int16_t>(value);
    ptr_output->y = static_cast<int16_t>(static_cast<int32_t>(v * f + g));
  } else {
    ptr_output->x = static_cast<int16_t>(static_cast<int32_t>((v - g) / f));
    ptr_output->y = static_cast<int16_t>(value);
  }
  return 0;
}

// Built on the first call and shared by reference afterwards. Keys hold the first input byte in
// the low 8 bits and the second above it; values hold the three output bytes, also lowest first.
// New entries must keep this layout, since GbkToUtf8 takes both apart by shifting.
const std::map<uint32_t, uint32_t>& PlateProvinceTable() {
  static const std::map<uint32_t, uint32_t> table = [] {
    static const uint32_t kPairs[][2] = {
        {0xC4B0, 0xB3BEE6}, {0xD8B2, 0x8F97E8}, {0xA8B4, 0x9DB7E5}, {0xF5B6, 0x8284E9},
        {0xCAB8, 0x9894E7}, {0xD3B8, 0xA3B5E8}, {0xDBB8, 0xAFB8E6}, {0xD2B9, 0x828CE6},
        {0xF0B9, 0x82A1E6}, {0xF3B9, 0xB5B4E8}, {0xBDBA, 0xAA88E8}, {0xDABA, 0x91BBE9},
        {0xA6BB, 0xAAB2E6}, {0xAABC, 0x8990E5}, {0xB1BC, 0xA580E6}, {0xBDBC, 0x8086E5},
        {0xF2BD, 0xA5B4E6}, {0xFABD, 0x8B99E6}, {0xA9BE, 0xACBAE4}, {0xAFBE, 0xA6ADE8},
        {0xC9C1, 0xBDBEE8}, {0xECC1, 0x86A2E9}, {0xB3C2, 0x81B2E9}, {0xC9C3, 0x9992E8},
        {0xF1C3, 0x91B0E6}, {0xF6C3, 0xBD97E9}, {0xFEC4, 0x81AEE5}, {0xE0C7, 0x929DE9},
        {0xEDC7, 0xBC90E7}, {0xC2C9, 0x9599E9}, {0xB9CA, 0xBFBDE4}, {0xD5CB, 0x8F8BE8},
        {0xEECD, 0x969AE7}, {0xE6CF, 0x98B9E6}, {0xC2D0, 0xB096E6}, {0xA7D1, 0xA6ADE5},
        {0xA6D3, 0x94BAE5}, {0xE5D3, 0x9DB8E6}, {0xA5D4, 0xABB1E8}, {0xC1D4, 0xA4B2E7},
        {0xC6D4, 0x91BAE4}, {0xE3D5, 0x99B5E6}, {0xCFC4, 0x978DE5}, {0xA9BE, 0xACBAE4},
        {0xD5CB, 0x8F8BE8}, {0xA3B8, 0x8FA6E7}, {0xDDD6, 0x9EB7E5}, {0xA3D6, 0x9183E9},
        {0xDDD6, 0x9EB7E5},
    };
    std::map<uint32_t, uint32_t> built;
    for (const auto& pair : kPairs) built.emplace(pair[0], pair[1]);  // first one stays
    return built;
  }();
  return table;
}

// Converts plate text to UTF-8 through the table above. The whole buffer is written at the end, so
// ptr_result must hold kLogisticTextBytes bytes, and those after the text are zero.
int GbkToUtf8(const uint8_t* ptr_gbk, uint8_t* ptr_result, int32_t gbk_length) {
  LOGISTIC_UTILS_CHECK(NULL != ptr_gbk);
  LOGISTIC_UTILS_CHECK(NULL != ptr_result);
  // The limit bounds the output too: 32 bytes are at most 16 pairs, each giving 3 bytes, which
  // makes 48.
  LOGISTIC_UTILS_CHECK(gbk_length <= 32);
  uint8_t out[kLogisticTextBytes] = {};
  const auto& table = PlateProvinceTable();
  int pos = 0;
  int i = 0;
  while (i < gbk_length) {
    const uint8_t lead = ptr_gbk[i];
    // Bytes up to Z are copied unchanged; a higher one starts a two-byte character.
    if (lead <= 'Z') {
      out[pos++] = lead;
      ++i;
      continue;
    }
    if (i + 1 >= gbk_length) {  // a lead byte without its second byte
      PutUtf8Replacement(out, &pos);
      break;
    }
    // The input bytes 0xAB 0xCD form the key 0xCDAB.
    const uint32_t key = lead | (static_cast<uint32_t>(ptr_gbk[i + 1]) << 8);
    const auto found = table.find(key);
    // An unlisted character becomes one replacement mark and still consumes both of its bytes, so
    // the characters after it stay aligned.
    if (found == table.end()) {
      PutUtf8Replacement(out, &pos);
    } else {
      out[pos++] = static_cast<uint8_t>(found->second & 0xFF);
      out[pos++] = static_cast<uint8_t>((found->second >> 8) & 0xFF);
      out[pos++] = static_cast<uint8_t>((found->second >> 16) & 0xFF);
    }
    i += 2;
  }
  std::memcpy(ptr_result, out, sizeof(out));
  return 0;
}

// Encodes each code point in one to four UTF-8 bytes, depending on its size. As in GbkToUtf8,
// ptr_result receives the full kLogisticTextBytes with zeros after the text.
int Utf32ToUtf8(const uint32_t* ptr_utf, uint8_t* ptr_result, int32_t utf_length) {
  LOGISTIC_UTILS_CHECK(NULL != ptr_utf);
  LOGISTIC_UTILS_CHECK(NULL != ptr_result);
  LOGISTIC_UTILS_CHECK(utf_length <= 32);
  uint8_t out[kLogisticTextBytes] = {};
  int pos = 0;
  for (int32_t i = 0; i < utf_length; ++i) {
    const uint32_t c = ptr_utf[i];
    uint8_t bytes[4];
    int n;
    if (c < 0x80) {
      bytes[0] = static_cast<uint8_t>(c);
      n = 1;
    } else if (c < 0x800) {
      // The lead byte takes the bits above the lowest six and the next byte takes those six: 0xE9
      // becomes C3 A9.
      bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
      bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 3;
    } else if (c < 0x110000) {
      bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      n = 4;
    } else {
      // Values beyond the Unicode range are dropped without a replacement mark.
      continue;
    }
    // Callers print the result as a C string: keep the last byte for its end.
    if (pos + n > kLogisticTextBytes - 1) break;
    std::memcpy(out + pos, bytes, static_cast<size_t>(n));
    pos += n;
  }
  std::memcpy(ptr_result, out, sizeof(out));
  return 0;
}

// Gives each point its 1-based place in the order by x, then y, and leaves the points where they
// are. For x values 30, 10, 20 the sites are 3, 1, 2. With n of 0 or less it succeeds before
// looking at the pointers.
int SortPointSites(const qvivs_image_point_t* ptr_input_points, int32_t* ptr_out_site, int32_t n) {
  if (n <= 0) return 0;
  LOGISTIC_UTILS_CHECK(NULL != ptr_input_points);
  LOGISTIC_UTILS_CHECK(NULL != ptr_out_site);
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  // Equal points keep their input order, so sites do not depend on chance.
  std::stable_sort(order.begin(), order.end(), [ptr_input_points](int32_t a, int32_t b) {
    return PointPrecedes(ptr_input_points[a], ptr_input_points[b]);
  });
  // The sorted list says which point holds each rank; this turns it round, so that the result is
  // indexed by point.
  for (int32_t rank = 0; rank < n; ++rank)
    ptr_out_site[order[static_cast<size_t>(rank)]] = rank + 1;
  return 0;
}

// Compares two blocks of width times height bytes as one run, so rows must follow each other
// without padding. A null pointer gives 0 even if both are null, while an empty block gives 1.
int BytesEqual(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height) {
  if (a == nullptr || b == nullptr) return 0;
  if (width <= 0 || height <= 0) return 1;
  // Widened before multiplying, so that large dimensions do not overflow int.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  return std::memcmp(a, b, bytes) == 0 ? 1 : 0;
}
