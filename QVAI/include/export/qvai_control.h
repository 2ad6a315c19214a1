// Control codes of QVAI_Control and their parameter records.
//
// The records keep the target's 32-bit word positions: a word is 32 bits
// and a pointer takes one word there. On 64-bit builds the pointer fields
// grow and the fields after them move, so callers fill records by name and
// take sizes with sizeof; the word positions are asserted where pointers
// are 4 bytes. Words nobody reads are reserved; callers zero-fill records.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct qvai_interface_tag;

// Command codes (32-bit signed).
enum QvaiCtrlCmd : int32_t {
  QVAI_CTRL_GET_ASYNC_DEPTH = 0x8010,
  QVAI_CTRL_SET_FLUSH = 0x8011,
  QVAI_CTRL_ATTACH_CAMERA = 0x8012,
  QVAI_CTRL_ENABLE_CAMERA = 0x8013,
  QVAI_CTRL_DETACH_CAMERA = 0x8014,
  QVAI_CTRL_SET_LOG_LEVEL = 0x8015,
  QVAI_CTRL_GET_MAX_CAMERA_CNT = 0x8016,
  QVAI_CTRL_GET_GRAPH_CAMERA_CNT = 0x8017,
  QVAI_CTRL_REG_RESULT_CB = 0x8018,
  QVAI_CTRL_SET_EXTRACT_FRAME_PARAM = 0x8019,
  QVAI_CTRL_GET_VERSION_STRING = 0x801a,
  QVAI_CTRL_SET_ASYNC_DEPTH = 0x10001,
  QVAI_CTRL_CREATE_OPS = 0x10002,
  QVAI_CTRL_SET_GPU_ID = 0x10003,
  QVAI_CTRL_GET_CONF_PATH = 0x10004,
  QVAI_CTRL_SET_FRAME_CFG_CB = 0x10005,
  QVAI_CTRL_OP_ALG_LIST = 0x10007,
  QVAI_CTRL_GET_OP_TYPES = 0x10008,
  QVAI_CTRL_GET_OP_TYPES_BY_CMD = 0x10009,
  QVAI_CTRL_SET_CALI_PTR = 0x1000a,
  QVAI_CTRL_GET_OP_INFO = 0x1000b,
  QVAI_CTRL_SET_FRAME_PRE_PROC_CB = 0x1000c,
};

// The block size callers write into word 0 of the records they send.
#define QVAI_CTRL_BLOCK_SIZE 64

// 0x8010, 0x8017: the parameter is a pointer to one int32_t that receives
// the value.

// 0x8011.
typedef struct qvai_ctrl_flush_tag {
  uint32_t reserved0[2];
  int32_t mode;       // 0 full flush, 1 operator flush only
  int32_t camera_id;  // -1: all cameras
  uint32_t reserved1[12];
} qvai_ctrl_flush_tag;

// 0x8012, 0x8013, 0x8014 (0x8014 reads no enable flag).
typedef struct qvai_ctrl_camera_tag {
  uint32_t reserved0[3];
  int32_t camera_id;
  int32_t enable;
  uint32_t reserved1[11];
} qvai_ctrl_camera_tag;

// 0x8015.
typedef struct qvai_ctrl_log_level_tag {
  uint32_t reserved0[2];
  int32_t level;
  uint32_t reserved1[13];
} qvai_ctrl_log_level_tag;

// 0x8016.
typedef struct qvai_ctrl_max_camera_cnt_tag {
  int32_t size;  // QVAI_CTRL_BLOCK_SIZE; not read
  uint32_t reserved0;
  const char* pipeline_file;
  uint32_t reserved1;
  int32_t* camera_count;  // receives the count
  uint32_t reserved2[11];
} qvai_ctrl_max_camera_cnt_tag;

// 0x8018: the parameter is a pointer to a std::vector of these. The
// callback gets the user data, the registration's operator type and the
// operator's output entries.
typedef std::pair<std::string, std::shared_ptr<void>> qvai_result_entry_t;
typedef int (*qvai_result_cb_t)(void* user_data, const std::string& op_type,
                                const std::vector<qvai_result_entry_t>& entries);
typedef struct business_result_cfg_cb_t {
  qvai_result_cb_t callback;
  void* user_data;
  std::string op_type;
} business_result_cfg_cb_t;

// 0x8019.
typedef struct qvai_extract_frame_param_tag {
  int32_t size;  // QVAI_CTRL_BLOCK_SIZE; not read
  uint32_t reserved0;
  const char* op_type;  // null: empty text
  uint32_t reserved1;
  int32_t camera_id;  // -1: every camera in the input camera set
  int32_t enable;     // non-zero: on
  int32_t in_cnt;
  int32_t out_cnt;
  uint32_t reserved2[8];
} qvai_extract_frame_param_tag;

// 0x801a.
typedef struct qvai_ctrl_version_string_tag {
  uint32_t reserved0[2];
  const char* version;  // receives the text; valid for the process
  uint32_t reserved1[13];
} qvai_ctrl_version_string_tag;

// 0x10001 (async depth), 0x10003 (device id).
typedef struct qvai_ctrl_value_tag {
  uint32_t reserved0[2];
  int32_t value;
  uint32_t reserved1[13];
} qvai_ctrl_value_tag;

// 0x10004.
#define QVAI_CONF_PATH_BUFFER_SIZE 512
typedef struct qvai_ctrl_conf_path_tag {
  uint32_t reserved0[2];
  char* path;  // at least QVAI_CONF_PATH_BUFFER_SIZE bytes, zero-filled
  uint32_t reserved1[2];
  int32_t found;  // receives 1 when a path was written, else 0
  uint32_t reserved2[10];
} qvai_ctrl_conf_path_tag;

// 0x10005: the per-frame callback fills the map with the frame's extra
// inputs; 0 is success.
typedef std::map<std::string, std::shared_ptr<void>> qvai_frame_cfg_map_t;
typedef int (*qvai_frame_cfg_cb_t)(void* user_data, const void* record,
                                   qvai_frame_cfg_map_t* entries);
typedef struct qvai_ctrl_frame_cfg_cb_tag {
  qvai_frame_cfg_cb_t callback;
  void* user_data;
} qvai_ctrl_frame_cfg_cb_tag;

// 0x1000c: the callback takes the record and the input distribution being
// built (a qvai::InputDistribution).
typedef int (*qvai_frame_pre_proc_cb_t)(void* user_data, const void* record, void* distribution);
typedef struct qvai_ctrl_frame_pre_proc_cb_tag {
  qvai_frame_pre_proc_cb_t callback;
  void* user_data;
} qvai_ctrl_frame_pre_proc_cb_tag;

// 0x10008.
typedef struct qvai_ctrl_get_op_types_tag {
  uint32_t reserved0[2];
  const void* op_types;  // receives the business operator's type table
  uint32_t reserved1[13];
} qvai_ctrl_get_op_types_tag;

// 0x10009.
typedef struct qvai_ctrl_op_types_by_cmd_tag {
  uint32_t reserved0[2];
  const int32_t* cmd;
  uint32_t reserved1;
  const std::set<std::string>* op_types;  // receives the set
  uint32_t reserved2[11];
} qvai_ctrl_op_types_by_cmd_tag;

// 0x1000a.
typedef struct qvai_ctrl_cali_ptr_tag {
  uint32_t reserved0[7];
  void* cali_ptr;
  uint32_t reserved1[8];
} qvai_ctrl_cali_ptr_tag;

// The operator list of 0x10007: operator type -> action.
#define QVAI_OP_ALG_CREATE 2
#define QVAI_OP_ALG_DESTROY 3
typedef std::map<std::string, int> qvai_op_alg_list_t;

// The common record: 0x10007 (param: a qvai_op_alg_list_t; the type set is
// not read), 0x1000b (param: the map that receives the answer) and every
// operator command (param: the command's own parameter, not null).
typedef struct qvai_ctrl_common_tag {
  int32_t camera_id;  // -1: all cameras
  std::set<std::string> op_types;
  void* param;
} qvai_ctrl_common_tag;

// The mask information handed to the mask callback (entry 18), one per
// framework handle: the callback writes the names of the operators the
// input must skip.
// One data entry of the input as the mask callback sees it.
typedef struct qvai_mask_entry_tag {
  const char* name;
  void* data;
} qvai_mask_entry_tag;

#define QVAI_MASK_NAME_CAPACITY 64
#define QVAI_MASK_NAME_SIZE 128
typedef struct qvai_mask_alg_info_tag {
  void* frame;  // data of the input's "frame" entry (the picture), or null
  uint32_t reserved0;
  char** names;  // name_count buffers of QVAI_MASK_NAME_SIZE bytes
  uint32_t reserved1;
  int32_t name_count;  // in: the buffers offered; out: the names written
  int32_t entry_count;
  const qvai_mask_entry_tag* entries;  // the input's (name, data) pairs, entry_count of them
  uint32_t reserved2[9];
} qvai_mask_alg_info_tag;

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(qvai_mask_alg_info_tag) == 64, "32-bit layout");
static_assert(offsetof(qvai_mask_alg_info_tag, names) == 8, "word 2");
static_assert(offsetof(qvai_mask_alg_info_tag, name_count) == 16, "word 4");
static_assert(offsetof(qvai_mask_alg_info_tag, entries) == 24, "word 6");
static_assert(sizeof(qvai_ctrl_flush_tag) == 64, "32-bit layout");
static_assert(offsetof(qvai_ctrl_flush_tag, mode) == 8, "word 2");
static_assert(offsetof(qvai_ctrl_flush_tag, camera_id) == 12, "word 3");
static_assert(sizeof(qvai_ctrl_camera_tag) == 64, "32-bit layout");
static_assert(offsetof(qvai_ctrl_camera_tag, camera_id) == 12, "word 3");
static_assert(offsetof(qvai_ctrl_camera_tag, enable) == 16, "word 4");
static_assert(offsetof(qvai_ctrl_log_level_tag, level) == 8, "word 2");
static_assert(sizeof(qvai_ctrl_max_camera_cnt_tag) == 64, "32-bit layout");
static_assert(offsetof(qvai_ctrl_max_camera_cnt_tag, pipeline_file) == 8, "word 2");
static_assert(offsetof(qvai_ctrl_max_camera_cnt_tag, camera_count) == 16, "word 4");
static_assert(sizeof(qvai_extract_frame_param_tag) == 64, "32-bit layout");
static_assert(offsetof(qvai_extract_frame_param_tag, op_type) == 8, "word 2");
static_assert(offsetof(qvai_extract_frame_param_tag, camera_id) == 16, "word 4");
static_assert(offsetof(qvai_extract_frame_param_tag, enable) == 20, "word 5");
static_assert(offsetof(qvai_extract_frame_param_tag, in_cnt) == 24, "word 6");
static_assert(offsetof(qvai_extract_frame_param_tag, out_cnt) == 28, "word 7");
static_assert(offsetof(qvai_ctrl_version_string_tag, version) == 8, "word 2");
static_assert(offsetof(qvai_ctrl_value_tag, value) == 8, "word 2");
static_assert(sizeof(qvai_ctrl_conf_path_tag) == 64, "32-bit layout");
static_assert(offsetof(qvai_ctrl_conf_path_tag, path) == 8, "word 2");
static_assert(offsetof(qvai_ctrl_conf_path_tag, found) == 20, "word 5");
static_assert(offsetof(qvai_ctrl_frame_cfg_cb_tag, user_data) == 4, "word 1");
static_assert(offsetof(qvai_ctrl_frame_pre_proc_cb_tag, user_data) == 4, "word 1");
static_assert(offsetof(qvai_ctrl_get_op_types_tag, op_types) == 8, "word 2");
static_assert(offsetof(qvai_ctrl_op_types_by_cmd_tag, cmd) == 8, "word 2");
static_assert(offsetof(qvai_ctrl_op_types_by_cmd_tag, op_types) == 16, "word 4");
static_assert(offsetof(qvai_ctrl_cali_ptr_tag, cali_ptr) == 28, "word 7");
// The type set fills words 1 to 6, so param is word 7.
static_assert(sizeof(std::set<std::string>) == 24, "words 1-6");
static_assert(sizeof(qvai_ctrl_common_tag) == 32, "word 7");
#endif
