// Zero-shot classification: each object picture's feature vector is scored
// against fixed tables of text features (one row per prompt, each prompt
// naming a class), optionally with a weather prompt set and a multi-label
// output; rules then add, replace or delete classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/alg_result_objects.h"

// One candidate class of one object.
struct clip_result_t {
  int32_t enum_value = 0;
  std::string prompt;
  float score = 0.0f;
  int32_t method = 0;
};

struct clip_enum_t {
  int32_t enum_value = 0;
  float enum_threshold = 0.0f;
};

struct clip_trans_t {
  float lower_bound = 0.0f;
  float new_score = 0.0f;
};

// A text-feature table: N rows of L floats; absent until its file loads.
struct clip_text_table_t {
  std::vector<float> values;
  bool loaded = false;
};

// Rule i of a kind is (keys[i], values[i]).
struct clip_rules_t {
  std::vector<std::vector<std::string>> keys;
  std::vector<std::vector<std::string>> values;
};

// Reads N·L little-endian floats from the start of `path` into `table`
// (sized N·L; values a short file lacks are 0, with an Error line). 0, or 1
// when the file cannot be opened (the table is then left as it was).
int32_t LoadTextFeatures(const std::string& path, clip_text_table_t* table, size_t n, size_t l);

// Indices of `scores[0..count)` by score, greatest first; NaN ranks last.
std::vector<int32_t> ArgSortDescending(const float* scores, int32_t count);

// Lifts or replaces the scores in (lower_bound, s1_threshold] of the listed
// classes: new_score when positive, else score + s1_threshold capped at 0.8.
void ApplyConfidenceTransfer(const std::map<std::string, clip_trans_t>& table, float s1_threshold,
                             std::map<std::string, clip_result_t>* result_map);

class AlgCLIP : public AlgBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // Method codes.
  static constexpr int32_t kZeroShot = 0;
  static constexpr int32_t kMultiLabel = 3;
  static constexpr int32_t kWeather = 11;
  static constexpr int32_t kRule = 100;

 protected:
  // Selection, rules and the written result of one object.
  void SelectClasses(const std::map<std::string, clip_result_t>& result_map,
                     const std::map<std::string, clip_result_t>& weather_map,
                     item_oc_out_t* out) const;

  std::string zero_shot_feat_path;
  std::string weather_feat_path;
  std::vector<std::string> zero_shot_prompt_names;
  std::vector<std::string> zero_shot_enum_names;
  std::vector<std::string> weather_prompt_names;
  std::vector<std::string> weather_enum_names;
  int32_t feat_length = 0;
  std::vector<std::string> multi_label_prompt_names;
  std::vector<std::string> multi_label_enum_names;
  clip_text_table_t zero_shot_text;
  clip_text_table_t weather_text;
  std::vector<float> zero_shot_logits;
  std::vector<float> zero_shot_probs;
  std::vector<float> weather_logits;
  std::vector<float> weather_probs;
  int32_t top_k = 0;
  float s1_threshold = 0.0f;
  float q2l_threshold = 0.0f;
  int32_t g_feat_normalize_in_net = 0;
  std::vector<std::vector<int32_t>> stage_method_lists;
  clip_rules_t associate_rules;
  clip_rules_t map_rules;
  clip_rules_t delete_rules;
  std::map<std::string, clip_enum_t> enum_table;
  std::map<std::string, clip_trans_t> trans_confidence_map;
};
