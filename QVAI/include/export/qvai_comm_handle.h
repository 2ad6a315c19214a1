// Queues and memory handles of the utility SDK owned through shared
// pointers: the last copy deletes the handle once, and a failing delete is
// reported through the utility SDK's log.
#pragma once

#include <memory>

#include "qvivs_sdk_osa_que.h"
#include "qvivs_sdk_utils_mem.h"

namespace qvai {

// A queue made with QVIVS_SDK_Osa_QueCreate; empty when the SDK refuses the
// parameters. Any thread.
std::shared_ptr<void> CommCreateQue(qvivs_sdk_osa_que_create_prm_s& param);

// A memory handle made with QVIVS_SDK_Utils_Mem_Create; empty when the SDK
// refuses the parameters. Any thread.
std::shared_ptr<void> CommCreateMemHndl(qvivs_sdk_utils_mem_create_s& param);

}  // namespace qvai
