// Flushing cameras out of a running pipe and waiting until their frames are
// released: the flush command, the all-cameras flush that de-initialisation
// also runs, the flush of listed cameras and the wait for received frames to
// equal released ones.
//
// The waits have no limit while the graph runs: frames are released on its
// workers. Once the graph has recorded an error, frames it still holds are
// released only when its run ends, so every flush and wait returns that
// error instead of waiting. The waits block the calling thread in 10 ms or
// 50 ms steps and never hold the facade mutex while sleeping or flushing.
//
// Flush requests may overlap: each refuses puts of its own cameras and ends
// only its own refusal, and the input handlers flush the cameras of every
// request in progress.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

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
  // The graph's recorded errors as one status; OK while there are none.
  using RunError = std::function<Status()>;

  // The debug tables a long wait prints now and then (log only).
  struct Tables {
    std::function<void()> input_que;
    std::function<void()> frame_cnt;
    std::function<void()> using_packet;
  };

  // Keeps the pointers; the caller keeps the objects alive while it calls.
  // Without `run_error` no graph error ends a wait.
  CameraFlush(CameraAdmission* admission, const FrameAccounting* accounting, GraphFlush graph_flush,
              RunError run_error = nullptr);

  // Enters flushing for `param`'s cameras (all for an empty set), waits for
  // their frames when `wait_release` is set, then leaves flushing for them.
  // Sets the record's `flush_flag`. Null: QVPIPE_RET_CHECK "nullptr != param";
  // a graph flush failure or a graph error is returned, the cameras stay
  // refused and the handlers are not told to leave.
  Status Flush(FlushParam* param);

  // Refuses every put until all received frames are released, flushing the
  // graph on each pass. A graph flush failure or a graph error is returned
  // and puts stay refused until a later call completes.
  Status FlushAllCamera();

  // Refuses puts of `param.camera_ids` until each camera that ever put has
  // its frames released. A graph flush failure or a graph error is returned
  // and the cameras stay refused until a later call for them completes.
  Status FlushSomeCamera(const FlushParam& param);

  // Waits until received equals released, in total (camera -1) or for one
  // camera (at once when it never put). Puts go on meanwhile. Null:
  // QVPIPE_RET_CHECK "param"; a graph error is returned.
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
  Status CheckRunError() const;

  // The handlers' flushing state is that of the requests in progress; each
  // graph flush sends it whole, so one request's end cannot end another's.
  // Adds the request's cameras and sends the state.
  Status EnterGraphFlushing(const std::set<int32_t>& cameras, bool wait_release);
  // Sends the state with `cameras` added for this send only: a wait's pass
  // drops what reached the queues after the last flush.
  Status FlushGraphAgain(const std::set<int32_t>& cameras, bool wait_release);
  // Takes the request's cameras off; `send`: sends what is left (leaving
  // flushing once no request is in progress).
  Status LeaveGraphFlushing(const std::set<int32_t>& cameras, bool send);
  // Under graph_mutex_: the record of the requests in progress plus `extra`
  // (nothing extra for null).
  FlushParam GraphStateLocked(const std::set<int32_t>* extra, bool wait_release) const;

  CameraAdmission* const admission_;
  const FrameAccounting* const accounting_;
  const GraphFlush graph_flush_;
  const RunError run_error_;
  Tables tables_;
  // Serialises the graph flushes of this facade with the state they send.
  std::mutex graph_mutex_;
  // Requests in progress by camera (CameraAdmission::kAllCameras for all).
  std::map<int32_t, int32_t> graph_flushing_;
};

}  // namespace qvpipe
