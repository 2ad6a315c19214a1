// The process-wide CPU description and the choice of GEMM (see ArmGemm.h).
#include "algutils/ArmGemm.h"

#include <atomic>
#include <mutex>

namespace algutils {

namespace arm_gemm_common {

std::atomic<int> g_detections{0};
std::atomic<ArmSgemmFn> g_sgemm_replacement{nullptr};

}  // namespace arm_gemm_common

const ArmGemmCpuInfo& ArmGemmCpuInfo::Get() {
  static ArmGemmCpuInfo info;
  static std::once_flag detected;
  // Detection fills the shared object: a flag of its own would let two
  // first callers detect at once, one reading what the other writes.
  std::call_once(detected, [] {
    ArmGemmDetectCpu(&info);
    arm_gemm_common::g_detections.fetch_add(1);
  });
  return info;
}

int ArmGemmCpuInfo::Detections() { return arm_gemm_common::g_detections.load(); }

bool ArmSgemm(const ArmSgemmArgs& args) {
  const ArmSgemmFn replacement = arm_gemm_common::g_sgemm_replacement.load();
  return replacement != nullptr ? replacement(args) : ArmSgemmLibrary(args);
}

ArmSgemmFn ReplaceArmSgemmForTesting(ArmSgemmFn fn) {
  return arm_gemm_common::g_sgemm_replacement.exchange(fn);
}

}  // namespace algutils
