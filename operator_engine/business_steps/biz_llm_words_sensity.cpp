/*
 * Asks a language model which of the listed word categories a text falls under, and files the
 * answer in a JSON document with two arrays. PreProcess builds at most one chat per record from
 * the word lists of the control panel's filter. PostProcess derives the lists again from the
 * filter pointer PreProcess left in the step, so PreProcess has to run first and the filter must
 * still exist by then. The answer is then looked up in those lists to choose its array.
 */
#include "business_steps/biz_llm_words_sensity.h"

#include <utility>

#include "algorithms/alg_llm.h"
#include "algorithms/alg_params.h"
#include "business_steps/biz_llm_json.h"
#include "business_steps/biz_registry.h"
#include "control_actions/control_action_manager.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizWORDSSENSITY);

namespace {

constexpr int32_t kSensityWordsKind = 1054;
const char kBlockList[] = "blocklist";
const char kAllowList[] = "allowlist";

const char kSensityHead[] = "分析用户输入的语句,判断用户输入的语句是否含有以下类别内容:";
const char kSensityTail[] =
    "。\n如不再以上列表中,则输出正常.否则输出列表中符合的类别.\n要求:只输出列表中的内容或正常,"
    "不要输出其他信息.";

// The two working lists, afresh from the filter's words.
struct SensityLists {
  std::vector<std::string> block;
  std::vector<std::string> allow;
};

// A null filter and a filter without this kind both give an empty list, so callers need no
// separate null case. The words are copied out.
std::vector<std::string> SensityListOf(const SensitiveWordFilter* filter, const char* kind) {
  if (filter == nullptr) return {};
  const auto found = filter->words().find(kind);
  if (found == filter->words().end()) return {};
  return std::vector<std::string>(found->second.begin(), found->second.end());
}

SensityLists SensityWorkingLists(const SensitiveWordFilter* filter) {
  return SensityLists{SensityListOf(filter, kBlockList), SensityListOf(filter, kAllowList)};
}

// The comparison is exact: an answer "a." does not match the word "a". The step therefore depends
// on the model following the prompt's demand to output the category and nothing else.
bool SensityListed(const std::vector<std::string>& list, const std::string& answer) {
  for (const std::string& word : list) {
    if (word == answer) return true;
  }
  return false;
}

// `kind` must already be an array member of the document, as MakeSensityResult leaves it. The word
// is copied into the document's pool, so it does not depend on the answer string staying alive.
void SensityAppend(rapidjson::Document* document, const char* kind, const std::string& word) {
  auto& allocator = document->GetAllocator();
  (*document)[kind].PushBack(
      rapidjson::Value(word.data(), static_cast<rapidjson::SizeType>(word.size()), allocator),
      allocator);
}

}  // namespace

// The words "a" and "b" give "[a, b]", and no words give "[]". Nothing is quoted or escaped.
std::string MakeCategoryList(const std::vector<std::string>& words) {
  std::string list = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += ", ";
    list += words[i];
  }
  return list + "]";
}

void MakeSensityResult(rapidjson::Document* document) {
  document->SetObject();
  auto& allocator = document->GetAllocator();
  document->AddMember(kBlockList, rapidjson::Value(rapidjson::kArrayType), allocator);
  document->AddMember(kAllowList, rapidjson::Value(rapidjson::kArrayType), allocator);
}

int32_t BizWORDSSENSITY::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "use_llm", &use_llm);
  return 0;
}

int32_t BizWORDSSENSITY::PreProcess(std::vector<item_in_t>& items) {
  for (item_in_t& item : items) {
    const std::string* shared = ItemCustomText(item);
    const std::string text = shared == nullptr ? std::string() : *shared;
    OX_LOGD("BizWORDSSENSITY text get \"%s\"\n", text.c_str());
    sensity_words =
        item.control_panel == nullptr
            ? nullptr
            : static_cast<const SensitiveWordFilter*>(item.control_panel->Get(kSensityWordsKind));
    const SensityLists lists = SensityWorkingLists(sensity_words);
    auto requests = std::make_shared<ChatRequests>();
    requests->request = text;
    if (lists.block.empty() && lists.allow.empty()) {
      OX_LOGD("words list is empty\n");
    } else {
      // The allow list is used just when the block list is empty. With block words a, b and allow
      // word c, the prompt holds "[a, b]" and the chat is stored under "blocklist"; c is not asked
      // about.
      const bool blocked = !lists.block.empty();
      auto request = std::make_shared<ruzaRUZ_ChatHistory_STRING>();
      request->system_prompt =
          kSensityHead + MakeCategoryList(blocked ? lists.block : lists.allow) + kSensityTail;
      request->user_query = text;
      requests->chats[blocked ? kBlockList : kAllowList] = std::move(request);
    }
    // Dropping the chat here still leaves the request text in the stored object.
    if (use_llm != 1) requests->chats.clear();
    // `shared` points into the value replaced here and must not be used afterwards.
    item.custom_data = std::move(requests);
  }
  return 0;
}

int32_t BizWORDSSENSITY::PostProcess(std::vector<item_alg_t>& results) {
  const SensityLists lists = SensityWorkingLists(sensity_words);
  for (item_alg_t& entry : results) {
    rapidjson::Document out;
    MakeSensityResult(&out);
    // Without an answer, or with one found in neither list, both arrays stay empty and the
    // document is still written. Of several texts, the first one counts.
    if (entry.lm_result != nullptr && !entry.lm_result->texts.empty()) {
      const std::string& answer = entry.lm_result->texts.front();
      // A word that stands in both lists is reported as blocked alone, because this test comes
      // first.
      if (SensityListed(lists.block, answer)) {
        SensityAppend(&out, kBlockList, answer);
      } else if (SensityListed(lists.allow, answer)) {
        SensityAppend(&out, kAllowList, answer);
      }
    }
    BizLlmReplaceAnswers(&entry, BizLlmWriteJson(out));
    entry.src_object = nullptr;
  }
  return 0;
}
