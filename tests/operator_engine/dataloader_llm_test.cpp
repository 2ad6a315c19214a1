#include "dataloaders/dataloader_llm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ox_test_fixture.h"
#include "records/qvivs_text_records.h"

namespace dataloader_llm_test {

using ox_test::LogLine;

// A "multidata_out" record chain ending in `query` (null: no text).
class QueryInput {
 public:
  explicit QueryInput(const char* query) {
    std::memset(&string_, 0, sizeof(string_));
    std::memset(&text_, 0, sizeof(text_));
    std::memset(&data_, 0, sizeof(data_));
    std::memset(&input_, 0, sizeof(input_));
    if (query != nullptr) {
      query_.assign(query, query + std::strlen(query) + 1);
      string_.text = query_.data();
      string_.length = static_cast<int32_t>(std::strlen(query));
    }
    text_.string = &string_;
    data_.type = QVIVS_INPUT_DATA_TYPE_TEXT_RECORD;
    data_.text = &text_;
    input_.data = &data_;
  }
  std::shared_ptr<void> Entry() {
    return std::shared_ptr<void>(&input_, [](void*) {});
  }
  const char* Text() const { return string_.text; }
  qvivs_input_tag input_;
  qvivs_input_data_tag data_;
  qvivs_input_text_tag text_;
  qvivs_input_string_tag string_;

 private:
  std::vector<char> query_;
};

class DataloaderLLMTest : public ox_test::OxLogTest {
 protected:
  std::vector<item_in_t> LoadOne(QueryInput& input) {
    qvpipe::OperatorDataMap map{{"integration_io.multidata_out", input.Entry()}};
    return loader_.Load(map);
  }
  static const ChatHistoryMap& Map(const item_in_t& record) {
    return *record.custom_data.Get<ChatHistoryMap>();
  }
  DataloaderLLM loader_;
};

TEST_F(DataloaderLLMTest, SupportedEndpointsPairEveryPromptWithTheQuery) {
  for (const char* endpoint : {"objdet", "behavior"}) {
    QueryInput input(
        (std::string("{\"endpoint\": \"") + endpoint + "\", \"json\": {\"query\": \"q\"}}")
            .c_str());
    const auto records = LoadOne(input);
    ASSERT_EQ(records.size(), 1u) << endpoint;
    // The loader's own terminated copy, not the host's bytes.
    EXPECT_NE(records[0].src_object, input.Text());
    EXPECT_STREQ(static_cast<const char*>(records[0].src_object), input.Text());
    EXPECT_EQ(records[0].frame.width, 0);
    const ChatHistoryMap& map = Map(records[0]);
    ASSERT_EQ(map.size(), 3u);
    for (const char* key : {"prompt_behaviors", "prompt_func", "prompt_objdet"}) {
      ASSERT_EQ(map.count(key), 1u) << key;
      EXPECT_EQ(map.at(key)->system_prompt, PromptTextMap().at(key));
      EXPECT_EQ(map.at(key)->user_query, "q");
      EXPECT_EQ(map.at(key)->reserved, "");
    }
    EXPECT_EQ(TakeLines(), std::vector<LogLine>{});
  }
}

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
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                               {"Error", "endpoint: [" + c.endpoint_logged + "] not support\n"},
                               {"Warning", "endpoint: [] not support\n"}}))
        << c.text;
  }
}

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
    QueryInput input(text.c_str());
    ::testing::internal::CaptureStdout();
    const auto records = LoadOne(input);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(Map(records[0]).empty());
    const std::vector<LogLine> lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (LogLine{"Warning", "endpoint: [] not support\n"}));
  }
}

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
  qvpipe::OperatorDataMap map{{"n1.multidata_out", first.Entry()},
                              {"multidata_out", second.Entry()},
                              {"n2.multidata_out_x", other.Entry()}};
  const auto records = loader_.Load(map);
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> queries;
  for (const auto& record : records) queries.push_back(Map(record).at("prompt_func")->user_query);
  std::sort(queries.begin(), queries.end());
  EXPECT_EQ(queries, (std::vector<std::string>{"a", "b"}));

  EXPECT_TRUE(loader_.Load(qvpipe::OperatorDataMap{{"n.frame_rect", other.Entry()}}).empty());
  EXPECT_EQ(TakeLines(), std::vector<LogLine>{});
}

TEST_F(DataloaderLLMTest, BrokenChainGivesNoRecord) {
  QueryInput no_text(nullptr);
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
  qvpipe::OperatorDataMap null_entry{{"multidata_out", nullptr}};
  EXPECT_TRUE(loader_.Load(null_entry).empty());
}

// The record's length bounds the text: a host that leaves out the end mark
// gets its query read, not the bytes after it.
TEST_F(DataloaderLLMTest, TheLengthBoundsATextWithoutEndMark) {
  const std::string json = "{\"endpoint\": \"objdet\", \"json\": {\"query\": \"q\"}}";
  std::vector<char> bytes(json.begin(), json.end());
  QueryInput input("{}");
  input.string_.text = bytes.data();
  input.string_.length = static_cast<int32_t>(bytes.size());
  const auto records = LoadOne(input);
  ASSERT_EQ(records.size(), 1u);
  const ChatHistoryMap& map = Map(records[0]);
  ASSERT_EQ(map.count("prompt_objdet"), 1u);
  EXPECT_EQ(map.at("prompt_objdet")->user_query, "q");
  EXPECT_EQ(TakeLines(), std::vector<LogLine>{});
}

}  // namespace dataloader_llm_test
