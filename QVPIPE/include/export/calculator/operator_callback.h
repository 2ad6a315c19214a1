// The callbacks a host registers on operator nodes through the pipe facade:
// before and after an operator's process entry, and around every operator
// API call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "packet/packet.h"

namespace qvpipe {

// One frame's named inputs or outputs of an operator.
using OperatorDataMap = std::unordered_map<std::string, std::shared_ptr<void>>;

// Operator API events of the OP_API callback.
enum OpApiType : int32_t {
  OP_INIT = 0,
  OP_CREATE = 1,
  OP_PROCESS = 2,
  OP_CONTROL = 3,
  OP_DESTROY = 4,
  OP_DEINIT = 5,
};

struct OpApiInfo {
  int32_t api = 0;
  int32_t when = 0;  // 0 before the call into the operator, 1 after
  std::string op_name;
  std::string op_type;
  std::string info;
};

enum OperatorCbType : int32_t { PRE_PROCESS = 0, POST_PROCESS = 1, OP_API = 2 };

// The PRE_PROCESS callback may hand back other inputs in `result`.
using PreProcessCbFunc = void (*)(std::shared_ptr<void> user, std::vector<OperatorDataMap>& inputs,
                                  std::vector<OperatorDataMap>& result);
using PostProcessCbFunc = void (*)(std::shared_ptr<void> user, const Packet& packet);
using OpApiCbFunc = void (*)(std::shared_ptr<void> user, OpApiInfo& info);

// A registered callback: the function and the user object handed back to it
// as its first argument.
template <typename Func>
struct OperatorCbEntry {
  Func func = nullptr;
  std::shared_ptr<void> user;
};

using PreProcessCbMap = std::map<std::string, OperatorCbEntry<PreProcessCbFunc>>;
using PostProcessCbMap = std::map<std::string, OperatorCbEntry<PostProcessCbFunc>>;
using OpApiCbMap = std::map<std::string, OperatorCbEntry<OpApiCbFunc>>;

}  // namespace qvpipe
