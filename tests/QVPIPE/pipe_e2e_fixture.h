// A two-camera pipeline driven through the pipe facade as the business
// framework drives it: the pipelines file "e2e" (det per camera, cls on two
// camera groups, rec for all cameras), one operator table per operator type
// whose entries count their calls, frames built as a host builds them, and a
// collector for what the output callback sees.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calculator/operator_registry.h"
#include "instance/calculator/customize_op.h"
#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qv_test/temp_dir.h"

namespace qvpipe_test {
namespace e2e {

// The pipelines file: three operator nodes in a line. `graph_keys` adds keys
// to the graph object (each with a leading comma).
inline std::string PipelinesText(const std::string& graph_keys = "") {
  return R"({"graph": [{"graph_name": "e2e", "business_op_name": "e2e_business",
    "max_camera_count": 2, "input_stream": ["frame"], "output_stream": ["result"])" +
         graph_keys + R"(, "node": [
    {"name": "det", "calculator": "CustomizeOp", "input_stream": ["frame"],
     "output_stream": ["det_out"], "operator_options": {"type": "t_det", "op_category": "alg",
     "input_name": ["frame"], "output_name": ["det.box"]}},
    {"name": "cls", "calculator": "CustomizeOp", "input_stream": ["det_out"],
     "output_stream": ["cls_out"], "operator_options": {"type": "t_cls", "op_category": "alg",
     "support_multicam": true, "camera_expand_set": {"expand_cnt": 2, "group_set": [1, 1]},
     "input_name": ["det.box"], "output_name": ["cls.label"]}},
    {"name": "rec", "calculator": "CustomizeOp", "input_stream": ["cls_out"],
     "output_stream": ["result"], "operator_options": {"type": "t_rec", "op_category": "alg",
     "support_multicam": true, "input_name": ["cls.label"], "output_name": ["rec.text"]}}]}]})";
}

inline std::string WritePipelines(const qv_test::TempDir& dir, const std::string& graph_keys = "") {
  return dir.Write("e2e_pipelines.json", PipelinesText(graph_keys));
}

// What every entry of a frame holds: the node that made it (the host's
// "frame" entry names "host"), the camera and the frame id it was made for.
struct Mark {
  std::string node;
  int32_t camera_id = -1;
  int32_t frame_id = -1;
};

// Frees of the host's "frame" entries, by camera and frame id: a payload
// destroyed twice would count twice, one never destroyed not at all.
class FrameFrees {
 public:
  void Count(int32_t camera_id, int32_t frame_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frees_[{camera_id, frame_id}];
    changed_.notify_all();
  }
  int Of(int32_t camera_id, int32_t frame_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = frees_.find({camera_id, frame_id});
    return found == frees_.end() ? 0 : found->second;
  }
  // Frees of the camera's frames by frame id.
  std::map<int32_t, int> OfCamera(int32_t camera_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<int32_t, int> frees;
    for (const auto& entry : frees_) {
      if (entry.first.first == camera_id) frees[entry.first.second] = entry.second;
    }
    return frees;
  }
  int Total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (const auto& entry : frees_) total += entry.second;
    return total;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frees_.clear();
  }
  // Waits until `total` frees were counted; false after 60 s.
  bool WaitTotal(int total) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      int sum = 0;
      for (const auto& entry : frees_) sum += entry.second;
      return sum >= total;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::pair<int32_t, int32_t>, int> frees_;
};

inline FrameFrees& HostFrameFrees() {
  static FrameFrees frees;
  return frees;
}

// A frame as the host puts it: a fresh payload holding one "frame" entry,
// with camera and frame id and the next process-wide timestamp.
inline qvpipe::Packet HostFrame(int32_t camera_id, int32_t frame_id) {
  const qvpipe::Timestamp timestamp = qvpipe::Timestamp::NextGlobal();
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = camera_id;
  io->frame_id = frame_id;
  io->timestamp = timestamp.Value();
  std::shared_ptr<Mark> mark(new Mark{"host", camera_id, frame_id}, [](Mark* freed) {
    HostFrameFrees().Count(freed->camera_id, freed->frame_id);
    delete freed;
  });
  io->entries.emplace_back("frame", std::move(mark));
  return qvpipe::Adopt(io).SetTimestamp(timestamp).SetCameraId(camera_id).SetFrameId(
      static_cast<uint32_t>(frame_id));
}

// Calls of one operator type's entries.
struct OpCalls {
  std::atomic<int> init{0};
  std::atomic<int> create{0};
  std::atomic<int> control{0};
  std::atomic<int> process{0};
  std::atomic<int> frames{0};
  std::atomic<int> destroy{0};
  std::atomic<int> deinit{0};
  // Control commands by the node that received them.
  std::mutex mutex;
  std::vector<std::pair<std::string, int32_t>> controls;
};

// The handle an operator's create makes: the node name it was created for.
struct OpHandle {
  std::string node;
};

// Runs before every frame an operator processes; the stress and flush tests
// hold or slow operators with it. Set it only while no graph runs.
using ProcessHook = std::function<void(const std::string& node, const Mark& input)>;

enum OpKind { kDet = 0, kCls = 1, kRec = 2, kOpKinds = 3 };

inline const char* OpType(int kind) {
  static const char* const kTypes[kOpKinds] = {"t_det", "t_cls", "t_rec"};
  return kTypes[kind];
}
inline const char* OpInput(int kind) {
  static const char* const kInputs[kOpKinds] = {"frame", "det.box", "cls.label"};
  return kInputs[kind];
}
inline const char* OpOutput(int kind) {
  static const char* const kOutputs[kOpKinds] = {"det.box", "cls.label", "rec.text"};
  return kOutputs[kind];
}

inline OpCalls& CallsOf(int kind) {
  static std::array<OpCalls, kOpKinds> calls;
  return calls[static_cast<size_t>(kind)];
}
inline ProcessHook& HookOf(int kind) {
  static std::array<ProcessHook, kOpKinds> hooks;
  return hooks[static_cast<size_t>(kind)];
}

// One table per operator type: distinct entry addresses, so the registry
// keeps the types apart.
template <int Kind>
struct TestOperator {
  static int32_t Init() {
    ++CallsOf(Kind).init;
    return 0;
  }
  // The create parameter is the node's name (a std::string).
  static int32_t Create(void** handle, void* parameter) {
    ++CallsOf(Kind).create;
    if (parameter == nullptr) return -1;
    *handle = std::make_unique<OpHandle>(OpHandle{*static_cast<std::string*>(parameter)}).release();
    return 0;
  }
  static int32_t Control(void* handle, int32_t command, void*) {
    OpCalls& calls = CallsOf(Kind);
    ++calls.control;
    std::lock_guard<std::mutex> lock(calls.mutex);
    calls.controls.emplace_back(static_cast<OpHandle*>(handle)->node, command);
    return 0;
  }
  // One result per frame naming this node and the camera and frame id of
  // the input; a frame without its input fails the call.
  static int32_t Process(void* handle, void* input, void* output) {
    ++CallsOf(Kind).process;
    const std::string& node = static_cast<OpHandle*>(handle)->node;
    auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
    auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
    int32_t result = 0;
    for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
      auto found = inputs[i].find(OpInput(Kind));
      if (found == inputs[i].end() || found->second == nullptr) {
        result = -1;
        continue;
      }
      const Mark& in = *static_cast<const Mark*>(found->second.get());
      if (HookOf(Kind)) HookOf(Kind)(node, in);
      outputs[i][OpOutput(Kind)] = std::make_shared<Mark>(Mark{node, in.camera_id, in.frame_id});
      ++CallsOf(Kind).frames;
    }
    return result;
  }
  static int32_t Destroy(void* handle) {
    ++CallsOf(Kind).destroy;
    std::unique_ptr<OpHandle> owned(static_cast<OpHandle*>(handle));
    return 0;
  }
  static int32_t Deinit() {
    ++CallsOf(Kind).deinit;
    return 0;
  }
  static qvpipe::OperatorFunc Table() {
    qvpipe::OperatorFunc table{};
    table.init = Init;
    table.create = Create;
    table.control = Control;
    table.process = Process;
    table.destroy = Destroy;
    table.deinit = Deinit;
    return table;
  }
};

// The func_table of the facade's initialisation.
inline std::map<std::string, qvpipe::OperatorFunc> FuncTable() {
  return {{OpType(kDet), TestOperator<kDet>::Table()},
          {OpType(kCls), TestOperator<kCls>::Table()},
          {OpType(kRec), TestOperator<kRec>::Table()}};
}

// Clears every count, hook and the frees; call while no pipe runs.
inline void ResetOperators() {
  for (int kind = 0; kind < kOpKinds; ++kind) {
    OpCalls& calls = CallsOf(kind);
    calls.init = calls.create = calls.control = calls.process = calls.frames = 0;
    calls.destroy = calls.deinit = 0;
    std::lock_guard<std::mutex> lock(calls.mutex);
    calls.controls.clear();
  }
  for (int kind = 0; kind < kOpKinds; ++kind) HookOf(kind) = nullptr;
  HostFrameFrees().Clear();
}

// What the output callback saw of one packet. The callback keeps no part of
// the packet: a kept payload would hold its frame unreleased.
struct Delivered {
  int32_t camera_id = -1;
  int32_t frame_id = -1;
  std::vector<std::string> names;  // the payload's entry names in order
  std::vector<Mark> marks;         // the entries' contents (empty mark for null)
};

class OutputCollector {
 public:
  void Add(const qvpipe::Packet& packet) {
    Delivered seen;
    seen.camera_id = packet.camera_id();
    seen.frame_id = static_cast<int32_t>(packet.frame_id());
    {
      const qvpipe::OperatorIO& io = packet.Get<qvpipe::OperatorIO>();
      std::lock_guard<std::mutex> io_lock(io.mutex);
      for (const qvpipe::OperatorIO::Entry& entry : io.entries) {
        seen.names.push_back(entry.first);
        seen.marks.push_back(entry.second ? *static_cast<const Mark*>(entry.second.get()) : Mark());
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_.push_back(std::move(seen));
    changed_.notify_all();
  }
  std::vector<Delivered> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_.size();
  }
  // Waits until `predicate` holds over the deliveries; false after 60 s.
  bool WaitFor(const std::function<bool(const std::vector<Delivered>&)>& predicate) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return predicate(delivered_); });
  }
  bool WaitCount(size_t count) {
    return WaitFor([count](const std::vector<Delivered>& all) { return all.size() >= count; });
  }

  // The facade's output_cb.
  static void OnOutput(std::shared_ptr<void> user, const qvpipe::Packet& packet) {
    static_cast<OutputCollector*>(user.get())->Add(packet);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> delivered_;
};

// Counts and keeps the texts that reach the facade's error_cb.
struct ErrorCollector {
  std::mutex mutex;
  std::vector<std::string> texts;

  static void OnError(std::shared_ptr<void> user, const std::string& text) {
    auto* self = static_cast<ErrorCollector*>(user.get());
    std::lock_guard<std::mutex> lock(self->mutex);
    self->texts.push_back(text);
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex);
    return texts;
  }
};

}  // namespace e2e
}  // namespace qvpipe_test
