// The host's callbacks: the release callbacks handed to the business
// operator, the log bridge, the exception-callback registry, the mask
// callback, and the host's background tasks with their pool.
#pragma once

#include <cstdarg>

#include "log/qvpipe_log.h"
#include "qvai.h"
#include "qvai_object.h"
#include "util/status.h"
#include "util/task_monitor.h"

namespace qvai {

// Entry 8: keeps the host's block and hands the business operator either
// that block or, with nnruntime, one whose picture release also counts the
// released frame in the pipe. 0, or the operator's failure (logged); -3 for
// a null table or block.
int RegReleaseFrameCallBack(qvai_interface_tag* table, const qvai_callback_block_tag* block);

// The picture release handed to the business operator with nnruntime;
// `user` is the framework object.
int ReleaseFrameWrapper(void* user, void** items, int count);

// Entry 12: the host's log writer for the dataflow log and, through the
// bridge, the utility SDK's log. -1 for a null registration or a refused
// registration; a null callback removes only the dataflow log's writer.
int RegisterLogWriteCb(qvai_interface_tag* table, const qvpipe::LogWriteCallbackInfo* info);

// The utility SDK's log writer: hands (user data, type, format, list) to the
// host's writer under the bridge's lock; -1 "param error!" without one.
int ExternalUtilsLogWrite(int type, int colour, const char* format, va_list args);

// Entry 13: enters the table's exception callback (a table registered
// already keeps its first entry) and installs the fan-out with the host's
// context, period and time-out in the task monitor. -1 for a null argument
// or host record.
int RegisterExceptionCb(qvai_interface_tag* table, void* registration);

// The fan-out the task monitor calls: every registered callback in table
// order, stopping at the first non-zero result (logged), which it returns.
int32_t ExceptionCbFunc(void* context, qvpipe::ThreadTimeoutInfo* info);

// Drops the table's exception registration, if any. Any thread.
void RemoveExceptionCb(const qvai_interface_tag* table);

// Entry 18: keeps the mask callback with the table as its user data; -1 for
// a null table.
int RegMaskAlgFuncCallBack(qvai_interface_tag* table, qvai_mask_alg_func_cb callback);

// Entry 19: runs the host's task on the handle's pool of 2 workers (made on
// the first task), then its completion callback. 0; -1 for a null table,
// record or task function; after StopAsyncProcessTaskFunc the task is
// dropped and 0 returned.
int AsyncProcessTaskFunc(qvai_interface_tag* table, const qvai_async_task_func_info_tag* task);
int ObjectAsyncProcessTaskFunc(QVAI& object, const qvai_async_task_func_info_tag* task);

// Teardown: no task is taken from now on; queued ones are dropped, running
// ones finish and the workers are joined. 0.
int StopAsyncProcessTaskFunc(QVAI& object);

}  // namespace qvai
