/*
 * Drives CustomizeOp on its own, from contract check through Open, Create, Destroy and Close to
 * node commands, against a fake operator table whose call counters and return values live in the
 * shared FakeModule(). A test usually edits config_ through Options(), calls Build for a fresh op_
 * and node_, then checks status codes, exact messages, state and captured log lines. Build()
 * leaves the calculator open without an instance, Build(false) leaves Open to the test, and
 * BuildCreated() also makes the instance. Many texts are matched character by character, including
 * odd spacing and spelling, so rewording a message in the calculator breaks these tests.
 */
#include "instance/calculator/customize_op.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "calculator/calculator_registry.h"
#include "customize_op_fixture.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/temp_dir.h"
#include "sdk/qvpipe_control_param.h"

namespace qvpipe {
namespace customize_op_test {

using qvpipe_test::FakeModule;

// An empty part is found in any text, so the contract test handles its empty entries before it
// gets here.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Printed through a stream because pointer formatting differs between platforms; expected log
// lines are therefore built at run time instead of being written out.
std::string Address(const void* pointer) {
  std::ostringstream out;
  out << pointer;
  return out.str();
}

class CustomizeOpTest : public qvpipe_test::CustomizeOpTestBase {};

// ---- Contract and Open ----

TEST_F(CustomizeOpTest, ContractNeedsInputsAndExactlyOneOutput) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string text;  // empty: accepted
  };
  // The first three rows each break one rule: no input, two outputs, no output. The last shows
  // that several inputs are fine as long as there is one output.
  const Case cases[] = {
      {{}, {"out"}, ") cc->Inputs().NumEntries() > 0\n"},
      {{"a"}, {"o1", "o2"}, "Check failed: cc->Outputs().NumEntries()==1 "},
      {{"a"}, {}, "Check failed: cc->Outputs().NumEntries()==1 "},
      {{"a", "b"}, {"out"}, ""},
  };
  for (const Case& c : cases) {
    const GraphConfig_Node config = qvpipe_test::NodeWithStreams("det", c.inputs, c.outputs);
    CalculatorContract contract;
    const Status status = qvpipe_test::RunContract<CustomizeOp>(config, &contract);
    if (c.text.empty()) {
      ASSERT_TRUE(status.ok()) << status;
      const Packet frame = qvpipe_test::FrameWith(1, 0, {});
      // The bound 2 matches inputs "a" and "b" of the one accepted row. An accepted row with fewer
      // inputs would need its own bound. Validating a real frame packet shows that the contract
      // set a type on each stream, not just that it returned ok.
      for (int id = 0; id < 2; ++id) EXPECT_TRUE(contract.Inputs().Get(id).Validate(frame).ok());
      EXPECT_TRUE(contract.Outputs().Get(0).Validate(frame).ok());
      continue;
    }
    EXPECT_EQ(status.code(), -13);
    EXPECT_TRUE(Contains(status.message(), c.text)) << status.message();
  }
}

TEST_F(CustomizeOpTest, OpenRefusesMissingSettings) {
  struct Case {
    std::string type;
    std::string category;
    std::string name;
    int32_t code;
    std::string text;
  };
  // The first three rows blank one setting each. The last has all three, but its type was never
  // registered, so the failure comes from the function lookup and carries a different code.
  const Case cases[] = {
      {"", "alg", "det", -5, " operator type must be provided!"},
      {"cop_fake", "", "det", -5, " operator category must be provided!"},
      {"cop_fake", "alg", "", -5, " Node name must be provided!"},
      {"cop_unregistered", "alg", "det", -13, "Can't find func of cop_unregistered"},
  };
  for (const Case& c : cases) {
    Options().set_type(c.type);
    Options().set_op_category(c.category);
    config_.set_name(c.name);
    // Opening is left out of Build here so that the status of Open itself can be checked.
    Build(false);
    const Status status = op_->Open(node_->Context());
    EXPECT_EQ(status.code(), c.code) << c.text;
    EXPECT_EQ(status.message(), c.text);
    // A refused Open must not advance the state; Create relies on STATE_OPEN to know that the
    // settings were accepted.
    EXPECT_EQ(op_->state(), CustomizeOp::STATE_INIT);
  }
}

TEST_F(CustomizeOpTest, CameraIsTheLastOfItsSetOrAll) {
  Build();
  EXPECT_EQ(op_->camera_id(), -1);
  Options().mutable_camera_id_set()->set_id({3, 5});
  // Built again so that the operator under test is one opened with the set: ids {3, 5} give 5,
  // while the earlier build without a set gave -1.
  Build();
  EXPECT_EQ(op_->camera_id(), 5);
  // The 9 already in the vector shows that the call appends: {9} becomes {9, 5, 0}, with the
  // camera id as the first added value.
  std::vector<int64_t> info{9};
  ASSERT_TRUE(op_->GetAlgCreateInfo(&info).ok());
  EXPECT_EQ(info, (std::vector<int64_t>{9, 5, 0}));
}

TEST_F(CustomizeOpTest, SyncSetsNameTheInputsOfEachStream) {
  config_.set_input_stream({"in1", "in2", "in3"});
  Options().set_input_name({"a", "b", "c"});
  for (const char* policy : {"sync_set", "sync_set_sort", "async"}) {
    InputStreamHandlerConfig* handler = config_.mutable_input_stream_handler();
    handler->set_input_stream_sync_policy(policy);
    auto* sets =
        handler->mutable_options()->GetExtensionISHSyncSet(QvPipeOptions::kSyncSetExtension);
    // config_ is kept across the rounds, so without clearing, the second policy would see four
    // sets instead of two.
    sets->mutable_sync_set()->clear();
    auto* first = sets->add_sync_set();
    first->set_input_stream({"in1"});
    first->set_input_name({"a"});
    auto* second = sets->add_sync_set();
    second->set_input_stream({"in2"});
    second->set_input_name({"b", "c"});
    Build();
    // Both sync_set policies honour the sets; under "async" the same sets are configured but each
    // stream gets all names.
    const bool sync = std::string(policy) != "async";
    const std::set<std::string> all{"a", "b", "c"};
    const std::set<std::string> only_a{"a"};
    const std::set<std::string> b_and_c{"b", "c"};
    // Reused for all three calls on purpose: after "in1" it holds "a", and the "in2" result {b, c}
    // shows that the old content is replaced, not extended.
    std::set<std::string> names;
    ASSERT_TRUE(op_->GetSyncSetInputNames("in1", &names).ok());
    EXPECT_EQ(names, sync ? only_a : all) << policy;
    ASSERT_TRUE(op_->GetSyncSetInputNames("in2", &names).ok());
    EXPECT_EQ(names, sync ? b_and_c : all);
    // A stream in no set takes every input name.
    ASSERT_TRUE(op_->GetSyncSetInputNames("in3", &names).ok());
    EXPECT_EQ(names, all);
  }
}

TEST_F(CustomizeOpTest, RegisteredByName) {
  CalculatorState state("det", 0, "CustomizeOp", config_);
  // Looks the class up by the name held in the state, so it fails if the registration is lost or
  // renamed. The cast below then proves the concrete type.
  StatusOr<std::unique_ptr<CalculatorBase>> created = CreateCalculator("", state);
  ASSERT_TRUE(created.ok()) << created.status();
  EXPECT_NE(dynamic_cast<CustomizeOp*>(created.value().get()), nullptr);
}

// ---- Lifecycle ----

TEST_F(CustomizeOpTest, CreateNeedsAnOpenCalculatorWithoutInstance) {
  Build(false);
  Status status = op_->Create(nullptr);
  EXPECT_EQ(status.code(), -13);
  // Name and type are blank in this message because Open has not read them yet; after Open the
  // same check prints "det" and "cop_fake".
  EXPECT_TRUE(Contains(status.message(), ") State::STATE_OPEN == state_ of type:  open first!!"))
      << status.message();
  ASSERT_TRUE(op_->Open(node_->Context()).ok());
  ASSERT_TRUE(op_->Create(nullptr).ok());
  EXPECT_EQ(op_->state(), CustomizeOp::STATE_CREATE);
  // The state is now STATE_CREATE, so a second Create is refused before it reaches the operator,
  // which is why the create counter stays at 1.
  status = op_->Create(nullptr);
  EXPECT_TRUE(
      Contains(status.message(), "State::STATE_OPEN == state_det of type: cop_fake open first!!"))
      << status.message();
  EXPECT_EQ(FakeModule().creates, 1);
}

TEST_F(CustomizeOpTest, ACreateWithoutHandleFailsAndStaysOpen) {
  Build();
  // The operator returns 0 but writes no handle. Success needs both a zero result and a handle, so
  // this still counts as a failure.
  FakeModule().create_sets_handle = false;
  const Status status = op_->Create(nullptr);
  EXPECT_EQ(status.code(), -13);
  EXPECT_TRUE(Contains(status.message(),
                       "0 == ret && nullptr != handle_ Create det of type: "
                       "cop_fake failed: ret: 0 handle: 0"))
      << status.message();
  EXPECT_EQ(op_->state(), CustomizeOp::STATE_OPEN);
  // A failing create that still wrote a handle leaves no live instance.
  FakeModule().create_sets_handle = true;
  // The opposite case: a handle is written but the result is -1. The state stayed open after the
  // first failure, so Create can be tried again without reopening.
  FakeModule().create_ret = -1;
  EXPECT_FALSE(op_->Create(nullptr).ok());
  EXPECT_EQ(op_->handle(), nullptr);
}

TEST_F(CustomizeOpTest, DestroyThenCreateMakesANewInstance) {
  BuildCreated();
  ASSERT_TRUE(op_->Destroy().ok());
  // Destroy goes back to the open state, not the initial one, so the next Create needs no new
  // Open.
  EXPECT_EQ(op_->state(), CustomizeOp::STATE_OPEN);
  EXPECT_EQ(op_->handle(), nullptr);
  ASSERT_TRUE(op_->Create(nullptr).ok());
  EXPECT_EQ(FakeModule().creates, 2);
  EXPECT_EQ(FakeModule().destroys, 1);
  // Close destroys the live instance.
  ASSERT_TRUE(op_->Close(node_->Context()).ok());
  EXPECT_EQ(FakeModule().destroys, 2);
  // Close already destroyed the second instance, so this call is refused with -14 and the destroy
  // counter is left alone.
  const Status again = op_->Destroy();
  EXPECT_EQ(again.code(), -14);
  EXPECT_EQ(again.message(), "det of type: cop_fake Already Destroy! state:3");
}

TEST_F(CustomizeOpTest, CloseWithoutInstanceOnlyCloses) {
  Build();
  ASSERT_TRUE(op_->Close(node_->Context()).ok());
  // With no instance there is nothing to hand to the operator's destroy function, so its counter
  // stays at zero.
  EXPECT_EQ(FakeModule().destroys, 0);
  const Status again = op_->Close(node_->Context());
  EXPECT_EQ(again.code(), -14);
  EXPECT_EQ(again.message(), "det of type: cop_fake Already Closed!");
}

// The callback is a plain function and cannot capture, so events go to a static list. It outlives
// a single test, hence the clear before use.
std::vector<std::pair<int32_t, int32_t>>& ApiEvents() {
  static std::vector<std::pair<int32_t, int32_t>> events;
  return events;
}
void RecordApiEvent(std::shared_ptr<void> user, OpApiInfo& info) {
  // The value 42 comes from the shared pointer given at registration, which shows that the user
  // data is passed back with the call.
  EXPECT_EQ(*static_cast<int*>(user.get()), 42);
  EXPECT_EQ(info.op_name, "det");
  EXPECT_EQ(info.op_type, "cop_fake");
  ApiEvents().emplace_back(info.api, info.when);
}

TEST_F(CustomizeOpTest, ApiCallsAreCountedLoggedAndReported) {
  Build();
  ApiEvents().clear();
  // The callback travels as a void pointer, so the compiler cannot check its signature;
  // RecordApiEvent must keep the exact parameter types that OP_API callbacks are called with.
  op_->RegOperatorCb(OP_API, reinterpret_cast<void*>(&RecordApiEvent), std::make_shared<int>(42));
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(op_->Create(nullptr).ok());
  ASSERT_TRUE(op_->Destroy().ok());
  // Each call is reported twice, with 0 before and 1 after the operator function runs.
  EXPECT_EQ(ApiEvents(), (std::vector<std::pair<int32_t, int32_t>>{
                             {OP_CREATE, 0}, {OP_CREATE, 1}, {OP_DESTROY, 0}, {OP_DESTROY, 1}}));
  const std::string create = Address(reinterpret_cast<void*>(&qvpipe_test::FakeOpCreate));
  const std::vector<std::string> texts = log.Texts();
  // Only a lower bound, since Destroy logs too. The first four lines belong to Create: the
  // callback lines enclose the Enter and Leave lines.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0],
            " Operator:  det  of type:  cop_fake  call op_api_callback before  OP_CREATE\n");
  EXPECT_EQ(texts[1], " [ ALG_API ][ cop_fake ][ det ][ create( " + create + " ) Enter ][ 1 ]\n");
  EXPECT_EQ(texts[2], " [ ALG_API ][ cop_fake ][ det ][ create( " + create + " ) Leave ][ 1 ]\n");
  EXPECT_EQ(texts[3],
            " Operator:  det  of type:  cop_fake  call op_api_callback after  OP_CREATE\n");
  EXPECT_EQ(op_->profiler()->ApiCount("destroy"), (std::pair<int32_t, int32_t>(1, 1)));
}

TEST(CustomizeOpDeathTest, DestroyingALiveInstanceStops) {
  qv_test::UseRobustDeathTestStyle();
  // The whole setup sits inside the statement, so the live instance exists in the child process
  // and the parent has nothing to destroy. The expected text is a regular expression, in which the
  // three dots match any characters.
  EXPECT_DEATH(
      {
        qvpipe::OperatorRegistry::Register("cop_fake", qvpipe_test::FakeOperatorTable())
            .IgnoreError();
        GraphConfig_Node config = qvpipe_test::NodeWithStreams("det", {"in"}, {"out"});
        config.mutable_operator_options()->set_type("cop_fake");
        config.mutable_operator_options()->set_op_category("alg");
        qvpipe_test::NodeView node(config);
        auto op = std::make_unique<CustomizeOp>();
        op->Open(node.Context()).IgnoreError();
        op->Create(nullptr).IgnoreError();
        op.reset();
      },
      " handle leak...");
}

// ---- Node commands ----

TEST_F(CustomizeOpTest, CameraSwitchesLogTheirState) {
  Build();
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture log;
  int32_t camera = 2;
  ASSERT_TRUE(op_->Control(3, &camera).ok());
  // Command 3 for a camera that is already switched off still succeeds; only the log line differs.
  // The same holds for command 4 on camera 4, which was never switched off.
  ASSERT_TRUE(op_->Control(3, &camera).ok());
  camera = 4;
  ASSERT_TRUE(op_->Control(4, &camera).ok());
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             " CustomizeOp Control: 3\n",
                             " node_name: det   camera_id:  2  has been unenable success!\n",
                             " CustomizeOp Control: 3\n",
                             " node_name: det   camera_id:  2  had been unenabled!\n",
                             " CustomizeOp Control: 4\n",
                             " node_name: det   camera_id:  4 did not been setted unenable!\n",
                         }));
}

TEST_F(CustomizeOpTest, CommandsOutsideTheTableAreInvalid) {
  Build();
  for (unsigned int cmd : {5u, 8u, 9u, 11u}) {
    // Made anew in each round, so the capture holds the single warning of this command.
    qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_WARN));
    qv_test::PipeLogCapture log;
    const Status status = op_->Control(cmd, nullptr);
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), " invalid cmd: " + std::to_string(cmd));
    EXPECT_EQ(
        log.Texts(),
        (std::vector<std::string>{" CMD_PIPE_CTRL_OP invalid: " + std::to_string(cmd) + "\n"}));
  }
}

TEST_F(CustomizeOpTest, TracerSwitchWorksBeforeAnyCreate) {
  Build();
  EXPECT_EQ(op_->profiler(), nullptr);
  bool on = true;
  // There is no profiler after Open, so the command has to make one; otherwise a switch set before
  // Create would be lost.
  ASSERT_TRUE(op_->Control(6, &on).ok());
  ASSERT_NE(op_->profiler(), nullptr);
  EXPECT_TRUE(op_->profiler()->TracerEnable());
}

struct IoLogCase {
  std::vector<std::pair<std::vector<std::string>, bool>> settings;  // in order
  std::vector<std::string> selected;
  std::vector<std::string> not_selected;
};

TEST_F(CustomizeOpTest, IoLogSelectsOutputsByAlgorithmAndName) {
  // In a dotted name both halves must match, the algorithm as a substring: "det.box" selects
  // "mydet2.box" but neither "ocr.box" nor "det.cls". The last two rows hold the same two settings
  // in opposite order and give different results, since a later setting overrides an earlier one
  // for the names it covers.
  const IoLogCase cases[] = {
      {{{{"all"}, true}}, {"det.box", "ocr.text", "plain"}, {}},
      {{{{"det.box"}, true}}, {"det.box", "mydet2.box"}, {"ocr.box", "det.cls"}},
      // A name list turns the log on whatever its switch says.
      {{{{"det.box"}, false}}, {}, {"det.box", "ocr.box"}},
      {{{{"box"}, false}, {{"det.box"}, true}}, {"det.box"}, {"ocr.box"}},
      {{{{"det.box"}, true}, {{"box"}, false}}, {}, {"det.box", "ocr.box"}},
  };
  for (const IoLogCase& c : cases) {
    // A fresh operator per row keeps selections from leaking into the next one.
    Build();
    for (const auto& setting : c.settings) {
      OpIOLogParam param;
      param.en = setting.second;
      param.output_names = setting.first;
      ASSERT_TRUE(op_->Control(2, &param).ok());
    }
    EXPECT_TRUE(op_->io_log()->Enabled());
    for (const std::string& name : c.selected)
      EXPECT_TRUE(op_->io_log()->IsOutputLogged(name)) << name;
    for (const std::string& name : c.not_selected) {
      EXPECT_FALSE(op_->io_log()->IsOutputLogged(name)) << name;
    }
  }
}

// The cast is unchecked, so the outputs passed with this callback must hold an int; 3 becomes
// {"v":3}.
int ToJsonText(std::string& text, const void* data) {
  text = "{\"v\":" + std::to_string(*static_cast<const int*>(data)) + "}";
  return 1;
}

TEST_F(CustomizeOpTest, IoLogWritesCompactRecordsOnlyWhenEnabled) {
  qv_test::TempDir dir;
  Build();
  EXPECT_EQ(op_->Control(1, nullptr).code(), -13);
  OpIOLogCbParam no_function{nullptr};
  EXPECT_TRUE(Contains(op_->Control(1, &no_function).message(), ") param.cb_func"));
  OpIOLogCbParam callback{&ToJsonText};
  ASSERT_TRUE(op_->Control(1, &callback).ok());
  OperatorDataMap outputs{{"box", std::make_shared<int>(3)}};

  OpIOLogParam off;
  // The switch keeps its default here. With "all" listed but not switched on, no output is
  // selected and Update keeps no record.
  off.output_names = {"all"};
  ASSERT_TRUE(op_->Control(2, &off).ok());
  ASSERT_TRUE(op_->io_log()->Update(1, 9, outputs, false).ok());
  EXPECT_TRUE(op_->io_log()->Records().empty());

  OpIOLogParam on;
  on.en = true;
  on.output_names = {"all"};
  on.log_file = dir.path() + "/io.log";
  ASSERT_TRUE(op_->Control(2, &on).ok());
  ASSERT_TRUE(op_->io_log()->Update(1, 9, outputs, false).ok());
  // Dump writes the pending records to log_file and empties the list.
  ASSERT_TRUE(op_->io_log()->Dump().ok());
  EXPECT_TRUE(op_->io_log()->Records().empty());
  std::ifstream file(on.log_file);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(
      text,
      "{\"camera_id\":1,\"frame_id\":9,\"node_name\":\"det\",\"output\":{\"box\":{\"v\":3}}}\n");
}

TEST_F(CustomizeOpTest, OpControlCarriesTheOperatorsResult) {
  Build();
  FakeModule().control_ret = 5;
  // No instance was created, yet the command still reaches the operator. Its result 5 is kept in
  // ret(), and the failed call is counted like a successful one.
  const Status status = op_->OpControl(12, nullptr);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.ret(), 5);
  EXPECT_EQ(status.message(), "detof type:cop_fakeControl failed, ret:5");
  EXPECT_EQ(FakeModule().last_control, 12);
  EXPECT_EQ(op_->profiler()->ApiCount("control"), (std::pair<int32_t, int32_t>(1, 1)));
}

}  // namespace customize_op_test
}  // namespace qvpipe
