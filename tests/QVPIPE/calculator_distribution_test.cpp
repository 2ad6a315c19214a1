/*
 * Tests the calculator that sends each input packet to one output, chosen from the packet's
 * camera. DistributionNode holds the node config, the camera utility and the calculator together.
 * A test sets the options, calls Build to make the node and bind the utility, opens the
 * calculator, binds outer camera ids to inner slots, and then queues frames for Process or asks
 * RouteOf where a slot goes. ByCameraId uses the slot as the output index, while ByBalance deals
 * the slots into groups. Several tests also check that a refused packet stays in its input queue.
 */
#include "instance/calculator/calculator_distribution.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator_registry.h"
#include "calculator_node_fixture.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace calculator_distribution_test {

using qvpipe_test::CameraFrame;
using qvpipe_test::NodeView;

// The number in a name equals its index in the list: a count of 3 gives prefix0, prefix1 and
// prefix2, and a count of 0 gives no names.
std::vector<std::string> Names(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// A distribution node "dist" with `outputs` outputs, the given policy
// (none: no DistributionOptions) and camera expansion, and a camera utility
// of `max_cameras` slots whose first slots go to cameras 100, 101, ...
class DistributionNode {
 public:
  DistributionNode(int outputs, const std::string& policy = "", int max_cameras = 8, int inputs = 1)
      : config_(qvpipe_test::NodeWithStreams("dist", Names("in", inputs), Names("out", outputs))) {
    // Leaving the record out, rather than writing an empty policy, is how a test reaches the
    // default policy. The node itself is made only in Build, so options can still be changed until
    // then.
    if (!policy.empty()) {
      config_.mutable_calculator_options()
          ->GetExtensionDis(CalculatorOptions::kDistributionExtension)
          ->set_policy(policy);
    }
    GraphConfig graph;
    graph.set_max_camera_count(max_cameras);
    util.Init(graph).IgnoreError();
  }
  // expand_cnt is the number of outputs to deal to, and group_set holds how many cameras each of
  // them takes. Values are stored unchecked, so that tests can pass ones that Open must refuse.
  void SetExpand(int32_t expand_cnt, const std::vector<int32_t>& group_set) {
    OperatorOptions_camera_expand* expand =
        config_.mutable_operator_options()->mutable_camera_expand_set();
    expand->set_expand_cnt(expand_cnt);
    expand->set_group_set(group_set);
  }
  // Makes the node (after the options are set) and binds the utility.
  NodeView& Build() {
    // A second call would replace the view and leave references returned by the first one
    // dangling.
    node_ = std::make_unique<NodeView>(config_);
    // Command 5 carries the camera utility, without which Process refuses packets. It is accepted
    // before Open.
    EXPECT_TRUE(calculator.Control(5, &util).ok());
    return *node_;
  }
  // Binds cameras 100 .. 100+count-1 to slots 0 .. count-1.
  void BindCameras(int count) {
    // A camera gets its slot on first lookup, so asking for 100, 101 and so on against a fresh
    // utility fixes the mapping. The slot assertion catches a camera that was looked up earlier.
    for (int i = 0; i < count; ++i) {
      int32_t slot = -1;
      ASSERT_EQ(util.GetInnerCameraId(100 + i, &slot), 0);
      ASSERT_EQ(slot, i);
    }
  }
  // The outputs that received a packet of camera slot `slot`, after one
  // Process; the outputs are emptied.
  std::vector<int> RouteOf(int slot) {
    // Needs a built and opened node with the camera bound. Slot 2, for example, sends a frame with
    // timestamp 12 from camera 102.
    node_->Queue(0, CameraFrame(10 + slot, 100 + slot));
    const Status status = calculator.Process(node_->Context());
    EXPECT_TRUE(status.ok()) << status;
    std::vector<int> reached;
    for (int id = 0; id < node_->Context()->Outputs().NumEntries(); ++id) {
      if (!node_->Output(id).empty()) reached.push_back(id);
      // Without this the packet of one call would still be there in the next and be reported as a
      // second route.
      node_->Context()->Outputs().Get(id).Queue()->clear();
    }
    return reached;
  }

  GraphConfig_Node& Config() { return config_; }
  QvpipeUtil util;
  DistributionCalculator calculator;

 private:
  GraphConfig_Node config_;
  std::unique_ptr<NodeView> node_;
};

// Failed checks read "...(file:line) <condition><text>" and a newline.
bool EndsWith(const std::string& text, const std::string& end) {
  const std::string full = end + "\n";
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the expected end.
  return text.size() >= full.size() &&
         text.compare(text.size() - full.size(), full.size(), full) == 0;
}

class DistributionCalculatorTest : public ::testing::Test {};

// Bits of the log mask.
constexpr int32_t kWarnMask = 1 << LOG_LEVEL_WARN;
constexpr int32_t kInfoMask = 1 << LOG_LEVEL_INFO;

TEST_F(DistributionCalculatorTest, ContractWarnsBelowTwoOutputsAndTakesAnyType) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kWarnMask));
  for (int outputs : {1, 3}) {
    // A new capture for each output count, so that the warning for one output is not counted again
    // for three.
    qv_test::PipeLogCapture log;
    const GraphConfig_Node config =
        qvpipe_test::NodeWithStreams("dist", {"a", "b"}, Names("out", outputs));
    CalculatorContract contract;
    ASSERT_TRUE(qvpipe_test::RunContract<DistributionCalculator>(config, &contract).ok());
    for (int id = 0; id < 2; ++id) EXPECT_TRUE(contract.Inputs().Get(id).IsAny());
    for (int id = 0; id < outputs; ++id) EXPECT_TRUE(contract.Outputs().Get(id).IsAny());
    const std::vector<std::string> warned{
        " Disptacher Calculator expects input to multi output but is receiving only one. Make "
        "sure the calculator is configured correctly or consider removing this calculator to "
        "reduce unnecessary overhead.\n"};
    EXPECT_EQ(log.Texts(), outputs < 2 ? warned : std::vector<std::string>());
  }
  // One output draws a warning but no error: the node still opens and routes slot 0 to its only
  // output.
  DistributionNode single(1);
  ASSERT_TRUE(single.calculator.Open(single.Build().Context()).ok());
  single.BindCameras(1);
  EXPECT_EQ(single.RouteOf(0), (std::vector<int>{0}));
}

TEST_F(DistributionCalculatorTest, ByCameraIdIsTheDefaultAndRoutesSlotToOutput) {
  DistributionNode dist(4);
  NodeView& node = dist.Build();
  ASSERT_TRUE(dist.calculator.Open(node.Context()).ok());
  // Five cameras for four outputs: slots 0 to 3 each have an output of the same index, while
  // camera 104 in slot 4 has none.
  dist.BindCameras(5);
  EXPECT_EQ(dist.RouteOf(2), (std::vector<int>{2}));
  EXPECT_EQ(dist.RouteOf(0), (std::vector<int>{0}));

  // Slot 4 has no output: refused, the packet stays queued.
  node.Queue(0, CameraFrame(50, 104));
  const Status refused = dist.calculator.Process(node.Context());
  EXPECT_EQ(refused.code(), -13);
  EXPECT_TRUE(EndsWith(refused.message(),
                       ") camera_id < distribution->out_count Invalid camera_id:4, must < 4"))
      << refused.message();
  EXPECT_FALSE(node.InputEmpty(0));
  for (int id = 0; id < 4; ++id) EXPECT_TRUE(node.Output(id).empty());
}

TEST_F(DistributionCalculatorTest, ACameraWithoutSlotIsRefusedAndStaysQueued) {
  DistributionNode dist(2, "ByCameraId", 1);
  NodeView& node = dist.Build();
  ASSERT_TRUE(dist.calculator.Open(node.Context()).ok());
  dist.BindCameras(1);
  // The only slot already belongs to camera 100, so the lookup for camera 200 finds none and the
  // inner id fails the check against -1.
  node.Queue(0, CameraFrame(5, 200));
  const Status status = dist.calculator.Process(node.Context());
  EXPECT_EQ(status.code(), -13);
  EXPECT_TRUE(EndsWith(status.message(), ") camera_id > -1")) << status.message();
  EXPECT_FALSE(node.InputEmpty(0));
}

TEST_F(DistributionCalculatorTest, AnUnknownPolicyKeepsTheNodeClosed) {
  DistributionNode dist(2, "Nope");
  NodeView& node = dist.Build();
  // The policy name is looked up in Open. A wrong name therefore passes Build unnoticed and stops
  // the node here.
  const Status status = dist.calculator.Open(node.Context());
  EXPECT_EQ(status.code(), -13);
  EXPECT_TRUE(EndsWith(status.message(), ") cb Invalid policy: Nope")) << status.message();
}

struct BalanceCase {
  int32_t expand_cnt;
  std::vector<int32_t> group_set;
  int outputs;
  std::vector<int> output_of_slot;  // index: inner slot
};

TEST_F(DistributionCalculatorTest, ByBalanceDealsCamerasRoundRobinIntoGroups) {
  // Slots are dealt to the groups in turn, skipping a group once it is full. With sizes {3, 1},
  // slot 0 goes to group 0 and slot 1 fills group 1, so slots 2 and 3 both return to group 0. With
  // {1, 3}, slot 0 fills group 0 and the other three go to group 1; the third output is never
  // used.
  const BalanceCase cases[] = {
      {3, {1, 1, 1}, 3, {0, 1, 2}},
      {3, {2, 2, 2}, 3, {0, 1, 2, 0, 1, 2}},
      {2, {3, 1}, 2, {0, 1, 0, 0}},
      {2, {1, 3}, 3, {0, 1, 1, 1}},
  };
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.group_set));
    DistributionNode dist(c.outputs, "ByBalance");
    dist.SetExpand(c.expand_cnt, c.group_set);
    NodeView& node = dist.Build();
    ASSERT_TRUE(dist.calculator.Open(node.Context()).ok());
    dist.BindCameras(static_cast<int>(c.output_of_slot.size()));
    for (size_t slot = 0; slot < c.output_of_slot.size(); ++slot) {
      EXPECT_EQ(dist.RouteOf(static_cast<int>(slot)), (std::vector<int>{c.output_of_slot[slot]}))
          << "slot " << slot;
    }
  }
}

TEST_F(DistributionCalculatorTest, ByBalanceWithoutGroupsOpensAndRefusesPackets) {
  // Only warnings pass this mask. The information line that Control writes during Build would
  // otherwise be among the captured texts.
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kWarnMask));
  qv_test::PipeLogCapture log;
  DistributionNode dist(2, "ByBalance");
  dist.SetExpand(2, {});
  NodeView& node = dist.Build();
  // An empty group list is not an error at this point. It leaves no slot with an output, so the
  // refusal comes later, from Process.
  ASSERT_TRUE(dist.calculator.Open(node.Context()).ok());
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{" dist balance camera_expand group_set_size is 0\n"}));
  dist.BindCameras(1);
  node.Queue(0, CameraFrame(5, 100));
  const Status status = dist.calculator.Process(node.Context());
  EXPECT_EQ(status.code(), -13);
  EXPECT_EQ(status.message(), "not find distribution out_map, please check camera_group_set!");
  EXPECT_FALSE(node.InputEmpty(0));
}

TEST_F(DistributionCalculatorTest, ByBalanceRefusesASlotOutsideTheGroups) {
  DistributionNode dist(2, "ByBalance", 4);
  dist.SetExpand(2, {1, 1});
  NodeView& node = dist.Build();
  ASSERT_TRUE(dist.calculator.Open(node.Context()).ok());
  dist.BindCameras(3);
  // Camera 102 holds slot 2, a valid slot of the utility's four, but the groups {1, 1} take in
  // slots 0 and 1 only.
  node.Queue(0, CameraFrame(5, 102));
  const Status status = dist.calculator.Process(node.Context());
  EXPECT_EQ(status.code(), -13);
  EXPECT_EQ(status.message(), "not find distribution camera_id:2, please check camera_expand_set!");
  EXPECT_FALSE(node.InputEmpty(0));
  for (int id = 0; id < 2; ++id) EXPECT_TRUE(node.Output(id).empty());
}

struct RefusedExpand {
  bool with_expand;
  int32_t expand_cnt;
  std::vector<int32_t> group_set;
  std::string text;
};

// Limits outside which the dealing would never end or would name an output
// the node lacks: Open refuses instead of stopping the process.
TEST_F(DistributionCalculatorTest, ByBalanceRefusesExpansionsItCannotServe) {
  // The count is refused when it is not positive (0 and -1), when it exceeds the two outputs (3),
  // and when it is smaller than the number of group sizes (1 for two groups). The first case has
  // no expansion at all and fails an earlier check.
  const RefusedExpand cases[] = {
      {false, 0, {}, "Check failed: camera_expand_set_ "},
      {true, 0, {1, 1}, "dist balance camera_expand expand_cnt:0 must be within [1, 2]"},
      {true, -1, {2}, "dist balance camera_expand expand_cnt:-1 must be within [1, 2]"},
      {true, 3, {1, 1, 1}, "dist balance camera_expand expand_cnt:3 must be within [1, 2]"},
      {true, 1, {1, 1}, "dist balance camera_expand expand_cnt:1 must be within [1, 2]"},
  };
  for (const RefusedExpand& c : cases) {
    DistributionNode dist(2, "ByBalance");
    if (c.with_expand) dist.SetExpand(c.expand_cnt, c.group_set);
    NodeView& node = dist.Build();
    const Status status = dist.calculator.Open(node.Context());
    EXPECT_EQ(status.code(), -13) << c.text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the message may go on after the expected text.
    EXPECT_EQ(status.message().rfind(c.text, 0), 0u) << status.message();
    // Not opened: nothing is routed.
    dist.BindCameras(1);
    node.Queue(0, CameraFrame(5, 100));
    // After a refused Open, Process must return an error instead of using a half-built routing.
    EXPECT_FALSE(dist.calculator.Process(node.Context()).ok());
    for (int id = 0; id < 2; ++id) EXPECT_TRUE(node.Output(id).empty());
  }
}

TEST_F(DistributionCalculatorTest, OneProcessHandlesEveryQueuedPacketInOrder) {
  DistributionNode dist(2, "ByCameraId", 8, 2);
  NodeView& node = dist.Build();
  ASSERT_TRUE(dist.calculator.Open(node.Context()).ok());
  dist.BindCameras(2);
  // All four frames are queued before the single Process. Cameras 100 and 101 hold slots 0 and 1,
  // so output 0 collects 2 and then 4 from the second input, and output 1 collects 1 and then 3.
  node.Queue(0, CameraFrame(1, 101));
  node.Queue(0, CameraFrame(2, 100));
  node.Queue(0, CameraFrame(3, 101));
  node.Queue(1, CameraFrame(4, 100));
  ASSERT_TRUE(dist.calculator.Process(node.Context()).ok());
  std::vector<int64_t> zero;
  std::vector<int64_t> one;
  for (const Packet& packet : node.Output(0)) zero.push_back(packet.timestamp().Value());
  for (const Packet& packet : node.Output(1)) one.push_back(packet.timestamp().Value());
  EXPECT_EQ(zero, (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(one, (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(node.InputEmpty(0));
  EXPECT_TRUE(node.InputEmpty(1));
}

TEST_F(DistributionCalculatorTest, CloseThenOpenReadsThePolicyAgain) {
  DistributionNode dist(2, "ByCameraId");
  NodeView& node = dist.Build();
  ASSERT_TRUE(dist.calculator.Open(node.Context()).ok());
  ASSERT_TRUE(dist.calculator.Close(node.Context()).ok());
  // The policy is changed in the config of the node's state, which the next Open reads. A
  // calculator that remembered the policy of its first Open would succeed here and fail the test.
  node.State()
      .NodeConfig()
      .mutable_calculator_options()
      ->GetExtensionDis(CalculatorOptions::kDistributionExtension)
      ->set_policy("Gone");
  const Status status = dist.calculator.Open(node.Context());
  EXPECT_TRUE(EndsWith(status.message(), " Invalid policy: Gone")) << status.message();
}

TEST_F(DistributionCalculatorTest, ControlBindsTheUtilityOnlyWithAParameter) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kInfoMask));
  qv_test::PipeLogCapture log;
  DistributionNode dist(2);
  NodeView& node = dist.Build();
  ASSERT_TRUE(dist.calculator.Open(node.Context()).ok());
  // Drops the lines that Build's own Control call has written.
  log.Clear();
  const Status refused = dist.calculator.Control(5, nullptr);
  EXPECT_EQ(refused.code(), -13);
  EXPECT_TRUE(EndsWith(refused.message(), ") param")) << refused.message();
  // A null parameter matters to command 5 alone. Command 7 is not known to the calculator, which
  // logs that and still returns OK.
  EXPECT_TRUE(dist.calculator.Control(7, nullptr).ok());
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             " DistributionCalculator Control: 5\n",
                             " DistributionCalculator Control: 7\n",
                             " DistributionCalculator : dist  CMD_PIPE_CTRL_OP invalid: 7\n",
                         }));
  // The utility bound before is still used.
  dist.BindCameras(2);
  EXPECT_EQ(dist.RouteOf(1), (std::vector<int>{1}));
}

TEST_F(DistributionCalculatorTest, ProcessWithoutUtilityOrPlainOutputIsRefused) {
  DistributionNode unbound(2);
  unbound.Config().set_name("dist");
  // The view is made directly because Build would bind the utility, and this half needs a
  // calculator without one.
  NodeView unbound_node(unbound.Config());
  ASSERT_TRUE(unbound.calculator.Open(unbound_node.Context()).ok());
  unbound_node.Queue(0, CameraFrame(1, 100));
  EXPECT_EQ(unbound.calculator.Process(unbound_node.Context()).code(), -13);
  EXPECT_FALSE(unbound_node.InputEmpty(0));

  // Tagged outputs have no plain index to route to.
  GraphConfig_Node tagged = qvpipe_test::NodeWithStreams("dist", {"in"}, {"OUT:0:a", "OUT:1:b"});
  NodeView tagged_node(tagged);
  DistributionCalculator calculator;
  QvpipeUtil util;
  GraphConfig graph;
  graph.set_max_camera_count(2);
  util.Init(graph).IgnoreError();
  // The utility is bound this time, so the refusal below is due to the tagged outputs and not to
  // the cause tested above.
  ASSERT_TRUE(calculator.Control(5, &util).ok());
  ASSERT_TRUE(calculator.Open(tagged_node.Context()).ok());
  tagged_node.Queue(0, CameraFrame(1, 100));
  EXPECT_EQ(calculator.Process(tagged_node.Context()).code(), -13);
  EXPECT_FALSE(tagged_node.InputEmpty(0));
}

// Has the signature of a policy but is none of the built-in ones, so that a replaced entry would
// show up in the lookup.
Status OtherPolicy(int32_t, std::set<int32_t>&, void*) { return OkStatus(); }

TEST_F(DistributionCalculatorTest, PoliciesAndTheCalculatorAreRegisteredByName) {
  // Registering a name that is taken returns OK but keeps the first function, as the next lookup
  // shows.
  EXPECT_TRUE(DistributionPolicyRegistry::Register("ByCameraId", OtherPolicy).ok());
  EXPECT_EQ(DistributionPolicyRegistry::Lookup("ByCameraId"), &DistributionPolicyFuncDefault);
  EXPECT_EQ(DistributionPolicyRegistry::Lookup("ByBalance"), &DistributionPolicyFuncByBalance);
  // Policies and the functions for their arguments sit in separate registries under the same
  // names, so a new policy needs an entry in both.
  EXPECT_EQ(DistributionArgRegistry::Lookup("ByCameraId"), &DistributionPolicyArgDefault);
  EXPECT_EQ(DistributionArgRegistry::Lookup("ByBalance"), &DistributionPolicyArgByBalance);
  const GraphConfig_Node config = qvpipe_test::NodeWithStreams("dist", {"a"}, {"b", "c"});
  CalculatorState state("dist", 0, "DistributionCalculator", config);
  // The type name stored in the state selects the class, and the cast below confirms which one was
  // made.
  StatusOr<std::unique_ptr<CalculatorBase>> created = CreateCalculator("", state);
  ASSERT_TRUE(created.ok()) << created.status();
  EXPECT_NE(dynamic_cast<DistributionCalculator*>(created.value().get()), nullptr);
}

}  // namespace calculator_distribution_test
}  // namespace qvpipe
