/*
 * Checks how a list of names with optional tags and indexes becomes one dense run of ids, and how
 * Collection stores items by those ids. Make() builds the shared TagMap that most tests start
 * from; they look up ids by tag and index and then go the other way, while the error cases compare
 * the exact status. The last tests cover a separate mapping, from sync policy words to handler
 * names.
 */
#include "util/tag_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/collection.h"
#include "qv_test/death_test.h"
#include "util/sync_policy.h"

namespace qvpipe {
namespace tool {
namespace {

using Names = std::vector<std::string>;

// EXPECT_TRUE lets the test run on after a failure, so a refused list comes back as null and
// callers assert on the pointer before they use it.
std::shared_ptr<TagMap> Make(const Names& names) {
  StatusOr<std::shared_ptr<TagMap>> made = TagMap::MakeFromNames(names);
  EXPECT_TRUE(made.ok()) << made.status();
  return made.ok() ? *made : nullptr;
}

TEST(TagMapTest, EmptyList) {
  auto map = Make({});
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->NumEntries(), 0);
  EXPECT_TRUE(map->Mapping().empty());
  EXPECT_TRUE(map->Names().empty());
  EXPECT_EQ(map->GetId("", 0), -1);
}

TEST(TagMapTest, BareNamesInListOrderThenTagsInTagOrder) {
  auto map = Make({"b", "VIDEO:x", "a", "AUDIO:1:z", "AUDIO:0:y"});
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->NumEntries(), 5);
  // The empty tag sorts first, then AUDIO before VIDEO.
  EXPECT_EQ(map->Names(), (Names{"b", "a", "y", "z", "x"}));
  // An id is the tag's first id plus the index. The two bare names share the empty tag and take 0
  // and 1, so AUDIO starts at 2 and its index 1 is 2 + 1 = 3, although "AUDIO:1:z" was listed
  // first.
  EXPECT_EQ(map->GetId("", 0), 0);
  EXPECT_EQ(map->GetId("", 1), 1);
  EXPECT_EQ(map->GetId("AUDIO", 0), 2);
  EXPECT_EQ(map->GetId("AUDIO", 1), 3);
  EXPECT_EQ(map->GetId("VIDEO", 0), 4);
  EXPECT_EQ(map->Mapping().at("AUDIO").id, 2);
  EXPECT_EQ(map->Mapping().at("AUDIO").count, 2);
}

TEST(TagMapTest, IdsFollowTagOrderNotListOrder) {
  auto map = Make({"B:x", "A:y"});
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetId("A", 0), 0);
  EXPECT_EQ(map->GetId("B", 0), 1);
  EXPECT_EQ(map->Names(), (Names{"y", "x"}));
}

TEST(TagMapTest, GetIdAndLocateIdBounds) {
  auto map = Make({"A:0:p", "A:1:q", "C:r"});
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetId("A", 2), -1);
  EXPECT_EQ(map->GetId("A", -1), -1);
  EXPECT_EQ(map->GetId("B", 0), -1);
  EXPECT_EQ(map->LocateId(1), (std::pair<std::string, int>("A", 1)));
  EXPECT_EQ(map->LocateId(2), (std::pair<std::string, int>("C", 0)));
  // The valid ids are 0 to 2, so 3 is one past the end. The empty tag is also a real tag, so it is
  // the index -1 that marks a failed lookup.
  EXPECT_EQ(map->LocateId(map->NumEntries()), (std::pair<std::string, int>("", -1)));
  EXPECT_EQ(map->LocateId(-1), (std::pair<std::string, int>("", -1)));
}

struct ErrorCase {
  const char* name;
  Names names;
  int32_t code;
  std::string message;
};

class TagMapErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TagMapErrorTest, Refused) {
  const ErrorCase& c = GetParam();
  StatusOr<std::shared_ptr<TagMap>> made = TagMap::MakeFromNames(c.names);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.status().code(), c.code);
  EXPECT_EQ(made.status().message(), c.message);
}

// "A:x" without an index means index 0, so "A:y" collides with it. "A:1:x" leaves index 0 open,
// and the message lists the hole together with the name that was given. A name that does not parse
// keeps the parser's own code and text, with no "; " in front.
INSTANTIATE_TEST_SUITE_P(
    Table, TagMapErrorTest,
    ::testing::Values(
        ErrorCase{"repeated_index",
                  {"A:x", "A:y"},
                  -9,
                  "; tag \"A\" index 0 already had a name \"x\" but is being reassigned a name "
                  "\"y\"\n"},
        ErrorCase{"missing_index",
                  {"A:1:x"},
                  -9,
                  "; Not all indexes were assigned names.  Tag \"A\" has the following:\nindex 0 "
                  "name <missing>\nindex 1 name \"x\"\n\n"},
        ErrorCase{"parse_error_unchanged",
                  {"ok", "bad-name"},
                  -3,
                  "TAG:index:name is invalid, \"bad-name\" does not match "
                  "\"([A-Z_][A-Z0-9_]*:((0|[1-9][0-9]*):)?)?[a-zA-Z_.][a-zA-Z0-9_.]*\" "
                  "(examples: \"TAG:name\" \"VIDEO:2:name_b\", \"longer_name\")."}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// After the first entry index 0 is still open, so gaps can be judged only once the whole list has
// been read.
TEST(TagMapTest, ExplicitIndexesInAnyOrder) {
  auto map = Make({"A:1:x", "A:0:y"});
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Mapping().at("A").id, 0);
  EXPECT_EQ(map->Mapping().at("A").count, 2);
  EXPECT_EQ(map->Names(), (Names{"y", "x"}));
}

TEST(CollectionTest, ItemsByIdAndByTag) {
  Collection<int> collection(Make({"A:0:p", "A:1:q", "b"}));
  EXPECT_EQ(collection.BeginId(), 0);
  EXPECT_EQ(collection.EndId(), 3);
  EXPECT_EQ(collection.NumEntries(), 3);
  // Get() gives a reference to the stored item. The bare "b" has id 0, then come p with 1 and q
  // with 2, so tag A at index 1 must read 2 * 10 = 20.
  for (int id = collection.BeginId(); id < collection.EndId(); ++id) collection.Get(id) = id * 10;
  EXPECT_EQ(collection.Get("A", 1), 20);
  EXPECT_EQ(collection.Get("", 0), 0);
}

TEST(CollectionDeathTest, OutOfRangeAndMissingTagAreFatal) {
  qv_test::UseRobustDeathTestStyle();
  Collection<int> empty(Make({}));
  // EXPECT_DEATH runs the statement in a child process, so several fatal calls fit in one test. In
  // an empty collection BeginId and EndId are both 0 and even id 0 fails the upper bound.
  EXPECT_DEATH(empty.Get(0), "Check failed: \\(id\\)<\\(EndId\\(\\)\\)  Check failed id < EndId");
  Collection<int> one(Make({"a"}));
  EXPECT_DEATH(one.Get(-1),
               "Check failed: \\(BeginId\\(\\)\\)<=\\(id\\)  Check failed BeginId\\(\\) <= id");
  EXPECT_DEATH(one.Get("T", 3), "\\] Failed to get tag \" T \" index  3");
}

TEST(SyncPolicyTest, MapsTheFourWords) {
  EXPECT_EQ(GetIshNameFromSyncPolicy("async"), "ImmediateInputStreamHandler");
  EXPECT_EQ(GetIshNameFromSyncPolicy("sync_set"), "IntraFrameSyncSet");
  EXPECT_EQ(GetIshNameFromSyncPolicy("sync_set_sort"), "IntraFrameSyncSetSort");
  EXPECT_EQ(GetIshNameFromSyncPolicy("sync_all"), "DefaultInputStreamHandler");
}

TEST(SyncPolicyDeathTest, OtherWordsAreFatal) {
  qv_test::UseRobustDeathTestStyle();
  // The match is case-sensitive: the capital A alone makes this word unknown.
  EXPECT_DEATH(GetIshNameFromSyncPolicy("Async"),
               "Check failed: false  invalid sync_policy, only support "
               "async/sync_set/sync_set_sort/sync_all");
}

}  // namespace
}  // namespace tool
}  // namespace qvpipe
