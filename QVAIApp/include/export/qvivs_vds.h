// The text-recognition library's host interface: the exported functions,
// the capability record, the version record and the handle block whose
// words hold the handle's entry points.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/qvivs_text_records.h"
#include "records/qvvis_pic_v2.h"

#ifdef __cplusplus
extern "C" {
#endif

// The functions the host library shows.
#define QVIVS_VDS_API __attribute__((visibility("default")))

// The capability and creation record. Fields are 32-bit; the path pointer
// sits in an 8-byte slot, so the record is the same on every build.
#define QVIVS_VDS_TEXT_CAP_SIZE 720
typedef struct qvivs_vds_text_cap_tag {
  int32_t reserved0;
  int32_t schedule_mode;  // 1: the host collects results inside ProcessImageMulti
  int32_t reserved1[2];
  int32_t max_channel_num;  // cameras; written by GetCap
  int32_t max_rule_num;     // written by GetCap
  int32_t alert_num;        // alert records per result; below 1 means 50
  uint8_t reserved2[548 - 28];
  int32_t rel_coordinate;  // 1: positions in 1/1024 of the picture
  int32_t chip_id;
  uint8_t reserved3[672 - 556];
  int32_t batch_size;  // written by GetCap
  uint8_t reserved4[712 - 676];
  union {
    const char* cfg_file;  // the configuration file, or null
    uint64_t cfg_file_slot;
  };
} qvivs_vds_text_cap_tag;

// The version record. Only the solution version text is written.
#define QVIVS_VDS_VERSION_SIZE 520
#define QVIVS_VDS_VERSION_TEXT_SIZE 128
typedef struct qvivs_vds_version_tag {
  uint8_t reserved0[136];
  char solution_version[QVIVS_VDS_VERSION_TEXT_SIZE];
  uint8_t reserved1[QVIVS_VDS_VERSION_SIZE - 264];
} qvivs_vds_version_tag;

// The result slot handed to the host: a copy of the framework's result,
// then the slot's own alert storage and the camera of the result.
typedef struct qvivs_vds_text_result_tag {
  qvivs_detect_result_tag result;
  qvivs_result_alert_tag* own_alerts;  // alert number records; enable_sp only
  int32_t camera_id;                   // -1 while the slot is idle
} qvivs_vds_text_result_tag;

// Boxes of a chosen detection operator for one picture, handed to the
// host's post-process callback. The adapter owns and reuses the record.
#define QVIVS_VDS_POST_PROC_BOX_MAX 32
typedef struct qvivs_vds_post_proc_box_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  int16_t rect[4];  // left, top, right, bottom in pixels
  int32_t type;     // 70
  uint32_t confidence;  // the detection's score, its float bits
  uint8_t reserved1[104];
} qvivs_vds_post_proc_box_tag;

typedef struct qvivs_vds_post_proc_result_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    qvvis_pic_v2_tag* picture;
    uint64_t picture_slot;
  };
  union {
    qvivs_vds_post_proc_box_tag* boxes;  // QVIVS_VDS_POST_PROC_BOX_MAX entries
    uint64_t boxes_slot;
  };
  int32_t box_num;
  uint8_t reserved1[100];
} qvivs_vds_post_proc_result_tag;

typedef int (*qvivs_vds_post_proc_cb)(void* user_data, qvivs_vds_post_proc_result_tag* result,
                                      int reserved);
// The host's post-process registration of one camera (copied).
typedef struct qvivs_vds_post_proc_reg_tag {
  union {
    void* user_data;
    uint64_t user_data_slot;
  };
  union {
    qvivs_vds_post_proc_cb callback;
    uint64_t callback_slot;
  };
  uint32_t reserved0[2];
  int32_t camera_id;
  uint8_t reserved1[100];
} qvivs_vds_post_proc_reg_tag;

// Entry points of a handle. Those called with the block find the adapter in
// its first word; those called with block + 1 word find it one word before.
struct qvivs_vds_text_handle_tag;
typedef int (*qvivs_vds_text_process_image_multi_fn)(struct qvivs_vds_text_handle_tag* handle,
                                                     unsigned int count,
                                                     qvvis_pic_v2_tag* const* pictures,
                                                     void** results);
typedef int (*qvivs_vds_text_entry_fn)(void* handle_word1, ...);
typedef int (*qvivs_vds_text_block_entry_fn)(struct qvivs_vds_text_handle_tag* handle, ...);
typedef int (*qvivs_vds_text_reg_post_proc_fn)(void* handle_word1,
                                               const qvivs_vds_post_proc_reg_tag* registration);
// Takes done results: *count in, room in the array; out, results given.
// *complete is 1 when no result was left waiting.
typedef int (*qvivs_vds_text_get_results_fn)(struct qvivs_vds_text_handle_tag* handle, int* count,
                                             struct qvivs_vds_text_result_tag** results,
                                             int* complete);
// Gives results taken with GetResultsV2 back.
typedef int (*qvivs_vds_text_release_results_fn)(struct qvivs_vds_text_handle_tag* handle,
                                                 int count,
                                                 struct qvivs_vds_text_result_tag** results);

// The handle block: 116 pointer-sized words (464 bytes on the target). An
// entry at byte offset o of the target's block sits in word o / 4; words
// without an entry stay 0.
#define QVIVS_VDS_TEXT_HANDLE_WORDS 116
typedef struct qvivs_vds_text_handle_tag {
  void* adapter;                                            // word 0
  void* reserved0[6];                                       // words 1-6
  qvivs_vds_text_entry_fn UpdateRuleInfo;                   // word 7 (28)
  void* reserved1;                                          // word 8
  qvivs_vds_text_entry_fn UpdateAlgorithmInfo;              // word 9 (36)
  void* reserved2[4];                                       // words 10-13
  qvivs_vds_text_entry_fn DestoryHandle;                    // word 14 (56)
  void* reserved3[3];                                       // words 15-17
  qvivs_vds_text_entry_fn Debug;                            // word 18 (72)
  qvivs_vds_text_entry_fn RegisterExceptionCb;              // word 19 (76)
  qvivs_vds_text_entry_fn GetVersion;                       // word 20 (80)
  void* reserved4;                                          // word 21
  qvivs_vds_text_reg_post_proc_fn RegisterPostProcCb;       // word 22 (88)
  qvivs_vds_text_entry_fn RegisterLogWriteCb;               // word 23 (92)
  void* reserved5[41];                                      // words 24-64
  qvivs_vds_text_process_image_multi_fn ProcessImageMulti;  // word 65 (260)
  qvivs_vds_text_block_entry_fn RegProcessDoneCallBack;     // word 66 (264)
  qvivs_vds_text_block_entry_fn RegReleaseImageCallBack;    // word 67 (268)
  void* reserved6[2];                                       // words 68-69
  qvivs_vds_text_release_results_fn ReleaseResults;         // word 70 (280)
  qvivs_vds_text_get_results_fn GetResultsV2;               // word 71 (284)
  void* reserved7[QVIVS_VDS_TEXT_HANDLE_WORDS - 72];
} qvivs_vds_text_handle_tag;

// Takes a library reference; the first starts the utility SDK and the
// framework. 0 or the failing step's code. Any thread.
QVIVS_VDS_API int QVIVS_VDS_Init(void);
// Drops a reference; the last stops the framework and the utility SDK.
// 0; -1 without a reference; or the failing stop's code. Any thread.
QVIVS_VDS_API int QVIVS_VDS_UnInit(void);
// Sets (null: clears) the configuration path used when the capability
// record carries none. Always 0.
QVIVS_VDS_API int QVIVS_VDS_SetCfgFile(const char* cfg_path);
// Writes the solution version text into the record. 0, or -1 for null.
QVIVS_VDS_API int QVIVS_VDS_GetVersion(qvivs_vds_version_tag* version);
// Fills the camera count, rule and alert maxima and batch size. 0, or -1
// for null.
QVIVS_VDS_API int QVIVS_VDS_GetCap(qvivs_vds_text_cap_tag* cap);
// Creates a handle and writes its block to *handle (null when creation
// fails). 0 or an error code. Needs QVIVS_VDS_Init.
QVIVS_VDS_API int QVIVS_VDS_CreateHandle(qvivs_vds_text_handle_tag** handle,
                                         qvivs_vds_text_cap_tag* cap);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(qvivs_vds_text_cap_tag) == QVIVS_VDS_TEXT_CAP_SIZE, "capability record");
static_assert(offsetof(qvivs_vds_text_cap_tag, schedule_mode) == 4, "schedule mode");
static_assert(offsetof(qvivs_vds_text_cap_tag, max_channel_num) == 16, "channels");
static_assert(offsetof(qvivs_vds_text_cap_tag, max_rule_num) == 20, "rules");
static_assert(offsetof(qvivs_vds_text_cap_tag, alert_num) == 24, "alerts");
static_assert(offsetof(qvivs_vds_text_cap_tag, rel_coordinate) == 548, "relative coordinates");
static_assert(offsetof(qvivs_vds_text_cap_tag, chip_id) == 552, "chip id");
static_assert(offsetof(qvivs_vds_text_cap_tag, batch_size) == 672, "batch size");
static_assert(offsetof(qvivs_vds_text_cap_tag, cfg_file_slot) == 712, "path");
static_assert(sizeof(qvivs_vds_post_proc_box_tag) == 128, "box");
static_assert(offsetof(qvivs_vds_post_proc_box_tag, rect) == 8, "rect");
static_assert(offsetof(qvivs_vds_post_proc_box_tag, type) == 16, "type");
static_assert(offsetof(qvivs_vds_post_proc_box_tag, confidence) == 20, "confidence");
static_assert(sizeof(qvivs_vds_post_proc_result_tag) == 128, "post-process result");
static_assert(offsetof(qvivs_vds_post_proc_result_tag, picture_slot) == 8, "picture");
static_assert(offsetof(qvivs_vds_post_proc_result_tag, boxes_slot) == 16, "boxes");
static_assert(offsetof(qvivs_vds_post_proc_result_tag, box_num) == 24, "box count");
static_assert(sizeof(qvivs_vds_post_proc_reg_tag) == 128, "post-process registration");
static_assert(offsetof(qvivs_vds_post_proc_reg_tag, callback_slot) == 8, "callback");
static_assert(offsetof(qvivs_vds_post_proc_reg_tag, camera_id) == 24, "camera");
static_assert(sizeof(qvivs_vds_version_tag) == QVIVS_VDS_VERSION_SIZE, "version record");
static_assert(offsetof(qvivs_vds_version_tag, solution_version) == 136, "version text");
static_assert(sizeof(qvivs_vds_text_handle_tag) == QVIVS_VDS_TEXT_HANDLE_WORDS * sizeof(void*),
              "handle block");
static_assert(offsetof(qvivs_vds_text_handle_tag, UpdateRuleInfo) == 7 * sizeof(void*), "28");
static_assert(offsetof(qvivs_vds_text_handle_tag, UpdateAlgorithmInfo) == 9 * sizeof(void*), "36");
static_assert(offsetof(qvivs_vds_text_handle_tag, DestoryHandle) == 14 * sizeof(void*), "56");
static_assert(offsetof(qvivs_vds_text_handle_tag, Debug) == 18 * sizeof(void*), "72");
static_assert(offsetof(qvivs_vds_text_handle_tag, GetVersion) == 20 * sizeof(void*), "80");
static_assert(offsetof(qvivs_vds_text_handle_tag, RegisterPostProcCb) == 22 * sizeof(void*), "88");
static_assert(offsetof(qvivs_vds_text_handle_tag, RegisterLogWriteCb) == 23 * sizeof(void*), "92");
static_assert(offsetof(qvivs_vds_text_handle_tag, ProcessImageMulti) == 65 * sizeof(void*), "260");
static_assert(offsetof(qvivs_vds_text_handle_tag, GetResultsV2) == 71 * sizeof(void*), "284");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(qvivs_vds_text_result_tag) == 164, "32-bit result slot");
static_assert(offsetof(qvivs_vds_text_result_tag, own_alerts) == 156, "32-bit result slot");
static_assert(offsetof(qvivs_vds_text_result_tag, camera_id) == 160, "32-bit result slot");
static_assert(sizeof(qvivs_vds_text_handle_tag) == 464, "32-bit handle block");
static_assert(offsetof(qvivs_vds_text_handle_tag, ProcessImageMulti) == 260, "32-bit layout");
static_assert(offsetof(qvivs_vds_text_handle_tag, GetResultsV2) == 284, "32-bit layout");
#endif
#endif
