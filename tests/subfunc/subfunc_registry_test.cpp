// The sub-function registry: keys, later registrations and lookups.
#include <algorithm>
#include <iterator>
#include <string>

#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

// Checks the registry that maps string keys to factories from both sides against the list of known
// keys, then what a repeated key does and how strict lookups are. The tests share one map, so a
// key registered by one test can still be there for the next. The two factories here are only
// compared by address, to tell which registration the map holds.
FuncBase* MakeFirstTwice() { return nullptr; }
FuncBase* MakeSecondTwice() { return new FuncBase(); }

bool IsListedKey(const std::string& key) {
  return std::find(std::begin(kSubfuncClassKeys), std::end(kSubfuncClassKeys), key) !=
         std::end(kSubfuncClassKeys);
}

TEST(SubfuncRegistryTest, EveryRegisteredClassHasAListedKey) {
  RegisterTestSubfuncs();
  const std::vector<std::string>& test_keys = TestKeys();
  for (const auto& entry : SubfuncClassMap()) {
    const bool test_key =
        std::find(test_keys.begin(), test_keys.end(), entry.first) != test_keys.end();
    // QV_TEST_TWICE, registered further down, is not taken back out, so the prefix is exempt as
    // well and test order does not matter.
    if (test_key || entry.first.rfind("QV_TEST_", 0) == 0) continue;
    EXPECT_TRUE(IsListedKey(entry.first)) << entry.first;
    EXPECT_NE(entry.second, nullptr) << entry.first;
  }
}

// The other way: a dropped registration of any listed key fails here.
TEST(SubfuncRegistryTest, EveryListedKeyIsRegistered) {
  // A key added to the list needs this count raised too.
  ASSERT_EQ(std::size(kSubfuncClassKeys), 36u);
  for (const std::string key : kSubfuncClassKeys) {
    EXPECT_NE(FindSubfuncFactory(key), nullptr) << key;
  }
}

TEST(SubfuncRegistryTest, SecondRegistrationOfAKeyWins) {
  RegisterSubfuncClass("QV_TEST_TWICE", &MakeFirstTwice);
  RegisterSubfuncClass("QV_TEST_TWICE", &MakeSecondTwice);
  EXPECT_EQ(FindSubfuncFactory("QV_TEST_TWICE"), &MakeSecondTwice);
}

TEST(SubfuncRegistryTest, LookupIsExactAndNeverInserts) {
  RegisterTestSubfuncs();
  // Taken after registering, so that only the lookups below could change it.
  const size_t size = SubfuncClassMap().size();
  for (const char* key : {"QV_TEST_RECORDING ", "qv_test_recording", " QV_TEST_RECORDING",
                          "SUBFUNC_IQA ", "subfunc_iqa", "", "QV_TEST_ABSENT"}) {
    EXPECT_EQ(FindSubfuncFactory(key), nullptr) << '"' << key << '"';
  }
  EXPECT_EQ(SubfuncClassMap().size(), size);
  EXPECT_NE(FindSubfuncFactory(kRecordingKey), nullptr);
}

}  // namespace
}  // namespace subfunc_test
