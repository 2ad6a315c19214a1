/*
 * Fuses the detection, plate, attribute and segmentation results of each video frame into one
 * report per configured parking bay. Control delivers the video rate, the bay rules and the
 * country code; Process then feeds the inputs into per-bay state, runs the state steps, and turns
 * alarms and results into an output record. ParkFuseAlarmOut builds the report in member storage
 * and CopyBayResult copies it into the record, which AllocOutputMem made large enough beforehand.
 * SetCreateParams builds the memory, algorithm and matrix handles that the destructor later
 * releases. The frame counter paces warm-up and periodic repeats.
 */
#include "subfunc_logistic/ocr_subfunc_logistic_park_fuse.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "func_record.h"
#include "qv_json_reader.h"
#include "qvivs_alg_utils.h"
#include "records/qvivs_input_frames.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "stream_lookup.h"
#include "subfunc_logistic/local_ocr_subfunc_logistic_park_fuse_log.h"

namespace logistic_park_fuse {

namespace {

constexpr const char* kParkFuseName = "SubfuncLogisticParkFuse";
constexpr const char* kParkFuseFile = "subfunc/src/subfunc_logistic/ocr_subfunc_logistic_park_fuse";
constexpr const char* kParkFuseMemName = "park_fuse_alg_mem";
constexpr const char* kParkFuseUtilsName = "park_fuse";
constexpr int kParkConfigParseError = -12003;
constexpr int kParkVideoCmd = QVIVS_CMD_VIDEO_INFO;
constexpr int kParkRuleCmd = 16;
constexpr int32_t kParkPlateService = 9;
constexpr int32_t kParkBackParking = 1;
constexpr int OSA_SOK = 0;
// A bay's object carries its plate and worker lists after the result, so a
// record held downstream keeps the lists of its frame.
constexpr size_t kPlateListOffset = QVPIPE_PARK_FUSE_RESULT_SIZE;
constexpr size_t kWorkerListOffset =
    kPlateListOffset + sizeof(qvpipe_park_fuse_plate_t) * kResultPlateNum;
// AllocOutputMem grows each bay's payload to this size and CopyBayResult writes at the offsets
// above, so a list capacity must change in these constants and not in only one of the two methods.
constexpr size_t kBayPayloadBytes =
    kWorkerListOffset + sizeof(qvpipe_park_fuse_worker_t) * kMaxWorkers;

}  // namespace

// Sets up only what needs no platform handle: the calibration target, empty bay states and the log
// level. The memory, algorithm and matrix handles wait for SetCreateParams.
SubfuncLogisticParkFuse::SubfuncLogisticParkFuse() {
  std::printf("%s%s%s\n", "SubfuncLogisticParkFuse", " : ", "V0.2.1");
  self_ = this;
  calibration_target_.point_num = 4;
  // The corners run upper left, upper right, lower right, lower left, the same order that
  // OrderQuadPoints produces. The target is a trapezoid, 400 wide at the top and 800 at the
  // bottom, so a source quad has to be in this order for corners to pair up.
  const int16_t target[4][2] = {{400, 200}, {800, 200}, {1000, 800}, {200, 800}};
  for (int k = 0; k < 4; ++k) {
    calibration_target_.points[k].x = target[k][0];
    calibration_target_.points[k].y = target[k][1];
  }
  for (BayState& bay : states_) {
    // The reserve follows the reset because assigning a fresh BayState afterwards could drop the
    // reserved storage.
    bay = BayState{};
    bay.plate_cache.reserve(kPlateCacheSize);
  }
  log_level_ = SetLogLevelFromEnv(this, kParkFuseName, OCR_FUNC_LOG_MODULE);
}

// The matrices and the algorithm handle were both given mem_ when they were created, so they go
// first and the memory handle goes last. The null tests cover an object that was never set up or
// whose setup stopped halfway.
SubfuncLogisticParkFuse::~SubfuncLogisticParkFuse() {
  PARK_FUSE_LOGD("[%p] [%s]-------START------\n\n", self_, "~SubfuncLogisticParkFuse");
  for (qvop_matrix_t& matrix : perspective_) {
    if (matrix != nullptr) QVOP_Matrix_Destroy(matrix);
    matrix = nullptr;
  }
  if (alg_handle_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_handle_);
  if (mem_ != nullptr) QVIVS_SDK_Utils_Mem_Delete(mem_);
  PARK_FUSE_LOGD("[%p] [%s]------END------\n\n", self_, "~SubfuncLogisticParkFuse");
}

// Only checks that the text parses and changes no member. Malformed JSON gives
// kParkConfigParseError; valid JSON that is not an object is still accepted.
int SubfuncLogisticParkFuse::ReadConfig(std::string config) {
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, config.data(), config.size())) {
    PARK_FUSE_LOGE(" parse json %s error\n", config.c_str());
    return kParkConfigParseError;
  }
  // No settings of its own: the bay comes with the rule.
  if (document.IsObject()) (void)document.FindMember("alg_params");
  return 0;
}

// Builds the handles in dependency order: memory first, then the algorithm utilities that use it,
// then the matrices attached to it. The parameter pointers are checked before the old handles are
// torn down.
int SubfuncLogisticParkFuse::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  const qvpipe_create_func_ocr_tag* prm = create_params;
  PARK_FUSE_CHECK(NULL != prm, kParkFuseFile);
  PARK_FUSE_CHECK(NULL != prm->base, kParkFuseFile);
  PARK_FUSE_CHECK(NULL != prm->base->platform_config_ptr, kParkFuseFile);
  // A second creation replaces what the first made.
  for (qvop_matrix_t& matrix : perspective_) {
    // The teardown follows the destructor's order, users of the memory before the memory itself,
    // and each pointer is nulled so that a later failure cannot lead to a second release.
    if (matrix != nullptr) QVOP_Matrix_Destroy(matrix);
    matrix = nullptr;
  }
  if (alg_handle_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_handle_);
  alg_handle_ = nullptr;
  if (mem_ != nullptr) QVIVS_SDK_Utils_Mem_Delete(mem_);
  mem_ = nullptr;
  // The configuration is copied into a member because utils_params below passes its address on;
  // the pointer then refers to storage that lives as long as this object rather than to the
  // caller's structure.
  std::memcpy(&platform_config_, prm->base->platform_config_ptr, sizeof(platform_config_));

  qvivs_sdk_utils_mem_create_s mem_params;
  std::memset(&mem_params, 0, sizeof(mem_params));
  mem_params.debug = 1;
  std::snprintf(mem_params.name, sizeof(mem_params.name), "%s", kParkFuseMemName);
  mem_params.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  int ret = QVIVS_SDK_Utils_Mem_Create(&mem_, &mem_params);
  // A failed creation leaves the handle null, so neither the destructor nor a later
  // SetCreateParams tries to delete it.
  if (ret != 0) mem_ = nullptr;
  PARK_FUSE_CHECK(OSA_SOK == ret, kParkFuseFile);

  qvivs_alg_utils_create_param_tag utils_params;
  std::memset(&utils_params, 0, sizeof(utils_params));
  utils_params.platform_config = &platform_config_;
  utils_params.name = kParkFuseUtilsName;
  utils_params.mem_handle = mem_;
  ret = QVIVS_ALG_Utils_Create(&alg_handle_, &utils_params);
  // Nulled for the same reason as mem_ above: the destructor releases whatever is not null.
  if (ret != 0) alg_handle_ = nullptr;
  PARK_FUSE_CHECK(0 == ret, kParkFuseFile);

  for (qvop_matrix_t& matrix : perspective_) {
    // A 3 by 3 single-channel float matrix, the shape and cell type that GetPerspectiveH reads
    // back when it logs its result.
    ret = QVOP_Matrix_Create(&matrix, 3, 3, 0, QVOP_MATRIX_32FC1, nullptr, nullptr, 0);
    if (ret == 0) ret = QVOP_Matrix_AddMemHandle(matrix, mem_);
    PARK_FUSE_CHECK(ret == 0, kParkFuseFile);
  }
  return 0;
}

// Returns a record for one output frame, or null when memory runs out. Ownership passes to the
// caller, who gives it back through ReleaseOutputMem.
void* SubfuncLogisticParkFuse::AllocOutputMem() {
  qvpipe_output_func_ocr_t* record =
      NewFuncRecordWithPayloads(kResultKind, kMaxObjects, kAttrLabel, QVPIPE_PARK_FUSE_RESULT_SIZE);
  if (record == nullptr) return nullptr;
  for (size_t i = 0; i < static_cast<size_t>(MAX_PARK_FUSE_RULE_NUM); ++i) {
    // The record is created with room for the bare result only. The first MAX_PARK_FUSE_RULE_NUM
    // objects are grown to hold the plate and worker lists as well, because CopyBayResult writes
    // past the result. If one growth fails, the whole record is freed and no partly grown one gets
    // out.
    if (!GrowFuncRecordPayload(record, i, kBayPayloadBytes)) {
      FreeFuncRecordWithPayloads(record, kMaxObjects);
      return nullptr;
    }
  }
  // The size field carries a running number of the records handed out, not a byte count.
  record->size = static_cast<uint32_t>(output_counter_++);
  for (int i = 0; i < kMaxObjects; ++i) record->objects[i].coarse_type = kCoarseType;
  return record;
}

int SubfuncLogisticParkFuse::ReleaseOutputMem(void* record) {
  PARK_FUSE_LOGD("[%p] [%s]-------START------\n\n", self_, "ReleaseOutputMem");
  // The object count must match the one used in AllocOutputMem, so that the payloads of all
  // objects are freed.
  FreeFuncRecordWithPayloads(static_cast<qvpipe_output_func_ocr_t*>(record), kMaxObjects);
  PARK_FUSE_LOGD("[%p] [%s]------END------\n\n", self_, "ReleaseOutputMem");
  return 0;
}

// Takes settings between frames. The video command stores the stream's properties and rate, the
// rule command replaces the bays, and the country command stores one code. Any other command is
// ignored and still returns 0.
int SubfuncLogisticParkFuse::Control(int cmd, void* param) {
  PARK_FUSE_LOGD("[%p] [%s]-------START------\n\n", self_, __func__);
  PARK_FUSE_LOGD("[%p] [%s]cmd: %d\n", self_, __func__, cmd);
  if (cmd == kParkVideoCmd) {
    const auto* prm = static_cast<const qvivs_video_info_tag*>(param);
    PARK_FUSE_CHECK(NULL != prm, kParkFuseFile);
    PARK_FUSE_LOGD("[%p] [%s]QVPIPE_CMD_COMM_UPDATE_VIDEO rate %d\n", self_, __func__, prm->fps);
    PARK_FUSE_LOGD("[%p] [%s]QVPIPE_CMD_COMM_UPDATE_VIDEO width %d\n", self_, __func__, prm->width);
    PARK_FUSE_LOGD("[%p] [%s]QVPIPE_CMD_COMM_UPDATE_VIDEO height %d\n", self_, __func__,
                   prm->height);
    static_assert(sizeof(video_info_) == sizeof(*prm), "fifteen words");
    // The structure is kept as a raw block, so the assertion above must hold or the copy would
    // read or write past one of the two.
    std::memcpy(video_info_, prm, sizeof(video_info_));
    int32_t rate = prm->fps;
    // A rate of 100 or more is taken as hundredths of a frame per second and cut to whole frames:
    // 2500 becomes 25 and 2997 becomes 29, while 99 stays 99.
    if (rate >= 100) rate = static_cast<int32_t>(rate / 100.0);
    video_rate_ = rate;
    PARK_FUSE_LOGD("[%p] [%s]transfer video rate %d\n", self_, __func__, video_rate_);
  } else if (cmd == kParkRuleCmd) {
    int ret = CopyRuleRegion(static_cast<const TbaRuleList*>(param));
    PARK_FUSE_CHECK(0 == ret, kParkFuseFile);
    // Runs after the copy, because the flush works on the rules just stored; each valid bay gets
    // its constants renewed before the next frame uses them.
    for (int i = 0; i < valid_rule_num_; ++i) {
      ret = ParkFuseFlushConstant(i);
      PARK_FUSE_CHECK(0 == ret, kParkFuseFile);
    }
  } else if (cmd == QVPIPE_CMD_COUNTRY_CODE) {
    const auto* pod_param = static_cast<const qvpipe_cmd_country_code_t*>(param);
    const void* prm = param;
    // The checks go one pointer deeper at a time, so each level is tested before the next one is
    // read through it.
    PARK_FUSE_CHECK(NULL != prm, kParkFuseFile);
    PARK_FUSE_CHECK(NULL != pod_param->base, kParkFuseFile);
    PARK_FUSE_CHECK(NULL != pod_param->base->scene, kParkFuseFile);
    country_code_ = pod_param->base->scene->country_code;
    PARK_FUSE_LOGD(
        "[%p] [%s]country_code %d (1-china,13-THAILAND,18-VIETNAM,4-GCC,15-BRAZIL,20-MEXICO)\n",
        self_, __func__, country_code_);
  }
  PARK_FUSE_LOGD("[%p] [%s]------END------\n\n", self_, __func__);
  return 0;
}

// Rebuilds the report of one bay from its rule switches, alarm flags and current results. A value
// is filled in only when its alarm status is set, so a zero next to a zero status means not
// reported. Process calls this after the state steps and before CopyBayResult.
int SubfuncLogisticParkFuse::ParkFuseAlarmOut(int rule_index) {
  const BayRule& rule = rules_[rule_index];
  const qvivs_rule_func_carport_t& f = rule.func;
  const BayResult& res = results_[rule_index];
  const int32_t* alarm = alarms_[rule_index];
  BayOutput& out = outputs_[rule_index];
  ParkFuseResult& r = out.result;
  // Clearing also nulls the plate and worker pointers. CopyBayResult relies on that: a null
  // pointer there means the list was not reported this frame.
  std::memset(&r, 0, sizeof(r));
  r.type = QVPIPE_PARK_FUSE_RESULT_TYPE;
  r.rule_id = rule.header[1];
  // A report whose switch is off stays silent.
  r.stall_alarm_status = f.enable_park_stall != 0 ? alarm[kAlarmStall] : 0;
  r.car_door_alarm_status = f.enable_back_door != 0 ? alarm[kAlarmDoor] : 0;
  r.worker_alarm_status = f.enable_human_union_vehicle != 0 ? alarm[kAlarmWorker] : 0;
  r.loading_rate_alarm_status = f.enable_loading_rate != 0 ? alarm[kAlarmLoading] : 0;
  r.space_length_alarm_status = f.enable_space_length != 0 ? alarm[kAlarmSpaceLength] : 0;
  r.drive_alarm_status = f.enable_drive_state != 0 ? alarm[kAlarmDrive] : 0;
  r.no_entry_alarm_status = f.enable_human_entry != 0 ? alarm[kAlarmEntry] : 0;
  r.plate_alarm_status = f.enable_driver_plate != 0 ? alarm[kAlarmPlate] : 0;
  // The cache update has no switch of its own and follows the plate switch.
  r.update_cache_status = f.enable_driver_plate != 0 ? alarm[kAlarmUpdateCache] : 0;
  PARK_FUSE_LOGI("[%p] [%s]multi_res type %d\n", self_, __func__, r.type);
  PARK_FUSE_LOGI("[%p] [%s]multi_res rule_id %d\n", self_, __func__, r.rule_id);
  PARK_FUSE_LOGI("[%p] [%s]multi_res rule_info PS %d DS %d DP %d BD %d LR %d HV %d HE %d\n", self_,
                 __func__, f.enable_park_stall, f.enable_drive_state, f.enable_driver_plate,
                 f.enable_back_door, f.enable_loading_rate, f.enable_human_union_vehicle,
                 f.enable_human_entry);
  PARK_FUSE_LOGI("[%p] [%s]multi_res stall_alarm_status %d\n", self_, __func__,
                 r.stall_alarm_status);
  if (r.stall_alarm_status != 0) {
    r.stall_state = res.stall_state;
    PARK_FUSE_LOGI("[%p] [%s]multi_res stall_state %d\n", self_, __func__, r.stall_state);
  }
  if (r.drive_alarm_status != 0) {
    r.drive_state = res.drive_state;
    // The drive report carries the first plate only; without one, the plate fields keep the zeros
    // from the memset.
    if (res.plate_num != 0) {
      const FusePlate& first = res.plates[0];
      r.plate_rect = first.rect;
      r.plate_color = first.plate_color;
      // Only text of one-byte elements shorter than 17 is copied. Longer text or wider elements
      // leave plate_text zeroed and log an error, while the rectangle and colour set above are
      // still reported.
      if (first.element_size == 1 && first.length < 17) {
        std::memcpy(r.plate_text, first.value, static_cast<size_t>(first.length));
      } else {
        PARK_FUSE_LOGE(
            "[%p] [%s]plate length %d elment_size %d not valid drive plate,guest unicode\n", self_,
            __func__, first.length, first.element_size);
      }
      PARK_FUSE_LOGI("[%p] [%s]multi_res plate_color is %d value %s rect [%d %d %d %d]\n", self_,
                     __func__, r.plate_color, reinterpret_cast<const char*>(first.utf8),
                     r.plate_rect.ul.x, r.plate_rect.ul.y, r.plate_rect.lr.x, r.plate_rect.lr.y);
    }
  }
  PARK_FUSE_LOGI("[%p] [%s]multi_res update_cache_status %d\n", self_, __func__,
                 r.update_cache_status);
  if (r.plate_alarm_status != 0) {
    // The list itself is not copied here. The pointer refers to the bay's own storage, which the
    // next frames reuse, until CopyBayResult redirects it into the payload.
    r.plates = out.plates;
    r.plate_num = res.plate_num;
    r.relate_cache = res.relate_cache;
    r.relate_cache_copy = res.relate_cache;
    for (int32_t i = 0; i < res.plate_num; ++i) {
      const FusePlate& plate = res.plates[i];
      const char* text = reinterpret_cast<const char*>(plate.utf8);
      if (plate.element_size == 4) {
        PARK_FUSE_LOGI("[%p] [%s]multi_res plate index %d value(unicode) %s\n", self_, __func__, i,
                       text);
      } else {
        PARK_FUSE_LOGI("[%p] [%s]multi_res plate index %d value(ascii) %s\n", self_, __func__, i,
                       text);
      }
      const qvivs_image_rect_t& rect = out.plates[i].rect;
      PARK_FUSE_LOGI("[%p] [%s]multi_res plate index %d type %d rect [%d %d %d %d]\n", self_,
                     __func__, i, out.plates[i].plate_type, rect.ul.x, rect.ul.y, rect.lr.x,
                     rect.lr.y);
    }
  }
  PARK_FUSE_LOGI("[%p] [%s]multi_res no_entry_alarm_status %d\n", self_, __func__,
                 r.no_entry_alarm_status);
  if (r.no_entry_alarm_status != 0) {
    r.entry_state = res.entry_state;
    PARK_FUSE_LOGI("[%p] [%s]multi_res entry_state %d\n", self_, __func__, r.entry_state);
  }
  PARK_FUSE_LOGI("[%p] [%s]multi_res car_door_alarm_status %d\n", self_, __func__,
                 r.car_door_alarm_status);
  if (r.car_door_alarm_status != 0) {
    r.car_door_opening_closing_state = res.door_state;
    PARK_FUSE_LOGI("[%p] [%s]multi_res car_door_opening_closing_state %d\n", self_, __func__,
                   r.car_door_opening_closing_state);
  }
  PARK_FUSE_LOGI("[%p] [%s]multi_res worker_alarm_status %d\n", self_, __func__,
                 r.worker_alarm_status);
  if (r.worker_alarm_status != 0) {
    r.worker_number = res.worker_number;
    // Like the plates, this points at member storage for now and is redirected by CopyBayResult.
    r.workers = results_[rule_index].workers;
    PARK_FUSE_LOGI("[%p] [%s]multi_res worker_number %d\n", self_, __func__, r.worker_number);
  }
  PARK_FUSE_LOGI("[%p] [%s]multi_res loading_rate_alarm_status %d\n", self_, __func__,
                 r.loading_rate_alarm_status);
  if (r.loading_rate_alarm_status != 0) {
    r.loading_rate = res.loading_rate;
    r.loading_rate_level = res.loading_rate_level;
    r.space_length = 0;
    PARK_FUSE_LOGI("[%p] [%s]multi_res loading_rate %f\n", self_, __func__,
                   static_cast<double>(r.loading_rate));
    PARK_FUSE_LOGI("[%p] [%s]multi_res loading_rate_level %d\n", self_, __func__,
                   r.loading_rate_level);
    PARK_FUSE_LOGI("[%p] [%s]multi_res space_length %d\n", self_, __func__, r.space_length);
  }
  return 0;
}

// Makes a report that stands on its own: the result is copied first, then each reported list, and
// the pointers inside the copy are moved to the payload's own lists. The payload must hold
// kBayPayloadBytes.
void SubfuncLogisticParkFuse::CopyBayResult(int rule_index, uint8_t* payload) const {
  auto* result = reinterpret_cast<ParkFuseResult*>(payload);
  std::memcpy(result, &outputs_[rule_index].result, sizeof(ParkFuseResult));
  if (result->plates != nullptr) {
    auto* plates = reinterpret_cast<qvpipe_park_fuse_plate_t*>(payload + kPlateListOffset);
    // The whole array is copied, not just plate_num entries, so the reserved space must match its
    // full capacity.
    std::memcpy(plates, outputs_[rule_index].plates, sizeof(outputs_[rule_index].plates));
    // Without this the downstream record would still point into outputs_ and would change when a
    // later frame is processed.
    result->plates = plates;
  }
  if (result->workers != nullptr) {
    auto* workers = reinterpret_cast<qvpipe_park_fuse_worker_t*>(payload + kWorkerListOffset);
    std::memcpy(workers, results_[rule_index].workers, sizeof(results_[rule_index].workers));
    result->workers = workers;
  }
}

// Handles one frame: it validates the streams, takes over scene and picture data, feeds the inputs
// into the bay states, then steps and reports each bay. Returns -2 for an unsupported kind or an
// ambiguous stream, before frame_nr_ or a bay state has changed.
int SubfuncLogisticParkFuse::Process(const qvpipe::OperatorDataMap& input,
                                     qvpipe::OperatorDataMap& output) {
  PARK_FUSE_LOGD("[%p] [%s]-------START------\n\n", self_, __func__);
  PARK_FUSE_LOGD("[%p] [%s]frame_nr_: %d\n", self_, __func__, frame_nr_);
  for (const auto& entry : input) {
    // One unknown kind rejects the whole frame, since skipping it would hide a wrongly wired
    // input.
    if (!IsStreamOfKinds(entry.first, {"os_out", "frame", "oc_out", "od_out", "per_frame_info"})) {
      PARK_FUSE_LOGE("input_type_name: %s not supported\n", StreamKind(entry.first).c_str());
      return -2;
    }
  }
  // Each input feeds one step of the bay's states, so several of a kind are
  // refused before anything changes. A classification takes its role (the
  // plates or the vehicle's attributes) from its service: a null one has
  // none.
  std::vector<NamedStream> plates;
  std::vector<NamedStream> attributes;
  for (const NamedStream& stream : StreamsOfKind(input, "oc_out")) {
    const auto* oc = static_cast<const qvpipe_output_oc_t*>(stream.record);
    if (oc == nullptr) continue;
    (oc->service_type == kParkPlateService ? plates : attributes).push_back(stream);
  }
  void* os_record = nullptr;
  void* picture_record = nullptr;
  void* od_record = nullptr;
  void* info_record = nullptr;
  void* plate_record = nullptr;
  void* attr_record = nullptr;
  void* out_record = nullptr;
  if (!FindSingleStream(input, "os_out", OtherKinds::kIgnored, &os_record) ||
      !FindSingleStream(input, "frame", OtherKinds::kIgnored, &picture_record) ||
      !FindSingleStream(input, "od_out", OtherKinds::kIgnored, &od_record) ||
      !FindSingleStream(input, "per_frame_info", OtherKinds::kIgnored, &info_record) ||
      !TakeSingleStream(plates, "oc_out", &plate_record) ||
      !TakeSingleStream(attributes, "oc_out", &attr_record) ||
      !FindSingleStream(output, "func_out", OtherKinds::kIgnored, &out_record)) {
    return -2;
  }
  const auto* os_in = static_cast<const qvpipe_output_os_t*>(os_record);
  const auto* picture = static_cast<const qvvis_pic_v2_t*>(picture_record);
  const auto* od_in = static_cast<const qvpipe_output_od_t*>(od_record);
  const auto* info = static_cast<const qvpipe_per_frame_info_t*>(info_record);
  const auto* plate_in = static_cast<const qvpipe_output_oc_t*>(plate_record);
  const auto* attr_in = static_cast<const qvpipe_output_oc_t*>(attr_record);
  auto* ptr_ocrfunc_output = static_cast<qvpipe_output_func_ocr_t*>(out_record);
  const qvivs_extra_scene_tag* scene = qvpipe_per_frame_scene(info);
  // Without scene data the values of the last frame that had them stay in force.
  if (scene != nullptr) {
    scene_ = scene->scene_type;
    scene_sub_type_ = scene->scene_sub_type;
    PARK_FUSE_LOGD("[%p] [%s]pre_frame_info scene %d scene_sub_type_ : %d \n", self_, __func__,
                   scene_, scene_sub_type_);
  } else {
    PARK_FUSE_LOGW("[%p] [%s]pre_frame_info not set \n", self_, __func__);
  }
  if (picture != nullptr) {
    frame_width_ = picture->width;
    frame_height_ = picture->height;
    camera_id_ = picture->camera_id;
    PARK_FUSE_LOGD("[%p] [%s]out frame nr %d height %d width %d\n\n", self_, __func__,
                   picture->index, frame_height_, frame_width_);
  }
  // A rate is needed below both for the repeat period and for the warm-up length, so a default
  // stands in until the video command delivers one.
  if (video_rate_ == 0) {
    PARK_FUSE_LOGW("[%p] [%s]not set video rate,be set 8\n", self_, __func__);
    video_rate_ = kDefaultVideoRate;
  } else {
    PARK_FUSE_LOGI("[%p] [%s]video rate %d,outer frame nr %d,inter frame nr %d\n\n", self_,
                   __func__, video_rate_, picture != nullptr ? picture->index : -1, frame_nr_);
  }
  // The counter restarts before the loop below, so that a wrapped counter is seen there as frame 0
  // and renews the constants of each bay.
  if (frame_nr_ > kFrameWrap) frame_nr_ = 0;
  for (int i = 0; i < valid_rule_num_; ++i) {
    // True on the very first frame and again after each wrap.
    if (frame_nr_ == 0) ParkFuseFlushConstant(i);
    ParkFuseFluseAuto(i);
    // The product is formed in 64 bits so that a long repeat time cannot overflow. With 10 seconds
    // at 25 frames per second the period is 250, and cycle_time is 1 on frames 250, 500 and so on.
    const int64_t period = static_cast<int64_t>(rules_[i].func.repeat_second) * video_rate_;
    // The zero test comes before the modulo and guards the division: a repeat time of 0 means no
    // repeat. Frame 0 is excluded because 0 is a multiple of every period.
    rules_[i].cycle_time = (frame_nr_ != 0 && period != 0 && frame_nr_ % period == 0) ? 1 : 0;
    PARK_FUSE_LOGD("[%p] [%s]rule_index %d frame_nr %d cycle_time %d\n\n", self_, __func__, i,
                   frame_nr_, rules_[i].cycle_time);
    scene_sub_type_ = kParkBackParking;
    PARK_FUSE_LOGI("[%p] [%s]version not continue,scene_sub_type %d\n", self_, __func__,
                   scene_sub_type_);
  }
  // All inputs are taken in before any bay is stepped, so the steps below see one consistent
  // frame. An absent input skips its own step only.
  if (od_in != nullptr) ParkFuseODProcess(od_in);
  if (plate_in != nullptr) ParkFusePRProcessV2(plate_in);
  if (attr_in != nullptr) ParkFuseOCProcess(attr_in);
  if (os_in != nullptr) ParkFuseOSProcess(os_in);
  PARK_FUSE_CHECK(NULL != ptr_ocrfunc_output, kParkFuseFile);
  PARK_FUSE_CHECK(NULL != ptr_ocrfunc_output->objects, kParkFuseFile);
  // The count starts at 0 and grows only as objects are filled, so a frame without bays yields an
  // empty record.
  ptr_ocrfunc_output->obj_num = 0;
  for (int i = 0; i < valid_rule_num_; ++i) {
    ParkFuseBaseSiteWithBackParking(i);
    // The first second only gathers data: at 25 frames per second the state steps begin on frame
    // 26. The base site step runs from the start, and the warm-up repeats after the counter wraps.
    if (frame_nr_ > video_rate_) {
      ParkFuseParkStateHeadTail(i);
      ParkFuseDriveState(i);
      ParkFusePlateStateHeadTail(i);
      ParkFuseHumanState(i);
      ParkFuseDoorState(i);
      ParkFuseLoadingState(i);
      ParkFuseIntersection(i);
    }
    const int32_t* alarm = alarms_[i];
    const BayResult& res = results_[i];
    PARK_FUSE_LOGD("[%p] [%s]park_state alarm_flag %d alarm_message %d\n", self_, __func__,
                   alarm[kAlarmStall], res.stall_state);
    PARK_FUSE_LOGD("[%p] [%s]drive_state alarm_flag %d alarm_message %d,plate_num %d\n", self_,
                   __func__, alarm[kAlarmDrive], res.drive_state, res.plate_num);
    PARK_FUSE_LOGD("[%p] [%s]plate_state alarm_flag %d alarm_message plate num %d cache %d\n",
                   self_, __func__, alarm[kAlarmPlate], res.plate_num, res.relate_cache);
    PARK_FUSE_LOGD("[%p] [%s]update_cache alarm_flag %d \n", self_, __func__,
                   alarm[kAlarmUpdateCache]);
    PARK_FUSE_LOGD("[%p] [%s]entry_state alarm_flag %d alarm_message %d\n", self_, __func__,
                   alarm[kAlarmEntry], res.entry_state);
    PARK_FUSE_LOGD("[%p] [%s]door_state alarm_flag %d alarm_message %d\n", self_, __func__,
                   alarm[kAlarmDoor], res.door_state);
    PARK_FUSE_LOGD("[%p] [%s]worker_count alarm_flag %d alarm_message %d\n", self_, __func__,
                   alarm[kAlarmWorker], res.worker_number);
    PARK_FUSE_LOGD("[%p] [%s]loading_rate alarm_flag %d alarm_message %f\n", self_, __func__,
                   alarm[kAlarmLoading], static_cast<double>(res.loading_rate));
    ParkFuseAlarmOut(i);
    const int32_t k = ptr_ocrfunc_output->obj_num;
    // Continues instead of leaving the loop, so that bays without room in the record still have
    // their states stepped.
    if (k >= kMaxObjects) continue;
    qvpipe_func_ocr_object_t& object = ptr_ocrfunc_output->objects[k];
    // An object without an attribute or payload cannot carry a report. The bay is skipped and the
    // next one tries the same index, because obj_num has not moved.
    if (object.attr_array == nullptr || object.attr_array[0] == nullptr) continue;
    auto* attr = static_cast<qvpipe_attr_custom_t*>(object.attr_array[0]);
    if (attr->payload == nullptr) continue;
    object.attr_num = 1;
    CopyBayResult(i, static_cast<uint8_t*>(attr->payload));
    // Raised only after the copy, so the objects below obj_num are complete and have no gaps.
    ptr_ocrfunc_output->obj_num = k + 1;
  }
  PARK_FUSE_LOGI("[%p] [%s]alarm_obj_num %d\n", self_, __func__, ptr_ocrfunc_output->obj_num);
  // Counted at the end, so a frame refused above does not advance warm-up or the repeat period.
  ++frame_nr_;
  PARK_FUSE_LOGD("[%p] [%s]------END------\n\n", self_, __func__);
  return 0;
}

}  // namespace logistic_park_fuse
