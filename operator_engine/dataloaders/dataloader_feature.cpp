/*
 * Builds work records from feature values that earlier stages produced, rather than from picture
 * regions. Each of the three loaders finds its streams by name, flattens float tensors or feature
 * blocks into a record's raw_data, and attaches what later stages need to trace the values back: a
 * source object, an attribute or a list of rectangles. They differ in grouping: one record per
 * feature entry or block, one per tensor, or one per group of objects. Source pointers in the
 * records refer to the caller's input, which must outlive them, while custom_data holds copies.
 */
#include "dataloaders/dataloader_feature.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "dataloaders/loader_records.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_payload_records.h"

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderFEATINPUT);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderLIQUIDOC);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderOBJFEATINPUT);

namespace {

// The last record of `name` in the input, null when absent.
template <typename Record>
const Record* LastStream(const qvpipe::OperatorDataMap& input, const char* name) {
  // The loop does not stop at a match, so of several keys with this stream name the entry visited
  // last wins, even with a null value.
  const Record* found = nullptr;
  for (const auto& entry : input) {
    if (StreamNameOfKey(entry.first) == name)
      found = static_cast<const Record*>(entry.second.get());
  }
  return found;
}

// Appends `count` float32 values (count above 0) from possibly unaligned
// memory.
void AppendValues(const void* values, int64_t count, std::vector<float>* out) {
  if (values == nullptr || count <= 0) return;
  // Appends behind what is already there, which lets callers join several tensors in one record.
  // The byte copy is what permits an unaligned source; reading through a float pointer would not.
  const size_t old = out->size();
  out->resize(old + static_cast<size_t>(count));
  std::memcpy(out->data() + old, values, static_cast<size_t>(count) * sizeof(float));
}

// The values of a tensor: height x width x channels of them.
void AppendTensor(const qvpipe_tensor_t& tensor, std::vector<float>* out) {
  // Two negative dimensions would make a positive count of nothing.
  if (tensor.height <= 0 || tensor.width <= 0 || tensor.channels <= 0) return;
  // The first factor is widened so that the product is computed in 64 bits; 2 x 3 x 4 gives 24
  // values.
  const int64_t count = static_cast<int64_t>(tensor.height) * tensor.width * tensor.channels;
  AppendValues(tensor.data, count, out);
}

// A record holding the values of a feature block (40-byte head, then
// float32 values); a block shorter than its head or without memory makes
// none.
void AddFeatureBlockRecord(const uint8_t* block, int32_t length, std::vector<item_in_t>* records) {
  if (block == nullptr) return;
  if (length < QVPIPE_FEAT_BLOCK_HEAD_SIZE) {
    OX_LOGE("feature block length %d < %d!\n", length, QVPIPE_FEAT_BLOCK_HEAD_SIZE);
    return;
  }
  records->emplace_back();
  // Counts whole values after the head: a length of 51 leaves 11 bytes, so 2 values are taken and
  // 3 bytes ignored. A length of exactly 40 still makes a record, with no values.
  AppendValues(block + QVPIPE_FEAT_BLOCK_HEAD_SIZE, (length - QVPIPE_FEAT_BLOCK_HEAD_SIZE) / 4,
               &records->back().raw_data);
}

// Feature entries and detections correspond by position: only the first
// min(feat_count, num) entries have a detection of this frame.
int32_t PairedFeatureCount(const qvpipe_output_od_t& od) {
  // With 5 feature entries and 3 detections the answer is 3; a negative count on either side gives
  // 0.
  return std::max(std::min(od.feat_count, od.num), 0);
}

void LoadDetectionFeatures(const qvpipe_output_od_t& od, std::vector<item_in_t>* records) {
  if (od.feat_count <= 0 || od.feat_list == nullptr) return;
  const int32_t paired = PairedFeatureCount(od);
  // Runs over all feature entries, not just the paired ones: entries past the last detection still
  // make records, only without a source object being set.
  for (int32_t j = 0; j < od.feat_count; ++j) {
    const qvpipe_feat_map_t& entry = od.feat_list[j];
    records->emplace_back();
    item_in_t& record = records->back();
    // All tensors of an entry are joined, in order, into this one record's values.
    for (int32_t t = 0; entry.tensors != nullptr && t < entry.tensor_num; ++t) {
      AppendTensor(entry.tensors[t], &record.raw_data);
    }
    // Points into the detection array instead of copying, so the record relies on the input
    // staying alive.
    if (od.objects != nullptr && j < paired) record.src_object = od.objects + j;
  }
}

// Descends from object to attribute to payload to feature block and checks each level before
// reading the next. An attribute that fails is logged and skipped, and the remaining ones are
// still loaded, so records do not line up with attribute positions.
void LoadClassFeatures(const qvpipe_output_oc_t& oc, std::vector<item_in_t>* records) {
  for (int32_t o = 0; oc.meta_attr != nullptr && o < oc.obj_num; ++o) {
    const qvpipe_oc_object_t& object = oc.meta_attr[o];
    for (int32_t a = 0; object.attr_array != nullptr && a < object.attr_num; ++a) {
      const void* found = object.attr_array[a];
      if (found == nullptr) {
        OX_LOGE(
            "the dataloader_feat_input qvpipe_attr_custom_t meta_attr attr_array is nullptr!\n");
        continue;
      }
      // Other kinds keep a value or a text where the payload pointer would be.
      const auto* attribute = RecordAs<const qvpipe_attr_custom_t>(found);
      if (attribute == nullptr) {
        OX_LOGE("the dataloader_feat_input attr kind is %d not QVPIPE_ATTR_TYPE_CUSTOM!\n",
                static_cast<int32_t>(QVIVS_STRUCT_TYPE(found)));
        continue;
      }
      if (attribute->payload == nullptr) {
        OX_LOGE("the dataloader_feat_input qvivs_alg_cbir_p_feat_output_t value is nullptr!\n");
        continue;
      }
      // Custom attributes of other containers carry texts, flows and the like.
      const auto* payload = RecordAs<const qvivs_alg_cbir_p_feat_output_t>(attribute->payload);
      if (payload == nullptr) {
        OX_LOGE("the dataloader_feat_input payload kind is %d not a feature output!\n",
                static_cast<int32_t>(QVIVS_STRUCT_TYPE(attribute->payload)));
        continue;
      }
      if (payload->value == nullptr || payload->value->pfeat == nullptr) {
        OX_LOGE("the qvivs_alg_cbir_p_feat_t pfeat is nullptr!\n");
        continue;
      }
      AddFeatureBlockRecord(payload->value->pfeat, payload->value->length, records);
    }
  }
}

// The version is compared before any other field of the extension is used, because the layout read
// here belongs to that version. A missing extension is normal and is passed over without a log.
void LoadExtensionFeatures(const qvvis_pic_v2_t& picture, std::vector<item_in_t>* records) {
  const auto* ext = static_cast<const qvivs_pic_ext_tag*>(picture.extension);
  if (ext == nullptr || ext->version != QVIVS_PIC_EXT_VERSION || ext->extra_data == nullptr) return;
  for (int32_t i = 0; i < ext->extra_num; ++i) {
    const auto* item = reinterpret_cast<const qvivs_extra_feature_tag*>(ext->extra_data[i]);
    // Entries of other kinds may share the list, so the kind is tested before data and length are
    // read as a feature's.
    if (item == nullptr || item->kind != QVIVS_EXTRA_DATA_FEATURE) continue;
    AddFeatureBlockRecord(item->data, item->length, records);
  }
}

}  // namespace

std::vector<item_in_t> DataloaderFEATINPUT::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const auto* od = LoaderRecordOf<qvpipe_output_od_t>(LastStream<void>(input, "od_out"),
                                                      "DataloaderFEATINPUT", "od_out");
  const auto* oc = LoaderRecordOf<qvpipe_output_oc_t>(LastStream<void>(input, "oc_out"),
                                                      "DataloaderFEATINPUT", "oc_out");
  const auto* picture = LastStream<qvvis_pic_v2_t>(input, "frame");
  // The three sources add up instead of excluding each other: detection features come first, then
  // classification features, then those in the picture's extension. The frame serves only for its
  // extension, and no picture is put into the records.
  if (od != nullptr) LoadDetectionFeatures(*od, &records);
  if (oc != nullptr) LoadClassFeatures(*oc, &records);
  if (picture != nullptr) LoadExtensionFeatures(*picture, &records);
  return records;
}

std::vector<item_in_t> DataloaderLIQUIDOC::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const auto* od = LoaderRecordOf<qvpipe_output_od_t>(LastStream<void>(input, "od_out"),
                                                      "DataloaderLIQUIDOC", "od_out");
  if (od == nullptr || od->feat_list == nullptr || od->objects == nullptr) return records;
  const int32_t paired = PairedFeatureCount(*od);
  // Stops at the paired count because every record here needs both a detection and its feature
  // entry.
  for (int32_t j = 0; j < paired; ++j) {
    const qvpipe_od_object_t& detection = od->objects[j];
    const qvpipe_feat_map_t& entry = od->feat_list[j];
    // Without an integer attribute to attach the detection's tensors make
    // nothing: another kind keeps pointers where its value would be.
    const auto* attribute = ObjectAttribute<const qvpipe_attr_sint32_t>(detection, 0);
    if (attribute == nullptr) continue;
    for (int32_t t = 0; entry.tensors != nullptr && t < entry.tensor_num; ++t) {
      const qvpipe_tensor_t& tensor = entry.tensors[t];
      // One record per tensor, so a detection with three tensors makes three records that share
      // the source object and attribute value.
      records.emplace_back();
      item_in_t& record = records.back();
      record.src_object = const_cast<void*>(detection.source_info);
      // Takes as many values as the tensor has channels; height and width do not enter. A null or
      // empty tensor leaves the record in place without values.
      AppendValues(tensor.data, tensor.channels, &record.raw_data);
      // Each record owns its copy of the attribute, so a change to one does not reach the input or
      // the other records.
      record.custom_data = std::make_shared<qvpipe_attr_sint32_t>(*attribute);
    }
  }
  return records;
}

DataloaderOBJFEATINPUT::~DataloaderOBJFEATINPUT() { group_rects.clear(); }

std::vector<item_in_t> DataloaderOBJFEATINPUT::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  // Cleared before any early return, so the groups of a previous input never remain. Since the
  // base calls Load once per input, the list describes the latest input only.
  group_rects.clear();
  const auto* multidata = LastStream<qvivs_input_tag>(input, "multidata_out");
  const auto* od = LoaderRecordOf<qvpipe_output_od_t>(LastStream<void>(input, "od_out"),
                                                      "DataloaderOBJFEATINPUT", "od_out");
  if (multidata == nullptr || od == nullptr) return records;
  if (multidata->num_frame != 1) {
    OX_LOGE("[DataloaderOBJFEATINPUT] multidata_out num_frame is not 1 !\n");
  }
  if (multidata->data == nullptr || multidata->data->payload == nullptr) return records;
  const auto* data = static_cast<const qvivs_input_picture_tag*>(multidata->data->payload);
  if (data->image_num != 1 || data->image_num2 != 1) {
    OX_LOGE("[DataloaderOBJFEATINPUT] input image num is ERROR\n");
  }
  if (data->picture == nullptr) return records;
  // The picture is the shared input: later readers see the carried word.
  data->picture->companion_word = data->carried;
  const qvvis_pic_v2_t& picture = *data->picture;

  const int32_t groups = od->feat_list != nullptr ? od->feat_count : 0;
  if (groups <= 0) return records;
  // Objects are shared out evenly in order: 6 objects in 2 groups give 3 each, objects 0 to 2 for
  // group 0 and 3 to 5 for group 1. With fewer objects than groups the share is 0 and the
  // rectangle lists stay empty.
  const int32_t per = od->num / groups;
  records.reserve(static_cast<size_t>(groups));
  group_rects.reserve(static_cast<size_t>(groups));
  for (int32_t g = 0; g < groups; ++g) {
    // Adds exactly one record per group, so record g of the result and group_rects[g] belong
    // together.
    item_in_t& record = AddPictureRecord(&records, picture);
    const qvpipe_feat_map_t& group = od->feat_list[g];
    for (int32_t t = 0; group.tensors != nullptr && t < group.tensor_num; ++t) {
      AppendTensor(group.tensors[t], &record.raw_data);
    }
    RectList rects;
    for (int32_t i = g * per; od->objects != nullptr && i < g * per + per; ++i) {
      rects.push_back(od->objects[i].rect);
    }
    // Has to copy before the next line moves the list away; the loader and the record then each
    // hold their own rectangles.
    group_rects.push_back(rects);
    record.custom_data = std::make_shared<RectList>(std::move(rects));
  }
  return records;
}
