// Steps on a text operator's work records before its algorithm:
// BizTEXTSHUNT keeps the lines of one shape class (short or long, by the
// width-to-height ratio of the box); BizTEXTCONCAT joins all lines of an
// input into one record with a separator between them and one normalised
// quadrilateral per character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"

class BizTEXTSHUNT : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  // 0, or -2 at a record without picture data (the records kept so far stay).
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  int32_t oc_mode = 0;  // 0 short lines, 1 long lines, other: none
  int32_t shortText_lenThresh = 20;
  int32_t longText_lenThresh = 90;
  bool print_num = false;

 private:
  std::vector<item_in_t> working_;
};

class BizTEXTCONCAT : public BizBASE {
 public:
  BizTEXTCONCAT() = default;
  ~BizTEXTCONCAT() override = default;

  // A derived step may replace either; PreProcess calls them virtually.
  // Appends the source line's quadrilateral, normalised to its picture, once
  // per character of its text; four (0, 0) points per character (Warning)
  // when the line has no quadrilateral or its picture no size.
  virtual int32_t AppendCharQuads(const item_in_t& source, item_in_t& target);
  // Appends four (0, 0) points.
  virtual int32_t AppendSeparatorQuad(item_in_t& target);

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PreProcess(std::vector<item_in_t>& items) override;

  int32_t sep_code = 8214;
  std::wstring separator;  // one character, or empty when sep_code is 0
};
