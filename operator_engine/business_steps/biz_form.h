// Form steps on the frame output records of a detector: BizFORMLOCATION
// replaces a frame's marks by one object whose outline holds the form's four
// corners, starting at the starting mark; BizFORMPOSITION reports every
// container box holding nine distinct content kinds with the missing kind.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "qvivs_pic_img.h"
#include "records/qvpipe_output_records.h"

// One detected mark of a form.
struct form_mark_t {
  qvpipe_rect_s16_t rect;
  int32_t coarse_type;
  int32_t detect_id;
};

// Four corners; all (0, 0) when no form was found.
using FormCorners = std::array<qvivs_image_point_t, 4>;

class BizFORMLOCATION : public BizBASE {
 public:
  BizFORMLOCATION() = default;
  ~BizFORMLOCATION() override = default;

  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  // True when segment p-q crosses segment r-s (touching and parallel
  // segments do not cross).
  static bool SegmentsCross(const qvivs_image_point_t& p, const qvivs_image_point_t& q,
                            const qvivs_image_point_t& r, const qvivs_image_point_t& s);
  // `order` turned so that element `a` comes first; all (0, 0) after an
  // Error line for an index outside 0 to 3.
  static FormCorners RotateToIndex(const FormCorners& order, int32_t a);
  // The corners from one starting mark and three corner marks, ordered
  // around the form; all (0, 0) when they cannot be ordered.
  static FormCorners OrderFormCorners(const std::vector<form_mark_t>& marks);
  // The marks inside the inner frame with the largest diagonal.
  static std::vector<form_mark_t> FilterByFrame(const std::vector<form_mark_t>& marks);
  // The reference marks, then the corner marks nearest each frame corner.
  static std::vector<form_mark_t> PickByOuterFrame(const std::vector<form_mark_t>& marks);
  static std::vector<form_mark_t> PickByInnerFrameIds(const std::vector<form_mark_t>& marks,
                                                      int32_t inner_frames);
  static std::vector<form_mark_t> PickByOuterFrameIds(const std::vector<form_mark_t>& marks);

 private:
  std::vector<form_mark_t> marks_;
};

class BizFORMPOSITION : public BizBASE {
 public:
  // The sub type of a container box.
  static constexpr int32_t kContainerType = 10;

  BizFORMPOSITION() = default;
  ~BizFORMPOSITION() override = default;

  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

 private:
  struct Child {
    qvpipe_rect_s16_t rect;
    float confidence;
    int32_t sub_type;
    int32_t detect_id;
    bool keep;
  };
  struct Container {
    qvpipe_rect_s16_t rect;
    float confidence;
    uint64_t source_info_slot;
    std::vector<Child> children;
    bool keep;
  };
  std::vector<Container> containers_;
};
