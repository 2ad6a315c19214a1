// BizTYPEMAP: rewrites the model's class numbers in the frame's output
// records into the application's, at two levels (coarse and sub), each by
// one fixed number or a table indexed by the model's number.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_type_map.h"

class BizTYPEMAP : public BizBASE {
 public:
  // "coarse_type" then "sub_type": an integer (fixed value) or an integer
  // array (table). Absent keys leave the level unset. Any other form, an
  // element included: Error "Invalid coarse_type format!\n" or "Invalid
  // sub_type format!\n", -1, both levels unchanged; else both replaced, 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Classification records: integer attributes of label 1 (coarse) and 2
  // (sub), and of multi-integer attributes the label word (coarse) and
  // every value (sub). Object lists: coarse_type and sub_type. Masks: every
  // one of height x stride bytes (sub). A number a level cannot map stays,
  // with Warning "not set <level> type map or map array is too short
  // <length>!\n" (once per number: per pixel for a mask). Other records are
  // skipped with Warning "unsupported output type %d! skip!\n". -1 with
  // Warning "type map is invalid!\n" and nothing changed when a level is
  // unset, else 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  BizClassMap coarse;
  BizClassMap sub;

 private:
  void MapClassification(void* output) const;
  void MapObjectList(void* output) const;
  void MapMask(void* output);

  // The sub level over the 256 byte values; a byte the level cannot map
  // keeps its value and is marked.
  std::array<uint8_t, 256> byte_map_{};
  std::array<uint8_t, 256> byte_missing_{};
};
