// Whole handles: QVAI_Create and QVAI_Destroy over a real pipe, the
// scripted business operator and recording operator tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/timestamp.h"
#include "handle_fixture.h"
#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qv_test/watchdog.h"
#include "qvai.h"
#include "qvai_create.h"
#include "qvai_object.h"
#include "qvai_result.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_test_hooks.h"
#include "test_business_op.h"

namespace qvai {
namespace {

using qvai_test::Active;
using qvai_test::Ops;
using qvai_test::PipelinesFile;
using qvai_test::TheScript;
using qvai_test::WaitUntil;

// Handles made through Create are kept in tables_ and destroyed in TearDown. A test that destroys
// a handle itself has to take it out of that list, or QVAI_Destroy would get the same table twice.
class HandleTest : public qvai_test::QvaiTest {
 protected:
  void SetUp() override {
    QvaiTest::SetUp();
    TheScript().Reset();
    Ops().Reset();
    RegisterSolutionModules(&qvai_test::TestSolutions);
  }
  // The remaining handles go first, so the checks that follow look at a state without them: no
  // scripted business operator instance, no live operator handle, and as many operator deinits as
  // inits.
  void TearDown() override {
    for (qvai_interface_tag* table : tables_) EXPECT_EQ(QVAI_Destroy(table), 0);
    RegisterSolutionModules(nullptr);
    SetResultSemCreateForTest(nullptr);
    TheScript().Reset();
    Ops().Reset();
    EXPECT_EQ(TheScript().instances.load(), 0);
    EXPECT_EQ(Ops().live_handles.load(), 0);
    EXPECT_EQ(Ops().init.load(), Ops().deinit.load());
    QvaiTest::TearDown();
  }
  // The record keeps just the pointers, not the strings. The path passed in must therefore outlive
  // the use of the record; a temporary string would leave pipeline_file dangling.
  static qvai_create_tag Record(const std::string& path, const char* graph = nullptr) {
    qvai_create_tag create{};
    create.pipeline_file = path.c_str();
    create.graph_name = graph;
    create.caller_flag = 1;
    return create;
  }
  // Creates a handle that TearDown destroys.
  qvai_interface_tag* Create(const qvai_create_tag& create) {
    qvai_interface_tag* table = nullptr;
    EXPECT_EQ(QVAI_Create(&table, &create), 0) << log().AllText();
    // A failed creation is reported once by the expectation above and then returns null, which the
    // tests catch with ASSERT_NE before they use the table.
    if (table != nullptr) tables_.push_back(table);
    return table;
  }
  // Reaches the object behind the C table, for state that the table does not offer. The reference
  // is good until the handle is destroyed, as the object goes with it.
  static QVAI& ObjectOf(qvai_interface_tag* table) { return *QvaiOfTable(table); }
  // Destroys a handle made by Create now.
  void Destroy(qvai_interface_tag* table) {
    EXPECT_EQ(QVAI_Destroy(table), 0) << log().AllText();
    // The table must still be in the list: for an unknown one find returns the end iterator, and
    // erasing that is undefined.
    tables_.erase(std::find(tables_.begin(), tables_.end(), table));
  }
  bool LogHas(const std::string& text) { return log().AllText().find(text) != std::string::npos; }

  std::vector<qvai_interface_tag*> tables_;
};

// A non-null marker that is compared and never dereferenced. It shows that a refused creation left
// the caller's variable alone; starting from null, a creation that wrote null on failure would go
// unnoticed.
qvai_interface_tag* const kUnset = reinterpret_cast<qvai_interface_tag*>(0x1);

TEST_F(HandleTest, ANullPipelineFileOrRecordIsRefusedAndNothingIsStored) {
  qvai_create_tag create{};
  qvai_interface_tag* table = kUnset;
  EXPECT_EQ(QVAI_Create(&table, &create), -3);
  EXPECT_EQ(table, kUnset);
  EXPECT_TRUE(LogHas("pipeline_file must be non-null!")) << log().AllText();
  EXPECT_EQ(QVAI_Create(&table, nullptr), -3);
  EXPECT_EQ(table, kUnset);
  EXPECT_EQ(QVAI_Create(nullptr, &create), -3);
  EXPECT_EQ(TheScript().instances.load(), 0);
}

// Runs one creation per combination of the record's two flags and the graph's parallel_create
// setting, then compares the values kept in the object with the logged ones.
TEST_F(HandleTest, CreationLogsItsStepsAndOnlyOneForcesTheFlags) {
  struct Case {
    int32_t parallel_flag;
    int32_t lock_flag;
    int graph_parallel;
    int32_t want_parallel;
    int32_t want_lock;
  };
  // A record value turns its flag on when it is exactly 1: {2, 2, 0} gives 0 and 0 although 2 is
  // non-zero. Parallel creation can also come from the graph, so {2, 0, 1} gives 1, while the lock
  // flag does not follow that setting: {0, 2, 1} leaves it 0.
  const Case cases[] = {
      {0, 0, 0, 0, 0}, {1, 1, 0, 1, 1}, {2, 2, 0, 0, 0}, {2, 0, 1, 1, 0}, {0, 2, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parallel_flag) + "/" + std::to_string(c.lock_flag) + "/" +
                 std::to_string(c.graph_parallel));
    PipelinesFile file(std::string(", \"parallel_create\": ") +
                       (c.graph_parallel != 0 ? "true" : "false"));
    qvai_create_tag create = Record(file.path());
    create.parallel_create = c.parallel_flag;
    create.disable_lock = c.lock_flag;
    // Cleared in each round, so the step texts found below come from this creation and not from
    // the one before.
    log().Clear();
    qvai_interface_tag* table = Create(create);
    ASSERT_NE(table, nullptr);
    QVAI& object = ObjectOf(table);
    EXPECT_EQ(object.parallel_create_, c.want_parallel);
    EXPECT_EQ(object.disable_lock_, c.want_lock);
    for (const char* text :
         {" Initialize pipe ok!\n", " Initialize BusinessOp ok!\n", " Create BusinessOp ok!\n"}) {
      EXPECT_TRUE(Logged(text)) << text << log().AllText();
    }
    EXPECT_TRUE(Logged(" parallel_create_: " + std::to_string(c.want_parallel) + "\n"));
    EXPECT_TRUE(Logged(" disable_lock_: " + std::to_string(c.want_lock) + "\n"));
    // The result entries are set, the words past the entries zero.
    EXPECT_NE(table->GetQvaiResult, nullptr);
    EXPECT_NE(table->ReleaseCustomResult, nullptr);
    for (void* word : table->reserved) EXPECT_EQ(word, nullptr);
    Destroy(table);
  }
}

TEST_F(HandleTest, TheGraphNameChoosesTheSolutionAndTheGraph) {
  PipelinesFile file(", \"exec_mode\": \"no_thread\"");
  // Null and an empty name must end at the same graph as the explicit "alpha". The cast gives the
  // list a single element type, which nullptr beside string literals would not deduce.
  for (const char* graph : {static_cast<const char*>(nullptr), "", "alpha"}) {
    qvai_interface_tag* table = Create(Record(file.path(), graph));
    ASSERT_NE(table, nullptr);
    QVAI& object = ObjectOf(table);
    // "alpha" is the first solution in name order.
    EXPECT_EQ(object.op_func_map.size(), 2u);
    EXPECT_EQ(object.op_func_map.count("t_op2"), 1u);
    ASSERT_NE(object.pipe_graph_config, nullptr);
    EXPECT_EQ(object.pipe_graph_config->graph_name(), "alpha");
    EXPECT_EQ(object.graph_config.graph_name(), "alpha");
    // Synchronous: no processing-done thread.
    EXPECT_EQ(object.sync_mode, 1);
    EXPECT_EQ(object.processdone_cc_.thr_handle, nullptr);
    // Synchronous mode leaves out the thread, but policy_sem, the pipe information and the
    // business utilities are still created.
    EXPECT_NE(object.policy_sem, nullptr);
    EXPECT_NE(object.pipe_info, nullptr);
    EXPECT_NE(object.business_utils, nullptr);
    Destroy(table);
  }
}

TEST_F(HandleTest, ModelDirectoryExpansionReachesThePipeInformation) {
  PipelinesFile file;
  std::filesystem::create_directories(file.dir() + "/model");
  // The entry names an operator type, t_op, and not a node. GetOpInfo for node op_a then has to
  // return the file cfg_x.json and device 3, so the expansion is carried from the type to its
  // node.
  file.Write("model/expand.json", R"({"expand": [{"op_type": "t_op", "instance_cnt": 1,
      "model_map": [{"key": 0, "value": "cfg_x.json", "device_id": 3}]}]})");
  qvai_create_tag create = Record(file.path());
  // Held in a local until creation has returned, since the record stores just the pointer.
  const std::string dir = file.dir();
  create.model_dir = dir.c_str();
  qvai_interface_tag* table = Create(create);
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  ASSERT_EQ(object.expand_infos.size(), 1u);
  PipeInfo::OpInfo info;
  ASSERT_EQ(object.pipe_info->GetOpInfo("op_a", &info), 0);
  EXPECT_EQ(info.op_conf_file, "cfg_x.json");
  EXPECT_EQ(info.device_id, 3);

  // Without the file creation goes on after the warning.
  PipelinesFile bare;
  create = Record(bare.path());
  const std::string bare_dir = bare.dir();
  create.model_dir = bare_dir.c_str();
  // The first handle is still alive at this point; clearing the log makes sure the warning comes
  // from the second creation.
  log().Clear();
  ASSERT_NE(Create(create), nullptr);
  EXPECT_TRUE(Logged(" file " + bare_dir + "/model/expand.json  not exist or open failed !\n"))
      << log().AllText();
}

TEST_F(HandleTest, AnUnknownSolutionLeavesThePipeWithoutTablesAndCreationFails) {
  PipelinesFile file;
  qvai_interface_tag* table = kUnset;
  const qvai_create_tag create = Record(file.path(), "lonely");
  // The unknown solution shows up as an empty function table, and it is the check on that table
  // that ends creation with -13.
  EXPECT_EQ(QVAI_Create(&table, &create), -13);
  EXPECT_EQ(table, kUnset);
  EXPECT_TRUE(LogHas("!param->func_table.empty()")) << log().AllText();
}

TEST_F(HandleTest, ABaseBusinessOperatorFailsCreationWithItsUnimplementedStatus) {
  PipelinesFile file("", false, qvai_test::kTestBusinessOpName);
  qvai_interface_tag* table = kUnset;
  const qvai_create_tag create = Record(file.path());
  // The operator's own status comes out unchanged: -12 is also what the scripted kUnimplemented
  // status gives in AFailingStepUndoesWhatTheEarlierStepsStarted.
  EXPECT_EQ(QVAI_Create(&table, &create), -12);
  EXPECT_EQ(table, kUnset);
}

// Replaces the creation of the result semaphore. It hands back null together with the error, so
// the clean-up after it has no semaphore to delete.
int FailSemCreate(qvivs_sdk_osa_sem_hdl* sem, const qvivs_sdk_osa_sem_create_prm_s*) {
  *sem = nullptr;
  return -1;
}

// Every failing step leaves nothing behind: the object goes (the pipe's
// callbacks no longer hold it), the operators created so far are destroyed,
// the business operator is destroyed once it had started creating.
TEST_F(HandleTest, AFailingStepUndoesWhatTheEarlierStepsStarted) {
  struct Case {
    const char* label;
    const char* business_op;
    const char* pipelines;  // null: the written file
    std::vector<const char*> nodes;
    bool seg_fails;
    bool sem_fails;
    bool thread_fails;
    int want;
    // Destructions of the scripted business operator. The count is 0 when the failure comes before
    // its creation starts and 1 from then on, even if that creation is itself the failing step.
    int want_destroyed;
  };
  // The cases follow the order of the steps. "no file" ends at the pipeline file with -5 and
  // destroys nothing; "creation fails" returns the scripted status as -12 and destroys once. In
  // "an activation fails" op_a already exists when "nope" is not found, so op_a has to be undone
  // as well.
  const Case cases[] = {
      {"no file",
       qvai_test::kScriptedBusinessOpName,
       "/nonexistent/p.json",
       {},
       false,
       false,
       false,
       -5,
       0},
      {"unknown business op", "NoSuchBusinessOp", nullptr, {}, false, false, false, -5, 0},
      {"creation fails",
       qvai_test::kScriptedBusinessOpName,
       nullptr,
       {"op_a"},
       true,
       false,
       false,
       -12,
       1},
      {"an activation fails",
       qvai_test::kScriptedBusinessOpName,
       nullptr,
       {"op_a", "nope"},
       false,
       false,
       false,
       -13,
       1},
      {"semaphore",
       qvai_test::kScriptedBusinessOpName,
       nullptr,
       {"op_a"},
       false,
       true,
       false,
       -13,
       1},
      {"thread", qvai_test::kScriptedBusinessOpName, nullptr, {"op_a"}, false, false, true, -13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The script is shared by the cases and each one appends its nodes, so without a reset the
    // activations of earlier cases would pile up.
    TheScript().Reset();
    PipelinesFile file("", false, c.business_op);
    for (const char* node : c.nodes) TheScript().actives.push_back(Active(node));
    if (c.seg_fails) {
      TheScript().seg_status = qvpipe::Status(qvpipe::StatusCode::kUnimplemented, "scripted");
    }
    SetResultSemCreateForTest(c.sem_fails ? &FailSemCreate : nullptr);
    // The failure is armed from a hook late in creation. Armed before QVAI_Create, it could hit a
    // thread made earlier and test a different step.
    if (c.thread_fails) {
      // The next thread made is the processing-done thread.
      TheScript().on_post_create_list = [] { qvivs_sdk::FailThrMonitorMutexForTest(1); };
    }
    // A named string, because the record made from it points into it while QVAI_Create runs.
    const std::string path = c.pipelines != nullptr ? c.pipelines : file.path();
    qvai_interface_tag* table = kUnset;
    const qvai_create_tag create = Record(path);
    EXPECT_EQ(QVAI_Create(&table, &create), c.want) << log().AllText();
    // Both injected failures are taken back whatever the outcome, so one that was not used up
    // cannot reach the next case.
    qvivs_sdk::FailThrMonitorMutexForTest(0);
    SetResultSemCreateForTest(nullptr);
    EXPECT_EQ(table, kUnset);
    EXPECT_TRUE(TheScript().object.expired());
    EXPECT_EQ(TheScript().instances.load(), 0);
    EXPECT_EQ(TheScript().destroyed.load(), c.want_destroyed);
    EXPECT_EQ(Ops().live_handles.load(), 0);
    EXPECT_EQ(Ops().init.load(), Ops().deinit.load());
  }
}

// Builds an option whose type says that op_active is the part to read. The action is a plain
// integer, so a test can also pass a value that is no known action, such as 9.
qvai::BusinessOpOption HandleActiveOption(const std::string& node, int32_t camera, int32_t action) {
  BusinessOpOption option;
  option.type = BusinessOpOption::kOpActive;
  option.op_active = Active(node, camera, action);
  return option;
}

// Options of creation: create, destroy and re-create, each with its pipe
// calls and hooks, then the list hooks with what was destroyed and created.
TEST_F(HandleTest, ActivationOptionsRunTheirPipeCallsAndHooksInOrder) {
  PipelinesFile file("", true);
  TheScript().use_options = true;
  // Three creations and two destructions in total: op_a is made and removed, op_b is made, removed
  // and made again. One operator handle is therefore alive at the end.
  TheScript().options = {HandleActiveOption("op_a", 0, BusinessOpOption::kCreate),
                         HandleActiveOption("op_b", 1, BusinessOpOption::kCreate),
                         HandleActiveOption("op_a", 0, BusinessOpOption::kDestroy),
                         HandleActiveOption("op_b", 1, BusinessOpOption::kRecreate)};
  qvai_interface_tag* table = Create(Record(file.path()));
  ASSERT_NE(table, nullptr);
  std::vector<std::string> creates_and_destroys;
  for (const std::string& call : Ops().Calls()) {
    // The operators also get control calls, for example the console registration. They are left
    // out here, so the list shows just the order of creations and destructions.
    if (call.rfind("control", 0) != 0) creates_and_destroys.push_back(call);
  }
  EXPECT_EQ(creates_and_destroys,
            (std::vector<std::string>{"create op_a", "create op_b", "destroy op_a", "destroy op_b",
                                      "create op_b"}));
  std::vector<std::string> hooks;
  for (const std::string& call : TheScript().Calls()) {
    // "PostControl" begins with "Post" too and needs its own exclusion.
    if (call.rfind("Post", 0) == 0 && call.rfind("PostControl", 0) != 0) hooks.push_back(call);
  }
  // The kRecreate option gives the destroy hook and then the two create hooks. The list hooks run
  // once after the last option and count what happened: 2 destroyed (op_a, op_b) and 3 created
  // (op_a, op_b, op_b).
  EXPECT_EQ(hooks,
            (std::vector<std::string>{"PostCreateV2 op_a", "PostCreate op_a", "PostCreateV2 op_b",
                                      "PostCreate op_b", "PostDestroy op_a", "PostDestroy op_b",
                                      "PostCreateV2 op_b", "PostCreate op_b", "PostDestroyList 2",
                                      "PostCreateList 3"}));
  EXPECT_TRUE(LogHas(" active.op_name: op_a")) << log().AllText();
  // The operators' flush went to the destroyed cameras' operators first.
  EXPECT_EQ(Ops().live_handles.load(), 1);

  // An unknown action fails the creation.
  TheScript().Reset();
  // The reset above also dropped the switch to options, so it is set again for the second
  // creation.
  TheScript().use_options = true;
  TheScript().options = {HandleActiveOption("op_a", 0, 9)};
  qvai_interface_tag* refused = nullptr;
  const qvai_create_tag create = Record(file.path());
  EXPECT_EQ(QVAI_Create(&refused, &create), -3);
  EXPECT_TRUE(LogHas(" Invalid cmd: 9")) << log().AllText();
}

// Parallel activations run their pipe calls at once but their hooks one at
// a time (the hook fills a set without a lock; ThreadSanitizer watches).
TEST_F(HandleTest, ParallelActivationOptionsSerialiseTheHooks) {
  PipelinesFile file("", true);
  TheScript().use_options = true;
  TheScript().options = {HandleActiveOption("op_a", 0, BusinessOpOption::kCreate),
                         HandleActiveOption("op_b", 1, BusinessOpOption::kCreate)};
  // Both creations finish together, so both hooks come at once.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  // The counter is held by a shared pointer because the lambda is stored in Ops() and can outlive
  // the body of this test.
  Ops().on_create = [arrived](const std::string&) {
    arrived->fetch_add(1);
    // Holds the first creation until the second is inside as well, so the two pipe calls overlap
    // and their hooks fall due together.
    WaitUntil([&] { return arrived->load() >= 2; });
  };
  qvai_create_tag create = Record(file.path());
  create.parallel_create = 1;
  ASSERT_NE(Create(create), nullptr);
  // Two hooks running at once could lose an entry of the unprotected set, so both names have to be
  // there.
  EXPECT_EQ(TheScript().hooked_unlocked, (std::set<std::string>{"op_a", "op_b"}));
  EXPECT_TRUE(LogHas(" ParallelProcessOpOption done!")) << log().AllText();
  EXPECT_EQ(Ops().live_handles.load(), 2);
}

TEST_F(HandleTest, AFailingParallelActivationStopsNeitherTheOthersNorTheWalk) {
  PipelinesFile file("", true);
  TheScript().use_options = true;
  // The unknown node stands in the middle: an activation before it and one after it must both
  // still run to their hooks.
  TheScript().options = {HandleActiveOption("op_a", 0, BusinessOpOption::kCreate),
                         HandleActiveOption("nope", 0, BusinessOpOption::kCreate),
                         HandleActiveOption("op_b", 1, BusinessOpOption::kCreate)};
  qvai_create_tag create = Record(file.path());
  create.parallel_create = 1;
  qvai_interface_tag* table = nullptr;
  // One failure among three activations is enough to fail the creation, although op_a and op_b
  // were made and hooked.
  EXPECT_EQ(QVAI_Create(&table, &create), -13);
  EXPECT_EQ(TheScript().hooked_unlocked, (std::set<std::string>{"op_a", "op_b"}));
  EXPECT_TRUE(LogHas(" ParallelProcessOpOption done!")) << log().AllText();
  EXPECT_TRUE(LogHas("find node nope failed!")) << log().AllText();
}

// After a create the hook sees the node's operator handle, and the controls
// it returns go to the operator as they are.
TEST_F(HandleTest, PostCreateControlsGoStraightToTheOperator) {
  PipelinesFile file;
  BusinessOpOption::OpCtrl control;
  control.op_name = "op_a";
  control.cmd = 1054;
  TheScript().post_create_controls = {control};
  TheScript().actives = {Active("op_a", 0)};
  ASSERT_NE(Create(Record(file.path())), nullptr);
  // The dependency check asks the node's module first, before it has an
  // operator; the created operator gets the console registration last.
  EXPECT_EQ(Ops().Calls(), (std::vector<std::string>{"control - 18", "create op_a",
                                                     "control op_a 1054", "control op_a 2"}));
  EXPECT_TRUE(LogHas(" ctrl.op_name: op_a cmd: 1054")) << log().AllText();
  // The map is filled from the creation hook, so it is read under the script's own mutex.
  std::lock_guard<std::mutex> lock(TheScript().mutex);
  EXPECT_NE(TheScript().post_create_handles.at("op_a"), nullptr);
}

TEST_F(HandleTest, SerialCreationGoesInListOrderAndTheHooksFollow) {
  PipelinesFile file("", true);
  TheScript().actives = {Active("op_a"), Active("op_b", 1)};
  qvai_create_tag create = Record(file.path());
  ASSERT_NE(Create(create), nullptr);
  // The dependency check queries both nodes before either has an operator, which gives the two
  // "control - 18" entries. After that each node is created and registered before the next one
  // starts.
  EXPECT_EQ(Ops().Calls(),
            (std::vector<std::string>{"control - 18", "control - 18", "create op_a",
                                      "control op_a 2", "create op_b", "control op_b 2"}));
  // The three callback maps are fetched after SEG_Create and before the first operator exists. For
  // each node PostCreateV2 comes before PostCreate, and the list hook closes the sequence once,
  // with the count of 2.
  EXPECT_EQ(TheScript().Calls(),
            (std::vector<std::string>{"SetQvaiInterface", "GetBusinessInfo 3", "CreateV2",
                                      "SEG_Create", "GetPostProcessCbMap", "GetOpApiCbMap",
                                      "GetPreProcessCbMap", "PostCreateV2 op_a", "PostCreate op_a",
                                      "PostCreateV2 op_b", "PostCreate op_b", "PostCreateList 2"}));
}

TEST_F(HandleTest, WithOptionsTheTablesAreRegisteredAndTheActivationsSkipped) {
  PipelinesFile file;
  TheScript().use_options = true;
  // Scripted on purpose although options are in use. It must have no effect, so the expected calls
  // contain neither SEG_Create nor a creation hook.
  TheScript().actives = {Active("op_a")};
  ASSERT_NE(Create(Record(file.path())), nullptr);
  EXPECT_EQ(TheScript().Calls(), (std::vector<std::string>{"SetQvaiInterface", "GetBusinessInfo 3",
                                                           "CreateV2", "GetPostProcessCbMap",
                                                           "GetOpApiCbMap", "GetPreProcessCbMap"}));
}

TEST_F(HandleTest, ParallelCreationReturnsTheFirstFailure) {
  PipelinesFile file("", true);
  TheScript().actives = {Active("op_a"), Active("nope"), Active("op_b", 1)};
  qvai_create_tag create = Record(file.path());
  create.parallel_create = 1;
  qvai_interface_tag* table = kUnset;
  EXPECT_EQ(QVAI_Create(&table, &create), -13);
  EXPECT_EQ(table, kUnset);
  // The two return values tell the failures apart: 0 says that the worker itself ran to its end,
  // -1 that the creation inside it failed.
  EXPECT_TRUE(Logged(" Parallel Create Alg Op error:  thread ret:  0  Create Alg Op ret:  -1\n"))
      << log().AllText();
  // The others were still created (each given the console registration), and
  // undone with the pipe, after the dependency check's two queries.
  EXPECT_EQ(Ops().Calls().size(), 8u);
  EXPECT_EQ(Ops().live_handles.load(), 0);

  // Two creations that finish together: their hooks meet, one at a time
  // (the hook fills a set without a lock; ThreadSanitizer watches).
  TheScript().actives = {Active("op_a"), Active("op_b", 1)};
  // The failed creation had already put both names into the set, so it is emptied for the second
  // one to prove itself.
  TheScript().hooked_unlocked.clear();
  Ops().Reset();
  auto arrived = std::make_shared<std::atomic<int>>(0);
  Ops().on_create = [arrived](const std::string&) {
    arrived->fetch_add(1);
    WaitUntil([&] { return arrived->load() >= 2; });
  };
  ASSERT_NE(Create(create), nullptr);
  // This handle stays alive, so there are no destroys: 2 queries + 2 * 2 calls = 6.
  EXPECT_EQ(Ops().Calls().size(), 6u);
  EXPECT_EQ(TheScript().hooked_unlocked, (std::set<std::string>{"op_a", "op_b"}));
}

TEST_F(HandleTest, ParallelCreationPastTheLimitFailsWithTheTimeOut) {
  PipelinesFile file("", true);
  qvai_interface_tag* table = Create(Record(file.path()));
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  // The handle is first made without activations. The flag is then set on the object, so that
  // CreateBusinessOP can be called directly with a limit of 50 ms.
  object.parallel_create_ = 1;
  TheScript().actives = {Active("op_a"), Active("op_b", 1)};
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  // Holds op_a alone; op_b runs through. The shared future can be copied, which std::function
  // demands of what it stores.
  Ops().on_create = [released](const std::string& node) {
    if (node == "op_a") released.wait();
  };
  // Lets op_a's creation finish once the time-out is logged.
  std::thread releaser([&] {
    // CreateBusinessOP blocks the test's own thread, so another one waits for the time-out text
    // and then lets op_a go. Without that release the worker would wait for good and its pool
    // could not be joined.
    WaitUntil([&] { return LogHas("Parraller Task run timeout please check!!"); });
    go.set_value();
  });
  BusinessOpCreate op_create;
  const qvpipe::Status status = CreateBusinessOP(object, op_create, std::chrono::milliseconds(50));
  releaser.join();
  EXPECT_EQ(status.code(), static_cast<int32_t>(qvpipe::StatusCode::kDeadlineExceeded));
  EXPECT_EQ(status.message(), "Parraller Task run timeout please check!!");
  // The values are the reverse of an ordinary failure: the worker did not finish in time (-1), and
  // no creation error was reported (0).
  EXPECT_TRUE(Logged(" Parallel Create Alg Op error:  thread ret:  -1  Create Alg Op ret:  0\n"))
      << log().AllText();
  // The given-up pool is joined in the background; the SDK stops after it.
  WaitUntil([] { return ParallelPoolsStillJoining() == 0; });
  EXPECT_EQ(ParallelPoolsStillJoining(), 0);
}

// A frame through the pipe reaches the host's callback as one result; while
// the host holds it the handle refuses teardown (its frame would keep the
// pipe waiting), after its release teardown runs its steps in order.
TEST_F(HandleTest, AResultHeldByTheHostRefusesTeardownUntilReleased) {
  PipelinesFile file;
  TheScript().actives = {Active("op_a", 0)};
  qvai_interface_tag* table = Create(Record(file.path()));
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  std::atomic<int> calls{0};
  qvai_callback_block_tag block{};
  block.size = 64;
  // A lambda without captures, as it must convert to a plain function pointer; the counter reaches
  // it through user_data.
  block.process_data = [](void* user, unsigned int) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
    return 0;
  };
  block.user_data = &calls;
  ASSERT_EQ(table->RegProcessDataCallBack(table, &block), 0);

  // A frame through the pipe: its operator's result reaches the host.
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = 0;
  const qvpipe::Timestamp timestamp = qvpipe::Timestamp::NextGlobal();
  io->timestamp = timestamp.Value();
  io->entries.emplace_back("frame", std::make_shared<int>(7));
  std::vector<qvpipe::Packet> packets;
  packets.push_back(qvpipe::Adopt(io).SetTimestamp(timestamp).SetCameraId(0));
  ASSERT_TRUE(object.pipe->PutData({"frame"}, packets).ok());
  packets.clear();  // the host keeps no frame of its own
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 1; }));
  EXPECT_EQ(object.callback_to_app.load(), 1);

  unsigned int count = 1;
  void* result = nullptr;
  int all_taken = 0;
  ASSERT_EQ(table->GetQvaiResult(table, &count, &result, &all_taken), 0);
  ASSERT_NE(result, nullptr);
  log().Clear();
  // The refusal has to come before the first teardown step. The business operator is not destroyed
  // and result_intake is still on, so the handle stays usable and can be destroyed later.
  EXPECT_EQ(QVAI_Destroy(table), -14);
  EXPECT_TRUE(LogHas("results not released: 1")) << log().AllText();
  EXPECT_EQ(TheScript().destroyed.load(), 0);
  EXPECT_TRUE(object.result_intake);

  ASSERT_EQ(table->ReleaseQvaiResult(table, 1, &result), 0);
  log().Clear();
  Destroy(table);
  const std::string all = log().AllText();
  size_t at = 0;
  for (const char* step : {" destroy pipe: ", " qvai DeInitialize!",
                           " ProcessDone thread delete ok!", " destroy business handle "}) {
    // Each search starts at the previous match, so a step logged too early is not found and the
    // order is checked along with the presence.
    at = all.find(step, at);
    ASSERT_NE(at, std::string::npos) << step << all;
  }
  EXPECT_EQ(TheScript().destroyed.load(), 1);
  EXPECT_TRUE(TheScript().object.expired());
}

TEST_F(HandleTest, TeardownWaitsForRunningCountedEntries) {
  PipelinesFile file;
  qvai_interface_tag* table = Create(Record(file.path()));
  ASSERT_NE(table, nullptr);
  // Counts as a running entry for as long as it lives. The unique_ptr lets the test end it at a
  // chosen moment.
  auto guard = std::make_unique<ApiRunningGuard>(ObjectOf(table));
  std::future<int> destroyed = std::async(std::launch::async, [&] { return QVAI_Destroy(table); });
  // Once this text is logged, teardown is known to be in its wait, so the zero-length poll below
  // really shows that it is held up and not merely late in starting.
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Wait for other API run end! running api cnt:  1"); }))
      << log().AllText();
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  guard.reset();
  EXPECT_EQ(destroyed.get(), 0);
  // QVAI_Destroy was called directly here, so the list is emptied to keep TearDown away from the
  // table.
  tables_.clear();
}

// An entry that never returns bounds the teardown: past the limit it fails
// with the deadline code and the handle stays whole, to be torn down once
// the entry left.
TEST_F(HandleTest, TeardownPastTheLimitForRunningEntriesKeepsTheHandle) {
  PipelinesFile file;
  qvai_interface_tag* table = Create(Record(file.path()));
  ASSERT_NE(table, nullptr);
  // Shortens the limit to 50 ms so that the test can wait it out.
  ObjectOf(table).api_wait_ms = 50;
  auto guard = std::make_unique<ApiRunningGuard>(ObjectOf(table));
  // The outer bound of 10 seconds is for the test itself: a teardown that never gave up would be
  // reported instead of hanging the run.
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(10), "teardown beside a running entry",
                                  [&] { return QVAI_Destroy(table); }),
            static_cast<int>(qvpipe::StatusCode::kDeadlineExceeded));
  EXPECT_TRUE(Logged(" Wait for other API run end timed out! running api cnt:  1\n"))
      << log().AllText();
  EXPECT_FALSE(Logged(" qvai DeInitialize!\n")) << "nothing was taken apart";
  guard.reset();
  EXPECT_EQ(QVAI_Destroy(table), 0);
  tables_.clear();
}

TEST_F(HandleTest, ASecondHandleWorksAfterTheFirstIsDestroyed) {
  PipelinesFile file;
  TheScript().actives = {Active("op_a", 0)};
  // The second round shows that the first handle left nothing behind that would block a new one.
  for (int i = 0; i < 2; ++i) {
    qvai_interface_tag* table = Create(Record(file.path()));
    ASSERT_NE(table, nullptr);
    Destroy(table);
    EXPECT_EQ(Ops().live_handles.load(), 0);
    EXPECT_TRUE(TheScript().object.expired());
  }
  // The script is not reset between the rounds, so the destructions add up to one per handle.
  EXPECT_EQ(TheScript().destroyed.load(), 2);
}

}  // namespace
}  // namespace qvai
