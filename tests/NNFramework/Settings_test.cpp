/*
 * Tests the environment-backed settings getters, the routine that echoes settings to standard
 * output, and the base64 decoder. The settings cases change process-wide environment variables
 * through a guard object, then call getters that read the environment anew, so a value set
 * mid-test is seen by the next call. The guard puts the old values back when the test body ends,
 * which keeps one case from leaking into the next. The echo cases capture standard output and also
 * check that the echoing ends with the call that started it. The base64 cases are a plain table
 * and touch no shared state.
 */
#include "utils/Settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace settings_test {

using namespace QVOP::NNX;

// Sets or unsets variables for one test and restores them afterwards.
class EnvGuard {
 public:
  // A null value unsets the variable, while "" sets it to an empty text; the getters tell the two
  // apart. The old state is recorded before the change, since afterwards it could no longer be
  // read.
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~EnvGuard() {
    // Restores newest first, because one name may have been set several times. After unset,
    // "12abc", "abc", undoing in reverse ends on the first record, which is the state before the
    // test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->was_set) {
        setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        unsetenv(it->name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    // Separates a variable that was unset from one that was set but empty; value is "" in both
    // cases.
    bool was_set;
    std::string value;
  };
  void Remember(const char* name) {
    const char* value = getenv(name);
    // The text is copied into a string here because the pointer from getenv may become invalid at
    // the next setenv or unsetenv.
    saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
  }
  std::vector<Saved> saved_;
};

TEST(SettingsTest, NumbersAreTheLeadingDecimalDigitsReadAtEveryUse) {
  EnvGuard env;
  struct Case {
    const char* value;
    int number;
  };
  // Reading stops at the first character that is not a digit, so "0x10" gives 0 and not 16. A
  // leading blank and a minus sign are accepted, and text without digits gives 0, the same as an
  // unset variable.
  const Case cases[] = {{"12abc", 12}, {"abc", 0}, {"-4", -4}, {"0x10", 0}, {" 7", 7}, {"", 0}};
  for (const Case& c : cases) {
    env.Set("QVNNX_PROFILE_COUNT", c.value);
    EXPECT_EQ(get_profile_count(), c.number) << c.value;
  }
  env.Set("QVNNX_PROFILE_COUNT", nullptr);
  EXPECT_EQ(get_profile_count(), 0);
}

TEST(SettingsTest, TextsKeepAtMost1023CharactersAndHaveTheirDefaults) {
  EnvGuard env;
  env.Set("QVNNX_DUMP_PATH", nullptr);
  env.Set("QVNNX_PROFILE_CHOOSE_NAME", nullptr);
  EXPECT_EQ(get_dump_path(), "./");
  EXPECT_EQ(get_profile_choose_name(), "");
  const std::string long_text(2000, 'x');
  env.Set("QVNNX_DUMP_PATH", long_text.c_str());
  // The 2000 characters are cut to 1023 without an error.
  EXPECT_EQ(get_dump_path(), std::string(1023, 'x'));
  env.Set("QVNNX_PROFILE_CHOOSE_NAME", "det");
  EXPECT_EQ(get_profile_choose_name(), "det");
  env.Set("QVNNX_DUMP_PATH", "");
  // The "./" default belongs to the unset variable; one set to "" stays empty.
  EXPECT_EQ(get_dump_path(), "");
}

TEST(SettingsTest, EveryGetterReadsItsOwnVariable) {
  EnvGuard env;
  struct Case {
    const char* name;
    int (*getter)();
  };
  const Case cases[] = {{"QVNNX_ENV", get_env_switch},
                        {"QVNNX_GRAPH_PRINT_PARAMS_SWITCH", get_graph_print_params_switch},
                        {"QVNNX_GRAPH_DUMP_MODLE_SWITCH", get_graph_dump_model_switch},
                        {"QVNNX_LOG_PRINT_LEVEL", get_log_print_level},
                        {"QVNNX_NODE_DUMP_SWITCH", get_node_dump_switch},
                        {"QVNNX_NODE_DUMP_FORMAT", get_node_dump_format},
                        {"QVNNX_NODE_DUMP_DIRECTION", get_node_dump_direction},
                        {"QVNNX_NODE_PRINT_PARAMS_SWITCH", get_node_print_params_switch},
                        {"QVNNX_NODE_INFO_DUMP_SWITCH", get_node_info_dump_switch},
                        {"QVNNX_PROFILE_SWITCH", get_profile_switch},
                        {"QVNNX_PROFILE_COUNT", get_profile_count},
                        {"QVNNX_PROFILE_SAVE_OFF", get_profile_save_off},
                        {"QVNNX_PROFILE_NOT_COVER_SWITCH", get_profile_not_cover_switch},
                        {"QVNNX_ALG_PRINT_PARAMS_SWITCH", get_alg_print_params_switch}};
  for (const Case& c : cases) env.Set(c.name, nullptr);
  int value = 100;
  // Fourteen distinct values, 100 to 113, are all in place before the first getter runs, so a
  // getter reading a neighbour's variable returns a visibly different number.
  for (const Case& c : cases) env.Set(c.name, std::to_string(value++).c_str());
  value = 100;
  for (const Case& c : cases) EXPECT_EQ(c.getter(), value++) << c.name;
}

TEST(SettingsTest, PrintAllSettingsEchoesThirteenInOrderThenStops) {
  EnvGuard env;
  const char* const numbers[] = {"QVNNX_GRAPH_PRINT_PARAMS_SWITCH",
                                 "QVNNX_GRAPH_DUMP_MODLE_SWITCH",
                                 "QVNNX_LOG_PRINT_LEVEL",
                                 "QVNNX_NODE_DUMP_SWITCH",
                                 "QVNNX_NODE_DUMP_FORMAT",
                                 "QVNNX_NODE_DUMP_DIRECTION",
                                 "QVNNX_NODE_PRINT_PARAMS_SWITCH",
                                 "QVNNX_NODE_INFO_DUMP_SWITCH",
                                 "QVNNX_PROFILE_SWITCH",
                                 "QVNNX_PROFILE_COUNT",
                                 "QVNNX_PROFILE_SAVE_OFF",
                                 "QVNNX_PROFILE_NOT_COVER_SWITCH"};
  env.Set("QVNNX_DUMP_PATH", "/tmp/dumps");
  // The dump path comes first, then the twelve numbers in array order, which makes the thirteen
  // lines.
  std::string expected = "------------------- [QVNNX_DUMP_PATH]: /tmp/dumps -------------------\n";
  int value = 1;
  for (const char* name : numbers) {
    env.Set(name, std::to_string(value).c_str());
    expected += "------------------- [" + std::string(name) + "]: " + std::to_string(value) +
                " -------------------\n";
    ++value;
  }
  // Not echoed.
  env.Set("QVNNX_ENV", "1");
  env.Set("QVNNX_PROFILE_CHOOSE_NAME", "x");
  env.Set("QVNNX_ALG_PRINT_PARAMS_SWITCH", "1");

  testing::internal::CaptureStdout();
  print_all_settings();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);

  testing::internal::CaptureStdout();
  // QVNNX_PROFILE_COUNT is the tenth name in the array, hence 10. The empty capture below shows
  // that getters called directly print nothing once print_all_settings has returned.
  EXPECT_EQ(get_profile_count(), 10);
  EXPECT_EQ(get_dump_path(), "/tmp/dumps");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Getters on other threads read the echo flag while print_all_settings
// sets and clears it; ThreadSanitizer reports a plain flag.
TEST(SettingsTest, EchoFlagIsSharedSafelyWithOtherThreads) {
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  testing::internal::CaptureStdout();
  std::thread reader([&] {
    while (!stop.load()) {
      get_profile_switch();
      reads.fetch_add(1);
    }
  });
  // Runs at least 50 rounds and goes on until the reader has made 50 reads, so the two threads
  // really overlap even if the reader starts late.
  for (int i = 0; i < 50 || reads.load() < 50; ++i) print_all_settings();
  stop.store(true);
  // Joined before the capture ends, so output from the reader cannot reach the real standard
  // output. The captured text is dropped because its amount depends on timing.
  reader.join();
  testing::internal::GetCapturedStdout();
  EXPECT_GE(reads.load(), 50);
}

TEST(Base64Test, DecodesGroupsAndStopsAtTheFirstOutsider) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // Each character carries six bits and only full bytes come out: "T" gives nothing, "TW" has 12
  // bits and gives "M". The blank in "TW Fu" ends decoding there, and what follows is ignored.
  // Byte strings with special values carry an explicit length of 3, since a zero byte would
  // otherwise end the text.
  const Case cases[] = {
      {"TWFu", "Man"},
      {"TWFuTWFu", "ManMan"},
      {"TQ==", "M"},
      {"TQ=x", "M"},
      {"TWE", "Ma"},
      {"TWE=", "Ma"},
      {"T", ""},
      {"TWFuT", "Man"},
      {"TW Fu", "M"},
      {"TWFu TWFu", "Man"},
      {"", ""},
      {"+/+/", std::string("\xFB\xFF\xBF", 3)},
      {"AAAA", std::string(3, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << '"' << c.text << '"';
}

}  // namespace settings_test
