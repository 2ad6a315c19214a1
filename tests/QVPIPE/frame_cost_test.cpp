// What keeps a frame cheap without changing what it carries: the packet's
// index set held in place, reusable record storage, operator maps kept with
// their names between invocations, and puts that share the facade lock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "customize_op_fixture.h"
#include "packet/output_index_set.h"
#include "sdk/camera_admission.h"
#include "util/block_pool.h"
#include "util/spin_then_block_mutex.h"

namespace qvpipe {
namespace frame_cost_test {

using qvpipe_test::FakeModule;
using qvpipe_test::FrameWith;

TEST(OutputIndexSetTest, BehavesAsAnOrderedSetAcrossItsInlineRoom) {
  struct Case {
    std::vector<int32_t> inserted;
    std::vector<int32_t> erased;
  };
  const Case cases[] = {
      {{}, {}},
      {{3, 1, 2}, {}},
      {{5, 5, 1, 5}, {9}},
      {{6, 5, 4, 3, 2, 1}, {3}},                 // exactly the inline room
      {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 4}},  // past it
      {{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
      {{-4, 100, 0, -4}, {100}},
  };
  for (const Case& c : cases) {
    OutputIndexSet set;
    std::set<int32_t> expected;
    for (int32_t value : c.inserted) {
      const bool added = set.insert(value).second;
      EXPECT_EQ(added, expected.insert(value).second) << value;
    }
    for (int32_t value : c.erased) EXPECT_EQ(set.erase(value), expected.erase(value)) << value;
    EXPECT_EQ(set, expected);
    EXPECT_EQ(std::vector<int32_t>(set.begin(), set.end()),
              std::vector<int32_t>(expected.begin(), expected.end()));
    EXPECT_EQ(set.size(), expected.size());
    for (int32_t probe = -5; probe <= 101; ++probe) {
      ASSERT_EQ(set.count(probe), expected.count(probe)) << probe;
    }
    // Copies are independent of their source.
    OutputIndexSet copy = set;
    copy.insert(1000);
    EXPECT_EQ(set, expected);
    EXPECT_EQ(static_cast<std::set<int32_t>>(set), expected);
    set.clear();
    EXPECT_TRUE(set.empty());
    set.insert(2);
    EXPECT_EQ(set, (std::set<int32_t>{2}));
  }
}

TEST(OutputIndexSetTest, PacketCopiesCarryTheirOwnIndexes) {
  Packet packet = FrameWith(1, 0, {"img"});
  packet.mutable_output_indices()->insert({9, 8, 7, 6, 5, 4, 3});
  Packet copy = packet;
  copy.mutable_output_indices()->erase(9);
  EXPECT_EQ(packet.output_indices(), (std::set<int32_t>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(copy.output_indices(), (std::set<int32_t>{3, 4, 5, 6, 7, 8}));
  Packet moved = std::move(copy);
  EXPECT_TRUE(copy.output_indices().empty());  // NOLINT: a spent packet reads empty
  EXPECT_EQ(moved.output_indices().size(), 6u);
}

// Blocks handed out at the same time are distinct and keep what their
// holder wrote, with threads taking and giving back at once.
TEST(BlockPoolTest, BlocksInUseAreNeverShared) {
  using Pool = internal::BlockPool<48>;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  constexpr int kHeld = 8;
  std::atomic<int> damaged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        uint64_t* held[kHeld];
        for (int i = 0; i < kHeld; ++i) {
          held[i] = static_cast<uint64_t*>(Pool::Take());
          for (int word = 0; word < 6; ++word) {
            held[i][word] = (static_cast<uint64_t>(t) << 32) | static_cast<uint64_t>(i);
          }
        }
        for (int i = 0; i < kHeld; ++i) {
          for (int word = 0; word < 6; ++word) {
            if (held[i][word] != ((static_cast<uint64_t>(t) << 32) | static_cast<uint64_t>(i))) {
              ++damaged;
            }
          }
          Pool::Give(held[i]);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_GE(Pool::Kept(), static_cast<size_t>(kHeld));
}

TEST(BlockPoolTest, PooledSharedRecordsDestroyTheirObjects) {
  auto counted = std::make_shared<int>(0);
  {
    auto record = std::allocate_shared<std::shared_ptr<int>>(
        internal::PoolAllocator<std::shared_ptr<int>>(), counted);
    EXPECT_EQ(counted.use_count(), 2);
  }
  EXPECT_EQ(counted.use_count(), 1);
}

// Holders of the per-frame queue lock never overlap, whether a taker gets
// it while trying or only after it fell back to sleeping (a holder that
// yields now and then outlasts the others' tries).
TEST(SpinThenBlockMutexTest, HoldersNeverOverlap) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 4000;
  internal::SpinThenBlockMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int64_t counted = 0;  // guarded by mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::lock_guard<internal::SpinThenBlockMutex> lock(mutex);
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++counted;
        if ((round + t) % 500 == 0) std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counted, int64_t{kThreads} * kRounds);
}

// Puts share the facade lock; a command holds it alone.
TEST(FacadeLockTest, SharedHoldersRunTogetherAndAnExclusiveOneWaitsForThem) {
  FacadeLock lock;
  std::mutex mutex;
  std::condition_variable changed;
  int shared_holders = 0;
  bool release = false;
  bool exclusive_held = false;
  auto put = [&] {
    lock.lock_shared();
    std::unique_lock<std::mutex> guard(mutex);
    ++shared_holders;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
    --shared_holders;
    guard.unlock();
    lock.unlock_shared();
  };
  std::thread first(put);
  std::thread second(put);
  {
    // Both shared holders are inside together; with a plain mutex the
    // second would never get in and this wait would not end.
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return shared_holders == 2; });
  }
  std::thread command([&] {
    lock.lock();
    {
      std::lock_guard<std::mutex> guard(mutex);
      EXPECT_EQ(shared_holders, 0);
      exclusive_held = true;
    }
    lock.unlock();
  });
  {
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_FALSE(exclusive_held);
    release = true;
  }
  changed.notify_all();
  first.join();
  second.join();
  command.join();
  EXPECT_TRUE(exclusive_held);
}

// The operator's maps are kept between invocations with their names; each
// frame still sees exactly its own names and data, and none of an earlier
// frame's data outlives the invocation.
class KeptOperatorMapsTest : public qvpipe_test::CustomizeOpTestBase {};

TEST_F(KeptOperatorMapsTest, EachFrameSeesOnlyItsOwnNamesAndData) {
  BuildCreated();
  struct Seen {
    std::set<std::string> input_names;
    std::set<std::string> output_names;
    bool outputs_null = true;
  };
  std::vector<Seen> seen;
  std::vector<std::weak_ptr<void>> results;
  FakeModule().process = [&](std::vector<OperatorDataMap>& in, std::vector<OperatorDataMap>& out) {
    for (size_t i = 0; i < in.size(); ++i) {
      Seen frame;
      for (const auto& entry : in[i]) frame.input_names.insert(entry.first);
      for (const auto& entry : out[i]) {
        frame.output_names.insert(entry.first);
        frame.outputs_null = frame.outputs_null && entry.second == nullptr;
      }
      seen.push_back(frame);
      // Names the node does not have, left behind in the kept maps.
      in[i]["stray"] = std::make_shared<int>(3);
      auto result = std::make_shared<int>(4);
      results.push_back(result);
      out[i]["box"] = result;
    }
  };
  // Two frames with the input, then one without, then one with it again.
  node_->Queue(0, FrameWith(1, 0, {"img"}));
  node_->Queue(0, FrameWith(2, 0, {"img", "other"}));
  ASSERT_TRUE(op_->Process(node_->Context()).ok());
  std::weak_ptr<void> first_input;
  {
    const std::vector<Packet> out = node_->Output(0);
    ASSERT_EQ(out.size(), 2u);
    first_input = out[0].Get<OperatorIO>().entries[0].second;
  }
  node_->Context()->Outputs().Get(0).Queue()->clear();
  // The frames are gone: nothing the kept maps hold keeps their data.
  EXPECT_TRUE(first_input.expired());
  for (const std::weak_ptr<void>& result : results) EXPECT_TRUE(result.expired());

  node_->Queue(0, FrameWith(3, 0, {"other"}));
  ASSERT_TRUE(op_->Process(node_->Context()).ok());
  node_->Queue(0, FrameWith(4, 0, {"img"}));
  ASSERT_TRUE(op_->Process(node_->Context()).ok());
  ASSERT_EQ(seen.size(), 4u);
  const std::set<std::string> img = {"img"};
  const std::set<std::string> box = {"box"};
  const std::set<std::string> none;
  EXPECT_EQ(seen[0].input_names, img);
  EXPECT_EQ(seen[1].input_names, img);
  EXPECT_EQ(seen[2].input_names, none);
  EXPECT_EQ(seen[3].input_names, img);
  for (const Seen& frame : seen) {
    EXPECT_EQ(frame.output_names, box);
    EXPECT_TRUE(frame.outputs_null);
  }
  // Each frame carries its own result.
  const std::vector<Packet> out = node_->Output(0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].Get<OperatorIO>().entries.back().first, "box");
  EXPECT_EQ(out[1].output_indices(), (std::set<int32_t>{1}));
}

}  // namespace frame_cost_test
}  // namespace qvpipe
