/*
 * Checks a step that turns a record's note into a fixed number of token ids and later scales the
 * model's feature maps. Reading the parameters resolves the vocabulary name against the directory
 * of the model path and builds the tokenizer, so a test gives the step its runner first, then
 * reads the configuration, then calls PreProcess. The ids go into raw_data, while PostProcess
 * needs neither runner nor configuration. Vocabulary files on disk, a fake runner and the captured
 * log lines are shared through the fixture, and TakeLines separates the lines of one phase from
 * those of the next.
 */
#include "business_steps/biz_text_tokenizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"

namespace biz_text_tokenizer_test {

using Floats = std::vector<float>;
using Lines = std::vector<ox_test::LogLine>;

// Token ids are line numbers; no special token sits on line 0, where a
// token missing from the vocabulary would land.
const char kVocab[] = "[unused0]\n[CLS]\n[SEP]\n[PAD]\n[UNK]\nthe\ncat\n##s\nsat\ndog\non\nmat\n";
// The same tokens on other lines.
const char kOtherVocab[] =
    "[unused0]\n[unused1]\n[PAD]\n[SEP]\n[CLS]\n[UNK]\nmat\non\ndog\nsat\n##s\ncat\nthe\n";

class BizTextTokenizerTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // A directory below the temporary root makes the resolved path differ from root plus name, so
    // a match proves that the model's own directory was used.
    ASSERT_EQ(mkdir((dir_.path() + "/sub").c_str(), 0700), 0);
    dir_.Write("sub/vocab.txt", kVocab);
    dir_.Write("sub/other.txt", kOtherVocab);
    runner_ = std::make_shared<engine_test::FakeModelRunner>();
    // No model.nnx is written: the step needs the path's directory part, not the file.
    runner_->Load({dir_.path() + "/sub/model.nnx"}, nullptr);
  }

  // Returns the step's own result, so tests can check refusals too. The document dies with this
  // call, so a step must not keep pointers into it.
  int32_t Read(BizTEXTTOKENIZER& step, const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  // A step given the runner and configured with `max` tokens.
  std::unique_ptr<BizTEXTTOKENIZER> Configured(int max, const char* vocab = "vocab.txt") {
    auto step = std::make_unique<BizTEXTTOKENIZER>();
    // The runner has to be set before the reading, which derives the vocabulary's directory from
    // it.
    step->SetModel(runner_);
    const std::string json =
        "{\"max_token_nums\": " + std::to_string(max) + ", \"vocab_file\": \"" + vocab + "\"}";
    EXPECT_EQ(Read(*step, json), 0);
    // Drops the configuration's lines, so that a test's later comparison sees just what PreProcess
    // logged.
    TakeLines();
    return step;
  }

  qv_test::TempDir dir_;
  std::shared_ptr<engine_test::FakeModelRunner> runner_;
};

item_in_t Prompt(const std::string& note, int32_t id = 0) {
  item_in_t item;
  item.note = note;
  item.rect_id = id;
  return item;
}

TEST_F(BizTextTokenizerTest, FindsTheVocabularyBesideTheModelAndLogsItsKeys) {
  BizTEXTTOKENIZER step;
  step.SetModel(runner_);
  ASSERT_EQ(Read(step, R"({"max_token_nums": 8, "vocab_file": "vocab.txt"})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param max_token_nums : 8\n"},
                                {"Info", "param vocab_file: vocab.txt\n"}}));
  // The configured name is replaced in place by the joined path, so the field no longer holds what
  // the JSON gave.
  EXPECT_EQ(step.vocab_file, dir_.path() + "/sub/vocab.txt");
  EXPECT_EQ(step.max_token_nums, 8);

  // A second reading starts from the configured name again and replaces
  // the tokenizer.
  ASSERT_EQ(Read(step, R"({"max_token_nums": 4, "vocab_file": "other.txt"})"), 0);
  EXPECT_EQ(step.vocab_file, dir_.path() + "/sub/other.txt");
  std::vector<item_in_t> items = {Prompt("the cat")};
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 1u);
  // By the second vocabulary's lines: [CLS] 4, the 12, cat 11, [SEP] 3. A tokenizer left from the
  // first reading would give 1, 5, 6, 2.
  EXPECT_EQ(items[0].raw_data, (Floats{4, 12, 11, 3}));
}

TEST_F(BizTextTokenizerTest, ModelPathWithoutSlashKeepsTheConfiguredName) {
  // The name stays relative in these cases, so the vocabulary opens because the working directory
  // is the one that holds it.
  qv_test::ScopedWorkingDir here(dir_.path() + "/sub");
  struct Case {
    const char* name;
    bool with_runner;
    std::vector<std::string> files;
    std::string logged_path;
  };
  // The engine configures a step before it gives the model on a scene
  // change: no runner reads as an empty path.
  const Case cases[] = {
      {"bare file name", true, {"model.nnx"}, "model.nnx"},
      {"runner without files", true, {}, ""},
      {"no runner", false, {}, ""},
  };
  for (const Case& c : cases) {
    BizTEXTTOKENIZER step;
    if (c.with_runner) {
      auto runner = std::make_shared<engine_test::FakeModelRunner>();
      runner->Load(c.files, nullptr);
      step.SetModel(runner);
    }
    TakeLines();
    // An unusable model path is logged as an error but does not fail the reading; the result is
    // still 0.
    EXPECT_EQ(Read(step, R"({"max_token_nums": 4, "vocab_file": "vocab.txt"})"), 0) << c.name;
    EXPECT_EQ(TakeLines(), (Lines{{"Info", "param max_token_nums : 4\n"},
                                  {"Info", "param vocab_file: vocab.txt\n"},
                                  {"Error", "model_path " + c.logged_path + " is error!\n"}}))
        << c.name;
    EXPECT_EQ(step.vocab_file, "vocab.txt") << c.name;
  }
}

TEST_F(BizTextTokenizerTest, RefusesAMissingOrNonPositiveTokenCount) {
  const char* configs[] = {
      R"({"vocab_file": "vocab.txt"})",
      R"({"max_token_nums": 0, "vocab_file": "vocab.txt"})",
      R"({"max_token_nums": -3, "vocab_file": "vocab.txt"})",
      R"({"max_token_nums": "8", "vocab_file": "vocab.txt"})",
  };
  for (const char* config : configs) {
    BizTEXTTOKENIZER step;
    step.SetModel(runner_);
    EXPECT_EQ(Read(step, config), -1) << config;
    const Lines lines = TakeLines();
    ASSERT_FALSE(lines.empty()) << config;
    // Just the last line is compared, because the lines before it depend on how each configuration
    // is wrong.
    EXPECT_EQ(lines.back(),
              (ox_test::LogLine{"Error", "max_token_nums must be set to 1 or more!\n"}))
        << config;
  }
}

TEST_F(BizTextTokenizerTest, AnUnreadableVocabularyFailsTheReadingWithoutThrowing) {
  BizTEXTTOKENIZER step;
  step.SetModel(runner_);
  int32_t result = 0;
  EXPECT_NO_THROW(result = Read(step, R"({"max_token_nums": 8, "vocab_file": "none.txt"})"));
  EXPECT_EQ(result, -1);
  const Lines lines = TakeLines();
  // Two lines for the keys come first, then the failure; the assertion also guards the index 2
  // below.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], (ox_test::LogLine{"Error", "build tokenizer from " + dir_.path() +
                                                     "/sub/none.txt failed: Unable to open "
                                                     "vocab file\n"}));
  // Without a tokenizer the records cannot be served: the call fails and
  // leaves them.
  std::vector<item_in_t> items = {Prompt("the cat", 1)};
  EXPECT_EQ(step.PreProcess(items), -1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].raw_data.empty());
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "the tokenizer is not built!\n"}}));
}

TEST_F(BizTextTokenizerTest, PromptsBecomeFixedLengthIdLists) {
  struct Case {
    const char* name;
    std::string note;
    Floats ids;
  };
  // [CLS] 1, [SEP] 2, [PAD] 3, [UNK] 4, the 5, cat 6, ##s 7, sat 8, dog 9,
  // on 10, mat 11.
  const Case cases[] = {
      {"three pieces padded", "the cat sat", {1, 5, 6, 8, 2, 3, 3, 3}},
      {"exact fit", "the cats sat the dog", {1, 5, 6, 7, 8, 5, 9, 2}},
      {"unknown word and capitals", "The ZEBRA Sat", {1, 5, 4, 8, 2, 3, 3, 3}},
      {"long prompt cut to the count",
       "the cat sat on the mat the dog sat on the mat",
       {1, 5, 6, 8, 10, 5, 11, 5}},
      {"[SEP] cut off", "the cats sat on the mat", {1, 5, 6, 7, 8, 10, 5, 11}},
  };
  // One step serves all the cases, so nothing of one prompt may carry over into the next. "cats"
  // splits into cat and ##s: "the cats sat the dog" makes six pieces, which with [CLS] and [SEP]
  // fill the 8 places, while "the cats sat on the mat" makes seven and loses its [SEP].
  auto step = Configured(8);
  for (const Case& c : cases) {
    std::vector<item_in_t> items = {Prompt(c.note)};
    // A value already present shows that the ids are appended to raw_data and do not replace it.
    items[0].raw_data = {99.0f};
    ASSERT_EQ(step->PreProcess(items), 0) << c.name;
    ASSERT_EQ(items.size(), 1u) << c.name;
    Floats expected = {99.0f};
    expected.insert(expected.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(items[0].raw_data, expected) << c.name;
    EXPECT_EQ(TakeLines(), (Lines{{"Debug", "the prompt string " + c.note + "\n"}})) << c.name;
  }
}

TEST_F(BizTextTokenizerTest, EmptyPromptsAreDroppedAndTheOthersKeepTheirOrder) {
  auto step = Configured(4);
  std::vector<item_in_t> items = {Prompt("cat", 1), Prompt("", 2), Prompt("dog", 3), Prompt("", 4)};
  // An empty prompt is logged as an error and its record removed, yet the call succeeds; rect_id
  // tells which records survived.
  ASSERT_EQ(step->PreProcess(items), 0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].rect_id, 1);
  EXPECT_EQ(items[0].raw_data, (Floats{1, 6, 2, 3}));
  EXPECT_EQ(items[1].rect_id, 3);
  EXPECT_EQ(items[1].raw_data, (Floats{1, 9, 2, 3}));
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "the prompt string cat\n"},
                                {"Error", "the prompt string is empty!! please check!!"},
                                {"Debug", "the prompt string dog\n"},
                                {"Error", "the prompt string is empty!! please check!!"}}));
}

// A classification entry whose maps hold `maps` (each c x h x w).
item_alg_t MapEntry(const std::vector<std::vector<float>>& maps, int32_t c, int32_t h, int32_t w) {
  // The sizes are not checked against the values: each list must hold c * h * w floats.
  item_alg_t entry;
  entry.oc_result = std::make_shared<item_oc_out_t>();
  for (const auto& values : maps) {
    item_feat_t map;
    map.c = c;
    map.h = h;
    map.w = w;
    // The array deleter is needed because a plain shared_ptr<float> would release the new[]
    // storage with delete.
    map.data = std::shared_ptr<float>(new float[values.size()], std::default_delete<float[]>());
    std::copy(values.begin(), values.end(), map.data.get());
    entry.oc_result->feats.push_back(map);
  }
  return entry;
}

// The caller must keep n within the map's buffer, as nothing here checks it.
Floats MapValues(const item_feat_t& map, size_t n) {
  return Floats(map.data.get(), map.data.get() + n);
}

TEST_F(BizTextTokenizerTest, PostProcessScalesTheFirstMapToUnitLength) {
  BizTEXTTOKENIZER step;
  std::vector<item_alg_t> entries;
  entries.push_back(MapEntry({{3, 0, 4, 0}, {3, 0, 4, 0}}, 1, 1, 4));
  entries.push_back(MapEntry({{0, 0, 0, 0, 0, 0}}, 1, 2, 3));  // no direction: stays zero
  entries.push_back(MapEntry({{1, 1, 1, 1}}, 2, 2, 1));
  entries.push_back(MapEntry({}, 1, 1, 1));  // no maps
  entries.emplace_back();                    // no result
  // The length is taken over the whole map: 3, 0, 4, 0 has length 5 and becomes 0.6, 0, 0.8, 0,
  // and four ones spread over two channels have length 2 and become 0.5 each. An all-zero map has
  // length 0 and must not be divided by it. Later maps of an entry stay unchanged, and entries
  // without maps or without a result are passed over.
  ASSERT_EQ(step.PostProcess(entries), 0);
  EXPECT_EQ(MapValues(entries[0].oc_result->feats[0], 4), (Floats{0.6f, 0.0f, 0.8f, 0.0f}));
  EXPECT_EQ(MapValues(entries[0].oc_result->feats[1], 4), (Floats{3, 0, 4, 0}));
  EXPECT_EQ(MapValues(entries[1].oc_result->feats[0], 6), (Floats{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(MapValues(entries[2].oc_result->feats[0], 4), (Floats{0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_TRUE(entries[3].oc_result->feats.empty());
}

// Seeded configurations and prompts of random bytes (invalid UTF-8
// included): never a crash, always max_token_nums ids per kept record.
TEST_F(BizTextTokenizerTest, RandomConfigurationsAndPromptsRobustness) {
  SetLevel(ALG_LOG_SILENT);
  const char* values[] = {"8", "0", "-1", "77", "\"x\"", "2.5", "null", "[1]", "{}", "3000000000"};
  const char* names[] = {"\"vocab.txt\"", "\"\"", "\"none.txt\"", "7", "\"../sub/vocab.txt\""};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // A fixed seed per round lets a failure be repeated from the seed named in the trace.
    std::mt19937 rng(seed);
    BizTEXTTOKENIZER step;
    step.SetModel(runner_);
    const std::string json = std::string("{\"max_token_nums\": ") + values[rng() % 10] +
                             ", \"vocab_file\": " + names[rng() % 5] + "}";
    const int32_t read = Read(step, json);
    std::vector<item_in_t> items;
    for (int r = 0; r < 6; ++r) {
      // Lengths run from 0 to 59, so empty prompts, which are dropped, can occur as well.
      std::string note(rng() % 60, '\0');
      for (char& byte : note) byte = static_cast<char>(rng() % 256);
      items.push_back(Prompt(note, r));
    }
    const int32_t result = step.PreProcess(items);
    // Both calls agree: after a refused reading there is no tokenizer and PreProcess gives the
    // same -1, after a good one both give 0.
    EXPECT_EQ(result, read) << json;
    if (result != 0) continue;
    for (const item_in_t& item : items) {
      EXPECT_FALSE(item.note.empty());
      // raw_data starts empty here, so its size is exactly the number of ids.
      EXPECT_EQ(item.raw_data.size(), static_cast<size_t>(step.max_token_nums));
    }
  }
}

}  // namespace biz_text_tokenizer_test
