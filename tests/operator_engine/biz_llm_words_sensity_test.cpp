// The sensitive-words step: the chat request it makes from the host's word
// lists, the answer as a result document, and the records' sources it
// leaves to their holders.
#include "business_steps/biz_llm_words_sensity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "biz_step_json.h"
#include "control_actions/control_action_manager.h"
#include "dataloaders/dataloader_llm.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "records/qvivs_control_payloads.h"

namespace biz_llm_words_sensity_test {

using Lines = std::vector<ox_test::LogLine>;

// 分析用户输入的语句,判断用户输入的语句是否含有以下类别内容:
const std::string kSensityHead =
    "\xE5\x88\x86\xE6\x9E\x90\xE7\x94\xA8\xE6\x88\xB7\xE8\xBE\x93\xE5\x85\xA5\xE7\x9A\x84"
    "\xE8\xAF\xAD\xE5\x8F\xA5,\xE5\x88\xA4\xE6\x96\xAD\xE7\x94\xA8\xE6\x88\xB7\xE8\xBE"
    "\x93\xE5\x85\xA5\xE7\x9A\x84\xE8\xAF\xAD\xE5\x8F\xA5\xE6\x98\xAF\xE5\x90\xA6\xE5\x90"
    "\xAB\xE6\x9C\x89\xE4\xBB\xA5\xE4\xB8\x8B\xE7\xB1\xBB\xE5\x88\xAB\xE5\x86\x85\xE5\xAE"
    "\xB9:";
// 。\n如不再以上列表中,则输出正常.否则输出列表中符合的类别.\n要求:只输出列表中的内容或正常,不要输出其他信息.
const std::string kSensityTail =
    "\xE3\x80\x82\n\xE5\xA6\x82\xE4\xB8\x8D\xE5\x86\x8D\xE4\xBB\xA5\xE4\xB8\x8A\xE5\x88"
    "\x97\xE8\xA1\xA8\xE4\xB8\xAD,\xE5\x88\x99\xE8\xBE\x93\xE5\x87\xBA\xE6\xAD\xA3\xE5"
    "\xB8\xB8.\xE5\x90\xA6\xE5\x88\x99\xE8\xBE\x93\xE5\x87\xBA\xE5\x88\x97\xE8\xA1\xA8"
    "\xE4\xB8\xAD\xE7\xAC\xA6\xE5\x90\x88\xE7\x9A\x84\xE7\xB1\xBB\xE5\x88\xAB.\n\xE8\xA6"
    "\x81\xE6\xB1\x82:\xE5\x8F\xAA\xE8\xBE\x93\xE5\x87\xBA\xE5\x88\x97\xE8\xA1\xA8\xE4"
    "\xB8\xAD\xE7\x9A\x84\xE5\x86\x85\xE5\xAE\xB9\xE6\x88\x96\xE6\xAD\xA3\xE5\xB8\xB8,"
    "\xE4\xB8\x8D\xE8\xA6\x81\xE8\xBE\x93\xE5\x87\xBA\xE5\x85\xB6\xE4\xBB\x96\xE4\xBF\xA1"
    "\xE6\x81\xAF.";
// The word the prompt's tail tells the model to answer when no category fits. It is in neither
// list of the tests, so it leads to the result with both lists empty.
const std::string kNormalAnswer = "\xE6\xAD\xA3\xE5\xB8\xB8";  // 正常

// Compared as a string, so the member order and the absence of spaces matter.
const std::string kNoneNoneResult = R"({"blocklist":[],"allowlist":[]})";

// A record holding `text` as its shared text, on `panel`.
item_in_t SensityRecord(const std::string& text, ControlActionManager* panel) {
  item_in_t record;
  record.control_panel = panel;
  record.custom_data = std::make_shared<std::string>(text);
  return record;
}

// Dereferences without a check, so it may be called once PreProcess has replaced the record's text
// with a ChatRequests. The reference points into that side data and must not outlive it.
const ChatHistoryMap& SensityRequests(const item_in_t& record) {
  return record.custom_data.Get<ChatRequests>()->chats;
}

// One entry per record, as the engine makes them, answered by `answers`
// (an entry without answer when the list is shorter).
std::vector<item_alg_t> SensityEntries(std::vector<item_in_t>& records,
                                       const std::vector<std::string>& answers) {
  std::vector<item_alg_t> entries(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // Points into the caller's vector, so the records must stay alive and must not be moved by a
    // resize while the entries are used.
    entries[i].item = &records[i];
    entries[i].src_object = records[i].src_object;
    entries[i].lm_result = std::make_shared<item_lm_out_t>();
    // The extra "second" would appear in a result if more than the first text were read. With a
    // shorter list of answers the entry keeps an answer object that has no texts.
    if (i < answers.size()) entries[i].lm_result->texts = {answers[i], "second"};
  }
  return entries;
}

// Owns the panel that the records point to without owning it. A test's records and step therefore
// have to be finished with it before it is replaced or torn down.
class BizWordsSensityTest : public ox_test::OxLogTest {
 protected:
  void TearDown() override {
    // The unavailable filter builder prints on destruction.
    testing::internal::CaptureStdout();
    panel_.reset();
    testing::internal::GetCapturedStdout();
  }

  // Sets kind 1054 on the panel and gives its filter `words`.
  void SetWords(SensitiveWordSets words) {
    // The control carries a pointer and a length, and the 2 counts the braces without the
    // terminating zero. The empty object is there to get the filter created; the words are
    // assigned directly afterwards.
    const char text[] = "{}";
    qvivs_control_string_t control{};
    control.text = text;
    control.length = 2;
    testing::internal::CaptureStdout();
    ASSERT_EQ(panel_->Set(1054, &control), 0);
    testing::internal::GetCapturedStdout();
    // The cast relies on kind 1054 being held as a SensitiveWordFilter. It is unchecked, so
    // changing the kind here means changing the type with it.
    static_cast<SensitiveWordFilter*>(panel_->Get(1054))->Assign(std::move(words));
    // Drops what the setup logged, so a test's first TakeLines shows the step's own lines.
    TakeLines();
  }

  std::unique_ptr<ControlActionManager> panel_ = std::make_unique<ControlActionManager>();
};

// Without configuration use_llm is 0, so a step made this way asks no model until a setting turns
// it on, and it holds no filter until PreProcess looks one up.
TEST_F(BizWordsSensityTest, MadeThroughTheRegistryWithTheLanguageModelOff) {
  auto step = CreateOperatorInstance<BizBASE>("BizWORDSSENSITY", nullptr);
  auto* words = dynamic_cast<BizWORDSSENSITY*>(step.get());
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->use_llm, 0);
  EXPECT_EQ(words->sensity_words, nullptr);
}

TEST_F(BizWordsSensityTest, ReadsUseLlmAndAlwaysSucceeds) {
  struct Case {
    const char* json;
    int32_t use_llm;
    Lines lines;
  };
  // A value of the wrong type is logged and leaves the default 0, with no failure returned. 1.0 is
  // refused as a floating-point number. 4294967297 is 2^32 + 1, which cut to 32 bits would read as
  // 1 and switch the model on, so it has to be refused rather than narrowed.
  const Case cases[] = {
      {R"({"use_llm":1})", 1, {{"Info", "param use_llm : 1\n"}}},
      {R"({"use_llm":-7})", -7, {{"Info", "param use_llm : -7\n"}}},
      {R"({"use_llm":"1"})", 0, {{"Error", "node name use_llm is not a int!\n"}}},
      {R"({"use_llm":1.0})", 0, {{"Error", "node name use_llm is not a int!\n"}}},
      {R"({"use_llm":4294967297})", 0, {{"Error", "node name use_llm is not a int!\n"}}},
      {R"({})", 0, {{"Warning", "node name use_llm not found!\n"}}},
  };
  for (const Case& c : cases) {
    // A new step per case, so a 0 is the untouched default and not a value left by the case
    // before.
    BizWORDSSENSITY step;
    TakeLines();
    EXPECT_EQ(biz_test::ReadStepJson(step, c.json), 0) << c.json;
    EXPECT_EQ(step.use_llm, c.use_llm) << c.json;
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
  }
}

// Words are joined with a comma and a space, and an empty word keeps its separator: "a", "b c" and
// "" give "[a, b c, ]".
TEST_F(BizWordsSensityTest, CategoryListJoinsTheWords) {
  EXPECT_EQ(MakeCategoryList({}), "[]");
  EXPECT_EQ(MakeCategoryList({"a"}), "[a]");
  EXPECT_EQ(MakeCategoryList({"a", "b c", ""}), "[a, b c, ]");
  // Pins the prompt's bytes: 28 three-byte characters and 2 ASCII ones make the 86 of the head,
  // and 48 with 8 make the 152 of the tail.
  EXPECT_EQ(kSensityHead.size(), 86u);
  EXPECT_EQ(kSensityTail.size(), 152u);
}

// At most one request is made per record: for the blocklist if it has words, otherwise for the
// allowlist. It needs use_llm to be exactly 1.
TEST_F(BizWordsSensityTest, RequestPerWordLists) {
  struct Case {
    const char* label;
    bool set_kind;  // kind 1054 set on the panel at all
    SensitiveWordSets words;
    int32_t use_llm;
    std::string name;  // of the one request; empty for none
    std::string categories;
    // Tells apart the two reasons for making no request: lists without usable words are logged,
    // while a use_llm other than 1 with words present passes silently.
    bool empty_logged;
  };
  // The words come out sorted whatever order they were given in, so {"b", "a"} reads "[a, b]".
  // List names are matched with their case, which makes "Blocklist" as unknown as "greylist".
  const Case cases[] = {
      {"KindNeverSet", false, {}, 1, "", "", true},
      {"NoLists", true, {}, 1, "", "", true},
      {"EmptyLists", true, {{"blocklist", {}}, {"allowlist", {}}}, 1, "", "", true},
      {"BlockAndAllow",
       true,
       {{"blocklist", {"b", "a"}}, {"allowlist", {"x"}}},
       1,
       "blocklist",
       "[a, b]",
       false},
      {"BlockOnly", true, {{"blocklist", {"a", "b"}}}, 1, "blocklist", "[a, b]", false},
      {"EmptyBlockAndAllow",
       true,
       {{"blocklist", {}}, {"allowlist", {"x"}}},
       1,
       "allowlist",
       "[x]",
       false},
      {"OtherNamesIgnored",
       true,
       {{"greylist", {"g"}}, {"allowlist", {"y", "x"}}},
       1,
       "allowlist",
       "[x, y]",
       false},
      {"OnlyOtherNames", true, {{"Blocklist", {"g"}}, {"greylist", {"g"}}}, 1, "", "", true},
      {"UseLlmZero", true, {{"blocklist", {"a"}}}, 0, "", "", false},
      {"UseLlmTwo", true, {{"allowlist", {"x"}}}, 2, "", "", false},
  };
  // The quotes show that the text reaches both the log line and the request without escaping.
  const std::string text = "some \"user\" text";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Assigning a new panel destroys the previous case's one, which prints, so the capture has to
    // span the assignment. It must also end before SetWords, which starts a capture of its own, as
    // gtest allows one at a time.
    testing::internal::CaptureStdout();
    panel_ = std::make_unique<ControlActionManager>();
    testing::internal::GetCapturedStdout();
    if (c.set_kind) SetWords(c.words);
    BizWORDSSENSITY step;
    step.use_llm = c.use_llm;
    std::vector<item_in_t> records;
    records.push_back(SensityRecord(text, panel_.get()));
    ASSERT_EQ(step.PreProcess(records), 0);
    Lines lines = {{"Debug", "BizWORDSSENSITY text get \"" + text + "\"\n"}};
    if (c.empty_logged) lines.push_back({"Debug", "words list is empty\n"});
    EXPECT_EQ(TakeLines(), lines);
    // The step keeps the panel's own filter pointer, not a copy of the words, and null when the
    // kind was never set.
    EXPECT_EQ(step.sensity_words, c.set_kind ? panel_->Get(1054) : nullptr);

    const ChatHistoryMap& requests = SensityRequests(records[0]);
    if (c.name.empty()) {
      EXPECT_TRUE(requests.empty());
    } else {
      // The size is asserted first because begin() is dereferenced on the next lines.
      ASSERT_EQ(requests.size(), 1u);
      ASSERT_EQ(requests.begin()->first, c.name);
      const ruzaRUZ_ChatHistory_STRING& request = *requests.begin()->second;
      EXPECT_EQ(request.system_prompt, kSensityHead + c.categories + kSensityTail);
      EXPECT_EQ(request.user_query, text);
      EXPECT_EQ(request.reserved, "");
    }
    // The request travels as side data; the record's source is untouched.
    EXPECT_EQ(records[0].src_object, nullptr);
    // The original text is kept beside the chats even when no chat was made, since the string it
    // came from has left the record.
    EXPECT_EQ(records[0].custom_data.Get<ChatRequests>()->request, text);
    std::vector<item_alg_t> entries = SensityEntries(records, {});
    ASSERT_EQ(step.PostProcess(entries), 0);
  }
}

// Two records and the test share one string, so a step that moved the text out or changed it in
// place would damage the other holders.
TEST_F(BizWordsSensityTest, TheTextsOtherHoldersKeepIt) {
  BizWORDSSENSITY step;
  auto shared = std::make_shared<std::string>("keep me");
  std::vector<item_in_t> records(2);
  records[0].custom_data = shared;
  records[1].custom_data = shared;
  ASSERT_EQ(step.PreProcess(records), 0);
  EXPECT_EQ(*shared, "keep me");
  // The count falls from 3 to 1 because both records let go of the string when their side data was
  // replaced.
  EXPECT_EQ(shared.use_count(), 1);
  // Each record has a request of its own, apart from the shared text.
  const ChatRequests* first = records[0].custom_data.Get<ChatRequests>();
  const ChatRequests* second = records[1].custom_data.Get<ChatRequests>();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->request, "keep me");
  EXPECT_EQ(second->request, "keep me");
  std::vector<item_alg_t> entries = SensityEntries(records, {});
  ASSERT_EQ(step.PostProcess(entries), 0);
}

// A missing text is treated as an empty one and still asks the model, as long as the panel
// supplies words and use_llm is 1.
TEST_F(BizWordsSensityTest, RecordWithoutTextAsksWithAnEmptyText) {
  SetWords({{"blocklist", {"a"}}});
  BizWORDSSENSITY step;
  step.use_llm = 1;
  std::vector<item_in_t> records(1);
  records[0].control_panel = panel_.get();
  ASSERT_EQ(step.PreProcess(records), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "BizWORDSSENSITY text get \"\"\n"}}));
  EXPECT_EQ(SensityRequests(records[0]).at("blocklist")->user_query, "");
  EXPECT_EQ(records[0].custom_data.Get<ChatRequests>()->request, "");
  std::vector<item_alg_t> entries = SensityEntries(records, {"a"});
  ASSERT_EQ(step.PostProcess(entries), 0);
  EXPECT_EQ(entries[0].lm_result->texts,
            (std::vector<std::string>{R"({"blocklist":["a"],"allowlist":[]})"}));
}

// An answer counts when it equals a whole word, byte for byte: "a " and "A" do not match "a", and
// neither does "xy" match "xyz". The blocklist is tried first, so "b", which is in both lists, is
// reported as blocked. use_llm stays 0 here, and the answers are matched all the same.
TEST_F(BizWordsSensityTest, AnswersAgainstTheLists) {
  SetWords({{"blocklist", {"a", "b"}}, {"allowlist", {"x", "b", "xyz"}}});
  struct Case {
    const char* label;
    bool answered;
    std::string answer;
    std::string result;
  };
  const Case cases[] = {
      {"Blocked", true, "a", R"({"blocklist":["a"],"allowlist":[]})"},
      {"Allowed", true, "x", R"({"blocklist":[],"allowlist":["x"]})"},
      {"InBothCountsAsBlocked", true, "b", R"({"blocklist":["b"],"allowlist":[]})"},
      {"Normal", true, kNormalAnswer, kNoneNoneResult},
      {"TrailingSpace", true, "a ", kNoneNoneResult},
      {"OtherCase", true, "A", kNoneNoneResult},
      {"PrefixOfAWord", true, "xy", kNoneNoneResult},
      {"HoldsAWord", true, "ab", kNoneNoneResult},
      {"Empty", true, "", kNoneNoneResult},
      {"NoAnswer", false, "", kNoneNoneResult},
  };
  // One batch: every entry gets its own document.
  BizWORDSSENSITY step;
  std::vector<item_in_t> records;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    records.push_back(SensityRecord("t", panel_.get()));
  ASSERT_EQ(step.PreProcess(records), 0);
  std::vector<item_alg_t> entries = SensityEntries(records, {});
  for (size_t i = 0; i < entries.size(); ++i) {
    // The second text is the blocked word "a", so reading past the first would turn the other
    // cases into blocked ones.
    if (cases[i].answered) entries[i].lm_result->texts = {cases[i].answer, "a"};
  }
  // Takes the answer object away from the last entry, so "NoAnswer" has to stay the last case.
  // PostProcess must create an object to hold the result.
  entries.back().lm_result.reset();
  TakeLines();
  ASSERT_EQ(step.PostProcess(entries), 0);
  EXPECT_EQ(TakeLines(), Lines{});
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    ASSERT_NE(entries[i].lm_result, nullptr);
    EXPECT_EQ(entries[i].lm_result->texts, std::vector<std::string>{cases[i].result});
  }
}

// The panel's filter object stays the same while its words change between the two calls. The "a"
// that was asked about as blocked is reported as allowed, because the answer is matched against
// the words as they are at that moment.
TEST_F(BizWordsSensityTest, ListsChangedByTheHostAreReadAtPostProcess) {
  SetWords({{"blocklist", {"a"}}});
  BizWORDSSENSITY step;
  std::vector<item_in_t> records = {SensityRecord("t", panel_.get())};
  ASSERT_EQ(step.PreProcess(records), 0);
  static_cast<SensitiveWordFilter*>(panel_->Get(1054))->Assign({{"allowlist", {"a"}}});
  std::vector<item_alg_t> entries = SensityEntries(records, {"a"});
  ASSERT_EQ(step.PostProcess(entries), 0);
  EXPECT_EQ(entries[0].lm_result->texts[0], R"({"blocklist":[],"allowlist":["a"]})");
}

// A record's source is its holder's: the step reads the request from the
// side data, so it neither replaces a source nor complains of one, and the
// entries leave the step without one.
TEST_F(BizWordsSensityTest, RecordSourcesAreLeftToTheirHolders) {
  BizWORDSSENSITY step;
  char foreign[] = "the host's object";
  // Both records have a null panel, which PreProcess takes as having no words: it logs the empty
  // list and still returns 0.
  std::vector<item_in_t> records = {SensityRecord("mine", nullptr),
                                    SensityRecord("theirs", nullptr)};
  records[1].src_object = foreign;
  ASSERT_EQ(step.PreProcess(records), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "BizWORDSSENSITY text get \"mine\"\n"},
                                {"Debug", "words list is empty\n"},
                                {"Debug", "BizWORDSSENSITY text get \"theirs\"\n"},
                                {"Debug", "words list is empty\n"}}));
  EXPECT_EQ(records[0].src_object, nullptr);
  EXPECT_EQ(records[1].src_object, foreign);
  std::vector<item_alg_t> entries = SensityEntries(records, {"a", "b"});
  ASSERT_EQ(step.PostProcess(entries), 0);
  // SensityEntries copied the foreign pointer into the second entry, so the null here is
  // PostProcess clearing the entry's copy. The record's own pointer, checked next, stays.
  for (const item_alg_t& entry : entries) EXPECT_EQ(entry.src_object, nullptr);
  EXPECT_EQ(records[0].src_object, nullptr);
  EXPECT_EQ(records[1].src_object, foreign);
  EXPECT_STREQ(foreign, "the host's object");
}

// A record run through PreProcess again, after a call that never reached
// PostProcess, asks with its latest text.
TEST_F(BizWordsSensityTest, ARecordRunAgainAsksWithItsLatestText) {
  BizWORDSSENSITY step;
  SetLevel(ALG_LOG_SILENT);
  std::vector<item_in_t> records = {SensityRecord("c", nullptr)};
  ASSERT_EQ(step.PreProcess(records), 0);
  // The first call replaced the text with a ChatRequests, so a new string has to be put in before
  // the record can be run again. The second call must then drop the requests of the first along
  // with its text "c".
  records[0].custom_data = std::make_shared<std::string>("again");
  ASSERT_EQ(step.PreProcess(records), 0);
  EXPECT_EQ(records[0].custom_data.Get<ChatRequests>()->request, "again");
  EXPECT_EQ(records[0].src_object, nullptr);
  std::vector<item_alg_t> entries = SensityEntries(records, {});
  ASSERT_EQ(step.PostProcess(entries), 0);
  EXPECT_EQ(entries[0].lm_result->texts, (std::vector<std::string>{kNoneNoneResult}));
}

}  // namespace biz_llm_words_sensity_test
