// Death-test style that works both natively and under qemu-user.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include "qv_test/platform.h"

namespace qv_test {

// Threads of this process now (0 when /proc can't be read).
inline int ProcessThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// Call where the death assertions follow with no thread of the test running.
// A child forked from a process with one thread holds no lock another thread
// took, so "fast" is sound then and spares each assertion a fresh start of
// the whole executable (its loading and static initialisation), which
// "threadsafe" costs. A thread left from an earlier test keeps the
// re-executing style. qemu-user cannot re-execute the ARM binary at all.
inline void UseRobustDeathTestStyle() {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime keeps threads of its own and forked children
  // do not reach the death they are checked for: always re-execute.
  const bool forkable = false;
#else
  const bool forkable = UnderEmulator() || ProcessThreadCount() == 1;
#endif
  GTEST_FLAG_SET(death_test_style, forkable ? "fast" : "threadsafe");
}

}  // namespace qv_test
