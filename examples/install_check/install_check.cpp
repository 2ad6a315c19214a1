// Starts and stops the installed library and prints its version text.
#include <cstdio>

#include "qvivs_vds.h"

int main() {
  qvivs_vds_version_tag version{};
  const int got = QVIVS_VDS_GetVersion(&version);
  if (got != 0) {
    std::fprintf(stderr, "install_check: QVIVS_VDS_GetVersion failed: %d\n", got);
    return 1;
  }
  std::printf("%s\n", version.solution_version);
  return 0;
}
