// Parameter records of the pipe facade's control commands that name a node,
// a camera's stream indices or a camera to wait for, and the records of an
// operator node's own commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qvpipe {

class OperatorIO;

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

// Node control commands of an operator node.
enum CustomizeOpCommand : uint32_t {
  CMD_PIPE_CTRL_OP_IO_LOG_CB = 1,
  CMD_PIPE_CTRL_OP_IO_LOG = 2,
  CMD_PIPE_CTRL_OP_UNENABLE_CAMERA = 3,
  CMD_PIPE_CTRL_OP_ENABLE_CAMERA = 4,
  CMD_PIPE_CTRL_OP_TRACER = 6,
  CMD_PIPE_CTRL_OP_NNRUNTIME = 7,
  CMD_PIPE_CTRL_OP_BYPASS = 10,
};

// On entry `text` holds the full name of the entry, on return its JSON
// text; 0 when the data cannot be written.
using OpIOLogCbFunc = int (*)(std::string& text, const void* data);

// Node command 1's parameter.
struct OpIOLogCbParam {
  OpIOLogCbFunc cb_func;
};

// Node command 10's parameter.
struct BypassCameraParam {
  bool enable = false;
  int32_t camera_id = -1;  // -1: every camera
};

// The operator command that hands back cached records for emission.
constexpr int32_t kOpControlFlushCacheOut = 34;

// Command 34's parameter: two words of the operator's own, the frame record
// the cache belongs to (words 2 and 3, an 8-byte slot on every build), then
// the records the operator's control entry fills.
struct FlushCacheOutParam {
  int32_t words[2] = {0, 0};
  union {
    const void* frame;
    uint64_t frame_slot = 0;
  };
  std::vector<std::shared_ptr<OperatorIO>>* outputs = nullptr;
};
static_assert(offsetof(FlushCacheOutParam, frame) == 8, "frame record in words 2 and 3");
static_assert(offsetof(FlushCacheOutParam, outputs) == 16, "outputs after four words");

}  // namespace qvpipe
