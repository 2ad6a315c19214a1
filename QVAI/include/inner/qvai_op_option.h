// Operator options of the business operator applied to the graph:
// activations (create, destroy, re-create, bypass one operator for one
// camera) and controls, with the business operator's hooks around them.
#pragma once

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "business_op/qvai_business_op.h"
#include "qvai_object.h"
#include "util/status.h"

namespace qvai {

// Applies one activation through the pipe. With `hooks` set, everything but
// the pipe's calls (hooks, lists, the pre-destroyed cameras) runs under it,
// so activations may run at once.
qvpipe::Status ProcessOpActive(QVAI& object, BusinessOpOption::OpActive& active,
                               std::mutex* hooks = nullptr);

// Applies the options in order; the first failure ends the walk.
qvpipe::Status ProcessOpOption(QVAI& object, std::vector<BusinessOpOption>& options);

// Activations run at once on a pool of their own (ParallelTaskRun within
// `limit`), each through ProcessOpActive with the hooks shared; a failing
// one stops none of the others.
struct ParallelActiveRun {
  int run = 0;      // ParallelTaskRun's result: -1 past the limit
  int32_t ret = 0;  // -1 once an activation failed
  qvpipe::Status first_failure;
  // The first failure, else the time-out status, else OK.
  qvpipe::Status Outcome() const;
};
ParallelActiveRun RunActivesInParallel(QVAI& object,
                                       const std::vector<BusinessOpOption::OpActive>& actives,
                                       std::chrono::milliseconds limit);

// As ProcessOpOption, two or more activations running at once.
qvpipe::Status ParallelProcessOpOption(QVAI& object, std::vector<BusinessOpOption>& options);

// The business operator's PostCreateList for the created activations, then
// the options it returns.
qvpipe::Status PostCreateListStep(QVAI& object,
                                  const std::vector<BusinessOpOption::OpActive>& actives);

}  // namespace qvai

namespace qvai {

// The operators of a camera: all of the pipe's for -1, else the camera's
// own followed by those of camera -1 (duplicates kept).
std::vector<std::string> OperatorsOfCamera(QVAI& object, int32_t camera_id);

// Node command 4 (enable non-zero) or 3 to each of the camera's operators
// whose node exists; statuses ignored.
qvpipe::Status OpEnableAlgOp(QVAI& object, int32_t camera_id, int32_t enable);

// Operator command 4 to each of the camera's operators whose node exists,
// then the business operator's flush notice (type 5), whose failure is
// returned.
qvpipe::Status FlushData(QVAI& object, int32_t camera_id);

// Erases (action 0) or restarts (1) the frame extraction of the camera
// (-1: every input camera); cameras without input are skipped.
qvpipe::Status ConfigExtractFrameInfo(QVAI& object, int32_t camera_id, int32_t action);

// Bypass on (enable non-zero) or off for the camera's operators (node
// command 10); statuses ignored.
qvpipe::Status SetOpEnableBypass(QVAI& object, int32_t camera_id, int32_t enable);

// Stops the camera's operators, flushes the pipe and the operators for it,
// then lets them take its frames again; once per camera per command.
qvpipe::Status PreOpActiveDestroy(QVAI& object, int32_t camera_id);

// Destroys the operators and detaches the camera from the pipe.
qvpipe::Status DetachOpAndCamera(QVAI& object, const std::set<std::string>& op_names,
                                 int32_t camera_id);

// Drops the camera (-1: all) from the input camera set. OK.
qvpipe::Status EraseInputCamera(QVAI& object, int32_t camera_id);

}  // namespace qvai
