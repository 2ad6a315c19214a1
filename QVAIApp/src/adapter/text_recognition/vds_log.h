// The application's records of the dataflow log (module "business").
#pragma once

#include "log/qvpipe_log.h"

// VDS_LOG(WARN) << "text" << value;
#define VDS_LOG(level) QVPIPE_MODULE_LOG("business", level)
