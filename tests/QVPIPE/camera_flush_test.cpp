/*
 * Checks how a flush request moves the graph into flushing, holds back puts, waits until received
 * frames are released, and lets the graph leave flushing again. A FlushWorld joins a real
 * admission object, real frame accounting and a recorder in place of the graph, and the tests
 * steer a waiting call by releasing frames or recording a graph error. Calls expected to wait run
 * on a BackgroundCall thread while the test thread inspects puts, log lines and recorded flush
 * requests. Waiting loops also share process-wide pass counters, which tests that depend on the
 * first pass must reset.
 */
#include "sdk/camera_flush.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace camera_flush_test {

constexpr int32_t kErrorWarnInfo = 7;
// Upper limit for a single wait, so that a call which never returns fails its test instead of
// hanging the run.
constexpr std::chrono::seconds kLimit{20};

// Stands in for the graph: records every flush request and fails from the
// `fail_from`-th call on (0: never).
struct GraphFlushRecorder {
  // The request is stored and counted under the lock, but the hook runs after it is released, so a
  // hook may take other locks or call back into the recorder. A failing call is recorded as well.
  // With fail_from 2, the first call succeeds and the second and later ones fail.
  Status Flush(const FlushParam& param) {
    std::function<void()> hook;
    size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(param);
      count = calls.size();
      hook = on_call;
    }
    changed.notify_all();
    if (hook) hook();
    if (fail_from != 0 && count >= fail_from) return Status(StatusCode::kInternal, "node flush");
    return OkStatus();
  }
  // Returns a copy, because a background flush may append while the test reads.
  std::vector<FlushParam> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // Asks for at least the count, since a waiting loop can flush again before this thread wakes.
    return changed.wait_for(lock, kLimit, [&] { return calls.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FlushParam> calls;
  size_t fail_from = 0;
  std::function<void()> on_call;
};

// Everything a waiting call touches, owned together so that a call that never
// returns (the fault under test) can be left running without touching freed
// memory.
struct FlushWorld {
  // The callbacks capture this, so a world must stay at one address; the tests create it with
  // make_shared and pass the pointer around. The error callback locks because the test thread sets
  // the error while a flush thread polls it.
  FlushWorld()
      : flush(
            &admission, accounting.get(),
            [this](const FlushParam& param) { return recorder.Flush(param); },
            [this] {
              std::lock_guard<std::mutex> lock(error_mutex);
              return run_error;
            }) {
    // The wildcard admits every valid camera, so a refused put in these tests comes from a flush
    // hold.
    std::set<int32_t> all{-1};
    admission.AttachCamera(&all);
  }
  void Receive(int32_t camera_id, int count) {
    for (int i = 0; i < count; ++i)
      accounting->RecordFrameCnt(camera_id, FrameAccounting::kReceive);
  }
  void Release(int32_t camera_id, int count) {
    for (int i = 0; i < count; ++i)
      accounting->RecordFrameCnt(camera_id, FrameAccounting::kRelease);
  }
  Status CheckPut(int32_t camera_id) { return admission.CheckPut({camera_id}, *accounting); }
  void SetRunError(const Status& error) {
    std::lock_guard<std::mutex> lock(error_mutex);
    run_error = error;
  }

  std::mutex error_mutex;
  Status run_error;  // what the graph has recorded
  CameraAdmission admission;
  std::shared_ptr<FrameAccounting> accounting = FrameAccounting::Create();
  GraphFlushRecorder recorder;
  // Declared last because it is given pointers to the members above: they are built before it and
  // destroyed after it.
  CameraFlush flush;
};

// A call on its own thread; joined when it returned, else left behind with
// the world it holds (the test has failed by then).
class BackgroundCall {
 public:
  // The thread captures the state, the world and the call by value and not this object, so a
  // thread left behind still owns all it uses after the BackgroundCall is gone.
  BackgroundCall(std::shared_ptr<FlushWorld> world, std::function<Status(FlushWorld&)> call)
      : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    thread_ = std::thread([state, world, call] {
      const Status status = call(*world);
      // Locked only after the call has returned, so Done can be asked at any time without blocking
      // on the call itself.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->status = status;
      state->done = true;
      state->changed.notify_all();
    });
  }
  // Destroying a std::thread that is still joinable ends the process, so each branch must join or
  // detach. Joining is brief once done is set, as the thread has only its last few steps left.
  ~BackgroundCall() {
    if (Done()) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  bool Done() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->done;
  }
  // False when the call has not returned within the limit.
  bool Wait(Status* status) {
    // The predicate also covers a call that finished before Wait began, when the notification has
    // already passed.
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->changed.wait_for(lock, kLimit, [&] { return state_->done; })) return false;
    *status = state_->status;
    return true;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    Status status;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Keeps log order, which the tests use to see which camera finished first.
std::vector<std::string> TextsStartingWith(const qv_test::PipeLogCapture& log,
                                           const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& text : log.Texts()) {
    if (text.compare(0, start.size(), start) == 0) found.push_back(text);
  }
  return found;
}

// Compares the whole request. Leaving flushing is always expected as flag false, no cameras and
// wait_release true, whatever the original request held.
bool SameRequest(const FlushParam& param, bool flag, std::set<int32_t> cameras, bool wait) {
  return param.flush_flag == flag && param.camera_ids == cameras && param.wait_release == wait;
}

// The capture is created after the log configuration and released before it, so the configuration
// is in force for as long as lines are captured.
class CameraFlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
    log_ = std::make_unique<qv_test::PipeLogCapture>();
  }
  void TearDown() override {
    log_.reset();
    pipe_log_.reset();
  }

  std::shared_ptr<FlushWorld> world_ = std::make_shared<FlushWorld>();
  std::unique_ptr<qv_test::ScopedPipeLogConfig> pipe_log_;
  std::unique_ptr<qv_test::PipeLogCapture> log_;
};

TEST_F(CameraFlushTest, WithoutWaitingEntersAndLeavesFlushingAndNeverRefusesPuts) {
  world_->Receive(3, 2);
  std::vector<Status> puts_meanwhile;
  // The hook runs inside each graph flush, on the test thread because Flush is called directly, so
  // the vector needs no lock. It probes puts at the very moments when a hold would show.
  world_->recorder.on_call = [&] { puts_meanwhile.push_back(world_->CheckPut(3)); };
  FlushParam param;
  param.camera_ids = {3};
  param.wait_release = false;

  ASSERT_TRUE(world_->flush.Flush(&param).ok());

  const std::vector<FlushParam> calls = world_->recorder.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(SameRequest(calls[0], true, {3}, false));
  // The leaving request does not echo the caller's values {3} and false.
  EXPECT_TRUE(SameRequest(calls[1], false, {}, true));
  // The caller's record still says flushing afterwards, although the second request carried false.
  EXPECT_TRUE(param.flush_flag);
  ASSERT_EQ(puts_meanwhile.size(), 2u);
  for (const Status& put : puts_meanwhile) EXPECT_TRUE(put.ok()) << put.message();
  EXPECT_TRUE(world_->CheckPut(3).ok());
  // Both frames are still in flight, 2 received and 0 released, yet the call has returned.
  EXPECT_EQ(log_->Texts(), std::vector<std::string>{" flush total once   recv:  2  release:  0\n"});
}

TEST_F(CameraFlushTest, NullFlushRecordIsRefused) {
  const Status status = world_->flush.Flush(nullptr);
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find("nullptr != param"), std::string::npos) << status.message();
  // A null record is rejected before the graph is asked for anything.
  EXPECT_TRUE(world_->recorder.Calls().empty());
}

// Frames are counted per listed camera. Camera 5 has none, so the flush enters and leaves at once
// even though camera 3 is never released. It runs in the background so that a mistaken wait shows
// up as a timeout.
TEST_F(CameraFlushTest, ACameraThatNeverPutIsNotWaitedFor) {
  world_->Receive(3, 1);  // another camera's frame stays in flight
  BackgroundCall call(world_, [](FlushWorld& world) {
    FlushParam param;
    param.camera_ids = {5};
    param.wait_release = true;
    return world.flush.Flush(&param);
  });
  Status status;
  ASSERT_TRUE(call.Wait(&status)) << "waited for a camera without frames";
  EXPECT_TRUE(status.ok());
  // A camera without frames gets no completion line, as nothing was waited for.
  EXPECT_TRUE(TextsStartingWith(*log_, " flush ok").empty());
  const std::vector<FlushParam> calls = world_->recorder.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(SameRequest(calls[0], true, {5}, true));
  EXPECT_TRUE(SameRequest(calls[1], false, {}, true));
  EXPECT_TRUE(world_->CheckPut(5).ok());
}

// FlushAllCamera checks the totals before it flushes: with 2 received and 2 released there is no
// entering or leaving request either. Flush with an empty set differs, as it enters flushing
// first.
TEST_F(CameraFlushTest, AllCamerasReleasedEndsAtTheFirstCheckWithoutFlushingTheGraph) {
  world_->Receive(2, 2);
  world_->Release(2, 2);
  ASSERT_TRUE(world_->flush.FlushAllCamera().ok());
  EXPECT_TRUE(world_->recorder.Calls().empty());
  const std::vector<std::string> done = TextsStartingWith(*log_, " flush total ok, ");
  ASSERT_EQ(done.size(), 1u);
  // Only the start of the line is compared, because the time after "consume" varies. rfind with
  // position 0 returns 0 exactly when the text begins with the prefix.
  EXPECT_EQ(done[0].rfind(" flush total ok,   recv:  2  release:  2  consume  ", 0), 0u) << done[0];
  EXPECT_FALSE(world_->admission.IsFlushAll());
}

// Three frames come in from two cameras and one is released, so the call waits for the remaining
// two.
TEST_F(CameraFlushTest, AllCamerasFlushRefusesPutsUntilEveryFrameIsReleased) {
  world_->Receive(1, 2);
  world_->Receive(4, 1);
  world_->Release(1, 1);
  BackgroundCall call(world_, [](FlushWorld& world) {
    FlushParam param;
    param.wait_release = true;
    return world.flush.Flush(&param);
  });
  // The enter flush, then the loop's own flushes.
  ASSERT_TRUE(world_->recorder.WaitForCalls(3));
  // Camera 7 has no frames at all; it is refused because an empty camera set holds every camera.
  const Status refused = world_->CheckPut(7);
  EXPECT_EQ(refused.code(), -13);
  EXPECT_NE(refused.message().find("false == is_flush_all_"), std::string::npos);
  EXPECT_FALSE(call.Done());

  // After this release the totals are 3 and 2, so the wait goes on until camera 4 is released too.
  world_->Release(1, 1);
  world_->Release(4, 1);
  Status status;
  ASSERT_TRUE(call.Wait(&status));
  EXPECT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(world_->CheckPut(7).ok());
  const std::vector<FlushParam> calls = world_->recorder.Calls();
  // The three calls seen above plus the one that leaves flushing.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_TRUE(SameRequest(calls.front(), true, {}, true));
  // Skips the first and last calls, which are checked on their own. Writing i + 1 < size avoids
  // subtracting from an unsigned size.
  for (size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_TRUE(SameRequest(calls[i], true, {}, true)) << "call " << i;
  }
  EXPECT_TRUE(SameRequest(calls.back(), false, {}, true));
  const std::vector<std::string> done = TextsStartingWith(*log_, " flush total ok, ");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].rfind(" flush total ok,   recv:  3  release:  3  consume  ", 0), 0u) << done[0];
}

// The set sorts {5, 3}, so camera 3 is waited for before 5. Both are refused from the start of the
// wait, while camera 7 can go on putting.
TEST_F(CameraFlushTest, ListedCamerasAreWaitedForOneByOneWhileOthersPut) {
  world_->Receive(3, 2);
  world_->Receive(5, 1);
  world_->Receive(7, 1);
  BackgroundCall call(world_, [](FlushWorld& world) {
    FlushParam param;
    param.camera_ids = {5, 3};
    param.wait_release = true;
    return world.flush.Flush(&param);
  });
  // The background thread may not have placed its hold yet, so the refusal is polled for rather
  // than checked once.
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return !world_->CheckPut(3).ok(); }));
  const Status refused = world_->CheckPut(5);
  EXPECT_EQ(refused.code(), -9);
  EXPECT_EQ(refused.message(), " camera_id: 5 need flushed, don't put this camera!");
  EXPECT_TRUE(world_->CheckPut(7).ok());

  world_->Release(3, 2);
  // The first completion line marks the point where the loop has finished with camera 3 and moved
  // on to 5.
  ASSERT_TRUE(
      qvpipe_test::WaitUntil([&] { return !TextsStartingWith(*log_, " flush ok").empty(); }));
  EXPECT_FALSE(call.Done()) << "camera 5 still has a frame in flight";
  EXPECT_FALSE(world_->CheckPut(5).ok());

  world_->Release(5, 1);
  Status status;
  ASSERT_TRUE(call.Wait(&status));
  EXPECT_TRUE(status.ok()) << status.message();
  const std::vector<std::string> done = TextsStartingWith(*log_, " flush ok");
  ASSERT_EQ(done.size(), 2u);
  // The frame counts in these lines are those of the one camera, not totals over the pipe.
  EXPECT_EQ(done[0].rfind(" flush ok, camera_id:  3  recv:  2  release:  2  consume  ", 0), 0u);
  EXPECT_EQ(done[1].rfind(" flush ok, camera_id:  5  recv:  1  release:  1  consume  ", 0), 0u);
  EXPECT_TRUE(world_->CheckPut(3).ok());
  EXPECT_TRUE(world_->CheckPut(5).ok());
  const std::vector<FlushParam> calls = world_->recorder.Calls();
  // How many loop flushes fall in between depends on timing, so only the first and last requests
  // are fixed.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_TRUE(SameRequest(calls.front(), true, {3, 5}, true));
  EXPECT_TRUE(SameRequest(calls.back(), false, {}, true));
}

// With fail_from 1 the entering flush fails; with 2 it succeeds and the first flush inside the
// wait loop fails.
struct FailureCase {
  const char* what;
  std::set<int32_t> cameras;
  size_t fail_from;  // graph flush call that fails first
};

// A failed graph flush leaves the cameras refused and skips leaving flushing.
TEST_F(CameraFlushTest, AGraphFlushFailureKeepsTheCamerasRefused) {
  const FailureCase cases[] = {
      {"entering", {}, 1},
      {"inside the all-cameras loop", {}, 2},
      {"inside the listed-cameras loop", {5}, 2},
  };
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.what);
    auto world = std::make_shared<FlushWorld>();
    // The frame is never released, so the wait loop has to flush again and reach the failing call.
    world->Receive(5, 1);
    world->recorder.fail_from = test.fail_from;
    std::set<int32_t> cameras = test.cameras;
    // The cameras are copied into the call, because the thread may outlive this pass of the loop.
    BackgroundCall call(world, [cameras](FlushWorld& flush_world) {
      FlushParam param;
      param.camera_ids = cameras;
      param.wait_release = true;
      return flush_world.flush.Flush(&param);
    });
    Status status;
    ASSERT_TRUE(call.Wait(&status));
    EXPECT_EQ(status.code(), -13);
    // The graph's message comes back without added text.
    EXPECT_EQ(status.message(), "node flush");
    // A leaving request would appear here with the flag false.
    for (const FlushParam& param : world->recorder.Calls()) EXPECT_TRUE(param.flush_flag);
    const bool refused_after = !world->CheckPut(5).ok();
    // A failure while entering leaves camera 5 admitted; a failure after the wait has begun leaves
    // it refused. The expected value is therefore false for 1 and true for 2.
    EXPECT_EQ(refused_after, test.fail_from > 1);
  }
}

struct WaitCase {
  int32_t camera_id;
  std::string first_warning;
};

// WaitInOutEqual only watches the counts: camera -1 stands for the totals over all cameras, and a
// camera without frames returns at once even while camera 4 has two in flight.
TEST_F(CameraFlushTest, WaitInOutEqualWarnsOnTheFirstPassAndNeitherFlushesNorRefuses) {
  EXPECT_EQ(world_->flush.WaitInOutEqual(nullptr).code(), -13);
  world_->Receive(4, 3);
  world_->Release(4, 1);
  WaitInOutParam never_put;
  never_put.camera_id = 9;
  EXPECT_TRUE(world_->flush.WaitInOutEqual(&never_put).ok());

  // Camera 4 starts with 3 received and 1 released, and each case adds one frame of camera 2. The
  // first case sees only camera 2, so 1 and 0. It then releases that frame, so the second case
  // sees totals of 3 + 2 = 5 received and 1 + 1 = 2 released.
  const WaitCase cases[] = {
      {2, " WaitInOutEqual   recv:  1  release:  0\n"},
      {-1, " WaitInOutEqual   recv:  5  release:  2\n"},
  };
  for (const WaitCase& test : cases) {
    SCOPED_TRACE(test.camera_id);
    // The counters outlive a single wait, so without the reset the first pass here might not be
    // one that logs.
    CameraFlush::ResetPassCountersForTest();
    log_->Clear();
    world_->Receive(2, 1);
    const int32_t camera_id = test.camera_id;
    BackgroundCall call(world_, [camera_id](FlushWorld& world) {
      WaitInOutParam param;
      param.camera_id = camera_id;
      return world.flush.WaitInOutEqual(&param);
    });
    ASSERT_TRUE(log_->WaitForCount(1, kLimit));
    EXPECT_EQ(log_->Texts().front(), test.first_warning);
    EXPECT_FALSE(call.Done());
    // Puts of the very camera being waited for are still admitted.
    EXPECT_TRUE(world_->CheckPut(2).ok());
    world_->Release(2, 1);
    // The totals become equal only when the two open frames of camera 4 are released as well: 2 +
    // 1 + 2 = 5.
    if (camera_id == -1) world_->Release(4, 2);
    Status status;
    ASSERT_TRUE(call.Wait(&status));
    EXPECT_TRUE(status.ok());
  }
  EXPECT_TRUE(world_->recorder.Calls().empty());
}

// Two pipes wait at once; their loops share the process-wide pass counters.
TEST_F(CameraFlushTest, TwoPipesFlushAllCamerasAtOnce) {
  auto other = std::make_shared<FlushWorld>();
  world_->Receive(1, 1);
  other->Receive(1, 1);
  BackgroundCall first(world_, [](FlushWorld& world) { return world.flush.FlushAllCamera(); });
  BackgroundCall second(other, [](FlushWorld& world) { return world.flush.FlushAllCamera(); });
  // Neither world has released a frame yet, so reaching three flushes in both shows that the two
  // loops really overlap.
  ASSERT_TRUE(world_->recorder.WaitForCalls(3));
  ASSERT_TRUE(other->recorder.WaitForCalls(3));
  // Each world has its own accounting, so each call needs the release in its own world to end.
  world_->Release(1, 1);
  other->Release(1, 1);
  Status status;
  ASSERT_TRUE(first.Wait(&status));
  EXPECT_TRUE(status.ok());
  ASSERT_TRUE(second.Wait(&status));
  EXPECT_TRUE(status.ok());
}

// What the waits printed and flushed, in order; shared with the waiting thread.
struct PrintedSequence {
  void Add(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    names.push_back(name);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex);
    return names;
  }
  std::mutex mutex;
  std::vector<std::string> names;
};

// The first pass of a wait (and every tenth) prints the debug tables, then
// flushes the graph again.
TEST_F(CameraFlushTest, WaitsPrintTheTablesBeforeTheirExtraFlush) {
  struct Case {
    bool all_cameras;
    std::vector<std::string> start;
  };
  // The two kinds of wait print in different orders, and the listed-cameras wait prints the
  // packets in use both before and after the counts. The leading "flush" is the request that
  // enters flushing.
  const Case cases[] = {
      {true, {"flush", "que", "cnt", "using", "flush"}},
      {false, {"flush", "using", "cnt", "using", "que", "flush"}},
  };
  for (const Case& c : cases) {
    CameraFlush::ResetPassCountersForTest();
    auto world = std::make_shared<FlushWorld>();
    auto printed = std::make_shared<PrintedSequence>();
    CameraFlush::Tables tables;
    // Each callback owns a share of the list, so a thread left waiting can still add to it after
    // this pass ends.
    tables.input_que = [printed] { printed->Add("que"); };
    tables.frame_cnt = [printed] { printed->Add("cnt"); };
    tables.using_packet = [printed] { printed->Add("using"); };
    // Set before the background call starts, so the tables do not change under a running wait.
    world->flush.SetTables(std::move(tables));
    world->recorder.on_call = [printed] { printed->Add("flush"); };
    world->Receive(1, 1);
    const bool all = c.all_cameras;
    BackgroundCall call(world, [all](FlushWorld& w) {
      if (all) return w.flush.FlushAllCamera();
      FlushParam param;
      param.camera_ids = {1};
      param.wait_release = true;
      return w.flush.Flush(&param);
    });
    // The first call enters flushing and the second follows the tables, so the first pass has
    // printed by now. The recorder counts a call before running its hook, so the last "flush" may
    // be added a little later; the names are read only after the call has returned.
    ASSERT_TRUE(world->recorder.WaitForCalls(2));
    world->Release(1, 1);
    Status status;
    ASSERT_TRUE(call.Wait(&status));
    EXPECT_TRUE(status.ok()) << status.message();
    const std::vector<std::string> names = printed->Names();
    // Later passes and the leaving flush add more names, so only the start is compared. The size
    // check also keeps the iterator range below within the vector.
    ASSERT_GE(names.size(), c.start.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + c.start.size()), c.start)
        << (all ? "all cameras" : "listed cameras");
  }
}

struct OverlapCase {
  const char* what;
  std::set<int32_t> first;    // the first request's cameras (empty: all)
  std::set<int32_t> second;   // the second request's
  // Must be 0 or 1, since the other frame is later found as 1 minus this value.
  int32_t released_first;     // the camera whose frame is released first
  bool first_ends_first;      // which request that lets finish
  int32_t still_refused;      // a camera whose puts the other request still refuses
  FlushParam handlers_after;  // what the handlers are told when the first one ends
};

// Builds the expected request. With the flag true, an empty set means that all cameras are still
// flushing.
FlushParam HandlerState(bool flushing, std::set<int32_t> cameras) {
  FlushParam state;
  state.flush_flag = flushing;
  state.camera_ids = std::move(cameras);
  state.wait_release = true;
  return state;
}

// Two flush requests overlap; when one ends, the other's cameras stay
// refused and flushing in the handlers until it ends too.
TEST_F(CameraFlushTest, OverlappingRequestsEachEndOnlyTheirOwnCameras) {
  // In the second row, releasing camera 1 ends the later request, while the all-cameras one still
  // waits for camera 0 and keeps refusing even camera 7. In the third row the same release ends
  // the earlier request, and the all-cameras one again remains.
  const OverlapCase cases[] = {
      {"0 then 1", {0}, {1}, 0, true, 1, HandlerState(true, {1})},
      {"all then 1", {}, {1}, 1, false, 7, HandlerState(true, {})},
      {"1 then all", {1}, {}, 1, true, 7, HandlerState(true, {})},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto world = std::make_shared<FlushWorld>();
    world->Receive(0, 1);
    world->Receive(1, 1);
    // The inner lambda copies the set and shares the world, because it runs on another thread
    // after start has returned.
    auto start = [&](const std::set<int32_t>& cameras) {
      return std::make_unique<BackgroundCall>(world, [cameras](FlushWorld& w) {
        FlushParam param;
        param.camera_ids = cameras;
        param.wait_release = true;
        return w.flush.Flush(&param);
      });
    };
    // Refused once the request waits: every camera for an all-cameras one.
    auto refuses = [&](const std::set<int32_t>& cameras) {
      // Camera 7 has no frames and is in no listed request, so only an all-cameras hold can refuse
      // it.
      const int32_t probe = cameras.empty() ? 7 : *cameras.begin();
      return qvpipe_test::WaitUntil([&] { return !world->CheckPut(probe).ok(); });
    };
    std::unique_ptr<BackgroundCall> first = start(c.first);
    ASSERT_TRUE(refuses(c.first));
    std::unique_ptr<BackgroundCall> second = start(c.second);
    ASSERT_TRUE(refuses(c.second));
    world->Release(c.released_first, 1);
    BackgroundCall& early = c.first_ends_first ? *first : *second;
    BackgroundCall& late = c.first_ends_first ? *second : *first;
    Status status;
    ASSERT_TRUE(early.Wait(&status));
    EXPECT_TRUE(status.ok()) << status.message();
    // The later one still has a frame in flight, so it must not have ended along with the other.
    EXPECT_FALSE(late.Done());
    EXPECT_FALSE(world->CheckPut(c.still_refused).ok());
    // The handlers must be left with the cameras of the remaining request, not told to leave
    // flushing.
    const FlushParam told = world->recorder.Calls().back();
    EXPECT_TRUE(SameRequest(told, c.handlers_after.flush_flag, c.handlers_after.camera_ids,
                            c.handlers_after.wait_release));

    // Releases the other of cameras 0 and 1, the last frame in flight.
    world->Release(1 - c.released_first, 1);
    ASSERT_TRUE(late.Wait(&status));
    EXPECT_TRUE(status.ok()) << status.message();
    for (int32_t camera : {0, 1, 7}) EXPECT_TRUE(world->CheckPut(camera).ok()) << camera;
    // Only the last request to end lets the handlers leave flushing.
    const std::vector<FlushParam> calls = world->recorder.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(SameRequest(calls.back(), false, {}, true));
    // A request with the flag false before the last one would mean the graph left flushing while a
    // request was still waiting.
    for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_TRUE(calls[i].flush_flag) << i;
  }
}

// The call takes the world as an argument so that it can run on a background thread first and then
// again directly.
struct ErrorCase {
  const char* what;
  std::function<Status(FlushWorld&)> call;
};

// Once the graph has recorded an error, frames it holds are released only
// when its run ends: no flush or wait waits for them, each returns the error.
TEST_F(CameraFlushTest, AGraphErrorEndsEveryFlushAndWaitWithTheError) {
  const ErrorCase cases[] = {
      {"flush of listed cameras",
       [](FlushWorld& w) {
         FlushParam param;
         param.camera_ids = {1};
         param.wait_release = true;
         return w.flush.Flush(&param);
       }},
      {"flush of all cameras",
       [](FlushWorld& w) {
         FlushParam param;
         param.wait_release = true;
         return w.flush.Flush(&param);
       }},
      {"all-cameras flush of de-initialisation",
       [](FlushWorld& w) { return w.flush.FlushAllCamera(); }},
      {"wait for all cameras",
       [](FlushWorld& w) {
         WaitInOutParam param;
         param.camera_id = -1;
         return w.flush.WaitInOutEqual(&param);
       }},
      {"wait for one camera",
       [](FlushWorld& w) {
         WaitInOutParam param;
         param.camera_id = 1;
         return w.flush.WaitInOutEqual(&param);
       }},
  };
  const Status error(StatusCode::kInternal, "Graph has errors: \nbroken");
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    CameraFlush::ResetPassCountersForTest();  // a wait logs its first pass
    auto world = std::make_shared<FlushWorld>();
    // This frame is never released, so the graph error is the only thing that can end the call.
    world->Receive(1, 1);
    BackgroundCall call(world, c.call);
    // Waiting: a flush has flushed the graph, a wait has logged its first pass.
    ASSERT_TRUE(qvpipe_test::WaitUntil(
        [&] { return !world->recorder.Calls().empty() || !log_->Texts().empty(); }));
    EXPECT_FALSE(call.Done());
    // Set while the call is already waiting, so the loop has to ask for the error on its passes
    // and not just once at the start.
    world->SetRunError(error);
    Status status;
    ASSERT_TRUE(call.Wait(&status)) << "still waiting after the graph error";
    EXPECT_EQ(status.code(), error.code());
    EXPECT_EQ(status.message(), error.message());
    // An error recorded before the call is returned without any flush.
    const size_t flushes = world->recorder.Calls().size();
    // The same call now runs on the test thread. The frame is still in flight, so it returns only
    // because the error is checked before waiting.
    EXPECT_EQ(c.call(*world).message(), error.message());
    EXPECT_EQ(world->recorder.Calls().size(), flushes);
    // The capture is shared by all cases, and a line left over from this one would make the next
    // case believe that its call is already waiting.
    log_->Clear();
  }
}

}  // namespace camera_flush_test
}  // namespace qvpipe
