// Elapsed time for tests that bound how long a call takes.
#pragma once

#include <chrono>

namespace qv_test {

inline long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace qv_test
