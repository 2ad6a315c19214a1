// Facts about where the tests run, for skipping what an emulator can't do.
#pragma once

namespace qv_test {

// True when the tests run under user-mode emulation (the armhf build under
// qemu-arm): real-time scheduling, /proc details and timing are not the
// target's there.
constexpr bool UnderEmulator() {
#if defined(QV_TEST_UNDER_EMULATOR)
  return true;
#else
  return false;
#endif
}

}  // namespace qv_test

// Skips the current test under the emulator with the reason printed.
#define QV_SKIP_UNDER_EMULATOR(reason)                                   \
  do {                                                                   \
    if (::qv_test::UnderEmulator()) GTEST_SKIP() << "qemu-user: " << reason; \
  } while (0)
