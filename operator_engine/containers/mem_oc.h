// Classification result containers: the classification record ("oc_out"),
// one object per classified region or class entry, the class results kept
// in attribute records. MemOC is the family's base; the others differ in
// how many objects a result makes and which attributes they carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/mem_base.h"
#include "records/qvpipe_output_records.h"

// The shape of the records of one container: objects, and per object the
// attributes of one kind.
struct OcRecordShape {
  int32_t objects = 0;
  bool stamp_objects = true;  // size and type words of the objects
  int32_t service_type = 0;
  int32_t attr_kind = QVPIPE_ATTR_TYPE_SINT32;
  int32_t labels[3] = {};   // integer attributes: their labels, one each
  int32_t label_count = 0;  // 0: `attributes` attributes of label 0
  int32_t attributes = 0;
  int32_t text_bytes = 0;      // string attributes: text buffer
  int32_t text_length = 0;     // string attributes: most characters kept
  int32_t initial_length = 0;  // string attributes: length after allocation
  int32_t text_limit = 0;
  int32_t scores = 0;  // string attributes: score entries
};

// Records of one shape: AllocOcRecord makes one and registers its
// capacities, FreeOcRecord frees it (-1 for null), ClearOcRecord sets obj_num
// to 0 (-1 for null).
void* AllocOcRecord(const OcRecordShape& shape);
int32_t FreeOcRecord(void* record, const OcRecordShape& shape);
int32_t ClearOcRecord(void* record);

class MemOC : public MemBASE {
 public:
  MemOC() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  // One object per class entry, all with the result's rectangle; objects
  // past the capacity are dropped with an error line.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  virtual OcRecordShape Shape() const;
  // Fills the `count` integer attributes of `object` from class entry `cls`.
  virtual void FillAttributes(const item_oc_cls_t& cls, qvpipe_oc_object_t* object,
                              int32_t count) const;
  virtual bool LogsObjects() const { return true; }

  int32_t meta_num = 0;
};

class MemXRAYLIQUID : public MemOC {
 public:
  MemXRAYLIQUID() = default;

 protected:
  OcRecordShape Shape() const override;
  void FillAttributes(const item_oc_cls_t& cls, qvpipe_oc_object_t* object,
                      int32_t count) const override;
  bool LogsObjects() const override { return false; }
};

class MemSALMON : public MemOC {
 public:
  MemSALMON() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  // One unstamped object per class entry without a rectangle; objects past
  // the capacity are dropped with an error line.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  OcRecordShape Shape() const override;

  int32_t obj_num = 0;
};

class MemOCATTRSINT : public MemBASE {
 public:
  MemOCATTRSINT() = default;

  // -1 when the attribute capacity is not above 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // Also every object's attr_num to 0.
  int32_t ClearMem(void* record) override;
  // One object per class entry, only its first attribute filled.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  OcRecordShape Shape() const;

  int32_t obj_num = 0;
  int32_t attr_num = 0;
};

class MemOCATTRSTRING : public MemBASE {
 public:
  MemOCATTRSTRING() = default;

  // -1 when the attribute capacity is not above 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // Also zeroes every text buffer.
  int32_t ClearMem(void* record) override;
  // One object per call holding the class entries as text and scores, cut to
  // the text and score capacities.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  OcRecordShape Shape() const;

  int32_t obj_num = 0;
  int32_t attr_num = 0;
  int32_t str_len = 0;
  int32_t conf_len = 0;
};

class MemOCMULTIATTR : public MemBASE {
 public:
  MemOCMULTIATTR() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  // One object per call (also without class entries), one attribute per
  // class entry up to the attribute capacity.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  OcRecordShape Shape() const;

  int32_t max_obj_num = 0;
  int32_t attr_num = 0;
};

class MemOCSC : public MemBASE {
 public:
  MemOCSC() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  // One object per call, the class entries (at most 10) in one multi-integer
  // attribute; objects past the capacity are dropped with an error line.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  OcRecordShape Shape() const;

  int32_t meta_num = 0;
};

class MemOCSCTEXT : public MemBASE {
 public:
  MemOCSCTEXT() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  // Starts the record afresh: one object per class entry whose value indexes
  // both lists, holding that class text (at most 256 bytes); at most 100.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  OcRecordShape Shape() const;
  void ReadIdList(const rapidjson::Value& params);
  void ReadStringList(const rapidjson::Value& params);

  std::vector<int32_t> map_id_list;
  std::vector<std::string> map_string_list;
};
