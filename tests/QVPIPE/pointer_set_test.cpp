#include "util/pointer_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace qvpipe {
namespace {

using internal::PointerSet;

std::vector<const int*> Members(const PointerSet<int>& set) {
  std::vector<const int*> members;
  set.ForEach([&](const int* value) { members.push_back(value); });
  std::sort(members.begin(), members.end());
  return members;
}

TEST(PointerSetTest, InsertsOnceErasesOnceAndRefusesNull) {
  int values[3] = {};
  PointerSet<int> set;
  EXPECT_FALSE(set.Contains(&values[0]));
  EXPECT_FALSE(set.Erase(&values[0]));
  EXPECT_TRUE(set.Insert(&values[0]));
  EXPECT_FALSE(set.Insert(&values[0]));
  EXPECT_TRUE(set.Insert(&values[2]));
  EXPECT_FALSE(set.Insert(nullptr));
  EXPECT_FALSE(set.Contains(nullptr));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.Erase(&values[0]));
  EXPECT_FALSE(set.Erase(&values[0]));
  EXPECT_FALSE(set.Contains(&values[0]));
  EXPECT_TRUE(set.Contains(&values[2]));
  EXPECT_EQ(Members(set), std::vector<const int*>{&values[2]});
}

// Random inserts and erases against std::set, with few distinct pointers so
// that runs of neighbouring slots form, wrap around the table's end and are
// broken up by erases; then past several growths.
TEST(PointerSetTest, AgreesWithAnOrderedSetThroughErasesInsideRunsAndGrowth) {
  struct Case {
    size_t distinct;
    int operations;
  };
  for (const Case c : {Case{12, 20000}, Case{40, 20000}, Case{3000, 40000}}) {
    SCOPED_TRACE(c.distinct);
    std::vector<int> storage(c.distinct);
    std::mt19937 random(static_cast<unsigned>(c.distinct));
    std::uniform_int_distribution<size_t> pick(0, c.distinct - 1);
    PointerSet<int> set;
    std::set<const int*> model;
    for (int op = 0; op < c.operations; ++op) {
      const int* value = &storage[pick(random)];
      // Erase a little more often than insert once the set is half full.
      const bool erase = random() % 100 < (model.size() * 2 > c.distinct ? 60u : 40u);
      if (erase) {
        ASSERT_EQ(set.Erase(value), model.erase(value) == 1) << op;
      } else {
        ASSERT_EQ(set.Insert(value), model.insert(value).second) << op;
      }
      ASSERT_EQ(set.size(), model.size()) << op;
      if (c.distinct > 64 && op % 97 != 0) continue;
      // Every member still found: an erase that broke a run hides a later one.
      for (const int* member : model) ASSERT_TRUE(set.Contains(member)) << op;
      ASSERT_EQ(Members(set), std::vector<const int*>(model.begin(), model.end())) << op;
    }
  }
}

}  // namespace
}  // namespace qvpipe
