// Candidate collection of the scene strategy: similarity results, the
// picture's database matches and the finetuned classifier.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "ocr_func_log.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_qbic_records.h"
#include "records/qvvis_pic_v2.h"
#include "stream_lookup.h"
#include "subfunc_aisc/aisc_common.h"
#include "subfunc_aisc/subfunc_aisc_strategy.h"

namespace subfunc_aisc {

namespace {

// The label of a scene-classify record, never read past its bytes.
std::string SceneLabelOf(const qvivs_feature_compare_custom_info_scene_classify_attr_t& scene) {
  return std::string(scene.label_text, strnlen(scene.label_text, sizeof(scene.label_text)));
}

// NaN ranks below every number: a NaN compared as is would leave the
// ordering without a strict weak order and could take the top slot.
float ProbsRankOf(float probs) { return std::isnan(probs) ? -INFINITY : probs; }

}  // namespace

// Returns positions, not values, so the caller can index parallel lists with them. Equal values
// keep their original order: {0.2, 0.9, NaN, 0.9} gives {1, 3, 0, 2}.
std::vector<uint32_t> ArgSortDescending(const float* values, uint32_t count) {
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [values](uint32_t a, uint32_t b) {
    return ProbsRankOf(values[a]) > ProbsRankOf(values[b]);
  });
  return order;
}

// The strict comparison returns false for equal ranks, which the standard sorts require, and a
// stable sort then leaves ties in their incoming order.
bool CompareProbsDescending(const RankedCandidate& a, const RankedCandidate& b) {
  return ProbsRankOf(a.candidate.probs) > ProbsRankOf(b.candidate.probs);
}

// The group map is fixed after configuration, so one look-up per record
// gives what a look-up per result would.
AiscGroupIds SubfuncAISCSTRATEGY::GroupIds() const {
  // A key absent from the map leaves its id at 0, and both collectors treat a group of 0 as "do
  // not collect".
  const int32_t* scene = feat_group_dbid_map_.FindByKey("qbic_dbid_scene");
  const int32_t* weather = feat_group_dbid_map_.FindByKey("qbic_dbid_weather");
  return AiscGroupIds{scene == nullptr ? 0 : *scene, weather == nullptr ? 0 : *weather};
}

// Scores arrive as percentages and are stored as fractions: 87 becomes 0.87. The label is looked
// up as a value of the enum map, and the name found there is the key of the candidate, so repeated
// hits on one name, from the similarity record or from the picture, share one entry that keeps the
// higher score.
void SubfuncAISCSTRATEGY::AddLabelCandidate(int32_t group, const std::string& label, float raw,
                                            CandidateMap* candidates) {
  const float probs = static_cast<float>(static_cast<double>(raw) / 100.0);
  std::map<std::string, StrategyCandidate>& members = (*candidates)[group];
  const std::string* name = enums_string_to_id_bimap_.FindByValue(label);
  if (name != nullptr && !name->empty()) {
    const auto held = members.find(*name);
    if (held == members.end()) {
      members[*name] = StrategyCandidate{label, label, probs, group};
    } else if (static_cast<double>(raw) / 100.0 > static_cast<double>(held->second.probs)) {
      held->second = StrategyCandidate{label, label, probs, group};
    }
    return;
  }
  // An unknown label is registered as its own name and value. This changes the member map, which
  // outlives the frame. The emplace after it leaves an entry already held under that key as it is.
  enums_string_to_id_bimap_.Insert(label, label);
  members.emplace(label, StrategyCandidate{label, label, probs, group});
}

// A missing attribute, list or scene record costs just that one item: it is logged and the loops
// go on, so one incomplete result does not discard the others.
void SubfuncAISCSTRATEGY::CollectSimilarity(const qvpipe_output_oc_t& record,
                                            CandidateMap* candidates) {
  const AiscGroupIds ids = GroupIds();
  // The meta_attr test sits in the loop condition because the inner loop reads attr_num straight
  // from the array, before AiscOcAttribute makes its own null check.
  for (int32_t o = 0; o < record.obj_num && record.meta_attr != nullptr; ++o) {
    for (int32_t a = 0; a < record.meta_attr[o].attr_num; ++a) {
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(AiscOcAttribute(record, o, a));
      if (attr == nullptr) {
        OCR_FUNC_LOGE("out_clip_similarity is NULL!\n");
        continue;
      }
      const auto* list = static_cast<const qvivs_alg_fmoc_out_topn_obj_info_t*>(attr->payload);
      if (list == nullptr) {
        OCR_FUNC_LOGE("qvivs_alg_fmoc_out_topn_obj_info_t is NULL!\n");
        continue;
      }
      if (list->num <= 0) continue;
      if (list->obj_info == nullptr) {
        OCR_FUNC_LOGE("qvivs_alg_fmoc_out_obj_info_t is NULL!\n");
        continue;
      }
      for (int32_t r = 0; r < list->num; ++r) {
        const qvivs_alg_fmoc_out_obj_info_t& result = list->obj_info[r];
        const int32_t group = ids.GroupOf(result.db_id);
        // Results of group 0 are dropped here without a log line, whereas CollectPictureMatches
        // warns about them.
        if (group == 0) continue;
        if (result.scene_classify == nullptr) {
          OCR_FUNC_LOGE("qvivs_feature_compare_custom_info_scene_classify_attr_t is NULL!\n");
          continue;
        }
        AddLabelCandidate(group, SceneLabelOf(*result.scene_classify), result.similarity,
                          candidates);
      }
    }
  }
}

// A null picture or one without an extension adds nothing and is not an error, so the caller may
// pass the picture pointer unchecked.
void SubfuncAISCSTRATEGY::CollectPictureMatches(const void* picture, CandidateMap* candidates) {
  const auto* pic = static_cast<const qvvis_pic_v2_t*>(picture);
  if (pic == nullptr || pic->extension == nullptr) return;
  const auto* ext = static_cast<const qvivs_pic_ext_tag*>(pic->extension);
  // The version is compared before qbic_result is touched, because that field is read through this
  // one version's layout; an extension with another version number contributes no candidates.
  if (ext->version != QVIVS_PIC_EXT_VERSION || ext->qbic_result == nullptr) return;
  const qbic_result_block_t& block = *ext->qbic_result;
  if (block.item_num <= 0 || block.items == nullptr) return;
  const AiscGroupIds ids = GroupIds();
  for (int32_t i = 0; i < block.item_num; ++i) {
    const qbic_result_item_t* item = block.items[i];
    // Items of other types are passed over silently: objects is read as database matches just for
    // the top-n type.
    if (item == nullptr || item->type != QBIC_RESULT_ITEM_DB_TOPN || item->num <= 0) continue;
    if (item->objects == nullptr) {
      OCR_FUNC_LOGE("qvivs_db_obj_info_t is NULL!\n");
      continue;
    }
    for (int32_t m = 0; m < item->num; ++m) {
      const qvivs_db_obj_info_t& match = item->objects[m];
      const int32_t group = ids.GroupOf(match.db_id);
      if (group == 0) {
        OCR_FUNC_LOGW("object->db_id: %d is not registerd in the qibc! skip it\n", match.db_id);
        continue;
      }
      if (match.scene_classify == nullptr) {
        OCR_FUNC_LOGE("qvivs_feature_compare_custom_info_scene_classify_attr_t is NULL!\n");
        continue;
      }
      // A match without obj_info is logged but still collected with a score of 0. It cannot
      // displace a higher score held under the same name, and RankStages admits it as a new result
      // just where the stage threshold is below 0.
      float score = 0.0f;
      if (match.obj_info == nullptr) {
        OCR_FUNC_LOGE("qvivs_db_topn_obj_info_t object->obj_info is NULL!\n");
      } else {
        score = static_cast<float>(match.obj_info->score);
      }
      AddLabelCandidate(group, SceneLabelOf(*match.scene_classify), score, candidates);
    }
  }
}

// Writes into the group of kStageFinetune, whatever stages are configured. Each feature that
// passes the count check is merged into that same group, so several features compete by
// probability.
void SubfuncAISCSTRATEGY::CollectFinetune(const qvpipe_output_oc_t& record,
                                          CandidateMap* candidates) {
  std::map<std::string, StrategyCandidate>& group = (*candidates)[kStageFinetune];
  ForEachFeatureAttr(
      record, "the out_clip_oc_matrix meta_attr attr_array is NULL!\n",
      [&](const qvivs_alg_cbir_p_feat_t& feature) {
        // The values follow a head of kFeatHeadSize bytes, four bytes per class: a length of the
        // head plus 40 gives 10 classes. The subtraction is unsigned, so a length shorter than the
        // head wraps to a huge count, which the comparison with the two lists then refuses.
        const uint32_t count =
            (static_cast<uint32_t>(feature.length) - static_cast<uint32_t>(kFeatHeadSize)) / 4u;
        // The class count must match both lists before any value is read:
        // it is what bounds the read.
        if (count != finetune_prompts_.size() || count != finetune_enum_names_.size()) {
          OCR_FUNC_LOGE(
              "the finetune oc out cls num:%d is not equal to finetune prompt num:%d or enum "
              "num:%d! skip finetune result!\n",
              static_cast<int>(count), static_cast<int>(finetune_prompts_.size()),
              static_cast<int>(finetune_enum_names_.size()));
          return;
        }
        OCR_FUNC_LOGD("the finetune oc out cls num:%d finetune prompt num:%d enum num:%d\n",
                      static_cast<int>(count), static_cast<int>(finetune_prompts_.size()),
                      static_cast<int>(finetune_enum_names_.size()));
        // The values are copied out of the byte buffer, as the address behind the head need not be
        // aligned for float.
        std::vector<float> probs(count);
        if (count > 0) std::memcpy(probs.data(), feature.pfeat + kFeatHeadSize, count * 4u);
        MergeFinetuneCandidates(probs.data(), ArgSortDescending(probs.data(), count), &group);
      });
}

// Every index in order must be valid for probs and for both finetune lists; the count check in
// CollectFinetune ensures that. Since order runs from best to worst, the first prompt of a
// repeated name wins: names {x, y, x} with {0.3, 0.5, 0.6} are visited as 2, 1, 0, so x is stored
// with 0.6 and the later 0.3 changes nothing.
void SubfuncAISCSTRATEGY::MergeFinetuneCandidates(const float* probs,
                                                  const std::vector<uint32_t>& order,
                                                  std::map<std::string, StrategyCandidate>* group) {
  for (const uint32_t i : order) {
    const std::string& name = finetune_enum_names_[i];
    const std::string& prompt = finetune_prompts_[i];
    const float p = probs[i];
    const auto held = group->find(name);
    if (held != group->end()) {
      // Within one feature the order already puts the best first; this comparison matters when an
      // earlier feature has filled the group.
      if (p > held->second.probs) held->second = StrategyCandidate{name, prompt, p, kStageFinetune};
      continue;
    }
    // Written as a negated comparison so that NaN is rejected together with negative values; p < 0
    // would let NaN through.
    if (!(p >= 0.0f)) continue;
    const std::string* value = enums_string_to_id_bimap_.FindByKey(name);
    if (value != nullptr && !value->empty()) {
      (*group)[name] = StrategyCandidate{*value, prompt, p, kStageFinetune};
      continue;
    }
    OCR_FUNC_LOGD("the enums_string_to_id_bimap doesn't have key:%s with indices:%d! \n",
                  name.c_str(), static_cast<int>(i));
    // The name is registered as its own value, so the member map, which the rules also consult
    // through EnumValueOf, is changed by this frame.
    enums_string_to_id_bimap_.Insert(name, name);
    (*group)[name] = StrategyCandidate{name, name, p, kStageFinetune};
  }
}

// Sorts the "oc_out" streams by service type into two lists, then takes one record from each list
// plus the picture. The fields of inputs are assigned after the three look-ups have succeeded, so
// a false return leaves them as they were.
bool SubfuncAISCSTRATEGY::FindInputs(const qvpipe::OperatorDataMap& input, Inputs* inputs) {
  // Classifications take their role from their service, so a null one has
  // none; each role, like the picture, is one stream.
  std::vector<NamedStream> similarity;
  std::vector<NamedStream> finetune;
  for (const NamedStream& stream : StreamsOfKind(input, "oc_out")) {
    const auto* record = static_cast<const qvpipe_output_oc_t*>(stream.record);
    if (record == nullptr) continue;
    if (record->service_type == kServiceType) {
      finetune.push_back(stream);
    } else if (record->service_type == QVPIPE_SERVICE_SIMILARITY_TOPN) {
      similarity.push_back(stream);
    } else {
      // An unexpected service type is logged and the stream left out; it does not make the look-up
      // fail.
      OCR_FUNC_LOGE("the service_type %d is not correct!\n", record->service_type);
    }
  }
  void* similarity_record = nullptr;
  void* finetune_record = nullptr;
  void* picture = nullptr;
  if (!TakeSingleStream(similarity, "oc_out", &similarity_record) ||
      !TakeSingleStream(finetune, "oc_out", &finetune_record) ||
      !FindSingleStream(input, "frame", OtherKinds::kIgnored, &picture)) {
    return false;
  }
  inputs->similarity = static_cast<const qvpipe_output_oc_t*>(similarity_record);
  inputs->finetune = static_cast<const qvpipe_output_oc_t*>(finetune_record);
  inputs->picture = picture;
  return true;
}

// Pools the three sources by group id. Similarity results and picture matches with the same group
// meet in one map and the better score stays.
CandidateMap SubfuncAISCSTRATEGY::CollectCandidates(const Inputs& inputs) {
  CandidateMap candidates;
  // Gives each configured stage an empty group. This has to come before the collectors, since
  // clear() would discard what they had added.
  for (const int32_t stage : inference_stage_method_) candidates[stage].clear();
  if (inputs.similarity != nullptr) CollectSimilarity(*inputs.similarity, &candidates);
  CollectPictureMatches(inputs.picture, &candidates);
  // The bare index creates the finetune group, so it exists even without a finetune record.
  candidates[kStageFinetune];
  if (inputs.finetune != nullptr) CollectFinetune(*inputs.finetune, &candidates);
  return candidates;
}

}  // namespace subfunc_aisc
