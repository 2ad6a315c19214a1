// Text output steps of the recognition operator: BizTEXTENCODE turns the
// class indices of every recognised text into code points through one of the
// compiled-in dictionaries (and, in the "table" scene, moves the line boxes
// before recognition); BizUNICODE2STRING turns those code points into UTF-8
// in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"

class BizTEXTENCODE : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  // "table" scene only: keeps the lowest 21 % of each box and 10 rows below.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  // 0, or 1 when a blank-first model yields the blank class (that text and
  // every later one keep their indices).
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  int32_t dict_type = 1;
  std::string scene = "common";
  std::string model_type;
};

class BizUNICODE2STRING : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

 private:
  std::vector<uint32_t> codes_;
  std::vector<uint8_t> bytes_;
};
