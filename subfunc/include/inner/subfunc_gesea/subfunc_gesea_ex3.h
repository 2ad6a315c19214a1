// "SUBFUNC_GESEA_EX3": assesses a hand-operation exercise. Coloured items
// are moved into the board cells of their colour with two instruments, a
// straight and a curved handle. Per colour the steps grasp, exchange, place
// and completion are followed from grip objects and their classifications,
// the cells are watched (empty, correct, wrong item, surplus item), and the
// hand holding each handle is tracked. Every frame goes out on
// "medical_teaching_out": one item per colour, a verdict and the operation
// list. Only the frame driver and the passes of this class are used; the
// base's marker logic is not.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "subfunc_gesea/subfunc_gesea.h"

namespace subfunc_gesea {

// A run of hits: restarts at {1, frame, -1} when new or when the previous
// hit lies more than `gap` frames back, otherwise counts on.
struct StreakCounter {
  int32_t count = 0;
  int32_t last_frame = -1;
  int32_t aux = -1;

  void Update(int32_t frame_idx, int32_t gap);
  // At least six hits, the latest at most five frames before `now`.
  bool Recent(int32_t now) const;
  // The latest hit lies less than `window` frames before `now`.
  bool Within(int32_t now, int32_t window) const;
};

// Progress of one colour: the attempt in progress or the published one.
struct ColorStepRecord {
  int32_t color = 0;
  int32_t step_index = -1;
  int32_t grasp = 0;
  int32_t lift = 0;
  int32_t exchange = 0;
  int32_t place = 0;
  int32_t place_success = 0;  // 1 done, 2 finished with a fault
  int32_t opfstraight_norm = 0;
  int32_t straight_frame = 0;
  int32_t straight_index = 0;
  int32_t opfcurved_norm = 0;
  int32_t curved_frame = 0;
  int32_t curved_index = 0;
  int32_t spare[3] = {0, 0, 0};
  int32_t cell_result = 0;
  int32_t cell_frame = 0;
  int32_t cell_index = 0;

  // A new attempt: step_index -1, every step word and mark 0.
  void Restart();
  // Both abnormal marks off (0, frames and indices -1).
  void ClearMarks();
  // Copies the six words of the two marks from `from`.
  void CopyMarks(const ColorStepRecord& from);
};
static_assert(sizeof(ColorStepRecord) == 19 * sizeof(int32_t), "19 words per colour");

class SubfuncGESEAEX3 : public SubfuncGESEA {
 public:
  static constexpr int kColors = 6;
  static constexpr int32_t kServiceMain = 52;
  static constexpr int32_t kServiceSecond = 53;
  static constexpr int32_t kServiceGrip = 0;
  static constexpr int32_t kServiceGripColor = 10087;
  static constexpr int32_t kServiceGripHandle = 10088;
  static constexpr int32_t kServiceCellClass = 10089;
  static constexpr int32_t kCellSubType = 2;
  static constexpr int32_t kStraightHead = 4;
  static constexpr int32_t kCurvedHead = 5;
  static constexpr int32_t kStraightHandle = 6;
  static constexpr int32_t kCurvedHandle = 7;
  static constexpr int32_t kItemType = 183;
  static constexpr int32_t kMarkedType = 175;
  static constexpr int32_t kCellColorLabel = 177;

  using Detections = std::vector<qvpipe_output_od_t*>;
  using Classifications = std::vector<const qvpipe_output_oc_t*>;

  struct HandleCounters {
    StreakCounter n[kColors];
    StreakCounter psc[kColors];
    StreakCounter mtl[kColors];
    StreakCounter t[kColors];
    StreakCounter h;
  };
  struct CellCounters {
    StreakCounter empty[kColors];
    StreakCounter correct[kColors];
    StreakCounter error[kColors];  // aux: colour index of the wrong item
    StreakCounter too[kColors];
  };
  struct ColorCellCounters {
    StreakCounter g[kColors];
    StreakCounter eg[kColors];
    StreakCounter p[kColors];
    StreakCounter no[kColors];
    StreakCounter serr[kColors];
    StreakCounter cerr[kColors];
    StreakCounter ncur[kColors];
  };

  SubfuncGESEAEX3();
  ~SubfuncGESEAEX3() override;

  // Makes the "geseaex3" memory and algorithm-utility handles; a failure is
  // only logged (nothing else uses them). Always 0.
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  // The base record plus 100 zeroed operation entries; null when out of memory.
  void* AllocOutputMem() override;
  // -2 (nothing freed) for a record of another type word; 0 otherwise.
  int ReleaseOutputMem(void* record) override;
  // One frame; 0, or -2 for an unsupported output stream or a frame without
  // its picture or output record (nothing of the state changes then).
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

  // Colour index of a colour value; 0 for an unknown value (the map is
  // left as it is).
  int32_t ColorIndex(int32_t color_value) const;

  // Queries over the 52 records of `detections` (records left untouched).
  int32_t CountHeadOverlaps(const Detections& detections, const qvpipe_rect_s16_t& box,
                            float threshold, int32_t head_sub_type) const;
  int32_t CountMarkedObjects(const Detections& detections, const qvpipe_rect_s16_t& box,
                             float threshold, int32_t mode, int32_t wanted_color = -1,
                             int32_t grow = 0) const;
  // wanted_color -1: any colour.
  int32_t CountFreeItems(const Detections& detections, const qvpipe_rect_s16_t& box,
                         float threshold, float head_threshold, int32_t wanted_color) const;
  // Colour index of the best-overlapping item, or -1.
  int32_t FindBestItemColor(const Detections& detections, const qvpipe_rect_s16_t& box,
                            float threshold, int32_t wanted_color) const;
  // Index in its 52 record of the first object of `sub_type` lying with
  // `object`, or -1.
  int32_t FindPartnerObject(const Detections& detections, const Classifications& classifications,
                            const qvpipe_od_object_t& object, int32_t sub_type) const;
  // Handles of `handle_sub_type` whose head-to-far-corner polygon covers
  // more than `threshold` of `box`.
  int32_t CheckMatchHandle(const Detections& detections, const qvpipe_rect_s16_t& box,
                           float threshold, int32_t handle_sub_type) const;
  // Share of quadrilateral q covered by quadrilateral p (0 when they do not meet).
  static float calculateIoU(const double p[8], const double q[8]);
  static float BoxIoU(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b);
  bool AtBorder(const qvpipe_rect_s16_t& box) const;

  // The passes, in the order Process runs them.
  int UpdateHandedness(const Detections& detections, const Classifications& classifications);
  int UpdateHandedNorm();
  int UpdateHandleStates(const Detections& detections, const Classifications& classifications);
  int UpdateCellInfo();
  int UpdateCellStates(const Detections& detections, const Classifications& classifications);
  int UpdateColorSteps();
  int UpdateCompletion();
  int WriteTeachingOutput(qvpipe_output_medical_teaching_t* output);
  int PrintCompletedInfo();
  void ResetAssessment();

  // The assessment state the passes share (read by the tests directly).
  void* alg_handle = nullptr;
  void* mem_handle = nullptr;
  int32_t frame_idx = 0;
  int32_t pic_index = 0;
  std::unordered_map<int32_t, int32_t> color_map;
  int32_t origin_width = 0;
  int32_t origin_height = 0;
  ColorStepRecord completed[kColors];
  ColorStepRecord current[kColors];
  int32_t all_colors_completed = 0;
  int32_t action_state = 0;
  int32_t settled_count = 0;
  int32_t all_aocao_completed = 0;
  int32_t all_done_seen = 0;
  int32_t handles_released = 0;
  int32_t frame_type = 0;
  HandleCounters strhandle;
  HandleCounters curhandle;
  CellCounters aocao;
  ColorCellCounters cell;
  StreakCounter left_handed_s;
  StreakCounter left_handed_c;
  StreakCounter right_handed_s;
  StreakCounter right_handed_c;
  StreakCounter left_handed;
  StreakCounter right_handed;
  int32_t handed_norm[3] = {0, 0, 0};  // handedness, changed flag, picture index

 private:
  void HandUpdate(int32_t handle_sub_type, StreakCounter* straight, StreakCounter* curved,
                  StreakCounter* hand, const char* side);
  void MergeSecondDetector(Detections* detections);
  void LogInputs(const Detections& detections, const Classifications& classifications,
                 const std::vector<int32_t>& segmentations) const;
  void HandleGrip(const Detections& detections, const Classifications& classifications,
                  const qvpipe_od_object_t& grip, bool* straight_used, bool* curved_used,
                  bool* curved_find_hit);
  void UpdateOneCell(const Detections& detections, const Classifications& classifications,
                     const qvpipe_od_object_t& cell_object);
  void StepColor(int i, bool* completion);
};

}  // namespace subfunc_gesea
