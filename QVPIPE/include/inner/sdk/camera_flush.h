// Flushing cameras out of a running pipe and waiting until their frames are
// released: the flush command, the all-cameras flush that de-initialisation
// also runs, the flush of listed cameras and the wait for received frames to
// equal released ones.
//
// The waits have no limit: they end only while the graph runs and releases
// frames on its workers. They block the calling thread in 10 ms or 50 ms
// steps and never hold the facade mutex while sleeping or flushing.
#pragma once

#include <functional>
#include <memory>

#include "sdk/camera_admission.h"
#include "sdk/frame_accounting.h"
#include "sdk/qvpipe_control_param.h"
#include "util/flush_param.h"
#include "util/status.h"

namespace qvpipe {

class CameraFlush {
 public:
  // Hands a flush request to every node of the graph.
  using GraphFlush = std::function<Status(const FlushParam&)>;

  // The debug tables a long wait prints now and then (log only).
  struct Tables {
    std::function<void()> input_que;
    std::function<void()> frame_cnt;
    std::function<void()> using_packet;
  };

  // Keeps the pointers; the caller keeps the objects alive while it calls.
  CameraFlush(CameraAdmission* admission, const FrameAccounting* accounting,
              GraphFlush graph_flush);

  // Enters flushing for `param`'s cameras (all for an empty set), waits for
  // their frames when `wait_release` is set, then leaves flushing. Sets the
  // record's `flush_flag`. Null: QVPIPE_RET_CHECK "nullptr != param"; a graph
  // flush failure is returned and the cameras stay refused.
  Status Flush(FlushParam* param);

  // Refuses every put until all received frames are released, flushing the
  // graph on each pass. A graph flush failure is returned and puts stay
  // refused until a later call completes.
  Status FlushAllCamera();

  // Refuses puts of `param.camera_ids` until each camera that ever put has
  // its frames released. A graph flush failure is returned and the cameras
  // stay refused until a later call completes.
  Status FlushSomeCamera(const FlushParam& param);

  // Waits until received equals released, in total (camera -1) or for one
  // camera (at once when it never put). Puts go on meanwhile. Null:
  // QVPIPE_RET_CHECK "param".
  Status WaitInOutEqual(const WaitInOutParam* param) const;

  // Tables printed on every 10th pass of the flushes; none until set. Not
  // while a flush runs.
  void SetTables(Tables tables) { tables_ = std::move(tables); }

  // The loops' pass counters are process-wide and never reset by the loops;
  // tests restart them to know which pass logs.
  static void ResetPassCountersForTest();

 private:
  // Released is read before received: both only grow, so equal readings in
  // that order mean no frame was in flight at the second reading.
  bool AllReleased(int32_t* recv, int32_t* release) const;
  // False when the camera never put a frame.
  bool CameraCounts(int32_t camera_id, int32_t* recv, int32_t* release) const;

  CameraAdmission* const admission_;
  const FrameAccounting* const accounting_;
  const GraphFlush graph_flush_;
  Tables tables_;
};

}  // namespace qvpipe
