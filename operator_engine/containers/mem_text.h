// Text result containers: recognised lines (MemTEXT), text-understanding
// entities (MemTU) and language-model answers (MemLLM), each text in a text
// record behind a custom attribute.
#pragma once

#include <cstdint>

#include "containers/mem_base.h"
#include "containers/mem_oc.h"
#include "records/qvpipe_payload_records.h"

class MemTEXT : public MemOC {
 public:
  MemTEXT() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  // Zeroes the texts of the filled objects, then the count.
  int32_t ClearMem(void* record) override;
  // One object per line: its box, its character codes and the work
  // record's rect_id. A line over the text capacity is left out with an
  // Error line (0: the other lines go on).
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  OcRecordShape Shape() const override;

  int32_t string_length = 0;
  int32_t text_direction = 1;
};

class MemTU : public MemBASE {
 public:
  MemTU() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // Zeroes the texts of the filled entities, then the count.
  int32_t ClearMem(void* record) override;
  // One entity per result entity up to the capacity (the rest dropped
  // silently), each with the codes of its span that the text holds, cut to
  // the text capacity.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  int32_t meta_num = 0;
  int32_t string_length = 0;
};

class MemLLM : public MemBASE {
 public:
  MemLLM() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  // One object per answer, its bytes (at most 4095) and a zero byte; an
  // entry without an answer adds nothing.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  OcRecordShape Shape() const;

  int32_t meta_num = 0;
};
