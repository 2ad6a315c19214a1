// Pieces of handle set-up: the operator-expansion file and the parallel run
// of creation tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "business_op/qvai_business_op.h"
#include "proto/calculator_config.h"
#include "qvai_object.h"
#include "qvai_solution_modules.h"
#include "sdk/qvpipe.h"
#include "threadpool/threadpool.h"

namespace qvai {

// Reads the expansion file at `path` into the object's expansion list
// (cleared first). 0, or -1 for a missing or unreadable file (WARN), a file
// that is not JSON or lacks a required key (ERROR); entries read before a
// faulty element stay in the list.
int ProcExpandJson(QVAI& object, const std::string& path);

// The pipe's counts from the creation record: camera count and pipe
// setting (negatives as 0), and with a model directory the instance counts
// of its expansion file (a later entry of a type wins; none when the file
// fails, which does not stop set-up). Keeps the model directory.
void FillPipeCounts(QVAI& object, const qvai_create_tag& create, qvpipe::QvPipe::InitParam& param);

// What the handle takes from its graph: sync mode for "no_thread", the
// operator types of its nodes (result operators left out; logged), and the
// extract-frame settings under camera -1 (the graph's under "", then each
// node's under its type; the first entry of a key stays).
void ApplyGraphConfig(QVAI& object, const qvpipe::GraphConfig& graph);

// Makes the graph's business operator by its registered name, replacing
// any earlier one, and hands it the entry table. The registry's status (Not
// found, -5, for an unknown name; logged) leaves the object unchanged.
qvpipe::Status InitializeBusinessOp(QVAI& object, const qvpipe::GraphConfig& graph);

// How long operators created at once may take, together.
constexpr std::chrono::milliseconds kParallelCreateLimit = std::chrono::seconds(60);

// Worker count for `task_count` tasks on `cpu_count` processors: the tasks,
// at most twice the processors, at least 1.
int32_t ParallelThreadCount(size_t task_count, int32_t cpu_count);

// Runs the tasks on a pool of its own and waits for all of them. 0, or -1
// when `limit` passes first (ERROR "Parraller Task run timeout please
// check!!") or the pool cannot start. Returns at the limit: tasks still
// running finish on their own (they must own what they use), unstarted
// ones are dropped.
int ParallelTaskRun(const std::vector<ThreadPool::Task>& tasks,
                    std::chrono::milliseconds limit = kParallelCreateLimit);

// Pools given up at their time-out whose threads are still being joined in
// the background: the utility SDK cannot stop cleanly before this is 0.
int ParallelPoolsStillJoining();
// How long the framework's stop waits for those pools.
constexpr std::chrono::milliseconds kPoolJoinLimit = std::chrono::seconds(30);
// Waits up to that limit until no pool is still joining. False past it.
bool WaitParallelPoolsJoined();
// Replaces the limit. Tests only.
void SetPoolJoinLimitForTest(std::chrono::milliseconds limit);

// The registered solutions' operator tables; none registered: an empty map.
SolutionModules GetSolutionModules();

// The pipe's error callback: logs " Error: " and the text and counts the
// error on the framework object `user` (when not null). Graph threads.
void ErrorCallback(std::shared_ptr<void> user, const std::string& text);

// Makes the pipe and initialises it from the creation record: the chosen
// solution's tables (an empty graph name: the first solution; an unknown
// one: none, which the pipe refuses), the result and error callbacks bound
// to the object, the counts, then the graph (sync mode, op types, extract
// frames). The status of the graph read or of the pipe.
qvpipe::Status InitializePipe(QVAI& object, const qvai_create_tag& create);

// The pipe information from the pipe's model map, utility and both graph
// configurations, re-based on the model directory and given the expansion
// entries when there are any. The status of the pipe's controls.
qvpipe::Status BuildPipeInfo(QVAI& object);

// Runs the business operator's creation and applies what it returns:
// options (CreateV2), or activations (SEG_Create) created serially or, with
// parallel_create_ 1 and two or more, on a pool within `limit`. The first
// failure, parallel ones and the time-out included.
qvpipe::Status CreateBusinessOP(QVAI& object, const BusinessOpCreate& create,
                                std::chrono::milliseconds limit = kParallelCreateLimit);

}  // namespace qvai
