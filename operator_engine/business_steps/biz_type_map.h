// Reading and applying class maps. A map key holds either one integer, a
// fixed replacement (-1: none), or an integer array, a table indexed by the
// current class number; a number outside the table is left as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "rapidjson/document.h"
#include "records/qvpipe_payload_records.h"

// The member `key` of `params`, or null (also when `params` is no object).
const rapidjson::Value* StepMember(const rapidjson::Value& params, const char* key);

// "key" as an integer into `single` or an array of integers appended to
// `list`; absent: true, nothing changed. Other forms, an array element
// included: Error "Invalid <key> format!\n", false, nothing changed.
bool ReadIntOrIntList(const rapidjson::Value& params, const char* key, int32_t* single,
                      std::vector<int32_t>* list);

// Bytes of the class mask of a segmentation record (height x stride), 0
// when there is none or the product does not fit the address space.
size_t BizMaskBytes(const qvpipe_output_os_t& os);

// One level of a class mapping (coarse, sub, ...).
struct BizClassMap {
  int32_t fixed = -1;  // >= 0: every number becomes this
  std::vector<int32_t> table;

  // Neither a fixed value nor a table: nothing to map with.
  bool Unset() const { return fixed < 0 && table.empty(); }
  // Reads "key" afresh: the map the key gives (absent: unset); the map is
  // untouched when ReadIntOrIntList fails.
  bool Read(const rapidjson::Value& params, const char* key);
  // The fixed value, else table[*number]; false and *number kept when
  // there is no fixed value and *number lies outside the table (negative
  // numbers included).
  bool Apply(int32_t* number) const;
  // Apply, logging Warning "not set <level> type map or map array is too
  // short <table length>!\n" when the number is kept.
  void ApplyOrWarn(const char* level, int32_t* number) const;
};
