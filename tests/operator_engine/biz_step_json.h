// A business step's ReadParams on a JSON text, for the step tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "business_steps/biz_base.h"
#include "rapidjson/document.h"

namespace biz_test {

// Parses `json` (a parse error fails the test) and returns ReadParams'
// result.
inline int32_t ReadStepJson(BizBASE& step, const char* json) {
  rapidjson::Document doc;
  doc.Parse(json);
  EXPECT_FALSE(doc.HasParseError()) << json;
  return step.ReadParams(doc);
}

}  // namespace biz_test
