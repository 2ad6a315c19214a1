// The platform configuration the chip's image path reads: a valid record of
// the usual platform type with the given scaler unit id (negative: no
// scaler unit).
#pragma once

#include <cstdint>
#include <cstring>

#include "qvop_nnx_platform_config.h"

namespace qv_test {

inline qvop_nnx_platform_config_t ScalerPlatform(int32_t divp_id) {
  qvop_nnx_platform_config_t p;
  std::memset(&p, 0, sizeof(p));
  p.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  p.platform_type = 39;
  p.divp_id = divp_id;
  return p;
}

}  // namespace qv_test
