/*
 * Merges the image quality results of several input streams into one output record and then
 * adjusts the merged scores by optional rules. ReadConfig switches the rules on, and
 * AllocOutputMem builds the nested record that Process later fills and ReleaseOutputMem frees.
 * Process collects the streams, updates the largest vehicle-to-picture ratio and calls
 * IQAPostProcess, which merges first and applies the rules afterwards. The picture size and that
 * ratio outlive a single call; a flush command resets the ratio.
 */
#include "subfunc_iqa/subfunc_iqa.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "alg_params.h"
#include "func_record.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "records/qvpipe_comm_flush.h"
#include "records/qvvis_pic_v2.h"
#include "stream_lookup.h"

namespace subfunc_iqa {

namespace {

constexpr int32_t kDrasticIds[] = {257, 258, 259, 264, 265, 268, 269};
constexpr int32_t kDrasticId = 771;
constexpr int32_t kFilmId = 519;
constexpr int32_t kClarityId = 257;
constexpr int32_t kCarIds[] = {268, 269};
// Compared strictly: 50 does not count as high, 51 does. The replacement scores 51 to 56 used by
// the rules below therefore all stay above it.
constexpr int32_t kRuleThreshold = 50;

// Counts of input arrays: a missing array counts nothing.
int32_t GlobalCount(const VqaResult& result) {
  return result.globals == nullptr ? 0 : std::max(result.global_num, 0);
}
// A negative count is read as zero too.
int32_t PatchCount(const VqaResult& result) {
  return result.patch_outputs == nullptr ? 0 : std::max(result.patch_outputs_num, 0);
}
int32_t PatchIndicatorCount(const VqaPatchResult& patch) {
  return patch.indicators == nullptr ? 0 : std::max(patch.indicator_num, 0);
}

template <size_t N>
bool IsOneOf(int32_t id, const int32_t (&ids)[N]) {
  return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// The result hanging from the output's object, or null.
VqaResult* OutputResult(qvpipe_output_func_ocr_t* out) {
  if (out->objects == nullptr || out->objects[0].attr_array == nullptr) return nullptr;
  const auto* attr = static_cast<const qvpipe_attr_custom_t*>(out->objects[0].attr_array[0]);
  if (attr == nullptr || attr->payload == nullptr) return nullptr;
  return static_cast<qvpipe_output_vqa_t*>(attr->payload)->result;
}

// Checks nothing on the way, so it may be called only after OutputResult has returned non-null for
// the same record.
qvpipe_output_vqa_t* OutputValue(qvpipe_output_func_ocr_t* out) {
  const auto* attr = static_cast<const qvpipe_attr_custom_t*>(out->objects[0].attr_array[0]);
  return static_cast<qvpipe_output_vqa_t*>(attr->payload);
}

// The zeroing matters: ReleaseOutputMem recognises the parts that were never made by their null
// pointers.
template <typename T>
T* Zeroed(size_t count) {
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

}  // namespace

// A parse failure is returned unchanged. Without alg_params the switches keep their current values
// and the call still succeeds.
int SubfuncIQA::ReadConfig(std::string config) {
  OCR_FUNC_LOGI("[%s] start\n", "ReadConfig");
  rapidjson::Document document;
  const rapidjson::Value* params = nullptr;
  const int ret = ParseAlgParams(config, &document, &params);
  if (ret != 0) return ret;
  if (params == nullptr) {
    OCR_FUNC_LOGD(" Do not have alg_params\n");
  } else {
    TakeAlgParamAnyInt(*params, "is_drastic", &is_drastic_);
    TakeAlgParamAnyInt(*params, "is_film2clarity", &is_film2clarity_);
    TakeAlgParamAnyInt(*params, "carfilter", &carfilter_);
  }
  OCR_FUNC_LOGI("[%s] end\n", "ReadConfig");
  return 0;
}

// Builds the chain from the record's object through its attribute array, custom attribute and
// value to the result with its global and patch arrays. All arrays get their full fixed capacity,
// so merging never allocates. Returns null if any step fails.
void* SubfuncIQA::AllocOutputMem() {
  qvpipe_output_func_ocr_t* out = NewFuncRecord(kResultKind, 1);
  if (out == nullptr) return nullptr;
  out->struct_type = kStructType;
  out->obj_num = 1;
  qvpipe_func_ocr_object_t& object = out->objects[0];
  object.attr_array = Zeroed<void*>(1);
  if (object.attr_array == nullptr) {
    ReleaseOutputMem(out);
    return nullptr;
  }
  object.attr_num = 1;
  auto* attr = Zeroed<qvpipe_attr_custom_t>(1);
  // Each new block is hooked into its parent before it is tested, so ReleaseOutputMem can reach
  // whatever exists when a later allocation fails.
  object.attr_array[0] = attr;
  if (attr == nullptr) {
    ReleaseOutputMem(out);
    return nullptr;
  }
  attr->size = QVPIPE_ATTR_CUSTOM_SIZE;
  attr->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
  attr->label = QVPIPE_ATTR_LABEL_IMAGE_QUALITY;
  auto* value = Zeroed<qvpipe_output_vqa_t>(1);
  attr->payload = value;
  if (value == nullptr) {
    ReleaseOutputMem(out);
    return nullptr;
  }
  value->count = 1;
  VqaResult* result = value->result = Zeroed<VqaResult>(1);
  if (result == nullptr) {
    ReleaseOutputMem(out);
    return nullptr;
  }
  result->globals = Zeroed<QualityIndicator>(kMaxIndicators);
  result->patch_outputs = Zeroed<VqaPatchResult>(kMaxPatches);
  if (result->globals == nullptr || result->patch_outputs == nullptr) {
    ReleaseOutputMem(out);
    return nullptr;
  }
  for (int32_t p = 0; p < kMaxPatches; ++p) {
    result->patch_outputs[p].indicators = Zeroed<QualityIndicator>(kMaxIndicators);
    if (result->patch_outputs[p].indicators == nullptr) {
      ReleaseOutputMem(out);
      return nullptr;
    }
  }
  return out;
}

// Takes a complete or half-built record from AllocOutputMem; null is accepted and does nothing.
int SubfuncIQA::ReleaseOutputMem(void* record) {
  auto* out = static_cast<qvpipe_output_func_ocr_t*>(record);
  if (out == nullptr) return 0;
  // Frees what a failed allocation got as far as making.
  if (out->objects != nullptr && out->objects[0].attr_array != nullptr) {
    auto* attr = static_cast<qvpipe_attr_custom_t*>(out->objects[0].attr_array[0]);
    auto* value = attr == nullptr ? nullptr : static_cast<qvpipe_output_vqa_t*>(attr->payload);
    VqaResult* result = value == nullptr ? nullptr : value->result;
    if (result != nullptr) {
      if (result->patch_outputs != nullptr) {
        // Walks the full capacity rather than patch_outputs_num, which holds just the patches of
        // the last merge. Entries never allocated are null, and freeing null has no effect.
        for (int32_t p = 0; p < kMaxPatches; ++p) std::free(result->patch_outputs[p].indicators);
      }
      std::free(result->patch_outputs);
      std::free(result->globals);
    }
    // Parents go after their children, because each pointer below is reached through the block
    // above it.
    std::free(result);
    std::free(value);
    std::free(attr);
    std::free(out->objects[0].attr_array);
  }
  FreeFuncRecord(out);
  return 0;
}

// A flush forgets the largest vehicle ratio but keeps the last picture size. Other commands are
// ignored and also return 0.
int SubfuncIQA::Control(int cmd, void* /*param*/) {
  if (cmd == QVPIPE_CMD_COMM_FLUSH) {
    OCR_FUNC_LOGW("[SubfuncIQA] QVPIPE_CMD_COMM_FLUSH\n");
    truck_ratio_ = 0.0f;
  }
  return 0;
}

// Process clears the flag at its start, so one call logs at most one capacity warning, whichever
// limit is hit first.
void SubfuncIQA::WarnCapacity(const char* what, int32_t capacity) {
  if (capacity_warned_) return;
  capacity_warned_ = true;
  OCR_FUNC_LOGW("[SubfuncIQA] more than %d %s, the rest is dropped\n", capacity, what);
}

// Returns -2 for an unsupported output stream, for a failed single-stream lookup, for a missing
// output record or when there is nothing to merge; otherwise 0.
int SubfuncIQA::Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) {
  input_num_ = 0;
  capacity_warned_ = false;
  // The vehicles are measured against the picture size, so every input is
  // collected first: the map's order must not decide the size they see, nor
  // which of several "od_out" records is measured.
  vehicles_.clear();
  for (const auto& entry : input) {
    // An unexpected input stream is only logged, whereas an unexpected output stream below ends
    // the call.
    if (IsStreamName(entry.first) &&
        !IsStreamOfKinds(entry.first, {"vqa_out", "frame", "od_out"})) {
      OCR_FUNC_LOGW("input_type_name:[%s] is unnecessary\n", StreamKind(entry.first).c_str());
    }
  }
  for (const auto& entry : output) {
    if (!IsStreamName(entry.first)) {
      OCR_FUNC_LOGW("output_type_name [%s] format wrong.\n", entry.first.c_str());
    } else if (!IsStreamOfKind(entry.first, "func_out")) {
      OCR_FUNC_LOGE("output_type_name [%s] not supported\n", entry.first.c_str());
      return -2;
    }
  }
  // The picture and the output are one each; every quality result and
  // every vehicle record is read, in the order of the stream names. A null
  // picture is no picture: it leaves the size of the last one.
  std::vector<NamedStream> pictures = StreamsOfKind(input, "frame");
  pictures.erase(std::remove_if(pictures.begin(), pictures.end(),
                                [](const NamedStream& s) { return s.record == nullptr; }),
                 pictures.end());
  void* picture_record = nullptr;
  void* out_record = nullptr;
  if (!TakeSingleStream(pictures, "frame", &picture_record) ||
      !FindSingleStream(output, "func_out", OtherKinds::kIgnored, &out_record)) {
    return -2;
  }
  for (const NamedStream& stream : StreamsOfKind(input, "vqa_out")) {
    const auto* vqa = static_cast<const qvpipe_output_vqa_t*>(stream.record);
    if (vqa == nullptr || vqa->result == nullptr) {
      OCR_FUNC_LOGW("[SubfuncIQA] vqa_out without result, skipped\n");
    } else if (input_num_ == kMaxInputs) {
      WarnCapacity("vqa_out inputs", kMaxInputs);
    } else {
      // The pointers are borrowed from the input map. Order matters: the first one kept supplies
      // the patch layout and the count of the output.
      inputs_[static_cast<size_t>(input_num_++)] = vqa;
    }
  }
  const auto* picture = static_cast<const qvvis_pic_v2_t*>(picture_record);
  if (picture != nullptr) {
    origin_width_ = picture->width;
    origin_height_ = picture->height;
    OCR_FUNC_LOGD("[SubfuncIQA] origin_width_:%d, origin_height_:%d\n", origin_width_,
                  origin_height_);
  }
  for (const NamedStream& stream : StreamsOfKind(input, "od_out")) {
    if (stream.record != nullptr) {
      vehicles_.push_back(static_cast<const qvpipe_output_od_t*>(stream.record));
    }
  }
  // Must follow the picture block above, which sets the size the ratio is measured against. It
  // also runs before the output record is checked, so the ratio advances even if this call then
  // fails.
  if (carfilter_ != 0) {
    for (const qvpipe_output_od_t* vehicles : vehicles_) UpdateTruckRatio(*vehicles);
  }
  auto* out = static_cast<qvpipe_output_func_ocr_t*>(out_record);
  if (out == nullptr) {
    OCR_FUNC_LOGE("frame without %s record!\n", "func_out");
    return -2;
  }
  return IQAPostProcess(out);
}

// Raises truck_ratio_ to the largest share of the picture that a vehicle box covers. It is a
// running maximum over calls, so a large vehicle keeps its effect after it has left the picture.
void SubfuncIQA::UpdateTruckRatio(const qvpipe_output_od_t& od) {
  // Before any picture the size is unknown: a ratio against 0 x 0 would be
  // the vehicle's area and stay the maximum until a flush.
  if (origin_width_ <= 0 || origin_height_ <= 0) return;
  const int32_t objects = od.objects == nullptr ? 0 : od.num;
  for (int32_t i = 0; i < objects; ++i) {
    const qvpipe_rect_s16_t& rect = od.objects[i].rect;
    const int32_t width = rect.right - rect.left;
    const int32_t height = rect.bottom - rect.top;
    OCR_FUNC_LOGD("rect_width = %d, rect_height = %d\n", width, height);
    OCR_FUNC_LOGD("origin width = %d, origin height = %d\n", origin_width_, origin_height_);
    // In double: 16-bit sides and frame sizes overflow 32-bit products.
    const double area = static_cast<double>(width) * static_cast<double>(height);
    const double frame = static_cast<double>(origin_width_) * static_cast<double>(origin_height_);
    // The added constant barely shifts the result: a 960 x 540 box in a 1920 x 1080 picture gives
    // 518400 / 2073601, about 0.25.
    const auto ratio = static_cast<float>(area / (frame + 1.000001));
    if (ratio >= truck_ratio_) truck_ratio_ = ratio;
  }
  OCR_FUNC_LOGD("[SubfuncIQA] truck_ratio_:%f\n", static_cast<double>(truck_ratio_));
}

// Merges the collected inputs into the output and runs the enabled rules. It needs a complete
// record and at least one input, otherwise it returns -2.
int SubfuncIQA::IQAPostProcess(qvpipe_output_func_ocr_t* out) {
  out->obj_num = 1;
  if (out->objects != nullptr) out->objects[0].attr_num = 1;
  VqaResult* result = OutputResult(out);
  if (result == nullptr || input_num_ == 0) {
    OCR_FUNC_LOGE(result == nullptr ? "IQAPostProcess vqa_output_out is NULL!\n"
                                    : "IQAPostProcess in_num is 0!\n");
    OCR_FUNC_LOGE("SubfuncIQA ERROR:%d!\n", -2);
    return -2;
  }
  // Merging appends at the current counts, so these and the patch counts below must start from
  // zero or scores of an earlier call would remain.
  result->global_num = 0;
  result->global_word = 0;
  const int32_t first_patches = PatchCount(*inputs_[0]->result);
  if (first_patches > kMaxPatches) WarnCapacity("patches", kMaxPatches);
  // The first input fixes the number of patches. If it has none, the patches of later inputs do
  // not match and are dropped.
  result->patch_outputs_num = std::min(first_patches, kMaxPatches);
  for (int32_t p = 0; p < kMaxPatches; ++p) result->patch_outputs[p].indicator_num = 0;

  for (int k = 0; k < input_num_; ++k) {
    const VqaResult& in = *inputs_[static_cast<size_t>(k)]->result;
    MergeIndicators(in.globals, GlobalCount(in), result->globals, &result->global_num);
    // An input without patches still contributes its global scores and is not reported as a
    // mismatch.
    if (PatchCount(in) == 0) continue;
    MergeInputPatches(k, in, result);
  }
  OutputValue(out)->count = inputs_[0]->count;

  // This must come before the film rule, which can set id 257 to 56; that id is on the drastic
  // list and would then be counted as high.
  if (is_drastic_ != 0) ApplyDrastic(result);
  if (is_film2clarity_ != 0) {
    if (result->global_num < 1) return 0;
    ApplyFilm2Clarity(result);
  }
  if (carfilter_ != 0 && result->global_num >= 1) ApplyCarFilter(result);
  return 0;
}

// Input 0 defines the id and type of each patch, and later inputs have to agree position by
// position. Both counts are capped at kMaxPatches before the comparison, so two oversized inputs
// still match.
void SubfuncIQA::MergeInputPatches(int k, const VqaResult& in, VqaResult* out) {
  const int32_t patches = std::min(PatchCount(in), kMaxPatches);
  if (k > 0 && patches != out->patch_outputs_num) {
    OCR_FUNC_LOGE("patch_outputs_num unequal!(%d != %d)\n", out->patch_outputs_num, patches);
    return;
  }
  for (int32_t p = 0; p < patches; ++p) {
    const VqaPatchResult& from = in.patch_outputs[p];
    VqaPatchResult& to = out->patch_outputs[p];
    if (k == 0) {
      to.patch_id = from.patch_id;
      to.patch_type = from.patch_type;
    } else if (from.patch_id != to.patch_id) {
      OCR_FUNC_LOGE("patch id unequal!(%d !- %d)\n", to.patch_id, from.patch_id);
      // Patches merged before the mismatch are kept: if position 1 of three differs, patch 0 has
      // been merged while 1 and 2 are left out.
      return;
    } else if (from.patch_type != to.patch_type) {
      OCR_FUNC_LOGE("patch type unequal!(%d !- %d)\n", to.patch_type, from.patch_type);
      return;
    }
    MergeIndicators(from.indicators, PatchIndicatorCount(from), to.indicators, &to.indicator_num);
  }
}

// Keeps one entry per id with the highest value seen. Merging 257:70 and 519:10 into a list
// holding 257:40 gives 257:70 and 519:10. The destination needs room for kMaxIndicators entries.
void SubfuncIQA::MergeIndicators(const QualityIndicator* src, int32_t src_num,
                                 QualityIndicator* dst, int32_t* dst_num) {
  for (int32_t s = 0; s < src_num; ++s) {
    const QualityIndicator& from = src[s];
    // Recomputed for each source entry because the list grows, so ids repeated within a single
    // source are found as well.
    QualityIndicator* const end = dst + *dst_num;
    QualityIndicator* same = std::find_if(
        dst, end, [&from](const QualityIndicator& held) { return held.id == from.id; });
    if (same != end) {
      same->value = std::max(same->value, from.value);
      OCR_FUNC_LOGW("Merge indictor repeate!\n");
      OCR_FUNC_LOGW("indictor  repeate:[%d]!\n", from.id);
    } else if (*dst_num == kMaxIndicators) {
      WarnCapacity("indicators", kMaxIndicators);
    } else {
      dst[*dst_num].id = from.id;
      dst[*dst_num].value = from.value;
      ++*dst_num;
    }
  }
}

// Appends a summary score: 100 if at least three of the listed ids are above the threshold,
// otherwise 0. Merging has made ids unique, so three hits are three different indicators.
void SubfuncIQA::ApplyDrastic(VqaResult* out) {
  int32_t high = 0;
  for (int32_t i = 0; i < out->global_num; ++i) {
    const QualityIndicator& held = out->globals[i];
    if (held.value > kRuleThreshold && IsOneOf(held.id, kDrasticIds)) ++high;
  }
  // A full list is left as it is, without the summary entry.
  if (out->global_num == kMaxIndicators) {
    WarnCapacity("indicators", kMaxIndicators);
    return;
  }
  QualityIndicator& added = out->globals[out->global_num];
  added.id = kDrasticId;
  added.value = high >= 3 ? 100 : 0;
  ++out->global_num;
}

void SubfuncIQA::ApplyFilm2Clarity(VqaResult* out) const {
  int32_t film = 0;
  for (int32_t i = 0; i < out->global_num; ++i) {
    if (out->globals[i].id != kFilmId) continue;
    film = out->globals[i].value;
    // The film score is cleared whether or not it is high enough to alter the clarity score.
    out->globals[i].value = 0;
  }
  // A film score of 61 triggers the replacement, 60 does not.
  if (film <= 60) return;
  for (int32_t i = 0; i < out->global_num; ++i) {
    // The value is set, not raised, so a clarity score of 90 falls to 56. Without such an entry
    // nothing is added, and patch scores are left alone.
    if (out->globals[i].id == kClarityId) out->globals[i].value = 56;
  }
}

// Replaces scores above the threshold with a step that falls as the largest vehicle grows: a ratio
// of 0.25 gives 54 and 0.6 gives 51. At 0.06 or less the score is unchanged.
void SubfuncIQA::ApplyCarFilter(VqaResult* out) const {
  // Widened to double for the steps below 0.5. A float 0.4 is slightly more than the double 0.4,
  // so it already falls in the 52 step.
  const double ratio = truck_ratio_;
  for (int32_t i = 0; i < out->global_num; ++i) {
    QualityIndicator& held = out->globals[i];
    if (!IsOneOf(held.id, kCarIds) || held.value <= kRuleThreshold) continue;
    if (truck_ratio_ > 0.5f) {
      held.value = 51;
    } else if (ratio > 0.4) {
      held.value = 52;
    } else if (ratio > 0.3) {
      held.value = 53;
    } else if (ratio > 0.2) {
      held.value = 54;
    } else if (ratio > 0.06) {
      held.value = 55;
    }
  }
}

}  // namespace subfunc_iqa
