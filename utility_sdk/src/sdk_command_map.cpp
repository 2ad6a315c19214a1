#include "sdk_command_map.h"

namespace qvivs_sdk {

int CreateCommandMap(void** map) {
  *map = nullptr;
  return 0;
}

int DeleteCommandMap(void*) { return 0; }

}  // namespace qvivs_sdk
