/*
 * Checks language-code lookups against two separate tables, selected by the keys lan_src and
 * lan_dst. The tests cover the match result, the exact log lines a lookup leaves behind, and
 * lookups made from several threads at once. Captured lines are drained between lookups, so each
 * comparison sees only the lines of the call before it.
 */
#include "business_steps/biz_language_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ox_test_fixture.h"

namespace biz_language_tables_test {

using Lines = std::vector<ox_test::LogLine>;

using BizLanguageTablesTest = ox_test::OxLogTest;

TEST_F(BizLanguageTablesTest, LookupTable) {
  struct Case {
    const char* key;
    std::string code;
    bool found;
  };
  // Case is ignored, but nothing else is normalised: an underscore, a trailing space or a bare
  // "es" misses. The fr-fr pair shows that a source language need not be a target.
  const std::vector<Case> cases = {
      {"lan_src", "es-es", true},  {"lan_src", "ES-ES", true},  {"lan_src", "Zh-Cn", true},
      {"lan_src", "es", false},    {"lan_src", "es_es", false}, {"lan_src", "es-es ", false},
      {"lan_src", "", false},      {"lan_src", "fr-fr", true},  {"lan_dst", "fr-fr", false},
      {"lan_dst", "EN-US", true},  {"lan_dst", "zh-cn", true},  {"lan_dst", "ar-sa", false},
  };
  SetLevel(ALG_LOG_FATAL);
  for (const auto& c : cases) {
    EXPECT_EQ(BizLanguageSupported(c.key, c.code), c.found) << c.key << " " << c.code;
  }
  EXPECT_EQ(BizSourceLanguages().size(), 11u);
  EXPECT_EQ(BizTargetLanguages().size(), 2u);
}

TEST_F(BizLanguageTablesTest, AMissListsTheTableInCodeOrder) {
  // Drops lines captured so far, so that index 0 below is the lookup's own first line.
  TakeLines();
  EXPECT_FALSE(BizLanguageSupported("lan_src", "XX-yy"));
  const Lines lines = TakeLines();
  // 14 is one Debug line, two Error headings and 11 table rows, at indices 3 to 13. The assertion
  // is fatal because the indexing below relies on this size.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], (ox_test::LogLine{"Debug", "BizLLMTRANSLATE lan_src \"xx-yy\"\n"}));
  EXPECT_EQ(lines[1], (ox_test::LogLine{"Error", "BizLLMTRANSLATE lan_src \"xx-yy\" not found\n"}));
  EXPECT_EQ(lines[2], (ox_test::LogLine{"Error", "BizLLMTRANSLATE lan_src supported : \n"}));
  EXPECT_EQ(lines[3], (ox_test::LogLine{"Error", "\t \"ar-sa\": \"Arabic\"\n"}));
  EXPECT_EQ(lines[7], (ox_test::LogLine{"Error", "\t \"fr-fr\": \"French\"\n"}));
  EXPECT_EQ(lines[11], (ox_test::LogLine{"Error", "\t \"pt-pt\": \"Portuguese\"\n"}));
  EXPECT_EQ(lines[13], (ox_test::LogLine{"Error", "\t \"zh-cn\": \"Chinese\"\n"}));

  EXPECT_FALSE(BizLanguageSupported("lan_dst", "fr-FR"));
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "BizLLMTRANSLATE lan_dst \"fr-fr\"\n"},
                                {"Error", "BizLLMTRANSLATE lan_dst \"fr-fr\" not found\n"},
                                {"Error", "BizLLMTRANSLATE lan_dst supported : \n"},
                                {"Error", "\t \"en-us\": \"English\"\n"},
                                {"Error", "\t \"zh-cn\": \"Chinese\"\n"}}));
  // A hit logs just the Debug line, with the code already lower-cased.
  EXPECT_TRUE(BizLanguageSupported("lan_dst", "zh-CN"));
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "BizLLMTRANSLATE lan_dst \"zh-cn\"\n"}}));
}

TEST_F(BizLanguageTablesTest, ConcurrentLookups) {
  SetLevel(ALG_LOG_FATAL);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 500; ++i) {
        // Adding t staggers the threads: at i = 0, thread 0 looks up "DE-de" while thread 1 looks
        // up "it-IT".
        if (!BizLanguageSupported("lan_src", (i + t) % 2 == 0 ? "DE-de" : "it-IT")) ++wrong;
        if (BizLanguageSupported("lan_dst", "de-de")) ++wrong;
      }
    });
  }
  // Joining first makes the count final and keeps wrong alive while the threads hold a reference
  // to it.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace biz_language_tables_test
