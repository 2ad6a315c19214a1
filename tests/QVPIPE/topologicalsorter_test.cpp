#include "deps/topologicalsorter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

#include "qv_test/death_test.h"

namespace qvpipe {
namespace topologicalsorter_test {

struct SortCase {
  const char* name;
  int num_nodes;
  std::vector<std::pair<int, int>> edges;
  std::vector<int> order;  // handed out before the end or the cycle
  std::vector<int> cycle;  // empty: the traversal ends without a cycle
};

void PrintTo(const SortCase& c, std::ostream* out) { *out << c.name; }

class TopologicalSorterTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(TopologicalSorterTest, HandsOutReadyNodesSmallestFirstThenEndsOrReportsACycle) {
  const SortCase& c = GetParam();
  TopologicalSorter sorter(c.num_nodes);
  for (const auto& [from, to] : c.edges) sorter.AddEdge(from, to);
  std::vector<int> order;
  int node = -1;
  bool cyclic = true;
  std::vector<int> cycle = {99};
  while (sorter.TakeNext(&node, &cyclic, &cycle)) {
    EXPECT_FALSE(cyclic);
    order.push_back(node);
    ASSERT_LE(order.size(), static_cast<size_t>(c.num_nodes));
  }
  EXPECT_EQ(order, c.order);
  EXPECT_EQ(cyclic, !c.cycle.empty());
  if (!c.cycle.empty()) {
    EXPECT_EQ(cycle, c.cycle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TopologicalSorterTest,
    ::testing::Values(
        SortCase{"no_edges", 3, {}, {0, 1, 2}, {}}, SortCase{"zero_nodes", 0, {}, {}, {}},
        SortCase{"two_into_zero", 3, {{2, 0}, {1, 0}}, {1, 2, 0}, {}},
        SortCase{"cycle_after_the_source", 3, {{0, 1}, {1, 2}, {2, 1}}, {0}, {1, 2}},
        // Counted once: after 0 is handed out, 1 has no predecessor left.
        SortCase{"repeated_edge", 3, {{0, 1}, {0, 1}, {2, 0}}, {2, 0, 1}, {}},
        SortCase{"self_edge_last", 4, {{3, 3}}, {0, 1, 2}, {3}},
        // The cycle is the part of the path from the re-entered node on.
        SortCase{
            "cycle_behind_a_tail", 4, {{0, 1}, {1, 2}, {2, 3}, {3, 1}, {0, 2}}, {0}, {1, 2, 3}},
        // Found from node 0, which leads into the cycle but is not in it.
        SortCase{
            "cycle_entered_from_outside", 4, {{0, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 0}}, {}, {1, 2}},
        // Node 0's edge is gone once it is handed out: the walk starts at 1.
        SortCase{"handed_out_edges_are_gone", 3, {{0, 2}, {1, 2}, {2, 1}}, {0}, {1, 2}},
        SortCase{"chain_against_numbering", 4, {{3, 2}, {2, 1}, {1, 0}}, {3, 2, 1, 0}, {}}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

TEST(TopologicalSorterTest, EndedTraversalKeepsAnsweringFalseWithoutACycle) {
  TopologicalSorter sorter(1);
  int node = -1;
  bool cyclic = true;
  std::vector<int> cycle;
  ASSERT_TRUE(sorter.TakeNext(&node, &cyclic, &cycle));
  EXPECT_EQ(node, 0);
  EXPECT_FALSE(sorter.TakeNext(&node, &cyclic, &cycle));
  EXPECT_FALSE(cyclic);
  EXPECT_FALSE(sorter.TakeNext(&node, &cyclic, &cycle));
  EXPECT_FALSE(cyclic);
}

TEST(TopologicalSorterDeathTest, NegativeCountAndLateOrOutOfRangeEdgesAreFatal) {
  qv_test::UseRobustDeathTestStyle();
  EXPECT_DEATH(TopologicalSorter(-1), "Check failed: \\(num_nodes_\\)>=\\(0\\) ");
  const char* kEdgeCheck =
      "Check failed: !traversal_started_ && from < num_nodes_ && to < num_nodes_ && from >= 0 "
      "&& to >= 0 ";
  EXPECT_DEATH(
      {
        TopologicalSorter sorter(2);
        int node = 0;
        bool cyclic = false;
        std::vector<int> cycle;
        sorter.TakeNext(&node, &cyclic, &cycle);
        sorter.AddEdge(0, 1);
      },
      kEdgeCheck);
  EXPECT_DEATH(TopologicalSorter(2).AddEdge(0, 2), kEdgeCheck);
  EXPECT_DEATH(TopologicalSorter(2).AddEdge(-1, 1), kEdgeCheck);
}

}  // namespace topologicalsorter_test
}  // namespace qvpipe
