/*
 * Pins down how Packet shares its payload, carries its metadata, prints itself, sorts in a queue
 * and checks types, and how the OperatorIO payload is copied and laid out. Adopt turns a raw
 * pointer into an owning Packet, and the tests compare payload addresses to tell a shared payload
 * from a new one. Setters chain: on a temporary they pass the payload on, on a named packet they
 * work on a copy. The batch counter and the log settings belong to the whole process, so tests
 * that touch them compare relative values, restrict themselves to scoped settings or skip.
 */
#include "packet/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "util/log_switches.h"

namespace qvpipe {
namespace {

TEST(PacketTest, DefaultDebugString) {
  // A default packet prints cameraId 0 and batchNum 1, unlike a moved-from packet, which
  // SettersConsumeTheSource expects to hold camera -1 and batch number 0.
  EXPECT_EQ(Packet().DebugString(),
            "qvpipe::Packet with use_count: 0 cameraId: 0 frameId:0 priority:0 batchId:0 "
            "batchNum:1 batchIndex:0 cb:  and no data");
}

TEST(PacketTest, DebugStringWithPayload) {
  // The batch id 2^40 = 1099511627776 does not fit in 32 bits, so a narrowed field or a narrowed
  // print would fail here.
  Packet packet = Adopt(new OperatorIO()).SetCameraId(3).SetFrameId(9).SetBatchId(1ull << 40);
  const std::string text = packet.DebugString();
  // Holds the text up to the address, which differs from run to run and is compared on its own
  // below.
  const std::string head =
      "qvpipe::Packet with use_count: 1 cameraId: 3 frameId:9 priority:0 batchId:1099511627776 "
      "batchNum:1 batchIndex:0 cb:  and type: qvpipe::OperatorIO and addr: ";
  ASSERT_EQ(text.substr(0, head.size()), head);
  // The printed address is that of the holder, in decimal, not that of the OperatorIO inside it.
  EXPECT_EQ(text.substr(head.size()),
            std::to_string(reinterpret_cast<uintptr_t>(packet_internal::GetHolder(packet))));
}

TEST(PacketTest, CopiesShareThePayloadAndMovesHandItOver) {
  // The raw pointer is kept for address comparisons alone; the packet owns the object from the
  // next line on.
  auto* io = new OperatorIO();
  Packet first = Adopt(io).SetCameraId(2).SetPriority(5);
  Packet copy(first);
  EXPECT_EQ(&copy.Get<OperatorIO>(), io);
  EXPECT_EQ(&first.Get<OperatorIO>(), io);
  EXPECT_EQ(copy.camera_id(), 2);
  EXPECT_EQ(copy.priority(), 5);
  // Two references: first and copy.
  EXPECT_NE(copy.DebugString().find("use_count: 2"), std::string::npos);

  Packet moved(std::move(copy));
  EXPECT_EQ(&moved.Get<OperatorIO>(), io);
  EXPECT_TRUE(copy.IsEmpty());
  // A camera id of -1 is the mark of a packet that was moved from.
  EXPECT_EQ(copy.camera_id(), -1);
  // Still two, now first and moved: a move transfers the reference and does not add one.
  EXPECT_NE(first.DebugString().find("use_count: 2"), std::string::npos);

  Packet assigned;
  assigned = first;
  EXPECT_EQ(&assigned.Get<OperatorIO>(), io);
  Packet move_assigned;
  move_assigned = std::move(assigned);
  EXPECT_TRUE(assigned.IsEmpty());
  EXPECT_EQ(&move_assigned.Get<OperatorIO>(), io);
  // An alias of move_assigned, so source and target of the next two assignments are the same
  // object. Even the self-move has to keep the payload.
  Packet& self = move_assigned;
  move_assigned = self;
  move_assigned = std::move(self);
  EXPECT_EQ(&move_assigned.Get<OperatorIO>(), io);
}

TEST(PacketTest, SettersConsumeTheSource) {
  Packet adopted = Adopt(new OperatorIO());
  // std::move picks the setter for temporaries, which empties adopted; calling it on the plain
  // name would have left adopted intact.
  Packet result = std::move(adopted).SetBatchNum(3);
  EXPECT_EQ(result.batch_num(), 3u);
  EXPECT_FALSE(result.IsEmpty());
  // The moved-from packet is recognisably spent.
  EXPECT_TRUE(adopted.IsEmpty());
  EXPECT_EQ(adopted.batch_num(), 0u);
  EXPECT_EQ(adopted.camera_id(), -1);
  EXPECT_EQ(adopted.frame_id(), 0u);
  EXPECT_EQ(adopted.batch_index(), 0u);
  EXPECT_EQ(adopted.batch_id(), 0u);
  EXPECT_EQ(adopted.priority(), 0);
  EXPECT_EQ(adopted.timestamp(), Timestamp());
}

TEST(PacketTest, ChainedSettersAndCopyingSetters) {
  // Built with a second component of 1, so the comparison below also covers a timestamp that is
  // more than a bare value.
  const Timestamp t = Timestamp::CreateNoErrorChecking(70, 1);
  Packet packet = Adopt(new OperatorIO())
                      .SetFrameId(11)
                      .SetCameraId(4)
                      .SetPriority(2)
                      .SetTimestamp(t)
                      .SetBatchId(99)
                      .SetBatchNum(2)
                      .SetBatchIndex(1);
  packet.mutable_output_indices()->insert({3, 1});
  EXPECT_EQ(packet.frame_id(), 11u);
  EXPECT_EQ(packet.camera_id(), 4);
  EXPECT_EQ(packet.priority(), 2);
  EXPECT_EQ(packet.timestamp(), t);
  EXPECT_EQ(packet.batch_id(), 99u);
  EXPECT_EQ(packet.batch_num(), 2u);
  EXPECT_EQ(packet.batch_index(), 1u);

  // packet is a named object, so these setters return changed copies. The copies share its payload
  // and take its output indices along, as the checks below show.
  const Packet retimed = packet.SetTimestamp(Timestamp(5));
  const Packet rebatched = packet.SetBatchId(7);
  EXPECT_EQ(packet.timestamp(), t);  // the source is unchanged
  EXPECT_EQ(packet.batch_id(), 99u);
  EXPECT_EQ(retimed.timestamp(), Timestamp(5));
  EXPECT_EQ(rebatched.batch_id(), 7u);
  EXPECT_EQ(retimed.output_indices(), (std::set<int32_t>{1, 3}));
  EXPECT_EQ(&retimed.Get<OperatorIO>(), &packet.Get<OperatorIO>());
}

TEST(PacketTest, NextBatchIdCountsUp) {
  // Earlier tests in the same process may have drawn ids already, so just a lower bound and the
  // step of one can be checked.
  const uint64_t first = NextBatchId();
  EXPECT_GE(first, 1u);
  EXPECT_EQ(NextBatchId(), first + 1);
}

TEST(PacketFreshProcessTest, FirstBatchIdIsOne) {
  // The value 1 can be seen only by the first NextBatchId call of a process, so the test is
  // skipped unless the environment variable says that this is such a run.
  if (getenv("QVPIPE_FRESH_PROCESS") == nullptr) GTEST_SKIP() << "needs a fresh process";
  EXPECT_EQ(NextBatchId(), 1u);
}

// The four values that decide a packet's place in the queue; value and flag together form the
// timestamp.
struct Queued {
  int32_t priority;
  int64_t value;
  int32_t flag;
  uint32_t batch_index;
};

Packet Make(const Queued& q) {
  return Adopt(new OperatorIO())
      .SetPriority(q.priority)
      .SetTimestamp(Timestamp::CreateNoErrorChecking(q.value, q.flag))
      .SetBatchIndex(q.batch_index);
}

struct OrderCase {
  const char* name;
  Queued first;  // served first
  Queued second;
};

class PacketQueueOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PacketQueueOrderTest, ServedFirst) {
  const OrderCase& c = GetParam();
  const Packet first = Make(c.first);
  const Packet second = Make(c.second);
  // True means that the left packet is served after the right one, which is the "less" that
  // std::priority_queue expects for the element on top.
  EXPECT_TRUE(PacketQueueCompare(second, first));
  EXPECT_FALSE(PacketQueueCompare(first, second));
  // The input stream heap keeps at its top the packet served first.
  std::priority_queue<Packet, std::vector<Packet>, decltype(&PacketQueueCompare)> heap(
      &PacketQueueCompare);
  // The packet served later is pushed first, so insertion order alone cannot make the test pass.
  heap.push(second);
  heap.push(first);
  EXPECT_EQ(&heap.top().Get<OperatorIO>(), &first.Get<OperatorIO>());
}

// Each row settles the order by one key. Priority 2 beats 1 although its timestamp 9 is later.
// With equal flags 5 goes before 7, but with different flags 7 goes before 5. Equal values skip
// the flag, so flag 1 with batch index 0 goes before flag 0 with batch index 1.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketQueueOrderTest,
    ::testing::Values(OrderCase{"priority_wins", {2, 9, 0, 0}, {1, 1, 0, 0}},
                      OrderCase{"same_round_smaller_first", {0, 5, 0, 0}, {0, 7, 0, 0}},
                      OrderCase{"other_round_larger_first", {0, 7, 0, 0}, {0, 5, 1, 0}},
                      OrderCase{"equal_values_ignore_the_flag", {0, 5, 1, 0}, {0, 5, 0, 1}},
                      OrderCase{"batch_index", {0, 5, 0, 0}, {0, 5, 0, 1}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// The packets differ in the flag alone, and with equal values it does not count. Neither may come
// before the other, because a heap needs a strict ordering in which equal keys compare false both
// ways.
TEST(PacketTest, EqualKeysAreNotOrdered) {
  const Packet a = Make({0, 5, 0, 0});
  const Packet b = Make({0, 5, 1, 0});
  EXPECT_FALSE(PacketQueueCompare(a, b));
  EXPECT_FALSE(PacketQueueCompare(b, a));
}

struct NotOperatorIO {};

TEST(PacketTest, CheckTypeTexts) {
  EXPECT_TRUE(Adopt(new OperatorIO()).CheckType<OperatorIO>().ok());
  // An empty packet and a wrong payload give different codes, -13 and -3, so callers can tell them
  // apart.
  Status empty = Packet().CheckType<OperatorIO>();
  EXPECT_EQ(empty.code(), -13);
  EXPECT_EQ(empty.message(),
            "Expected a Packet of type: qvpipe::OperatorIO, but received an empty Packet.");
  Status other = Adopt(new OperatorIO()).CheckType<NotOperatorIO>();
  EXPECT_EQ(other.code(), -3);
  EXPECT_EQ(other.message(),
            "The Packet stores \"qvpipe::OperatorIO\", but \"qvpipe::(anonymous "
            "namespace)::NotOperatorIO\" was requested.");
}

TEST(PacketTest, HolderReportsItsType) {
  Packet packet = Adopt(new OperatorIO());
  packet_internal::HolderBase* holder = packet_internal::GetHolder(packet);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->PayloadTypeId(), typeid(OperatorIO).hash_code());
  EXPECT_EQ(holder->DebugTypeName(), "qvpipe::OperatorIO");
  // Empty because OperatorIO is not registered in the type map; DebugTypeName still gives the
  // demangled name.
  EXPECT_EQ(holder->RegisteredTypeName(), "");
  EXPECT_NE(holder->As<OperatorIO>(), nullptr);
  // A mismatch yields null instead of a cast pointer, so the result of As has to be tested before
  // use.
  EXPECT_EQ(holder->As<NotOperatorIO>(), nullptr);
  EXPECT_EQ(packet_internal::GetHolder(Packet()), nullptr);
}

// Get, CheckType and As must treat a payload wrapped in ForeignHolder as they treat one wrapped by
// Adopt, including the address they hand out.
TEST(PacketTest, ForeignHolderPassesTheTypeTestsLikeAHolder) {
  auto* payload = new OperatorIO();
  Packet packet =
      packet_internal::CreatePacket(new packet_internal::ForeignHolder<OperatorIO>(payload));
  ASSERT_TRUE(packet.CheckType<OperatorIO>().ok());
  EXPECT_EQ(&packet.Get<OperatorIO>(), payload);
  EXPECT_FALSE(packet.CheckType<NotOperatorIO>().ok());
  const packet_internal::HolderBase* holder = packet_internal::GetHolder(packet);
  EXPECT_NE(holder->As<OperatorIO>(), nullptr);
  EXPECT_EQ(holder->As<NotOperatorIO>(), nullptr);
  EXPECT_EQ(holder->DebugTypeName(), "qvpipe::OperatorIO");
}

TEST(PacketTest, ReleaseCallbackRunsBeforeThePayloadIsDestroyed) {
  auto data = std::make_shared<int>(5);
  std::weak_ptr<int> watch = data;
  int seen = 0;
  {
    auto* io = new OperatorIO();
    io->camera_id = 8;
    io->entries.emplace_back("frame", data);
    // From here on the record's entry is the sole owner of the integer, so watch expires exactly
    // when the record lets go of it.
    data.reset();
    Packet packet = Adopt(io);
    Packet copy = packet;
    packet_internal::GetHolder(packet)->As<OperatorIO>()->SetReleaseCallback(
        [&seen, &watch](const OperatorIO& record) {
          // The record and what it holds are still alive here.
          seen = record.camera_id + (watch.expired() ? 100 : 0);
        });
    packet = Packet();
    EXPECT_EQ(seen, 0);  // the copy still holds the payload
  }
  EXPECT_EQ(seen, 8);
  EXPECT_TRUE(watch.expired());  // destroying the record released its entries
}

TEST(PacketTest, TraceRecordsOnlyWhenEnabled) {
  // The captured texts depend on these process-wide switches, so other settings would make the
  // comparison meaningless.
  if (LogSilentSwitch() != 0 || LogSyncSwitch() != 1) GTEST_SKIP() << "log switches set";
  Packet source = Adopt(new OperatorIO()).SetCameraId(1);
  {
    qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1));
    qv_test::PipeLogCapture capture;
    // The mask 1 leaves the trace level off, so this copy must write nothing.
    Packet copy(source);
    EXPECT_TRUE(capture.Texts().empty());
  }
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_TRACE));
  qv_test::PipeLogCapture capture;
  {
    Packet copy(source);
    // The expected text is built while both packets live and thus says use_count 2. The trace has
    // to match it, so it must be written after the payload is shared.
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{" Using copy constructor of  " +
                                                        source.DebugString() + "\n"});
    // Cleared inside the scope, so that what follows is the destructor's line alone.
    capture.Clear();
  }
  ASSERT_EQ(capture.Texts().size(), 1u);  // the copy was not the last reference
  EXPECT_EQ(capture.Texts()[0].substr(0, 17), " deconstruct...  ");
  capture.Clear();
  Packet last = std::move(source);
  EXPECT_EQ(capture.Texts()[0].substr(0, 28), " Using move constructor of  ");
  capture.Clear();
  last = Packet();  // move assignment from a temporary, then its destruction
  const std::vector<std::string> texts = capture.Texts();
  // More than one line is allowed here, since destroying the temporary may log as well; just the
  // first is compared.
  ASSERT_GE(texts.size(), 1u);
  EXPECT_EQ(texts[0].substr(0, 39), " Using move assignment operator of  qvp");
}

TEST(PacketTest, OperatorIOCopySharesTheFrameReference) {
  OperatorIO original;
  original.camera_id = 3;
  original.frame_id = 4;
  original.timestamp = 5;
  original.io_ref = std::make_shared<io_ref_s>();
  original.bypass_op_types.insert("all");
  original.entries.emplace_back("in", std::make_shared<int>(1));
  original.names["n"] = 2;
  original.time_points["pipe_in"] = StageTimePoint{7, 1, 99};
  OperatorIO copy(original);
  EXPECT_EQ(copy.camera_id, 3);
  EXPECT_EQ(copy.frame_id, 4);
  EXPECT_EQ(copy.timestamp, 5);
  EXPECT_EQ(copy.io_ref, original.io_ref);
  // The copy shares the frame reference: one count for original, one for copy. The assignment
  // further down makes it three.
  EXPECT_EQ(copy.io_ref.use_count(), 2);
  EXPECT_EQ(copy.bypass_op_types, original.bypass_op_types);
  ASSERT_EQ(copy.entries.size(), 1u);
  // The entry's pointer is copied, not the integer behind it.
  EXPECT_EQ(copy.entries[0].second, original.entries[0].second);
  EXPECT_EQ(copy.names, original.names);
  EXPECT_EQ(copy.time_points.at("pipe_in").time, 99);
  OperatorIO assigned;
  assigned = original;
  EXPECT_EQ(assigned.io_ref.use_count(), 3);
  OperatorIO& self = assigned;  // a plain self-assignment is refused as a slip
  assigned = self;
  EXPECT_EQ(assigned.camera_id, 3);
}

TEST(PacketTest, OperatorIOHeadIsCameraThenFrame) {
  OperatorIO io;
  EXPECT_EQ(io.camera_id, 0);
  EXPECT_EQ(io.frame_id, 0);
  io.camera_id = 0x11223344;
  io.frame_id = 0x55667788;
  int32_t head[2];
  // Reads the first eight bytes as two 32-bit integers. camera_id must sit at offset 0 and
  // frame_id at offset 4, so a new member or a virtual function placed ahead of them would break
  // this. The two different patterns reveal a swap.
  std::memcpy(head, &io, sizeof(head));
  EXPECT_EQ(head[0], 0x11223344);
  EXPECT_EQ(head[1], 0x55667788);
}

TEST(PacketDeathTest, AdoptOfNullAndWrongGetAreFatal) {
  qv_test::UseRobustDeathTestStyle();
  // The pattern wants a closing bracket and a space directly before the check text, so nothing may
  // stand between the log prefix and the message.
  EXPECT_DEATH(Adopt(nullptr), "\\] Check failed: ptr != nullptr ");
  EXPECT_DEATH(Packet().Get<OperatorIO>(),
               "Packet::Get\\(\\) failed:  Internal: Expected a Packet of type: "
               "qvpipe::OperatorIO, but received an empty Packet\\.");
}

}  // namespace
}  // namespace qvpipe
