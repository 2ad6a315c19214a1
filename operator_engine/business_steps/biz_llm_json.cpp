/*
 * Gives the language-model steps their common handling of JSON, prompts and answers. The lookups
 * check types and return null on a mismatch; what they return points into the caller's document
 * and is good only while that lives unchanged. Strings put into a document are copied with its
 * allocator. Answers are read as copies from the entry's result object, which is created on the
 * first write if there is none.
 */
#include "business_steps/biz_llm_json.h"

#include <cstring>
#include <utility>

#include "engine/ox_log.h"
#include "qv_json_reader.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

void BizLlmSetString(rapidjson::Document* document, const char* name, const char* text) {
  rapidjson::Value key(name, document->GetAllocator());
  // Key and value are copied, so the caller's texts need not outlive the document. AddMember then
  // moves both into it.
  rapidjson::Value value(text, document->GetAllocator());
  document->AddMember(key, value, document->GetAllocator());
}

}  // namespace

bool BizLlmParseJson(rapidjson::Document* document, const std::string& text) {
  // Up to the first NUL, as the text reaches the model as a C string.
  const size_t size = std::strlen(text.c_str());
  if (qv_json::ParseText(document, text.c_str(), size)) return true;
  // After a failed parse the caller finds a null value, never a partly built tree.
  document->SetNull();
  return false;
}

std::string BizLlmWriteJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void BizLlmObjectsTemplate(rapidjson::Document* document) {
  document->SetObject();
  document->AddMember("objects", rapidjson::Value(rapidjson::kArrayType), document->GetAllocator());
  BizLlmSetString(document, "version", "0.0.1");
}

void BizLlmTranslatedTemplate(rapidjson::Document* document) {
  document->SetObject();
  BizLlmSetString(document, "translated", "");
  BizLlmSetString(document, "version", "0.0.1");
}

const rapidjson::Value* BizLlmStringMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto found = object.FindMember(name);
  // The end test must come first, as the end iterator may not be dereferenced.
  if (found == object.MemberEnd() || !found->value.IsString()) return nullptr;
  return &found->value;
}

const rapidjson::Value* BizLlmObjectMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto found = object.FindMember(name);
  if (found == object.MemberEnd() || !found->value.IsObject()) return nullptr;
  return &found->value;
}

std::string BizLlmString(const rapidjson::Value& value) {
  return std::string(value.GetString(), value.GetStringLength());
}

bool BizLlmSingleRecord(const char* step, const std::vector<item_in_t>& items) {
  if (items.size() == 1) return true;
  OX_LOGE("%s input size [%d] error, only support batchsize [1]\n", step,
          static_cast<int32_t>(items.size()));
  return false;
}

bool BizLlmReadEndpoint(const char* step, const rapidjson::Value& request, std::string* endpoint) {
  // A request that is no object also gives null here. On failure *endpoint keeps its old content,
  // so callers clear it beforehand.
  const rapidjson::Value* found = BizLlmStringMember(request, "endpoint");
  if (found == nullptr) {
    OX_LOGE("%s endpoint not found\n", step);
    return false;
  }
  *endpoint = BizLlmString(*found);
  OX_LOGD("%s endpoint ON \"%s\"\n", step, endpoint->c_str());
  return true;
}

std::string BizLlmPrompt(const std::string& instruction, const std::string& user) {
  // The text ends just after the assistant turn is opened, so the model goes on with its answer.
  return "<|im_start|>system\n" + instruction + "<|im_end|>\n<|im_start|>user\n" + user +
         "<|im_end|>\n<|im_start|>assistant\n";
}

std::string BizLlmFirstAnswer(const item_alg_t& entry) {
  if (entry.lm_result == nullptr || entry.lm_result->texts.empty()) return std::string();
  return entry.lm_result->texts.front();
}

void BizLlmReplaceAnswers(item_alg_t* entry, std::string text) {
  if (entry->lm_result == nullptr) entry->lm_result = std::make_shared<item_lm_out_t>();
  // Drops every earlier answer, not just the first.
  entry->lm_result->texts.clear();
  entry->lm_result->texts.push_back(std::move(text));
}
