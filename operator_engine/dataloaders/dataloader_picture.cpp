/*
 * Builds items that lie on a picture: regions and rectangles taken directly as pixels, the objects
 * of five result streams merged into one list, or a single whole-picture item. The medical loader
 * only replaces two placement hooks of its base. The other two scan the whole map before they
 * build anything, because the picture may come after the results, and return an empty list with a
 * warning when no picture was found.
 */
#include "dataloaders/dataloader_picture.h"

#include <algorithm>
#include <string>

#include "dataloaders/loader_records.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "records/qvpipe_payload_records.h"

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderMEDICAL);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderMERGE);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderIR);

void DataloaderMEDICAL::PlaceRegion(const RegionItem& region, const qvvis_pic_v2_t& /*picture*/,
                                    item_in_t* record) const {
  // Points are appended, so the record must arrive with an empty polygon. A point (120, 45)
  // becomes (120.0, 45.0) whatever the picture's size.
  for (int32_t p = 0; p < RegionPointCount(region); ++p) {
    const qvivs_region_point_t& point = region.points[p];
    record->polygon.push_back({static_cast<float>(point.x), static_cast<float>(point.y)});
  }
  record->rect = RegionBounds(region);
}

// Both corners are copied as configured; the picture is not consulted, so a corner outside it
// stays outside.
qvivs_image_rect_t DataloaderMEDICAL::PlaceRect(const qvivs_text_rect_tag& rect,
                                                const qvvis_pic_v2_t& /*picture*/) const {
  qvivs_image_rect_t placed;
  placed.ul = rect.ul;
  placed.lr = rect.lr;
  return placed;
}

std::vector<item_in_t> DataloaderMERGE::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvvis_pic_v2_t* picture = nullptr;
  std::vector<const qvpipe_output_od_t*> detections;
  std::vector<const qvpipe_output_mot_fused_t*> tracks;
  std::vector<const qvpipe_output_func_ocr_t*> funcs;
  std::vector<const qvpipe_output_com_obj_t*> commons;
  std::vector<const qvpipe_output_oc_t*> classes;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    const void* record = entry.second.get();
    // This test stands before the null check, so the last "frame" entry counts even when it is
    // null, and then clears an earlier picture.
    if (stream == "frame") {
      picture = static_cast<const qvvis_pic_v2_t*>(record);
    } else if (record == nullptr) {
      // A null result is not kept, so it does not count as a producer in the whole-picture test at
      // the end.
      continue;
    } else if (stream == "od_out") {
      const auto* od = LoaderRecordOf<qvpipe_output_od_t>(record, "DataloaderMERGE", "od_out");
      if (od != nullptr) detections.push_back(od);
    } else if (stream == "ot_out") {
      tracks.push_back(static_cast<const qvpipe_output_mot_fused_t*>(record));
    } else if (stream == "func_out") {
      funcs.push_back(static_cast<const qvpipe_output_func_ocr_t*>(record));
    } else if (stream == "com_obj_out") {
      commons.push_back(static_cast<const qvpipe_output_com_obj_t*>(record));
    } else if (stream == "oc_out") {
      const auto* oc = LoaderRecordOf<qvpipe_output_oc_t>(record, "DataloaderMERGE", "oc_out");
      if (oc != nullptr) classes.push_back(oc);
    }
  }
  if (picture == nullptr) {
    OX_LOGW("no image input!\n");
    return records;
  }
  // Room for every object up front: records are large and built in place.
  size_t objects = 0;
  // Follows the same conditions as the loops below: a null array or a count of zero or less adds
  // nothing, and a negative count never reaches the cast to size_t. Counts of 3, -1 and 2 reserve
  // 5 records.
  auto count = [&objects](const void* array, int32_t num) {
    if (array != nullptr && num > 0) objects += static_cast<size_t>(num);
  };
  for (const auto* od : detections) count(od->objects, od->num);
  for (const auto* ot : tracks) count(ot->entries, ot->obj_num);
  for (const auto* func : funcs) count(func->objects, func->obj_num);
  for (const auto* common : commons) count(common->objects, common->obj_num);
  for (const auto* oc : classes) count(oc->meta_attr, oc->obj_num);
  records.reserve(objects);
  // The order of these five loops is the order of the records; the map's own order matters only
  // among records of one kind.
  for (const auto* od : detections) {
    for (int32_t i = 0; od->objects != nullptr && i < od->num; ++i) {
      AddDetectionRecord(&records, *picture, od->objects[i]);
    }
  }
  for (const auto* ot : tracks) {
    for (int32_t i = 0; ot->entries != nullptr && i < ot->obj_num; ++i) {
      AddTrackedRecord(&records, *picture, ot->entries[i].object);
    }
  }
  for (const auto* func : funcs) {
    for (int32_t i = 0; func->objects != nullptr && i < func->obj_num; ++i) {
      AddFuncObjectRecord(&records, *picture, func->objects[i]);
    }
  }
  for (const auto* common : commons) {
    for (int32_t i = 0; common->objects != nullptr && i < common->obj_num; ++i) {
      AddComObjectRecord(&records, *picture, common->objects[i]);
    }
  }
  for (const auto* oc : classes) {
    for (int32_t i = 0; oc->meta_attr != nullptr && i < oc->obj_num; ++i) {
      AddClassRecord(&records, *picture, oc->meta_attr[i]);
    }
  }
  // This looks at the result records, not at their objects: an "od_out" with num 0 means nothing
  // was found and gives no records, whereas no result record at all gives the whole picture.
  if (detections.empty() && tracks.empty() && funcs.empty() && commons.empty() && classes.empty()) {
    AddWholePictureRecord(&records, *picture);
  }
  return records;
}

std::vector<item_in_t> DataloaderIR::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvvis_pic_v2_t* picture = nullptr;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    if (stream == "frame") {
      // A null "frame" is ignored here, so a picture found earlier stays in place.
      if (entry.second != nullptr) picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
    } else if (stream == "ig_out") {
      const auto* ig =
          LoaderRecordOf<qvpipe_output_ig_t>(entry.second.get(), "DataloaderIR", "ig_out");
      // A record that LoaderRecordOf turned down is skipped at once; only a null entry goes on to
      // the message about an empty list.
      if (ig == nullptr && entry.second != nullptr) continue;
      const qvpipe_image_list_t* list = ig != nullptr ? ig->img_list : nullptr;
      if (list == nullptr || list->num_frame < 1 || list->images == nullptr) {
        OX_LOGE("[DataloaderIR] ig_out num_frame is 0 !\n");
        continue;
      }
      // Only the first image of the list is used. The pointer leads into the input record, which
      // must live until the item is built.
      picture = list->images;
    } else if (stream == "frame_ig") {
      const auto* list = static_cast<const qvpipe_image_list_t*>(entry.second.get());
      if (list == nullptr || list->num_frame < 1 || list->images == nullptr) {
        OX_LOGE("[DataloaderIR] frame_ig num_frame is 0 !\n");
        continue;
      }
      picture = list->images;
    }
  }
  if (picture == nullptr) {
    OX_LOGW("no image input!\n");
    return records;
  }
  AddWholePictureRecord(&records, *picture);
  return records;
}
