/*
 * Finds areas too dark to see through and reports them as detected objects. Process marks dark
 * pixels of the requested regions in a byte mask, has connected components labelled, drops small
 * ones, merges boxes that lie close together and writes the rest as objects. ReadConfig must have
 * made the component buffer and SetCreateParams the algorithm handle before Process can succeed.
 * Control may change the darkness threshold to suit the machine type. Matrices and rect lists are
 * members reused between frames, so each call resets them first.
 */
#include "subfunc_xray/xray_impenetrable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ocr_func_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "subfunc_xray/xray_params.h"
#include "subfunc_xray/xray_result_filters.h"

namespace subfunc_xray {

namespace {

// With 8 neighbours, pixels that touch only at a corner belong to one component.
constexpr int kImpenetrableConnectivity = 8;
constexpr int kImpenetrableLabelError = -1;

using LabelInfo = qvivs_alg_utils_CCL_output_label_info_t;

// Distance between two ranges [a0, a1) and [b0, b1); 0 when they overlap.
int32_t RangeGap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  // [0, 10) and [15, 20) are 5 apart. Ranges that merely touch, such as [0, 10) and [10, 20), fall
  // through to 0.
  if (a1 < b0) return b0 - a1;
  if (b1 < a0) return a0 - b1;
  return 0;
}

// Uses the straight-line distance between the nearest edges or corners: gaps of 3 across and 4
// down give 5. The limit itself does not count as close.
bool CloseRects(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  const auto dx = static_cast<float>(RangeGap(a.left, a.right, b.left, b.right));
  const auto dy = static_cast<float>(RangeGap(a.top, a.bottom, b.top, b.bottom));
  return std::sqrt(dx * dx + dy * dy) < kXrayMergeDistance;
}

qvpipe_rect_s16_t UnionRect(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// The region within the picture; empty regions have right <= left.
qvpipe_rect_s16_t ClipRegion(const qvpipe_rect_s16_t& region, int32_t width, int32_t height) {
  // The limit itself is a valid result because right and bottom are exclusive. A region from 700
  // to 800 in a picture 640 wide becomes 640 to 640, which is empty. The narrowing cast loses
  // nothing, as UsableFrame keeps sizes within int16_t.
  const auto clip = [](int32_t value, int32_t limit) {
    return static_cast<int16_t>(std::min(std::max(value, 0), limit));
  };
  return {clip(region.left, width), clip(region.top, height), clip(region.right, width),
          clip(region.bottom, height)};
}

// The frame's planes can be read at every pixel and chroma pair.
bool UsableFrame(const qvvis_pic_v2_t& frame) {
  // Rect corners are int16_t, so a larger picture could not be described by them.
  if (frame.width <= 0 || frame.height <= 0 || frame.width > INT16_MAX ||
      frame.height > INT16_MAX) {
    return false;
  }
  // The chroma pair of the last (even) column is read whole.
  const int32_t chroma_row = frame.width + (frame.width & 1);
  // A frame 641 wide needs 642 chroma bytes per row, because its last pixel still reads a full
  // pair.
  return frame.buffer_addr1.addr1 != nullptr && frame.buffer_addr1.addr2 != nullptr &&
         frame.stride >= frame.width && frame.uv_stride >= chroma_row;
}

}  // namespace

// Repeats until no two rects are close. A union is larger than its parts and may now be near a
// rect that was already passed over, so the scan restarts after each merge. It ends because each
// merge removes one rect.
void MergeXrayRects(std::vector<qvpipe_rect_s16_t>* rects) {
  bool merged = true;
  while (merged) {
    merged = false;
    for (size_t i = 0; i < rects->size() && !merged; ++i) {
      for (size_t j = i + 1; j < rects->size(); ++j) {
        if (!CloseRects((*rects)[i], (*rects)[j])) continue;
        (*rects)[i] = UnionRect((*rects)[i], (*rects)[j]);
        // Since j is greater than i, erasing it leaves the union at i in place. The indexes are
        // then stale for this scan, hence the break and the restart.
        rects->erase(rects->begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
    }
  }
}

// Writes at most capacity objects and drops the tail of the list beyond that. A negative capacity
// counts as 0.
void WriteXrayImpenetrableObjects(const std::vector<qvpipe_rect_s16_t>& rects,
                                  qvpipe_output_od_t* out, int32_t capacity) {
  out->num = 0;
  out->service_type = kXrayServiceReference;
  size_t count = rects.size();
  if (count > static_cast<size_t>(std::max(capacity, 0))) {
    OCR_FUNC_LOGW("impenetrable obj %zu exceed max obj num %d! drop other obj\n", rects.size(),
                  capacity);
    count = static_cast<size_t>(std::max(capacity, 0));
  }
  for (size_t i = 0; i < count; ++i) {
    qvpipe_od_object_t& object = out->objects[i];
    object.rect = rects[i];
    // The pixel test gives no score, so each object gets full confidence.
    object.confidence = 1.0f;
    object.coarse_type = kXrayCoarseTypeDefault;
    object.sub_type = kXrayImpenetrableSubType;
  }
  out->num = static_cast<int32_t>(count);
}

// Each handle may still be null if its setup step did not run or failed.
SubfuncXrayImpenetrable::~SubfuncXrayImpenetrable() {
  if (mask_ != nullptr) QVOP_Matrix_Destroy(mask_);
  if (labels_ != nullptr) QVOP_Matrix_Destroy(labels_);
  if (components_ != nullptr) QVOP_Buffer_Destroy(components_);
  if (alg_handle_ != nullptr) QVIVS_ALG_Utils_Destroy(alg_handle_);
}

// Can be called again: the component buffer is rebuilt because its size follows max_obj_num_. A
// parse error returns before that, leaving the old buffer and parameters in place.
int SubfuncXrayImpenetrable::ReadConfig(std::string config) {
  SubfuncXrayBase::ReadConfig(config);
  rapidjson::Document document;
  if (ParseConfig(config, &document) != 0) return kXrayImpenetrableConfigError;
  const rapidjson::Value* params = XrayAlgParams(document);
  ReadXrayParam(params, "min_area", &min_area_);
  ReadXrayParam(params, "min_width", &min_width_);
  ReadXrayParam(params, "min_height", &min_height_);
  ReadXrayParam(params, "machine_type_prefix_a", &prefix_a_);
  ReadXrayParam(params, "machine_type_prefix_b", &prefix_b_);
  if (components_ != nullptr) {
    QVOP_Buffer_Destroy(components_);
    components_ = nullptr;
  }
  // Computed in 64 bits so that a huge object limit is caught by the range check before the size
  // is narrowed to unsigned int.
  const int64_t bytes = static_cast<int64_t>(max_obj_num_) * sizeof(LabelInfo);
  if (max_obj_num_ < 1 || bytes > INT32_MAX ||
      QVOP_Buffer_Create(&components_, static_cast<unsigned int>(bytes), nullptr, nullptr, 0) !=
          0) {
    OCR_FUNC_LOGE("component buffer for %d objects can not be created\n", max_obj_num_);
    // A null pointer makes Label report an error and keeps the destructor from destroying a buffer
    // that was not made.
    components_ = nullptr;
    return -1;
  }
  return 0;
}

// Creates the handle that Label needs. A repeated call destroys the earlier handle first, so it
// does not leak.
int SubfuncXrayImpenetrable::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  qvivs_alg_utils_create_param_tag alg_prm;
  // Fields not set below stay zero, including the platform configuration when no base parameters
  // are given.
  std::memset(&alg_prm, 0, sizeof(alg_prm));
  if (create_params != nullptr && create_params->base != nullptr) {
    alg_prm.platform_config = create_params->base->platform_config_ptr;
  }
  alg_prm.name = "xray_impenetrable";
  if (alg_handle_ != nullptr) {
    QVIVS_ALG_Utils_Destroy(alg_handle_);
    alg_handle_ = nullptr;
  }
  const int ret = QVIVS_ALG_Utils_Create(&alg_handle_, &alg_prm);
  if (ret != 0) {
    OCR_FUNC_LOGE("qvivs_alg_utils_create failed, ret=%d\n", ret);
    alg_handle_ = nullptr;
  }
  return ret;
}

// The base class handles the command first, and its error is passed on. The machine type is
// applied just for a successful update command.
int SubfuncXrayImpenetrable::Control(int cmd, void* param) {
  const int ret = SubfuncXrayBase::Control(cmd, param);
  if (cmd != kXrayUpdateCommand || ret != 0) return ret;
  return ApplyMachineType();
}

// Picks the dark threshold from Hardware.MachineType in the update document. Missing or mistyped
// fields return -1, while a type that matches neither prefix returns 0; in both cases the current
// threshold stays.
int SubfuncXrayImpenetrable::ApplyMachineType() {
  const rapidjson::Document& document = update_document();
  if (!document.IsObject() || !document.HasMember("Hardware")) {
    OCR_FUNC_LOGE("update json has no param Hardware!\n");
    return -1;
  }
  const rapidjson::Value& section = document["Hardware"];
  if (!section.IsObject() || !section.HasMember("MachineType")) {
    OCR_FUNC_LOGE("Hardware has no param MachineType!\n");
    return -1;
  }
  const rapidjson::Value& machine = section["MachineType"];
  if (!machine.IsString()) {
    OCR_FUNC_LOGE("Hardware param is not a string!\n");
    return -1;
  }
  const std::string type(machine.GetString(), machine.GetStringLength());
  // An empty prefix would match any type, so it is excluded. With prefix "AB", type "ABC" matches,
  // while "A" and "XAB" do not.
  const auto starts_with = [&type](const std::string& prefix) {
    return !prefix.empty() && type.compare(0, prefix.size(), prefix) == 0;
  };
  // The first prefix wins if both match.
  if (starts_with(prefix_a_)) {
    dark_threshold_ = kXrayDarkThresholdA;
  } else if (starts_with(prefix_b_)) {
    dark_threshold_ = kXrayDarkThresholdB;
  }
  return 0;
}

// The matrix calls take height before width.
int SubfuncXrayImpenetrable::PrepareMask(int32_t width, int32_t height) {
  if (QVOP_Matrix_SmartCreate(&mask_, height, width, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0) != 0 ||
      QVOP_Matrix_SmartCreate(&labels_, height, width, 0, QVOP_MATRIX_8U, nullptr, nullptr, 0) !=
          0) {
    return -1;
  }
  QVOP_Matrix_Write(mask_);
  auto* mask = static_cast<uint8_t*>(QVOP_Matrix_Ptr(mask_, 0, 0));
  if (mask == nullptr) return -1;
  // MarkRegion writes ones and does not clear, so marks from the previous frame would survive
  // without this. Step times height also covers the row padding.
  std::memset(mask, 0, static_cast<size_t>(QVOP_Matrix_Step(mask_)) * static_cast<size_t>(height));
  return 0;
}

// The region must already be clipped to the picture, as pixels are read without bounds checks.
// Empty regions run no iterations, and overlapping regions are harmless since marking a pixel
// twice changes nothing.
void SubfuncXrayImpenetrable::MarkRegion(const qvvis_pic_v2_t& frame,
                                         const qvpipe_rect_s16_t& region, uint8_t* mask,
                                         int mask_step) const {
  const auto* luma = static_cast<const uint8_t*>(frame.buffer_addr1.addr1);
  const auto* chroma = static_cast<const uint8_t*>(frame.buffer_addr1.addr2);
  for (int32_t y = region.top; y < region.bottom; ++y) {
    const uint8_t* luma_row = luma + static_cast<size_t>(y) * static_cast<size_t>(frame.stride);
    // One chroma row serves two luma rows: y 6 and 7 both use chroma row 3.
    const uint8_t* chroma_row =
        chroma + static_cast<size_t>(y / 2) * static_cast<size_t>(frame.uv_stride);
    uint8_t* mask_row = mask + static_cast<size_t>(y) * static_cast<size_t>(mask_step);
    for (int32_t x = region.left; x < region.right; ++x) {
      // Rounds down to the even column where the interleaved pair starts: x 6 and 7 both read
      // bytes 6 and 7.
      const int32_t pair = x & ~1;
      if (XrayImpenetrablePixel(luma_row[x], chroma_row[pair], chroma_row[pair + 1],
                                dark_threshold_)) {
        mask_row[x] = 1;
      }
    }
  }
}

// Turns the mask into boxes in rects_. The list is cleared first, so a failure leaves no boxes
// from the last frame. The area bounds passed on run from min_area_ to the whole picture.
int SubfuncXrayImpenetrable::Label(int32_t width, int32_t height) {
  rects_.clear();
  void* src[1] = {mask_};
  void* labels[1] = {labels_};
  void* stats[1] = {components_};
  if (alg_handle_ == nullptr || components_ == nullptr ||
      QVIVS_ALG_Utils_CCL(alg_handle_, src, 1, kImpenetrableConnectivity, min_area_, width * height,
                          labels, stats) != 0) {
    OCR_FUNC_LOGE("QVIVS_ALG_Utils_CCL error\n");
    return kImpenetrableLabelError;
  }
  unsigned int start = 0;
  unsigned int length = 0;
  QVOP_Buffer_Read(components_);
  const auto* base = static_cast<const uint8_t*>(QVOP_Buffer_Ptr(components_));
  if (base == nullptr || QVOP_Buffer_GetActiveRange(components_, &start, &length) != 0) {
    OCR_FUNC_LOGE("QVIVS_ALG_Utils_CCL error\n");
    return kImpenetrableLabelError;
  }
  // The active range is given in bytes, so the count comes from dividing by the record size.
  const size_t count = length / sizeof(LabelInfo);
  for (size_t i = 0; i < count; ++i) {
    LabelInfo info;
    // Copying the record out avoids any need for the byte address to be aligned for LabelInfo.
    std::memcpy(&info, base + start + i * sizeof(LabelInfo), sizeof(info));
    // Sizes are end minus start, in line with the exclusive ends used elsewhere: 10 to 14 is 4
    // wide. A box exactly at the minimum is kept.
    if (info.x_end - info.x_min < min_width_ || info.y_end - info.y_min < min_height_) continue;
    rects_.push_back({info.x_min, info.y_min, info.x_end, info.y_end});
  }
  return 0;
}

int SubfuncXrayImpenetrable::Process(const qvpipe::OperatorDataMap& input,
                                     qvpipe::OperatorDataMap& output) {
  std::vector<Input> inputs;
  int ret = CollectInputs(input, {"frame", "od_out"}, &inputs);
  if (ret != 0) return ret;
  void* frame_record = nullptr;
  void* region_record = nullptr;
  ret = OneInput(inputs, "frame", &frame_record);
  if (ret == 0) ret = OneInput(inputs, "od_out", &region_record);
  if (ret != 0) return ret;
  const auto* frame = static_cast<const qvvis_pic_v2_t*>(frame_record);
  const auto* regions = static_cast<const qvpipe_output_od_t*>(region_record);
  qvpipe_output_od_t* out = nullptr;
  ret = TakeOdOutput(output, &out);
  if (ret != 0) return ret;
  if (frame == nullptr || !UsableFrame(*frame)) {
    OCR_FUNC_LOGE("impenetrable needs a frame with planes, got %p\n",
                  static_cast<const void*>(frame));
    return kXrayStreamError;
  }
  const int32_t width = frame->width;
  const int32_t height = frame->height;
  if (PrepareMask(width, height) != 0) {
    OCR_FUNC_LOGE("mask of %dx%d can not be made\n", width, height);
    return kImpenetrableLabelError;
  }
  regions_.clear();
  // No region record means the whole picture is searched. A record with zero objects is different:
  // nothing is marked, so the mask stays empty.
  if (regions == nullptr) {
    regions_.push_back({0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)});
  } else {
    for (int32_t i = 0; i < InputCount(*regions); ++i) {
      regions_.push_back(ClipRegion(regions->objects[i].rect, width, height));
    }
  }
  auto* mask = static_cast<uint8_t*>(QVOP_Matrix_Ptr(mask_, 0, 0));
  const int mask_step = QVOP_Matrix_Step(mask_);
  for (const qvpipe_rect_s16_t& region : regions_) MarkRegion(*frame, region, mask, mask_step);

  ret = Label(width, height);
  if (ret != 0) return ret;
  // Merging follows the size filter in Label, so pieces that are too small alone are gone before
  // they could join a neighbour. It also precedes the object limit, which therefore counts merged
  // boxes.
  MergeXrayRects(&rects_);
  WriteXrayImpenetrableObjects(rects_, out, max_obj_num_);
  return 0;
}

}  // namespace subfunc_xray
