// The business framework's records of the dataflow log (module "AI").
#pragma once

#include "log/qvpipe_log.h"

// QVAI_LOG(INFO) << "text" << value;  levels: ERROR WARN INFO DEBUG TRACE
// OUTPUT FATAL.
#define QVAI_LOG(level) QVPIPE_MODULE_LOG("AI", level)
