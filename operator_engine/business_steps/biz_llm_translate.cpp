/*
 * Wraps a translation request in a prompt and the model's answer in a small JSON document.
 * PreProcess reads the request from the record's custom text, takes the query and two language
 * codes from it, fills one of two templates and stores the prompt as the record's custom data.
 * PostProcess puts each entry's first answer under "translated". The request fields are members
 * rewritten on each PreProcess, so one object can prepare only one request at a time.
 */
#include "business_steps/biz_llm_translate.h"

#include <memory>

#include "algorithms/alg_llm.h"
#include "business_steps/biz_language_tables.h"
#include "business_steps/biz_llm_json.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizLLMTRANSLATE);

namespace {

const char kEnglishToChinesePrompt[] =
    "<|im_start|>system\n你是一个翻译官。将用户输入由英文翻译为中文。只输出翻译结果，不要输出任何"
    "其他内容。<|im_end|>\n<|im_start|>user\n{{query}}<|im_end|>\n<|im_start|>assistant\n";
const char kGeneralTranslatePrompt[] =
    "<|im_start|>system\nYou are a translator. Translate the user's input from [{{lan_src}}] to "
    "[{{lan_dst}}]. Only output the translation, nothing else.<|im_end|>\n<|im_start|>user\n"
    "{{query}}<|im_end|>\n<|im_start|>assistant\n";

void TranslateReplaceFirst(std::string* text, const std::string& placeholder,
                           const std::string& value) {
  // Replaces one occurrence; a template without the placeholder stays as it is.
  const size_t at = text->find(placeholder);
  if (at != std::string::npos) text->replace(at, placeholder.size(), value);
}

std::string TranslateLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string FormatTranslatePrompt(const std::string& format, const std::string& lan_src,
                                  const std::string& lan_dst, const std::string& query) {
  std::string prompt = format;
  TranslateReplaceFirst(&prompt, "{{lan_src}}", lan_src);
  TranslateReplaceFirst(&prompt, "{{lan_dst}}", lan_dst);
  // The query goes in last, so that a "{{lan_dst}}" within the user's text is not taken for a
  // placeholder.
  TranslateReplaceFirst(&prompt, "{{query}}", query);
  OX_LOGD("format_str_trans: %s\n", prompt.c_str());
  return prompt;
}

int32_t BizLLMTRANSLATE::PreProcess(std::vector<item_in_t>& items) {
  // All four afresh: a member kept from the last request would wrap its
  // prompt again.
  endpoint.clear();
  lan_src.clear();
  lan_dst.clear();
  query.clear();
  if (!BizLlmSingleRecord("BizLLMTRANSLATE", items)) return -1;
  item_in_t& item = items.front();
  const std::string* shared = ItemCustomText(item);
  // A record without custom text gives an empty request, which then fails to parse.
  const std::string request = shared == nullptr ? std::string() : *shared;
  OX_LOGD("BizLLMTRANSLATE text get \"%s\"\n", request.c_str());
  rapidjson::Document document;
  if (!BizLlmParseJson(&document, request)) {
    OX_LOGE("BizLLMTRANSLATE parse json error\n");
    return -1;
  }
  if (!BizLlmReadEndpoint("BizLLMTRANSLATE", document, &endpoint)) return -1;
  const rapidjson::Value* json = BizLlmObjectMember(document, "json");
  // Without a "json" object the query and both codes stay empty, and the general template is
  // filled with them.
  if (json != nullptr) {
    if (const rapidjson::Value* text = BizLlmStringMember(*json, "query")) {
      query = BizLlmString(*text);
      OX_LOGD("BizLLMTRANSLATE query \"%s\"\n", query.c_str());
    }
    // An unlisted code is logged with the table and used as it is.
    if (const rapidjson::Value* code = BizLlmStringMember(*json, "lan_src")) {
      // Lowered here because BizLanguageSupported lowers only its own copy, and the comparison
      // with "en-us" below needs lower case.
      lan_src = TranslateLowerAscii(BizLlmString(*code));
      BizLanguageSupported("lan_src", lan_src);
    }
    if (const rapidjson::Value* code = BizLlmStringMember(*json, "lan_dst")) {
      lan_dst = TranslateLowerAscii(BizLlmString(*code));
      BizLanguageSupported("lan_dst", lan_dst);
    }
  }
  // The source code alone chooses the template; "EN-US" matches too, having been lowered. The
  // first template has no language placeholders, hence the empty codes.
  if (lan_src == "en-us") {
    query = FormatTranslatePrompt(kEnglishToChinesePrompt, "", "", query);
  } else {
    query = FormatTranslatePrompt(kGeneralTranslatePrompt, lan_src, lan_dst, query);
  }
  // From here on `query` holds the finished prompt, not the user's text.
  item.custom_data = std::make_shared<std::string>(query);
  return 0;
}

int32_t BizLLMTRANSLATE::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    rapidjson::Document out;
    BizLlmTranslatedTemplate(&out);
    const std::string answer = BizLlmFirstAnswer(entry);
    // The length is passed so that a NUL inside the answer does not cut it. An entry without an
    // answer gets an empty "translated".
    out["translated"].SetString(answer.data(), static_cast<rapidjson::SizeType>(answer.size()),
                                out.GetAllocator());
    BizLlmReplaceAnswers(&entry, BizLlmWriteJson(out));
  }
  return 0;
}
