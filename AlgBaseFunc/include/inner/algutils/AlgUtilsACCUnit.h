// Acceleration units: the objects kernels run on. The plain unit
// (`AlgUtilsACCUnit`, type 0 "C") is the base; the NEON unit
// (`AlgUtilsACCUnit_ARM`, type 1 "ARM") and the SoC unit
// (`AlgUtilsACCUnit_SGM_DIVP`, type 16 "SGM_DIVP") derive from it. A unit
// belongs to one platform, which creates it with `create_accunit` and
// deletes it; nothing in a unit is locked.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "algutils/IAlgUtils.h"
#include "algutils/algutils_op_tables.h"
#include "algutils/class_member_list.h"
#include "qvop_nnx_platform_config.h"

class AlgUtilsPlatform;

namespace algutils {
struct ClassMemberAccess;
}  // namespace algutils

class AlgUtilsACCUnit : public IAlgUtils {
 public:
  // Releases what the kernels left: the scratch buffer, the host scratch,
  // the kept matrices and the dictionary.
  ~AlgUtilsACCUnit() override;

  int32_t dump_capability(std::string& text) override;
  int32_t set_return_unit_type(int32_t value) override;
  // Prints "[AlgUtilsACCUnit_C::test_algutils] i:<value>" on standard output.
  int32_t test_algutils(int32_t value) override;
  // The implementation table of the object's class.
  virtual const algutils::ClassTable& get_op_table() const;
  // Hooks the dispatch calls around each kernel call; empty here.
  virtual void before_call() {}
  virtual void after_call() {}

  int32_t type() const { return m_type; }
  const std::string& name() const { return m_name; }
  // The 128-byte configuration copy inside the owning platform.
  const qvop_nnx_platform_config_t* platform_config() const { return m_platform_config; }
  // The owning platform (null for a unit made outside one, as in tests);
  // kernels reach the platform's memory handle through it.
  AlgUtilsPlatform* platform() const { return m_platform; }

  // Statistics, written by the platform's recorder; ids 0..88.
  uint64_t& call_count(int32_t operation_id) { return m_call_counts[operation_id]; }
  double& time_sum_ms(int32_t operation_id) { return m_time_sums_ms[operation_id]; }
  uint64_t call_count(int32_t operation_id) const { return m_call_counts[operation_id]; }
  double time_sum_ms(int32_t operation_id) const { return m_time_sums_ms[operation_id]; }

  // Scratch areas the kernels make and enlarge on demand; they live until
  // the unit ends. The scratch buffer is a buffer handle, adopted with the
  // routine that destroys it (the buffer interface's destroy).
  using ScratchBufferDestroyer = int (*)(void* buffer);
  void* scratch_buffer() const { return m_scratch_buffer; }
  void set_scratch_buffer(void* buffer, ScratchBufferDestroyer destroyer) {
    m_scratch_buffer = buffer;
    m_scratch_buffer_destroyer = destroyer;
  }
  std::vector<uint8_t>& host_scratch() { return m_host_scratch; }
  // Matrices a kernel keeps between its calls (the network-input
  // preparation's working tensors, one per destination), remade by the
  // kernel when a shape changes; destroyed with the unit.
  static constexpr int kKeptMatrices = 3;
  void*& kept_matrix(int slot) { return m_kept_matrices[slot]; }

  // The word dictionary of the dictionary kernels, with the routine that
  // destroys it (through the platform's memory handle). Adopting destroys
  // nothing: a kernel replacing a dictionary destroys the old one first.
  using DictionaryDestroyer = int32_t (*)(AlgUtilsACCUnit& unit);
  void* dictionary() const { return m_dictionary; }
  void set_dictionary(void* dictionary, DictionaryDestroyer destroyer) {
    m_dictionary = dictionary;
    m_dictionary_destroyer = destroyer;
  }

 protected:
  friend std::unique_ptr<AlgUtilsACCUnit> create_accunit(int32_t, const qvop_nnx_platform_config_t*,
                                                         AlgUtilsPlatform*);
  AlgUtilsACCUnit(const qvop_nnx_platform_config_t* config, AlgUtilsPlatform* platform);
  void set_identity(int32_t type, const char* name) {
    m_type = type;
    m_name = name;
  }

  // The members the class tables name that no operation binds
  // (class_member_list.h); reached only through the class tables
  // (class_members.h). Each checks its arguments, then answers -1.
  friend struct algutils::ClassMemberAccess;
#define ALGUTILS_MEMBER_DECL_(key, neon, params, args) int32_t key params;
  ALGUTILS_CLASS_MEMBERS(ALGUTILS_MEMBER_DECL_)
#undef ALGUTILS_MEMBER_DECL_

 private:
  int32_t m_type = algutils::kUnitTypePlain;
  std::string m_name = "C";
  const qvop_nnx_platform_config_t* m_platform_config;
  AlgUtilsPlatform* m_platform;
  uint64_t m_call_counts[algutils::kOperationCount] = {};
  double m_time_sums_ms[algutils::kOperationCount] = {};
  void* m_scratch_buffer = nullptr;
  ScratchBufferDestroyer m_scratch_buffer_destroyer = nullptr;
  std::vector<uint8_t> m_host_scratch;
  void* m_kept_matrices[kKeptMatrices] = {};
  void* m_dictionary = nullptr;
  DictionaryDestroyer m_dictionary_destroyer = nullptr;
};

// The NEON unit. Its kernels (acc_unit/arm/) take lists that they may not
// serve whole, and the try-all dispatch gives a list that a kernel declines
// to the next unit, whole. So that no item is ever computed twice (a
// destination accumulated twice, or a source read after the first pass
// wrote over it), every NEON kernel follows one rule: it looks at the whole
// list, declaring the accesses, before it writes anything, and then either
//  - declines it: a failure code, nothing written; or
//  - serves it: the items it can compute itself, and exactly the others to
//    the plain kernel in one call, after making sure that the plain kernel
//    takes each of them.
// Only what no look ahead can tell (memory, or a declaration of the unit's
// own scratch, failing on the way) may still fail after a write.
class AlgUtilsACCUnit_ARM : public AlgUtilsACCUnit {
 public:
  const algutils::ClassTable& get_op_table() const override;

 protected:
  friend std::unique_ptr<AlgUtilsACCUnit> create_accunit(int32_t, const qvop_nnx_platform_config_t*,
                                                         AlgUtilsPlatform*);
  AlgUtilsACCUnit_ARM(const qvop_nnx_platform_config_t* config, AlgUtilsPlatform* platform);

  // The NEON unit's own members for the keys its class table flags.
  friend struct algutils::ClassMemberAccess;
#define ALGUTILS_NEON_MEMBER_DECL_0(key, params)
#define ALGUTILS_NEON_MEMBER_DECL_1(key, params) int32_t key params;
#define ALGUTILS_NEON_MEMBER_DECL_(key, neon, params, args) \
  ALGUTILS_NEON_MEMBER_DECL_##neon(key, params)
  ALGUTILS_CLASS_MEMBERS(ALGUTILS_NEON_MEMBER_DECL_)
#undef ALGUTILS_NEON_MEMBER_DECL_
#undef ALGUTILS_NEON_MEMBER_DECL_1
#undef ALGUTILS_NEON_MEMBER_DECL_0
};

class AlgUtilsACCUnit_SGM_DIVP : public AlgUtilsACCUnit {
 public:
  ~AlgUtilsACCUnit_SGM_DIVP() override;
  const algutils::ClassTable& get_op_table() const override;

  // Start and stop hooks of the SoC unit; nothing to start here. Return 0.
  int32_t Init(const qvop_nnx_platform_config_t* config);
  int32_t DeInit();

 protected:
  friend std::unique_ptr<AlgUtilsACCUnit> create_accunit(int32_t, const qvop_nnx_platform_config_t*,
                                                         AlgUtilsPlatform*);
  AlgUtilsACCUnit_SGM_DIVP(const qvop_nnx_platform_config_t* config, AlgUtilsPlatform* platform);
  friend struct algutils::ClassMemberAccess;
};

// Makes the unit of `type` (0, 1 or 16) over the platform's configuration
// copy; any other type: a warning "not support accunit:%d\n" at module
// level 3 or more, and null. Throws std::bad_alloc like any allocation.
std::unique_ptr<AlgUtilsACCUnit> create_accunit(int32_t type,
                                                const qvop_nnx_platform_config_t* config,
                                                AlgUtilsPlatform* platform = nullptr);
