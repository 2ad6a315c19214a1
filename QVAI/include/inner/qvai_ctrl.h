// Control commands of a framework handle: the handle-less codes, the codes
// the framework answers itself, and the rest through the business operator.
#pragma once

#include <cstdint>

#include "business_op/qvai_business_op.h"
#include "qvai_object.h"
#include "util/flush_param.h"
#include "util/status.h"

namespace qvai {

// The per-handle part of QVAI_Control (framework mutex held unless
// disable_lock_).
qvpipe::Status Control(QVAI& object, int code, const void* param);

// The framework's own codes and the handle-less ones seen through a handle;
// any other code is accepted.
qvpipe::Status QvaiCtrlProcess(QVAI& object, int code, const void* param);

// A handle-less code's handler result; 0 for a code without one.
int QvaiStaticCtrlProcess(int code, void* param);

// Applies one operator control: the framework's op-level codes here, the
// rest to the named operator (pipe code 10).
qvpipe::Status ProcessOpCtrl(QVAI& object, const BusinessOpOption::OpCtrl& control);

// The handlers. A null parameter is refused with Invalid argument (-3).
int QvaiCtrlSetLogLevel(void* param);
int QvaiCtrlGetMaxCameraCnt(void* param);
int QvaiCtrlGetVersionString(void* param);
qvpipe::Status QvaiCtrlGetAsyncDepth(QVAI& object, const void* param);
qvpipe::Status QvaiCtrlGetGraphCameraCnt(QVAI& object, const void* param);
qvpipe::Status QvaiCtrlSetFlush(QVAI& object, const void* param);
qvpipe::Status QvaiCtrlRegResultCb(QVAI& object, const void* param);
qvpipe::Status QvaiCtrlSetExtractFrameParam(QVAI& object, const void* param);

// Tests put a scripted call in place of the pipe's flushes of 0x8011 (the
// real pipe fails a flush only once its run has failed); null restores it.
using FlushPipeFn = qvpipe::Status (*)(QVAI& object, qvpipe::FlushParam* flush);
void SetSetFlushPipeForTest(FlushPipeFn fn);

}  // namespace qvai
