// "SUBFUNC_SELECT_BOX": reports the boxes of the tracked objects once, after
// the set of track identifiers has stayed unchanged for "wait_frames"
// frames. A new identifier arms the next report; a change flag only restarts
// the count. Tracks in state 3 or 4 (ended) take no part. Between reports
// the output is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_payload_records.h"

namespace subfunc_retail {

class SubfuncSelectBox : public FuncBase {
 public:
  static constexpr int32_t kMaxObjects = 64;
  static constexpr int32_t kResultKind = 0;
  static constexpr int32_t kDefaultWaitFrames = 10;

  // "alg_params": "wait_frames" (integer). 0; -12003 for a text that is not
  // JSON (wait frames unchanged).
  int ReadConfig(std::string config) override;
  // A zeroed "func_out" record of result kind 0 with room for 64 objects.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0; -2 for a stream of another kind, several "ot_out" streams, or a
  // frame without "ot_out" input or "func_out" output (state and output
  // unchanged). Reports at most 64
  // boxes, with one warning.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

  int32_t wait_frames() const { return wait_frames_; }

 private:
  void TrackFrame(const qvpipe_output_mot_fused_t& tracks);
  void Report(const qvpipe_output_mot_fused_t& tracks, qvpipe_output_func_ocr_t* out);

  int32_t wait_frames_ = kDefaultWaitFrames;
  int32_t stable_frames_ = 0;
  bool reported_ = false;
  // Sorted, unique: the identifiers of the last frame, and the next set
  // (kept to reuse its storage).
  std::vector<int32_t> previous_ids_;
  std::vector<int32_t> frame_ids_;
};

}  // namespace subfunc_retail
