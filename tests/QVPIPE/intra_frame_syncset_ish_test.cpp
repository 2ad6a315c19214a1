/*
 * Exercises the input handler that groups a node's streams into sync sets, through the shared
 * InputSide fixture. Prepare builds the sets from the options, Ready scans them and picks one
 * whose streams all hold a packet of the same timestamp, and Fill moves that set's packets from
 * the stream queues into the input shards. The pick is kept between Ready and Fill, so the tests
 * call them in that order and hand Fill the timestamp Ready reported. Later tests disturb the
 * sequence on purpose: a packet lost in between, a restore after the fill, or a flush in the
 * middle of a batch.
 */
#include "instance/stream_handler/intra_frame_syncset_ish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv_test/pipe_log_capture.h"
#include "stream_handler_fixture.h"

namespace qvpipe {
namespace intra_frame_syncset_ish_test {

using qvpipe_test::FrameAt;
using qvpipe_test::InputSide;

// The tests that read the set listing, the erase note or the not-ready text from the log run with
// this mask, which adds the debug and trace bits to the low three.
constexpr int32_t kDebugAndTrace = (1 << LOG_LEVEL_DEBUG) | (1 << LOG_LEVEL_TRACE) | 0x7;

// Builds one option record per inner list, in order. An inner list without names still adds a
// record, which is how the faulty table gets a sync set with no streams.
QvPipeOptions SyncSets(const std::vector<std::vector<std::string>>& sets) {
  QvPipeOptions options;
  auto* extension = options.GetExtensionISHSyncSet(QvPipeOptions::kSyncSetExtension);
  for (const auto& streams : sets) extension->add_sync_set()->set_input_stream(streams);
  return options;
}

IntraFrameSyncSet* SyncSetHandler(InputSide& side) {
  auto* handler = dynamic_cast<IntraFrameSyncSet*>(side.handler.get());
  EXPECT_NE(handler, nullptr);
  return handler;
}

NodeReadiness Ready(InputSide& side, Timestamp* at) { return side.handler->GetNodeReadiness(at); }

FillInputSetResult Fill(InputSide& side, int64_t value) {
  FillInputSetResult result;
  side.handler->FillInputSet(Timestamp(value), &side.Inputs(), &result);
  return result;
}

// Ids are positions in the stream list, so c, a becomes {2, 0}: a written set keeps its own order
// and is not sorted. The streams no record mentions, b and d, are gathered into one extra set {1,
// 3}. Without options that extra set holds all streams, and with no streams there is no set at
// all.
TEST(SyncSetBuildTest, OptionSetsThenTheRestInIdOrder) {
  InputSide side("IntraFrameSyncSet", {"a", "b", "c", "d"}, SyncSets({{"c", "a"}}));
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kDebugAndTrace));
  qv_test::PipeLogCapture log;
  side.Prepare(true);
  EXPECT_EQ(SyncSetHandler(side)->SyncSets(), (std::vector<std::vector<int>>{{2, 0}, {1, 3}}));
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{" input_stream: c ,id: 2\n", " input_stream: a ,id: 0\n",
                                      " sync_sets_.size= 2\n", " SyncSet:  0\n", " id:  2\n",
                                      " id:  0\n", " SyncSet:  1\n", " id:  1\n", " id:  3\n"}));
  EXPECT_TRUE(side.errors.empty());

  InputSide plain("IntraFrameSyncSet", {"a", "b"});
  plain.Prepare(true);
  EXPECT_EQ(SyncSetHandler(plain)->SyncSets(), (std::vector<std::vector<int>>{{0, 1}}));

  InputSide none("IntraFrameSyncSet", {});
  none.Prepare(true);
  EXPECT_TRUE(SyncSetHandler(none)->SyncSets().empty());
  Timestamp at;
  EXPECT_EQ(Ready(none, &at), NodeReadiness::kReadyForClose);
  EXPECT_EQ(at, Timestamp::Done());
}

struct FaultyCase {
  const char* name;
  std::vector<std::vector<std::string>> sets;
  std::string message;
};

void PrintTo(const FaultyCase& c, std::ostream* out) { *out << c.name; }

class FaultySyncSetTest : public ::testing::TestWithParam<FaultyCase> {};

// A fault arrives as one status of code -3 in the fixture's errors. In stream_in_two_sets the
// first record is valid, yet SyncSets() stays empty, so a configuration is taken whole or not at
// all.
TEST_P(FaultySyncSetTest, IsAnErrorStatusAndNoSets) {
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  InputSide side("IntraFrameSyncSet", {"a", "b"}, SyncSets(GetParam().sets));
  side.Prepare(true);
  ASSERT_EQ(side.errors.size(), 1u);
  EXPECT_EQ(side.errors[0].code(), -3);
  EXPECT_EQ(side.errors[0].message(), GetParam().message);
  EXPECT_TRUE(SyncSetHandler(side)->SyncSets().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultySyncSetTest,
    ::testing::Values(
        FaultyCase{"record_without_streams",
                   {{}},
                   "; Check failed: (0)<(sync_set.input_stream_size()) \n"},
        FaultyCase{"unknown_name",
                   {{"a", "x"}},
                   "; Check failed: id.IsValid() stream \"x\" is not found.\n"},
        FaultyCase{"stream_in_two_sets",
                   {{"a"}, {"b", "a"}},
                   "; Check failed: !::qvpipe::ContainsKey(used_ids, id) stream \"a\" is in more "
                   "than one sync set.\n"}),
    [](const ::testing::TestParamInfo<FaultyCase>& info) { return info.param.name; });

TEST(SyncSetReadinessTest, OneStreamIsReadyWhenItHoldsAPacket) {
  InputSide side("IntraFrameSyncSet", {"a"});
  side.Prepare(true);
  Timestamp at;
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kNotReady);
  side.Add(0, {FrameAt(4)});
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  EXPECT_EQ(at.Value(), 4);
}

// Each fill takes from one set only, so two sets with packets 5 and 6 need four rounds. Both sets
// offer 5 at first; the tie goes to set 1, then set 0 follows with its 5 before any 6 is served.
TEST(SyncSetReadinessTest, EqualTimestampsAreServedAlternatelyFromSetOne) {
  InputSide side("IntraFrameSyncSet", {"a", "b"}, SyncSets({{"a"}, {"b"}}));
  side.Prepare(true);
  side.Add(0, {FrameAt(5), FrameAt(6)});
  side.Add(1, {FrameAt(5), FrameAt(6)});
  std::vector<int64_t> served;
  for (int round = 0; round < 4; ++round) {
    Timestamp at;
    ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
    const FillInputSetResult result = Fill(side, at.Value());
    ASSERT_TRUE(result.filled);
    served.push_back(at.Value());
  }
  EXPECT_EQ(served, (std::vector<int64_t>{5, 5, 6, 6}));
  // Set 1 (stream b) went first: its shard got the first packet.
  EXPECT_EQ(side.Inputs().Get(1).Value().timestamp().Value(), 5);
  EXPECT_EQ(side.Counts(1)[1], 2);
}

// A set waits until all its heads agree: 10 against 12 is not ready, and neither is a packet at 10
// beside an empty stream whose bound has only reached 5.
TEST(SyncSetReadinessTest, HeadsMustCarryOneTimestamp) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kDebugAndTrace));
  InputSide side("IntraFrameSyncSet", {"a", "b"});
  side.Prepare(true);
  side.Add(0, {FrameAt(10)});
  side.Add(1, {FrameAt(12)});
  Timestamp at;
  qv_test::PipeLogCapture log;
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kNotReady);
  EXPECT_EQ(log.Texts().back(), " input streams: <a,b>  Not Ready!\n");

  InputSide waiting("IntraFrameSyncSet", {"a", "b"});
  waiting.Prepare(true);
  waiting.Bound(0, 5);
  waiting.Add(1, {FrameAt(10)});
  EXPECT_EQ(Ready(waiting, &at), NodeReadiness::kNotReady);
}

// A set whose streams are closed and empty is erased during the readiness scan, so {{0}, {1}}
// shrinks to {{0}} while packet 3 of the other set is still served. Once the last set is done too,
// the answer is ready for close, and asking again must give the same answer.
TEST(SyncSetReadinessTest, DoneSetsAreErasedAndTheLastOneCloses) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(kDebugAndTrace));
  InputSide side("IntraFrameSyncSet", {"a", "b"}, SyncSets({{"a"}, {"b"}}));
  side.Prepare(true);
  side.Stream(1).Close();
  side.Add(0, {FrameAt(3)});
  qv_test::PipeLogCapture log;
  Timestamp at;
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  EXPECT_EQ(at.Value(), 3);
  const std::vector<std::string> texts = log.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), " erase sync_set_id:  1\n"), texts.end());
  EXPECT_EQ(SyncSetHandler(side)->SyncSets(), (std::vector<std::vector<int>>{{0}}));
  Fill(side, 3);
  side.Stream(0).Close();
  log.Clear();
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kReadyForClose);
  EXPECT_EQ(at, Timestamp::Done());
  EXPECT_EQ(log.Texts().back(), " input streams: <a,b> closeing...\n");
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kReadyForClose);
}

// Erasing a moves b from index 1 to 0. A selection kept as the old index would now point at c, so
// the fill must still deliver b's packet 5.
TEST(SyncSetReadinessTest, ErasingASetKeepsTheChosenOne) {
  InputSide side("IntraFrameSyncSet", {"a", "b", "c"}, SyncSets({{"a"}, {"b"}, {"c"}}));
  side.Prepare(true);
  // The scan visits b, c, then a: a is erased after b was chosen.
  side.Stream(0).Close();
  side.Add(1, {FrameAt(5)});
  side.Bound(2, 2);
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  EXPECT_EQ(at.Value(), 5);
  EXPECT_EQ(SyncSetHandler(side)->SyncSets(), (std::vector<std::vector<int>>{{1}, {2}}));
  EXPECT_TRUE(Fill(side, 5).filled);
  EXPECT_EQ(side.Inputs().Get(1).Value().timestamp().Value(), 5);
}

// Both packets leave their queues and count as used, though just the one from the set's first
// stream is put into a shard.
TEST(SyncSetFillTest, OnlyTheFirstStreamsPacketReachesTheCalculator) {
  InputSide side("IntraFrameSyncSet", {"a", "b"});
  side.Prepare(true);
  side.Add(0, {FrameAt(7)});
  side.Add(1, {FrameAt(7)});
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  const FillInputSetResult result = Fill(side, 7);
  EXPECT_TRUE(result.filled);
  EXPECT_TRUE(result.examined);
  EXPECT_FALSE(result.batch_complete);
  EXPECT_EQ(side.Inputs().Get(0).Value().timestamp().Value(), 7);
  // With a packet check installed the other shard gets nothing.
  EXPECT_TRUE(side.Inputs().Get(1).IsEmpty());
  EXPECT_EQ(side.Stream(1).QueueSize(), 0u);
  EXPECT_EQ(side.seen_actions, std::vector<int>{10});
  EXPECT_EQ(side.Counts(0)[1], 1);
  EXPECT_EQ(side.Counts(1)[1], 1);
}

struct ActionCase {
  int action;
  std::vector<int64_t> first_counts;  // added, used, passed on, discarded
  int64_t other_used;
  bool filled;
  size_t passed_on;
};

class SyncSetActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(SyncSetActionTest, CountsOnTheFirstStream) {
  const ActionCase& c = GetParam();
  InputSide side("IntraFrameSyncSet", {"a", "b"});
  side.action = c.action;
  side.Prepare(true);
  side.Add(0, {FrameAt(7)});
  side.Add(1, {FrameAt(7)});
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  const FillInputSetResult result = Fill(side, 7);
  EXPECT_EQ(result.filled, c.filled);
  EXPECT_TRUE(result.examined);
  EXPECT_EQ(side.Counts(0), c.first_counts);
  EXPECT_EQ(side.Counts(1)[1], c.other_used);
  EXPECT_EQ(side.passed_on.size(), c.passed_on);
  EXPECT_EQ(side.Inputs().Get(0).IsEmpty(), !c.filled);
}

// Action 0 lets the packet through and counts it as used on both streams. Action 1 counts a
// discard and action 2 a packet passed on, both on the first stream; action 7 leaves that stream's
// counters at zero except for the added one. The three refusals still report the set as examined,
// with the first shard left empty.
INSTANTIATE_TEST_SUITE_P(Actions, SyncSetActionTest,
                         ::testing::Values(ActionCase{0, {1, 1, 0, 0}, 1, true, 0},
                                           ActionCase{1, {1, 0, 0, 1}, 0, false, 0},
                                           ActionCase{2, {1, 0, 1, 0}, 0, false, 1},
                                           ActionCase{7, {1, 0, 0, 0}, 0, false, 0}));

// Here b's shard is not empty but holds an empty packet, and since b was closed behind its last
// packet the shard is marked done as well. The used counter of a stays at 0, unlike in the runs
// with a check installed.
TEST(SyncSetFillTest, WithoutACheckTheOtherShardsGetEmptyPackets) {
  InputSide side("IntraFrameSyncSet", {"a", "b"});
  side.Prepare(false);
  side.Add(0, {FrameAt(7)});
  side.Add(1, {FrameAt(7)});
  side.Stream(1).Close();
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  EXPECT_TRUE(Fill(side, 7).filled);
  EXPECT_FALSE(side.Inputs().Get(1).IsEmpty());
  EXPECT_TRUE(side.Inputs().Get(1).Value().IsEmpty());
  EXPECT_TRUE(side.Inputs().Get(1).IsDone());
  EXPECT_EQ(side.Counts(0)[1], 0);
}

// The fill finds a and b at 7 but not c, so it must put the two packets back, or they would be
// lost to the next attempt. The result reports neither filled nor examined. After c receives 7
// again, the same set can be served.
TEST(SyncSetFillTest, IncompleteSetGivesCopiesBackAndTheSelectionIsDropped) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x7));
  InputSide side("IntraFrameSyncSet", {"a", "b", "c"});
  side.Prepare(true);
  side.Add(0, {FrameAt(7)});
  side.Add(1, {FrameAt(7)});
  side.Add(2, {FrameAt(7)});
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  // Stream c loses its packet before the fill.
  int32_t dropped = 0;
  bool done = false;
  side.Stream(2).PopPacketAtTimestamp(Timestamp(7), &dropped, &done);
  qv_test::PipeLogCapture log;
  const FillInputSetResult result = Fill(side, 7);
  EXPECT_FALSE(result.filled || result.examined || result.batch_complete);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" sync set packet ing!\n"});
  EXPECT_EQ(side.Stream(0).QueueSize(), 1u);
  EXPECT_EQ(side.Stream(1).QueueSize(), 1u);
  // Without input batching the next check scans afresh instead of looking
  // for a batch on no stream.
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kNotReady);
  side.Add(2, {FrameAt(7)});
  EXPECT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  EXPECT_TRUE(Fill(side, 7).filled);
}

TEST(SyncSetFillTest, VanishedFirstPacketDropsTheSelection) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x1));
  InputSide side("IntraFrameSyncSet", {"a"});
  side.Prepare(true);
  side.Add(0, {FrameAt(9)});
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  int32_t dropped = 0;
  bool done = false;
  side.Stream(0).PopPacketAtTimestamp(Timestamp(9), &dropped, &done);
  qv_test::PipeLogCapture log;
  EXPECT_FALSE(Fill(side, 9).filled);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" current_packet IsEmpty! TimeStamp==== 9\n"});
}

// A restore undoes the fill: the packets return to their queues, the first shard is emptied and
// its used counter goes back to 0, so a retry is not counted twice.
TEST(SyncSetFillTest, RestorePutsCopiesBackAtEveryStreamsHead) {
  InputSide side("IntraFrameSyncSet", {"a", "b"});
  side.Prepare(true);
  side.Add(0, {FrameAt(7)});
  side.Add(1, {FrameAt(7)});
  Timestamp at;
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  ASSERT_TRUE(Fill(side, 7).filled);
  side.handler->RestoreInputSet(&side.Inputs());
  EXPECT_EQ(side.Stream(0).QueueSize(), 1u);
  EXPECT_EQ(side.Stream(1).QueueSize(), 1u);
  EXPECT_TRUE(side.Inputs().Get(0).IsEmpty());
  EXPECT_EQ(side.Counts(0)[1], 0);
  // Filled again and committed: nothing is left to restore.
  ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
  ASSERT_TRUE(Fill(side, 7).filled);
  side.handler->PrepareSchedule();
  EXPECT_EQ(side.Stream(0).QueueSize(), 0u);
}

// Batch 4 announces three frames, so completion is reported with the third fill and not before.
TEST(SyncSetBatchTest, ABatchKeepsItsSetUntilItsLastFrame) {
  InputSide side("IntraFrameSyncSet", {"a"}, QvPipeOptions(), true);
  side.Prepare(true);
  side.Add(0, {FrameAt(1).SetBatchId(4).SetBatchNum(3), FrameAt(2).SetBatchId(4).SetBatchNum(3),
               FrameAt(3).SetBatchId(4).SetBatchNum(3)});
  std::vector<bool> complete;
  for (int frame = 0; frame < 3; ++frame) {
    Timestamp at;
    ASSERT_EQ(Ready(side, &at), NodeReadiness::kReadyForProcess);
    EXPECT_EQ(at.Value(), frame + 1);
    complete.push_back(Fill(side, at.Value()).batch_complete);
  }
  EXPECT_EQ(complete, (std::vector<bool>{false, false, true}));

  // Frame 1 is filled, which leaves batch 5 two frames short. The flush for camera 3 removes both,
  // and the handler must then report not ready although the batch it was following never finished.
  InputSide flushed("IntraFrameSyncSet", {"a"}, QvPipeOptions(), true);
  flushed.Prepare(true);
  flushed.Add(
      0, {FrameAt(1, 2).SetBatchId(5).SetBatchNum(3), FrameAt(2, 3).SetBatchId(5).SetBatchNum(3),
          FrameAt(3, 3).SetBatchId(5).SetBatchNum(3)});
  Timestamp at;
  ASSERT_EQ(Ready(flushed, &at), NodeReadiness::kReadyForProcess);
  ASSERT_TRUE(Fill(flushed, 1).filled);
  FlushParam param;
  param.flush_flag = true;
  param.camera_ids = {3};
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  flushed.Stream(0).Flush(param).IgnoreError();
  EXPECT_EQ(Ready(flushed, &at), NodeReadiness::kNotReady);
}

}  // namespace intra_frame_syncset_ish_test
}  // namespace qvpipe
