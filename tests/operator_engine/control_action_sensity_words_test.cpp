/*
 * Checks the action that takes a JSON control string of named word lists, both directly and
 * through ControlActionManager as kind 1054. An accepted text is parsed as one JSON value, its
 * lists are gathered in word_lists(), and a filter is built that Get hands out. The filter builder
 * is unavailable here, so a built filter has no words until a test assigns some. The builder also
 * prints to standard output, which the tests capture; googletest allows one capture at a time, so
 * each must be ended before the next begins.
 */
#include "control_actions/control_action_sensity_words.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"
#include "records/qvivs_control_payloads.h"

namespace control_action_sensity_words_test {

using ox_test::LogLine;
using ControlActionSensityWordsTest = ox_test::OxLogTest;

// What the unavailable filter builder prints for the compiler, once.
std::string CompilerLines() {
  // The macros are expanded in this test, so the texts match only if the action was built with the
  // same compiler version and language standard.
  return "__GNUC__:" + std::to_string(__GNUC__) + "\n__cplusplus:" + std::to_string(__cplusplus) +
         "\n";
}

// Sets `text` (its bytes, NULs included) with `length`, the text on the
// heap during the call only.
int Send(ControlActionSENSITYWORDS& action, const std::string& text, int32_t length) {
  // The extra zeroed byte ends the text with a NUL. The buffer is freed on return, so whatever the
  // action keeps must be its own copy.
  std::unique_ptr<char[]> bytes(new char[text.size() + 1]());
  std::copy(text.begin(), text.end(), bytes.get());
  qvivs_control_string_t control{};
  control.text = bytes.get();
  control.length = length;
  return action.Set(&control);
}

int Send(ControlActionSENSITYWORDS& action, const std::string& text) {
  return Send(action, text, static_cast<int32_t>(text.size()));
}

// The control string "{}".
qvivs_control_string_t EmptyWordsControl() {
  // A string literal lives for the whole program, so the returned record's pointer stays valid.
  qvivs_control_string_t control{};
  control.text = "{}";
  control.length = 2;
  return control;
}

struct BadTextCase {
  const char* label;
  std::string text;
  int32_t length;
  int logged_length;
};

// The length cuts the text first, then a NUL byte ends it: the nine bytes of NulInsideTheValue
// hold a NUL after three, so 3 is logged. In CutShortByTheLength the text is good JSON, but 5
// stops it inside the key. The parse error is the one line logged, so no filter build was tried.
TEST_F(ControlActionSensityWordsTest, TextsThatAreNotOneJsonValueAreRefused) {
  const BadTextCase cases[] = {
      {"NotJson", "blocklist", 9, 9},
      {"Empty", "", 0, 0},
      {"WhiteSpaceOnly", " \t\r\n", 4, 4},
      {"GarbageAfterTheValue", "{} x", 4, 4},
      {"TwoValues", "{}{}", 4, 4},
      {"CutShortByTheLength", R"({"blocklist": {}})", 5, 5},
      {"NulInsideTheValue", std::string("{\"a\0\": 1}", 9), 9, 3},
  };
  ControlActionSENSITYWORDS action;
  for (const BadTextCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Send(action, c.text, c.length), -2);
    EXPECT_EQ(
        TakeLines(),
        (std::vector<LogLine>{{"Error", "Control String JSON Parse Failed. Json string length [" +
                                            std::to_string(c.logged_length) + "]\n"}}));
    EXPECT_EQ(action.Get(), nullptr);
  }
}

TEST_F(ControlActionSensityWordsTest, ArraysOfTheListObjectsBecomeNamedWordLists) {
  ControlActionSENSITYWORDS action;
  testing::internal::CaptureStdout();
  // The number 1 is dropped from list a, b is left out because it is no array, and c, an object
  // without lists, leaves no entry.
  ASSERT_EQ(Send(action, R"({"blocklist": {"a": ["x", 1, "y"], "b": "no list"}, "c": {}})"), 0);
  testing::internal::GetCapturedStdout();
  SensitiveWordLists expected;
  expected["blocklist"]["a"] = {"x", "y"};
  EXPECT_EQ(action.word_lists(), expected);
  ASSERT_NE(action.Get(), nullptr);
  EXPECT_TRUE(static_cast<SensitiveWordFilter*>(action.Get())->empty());

  testing::internal::CaptureStdout();
  const char with_nul[] = "{\"allowlist\": {\"ok\": [\"z\"]}}\n\0ignored";
  // The length passed covers the bytes after the NUL as well, so it is the NUL and not the length
  // that cuts off the last word.
  ASSERT_EQ(Send(action, std::string(with_nul, sizeof(with_nul) - 1)), 0)
      << "a NUL byte ends the text";
  testing::internal::GetCapturedStdout();
  // An accepted text replaces the earlier lists, so blocklist must be gone.
  expected.clear();
  expected["allowlist"]["ok"] = {"z"};
  EXPECT_EQ(action.word_lists(), expected);
}

TEST_F(ControlActionSensityWordsTest, ARefusedTextKeepsTheFilterAndItsLists) {
  ControlActionManager panel;
  testing::internal::CaptureStdout();
  const std::string good = "\xEF\xBB\xBF{\"blocklist\": {\"a\": [\"x\"]}}";
  std::unique_ptr<char[]> bytes(new char[good.size() + 1]());
  std::copy(good.begin(), good.end(), bytes.get());
  qvivs_control_string_t control{};
  control.text = bytes.get();
  control.length = static_cast<int32_t>(good.size());
  ASSERT_EQ(panel.Set(1054, &control), 0) << "a byte-order mark is skipped";
  void* filter = panel.Get(1054);
  ASSERT_NE(filter, nullptr);
  const std::string bad = "{";
  control.text = bad.c_str();
  control.length = 1;
  EXPECT_EQ(panel.Set(1054, &control), -2);
  // The refusal leaves the same filter object in place, so Get does not fall back to null.
  EXPECT_EQ(panel.Get(1054), filter);
  testing::internal::GetCapturedStdout();
}

TEST_F(ControlActionSensityWordsTest, TheUnavailableBuilderNamesTheCompilerAndFailsEachTime) {
  testing::internal::CaptureStdout();
  {
    ControlActionSENSITYWORDS action;
    ASSERT_EQ(Send(action, "{}"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Im using build filters\n" + CompilerLines() + CompilerLines());
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "Compiler not import . \n"},
                                                 {"Error", "Compiler not import . \n"}}));
    // A new capture starts before the scope closes, so that what the action's destructor prints is
    // compared apart from the output of Set, which names the compiler twice.
    testing::internal::CaptureStdout();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), CompilerLines());
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "Compiler not import . \n"}}));
}

TEST_F(ControlActionSensityWordsTest, TheFilterAnswersFromTheWordsAssignedToIt) {
  testing::internal::CaptureStdout();
  {
    ControlActionManager panel;
    const qvivs_control_string_t control = EmptyWordsControl();
    ASSERT_EQ(panel.Set(1054, &control), 0);
    auto* filter = static_cast<SensitiveWordFilter*>(panel.Get(1054));
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->words().empty());
    EXPECT_TRUE(filter->empty());

    // Named lists do not count by themselves; one word in one of them is enough to make the filter
    // not empty.
    filter->Assign({{"blocklist", {}}, {"allowlist", {}}});
    EXPECT_TRUE(filter->empty()) << "lists without words";
    filter->Assign({{"blocklist", {}}, {"allowlist", {"x"}}});
    EXPECT_FALSE(filter->empty());
    const SensitiveWordSets words = {{"blocklist", {"b", "a"}}, {"other", {"o"}}};
    filter->Assign(words);
    EXPECT_EQ(filter->words(), words);
    EXPECT_EQ(static_cast<SensitiveWordFilter*>(panel.Get(1054))->words(), words);
    EXPECT_FALSE(filter->empty());

    // A new control string builds the filter again, and this build has
    // nothing to build it from.
    ASSERT_EQ(panel.Set(1054, &control), 0);
    // The filter is built again in place: the pointer is the same, but the words assigned above
    // are gone.
    EXPECT_EQ(panel.Get(1054), filter);
    EXPECT_TRUE(filter->words().empty());
    EXPECT_TRUE(filter->empty());
  }
  // Ended after the inner scope, because destroying the action prints once more.
  testing::internal::GetCapturedStdout();
}

TEST(ControlActionSensityWordsRobustnessTest, RandomControlStringsNeverFault) {
  const unsigned seed = 0x1054u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  qv_test::ModuleLogLevelGuard guard("RIR_UZ");
  AlgBaseFunc_SetLogLevel("RIR_UZ", ALG_LOG_SILENT);
  // Sixteen pieces, matching the remainder by 16 below. The NUL needs the counting constructor,
  // since a literal would end at it and give an empty string.
  const std::string pieces[] = {
      "{",     "}", "[",    "]", "\"blocklist\"",      "\"allowlist\"", ":",    ",",
      "\"w\"", "1", "null", " ", std::string(1, '\0'), "\xEF\xBB\xBF",  "\xFF", "\"\\u"};
  testing::internal::CaptureStdout();
  {
    // One action serves all rounds, so accepted and refused texts follow each other on the same
    // state.
    ControlActionSENSITYWORDS action;
    for (int round = 0; round < 300; ++round) {
      std::string text;
      const size_t parts = random() % 30;
      for (size_t i = 0; i < parts; ++i) text += pieces[random() % 16];
      const int32_t length = static_cast<int32_t>(random() % (text.size() + 1));
      // About one round in eight passes a negative length; the others pass 0 up to the full size,
      // which often cuts the text short.
      const int result = Send(action, text, random() % 8 == 0 ? -3 : length);
      ASSERT_TRUE(result == 0 || result == -2);
    }
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace control_action_sensity_words_test
