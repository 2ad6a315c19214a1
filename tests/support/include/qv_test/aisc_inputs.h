// The inputs of the scene-strategy sub-function: similarity results (a
// service-55 "oc_out"), a picture whose extension carries database
// matches, and a finetune classifier record (service 32). Each builder
// owns every part its record points to; AiscRecordOf hands the record out
// behind a pointer that keeps the owner alive.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_qbic_records.h"
#include "records/qvvis_pic_v2.h"

namespace qv_test {

inline qvivs_feature_compare_custom_info_scene_classify_attr_t AiscLabel(const std::string& text) {
  qvivs_feature_compare_custom_info_scene_classify_attr_t label{};
  std::strncpy(label.label_text, text.c_str(), sizeof(label.label_text) - 1);
  return label;
}

// One similarity result or database match: its database id, its percent
// and its label.
struct AiscMatch {
  int32_t db_id;
  float percent;
  std::string label;
};

// A service-55 "oc_out" record with one object whose one attribute holds
// the results.
struct AiscSimilarityInput {
  qvpipe_output_oc_t record{};
  qvpipe_oc_object_t object{};
  void* attrs[1] = {nullptr};
  qvpipe_attr_custom_t attr{};
  qvivs_alg_fmoc_out_topn_obj_info_t list{};
  std::vector<qvivs_alg_fmoc_out_obj_info_t> results;
  std::vector<qvivs_feature_compare_custom_info_scene_classify_attr_t> labels;
};

inline std::shared_ptr<AiscSimilarityInput> AiscSimilarity(const std::vector<AiscMatch>& matches,
                                                           int32_t service = 55) {
  auto in = std::make_shared<AiscSimilarityInput>();
  in->record.size = sizeof(qvpipe_output_oc_t);
  in->record.struct_type = QVPIPE_STRUCT_TYPE_OC;
  in->record.service_type = service;
  in->record.obj_num = 1;
  in->record.meta_attr = &in->object;
  in->object.attr_num = 1;
  in->object.attr_array = in->attrs;
  in->attrs[0] = &in->attr;
  in->attr.payload = &in->list;
  in->results.resize(matches.size());
  in->labels.resize(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    in->labels[i] = AiscLabel(matches[i].label);
    in->results[i].db_id = matches[i].db_id;
    in->results[i].similarity = matches[i].percent;
    in->results[i].scene_classify = &in->labels[i];
  }
  in->list.obj_info = in->results.data();
  in->list.num = static_cast<int32_t>(matches.size());
  return in;
}

// A picture whose extension carries one type-203 item of database matches.
struct AiscPictureInput {
  qvvis_pic_v2_t picture{};
  qvivs_pic_ext_tag ext{};
  qbic_result_block_t block{};
  const qbic_result_item_t* items[1] = {nullptr};
  qbic_result_item_t item{};
  std::vector<qvivs_db_obj_info_t> matches;
  std::vector<qvivs_db_topn_obj_info_t> scores;
  std::vector<qvivs_feature_compare_custom_info_scene_classify_attr_t> labels;
};

inline std::shared_ptr<AiscPictureInput> AiscPicture(const std::vector<AiscMatch>& matches) {
  auto in = std::make_shared<AiscPictureInput>();
  in->picture.extension = &in->ext;
  in->ext.version = QVIVS_PIC_EXT_VERSION;
  in->ext.qbic_result = &in->block;
  in->block.items = in->items;
  in->block.item_num = 1;
  in->items[0] = &in->item;
  in->item.type = QBIC_RESULT_ITEM_DB_TOPN;
  in->matches.resize(matches.size());
  in->scores.resize(matches.size());
  in->labels.resize(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    in->labels[i] = AiscLabel(matches[i].label);
    // Scores are whole percents: a NaN percent gives 0.
    in->scores[i].score =
        std::isnan(matches[i].percent) ? 0 : static_cast<int32_t>(matches[i].percent);
    in->matches[i].db_id = matches[i].db_id;
    in->matches[i].obj_info = &in->scores[i];
    in->matches[i].scene_classify = &in->labels[i];
  }
  in->item.objects = in->matches.data();
  in->item.num = static_cast<int32_t>(matches.size());
  return in;
}

// A service-32 "oc_out" record with one feature attribute: the block
// header, then one float per class.
struct AiscFinetuneInput {
  qvpipe_output_oc_t record{};
  qvpipe_oc_object_t object{};
  void* attrs[1] = {nullptr};
  qvpipe_attr_custom_t attr{};
  qvivs_alg_cbir_p_feat_output_t output{};
  qvivs_alg_cbir_p_feat_t feature{};
  std::vector<uint8_t> block;
};

inline std::shared_ptr<AiscFinetuneInput> AiscFinetune(const std::vector<float>& probs) {
  auto in = std::make_shared<AiscFinetuneInput>();
  in->record.size = sizeof(qvpipe_output_oc_t);
  in->record.struct_type = QVPIPE_STRUCT_TYPE_OC;
  in->record.service_type = 32;
  in->record.obj_num = 1;
  in->record.meta_attr = &in->object;
  in->object.attr_num = 1;
  in->object.attr_array = in->attrs;
  in->attrs[0] = &in->attr;
  in->attr.payload = &in->output;
  in->output.value = &in->feature;
  in->block.resize(QVPIPE_FEAT_BLOCK_HEAD_SIZE + probs.size() * sizeof(float));
  if (!probs.empty()) {
    std::memcpy(in->block.data() + QVPIPE_FEAT_BLOCK_HEAD_SIZE, probs.data(),
                probs.size() * sizeof(float));
  }
  in->feature.pfeat = in->block.data();
  in->feature.length = static_cast<int32_t>(in->block.size());
  return in;
}

// The record of `in` kept alive by its owner.
template <typename Input, typename Record>
std::shared_ptr<void> AiscRecordOf(const std::shared_ptr<Input>& in, Record* record) {
  return std::shared_ptr<void>(in, record);
}

}  // namespace qv_test
