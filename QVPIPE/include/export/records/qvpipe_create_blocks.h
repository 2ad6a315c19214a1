// Creation parameter blocks: the opaque record an operator's create entry
// receives. The application fills one block per operator from the
// operator's creation document; the operator modules read it by position.
//
// Integers are 32-bit little-endian. Every pointer sits in an 8-byte slot
// (the address in the first bytes, the rest zero), so the layout is the same
// on every build; sizes and offsets are asserted on both. Readers use
// sizeof/offsetof. Bytes no field names stay zero.
#pragma once

#include <stdint.h>

#include "qvop_nnx_platform_config.h"
#include "records/qvpipe_scene_block.h"

#ifdef __cplusplus
extern "C" {
#endif

// Most blocks share this size. The mot block takes twice as much because it embeds the 128-byte
// initial record, which the tba block only points to.
#define QVPIPE_CREATE_BLOCK_SIZE 128
#define QVPIPE_CREATE_MOT_BLOCK_SIZE 256
#define QVPIPE_CREATE_BASE_SIZE 128
#define QVPIPE_CREATE_INIT_PARAM_SIZE 128
// Kept in step with the byte size above: 32 words of 4 bytes make 128. Changing one without the
// other stops the build at the initial record's size assertion.
#define QVPIPE_CREATE_INIT_PARAM_WORDS 32
#define QVPIPE_CREATE_TBA_CAPABILITY_SIZE 128
#define QVPIPE_CREATE_MOTA_PARAM_SIZE 128
// The calibration blocks are reached through void pointers and have no struct here, so these three
// numbers are the only statement of their sizes. No assertion below covers them, and the compiler
// cannot notice a buffer that is too small.
#define QVPIPE_CREATE_CALIB0_SIZE 608
#define QVPIPE_CREATE_CALIB1_SIZE 84
#define QVPIPE_CREATE_CALIB2_SIZE 136

// The base part every block points to (the base tag is also a block of its
// own for some operator categories).
typedef struct qvpipe_create_base_tag {
  // Doubles as a presence mark. A reader that finds 0 here knows that the base object was not
  // read, even though the block's base pointer may be set.
  uint32_t size;  // 128 once the document's base object was read, else 0
  uint32_t reserved0;
  int32_t max_obj_num;
  int32_t max_frame_depth;  // output records the operator may keep in flight
  // The union reserves 8 bytes whatever the pointer width. A 32-bit build that stores through the
  // pointer member writes only the first 4, so the slot has to be zero beforehand for the upper
  // half to stay zero.
  union {
    char* model_path;  // NUL-terminated directory of the operator's files
    uint64_t model_path_slot;
  };
  union {
    char* cfg_file_name;  // NUL-terminated, relative to model_path
    uint64_t cfg_file_name_slot;
  };
  union {
    // The layout checks below fix where this slot lies, not the size of the record it leads to.
    // That record's layout is kept by its own header.
    qvop_nnx_platform_config_t* platform_config_ptr;  // 128 bytes, or null
    uint64_t platform_config_slot;
  };
  union {
    qvpipe_scene_block_t* scene;  // 256 bytes, or null
    uint64_t scene_slot;
  };
  // Four words and four slots take 16 + 32 = 48 bytes, and these 80 fill the record up to 128. A
  // new field has to be carved from the start of this array so that earlier offsets and the total
  // stay put.
  uint8_t reserved1[80];
} qvpipe_create_base_tag;

// Initial record of the tba and mot blocks: 32 words whose meaning belongs
// to the operators reading them.
typedef struct qvpipe_create_init_param_s {
  // Stored as plain words so that the layout stays independent of which operator reads it. The mot
  // block holds this record by value and the tba block by pointer, so a change of size would move
  // the mot block's later fields.
  int32_t word[QVPIPE_CREATE_INIT_PARAM_WORDS];
} qvpipe_create_init_param_t;

typedef struct qvpipe_create_tba_capability_s {
  // A zero here tells an unfilled record from one whose limits were really given as 0.
  uint32_t size;  // 128 when the document names a capability
  uint32_t reserved0;
  int32_t max_ruleno;
  int32_t max_alarmno;
  int32_t max_od_objno;
  int32_t max_ot_objno;
  uint8_t reserved1[104];
} qvpipe_create_tba_capability_t;

typedef struct qvpipe_create_mota_param_s {
  uint32_t size;  // 128 when the document names a mota object
  // Follows the size word directly, at offset 4. The capability record has a reserved word in that
  // place, so its first value comes at 8, and the two records cannot be read with the same
  // offsets.
  int32_t obj_class_num;
  int32_t max_det_obj_num;
  int32_t max_trk_obj_num;
  int32_t max_active_trk_obj_num;
  int32_t sensity;
  uint8_t reserved0[104];
} qvpipe_create_mota_param_t;

// A block whose only content is its base part.
#define QVPIPE_CREATE_PLAIN_BLOCK_(struct_name, type_name) \
  typedef struct struct_name {                             \
    uint32_t size;                                         \
    uint32_t reserved0;                                    \
    union {                                                \
      qvpipe_create_base_tag* base;                        \
      uint64_t base_slot;                                  \
    };                                                     \
    uint8_t reserved1[112];                                \
  } type_name

// Each use makes a distinct type with the same 128 bytes: 8 for the two words, 8 for the base
// slot, 112 reserved. The macro leaves out the final semicolon, which the use supplies. A type
// added to this list also needs a line in the check list at the end of the header, since nothing
// ties the two lists together.
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_oc_tag, qvpipe_create_oc_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_sp_tag, qvpipe_create_sp_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_keypoint_tag, qvpipe_create_keypoint_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_tba_pre_filter_tag, qvpipe_create_tba_pre_filter_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_func_ocr_tag, qvpipe_create_func_ocr_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_cache_tag, qvpipe_create_cache_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_os_tag, qvpipe_create_os_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_tu_tag, qvpipe_create_tu_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rpc_tag, qvpipe_create_rpc_tag);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_ig_tag, qvpipe_create_ig_tag);
// From here on the struct tag ends in _s and the typedef in _t, whereas the entries above use one
// name for both. Code that forward-declares one of these structs has to use the tag; the checks
// below use the typedef.
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_func_s, qvpipe_create_rsi_func_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_os_s, qvpipe_create_rsi_os_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_tile_generate_s, qvpipe_create_rsi_tile_generate_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_cd_s, qvpipe_create_rsi_cd_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_match_s, qvpipe_create_rsi_match_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_obj_location_s, qvpipe_create_rsi_obj_location_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_tile_select_s, qvpipe_create_rsi_tile_select_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_tile_compose_s, qvpipe_create_rsi_tile_compose_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_vector_region_transform_s,
                           qvpipe_create_rsi_vector_region_transform_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_vector_dissolve_s,
                           qvpipe_create_rsi_vector_dissolve_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_rsi_vector_overlay_s, qvpipe_create_rsi_vector_overlay_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_uav_calibrate_s, qvpipe_create_uav_calibrate_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_uav_image_buffer_s, qvpipe_create_uav_image_buffer_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_uav_vo_s, qvpipe_create_uav_vo_t);
QVPIPE_CREATE_PLAIN_BLOCK_(qvpipe_create_uav_dom_s, qvpipe_create_uav_dom_t);
#undef QVPIPE_CREATE_PLAIN_BLOCK_

// Starts like a base-only block, with the base slot at offset 8, and then uses the first 4 of the
// bytes reserved there for one value. 16 + 4 + 108 gives the same 128 bytes.
typedef struct qvpipe_create_od_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    qvpipe_create_base_tag* base;
    uint64_t base_slot;
  };
  int32_t sensity;
  uint8_t reserved1[108];
} qvpipe_create_od_tag;

// Field for field the same layout as the od block above, yet a separate type, so a change to one
// does not carry over to the other.
typedef struct qvpipe_md_create_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    qvpipe_create_base_tag* base;
    uint64_t base_slot;
  };
  int32_t sensity;
  uint8_t reserved1[108];
} qvpipe_md_create_tag;

typedef struct qvpipe_create_tba_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    // Takes offset 8, where the od, md, c3d and base-only blocks keep their base slot. Code that
    // reads the base at a fixed offset 8 would therefore pick up the initial record here; the tba
    // base is at 16.
    qvpipe_create_init_param_t* init_param;
    uint64_t init_param_slot;
  };
  union {
    qvpipe_create_base_tag* base;
    uint64_t base_slot;
  };
  union {
    qvpipe_create_tba_capability_t* pcapability;
    uint64_t pcapability_slot;
  };
  uint8_t reserved1[96];
} qvpipe_create_tba_tag;

typedef struct qvpipe_create_mot_tag {
  uint32_t size;  // 256
  // Uses the second word, which the other operator blocks leave reserved.
  int32_t sln_type;
  // Being held by value, it pushes the base slot to 4 + 4 + 128 = 136, against 8 or 16 in the
  // other blocks. It also has no null state: unfilled words simply read as zero.
  qvpipe_create_init_param_t init_param;  // embedded, not a pointer
  union {
    qvpipe_create_base_tag* base;
    uint64_t base_slot;
  };
  union {
    qvpipe_create_mota_param_t* mota_param;
    uint64_t mota_param_slot;
  };
  // The fields before this end at 136 + 8 + 8 = 152, and 104 more bytes give 256.
  uint8_t reserved0[104];
} qvpipe_create_mot_tag;

typedef struct qvpipe_create_c3d_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    qvpipe_create_base_tag* base;
    uint64_t base_slot;
  };
  union {
    // Untyped, so the reader has to rely on the agreed size. The three slots follow the base at
    // offsets 16, 24 and 32, in the same order as the fill functions of the calibration handle.
    void* calib0;  // QVPIPE_CREATE_CALIB0_SIZE bytes
    uint64_t calib0_slot;
  };
  union {
    void* calib1;  // QVPIPE_CREATE_CALIB1_SIZE bytes
    uint64_t calib1_slot;
  };
  union {
    void* calib2;  // QVPIPE_CREATE_CALIB2_SIZE bytes
    uint64_t calib2_slot;
  };
  uint8_t reserved1[88];
} qvpipe_create_c3d_tag;

// The calibration handle supplied by the host: of it only the three fill
// functions are used, each called with the handle and the block it fills.
typedef int (*qvpipe_cali_fill_func_t)(void* handle, void* block);

#define QVPIPE_CALI_HANDLE_SIZE 288

// Only the tail of the host's record is described. The first 264 bytes are skipped over, so that
// the three function slots land at 264, 272 and 280 and the whole comes to 288.
typedef struct qvpipe_cali_handle_s {
  uint8_t reserved0[264];
  union {
    // The call passes no length, so the block handed over must already have the full size of its
    // kind: 608 bytes for this function, 84 and 136 for the next two. Swapping two of the
    // functions would still compile, as they share one type.
    qvpipe_cali_fill_func_t fill_calib0;
    uint64_t fill_calib0_slot;
  };
  union {
    qvpipe_cali_fill_func_t fill_calib1;
    uint64_t fill_calib1_slot;
  };
  union {
    qvpipe_cali_fill_func_t fill_calib2;
    uint64_t fill_calib2_slot;
  };
} qvpipe_cali_handle_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
// C++ and C11 spell the compile-time check differently; the macro lets one list of checks serve
// both, with offsetof coming from the matching header.
#define QVPIPE_CREATE_BLOCKS_CHECK_ static_assert
#else
#include <stddef.h>
#define QVPIPE_CREATE_BLOCKS_CHECK_ _Static_assert
#endif
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_create_base_tag) == QVPIPE_CREATE_BASE_SIZE, "base");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_base_tag, max_obj_num) == 8, "max_obj_num");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_base_tag, max_frame_depth) == 12, "depth");
// Checked through the 64-bit member of the union. The pointer member shares its offset, so the one
// check covers both.
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_base_tag, model_path_slot) == 16, "model path");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_base_tag, cfg_file_name_slot) == 24, "cfg file");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_base_tag, platform_config_slot) == 32,
                            "platform configuration");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_base_tag, scene_slot) == 40, "scene");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_create_init_param_t) == QVPIPE_CREATE_INIT_PARAM_SIZE,
                            "initial record");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_create_tba_capability_t) ==
                                QVPIPE_CREATE_TBA_CAPABILITY_SIZE,
                            "capability");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_tba_capability_t, max_ruleno) == 8, "rules");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_tba_capability_t, max_alarmno) == 12, "alarms");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_tba_capability_t, max_od_objno) == 16, "od");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_tba_capability_t, max_ot_objno) == 20, "ot");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_create_mota_param_t) == QVPIPE_CREATE_MOTA_PARAM_SIZE,
                            "mota");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mota_param_t, obj_class_num) == 4, "classes");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mota_param_t, max_det_obj_num) == 8, "det");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mota_param_t, max_trk_obj_num) == 12, "trk");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mota_param_t, max_active_trk_obj_num) == 16,
                            "active");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mota_param_t, sensity) == 20, "sensity");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_create_od_tag) == QVPIPE_CREATE_BLOCK_SIZE, "od");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_od_tag, base_slot) == 8, "od base");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_od_tag, sensity) == 16, "od sensity");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_md_create_tag) == QVPIPE_CREATE_BLOCK_SIZE, "md");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_md_create_tag, base_slot) == 8, "md base");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_md_create_tag, sensity) == 16, "md sensity");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_create_tba_tag) == QVPIPE_CREATE_BLOCK_SIZE, "tba");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_tba_tag, init_param_slot) == 8, "tba init");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_tba_tag, base_slot) == 16, "tba base");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_tba_tag, pcapability_slot) == 24, "tba cap");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_create_mot_tag) == QVPIPE_CREATE_MOT_BLOCK_SIZE, "mot");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mot_tag, sln_type) == 4, "mot sln_type");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mot_tag, init_param) == 8, "mot init");
// 136 and 144 depend on the embedded initial record being exactly 128 bytes.
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mot_tag, base_slot) == 136, "mot base");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_mot_tag, mota_param_slot) == 144, "mot mota");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_create_c3d_tag) == QVPIPE_CREATE_BLOCK_SIZE, "c3d");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_c3d_tag, base_slot) == 8, "c3d base");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_c3d_tag, calib0_slot) == 16, "calib0");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_c3d_tag, calib1_slot) == 24, "calib1");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_create_c3d_tag, calib2_slot) == 32, "calib2");
QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(qvpipe_cali_handle_t) == QVPIPE_CALI_HANDLE_SIZE, "cali");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_cali_handle_t, fill_calib0_slot) == 264, "calib0 fn");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_cali_handle_t, fill_calib1_slot) == 272, "calib1 fn");
QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(qvpipe_cali_handle_t, fill_calib2_slot) == 280, "calib2 fn");
// Every block that holds only its base part.
#define QVPIPE_CREATE_PLAIN_CHECK_(type_name)                                                     \
  QVPIPE_CREATE_BLOCKS_CHECK_(sizeof(type_name) == QVPIPE_CREATE_BLOCK_SIZE, #type_name " size"); \
  QVPIPE_CREATE_BLOCKS_CHECK_(offsetof(type_name, base_slot) == 8, #type_name " base")
// Expands to a size check and a base-offset check, with the type's name in the message, so a
// failed build shows which block is wrong. The list has to name the typedefs made by the macro
// above; a type left out compiles unchecked.
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_oc_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_sp_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_keypoint_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_tba_pre_filter_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_func_ocr_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_cache_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_os_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_tu_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rpc_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_ig_tag);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_func_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_os_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_tile_generate_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_cd_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_match_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_obj_location_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_tile_select_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_tile_compose_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_vector_region_transform_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_vector_dissolve_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_rsi_vector_overlay_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_uav_calibrate_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_uav_image_buffer_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_uav_vo_t);
QVPIPE_CREATE_PLAIN_CHECK_(qvpipe_create_uav_dom_t);
#undef QVPIPE_CREATE_PLAIN_CHECK_
#undef QVPIPE_CREATE_BLOCKS_CHECK_
