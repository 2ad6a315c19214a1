// The bay rule of the park fusion: checking and copying a carport rule, the
// geometry derived from it, and the resets of the per-frame data and of the
// bay state.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_log.h"
#include "subfunc_logistic/ocr_subfunc_logistic_park_fuse.h"

namespace logistic_park_fuse {

namespace {

constexpr const char* kParkRuleFile =
    "subfunc/src/subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_rule";
constexpr int32_t kParkRuleGrid = 1024;
constexpr int32_t kParkDefaultDoorThreshold = 20;
constexpr int32_t kParkDefaultSeconds = 3;
constexpr int32_t kParkPlateThresholdInType = 30;

// A 1024-grid coordinate in the 512 x 512 label space, kept inside it.
int16_t ParkRuleToLabelSpace(int16_t v) {
  // Adding 0.5 before the cast rounds halves up: 333 gives 166.5 + 0.5 = 167, and 1024 gives 512.
  // The upper bound is 512 rather than 511 because ParkFuseLoadingState uses the result as an
  // exclusive edge.
  const auto scaled =
      static_cast<int32_t>(static_cast<double>(v) / kParkRuleGrid * kLabelSide + 0.5);
  return static_cast<int16_t>(std::min(std::max(scaled, 0), kLabelSide));
}

// Every point inside the 0..1024 grid: the bay geometry and the inside
// tests assume it.
bool ParkRegionInGrid(const qvivs_image_region_t& region) {
  // A coordinate of exactly 1024 passes. So would an empty region, which is why StageRules checks
  // for four points before it calls this.
  for (int32_t k = 0; k < region.point_num; ++k) {
    const qvivs_image_point_t& p = region.points[k];
    if (p.x < 0 || p.x > kParkRuleGrid || p.y < 0 || p.y > kParkRuleGrid) return false;
  }
  return true;
}

}  // namespace

// Works in three moves: the rules in force are copied aside, StageRules overwrites the copies and
// builds their matrices, and only after it succeeds are the rules, matrices, driver_plate_ and
// valid_rule_num_ written to the members. A list without rules sets the count to 0 and still
// returns success, leaving rules_ and perspective_ as they were. The bay state is not reset here;
// ParkFuseFlushConstant does that.
int SubfuncLogisticParkFuse::CopyRuleRegion(const TbaRuleList* prule_info) {
  PARK_FUSE_LOGI("[%p] [%s]-------START------\n\n", self_, __func__);
  PARK_FUSE_CHECK(NULL != prule_info, kParkRuleFile);
  PARK_FUSE_CHECK(NULL != prule_info->rule, kParkRuleFile);
  int32_t rule_num = prule_info->rule_num;
  if (rule_num != 1) {
    PARK_FUSE_LOGE("[%p] [%s]Rule num is error\n\n", self_, __func__);
    if (rule_num <= 0) {
      valid_rule_num_ = 0;
      PARK_FUSE_LOGI("[%p] [%s]valid_rule_num : %d\n", self_, __func__, valid_rule_num_);
      return 0;
    }
    // The bay state has room for one rule: the first is taken.
    rule_num = MAX_PARK_FUSE_RULE_NUM;
  }
  // The rules and their perspectives are built aside: a refused list
  // leaves the rules in force untouched.
  StagedRules staged;
  // Starting from the rules in force means that whatever StageRules does not set keeps its present
  // value.
  for (int32_t i = 0; i < rule_num; ++i) staged.rules[i] = rules_[i];
  const int ret = StageRules(prule_info->rule, rule_num, &staged);
  if (ret != 0) return ret;
  for (int32_t i = 0; i < rule_num; ++i) {
    rules_[i] = staged.rules[i];
    // The copy's region pointer must name its own region, not the staged one.
    if (rules_[i].func.park_region != nullptr) rules_[i].func.park_region = &rules_[i].park_region;
    // The swap hands the previous matrix to the staging object, whose destructor then destroys it.
    // A null staged entry means no carport rule was processed at this index, and the matrix in
    // force stays.
    if (staged.perspective[i] != nullptr) std::swap(perspective_[i], staged.perspective[i]);
  }
  if (staged.driver_plate) driver_plate_ = 1;
  // Counts the rules that StageRules carried through to the end, not those in the list: a single
  // rule of another function type is accepted with result 0 but leaves this at 0.
  valid_rule_num_ = staged.counted;
  PARK_FUSE_LOGI("[%p] [%s]valid_rule_num : %d\n", self_, __func__, valid_rule_num_);
  return 0;
}

// Runs after success and refusal alike: a refusal leaves the newly built matrices here, a commit
// leaves the replaced ones.
SubfuncLogisticParkFuse::StagedRules::~StagedRules() {
  for (qvop_matrix_t& matrix : perspective) {
    if (matrix != nullptr) QVOP_Matrix_Destroy(matrix);
  }
}

int SubfuncLogisticParkFuse::StageRules(const TbaRule* prule, int32_t rule_num,
                                        StagedRules* staged) {
  for (int32_t i = 0; i < rule_num; ++i) {
    BayRule& dst = staged->rules[i];
    dst.header[0] = prule[i].header[0];
    dst.header[1] = prule[i].header[1];
    dst.header[2] = prule[i].rule_type;
    dst.header[3] = prule[i].enable;
    const char* name = "CopyRuleRegion";
    PARK_FUSE_LOGI("[%p] [%s]Rule No:%d\n\n", self_, name, i);
    PARK_FUSE_LOGI("[%p] [%s]Rule id %d\n\n", self_, name, dst.header[1]);
    PARK_FUSE_LOGI("[%p] [%s]Rule type %d\n\n", self_, name, dst.header[2]);
    PARK_FUSE_LOGI("[%p] [%s]Rule enable %d\n\n", self_, name, dst.header[3]);
    PARK_FUSE_CHECK(1 == prule[i].function_nr, kParkRuleFile);
    PARK_FUSE_LOGI("[%p] [%s]Rule function_nr %d\n\n", self_, name, prule[i].function_nr);
    const auto* src_func =
        static_cast<const qvivs_rule_func_carport_t*>(prule[i].subfunc.function_info_ptr[0]);
    PARK_FUSE_CHECK(NULL != src_func, kParkRuleFile);
    // Another function type is not an error. Its header is already staged, but thresholds, region
    // and func stay as copied, no matrix is made and counted does not rise.
    if (src_func->func_type != QVIVS_FUNC_TYPE_LOGISTICAL_CARPORT) continue;
    dst.func = *src_func;
    // The struct copy brought the caller's region pointer along. It is dropped here and set to the
    // rule's own copy once the region has passed its checks, so that the stored rule does not
    // depend on the caller's data.
    dst.func.park_region = nullptr;
    LogRule(dst);
    // Sensitivity runs against the threshold: 100 gives 1, 80 gives 21 and 1 gives 100, while 0
    // takes the default of 20. ParkFuseDoorState passes the result to StableStateFilter.
    dst.door_threshold = src_func->door_state_sensity != 0 ? 101 - src_func->door_state_sensity
                                                           : kParkDefaultDoorThreshold;
    PARK_FUSE_LOGI("[%p] [%s]     func door_state_sensity: %d,threshold %d\n", self_, name,
                   src_func->door_state_sensity, dst.door_threshold);
    if (src_func->enable_driver_plate != 0) staged->driver_plate = true;
    PARK_FUSE_CHECK(NULL != src_func->park_region, kParkRuleFile);
    dst.park_occ_threshold =
        src_func->alarm_second != 0 ? src_func->alarm_second : kParkDefaultSeconds;
    dst.plate_threshold_in_type = kParkPlateThresholdInType;
    dst.plate_theshold_time = src_func->plate_time > 0 ? src_func->plate_time : kParkDefaultSeconds;
    PARK_FUSE_LOGI(
        "[%p] [%s]rule_index %d park_occ_threshold %d,plate_theshold_time %d,"
        "plate_threshold_in_type %d\n",
        self_, name, i, dst.park_occ_threshold, dst.plate_theshold_time,
        dst.plate_threshold_in_type);
    // ParkFuseRuleProcessSingle reads points 0 to 3 directly, so the count has to be settled
    // before anything is derived.
    PARK_FUSE_CHECK(4 == src_func->park_region->point_num, kParkRuleFile);
    PARK_FUSE_CHECK(ParkRegionInGrid(*src_func->park_region), kParkRuleFile);
    const LogisticFrameSize grid = {kParkRuleGrid, kParkRuleGrid};
    const qvivs_image_rect_t& door = src_func->back_door_rect;
    if (IsRectValid(&door, &grid) == 1) {
      PARK_FUSE_LOGI("[%p] [%s]     func back_door_rect:[%d %d][%d %d]\n", self_, name, door.ul.x,
                     door.ul.y, door.lr.x, door.lr.y);
    } else {
      PARK_FUSE_LOGE("[%p] [%s]backdoor not set right\n\n", self_, name);
    }
    // Stored even when IsRectValid turned it down, since a bad back door does not refuse the rule.
    // ParkFuseLoadingState then treats an area that is not positive as having no foreground.
    dst.back_door = door;
    dst.park_region = *src_func->park_region;
    dst.func.park_region = &dst.park_region;
    for (int32_t k = 0; k < 4; ++k) {
      PARK_FUSE_LOGI("[%p] [%s]     func park_region:[%d %d]\n", self_, name,
                     dst.park_region.points[k].x, dst.park_region.points[k].y);
    }
    int ret = QVOP_Matrix_Create(&staged->perspective[i], 3, 3, 0, QVOP_MATRIX_32FC1, nullptr,
                                 nullptr, 0);
    // Nulled so that the StagedRules destructor does not destroy a matrix whose creation failed.
    // If only adding the memory handle fails, the matrix stays in place and the destructor frees
    // it.
    if (ret != 0) staged->perspective[i] = nullptr;
    if (ret == 0) ret = QVOP_Matrix_AddMemHandle(staged->perspective[i], mem_);
    PARK_FUSE_CHECK(ret == 0, kParkRuleFile);
    ret = ParkFuseRuleProcessSingle(&dst, staged->perspective[i]);
    PARK_FUSE_CHECK(0 == ret, kParkRuleFile);
    ++staged->counted;
  }
  return 0;
}

void SubfuncLogisticParkFuse::LogRule(const BayRule& rule) const {
  const char* name = "CopyRuleRegion";
  const qvivs_rule_func_carport_t& f = rule.func;
  PARK_FUSE_LOGI("[%p] [%s]     func type: QVIVS_IAA_FUNC_TYPE_LOGISTICAL_CARPORT\n", self_, name);
  PARK_FUSE_LOGI("[%p] [%s]     func id: %d\n", self_, name, f.id);
  PARK_FUSE_LOGI("[%p] [%s]     func enable: %d\n", self_, name, f.enable);
  PARK_FUSE_LOGI("[%p] [%s]     func alarm second: %d\n", self_, name, f.alarm_second);
  PARK_FUSE_LOGI("[%p] [%s]     func repeat second: %d\n", self_, name, f.repeat_second);
  PARK_FUSE_LOGI("[%p] [%s]     func enable_park_stall: %d\n", self_, name, f.enable_park_stall);
  PARK_FUSE_LOGI("[%p] [%s]     func enable_drive_state: %d\n", self_, name, f.enable_drive_state);
  PARK_FUSE_LOGI("[%p] [%s]     func enable_back_door: %d\n", self_, name, f.enable_back_door);
  PARK_FUSE_LOGI("[%p] [%s]     func enable_loading_rate: %d\n", self_, name,
                 f.enable_loading_rate);
  PARK_FUSE_LOGI("[%p] [%s]     func loading_rate_levels: %d\n", self_, name,
                 f.loading_rate_levels);
  PARK_FUSE_LOGI("[%p] [%s]     func enable_human_union_vehicle: %d\n", self_, name,
                 f.enable_human_union_vehicle);
  PARK_FUSE_LOGI("[%p] [%s]     func enable_human_entry: %d\n", self_, name, f.enable_human_entry);
  PARK_FUSE_LOGI("[%p] [%s]     func enable_driver_plate: %d\n", self_, name,
                 f.enable_driver_plate);
}

int SubfuncLogisticParkFuse::ParkFuseRuleProcessSingle(BayRule* rule, qvop_matrix_t perspective) {
  PARK_FUSE_CHECK(NULL != rule, kParkRuleFile);
  PARK_FUSE_CHECK(NULL != perspective, kParkRuleFile);
  PARK_FUSE_LOGI("[%p] [%s]ori park (for 1024):\n\n", self_, __func__);
  static const char* const kNodeLines[4] = {
      "[%p] [%s]pt_node_1 (%d %d)\n\n", "[%p] [%s]pt_node_2 (%d %d)\n\n",
      "[%p] [%s]pt_node_3 (%d %d)\n\n", "[%p] [%s]pt_node_4 (%d %d)\n\n"};
  for (int k = 0; k < 4; ++k) {
    PARK_FUSE_LOGI(kNodeLines[k], self_, __func__, rule->park_region.points[k].x,
                   rule->park_region.points[k].y);
  }
  // Has to come first: the matrix and the lines below take the ordered corners as top left, top
  // right, bottom right, bottom left.
  int ret = OrderQuadPoints(&rule->park_region, &rule->ordered);
  PARK_FUSE_CHECK(0 == ret, kParkRuleFile);
  ret = GetPerspectiveH(alg_handle_, &rule->ordered, &calibration_target_, perspective);
  PARK_FUSE_CHECK(0 == ret, kParkRuleFile);
  rule->is_park_perspect = 0;
  PARK_FUSE_LOGI("[%p] [%s]is_park_perspect %d\n\n", self_, __func__, rule->is_park_perspect);
  const qvivs_image_rect_t& door = rule->back_door;
  qvivs_image_rect_t& roi = rule->back_door_os_roi;
  roi.ul.x = ParkRuleToLabelSpace(door.ul.x);
  roi.ul.y = ParkRuleToLabelSpace(door.ul.y);
  roi.lr.x = ParkRuleToLabelSpace(door.lr.x);
  roi.lr.y = ParkRuleToLabelSpace(door.lr.y);
  // Taken from the rounded corners, so for a valid door it equals the number of label pixels
  // ParkFuseLoadingState visits. A door from (256, 512) to (512, 768) becomes (128, 256) to (256,
  // 384), which is 128 x 128 = 16384.
  rule->back_door_os_area = (roi.lr.x - roi.ul.x) * (roi.lr.y - roi.ul.y);
  PARK_FUSE_LOGI("[%p] [%s]back_door_os_roi (for 512):\n\n", self_, __func__);
  PARK_FUSE_LOGI("[%p] [%s]back_door ul (%d %d)\n\n", self_, __func__, roi.ul.x, roi.ul.y);
  PARK_FUSE_LOGI("[%p] [%s]back_door lr (%d %d)\n\n", self_, __func__, roi.lr.x, roi.lr.y);

  const qvivs_image_point_t* q = rule->ordered.points;
  const qvivs_image_point_t tl = q[0], tr = q[1], br = q[2], bl = q[3];
  PARK_FUSE_LOGI("[%p] [%s]calibration park (for 1024):\n\n", self_, __func__);
  for (int k = 0; k < 4; ++k) PARK_FUSE_LOGI(kNodeLines[k], self_, __func__, q[k].x, q[k].y);
  // These two bounds take the outer corners and enclose the whole quad, while the inside bounds
  // further down take the inner ones. With left corners at x 200 and 150, x_left is 150 and
  // region_xleft_inside is 200.
  rule->x_left = std::min(tl.x, bl.x);
  rule->x_right = std::max(tr.x, br.x);
  PARK_FUSE_LOGI("[%p] [%s]rule x_left %d x_right %d\n\n", self_, __func__, rule->x_left,
                 rule->x_right);
  rule->y_top = (tl.y + tr.y) / 2;
  rule->y_bottom = (bl.y + br.y) / 2;
  PARK_FUSE_LOGI("[%p] [%s]rule y_top %d y_bottom %d\n\n", self_, __func__, rule->y_top,
                 rule->y_bottom);
  // The shorter side edge sets the scale, measured down from the averaged top. With a left side
  // from y 200 to 900 and a right side from 220 to 880, y_top is 210 and h is 660, so the out line
  // lies at 210 + 264 = 474 and the in line at 210 + 528 = 738.
  const int32_t h = std::min(std::abs(bl.y - tl.y), std::abs(br.y - tr.y));
  rule->car_out_line_y = static_cast<int32_t>(rule->y_top + 0.4 * h);
  rule->car_in_line_y = static_cast<int32_t>(rule->y_top + 0.8 * h);
  PARK_FUSE_LOGI("[%p] [%s]car_out_line_y %d car_in_line_y %d\n", self_, __func__,
                 rule->car_out_line_y, rule->car_in_line_y);
  rule->region_xleft_inside = std::max(tl.x, bl.x);
  rule->region_xright_inside = std::min(tr.x, br.x);
  rule->region_y_limit = (rule->y_top + rule->y_bottom) / 2;
  PARK_FUSE_LOGI("[%p] [%s]region_y_limit %d region_xleft_inside %d region_xright_inside %d\n",
                 self_, __func__, rule->region_y_limit, rule->region_xleft_inside,
                 rule->region_xright_inside);
  return 0;
}

// Zero is a legal rule index, so an unused record needs -1 instead. The markers must follow the
// memset, which would wipe them.
void SubfuncLogisticParkFuse::ResetPlateRecord(FusePlate* plate) const {
  std::memset(plate, 0, sizeof(*plate));
  plate->marker = -1;
  plate->rule_index = -1;
  plate->marker255 = 255;
}

// Clears what belongs to a single frame and leaves states_ alone. The state methods mostly raise
// alarms without lowering them, so this reset is what limits an alarm to one frame. It has to run
// before the frame's objects, plates and label map are filled in.
int SubfuncLogisticParkFuse::ParkFuseFluseAuto(int rule_index) {
  PARK_FUSE_CHECK(rule_index >= 0, kParkRuleFile);
  PARK_FUSE_CHECK(rule_index < MAX_PARK_FUSE_RULE_NUM, kParkRuleFile);
  BayResult& result = results_[rule_index];
  std::memset(&result, 0, sizeof(result));
  for (FusePlate& plate : result.plates) ResetPlateRecord(&plate);
  std::memset(alarms_[rule_index], 0, sizeof(alarms_[rule_index]));
  std::memset(&outputs_[rule_index], 0, sizeof(outputs_[rule_index]));
  BayFrame& frame = frames_[rule_index];
  std::memset(frame.objects, 0, sizeof(frame.objects));
  frame.obj_num = 0;
  std::memset(frame.plates, 0, sizeof(frame.plates));
  frame.plate_num = 0;
  // The map belongs to this frame's segmentation record only.
  frame.label = nullptr;
  return 0;
}

// Forgets plates, site types and the master type only, leaving occupancy, drive, worker, door and
// loading state as they are.
void SubfuncLogisticParkFuse::ClearPlateState(BayState* bay) const {
  bay->plate_cache.clear();
  std::memset(&bay->plate_num_filter, 0, sizeof(bay->plate_num_filter));
  std::memset(bay->site_type_filters, 0, sizeof(bay->site_type_filters));
  std::memset(bay->site_rects, 0, sizeof(bay->site_rects));
  bay->master_type = 0;
  bay->master_score = 0.0f;
  bay->type_rect_cache.clear();
}

// Puts the bay back to its starting point, with cur_site 0 counting as before the middle. A
// static_stall_state of 0 matches neither 1 nor 2, so the first settled state raises the stall
// alarm in ParkFuseParkStateHeadTail, even when the bay is empty.
int SubfuncLogisticParkFuse::ParkFuseFlushConstant(int rule_index) {
  PARK_FUSE_CHECK(rule_index >= 0, kParkRuleFile);
  PARK_FUSE_CHECK(rule_index < MAX_PARK_FUSE_RULE_NUM, kParkRuleFile);
  BayState& bay = states_[rule_index];
  bay.vehicle_index = 0;
  std::memset(&bay.site_filter, 0, sizeof(bay.site_filter));
  bay.cur_site = bay.cur_count = bay.pre_site = bay.pre_count = 0;
  bay.static_drive_continue.Clear();
  std::memset(&bay.worker_filter, 0, sizeof(bay.worker_filter));
  bay.static_worker_number = 0;
  bay.static_entry_number = 0;
  std::memset(&bay.door_filter, 0, sizeof(bay.door_filter));
  bay.static_door_result = 0;
  std::memset(&bay.loading_filter, 0, sizeof(bay.loading_filter));
  // The settings go in after the memset, which would wipe them.
  bay.loading_filter.step = 50;
  bay.loading_filter.window = 5;
  bay.loading_filter.deviation_threshold = 200;
  bay.loading_filter.mode_count_threshold = 20;
  bay.loading_filter.init_p = 360000;
  bay.loading_filter.init_q = 8;
  bay.loading_filter.init_r = 40000;
  bay.static_loading_count = 0;
  bay.loading_vote.window.clear();
  bay.loading_vote.max_count = 0;
  bay.loading_vote.max_index = 0;
  bay.static_loading_rate = 0.0f;
  bay.static_loading_level = 0;
  ClearPlateState(&bay);
  bay.update_frame = 0;
  bay.tail_flag = 0;
  bay.static_stall_state = 0;
  // Drive events wait until the vehicle was seen in the middle of the bay.
  bay.static_pre_alarm_flag = 1;
  bay.occupied_frames = 0;
  return 0;
}

}  // namespace logistic_park_fuse
