// The host's callbacks: release blocks, the log bridge, the exception
// registry, the mask callback's registration and background tasks.
#include "qvai_callback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "log/qvpipe_log.h"
#include "qv_test/temp_dir.h"
#include "qvai.h"
#include "qvai_create.h"
#include "qvai_log.h"
#include "qvai_object.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_utils_log.h"
#include "util/task_monitor.h"

namespace qvai {
namespace {

using qvai_input_test::InputPipelines;
using qvai_input_test::Script;
using qvai_test::WaitUntil;

// Gives each test fresh input scripts and registered solution modules, and destroys the tables it
// made. Teardown runs in reverse: tables go first, while the modules and the base fixture they
// were created under are still in place.
class CallbackTest : public qvai_test::QvaiTest {
 protected:
  void SetUp() override {
    QvaiTest::SetUp();
    Script().Reset();
    RegisterSolutionModules(&qvai_input_test::InputSolutions);
  }
  void TearDown() override {
    for (qvai_interface_tag* table : tables_) EXPECT_EQ(QVAI_Destroy(table), 0) << log().AllText();
    RegisterSolutionModules(nullptr);
    Script().Reset();
    QvaiTest::TearDown();
  }
  // Creates a table and notes it for teardown. The checks here don't stop the test, so a failed
  // creation can return null and callers must assert on the result.
  qvai_interface_tag* Create(const InputPipelines& file) {
    qvai_create_tag create{};
    create.pipeline_file = file.path().c_str();
    create.graph_name = "input";
    create.caller_flag = 1;
    qvai_interface_tag* table = nullptr;
    EXPECT_EQ(QVAI_Create(&table, &create), 0) << log().AllText();
    if (table != nullptr) tables_.push_back(table);
    return table;
  }
  // Dereferences without a check, so it may only be given a table that belongs to a live handle.
  static QVAI& ObjectOf(qvai_interface_tag* table) { return *QvaiOfTable(table); }
  bool LogHas(const std::string& text) { return log().AllText().find(text) != std::string::npos; }

  // Tables that teardown still has to destroy. A test that destroys its table itself must clear
  // this list, or the table would be destroyed twice.
  std::vector<qvai_interface_tag*> tables_;
};

struct HostReleases {
  std::vector<std::pair<void*, void*>> calls;  // (user, first item)
};

// The user pointer is itself the record to write into, so a call that arrives with other user data
// would not land in the test's list. An empty batch is recorded with a null item.
int HostRelease(void* user, void** items, int count) {
  auto* host = static_cast<HostReleases*>(user);
  host->calls.emplace_back(user, count > 0 ? items[0] : nullptr);
  return 0;
}

// The "Release" cell of the camera's row in the pipe's frame-count report.
std::string ReleasedCount(QVAI& object, int32_t camera) {
  qv_test::TempDir dir;
  const std::string path = dir.path() + "/frames.txt";
  char word[] = "frame_cnt";
  // The debug call takes writable C strings, so the path is copied into a buffer with its own
  // terminating zero.
  std::vector<char> file(path.begin(), path.end());
  file.push_back('\0');
  char* argv[] = {word, file.data()};
  EXPECT_TRUE(object.pipe->Debug(2, argv).ok());
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::vector<std::string> words;
    std::string cell;
    while (cells >> cell) {
      // Dropping the bars leaves only the cell values: a row "| 1 | 1 | 0 |" becomes three words,
      // of which the last is the release count.
      if (cell != "|") words.push_back(cell);
    }
    if (words.size() == 3 && words[0] == std::to_string(camera)) return words[2];
  }
  // Not a number on purpose: a missing row can't be mistaken for a count of zero.
  return "none";
}

TEST_F(CallbackTest, WithoutNnruntimeTheBusinessOperatorGetsTheHostBlock) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  HostReleases host;
  qvai_callback_block_tag block{};
  block.release_frame = &HostRelease;
  block.user_data = &host;
  block.release_data = &HostRelease;
  ASSERT_EQ(table->RegReleaseFrameCallBack(table, &block), 0);
  EXPECT_EQ(Script().release_blocks, 1);
  // The scripted operator keeps the block it was handed; comparing bytes covers all its fields at
  // once.
  EXPECT_EQ(std::memcmp(&Script().release_block, &block, sizeof(block)), 0);
  EXPECT_EQ(std::memcmp(&ObjectOf(table).release_frame_cb_block, &block, sizeof(block)), 0);
  // A missing block and a missing table are refused with the same code.
  EXPECT_EQ(table->RegReleaseFrameCallBack(table, nullptr), -3);
  EXPECT_EQ(table->RegReleaseFrameCallBack(nullptr, &block), -3);
}

// With nnruntime the picture release goes through the framework, which then
// counts the picture's camera as released once.
TEST_F(CallbackTest, WithNnruntimeThePictureReleaseCountsTheFrame) {
  InputPipelines file(R"(, "nnruntime": true)");
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  QVAI& object = ObjectOf(table);
  ASSERT_TRUE(object.nnruntime);
  HostReleases host;
  qvai_callback_block_tag block{};
  block.release_frame = &HostRelease;
  block.user_data = &host;
  block.release_data = &HostRelease;
  ASSERT_EQ(table->RegReleaseFrameCallBack(table, &block), 0);
  const qvai_callback_block_tag handed = Script().release_block;
  // The operator must get a substitute function here, with the framework's object as user data,
  // and not the host's pair.
  ASSERT_NE(handed.release_frame, &HostRelease);
  EXPECT_EQ(handed.user_data, &object);
  // The frame as the pipe saw it come in (the facade counts no release of
  // its own with nnruntime).
  object.pipe->RecordCameraFrameCnt(1, 0);
  // Read before the release, so that the change from "0" to "1" can be tied to the single call
  // below.
  const std::string before = ReleasedCount(object, 1);
  qvvis_pic_v2_tag picture = qvai_input_test::Picture(1, 3);
  void* items[] = {&picture};
  EXPECT_EQ(handed.release_frame(handed.user_data, items, 1), 0);
  ASSERT_EQ(host.calls.size(), 1u);
  // The substitute has to swap the user data back: the host sees its own pointer, not the
  // framework object passed in.
  EXPECT_EQ(host.calls[0], std::make_pair(static_cast<void*>(&host), static_cast<void*>(&picture)));
  EXPECT_EQ(before, "0");
  EXPECT_EQ(ReleasedCount(object, 1), "1");
  // Data records reach the host's data release with its own user data.
  ASSERT_NE(handed.release_data, nullptr);
  EXPECT_EQ(handed.release_data(handed.user_data, items, 1), 0);
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[1].first, &host);
  // Releasing data is not releasing a picture, so the camera's count stays at 1.
  EXPECT_EQ(ReleasedCount(object, 1), "1");
}

// What the host received from either log. The mutex is there because records may be written and
// searched on different threads.
struct HostLog {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> records;  // (level or type, text)
};

// Formats into a fixed buffer, so text beyond 255 characters is cut. The return value 5 lets
// callers check that the host's answer comes back through the bridge.
int HostLogWrite(void* user, int level, const char* format, va_list args) {
  auto* log = static_cast<HostLog*>(user);
  char text[256];
  std::vsnprintf(text, sizeof(text), format, args);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->records.emplace_back(level, text);
  return 5;
}

// The bridge takes an argument list, not variable arguments, so this wrapper builds one the way a
// logging function would.
int CallBridge(int type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int ret = ExternalUtilsLogWrite(type, 1, format, args);
  va_end(args);
  return ret;
}

bool HostSaw(HostLog& log, const std::string& part) {
  std::lock_guard<std::mutex> lock(log.mutex);
  for (const auto& record : log.records) {
    if (record.second.find(part) != std::string::npos) return true;
  }
  return false;
}

// The only test that registers the bridge: before it no host writer exists.
TEST_F(CallbackTest, TheLogBridgeHandsBothLogsToTheHost) {
  EXPECT_EQ(CallBridge(0, "%s", "early"), -1);
  EXPECT_TRUE(Logged(" param error!\n")) << log().AllText();
  EXPECT_EQ(RegisterLogWriteCb(nullptr, nullptr), -1);
  EXPECT_TRUE(Logged(" invalid cbInfo\n")) << log().AllText();

  HostLog host;
  const qvpipe::LogWriteCallbackInfo info{&HostLogWrite, &host};
  EXPECT_EQ(RegisterLogWriteCb(nullptr, &info), 0);
  QVAI_LOG(ERROR) << "from the framework";
  EXPECT_TRUE(HostSaw(host, "from the framework"));
  // The utility SDK's writes arrive as (user data, type, format, list).
  EXPECT_EQ(QVIVS_SDK_Utils_LogPrint(QVIVS_SDK_LOG_TYPE_ERR, 1, "utility %d %s", 42, "x"), 5);
  EXPECT_TRUE(HostSaw(host, "utility 42 x"));
  EXPECT_EQ(CallBridge(3, "bridge %d", 7), 5);
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    // Compares the last record in full: type 3 must arrive in the level position, next to the
    // finished text.
    EXPECT_EQ(host.records.back(), std::make_pair(3, std::string("bridge 7")));
  }

  // A null callback removes only the dataflow log's writer.
  const qvpipe::LogWriteCallbackInfo none{nullptr, nullptr};
  EXPECT_EQ(RegisterLogWriteCb(nullptr, &none), 0);
  QVAI_LOG(ERROR) << "after removal";
  EXPECT_FALSE(HostSaw(host, "after removal"));
  // The utility log's path to the host is separate and keeps working after the removal above.
  EXPECT_EQ(CallBridge(0, "still %s", "bridged"), 5);
  EXPECT_TRUE(HostSaw(host, "still bridged"));

  // Puts the SDK's file writer in place of the bridge. Otherwise later SDK output would still be
  // sent to the local host record, which ends with this test.
  qvivs_sdk_utils_log_reg_s console{};
  console.write = &QVIVS_SDK_Utils_LogWrite2File;
  QVIVS_SDK_Utils_LogRegister(&console);
  SetMask(qvai_test::kAllLevels);  // the capture writes again
}

// Shared by the named callbacks: the order they ran in, and the result each should give. A name
// without a result answers 0.
struct ExceptCalls {
  std::mutex mutex;
  std::vector<std::string> order;
  std::map<std::string, int32_t> results;
};
// Held in a function because the callback's only context pointer is already used for the name.
ExceptCalls& ExceptCallLog() {
  static ExceptCalls calls;
  return calls;
}

int32_t NamedExceptCb(void* context, qvivs_except_task_tag*) {
  const std::string name = static_cast<const char*>(context);
  std::lock_guard<std::mutex> lock(ExceptCallLog().mutex);
  ExceptCallLog().order.push_back(name);
  auto found = ExceptCallLog().results.find(name);
  return found == ExceptCallLog().results.end() ? 0 : found->second;
}

// The name pointer itself becomes the context, so it must outlive the registration; callers pass
// literals. The two records are locals that are gone before any fan-out takes place.
int RegisterNamed(qvai_interface_tag* table, const char* name) {
  qvai_except_cb_tag host{};
  host.func = &NamedExceptCb;
  host.context = const_cast<char*>(name);
  host.period_ms = 1000;
  host.timeout_ms = 600000;  // no real overrun during the test
  qvai_except_cb_reg_tag registration{};
  registration.pExceptCb = &host;
  return RegisterExceptionCb(table, &registration);
}

// Raises one exception, checks the overall result and returns the names in call order. The lock is
// given up before raising because the callbacks take the same mutex and would block on it.
std::vector<std::string> FanOut(int32_t want) {
  {
    std::lock_guard<std::mutex> lock(ExceptCallLog().mutex);
    ExceptCallLog().order.clear();
  }
  qvpipe::ThreadTimeoutInfo info{};
  EXPECT_EQ(ExceptionCbFunc(nullptr, &info), want);
  std::lock_guard<std::mutex> lock(ExceptCallLog().mutex);
  return ExceptCallLog().order;
}

TEST_F(CallbackTest, ExceptionCallbacksAreCalledInTableOrderUntilOneFails) {
  EXPECT_EQ(RegisterExceptionCb(nullptr, nullptr), -1);
  EXPECT_TRUE(Logged(" invalid cbInfo\n")) << log().AllText();
  qvai_except_cb_reg_tag empty{};
  EXPECT_EQ(RegisterExceptionCb(nullptr, &empty), -1);
  EXPECT_TRUE(Logged(" invalid cbInfo->pExceptCb\n")) << log().AllText();

  // Only the table addresses matter to the registry.
  static qvai_interface_tag tables[2];
  qvai_interface_tag* low = &tables[0];
  qvai_interface_tag* high = &tables[1];
  // The higher address is registered first, so the order "low", "high" below can't come from the
  // order of registration.
  ASSERT_EQ(RegisterNamed(high, "high"), 0);
  ASSERT_EQ(RegisterNamed(low, "low"), 0);
  log().Clear();
  // A second registration for the same table succeeds but changes nothing: the fan-out still
  // reports "low" and never "again".
  ASSERT_EQ(RegisterNamed(low, "again"), 0);
  EXPECT_TRUE(LogHas(" except func already register, func:  1  cbCtx: ")) << log().AllText();
  EXPECT_EQ(FanOut(0), (std::vector<std::string>{"low", "high"}));
  // With "low" failing, the fan-out must return its 7 and not reach "high" at all.
  ExceptCallLog().results["low"] = 7;
  log().Clear();
  EXPECT_EQ(FanOut(7), (std::vector<std::string>{"low"}));
  EXPECT_TRUE(LogHas(" exceptCb func failed, func:  1  except cbCtx: ")) << log().AllText();
  RemoveExceptionCb(low);
  EXPECT_EQ(FanOut(0), (std::vector<std::string>{"high"}));
  RemoveExceptionCb(high);
  // The call log is static and outlives the test, so a result left here would affect later
  // fan-outs.
  ExceptCallLog().results.clear();

  // Teardown removes the handle's entry.
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(RegisterNamed(table, "handle"), 0);
  EXPECT_EQ(FanOut(0), (std::vector<std::string>{"handle"}));
  ASSERT_EQ(QVAI_Destroy(table), 0);
  // The table is already destroyed; teardown must not do it again.
  tables_.clear();
  EXPECT_EQ(FanOut(0), (std::vector<std::string>{}));
}

TEST_F(CallbackTest, NullTablesAreRefused) {
  qvai_interface_tag empty{};
  EXPECT_EQ(RegMaskAlgFuncCallBack(nullptr, nullptr), -1);
  EXPECT_EQ(AsyncProcessTaskFunc(nullptr, nullptr), -1);
  // A zeroed table that no creation has filled counts as missing too, which brings the log count
  // to three.
  EXPECT_EQ(RegMaskAlgFuncCallBack(&empty, nullptr), -1);
  EXPECT_EQ(LogCount(" aihndl is null pls check!!\n"), 3) << log().AllText();
}

TEST_F(CallbackTest, TheMaskCallbackIsKeptWithTheTableAsItsUserData) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  auto callback = [](void*, qvai_mask_alg_info_tag*) { return 0; };
  EXPECT_EQ(table->RegMaskAlgFuncCallBack(table, callback), 0);
  // A lambda without captures converts to a plain function pointer, so the kept pointer can be
  // compared with the one given.
  EXPECT_EQ(ObjectOf(table).mask_alg_cb, static_cast<qvai_mask_alg_func_cb>(callback));
  EXPECT_EQ(ObjectOf(table).mask_alg_user, table);
}

struct TaskLog {
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  // Returns a copy, so callers can index it without the lock while workers go on adding.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

int TaskRun(void* user) {
  static_cast<TaskLog*>(user)->Add("task");
  return 0;
}

int TaskDone(void* user, const char* name) {
  static_cast<TaskLog*>(user)->Add(std::string("done ") + name);
  return 0;
}

// A task runs on the handle's workers with a copy of its record: the task,
// then the completion callback with the copied name; the copy is freed.
TEST_F(CallbackTest, BackgroundTasksRunWithACopyOfTheirRecord) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  TaskLog tasks;
  char name[] = "scan";
  qvai_async_task_func_info_tag task{};
  task.name = name;
  task.task_func = &TaskRun;
  task.done_func = &TaskDone;
  task.user_data = &tasks;
  ASSERT_EQ(table->AsyncProcessTaskFunc(table, &task), 0) << log().AllText();
  // Overwriting the caller's buffer right after queuing shows whether the name was copied: "done
  // scan" must still appear.
  std::strcpy(name, "gone");  // the framework's copy keeps the first name
  // A task without a name is accepted and reported as "No_Name_Func".
  task.name = nullptr;
  ASSERT_EQ(table->AsyncProcessTaskFunc(table, &task), 0);
  // Two tasks with two events each, the run and its completion, make four.
  ASSERT_TRUE(WaitUntil([&] { return tasks.Events().size() == 4; }));
  const std::vector<std::string> events = tasks.Events();
  // Two workers: each task's completion follows its own run.
  std::vector<std::string> dones;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] != "task") dones.push_back(events[i]);
  }
  // Either worker may finish first, so the names are sorted before comparing; capital N sorts
  // before lower-case s.
  std::sort(dones.begin(), dones.end());
  EXPECT_EQ(dones, (std::vector<std::string>{"done No_Name_Func", "done scan"}));
  EXPECT_EQ(events[0], "task");
  // Waited for separately, since the four events alone don't show that both record copies have
  // been freed.
  EXPECT_TRUE(WaitUntil([&] { return LogCount(" qvai_async_task_func_info_t RELEASE\n") == 2; }));
  // Both tasks share one pool, created once.
  EXPECT_EQ(LogCount(" Create async_thread_pool success!\n"), 1);
  EXPECT_TRUE(LogHas(" task_name :  scan  start!")) << log().AllText();

  // Through the business operator's helper too.
  task.name = "helper";
  ASSERT_EQ(ObjectOf(table).business_op->AddAsyncTask(&task), 0);
  ASSERT_TRUE(WaitUntil([&] { return tasks.Events().size() == 6; }));

  log().Clear();
  // While the pool is active, a missing record and a missing task function are both refused, and
  // each refusal logs both messages below.
  EXPECT_EQ(table->AsyncProcessTaskFunc(table, nullptr), -1);
  task.task_func = nullptr;
  EXPECT_EQ(table->AsyncProcessTaskFunc(table, &task), -1);
  EXPECT_EQ(LogCount(" qvai_async_task_func_info_t or  task_func is null pls check!!\n"), 2)
      << log().AllText();
  EXPECT_EQ(LogCount(" ai->AsyncProcessTaskFunc failed!\n"), 2);

  // Stopped: tasks are dropped.
  EXPECT_EQ(StopAsyncProcessTaskFunc(ObjectOf(table)), 0);
  EXPECT_TRUE(Logged(" Stop AsyncProcessTaskFunc success!\n"));
  EXPECT_EQ(ObjectOf(table).async_pool, nullptr);
  task.task_func = &TaskRun;
  EXPECT_EQ(table->AsyncProcessTaskFunc(table, &task), 0);
  // Even a null record gives 0 now, where it gave -1 before the stop: the stopped state is looked
  // at before the record.
  EXPECT_EQ(table->AsyncProcessTaskFunc(table, nullptr), 0);
  EXPECT_EQ(tasks.Events().size(), 6u);
}

// Teardown stops the tasks: one waiting behind two busy workers never runs,
// the running ones finish first.
TEST_F(CallbackTest, TeardownDropsQueuedTasksAfterTheRunningOnesFinish) {
  InputPipelines file;
  qvai_interface_tag* table = Create(file);
  ASSERT_NE(table, nullptr);
  struct Shared {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> go{false};
  };
  // Static storage lets the captureless task lambda reach the counters, as the task entry is a
  // plain function pointer. The values are set again below because a static keeps them if the test
  // is repeated.
  static Shared shared;
  shared.started = 0;
  shared.finished = 0;
  shared.go = false;
  qvai_async_task_func_info_tag busy{};
  busy.name = "busy";
  busy.task_func = [](void*) {
    ++shared.started;
    WaitUntil([] { return shared.go.load(); });
    ++shared.finished;
    return 0;
  };
  ASSERT_EQ(table->AsyncProcessTaskFunc(table, &busy), 0);
  ASSERT_EQ(table->AsyncProcessTaskFunc(table, &busy), 0);
  // Both workers must be occupied before the third task is added. Otherwise the teardown could
  // find the first two still queued and drop them as well.
  ASSERT_TRUE(WaitUntil([] { return shared.started.load() == 2; }));
  ASSERT_EQ(table->AsyncProcessTaskFunc(table, &busy), 0);  // queued
  // The stop drops the queued task (its record is freed) while the two
  // running ones still wait.
  log().Clear();
  // Runs on another thread because destruction waits for the busy tasks, and those wait for the
  // flag that this thread sets below.
  auto destroyed = std::async(std::launch::async, [&] { return QVAI_Destroy(table); });
  EXPECT_TRUE(WaitUntil([&] { return LogCount(" qvai_async_task_func_info_t RELEASE\n") == 1; },
                        std::chrono::seconds(30)))
      << log().AllText();
  shared.go = true;
  // Waits for the teardown to end, so the counters read below are final. Two starts out of three
  // tasks show that the queued one never ran.
  EXPECT_EQ(destroyed.get(), 0);
  tables_.clear();
  EXPECT_EQ(shared.started.load(), 2);
  EXPECT_EQ(shared.finished.load(), 2);
}

TEST_F(CallbackTest, ThePipesErrorsAreLogged) {
  // The first argument may be null; the logged line is built from the message alone.
  ErrorCallback(nullptr, "graph stalled");
  EXPECT_TRUE(Logged("  Error:  graph stalled\n")) << log().AllText();
}

}  // namespace
}  // namespace qvai
