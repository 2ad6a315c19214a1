// The business framework's host interface: the creation record of a
// framework handle, the table of entry points a handle is reached through,
// the records the host hands to the registration entries, and the
// framework's process-wide start and stop.
//
// Records with host pointers keep the target's 32-bit word positions; where
// a record is counted in words, the words are pointer-sized on every build.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "records/qvivs_except_cb.h"

// The host's picture record and the mask information of the mask callback.
struct qvvis_pic_v2_tag;
struct qvai_mask_alg_info_tag;

namespace qvpipe {
struct LogWriteCallbackInfo;
}

// The creation record of QVAI_Create, zero-filled by the caller and read
// only while the handle is created.
typedef struct qvai_create_tag {
  uint32_t reserved0[2];
  const char* pipeline_file;  // the pipelines file; must not be null
  uint32_t reserved1;
  // The graph of the pipelines file and the solution whose operator tables
  // serve it; null or empty takes the first solution.
  const char* graph_name;
  uint32_t reserved2;
  int32_t caller_flag;  // the caller sets 1; not read
  uint32_t reserved3[3];
  const char* model_dir;  // holds "model/expand.json"; null skips the expansion
  uint32_t reserved4;
  int32_t max_camera_count;  // negative values count as 0
  int32_t pipe_setting;      // handed to the pipe; negative values count as 0
  int32_t parallel_create;   // 1 forces parallel operator creation
  int32_t disable_lock;      // 1: entries and QVAI_Control run without the handle's mutex
  uint32_t reserved5[16];
} qvai_create_tag;

// The host's result notice (count of results ready) and its release
// callbacks for pictures and data records (an array of items and its count).
typedef int (*qvai_process_data_cb)(void* user_data, unsigned int count);
typedef int (*qvai_release_items_cb)(void* user_data, void** items, int count);

// Callback block of entries 7 and 8, copied whole.
typedef struct qvai_callback_block_tag {
  int32_t size;  // 64 for the data callback
  void* reserved0;
  union {
    qvai_process_data_cb process_data;    // block of entry 7
    qvai_release_items_cb release_frame;  // block of entry 8: pictures
  };
  void* reserved1;
  void* user_data;
  void* reserved2;
  qvai_release_items_cb release_data;  // block of entry 8: data records
  void* reserved3[9];
} qvai_callback_block_tag;

// The host's background task (entry 19): the task, then the completion
// callback when set, run on a framework worker with the user data.
typedef int (*qvai_async_task_fn)(void* user_data);
typedef int (*qvai_async_done_fn)(void* user_data, const char* name);

typedef struct qvai_async_task_func_info_tag {
  void* reserved0[2];
  const char* name;
  void* reserved1;
  qvai_async_task_fn task_func;
  void* reserved2;
  qvai_async_done_fn done_func;  // may be null
  void* reserved3;
  void* user_data;
  void* reserved4[7];
} qvai_async_task_func_info_tag;

// The host's exception callback (entry 13): called on the monitor thread
// with its context and the overrunning task; entry 13 takes the
// registration record, whose first word leads to the host's record.
typedef qvivs_except_cb_fn qvai_except_cb_fn;
typedef qvivs_except_cb_tag qvai_except_cb_tag;
typedef qvivs_except_cb_reg_tag qvai_except_cb_reg_tag;

// Called for each operator input before it enters the graph.
typedef int (*qvai_mask_alg_func_cb)(void* user_data, qvai_mask_alg_info_tag* info);

// The entry table of a framework handle: 64 pointer-sized words, words 20 to
// 63 zero. Every entry takes the table as its first argument.
typedef struct qvai_interface_tag qvai_interface_tag;
struct qvai_interface_tag {
  void* handle_holder;  // the framework's own: reaches the handle's object
  int (*ProcessImage)(qvai_interface_tag* table);  // not implemented: -12
  int (*PutImage)(qvai_interface_tag* table, const qvvis_pic_v2_tag* picture);
  int (*PutMultiImage)(qvai_interface_tag* table, unsigned int count,
                       const qvvis_pic_v2_tag* const* pictures);
  int (*PutData)(qvai_interface_tag* table, const void* data);
  int (*GetQvaiResult)(qvai_interface_tag* table, unsigned int* count, void** results,
                       int* all_taken);
  int (*ReleaseQvaiResult)(qvai_interface_tag* table, int count, void** results);
  int (*RegProcessDataCallBack)(qvai_interface_tag* table, const qvai_callback_block_tag* block);
  int (*RegReleaseFrameCallBack)(qvai_interface_tag* table, const qvai_callback_block_tag* block);
  int (*Debug)(qvai_interface_tag* table, int argc, char** argv);
  int (*GetDetectResult)(qvai_interface_tag* table, unsigned int* count, void** results,
                         int* all_taken);
  int (*ReleaseDetectResult)(qvai_interface_tag* table, int count, void** results);
  int (*RegisterLogWriteCb)(qvai_interface_tag* table,
                            const qvpipe::LogWriteCallbackInfo* registration);
  int (*RegisterExceptionCb)(qvai_interface_tag* table, void* registration);
  int (*GetCustomResult)(qvai_interface_tag* table, unsigned int* count, void** results,
                         int* all_taken);
  int (*ReleaseCustomResult)(qvai_interface_tag* table, int count, void** results);
  int (*PutMultiData)(qvai_interface_tag* table, unsigned int count, const void* const* data);
  int (*ProcessData)(qvai_interface_tag* table, unsigned int* count, void** inputs, void** outputs);
  int (*RegMaskAlgFuncCallBack)(qvai_interface_tag* table, qvai_mask_alg_func_cb callback);
  int (*AsyncProcessTaskFunc)(qvai_interface_tag* table, const qvai_async_task_func_info_tag* task);
  void* reserved[44];
};

// Word positions of the word-counted records hold on every build.
static_assert(sizeof(qvai_interface_tag) == 64 * sizeof(void*), "64 words");
static_assert(offsetof(qvai_interface_tag, AsyncProcessTaskFunc) == 19 * sizeof(void*), "entry 19");
static_assert(sizeof(qvai_callback_block_tag) == 16 * sizeof(void*), "16 words");
static_assert(offsetof(qvai_callback_block_tag, process_data) == 2 * sizeof(void*), "word 2");
static_assert(offsetof(qvai_callback_block_tag, user_data) == 4 * sizeof(void*), "word 4");
static_assert(offsetof(qvai_callback_block_tag, release_data) == 6 * sizeof(void*), "word 6");
static_assert(sizeof(qvai_async_task_func_info_tag) == 16 * sizeof(void*), "16 words");
static_assert(offsetof(qvai_async_task_func_info_tag, name) == 2 * sizeof(void*), "word 2");
static_assert(offsetof(qvai_async_task_func_info_tag, task_func) == 4 * sizeof(void*), "word 4");
static_assert(offsetof(qvai_async_task_func_info_tag, done_func) == 6 * sizeof(void*), "word 6");
static_assert(offsetof(qvai_async_task_func_info_tag, user_data) == 8 * sizeof(void*), "word 8");

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(qvai_create_tag) == 128, "32-bit layout");
static_assert(offsetof(qvai_create_tag, pipeline_file) == 8, "32-bit layout");
static_assert(offsetof(qvai_create_tag, graph_name) == 16, "32-bit layout");
static_assert(offsetof(qvai_create_tag, caller_flag) == 24, "32-bit layout");
static_assert(offsetof(qvai_create_tag, model_dir) == 40, "32-bit layout");
static_assert(offsetof(qvai_create_tag, max_camera_count) == 48, "32-bit layout");
static_assert(offsetof(qvai_create_tag, pipe_setting) == 52, "32-bit layout");
static_assert(offsetof(qvai_create_tag, parallel_create) == 56, "32-bit layout");
static_assert(offsetof(qvai_create_tag, disable_lock) == 60, "32-bit layout");
static_assert(sizeof(qvai_callback_block_tag) == 64, "32-bit layout");
static_assert(sizeof(qvai_async_task_func_info_tag) == 64, "32-bit layout");
#endif

extern "C" {

// Logs the build banner, then takes a reference on the utility SDK. 0, or
// the SDK's failure (logged "ERROR ret:"). Keeps no state: callers count.
// Any thread.
int QVAI_Init(void);
// Logs "Do nothing!" and drops one utility-SDK reference. 0, or the SDK's
// failure (logged); Deadline exceeded (-4, logged, the reference kept) when
// an operator creation given up at its time-out still runs after 30 s.
// Any thread.
int QVAI_DeInit(void);

// Makes a framework handle from the creation record and stores its entry
// table in *out; on failure returns the error and leaves *out unset.
int QVAI_Create(qvai_interface_tag** out, const qvai_create_tag* create);
// Tears a handle down. 0, or the error of the teardown, with the handle kept
// (Deadline exceeded, -4, when counted entries still run after 30 s).
int QVAI_Destroy(qvai_interface_tag* handle);
// Runs one control command on a handle; the handle-less codes (log level,
// camera count of a pipelines file, version text) take any handle, even null.
int QVAI_Control(qvai_interface_tag* handle, int code, void* param);
}
