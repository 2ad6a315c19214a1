/*
 * Reports the tracked boxes of a scene once, after they have stayed unchanged for wait_frames_
 * frames. Process first lets TrackFrame compare the frame's live track ids with those of the
 * previous frame and update the stable count, then calls Report when the count is high enough and
 * nothing has been reported since the last new id. The ids, the count and the reported flag carry
 * over between calls, so frames must arrive in order.
 */
#include "subfunc_retail/subfunc_select_box.h"

#include <algorithm>
#include <limits>

#include "alg_params.h"
#include "func_record.h"
#include "ocr_func_log.h"
#include "stream_lookup.h"

namespace subfunc_retail {

namespace {

constexpr int32_t kEndedState = 3;
constexpr int32_t kLostState = 4;

int32_t TrackCount(const qvpipe_output_mot_fused_t& tracks) {
  return tracks.entries == nullptr ? 0 : std::max(tracks.obj_num, 0);
}

// The track of entry i when it takes part (not ended), else null.
const qvpipe_mot_object_t* LiveTrack(const qvpipe_output_mot_fused_t& tracks, int32_t i) {
  const qvpipe_mot_object_t* track = tracks.entries[i].object;
  if (track == nullptr || track->state == kEndedState || track->state == kLostState) {
    return nullptr;
  }
  return track;
}

}  // namespace

int SubfuncSelectBox::ReadConfig(std::string config) {
  rapidjson::Document document;
  const rapidjson::Value* params = nullptr;
  const int ret = ParseAlgParams(config, &document, &params);
  if (params == nullptr) return ret;
  TakeAlgParamAnyInt(*params, "wait_frames", &wait_frames_);
  return 0;
}

void* SubfuncSelectBox::AllocOutputMem() { return NewFuncRecord(kResultKind, kMaxObjects); }

int SubfuncSelectBox::ReleaseOutputMem(void* record) {
  FreeFuncRecord(static_cast<qvpipe_output_func_ocr_t*>(record));
  return 0;
}

void SubfuncSelectBox::TrackFrame(const qvpipe_output_mot_fused_t& tracks) {
  const int32_t count = TrackCount(tracks);
  bool changed = false;
  frame_ids_.clear();
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_mot_object_t* track = LiveTrack(tracks, i);
    if (track == nullptr) continue;
    if (track->change_flag != 0) changed = true;
    // Ids are compared with the previous frame only: after 4, 9 a frame with 4, 9, 12 counts as
    // changed and allows another report, while a frame with just 4 does neither.
    if (!std::binary_search(previous_ids_.begin(), previous_ids_.end(), track->track_id)) {
      changed = true;
      reported_ = false;
    }
    // Insertion at the lower bound keeps the list sorted, which the binary search needs on the
    // next frame, and repeated ids are skipped.
    const auto at = std::lower_bound(frame_ids_.begin(), frame_ids_.end(), track->track_id);
    if (at == frame_ids_.end() || *at != track->track_id) frame_ids_.insert(at, track->track_id);
  }
  previous_ids_.swap(frame_ids_);
  // The count includes ended tracks, so a frame holding only those still adds to the stable
  // frames.
  if (count == 0 || changed) {
    stable_frames_ = 0;
  } else if (stable_frames_ < std::numeric_limits<int32_t>::max()) {
    ++stable_frames_;
  }
}

void SubfuncSelectBox::Report(const qvpipe_output_mot_fused_t& tracks,
                              qvpipe_output_func_ocr_t* out) {
  const int32_t count = TrackCount(tracks);
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    const qvpipe_mot_object_t* track = LiveTrack(tracks, i);
    if (track == nullptr) continue;
    if (written == kMaxObjects) {
      OCR_FUNC_LOGW("func_out is full (%d objects), the rest of the frame is dropped\n",
                    kMaxObjects);
      break;
    }
    qvpipe_func_ocr_object_t& box = out->objects[written++];
    box.rect = track->rect;
    box.coarse_type = track->coarse_type;
    box.source_info = track;
  }
  out->obj_num = written;
}

int SubfuncSelectBox::Process(const qvpipe::OperatorDataMap& input,
                              qvpipe::OperatorDataMap& output) {
  void* in_record = nullptr;
  void* out_record = nullptr;
  if (!FindSingleStream(input, "ot_out", OtherKinds::kRefused, &in_record) ||
      !FindSingleStream(output, "func_out", OtherKinds::kRefused, &out_record)) {
    return -2;
  }
  const auto* tracks = static_cast<const qvpipe_output_mot_fused_t*>(in_record);
  auto* out = static_cast<qvpipe_output_func_ocr_t*>(out_record);
  if (tracks == nullptr || out == nullptr) {
    OCR_FUNC_LOGE("frame without %s record!\n", tracks == nullptr ? "ot_out" : "func_out");
    return -2;
  }
  TrackFrame(*tracks);
  out->obj_num = 0;
  // With wait_frames_ 3, an id first seen in frame 1 sets the count to 0; frames 2, 3 and 4 raise
  // it to 3, and frame 4 is reported. A value of 0 or less reports without waiting.
  if (stable_frames_ >= wait_frames_ && !reported_) {
    Report(*tracks, out);
    reported_ = true;
  }
  return 0;
}

}  // namespace subfunc_retail
