// Segmentation result containers: the segmentation record ("os_out") with a
// class mask, per-object instances and a type map, each bounded by the
// capacities the container allocated.
#pragma once

#include <cstdint>

#include "containers/mem_base.h"
#include "records/qvpipe_payload_records.h"

// A semantic class mask copied whole; an optional type map.
class MemOS : public MemBASE {
 public:
  MemOS() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  // A mask larger than the record's buffer is not copied (error line).
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  int32_t width = 0;
  int32_t height = 0;
  int32_t typemap = 0;
};

// A mask and the type map of the result's two class maps.
class MemVPSA : public MemOS {
 public:
  MemVPSA() = default;

  // A type-map capacity below 2 is raised (0 to 8), once, with a warning.
  void* AllocMem() override;
  // -1001 when the type map has more entries than the record holds.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;
};

// One whole mask per work record, kept as an instance.
class MemOSDIALREC : public MemBASE {
 public:
  MemOSDIALREC() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  int32_t width = 0;
  int32_t height = 0;
  int32_t num_instances = 0;
};

// Adds rows x cols mask bytes into `fused` (rows `stride` bytes apart), each
// byte wrapping around at 256.
void AddMaskInto(uint8_t* fused, size_t stride, const uint8_t* mask, int32_t rows, int32_t cols);

// Each work record's mask resized to its detection's box, kept as an
// instance and added into a picture-sized fused mask.
class MemOSXRAYFUSION : public MemBASE {
 public:
  MemOSXRAYFUSION() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // Also zeroes the fused mask.
  int32_t ClearMem(void* record) override;
  // The resize code; objects too large, outside the picture or past the
  // capacity are skipped with a line.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  int32_t max_instances_num = 0;
  int32_t max_width = 0;
  int32_t max_height = 0;
};

// Instances cut out of their full-size masks, appended across work records.
class MemYOLOSEG : public MemBASE {
 public:
  MemYOLOSEG() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // Also zeroes the mask buffer.
  int32_t ClearMem(void* record) override;
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  int32_t max_instances_num = 0;
  int32_t max_width = 0;
  int32_t max_height = 0;
};
