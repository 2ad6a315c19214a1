// Pieces of handle set-up: the operator-expansion file and the parallel run
// of creation tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "qvai_object.h"
#include "threadpool/threadpool.h"

namespace qvai {

// Reads the expansion file at `path` into the object's expansion list
// (cleared first). 0, or -1 for a missing or unreadable file (WARN), a file
// that is not JSON or lacks a required key (ERROR); entries read before a
// faulty element stay in the list.
int ProcExpandJson(QVAI& object, const std::string& path);

// Worker count for `task_count` tasks on `cpu_count` processors: the tasks,
// at most twice the processors, at least 1.
int32_t ParallelThreadCount(size_t task_count, int32_t cpu_count);

// Runs the tasks on a pool of its own and waits for all of them. 0, or -1
// when `limit` passes first (ERROR "Parraller Task run timeout please
// check!!") or the pool cannot start. Returns once the running tasks have
// finished; unstarted ones are dropped.
int ParallelTaskRun(const std::vector<ThreadPool::Task>& tasks,
                    std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace qvai
