/*
 * Runs the per-frame assessment of a teaching exercise that takes several detection,
 * classification and segmentation records at once. Process gathers the streams, folds the second
 * detector's objects into the main record, then calls the update steps in a fixed order and writes
 * the teaching output. The updates share the members cleared by ResetAssessment, with frame_idx as
 * the common clock for the streak counters. SetCreateParams sets up the memory and algorithm
 * handles that the destructor gives back, and the output record pairs an allocation with a
 * matching release.
 */
#include "subfunc_gesea/subfunc_gesea_ex3.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ocr_func_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk_utils_mem.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "stream_lookup.h"
#include "subfunc_gesea/subfunc_gesea_ex3_records.h"
#include "util/record_capacity.h"

namespace subfunc_gesea {

namespace ex3 {

// The position of a value in this table is its index into completed and current; the constructor
// turns the table into color_map for the reverse lookup.
const int32_t kColorValues[SubfuncGESEAEX3::kColors] = {0x0000FF, 0x00FFFF, 0x00FF00,
                                                        0xFF0000, 0,        0xFFFFFF};

// The order of the two frame numbers does not matter.
int32_t Distance(int32_t now, int32_t frame) { return std::abs(now - frame); }

}  // namespace ex3

using ex3::Distance;

// Counts sightings that follow each other closely enough. A last_frame of -1 means none yet. With
// gap 5, updates at frames 10, 13 and 20 give counts 1, 2 and 1, because the step of 7 starts a
// new streak.
void StreakCounter::Update(int32_t frame_idx, int32_t gap) {
  if (last_frame == -1 || Distance(frame_idx, last_frame) > gap) {
    count = 1;
  } else {
    ++count;
  }
  last_frame = frame_idx;
  // Each update discards aux, so a value meant to go with this sighting has to be set after the
  // call.
  aux = -1;
}

// Needs at least six sightings in the streak and the last one at most five frames away. With
// last_frame 100 and count 6 it holds up to frame 105 and fails at 106.
bool StreakCounter::Recent(int32_t now) const {
  return Distance(now, last_frame) <= 5 && count >= 6;
}

// Looks only at the age of the last sighting, whatever the count. The bound is exclusive: with
// window 5 a distance of 4 passes and 5 does not.
bool StreakCounter::Within(int32_t now, int32_t window) const {
  return Distance(now, last_frame) < window;
}

// Puts the step flags and marks back to 0 and step_index to -1. The mark frames and indexes also
// become 0 here, whereas ClearMarks sets them to -1, so the two are not interchangeable.
void ColorStepRecord::Restart() {
  color = 0;
  step_index = -1;
  grasp = lift = exchange = place = place_success = 0;
  opfstraight_norm = straight_frame = straight_index = 0;
  opfcurved_norm = curved_frame = curved_index = 0;
  spare[0] = spare[1] = spare[2] = 0;
}

// Touches only the straight and curved marks; the colour, step_index and step flags are kept.
void ColorStepRecord::ClearMarks() {
  opfstraight_norm = 0;
  straight_frame = straight_index = -1;
  opfcurved_norm = 0;
  curved_frame = curved_index = -1;
}

// Carries over the same six fields that ClearMarks resets, leaving the colour and steps of this
// record as they are. A new mark field has to be added to both.
void ColorStepRecord::CopyMarks(const ColorStepRecord& from) {
  opfstraight_norm = from.opfstraight_norm;
  straight_frame = from.straight_frame;
  straight_index = from.straight_index;
  opfcurved_norm = from.opfcurved_norm;
  curved_frame = from.curved_frame;
  curved_index = from.curved_index;
}

SubfuncGESEAEX3::SubfuncGESEAEX3() {
  for (int c = 0; c < kColors; ++c) color_map[ex3::kColorValues[c]] = c;
  ResetAssessment();
}

// The algorithm handle goes first because it was created with mem_handle and may still refer to
// it.
SubfuncGESEAEX3::~SubfuncGESEAEX3() {
  if (alg_handle != nullptr) QVIVS_ALG_Utils_Destroy(alg_handle);
  if (mem_handle != nullptr)
    QVIVS_SDK_Utils_Mem_Delete(static_cast<qvivs_sdk_utils_mem_hdl>(mem_handle));
  color_map.clear();
}

int32_t SubfuncGESEAEX3::ColorIndex(int32_t color_value) const {
  // Looked up, not inserted: colour values come from the detector and the
  // map would grow with every unknown one.
  const auto found = color_map.find(color_value);
  // An unknown colour gives 0, the index of the first table entry, so the result can be used as an
  // index but does not tell the two cases apart.
  return found == color_map.end() ? 0 : found->second;
}

// Brings the assessment back to its starting state, on construction and on each first frame. The
// streak counters have to be cleared together with frame_idx, since their last_frame values belong
// to the old numbering and would give false distances.
void SubfuncGESEAEX3::ResetAssessment() {
  all_colors_completed = all_aocao_completed = all_done_seen = 0;
  frame_idx = action_state = handles_released = 0;
  for (int c = 0; c < kColors; ++c) {
    // step_index of a completed record survives the reset, while the rest of that record and all
    // of current return to their defaults.
    const int32_t step_index = completed[c].step_index;
    completed[c] = ColorStepRecord{};
    completed[c].step_index = step_index;
    current[c] = ColorStepRecord{};
  }
  strhandle = HandleCounters{};
  curhandle = HandleCounters{};
  aocao = CellCounters{};
  cell = ColorCellCounters{};
  left_handed_s = left_handed_c = right_handed_s = right_handed_c = StreakCounter{};
  left_handed = right_handed = StreakCounter{};
  handed_norm[0] = handed_norm[1] = handed_norm[2] = 0;
}

// Creates each handle only if it does not exist yet, so a repeated call keeps working handles and
// retries failed ones. A failure is logged and leaves the handle null; the return value is still
// 0, so callers cannot detect it from the result.
int SubfuncGESEAEX3::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  qvivs_sdk_utils_mem_create_s mem_param;
  std::memset(&mem_param, 0, sizeof(mem_param));
  mem_param.debug = 1;
  // Copying one byte less than the array leaves the final zero from the memset as terminator.
  std::strncpy(mem_param.name, "geseaex3", sizeof(mem_param.name) - 1);
  mem_param.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  qvivs_sdk_utils_mem_hdl memory = nullptr;
  if (mem_handle == nullptr) {
    if (QVIVS_SDK_Utils_Mem_Create(&memory, &mem_param) != 0) {
      OCR_FUNC_LOGE("[%s] QVIVS_SDK_Utils_Mem_Create failed\n", "SetCreateParams");
      memory = nullptr;
    }
    // Stored before the algorithm parameters are filled, because the algorithm handle is created
    // on top of this memory handle. After a failure it is null and is passed on as such.
    mem_handle = memory;
  }
  qvivs_alg_utils_create_param_tag alg_param;
  std::memset(&alg_param, 0, sizeof(alg_param));
  // Without a base configuration platform_config keeps the null from the memset.
  if (create_params != nullptr && create_params->base != nullptr) {
    alg_param.platform_config = create_params->base->platform_config_ptr;
  }
  alg_param.name = "geseaex3";
  alg_param.mem_handle = static_cast<qvivs_sdk_utils_mem_hdl>(mem_handle);
  if (alg_handle == nullptr && QVIVS_ALG_Utils_Create(&alg_handle, &alg_param) != 0) {
    OCR_FUNC_LOGE("QVIVS_ALG_Utils_Create failed\n");
    alg_handle = nullptr;
  }
  std::printf("SetCreateParams\n");
  return 0;
}

// Extends the base class record with a zeroed opt_infos array. The caller gets either a complete
// record or null, and gives it back through ReleaseOutputMem of this class, which knows about the
// extra array.
void* SubfuncGESEAEX3::AllocOutputMem() {
  auto* record = static_cast<qvpipe_output_medical_teaching_t*>(SubfuncGESEA::AllocOutputMem());
  if (record == nullptr) return nullptr;
  record->opt_infos = static_cast<MedicalTeachingOptInfo*>(
      std::calloc(QVPIPE_MEDICAL_TEACHING_OPT_INFOS, sizeof(MedicalTeachingOptInfo)));
  if (record->opt_infos == nullptr) {
    // The base release is enough here, as there is no opt_infos array to free yet.
    SubfuncGESEA::ReleaseOutputMem(record);
    return nullptr;
  }
  return record;
}

int SubfuncGESEAEX3::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* output = static_cast<qvpipe_output_medical_teaching_t*>(record);
  // The type is checked before opt_infos is touched. A record of another type is refused with -2
  // and nothing in it is freed.
  if (output->type != QVPIPE_MEDICAL_TEACHING_TYPE) {
    OCR_FUNC_LOGE("[SubfuncGESEA] output type [%d] is not [%d]\n", output->type,
                  QVPIPE_MEDICAL_TEACHING_TYPE);
    return -2;
  }
  // Has to happen before the base release, after which the record may no longer be read. The
  // pointer is cleared so that no stale address is handed on.
  std::free(output->opt_infos);
  output->opt_infos = nullptr;
  return SubfuncGESEA::ReleaseOutputMem(output);
}

namespace ex3 {

// Uses the steady clock, so a change of the system time does not distort the measured span.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace ex3

// Appends the second detector's objects to the main detector's record and takes the second record
// out of the list. The main record is changed in place, so whoever reads that input record later
// sees the merged objects. If either service is absent, the list stays as it was.
void SubfuncGESEAEX3::MergeSecondDetector(Detections* detections) {
  qvpipe_output_od_t* target = nullptr;
  qvpipe_output_od_t* second = nullptr;
  for (qvpipe_output_od_t* od : *detections) {
    if (od == nullptr) continue;
    // No break, so the last record of a service is the one used.
    if (od->service_type == kServiceMain) target = od;
    if (od->service_type == kServiceSecond) second = od;
  }
  if (target == nullptr || second == nullptr) return;
  OutputRecordCapacity capacity;
  // With an unknown capacity nothing is copied, yet the second record still leaves the list at the
  // end.
  if (!LookupRecordCapacity(target, &capacity)) {
    if (ex3::ObjectCount(second) > 0) {
      OCR_FUNC_LOGW(
          "[SubfuncGESEAEX3] detection record of service %d has no known capacity, %d objects "
          "not merged\n",
          kServiceMain, ex3::ObjectCount(second));
    }
  } else {
    // The record is the container's: objects and attributes go only where
    // it has room.
    bool clipped = false;
    for (int32_t j = 0; j < ex3::ObjectCount(second); ++j) {
      // With room for 3 objects, 2 in the target and 2 to add, the first fills slot 2 and raises
      // num to 3; the next one stops the loop and is reported as clipped.
      if (target->objects == nullptr || target->num < 0 || target->num >= capacity.objects) {
        clipped = true;
        break;
      }
      const qvpipe_od_object_t& from = second->objects[j];
      qvpipe_od_object_t& to = target->objects[target->num];
      // A negative count is taken as zero; a count above the record's room is cut down and marked
      // as clipped.
      int32_t attr_num = std::max(from.attr_num, 0);
      if (attr_num > capacity.attributes) {
        attr_num = std::max(capacity.attributes, 0);
        clipped = true;
      }
      for (int32_t a = 0; a < attr_num && from.attr_array != nullptr && to.attr_array != nullptr;
           ++a) {
        // Values are copied into the attribute records already present in the target slot. No
        // pointers are taken over, so each record keeps its own attributes.
        const auto* s = static_cast<const qvpipe_attr_sint32_t*>(from.attr_array[a]);
        auto* t = static_cast<qvpipe_attr_sint32_t*>(to.attr_array[a]);
        if (s == nullptr || t == nullptr) continue;
        if (s->struct_type == QVPIPE_ATTR_TYPE_SINT32 ||
            t->struct_type == QVPIPE_ATTR_TYPE_SINT32) {
          t->label = s->label;
          t->value = s->value;
          t->confidence = s->confidence;
        } else {
          OCR_FUNC_LOGE("%s", ex3::kOcOtherLine);
        }
      }
      to.rect = from.rect;
      to.confidence = from.confidence;
      to.coarse_type = from.coarse_type;
      to.sub_type = from.sub_type;
      to.attr_num = to.attr_array != nullptr ? attr_num : 0;
      // Raised only once the slot is filled, so num covers complete objects and also selects the
      // next free slot.
      ++target->num;
    }
    if (clipped) {
      OCR_FUNC_LOGW(
          "[SubfuncGESEAEX3] detector merge stopped at the record's room [%d objects, %d "
          "attributes]\n",
          capacity.objects, capacity.attributes);
    }
  }
  // Removes the pointer from the list only; the record itself is not freed here.
  detections->erase(std::remove(detections->begin(), detections->end(), second), detections->end());
}

// Writes the inputs to the debug log without changing them. Process calls it after the merge, so
// the main detection record appears with the added objects.
void SubfuncGESEAEX3::LogInputs(const Detections& detections,
                                const Classifications& classifications,
                                const std::vector<int32_t>& segmentations) const {
  OCR_FUNC_LOGD("[SubfuncGESEAEX3] =========================OD RESULT=======================\n");
  OCR_FUNC_LOGD("[SubfuncGESEAEX3] od_num:%ld\n", static_cast<long>(detections.size()));
  for (size_t r = 0; r < detections.size(); ++r) {
    const qvpipe_output_od_t* od = detections[r];
    if (od == nullptr) continue;
    OCR_FUNC_LOGD("[SubfuncGESEAEX3] od_idx:%ld, obj_num:%d, service_type:%d\n",
                  static_cast<long>(r), od->num, od->service_type);
    for (int32_t j = 0; j < ex3::ObjectCount(od); ++j) {
      const qvpipe_od_object_t& object = od->objects[j];
      OCR_FUNC_LOGD(
          "[SubfuncGESEAEX3] od_idx:%d, obj_idx:%d, obj_type:%d, obj_sub_type:%d, "
          "rect:[%d,%d,%d,%d]\n",
          static_cast<int>(r), j, static_cast<int>(object.struct_type), object.sub_type,
          object.rect.left, object.rect.top, object.rect.right, object.rect.bottom);
      OCR_FUNC_LOGD("[SubfuncGESEAEX3] od_idx:%d, obj_idx:%d, attr_num:%d\n", static_cast<int>(r),
                    j, object.attr_num);
      ex3::ForEachSint32(
          object.attr_array, object.attr_num, ex3::kOcOtherLine,
          [&](int32_t a, const qvpipe_attr_sint32_t& attr) {
            OCR_FUNC_LOGD(
                "[SubfuncGESEAEX3] od_idx:%d, obj_idx:%d, attr_idx:%d, label:%d, value:%d\n",
                static_cast<int>(r), j, a, attr.label, attr.value);
          });
    }
  }
  OCR_FUNC_LOGD("[SubfuncGESEAEX3] =========================OC RESULT=======================\n");
  OCR_FUNC_LOGD("[SubfuncGESEAEX3] oc num:%ld\n", static_cast<long>(classifications.size()));
  for (size_t r = 0; r < classifications.size(); ++r) {
    const qvpipe_output_oc_t* oc = classifications[r];
    if (oc == nullptr) continue;
    OCR_FUNC_LOGD("[SubfuncGESEAEX3] oc_idx:%ld, service_type:%d\n", static_cast<long>(r),
                  oc->service_type);
    for (int32_t e = 0; e < ex3::EntryCount(oc); ++e) {
      const qvpipe_oc_object_t& entry = oc->meta_attr[e];
      OCR_FUNC_LOGD("[SubfuncGESEAEX3] oc_idx:%ld, obj_idx:%d, obj_type:%d, rect:[%d,%d,%d,%d]\n",
                    static_cast<long>(r), e, static_cast<int>(entry.struct_type), entry.rect.left,
                    entry.rect.top, entry.rect.right, entry.rect.bottom);
      ex3::ForEachSint32(
          entry.attr_array, entry.attr_num, ex3::kOcOtherLine,
          [&](int32_t a, const qvpipe_attr_sint32_t& attr) {
            // Only the logged number is shifted: label 2 from a service other than
            // kServiceCellClass appears as 10, which keeps the two label ranges apart in the log.
            // The attribute keeps its own value.
            const int32_t label =
                oc->service_type == kServiceCellClass ? attr.label : attr.label + 8;
            OCR_FUNC_LOGD(
                "[SubfuncGESEAEX3] oc_idx:%d, obj_idx:%d, attr_idx:%d, label:%d, value:%d\n",
                static_cast<int>(r), e, a, label, attr.value);
          });
    }
  }
  for (size_t r = 0; r < segmentations.size(); ++r) {
    OCR_FUNC_LOGD("[SubfuncGESEAEX3] os_idx:%ld, service_type:%d\n", static_cast<long>(r),
                  segmentations[r]);
  }
}

// Returns -2 when a needed stream cannot be fetched, before the frame size or the assessment state
// is touched. A first frame only resets and reports; other frames go through merge, updates and
// output.
int SubfuncGESEAEX3::Process(const qvpipe::OperatorDataMap& input,
                             qvpipe::OperatorDataMap& output) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto& entry : input) {
    if (IsStreamName(entry.first) &&
        !IsStreamOfKinds(entry.first, {"od_out", "oc_out", "os_out", "per_frame_info", "frame"})) {
      OCR_FUNC_LOGW("[SubfuncGESEAEX3] input_type_name:[%s] is unnecessary\n",
                    StreamKind(entry.first).c_str());
    }
  }
  // Detections, classifications and segmentations are all read, in the
  // order of the stream names (the detector merge takes the last of a
  // service); the picture and the frame information are one each.
  Detections detections;
  for (const NamedStream& stream : StreamsOfKind(input, "od_out")) {
    // Null records are kept in the list, so the code that walks it has to check each pointer.
    detections.push_back(static_cast<qvpipe_output_od_t*>(stream.record));
  }
  Classifications classifications;
  for (const NamedStream& stream : StreamsOfKind(input, "oc_out")) {
    classifications.push_back(static_cast<const qvpipe_output_oc_t*>(stream.record));
  }
  std::vector<int32_t> segmentations;
  for (const NamedStream& stream : StreamsOfKind(input, "os_out")) {
    const auto* os = static_cast<const qvpipe_output_os_t*>(stream.record);
    // Only the service type of a segmentation is kept, and null records are dropped, so a position
    // in this list need not match the stream's position.
    if (os != nullptr) segmentations.push_back(os->service_type);
  }
  void* info_record = nullptr;
  void* picture_record = nullptr;
  if (!FindSingleStream(input, "per_frame_info", OtherKinds::kIgnored, &info_record) ||
      !FindSingleStream(input, "frame", OtherKinds::kIgnored, &picture_record)) {
    return -2;
  }
  const auto* info = static_cast<const qvpipe_per_frame_info_t*>(info_record);
  const auto* picture = static_cast<const qvvis_pic_v2_t*>(picture_record);
  qvpipe_output_medical_teaching_t* out = nullptr;
  if (!GeseaTeachingOutput(output, "[SubfuncGESEAEX3]", &out)) return -2;
  // The picture is mandatory here; the frame information is not.
  if (picture == nullptr || out == nullptr) {
    OCR_FUNC_LOGE("[SubfuncGESEAEX3] frame [%s] or medical_teaching_out [%s] missing\n",
                  picture == nullptr ? "missing" : "ok", out == nullptr ? "missing" : "ok");
    return -2;
  }
  origin_width = picture->width;
  origin_height = picture->height;
  // Missing frame information counts as a normal frame, so the steps reserved for normal frames
  // run as well.
  frame_type = info != nullptr ? info->frame_type : QVIVS_VDS_FRAME_TYPE_NORMAL;
  if (info == nullptr) {
    OCR_FUNC_LOGW("[SubfuncGESEA] not frame_type input!\n");
  } else if (frame_type == QVIVS_VDS_FRAME_TYPE_FIRST) {
    OCR_FUNC_LOGD("[SubfuncGESEAEX3] frame_type is QVIVS_VDS_FRAME_TYPE_FIRST!\n");
    ResetAssessment();
    WriteTeachingOutput(out);
    // Leaves before frame_idx is raised, so the frame after a first frame is number 0.
    return 0;
  } else if (frame_type == QVIVS_VDS_FRAME_TYPE_LAST) {
    OCR_FUNC_LOGD("[SubfuncGESEAEX3] frame_type is QVIVS_VDS_FRAME_TYPE_LAST!\n");
  } else if (frame_type == QVIVS_VDS_FRAME_TYPE_NORMAL) {
    OCR_FUNC_LOGD("[SubfuncGESEA] frame_type is QVIVS_VDS_FRAME_TYPE_NORMAL!\n");
  } else {
    OCR_FUNC_LOGW("[SubfuncGESEA] frame_type is not support:[%d]!\n", frame_type);
  }
  for (int k = 0; k < 10; ++k) OCR_FUNC_LOGD("[============ new ! new 0514===========]\n");
  // Has to precede the log and the update steps, which then find the objects of both detectors in
  // one record.
  MergeSecondDetector(&detections);
  pic_index = picture->index;
  // Holds for one frame only, so an action from the previous frame must not carry over.
  action_state = 0;
  OCR_FUNC_LOGD("[SubfuncGESEAEX3] frame_idx:%d\n", frame_idx);
  LogInputs(detections, classifications, segmentations);
  // This span covers reading the inputs, the merge and the logging; the one at the end covers the
  // whole call.
  OCR_FUNC_LOGI("[SubfuncGESEAEX3] ::Process 111 %f ms\n", ex3::MillisecondsSince(start));
  // At 2 the assessment is frozen: the update steps are skipped, while frames are still counted
  // and the output is still written.
  if (all_colors_completed != 2) {
    UpdateHandedness(detections, classifications);
    UpdateHandedNorm();
    // Last frames and unsupported types skip the handle, cell info and colour step updates, but
    // still update handedness, cell states and completion.
    if (frame_type == QVIVS_VDS_FRAME_TYPE_NORMAL) {
      UpdateHandleStates(detections, classifications);
      UpdateCellInfo();
      OCR_FUNC_LOGD("[SubfuncGESEAEX3] this->action_state:%d\n", action_state);
    }
    UpdateCellStates(detections, classifications);
    if (frame_type == QVIVS_VDS_FRAME_TYPE_NORMAL) UpdateColorSteps();
    UpdateCompletion();
  }
  // Raised after the updates, so they all see the same number for this frame, and before the
  // output, which already sees the next one. It also advances while the assessment is frozen.
  ++frame_idx;
  WriteTeachingOutput(out);
  PrintCompletedInfo();
  OCR_FUNC_LOGI("[SubfuncGESEAEX3] ::Process  %f ms\n", ex3::MillisecondsSince(start));
  return 0;
}

}  // namespace subfunc_gesea
