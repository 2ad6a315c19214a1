// The text-recognition library's host interface: the exported functions,
// the capability record, the version record and the handle block whose
// words hold the handle's entry points.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "alg_module_log.h"
#include "records/qvivs_except_cb.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvivs_text_records.h"
#include "records/qvvis_pic_v2.h"

#ifdef __cplusplus
extern "C" {
#endif

// The functions the host library shows.
#define QVIVS_VDS_API __attribute__((visibility("default")))

// Results beyond 0 and -1 (-1: refused, nothing changed).
// Busy: no picture slot came free, another schedule-mode-1 call kept the
// handle, or destruction found calls still running, within the limit; or
// the last UnInit found an operator creation still running once the
// framework's stop had waited its limit for it.
#define QVIVS_VDS_ERR_BUSY (-100)
// Destruction took the handle apart but one of its steps failed (logged):
// the handle is gone all the same.
#define QVIVS_VDS_ERR_TEARDOWN (-101)
// A camera detach waited QVIVS_VDS_DETACH_WAIT_MS for that camera's
// pictures to come through and for the host to release its results (logged
// with the results and pictures still out); nothing changed: the camera is
// still attached, and its results (those queued and those that came during
// the wait, or come later) are still the host's to collect.
#define QVIVS_VDS_ERR_TIMEOUT (-102)
// The handle is being destroyed: the entry did nothing.
#define QVIVS_VDS_ERR_DESTROYING (-103)
// The camera is being detached: a call feeding a picture of it, or enabling
// a function for it, did nothing (the pictures stay the host's, none comes
// back through the release-image callback); call again once the detach
// returned. A call under way when the detach begins either answers this,
// having taken nothing, or takes its pictures, and the detach waits for
// them and their results.
#define QVIVS_VDS_ERR_DETACHING (-104)

// How long a camera detach waits for that camera's pictures and results.
#define QVIVS_VDS_DETACH_WAIT_MS 30000

// The deepest graph the pipelines file may ask for ("async_depth"): the
// frames each operator keeps in flight per camera. A handle never has more
// pictures in the graph than its picture slots (64 unless the application
// configuration asks more), and each frame of depth costs about 0.8 MB at
// 31 cameras on the codes graph, so 64 stays within a camera chip's memory.
// CreateHandle refuses a deeper one.
#define QVIVS_VDS_ASYNC_DEPTH_MAX 64

// The smallest pictures ProcessImageMulti takes: every picture is scaled
// for the models, and the scaling takes no side of a YUV 4:2:0 picture
// (QVIVS_COLORSPACE_NV12, NV21, I420) under QVIVS_VDS_PICTURE_MIN_SIDE
// pixels, no 4:2:2 one (I422) narrower than that, and no side of any
// picture under QVIVS_VDS_PICTURE_MIN_SIDE_ANY. The call checks sizes
// only: a picture whose layout a model of the graph cannot convert (the
// codes graph's models read NV12; NV21 is not converted) is taken all the
// same, the model logs its failure and the result comes without objects.
#define QVIVS_VDS_PICTURE_MIN_SIDE 4
#define QVIVS_VDS_PICTURE_MIN_SIDE_ANY 2

// The capability and creation record. Fields are 32-bit; the path pointer
// sits in an 8-byte slot, so the record is the same on every build.
#define QVIVS_VDS_TEXT_CAP_SIZE 720
typedef struct qvivs_vds_text_cap_tag {
  int32_t reserved0;
  int32_t schedule_mode;  // 1: the host collects results inside ProcessImageMulti
  int32_t reserved1[2];
  int32_t max_channel_num;  // cameras, at most 31; written by GetCap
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
  int16_t rect[4];      // left, top, right, bottom in pixels
  int32_t type;         // 70
  uint32_t confidence;  // the detection's score, its float bits
  uint8_t reserved1[104];
} qvivs_vds_post_proc_box_tag;

typedef struct qvivs_vds_post_proc_result_tag {
  uint32_t size;  // 128
  uint32_t reserved0;
  union {
    struct qvvis_pic_v2_tag* picture;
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

// The handle's version record: the version word and the two constant
// version texts (valid for the life of the library).
#define QVIVS_VDS_TEXT_VERSION 0x02020000u
typedef struct qvivs_vds_text_version_tag {
  uint32_t reserved0;
  uint32_t version;
  const char* op_version;
  uint8_t reserved1[24 - 8 - sizeof(void*)];
  const char* lib_version;
} qvivs_vds_text_version_tag;

// The host's callback registrations: the callback, then its user data.
// Process done: a result is waiting; called on a library thread (not in
// schedule mode 1). Collect on another thread or after it returns.
typedef int (*qvivs_vds_process_done_cb)(void* user_data);
// Release image: the pictures are the host's again. It receives the
// library's copies of the slot records (the host's own records for the
// pictures of a call that came back busy); identify them by camera and
// index. Library threads, or the host's thread inside a call.
typedef int (*qvivs_vds_release_image_cb)(void* user_data, struct qvvis_pic_v2_tag** pictures,
                                          int count);
typedef struct qvivs_vds_process_done_reg_tag {
  qvivs_vds_process_done_cb callback;
  void* user_data;
} qvivs_vds_process_done_reg_tag;
typedef struct qvivs_vds_release_image_reg_tag {
  qvivs_vds_release_image_cb callback;
  void* user_data;
} qvivs_vds_release_image_reg_tag;

// Text rules are TbaRule records (records/qvivs_rule_cfg.h). The rule's
// camera is the word qvivs_rule_camera_id reads (subfunc.camera_id, byte 60
// on the target), which shares the word of function pointer
// QVIVS_VDS_RULE_CAMERA_SLOT there, so a rule holds at most that many
// functions; its region (base info, qvivs_vds_rule_base_tag) and first
// function are these records.
#define QVIVS_VDS_RULE_CAMERA_SLOT 9

#define QVIVS_VDS_RULE_FUNC_LINE 0x10001
#define QVIVS_VDS_RULE_FUNC_TEXT 0x1009D
// Every rule function begins with its type and id.
typedef struct qvivs_vds_rule_func_head_tag {
  int32_t reserved0;
  int32_t type;
  int32_t id;
} qvivs_vds_rule_func_head_tag;
typedef struct qvivs_vds_rule_line_func_tag {
  int32_t reserved0;
  int32_t type;  // QVIVS_VDS_RULE_FUNC_LINE
  int32_t id;
  int32_t reserved1;
  int32_t alarm_status;
  int32_t reserved2[36];
  int32_t sensity;
} qvivs_vds_rule_line_func_tag;
typedef struct qvivs_vds_rule_text_func_tag {
  int32_t reserved0;
  int32_t type;  // QVIVS_VDS_RULE_FUNC_TEXT
  int32_t id;
  int32_t reserved1;
  int32_t string_type;
  int32_t min_string_length;
  int32_t max_string_length;
  int32_t significant_digits;
  int32_t every_frame_alarm_flag;
  int32_t obj_disappear_alarm_flag;
  int32_t alarm_threshold_second;
  int32_t repeat_alarm_second;
  int32_t obj_stable_second;
} qvivs_vds_rule_text_func_tag;

// The host's region filter: at most 10 regions of at most 30 points.
#define QVIVS_VDS_REGION_MAX 10
#define QVIVS_VDS_REGION_POINT_MAX 30
typedef struct qvivs_vds_region_tag {
  int32_t point_num;
  qvivs_region_point_t points[QVIVS_VDS_REGION_POINT_MAX];
} qvivs_vds_region_tag;
typedef struct qvivs_vds_region_filter_tag {
  int32_t region_nr;
  qvivs_vds_region_tag regions[QVIVS_VDS_REGION_MAX];
} qvivs_vds_region_filter_tag;

// Algorithm-information types.
#define QVIVS_VDS_ALG_INFO_REGION 0x2002
#define QVIVS_VDS_ALG_INFO_DETACH 0x2006
#define QVIVS_VDS_ALG_INFO_ENABLE_FUNC 0x2014
#define QVIVS_VDS_ALG_INFO_OSD 0x20A0
#define QVIVS_VDS_ALG_INFO_GLOSSARY 0x20AF
#define QVIVS_VDS_ALG_INFO_SIZE 128

// Bytes 8 to 15 of the algorithm-information record as two words.
typedef struct qvivs_vds_alg_info_words_tag {
  int32_t word8;   // OSD: camera
  int32_t word12;  // detach: camera; OSD: timestamp_format
} qvivs_vds_alg_info_words_tag;

// The algorithm-information record; which fields count depends on the type.
typedef struct qvivs_vds_alg_info_tag {
  uint32_t reserved0;
  uint32_t type;
  union {
    qvivs_vds_region_filter_tag* region_filter;  // region filter
    const char* glossary;                        // glossary value
    uint64_t func_type;                          // enable text function
    qvivs_vds_alg_info_words_tag words;
  };
  int32_t word16;            // detach: switch; enable: camera; OSD: timestamp_filter
  int32_t word20;            // enable: disable; glossary: length
  int32_t region_camera_id;  // region filter: camera
  uint8_t reserved1[QVIVS_VDS_ALG_INFO_SIZE - 28];
} qvivs_vds_alg_info_tag;

// Entry points of a handle. Those called with the block take the block,
// those called with block + 1 word take &block->reserved0[0]. Every entry
// may be called from any thread and returns QVIVS_VDS_ERR_DESTROYING while
// the handle is being destroyed; a block that is destroyed
// or not made by the library is refused with -1 (a destroyed block stays
// readable for that). Records passed in are copied or read during the call
// only, unless an entry says otherwise.
struct qvivs_vds_text_handle_tag;
// Feeds up to 32 pictures (copied; the host keeps its records, and gets
// each picture back once through the release-image callback). A picture
// smaller than the models take (QVIVS_VDS_PICTURE_MIN_SIDE) refuses the
// call whole with -1, before anything is taken. Waits a
// bounded time for a free picture slot, which comes back only as results
// are released: collect on another thread or between calls. Busy: the
// pictures not handed over came back through the callback before the call
// returned. In schedule mode 1 (results non-null) the call also waits for
// its pictures' results, written in order; such calls run one at a time.
typedef int (*qvivs_vds_text_process_image_multi_fn)(struct qvivs_vds_text_handle_tag* handle,
                                                     unsigned int count,
                                                     struct qvvis_pic_v2_tag* const* pictures,
                                                     void** results);
typedef int (*qvivs_vds_text_entry_fn)(void* handle_word1, ...);
// Keeps a copy of a camera's post-process registration; its callback runs
// on a library thread with a record the library owns and reuses.
typedef int (*qvivs_vds_text_reg_post_proc_fn)(void* handle_word1,
                                               const qvivs_vds_post_proc_reg_tag* registration);
// Sends `count` (1 or more) rules of one camera; each holds at most
// QVIVS_VDS_RULE_CAMERA_SLOT functions. Blocks on the framework's control.
typedef int (*qvivs_vds_text_update_rule_fn)(void* handle_word1, int count, TbaRule* rules);
// Applies one algorithm-information record; -1 for an unknown type. A
// camera detach drops no result: it waits until every picture of that
// camera that a call took (or, under way when the detach began, takes)
// came through the graph and the host released every result of the
// camera, at most
// QVIVS_VDS_DETACH_WAIT_MS; past that QVIVS_VDS_ERR_TIMEOUT, the camera
// still attached. While it waits the camera's results keep coming to the
// host, and pictures of that camera are refused with QVIVS_VDS_ERR_DETACHING.
// Once it returned 0 no result of the camera comes any more, and its
// pictures held back for their results are back.
typedef int (*qvivs_vds_text_update_alg_fn)(void* handle_word1, qvivs_vds_alg_info_tag* info);
// Destroys the handle: -1 (nothing changed) while the host holds results
// taken with GetResultsV2; results never taken are given back by the call;
// waits for calls running on the block (busy when they outlast the limit)
// and for the pictures to come back; QVIVS_VDS_ERR_TEARDOWN when a step of
// the teardown failed, the handle being gone all the same.
typedef int (*qvivs_vds_text_destroy_fn)(void* handle_word1);
// Runs a debug command; argv is read during the call only.
typedef int (*qvivs_vds_text_debug_fn)(void* handle_word1, int argc, char** argv);
// Registers the exception callback (qvivs_except_cb_reg_tag); the callback
// runs on the library's monitor thread. Always 0 for a live block.
typedef int (*qvivs_vds_text_reg_exception_fn)(void* handle_word1, void* registration,
                                               void* reserved);
// Writes the version word and two texts that live as long as the library.
typedef int (*qvivs_vds_text_get_version_fn)(void* handle_word1,
                                             qvivs_vds_text_version_tag* version);
// Sends the library's log to the host's writer (any thread calls it).
typedef int (*qvivs_vds_text_reg_log_fn)(void* handle_word1,
                                         const alg_basefunc_log_write_cb_s* registration);
// Replace the process-done and release-image callbacks (copied).
typedef int (*qvivs_vds_text_reg_process_done_fn)(struct qvivs_vds_text_handle_tag* handle,
                                                  const qvivs_vds_process_done_reg_tag* reg);
typedef int (*qvivs_vds_text_reg_release_image_fn)(struct qvivs_vds_text_handle_tag* handle,
                                                   const qvivs_vds_release_image_reg_tag* reg);
// Takes done results without waiting: *count in, room in the array; out,
// results given, which the host holds until ReleaseResults. *complete is 1
// when no result was left waiting.
typedef int (*qvivs_vds_text_get_results_fn)(struct qvivs_vds_text_handle_tag* handle, int* count,
                                             struct qvivs_vds_text_result_tag** results,
                                             int* complete);
// Gives results taken with GetResultsV2 back; -1 (nothing released) for a
// result the host does not hold, e.g. one released already.
typedef int (*qvivs_vds_text_release_results_fn)(struct qvivs_vds_text_handle_tag* handle,
                                                 int count,
                                                 struct qvivs_vds_text_result_tag** results);

// The handle block: 116 pointer-sized words (464 bytes on the target). An
// entry at byte offset o of the target's block sits in word o / 4; words
// without an entry stay 0.
#define QVIVS_VDS_TEXT_HANDLE_WORDS 116
typedef struct qvivs_vds_text_handle_tag {
  void* adapter;                                                // word 0
  void* reserved0[6];                                           // words 1-6
  qvivs_vds_text_update_rule_fn UpdateRuleInfo;                 // word 7 (28)
  void* reserved1;                                              // word 8
  qvivs_vds_text_update_alg_fn UpdateAlgorithmInfo;             // word 9 (36)
  void* reserved2[4];                                           // words 10-13
  qvivs_vds_text_destroy_fn DestoryHandle;                      // word 14 (56)
  void* reserved3[3];                                           // words 15-17
  qvivs_vds_text_debug_fn Debug;                                // word 18 (72)
  qvivs_vds_text_reg_exception_fn RegisterExceptionCb;          // word 19 (76)
  qvivs_vds_text_get_version_fn GetVersion;                     // word 20 (80)
  void* reserved4;                                              // word 21
  qvivs_vds_text_reg_post_proc_fn RegisterPostProcCb;           // word 22 (88)
  qvivs_vds_text_reg_log_fn RegisterLogWriteCb;                 // word 23 (92)
  void* reserved5[41];                                          // words 24-64
  qvivs_vds_text_process_image_multi_fn ProcessImageMulti;      // word 65 (260)
  qvivs_vds_text_reg_process_done_fn RegProcessDoneCallBack;    // word 66 (264)
  qvivs_vds_text_reg_release_image_fn RegReleaseImageCallBack;  // word 67 (268)
  void* reserved6[2];                                           // words 68-69
  qvivs_vds_text_release_results_fn ReleaseResults;             // word 70 (280)
  qvivs_vds_text_get_results_fn GetResultsV2;                   // word 71 (284)
  void* reserved7[QVIVS_VDS_TEXT_HANDLE_WORDS - 72];
} qvivs_vds_text_handle_tag;

// Takes a library reference; the first starts the utility SDK and the
// framework. 0 or the failing step's code. Any thread.
QVIVS_VDS_API int QVIVS_VDS_Init(void);
// Drops a reference; the last stops the framework and the utility SDK.
// 0; -1 without a reference, or (nothing changed) for the last one while
// a handle lives; QVIVS_VDS_ERR_BUSY (nothing changed) for the last one
// while an operator creation still runs; or the failing stop's code. Any
// thread.
QVIVS_VDS_API int QVIVS_VDS_UnInit(void);
// Sets (null: clears) the configuration path used when the capability
// record carries none. Always 0.
QVIVS_VDS_API int QVIVS_VDS_SetCfgFile(const char* cfg_path);
// Writes the solution version text into the record. 0, or -1 for null.
QVIVS_VDS_API int QVIVS_VDS_GetVersion(qvivs_vds_version_tag* version);
// Fills the camera count, rule and alert maxima and batch size. 0, -1 for
// null, or the framework's code when the pipelines file cannot be read.
QVIVS_VDS_API int QVIVS_VDS_GetCap(qvivs_vds_text_cap_tag* cap);
// Creates a handle and writes its block to *handle (null when creation
// fails). 0 or an error code (-3 for a pipelines file asking more than 31
// cameras or a depth above QVIVS_VDS_ASYNC_DEPTH_MAX). Needs QVIVS_VDS_Init.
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
static_assert(offsetof(qvivs_vds_text_version_tag, version) == 4, "version word");
static_assert(offsetof(qvivs_vds_text_version_tag, op_version) == 8, "operator version");
static_assert(offsetof(qvivs_vds_text_version_tag, lib_version) == 24, "library version");
static_assert(offsetof(qvivs_vds_rule_func_head_tag, type) == 4, "function type");
static_assert(offsetof(qvivs_vds_rule_func_head_tag, id) == 8, "function id");
static_assert(offsetof(qvivs_vds_rule_line_func_tag, alarm_status) == 16, "alarm status");
static_assert(offsetof(qvivs_vds_rule_line_func_tag, sensity) == 164, "sensity");
static_assert(offsetof(qvivs_vds_rule_text_func_tag, string_type) == 16, "string type");
static_assert(offsetof(qvivs_vds_rule_text_func_tag, obj_stable_second) == 48, "stable second");
static_assert(sizeof(qvivs_vds_region_tag) == 124, "host region");
static_assert(offsetof(qvivs_vds_region_filter_tag, regions) == 4, "host regions");
static_assert(sizeof(qvivs_vds_alg_info_tag) == QVIVS_VDS_ALG_INFO_SIZE, "algorithm info");
static_assert(offsetof(qvivs_vds_alg_info_tag, type) == 4, "type");
static_assert(offsetof(qvivs_vds_alg_info_tag, func_type) == 8, "function type");
static_assert(offsetof(qvivs_vds_alg_info_tag, words) == 8, "words 8 and 12");
static_assert(offsetof(qvivs_vds_alg_info_tag, word16) == 16, "word 16");
static_assert(offsetof(qvivs_vds_alg_info_tag, word20) == 20, "word 20");
static_assert(offsetof(qvivs_vds_alg_info_tag, region_camera_id) == 24, "region camera");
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
static_assert(sizeof(TbaRule) == 184, "32-bit rule record");
static_assert(offsetof(TbaRule, function_info_ptr) + QVIVS_VDS_RULE_CAMERA_SLOT * 4 ==
                  offsetof(TbaRule, subfunc.camera_id),
              "32-bit rule camera");
static_assert(sizeof(qvivs_vds_process_done_reg_tag) == 8, "32-bit registration");
static_assert(offsetof(qvivs_vds_process_done_reg_tag, user_data) == 4, "32-bit registration");
static_assert(sizeof(qvivs_vds_release_image_reg_tag) == 8, "32-bit registration");
static_assert(offsetof(qvivs_vds_text_handle_tag, ProcessImageMulti) == 260, "32-bit layout");
static_assert(offsetof(qvivs_vds_text_handle_tag, GetResultsV2) == 284, "32-bit layout");
#endif
#endif
