// The GEMM back-end on the target: the Arm Compute Library's NEGEMM on
// tensors of its own (see ArmGemm.h).
#include <string.h>

#include <exception>
#include <mutex>

#include "algutils/ArmGemm.h"
#include "arm_compute/core/CPP/CPPTypes.h"
#include "arm_compute/core/TensorInfo.h"
#include "arm_compute/core/Types.h"
#include "arm_compute/runtime/CPUUtils.h"
#include "arm_compute/runtime/NEON/functions/NEGEMM.h"
#include "arm_compute/runtime/Scheduler.h"
#include "arm_compute/runtime/Tensor.h"

namespace algutils {

namespace arm_gemm_acl {

static_assert(static_cast<int>(arm_compute::CPUModel::GENERIC) == kArmGemmGenericCore,
              "a generic core keeps the library's number");

// The library runs every function on the calling thread, with the
// process's CPU description (its fixed cache sizes included). Set once:
// the scheduler is the library's global.
void PrepareLibrary() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    const ArmGemmCpuInfo& described = ArmGemmCpuInfo::Get();
    arm_compute::Scheduler::set(arm_compute::Scheduler::Type::ST);
    arm_compute::CPUInfo& cpu = arm_compute::Scheduler::get().cpu_info();
    cpu.set_cpu_num(static_cast<unsigned int>(described.core_models.size()));
    for (size_t core = 0; core < described.core_models.size(); ++core)
      cpu.set_cpu_model(static_cast<unsigned int>(core),
                        static_cast<arm_compute::CPUModel>(described.core_models[core]));
    cpu.set_fp16(described.has_fp16);
    cpu.set_dotprod(described.has_dotprod);
    cpu.set_L1_cache_size(described.l1_cache_bytes);
    cpu.set_L2_cache_size(described.l2_cache_bytes);
  });
}

// Row i of a library tensor; its rows may be padded past the width.
float* RowOf(const arm_compute::Tensor& tensor, int row) {
  return reinterpret_cast<float*>(tensor.ptr_to_element(arm_compute::Coordinates(0, row)));
}

// rows x cols of op(X) into the tensor: X stored transposed (cols x rows)
// when `transposed`, rows `ld` apart.
void CopyIn(const arm_compute::Tensor& tensor, const float* x, int ld, bool transposed, int rows,
            int cols) {
  for (int i = 0; i < rows; ++i) {
    float* to = RowOf(tensor, i);
    if (!transposed) {
      memcpy(to, x + static_cast<ptrdiff_t>(i) * ld, static_cast<size_t>(cols) * sizeof(float));
      continue;
    }
    for (int j = 0; j < cols; ++j) to[j] = x[static_cast<ptrdiff_t>(j) * ld + i];
  }
}

bool Multiply(const ArmSgemmArgs& p) {
  using namespace arm_compute;
  // Shapes are (width, height): columns first.
  const TensorInfo a_info(TensorShape(p.k, p.m), 1, DataType::F32);
  const TensorInfo b_info(TensorShape(p.n, p.k), 1, DataType::F32);
  const TensorInfo d_info(TensorShape(p.n, p.m), 1, DataType::F32);
  // The pretransposition flag is a hint for the library's own kernels; off,
  // B is taken as it is on every run.
  GEMMInfo info;
  info.set_pretranpose_B(false);
  if (!bool(NEGEMM::validate(&a_info, &b_info, nullptr, &d_info, 1.0f, 0.0f, info))) return false;
  Tensor a, b, d;
  a.allocator()->init(a_info);
  b.allocator()->init(b_info);
  d.allocator()->init(d_info);
  NEGEMM gemm;
  // Configuring may pad the tensors: they are allocated and filled after.
  gemm.configure(&a, &b, nullptr, &d, 1.0f, 0.0f, info);
  a.allocator()->allocate();
  b.allocator()->allocate();
  d.allocator()->allocate();
  CopyIn(a, p.a, p.lda, p.trans_a, p.m, p.k);
  CopyIn(b, p.b, p.ldb, p.trans_b, p.k, p.n);
  gemm.run();
  for (int i = 0; i < p.m; ++i)
    memcpy(p.r + static_cast<ptrdiff_t>(i) * p.ldr, RowOf(d, i),
           static_cast<size_t>(p.n) * sizeof(float));
  return true;
}

}  // namespace arm_gemm_acl

void ArmGemmDetectCpu(ArmGemmCpuInfo* info) {
  arm_compute::CPUInfo found;
  arm_compute::get_cpu_configuration(found);
  const unsigned int cores = found.get_cpu_num();
  if (cores == 0) return;
  info->core_models.assign(cores, kArmGemmGenericCore);
  for (unsigned int core = 0; core < cores; ++core)
    info->core_models[core] = static_cast<int>(found.get_cpu_model(core));
  info->has_fp16 = found.has_fp16();
  info->has_dotprod = found.has_dotprod();
}

bool ArmSgemmLibrary(const ArmSgemmArgs& p) {
  if (p.m <= 0 || p.n <= 0 || p.k <= 0) return false;
  arm_gemm_acl::PrepareLibrary();
  // The library reports refusals and failed allocations by exceptions; the
  // caller then takes the plain path.
  try {
    return arm_gemm_acl::Multiply(p);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace algutils
