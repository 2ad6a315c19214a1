/*
 * Builds the working parts of a QVAI object. InitializePipe comes first: it creates the pipe and
 * fills the model directory, the expand list and the graph config that BuildPipeInfo passes on to
 * PipeInfo. InitializeBusinessOp has to set the business op before CreateBusinessOP, which asks it
 * what to create, registers its callbacks on the pipe and then activates the operators, one by one
 * or in parallel. Thread pools that miss their time-out are counted process-wide until a
 * background thread has joined them.
 */
#include "qvai_create.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "business_utils/pipe_info.h"
#include "proto/qvpipe_pipelines.h"
#include "qv_json_reader.h"
#include "qvai_log.h"
#include "qvai_op_option.h"
#include "qvai_result.h"
#include "qvivs_sdk_osa_system.h"
#include "sdk/qvpipe_version.h"

namespace qvai {
namespace {

// Number of elements as the file's readers count them: members of an
// object, elements of an array, 0 for null, else 1.
size_t JsonCount(const nlohmann::json& value) {
  if (value.is_null()) return 0;
  if (value.is_object() || value.is_array()) return value.size();
  return 1;
}

// Element j of "expand": of an array its element, of an object its j-th
// member; a scalar stands for itself.
const nlohmann::json& JsonElement(const nlohmann::json& value, size_t j) {
  if (value.is_array()) return value[j];
  if (value.is_object()) {
    auto it = value.begin();
    // j must be below JsonCount. nlohmann::json keeps members sorted by key, so for members "b"
    // and "a" index 0 is "a", whatever their order in the file.
    std::advance(it, static_cast<std::ptrdiff_t>(j));
    return *it;
  }
  return value;
}

// Test with this before indexing: operator[] on a const nlohmann::json has undefined behaviour
// when the key is absent.
bool HasKey(const nlohmann::json& value, const char* key) {
  return value.is_object() && value.contains(key);
}

// An int key (the JSON reader's 32-bit integer), or 0 with a WARN when
// absent or no such integer.
int32_t IntOrZero(const nlohmann::json& entry, const char* key) {
  int32_t value = 0;
  if (HasKey(entry, key) && qv_json::ReadInteger(entry[key], &value)) return value;
  QVAI_LOG(WARN) << (std::string("lack of keyWord: ") + key +
                     " in Json, set to 0 for default value");
  return 0;
}

// Returns -1 so that a parser can log and leave in one statement.
int MissingKey(const char* key) {
  QVAI_LOG(ERROR) << (std::string("lack of keyWord: ") + key + " in Json");
  return -1;
}

// Reads the "expand" entries into infos, which is emptied first. op_type, instance_cnt, model_map
// and the value of each model are required; key and device_id fall back to 0.
int ParseExpand(const nlohmann::json& root, std::vector<ExpandInfo>& infos) {
  if (!HasKey(root, "expand")) return MissingKey("expand");
  const nlohmann::json& expand = root["expand"];
  infos.clear();
  // Null counts 0 and succeeds with an empty list. A scalar counts 1, and then fails the op_type
  // test because it is not an object.
  const size_t count = JsonCount(expand);
  for (size_t j = 0; j < count; ++j) {
    const nlohmann::json& element = JsonElement(expand, j);
    if (!HasKey(element, "op_type") || !element["op_type"].is_string()) {
      return MissingKey("op_type");
    }
    ExpandInfo info;
    if (!HasKey(element, "instance_cnt") ||
        !qv_json::ReadInteger(element["instance_cnt"], &info.instance_cnt)) {
      return MissingKey("instance_cnt");
    }
    if (!HasKey(element, "model_map") || !element["model_map"].is_array()) {
      return MissingKey("model_map");
    }
    info.op_type = element["op_type"].get<std::string>();
    for (const nlohmann::json& model : element["model_map"]) {
      ExpandModelEntry entry;
      entry.key = IntOrZero(model, "key");
      if (!HasKey(model, "value") || !model["value"].is_string()) return MissingKey("value");
      entry.value = model["value"].get<std::string>();
      entry.device_id = IntOrZero(model, "device_id");
      info.model_map.push_back(std::move(entry));
    }
    infos.push_back(std::move(info));
  }
  return 0;
}

std::atomic<SolutionModulesFn> g_solution_modules{nullptr};

}  // namespace

void RegisterSolutionModules(SolutionModulesFn fn) { g_solution_modules.store(fn); }

// Without a registered function the map is empty. The caller gets a map of its own, so
// InitializePipe may index it freely.
SolutionModules GetSolutionModules() {
  const SolutionModulesFn fn = g_solution_modules.load();
  return fn == nullptr ? SolutionModules() : fn();
}

void ErrorCallback(std::shared_ptr<void> user, const std::string& text) {
  QVAI_LOG(ERROR) << " Error: " << text;
  // user is the QVAI that InitializePipe passed as error_user. The cast from void relies on
  // exactly that type.
  if (user != nullptr) ++static_cast<QVAI*>(user.get())->pipe_error_cnt;
}

// Loads the expand list into object.expand_infos. Returns 0 on success and -1 when the file cannot
// be opened, parsed or read as the expected layout; the JSON library's exceptions end here.
int ProcExpandJson(QVAI& object, const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) {
    QVAI_LOG(WARN) << "file" << path << " not exist or open failed !";
    return -1;
  }
  QVAI_LOG(INFO) << "open " << path << "ok!";
  // A file that is not JSON, or numbers out of range, fail like a missing key.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  nlohmann::json root;
  if (!qv_json::ParseText(&root, text)) {
    QVAI_LOG(ERROR) << "parse " << path << " failed!";
    return -1;
  }
  int ret = -1;
  try {
    ret = ParseExpand(root, object.expand_infos);
  } catch (const nlohmann::json::exception& error) {
    QVAI_LOG(ERROR) << "parse " << path << " failed: " << error.what();
    return -1;
  }
  if (ret != 0) return ret;
  QVAI_LOG(INFO) << "parse expand_json success";
  return 0;
}

// Fills the counts of param before the pipe is initialised. The expand file is optional: if it
// cannot be read, instance_cnt stays empty and creation goes on. Should an op_type occur twice,
// the later count wins.
void FillPipeCounts(QVAI& object, const qvai_create_tag& create, qvpipe::QvPipe::InitParam& param) {
  param.custom_param.instance_cnt.clear();
  if (create.model_dir != nullptr) {
    object.model_dir = create.model_dir;
    if (ProcExpandJson(object, object.model_dir + "/model/expand.json") == 0) {
      for (const ExpandInfo& info : object.expand_infos) {
        param.custom_param.instance_cnt[info.op_type] = info.instance_cnt;
      }
    }
  }
  // Negative settings become 0: -1 gives 0, while 8 stays 8.
  param.custom_param.max_camera_count = std::max(create.max_camera_count, 0);
  param.custom_param.async_depth = std::max(create.pipe_setting, 0);
}

// Copies what later steps need from the graph into the object: the sync flag, the operator types
// and the default extraction settings. The set merges nodes of the same type, and nodes without
// options or with the result category are left out.
void ApplyGraphConfig(QVAI& object, const qvpipe::GraphConfig& graph) {
  if (graph.exec_mode() == "no_thread") object.sync_mode = 1;
  std::set<std::string> op_types;
  for (int i = 0; i < graph.node_size(); ++i) {
    const qvpipe::GraphConfig_Node& node = graph.node(i);
    if (!node.has_operator_options()) continue;
    if (node.operator_options().op_category() == "integration_op_result_tarn") continue;
    op_types.insert(node.operator_options().type());
  }
  object.op_type_set = op_types;
  for (const std::string& type : object.op_type_set) {
    QVAI_LOG(INFO) << "all op_type exclude result op:" << type;
  }
  // emplace keeps an existing key.
  if (graph.has_extract_frame()) {
    // Entry -1 holds the defaults from the graph file. A control call with camera -1 writes to the
    // entries of the cameras in input_camera_set instead.
    object.extract_frame_table[-1].op_type_configs.emplace("", graph.extract_frame());
  }
  for (int i = 0; i < graph.node_size(); ++i) {
    const qvpipe::GraphConfig_Node& node = graph.node(i);
    if (!node.has_operator_options() || !node.operator_options().has_extract_frame()) continue;
    // If two nodes share a type, the settings of the first one stay.
    object.extract_frame_table[-1].op_type_configs.emplace(node.operator_options().type(),
                                                           node.operator_options().extract_frame());
  }
}

// Creates the business op that the graph names and gives it the interface table. When creation
// fails, object.business_op keeps its former value.
qvpipe::Status InitializeBusinessOp(QVAI& object, const qvpipe::GraphConfig& graph) {
  qvpipe::StatusOr<std::unique_ptr<BusinessBase>> created =
      CreateBusinessOpByName(graph.business_op_name());
  if (!created.ok()) {
    QVAI_LOG(ERROR) << " with name:" << graph.business_op_name()
                    << "failed by:" << created.status().ToString();
    return std::move(created).status();
  }
  object.business_op = std::move(created).value();
  object.business_op->SetQvaiInterface(object.interface_table);
  return qvpipe::OkStatus();
}

// One thread per task, at least one and at most two per CPU. On 4 CPUs, 3 tasks get 3 threads and
// 20 tasks get 8; 0 tasks get 1. A CPU count of 0 or less is taken as 1.
int32_t ParallelThreadCount(size_t task_count, int32_t cpu_count) {
  const size_t most = static_cast<size_t>(std::max(cpu_count, 1)) * 2;
  return static_cast<int32_t>(std::max<size_t>(1, std::min(task_count, most)));
}

namespace {

// Pools given up at their time-out and still joining, with the signal of
// the last one done.
struct JoiningPools {
  std::mutex mutex;
  std::condition_variable joined;
  int count = 0;
  std::chrono::milliseconds limit = kPoolJoinLimit;
};

JoiningPools& Joining() {
  static JoiningPools* joining = new JoiningPools();  // joiner threads may outlive statics
  return *joining;
}

}  // namespace

int ParallelPoolsStillJoining() {
  std::lock_guard<std::mutex> lock(Joining().mutex);
  return Joining().count;
}

// Returns true once no pool is left joining, or false when the limit passes first. Waiting gives
// up the mutex, so the joiner threads can lower the count.
bool WaitParallelPoolsJoined() {
  JoiningPools& joining = Joining();
  std::unique_lock<std::mutex> lock(joining.mutex);
  return joining.joined.wait_for(lock, joining.limit, [&] { return joining.count == 0; });
}

void SetPoolJoinLimitForTest(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(Joining().mutex);
  Joining().limit = limit;
}

// Returns 0 when all tasks finish in time, and -1 when the pool does not start or the limit
// passes. After a time-out the tasks may still be running, so whatever they use must outlive this
// call.
int ParallelTaskRun(const std::vector<ThreadPool::Task>& tasks, std::chrono::milliseconds limit) {
  auto pool = std::make_unique<ThreadPool>(
      ParallelThreadCount(tasks.size(), QVIVS_SDK_Osa_System_GetCpuNum()));
  const qvpipe::Status started = pool->Start();
  if (!started.ok()) {
    QVAI_LOG(ERROR) << "Parallel task pool start failed: " << started.ToString();
    return -1;
  }
  for (const ThreadPool::Task& task : tasks) pool->Schedule(task);
  // The time starts once the tasks are queued.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (!pool->WaitCompleted(static_cast<int32_t>(tasks.size()), deadline)) {
    QVAI_LOG(ERROR) << "Parraller Task run timeout please check!!";
    // Destroying the pool joins the tasks still running: a thread of its
    // own does that, so the caller gets its time-out now.
    JoiningPools& joining = Joining();
    {
      // Counted before the thread exists; otherwise WaitParallelPoolsJoined could see 0 while a
      // pool is still being handed over.
      std::lock_guard<std::mutex> lock(joining.mutex);
      ++joining.count;
    }
    std::thread([stale = std::move(pool), &joining]() mutable {
      // The join happens outside the lock. Holding the mutex here would block other joiners, and
      // anyone reading the count, until the tasks end.
      stale.reset();
      std::lock_guard<std::mutex> lock(joining.mutex);
      if (--joining.count == 0) joining.joined.notify_all();
    }).detach();
    return -1;
  }
  return 0;
}

// Creates and initialises the pipe. The graph config is read before Initialize, but its settings
// reach the object after Initialize has succeeded.
qvpipe::Status InitializePipe(QVAI& object, const qvai_create_tag& create) {
  object.pipe = std::make_shared<qvpipe::QvPipe>();
  qvpipe::QvPipe::InitParam param;
  param.proto_file = create.pipeline_file;
  if (create.graph_name != nullptr) param.graph_name = create.graph_name;
  SolutionModules solutions = GetSolutionModules();
  if (param.graph_name.empty()) {
    // With no graph name, the first solution in the map's order supplies the functions.
    if (!solutions.empty()) param.func_table = solutions.begin()->second;
  } else {
    // An unknown name makes operator[] insert an empty table, so the pipe is then initialised
    // without functions from here.
    param.func_table = solutions[param.graph_name];
  }
  object.op_func_map = param.func_table;
  param.output_cb = &ResultCallback;
  // object must already be owned by a shared_ptr, or shared_from_this throws. ResultCallback and
  // ErrorCallback receive this pointer as their user.
  param.output_user = object.shared_from_this();
  param.error_cb = &ErrorCallback;
  param.error_user = object.shared_from_this();
  param.api_version = QVPIPE_VERSION;
  FillPipeCounts(object, create, param);
  qvpipe::Status status =
      qvpipe::GetGraphConfig(param.proto_file, param.graph_name, &object.graph_config);
  if (!status.ok()) return status;
  status = object.pipe->Initialize(&param);
  if (!status.ok()) return status;
  ApplyGraphConfig(object, object.graph_config);
  return qvpipe::OkStatus();
}

// Collects the model directories and the utility from the pipe and initialises PipeInfo with them.
// It then applies the model directory and the expand list, each if it is not empty.
qvpipe::Status BuildPipeInfo(QVAI& object) {
  std::unordered_map<std::string, std::string> model_dirs;
  qvpipe::Status status = object.pipe->Control(8, &model_dirs);
  if (!status.ok()) return status;
  status = object.pipe->Control(9, &object.qvpipe_util);
  if (!status.ok()) return status;
  object.pipe_info = std::make_shared<PipeInfo>();
  PipeInfo::InitParam init;
  init.graph_config = object.pipe_graph_config;
  init.ori_graph_config = &object.graph_config;
  // Points at a local map, so the address is valid until this function returns.
  init.model_dir_map = &model_dirs;
  init.qvpipe_util = object.qvpipe_util;
  init.qvpipe_handle = object.pipe.get();
  object.pipe_info->Initialize(init);
  if (!object.model_dir.empty()) {
    PipeInfo::ResetParam reset;
    // data is untyped and must match the reset type: a C string for kResetModelDir, the vector of
    // ExpandInfo for kResetExpand.
    reset.data = object.model_dir.c_str();
    reset.reset_opinfo_type = PipeInfo::kResetModelDir;
    object.pipe_info->ResetPipeInfo(reset);
  }
  if (!object.expand_infos.empty()) {
    PipeInfo::ResetParam reset;
    reset.data = &object.expand_infos;
    reset.reset_opinfo_type = PipeInfo::kResetExpand;
    object.pipe_info->ResetPipeInfo(reset);
  }
  return qvpipe::OkStatus();
}

namespace {

// Fetches the tables after the business op's create call and registers them before any operator is
// activated. It stops at the first failure; tables registered until then stay in place.
qvpipe::Status RegisterCallbackTables(QVAI& object) {
  qvpipe::Status status = object.pipe->RegPostProcessCb(object.business_op->GetPostProcessCbMap());
  if (!status.ok()) return status;
  status = object.pipe->RegOpApiCb(object.business_op->GetOpApiCbMap());
  if (!status.ok()) return status;
  return object.pipe->RegPreProcessCb(object.business_op->GetPreProcessCbMap());
}

qvpipe::Status CreateActivesInParallel(QVAI& object,
                                       const std::vector<BusinessOpOption::OpActive>& actives,
                                       std::chrono::milliseconds limit) {
  const ParallelActiveRun run = RunActivesInParallel(object, actives, limit);
  // Two results must both be 0: run for the thread pool, ret for creating the operators.
  if (run.run == 0 && run.ret == 0) return qvpipe::OkStatus();
  QVAI_LOG(ERROR) << "Parallel Create Alg Op error: "
                  << "thread ret: " << run.run << " Create Alg Op ret: " << run.ret;
  return run.Outcome();
}

}  // namespace

// Asks CreateV2 first. If it sets use_options, the options decide everything and the function ends
// there; otherwise SEG_Create delivers the list of operators to activate. limit applies to that
// second path alone.
qvpipe::Status CreateBusinessOP(QVAI& object, const BusinessOpCreate& create,
                                std::chrono::milliseconds limit) {
  std::vector<BusinessOpOption> options;
  bool use_options = false;
  qvpipe::Status status = object.business_op->CreateV2(create, options, use_options);
  if (!status.ok()) return status;
  if (use_options) {
    status = RegisterCallbackTables(object);
    if (!status.ok()) return status;
    return object.parallel_create_ == 1 ? ParallelProcessOpOption(object, options)
                                        : ProcessOpOption(object, options);
  }
  std::vector<BusinessOpOption::OpActive> actives;
  status = object.business_op->SEG_Create(create, actives);
  if (!status.ok()) return status;
  status = RegisterCallbackTables(object);
  if (!status.ok()) return status;
  // A pool pays off from two operators on: with parallel_create_ at 1, a single one is still
  // activated on this thread.
  if (object.parallel_create_ == 1 && actives.size() >= 2) {
    status = CreateActivesInParallel(object, actives, limit);
    if (!status.ok()) return status;
  } else {
    for (BusinessOpOption::OpActive& active : actives) {
      // The first failure ends the loop, so the remaining operators are not activated.
      status = ProcessOpActive(object, active);
      if (!status.ok()) return status;
    }
  }
  // Reached once all activations have succeeded; an empty list comes here too.
  return PostCreateListStep(object, actives);
}

}  // namespace qvai
