/*
 * Turns each query record on "multidata_out" into one item whose custom_data carries the chats to
 * run. Load walks the map, QueryStringOf follows the pointer chain to the text record, the JSON in
 * that text yields endpoint and query, and the prompts of PromptTextMap are each paired with the
 * query. Bad input degrades in two steps: an entry without text gives no record, while broken JSON
 * or an unknown endpoint still gives a record, with the request text but no chats.
 */
#include "dataloaders/dataloader_llm.h"

#include <cstring>
#include <iostream>

#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qv_json_reader.h"
#include "rapidjson/document.h"
#include "records/qvivs_text_records.h"

const PromptTextTable& PromptTextMap() {
  static const PromptTextTable prompts = {
      {"prompt_behaviors",
       "你是一名动作实体提取专家。请提取输入语句中的人物正在进行的行为动作。\n"
       "\n"
       "输出格式：'person1:behavior1,behavior2\n"
       "person2:behavior3\n"
       "'"},
      {"prompt_func",
       "你是一名语意分类专家。请分析输入语句中的人物正在进行的行为动作，属于哪个选项。\n"
       "\n"
       "选项:[吸烟,多人奔跑,单人奔跑,持械,肢体冲突,发传单,其他]\n"
       "\n"
       "解释:\n"
       "-吸烟:有人在进行吸烟的动作;\n"
       "-多人奔跑:描述人在跑步,为群体性在跑,以及多个人在跑,数量大于2;\n"
       "-单人奔跑:描述人在跑步,并且跑步的人数量为1,或者无法具体推测数量;\n"
       "-持械：描述中有人拿着有危险性的器具;\n"
       "-肢体冲突：描述中有人发生了肢体冲突,打架斗殴等行为;\n"
       "-发传单：描述中有人在进行发传单、发广告单、发宣传纸等行为;\n"
       "-其他：不属于以上任何一类的行为都归为其他。\n"},
      {"prompt_objdet",
       "你是一名文本实体提取专家。请提取输入语句中的实体,和它的属性。\n"
       "\n"
       "输出格式：'entity1:attr1,attr2\n"
       "entity2:attr3\n"
       "'"},
  };
  return prompts;
}

namespace {
const qvivs_input_string_tag* QueryStringOf(const std::shared_ptr<void>& entry);
}  // namespace

std::vector<item_in_t> DataloaderLLM::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  for (const auto& entry : input) {
    if (StreamNameOfKey(entry.first) != "multidata_out") continue;
    const qvivs_input_string_tag* string = QueryStringOf(entry.second);
    if (string == nullptr) {
      // Nothing to ask: no record rather than a chat about nothing.
      OX_LOGE("multidata_out without query text\n");
      continue;
    }
    char* query_text = string->text;
    // The record's length bounds the text: a host may leave out the end mark.
    const std::string text(query_text, strnlen(query_text, static_cast<size_t>(string->length)));
    rapidjson::Document document;
    // After a failed parse the document becomes an empty object, so endpoint and query stay empty
    // and the entry goes on as an unsupported endpoint instead of being dropped.
    if (!qv_json::ParseText(&document, text.c_str(), text.size())) {
      OX_LOGW("query input Parse json error\n");
      std::cout << text << std::endl;
      document.SetObject();
    }
    std::string endpoint;
    std::string query;
    // FindMember may be called only on an object, and valid JSON can also have an array or a
    // number at its root; the nested "json" value is tested for the same reason. {"endpoint":
    // "objdet", "json": {"query": "x"}} gives endpoint "objdet" and query "x".
    if (document.IsObject()) {
      auto found = document.FindMember("endpoint");
      if (found != document.MemberEnd() && found->value.IsString())
        endpoint.assign(found->value.GetString(), found->value.GetStringLength());
      auto json = document.FindMember("json");
      if (json != document.MemberEnd() && json->value.IsObject()) {
        auto q = json->value.FindMember("query");
        if (q != json->value.MemberEnd() && q->value.IsString())
          query.assign(q->value.GetString(), q->value.GetStringLength());
      }
    }
    auto requests = std::make_shared<ChatRequests>();
    if (endpoint != "behavior" && endpoint != "objdet") {
      OX_LOGE("endpoint: [%s] not support\n", endpoint.c_str());
      endpoint.clear();
      OX_LOGW("endpoint: [%s] not support\n", endpoint.c_str());
    } else {
      // The endpoint only decides whether chats are made, not which: both supported names get the
      // full prompt table with the same query.
      for (const auto& prompt : PromptTextMap()) {
        auto chat = std::make_shared<ruzaRUZ_ChatHistory_STRING>();
        chat->system_prompt = prompt.second;
        chat->user_query = query;
        requests->chats[prompt.first] = chat;
      }
    }
    // Steps read the bounded copy; an output keeps the host's text, which
    // outlives the call.
    requests->request = text;
    item_in_t record;
    record.custom_data = std::move(requests);
    record.src_object = query_text;
    records.push_back(std::move(record));
  }
  return records;
}

namespace {
// The string record of the query at the end of a "multidata_out" chain;
// null when a link or the text is missing or its length is negative.
const qvivs_input_string_tag* QueryStringOf(const std::shared_ptr<void>& entry) {
  // The entry is untyped, so the caller must have matched the stream name before this cast.
  const auto* input = static_cast<const qvivs_input_tag*>(entry.get());
  if (input == nullptr || input->data == nullptr) return nullptr;
  const qvivs_input_text_tag* text = input->data->text;
  if (text == nullptr || text->string == nullptr) return nullptr;
  const qvivs_input_string_tag* string = text->string;
  // Load casts the length to size_t, where -1 would become a huge bound for strnlen. Zero passes
  // and gives an empty text.
  if (string->text == nullptr || string->length < 0) return nullptr;
  return string;
}
}  // namespace

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderLLM);
