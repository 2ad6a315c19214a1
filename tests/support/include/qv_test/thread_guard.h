// The ThreadSanitizer build compiles only the test sources listed as
// threaded in their folder's CMakeLists.txt (qv_add_test_suite THREADED).
// The native and sanitizer builds run a listener that fails a test which
// starts a thread, or runs while another thread of the program is alive,
// unless its source is in that list: a threaded test cannot drop out of the
// tsan run silently.
#pragma once

#include <cstdint>

namespace qv_test {

// Threads the program has started so far: pthread_create and std::thread
// (std::async included), from the library and from the tests, but for the
// monitors the utility SDK's start-up (QVIVS_SDK_Init) leaves running. The
// test executables link with --wrap on these, which routes every start
// through the counter.
uint64_t ThreadStarts();

// Installs the listener for an executable whose threaded sources are
// `sources` (paths from the tree's root, ending in nullptr). Called once,
// at load, by the list the build generates for each test executable.
bool InstallThreadGuard(const char* const* sources);

}  // namespace qv_test
