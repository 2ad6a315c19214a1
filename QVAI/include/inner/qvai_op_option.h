// Operator options of the business operator applied to the graph:
// activations (create, destroy, re-create, bypass one operator for one
// camera) and controls, with the business operator's hooks around them.
#pragma once

#include <vector>

#include "business_op/qvai_business_op.h"
#include "qvai_object.h"
#include "util/status.h"

namespace qvai {

// Applies one activation through the pipe.
qvpipe::Status ProcessOpActive(QVAI& object, BusinessOpOption::OpActive& active);

// Applies the options in order; the first failure ends the walk.
qvpipe::Status ProcessOpOption(QVAI& object, std::vector<BusinessOpOption>& options);

// As ProcessOpOption, two or more activations running at once.
qvpipe::Status ParallelProcessOpOption(QVAI& object, std::vector<BusinessOpOption>& options);

// The business operator's PostCreateList for the created activations, then
// the options it returns.
qvpipe::Status PostCreateListStep(QVAI& object,
                                  const std::vector<BusinessOpOption::OpActive>& actives);

}  // namespace qvai
