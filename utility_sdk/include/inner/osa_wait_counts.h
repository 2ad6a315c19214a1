// How many threads wait inside a queue, message queue or semaphore right
// now (tests: a delete with a waiter is refused).
#pragma once

#include "qvivs_sdk_osa_que.h"
#include "qvivs_sdk_osa_sem.h"

namespace qvivs_sdk {
int QueWaiterCount(qvivs_sdk_osa_que_hdl hdl);
int MsgQWaiterCount(qvivs_sdk_osa_msgq_hdl hdl);
int SemWaiterCount(qvivs_sdk_osa_sem_hdl hdl);
}  // namespace qvivs_sdk
