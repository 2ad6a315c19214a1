// Flow and HSI result containers: classification records whose content is
// one payload behind a custom attribute.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/mem_oc.h"
#include "records/qvpipe_payload_records.h"

// The HSI value block a record's attribute points to through its payload.
struct qvpipe_hsi_value_t {
  uint32_t reserved0[2];
  uint32_t score;  // float bits
  uint32_t reserved1;
  int32_t param_type;
  uint8_t reserved2[44];
};

struct qvpipe_hsi_payload_t {
  uint32_t size;  // 64
  uint32_t reserved0;
  union {
    qvpipe_hsi_value_t* hsi_value;
    uint64_t hsi_value_slot;
  };
  int32_t hsi_count;  // 1
  uint8_t reserved1[44];
};

// A classification record carrying one attribute at record level.
struct qvpipe_output_hsi_t {
  uint32_t size;         // 128
  uint32_t struct_type;  // 1
  union {
    void* meta_attr;  // null
    uint64_t meta_attr_slot;
  };
  int32_t obj_num;
  int32_t service_type;
  union {
    void** attr_array;
    uint64_t attr_array_slot;
  };
  int32_t attr_num;
  uint8_t reserved0[92];
};

static_assert(sizeof(qvpipe_hsi_value_t) == 64, "HSI value block");
static_assert(offsetof(qvpipe_hsi_value_t, score) == 8, "score");
static_assert(offsetof(qvpipe_hsi_value_t, param_type) == 16, "parameter type");
static_assert(sizeof(qvpipe_hsi_payload_t) == 64, "HSI payload");
static_assert(offsetof(qvpipe_hsi_payload_t, hsi_value_slot) == 8, "value block");
static_assert(offsetof(qvpipe_hsi_payload_t, hsi_count) == 16, "value count");
static_assert(sizeof(qvpipe_output_hsi_t) == 128, "HSI record");
static_assert(offsetof(qvpipe_output_hsi_t, obj_num) == 16, "objects");
static_assert(offsetof(qvpipe_output_hsi_t, attr_array_slot) == 24, "attributes");
static_assert(offsetof(qvpipe_output_hsi_t, attr_num) == 32, "attribute count");

// Two flow values per region, unstamped objects.
class MemOPTICALFLOW : public MemOC {
 public:
  MemOPTICALFLOW() = default;

  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // Needs two class entries; objects past the capacity are dropped with an
  // error line.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  OcRecordShape Shape() const override;
};

// A dense two-plane flow field laid out on the whole picture, in object 0.
class MemOPTICALFLOWDEEP : public MemOC {
 public:
  MemOPTICALFLOWDEEP() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // Also zeroes the field.
  int32_t ClearMem(void* record) override;
  // -1001 for a tensor, or a placement, the field cannot hold.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  OcRecordShape Shape() const override;

 private:
  size_t FieldValues() const;

  int32_t output_width = 256;
  int32_t output_height = 256;
  int32_t output_channel = 2;
  int32_t save_memory_enable = 0;
};

// One score and the configured parameter type; each call overwrites it.
class MemHSI : public MemBASE {
 public:
  MemHSI() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  int32_t meta_num = 0;
  int32_t param_type = 0;
};
