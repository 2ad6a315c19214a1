// Class filter step: after each batch keeps the detections whose class name
// is wanted: the item's own type list (a JSON text), else the configured
// save list, else every class; a whole-picture name replaces the item's
// detections by one covering its region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"

class BizCLASSFILTER : public BizBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // UTF-8 of 32-bit code points; code points above U+10FFFF are skipped.
  static std::string WideToUtf8(const std::wstring& text);
  // The non-empty strings of the "objectTypeList" array of the JSON object
  // in `text`: 0, or 2 (not JSON) or 3 (no such array).
  static int32_t parseWideString(const std::wstring& text, std::vector<std::string>* types);

  std::vector<std::string> clsBusiness_list;
  std::vector<std::string> clsSave_list;
  std::string whole_img_name = "\xE5\x85\xA8\xE5\x9B\xBE";  // "whole picture"
  int32_t whole_img_index = 4;

 private:
  std::vector<item_od_obj_t> copied_;
  std::vector<std::string> types_;
};
