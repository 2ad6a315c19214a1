// The host's custom parameters of one pipe, applied before the per-camera
// expansion of its graph configuration.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qvpipe {

struct CustomizeParam {
  // Replaces the graph's max_camera_count when above 0.
  int32_t max_camera_count = 0;
  // Replaces the graph's async_depth when above 0.
  int32_t async_depth = 0;
  // Instance count by operator type; multi-camera operators only.
  std::map<std::string, int32_t> instance_cnt;
};

}  // namespace qvpipe
