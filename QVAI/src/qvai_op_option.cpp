#include "qvai_op_option.h"

#include <set>

#include "qvai_log.h"
#include "sdk/qvpipe_control_param.h"

namespace qvai {

qvpipe::Status ProcessOpActive(QVAI& object, BusinessOpOption::OpActive& active) {
  if (active.action != BusinessOpOption::kCreate) return qvpipe::OkStatus();
  qvpipe::NodeCtrlParam create;
  create.node_name = active.op_name;
  create.param = active.param.get();
  qvpipe::Status status = object.pipe->Control(6, &create);
  if (!status.ok()) return status;
  std::set<int32_t> cameras{active.camera_id};
  return object.pipe->Control(1, &cameras);
}

qvpipe::Status ProcessOpOption(QVAI&, std::vector<BusinessOpOption>&) {
  return qvpipe::OkStatus();
}

qvpipe::Status ParallelProcessOpOption(QVAI& object, std::vector<BusinessOpOption>& options) {
  return ProcessOpOption(object, options);
}

qvpipe::Status PostCreateListStep(QVAI& object,
                                  const std::vector<BusinessOpOption::OpActive>& actives) {
  std::vector<BusinessOpOption> options;
  qvpipe::Status status = object.business_op->PostCreateList(actives, options);
  if (!status.ok()) return status;
  return ProcessOpOption(object, options);
}

}  // namespace qvai
