// "SUBFUNC_LOGISTIC_PARK_FUSE": one loading bay of a logistics yard. A
// carport rule (command 16) gives the bay as a quadrilateral and its back
// door as a rectangle on the 1024 grid. Every frame the detections
// ("od_out"), plates and vehicle attributes ("oc_out"), the segmentation
// label map ("os_out"), the picture ("frame") and the frame information
// ("per_frame_info") are fused into bay states: occupancy, drive-in and
// drive-out, back door, people entering and working, loading rate and the
// plates of the vehicle. A state change raises a one-frame alarm; one
// result object per bay goes into "func_out".
//
// The operations are public so that each stage can be driven on its own;
// the bay state they work on is reachable through the accessors. One
// thread at a time; no locks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "func_base.h"
#include "qvivs_pic_img.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_park_fuse.h"
#include "records/qvpipe_payload_records.h"
#include "subfunc_logistic/logistic_filters.h"

namespace logistic_park_fuse {

constexpr int MAX_PARK_FUSE_RULE_NUM = 1;
constexpr int MAX_FUSE_OBJ_NUM = 100;
constexpr int MAX_FUSE_PLATE_NUM = 50;
constexpr int kPlateCacheSize = 150;
constexpr int kResultPlateNum = 3;
constexpr int kMaxWorkers = 100;
constexpr int kPlateValueBytes = 128;
constexpr int kPlateMaxCodePoints = kPlateValueBytes / 4;
constexpr int kAlarmWords = 10;
constexpr int32_t kLabelSide = 512;
constexpr int32_t QVIVS_ALG_OBJ_TYPE_PERSON = 1;
constexpr int32_t QVIVS_ALG_OBJ_TYPE_VEHICLE = 2;

// Site of an object in the bay.
constexpr int32_t kSiteAbove = 0;
constexpr int32_t kSiteInside = 3;
constexpr int32_t kSiteBottom = 5;

// Driving-history classes of a site.
constexpr int32_t LESS_MIDDLE_OF_PARK = 1;
constexpr int32_t MIDDLE_OF_PARK = 2;
constexpr int32_t OVER_MIDDLE_OF_PARK = 3;

// Alarm words.
enum ParkFuseAlarm {
  kAlarmStall = 0,
  kAlarmDrive = 1,
  kAlarmEntry = 2,
  kAlarmDoor = 3,
  kAlarmWorker = 4,
  kAlarmLoading = 5,
  kAlarmSpaceLength = 6,
  kAlarmUpdateCache = 8,
  kAlarmPlate = 9,
};

struct FuseObject {
  int32_t valid;
  int32_t type;  // 1 person, 2 vehicle, 13
  int32_t sub_type;
  float confidence;
  qvivs_image_rect_t rect;              // frame pixels
  qvivs_image_region_t ploy_variation;  // the rectangle on the 1024 grid
  int32_t detect_id;
  qvivs_image_point_t center;
  qvivs_image_point_t center_1024;
  qvivs_image_point_t bottom_center;
  qvivs_image_point_t obj_bottom_center;  // 1024 grid
  int32_t rule_index;                     // -1: in no bay
  int32_t site_type;
  int32_t door_state;
};

struct FusePlate {
  int32_t valid;
  uint8_t value[kPlateValueBytes];  // GBK bytes or 32-bit code points
  int32_t length;                   // elements
  int32_t element_size;             // 1 or 4
  int32_t word13;
  int32_t type_word2;
  qvivs_image_rect_t rect;
  int32_t marker;  // -1
  qvivs_image_point_t center;
  qvivs_image_point_t center_1024;
  qvivs_image_point_t bottom_center;
  qvivs_image_point_t bottom_center_1024;
  int32_t rule_index;
  int32_t site_type;
  int32_t marker255;
  int32_t relative_site;
  int32_t plate_type;
  int32_t plate_color;
  uint8_t utf8[kPlateValueBytes];
  float score02;  // rectangle area
  float score01;
  int32_t vote_count;
};

struct DriveHistoryEntry {
  int32_t state;
  int32_t count;
};

// The driving history: the site classes the vehicle took, each once, in
// the order it last took them. Only the newest entry and which classes are
// present are read, so a class taken again moves to the back: the history
// never holds more entries than there are classes.
class DriveHistory {
 public:
  static constexpr size_t kCapacity = 4;  // classes 0 .. 3

  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  const DriveHistoryEntry& At(size_t i) const { return entries_[i]; }
  // The newest entry; only called on a history that is not empty.
  DriveHistoryEntry& FixedBack() { return entries_[size_ - 1]; }
  void PushBack(DriveHistoryEntry entry);
  void Clear() { size_ = 0; }

 private:
  std::array<DriveHistoryEntry, kCapacity> entries_{};
  size_t size_ = 0;
};

struct BayRule {
  int32_t header[4];  // leading word, rule id, rule type, rule enable
  qvivs_rule_func_carport_t func;
  int32_t cycle_time;
  qvivs_image_region_t park_region;
  int32_t is_park_perspect;
  qvivs_image_region_t ordered;  // top-left, top-right, bottom-right, bottom-left
  qvivs_image_rect_t back_door;
  qvivs_image_rect_t back_door_os_roi;  // 512 x 512 label space
  int32_t back_door_os_area;
  int32_t x_left, x_right, y_top, y_bottom;
  int32_t car_out_line_y, car_in_line_y;
  int32_t region_xleft_inside, region_xright_inside, region_y_limit;
  int32_t park_occ_threshold;
  int32_t plate_threshold_in_type;
  int32_t plate_theshold_time;
  int32_t door_threshold;
};

// Writes the UTF-8 text of the plate's value (GBK bytes or code points).
void PlateValueToUtf8(FusePlate* plate);

// What the bay keeps from frame to frame.
struct BayState {
  int32_t vehicle_index;
  StableStateRecord site_filter;
  int32_t cur_site, cur_count, pre_site, pre_count;
  DriveHistory static_drive_continue;
  int32_t static_pre_alarm_flag;
  int32_t tail_flag;
  int32_t static_stall_state;
  StableStateRecord door_filter;
  int32_t static_door_result;
  int32_t static_entry_number;
  StableStateRecord worker_filter;
  int32_t static_worker_number;
  CommonFilterState loading_filter;
  int32_t static_loading_count;
  QuantiVoteState loading_vote;
  float static_loading_rate;
  int32_t static_loading_level;
  std::vector<FusePlate> plate_cache;  // up to kPlateCacheSize
  StableStateRecord plate_num_filter;
  StableStateRecord site_type_filters[MAX_FUSE_PLATE_NUM];
  qvivs_image_rect_t site_rects[MAX_FUSE_PLATE_NUM];
  int32_t update_frame;
  int32_t master_type;
  float master_score;
  std::map<int32_t, qvivs_image_rect_t> type_rect_cache;
  int32_t occupied_frames;
};

// What one frame gathers for the bay.
struct BayFrame {
  FuseObject objects[MAX_FUSE_OBJ_NUM];
  int32_t obj_num;
  FusePlate plates[MAX_FUSE_PLATE_NUM];
  int32_t plate_num;
  const uint8_t* label;  // 512 x 512 label map, or null
};

struct BayResult {
  int32_t stall_state;
  int32_t entry_state;
  int32_t drive_state;
  int32_t plate_num;
  FusePlate plates[kResultPlateNum];
  int32_t relate_cache;
  qvpipe_park_fuse_worker_t workers[kMaxWorkers];
  int32_t worker_number;
  int32_t door_state;
  float loading_rate;
  int32_t loading_rate_level;
  int32_t space_length;
};

struct BayOutput {
  qvpipe_park_fuse_plate_t plates[kResultPlateNum];
  ParkFuseResult result;
};

class SubfuncLogisticParkFuse : public FuncBase {
 public:
  static constexpr int kMaxObjects = 100;
  static constexpr int32_t kResultKind = 21;
  static constexpr int32_t kCoarseType = 29;
  static constexpr int32_t kAttrLabel = 128;
  static constexpr int32_t kDefaultVideoRate = 8;
  static constexpr int32_t kFrameWrap = 2000000000;

  SubfuncLogisticParkFuse();
  ~SubfuncLogisticParkFuse() override;

  int ReadConfig(std::string config) override;
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

  // Rules and flushing.
  // Replaces the rules with those of the list, whole or not at all: a
  // refused list (-15) leaves the rules in force as they were.
  int CopyRuleRegion(const TbaRuleList* prule_info);
  // The geometry of `rule` from its region; its perspective into
  // `perspective`.
  int ParkFuseRuleProcessSingle(BayRule* rule, qvop_matrix_t perspective);
  int ParkFuseFluseAuto(int rule_index);
  int ParkFuseFlushConstant(int rule_index);

  // Object intake.
  int ParkFuseODProcess(const qvpipe_output_od_t* ptr_od_in);
  int ParkFuseObjSite(FuseObject* ptr_obj);
  int ParkFuseObjRuleBackParking(FuseObject* ptr_obj, int rule_index);
  int ParkFusePRProcessV2(const qvpipe_output_oc_t* ptr_pr_input);
  int ParkFuseOCProcess(const qvpipe_output_oc_t* oc_input);
  int ParkFuseOSProcess(const qvpipe_output_os_t* os_input);

  // Bay states.
  int ParkFuseBaseSiteWithBackParking(int rule_index);
  int ParkFuseParkStateHeadTail(int rule_index);
  int ParkFuseDriveState(int rule_index);
  int IsStateExist(const DriveHistory& history, int32_t state) const;
  int ParkFuseHumanState(int rule_index);
  int ParkFuseDoorState(int rule_index);
  int ParkFuseLoadingState(int rule_index);
  int ParkFuseIntersection(int rule_index);
  int ParkFusePlateStateHeadTail(int rule_index);
  int ParkFuseAlarmOut(int rule_index);

  // Inspection and set-up of the state the operations work on.
  int log_level() const { return log_level_; }
  int32_t frame_nr() const { return frame_nr_; }
  void set_frame_nr(int32_t frame_nr) { frame_nr_ = frame_nr; }
  int32_t video_rate() const { return video_rate_; }
  void set_video_rate(int32_t rate) { video_rate_ = rate; }
  int32_t country_code() const { return country_code_; }
  void set_country_code(int32_t code) { country_code_ = code; }
  int32_t valid_rule_num() const { return valid_rule_num_; }
  int32_t driver_plate() const { return driver_plate_; }
  int32_t scene_sub_type() const { return scene_sub_type_; }
  void set_frame_size(int32_t width, int32_t height) {
    frame_width_ = width;
    frame_height_ = height;
  }
  BayRule& rule(int i) { return rules_[i]; }
  BayState& state(int i) { return states_[i]; }
  BayFrame& frame(int i) { return frames_[i]; }
  BayResult& result(int i) { return results_[i]; }
  BayOutput& output(int i) { return outputs_[i]; }
  int32_t* alarm(int i) { return alarms_[i]; }
  void* alg_handle() const { return alg_handle_; }
  qvivs_sdk_utils_mem_hdl mem() const { return mem_; }
  qvop_matrix_t perspective(int i) const { return perspective_[i]; }

 private:
  // Rules built from a command before they replace the rules in force.
  struct StagedRules {
    StagedRules() = default;
    StagedRules(const StagedRules&) = delete;
    StagedRules& operator=(const StagedRules&) = delete;
    ~StagedRules();
    BayRule rules[MAX_PARK_FUSE_RULE_NUM] = {};
    qvop_matrix_t perspective[MAX_PARK_FUSE_RULE_NUM] = {};
    int32_t counted = 0;
    bool driver_plate = false;
  };
  int StageRules(const TbaRule* prule, int32_t rule_num, StagedRules* staged);
  void ResetPlateRecord(FusePlate* plate) const;
  void ClearPlateState(BayState* bay) const;
  int ReadPlateAttributes(const qvpipe_oc_object_t& object, int index, FusePlate* plate);
  // A valid plate of `length` elements (cut, with a warning, to what the
  // record holds) and its UTF-8 text.
  void StorePlateValue(const void* elements, int32_t length, int32_t element_size,
                       FusePlate* plate) const;
  int PlateRelativeSiteCaclu(int rule_index);
  int PlateCacheAppend(BayState* bay, const FusePlate& plate);
  void PlateTopNClass(const BayState& bay, std::vector<std::pair<int32_t, int32_t>>* types);
  void PlateVoteType(int rule_index, int32_t type);
  void PlateEntries(int rule_index);
  void LogRule(const BayRule& rule) const;
  // The bay's result with its plate and worker lists into the payload of
  // an object made by AllocOutputMem, its list pointers into that payload.
  void CopyBayResult(int rule_index, uint8_t* payload) const;

  const void* self_ = nullptr;
  int log_level_ = 0;
  void* alg_handle_ = nullptr;
  qvivs_sdk_utils_mem_hdl mem_ = nullptr;
  qvop_nnx_platform_config_t platform_config_{};
  int32_t frame_nr_ = 0;
  int32_t driver_plate_ = 0;
  int32_t scene_ = 0;
  int32_t scene_sub_type_ = 0;
  int32_t video_info_[15] = {};
  int32_t video_rate_ = 0;
  int32_t frame_width_ = 0;
  int32_t frame_height_ = 0;
  int32_t camera_id_ = 0;
  int32_t country_code_ = 1;
  int32_t output_counter_ = 0;
  int32_t valid_rule_num_ = 0;
  qvivs_image_region_t calibration_target_{};
  BayRule rules_[MAX_PARK_FUSE_RULE_NUM] = {};
  qvop_matrix_t perspective_[MAX_PARK_FUSE_RULE_NUM] = {};
  BayState states_[MAX_PARK_FUSE_RULE_NUM];
  BayFrame frames_[MAX_PARK_FUSE_RULE_NUM] = {};
  BayResult results_[MAX_PARK_FUSE_RULE_NUM] = {};
  BayOutput outputs_[MAX_PARK_FUSE_RULE_NUM] = {};
  int32_t alarms_[MAX_PARK_FUSE_RULE_NUM][kAlarmWords] = {};
};

}  // namespace logistic_park_fuse
