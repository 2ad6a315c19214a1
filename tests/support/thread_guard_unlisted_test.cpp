// A test that starts a thread although its source is not listed as
// threaded: the thread guard fails it, which its ctest entry expects.
#include <gtest/gtest.h>

#include <thread>

TEST(ThreadGuardUnlisted, StartsAThread) {
  std::thread thread([] {});
  thread.join();
}
