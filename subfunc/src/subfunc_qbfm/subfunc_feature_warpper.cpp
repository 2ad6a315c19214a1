/*
 * Packs the feature tensors of detected objects into preallocated records, in one of two layouts
 * picked by output_mode_. Mode 0 copies raw values along with the object's types; mode 1 writes a
 * head followed by normalised values, and package_stage_ decides which source and class data go
 * with them. ReadConfig and SetCreateParams have to come before AllocOutputMem, since buffer sizes
 * follow feat_size_ and the allocation needs the memory handle. Process then fits each frame into
 * those fixed buffers: FeatureCount caps the objects and BlobValueCount caps the values taken from
 * a tensor.
 */
#include "subfunc_qbfm/subfunc_feature_warpper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alg_params.h"
#include "feature_vector.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "stream_lookup.h"
#include "subfunc_qbfm/qbfm_common.h"

namespace subfunc_qbfm {
namespace {

constexpr const char* kWarpperName = "qbfm_warpper";
constexpr int32_t kFuncoutServiceWord = 24;
constexpr int32_t kOCoutServiceType = 15;
constexpr int32_t kOCoutAttrSlots = 5;
constexpr int32_t kMissingRecord = -7002;
constexpr int32_t kDefaultClass = 96;
constexpr float kClassConfidence = 100.0f;
constexpr int32_t kHeadSize = QVPIPE_FEAT_BLOCK_HEAD_SIZE;
// The allocators cast buffer sizes to int32_t with no run-time check, and this bound is what
// permits it. It covers the larger layout, with ten extra floats per feature, summed over all
// features. The uint64_t operand keeps the product from wrapping before it is compared.
static_assert(uint64_t{SubfuncFeatureWarpper::kMaxFeatSize + 10} * sizeof(float) *
                      SubfuncFeatureWarpper::kMaxFeatures <=
                  INT32_MAX,
              "feature sizes must fit the records' 32-bit length words");
// Slot k of each entry gets label k. PackageOCout finds the class attributes by these labels, and
// the last two slots lie outside the attr_num of 3 or 1 that it sets.
constexpr int32_t kOCoutLabels[kOCoutAttrSlots] = {
    QVPIPE_ATTR_LABEL_FEATURE, QVPIPE_ATTR_LABEL_OBJ_CLASS, QVPIPE_ATTR_LABEL_CLASS, 0, 0};

// The source record of detected object i when it is a detection object.
const qvpipe_od_object_t* WarpperSource(const qvpipe_output_od_t* od, int32_t i) {
  if (od->objects == nullptr || i >= od->num) return nullptr;
  const void* source = od->objects[i].source_info;
  if (source == nullptr || QVIVS_STRUCT_TYPE(source) != QVPIPE_STRUCT_TYPE_OD_OBJECT)
    return nullptr;
  return static_cast<const qvpipe_od_object_t*>(source);
}

// The index is not checked here; both callers keep it below the result of FeatureCount, which is
// never above a positive feat_count. On null their tensor loops run zero times.
const qvpipe_feat_map_t* WarpperBlobs(const qvpipe_output_od_t* od, int32_t i) {
  if (od->feat_list == nullptr) return nullptr;
  const qvpipe_feat_map_t* blobs = &od->feat_list[i];
  return blobs->tensors == nullptr ? nullptr : blobs;
}

// A null confidence leaves the stored one as it was. The memcpy keeps the float's bits unconverted
// whatever the element type of confs.
void SetClassAttr(void* record, int32_t value, const float* confidence) {
  auto* attr = static_cast<qvpipe_attr_multi_sint32_t*>(record);
  attr->length = 1;
  if (attr->values != nullptr) attr->values[0] = value;
  if (confidence != nullptr && attr->confs != nullptr)
    std::memcpy(&attr->confs[0], confidence, sizeof(float));
}

}  // namespace

// Text that cannot be parsed gives -11, while a config without parameters is accepted. feat_size_
// and output_mode_ must not change once output memory exists, because the buffer sizes and the
// release path depend on them.
int SubfuncFeatureWarpper::ReadConfig(std::string config) {
  rapidjson::Document document;
  const rapidjson::Value* params = nullptr;
  if (ParseAlgParams(config, &document, &params) != 0) return -11;
  if (params == nullptr) return 0;
  // A refused member keeps its default; the other members are still read.
  TakeAlgParamInt(*params, "feat_size", 1, kMaxFeatSize, &feat_size_);
  // The head carries the low 16 bits of the version.
  int32_t version = feat_version_;
  // Read as a full int and then cut to 16 bits, so 65537 is stored as 1 and -1 as 65535.
  TakeAlgParamAnyInt(*params, "feat_version", &version);
  feat_version_ = static_cast<uint16_t>(version);
  TakeAlgParamAnyInt(*params, "package_stage", &package_stage_);
  TakeAlgParamAnyInt(*params, "output_mode", &output_mode_);
  return 0;
}

// A failure goes back to the caller: the buffers nested in both kinds of output record come from
// mem_, and AllocOutputMem returns null without its handle.
int SubfuncFeatureWarpper::SetCreateParams(const qvpipe_create_func_ocr_tag* /*create_params*/) {
  return mem_.Create(kWarpperName);
}

void* SubfuncFeatureWarpper::AllocOutputMem() {
  if (feat_size_ <= 0 || mem_.handle() == nullptr) {
    OCR_FUNC_LOGE("[%s] feat_size %d or memory handle unusable\n", "AllocOutputMem", feat_size_);
    return nullptr;
  }
  if (output_mode_ == 0) return AllocFuncout();
  if (output_mode_ == 1) return AllocOCout();
  return nullptr;
}

// Builds kMaxFeatures objects up front, each with one custom attribute that leads to one block of
// feat_size_ floats, so Process only has to copy. With feat_size_ 512 each data buffer takes 2048
// bytes.
qvpipe_output_func_ocr_t* SubfuncFeatureWarpper::AllocFuncout() {
  auto* record =
      static_cast<qvpipe_output_func_ocr_t*>(std::calloc(1, sizeof(qvpipe_output_func_ocr_t)));
  if (record == nullptr) return nullptr;
  record->service_type = kFuncoutServiceWord;
  record->objects = static_cast<qvpipe_func_ocr_object_t*>(
      mem_.Calloc(sizeof(qvpipe_func_ocr_object_t) * kMaxFeatures));
  bool complete = record->objects != nullptr;
  const size_t block_bytes = static_cast<size_t>(feat_size_) * sizeof(float);
  for (int32_t i = 0; complete && i < kMaxFeatures; ++i) {
    qvpipe_func_ocr_object_t& object = record->objects[i];
    object.attr_num = 1;
    object.attr_array = static_cast<void**>(mem_.Calloc(sizeof(void*)));
    auto* attr = static_cast<qvpipe_attr_custom_t*>(mem_.Calloc(sizeof(qvpipe_attr_custom_t)));
    auto* block = static_cast<qvpipe_feature_block_t*>(mem_.Calloc(sizeof(qvpipe_feature_block_t)));
    auto* data = static_cast<float*>(mem_.Calloc(block_bytes));
    if (object.attr_array != nullptr) object.attr_array[0] = attr;
    if (attr != nullptr) attr->payload = block;
    if (block != nullptr) block->data = data;
    complete =
        object.attr_array != nullptr && attr != nullptr && block != nullptr && data != nullptr;
    if (!complete) {
      mem_.Free(data);
      mem_.Free(block);
      mem_.Free(attr);
      break;
    }
    attr->size = QVPIPE_ATTR_CUSTOM_SIZE;
    attr->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr->label = QVPIPE_ATTR_LABEL_FEAT_BLOCK;
    block->size = QVPIPE_FEATURE_BLOCK_SIZE;
    // Starts as the capacity in bytes; PackageFuncout replaces it with the number of bytes it
    // copied.
    block->length = static_cast<int32_t>(block_bytes);
    block->kind = 1;
    block->layout = 0;
  }
  if (!complete) {
    FreeFuncout(record);
    return nullptr;
  }
  return record;
}

void SubfuncFeatureWarpper::FreeFuncout(qvpipe_output_func_ocr_t* record) {
  // Covers all kMaxFeatures slots and not obj_num, which follows the current frame. Children go
  // before parents, because each pointer is read out of the block above it.
  for (int32_t i = 0; record->objects != nullptr && i < kMaxFeatures; ++i) {
    void** attrs = record->objects[i].attr_array;
    if (attrs == nullptr) continue;
    auto* attr = static_cast<qvpipe_attr_custom_t*>(attrs[0]);
    if (attr != nullptr) {
      auto* block = static_cast<qvpipe_feature_block_t*>(attr->payload);
      if (block != nullptr) mem_.Free(block->data);
      mem_.Free(block);
    }
    mem_.Free(attr);
    mem_.Free(attrs);
  }
  mem_.Free(record->objects);
  std::free(record);
}

qvpipe_output_oc_t* SubfuncFeatureWarpper::AllocOCout() {
  auto* record = static_cast<qvpipe_output_oc_t*>(std::calloc(1, sizeof(qvpipe_output_oc_t)));
  if (record == nullptr) return nullptr;
  record->service_type = kOCoutServiceType;
  record->meta_attr =
      static_cast<qvpipe_oc_object_t*>(mem_.Calloc(sizeof(qvpipe_oc_object_t) * kMaxFeatures));
  bool complete = record->meta_attr != nullptr;
  // The ten extra floats, 40 bytes, make room for the head that PackageOCout writes in front of
  // the values, so kHeadSize must not exceed 40. With feat_size_ 512 the buffer is 522 * 4 = 2088
  // bytes.
  const size_t buffer_bytes = (static_cast<size_t>(feat_size_) + 10) * sizeof(float);
  for (int32_t i = 0; complete && i < kMaxFeatures; ++i) {
    qvpipe_oc_object_t& entry = record->meta_attr[i];
    entry.attr_num = 1;
    entry.attr_array = static_cast<void**>(mem_.Calloc(sizeof(void*) * kOCoutAttrSlots));
    if (entry.attr_array == nullptr) {
      complete = false;
      break;
    }
    auto* feature = static_cast<qvpipe_attr_custom_t*>(mem_.Calloc(sizeof(qvpipe_attr_custom_t)));
    // Each new block is hooked into the record before its null test, here and in the steps below,
    // so FreeOCout can reach what was already built when a later step fails. This needs the parent
    // blocks to come zeroed.
    entry.attr_array[0] = feature;
    if (feature == nullptr) {
      complete = false;
      break;
    }
    feature->size = QVPIPE_ATTR_CUSTOM_SIZE;
    feature->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    feature->label = QVPIPE_ATTR_LABEL_FEATURE;
    auto* output = static_cast<qvivs_alg_cbir_p_feat_output_t*>(
        mem_.Calloc(sizeof(qvivs_alg_cbir_p_feat_output_t)));
    feature->payload = output;
    if (output == nullptr) {
      complete = false;
      break;
    }
    output->size = 128;
    output->kind = 1;
    output->value =
        static_cast<qvivs_alg_cbir_p_feat_t*>(mem_.Calloc(sizeof(qvivs_alg_cbir_p_feat_t)));
    if (output->value == nullptr) {
      complete = false;
      break;
    }
    output->value->size = 128;
    output->value->length = static_cast<int32_t>(buffer_bytes);
    output->value->pfeat = static_cast<uint8_t*>(mem_.Calloc(buffer_bytes));
    complete = output->value->pfeat != nullptr;
    for (int32_t k = 1; complete && k < kOCoutAttrSlots; ++k) {
      entry.attr_array[k] = mem_.NewMultiAttr(kOCoutLabels[k]);
      complete = entry.attr_array[k] != nullptr;
    }
  }
  if (!complete) {
    FreeOCout(record);
    return nullptr;
  }
  return record;
}

void SubfuncFeatureWarpper::FreeOCout(qvpipe_output_oc_t* record) {
  for (int32_t i = 0; record->meta_attr != nullptr && i < kMaxFeatures; ++i) {
    void** attrs = record->meta_attr[i].attr_array;
    if (attrs == nullptr) continue;
    auto* feature = static_cast<qvpipe_attr_custom_t*>(attrs[0]);
    if (feature != nullptr) {
      auto* output = static_cast<qvivs_alg_cbir_p_feat_output_t*>(feature->payload);
      if (output != nullptr && output->value != nullptr) {
        mem_.Free(output->value->pfeat);
        mem_.Free(output->value);
      }
      mem_.Free(output);
      mem_.Free(feature);
    }
    // Slot 0 is the custom attribute released above; the other slots came from NewMultiAttr and go
    // back through its counterpart.
    for (int32_t k = 1; k < kOCoutAttrSlots; ++k) mem_.FreeMultiAttr(attrs[k]);
    mem_.Free(attrs);
  }
  mem_.Free(record->meta_attr);
  std::free(record);
}

// Picks the routine by output_mode_ alone, as the untyped record is not inspected. A mode that
// differs from the one at allocation would walk the record with the wrong layout.
int SubfuncFeatureWarpper::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  if (output_mode_ == 0) FreeFuncout(static_cast<qvpipe_output_func_ocr_t*>(record));
  if (output_mode_ == 1) FreeOCout(static_cast<qvpipe_output_oc_t*>(record));
  return 0;
}

int SubfuncFeatureWarpper::Control(int /*cmd*/, void* /*param*/) { return 0; }

// Limits the frame to the kMaxFeatures slots the records were built with, keeping the first ones.
// A negative count is treated as 0, so the packaging loops do not run.
int32_t SubfuncFeatureWarpper::FeatureCount(const qvpipe_output_od_t* od) const {
  if (od->feat_count > kMaxFeatures) {
    OCR_FUNC_LOGW("[%s] feat_num %d > %d, packaging the first %d\n", "Process", od->feat_count,
                  kMaxFeatures, kMaxFeatures);
    return kMaxFeatures;
  }
  return od->feat_count < 0 ? 0 : od->feat_count;
}

size_t SubfuncFeatureWarpper::BlobValueCount(const qvpipe_tensor_t& blob) const {
  if (blob.height <= 0 || blob.stride <= 0 || blob.channels <= 0) return 0;
  // Uses the stride, so any row padding counts as values too. The first factor is widened to 64
  // bits, so 65536 x 65536 x 1 does not wrap to 0 as it would in 32 bits.
  const uint64_t count =
      uint64_t(uint32_t(blob.height)) * uint32_t(blob.stride) * uint32_t(blob.channels);
  const auto limit = static_cast<uint64_t>(feat_size_);
  if (count > limit) {
    OCR_FUNC_LOGW("[%s] blob values %llu > feat_size %d, copying %d\n", "Package",
                  static_cast<unsigned long long>(count), feat_size_, feat_size_);
    // This cap keeps the writes of both package methods inside their buffers. With feat_size_ 512,
    // a 1 x 600 x 1 tensor yields its first 512 values and a warning.
    return static_cast<size_t>(limit);
  }
  return static_cast<size_t>(count);
}

// Fills the record in place and allocates nothing. Each object needs a source record for its
// types; the first one without ends the packaging, and the objects before it stay filled.
int SubfuncFeatureWarpper::PackageFuncout(const qvpipe_output_od_t* od,
                                          qvpipe_output_func_ocr_t* out) {
  const int32_t feat_num = FeatureCount(od);
  out->obj_num = feat_num;
  out->service_type = kFuncoutServiceWord;
  for (int32_t i = 0; i < feat_num; ++i) {
    const qvpipe_od_object_t* source = WarpperSource(od, i);
    if (source == nullptr) {
      OCR_FUNC_LOGE("[%s] Source Pointer is NULL", "PackageFuncout");
      return kMissingRecord;
    }
    qvpipe_func_ocr_object_t& object = out->objects[i];
    object.coarse_type = source->coarse_type;
    object.sub_type = source->sub_type;
    qvpipe_feature_block_t* block = nullptr;
    // The block is looked up by type and label, not by slot. If several attributes match, the last
    // one wins.
    for (int32_t k = 0; object.attr_array != nullptr && k < object.attr_num; ++k) {
      auto* attr = static_cast<qvpipe_attr_custom_t*>(object.attr_array[k]);
      if (attr != nullptr && attr->struct_type == QVPIPE_ATTR_TYPE_CUSTOM &&
          attr->label == QVPIPE_ATTR_LABEL_FEAT_BLOCK)
        block = static_cast<qvpipe_feature_block_t*>(attr->payload);
    }
    if (block == nullptr) {
      OCR_FUNC_LOGE("[%s] Attr Pointer is NULL", "PackageFuncout");
      return kMissingRecord;
    }
    const qvpipe_feat_map_t* blobs = WarpperBlobs(od, i);
    // Each tensor is written to the start of the same block, so with several tensors the last one
    // sets the length and overwrites the earlier values.
    for (int32_t b = 0; blobs != nullptr && b < blobs->tensor_num; ++b) {
      const qvpipe_tensor_t& blob = blobs->tensors[b];
      const size_t n = blob.data == nullptr ? 0 : BlobValueCount(blob);
      block->kind = 1;
      block->layout = 0;
      // Counted in bytes, so 128 values give 512. A tensor with null data or a size of zero or
      // less gives length 0 and copies nothing.
      block->length = static_cast<int32_t>(n * sizeof(float));
      if (n > 0 && block->data != nullptr) std::memcpy(block->data, blob.data, n * sizeof(float));
    }
  }
  return 0;
}

// Which attributes are filled depends on the stage: stage 0 exposes the feature and both class
// attributes, stage 1 the feature only. The class attributes stay allocated in either case.
int SubfuncFeatureWarpper::PackageOCout(const qvpipe_output_od_t* od, qvpipe_output_oc_t* out) {
  const int32_t feat_num = FeatureCount(od);
  out->obj_num = feat_num;
  out->service_type = kOCoutServiceType;
  for (int32_t i = 0; i < feat_num; ++i) {
    qvpipe_oc_object_t& entry = out->meta_attr[i];
    int32_t first_class = kDefaultClass;
    int32_t second_class = 0;
    if (package_stage_ == 0) {
      // Borrowed, not copied: the entry points to whatever the detected object itself refers to,
      // and FreeOCout does not release it.
      entry.source_info =
          od->objects == nullptr || i >= od->num ? nullptr : od->objects[i].source_info;
      entry.attr_num = 3;
      const qvpipe_od_object_t* source = WarpperSource(od, i);
      if (source == nullptr) {
        OCR_FUNC_LOGE("[%s] Source Pointer is NULL", "PackageOCout");
        return kMissingRecord;
      }
      first_class = source->coarse_type;
      second_class = source->sub_type;
    } else if (package_stage_ == 1) {
      entry.attr_num = 1;
      // Here the entry points at the detected object itself, inside the input record, so it may be
      // used only as long as that input lives.
      entry.source_info = od->objects == nullptr || i >= od->num ? nullptr : &od->objects[i];
    }
    qvpipe_attr_custom_t* feature = nullptr;
    // The entry holds kOCoutAttrSlots pointers whatever attr_num says.
    const int32_t attr_num = entry.attr_num < kOCoutAttrSlots ? entry.attr_num : kOCoutAttrSlots;
    for (int32_t k = 0; entry.attr_array != nullptr && k < attr_num; ++k) {
      // The type word is read through the multi-value layout even when the slot holds a custom
      // attribute, so both structs must keep struct_type at the same offset.
      auto* attr = static_cast<qvpipe_attr_multi_sint32_t*>(entry.attr_array[k]);
      if (attr == nullptr) continue;
      if (attr->struct_type == QVPIPE_ATTR_TYPE_CUSTOM &&
          static_cast<qvpipe_attr_custom_t*>(entry.attr_array[k])->label ==
              QVPIPE_ATTR_LABEL_FEATURE) {
        feature = static_cast<qvpipe_attr_custom_t*>(entry.attr_array[k]);
      } else if (attr->struct_type == QVPIPE_ATTR_TYPE_MULTI_SINT32 &&
                 attr->value_limit == QVPIPE_ATTR_LABEL_CLASS) {
        SetClassAttr(attr, second_class, &kClassConfidence);
      } else if (attr->struct_type == QVPIPE_ATTR_TYPE_MULTI_SINT32 &&
                 attr->value_limit == QVPIPE_ATTR_LABEL_OBJ_CLASS) {
        SetClassAttr(attr, first_class, nullptr);
      }
    }
    auto* output = feature == nullptr
                       ? nullptr
                       : static_cast<qvivs_alg_cbir_p_feat_output_t*>(feature->payload);
    // pfeat is checked along with its parents because the head is written through it for each
    // tensor, even one that yields no values.
    if (output == nullptr || output->value == nullptr || output->value->pfeat == nullptr) {
      OCR_FUNC_LOGE("[%s] Custom Attr Pointer is NULL", "PackageOCout");
      return kMissingRecord;
    }
    output->kind = 1;
    qvivs_alg_cbir_p_feat_t* feat = output->value;
    std::memset(feat->reserved0, 0, sizeof(uint32_t));
    const qvpipe_feat_map_t* blobs = WarpperBlobs(od, i);
    for (int32_t b = 0; blobs != nullptr && b < blobs->tensor_num; ++b) {
      const qvpipe_tensor_t& blob = blobs->tensors[b];
      const size_t n = blob.data == nullptr ? 0 : BlobValueCount(blob);
      // Unlike in mode 0, the length includes the head, so an empty tensor still reports kHeadSize
      // bytes while its head records 0 values.
      feat->length = static_cast<int32_t>(n * sizeof(float)) + kHeadSize;
      qvpipe_feat_block_head_init(reinterpret_cast<qvpipe_feat_block_head_t*>(feat->pfeat),
                                  static_cast<uint32_t>(n), 0, feat_version_);
      // The values start right behind the head. kHeadSize has to be a multiple of 4, or this float
      // pointer would be misaligned.
      auto* values = reinterpret_cast<float*>(feat->pfeat + kHeadSize);
      if (n > 0) NormaliseFeature(blob.data, values, n);
    }
  }
  return 0;
}

// Looks up both outputs but fills only the one the mode selects. Returns -2 when the lookup fails
// or when the input or the selected record is null.
int SubfuncFeatureWarpper::Process(const qvpipe::OperatorDataMap& input,
                                   qvpipe::OperatorDataMap& output) {
  void* od_record = nullptr;
  void* funcout = nullptr;
  void* ocout = nullptr;
  if (!FindSingleStream(input, "od_out", OtherKinds::kRefused, &od_record) ||
      !QbfmFindOutputs(output, "func_out", &funcout, "oc_out", &ocout))
    return -2;
  const auto* od = static_cast<const qvpipe_output_od_t*>(od_record);
  // Other modes have no record, as AllocOutputMem returns null for them, so the call succeeds
  // before the null test below could reject it.
  if (output_mode_ != 0 && output_mode_ != 1) return 0;
  void* out = output_mode_ == 0 ? funcout : ocout;
  if (od == nullptr || out == nullptr) {
    OCR_FUNC_LOGE("[%s] od_out or the output of out_mode %d is NULL !!!\n", "Process",
                  output_mode_);
    return -2;
  }
  if (output_mode_ == 0) {
    PackageFuncout(od, static_cast<qvpipe_output_func_ocr_t*>(out));
  } else {
    PackageOCout(od, static_cast<qvpipe_output_oc_t*>(out));
  }
  return 0;
}

}  // namespace subfunc_qbfm
