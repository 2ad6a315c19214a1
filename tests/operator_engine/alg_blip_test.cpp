/*
 * Tests the two halves of a question-answering operator. The encoder writes the question chosen by
 * an object's type into two input tensors and turns the network's outputs into feature maps; the
 * decoder turns rows of float token ids into answer text. BlipTest starts the SDK and writes the
 * vocabulary and question map into a temporary directory, and the fixtures derived from it hand
 * the algorithm a scripted runner whose model path points there. A test then calls ReadParams,
 * PreProcess or PostProcess and compares tensors, results and exact log lines. TakeLines drains
 * the log, so helpers that call it hide their own lines from the next comparison.
 */
#include "algorithms/alg_blip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_blip_test {

using ox_test::LogLine;
using Lines = std::vector<LogLine>;
using text_test::FloatTensor;

// Ids of the tiny vocabulary: special tokens and question words at the
// start, answer words from 2001 on, 30530 lines in all. "dup" stands on
// lines 2009 and 2010 and keeps the later one, so no token has id 2009.
constexpr int32_t kPad = 1;
constexpr int32_t kCls = 3;
constexpr int32_t kSep = 4;
constexpr int32_t kWhat = 5;
constexpr int32_t kColor = 6;
constexpr int32_t kIs = 7;
constexpr int32_t kIt = 8;
// The lines run past id 30522, so that id has a token of its own, w30522. When the decoder leaves
// it out of an answer, that is a rule about the id and not the effect of a missing line.
constexpr int kVocabularyLines = 30530;

// A token's id is its line number counted from 0. Lines without a name of their own hold w and the
// number, so id 2011 reads back as w2011 and a wrong id shows in the answer text.
std::string Vocabulary() {
  std::vector<std::string> lines(kVocabularyLines);
  for (int i = 0; i < kVocabularyLines; ++i)
    lines[static_cast<size_t>(i)] = "w" + std::to_string(i);
  // These entries replace the generated names. ##ing is a continuation piece that joins the word
  // before it; 3, the dot and 5 serve the rule that joins numbers. The decoder tests write these
  // ids as plain numbers, so moving an entry changes their expected answers.
  const std::pair<int, const char*> named[] = {
      {0, "[unused0]"}, {1, "[PAD]"}, {2, "[UNK]"}, {3, "[CLS]"},  {4, "[SEP]"},  {5, "what"},
      {6, "color"},     {7, "is"},    {8, "it"},    {2001, "red"}, {2003, "car"}, {2004, "play"},
      {2005, "##ing"},  {2006, "3"},  {2007, "."},  {2008, "5"},   {2009, "dup"}, {2010, "dup"}};
  for (const auto& entry : named) lines[static_cast<size_t>(entry.first)] = entry.second;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The keys are object types written as strings. Type 7 has a number where a question belongs,
// which counts as an empty question. Type 9 has eight words, ten ids with [CLS] and [SEP], more
// than the limits of 8 and 6 it is tested with.
const char kQuestionMap[] =
    R"({"3": "What color", "5": "is it", "7": 12, "9": "what color is it what color is it"})";

// A parse error is not raised but stays in the returned document, so the text given here has to be
// valid JSON.
rapidjson::Document Json(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  return document;
}

// Makes an item that can be told from its neighbours by `left`: left 10 gives the rectangle (10,
// 11) to (30, 40) and the source address 0x100a. The address is only a mark to compare; it points
// at no object and must not be dereferenced.
item_in_t ObjectItem(int32_t coarse_type, int16_t left, float score) {
  item_in_t item;
  item.object.coarse_type = coarse_type;
  item.object.confidence = score;
  // The sums are computed as int, and braces do not let an int narrow to int16_t without a cast.
  // `left` must not exceed 32737, or left + 30 no longer fits.
  item.object.rect = {{left, static_cast<int16_t>(left + 1)},
                      {static_cast<int16_t>(left + 20), static_cast<int16_t>(left + 30)}};
  item.src_object = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + left));
  return item;
}

// Keeps the SDK up for the length of a test. The directory is a member, so its files last until
// after TearDown.
class BlipTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    vocabulary_path_ = dir_.Write("vocab.txt", Vocabulary());
    dir_.Write("questions.json", kQuestionMap);
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  qv_test::TempDir dir_;
  std::string vocabulary_path_;
};

// ------------------------------------------------------------------ encoder

class BlipEncoderTest : public BlipTest {
 protected:
  void SetUp() override {
    BlipTest::SetUp();
    model_->input_names = {"image"};
    // The path matters for its directory, since ReadParams looks for the vocabulary and the
    // question map beside the model. No enc.nnx is written there; the runner is only given the
    // name.
    ASSERT_EQ(model_->Load({dir_.path() + "/enc.nnx"}, nullptr), 0);
    encoder_.SetModel(model_);
  }
  // The matrices go before the SDK does.
  void TearDown() override {
    // The encoder and the fixture share the runner. Both references have to go, or the input
    // matrices would live on past the SDK's shutdown.
    encoder_.SetModel(nullptr);
    model_.reset();
    BlipTest::TearDown();
  }

  // Drops the lines of the reading, so the next TakeLines shows only the step under test.
  int32_t Read(const std::string& params) {
    rapidjson::Document document = Json(params.c_str());
    const int32_t ret = encoder_.ReadParams(document);
    TakeLines();
    return ret;
  }
  // The limit goes into the JSON unchecked, so a negative one reaches the encoder as configured;
  // the refusal test relies on that with -3.
  int32_t ReadDefault(int32_t limit = 8) {
    return Read(R"({"max_token_nums": )" + std::to_string(limit) +
                R"(, "vocab_file": "vocab.txt", "question_map": "questions.json"})");
  }
  // Question tensors of `rows` rows of `width` values.
  void AddQuestionInputs(int rows, int width) {
    // A new input is expected to hold -7 throughout, which is neither an id nor a mask value used
    // here, so values that PreProcess leaves alone can be recognised. Adding the inputs again
    // gives the next step fresh tensors.
    model_->AddInput("question_input_ids", {rows, 1, 1, width});
    model_->AddInput("question_attention_mask", {rows, 1, 1, width});
  }
  std::vector<float> Ids() { return model_->Values("question_input_ids"); }
  std::vector<float> Mask() { return model_->Values("question_attention_mask"); }

  std::shared_ptr<prompt_test::PromptModelRunner> model_ =
      std::make_shared<prompt_test::PromptModelRunner>();
  AlgBLIPENCODER encoder_;
};

TEST_F(BlipEncoderTest, ReadParamsLogsTheKeysAndNamesTheFilesBesideTheModel) {
  rapidjson::Document params =
      Json(R"({"max_token_nums": 8, "vocab_file": "vocab.txt", "question_map": "questions.json"})");
  ASSERT_EQ(encoder_.ReadParams(params), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param max_token_nums : 8\n"},
                                {"Info", "param vocab_file: vocab.txt\n"},
                                {"Info", "param question_map: questions.json\n"}}));
  // The files were found beside the model: the question of type 3 is used.
  AddQuestionInputs(1, 8);
  // Type 3 selects "What color": [CLS], two words and [SEP] take four of the eight places and
  // [PAD] fills the rest. The capital W still finds the lower-case token what.
  std::vector<item_in_t> items = {ObjectItem(3, 0, 0.5f)};
  ASSERT_EQ(encoder_.PreProcess(items), 0);
  EXPECT_EQ(Ids(), (std::vector<float>{kCls, kWhat, kColor, kSep, kPad, kPad, kPad, kPad}));
}

TEST_F(BlipEncoderTest, AModelPathWithoutSlashKeepsTheNamesAsConfigured) {
  // A path without a slash has no directory to put before the file names, so they stay relative.
  // The working directory is moved to the files so that the bare names can be opened.
  ASSERT_EQ(model_->Load({"enc.nnx"}, nullptr), 0);
  qv_test::ScopedWorkingDir here(dir_.path());
  rapidjson::Document params =
      Json(R"({"max_token_nums": 8, "vocab_file": "vocab.txt", "question_map": "questions.json"})");
  ASSERT_EQ(encoder_.ReadParams(params), 0);
  const Lines lines = TakeLines();
  // The three Info lines of the keys come first. The fourth line reports the path as an error, yet
  // the reading has returned 0 and the question is used below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], (LogLine{"Error", "model_path enc.nnx is error!\n"}));
  AddQuestionInputs(1, 8);
  std::vector<item_in_t> items = {ObjectItem(5, 0, 0.5f)};
  ASSERT_EQ(encoder_.PreProcess(items), 0);
  EXPECT_EQ(Ids(), (std::vector<float>{kCls, kIs, kIt, kSep, kPad, kPad, kPad, kPad}));
}

// A question map that cannot be used leaves the encoder without a
// tokenizer: ReadParams still succeeds, PreProcess then refuses.
TEST_F(BlipEncoderTest, AnUnusableQuestionMapLeavesNoTokenizer) {
  struct Case {
    const char* label;
    std::string content;  // empty: no file
    LogLine line;
  };
  // The offsets are those of the parser. For the deep nesting, the brackets at offsets 0 to 255
  // open 256 levels and the one at offset 256 is one too many. The "empty" case holds a space
  // because an empty string here means that no file is written.
  const Case cases[] = {
      {"missing", "", {"Error", "Failed to open question_map file: " + dir_.path() + "/q.json\n"}},
      {"open object",
       "{",
       {"Error", "JSON parse error: Missing a name for object member. (offset: 1)\n"}},
      {"trailing value",
       "{} x",
       {"Error",
        "JSON parse error: The document root must not be followed by other values. (offset: 3)\n"}},
      {"empty", " ", {"Error", "JSON parse error: The document is empty. (offset: 1)\n"}},
      // Deep enough to overflow any stack a recursive parser would use.
      {"deep nesting",
       std::string(1000000, '['),
       {"Error", "JSON parse error: nesting deeper than 256 levels (offset: 256)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh encoder per case, so that a tokenizer built for an earlier case cannot let
    // PreProcess succeed.
    AlgBLIPENCODER encoder;
    encoder.SetModel(model_);
    const std::string path = dir_.path() + "/q.json";
    // Takes away the file of the case before. The result is ignored, as the first case has nothing
    // to remove.
    std::remove(path.c_str());
    if (!c.content.empty()) dir_.Write("q.json", c.content);
    rapidjson::Document params =
        Json(R"({"max_token_nums": 8, "vocab_file": "vocab.txt", "question_map": "q.json"})");
    ASSERT_EQ(encoder.ReadParams(params), 0);
    const Lines lines = TakeLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], c.line);
    AddQuestionInputs(1, 8);
    std::vector<item_in_t> items = {ObjectItem(3, 0, 0.5f)};
    EXPECT_EQ(encoder.PreProcess(items), -1);
    EXPECT_EQ(
        TakeLines(),
        (Lines{{"Error", "no tokenizer: the question map or the vocabulary was not read!\n"}}));
    // The refusal comes before a write: all eight values still hold the fill.
    EXPECT_EQ(Ids(), std::vector<float>(8, -7.0f));
  }
}

TEST_F(BlipEncoderTest, AByteOrderMarkIsSkippedAndAnArrayGivesEmptyQuestions) {
  // The three bytes are the UTF-8 byte order mark, which is not part of the JSON grammar and has
  // to be stepped over before parsing.
  dir_.Write("bom.json", "\xEF\xBB\xBF" + std::string(kQuestionMap));
  ASSERT_EQ(Read(R"({"max_token_nums": 6, "vocab_file": "vocab.txt", "question_map": "bom.json"})"),
            0);
  AddQuestionInputs(1, 6);
  std::vector<item_in_t> items = {ObjectItem(3, 0, 0.5f)};
  ASSERT_EQ(encoder_.PreProcess(items), 0);
  EXPECT_EQ(Ids(), (std::vector<float>{kCls, kWhat, kColor, kSep, kPad, kPad}));

  // An array parses without error, so a tokenizer is built, but it has no members to look up by
  // type. The "3" in the nested object is not found either, and the question stays empty: [CLS]
  // and [SEP] alone.
  dir_.Write("array.json", R"(["What color", {"3": "is it"}])");
  ASSERT_EQ(
      Read(R"({"max_token_nums": 6, "vocab_file": "vocab.txt", "question_map": "array.json"})"), 0);
  AddQuestionInputs(1, 6);
  ASSERT_EQ(encoder_.PreProcess(items), 0);
  EXPECT_EQ(Ids(), (std::vector<float>{kCls, kSep, kPad, kPad, kPad, kPad}));
}

// A vocabulary that cannot be loaded throws inside the tokenizer; the
// exception must not leave ReadParams (it would cross the engine's C
// entry), and the creation fails.
TEST_F(BlipEncoderTest, AMissingVocabularyFailsReadParamsWithItsError) {
  rapidjson::Document params =
      Json(R"({"max_token_nums": 8, "vocab_file": "none.txt", "question_map": "questions.json"})");
  // An unusable question map lets ReadParams return 0, but a vocabulary that cannot be opened
  // makes it return -1.
  EXPECT_EQ(encoder_.ReadParams(params), -1);
  const Lines lines = TakeLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], (LogLine{"Error", "build tokenizer from " + dir_.path() +
                                            "/none.txt failed: Unable to open vocab file\n"}));
}

TEST_F(BlipEncoderTest, EveryItemGetsTheQuestionOfTheFirstItemsType) {
  ASSERT_EQ(ReadDefault(), 0);
  AddQuestionInputs(3, 8);
  // The types are 3, 5 and 5. Were the question chosen per item, rows 1 and 2 would hold "is it".
  std::vector<item_in_t> items = {ObjectItem(3, 0, 0.5f), ObjectItem(5, 1, 0.5f),
                                  ObjectItem(5, 2, 0.5f)};
  ASSERT_EQ(encoder_.PreProcess(items), 0);
  const std::vector<float> row = {kCls, kWhat, kColor, kSep, kPad, kPad, kPad, kPad};
  std::vector<float> expected;
  for (int k = 0; k < 3; ++k) expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(Ids(), expected);
  // The mask is 1 in the padded places as well, 3 rows of 8 giving 24 ones, so it does not tell
  // words from [PAD].
  EXPECT_EQ(Mask(), std::vector<float>(24, 1.0f));
  // The pictures went the default way, all of them.
  ASSERT_EQ(model_->image_calls.size(), 1u);
  EXPECT_EQ(model_->image_calls[0].regions.size(), 3u);
  for (const char* name : {"question_input_ids", "question_attention_mask"}) {
    // Both values start at -1, so a call that set nothing could not pass. Dimension 0 is the
    // batch, and its active range has to cover the three rows.
    int32_t start = -1;
    int32_t length = -1;
    ASSERT_EQ(QVOP_Matrix_GetActiveRange(model_->GetInput(name), 0, &start, &length), 0);
    EXPECT_EQ(start, 0) << name;
    EXPECT_EQ(length, 3) << name;
  }
}

TEST_F(BlipEncoderTest, QuestionRowsAcrossLimitsAndTensorWidths) {
  struct Case {
    const char* label;
    int32_t type;
    int32_t limit;
    int width;                 // dimension 3 of the tensors
    std::vector<float> first;  // the first row's values
  };
  // Type 9 has eight pieces: at limit 8, [CLS] and seven of them fill the row and no place is left
  // for [SEP]. In the narrow case W is 3 and [SEP] is cut off. In the wide case W is 4, so two
  // rows fill the first 8 of 12 values and the last four keep the fill.
  const Case cases[] = {
      {"two pieces", 3, 8, 8, {kCls, kWhat, kColor, kSep, kPad, kPad, kPad, kPad}},
      {"filling the limit drops [SEP]",
       9,
       8,
       8,
       {kCls, kWhat, kColor, kIs, kIt, kWhat, kColor, kIs}},
      {"pieces past the limit", 9, 6, 6, {kCls, kWhat, kColor, kIs, kIt, kWhat}},
      {"no string for the type", 7, 4, 4, {kCls, kSep, kPad, kPad}},
      {"no member for the type", 4, 4, 4, {kCls, kSep, kPad, kPad}},
      {"narrow tensor", 3, 8, 3, {kCls, kWhat, kColor}},
      {"wide tensor", 3, 4, 6, {kCls, kWhat, kColor, kSep}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One encoder reads the parameters again for each case, so a limit kept from the case before
    // would show as a wrong row.
    ASSERT_EQ(ReadDefault(c.limit), 0);
    AddQuestionInputs(2, c.width);
    std::vector<item_in_t> items = {ObjectItem(c.type, 0, 0.5f), ObjectItem(c.type, 1, 0.5f)};
    ASSERT_EQ(encoder_.PreProcess(items), 0);
    // Row k starts at k x W, W the smaller of the width and the limit;
    // what lies behind the two rows is not touched.
    const size_t w = c.first.size();
    std::vector<float> expected(static_cast<size_t>(2 * c.width), -7.0f);
    for (size_t k = 0; k < 2; ++k) {
      std::copy(c.first.begin(), c.first.end(), expected.begin() + static_cast<long>(k * w));
    }
    EXPECT_EQ(Ids(), expected);
    std::vector<float> mask(static_cast<size_t>(2 * c.width), -7.0f);
    // The mask is packed like the ids: 2 x W ones from the start, then the fill.
    std::fill(mask.begin(), mask.begin() + static_cast<long>(2 * w), 1.0f);
    EXPECT_EQ(Mask(), mask);
  }
}

// Each reading of the parameters tokenises the questions anew: a larger
// limit gives longer rows.
TEST_F(BlipEncoderTest, AReadingWithALargerLimitGivesLongerRows) {
  ASSERT_EQ(ReadDefault(4), 0);
  AddQuestionInputs(1, 8);
  std::vector<item_in_t> items = {ObjectItem(3, 0, 0.5f)};
  ASSERT_EQ(encoder_.PreProcess(items), 0);
  // At limit 4 the four ids fill the row and the tensor's other four values are not written. At
  // limit 8 the same places have to hold [PAD].
  EXPECT_EQ(Ids(), (std::vector<float>{kCls, kWhat, kColor, kSep, -7, -7, -7, -7}));
  ASSERT_EQ(ReadDefault(8), 0);
  AddQuestionInputs(1, 8);
  ASSERT_EQ(encoder_.PreProcess(items), 0);
  EXPECT_EQ(Ids(), (std::vector<float>{kCls, kWhat, kColor, kSep, kPad, kPad, kPad, kPad}));
}

TEST_F(BlipEncoderTest, PreProcessLogsTheTensorSizesAndEveryValue) {
  // With limit and width 2 the row is [CLS] and what, logged as 3 and 5, which keeps the log short
  // enough to compare whole.
  ASSERT_EQ(ReadDefault(2), 0);
  AddQuestionInputs(1, 2);
  std::vector<item_in_t> items = {ObjectItem(3, 0, 0.5f)};
  ASSERT_EQ(encoder_.PreProcess(items), 0);
  // The mask lines end in a newline followed by a colon. The comparison is exact, so a change to
  // the log format has to be made here too.
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "ques_layer n 1, c1, h 1, w 2\n"},
                                {"Debug", "[OX-BLIP-ENCODER] ques_data 3.000000\n"},
                                {"Debug", "[OX-BLIP-ENCODER] ques_data 5.000000\n"},
                                {"Debug", "mask_layer n 1, c1, h 1, w 2\n"},
                                {"Debug", "[OX-BLIP-ENCODER] mask_data 1.000000\n:"},
                                {"Debug", "[OX-BLIP-ENCODER] mask_data 1.000000\n:"}}));
}

// Without a tokenizer, or with a limit below 1 (unset: 0), nothing can be
// tokenised: PreProcess fails before touching an input.
TEST_F(BlipEncoderTest, PreProcessRefusesWithoutTokenizerOrPositiveLimit) {
  AddQuestionInputs(1, 4);
  std::vector<item_in_t> items = {ObjectItem(3, 0, 0.5f)};
  // The limit is unset at this point as well, yet the line names the tokenizer, so that check
  // comes first.
  EXPECT_EQ(encoder_.PreProcess(items), -1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "no tokenizer: the question map or the vocabulary was not read!\n"}}));
  // A missing max_token_nums does not fail the reading; the limit stays 0 and the refusal comes in
  // PreProcess.
  ASSERT_EQ(Read(R"({"vocab_file": "vocab.txt", "question_map": "questions.json"})"), 0);
  EXPECT_EQ(encoder_.PreProcess(items), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "max_token_nums 0 is not positive!\n"}}));
  ASSERT_EQ(ReadDefault(-3), 0);
  EXPECT_EQ(encoder_.PreProcess(items), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "max_token_nums -3 is not positive!\n"}}));
  EXPECT_TRUE(model_->image_calls.empty());
  EXPECT_EQ(Ids(), std::vector<float>(4, -7.0f));
}

// A question tensor too small for the batch must not be written past.
TEST_F(BlipEncoderTest, ATensorTooSmallForTheBatchIsRefused) {
  ASSERT_EQ(ReadDefault(4), 0);
  // One row of 4 floats for two items that need 2 x 4 = 8. Writing the row that fits and then
  // stopping would not do either: the tensor has to keep its fill.
  AddQuestionInputs(1, 4);
  std::vector<item_in_t> items = {ObjectItem(3, 0, 0.5f), ObjectItem(3, 1, 0.5f)};
  EXPECT_EQ(encoder_.PreProcess(items), -1);
  const Lines lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, because lines logged on the way to the refusal may come before
  // it.
  EXPECT_EQ(
      lines.back(),
      (LogLine{"Error", "question input question_input_ids cannot take 2 rows of 4 floats!\n"}));
  EXPECT_EQ(Ids(), std::vector<float>(4, -7.0f));
}

// Starts from a successful PreProcess. The result entries given to PostProcess have no item set,
// so the source objects and rectangles expected in them come from what the encoder kept of that
// batch. Calling PostProcess after a different PreProcess would change what is filled in.
class BlipEncoderPostTest : public BlipEncoderTest {
 protected:
  void SetUp() override {
    BlipEncoderTest::SetUp();
    ASSERT_EQ(ReadDefault(), 0);
    AddQuestionInputs(3, 8);
    items_ = {ObjectItem(3, 10, 0.75f), ObjectItem(5, 20, 0.5f), ObjectItem(5, 30, 0.25f)};
    ASSERT_EQ(encoder_.PreProcess(items_), 0);
    TakeLines();
  }

  std::vector<item_in_t> items_;
};

TEST_F(BlipEncoderPostTest, EachOutputGivesEveryEntryAFeatureMapAndItsObject) {
  // f0 holds 100 b + 10 c + j, so entry 1 has to read 100, 101, 110, 111: one batch row per entry,
  // channel after channel. f1 holds -b, which tells the second output from the first.
  FloatTensor first({3, 2, 1, 2});
  FloatTensor second({3, 1, 1, 1});
  for (int b = 0; b < 3; ++b) {
    for (int c = 0; c < 2; ++c) {
      for (int j = 0; j < 2; ++j) first.At(b, c, 0, j) = static_cast<float>(100 * b + 10 * c + j);
    }
    second.At(b, 0, 0, 0) = static_cast<float>(-b);
  }
  model_->output_names = {"f0", "f1"};
  model_->outputs["f0"] = ModelOutput{first.get(), 0};
  model_->outputs["f1"] = ModelOutput{second.get(), 0};
  std::vector<item_alg_t> results(3);
  // Entry 1 arrives with four objects already in its result. The size of 2 expected below shows
  // that old contents do not survive.
  results[1].od_result = std::make_shared<item_od_out_t>();
  results[1].od_result->objs.resize(4);
  ASSERT_EQ(encoder_.PostProcess(results), 0);
  for (size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    const item_alg_t& entry = results[b];
    EXPECT_EQ(entry.src_object, items_[b].src_object);
    ASSERT_NE(entry.od_result, nullptr);
    ASSERT_EQ(entry.od_result->feats.size(), 2u);
    const item_feat_t& feat = entry.od_result->feats[0];
    EXPECT_EQ(feat.c, 2);
    EXPECT_EQ(feat.h, 1);
    EXPECT_EQ(feat.w, 2);
    const float base = static_cast<float>(100 * b);
    EXPECT_EQ(std::vector<float>(feat.data.get(), feat.data.get() + 4),
              (std::vector<float>{base, base + 1, base + 10, base + 11}));
    // For entry 0 this compares 0 with -0, which are equal as floats.
    EXPECT_EQ(entry.od_result->feats[1].data.get()[0], -static_cast<float>(b));
    // Two outputs give two objects, one per output, and both carry the values of the same item.
    ASSERT_EQ(entry.od_result->objs.size(), 2u);
    for (const item_od_obj_t& obj : entry.od_result->objs) {
      EXPECT_EQ(obj.rect.ul.x, items_[b].object.rect.ul.x);
      EXPECT_EQ(obj.rect.ul.y, items_[b].object.rect.ul.y);
      EXPECT_EQ(obj.rect.lr.x, items_[b].object.rect.lr.x);
      EXPECT_EQ(obj.rect.lr.y, items_[b].object.rect.lr.y);
      EXPECT_EQ(obj.label, items_[b].object.coarse_type);
      EXPECT_EQ(obj.confidence, items_[b].object.confidence);
      EXPECT_EQ(obj.point_num, 0);
      EXPECT_EQ(std::vector<uint32_t>(obj.points, obj.points + 30), std::vector<uint32_t>(30, 0));
      EXPECT_EQ(std::vector<int32_t>(obj.ext, obj.ext + 3), std::vector<int32_t>(3, 0));
    }
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BlipEncoderPostTest, RefusedOutputsFailWithTheirLine) {
  // Four rows for a batch of three, so a range of three rows from row 1 still fits and the refusal
  // is about the start alone.
  FloatTensor rows({4, 1, 1, 2});
  float device[8] = {};
  const int sizes[4] = {4, 1, 1, 2};
  qvop_matrix_t device_only = nullptr;
  // Created with device data and no host pointer, and flagged as current on the device side, so
  // there is no host data for PostProcess to read.
  ASSERT_EQ(QVOP_Matrix_Create2(&device_only, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, device,
                                QVOP_SYNC_FLAG_HW_DATA),
            0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(device_only, 0, 0, 3), 0);
  struct Case {
    const char* label;
    qvop_matrix_t matrix;
    int32_t type;
    int start;
    int length;
    int32_t result;
    LogLine line;
  };
  // A wrong range or type returns -1 and a failed host pointer -2, so callers can tell the two
  // apart.
  const Case cases[] = {
      {"short batch", rows.get(), 0, 0, 2, -1, {"Error", "batchsize 2 != output size 3\n"}},
      {"late start", rows.get(), 0, 1, 3, -1, {"Error", "output range start 1 != 0!\n"}},
      {"wrong type",
       rows.get(),
       2,
       0,
       3,
       -1,
       {"Error", "output blob type 2 is not NetResultForward!\n"}},
      {"no host data", device_only, 0, 0, 3, -2, {"Error", "QVOP_Matrix_Ptr2 result Failed!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The device matrix had its range set once above; only the host tensor's range changes from
    // case to case.
    if (c.matrix == rows.get()) rows.SetRange(c.start, c.length);
    model_->output_names = {"f0"};
    model_->outputs["f0"] = ModelOutput{c.matrix, c.type};
    std::vector<item_alg_t> results(3);
    EXPECT_EQ(encoder_.PostProcess(results), c.result);
    EXPECT_EQ(TakeLines(), Lines{c.line});
    // On failure an entry still gets a result object, only an empty one, so its lists can be read
    // without a null check.
    for (const item_alg_t& entry : results) {
      ASSERT_NE(entry.od_result, nullptr);
      EXPECT_TRUE(entry.od_result->objs.empty());
      EXPECT_TRUE(entry.od_result->feats.empty());
    }
  }
  // Made through the C interface with no owner object, so it is destroyed by hand while the SDK is
  // still up.
  QVOP_Matrix_Destroy(device_only);
}

// ------------------------------------------------------------------ decoder

class BlipDecoderTest : public BlipTest {
 protected:
  void SetUp() override {
    BlipTest::SetUp();
    ASSERT_EQ(model_->Load({dir_.path() + "/dec.nnx"}, nullptr), 0);
    decoder_.SetModel(model_);
    model_->output_names = {"ids"};
  }
  void TearDown() override {
    // In the PreProcess test the decoder holds the last reference to a runner with an input
    // matrix. Clearing the model here lets that matrix go before the SDK is shut down.
    decoder_.SetModel(nullptr);
    BlipTest::TearDown();
  }

  int32_t ReadVocabulary() {
    rapidjson::Document params = Json(R"({"max_token_nums": 5, "vocab_file": "vocab.txt"})");
    const int32_t ret = decoder_.ReadParams(params);
    TakeLines();
    return ret;
  }
  // The answers of one PostProcess over `rows` of values (one slot each).
  std::vector<std::string> Answers(const std::vector<std::vector<float>>& rows) {
    // The width comes from the first row and is used for all of them, so there must be at least
    // one row and none shorter than the first.
    const int width = static_cast<int>(rows.front().size());
    FloatTensor output({static_cast<int>(rows.size()), 1, 1, width});
    for (size_t b = 0; b < rows.size(); ++b) {
      for (int j = 0; j < width; ++j) output.At(static_cast<int>(b), 0, 0, j) = rows[b][j];
    }
    // `output` has to stay alive until PostProcess is done, since the runner's entry is only given
    // its matrix handle.
    model_->outputs["ids"] = ModelOutput{output.get(), 0};
    std::vector<item_alg_t> results(rows.size());
    EXPECT_EQ(decoder_.PostProcess(results), 0);
    std::vector<std::string> answers;
    for (const item_alg_t& entry : results) {
      EXPECT_NE(entry.lm_result, nullptr);
      // The missing result is already reported. Skipping it makes the returned list shorter, so
      // the caller's comparison fails too, and no null is read.
      if (entry.lm_result == nullptr) continue;
      // One answer per entry.
      EXPECT_EQ(entry.lm_result->texts.size(), 1u);
      if (!entry.lm_result->texts.empty()) answers.push_back(entry.lm_result->texts.front());
    }
    return answers;
  }

  std::shared_ptr<engine_test::FakeModelRunner> model_ =
      std::make_shared<engine_test::FakeModelRunner>();
  AlgBLIPDECODER decoder_;
};

TEST_F(BlipDecoderTest, ReadParamsLogsTheKeysAndFailsWithoutVocabulary) {
  rapidjson::Document params = Json(R"({"max_token_nums": 5, "vocab_file": "none.txt"})");
  EXPECT_EQ(decoder_.ReadParams(params), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param max_token_nums : 5\n"},
                                {"Info", "param vocab_file: none.txt\n"},
                                {"Error", "build tokenizer from " + dir_.path() +
                                              "/none.txt failed: Unable to open vocab file\n"}}));
  // Without a vocabulary PostProcess still returns 0 and answers "unknown".
  EXPECT_EQ(Answers({{2001, 2003}}), std::vector<std::string>{"unknown"});
  TakeLines();

  ASSERT_EQ(model_->Load({"dec.nnx"}, nullptr), 0);
  // As for the encoder, a model path without a slash leaves the file name relative to the working
  // directory. The missing max_token_nums is only a warning.
  qv_test::ScopedWorkingDir here(dir_.path());
  rapidjson::Document plain = Json(R"({"vocab_file": "vocab.txt"})");
  ASSERT_EQ(decoder_.ReadParams(plain), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "node name max_token_nums not found!\n"},
                                {"Info", "param vocab_file: vocab.txt\n"},
                                {"Error", "model_path dec.nnx is error!\n"}}));
  EXPECT_EQ(Answers({{2001, 2003}}), std::vector<std::string>{"red car"});
}

TEST_F(BlipDecoderTest, AnswersOfOneSlot) {
  ASSERT_EQ(ReadVocabulary(), 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* label;
    std::vector<float> values;
    std::string answer;
    // An id past the end of the vocabulary is reported on standard error and not in the log. Its
    // empty token leaves two spaces in the answer.
    std::string standard_error;
  };
  // Values are rounded down first: 2001.7 becomes 2001 and 0.9 becomes 0, which ends the walk.
  // -0.5 becomes -1 and is passed over; cutting off the fraction would make it 0 and the answer
  // "unknown". In the last case 2003 is the seventh value and still counts, so the values passed
  // over there do not use up the five places. 3e9 lies outside int32_t.
  const Case cases[] = {
      {"the walk ends at 0", {2001.7f, 2003.2f, 0, 5000}, "red car", ""},
      {"165 and 50 are passed over", {165, 2001, 50, 2003, 0}, "red car", ""},
      {"five of seven",
       {2011, 2012, 2013, 2014, 2015, 2016, 2017},
       "w2011 w2012 w2013 w2014 w2015",
       ""},
      {"a first 0", {0, 2001, 2003}, "unknown", ""},
      {"below 1 rounds down to 0", {0.9f, 2001}, "unknown", ""},
      {"below 0 rounds down past 0", {-0.5f, 2001}, "red", ""},
      {"word pieces join", {2004, 2005}, "playing", ""},
      {"numbers and a dot join", {2006, 2007, 2008}, "3.5", ""},
      {"30522 is no text", {2001, 30522, 2003}, "red car", ""},
      {"an id without a token", {2001, 2009, 2003}, "red no find index car", ""},
      {"above the vocabulary", {2001, 40000, 2003}, "red  car", "index ids out of range: 40000\n"},
      {"no number", {nan, 2001, inf, -inf, 3e9f, -3e9f, 2003}, "red car", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts before the decoding and is read right after it, so the cases with an empty string
    // also check that nothing is printed.
    testing::internal::CaptureStderr();
    const std::vector<std::string> answers = Answers({c.values});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standard_error);
    EXPECT_EQ(answers, std::vector<std::string>{c.answer});
  }
}

TEST_F(BlipDecoderTest, TheAnswerBuilderSkipsSpecialIdsAndJoinsNumbers) {
  ASSERT_EQ(ReadVocabulary(), 0);
  // Called directly, the builder drops 0 without stopping: color stands behind the 0 and is still
  // in the answer. Ending at 0 belongs to the walk over a slot in PostProcess.
  EXPECT_EQ(decoder_.BuildAnswer({kWhat, 102, 0, kColor, 30522}), "what color");
  EXPECT_EQ(decoder_.BuildAnswer({}), "unknown");
  struct Case {
    std::string token;
    bool number;
  };
  // Whether a token joins the text before it as a number does.
  const Case cases[] = {{"12", true},     {"-1.5", true}, {"+.5", true},  {"1e5", true},
                        {"2.5E-3", true}, {"1.", false},  {"e5", false},  {"1e", false},
                        {"1.2.3", false}, {"-", false},   {"12a", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    qv_test::TempDir dir;
    // Ids are line numbers again: 1 is red and 2 the token under test. So 12 gives "red12" and 12a
    // gives "red 12a"; the empty token leaves "red" and a space.
    dir.Write("v.txt", "[PAD]\nred\n" + c.token + "\n");
    AlgBLIPDECODER decoder;
    // Moves the model path, and with it the place where v.txt is looked for, to this case's
    // directory.
    ASSERT_EQ(model_->Load({dir.path() + "/m.nnx"}, nullptr), 0);
    decoder.SetModel(model_);
    rapidjson::Document params = Json(R"({"vocab_file": "v.txt"})");
    ASSERT_EQ(decoder.ReadParams(params), 0);
    EXPECT_EQ(decoder.BuildAnswer({1, 2}), c.number ? "red" + c.token : "red " + c.token);
  }
  TakeLines();
}

TEST_F(BlipDecoderTest, WithoutVocabularyEveryAnswerIsUnknown) {
  EXPECT_EQ(Answers({{2001, 2003}, {0, 2001}}), (std::vector<std::string>{"unknown", "unknown"}));
}

TEST_F(BlipDecoderTest, EachAnswerComesFromItsOwnSlot) {
  ASSERT_EQ(ReadVocabulary(), 0);
  // The first slot ends at its 0, so the 2004 behind it is not read. The second has no 0 and ends
  // with its width; play and ##ing join to "playing".
  EXPECT_EQ(Answers({{2001, 0, 2004}, {2003, 2004, 2005}}),
            (std::vector<std::string>{"red", "car playing"}));
}

TEST_F(BlipDecoderTest, PostProcessLogsTheSizesAtMostTheTensorsValuesAndTheAnswer) {
  ASSERT_EQ(ReadVocabulary(), 0);
  // Three values under a limit of 5: the log shows the three that exist. They are logged
  // unrounded, and so is the 0 that ends the walk.
  EXPECT_EQ(Answers({{2001.5f, 2003, 0}}), std::vector<std::string>{"red car"});
  EXPECT_EQ(TakeLines(),
            (Lines{{"Debug", "[OX-BLIP-DECODER] batch_size_max 1 channel 1 height 1 width 3\n"},
                   {"Debug", "[OX-BLIP-DECODER] tokens 2001.500000\n"},
                   {"Debug", "[OX-BLIP-DECODER] tokens 2003.000000\n"},
                   {"Debug", "[OX-BLIP-DECODER] tokens 0.000000\n"},
                   {"Debug", "[OX-BLIP-DECODER] answers:"},
                   {"Debug", " red car"},
                   {"Debug", "\n"}}));
}

TEST_F(BlipDecoderTest, RefusedOutputsFailWithTheirLineAndEmptyResults) {
  ASSERT_EQ(ReadVocabulary(), 0);
  FloatTensor rows({3, 1, 1, 2});
  rows.At(0, 0, 0, 0) = 2001;
  float device[6] = {2001, 0, 2001, 0, 2001, 0};
  const int sizes[4] = {3, 1, 1, 2};
  qvop_matrix_t device_only = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&device_only, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, device,
                                QVOP_SYNC_FLAG_HW_DATA),
            0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(device_only, 0, 0, 3), 0);
  struct Case {
    const char* label;
    std::vector<std::string> names;
    qvop_matrix_t matrix;
    int32_t type;
    int start;
    int length;
    int32_t result;
    LogLine line;
  };
  // The number of output names is refused by itself; "more" has no entry in the runner's outputs.
  // A null matrix has no range to read, and the line then gives a batch size of 0.
  const Case cases[] = {
      {"two outputs", {"ids", "more"}, rows.get(), 0, 0, 3, -1, {"Error", "output num 2 != 1!\n"}},
      {"no output", {}, rows.get(), 0, 0, 3, -1, {"Error", "output num 0 != 1!\n"}},
      {"wrong type",
       {"ids"},
       rows.get(),
       1,
       0,
       3,
       -1,
       {"Error", "output blob type 1 is not NetResultForward!\n"}},
      {"short batch",
       {"ids"},
       rows.get(),
       0,
       0,
       2,
       -1,
       {"Error", "batchsize 2 != output size 3\n"}},
      {"unreadable range",
       {"ids"},
       nullptr,
       0,
       0,
       0,
       -1,
       {"Error", "batchsize 0 != output size 3\n"}},
      {"no host data",
       {"ids"},
       device_only,
       0,
       0,
       3,
       -2,
       {"Error", "QVOP_Matrix_Ptr2 result Failed!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.matrix == rows.get()) rows.SetRange(c.start, c.length);
    model_->output_names = c.names;
    model_->outputs["ids"] = ModelOutput{c.matrix, c.type};
    std::vector<item_alg_t> results(3);
    EXPECT_EQ(decoder_.PostProcess(results), c.result);
    Lines lines = TakeLines();
    // The Debug line of the sizes comes before the host data is looked at.
    if (c.result == -2 && !lines.empty()) lines.erase(lines.begin());
    EXPECT_EQ(lines, Lines{c.line});
    for (const item_alg_t& entry : results) {
      ASSERT_NE(entry.lm_result, nullptr);
      EXPECT_TRUE(entry.lm_result->texts.empty());
    }
  }
  QVOP_Matrix_Destroy(device_only);
}

TEST_F(BlipDecoderTest, ARangeStartingPastRowZeroIsRefused) {
  ASSERT_EQ(ReadVocabulary(), 0);
  // Rows 1 to 3 are as many as the batch, so a check of the length alone would pass and each item
  // would get the answer of the row after its own.
  FloatTensor rows({4, 1, 1, 2});
  rows.SetRange(1, 3);
  model_->outputs["ids"] = ModelOutput{rows.get(), 0};
  std::vector<item_alg_t> results(3);
  EXPECT_EQ(decoder_.PostProcess(results), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "output range start 1 != 0!\n"}}));
}

TEST_F(BlipDecoderTest, PreProcessSetsTheBatchAsTheActiveRowsOfTheHiddenState) {
  auto model = std::make_shared<prompt_test::PromptModelRunner>();
  model->input_names = {"input_hidden_state"};
  // Room for four rows but only two items: the active length expected below is the batch size, not
  // the tensor's size.
  model->AddInput("input_hidden_state", {4, 1, 1, 3});
  decoder_.SetModel(model);
  std::vector<item_in_t> items(2);
  items[0].raw_data = {1, 2, 3};
  items[1].raw_data = {4, 5, 6};
  ASSERT_EQ(decoder_.PreProcess(items), 0);
  ASSERT_EQ(model->raw_calls.size(), 1u);
  EXPECT_EQ(model->raw_calls[0].blob_name, "input_hidden_state");
  EXPECT_EQ(model->raw_calls[0].rows, (std::vector<std::vector<float>>{{1, 2, 3}, {4, 5, 6}}));
  int32_t start = -1;
  int32_t length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(model->GetInput("input_hidden_state"), 0, &start, &length),
            0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 2);
}

TEST(BlipRegistryTest, BothHalvesAreMadeByName) {
  // The created object is held by a temporary until the end of the statement, so its raw pointer
  // may be used here. dynamic_cast gives null for another class and for a null instance, and both
  // fail the check.
  EXPECT_NE(dynamic_cast<AlgBLIPENCODER*>(
                CreateOperatorInstance<AlgBASE>("AlgBLIPENCODER", nullptr).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<AlgBLIPDECODER*>(
                CreateOperatorInstance<AlgBASE>("AlgBLIPDECODER", nullptr).get()),
            nullptr);
}

}  // namespace alg_blip_test
