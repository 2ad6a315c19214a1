#include "algorithms/frame_follow_up.h"

#include <cstring>

#include "records/qvpipe_per_frame_info.h"

static_assert(sizeof(item_record128_t) == sizeof(qvpipe_per_frame_info_t),
              "the item keeps the whole per-frame information");

const frame_follow_up_t* frame_follow_up(const item_in_t& item) {
  // The item holds a byte copy: read it through a record of its own so the
  // pointer slot is aligned.
  qvpipe_per_frame_info_t info;
  std::memcpy(&info, item.frame_info.bytes, sizeof(info));
  if (info.ext == nullptr) return nullptr;
  // The text readers see a text record at the block's byte 8; the
  // prompt-driven readers see the follow-up payloads there.
  return reinterpret_cast<const frame_follow_up_t*>(info.ext->vlm);
}
