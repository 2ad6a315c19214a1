// "SUBFUNC_AISC_STRATEGY": decides per frame which scene and weather
// descriptions apply to a picture. Candidates come from feature-similarity
// results (a service-55 "oc_out"), the database matches carried with the
// picture ("frame") and a finetuned classifier (a service-32 "oc_out");
// each configured group is ranked and thresholded, the associate, map and
// delete rules are applied, and the enumeration values are written with
// their probabilities as string attributes of the output "oc_out" record.
//
// Across frames only the enumeration map changes: labels and class names
// it does not know are added as their own values. Driven by one thread at
// a time (FuncBase).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "subfunc_aisc/bidirectional_map.h"

namespace subfunc_aisc {

// Group numbers of candidates.
constexpr int32_t kStageScene = 1;
constexpr int32_t kStageWeather = 2;
constexpr int32_t kStageFinetune = 51;
constexpr int32_t kStageRule = 100;

struct StrategyCandidate {
  std::string enum_type;  // the enumeration value written out
  std::string prompt;     // the prompt or label it came from
  float probs = 0.0f;     // 0..1
  int32_t stage = 0;      // group number
};

// Group number -> (key -> candidate), keys byte-wise ascending.
using CandidateMap = std::map<int32_t, std::map<std::string, StrategyCandidate>>;

struct RankedCandidate {
  std::string key;
  StrategyCandidate candidate;
};

// Rule entry i: the key names keys[i] and the value names values[i].
struct StrategyPairs {
  std::vector<std::vector<std::string>> keys;
  std::vector<std::vector<std::string>> values;
};

// Database ids of the scene and weather groups (0 when not configured).
struct AiscGroupIds {
  int32_t scene = 0;
  int32_t weather = 0;
  // The group of a result of database `db_id`: scene first, then weather;
  // 0 for neither.
  int32_t GroupOf(int32_t db_id) const {
    if (db_id == scene) return kStageScene;
    if (db_id == weather) return kStageWeather;
    return 0;
  }
};

// Indices of `values` ordered by value, highest first; NaN last.
std::vector<uint32_t> ArgSortDescending(const float* values, uint32_t count);
// Highest `probs` first; NaN ranks below every number.
bool CompareProbsDescending(const RankedCandidate& a, const RankedCandidate& b);

class SubfuncAISCSTRATEGY : public FuncBase {
 public:
  static constexpr int32_t kServiceType = 32;
  static constexpr int32_t kMaxResults = 100;
  static constexpr int32_t kTextLabel = 200;
  static constexpr int32_t kMaxTextLength = 256;

  // Reads "alg_params"; problems are only logged (absent or malformed keys
  // keep their defaults). Always 0.
  int ReadConfig(std::string config) override;
  // Joins the two enumeration file names to the creation block's model
  // directory and loads the files; problems are only logged. Always 0.
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  // A service-32 record with 100 entries, each one 64-byte string
  // attribute (label 200) over a 257-byte text; null when memory runs out.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0; -2 (after an error line) when the output map is empty or holds no
  // record, or when the inputs hold several streams of one role.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

  // A frame's input records by role; null where the role has none.
  struct Inputs {
    const qvpipe_output_oc_t* similarity = nullptr;  // "oc_out" of service 55
    const qvpipe_output_oc_t* finetune = nullptr;    // "oc_out" of service 32
    const void* picture = nullptr;                   // "frame"
  };
  // Sorts a frame's inputs by role; a classification of another service
  // logs "the service_type %d is not correct!\n" and is passed over. False
  // (after the stream lookup's line) for several streams of one role.
  static bool FindInputs(const qvpipe::OperatorDataMap& input, Inputs* inputs);
  // The candidates of one frame's inputs (first half of Process).
  CandidateMap CollectCandidates(const Inputs& inputs);
  // Ranks `candidates`, applies the rules and writes `record` (second half
  // of Process). Entries of `record` past its new count keep their
  // contents.
  void WriteResults(const CandidateMap& candidates, qvpipe_output_oc_t* record);

  float strategy_threshold() const { return strategy_threshold_; }
  const std::vector<int32_t>& inference_stage_method() const { return inference_stage_method_; }
  const std::vector<float>& inference_stage_threshold() const { return inference_stage_threshold_; }
  const std::vector<int32_t>& inference_stage_topk() const { return inference_stage_topk_; }
  const StrategyPairs& associate_rule() const { return associate_rule_; }
  const StrategyPairs& map_rule() const { return map_rule_; }
  const StrategyPairs& delete_rule() const { return delete_rule_; }
  const std::string& enums_string_to_id_path() const { return enums_string_to_id_path_; }
  const std::string& finetune_prompt_id_conf_path() const { return finetune_prompt_id_conf_path_; }
  const std::string& unknow_type_str() const { return unknow_type_str_; }
  const BidirectionalMap<std::string, std::string>& enums_string_to_id_bimap() const {
    return enums_string_to_id_bimap_;
  }
  const std::vector<std::string>& finetune_prompts() const { return finetune_prompts_; }
  const std::vector<std::string>& finetune_enum_names() const { return finetune_enum_names_; }
  const BidirectionalMap<std::string, int32_t>& feat_group_dbid_map() const {
    return feat_group_dbid_map_;
  }

 private:
  void LoadEnumsFile();
  void LoadFinetuneFile();
  AiscGroupIds GroupIds() const;
  void AddLabelCandidate(int32_t group, const std::string& label, float raw,
                         CandidateMap* candidates);
  void CollectSimilarity(const qvpipe_output_oc_t& record, CandidateMap* candidates);
  void CollectPictureMatches(const void* picture, CandidateMap* candidates);
  void CollectFinetune(const qvpipe_output_oc_t& record, CandidateMap* candidates);
  void MergeFinetuneCandidates(const float* probs, const std::vector<uint32_t>& order,
                               std::map<std::string, StrategyCandidate>* group);
  size_t StageCount() const;
  std::map<std::string, StrategyCandidate> RankStages(const CandidateMap& candidates) const;
  void ApplyRules(const std::map<std::string, StrategyCandidate>& results,
                  std::map<std::string, StrategyCandidate>* output) const;
  std::string EnumValueOf(const std::string& name) const;
  void WriteRecord(const std::vector<RankedCandidate>& ordered, qvpipe_output_oc_t* record) const;

  float strategy_threshold_ = 0.0f;
  std::vector<int32_t> inference_stage_method_;
  std::vector<float> inference_stage_threshold_;
  std::vector<int32_t> inference_stage_topk_;
  StrategyPairs associate_rule_;
  StrategyPairs map_rule_;
  StrategyPairs delete_rule_;
  std::string model_path_;
  std::string enums_string_to_id_path_;
  BidirectionalMap<std::string, std::string> enums_string_to_id_bimap_;
  std::string finetune_prompt_id_conf_path_;
  std::vector<std::string> finetune_prompts_;
  std::vector<std::string> finetune_enum_names_;
  BidirectionalMap<std::string, int32_t> feat_group_dbid_map_;
  std::string unknow_type_str_;
};

// Logs the first six entries of group `stage`'s ranking at debug level
// ("result debug info: %s"); builds nothing below that level.
void DumpStageRanking(int32_t stage, const std::vector<RankedCandidate>& ranked);

}  // namespace subfunc_aisc
