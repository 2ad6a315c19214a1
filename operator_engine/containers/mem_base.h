// The result-container base: a container knows one output record type. It
// reads its capacities from the operator's "mem_que" object, allocates
// records once for the output pool, resets a record when it comes back and
// appends one algorithm entry's result to a record.
#pragma once

#include <cstdint>

#include "engine/module_base.h"
#include "engine/work_records.h"
#include "rapidjson/document.h"

class MemBASE : public ModuleBase {
 public:
  MemBASE() = default;
  virtual ~MemBASE() = default;
  MemBASE(const MemBASE&) = delete;
  MemBASE& operator=(const MemBASE&) = delete;

  // Stores the container's parameters; non-zero fails the operator's
  // creation.
  virtual int32_t ReadParams(const rapidjson::Value& params) = 0;
  // A new record, every nested array allocated for the capacities, counts
  // at their initial values. Never null (an impossible size throws).
  virtual void* AllocMem() = 0;
  // Releases a record of AllocMem with everything nested in it.
  virtual int32_t FreeMem(void* record) = 0;
  // Counts to 0 (payloads zeroed where the container says); capacities and
  // allocations stay. Runs on whichever thread returns the record, so it
  // touches only `record` and parameters fixed after ReadParams.
  virtual int32_t ClearMem(void* record) = 0;
  // Appends what `entry`'s result says to `record`; 0, or a code that stops
  // the call.
  virtual int32_t GetResultFromItem(const item_alg_t& entry, void* record) = 0;
};
