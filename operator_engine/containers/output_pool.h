// The output pool of one engine operator: a fixed number of records made up
// front by the container and kept on a utility-SDK queue. Each call takes
// one record per output; a record goes back (cleared) when the last holder
// of its shared pointer drops it, on that holder's thread. With every record
// out, taking one waits until a reader gives one back.
//
// The pool may be destroyed while readers downstream still hold records:
// the deleters share the pool's state (queue, records, container), so a
// record that comes back after the pool is gone is freed instead of queued.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "calculator/operator_callback.h"
#include "containers/mem_base.h"
#include "qvivs_sdk_osa_que.h"

struct OutputPoolState;

class Queue {
 public:
  // Makes `depth` records with the container's AllocMem on a queue named
  // "RIR_UZ". The container is kept alive as long as any record is. A queue
  // that cannot be made (depth below 1, no utility SDK) leaves the pool
  // without records: IsValid() is false and every FillOutputs fails.
  Queue(const std::shared_ptr<MemBASE>& mem, int32_t depth);
  // Frees the queued records and those a failed clear took out of the
  // circulation; records still held are freed when they come back.
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  bool IsValid() const;
  // Makes the single entry of every output, in order, a record of the pool
  // (replacing its value), waiting without limit for a free one. 0; -1 for
  // a pool without a queue (outputs untouched).
  int32_t FillOutputs(std::vector<qvpipe::OperatorDataMap>& outputs);
  // Takes one record; what FillOutputs stores. Null for a pool without a
  // queue.
  std::shared_ptr<void> TakeRecord();

  // What the deleters run: clears `record` with the container and queues it
  // again. A null record or pool is only logged.
  static void ReleaseOutputBuffer(void* record, Queue* pool);

  // The pool's queue, for inspection.
  qvivs_sdk_osa_que_hdl que() const;

 private:
  std::shared_ptr<OutputPoolState> state_;
  std::function<void(void*)> release_;
};
