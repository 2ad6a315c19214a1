// Results of a framework handle: the graph's output callback queues them and
// announces each to the host, the retrieval entries hand their records out,
// the release entries give them back, and set-up and teardown make and stop
// the announcing thread and the synchronous-retrieval semaphore.
#pragma once

#include <cstdint>
#include <memory>

#include "packet/packet.h"
#include "qvai.h"
#include "qvai_object.h"
#include "qvivs_sdk_osa_sem.h"
#include "util/status.h"

namespace qvai {

// The graph's output callback; `user` holds the framework object. Queues the
// packet and announces it once (PolicySem once the host retrieves
// synchronously, else the processing-done thread); after intake closed the
// packet is counted as skipped and dropped. Graph workers, several at a time.
void ResultCallback(std::shared_ptr<void> user, const qvpipe::Packet& packet);

// Hands out up to *count (0: all) records of the kind from the front of
// the queue, oldest first; each packet moves into the handed-out map until
// its record is released. A front packet without such a record stays queued
// and ends the hand-out. *count becomes the number handed out, *all_taken 1
// when the request covered the whole queue and nothing stopped it. 0, or -1
// when nothing was handed out. Any thread.
// The kinds, by the word their output names hold: "qvai_result",
// "detect_result", "custom_result". A front packet holding another kind's
// record waits for that kind; one holding none is dropped (ERROR naming its
// outputs), as no retrieval could ever take it.
enum class ResultKind { kQvai = 0, kDetect = 1, kCustom = 2 };
int GetResult(QVAI& object, ResultKind kind, unsigned int* count, void** results, int* all_taken);

// Entries 5, 10 and 14: GetResult of "qvai_result", "detect_result" and
// "custom_result"; -3 for a null table or argument.
int GetQvaiResult(qvai_interface_tag* table, unsigned int* count, void** results, int* all_taken);
int GetDetectResult(qvai_interface_tag* table, unsigned int* count, void** results, int* all_taken);
int GetCustomResult(qvai_interface_tag* table, unsigned int* count, void** results, int* all_taken);

// Entries 6, 11 and 15 (any of them releases any kind): gives back `count`
// records. The released packets are dropped after the map's lock is left, so
// a release callback they run may use these entries. 0; -1 when a record was
// not handed out (counted, the others released); -3 for a null table, or
// null records with a positive count.
int ReleaseResult(qvai_interface_tag* table, int count, void** results);

// Entry 7: keeps a copy of the host's data-callback block. 0; -3 for a null
// table or block.
int RegProcessDataCallBack(qvai_interface_tag* table, const qvai_callback_block_tag* block);

// Drops the queued results of one camera (-1: all, logged). Handed-out
// records stay valid. Always OK.
qvpipe::Status ClearQvaiResultQue(QVAI& object, int32_t camera_id);

// Teardown's end of result delivery. While the host still holds records,
// the pipe cannot finish (their frames stay unreleased): Unavailable (-14)
// "results not released: " n, nothing changed. Otherwise closes the intake
// and drops the queue in the same hold of both result locks.
qvpipe::Status CloseResultIntake(QVAI& object);

// The synchronous-retrieval semaphore "PolicySem" (1024 at most, starting
// empty). Internal (-13) when it cannot be made or deleted.
qvpipe::Status InitProcessPolicySem(QVAI& object);
qvpipe::Status DeInitProcessPolicySem(QVAI& object);

// "processdone_sem" and the thread "processdone_thread", which calls the
// host's data callback with (user data, 1) once per announced result. A
// failed creation leaves neither behind: Internal (-13).
qvpipe::Status CreateProcessDoneThread(QVAI& object);
// Stops and joins the thread, then deletes its semaphore; a failure carries
// the utility SDK's code.
qvpipe::Status DestroyProcessDoneThread(QVAI& object);

// Tests put a failing creation in place of the utility SDK's semaphore
// creation for both result semaphores; null restores it.
using ResultSemCreateFn = int (*)(qvivs_sdk_osa_sem_hdl* sem,
                                  const qvivs_sdk_osa_sem_create_prm_s* prm);
void SetResultSemCreateForTest(ResultSemCreateFn fn);

}  // namespace qvai
