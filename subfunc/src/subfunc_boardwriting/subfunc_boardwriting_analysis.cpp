/*
 * Lets a writing board show through the people in front of it: in each frame the detected boxes
 * that touch the rule's region are grouped, and inside the groups the luma of a remembered board
 * is mixed with the live picture. ReadConfig and SetCreateParams have to come before
 * AllocOutputMem and Process, which use the sizes, platform data and handles they set; Control
 * swaps rules and regions. The reference and board pictures carry state from frame to frame, and
 * the current picture is where the next board is put together.
 */
#include "subfunc_boardwriting/subfunc_boardwriting_analysis.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "func_utils_rule.h"
#include "ocr_func.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "qvivs_alg_utils.h"
#include "qvivs_imgpreproc.h"
#include "qvop_image.h"
#include "records/qvpipe_payload_records.h"
#include "stream_lookup.h"

namespace subfunc_boardwriting {

namespace {

constexpr int kBoardSetRegionCmd = 9;
constexpr int kBoardUpdateRuleCmd = 16;
constexpr int kBoardParamNullError = -7002;
constexpr int32_t kBoardOutputColorSpace = QVIVS_COLORSPACE_I420;
// The wrappers work on the host copy of every picture.
constexpr int kBoardWrapFlags = QVOP_SYNC_FLAG_HOST_DATA;
constexpr const char* kBoardMemName = "OCR_FUNC";

// One pool record with what its picture was made from. The record comes
// first, so the pointer the pool hands out is the slot's.
struct BoardOutputSlot {
  qvpipe_output_func_ocr_t record;
  qvvis_pic_v2_t picture;
  qvivs_pic_img_t made;  // the picture as made: its buffers' bases
  int64_t capacity;      // bytes of the buffer behind `made` (0: none)
  void* host_block;      // device platform: the CPU block, else null
  void* device_block;    // device platform: the device block's host view, or null
  uint32_t device_phys;
};
static_assert(std::is_standard_layout<BoardOutputSlot>::value, "record first");
static_assert(offsetof(BoardOutputSlot, record) == 0, "record first");

// Lays an i420 picture of the input's size and strides over the slot's
// buffers; false when the input is no i420 picture or does not fit.
bool LayOutputLike(const BoardOutputSlot& slot, const qvivs_pic_img_info_t& input,
                   qvivs_pic_img_t* out) {
  // The chroma planes of i420 are half as wide, rounded up: a width of 641 needs a uv_stride of at
  // least 321.
  if (input.color_space != kBoardOutputColorSpace || input.width < 1 || input.height < 1 ||
      input.stride < input.width || input.uv_stride < (input.width + 1) / 2) {
    return false;
  }
  const int64_t luma = int64_t{input.stride} * input.height;
  const int64_t chroma = int64_t{input.uv_stride} * ((input.height + 1) / 2);
  // For 1920x1080 with strides 1920 and 960 the luma takes 2073600 bytes and each chroma plane
  // 518400, so 3110400 bytes must fit. A slot whose picture could not be made has capacity 0 and
  // is refused here.
  if (slot.capacity <= 0 || luma + 2 * chroma > slot.capacity) return false;
  std::memset(out, 0, sizeof(*out));
  out->image_info.width = input.width;
  out->image_info.height = input.height;
  out->image_info.stride = input.stride;
  out->image_info.uv_stride = input.uv_stride;
  out->image_info.channels = slot.made.image_info.channels;
  out->image_info.color_space = kBoardOutputColorSpace;
  // The planes follow each other without gaps in the first buffer and, at the same offsets, in the
  // second. A missing buffer keeps the null addresses from the memset.
  auto place = [&](const qvivs_pic_img_addr_t& made, qvivs_pic_img_addr_t* planes) {
    auto* base = static_cast<uint8_t*>(made.addr1);
    if (base == nullptr) return;
    planes->addr1 = base;
    planes->addr2 = base + luma;
    planes->addr3 = base + luma + chroma;
  };
  place(slot.made.buffer_addr1, &out->buffer_addr1);
  place(slot.made.buffer_addr2, &out->buffer_addr2);
  return true;
}

qvivs_rect_t WholeRect(int32_t width, int32_t height) {
  qvivs_rect_t rect;
  rect.ul.x = 0;
  rect.ul.y = 0;
  rect.lr.x = width - 1;
  rect.lr.y = height - 1;
  return rect;
}

}  // namespace

// Writes the destination only on success, so a caller that merely logs the failure keeps its
// default.
int readTypedNumber(const rapidjson::Value& value, int32_t* destination) {
  if (!value.IsInt()) return -2;
  *destination = value.GetInt();
  return 0;
}

int readTypedNumber(const rapidjson::Value& value, float* destination) {
  // An integer literal is no double here: an expand_ratio of [1, 0.5] keeps the default width
  // ratio and takes 0.5 for the height.
  if (!value.IsDouble()) return -2;
  const double number = value.GetDouble();
  if (number > FLT_MAX || number < -FLT_MAX) return -2;
  *destination = static_cast<float>(number);
  return 0;
}

// Image handles over the frame's input and output pictures, destroyed with
// the frame (the pictures are not).
struct SubfuncBoardwritingAnalysis::FrameImages {
  void* input = nullptr;
  void* output = nullptr;
  FrameImages() = default;
  FrameImages(const FrameImages&) = delete;
  FrameImages& operator=(const FrameImages&) = delete;
  // Runs on every way out of Process once the images exist, early error returns included, so no
  // handle outlives the frame; a handle that was not made is still null and skipped.
  ~FrameImages() {
    if (input != nullptr) QVOP_Image_Destroy(input);
    if (output != nullptr) QVOP_Image_Destroy(output);
  }
};

// Order matters: the picture handles and the copied rules and regions are tied to mem_, and the
// utilities were created on it, so the memory handle goes last.
SubfuncBoardwritingAnalysis::~SubfuncBoardwritingAnalysis() {
  DestroyOwned(&reference_);
  DestroyOwned(&current_);
  DestroyOwned(&board_);
  func_utils_release_rule_config(mem_, &rules_);
  func_utils_release_region_config(mem_, &regions_);
  if (alg_utils_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_utils_);
  if (mem_ != nullptr) QVIVS_SDK_Utils_Mem_Delete(mem_);
}

// Only text that does not parse is an error; a missing member or one of the wrong type leaves its
// default in place. The sizes read here decide the buffers of AllocOutputMem, so output records
// have to be allocated afterwards.
int SubfuncBoardwritingAnalysis::ReadConfig(std::string config) {
  OCR_FUNC_LOGD("[SUBFUNC_BOARDWRITING][%s] Start ReadConfig\n", "ReadConfig");
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, config.data(), config.size())) {
    OCR_FUNC_LOGE("[SUBFUNC_BOARDWRITING][%s] parse json %s error\n", "ReadConfig", config.c_str());
    return kOcrFuncConfigParseError;
  }
  const rapidjson::Value* params = nullptr;
  if (document.IsObject()) {
    const auto member = document.FindMember("alg_params");
    if (member != document.MemberEnd() && member->value.IsObject()) params = &member->value;
  }
  if (params != nullptr) {
    const auto ratio = params->FindMember("expand_ratio");
    if (ratio != params->MemberEnd()) {
      if (!ratio->value.IsArray() || ratio->value.Size() != 2) {
        OCR_FUNC_LOGW(
            "[SUBFUNC_BOARDWRITING][%s] Invalid expand_ratio value from config, expected an "
            "array of length 2. Use the default value instead.\n",
            "ReadConfig");
      } else {
        if (readTypedNumber(ratio->value[0], &expand_w_ratio_) != 0) {
          OCR_FUNC_LOGW(
              "[SUBFUNC_BOARDWRITING][%s] Invalid value for expand_w_ratio from config, expected "
              "a float. Use the default value instead.\n",
              "ReadConfig");
        }
        if (readTypedNumber(ratio->value[1], &expand_h_ratio_) != 0) {
          OCR_FUNC_LOGW(
              "[SUBFUNC_BOARDWRITING][%s] Invalid value for expand_h_ratio from config, expected "
              "a float. Use the default value instead.\n",
              "ReadConfig");
        }
      }
    }
    const auto clear = params->FindMember("max_clear_frames");
    if (clear != params->MemberEnd() && readTypedNumber(clear->value, &max_clear_frames_) != 0) {
      OCR_FUNC_LOGW(
          "[SUBFUNC_BOARDWRITING][%s] Invalid value for max_clear_frames from config, expected "
          "an int. Use the default value instead.\n",
          "ReadConfig");
    }
    // Sizes that are no integers keep the defaults rather than stop the
    // reader.
    const char* const size_keys[] = {"max_output_im_width", "max_output_im_height"};
    int32_t* const sizes[] = {&max_output_width_, &max_output_height_};
    for (int i = 0; i < 2; ++i) {
      const auto size = params->FindMember(size_keys[i]);
      if (size != params->MemberEnd() && readTypedNumber(size->value, sizes[i]) != 0) {
        OCR_FUNC_LOGW(
            "[SUBFUNC_BOARDWRITING][%s] Invalid value for %s from config, expected an int. Use "
            "the default value instead.\n",
            "ReadConfig", size_keys[i]);
      }
    }
  }
  // Holds the ratios within 0 to 1, so grouping enlarges a box side to about twice its length at
  // most; 1.7 becomes 1.0.
  expand_w_ratio_ = std::min(std::max(expand_w_ratio_, 0.0f), 1.0f);
  expand_h_ratio_ = std::min(std::max(expand_h_ratio_, 0.0f), 1.0f);
  OCR_FUNC_LOGD("[SUBFUNC_BOARDWRITING][%s] od box expand_ratio_w: %f, expand_ratio_h: %f\n",
                "ReadConfig", static_cast<double>(expand_w_ratio_),
                static_cast<double>(expand_h_ratio_));
  OCR_FUNC_LOGD(
      "[SUBFUNC_BOARDWRITING][%s] maximum clear frame number before updating the reference "
      "image: %d\n",
      "ReadConfig", max_clear_frames_);
  return 0;
}

// Creates the memory handle first because the utilities are created on it. When a step fails its
// handle is set to null, and the destructor releases only what exists; Process refuses to run
// while alg_utils_ is null.
int SubfuncBoardwritingAnalysis::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  if (create_params == nullptr) {
    OCR_FUNC_LOGE("prm is NULL!\n");
    return -2;
  }
  const qvpipe_create_base_tag* base = create_params->base;
  if (base == nullptr || base->platform_config_ptr == nullptr) {
    OCR_FUNC_LOGE("platform config is NULL!\n");
    return -2;
  }
  // Copied because the utilities are handed a pointer to the configuration: the member lives as
  // long as their handle, the caller's structure need not.
  std::memcpy(&platform_config_, base->platform_config_ptr, sizeof(platform_config_));
  qvivs_sdk_utils_mem_create_s mem_params;
  std::memset(&mem_params, 0, sizeof(mem_params));
  mem_params.debug = 1;
  std::snprintf(mem_params.name, sizeof(mem_params.name), "%s", kBoardMemName);
  mem_params.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  mem_params.devId = -1;
  if (QVIVS_SDK_Utils_Mem_Create(&mem_, &mem_params) != 0) {
    mem_ = nullptr;
    OCR_FUNC_LOGE("QVIVS_SDK_Utils_Mem_Create failed\n");
    return -2;
  }
  qvivs_alg_utils_create_param_tag utils_params;
  std::memset(&utils_params, 0, sizeof(utils_params));
  utils_params.platform_config = &platform_config_;
  utils_params.name = kBoardMemName;
  utils_params.mem_handle = mem_;
  if (QVIVS_ALG_Utils_Create(&alg_utils_, &utils_params) != 0) {
    alg_utils_ = nullptr;
    OCR_FUNC_LOGE("QVIVS_ALG_Utils_Create failed\n");
    return -2;
  }
  return 0;
}

// On the device platform the slot owns a CPU block and, if it can be had, a device block;
// elsewhere QVIVS_ImageCreateEmpty allocates the buffer itself. Null is returned only when the
// slot itself cannot be allocated: a slot whose picture failed is still returned, with capacity 0,
// and Process then refuses it.
void* SubfuncBoardwritingAnalysis::AllocOutputMem() {
  auto* slot = static_cast<BoardOutputSlot*>(std::calloc(1, sizeof(BoardOutputSlot)));
  if (slot == nullptr) return nullptr;
  slot->record.image_flag = 1;
  slot->record.picture = &slot->picture;
  slot->record.service_type = kResultKind;
  const int32_t width = max_output_width_;
  const int32_t height = max_output_height_;
  int made = -1;
  if (platform_config_.platform_type == kDevicePlatformType) {
    // Planes are laid by the height rounded up to even: the block is sized
    // by it.
    const int64_t size = QVIVS_ImageCalSize(width, height + (height & 1), kBoardOutputColorSpace);
    if (mem_ != nullptr && size > 0 && size <= int64_t{QVIVS_SDK_MEMORY_MAX_SIZE}) {
      slot->host_block = QVIVS_SDK_Utils_Mem_CallocCpu(mem_, static_cast<size_t>(size));
    }
    if (slot->host_block != nullptr) {
      qvivs_sdk_utils_mem_alloc_s device;
      std::memset(&device, 0, sizeof(device));
      device.size = static_cast<uint32_t>(size);
      device.memType = QVIVS_SDK_MEMORY_TYPE_HW_SUB;
      // The device block is optional: without it buffer_addr2 gets a null address and the slot is
      // still used with its host block. device_warned_ limits the warning to the first failure.
      if (QVIVS_SDK_Utils_Mem_Alloc(mem_, &device) == 0 && device.virAddr != nullptr) {
        slot->device_block = device.virAddr;
        slot->device_phys = device.phyAddr;
      } else if (!device_warned_) {
        device_warned_ = true;
        OCR_FUNC_LOGW("no device memory for the output pictures, device addresses stay 0\n");
      }
      slot->made.buffer_addr1.addr1 = slot->host_block;
      slot->made.buffer_addr2.addr1 = slot->device_block;
      made = QVIVS_ImageCreateEmpty(&slot->made, width, height, kBoardOutputColorSpace,
                                    QVIVS_IMAGE_MEM_EXTERNAL);
      if (made == 0) QVIVS_ImageDestroy(&slot->made);  // drops only the external marker
      if (made == 0) slot->capacity = size;
    }
  } else {
    made = QVIVS_ImageCreateEmpty(&slot->made, width, height, kBoardOutputColorSpace, 0);
    if (made == 0) slot->capacity = QVIVS_ImageCalSize(width, height, kBoardOutputColorSpace);
  }
  if (made != 0) {
    OCR_FUNC_LOGE("Create Image Failed.\n");
    OCR_FUNC_LOGE(" Alloc func output image memory failed \n");
    // Cleared so that the slot carries no stale addresses; with capacity still 0, ReleaseOutputMem
    // does not destroy a picture that was never made, while blocks already taken are still
    // returned through their own fields.
    std::memset(&slot->made, 0, sizeof(slot->made));
    return slot;
  }
  QvivsPicImgToPicV2(&slot->made, &slot->picture);
  return slot;
}

// The slot's own fields tell how its memory was obtained: a host_block goes back through mem_,
// otherwise a positive capacity means the library allocated the picture. Needs mem_ alive, so
// records have to be released before this object is destroyed.
int SubfuncBoardwritingAnalysis::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* slot = static_cast<BoardOutputSlot*>(record);
  if (slot->device_block != nullptr) {
    QVIVS_SDK_Utils_Mem_FreeExt(mem_, slot->device_block, slot->device_phys,
                                QVIVS_SDK_MEMORY_TYPE_HW_SUB);
  }
  if (slot->host_block != nullptr) {
    QVIVS_SDK_Utils_Mem_FreeCpu(mem_, slot->host_block);
  } else if (slot->capacity > 0) {
    QVIVS_ImageDestroy(&slot->made);
  }
  std::free(slot);
  return 0;
}

// Commands other than the two handled here are ignored and return 0. A rule list with no rules
// leaves the current rules in force.
int SubfuncBoardwritingAnalysis::Control(int cmd, void* param) {
  OCR_FUNC_LOGI("[%s] SubfuncBoardwritingAnalysis::Control Start\n", "Control");
  if (param == nullptr) {
    OCR_FUNC_LOGE("[%s] Param is NULL\n", "Control");
    return kBoardParamNullError;
  }
  if (cmd == kBoardUpdateRuleCmd) {
    const auto* list = static_cast<const TbaRuleList*>(param);
    if (list->rule_num == 0) {
      std::printf("warning: SubfuncBoardwritingAnalysis: update rule num is 0!\n");
      return 0;
    }
    UpdateRules(list);
  } else if (cmd == kBoardSetRegionCmd) {
    SetRegions(static_cast<const qvivs_region_cfg_t*>(param));
  }
  OCR_FUNC_LOGI("[%s] SubfuncBoardwritingAnalysis::Control End\n", "Control");
  return 0;
}

int SubfuncBoardwritingAnalysis::UpdateRules(const TbaRuleList* list) {
  func_utils_release_rule_config(mem_, &rules_);
  std::memset(&rules_, 0, sizeof(rules_));
  // The frames must not keep reading the released rule's region.
  alert_region_ = nullptr;
  return func_utils_copy_rule_config(mem_, list, &rules_);
}

void SubfuncBoardwritingAnalysis::SetRegions(const qvivs_region_cfg_t* list) {
  if (list->region_item == nullptr) {
    OCR_FUNC_LOGE("[%s] set region fail, region == NULL\n", "Control");
  }
  func_utils_release_region_config(mem_, &regions_);
  std::memset(&regions_, 0, sizeof(regions_));
  if (list->region_item != nullptr) func_utils_copy_region_config(mem_, list, &regions_);
}

// The handle wraps the picture's buffers, so it goes first. Resetting both marks makes a second
// call do nothing, which the destructor relies on after a failed PrepareOwned.
void SubfuncBoardwritingAnalysis::DestroyOwned(OwnedPicture* owned) {
  if (owned->image != nullptr) QVOP_Image_Destroy(owned->image);
  owned->image = nullptr;
  if (owned->made) QVIVS_ImageDestroy(&owned->picture);
  owned->made = false;
}

// Keeps a picture of the same width and height and returns 0; otherwise makes a new one and
// returns 1, which tells Process that its content has yet to be filled. Strides are not compared,
// because the picture has a layout of its own.
int SubfuncBoardwritingAnalysis::PrepareOwned(OwnedPicture* owned, const qvivs_pic_img_t& input) {
  const qvivs_pic_img_info_t& want = input.image_info;
  if (owned->made && owned->picture.image_info.width == want.width &&
      owned->picture.image_info.height == want.height) {
    return 0;
  }
  if (owned->image != nullptr) QVOP_Image_Destroy(owned->image);
  owned->image = nullptr;
  if (owned->made) {
    const int destroyed = QVIVS_ImageDestroy(&owned->picture);
    if (destroyed != 0) {
      std::printf("QVIVS_ImageDestroy Failed! iRet = %#x\n", static_cast<unsigned>(destroyed));
      return destroyed;
    }
    owned->made = false;
  }
  std::memset(&owned->picture, 0, sizeof(owned->picture));
  const int created =
      QVIVS_ImageCreateEmpty(&owned->picture, want.width, want.height, want.color_space, 0);
  if (created != 0) {
    std::printf("QVIVS_ImageCreateEmpty Failed! iRet = %#x\n", static_cast<unsigned>(created));
    return created;
  }
  owned->made = true;
  const int wrapped =
      QVOP_Image_Create_FromQVivsPicImg(&owned->image, &owned->picture, kBoardWrapFlags);
  if (wrapped != 0 || owned->image == nullptr) {
    OCR_FUNC_LOGE("[SUBFUNC_BOARDWRITING][%s] wrap picture failed: %d\n", "Process", wrapped);
    DestroyOwned(owned);
    return wrapped != 0 ? wrapped : -1;
  }
  if (mem_ != nullptr) QVOP_Image_AddMemHandle(owned->image, mem_);
  return 1;
}

// Gathers the boxes as detected; enlarging happens later in the grouper. A box counts as soon as
// one of its corners lies in the pixel region.
void SubfuncBoardwritingAnalysis::CollectPeople(const qvpipe_output_od_t& od,
                                                const qvivs_image_region_t& region) {
  people_.clear();
  if (od.objects == nullptr) return;
  for (int32_t i = 0; i < od.num; ++i) {
    const qvpipe_rect_s16_t& rect = od.objects[i].rect;
    if (RectTouchesRegion(rect, region)) people_.push_back(rect);
  }
}

void SubfuncBoardwritingAnalysis::ClipGroups(int32_t width, int32_t height) {
  // Boxes reaching past the picture are cut to it: the fill refuses such a
  // box, and a refused region of interest would leave the whole picture as
  // the region that is blended.
  size_t kept = 0;
  for (const qvpipe_rect_s16_t& group : groups_) {
    qvpipe_rect_s16_t box;
    box.left = static_cast<int16_t>(std::max<int32_t>(group.left, 0));
    box.top = static_cast<int16_t>(std::max<int32_t>(group.top, 0));
    box.right = static_cast<int16_t>(std::min<int32_t>(group.right, width - 1));
    box.bottom = static_cast<int16_t>(std::min<int32_t>(group.bottom, height - 1));
    // A group wholly outside ends up inverted: at width 640, left 700 meets right 639 and the
    // group is dropped.
    if (box.left > box.right || box.top > box.bottom) continue;
    // Compacts in place: `kept` never passes the group being read, and `box` is a copy, so no
    // unread group is overwritten.
    groups_[kept++] = box;
  }
  groups_.resize(kept);
}

// Paints each group as a four-point polygon, going round from the upper left corner. The region
// array has a fixed size; UpdateReference calls this only for at most kMaxBoardGroups people, and
// there are never more groups than people.
int SubfuncBoardwritingAnalysis::FillGroupsBlack(const qvivs_pic_img_t& picture) {
  qvivs_image_regions_t regions;
  std::memset(&regions, 0, sizeof(regions));
  regions.region_num = static_cast<int32_t>(groups_.size());
  for (size_t i = 0; i < groups_.size(); ++i) {
    const qvpipe_rect_s16_t& box = groups_[i];
    qvivs_image_region_t& fill = regions.regions[i];
    fill.point_num = 4;
    fill.points[0] = {box.left, box.top};
    fill.points[1] = {box.right, box.top};
    fill.points[2] = {box.right, box.bottom};
    fill.points[3] = {box.left, box.bottom};
  }
  return QVIVS_ImageFill(&picture, &regions, 0, 0, 1, nullptr);
}

// Maintains the picture of the board without people. A new reference takes the frame at once, with
// any groups blacked out; later it is replaced only after enough frames in a row with nobody in
// the region.
int SubfuncBoardwritingAnalysis::UpdateReference(void* input_image, int32_t made_anew) {
  const auto inside = static_cast<int32_t>(people_.size());
  if (made_anew != 0) {
    QVIVS_ALG_Utils_ImageCopy(alg_utils_, &input_image, 1, &reference_.image);
    if (inside == 0) {
      // The frame just copied counts as the first clear one: with max_clear_frames_ at 3, two more
      // clear frames bring the next copy, and from then on it takes three.
      clear_frames_ = 1;
    } else if (inside <= kMaxBoardGroups) {
      FillGroupsBlack(reference_.picture);
    } else {
      OCR_FUNC_LOGE("too much od objects in the image\n");
      return -1;
    }
    return 0;
  }
  if (inside > 0) {
    clear_frames_ = 0;
    return 0;
  }
  ++clear_frames_;
  // A limit of 1 or less refreshes the reference on each clear frame.
  if (clear_frames_ >= max_clear_frames_) {
    QVIVS_ALG_Utils_ImageCopy(alg_utils_, &input_image, 1, &reference_.image);
    clear_frames_ = 0;
  }
  return 0;
}

// For each group the remembered board is pasted into the current picture and mixed with the live
// one into the output. Afterwards the current picture, live outside the groups and remembered
// inside them, becomes the board for the next frame.
void SubfuncBoardwritingAnalysis::BlendGroups(void* input_image, void* output_image, int32_t width,
                                              int32_t height) {
  // The board's weight falls with the square of the setting: 0 gives 1.0 board and 0.0 source, 5
  // gives 0.875 and 0.125, 10 gives 0.5 and 0.5.
  const float ratio = static_cast<float>(body_transparency_) / 10.0f;
  const auto board_weight =
      static_cast<float>(1.0 - 0.5 * static_cast<double>(ratio) * static_cast<double>(ratio));
  const float source_weight = 1.0f - board_weight;
  OCR_FUNC_LOGD(
      "[SUBFUNC_BOARDWRITING][%s] body transparency mode: %d, mix ratio: board %.4f, src %.4f.\n",
      "Process", body_transparency_, static_cast<double>(board_weight),
      static_cast<double>(source_weight));
  qvivs_alg_utils_arithmetic_param_tag blend;
  std::memset(&blend, 0, sizeof(blend));
  blend.mode = QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED;
  blend.alpha = board_weight;
  blend.beta = source_weight;
  for (const qvpipe_rect_s16_t& group : groups_) {
    qvivs_rect_t box;
    box.ul.x = group.left;
    box.ul.y = group.top;
    box.lr.x = group.right;
    box.lr.y = group.bottom;
    // All four images need the same region of interest, since the copy and the blend below work
    // within it; a group that one of them refuses stays live picture in the output.
    if (QVOP_Image_SetROI(board_.image, &box) != 0 ||
        QVOP_Image_SetROI(current_.image, &box) != 0 || QVOP_Image_SetROI(input_image, &box) != 0 ||
        QVOP_Image_SetROI(output_image, &box) != 0) {
      continue;
    }
    QVIVS_ALG_Utils_ImageCopy(alg_utils_, &board_.image, 1, &current_.image);
    void* current_luma = QVOP_Image_GetMatrix(current_.image, 0);
    void* input_luma = QVOP_Image_GetMatrix(input_image, 0);
    void* output_luma = QVOP_Image_GetMatrix(output_image, 0);
    // Only plane 0 is mixed. The output's chroma stays that of the input, which Process copied
    // whole beforehand.
    QVIVS_ALG_Utils_Arithmetic(alg_utils_, &current_luma, &input_luma, 1, &output_luma, &blend);
  }
  const qvivs_rect_t whole = WholeRect(width, height);
  // Back to the whole picture, or the copy below would carry over just the last group's area.
  QVOP_Image_SetROI(current_.image, &whole);
  QVOP_Image_SetROI(board_.image, &whole);
  QVIVS_ALG_Utils_ImageCopy(alg_utils_, &current_.image, 1, &board_.image);
}

// Missing or repeated records and a picture that does not fit return -2 before the remembered
// pictures are touched. The groups must be ready before the reference is updated, as its first
// filling blacks them out.
int SubfuncBoardwritingAnalysis::Process(const qvpipe::OperatorDataMap& input,
                                         qvpipe::OperatorDataMap& output) {
  // The board is painted from one picture and one detection record a
  // frame: several are refused.
  void* od_record = nullptr;
  void* frame_record = nullptr;
  void* slot_record = nullptr;
  if (!FindSingleStream(input, "od_out", OtherKinds::kIgnored, &od_record) ||
      !FindSingleStream(input, "frame", OtherKinds::kIgnored, &frame_record) ||
      !FindSingleStream(output, "func_out", OtherKinds::kIgnored, &slot_record)) {
    return -2;
  }
  const auto* od = static_cast<const qvpipe_output_od_t*>(od_record);
  if (od == nullptr) {
    OCR_FUNC_LOGE(
        "[SUBFUNC_BOARDWRITING][%s] Cannot find `*.od_out` from input, process terminated.\n",
        "Process");
    return -2;
  }
  const auto* frame = static_cast<const qvvis_pic_v2_t*>(frame_record);
  if (frame == nullptr) {
    OCR_FUNC_LOGE(
        "[SUBFUNC_BOARDWRITING][%s] Cannot find `*.frame` from input, process terminated.\n",
        "Process");
    return -2;
  }
  auto* slot = static_cast<BoardOutputSlot*>(slot_record);
  if (slot == nullptr) {
    OCR_FUNC_LOGE(
        "[SUBFUNC_BOARDWRITING][%s] Cannot find `*.func_out` from input, process terminated.\n",
        "Process");
    return -2;
  }
  if (alg_utils_ == nullptr) {
    OCR_FUNC_LOGE("[SUBFUNC_BOARDWRITING][%s] not created, process terminated.\n", "Process");
    return -1;
  }
  qvivs_pic_img_t in_picture;
  QvvisPicV2ToPicImg(frame, &in_picture);
  const qvivs_pic_img_info_t& info = in_picture.image_info;
  // Copy and blend need an output of the input's size: the output takes
  // the input's layout inside the buffer made for the configured size.
  qvivs_pic_img_t out_picture;
  if (!LayOutputLike(*slot, info, &out_picture)) {
    OCR_FUNC_LOGE(
        "[SUBFUNC_BOARDWRITING][%s] Input picture %dx%d (colour space %d, strides %d/%d) does "
        "not fit the output picture (i420, %dx%d), process terminated.\n",
        "Process", info.width, info.height, info.color_space, info.stride, info.uv_stride,
        max_output_width_, max_output_height_);
    return -2;
  }
  // The picture sent on describes this frame's size and strides, even when the buffer was made for
  // a larger one.
  QvivsPicImgToPicV2(&out_picture, &slot->picture);

  // Looked up anew in each frame, so a rule changed through Control takes effect with the next
  // one.
  const qvivs_image_region_t* region = nullptr;
  UpdateRule(rules_.rule_num > 0 && rules_.rule != nullptr ? &rules_.rule[0] : nullptr, &region,
             &body_transparency_);
  alert_region_ = region;
  qvivs_image_region_t pixel_region;
  std::memset(&pixel_region, 0, sizeof(pixel_region));
  func_utils_scale_region(alert_region_, info.width, info.height, &pixel_region);

  FrameImages images;
  int result = QVOP_Image_Create_FromQVivsPicImg(&images.input, &in_picture, kBoardWrapFlags);
  if (result == 0) {
    result = QVOP_Image_Create_FromQVivsPicImg(&images.output, &out_picture, kBoardWrapFlags);
  }
  if (result != 0 || images.input == nullptr || images.output == nullptr) {
    OCR_FUNC_LOGE("[SUBFUNC_BOARDWRITING][%s] wrap picture failed: %d\n", "Process", result);
    return result != 0 ? result : -1;
  }
  QVOP_Image_AddMemHandle(images.input, mem_);
  QVOP_Image_AddMemHandle(images.output, mem_);

  CollectPeople(*od, pixel_region);
  grouper_.Group(people_, info.width, info.height, expand_w_ratio_, expand_h_ratio_, &groups_);
  ClipGroups(info.width, info.height);

  result = PrepareOwned(&reference_, in_picture);
  if (result < 0) return result;
  // PrepareOwned's 0 or 1 is passed on as the made-anew mark, so the reference is filled in the
  // same frame that creates it.
  result = UpdateReference(images.input, result);
  if (result != 0) return result;
  result = PrepareOwned(&current_, in_picture);
  if (result < 0) return result;
  QVIVS_ALG_Utils_ImageCopy(alg_utils_, &images.input, 1, &current_.image);
  result = PrepareOwned(&board_, in_picture);
  if (result < 0) return result;
  // A new board starts from the reference, which is already filled at this point; an existing one
  // keeps what earlier frames remembered.
  if (result == 1) QVIVS_ALG_Utils_ImageCopy(alg_utils_, &reference_.image, 1, &board_.image);

  // The output starts as the full input, so BlendGroups has to change only the groups.
  QVIVS_ALG_Utils_ImageCopy(alg_utils_, &images.input, 1, &images.output);
  BlendGroups(images.input, images.output, info.width, info.height);
  return 0;
}

}  // namespace subfunc_boardwriting
