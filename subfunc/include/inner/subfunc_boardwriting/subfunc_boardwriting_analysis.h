// "SUBFUNC_BOARDWRITING": keeps the writing on a board visible through the
// people in front of it. The output picture ("func_out", kind 46) is the
// input picture ("frame") except inside the areas of the detections
// ("od_out") that touch the alert region of the first rule (command 16):
// there it blends the board as last seen unoccluded with the live picture,
// weighted by the rule's body transparency. Detections whose enlarged boxes
// overlap share one area.
//
// Across frames it keeps three pictures of the input's size: the reference
// (refreshed after "max_clear_frames" frames without people), the current
// picture with the people's areas replaced from the board memory, and the
// board memory itself. A change of input size makes them anew.
//
// Control commands replace the rules that frames read: the caller must not
// overlap them with frames of the same operator (FuncBase's rule).
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "qvivs_pic_img.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_boardwriting/boardwriting_groups.h"

namespace subfunc_boardwriting {

// "Int" and "Float" readers of a configuration value: 0 and the value
// stored, or -2 and nothing stored. An int needs a JSON integer that fits
// 32 bits; a float a JSON floating-point literal within +-FLT_MAX (an
// integer literal such as 1 does not qualify).
int readTypedNumber(const rapidjson::Value& value, int32_t* destination);
int readTypedNumber(const rapidjson::Value& value, float* destination);

class SubfuncBoardwritingAnalysis : public FuncBase {
 public:
  static constexpr int32_t kResultKind = 46;
  static constexpr float kDefaultExpandRatio = 0.2f;
  static constexpr int32_t kDefaultMaxClearFrames = 5;
  static constexpr int32_t kDefaultOutputWidth = 3072;
  static constexpr int32_t kDefaultOutputHeight = 2048;
  // Platform whose output pictures also get a device buffer.
  static constexpr int32_t kDevicePlatformType = 51;

  SubfuncBoardwritingAnalysis() = default;
  ~SubfuncBoardwritingAnalysis() override;

  int ReadConfig(std::string config) override;
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

  // Read-only views for tests and tools.
  float expand_w_ratio() const { return expand_w_ratio_; }
  float expand_h_ratio() const { return expand_h_ratio_; }
  int32_t max_clear_frames() const { return max_clear_frames_; }
  int32_t clear_frames() const { return clear_frames_; }
  const qvop_nnx_platform_config_t& platform_config() const { return platform_config_; }
  qvivs_sdk_utils_mem_hdl mem_handle() const { return mem_; }
  const TbaRuleList& rules() const { return rules_; }
  const qvivs_region_cfg_t& regions() const { return regions_; }
  const qvivs_pic_img_t& reference_image() const { return reference_.picture; }
  const qvivs_pic_img_t& current_image() const { return current_.picture; }
  const qvivs_pic_img_t& board_memory() const { return board_.picture; }

 private:
  // A picture of its own with an image handle over it.
  struct OwnedPicture {
    qvivs_pic_img_t picture{};
    void* image = nullptr;
    bool made = false;
  };
  // Frame-local image handles over the input and output pictures.
  struct FrameImages;

  int UpdateRules(const TbaRuleList* list);
  void SetRegions(const qvivs_region_cfg_t* list);
  // (Re)makes `owned` at the input's size when it is missing or of another
  // size: 1 when made anew, 0 when kept, or the picture call's code.
  int PrepareOwned(OwnedPicture* owned, const qvivs_pic_img_t& input);
  void DestroyOwned(OwnedPicture* owned);
  int UpdateReference(void* input_image, int32_t made_anew);
  void CollectPeople(const qvpipe_output_od_t& od, const qvivs_image_region_t& region);
  void BlendGroups(void* input_image, void* output_image, int32_t width, int32_t height);
  void ClipGroups(int32_t width, int32_t height);
  int FillGroupsBlack(const qvivs_pic_img_t& picture);

  // Configuration.
  float expand_w_ratio_ = kDefaultExpandRatio;
  float expand_h_ratio_ = kDefaultExpandRatio;
  int32_t max_clear_frames_ = kDefaultMaxClearFrames;
  int32_t max_output_width_ = kDefaultOutputWidth;
  int32_t max_output_height_ = kDefaultOutputHeight;

  // Creation.
  qvop_nnx_platform_config_t platform_config_{};
  qvivs_sdk_utils_mem_hdl mem_ = nullptr;
  void* alg_utils_ = nullptr;
  bool device_warned_ = false;

  // Commands.
  TbaRuleList rules_{};
  qvivs_region_cfg_t regions_{};

  // Frame state.
  const qvivs_image_region_t* alert_region_ = nullptr;
  int32_t body_transparency_ = 0;
  int32_t clear_frames_ = 0;
  OwnedPicture reference_;
  OwnedPicture current_;
  OwnedPicture board_;

  // Per-frame scratch, kept to avoid allocation.
  std::vector<qvpipe_rect_s16_t> people_;
  std::vector<qvpipe_rect_s16_t> groups_;
  BoxGrouper grouper_;
};

}  // namespace subfunc_boardwriting
