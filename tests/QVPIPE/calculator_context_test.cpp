/*
 * Tests what a calculator is given to work with: the defaults of its base class, the context
 * handed to each invocation, the node state behind that context, and the manager that hands
 * contexts out. Plain tests build a context directly from a NodeFixture's state and the tag maps
 * made by Streams. Manager tests call Start first, which initializes the manager and prepares it
 * for a run before a context is requested. A serial node reuses one default context, while a
 * parallel node keeps one per timestamp in flight. Death tests match the text of the failed check.
 */
#include "calculator/calculator_context.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator_base.h"
#include "calculator/calculator_context_manager.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace calculator_context_test {

// The names must form a valid tag map, because the expectation does not stop the function before
// it dereferences the result. An empty list gives a map without entries.
std::shared_ptr<tool::TagMap> Streams(const std::vector<std::string>& names) {
  StatusOr<std::shared_ptr<tool::TagMap>> map = tool::TagMap::MakeFromNames(names);
  EXPECT_TRUE(map.ok()) << map.status();
  return *map;
}

class PassCalculator : public CalculatorBase {
 public:
  Status Process(CalculatorContext*) override { return OkStatus(); }
};

// Member order matters: config is declared before state, so it exists when the state's constructor
// reads it and is destroyed after the state.
struct NodeFixture {
  NodeFixture() : state("n", 3, "Pass", config) {}
  GraphConfig_Node config;
  CalculatorState state;
};

TEST(CalculatorBaseTest, DefaultControlIsUnimplementedWithoutText) {
  PassCalculator calculator;
  // The default refuses a command with a bare code and no text, while the default Open and Close
  // accept even a null context.
  const Status status = calculator.Control(5, nullptr);
  EXPECT_EQ(status.code(), -12);
  EXPECT_EQ(status.message(), "");
  EXPECT_TRUE(calculator.Open(nullptr).ok());
  EXPECT_TRUE(calculator.Close(nullptr).ok());
}

TEST(CalculatorBaseTest, SourceOrderIsTheEarliestOutputBound) {
  NodeFixture node;
  PassCalculator calculator;
  CalculatorContext none(&node.state, Streams({}), Streams({}));
  // With no outputs there is no bound to take the minimum of, so the result is the latest possible
  // timestamp.
  EXPECT_EQ(calculator.SourceProcessOrder(&none), Timestamp::Max());

  CalculatorContext two(&node.state, Streams({}), Streams({"a", "b"}));
  OutputStreamSpec spec;
  for (int id = 0; id < 2; ++id) two.Outputs().Get(id).SetSpec(&spec);
  // Bounds compare by value only within the same round, so they take the flag that
  // Timestamp::Max() carries.
  const int32_t flag = Timestamp::Max().RoundFlag();
  two.Outputs().Get(0).Reset(Timestamp::CreateNoErrorChecking(40, flag), false);
  two.Outputs().Get(1).Reset(Timestamp::CreateNoErrorChecking(25, flag), false);
  EXPECT_EQ(calculator.SourceProcessOrder(&two).Value(), 25);
  // A bound of the other round is earlier only with a larger raw value.
  two.Outputs().Get(0).Reset(Timestamp::CreateNoErrorChecking(40, 1 - flag), false);
  two.Outputs().Get(1).Reset(Timestamp::CreateNoErrorChecking(30, 1 - flag), false);
  // Neither 40 nor 30 is larger than the raw value of Max(), so neither bound counts as earlier.
  EXPECT_EQ(calculator.SourceProcessOrder(&two), Timestamp::Max());
}

TEST(CalculatorContextTest, OptionsAreCreatedOnTheStatesCopyOnly) {
  GraphConfig graph;
  GraphConfig_Node* graph_node = graph.add_node();
  CalculatorState state("n", 0, "Pass", *graph_node);
  CalculatorContext context(&state, Streams({"in"}), Streams({}));
  // Options() creates a missing record in the state's own copy of the config. The graph node stays
  // without options, although the state still names it as its source.
  EXPECT_FALSE(context.Options().FindDistribution());
  EXPECT_FALSE(graph_node->has_calculator_options());
  EXPECT_EQ(state.NodeConfigSource(), graph_node);
  EXPECT_EQ(context.NodeName(), "n");
  EXPECT_EQ(context.Inputs().NumEntries(), 1);
  EXPECT_EQ(context.Outputs().NumEntries(), 0);

  // An existing record is the graph node's own (shared by the copy).
  graph_node->mutable_calculator_options()->GetExtensionDis("DistributionOptions::ext");
  // This state is made after the record exists; one made earlier would have created a record of
  // its own.
  CalculatorState sharing("m", 1, "Pass", *graph_node);
  CalculatorContext shared(&sharing, Streams({}), Streams({}));
  EXPECT_EQ(&shared.Options(), &graph_node->calculator_options());
}

TEST(CalculatorContextTest, SetOffsetReachesEveryOutput) {
  NodeFixture node;
  CalculatorContext context(&node.state, Streams({}), Streams({"a", "b"}));
  // One spec per output: the offset is checked on the first and the flag on the second, so
  // stopping after one output would fail.
  OutputStreamSpec specs[2];
  for (int id = 0; id < 2; ++id) context.Outputs().Get(id).SetSpec(&specs[id]);
  context.SetOffset(7);
  EXPECT_EQ(specs[0].offset, 7);
  EXPECT_TRUE(specs[1].offset_enabled);
}

TEST(CalculatorStateTest, SidePacketsAndRunReferences) {
  NodeFixture node;
  node.state.SetSidePacket("p", Packet().SetTimestamp(Timestamp(1)));
  // A second packet under the same name replaces the first.
  node.state.SetSidePacket("p", Packet().SetTimestamp(Timestamp(2)));
  EXPECT_EQ(node.state.SidePackets().at("p").timestamp().Value(), 2);
  int counter_factory = 0;
  node.state.SetRunReference(2, &counter_factory);
  EXPECT_EQ(node.state.RunReference(2), &counter_factory);
  // The state holds a bare address, so it is cleared between runs lest the next run use an object
  // of the last one.
  node.state.ResetBetweenRuns();
  EXPECT_EQ(node.state.RunReference(2), nullptr);
}

TEST(CalculatorContextDeathTest, ContextWithoutStateHasNoName) {
  qv_test::UseRobustDeathTestStyle();
  // A null state is accepted here; the check fires only when the name is read.
  CalculatorContext context(nullptr, Streams({}), Streams({}));
  EXPECT_DEATH(context.NodeName(), "Check failed: calculator_state_ ");
}

// ---- Context manager ----

class ContextManagerTest : public ::testing::Test {
 protected:
  void Start(bool parallel) {
    manager_.Initialize(&node_.state, Streams({"in"}), Streams({"out"}), parallel);
    ASSERT_TRUE(manager_
                    .PrepareForRun([this](CalculatorContext*) {
                      ++setups_;
                      return OkStatus();
                    })
                    .ok());
  }

  NodeFixture node_;
  // Declared after node_, whose state it is given, so that it is destroyed first.
  CalculatorContextManager manager_;
  int setups_ = 0;
};

TEST_F(ContextManagerTest, SerialNodeUsesTheDefaultContextForEveryTimestamp) {
  Start(false);
  CalculatorContext* first = manager_.PrepareCalculatorContext(Timestamp(1));
  EXPECT_EQ(first, manager_.GetDefaultCalculatorContext());
  EXPECT_EQ(manager_.PrepareCalculatorContext(Timestamp(2)), first);
  // Only contexts made for parallel runs count as active.
  EXPECT_FALSE(manager_.HasActiveContexts());
  EXPECT_EQ(setups_, 1);
}

TEST_F(ContextManagerTest, ParallelContextsAreOrderedAndReused) {
  Start(true);
  CalculatorContext* twenty = manager_.PrepareCalculatorContext(Timestamp(20));
  CalculatorContext* ten = manager_.PrepareCalculatorContext(Timestamp(10));
  EXPECT_NE(twenty, ten);
  EXPECT_EQ(setups_, 3);  // the default context and two new ones
  Timestamp front;
  // The front is the smallest timestamp, not the first one prepared: 20 came before 10.
  EXPECT_EQ(manager_.GetFrontCalculatorContext(&front), ten);
  EXPECT_EQ(front.Value(), 10);
  // Recycling takes the front context, that of 10, out of the active ones. Timestamp 30 then gets
  // the same object without another setup.
  manager_.RecycleCalculatorContext();
  EXPECT_EQ(manager_.GetFrontCalculatorContext(&front), twenty);
  EXPECT_EQ(front.Value(), 20);
  EXPECT_EQ(manager_.PrepareCalculatorContext(Timestamp(30)), ten);
  EXPECT_EQ(setups_, 3);
  EXPECT_TRUE(manager_.HasActiveContexts());
}

TEST_F(ContextManagerTest, TimestampQueueOperations) {
  Start(false);
  CalculatorContext* context = manager_.GetDefaultCalculatorContext();
  manager_.PushInputTimestampToContext(context, Timestamp(1));
  manager_.PushInputTimestampToContext(context, Timestamp(2));
  EXPECT_EQ(context->InputTimestamp().Value(), 1);
  manager_.PopInputTimestampFromContext(context);
  EXPECT_EQ(context->InputTimestamp().Value(), 2);
  manager_.PushInputTimestampToContext(context, Timestamp(3));
  // 2 and 3 are queued at this point, and clearing drops both, where a pop would leave 3.
  manager_.ClearInputTimestampFromContext(context);
  EXPECT_TRUE(context->InputTimestamps().empty());
}

TEST_F(ContextManagerTest, BrokenInvariantsAreFatal) {
  qv_test::UseRobustDeathTestStyle();
  Start(false);
  Timestamp front;
  // The statement runs in a child process, so manager_ is unchanged here for the checks that
  // follow.
  EXPECT_DEATH(manager_.GetFrontCalculatorContext(&front),
               "Check failed: calculator_run_in_parallel_ ");
  CalculatorContext* context = manager_.GetDefaultCalculatorContext();
  EXPECT_DEATH(manager_.PopInputTimestampFromContext(context),
               "Check failed: !input_timestamps_.empty\\(\\) ");
  EXPECT_DEATH(manager_.PushInputTimestampToContext(nullptr, Timestamp(1)),
               "Check failed: calculator_context ");
  // Cleanup drops the default context. Preparing again brings one back without a new Initialize.
  manager_.CleanupAfterRun();
  EXPECT_DEATH(manager_.GetDefaultCalculatorContext(), "Check failed: default_context_.get\\(\\) ");
  ASSERT_TRUE(manager_.PrepareForRun([](CalculatorContext*) { return OkStatus(); }).ok());
  EXPECT_NE(manager_.GetDefaultCalculatorContext(), nullptr);
}

TEST_F(ContextManagerTest, SameTimestampTwiceInFlightIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  Start(true);
  manager_.PrepareCalculatorContext(Timestamp(5));
  EXPECT_DEATH(manager_.PrepareCalculatorContext(Timestamp(5)),
               "Multiple invocations with the same timestamps are not allowed with parallel "
               "execution, input_timestamp =  5");
  Timestamp front;
  CalculatorContextManager empty;
  // Parallel but with nothing prepared, so the mode check passes and the emptiness check is the
  // one that fires.
  empty.Initialize(&node_.state, Streams({}), Streams({}), true);
  EXPECT_DEATH(empty.GetFrontCalculatorContext(&front), "Check failed: !active_contexts_.empty");
}

}  // namespace calculator_context_test
}  // namespace qvpipe
