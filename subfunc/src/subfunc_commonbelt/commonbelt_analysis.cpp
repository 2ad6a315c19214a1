/*
 * Turns the mask, tracks and classifications of a conveyor belt frame into a status block and a
 * list of reported objects. Process sorts the records by role into a Frame; AnalyseFrame clears
 * areas_, lets the analyses add to it and derives load, clogging and run-off from the sums. The
 * ROI and the tracks use a 1024 by 1024 grid laid over the picture, while a mask spans only the
 * ROI's bounding box. SetCreateParams or an ROI command has to run before the first frame. The
 * run-off factor and the large object total outlive a frame.
 */
#include "subfunc_commonbelt/commonbelt_analysis.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alg_params.h"
#include "func_record.h"
#include "ocr_func_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk_utils_mem.h"
#include "stream_lookup.h"

namespace subfunc_commonbelt {

namespace {

constexpr int kSetRoiCmd = 9;
constexpr int kCalibrationCmd = 4005;
// ROI corners and the calibration line are compared directly with positions scaled by ToGrid, so
// they have to arrive in these units, not in picture pixels.
constexpr int32_t kGridSide = 1024;
constexpr int32_t kNullParamResult = -7003;
constexpr int32_t kCountResult = -8;
constexpr int32_t kCreateFailedResult = -6;
constexpr int32_t kStatusCoarseType = 40;
// Class and sub type written for a confirmed foreign object; in the eda variant it is also the
// class a track must carry to be checked as one.
constexpr int32_t kForeignObjectClass = 48;
constexpr int32_t kForeignObjectSubType = 7;
constexpr int32_t kLumpClass = 56;
constexpr int32_t kIdlerClass = 57;
constexpr int32_t kFlowService = 6;
constexpr int32_t kForeignObjectService = 2;
constexpr int32_t kLinkedService = 7;
constexpr int32_t kMaterialService = 100;
constexpr int32_t kFlowLabel = 124;
// The coarse type, paired with sub type 0, that makes a classified object worth checking against
// the mask. The report carries kForeignObjectClass instead.
constexpr int32_t kCandidateCoarseType = 4096;

// Belt lines print at the info level, the EDA's control and ROI lines always.
#define BELT_LOG_NOTE(eda, ...)         \
  do {                                  \
    if (eda) {                          \
      OCR_FUNC_LOG_ALWAYS(__VA_ARGS__); \
    } else {                            \
      OCR_FUNC_LOGI(__VA_ARGS__);       \
    }                                   \
  } while (0)

// a / b truncated towards zero; 0 for a zero divisor.
int64_t DivideOrZero(int64_t a, int64_t b) { return b == 0 ? 0 : a / b; }

// Adds to an area without wrapping: rectangles come from outside.
void AddSaturated(int32_t* sum, int64_t value) {
  *sum = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, *sum + value));
}

// Label 1 is summed as empty belt and label 2 as material lying on it, so both mean that the belt
// is at this pixel.
bool IsBeltLabel(uint8_t label) { return label == 1 || label == 2; }

// Does no bounds check: the mask has to come from UsableMask and the cell from ToMaskCell. Rows
// are stride bytes apart, which may be more than the width.
uint8_t MaskLabel(const qvpipe_seg_mask_t& mask, int32_t column, int32_t row) {
  return mask.data[static_cast<size_t>(row) * static_cast<size_t>(mask.stride) +
                   static_cast<size_t>(column)];
}

// The small constants keep the division defined and make two zeros an even 0.5 instead of a lean
// to one side. For 300 and 100 the result is 300.05 / 400.1, about 0.75.
float LeftShare(int32_t left, int32_t right) {
  return static_cast<float>((left + 0.05) / (static_cast<double>(left) + right + 0.1));
}

// Word 3 of an attribute record is its label, word 1 its type.
int32_t AttrWord(const void* attr, int index) {
  int32_t word = 0;
  // Copying the bytes avoids any demand on the alignment or declared type of the record. The
  // caller has checked the pointer for null.
  std::memcpy(&word, static_cast<const uint8_t*>(attr) + 4 * index, sizeof(word));
  return word;
}

}  // namespace

// The records of one frame.
struct CommonBeltAnalysis::Frame {
  // The frame only borrows these records. A null pointer stands for an input that was not
  // delivered, and the analyses test for it.
  const qvvis_pic_v2_t* picture = nullptr;
  const qvpipe_output_os_t* os_material = nullptr;
  const qvpipe_output_os_t* os_clog = nullptr;
  const qvpipe_output_mot_fused_t* tracks = nullptr;
  // Every classification the analysis reads, in name order (the flow among
  // them; at most one is of the flow service).
  std::vector<const qvpipe_output_oc_t*> oc_analysed;
  const qvpipe_output_oc_t* oc_foreign = nullptr;
  qvpipe_output_func_ocr_t* out = nullptr;
  bool unknown_output = false;
  // Also the index of the last object filled, because reports start at object 1 and object 0 holds
  // the status.
  int32_t reported = 0;
  // Keeps the warning about a full list to one line per frame.
  bool full_warned = false;
};

// Blends the left shares of idler count, idler area and background into s, where 0.5 is centred
// and the doubled distance from 0.5 is the degree. Equal idler counts, idler areas of 300 and 100
// and no background give 0.2 * 0.5 + 0.6 * 0.75 + 0.2 * 0.5 = 0.65, so side 4 with degree 0.3.
// With s = 0.2 it would be side 3 with degree 0.6.
BeltRunoff ComputeBeltRunoff(const BeltAreas& areas) {
  const float c = LeftShare(areas.left_idler_count, areas.right_idler_count);
  const float a = LeftShare(areas.left_idler_area, areas.right_idler_area);
  const float b = LeftShare(areas.left_bg_in_roi, areas.right_bg_in_roi);
  const double s = 0.2 * c + 0.6 * a + 0.2 * b;
  BeltRunoff result;
  if (s >= 0.5) {
    result.deviation_side = 4;
    result.deviation_degree = static_cast<float>(2.0 * s - 1.0);
  } else {
    result.deviation_side = 3;
    result.deviation_degree = static_cast<float>(1.0 - 2.0 * s);
  }
  // The part of the belt pixels in the band that also lies inside the ROI. A frame without any
  // belt pixel yields 0.5, not 0, thanks to the added constants.
  result.runout_rate = static_cast<float>((areas.belt_in_roi_and_band + 0.05) /
                                          (static_cast<double>(areas.belt_in_band) + 0.1));
  return result;
}

// Sets the factor to 2 when the rate is below the threshold and to 1 otherwise. With a threshold
// of 0.8, a rate of 0.75 gives 2 and a rate of exactly 0.8 gives 1.
bool UpdateRunoffFactor(float rate, double threshold, int32_t* factor) {
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
  // The factor then keeps its earlier value.
  if (!(rate >= 0.0f && rate <= 1.0f)) {
    OCR_FUNC_LOGE("[%s] runout_rate is %f, which should be in [0, 1]\n", "GetRunoffResult",
                  static_cast<double>(rate));
    return false;
  }
  *factor = rate < threshold ? 2 : 1;
  return true;
}

// Brings corners given in any order into top left, top right, bottom right, bottom left. (10,90),
// (10,10), (90,90), (90,10) becomes (10,10), (90,10), (90,90), (10,90). The polygon tests join
// neighbouring points, and AnalysisOsResult takes points 0 and 1 as the top and 2 and 3 as the
// bottom.
void OrderRoiPoints(qvpipe_point_s16_t points[4]) {
  std::stable_sort(
      points, points + 4,
      [](const qvpipe_point_s16_t& p, const qvpipe_point_s16_t& q) { return p.y < q.y; });
  if (points[1].x < points[0].x) std::swap(points[0], points[1]);
  // Compares the other way round than the top pair: the right corner comes first, otherwise the
  // outline would cross itself.
  if (points[2].x < points[3].x) std::swap(points[2], points[3]);
}

// Even-odd test: counts the edges that cross row y to the right of x, and an odd count means
// inside. It works in the units of the polygon passed in. A polygon without points contains
// nothing, as the loop does not run.
bool InsideBeltPolygon(const BeltPolygon& polygon, int32_t x, int32_t y) {
  bool inside = false;
  const int32_t n = std::min<int32_t>(polygon.point_num, 4);
  for (int32_t k = 0; k < n; ++k) {
    const qvpipe_point_s16_t& p = polygon.points[k];
    const qvpipe_point_s16_t& q = polygon.points[(k + 1) % n];
    // A horizontal edge has no single crossing and would divide by zero below.
    if (p.y == q.y) continue;
    const int32_t lo = std::min(p.y, q.y);
    const int32_t hi = std::max(p.y, q.y);
    // The upper end of an edge belongs to it and the lower end does not, so a corner shared by two
    // edges is not counted twice. As a result the bottom row of a box lies outside it.
    if (y < lo || y >= hi) continue;
    // The crossing is cut to a whole column, the same rounding as in AnalysisOsResult. For an edge
    // from (90,0) to (100,100), row 55 gives 95.5 and then 95, so x = 94 lies left of it and x =
    // 95 does not.
    const double xc = std::trunc(static_cast<double>(y - p.y) * (q.x - p.x) / (q.y - p.y) + p.x);
    if (x < xc) inside = !inside;
  }
  return inside;
}

CommonBeltAnalysis::CommonBeltAnalysis(const BeltVariant& variant) : variant_(variant) {}

CommonBeltAnalysis::~CommonBeltAnalysis() {
  // The utilities were created with the memory handle, so they go first.
  if (alg_utils_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_utils_);
  if (mem_handle_ != nullptr && QVIVS_SDK_Utils_Mem_Delete(mem_handle_) != 0) {
    OCR_FUNC_LOGE("QVIVS_SDK_Utils_Mem_Delete failed\n");
  }
}

// Only finds out whether ParseAlgParams accepts the text and passes its error code on. No
// parameter value is kept in the object.
int CommonBeltAnalysis::ReadConfig(std::string config) {
  OCR_FUNC_LOGI("[%s] start\n", "ReadConfig");
  rapidjson::Document document;
  const rapidjson::Value* params = nullptr;
  const int ret = ParseAlgParams(config, &document, &params);
  if (ret != 0) return ret;
  OCR_FUNC_LOGI("[%s] end\n", "ReadConfig");
  return 0;
}

// Returns kNullParamResult without a platform configuration and kCreateFailedResult when a handle
// cannot be made. In both cases the ROI and the sub-function set at the top remain in force.
int CommonBeltAnalysis::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  static const char* const kName = "SetCreateParams";
  OCR_FUNC_LOGI("[%s] start\n", kName);
  // The whole picture until an ROI command comes, set as that command sets
  // it, so the mask ROI spans the whole mask. The analysis does not use the
  // handles made below: the ROI and the scene's sub-function are set before
  // them, so a belt whose handles cannot be made still analyses its frames
  // (an empty ROI would report a run-off on every frame).
  const int16_t far = static_cast<int16_t>(kGridSide - 1);
  // Starting at 1 instead of 0 does not lose the first mask cells, because ApplyRoi measures from
  // the left and top corner: 1 maps to (1 - 1) * side / 1022 = 0 and 1023 maps to 1022 * side /
  // 1022 = side.
  const qvpipe_point_s16_t whole[4] = {{1, 1}, {far, 1}, {far, far}, {1, far}};
  ApplyRoi(whole);
  const qvpipe_scene_block_t* scene = create_params == nullptr || create_params->base == nullptr
                                          ? nullptr
                                          : create_params->base->scene;
  sub_func_ = scene != nullptr ? scene->sub_func : 0;
  if (create_params == nullptr || create_params->base == nullptr ||
      create_params->base->platform_config_ptr == nullptr) {
    OCR_FUNC_LOGE("[%s] is NULL\n", kName);
    return kNullParamResult;
  }
  // A second call replaces the handles of the first.
  if (alg_utils_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_utils_);
  if (mem_handle_ != nullptr) QVIVS_SDK_Utils_Mem_Delete(mem_handle_);
  // Cleared before anything below can fail, so that the destructor does not release the old
  // handles a second time.
  alg_utils_ = nullptr;
  mem_handle_ = nullptr;

  qvivs_sdk_utils_mem_create_s mem_param;
  std::memset(&mem_param, 0, sizeof(mem_param));
  mem_param.debug = 1;
  // Copies at most one byte less than the array holds; the zeroed structure supplies the
  // terminator.
  std::strncpy(mem_param.name, "commonbelt_alg_mem", sizeof(mem_param.name) - 1);
  mem_param.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  int ret = QVIVS_SDK_Utils_Mem_Create(&mem, &mem_param);
  if (ret == 0) {
    // Stored before the utilities are created, so the destructor releases it even if that next
    // step fails.
    mem_handle_ = mem;
    qvivs_alg_utils_create_param_tag alg_param;
    std::memset(&alg_param, 0, sizeof(alg_param));
    alg_param.platform_config = create_params->base->platform_config_ptr;
    alg_param.name = "commonbelt";
    alg_param.mem_handle = mem;
    ret = QVIVS_ALG_Utils_Create(&alg_utils_, &alg_param);
    // Whatever a failed creation left in the pointer must not reach QVIVS_ALG_Utils_Destroy.
    if (ret != 0) alg_utils_ = nullptr;
  }
  if (ret != 0) {
    OCR_FUNC_LOGE("[%s]failed\n", kName);
    return kCreateFailedResult;
  }
  OCR_FUNC_LOGI("[%s] end\n", kName);
  return 0;
}

// The payload size requested here has to cover what WriteStatus copies into object 0, which is one
// whole BeltStatusBlock.
void* CommonBeltAnalysis::AllocOutputMem() {
  return NewFuncRecordWithPayloads(kBeltResultKind, kBeltMaxObjects, kBeltStatusLabel,
                                   sizeof(BeltStatusBlock));
}

int CommonBeltAnalysis::ReleaseOutputMem(void* record) {
  // The object count must equal the one used in AllocOutputMem. It cannot be taken from obj_num,
  // which AnalyseFrame sets to the number of objects used in the frame.
  FreeFuncRecordWithPayloads(static_cast<qvpipe_output_func_ocr_t*>(record), kBeltMaxObjects);
  return 0;
}

// The command decides how param is read: as a region configuration for kSetRoiCmd, as a
// calibration configuration for kCalibrationCmd. An unknown command is logged and still returns 0.
int CommonBeltAnalysis::Control(int cmd, void* param) {
  static const char* const kName = "Control";
  OCR_FUNC_LOGI("[%s] start\n", kName);
  if (variant_.eda) {
    OCR_FUNC_LOG_ALWAYS("[%s] FUNC cmd %d\n", kName, cmd);
  } else {
    OCR_FUNC_LOGI("FUNC cmd %d\n", cmd);
  }
  int ret = 0;
  if (cmd == kSetRoiCmd) {
    const auto* cfg = static_cast<const qvivs_region_cfg_t*>(param);
    if (cfg == nullptr || cfg->region_item == nullptr) {
      OCR_FUNC_LOGE("[%s] is NULL\n", kName);
      return kNullParamResult;
    }
    // A wrong number of regions leaves the current ROI untouched.
    if (cfg->region_num != 1) {
      OCR_FUNC_LOGE("[%s] region_num should be 1\n", kName);
      ret = kCountResult;
    } else {
      ret = SetRoi(cfg->region_item[0]);
    }
  } else if (cmd == kCalibrationCmd) {
    ret = SetCalibration(param);
    if (ret == kNullParamResult) return ret;
  } else {
    OCR_FUNC_LOGE("[%s] Unsupported cmd: %d\n", kName, cmd);
  }
  OCR_FUNC_LOGI("[%s] end\n", kName);
  return ret;
}

// Stores the line whose length AnalysisOtResult uses as the size limit for lumps. On any error the
// previous line stays.
int CommonBeltAnalysis::SetCalibration(const void* param) {
  static const char* const kName = "Control";
  const auto* cfg = static_cast<const qvivs_calibration_cfg_t*>(param);
  if (cfg == nullptr) {
    OCR_FUNC_LOGE("[%s] is NULL\n", kName);
    return kNullParamResult;
  }
  // The count is tested before the pointer, so a wrong count without lines returns kCountResult,
  // not kNullParamResult.
  if (cfg->compare_line_num != 1) {
    OCR_FUNC_LOGE("[%s] compare_line_num should be 1\n", kName);
    return kCountResult;
  }
  // A count of 1 without lines is a missing record as well.
  if (cfg->lines == nullptr) {
    OCR_FUNC_LOGE("[%s] is NULL\n", kName);
    return kNullParamResult;
  }
  // Copied by value, so the caller's configuration is not needed after the call.
  calibration_ = cfg->lines[0];
  BELT_LOG_NOTE(variant_.eda, "[%s] Set bulk calibration: [%d, %d], [%d, %d]\n", kName,
                calibration_.x0, calibration_.y0, calibration_.x1, calibration_.y1);
  return 0;
}

int CommonBeltAnalysis::SetRoi(const RegionItem& region) {
  static const char* const kName = "CommonBeltSetROI";
  const bool eda = variant_.eda;
  OCR_FUNC_LOGI("[%s] start\n", kName);
  // Only quadrilaterals are taken. For any other count the ROI set before stays in force in both
  // variants; they differ in the result, 0 for eda and -2 otherwise.
  if (region.point_num != 4) {
    if (eda) {
      OCR_FUNC_LOGW(
          "[%s] The lib only support 4 points, but input %d points! Using default whole "
          "image.\n",
          kName, region.point_num);
      return 0;
    }
    OCR_FUNC_LOGE("[%s] The lib only support 4 points, input %d points\n", kName, region.point_num);
    return -2;
  }
  qvpipe_point_s16_t points[4];
  for (int i = 0; i < 4; ++i) points[i] = {region.points[i].x, region.points[i].y};
  ApplyRoi(points);
  BELT_LOG_NOTE(eda, "[%s] Input ROI points num: %d\n", kName, 4);
  for (int i = 0; i < 4; ++i) {
    BELT_LOG_NOTE(eda, "[%s] ROI[%d]: {%d, %d}\n", kName, i, roi_.points[i].x, roi_.points[i].y);
    BELT_LOG_NOTE(eda, "[%s] MASK_ROI[%d]: {%d, %d}\n", kName, i, mask_roi_.points[i].x,
                  mask_roi_.points[i].y);
  }
  BELT_LOG_NOTE(eda, "[%s] roi_center_x: %d, mask_center_x: %d\n", kName, roi_center_x_,
                mask_center_x_);
  OCR_FUNC_LOGI("[%s] end\n", kName);
  return 0;
}

// Derives everything that depends on the ROI in one go: its corners, the same corners in mask
// cells, the bounding box and the two centre columns. ToMaskCell and the analyses read these
// together, so none of them should be changed alone.
void CommonBeltAnalysis::ApplyRoi(const qvpipe_point_s16_t corners[4]) {
  qvpipe_point_s16_t points[4];
  std::copy(corners, corners + 4, points);
  int32_t left = points[0].x, right = points[0].x, top = points[0].y, bottom = points[0].y;
  for (const qvpipe_point_s16_t& p : points) {
    left = std::min<int32_t>(left, p.x);
    right = std::max<int32_t>(right, p.x);
    top = std::min<int32_t>(top, p.y);
    bottom = std::max<int32_t>(bottom, p.y);
  }
  // These limits matter only when all corners lie beyond one side of the grid. Corners with x from
  // 1100 to 1200 get left = 1024; a negative left stays negative.
  left = std::min(left, kGridSide);
  top = std::min(top, kGridSide);
  right = std::max(right, 0);
  bottom = std::max(bottom, 0);
  OrderRoiPoints(points);

  const int32_t side = variant_.mask_side;
  roi_.point_num = 4;
  mask_roi_.point_num = 4;
  int32_t center_sum = 0;
  for (int i = 0; i < 4; ++i) {
    const qvpipe_point_s16_t& p = points[i];
    roi_.points[i] = p;
    // Scales the bounding box to the mask, because the mask covers just that box. With left 200,
    // right 712 and a side of 256, x = 456 becomes 256 * 256 / 512 = 128. A box without width puts
    // the corners at 0.
    mask_roi_.points[i].x = static_cast<int16_t>(DivideOrZero((p.x - left) * side, right - left));
    mask_roi_.points[i].y = static_cast<int16_t>(DivideOrZero((p.y - top) * side, bottom - top));
    if (p.x != left && p.x != right) center_sum += p.x;
  }
  roi_left_ = static_cast<int16_t>(left);
  roi_top_ = static_cast<int16_t>(top);
  roi_right_ = static_cast<int16_t>(right);
  roi_bottom_ = static_cast<int16_t>(bottom);
  roi_center_x_ = center_sum / 2;
  mask_center_x_ = static_cast<int32_t>(DivideOrZero((roi_center_x_ - left) * side, right - left));
}

// Sorts the records into the roles of Frame. Returns false when the stream lookup cannot settle on
// a record for a role, and in the eda variant also when there is an output of a foreign kind.
bool CommonBeltAnalysis::CollectStreams(const qvpipe::OperatorDataMap& input,
                                        const qvpipe::OperatorDataMap& output, Frame* frame) const {
  // This pass only logs unknown input kinds; they do not fail the frame.
  for (const auto& entry : input) {
    if (!IsStreamName(entry.first)) continue;
    const std::string ending = StreamKind(entry.first);
    if (ending != "frame" && ending != "os_out" && ending != "ot_out" && ending != "oc_out") {
      OCR_FUNC_LOGE("input_type_name: %s is not supported\n", entry.first.c_str());
    }
  }
  // Segmentations and classifications take their role from their service
  // type; each role, like each other input, feeds one analysis of the frame
  // and is read from one stream. Classifications of services the analysis
  // does not know are only reported, so every one is taken; the flow itself
  // is one.
  std::vector<NamedStream> material;
  std::vector<NamedStream> clog;
  // In the eda variant each segmentation counts as material, so os_clog stays null there.
  // Otherwise the service type separates material from clog.
  for (const NamedStream& stream : StreamsOfKind(input, "os_out")) {
    const auto* os = static_cast<const qvpipe_output_os_t*>(stream.record);
    if (os == nullptr) continue;
    (variant_.eda || os->service_type == kMaterialService ? material : clog).push_back(stream);
  }
  std::vector<NamedStream> analysed;
  std::vector<NamedStream> flow;
  std::vector<NamedStream> foreign;
  for (const NamedStream& stream : StreamsOfKind(input, "oc_out")) {
    const auto* oc = static_cast<const qvpipe_output_oc_t*>(stream.record);
    if (oc == nullptr) continue;
    // The eda variant has no foreign object role: such a record lands among the analysed ones and
    // is merely logged, as foreign objects reach it through the tracks.
    if (variant_.eda) {
      // Classifications linked to tracks are not analysed.
      if (oc->service_type != kLinkedService) analysed.push_back(stream);
    } else {
      (oc->service_type == kForeignObjectService ? foreign : analysed).push_back(stream);
    }
  }
  // The flow records are picked out only so that TakeSingleStream can check them below. The record
  // is then read through analysed, not through flow_record.
  for (const NamedStream& stream : analysed) {
    if (static_cast<const qvpipe_output_oc_t*>(stream.record)->service_type == kFlowService) {
      flow.push_back(stream);
    }
  }
  void* picture = nullptr;
  void* os_material = nullptr;
  void* os_clog = nullptr;
  void* tracks = nullptr;
  void* flow_record = nullptr;  // analysed with the others of its role
  void* oc_foreign = nullptr;
  if (!FindSingleStream(input, "frame", OtherKinds::kIgnored, &picture) ||
      !TakeSingleStream(material, "os_out", &os_material) ||
      !TakeSingleStream(clog, "os_out", &os_clog) ||
      !FindSingleStream(input, "ot_out", OtherKinds::kIgnored, &tracks) ||
      !TakeSingleStream(flow, "oc_out", &flow_record) ||
      !TakeSingleStream(foreign, "oc_out", &oc_foreign)) {
    return false;
  }
  frame->picture = static_cast<const qvvis_pic_v2_t*>(picture);
  frame->os_material = static_cast<const qvpipe_output_os_t*>(os_material);
  frame->os_clog = static_cast<const qvpipe_output_os_t*>(os_clog);
  frame->tracks = static_cast<const qvpipe_output_mot_fused_t*>(tracks);
  for (const NamedStream& stream : analysed) {
    frame->oc_analysed.push_back(static_cast<const qvpipe_output_oc_t*>(stream.record));
  }
  frame->oc_foreign = static_cast<const qvpipe_output_oc_t*>(oc_foreign);
  for (const auto& entry : output) {
    if (IsStreamName(entry.first) && !IsStreamOfKind(entry.first, "func_out")) {
      OCR_FUNC_LOGE("input_type_name not supported\n");
      // Stricter than for inputs: the eda variant gives up the frame, the other one carries on
      // after the log line.
      if (variant_.eda) return false;
    }
  }
  void* out = nullptr;
  if (!FindSingleStream(output, "func_out", OtherKinds::kIgnored, &out)) return false;
  frame->out = static_cast<qvpipe_output_func_ocr_t*>(out);
  return true;
}

// Returns -2 before any analysis when the streams, the output or the picture cannot be used.
// Missing masks, tracks or classifications do not fail the call; AnalyseFrame goes on with the
// sums it has.
int CommonBeltAnalysis::Process(const qvpipe::OperatorDataMap& input,
                                qvpipe::OperatorDataMap& output) {
  static const char* const kName = "Process";
  OCR_FUNC_LOGI("[%s] start\n", kName);
  Frame frame;
  if (!CollectStreams(input, output, &frame)) return -2;
  // Without the output or the picture nothing can be written or placed.
  if (frame.out == nullptr || frame.out->objects == nullptr) {
    OCR_FUNC_LOGE("[%s] %s record is missing!\n", kName, "func_out");
    return -2;
  }
  // ToGrid divides by the width and the height, so both must be at least 1 from here on.
  if (frame.picture == nullptr || frame.picture->width < 1 || frame.picture->height < 1) {
    OCR_FUNC_LOGE("[%s] %s record is missing!\n", kName, "frame");
    return -2;
  }
  AnalyseFrame(&frame);
  OCR_FUNC_LOGI("[%s] end\n", kName);
  return 0;
}

// The order matters: the mask supplies the background areas and the tracks the idler areas, and
// GetRunoffResult needs both. WriteStatus comes after it because it copies the finished members.
void CommonBeltAnalysis::AnalyseFrame(Frame* frame) {
  static const char* const kName = "Process";
  // The analyses only add to the sums, so without this the areas of earlier frames would pile up.
  areas_ = BeltAreas();
  if (variant_.eda) {
    running_state_ = 0;
    if (!frame->oc_analysed.empty()) {
      OCR_FUNC_LOGI("[%s] Running Optical Flow Analysis!\n", kName);
      for (const qvpipe_output_oc_t* oc : frame->oc_analysed) AnalysisOcResult(*oc, frame);
    } else {
      OCR_FUNC_LOGW("[%s] Not Executing Optical Flow Analysis!\n", kName);
    }
    if (frame->os_material == nullptr) {
      OCR_FUNC_LOGE("[%s] ptr_os_out is null!\n", kName);
    } else {
      AnalysisOsResult(*frame->os_material);
      // Tracks are looked at only when there is a material segmentation, even though lumps and
      // idlers do not read the mask.
      if (frame->tracks != nullptr) AnalysisOtResult(*frame->tracks, frame);
    }
  } else if (frame->oc_analysed.empty()) {
    // Without classifications this variant skips the mask and the tracks as well. The running
    // state keeps its last value, while the rates are computed from zeroed areas.
    OCR_FUNC_LOGE("[%s] ptr_oc_out_opticalflow is null!\n", kName);
  } else {
    running_state_ = 0;
    for (const qvpipe_output_oc_t* oc : frame->oc_analysed) AnalysisOcResult(*oc, frame);
    // A clog scene reads its own segmentation only and neither foreign objects nor tracks, so it
    // reports nothing beyond object 0.
    if (sub_func_ == kBeltClogSubFunc) {
      if (frame->os_clog != nullptr) {
        AnalysisOsResult(*frame->os_clog);
      } else {
        OCR_FUNC_LOGE("[%s] ptr_os_out_clog is null!\n", kName);
      }
    } else if (frame->os_material == nullptr) {
      OCR_FUNC_LOGE("[%s] ptr_os_out_mineral is null!\n", kName);
    } else {
      AnalysisOsResult(*frame->os_material);
      // Runs before the tracks, so foreign objects get the report slots first when the list fills
      // up.
      if (frame->oc_foreign != nullptr) AnalysisOcResult(*frame->oc_foreign, frame);
      if (frame->tracks != nullptr) AnalysisOtResult(*frame->tracks, frame);
    }
  }
  const double goods = areas_.material_in_roi;
  const double loaded = goods + areas_.empty_belt_in_roi;
  // The areas are whole pixel counts, so a sum below 1 means none were found and the rate is set
  // to 0 instead of dividing by zero. With 3000 material, 1000 empty belt and 1000 background
  // pixels, loading is 3000 / 4000 = 0.75 and clogging 3000 / 5000 = 0.6.
  loading_rate_ = loaded < 1.0 ? 0.0f : static_cast<float>(goods / loaded);
  const double all = loaded + areas_.left_bg_in_roi + areas_.right_bg_in_roi;
  clogging_degree_ = all < 1.0 ? 0.0f : static_cast<float>(goods / all);
  GetRunoffResult();
  LogResults();
  WriteStatus(frame->out);
  // Object 0 is written every frame, so the count always covers it.
  frame->out->obj_num = frame->reported + 1;
}

// Chooses the handling by the service type of the whole record, not of the single object. Objects
// of other services only leave a log line with their type.
void CommonBeltAnalysis::AnalysisOcResult(const qvpipe_output_oc_t& record, Frame* frame) {
  static const char* const kName = "AnalysisOcResult";
  OCR_FUNC_LOGI("[%s] start\n", kName);
  // A record without an object array counts as empty, whatever obj_num says.
  const int32_t count = record.meta_attr == nullptr ? 0 : record.obj_num;
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_oc_object_t& object = record.meta_attr[i];
    if (record.service_type == kFlowService) {
      AnalyseFlow(object);
    } else if (record.service_type == kForeignObjectService && !variant_.eda) {
      AnalyseForeignObject(object, frame);
    } else if (object.attr_array != nullptr && object.attr_num > 0 &&
               object.attr_array[0] != nullptr) {
      OCR_FUNC_LOGE("[%s] Unsupport type: %d\n", kName, AttrWord(object.attr_array[0], 1));
    }
  }
  OCR_FUNC_LOGI("[%s] end\n", kName);
}

// Sets the running state from the first attribute of the object. If several objects carry the flow
// label, the last one decides.
void CommonBeltAnalysis::AnalyseFlow(const qvpipe_oc_object_t& object) {
  if (object.attr_array == nullptr || object.attr_num < 1 || object.attr_array[0] == nullptr) {
    return;
  }
  auto* attr = static_cast<qvpipe_attr_custom_t*>(object.attr_array[0]);
  // This writes into the incoming record itself, and does so before the label is checked.
  attr->size = 32;
  if (attr->label != kFlowLabel) return;
  const auto* values = static_cast<const qvpipe_flow_values_t*>(attr->payload);
  // A missing payload counts as 1, like any value other than 2. The 0 set by AnalyseFrame
  // therefore remains only when no flow label was seen.
  running_state_ = values != nullptr && values->flow_value0 == 2 ? 2 : 1;
}

// Reports an object in two steps: its attributes must name it a candidate, then its centre must
// lie on a belt pixel of the material mask. An object that fails either step is dropped without a
// report.
void CommonBeltAnalysis::AnalyseForeignObject(const qvpipe_oc_object_t& object, Frame* frame) {
  static const char* const kName = "AnalysisOcResult";
  OCR_FUNC_LOGI("FMOCOOORESULT====> FMOC_out.attr_num: %d\n", object.attr_num);
  int32_t coarse_type = 0;
  int32_t sub_type = 0;
  float confidence = 0.0f;
  const int32_t attr_count = object.attr_array == nullptr ? 0 : object.attr_num;
  for (int32_t a = 0; a < attr_count; ++a) {
    auto* attr = static_cast<qvpipe_attr_multi_sint32_t*>(object.attr_array[a]);
    if (attr == nullptr) continue;
    attr->size = 64;
    attr->length = 1;
    // The label is read from value_limit and tells whether values holds the coarse type (1) or the
    // sub type (2).
    const int32_t label = attr->value_limit;
    if (label == 1) {
      if (attr->values != nullptr) coarse_type = attr->values[0];
    } else if (label == 2) {
      if (attr->values != nullptr) sub_type = attr->values[0];
      if (attr->confs != nullptr) {
        float score = 0.0f;
        // Takes the first bytes of confs as the bits of a float, without converting a number.
        std::memcpy(&score, &attr->confs[0], sizeof(score));
        confidence = std::trunc(score);
      }
    } else if (label != 95 && label != 96) {
      OCR_FUNC_LOGE("[%s] Unsupport label: %d\n", kName, label);
    }
  }
  OCR_FUNC_LOGI("FMOCOOORESULT====> 匹配粗类型: %d\n", coarse_type);
  OCR_FUNC_LOGI("FMOCOOORESULT====> 匹配子类型: %d\n", sub_type);
  // Both types start at 0, so an object without a sub type attribute still passes, while one
  // without a coarse type does not.
  if (coarse_type != kCandidateCoarseType || sub_type != 0) return;
  const qvvis_pic_v2_t& picture = *frame->picture;
  const int32_t cx =
      (ToGrid(object.rect.left, picture.width) + ToGrid(object.rect.right, picture.width)) / 2;
  const int32_t cy =
      (ToGrid(object.rect.top, picture.height) + ToGrid(object.rect.bottom, picture.height)) / 2;
  int32_t column = 0;
  int32_t row = 0;
  // A centre outside the ROI's bounding box has no mask cell. Testing this first also saves the
  // log line of UsableMask for such objects.
  if (!ToMaskCell(cx, cy, &column, &row)) return;
  const qvpipe_seg_mask_t* mask = UsableMask(frame->os_material, kName);
  if (mask == nullptr || !IsBeltLabel(MaskLabel(*mask, column, row))) return;
  OCR_FUNC_LOGI("FUNCOOORESULT====> 确认异物报警!\n");
  qvpipe_func_ocr_object_t* slot = NextReportSlot(frame);
  if (slot == nullptr) return;
  slot->coarse_type = kForeignObjectClass;
  slot->sub_type = kForeignObjectSubType;
  // The report carries the rectangle as it came in; grid positions serve only the tests above.
  slot->rect = object.rect;
  slot->confidence = confidence;
}

// Guarantees a square mask of mask_side cells with data and a sufficient stride, so callers can
// read any cell from 0 to side - 1 without further checks. The result still belongs to the record.
const qvpipe_seg_mask_t* CommonBeltAnalysis::UsableMask(const qvpipe_output_os_t* record,
                                                        const char* name) const {
  const int32_t side = variant_.mask_side;
  const qvpipe_seg_mask_t* mask = record == nullptr ? nullptr : record->mask;
  if (mask != nullptr && mask->data != nullptr && mask->width == side && mask->height == side &&
      mask->stride >= side) {
    return mask;
  }
  OCR_FUNC_LOGE("[%s] mask %dx%d stride %d is not %dx%d, not read\n", name,
                mask == nullptr ? 0 : mask->width, mask == nullptr ? 0 : mask->height,
                mask == nullptr ? 0 : mask->stride, side, side);
  return nullptr;
}

// Sorts the mask pixels into areas: those inside the ROI outline by label, and those of the band
// by whether they also lie inside the outline. Without a usable mask the areas stay as they were.
void CommonBeltAnalysis::AnalysisOsResult(const qvpipe_output_os_t& record) {
  static const char* const kName = "AnalysisOsResult";
  OCR_FUNC_LOGI("[%s] start\n", kName);
  const qvpipe_seg_mask_t* mask = UsableMask(&record, kName);
  if (mask == nullptr) return;
  const int32_t side = variant_.mask_side;
  const qvpipe_point_s16_t* m = mask_roi_.points;
  // The band holds the rows between the lower of the two top corners and the higher of the two
  // bottom corners, where both slanted sides are present. Top corners in rows 0 and 20 with bottom
  // corners in rows 256 and 240 give rows 20 to 240.
  const int32_t band_top = std::max(m[0].y, m[1].y);
  const int32_t band_bottom = std::min(m[2].y, m[3].y);
  const int32_t n = std::min<int32_t>(mask_roi_.point_num, 4);
  BeltAreas& s = areas_;
  for (int32_t y = 0; y < side; ++y) {
    const bool in_band = y >= band_top && y <= band_bottom;
    // The crossings of this row: a pixel is inside when an odd number of
    // them lie right of it. Computed once per row, as the pixel test would.
    double crossings[4];
    // Each of the at most four edges adds no more than one crossing, so the array cannot overflow.
    int32_t crossing_num = 0;
    for (int32_t k = 0; k < n; ++k) {
      const qvpipe_point_s16_t& p = m[k];
      const qvpipe_point_s16_t& q = m[(k + 1) % n];
      if (p.y == q.y) continue;
      if (y < std::min(p.y, q.y) || y >= std::max(p.y, q.y)) continue;
      crossings[crossing_num++] =
          std::trunc(static_cast<double>(y - p.y) * (q.x - p.x) / (q.y - p.y) + p.x);
    }
    const uint8_t* labels = mask->data + static_cast<size_t>(y) * mask->stride;
    for (int32_t x = 0; x < side; ++x) {
      const uint8_t v = labels[x];
      // Counted before the outline test on purpose: belt beside the ROI has to enter this sum, or
      // the run-out rate would not show how much of it lies outside.
      if (in_band && (v == 1 || v == 2)) ++s.belt_in_band;
      bool inside = false;
      // Flips once for each crossing to the right of x, which leaves true for an odd number. The
      // order of the crossings does not matter.
      for (int32_t c = 0; c < crossing_num; ++c) inside ^= x < crossings[c];
      if (!inside) continue;
      if (v == 1 || v == 2) {
        ++(v == 1 ? s.empty_belt_in_roi : s.material_in_roi);
        if (in_band) ++s.belt_in_roi_and_band;
      } else if (v == 0) {
        // A pixel exactly on the centre column counts as left.
        const bool right = x > mask_center_x_;
        ++(right ? s.right_bg_in_roi : s.left_bg_in_roi);
        if (in_band) ++(right ? s.right_bg_in_band : s.left_bg_in_band);
      } else {
        OCR_FUNC_LOGE("[%s] Unsupport mask: %d\n", kName, v);
      }
    }
  }
  OCR_FUNC_LOGI("[%s] end\n", kName);
}

// Passes the tracks to AnalyseTrack and counts oversized lumps that are in state 1. The total
// grows across frames and only in the variant without eda.
void CommonBeltAnalysis::AnalysisOtResult(const qvpipe_output_mot_fused_t& tracks, Frame* frame) {
  static const char* const kName = "AnalysisOtResult";
  OCR_FUNC_LOGI("[%s] start\n", kName);
  // Converted to double before subtracting, so distant end points cannot overflow an integer.
  const double dx = static_cast<double>(calibration_.x1) - calibration_.x0;
  const double dy = static_cast<double>(calibration_.y1) - calibration_.y0;
  // The length of the calibration line in grid units; from (100,100) to (130,140) it is 50.
  const double calibration = std::sqrt(dy * dy + dx * dx);
  OCR_FUNC_LOGI("[%s] bulk_calibra: %f\n", kName, calibration);
  const int32_t count = tracks.entries == nullptr ? 0 : tracks.obj_num;
  int32_t new_large = 0;
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_mot_object_t* track = tracks.entries[i].object;
    if (track == nullptr) continue;
    // AnalyseTrack has to stay on the left of the condition: it also sums the idlers and fills the
    // reports, which must happen for tracks in other states too.
    if (AnalyseTrack(*track, calibration, frame) && track->state == 1) ++new_large;
  }
  if (!variant_.eda) large_object_total_ += new_large;
  OCR_FUNC_LOGI("[%s] end\n", kName);
}

// Sums idlers and reports lumps, idlers and, for eda, foreign objects. The result says only
// whether the track is an oversized lump, so a lump is still counted when the report list is full.
bool CommonBeltAnalysis::AnalyseTrack(const qvpipe_mot_object_t& track, double calibration,
                                      Frame* frame) {
  static const char* const kName = "AnalysisOtResult";
  const qvvis_pic_v2_t& picture = *frame->picture;
  const int32_t left = ToGrid(track.rect.left, picture.width);
  const int32_t right = ToGrid(track.rect.right, picture.width);
  const int32_t top = ToGrid(track.rect.top, picture.height);
  const int32_t bottom = ToGrid(track.rect.bottom, picture.height);
  const int32_t cx = (left + right) / 2;
  const int32_t cy = (top + bottom) / 2;
  // A track whose centre is outside the ROI outline is ignored altogether; an idler there adds
  // nothing to the run-off shares.
  if (!InsideBeltPolygon(roi_, cx, cy)) return false;
  bool report = false;
  bool oversized = false;
  if (track.coarse_type == kLumpClass) {
    const double diagonal = std::sqrt(static_cast<double>(bottom - top) * (bottom - top) +
                                      static_cast<double>(right - left) * (right - left));
    // Strictly larger, compared as floats. With a calibrated length of 50, a lump of 30 by 40 grid
    // units has a diagonal of exactly 50 and is not reported.
    oversized = static_cast<float>(diagonal) > static_cast<float>(calibration);
    report = oversized;
  } else if (track.coarse_type == kIdlerClass) {
    report = true;
    int64_t area = 0;
    // An empty or inverted rectangle adds no area, but the idler is still counted and reported.
    if (right <= left || bottom <= top) {
      if (!variant_.eda) {
        OCR_FUNC_LOGW("[%s] error rect:[%d, %d], [%d, %d]\n", "GetRectArea", left, top, right,
                      bottom);
      }
    } else {
      area = static_cast<int64_t>(bottom - top) * (right - left);
    }
    if (cx < roi_center_x_) {
      ++areas_.left_idler_count;
      AddSaturated(&areas_.left_idler_area, area);
    } else {
      ++areas_.right_idler_count;
      AddSaturated(&areas_.right_idler_area, area);
    }
  } else if (variant_.eda && track.coarse_type == kForeignObjectClass) {
    int32_t column = 0;
    int32_t row = 0;
    // The mask is looked up only for a centre that has a cell, which spares an error line for
    // objects outside the box.
    const qvpipe_seg_mask_t* mask =
        ToMaskCell(cx, cy, &column, &row) ? UsableMask(frame->os_material, kName) : nullptr;
    report = mask != nullptr && IsBeltLabel(MaskLabel(*mask, column, row));
  } else if (variant_.eda) {
    OCR_FUNC_LOGE("[%s] Unsupport object type: %d\n", kName, track.coarse_type);
  }
  // NextReportSlot uses up a slot with each successful call, so it is asked only when there is
  // something to report.
  qvpipe_func_ocr_object_t* slot = report ? NextReportSlot(frame) : nullptr;
  if (slot == nullptr) return oversized;
  slot->coarse_type = track.coarse_type;
  slot->sub_type = track.sub_type;
  slot->rect = track.rect;
  if (!variant_.eda) {
    slot->confidence = track.confidence;
    return oversized;
  }
  const auto* attr = static_cast<const qvpipe_mot_attr_t*>(track.attr);
  // The attribute is read as qvpipe_mot_attr_t, and its confidence is used only if its own type
  // field marks it as custom.
  if (attr != nullptr && attr->struct_type == QVPIPE_ATTR_TYPE_CUSTOM) {
    slot->confidence = attr->confidence;
  }
  OCR_FUNC_LOGD("[%s] detection=>coarse_type:%d,sub_type:%d,confidence:%.2f\n", kName,
                slot->coarse_type, slot->sub_type, static_cast<double>(slot->confidence));
  return oversized;
}

// Hands out objects 1 to kBeltMaxObjects - 1 in turn and null once they are used up. The slot is
// not cleared, so the caller fills in the fields it reports.
qvpipe_func_ocr_object_t* CommonBeltAnalysis::NextReportSlot(Frame* frame) const {
  if (frame->reported >= kBeltMaxObjects - 1) {
    if (!frame->full_warned) {
      OCR_FUNC_LOGW("[%s] more than %d reported objects, the rest is dropped\n", "Process",
                    kBeltMaxObjects - 1);
      frame->full_warned = true;
    }
    return nullptr;
  }
  // Incremented before use: the first report of a frame goes to object 1.
  ++frame->reported;
  return &frame->out->objects[frame->reported];
}

// Scales a picture position to the grid, so 960 in a width of 1920 gives 512. The extent must not
// be 0, and positions outside the picture are not clamped.
int32_t CommonBeltAnalysis::ToGrid(int32_t position, int32_t extent) {
  return static_cast<int32_t>(static_cast<double>(position) / extent * kGridSide);
}

// Maps a grid position to a mask cell over the ROI's bounding box, and leaves the outputs alone
// when it returns false. With a box from 200 to 712 and a side of 256, x = 456 gives column 128,
// while x = 712 gives 256 and is rejected.
bool CommonBeltAnalysis::ToMaskCell(int32_t x, int32_t y, int32_t* column, int32_t* row) const {
  const int64_t side = variant_.mask_side;
  const int64_t c = DivideOrZero((int64_t{x} - roi_left_) * side, roi_right_ - roi_left_);
  const int64_t r = DivideOrZero((int64_t{y} - roi_top_) * side, roi_bottom_ - roi_top_);
  if (c < 0 || c >= side || r < 0 || r >= side) return false;
  *column = static_cast<int32_t>(c);
  *row = static_cast<int32_t>(r);
  return true;
}

void CommonBeltAnalysis::GetRunoffResult() {
  static const char* const kName = "GetRunoffResult";
  OCR_FUNC_LOGI("[%s] start\n", kName);
  const BeltRunoff runoff = ComputeBeltRunoff(areas_);
  deviation_side_ = runoff.deviation_side;
  deviation_degree_ = runoff.deviation_degree;
  if (variant_.eda) {
    OCR_FUNC_LOGD("[%s] runout_rate:%.4f\n", kName, static_cast<double>(runoff.runout_rate));
  }
  // If the rate is out of range the factor of an earlier frame stays, which is why it is a member
  // and is not reset per frame.
  UpdateRunoffFactor(runoff.runout_rate, variant_.runoff_threshold, &runoff_factor_);
  OCR_FUNC_LOGI("[%s] end\n", kName);
}

// Both branches print the same set of values, in different wording, so a new figure has to be
// added to each.
void CommonBeltAnalysis::LogResults() const {
  const BeltAreas& s = areas_;
  if (variant_.eda) {
    OCR_FUNC_LOGI("[BeltAnalysis FuncResult]Roller Count:[Left: %d,Right: %d]\n",
                  s.left_idler_count, s.right_idler_count);
    OCR_FUNC_LOGI("[BeltAnalysis FuncResult]Roller AreaL:[Left: %d,Right: %d]\n", s.left_idler_area,
                  s.right_idler_area);
    OCR_FUNC_LOGI(
        "[BeltAnalysis FuncResult]Area in ROI:[Goods: %d,Belt: %d,Left BG: %d,Right BG: %d]\n",
        s.material_in_roi, s.empty_belt_in_roi, s.left_bg_in_roi, s.right_bg_in_roi);
    OCR_FUNC_LOGI(
        "[BeltAnalysis FuncResult]Area in Rectangle:[Belt(incl. Goods) in ROI: %d,Belt(incl. "
        "Goods): %d,Left BG: %d,Right BG: %d]\n",
        s.belt_in_roi_and_band, s.belt_in_band, s.left_bg_in_band, s.right_bg_in_band);
    OCR_FUNC_LOGI("[BeltAnalysis FuncResult]Rates:[Loading: %f,Clogging: %f,Runaway: %f]\n",
                  static_cast<double>(loading_rate_), static_cast<double>(clogging_degree_),
                  static_cast<double>(deviation_degree_));
    OCR_FUNC_LOGI(
        "[BeltAnalysis FuncResult]Others:[Runout Factor: %d,Tracking Large Objects: %d]\n",
        runoff_factor_, large_object_total_);
    return;
  }
  OCR_FUNC_LOGI("FUNCRESULT====> 左侧托辊数量: %d\n", s.left_idler_count);
  OCR_FUNC_LOGI("FUNCRESULT====> 右侧托辊数量: %d\n", s.right_idler_count);
  OCR_FUNC_LOGI("FUNCRESULT====> 左侧托辊面积: %d\n", s.left_idler_area);
  OCR_FUNC_LOGI("FUNCRESULT====> 右侧托辊面积: %d\n", s.right_idler_area);
  OCR_FUNC_LOGI("FUNCRESULT====> ROI内物品面积: %d\n", s.material_in_roi);
  OCR_FUNC_LOGI("FUNCRESULT====> ROI内传送带面积: %d\n", s.empty_belt_in_roi);
  OCR_FUNC_LOGI("FUNCRESULT====> ROI内左侧背景面积: %d\n", s.left_bg_in_roi);
  OCR_FUNC_LOGI("FUNCRESULT====> ROI内右侧背景面积: %d\n", s.right_bg_in_roi);
  OCR_FUNC_LOGI("FUNCRESULT====> 矩形区域ROI内皮带（包含物品）面积: %d\n", s.belt_in_roi_and_band);
  OCR_FUNC_LOGI("FUNCRESULT====> 矩形区域内皮带（包含物品）面积: %d\n", s.belt_in_band);
  OCR_FUNC_LOGI("FUNCRESULT====> 矩形区域内左侧背景面积: %d\n", s.left_bg_in_band);
  OCR_FUNC_LOGI("FUNCRESULT====> 矩形区域内右侧背景面积: %d\n", s.right_bg_in_band);
  OCR_FUNC_LOGI("FUNCRESULT====> 装载率: %f\n", static_cast<double>(loading_rate_));
  OCR_FUNC_LOGI("FUNCRESULT====> 堵煤程度: %f\n", static_cast<double>(clogging_degree_));
  OCR_FUNC_LOGI("FUNCRESULT====> 跑偏程度: %f\n", static_cast<double>(deviation_degree_));
  OCR_FUNC_LOGI("FUNCRESULT====> 跑出因子: %d\n", runoff_factor_);
  OCR_FUNC_LOGI("FUNCRESULT====> 跟踪大块数量: %d\n", large_object_total_);
}

// Fills object 0 from the members computed earlier in the frame. The coarse type is written even
// if the object has no payload to take the block.
void CommonBeltAnalysis::WriteStatus(qvpipe_output_func_ocr_t* out) const {
  qvpipe_func_ocr_object_t& object = out->objects[0];
  object.coarse_type = kStatusCoarseType;
  if (object.attr_array == nullptr || object.attr_num < 1 || object.attr_array[0] == nullptr) {
    return;
  }
  auto* attr = static_cast<qvpipe_attr_custom_t*>(object.attr_array[0]);
  if (attr->payload == nullptr) return;
  BeltStatusBlock block;
  // Clears padding and fields not set below, so that no stray stack bytes reach the output.
  std::memset(&block, 0, sizeof(block));
  block.size = 128;
  block.kind = 54;
  block.loading_rate = loading_rate_;
  block.running_state = running_state_;
  block.deviation_degree = deviation_degree_;
  block.clogging_degree = clogging_degree_;
  block.runoff_factor = runoff_factor_;
  block.deviation_side = deviation_side_;
  block.large_object_total = large_object_total_;
  // Replaces the whole block, so nothing of the previous frame's status survives. The payload must
  // hold at least sizeof(BeltStatusBlock) bytes, which is not checked here.
  std::memcpy(attr->payload, &block, sizeof(block));
}

#undef BELT_LOG_NOTE

}  // namespace subfunc_commonbelt
