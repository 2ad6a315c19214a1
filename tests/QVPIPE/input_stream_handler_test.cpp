/*
 * Checks how an input-stream handler turns arrivals, timestamp bounds and per-round readiness into
 * scheduled invocations. ScriptedHandler replaces the policy part: a scheduling round takes one
 * scripted readiness, and the fill that follows answers from the same script entry. HandlerFixture
 * wires that handler to real stream managers and calculator contexts and records what the
 * callbacks deliver. A test sets the script, calls ScheduleInvocations, then reads the recorded
 * contexts, timestamps, errors and counters. Where a serial node schedules repeatedly, the default
 * context has to be cleared in between, or the sets would pile up in it.
 */
#include "stream/input_stream_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packet/operator_io.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "stream/ready_check_deferral.h"

namespace qvpipe {
namespace input_stream_handler_test {

std::shared_ptr<tool::TagMap> Streams(const std::vector<std::string>& names) {
  StatusOr<std::shared_ptr<tool::TagMap>> map = tool::TagMap::MakeFromNames(names);
  EXPECT_TRUE(map.ok()) << map.status();
  return *map;
}

// Adopt hands the new OperatorIO to the packet, so callers have nothing to free. The value is only
// the timestamp; the payload keeps its defaults.
Packet Frame(int64_t value) { return Adopt(new OperatorIO()).SetTimestamp(Timestamp(value)); }

// One scripted round: what the node reports and what filling finds.
struct Round {
  NodeReadiness readiness;
  int64_t timestamp;
  FillInputSetResult fill;
};

// A handler whose readiness and fill results follow a script; a filled set
// gets one packet per shard, a restored set gives them back.
class ScriptedHandler : public InputStreamHandler {
 public:
  using InputStreamHandler::InputStreamHandler;

  // Uses up one script entry per call and keeps it in current, because FillInputSet must answer
  // for the same round. Once the script is used up it reports not ready and leaves the timestamp
  // unwritten, which ends the gathering of further sets.
  NodeReadiness GetNodeReadiness(Timestamp* min_stream_timestamp) override {
    if (script.empty()) return NodeReadiness::kNotReady;
    current = script.front();
    script.pop_front();
    *min_stream_timestamp = Timestamp(current.timestamp);
    return current.readiness;
  }
  void FillInputSet(Timestamp input_timestamp, InputStreamShardSet* input_set,
                    FillInputSetResult* result) override {
    *result = current.fill;
    if (result->filled) {
      for (int id = input_set->BeginId(); id < input_set->EndId(); ++id) {
        input_set->Get(id).AddPacket(Frame(input_timestamp.Value()), false);
      }
    }
  }
  // Undoes exactly one filled set by taking the newest packet off each shard. It therefore has to
  // run once per gathered set: two sets need two calls, which restored counts.
  void RestoreInputSet(InputStreamShardSet* input_set) override {
    ++restored;
    for (int id = input_set->BeginId(); id < input_set->EndId(); ++id) {
      input_set->Get(id).PopBackPacket();
    }
  }
  void PrepareSchedule() override { ++prepared; }

  // The handler mutex, for tests that hold it.
  std::mutex& HandlerMutex() { return handler_mutex_; }

  std::deque<Round> script;
  Round current{NodeReadiness::kNotReady, 0, {}};
  int restored = 0;
  int prepared = 0;
};

// A node's input side: a state with operator options, a context manager and
// managers for the given streams.
class HandlerFixture {
 public:
  // Builds the node from the inside out: options, state, contexts, managers, and then the handler
  // that needs them. min_frame_size and frame_size become the handler's minimum and maximum batch
  // size. The i-th name belongs to managers_[i], which is why Manager can index by stream id.
  HandlerFixture(const std::vector<std::string>& streams, bool parallel, int32_t min_frame_size,
                 int32_t frame_size) {
    config_.mutable_operator_options()->set_min_frame_size(min_frame_size);
    config_.mutable_operator_options()->set_frame_size(frame_size);
    state_ = std::make_unique<CalculatorState>("node", 0, "Op", config_);
    auto tags = Streams(streams);
    contexts_.Initialize(state_.get(), tags, Streams({}), parallel);
    type_.SetAny();
    managers_ = std::make_unique<InputStreamManager[]>(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
      // A stream named "loop" is set up as a back edge; other names give regular streams.
      managers_[i].Initialize(streams[i], &type_, streams[i] == "loop").IgnoreError();
    }
    handler = std::make_unique<ScriptedHandler>(tags, &contexts_, QvPipeOptions(), parallel);
    handler->AttachInputStreamManagers(managers_.get()).IgnoreError();
    handler->SetQueueSizeCallbacks([](InputStreamManager*, bool*) {},
                                   [](InputStreamManager*, bool*) {});
    handler->SetNodeName("node");
    // The context manager calls back into the handler here to attach each context's input shards,
    // so the handler has to exist by now.
    EXPECT_TRUE(contexts_
                    .PrepareForRun([this](CalculatorContext* context) {
                      return handler->AttachInputShards(&context->Inputs());
                    })
                    .ok());
    // The callbacks capture this, so a prepared fixture must stay at its address. Scheduling only
    // records the context and runs no node, so the gathered inputs stay in place until the test
    // looks at them or clears them.
    handler->PrepareForRunImpl(
        [] {}, [this] { ++input_ready; },
        [this](CalculatorContext* context) {
          scheduled.push_back(context);
          // Copied at once, because the context's own list is emptied by ClearCurrentInputs and
          // filled again by later invocations.
          scheduled_timestamps.push_back(context->InputTimestamps());
        },
        [this](Status status) { errors.push_back(status); },
        [](const Packet&, InputStreamManager::PacketAction&) { return OkStatus(); },
        [](const Packet&) {});
  }

  InputStreamManager& Manager(int id) { return managers_[static_cast<size_t>(id)]; }
  CalculatorContext* DefaultContext() { return contexts_.GetDefaultCalculatorContext(); }

  std::unique_ptr<ScriptedHandler> handler;
  std::vector<CalculatorContext*> scheduled;
  std::vector<std::deque<Timestamp>> scheduled_timestamps;
  std::vector<Status> errors;
  int input_ready = 0;

 private:
  GraphConfig_Node config_;
  std::unique_ptr<CalculatorState> state_;
  CalculatorContextManager contexts_;
  PacketType type_;
  std::unique_ptr<InputStreamManager[]> managers_;
};

// Both mean the set was filled. The first lets gathering go on until the batch limits decide; the
// second sends the batch at once, even below the minimum.
constexpr FillInputSetResult kFilledExamined{true, true, false};
constexpr FillInputSetResult kFilledComplete{true, false, true};
constexpr NodeReadiness kReady = NodeReadiness::kReadyForProcess;

std::vector<int64_t> Values(const std::deque<Timestamp>& timestamps) {
  std::vector<int64_t> values;
  for (const Timestamp& t : timestamps) values.push_back(t.Value());
  return values;
}

// ---- The base ----

TEST(InputStreamHandlerTest, StreamNamesAndQueueLabels) {
  EXPECT_EQ(HandlerFixture({}, false, 1, 1).handler->DebugStreamNames(), "no input streams");
  HandlerFixture one({"a"}, false, 1, 1);
  EXPECT_EQ(one.handler->DebugStreamNames(), "input stream: <a>");
  // With a single stream the node name alone is the label. From two streams on the stream name is
  // appended, giving node_a and node_b.
  EXPECT_EQ(one.handler->InputQueueSizes()[0].label, "node");
  HandlerFixture two({"a", "b"}, false, 1, 1);
  EXPECT_EQ(two.handler->DebugStreamNames(), "input streams: <a,b>");
  two.Manager(1).SetMaxQueueSize(4);
  const auto sizes = two.handler->InputQueueSizes();
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].label, "node_a");
  EXPECT_EQ(sizes[1].label, "node_b");
  // The pair is the limit followed by the queued count: 4 was set above and nothing has arrived.
  EXPECT_EQ(sizes[1].sizes[0], (std::pair<int32_t, int32_t>{4, 0}));
  EXPECT_EQ(two.handler->InputQueueStatistics()[1].label, "node_b");
}

TEST(InputStreamHandlerTest, BackEdgeIsNotARegularStreamButGetsTheCallbacks) {
  HandlerFixture fixture({"a", "loop"}, false, 1, 1);
  EXPECT_EQ(fixture.handler->NumInputStreams(), 2);
  EXPECT_EQ(fixture.handler->NumRegularInputStreams(), 1);
  // The loop stream is left out of the regular count but still needs the callback; setting it only
  // on regular streams would leave manager 1 without one.
  EXPECT_TRUE(static_cast<bool>(fixture.Manager(1).packet_callback()));
}

TEST(InputStreamHandlerTest, ArrivalsAndBoundsNotifyTheNode) {
  HandlerFixture fixture({"a"}, false, 1, 1);
  // Copying packets in and moving them in must both notify, once per call, so the count goes to 1
  // and then to 2.
  fixture.handler->AddPackets(0, {Frame(1)}, -1);
  EXPECT_EQ(fixture.input_ready, 1);
  std::vector<Packet> moved = {Frame(2)};
  fixture.handler->MovePackets(0, &moved, -1);
  EXPECT_EQ(fixture.input_ready, 2);
  // A bound that moves on a non-empty queue is no news.
  fixture.handler->SetNextTimestampBound(0, Timestamp(50));
  EXPECT_EQ(fixture.input_ready, 2);
  // With nothing queued the bound is what the node's readiness depends on, so here the same move
  // to 50 has to notify.
  HandlerFixture empty({"a"}, false, 1, 1);
  empty.handler->SetNextTimestampBound(0, Timestamp(50));
  EXPECT_EQ(empty.input_ready, 1);
  EXPECT_TRUE(fixture.errors.empty());
}

// Under a deferral the packets are queued at once and each handler's
// input-ready check runs once, when the outermost deferral ends; bounds are
// not deferred, and a full list runs the check at once.
TEST(ReadyCheckDeferralTest, ArrivalChecksRunOncePerHandlerWhenTheOutermostEnds) {
  HandlerFixture first({"a"}, false, 1, 1);
  HandlerFixture second({"a"}, false, 1, 1);
  HandlerFixture bounded({"a"}, false, 1, 1);
  {
    internal::ReadyCheckDeferral outer;
    // Two arrivals at the same handler share one pending check, so its count goes from 0 straight
    // to 1 when the outer deferral runs.
    first.handler->AddPackets(0, {Frame(1)}, -1);
    std::vector<Packet> moved = {Frame(2)};
    first.handler->MovePackets(0, &moved, -1);
    {
      internal::ReadyCheckDeferral inner;
      second.handler->AddPackets(0, {Frame(1)}, -1);
      // Running the nested deferral must leave second's check waiting for the outer one, although
      // its packet is already in the queue.
      inner.RunDeferred();
    }
    EXPECT_EQ(first.Manager(0).QueueSize(), 2u);
    EXPECT_EQ(second.Manager(0).QueueSize(), 1u);
    EXPECT_EQ(first.input_ready, 0);
    EXPECT_EQ(second.input_ready, 0) << "a nested deferral ran the outer one's check";
    bounded.handler->SetNextTimestampBound(0, Timestamp(50));
    EXPECT_EQ(bounded.input_ready, 1);
    outer.RunDeferred();
    EXPECT_EQ(first.input_ready, 1);
    EXPECT_EQ(second.input_ready, 1);
  }
  EXPECT_EQ(first.input_ready, 1) << "the destructor ran the checks again";
  // With no deferral left on the thread, arrivals notify at once.
  first.handler->AddPackets(0, {Frame(3)}, -1);
  EXPECT_EQ(first.input_ready, 2);

  // Held by pointer because the callbacks keep each fixture's address, which must not change when
  // the vector grows.
  std::vector<std::unique_ptr<HandlerFixture>> many;
  for (int i = 0; i < 9; ++i) many.push_back(std::make_unique<HandlerFixture>(
      std::vector<std::string>{"a"}, false, 1, 1));
  {
    // Nine handlers are one more than the list holds: the first eight wait, and the ninth is
    // checked as soon as its packet arrives.
    internal::ReadyCheckDeferral deferral;
    for (auto& fixture : many) fixture->handler->AddPackets(0, {Frame(1)}, -1);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(many[i]->input_ready, 0) << i;
    EXPECT_EQ(many[8]->input_ready, 1) << "a check past the list's room was lost";
  }
  // RunDeferred was not called this time, so the destructor ran the eight waiting checks. The
  // ninth still shows 1, so its early check was not repeated.
  for (auto& fixture : many) EXPECT_EQ(fixture->input_ready, 1);
  EXPECT_TRUE(first.errors.empty());
}

TEST(InputStreamHandlerTest, BatchTrackingOnlySwitchesOn) {
  HandlerFixture fixture({"a"}, false, 1, 1);
  fixture.handler->SetBatchTracking(true);
  // The handler ignores the switch back to false. Had it taken effect, the packet below would not
  // be counted and its batch, complete with a single frame, would not be reported ready.
  fixture.handler->SetBatchTracking(false);
  fixture.handler->AddPackets(0, {Frame(1).SetBatchId(3).SetBatchNum(1)}, -1);
  EXPECT_TRUE(fixture.Manager(0).CheckBatchReady(Frame(1).SetBatchId(3).SetBatchNum(1)));
}

TEST(InputStreamHandlerTest, NullShardSetIsARetCheck) {
  HandlerFixture fixture({"a"}, false, 1, 1);
  const Status status = fixture.handler->AttachInputShards(nullptr);
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find("input_shards"), std::string::npos);
  // The refused call must leave the earlier attachment as it was, which the shard still named a
  // shows.
  EXPECT_EQ(fixture.DefaultContext()->Inputs().Get(0).Name(), "a");
}

TEST(InputStreamHandlerTest, FlushReachesEveryStream) {
  HandlerFixture fixture({"a", "b"}, false, 1, 1);
  fixture.handler->AddPackets(0, {Frame(1)}, -1);
  fixture.handler->AddPackets(1, {Frame(2)}, -1);
  FlushParam param;
  param.flush_flag = true;
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(fixture.handler->Flush(param).ok());
  EXPECT_EQ(fixture.Manager(0).QueueSize() + fixture.Manager(1).QueueSize(), 0u);
  // Stream 1 comes last, so a flush that stopped after the first stream would be caught here.
  EXPECT_TRUE(fixture.Manager(1).Flushing());
}

// ---- Scheduling ----

TEST(ScheduleInvocationsTest, NoAllowanceCountsOnlyTheCall) {
  HandlerFixture fixture({"a"}, false, 1, 1);
  fixture.handler->script = {{kReady, 1, kFilledComplete}};
  Timestamp bound = Timestamp(9);
  // An allowance of 0 returns before the node is asked for its readiness, so the script keeps its
  // entry and only calls goes up. The bound passed in as 9 is reset all the same, so the caller is
  // not left with a stale value.
  EXPECT_FALSE(fixture.handler->ScheduleInvocations(0, &bound));
  EXPECT_EQ(bound, Timestamp());
  const ScheduleStatistics statistics = fixture.handler->GetScheduleStatistics();
  EXPECT_EQ(statistics.calls, 1);
  EXPECT_EQ(statistics.ready_for_process + statistics.not_ready + statistics.scheduled, 0);
  EXPECT_EQ(fixture.handler->script.size(), 1u);
}

TEST(ScheduleInvocationsTest, NodeWithoutInputsRunsAtOnceWithoutTheLock) {
  HandlerFixture fixture({}, false, 1, 1);
  // std::mutex is not recursive, so this thread must not lock it a second time. The call below can
  // only work if a node without inputs is scheduled without taking the mutex.
  std::lock_guard<std::mutex> held(fixture.handler->HandlerMutex());
  Timestamp bound;
  EXPECT_TRUE(fixture.handler->ScheduleInvocations(1, &bound));
  ASSERT_EQ(fixture.scheduled.size(), 1u);
  EXPECT_EQ(fixture.scheduled[0], fixture.DefaultContext());
}

TEST(ScheduleInvocationsTest, SetsGatherIntoOneBatchBetweenTheLimits) {
  // The limits are 3 and 4. Three sets are gathered, the used-up script then reports not ready,
  // and three sets satisfy the minimum, so they leave together as one invocation.
  HandlerFixture three({"a"}, false, 3, 4);
  three.handler->script = {
      {kReady, 1, kFilledExamined}, {kReady, 2, kFilledExamined}, {kReady, 3, kFilledExamined}};
  Timestamp bound;
  EXPECT_TRUE(three.handler->ScheduleInvocations(1, &bound));
  ASSERT_EQ(three.scheduled.size(), 1u);
  EXPECT_EQ(Values(three.scheduled_timestamps[0]), (std::vector<int64_t>{1, 2, 3}));
  // Preparation belongs to the call and not to the set: one call, although three sets were
  // gathered.
  EXPECT_EQ(three.handler->prepared, 1);
  EXPECT_EQ(three.handler->GetScheduleStatistics().batch_checks, 3);

  // Two sets stay below the minimum of 3, so both are given back. The context has to end up
  // without packets and timestamps, or the next attempt would start with leftovers from this one.
  HandlerFixture two({"a"}, false, 3, 4);
  two.handler->script = {{kReady, 1, kFilledExamined}, {kReady, 2, kFilledExamined}};
  EXPECT_FALSE(two.handler->ScheduleInvocations(1, &bound));
  EXPECT_TRUE(two.scheduled.empty());
  EXPECT_EQ(two.handler->restored, 2);
  EXPECT_TRUE(two.DefaultContext()->InputTimestamps().empty());
  EXPECT_TRUE(two.DefaultContext()->Inputs().Get(0).IsEmpty());
}

TEST(ScheduleInvocationsTest, FullBatchAndCompleteBatchGoAtOnce) {
  // A maximum of 2 ends gathering after the second set. The allowance of 1 is then used up, so the
  // third entry stays in the script.
  HandlerFixture full({"a"}, false, 1, 2);
  full.handler->script = {
      {kReady, 1, kFilledExamined}, {kReady, 2, kFilledExamined}, {kReady, 3, kFilledExamined}};
  Timestamp bound;
  EXPECT_TRUE(full.handler->ScheduleInvocations(1, &bound));
  ASSERT_EQ(full.scheduled.size(), 1u);
  EXPECT_EQ(Values(full.scheduled_timestamps[0]), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(full.handler->script.size(), 1u);

  // A complete set goes out alone although the minimum is 5; it does not wait for four more.
  HandlerFixture complete({"a"}, false, 5, 8);
  complete.handler->script = {{kReady, 7, kFilledComplete}};
  EXPECT_TRUE(complete.handler->ScheduleInvocations(1, &bound));
  ASSERT_EQ(complete.scheduled.size(), 1u);
  EXPECT_EQ(Values(complete.scheduled_timestamps[0]), std::vector<int64_t>{7});
}

TEST(ScheduleInvocationsTest, ClosingContextIsScheduledOncePerRun) {
  HandlerFixture fixture({"a"}, false, 1, 1);
  // The handler remembers that closing has been scheduled. The second round is still counted in
  // ready_for_close, but it schedules nothing, so the node is not closed twice in a run.
  fixture.handler->script = {{NodeReadiness::kReadyForClose, 0, {}},
                             {NodeReadiness::kReadyForClose, 0, {}}};
  Timestamp bound;
  EXPECT_TRUE(fixture.handler->ScheduleInvocations(1, &bound));
  EXPECT_FALSE(fixture.handler->ScheduleInvocations(1, &bound));
  ASSERT_EQ(fixture.scheduled.size(), 1u);
  // A closing invocation is marked by the Done timestamp and not by the 0 from the script.
  EXPECT_EQ(fixture.scheduled_timestamps[0].back(), Timestamp::Done());
  EXPECT_EQ(fixture.handler->GetScheduleStatistics().ready_for_close, 2);
}

TEST(ScheduleInvocationsTest, LimitsAreReadFromTheOptionsEveryRound) {
  // No setter is called, so the 2 and 6 reported below can only come from the node options. The
  // single set is below the minimum of 2 and is scheduled because it is complete.
  HandlerFixture fixture({"a"}, false, 2, 6);
  fixture.handler->script = {{kReady, 1, kFilledComplete}};
  Timestamp bound;
  EXPECT_TRUE(fixture.handler->ScheduleInvocations(1, &bound));
  const ScheduleStatistics statistics = fixture.handler->GetScheduleStatistics();
  EXPECT_EQ(statistics.last_min_batch_size, 2);
  EXPECT_EQ(statistics.last_max_batch_size, 6);
  EXPECT_EQ(statistics.ready_for_process, 1);
  EXPECT_EQ(statistics.scheduled, 1);
}

// A pair of limits that a parallel node must refuse, with the part of the message that tells which
// of the two limits was refused.
struct RefusedLimitCase {
  const char* name;
  int32_t min_frame_size;
  int32_t frame_size;
  std::string text;
};

// gtest finds this by argument lookup and uses it to print a case; otherwise it would fall back to
// printing raw bytes.
void PrintTo(const RefusedLimitCase& c, std::ostream* out) { *out << c.name; }

class RefusedLimitTest : public ::testing::TestWithParam<RefusedLimitCase> {};

TEST_P(RefusedLimitTest, SchedulesNothingAndReportsTheText) {
  const RefusedLimitCase& c = GetParam();
  HandlerFixture fixture({"a"}, true, c.min_frame_size, c.frame_size);
  // A complete set is waiting, so only the refused limits can keep it from being scheduled.
  fixture.handler->script = {{kReady, 1, kFilledComplete}};
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  Timestamp bound;
  EXPECT_FALSE(fixture.handler->ScheduleInvocations(1, &bound));
  EXPECT_TRUE(fixture.scheduled.empty());
  ASSERT_EQ(fixture.errors.size(), 1u);
  EXPECT_EQ(fixture.errors[0].code(), -3);
  EXPECT_NE(fixture.errors[0].message().find(c.text), std::string::npos) << fixture.errors[0];
}

// The first row shows that even a minimum of 1 is refused on a parallel node. The second keeps the
// minimum at 0, so only its maximum of 2 can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLimitTest,
    ::testing::Values(RefusedLimitCase{"default_min_on_parallel_node", 1, 1,
                                       "MinBatching cannot be combined with parallel execution."},
                      RefusedLimitCase{"max_above_one_on_parallel_node", 0, 2,
                                       "Batching cannot be combined with parallel execution."}),
    [](const ::testing::TestParamInfo<RefusedLimitCase>& info) { return info.param.name; });

TEST(BatchLimitTest, RefusedLimitsStay) {
  HandlerFixture serial({"a"}, false, 1, 1);
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x3));
  qv_test::PipeLogCapture log;
  // The 3 is accepted and has to survive the refusals that follow. The floors differ: a maximum
  // must be at least 1, a minimum at least 0.
  EXPECT_TRUE(serial.handler->SetMaxBatchSize(3).ok());
  EXPECT_EQ(serial.handler->SetMaxBatchSize(0).code(), -3);
  EXPECT_EQ(serial.handler->SetMinBatchSize(-1).code(), -3);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                " Check failed: (batch_size)>=(1)  Check failed batch_size >= 1 Batch size has to "
                "be greater than or equal to 1.\n",
                " Check failed: (batch_size)>=(0)  Check failed batch_size >= 0 Min Batch size "
                "has to be greater than or equal to 0.\n"}));
  // Resetting the statistics fills in the current maximum, so the surviving 3 can be read without
  // a scheduling round.
  serial.handler->ResetStatistics();
  EXPECT_EQ(serial.handler->GetScheduleStatistics().last_max_batch_size, 3);
}

TEST(ClearCurrentInputsTest, EmptiesTheTimestampsAndDropsOnePacketPerShard) {
  HandlerFixture fixture({"a", "b"}, false, 3, 3);
  fixture.handler->script = {
      {kReady, 1, kFilledExamined}, {kReady, 2, kFilledExamined}, {kReady, 3, kFilledExamined}};
  Timestamp bound;
  ASSERT_TRUE(fixture.handler->ScheduleInvocations(1, &bound));
  CalculatorContext* context = fixture.scheduled[0];
  // Each shard holds 1, 2, 3 and loses the packet at its front. Value then reads 2, while popping
  // from the back gives 3 first and then 2.
  fixture.handler->ClearCurrentInputs(context);
  EXPECT_TRUE(context->InputTimestamps().empty());
  for (int id = 0; id < 2; ++id) {
    InputStreamShard& shard = context->Inputs().Get(id);
    EXPECT_EQ(shard.Value().timestamp().Value(), 2);
    EXPECT_EQ(shard.PopBackPacket().timestamp().Value(), 3);
    EXPECT_EQ(shard.PopBackPacket().timestamp().Value(), 2);
    EXPECT_TRUE(shard.IsEmpty());
  }
}

TEST(ScheduleInvocationsThreadsTest, StatisticsReadWhileScheduling) {
  HandlerFixture fixture({"a"}, false, 1, 1);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const ScheduleStatistics statistics = fixture.handler->GetScheduleStatistics();
      // Holds only if a snapshot is consistent: a read that mixed an old calls with a new
      // scheduled could show more scheduled than calls.
      EXPECT_LE(statistics.scheduled, statistics.calls);
    }
  });
  Timestamp bound;
  for (int i = 0; i < 2000; ++i) {
    fixture.handler->script = {{kReady, i, kFilledComplete}};
    fixture.handler->ScheduleInvocations(1, &bound);
    // Takes out the set that was just scheduled, so each of the 2000 rounds starts with an empty
    // context. The script and the context belong to this thread alone; the reader only asks for
    // statistics.
    fixture.handler->ClearCurrentInputs(fixture.DefaultContext());
  }
  // The reader loops until it sees this flag, so it has to be set before the join.
  stop = true;
  reader.join();
  EXPECT_EQ(fixture.handler->GetScheduleStatistics().scheduled, 2000);
}

}  // namespace input_stream_handler_test
}  // namespace qvpipe
