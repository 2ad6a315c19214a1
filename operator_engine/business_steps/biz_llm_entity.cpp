/*
 * Prepares text for entity extraction and reshapes the answers. One step builds the prompt from a
 * JSON request or plain text, then parses the answer lines into an object of names and attribute
 * arrays. The other reads an object of that shape from an entry's first answer and writes a
 * document that lists each name with its attributes and with sentences joining the two. Both hand
 * on their result as answer text in the batch entry, so the first one's output has the form the
 * second one reads.
 */
#include "business_steps/biz_llm_entity.h"

#include <cstdio>
#include <utility>

#include "business_steps/biz_llm_json.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizLLMENTIREOBJ);
REGISTER_BIZ_STEP(BizLLMENTIREWENSOUTU);

namespace {

const char kEntityInstruction[] = "你是一个文本实体提取器。请提取用户输入文本中的目标及其属性。";
const char kAttributiveParticle[] = "的";

// Lines "name:value,value" of `answer` into `map`; see BizLLMENTIREOBJ.
void EntityParseLines(const std::string& answer,
                      std::unordered_map<std::string, std::vector<std::string>>* map) {
  size_t start = 0;
  // After the last line `start` is size + 1, which ends the loop. An empty answer runs once and is
  // skipped as an empty line.
  while (start <= answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) end = answer.size();
    const std::string line = answer.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // The first ASCII colon splits the line; later ones belong to the values. Blanks are kept and
    // empty pieces dropped: "car: red,,big" gives " red" and "big".
    const size_t colon = line.find(':');
    std::vector<std::string> values;
    if (colon != std::string::npos) {
      size_t piece = colon + 1;
      while (piece <= line.size()) {
        size_t comma = line.find(',', piece);
        if (comma == std::string::npos) comma = line.size();
        if (comma > piece) values.push_back(line.substr(piece, comma - piece));
        piece = comma + 1;
      }
    }
    (*map)[line.substr(0, colon)] = std::move(values);
  }
}

// `attribute` + 的 + `category`, a doubled particle made single.
std::string EntityAttributeSentence(const std::string& attribute, const std::string& category) {
  std::string sentence = attribute + kAttributiveParticle + category;
  const std::string doubled = std::string(kAttributiveParticle) + kAttributiveParticle;
  const std::string single = kAttributiveParticle;
  // An attribute may already end in the particle: "红色的" with "车" first gives "红色的的车", then "红色的车".
  size_t at = sentence.find(doubled);
  while (at != std::string::npos) {
    sentence.replace(at, doubled.size(), single);
    at = sentence.find(doubled, at + single.size());
  }
  return sentence;
}

}  // namespace

int32_t BizLLMENTIREOBJ::PreProcess(std::vector<item_in_t>& items) {
  endpoint.clear();
  if (!BizLlmSingleRecord("BizLLMENTIREOBJ", items)) return -1;
  item_in_t& item = items.front();
  OX_LOGD("BizLLMENTIREOBJ input \"%s\"\n", item.note.c_str());
  std::string query;
  rapidjson::Document request;
  // A text that is no JSON object is the user's text itself.
  if (BizLlmParseJson(&request, item.note) && request.IsObject()) {
    // A JSON object must name an endpoint or the step fails. A missing "json" or "query" only
    // leaves the query empty, and the prompt is still built.
    if (!BizLlmReadEndpoint("BizLLMENTIREOBJ", request, &endpoint)) return -1;
    const rapidjson::Value* json = BizLlmObjectMember(request, "json");
    const rapidjson::Value* text = json == nullptr ? nullptr : BizLlmStringMember(*json, "query");
    if (text != nullptr) query = BizLlmString(*text);
  } else {
    // Valid JSON that is no object, such as 42 or a quoted string, also comes here and is used
    // literally.
    query = item.note;
  }
  // Replaces the input in place, so a second run on the same record would wrap the prompt again.
  item.note = BizLlmPrompt(kEntityInstruction, query);
  return 0;
}

int32_t BizLLMENTIREOBJ::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    // EntityParseLines only adds or replaces names, so those of the previous entry would otherwise
    // show up in this one's object.
    answer_map.clear();
    EntityParseLines(BizLlmFirstAnswer(entry), &answer_map);
    rapidjson::Document out(rapidjson::kObjectType);
    auto& allocator = out.GetAllocator();
    // Members come out in the hash map's order, not in the order of the answer lines.
    for (const auto& named : answer_map) {
      rapidjson::Value values(rapidjson::kArrayType);
      for (const std::string& value : named.second) {
        values.PushBack(rapidjson::Value(value.data(),
                                         static_cast<rapidjson::SizeType>(value.size()), allocator),
                        allocator);
      }
      rapidjson::Value name(named.first.data(),
                            static_cast<rapidjson::SizeType>(named.first.size()), allocator);
      out.AddMember(name, values, allocator);
    }
    BizLlmReplaceAnswers(&entry, BizLlmWriteJson(out));
  }
  return 0;
}

int32_t BizLLMENTIREWENSOUTU::PostProcess(std::vector<item_alg_t>& results) {
  int32_t result = 0;
  for (item_alg_t& entry : results) {
    const int32_t rewritten = Rewrite(entry);
    if (result == 0) result = rewritten;
  }
  return result;
}

int32_t BizLLMENTIREWENSOUTU::Rewrite(item_alg_t& entry) {
  rapidjson::Document out;
  BizLlmObjectsTemplate(&out);
  auto& allocator = out.GetAllocator();
  const std::string answer = BizLlmFirstAnswer(entry);
  rapidjson::Document objects_data;
  // Returning here leaves the entry's answers as they were.
  if (!BizLlmParseJson(&objects_data, answer)) {
    OX_LOGE("BizLLMENTIREWENSOUTU::PostProcess Parse Error\n");
    OX_LOGE("input str:\n---\n%s\n---\n", answer.c_str());
    return -1;
  }
  if (!objects_data.IsObject()) {
    // Valid JSON of another kind, such as an array, does not fail the entry: the template is
    // written with an empty "objects" list.
    std::fprintf(stderr, "Error: The 'objectsData' document is not a valid object.\n");
  } else {
    // The reference stays good through the loop because `out` itself gains no member there.
    rapidjson::Value& objects = out["objects"];
    for (const auto& member : objects_data.GetObject()) {
      const std::string category = BizLlmString(member.name);
      rapidjson::Value attributes(rapidjson::kArrayType);
      rapidjson::Value sentences(rapidjson::kArrayType);
      if (member.value.IsArray()) {
        for (const auto& element : member.value.GetArray()) {
          if (!element.IsString()) continue;
          attributes.PushBack(rapidjson::Value(element, allocator), allocator);
          const std::string sentence = EntityAttributeSentence(BizLlmString(element), category);
          sentences.PushBack(
              rapidjson::Value(sentence.data(), static_cast<rapidjson::SizeType>(sentence.size()),
                               allocator),
              allocator);
        }
      }
      // With no string attribute the bare name is the one sentence: {"car":["red"],"dog":[]} gives
      // "red的car" and "dog". This test must precede AddMember, which moves `attributes` away and
      // leaves it null.
      if (attributes.Empty())
        sentences.PushBack(rapidjson::Value(member.name, allocator), allocator);
      rapidjson::Value object(rapidjson::kObjectType);
      object.AddMember("category", rapidjson::Value(member.name, allocator), allocator);
      object.AddMember("attributes", attributes, allocator);
      object.AddMember("attr_sentences", sentences, allocator);
      objects.PushBack(object, allocator);
    }
  }
  // Only the first answer becomes the result; the others stay.
  entry.lm_result->texts.front() = BizLlmWriteJson(out);
  return 0;
}
