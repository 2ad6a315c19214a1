// Death-test style that works both natively and under qemu-user.
#pragma once

#include <gtest/gtest.h>

#include "qv_test/platform.h"

namespace qv_test {

// "threadsafe" re-executes the test binary, which qemu-user cannot do (the
// ARM binary is not directly executable); the emulator build forks instead.
inline void UseRobustDeathTestStyle() {
  GTEST_FLAG_SET(death_test_style, UnderEmulator() ? "fast" : "threadsafe");
}

}  // namespace qv_test
