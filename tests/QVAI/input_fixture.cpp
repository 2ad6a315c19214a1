/*
 * Drives the input path with pictures and counts what comes back. A scripted business operator
 * answers each check and distribution call from the shared InputScript, wrapping a picture in an
 * operator input record whose picture entry reports its release to the shared Releases counts. The
 * stub operator table then answers each frame and raises the shared Processed counter.
 * InputScript::Reset has to run before a handle is created, because the creation options are empty
 * until it fills them.
 */
#include "input_fixture.h"

#include <cstring>
#include <memory>
#include <utility>

#include "packet/operator_io.h"
#include "sdk/qvpipe_version.h"

namespace qvai_input_test {
namespace {

using PictureList = qvai::BusinessBase::PictureList;
using DataList = qvai::BusinessBase::DataList;

// Used as a shared_ptr deleter, yet it frees nothing: the picture stays with whoever made it, and
// only its address serves as the key. The lock is needed because the last reference may be dropped
// on another thread than the one reading the counts.
void CountRelease(void* picture) {
  Releases& releases = TheReleases();
  std::lock_guard<std::mutex> lock(releases.mutex);
  ++releases.counts[picture];
}

// One operator input record for a picture: its entry returns it.
qvpipe::OperatorIO* MakeIo(const void* data) {
  InputScript& script = Script();
  // The data overloads arrive here too, so an untyped data pointer must be non-null and point to a
  // picture record.
  const auto* picture = static_cast<const qvvis_pic_v2_tag*>(data);
  auto* io = new qvpipe::OperatorIO();
  io->camera_id = picture->camera_id;
  io->frame_id = picture->index;
  // Copies of this entry share one reference count, so a picture is counted once, when the last
  // copy goes. Each call here starts a new count: distributing the same picture twice ends in two
  // releases.
  io->entries.emplace_back(script.entry_name,
                           std::shared_ptr<void>(const_cast<void*>(data), &CountRelease));
  for (const std::string& name : script.extra_entries) {
    io->entries.emplace_back(name, std::make_shared<int>(0));
  }
  return io;
}

void Fill(qvai::InputDistribution& record, const void* data, size_t position) {
  InputScript& script = Script();
  record.input_stream_names = script.stream_names;
  record.priority = script.priority;
  // Looked up with find so that a position without a group gets 0 and the script's map is not
  // grown by reading it.
  auto group = script.batch_groups.find(position);
  record.batch_group = group == script.batch_groups.end() ? 0 : group->second;
  // With null_from at 1, position 0 gets a record and every later position gets null. No entry is
  // made for those, so their pictures never show up in the release counts.
  record.io = position >= script.null_from ? nullptr : MakeIo(data);
}

template <typename Item>
qvpipe::Status DistributeList(const std::vector<Item>& items,
                              std::vector<qvai::InputDistribution>& records) {
  InputScript& script = Script();
  if (script.empty_lists) return qvpipe::OkStatus();
  for (size_t i = 0; i < items.size(); ++i) {
    // With list_limit at 2 and three items, positions 0 and 1 are appended and the third fails the
    // call. The two records already appended stay in the caller's vector, and distribute_status is
    // not consulted.
    if (i >= script.list_limit) {
      return qvpipe::Status(qvpipe::StatusCode::kUnavailable, "frame pre process failed");
    }
    qvai::InputDistribution record;
    Fill(record, items[i], i);
    records.push_back(std::move(record));
  }
  return script.distribute_status;
}

// Holds no state of its own: its answers come from Script(), so a test can change them after the
// operator has been created. The overloads differ mainly in the kind and count they record, which
// shows a test which entry point was used.
class InputBusinessOp : public qvai::BusinessBase {
 public:
  qvpipe::Status CreateV2(const qvai::BusinessOpCreate&, std::vector<qvai::BusinessOpOption>& options,
                          bool& use_options) override {
    options = Script().create_options;
    use_options = true;
    return qvpipe::OkStatus();
  }
  qvpipe::Status RegReleaseCallBack(const qvai_callback_block_tag& block) override {
    std::lock_guard<std::mutex> lock(Script().mutex);
    Script().release_block = block;
    ++Script().release_blocks;
    return qvpipe::OkStatus();
  }
  qvpipe::Status CheckInputV2(const void*, std::vector<qvai::BusinessOpOption>& options,
                              bool& use_options) override {
    return CheckV2("data 1", options, use_options);
  }
  qvpipe::Status CheckInputV2(const DataList& list, std::vector<qvai::BusinessOpOption>& options,
                              bool& use_options) override {
    return CheckV2("data " + std::to_string(list.size()), options, use_options);
  }
  qvpipe::Status CheckInputV2(const qvvis_pic_v2_tag*, std::vector<qvai::BusinessOpOption>& options,
                              bool& use_options) override {
    return CheckV2("picture 1", options, use_options);
  }
  qvpipe::Status CheckInputV2(const PictureList& list,
                              std::vector<qvai::BusinessOpOption>& options,
                              bool& use_options) override {
    return CheckV2("picture " + std::to_string(list.size()), options, use_options);
  }
  qvpipe::Status CheckInput(const void*, std::vector<OpActive>& actives) override {
    return Check("data 1", actives);
  }
  qvpipe::Status CheckInput(const DataList& list, std::vector<OpActive>& actives) override {
    return Check("data " + std::to_string(list.size()), actives);
  }
  qvpipe::Status CheckInput(const qvvis_pic_v2_tag*, std::vector<OpActive>& actives) override {
    return Check("picture 1", actives);
  }
  qvpipe::Status CheckInput(const PictureList& list, std::vector<OpActive>& actives) override {
    return Check("picture " + std::to_string(list.size()), actives);
  }
  qvpipe::Status PostCreateList(const std::vector<OpActive>& actives,
                                std::vector<qvai::BusinessOpOption>&) override {
    Script().Record("PostCreateList " + std::to_string(actives.size()));
    return qvpipe::OkStatus();
  }
  // A single input counts as position 0, so batch group 0 and null_from apply, while list_limit
  // and empty_lists do not. The record is filled even when the returned status is a failure.
  qvpipe::Status DistributeInput(const void* data, qvai::InputDistribution& record) override {
    Script().Record("DistributeInput data 1");
    Fill(record, data, 0);
    return Script().distribute_status;
  }
  qvpipe::Status DistributeInput(const DataList& list,
                                 std::vector<qvai::InputDistribution>& records) override {
    Script().Record("DistributeInput data " + std::to_string(list.size()));
    return DistributeList(list, records);
  }
  qvpipe::Status DistributeInput(const qvvis_pic_v2_tag* picture,
                                 qvai::InputDistribution& record) override {
    Script().Record("DistributeInput picture 1");
    Fill(record, picture, 0);
    return Script().distribute_status;
  }
  qvpipe::Status DistributeInput(const PictureList& list,
                                 std::vector<qvai::InputDistribution>& records) override {
    Script().Record("DistributeInput picture " + std::to_string(list.size()));
    return DistributeList(list, records);
  }
  qvpipe::Status PostControl(std::vector<OpCtrl>&, int, const void*) override {
    return qvpipe::OkStatus();
  }
  qvpipe::Status GetBusinessInfo(int, void*) override { return qvpipe::OkStatus(); }
  qvpipe::PostProcessCbMap GetPostProcessCbMap() override { return {}; }
  qvpipe::Status Destroy() override { return qvpipe::OkStatus(); }

 private:
  qvpipe::Status CheckV2(const std::string& kind, std::vector<qvai::BusinessOpOption>& options,
                         bool& use_options) {
    InputScript& script = Script();
    script.Record("CheckInputV2 " + kind);
    std::function<void()> hook;
    {
      // The hook is copied under the lock but run after it is released. It may block, and Record
      // and Calls take the same non-recursive mutex, so calling it with the lock held could
      // deadlock.
      std::lock_guard<std::mutex> lock(script.mutex);
      hook = script.on_check;
    }
    if (hook) hook();
    // Read after the hook, so a status set by the hook already counts for this call. On failure
    // both output arguments are left as they came.
    if (!script.check_v2_status.ok()) return script.check_v2_status;
    use_options = script.check_use_options;
    if (use_options) options = script.check_options;
    return qvpipe::OkStatus();
  }
  qvpipe::Status Check(const std::string& kind, std::vector<OpActive>& actives) {
    InputScript& script = Script();
    script.Record("CheckInput " + kind);
    if (!script.check_status.ok()) return script.check_status;
    // Replaces whatever the caller passed in, rather than appending to it.
    actives = script.check_actives;
    return qvpipe::OkStatus();
  }
};

// The constant exists for its initialiser, which registers the factory during static
// initialisation, before a test asks for the operator by name.
const auto kInputRegistration =
    qvai::BusinessOpRegistry::Get() -> Register(kInputBusinessOpName, [] {
      return std::unique_ptr<qvai::BusinessBase>(new InputBusinessOp);
    });

const qvpipe_depend_entry_tag kInputDependencies[] = {{52, 0x02000000}};

// Interface 18.0, the pipe facade's version, the operator I/O header at 2.
int FillInputStaticInfo(qvai::BusinessStaticInfo* info) {
  // The major version sits in the top byte and the minor in the next: 18.0 becomes 0x12000000.
  info->business_version = qvai::kBusinessVersionMajor << 24 | qvai::kBusinessVersionMinor << 16;
  info->qvpipe_version = QVPIPE_VERSION;
  info->depend_version.header_id = 8;
  info->depend_version.version = info->business_version;
  // Points at an array with static storage, so it stays valid after the return. The entry count
  // below must match its length.
  info->depend_version.entries = kInputDependencies;
  info->depend_version.entry_count = 1;
  return 0;
}

const auto kInputStaticInfoRegistration =
    qvai::BusinessStaticInfoRegistry::Get() -> Register(kInputBusinessOpName, &FillInputStaticInfo);

struct InHandle {
  int32_t unused = 0;
};

int32_t InInit() { return 0; }
int32_t InDeinit() { return 0; }
int32_t InCreate(void** handle, void*) {
  *handle = new InHandle;
  return 0;
}
int32_t InControl(void*, int32_t, void*) { return 0; }
int32_t InProcess(void*, void* input, void* output) {
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  // Stops at the shorter of the two lists, so neither is indexed past its end and only answered
  // frames are counted.
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    outputs[i]["x.detect_result"] = std::make_shared<int>(1);
    outputs[i]["x.custom_result"] = std::make_shared<int>(2);
    ++Processed();
  }
  return 0;
}
int32_t InDestroy(void* handle) {
  delete static_cast<InHandle*>(handle);
  return 0;
}

}  // namespace

// Takes the script's mutex itself, so nothing in it may call Record or Calls. The release counts
// and the Processed counter are separate and keep their values.
void InputScript::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  calls.clear();
  check_v2_status = qvpipe::OkStatus();
  check_status = qvpipe::OkStatus();
  distribute_status = qvpipe::OkStatus();
  check_use_options = false;
  check_options.clear();
  check_actives.clear();
  batch_groups.clear();
  priority = 0;
  // The largest size_t, which no list position reaches: by default no record is null and no list
  // is cut short.
  null_from = static_cast<size_t>(-1);
  list_limit = static_cast<size_t>(-1);
  empty_lists = false;
  stream_names = {"frame"};
  entry_name = "in.frame";
  extra_entries.clear();
  on_check = nullptr;
  // Cameras 0 and 1 fill the max_camera_count of 2 in the graph that InputPipelines writes.
  create_options = {CreateOption(0), CreateOption(1)};
  std::memset(&release_block, 0, sizeof(release_block));
  release_blocks = 0;
}

InputScript& Script() {
  static InputScript script;
  return script;
}

Releases& TheReleases() {
  static Releases releases;
  return releases;
}

// Nothing here sets it back, so a test has to zero it or compare against a value taken beforehand.
std::atomic<int>& Processed() {
  static std::atomic<int> processed{0};
  return processed;
}

qvai::SolutionModules InputSolutions() {
  qvpipe::OperatorFunc table{};
  table.init = InInit;
  table.create = InCreate;
  table.control = InControl;
  table.process = InProcess;
  table.destroy = InDestroy;
  table.deinit = InDeinit;
  // "input" matches the graph_name and "in_op" the node's operator type in the pipelines file;
  // change them together.
  return {{"input", {{"in_op", table}}}};
}

InputPipelines::InputPipelines(const std::string& graph_keys, const std::string& op_keys) {
  // Both key strings are pasted in unchecked. op_keys lands inside operator_options after
  // output_name, so it too needs a leading comma when not empty.
  const std::string graph =
      R"({"graph_name": "input", "business_op_name": ")" + std::string(kInputBusinessOpName) +
      R"(", "max_camera_count": 2, "async_depth": 64, "input_stream": ["frame"],
     "output_stream": ["results"])" +
      graph_keys + R"(, "node": [{"name": "in_node", "calculator": "CustomizeOp",
     "input_stream": ["frame"], "output_stream": ["results"], "operator_options": {"type": "in_op",
     "op_category": "alg", "support_multicam": true, "input_name": ["frame"],
     "output_name": ["x.detect_result", "x.custom_result"])" +
      op_keys + "}}]}";
  path_ = dir_.Write("pipelines.json", R"({"graph": [)" + graph + "]}");
}

qvvis_pic_v2_tag Picture(int32_t camera, int32_t index) {
  qvvis_pic_v2_tag picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.camera_id = camera;
  picture.index = index;
  return picture;
}

qvai::BusinessOpOption CreateOption(int32_t camera) {
  qvai::BusinessOpOption option;
  option.type = qvai::BusinessOpOption::kOpActive;
  option.op_active.op_name = "in_node";
  option.op_active.camera_id = camera;
  option.op_active.action = qvai::BusinessOpOption::kCreate;
  return option;
}

}  // namespace qvai_input_test
