/*
 * Turns a model's heat maps into key points in picture pixels. For each output and its paired
 * entry, PostProcess gets the values through ReadOutputRows, picks the strongest inner cell of
 * each map and then undoes an aspect-preserving, centred fit of the item's region into the map.
 * That inverse needs the fitted size and the padding, so both are worked out once per entry,
 * before its maps are walked. PoseInt guards the cuts from float to integer, and PoseMap hides the
 * byte steps of the tensor.
 */
#include "algorithms/alg_pose.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgPOSE);

namespace {

constexpr int32_t kPoseForwardBlobType = 0;

// A float cut toward zero to 32 bits; NaN gives 0, values beyond the range
// saturate.
int32_t PoseInt(float v) {
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31; INT32_MAX itself would round up to 2^31 as a
  // float, which the cast cannot represent.
  return static_cast<int32_t>(std::min(std::max(v, -2147483648.0f), 2147483520.0f));
}

// One heat map: H rows `row_step` bytes apart, columns `col_step` apart.
struct PoseMap {
  const uint8_t* first;
  int64_t row_step;
  int64_t col_step;
  int32_t height;
  int32_t width;
  float At(int32_t y, int32_t x) const {
    float v;
    std::memcpy(&v, first + row_step * y + col_step * x, sizeof(v));
    return v;
  }
};

}  // namespace

int32_t AlgPOSE::ReadParams(const rapidjson::Value& params) {
  (void)params;
  return 0;
}

int32_t AlgPOSE::PostProcess(std::vector<item_alg_t>& results) {
  // Each entry gets a result first, so one that has no output or is skipped below ends with a
  // result without objects instead of a null pointer.
  for (item_alg_t& entry : results) entry.ak_result = std::make_shared<item_ak_out_t>();
  const std::vector<std::string> names =
      model != nullptr ? model->GetOutputNames() : std::vector<std::string>();
  // Output i belongs to entry i: outputs past the entries have none.
  const size_t count = std::min(names.size(), results.size());
  for (size_t i = 0; i < count; ++i) {
    const ModelOutput output = model->GetOutput(names[i]);
    FloatOutput values;
    int32_t start = 0;
    int32_t length = 0;
    const int32_t read =
        ReadOutputRows(output, kPoseForwardBlobType, "NetResultForward", &values, &start, &length);
    if (read != 0) return read;
    const auto* first = reinterpret_cast<const uint8_t*>(values.values);
    if (QVOP_Matrix_Ndims(output.matrix) != 4 ||
        QVOP_Matrix_ElementSize(output.matrix) != static_cast<int>(sizeof(float))) {
      OX_LOGE("output %zu is not a 4-D float tensor!\n", i);
      return -1;
    }
    const int32_t maps = QVOP_Matrix_Size(output.matrix, 1);
    const int32_t height = QVOP_Matrix_Size(output.matrix, 2);
    const int32_t width = QVOP_Matrix_Size(output.matrix, 3);
    const item_in_t* item = results[i].item;
    if (item == nullptr) {
      OX_LOGE("entry %zu has no item!\n", i);
      return -1;
    }
    const qvivs_image_rect_t& region = item->rect;
    const float rw = static_cast<float>(region.lr.x - region.ul.x);
    const float rh = static_cast<float>(region.lr.y - region.ul.y);
    // An empty region would divide by zero below.
    if (!(rw > 0.0f) || !(rh > 0.0f)) {
      OX_LOGE("region %d x %d of entry %zu is empty!\n", PoseInt(rw), PoseInt(rh), i);
      continue;
    }
    // The smaller ratio is the scale at which the whole region fits the map. A 96 x 256 region in
    // a map 48 wide and 64 high gives fh_ratio 0.25 and fw_ratio 0.5, so fh = 64 and fw = 24.
    const float fh_ratio = static_cast<float>(height) / rh;
    const float fw_ratio = static_cast<float>(width) / rw;
    int32_t fw = 0;
    int32_t fh = 0;
    if (fh_ratio <= fw_ratio) {
      fh = height;
      fw = PoseInt(fh_ratio * rw);
    } else {
      fw = width;
      fh = PoseInt(fw_ratio * rh);
    }
    if (fw <= 0 || fh <= 0) {
      OX_LOGE("fitted size %d x %d of entry %zu is empty!\n", fw, fh, i);
      continue;
    }
    // The fit is centred, so half of the unused space lies on each side: 12 columns for 24 of 48.
    const int32_t pad_x = std::abs(fw - width) / 2;
    const int32_t pad_y = std::abs(fh - height) / 2;
    const int32_t picture_width = item->image.image_info.width;
    const int32_t picture_height = item->image.image_info.height;

    const int* steps = QVOP_Matrix_Steps(output.matrix);
    item_ak_obj_t object;
    object.kp_num = maps;
    object.points.reserve(static_cast<size_t>(std::max(maps, 0)));
    for (int32_t k = 0; k < maps; ++k) {
      // Map k starts k·H rows after map 0 of batch slot 0.
      const PoseMap map{first + static_cast<int64_t>(steps[2]) * height * k, steps[2], steps[3],
                        height, width};
      // The strict comparison from zero leaves a map without a positive inner cell at cell (0, 0)
      // with score 0. It still yields a point, so point k belongs to map k.
      float best = 0.0f;
      int32_t col = 0;
      int32_t row = 0;
      for (int32_t y = 1; y < height - 1; ++y) {
        for (int32_t x = 1; x < width - 1; ++x) {
          const float v = map.At(y, x);
          if (v > best) {
            best = v;
            col = x;
            row = y;
          }
        }
      }
      float x = static_cast<float>(col);
      float y = static_cast<float>(row);
      // A peak in row or column 1 stays unshifted. The test also catches the (0, 0) of a map
      // without a peak, whose neighbours at -1 lie outside the map.
      if (col > 1 && row > 1 && col < width - 1 && row < height - 1) {
        x += map.At(row, col + 1) > map.At(row, col - 1) ? 0.25f : -0.25f;
        y += map.At(row + 1, col) > map.At(row - 1, col) ? 0.25f : -0.25f;
      }
      if (fw != width) {
        x -= static_cast<float>(pad_x);
      } else {
        y -= static_cast<float>(pad_y);
      }
      // In the example above, with the region's corner at x = 10, column 30.25 is 18.25 without
      // padding and becomes 18.25 * 96 / 24 + 10 = 83.
      int32_t px = PoseInt(x * rw / static_cast<float>(fw) + static_cast<float>(region.ul.x));
      int32_t py = PoseInt(y * rh / static_cast<float>(fh) + static_cast<float>(region.ul.y));
      px = std::max(0, std::min(px, picture_width - 1));
      py = std::max(0, std::min(py, picture_height - 1));
      object.points.push_back(MakeAkPoint(static_cast<float>(px), static_cast<float>(py), 0, best));
    }
    results[i].ak_result->objs.push_back(std::move(object));
  }
  return 0;
}
