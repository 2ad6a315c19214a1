// The sub-function operator module's entries and the registrations of the
// sub-function classes.
#include "ocr_func.h"

#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "file_text.h"
#include "ocr_func_log.h"
#include "qv_json_reader.h"
#include "records/qvpipe_create_blocks.h"
#include "records/qvpipe_depend_version.h"
#include "subfunc_aisc/subfunc_aisc_split_feat.h"
#include "subfunc_aisc/subfunc_aisc_strategy.h"
#include "subfunc_boardwriting/subfunc_boardwriting_analysis.h"
#include "subfunc_commonbelt/subfunc_commonbelt.h"
#include "subfunc_commonbelt/subfunc_commonbelt_eda.h"
#include "subfunc_findab/subfunc_xray_findab.h"
#include "subfunc_gesea/subfunc_gesea.h"
#include "subfunc_gesea/subfunc_gesea_ex2.h"
#include "subfunc_gesea/subfunc_gesea_ex3.h"
#include "subfunc_gesea/subfunc_gesea_ex4.h"
#include "subfunc_iqa/subfunc_iqa.h"
#include "subfunc_logistic/ocr_subfunc_logistic_park_fuse.h"
#include "subfunc_logistic/subfunc_logistic_fence.h"
#include "subfunc_motion_sense/subfunc_motion_sense.h"
#include "subfunc_qbfm/subfunc_feature_match.h"
#include "subfunc_qbfm/subfunc_feature_warpper.h"
#include "subfunc_registry.h"
#include "subfunc_retail/subfunc_box_postproc.h"
#include "subfunc_retail/subfunc_polygon.h"
#include "subfunc_retail/subfunc_region_percent.h"
#include "subfunc_retail/subfunc_select_box.h"
#include "subfunc_xcode/subfunc_xcode_obj_filter.h"
#include "subfunc_xray/xray_base.h"
#include "subfunc_xray/xray_cutbag.h"
#include "subfunc_xray/xray_frame.h"
#include "subfunc_xray/xray_history_filter.h"
#include "subfunc_xray/xray_im_fusion.h"
#include "subfunc_xray/xray_impenetrable.h"
#include "subfunc_xray/xray_mask_align.h"
#include "subfunc_xray/xray_obj2attr.h"
#include "subfunc_xray/xray_result_filters.h"
#include "subfunc_xray/xray_scale_det.h"
#include "subfunc_xray/xray_track.h"

// The sub-function classes, one line each; every key of kSubfuncClassKeys
// has one (not in that list's order).
const RegisterSubfuncClass kRegisterXrayCutbag("SUBFUNC_XRAY_CUTBAG",
                                               &MakeSubfunc<subfunc_xray::SubfuncXrayCutbag>);
// The key is the text a configuration gives in "alg_name", which MakeRegisteredSubfunc looks up.
// Changing a key here stops configurations that use the old one from creating their sub-function.
const RegisterSubfuncClass kRegisterXrayTrack("SUBFUNC_XRAY_TRACK",
                                              &MakeSubfunc<subfunc_xray::SubfuncXrayTrack>);
const RegisterSubfuncClass kRegisterXrayObjNms("SUBFUNC_XRAY_OBJ_NMS",
                                               &MakeSubfunc<subfunc_xray::SubfuncXrayObjNMS>);
const RegisterSubfuncClass kRegisterXrayObjMerge("SUBFUNC_XRAY_OBJ_MERGE",
                                                 &MakeSubfunc<subfunc_xray::SubfuncXrayObjMerge>);
const RegisterSubfuncClass kRegisterXrayObjFilter("SUBFUNC_XRAY_OBJ_FILTER",
                                                  &MakeSubfunc<subfunc_xray::SubfuncXrayObjFilter>);
const RegisterSubfuncClass kRegisterXrayObjTypemap(
    "SUBFUNC_XRAY_OBJ_TYPEMAP", &MakeSubfunc<subfunc_xray::SubfuncXrayObjTypemap>);
const RegisterSubfuncClass kRegisterXrayObj2Attr("SUBFUNC_XRAY_OBJ2ATTR",
                                                 &MakeSubfunc<subfunc_xray::SubfuncXrayObj2Attr>);
const RegisterSubfuncClass kRegisterXrayMainbodyResFilter(
    "SUBFUNC_XRAY_MAINBODY_RES_FILTER", &MakeSubfunc<subfunc_xray::SubfuncXrayMainbodyResFilter>);
const RegisterSubfuncClass kRegisterXrayFcResFilter(
    "SUBFUNC_XRAY_FC_RES_FILTER", &MakeSubfunc<subfunc_xray::SubfuncXrayFCResFilter>);
const RegisterSubfuncClass kRegisterXrayScaleDet("SUBFUNC_XRAY_SCALE_DET",
                                                 &MakeSubfunc<subfunc_xray::SubfuncXrayScaleDet>);
// The key need not follow the class name: this one has LIQUID in it, the class does not. Go by the
// key when matching a configuration to its class.
const RegisterSubfuncClass kRegisterXrayFindAB("SUBFUNC_XRAY_LIQUID_FINDAB",
                                               &MakeSubfunc<subfunc_xray::SubfuncXrayFindAB>);
const RegisterSubfuncClass kRegisterXrayFrame("SUBFUNC_XRAY_FRAME",
                                              &MakeSubfunc<subfunc_xray::SubfuncXrayFrame>);
const RegisterSubfuncClass kRegisterXrayImpenetrable(
    "SUBFUNC_XRAY_IMPENETRABLE", &MakeSubfunc<subfunc_xray::SubfuncXrayImpenetrable>);
const RegisterSubfuncClass kRegisterXrayHistoryObjFilter(
    "SUBFUNC_XRAY_HISTORY_OBJ_FILTER", &MakeSubfunc<subfunc_xray::SubfuncXrayHistoryObjFilter>);
const RegisterSubfuncClass kRegisterXrayMaskAlignEn(
    "SUBFUNC_XRAY_MASK_ALIGN_EN", &MakeSubfunc<subfunc_xray::SubfuncXrayMaskAlignEn>);
const RegisterSubfuncClass kRegisterXrayImFusion("SUBFUNC_XRAY_IMFUSION",
                                                 &MakeSubfunc<subfunc_xray::SubfuncXrayImFusion>);
const RegisterSubfuncClass kRegisterRegionPercent(
    "SUBFUNC_REGION_PERCENT", &MakeSubfunc<subfunc_retail::SubfuncRegionPercent>);
const RegisterSubfuncClass kRegisterPolygon("SUBFUNC_POLYGON",
                                            &MakeSubfunc<subfunc_retail::SubfuncPolygon>);
const RegisterSubfuncClass kRegisterBoardwriting(
    "SUBFUNC_BOARDWRITING", &MakeSubfunc<subfunc_boardwriting::SubfuncBoardwritingAnalysis>);
const RegisterSubfuncClass kRegisterGesea("SUBFUNC_GESEA",
                                          &MakeSubfunc<subfunc_gesea::SubfuncGESEA>);
const RegisterSubfuncClass kRegisterGeseaEx2("SUBFUNC_GESEA_EX2",
                                             &MakeSubfunc<subfunc_gesea::SubfuncGESEAEX2>);
const RegisterSubfuncClass kRegisterGeseaEx3("SUBFUNC_GESEA_EX3",
                                             &MakeSubfunc<subfunc_gesea::SubfuncGESEAEX3>);
const RegisterSubfuncClass kRegisterGeseaEx4("SUBFUNC_GESEA_EX4",
                                             &MakeSubfunc<subfunc_gesea::SubfuncGESEAEX4>);
const RegisterSubfuncClass kRegisterSelectBox("SUBFUNC_SELECT_BOX",
                                              &MakeSubfunc<subfunc_retail::SubfuncSelectBox>);
const RegisterSubfuncClass kRegisterBoxPostproc("SUBFUNC_BOX_POSTPROC",
                                                &MakeSubfunc<subfunc_retail::SubfuncBoxPostproc>);
const RegisterSubfuncClass kRegisterIqa("SUBFUNC_IQA", &MakeSubfunc<subfunc_iqa::SubfuncIQA>);
const RegisterSubfuncClass kRegisterXcode("SUBFUNC_XCODE",
                                          &MakeSubfunc<subfunc_xcode::SubfuncXcodeObjFilter>);
const RegisterSubfuncClass kRegisterLogisticFence(
    "SUBFUNC_LOGISTIC_FENCE", &MakeSubfunc<logistic_fence::SubfuncLogisticFence>);
const RegisterSubfuncClass kRegisterLogisticParkFuse(
    "SUBFUNC_LOGISTIC_PARK_FUSE", &MakeSubfunc<logistic_park_fuse::SubfuncLogisticParkFuse>);
const RegisterSubfuncClass kRegisterMotionSense(
    "SUBFUNC_MOTIONSENSE", &MakeSubfunc<subfunc_motion_sense::SubfuncMotionSense>);
const RegisterSubfuncClass kRegisterCommonBelt("SUBFUNC_COMMONBELT",
                                               &MakeSubfunc<subfunc_commonbelt::SubfuncCommonBelt>);
const RegisterSubfuncClass kRegisterCommonBeltEda(
    "SUBFUNC_COMMONBELT_EDA", &MakeSubfunc<subfunc_commonbelt_eda::SubfuncCommonBeltEDA>);
const RegisterSubfuncClass kRegisterAiscStrategy("SUBFUNC_AISC_STRATEGY",
                                                 &MakeSubfunc<subfunc_aisc::SubfuncAISCSTRATEGY>);
const RegisterSubfuncClass kRegisterFeatureWarpper(
    "SUBFUNC_FEATUREWARPPER", &MakeSubfunc<subfunc_qbfm::SubfuncFeatureWarpper>);
const RegisterSubfuncClass kRegisterFeatureMatch("SUBFUNC_FEATUREMATCH",
                                                 &MakeSubfunc<subfunc_qbfm::SubfuncFeatureMatch>);
const RegisterSubfuncClass kRegisterAiscSplitFeat("SUBFUNC_AISC_SPLIT_FEAT",
                                                  &MakeSubfunc<subfunc_aisc::SubfuncAISCSPLITFEAT>);

namespace {

constexpr int kWaitForever = -1;
constexpr const char* kLogLevelVariable = "FUNC_LOG_LEVEL";
// Size of the memory pool's chunks for the parsed document; a larger document simply takes more
// chunks.
constexpr size_t kJsonChunkBytes = 64 * 1024;

using DataMaps = std::vector<qvpipe::OperatorDataMap>;

struct LevelWord {
  const char* word;
  int level;
};

// Words accepted in FUNC_LOG_LEVEL. They are compared exactly, so "Debug" is not found.
constexpr LevelWord kLevelWords[] = {
    {"verbose", ALG_LOG_VERBOSE}, {"debug", ALG_LOG_DEBUG}, {"info", ALG_LOG_INFO},
    {"warning", ALG_LOG_WARNING}, {"error", ALG_LOG_ERROR}, {"fatal", ALG_LOG_FATAL},
    {"silent", ALG_LOG_SILENT},
};

// The configuration text of the operator; empty (after the error lines)
// when the file cannot be opened.
std::string ReadConfigText(const qvpipe_create_base_tag& base) {
  // Both parts must be non-null; NullCreateMember has checked them before this runs.
  const std::string path = std::string(base.model_path) + "/" + base.cfg_file_name;
  OCR_FUNC_LOGD("conf path: %s\n", path.c_str());
  std::string text;
  // The length is tested first, so a path over the limit is not opened at all. A read that breaks
  // off after opening is not treated as a missing file: the text read so far is returned and goes
  // on to the JSON parser.
  if (path.size() > kOcrFuncMaxConfigPath ||
      ReadFileText(path, &text) == FileTextResult::kNotOpened) {
    OCR_FUNC_LOGE("can not find conf file %s", path.c_str());
    text.clear();
  }
  return text;
}

// The name that the configuration gives in "alg_name"; empty when it gives
// none. -12003 (after the error line) for a text that is not JSON.
int ReadSubfuncName(const std::string& text, std::string* name) {
  // The allocator is declared before the document because the document's values live in it;
  // destruction runs in reverse order, so the document goes first.
  rapidjson::MemoryPoolAllocator<> allocator(kJsonChunkBytes);
  rapidjson::Document document(&allocator);
  if (!qv_json::ParseText(&document, text.data(), text.size())) {
    OCR_FUNC_LOGE(" parse cfg_json %s error\n", text.c_str());
    return kOcrFuncConfigParseError;
  }
  // A missing name is not an error at this point. The name stays empty and MakeRegisteredSubfunc
  // then refuses it.
  qv_json::ReadString(document, "alg_name", name);
  return 0;
}

// A new object of the class registered under `name`; null (after the error
// line) when none is registered, or its factory makes none or throws.
std::unique_ptr<FuncBase> MakeRegisteredSubfunc(const std::string& name) {
  std::unique_ptr<FuncBase> func;
  // An empty name is not looked up, so it ends in the same error line as an unknown one.
  const SubfuncFactory factory = name.empty() ? nullptr : FindSubfuncFactory(name);
  if (factory != nullptr) {
    try {
      // An exception from the factory or a constructor is turned into a null result here, so it is
      // reported with the sub-function's name and creation ends with -1.
      func.reset(factory());
    } catch (...) {
      func.reset();
    }
  }
  if (func == nullptr) OCR_FUNC_LOGE("create alg(%s) handle failed!\n", name.c_str());
  return func;
}

// Makes the pool's queue; the queue's code (after the error line) when it
// cannot be made.
int CreateQueue(int32_t depth, qvivs_sdk_osa_que_hdl* que) {
  qvivs_sdk_osa_que_create_prm_s param;
  std::memset(&param, 0, sizeof(param));
  param.maxElemCnt = depth;
  // The block was zeroed and the last byte is never written, so the name stays terminated even
  // when it is cut.
  std::strncpy(param.name, OCR_FUNC_LOG_MODULE, sizeof(param.name) - 1);
  param.debug = 1;
  const int ret = QVIVS_SDK_Osa_QueCreate(que, &param);
  // The handle is cleared on failure because the pool's destructor deletes a queue that is not
  // null.
  if (ret != 0) {
    *que = nullptr;
    OCR_FUNC_LOGE("create que failed!\n");
  }
  return ret;
}

// Fills the pool with `depth` records of the sub-function, all free.
// False (after the error line) when the sub-function makes none.
bool FillPool(OcrFuncPool* pool, int32_t depth) {
  // Space is reserved before the first record is made, so push_back below cannot reallocate and
  // throw while a new record belongs to nobody.
  pool->outputs.reserve(static_cast<size_t>(depth));
  for (int32_t i = 0; i < depth; ++i) {
    void* record = pool->func->AllocOutputMem();
    // The records made before this one are already listed in outputs, and the pool's destructor
    // releases them.
    if (record == nullptr) {
      OCR_FUNC_LOGE("alloc output mem %d of %d failed!\n", i, depth);
      return false;
    }
    // outputs is the list of ownership and keeps every record until the pool dies; the queue only
    // says which ones are free. The record is therefore listed before it is put in the queue.
    pool->outputs.push_back(record);
    // Room for depth pointers: never waits.
    QVIVS_SDK_Osa_QuePut(pool->que, record, kWaitForever);
  }
  return true;
}

// Logs the null member of a creation block; true when there is one.
bool NullCreateMember(const qvpipe_create_func_ocr_tag* block) {
  const char* missing = nullptr;
  if (block == nullptr) {
    missing = "create param";
  } else if (block->base == nullptr) {
    missing = "create base param";
  } else if (block->base->model_path == nullptr) {
    missing = "model path";
  } else if (block->base->cfg_file_name == nullptr) {
    missing = "conf file name";
  }
  if (missing != nullptr) OCR_FUNC_LOGE("%s is null!\n", missing);
  return missing != nullptr;
}

// Builds a complete pool and only then gives out a handle. The block must have passed
// NullCreateMember. The queue comes first, then the sub-function named by the configuration, then
// its settings, and last the records that this sub-function allocates. A failure on the way leaves
// *handle unchanged.
int32_t CreateInstance(void** handle, const qvpipe_create_func_ocr_tag* block) {
  const qvpipe_create_base_tag& base = *block->base;
  // A depth of 0 or less selects the default. The same number sizes the queue and the pool, so all
  // records can be in the queue at once.
  const int32_t depth = base.max_frame_depth < 1 ? kOcrFuncDefaultDepth : base.max_frame_depth;
  // The pool frees what it holds on every way out.
  auto pool = std::make_shared<OcrFuncPool>();
  const int que_ret = CreateQueue(depth, &pool->que);
  if (que_ret != 0) return que_ret;
  OCR_FUNC_LOGI("que len: %d\n", QVIVS_SDK_Osa_QueGetMaxCount(pool->que));

  const std::string text = ReadConfigText(base);
  // This covers a file that could not be opened and a file that is empty alike.
  if (text.empty()) {
    OCR_FUNC_LOGE("config string is empty!\n");
    return -1;
  }
  OCR_FUNC_LOGD("conf str:\n%s\n", text.c_str());
  std::string name;
  const int parse_ret = ReadSubfuncName(text, &name);
  if (parse_ret != 0) return parse_ret;
  pool->func = MakeRegisteredSubfunc(name);
  if (pool->func == nullptr) return -1;
  // Their results are not examined (see ReadConfig in func_base.h): a
  // refused member keeps its default, the others stay read, and an object
  // that cannot run says so from AllocOutputMem.
  pool->func->ReadConfig(text);
  // Settings and creation parameters are handed over before FillPool, since a sub-function may
  // need them to size its records.
  pool->func->SetCreateParams(block);
  if (!FillPool(pool.get(), depth)) return -1;

  // The handle holds just one share of the pool; records that are in use hold further shares.
  auto* made = new OcrFuncHandle{std::move(pool)};
  *handle = made;
  OCR_FUNC_LOG_ALWAYS("ocr_func hndl created success.\n");
  return 0;
}

// The entries' answer to an exception: their failure code, with a line.
int32_t Caught(const char* entry) {
  try {
    throw;
  } catch (const std::exception& error) {
    OCR_FUNC_LOGE("%s: exception: %s\n", entry, error.what());
  } catch (...) {
    OCR_FUNC_LOGE("%s: unknown exception\n", entry);
  }
  return -1;
}

// Holds a record for the frame's outputs; the last copy tells the
// sub-function, puts the record back and drops its share of the pool (which
// may be the last).
struct RecordReturn {
  // This share keeps the sub-function and the queue alive while a record is out, even after the
  // handle is destroyed.
  std::shared_ptr<OcrFuncPool> pool;
  void operator()(void* record) const {
    // The sub-function is told before the record goes back. After the put, a waiting caller could
    // take the record at once and both would use it.
    pool->func->OutputMemReturned(record);
    ocr_func_release_output(record, pool->que);
  }
};

// Lends one pool record to each frame, places it in the frame's output map and then runs the
// sub-function on the whole batch. All records are taken before Run starts.
int32_t ProcessFrames(OcrFuncHandle* handle, const DataMaps& inputs, DataMaps& outputs) {
  const std::shared_ptr<OcrFuncPool>& pool = handle->pool;
  // The batch's own records stay out until the call returns: a batch larger
  // than the pool would wait for ever for a record that only it holds.
  if (inputs.size() > pool->outputs.size()) {
    // With a pool of 4 records, a batch of 5 is refused here and a batch of 4 is accepted. The
    // test looks at the pool's size, not at how many records are free.
    OCR_FUNC_LOGE("ocr_func process: batch of %zu frames, pool of %zu records!\n", inputs.size(),
                  pool->outputs.size());
    return -1;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    void* record = nullptr;
    // Waits without limit when results of earlier calls still hold the records. The caller has to
    // drop old outputs for this to go on.
    const int ret = QVIVS_SDK_Osa_QueGet(pool->que, &record, kWaitForever);
    if (ret != 0 || record == nullptr) {
      OCR_FUNC_LOGE("get output mem failed, ret: %d\n", ret);
      // A queue that reports success but gives a null record still counts as a failure, so -1
      // replaces the 0.
      return ret != 0 ? ret : -1;
    }
    // A failed allocation here hands the record to RecordReturn at once.
    std::shared_ptr<void> shared(record, RecordReturn{pool});
    // Only entries already in the map are filled, so the caller must put the keys in beforehand.
    // All entries of a frame share the same record, and it goes back when the last of them is
    // dropped. With an empty map, the record returns to the queue at the end of this pass.
    for (auto& entry : outputs[i]) entry.second = shared;
  }
  // If Run fails, the records stay in the output maps and return to the pool once the caller
  // clears or overwrites those entries.
  return pool->func->Run(inputs, outputs);
}

}  // namespace

// Runs when the last share is gone, so no record lent by ProcessFrames is still out. It also
// cleans up a half-built pool, which is why func and que are tested.
OcrFuncPool::~OcrFuncPool() {
  if (func != nullptr) {
    // The records are released by the sub-function that allocated them, so this must come before
    // func.reset().
    for (void* record : outputs) func->ReleaseOutputMem(record);
  }
  func.reset();
  if (que != nullptr) QVIVS_SDK_Osa_QueDelete(que);
}

// Copies the module's entry table into storage owned by the caller and returns that same pointer,
// or null when given null.
qvpipe::OperatorFunc* ocr_func_get_ops(qvpipe::OperatorFunc* ops) {
  static const qvpipe::OperatorFunc kTable = {&ocr_func_init,
                                              &ocr_func_create,
                                              &ocr_func_control,
                                              &ocr_func_process,
                                              &ocr_func_destroy,
                                              &ocr_func_deinit,
                                              {}};
  if (ops == nullptr) return nullptr;
  *ops = kTable;
  return ops;
}

// Without the variable, the log level is left as it is. A word that is not in the table selects
// the warning level. It returns 0 in either case, so a bad value does not stop start-up.
int32_t ocr_func_init() {
  const char* value = std::getenv(kLogLevelVariable);
  if (value == nullptr) return 0;
  OCR_FUNC_LOG_ALWAYS("get env %s : %s\n", kLogLevelVariable, value);
  // -1 marks "no word matched", so the levels in the table must not be negative.
  int level = -1;
  for (const LevelWord& known : kLevelWords) {
    if (std::strcmp(value, known.word) == 0) level = known.level;
  }
  if (level < 0) {
    OCR_FUNC_LOGW("undefined FUNC_LOG_LEVEL env value : %s. use default level warning.\n", value);
    level = ALG_LOG_WARNING;
  }
  AlgBaseFunc_SetLogLevel(OCR_FUNC_LOG_MODULE, level);
  return 0;
}

// The checks and the building run inside the try block, so an exception becomes a logged -1 and
// does not cross into the caller.
int32_t ocr_func_create(void** handle, void* create_param) {
  try {
    const auto* block = static_cast<const qvpipe_create_func_ocr_tag*>(create_param);
    if (handle == nullptr) {
      OCR_FUNC_LOGE("%s is null!\n", "handle");
      return -1;
    }
    if (NullCreateMember(block)) return -1;
    return CreateInstance(handle, block);
  } catch (...) {
    return Caught("ocr_func create");
  }
}

int32_t ocr_func_control(void* handle, int32_t cmd, void* param) {
  // The version query is answered before the handle is looked at, so it works with a null handle
  // and never reaches the sub-function.
  if (cmd == QVPIPE_CMD_COMM_GET_DEPEND_VERSION) {
    if (param == nullptr) {
      OCR_FUNC_LOGE("QVPIPE_CMD_COMM_GET_DEPEND_VERSION param is null!\n");
      return -1;
    }
    auto* answer = static_cast<qvpipe_depend_version_tag*>(param);
    answer->header_id = kOcrFuncDependHeaderId;
    answer->version = kOcrFuncDependVersion;
    return 0;
  }
  // Any other command without a handle gets a warning and 0, so the caller cannot tell from the
  // code that nothing was done.
  if (handle == nullptr) {
    OCR_FUNC_LOGW("ocr_func control not implemented.\n");
    return 0;
  }
  try {
    // The sub-function's own code is passed back unchanged; the base class answers 0 to any
    // command.
    return static_cast<OcrFuncHandle*>(handle)->pool->func->Control(cmd, param);
  } catch (...) {
    return Caught("ocr_func control");
  }
}

// Both void pointers must point to vectors of OperatorDataMap; the casts cannot check this.
int32_t ocr_func_process(void* handle, void* inputs, void* outputs) {
  if (handle == nullptr || inputs == nullptr || outputs == nullptr) {
    OCR_FUNC_LOGE("ocr_func process: handle, inputs or outputs is null!\n");
    return -1;
  }
  const DataMaps& input_maps = *static_cast<const DataMaps*>(inputs);
  DataMaps& output_maps = *static_cast<DataMaps*>(outputs);
  // Later steps index the output maps by input position without a check, so 4 inputs with 3
  // outputs are refused here. Extra output maps are allowed and stay untouched.
  if (output_maps.size() < input_maps.size()) {
    OCR_FUNC_LOGE("ocr_func process: %zu output maps for %zu input maps!\n", output_maps.size(),
                  input_maps.size());
    return -1;
  }
  try {
    return ProcessFrames(static_cast<OcrFuncHandle*>(handle), input_maps, output_maps);
  } catch (...) {
    return Caught("ocr_func process");
  }
}

// Ends only the handle's share. Outputs that the caller still holds remain usable, and the
// sub-function lives on until they are dropped.
int32_t ocr_func_destroy(void* handle) {
  if (handle == nullptr) return 0;
  // Records still out keep the pool; the last one home frees it.
  delete static_cast<OcrFuncHandle*>(handle);
  OCR_FUNC_LOG_ALWAYS("ocr_func hndl destroy success.\n");
  return 0;
}

// The init entry sets nothing but a log level, so there is nothing to take down.
int32_t ocr_func_deinit() { return 0; }

// Only puts the record in the queue and does not tell the sub-function; RecordReturn does that
// first. The queue must still exist, and it has room because it was made for all records of the
// pool.
void ocr_func_release_output(void* record, qvivs_sdk_osa_que_hdl que) {
  if (record == nullptr) return;
  QVIVS_SDK_Osa_QuePut(que, record, kWaitForever);
}
