/*
 * Fills output records with feature vectors, each stored as one byte block with a head followed by
 * float values. Both containers share the same nested layout, allocated once per record slot and
 * reused. One container stores a whole tensor as one object; the other cuts the tensor into planes
 * and stores one per visual prompt, tagging each head with the prompt's value. The object capacity
 * must stay the same between allocating and freeing a record.
 */
#include "containers/mem_feature.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "containers/mem_arrays.h"
#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvpipe_payload_records.h"
#include "util/record_capacity.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemREID);
REGISTER_OPERATOR_CLASS(MemBASE, MemVPFE);

namespace {

constexpr int32_t kFeatureServiceType = 15;
constexpr int32_t kHeadBytes = QVPIPE_FEAT_BLOCK_HEAD_SIZE;
// The prompt value is the fifth 32-bit word of a prompt-information payload.
constexpr size_t kPromptValueWord = 4;
constexpr char kEmptyEmbeddingFile[] = "empty_embedding.dat";

// Writes the head of a block whose values take `value_bytes` bytes.
void WriteFeatureHead(uint8_t* block, uint32_t value_bytes, uint32_t prompt, int32_t version) {
  // The head is filled in a local struct, zeroed first so that bytes not set here are 0, and then
  // copied to the front of the block. Its length covers head and values, while value_bytes covers
  // the values alone.
  qvpipe_feat_block_head_t head;
  std::memset(&head, 0, sizeof(head));
  head.length = value_bytes + kHeadBytes;
  head.kind = 1;
  head.prompt = prompt;
  head.flag = 1;
  // Only the low 16 bits of the version are kept.
  head.version = static_cast<uint16_t>(version);
  head.value_bytes = value_bytes;
  std::memcpy(block, &head, sizeof(head));
}

// Follows the chain that AllocFeatureRecord builds, attribute 0 to its output to its value.
// Nothing is checked for null, so it suits only records made there.
qvivs_alg_cbir_p_feat_t* FeatureOf(const qvpipe_oc_object_t& object) {
  const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(object.attr_array[0]);
  return static_cast<qvivs_alg_cbir_p_feat_output_t*>(attribute->payload)->value;
}

// A record of `objects` objects, each with one feature block of
// `value_bytes` bytes after its head; `head` writes the head at once.
void* AllocFeatureRecord(int32_t objects, int32_t value_bytes, bool head, int32_t version) {
  auto* oc = new qvpipe_output_oc_t();
  oc->size = QVPIPE_OUTPUT_OC_SIZE;
  oc->struct_type = QVPIPE_STRUCT_TYPE_OC;
  oc->service_type = kFeatureServiceType;
  const size_t count = CapacityCount(objects);
  // The configured size counts value bytes only; the head comes on top.
  const size_t block_bytes = CapacityCount(value_bytes) + kHeadBytes;
  oc->meta_attr = NewZeroed<qvpipe_oc_object_t>(count);
  for (size_t i = 0; i < count; ++i) {
    qvpipe_oc_object_t& object = oc->meta_attr[i];
    object.size = QVPIPE_OC_OBJECT_SIZE;
    object.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
    auto* attribute = new qvpipe_attr_custom_t();
    attribute->size = QVPIPE_ATTR_CUSTOM_SIZE;
    attribute->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attribute->label = QVPIPE_ATTR_LABEL_FEATURE;
    auto* output = new qvivs_alg_cbir_p_feat_output_t();
    output->size = 128;
    output->kind = 1;
    output->value = new qvivs_alg_cbir_p_feat_t();
    output->value->size = 128;
    output->value->length = static_cast<int32_t>(block_bytes);
    output->value->pfeat = NewZeroed<uint8_t>(block_bytes);
    if (head) {
      WriteFeatureHead(output->value->pfeat, static_cast<uint32_t>(block_bytes - kHeadBytes), 0,
                       version);
    }
    attribute->payload = output;
    object.attr_array = NewZeroed<void*>(1);
    object.attr_array[0] = attribute;
    object.attr_num = 1;
  }
  OutputRecordCapacity capacity;
  capacity.objects = objects;
  capacity.attributes = 1;
  RegisterRecordCapacity(oc, capacity);
  return oc;
}

int32_t FreeFeatureRecord(void* record, int32_t objects) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) return -1;
  DropRecordCapacity(oc);
  // Covers each allocated slot, used or not, so `objects` must be the number the record was
  // allocated with. Within a slot the innermost block goes first, since the pointers to it lie in
  // the outer records.
  for (size_t i = 0; oc->meta_attr != nullptr && i < CapacityCount(objects); ++i) {
    void** attributes = oc->meta_attr[i].attr_array;
    if (attributes == nullptr) continue;
    auto* attribute = static_cast<qvpipe_attr_custom_t*>(attributes[0]);
    if (attribute != nullptr) {
      auto* output = static_cast<qvivs_alg_cbir_p_feat_output_t*>(attribute->payload);
      if (output != nullptr) {
        if (output->value != nullptr) delete[] output->value->pfeat;
        delete output->value;
        delete output;
      }
      delete attribute;
    }
    delete[] attributes;
  }
  delete[] oc->meta_attr;
  delete oc;
  return 0;
}

// The one tensor a feature result must carry; null (logged) when there is
// none.
const item_feat_t* FeatureTensor(const item_alg_t& entry) {
  if (entry.oc_result == nullptr || entry.oc_result->feats.empty()) {
    OX_LOGW("no feature output!\n");
    return nullptr;
  }
  // Further tensors are ignored after the warning; only the first is stored.
  if (entry.oc_result->feats.size() > 1) {
    OX_LOGW("multi feature vector per object is not supported!\n");
  }
  return &entry.oc_result->feats[0];
}

// Bytes of `count` float32 values, -1 when it does not fit an int32 record
// length.
int64_t TensorBytes(int64_t count) {
  // The bound leaves room for the head, so callers can add kHeadBytes to the result without
  // passing INT32_MAX. 256 values give 1024 bytes.
  if (count < 0 || count > (INT32_MAX - kHeadBytes) / 4) return -1;
  return count * 4;
}

// The payload of the last prompt-information attribute of a prompt object.
const uint32_t* PromptInfo(const qvpipe_od_object_t& prompt) {
  const uint32_t* found = nullptr;
  for (int32_t a = 0; a < prompt.attr_num; ++a) {
    const auto* attribute = ObjectAttribute<const qvpipe_attr_custom_t>(prompt, a);
    if (attribute == nullptr || attribute->label != QVPIPE_ATTR_LABEL_PROMPT_INFO) continue;
    // No early exit: a later match replaces an earlier one, even when its payload is null.
    found = static_cast<const uint32_t*>(attribute->payload);
  }
  return found;
}

}  // namespace

// MemREID

int32_t MemREID::ReadParams(const rapidjson::Value& params) {
  MemOC::ReadParams(params);
  ReadMemParamReported(params, "feature_size", &feature_size);
  ReadMemParamReported(params, "feature_version", &feature_version);
  const bool is_object = params.IsObject();
  // The two keys below are optional. When one is absent its field is not touched and keeps its
  // default.
  if (is_object && params.HasMember("custom_attr_label")) {
    ReadMemParamReported(params, "custom_attr_label", &custom_attr_label);
  }
  if (is_object && params.HasMember("reallocate_feature")) {
    ReadMemParamReported(params, "reallocate_feature", &reallocate_feature);
  }
  return 0;
}

void* MemREID::AllocMem() {
  // The head is written at allocation because its prompt word is 0 for this container; it is
  // written again only when a block is replaced.
  return AllocFeatureRecord(meta_num, feature_size, true, feature_version);
}

int32_t MemREID::FreeMem(void* record) { return FreeFeatureRecord(record, meta_num); }

int32_t MemREID::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) {
    OX_LOGE("output record is null!\n");
    return -1;
  }
  // The object is dropped but the call continues with what the record already holds.
  if (oc->obj_num >= meta_num) {
    OX_LOGE("oc detect num is over than max %d !!!\n", meta_num);
    return 0;
  }
  qvpipe_oc_object_t& object = oc->meta_attr[oc->obj_num];
  static_cast<qvpipe_attr_custom_t*>(object.attr_array[0])->label = custom_attr_label;
  const item_feat_t* tensor = FeatureTensor(entry);
  if (tensor == nullptr) return 0;
  // The cast comes first so that the product is formed in 64 bits and not in int32.
  const int64_t bytes = TensorBytes(static_cast<int64_t>(tensor->c) * tensor->h * tensor->w);
  if (bytes < 0 || (bytes > 0 && tensor->data == nullptr)) {
    OX_LOGE("feat size out of range, %d > %d!\n", INT32_MAX, feature_size);
    return -1;
  }
  const auto size = static_cast<int32_t>(bytes);
  qvivs_alg_cbir_p_feat_t* feature = FeatureOf(object);
  // Compares with the length of this slot's own block, so each slot is replaced when it is used,
  // not all at once. For a default of 1024 bytes and an output of 2048, the new block takes 2048
  // plus the head.
  if (reallocate_feature == 1 && size + kHeadBytes != feature->length) {
    OX_LOGW(
        "model output feature size: %d is not equal to the default size %d, reallocate it to %d\n",
        size, feature->length - kHeadBytes, size);
    ReplaceFeatureBlock(feature, size + kHeadBytes);
    feature_size = size;
    // The new block is all zero, so its head has to be written again.
    WriteFeatureHead(feature->pfeat, static_cast<uint32_t>(size), 0, feature_version);
  } else if (feature_size < size) {
    OX_LOGE("feat size out of range, %d > %d!\n", size, feature_size);
    return -1;
  }
  // An empty tensor may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size > 0) std::memcpy(feature->pfeat + kHeadBytes, tensor->data.get(), bytes);
  feature->length = size + kHeadBytes;
  object.source_info = entry.src_object;
  // Every return above this leaves the slot uncounted, and the next result uses it again.
  ++oc->obj_num;
  return 0;
}

uint8_t* ReplaceFeatureBlock(qvivs_alg_cbir_p_feat_t* feature, int32_t bytes) {
  // Allocated before the old block is deleted: if this throws, the feature still owns a valid
  // block. `bytes` includes the head.
  uint8_t* block = NewZeroed<uint8_t>(static_cast<size_t>(bytes > 0 ? bytes : 0));
  delete[] feature->pfeat;
  feature->pfeat = block;
  feature->length = bytes;
  return block;
}

// MemVPFE

int32_t MemVPFE::ReadParams(const rapidjson::Value& params) {
  MemOC::ReadParams(params);
  ReadMemParamReported(params, "feature_size", &feature_size);
  ReadMemParamReported(params, "feature_version", &feature_version);
  ReadMemParamReported(params, "enable_generate_empty_embedding", &enable_generate_empty_embedding);
  return 0;
}

void* MemVPFE::AllocMem() {
  // No head yet: it carries the prompt's value, known only when a result arrives.
  return AllocFeatureRecord(meta_num, feature_size, false, feature_version);
}

int32_t MemVPFE::FreeMem(void* record) { return FreeFeatureRecord(record, meta_num); }

int32_t MemVPFE::GetResultFromItem(const item_alg_t& entry, void* record) {
  static const char kWhere[] = "GetResultFromItem";
  auto* oc = static_cast<qvpipe_output_oc_t*>(record);
  if (oc == nullptr) {
    OX_LOGE("output record is null!\n");
    return -1;
  }
  const item_feat_t* tensor = FeatureTensor(entry);
  if (tensor == nullptr) return 0;
  // The prompts travel with the work item, not with the result. Without them the planes cannot be
  // assigned, so the call stops with -7002.
  const auto* prompts =
      entry.item != nullptr ? entry.item->custom_data.Get<VisualPromptData>() : nullptr;
  if (prompts == nullptr) {
    OX_LOGE("[%s]custom_data info is null\n", kWhere);
    return -7002;
  }
  if (prompts->obj_info.empty()) {
    OX_LOGE("[%s] obj_info is null\n", kWhere);
    return -7002;
  }
  const int64_t plane_bytes = TensorBytes(static_cast<int64_t>(tensor->h) * tensor->w);
  const int32_t planes = tensor->c;
  const auto prompt_count = static_cast<int32_t>(prompts->obj_info.size());
  for (int32_t i = 0; i < prompt_count; ++i) {
    const auto* prompt = static_cast<const qvpipe_od_object_t*>(prompts->obj_info[i]);
    const uint32_t* info = prompt != nullptr ? PromptInfo(*prompt) : nullptr;
    if (info == nullptr) {
      OX_LOGE("[%s]prompt info is null\n", kWhere);
      return -7002;
    }
    // The plane has to match the configured size exactly; a smaller one is refused too.
    if (plane_bytes < 0 || plane_bytes != feature_size) {
      OX_LOGE("[%s]feat size out of range, %d > %d!\n", kWhere, static_cast<int32_t>(plane_bytes),
              feature_size);
      return -1;
    }
    // A prompt without a plane of its own has no embedding to take.
    if (i >= planes || (plane_bytes > 0 && tensor->data == nullptr)) {
      OX_LOGE("[%s]No feature plane for prompt %d, vp_feat.channel %d\n", kWhere, i, planes);
      return -1;
    }
    // A full record ends the loop with 0, and the remaining prompts are dropped.
    if (oc->obj_num >= meta_num) {
      OX_LOGE("oc detect num is over than max %d !!!\n", meta_num);
      return 0;
    }
    // Planes lie one after another: for 1 x 256 planes of 1024 bytes, prompt 2 starts at byte
    // 2048.
    const uint8_t* plane = reinterpret_cast<const uint8_t*>(tensor->data.get()) + i * plane_bytes;
    qvpipe_oc_object_t& object = oc->meta_attr[oc->obj_num];
    qvivs_alg_cbir_p_feat_t* feature = FeatureOf(object);
    // Written for each object, since a reused slot still holds the prompt value of an earlier
    // result.
    WriteFeatureHead(feature->pfeat, static_cast<uint32_t>(feature_size), info[kPromptValueWord],
                     feature_version);
    if (plane_bytes > 0) std::memcpy(feature->pfeat + kHeadBytes, plane, plane_bytes);
    feature->length = static_cast<int32_t>(plane_bytes) + kHeadBytes;
    object.source_info = prompt;
    ++oc->obj_num;

    // The rest of the loop body runs until it has succeeded once. It saves the plane right after
    // the last prompt's own, so the tensor needs more planes than there are prompts: with 3
    // prompts and 4 planes, plane 3 is saved.
    if (enable_generate_empty_embedding == 0) continue;
    if (prompt_count >= planes) {
      OX_LOGE("[%s]No empty prompt output, prompt_num %d >= vp_feat.channel %d\n", kWhere,
              prompt_count, planes);
      return -2;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(kEmptyEmbeddingFile, "wb"), &std::fclose);
    if (file == nullptr) {
      OX_LOGE("[%s]failed open %s", kWhere, kEmptyEmbeddingFile);
      return -2;
    }
    // The version goes first, low byte before high byte: 258 is written as 2, 1.
    const uint8_t version[2] = {static_cast<uint8_t>(feature_version & 0xFF),
                                static_cast<uint8_t>((feature_version >> 8) & 0xFF)};
    const uint8_t* empty =
        reinterpret_cast<const uint8_t*>(tensor->data.get()) + prompt_count * plane_bytes;
    // Closing is part of the test because buffered bytes may fail to reach the file only then.
    // release() hands the file over so it is not closed twice; after a short write the owner
    // closes it.
    const bool written = std::fwrite(version, 1, sizeof(version), file.get()) == sizeof(version) &&
                         std::fwrite(empty, 1, static_cast<size_t>(plane_bytes), file.get()) ==
                             static_cast<size_t>(plane_bytes) &&
                         std::fclose(file.release()) == 0;
    if (!written) {
      OX_LOGE("[%s]failed open %s", kWhere, kEmptyEmbeddingFile);
      return -2;
    }
    // Cleared only after success. A failure leaves the flag set, so a later result tries again and
    // overwrites the file.
    enable_generate_empty_embedding = 0;
  }
  return 0;
}
