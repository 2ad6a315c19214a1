/*
 * Checks how packets forwarded to an output stream reach a user callback through an attached
 * observer. Forwarding queues a packet on the observer's input stream and fires a notification,
 * and DeliverPackets then drains that queue into the callback. The single-threaded tests share a
 * helper that records what the callback and notifications saw, while the last test runs two drains
 * at once and keeps them overlapping with a small barrier. The tests that forward packets
 * initialize the manager, attach the observer and prepare it for the run first.
 */
#include "graph/graph_output_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/death_test.h"
#include "stream_handler_fixture.h"

namespace qvpipe {
namespace graph_output_stream_test {

using qvpipe_test::FrameAt;

// An output stream "out" watched by an observer whose callback records the
// timestamps it is given and fails for `fail_at`.
class ObservedStream {
 public:
  ObservedStream() {
    type_.SetAny();
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(output_.Initialize("out", &type_).ok());
  }

  // The callback captures this, so the object has to outlive every delivery.
  Status Attach() {
    return observer.Initialize(
        "out", &type_,
        [this](const Packet& packet) {
          // Held until the callback returns, so code in here must not call Seen(), which takes the
          // same non-recursive mutex.
          std::lock_guard<std::mutex> lock(mutex_);
          if (packet.IsEmpty()) {
            // Counted apart from seen, since an empty packet leaves no timestamp there.
            ++empty_packets;
            return Status(StatusCode::kInternal, "empty packet");
          }
          // Recorded before the fail_at test, so a refused packet still shows up in seen.
          seen.push_back(packet.timestamp().Value());
          if (packet.timestamp().Value() == fail_at) {
            return Status(StatusCode::kUnavailable, "refused");
          }
          return OkStatus();
        },
        &output_);
  }

  // `deliver`: the notification runs DeliverPackets, as the graph wires it.
  void Prepare(bool deliver) {
    // With deliver set, DeliverPackets runs inside the ForwardPacket or Close call that raised the
    // notification, so results can be read right after it. The counters here are not locked, which
    // suits only the single-threaded tests.
    observer.PrepareForRun(
        [this, deliver] {
          ++notifications;
          if (deliver) deliveries.push_back(observer.DeliverPackets());
        },
        [this](Status status) { errors.push_back(status); });
  }

  OutputStreamManager& output() { return output_; }
  std::vector<int64_t> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen;
  }

  internal::OutputStreamObserver observer;
  // The default matches no timestamp the tests forward, so the callback refuses nothing until a
  // test sets it.
  int64_t fail_at = -1;
  int notifications = 0;
  int empty_packets = 0;
  std::vector<Status> deliveries;
  std::vector<Status> errors;
  std::vector<int64_t> seen;

 private:
  PacketType type_;
  OutputStreamManager output_;
  std::mutex mutex_;
};

// PrepareForRun is not called here: Initialize alone registers the mirror and creates the input
// stream.
TEST(GraphOutputStreamTest, AttachesItsOwnStreamAsAGraphOutputMirror) {
  ObservedStream stream;
  ASSERT_TRUE(stream.Attach().ok());
  ASSERT_EQ(stream.output().Mirrors().size(), 1u);
  EXPECT_EQ(stream.output().Mirrors()[0].id, 0);
  EXPECT_EQ(stream.output().Mirrors()[0].stream_index, -1);
  ASSERT_NE(stream.observer.input_stream(), nullptr);
  EXPECT_EQ(stream.observer.input_stream()->Name(), "out");
}

TEST(GraphOutputStreamTest, PacketsReachTheCallbackOnceInQueueOrder) {
  ObservedStream stream;
  ASSERT_TRUE(stream.Attach().ok());
  stream.Prepare(false);
  // Higher priority first, then earlier timestamps.
  stream.output().ForwardPacket(FrameAt(3));
  stream.output().ForwardPacket(FrameAt(1));
  stream.output().ForwardPacket(FrameAt(4).SetPriority(5));
  stream.output().ForwardPacket(FrameAt(2));
  // One notification per forwarded packet, although nothing has been drained yet.
  EXPECT_EQ(stream.notifications, 4);
  EXPECT_TRUE(stream.observer.DeliverPackets().ok());
  EXPECT_EQ(stream.Seen(), (std::vector<int64_t>{4, 1, 2, 3}));
  EXPECT_EQ(stream.observer.input_stream()->QueueSize(), 0u);
  // A second drain finds an empty queue, succeeds and leaves the count at four, so no packet is
  // handed over twice.
  EXPECT_TRUE(stream.observer.DeliverPackets().ok());
  EXPECT_EQ(stream.Seen().size(), 4u);
}

TEST(GraphOutputStreamTest, TheNotificationDeliversAsPacketsArrive) {
  ObservedStream stream;
  ASSERT_TRUE(stream.Attach().ok());
  stream.Prepare(true);
  stream.output().ForwardPacket(FrameAt(7));
  stream.output().ForwardPacket(FrameAt(8));
  EXPECT_EQ(stream.Seen(), (std::vector<int64_t>{7, 8}));
  ASSERT_EQ(stream.deliveries.size(), 2u);
  EXPECT_TRUE(stream.deliveries[0].ok());
  EXPECT_TRUE(stream.deliveries[1].ok());
}

TEST(GraphOutputStreamTest, ABoundAloneCallsNothing) {
  ObservedStream stream;
  ASSERT_TRUE(stream.Attach().ok());
  stream.Prepare(true);
  stream.output().Close();
  // The closing bound met an empty stream: notified, delivered, no packet.
  EXPECT_EQ(stream.notifications, 1);
  ASSERT_EQ(stream.deliveries.size(), 1u);
  EXPECT_TRUE(stream.deliveries[0].ok());
  EXPECT_TRUE(stream.Seen().empty());
  // An empty Seen() would not prove this, because the callback counts an empty packet without
  // storing a timestamp.
  EXPECT_EQ(stream.empty_packets, 0);
}

TEST(GraphOutputStreamTest, AFailingCallbackLeavesThePacketsBehindItForTheNextDelivery) {
  ObservedStream stream;
  ASSERT_TRUE(stream.Attach().ok());
  stream.Prepare(false);
  stream.fail_at = 2;
  for (int64_t t : {1, 2, 3, 4}) stream.output().ForwardPacket(FrameAt(t));
  // Packet 1 passes, and packet 2 is recorded and then refused, which ends the drain with the
  // callback's own status. Packet 2 has already left the queue, so 3 and 4 remain. The next drain
  // starts at 3 and does not retry 2.
  const Status failed = stream.observer.DeliverPackets();
  EXPECT_EQ(failed, Status(StatusCode::kUnavailable, "refused"));
  EXPECT_EQ(stream.Seen(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(stream.observer.input_stream()->QueueSize(), 2u);
  EXPECT_TRUE(stream.observer.DeliverPackets().ok());
  EXPECT_EQ(stream.Seen(), (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST(GraphOutputStreamTest, AMissingOutputStreamManagerFailsAndAttachesNothing) {
  struct Case {
    const char* form;
    bool as_observer;
  };
  for (const Case& c : {Case{"observer", true}, Case{"base", false}}) {
    SCOPED_TRACE(c.form);
    PacketType type;
    type.SetAny();
    bool called = false;
    internal::OutputStreamObserver observer;
    // The cast reaches the base class's three-argument Initialize, which takes no callback, so
    // both entry points are tried with a null manager.
    const Status status =
        c.as_observer
            ? observer.Initialize(
                  "out", &type,
                  [&](const Packet&) {
                    called = true;
                    return OkStatus();
                  },
                  nullptr)
            : static_cast<internal::GraphOutputStream&>(observer).Initialize("out", &type, nullptr);
    EXPECT_EQ(status.code(), -13);
    EXPECT_NE(status.message().find(") output_stream_manager"), std::string::npos) << status;
    EXPECT_EQ(observer.input_stream(), nullptr);
    EXPECT_FALSE(called);
  }
}

TEST(GraphOutputStreamDeathTest, TheSchedulingHalfIsNeverToBeInvoked) {
  qv_test::UseRobustDeathTestStyle();
  internal::GraphOutputStream::GraphOutputStreamHandler handler(qvpipe_test::StreamNames({"out"}),
                                                                nullptr, QvPipeOptions(), false);
  Timestamp timestamp;
  FillInputSetResult result;
  // EXPECT_DEATH runs its statement in a child process, so the parent's handler survives and one
  // object serves all four checks.
  EXPECT_DEATH(handler.GetNodeReadiness(&timestamp),
               "GraphOutputStreamHandler::GetNodeReadiness should never be invoked\\.");
  EXPECT_DEATH(handler.FillInputSet(Timestamp(1), nullptr, &result),
               "GraphOutputStreamHandler::FillInputSet should never be invoked\\.");
  EXPECT_DEATH(handler.RestoreInputSet(nullptr),
               "GraphOutputStreamHandler::RestoreInputSet should never be invoked\\.");
  EXPECT_DEATH(handler.PrepareSchedule(),
               "GraphOutputStreamHandler::PrepareSchedule should never be invoked\\.");
}

// Keeps two delivering threads in step: each callback waits until the other
// thread reached one too (or left its loop). The waiter spins, so both loops
// leave together and look at the queue head at the same moment.
class Lockstep {
 public:
  void Arrive() {
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // After one timeout later arrivals return at once, so the remaining packets do not each wait
      // 30 seconds.
      if (broken_) return;
      // Read under the lock that Advance runs under, so a step completed between unlocking and the
      // first spin is still noticed.
      generation = generation_.load();
      // With two active threads the first arrival makes waiting_ 1 and spins; the second makes it
      // 2 and releases both. Once one thread has left, active_ is 1 and a lone arrival passes
      // straight through.
      if (++waiting_ >= active_) {
        Advance();
        return;
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (generation_.load() == generation) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::lock_guard<std::mutex> lock(mutex_);
        broken_ = true;  // the other loop never came: they do not overlap
        return;
      }
    }
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    // Frees a partner that is already waiting; otherwise it would spin until the deadline and mark
    // the run as broken.
    if (waiting_ > 0 && waiting_ >= active_) Advance();
  }
  bool broken() {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
  }
  uint64_t joint_steps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return joint_steps_;
  }

 private:
  // Call with mutex_ held. Only a step on which both threads waited counts as joint, so a lone
  // thread finishing the queue does not raise joint_steps_.
  void Advance() {
    if (waiting_ == 2) ++joint_steps_;
    waiting_ = 0;
    ++generation_;
  }

  std::mutex mutex_;
  // Atomic because the spinning thread reads it without holding mutex_.
  std::atomic<uint64_t> generation_{0};
  int waiting_ = 0;
  // Must equal the number of threads that will call Leave.
  int active_ = 2;
  uint64_t joint_steps_ = 0;
  bool broken_ = false;
};

// Two delivering threads on one observer: their loops overlap, every packet
// reaches one callback call, and a loop whose packet the other one took in
// the meantime never passes an empty packet on.
TEST(GraphOutputStreamThreadsTest, OverlappingDeliveriesNeverPassAnEmptyPacket) {
  constexpr int kPackets = 1000;
  PacketType type;
  type.SetAny();
  OutputStreamManager output;
  ASSERT_TRUE(output.Initialize("out", &type).ok());
  Lockstep lockstep;
  std::vector<std::atomic<int>> deliveries(kPackets + 1);
  std::atomic<int> empty_packets{0};
  internal::OutputStreamObserver observer;
  auto callback = [&](const Packet& packet) {
    if (packet.IsEmpty()) {
      ++empty_packets;
    } else {
      ++deliveries[static_cast<size_t>(packet.timestamp().Value())];
    }
    // Reached after the packet is counted, and for empty packets too, so both loops stay in step
    // whatever they received.
    lockstep.Arrive();
    return OkStatus();
  };
  ASSERT_TRUE(observer.Initialize("out", &type, callback, &output).ok());
  // The notification does nothing, so all 1000 packets are queued before either thread starts
  // draining.
  observer.PrepareForRun([] {}, [](Status) {});
  for (int64_t t = 1; t <= kPackets; ++t) output.ForwardPacket(FrameAt(t));

  Status results[2];
  auto deliver = [&](Status* result) {
    *result = observer.DeliverPackets();
    lockstep.Leave();
  };
  std::thread first(deliver, &results[0]);
  std::thread second(deliver, &results[1]);
  first.join();
  second.join();
  EXPECT_TRUE(results[0].ok()) << results[0];
  EXPECT_TRUE(results[1].ok()) << results[1];
  EXPECT_FALSE(lockstep.broken()) << "the two loops did not overlap";
  // Without a joint step, one loop could have drained everything alone and the checks below would
  // say nothing about overlap.
  EXPECT_GT(lockstep.joint_steps(), 0u);
  EXPECT_EQ(empty_packets.load(), 0);
  int not_once = 0;
  // Counts timestamps delivered zero times as well as those delivered twice or more.
  for (int t = 1; t <= kPackets; ++t) not_once += deliveries[static_cast<size_t>(t)].load() != 1;
  EXPECT_EQ(not_once, 0);
}

}  // namespace graph_output_stream_test
}  // namespace qvpipe
