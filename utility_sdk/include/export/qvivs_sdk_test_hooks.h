// Fault injection for tests of this library and of the layers above it.
// Not for products: nothing in the library calls these.
#pragma once

namespace qvivs_sdk {

// The next `count` thread creations fail at their last step (the thread's
// monitor mutex), after the system has started the thread; 0 ends it.
// Any thread.
void FailThrMonitorMutexForTest(int count);

}  // namespace qvivs_sdk
