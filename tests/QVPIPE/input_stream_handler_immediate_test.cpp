/*
 * Exercises the immediate and default input handlers through the registry, with InputSide
 * supplying streams, shards and counters. A typical test adds packets or bounds, asks Ready for a
 * decision and a timestamp, then passes that timestamp to Fill and looks at what reached the
 * shards. The immediate handler goes by the earliest head, while the default one waits until its
 * empty streams can no longer deliver something as early. Batches, the per-packet check, restoring
 * and closing are covered as variations of that sequence.
 */
#include "instance/stream_handler/input_stream_handler_immediate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance/stream_handler/input_stream_handler_default.h"
#include "qv_test/pipe_log_capture.h"
#include "stream/output_stream_handler.h"
#include "stream_handler_fixture.h"

namespace qvpipe {
namespace input_stream_handler_immediate_test {

using qvpipe_test::FrameAt;
using qvpipe_test::InputSide;

// The timestamp is written to `at`: the one to process when ready, or the earliest bound when the
// streams are empty.
NodeReadiness Ready(InputSide& side, Timestamp* at) { return side.handler->GetNodeReadiness(at); }

// Tests call Ready first and fill at the timestamp it gave, keeping the order in which a node
// would use the handler.
FillInputSetResult Fill(InputSide& side, int64_t value) {
  FillInputSetResult result;
  side.handler->FillInputSet(Timestamp(value), &side.Inputs(), &result);
  return result;
}

TEST(RegisteredHandlersTest, TheFourNamesAndNoSortedSyncSet) {
  const char* const inputs[] = {"IntraFrameSyncSet", "ImmediateInputStreamHandler",
                                "DefaultInputStreamHandler"};
  for (const char* name : inputs) {
    EXPECT_TRUE(InputStreamHandlerRegistry::Get()->IsRegistered(name)) << name;
  }
  EXPECT_TRUE(OutputStreamHandlerRegistry::Get()->IsRegistered("InOrderOutputStreamHandler"));
  // The absence is checked too: a graph asking for the sorted variant is expected to be refused.
  EXPECT_FALSE(InputStreamHandlerRegistry::Get()->IsRegistered("IntraFrameSyncSetSort"));
  // Being registered says nothing about the type made, so one handler is built for each of these
  // names and its class checked.
  InputSide immediate("ImmediateInputStreamHandler", {"a"});
  EXPECT_NE(dynamic_cast<ImmediateInputStreamHandler*>(immediate.handler.get()), nullptr);
  InputSide standard("DefaultInputStreamHandler", {"a"});
  EXPECT_NE(dynamic_cast<DefaultInputStreamHandler*>(standard.handler.get()), nullptr);
}

// ---- Immediate ----

TEST(ImmediateHandlerTest, ReadyAtTheEarliestHead) {
  InputSide side("ImmediateInputStreamHandler", {"a", "b"});
  side.Prepare(true);
  side.Add(0, {FrameAt(7)});
  // Stream b is empty with bound 5, so it could still deliver 5 or 6, yet the node is ready at 7.
  // The default handler would wait in this state.
  side.Bound(1, 5);
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  EXPECT_EQ(at.Value(), 7);
  const FillInputSetResult result = Fill(side, 7);
  EXPECT_TRUE(result.filled);
  EXPECT_EQ(side.Inputs().Get(0).Value().timestamp().Value(), 7);
  EXPECT_TRUE(side.Inputs().Get(1).IsEmpty());
}

TEST(ImmediateHandlerTest, EmptyStreamsGiveTheEarliestBoundAndDoneStreamsClose) {
  InputSide side("ImmediateInputStreamHandler", {"a", "b"});
  side.Prepare(true);
  side.Bound(0, 3);
  side.Bound(1, 9);
  Timestamp at;
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kNotReady);
  // With bounds 3 and 9 the smaller is reported, as nothing can arrive before 3.
  EXPECT_EQ(at.Value(), 3);
  side.Stream(0).Close();
  side.Stream(1).Close();
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kReadyForClose);
  // A handler with no streams at all is ready to close at once, the same as when all its streams
  // are closed.
  InputSide none("ImmediateInputStreamHandler", {});
  none.Prepare(true);
  EXPECT_EQ(Ready(none, &at), NodeReadiness::kReadyForClose);
}

TEST(ImmediateHandlerTest, EveryStreamMeetsTheCheckOnItsOwn) {
  InputSide side("ImmediateInputStreamHandler", {"a", "b"});
  // The check gives this action for both packets: neither is delivered, so filled is false, while
  // examined stays true to show that packets were looked at.
  side.action = 1;
  side.Prepare(true);
  side.Add(0, {FrameAt(4)});
  side.Add(1, {FrameAt(4)});
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  const FillInputSetResult refused = Fill(side, 4);
  EXPECT_FALSE(refused.filled);
  EXPECT_TRUE(refused.examined);
  EXPECT_EQ(side.Counts(0)[3], 1);
  EXPECT_EQ(side.Counts(1)[3], 1);
  // A refusal on one stream leaves the others delivered.
  int calls = 0;
  // Replaces the check with one that passes on the first packet it sees and uses the next. The
  // expected counts rely on stream a being examined before stream b.
  side.handler->PrepareForRunImpl(
      [] {}, [] {}, [](CalculatorContext*) {}, [](Status) {},
      [&calls](const Packet&, InputStreamManager::PacketAction& action) {
        action = (calls++ == 0) ? InputStreamManager::kPassOn : InputStreamManager::kUse;
        return OkStatus();
      },
      [](const Packet&) {});
  side.Add(0, {FrameAt(5)});
  side.Add(1, {FrameAt(5)});
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  // One delivered stream is enough for filled to be true, although the packet of stream a was
  // passed on.
  EXPECT_TRUE(Fill(side, 5).filled);
  EXPECT_EQ(side.Counts(0)[2], 1);
  EXPECT_EQ(side.Counts(1)[1], 1);
  EXPECT_EQ(side.Inputs().Get(1).Value().timestamp().Value(), 5);
}

TEST(ImmediateHandlerTest, IncompleteEarliestBatchHoldsTheNode) {
  InputSide side("ImmediateInputStreamHandler", {"a", "b"}, QvPipeOptions(), true);
  side.Prepare(true);
  side.Add(0, {FrameAt(12).SetBatchId(1).SetBatchNum(2), FrameAt(13).SetBatchId(1).SetBatchNum(2)});
  // Stream b has the earliest head, 10, but only one frame of a batch of two. The complete batch
  // at 12 and 13 on stream a must not overtake it, so the node waits and no batch is started.
  side.Add(1, {FrameAt(10).SetBatchId(2).SetBatchNum(2)});
  Timestamp at;
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kNotReady);
  EXPECT_EQ(side.handler->batch_num_, 0);
}

TEST(ImmediateHandlerTest, ABatchIsFilledFromOneStreamUntilItsLastFrame) {
  InputSide side("ImmediateInputStreamHandler", {"a", "b"}, QvPipeOptions(), true);
  side.Prepare(true);
  side.Add(1, {FrameAt(1).SetBatchId(3).SetBatchNum(3), FrameAt(2).SetBatchId(3).SetBatchNum(3),
               FrameAt(3).SetBatchId(3).SetBatchNum(3)});
  // Stream a offers a frame at 2, the same timestamp as the second frame of the batch on b. Once
  // the batch has begun at 1, this frame must not be mixed in.
  side.Add(0, {FrameAt(2)});
  std::vector<bool> complete;
  for (int frame = 1; frame <= 3; ++frame) {
    Timestamp at;
    ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
    EXPECT_EQ(at.Value(), frame);
    complete.push_back(Fill(side, at.Value()).batch_complete);
  }
  // Only the third fill, which takes the last of the three frames, reports the batch as complete.
  EXPECT_EQ(complete, (std::vector<bool>{false, false, true}));
  // Stream a was never served during the batch.
  EXPECT_EQ(side.Stream(0).QueueSize(), 1u);
}

TEST(ImmediateHandlerTest, RestoreTakesTheNewestFillBack) {
  InputSide side("ImmediateInputStreamHandler", {"a"});
  side.Prepare(true);
  side.Add(0, {FrameAt(1), FrameAt(2)});
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  Fill(side, at.Value());
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  Fill(side, at.Value());
  // Two fills are undone by two restores, newest first: 2 goes back to the queue and then 1, so
  // the head is 1 again. The count of used packets also returns to 0.
  side.handler->RestoreInputSet(&side.Inputs());
  side.handler->RestoreInputSet(&side.Inputs());
  EXPECT_EQ(side.Stream(0).QueueSize(), 2u);
  EXPECT_TRUE(side.Inputs().Get(0).IsEmpty());
  EXPECT_EQ(side.Counts(0)[1], 0);
  EXPECT_EQ(side.Stream(0).MinTimestampOrBound(nullptr).Value(), 1);
}

// ---- Default ----

TEST(DefaultHandlerTest, WaitsUntilNoEmptyStreamCanBeEarlier) {
  InputSide side("DefaultInputStreamHandler", {"a", "b"});
  side.Prepare(true);
  side.Add(0, {FrameAt(5)});
  // A bound of 5 means stream b may still deliver a packet at 5, which would belong to the same
  // input set. Only at 6 is that ruled out, and the set at 5 can go without b.
  side.Bound(1, 5);
  Timestamp at;
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kNotReady);
  side.Bound(1, 6);
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  EXPECT_EQ(at.Value(), 5);
  EXPECT_TRUE(Fill(side, 5).filled);
  EXPECT_TRUE(side.Inputs().Get(1).IsEmpty());

  // Prepared without the check, the same situation leaves a different trace: the shard of the
  // empty stream holds an empty packet, so the shard itself is not empty but its value is.
  InputSide unchecked("DefaultInputStreamHandler", {"a", "b"});
  unchecked.Prepare(false);
  unchecked.Add(0, {FrameAt(5)});
  unchecked.Bound(1, 6);
  ASSERT_EQ(Ready(unchecked, &at), NodeReadiness::kReadyForProcess);
  EXPECT_TRUE(Fill(unchecked, 5).filled);
  EXPECT_FALSE(unchecked.Inputs().Get(1).IsEmpty());
  EXPECT_TRUE(unchecked.Inputs().Get(1).Value().IsEmpty());
}

TEST(DefaultHandlerTest, DoneStreamsClose) {
  // Enables trace output with a bare prefix, so the captured line can be compared as a whole.
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix((1 << LOG_LEVEL_TRACE)));
  InputSide side("DefaultInputStreamHandler", {"a", "b"});
  side.Prepare(true);
  side.Stream(0).Close();
  side.Stream(1).Close();
  qv_test::PipeLogCapture log;
  Timestamp at;
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kReadyForClose);
  EXPECT_EQ(log.Texts().back(), " input streams: <a,b> closeing...\n");
}

TEST(DefaultHandlerTest, OptionsBatchSizeIsTheMaximumUntilTheNextRound) {
  // The option sets the maximum to 4 when the handler is prepared; the scheduling round below then
  // replaces it with 1.
  QvPipeOptions options;
  options.GetExtensionISHDefault(QvPipeOptions::kDefaultIshExtension)->set_batch_size(4);
  InputSide side("DefaultInputStreamHandler", {"a"}, options);
  side.Prepare(true);
  EXPECT_EQ(side.handler->GetScheduleStatistics().last_max_batch_size, 4);
  // A scheduling round reads frame_size (1 by default) over it.
  side.Add(0, {FrameAt(1)});
  Timestamp bound;
  side.handler->ScheduleInvocations(1, &bound);
  EXPECT_EQ(side.handler->GetScheduleStatistics().last_max_batch_size, 1);
}

}  // namespace input_stream_handler_immediate_test
}  // namespace qvpipe
