/*
 * Measures how much of each object or configured region is moving, from an optical flow field.
 * Process() checks the input streams, brings the field to picture size and samples it either
 * inside polygons set through Control() or inside rectangles smoothed by the tracker. Both paths
 * fill objects_ and attributes_ in step, one attribute per object at the same index, and Process()
 * copies the pairs into output slots built by AllocOutputMem(). ReadConfig() has to run before
 * AllocOutputMem() for its tracker values to take effect, because the tracker receives its
 * parameters there.
 */
#include "subfunc_motion_sense/subfunc_motion_sense.h"

#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alg_params.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "stream_lookup.h"

namespace subfunc_motion_sense {
namespace {

constexpr const char* kMotionName = "motion_sense";
constexpr int kCmdSetRegion = 9;
// Configured points lie on a 0 to 1024 grid in both axes, whatever the picture size;
// clacRelativeConfigRegion() turns them into pixels.
constexpr int32_t kGrid = 1024;
constexpr uint32_t kAttrRecordWord = 128;

qvivs_image_region_t PolygonOf(const RegionItem& item) {
  qvivs_image_region_t polygon{};
  // The cap keeps the copy within the polygon's fixed array; points past it are left out.
  polygon.point_num = std::min(item.point_num, QVIVS_IMAGE_MAX_REGION_POINT_NUM);
  for (int32_t i = 0; i < polygon.point_num; ++i) {
    polygon.points[i].x = item.points[i].x;
    polygon.points[i].y = item.points[i].y;
  }
  return polygon;
}

}  // namespace

// The memory handle goes last because the matrices and the algorithm utilities were given it and
// may still need it while they are destroyed.
SubfuncMotionSense::~SubfuncMotionSense() {
  if (src_matrix_ != nullptr) QVOP_Matrix_Destroy(src_matrix_);
  if (dst_matrix_ != nullptr) QVOP_Matrix_Destroy(dst_matrix_);
  if (alg_utils_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_utils_);
  if (mem_ != nullptr) QVIVS_SDK_Utils_Mem_Delete(mem_);
}

// Returns -11 for text that does not parse, 0 when there is no alg_params object, and
// kConfigRefused when at least one member was refused. Accepted members stay in force even then.
int SubfuncMotionSense::ReadConfig(std::string config) {
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, config.data(), config.size())) {
    OCR_FUNC_LOGE(" parse json %s error\n", config.c_str());
    return -11;
  }
  if (!document.IsObject() || !document.HasMember("alg_params") ||
      !document["alg_params"].IsObject()) {
    return 0;
  }
  const rapidjson::Value& params = document["alg_params"];
  // A refused value keeps what was there; the other members are still read.
  // Each track and history entry costs work every frame, so the tracker
  // counts are bounded; at an IoU threshold of 0 or below one object
  // matches two tracks, at 1 or above nothing ever matches.
  constexpr int32_t kMaxCount = SubfuncMotionSense::kMaxTrackerCount;
  MotionTrackerParams& tracker = tracker_params_;
  bool taken = TakeAlgParamFloat(params, "flow_norm_threshold", &flow_norm_threshold_);
  // The &= does not short-circuit, so each call runs even after an earlier refusal.
  taken &= TakeAlgParamInt(params, "max_obj_num", 0, INT32_MAX, &max_obj_num_);
  taken &= TakeAlgParamInt(params, "sample_stride", 1, INT32_MAX, &sample_stride_);
  taken &= TakeAlgParamInt(params, "min_appearances", 0, kMaxCount, &tracker.min_appearances);
  taken &= TakeAlgParamInt(params, "max_disappearance", 0, kMaxCount, &tracker.max_disappearance);
  taken &= TakeAlgParamInt(params, "smooth_window_size", 1, kMaxCount, &tracker.smooth_window_size);
  taken &= TakeAlgParamFloatBetween(params, "match_iou_threshold", 0.0f, 1.0f,
                                    &tracker.match_iou_threshold);
  taken &= TakeAlgParamFloat(params, "filter_alpha", &tracker.filter_alpha);
  taken &= TakeAlgParamFloat(params, "filter_beta", &tracker.filter_beta);
  taken &= TakeAlgParamFloat(params, "filter_gamma", &tracker.filter_gamma);
  // Truncated to an integer: a number whose integer part is past int32 has
  // none to keep.
  double debug = enable_debug_;
  if (TakeAlgParamNumberBetween(params, "enable_debug", -2147483649.0, 2147483648.0, &debug)) {
    enable_debug_ = static_cast<int32_t>(debug);
  } else {
    taken = false;
  }
  return taken ? 0 : kConfigRefused;
}

// The memory handle is created first because the utilities take it as a parameter. A failure in
// the second step leaves mem_ set, and the destructor releases it.
int SubfuncMotionSense::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  qvivs_sdk_utils_mem_create_s mem_params;
  std::memset(&mem_params, 0, sizeof(mem_params));
  mem_params.debug = 1;
  std::snprintf(mem_params.name, sizeof(mem_params.name), "%s", kMotionName);
  mem_params.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  mem_params.devId = -1;
  if (QVIVS_SDK_Utils_Mem_Create(&mem_, &mem_params) != 0) {
    // Cleared so that the destructor does not delete a handle that was never created.
    mem_ = nullptr;
    OCR_FUNC_LOGE("[%s] QVIVS_SDK_Utils_Mem_Create failed\n", "SetCreateParams");
    return -2;
  }
  const qvpipe_create_base_tag* base = create_params == nullptr ? nullptr : create_params->base;
  if (base != nullptr && base->platform_config_ptr != nullptr) {
    // Copied into the object so that the pointer passed to the utilities below refers to storage
    // that lives as long as they do, not to the caller's structure.
    std::memcpy(&platform_config_, base->platform_config_ptr, sizeof(platform_config_));
  }
  qvivs_alg_utils_create_param_tag utils_params;
  std::memset(&utils_params, 0, sizeof(utils_params));
  utils_params.platform_config = &platform_config_;
  utils_params.name = kMotionName;
  utils_params.mem_handle = mem_;
  // A missing platform configuration is treated like a failed creation, so null create_params also
  // ends here with -2.
  if (base == nullptr || base->platform_config_ptr == nullptr ||
      QVIVS_ALG_Utils_Create(&alg_utils_, &utils_params) != 0) {
    alg_utils_ = nullptr;
    OCR_FUNC_LOGE("[%s] QVIVS_ALG_Utils_Create failed\n", "SetCreateParams");
    return -2;
  }
  return 0;
}

// Builds one output record in which each object slot owns an attribute array, one attribute and
// its payload, so Process() can write results without allocating. It also hands the current
// parameters to the tracker. Returns null if an allocation fails, after releasing what was built
// so far.
void* SubfuncMotionSense::AllocOutputMem() {
  MotionTrackerParams params = tracker_params_;
  params.max_obj_num = max_obj_num_;
  // One time unit per tracker update, so filter velocities are in pixels per update.
  params.dt = 1.0f;
  tracker_.setParams(params);
  auto* record = static_cast<qvpipe_output_od_t*>(std::calloc(1, sizeof(qvpipe_output_od_t)));
  if (record == nullptr) return nullptr;
  // A later configuration must not change how many objects the slots hold.
  if (slot_capacity_ == 0) slot_capacity_ = std::max(max_obj_num_, 1);
  const auto count = static_cast<size_t>(slot_capacity_);
  record->objects =
      static_cast<qvpipe_od_object_t*>(std::calloc(count, sizeof(qvpipe_od_object_t)));
  if (record->objects == nullptr) {
    std::free(record);
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    qvpipe_od_object_t& object = record->objects[i];
    object.attr_num = 1;
    object.attr_array = static_cast<void**>(std::calloc(1, sizeof(void*)));
    auto* attr = static_cast<qvpipe_attr_custom_t*>(std::calloc(1, sizeof(qvpipe_attr_custom_t)));
    void* value = std::calloc(1, QVPIPE_MOTION_ATTR_SIZE);
    if (object.attr_array == nullptr || attr == nullptr || value == nullptr) {
      // These two are not yet reachable from the record and are freed by hand. The zeroed memory
      // lets ReleaseOutputMem() recognise the slots that were not reached.
      std::free(value);
      std::free(attr);
      ReleaseOutputMem(record);
      return nullptr;
    }
    attr->size = kAttrRecordWord;
    attr->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr->label = QVPIPE_ATTR_LABEL_MOTION;
    attr->payload = value;
    object.attr_array[0] = attr;
  }
  return record;
}

// Frees from the inside out: payload, attribute, array, objects, record. It accepts null and
// partly built records, but the record must come from AllocOutputMem() of the same object, as the
// slot count is taken from slot_capacity_.
int SubfuncMotionSense::ReleaseOutputMem(void* record) {
  auto* out = static_cast<qvpipe_output_od_t*>(record);
  if (out == nullptr) return 0;
  if (out->objects != nullptr) {
    const auto count = static_cast<size_t>(slot_capacity_);
    for (size_t i = 0; i < count; ++i) {
      void** attrs = out->objects[i].attr_array;
      if (attrs == nullptr) continue;
      auto* attr = static_cast<qvpipe_attr_custom_t*>(attrs[0]);
      if (attr != nullptr) std::free(attr->payload);
      std::free(attr);
      std::free(attrs);
    }
    std::free(out->objects);
  }
  std::free(out);
  return 0;
}

// Only stores the regions on the grid; they become pixels in the next Process() call, when the
// picture size is known. Unknown commands are logged and answered with 0.
int SubfuncMotionSense::Control(int cmd, void* param) {
  OCR_FUNC_LOGI("[%s] Control Start\n", "Control");
  OCR_FUNC_LOG_ALWAYS("[%s] FUNC cmd %d\n", "Control", cmd);
  if (cmd != kCmdSetRegion) {
    OCR_FUNC_LOGW("[%s] unsupport cmd type:%d \n", "Control", cmd);
    return 0;
  }
  // Raised before the checks, so the next Process() recalculates the pixel regions even if this
  // command is refused.
  region_changed_ = 1;
  enable_cfg_region_ = 1;
  const auto* cfg = static_cast<const qvivs_region_cfg_t*>(param);
  if (cfg == nullptr) {
    OCR_FUNC_LOGE("[%s] is NULL\n", "Control");
    return -7003;
  }
  // The new list replaces the old one. An empty list is valid and makes clacRelativeConfigRegion()
  // switch region mode off.
  config_regions_.clear();
  for (int32_t i = 0; i < cfg->region_num && cfg->region_item != nullptr; ++i) {
    // Works on a copy, so clamping the points below does not alter the caller's configuration.
    RegionItem item = cfg->region_item[i];
    // Ids count from 0: with max_obj_num 8, the highest id accepted is 7.
    if (item.region_id >= max_obj_num_) {
      OCR_FUNC_LOGE("[%s] region_id:%d exceed the maximum number of objects(%d)!\n", "Control",
                    item.region_id, max_obj_num_);
      return -2;
    }
    if (item.point_num >= 0 && item.point_num < 3) {
      OCR_FUNC_LOGE("[%s] Invalid point_num, should be greater than %d\n", "Control",
                    item.point_num);
      return -2;
    }
    // The polygon walk takes at most 30 points; a negative count is garbage.
    if (item.point_num < 0 || item.point_num > kMaxRegionPoints) {
      OCR_FUNC_LOGE("[%s] region_id:%d point_num:%d outside 3..%d\n", "Control", item.region_id,
                    item.point_num, kMaxRegionPoints);
      return -2;
    }
    for (int32_t p = 0; p < item.point_num; ++p) {
      qvivs_region_point_t& point = item.points[p];
      // The log caps coordinates at 1023 while the stored value may be 1024, so an input of 1100
      // is logged as 1023.0 and kept as 1024.
      OCR_FUNC_LOG_ALWAYS("[%s] MotionSense Input region[%d] -- points[%d]:[x:%.1f, y:%.1f]\n",
                          "Control", item.region_id, p,
                          static_cast<double>(std::min<int16_t>(point.x, 1023)),
                          static_cast<double>(std::min<int16_t>(point.y, 1023)));
      point.x = static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(point.x, 0), kGrid));
      point.y = static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(point.y, 0), kGrid));
    }
    config_regions_.push_back(item);
  }
  return 0;
}

// Converts the grid regions into pixels for the current picture size. The size is recorded and the
// change flag cleared before any check, so a given configuration and size are worked out once,
// whether that succeeds or not.
int SubfuncMotionSense::clacRelativeConfigRegion() {
  cfg_width_ = width_;
  cfg_height_ = height_;
  region_changed_ = 0;
  region_invalid_ = 0;
  if (config_regions_.empty()) {
    // Process() takes the region path only while this is set, so mode 1 without regions ends in
    // its error branch.
    enable_cfg_region_ = 0;
  } else {
    pixel_regions_.clear();
    bool usable = false;
    for (const RegionItem& item : config_regions_) {
      RegionItem pixel;
      std::memset(&pixel, 0, sizeof(pixel));
      pixel.region_id = item.region_id;
      pixel.point_num = item.point_num;
      for (int32_t p = 0; p < item.point_num && p < QVIVS_REGION_MAX_POINTS; ++p) {
        // Clamped so that the grid's far edge (1024) stays inside the picture.
        const int32_t x = std::min(item.points[p].x * width_ / kGrid, std::max(width_ - 1, 0));
        const int32_t y = std::min(item.points[p].y * height_ / kGrid, std::max(height_ - 1, 0));
        pixel.points[p].x = static_cast<int16_t>(x);
        pixel.points[p].y = static_cast<int16_t>(y);
        if (x != 0 || y != 0) usable = true;
      }
      pixel_regions_.push_back(pixel);
      if (!usable) {
        // Stays set until the next recalculation, so Process() goes on refusing frames until
        // Control() sends new regions or the picture size changes.
        region_invalid_ = 1;
        OCR_FUNC_LOGE("[%s] The configured region is not a valid region!!\n",
                      "clacRelativeConfigRegion");
        return -2;
      }
    }
  }
  OCR_FUNC_LOGI("[%s] Relative region calculation successfully\n", "clacRelativeConfigRegion");
  return 0;
}

// Resizes the field to the picture and rescales its vectors. The caller has already ruled out null
// data and sizes below 1, which the copy and the divisions rely on. The pointer returned in out
// belongs to dst_matrix_ and must not be freed.
int SubfuncMotionSense::resizeFlowField(const qvpipe_flow_field_t& field, const float** out) {
  // Planar layout: the whole x plane comes first, then the whole y plane, as the later indexing
  // expects.
  const int src_sizes[4] = {1, 2, field.flow_height, field.flow_width};
  int ret = QVOP_Matrix_SmartCreate2(&src_matrix_, 4, src_sizes, nullptr, QVOP_MATRIX_32F, nullptr,
                                     nullptr, 0);
  if (ret != 0) return ret;
  QVOP_Matrix_AddMemHandle(src_matrix_, mem_);
  QVOP_Matrix_Write(src_matrix_);
  auto* src = static_cast<float*>(QVOP_Matrix_Ptr2(src_matrix_, nullptr));
  if (src == nullptr) {
    OCR_FUNC_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -2;
  }
  const size_t src_count =
      size_t{2} * static_cast<size_t>(field.flow_width) * static_cast<size_t>(field.flow_height);
  std::memcpy(src, field.data, src_count * sizeof(float));
  const int dst_sizes[4] = {1, 2, height_, width_};
  ret = QVOP_Matrix_SmartCreate2(&dst_matrix_, 4, dst_sizes, nullptr, QVOP_MATRIX_32F, nullptr,
                                 nullptr, 0);
  if (ret != 0) return ret;
  QVOP_Matrix_AddMemHandle(dst_matrix_, mem_);
  void* src_list[1] = {src_matrix_};
  void* dst_list[1] = {dst_matrix_};
  ret = QVIVS_ALG_Utils_MatrixResize(alg_utils_, src_list, 1, dst_list, 1);
  if (ret != 0) return ret;
  auto* dst = static_cast<float*>(QVOP_Matrix_Ptr2(dst_matrix_, nullptr));
  if (dst == nullptr) {
    OCR_FUNC_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -2;
  }
  // Resizing interpolates the vectors but leaves their length in flow pixels. For a field 480 wide
  // and a picture 1920 wide the factor is 4, so a shift of 1.5 becomes 6 picture pixels.
  const auto sx = static_cast<float>(static_cast<double>(width_) / field.flow_width);
  const auto sy = static_cast<float>(static_cast<double>(height_) / field.flow_height);
  const size_t plane = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  for (size_t i = 0; i < plane; ++i) dst[i] *= sx;
  for (size_t i = 0; i < plane; ++i) dst[plane + i] *= sy;
  *out = dst;
  return 0;
}

// Turns the current samples_ into one attribute. It must be called once per object, in the order
// of objects_, because the two lists are paired by index. Samples (3,4) and (0,1) with a threshold
// of 2 have lengths 5 and 1, so the ratio is 1/2.
void SubfuncMotionSense::getMotionAttribute() {
  int32_t moving = 0;
  const auto total = static_cast<int32_t>(samples_.size());
  for (const qvivs_point_f32_t& s : samples_) {
    if (std::sqrt(s.x * s.x + s.y * s.y) >= flow_norm_threshold_) ++moving;
  }
  // A ratio of -1 marks an object without samples, as distinct from 0, where samples exist but
  // none moves.
  float ratio = -1.0f;
  if (total > 0) {
    ratio = static_cast<float>(moving) / static_cast<float>(total);
  } else {
    OCR_FUNC_LOGE("[%s] No processable content found. Verify input sources and ROI config.\n",
                  "getMotionAttribute");
  }
  OCR_FUNC_LOGI("[%s] motion_flow_pts:%d, total_flow_pts:%d, motion_ratio:%.4f\n",
                "getMotionAttribute", moving, total, static_cast<double>(ratio));
  MotionAttribute attr;
  std::memset(&attr, 0, sizeof(attr));
  attr.size = QVPIPE_MOTION_ATTR_SIZE;
  attr.motion_flow_pts = moving;
  attr.total_flow_pts = total;
  attr.motion_ratio = ratio;
  attributes_.push_back(attr);
}

// Feeds this frame's detections to the tracker, then measures the flow inside each smoothed
// rectangle. data must hold two planes of width_ by height_ floats.
void SubfuncMotionSense::processDetectFlowMotionAttribute(const float* data) {
  const char* fn = "processDetectFlowMotionAttribute";
  attributes_.clear();
  if (!detections_.empty()) {
    OCR_FUNC_LOGD("[%s] Update objects!\n", fn);
    std::vector<qvpipe_od_object_t> collected;
    for (const qvpipe_output_od_t* detections : detections_) {
      const int32_t num = detections->objects == nullptr ? 0 : detections->num;
      for (int32_t i = 0; i < num; ++i) {
        const qvpipe_od_object_t& o = detections->objects[i];
        OCR_FUNC_LOGD(
            "[%s] Detected object %d, rect: (%d, %d, %d, %d),sub_type: %d, confidence: %.3f\n", fn,
            static_cast<int32_t>(collected.size()), o.rect.left, o.rect.top, o.rect.right,
            o.rect.bottom, o.sub_type, static_cast<double>(o.confidence));
        collected.push_back(o);
      }
    }
    if (!collected.empty()) {
      // Counts tracker updates, not pictures. A frame without detections does not advance it, so
      // tracks collect no misses and the history stays as it was.
      ++tracker_frames_;
      tracker_.update(collected, tracker_frames_);
    } else {
      OCR_FUNC_LOGD("[%s] Detected object num is 0. Using historical cache objects!\n", fn);
    }
  } else {
    OCR_FUNC_LOGD("[%s] No valid objects, Using historical cache objects!\n", fn);
  }
  objects_ = tracker_.getSmoothedObjects();
  if (objects_.empty()) {
    OCR_FUNC_LOGW("[%s] No valid objects, using global zero info!\n", fn);
    // Stands in when there is nothing to report, so the output still has one object. Its empty
    // rectangle yields no samples and therefore a ratio of -1.
    qvpipe_od_object_t zero;
    std::memset(&zero, 0, sizeof(zero));
    zero.coarse_type = kCoarseType;
    zero.camera_id = camera_id_;
    zero.frame_id = frame_index_;
    objects_.push_back(zero);
  }
  const int32_t stride = sample_stride_;
  for (const qvpipe_od_object_t& o : objects_) {
    samples_.clear();
    const size_t plane = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (o.rect.left < o.rect.right && o.rect.top < o.rect.bottom) {
      for (int32_t row = o.rect.top; row < o.rect.bottom; row += stride) {
        // The right and bottom edges are excluded: columns 10 to 20 with stride 4 are read at 10,
        // 14 and 18. The stride has to be at least 1 or the loop would not end.
        for (int32_t col = o.rect.left; col < o.rect.right; col += stride) {
          // Coasting tracks can leave the picture: such samples are not read.
          if (row < 0 || row >= height_ || col < 0 || col >= width_) continue;
          const size_t at =
              static_cast<size_t>(row) * static_cast<size_t>(width_) + static_cast<size_t>(col);
          // The y component lies one full plane after x: in a 100x50 picture, row 2 and column 3
          // are at 203 and 5203.
          samples_.push_back({data[at], data[plane + at]});
        }
      }
    }
    getMotionAttribute();
  }
}

// Writes the sampled entries of one region as raw SparseEntry structures without a header, so a
// reader needs the same structure layout. The path is relative to the working directory, and a
// file that cannot be opened is skipped silently.
void SubfuncMotionSense::dumpRegion(const qvivs_image_region_t& polygon, const float* data) {
  if (access("./matout", F_OK) != 0) mkdir("./matout", 0755);
  OCR_FUNC_LOGD("[%s] Running in debug mode!\n", "processConfigFlowMotionAttribute");
  SparseMatrix sparse;
  PolygonProcessor::copyFlowOffsetInRegion(polygon, sample_stride_, height_, width_, data, sparse);
  const std::string path = "./matout/flow_offset_mat_" + std::to_string(frame_index_) + ".bin";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  if (!sparse.entries.empty())
    std::fwrite(sparse.entries.data(), sizeof(SparseEntry), sparse.entries.size(), file);
  std::fclose(file);
}

// Builds one object and one attribute per region, in the same order. The flow is sampled inside
// the polygon itself; the rectangle only reports its bounds.
void SubfuncMotionSense::processConfigFlowMotionAttribute(const std::vector<RegionItem>& regions,
                                                          const float* data) {
  attributes_.clear();
  objects_.clear();
  for (const RegionItem& region : regions) {
    const qvivs_image_region_t polygon = PolygonOf(region);
    if (enable_debug_ != 0) dumpRegion(polygon, data);
    samples_.clear();
    PolygonProcessor::getFlowOffsetInRegion(polygon, sample_stride_, height_, width_, data,
                                            samples_);
    qvpipe_od_object_t object;
    std::memset(&object, 0, sizeof(object));
    if (polygon.point_num > 0) {
      // Points (10,5), (30,8) and (20,40) give the rectangle 10, 5, 30, 40.
      int16_t left = polygon.points[0].x, right = left;
      int16_t top = polygon.points[0].y, bottom = top;
      for (int32_t p = 1; p < polygon.point_num; ++p) {
        left = std::min(left, polygon.points[p].x);
        right = std::max(right, polygon.points[p].x);
        top = std::min(top, polygon.points[p].y);
        bottom = std::max(bottom, polygon.points[p].y);
      }
      object.rect = {left, top, right, bottom};
    }
    object.confidence = 1.0f;
    object.coarse_type = kCoarseType;
    object.detect_id = region.region_id;
    objects_.push_back(object);
    getMotionAttribute();
  }
}

// Handles one frame. Input is checked before output is touched, and region state is brought up to
// date before flow is read. Null records give -7002, other refused input gives -2, and errors from
// the resize are passed through.
int SubfuncMotionSense::Process(const qvpipe::OperatorDataMap& input,
                                qvpipe::OperatorDataMap& output) {
  OCR_FUNC_LOGI("[%s] Start\n", "Process");
  for (const auto& entry : input) {
    const std::string kind = StreamKind(entry.first);
    // Entries that are not stream names are ignored; a stream of an unexpected kind refuses the
    // whole frame.
    if (!IsStreamName(entry.first)) continue;
    if (kind != "oc_out" && kind != "od_out" && kind != "frame" && kind != "per_frame_info") {
      OCR_FUNC_LOGE("[%s] input_type_name:[%s] is unnecessary\n", "Process", kind.c_str());
      return -2;
    }
  }
  // Detections of every "od_out" are tracked together; the flow field, the
  // picture and the frame information are one each.
  void* flow_record = nullptr;
  void* picture_record = nullptr;
  void* info_record = nullptr;
  if (!FindSingleStream(input, "oc_out", OtherKinds::kIgnored, &flow_record) ||
      !FindSingleStream(input, "frame", OtherKinds::kIgnored, &picture_record) ||
      !FindSingleStream(input, "per_frame_info", OtherKinds::kIgnored, &info_record)) {
    return -2;
  }
  const auto* flow = static_cast<const qvpipe_output_oc_t*>(flow_record);
  const auto* picture = static_cast<const qvvis_pic_v2_t*>(picture_record);
  const auto* info = static_cast<const qvpipe_per_frame_info_t*>(info_record);
  // Holds pointers into this call's input, so the list is rebuilt for each frame and must not be
  // used afterwards.
  detections_.clear();
  for (const NamedStream& stream : StreamsOfKind(input, "od_out")) {
    if (stream.record != nullptr) {
      detections_.push_back(static_cast<const qvpipe_output_od_t*>(stream.record));
    }
  }
  if (picture == nullptr) {
    OCR_FUNC_LOGE("[%s] frame pointer is null! \n", "Process");
    return -7002;
  }
  frame_index_ = picture->index;
  width_ = picture->width;
  height_ = picture->height;
  camera_id_ = picture->camera_id;
  if (info == nullptr) {
    OCR_FUNC_LOGE("[%s] per_frame_info pointer is null! \n", "Process");
    return -7002;
  }
  const qvivs_extra_scene_tag* scene = qvpipe_per_frame_scene(info);
  if (scene == nullptr) {
    OCR_FUNC_LOGE("[%s] pSceneType pointer is null! \n", "Process");
    return -7002;
  }
  if (scene->scene_type != kSceneType) {
    OCR_FUNC_LOGE("[%s] scene_type[%d] is not QVIVS_SCENE_TYPE_MOTION_SENSE[39]!\n", "Process",
                  scene->scene_type);
    return -2;
  }
  mode_ = scene->scene_sub_type;
  void* out_record = nullptr;
  if (!FindSingleStream(output, "od_out", OtherKinds::kRefused, &out_record)) return -2;
  auto* out = static_cast<qvpipe_output_od_t*>(out_record);
  if (out == nullptr) {
    OCR_FUNC_LOGE("func od_out is null \n");
    return -7002;
  }
  out->size = QVPIPE_OUTPUT_OD_SIZE;
  // Set to zero early so that the error returns below leave an empty result instead of the
  // previous frame's count.
  out->num = 0;
  out->service_type = kServiceType;
  if (flow == nullptr) {
    OCR_FUNC_LOGE("Optical Flow Pointer is null!\n");
    return -7002;
  }
  samples_.clear();
  // Pixel regions are valid for one picture size only, so a new size forces a recalculation even
  // without a new command.
  if (cfg_width_ != width_ || cfg_height_ != height_) {
    OCR_FUNC_LOGD(
        "[%s] Configuration size[h:%d,w:%d] is different from the frame size [h:%d, w:%d]!\n",
        "Process", cfg_height_, cfg_width_, height_, width_);
    OCR_FUNC_LOGW(
        "[%s] Configuration region is changed, the new configuration region is calculated!\n",
        "Process");
    region_changed_ = 1;
  }
  if (region_changed_ != 0) {
    const int ret = clacRelativeConfigRegion();
    if (ret != 0) {
      OCR_FUNC_LOGE("[%s] Configure region error,status:%d!\n", "Process", ret);
      return ret;
    }
  }
  // Covers frames where nothing was recalculated but the last calculation failed. It applies in
  // both modes.
  if (region_invalid_ != 0) {
    OCR_FUNC_LOGE("[%s] Configure region error,status:%hhu!\n", "Process", region_invalid_);
    return -2;
  }
  OCR_FUNC_LOGD("[%s] enable_cfg_region:%d, sample_stride:%d, flow_norm_threshold:%.2f \n",
                "Process", enable_cfg_region_, sample_stride_,
                static_cast<double>(flow_norm_threshold_));
  // A record without its first entry or attribute carries no field at all.
  const qvpipe_attr_custom_t* attr = nullptr;
  if (flow->meta_attr != nullptr && flow->meta_attr[0].attr_num > 0 &&
      flow->meta_attr[0].attr_array != nullptr) {
    attr = static_cast<const qvpipe_attr_custom_t*>(flow->meta_attr[0].attr_array[0]);
  }
  if (attr == nullptr || attr->label != QVPIPE_ATTR_LABEL_FLOW_FIELD) {
    OCR_FUNC_LOGE("[%s] OpticalFlow field is empty!\n", "Process");
    return -2;
  }
  // With no flow objects in this frame nothing is measured, and objects_ and attributes_ from the
  // last measured frame are written out again. Before the first measurement both are empty and the
  // output count is 0.
  const int32_t skip = flow->obj_num < 1 ? 1 : 0;
  if (skip == 0) {
    const auto* field = static_cast<const qvpipe_flow_field_t*>(attr->payload);
    if (field == nullptr || field->data == nullptr) {
      OCR_FUNC_LOGE("[%s] OpticalFlow field is empty!\n", "Process");
      return -2;
    }
    if (field->img_width != width_ || field->img_height != height_) {
      OCR_FUNC_LOGE(
          "[%s] OpticalFlow field size[h:%d,w:%d] is different from the frame size [h:%d, "
          "w:%d]!\n ",
          "Process", field->img_height, field->img_width, height_, width_);
      return -2;
    }
    // A field already at picture size is read in place; otherwise the pointer is redirected to the
    // resized copy.
    const float* data = field->data;
    if (field->flow_width != width_ || field->flow_height != height_) {
      if (field->flow_width < 1 || field->flow_height < 1) {
        OCR_FUNC_LOGE("[%s] OpticalFlow field is empty!\n", "Process");
        return -2;
      }
      const int ret = resizeFlowField(*field, &data);
      if (ret != 0) return ret;
    }
    // Mode 1 needs configured regions, while mode 2 uses detections whether or not regions exist.
    if (enable_cfg_region_ != 0 && mode_ == 1) {
      const std::vector<RegionItem> regions = pixel_regions_;
      processConfigFlowMotionAttribute(regions, data);
    } else if (mode_ == 2) {
      processDetectFlowMotionAttribute(data);
    } else {
      OCR_FUNC_LOGE("[%s] No available configuration region or detection information!\n",
                    "Process");
      return -2;
    }
  }
  int32_t n = static_cast<int32_t>(std::min(objects_.size(), attributes_.size()));
  // The slots may be fewer than the configured maximum: if it is raised from 8 to 20 after
  // allocation, 8 objects are still the limit, while lowering it to 4 takes effect at once.
  const int32_t limit = std::min(max_obj_num_, slot_capacity_);
  if (n > limit) {
    OCR_FUNC_LOGW(
        "[%s] detected or tracked obj_num:%d, configed max_obj_num:%d, alg will use "
        "max_obj_num,there are some obj will be dropped!!!\n",
        "Process", n, max_obj_num_);
    n = limit;
  }
  out->num = n;
  for (int32_t i = 0; i < n; ++i) {
    const qvpipe_od_object_t& src = objects_[static_cast<size_t>(i)];
    const MotionAttribute& motion = attributes_[static_cast<size_t>(i)];
    OCR_FUNC_LOGI("[%s] frame_idx:%d, obj_idx:%d, flag_frame_skip:%d, motion_ratio:%.4f\n",
                  "Process", frame_index_, i, skip, static_cast<double>(motion.motion_ratio));
    // Fields are copied one by one to preserve the slot's own attr_array. Assigning the whole
    // structure would replace it with the source's pointer, losing the slot's memory and sending
    // the payload write below elsewhere.
    qvpipe_od_object_t& dst = out->objects[i];
    dst.rect = src.rect;
    dst.confidence = src.confidence;
    dst.coarse_type = src.coarse_type;
    dst.sub_type = src.sub_type;
    dst.detect_id = src.detect_id;
    dst.camera_id = src.camera_id;
    dst.frame_id = src.frame_id;
    dst.attr_num = 1;
    auto* dst_attr = static_cast<qvpipe_attr_custom_t*>(dst.attr_array[0]);
    // The payload was allocated with QVPIPE_MOTION_ATTR_SIZE bytes, so MotionAttribute must not
    // grow beyond that size.
    std::memcpy(dst_attr->payload, &motion, sizeof(motion));
  }
  return 0;
}

}  // namespace subfunc_motion_sense
