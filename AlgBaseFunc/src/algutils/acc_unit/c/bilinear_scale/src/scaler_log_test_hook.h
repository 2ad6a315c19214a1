// For tests only: replaces the scaler's log hook (null restores the
// discarding hook). The shipped library never calls it.
#pragma once

#include "scaler_services.h"

void scaler_log_set_hook_for_test(scaler_log_hook_t hook);
