// Parameter records of the pipe facade's control commands that name a node,
// a camera's stream indices or a camera to wait for.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace qvpipe {

// Create, destroy, bypass and control of one node's operator or calculator.
struct NodeCtrlParam {
  std::string node_name;
  // Meaning defined by the node's calculator or operator.
  int32_t cmd = 0;
  // The command's own parameter; the operator's create parameter for create.
  void* param = nullptr;
};

// The stream indices of `camera_id` that its operators leave alone.
struct UnoperatedStreamIndexParam {
  int32_t camera_id = 0;
  std::set<int32_t> stream_indices;
};

// Callers may pass a larger record that begins with these members.
struct WaitInOutParam {
  uint32_t reserved = 0;  // not read
  // -1 waits for every camera.
  int32_t camera_id = -1;
};

}  // namespace qvpipe
