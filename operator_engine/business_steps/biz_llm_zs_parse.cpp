/*
 * Joins a model's answers to several questions about one record into a single JSON document.
 * PostProcess pairs answers with chats by position, takes the endpoint from the request text, and
 * handles each answer by the name of its chat. Lists of behaviours or detected objects go through
 * LinesToObjectsText and then MergeObjects into the "objects" array. The function and quantity
 * answers are held back until the loop ends, when FillFunctionQuantity adds them to the collected
 * objects; filling earlier would miss objects from chats that come later.
 */
#include "business_steps/biz_llm_zs_parse.h"

#include <cstdio>
#include <utility>

#include "business_steps/biz_llm_json.h"
#include "business_steps/biz_registry.h"
#include "engine/ox_log.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

REGISTER_BIZ_STEP(BizZSPARSE);

namespace {

const char kOtherFunction[] = "其他";
const char kGeneralFunction[] = "通用行为分析";

using ZsWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The explicit size lets callers pass pieces from the middle of an answer, which have no
// terminator of their own.
void ZsWriteString(ZsWriter* writer, const char* begin, size_t size) {
  writer->String(begin, static_cast<rapidjson::SizeType>(size));
}

bool ZsBlank(char c) { return c == ' ' || c == '\t'; }

// The values after the colon of a line: cut at commas, trimmed, the empty
// ones dropped.
void ZsWriteValues(ZsWriter* writer, const char* begin, const char* end) {
  writer->StartArray();
  const char* piece = begin;
  while (piece < end) {
    const char* comma = piece;
    while (comma < end && *comma != ',') ++comma;
    const char* first = piece;
    // Trimming from the right stops at `first`, so a piece of nothing but blanks shrinks to length
    // zero and is dropped below. The text "a, b,, c " gives "a", "b" and "c".
    const char* last = comma;
    while (first < last && ZsBlank(*first)) ++first;
    while (last > first && ZsBlank(last[-1])) --last;
    if (last > first) ZsWriteString(writer, first, static_cast<size_t>(last - first));
    // Steps over the comma. After the last piece this lands one past `end`, which is why the loop
    // tests with < and not with !=.
    piece = comma + 1;
  }
  writer->EndArray();
}

// The first colon alone splits the line: "car:red,12:30" gives the category "car" with the
// attributes "red" and "12:30". A line without a colon becomes a category with an empty attribute
// array.
void ZsWriteLine(ZsWriter* writer, const char* begin, const char* end) {
  const char* colon = begin;
  while (colon < end && *colon != ':') ++colon;
  writer->StartObject();
  writer->Key("category");
  ZsWriteString(writer, begin, static_cast<size_t>(colon - begin));
  writer->Key("attributes");
  ZsWriteValues(writer, colon < end ? colon + 1 : end, end);
  writer->EndObject();
}

// Null when the result is no object or has no "objects" array; MergeObjects and
// FillFunctionQuantity then do nothing. The pointer leads into the document, so adding members to
// its root could invalidate it.
rapidjson::Value* ZsObjects(rapidjson::Document* result) {
  if (!result->IsObject()) return nullptr;
  auto found = result->FindMember("objects");
  if (found == result->MemberEnd() || !found->value.IsArray()) return nullptr;
  return &found->value;
}

// Name and text are both copied into the pool, so the object does not depend on the caller's
// strings.
void ZsAddString(rapidjson::Value* object, const char* name, const std::string& text,
                 rapidjson::Document::AllocatorType& allocator) {
  object->AddMember(
      rapidjson::Value(name, allocator),
      rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
      allocator);
}

// The "endpoint" of the request text `request` (or null), empty unless it
// is one the step parses.
std::string ZsEndpoint(const std::string* request) {
  std::string endpoint;
  rapidjson::Document document;
  if (request == nullptr || !BizLlmParseJson(&document, *request)) {
    OX_LOGW("query input Parse json error\n");
    if (request != nullptr) {
      std::printf("%s\n", request->c_str());
      std::fflush(stdout);
    }
  } else if (const rapidjson::Value* found = BizLlmStringMember(document, "endpoint")) {
    endpoint = BizLlmString(*found);
  }
  // This test also sees the empty endpoint left by a null request, a failed parse or a missing
  // member, so those cases log this error after their own warning.
  if (endpoint != "behavior" && endpoint != "objdet") {
    OX_LOGE("endpoint: [%s] not support\n", endpoint.c_str());
    endpoint.clear();
  }
  return endpoint;
}

}  // namespace

// The answer "person:run, jump", an empty line and "dog" gives
// [{"category":"person","attributes":["run","jump"]},{"category":"dog","attributes":[]}].
std::string LinesToObjectsText(const std::string& answer) {
  // Written, not pasted: a quote or a control character in an answer stays
  // inside its string.
  rapidjson::StringBuffer buffer;
  ZsWriter writer(buffer);
  writer.StartArray();
  const char* cursor = answer.data();
  const char* const stop = answer.data() + answer.size();
  while (cursor < stop) {
    const char* end = cursor;
    while (end < stop && *end != '\n') ++end;
    // The test end > cursor keeps end[-1] within the current line. A line made of a lone carriage
    // return becomes empty and is skipped by the next test.
    const char* line_end = end > cursor && end[-1] == '\r' ? end - 1 : end;
    if (line_end > cursor) ZsWriteLine(&writer, cursor, line_end);
    cursor = end + 1;
  }
  writer.EndArray();
  return std::string(buffer.GetString(), buffer.GetSize());
}

void MergeObjects(rapidjson::Document* result, const std::string& text) {
  rapidjson::Value* objects = ZsObjects(result);
  if (objects == nullptr) return;
  auto& allocator = result->GetAllocator();
  // Parsed into the result's own pool, so the objects move over uncopied.
  rapidjson::Document parsed(&allocator);
  const bool read = BizLlmParseJson(&parsed, text);
  if (read && parsed.IsArray()) {
    int32_t index = 0;
    for (auto& element : parsed.GetArray()) {
      // One bad element does not spoil the rest: it is logged with its index and the loop goes on.
      if (element.IsObject()) {
        objects->PushBack(element.Move(), allocator);
      } else {
        OX_LOGW("parse failed, error object [%d] is not valid\n", index);
        OX_LOGW("INPUT STR:%s\n", text.c_str());
      }
      ++index;
    }
  } else if (read && parsed.IsObject()) {
    objects->PushBack(rapidjson::Value(parsed, allocator), allocator);
  } else {
    OX_LOGW("parase failed, error object is not correctobject\n");
    OX_LOGW("INPUT STR:%s\n", text.c_str());
  }
}

// A member that is already there is kept, whatever its value. Empty texts are added as well, so an
// object gets both members even if the matching question was not asked.
void FillFunctionQuantity(rapidjson::Document* result, const std::string& function,
                          const std::string& quantity) {
  rapidjson::Value* objects = ZsObjects(result);
  if (objects == nullptr) return;
  auto& allocator = result->GetAllocator();
  for (auto& object : objects->GetArray()) {
    if (!object.IsObject()) continue;
    if (!object.HasMember("function")) ZsAddString(&object, "function", function, allocator);
    if (!object.HasMember("quantity")) ZsAddString(&object, "quantity", quantity, allocator);
  }
}

int32_t BizZSPARSE::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    // No requests: no chats and no request text.
    const ChatRequests* requests =
        entry.item == nullptr ? nullptr : entry.item->custom_data.Get<ChatRequests>();
    const size_t request_count = requests == nullptr ? 0 : requests->chats.size();
    const size_t answer_count = entry.lm_result == nullptr ? 0 : entry.lm_result->texts.size();
    // Equal counts are what makes the indexing below valid. They also cover a null lm_result: it
    // counts as zero answers, so when there are chats to loop over, lm_result is not null. Entries
    // handled before a mismatch keep their rewritten answers.
    if (request_count != answer_count) {
      OX_LOGE("[IN:%d] map_ptr->size() != [OUT:%d] texts.size()\n",
              static_cast<int32_t>(request_count), static_cast<int32_t>(answer_count));
      return -1;
    }
    // An empty endpoint does not end the entry. The function and object answers are then passed
    // over, and the template is written with no objects added.
    const std::string endpoint = ZsEndpoint(requests == nullptr ? nullptr : &requests->request);
    rapidjson::Document out;
    BizLlmObjectsTemplate(&out);
    std::string function;
    std::string quantity;
    if (requests != nullptr) {
      size_t index = 0;
      for (const auto& request : requests->chats) {
        const std::string& name = request.first;
        // The index advances for chats with unknown names too; otherwise later answers would be
        // credited to the wrong question.
        const std::string& answer = entry.lm_result->texts[index++];
        if (name == "prompt_func" && endpoint == "behavior") {
          // An answer of exactly 其他 is replaced by 通用行为分析; other answers are kept word for word.
          function = answer == kOtherFunction ? kGeneralFunction : answer;
        } else if (name == "prompt_quantity") {
          // Taken whatever the endpoint is, while the function is read for "behavior" alone.
          // Objects under "objdet" therefore get an empty "function".
          quantity = answer;
        } else if ((name == "prompt_behaviors" && endpoint == "behavior") ||
                   (name == "prompt_objdet" && endpoint == "objdet")) {
          MergeObjects(&out, LinesToObjectsText(answer));
        }
      }
    }
    FillFunctionQuantity(&out, function, quantity);
    BizLlmReplaceAnswers(&entry, BizLlmWriteJson(out));
  }
  return 0;
}
