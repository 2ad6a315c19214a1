// The sub-function operator module: the operator table that the text
// solution registers as "od_filter". Each operator instance hosts one
// sub-function (FuncBase), named by "alg_name" in the operator's
// configuration file, and a pool of output records that the sub-function
// allocated at creation. Every frame of a batch takes one free record from
// the pool; all outputs of the frame carry it behind one shared pointer,
// and the last holder's release puts it back.
//
// The pool (queue, records and sub-function) is shared by the handle and
// by every record that is out: destroy drops the handle's share, and the
// last record to come home frees the rest, on whichever thread drops it.
//
// The module takes no lock of its own: the operator calculator serialises
// create, control, process and destroy of one node. Records are released
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "func_base.h"
#include "ocr_func_ops.h"
#include "qvivs_sdk_osa_que.h"

// Pool depth when the creation block asks for less than one record.
constexpr int32_t kOcrFuncDefaultDepth = 25;
// The header id and version word of the output records the module is built
// against, answered to command 18.
constexpr uint32_t kOcrFuncDependHeaderId = 10;
constexpr uint32_t kOcrFuncDependVersion = 0x07020000u;
// Longest configuration path that is opened; a longer one is refused as
// unopenable rather than cut to another file's name.
constexpr size_t kOcrFuncMaxConfigPath = 254;
// Result of a configuration text that is not JSON.
constexpr int32_t kOcrFuncConfigParseError = -12003;

// The pool shared by an operator handle and its records in flight.
struct OcrFuncPool {
  OcrFuncPool() = default;
  OcrFuncPool(const OcrFuncPool&) = delete;
  OcrFuncPool& operator=(const OcrFuncPool&) = delete;
  // Frees every record through the sub-function, deletes the sub-function,
  // then the queue.
  ~OcrFuncPool();

  std::unique_ptr<FuncBase> func;
  qvivs_sdk_osa_que_hdl que = nullptr;
  std::vector<void*> outputs;  // every record the sub-function made
};

// The operator handle that create returns.
struct OcrFuncHandle {
  std::shared_ptr<OcrFuncPool> pool;
};

// Sets the level of "OCR_FUNC" from the environment variable
// FUNC_LOG_LEVEL ("silent" .. "verbose"; another word: warning); unset
// leaves it. Returns 0.
int32_t ocr_func_init();
// `create_param` is a qvpipe_create_func_ocr_tag. 0 and *handle set, or a
// non-zero code with *handle untouched and nothing kept.
int32_t ocr_func_create(void** handle, void* create_param);
// Command 18 fills the version words at offset 8 of `param` (also without
// a handle); other commands go to the sub-function's Control, or, without a
// handle, are answered 0 with a warning.
int32_t ocr_func_control(void* handle, int32_t cmd, void* param);
// `inputs` and `outputs`: std::vector<qvpipe::OperatorDataMap>, one map per
// frame. Returns the sub-function's Run result. Waits for a free record
// while every record of the pool is held downstream; -1 (after an error
// line naming both counts) for a batch of more frames than the pool has
// records, which could never be served.
int32_t ocr_func_process(void* handle, void* inputs, void* outputs);
// Drops the handle's share of the pool. 0.
int32_t ocr_func_destroy(void* handle);
int32_t ocr_func_deinit();
// Puts a record back on its pool's queue (null is ignored).
void ocr_func_release_output(void* record, qvivs_sdk_osa_que_hdl que);
