// Detections, batch entries and detection output records built in code for
// the business-step tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "algorithms/alg_result_objects.h"
#include "engine/work_records.h"
#include "records/qvpipe_output_records.h"

namespace biz_test {

inline item_od_obj_t Det(int l, int t, int r, int b, float confidence = 0.5f, int label = 1) {
  item_od_obj_t o{};
  o.rect = qvivs_image_rect_t{{static_cast<int16_t>(l), static_cast<int16_t>(t)},
                              {static_cast<int16_t>(r), static_cast<int16_t>(b)}};
  o.confidence = confidence;
  o.label = label;
  return o;
}

// One batch entry over a picture of width x height holding `objs`.
struct Batch {
  std::vector<item_in_t> items;
  std::vector<item_alg_t> entries;

  Batch(int32_t width, int32_t height, const std::vector<item_od_obj_t>& objs) : items(1) {
    items[0].image.image_info.width = width;
    items[0].image.image_info.height = height;
    entries.resize(1);
    entries[0].item = &items[0];
    entries[0].od_result = std::make_shared<item_od_out_t>();
    entries[0].od_result->objs = objs;
  }
  std::vector<item_od_obj_t>& Objs() { return entries[0].od_result->objs; }
};

// A detection output record with `capacity` objects of 4-point buffers.
struct OdRecord {
  qvpipe_output_od_t record{};
  std::vector<qvpipe_od_object_t> objects;
  std::vector<std::vector<qvpipe_point_s16_t>> points;

  explicit OdRecord(size_t capacity) : objects(capacity), points(capacity) {
    for (size_t i = 0; i < capacity; ++i) {
      objects[i] = qvpipe_od_object_t{};
      objects[i].size = QVPIPE_OD_OBJECT_SIZE;
      objects[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      points[i].assign(4, qvpipe_point_s16_t{0, 0});
      objects[i].points = points[i].data();
    }
    record.size = QVPIPE_OUTPUT_OD_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    record.objects = objects.data();
  }
  // Appends an object with `point_num` points (x = 10 i, y = 100 + i) and
  // its types.
  qvpipe_od_object_t& Add(int32_t coarse, int32_t sub, int32_t point_num = 0) {
    qvpipe_od_object_t& o = objects[static_cast<size_t>(record.num++)];
    o.coarse_type = coarse;
    o.sub_type = sub;
    o.point_num = point_num;
    for (int32_t i = 0; i < point_num && i < 4; ++i) {
      o.points[i] = qvpipe_point_s16_t{static_cast<int16_t>(10 * i), static_cast<int16_t>(100 + i)};
    }
    return o;
  }
};

}  // namespace biz_test
