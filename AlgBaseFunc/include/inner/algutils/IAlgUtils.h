// The common base of the algorithm-utility platform and its acceleration
// units: the per-operation "optimized" flags and the virtual operations both
// kinds answer. The per-operation bindings are added by the binding layer.
#pragma once

#include <stdint.h>

#include <string>

#include "algutils/algutils_op_tables.h"

class IAlgUtils {
 public:
  virtual ~IAlgUtils() = default;
  IAlgUtils(const IAlgUtils&) = delete;
  IAlgUtils& operator=(const IAlgUtils&) = delete;

  // Appends the capability table (platform) or nothing (unit); returns 0.
  virtual int32_t dump_capability(std::string& text) = 0;
  // Platform: stores the return-unit-type switch; unit: nothing. Returns 0.
  virtual int32_t set_return_unit_type(int32_t value) = 0;
  // Self-test hook; returns 0.
  virtual int32_t test_algutils(int32_t value) = 0;

  // 1 where the object has a kernel of its own for the operation id; all 0
  // on a platform.
  bool is_optimized(int32_t operation_id) const {
    return operation_id >= 0 && operation_id < algutils::kOperationCount &&
           m_optimized[operation_id] != 0;
  }
  const uint8_t* optimized_flags() const { return m_optimized; }

 protected:
  IAlgUtils() = default;
  void set_optimized(int32_t operation_id) { m_optimized[operation_id] = 1; }

 private:
  uint8_t m_optimized[algutils::kOperationCount] = {};
};
