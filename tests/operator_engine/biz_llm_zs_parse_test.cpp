// The zero-shot answer step: the request's endpoint choosing the parsing,
// answer lines as result objects, and the completion with function and
// quantity.
#include "business_steps/biz_llm_zs_parse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "business_steps/biz_llm_json.h"
#include "dataloaders/dataloader_llm.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "records/qvivs_text_records.h"

namespace biz_llm_zs_parse_test {

using Lines = std::vector<ox_test::LogLine>;

// When this is the whole answer to prompt_func under the behavior endpoint, the result carries
// kGeneral instead; with one trailing space it stays as it is (BehaviourFunctionKept).
const std::string kOther = "\xE5\x85\xB6\xE4\xBB\x96";  // 其他
const std::string kGeneral =
    "\xE9\x80\x9A\xE7\x94\xA8\xE8\xA1\x8C\xE4\xB8\xBA\xE5\x88\x86\xE6\x9E\x90";  // 通用行为分析

// One record of the query loader and its batch entry: chats of the given
// names with the request text, and one answer per name given.
struct ZsCall {
  item_in_t record;
  std::shared_ptr<ChatRequests> requests = std::make_shared<ChatRequests>();
  std::vector<item_alg_t> entries;

  // Names and answers may differ in number, which the pairing tests use. The step matches them by
  // position, so answers must follow the key order of the chats, not the order in which the names
  // are passed.
  ZsCall(const std::vector<std::string>& names, std::string request_text,
         std::vector<std::string> answers)
      : entries(1) {
    for (const std::string& name : names)
      requests->chats[name] = std::make_shared<ruzaRUZ_ChatHistory_STRING>();
    requests->request = std::move(request_text);
    record.custom_data = requests;
    // A raw pointer into this object: the record must outlive each use of the entry, copies placed
    // in a batch included.
    entries[0].item = &record;
    entries[0].lm_result = std::make_shared<item_lm_out_t>();
    entries[0].lm_result->texts = std::move(answers);
  }
  // A copied entry would still point at the record of the source object, so copying is ruled out.
  ZsCall(const ZsCall&) = delete;
  ZsCall& operator=(const ZsCall&) = delete;

  std::vector<std::string>& texts() { return entries[0].lm_result->texts; }
};

// The endpoint is spliced in without escaping, so it must hold no quotes or backslashes.
std::string ZsEndpointRequest(const std::string& endpoint) {
  return R"({"endpoint":")" + endpoint + R"(","json":{"query":"q"}})";
}

// Takes the objects already joined with commas; an empty string gives an empty array. Tests
// compare the whole text, so member order and the absence of spaces count too.
std::string ZsResult(const std::string& objects) {
  return R"({"objects":[)" + objects + R"(],"version":"0.0.1"})";
}

class BizZsParseTest : public ox_test::OxLogTest {};

TEST_F(BizZsParseTest, MadeThroughTheRegistryAndNothingBeforeTheModel) {
  auto step = CreateOperatorInstance<BizBASE>("BizZSPARSE", nullptr);
  ASSERT_NE(dynamic_cast<BizZSPARSE*>(step.get()), nullptr);
  EXPECT_EQ(step->ReadParams(rapidjson::Value()), 0);
  std::vector<item_in_t> records(1);
  records[0].note = "n";
  ASSERT_EQ(step->PreProcess(records), 0);
  EXPECT_EQ(records[0].note, "n");
  EXPECT_EQ(TakeLines(), Lines{});
}

// The endpoint picks which answer is parsed: behavior reads prompt_behaviors, objdet reads
// prompt_objdet. Each line of it becomes one object, and the function and quantity answers are
// then put into every object. With behavior, "a:b\nc:d" gives two objects that carry the same
// function and quantity; with objdet the function stays empty.
TEST_F(BizZsParseTest, AnswersBecomeResultObjects) {
  struct Case {
    const char* label;
    std::string request;
    std::vector<std::string> names;  // in key order, as the answers
    std::vector<std::string> answers;
    std::string result;
    Lines lines;
    // Expected stdout. A request text that is not JSON is echoed there with a newline; valid JSON
    // without a usable endpoint prints nothing.
    std::string printed;
  };
  const std::string behavior = ZsEndpointRequest("behavior");
  const std::string objdet = ZsEndpointRequest("objdet");
  const std::vector<std::string> behavior_names = {"prompt_behaviors", "prompt_func",
                                                   "prompt_quantity"};
  // Here prompt_func sorts before prompt_objdet, so the text to parse is the second answer, not
  // the first as in behavior_names.
  const std::vector<std::string> objdet_names = {"prompt_func", "prompt_objdet", "prompt_quantity"};
  // In ValuesTrimmedCategoriesNot the text after the colon is split at commas, spaces and tabs are
  // cut from both ends of each piece, and empty pieces are dropped, leaving x, y and "z w"; the
  // category keeps its outer spaces. In OneCarriageReturnDropped a line loses one trailing \r at
  // most: "b :r\r\r" keeps "r\r", while the first line, a lone \r, becomes empty and gives no
  // object. An unsupported endpoint still returns 0 with an empty object list.
  const Case cases[] = {
      {"Behaviour",
       behavior,
       behavior_names,
       {"person: walking, running", kOther, "2"},
       ZsResult(R"({"category":"person","attributes":["walking","running"],"function":")" +
                kGeneral + R"(","quantity":"2"})"),
       {},
       ""},
      {"BehaviourFunctionKept",
       behavior,
       behavior_names,
       {"a:b\nc:d", kOther + " ", ""},
       ZsResult(R"({"category":"a","attributes":["b"],"function":")" + kOther +
                R"( ","quantity":""},{"category":"c","attributes":["d"],"function":")" + kOther +
                R"( ","quantity":""})"),
       {},
       ""},
      {"DetectionIgnoresTheFunction",
       objdet,
       objdet_names,
       {"f", "car:red", "3"},
       ZsResult(R"({"category":"car","attributes":["red"],"function":"","quantity":"3"})"),
       {},
       ""},
      {"DetectionIgnoresBehaviours",
       objdet,
       {"prompt_behaviors", "prompt_objdet"},
       {"person:run", "dog"},
       ZsResult(R"({"category":"dog","attributes":[],"function":"","quantity":""})"),
       {},
       ""},
      {"BehaviourIgnoresDetections",
       behavior,
       {"prompt_behaviors", "prompt_objdet"},
       {"person:run", "dog"},
       ZsResult(R"({"category":"person","attributes":["run"],"function":"","quantity":""})"),
       {},
       ""},
      {"LineWithoutColon",
       behavior,
       {"prompt_behaviors"},
       {"person walking, running"},
       ZsResult(
           R"({"category":"person walking, running","attributes":[],"function":"","quantity":""})"),
       {},
       ""},
      {"ValuesTrimmedCategoriesNot",
       behavior,
       {"prompt_behaviors"},
       {" a b :\t x ,, y\t, \t,z w ,"},
       ZsResult(R"({"category":" a b ","attributes":["x","y","z w"],"function":"","quantity":""})"),
       {},
       ""},
      {"OneCarriageReturnDropped",
       behavior,
       {"prompt_behaviors"},
       {"\r\n\n a:q\r\nb :r\r\r\nc\r\nd\rx"},
       ZsResult(R"({"category":" a","attributes":["q"],"function":"","quantity":""},)"
                R"({"category":"b ","attributes":["r\r"],"function":"","quantity":""},)"
                R"({"category":"c","attributes":[],"function":"","quantity":""},)"
                R"({"category":"d\rx","attributes":[],"function":"","quantity":""})"),
       {},
       ""},
      {"EmptyAnswer", behavior, {"prompt_behaviors"}, {""}, ZsResult(""), {}, ""},
      {"OtherNamesIgnored",
       behavior,
       {"prompt_behavior", "prompt_behaviors", "prompt_funcs", "quantity"},
       {"x:y", "p:q", "f", "9"},
       ZsResult(R"({"category":"p","attributes":["q"],"function":"","quantity":""})"),
       {},
       ""},
      {"QuantityWithAnyEndpoint",
       objdet,
       {"prompt_objdet", "prompt_quantity"},
       {"a", "many"},
       ZsResult(R"({"category":"a","attributes":[],"function":"","quantity":"many"})"),
       {},
       ""},
      {"UnsupportedEndpoint",
       ZsEndpointRequest("x"),
       behavior_names,
       {"person:run", kOther, "2"},
       ZsResult(""),
       {{"Error", "endpoint: [x] not support\n"}},
       ""},
      {"EndpointOfOtherCase",
       ZsEndpointRequest("Behavior"),
       behavior_names,
       {"person:run", kOther, "2"},
       ZsResult(""),
       {{"Error", "endpoint: [Behavior] not support\n"}},
       ""},
      {"RequestNotJson",
       "behavior",
       behavior_names,
       {"person:run", kOther, "2"},
       ZsResult(""),
       {{"Warning", "query input Parse json error\n"}, {"Error", "endpoint: [] not support\n"}},
       "behavior\n"},
      {"EndpointMissing",
       R"({"json":{"query":"q"}})",
       behavior_names,
       {"person:run", kOther, "2"},
       ZsResult(""),
       {{"Error", "endpoint: [] not support\n"}},
       ""},
      {"EndpointNotAString",
       R"({"endpoint":["behavior"]})",
       behavior_names,
       {"person:run", kOther, "2"},
       ZsResult(""),
       {{"Error", "endpoint: [] not support\n"}},
       ""},
      {"RootNotAnObject",
       R"(["behavior"])",
       behavior_names,
       {"person:run", kOther, "2"},
       ZsResult(""),
       {{"Error", "endpoint: [] not support\n"}},
       ""},
      {"NoRequests", behavior, {}, {}, ZsResult(""), {}, ""},
  };
  // One step serves all cases in turn, so an endpoint, function or quantity kept from an earlier
  // case would show in a later result.
  BizZSPARSE step;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZsCall call(c.names, c.request, c.answers);
    TakeLines();
    testing::internal::CaptureStdout();
    ASSERT_EQ(step.PostProcess(call.entries), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    // However many answers went in, a single text replaces them, even when there were none.
    EXPECT_EQ(call.texts(), std::vector<std::string>{c.result});
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

// Answer text may contain JSON syntax and must still end up as string content. In InjectedMembers
// the first colon comes after "function", so all before it is the category; the rest is split at
// its comma into two attributes. The result is one object, not two.
TEST_F(BizZsParseTest, QuotesInAnswersStayInsideTheirStrings) {
  struct Case {
    const char* label;
    std::string answer;
    std::string objects;
  };
  // The explicit lengths 9 and 5 count every byte of the literals; without the 5, the string in
  // NulByte would end at the embedded NUL. The \x01 and \x1F survive as escapes because trimming
  // takes off the tab but not these.
  const Case cases[] = {
      {"QuoteInCategory", "say \"hi\":a\"b",
       R"({"category":"say \"hi\"","attributes":["a\"b"],"function":"","quantity":""})"},
      {"InjectedMembers", R"(x","function":"evil"},{"category":"y:v)",
       R"({"category":"x\",\"function\"","attributes":["\"evil\"}","{\"category\":\"y:v"],)"
       R"("function":"","quantity":""})"},
      {"BackslashAndControl", std::string("a\\:\x01,\t\"\\\x1F", 9),
       R"({"category":"a\\","attributes":["\u0001","\"\\\u001F"],"function":"","quantity":""})"},
      {"NulByte", std::string("n\0m:v", 5),
       R"({"category":"n\u0000m","attributes":["v"],"function":"","quantity":""})"},
  };
  BizZSPARSE step;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZsCall call({"prompt_behaviors"}, ZsEndpointRequest("behavior"), {c.answer});
    TakeLines();
    ASSERT_EQ(step.PostProcess(call.entries), 0);
    EXPECT_EQ(call.texts(), std::vector<std::string>{ZsResult(c.objects)});
    EXPECT_EQ(TakeLines(), Lines{});
  }
}

// The text at this stage has no function or quantity yet. Only the first colon of a line splits
// it, so ":b:c" has an empty category and the attribute "b:c"; blank lines leave no trace.
TEST_F(BizZsParseTest, LinesWithoutQuotesGiveThePlainArrayText) {
  EXPECT_EQ(LinesToObjectsText(""), "[]");
  EXPECT_EQ(LinesToObjectsText("\n\r\n"), "[]");
  EXPECT_EQ(LinesToObjectsText("person: walking, running\ncar\n"),
            R"([{"category":"person","attributes":["walking","running"]},)"
            R"({"category":"car","attributes":[]}])");
  EXPECT_EQ(LinesToObjectsText("a:"), R"([{"category":"a","attributes":[]}])");
  EXPECT_EQ(LinesToObjectsText(":b:c"), R"([{"category":"","attributes":["b:c"]}])");
}

TEST_F(BizZsParseTest, MoreAnswersThanRequestsStopsTheBatch) {
  ZsCall call({"prompt_behaviors", "prompt_quantity"}, ZsEndpointRequest("behavior"), {"a:b", "1"});
  ZsCall wrong({"prompt_behaviors", "prompt_quantity"}, ZsEndpointRequest("behavior"),
               {"c:d", "2", "3"});
  ZsCall after({"prompt_behaviors"}, ZsEndpointRequest("behavior"), {"e"});
  // These are copies of the entries, but they share lm_result with the originals, so texts() on
  // each call shows what the step wrote.
  std::vector<item_alg_t> batch = {call.entries[0], wrong.entries[0], after.entries[0]};
  BizZSPARSE step;
  TakeLines();
  // Entries are handled in order and the first mismatch ends the run: the first entry is already
  // rewritten, the second keeps its three answers, and the third is never reached.
  EXPECT_EQ(step.PostProcess(batch), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[IN:2] map_ptr->size() != [OUT:3] texts.size()\n"}}));
  EXPECT_EQ(call.texts(),
            std::vector<std::string>{
                ZsResult(R"({"category":"a","attributes":["b"],"function":"","quantity":"1"})")});
  EXPECT_EQ(wrong.texts(), (std::vector<std::string>{"c:d", "2", "3"}));
  EXPECT_EQ(after.texts(), std::vector<std::string>{"e"});
}

TEST_F(BizZsParseTest, RequestsAndAnswersThatDoNotPair) {
  struct Case {
    const char* label;
    bool map;
    size_t answers;
    std::string log;
  };
  // Two names are always given, so IN is 2 unless the map is removed. A missing map counts as 0
  // requests and a missing result as 0 answers, and both then fail the same size comparison.
  const Case cases[] = {
      {"FewerAnswers", true, 1, "[IN:2] map_ptr->size() != [OUT:1] texts.size()\n"},
      {"NoMap", false, 1, "[IN:0] map_ptr->size() != [OUT:1] texts.size()\n"},
      {"NoResult", true, 0, "[IN:2] map_ptr->size() != [OUT:0] texts.size()\n"},
  };
  BizZSPARSE step;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZsCall call({"prompt_behaviors", "prompt_quantity"}, ZsEndpointRequest("behavior"),
                std::vector<std::string>(c.answers, "a:b"));
    if (!c.map) call.record.custom_data.reset();
    // Removes the result object itself, so this case covers a null pointer and not just an empty
    // list; texts() must not be called afterwards.
    if (c.answers == 0) call.entries[0].lm_result.reset();
    TakeLines();
    EXPECT_EQ(step.PostProcess(call.entries), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.log}}));
  }
}

TEST_F(BizZsParseTest, MissingMapAndRequestText) {
  BizZSPARSE step;
  const Lines no_endpoint = {{"Warning", "query input Parse json error\n"},
                             {"Error", "endpoint: [] not support\n"}};
  // No requests and no answers: nothing to pair, no request text to read
  // (nothing printed), the empty result.
  ZsCall no_map({}, ZsEndpointRequest("behavior"), {});
  // Zero requests against zero answers pass the size comparison, so the step goes on to the
  // endpoint and returns 0 instead of -1.
  no_map.record.custom_data.reset();
  no_map.entries[0].item = nullptr;
  TakeLines();
  testing::internal::CaptureStdout();
  ASSERT_EQ(step.PostProcess(no_map.entries), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(no_map.texts(), std::vector<std::string>{ZsResult("")});
  EXPECT_EQ(TakeLines(), no_endpoint);

  // An empty request text: printed as it is, no endpoint.
  ZsCall no_text({"prompt_behaviors", "prompt_quantity"}, "", {"a:b", "5"});
  testing::internal::CaptureStdout();
  ASSERT_EQ(step.PostProcess(no_text.entries), 0);
  // The lone newline tells an empty request text from an absent one, which printed nothing above.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
  EXPECT_EQ(no_text.texts(), std::vector<std::string>{ZsResult("")});
  EXPECT_EQ(TakeLines(), no_endpoint);
}

// Objects are appended behind those already in the result. In an array, each element that is not
// an object is skipped with a warning giving its index, 1 and 3 here, followed by the whole input.
// A lone object is taken as it is; anything else, the empty text included, only logs.
TEST_F(BizZsParseTest, MergeObjectsKeepsTheObjectsOfATextOnly) {
  struct Case {
    const char* label;
    std::string text;
    std::string objects;
    Lines lines;
  };
  const std::string array = R"([{"a":1},2,{"b":[3]},"s"])";
  const Case cases[] = {
      {"ArrayWithOtherElements",
       array,
       R"({"old":0},{"a":1},{"b":[3]})",
       {{"Warning", "parse failed, error object [1] is not valid\n"},
        {"Warning", "INPUT STR:" + array + "\n"},
        {"Warning", "parse failed, error object [3] is not valid\n"},
        {"Warning", "INPUT STR:" + array + "\n"}}},
      {"SingleObject", R"( {"c":{"d":null}} )", R"({"old":0},{"c":{"d":null}})", {}},
      {"EmptyArray", "[]", R"({"old":0})", {}},
      {"NotJson",
       "x",
       R"({"old":0})",
       {{"Warning", "parase failed, error object is not correctobject\n"},
        {"Warning", "INPUT STR:x\n"}}},
      {"Number",
       "3",
       R"({"old":0})",
       {{"Warning", "parase failed, error object is not correctobject\n"},
        {"Warning", "INPUT STR:3\n"}}},
      {"Empty",
       "",
       R"({"old":0})",
       {{"Warning", "parase failed, error object is not correctobject\n"},
        {"Warning", "INPUT STR:\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rapidjson::Document result;
    BizLlmObjectsTemplate(&result);
    rapidjson::Value old(rapidjson::kObjectType);
    old.AddMember("old", 0, result.GetAllocator());
    // PushBack moves the value, leaving old null, and both calls need the allocator of result,
    // since the array's memory belongs to that document.
    result["objects"].PushBack(old, result.GetAllocator());
    TakeLines();
    MergeObjects(&result, c.text);
    EXPECT_EQ(BizLlmWriteJson(result), ZsResult(c.objects));
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

// Presence of the member decides, not its type or value: the number 1 and null both stay. A
// missing member is added at the end, which is why "function" follows "x" in the second object.
TEST_F(BizZsParseTest, FillNeverOverwritesFunctionOrQuantity) {
  rapidjson::Document result;
  BizLlmObjectsTemplate(&result);
  MergeObjects(&result,
               R"([{"function":"f0"},{"quantity":"q1","x":1},{},{"function":1,"quantity":null}])");
  FillFunctionQuantity(&result, "F", "Q");
  EXPECT_EQ(BizLlmWriteJson(result),
            ZsResult(R"({"function":"f0","quantity":"Q"},{"quantity":"q1","x":1,"function":"F"},)"
                     R"({"function":"F","quantity":"Q"},{"function":1,"quantity":null})"));
}

// The request reaches the step through the real query loader from a host
// record whose bytes run on past its length with no end mark (asan: no read
// past the host's bytes).
TEST_F(BizZsParseTest, RequestFromTheLoaderIsReadWithinTheHostsLength) {
  const std::string request = ZsEndpointRequest("behavior");
  std::vector<char> host(request.begin(), request.end());
  // Two closing braces lie just past the stated length. Reading them too would leave extra
  // characters after the JSON root, the parse would fail, and the warning checked at the end would
  // appear.
  host.insert(host.end(), {'}', '}'});
  qvivs_input_string_tag string{};
  string.text = host.data();
  string.length = static_cast<int32_t>(request.size());
  qvivs_input_text_tag text{};
  text.string = &string;
  qvivs_input_data_tag data{};
  data.type = QVIVS_INPUT_DATA_TYPE_TEXT_RECORD;
  data.text = &text;
  qvivs_input_tag input{};
  input.data = &data;
  DataloaderLLM loader;
  // The input lives on the stack, so the shared pointer gets a deleter that does nothing.
  std::vector<item_in_t> records =
      loader.Load({{"integration_io.multidata_out", std::shared_ptr<void>(&input, [](void*) {})}});
  ASSERT_EQ(records.size(), 1u);
  const ChatRequests* requests = records[0].custom_data.Get<ChatRequests>();
  ASSERT_NE(requests, nullptr);
  std::vector<item_alg_t> entries(1);
  entries[0].item = &records[0];
  entries[0].src_object = records[0].src_object;
  entries[0].lm_result = std::make_shared<item_lm_out_t>();
  // One empty answer per chat makes the counts match however many chats the loader creates, so the
  // step gets as far as reading the request.
  entries[0].lm_result->texts.assign(requests->chats.size(), "");
  TakeLines();
  BizZSPARSE step;
  ASSERT_EQ(step.PostProcess(entries), 0);
  // Other log lines are allowed; only these two would show that the request or its endpoint was
  // not read.
  for (const ox_test::LogLine& line : TakeLines()) {
    EXPECT_NE(line.second, "query input Parse json error\n");
    EXPECT_NE(line.second, "endpoint: [] not support\n");
  }
}

}  // namespace biz_llm_zs_parse_test
