/*
 * Follows twenty points along a line from picture to picture and reports whether they move and in
 * which direction. ReadParams creates the pictures, matrices and handles that the rest needs, and
 * Control may supply a line and a region. Forward puts a due picture into current_picture_, lets
 * ProcessOpticalFlow either place new points or call Track, and then copies it to
 * previous_picture_ for the next comparison. track_count_, the saved line and the saved region
 * decide between the two, and WriteResult reports the latest means even for pictures that were not
 * tracked.
 */
#include "algorithms/alg_optical_flow.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "algorithms/alg_flow_common.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_imgpreproc.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgOPTICALFLOW);

namespace {

constexpr int32_t kTrackPoints = 20;
constexpr int32_t kTrackWidth = 1280;
constexpr int32_t kTrackHeight = 720;
constexpr int32_t kTrackUpdateRule = 16;
constexpr int32_t kTrackSetLine = 1033;
constexpr int32_t kTrackLastFrame = 0x7FFFFFFF;
constexpr float kTrackDefaultThresh = 10.0f;
constexpr float kTrackPi = 3.1415926f;
// Points of an alert region the tracker takes.
constexpr int32_t kTrackRegionMaxPoints = 30;
// Byte offsets into the rule's function record, from which UseRule copies the two fields.
constexpr size_t kTrackEnableOffset = 8;
constexpr size_t kTrackThreshOffset = 12;

// The upper bound is applied last: 1500 with bounds 0 and 1279 gives 1279. Callers pass bounds
// that fit int16_t.
int16_t TrackClamp(int32_t v, int32_t low, int32_t high) {
  return static_cast<int16_t>(std::min(std::max(v, low), high));
}

// Even-odd crossing test of a horizontal ray from (x, y).
bool TrackInside(const int16_t* points, int32_t count, float x, float y) {
  bool inside = false;
  // j trails i by one point and starts at the last, which closes the polygon.
  for (int32_t i = 0, j = count - 1; i < count; j = i++) {
    const float xi = points[2 * i], yi = points[2 * i + 1];
    const float xj = points[2 * j], yj = points[2 * j + 1];
    // Each edge covers its lower y but not its upper, so a ray through a shared corner does not
    // count it twice. Skipping level edges also keeps the division below from hitting zero. For a
    // square from 0 to 10 and the point (5, 5), only the edge at x = 10 toggles, so the point is
    // inside.
    if (yi == yj || y < std::min(yi, yj) || y >= std::max(yi, yj)) continue;
    if (x < xi + (y - yi) * (xj - xi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

// Mean of the values strictly inside (m - v, m + v), m and v their mean and
// variance. When the spread is so small that none is strictly inside, the
// values agree: their mean is taken.
float TrackFilteredMean(const std::vector<float>& values) {
  // The list must not be empty, since its size is a divisor. For 4, 4.5 and 5 the mean is 4.5 and
  // the variance about 0.167, so only 4.5 lies in the window and is returned.
  float sum = 0.0f;
  for (float v : values) sum += v;
  const float n = static_cast<float>(values.size());
  const float mean = sum / n;
  float variance = 0.0f;
  for (float v : values) variance += (v - mean) * (v - mean);
  variance /= n;
  float kept = 0.0f;
  int32_t count = 0;
  for (float v : values) {
    if (v > mean - variance && v < mean + variance) {
      kept += v;
      ++count;
    }
  }
  return count > 0 ? kept / static_cast<float>(count) : mean;
}

}  // namespace

AlgOPTICALFLOW::AlgOPTICALFLOW() {
  std::memset(&previous_picture_, 0, sizeof(previous_picture_));
  std::memset(&current_picture_, 0, sizeof(current_picture_));
  std::memset(&platform_config_, 0, sizeof(platform_config_));
}

AlgOPTICALFLOW::~AlgOPTICALFLOW() { Release(); }

// Can be called repeatedly, because each handle is cleared once it is given up. The memory handle
// goes last, since the utility handle and the matrices were set up with it.
void AlgOPTICALFLOW::Release() {
  if (pictures_made_) {
    QVIVS_ImageDestroy(&previous_picture_);
    QVIVS_ImageDestroy(&current_picture_);
    pictures_made_ = false;
  }
  if (alg_util_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_util_);
  alg_util_ = nullptr;
  // The loop walks the addresses of the members, so clearing through m resets the members
  // themselves.
  for (qvop_matrix_t* m : {&status_, &previous_points_, &next_points_}) {
    if (*m != nullptr) QVOP_Matrix_Destroy(*m);
    *m = nullptr;
  }
  if (mem_ != nullptr) QVIVS_SDK_Utils_Mem_Delete(mem_);
  mem_ = nullptr;
}

int32_t AlgOPTICALFLOW::PostProcess(std::vector<item_alg_t>& results) {
  (void)results;
  return 0;
}

int32_t AlgOPTICALFLOW::ReadParams(const rapidjson::Value& params) {
  // A second reading replaces the resources of the first.
  Release();
  // Filled before QVIVS_ALG_Utils_Create receives a pointer to it below.
  if (model != nullptr) model->GetPlatformConfig(&platform_config_);
  qvivs_sdk_utils_mem_create_s mem_param;
  std::memset(&mem_param, 0, sizeof(mem_param));
  mem_param.debug = 1;
  // The cleared struct and the length minus one keep the name terminated.
  std::strncpy(mem_param.name, "oc_optical_flow", sizeof(mem_param.name) - 1);
  mem_param.memType = -1;
  // A resource that cannot be created is logged and reading goes on; only a bad parameter makes
  // this method return an error.
  if (QVIVS_SDK_Utils_Mem_Create(&mem_, &mem_param) != 0) {
    mem_ = nullptr;
    OX_LOGE("[%s] QVIVS_SDK_Utils_Mem_Create failed\n", "ReadParams");
  }
  qvivs_alg_utils_create_param_tag util_param;
  std::memset(&util_param, 0, sizeof(util_param));
  util_param.platform_config = &platform_config_;
  util_param.name = "opticalFlow handle";
  util_param.mem_handle = mem_;
  if (QVIVS_ALG_Utils_Create(&alg_util_, &util_param) != 0) {
    alg_util_ = nullptr;
    OX_LOGE("[%s] QVIVS_ALG_Utils_Create failed\n", "ReadParams");
  }
  // The pictures exist as a pair: if the second fails, the first is destroyed, so pictures_made_
  // can speak for both in Release.
  if (QVIVS_ImageCreateEmpty(&previous_picture_, kTrackWidth, kTrackHeight, kFlowPictureColourSpace,
                             kFlowPictureMemType) == 0) {
    if (QVIVS_ImageCreateEmpty(&current_picture_, kTrackWidth, kTrackHeight,
                               kFlowPictureColourSpace, kFlowPictureMemType) == 0) {
      pictures_made_ = true;
    } else {
      QVIVS_ImageDestroy(&previous_picture_);
    }
  }
  if (!pictures_made_) OX_LOGE("[%s] QVIVS_ImageCreateEmpty failed\n", "ReadParams");
  // One status byte and two floats per point: the tracker's inputs and outputs for the twenty
  // points.
  const struct {
    qvop_matrix_t* matrix;
    int type;
  } matrices[] = {{&status_, QVOP_MATRIX_8U},
                  {&previous_points_, QVOP_MATRIX_32FC2},
                  {&next_points_, QVOP_MATRIX_32FC2}};
  for (const auto& m : matrices) {
    if (QVOP_Matrix_Create(m.matrix, 1, kTrackPoints, 0, m.type, nullptr, nullptr, 0) != 0) {
      *m.matrix = nullptr;
      OX_LOGE("[%s] QVOP_Matrix_Create failed\n", "ReadParams");
    } else if (mem_ != nullptr) {
      QVOP_Matrix_AddMemHandle(*m.matrix, mem_);
    }
  }

  if (params.IsObject()) {
    auto found = params.FindMember("opticalflow_thresh");
    if (found != params.MemberEnd()) {
      // An integer literal is refused here: 10.0 is accepted, while 10 returns -2.
      if (!found->value.IsDouble() ||
          std::fabs(found->value.GetDouble()) > static_cast<double>(FLT_MAX)) {
        OX_LOGE("[%s] Invalid opticalflow threshold!\n", "ReadParams");
        return -2;
      }
      opticalflow_thresh_ = static_cast<float>(found->value.GetDouble());
    }
    const struct {
      const char* key;
      int32_t* value;
      const char* message;
    } ints[] = {
        {"flag_line_set", &flag_line_set_, "[%s] Invalid flag_line_set!\n"},
        {"cache_frame_set", &cache_frame_set_, "[%s] Invalid cache_frame_set!\n"},
        {"internal_frame_set", &internal_frame_set_, "[%s] Invalid internal_frame_set!\n"},
        {"reset_frame_set", &reset_frame_set_, "[%s] Invalid reset_frame_set!\n"},
    };
    // An absent key keeps its member. The first mistyped one ends the reading, with the keys
    // before it already applied.
    for (const auto& entry : ints) {
      found = params.FindMember(entry.key);
      if (found == params.MemberEnd()) continue;
      if (!found->value.IsInt()) {
        OX_LOGE(entry.message, "ReadParams");
        return -2;
      }
      *entry.value = found->value.GetInt();
    }
  }
  // The interval divides the frame count.
  if (internal_frame_set_ < 1) {
    OX_LOGW("[%s] internal_frame_set %d is below 1, 1 is used\n", "ReadParams",
            internal_frame_set_);
    internal_frame_set_ = 1;
  }
  return 0;
}

int32_t AlgOPTICALFLOW::Control(int32_t kind, const void* payload) {
  OX_LOGI("[%s] Control Start\n", "Control");
  // Cleared for each control kind, so only a rule update makes Forward take its region from
  // rule_roi_; otherwise the item's own rectangle is used.
  flag_rule_ = 0;
  if (kind == kTrackUpdateRule) {
    flag_rule_ = 1;
    const int32_t ret = ControlRules(static_cast<const TbaRuleList*>(payload));
    if (ret != 0) return ret;
  } else if (kind == kTrackSetLine && payload != nullptr) {
    // The payload must hold at least as many bytes as line_. The line lasts only while
    // flag_line_set_ is not 0, because Forward otherwise replaces it from the item's polygon.
    std::memcpy(line_, payload, sizeof(line_));
  }
  OX_LOGI("[%s] Control End\n", "Control");
  OX_LOGI("[%s] %d\n", "Control", 0);
  return 0;
}

// Rules are applied in order and share one line, region and threshold, so a later usable rule
// replaces an earlier one. The first error stops the list.
int32_t AlgOPTICALFLOW::ControlRules(const TbaRuleList* list) {
  if (list == nullptr || list->rule == nullptr) return 0;
  for (int32_t i = 0; i < list->rule_num; ++i) {
    const int32_t ret = UseRule(list->rule[i]);
    if (ret != 0) return ret;
  }
  return 0;
}

// A rule that is incomplete, of another type or disabled is passed over with 0; an enabled rule
// with unusable geometry returns -2.
int32_t AlgOPTICALFLOW::UseRule(const TbaRule& rule) {
  // The first function pointer is read only when the rule's function count is within range.
  const auto* function =
      rule.function_nr >= 1 && rule.function_nr <= QVIVS_RULE_MAX_FUNCS
          ? static_cast<const qvivs_rule_func_param_t*>(rule.function_info_ptr[0])
          : nullptr;
  if (rule.base_info == nullptr || function == nullptr || function->detail == nullptr) {
    OX_LOGI("[%s] Invalid rule\n", "Control");
    return 0;
  }
  if (rule.rule_type != QVIVS_RULE_TYPE_ALERT_REGION ||
      function->func_type != QVIVS_FUNC_TYPE_WATER_SEWAGE_DETECT) {
    OX_LOGI("[%s] Unsupported rule type or func type\n", "Control");
    return 0;
  }
  const auto* record = reinterpret_cast<const uint8_t*>(function);
  int32_t enable = 0;
  float threshold = 0.0f;
  std::memcpy(&enable, record + kTrackEnableOffset, sizeof(enable));
  std::memcpy(&threshold, record + kTrackThreshOffset, sizeof(threshold));
  if (enable == 0) {
    OX_LOGI("[%s] ptr_funcfg enable is 0\n", "Control");
    return 0;
  }
  // A threshold of 0 stands for the default of 10.
  opticalflow_thresh_ = threshold == 0.0f ? kTrackDefaultThresh : threshold;
  const qvivs_water_sewage_detail_t& detail = *function->detail;
  if (detail.entry8_num != 1 || detail.entry8 == nullptr) {
    OX_LOGE("[%s] check line is not 1!\n", "Control");
    return -2;
  }
  std::memcpy(line_, detail.entry8, sizeof(line_));
  const auto* region = static_cast<const qvivs_vds_rule_base_tag*>(rule.base_info);
  const auto point_num = static_cast<int32_t>(region->point_num);
  OX_LOGI("[%s] alert_region.point_num:%d\n", "Control", point_num);
  if (point_num < 3) {
    OX_LOGE("[%s] alert_region point num must be larger than 3 or equal to 3, now is %d\n",
            "Control", point_num);
    return -2;
  }
  // The record holds no more points than this.
  if (point_num > kTrackRegionMaxPoints) {
    OX_LOGE("[%s] alert_region point num must not be larger than %d, now is %d\n", "Control",
            kTrackRegionMaxPoints, point_num);
    return -2;
  }
  // The array has room for the maximum point count, so both count checks above must come before
  // the copy.
  int16_t points[2 * kTrackRegionMaxPoints];
  for (int32_t k = 0; k < point_num; ++k) {
    points[2 * k] = region->points[k].x;
    points[2 * k + 1] = region->points[k].y;
  }
  // Starting from the first point makes the box tight: (100, 200), (500, 150) and (300, 700) give
  // 100, 150, 500, 700.
  int16_t box[4] = {points[0], points[1], points[0], points[1]};
  for (int32_t k = 1; k < point_num; ++k) {
    box[0] = std::min(box[0], points[2 * k]);
    box[1] = std::min(box[1], points[2 * k + 1]);
    box[2] = std::max(box[2], points[2 * k]);
    box[3] = std::max(box[3], points[2 * k + 1]);
  }
  std::memcpy(rule_roi_, box, sizeof(rule_roi_));
  // Only the two ends of the line are tested. Line and region share the same units here, both
  // being fractions of 1024 that are scaled to the picture later.
  if (!TrackInside(points, point_num, line_[0], line_[1]) ||
      !TrackInside(points, point_num, line_[2], line_[3])) {
    OX_LOGE("[%s] the line not in the alert_region\n", "Control");
    return -2;
  }
  return 0;
}

// With cache_frame_set_ at 5 the count has to reach 7, since 5 < 7 - 1. Once ComputeStatistics has
// set ready_, a count that falls back no longer matters.
bool AlgOPTICALFLOW::ready_to_track() const {
  return cache_frame_set_ < std::max(track_count_, 1) - 1 || ready_ == 1;
}

void AlgOPTICALFLOW::PutPicture(const qvivs_pic_img_t& picture) {
  const int32_t width = picture.image_info.width;
  const int32_t height = picture.image_info.height;
  int32_t ret = 0;
  // A picture that exceeds the buffer in either direction is resized into it; a smaller one is
  // copied unscaled to the top left. ProcessOpticalFlow uses the same test to decide whether
  // coordinates need scaling.
  if (width > kTrackWidth || height > kTrackHeight) {
    FlowImage from(picture, QVOP_SYNC_FLAG_AUTO, mem_, nullptr);
    FlowImage to(current_picture_, QVOP_SYNC_FLAG_AUTO, mem_, nullptr);
    void* sources[1] = {from.get()};
    void* targets[1] = {to.get()};
    ret = from.ok() && to.ok()
              ? QVIVS_ALG_Utils_BilinearResize(alg_util_, sources, 1, targets, 0, 0)
              : -1;
  } else {
    const qvivs_image_rect_t whole = FlowWholeRect(width, height);
    ret = FlowCopyRegion(alg_util_, mem_, picture, whole, current_picture_, whole,
                         QVOP_SYNC_FLAG_AUTO);
  }
  // A failure is only logged, so tracking continues with what the buffer holds.
  if (ret < 0) OX_LOGE("[%s] put the picture into the current picture failed\n", "Forward");
}

int32_t AlgOPTICALFLOW::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  OX_LOGI("[%s] this->flag_rule is %d \n", "Forward", flag_rule_);
  for (item_alg_t& entry : results) entry.oc_result = std::make_shared<item_oc_out_t>();
  for (size_t k = 0; k < batch.size() && k < results.size(); ++k) {
    const item_in_t& item = batch[k];
    const int32_t width = item.image.image_info.width;
    const int32_t height = item.image.image_info.height;
    int16_t region[4];
    if (flag_rule_ == 1) {
      // Rule coordinates are 1024ths of the picture: 512 in a picture 1920 wide becomes pixel 960.
      // Both branches leave region in picture pixels.
      region[0] = static_cast<int16_t>(width * rule_roi_[0] / 1024);
      region[1] = static_cast<int16_t>(height * rule_roi_[1] / 1024);
      region[2] = static_cast<int16_t>(width * rule_roi_[2] / 1024);
      region[3] = static_cast<int16_t>(height * rule_roi_[3] / 1024);
    } else {
      region[0] = item.rect.ul.x;
      region[1] = item.rect.ul.y;
      region[2] = item.rect.lr.x;
      region[3] = item.rect.lr.y;
    }
    if (flag_line_set_ == 0) {
      // Entries 8 to 11 of the point list; a shorter list has no line.
      if (item.polygon.size() >= 6) {
        line_[0] = static_cast<int16_t>(item.polygon[4].x);
        line_[1] = static_cast<int16_t>(item.polygon[4].y);
        line_[2] = static_cast<int16_t>(item.polygon[5].x);
        line_[3] = static_cast<int16_t>(item.polygon[5].y);
      } else {
        std::memset(line_, 0, sizeof(line_));
      }
    }
    // Four zeros count as unset. Returning here ends the whole batch, and the entries from this
    // one on keep their empty results.
    if (region[0] == 0 && region[1] == 0 && region[2] == 0 && region[3] == 0) {
      OX_LOGE("[%s] Please set ROI\n", "Forward");
      return -2;
    }
    if (line_[0] == 0 && line_[1] == 0 && line_[2] == 0 && line_[3] == 0) {
      OX_LOGE("[%s] Please set line\n", "Forward");
      return -2;
    }
    // With an interval of 3, frames 0, 3 and 6 are tracked; the frames between repeat the last
    // means.
    if (frame_count_ % internal_frame_set_ == 0) {
      // The order matters: the new picture must be in place before tracking, and the previous
      // picture may be overwritten only afterwards.
      PutPicture(item.image);
      ProcessOpticalFlow(width, height, region);
      // The same size test as in PutPicture, so the copied area is the area that was filled.
      const bool large = width > kTrackWidth || height > kTrackHeight;
      const qvivs_image_rect_t whole =
          large ? FlowWholeRect(kTrackWidth, kTrackHeight) : FlowWholeRect(width, height);
      if (FlowCopyRegion(alg_util_, mem_, current_picture_, whole, previous_picture_, whole,
                         QVOP_SYNC_FLAG_AUTO) < 0) {
        OX_LOGE("[%s] copy the current picture into the previous picture failed\n", "Forward");
      }
      // Counted after tracking, so a count that Track has reset to 0 is 1 by the next tracked
      // frame, which keeps that frame from placing new points.
      ++track_count_;
    }
    WriteResult(results[k], region, width, height);
    // Wraps to 1 before the counter could overflow.
    frame_count_ = frame_count_ + 1 == kTrackLastFrame ? 1 : frame_count_ + 1;
  }
  return 0;
}

// Restarts on the first tracked picture or when the line or region differs from the saved ones,
// and tracks otherwise. A restart measures nothing; it only places the points from which the next
// picture is followed.
int32_t AlgOPTICALFLOW::ProcessOpticalFlow(int32_t width, int32_t height, const int16_t region[4]) {
  if (std::memcmp(saved_line_, line_, sizeof(line_)) != 0) changed_ = 1;
  const bool moved = std::memcmp(saved_region_, region, sizeof(saved_region_)) != 0;
  if (moved) changed_ = 1;
  if (!moved && track_count_ != 0 && changed_ == 0) return Track();

  // The line comes in 1024ths and is turned into picture pixels: 512 at width 1920 gives 960.
  int32_t x0 = line_[0] * width / 1024, y0 = line_[1] * height / 1024;
  int32_t x1 = line_[2] * width / 1024, y1 = line_[3] * height / 1024;
  if ((width > kTrackWidth || height > kTrackHeight) && width > 0 && height > 0) {
    // Large pictures were resized, so the region moves to buffer coordinates too: x = 960 of 1920
    // becomes 640 of 1280.
    const int16_t l = TrackClamp(region[0] * kTrackWidth / width, 0, kTrackWidth - 1);
    const int16_t t = TrackClamp(region[1] * kTrackHeight / height, 0, kTrackHeight - 1);
    const int16_t r = TrackClamp(region[2] * kTrackWidth / width, 0, kTrackWidth - 1);
    const int16_t b = TrackClamp(region[3] * kTrackHeight / height, 0, kTrackHeight - 1);
    // Keeps the line's ends within the scaled region. The min and max allow for a region whose
    // corners are given in reverse.
    x0 = TrackClamp(x0 * kTrackWidth / width, std::min(l, r), std::max(l, r));
    y0 = TrackClamp(y0 * kTrackHeight / height, std::min(t, b), std::max(t, b));
    x1 = TrackClamp(x1 * kTrackWidth / width, std::min(l, r), std::max(l, r));
    y1 = TrackClamp(y1 * kTrackHeight / height, std::min(t, b), std::max(t, b));
  }
  // Saved so that the next picture with the same line and region goes to Track.
  std::memcpy(saved_line_, line_, sizeof(saved_line_));
  std::memcpy(saved_region_, region, sizeof(saved_region_));
  changed_ = 0;
  const int32_t ret = SelectPoints(x0, y0, x1, y1);
  if (previous_points_ != nullptr && QVOP_Matrix_Write(previous_points_) == 0) {
    void* points = QVOP_Matrix_Ptr2(previous_points_, nullptr);
    if (points != nullptr) std::memcpy(points, initial_points_, sizeof(initial_points_));
  }
  return ret;
}

int32_t AlgOPTICALFLOW::SelectPoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  OX_LOGI("[%s] start!\n", "SelectPoints");
  const float dx = static_cast<float>(x1 - x0);
  const float dy = static_cast<float>(y1 - y0);
  if (dx == 0.0f && dy == 0.0f) {
    OX_LOGE("[%s] Line needs to be inside the ROI\n", "SelectPoints");
    return -2;
  }
  // The signed comparison can pick an axis without extent: dx = -400 with dy = 0 picks y. The two
  // corrections below switch such a case to the other axis, which cannot be zero as well after the
  // check above.
  bool along_x = dx > dy;
  // The chosen axis must have an extent: a line at x = const steps in y.
  if (along_x && dx == 0.0f) along_x = false;
  if (!along_x && dy == 0.0f) along_x = true;
  for (int32_t k = 0; k < kTrackPoints; ++k) {
    float x, y;
    if (along_x) {
      // Dividing by 22 makes the twenty points stop short of the far end: dx = 440 gives steps of
      // 20 and a last point at x0 + 380. A negative extent steps backwards.
      const int32_t step = static_cast<int32_t>(dx) / 22;
      x = static_cast<float>(x0 + k * step);
      // The other coordinate is interpolated, so the points stay on the line.
      y = static_cast<float>(y0) + (x - static_cast<float>(x0)) * dy / dx;
    } else {
      const int32_t step = static_cast<int32_t>(dy) / 22;
      y = static_cast<float>(y0 + k * step);
      x = static_cast<float>(x0) + (y - static_cast<float>(y0)) * dx / dy;
    }
    initial_points_[2 * k] = x;
    initial_points_[2 * k + 1] = y;
  }
  OX_LOGI("[%s] end!\n", "SelectPoints");
  return 0;
}

// Distances are measured from initial_points_, so they cover the motion since the points were last
// placed, not the motion between two pictures.
void AlgOPTICALFLOW::ComputeStatistics(const float* next, const uint8_t* status) {
  std::vector<float> distances;
  std::vector<float> angles;
  for (int32_t k = 0; k < kTrackPoints; ++k) {
    // A point with status 0 is left out of both means.
    if (status[k] == 0) continue;
    const float dx = next[2 * k] - initial_points_[2 * k];
    const float dy = next[2 * k + 1] - initial_points_[2 * k + 1];
    // One non-finite value would spoil the sums in TrackFilteredMean.
    if (!std::isfinite(dx) || !std::isfinite(dy)) continue;
    distances.push_back(std::sqrt(dx * dx + dy * dy));
    float a;
    if (dx == 0.0f) {
      // atan of +-infinity; no motion at all has no direction.
      a = dy > 0.0f ? 90.0f : dy < 0.0f ? 270.0f : 0.0f;
    } else {
      // atan covers only half a turn, so the signs select the rest: (-1, 1) gives -45 + 180 = 135,
      // and (1, -1) gives -45 + 360 = 315.
      a = std::atan(dy / dx) * 180.0f / kTrackPi;
      if (dx < 0.0f) {
        a += 180.0f;
      } else if (dy < 0.0f) {
        a += 360.0f;
      }
    }
    angles.push_back(a);
  }
  // Both lists grow together, so one test protects both means from an empty list.
  if (distances.empty()) {
    mean_distance_ = 0.0f;
    mean_angle_ = 0.0f;
  } else {
    mean_distance_ = TrackFilteredMean(distances);
    mean_angle_ = TrackFilteredMean(angles);
  }
  ready_ = 1;
}

int32_t AlgOPTICALFLOW::Track() {
  FlowImage previous(previous_picture_, QVOP_SYNC_FLAG_AUTO, mem_, nullptr);
  FlowImage current(current_picture_, QVOP_SYNC_FLAG_AUTO, mem_, nullptr);
  void* previous_planes[1] = {previous.ok() ? QVOP_Image_GetMatrix(previous.get(), 0) : nullptr};
  void* current_planes[1] = {current.ok() ? QVOP_Image_GetMatrix(current.get(), 0) : nullptr};
  qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl;
  std::memset(&ctrl, 0, sizeof(ctrl));
  ctrl.winSizeX = 15;
  ctrl.winSizeY = 15;
  ctrl.maxLevel = 2;
  ctrl.pyramidGiven = 0;
  ctrl.maxCount = 10;
  ctrl.epsilon = 0.03f;
  ctrl.minEigThreshold = 0.0001f;
  ctrl.flags = 0;
  const int32_t tracked =
      QVIVS_ALG_Utils_OpticalFlowPyrLK(alg_util_, previous_planes, current_planes, previous_points_,
                                       next_points_, status_, nullptr, &ctrl);
  // After a failed call the points and the means keep their earlier values.
  if (tracked < 0) {
    OX_LOGE("[%s] QVIVS_ALG_Utils_OpticalFlowPyrLK failed\n", "ProcessOpticalFlow");
  } else {
    QVOP_Matrix_Read(next_points_);
    QVOP_Matrix_Read(status_);
    QVOP_Matrix_Write(previous_points_);
    auto* points = static_cast<float*>(QVOP_Matrix_Ptr2(previous_points_, nullptr));
    const auto* next = static_cast<const float*>(QVOP_Matrix_Ptr2(next_points_, nullptr));
    const auto* status = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(status_, nullptr));
    if (points != nullptr && next != nullptr && status != nullptr) {
      // Following points for long adds up drift, so once the count exceeds reset_frame_set_ they
      // return to their starting places. The means are not recomputed on that picture.
      if (track_count_ > reset_frame_set_) {
        std::memcpy(points, initial_points_, sizeof(initial_points_));
        track_count_ = 0;
      } else {
        // The positions found become the start for the next picture. Statistics begin only when
        // the count exceeds cache_frame_set_.
        std::memcpy(points, next, sizeof(initial_points_));
        if (track_count_ > cache_frame_set_) ComputeStatistics(next, status);
      }
    }
  }
  OX_LOGI("dis:%f\n", static_cast<double>(mean_distance_));
  // Released by hand rather than left to the end of scope, so that the return codes can be
  // checked.
  const int32_t first = previous.Release();
  const int32_t second = current.Release();
  if (first != 0 || second != 0) {
    OX_LOGE("[%s] QVOP_Image_Destroy failed\n", "ProcessOpticalFlow");
  }
  return second;
}

// Appends two classes: a state (0 not ready, 1 still, 2 moving), then the direction in whole
// degrees, or -1 without motion. A mean distance of 12.5 over a threshold of 10 at 135.7 degrees
// gives 2 and 135. Forward must have created oc_result beforehand.
void AlgOPTICALFLOW::WriteResult(item_alg_t& result, const int16_t region[4], int32_t width,
                                 int32_t height) {
  item_oc_out_t& out = *result.oc_result;
  const bool ready = ready_to_track();
  const bool moving = ready && mean_distance_ > opticalflow_thresh_;
  out.cls.push_back({0, moving ? 2 : ready ? 1 : 0, 1.0f});
  out.cls.push_back({0, moving ? static_cast<int32_t>(mean_angle_) : -1, 1.0f});
  // A picture without size would divide by zero below, so its rectangle stays zero while the
  // classes are kept.
  if (width == 0 || height == 0) {
    out.rect = qvivs_image_rect_t{};
    return;
  }
  // Converts pixels back to 1024ths, the reverse of the scaling in Forward: 960 of 1920 becomes
  // 512.
  out.rect.ul.x = static_cast<int16_t>(region[0] * 1024 / width);
  out.rect.ul.y = static_cast<int16_t>(region[1] * 1024 / height);
  out.rect.lr.x = static_cast<int16_t>(region[2] * 1024 / width);
  out.rect.lr.y = static_cast<int16_t>(region[3] * 1024 / height);
}
