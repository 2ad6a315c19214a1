// Queues, priority handles, message queues and their listings.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "osa_wait_counts.h"
#include "qv_test/elapsed.h"
#include "qv_test/utility_log_capture.h"
#include "qv_test/watchdog.h"
#include "qvivs_sdk.h"
#include "sdk_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using qv_test::UtilityLogCapture;

// Packs a small number into a pointer. The queues carry such pointers as payload and nothing here
// dereferences them.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

class QueTest : public qvivs_sdk_test::SdkTest {
 protected:
  // The queues must go before the base class shuts the SDK down. Each delete is expected to
  // succeed, so a waiter still counted after a test would show up here as a failure.
  void TearDown() override {
    for (auto q : queues_) EXPECT_EQ(QVIVS_SDK_Osa_QueDelete(q), 0);
    for (auto q : msgqs_) EXPECT_EQ(QVIVS_SDK_Osa_MsgQDelete(q), 0);
    SdkTest::TearDown();
  }
  qvivs_sdk_osa_que_hdl MakeQue(int capacity, const char* name = "test_que") {
    return Make(QVIVS_SDK_Osa_QueCreate, &queues_, capacity, name);
  }
  qvivs_sdk_osa_msgq_hdl MakeMsgQ(int capacity, const char* name = "test_msgq") {
    return Make(QVIVS_SDK_Osa_MsgQCreate, &msgqs_, capacity, name);
  }
  // Creates through `create`; what was made is deleted at the end.
  template <typename Hdl>
  static Hdl Make(int (*create)(Hdl*, const qvivs_sdk_osa_que_create_prm_s*),
                  std::vector<Hdl>* made, int capacity, const char* name) {
    qvivs_sdk_osa_que_create_prm_s prm{};
    prm.maxElemCnt = capacity;
    std::snprintf(prm.name, sizeof(prm.name), "%s", name);
    Hdl q = nullptr;
    EXPECT_EQ(create(&q, &prm), 0);
    // A failed creation leaves nothing to delete, so no null handle gets into the list that
    // TearDown walks.
    if (q != nullptr) made->push_back(q);
    return q;
  }
  // The listing lines of one queue (banners included).
  static std::vector<std::string> List(int module, void* obj) {
    UtilityLogCapture log;
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    // 3 selects the plain queues; other values mean message queues.
    int ret = module == 3 ? QVIVS_SDK_Osa_QueDebug(obj, &prm) : QVIVS_SDK_Osa_MsgQDebug(obj, &prm);
    EXPECT_EQ(ret, 0);
    return log.Texts();
  }
  std::vector<qvivs_sdk_osa_que_hdl> queues_;
  std::vector<qvivs_sdk_osa_msgq_hdl> msgqs_;
};

TEST_F(QueTest, FullQueueRefusesAPutWithoutWaitUntilAGet) {
  qvivs_sdk_osa_que_hdl q = MakeQue(2);
  EXPECT_EQ(QVIVS_SDK_Osa_QuePut(q, P(1), 0), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_QuePut(q, P(2), 0), 0);
  // Wait time 0 means no waiting: a full queue answers -1 at once. The value is not stored, which
  // the later put of the same 3 confirms by finding a free place.
  EXPECT_EQ(QVIVS_SDK_Osa_QuePut(q, P(3), 0), -1);
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(q), 2);
  void* out = nullptr;
  EXPECT_EQ(QVIVS_SDK_Osa_QueGet(q, &out, 0), 0);
  EXPECT_EQ(out, P(1));
  EXPECT_EQ(QVIVS_SDK_Osa_QuePut(q, P(3), 0), 0);
  // Put calls 4, ok 3, one failure (25%); one full look.
  auto lines = List(3, q);
  // Banner, total, three heading lines, the row at index 5 and the closing banner.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[5].find("|         4|         3|\33[0;32;31m         1(25%)\33[m|"),
            std::string::npos)
      << lines[5];
  // The refused put is counted once in the Full column, and no get has met an empty queue.
  EXPECT_NE(lines[5].find("|         1|         0|"), std::string::npos) << lines[5];
}

TEST_F(QueTest, GetWithTimeOutOnEmptyExpiresWithNullOutput) {
  qvivs_sdk_osa_que_hdl q = MakeQue(4);
  // Starts non-null, so the null found afterwards must have been written by the failing get.
  void* out = P(99);
  auto start = Clock::now();
  // An expired wait gives -2, while an empty queue without waiting gives -1, so a caller can tell
  // the two apart.
  EXPECT_EQ(QVIVS_SDK_Osa_QueGet(q, &out, 50), -2);
  long long elapsed = qv_test::MsSince(start);
  EXPECT_EQ(out, nullptr);
  // One millisecond of slack below the 50 for the rounding of the clocks, and a wide upper limit
  // for a busy machine.
  EXPECT_GE(elapsed, 49);
  EXPECT_LT(elapsed, 3000);
  EXPECT_EQ(QVIVS_SDK_Osa_QueGet(q, &out, 0), -1);
}

TEST_F(QueTest, PutWithTimeOutOnFullExpires) {
  qvivs_sdk_osa_que_hdl q = MakeQue(1);
  ASSERT_EQ(QVIVS_SDK_Osa_QuePut(q, P(1), 0), 0);
  auto start = Clock::now();
  EXPECT_EQ(QVIVS_SDK_Osa_QuePut(q, P(2), 50), -2);
  EXPECT_GE(qv_test::MsSince(start), 49);
}

// Each round fills the ring of three and then takes 1, 2 or 3 values, so the read and write
// positions wrap at different places. Round 0 puts 1 to 3 and takes 1; round 1 puts 4 and takes 2
// and 3; round 2 puts 5 and 6 and takes 4 to 6.
TEST_F(QueTest, OrderHoldsAcrossTheWrapOfTheRing) {
  qvivs_sdk_osa_que_hdl q = MakeQue(3);
  intptr_t next = 1, expected = 1;
  for (int round = 0; round < 7; ++round) {
    while (QVIVS_SDK_Osa_QuePut(q, P(next), 0) == 0) ++next;
    EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(q), 3);
    int take = round % 3 + 1;
    for (int i = 0; i < take; ++i) {
      void* out = nullptr;
      ASSERT_EQ(QVIVS_SDK_Osa_QueGet(q, &out, 0), 0);
      EXPECT_EQ(out, P(expected++));
    }
  }
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetMaxCount(q), 3);
  // The last round, 6, takes 6 % 3 + 1 = 1 value, so two are left.
  EXPECT_EQ(QVIVS_SDK_Osa_QueIsEmpty(q), 0);
}

TEST_F(QueTest, BlockedGetterWakesForAPutFromAnotherThread) {
  qvivs_sdk_osa_que_hdl q = MakeQue(2);
  auto getter = std::async(std::launch::async, [q] {
    void* out = nullptr;
    // -1 waits without limit. Whether the put comes before or after this wait begins does not
    // matter: the value must arrive either way.
    int ret = QVIVS_SDK_Osa_QueGet(q, &out, -1);
    return ret == 0 ? out : nullptr;
  });
  EXPECT_EQ(QVIVS_SDK_Osa_QuePut(q, P(42), 0), 0);
  ASSERT_EQ(getter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(getter.get(), P(42));
  EXPECT_EQ(QVIVS_SDK_Osa_QueIsEmpty(q), 1);
}

TEST_F(QueTest, ZeroCapacityIsRefusedToTheCaller) {
  UtilityLogCapture log;
  qvivs_sdk_osa_que_create_prm_s prm{};
  // A non-null start value shows that a refused creation sets the handle to null instead of
  // leaving it untouched.
  qvivs_sdk_osa_que_hdl q = reinterpret_cast<qvivs_sdk_osa_que_hdl>(1);
  EXPECT_EQ(QVIVS_SDK_Osa_QueCreate(&q, &prm), -1);
  EXPECT_EQ(q, nullptr);
  qvivs_sdk_osa_msgq_hdl m = reinterpret_cast<qvivs_sdk_osa_msgq_hdl>(1);
  EXPECT_EQ(QVIVS_SDK_Osa_MsgQCreate(&m, &prm), -1);
  EXPECT_EQ(m, nullptr);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Osa_QueCreate|%d)\r\n"));
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Osa_MsgQCreate|%d)\r\n"));
}

// Has the signature pthread_create asks for. It needs a full queue, since with a free place it
// would return at once.
void* PutForever(void* q) {
  QVIVS_SDK_Osa_QuePut(static_cast<qvivs_sdk_osa_que_hdl>(q), P(7), -1);
  return nullptr;
}

void* PrioPutForever(void* h) {
  // With a message queue this put waits while the queue is full, even though its third argument is
  // 0; in QuePut the same 0 means no waiting.
  QVIVS_SDK_Osa_QuePutWithPrio(static_cast<qvivs_sdk_osa_quepri_hdl_s*>(h), P(7), 0, 1);
  return nullptr;
}

// A putter cancelled in its wait must not leave the queue locked.
template <typename Check>
void CancelWaiterThenCheck(void* (*waiter)(void*), void* arg, Check check) {
  // The waiter must block until it is cancelled. A raw pthread is used because std::thread offers
  // no cancellation.
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, waiter, arg), 0);
  QVIVS_SDK_Osa_Msleep(20);  // either way the deferred cancel lands in the wait
  ASSERT_EQ(pthread_cancel(thread), 0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  // Tells a thread ended by the cancel from one that returned by itself, whose result would be
  // null.
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // A mutex left locked would make the check hang, so it runs under a time limit and turns the
  // hang into a test failure.
  EXPECT_TRUE(qv_test::FinishWithin(std::chrono::seconds(30),
                                    "queue mutex left locked by the cancelled putter", check));
}

TEST_F(QueTest, CancelledPutterLeavesTheQueueUsable) {
  qvivs_sdk_osa_que_hdl q = MakeQue(1);
  ASSERT_EQ(QVIVS_SDK_Osa_QuePut(q, P(1), 0), 0);
  // The check wants the old value back and then a count of 0: the cancelled put must not have
  // stored its 7, and the queue must still answer.
  CancelWaiterThenCheck(PutForever, q, [q] {
    void* out = nullptr;
    return QVIVS_SDK_Osa_QueGet(q, &out, 0) == 0 && out == P(1) &&
           QVIVS_SDK_Osa_QueGetCount(q) == 0;
  });
}

TEST_F(QueTest, CancelledPriorityPutterLeavesTheMessageQueueUsable) {
  // The flag 1 marks the handle as a message queue; 0 would mean a plain queue.
  qvivs_sdk_osa_quepri_hdl_s h{MakeMsgQ(1), 1};
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(&h, P(1), 0, 5), 0);
  CancelWaiterThenCheck(PrioPutForever, &h, [&h] {
    void* out = nullptr;
    return QVIVS_SDK_Osa_QueGetWithPrio(&h, &out, 0) == 0 && out == P(1);
  });
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Osa_QuePutWithPrio|%d): msgq is full!!!, test_msgq wait "
      "until ok! \n"));
}

TEST_F(QueTest, CancelledWaitersLeaveNoWaiterCounted) {
  qvivs_sdk_osa_que_hdl q = MakeQue(1);
  ASSERT_EQ(QVIVS_SDK_Osa_QuePut(q, P(1), 0), 0);
  // A waiter that stays counted after its cancellation would make a later delete look like one
  // with a thread still waiting, and that delete would be refused.
  CancelWaiterThenCheck(PutForever, q, [q] { return qvivs_sdk::QueWaiterCount(q) == 0; });
  qvivs_sdk_osa_quepri_hdl_s h{MakeMsgQ(1), 1};
  UtilityLogCapture quiet;
  ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(&h, P(1), 0, 5), 0);
  CancelWaiterThenCheck(PrioPutForever, &h, [&h] {
    return qvivs_sdk::MsgQWaiterCount(static_cast<qvivs_sdk_osa_msgq_hdl>(h.que)) == 0;
  });
}

// ---- deletion with a waiter ----

enum class Blocked { kGetter, kPutter };

// Which kind of queue is deleted and which side of it is blocked.
struct BlockedCase {
  const char* name;
  bool msgq;
  Blocked who;
};

class QueBlockedDelete : public QueTest, public ::testing::WithParamInterface<BlockedCase> {};

// A delete while a thread waits would destroy the conditions under it (and
// hang in the system's destroy): it is refused, and the queue serves on.
TEST_P(QueBlockedDelete, IsRefusedAndTheQueueStaysUsable) {
  const BlockedCase& c = GetParam();
  // Created directly and not through MakeQue, because the test deletes the queue itself and
  // TearDown would otherwise delete it a second time.
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = 1;
  std::snprintf(prm.name, sizeof(prm.name), "blocked");
  qvivs_sdk_osa_que_hdl q = nullptr;
  qvivs_sdk_osa_msgq_hdl m = nullptr;
  ASSERT_EQ(c.msgq ? QVIVS_SDK_Osa_MsgQCreate(&m, &prm) : QVIVS_SDK_Osa_QueCreate(&q, &prm), 0);
  // One priority handle covers both kinds, so the same put and get steps work for the four cases.
  qvivs_sdk_osa_quepri_hdl_s h =
      c.msgq ? qvivs_sdk_osa_quepri_hdl_s{m, 1} : qvivs_sdk_osa_quepri_hdl_s{q, 0};
  UtilityLogCapture log;
  auto put = [&h](intptr_t v) { return QVIVS_SDK_Osa_QuePutWithPrio(&h, P(v), 0, 1); };
  // Null means failure, which is clear because the payloads used here are not 0.
  auto get = [&h] {
    void* out = nullptr;
    return QVIVS_SDK_Osa_QueGetWithPrio(&h, &out, 0) == 0 ? out : nullptr;
  };
  auto waiters = [&] {
    return c.msgq ? qvivs_sdk::MsgQWaiterCount(m) : qvivs_sdk::QueWaiterCount(q);
  };
  auto remove = [&] { return c.msgq ? QVIVS_SDK_Osa_MsgQDelete(m) : QVIVS_SDK_Osa_QueDelete(q); };
  if (c.who == Blocked::kPutter) {
    ASSERT_EQ(put(1), 0);  // full
  }
  // -1 means the thread has no result yet. A blocked getter stores the value it received, or -3 if
  // its get failed; a blocked putter stores the put's return value.
  std::atomic<intptr_t> waited{-1};
  std::thread waiter([&] {
    if (c.who == Blocked::kPutter) {
      waited = put(2);
    } else {
      void* out = nullptr;
      waited =
          QVIVS_SDK_Osa_QueGetWithPrio(&h, &out, 0) == 0 ? reinterpret_cast<intptr_t>(out) : -3;
    }
  });
  // The delete must come while the thread is really waiting. A fixed sleep could be too short, so
  // this polls the waiter count, with a time limit in case the thread does not get there.
  const auto limit = Clock::now() + std::chrono::seconds(30);
  while (waiters() != 1 && Clock::now() < limit) std::this_thread::yield();
  ASSERT_EQ(waiters(), 1);
  // A delete that tried to destroy the conditions could block, hence the time limit. -1 shows the
  // refusal.
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(30), "deleting a waited-on queue", remove),
            -1);
  EXPECT_TRUE(log.HasLineLike(c.msgq ? "[qvivs_utils] ASSERT (QVIVS_SDK_Osa_MsgQDelete|%d)\r\n"
                                     : "[qvivs_utils] ASSERT (QVIVS_SDK_Osa_QueDelete|%d)\r\n"))
      << log.Text();
  if (c.who == Blocked::kPutter) {
    // Taking the 1 frees the single place and lets the blocked put finish. The join comes first,
    // so that its result and its value 2 can then be checked in order.
    EXPECT_EQ(get(), P(1));
    waiter.join();
    ASSERT_EQ(waited.load(), 0);
    EXPECT_EQ(get(), P(2));
  } else {
    // The waiting getter must receive exactly this value, which shows that the refused delete did
    // not disturb its wait.
    EXPECT_EQ(put(7), 0);
    waiter.join();
    EXPECT_EQ(waited.load(), 7);
  }
  EXPECT_EQ(waiters(), 0);
  // With no waiter counted any more, the same delete now succeeds.
  EXPECT_EQ(remove(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueBlockedDelete,
                         ::testing::Values(BlockedCase{"QueGetter", false, Blocked::kGetter},
                                           BlockedCase{"QuePutter", false, Blocked::kPutter},
                                           BlockedCase{"MsgQGetter", true, Blocked::kGetter},
                                           BlockedCase{"MsgQPutter", true, Blocked::kPutter}),
                         [](const ::testing::TestParamInfo<BlockedCase>& info) {
                           return info.param.name;
                         });

// ---- capacities whose array would wrap a 32-bit size ----

struct HugeCase {
  const char* name;
  bool msgq;
  int capacity;
};

class QueHugeCapacity : public QueTest, public ::testing::WithParamInterface<HugeCase> {};

// The size check has to come before the multiplication is used. Otherwise a capacity of 0x40000001
// with 4-byte slots would ask for just 4 bytes, creation would succeed, and later puts would write
// past the array. The largest int gives 0xfffffffc after the wrap, a size that is too big instead
// of too small.
TEST_P(QueHugeCapacity, IsRefusedBeforeAnyAllocation) {
  // With 64-bit sizes these products do not wrap, so the case cannot arise.
  if (sizeof(void*) != 4) GTEST_SKIP() << "an int capacity wraps only a 32-bit size_t";
  const HugeCase& c = GetParam();
  qvivs_sdk_osa_que_create_prm_s prm{};
  prm.maxElemCnt = c.capacity;
  std::snprintf(prm.name, sizeof(prm.name), "huge");
  UtilityLogCapture log;
  if (c.msgq) {
    qvivs_sdk_osa_msgq_hdl m = reinterpret_cast<qvivs_sdk_osa_msgq_hdl>(1);
    EXPECT_EQ(QVIVS_SDK_Osa_MsgQCreate(&m, &prm), -1);
    EXPECT_EQ(m, nullptr);
    // If the creation succeeds against expectation, TearDown still deletes the queue.
    if (m != nullptr) msgqs_.push_back(m);
    EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Osa_MsgQCreate|%d)\r\n"));
  } else {
    qvivs_sdk_osa_que_hdl q = reinterpret_cast<qvivs_sdk_osa_que_hdl>(1);
    EXPECT_EQ(QVIVS_SDK_Osa_QueCreate(&q, &prm), -1);
    EXPECT_EQ(q, nullptr);
    if (q != nullptr) queues_.push_back(q);
    EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Osa_QueCreate|%d)\r\n"));
  }
  // Nothing was allocated for it: no allocation failure was reported.
  EXPECT_FALSE(log.Has("malloc failed!")) << log.Text();
}

// 4 x 0x40000001 and 8 x (0x20000000 + 1) both wrap to a few bytes.
INSTANTIATE_TEST_SUITE_P(Cases, QueHugeCapacity,
                         ::testing::Values(HugeCase{"Que", false, 0x40000001},
                                           HugeCase{"MsgQ", true, 0x20000000},
                                           HugeCase{"QueLargest", false, 0x7fffffff}),
                         [](const ::testing::TestParamInfo<HugeCase>& info) {
                           return info.param.name;
                         });

TEST_F(QueTest, MessageQueueGivesTheHighestPriorityFirst) {
  // Each payload equals its priority, so the order of the values taken out shows the order by
  // priority: 9, 7, 3, 1 from puts of 3, 9, 1, 7.
  qvivs_sdk_osa_quepri_hdl_s h{MakeMsgQ(8), 1};
  for (unsigned prio : {3u, 9u, 1u, 7u}) {
    ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(&h, P(prio), 0, prio), 0);
  }
  std::vector<void*> out;
  for (int i = 0; i < 4; ++i) {
    void* data = nullptr;
    ASSERT_EQ(QVIVS_SDK_Osa_QueGetWithPrio(&h, &data, 0), 0);
    out.push_back(data);
  }
  EXPECT_EQ(out, (std::vector<void*>{P(9), P(7), P(3), P(1)}));
}

// Compares the queue with a simple model, a vector of the priorities it should hold. After each
// get the value must equal the model's maximum, so a wrong step in sifting up or down shows at the
// first bad result.
TEST_F(QueTest, MessageQueueStaysAHeapUnderRandomTraffic) {
  qvivs_sdk_osa_quepri_hdl_s h{MakeMsgQ(64), 1};
  unsigned seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::srand(seed);
  std::vector<unsigned> held;
  for (int step = 0; step < 2000; ++step) {
    // Puts when the model is empty and gets when it holds 64; in between a coin decides. Both
    // limits matter, because these calls wait on a full or empty queue and this single thread
    // would block for good.
    bool put = held.empty() || (held.size() < 64 && std::rand() % 2 == 0);
    if (put) {
      unsigned prio = static_cast<unsigned>(std::rand() % 50);
      ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(&h, P(prio), 0, prio), 0);
      held.push_back(prio);
    } else {
      void* data = nullptr;
      ASSERT_EQ(QVIVS_SDK_Osa_QueGetWithPrio(&h, &data, 0), 0);
      // Equal priorities have equal payloads, so it makes no difference which of several maxima is
      // removed from the model.
      auto top = std::max_element(held.begin(), held.end());
      ASSERT_EQ(reinterpret_cast<intptr_t>(data), static_cast<intptr_t>(*top));
      held.erase(top);
    }
  }
  // Empties the queue and checks that it holds as many elements as the model; the order was
  // checked above.
  while (!held.empty()) {
    void* data = nullptr;
    ASSERT_EQ(QVIVS_SDK_Osa_QueGetWithPrio(&h, &data, 0), 0);
    held.pop_back();
  }
}

TEST_F(QueTest, PriorityHandleWithFlagZeroIsThePlainQueue) {
  // With flag 0 the priorities are accepted but ignored: values come out in the order they were
  // put in.
  qvivs_sdk_osa_quepri_hdl_s h{MakeQue(4), 0};
  for (unsigned prio : {3u, 9u, 1u})
    ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(&h, P(prio), 0, prio), 0);
  std::vector<void*> out;
  for (int i = 0; i < 3; ++i) {
    void* data = nullptr;
    ASSERT_EQ(QVIVS_SDK_Osa_QueGetWithPrio(&h, &data, 0), 0);
    out.push_back(data);
  }
  EXPECT_EQ(out, (std::vector<void*>{P(3), P(9), P(1)}));
}

// Builds the row up to the Empty column for a queue that has seen successful puts and nothing
// else, so the count also serves as total and ok of the puts and the rest is 0. The consume time
// varies between runs and is left out, so callers compare the beginning of the row.
std::string QueRow(int id, const char* name, int cap, int count, bool redCount) {
  char buf[512];
  std::snprintf(
      buf, sizeof(buf),
      "[qvivs_utils] |%6d|%-80s|%5d|%s%5d%s|%10d|%10d|%s%10d(%2d%%)%s|%10d|%10d|%s%10d(%2d%%)%"
      "s|%10d|%10d|",
      id, name, cap, redCount ? "\33[0;32;31m" : "\33[m", count, "\33[m", count, count, "\33[m", 0,
      0, "\33[m", 0, 0, "\33[m", 0, 0, "\33[m", 0, 0);
  return buf;
}

// The queue's name is an input here, since it decides which fill levels are shown in red.
struct ColourCase {
  const char* name;
  int capacity;
  int count;
  bool red;
};

class QueCountColour : public QueTest, public ::testing::WithParamInterface<ColourCase> {};

// Three rules show in the cases. A name with "emptyQ" is red below its capacity, as with 2 of 3;
// one with "fullQ" is plain at 0 and red at 3; another name is red when partly filled, as with 1
// of 3, and plain when empty or full.
TEST_P(QueCountColour, CountCellFollowsTheNameRules) {
  const ColourCase& c = GetParam();
  qvivs_sdk_osa_que_hdl q = MakeQue(c.capacity, c.name);
  for (int i = 0; i < c.count; ++i) ASSERT_EQ(QVIVS_SDK_Osa_QuePut(q, P(i + 1), 0), 0);
  auto lines = List(3, q);
  ASSERT_EQ(lines.size(), 7u);
  int id = std::stoi(lines[5].substr(std::string("[qvivs_utils] |").size(), 6));
  EXPECT_EQ(lines[5].rfind(QueRow(id, c.name, c.capacity, c.count, c.red), 0), 0u) << lines[5];
  for (int i = 0; i < c.count; ++i) {
    void* out = nullptr;
    QVIVS_SDK_Osa_QueGet(q, &out, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueCountColour,
    ::testing::Values(ColourCase{"vds_emptyQ", 3, 3, false}, ColourCase{"vds_emptyQ", 3, 2, true},
                      ColourCase{"vds_emptyQ", 3, 0, true}, ColourCase{"vds_fullQ", 3, 0, false},
                      ColourCase{"vds_fullQ", 3, 3, true}, ColourCase{"plain_q", 3, 0, false},
                      ColourCase{"plain_q", 3, 1, true}, ColourCase{"plain_q", 3, 3, false}));

TEST_F(QueTest, QueueListingHeaderLinesAndConsumeTime) {
  qvivs_sdk_osa_que_hdl q = MakeQue(2, "listed_q");
  auto lines = List(3, q);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(UtilityLogCapture::MatchesLike(lines[1], "[qvivs_utils] Que cnt:%d\n"));
  EXPECT_EQ(
      lines[2],
      "[qvivs_utils] |    Id|                                                                  "
      "              |     |  Cur|                                  Put|                      "
      "            Get|      Full|     Empty|   Consume|\n");
  EXPECT_EQ(
      lines[3],
      "[qvivs_utils] |      |                                                                  "
      "          Name| QLen|Count|     Total|        Ok|           Fail|     Total|        Ok|  "
      "         Fail|          |          |    (ms)  |\n");
  EXPECT_EQ(
      lines[4],
      "[qvivs_utils] |------|------------------------------------------------------------------"
      "--------------|-----|-----|----------|----------|---------------|----------|----------|--"
      "-------------|----------|----------|----------|\n");
  // Listed again at once: the time since the last listing is near 0.
  auto again = List(3, q);
  std::string row = again[5];
  // The row ends in a bar and a newline. Searching backwards from the third character from the end
  // skips that last bar and finds the one in front of the consume cell, where stoi then starts.
  int consume = std::stoi(row.substr(row.rfind('|', row.size() - 3) + 1));
  EXPECT_LT(consume, 1000);
}

// Unlike the plain queues, the name has no say here: 0 is plain and a count of 1 out of 4 is
// already red.
TEST_F(QueTest, MessageQueueListingShowsRedCountWheneverAboveZero) {
  qvivs_sdk_osa_quepri_hdl_s h{MakeMsgQ(4, "listed_msgq"), 1};
  auto lines = List(1, h.que);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0].back(), '\n');
  EXPECT_TRUE(UtilityLogCapture::MatchesLike(lines[1], "[qvivs_utils] MsgQ cnt:%d\n"));
  EXPECT_EQ(lines[4].substr(0, 24), "[qvivs_utils] | --|-----");
  EXPECT_NE(lines[5].find("|listed_msgq"), std::string::npos);
  EXPECT_NE(lines[5].find("|    4|\33[m    0\33[m|"), std::string::npos) << lines[5];
  ASSERT_EQ(QVIVS_SDK_Osa_QuePutWithPrio(&h, P(1), 0, 1), 0);
  lines = List(1, h.que);
  EXPECT_NE(lines[5].find("|    4|\33[0;32;31m    1\33[m|"), std::string::npos) << lines[5];
  void* out = nullptr;
  QVIVS_SDK_Osa_QueGetWithPrio(&h, &out, 0);
}

TEST_F(QueTest, DebugCommandsResetAndRefuseUnknownOnes) {
  qvivs_sdk_osa_que_hdl q = MakeQue(1, "reset_q");
  QVIVS_SDK_Osa_QuePut(q, P(1), 0);
  // Refused, because the only place is taken. This gives the reset a failure to clear besides the
  // successful put.
  QVIVS_SDK_Osa_QuePut(q, P(2), 0);
  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_RESET;
  EXPECT_EQ(QVIVS_SDK_Osa_QueDebug(q, &prm), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] [Reset]Que cnt:%d\n"));
  auto lines = List(3, q);
  // With a total of 0 the failure share is printed as 0%, so the percentage must not be divided by
  // that total.
  EXPECT_NE(lines[5].find("|         0|         0|\33[m         0( 0%)\33[m|"), std::string::npos)
      << lines[5];
  int on = 1;
  prm.cmd = QVIVS_SDK_DEBUG_CMD_SET_EN;
  prm.param = &on;
  EXPECT_EQ(QVIVS_SDK_Osa_QueDebug(q, &prm), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] Total Que cnt:%d\n"));
  // The set-enable command is accepted with a null handle too, even when the test has made no
  // message queue.
  EXPECT_EQ(QVIVS_SDK_Osa_MsgQDebug(nullptr, &prm), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] (QVIVS_SDK_Osa_MsgQDebugSetEn):Total MsgQ cnt:%d\n"));
  prm.cmd = 5;
  EXPECT_EQ(QVIVS_SDK_Osa_QueDebug(q, &prm), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Osa_QueDebug|%d): Invalid cmd:0x5\n"));
  EXPECT_EQ(QVIVS_SDK_Osa_MsgQDebug(q, &prm), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Osa_MsgQDebug|%d): Invalid cmd:0x5\n"));
}

// Creation, deletion, traffic and listings at once (for the tsan build).
TEST_F(QueTest, ListingsRunWhileQueuesComeAndGo) {
  // Workers create, use and delete queues while this thread lists and resets them. A listing that
  // looked at a queue during its deletion would touch freed memory, so the list and the single
  // queues need their locking to fit together.
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    // The flag is shared by reference, but the worker number is copied because the loop variable
    // changes while the threads run.
    workers.emplace_back([&stop, w] {
      while (!stop) {
        qvivs_sdk_osa_que_create_prm_s prm{};
        prm.maxElemCnt = 4;
        std::snprintf(prm.name, sizeof(prm.name), "churn_%d", w);
        qvivs_sdk_osa_que_hdl q = nullptr;
        if (QVIVS_SDK_Osa_QueCreate(&q, &prm) != 0) continue;
        QVIVS_SDK_Osa_QuePut(q, P(1), 0);
        void* out = nullptr;
        // Wait time 0 is enough, as no other thread takes from this worker's queue and its own
        // value is already in it.
        QVIVS_SDK_Osa_QueGet(q, &out, 0);
        QVIVS_SDK_Osa_QueDelete(q);
      }
    });
  }
  UtilityLogCapture quiet;
  for (int i = 0; i < 200; ++i) {
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    // The null handle makes both commands walk the list of queues that the workers keep changing.
    QVIVS_SDK_Osa_QueDebug(nullptr, &prm);
    prm.cmd = QVIVS_SDK_DEBUG_CMD_RESET;
    QVIVS_SDK_Osa_QueDebug(nullptr, &prm);
  }
  stop = true;
  for (auto& t : workers) t.join();
  // The failed checks seen in the tests above write an assert record, so a create or delete
  // refused during the captured time would show up here.
  EXPECT_FALSE(quiet.Has("ASSERT"));
}

}  // namespace
