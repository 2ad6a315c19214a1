// Builders of the further stream records the periphery loaders read, on top
// of qv_test/loader_inputs.h: feature tensors and blocks, classification
// objects with custom attributes, picture-extension items, text attributes,
// multi-data inputs and the per-frame text chain. Each builder keeps what
// its records point to alive as long as itself.
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qv_test/loader_inputs.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_per_frame_info.h"

namespace loader_test {

// Values start, start + 1, ... as float32.
inline std::vector<float> Ramp(size_t count, float start) {
  std::vector<float> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
  return values;
}

// A feature block: the 40-byte head and the values; `length` overrides the
// block's byte length (head included).
struct FeatureBlock {
  std::vector<uint8_t> bytes;
  int32_t length = 0;
};
inline FeatureBlock MakeFeatureBlock(const std::vector<float>& values) {
  FeatureBlock block;
  block.bytes.resize(QVPIPE_FEAT_BLOCK_HEAD_SIZE + values.size() * sizeof(float));
  qvpipe_feat_block_head_t head{};
  qvpipe_feat_block_head_init(&head, static_cast<uint32_t>(values.size()), 0, 0);
  std::memcpy(block.bytes.data(), &head, sizeof(head));
  if (!values.empty()) {
    std::memcpy(block.bytes.data() + QVPIPE_FEAT_BLOCK_HEAD_SIZE, values.data(),
                values.size() * sizeof(float));
  }
  block.length = static_cast<int32_t>(block.bytes.size());
  return block;
}

// Owns every array a built record points into; deques keep addresses.
class RecordStore {
 public:
  template <typename T>
  T* Keep(T value) {
    auto owned = std::make_shared<T>(std::move(value));
    T* raw = owned.get();
    kept_.push_back(std::move(owned));
    return raw;
  }
  template <typename T>
  T* KeepArray(std::vector<T> values) {
    auto owned = std::make_shared<std::vector<T>>(std::move(values));
    T* raw = owned->empty() ? nullptr : owned->data();
    kept_.push_back(std::move(owned));
    return raw;
  }

 private:
  std::deque<std::shared_ptr<void>> kept_;
};

// A record handed to a loader, keeping the whole store alive.
template <typename T>
std::shared_ptr<T> Share(const std::shared_ptr<RecordStore>& store, T* record) {
  return std::shared_ptr<T>(store, record);
}

// A tensor of dims height x width x channels over `values` (not copied
// beyond what the store keeps).
inline qvpipe_tensor_t Tensor(RecordStore* store, int32_t height, int32_t width, int32_t channels,
                              std::vector<float> values) {
  qvpipe_tensor_t tensor{};
  tensor.size = QVPIPE_TENSOR_SIZE;
  tensor.height = height;
  tensor.width = width;
  tensor.stride = width;
  tensor.channels = channels;
  tensor.data = store->KeepArray(std::move(values));
  return tensor;
}

inline qvpipe_feat_map_t FeatureEntry(RecordStore* store, std::vector<qvpipe_tensor_t> tensors) {
  qvpipe_feat_map_t entry{};
  entry.size = QVPIPE_FEAT_MAP_SIZE;
  entry.tensor_num = static_cast<int32_t>(tensors.size());
  entry.tensors = store->KeepArray(std::move(tensors));
  return entry;
}

// "od_out" with detections and feature entries (feat_count their number).
inline std::shared_ptr<qvpipe_output_od_t> OdWithFeatures(const std::shared_ptr<RecordStore>& store,
                                                          std::vector<qvpipe_od_object_t> objects,
                                                          std::vector<qvpipe_feat_map_t> features) {
  qvpipe_output_od_t od{};
  od.size = QVPIPE_OUTPUT_OD_SIZE;
  od.struct_type = QVPIPE_STRUCT_TYPE_OD;
  od.num = static_cast<int32_t>(objects.size());
  od.objects = store->KeepArray(std::move(objects));
  od.feat_count = static_cast<int32_t>(features.size());
  od.feat_list = store->KeepArray(std::move(features));
  return Share(store, store->Keep(od));
}

// A custom attribute of `label` whose payload is `payload`.
inline qvpipe_attr_custom_t* CustomAttribute(RecordStore* store, int32_t label, void* payload) {
  qvpipe_attr_custom_t attribute{};
  attribute.size = QVPIPE_ATTR_CUSTOM_SIZE;
  attribute.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
  attribute.label = label;
  attribute.payload = payload;
  return store->Keep(attribute);
}

// A feature output payload around a block (null block: a null value).
inline qvivs_alg_cbir_p_feat_output_t* FeatureOutput(RecordStore* store,
                                                     const FeatureBlock* block) {
  qvivs_alg_cbir_p_feat_output_t output{};
  output.size = 128;
  output.kind = 1;
  if (block != nullptr) {
    qvivs_alg_cbir_p_feat_t feature{};
    feature.size = 128;
    feature.length = block->length;
    feature.pfeat = store->KeepArray(block->bytes);
    output.value = store->Keep(feature);
  }
  return store->Keep(output);
}

// "oc_out" whose objects carry the given attribute pointers.
inline std::shared_ptr<qvpipe_output_oc_t> OcWithAttributes(
    const std::shared_ptr<RecordStore>& store, const std::vector<std::vector<void*>>& objects) {
  std::vector<qvpipe_oc_object_t> made(objects.size());
  for (size_t o = 0; o < objects.size(); ++o) {
    made[o].size = QVPIPE_OC_OBJECT_SIZE;
    made[o].struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
    made[o].attr_num = static_cast<int32_t>(objects[o].size());
    made[o].attr_array = store->KeepArray(objects[o]);
  }
  qvpipe_output_oc_t oc{};
  oc.size = QVPIPE_OUTPUT_OC_SIZE;
  oc.struct_type = QVPIPE_STRUCT_TYPE_OC;
  oc.obj_num = static_cast<int32_t>(made.size());
  oc.meta_attr = store->KeepArray(std::move(made));
  return Share(store, store->Keep(oc));
}

// "func_out" whose objects carry the given attribute pointers.
inline std::shared_ptr<qvpipe_output_func_ocr_t> FuncWithAttributes(
    const std::shared_ptr<RecordStore>& store, const std::vector<std::vector<void*>>& objects) {
  std::vector<qvpipe_func_ocr_object_t> made(objects.size());
  for (size_t o = 0; o < objects.size(); ++o) {
    made[o].size = QVPIPE_FUNC_OCR_OBJECT_SIZE;
    made[o].attr_num = static_cast<int32_t>(objects[o].size());
    made[o].attr_array = store->KeepArray(objects[o]);
  }
  qvpipe_output_func_ocr_t func{};
  func.size = 128;
  func.obj_num = static_cast<int32_t>(made.size());
  func.objects = store->KeepArray(std::move(made));
  return Share(store, store->Keep(func));
}

// A text record: `bytes` as its text (text_len their count) and four
// corner points packed x | y << 16.
inline qvivs_result_text_tag* TextResult(RecordStore* store, const std::string& bytes,
                                         std::vector<std::pair<int16_t, int16_t>> corners = {}) {
  qvivs_result_text_tag text;
  std::memset(&text, 0, sizeof(text));
  text.size = sizeof(qvivs_result_text_tag);
  text.struct_type = QVIVS_RESULT_TEXT_STRUCT_TYPE;
  std::vector<uint8_t> stored(bytes.begin(), bytes.end());
  stored.push_back(0);
  text.text = store->KeepArray(std::move(stored));
  text.text_len = static_cast<int32_t>(bytes.size());
  for (size_t c = 0; c < corners.size() && c < 4; ++c) {
    text.related_box[c] = static_cast<uint32_t>(static_cast<uint16_t>(corners[c].first)) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(corners[c].second)) << 16);
  }
  return store->Keep(text);
}

// 32-bit characters as the bytes of a wide text.
inline std::string WideBytes(const std::u32string& text) {
  std::string bytes(text.size() * 4, '\0');
  if (!text.empty()) std::memcpy(&bytes[0], text.data(), bytes.size());
  return bytes;
}

// "multidata_out" whose first entry is of `type`, with a text chain
// (data -> text block -> string record) when `text` is given.
inline std::shared_ptr<qvivs_input_tag> MultidataText(const std::shared_ptr<RecordStore>& store,
                                                      int32_t type, const std::string* text,
                                                      int32_t num_frame = 1) {
  qvivs_input_data_tag data;
  std::memset(&data, 0, sizeof(data));
  data.size = 64;
  data.type = type;
  if (text != nullptr) {
    qvivs_input_string_tag string;
    std::memset(&string, 0, sizeof(string));
    string.size = 128;
    std::vector<char> bytes(text->begin(), text->end());
    bytes.push_back('\0');
    string.text = store->KeepArray(std::move(bytes));
    string.length = static_cast<int32_t>(text->size());
    qvivs_input_text_tag block;
    std::memset(&block, 0, sizeof(block));
    block.size = 1024;
    block.string = store->Keep(string);
    data.text = store->Keep(block);
  }
  qvivs_input_tag input;
  std::memset(&input, 0, sizeof(input));
  input.size = 64;
  input.num_frame = num_frame;
  input.data = store->Keep(data);
  return Share(store, store->Keep(input));
}

// "multidata_out" whose data blocks carry the given payloads.
inline std::shared_ptr<qvivs_input_tag> MultidataPayloads(const std::shared_ptr<RecordStore>& store,
                                                          const std::vector<void*>& payloads,
                                                          int32_t num_frame) {
  std::vector<qvivs_input_data_tag> blocks(payloads.size());
  for (size_t b = 0; b < payloads.size(); ++b) {
    std::memset(&blocks[b], 0, sizeof(blocks[b]));
    blocks[b].size = 64;
    blocks[b].type = 1;
    blocks[b].payload = payloads[b];
  }
  qvivs_input_tag input;
  std::memset(&input, 0, sizeof(input));
  input.size = 64;
  input.num_frame = num_frame;
  input.data = store->KeepArray(std::move(blocks));
  return Share(store, store->Keep(input));
}

// A per-frame record whose chain ends in `text` (length bytes, no zero
// end); `break_at` 1..4 leaves that link null.
inline std::shared_ptr<qvpipe_per_frame_info_t> PerFrameText(
    const std::shared_ptr<RecordStore>& store, const std::string& text, int break_at = 0) {
  qvivs_extra_text_tag record;
  std::memset(&record, 0, sizeof(record));
  record.text =
      break_at == 4 ? nullptr : store->KeepArray(std::vector<char>(text.begin(), text.end()));
  record.length = static_cast<int32_t>(text.size());
  qvpipe_vlm_per_frame_tag vlm;
  std::memset(&vlm, 0, sizeof(vlm));
  vlm.text = break_at == 3 ? nullptr : store->Keep(record);
  qvpipe_per_frame_ext_tag ext;
  std::memset(&ext, 0, sizeof(ext));
  ext.vlm = break_at == 2 ? nullptr : store->Keep(vlm);
  qvpipe_per_frame_info_t info;
  std::memset(&info, 0, sizeof(info));
  for (size_t i = 0; i < sizeof(info.reserved0); ++i) info.reserved0[i] = static_cast<uint8_t>(i);
  info.ext = break_at == 1 ? nullptr : store->Keep(ext);
  return Share(store, store->Keep(info));
}

inline std::shared_ptr<RecordStore> NewStore() { return std::make_shared<RecordStore>(); }

// Detections 0..count-1, detection i at 10 i, 10 i, 10 i + 5, 10 i + 5 of
// class i.
inline std::vector<qvpipe_od_object_t> Detections(size_t count) {
  std::vector<qvpipe_od_object_t> objects;
  for (size_t i = 0; i < count; ++i) {
    const auto at = static_cast<int16_t>(10 * i);
    const auto end = static_cast<int16_t>(at + 5);
    objects.push_back(qv_test::OdObject({at, at, end, end}, static_cast<int32_t>(i), 0.5f));
  }
  return objects;
}

}  // namespace loader_test
