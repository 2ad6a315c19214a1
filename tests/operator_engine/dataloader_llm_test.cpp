/*
 * Checks how a host's JSON query text becomes chat requests, first on the loader alone and then
 * through a whole operator. A chain of host records is built around one text, put in a stream map
 * and loaded; the tests then compare the resulting record, its chat map and the exact log lines.
 * The chain is also broken link by link to show that such input yields no record. The engine tests
 * run two calls in a row and read both results afterwards, so the host's texts must stay alive
 * until the last check.
 */
#include "dataloaders/dataloader_llm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "engine/operator_class_registry.h"
#include "engine/record_kinds.h"
#include "ox_od_engine_fixture.h"
#include "ox_test_fixture.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

namespace dataloader_llm_test {

using ox_test::LogLine;

// A "multidata_out" record chain ending in `query` (null: no text).
class QueryInput {
 public:
  // Links input_ to data_ to text_ to string_ to the bytes in query_, all inside this one object.
  // The pointers refer to its own members, so a copy would still point into the source object;
  // pass it by reference.
  explicit QueryInput(const char* query) {
    std::memset(&string_, 0, sizeof(string_));
    std::memset(&text_, 0, sizeof(text_));
    std::memset(&data_, 0, sizeof(data_));
    std::memset(&input_, 0, sizeof(input_));
    if (query != nullptr) {
      // The copy takes the end mark along, but the length does not count it: "{}" gives three
      // bytes in query_ and a length of 2.
      query_.assign(query, query + std::strlen(query) + 1);
      string_.text = query_.data();
      string_.length = static_cast<int32_t>(std::strlen(query));
    }
    text_.string = &string_;
    data_.type = QVIVS_INPUT_DATA_TYPE_TEXT_RECORD;
    data_.text = &text_;
    input_.data = &data_;
  }
  // The deleter does nothing because the object owns the chain. The QueryInput therefore has to
  // outlive each map or result that refers to it.
  std::shared_ptr<void> Entry() {
    return std::shared_ptr<void>(&input_, [](void*) {});
  }
  const char* Text() const { return string_.text; }
  // Public so that a test can cut one link or change the length after construction.
  qvivs_input_tag input_;
  qvivs_input_data_tag data_;
  qvivs_input_text_tag text_;
  qvivs_input_string_tag string_;

 private:
  std::vector<char> query_;
};

class DataloaderLLMTest : public ox_test::OxLogTest {
 protected:
  // The key has a node name before the dot; OneRecordPerQueryStream covers the bare stream name.
  std::vector<item_in_t> LoadOne(QueryInput& input) {
    qvpipe::OperatorDataMap map{{"integration_io.multidata_out", input.Entry()}};
    return loader_.Load(map);
  }
  // Dereferences without a check, so the record must carry ChatRequests. The reference points into
  // the record's data, which is why callers keep the records in a named variable.
  static const ChatRequests& Requests(const item_in_t& record) {
    return *record.custom_data.Get<ChatRequests>();
  }
  static const ChatHistoryMap& Map(const item_in_t& record) { return Requests(record).chats; }
  DataloaderLLM loader_;
};

TEST_F(DataloaderLLMTest, SupportedEndpointsPairEveryPromptWithTheQuery) {
  for (const char* endpoint : {"objdet", "behavior"}) {
    QueryInput input(
        (std::string("{\"endpoint\": \"") + endpoint + "\", \"json\": {\"query\": \"q\"}}")
            .c_str());
    const auto records = LoadOne(input);
    ASSERT_EQ(records.size(), 1u) << endpoint;
    // The host's text is the source; the steps read the record's own copy.
    EXPECT_EQ(records[0].src_object, input.Text());
    EXPECT_EQ(Requests(records[0]).request, input.Text());
    EXPECT_EQ(records[0].frame.width, 0);
    const ChatHistoryMap& map = Map(records[0]);
    ASSERT_EQ(map.size(), 3u);
    // The end point does not narrow the map: both "objdet" and "behavior" yield all three prompts,
    // each with the same query.
    for (const char* key : {"prompt_behaviors", "prompt_func", "prompt_objdet"}) {
      ASSERT_EQ(map.count(key), 1u) << key;
      EXPECT_EQ(map.at(key)->system_prompt, PromptTextMap().at(key));
      EXPECT_EQ(map.at(key)->user_query, "q");
      EXPECT_EQ(map.at(key)->reserved, "");
    }
    EXPECT_EQ(TakeLines(), std::vector<LogLine>{});
  }
}

// A missing or non-string end point and a top level that is no object all end as an empty end
// point in the log, while an unknown name such as "x" is logged as written. A record is still made
// in each case; only its map is empty.
TEST_F(DataloaderLLMTest, QueriesWithoutUsableEndpointGiveAnEmptyMap) {
  struct Case {
    const char* text;
    std::string endpoint_logged;
  };
  const Case cases[] = {
      {"{\"endpoint\": \"x\", \"json\": {\"query\": \"q\"}}", "x"},
      {"{\"json\": {\"query\": \"q\"}}", ""},
      {"{\"endpoint\": 5}", ""},
      {"[\"objdet\"]", ""},
      {"\"objdet\"", ""},
  };
  for (const auto& c : cases) {
    QueryInput input(c.text);
    const auto records = LoadOne(input);
    ASSERT_EQ(records.size(), 1u) << c.text;
    EXPECT_TRUE(Map(records[0]).empty()) << c.text;
    // Two lines are expected per text. The second has empty brackets even when the first names
    // "x".
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                               {"Error", "endpoint: [" + c.endpoint_logged + "] not support\n"},
                               {"Warning", "endpoint: [] not support\n"}}))
        << c.text;
  }
}

// Broken JSON takes the same path as a missing end point after its own warning, so three log lines
// appear. The text itself goes to standard output, not to the log, hence the capture around the
// load.
TEST_F(DataloaderLLMTest, TextThatIsNotJsonIsPrintedAndGivesAnEmptyMap) {
  QueryInput input("what is {this");
  ::testing::internal::CaptureStdout();
  const auto records = LoadOne(input);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "what is {this\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(Map(records[0]).empty());
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Warning", "query input Parse json error\n"},
                                               {"Error", "endpoint: [] not support\n"},
                                               {"Warning", "endpoint: [] not support\n"}}));
}

TEST_F(DataloaderLLMTest, DeeplyNestedQueryIsRefusedLikeOtherBrokenText) {
  // Deep enough to overflow any stack a recursive parser would use.
  for (const std::string& text :
       {std::string(1000000, '['), std::string(500000, '[') + std::string(500000, ']')}) {
    // The second text is balanced, 500000 opening and 500000 closing brackets, so its depth is
    // what sets it apart from ordinary JSON.
    QueryInput input(text.c_str());
    ::testing::internal::CaptureStdout();
    const auto records = LoadOne(input);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(Map(records[0]).empty());
    // Only the last line is fixed here; the lines before it may differ between the two texts.
    const std::vector<LogLine> lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (LogLine{"Warning", "endpoint: [] not support\n"}));
  }
}

// A supported end point is enough to fill the map. A "json" member of the wrong type costs only
// the query text, which becomes empty in all three chats.
TEST_F(DataloaderLLMTest, JsonMemberThatIsAStringGivesAnEmptyQuery) {
  QueryInput input("{\"endpoint\": \"behavior\", \"json\": \"q\"}");
  const auto records = LoadOne(input);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(Map(records[0]).size(), 3u);
  for (const auto& chat : Map(records[0])) EXPECT_EQ(chat.second->user_query, "");
}

TEST_F(DataloaderLLMTest, OneRecordPerQueryStream) {
  QueryInput first("{\"endpoint\": \"objdet\", \"json\": {\"query\": \"a\"}}");
  QueryInput second("{\"endpoint\": \"behavior\", \"json\": {\"query\": \"b\"}}");
  QueryInput other("{\"endpoint\": \"objdet\", \"json\": {\"query\": \"c\"}}");
  // The part after the node name must match in full: "n1.multidata_out" and plain "multidata_out"
  // count, "n2.multidata_out_x" does not. Query "c" must therefore be absent below.
  qvpipe::OperatorDataMap map{{"n1.multidata_out", first.Entry()},
                              {"multidata_out", second.Entry()},
                              {"n2.multidata_out_x", other.Entry()}};
  const auto records = loader_.Load(map);
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> queries;
  for (const auto& record : records) queries.push_back(Map(record).at("prompt_func")->user_query);
  // Sorted because the order of the records follows the map's order, which this test leaves open.
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"a", "b"}));

  EXPECT_TRUE(loader_.Load(qvpipe::OperatorDataMap{{"n.frame_rect", other.Entry()}}).empty());
  EXPECT_EQ(TakeLines(), std::vector<LogLine>{});
}

TEST_F(DataloaderLLMTest, BrokenChainGivesNoRecord) {
  QueryInput no_text(nullptr);
  // The remaining inputs start from a valid "{}" so that the one link changed next is the sole
  // cause of the refusal.
  QueryInput no_string("{}");
  no_string.text_.string = nullptr;
  QueryInput no_text_block("{}");
  no_text_block.data_.text = nullptr;
  QueryInput no_data("{}");
  no_data.input_.data = nullptr;
  QueryInput negative_length("{}");
  negative_length.string_.length = -1;
  for (QueryInput* input : {&no_text, &no_string, &no_text_block, &no_data, &negative_length}) {
    EXPECT_TRUE(LoadOne(*input).empty());
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "multidata_out without query text\n"}}));
  }
  // A stream whose entry is null has no chain to follow at all and must also give no record.
  qvpipe::OperatorDataMap null_entry{{"multidata_out", nullptr}};
  EXPECT_TRUE(loader_.Load(null_entry).empty());
}

// The record's length bounds the text: a host that leaves out the end mark
// gets its query read, not the bytes after it.
TEST_F(DataloaderLLMTest, TheLengthBoundsATextWithoutEndMark) {
  const std::string json = "{\"endpoint\": \"objdet\", \"json\": {\"query\": \"q\"}}";
  // The vector holds the JSON bytes without an end mark, and its size becomes the record's length.
  // Reading until a zero byte would run past the buffer.
  std::vector<char> bytes(json.begin(), json.end());
  QueryInput input("{}");
  input.string_.text = bytes.data();
  input.string_.length = static_cast<int32_t>(bytes.size());
  const auto records = LoadOne(input);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Requests(records[0]).request, json);
  const ChatHistoryMap& map = Map(records[0]);
  ASSERT_EQ(map.count("prompt_objdet"), 1u);
  EXPECT_EQ(map.at("prompt_objdet")->user_query, "q");
  EXPECT_EQ(TakeLines(), std::vector<LogLine>{});
}

// Answers every chat of a record with one line "person:walking".
class AlgTESTCHATANSWERS : public AlgBASE {
 public:
  // The number of answers follows the chat map: three prompts give three equal texts, and a record
  // without ChatRequests gives none.
  int32_t Forward(std::vector<item_in_t>&, std::vector<item_alg_t>& results) override {
    for (item_alg_t& entry : results) {
      const auto* requests = entry.item->custom_data.Get<ChatRequests>();
      entry.lm_result = std::make_shared<item_lm_out_t>();
      entry.lm_result->texts.assign(requests != nullptr ? requests->chats.size() : 0,
                                    "person:walking");
    }
    return 0;
  }
  int32_t PostProcess(std::vector<item_alg_t>&) override { return 0; }
};
// Registration makes the class available to the configuration, which names it "TESTCHATANSWERS",
// without the leading "Alg".
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTCHATANSWERS);

class DataloaderLLMEngineTest : public ox_test::OxOdEngineTest {
 protected:
  // One call with the query `input` into a fresh output, which is returned.
  std::shared_ptr<void> Call(QueryInput& input) {
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    inputs[0]["integration_io.multidata_out"] = input.Entry();
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    // The null entry asks for this output; as it is the only key, begin() below finds the
    // operator's result.
    outputs[0]["oc_out"] = nullptr;
    EXPECT_EQ(ops_.process(handle_, &inputs, &outputs), 0);
    return outputs[0].begin()->second;
  }
};

// The language-model operator's result keeps the host's request record as
// its object's source, which outlives the call: a reader that holds call
// 1's result while call 2 runs still reads call 1's request (asan: no read
// of a buffer the operator dropped). The steps read the operator's own
// bounded copy: the answer is parsed under the request's end point.
TEST_F(DataloaderLLMEngineTest, AResultHeldAcrossTheNextCallKeepsItsRequest) {
  dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "LLM",
    "alg": {"type": "TESTCHATANSWERS", "param": {}},
    "mem_que": {"type": "LLM", "meta_num": 4},
    "biz": [{"type": "ZSPARSE"}]},
    "general": {"models": ["a.nnx"]}})");
  ASSERT_EQ(ops_.create(&handle_, &tag_), 0);
  QueryInput first("{\"endpoint\": \"behavior\", \"json\": {\"query\": \"one\"}}");
  QueryInput second("{\"endpoint\": \"objdet\", \"json\": {\"query\": \"two\"}}");
  // Both results are kept before either is read, so the checks on the first one run after the
  // second call has finished.
  const std::shared_ptr<void> held = Call(first);
  const std::shared_ptr<void> next = Call(second);
  struct Held {
    const void* record;
    const QueryInput* input;
    std::string function;  // the behaviour end point takes the function answer
  };
  for (const Held& c :
       {Held{held.get(), &first, "person:walking"}, Held{next.get(), &second, ""}}) {
    SCOPED_TRACE(c.input->Text());
    const auto* record = static_cast<const qvpipe_output_oc_t*>(c.record);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->obj_num, 1);
    const qvpipe_oc_object_t& object = record->meta_attr[0];
    // Compares addresses: the object must point at the host's own text. The next check reads
    // through that pointer.
    EXPECT_EQ(object.source_info, c.input->Text());
    EXPECT_STREQ(static_cast<const char*>(object.source_info), c.input->Text());
    const qvivs_result_text_tag* text = TextRecordOf(object);
    ASSERT_NE(text, nullptr);
    // Category and attribute come from "person:walking" for both calls. The function field is
    // filled for "behavior" and empty for "objdet", so mixing up the two requests would show here.
    EXPECT_EQ(std::string(static_cast<const char*>(text->text)),
              R"({"objects":[{"category":"person","attributes":["walking"],"function":")" +
                  c.function + R"(","quantity":""}],"version":"0.0.1"})");
  }
}

}  // namespace dataloader_llm_test
