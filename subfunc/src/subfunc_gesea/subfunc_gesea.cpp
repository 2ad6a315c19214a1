/*
 * Tracks a lesson in which a circle in the picture must rest on small markers in a fixed order,
 * and reports the current, next and finished steps. For a normal frame, Process gathers the
 * inputs, GeseaProcess has EvaluateFrame judge the frame, smooths that verdict over time and
 * advances progress_, and CopyProgressToOutput hands the result to the caller. EvaluateFrame
 * rebuilds marker_map and char_in_circle, which GeseaEligible and GeseaProcess then read. Counters
 * and progress persist between frames, so frames must come in order, and Process refuses to run
 * without a positive circle centre and radius, which Control can set.
 */
#include "subfunc_gesea/subfunc_gesea.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "alg_params.h"
#include "ocr_func.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "records/qvpipe_per_frame_info.h"
#include "stream_lookup.h"

namespace subfunc_gesea {

namespace {

// Read two characters at a time as big marker, then small marker: 1a, A7, 76, 6k and so on to N@.
// The upper-cased small character of one pair is the big character of the next, which is how
// GeseaProcess walks the chain, so an edit must keep that link unbroken.
constexpr const char* kGeseaDictPairs = "1aA7766kKcCqQ22fFsS44mMtTnN@";
constexpr char kEndMarker = '@';
constexpr int kFlushCmd = 4;
// The next four codes are written to the output as mt_outputs_done_state and stay_state. None is
// 0, so a freshly zeroed record matches neither state.
constexpr int32_t kDoneRunning = 2;
constexpr int32_t kDoneFinished = 1;
constexpr int32_t kNotHeld = 2;
constexpr int32_t kHeld = 1;
constexpr double kPi = 3.14159265358979323846;

// Reference angle (degrees) of each marker of the default board, keyed by
// big character then small character.
const std::map<std::string, double>& RefAngleTable() {
  static const std::map<std::string, double> table = {
      {"1a", 59.74356283647074},  {"A7", 72.12130340415865},  {"76", 38.15722658736906},
      {"6k", 68.96248897457818},  {"Kc", 65.85445803957835},  {"Cq", 59.03624346792648},
      {"Q2", 77.19573393471325},  {"2f", 62.4471884232822},   {"Fs", 35.53767779197438},
      {"S4", 61.55707137563665},  {"4m", 61.821409890040826}, {"Mt", 72.64597536373867},
      {"Tn", 48.576334374997344}, {"N@", 72.5528115767178},
  };
  return table;
}

// The count must be the one given to MakeItems, since the array does not store its own length. A
// half-built array is fine: calloc left the unfilled text pointers null, and free ignores null.
void FreeItems(MedicalTeachingItem* items, int count) {
  if (items == nullptr) return;
  for (int i = 0; i < count; ++i) std::free(items[i].text);
  std::free(items);
}

// Each item owns a separate zeroed text buffer of fixed size. The result is either a complete
// array or null, with everything already allocated released on failure.
MedicalTeachingItem* MakeItems(int count) {
  auto* items = static_cast<MedicalTeachingItem*>(std::calloc(count, sizeof(MedicalTeachingItem)));
  if (items == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    items[i].text = static_cast<char*>(std::calloc(1, QVPIPE_MEDICAL_TEACHING_TEXT_BYTES));
    if (items[i].text == nullptr) {
      FreeItems(items, count);
      return nullptr;
    }
  }
  return items;
}

// Copes with a record whose parts are partly missing, which MakeRecord relies on when an
// allocation fails, but the record itself must not be null.
void FreeRecord(qvpipe_output_medical_teaching_t* record) {
  if (record->info != nullptr) {
    FreeItems(record->info->next_items, QVPIPE_MEDICAL_TEACHING_NEXT_ITEMS);
    FreeItems(record->info->cur_item, 1);
  }
  std::free(record->info);
  FreeItems(record->mt_outputs_done, QVPIPE_MEDICAL_TEACHING_DONE_ITEMS);
  std::free(record);
}

// Builds the nested record for both the internal progress and the caller's output, so the two have
// the same room and can be copied item by item. Returns null if any part could not be allocated.
qvpipe_output_medical_teaching_t* MakeRecord() {
  auto* record = static_cast<qvpipe_output_medical_teaching_t*>(
      std::calloc(1, sizeof(qvpipe_output_medical_teaching_t)));
  if (record == nullptr) return nullptr;
  record->type = QVPIPE_MEDICAL_TEACHING_TYPE;
  record->info = static_cast<MedicalTeachingInfo*>(std::calloc(1, sizeof(MedicalTeachingInfo)));
  record->mt_outputs_done = MakeItems(QVPIPE_MEDICAL_TEACHING_DONE_ITEMS);
  if (record->info != nullptr) {
    record->info->next_items = MakeItems(QVPIPE_MEDICAL_TEACHING_NEXT_ITEMS);
    record->info->cur_item = MakeItems(1);
  }
  // The allocations above are checked together here. The info test comes first because the later
  // operands dereference it.
  if (record->info == nullptr || record->mt_outputs_done == nullptr ||
      record->info->next_items == nullptr || record->info->cur_item == nullptr) {
    FreeRecord(record);
    return nullptr;
  }
  return record;
}

// The text is stored without a terminator, so readers must go by len. At least two bytes are
// copied even for len 0, because other code reads text[0] and text[1] directly; the source must
// therefore hold max(len, 2) bytes.
void SetItem(MedicalTeachingItem* item, int32_t len, const char* text, int32_t times) {
  item->obj_type = SubfuncGESEA::kMarkerObjType;
  item->obj_sub_type = 1;
  item->len = len;
  std::memcpy(item->text, text, static_cast<size_t>(std::max(len, 2)));
  item->times = times;
}

// One item into the output copy; a stored end marker is written as its
// first character followed by "End".
void CopyItem(const MedicalTeachingItem& from, MedicalTeachingItem* to, bool end_form) {
  to->obj_type = from.obj_type;
  to->obj_sub_type = from.obj_sub_type;
  to->times = from.times;
  if (to->text == nullptr || from.text == nullptr) return;
  if (end_form && from.text[1] == kEndMarker) {
    to->len = 4;
    to->text[0] = from.text[0];
    std::memcpy(to->text + 1, "End", 3);
    return;
  }
  to->len = from.len;
  const int32_t bytes = std::min(std::max(from.len, 0), QVPIPE_MEDICAL_TEACHING_TEXT_BYTES);
  std::memcpy(to->text, from.text, static_cast<size_t>(bytes));
}

}  // namespace

// Malformed names are logged and skipped, while a well-formed name of another kind rejects the
// whole output map. On false, *out is left untouched; on true it can still need a null check,
// which Process makes.
bool GeseaTeachingOutput(qvpipe::OperatorDataMap& output, const char* name,
                         qvpipe_output_medical_teaching_t** out) {
  for (const auto& entry : output) {
    if (!IsStreamName(entry.first)) {
      OCR_FUNC_LOGW("%s output_type_name [%s] format wrong.\n", name, entry.first.c_str());
      continue;
    }
    if (!IsStreamOfKind(entry.first, "medical_teaching_out")) {
      OCR_FUNC_LOGE("%s output_type_name [%s] not supported\n", name, entry.first.c_str());
      return false;
    }
  }
  void* record = nullptr;
  if (!FindSingleStream(output, "medical_teaching_out", OtherKinds::kIgnored, &record))
    return false;
  *out = static_cast<qvpipe_output_medical_teaching_t*>(record);
  return true;
}

// A trailing character without a partner is dropped, and a repeated key keeps its last value. For
// example, "1aA7" gives 1 to a and A to 7.
std::map<char, char> GeseaDictFromPairs(const char* pairs) {
  std::map<char, char> dict;
  for (size_t i = 0; pairs[i] != '\0' && pairs[i + 1] != '\0'; i += 2)
    dict[pairs[i]] = pairs[i + 1];
  return dict;
}

SubfuncGESEA::SubfuncGESEA() {
  char_dict = GeseaDictFromPairs(kGeseaDictPairs);
  eligible_counts = {{true, 0}, {false, 0}};
  progress_ = MakeRecord();
  // ResetProgress and every later method dereference progress_ without a check, so construction
  // must fail rather than leave it null.
  if (progress_ == nullptr) throw std::bad_alloc();
  ResetProgress();
}

SubfuncGESEA::~SubfuncGESEA() { FreeRecord(progress_); }

// Puts the lesson back at its first step, "1a", and clears the done count and the smoothing
// counters. The circle, the thresholds and the dictionary are kept, so no new Control call is
// needed afterwards. Old done items stay in memory but lie beyond done_num and are never copied
// out.
void SubfuncGESEA::ResetProgress() {
  MedicalTeachingInfo* info = progress_->info;
  info->stay_state = kNotHeld;
  info->next_num = 1;
  SetItem(&info->next_items[0], 2, "1a", 0);
  SetItem(info->cur_item, 0, "00", 0);
  progress_->done_num = 0;
  progress_->mt_outputs_done_state = kDoneRunning;
  char_in_circle = ' ';
  str_done_times_ = 0;
  success_times = 0;
  fail_times = 0;
  last_char = ' ';
}

int SubfuncGESEA::ReadConfig(std::string config) {
  OCR_FUNC_LOGI("[%s] start\n", "ReadConfig");
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, config.data(), config.size())) {
    OCR_FUNC_LOGE(" parse json %s error\n", config.c_str());
    return kOcrFuncConfigParseError;
  }
  const rapidjson::Value* found = qv_json::FindMember(document, "alg_params");
  // A configuration without an alg_params object counts as success and leaves the current settings
  // in force; only text that does not parse is an error.
  if (found == nullptr || !found->IsObject()) {
    OCR_FUNC_LOGD(" Do not have alg_params\n");
    OCR_FUNC_LOGI("[%s] end\n", "ReadConfig");
    return 0;
  }
  const rapidjson::Value& params = *found;
  if (qv_json::ReadString(params, "task_type", &task_type))
    OCR_FUNC_LOGI("[SubfuncGESEA] ReadConfig task_type:%s\n", task_type.c_str());
  int32_t angle = angle_thres_;
  if (qv_json::FindMember(params, "angle_thres") != nullptr &&
      TakeAlgParamAnyInt(params, "angle_thres", &angle)) {
    // The configured value replaces only -1, so an angle already set through Control, or by an
    // earlier configuration, wins over this one.
    if (angle_thres_ == -1) angle_thres_ = angle;
    OCR_FUNC_LOGI("[SubfuncGESEA] ReadConfig angle_thres:%d\n", angle_thres_);
  }
  const auto list = params.FindMember("angle_td_list");
  if (list != params.MemberEnd() && list->value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < list->value.Size(); ++i) {
      const rapidjson::Value& element = list->value[i];
      if (!element.IsString()) continue;
      if (element.GetStringLength() > 1) {
        OCR_FUNC_LOGW("[SubfuncGESEA] the [%d] angle_td:%s len > 1!\n", static_cast<int>(i),
                      element.GetString());
      }
      // Markers are single characters, so a longer string is shortened to its first character
      // after the warning rather than rejected.
      const char first = element.GetString()[0];
      angle_td_list.push_back(first);
      OCR_FUNC_LOGI("[SubfuncGESEA] angle_td:%c\n", first);
    }
  }
  if (qv_json::FindMember(params, "circle_iou_thres") != nullptr &&
      TakeAlgParamFloat(params, "circle_iou_thres", &circle_iou_thres)) {
    OCR_FUNC_LOGI("[SubfuncGESEA] ReadConfig circle_iou_thres:%f\n",
                  static_cast<double>(circle_iou_thres));
  }
  OCR_FUNC_LOGI("[%s] end\n", "ReadConfig");
  return 0;
}

int SubfuncGESEA::SetCreateParams(const qvpipe_create_func_ocr_tag* /*create_params*/) { return 0; }

// Ownership passes to the caller, who gives the record back through ReleaseOutputMem. The result
// is null when memory runs out.
void* SubfuncGESEA::AllocOutputMem() { return MakeRecord(); }

int SubfuncGESEA::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* output = static_cast<qvpipe_output_medical_teaching_t*>(record);
  // The type is tested before anything is freed, because the pointer arrives untyped and
  // FreeRecord would follow its inner pointers. On a mismatch the record is left alone and stays
  // with the caller.
  if (output->type != QVPIPE_MEDICAL_TEACHING_TYPE) {
    OCR_FUNC_LOGE("[SubfuncGESEA] output type [%d] is not [%d]\n", output->type,
                  QVPIPE_MEDICAL_TEACHING_TYPE);
    return -2;
  }
  FreeRecord(output);
  return 0;
}

// Changes settings or restarts the lesson between frames. Zero or negative fields mean "keep the
// present value", so a caller can update one setting alone. Unknown commands are accepted without
// effect.
int SubfuncGESEA::Control(int cmd, void* param) {
  if (cmd == QVPIPE_CMD_SET_MEDICAL_TEACHING_INFO) {
    // A command without its record changes nothing.
    if (param == nullptr) return 0;
    const auto* info = static_cast<const MedicalTeachingParam*>(param);
    // The circle is taken only as a whole, so a centre is never combined with a radius from a
    // different command.
    if (info->center_x > 0 && info->center_y > 0 && info->radius > 0) {
      center_x = info->center_x;
      center_y = info->center_y;
      radius = info->radius;
    }
    // Compared in GeseaProcess with a count of held frames, so its unit here is frames.
    if (info->camera_stay_time > 0) camera_stay_time = info->camera_stay_time;
    if (info->obj_ratio > 0) obj_ratio = info->obj_ratio;
    OCR_FUNC_LOGD(
        "[SubfuncGESEA] CMD SET_MEDICAL_TEACHING_INFO, center_x:%d, center_y:%d, radius:%d, "
        "camera_stay_time:%d, obj_ratio:%d\n",
        info->center_x, info->center_y, info->radius, info->camera_stay_time, info->obj_ratio);
    OCR_FUNC_LOGD(
        "[SubfuncGESEA] alg SET_MEDICAL_TEACHING_INFO, center_x:%d, center_y:%d, radius:%d, "
        "camera_stay_time:%d, obj_ratio:%d\n",
        center_x, center_y, radius, camera_stay_time, obj_ratio);
    if (info->angle_thres > 0) angle_thres_ = info->angle_thres;
    OCR_FUNC_LOGD("[SubfuncGESEA] angle_thres:%d, angle_thres_:%d\n", info->angle_thres,
                  angle_thres_);
  } else if (cmd == kFlushCmd) {
    OCR_FUNC_LOGW("[SubfuncGESEA] QVPIPE_CMD_COMM_FLUSH\n");
    ResetProgress();
  }
  return 0;
}

// Replaces the whole dictionary instead of merging. The step already waiting in next_items is
// unchanged; the new pairs take effect when the following step is looked up.
int SubfuncGESEA::SetStrDict(const std::map<char, char>& dict) {
  char_dict.clear();
  for (const auto& pair : dict) char_dict[pair.first] = pair.second;
  for (const auto& pair : char_dict) {
    OCR_FUNC_LOGD("[SubfuncGESEA] SetStrDict str:[%c, %c]\n", pair.first, pair.second);
  }
  return 0;
}

// Turns a marker label into a sign code and a character: "+A" gives (1, 'A'), "-a" gives (2, 'a'),
// and a four-byte text starting with '-' gives (2, '@'). EvaluateFrame treats code 1 as a big
// marker and 2 as a small one; code 0 means no usable label.
std::pair<int, char> SubfuncGESEA::GetODString(void* const* attr_array, int32_t attr_num) {
  std::pair<int, char> result(0, '0');
  if (attr_num > 1) OCR_FUNC_LOGW("[GetODString] od attr_num:%d > 1, using last one\n", attr_num);
  if (attr_num < 1 || attr_array == nullptr) return result;
  for (int32_t i = 0; i < attr_num; ++i) {
    // Reset for each attribute, so the last one decides alone: if it is skipped, the result is (0,
    // '0') even when an earlier attribute was readable.
    result = std::make_pair(0, '0');
    const auto* attr = static_cast<const qvpipe_attr_string_t*>(attr_array[i]);
    if (attr == nullptr) continue;
    if (attr->struct_type != QVPIPE_ATTR_TYPE_STRING) {
      OCR_FUNC_LOGE("[GetODString] attr_array type:%d!=%d\n", static_cast<int>(attr->struct_type),
                    QVPIPE_ATTR_TYPE_STRING);
      return result;
    }
    if (attr->text_limit != kMarkerStringLabel) {
      OCR_FUNC_LOGE("[GetODString] attr_array label:%d!=%d\n", attr->text_limit,
                    kMarkerStringLabel);
      return result;
    }
    // A string without its bytes is skipped like one of a length not read.
    if (attr->text == nullptr || (attr->length != 2 && attr->length != 4)) {
      OCR_FUNC_LOGD("[GetODString] attr_array length is [%d] skip!\n", attr->length);
      continue;
    }
    result.second = attr->length == 2 ? attr->text[1] : kEndMarker;
    const char sign = attr->text[0];
    if (sign == '+') {
      result.first = 1;
    } else if (sign == '-') {
      result.first = 2;
    } else {
      OCR_FUNC_LOGE("[GetODString] attr_array first str[%c] is not [+ or -]!\n", sign);
      return result;
    }
  }
  return result;
}

// Decides whether the marker is held the right way up, by geometry for characters in angle_td_list
// and by the classifier verdict use_dl for the rest, then smooths the answer. It needs the
// marker_map of the current frame. A character not in the map, such as the blank for an empty
// circle, returns 0 without touching the smoothing counts.
int SubfuncGESEA::GeseaEligible(char ch, int use_dl) {
  const auto marker = marker_map.find(ch);
  if (marker == marker_map.end()) return 0;
  bool eligible = false;
  double char_angle = 360.0;
  if (std::find(angle_td_list.begin(), angle_td_list.end(), ch) != angle_td_list.end()) {
    OCR_FUNC_LOGD("[GeseaEligible] use dl %c!\n", ch);
    const MarkerInfo& info = marker->second;
    const std::string key{info.big_char, info.small_char};
    const auto ref = RefAngleTable().find(key);
    if (ref != RefAngleTable().end()) {
      // Integer box centres give the vector from the small marker to the big one.
      const int dx = (info.big_box.left + info.big_box.right) / 2 -
                     (info.small_box.left + info.small_box.right) / 2;
      const int dy = (info.big_box.top + info.big_box.bottom) / 2 -
                     (info.small_box.top + info.small_box.bottom) / 2;
      // Image rows grow downwards, hence the negated atan2. The angle is zero when the vector
      // points 90 degrees beyond the reference. For 1a with dx = -10 and dy = -10, the direction
      // is 135, less 59.74 is 75.26, less 90 is -14.74, so an angle_thres_ of 15 accepts it and 14
      // does not. Each subtraction can fall below -180, so each is followed by its own wrap.
      double a =
          -std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 / kPi - ref->second;
      if (a < -180.0) a += 360.0;
      a -= 90.0;
      if (a < -180.0) a += 360.0;
      char_angle = a;
      eligible = static_cast<double>(angle_thres_) >= std::fabs(char_angle);
    } else {
      eligible = use_dl == 1;
    }
    OCR_FUNC_LOGD("[GeseaEligible] char_angle is %lf, use_dl:%d!\n", char_angle, 0);
  } else {
    OCR_FUNC_LOGD("[GeseaEligible] char_angle is %lf, use_dl:%d!\n", char_angle, 1);
    eligible = use_dl == 1;
  }
  OCR_FUNC_LOGD("[GeseaEligible] angle_eligible is %d, angle_thres:%d!\n", eligible ? 1 : 0,
                angle_thres_);
  eligible_counts[eligible] += 1;
  OCR_FUNC_LOGD("[GeseaEligible]true times:%d, false times:%d!\n", eligible_counts[true],
                eligible_counts[false]);
  // After a run of four or more equal results, up to two opposite results
  // are taken as the run's value.
  if (eligible_counts[!eligible] >= 4 && eligible_counts[eligible] <= 2) {
    OCR_FUNC_LOGD("[GeseaEligible] angle smooth!\n");
    eligible = !eligible;
  } else {
    // Clearing the opposite count once a result is believed makes the counts describe runs instead
    // of totals. A flipped result skips this, so the older run keeps its weight while the doubtful
    // results add up.
    eligible_counts[!eligible] = 0;
  }
  return eligible ? 1 : 0;
}

// Returns 1 when the frame supports the current or the just finished step, otherwise 0. oc_num
// must not exceed the vector's size, which GeseaProcess ensures. A return before the map is
// rebuilt leaves marker_map and char_in_circle as the previous frame set them, and GeseaProcess
// still reads char_in_circle after such a return.
int SubfuncGESEA::EvaluateFrame(const std::vector<const qvpipe_output_oc_t*>& oc_inputs, int oc_num,
                                const qvpipe_output_od_t* od) {
  for (int i = 0; i < oc_num; ++i) {
    if (oc_inputs[static_cast<size_t>(i)] == nullptr) {
      OCR_FUNC_LOGE("[GeseaEligible] oc input is NULL\n");
      return 0;
    }
  }
  if (od == nullptr) {
    OCR_FUNC_LOGE("[GeseaEligible] od input is NULL\n");
    return 0;
  }
  // Verdicts start at 0, so a classifier that reports nothing counts as "no". If several
  // attributes carry the same service type, the last value read stands.
  std::map<int32_t, int32_t> services = {
      {kServiceStringDone, 0}, {kServiceEndDone, 0}, {kServiceUpright, 0}};
  for (int i = 0; i < oc_num; ++i) {
    const qvpipe_output_oc_t* oc = oc_inputs[static_cast<size_t>(i)];
    for (int32_t o = 0; o < oc->obj_num && oc->meta_attr != nullptr; ++o) {
      const qvpipe_oc_object_t& meta = oc->meta_attr[o];
      for (int32_t a = 0; a < meta.attr_num && meta.attr_array != nullptr; ++a) {
        const auto* attr = static_cast<const qvpipe_attr_sint32_t*>(meta.attr_array[a]);
        if (attr == nullptr) continue;
        if (attr->struct_type != QVPIPE_ATTR_TYPE_SINT32) {
          OCR_FUNC_LOGE("[GeseaEligible] attr_array type:%d!=%d\n",
                        static_cast<int>(attr->struct_type), QVPIPE_ATTR_TYPE_SINT32);
          return 0;
        }
        if (attr->label != kVerdictLabel) {
          OCR_FUNC_LOGE("[GeseaEligible] attr_array label:%d!=%d\n", attr->label, kVerdictLabel);
          return 0;
        }
        OCR_FUNC_LOGD("[GeseaEligible] service_type:%d, attr_array value:%d\n", oc->service_type,
                      attr->value);
        const auto service = services.find(oc->service_type);
        if (service == services.end()) {
          OCR_FUNC_LOGE("[GeseaEligible] service_type:%d not support!\n", oc->service_type);
          return 0;
        }
        service->second = attr->value;
      }
    }
  }

  marker_map.clear();
  const int32_t count = od->objects == nullptr ? 0 : od->num;
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_od_object_t& object = od->objects[i];
    OCR_FUNC_LOGD("[GeseaEligible] od input,  sub_type:%d, rect:[%d, %d, %d, %d]\n",
                  object.sub_type, object.rect.left, object.rect.top, object.rect.right,
                  object.rect.bottom);
    const std::pair<int, char> string = GetODString(object.attr_array, object.attr_num);
    OCR_FUNC_LOGD("[GeseaEligible] string:%d-%c\n", string.first, string.second);
    // Only small markers become map entries; big ones are found from them in the inner loop.
    if (string.first != 2) continue;
    MarkerInfo info;
    info.small_char = string.second;
    info.small_box = object.rect;
    for (int32_t j = 0; j < count; ++j) {
      const qvpipe_od_object_t& other = od->objects[j];
      // Equal ext_values[0] ties the two halves of a marker together. The first big marker that
      // matches is taken.
      if (j == i || other.ext_values[0] != object.ext_values[0]) continue;
      const std::pair<int, char> partner = GetODString(other.attr_array, other.attr_num);
      if (partner.first != 1) continue;
      info.big_char = partner.second;
      info.big_box = other.rect;
      break;
    }
    // emplace keeps the first entry, so a second detection of the same small character is ignored.
    marker_map.emplace(info.small_char, info);
  }

  // The circle is handled as its enclosing square. Centre (100, 100) with radius 50 gives 50 to
  // 150 on both axes, and an area of 101 * 101 = 10201.
  const int16_t left = static_cast<int16_t>(center_x - radius);
  const int16_t right = static_cast<int16_t>(center_x + radius);
  const int16_t top = static_cast<int16_t>(center_y - radius);
  const int16_t bottom = static_cast<int16_t>(center_y + radius);
  const double area = static_cast<double>(bottom - top + 1) * static_cast<double>(right - left + 1);
  char found = ' ';
  double best = 0.0;
  for (const auto& entry : marker_map) {
    const MarkerInfo& info = entry.second;
    OCR_FUNC_LOGD("[GeseaEligible] small char:%c, big char:%c\n", info.small_char, info.big_char);
    const qvpipe_rect_s16_t& box = info.small_box;
    const int w = std::min<int>(right, box.right) - std::max<int>(left, box.left);
    const int h = std::min<int>(bottom, box.bottom) - std::max<int>(top, box.top);
    // The overlap is divided by the area of the circle's square alone, not by the union. In that
    // square, a small box from 80 to 120 on both axes overlaps by 41 * 41 = 1681, giving about
    // 0.165. Boxes that merely touch give 0.
    const double iou =
        (w > 0 && h > 0) ? static_cast<double>(w + 1) * (h + 1) / (area + 0.000001) : 0.0;
    const int bw = box.right - box.left;
    const int bh = box.bottom - box.top;
    const int m = std::min(bw, bh);
    double char_p = 0.0;
    if (m < 2 * radius) {
      const double r = radius;
      // Compares the longer side with the chord of the circle lying half the shorter side from its
      // centre. A 40 by 40 box in radius 50 gives 40 / (2 * sqrt(2500 - 400)), about 0.44. The
      // guard above keeps the root positive; a box too large for it keeps 0.
      char_p = std::max(bw, bh) / (2.0 * std::sqrt(r * r - static_cast<double>(m) * m / 4.0));
    }
    OCR_FUNC_LOGD("[GeseaEligible] od rect [%d, %d, %d, %d], circle rect[%d, %d, %d, %d]\n",
                  box.left, box.top, box.right, box.bottom, left, top, right, bottom);
    OCR_FUNC_LOGD("[GeseaEligible] iou:%f, char_p:%f, iou_thres:%f\n", iou, char_p,
                  static_cast<double>(circle_iou_thres));
    // obj_ratio is a percentage, hence the factor 100. The strict comparison with best leaves a
    // tie with the marker that comes first in character order.
    if (iou > circle_iou_thres && char_p * 100 > obj_ratio && iou > best) {
      found = info.small_char;
      best = iou;
    }
  }
  OCR_FUNC_LOGD("[GeseaEligible] char_in_circle:%c\n", found);
  char_in_circle = found;

  if (GeseaEligible(char_in_circle, services[kServiceUpright]) == 0) {
    OCR_FUNC_LOGD("[SubfuncGESEA] angle_eligible is not eligible!\n");
    return 0;
  }
  const char target = progress_->info->next_items[0].text[1];
  // The just finished marker is accepted besides the target, since the circle may still rest on it
  // after the step has advanced. It counts as a hold but not towards the next step, because
  // GeseaProcess counts only the target.
  if (char_in_circle != target && char_in_circle != last_char) {
    OCR_FUNC_LOGD("[SubfuncGESEA] cur char[%c] is not last[%c] or pre[%c]!\n", char_in_circle,
                  target, last_char);
    return 0;
  }
  const auto last = marker_map.find(last_char);
  if (last != marker_map.end()) {
    const qvpipe_rect_s16_t& box = last->second.small_box;
    const int64_t dy = (box.top + box.bottom) / 2 - center_y;
    const int64_t dx = (box.left + box.right) / 2 - center_x;
    const int64_t dist2 = dy * dy + dx * dx;
    OCR_FUNC_LOGD("[SubfuncGESEA] dist2[%d]\n", static_cast<int>(dist2));
    // The finished marker stops counting once its centre is more than two radii from the circle's
    // centre; the squares are compared to avoid a root. With radius 50 the limit is 100 pixels, or
    // 10000 squared.
    if (char_in_circle == last_char && dist2 > 4 * static_cast<int64_t>(radius) * radius) return 0;
  }
  if (services[kServiceStringDone] + services[kServiceEndDone] + services[kServiceUpright] == 0) {
    OCR_FUNC_LOGD("[SubfuncGESEA] oc_obj_num is zero!\n");
    return 0;
  }
  // One of these two verdicts being 1 is enough, but the upright verdict cannot replace them.
  if (services[kServiceStringDone] != 1 && services[kServiceEndDone] != 1) {
    OCR_FUNC_LOGD("[SubfuncGESEA] str or end is not complete!\n");
    return 0;
  }
  return 1;
}

// Smooths the frame verdict into held or not held, counts held frames on the target and moves to
// the next step when the count reaches camera_stay_time. It only ever raises stay_state to kHeld,
// so the caller must set kNotHeld beforehand. Returns -2 when the dictionary has no following
// step, before anything is recorded.
int SubfuncGESEA::GeseaProcess(const std::vector<const qvpipe_output_oc_t*>& oc_inputs, int oc_num,
                               const qvpipe_output_od_t* od) {
  oc_num = std::min<int>(oc_num, static_cast<int>(oc_inputs.size()));
  const int eligible = EvaluateFrame(oc_inputs, oc_num, od);
  OCR_FUNC_LOGD("[GeseaProcess] eligible:%d\n", eligible);
  MedicalTeachingInfo* info = progress_->info;
  const char up = info->next_items[0].text[0];
  const char low = info->next_items[0].text[1];
  bool held = false;
  if (eligible != 0) {
    ++success_times;
    OCR_FUNC_LOGD(
        "[GeseaProcess] fail_times:%d, fail_thres_n:%d, success_times:%d, fail_thres_m:%d\n",
        fail_times, fail_thres_n, success_times, fail_thres_m);
    // A good frame holds at once after few failures, but after a long gap the successes must build
    // up first. If fail_thres_n were 3 and fail_thres_m were 2, three failures would delay the
    // hold until the third good frame.
    if (fail_times < fail_thres_n || success_times > fail_thres_m) {
      fail_times = 0;
      held = true;
    }
  } else {
    ++fail_times;
    OCR_FUNC_LOGD(
        "[GeseaProcess] success_times:%d, success_thres_n:%d, fail_times:%d, "
        "success_thres_m:%d\n",
        success_times, success_thres_n, fail_times, success_thres_m);
    // A short dropout after enough good frames still counts as held, provided a marker is known
    // for the circle. Otherwise the success run is broken and must start again.
    if (success_times >= success_thres_n && fail_times <= success_thres_m &&
        char_in_circle != ' ') {
      held = true;
    } else {
      success_times = 0;
    }
  }
  if (held) {
    info->stay_state = kHeld;
    // Holding any marker other than the target sets the count to zero, so the stay must be on the
    // target without interruption.
    str_done_times_ = char_in_circle == low ? str_done_times_ + 1 : 0;
  } else {
    str_done_times_ = 0;
  }

  MedicalTeachingItem* cur = info->cur_item;
  cur->times = str_done_times_;
  cur->len = 0;
  std::memcpy(cur->text, "  ", 2);
  // The dictionary is keyed by big character, so finding the big partner of a small one takes a
  // scan. Without a match the item stays two blanks with len 0.
  for (const auto& pair : char_dict) {
    if (pair.second != char_in_circle) continue;
    cur->len = 2;
    cur->text[0] = pair.first;
    cur->text[1] = char_in_circle;
  }
  OCR_FUNC_LOGD("[GeseaProcess] cur_up_char:%c, cur_low_char:%c\n", cur->text[0], cur->text[1]);
  OCR_FUNC_LOGD("[GeseaProcess] str_done_times_:[%c, %d] next_up_char:%c, next_low_char:%c\n",
                char_in_circle, str_done_times_, up, low);

  // After the end marker is done, this test stops further steps until ResetProgress sets the state
  // back to running.
  if (char_in_circle != low || str_done_times_ < camera_stay_time ||
      progress_->mt_outputs_done_state == kDoneFinished) {
    return 0;
  }
  // Links one pair to the next: after 1a, 'a' becomes 'A' and the dictionary gives A7; the digit 7
  // is unchanged by toupper and gives 76. The cast is needed because toupper is undefined for
  // negative char values.
  const char next_up = static_cast<char>(std::toupper(static_cast<unsigned char>(low)));
  const auto next = char_dict.find(next_up);
  if (low != kEndMarker && next == char_dict.end()) {
    OCR_FUNC_LOGE("[SubfuncGESEA] not fine next str[%c]!\n", next_up);
    return -2;
  }
  // The done list has a fixed room: a longer chain keeps advancing without
  // recording further steps.
  if (progress_->done_num < QVPIPE_MEDICAL_TEACHING_DONE_ITEMS) {
    // The end step is stored already spelled out, such as "NEnd", which is why
    // CopyProgressToOutput copies done items without end_form.
    const char text[4] = {up, 'E', 'n', 'd'};
    const char pair[2] = {up, low};
    SetItem(&progress_->mt_outputs_done[progress_->done_num], low == kEndMarker ? 4 : 2,
            low == kEndMarker ? text : pair, str_done_times_);
    ++progress_->done_num;
  } else {
    OCR_FUNC_LOGW("[SubfuncGESEA] done list full [%d], step [%c%c] not recorded!\n",
                  QVPIPE_MEDICAL_TEACHING_DONE_ITEMS, up, low);
  }
  if (low == kEndMarker) {
    progress_->mt_outputs_done_state = kDoneFinished;
    // With next_num 0 no next item is copied out, although next_items[0] still holds the end pair.
    info->next_num = 0;
    return 0;
  }
  progress_->mt_outputs_done_state = kDoneRunning;
  info->next_num = 1;
  const char step[2] = {next_up, next->second};
  SetItem(&info->next_items[0], 2, step, 0);
  // Remembering the finished marker lets EvaluateFrame accept the circle lingering on it in later
  // frames.
  last_char = low;
  return 0;
}

// Fills a record with the room that AllocOutputMem provides; missing sub-arrays are passed over.
// Only the first next_num and done_num items are written, so a reader must respect those counts.
void SubfuncGESEA::CopyProgressToOutput(qvpipe_output_medical_teaching_t* out) const {
  const MedicalTeachingInfo* from = progress_->info;
  MedicalTeachingInfo* to = out->info;
  if (to != nullptr) {
    to->stay_state = from->stay_state;
    to->next_num = from->next_num;
    for (int32_t i = 0; i < from->next_num && i < QVPIPE_MEDICAL_TEACHING_NEXT_ITEMS; ++i) {
      if (to->next_items != nullptr) CopyItem(from->next_items[i], &to->next_items[i], true);
    }
    if (to->cur_item != nullptr) CopyItem(*from->cur_item, to->cur_item, true);
  }
  out->done_num = progress_->done_num;
  for (int32_t i = 0; i < progress_->done_num && out->mt_outputs_done != nullptr; ++i) {
    CopyItem(progress_->mt_outputs_done[i], &out->mt_outputs_done[i], false);
  }
  out->mt_outputs_done_state = progress_->mt_outputs_done_state;
}

// Returns -2 for an unset circle or unusable streams, before progress is touched. A first frame
// restarts the lesson and a last frame only reports it, both without evaluating detections.
// Missing frame information or an unknown frame type is logged and then handled like a normal
// frame.
int SubfuncGESEA::Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) {
  if (center_x <= 0 || center_y <= 0 || radius <= 0) {
    OCR_FUNC_LOGE("[SubfuncGESEA] cicle region error! center_x:%d, center_y:%d, radius:%d!\n",
                  center_x, center_y, radius);
    return -2;
  }
  for (const auto& entry : input) {
    if (IsStreamName(entry.first) &&
        !IsStreamOfKinds(entry.first, {"oc_out", "per_frame_info", "od_out"})) {
      OCR_FUNC_LOGW("[SubfuncGESEA] input_type_name:[%s] is unnecessary\n",
                    StreamKind(entry.first).c_str());
    }
  }
  // Every classifier is read, in the order of the stream names; the frame
  // information and the detections are one each.
  std::vector<const qvpipe_output_oc_t*> oc_inputs;
  for (const NamedStream& stream : StreamsOfKind(input, "oc_out")) {
    oc_inputs.push_back(static_cast<const qvpipe_output_oc_t*>(stream.record));
  }
  if (oc_inputs.size() > static_cast<size_t>(kMaxOcInputs)) {
    OCR_FUNC_LOGE("[SubfuncGESEA] oc operator num [%d] > [%d]!\n",
                  static_cast<int>(oc_inputs.size()), kMaxOcInputs);
    return -2;
  }
  void* info_record = nullptr;
  void* od_record = nullptr;
  if (!FindSingleStream(input, "per_frame_info", OtherKinds::kIgnored, &info_record) ||
      !FindSingleStream(input, "od_out", OtherKinds::kIgnored, &od_record)) {
    return -2;
  }
  const auto* frame_info = static_cast<const qvpipe_per_frame_info_t*>(info_record);
  const auto* od = static_cast<const qvpipe_output_od_t*>(od_record);
  qvpipe_output_medical_teaching_t* out = nullptr;
  if (!GeseaTeachingOutput(output, "[SubfuncGESEA]", &out)) return -2;
  if (out == nullptr) {
    OCR_FUNC_LOGE("[SubfuncGESEA] no medical_teaching_out output!\n");
    return -2;
  }
  // Cleared for each frame because GeseaProcess only sets the held state; without this, one held
  // frame would be reported as held from then on, the last frame included.
  progress_->info->stay_state = kNotHeld;
  if (frame_info == nullptr) {
    OCR_FUNC_LOGW("[SubfuncGESEA] not frame_type input!\n");
  } else if (frame_info->frame_type == QVIVS_VDS_FRAME_TYPE_FIRST) {
    OCR_FUNC_LOGD("[SubfuncGESEA] frame_type is QVIVS_VDS_FRAME_TYPE_FIRST!\n");
    ResetProgress();
    CopyProgressToOutput(out);
    return 0;
  } else if (frame_info->frame_type == QVIVS_VDS_FRAME_TYPE_LAST) {
    OCR_FUNC_LOGD("[SubfuncGESEA] frame_type is QVIVS_VDS_FRAME_TYPE_LAST!\n");
    CopyProgressToOutput(out);
    return 0;
  } else if (frame_info->frame_type == QVIVS_VDS_FRAME_TYPE_NORMAL) {
    OCR_FUNC_LOGD("[SubfuncGESEA] frame_type is QVIVS_VDS_FRAME_TYPE_NORMAL!\n");
  } else {
    OCR_FUNC_LOGW("[SubfuncGESEA] frame_type is not support:[%d]!\n", frame_info->frame_type);
  }
  // A null detection record is passed on deliberately: EvaluateFrame answers 0, so the frame
  // counts as a failure in the smoothing instead of being left out.
  GeseaProcess(oc_inputs, static_cast<int>(oc_inputs.size()), od);
  CopyProgressToOutput(out);
  return 0;
}

}  // namespace subfunc_gesea
