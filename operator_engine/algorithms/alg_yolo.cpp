#include "algorithms/alg_yolo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "control_actions/control_actions_fixed.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"
#include "qvop_nnx_node_cmd.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgYOLO);
REGISTER_OPERATOR_CLASS(AlgBASE, AlgYOLOPOLY);

namespace {

constexpr int32_t kYoloBlobType = 1;
constexpr int32_t kYoloPolyBlobType = 4;
constexpr int32_t kSensityKind = 7;

// The valid decoded rows of the model's one output.
struct YoloRows {
  const uint8_t* first = nullptr;  // row `start`
  int32_t length = 0;
  int64_t step = 0;  // bytes from one row to the next
};

// Gives every entry a fresh, empty detection object (so a failed check
// leaves valid empty results), then finds the decoded rows of the model's
// single output of `blob_type`. 0, or -1 after its Error line.
int32_t OpenYoloRows(ModelBASE* model, std::vector<item_alg_t>& results, int32_t blob_type,
                     size_t row_bytes, YoloRows* rows) {
  for (item_alg_t& entry : results) entry.od_result = std::make_shared<item_od_out_t>();
  ModelOutput output;
  const char* type_name = blob_type == kYoloBlobType ? "NetResultYolo" : "NetResultYoloPoly";
  if (FindSingleOutput(model, blob_type, type_name, &output) != 0) return -1;
  int32_t start = 0;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &start, &rows->length) != 0) {
    OX_LOGE("QVOP_Matrix_GetActiveRange Failed!\n");
    return -1;
  }
  const auto* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(output.matrix, nullptr));
  rows->step = QVOP_Matrix_Stepi(output.matrix, 0);
  // Rows shorter than a decoded row would be read past the matrix's end.
  if (base == nullptr || rows->step < static_cast<int64_t>(row_bytes)) {
    OX_LOGE("get QVOP_Matrix_Ptr2 faild\n");
    return -1;
  }
  rows->first = base + rows->step * start;
  return 0;
}

// The row's item, or -1 after the Warning when the row names none.
int32_t YoloRowItem(int32_t batch, int32_t label, size_t item_count) {
  if (label < 0 || batch < 0 || static_cast<size_t>(batch) >= item_count) {
    OX_LOGW("invalid param: batchIdx = %d, label = %d\n", batch, label);
    return -1;
  }
  return batch;
}

// Truncates toward zero to 32 bits, then keeps the low 16 bits. Values
// beyond 32 bits saturate and NaN gives 0, as the chip's conversion does
// (a plain cast of them would be undefined).
int16_t YoloPixel(float value) {
  int32_t whole = 0;
  if (std::isnan(value)) {
    whole = 0;
  } else if (value >= 2147483648.0f) {
    whole = INT32_MAX;
  } else if (value < -2147483648.0f) {
    whole = INT32_MIN;
  } else {
    whole = static_cast<int32_t>(value);
  }
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole)));
}

// Reserves each entry's detections for its rows, so that no row allocates.
template <typename Row>
void ReserveYoloObjects(const YoloRows& rows, std::vector<item_alg_t>& results, size_t item_count) {
  std::vector<size_t> counts(item_count, 0);
  for (int32_t r = 0; r < rows.length; ++r) {
    Row row;
    std::memcpy(&row, rows.first + rows.step * r, sizeof(row));
    if (row.batch_id >= 0 && static_cast<size_t>(row.batch_id) < item_count) {
      ++counts[static_cast<size_t>(row.batch_id)];
    }
  }
  for (size_t i = 0; i < item_count; ++i) results[i].od_result->objs.reserve(counts[i]);
}

// True unless P0 and P3 lie on opposite sides of the line P1P2 or on it
// (a crossed or degenerate quadrilateral). A corner on P1 leaves the side
// undefined: the shape stays.
bool YoloQuadKept(const float (&x)[4], const float (&y)[4]) {
  const float ux = x[2] - x[1], uy = y[2] - y[1];
  const float ax = x[0] - x[1], ay = y[0] - y[1];
  const float bx = x[3] - x[1], by = y[3] - y[1];
  const float ul = std::sqrt(ux * ux + uy * uy);
  const float al = std::sqrt(ax * ax + ay * ay);
  const float bl = std::sqrt(bx * bx + by * by);
  if (ul == 0.0f || al == 0.0f || bl == 0.0f) return true;
  const float unx = ux / ul, uny = uy / ul;
  const float anx = ax / al, any = ay / al;
  const float bnx = bx / bl, bny = by / bl;
  const float ad = anx * unx + any * uny;
  const float bd = bnx * unx + bny * uny;
  const float pax = anx - ad * unx, pay = any - ad * uny;
  const float pbx = bnx - bd * unx, pby = bny - bd * uny;
  return pax * pbx + pay * pby > 0.0f;
}

// Decodes the rows of `Row` (the box or the quadrilateral row) of the
// model's output: each row naming an item of the batch, given a label by
// `label` and kept by `shape`, which sets the detection's rect and points
// from the item's picture, becomes one detection of that item, with the
// label, the row's three further words and score.
template <typename Row, typename Label, typename Shape>
int32_t DecodeYoloRows(ModelBASE* model, const std::vector<item_in_t>& items,
                       std::vector<item_alg_t>& results, int32_t blob_type, Label label,
                       Shape shape) {
  YoloRows rows;
  const int32_t ret = OpenYoloRows(model, results, blob_type, sizeof(Row), &rows);
  if (ret != 0) return ret;
  const size_t item_count = std::min(items.size(), results.size());
  ReserveYoloObjects<Row>(rows, results, item_count);
  for (int32_t r = 0; r < rows.length; ++r) {
    Row row;
    std::memcpy(&row, rows.first + rows.step * r, sizeof(row));
    const int32_t index = YoloRowItem(row.batch_id, row.class_id, item_count);
    if (index < 0) continue;
    item_od_obj_t obj = {};
    if (!label(row.batch_id, row.class_id, &obj.label)) continue;
    if (!shape(row, items[static_cast<size_t>(index)].image.image_info, &obj)) continue;
    obj.ext[0] = row.cell_id;
    obj.ext[1] = row.layer_id;
    obj.ext[2] = row.anchor_id;
    obj.confidence = row.score;
    results[static_cast<size_t>(index)].od_result->objs.push_back(obj);
  }
  return 0;
}

}  // namespace

int32_t AlgYOLO::PostProcess(std::vector<item_alg_t>& results) {
  return DecodeYoloRows<qvivs_alg_utils_yolopost_result_t>(
      model.get(), items, results, kYoloBlobType,
      [this](int32_t batch, int32_t class_id, int32_t* label) {
        return DetectionLabel(batch, class_id, label);
      },
      [](const qvivs_alg_utils_yolopost_result_t& row, const qvivs_pic_img_info_t& picture,
         item_od_obj_t* obj) {
        const float width = static_cast<float>(picture.width);
        const float height = static_cast<float>(picture.height);
        obj->rect.ul.x = YoloPixel(std::fma(row.w, -0.5f, row.cx) * width);
        obj->rect.ul.y = YoloPixel(std::fma(row.h, -0.5f, row.cy) * height);
        obj->rect.lr.x = YoloPixel(width * std::fma(row.w, 0.5f, row.cx));
        obj->rect.lr.y = YoloPixel(height * std::fma(row.h, 0.5f, row.cy));
        // Only the edges that leave the picture outwards are moved: a box
        // that starts beyond the right edge keeps its left edge.
        if (obj->rect.ul.x < 0) obj->rect.ul.x = 0;
        if (obj->rect.ul.y < 0) obj->rect.ul.y = 0;
        if (obj->rect.lr.x >= picture.width - 1) {
          obj->rect.lr.x = static_cast<int16_t>(picture.width - 1);
        }
        if (obj->rect.lr.y >= picture.height - 1) {
          obj->rect.lr.y = static_cast<int16_t>(picture.height - 1);
        }
        return true;
      });
}

bool AlgYOLO::DetectionLabel(int32_t batch, int32_t class_id, int32_t* label) const {
  (void)batch;
  *label = class_id;
  return true;
}

int32_t AlgYOLO::Control(int32_t kind, const void* payload) {
  if (kind != kSensityKind) return 0;
  if (payload == nullptr) return -1;
  SensityControlRecord command;
  std::memcpy(&command, payload, sizeof(command));
  if (command.disable != 0) {
    OX_LOGI("sensity is disabled! skip!\n");
    return 0;
  }
  QVOP::NNX::YoloNodeParams node;
  std::memset(&node, 0, sizeof(node));
  int32_t ret = model != nullptr
                    ? model->NodeControl("result", QVOP::NNX::NNX_NODE_YOLO_GET_PARAMS, &node)
                    : -1;
  // A class count without thresholds could not be read.
  if (ret != 0 || (node.classes != 0 && node.thresh == nullptr)) {
    OX_LOGE("get yolo param failed!\n");
    return -1;
  }
  const size_t classes = node.classes;
  if (default_thresholds.empty()) default_thresholds.assign(node.thresh, node.thresh + classes);
  std::vector<float> thresholds(classes);
  for (size_t i = 0; i < classes; ++i) {
    if (command.value >= 1) {
      thresholds[i] = static_cast<float>(1.0 - command.value / 100.0);
    } else {
      // Classes the node gained since the capture keep their own value.
      thresholds[i] = i < default_thresholds.size() ? default_thresholds[i] : node.thresh[i];
    }
  }
  QVOP::NNX::YoloThreshParam update;
  std::memset(&update, 0, sizeof(update));
  update.classNum = static_cast<uint32_t>(classes);
  update.thresh = thresholds.data();
  ret = model->NodeControl("result", QVOP::NNX::NNX_NODE_YOLO_SET_THRESH, &update);
  if (ret != 0) {
    OX_LOGE("update yolo thresh failed!\n");
    return -1;
  }
  return 0;
}

int32_t AlgYOLOPOLY::PostProcess(std::vector<item_alg_t>& results) {
  return DecodeYoloRows<qvivs_alg_utils_yolopost_poly_result_t>(
      model.get(), items, results, kYoloPolyBlobType,
      [](int32_t, int32_t class_id, int32_t* label) {
        *label = class_id;
        return true;
      },
      [](const qvivs_alg_utils_yolopost_poly_result_t& row, const qvivs_pic_img_info_t& picture,
         item_od_obj_t* obj) {
        const float width = static_cast<float>(picture.width);
        const float height = static_cast<float>(picture.height);
        int16_t px[4], py[4];
        float fx[4], fy[4];
        for (int i = 0; i < 4; ++i) {
          px[i] = YoloPixel(width * row.points[2 * i]);
          py[i] = YoloPixel(height * row.points[2 * i + 1]);
          fx[i] = px[i];
          fy[i] = py[i];
        }
        if (!YoloQuadKept(fx, fy)) return false;
        obj->point_num = 4;
        int32_t left = 10000, top = 10000, right = 0, bottom = 0;
        for (int i = 0; i < 4; ++i) {
          int32_t x = px[i] < 0 ? 0 : px[i];
          int32_t y = py[i] < 0 ? 0 : py[i];
          if (x > picture.width - 1) x = picture.width - 1;
          if (y > picture.height - 1) y = picture.height - 1;
          obj->points[i] = PackOdPoint(static_cast<int16_t>(x), static_cast<int16_t>(y));
          left = std::min(left, x);
          top = std::min(top, y);
          right = std::max(right, x);
          bottom = std::max(bottom, y);
        }
        obj->rect.ul.x = static_cast<int16_t>(left);
        obj->rect.ul.y = static_cast<int16_t>(top);
        obj->rect.lr.x = static_cast<int16_t>(right);
        obj->rect.lr.y = static_cast<int16_t>(bottom);
        return true;
      });
}
