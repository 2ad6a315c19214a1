// BizSERVICETYPE: stamps the configured service type into every frame
// output record, so later stages know which service the results serve.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizSERVICETYPE : public BizBASE {
 public:
  // "service_type" through the logged integer reader (absent or of another
  // type: the value stays). 0.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Writes service_type into the service word of the records of output
  // types 1, 9, 2, 3 and 29; other types are left alone with Warning
  // "unsupported output type %d! skip!\n", null entries silently. 0.
  int32_t PostProcessWithQvpipe(std::vector<void*>& outputs) override;

  int32_t service_type = 0;
};
