// Loaders for models that take feature values instead of picture regions:
// each work record carries its values in raw_data.
#pragma once

#include <vector>

#include "dataloaders/dataloader_base.h"
#include "records/qvpipe_output_records.h"

// One record per feature vector of "od_out" (per feature entry), "oc_out"
// (per custom attribute, of any label, whose payload is a feature output;
// any other attribute or payload is skipped with an Error line) and the "frame" picture's extension
// (kind-44 items), in that order; no picture fields.
class DataloaderFEATINPUT : public DataloaderBASE {
 public:
  DataloaderFEATINPUT() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

// One record per tensor of every detection's feature entry in "od_out":
// the tensor's first `channels` values, the detection's source and a copy
// of its first attribute (a qvpipe_attr_sint32_t in custom_data).
class DataloaderLIQUIDOC : public DataloaderBASE {
 public:
  DataloaderLIQUIDOC() = default;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;
};

// One record per feature group of "od_out" on the "multidata_out" picture:
// the group's feature values and, in custom_data (an ObjectRectList), the
// boxes of its share of the detections.
class DataloaderOBJFEATINPUT : public DataloaderBASE {
 public:
  using RectList = ObjectRectList;

  DataloaderOBJFEATINPUT() = default;
  ~DataloaderOBJFEATINPUT() override;
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;

  // The boxes of each group of the latest call.
  const std::vector<RectList>& GetGroupRects() const { return group_rects; }

 private:
  std::vector<RectList> group_rects;
};
