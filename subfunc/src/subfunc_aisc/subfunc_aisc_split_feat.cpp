/*
 * Takes the feature from a detection or classification record, passes it through NormaliseFeature
 * and stores it in a single output feature per frame. ReadConfig sets the feature size and version
 * that AllocOutputMem needs to size and label the buffer, so it has to run first; ReleaseOutputMem
 * takes the same structure apart. Process finds the inputs and the destination, then handles the
 * detection and after it the classification. Both write to the same place, so a usable
 * classification feature replaces the detection's.
 */
#include "subfunc_aisc/subfunc_aisc_split_feat.h"

#include <cstdlib>
#include <cstring>

#include "alg_params.h"
#include "feature_vector.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "stream_lookup.h"
#include "subfunc_aisc/aisc_common.h"

namespace subfunc_aisc {
namespace {

constexpr int32_t kSplitServiceType = 15;

// Feature values are floats; a larger size would only grow every pooled
// buffer (the packager's limit of 65536 values).
constexpr int32_t kMaxSplitFeatureSize = 65536 * 4;

// Gives zeroed memory without running constructors, so it suits plain C structs, and what it
// returns must go back through std::free.
template <typename T>
T* SplitCalloc(size_t count = 1) {
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

}  // namespace

// A parse error is returned unchanged. If the text parses but has no alg_params, the call succeeds
// and both members keep their earlier values.
int SubfuncAISCSPLITFEAT::ReadConfig(std::string config) {
  OCR_FUNC_LOGI("[%s] start\n", "ReadConfig");
  rapidjson::Document document;
  const rapidjson::Value* params = nullptr;
  const int ret = ParseAlgParams(config, &document, &params);
  if (ret != 0) return ret;
  if (params == nullptr) {
    OCR_FUNC_LOGD(" Do not have alg_params\n");
  } else {
    // An absent key gives 0. Values are floats: the size is a multiple of
    // 4; absent or refused it is 0, and the creation fails (AllocOutputMem).
    feature_size_ = 0;
    feature_version_ = 0;
    TakeAlgParamInt(*params, "feature_size", 4, kMaxSplitFeatureSize, &feature_size_, 4);
    TakeAlgParamAnyInt(*params, "feature_version", &feature_version_);
  }
  OCR_FUNC_LOGI("[%s] end\n", "ReadConfig");
  return 0;
}

int SubfuncAISCSPLITFEAT::SetCreateParams(const qvpipe_create_func_ocr_tag* /*create_params*/) {
  return 0;
}

// Builds a chain of single elements: record, object, attribute array, attribute, feature output,
// feature, byte buffer. The caller owns the result and gives it back through ReleaseOutputMem.
void* SubfuncAISCSPLITFEAT::AllocOutputMem() {
  // Without a size no feature can be written: every frame would be refused
  // or report its features dropped, so the creation fails instead.
  if (!FeatureSizeUsable()) {
    OCR_FUNC_LOGE("[%s] feature_size %d: a multiple of 4 from 4 to %d is needed\n",
                  "AllocOutputMem", feature_size_, kMaxSplitFeatureSize);
    return nullptr;
  }
  auto* record = SplitCalloc<qvpipe_output_oc_t>();
  auto* entry = SplitCalloc<qvpipe_oc_object_t>();
  auto** attrs = SplitCalloc<void*>();
  auto* attr = SplitCalloc<qvpipe_attr_custom_t>();
  auto* output = SplitCalloc<qvivs_alg_cbir_p_feat_output_t>();
  auto* feat = SplitCalloc<qvivs_alg_cbir_p_feat_t>();
  // The buffer holds the head plus the values: a feature_size_ of 1024 gives 1024 bytes behind the
  // head, announced in the head as 256 floats.
  const size_t bytes = static_cast<size_t>(feature_size_) + kFeatHeadSize;
  auto* buffer = static_cast<uint8_t*>(std::calloc(bytes, 1));
  // The pointers are checked together after the last allocation. std::free accepts null, so one
  // clean-up path serves whichever allocation failed.
  if (record == nullptr || entry == nullptr || attrs == nullptr || attr == nullptr ||
      output == nullptr || feat == nullptr || buffer == nullptr) {
    std::free(buffer);
    std::free(feat);
    std::free(output);
    std::free(attr);
    std::free(attrs);
    std::free(entry);
    std::free(record);
    return nullptr;
  }
  // The head is written once, here. The split methods copy their values in behind it, so it stays
  // valid from frame to frame.
  qvpipe_feat_block_head_init(reinterpret_cast<qvpipe_feat_block_head_t*>(buffer),
                              static_cast<uint32_t>(feature_size_) / 4u, 0,
                              static_cast<uint16_t>(feature_version_));
  feat->size = 128;
  feat->length = static_cast<int32_t>(bytes);
  feat->pfeat = buffer;
  output->size = 128;
  output->kind = 1;
  output->value = feat;
  attr->size = QVPIPE_ATTR_CUSTOM_SIZE;
  attr->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
  attr->label = QVPIPE_ATTR_LABEL_FEATURE;
  attr->payload = output;
  attrs[0] = attr;
  entry->size = QVPIPE_OC_OBJECT_SIZE;
  entry->struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
  entry->attr_num = 1;
  entry->attr_array = attrs;
  record->size = QVPIPE_OUTPUT_OC_SIZE;
  record->struct_type = QVPIPE_STRUCT_TYPE_OC;
  record->meta_attr = entry;
  // This count and attr_num above must match the one-element arrays, because FindDestination and
  // ReleaseOutputMem walk the record by them.
  record->obj_num = 1;
  record->service_type = kSplitServiceType;
  return record;
}

// Frees from the innermost buffer outwards, since each pointer has to be read before the block
// that holds it is gone. It releases one attribute per object, as AllocOutputMem made, and relies
// on obj_num still having its original value. A null record is accepted.
int SubfuncAISCSPLITFEAT::ReleaseOutputMem(void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return 0;
  for (int32_t i = 0; oc->meta_attr != nullptr && i < oc->obj_num; ++i) {
    qvpipe_oc_object_t& entry = oc->meta_attr[i];
    if (entry.attr_array != nullptr) {
      auto* attr = static_cast<qvpipe_attr_custom_t*>(entry.attr_array[0]);
      if (attr != nullptr) {
        auto* output = static_cast<qvivs_alg_cbir_p_feat_output_t*>(attr->payload);
        if (output != nullptr) {
          if (output->value != nullptr) std::free(output->value->pfeat);
          std::free(output->value);
        }
        std::free(output);
      }
      std::free(attr);
    }
    std::free(entry.attr_array);
  }
  std::free(oc->meta_attr);
  std::free(oc);
  return 0;
}

int SubfuncAISCSPLITFEAT::Control(int /*cmd*/, void* /*param*/) { return 0; }

// A size of 1022 is refused because it leaves a remainder of 2 bytes, which is no whole float.
bool SubfuncAISCSPLITFEAT::FeatureSizeUsable() const {
  return feature_size_ >= 4 && feature_size_ <= kMaxSplitFeatureSize && feature_size_ % 4 == 0;
}

// Looks at the first output stream alone and reads its record as a classification record without
// checking its kind. The scan does not stop at a hit, so the last usable feature is the one
// returned. With none, the default Destination is returned and the split methods skip the copy
// when its feat is null.
SubfuncAISCSPLITFEAT::Destination SubfuncAISCSPLITFEAT::FindDestination(
    qvpipe::OperatorDataMap& output) {
  Destination dest;
  if (output.empty()) return dest;
  auto* oc = static_cast<qvpipe_output_oc_t*>(output.begin()->second.get());
  if (oc == nullptr || oc->meta_attr == nullptr) return dest;
  for (int32_t i = 0; i < oc->obj_num; ++i) {
    const qvpipe_oc_object_t& entry = oc->meta_attr[i];
    for (int32_t j = 0; entry.attr_array != nullptr && j < entry.attr_num; ++j) {
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(entry.attr_array[j]);
      if (attr == nullptr || attr->payload == nullptr) continue;
      const auto* out = static_cast<const qvivs_alg_cbir_p_feat_output_t*>(attr->payload);
      if (out->value == nullptr || out->value->pfeat == nullptr) continue;
      dest.feat = out->value;
      dest.values = reinterpret_cast<float*>(out->value->pfeat + kFeatHeadSize);
    }
  }
  return dest;
}

// Accepts exactly one feature map with exactly one tensor; anything else fails the frame with -1.
int SubfuncAISCSPLITFEAT::SplitDetection(qvpipe_output_od_t* od, const Destination& dest) {
  if (od->feat_count != 1) {
    OCR_FUNC_LOGE("feat num: %d != 1\n", od->feat_count);
    return -1;
  }
  const qvpipe_feat_map_t* blobs = od->feat_list;
  const int32_t blob_num = blobs == nullptr ? 0 : blobs->tensor_num;
  if (blob_num != 1 || blobs->tensors == nullptr) {
    OCR_FUNC_LOGE("blob num: %d != 1\n", blob_num);
    return -1;
  }
  qvpipe_tensor_t& blob = blobs->tensors[0];
  // The product is formed in 64 bits, as 65536 by 65536 would not fit in 32.
  const int64_t count = int64_t{blob.height} * blob.width;
  const int64_t bytes = count * 4;
  // The signs are tested separately because two negative sides give a positive product: -2 by -8
  // would pass as 16 values. The upper limit keeps the copy within the feature_size_ bytes behind
  // the head.
  if (blob.height < 0 || blob.width < 0 || bytes > feature_size_) {
    // Clamped just for the message, which prints a 32-bit number.
    const int64_t shown = bytes > INT32_MAX ? INT32_MAX : (bytes < INT32_MIN ? INT32_MIN : bytes);
    OCR_FUNC_LOGE("feat size out of range, %d > %d!\n", static_cast<int32_t>(shown), feature_size_);
    return -1;
  }
  const auto n = static_cast<size_t>(count);
  if (n > 0 && blob.data == nullptr) {
    OCR_FUNC_LOGE("the od feat blob data is NULL!\n");
    return -1;
  }
  // Works in place, so the input tensor itself is changed, even when there is no destination;
  // later readers of the detection record see the new values.
  if (n > 0) NormaliseFeature(blob.data, blob.data, n);
  if (dest.feat != nullptr) {
    if (n > 0) std::memcpy(dest.values, blob.data, n * sizeof(float));
    // The length follows what was written, which may be less than the configured size: a 1 by 128
    // tensor gives the head plus 512 bytes.
    dest.feat->length = static_cast<int32_t>(bytes) + kFeatHeadSize;
  }
  return 0;
}

// Unlike the detection path, an unusable attribute is logged and skipped without failing the
// frame. Each usable one overwrites the one before, so the last stays in the output.
void SubfuncAISCSPLITFEAT::SplitClassification(const qvpipe_output_oc_t* oc,
                                               const Destination& dest) {
  if (oc->meta_attr == nullptr) return;
  const auto m = static_cast<size_t>(feature_size_ / 4);
  for (int32_t i = 0; i < oc->obj_num; ++i) {
    const qvpipe_oc_object_t& entry = oc->meta_attr[i];
    for (int32_t j = 0; entry.attr_array != nullptr && j < entry.attr_num; ++j) {
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(entry.attr_array[j]);
      if (attr == nullptr) {
        OCR_FUNC_LOGE("the qvpipe_attr_custom_t meta_attr attr_array is NULL!\n");
        continue;
      }
      const auto* out = static_cast<const qvivs_alg_cbir_p_feat_output_t*>(attr->payload);
      if (out == nullptr) {
        OCR_FUNC_LOGE("the qvivs_alg_cbir_p_feat_output_t value is NULL!\n");
        continue;
      }
      const qvivs_alg_cbir_p_feat_t* feat = out->value;
      if (feat == nullptr) {
        OCR_FUNC_LOGE("the qvivs_alg_cbir_p_feat_t pfeat is NULL!\n");
        continue;
      }
      // Tested before the subtraction below, which then cannot go negative.
      if (feat->length < kFeatHeadSize) {
        OCR_FUNC_LOGE("the oc featsize %d should not be smaller than FEAT_HEAD_SIZE:%d!\n",
                      feat->length, kFeatHeadSize);
        continue;
      }
      // The buffer holds featsize bytes: fewer than feature_size after the
      // head would be read past its end.
      if (feat->length - kFeatHeadSize < feature_size_ || feat->pfeat == nullptr) {
        OCR_FUNC_LOGE("the oc featsize %d is smaller than %d + FEAT_HEAD_SIZE:%d!\n", feat->length,
                      feature_size_, kFeatHeadSize);
        continue;
      }
      // The input record is const, so the result goes to a member buffer that is reused between
      // calls. A source longer than feature_size_ contributes just its first m values.
      scratch_.resize(m);
      NormaliseFeature(reinterpret_cast<const float*>(feat->pfeat + kFeatHeadSize), scratch_.data(),
                       m);
      if (dest.feat != nullptr) {
        std::memcpy(dest.values, scratch_.data(), m * sizeof(float));
        // Set again each time because a shorter detection feature may have left a smaller length.
        dest.feat->length = feature_size_ + kFeatHeadSize;
      }
    }
  }
}

// Returns -2 when the input streams cannot be resolved and -1 for an unusable size or detection. A
// null record means its step is skipped, so a frame with neither input succeeds without writing a
// feature.
int SubfuncAISCSPLITFEAT::Process(const qvpipe::OperatorDataMap& input,
                                  qvpipe::OperatorDataMap& output) {
  // One feature is written per frame: several sources of it are refused.
  void* od_record = nullptr;
  void* oc_record = nullptr;
  if (!FindSingleStream(input, "od_out", OtherKinds::kIgnored, &od_record) ||
      !FindSingleStream(input, "oc_out", OtherKinds::kIgnored, &oc_record)) {
    return -2;
  }
  auto* od = static_cast<qvpipe_output_od_t*>(od_record);
  const auto* oc = static_cast<const qvpipe_output_oc_t*>(oc_record);
  // Only an object whose creation failed has no size (AllocOutputMem).
  if ((od != nullptr || oc != nullptr) && !FeatureSizeUsable()) {
    OCR_FUNC_LOGE("feature_size %d is not a positive multiple of 4!\n", feature_size_);
    return -1;
  }
  const Destination dest = FindDestination(output);
  if (od != nullptr) {
    const int ret = SplitDetection(od, dest);
    // A refused detection ends the frame here, before the classification is looked at.
    if (ret != 0) return ret;
  }
  if (oc != nullptr) SplitClassification(oc, dest);
  return 0;
}

}  // namespace subfunc_aisc
