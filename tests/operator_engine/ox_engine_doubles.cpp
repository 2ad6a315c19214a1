/*
 * Supplies a model, an algorithm, a step, a loader and a container that do no real work. They take
 * their results from one process-wide script or from their parameters, and most of them write what
 * they see back into that script. The engine makes them by name through the registrations at the
 * end, and a test fills the script before a call and reads the events after it. The event helpers
 * lock the script's mutex themselves and it is not recursive, so they must never be called while
 * it is held.
 */
#include "ox_engine_doubles.h"

#include <memory>
#include <stdexcept>

#include "containers/mem_base.h"
#include "engine/operator_class_registry.h"

namespace ox_engine_test {

namespace {

// A missing key, a value of another type or parameters that are no object all give 0, which the
// fail_ parameters use as success. The type is checked first because RapidJSON does not allow
// GetInt on other values.
int32_t IntParam(const rapidjson::Value& params, const char* key) {
  if (!params.IsObject()) return 0;
  auto found = params.FindMember(key);
  return found != params.MemberEnd() && found->value.IsInt() ? found->value.GetInt() : 0;
}

std::string StringParam(const rapidjson::Value& params, const char* key,
                        const std::string& fallback) {
  if (!params.IsObject()) return fallback;
  auto found = params.FindMember(key);
  return found != params.MemberEnd() && found->value.IsString() ? found->value.GetString()
                                                                 : fallback;
}

// A record of the test container: how many entries it was given.
struct OxTestRecord {
  int32_t entries = 0;
};

}  // namespace

// A local static is built on first use, so the script can be reached from any static initialiser,
// and its construction is thread-safe.
std::mutex& ScriptMutex() {
  static std::mutex mutex;
  return mutex;
}

OxScript& Script() {
  static OxScript script;
  return script;
}

void ResetScript() {
  std::lock_guard<std::mutex> lock(ScriptMutex());
  // Also sets the counters back, so the next model is m1 again. Objects that outlive the reset
  // write their destructor events into the new script.
  Script() = OxScript();
}

void AddEvent(const std::string& event) {
  std::lock_guard<std::mutex> lock(ScriptMutex());
  Script().events.push_back(event);
}

std::vector<std::string> Events() {
  std::lock_guard<std::mutex> lock(ScriptMutex());
  // A copy, so that callers can walk the events without the lock while the engine adds more.
  return Script().events;
}

std::vector<std::string> EventsStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& event : Events()) {
    if (event.compare(0, prefix.size(), prefix) == 0) found.push_back(event);
  }
  return found;
}

namespace {

std::string NextModelName() {
  std::lock_guard<std::mutex> lock(ScriptMutex());
  return "m" + std::to_string(++Script().models_made);
}

std::string NextAlgName() {
  std::lock_guard<std::mutex> lock(ScriptMutex());
  return "a" + std::to_string(++Script().algs_made);
}

}  // namespace

// The name is made under a lock that is released before the body locks again. The batch size is
// read here, so a later change of the script reaches only models made after it.
ModelTESTOX::ModelTESTOX() : name(NextModelName()) {
  std::lock_guard<std::mutex> lock(ScriptMutex());
  batch_size = Script().batch_size;
}

ModelTESTOX::~ModelTESTOX() { AddEvent("~" + name); }

int32_t ModelTESTOX::Load(const std::vector<std::string>& model_files,
                          const qvop_nnx_platform_config_t* platform_config) {
  // The base's result is dropped; what the engine sees is the scripted one.
  ModelBASE::Load(model_files, platform_config);
  AddEvent(name + " load " + std::to_string(model_files.size()));
  std::lock_guard<std::mutex> lock(ScriptMutex());
  return Script().load_result;
}

std::string ModelTESTOX::GetParamText() {
  std::lock_guard<std::mutex> lock(ScriptMutex());
  return Script().param_text;
}

AlgTESTOX::AlgTESTOX() : name(NextAlgName()) {}

AlgTESTOX::~AlgTESTOX() { AddEvent("~" + name); }

std::string AlgTESTOX::Label() const {
  // The cast gives null for no model and for a model of another class, and both read as none.
  // Otherwise the label pairs the two numbers, as in a2(m2).
  const auto* runner = dynamic_cast<const ModelTESTOX*>(model.get());
  return name + "(" + (runner != nullptr ? runner->name : std::string("none")) + ")";
}

int32_t AlgTESTOX::ReadParams(const rapidjson::Value& params) {
  const std::string tag = StringParam(params, "tag", "");
  // Only algorithms with a tag leave a mark, so a test can tell which set of parameters was used.
  if (!tag.empty()) {
    std::lock_guard<std::mutex> lock(ScriptMutex());
    Script().alg_tags.push_back(tag);
  }
  return IntParam(params, "fail_read");
}

int32_t AlgTESTOX::Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) {
  AddEvent(Label() + " forward " + std::to_string(items.size()));
  std::function<void()> hook;
  int32_t result = 0;
  {
    std::lock_guard<std::mutex> lock(ScriptMutex());
    OxScript& script = Script();
    // Recorded before the result is looked at, so failing and throwing calls count as well.
    script.forward_sizes.push_back(items.size());
    const size_t call = static_cast<size_t>(script.forward_calls++);
    // The index is the number of earlier calls. With results 0, 5, 0 the second call has index 1
    // and returns 5, and a fourth would return 0.
    if (call < script.forward_results.size()) result = script.forward_results[call];
    hook = script.on_forward;
    if (script.algorithm_throws) throw std::runtime_error("thrown");
  }
  // Runs after the lock is released, so the hook may use the script helpers itself. It also runs
  // when the scripted result is a failure.
  if (hook) hook();
  if (result != 0) return result;
  for (item_alg_t& entry : results) {
    entry.od_result = std::make_shared<item_od_out_t>();
    item_od_obj_t object{};
    object.rect = qvivs_image_rect_t{{1, 2}, {3, 4}};
    // Carries the record's number into the output, so a test can follow each record through the
    // batches.
    object.label = entry.item->rect_id;
    object.confidence = 0.5f;
    entry.od_result->objs.push_back(object);
  }
  return 0;
}

int32_t AlgTESTOX::Control(int32_t kind, const void* payload) {
  AddEvent(Label() + " control " + std::to_string(kind));
  std::lock_guard<std::mutex> lock(ScriptMutex());
  // The event is already written at this point, but a throwing call is not added to controls.
  if (Script().algorithm_throws) throw std::runtime_error("thrown");
  Script().controls.push_back({name, kind, payload});
  return Script().control_result;
}

BizTESTOX::~BizTESTOX() { AddEvent("~" + name_); }

int32_t BizTESTOX::ReadParams(const rapidjson::Value& params) {
  name_ = StringParam(params, "name", name_);
  fail_pre_ = IntParam(params, "fail_pre");
  fail_post_ = IntParam(params, "fail_post");
  fail_qvpipe_ = IntParam(params, "fail_qvpipe");
  // The mere presence of the key turns it on, whatever its value.
  grow_ = params.IsObject() && params.HasMember("grow");
  return IntParam(params, "fail_read");
}

int32_t BizTESTOX::PreProcess(std::vector<item_in_t>& items) {
  AddEvent(name_ + " pre " + std::to_string(items.size()));
  return fail_pre_;
}

int32_t BizTESTOX::PostProcess(std::vector<item_alg_t>& results) {
  AddEvent(name_ + " post " + std::to_string(results.size()));
  return fail_post_;
}

int32_t BizTESTOX::PostProcessWithQvpipe(std::vector<void*>& outputs) {
  AddEvent(name_ + " qvpipe " + std::to_string(outputs.size()));
  {
    std::lock_guard<std::mutex> lock(ScriptMutex());
    Script().qvpipe_lists.push_back(outputs);
  }
  // Comes after the list was recorded, so the script shows what the step received and not what it
  // added.
  if (grow_) outputs.push_back(nullptr);
  return fail_qvpipe_;
}

DataloaderTESTOX::~DataloaderTESTOX() { AddEvent("~loader"); }

std::vector<item_in_t> DataloaderTESTOX::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  for (const auto& entry : input) {
    const int count = entry.second != nullptr ? *static_cast<const int*>(entry.second.get()) : 0;
    for (int i = 0; i < count; ++i) {
      item_in_t record;
      // The counter is never reset, so numbers run on over entries and over Load calls of one
      // loader: counts of 2 and then 3 give 0, 1 and 2, 3, 4.
      record.rect_id = next_id_++;
      // A plain pointer: the input still owns the value and must outlive the records.
      record.src_object = entry.second.get();
      records.push_back(std::move(record));
    }
  }
  return records;
}

// A container that counts the entries given to each record.
class MemTESTOX : public MemBASE {
 public:
  int32_t ReadParams(const rapidjson::Value& params) override {
    fail_get_ = IntParam(params, "fail_get");
    return IntParam(params, "fail_read");
  }
  void* AllocMem() override { return new OxTestRecord(); }
  int32_t FreeMem(void* record) override {
    delete static_cast<OxTestRecord*>(record);
    return 0;
  }
  int32_t ClearMem(void* record) override {
    static_cast<OxTestRecord*>(record)->entries = 0;
    return 0;
  }
  int32_t GetResultFromItem(const item_alg_t&, void* record) override {
    // Counted before the scripted failure is returned, so a refused entry counts too.
    ++static_cast<OxTestRecord*>(record)->entries;
    return fail_get_;
  }

 private:
  int32_t fail_get_ = 0;
};

REGISTER_OPERATOR_CLASS(ModelBASE, ModelTESTOX);
REGISTER_OPERATOR_CLASS(AlgBASE, AlgTESTOX);
REGISTER_OPERATOR_CLASS(BizBASE, BizTESTOX);
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderTESTOX);
REGISTER_OPERATOR_CLASS(MemBASE, MemTESTOX);

}  // namespace ox_engine_test
