// The payload record of every packet, shared by the framework, the operator
// calculator and the business framework.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvpipe {

// The frame reference a put attaches to its payload: a copy of the payload's
// head. Its owning shared pointer's deleter counts the frame as released, so
// copies kept by operators keep the frame unreleased.
struct io_ref_s {
  int32_t camera_id = 0;
  uint32_t frame_id = 0;
  int64_t timestamp = 0;
};

// One recorded stage of a frame: the recording thread's kernel id, a value
// and the steady clock in nanoseconds.
struct StageTimePoint {
  int32_t tid = 0;
  int32_t value = 0;
  int64_t time = 0;
};

// The record a packet carries. The framework creates it on the heap and hands
// it to Adopt; it is destroyed (releasing every entry's data) when the last
// packet that refers to it is gone. Every access to the entry list, the name
// set and the time points is made under `mutex`.
class OperatorIO {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<void>>;

  OperatorIO() = default;
  // Copies every field under the source's mutex; the frame reference is
  // shared, not duplicated. The copy has its own mutex.
  OperatorIO(const OperatorIO& other);
  OperatorIO& operator=(const OperatorIO& other);

  // The first two 32-bit words; readers of queued packets rely on that.
  int32_t camera_id = 0;
  int32_t frame_id = 0;
  int64_t timestamp = 0;
  mutable std::mutex mutex;
  std::shared_ptr<io_ref_s> io_ref;
  // Operator types that skip this frame ("all" for every operator).
  std::set<std::string> bypass_op_types;
  // One ordered list: the frame's inputs first, then every operator's outputs
  // appended; a packet's output-index set names the entries that belong to it.
  std::vector<Entry> entries;
  // Names the framework collects for the frame.
  std::map<std::string, int> names;
  // Tracer time points by stage name; recording a stage again overwrites it.
  std::unordered_map<std::string, StageTimePoint> time_points;
};

}  // namespace qvpipe
