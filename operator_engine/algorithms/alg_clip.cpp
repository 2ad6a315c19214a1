/*
 * Scores each object's feature vector against text feature tables read at setup and turns the best
 * prompts into class records. ReadParams has to run first: it fills the prompt and enum lists, the
 * tables, the rules and the stage lists that PostProcess reads. For one object the weather prompts
 * go into a map of their own, while zero-shot and multi-label candidates share a second map keyed
 * by class name. SelectClasses then picks from the shared map, applies the rules and appends the
 * weather class at the end. The logits and probability buffers are members reused from object to
 * object.
 */
#include "algorithms/alg_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "algorithms/alg_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgCLIP);

namespace {

using ClipMap = std::map<std::string, clip_result_t>;

// The result points into `params`, so it is usable only while that document lives. A `params` that
// is no object gives null, the same as an absent key.
const rapidjson::Value* FindClipMember(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return nullptr;
  const auto found = params.FindMember(key);
  return found == params.MemberEnd() ? nullptr : &found->value;
}

// Resizes `list` to the element count of `key` (0 when absent or no array)
// and fills it; a non-string element reads as "" with an Error line.
void ReadClipStringList(const rapidjson::Value& params, const char* key,
                        std::vector<std::string>* list) {
  const rapidjson::Value* member = FindClipMember(params, key);
  const bool present = member != nullptr && member->IsArray();
  // The list is replaced, not extended, and a missing key leaves it empty. A bad element keeps its
  // slot as "", because prompt i, enum i and row i of the feature table are matched by position
  // alone.
  list->assign(present ? member->Size() : 0, std::string());
  if (member == nullptr) {
    OX_LOGW("node name %s not found!\n", key);
    return;
  }
  if (!present) {
    OX_LOGE("node name %s is not a array!\n", key);
    return;
  }
  for (rapidjson::SizeType i = 0; i < member->Size(); ++i) {
    const rapidjson::Value& element = (*member)[i];
    if (!element.IsString()) {
      OX_LOGE("node name %s_%zu is not a string!\n", key, static_cast<size_t>(i));
      continue;
    }
    (*list)[i].assign(element.GetString(), element.GetStringLength());
    OX_LOGI("param %s_%zu : %s\n", key, static_cast<size_t>(i), (*list)[i].c_str());
  }
}

// Appends the string lists of `array` to `rules`; wrong-typed elements are
// skipped with an Error line (an inner list keeps its place, so keys and
// values stay paired).
void AppendClipRuleLists(const rapidjson::Value& array, const char* key,
                         std::vector<std::vector<std::string>>* rules) {
  if (!array.IsArray()) {
    OX_LOGE("node name %s is not a array!\n", key);
    return;
  }
  for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
    std::vector<std::string> names;
    if (!array[i].IsArray()) {
      OX_LOGE("node name %s_%zu is not a array!\n", key, static_cast<size_t>(i));
    } else {
      for (const rapidjson::Value& name : array[i].GetArray()) {
        if (!name.IsString()) {
          OX_LOGE("node name %s_%zu has a element that is not a string!\n", key,
                  static_cast<size_t>(i));
          continue;
        }
        names.emplace_back(name.GetString(), name.GetStringLength());
      }
    }
    // The list is pushed even when it was malformed and is therefore empty; dropping it would
    // shift every later key list against its value list.
    rules->push_back(std::move(names));
  }
}

// Reads one rule kind; false when its lists differ in length.
bool ReadClipRules(const rapidjson::Value& params, const char* keys_key, const char* values_key,
                   clip_rules_t* rules) {
  const rapidjson::Value* keys = FindClipMember(params, keys_key);
  const rapidjson::Value* values = FindClipMember(params, values_key);
  // A rule kind with either half missing is skipped whole with a warning and still counts as
  // success, so rule kinds are optional. Only two lists that are both present can fail the length
  // check below.
  if (keys == nullptr || values == nullptr) {
    OX_LOGW("node name %s not found!\n", keys == nullptr ? keys_key : values_key);
    return true;
  }
  AppendClipRuleLists(*keys, keys_key, &rules->keys);
  AppendClipRuleLists(*values, values_key, &rules->values);
  if (rules->keys.size() != rules->values.size()) {
    OX_LOGE("%s size %zu != %s size %zu\n", keys_key, rules->keys.size(), values_key,
            rules->values.size());
    return false;
  }
  return true;
}

bool ClipListsParallel(const std::vector<std::string>& a, const char* a_key,
                       const std::vector<std::string>& b, const char* b_key) {
  // Two empty lists pass, so a prompt set can be left out of the configuration altogether.
  // ZeroShotClassify later skips such a set because it has no rows.
  if (a.size() == b.size()) return true;
  OX_LOGE("%s size %zu != %s size %zu\n", a_key, a.size(), b_key, b.size());
  return false;
}

// Ranks a NaN score after every number.
bool ClipScoreGreater(float a, float b) { return !std::isnan(a) && (std::isnan(b) || a > b); }

}  // namespace

int32_t LoadTextFeatures(const std::string& path, clip_text_table_t* table, size_t n, size_t l) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (file == nullptr) {
    OX_LOGE("open txt feature file \"%s\" failed!\n", path.c_str());
    return 1;
  }
  // The table is touched only after the file has opened, so a failed open leaves `loaded` as it
  // was. A short file still marks the table loaded, with zeros in the places it could not fill.
  const size_t count = n * l;
  table->values.assign(count, 0.0f);
  table->loaded = true;
  std::vector<unsigned char> bytes(count * 4);
  const size_t read = count == 0 ? 0 : std::fread(bytes.data(), 4, count, file.get());
  for (size_t i = 0; i < read; ++i) {
    const unsigned char* b = &bytes[i * 4];
    // The word is put together byte by byte, so the result does not depend on the host's byte
    // order. The bytes 00 00 80 3F become 0x3F800000, which is 1.0f; memcpy moves the bits without
    // breaking aliasing rules.
    const uint32_t word = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    std::memcpy(&table->values[i], &word, sizeof(float));
  }
  if (read < count) {
    OX_LOGE("txt feature file \"%s\" holds %zu of %zu floats!\n", path.c_str(), read, count);
  }
  return 0;
}

std::vector<int32_t> ArgSortDescending(const float* scores, int32_t count) {
  std::vector<int32_t> order;
  for (int32_t i = 0; i < count; ++i) order.push_back(i);
  // The stable sort keeps equal scores in index order, so the earlier prompt wins a tie: scores
  // 0.2, 0.7, 0.7 give the order 1, 2, 0. The comparator's handling of NaN is needed too, since a
  // plain `>` would not be a valid ordering with NaN present.
  std::stable_sort(order.begin(), order.end(), [scores](int32_t a, int32_t b) {
    return ClipScoreGreater(scores[a], scores[b]);
  });
  return order;
}

int32_t AlgCLIP::ReadParams(const rapidjson::Value& params) {
  ReadParamString(params, "zero_shot_txt_feat_path", &zero_shot_feat_path);
  ReadParamString(params, "zero_shot_weather_txt_feat_path", &weather_feat_path);
  ReadParamInt(params, "feat_length", &feat_length);
  ReadParamFloat(params, "s1_threshold", &s1_threshold);
  ReadParamFloat(params, "q2l_threshold", &q2l_threshold);
  ReadParamInt(params, "g_feat_normalize_in_net", &g_feat_normalize_in_net);
  ReadParamInt(params, "top_k", &top_k);
  ReadClipStringList(params, "zero_shot_promot_names", &zero_shot_prompt_names);
  ReadClipStringList(params, "zero_shot_enum_names", &zero_shot_enum_names);
  ReadClipStringList(params, "zero_shot_weather_promot_names", &weather_prompt_names);
  ReadClipStringList(params, "zero_shot_weather_enum_names", &weather_enum_names);
  ReadClipStringList(params, "fintinue_mmy_promot_names", &multi_label_prompt_names);
  ReadClipStringList(params, "fintinue_mmy_enum_names", &multi_label_enum_names);
  // Scoring indexes the enum list by prompt row.
  if (!ClipListsParallel(zero_shot_prompt_names, "zero_shot_promot_names", zero_shot_enum_names,
                         "zero_shot_enum_names") ||
      !ClipListsParallel(weather_prompt_names, "zero_shot_weather_promot_names", weather_enum_names,
                         "zero_shot_weather_enum_names") ||
      !ClipListsParallel(multi_label_prompt_names, "fintinue_mmy_promot_names",
                         multi_label_enum_names, "fintinue_mmy_enum_names")) {
    return -1;
  }

  // The model must already be set when the parameters are read, because the feature file names are
  // resolved against the directory of its first file. With "models/clip/net.bin" and "text.bin"
  // the path becomes "models/clip/text.bin".
  const std::vector<std::string> files =
      model == nullptr ? std::vector<std::string>() : model->GetModelFiles();
  if (files.empty()) {
    OX_LOGE("model_path vec size <= 0!\n");
    return -1;
  }
  const size_t slash = files[0].rfind('/');
  const std::string directory = slash == std::string::npos ? files[0] : files[0].substr(0, slash);
  zero_shot_feat_path = directory + "/" + zero_shot_feat_path;
  weather_feat_path = directory + "/" + weather_feat_path;
  const size_t length = feat_length > 0 ? static_cast<size_t>(feat_length) : 0;
  // The row count comes from the prompt list and the row length from `feat_length`, so both must
  // be read before this point. The results are not checked: a table whose file cannot be opened
  // stays unloaded, and ZeroShotClassify then passes over that prompt set while the others still
  // work.
  LoadTextFeatures(zero_shot_feat_path, &zero_shot_text, zero_shot_prompt_names.size(), length);
  LoadTextFeatures(weather_feat_path, &weather_text, weather_prompt_names.size(), length);

  if (!ReadClipRules(params, "strategy_associate_keys", "strategy_associate_values",
                     &associate_rules) ||
      !ReadClipRules(params, "strategy_map_keys", "strategy_map_values", &map_rules) ||
      !ReadClipRules(params, "strategy_delete_keys", "strategy_delete_values", &delete_rules)) {
    return -1;
  }

  const rapidjson::Value* enums = FindClipMember(params, "names_enums_threshold_map");
  if (enums == nullptr) {
    OX_LOGW("node name %s not found!\n", "names_enums_threshold_map");
  } else if (enums->IsObject()) {
    for (const auto& member : enums->GetObject()) {
      const rapidjson::Value& pair = member.value;
      // Entries must be an integer followed by a number; further elements are ignored. A malformed
      // entry is left out of the table, and MergeCandidates later drops candidates of that class
      // name because it finds no entry for them.
      if (!pair.IsArray() || pair.Size() < 2 || !pair[0].IsInt() || !pair[1].IsNumber()) {
        OX_LOGE("names_enums_threshold_map %s is not [int, number]!\n", member.name.GetString());
        continue;
      }
      enum_table[member.name.GetString()] =
          clip_enum_t{pair[0].GetInt(), static_cast<float>(pair[1].GetDouble())};
    }
  }
  const rapidjson::Value* trans = FindClipMember(params, "trans_confidence_map");
  if (trans == nullptr) {
    OX_LOGW("node name %s not found!\n", "trans_confidence_map");
  } else if (trans->IsObject()) {
    for (const auto& member : trans->GetObject()) {
      const rapidjson::Value& pair = member.value;
      if (!pair.IsArray() || pair.Size() < 2 || !pair[0].IsNumber() || !pair[1].IsNumber()) {
        OX_LOGE("trans_confidence_map %s is not [number, number]!\n", member.name.GetString());
        continue;
      }
      trans_confidence_map[member.name.GetString()] = clip_trans_t{
          static_cast<float>(pair[0].GetDouble()), static_cast<float>(pair[1].GetDouble())};
    }
  }

  const rapidjson::Value* stages = FindClipMember(params, "inference_stage_method_list");
  // Without this list setup still succeeds, but `stage_method_lists` gains nothing. If it is
  // empty, PostProcess runs no scoring method and objects get a rectangle and no classes.
  if (stages == nullptr) {
    OX_LOGW("node name %s not found!\n", "inference_stage_method_list");
    return 0;
  }
  if (!stages->IsArray()) return 0;
  for (const rapidjson::Value& list : stages->GetArray()) {
    std::vector<int32_t> codes;
    if (list.IsArray()) {
      for (const rapidjson::Value& code : list.GetArray()) {
        if (!code.IsInt()) {
          OX_LOGE("inference_stage_method_list entry is not a int!\n");
          continue;
        }
        codes.push_back(code.GetInt());
      }
    } else {
      OX_LOGE("inference_stage_method_list entry is not a array!\n");
    }
    // A malformed inner list is stored as an empty one, so the later lists keep their positions.
    // That matters because PostProcess takes its method codes from the first list only.
    stage_method_lists.push_back(std::move(codes));
  }
  return 0;
}

namespace {

constexpr int32_t kClipForwardBlobType = 0;

struct ClipBlob {
  const float* data = nullptr;
  FloatOutput read;
  int32_t start = 0;
  int32_t length = 0;
  int32_t d1 = 0, d2 = 0, d3 = 0;
};

int32_t ClipDimSize(qvop_matrix_t matrix, int index) {
  // A dimension the matrix lacks counts as 1, so it does not change the product of sizes. An 8 x
  // 512 output reads as d1 = 512, d2 = 1, d3 = 1, which is 512 values per object.
  return index < QVOP_Matrix_Ndims(matrix) ? QVOP_Matrix_Size(matrix, index) : 1;
}

int32_t getBlobInfo(const ModelOutput& output, size_t entries, ClipBlob* blob) {
  // The type is tested before the matrix is used. PostProcess relies on this when the model has no
  // outputs: it passes a null matrix with type -1, which is refused here.
  if (output.type != kClipForwardBlobType) {
    OX_LOGE("output blob type %d is not NetResultForward!\n", output.type);
    return -1;
  }
  const int32_t opened = ReadFloatOutput(output.matrix, 1, 0, &blob->read);
  if (opened != 0) return opened;
  blob->data = blob->read.values;
  if (QVOP_Matrix_GetActiveRange(output.matrix, 0, &blob->start, &blob->length) != 0) {
    OX_LOGE("get active range failed!\n");
    return -1;
  }
  // There must be exactly one active row per result entry, since rows are later paired with
  // entries by position. `start` may be above 0, so callers have to add it when they index `data`.
  if (blob->length < 0 || static_cast<size_t>(blob->length) != entries) {
    OX_LOGE("batchsize %d != output size %zu\n", blob->length, entries);
    return -1;
  }
  blob->d1 = ClipDimSize(output.matrix, 1);
  blob->d2 = ClipDimSize(output.matrix, 2);
  blob->d3 = ClipDimSize(output.matrix, 3);
  return 0;
}

void PrintTopResults(const std::vector<int32_t>& order, const std::vector<std::string>& prompts,
                     const std::vector<std::string>& enums,
                     const std::map<std::string, clip_enum_t>& enum_table, const float* scores,
                     int32_t method) {
  // The lookup below uses operator[], which inserts missing names, so it works on a copy and
  // leaves the caller's table alone. A class without an entry is printed with enum value 0.
  std::map<std::string, clip_enum_t> table = enum_table;
  std::ostringstream text;
  text << "inference_stage_method: " << method << "\n";
  for (size_t n = 0; n < order.size() && n < 5; ++n) {
    const size_t x = static_cast<size_t>(order[n]);
    text << "Top" << (n + 1) << ": " << prompts[x] << " " << enums[x] << " "
         << table[enums[x]].enum_value << " " << scores[x] << "\n";
  }
  OX_LOGD("%s", text.str().c_str());
}

void MergeCandidates(const std::vector<int32_t>& order, const std::vector<std::string>& prompts,
                     const std::vector<std::string>& enums, const float* scores, float threshold,
                     const std::map<std::string, clip_enum_t>& enum_table, int32_t method,
                     ClipMap* target) {
  for (const int32_t index : order) {
    const size_t x = static_cast<size_t>(index);
    const float s = scores[x];
    const std::string& name = enums[x];
    const auto found = target->find(name);
    if (found != target->end()) {
      // Several prompts can name the same class, and only a strictly higher score replaces the
      // stored one, together with its method and prompt. A multi-label score must also reach the
      // threshold: with 0.5, a stored 0.30 is not raised by a multi-label 0.45.
      if (found->second.score < s && (method != AlgCLIP::kMultiLabel || s >= threshold)) {
        found->second.score = s;
        found->second.method = method;
        found->second.prompt = prompts[x];
      }
      continue;
    }
    const auto entry = enum_table.find(name);
    if (entry == enum_table.end()) {
      OX_LOGE("the enum %s is not in the names_enums_threshold_map!! check the conf!\n",
              name.c_str());
      continue;
    }
    // Only multi-label candidates are held to `threshold`; zero-shot and weather ones enter at
    // whatever score they have. Writing the test as a negated >= also drops a NaN score.
    if (method == AlgCLIP::kMultiLabel && !(s >= threshold)) continue;
    (*target)[name] = clip_result_t{entry->second.enum_value, prompts[x], s, method};
  }
}

// One prompt set: softmax of 100·dot against each text row, merged into
// `target`. False when the set cannot be scored (it is then skipped).
bool ZeroShotClassify(const std::vector<float>& feature, const clip_text_table_t& text, int32_t d1,
                      size_t n, int32_t l, std::vector<float>* logits, std::vector<float>* probs,
                      const std::vector<std::string>& prompts,
                      const std::vector<std::string>& enums,
                      const std::map<std::string, clip_enum_t>& enum_table, ClipMap* target,
                      int32_t method, size_t keep) {
  // `d1` must equal the text row length, or the dot products would run across row boundaries.
  if (d1 != l) {
    OX_LOGE("featA and featB A_c!= B_r: [%d] != [%d]\n", d1, l);
    return false;
  }
  const size_t length = l > 0 ? static_cast<size_t>(l) : 0;
  if (n == 0 || !text.loaded || text.values.size() < n * length || feature.size() < length) {
    return false;
  }
  // The buffers are resized only when the prompt count changes. Old values cannot leak through,
  // because both loops below write all n elements before they are read.
  if (logits->size() != n) logits->assign(n, 0.0f);
  if (probs->size() != n) probs->assign(n, 0.0f);
  const float* row = text.values.data();
  for (size_t j = 0; j < n; ++j, row += length) {
    float sum = 0.0f;
    for (size_t k = 0; k < length; ++k) sum = std::fmaf(row[k], feature[k], sum);
    (*logits)[j] = 100.0f * sum;
  }
  // Subtracting the largest logit leaves the softmax result unchanged but keeps exp in range: a
  // logit of 100 would overflow a float, whereas the largest exponent is now 0. Logits 30 and 25
  // become 1 and about 0.0067, giving probabilities of about 0.993 and 0.007.
  float m = (*logits)[0];
  for (size_t j = 1; j < n; ++j) m = std::max(m, (*logits)[j]);
  float total = 0.0f;
  for (size_t j = 0; j < n; ++j) {
    (*probs)[j] = std::exp((*logits)[j] - m);
    total += (*probs)[j];
  }
  for (size_t j = 0; j < n; ++j) (*probs)[j] /= total;
  std::vector<int32_t> order = ArgSortDescending(probs->data(), static_cast<int32_t>(n));
  PrintTopResults(order, prompts, enums, enum_table, probs->data(), method);
  // A `keep` of 0 means no limit. The weather call passes 1, so only its best prompt is merged,
  // while the zero-shot call passes 0 and merges them all.
  if (keep > 0 && keep < order.size()) order.resize(keep);
  MergeCandidates(order, prompts, enums, probs->data(), 0.0f, enum_table, method, target);
  return true;
}

struct ClipRecord {
  std::string name;
  clip_result_t result;
};

// An empty key list is satisfied by every selection, so a rule without keys applies to each
// object.
bool AllSelected(const std::vector<std::string>& keys, const ClipMap& selected) {
  for (const std::string& key : keys) {
    if (selected.count(key) == 0) return false;
  }
  return true;
}

}  // namespace

void ApplyConfidenceTransfer(const std::map<std::string, clip_trans_t>& table, float s1_threshold,
                             std::map<std::string, clip_result_t>* result_map) {
  for (const auto& trans : table) {
    const auto found = result_map->find(trans.first);
    if (found == result_map->end()) continue;
    float& score = found->second.score;
    // The lower bound is exclusive and the upper one inclusive. With s1_threshold 0.5, lower_bound
    // 0.2 and new_score 0, a score of 0.25 becomes 0.75, 0.4 is capped at 0.8, and 0.2 stays.
    // Lifted this way, a class can pass the `> s1_threshold` test in SelectClasses that it would
    // otherwise fail.
    if (trans.second.lower_bound < score && score <= s1_threshold) {
      score = trans.second.new_score > 0.0f ? trans.second.new_score
                                            : std::min(score + s1_threshold, 0.8f);
    }
  }
}

int32_t AlgCLIP::PostProcess(std::vector<item_alg_t>& results) {
  // Result objects are created before anything can fail, so on an error return each entry still
  // holds an empty result and not a null pointer.
  for (item_alg_t& entry : results) entry.oc_result = std::make_shared<item_oc_out_t>();
  const std::vector<std::string> names =
      model == nullptr ? std::vector<std::string>() : model->GetOutputNames();
  ClipBlob blob;
  int32_t ret = getBlobInfo(names.empty() ? ModelOutput{nullptr, -1} : model->GetOutput(names[0]),
                            results.size(), &blob);
  if (ret != 0) {
    OX_LOGE("getBlobInfo output_blob Failed!\n");
    return ret;
  }
  const bool two_outputs = names.size() >= 2;
  ClipBlob blob2;
  if (two_outputs) {
    ret = getBlobInfo(model->GetOutput(names[1]), results.size(), &blob2);
    if (ret != 0) {
      OX_LOGE("getBlobInfo output_blob2 Failed!\n");
      return ret;
    }
  }
  const size_t feature_size = static_cast<size_t>(std::max(blob.d1, 0)) *
                              static_cast<size_t>(std::max(blob.d2, 0)) *
                              static_cast<size_t>(std::max(blob.d3, 0));
  const size_t e1 = static_cast<size_t>(std::max(blob2.d1, 0));
  // The sizes are checked from row 0 to the end of the active range, not just over its length,
  // because the copies below index from the start of the buffer. A range starting at 2 with length
  // 3 needs 5 rows.
  const int64_t rows = static_cast<int64_t>(blob.start) + blob.length;
  if (!FloatOutputHolds(blob.read, rows * static_cast<int64_t>(feature_size)) ||
      (two_outputs &&
       !FloatOutputHolds(blob2.read, (static_cast<int64_t>(blob2.start) + blob.length) *
                                         static_cast<int64_t>(e1)))) {
    return -1;
  }
  const std::vector<int32_t> stages =
      stage_method_lists.empty() ? std::vector<int32_t>() : stage_method_lists[0];
  const auto listed = [&stages](int32_t code) {
    return std::find(stages.begin(), stages.end(), code) != stages.end();
  };
  std::vector<float> feature(feature_size);
  std::vector<float> multi(e1);
  for (int32_t i = blob.start; i < blob.start + blob.length; ++i) {
    const size_t entry = static_cast<size_t>(i - blob.start);
    std::copy_n(blob.data + static_cast<size_t>(i) * feature_size, feature_size, feature.begin());
    if (two_outputs) {
      // The entry's row in the second output's own active range: its range
      // may start elsewhere than the first's.
      const int32_t row = i - blob.start + blob2.start;
      std::copy_n(blob2.data + static_cast<size_t>(row) * e1, e1, multi.begin());
    }
    // The dot products act as cosines only for a feature of unit length, so it is scaled here
    // unless the network has done so already. For example (3, 4) has norm 5 and becomes (0.6,
    // 0.8). The multi-label scores are not touched.
    if (g_feat_normalize_in_net == 0 && feat_length > 0) {
      const size_t count = std::min(static_cast<size_t>(feat_length), feature_size);
      float s = 0.0f;
      for (size_t k = 0; k < count; ++k) s = std::fmaf(feature[k], feature[k], s);
      const float norm = std::sqrt(s);
      // An all-zero feature has no direction; it stays as it is.
      if (norm > 0.0f) {
        for (size_t k = 0; k < count; ++k) feature[k] /= norm;
      }
    }
    ClipMap result_map;
    ClipMap weather_map;
    if (listed(kWeather)) {
      ZeroShotClassify(feature, weather_text, blob.d1, weather_prompt_names.size(), feat_length,
                       &weather_logits, &weather_probs, weather_prompt_names, weather_enum_names,
                       enum_table, &weather_map, kWeather, 1);
    }
    // The confidence transfer runs before the multi-label merge, so it sees zero-shot scores only.
    // A multi-label score must then beat the lifted value to take over the class.
    if (listed(kZeroShot) &&
        ZeroShotClassify(feature, zero_shot_text, blob.d1, zero_shot_prompt_names.size(),
                         feat_length, &zero_shot_logits, &zero_shot_probs, zero_shot_prompt_names,
                         zero_shot_enum_names, enum_table, &result_map, kZeroShot, 0)) {
      ApplyConfidenceTransfer(trans_confidence_map, s1_threshold, &result_map);
    }
    if (listed(kMultiLabel) && two_outputs) {
      // The count is cut to the shorter of the class list and the output row, so neither is read
      // past its end. The prompt list has the same length as the enum list, which ReadParams
      // enforces.
      const size_t n = std::min(multi_label_enum_names.size(), e1);
      const std::vector<int32_t> order = ArgSortDescending(multi.data(), static_cast<int32_t>(n));
      PrintTopResults(order, multi_label_prompt_names, multi_label_enum_names, enum_table,
                      multi.data(), kMultiLabel);
      MergeCandidates(order, multi_label_prompt_names, multi_label_enum_names, multi.data(),
                      q2l_threshold, enum_table, kMultiLabel, &result_map);
    }
    item_oc_out_t& out = *results[entry].oc_result;
    // The rectangle comes from the entry's own item when it has one, else from the batch item at
    // the same position. With neither, it keeps its default.
    if (results[entry].item != nullptr) {
      out.rect = results[entry].item->rect;
    } else if (entry < items.size()) {
      out.rect = items[entry].rect;
    }
    SelectClasses(result_map, weather_map, &out);
  }
  return 0;
}

void AlgCLIP::SelectClasses(const std::map<std::string, clip_result_t>& result_map,
                            const std::map<std::string, clip_result_t>& weather_map,
                            item_oc_out_t* out) const {
  std::vector<ClipRecord> records;
  for (const auto& entry : result_map) records.push_back(ClipRecord{entry.first, entry.second});
  const auto by_score = [](const ClipRecord& a, const ClipRecord& b) {
    return ClipScoreGreater(a.result.score, b.result.score);
  };
  std::stable_sort(records.begin(), records.end(), by_score);
  ClipMap selected;
  // The best candidate is taken whatever its score, even with top_k at 0. Others must rank within
  // top_k and be multi-label or score above s1_threshold. With top_k 3 and s1_threshold 0.5,
  // zero-shot 0.7, multi-label 0.4 and zero-shot 0.3 leave the first two.
  for (size_t j = 0; j < records.size() && (j == 0 || static_cast<int64_t>(j) < top_k); ++j) {
    const clip_result_t& r = records[j].result;
    if (j == 0 || (r.method == kZeroShot && r.score > s1_threshold) || r.method == kMultiLabel) {
      selected[records[j].name] = r;
    }
  }
  // Rules test their keys against `selected`, which stays fixed, and make their changes in
  // `working`. A class added or removed by one rule therefore cannot trigger or block another.
  ClipMap working = selected;
  std::map<std::string, clip_enum_t> table = enum_table;
  for (size_t i = 0; i < associate_rules.keys.size() && i < associate_rules.values.size(); ++i) {
    if (!AllSelected(associate_rules.keys[i], selected)) continue;
    for (const std::string& name : associate_rules.values[i]) {
      if (working.count(name) == 0) {
        working[name] =
            clip_result_t{table[name].enum_value, "associate_process", s1_threshold, kRule};
      }
    }
  }
  for (size_t i = 0; i < map_rules.keys.size() && i < map_rules.values.size(); ++i) {
    if (!AllSelected(map_rules.keys[i], selected)) continue;
    float score = s1_threshold;
    for (const std::string& name : map_rules.keys[i]) {
      // The new classes inherit the score of the last key this rule actually removes. Keys removed
      // by an earlier rule do not count, and if none is left the score stays s1_threshold. The
      // `at` call cannot throw, as AllSelected has just found every key in `selected`.
      if (working.erase(name) > 0) score = selected.at(name).score;
    }
    // Values are added after the keys are erased, so a name on both sides of a rule comes back as
    // a rule result with the inherited score.
    for (const std::string& name : map_rules.values[i]) {
      if (working.count(name) == 0) {
        working[name] = clip_result_t{table[name].enum_value, "map_process", score, kRule};
      }
    }
  }
  // Deletion comes last, so it can also remove classes that the two earlier rule kinds added.
  for (size_t i = 0; i < delete_rules.keys.size() && i < delete_rules.values.size(); ++i) {
    if (!AllSelected(delete_rules.keys[i], selected)) continue;
    for (const std::string& name : delete_rules.values[i]) working.erase(name);
  }
  std::vector<ClipRecord> final_classes;
  for (const auto& entry : working) final_classes.push_back(ClipRecord{entry.first, entry.second});
  std::stable_sort(final_classes.begin(), final_classes.end(), by_score);
  std::ostringstream text;
  text << "debug print final results:"
       << "\n";
  for (const ClipRecord& record : final_classes) {
    text << "enum_value:" << record.name << ": {" << record.result.enum_value << ", "
         << record.result.prompt << ", " << record.result.score << ", " << record.result.method
         << "}"
         << "\n";
  }
  OX_LOGD("%s", text.str().c_str());
  for (const ClipRecord& record : final_classes) {
    // Enum value 0 is never written for these classes. This also filters out rule targets missing
    // from the enum table, for which the lookup above yields 0.
    if (record.result.enum_value == 0) continue;
    out->cls.push_back(item_oc_cls_t{0, record.result.enum_value, record.result.score});
  }
  // The weather class bypasses selection, rules and the zero filter, and follows the other classes
  // whatever its score. The output list as a whole is therefore not sorted by score.
  for (const auto& entry : weather_map) {
    out->cls.push_back(item_oc_cls_t{0, entry.second.enum_value, entry.second.score});
  }
}
