// Taking away the calling thread's right to real-time scheduling (and to a
// negative nice increment), so that starts of real-time threads are refused
// the way a product without those rights sees them. Threads the caller then
// starts inherit the loss. Not under qemu-user, where the rights are the
// host's.
#pragma once

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace qv_test {

// Switches CAP_SYS_NICE of the calling thread in its effective set.
inline bool SetNiceCapability(bool on) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t bit = 1u << (CAP_SYS_NICE % 32);
  uint32_t& effective = data[CAP_SYS_NICE / 32].effective;
  effective = on ? (effective | bit) : (effective & ~bit);
  return syscall(SYS_capset, &header, data) == 0;
}

// Drops the calling thread's right to real-time scheduling.
inline bool DropRealTimeRights() {
  rlimit limit{0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &limit) != 0) return false;
  return SetNiceCapability(false);
}

// Gives the calling thread back what DropRealTimeRights took.
inline bool RestoreRealTimeRights(const rlimit& saved) {
  return SetNiceCapability(true) && setrlimit(RLIMIT_RTPRIO, &saved) == 0;
}

// The test thread without real-time rights until Restore or the end of the
// scope, so a failing assertion does not leave the process without them.
class RealTimeRightsDropped {
 public:
  RealTimeRightsDropped() {
    restore_pending_ = getrlimit(RLIMIT_RTPRIO, &saved_) == 0;
    dropped_ = restore_pending_ && DropRealTimeRights();
  }
  ~RealTimeRightsDropped() { Restore(); }
  RealTimeRightsDropped(const RealTimeRightsDropped&) = delete;
  RealTimeRightsDropped& operator=(const RealTimeRightsDropped&) = delete;

  bool dropped() const { return dropped_; }
  // Also after a drop that failed half-way.
  bool Restore() {
    if (!restore_pending_) return true;
    restore_pending_ = !RestoreRealTimeRights(saved_);
    dropped_ = false;
    return !restore_pending_;
  }

 private:
  rlimit saved_{};
  bool restore_pending_ = false;
  bool dropped_ = false;
};

}  // namespace qv_test
