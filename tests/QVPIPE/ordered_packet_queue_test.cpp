/*
 * Checks the order in which OrderedPacketQueue hands out packets and that it lets go of those it
 * gave away. Small tables of pushes pin the ordering rules, and a longer pseudo-random run
 * compares the queue with a sorted vector while its ring storage wraps and grows. Packets are told
 * apart by a tag carried as the frame id. The last test watches a packet's reference count through
 * each way out of the queue.
 */
#include "stream/ordered_packet_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "packet/operator_io.h"

namespace qvpipe {
namespace internal {
namespace {

// A packet's ordering fields; `tag` (carried as the frame id) tells packets
// the order holds equal apart.
struct Key {
  int64_t timestamp;
  int32_t priority;
  uint32_t batch_index;
  uint32_t tag;
};

// Adopt takes ownership of the raw OperatorIO, so nothing here has to delete it.
Packet Make(const Key& key) {
  return Adopt(new OperatorIO())
      .SetTimestamp(Timestamp(key.timestamp))
      .SetPriority(key.priority)
      .SetBatchIndex(key.batch_index)
      .SetFrameId(key.tag);
}

// Drains the queue, so any check on its content has to come before this call.
std::vector<uint32_t> PopAll(OrderedPacketQueue* queue) {
  std::vector<uint32_t> tags;
  while (!queue->empty()) tags.push_back(queue->PopFront().frame_id());
  return tags;
}

struct OrderCase {
  std::string name;
  std::vector<Key> pushed;
  std::vector<uint32_t> taken;
};

// The cases give the precedence: higher priority first, even over an earlier timestamp (5 with
// priority 2 leaves before 1 with priority 0), then the lower timestamp, then the lower batch
// index, then arrival.
TEST(OrderedPacketQueueTest, TakesPacketsInQueueOrder) {
  const std::vector<OrderCase> cases = {
      {"in order", {{1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}}, {1, 2, 3}},
      {"reversed", {{3, 0, 0, 3}, {2, 0, 0, 2}, {1, 0, 0, 1}}, {1, 2, 3}},
      {"one late", {{1, 0, 0, 1}, {3, 0, 0, 3}, {4, 0, 0, 4}, {2, 0, 0, 2}}, {1, 2, 3, 4}},
      {"higher priority first", {{1, 0, 0, 1}, {5, 2, 0, 2}, {3, 1, 0, 3}}, {2, 3, 1}},
      {"lower batch index first", {{7, 0, 2, 1}, {7, 0, 0, 2}, {7, 0, 1, 3}}, {2, 3, 1}},
      {"equal packets in arrival order",
       {{4, 0, 0, 1}, {4, 0, 0, 2}, {2, 0, 0, 3}, {4, 0, 0, 4}},
       {3, 1, 2, 4}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    OrderedPacketQueue queue;
    for (const Key& key : c.pushed) queue.Push(Make(key));
    EXPECT_EQ(queue.size(), c.pushed.size());
    EXPECT_EQ(PopAll(&queue), c.taken);
  }
}

// Pushes and pops mixed so that the ring wraps and grows several times,
// against a stably sorted list.
TEST(OrderedPacketQueueTest, MatchesSortedListAcrossWrapAndGrowth) {
  OrderedPacketQueue queue;
  std::vector<Key> model;
  // True when a has to leave after b, the reverse of a usual less-than.
  const auto later = [](const Key& a, const Key& b) {
    return PacketQueueCompare(Make(a), Make(b));
  };
  // A fixed seed makes each run identical, so a failing tag can be reproduced. The multiplication
  // relies on unsigned wraparound.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fffu;
  };
  int64_t clock = 0;
  for (uint32_t tag = 1; tag <= 600; ++tag) {
    // Mostly ascending, some late, a few repeated timestamps.
    clock += next() % 3;
    // About one packet in five is moved back by 0 to 7 ticks: with the clock at 40 and a draw of 3
    // it gets 37 and has to pass newer packets already queued.
    const int64_t timestamp = next() % 5 == 0 ? clock - static_cast<int64_t>(next() % 8) : clock;
    const Key key{timestamp, 0, 0, tag};
    queue.Push(Make(key));
    // The arguments are swapped because upper_bound wants "key goes before m", which is "m is
    // later than key". It stops behind equal entries, so packets with the same timestamp keep
    // their arrival order in the model.
    const auto position = std::upper_bound(model.begin(), model.end(), key,
                                           [&](const Key& k, const Key& m) { return later(m, k); });
    model.insert(position, key);
    // Pops lag behind pushes: the depth grows to tens of packets.
    if (next() % 10 < 9) {
      ASSERT_FALSE(queue.empty());
      EXPECT_EQ(queue.PopFront().frame_id(), model.front().tag) << "after tag " << tag;
      model.erase(model.begin());
    }
    ASSERT_EQ(queue.size(), model.size());
  }
  // Guards the test itself: the run has to end with a real backlog, or growth would not have been
  // exercised.
  EXPECT_GT(model.size(), 16u);
  for (size_t i = 0; i < model.size(); ++i) EXPECT_EQ(queue.at(i).frame_id(), model[i].tag);
  std::vector<uint32_t> expected;
  for (const Key& key : model) expected.push_back(key.tag);
  EXPECT_EQ(PopAll(&queue), expected);
}

TEST(OrderedPacketQueueTest, TakeAtAndPushFrontKeepTheRestInOrder) {
  OrderedPacketQueue queue;
  // Wrapped: the head is past the ring's first slot.
  for (uint32_t tag = 1; tag <= 6; ++tag) queue.Push(Make({tag, 0, 0, tag}));
  for (int i = 0; i < 4; ++i) queue.PopFront();
  for (uint32_t tag = 7; tag <= 12; ++tag) queue.Push(Make({tag, 0, 0, tag}));
  // The queue holds 5 to 12 here, so index 3 counted from the head is 8. Taking 8 and then 5
  // leaves 6, 7, 9, 10, 11, 12, and the 8 pushed later must land between 7 and 9.
  EXPECT_EQ(queue.TakeAt(3).frame_id(), 8u);
  EXPECT_EQ(queue.TakeAt(0).frame_id(), 5u);
  Packet first = queue.PopFront();
  queue.PushFront(std::move(first));
  queue.Push(Make({8, 0, 0, 8}));
  EXPECT_EQ(PopAll(&queue), (std::vector<uint32_t>{6, 7, 8, 9, 10, 11, 12}));
}

// A packet that leaves the queue leaves no reference behind: its frame is
// released when the taker lets it go.
TEST(OrderedPacketQueueTest, HoldsNoReferenceToPacketsItGaveAway) {
  auto holder = std::make_shared<packet_internal::Holder<OperatorIO>>(new OperatorIO());
  // A weak pointer reads the count without adding to it. After the move below, kept is the sole
  // owner, so 1 means that the queue holds nothing and 2 that it holds one reference.
  const std::weak_ptr<packet_internal::HolderBase> watched = holder;
  Packet kept = packet_internal::CreatePacket(std::move(holder));
  const auto references = [&] { return watched.use_count(); };
  OrderedPacketQueue queue;
  queue.Push(kept);
  queue.Push(Make({2, 0, 0, 2}));
  queue.Push(Make({3, 0, 0, 3}));
  EXPECT_EQ(references(), 2);
  // The returned packet is a temporary that dies with the statement, so a count still at 2 could
  // come only from a slot that was not cleared. The unstamped kept packet sorts ahead of 2 and 3.
  queue.PopFront();
  EXPECT_EQ(references(), 1);
  queue.PushFront(kept);
  // Takes the neighbour first, so entries shift inside the queue before kept itself is removed;
  // the shift must not leave a second copy behind.
  queue.TakeAt(1);
  queue.TakeAt(0);
  EXPECT_EQ(references(), 1);
  queue.PushFront(kept);
  queue.clear();
  EXPECT_EQ(references(), 1);
  EXPECT_TRUE(queue.empty());
  queue.Push(kept);
  std::vector<Packet> taken = queue.TakeAll();
  ASSERT_EQ(taken.size(), 1u);
  taken.clear();
  EXPECT_EQ(references(), 1);
}

}  // namespace
}  // namespace internal
}  // namespace qvpipe
