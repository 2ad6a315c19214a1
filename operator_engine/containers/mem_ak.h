// Key-point result container: one key-point object per detected object with
// its key points, one heat map per key point and its description.
#pragma once

#include <cstdint>

#include "containers/mem_base.h"
#include "records/qvpipe_payload_records.h"

class MemAK : public MemBASE {
 public:
  MemAK() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  // Objects, key points and heat maps past their capacities are dropped with
  // an error line; a heat map larger than its buffer is not stored.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  int32_t obj_num = 0;
  int32_t kp_num = 0;
};
