// The single-precision GEMM under the NEON unit's matrix multiply: one
// adapter over the build's library (the Arm Compute Library on ARM, Eigen
// elsewhere), and the process-wide CPU description the library is given.
#pragma once

#include <stdint.h>

#include <vector>

namespace algutils {

// The library's CPU model number of a core without known extensions.
constexpr int kArmGemmGenericCore = 0;

// What the GEMM library is told about the processor. Cache sizes are fixed
// whatever the detection finds; detection changes only the cores' models
// and the two flags.
struct ArmGemmCpuInfo {
  std::vector<int> core_models{kArmGemmGenericCore};  // the library's model numbers, per core
  bool has_fp16 = false;                              // some core has half-precision arithmetic
  bool has_dotprod = false;                           // some core has dot-product instructions
  uint32_t l1_cache_bytes = 32768;
  uint32_t l2_cache_bytes = 262144;

  // The process-wide description, detected on the first call. Concurrent
  // first calls wait for the one detection. Any thread.
  static const ArmGemmCpuInfo& Get();
  // How often detection has run in this process (1 once Get has returned).
  static int Detections();
};

// The build back-end's detection: fills the cores' models and the flags
// from what the library finds (on ARM), or leaves the description as it
// is (no library detection elsewhere). Called once, from Get.
void ArmGemmDetectCpu(ArmGemmCpuInfo* info);

// R = op(A) x op(B): M x N result rows `ldr` floats apart; op(A) is M x K,
// stored K x M (rows `lda` apart) when trans_a is set, else M x K; op(B)
// is K x N, stored N x K when trans_b is set. All strides in elements.
struct ArmSgemmArgs {
  int m = 0;
  int n = 0;
  int k = 0;
  const float* a = nullptr;
  int lda = 0;
  bool trans_a = false;
  const float* b = nullptr;
  int ldb = 0;
  bool trans_b = false;
  float* r = nullptr;
  int ldr = 0;
};

// Writes op(A) x op(B) into the M x N elements of R and nothing else, on
// the calling thread: true. false: the library has no GEMM for these
// arguments (or could not get its memory); R's untouched then, unless the
// failure came part-way through the product. Thread-safe.
using ArmSgemmFn = bool (*)(const ArmSgemmArgs& args);

// The GEMM in force: the build's library, or the one a test put in.
bool ArmSgemm(const ArmSgemmArgs& args);

// The build's library itself.
bool ArmSgemmLibrary(const ArmSgemmArgs& args);

// Puts `fn` in place of the library (null: the library again); returns the
// one it replaces. Tests only, with no multiply running.
ArmSgemmFn ReplaceArmSgemmForTesting(ArmSgemmFn fn);

}  // namespace algutils
