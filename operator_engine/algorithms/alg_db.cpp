#include "algorithms/alg_db.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "algorithms/alg_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgDB);

namespace {

constexpr unsigned int kDbWorkBufferBytes = 32768;
constexpr int32_t kDbForwardBlobType = 0;
// Boxes narrower or lower than this in the picture are no text lines.
constexpr int32_t kDbLeastSide = 10;
// Points of the grown shape: three per corner.
constexpr int kDbGrownPoints = 12;

// One probability map of the output: H rows of W floats, `row_step` bytes
// apart.
struct DbMap {
  const uint8_t* first = nullptr;
  int64_t row_step = 0;
  int32_t height = 0;
  int32_t width = 0;

  const float* Row(int32_t y) const {
    return reinterpret_cast<const float*>(first + row_step * static_cast<int64_t>(y));
  }
};

// Blocks of 16 values are loaded whole before the mask bytes are stored,
// so the compiler may keep them in vector registers (the mask could alias
// the map otherwise).
constexpr int32_t kDbBinariseBlock = 16;

void DbBinarise(const DbMap& map, float thresh, uint8_t* mask) {
  for (int32_t y = 0; y < map.height; ++y) {
    const float* row = map.Row(y);
    uint8_t* out = mask + static_cast<size_t>(y) * static_cast<size_t>(map.width);
    int32_t x = 0;
    for (; x + kDbBinariseBlock <= map.width; x += kDbBinariseBlock) {
      float values[kDbBinariseBlock];
      uint8_t bytes[kDbBinariseBlock];
      std::memcpy(values, row + x, sizeof(values));
      for (int32_t i = 0; i < kDbBinariseBlock; ++i) bytes[i] = values[i] > thresh ? 255 : 0;
      std::memcpy(out + x, bytes, sizeof(bytes));
    }
    for (; x < map.width; ++x) out[x] = row[x] > thresh ? 255 : 0;
  }
}

int32_t DbClamp(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : (value > high ? high : value);
}

// The mean of the map values above `thresh` inside the box of the corners
// (columns xmin to xmax - 1, rows ymin to ymax - 1); 0 when none counts.
float DbBoxScore(const DbMap& map, const text_box_geometry::Point16 (&q)[4], float thresh) {
  int32_t xmin = q[0].x, xmax = q[0].x, ymin = q[0].y, ymax = q[0].y;
  for (int i = 1; i < 4; ++i) {
    xmin = std::min<int32_t>(xmin, q[i].x);
    xmax = std::max<int32_t>(xmax, q[i].x);
    ymin = std::min<int32_t>(ymin, q[i].y);
    ymax = std::max<int32_t>(ymax, q[i].y);
  }
  xmin = DbClamp(xmin, 0, map.width);
  xmax = DbClamp(xmax, 0, map.width - 1);
  ymin = DbClamp(ymin, 0, map.height);
  ymax = DbClamp(ymax, 0, map.height - 1);
  if (xmax <= 0 || ymax <= 0 || ymin >= ymax) return 0.0f;
  float sum = 0.0f;
  int64_t count = 0;
  for (int32_t y = ymin; y < ymax; ++y) {
    const float* row = map.Row(y);
    for (int32_t x = xmin; x < xmax; ++x) {
      if (row[x] > thresh) {
        sum += row[x];
        ++count;
      }
    }
  }
  if (sum == 0.0f || count == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(count));
}

// The distance by which the box P grows: area times ratio over perimeter.
float DbUnclipDistance(const text_box_geometry::Point16 (&p)[4], float ratio) {
  auto product = [](int32_t a, int32_t b) { return static_cast<float>(a * b); };
  float twice_area = product(p[0].x, p[1].y);
  twice_area -= product(p[0].y, p[1].x);
  twice_area += product(p[1].x, p[2].y);
  twice_area -= product(p[1].y, p[2].x);
  twice_area += product(p[2].x, p[3].y);
  twice_area -= product(p[2].y, p[3].x);
  twice_area += product(p[0].y, p[3].x);
  twice_area -= product(p[0].x, p[3].y);
  const float area = std::fabs(twice_area) * 0.5f;
  float perimeter = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const double dx = static_cast<double>(p[i].x) - p[(i + 1) % 4].x;
    const double dy = static_cast<double>(p[i].y) - p[(i + 1) % 4].y;
    perimeter += static_cast<float>(std::sqrt(dx * dx + dy * dy));
  }
  return area * ratio / perimeter;
}

void DbRoundCorners(const text_box_geometry::Corner (&corners)[4],
                    text_box_geometry::Point16 (&out)[4]) {
  for (int i = 0; i < 4; ++i) {
    out[i].x = text_box_geometry::RoundToInt16(corners[i].x);
    out[i].y = text_box_geometry::RoundToInt16(corners[i].y);
  }
}

// A corner in the picture; wide enough for any region and map.
struct DbPoint {
  int64_t x;
  int64_t y;
};

// The angle in degrees at `origin` between the directions to `a` and to
// `c`, both made unit length, as the ordering compares them.
float DbCornerAngle(const DbPoint& origin, const DbPoint& a, const DbPoint& c) {
  const float ax0 = static_cast<float>(a.x - origin.x), ay0 = static_cast<float>(a.y - origin.y);
  const float cx0 = static_cast<float>(c.x - origin.x), cy0 = static_cast<float>(c.y - origin.y);
  const float al = std::sqrt(ax0 * ax0 + ay0 * ay0);
  const float cl = std::sqrt(cx0 * cx0 + cy0 * cy0);
  const float ax = ax0 / al, ay = ay0 / al;
  const float cx = cx0 / cl, cy = cy0 / cl;
  const float dot = ax * cx + ay * cy;
  const float norms = (ax * ax + ay * ay) * (cx * cx + cy * cy);
  return std::acos(dot / norms) * 180.0f / 3.1415926f;
}

// Puts the four picture points in the order top-left, top-right,
// bottom-right, bottom-left.
void DbOrderPoints(DbPoint (&p)[4]) {
  // By x, points of equal x in their order (an insertion sort: stable, and
  // nothing allocated per box).
  for (int i = 1; i < 4; ++i) {
    for (int j = i; j > 0 && p[j].x < p[j - 1].x; --j) std::swap(p[j], p[j - 1]);
  }
  if (p[1].y < p[0].y) std::swap(p[0], p[1]);
  std::swap(p[1], p[3]);
  const float to_first = DbCornerAngle(p[0], p[1], p[3]);
  const float to_second = DbCornerAngle(p[0], p[2], p[3]);
  if (to_first < to_second) std::swap(p[1], p[2]);
}

}  // namespace

AlgDB::AlgDB() {
  std::memset(&contour_param, 0, sizeof(contour_param));
  contour_param.mode = QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL;
  contour_param.method = QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE;
  std::memset(&contour_result, 0, sizeof(contour_result));
  if (QVOP_Buffer_Create(&work_buffer, kDbWorkBufferBytes, nullptr, nullptr, 0) != 0) {
    work_buffer = nullptr;
  }
}

AlgDB::~AlgDB() {
  if (mask != nullptr) QVOP_Matrix_Destroy(mask);
  if (work_buffer != nullptr) QVOP_Buffer_Destroy(work_buffer);
}

int32_t AlgDB::ReadParams(const rapidjson::Value& params) {
  ReadParamFloat(params, "box_thresh", &box_thresh);
  ReadParamFloat(params, "score_thresh", &score_thresh);
  ReadParamFloat(params, "unclip_ratio", &unclip_ratio);
  return 0;
}

uint8_t* AlgDB::PrepareMask(int32_t height, int32_t width) {
  // A map of another size gets its own mask: the old one would be written
  // past its end or read beyond the new map's rows.
  if (mask != nullptr && (QVOP_Matrix_Rows(mask) != height || QVOP_Matrix_Cols(mask) != width)) {
    QVOP_Matrix_Destroy(mask);
    mask = nullptr;
  }
  if (mask == nullptr &&
      QVOP_Matrix_Create(&mask, height, width, 0, QVOP_MATRIX_8UC1, nullptr, nullptr, 0) != 0) {
    mask = nullptr;
    return nullptr;
  }
  if (QVOP_Matrix_Write(mask) != 0) return nullptr;
  return static_cast<uint8_t*>(QVOP_Matrix_Ptr2(mask, nullptr));
}

int32_t AlgDB::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) entry.od_result = std::make_shared<item_od_out_t>();
  ModelOutput output;
  if (FindBatchOutput(model.get(), kDbForwardBlobType, "NetResultForward", results.size(), &output) != 0) {
    return -1;
  }
  const int32_t length = static_cast<int32_t>(results.size());
  const int32_t channels = QVOP_Matrix_Size(output.matrix, 1);
  if (channels != 1) {
    OX_LOGE("output channel %d != 1!\n", channels);
    return -1;
  }
  const int32_t height = QVOP_Matrix_Size(output.matrix, 2);
  const int32_t width = QVOP_Matrix_Size(output.matrix, 3);
  if (height < 1 || width < 1) {
    OX_LOGE("get error map size %d x %d!\n", height, width);
    return -1;
  }
  // The maps are read as floats row by row at the matrix's own steps.
  const auto* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
  const int64_t batch_step = QVOP_Matrix_Stepi(output.matrix, 0);
  const int64_t row_step = QVOP_Matrix_Stepi(output.matrix, 2);
  if (base == nullptr || QVOP_Matrix_Stepi(output.matrix, 3) != 4 || row_step % 4 != 0 ||
      batch_step % 4 != 0 || row_step < 4 * static_cast<int64_t>(width)) {
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -1;
  }
  if (items.size() < results.size()) {
    OX_LOGE("item num %zu < result num %zu!\n", items.size(), results.size());
    return -1;
  }
  uint8_t* mask_data = PrepareMask(height, width);
  if (mask_data == nullptr) {
    OX_LOGE("create mask failed!\n");
    return -1;
  }
  void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;

  for (int32_t r = 0; r < length; ++r) {
    DbMap map;
    map.first = base + batch_step * static_cast<int64_t>(r);
    map.row_step = row_step;
    map.height = height;
    map.width = width;
    DbBinarise(map, score_thresh, mask_data);
    // A failed search finds nothing rather than the previous row's contours.
    std::memset(&contour_result, 0, sizeof(contour_result));
    QVIVS_ALG_Utils_FindContours(alg_util, mask, work_buffer, &contour_param, &contour_result);
    const item_in_t& item = items[static_cast<size_t>(r)];
    const int32_t left = item.rect.ul.x;
    const int32_t top = item.rect.ul.y;
    const int32_t region_w = item.rect.lr.x - left + 1;
    const int32_t region_h = item.rect.lr.y - top + 1;
    const int32_t picture_w = item.image.image_info.width;
    const int32_t picture_h = item.image.image_info.height;
    std::vector<item_od_obj_t>& objs = results[static_cast<size_t>(r)].od_result->objs;

    for (int32_t c = contour_result.contour_num - 1; c >= 0; --c) {
      const qvivs_alg_utils_contour_t& contour = contour_result.contours[c];
      if (contour.point_num < 4) continue;
      text_box_geometry::Corner corners[4];
      if (!text_box_geometry::GetMinAreaBox(contour.points, contour.point_num, box_work, corners)) {
        continue;
      }
      text_box_geometry::Point16 p[4];
      DbRoundCorners(corners, p);
      const float distance = DbUnclipDistance(p, unclip_ratio);
      text_box_geometry::Point16 grown[kDbGrownPoints];
      int grown_count = 0;
      for (int i = 0; i < 4; ++i) {
        text_box_geometry::UnclipCorner(p[(i + 3) % 4], p[i], p[(i + 1) % 4], distance, grown,
                                        &grown_count);
      }
      if (!text_box_geometry::GetMinAreaBox(grown, grown_count, box_work, corners)) continue;
      text_box_geometry::Point16 q[4];
      DbRoundCorners(corners, q);
      const float score = DbBoxScore(map, q, score_thresh);
      if (score < box_thresh) continue;

      DbPoint points[4];
      for (int i = 0; i < 4; ++i) {
        points[i].x = int64_t{q[i].x} * region_w / width + left;
        points[i].y = int64_t{q[i].y} * region_h / height + top;
      }
      DbOrderPoints(points);
      if (std::abs(points[0].x - points[1].x) < kDbLeastSide ||
          std::abs(points[0].y - points[3].y) < kDbLeastSide) {
        continue;
      }
      item_od_obj_t obj;
      std::memset(&obj, 0, sizeof(obj));
      int64_t box_left = 10000, box_top = 10000, box_right = 0, box_bottom = 0;
      for (int i = 0; i < 4; ++i) {
        int64_t x = points[i].x < 0 ? 0 : points[i].x;
        int64_t y = points[i].y < 0 ? 0 : points[i].y;
        if (x >= picture_w) x = picture_w - 1;
        if (y >= picture_h) y = picture_h - 1;
        obj.points[i] = PackOdPoint(static_cast<int16_t>(x), static_cast<int16_t>(y));
        box_left = std::min(box_left, x);
        box_top = std::min(box_top, y);
        box_right = std::max(box_right, x);
        box_bottom = std::max(box_bottom, y);
      }
      obj.point_num = 4;
      obj.rect.ul.x = static_cast<int16_t>(box_left);
      obj.rect.ul.y = static_cast<int16_t>(box_top);
      obj.rect.lr.x = static_cast<int16_t>(box_right);
      obj.rect.lr.y = static_cast<int16_t>(box_bottom);
      obj.label = 0;
      obj.confidence = score;
      objs.push_back(obj);
    }
  }
  return 0;
}
