/*
 * Decides for each crop whether two measured values lie under a quadratic curve, then merges the
 * crops of one parent object into a single voted object. PreProcess picks the curve's coefficients
 * from a JSON file named by the control panel and notes each crop's parent and custom data in
 * inputs_. PostProcess appends the decisions, and PostProcessWithQvpipe counts the liquid
 * attributes per parent, rewrites the output records in place and clears inputs_. The parents are
 * matched to output objects by position, so StartCall must empty inputs_ before PreProcess fills
 * it for a new call.
 */
#include "business_steps/biz_xray_liquid_oc.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "business_steps/biz_number.h"
#include "business_steps/biz_registry.h"
#include "business_steps/biz_type_map.h"
#include "control_actions/control_action_manager.h"
#include "engine/ox_log.h"
#include "engine/record_kinds.h"
#include "qv_json_reader.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvpipe_output_records.h"
#include "util/record_capacity.h"

REGISTER_BIZ_STEP(BizXRAYLIQUIDOC);

// ReadParams looks up these names alone, so a machine type outside the list can only get the
// "Default" coefficients.
const char* const BizXRAYLIQUIDOC::kMachineKeys[kMachineKeyCount] = {
    "Default", "ScannerA", "ScannerB", "ScannerC", "ScannerD"};

namespace {

constexpr int32_t kXrayTextKind = 4009;
constexpr int32_t kParseFailed = -12003;
// Above these the crop's own measurements replace the model's.
constexpr double kOwnValueLimit3 = 65280.0 / 65535.0;
// About 0.9973, against about 0.9961 for the limit above. PostProcess compares in double and
// strictly, so a value equal to its limit does not switch to the crop's own measurements.
constexpr double kOwnValueLimit4 = 65360.0 / 65535.0;
constexpr int32_t kCustomLiquidA = 16;
constexpr int32_t kCustomLiquidB = 18;

// Gives an empty path when the panel, its payload or the text is absent. ResolveMachineType finds
// no extension in it and stops the call.
std::string LiquidConfigPath(const item_in_t& item) {
  if (item.control_panel == nullptr) return std::string();
  const auto* payload =
      static_cast<const qvivs_xray_text_t*>(item.control_panel->Get(kXrayTextKind));
  if (payload == nullptr || payload->text == nullptr) return std::string();
  return std::string(payload->text);
}

std::string ReadLiquidConfigText(const std::string& path, bool* opened) {
  std::ifstream file(path, std::ios::binary);
  *opened = file.is_open();
  if (!*opened) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// "Hardware"."MachineType", or "" when either is missing.
std::string MachineTypeOf(const rapidjson::Document& doc) {
  const rapidjson::Value* hardware = StepMember(doc, "Hardware");
  if (hardware == nullptr) return std::string();
  const rapidjson::Value* type = StepMember(*hardware, "MachineType");
  if (type == nullptr || !type->IsString()) return std::string();
  return std::string(type->GetString(), type->GetStringLength());
}

// The model's first and third values of map `feat`; false when the map
// holds fewer than three.
bool MapValues(const item_feat_t& feat, float* d0, float* d2) {
  if (feat.data == nullptr || feat.c <= 0 || feat.h <= 0 || feat.w <= 0) return false;
  // The first factor is widened so that the product is formed in 64 bits rather than overflowing
  // 32.
  const int64_t count = static_cast<int64_t>(feat.c) * feat.h * feat.w;
  if (count < 3) return false;
  *d0 = feat.data.get()[0];
  *d2 = feat.data.get()[2];
  return true;
}

// The votes of all crops that share one parent address. PostProcessWithQvpipe creates a group only
// when it has a vote to count, so the two counters never add up to zero once voting is done.
struct LiquidVoteGroup {
  const void* parent;
  SideData custom;  // of the parent's first work record
  int32_t no_votes;
  int32_t yes_votes;
};

// The liquid attribute of `object`'s group: the custom data's own class
// when it holds 16 or 18, else the vote.
void WriteLiquidVote(const LiquidVoteGroup& group, qvpipe_attr_sint32_t* attribute) {
  const auto* custom = group.custom.Get<qvpipe_attr_sint32_t>();
  // These two classes win over the votes, however the crops were decided, and bring their own
  // confidence along.
  if (custom != nullptr && (custom->value == kCustomLiquidA || custom->value == kCustomLiquidB)) {
    attribute->value = custom->value;
    attribute->confidence = custom->confidence;
    return;
  }
  // The divisor is at least 1, as a group exists only with a vote. Three yes and one no give a
  // share of 0.25, so the result is yes at 0.75; two against two is not a majority and gives no at
  // 0.5.
  const float share = static_cast<float>(1.0 / (group.no_votes + group.yes_votes));
  if (group.yes_votes > group.no_votes) {
    attribute->value = BizXRAYLIQUIDOC::kLiquidVotedYes;
    attribute->confidence = static_cast<float>(group.yes_votes) * share;
  } else {
    attribute->value = BizXRAYLIQUIDOC::kLiquidVotedNo;
    attribute->confidence = static_cast<float>(group.no_votes) * share;
  }
}

// Turns an output object into the result for a group. The object need not have been one of that
// group's crops, so the source, the liquid attribute and the rectangle are all replaced from the
// group.
void RewriteVotedObject(const LiquidVoteGroup& group, int32_t attribute_limit,
                        qvpipe_oc_object_t* object) {
  object->source_info = group.parent;
  if (object->attr_array == nullptr) return;
  const int32_t count = object->attr_num < attribute_limit ? object->attr_num : attribute_limit;
  for (int32_t a = 0; a < count; ++a) {
    auto* attribute = RecordAs<qvpipe_attr_sint32_t>(object->attr_array[a]);
    if (attribute == nullptr) continue;
    if (attribute->label == QVPIPE_ATTR_LABEL_LIQUID_CLASS) {
      WriteLiquidVote(group, attribute);
      // The parent object begins with an 8-byte header, then its rectangle.
      if (group.parent != nullptr) {
        std::memcpy(&object->rect, static_cast<const uint8_t*>(group.parent) + 8,
                    sizeof(object->rect));
      }
    } else if (attribute->label == QVPIPE_ATTR_LABEL_CLASS) {
      // The slot may have come from another parent's crop, so its class is reset instead of being
      // passed on as the group's.
      attribute->value = -1;
    }
  }
}

}  // namespace

int32_t BizXRAYLIQUIDOC::ReadParams(const rapidjson::Value& params) {
  // Works on a copy and stores it at the end, so a bad entry leaves the whole table as it was.
  // Keys missing from the parameters keep their earlier values.
  std::unordered_map<std::string, std::vector<float>> table = machine_table_;
  for (const char* key : kMachineKeys) {
    const rapidjson::Value* member = StepMember(params, key);
    if (member == nullptr) continue;
    std::vector<float> values;
    bool good = member->IsArray();
    if (good) {
      for (const auto& element : member->GetArray()) {
        float value = 0.0f;
        // After the first element that is not a number, good stays false and no more are
        // converted; the collected values are then dropped.
        good = good && StepNumberAsFloat(element, &value);
        values.push_back(value);
      }
    }
    if (!good) {
      OX_LOGE("Invalid ploy param format!\n");
      return -1;
    }
    table[key] = std::move(values);
  }
  machine_table_ = std::move(table);
  return 0;
}

// Chooses coefficients_ for the machine named in the item's file. When stop is set, PreProcess
// returns this result at once without recording the item; otherwise it goes on.
int32_t BizXRAYLIQUIDOC::ResolveMachineType(const item_in_t& item, bool* stop) {
  const std::string path = LiquidConfigPath(item);
  // The text after the last dot counts, so "a.b.json" passes. The comparison is case-sensitive, so
  // "a.JSON" is refused.
  const size_t dot = path.rfind('.');
  std::string extension;
  if (dot == std::string::npos) {
    OX_LOGE("[BizXRAYLIQUIDOC] config file is none %s!\n", path.c_str());
  } else {
    extension = path.substr(dot + 1);
  }
  if (extension != "json") {
    OX_LOGE("[BizXRAYLIQUIDOC] config file postfix is error %s!\n", path.c_str());
    *stop = true;
    return 0;
  }
  OX_LOGI("[BizXRAYLIQUIDOC] conf_path:[%s]\n", path.c_str());
  bool opened = false;
  const std::string text = ReadLiquidConfigText(path, &opened);
  if (!opened) OX_LOGE("[BizXRAYLIQUIDOC] can not open config file %s!\n", path.c_str());
  rapidjson::Document doc;
  if (!qv_json::ParseText(&doc, text.data(), text.size())) {
    OX_LOGE(" parse json %s error\n", path.c_str());
    *stop = true;
    return kParseFailed;
  }
  // A file without a machine type yields an empty name, which is not among the keys and so leads
  // to the default below.
  const auto found = machine_table_.find(MachineTypeOf(doc));
  if (found != machine_table_.end()) {
    coefficients_ = found->second;
    return 0;
  }
  const auto fallback = machine_table_.find("Default");
  // Without a "Default" entry the coefficients stay empty, so PreProcess tries again with the next
  // item and PostProcess appends nothing.
  coefficients_ = fallback != machine_table_.end() ? fallback->second : std::vector<float>();
  OX_LOGW("[BizXRAYLIQUIDOC] config file does not match machine_type %s!\n", path.c_str());
  return 0;
}

size_t BizXRAYLIQUIDOC::recorded_parents() const {
  size_t count = 0;
  for (const InputParents& input : inputs_) count += input.parents.size();
  return count;
}

void BizXRAYLIQUIDOC::StartCall() {
  // A call cut short never reached PostProcessWithQvpipe to clear these.
  inputs_.clear();
}

int32_t BizXRAYLIQUIDOC::PreProcess(std::vector<item_in_t>& items) {
  for (const item_in_t& item : items) {
    // Once found, the coefficients are kept for later items and calls, and the file is not read
    // again.
    if (coefficients_.empty()) {
      bool stop = false;
      const int32_t result = ResolveMachineType(item, &stop);
      if (stop) return result;
    }
    if (item.input_index < 0) continue;
    const auto index = static_cast<size_t>(item.input_index);
    // Indices may arrive with gaps: if the first one is 2, inputs 0 and 1 get empty lists.
    if (index >= inputs_.size()) inputs_.resize(index + 1);
    // Both lists grow together, so an index checked against parents is also valid for custom_data.
    inputs_[index].parents.push_back(item.src_object);
    inputs_[index].custom_data.push_back(item.custom_data);
  }
  return 0;
}

int32_t BizXRAYLIQUIDOC::PostProcess(std::vector<item_alg_t>& results) {
  // The flag holds the message back until PostProcessWithQvpipe resets it, so repeated batches
  // within a call do not repeat the error.
  if (coefficients_.size() < 3) {
    if (!missing_coefficients_logged_) {
      OX_LOGE("[BizXRAYLIQUIDOC] machine coefficients are missing (%zu)!\n", coefficients_.size());
      missing_coefficients_logged_ = true;
    }
    return 0;
  }
  const float c0 = coefficients_[0];
  const float c1 = coefficients_[1];
  const float c2 = coefficients_[2];
  for (item_alg_t& entry : results) {
    if (entry.item == nullptr || entry.oc_result == nullptr) continue;
    item_oc_out_t& result = *entry.oc_result;
    const size_t maps = result.feats.size() < kMaxMaps ? result.feats.size() : kMaxMaps;
    const std::vector<float>& f = entry.item->raw_data;
    // The size test comes first because f[4] is read. One value over its limit is enough, and f[0]
    // and f[2] then stand in for the model's values in all maps of the entry.
    const bool own_values = f.size() >= 5 && (static_cast<double>(f[3]) > kOwnValueLimit3 ||
                                              static_cast<double>(f[4]) > kOwnValueLimit4);
    for (size_t j = 0; j < maps; ++j) {
      float first = 0.0f;
      float third = 0.0f;
      if (own_values) {
        first = f[0];
        third = f[2];
      } else if (!MapValues(result.feats[j], &first, &third)) {
        // A map with too few values gets no class record, so cls can gain fewer records than there
        // are maps.
        continue;
      }
      const float x = x_scale_ * first;
      const float y = y_scale_ * third;
      // c0 * x * x + c1 * x + c2. With coefficients 0, 0.0001 and 5, a first value of 0.5 gives x
      // = 32767.5 and a curve of about 8.28; a third value of 0.4 gives y = 8, which is below it,
      // so the decision is 1. The fused step rounds once, so a plain rewrite could flip values
      // close to the curve.
      const float curve = std::fma(c0 * x, x, c1 * x) + c2;
      const int32_t decision = y < curve ? 1 : 0;
      result.cls.push_back(item_oc_cls_t{0, decision, 0.0f});
    }
  }
  return 0;
}

int32_t BizXRAYLIQUIDOC::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  // Stands in for outputs beyond the recorded inputs: no parents, so no groups, and the output
  // ends with zero objects.
  static const InputParents kNone;
  for (size_t position = 0; position < outputs.size(); ++position) {
    auto* record = RecordAs<qvpipe_output_oc_t>(outputs[position]);
    if (record == nullptr || record->meta_attr == nullptr || record->obj_num < 0) continue;
    // Output k votes under input k's parents alone: an input whose crops
    // made other than one object each moves no other output's parents.
    const InputParents& input = position < inputs_.size() ? inputs_[position] : kNone;
    std::vector<LiquidVoteGroup> groups;
    // Maps a parent to its index in groups rather than to an address, because groups moves its
    // elements as it grows.
    std::unordered_map<const void*, size_t> group_of;
    OutputRecordCapacity capacity;
    const bool known = LookupRecordCapacity(record, &capacity);
    // The lower of the known capacity and the record's own count bounds the loops; without a known
    // capacity the record's count stands.
    const int32_t object_limit = known ? capacity.objects : record->obj_num;
    const int32_t attribute_limit = known ? capacity.attributes : INT32_MAX;
    const int32_t objects = record->obj_num < object_limit ? record->obj_num : object_limit;
    for (int32_t i = 0; i < objects; ++i) {
      const qvpipe_oc_object_t& object = record->meta_attr[i];
      const auto k = static_cast<size_t>(i);
      // Objects past the recorded parents have nobody to vote for and are left out.
      if (object.attr_array == nullptr || k >= input.parents.size()) continue;
      const int32_t count = object.attr_num < attribute_limit ? object.attr_num : attribute_limit;
      for (int32_t a = 0; a < count; ++a) {
        const auto* attribute = RecordAs<const qvpipe_attr_sint32_t>(object.attr_array[a]);
        if (attribute == nullptr || attribute->label != QVPIPE_ATTR_LABEL_LIQUID_CLASS) continue;
        const void* parent = input.parents[k];
        auto found = group_of.find(parent);
        if (found == group_of.end()) {
          found = group_of.emplace(parent, groups.size()).first;
          groups.push_back(LiquidVoteGroup{parent, input.custom_data[k], 0, 0});
        }
        LiquidVoteGroup& group = groups[found->second];
        if (attribute->value == 1) {
          ++group.yes_votes;
        } else {
          ++group.no_votes;
        }
      }
    }
    const size_t written =
        groups.size() < static_cast<size_t>(object_limit) ? groups.size() : object_limit;
    // Crops with parents A, A, B, A leave two objects, A in slot 0 and B in slot 1. An object adds
    // at most one group, so the count never grows.
    record->obj_num = static_cast<int32_t>(written);
    // Runs after all votes are counted, since slot j may hold a crop that belongs to another
    // group.
    for (size_t j = 0; j < written; ++j) {
      RewriteVotedObject(groups[j], attribute_limit, &record->meta_attr[j]);
    }
  }
  // Releases the custom data held for the votes and lets the next call log missing coefficients
  // again.
  inputs_.clear();
  missing_coefficients_logged_ = false;
  return 0;
}
