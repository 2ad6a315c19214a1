// The thread guard's counter sees every way the library and the tests start
// threads; the SDK's own monitors aside. (thread_guard_unlisted_test.cpp
// shows the guard failing a test whose source is not listed.)
#include "qv_test/thread_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>
#include <thread>

#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_thr.h"

namespace {

void* Nothing(void* /*arg*/) { return nullptr; }

TEST(ThreadGuardCounter, StdThreadCountsOne) {
  const uint64_t before = qv_test::ThreadStarts();
  std::thread thread([] {});
  thread.join();
  EXPECT_EQ(qv_test::ThreadStarts(), before + 1);
}

TEST(ThreadGuardCounter, AsyncCountsOne) {
  const uint64_t before = qv_test::ThreadStarts();
  EXPECT_EQ(std::async(std::launch::async, [] { return 7; }).get(), 7);
  EXPECT_EQ(qv_test::ThreadStarts(), before + 1);
}

TEST(ThreadGuardCounter, PthreadCreateCountsOneAndPassesTheResultThrough) {
  const uint64_t before = qv_test::ThreadStarts();
  int value = 5;
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr, [](void* arg) -> void* { return arg; }, &value),
            0);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_EQ(result, &value);
  EXPECT_EQ(qv_test::ThreadStarts(), before + 1);
}

TEST(ThreadGuardCounter, SdkThreadsCountButNotTheSdkMonitors) {
  const uint64_t before = qv_test::ThreadStarts();
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  EXPECT_EQ(qv_test::ThreadStarts(), before);
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = Nothing;
  qvivs_sdk_osa_thr_hdl handle = nullptr;
  ASSERT_EQ(QVIVS_SDK_Osa_ThrCreate(&handle, &prm), 0);
  EXPECT_EQ(QVIVS_SDK_Osa_ThrJoin(handle), 0);
  EXPECT_EQ(qv_test::ThreadStarts(), before + 1);
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace
