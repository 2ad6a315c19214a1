// Gauge region steps: Biz2RDODSCALEMARK widens each item's region by its own
// width and aligns it before the model; Biz2RDODGAGE and BizADDFEATINFO keep
// the items of a call and append one output object per item at its end.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "business_steps/biz_base.h"
#include "records/qvpipe_output_records.h"

class Biz2RDODSCALEMARK : public BizBASE {
 public:
  int32_t PreProcess(std::vector<item_in_t>& items) override;
};

// The items of every input seen in the current call.
class BizGaugeItems : public BizBASE {
 public:
  void StartCall() override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  // Input index -> copies of its items in the current call.
  std::unordered_map<int32_t, std::vector<item_in_t>> gauge_map;
  // True when no items wait for the end of a call.
  bool GaugeEmpty() const;

 protected:
  // Fills the appended object `slot` from `item`.
  virtual void FillObject(const item_in_t& item, qvpipe_od_object_t* slot) const = 0;
  virtual const char* StepName() const = 0;
};

class Biz2RDODGAGE : public BizGaugeItems {
 protected:
  void FillObject(const item_in_t& item, qvpipe_od_object_t* slot) const override;
  const char* StepName() const override { return "Biz2RDODGAGE"; }
};

class BizADDFEATINFO : public BizGaugeItems {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;

 protected:
  void FillObject(const item_in_t& item, qvpipe_od_object_t* slot) const override;
  const char* StepName() const override { return "BizADDFEATINFO"; }
};
