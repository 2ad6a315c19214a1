// Stream "per_frame_info": the 128-byte per-frame information record. Most
// readers copy it unread; the text readers follow its chain to the question
// text of a multimodal model: record -> extension -> multimodal block -> text
// record (qvivs_extra_text_tag: bytes and their count, no zero end needed);
// the scene readers its scene record (pSceneType, the host's, may be null).
// Pointers sit in 8-byte slots, the same layout on every build.
#pragma once

#include <stdint.h>

#include "records/qvivs_text_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_PER_FRAME_INFO_SIZE 128

typedef struct qvpipe_vlm_per_frame_tag {
  uint32_t reserved0[2];
  union {
    const qvivs_extra_text_tag* text;
    uint64_t text_slot;
  };
} qvpipe_vlm_per_frame_tag;

typedef struct qvpipe_per_frame_ext_tag {
  uint32_t reserved0[6];
  union {
    const qvpipe_vlm_per_frame_tag* vlm;
    uint64_t vlm_slot;
  };
} qvpipe_per_frame_ext_tag;

// frame_type: 0 normal, 1 last, 2 first. Its word is the record's first:
// nothing else of the record's head is read, and writers fill it there.
#define QVIVS_VDS_FRAME_TYPE_NORMAL 0
#define QVIVS_VDS_FRAME_TYPE_LAST 1
#define QVIVS_VDS_FRAME_TYPE_FIRST 2

typedef struct qvpipe_per_frame_info_tag {
  int32_t frame_type;
  uint8_t reserved0[68];
  union {
    const qvivs_extra_scene_tag* pSceneType;  // scene_type and scene_sub_type
    uint64_t pSceneType_slot;
  };
  uint8_t reserved1[40];
  union {
    const qvpipe_per_frame_ext_tag* ext;
    uint64_t ext_slot;
  };
} qvpipe_per_frame_info_tag;
typedef qvpipe_per_frame_info_tag qvpipe_per_frame_info_t;

// The text at the end of the chain, null when a link is missing.
static inline const qvivs_extra_text_tag* qvpipe_per_frame_text(
    const qvpipe_per_frame_info_t* info) {
  if (info == 0 || info->ext == 0 || info->ext->vlm == 0 || info->ext->vlm->text == 0 ||
      info->ext->vlm->text->text == 0) {
    return 0;
  }
  return info->ext->vlm->text;
}

// The frame's scene record, or null.
static inline const qvivs_extra_scene_tag* qvpipe_per_frame_scene(
    const qvpipe_per_frame_info_t* info) {
  return info == 0 ? 0 : info->pSceneType;
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVPIPE_PER_FRAME_INFO_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_PER_FRAME_INFO_CHECK_ _Static_assert
#endif
QVPIPE_PER_FRAME_INFO_CHECK_(sizeof(qvpipe_per_frame_info_t) == QVPIPE_PER_FRAME_INFO_SIZE,
                             "per-frame record");
QVPIPE_PER_FRAME_INFO_CHECK_(offsetof(qvpipe_per_frame_info_t, frame_type) == 0, "frame type");
QVPIPE_PER_FRAME_INFO_CHECK_(offsetof(qvpipe_per_frame_info_t, pSceneType_slot) == 72, "scene");
QVPIPE_PER_FRAME_INFO_CHECK_(offsetof(qvpipe_per_frame_info_t, ext_slot) == 120, "extension");
QVPIPE_PER_FRAME_INFO_CHECK_(offsetof(qvpipe_per_frame_ext_tag, vlm_slot) == 24, "block");
QVPIPE_PER_FRAME_INFO_CHECK_(offsetof(qvpipe_vlm_per_frame_tag, text_slot) == 8, "text");
#undef QVPIPE_PER_FRAME_INFO_CHECK_
