// The wall clock the model object's profiling reads, replaceable by tests.
#pragma once

#include <cstdint>

using SgmWallClockFn = int64_t (*)();  // microseconds
// Null restores the system clock.
void sgmnn_set_wall_clock(SgmWallClockFn clock);
int64_t sgmnn_wall_clock_us();
