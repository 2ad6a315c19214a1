// Attribute rewrites of the classification output records, once per
// operator call: BizTYPEMAPAISC maps the coarse class of every object, by
// one fixed class or a table indexed by the model's class number;
// BizTYPEMAPATTRSTRING relabels the first attribute of every object and
// translates the bytes of a string attribute through a character table.
// Records of other output types are left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_type_map.h"

class BizTYPEMAPAISC : public BizBASE {
 public:
  // "coarse_type": an integer (fixed class) or an integer array (the
  // table); missing: nothing set, 0. Any other form: Error "Invalid
  // coarse_type format!\n", -1.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Maps the coarse integer attributes (label 1) and the label of the
  // multi-integer attributes of every object of the classification records;
  // other records are skipped with a Warning. -1 (Warning "type map is
  // invalid!\n") when neither a fixed class nor a table is set, else 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  BizClassMap coarse;
};

class BizTYPEMAPATTRSTRING : public BizBASE {
 public:
  // "attr_label", "attr_num" (integers) and "attr_value" (a string, at most
  // 255 characters kept), in that order, each printed to standard output;
  // missing keys are skipped. The first key of another type ends the
  // reading with its Error "[BizTYPEMAPATTRSTRING] Invalid <key>
  // format!\n" and -1.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // On the first attribute of every object of the classification records:
  // the label becomes attr_label and, for a string attribute, each byte b
  // of its text becomes attr_value[b] when b is below the configured
  // string's length (other bytes stay). 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  static constexpr size_t kAttrValueMax = 255;

  int32_t attr_label = -1;
  int32_t attr_num = -1;   // read and printed only
  std::string attr_value;  // the character table; empty: bytes unchanged
};
