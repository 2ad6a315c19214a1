// A node's memory figures (the answer to the memory-information command):
// four 32-bit words, host bytes low, device bytes low, host bytes high,
// device bytes high, on every build.
#pragma once

#include <cstdint>

namespace QVOP {
namespace NNX {

struct NodeMemInfo {
  uint32_t host_low;
  uint32_t dev_low;
  uint32_t host_high;
  uint32_t dev_high;

  uint64_t host_bytes() const { return (static_cast<uint64_t>(host_high) << 32) | host_low; }
  uint64_t dev_bytes() const { return (static_cast<uint64_t>(dev_high) << 32) | dev_low; }
  void set(uint64_t host, uint64_t dev) {
    host_low = static_cast<uint32_t>(host);
    host_high = static_cast<uint32_t>(host >> 32);
    dev_low = static_cast<uint32_t>(dev);
    dev_high = static_cast<uint32_t>(dev >> 32);
  }
};
static_assert(sizeof(NodeMemInfo) == 16, "node memory record is four words");

}  // namespace NNX
}  // namespace QVOP
