// Ranking, rules and output of the scene strategy.
#include <algorithm>
#include <cstring>
#include <sstream>

#include "ocr_func_log.h"
#include "subfunc_aisc/subfunc_aisc_strategy.h"

namespace subfunc_aisc {

namespace {

// Limits what is printed per stage; the ranking itself is not shortened.
constexpr size_t kDumpedEntries = 6;

using ResultMap = std::map<std::string, StrategyCandidate>;

// An empty name list counts as satisfied, so a rule entry without keys applies to every frame.
bool AllNamesIn(const std::vector<std::string>& names, const ResultMap& results) {
  for (const std::string& name : names) {
    if (results.count(name) == 0) return false;
  }
  return true;
}

// Rule entries pair keys[i] with values[i]; a rule configured with lists
// of different counts is used up to the shorter one.
size_t RuleEntryCount(const StrategyPairs& pairs) {
  return std::min(pairs.keys.size(), pairs.values.size());
}

}  // namespace

// The level is tested first so that the text is not built when debug output is off.
void DumpStageRanking(int32_t stage, const std::vector<RankedCandidate>& ranked) {
  if (AlgBaseFunc_GetLogLevel(OCR_FUNC_LOG_MODULE) < ALG_LOG_DEBUG) return;
  std::ostringstream text;
  text << "inference_stage_method: " << stage << "\n";
  for (size_t i = 0; i < ranked.size() && i < kDumpedEntries; ++i) {
    const StrategyCandidate& c = ranked[i].candidate;
    text << "Key: " << ranked[i].key << ", promot:" << c.prompt << ", enum_type: " << c.enum_type
         << ", probs: " << c.probs << ", stage:" << c.stage << "\n";
  }
  OCR_FUNC_LOGD("result debug info: %s", text.str().c_str());
}

// The three stage lists are read position by position: only the positions
// all three have are ranked.
size_t SubfuncAISCSTRATEGY::StageCount() const {
  // With 3 methods, 2 thresholds and 3 top-k values, 2 stages are used.
  return std::min({inference_stage_method_.size(), inference_stage_threshold_.size(),
                   inference_stage_topk_.size()});
}

// Works in two passes: the first sorts the candidates of each stage, the second merges the stages
// in configured order into one map by name. A configured stage without candidates just yields an
// empty list.
ResultMap SubfuncAISCSTRATEGY::RankStages(const CandidateMap& candidates) const {
  const size_t stages = StageCount();
  std::map<int32_t, std::vector<RankedCandidate>> ranked;
  for (size_t s = 0; s < stages; ++s) ranked[inference_stage_method_[s]].clear();
  for (size_t s = 0; s < stages; ++s) {
    const int32_t stage = inference_stage_method_[s];
    std::vector<RankedCandidate>& list = ranked[stage];
    const auto group = candidates.find(stage);
    if (group != candidates.end()) {
      for (const auto& entry : group->second) list.push_back({entry.first, entry.second});
    }
    std::stable_sort(list.begin(), list.end(), CompareProbsDescending);
    DumpStageRanking(stage, list);
  }

  // The stage order matters here. A name accepted by an earlier stage keeps that stage's prompt,
  // enum_type and stage number; a later stage can merely raise its probability, and does so
  // without applying its own threshold.
  ResultMap results;
  for (size_t s = 0; s < stages; ++s) {
    const std::vector<RankedCandidate>& list = ranked[inference_stage_method_[s]];
    const float threshold = inference_stage_threshold_[s];
    const int32_t topk = inference_stage_topk_[s];
    int32_t considered = 0;
    for (const RankedCandidate& entry : list) {
      const auto held = results.find(entry.key);
      if (held != results.end()) {
        if (entry.candidate.probs > held->second.probs) held->second.probs = entry.candidate.probs;
      } else if (threshold < entry.candidate.probs) {
        results[entry.key] = entry.candidate;
      }
      // Counts entries looked at, not entries accepted. With a topk of 2 and the list x, y, z,
      // where x is already held from an earlier stage, x and y use up both places and z is not
      // considered.
      if (++considered >= topk) break;
    }
  }
  return results;
}

// A name the map does not know gives an empty string, not an error.
std::string SubfuncAISCSTRATEGY::EnumValueOf(const std::string& name) const {
  const std::string* value = enums_string_to_id_bimap_.FindByKey(name);
  return value == nullptr ? std::string() : *value;
}

// Conditions are tested against results, which stays unchanged, while the edits go to output.
// Rules therefore do not chain: a name added by an associate rule cannot trigger a map or delete
// rule. The deletions run last so that they can also remove names the first two kinds added.
void SubfuncAISCSTRATEGY::ApplyRules(const ResultMap& results, ResultMap* output) const {
  for (size_t i = 0; i < RuleEntryCount(associate_rule_); ++i) {
    if (!AllNamesIn(associate_rule_.keys[i], results)) continue;
    for (const std::string& name : associate_rule_.values[i]) {
      if (output->count(name) != 0) continue;
      (*output)[name] = StrategyCandidate{EnumValueOf(name), "associate_process",
                                          strategy_threshold_, kStageRule};
    }
  }
  for (size_t i = 0; i < RuleEntryCount(map_rule_); ++i) {
    if (!AllNamesIn(map_rule_.keys[i], results)) continue;
    // The replacement inherits the probability of the last key that was really erased: keys at 0.9
    // and 0.7, erased in that order, give 0.7. If earlier rules had already erased them all, the
    // strategy threshold stays. The at() call cannot throw, since AllNamesIn has found each key in
    // results.
    float probs = strategy_threshold_;
    for (const std::string& key : map_rule_.keys[i]) {
      if (output->erase(key) != 0) probs = results.at(key).probs;
    }
    for (const std::string& name : map_rule_.values[i]) {
      if (output->count(name) != 0) continue;
      (*output)[name] = StrategyCandidate{EnumValueOf(name), "map_process", probs, kStageRule};
    }
  }
  for (size_t i = 0; i < RuleEntryCount(delete_rule_); ++i) {
    // A key that a map rule has erased from output still satisfies this test.
    if (!AllNamesIn(delete_rule_.keys[i], results)) continue;
    for (const std::string& name : delete_rule_.values[i]) output->erase(name);
  }
}

// Fills the preallocated objects from the front in the given order. The counter starts at 0 and
// grows after an object is complete, so stopping early still leaves a count that covers just
// finished objects.
void SubfuncAISCSTRATEGY::WriteRecord(const std::vector<RankedCandidate>& ordered,
                                      qvpipe_output_oc_t* record) const {
  record->obj_num = 0;
  for (const RankedCandidate& entry : ordered) {
    const std::string& text = entry.candidate.enum_type;
    if (text == unknow_type_str_) continue;
    // Tested after the unknown type is skipped, so skipped entries take no place in the record.
    if (record->obj_num >= kMaxResults) break;
    qvpipe_oc_object_t* object =
        record->meta_attr == nullptr ? nullptr : &record->meta_attr[record->obj_num];
    // A record this sub-function did not make may lack parts: nothing is
    // written through a missing one.
    if (object == nullptr || object->attr_array == nullptr || object->attr_array[0] == nullptr)
      break;
    auto* attr = static_cast<qvpipe_attr_string_t*>(object->attr_array[0]);
    if (attr->text == nullptr) break;
    attr->confidence = entry.candidate.probs;
    if (text.size() > static_cast<size_t>(kMaxTextLength)) {
      OCR_FUNC_LOGW("text len:%d is larger than max_len:%d!\n", static_cast<int>(text.size()),
                    kMaxTextLength);
    }
    const size_t stored = std::min(text.size(), static_cast<size_t>(kMaxTextLength));
    std::memcpy(attr->text, text.data(), stored);
    // Zeroing the rest ends the text with a null byte and wipes a longer text from earlier use.
    // The buffer must hold kMaxTextLength + 1 bytes.
    std::memset(attr->text + stored, 0, static_cast<size_t>(kMaxTextLength) + 1 - stored);
    attr->length = static_cast<int32_t>(stored);
    ++record->obj_num;
  }
}

// Keeps the ranking apart from its edited copy because ApplyRules needs the unedited one for its
// conditions.
void SubfuncAISCSTRATEGY::WriteResults(const CandidateMap& candidates, qvpipe_output_oc_t* record) {
  const ResultMap results = RankStages(candidates);
  ResultMap output = results;
  ApplyRules(results, &output);
  std::vector<RankedCandidate> ordered;
  ordered.reserve(output.size());
  for (const auto& entry : output) ordered.push_back({entry.first, entry.second});
  // Stable: equal probabilities keep the ascending key order of the map.
  std::stable_sort(ordered.begin(), ordered.end(), CompareProbsDescending);
  WriteRecord(ordered, record);
}

}  // namespace subfunc_aisc
