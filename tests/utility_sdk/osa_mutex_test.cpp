// Mutexes with lock counting, their listing, and atomic counters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "sdk_fixture.h"

namespace {

using qv_test::UtilityLogCapture;

class MutexTest : public qvivs_sdk_test::SdkTest {
 protected:
  qvivs_sdk_osa_mutex_hdl Create(const char* name, int counting) {
    qvivs_sdk_osa_mutex_create_prm_s prm{};
    std::snprintf(prm.name, sizeof(prm.name), "%s", name);
    prm.lockCount = counting;
    qvivs_sdk_osa_mutex_hdl h = nullptr;
    EXPECT_EQ(QVIVS_SDK_Osa_MutexCreate(&h, &prm), 0);
    return h;
  }
  // Builds the expected row. Just the unlock cell carries colour: it turns red while locks and
  // unlocks differ, and a reset follows it in both cases.
  static std::string Row(int id, const char* name, int en, int lock, int unlock, bool red) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), "[qvivs_utils] |%6d|%-64s|%2d|%6d|%s%6d%s|\n", id, name, en,
                  lock, red ? "\33[0;32;31m" : "\33[m", unlock, "\33[m");
    return buf;
  }
  // The listing of one mutex: header lines and its row.
  static std::vector<std::string> ListOne(qvivs_sdk_osa_mutex_hdl h) {
    // The capture starts right before the command, so the result holds this listing's lines and
    // nothing logged earlier.
    UtilityLogCapture log;
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
    EXPECT_EQ(QVIVS_SDK_Osa_MutexDebug(h, &prm), 0);
    return log.Texts();
  }
  static std::string RowOf(qvivs_sdk_osa_mutex_hdl h) {
    auto lines = ListOne(h);
    // The row is the last line but one, before the closing banner. A listing that is too short
    // gives an empty string, so the caller's comparison fails instead of reading out of bounds.
    return lines.size() >= 2 ? lines[lines.size() - 2] : std::string();
  }
};

TEST_F(MutexTest, ListingHeaderAndRowsShowCountsAndRedWhileHeld) {
  qvivs_sdk_osa_mutex_hdl h = Create("counted_mutex", 1);
  auto lines = ListOne(h);
  // Banner, total, two heading lines, the row at index 4 and the closing banner.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(UtilityLogCapture::MatchesLike(lines[1], "[qvivs_utils] Total Mutex cnt:%d\n"));
  EXPECT_EQ(lines[2],
            "[qvivs_utils] |    Id|                        Name                                    "
            "|En|  Lock|UnLock|\n");
  EXPECT_EQ(lines[3],
            "[qvivs_utils] |------|----------------------------------------------------------------"
            "|--|------|------|\n");
  // Ids follow creation order among all mutexes: read it from the row.
  int id = std::stoi(lines[4].substr(std::string("[qvivs_utils] |").size(), 6));
  EXPECT_EQ(lines[4], Row(id, "counted_mutex", 1, 0, 0, false));

  ASSERT_EQ(QVIVS_SDK_Osa_MutexLock(h), 0);
  // One lock and no unlock yet, so the cell is red. After two full pairs the counts are equal at 2
  // and the row is plain again.
  EXPECT_EQ(RowOf(h), Row(id, "counted_mutex", 1, 1, 0, true));
  ASSERT_EQ(QVIVS_SDK_Osa_MutexUnlock(h), 0);
  ASSERT_EQ(QVIVS_SDK_Osa_MutexLock(h), 0);
  ASSERT_EQ(QVIVS_SDK_Osa_MutexUnlock(h), 0);
  EXPECT_EQ(RowOf(h), Row(id, "counted_mutex", 1, 2, 2, false));
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDelete(h), 0);
}

// The colour comes from the counters, not from the lock's real state: this mutex is held while it
// is listed, yet with counting off both cells stay 0 and plain.
TEST_F(MutexTest, WithoutCountingTheCellsStayZeroAndPlain) {
  qvivs_sdk_osa_mutex_hdl h = Create("plain_mutex", 0);
  ASSERT_EQ(QVIVS_SDK_Osa_MutexLock(h), 0);
  std::string row = RowOf(h);
  EXPECT_NE(row.find("|plain_mutex"), std::string::npos);
  EXPECT_NE(row.find("| 0|     0|\33[m     0\33[m|\n"), std::string::npos) << row;
  ASSERT_EQ(QVIVS_SDK_Osa_MutexUnlock(h), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDelete(h), 0);
}

TEST_F(MutexTest, SetEnableGivesCountersAndResetZeroesThem) {
  qvivs_sdk_osa_mutex_hdl h = Create("late_counting", 0);
  UtilityLogCapture log;
  int on = 1;
  qvivs_sdk_debug_prm_s prm{};
  // This command reads an int through prm.param, so the variable must live until the call returns.
  prm.cmd = QVIVS_SDK_DEBUG_CMD_SET_EN;
  prm.param = &on;
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDebug(h, &prm), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] (QVIVS_SDK_Osa_MutexDebugSetEn):Total Mutex cnt:%d\n"));
  ASSERT_EQ(QVIVS_SDK_Osa_MutexLock(h), 0);
  // Counting was switched on before this lock, so the lock is counted and the row shows 1 against
  // 0.
  std::string held = RowOf(h);
  EXPECT_NE(held.find("| 1|     1|\33[0;32;31m     0\33[m|"), std::string::npos) << held;
  ASSERT_EQ(QVIVS_SDK_Osa_MutexUnlock(h), 0);

  // Reset clears the two counters but leaves counting switched on, as the 1 in the enable column
  // shows. It is given while the mutex is free, so the counts start out balanced.
  prm.cmd = QVIVS_SDK_DEBUG_CMD_RESET;
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDebug(h, &prm), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] (QVIVS_SDK_Osa_MutexDebugReset):[Reset] Mutex cnt:%d\n"));
  std::string reset = RowOf(h);
  EXPECT_NE(reset.find("| 1|     0|\33[m     0\33[m|"), std::string::npos) << reset;

  // An unknown command is refused with -1 and logged in hex.
  prm.cmd = 7;
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDebug(h, &prm), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Osa_MutexDebug|%d): Invalid cmd:0x7\n"));
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDelete(h), 0);
}

TEST_F(MutexTest, LockingFromManyThreadsCountsEveryCall) {
  qvivs_sdk_osa_mutex_hdl h = Create("shared_mutex", 1);
  // A plain int, protected by nothing but the mutex under test. Lost increments would leave it
  // below 4 x 2000 = 8000. The mutex's own counters must reach the same number for locks and
  // unlocks.
  int shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        QVIVS_SDK_Osa_MutexLock(h);
        ++shared;
        QVIVS_SDK_Osa_MutexUnlock(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared, 8000);
  EXPECT_NE(RowOf(h).find("|  8000|\33[m  8000\33[m|"), std::string::npos);
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDelete(h), 0);
}

TEST_F(MutexTest, DeletingAHeldMutexFailsAndKeepsIt) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer reports the destruction of a held mutex by design";
#endif
  qvivs_sdk_osa_mutex_hdl h = Create("held_mutex", 1);
  ASSERT_EQ(QVIVS_SDK_Osa_MutexLock(h), 0);
  UtilityLogCapture log;
  // The system's error code comes back here, not -1; EBUSY is 16 on Linux, the number seen in the
  // record. The failed delete leaves the handle valid, which the unlock and the second delete then
  // rely on.
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDelete(h), EBUSY);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_MutexDelete|%d): delete held_mutex failed by "
      "16[EBUSY:16 EAGAIN:11] lock[1] unlock[0]\n"))
      << log.Text();
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ASSERT (QVIVS_SDK_Osa_MutexDelete|%d)\r\n"));
  ASSERT_EQ(QVIVS_SDK_Osa_MutexUnlock(h), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDelete(h), 0);
}

TEST_F(MutexTest, NullArgumentsAreFatalChecksWithFailures) {
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Osa_MutexLock(nullptr), -1);
  EXPECT_EQ(QVIVS_SDK_Osa_MutexUnlock(nullptr), -1);
  EXPECT_EQ(QVIVS_SDK_Osa_MutexDelete(nullptr), -1);
  qvivs_sdk_osa_mutex_hdl h = nullptr;
  EXPECT_EQ(QVIVS_SDK_Osa_MutexCreate(&h, nullptr), -1);
  // One assert record for each of the four calls. The check logs and returns -1, and the process
  // goes on.
  EXPECT_EQ(log.Count("ASSERT (QVIVS_SDK_Osa_Mutex"), 4);
}

TEST(AtomicCounter, CreateStoresTheInitialValueAndAddIsAtomic) {
  // The counter lives in the caller's int and the handle is simply its address. Starting from -5
  // shows that creation overwrites the old content with 10.
  int storage = -5;
  qvivs_sdk_osa_atomic_create_prm_s prm{};
  prm.initValue = 10;
  prm.storage = &storage;
  qvivs_sdk_osa_atomic_hdl h = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_AtomicCreate(&h, &prm), 0);
  EXPECT_EQ(h, &storage);
  EXPECT_EQ(QVIVS_SDK_Osa_AtomicGet(h), 10);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([h] {
      for (int i = 0; i < 5000; ++i) QVIVS_SDK_Osa_AtomicAdd(h);
    });
  }
  for (auto& t : threads) t.join();
  // 10 + 4 x 5000 = 20010; an addition that was not atomic could lose some of these.
  EXPECT_EQ(QVIVS_SDK_Osa_AtomicGet(h), 20010);
  EXPECT_EQ(QVIVS_SDK_Osa_AtomicDestroy(h), 0);
  // Destroying the counter leaves the value in place, and the storage remains the caller's.
  EXPECT_EQ(storage, 20010);
}

TEST(AtomicCounter, NullHandlesAndMissingStorageAreFatalChecks) {
  UtilityLogCapture log;
  qvivs_sdk_osa_atomic_create_prm_s prm{};
  // The storage pointer is null here, so creation has nowhere to put the counter and fails.
  qvivs_sdk_osa_atomic_hdl h = nullptr;
  EXPECT_EQ(QVIVS_SDK_Osa_AtomicCreate(&h, &prm), -1);
  EXPECT_EQ(QVIVS_SDK_Osa_AtomicDestroy(nullptr), -1);
  QVIVS_SDK_Osa_AtomicAdd(nullptr);
  // 0 is also a legal counter value, so the result alone does not reveal the null handle; the
  // assert record does.
  EXPECT_EQ(QVIVS_SDK_Osa_AtomicGet(nullptr), 0);
  for (const char* func : {"QVIVS_SDK_Osa_AtomicCreate", "QVIVS_SDK_Osa_AtomicDestroy",
                           "QVIVS_SDK_Osa_AtomicAdd", "QVIVS_SDK_Osa_AtomicGet"}) {
    EXPECT_TRUE(log.HasLineLike(std::string("[qvivs_utils] ASSERT (") + func + "|%d)\r\n")) << func;
  }
}

}  // namespace
