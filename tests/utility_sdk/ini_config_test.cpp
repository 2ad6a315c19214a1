/*
 * Exercises an INI loader on two levels: directly through its hashed dictionary, and through the
 * SDK configuration handle built on such files. A test writes its text into a temporary directory,
 * loads it, and compares lookups, return codes, log lines and loader diagnostics with exact
 * expectations. The last tests feed the loader seeded random lines and raw bytes, where a refused
 * file is acceptable but a returned dictionary must satisfy its structural rules. Diagnostics go
 * through one process-wide sink, so at most one recorder may be alive at a time, and it must exist
 * before the load it observes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ini_dictionary.h"
#include "qv_test/platform.h"
#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_cfg.h"
#include "sdk_fixture.h"

namespace {

using qv_test::TempDir;
using qv_test::UtilityLogCapture;

// Records the loader's diagnostics while alive.
class LoaderDiagnostics {
 public:
  // The text is static and outlives each instance, so it is cleared before the sink goes in.
  // Otherwise a test would see messages left by an earlier one.
  LoaderDiagnostics() {
    Text().clear();
    qvu_ini::SetDiagnosticSink(&LoaderDiagnostics::Sink);
  }
  // Removes the sink whoever installed it, so a nested instance would also silence the outer one
  // when it dies.
  ~LoaderDiagnostics() { qvu_ini::SetDiagnosticSink(nullptr); }
  // Returns a copy made under the lock, so the caller can search it while another thread is still
  // appending.
  std::string text() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Text();
  }

 private:
  // The loader takes a plain function pointer with no context argument, which is why this is
  // static and the text cannot be a member. Messages are appended, so several diagnostics from one
  // load end up in one string in order.
  static void Sink(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += text;
  }
  // A function-local static is built on first use and shared by all instances.
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
};

// Lets unique_ptr release dictionaries through the loader's own Free. unique_ptr skips the deleter
// for null, so a refused load needs no special handling.
struct DictDeleter {
  void operator()(qvu_ini::Dictionary* dict) const { qvu_ini::Free(dict); }
};
using DictPtr = std::unique_ptr<qvu_ini::Dictionary, DictDeleter>;

// Returns null when the load is refused, so callers check before looking anything up. The path
// string is a temporary that lives until Load has returned.
DictPtr LoadText(const TempDir& dir, const std::string& text, const char* name = "t.ini") {
  return DictPtr(qvu_ini::Load(dir.Write(name, text).c_str()));
}

// The empty string mixes in no byte, so the hash stays at its zero start. The other constants pin
// the exact function; any change to the mixing steps shows up here.
TEST(IniHash, OneAtATime) {
  EXPECT_EQ(qvu_ini::Hash(""), 0u);
  EXPECT_EQ(qvu_ini::Hash("a"), 0xca2e9442u);
  EXPECT_EQ(qvu_ini::Hash("sgm:work_size"), 0xa0325239u);
}

// The line may contain a backslash and a line end, in which case it spans several physical lines
// of the file. The name becomes part of the test name, so it must be unique and hold only
// characters gtest accepts.
struct LineCase {
  const char* name;
  const char* line;
  const char* expected;  // value of "s:k"; null: not stored
};

class IniLineRule : public ::testing::TestWithParam<LineCase> {};

// Each line is placed under "[s]", so a line that defines "k" has to be found as "s:k".
TEST_P(IniLineRule, ValueAsStored) {
  const LineCase& c = GetParam();
  TempDir dir;
  DictPtr dict = LoadText(dir, std::string("[s]\n") + c.line + "\n");
  ASSERT_NE(dict, nullptr) << c.line;
  const char* value = qvu_ini::GetString(dict.get(), "s:k", nullptr);
  // Null is passed as the fallback, so a null result means nothing was stored, while an empty
  // value comes back as "".
  if (c.expected == nullptr) {
    EXPECT_EQ(value, nullptr) << value;
  } else {
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, c.expected);
  }
}

// Unquoted values end at ";" or "#" and lose their outer blanks; quoted ones keep those
// characters, and double-quoted text is still trimmed inside. A continuation removes only the
// backslash and the line end: "ab \" followed by "  cd" keeps one blank from the first line and
// two from the second, giving "ab   cd". A pair of empty quotes is stored as an empty value, not
// as two quote characters.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniLineRule,
    ::testing::Values(LineCase{"Plain", "k = v", "v"}, LineCase{"NoBlanks", "k=v", "v"},
                      LineCase{"DoubleQuotedTrimmed", "k = \"  a b  \"", "a b"},
                      LineCase{"TwoSingleQuotes", "k = ''", ""},
                      LineCase{"TwoDoubleQuotes", "k = \"\"", ""},
                      LineCase{"SingleQuotedKeepsComment", "k = 'x;y#z'", "x;y#z"},
                      LineCase{"DoubleQuotedKeepsComment", "k = \"a#b\"", "a#b"},
                      LineCase{"SingleQuotesAroundDouble", "k = 'it\"s'", "it\"s"},
                      LineCase{"EqualsOnly", "k =", ""},
                      LineCase{"EqualsThenHashComment", "k = # c", ""},
                      LineCase{"EqualsThenSemicolonComment", "k = ; c", ""},
                      LineCase{"ValueThenSemicolonComment", "k = 12 ; c", "12"},
                      LineCase{"ValueThenHashComment", "k = 12 # c", "12"},
                      LineCase{"KeyLoweredValueKeepsCase", "  K  =  Val Ue  ", "Val Ue"},
                      LineCase{"SecondEqualsBelongsToValue", "k = a = b", "a = b"},
                      LineCase{"HashComment", "# k = v", nullptr},
                      LineCase{"SemicolonComment", "; k = v", nullptr},
                      LineCase{"Continuation", "k = ab\\\ncd", "abcd"},
                      LineCase{"ContinuationKeepsInnerBlanks", "k = ab \\\n  cd", "ab   cd"},
                      LineCase{"ContinuationOverThreeLines", "k = a\\\nb\\\nc", "abc"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A key ahead of the first header is stored with an empty section name, as ":top". The empty
// header "[]" leaves "sgm" current, so "after" lands there and the count stays at two.
TEST(IniLoader, SectionsAreLoweredAndStripped) {
  TempDir dir;
  DictPtr dict = LoadText(dir, "top = 1\n[ SgM ]\nWork_Size = 0x100000\n[]\nafter = 2\n[Other]\n");
  ASSERT_NE(dict, nullptr);
  EXPECT_STREQ(qvu_ini::GetString(dict.get(), ":top", nullptr), "1");
  EXPECT_STREQ(qvu_ini::GetString(dict.get(), "sgm:work_size", nullptr), "0x100000");
  // Lookups lower the key; "[]" does not open a section.
  EXPECT_STREQ(qvu_ini::GetString(dict.get(), "SGM:Work_Size", nullptr), "0x100000");
  EXPECT_STREQ(qvu_ini::GetString(dict.get(), "sgm:after", nullptr), "2");
  EXPECT_EQ(qvu_ini::SectionCount(dict.get()), 2);
  EXPECT_STREQ(qvu_ini::SectionName(dict.get(), 0), "sgm");
  EXPECT_STREQ(qvu_ini::SectionName(dict.get(), 1), "other");
  EXPECT_EQ(qvu_ini::SectionName(dict.get(), 2), nullptr);
  EXPECT_EQ(qvu_ini::SectionName(dict.get(), -1), nullptr);
  // The key exists with a null value, so the stored null is returned and the fallback "absent" is
  // not used.
  EXPECT_EQ(qvu_ini::GetString(dict.get(), "other", "absent"), nullptr);  // a section entry
  // A null dictionary gives -1, which keeps it distinct from a dictionary with zero sections.
  EXPECT_EQ(qvu_ini::SectionCount(nullptr), -1);
}

// The prefix picks the base: 0x100000 is 1048576, and 010 is octal 8. The fallback is used only
// when the key is absent; text without digits such as "abc" converts to 0, not to 7.
TEST(IniLoader, IntegersDetectTheirBase) {
  TempDir dir;
  DictPtr dict = LoadText(dir,
                          "[n]\nhex = 0x100000\noct = 010\ndec = 12\nneg = -1\nbig = 0x123456789\n"
                          "text = abc\n");
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(qvu_ini::GetInt(dict.get(), "n:hex", 7), 1048576);
  EXPECT_EQ(qvu_ini::GetInt(dict.get(), "n:oct", 7), 8);
  EXPECT_EQ(qvu_ini::GetInt(dict.get(), "n:dec", 7), 12);
  EXPECT_EQ(qvu_ini::GetInt(dict.get(), "n:neg", 7), -1);
  EXPECT_EQ(qvu_ini::GetInt(dict.get(), "n:text", 7), 0);
  EXPECT_EQ(qvu_ini::GetInt(dict.get(), "n:absent", 7), 7);
  // 0x123456789 needs more than 32 bits, so it only survives through the 64-bit getter.
  EXPECT_EQ(qvu_ini::GetInt64(dict.get(), "n:big", 7), INT64_C(0x123456789));
  EXPECT_EQ(qvu_ini::GetInt64(dict.get(), "n:absent", -5), -5);
}

// Reopening "[s]" reuses its entry, so the second "k" replaces the first and the section count is
// 2, not 3.
TEST(IniLoader, LaterValueOfSameKeyWins) {
  TempDir dir;
  DictPtr dict = LoadText(dir, "[s]\nk = 1\n[t]\n[s]\nk = 2\n");
  ASSERT_NE(dict, nullptr);
  EXPECT_STREQ(qvu_ini::GetString(dict.get(), "s:k", nullptr), "2");
  EXPECT_EQ(qvu_ini::SectionCount(dict.get()), 2);
}

// In each case the bad line is the second line of the file, which the expected message relies on;
// loads tells whether a dictionary comes back despite the error.
struct SyntaxCase {
  const char* name;
  const char* text;
  bool loads;
};

class IniSyntaxError : public ::testing::TestWithParam<SyntaxCase> {};

// The outcome depends on what follows the bad line. A later key or section header is stored and
// the load succeeds; a comment or blank line stores nothing, so the failure stands.
TEST_P(IniSyntaxError, ForgivenOnlyByALaterStore) {
  const SyntaxCase& c = GetParam();
  TempDir dir;
  LoaderDiagnostics diagnostics;
  std::string path = dir.Write("e.ini", c.text);
  DictPtr dict(qvu_ini::Load(path.c_str()));
  EXPECT_EQ(dict != nullptr, c.loads);
  // The diagnostic is expected even when the load succeeds, and it ends in a line end even if the
  // file's last line has none.
  EXPECT_NE(diagnostics.text().find("syntax error in " + path + " (2):\n-> bad line\n"),
            std::string::npos)
      << diagnostics.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniSyntaxError,
    ::testing::Values(SyntaxCase{"LastLine", "[s]\nbad line\n", false},
                      SyntaxCase{"LastLineWithoutLineEnd", "[s]\nbad line", false},
                      SyntaxCase{"FollowedByComment", "[s]\nbad line\n# c\n\n", false},
                      SyntaxCase{"FollowedByKey", "[s]\nbad line\nk = v\n", true},
                      SyntaxCase{"FollowedBySection", "[s]\nbad line\n[t]\n", true}),
    [](const ::testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

// The second line has 4 + 1096 = 1100 characters, yet the message reports 1022, the most that
// fits, rather than the real length. Comparing the whole text also shows that this is the only
// message.
TEST(IniLoader, LineOverTheLimitFailsTheLoad) {
  TempDir dir;
  LoaderDiagnostics diagnostics;
  std::string path = dir.Write("long.ini", "[s]\nk = " + std::string(1096, 'v') + "\nz = 1\n");
  EXPECT_EQ(qvu_ini::Load(path.c_str()), nullptr);
  EXPECT_EQ(diagnostics.text(), "input line too long in " + path + " (2),length is:1022\n");
}

// fgets-sized pieces: 1022 characters and the line end fit, 1023 do not.
TEST(IniLoader, LongestLineFits) {
  TempDir dir;
  std::string value(1022 - 4, 'v');
  DictPtr dict = LoadText(dir, "[s]\nk = " + value + "\n");
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(qvu_ini::GetString(dict.get(), "s:k", ""), value);
  // Created after the successful load, so the text can only come from the second one.
  LoaderDiagnostics diagnostics;
  EXPECT_EQ(LoadText(dir, "[s]\nk = " + value + "v\n"), nullptr);
  EXPECT_NE(diagnostics.text().find("input line too long"), std::string::npos);
}

TEST(IniLoader, ContinuationCannotGrowPastTheLimit) {
  TempDir dir;
  LoaderDiagnostics diagnostics;
  std::string piece(600, 'a');
  std::string path = dir.Write("cont.ini", "[s]\nk = " + piece + "\\\n" + piece + "\n");
  EXPECT_EQ(qvu_ini::Load(path.c_str()), nullptr);
  // A match at position 0 means the text starts with this message; the reported length after the
  // comma is left open.
  EXPECT_EQ(diagnostics.text().rfind("input line too long in " + path + " (3),", 0), 0u);
}

TEST(IniLoader, MissingFile) {
  TempDir dir;
  LoaderDiagnostics diagnostics;
  std::string path = dir.path() + "/absent.ini";
  EXPECT_EQ(qvu_ini::Load(path.c_str()), nullptr);
  // The reason is the system's ENOENT text, so this comparison depends on the platform's wording.
  EXPECT_EQ(diagnostics.text(), "cannot open " + path + ": No such file or directory\n");
  EXPECT_EQ(qvu_ini::Load(nullptr), nullptr);
}

// Starting from 128 slots, 300 entries force growth past 256 to 512. The fallback -7 lies outside
// the stored range 0 to 299, so an entry lost while growing cannot pass for a value.
TEST(IniDictionary, GrowsPastItsFirstSlotsAndReplacesValues) {
  DictPtr dict(qvu_ini::New(0));
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->size, 128);
  for (int i = 0; i < 300; ++i) {
    std::string key = "s:k" + std::to_string(i);
    ASSERT_EQ(qvu_ini::Set(dict.get(), key.c_str(), std::to_string(i).c_str()), 0);
  }
  EXPECT_EQ(dict->n, 300);
  EXPECT_EQ(dict->size, 512);
  for (int i = 0; i < 300; ++i) {
    std::string key = "s:k" + std::to_string(i);
    EXPECT_EQ(qvu_ini::GetInt(dict.get(), key.c_str(), -7), i);
  }
  EXPECT_EQ(qvu_ini::Set(dict.get(), "s:k5", "new"), 0);
  // Setting null keeps the key and stores a null value. The count stays at 300, and the lookup
  // below returns null instead of the fallback.
  EXPECT_EQ(qvu_ini::Set(dict.get(), "s:k6", nullptr), 0);
  EXPECT_EQ(dict->n, 300);
  EXPECT_STREQ(qvu_ini::GetString(dict.get(), "s:k5", nullptr), "new");
  EXPECT_EQ(qvu_ini::GetString(dict.get(), "s:k6", "fallback"), nullptr);
  EXPECT_EQ(qvu_ini::Set(nullptr, "a", "b"), -1);
  EXPECT_EQ(qvu_ini::Set(dict.get(), nullptr, "b"), -1);
}

// A value of 3000 characters is cut to 2048 with a warning, and Set still reports success, so the
// return code does not reveal the cut.
TEST(IniDictionary, OverlongStringsAreCut) {
  UtilityLogCapture log;
  DictPtr dict(qvu_ini::New(0));
  ASSERT_NE(dict, nullptr);
  ASSERT_EQ(qvu_ini::Set(dict.get(), "k", std::string(3000, 'x').c_str()), 0);
  EXPECT_EQ(std::strlen(qvu_ini::GetString(dict.get(), "k", "")), 2048u);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (xstrdup|%d): string too long,force to 2048,please check it!!\n"))
      << log.Text();
  // Drops the first warning, so the check below sees only the 2047-character value, which is
  // stored without one.
  log.Clear();
  ASSERT_EQ(qvu_ini::Set(dict.get(), "j", std::string(2047, 'x').c_str()), 0);
  EXPECT_FALSE(log.Has("string too long"));
}

// --- configuration handle -------------------------------------------------

class CfgTest : public qvivs_sdk_test::SdkTest {
 protected:
  // Deletes the handle before the base fixture tears down, and checks that the delete succeeds.
  // Tests that never call Open leave hdl_ null and skip this.
  void TearDown() override {
    if (hdl_ != nullptr) {
      EXPECT_EQ(QVIVS_SDK_Utils_Cfg_Delete(hdl_), 0);
    }
    hdl_ = nullptr;
    SdkTest::TearDown();
  }

  // The ASSERT macros only leave this helper, not the calling test. After a failed Create the test
  // runs on with whatever hdl_ holds.
  void Open(const std::string& text) {
    qvivs_sdk_utils_cfg_create_s prm{nullptr};
    std::string path = dir_.Write("cfg.ini", text);
    prm.cfgFile = path.c_str();
    ASSERT_EQ(QVIVS_SDK_Utils_Cfg_Create(&hdl_, &prm), 0);
    ASSERT_NE(hdl_, nullptr);
  }

  // Clears the item first, so a value left by an earlier query cannot satisfy a later check. The
  // section and key pointers are borrowed and must stay valid for the call.
  int Get(const char* section, const char* key, int type, qvivs_sdk_utils_cfg_item_s* item) {
    *item = {};
    item->section = section;
    item->key = key;
    item->item_type = type;
    return QVIVS_SDK_Utils_Cfg_Get(hdl_, item);
  }

  TempDir dir_;
  // Set by Open and released in TearDown; tests that create their own handles use a local one
  // instead.
  qvivs_sdk_utils_cfg_hdl hdl_ = nullptr;
};

TEST_F(CfgTest, ItemTypes) {
  Open(
      "[SGM]\nWork_Size = 0x100000\nfirmware_path = /fw/ipu.bin\nbig = 0x123456789\n"
      "oct = 010\n");
  qvivs_sdk_utils_cfg_item_s item;
  ASSERT_EQ(Get("sgm", "work_size", QVIVS_SDK_UTILS_CFG_ITEM_INT, &item), 0);
  EXPECT_EQ(item.value.i32, 1048576);
  ASSERT_EQ(Get("sgm", "oct", QVIVS_SDK_UTILS_CFG_ITEM_INT, &item), 0);
  EXPECT_EQ(item.value.i32, 8);
  ASSERT_EQ(Get("sgm", "firmware_path", QVIVS_SDK_UTILS_CFG_ITEM_STRING, &item), 0);
  EXPECT_STREQ(item.value.str, "/fw/ipu.bin");
  ASSERT_EQ(Get("sgm", "big", QVIVS_SDK_UTILS_CFG_ITEM_INT64, &item), 0);
  EXPECT_EQ(item.value.i64, INT64_C(0x123456789));
  // The key is lowered for the lookup; the section prefix is not.
  EXPECT_EQ(Get("sgm", "WORK_SIZE", QVIVS_SDK_UTILS_CFG_ITEM_INT, &item), 0);
  EXPECT_EQ(Get("SGM", "work_size", QVIVS_SDK_UTILS_CFG_ITEM_INT, &item), -1);
}

// For integers, -1 is both the error code and the value given for an absent key. A stored -1
// therefore looks exactly like a missing one, in the return code as well as in the item, and a
// caller cannot tell them apart. An absent string yields a null pointer.
TEST_F(CfgTest, AbsentKeysAndStoredMinusOne) {
  Open("[s]\nminus = -1\nbig_minus = -1\n");
  qvivs_sdk_utils_cfg_item_s item;
  EXPECT_EQ(Get("s", "minus", QVIVS_SDK_UTILS_CFG_ITEM_INT, &item), -1);
  EXPECT_EQ(item.value.i32, -1);
  EXPECT_EQ(Get("s", "absent", QVIVS_SDK_UTILS_CFG_ITEM_INT, &item), -1);
  EXPECT_EQ(item.value.i32, -1);
  EXPECT_EQ(Get("s", "big_minus", QVIVS_SDK_UTILS_CFG_ITEM_INT64, &item), -1);
  EXPECT_EQ(item.value.i64, -1);
  EXPECT_EQ(Get("s", "absent", QVIVS_SDK_UTILS_CFG_ITEM_STRING, &item), -1);
  EXPECT_EQ(item.value.str, nullptr);
  EXPECT_EQ(Get("nosuch", "minus", QVIVS_SDK_UTILS_CFG_ITEM_STRING, &item), -1);
}

TEST_F(CfgTest, InvalidItemType) {
  Open("[s]\nk = 1\n");
  UtilityLogCapture log;
  qvivs_sdk_utils_cfg_item_s item;
  // The key exists, so the failure can only come from the item type.
  EXPECT_EQ(Get("s", "k", 3, &item), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Cfg_Get|%d): invalid item_type:3\n"))
      << log.Text();
}

// The section argument is matched as a prefix, in file order. "sg" settles on "sgm" and does not
// go on to "sgz", so "only_z" is not found although it exists; the empty prefix matches the first
// section, "abc".
TEST_F(CfgTest, SectionPrefixTakesTheFirstMatchOnly) {
  Open("[abc]\nk = a\n[sgm]\nk = first\n[sgz]\nk = second\nonly_z = 1\n");
  qvivs_sdk_utils_cfg_item_s item;
  ASSERT_EQ(Get("sg", "k", QVIVS_SDK_UTILS_CFG_ITEM_STRING, &item), 0);
  EXPECT_STREQ(item.value.str, "first");
  EXPECT_EQ(Get("sg", "only_z", QVIVS_SDK_UTILS_CFG_ITEM_INT, &item), -1);
  ASSERT_EQ(Get("", "k", QVIVS_SDK_UTILS_CFG_ITEM_STRING, &item), 0);
  EXPECT_STREQ(item.value.str, "a");
}

// The file loads, but a query needs a section to match against. A key stored outside any section
// is thus out of reach through the handle, even with an empty section name.
TEST_F(CfgTest, FileWithoutSections) {
  Open("k = 1\n");
  UtilityLogCapture log;
  qvivs_sdk_utils_cfg_item_s item;
  EXPECT_EQ(Get("", "k", QVIVS_SDK_UTILS_CFG_ITEM_INT, &item), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_Utils_Cfg_Get|%d): cfgFile sectNum is 0\n"))
      << log.Text();
}

// Ten queries for another key would overwrite a shared result buffer if there were one. The
// repeated query must also return the same pointer, not merely equal text.
TEST_F(CfgTest, StringStaysValidUntilDelete) {
  Open("[s]\na = first text\nb = second\n");
  qvivs_sdk_utils_cfg_item_s item;
  ASSERT_EQ(Get("s", "a", QVIVS_SDK_UTILS_CFG_ITEM_STRING, &item), 0);
  const char* first = item.value.str;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Get("s", "b", QVIVS_SDK_UTILS_CFG_ITEM_STRING, &item), 0);
  EXPECT_STREQ(first, "first text");
  ASSERT_EQ(Get("s", "a", QVIVS_SDK_UTILS_CFG_ITEM_STRING, &item), 0);
  EXPECT_EQ(item.value.str, first);
}

TEST_F(CfgTest, InvalidHandles) {
  UtilityLogCapture log;
  qvivs_sdk_utils_cfg_item_s item{"s", "k", 0, {}};
  EXPECT_EQ(QVIVS_SDK_Utils_Cfg_Get(nullptr, &item), -1);
  // Zero-filled memory passes a null check, so the refusal has to come from examining what the
  // handle points to.
  alignas(8) unsigned char fake[1024] = {0};
  auto fake_hdl = reinterpret_cast<qvivs_sdk_utils_cfg_hdl>(fake);
  EXPECT_EQ(QVIVS_SDK_Utils_Cfg_Get(fake_hdl, &item), -1);
  EXPECT_EQ(QVIVS_SDK_Utils_Cfg_Delete(fake_hdl), -1);
  // The prefix includes the function name, so only the two Get calls count and a message from
  // Delete would not.
  EXPECT_EQ(log.Count("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Cfg_Get|"), 2) << log.Text();
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Cfg_Get|%d): Invalid hndl\n"));
}

TEST_F(CfgTest, CreateRefusesMissingParameters) {
  UtilityLogCapture log;
  // A non-null starting value makes the later null check meaningful: Create must clear the output
  // even when it fails. It is set again before the second call for the same reason.
  qvivs_sdk_utils_cfg_hdl hdl = reinterpret_cast<qvivs_sdk_utils_cfg_hdl>(&log);
  EXPECT_EQ(QVIVS_SDK_Utils_Cfg_Create(&hdl, nullptr), -1);
  EXPECT_EQ(hdl, nullptr);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Cfg_Create|%d): prm is null!\n"));
  hdl = reinterpret_cast<qvivs_sdk_utils_cfg_hdl>(&log);
  qvivs_sdk_utils_cfg_create_s prm{nullptr};
  EXPECT_EQ(QVIVS_SDK_Utils_Cfg_Create(&hdl, &prm), -1);
  EXPECT_EQ(hdl, nullptr);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Cfg_Create|%d): cfgFile is null!\n"));
}

TEST_F(CfgTest, CreateReportsAFileThatCannotLoad) {
  UtilityLogCapture log;
  LoaderDiagnostics diagnostics;
  // Nothing is stored after the bad line, so the load is refused. The path is logged as well as
  // the error, and the handle stays null.
  std::string path = dir_.Write("bad.ini", "[s]\nbad line\n");
  qvivs_sdk_utils_cfg_create_s prm{path.c_str()};
  qvivs_sdk_utils_cfg_hdl hdl = nullptr;
  EXPECT_EQ(QVIVS_SDK_Utils_Cfg_Create(&hdl, &prm), -1);
  EXPECT_EQ(hdl, nullptr);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Utils_Cfg_Create):cfgFile:" + path + "\n"))
      << log.Text();
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_Cfg_Create|%d): Can't load "
                      "cfgFile:" +
                      path + "\n"));
}

// Loads and queries of different handles on several threads: the loader's
// shared scratch buffers are guarded, so every thread reads its own values.
TEST_F(CfgTest, ConcurrentLoadsAndQueriesKeepTheirValues) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  std::vector<std::string> paths;
  // All files are written before any thread starts. Thread number and key index make each value
  // unique, for instance "value 2005" for thread 2 and key 5, so text leaking from another load is
  // noticed. Mixed case, quotes and padding make the loader lower and trim every entry.
  for (int t = 0; t < kThreads; ++t) {
    std::string text = "[Section_" + std::to_string(t) + "]\n";
    for (int k = 0; k < 40; ++k)
      text += "  KEY_" + std::to_string(k) + "  =  \"  value " + std::to_string(t * 1000 + k) +
              "  \"\n";
    paths.push_back(dir_.Write("c" + std::to_string(t) + ".ini", text));
  }
  // Threads only count their failures here; the single expectation runs after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by copy because the loop changes it while threads run. Everything else
    // is captured by reference, which works because all threads are joined before those locals go
    // away.
    threads.emplace_back([&, t] {
      std::string section = "section_" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        qvivs_sdk_utils_cfg_create_s prm{paths[t].c_str()};
        qvivs_sdk_utils_cfg_hdl hdl = nullptr;
        if (QVIVS_SDK_Utils_Cfg_Create(&hdl, &prm) != 0) {
          failures.fetch_add(1);
          // Without a handle there is nothing to query or delete in this round.
          continue;
        }
        for (int k = 0; k < 40; ++k) {
          std::string key = "Key_" + std::to_string(k);
          qvivs_sdk_utils_cfg_item_s item{
              section.c_str(), key.c_str(), QVIVS_SDK_UTILS_CFG_ITEM_STRING, {}};
          // The status is tested first, so the string is read only after a successful query.
          if (QVIVS_SDK_Utils_Cfg_Get(hdl, &item) != 0 ||
              std::string(item.value.str) != "value " + std::to_string(t * 1000 + k))
            failures.fetch_add(1);
        }
        if (QVIVS_SDK_Utils_Cfg_Delete(hdl) != 0) failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// --- randomized robustness ------------------------------------------------

// Random and truncated files, very long lines and NUL bytes: the loader
// either refuses the file or returns a consistent dictionary.
class IniRobustness : public ::testing::Test {
 protected:
  // A fixed default keeps runs repeatable. Base 0 lets the variable be decimal, octal or
  // hexadecimal. The standard distributions and the order of calls within an expression vary
  // between toolchains, so a seed replays the same files only with the same build setup.
  static uint32_t Seed() {
    const char* text = std::getenv("QV_TEST_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 20180919u;
  }

  // Six of the ten kinds each give one shaped line; the remaining four fall to the default, which
  // draws up to 40 characters rich in syntax marks.
  std::string RandomLine(std::mt19937& rng) {
    static const char kAlphabet[] = "abcXYZ019 \t=[]#;'\"\\:_-.x";
    std::uniform_int_distribution<int> kind(0, 9);
    // The array includes its terminating NUL, so the last usable index is its size minus 2.
    std::uniform_int_distribution<int> pick(0, sizeof(kAlphabet) - 2);
    std::uniform_int_distribution<int> short_length(0, 40);
    std::uniform_int_distribution<int> long_length(1000, 3000);
    switch (kind(rng)) {
      case 0:
        return "[" + Word(rng) + "]";
      case 1:
        return Word(rng) + " = " + Word(rng);
      case 2:
        return Word(rng) + " = \"" + Word(rng) + "\" ; c";
      case 3: {  // very long, around the limit
        // With a word of 0 to 12 characters and " = ", these lines are 1021 to 1041 characters
        // long, on both sides of the 1022 limit. The other half of the draws go up to 3000.
        std::uniform_int_distribution<int> near(1018, 1026);
        int length = kind(rng) < 5 ? near(rng) : long_length(rng);
        return Word(rng) + " = " + std::string(length, 'v');
      }
      case 4:  // continuation chains
        // The backslash joins whatever line is generated next, so several in a row build long
        // logical lines.
        return Word(rng) + " = " + Word(rng) + "\\";
      case 5: {  // NUL bytes
        std::string line = Word(rng) + " = " + Word(rng);
        // The line always holds at least " = ", so size() - 1 cannot wrap around.
        line[std::uniform_int_distribution<size_t>(0, line.size() - 1)(rng)] = '\0';
        return line;
      }
      default: {
        std::string line;
        int length = short_length(rng);
        for (int i = 0; i < length; ++i) line += kAlphabet[pick(rng)];
        return line;
      }
    }
  }

  // May return an empty word or one with blanks and capitals, which covers empty names, trimming
  // and lowering.
  std::string Word(std::mt19937& rng) {
    static const char kWordChars[] = "abcdefXYZ_019 ";
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> pick(0, sizeof(kWordChars) - 2);
    std::string word;
    for (int n = length(rng); n > 0; --n) word += kWordChars[pick(rng)];
    return word;
  }

  // The dictionary's invariants and a round of lookups over everything it
  // holds.
  void CheckDictionary(const qvu_ini::Dictionary* dict) {
    // Walks the slots directly and compares its own counts with what the dictionary reports. A
    // fatal assertion only leaves this function, so callers must check HasFatalFailure.
    int used = 0;
    int sections = 0;
    for (int i = 0; i < dict->size; ++i) {
      const char* key = dict->keys[i];
      if (key == nullptr) continue;
      ++used;
      ASSERT_LT(std::strlen(key), static_cast<size_t>(qvu_ini::kLineSize));
      for (const char* c = key; *c != '\0'; ++c)
        ASSERT_FALSE(std::isupper(static_cast<unsigned char>(*c))) << key;
      // A key without ":" is a section entry, and those carry no value.
      if (std::strchr(key, ':') == nullptr) {
        ++sections;
        EXPECT_EQ(dict->values[i], nullptr);
      } else {
        // A section name may itself hold ":" and then looks like a key.
        if (dict->values[i] != nullptr) {
          ASSERT_LE(std::strlen(dict->values[i]), static_cast<size_t>(qvu_ini::kLineSize));
        }
        // Compares pointers, not text: the lookup must arrive at this very slot, which would also
        // expose a duplicate key stored in two slots.
        EXPECT_EQ(qvu_ini::GetString(dict, key, nullptr), dict->values[i]);
      }
    }
    EXPECT_EQ(used, dict->n);
    EXPECT_EQ(qvu_ini::SectionCount(dict), sections);
    for (int s = 0; s < sections; ++s) ASSERT_NE(qvu_ini::SectionName(dict, s), nullptr);
  }

  TempDir dir_;
};

TEST_F(IniRobustness, RandomAndTruncatedFiles) {
  const uint32_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with QV_TEST_SEED)");
  std::mt19937 rng(seed);
  // Its text is not read; it takes the diagnostics of the many refused files.
  LoaderDiagnostics quiet;
  const int iterations = qv_test::UnderEmulator() ? 150 : 600;
  int loaded = 0;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    std::string text;
    int lines = std::uniform_int_distribution<int>(0, 30)(rng);
    for (int i = 0; i < lines; ++i) {
      text += RandomLine(rng);
      int ending = std::uniform_int_distribution<int>(0, 9)(rng);
      text += ending == 0 ? "\r\n" : "\n";
    }
    // Truncate at a random byte, often inside a line.
    if (!text.empty() && std::uniform_int_distribution<int>(0, 2)(rng) == 0)
      text.resize(std::uniform_int_distribution<size_t>(0, text.size())(rng));
    // Seven names are reused in turn, so the number of files does not grow with the iterations.
    std::string path = dir_.Write("r" + std::to_string(iteration % 7) + ".ini", text);
    DictPtr dict(qvu_ini::Load(path.c_str()));
    if (dict == nullptr) continue;
    ++loaded;
    CheckDictionary(dict.get());
    // Stops at the first broken dictionary and names the iteration, which together with the seed
    // identifies the input.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "iteration " << iteration;
      return;
    }
  }
  // The generator must exercise both outcomes.
  EXPECT_GT(loaded, iterations / 10);
  // With 600 iterations, more than 60 files must load and at least one must be refused.
  EXPECT_LT(loaded, iterations);
}

TEST_F(IniRobustness, RandomBytes) {
  // The offset gives this test a different random stream from the previous one under the same
  // setting.
  const uint32_t seed = Seed() + 1;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with QV_TEST_SEED)");
  std::mt19937 rng(seed);
  LoaderDiagnostics quiet;
  for (int iteration = 0; iteration < (qv_test::UnderEmulator() ? 60 : 250); ++iteration) {
    std::string text(std::uniform_int_distribution<size_t>(0, 6000)(rng), '\0');
    // Drawn as int and then cast, because uniform_int_distribution is not defined for char types.
    for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    DictPtr dict(qvu_ini::Load(dir_.Write("b.ini", text).c_str()));
    // Either outcome is accepted here, and no share of successful loads is required, since raw
    // bytes seldom form valid lines.
    if (dict != nullptr) CheckDictionary(dict.get());
    ASSERT_FALSE(HasFatalFailure()) << "iteration " << iteration;
  }
}

}  // namespace
