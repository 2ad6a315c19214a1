#include "packet/operator_io.h"

namespace qvpipe {

// The assignment copies every field under both locks; this object's own
// lock is new and uncontended.
OperatorIO::OperatorIO(const OperatorIO& other) { *this = other; }

OperatorIO& OperatorIO::operator=(const OperatorIO& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex, other.mutex);
  camera_id = other.camera_id;
  frame_id = other.frame_id;
  timestamp = other.timestamp;
  io_ref = other.io_ref;
  bypass_op_types = other.bypass_op_types;
  entries = other.entries;
  names = other.names;
  time_points = other.time_points;
  return *this;
}

}  // namespace qvpipe
