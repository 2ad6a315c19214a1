// Switches of the SoC layer. Cached switches keep their first value for the
// process, so each environment setting under test runs in a ctest entry of its own
// (see CMakeLists.txt); those tests skip themselves when the variable is absent.
#include "sgmnn_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qv_test/soc_log_capture.h"
#include "sgmnn_log.h"

namespace {

using qv_test::SocLogCapture;

// Pins down how the switches are read from the environment: some getters follow it live, others
// keep their first answer, and the list from get_env_maps records values when it is created.
// ScopedEnv sets or unsets one variable for the length of a scope and puts the earlier state back,
// so tests sharing a process do not disturb each other. Tests of cached or print-once behaviour
// check a variable first and skip unless their setting is present. They also need to make the
// first call themselves, so an earlier read in the same process would change their result.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // had_ keeps "not set" apart from "set to empty", which old_ alone could not. The text is
    // copied before setenv, because the pointer from getenv may not survive a change to the
    // variable.
    had_ = old != nullptr;
    if (had_) old_ = old;
    // A null value asks for the variable to be absent, while "" sets it to empty.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

TEST(SgmEnvMaps, HoldsSeventeenNamesInByteOrder) {
  SgmEnvMaps* maps = get_env_maps();
  ASSERT_NE(maps, nullptr);
  EXPECT_EQ(maps, get_env_maps()) << "one list per process";
  std::vector<std::string> names;
  for (const auto& entry : *maps) names.push_back(entry.first);
  // Byte order puts a name ahead of longer names it begins, so SGMNN_ENV precedes SGMNN_ENV_PRINT.
  // A new switch has to be inserted here at its sorted place.
  const std::vector<std::string> expected = {"QVOP_SET_MAX_WORKSIZE",
                                             "SGMNN_DEBUG",
                                             "SGMNN_DIVP_MODE",
                                             "SGMNN_DUMP_IMAGE",
                                             "SGMNN_DUMP_INFERENCE",
                                             "SGMNN_DUMP_PATH",
                                             "SGMNN_ENV",
                                             "SGMNN_ENV_PRINT",
                                             "SGMNN_FIRMWARE_PATH",
                                             "SGMNN_IPU_BUFFER_SIZE",
                                             "SGMNN_LOAD_INFER_INPUT",
                                             "SGMNN_LOAD_INFER_OUTPUT",
                                             "SGMNN_LOAD_LOCALIMG",
                                             "SGMNN_PRINT_LEVEL",
                                             "SGMNN_PROFILE",
                                             "SGMNN_PROFILE_DEBUG",
                                             "SGMNN_SOFT"};
  EXPECT_EQ(names, expected);
  for (const auto& [name, value] : *maps) {
    // Recorded values are compared with the live environment, which works as long as earlier
    // overrides have been undone. An unset variable is recorded as empty text.
    const char* env = std::getenv(name.c_str());
    EXPECT_EQ(value, env ? env : "") << name;
  }
}

struct NumberCase {
  const char* text;
  int32_t value;
};

class SgmEnvNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SgmEnvNumber, ParsesHexPrefixOrLeadingDecimal) {
  // A recorded-only switch: get_env_val reads the live environment.
  ScopedEnv env("SGMNN_DIVP_MODE", GetParam().text);
  EXPECT_EQ(get_env_val(get_env_maps(), "SGMNN_DIVP_MODE"), GetParam().value)
      << "text \"" << GetParam().text << "\"";
}

// Only a lowercase "0x" selects hex: "0X10" is read as decimal, stops at the X and gives 0.
// Decimal text may have leading blanks and trailing letters, so " 12ab" gives 12. 0xFFFFFFFF fills
// all 32 bits and comes back as -1.
INSTANTIATE_TEST_SUITE_P(Texts, SgmEnvNumber,
                         ::testing::Values(NumberCase{"0x10", 16}, NumberCase{"0X10", 0},
                                           NumberCase{" 12ab", 12}, NumberCase{"", 0},
                                           NumberCase{"abc", 0}, NumberCase{"-7", -7},
                                           NumberCase{"+42", 42}, NumberCase{"0xFFFFFFFF", -1},
                                           NumberCase{"0x", 0}));

TEST(SgmEnvStr, FollowsLiveEnvironmentAndIgnoresUnlistedNames) {
  SgmEnvMaps* maps = get_env_maps();
  {
    ScopedEnv env("SGMNN_DUMP_PATH", "/tmp/a");
    EXPECT_EQ(get_env_str(maps, "SGMNN_DUMP_PATH"), "/tmp/a");
  }
  {
    ScopedEnv env("SGMNN_DUMP_PATH", nullptr);
    EXPECT_EQ(get_env_str(maps, "SGMNN_DUMP_PATH"), "");
  }
  // The variable really is set here, so the empty text and the 0 show that the list of names
  // decides, not the environment.
  ScopedEnv unlisted("HOME_OF_SOMETHING_ELSE", "x");
  EXPECT_EQ(get_env_str(maps, "HOME_OF_SOMETHING_ELSE"), "");
  EXPECT_EQ(get_env_val(maps, "HOME_OF_SOMETHING_ELSE"), 0);
}

TEST(SgmEnvFirmware, DefaultPathAndLiveOverride) {
  SgmEnvMaps* maps = get_env_maps();
  {
    ScopedEnv env("SGMNN_FIRMWARE_PATH", nullptr);
    EXPECT_EQ(get_firmware_path(maps), "/config/dla/ipu_firmware.bin");
  }
  {
    // An empty setting counts as unset and still yields the default path.
    ScopedEnv env("SGMNN_FIRMWARE_PATH", "");
    EXPECT_EQ(get_firmware_path(maps), "/config/dla/ipu_firmware.bin");
  }
  ScopedEnv env("SGMNN_FIRMWARE_PATH", "/opt/fw.bin");
  EXPECT_EQ(get_firmware_path(maps), "/opt/fw.bin");
}

// --- settings that need a process of their own -------------------------------

TEST(SgmEnvCached, FreezesAtFirstRead) {
  const char* text = std::getenv("SGMNN_DEBUG");
  if (!text) GTEST_SKIP() << "runs with SGMNN_DEBUG set (ctest entries npu_layer_env_debug_*)";
  // Copied now, since the override below may invalidate the pointer from getenv.
  const std::string first(text);
  // Expected numbers for the settings this test knows; -999 marks any other text, so the assertion
  // below stops on it instead of comparing against a wrong number.
  const int32_t expected = first == "0x10"    ? 16
                           : first == "0X10"  ? 0
                           : first == " 12ab" ? 12
                                              : -999;
  ASSERT_NE(expected, -999) << "unexpected setting \"" << first << "\"";
  EXPECT_EQ(get_debug_switch(), expected);
  // The cached getter must have run before this override, otherwise it would pick up 7. The live
  // readers below do return 7, yet the entry in the list keeps its first text.
  ScopedEnv changed("SGMNN_DEBUG", "7");
  EXPECT_EQ(get_debug_switch(), expected) << "cached switch must not follow the environment";
  EXPECT_EQ(get_env_str(get_env_maps(), "SGMNN_DEBUG"), "7");
  EXPECT_EQ(get_env_val(get_env_maps(), "SGMNN_DEBUG"), 7);
  EXPECT_EQ(get_env_maps()->at("SGMNN_DEBUG"), first) << "recorded value stays";
}

TEST(SgmEnvCached, AllCachedSwitchesReadTheirNames) {
  // SGMNN_SOFT stands for the whole entry: the other switches must be set along with it. Each
  // getter expects a different number, so one that reads another's variable fails.
  if (!std::getenv("SGMNN_SOFT")) GTEST_SKIP() << "runs in ctest entry npu_layer_env_switches";
  EXPECT_EQ(get_profile_switch(), 2);
  EXPECT_EQ(get_imgpreproc_soft_switch(), 3);
  EXPECT_EQ(get_load_local_img(), 4);
  EXPECT_EQ(get_dump_image_switch(), 5);
  EXPECT_EQ(get_dump_inference_switch(), 6);
}

TEST(SgmEnvWorkSize, DefaultWhenNeitherSwitchIsSet) {
  if (std::getenv("SGMNN_IPU_BUFFER_SIZE") || std::getenv("QVOP_SET_MAX_WORKSIZE"))
    GTEST_SKIP() << "work-size switches are set";
  // 20971520 is 20 * 1024 * 1024.
  EXPECT_EQ(get_ipu_buffer_size(get_env_maps()), 20971520);
}

TEST(SgmEnvWorkSize, LargerSwitchWinsAndIsReadOnce) {
  if (!std::getenv("SGMNN_IPU_BUFFER_SIZE"))
    GTEST_SKIP() << "runs in ctest entry npu_layer_env_worksize";
  EXPECT_EQ(get_ipu_buffer_size(get_env_maps()), 4000);
  // 9000 exceeds 4000, so it would win if the switches were read again; an unchanged 4000 shows
  // that the first result is kept.
  ScopedEnv changed("SGMNN_IPU_BUFFER_SIZE", "9000");
  EXPECT_EQ(get_ipu_buffer_size(get_env_maps()), 4000);
}

struct LevelCase {
  const char* setting;
  const char* printed;  // letters whose lines appear
};

TEST(SgmPrintLevel, DecidesWhichLinesPrint) {
  const char* setting = std::getenv("SGMNN_PRINT_LEVEL");
  // Unset, empty, "0" and "3" share one outcome. "1" leaves only E, "5" lets all five letters
  // through and "-1" silences them all.
  static const LevelCase kCases[] = {{"", "EWI"},    {"0", "EWI"}, {"3", "EWI"},
                                     {"5", "EWIDV"}, {"-1", ""},   {"1", "E"}};
  const LevelCase* match = nullptr;
  for (const auto& c : kCases)
    if (setting && std::string(setting) == c.setting) match = &c;
  // Kept out of the table because the loop compares each setting with a std::string, which must
  // not be done with a null pointer.
  static const LevelCase kUnset{nullptr, "EWI"};
  if (!setting) match = &kUnset;
  if (!match) GTEST_SKIP() << "no expectation for SGMNN_PRINT_LEVEL=" << setting;
  SocLogCapture capture;
  // Letters are sent in the order used by the printed strings, so joining the levels of the
  // captured lines gives a directly comparable text.
  for (char level : std::string("EWIDV")) sgmnn_log(level, "probe", 1, "line %c\n", level);
  std::string printed;
  for (const auto& line : capture.Lines()) printed += line.level;
  EXPECT_EQ(printed, match->printed) << "SGMNN_PRINT_LEVEL=" << (setting ? setting : "(unset)");
}

TEST(SgmEnvList, PrintedAtCreationOnlyWhenSwitchedOn) {
  const char* setting = std::getenv("SGMNN_ENV");
  if (!setting) GTEST_SKIP() << "runs in ctest entries npu_layer_env_list_*";
  // Capture has to start before get_env_maps, because the list prints while it is being created;
  // if it already existed, text would be empty.
  SocLogCapture capture;
  SgmEnvMaps* maps = get_env_maps();  // first use in this process
  const std::string text = capture.Text();
  const bool on = std::string(setting) != "" && std::string(setting) != "0";
  if (!on) {
    EXPECT_EQ(text.find("NN Env Start"), std::string::npos) << text;
    return;
  }
  // The banner contains the address of the list, so the expected text can only be built once maps
  // is known.
  char start[160];
  std::snprintf(start, sizeof(start),
                "\n\n\n===============================NN Env Start==========%p===================="
                "\n",
                static_cast<void*>(maps));
  char end[160];
  std::snprintf(end, sizeof(end),
                "================================NN Env End===========%p====================\n\n\n",
                static_cast<void*>(maps));
  std::string expected = start;
  // Walking the same map gives the lines in the order they were printed, each with one leading
  // space.
  for (const auto& [name, value] : *maps) expected += " " + name + " = " + value + "\n";
  expected += end;
  EXPECT_EQ(text, expected);
  EXPECT_NE(text.find(" SGMNN_ENV = " + std::string(setting) + "\n"), std::string::npos);
  EXPECT_NE(text.find(" SGMNN_SOFT = \n"), std::string::npos) << "unset switch, empty value";
}

TEST(SgmEnvListDeathTest, PrintedAgainAtProcessExit) {
  const char* setting = std::getenv("SGMNN_ENV");
  if (!setting || std::string(setting) == "0" || std::string(setting).empty())
    GTEST_SKIP() << "runs in ctest entry npu_layer_env_list_at_exit";
  // Creating the list first uses up the print at creation, leaving the one at exit for the
  // pattern. std::exit matters here, as it runs exit handlers and static destructors. The pattern
  // asks for SGMNN_ENV = 1, so other non-zero settings pass the guard but do not match.
  get_env_maps();
  EXPECT_EXIT(
      {
        SGMNN_SetPrintSink(&qv_test::SocPrintToStderr, nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "NN Env Start.* SGMNN_ENV = 1\n.*NN Env End");
}

TEST(SgmEnvPrint, ReaderVerboseLinesFollowEnvPrintSwitch) {
  if (!std::getenv("SGMNN_ENV_PRINT")) GTEST_SKIP() << "runs in ctest entry npu_layer_env_print";
  SocLogCapture capture;
  SgmEnvMaps* maps = get_env_maps();
  // The recorded text goes into the first expected line, so it is saved before SGMNN_DEBUG is
  // overridden. get_debug_switch must not have been called earlier in the process, or it would
  // return its cached number and log nothing.
  const std::string recorded = maps->at("SGMNN_DEBUG");
  ScopedEnv debug("SGMNN_DEBUG", "5");
  EXPECT_EQ(get_debug_switch(), 5);
  {
    ScopedEnv gone("SGMNN_DUMP_PATH", nullptr);
    get_env_str(maps, "SGMNN_DUMP_PATH");
  }
  get_env_str(maps, "NOT_A_SWITCH");
  const auto lines = capture.Lines();
  std::vector<std::string> got;
  for (const auto& line : lines) {
    EXPECT_EQ(line.level, 'V') << line.raw;
    EXPECT_NE(line.raw.find(", pid:"), std::string::npos) << "V layout: " << line.raw;
    got.push_back(line.func + "|" + line.message);
  }
  // The first four lines come from the single get_debug_switch call, which goes through
  // get_env_val and get_env_str before logging its own result. The last two come from the direct
  // calls, one for an unset listed name and one for an unlisted name.
  const std::vector<std::string> expected = {
      "get_env_str|SGMNN_DEBUG = " + recorded + " new: 5 need update envMaps!\n",
      "get_env_str|SGMNN_DEBUG = 5 new: 5 update envMaps success!\n",
      "get_env_val|SGMNN_DEBUG = 5 , Int32Value: 5\n",
      "get_debug_switch|Env l_s32Val:5 \n\n",
      "get_env_str|env var unset! we get default null str! key: SGMNN_DUMP_PATH\n",
      "get_env_str|[Error] env maps must add this_env: NOT_A_SWITCH to vector\n"};
  EXPECT_EQ(got, expected);
  // Earlier lines are dropped so that only the second call is judged; it answers from the cache
  // without going through the readers.
  capture.Clear();
  get_debug_switch();
  EXPECT_TRUE(capture.Lines().empty()) << "the first read only prints";
}

}  // namespace
