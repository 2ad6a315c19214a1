// Counts for stress tests (suite names ending in "Stress", labelled `stress`):
// with CI set they run the smaller count, which must still catch the fault
// the test exists for.
#pragma once

#include <cstdlib>
#include <cstring>

#include "qv_test/platform.h"

namespace qv_test {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}

template <typename T>
T StressCount(T full, T under_ci) {
  return UnderCi() ? under_ci : full;
}

// A smaller CI count again under the emulator (the armhf tests under
// qemu-arm), for a test whose CI count the asan run takes whole: there it
// meets the target's word size, char and alignment, not a new case.
template <typename T>
T StressCount(T full, T under_ci, T under_ci_emulated) {
  return UnderCi() ? (UnderEmulator() ? under_ci_emulated : under_ci) : full;
}

}  // namespace qv_test
