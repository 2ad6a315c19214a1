/*
 * Tests the steps of handle creation one at a time, mostly on bare QVAI objects and without a
 * running pipe. The expansion file is read into the object's list, and FillPipeCounts turns such a
 * file into instance counts for the pipe. A graph then supplies the sync mode, operator types,
 * frame extraction settings and the business operator. The last tests run creation tasks in
 * parallel under a time limit. Their pools are counted across the process, so each of these tests
 * must release its held task and see it end before the next one starts.
 */
#include "qvai_create.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qv_test/watchdog.h"
#include "qvai.h"
#include "qvai_object.h"
#include "qvai_test_fixture.h"
#include "test_business_op.h"
#include "threadpool/threadpool_monitor.h"

namespace qvai {
namespace {

using qvai_test::Gate;
using qvai_test::QvaiTest;

// Gives each test its own JSON path and a bare object for ProcExpandJson to fill.
class ExpandFileTest : public QvaiTest {
 protected:
  void SetUp() override {
    QvaiTest::SetUp();
    // The test's name is part of the file name, so tests sharing the temporary directory do not
    // overwrite each other's file.
    path_ = ::testing::TempDir() + "qvai_expand_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
  }
  void TearDown() override {
    // The result is ignored, because a test may never have written the file.
    std::remove(path_.c_str());
    QvaiTest::TearDown();
  }
  // Replaces any earlier text. The stream closes on return, so the whole text is in the file
  // before it is read.
  void Write(const std::string& text) {
    std::ofstream file(path_, std::ios::trunc);
    file << text;
  }
  qvai_interface_tag table_{};
  // Built from the address of table_, so table_ has to stay declared above it: members are built
  // in order and destroyed in reverse.
  std::shared_ptr<QVAI> object_ = std::make_shared<QVAI>(&table_);
  std::string path_;
};

TEST_F(ExpandFileTest, ReadsEveryElementWithItsModelEntriesAndDefaults) {
  // The second model entry has neither key nor device_id, and the second element has an empty
  // model_map. Both are accepted, unlike a missing model_map.
  Write(R"({"expand": [
      {"op_type": "T_det", "instance_cnt": 2,
       "model_map": [{"key": 3, "value": "a.json", "device_id": 1}, {"value": "b.json"}]},
      {"op_type": "T_cls", "instance_cnt": 1, "model_map": []}]})");
  ASSERT_EQ(ProcExpandJson(*object_, path_), 0);
  const std::vector<ExpandInfo>& infos = object_->expand_infos;
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].op_type, "T_det");
  EXPECT_EQ(infos[0].instance_cnt, 2);
  ASSERT_EQ(infos[0].model_map.size(), 2u);
  EXPECT_EQ(infos[0].model_map[0].key, 3);
  EXPECT_EQ(infos[0].model_map[0].value, "a.json");
  EXPECT_EQ(infos[0].model_map[0].device_id, 1);
  // The entry without these two keys still counts, with 0 for each and one log record per missing
  // key.
  EXPECT_EQ(infos[0].model_map[1].key, 0);
  EXPECT_EQ(infos[0].model_map[1].device_id, 0);
  EXPECT_EQ(infos[1].op_type, "T_cls");
  EXPECT_TRUE(infos[1].model_map.empty());
  EXPECT_TRUE(Logged(" lack of keyWord: key in Json, set to 0 for default value\n"));
  EXPECT_TRUE(Logged(" lack of keyWord: device_id in Json, set to 0 for default value\n"));
  EXPECT_TRUE(Logged(" parse expand_json success\n")) << log().AllText();
}

// A model entry's key or device past 32 bits, or a fraction, is no integer:
// the default, said as for a missing one, never a wrapped value.
TEST_F(ExpandFileTest, ModelEntryIntegersPastTheirRangeTakeTheDefault) {
  // 4294967299 is 2^32 + 3 and would become 3 if cut to 32 bits. 1.0 is whole in value but written
  // as a fraction. Both end up as 0 and the file as a whole still loads.
  Write(R"({"expand": [{"op_type": "T", "instance_cnt": 1,
       "model_map": [{"key": 4294967299, "value": "a.json", "device_id": 1.0}]}]})");
  ASSERT_EQ(ProcExpandJson(*object_, path_), 0);
  ASSERT_EQ(object_->expand_infos.size(), 1u);
  ASSERT_EQ(object_->expand_infos[0].model_map.size(), 1u);
  EXPECT_EQ(object_->expand_infos[0].model_map[0].key, 0);
  EXPECT_EQ(object_->expand_infos[0].model_map[0].device_id, 0);
  EXPECT_TRUE(Logged(" lack of keyWord: key in Json, set to 0 for default value\n"));
  EXPECT_TRUE(Logged(" lack of keyWord: device_id in Json, set to 0 for default value\n"));
}

// One faulty file with the record it must log. The kept count applies to files that have an
// "expand" array.
struct BadFileCase {
  const char* label;
  const char* text;
  const char* error;  // the record logged
  size_t kept;        // entries left in the list
};

TEST_F(ExpandFileTest, AFaultyFileFailsWithTheMissingKeyAndKeepsWhatWasRead) {
  // An element joins the list only once it has been read completely. With a good A followed by a
  // faulty B one entry is kept, while a fault inside A's own model_map keeps none.
  const BadFileCase cases[] = {
      {"no expand", R"({"other": []})", " lack of keyWord: expand in Json\n", 0},
      {"root array", R"([1, 2])", " lack of keyWord: expand in Json\n", 0},
      {"no op_type", R"({"expand": [{"instance_cnt": 1, "model_map": []}]})",
       " lack of keyWord: op_type in Json\n", 0},
      {"second without instance_cnt",
       R"({"expand": [{"op_type": "A", "instance_cnt": 1, "model_map": []},
                      {"op_type": "B", "model_map": []}]})",
       " lack of keyWord: instance_cnt in Json\n", 1},
      {"no model_map", R"({"expand": [{"op_type": "A", "instance_cnt": 1}]})",
       " lack of keyWord: model_map in Json\n", 0},
      {"model entry without value",
       R"({"expand": [{"op_type": "A", "instance_cnt": 1, "model_map": [{"key": 1}]}]})",
       " lack of keyWord: value in Json\n", 0},
      {"element not an object", R"({"expand": [7]})", " lack of keyWord: op_type in Json\n", 0},
      // A count is the reader's integer: none past 32 bits (once wrapped to
      // 2) and no fraction.
      {"instance_cnt past 32 bits",
       R"({"expand": [{"op_type": "A", "instance_cnt": 4294967298, "model_map": []}]})",
       " lack of keyWord: instance_cnt in Json\n", 0},
      {"instance_cnt as a whole fraction",
       R"({"expand": [{"op_type": "A", "instance_cnt": 2.0, "model_map": []}]})",
       " lack of keyWord: instance_cnt in Json\n", 0},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.label);
    log().Clear();
    // Three blank entries stand for an earlier load, so a list that was cleared can be told from
    // one left alone: the size is 3 only if nothing touched it.
    object_->expand_infos.assign(3, ExpandInfo{});
    Write(c.text);
    EXPECT_EQ(ProcExpandJson(*object_, path_), -1);
    EXPECT_TRUE(Logged(c.error)) << log().AllText();
    EXPECT_FALSE(Logged(" parse expand_json success\n"));
    // A file without "expand" leaves the list alone; the others clear it.
    EXPECT_EQ(
        object_->expand_infos.size(),
        c.label == std::string("no expand") || c.label == std::string("root array") ? 3u : c.kept);
  }
}

// The warning names the full path, so the text is built from the same string that was passed in.
TEST_F(ExpandFileTest, AMissingFileIsAWarning) {
  EXPECT_EQ(ProcExpandJson(*object_, path_ + ".absent"), -1);
  EXPECT_TRUE(Logged(" file " + path_ + ".absent  not exist or open failed !\n"))
      << log().AllText();
}

// Damages a valid file in 100 rounds with a fixed seed. An exception would fail the test by
// itself, so the body only checks the status.
TEST_F(ExpandFileTest, MutatedFilesGiveAStatusAndNeverThrow) {
  const std::string good = R"({"expand": [{"op_type": "T", "instance_cnt": 2,
      "model_map": [{"key": 1, "value": "m", "device_id": 0}]}]})";
  std::mt19937 random(104);
  // Most rounds would log a missing key or a success, so the mask keeps only errors.
  SetMask(qvai_test::kErrorOnly);
  for (int round = 0; round < 100; ++round) {
    std::string text = good;
    // One to four edits. The good text is far longer than that, so the text never becomes empty
    // and the remainder below never divides by zero.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % text.size();
      // Erases, inserts or overwrites one character. The 12 replacements are mostly JSON
      // punctuation and number characters, which disturb the structure more often than random
      // bytes would.
      switch (random() % 3) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, "{}[]\":,0a-9e"[random() % 12]);
          break;
        default:
          text[at] = "{}[]\":,0a-9e"[random() % 12];
          break;
      }
    }
    Write(text);
    const int ret = ProcExpandJson(*object_, path_);
    // Both results are allowed, since an edit can leave the file valid, for example one inside a
    // string value.
    EXPECT_TRUE(ret == 0 || ret == -1) << text;
  }
}

// Each case fills the pipe's parameters from its own create record and compares the counts with a
// prepared expansion file, or with none.
TEST_F(ExpandFileTest, PipeCountsClampNegativesAndTakeTheLastEntryOfAType) {
  const std::string dir = ::testing::TempDir() + "qvai_counts_dir";
  // The expansion file is looked up as model/expand.json below the model directory, so the
  // subdirectory has to exist first.
  std::filesystem::create_directories(dir + "/model");
  {
    std::ofstream file(dir + "/model/expand.json", std::ios::trunc);
    // Type A appears twice, with 2 and then 5. The counts are not added up: the later 5 wins.
    file << R"({"expand": [{"op_type": "A", "instance_cnt": 2, "model_map": []},
                           {"op_type": "B", "instance_cnt": 1, "model_map": []},
                           {"op_type": "A", "instance_cnt": 5, "model_map": []}]})";
  }
  struct Case {
    const char* label;
    const char* model_dir;
    int32_t cameras;
    int32_t setting;
    int32_t want_cameras;
    int32_t want_depth;
    std::map<std::string, int32_t> counts;
  };
  const std::string missing = dir + "/absent";
  // In the second case -4 cameras and a setting of -1 both become 0, while the file's counts are
  // unaffected. Without a directory or a file the counts are empty and the other two values still
  // pass through.
  const Case cases[] = {
      {"expanded", dir.c_str(), 4, 3, 4, 3, {{"A", 5}, {"B", 1}}},
      {"negatives", dir.c_str(), -4, -1, 0, 0, {{"A", 5}, {"B", 1}}},
      {"no model directory", nullptr, 2, 0, 2, 0, {}},
      {"no expansion file", missing.c_str(), 1, 1, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    qvai_interface_tag table{};
    QVAI object(&table);
    qvai_create_tag create{};
    create.model_dir = c.model_dir;
    create.max_camera_count = c.cameras;
    create.pipe_setting = c.setting;
    qvpipe::QvPipe::InitParam param;
    // An entry from earlier use. It must be gone in every case, including those where no expansion
    // file is read.
    param.custom_param.instance_cnt["stale"] = 9;
    FillPipeCounts(object, create, param);
    EXPECT_EQ(param.custom_param.max_camera_count, c.want_cameras);
    EXPECT_EQ(param.custom_param.async_depth, c.want_depth);
    EXPECT_EQ(param.custom_param.instance_cnt, c.counts);
    // A null model directory is stored as an empty string.
    EXPECT_EQ(object.model_dir, c.model_dir == nullptr ? "" : c.model_dir);
  }
  std::filesystem::remove_all(dir);
}

// Adds a node named after its type. The graph owns the node, and the returned pointer is for
// further settings only. Two nodes of one type get the same name.
qvpipe::GraphConfig_Node* AddNode(qvpipe::GraphConfig& graph, const std::string& type,
                                  const std::string& category = "") {
  qvpipe::GraphConfig_Node* node = graph.add_node();
  node->set_name("node_" + type);
  node->mutable_operator_options()->set_type(type);
  node->mutable_operator_options()->set_op_category(category);
  return node;
}

// Switches extraction on together with its two counts.
void SetExtract(qvpipe::ExtractFrameConfig* config, int32_t in_cnt, int32_t out_cnt) {
  config->set_enable(true);
  config->set_in_cnt(in_cnt);
  config->set_out_cnt(out_cnt);
}

// One graph with a bare node, a result operator and a repeated type, to show what is collected and
// what is passed over.
TEST_F(QvaiTest, TheGraphGivesSyncModeOpTypesAndExtractFrameSettings) {
  qvpipe::GraphConfig graph;
  graph.set_exec_mode("no_thread");
  // The setting of the graph as a whole is stored under the empty operator type, next to those of
  // the single types.
  SetExtract(graph.mutable_extract_frame(), 4, 1);
  graph.add_node()->set_name("plain");  // no operator options
  SetExtract(AddNode(graph, "T_det")->mutable_operator_options()->mutable_extract_frame(), 2, 1);
  // The category marks this as a result operator, so its type is missing from the set expected
  // below.
  AddNode(graph, "T_result", "integration_op_result_tarn");
  AddNode(graph, "T_cls");
  // A second T_det with 9 and 9. The expected in_cnt stays at 2, from the first node.
  SetExtract(AddNode(graph, "T_det")->mutable_operator_options()->mutable_extract_frame(), 9, 9);
  qvai_interface_tag table{};
  QVAI object(&table);
  // Must be replaced and not added to.
  object.op_type_set = {"stale"};
  ApplyGraphConfig(object, graph);
  EXPECT_EQ(object.sync_mode, 1);
  EXPECT_EQ(object.op_type_set, (std::set<std::string>{"T_cls", "T_det"}));
  EXPECT_TRUE(Logged(" all op_type exclude result op: T_cls\n")) << log().AllText();
  ASSERT_EQ(object.extract_frame_table.size(), 1u);
  // The graph's settings belong to no single camera and are kept under camera -1, with the ordinal
  // at its start.
  const ExtractFrameState& all = object.extract_frame_table.at(-1);
  EXPECT_EQ(all.frame_ordinal, 0);
  ASSERT_EQ(all.op_type_configs.size(), 2u);
  EXPECT_EQ(all.op_type_configs.at("").in_cnt(), 4);
  // The first node of a type keeps its setting.
  EXPECT_EQ(all.op_type_configs.at("T_det").in_cnt(), 2);
}

// No execution mode is set here, which gives sync mode 0, in contrast to "no_thread" above.
TEST_F(QvaiTest, AThreadedGraphWithoutExtractSettingsLeavesTheTableEmpty) {
  qvpipe::GraphConfig graph;
  AddNode(graph, "T_det");
  qvai_interface_tag table{};
  QVAI object(&table);
  ApplyGraphConfig(object, graph);
  EXPECT_EQ(object.sync_mode, 0);
  EXPECT_TRUE(object.extract_frame_table.empty());
  EXPECT_EQ(object.op_type_set, (std::set<std::string>{"T_det"}));
}

TEST_F(QvaiTest, TheGraphsBusinessOperatorIsMadeByNameAndGivenTheTable) {
  qvai_interface_tag table{};
  QVAI object(&table);
  qvpipe::GraphConfig graph;
  // An unknown name gives kNotFound, leaves the object without a business operator and logs the
  // name.
  graph.set_business_op_name("NoSuchBusinessOp");
  const qvpipe::Status refused = InitializeBusinessOp(object, graph);
  EXPECT_EQ(refused.code(), static_cast<int32_t>(qvpipe::StatusCode::kNotFound));
  EXPECT_EQ(object.business_op, nullptr);
  EXPECT_NE(log().AllText().find(" with name: NoSuchBusinessOp failed by:"), std::string::npos)
      << log().AllText();

  graph.set_business_op_name(qvai_test::kTestBusinessOpName);
  ASSERT_TRUE(InitializeBusinessOp(object, graph).ok());
  ASSERT_NE(object.business_op, nullptr);
  // The cast proves that the name chose the registered test class and not just some business
  // operator.
  EXPECT_NE(dynamic_cast<qvai_test::TestBusinessOp*>(object.business_op.get()), nullptr);
  EXPECT_EQ(object.business_op->GetQvaiInterface(), &table);
  // Kept only to compare addresses. It must not be followed after the next call, which gives the
  // object a new operator.
  const BusinessBase* first = object.business_op.get();
  ASSERT_TRUE(InitializeBusinessOp(object, graph).ok());
  EXPECT_NE(object.business_op.get(), first);
}

TEST(ParallelThreadCountTest, TasksBoundedByTwiceTheProcessorsAndAtLeastOne) {
  struct Case {
    size_t tasks;
    int32_t cpus;
    int32_t threads;
  };
  // The result is the smaller of the task count and twice the processors, and at least 1. Ten
  // tasks on 2 processors give 4, three give 3 and none still gives 1. A processor count of 0 is
  // taken as 1, so five tasks get 2 threads.
  const Case cases[] = {{10, 2, 4}, {3, 2, 3}, {4, 2, 4}, {0, 8, 1}, {1, 8, 1}, {5, 0, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParallelThreadCount(c.tasks, c.cpus), c.threads) << c.tasks << " on " << c.cpus;
  }
}

TEST_F(QvaiTest, ParallelTasksAllRunAndNameThemselves) {
  std::atomic<int> ran{0};
  std::vector<ThreadPool::Task> tasks;
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value because the loop variable is gone when the task runs. The
    // counter can be captured by reference, since the run waits for its tasks. The string argument
    // is where a task reports its name.
    tasks.push_back([&ran, i](std::string& name) {
      name = "op" + std::to_string(i);
      ran.fetch_add(1);
    });
  }
  EXPECT_EQ(ParallelTaskRun(tasks), 0);
  EXPECT_EQ(ran.load(), 6);
  // An empty list is a success, not a time-out.
  EXPECT_EQ(ParallelTaskRun({}), 0);
}

// A creation that hangs does not hold the caller past the limit: the run
// returns while the task is still held, and the task ends on its own later.
TEST_F(QvaiTest, ParallelTasksPastTheLimitFailWithTheTimeOut) {
  // Shared state that has to outlive the call, and possibly the test body, because the abandoned
  // task still uses it. Both sides therefore hold it through a shared pointer.
  struct Held {
    Gate gate;
    std::atomic<bool> finished{false};
  };
  auto held = std::make_shared<Held>();
  // The first task ends at once, so the failure comes from the second one alone: a single
  // unfinished task is enough.
  std::vector<ThreadPool::Task> tasks = {[](std::string&) {},
                                         [held](std::string&) {
                                           held->gate.Pass();
                                           held->finished = true;
                                         }};
  // The run's own limit is 20 milliseconds. The 10 second watchdog only turns a run that never
  // returns into a failure instead of a hang.
  EXPECT_EQ(
      qv_test::FinishWithin(std::chrono::seconds(10), "timed-out parallel run",
                            [&] { return ParallelTaskRun(tasks, std::chrono::milliseconds(20)); }),
      -1);
  // Shows that the run returned while the task was still held at the gate and not because it had
  // ended.
  EXPECT_FALSE(held->finished.load());
  EXPECT_TRUE(Logged(" Parraller Task run timeout please check!!\n"));
  // Without this the task and its pool would stay behind and disturb later tests that count pools.
  held->gate.Open();
  EXPECT_TRUE(qvai_test::WaitUntil([&] { return held->finished.load(); }));
  // The pool goes once its task ended: its last worker stops the monitor.
  EXPECT_TRUE(qvai_test::WaitUntil([] { return !threadpool_monitor::MonitorRunning(); }));
}

// A creation given up at its time-out runs on the SDK's threads: the
// framework's stop refuses while it still runs after the limit, keeping its
// SDK reference, and once the creation ended it waits for the join.
TEST_F(QvaiTest, StopRefusesWhileAGivenUpCreationStillRuns) {
  // Takes the SDK reference that the two stops below are about: the first keeps it and the second
  // gives it up.
  ASSERT_EQ(QVAI_Init(), 0);
  auto gate = std::make_shared<Gate>();
  std::vector<ThreadPool::Task> tasks = {[gate](std::string&) { gate->Pass(); }};
  ASSERT_EQ(ParallelTaskRun(tasks, std::chrono::milliseconds(20)), -1);
  // The abandoned pool is counted until it is joined. The exact 1 relies on earlier tests having
  // left none behind.
  ASSERT_EQ(ParallelPoolsStillJoining(), 1);
  // Shortens the wait so that the refusal comes after 50 milliseconds.
  SetPoolJoinLimitForTest(std::chrono::milliseconds(50));
  log().Clear();
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(10), "a stop beside a running creation",
                                  [] { return QVAI_DeInit(); }),
            static_cast<int>(qvpipe::StatusCode::kDeadlineExceeded));
  // Compares the whole log, so the refused stop may write this one record and nothing else.
  EXPECT_EQ(log().Texts(),
            (std::vector<std::string>{
                " operator creations given up at their time-out still running:  1\n"}));
  // The normal limit has to be back before the second stop, which needs enough time to join the
  // pool once the gate is open.
  SetPoolJoinLimitForTest(kPoolJoinLimit);
  gate->Open();
  EXPECT_EQ(QVAI_DeInit(), 0) << "the reference was kept for this one";
  EXPECT_EQ(ParallelPoolsStillJoining(), 0);
}

}  // namespace
}  // namespace qvai
