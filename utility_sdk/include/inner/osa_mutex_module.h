// The mutex module's shell, for the modules whose locks are its mutexes.
#pragma once

#include "sdk_module_shell.h"

namespace qvivs_sdk {
ModuleShell& MutexModule();
}  // namespace qvivs_sdk
