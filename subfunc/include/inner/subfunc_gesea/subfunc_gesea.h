// "SUBFUNC_GESEA": follows a chain of two-character markers that a trainee
// brings, one after the other, into a circular target region and holds
// there. The small character of one marker names the big character of the
// next (the character dictionary); a marker counts as held in a frame when
// it lies in the circle, stands upright (measured, or the classifier's
// verdict), is the expected one and the classifiers report it complete.
// Progress goes out every frame on "medical_teaching_out". The class is
// also the base of the exercise variants (subfunc_gesea_ex*.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_medical_teaching.h"
#include "records/qvpipe_output_records.h"

namespace subfunc_gesea {

// One marker of the current frame, keyed by its small character.
struct MarkerInfo {
  char small_char = ' ';
  char big_char = ' ';  // ' ' when the marker has no big character
  qvpipe_rect_s16_t small_box{};
  qvpipe_rect_s16_t big_box{};
};

class SubfuncGESEA : public FuncBase {
 public:
  static constexpr int kMaxOcInputs = 10;
  static constexpr int32_t kMarkerObjType = 175;
  static constexpr int32_t kServiceStringDone = 84;
  static constexpr int32_t kServiceEndDone = 85;
  static constexpr int32_t kServiceUpright = 86;
  static constexpr int32_t kVerdictLabel = 167;
  static constexpr int32_t kMarkerStringLabel = 176;

  SubfuncGESEA();
  ~SubfuncGESEA() override;

  int ReadConfig(std::string config) override;
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;
  // Replaces the character dictionary (big -> small); the progress stays.
  virtual int SetStrDict(const std::map<char, char>& dict);
  // 1 when the marker `ch` in the circle stands upright enough; `use_dl` is
  // the classifier's verdict (1 upright). Smoothed over runs of results.
  virtual int GeseaEligible(char ch, int use_dl);

  // One step of the progress logic over the frame's classifier and
  // detector records (a null entry or od counts as a missing input).
  int GeseaProcess(const std::vector<const qvpipe_output_oc_t*>& oc_inputs, int oc_num,
                   const qvpipe_output_od_t* od);
  // (sign, character) of a detected object's string attribute: sign 1 '+'
  // (big character), 2 '-' (small character), 0 unreadable.
  static std::pair<int, char> GetODString(void* const* attr_array, int32_t attr_num);

 protected:
  void ResetProgress();
  int EvaluateFrame(const std::vector<const qvpipe_output_oc_t*>& oc_inputs, int oc_num,
                    const qvpipe_output_od_t* od);
  void CopyProgressToOutput(qvpipe_output_medical_teaching_t* out) const;

  std::string task_type;
  int32_t center_x = 0;
  int32_t center_y = 0;
  int32_t radius = 0;
  int32_t camera_stay_time = 2;
  int32_t obj_ratio = 50;
  qvpipe_output_medical_teaching_t* progress_ = nullptr;
  char char_in_circle = ' ';
  int32_t str_done_times_ = 0;
  std::vector<char> angle_td_list;
  std::map<bool, int32_t> eligible_counts;
  std::map<char, char> char_dict;
  uint32_t success_times = 0;
  uint32_t fail_times = 0;
  uint32_t success_thres_n = 2;
  uint32_t fail_thres_n = 10000;
  uint32_t success_thres_m = 1;
  uint32_t fail_thres_m = 1;
  char last_char = ' ';
  std::unordered_map<char, MarkerInfo> marker_map;
  float circle_iou_thres = 0.1f;
  int32_t angle_thres_ = -1;
};

// The "medical_teaching_out" record among a call's outputs (the last one;
// null when none). An output of another kind fails after an Error; `name`
// starts the log lines.
bool GeseaTeachingOutput(qvpipe::OperatorDataMap& output, const char* name,
                         qvpipe_output_medical_teaching_t** out);

// The dictionary literal read as consecutive (big, small) pairs.
std::map<char, char> GeseaDictFromPairs(const char* pairs);

}  // namespace subfunc_gesea
