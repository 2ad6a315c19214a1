/*
 * Plays two outside parties for tests: operators, as tables of plain functions, and a business
 * operator that answers from a script. The operators note their calls in Ops() and the business
 * operator in TheScript(); both are single objects for the whole process, so what one test leaves
 * there is seen by the next until it is reset. PipelinesFile writes graphs whose operator types
 * t_op and t_op2 match the tables of TestSolutions. Active supplies the node name that OpCreate
 * expects as its parameter.
 */
#include "handle_fixture.h"

#include <memory>
#include <utility>

#include "packet/operator_io.h"
#include "sdk/qvpipe_version.h"

namespace qvai_test {
namespace {

struct OpHandle {
  std::string node;
};

// Takes the mutex itself, and one thread must not lock a std::mutex twice, so callers that need it
// for their own work lock it after this call has returned.
void RecordCall(const std::string& call) {
  std::lock_guard<std::mutex> lock(Ops().mutex);
  Ops().calls.push_back(call);
}

int32_t OpInit() {
  ++Ops().init;
  return 0;
}
int32_t OpDeinit() {
  ++Ops().deinit;
  return 0;
}
// The parameter must point to a std::string with the node's name; null is refused with -1 and
// leaves no record. The handle is set and counted after the hook, so a hook finds the call
// recorded but no live handle for it yet.
int32_t OpCreate(void** handle, void* parameter) {
  if (parameter == nullptr) return -1;
  const std::string node = *static_cast<std::string*>(parameter);
  RecordCall("create " + node);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(Ops().mutex);
    // Copied under the lock and run without it, so a hook may use Ops() and its mutex itself.
    hook = Ops().on_create;
  }
  if (hook) hook(node);
  *handle = new OpHandle{node};
  ++Ops().live_handles;
  return 0;
}
// Records the command and returns the answer set for it in control_ret, or 0. Just command 4 has
// its parameter read, as three int32_t words: 7, 8 and 9 sent to op_a are recorded as control op_a
// 4 {7, 8, 9}.
int32_t OpControl(void* handle, int32_t command, void* parameter) {
  // The pipe passes a null handle to a node whose operator is not created.
  const std::string node = handle != nullptr ? static_cast<OpHandle*>(handle)->node : "-";
  std::string call = "control " + node + " " + std::to_string(command);
  if (command == 4 && parameter != nullptr) {
    const auto* words = static_cast<const int32_t*>(parameter);
    call += " {" + std::to_string(words[0]) + ", " + std::to_string(words[1]) + ", " +
            std::to_string(words[2]) + "}";
  }
  RecordCall(call);
  std::lock_guard<std::mutex> lock(Ops().mutex);
  auto found = Ops().control_ret.find(command);
  return found == Ops().control_ret.end() ? 0 : found->second;
}
// Stores the index of an input as its result, so three inputs with three outputs give 0, 1 and 2
// and a result can be matched to its input. The shorter of the two vectors sets the limit.
int32_t OpProcess(void*, void* input, void* output) {
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    outputs[i]["qvai_result"] = std::make_shared<int>(static_cast<int>(i));
  }
  return 0;
}
// Ends the ownership that OpCreate began: the handle must come from there and be destroyed once.
// The name is recorded before the object goes away on return.
int32_t OpDestroy(void* handle) {
  std::unique_ptr<OpHandle> owned(static_cast<OpHandle*>(handle));
  RecordCall("destroy " + owned->node);
  --Ops().live_handles;
  return 0;
}
// A second table with its own entry addresses.
int32_t OpInit2() { return OpInit(); }

// Notes its calls by name, except RegReleaseCallBack, and then answers from the script; where
// nothing is scripted it reports success or leaves the work to BusinessBase. instances follows
// construction and destruction, so it shows whether an object is still alive.
class ScriptedBusinessOp : public qvai::BusinessBase {
 public:
  ScriptedBusinessOp() { ++TheScript().instances; }
  ~ScriptedBusinessOp() override { --TheScript().instances; }
  int SetQvaiInterface(qvai_interface_tag* const& table) override {
    TheScript().Record("SetQvaiInterface");
    auto* holder = static_cast<qvai::QvaiHandleHolder*>(table->handle_holder);
    if (holder != nullptr) TheScript().object = holder->object;
    return BusinessBase::SetQvaiInterface(table);
  }
  // Success alone does not mean that options were given: with the script's use_options off, both
  // outputs stay as the caller passed them.
  qvpipe::Status CreateV2(const qvai::BusinessOpCreate& create,
                          std::vector<qvai::BusinessOpOption>& options,
                          bool& use_options) override {
    Script& script = TheScript();
    script.Record("CreateV2");
    (void)create;
    if (!script.use_options) return qvpipe::OkStatus();
    options = script.options;
    use_options = true;
    return qvpipe::OkStatus();
  }
  qvpipe::Status SEG_Create(const qvai::BusinessOpCreate&, std::vector<OpActive>& actives) override {
    Script& script = TheScript();
    script.Record("SEG_Create");
    if (!script.seg_status.ok()) return script.seg_status;
    actives = script.actives;
    return qvpipe::OkStatus();
  }
  qvpipe::Status PostCreateList(const std::vector<OpActive>& actives,
                                std::vector<qvai::BusinessOpOption>&) override {
    Script& script = TheScript();
    script.Record("PostCreateList " + std::to_string(actives.size()));
    if (script.on_post_create_list) script.on_post_create_list();
    return qvpipe::OkStatus();
  }
  qvpipe::Status PostCreateV2(OpActive& active, std::vector<qvai::BusinessOpOption>&,
                              bool&) override {
    TheScript().hooked_unlocked.insert(active.op_name);
    TheScript().Record("PostCreateV2 " + active.op_name);
    return qvpipe::OkStatus();
  }
  qvpipe::Status PostCreate(const OpActive& active, std::vector<OpCtrl>& controls) override {
    Script& script = TheScript();
    script.Record("PostCreate " + active.op_name);
    std::lock_guard<std::mutex> lock(script.mutex);
    script.post_create_handles[active.op_name] = active.op_hndl;
    controls = script.post_create_controls;
    return qvpipe::OkStatus();
  }
  qvpipe::Status PostDestroy(OpActive& active, std::vector<qvai::BusinessOpOption>&) override {
    TheScript().Record("PostDestroy " + active.op_name);
    return qvpipe::OkStatus();
  }
  qvpipe::Status PostDestroyList(const std::vector<OpActive>& actives,
                                 std::vector<qvai::BusinessOpOption>&) override {
    TheScript().Record("PostDestroyList " + std::to_string(actives.size()));
    return qvpipe::OkStatus();
  }
  qvpipe::Status RegReleaseCallBack(const qvai_callback_block_tag&) override {
    return qvpipe::OkStatus();
  }
  // Keeps one line for a control, built from its own fields: command 4 for op_a, finished with 0,
  // becomes op_a 4 ret 0 done 1, whatever cmd is.
  qvpipe::Status PostControl(std::vector<OpCtrl>& controls, int cmd, const void*) override {
    Script& script = TheScript();
    script.Record("PostControl " + std::to_string(cmd));
    std::lock_guard<std::mutex> lock(script.mutex);
    for (const OpCtrl& control : controls) {
      script.post_controls.push_back(control.op_name + " " + std::to_string(control.cmd) +
                                     " ret " + std::to_string(control.ret) + " done " +
                                     (control.done ? "1" : "0"));
    }
    return qvpipe::OkStatus();
  }
  qvpipe::Status DistributeCtrl(int cmd, const void* param, std::vector<OpCtrl>& controls) override {
    Script& script = TheScript();
    script.Record("DistributeCtrl " + std::to_string(cmd));
    if (!script.first_version) return BusinessBase::DistributeCtrl(cmd, param, controls);
    controls = script.distribute_controls;
    return qvpipe::OkStatus();
  }
  qvpipe::Status DistributeCtrlV2(int cmd, const void* param,
                                  std::vector<qvai::BusinessOpOption>& options,
                                  bool& use_options) override {
    Script& script = TheScript();
    script.Record("DistributeCtrlV2 " + std::to_string(cmd));
    if (!script.ctrl_use_options) return BusinessBase::DistributeCtrlV2(cmd, param, options, use_options);
    options = script.ctrl_options;
    use_options = true;
    return qvpipe::OkStatus();
  }
  qvpipe::Status GetBusinessInfo(int type, void*) override {
    TheScript().Record("GetBusinessInfo " + std::to_string(type));
    return qvpipe::OkStatus();
  }
  qvpipe::PostProcessCbMap GetPostProcessCbMap() override {
    TheScript().Record("GetPostProcessCbMap");
    return {};
  }
  qvpipe::OpApiCbMap GetOpApiCbMap() override {
    TheScript().Record("GetOpApiCbMap");
    return {};
  }
  qvpipe::PreProcessCbMap GetPreProcessCbMap() override {
    TheScript().Record("GetPreProcessCbMap");
    return {};
  }
  qvpipe::Status Destroy() override {
    Script& script = TheScript();
    script.Record("Destroy");
    ++script.destroyed;
    return script.destroy_status;
  }
};

const auto kScriptedRegistration =
    qvai::BusinessOpRegistry::Get() -> Register(kScriptedBusinessOpName, [] {
      return std::unique_ptr<qvai::BusinessBase>(new ScriptedBusinessOp);
    });

// The static info takes a pointer to this array, so the array has to live as long as the info is
// used, and entry_count below must match its length.
const qvpipe_depend_entry_tag kScriptedDependencies[] = {{52, 0x02000000}};

// A scripted function replaces the default contents entirely. The default packs the major number
// from bit 24 up and the minor from bit 16, so major 1 and minor 2 would give 0x01020000.
int FillScriptedStaticInfo(qvai::BusinessStaticInfo* info) {
  std::function<int(qvai::BusinessStaticInfo*)> fill;
  {
    std::lock_guard<std::mutex> lock(TheScript().mutex);
    fill = TheScript().static_info;
  }
  if (fill) return fill(info);
  info->business_version = qvai::kBusinessVersionMajor << 24 | qvai::kBusinessVersionMinor << 16;
  info->qvpipe_version = QVPIPE_VERSION;
  info->depend_version.header_id = 8;
  info->depend_version.version = info->business_version;
  info->depend_version.entries = kScriptedDependencies;
  info->depend_version.entry_count = 1;
  return 0;
}

const auto kScriptedStaticInfoRegistration = qvai::BusinessStaticInfoRegistry::Get() -> Register(
                                                 kScriptedBusinessOpName, &FillScriptedStaticInfo);

// keys is spliced in between a closing bracket and a comma, so unless empty it must begin with a
// comma of its own. With a second node, op_a writes the stream a_out and op_b reads it; without
// one, op_a writes the graph's output qvai_result directly.
std::string Graph(const std::string& name, const std::string& keys, bool second_node,
                  const std::string& business_op) {
  std::string nodes =
      R"({"name": "op_a", "calculator": "CustomizeOp", "input_stream": ["frame"],
     "output_stream": [")" +
      std::string(second_node ? "a_out" : "qvai_result") +
      R"("], "operator_options": {"type": "t_op", "op_category": "alg", "support_multicam": true,
     "input_name": ["frame"], "output_name": ["qvai_result"]}})";
  if (second_node) {
    nodes += R"(, {"name": "op_b", "calculator": "CustomizeOp", "input_stream": ["a_out"],
     "output_stream": ["qvai_result"], "operator_options": {"type": "t_op2",
     "op_category": "alg", "support_multicam": true, "input_name": ["qvai_result"], "output_name": ["qvai_result"]}})";
  }
  return R"({"graph_name": ")" + name + R"(", "business_op_name": ")" + business_op +
         R"(", "max_camera_count": 2, "async_depth": 4, "input_stream": ["frame"],
     "output_stream": ["qvai_result"])" +
         keys + R"(, "node": [)" + nodes + "]}";
}

}  // namespace

OpRecord& Ops() {
  static OpRecord record;
  return record;
}

qvpipe::OperatorFunc OpTable() {
  qvpipe::OperatorFunc table{};
  table.init = OpInit;
  table.create = OpCreate;
  table.control = OpControl;
  table.process = OpProcess;
  table.destroy = OpDestroy;
  table.deinit = OpDeinit;
  return table;
}

// Differs from OpTable in the init address alone; both tables count into the same Ops(), so
// initialising both raises init by two.
qvpipe::OperatorFunc OpTable2() {
  qvpipe::OperatorFunc table = OpTable();
  table.init = OpInit2;
  return table;
}

// beta has no table for t_op2, the type of a graph's second node; alpha has both.
qvai::SolutionModules TestSolutions() {
  return {{"alpha", {{"t_op", OpTable()}, {"t_op2", OpTable2()}}}, {"beta", {{"t_op", OpTable()}}}};
}

// Clears answers and records but leaves instances, which counts living objects and would go wrong
// if reset while one exists.
void Script::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  use_options = false;
  options.clear();
  actives.clear();
  seg_status = qvpipe::OkStatus();
  destroy_status = qvpipe::OkStatus();
  calls.clear();
  ctrl_use_options = false;
  first_version = false;
  distribute_controls.clear();
  post_create_controls.clear();
  post_create_handles.clear();
  hooked_unlocked.clear();
  ctrl_options.clear();
  post_controls.clear();
  on_post_create_list = nullptr;
  static_info = nullptr;
  object.reset();
  destroyed = 0;
}

Script& TheScript() {
  static Script script;
  return script;
}

// The two graphs are the same but for the name; TestSolutions has modules for alpha and none for
// lonely.
PipelinesFile::PipelinesFile(const std::string& graph_keys, bool second_node,
                             const std::string& business_op) {
  path_ = dir_.Write("pipelines.json", R"({"graph": [)" +
                                           Graph("alpha", graph_keys, second_node, business_op) +
                                           ", " +
                                           Graph("lonely", graph_keys, second_node, business_op) +
                                           "]}");
}

qvai::BusinessOpOption::OpActive Active(const std::string& node, int32_t camera, int32_t action) {
  qvai::BusinessOpOption::OpActive active;
  active.op_name = node;
  active.param = std::make_shared<std::string>(node);
  active.camera_id = camera;
  active.action = action;
  return active;
}

}  // namespace qvai_test
