/*
 * Cuts bags out of the main x-ray view and carries their column ranges over to the side view. Run
 * gathers pictures, track data and records, adds the belt movement to scaling_, examines only the
 * strips outside the span lo_ to hi_, and then classifies the bags, updates the span and removes
 * repeats. The side view comes last because it is cut from the main view's final list. The span,
 * scaling_, history_ and the still counter carry over from frame to frame; Control changes the
 * regions and the settings between frames.
 */
#include "subfunc_xray/xray_cutbag.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ocr_func_log.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvivs_input_frames.h"
#include "subfunc_xray/xray_base.h"
#include "subfunc_xray/xray_cfg_file.h"
#include "subfunc_xray/xray_oc_record.h"

namespace subfunc_xray {
namespace {

constexpr int kCutbagFrameInfoCommand = 4008;
constexpr int kCutbagStreamError = -2;
constexpr int kCutbagSizeError = -4;
constexpr int kCutbagMemoryError = -1;
constexpr int32_t kSideInfoWords = 3;

// Converts a coordinate in 1/1024 of the picture size to pixels: 512 of a width of 1000 gives 500.
// Negative units give 0.
int32_t PixelOf(int16_t units, int32_t size) {
  const float value = static_cast<float>(units) / 1024.0f * static_cast<float>(size);
  return value > 0 ? static_cast<int32_t>(value) : 0;
}

// Truncates toward zero, so -3.7 becomes -3 and not -4.
int32_t TruncOf(float value) { return static_cast<int32_t>(value); }

qvpipe_rect_s16_t RectOf(const XrayCutRect& rect) { return {rect.x0, rect.y0, rect.x1, rect.y1}; }

// The track attributes of the main view's "oc_out" record: every view
// moves by the main view's offset, so only its flag restarts them. The side
// view's own flag stays in its record for the host. A record may carry the
// flag more than once; any one set counts.
void ReadTrackAttributes(const qvpipe_output_oc_t* record, XrayTrackInfo* track) {
  if (record == nullptr || record->attr_array == nullptr) return;
  for (int32_t i = 0; i < record->attr_num; ++i) {
    const auto* words = static_cast<const uint32_t*>(record->attr_array[i]);
    // The type is read as the second 32-bit word, before the attribute is treated as an integer
    // one.
    if (words == nullptr || words[1] != QVPIPE_ATTR_TYPE_SINT32) continue;
    const auto* flag = static_cast<const qvpipe_attr_sint32_t*>(record->attr_array[i]);
    if (flag->label == QVPIPE_ATTR_LABEL_UNUSUAL_FLAG) {
      track->unusual = std::max(track->unusual, flag->value);
    }
  }
  // A missing attribute falls back to a neutral value: no offset, and a scale of 1.
  const auto float_of = [record](int32_t label, float fallback) {
    const void* found =
        qvpipe_find_attr(record->attr_array, record->attr_num, QVPIPE_ATTR_TYPE_FLOAT, label);
    return found != nullptr ? static_cast<const qvpipe_attr_float_t*>(found)->value : fallback;
  };
  track->offset = float_of(QVPIPE_ATTR_LABEL_BELT_OFFSET, 0.0f);
  track->second_offset = float_of(QVPIPE_ATTR_LABEL_SECOND_OFFSET, 0.0f);
  track->scale = float_of(QVPIPE_ATTR_LABEL_SCALE, 1.0f);
}

// A stride below the width is refused because each row is read across its full width.
bool PictureUsable(const qvvis_pic_v2_t& picture) {
  return picture.width >= kCutbagMinPicture && picture.width <= kCutbagMaxPicture &&
         picture.height >= kCutbagMinPicture && picture.height <= kCutbagMaxPicture &&
         picture.buffer_addr1.addr1 != nullptr && picture.stride >= picture.width;
}

XrayPlane PlaneOf(const qvvis_pic_v2_t& picture) {
  return {static_cast<const uint8_t*>(picture.buffer_addr1.addr1), picture.width, picture.height,
          picture.stride};
}

}  // namespace

// One counter for the whole process, shared by all instances; promoteStillBags advances and clears
// it.
std::atomic<int32_t>& XrayCutbagStillCounter() {
  static std::atomic<int32_t> counter{0};
  return counter;
}

// The handle "xray_cutbag" and every buffer taken from it.
struct SubfuncXrayCutbag::Memory : XrayMemoryBlocks {
  Memory() : XrayMemoryBlocks("xray_cutbag") {}

  // `*block` (null or one of the blocks) replaced by an uncleared block of
  // `bytes`; false, with `*block` null, when that cannot be made.
  bool Regrow(int32_t** block, size_t bytes) {
    if (*block != nullptr) {
      // Taken off the list before it is freed, so that blocks never names freed memory. The old
      // content is not carried over, and on failure the old block is gone as well.
      blocks.erase(std::find(blocks.begin(), blocks.end(), static_cast<void*>(*block)));
      QVIVS_SDK_Utils_Mem_FreeCpu(handle, *block);
      *block = nullptr;
    }
    void* made = QVIVS_SDK_Utils_Mem_AllocCpu(handle, bytes);
    if (made == nullptr) return false;
    blocks.push_back(made);
    *block = static_cast<int32_t*>(made);
    return true;
  }
};

SubfuncXrayCutbag::SubfuncXrayCutbag() : memory_(new Memory()) {
  // The integral images are made when a picture needs them, and only for
  // the main view: the side view reads its picture directly.
  for (XrayCutbagWork& work : work_) {
    int32_t** profiles[kCutbagProfileBuffers] = {&work.column_profile, &work.marks, &work.markers,
                                                 &work.row_profile, &work.scratch};
    for (int32_t** profile : profiles) *profile = memory_->Take<int32_t>(kCutbagProfileRoom);
    work.bags = memory_->Take<XrayCutRect>(kCutbagListCapacity);
    work.bag_force = memory_->Take<int32_t>(kCutbagListCapacity);
    work.boxes = memory_->Take<XrayCutRect>(kCutbagListCapacity);
    work.box_force = memory_->Take<int32_t>(kCutbagListCapacity);
  }
  history_ = memory_->Take<XrayCutRect>(kCutbagHistoryCapacity);
  // Three words per bag: sub_type, force_cut and detect_id, in the order mapBagsToSideView writes
  // and cutSideView reads them.
  side_info_ = memory_->Take<int32_t>(kSideInfoWords * kCutbagListCapacity);
}

SubfuncXrayCutbag::~SubfuncXrayCutbag() = default;

void* SubfuncXrayCutbag::AllocOutputMem() {
  auto* record = static_cast<qvpipe_output_od_t*>(std::calloc(1, sizeof(qvpipe_output_od_t)));
  if (record == nullptr) return nullptr;
  // The capacity is fixed at kCutbagMaxObjects, the same bound that fillBagObjects and cutSideView
  // test before they write. Raising it there without raising it here would overrun the array.
  record->objects =
      static_cast<qvpipe_od_object_t*>(std::calloc(kCutbagMaxObjects, sizeof(qvpipe_od_object_t)));
  if (record->objects == nullptr) {
    std::free(record);
    return nullptr;
  }
  // Set once for the life of the record, since Run does not write it.
  record->service_type = kCutbagServiceType;
  return record;
}

int SubfuncXrayCutbag::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  std::free(static_cast<qvpipe_output_od_t*>(record)->objects);
  std::free(record);
  return 0;
}

// Pictures are filed by their own camera_id, not by their position in inputs, and a later picture
// of the same camera replaces an earlier one. Track attributes are taken from the first input
// only.
int SubfuncXrayCutbag::CollectInputs(const std::vector<qvpipe::OperatorDataMap>& inputs,
                                     const qvvis_pic_v2_t* pictures[kCutbagViewCount],
                                     XrayTrackInfo* track) {
  for (size_t view = 0; view < inputs.size(); ++view) {
    for (const auto& entry : inputs[view]) {
      bool has_dot = false;
      const std::string suffix = StreamKind(entry.first, &has_dot);
      if (!has_dot) {
        OCR_FUNC_LOGW("input_type_name [%s] format wrong.\n", entry.first.c_str());
        continue;
      }
      if (suffix == "oc_out") {
        if (view != 0) continue;
        ReadTrackAttributes(static_cast<const qvpipe_output_oc_t*>(entry.second.get()), track);
      } else if (suffix == "frame") {
        const auto* picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
        if (picture == nullptr) continue;
        // Only two views exist; any other camera id would index past them.
        if (picture->camera_id < 0 || picture->camera_id >= kCutbagViewCount) {
          OCR_FUNC_LOGW("SubfuncXrayCutbag :: picture of camera %d skipped\n", picture->camera_id);
          continue;
        }
        pictures[picture->camera_id] = picture;
      }
    }
  }
  return 0;
}

// Records are filed by their position in outputs, unlike the pictures, so outputs[0] has to belong
// to camera 0. Entries beyond the second view still have their names checked but are not kept.
int SubfuncXrayCutbag::CollectOutputs(std::vector<qvpipe::OperatorDataMap>& outputs, size_t views,
                                      qvpipe_output_od_t* records[kCutbagViewCount]) {
  for (size_t view = 0; view < outputs.size(); ++view) {
    for (auto& entry : outputs[view]) {
      bool has_dot = false;
      const std::string suffix = StreamKind(entry.first, &has_dot);
      if (!has_dot) {
        OCR_FUNC_LOGW("output_type_name [%s] format wrong.\n", entry.first.c_str());
        continue;
      }
      if (suffix != "od_out") {
        OCR_FUNC_LOGE("output_type_name [%s] not supported\n", entry.first.c_str());
        return kCutbagStreamError;
      }
      auto* record = static_cast<qvpipe_output_od_t*>(entry.second.get());
      if (view < kCutbagViewCount && record != nullptr && record->objects != nullptr) {
        records[view] = record;
      }
    }
  }
  // One usable record is required per input view, up to two; views counts the inputs, not the
  // outputs.
  const size_t needed = std::min<size_t>(views, kCutbagViewCount);
  for (size_t view = 0; view < needed; ++view) {
    if (records[view] == nullptr) {
      OCR_FUNC_LOGE("SubfuncXrayCutbag :: no od_out output for view %d\n", static_cast<int>(view));
      return kCutbagStreamError;
    }
  }
  return 0;
}

// Repeated for every picture, so a region set through Control applies from the next one and
// follows a change of picture size. The pixel edges are inclusive: at width 1000, 1024 units give
// 1000 and are limited to 999. A crossed pair such as 600 and 200 collapses to x1 = x0.
void SubfuncXrayCutbag::updatePixelRoi(int view, int32_t width, int32_t height) {
  const XrayCutRect& units = roi_[view];
  // Units beyond 1023 or a crossed region would reach past the picture.
  XrayRegion pixels{std::min(PixelOf(units.x0, width), width - 1),
                    std::min(PixelOf(units.y0, height), height - 1),
                    std::min(PixelOf(units.x1, width), width - 1),
                    std::min(PixelOf(units.y1, height), height - 1)};
  pixels.x1 = std::max(pixels.x1, pixels.x0);
  pixels.y1 = std::max(pixels.y1, pixels.y0);
  pixel_roi_[view] = pixels;
  OCR_FUNC_LOGD("[det_rect         info] roi_rect_ori[%d] ::  %d->%d, %d->%d\n", view, units.x0,
                units.x1, units.y0, units.y1);
  OCR_FUNC_LOGD("[det_rect         info] roi_rect[%d] ::  %d->%d, %d->%d\n", view, pixels.x0,
                pixels.x1, pixels.y0, pixels.y1);
}

int SubfuncXrayCutbag::Run(const std::vector<qvpipe::OperatorDataMap>& inputs,
                           std::vector<qvpipe::OperatorDataMap>& outputs) {
  const size_t views = inputs.size();
  OCR_FUNC_LOGD(
      "################################ SubfuncXrayCutbag Process "
      "%d################################\n",
      static_cast<int>(views));
  if (views > kCutbagViewCount) {
    OCR_FUNC_LOGW("view_num [%d] not support.\n", static_cast<int>(views));
  }
  const qvvis_pic_v2_t* pictures[kCutbagViewCount] = {};
  XrayTrackInfo track{0, 0.0f, 0.0f, 1.0f};
  CollectInputs(inputs, pictures, &track);
  qvpipe_output_od_t* records[kCutbagViewCount] = {};
  const int collected = CollectOutputs(outputs, views, records);
  if (collected != 0) return collected;
  // The side view is cut from the main view's bags, so a frame without the main view cannot be
  // processed.
  if (pictures[0] == nullptr || records[0] == nullptr) {
    OCR_FUNC_LOGE("SubfuncXrayCutbag :: no main view picture or output\n");
    return kCutbagStreamError;
  }
  records[0]->num = 0;

  // Both views move by the main view's offset: one scaling serves them.
  const XrayScaling step{1.0f, track.offset, 0.0f};
  // Appends this frame's step to the running mapping image = belt * scale + offset. With scale 1,
  // a total offset of 30 and a step of -5 give 25. The braces build the complete new value before
  // it is assigned, so all three terms use the old scaling_.
  scaling_ = {scaling_.scale * step.scale, scaling_.offset_x * step.scale + step.offset_x,
              scaling_.offset_y * step.scale + step.offset_y};
  for (int view = 0; view < kCutbagViewCount; ++view) {
    OCR_FUNC_LOGD("[scaling_info] view %d :: scaling_info [%.2f, %.2f, %.2f]\n", view,
                  static_cast<double>(step.scale), static_cast<double>(step.offset_x),
                  static_cast<double>(step.offset_y));
    OCR_FUNC_LOGD("[scaling_info] view %d :: scaling_info [%.2f, %.2f, %.2f]\n", view,
                  static_cast<double>(scaling_.scale), static_cast<double>(scaling_.offset_x),
                  static_cast<double>(scaling_.offset_y));
  }

  // The order matters: view 0 has to be finished before view 1, which reads the bags left in
  // records[0]. Those are the newly reported ones, as repeats have been removed by then.
  for (int view = 0; view < kCutbagViewCount; ++view) {
    const qvvis_pic_v2_t* picture = pictures[view];
    if (picture == nullptr || records[view] == nullptr) continue;
    if (!PictureUsable(*picture)) {
      OCR_FUNC_LOGE("ERROR :: veiw-%d IMAGE_LEN OUT OF (64,4096)\n", view);
      return kCutbagSizeError;
    }
    updatePixelRoi(view, picture->width, picture->height);
    const XrayPlane plane = PlaneOf(*picture);
    if (view == 1) {
      track_offset_ = track.offset;
      mapBagsToSideView(records[0]);
      cutSideView(plane, records[1]);
      continue;
    }
    const int detected = getDetectRegion(view, track);
    if (detected < 0) {
      OCR_FUNC_LOGE("%s return error! code:%d\n", "getDetectRegion(c, scaling_info,track_out_info)",
                    detected);
      return detected;
    }
    track_offset_ = track.offset;
    const int cut = cutBags(plane, records[0], track);
    if (cut < 0) return cut;
    // These steps depend on each other. Promotion needs the edge types, updateRegionInfo needs the
    // types after promotion, and removeReportedBags needs the updated lo_ and hi_.
    classifyBagEdges(records[0]);
    promoteStillBags(records[0], track);
    const int updated = updateRegionInfo(records[0], track);
    if (updated < 0) {
      OCR_FUNC_LOGE("%s return error! code:%d\n", "updateRegionInfo(od_output_v1,track_out_info)",
                    updated);
      return updated;
    }
    removeReportedBags(records[0], track);
  }

  for (int view = 0; view < kCutbagViewCount; ++view) {
    if (records[view] == nullptr || pictures[view] == nullptr) continue;
    for (int32_t i = 0; i < records[view]->num; ++i) {
      const qvpipe_od_object_t& object = records[view]->objects[i];
      OCR_FUNC_LOGD(
          "SubfuncXrayCutbag result :: view %d - bag %d  type %d, %d,%.2f,[%d,%d,%d,%d]\n", view, i,
          object.sub_type, object.detect_id, static_cast<double>(object.confidence),
          object.rect.left, object.rect.top, object.rect.right, object.rect.bottom);
    }
  }
  return 0;
}

// Chooses the strips to cut by moving the region of interest into belt coordinates and leaving out
// the span lo_ to hi_. With a region of 0..999, a span of 100..800 and an offset of 20, the region
// is -20..979 on the belt; the left strip -20..100 becomes image 0..120 and the right strip
// 800..979 becomes 820..999. At most two strips result.
int SubfuncXrayCutbag::getDetectRegion(int view, const XrayTrackInfo& track) {
  const XrayRegion& roi = pixel_roi_[view];
  region_count_ = 0;
  // A flagged frame breaks the link to earlier positions, so the accumulated movement is dropped
  // and the whole region is cut afresh.
  if (track.unusual != 0) {
    resetScalingInfo();
    regions_[region_count_++] = roi;
    return 0;
  }
  const XrayScaling& s = scaling_;
  const float left =
      static_cast<float>(TruncOf((static_cast<float>(roi.x0) - s.offset_x) / s.scale));
  const float right =
      static_cast<float>(TruncOf((static_cast<float>(roi.x1) - s.offset_x) / s.scale));
  // Pulls the span up to the region when it has moved out of view: a span of 100..300 with the
  // region at 500..900 becomes 100..500, so everything visible is examined.
  hi_ = std::max(hi_, left);
  lo_ = std::min(lo_, right);
  OCR_FUNC_LOGD(
      "[det_rect         info] det_rect::view %d :: det_area_landmark [%d->%d,%d->%d] "
      "landmark_range [%.2f, %.2f],\n",
      view, roi.x0, roi.x1, TruncOf(left), TruncOf(right), static_cast<double>(lo_),
      static_cast<double>(hi_));
  // An empty span means nothing has been covered yet, so the whole region is taken.
  if (lo_ == hi_) {
    regions_[region_count_++] = roi;
  } else {
    const float a = std::max(left, lo_);
    const float b = std::min(right, hi_);
    const auto image_x = [&s](float belt) { return TruncOf(belt * s.scale + s.offset_x); };
    if (left < a && right >= a) {
      // Limited to the region because truncation in both directions of the conversion can shift an
      // edge.
      regions_[region_count_++] = {std::max(roi.x0, image_x(left)), roi.y0,
                                   std::min(roi.x1, image_x(a)), roi.y1};
    }
    if (b >= left && b < right) {
      regions_[region_count_++] = {std::max(roi.x0, image_x(b)), roi.y0,
                                   std::min(roi.x1, image_x(right)), roi.y1};
    }
  }
  for (int32_t r = 0; r < region_count_; ++r) {
    OCR_FUNC_LOGD("[det_rect         info] det_rect[%d] ::  %d->%d\n", r, regions_[r].x0,
                  regions_[r].x1);
  }
  return 0;
}

bool SubfuncXrayCutbag::ReserveIntegral(int index) {
  // Room for the whole region of interest, so that the strips examined
  // picture after picture do not make it grow again and again.
  const XrayRegion& roi = pixel_roi_[0];
  // The first factor is widened so that the product is computed in 64 bits. One value is stored
  // per kCutbagStep pixels in each direction.
  const int64_t samples = static_cast<int64_t>((roi.x1 - roi.x0 + 1) / kCutbagStep) *
                          ((roi.y1 - roi.y0 + 1) / kCutbagStep);
  const int64_t bytes = std::max<int64_t>(samples, 1) * static_cast<int64_t>(sizeof(int32_t));
  if (bytes <= integral_bytes_[index]) return true;
  // Zeroed before the attempt, so that a failure does not leave a size recorded for a block that
  // is gone. The next call then tries again.
  integral_bytes_[index] = 0;
  if (bytes > static_cast<int64_t>(kCutbagIntegralBytes) ||
      !memory_->Regrow(&work_[0].integral[index], static_cast<size_t>(bytes))) {
    OCR_FUNC_LOGE("SubfuncXrayCutbag :: integral image of %lld bytes can not be made\n",
                  static_cast<long long>(bytes));
    return false;
  }
  integral_bytes_[index] = bytes;
  return true;
}

int SubfuncXrayCutbag::cutBags(const XrayPlane& plane, qvpipe_output_od_t* out,
                               const XrayTrackInfo& track) {
  // All buffers are reserved before the first strip is cut, so a lack of memory leaves the output
  // empty rather than half filled.
  for (int32_t r = 0; r < region_count_; ++r) {
    if (!ReserveIntegral(r)) return kCutbagMemoryError;
  }
  // A zero offset matches neither branch, so a stopped belt keeps its last direction.
  if (track.offset > 0) {
    direction_ = -1;
  } else if (track.offset < 0) {
    direction_ = 1;
  }
  // A setting of 0 selects the default delay. Other values are limited to 0..kCutbagMaxDelay, so a
  // negative one ends as no delay.
  delay_ = settings_.daley_length == 0
               ? kCutbagDefaultDelay
               : std::min(std::max(settings_.daley_length, 0), kCutbagMaxDelay);
  const XrayRegion& roi = pixel_roi_[0];
  // still_count_ here is the value left by the previous frame, because promoteStillBags runs after
  // the cut.
  const XrayCutSettings settings{settings_.force_cut_ratio, delay_, texture_threshold_,
                                 still_count_ > kCutbagTrimStill};
  const int32_t dark = settings_.dark_thresh != 0 ? settings_.dark_thresh : kCutbagDefaultDark;
  XrayCutbagWork& work = work_[0];
  for (int32_t r = 0; r < region_count_; ++r) {
    // Cleared for each strip, since fillBagObjects appends whatever is in the box list; otherwise
    // the boxes of the first strip would be written twice.
    work.box_count = 0;
    cutRegionBags(plane, regions_[r], roi.x1 - roi.x0, settings_.bg_thresh, dark, direction_,
                  track.offset, r, settings, &work);
    fillBagObjects(out);
  }
  work.bag_count = 0;
  work.box_count = 0;
  return 0;
}

void SubfuncXrayCutbag::fillBagObjects(qvpipe_output_od_t* out) {
  const XrayCutbagWork& work = work_[0];
  const XrayRegion& roi = pixel_roi_[0];
  for (int32_t b = 0; b < work.box_count; ++b) {
    const XrayCutRect& box = work.boxes[b];
    // Drops boxes too small to report, before they can take up a slot or an id.
    if ((box.x1 - box.x0) * (box.y1 - box.y0) <= kCutbagMinArea) continue;
    if (out->num >= kCutbagMaxObjects) break;
    qvpipe_od_object_t& object = out->objects[out->num++];
    object.rect = RectOf(box);
    object.sub_type = kCutbagTypeComplete;
    object.force_cut = work.box_force[b];
    object.dup_mark = 0;
    // A box within two pixels of either side of the region may continue outside it. With a region
    // starting at 0, x0 = 2 is an edge bag and x0 = 3 is not. Type and id are provisional, as
    // classifyBagEdges sets both again.
    if (std::abs(box.x0 - roi.x0) > 2 && std::abs(box.x1 - roi.x1) > 2) {
      object.detect_id = ++region_counter_;
    } else {
      object.sub_type = kCutbagTypeEdge;
      object.detect_id = 0;
    }
  }
}

// Decides the final type and id of each object, now with kCutbagEdgeMargin. The differences are
// signed, so a bag reaching past the region also counts as an edge bag. Edge bags get id 0;
// complete ones take the next bag_id_.
void SubfuncXrayCutbag::classifyBagEdges(qvpipe_output_od_t* out) {
  const XrayRegion& roi = pixel_roi_[0];
  for (int32_t i = 0; i < out->num; ++i) {
    qvpipe_od_object_t& object = out->objects[i];
    if (object.rect.left - roi.x0 < kCutbagEdgeMargin ||
        roi.x1 - object.rect.right < kCutbagEdgeMargin) {
      object.sub_type = kCutbagTypeEdge;
      object.detect_id = 0;
    } else {
      object.sub_type = kCutbagTypeComplete;
      object.detect_id = ++bag_id_;
    }
  }
}

// Releases bags held at the edge while the belt stands still, since without movement they would
// not come fully into view. Movement or the unusual flag restarts the count. Up to
// kCutbagStillLimit still frames are only counted; the next one turns every edge bag into a
// complete bag with its own id and starts the count again.
void SubfuncXrayCutbag::promoteStillBags(qvpipe_output_od_t* out, const XrayTrackInfo& track) {
  std::atomic<int32_t>& shared = XrayCutbagStillCounter();
  if (track.unusual != 0 || track.offset != 0) {
    still_count_ = 0;
    shared.store(0);
    return;
  }
  // fetch_add returns the value before the addition, hence the + 1. Working on this local result
  // keeps instances that share the counter from acting on the same count.
  const int32_t count = shared.fetch_add(1) + 1;
  if (count <= kCutbagStillLimit) {
    still_count_ = count;
    return;
  }
  for (int32_t i = 0; i < out->num; ++i) {
    qvpipe_od_object_t& object = out->objects[i];
    if (object.sub_type != kCutbagTypeEdge) continue;
    object.sub_type = kCutbagTypeComplete;
    object.detect_id = ++bag_id_;
  }
  shared.store(0);
  still_count_ = 0;
}

// Undoes the running scaling. With offset 20 and scale 1, image 120 is belt 100, and ImageX turns
// 100 back into 120. Results are whole numbers, so a round trip can lose a pixel when the scaling
// has fractions.
float SubfuncXrayCutbag::BeltX(float image) const {
  return static_cast<float>(TruncOf((image - scaling_.offset_x) / scaling_.scale));
}

float SubfuncXrayCutbag::ImageX(float belt) const {
  return static_cast<float>(TruncOf(belt * scaling_.scale + scaling_.offset_x));
}

// Updates the belt span that later frames need not cut again. Complete bags widen it. An edge bag
// on the left raises lo_ to its right end and one on the right lowers hi_ to its left end, so the
// next strips contain the unfinished bag whole. With offset 20, a right edge bag starting at image
// 850 lowers hi_ from 880 to 830. Without objects the span stays as it is.
int SubfuncXrayCutbag::updateRegionInfo(const qvpipe_output_od_t* out, const XrayTrackInfo& track) {
  if (out->num <= 0) return 0;
  const XrayRegion& roi = pixel_roi_[0];
  bool any_a = false;
  bool any_b = false;
  bool any_c = false;
  int32_t min_a = INT32_MAX;
  int32_t max_a = INT32_MIN;
  int32_t max_b = INT32_MIN;
  int32_t min_c = INT32_MAX;
  for (int32_t i = 0; i < out->num; ++i) {
    const qvpipe_od_object_t& object = out->objects[i];
    if (object.sub_type == kCutbagTypeComplete) {
      any_a = true;
      min_a = std::min<int32_t>(min_a, std::min(object.rect.left, object.rect.right));
      max_a = std::max<int32_t>(max_a, std::max(object.rect.left, object.rect.right));
    } else if (object.sub_type == kCutbagTypeEdge) {
      // Two separate tests, because a long bag can touch both edges and then has to limit both
      // ends.
      if (object.rect.left - roi.x0 < kCutbagEdgeMargin) {
        any_b = true;
        max_b = std::max<int32_t>(max_b, object.rect.right);
      }
      if (roi.x1 - object.rect.right < kCutbagEdgeMargin) {
        any_c = true;
        min_c = std::min<int32_t>(min_c, object.rect.left);
      }
    }
  }
  const bool unusual = track.unusual != 0;
  OCR_FUNC_LOGD("[det_rect         info] det_rect:: 1- landmark_range_x %.2f,%.2f\n",
                static_cast<double>(lo_), static_cast<double>(hi_));
  if (any_a) {
    const float m = BeltX(static_cast<float>(min_a));
    const float big = BeltX(static_cast<float>(max_a));
    // After the unusual flag the span has been reset to 0, which is no real position; min and max
    // would keep that 0, so the values are replaced instead.
    lo_ = unusual ? m : std::min(lo_, m);
    hi_ = unusual ? big : std::max(hi_, big);
  }
  OCR_FUNC_LOGD("[det_rect         info] det_rect:: 4- landmark_range_x %.2f,%.2f\n",
                static_cast<double>(lo_), static_cast<double>(hi_));
  if (any_b) {
    const float big = BeltX(static_cast<float>(max_b));
    lo_ = unusual ? big : std::max(lo_, big);
    // Restores the order when a left edge bag ends beyond the span: lo_ 300 with hi_ 250 gives hi_
    // 301. The extra 1 keeps the ends unequal, which getDetectRegion would otherwise read as an
    // empty span.
    if (lo_ > hi_) hi_ = lo_ + 1;
  }
  OCR_FUNC_LOGD("[det_rect         info] det_rect:: 3- landmark_range_x %.2f,%.2f\n",
                static_cast<double>(lo_), static_cast<double>(hi_));
  if (any_c) {
    const float m = BeltX(static_cast<float>(min_c));
    if (unusual || hi_ > m) hi_ = m;
  }
  OCR_FUNC_LOGD("[det_rect         info] det_rect:: 2- landmark_range_x %.2f,%.2f\n",
                static_cast<double>(lo_), static_cast<double>(hi_));
  return 0;
}

void SubfuncXrayCutbag::add_history(const XrayCutRect& rect) {
  // When the list is full the new bag is the one given up, and the older entries stay.
  if (history_count_ >= kCutbagHistoryCapacity) {
    OCR_FUNC_LOGW("xray cutbag: history holds %d bags, bag not kept\n", kCutbagHistoryCapacity);
    return;
  }
  history_[history_count_++] = rect;
}

void SubfuncXrayCutbag::removeReportedBags(qvpipe_output_od_t* out, const XrayTrackInfo& track) {
  const XrayRegion& roi = pixel_roi_[0];
  if (track.unusual == 1) {
    history_count_ = 0;
  } else {
    // Remembered bags are kept in image pixels, so they must follow the belt before they can be
    // compared with this frame's boxes.
    const int32_t shift = TruncOf(track.offset);
    for (int32_t h = 0; h < history_count_;) {
      XrayCutRect& rect = history_[h];
      rect.x0 = static_cast<int16_t>(rect.x0 + shift);
      rect.x1 = static_cast<int16_t>(rect.x1 + shift);
      if (rect.x0 > roi.x1 || rect.x1 < roi.x0) {
        // The last entry fills the gap and h stays put, so the moved entry is shifted and tested
        // too.
        rect = history_[--history_count_];
        continue;
      }
      ++h;
    }
  }
  const int32_t x_lo = TruncOf(ImageX(lo_));
  const int32_t x_hi = TruncOf(ImageX(hi_));
  for (int32_t h = 0; h < history_count_; ++h) {
    for (int32_t i = 0; i < out->num; ++i) {
      qvpipe_od_object_t& object = out->objects[i];
      qvpipe_rect_s16_t clipped = object.rect;
      // Cuts the bag down to the part outside the covered span, which is the part a new strip
      // could have found again. With x_lo at 120, a bag of 80..200 is compared as 80..120.
      if (clipped.left < x_lo && clipped.right > x_lo) clipped.right = static_cast<int16_t>(x_lo);
      if (clipped.right > x_hi && clipped.left < x_hi) clipped.left = static_cast<int16_t>(x_hi);
      const float iou = XrayBoxIoU(XrayBoxFromRect(clipped), XrayBoxFromRect(RectOf(history_[h])));
      OCR_FUNC_LOGD("[det_rect         info] det_rect::%.2f,%.2f,%.2f\n", static_cast<double>(iou),
                    static_cast<double>(x_lo), static_cast<double>(x_hi));
      if (iou > 0.5f) {
        object.dup_mark = 1;
        // The entry takes over the newest position, so the next frame compares with the bag as it
        // was last cut.
        history_[h] = {clipped.left, clipped.top, clipped.right, clipped.bottom};
      }
    }
  }
  for (int32_t i = 0; i < out->num;) {
    if (out->objects[i].dup_mark != 0) {
      // Filling the gap with the last object changes the order of the list; i is not advanced, so
      // the moved object is tested as well.
      out->objects[i] = out->objects[--out->num];
      continue;
    }
    ++i;
  }
  for (int32_t i = 0; i < out->num; ++i) {
    const qvpipe_od_object_t& object = out->objects[i];
    if (object.sub_type != kCutbagTypeComplete) continue;
    // A complete bag can reach outside the span when an edge bag has pulled lo_ or hi_ inward. The
    // next strip will then cut it again, so it is remembered here to be recognised as a repeat.
    if (object.rect.left < x_lo || object.rect.right > x_hi) {
      add_history({object.rect.left, object.rect.top, object.rect.right, object.rect.bottom});
    }
  }
}

// Gives each main bag a column range in the side view by shifting it with the difference of the
// region starts: with the main region at 10 and the side region at 30, x = 100 becomes 120. The
// height starts as the full side region. Type, forced cut and id are set aside in side_info_ under
// the same index, so that both views report the bag alike.
void SubfuncXrayCutbag::mapBagsToSideView(const qvpipe_output_od_t* main_out) {
  XrayCutbagWork& side = work_[1];
  const XrayRegion& main_roi = pixel_roi_[0];
  const XrayRegion& side_roi = pixel_roi_[1];
  const int32_t count = std::min(std::max(main_out->num, 0), kCutbagListCapacity);
  const auto moved = [&](int32_t x) {
    // Kept inside the side ROI so that the side picture is never read
    // beyond its edges.
    return static_cast<int16_t>(
        std::max(side_roi.x0, std::min(x + side_roi.x0 - main_roi.x0, side_roi.x1)));
  };
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_od_object_t& object = main_out->objects[i];
    side.bags[i] = {moved(object.rect.left), static_cast<int16_t>(side_roi.y0),
                    moved(object.rect.right), static_cast<int16_t>(side_roi.y1)};
    side.bag_force[i] = object.force_cut;
    side_info_[kSideInfoWords * i] = object.sub_type;
    side_info_[kSideInfoWords * i + 1] = object.force_cut;
    side_info_[kSideInfoWords * i + 2] = object.detect_id;
  }
  side.bag_count = count;
}

// Finds the vertical extent of each mapped bag and writes one object per bag, even where no box
// was found. Object b takes its type and id from entry b of side_info_, so the bag list must not
// be reordered in between.
void SubfuncXrayCutbag::cutSideView(const XrayPlane& plane, qvpipe_output_od_t* side_out) {
  XrayCutbagWork& side = work_[1];
  const XrayRegion& roi = pixel_roi_[1];
  const int32_t background = estimateBackgroundThreshold(plane, roi, kCutbagSideMinimum);
  const XrayBoxContext context{&plane, nullptr, 0, kCutbagSideRowThreshold, background, false};
  side.box_count = 0;
  for (int32_t b = 0; b < side.bag_count; ++b) {
    const int32_t rows = sideRowProfile(plane, side.bags[b], background, &side);
    filterBagBox(side.row_profile, rows, side.bags[b], side.bag_force[b], context, &side);
  }
  side_out->num = 0;
  for (int32_t b = 0; b < side.bag_count && side_out->num < kCutbagMaxObjects; ++b) {
    const XrayCutRect& bag = side.bags[b];
    qvpipe_od_object_t& object = side_out->objects[side_out->num++];
    object.rect = {bag.x0, static_cast<int16_t>(roi.y0), bag.x1, static_cast<int16_t>(roi.y1)};
    object.sub_type = side_info_[kSideInfoWords * b];
    object.force_cut = side_info_[kSideInfoWords * b + 1];
    object.detect_id = side_info_[kSideInfoWords * b + 2];
    object.dup_mark = 0;
    bool found = false;
    for (int32_t k = 0; k < side.box_count; ++k) {
      const XrayCutRect& box = side.boxes[k];
      // Boxes belong to a bag when both column edges are equal. Their heights are merged: boxes at
      // 100..200 and 260..400 give 100..400. Without a match the bag keeps the full height of the
      // region.
      if (box.x0 != bag.x0 || box.x1 != bag.x1) continue;
      object.rect.top = found ? std::min(object.rect.top, box.y0) : box.y0;
      object.rect.bottom = found ? std::max(object.rect.bottom, box.y1) : box.y1;
      found = true;
    }
  }
  side.bag_count = 0;
  side.box_count = 0;
}

// Equal ends make the span empty, so the next getDetectRegion covers the whole region. This also
// holds for a region starting at 10: hi_ is raised to 10 and the right strip then runs from 10 to
// the region's end.
void SubfuncXrayCutbag::resetScalingInfo() {
  lo_ = 0;
  hi_ = 0;
  scaling_ = {1.0f, 0.0f, 0.0f};
}

void SubfuncXrayCutbag::xrayCutbagUpdateAlg(const XrayFrameInfo& info) {
  // The id indexes roi_, so values outside the two views are turned away before any state changes.
  if (info.camera_id < 0 || info.camera_id >= kCutbagViewCount) {
    OCR_FUNC_LOGW("camera id %d out of max camera num %d! skip!\n", info.camera_id,
                  kCutbagViewCount);
    return;
  }
  OCR_FUNC_LOGI("SubfuncXrayCutbag :: xrayCutbagUpdateAlg camera_id %d [%d,%d,%d,%d]\n",
                info.camera_id, info.roi_x0, info.roi_y0, info.roi_x1, info.roi_y1);
  // Stored in units, not pixels; updatePixelRoi converts it when the next picture arrives. Unless
  // the reset word is kCutbagFullReset, this is the only change made.
  roi_[info.camera_id] = {info.roi_x0, info.roi_y0, info.roi_x1, info.roi_y1};
  if (info.reset_word != kCutbagFullReset) return;
  resetScalingInfo();
  for (XrayCutbagWork& work : work_) {
    work.bag_count = 0;
    work.box_count = 0;
  }
  history_count_ = 0;
  regions_[0] = pixel_roi_[0];
  region_count_ = 1;
  // Returns the settings to their defaults; Control applies the file's values again right after.
  // texture_threshold_ is not part of settings_ and survives the reset.
  settings_ = XrayCutbagSettings{};
}

// A keyword that is not found leaves its setting alone, so deleting a line from the file keeps the
// last value until a full reset.
void SubfuncXrayCutbag::ApplySettings() {
  const XrayCfgTables& tables = XrayCfgTables::Of(XrayCfgComponent::kCutbag);
  int32_t value = 0;
  if (tables.Lookup("force_cut_ratio", &value)) {
    settings_.force_cut_ratio = value;
    std::printf("xray_debug QVIVS_ALG_Xray_CutBag_Control force_cut_ratio %d \n", value);
  }
  if (tables.Lookup("bg_thresh", &value)) settings_.bg_thresh = value;
  if (tables.Lookup("dark_thresh", &value)) settings_.dark_thresh = value;
  if (tables.Lookup("feature_thresh", &value)) {
    settings_.feature_thresh = value;
    // A feature_thresh of 0 is recorded but leaves the texture threshold in use unchanged.
    if (value != 0) texture_threshold_ = value;
    std::printf("xray_debug QVIVS_ALG_Xray_CutBag_Control feature_thresh %d \n", value);
  }
  if (tables.Lookup("daley_length", &value)) {
    settings_.daley_length = value;
    std::printf("xray_debug QVIVS_ALG_Xray_CutBag_Control daley_length %d \n", value);
  }
  std::fflush(stdout);
}

int SubfuncXrayCutbag::Control(int cmd, void* param) {
  OCR_FUNC_LOGI("SubfuncXrayCutbag::Control = start\n");
  if (cmd == kCutbagFrameInfoCommand && param != nullptr) {
    xrayCutbagUpdateAlg(*static_cast<const XrayFrameInfo*>(param));
  } else if (cmd == QVIVS_CMD_VIDEO_INFO) {
    OCR_FUNC_LOGI("SubfuncXrayCutbag::xrayCutbagUpdateVideo = start\n");
    OCR_FUNC_LOGI("SubfuncXrayCutbag::xrayCutbagUpdateVideo = end\n");
  }
  // The file is read again on every command, including those not handled above. This has to follow
  // the frame info, because a full reset would wipe settings applied earlier.
  XrayCfgTables::Of(XrayCfgComponent::kCutbag).readCfgFile();
  ApplySettings();
  OCR_FUNC_LOGI("SubfuncXrayCutbag::Control = end\n");
  return 0;
}

}  // namespace subfunc_xray
