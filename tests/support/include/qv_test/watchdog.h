// A bound on calls that must return: a test of a time-out or of a deadlock
// fails instead of hanging when the code under test never returns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

namespace qv_test {

// Runs `body` on a thread of its own and returns its result once it
// finishes. Still running after `limit`, it hangs: the test fails with
// `what` and the process ends at once (a hung thread can be neither joined
// nor left behind safely).
template <typename Body>
auto FinishWithin(std::chrono::milliseconds limit, const char* what, Body body)
    -> decltype(body()) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << ": still running after " << limit.count() << " ms";
    // Also where a test that silenced standard output still shows it.
    std::fprintf(stderr, "%s: still running after %lld ms\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return done.get();
}

}  // namespace qv_test
