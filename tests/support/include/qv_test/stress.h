// Counts for stress tests (suite names ending in "Stress", labelled `stress`):
// with CI set they run the smaller count, which must still catch the fault
// the test exists for.
#pragma once

#include <cstdlib>
#include <cstring>

namespace qv_test {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

template <typename T>
T StressCount(T full, T under_ci) {
  return UnderCi() ? under_ci : full;
}

}  // namespace qv_test
