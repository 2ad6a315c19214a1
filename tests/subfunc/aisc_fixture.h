// The scene-strategy tests: builders of its three inputs (similarity
// results, a picture with database matches, a finetune classifier record)
// that own every part they point to, and a fixture that makes the
// sub-function with a configuration and enumeration files in a temporary
// model directory.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "business_fixture.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_qbic_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_aisc/subfunc_aisc_strategy.h"

namespace subfunc_test {

constexpr const char* kAiscStrategyKey = "SUBFUNC_AISC_STRATEGY";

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
    in->scores[i].score = static_cast<int32_t>(matches[i].percent);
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

// Enumeration files written beside the configuration.
constexpr const char* kAiscEnumsFile = "enums.json";
constexpr const char* kAiscPromptsFile = "prompts.json";

class AiscStrategyTest : public BusinessSubfuncTest {
 protected:
  // Writes the two enumeration files (skipped when empty) and makes the
  // sub-function with `params` (the "alg_params" text, the file names
  // added), then hands it the creation block.
  subfunc_aisc::SubfuncAISCSTRATEGY* MakeStrategy(const std::string& params_body,
                                                  const std::string& enums_text,
                                                  const std::string& prompts_text) {
    if (!enums_text.empty()) dir_.Write(kAiscEnumsFile, enums_text);
    if (!prompts_text.empty()) dir_.Write(kAiscPromptsFile, prompts_text);
    std::string params = R"({"enums_string_to_id_path": ")" + std::string(kAiscEnumsFile) +
                         R"(", "finetune_prompt_id_conf_path": ")" + kAiscPromptsFile + "\"";
    if (!params_body.empty()) params += ", " + params_body;
    params += "}";
    auto* made = Make<subfunc_aisc::SubfuncAISCSTRATEGY>(kAiscStrategyKey, params);
    if (made == nullptr) return nullptr;
    block_ = std::make_unique<CreateBlock>(dir_.path(), kConfigName, 1);
    EXPECT_EQ(made->SetCreateParams(block_->get()), 0);
    log_.Clear();
    return made;
  }
  // The output record of the next frame.
  qvpipe_output_oc_t* NewStrategyOutput() { return NewOutput<qvpipe_output_oc_t>("node.oc_out"); }

  // The texts and scores written, in order.
  static std::vector<std::pair<std::string, float>> WrittenOf(const qvpipe_output_oc_t& record) {
    std::vector<std::pair<std::string, float>> written;
    for (int32_t i = 0; i < record.obj_num; ++i) {
      const auto* attr =
          static_cast<const qvpipe_attr_string_t*>(record.meta_attr[i].attr_array[0]);
      written.emplace_back(std::string(attr->text, static_cast<size_t>(attr->length)),
                           attr->confidence);
    }
    return written;
  }
};

}  // namespace subfunc_test
