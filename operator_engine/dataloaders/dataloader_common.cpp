/*
 * Turns one input of a call into work records that each carry the chosen picture and, where there
 * is one, the place of an object in it. Load sorts the input's entries by stream name, picks a
 * picture, then walks a fixed chain of object sources and uses the first that is present. Later
 * sources are not consulted even when the chosen one yields nothing, and whether that means no
 * records or one whole-picture record depends on the source. Configured coordinates go through
 * PlaceRegion and PlaceRect, which derived loaders may replace. Per-frame information is added to
 * the finished records at the end.
 */
#include "dataloaders/dataloader_common.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "control_actions/control_action_manager.h"
#include "dataloaders/loader_records.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_rects.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderCOMMON);

namespace {

// Control kind of the configured regions.
constexpr int32_t kRegionControlKind = 9;

// The streams one input offers, null when absent.
struct CommonInputs {
  const qvvis_pic_v2_t* frame = nullptr;
  const qvvis_pic_v2_t* frame_improc = nullptr;
  const qvpipe_rect_tag* frame_rect = nullptr;
  const qvivs_region_cfg_t* frame_region = nullptr;
  const qvpipe_output_od_t* od = nullptr;
  const qvpipe_output_mot_fused_t* ot = nullptr;
  const qvpipe_output_func_ocr_t* func = nullptr;
  const qvpipe_output_com_obj_t* com_obj = nullptr;
  const qvpipe_output_oc_t* oc = nullptr;
  const qvpipe_output_cache_t* cache = nullptr;
  const item_record128_t* per_frame_info = nullptr;
};

template <typename T>
void Keep(const std::shared_ptr<void>& value, const T** slot) {
  *slot = static_cast<const T*>(value.get());
}

// A result record of stream `stream` read by its kind; another kind is
// left out as if the stream were absent.
template <typename T>
void KeepOfKind(const std::shared_ptr<void>& value, const char* stream, const T** slot) {
  *slot = LoaderRecordOf<T>(value.get(), "DataloaderCOMMON", stream);
}

// The pointers borrow from the input map and own nothing, so they hold only while the input does.
// When two keys end in the same stream name, the entry visited last wins, even if its value is
// null.
CommonInputs FindInputs(const qvpipe::OperatorDataMap& input) {
  CommonInputs found;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    if (stream == "frame")
      Keep(entry.second, &found.frame);
    else if (stream == "frame_improc")
      Keep(entry.second, &found.frame_improc);
    else if (stream == "frame_rect")
      Keep(entry.second, &found.frame_rect);
    else if (stream == "frame_region")
      Keep(entry.second, &found.frame_region);
    else if (stream == "od_out")
      KeepOfKind(entry.second, "od_out", &found.od);
    else if (stream == "ot_out")
      Keep(entry.second, &found.ot);
    else if (stream == "func_out")
      Keep(entry.second, &found.func);
    else if (stream == "com_obj_out")
      Keep(entry.second, &found.com_obj);
    else if (stream == "oc_out")
      KeepOfKind(entry.second, "oc_out", &found.oc);
    else if (stream == "cache_out")
      Keep(entry.second, &found.cache);
    else if (stream == "per_frame_info")
      Keep(entry.second, &found.per_frame_info);
  }
  return found;
}

// The cached frame when the cache holds a usable one, else null.
const qvpipe_cache_frame_t* CachedFrame(const qvpipe_output_cache_t* cache) {
  // A null cache, a state other than 1 and a missing frame all count as no cached frame, so
  // callers need a single null test.
  if (cache == nullptr || cache->state != 1 || cache->frame == nullptr) return nullptr;
  return cache->frame;
}

// Order matters: a picture sent as a stream of its own beats one carried inside a result record.
// The func_out picture counts only with image_flag 1, and the cache is the last resort.
const qvvis_pic_v2_t* ChoosePicture(const CommonInputs& in) {
  if (in.frame != nullptr) return in.frame;
  if (in.frame_improc != nullptr) return in.frame_improc;
  if (in.func != nullptr && in.func->image_flag == 1 && in.func->picture != nullptr) {
    OX_LOGI("no frame input, use func_out image.\n");
    return in.func->picture;
  }
  const qvpipe_cache_frame_t* cached = CachedFrame(in.cache);
  if (cached != nullptr && cached->picture != nullptr) {
    OX_LOGI("no frame input, use cache_out image.\n");
    return cached->picture;
  }
  OX_LOGW("no image input!\n");
  return nullptr;
}

// Pixels of a 1/1024 coordinate, kept in 16 bits like the record.
int16_t PixelOf(int32_t extent, int32_t unit) { return static_cast<int16_t>(extent * unit / 1024); }

}  // namespace

qvivs_image_rect_t RegionBounds(const RegionItem& region) {
  // The search starts past any 16-bit picture, so a region without points
  // keeps 10000, 10000, 0, 0.
  qvivs_image_rect_t bounds;
  bounds.ul.x = 10000;
  bounds.ul.y = 10000;
  bounds.lr.x = 0;
  bounds.lr.y = 0;
  // The corners are searched per axis, so they need not be points of the region: (100, 200) and
  // (300, 50) give upper left (100, 50) and lower right (300, 200).
  for (int32_t p = 0; p < RegionPointCount(region); ++p) {
    const qvivs_region_point_t& point = region.points[p];
    bounds.ul.x = std::min(bounds.ul.x, point.x);
    bounds.ul.y = std::min(bounds.ul.y, point.y);
    bounds.lr.x = std::max(bounds.lr.x, point.x);
    bounds.lr.y = std::max(bounds.lr.y, point.y);
  }
  return bounds;
}

int32_t RegionPointCount(const RegionItem& region) {
  // Clamps both ways: a negative count becomes 0, and a count above the maximum becomes the
  // maximum, so loops over points never use an index of QVIVS_REGION_MAX_POINTS or more.
  return std::min(std::max(region.point_num, 0), QVIVS_REGION_MAX_POINTS);
}

void DataloaderCOMMON::PlaceRegion(const RegionItem& region, const qvvis_pic_v2_t& picture,
                                   item_in_t* record) const {
  // The polygon keeps fractions while the rectangle below is cut to whole pixels: at width 1920, x
  // = 1 gives 1.875 in the polygon and 1 in the rectangle, and x = 512 gives 960 in both. Points
  // are appended, so the record must come with an empty polygon.
  for (int32_t p = 0; p < RegionPointCount(region); ++p) {
    const qvivs_region_point_t& point = region.points[p];
    record->polygon.push_back({static_cast<float>(picture.width) * point.x / 1024.0f,
                               static_cast<float>(picture.height) * point.y / 1024.0f});
  }
  const qvivs_image_rect_t bounds = RegionBounds(region);
  record->rect.ul.x = PixelOf(picture.width, bounds.ul.x);
  record->rect.ul.y = PixelOf(picture.height, bounds.ul.y);
  record->rect.lr.x = PixelOf(picture.width, bounds.lr.x);
  record->rect.lr.y = PixelOf(picture.height, bounds.lr.y);
}

// Scales each corner by its own axis: in a 1920 x 1080 picture the unit point (256, 512) lands on
// pixel (480, 540).
qvivs_image_rect_t DataloaderCOMMON::PlaceRect(const qvivs_text_rect_tag& rect,
                                               const qvvis_pic_v2_t& picture) const {
  qvivs_image_rect_t placed;
  placed.ul.x = PixelOf(picture.width, rect.ul.x);
  placed.ul.y = PixelOf(picture.height, rect.ul.y);
  placed.lr.x = PixelOf(picture.width, rect.lr.x);
  placed.lr.y = PixelOf(picture.height, rect.lr.y);
  return placed;
}

std::vector<item_in_t> DataloaderCOMMON::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const CommonInputs in = FindInputs(input);
  const qvvis_pic_v2_t* chosen = ChoosePicture(in);
  // Every record is built from a picture, so without one the object sources are not looked at.
  if (chosen == nullptr) return records;
  const qvvis_pic_v2_t& picture = *chosen;
  const auto* regions = in.frame_region;
  // Regions sent with the input take precedence; the control panel's regions are asked for only
  // when that stream is absent, not when it is present but empty.
  if (regions == nullptr && control_panel != nullptr) {
    regions = static_cast<const qvivs_region_cfg_t*>(control_panel->Get(kRegionControlKind));
  }

  // An empty region configuration does not claim the input: the chain goes on to the next source
  // as if there were none.
  if (regions != nullptr && regions->region_num >= 1 && regions->region_item != nullptr) {
    records.reserve(static_cast<size_t>(regions->region_num));
    for (int32_t r = 0; r < regions->region_num; ++r) {
      const RegionItem& region = regions->region_item[r];
      // Only region types up to 1 make records here.
      if (region.region_type > 1) continue;
      // Camera -1 in a region matches every camera; any other number must be that of the picture.
      if (region.camera_id != -1 && region.camera_id != picture.camera_id) continue;
      item_in_t& record = AddPictureRecord(&records, picture);
      PlaceRegion(region, picture, &record);
    }
    // Regions exist but none applied to this picture, so the whole picture is processed instead.
    if (records.empty()) AddWholePictureRecord(&records, picture);
  } else if (in.frame_rect != nullptr) {
    const qvpipe_rect_tag& rects = *in.frame_rect;
    // Unlike regions, rectangles meant for another camera produce no records at all: this branch
    // has no whole-picture fallback.
    const bool camera = rects.camera_id == -1 || rects.camera_id == picture.camera_id;
    if (camera && rects.rects != nullptr) {
      records.reserve(static_cast<size_t>(std::max(rects.rect_num, 0)));
      for (int32_t i = 0; i < rects.rect_num; ++i) {
        item_in_t& record = AddPictureRecord(&records, picture);
        record.rect = PlaceRect(rects.rects[i], picture);
        // The ids are optional and run parallel to the rectangles, so entry i names rectangle i.
        if (rects.rect_ids != nullptr) record.rect_id = rects.rect_ids[i];
      }
    }
  } else if (in.od != nullptr) {
    // A negative count is raised to 0 first, since as a size it would become a huge reservation.
    // No detections means no records here.
    records.reserve(static_cast<size_t>(std::max(in.od->num, 0)));
    for (int32_t i = 0; in.od->objects != nullptr && i < in.od->num; ++i) {
      AddDetectionRecord(&records, picture, in.od->objects[i]);
    }
  } else if (in.ot != nullptr) {
    records.reserve(static_cast<size_t>(std::max(in.ot->obj_num, 0)));
    for (int32_t i = 0; in.ot->entries != nullptr && i < in.ot->obj_num; ++i) {
      AddTrackedRecord(&records, picture, in.ot->entries[i].object);
    }
  } else if (in.func != nullptr) {
    // Reserves at least one place because an empty object list still yields the whole-picture
    // record below.
    records.reserve(static_cast<size_t>(std::max(in.func->obj_num, 1)));
    for (int32_t i = 0; in.func->objects != nullptr && i < in.func->obj_num; ++i) {
      AddFuncObjectRecord(&records, picture, in.func->objects[i]);
    }
    if (records.empty()) AddWholePictureRecord(&records, picture);
  } else if (in.com_obj != nullptr) {
    records.reserve(static_cast<size_t>(std::max(in.com_obj->obj_num, 1)));
    for (int32_t i = 0; in.com_obj->objects != nullptr && i < in.com_obj->obj_num; ++i) {
      AddComObjectRecord(&records, picture, in.com_obj->objects[i]);
    }
    if (records.empty()) AddWholePictureRecord(&records, picture);
  } else if (in.oc != nullptr) {
    records.reserve(static_cast<size_t>(std::max(in.oc->obj_num, 0)));
    for (int32_t i = 0; in.oc->meta_attr != nullptr && i < in.oc->obj_num; ++i) {
      AddClassRecord(&records, picture, in.oc->meta_attr[i]);
    }
  } else {
    const qvpipe_cache_frame_t* cached = CachedFrame(in.cache);
    const qvpipe_cache_rect_list_t* list = nullptr;
    if (cached != nullptr && cached->state == 1 && cached->rect_list != nullptr) {
      // The cached frame holds a pointer to the list pointer, so both levels are tested before the
      // list is read.
      list = *cached->rect_list;
    }
    // A valid list decides even when it is empty: state 1 with no rectangles gives no records,
    // while a missing list or another state gives the whole picture. The cached rectangles are
    // converted directly and do not pass through PlaceRect.
    if (list != nullptr && list->state == 1) {
      for (int32_t i = 0; list->rects != nullptr && i < list->rect_num; ++i) {
        item_in_t& record = AddPictureRecord(&records, picture);
        record.rect = ImageRectOf(list->rects[i]);
      }
    } else {
      AddWholePictureRecord(&records, picture);
    }
  }

  // Done last so that each record gets its own copy, whichever branch made it.
  if (in.per_frame_info != nullptr) {
    for (item_in_t& record : records) record.frame_info = *in.per_frame_info;
  }
  return records;
}
