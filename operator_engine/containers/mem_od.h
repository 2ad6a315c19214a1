// Detection result containers: the detection record ("od_out"), one object
// per detected box with class, score and optional outline, plus optional
// feature maps. The attribute variants give every object preallocated
// integer or string attributes that later steps fill.
#pragma once

#include <cstdint>

#include "containers/mem_base.h"
#include "records/qvpipe_output_records.h"
#include "util/record_capacity.h"

class MemOD : public MemBASE {
 public:
  MemOD() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  int32_t ClearMem(void* record) override;
  // Appends the entry's detections and feature maps; an entry without a
  // detection result adds nothing. Objects past the capacity end the entry
  // (its feature maps included) with an error line; outlines past the point
  // capacity, feature maps past the feature capacity and maps larger than a
  // tensor's room are not stored.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 protected:
  // Attributes of one object; the base class has none.
  virtual void AllocAttributes(qvpipe_od_object_t* object);
  virtual void FreeAttributes(qvpipe_od_object_t* object);
  virtual OutputRecordCapacity Capacity() const;

  int32_t obj_num = 0;
  int32_t polygon_pts_number = 0;
  int32_t feat_num = 0;
  int32_t feat_height = 0;
  int32_t feat_width = 0;
  int32_t feat_channels = 0;

 private:
  void ReadFeatsShape(const rapidjson::Value& params);
  void StoreObject(const item_alg_t& entry, const item_od_obj_t& found, qvpipe_output_od_t* od);
  void StoreFeature(const item_feat_t& feature, qvpipe_output_od_t* od);
};

class MemODATTRSINT : public MemOD {
 public:
  MemODATTRSINT() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t ClearMem(void* record) override;

 protected:
  void AllocAttributes(qvpipe_od_object_t* object) override;
  void FreeAttributes(qvpipe_od_object_t* object) override;
  OutputRecordCapacity Capacity() const override;

  int32_t attr_num = 0;
};

class MemODATTRSTRING : public MemOD {
 public:
  MemODATTRSTRING() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t ClearMem(void* record) override;

 protected:
  void AllocAttributes(qvpipe_od_object_t* object) override;
  void FreeAttributes(qvpipe_od_object_t* object) override;
  OutputRecordCapacity Capacity() const override;

  int32_t attr_num = 0;
  int32_t value_len = 10;
  int32_t conf_length = 0;
};
