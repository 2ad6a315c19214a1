// Acceleration units and their factory.
#include "algutils/AlgUtilsACCUnit.h"

#include <cstdio>

#include "alg_module_log.h"
#include "qvop_matrix.h"

namespace {

// Ids for which the NEON unit has kernels of its own.
constexpr int32_t kNeonOptimizedIds[] = {
    0,  5,  6,  7,  9,  12, 13, 15, 16, 18, 20, 21, 22, 23, 24, 25, 26, 28, 29, 33, 34, 35, 36,
    37, 38, 39, 40, 41, 42, 43, 44, 45, 49, 50, 51, 52, 54, 55, 56, 60, 64, 67, 80, 82, 85};
// An id added to or dropped from the list must change this count too, so a slip in editing it
// stops the build.
static_assert(sizeof(kNeonOptimizedIds) / sizeof(kNeonOptimizedIds[0]) == 45,
              "the NEON unit is optimized for 45 operations");

// Ids for which the SoC unit has kernels of its own.
constexpr int32_t kSocOptimizedIds[] = {0, 26};

}  // namespace

// AlgUtilsPlatform::init passes the address of its own configuration copy and itself, so a unit
// must not outlive the platform that created it.
AlgUtilsACCUnit::AlgUtilsACCUnit(const qvop_nnx_platform_config_t* config,
                                 AlgUtilsPlatform* platform)
    : m_platform_config(config), m_platform(platform) {}

// Releases what operations left on the unit. A derived destructor has already run by now, so
// nothing released here may depend on derived state.
AlgUtilsACCUnit::~AlgUtilsACCUnit() {
  if (m_scratch_buffer != nullptr && m_scratch_buffer_destroyer != nullptr)
    m_scratch_buffer_destroyer(m_scratch_buffer);
  m_scratch_buffer = nullptr;
  m_host_scratch.clear();
  // The loop variable is a reference, so the null is written back into the array and no slot keeps
  // a destroyed matrix.
  for (void*& matrix : m_kept_matrices) {
    if (matrix != nullptr) QVOP_Matrix_Destroy(matrix);
    matrix = nullptr;
  }
  // The destroyer gets the unit, not the pointer, so m_dictionary is cleared only after the call
  // and can still be reached through the unit.
  if (m_dictionary != nullptr && m_dictionary_destroyer != nullptr) m_dictionary_destroyer(*this);
  m_dictionary = nullptr;
}

int32_t AlgUtilsACCUnit::dump_capability(std::string& /*text*/) { return 0; }

int32_t AlgUtilsACCUnit::set_return_unit_type(int32_t /*value*/) { return 0; }

int32_t AlgUtilsACCUnit::test_algutils(int32_t value) {
  std::printf("[AlgUtilsACCUnit_C::%s] i:%d\n", "test_algutils", value);
  return 0;
}

const algutils::ClassTable& AlgUtilsACCUnit::get_op_table() const {
  return algutils::PlainClassTable();
}

// Marking the ids here is what lets AlgUtilsPlatform::set_accunit accept this unit for them; it
// refuses other ids by name.
AlgUtilsACCUnit_ARM::AlgUtilsACCUnit_ARM(const qvop_nnx_platform_config_t* config,
                                         AlgUtilsPlatform* platform)
    : AlgUtilsACCUnit(config, platform) {
  set_identity(algutils::kUnitTypeNeon, "ARM");
  for (int32_t id : kNeonOptimizedIds) set_optimized(id);
}

const algutils::ClassTable& AlgUtilsACCUnit_ARM::get_op_table() const {
  return algutils::NeonClassTable();
}

AlgUtilsACCUnit_SGM_DIVP::AlgUtilsACCUnit_SGM_DIVP(const qvop_nnx_platform_config_t* config,
                                                   AlgUtilsPlatform* platform)
    : AlgUtilsACCUnit(config, platform) {
  set_identity(algutils::kUnitTypeSoc, "SGM_DIVP");
  // Called from a constructor, this runs this class's Init even if a further class overrides it.
  Init(config);
  for (int32_t id : kSocOptimizedIds) set_optimized(id);
}

// DeInit runs before the base destructor frees the scratch memory, matrices and dictionary, so it
// may still use them.
AlgUtilsACCUnit_SGM_DIVP::~AlgUtilsACCUnit_SGM_DIVP() { DeInit(); }

const algutils::ClassTable& AlgUtilsACCUnit_SGM_DIVP::get_op_table() const {
  return algutils::SocClassTable();
}

int32_t AlgUtilsACCUnit_SGM_DIVP::Init(const qvop_nnx_platform_config_t* /*config*/) { return 0; }

int32_t AlgUtilsACCUnit_SGM_DIVP::DeInit() { return 0; }

// The caller owns the returned unit. A type without a case gives a warning and null, which
// AlgUtilsPlatform::init skips, so the remaining units are still created.
std::unique_ptr<AlgUtilsACCUnit> create_accunit(int32_t type,
                                                const qvop_nnx_platform_config_t* config,
                                                AlgUtilsPlatform* platform) {
  switch (type) {
    case algutils::kUnitTypePlain:
      return std::unique_ptr<AlgUtilsACCUnit>(new AlgUtilsACCUnit(config, platform));
    case algutils::kUnitTypeNeon:
      return std::unique_ptr<AlgUtilsACCUnit>(new AlgUtilsACCUnit_ARM(config, platform));
    case algutils::kUnitTypeSoc:
      return std::unique_ptr<AlgUtilsACCUnit>(new AlgUtilsACCUnit_SGM_DIVP(config, platform));
    default:
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING, __FILE__, "create",
                 "not support accunit:%d\n", type);
      return nullptr;
  }
}
