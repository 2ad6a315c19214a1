/*
 * Grows the rectangles of work records before a model runs and turns the model's probability maps
 * into quadrilaterals afterwards. PostProcess binarises each map into one scratch picture,
 * FindCorners reduces that picture to four ordered corners, and the corners are scaled back
 * through the rectangle of the entry's work record. That rectangle must therefore still be the one
 * the map was made for. The scratch picture and the point lists are members reused from entry to
 * entry, so one object handles one batch at a time.
 */
#include "business_steps/biz_unet_coord.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "business_steps/biz_registry.h"
#include "business_steps/biz_unet_maps.h"
#include "engine/ox_log.h"
#include "qvivs_imgpreproc.h"

REGISTER_BIZ_STEP(BizUNETCOORD);

namespace {

constexpr int32_t kUnetGrayColorSpace = 3;
constexpr unsigned int kUnetWorkBufferBytes = 32768;
constexpr double kUnetCornerTolerance = 18.0;
constexpr float kUnetQuadConfidence = 0.99f;

// The integer part of a float, saturated to int32 (NaN gives 0): ratios and
// scales from outside may push a product past any integer.
int32_t UnetTruncate(float value) {
  // NaN is the one value unequal to itself. It has to leave here, because both range tests below
  // are false for it and the cast would be undefined.
  if (!(value == value)) return 0;
  // 2147483520 is the largest float below 2^31; the next float up no longer fits an int32.
  if (value >= 2147483520.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int16_t UnetSaturate16(int64_t value) {
  return static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(value, INT16_MIN), INT16_MAX));
}

// Raised to 0, then lowered to `last` (the last column or row).
int64_t UnetClamp(int64_t value, int64_t last) {
  if (value < 0) value = 0;
  // Lowering comes last, so an empty frame, whose last column is -1, gives -1 and not 0.
  if (value >= last) value = last;
  return value;
}

}  // namespace

BizUNETCOORD::BizUNETCOORD() {
  if (QVIVS_ImageCreateEmpty(&picture_, kMapSize, kMapSize, kUnetGrayColorSpace, 0) != 0) {
    OX_LOGE(" QVIVS_ImageCreateEmpty Failed! \n");
  } else {
    // The destructor destroys the picture only under this flag, and PostProcess refuses to run
    // without it.
    has_picture_ = true;
  }
  if (QVOP_Buffer_Create(&buffer_, kUnetWorkBufferBytes, nullptr, nullptr, 0) != 0)
    buffer_ = nullptr;
}

BizUNETCOORD::~BizUNETCOORD() {
  if (has_picture_) QVIVS_ImageDestroy(&picture_);
  if (buffer_ != nullptr) QVOP_Buffer_Destroy(buffer_);
}

int32_t BizUNETCOORD::ReadParams(const rapidjson::Value& params) {
  static const char* const kKey = "expand_ratio";
  const rapidjson::Value* value = nullptr;
  if (params.IsObject()) {
    const auto found = params.FindMember(kKey);
    if (found != params.MemberEnd()) value = &found->value;
  }
  if (value == nullptr) {
    OX_LOGW("node name %s not found!\n", kKey);
    return 0;
  }
  bool numbers = value->IsArray();
  if (numbers) {
    // The whole array is checked before a ratio is stored, so a bad element leaves both as they
    // were. An empty array passes and changes nothing; a single element sets the horizontal ratio
    // only.
    for (const auto& element : value->GetArray()) numbers = numbers && element.IsNumber();
  }
  if (!numbers) {
    OX_LOGE("node name %s is not an array of numbers!\n", kKey);
    return -1;
  }
  const std::size_t count = value->Size();
  for (std::size_t i = 0; i < count && i < 2; ++i) {
    expand_ratio[i] = static_cast<float>((*value)[static_cast<rapidjson::SizeType>(i)].GetDouble());
    OX_LOGI("param %s_%zu : %f\n", kKey, i, static_cast<double>(expand_ratio[i]));
  }
  if (count > 2) OX_LOGW("node name %s has %zu elements, only 2 are used!\n", kKey, count);
  return 0;
}

int32_t BizUNETCOORD::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    const int64_t x0 = item.rect.ul.x;
    const int64_t y0 = item.rect.ul.y;
    const int64_t x1 = item.rect.lr.x;
    const int64_t y1 = item.rect.lr.y;
    const int64_t width = item.frame.width;
    const int64_t height = item.frame.height;
    // Each side moves by the full amount. With x from 100 to 200 and a ratio of 0.25, dx is 25 and
    // the region becomes 75 to 225; in a frame 220 wide the right side stops at 219. The left and
    // top sides stop at 1.
    const int64_t dx = UnetTruncate(static_cast<float>(x1 - x0) * expand_ratio[0]);
    const int64_t dy = UnetTruncate(static_cast<float>(y1 - y0) * expand_ratio[1]);
    item.rect.ul.x = UnetSaturate16(std::max<int64_t>(x0 - dx, 1));
    item.rect.ul.y = UnetSaturate16(std::max<int64_t>(y0 - dy, 1));
    item.rect.lr.x = UnetSaturate16(x1 + dx < width ? x1 + dx : width - 1);
    item.rect.lr.y = UnetSaturate16(y1 + dy < height ? y1 + dy : height - 1);
  }
  return 0;
}

bool BizUNETCOORD::FindCorners(const uint8_t* mask, int32_t stride, BizMapPoint corners[4]) {
  const std::vector<BizMapPoint>& border = tracer_.Longest(mask, kMapSize, kMapSize, stride);
  if (border.empty()) return false;
  const BizMapPoint centroid = blobs_.LargestCentroid(mask, kMapSize, kMapSize, stride);
  const std::size_t start = BizStartPointIndex(border, centroid);
  // The border is turned to begin at its point farthest from the centroid, which on a
  // quadrilateral is a corner. Simplify keeps both ends of the list, so a start in the middle of a
  // side would add a point and fail the count below.
  rotated_.assign(border.begin() + static_cast<std::ptrdiff_t>(start), border.end());
  rotated_.insert(rotated_.end(), border.begin(),
                  border.begin() + static_cast<std::ptrdiff_t>(start));
  simplifier_.Simplify(rotated_, kUnetCornerTolerance, &simplified_);
  // The start point opens the list; the corners follow it.
  if (simplified_.size() != 5) return false;
  std::copy(simplified_.begin() + 1, simplified_.end(), corners);
  BizOrderCorners(corners);
  return BizQuadLargeEnough(corners);
}

int32_t BizUNETCOORD::PostProcess(std::vector<item_alg_t>& results) {
  uint8_t* plane = static_cast<uint8_t*>(picture_.buffer_addr1.addr1);
  const int32_t stride = picture_.image_info.stride;
  if (!has_picture_ || plane == nullptr || stride < kMapSize) {
    OX_LOGE("unet scratch picture is missing!\n");
    return -1;
  }
  for (std::size_t e = 0; e < results.size(); ++e) {
    item_alg_t& entry = results[e];
    const item_feat_t* map = BizCheckedUnetMap(entry, e, kMapSize, BizMapPlanes::kOne);
    // Quadrilaterals already appended to earlier entries of the batch stay there.
    if (map == nullptr) return -1;
    const float* values = map->data.get();
    for (int32_t y = 0; y < kMapSize; ++y) {
      uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
      const float* from = values + static_cast<std::ptrdiff_t>(y) * kMapSize;
      // Exactly 0.5 counts as background, and so does NaN. Every pixel of the 128 x 128 area is
      // rewritten, so nothing of the previous entry's mask remains.
      for (int32_t x = 0; x < kMapSize; ++x) row[x] = from[x] > 0.5f ? 255 : 0;
    }
    BizMapPoint corners[4];
    // The entry gets no object, but its maps are still released after the loop.
    if (!FindCorners(plane, stride, corners)) continue;

    const item_in_t& item = *entry.item;
    const int32_t x0 = item.rect.ul.x;
    const int32_t y0 = item.rect.ul.y;
    // The rectangle includes its last column, hence the + 1. For x from 100 to 355 the scale is
    // 256 / 128 = 2, and map column 10 lands on picture column 120.
    const float sx = static_cast<float>(item.rect.lr.x - x0 + 1) / kMapSize;
    const float sy = static_cast<float>(item.rect.lr.y - y0 + 1) / kMapSize;
    item_od_obj_t quad;
    std::memset(&quad, 0, sizeof(quad));
    int16_t xs[4];
    int16_t ys[4];
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t x =
          UnetTruncate(static_cast<float>(x0) + sx * static_cast<float>(corners[i].x));
      const int32_t y =
          UnetTruncate(static_cast<float>(y0) + sy * static_cast<float>(corners[i].y));
      xs[i] = UnetSaturate16(UnetClamp(x, int64_t{item.frame.width} - 1));
      ys[i] = UnetSaturate16(UnetClamp(y, int64_t{item.frame.height} - 1));
      quad.points[i] = PackOdPoint(xs[i], ys[i]);
    }
    // Taken from the clamped points, so the box encloses exactly the four points stored above.
    quad.rect.ul.x = *std::min_element(xs, xs + 4);
    quad.rect.ul.y = *std::min_element(ys, ys + 4);
    quad.rect.lr.x = *std::max_element(xs, xs + 4);
    quad.rect.lr.y = *std::max_element(ys, ys + 4);
    quad.point_num = 4;
    quad.confidence = kUnetQuadConfidence;
    entry.od_result->objs.push_back(quad);
  }
  BizReleaseFeatMaps(results);
  return 0;
}
