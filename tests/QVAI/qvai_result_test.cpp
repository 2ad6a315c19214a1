/*
 * Drives result packets along the path from the graph to the host. ResultCallback queues a packet,
 * a Get entry moves it from the queue to the map of handed-out records and gives the host the
 * record's address, and ReleaseResult takes that address back and lets the record go. Records
 * counts the frees, which shows whether the queue or the map still holds something. ResultTest
 * works without the announcing thread, while ProcessDoneTest starts it and watches its calls to
 * the host's callback. Clearing, closing the intake and the semaphore of synchronous retrieval are
 * checked on the same queue.
 */
#include "qvai_result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qvai_object.h"
#include "qvai_test_fixture.h"
#include "qvivs_sdk_osa_sem.h"

namespace qvai {
namespace {

using qvai_test::Gate;
using qvai_test::QvaiTest;
using qvai_test::WaitUntil;

// A framework object reachable through its own entry table.
struct TestHandle {
  qvai_interface_tag table{};
  QvaiHandleHolder holder;
  std::shared_ptr<QVAI> object;
  // Links both directions: the object gets the table's address, and the table finds the object
  // through the holder. Both links are addresses of members, so a TestHandle has to stay where it
  // was built.
  TestHandle() {
    object = std::make_shared<QVAI>(&table);
    holder.object = object;
    table.handle_holder = &holder;
  }
  QVAI& obj() { return *object; }
  // Takes the queue's mutex because tests also call this while worker threads are queuing.
  size_t Queued() {
    std::lock_guard<std::mutex> lock(object->result_que_mutex);
    return object->result_que.size();
  }
  // The map has a mutex of its own, so Queued and HandedOut read one after the other are not one
  // snapshot while other threads run.
  size_t HandedOut() {
    std::lock_guard<std::mutex> lock(object->result_map_mutex);
    return object->result_packet_map.size();
  }
};

// Records whose frees are counted; a record may run a hook when freed.
struct Records {
  std::atomic<int> freed{0};
  // The deleter keeps a pointer to this Records, which must therefore outlive each record it made.
  // The count rises only after the hook has returned, so a record freed from inside the hook is
  // counted before the outer one.
  std::shared_ptr<void> Make(std::function<void()> on_free = nullptr) {
    return std::shared_ptr<void>(new int(0), [this, on_free](void* p) {
      delete static_cast<int*>(p);
      if (on_free) on_free();
      freed.fetch_add(1);
    });
  }
};

struct Entry {
  std::string name;
  bool own;  // in the packet's output-index set
};

// A result packet of `camera` whose payload holds one record per entry; the
// records' addresses go to `addresses` in entry order.
qvpipe::Packet ResultPacket(Records& records, int32_t camera, const std::vector<Entry>& entries,
                            std::vector<void*>* addresses = nullptr,
                            std::function<void()> on_free = nullptr) {
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = camera;
  std::set<int32_t> indices;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::shared_ptr<void> record = records.Make(on_free);
    // A bare address that keeps nothing alive. Tests compare it with what a retrieval returns and
    // may hand it to ReleaseResult.
    if (addresses != nullptr) addresses->push_back(record.get());
    // Moving the pointer leaves the payload as the record's only owner, so the freed count tells
    // when the payload let it go.
    io->entries.emplace_back(entries[i].name, std::move(record));
    // The index is the entry's position: a foreign entry followed by an own one gives the set {1}.
    if (entries[i].own) indices.insert(static_cast<int32_t>(i));
  }
  qvpipe::Packet packet = qvpipe::Adopt(io).SetCameraId(camera);
  *packet.mutable_output_indices() = indices;
  return packet;
}

// Queues one qvai_result packet per camera; returns the records in order.
std::vector<void*> QueueResults(TestHandle& handle, Records& records,
                                const std::vector<int32_t>& cameras) {
  // Each packet appends its one record, so the address at position i belongs to cameras[i], even
  // when a camera occurs twice.
  std::vector<void*> addresses;
  for (int32_t camera : cameras) {
    ResultCallback(handle.object,
                   ResultPacket(records, camera, {{"qvai_result", true}}, &addresses));
  }
  return addresses;
}

class ResultTest : public QvaiTest {
 protected:
  void SetUp() override {
    QvaiTest::SetUp();
    // Announcements go nowhere unless a test starts the thread.
    handle_.obj().sync_mode = 1;
  }
  // Declared before handle_ and so destroyed after it: records still queued or handed out at the
  // end of a test are freed while their counter exists.
  Records records_;
  TestHandle handle_;
};

struct RetrievalCase {
  const char* label;
  int queued;
  unsigned int wanted;
  int ret;
  unsigned int delivered;
  int all_taken;
};

TEST_F(ResultTest, RetrievalDeliversTheOldestAndSaysWhetherTheRequestCoveredTheQueue) {
  // A request of 0 means everything queued. Otherwise the smaller of request and queue is
  // delivered: 2 of 3 leaves one behind and reports all_taken 0, while 5 of 3 delivers 3 and
  // reports 1. An empty queue returns -1, yet still sets the count to 0 and all_taken to 1.
  const RetrievalCase cases[] = {
      {"all of 3", 3, 0, 0, 3, 1},   {"2 of 3", 3, 2, 0, 2, 0}, {"3 of 3", 3, 3, 0, 3, 1},
      {"5 of 3", 3, 5, 0, 3, 1},     {"1 of 1", 1, 1, 0, 1, 1}, {"all of none", 0, 0, -1, 0, 1},
      {"2 of none", 0, 2, -1, 0, 1},
  };
  for (const RetrievalCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestHandle handle;
    handle.obj().sync_mode = 1;
    const std::vector<void*> queued =
        QueueResults(handle, records_, std::vector<int32_t>(c.queued, 1));
    unsigned int count = c.wanted;
    void* results[8] = {};
    // No case expects -7, so the entry has to write all_taken even when it fails.
    int all_taken = -7;
    EXPECT_EQ(GetQvaiResult(&handle.table, &count, results, &all_taken), c.ret);
    EXPECT_EQ(count, c.delivered);
    EXPECT_EQ(all_taken, c.all_taken);
    for (unsigned int k = 0; k < c.delivered; ++k) EXPECT_EQ(results[k], queued[k]) << k;
    // What leaves the queue must turn up in the map: with 2 of 3 taken, one packet is queued and
    // two are handed out.
    EXPECT_EQ(handle.Queued(), static_cast<size_t>(c.queued) - c.delivered);
    EXPECT_EQ(handle.HandedOut(), c.delivered);
    EXPECT_EQ(handle.obj().result_to_app.load(), static_cast<int32_t>(c.delivered));
  }
}

TEST_F(ResultTest, AFollowingRetrievalTakesTheRestAndReportsAllTaken) {
  const std::vector<void*> queued = QueueResults(handle_, records_, {1, 2, 3});
  unsigned int count = 2;
  void* results[3] = {};
  int all_taken = -1;
  ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results, &all_taken), 0);
  // The count is both request and answer, so it is set again before each call. Here 2 are
  // requested and only the third record is left; it lands in results[0], over the first call's
  // address.
  count = 2;
  ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results, &all_taken), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(all_taken, 1);
  EXPECT_EQ(results[0], queued[2]);
}

struct KindCase {
  const char* label;
  int (*get)(qvai_interface_tag*, unsigned int*, void**, int*);
  size_t expected_entry;
};

// Entry 0 is a frame input, 1 a qvai_result of another packet, then this
// packet's detect, custom and two qvai results.
TEST_F(ResultTest, EachKindTakesTheFirstOwnRecordWhoseNameHoldsItsWord) {
  // The first two names hold the word qvai_result but are not in the packet's index set, so a
  // search by name alone would return entry 0. Of the two own qvai results the earlier one, entry
  // 4, wins over entry 5.
  const std::vector<Entry> entries = {{"qvai_result_input", false}, {"op1_qvai_result", false},
                                      {"text_detect_result", true}, {"custom_result_x", true},
                                      {"op2_qvai_result_a", true},  {"op3_qvai_result_b", true}};
  const KindCase cases[] = {{"qvai", &GetQvaiResult, 4},
                            {"detect", &GetDetectResult, 2},
                            {"custom", &GetCustomResult, 3}};
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh handle for each kind, since a retrieval takes the whole packet off the queue and
    // leaves nothing for the next kind.
    TestHandle handle;
    handle.obj().sync_mode = 1;
    std::vector<void*> addresses;
    ResultCallback(handle.object, ResultPacket(records_, 0, entries, &addresses));
    unsigned int count = 0;
    void* result = nullptr;
    int all_taken = 0;
    ASSERT_EQ(c.get(&handle.table, &count, &result, &all_taken), 0);
    EXPECT_EQ(result, addresses[c.expected_entry]);
  }
}

struct OtherKindCase {
  const char* label;
  int (*get)(qvai_interface_tag*, unsigned int*, void**, int*);
  const char* wanted_output;
  const char* other_output;
  const char* error;
};

// A host that takes one kind only (the text host takes detect results)
// never retrieves a packet of another kind: such a packet at the front is
// given back with its records instead of holding every later result.
TEST_F(ResultTest, APacketOfAnotherKindIsDroppedAndLaterResultsFlow) {
  const OtherKindCase cases[] = {
      {"detect behind qvai", &GetDetectResult, "op_detect_result", "op_qvai_result",
       " Can't get result of detect_result, result dropped, graph output: op_qvai_result\n"},
      {"qvai behind detect", &GetQvaiResult, "op_qvai_result", "op_detect_result",
       " Can't get result of qvai_result, result dropped, graph output: op_detect_result\n"},
  };
  for (const OtherKindCase& c : cases) {
    SCOPED_TRACE(c.label);
    log().Clear();
    // Declared before the handle so that it outlives any record the handle still holds.
    Records records;
    TestHandle handle;
    handle.obj().sync_mode = 1;
    std::vector<void*> wanted;
    // The queue becomes other, wanted, other, wanted. The first request drops the front packet and
    // delivers the second, and the next request does the same with the last two.
    ResultCallback(handle.object, ResultPacket(records, 0, {{c.other_output, true}}));
    ResultCallback(handle.object, ResultPacket(records, 0, {{c.wanted_output, true}}, &wanted));
    ResultCallback(handle.object, ResultPacket(records, 0, {{c.other_output, true}}));
    ResultCallback(handle.object, ResultPacket(records, 0, {{c.wanted_output, true}}, &wanted));
    // A dropped packet does not use up the request: asking for 1 passes over the front packet and
    // still delivers a record.
    unsigned int count = 1;
    void* results[4] = {};
    int all_taken = -1;
    ASSERT_EQ(c.get(&handle.table, &count, results, &all_taken), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(results[0], wanted[0]);
    // Two packets are still queued, the next one of the other kind, so the queue is not reported
    // as taken.
    EXPECT_EQ(all_taken, 0);
    EXPECT_EQ(records.freed.load(), 1) << "the front packet's record went back";
    EXPECT_EQ(LogCount(c.error), 1) << log().AllText();

    count = 0;
    ASSERT_EQ(c.get(&handle.table, &count, results, &all_taken), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(results[0], wanted[1]);
    EXPECT_EQ(all_taken, 1);
    EXPECT_EQ(handle.Queued(), 0u);
    EXPECT_EQ(handle.HandedOut(), 2u);
    EXPECT_EQ(records.freed.load(), 2);
    EXPECT_EQ(LogCount(c.error), 2);
    // The second retrieval wrote over results[0], so the addresses to release come from the list
    // made while queuing.
    void* handed[2] = {wanted[0], wanted[1]};
    EXPECT_EQ(ReleaseResult(&handle.table, 2, handed), 0);
    // Two records went with the dropped packets and two with this release.
    EXPECT_EQ(records.freed.load(), 4);
  }
}

// A packet no retrieval could take (its graph output holds no result
// record) is dropped with its records, instead of holding every later
// result at the front of the queue for ever.
TEST_F(ResultTest, APacketWithoutAnyResultRecordIsDroppedAndNamesItsOutput) {
  // The first packet has two records that no kind can take: one bears a result name but is not the
  // packet's own, the other is its own but bears no result name. Both are freed with the packet,
  // before anything is released.
  std::vector<void*> later;
  ResultCallback(handle_.object,
                 ResultPacket(records_, 0, {{"qvai_result_input", false}, {"text_out", true}}));
  ResultCallback(handle_.object, ResultPacket(records_, 0, {{"detect_result", true}}, &later));
  // Two are requested with two packets queued, but the dropped one is not counted, so the answer
  // is 1.
  unsigned int count = 2;
  void* results[2] = {};
  int all_taken = -1;
  EXPECT_EQ(GetDetectResult(&handle_.table, &count, results, &all_taken), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(results[0], later[0]);
  EXPECT_EQ(all_taken, 1);
  EXPECT_EQ(handle_.Queued(), 0u);
  EXPECT_EQ(records_.freed.load(), 2) << "the dropped packet's records are freed";
  EXPECT_TRUE(Logged(" result without a result record dropped, graph output: text_out\n"))
      << log().AllText();
  EXPECT_EQ(ReleaseResult(&handle_.table, 1, results), 0);
}

TEST_F(ResultTest, AnEmptyQueueIsLoggedOnTheFirstCallOfEveryThousand) {
  const std::string text = " can not get result,result num is 0\n";
  unsigned int count = 0;
  void* result = nullptr;
  int all_taken = 0;
  // The count is process-wide: find the call that logs first.
  int calls = 0;
  // Earlier tests in the same process may have moved the count, so the logging call can be any of
  // the next thousand; the bound ends the loop if none logs.
  while (LogCount(text) == 0 && calls < 1000) {
    // The call writes its answer into the count, so the request for everything is set anew each
    // time.
    count = 0;
    EXPECT_EQ(GetCustomResult(&handle_.table, &count, &result, &all_taken), -1);
    ++calls;
  }
  ASSERT_EQ(LogCount(text), 1);
  // The call found above starts a thousand. The 999 after it stay silent, and the next one starts
  // the following thousand and logs again.
  for (int i = 0; i < 999; ++i) {
    count = 0;
    GetCustomResult(&handle_.table, &count, &result, &all_taken);
  }
  EXPECT_EQ(LogCount(text), 1);
  count = 0;
  GetCustomResult(&handle_.table, &count, &result, &all_taken);
  EXPECT_EQ(LogCount(text), 2);
}

TEST_F(ResultTest, ReleaseFreesHandedOutRecordsAndCountsTheOthersAsInvalid) {
  const std::vector<void*> queued = QueueResults(handle_, records_, {0, 0});
  unsigned int count = 0;
  void* results[2] = {};
  int all_taken = 0;
  ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results, &all_taken), 0);
  EXPECT_EQ(records_.freed.load(), 0);

  int bogus = 0;
  // The unknown address stands between two valid ones: the call returns -1, yet the record after
  // it must be freed too.
  void* release[3] = {results[0], &bogus, results[1]};
  EXPECT_EQ(ReleaseResult(&handle_.table, 3, release), -1);
  EXPECT_EQ(records_.freed.load(), 2);
  EXPECT_EQ(handle_.HandedOut(), 0u);
  EXPECT_EQ(handle_.obj().release_from_app.load(), 2);
  EXPECT_EQ(handle_.obj().result_release_invalid.load(), 1);
  EXPECT_NE(log().AllText().find(" invalid result: "), std::string::npos);

  // A second release of the same record is invalid too.
  EXPECT_EQ(ReleaseResult(&handle_.table, 1, release), -1);
  EXPECT_EQ(handle_.obj().result_release_invalid.load(), 2);
  // With a count of 0 the null list is accepted; with a count of 1 it is refused with -3, as
  // EntriesRefuseNullArguments shows.
  EXPECT_EQ(ReleaseResult(&handle_.table, 0, nullptr), 0);
}

// Hand-outs reuse the map nodes of released results: over rounds larger
// than one release pass, each record is handed out once, freed once at its
// own release and never while the host holds it.
TEST_F(ResultTest, RoundsOfHandOutAndReleaseFreeEachRecordOnceAtItsRelease) {
  struct Round {
    int results;
    bool with_invalid;
  };
  const Round rounds[] = {{3, false}, {40, true}, {70, false}, {1, true}, {90, true}};
  // Holds the addresses freed in the current round. Inserting one a second time fails, which is
  // how a double free is noticed.
  std::set<void*> freed;
  std::mutex freed_mutex;
  int invalid_total = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.results);
    std::vector<void*> queued;
    for (int i = 0; i < round.results; ++i) {
      auto* io = new qvpipe::OperatorIO();
      auto* raw = new int(i);
      queued.push_back(raw);
      io->entries.emplace_back("qvai_result", std::shared_ptr<void>(raw, [&, raw](void*) {
                                 std::lock_guard<std::mutex> lock(freed_mutex);
                                 // Noted before the delete, while the address cannot yet belong to
                                 // a new allocation.
                                 EXPECT_TRUE(freed.insert(raw).second) << "freed twice";
                                 delete raw;
                               }));
      qvpipe::Packet packet = qvpipe::Adopt(io);
      packet.mutable_output_indices()->insert(0);
      ResultCallback(handle_.object, packet);
    }
    std::vector<void*> results(static_cast<size_t>(round.results));
    unsigned int count = 0;
    int all_taken = 0;
    ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results.data(), &all_taken), 0);
    ASSERT_EQ(count, static_cast<unsigned int>(round.results));
    EXPECT_EQ(results, queued);
    EXPECT_EQ(handle_.HandedOut(), static_cast<size_t>(round.results));
    {
      // The record's deleter takes this mutex as well, so it is held only in short blocks. Keeping
      // it across ReleaseResult would block this thread on itself.
      std::lock_guard<std::mutex> lock(freed_mutex);
      for (void* record : queued) EXPECT_EQ(freed.count(record), 0u) << "freed while held";
    }
    // Released in two calls, the second one backwards, a bogus address
    // between the halves.
    int bogus = 0;
    // With 3 results the first call releases record 0 and the second releases records 2 and 1.
    // With 1 result the first half is empty, so that round's first call passes nothing but the
    // bogus address.
    std::vector<void*> first(results.begin(), results.begin() + round.results / 2);
    std::vector<void*> second(results.rbegin(), results.rend() - round.results / 2);
    if (round.with_invalid) {
      first.push_back(&bogus);
      ++invalid_total;
    }
    EXPECT_EQ(ReleaseResult(&handle_.table, static_cast<int>(first.size()), first.data()),
              round.with_invalid ? -1 : 0);
    {
      std::lock_guard<std::mutex> lock(freed_mutex);
      for (size_t i = 0; i < queued.size(); ++i) {
        // Only the first half may be gone here: with 3 results, 3 / 2 is 1, so record 0 is freed
        // and records 1 and 2 are still held.
        EXPECT_EQ(freed.count(queued[i]), i < queued.size() / 2 ? 1u : 0u) << i;
      }
    }
    EXPECT_EQ(ReleaseResult(&handle_.table, static_cast<int>(second.size()), second.data()), 0);
    EXPECT_EQ(handle_.HandedOut(), 0u);
    std::lock_guard<std::mutex> lock(freed_mutex);
    // Erasing checks that each record was freed and also empties the set. A later round may get
    // the same addresses from the allocator, which would otherwise look like a second free.
    for (void* record : queued) EXPECT_EQ(freed.erase(record), 1u);
  }
  // All rounds share one handle, so its counter adds up the bogus addresses of the three rounds
  // that had one.
  EXPECT_EQ(handle_.obj().result_release_invalid.load(), invalid_total);
}

// Two queued packets sharing one record: the second hand-out cannot hold it
// twice and drops its packet, whether or not a released node is reused.
TEST_F(ResultTest, ARecordHandedOutTwiceIsHeldOnceAndFreedAtItsRelease) {
  for (const bool warm : {false, true}) {
    SCOPED_TRACE(warm);
    // The warm round first hands out and releases two results, so that map nodes of released
    // results exist before the shared record arrives.
    if (warm) {
      QueueResults(handle_, records_, {0, 0});
      void* results[2] = {};
      unsigned int count = 0;
      int all_taken = 0;
      ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results, &all_taken), 0);
      ASSERT_EQ(ReleaseResult(&handle_.table, 2, results), 0);
    }
    // The warm-up frees records of its own, so the checks below compare against this starting
    // value.
    const int freed_before = records_.freed.load();
    std::shared_ptr<void> shared = records_.Make();
    void* const address = shared.get();
    for (int i = 0; i < 2; ++i) {
      auto* io = new qvpipe::OperatorIO();
      io->entries.emplace_back("qvai_result", shared);
      qvpipe::Packet packet = qvpipe::Adopt(io);
      packet.mutable_output_indices()->insert(0);
      ResultCallback(handle_.object, packet);
    }
    // Gives up the test's own reference. Only the two packets own the record now, so a free at the
    // release shows that neither still holds it.
    shared.reset();
    void* results[2] = {};
    unsigned int count = 0;
    int all_taken = 0;
    ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results, &all_taken), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(results[0], address);
    EXPECT_EQ(results[1], address);
    // The host is given the address twice, but the map has one entry for it. One release therefore
    // frees the record, and the second is invalid.
    EXPECT_EQ(handle_.HandedOut(), 1u);
    EXPECT_EQ(records_.freed.load(), freed_before);
    EXPECT_EQ(ReleaseResult(&handle_.table, 1, results), 0);
    EXPECT_EQ(records_.freed.load(), freed_before + 1);
    EXPECT_EQ(ReleaseResult(&handle_.table, 1, results), -1);
  }
}

TEST_F(ResultTest, ARecordFreedOnReleaseMayReleaseAnotherFromItsCallback) {
  // The first record's free gives back the second, as a host's picture
  // release callback may.
  void* second = nullptr;
  std::vector<void*> a;
  qvai_interface_tag* table = &handle_.table;
  ResultCallback(handle_.object,
                 ResultPacket(records_, 0, {{"qvai_result", true}}, &a,
                              [table, &second] { ReleaseResult(table, 1, &second); }));
  std::vector<void*> b;
  ResultCallback(handle_.object, ResultPacket(records_, 0, {{"qvai_result", true}}, &b));
  unsigned int count = 0;
  void* results[2] = {};
  int all_taken = 0;
  ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results, &all_taken), 0);
  // The hook refers to this variable rather than to a copy, because the address is known only
  // after the retrieval. It has to be set before the release below, which runs the hook.
  second = results[1];
  // Runs on a thread of its own so that a release that blocks on itself ends in a timeout here
  // instead of hanging the test.
  auto done = std::async(std::launch::async, [&] { return ReleaseResult(table, 1, results); });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "a release from a release callback deadlocked";
    // Leaving the test normally would destroy the future, whose destructor waits for the blocked
    // call; ending the process at once avoids that wait.
    std::_Exit(1);
  }
  EXPECT_EQ(done.get(), 0);
  // Only the first record was passed in; the second was freed by the hook's nested release.
  EXPECT_EQ(records_.freed.load(), 2);
  EXPECT_EQ(handle_.HandedOut(), 0u);
}

TEST_F(ResultTest, ClearingOneCameraKeepsTheOthersInOrderAndLogsNothing) {
  const std::vector<void*> queued = QueueResults(handle_, records_, {5, 6, 5, 7});
  // Drops whatever was logged while queuing, so the check for an empty log covers the clearing
  // alone.
  log().Clear();
  EXPECT_TRUE(ClearQvaiResultQue(handle_.obj(), 5).ok());
  EXPECT_EQ(records_.freed.load(), 2);
  EXPECT_TRUE(log().Texts().empty()) << log().AllText();
  unsigned int count = 0;
  void* results[4] = {};
  int all_taken = 0;
  ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results, &all_taken), 0);
  ASSERT_EQ(count, 2u);
  // Cameras 5, 6, 5, 7 without 5 leave positions 1 and 3, in their old order.
  EXPECT_EQ(results[0], queued[1]);
  EXPECT_EQ(results[1], queued[3]);
}

TEST_F(ResultTest, ClearingAllDropsTheQueueButNotTheHandedOutRecords) {
  QueueResults(handle_, records_, {1});
  unsigned int count = 0;
  void* result = nullptr;
  int all_taken = 0;
  ASSERT_EQ(GetQvaiResult(&handle_.table, &count, &result, &all_taken), 0);
  QueueResults(handle_, records_, {1, 2, 3});
  // Camera -1 selects the whole queue. The three queued records are freed here, while the one the
  // host holds is freed only by its release, as the fourth.
  EXPECT_TRUE(ClearQvaiResultQue(handle_.obj(), -1).ok());
  EXPECT_TRUE(Logged(" clear  3  alg result in QVAI success!\n")) << log().AllText();
  EXPECT_EQ(handle_.Queued(), 0u);
  EXPECT_EQ(records_.freed.load(), 3);
  EXPECT_EQ(ReleaseResult(&handle_.table, 1, &result), 0);
  EXPECT_EQ(records_.freed.load(), 4);
}

TEST_F(ResultTest, IntakeStaysOpenWhileTheHostHoldsARecordAndClosesAfterItsRelease) {
  QueueResults(handle_, records_, {1});
  unsigned int count = 0;
  void* result = nullptr;
  int all_taken = 0;
  ASSERT_EQ(GetQvaiResult(&handle_.table, &count, &result, &all_taken), 0);
  QueueResults(handle_, records_, {1, 2});

  // The refusal counts the one record in the host's hands, not the two still queued, and it
  // changes nothing: the intake stays open and the queue keeps its packets.
  const qvpipe::Status refused = CloseResultIntake(handle_.obj());
  EXPECT_EQ(refused.code(), static_cast<int32_t>(qvpipe::StatusCode::kUnavailable));
  EXPECT_EQ(refused.message(), "results not released: 1");
  EXPECT_TRUE(handle_.obj().result_intake);
  EXPECT_EQ(handle_.Queued(), 2u);
  EXPECT_EQ(records_.freed.load(), 0);

  ASSERT_EQ(ReleaseResult(&handle_.table, 1, &result), 0);
  EXPECT_TRUE(CloseResultIntake(handle_.obj()).ok());
  EXPECT_FALSE(handle_.obj().result_intake);
  EXPECT_EQ(handle_.Queued(), 0u);
  // One record was freed by the release and two by the closing, which empties the queue.
  EXPECT_EQ(records_.freed.load(), 3);
  QueueResults(handle_, records_, {1});
  EXPECT_EQ(handle_.Queued(), 0u);
  EXPECT_EQ(handle_.obj().result_from_pipe_skip.load(), 1);
}

TEST_F(ResultTest, AfterIntakeClosedResultsAreCountedAsSkippedAndNotAnnounced) {
  // Announcing is switched on, so a pending count of 0 at the end is due to the closed intake and
  // not to sync_mode.
  handle_.obj().sync_mode = 0;
  {
    // The intake flag is changed under the queue's mutex, the lock that also guards the queue it
    // governs.
    std::lock_guard<std::mutex> lock(handle_.obj().result_que_mutex);
    handle_.obj().result_intake = false;
  }
  QueueResults(handle_, records_, {1, 2});
  EXPECT_EQ(handle_.Queued(), 0u);
  EXPECT_EQ(records_.freed.load(), 2);
  EXPECT_EQ(handle_.obj().result_from_pipe_skip.load(), 2);
  EXPECT_EQ(handle_.obj().result_from_pipe.load(), 0);
  EXPECT_EQ(handle_.obj().processdone_cc_.pending.load(), 0);
  EXPECT_EQ(LogCount(" AI handle has been destroy,pop ai result~\n"), 2);
}

TEST_F(ResultTest, OnceRetrievalIsSynchronousEachResultPostsPolicySemOnly) {
  handle_.obj().sync_mode = 0;
  // The semaphore has to exist before the first result arrives, since each result posts it once
  // sync_get is set.
  ASSERT_TRUE(InitProcessPolicySem(handle_.obj()).ok());
  handle_.obj().sync_get = true;
  QueueResults(handle_, records_, {1, 1});
  EXPECT_EQ(handle_.Queued(), 2u);
  EXPECT_EQ(handle_.obj().result_from_pipe.load(), 2);
  // With a timeout of 0 a pend takes a count only if one is there. Two succeed for the two results
  // and the third fails, so each result posted exactly once.
  EXPECT_EQ(QVIVS_SDK_Osa_SemPend(handle_.obj().policy_sem, 0), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_SemPend(handle_.obj().policy_sem, 0), 0);
  EXPECT_NE(QVIVS_SDK_Osa_SemPend(handle_.obj().policy_sem, 0), 0);
  EXPECT_EQ(handle_.obj().processdone_cc_.pending.load(), 0);
  EXPECT_TRUE(DeInitProcessPolicySem(handle_.obj()).ok());
  EXPECT_EQ(handle_.obj().policy_sem, nullptr);
}

TEST_F(ResultTest, EntriesRefuseNullArguments) {
  unsigned int count = 0;
  void* result = nullptr;
  int all_taken = 0;
  qvai_callback_block_tag block{};
  // Each call has a single null argument. The queue is empty throughout, so -3 instead of -1 shows
  // that the arguments are checked before the queue.
  EXPECT_EQ(GetQvaiResult(nullptr, &count, &result, &all_taken), -3);
  EXPECT_EQ(GetDetectResult(&handle_.table, nullptr, &result, &all_taken), -3);
  EXPECT_EQ(GetCustomResult(&handle_.table, &count, nullptr, &all_taken), -3);
  EXPECT_EQ(GetQvaiResult(&handle_.table, &count, &result, nullptr), -3);
  EXPECT_EQ(ReleaseResult(nullptr, 1, &result), -3);
  EXPECT_EQ(ReleaseResult(&handle_.table, 1, nullptr), -3);
  EXPECT_EQ(RegProcessDataCallBack(nullptr, &block), -3);
  EXPECT_EQ(RegProcessDataCallBack(&handle_.table, nullptr), -3);
}

// The host's process-done callback: counts calls, may be held at a gate.
struct DoneHost {
  std::atomic<int> calls{0};
  std::atomic<int> bad_count{0};
  Gate* gate = nullptr;
  static int Callback(void* user, unsigned int count) {
    auto* host = static_cast<DoneHost*>(user);
    if (count != 1) host->bad_count.fetch_add(1);
    if (host->gate != nullptr) host->gate->Pass();
    // Counted after the wrong-count check and the gate, as the last access to the host. A test
    // that has seen the expected number of calls can rely on bad_count and let the host go.
    host->calls.fetch_add(1);
    return 0;
  }
  qvai_callback_block_tag Block() {
    qvai_callback_block_tag block{};
    block.size = 64;
    block.process_data = &Callback;
    // The block carries the host's bare address, so the host must live until the last announcement
    // has been delivered.
    block.user_data = this;
    return block;
  }
};

class ProcessDoneTest : public ResultTest {
 protected:
  void SetUp() override {
    ResultTest::SetUp();
    // Undoes the setting of ResultTest, so that queued results are announced to the thread started
    // next.
    handle_.obj().sync_mode = 0;
    ASSERT_TRUE(CreateProcessDoneThread(handle_.obj()).ok());
  }
  void TearDown() override {
    // Some tests stop the thread themselves, which leaves the handle null; stopping it again would
    // only log a warning.
    if (handle_.obj().processdone_cc_.thr_handle != nullptr) {
      EXPECT_TRUE(DestroyProcessDoneThread(handle_.obj()).ok());
    }
    // Comes after the thread has stopped, because the base class shuts down the SDK.
    ResultTest::TearDown();
  }
};

TEST_F(ProcessDoneTest, TheThreadCallsTheHostOncePerResultWithItsUserData) {
  DoneHost host;
  const qvai_callback_block_tag block = host.Block();
  ASSERT_EQ(RegProcessDataCallBack(&handle_.table, &block), 0);
  QueueResults(handle_, records_, {1, 2, 3});
  // The wait also protects the host, which ends with the test body while the thread runs on until
  // TearDown.
  ASSERT_TRUE(WaitUntil([&] { return host.calls.load() == 3; }));
  EXPECT_EQ(host.bad_count.load(), 0);
  EXPECT_EQ(handle_.obj().callback_to_app.load(), 3);
  // Announcing a result does not take it: all three stay queued until a retrieval.
  EXPECT_EQ(handle_.Queued(), 3u);
}

TEST_F(ProcessDoneTest, ResultsBeyondTheSemaphoreMaximumAreEachAnnounced) {
  Gate gate;
  DoneHost host;
  // Holds the thread inside its first callback so that the announcements behind it pile up.
  host.gate = &gate;
  const qvai_callback_block_tag block = host.Block();
  ASSERT_EQ(RegProcessDataCallBack(&handle_.table, &block), 0);
  const int kResults = 2000;
  QueueResults(handle_, records_, std::vector<int32_t>(kResults, 0));
  ASSERT_TRUE(gate.WaitHeld(1));
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return host.calls.load() == kResults; }));
  EXPECT_TRUE(DestroyProcessDoneThread(handle_.obj()).ok());
  // Checked again once the thread has stopped, so that a surplus call after the 2000th would show.
  EXPECT_EQ(host.calls.load(), kResults);
  EXPECT_EQ(handle_.obj().callback_to_app.load(), kResults);
  EXPECT_TRUE(Logged(" ProcessDone thread delete ok!\n")) << log().AllText();
}

TEST_F(ProcessDoneTest, WithoutARegisteredCallbackNothingIsCalledAndStopIsClean) {
  QueueResults(handle_, records_, {1});
  // The announcement is used up even though no callback is registered, but callback_to_app does
  // not count it.
  ASSERT_TRUE(WaitUntil([&] { return handle_.obj().processdone_cc_.pending.load() == 0; }));
  EXPECT_EQ(handle_.obj().callback_to_app.load(), 0);
  EXPECT_TRUE(DestroyProcessDoneThread(handle_.obj()).ok());
  EXPECT_EQ(handle_.obj().processdone_cc_.sem, nullptr);
  // Stopping a handle without the thread only warns.
  EXPECT_TRUE(DestroyProcessDoneThread(handle_.obj()).ok());
  EXPECT_TRUE(Logged(" processdone_cc_.thr_handle is null!\n")) << log().AllText();
}

// Graph workers queue while host threads retrieve, release and clear; every
// record is freed once in the end.
TEST_F(ProcessDoneTest, WorkersQueueBesideRetrievalReleaseAndClear) {
  DoneHost host;
  const qvai_callback_block_tag block = host.Block();
  ASSERT_EQ(RegProcessDataCallBack(&handle_.table, &block), 0);
  const int kWorkers = 4;
  const int kPerWorker = 300;
  // Each worker lowers this only after its last packet is queued. Once it reads 0, no more packets
  // will come.
  std::atomic<int> producing{kWorkers};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWorker; ++i) {
        // Each packet has two own records and the host takes only the detect one. The final count
        // of frees requires the other to go as well.
        ResultCallback(handle_.object,
                       ResultPacket(records_, w, {{"qvai_result", true}, {"detect_result", true}}));
      }
      producing.fetch_sub(1);
    });
  }
  std::atomic<int> released{0};
  threads.emplace_back([&] {
    // The order of the tests matters: producing is read first, so an empty queue seen after it has
    // reached 0 is empty for good.
    while (producing.load() > 0 || handle_.Queued() > 0) {
      unsigned int count = 7;
      void* results[7] = {};
      int all_taken = 0;
      // An empty queue returns -1 and the loop tries again. On success the count holds the number
      // delivered, at most 7, and exactly that many are released.
      if (GetDetectResult(&handle_.table, &count, results, &all_taken) == 0) {
        EXPECT_EQ(ReleaseResult(&handle_.table, static_cast<int>(count), results), 0);
        released.fetch_add(static_cast<int>(count));
      }
    }
  });
  threads.emplace_back([&] {
    while (producing.load() > 0) ClearQvaiResultQue(handle_.obj(), 2).IgnoreError();
  });
  for (std::thread& t : threads) t.join();
  // 4 workers with 300 packets each make 1200, counted on arrival whether a packet is later
  // retrieved or cleared.
  EXPECT_EQ(handle_.obj().result_from_pipe.load(), kWorkers * kPerWorker);
  EXPECT_EQ(handle_.HandedOut(), 0u);
  EXPECT_EQ(handle_.Queued(), 0u);
  // Compared with the consumer's own tally rather than with 1200, because the clearing thread may
  // take any number of camera 2's packets first.
  EXPECT_EQ(handle_.obj().release_from_app.load(), released.load());
  // Each queued result is announced once, even if it has been retrieved or cleared by the time the
  // thread gets to it. The wait also lets the last callback finish before the host goes.
  ASSERT_TRUE(WaitUntil([&] { return host.calls.load() == kWorkers * kPerWorker; }));
  // Two records per packet.
  EXPECT_EQ(records_.freed.load(), 2 * kWorkers * kPerWorker);
}

}  // namespace
}  // namespace qvai
