/*
 * Pins the contents of the name tables and prompt texts that other code looks up by code or key.
 * The two name tables are checked by one loop over accessor functions, then compared with the
 * copies nested in the function table under 1 and 9. A string read during static initialisation
 * shows that the accessors work before main. The prompts are checked by byte length, encoding and
 * closing lines, so an edit to a prompt needs new numbers here.
 */
#include "engine/sub_func_name_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataloaders/dataloader_llm.h"

namespace sub_func_name_tables_test {

// A reader in a static initialiser of this unit: the tables are complete
// whatever the order in which units start.
const std::string g_read_at_load = FuncSubFuncNameMap().at(1).at(6);

struct NameTableCase {
  const char* label;
  // A function rather than a reference, so the table is fetched when the test runs.
  const SubFuncNameTable& (*table)();
  const char* prefix;
};

const NameTableCase kNameTables[] = {
    {"Water", &WaterSubFuncNameMap, "QVIVS_ALG_SUB_FUNC_WATER_"},
    {"Text", &TextSubFuncNameMap, "QVIVS_ALG_SUB_FUNC_TEXT_"},
};

TEST(SubFuncNameTablesTest, NameTablesHoldCodesZeroToFifteenOnly) {
  for (const NameTableCase& table : kNameTables) {
    SCOPED_TRACE(table.label);
    const SubFuncNameTable& names = table.table();
    // Sixteen entries, together with finding each code from 0 to 15 below, leave no room for
    // another key.
    EXPECT_EQ(names.size(), 16u);
    for (int32_t code = 0; code < 16; ++code) {
      auto found = names.find(code);
      ASSERT_NE(found, names.end()) << code;
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test.
      EXPECT_EQ(found->second.rfind(table.prefix, 0), 0u) << found->second;
    }
    EXPECT_EQ(names.count(16), 0u);
    EXPECT_EQ(names.count(-1), 0u);
    EXPECT_EQ(names.at(0), std::string(table.prefix) + "UNKNOW");
  }
  EXPECT_EQ(WaterSubFuncNameMap().at(15), "QVIVS_ALG_SUB_FUNC_WATER_FOAM");
  EXPECT_EQ(TextSubFuncNameMap().at(15), "QVIVS_ALG_SUB_FUNC_TEXT_OBJECT_NUMBER");
}

TEST(SubFuncNameTablesTest, FunctionTableHoldsCopiesOfTheWaterAndTextTables) {
  const FuncNameTable& functions = FuncSubFuncNameMap();
  ASSERT_EQ(functions.size(), 2u);
  ASSERT_EQ(functions.count(1), 1u);
  ASSERT_EQ(functions.count(9), 1u);
  EXPECT_EQ(functions.at(9).at(3), "QVIVS_ALG_SUB_FUNC_TEXT_LED");
  EXPECT_EQ(functions.at(1), WaterSubFuncNameMap());
  EXPECT_EQ(functions.at(9), TextSubFuncNameMap());
  // Equal contents at different addresses: the nested tables are separate objects.
  EXPECT_NE(&functions.at(1), &WaterSubFuncNameMap());
  EXPECT_NE(&functions.at(9), &TextSubFuncNameMap());
  EXPECT_EQ(g_read_at_load, "QVIVS_ALG_SUB_FUNC_WATER_SEWAGE");
}

TEST(SubFuncNameTablesTest, SceneTableIsEmpty) { EXPECT_TRUE(SceneSubSceneNameMap().empty()); }

// True when `text` is a sequence of whole UTF-8 characters.
bool IsValidUtf8(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t extra = 0;
    if (lead >= 0xF0 && lead < 0xF8) {
      extra = 3;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      // A lead byte from 0xE0 to 0xEF announces two more bytes. For E4 BD A0, extra is 2 and the
      // position moves on by 3.
      extra = 2;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1;
    } else if (lead >= 0x80) {
      // Catches 0x80 to 0xC1, stray continuation bytes and leads of overlong forms, and 0xF8
      // upwards. Lower bytes are ASCII and keep extra at 0.
      return false;
    }
    // Rejects a character cut off by the end: with E4 BD alone, 2 bytes remain and extra is 2. It
    // also keeps the loop below inside the text.
    if (text.size() - at <= extra) return false;
    for (size_t i = 1; i <= extra; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += extra + 1;
  }
  return true;
}

TEST(PromptTextMapTest, PromptsInKeyOrderWithTheirLengthsAndEndings) {
  struct Expected {
    const char* key;
    size_t bytes;
    char last;
  };
  const Expected expected[] = {
      {"prompt_behaviors", 167, '\''}, {"prompt_func", 712, '\n'}, {"prompt_objdet", 144, '\''}};
  const PromptTextTable& prompts = PromptTextMap();
  // Must hold before the loop, which indexes the three expected entries by position.
  ASSERT_EQ(prompts.size(), 3u);
  size_t i = 0;
  for (const auto& prompt : prompts) {
    SCOPED_TRACE(prompt.first);
    EXPECT_EQ(prompt.first, expected[i].key);
    EXPECT_EQ(prompt.second.size(), expected[i].bytes);
    EXPECT_TRUE(IsValidUtf8(prompt.second));
    EXPECT_EQ(prompt.second.back(), expected[i].last);
    ++i;
  }
  // The output-format lines close the two extraction prompts.
  EXPECT_NE(
      prompts.at("prompt_behaviors").find("'person1:behavior1,behavior2\nperson2:behavior3\n'"),
      std::string::npos);
  EXPECT_NE(prompts.at("prompt_objdet").find("'entity1:attr1,attr2\nentity2:attr3\n'"),
            std::string::npos);
}

}  // namespace sub_func_name_tables_test
