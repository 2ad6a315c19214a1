#include "vds_text_e2e_stack.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "qv_test/text_graph.h"

namespace vds_e2e {

namespace {

// The rule record every test_tba event links first: a text rule function.
qvivs_vds_rule_text_func_tag& E2eTextRuleRecord() {
  // One static record serves all events, so the pointer put in links[0] stays valid however long
  // an output is kept.
  static qvivs_vds_rule_text_func_tag record = [] {
    qvivs_vds_rule_text_func_tag made;
    std::memset(&made, 0, sizeof(made));
    made.type = QVIVS_VDS_RULE_FUNC_TEXT;
    return made;
  }();
  return record;
}

// Static storage, because E2eAnswerDepend hands out a pointer to this table.
const qvpipe_depend_entry_tag kE2eOperatorIo[] = {{52, 0x02000000}};

// Fills the caller's record in place. The entry count has to match the length of kE2eOperatorIo.
void E2eAnswerDepend(void* parameter, uint32_t header, uint32_t version) {
  auto* record = static_cast<qvpipe_depend_version_tag*>(parameter);
  record->header_id = header;
  record->version = version;
  record->entries = kE2eOperatorIo;
  record->entry_count = 1;
}

void E2eRecordRule(void* parameter) {
  if (parameter == nullptr) return;
  const auto* list = static_cast<const TbaRuleList*>(parameter);
  OpRecord::RuleControl control;
  control.size = list->header[0];
  control.count = list->rule_num;
  control.rules = list->rule;
  std::lock_guard<std::mutex> lock(Ops().mutex);
  Ops().rule_controls.push_back(control);
}

// Matches on the part after the last dot, so both "frame" and "node.frame" are found. The pointer
// is borrowed from the input map and must not outlive it; null means no such entry, and callers
// check for that.
const qvvis_pic_v2_tag* E2ePictureOf(const qvpipe::OperatorDataMap& inputs) {
  for (const auto& entry : inputs) {
    const size_t dot = entry.first.rfind('.');
    const std::string stream = dot == std::string::npos ? entry.first : entry.first.substr(dot + 1);
    if (stream == "frame") return static_cast<const qvvis_pic_v2_tag*>(entry.second.get());
  }
  return nullptr;
}

// Every output name the graph asked for gets the record.
void E2eSetOutputs(qvpipe::OperatorDataMap& outputs, const std::string& fallback,
                   const std::shared_ptr<void>& record) {
  // With no requested names the loop would store nothing, so the fallback name is added first.
  if (outputs.empty()) outputs[fallback] = nullptr;
  for (auto& entry : outputs) entry.second = record;
}

// Takes the Ops mutex itself. The mutex is not recursive, so the create functions close their own
// locked scope before calling this.
void E2eCreated() {
  std::lock_guard<std::mutex> lock(Ops().mutex);
  ++Ops().created;
  ++Ops().live;
}

// ---- test_od ----

struct E2eOdHandle {
  int32_t unused = 0;
};

int32_t E2eNoWork() { return 0; }

// A malformed block does not fail the creation: it clears od_block_ok, which stays false until
// Reset, and a handle is still made. base_depth keeps the value from the latest good create of
// either operator.
int32_t E2eOdCreate(void** handle, void* parameter) {
  const auto* block = static_cast<const qvpipe_create_od_tag*>(parameter);
  {
    std::lock_guard<std::mutex> lock(Ops().mutex);
    if (block == nullptr || block->size != sizeof(qvpipe_create_od_tag) || block->base == nullptr) {
      Ops().od_block_ok = false;
    } else {
      Ops().base_depth = block->base->max_frame_depth;
    }
  }
  *handle = new E2eOdHandle;
  E2eCreated();
  return 0;
}

// Commands other than these two are accepted without effect. The 16 matches the control list that
// WriteTextStackFiles puts in alg_conf.json.
int32_t E2eOdControl(void*, int32_t command, void* parameter) {
  if (command == QVPIPE_CMD_COMM_GET_DEPEND_VERSION && parameter != nullptr) {
    E2eAnswerDepend(parameter, 1, 0x09010000);
  } else if (command == 16) {
    E2eRecordRule(parameter);
  }
  return 0;
}

struct E2eOdOutput {
  qvpipe_output_od_t record;
  std::vector<qvpipe_od_object_t> objects;
};

// Handles pairs up to the shorter of the two batches. An input without a picture still gets a
// valid record with zero objects.
int32_t E2eOdProcess(void*, void* input, void* output) {
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    const qvvis_pic_v2_tag* picture = E2ePictureOf(inputs[i]);
    // Runs before the Ops mutex is taken below, since HoldIfChosen locks that mutex itself and may
    // block here until the hold is lifted.
    if (picture != nullptr) Ops().HoldIfChosen(picture->index);
    auto made = std::make_shared<E2eOdOutput>();
    std::memset(&made->record, 0, sizeof(made->record));
    made->record.size = QVPIPE_OUTPUT_OD_SIZE;
    made->record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    if (picture != nullptr) made->objects = DetectionsOf(picture->index);
    made->record.objects = made->objects.empty() ? nullptr : made->objects.data();
    made->record.num = static_cast<int32_t>(made->objects.size());
    // The aliasing pointer shows the stack the record but owns the whole E2eOdOutput, so the
    // vector behind record.objects lives as long as the record is held.
    E2eSetOutputs(outputs[i], "test_od.od_out", std::shared_ptr<void>(made, &made->record));
    std::lock_guard<std::mutex> lock(Ops().mutex);
    ++Ops().processed;
  }
  return 0;
}

// Declared ahead because the definition deletes an E2eTbaHandle, and that type must be complete by
// then.
int32_t E2eDestroy(void* handle, bool tba);

int32_t E2eOdDestroy(void* handle) { return E2eDestroy(handle, false); }

// ---- test_tba ----

struct E2eTbaHandle {
  // Guards the map below when process runs on one handle from several threads.
  std::mutex mutex;
  std::map<int32_t, qvvis_pic_v2_tag> previous;  // per camera: a copy of the last picture
};

int32_t E2eTbaCreate(void** handle, void* parameter) {
  const auto* block = static_cast<const qvpipe_create_tba_tag*>(parameter);
  {
    std::lock_guard<std::mutex> lock(Ops().mutex);
    if (block == nullptr || block->size != sizeof(qvpipe_create_tba_tag) ||
        block->base == nullptr || block->pcapability == nullptr) {
      Ops().tba_block_ok = false;
    } else {
      Ops().base_depth = block->base->max_frame_depth;
    }
  }
  *handle = new E2eTbaHandle;
  E2eCreated();
  return 0;
}

int32_t E2eTbaControl(void*, int32_t command, void* parameter) {
  if (command == QVPIPE_CMD_COMM_GET_DEPEND_VERSION && parameter != nullptr) {
    E2eAnswerDepend(parameter, 7, 0x08000000);
  } else if (command == 16) {
    E2eRecordRule(parameter);
  }
  return 0;
}

// Two events, each an object with a text and a frame link.
struct E2eTbaOutput {
  // The record points to events, those to objects, and those to texts and links in this same
  // block. Once filled it must not be copied or moved, or the pointers would still lead to the old
  // block.
  qvpipe_event_t record;
  qvpipe_event_entry_t events[2];
  qvpipe_event_obj_t objects[2];
  qvivs_result_text_tag texts[2];
  qvpipe_event_link_t frame_links[2];
  char bytes[2][16];
  qvvis_pic_v2_tag previous;  // the copy the k-1 link points to
};

// Fills slot e so that its text names the linked picture: index 5 gives "T5". The longest int32
// value needs 13 bytes with the terminator, which fits the 16 available. The linked picture is
// stored by address, so it must stay valid while the output is in use.
void E2eFillEvent(E2eTbaOutput* out, int e, const qvvis_pic_v2_tag* linked) {
  qvivs_result_text_tag& text = out->texts[e];
  std::snprintf(out->bytes[e], sizeof(out->bytes[e]), "T%d", linked->index);
  text.size = sizeof(text);
  text.struct_type = QVIVS_RESULT_TEXT_STRUCT_TYPE;
  text.text = out->bytes[e];
  // The length leaves out the terminator: "T12" gives 3.
  text.text_len = static_cast<int32_t>(std::strlen(out->bytes[e]));
  qvpipe_event_link_t& link = out->frame_links[e];
  link.size = sizeof(link);
  link.struct_type = QVPIPE_STRUCT_TYPE_FRAME_LINK;
  link.picture = linked;
  qvpipe_event_obj_t& obj = out->objects[e];
  obj.size = sizeof(obj);
  obj.rect[0] = 8;
  obj.rect[1] = 4;
  obj.rect[2] = 40;
  obj.rect[3] = 20;
  obj.attr_num = 2;
  obj.attr_array[0] = &text;
  obj.attr_array[1] = &link;
  qvpipe_event_entry_t& event = out->events[e];
  event.obj_num = 1;
  event.obj = &obj;
  event.link_num = 1;
  event.links[0] = &E2eTextRuleRecord();
}

int32_t E2eTbaProcess(void* handle, void* input, void* output) {
  auto* tba = static_cast<E2eTbaHandle*>(handle);
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    const qvvis_pic_v2_tag* picture = E2ePictureOf(inputs[i]);
    auto made = std::make_shared<E2eTbaOutput>();
    // Zeroing works because the struct holds plain C data. It also leaves event_num at 0 for an
    // input without a picture.
    std::memset(static_cast<void*>(made.get()), 0, sizeof(E2eTbaOutput));
    made->record.size = sizeof(made->record);
    made->record.events = made->events;
    if (picture != nullptr) {
      std::lock_guard<std::mutex> lock(tba->mutex);
      auto previous = tba->previous.find(picture->camera_id);
      // The link goes to the last picture processed for this camera, whatever its index: after 3,
      // picture 5 links back to 3. The first picture of a camera has no predecessor, so a copy of
      // itself with the index lowered by one is used; picture 0 then gives "T-1".
      if (previous != tba->previous.end()) {
        made->previous = previous->second;
      } else {
        made->previous = *picture;
        made->previous.index = picture->index - 1;
      }
      // Must follow the copy into made->previous, as the found entry would otherwise already hold
      // the current picture. The record is copied by value, with its plane addresses but not the
      // pixels.
      tba->previous[picture->camera_id] = *picture;
      E2eFillEvent(made.get(), 0, picture);
      E2eFillEvent(made.get(), 1, &made->previous);
      made->record.event_num = 2;
    }
    // Shares ownership of the whole block, as in test_od, so the nested pointers and the copied
    // previous picture stay valid with the record.
    E2eSetOutputs(outputs[i], "test_tba.tba_out", std::shared_ptr<void>(made, &made->record));
    std::lock_guard<std::mutex> lock(Ops().mutex);
    ++Ops().processed;
  }
  return 0;
}

int32_t E2eTbaDestroy(void* handle) { return E2eDestroy(handle, true); }

// The handle arrives as void*, so the flag must name the type that create allocated. E2eTable
// pairs the functions accordingly.
int32_t E2eDestroy(void* handle, bool tba) {
  if (tba) {
    delete static_cast<E2eTbaHandle*>(handle);
  } else {
    delete static_cast<E2eOdHandle*>(handle);
  }
  std::lock_guard<std::mutex> lock(Ops().mutex);
  ++Ops().destroyed;
  --Ops().live;
  return 0;
}

// Value-initialised first, so any table member not set here is zero.
qvpipe::OperatorFunc E2eTable(bool tba) {
  qvpipe::OperatorFunc table{};
  table.init = &E2eNoWork;
  table.deinit = &E2eNoWork;
  table.create = tba ? &E2eTbaCreate : &E2eOdCreate;
  table.control = tba ? &E2eTbaControl : &E2eOdControl;
  table.process = tba ? &E2eTbaProcess : &E2eOdProcess;
  table.destroy = tba ? &E2eTbaDestroy : &E2eOdDestroy;
  return table;
}

// Creates the parent directories one level at a time: "/r/cfg/graph.json" makes "/r", then
// "/r/cfg". The search starts at 1 to skip a leading slash. The mkdir result is ignored, since a
// directory that already exists also reports an error. An existing file is overwritten.
void E2eWrite(const std::string& path, const std::string& text) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  }
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// Call it when no operator handle is alive: live restarts at 0, so a later destroy of an older
// handle would take it below zero. Clearing hold_index and notifying also wakes a process call
// blocked in HoldIfChosen.
void OpRecord::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  created = destroyed = live = processed = 0;
  od_block_ok = tba_block_ok = true;
  base_depth = 0;
  rule_controls.clear();
  hold_index = -1;
  changed.notify_all();
}

void OpRecord::Hold(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex);
  hold_index = index;
}

// Returns true once a picture is blocked in HoldIfChosen, or false if kWait passes first.
bool OpRecord::WaitHolding() {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, kWait, [this] { return holding; });
}

void OpRecord::ReleaseHold() {
  std::lock_guard<std::mutex> lock(mutex);
  hold_index = -1;
  changed.notify_all();
}

// Blocks the calling operator thread while its picture is the chosen one. The wait releases the
// mutex, so other threads can still update the counters and ReleaseHold can get in.
void OpRecord::HoldIfChosen(int32_t index) {
  std::unique_lock<std::mutex> lock(mutex);
  if (index != hold_index) return;
  holding = true;
  // Wakes WaitHolding, which shares this condition variable. The predicate below keeps this thread
  // waiting through wakeups that leave the hold in place.
  changed.notify_all();
  changed.wait(lock, [&] { return hold_index != index; });
  holding = false;
}

OpRecord& Ops() {
  static OpRecord record;
  return record;
}

// Depends on the index alone, so a test can call it again to get the detections that test_od
// produced for a picture.
std::vector<qvpipe_od_object_t> DetectionsOf(int32_t index) {
  // Gives 1 to 3 objects. Adding 3 before the second remainder keeps negative indexes in range:
  // index 4 gives 2 objects, index -1 gives 3.
  const int count = 1 + ((index % 3) + 3) % 3;
  std::vector<qvpipe_od_object_t> objects(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    qvpipe_od_object_t& object = objects[static_cast<size_t>(i)];
    std::memset(&object, 0, sizeof(object));
    object.size = QVPIPE_OD_OBJECT_SIZE;
    object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
    // For index 4, object 0 is (12, 4, 32, 16) and object 1 is (19, 9, 40, 21).
    const int16_t left = static_cast<int16_t>((index * 3 + i * 7) % 32);
    const int16_t top = static_cast<int16_t>((index + i * 5) % 24);
    object.rect = {left, top, static_cast<int16_t>(left + 20 + i), static_cast<int16_t>(top + 12)};
    object.coarse_type = i % 2 == 0 ? kClassText : kClassUnknown;
    // Steps of one eighth are exact in binary floating point, so values can be compared for
    // equality. Index 4 gives 0.75 for object 0 and 0.25 for object 1.
    object.confidence = 0.25f + 0.125f * static_cast<float>((index + i) % 5);
    object.detect_id = i + 1;
  }
  return objects;
}

TestOperators::TestOperators() {
  for (bool tba : {false, true}) {
    const std::string type = tba ? "test_tba" : "test_od";
    // The type is registered by name first, then again with its function table. The call stands
    // left of "&& ok" so that it still runs after an earlier failure, while ok keeps that failure.
    ok = qvpipe::OperatorRegistry::Register(type).ok() && ok;
    ok = qvpipe::OperatorRegistry::Register(type, E2eTable(tba)).ok() && ok;
  }
}

TestOperators::~TestOperators() {
  for (const char* type : {"test_od", "test_tba"}) {
    // Skips a type that has no functions registered.
    if (qvpipe::OperatorRegistry::GetFuncCount(type)) qvpipe::OperatorRegistry::UnRegister(type);
  }
}

MemRow FindMem(const std::string& name) {
  MemRow found;
  int count = 0;
  // The first call, with a null array, asks for the number of rows; the second fills the array
  // sized from it.
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  if (count <= 0) return found;
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    // Rows may lack a name, and comparing a string with null is undefined. The loop does not stop
    // at a match, so the last row with this name wins.
    if (rows[i].name == nullptr || name != rows[i].name) continue;
    found.found = true;
    found.using_bytes = rows[i].usingBytes;
    found.alloc_cnt = rows[i].allocCnt;
    found.free_cnt = rows[i].freeCnt;
  }
  return found;
}

// One buffer holds a full-size plane followed by a half-size one, hence 3/2 bytes per pixel. Every
// byte is the low 8 bits of the index, so 300 fills it with 44. The record points into planes, so
// it is usable only while that buffer exists.
HostPicture::HostPicture(int32_t camera, int32_t index)
    : planes(static_cast<size_t>(kPictureWidth * kPictureHeight * 3 / 2),
             static_cast<uint8_t>(index)) {
  std::memset(&record, 0, sizeof(record));
  record.width = kPictureWidth;
  record.height = kPictureHeight;
  record.stride = kPictureWidth;
  record.uv_stride = kPictureWidth;
  record.camera_id = camera;
  record.index = index;
  record.buffer_addr1.addr1 = planes.data();
  record.buffer_addr1.addr2 = planes.data() + kPictureWidth * kPictureHeight;
}

// The user pointer must be the HostSide. The lock is released before notifying, so a woken waiter
// does not have to wait for it.
int HostSide::Done(void* user) {
  auto* host = static_cast<HostSide*>(user);
  {
    std::lock_guard<std::mutex> lock(host->mutex);
    ++host->announced;
  }
  host->changed.notify_all();
  return 0;
}

int HostSide::Returned(void* user, qvvis_pic_v2_tag** pictures, int count) {
  auto* host = static_cast<HostSide*>(user);
  {
    std::lock_guard<std::mutex> lock(host->mutex);
    for (int i = 0; i < count; ++i) {
      const std::pair<int32_t, int32_t> key{pictures[i]->camera_id, pictures[i]->index};
      // Counts per camera and index, so a picture handed back twice shows up as 2.
      ++host->returned[key];
      // A return is early when the key is not yet in results_released at this moment, so that set
      // must be updated before the picture can come back.
      if (host->results_released.count(key) == 0) ++host->early_returns;
      host->returned_records.push_back(pictures[i]);
    }
    host->returned_total += count;
  }
  host->changed.notify_all();
  return 0;
}

int HostSide::PostProc(void* user, qvivs_vds_post_proc_result_tag* result, int) {
  auto* host = static_cast<HostSide*>(user);
  {
    std::lock_guard<std::mutex> lock(host->mutex);
    if (result->picture == nullptr || result->picture->camera_id != 0) {
      ++host->post_proc_other_camera;
    } else {
      // The boxes are copied so that the stored entry does not depend on the caller's array after
      // the callback returns. Results for cameras other than 0, or without a picture, are just
      // counted.
      std::vector<qvivs_vds_post_proc_box_tag> boxes(result->boxes,
                                                     result->boxes + result->box_num);
      host->post_proc.emplace_back(result->picture->index, std::move(boxes));
    }
  }
  host->changed.notify_all();
  return 0;
}

// Gives 0 for a picture that was never returned, without adding an entry to the map.
int HostSide::Returned(int32_t camera, int32_t index) {
  std::lock_guard<std::mutex> lock(mutex);
  auto found = returned.find({camera, index});
  return found == returned.end() ? 0 : found->second;
}

int HostSide::ReturnedTotal() {
  std::lock_guard<std::mutex> lock(mutex);
  return returned_total;
}

// Writes the graph, the operator settings and the app settings below root, and returns the graph's
// path. The operator and output names must agree across all three files and with the name under
// which TestOperators registers the operator.
std::string WriteTextStackFiles(const std::string& root, Graph graph) {
  const bool tba = graph == Graph::kTba;
  const std::string op = tba ? "test_tba" : "test_od";
  const std::string out = tba ? "tba_out" : "od_out";
  std::vector<std::pair<std::string, std::string>> models;
  for (const std::string type : {"integration_io", "text_app", "text_result"}) {
    models.emplace_back(type, root + "/model/" + type);
  }
  models.emplace_back(op, root + "/model/" + op);
  // Streams carry the frame's payload; an operator reads the entries named
  // by the producing node.
  const std::string frame = qv_test::kTextFrameSource;
  const nlohmann::json pipelines = qv_test::TextPipelines(
      models, {qv_test::TextGraphNode(op, tba ? "tba" : "od", "", {{frame, "frame"}}, out),
               qv_test::TextGraphNode("text_result", "integration_op_result_tarn", "",
                                      {{frame, "frame"}, {op, out}}, "detect_result")});
  E2eWrite(root + "/cfg/graph.json", pipelines.dump(2));

  // Empty values are spelled array() and object() because plain empty braces would become JSON
  // null.
  nlohmann::json conf = {
      {op,
       {{"op_type", op},
        {"op_category", tba ? "tba" : "od"},
        {"control", {16}},
        {"create", tba ? nlohmann::json{{"pcapability", {{"max_ruleno", 8}, {"max_alarmno", 4}}}}
                       : nlohmann::json{{"sensity", 3}}}}},
      {"text_result",
       {{"op_type", "text_result"},
        {"op_category", "integration_op_result_tarn"},
        {"control", nlohmann::json::array()},
        {"create", nlohmann::json::object()}}},
      {"text_capability",
       {{"op_category", "tba"},
        {"create", {{"pcapability", {{"max_ruleno", 8}, {"max_alarmno", 4}}}}}}}};
  E2eWrite(root + "/model/integration_io/alg_conf.json", conf.dump(2));

  nlohmann::json func = {{"func_type", 1}, {"op_list", {op}}};
  if (tba) func["enable_sp"] = 1;
  // The op_out_name joins operator and output, for example "test_od.od_out", the same form as the
  // fallback names in the process functions.
  nlohmann::json app = {{"text_recognition",
                         {{"que_length", 8},
                          {"text_func", {func}},
                          {"post_op_cfg", {{{"op_type", op}, {"op_out_name", op + "." + out}}}}}}};
  E2eWrite(root + "/model/text_app/app.json", app.dump(2));
  return root + "/cfg/graph.json";
}

}  // namespace vds_e2e
