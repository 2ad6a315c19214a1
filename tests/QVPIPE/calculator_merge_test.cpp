/*
 * Exercises the merge calculator through its contract check, Open, Control, Process and the
 * registry, without running a graph. Contract cases go through RunContract, which initialises a
 * contract from a node configuration and then asks the calculator to judge it. The Process cases
 * use a NodeView: packets are queued by hand on its inputs, Process is called once directly, and
 * the output queue is read back. Nothing is shared between tests, since each builds its own
 * configuration, contract or view.
 */
#include "instance/calculator/calculator_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculator/calculator_registry.h"
#include "calculator_node_fixture.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace calculator_merge_test {

using qvpipe_test::CameraFrame;
using qvpipe_test::NodeWithStreams;
using qvpipe_test::NodeView;

// One row of stream lists with the text its refusal must contain; rows with an empty `condition`
// must be accepted.
struct ContractCase {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::string condition;  // empty: accepted
};

TEST(MergeCalculatorTest, ContractNeedsInputsAndOneOutput) {
  const ContractCase cases[] = {
      {{}, {"out"}, ") (cc->Inputs().NumEntries())>(0)Needs at least one input stream"},
      {{"a"}, {}, ") (cc->Outputs().NumEntries())==(1)"},
      {{"a", "b"}, {"o1", "o2"}, ") (cc->Outputs().NumEntries())==(1)"},
      {{"a", "b", "c"}, {"out"}, ""},
  };
  for (const ContractCase& c : cases) {
    const GraphConfig_Node config = NodeWithStreams("merge", c.inputs, c.outputs);
    CalculatorContract contract;
    const Status status = qvpipe_test::RunContract<MergeCalculator>(config, &contract);
    if (c.condition.empty()) {
      ASSERT_TRUE(status.ok()) << status;
      // An accepted contract must leave every stream untyped, so that any packet type can be
      // merged.
      for (int id = 0; id < contract.Inputs().NumEntries(); ++id) {
        EXPECT_TRUE(contract.Inputs().Get(id).IsAny());
      }
      EXPECT_TRUE(contract.Outputs().Get(0).IsAny());
      continue;
    }
    EXPECT_EQ(status.code(), -13);
    // The appended newline pins the end of the condition's line: "(1)" followed by more text on
    // the same line would not match.
    EXPECT_NE(status.message().find(c.condition + "\n"), std::string::npos) << status.message();
  }
}

TEST(MergeCalculatorTest, OneInputOnlyTraces) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_TRACE));
  const GraphConfig_Node config = NodeWithStreams("merge", {"a"}, {"out"});
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(config).ok());
  // Capturing starts after Initialize, so the exact comparison below sees only what GetContract
  // logs. The single input is still accepted.
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(MergeCalculator::GetContract(&contract).ok());
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                " Merge Calculator expects multiple input streams to merge but is receiving only "
                "one. Make sure the calculator is configured correctly or consider removing this "
                "calculator to reduce unnecessary overhead.\n"}));
}

TEST(MergeCalculatorTest, OpenSetsOffsetZeroOnTheOutput) {
  NodeView node(NodeWithStreams("merge", {"a"}, {"out"}));
  // Starting from 9 proves that Open writes the zero itself.
  node.Spec(0).offset = 9;
  MergeCalculator merge;
  ASSERT_TRUE(merge.Open(node.Context()).ok());
  EXPECT_TRUE(node.Spec(0).offset_enabled);
  EXPECT_EQ(node.Spec(0).offset, 0);
  EXPECT_EQ(merge.Control(1, nullptr).code(), -12);
}

// Output follows input order, not time: 8 and 9 from input 0 leave before the earlier 5 and 6 of
// input 1.
TEST(MergeCalculatorTest, AllOfInputZeroLeavesBeforeInputOne) {
  NodeView node(NodeWithStreams("merge", {"a", "b"}, {"out"}));
  MergeCalculator merge;
  // Input 1's packets arrive first.
  const Packet late = CameraFrame(5, 3, 50).SetBatchId(7);
  // Queue takes its packet by value, so `late` stays usable for the payload address comparison
  // below.
  node.Queue(1, late);
  node.Queue(1, CameraFrame(6, 3, 60));
  node.Queue(0, CameraFrame(8, 1, 80));
  node.Queue(0, CameraFrame(9, 1, 90));
  ASSERT_TRUE(merge.Process(node.Context()).ok());
  const std::vector<Packet> out = node.Output(0);
  ASSERT_EQ(out.size(), 4u);
  std::vector<int64_t> order;
  for (const Packet& packet : out) order.push_back(packet.timestamp().Value());
  EXPECT_EQ(order, (std::vector<int64_t>{8, 9, 5, 6}));
  // Unchanged: the same payload and fields.
  EXPECT_EQ(&out[2].Get<OperatorIO>(), &late.Get<OperatorIO>());
  EXPECT_EQ(out[2].camera_id(), 3);
  EXPECT_EQ(out[2].frame_id(), 50u);
  EXPECT_EQ(out[2].batch_id(), 7u);
  // One Process call must drain both queues, not take one packet from each.
  EXPECT_TRUE(node.InputEmpty(0));
  EXPECT_TRUE(node.InputEmpty(1));
  // The view's output specs append stream errors here, so the out-of-order timestamps must not
  // raise one.
  EXPECT_TRUE(node.errors.empty());
}

// Empty inputs are not an error: Process succeeds and puts no packet out.
TEST(MergeCalculatorTest, NothingQueuedGivesNothing) {
  NodeView node(NodeWithStreams("merge", {"a", "b"}, {"out"}));
  MergeCalculator merge;
  EXPECT_TRUE(merge.Process(node.Context()).ok());
  EXPECT_TRUE(node.Output(0).empty());
}

TEST(MergeCalculatorTest, RegisteredByName) {
  const GraphConfig_Node config = NodeWithStreams("merge", {"a"}, {"out"});
  CalculatorState state("merge", 0, "MergeCalculator", config);
  StatusOr<std::unique_ptr<CalculatorBase>> created = CreateCalculator("", state);
  ASSERT_TRUE(created.ok()) << created.status();
  // The cast checks the concrete type, since creation alone would also succeed with another class
  // registered under the name.
  EXPECT_NE(dynamic_cast<MergeCalculator*>(created.value().get()), nullptr);
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(config).ok());
  // The registry must also reach GetContract by name, not just the constructor.
  EXPECT_TRUE(FillCalculatorContract("", "MergeCalculator", &contract).ok());
  EXPECT_TRUE(contract.Outputs().Get(0).IsAny());
}

}  // namespace calculator_merge_test
}  // namespace qvpipe
