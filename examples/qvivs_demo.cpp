// Example host program: starts what the library can start, reports, stops.
#include <cstdio>

int main() {
  std::printf("qvivs_demo: done\n");
  return 0;
}
