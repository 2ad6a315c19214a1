// Feature-vector result containers: classification records ("oc_out",
// service type 15) whose objects each carry one custom attribute of label
// 44 leading to a feature block (40-byte head, then float32 values).
// MemREID keeps one embedding per object; MemVPFE one per visual prompt of
// the picture, and can write the empty prompt's embedding to a file once.
#pragma once

#include <cstdint>

#include "containers/mem_oc.h"
#include "records/qvpipe_payload_records.h"

// Replaces `feature`'s block by a zeroed one of `bytes` bytes (the old one
// freed) and sets its length; MemREID::FreeMem releases it. The new block.
uint8_t* ReplaceFeatureBlock(qvivs_alg_cbir_p_feat_t* feature, int32_t bytes);

class MemREID : public MemOC {
 public:
  MemREID() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // One object per entry with a feature tensor: its values after the head.
  // A size other than the block's is reallocated with "reallocate_feature"
  // 1, else refused (-1) when larger than the feature size.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

  int32_t FeatureSize() const { return feature_size; }

 private:
  int32_t feature_size = 0;
  int32_t feature_version = 0;
  int32_t custom_attr_label = 44;
  int32_t reallocate_feature = 0;
};

class MemVPFE : public MemOC {
 public:
  MemVPFE() = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  void* AllocMem() override;
  int32_t FreeMem(void* record) override;
  // One object per prompt object of the work record's visual-prompt data,
  // from the tensor plane of the same position.
  int32_t GetResultFromItem(const item_alg_t& entry, void* record) override;

 private:
  int32_t feature_size = 0;
  int32_t feature_version = 0;
  int32_t enable_generate_empty_embedding = 0;
};
