// BizXRAYLIQUIDOC: a two-way liquid decision per crop of an X-ray object,
// from two measured values against a quadratic curve of the machine type,
// then one liquid type per object by vote of its crops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "business_steps/biz_base.h"

class BizXRAYLIQUIDOC : public BizBASE {
 public:
  // Machine keys read from the configuration, in this order.
  static constexpr int kMachineKeyCount = 5;
  static const char* const kMachineKeys[kMachineKeyCount];
  // Output maps decided per entry at most.
  static constexpr size_t kMaxMaps = 590;
  // Liquid codes of label 174.
  static constexpr int32_t kLiquidVotedNo = 32;
  static constexpr int32_t kLiquidVotedYes = 34;

  // Each machine key present must be an array of numbers (Error "Invalid
  // ploy param format!\n", -1 otherwise, the table unchanged); 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Resolves the machine type from the file of control kind 4009 while no
  // coefficients are chosen, then records each work record's parent and
  // custom data. 0; a file that does not parse: -12003. A path that does
  // not end in "json" ends the call with 0 and nothing recorded.
  // Forgets the parents and side data an earlier call left.
  void StartCall() override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // Appends one class record {0, decision, 0} per output map (at most 590)
  // of each classification result. Without three coefficients nothing is
  // appended (one Error per operator call). 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;
  // Votes the liquid attributes (label 174) of each output's objects per
  // parent and writes one object per parent into that output, in
  // first-seen order. Object i of output k takes the parent of input k's
  // i-th work record. 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  const std::vector<float>& chosen_coefficients() const { return coefficients_; }
  size_t recorded_parents() const;

 private:
  int32_t ResolveMachineType(const item_in_t& item, bool* stop);

  std::vector<float> coefficients_;
  std::unordered_map<std::string, std::vector<float>> machine_table_;
  // Per work record, in order; custom data kept alive until the votes.
  struct InputParents {
    std::vector<const void*> parents;
    std::vector<SideData> custom_data;
  };
  std::vector<InputParents> inputs_;  // by input_index
  float x_scale_ = 65535.0f;
  float y_scale_ = 20.0f;
  bool missing_coefficients_logged_ = false;
};
