/*
 * Runs a prompt-driven segmentation model once per batch item and turns its two outputs into an
 * 8-bit mask of category indexes. Control files interfaces, database ids and permitted object
 * types per camera. For each item Forward copies database features into the prompt input, fills
 * the picture or feature-map input, runs the model and decodes the result. The prompt step numbers
 * the categories from 1 and records their count, which the next two steps read, so their order is
 * fixed. ReadParams must have succeeded first, since it allocates the scratch matrices and the
 * query table that these steps reuse.
 */
#include "algorithms/alg_vpsa.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algorithms/alg_params.h"
#include "algorithms/frame_follow_up.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_sdk.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvpipe_output_records.h"

REGISTER_OPERATOR_CLASS(AlgBASE, AlgVPSA);

namespace {

// Control acts on these three payload kinds. A kind it does not know changes nothing and is still
// answered with 0.
constexpr int32_t kVpsaQbicHandleKind = 1013;
constexpr int32_t kVpsaActiveDbKind = 1012;
constexpr int32_t kVpsaCompareCfgKind = 1014;
constexpr int32_t kVpsaNoInterface = -7002;
constexpr int32_t kVpsaWrongVersion = -11004;
constexpr int32_t kVpsaNoEmbedding = -1009;
constexpr int32_t kVpsaEmbeddingSize = -12003;
constexpr int32_t kVpsaUnknownCamera = -1041;
// A feature record is this header followed directly by the float values, so the values start at
// byte 40 and a record takes feature_size + 40 bytes.
constexpr int32_t kVpsaFeatureHeaderBytes = 40;
constexpr size_t kVpsaInfoBytes = 128;
constexpr int32_t kVpsaQueryWord0 = 128;
constexpr int32_t kVpsaQueryWord8 = 5;
constexpr int32_t kVpsaPromptObjectType = 118;  // QVIVS_OBJ_TYPE_PRO_RP
// Debug features have no database subtype, so loadLocalPromptFeature numbers them from here: the
// first class gets 65537, the second 65538.
constexpr int32_t kVpsaLocalSubtypeBase = 65537;
// The arg-max writes 8-bit class indexes: fewer than 255 planes, the
// background included.
constexpr int32_t kVpsaMaxClasses = 253;
constexpr float kVpsaBackgroundScore = 0.1f;
constexpr size_t kVpsaPrintBytes = 256;
constexpr char kVpsaPromptInput[] = "visual_prompt";
constexpr char kVpsaFeatureInput[] = "features";
// The kind-1013 payload: the interface pointer at byte 8, the camera at 16.
constexpr size_t kVpsaQbicPointerOffset = 8;
constexpr size_t kVpsaQbicCameraOffset = 16;

// The prompt input as dense slots of S floats: slot (k, j) starts at value
// (k x P + j) x S.
struct VpsaPromptSlots {
  float* base = nullptr;
  int64_t batch = 0, num = 0, size = 0;

  // With 4 slots per category and 256 floats per slot, Slot(1, 2) is base + (1 x 4 + 2) x 256 =
  // base + 1536. Nothing is checked here: callers keep k below batch and j below num.
  float* Slot(int64_t k, int64_t j) const { return base + (k * num + j) * size; }
};

// Opens `input` for writing. 0, or -1 after an Error line.
int32_t OpenVpsaPrompt(qvop_matrix_t input, const std::unordered_map<std::string, int32_t>& dims,
                       VpsaPromptSlots* slots) {
  if (input == nullptr) {
    OX_LOGE("[%s]prompt input %s not found!\n", "gatherPromptFeature", kVpsaPromptInput);
    return -1;
  }
  // at() throws on a missing name, so the map passed in must hold these three entries; the
  // constructor of AlgVPSA sets them.
  const int32_t batch_dim = dims.at("batch_dim");
  const int32_t num_dim = dims.at("num_dim");
  const int32_t size_dim = dims.at("size_dim");
  const int ndims = QVOP_Matrix_Ndims(input);
  const int highest = std::max(batch_dim, std::max(num_dim, size_dim));
  // The dimension count is tested first, so that the sizes read below exist: with dimensions 0, 1
  // and 2 in use the highest is 2 and a matrix needs at least 3. The write call has to succeed
  // before the host pointer is taken.
  if (ndims <= highest || QVOP_Matrix_Write(input) != 0 ||
      QVOP_Matrix_ElementSize(input) != static_cast<int>(sizeof(float))) {
    OX_LOGE("[%s]prompt input %s is no float matrix of 3 or more dimensions!\n",
            "gatherPromptFeature", kVpsaPromptInput);
    return -1;
  }
  slots->base = static_cast<float*>(QVOP_Matrix_Ptr2(input, nullptr));
  slots->batch = QVOP_Matrix_Size(input, batch_dim);
  slots->num = QVOP_Matrix_Size(input, num_dim);
  slots->size = QVOP_Matrix_Size(input, size_dim);
  // The slots are written as one dense block: it must lie inside the input.
  const int64_t held =
      static_cast<int64_t>(QVOP_Matrix_Size(input, 0)) * QVOP_Matrix_Stepi(input, 0) / 4;
  // The step of dimension 0 is taken in bytes. A dense 2 x 4 x 256 float input has a step of 4096
  // bytes, so it holds 2 x 4096 / 4 = 2048 values, just what 2 x 4 slots of 256 need. A size of
  // zero passes this test and leaves no slot to write, so callers have to cope with empty slots.
  if (slots->base == nullptr || slots->batch < 0 || slots->num < 0 || slots->size < 0 ||
      slots->batch * slots->num * slots->size > held) {
    OX_LOGE("[%s]prompt input %s is no float matrix of 3 or more dimensions!\n",
            "gatherPromptFeature", kVpsaPromptInput);
    return -1;
  }
  return 0;
}

// Values of a float matrix of any shape: the product of its sizes.
int64_t VpsaValueCount(qvop_matrix_t matrix) {
  const int ndims = QVOP_Matrix_Ndims(matrix);
  if (ndims <= 0) return 0;
  int64_t count = 1;
  // A negative size is counted as 0, which makes the whole product 0 rather than a negative count
  // that later comparisons would misread.
  for (int d = 0; d < ndims; ++d) count *= std::max(QVOP_Matrix_Size(matrix, d), 0);
  return count;
}

// The scores summed as integers, truncated after every addition; values
// that no integer holds end the sum where an int32 would.
int64_t VpsaTruncatedSum(const std::vector<float>& values) {
  // Because of the truncation, fractions do not build up: 0.6 and 0.6 give 0 and then 0, while 0.6
  // and 1.5 give 0 and then 1. FilterScore relies on this sum to tell whether a list holds usable
  // scores.
  int64_t sum = 0;
  for (const float value : values) {
    const double next = static_cast<double>(sum) + static_cast<double>(value);
    // Converting a double that an integer cannot hold is undefined, so the range is tested before
    // the cast. Both tests are negated comparisons; a NaN fails the first one and ends as
    // INT32_MIN instead of reaching the cast.
    if (!(next > -2147483648.0)) {
      sum = INT32_MIN;
    } else if (!(next < 2147483648.0)) {
      sum = INT32_MAX;
    } else {
      sum = static_cast<int64_t>(next);
    }
  }
  return sum;
}

// Reads the whole file `path` as little-endian floats (a shorter tail is
// dropped). False when it does not open.
bool ReadVpsaFloats(const std::string& path, std::vector<float>* values) {
  // Values are appended to what the vector already holds, so the caller passes an empty one for
  // each file.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  float value = 0.0f;
  while (std::fread(&value, sizeof(value), 1, file) == 1) values->push_back(value);
  std::fclose(file);
  return true;
}

}  // namespace

// The prompt input's layout is described by name here. OpenVpsaPrompt looks up the first three
// names and would throw if one were absent.
AlgVPSA::AlgVPSA()
    : dim_index({{"batch_dim", 0}, {"num_dim", 1}, {"size_dim", 2}, {"extend_dim", 3}}) {}

// The scratch matrices and query blocks are owned and released here. The interface pointers in
// qbic_handles are merely forgotten: this class did not create them and does not free them.
AlgVPSA::~AlgVPSA() {
  ReleaseMatrices();
  ReleaseQuery();
  sem_num.clear();
  subtype_db_scores.clear();
  sem_obj_types.clear();
  sem_obj_subtypes.clear();
  subtype_sem_ids.clear();
  db_ids.clear();
  obj_types.clear();
  obj_subtypes.clear();
  db_scores.clear();
  qbic_handles.clear();
  dim_index.clear();
  empty_embedding.clear();
}

// Nothing is prepared ahead of Forward, because the number of picture copies depends on how many
// categories the item's databases yield. gatherImageFeature calls the base class's PreProcess
// itself once that number is known.
int32_t AlgVPSA::PreProcess(std::vector<item_in_t>& batch) {
  (void)batch;
  return 0;
}

// The mask is already in the result entry when Forward returns, since gatherOutput has to decode
// one item's outputs before the next item's run.
int32_t AlgVPSA::PostProcess(std::vector<item_alg_t>& results) {
  (void)results;
  return 0;
}

// ---------------------------------------------------------------- parameters

int32_t AlgVPSA::ReadParams(const rapidjson::Value& params) {
  ReadParamInt(params, "feature_size", &feature_size);
  // Stored in 16 bits: the log shows what is kept.
  if (!params.IsObject() || !params.HasMember("feature_version")) {
    OX_LOGW("node name %s not found!\n", "feature_version");
  } else {
    // The value is read into a 32-bit local first, because the member has 16 bits and the reader
    // needs an int32 to write to. It starts from the present version.
    int32_t version = feature_version;
    if (ReadParamInt(params, "feature_version", &version, ParamLog::kQuiet)) {
      // The cast keeps the low 16 bits: 65538 becomes 2. The stored number is what the .dat file
      // and each queried feature record must carry.
      feature_version = static_cast<uint16_t>(version);
      OX_LOGI("param %s : %d\n", "feature_version", static_cast<int32_t>(feature_version));
    }
  }
  ReadParamInt(params, "max_prompt_num", &max_prompt_num);
  ReadParamInt(params, "max_obj_num_indb", &max_obj_num_indb);
  ReadParamInt(params, "resize_longest_side", &resize_longest_side);
  ReadParamInt(params, "enable_filter_score", &enable_filter_score);
  ReadParamInt(params, "enable_built_in_feat", &enable_built_in_feat);
  ReadParamInt(params, "max_class_num", &max_class_num);
  ReadParamInt(params, "blob_height", &blob_height);
  ReadParamInt(params, "blob_width", &blob_width);
  ReadParamInt(params, "enable_local_debug", &enable_local_debug);
  ReadParamInt(params, "enable_two_stage", &enable_two_stage);
  ReadParamFloat(params, "default_score", &default_score);

  // The sizes are checked before anything is released, so a refused set returns while the earlier
  // matrices and query table are still allocated. After the check the old buffers go first, which
  // lets ReadParams be called again. The embedding is emptied as well, because LoadEmptyEmbedding
  // appends to it.
  const int32_t checked = CheckSizes();
  if (checked != 0) return checked;
  ReleaseMatrices();
  ReleaseQuery();
  empty_embedding.clear();
  // This must be set before CreateQuery, which allocates the feature buffers with it. A
  // feature_size of 1024 bytes gives records of 1064 bytes.
  record_size = feature_size + kVpsaFeatureHeaderBytes;
  int32_t ret = CreateMatrices();
  if (ret != 0) return ret;
  ret = LoadEmptyEmbedding();
  if (ret != 0) return ret;
  return CreateQuery();
}

// The limits keep later int32 arithmetic in range: feature_size leaves room for the 40 header
// bytes, and the largest scratch matrix must stay within INT32_MAX bytes. A 256 x 256 blob with
// 253 classes needs 65536 x 254 x 4 = 66584576 bytes and passes. The byte steps in convertMaskData
// depend on this bound too. A max_obj_num_indb of 0 is accepted and gives an empty query table.
int32_t AlgVPSA::CheckSizes() const {
  // Sizes no allocation can take are refused before anything is made.
  const int64_t plane = static_cast<int64_t>(blob_height) * blob_width;
  const bool sizes_ok = feature_size >= 0 && feature_size <= INT32_MAX - kVpsaFeatureHeaderBytes &&
                        max_obj_num_indb >= 0 && blob_height > 0 && blob_width > 0 &&
                        max_class_num >= 1 && max_class_num <= kVpsaMaxClasses &&
                        plane * (max_class_num + 1) * 4 <= INT32_MAX;
  if (sizes_ok) return 0;
  OX_LOGE(
      "[%s]invalid sizes: feature_size %d, max_obj_num_indb %d, blob %d x %d, max_class_num %d\n",
      "ReadParams", feature_size, max_obj_num_indb, blob_height, blob_width, max_class_num);
  return -1;
}

int32_t AlgVPSA::CreateMatrices() {
  // A missing shared resource or memory handle is no error; the handle is then simply not attached
  // to the matrices. If a creation below fails, the matrices made so far stay in their members,
  // where ReleaseMatrices finds them.
  qvivs_sdk_utils_mem_hdl mem =
      shared_resource != nullptr ? shared_resource->GetMemHandle() : nullptr;
  // One plane per category and none for the background: plane k - 1 belongs to sem id k, as in the
  // model's own mask output.
  const int resized_sizes[4] = {1, max_class_num, blob_height, blob_width};
  int32_t ret = QVOP_Matrix_Create2(&resized_mask, 4, resized_sizes, nullptr, QVOP_MATRIX_32F,
                                    nullptr, nullptr, 0);
  if (ret == 0 && mem != nullptr) ret = QVOP_Matrix_AddMemHandle(resized_mask, mem);
  if (ret != 0) {
    OX_LOGE("[%s]QVOP_Matrix_Create2 failed, status:%d \n", "ReadParams", ret);
    return ret;
  }
  // One plane more than the mask has. Plane 0 is the background and plane k belongs to sem id k,
  // so the index that the arg-max finds is the sem id itself and needs no translation.
  const int score_sizes[4] = {1, max_class_num + 1, blob_height, blob_width};
  ret = QVOP_Matrix_Create2(&class_scores, 4, score_sizes, nullptr, QVOP_MATRIX_32F, nullptr,
                            nullptr, 0);
  if (ret == 0 && mem != nullptr) ret = QVOP_Matrix_AddMemHandle(class_scores, mem);
  float* scores = nullptr;
  if (ret == 0) ret = QVOP_Matrix_Write(class_scores);
  if (ret == 0) {
    scores = static_cast<float*>(QVOP_Matrix_Ptr2(class_scores, nullptr));
    if (scores == nullptr) ret = -1;
  }
  if (ret != 0) {
    OX_LOGE("[%s]QVOP_Matrix_Create2 failed, status:%d \n", "ReadParams", ret);
    return ret;
  }
  // The background plane: a category must score above it to win a pixel.
  std::fill(scores, scores + static_cast<size_t>(blob_height) * static_cast<size_t>(blob_width),
            kVpsaBackgroundScore);
  const int mask_sizes[3] = {1, blob_height, blob_width};
  ret = QVOP_Matrix_Create2(&argmax_mask, 3, mask_sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr,
                            0);
  if (ret == 0 && mem != nullptr) ret = QVOP_Matrix_AddMemHandle(argmax_mask, mem);
  if (ret != 0) {
    OX_LOGE("[%s]create argmax mask failed!\n", "ReadParams");
    return ret;
  }
  return 0;
}

int32_t AlgVPSA::LoadEmptyEmbedding() {
  const std::vector<std::string> files =
      model != nullptr ? model->GetModelFiles() : std::vector<std::string>();
  std::string chosen;
  for (const std::string& name : files) {
    // The length is tested first so that the start position cannot wrap around for names under
    // four characters. The loop does not stop at a match: with "a.dat" and "b.dat" in the list,
    // "b.dat" is chosen.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".dat") == 0) chosen = name;
  }
  std::FILE* file = chosen.empty() ? nullptr : std::fopen(chosen.c_str(), "rb");
  if (file == nullptr) {
    // A missing file is an error just where the built-in embedding is asked for. Otherwise the
    // embedding stays empty and gatherPromptFeature does not touch it.
    if (enable_built_in_feat != 0) {
      OX_LOGE(
          "[%s]Unable to open file for reading, please check if the file has been added or "
          "updated!\n ",
          "ReadParams");
      return kVpsaNoEmbedding;
    }
    OX_LOGI("Use non built-in base feat!\n");
    return 0;
  }
  // A file too short to hold its version carries none that can match.
  uint16_t version = 0;
  // The file begins with a 16-bit version. A file that opens has to match even when
  // enable_built_in_feat is 0, so a stale .dat file makes ReadParams fail in that mode as well.
  if (std::fread(&version, sizeof(version), 1, file) != 1 || version != feature_version) {
    std::fclose(file);
    OX_LOGE("[%s]feature version is not match! You need to update empty feat!\n", "ReadParams");
    return kVpsaWrongVersion;
  }
  // The floats follow the two version bytes without padding: a file of 1026 bytes gives 256
  // values. Whether that count suits the model is settled in gatherPromptFeature, which compares
  // it with the slot size.
  float value = 0.0f;
  while (std::fread(&value, sizeof(value), 1, file) == 1) empty_embedding.push_back(value);
  std::fclose(file);
  OX_LOGI("Use built-in base feat, read empty embedding success!\n");
  return 0;
}

int32_t AlgVPSA::CreateQuery() {
  // The zeroed memory matters: with no entries the table pointer stays null, and a failure part of
  // the way leaves null pointers for ReleaseQuery to pass over.
  db_query = static_cast<qbic_db_query_t*>(QVIVS_SDK_MemCalloc(sizeof(qbic_db_query_t)));
  bool made = db_query != nullptr;
  const size_t entries = static_cast<size_t>(max_obj_num_indb);
  if (made && entries > 0) {
    db_query->table =
        static_cast<qbic_db_entry_t*>(QVIVS_SDK_MemCalloc(entries * sizeof(qbic_db_entry_t)));
    made = db_query->table != nullptr;
  }
  if (made) {
    // The class keeps its own pointer to the table and to the blocks below. The query record is
    // handed to the host, so its copies of these pointers cannot be relied on for restoring or
    // freeing them.
    query_table_ = db_query->table;
    // Both lists get their full length of null pointers before the first allocation. If entry 5
    // fails, entries 0 to 4 can be freed and the rest are recognised as not allocated.
    feature_buffers_.assign(entries, nullptr);
    info_blocks_.assign(entries, nullptr);
    for (size_t j = 0; j < entries && made; ++j) {
      feature_buffers_[j] =
          static_cast<uint8_t*>(QVIVS_SDK_MemCalloc(static_cast<size_t>(record_size)));
      info_blocks_[j] = static_cast<uint8_t*>(QVIVS_SDK_MemCalloc(kVpsaInfoBytes));
      made = feature_buffers_[j] != nullptr && info_blocks_[j] != nullptr;
      query_table_[j].feature = feature_buffers_[j];
      query_table_[j].info = info_blocks_[j];
    }
  }
  if (!made) {
    OX_LOGE("[%s]create query table of %d entries failed!\n", "ReadParams", max_obj_num_indb);
    ReleaseQuery();
    return -1;
  }
  db_query->word0 = kVpsaQueryWord0;
  db_query->word8 = kVpsaQueryWord8;
  db_query->feat_num = max_obj_num_indb;
  collected_.reserve(entries);
  return 0;
}

void AlgVPSA::ReleaseMatrices() {
  // Setting the pointers to null lets this run again from the destructor or from another
  // ReadParams without destroying a matrix twice.
  for (qvop_matrix_t* matrix : {&resized_mask, &class_scores, &argmax_mask}) {
    if (*matrix != nullptr) QVOP_Matrix_Destroy(*matrix);
    *matrix = nullptr;
  }
}

void AlgVPSA::ReleaseQuery() {
  // The blocks are freed through the class's own lists, not through the table's entries, which the
  // host may have changed.
  for (uint8_t* buffer : feature_buffers_) {
    if (buffer != nullptr) QVIVS_SDK_MemFree(buffer);
  }
  for (uint8_t* block : info_blocks_) {
    if (block != nullptr) QVIVS_SDK_MemFree(block);
  }
  feature_buffers_.clear();
  info_blocks_.clear();
  if (query_table_ != nullptr) QVIVS_SDK_MemFree(query_table_);
  query_table_ = nullptr;
  if (db_query != nullptr) QVIVS_SDK_MemFree(db_query);
  db_query = nullptr;
}

// ------------------------------------------------------------------ control

int32_t AlgVPSA::Control(int32_t kind, const void* payload) {
  OX_LOG_ALWAYS("[%s]VPSA Update Algorithm Information,Control start!\n", "Control");
  if (kind == kVpsaQbicHandleKind) {
    if (payload == nullptr) {
      OX_LOGE("[%s]qbic interface is nullptr!\n", "Control");
      return kVpsaNoInterface;
    }
    // The fields are copied out by byte offset, so the payload needs neither a declared type nor
    // an aligned address.
    const auto* bytes = static_cast<const uint8_t*>(payload);
    qbic_interface_t* qbic = nullptr;
    int32_t camera = 0;
    std::memcpy(&qbic, bytes + kVpsaQbicPointerOffset, sizeof(qbic));
    std::memcpy(&camera, bytes + kVpsaQbicCameraOffset, sizeof(camera));
    qbic_handles[camera] = nullptr;
    qbic_handles[camera] = qbic;
    OX_LOG_ALWAYS("[%s]camera_id:%d,the QBIC interface has been issued.\n", "Control", camera);
    // The null pointer has been stored by now and replaces any earlier interface, so later queries
    // for this camera are refused in QueryDatabase until a usable one arrives.
    if (qbic == nullptr) {
      OX_LOGE("[%s]qbic interface is nullptr!\n", "Control");
      return kVpsaNoInterface;
    }
  } else if (kind == kVpsaCompareCfgKind) {
    // The second argument 0 sends the log lines through the unconditional log. A null payload for
    // this kind or the next is logged by the setter and changes nothing, yet Control still answers
    // 0.
    setOBJInfo(payload, 0);
  } else if (kind == kVpsaActiveDbKind) {
    setDBInfo(payload, 0);
  }
  OX_LOG_ALWAYS("[%s]Control end!\n", "Control");
  return 0;
}

// Mode 0 is used for Control's updates and mode 1 for values that travel with a frame, which are
// logged at info level. The text is cut to 255 characters, and it is passed on through "%s" so
// that a percent sign in it is not read as a format again.
void AlgVPSA::printInfo(int32_t mode, const char* format, ...) const {
  char text[kVpsaPrintBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (mode == 0) {
    OX_LOG_ALWAYS("%s", text);
  } else {
    OX_LOGI("%s", text);
  }
}

void AlgVPSA::setDBInfo(const void* payload, int32_t mode) {
  if (payload == nullptr) {
    OX_LOGE("[%s]active db is nullptr!\n", "setDBInfo");
    return;
  }
  qvivs_compare_db_info_t info;
  std::memcpy(&info, payload, sizeof(info));
  printInfo(mode, "[%s]VPSA update DB Info!\n", "setDBInfo");
  const int32_t camera = info.channel;
  // Ids and scores are parallel lists: entry i of one belongs to entry i of the other. Both are
  // emptied before filling, so a payload without records leaves the camera known but with no
  // database, which gatherPromptFeature reports differently from an unknown camera.
  std::vector<int32_t>& ids = db_ids[camera];
  std::vector<float>& scores = db_scores[camera];
  ids.clear();
  scores.clear();
  printInfo(mode, "[%s]camera_id[%d],db_num[%d]\n", "setDBInfo", camera, info.db_num);
  // A count without records names none.
  const int32_t count = info.db != nullptr ? info.db_num : 0;
  for (int32_t i = 0; i < count; ++i) {
    const qvivs_compare_db_entry_t& entry = info.db[i];
    ids.push_back(entry.db_id);
    // A negative similarity, or a NaN, fails the comparison and is stored as 0. The log line below
    // shows the value as it was received: -0.2 is logged but 0.0 is kept.
    scores.push_back(entry.similarity > 0.0f ? entry.similarity : 0.0f);
    printInfo(mode, "[%s]db_id[%d],similarity[%.2f]\n", "setDBInfo", entry.db_id,
              static_cast<double>(entry.similarity));
  }
}

void AlgVPSA::setOBJInfo(const void* payload, int32_t mode) {
  if (payload == nullptr) {
    OX_LOGE("[%s]obj cfg is nullptr!\n", "setOBJInfo");
    return;
  }
  qvivs_compare_cfg_info_t cfg;
  std::memcpy(&cfg, payload, sizeof(cfg));
  printInfo(mode, "[%s]VPSA update Object Info!\n", "setOBJInfo");
  const int32_t camera = cfg.channel;
  std::vector<int32_t>& types = obj_types[camera];
  std::vector<int32_t>& subtypes = obj_subtypes[camera];
  std::vector<int32_t>& ids = db_ids[camera];
  types.clear();
  subtypes.clear();
  ids.clear();
  // The sem ids were handed out for the old configuration's subtypes, so they are dropped together
  // with it. Between two configurations they persist from frame to frame, which keeps a subtype's
  // index in the mask stable.
  subtype_db_scores[camera].clear();
  subtype_sem_ids[camera].clear();
  sem_obj_types[camera].clear();
  sem_obj_subtypes[camera].clear();
  sem_num[camera] = 0;
  printInfo(mode, "[%s]camera_id[%d],db_num[%d],obj_type_num[%d]\n", "setOBJInfo", camera,
            cfg.db_num, cfg.obj_num);
  // Counts without their arrays name nothing.
  const int32_t type_count =
      cfg.obj_type != nullptr && cfg.obj_subtype != nullptr ? cfg.obj_num : 0;
  // Types and subtypes are read side by side, so both arrays must be present for either to count.
  // The database ids below depend on their own array alone.
  for (int32_t i = 0; i < type_count; ++i) {
    types.push_back(cfg.obj_type[i]);
    subtypes.push_back(cfg.obj_subtype[i]);
    printInfo(mode, "[%s]obj_type[%d],obj_subtype[%d]\n", "setOBJInfo", cfg.obj_type[i],
              cfg.obj_subtype[i]);
  }
  const int32_t id_count = cfg.db_id != nullptr ? cfg.db_num : 0;
  for (int32_t i = 0; i < id_count; ++i) {
    ids.push_back(cfg.db_id[i]);
    printInfo(mode, "[%s]db_id[%d]\n", "setOBJInfo", cfg.db_id[i]);
  }
}

// ---------------------------------------------------------- prompt features

int32_t AlgVPSA::gatherPromptFeature(const item_in_t& item) {
  VpsaPromptSlots slots;
  qvop_matrix_t prompt = model != nullptr ? model->GetInput(kVpsaPromptInput) : nullptr;
  if (OpenVpsaPrompt(prompt, dim_index, &slots) != 0) return -1;
  const char* const where = "gatherPromptFeature";
  if (max_class_num > 1 && slots.batch > 1) {
    OX_LOGI("[%s]Multi object segmentation mode is supported [max:%d]!\n", where, max_class_num);
  }
  if (enable_built_in_feat != 0) {
    // The embedding must fill a slot exactly, since it is copied whole into each one. Two empty
    // sizes also match, and the size test in the loop below then prevents any copy.
    if (slots.size != static_cast<int64_t>(empty_embedding.size())) {
      OX_LOGE("[%s]The built-in empty prompt feature size is error!\n", where);
      return kVpsaEmbeddingSize;
    }
    // Every slot starts as the empty prompt. Slots that the databases do not reach thus carry this
    // neutral value rather than features left by the item before.
    for (int64_t k = 0; k < slots.batch; ++k) {
      for (int64_t j = 0; j < slots.num && slots.size > 0; ++j) {
        std::memcpy(slots.Slot(k, j), empty_embedding.data(), empty_embedding.size() * 4);
      }
    }
  }
  if (enable_local_debug != 0) {
    loadLocalPromptFeature(prompt);
    return 0;
  }
  const int32_t camera = item.image.image_info.camera_id;
  // The frame's own databases and configuration replace the camera's.
  const frame_follow_up_t* follow_up = frame_follow_up(item);
  // The setters file the values under the channel named in the payload, and they stay there for
  // later frames that bring none of their own.
  if (follow_up != nullptr && follow_up->active_db != nullptr) {
    OX_LOGI("[%s]Frame follow-up information is currently used!\n", where);
    setDBInfo(follow_up->active_db, 1);
  }
  // This comes after the databases on purpose to be noted: setOBJInfo replaces the id list that
  // setDBInfo has just written, while the scores from there remain. It also resets the sem ids, so
  // a frame with its own configuration numbers its categories afresh.
  if (follow_up != nullptr && follow_up->compare_cfg != nullptr) {
    OX_LOGI("[%s]Frame follow-up information is currently used!\n", where);
    setOBJInfo(follow_up->compare_cfg, 1);
  }
  // find is used because indexing would create an empty entry and make an unknown camera look like
  // one without databases.
  const auto known = db_ids.find(camera);
  if (known == db_ids.end()) {
    OX_LOGE("[%s]camera_id:%d cannot be found in alg db_ids memorizer!\n", where, camera);
    return kVpsaUnknownCamera;
  }
  const std::vector<int32_t> ids = known->second;
  const std::vector<int32_t> types = obj_types[camera];
  const std::vector<int32_t> subtypes = obj_subtypes[camera];
  // This is a copy, so the default scores added below do not enter the camera's stored list.
  std::vector<float> scores = db_scores[camera];
  // Index 0 is reserved for the background in both maps. It also serves the count at the end: a
  // map that still has one entry means that no category was found.
  sem_obj_types[camera][0] = kVpsaPromptObjectType;
  sem_obj_subtypes[camera][0] = 0;
  if (subtypes.empty()) {
    OX_LOGE("[%s]camera_id:%d has no obj info!\n", where, camera);
    return -2;
  }
  if (ids.empty()) {
    OX_LOGE("[%s]camera_id:%d has no db info!\n", where, camera);
    return -2;
  }
  if (scores.size() != ids.size() || scores.empty()) {
    OX_LOGW("[%s]camera_id:%d db score num:%d does't match db num:%d, alg set default score!\n",
            where, camera, static_cast<int32_t>(scores.size()), static_cast<int32_t>(ids.size()));
    // After this there is a score for each id: with 3 ids and an empty list, three copies of
    // default_score are added, and scores[n] is valid for n from 0 to 2.
    scores.insert(scores.end(), ids.size(), default_score);
  }
  // One score per database and subtype, replaced by every gathering.
  std::map<int32_t, std::vector<float>>& subtype_scores = subtype_db_scores[camera];
  subtype_scores.clear();
  // The number of slots already used per category. It outlives the loop's single pass because
  // several databases may share one positive subtype and must then fill the same row one after
  // another.
  std::map<int32_t, int64_t> filled;
  // The smaller of slot and feature, in floats, so that a copy neither reads past the record nor
  // writes past the slot. A feature_size of 1024 bytes gives 256 floats; with slots of 300 the
  // last 44 keep what they held.
  const int64_t values = std::min<int64_t>(slots.size, feature_size / 4);
  for (size_t n = 0; n < ids.size(); ++n) {
    const int32_t db_id = ids[n];
    OX_LOGI("[%s]camera_id:%d, db_id:%d, db_score:%.3f\n", where, camera, db_id,
            static_cast<double>(scores[n]));
    int32_t count = 0;
    int32_t ret = QueryDatabase(camera, db_id, &count);
    if (ret != 0) return ret;
    int32_t positive_subtype = 0;
    // The collected pointers lead into the query buffers, which the next query overwrites. They
    // must be copied into the slots before the loop goes on, and are dropped here before new ones
    // are added.
    collected_.clear();
    for (int32_t i = 0; i < count; ++i) {
      ret = analyzeQueryFeature(query_table_[i].feature, query_table_[i].info, camera, db_id, types,
                                subtypes, &positive_subtype, &collected_);
      if (ret != 0) {
        OX_LOGE("[%s]Analyze query db feature failed, status:%d \n", where, ret);
        return ret;
      }
    }
    // Without a positive object there is no category to file the features under, so the negative
    // ones of this database are left out too. Subtype 0 means "none found", so it cannot serve as
    // a positive subtype.
    if (positive_subtype == 0) {
      OX_LOGW("[%s]There are no positive object in the database[camera_id:%d, db_id:%d]\n", where,
              camera, db_id);
      continue;
    }
    // Databases with the same positive subtype put their scores in one list, of which FilterScore
    // later takes the smallest.
    subtype_scores[positive_subtype].push_back(scores[n]);
    const int32_t sem = subtype_sem_ids[camera][positive_subtype];
    // A category needs a row in the model's prompt input and a plane in the scratch matrices, so
    // both limits apply. With a batch of 4 and a max_class_num of 8, a fifth category is refused.
    if (sem < 1 || sem > slots.batch || sem > max_class_num) {
      OX_LOGE(
          "[%s]camera_id:%d have %d positive object in database greater than[alg_conf:%d,"
          "model:%d], exceeding algorithm capability, please update algorithm or check the "
          "database!\n",
          where, camera, sem, max_class_num, static_cast<int32_t>(slots.batch));
      return -2;
    }
    // Sem ids start at 1 because 0 is the background, while rows start at 0: sem id 1 uses row 0.
    const int64_t k = sem - 1;
    const int64_t e = filled[k];
    int64_t q = static_cast<int64_t>(collected_.size());
    OX_LOGI("[%s]sem_id:%d, subtype:%d, db_feat_num_end_idx:%d, query_feat_num:%d\n", where, sem,
            positive_subtype, static_cast<int32_t>(e), static_cast<int32_t>(q));
    // Suppose a row has 4 slots, and two databases of one subtype bring 3 and 2 features. The
    // first takes slots 0 to 2; for the second 3 + 2 exceeds 4, so one feature goes to slot 3 and
    // the other is dropped. A third database would get q = 0 and copy nothing.
    if (e + q > slots.num) {
      OX_LOGW(
          "The number of valid object in database is greater than the number supported by "
          "alg!\n");
      q = slots.num - e;
    }
    for (int64_t j = 0; j < q; ++j) {
      std::memcpy(slots.Slot(k, e + j), collected_[static_cast<size_t>(j)],
                  static_cast<size_t>(values) * sizeof(float));
    }
    filled[k] = e + q;
  }
  const size_t count = sem_obj_subtypes[camera].size();
  if (count == 1) {
    OX_LOGE("[%s]There are no valid database(no positive) in the camera_id:%d\n", where, camera);
    return -2;
  }
  // The background entry is not counted: keys 0, 1 and 2 give 2 categories. gatherImageFeature
  // makes that many picture copies, and gatherOutput chooses its decoding by it.
  sem_num[camera] = static_cast<int32_t>(count) - 1;
  OX_LOGI("[%s]Number of semantic categories(excluding background):%d\n", where, sem_num[camera]);
  return 0;
}

int32_t AlgVPSA::QueryDatabase(int32_t camera, int32_t db_id, int32_t* count) {
  const char* const where = "gatherPromptFeature";
  if (db_query == nullptr) {
    OX_LOGE("[%s]query record is nullptr!\n", where);
    return -1;
  }
  // The host may have rewritten the table's pointers.
  const int32_t entries = static_cast<int32_t>(feature_buffers_.size());
  // One query record serves all databases, so each call puts back the pointers, the id and the
  // count before asking. The count is an offer here and an answer after the call: with
  // max_prompt_num 20 and 16 entries, 16 are offered.
  for (int32_t j = 0; j < entries; ++j) {
    query_table_[j].feature = feature_buffers_[static_cast<size_t>(j)];
    query_table_[j].info = info_blocks_[static_cast<size_t>(j)];
  }
  db_query->table = query_table_;
  db_query->db_id = db_id;
  // The host cannot be offered more entries than the table holds.
  db_query->feat_num = std::max(0, std::min(max_prompt_num, entries));
  // A camera without an interface and one whose interface was null are treated alike, and the
  // lookup adds no entry to the map.
  const auto handle = qbic_handles.find(camera);
  qbic_interface_t* qbic = handle != qbic_handles.end() ? handle->second : nullptr;
  if (qbic == nullptr) {
    OX_LOGE("[%s]qbic interface is nullptr!\n", where);
    return kVpsaNoInterface;
  }
  if (qbic->query == nullptr) {
    OX_LOGE("[%s]qbic query function is nullptr!\n", where);
    return kVpsaNoInterface;
  }
  const int32_t status = qbic->query(qbic, db_query);
  if (status != 0) {
    OX_LOGE("[%s]get db info failed, status:%d \n", where, status);
    return status;
  }
  // feat_num now holds the host's answer. It is limited to the table's length below, since the
  // caller walks that many entries of the table.
  OX_LOGD("[%s]query feat_num:%d in database\n", where, db_query->feat_num);
  *count = std::max(0, std::min(db_query->feat_num, entries));
  return 0;
}

int32_t AlgVPSA::analyzeQueryFeature(const uint8_t* feature, const uint8_t* info, int32_t camera,
                                     int32_t db_id, const std::vector<int32_t>& types,
                                     const std::vector<int32_t>& subtypes,
                                     int32_t* positive_subtype,
                                     std::vector<const float*>* features) {
  const char* const where = "analyzeQueryFeature";
  if (feature == nullptr) {
    OX_LOGE("[%s]feature is nullptr!\n", where);
    return kVpsaNoInterface;
  }
  if (info == nullptr) {
    OX_LOGE("[%s]obj info is nullptr!\n", where);
    return kVpsaNoInterface;
  }
  // The header is copied out of the raw bytes, which avoids reading a struct through a byte
  // pointer. Size and versions are checked before any other field is used, as those fields mean
  // nothing in a record of another layout.
  qbic_query_feature_t header;
  std::memcpy(&header, feature, sizeof(header));
  if (header.data_size < 32) {
    OX_LOGE("[%s]The data size is incorrect:%d(< 32)\n", where, header.data_size);
    return -2;
  }
  if (header.protocol_version != 1) {
    OX_LOGE("[%s]The version of the data protocol is incorrect: %d[!=%d]\n", where,
            header.protocol_version, 1);
    return kVpsaWrongVersion;
  }
  if (header.feature_version != feature_version) {
    OX_LOGE("[%s]The version of the data protocol is incorrect: %d[!=%d]\n", where,
            static_cast<int32_t>(header.feature_version), static_cast<int32_t>(feature_version));
    return kVpsaWrongVersion;
  }
  int32_t prompt_type = 0;
  int32_t type = 0;
  int32_t subtype = 0;
  // The prompt type is taken from byte 8 of the feature record, the object's type and subtype from
  // the first eight bytes of the information block. A type other than 118 only draws a warning.
  std::memcpy(&prompt_type, feature + 8, sizeof(prompt_type));
  std::memcpy(&type, info, sizeof(type));
  std::memcpy(&subtype, info + 4, sizeof(subtype));
  if (type != kVpsaPromptObjectType) {
    OX_LOGW("[%s]obj_type:[%d] is not QVIVS_OBJ_TYPE_PRO_RP[118]!\n", where, type);
  }
  int32_t sem = 0;
  int32_t result = 0;
  if (prompt_type == 1) {
    // A database stands for one category: its first positive object sets the subtype, and later
    // ones must have the same. Subtypes 7, 7 pass; 7, 8 end with -2, and with it the whole
    // gathering.
    if (*positive_subtype == 0) {
      *positive_subtype = subtype;
    } else if (*positive_subtype != subtype) {
      OX_LOGE("[%s]The positive example of the current base is not unique!\n", where);
      return -2;
    }
    std::map<int32_t, int32_t>& sem_ids = subtype_sem_ids[camera];
    if (sem_ids.find(subtype) == sem_ids.end()) {
      // Entries are added one at a time or all cleared together, so size + 1 is the next free id
      // and the ids stay without gaps: 1, 2, 3. The slot rows and score planes depend on that.
      const int32_t next = static_cast<int32_t>(sem_ids.size()) + 1;
      sem_ids[subtype] = next;
      OX_LOGD("[%s]obj_subtype:%d, sem_id:%d\n", where, subtype, next);
    }
    // The level is asked first so that the walk through the map is skipped unless its lines would
    // be written.
    if (AlgBaseFunc_LogEnabled(OX_LOG_MODULE, ALG_LOG_VERBOSE)) {
      for (const auto& entry : sem_ids) {
        OX_LOGV("[%s]camera_id:%d,obj_subtype%d,sem_id:%d\n", where, camera, entry.first,
                entry.second);
      }
    }
    sem = sem_ids[subtype];
    // The first call is made for its entry in sem_obj_types and its log line; the returned result
    // comes from the subtype match alone.
    matchOBJAttrbutes(db_id, sem, type, types, &sem_obj_types[camera]);
    result = matchOBJAttrbutes(db_id, sem, subtype, subtypes, &sem_obj_subtypes[camera]);
  } else if (prompt_type == 2) {
    // A negative object is matched with sem id 0. Its subtype must still be among the permitted
    // ones, but it is not recorded and need not equal the positive subtype.
    matchOBJAttrbutes(db_id, 0, type, types, &sem_obj_types[camera]);
    result = matchOBJAttrbutes(db_id, 0, subtype, subtypes, &sem_obj_subtypes[camera]);
  } else {
    return 0;
  }
  // Positive and negative features go into the same list in query order. The pointer leads into
  // the query buffer and is valid until the next query.
  if (result == 0) {
    features->push_back(reinterpret_cast<const float*>(feature + kVpsaFeatureHeaderBytes));
  }
  OX_LOGD("[%s]prompt type:%d,sem_id:%d,db_obj_type:%d,db_obj_subtype:%d\n", where, prompt_type,
          sem, type, subtype);
  return result;
}

int32_t AlgVPSA::matchOBJAttrbutes(int32_t db_id, int32_t sem, int32_t value,
                                   const std::vector<int32_t>& allowed,
                                   std::map<int32_t, int32_t>* map) {
  // A list holding nothing but 0 permits any value. A list of 0 and 5 is no such wildcard and
  // permits just these two; an empty list permits nothing.
  const bool any = allowed.size() == 1 && allowed.front() == 0;
  if (!any && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
    OX_LOGE("[%s]There are no compare obj_type[%d] in the db_id:%d\n", "matchOBJAttrbutes", value,
            db_id);
    return -2;
  }
  return judgePositiveTypeIsUnique(sem, value, map);
}

int32_t AlgVPSA::judgePositiveTypeIsUnique(int32_t sem, int32_t value,
                                           std::map<int32_t, int32_t>* map) {
  // Sem id 0 belongs to negative objects here, which may be of several subtypes, so the background
  // entry is not overwritten.
  if (sem == 0) return 0;
  const auto found = map->find(sem);
  // A sem id keeps the value it first got: if 1 was recorded with 7, another 7 passes and an 8 is
  // refused. As the maps live on between frames, this also compares with what earlier frames
  // recorded.
  if (found != map->end() && found->second != value) {
    OX_LOGE("[%s]Positive type is not unique!\n", "judgePositiveTypeIsUnique");
    return -2;
  }
  (*map)[sem] = value;
  return 0;
}

void AlgVPSA::loadLocalPromptFeature(qvop_matrix_t prompt) {
  VpsaPromptSlots slots;
  if (OpenVpsaPrompt(prompt, dim_index, &slots) != 0) return;
  const std::vector<std::string> files =
      model != nullptr ? model->GetModelFiles() : std::vector<std::string>();
  std::string dir;
  if (!files.empty()) {
    const size_t slash = files.front().rfind('/');
    dir = slash == std::string::npos ? files.front() : files.front().substr(0, slash);
  }
  const std::string feat_dir = dir + "/feat_data/";
  std::vector<std::string> names;
  std::FILE* list = std::fopen((feat_dir + "feat.list").c_str(), "r");
  if (list == nullptr) {
    OX_LOGE("could not open file!\n");
  } else {
    std::string line;
    int c = 0;
    // Names are split at newlines and a last line without one still counts. An empty line inside
    // the list becomes an empty name, and nothing is trimmed from a name.
    while ((c = std::fgetc(list)) != EOF) {
      if (c == '\n') {
        names.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    if (!line.empty()) names.push_back(line);
    std::fclose(list);
  }
  std::vector<std::vector<float>> lists;
  for (const std::string& name : names) {
    std::vector<float> values;
    // A file that cannot be opened is skipped, so a list's index is its place among the files that
    // did open, not its line in feat.list.
    if (!ReadVpsaFloats(feat_dir + name, &values)) {
      OX_LOGE("could not open file!\n");
      continue;
    }
    OX_LOGD("Use built-in base feat, read prompt embedding success!\n");
    lists.push_back(std::move(values));
  }
  int64_t classes = static_cast<int64_t>(names.size());
  if (slots.batch < classes) {
    OX_LOGW("The number of class[%d] is greater than the maximum[%d] supported by the model!\n",
            static_cast<int32_t>(names.size()), static_cast<int32_t>(slots.batch));
    classes = slots.batch;
  }
  // Debug results are filed under key 0, so the later steps find them for items whose camera_id is
  // 0.
  sem_num[0] = static_cast<int32_t>(classes);
  sem_obj_types[0][0] = 0;
  sem_obj_subtypes[0][0] = 0;
  // A name whose file did not open gave no list; S 0 gives no slot.
  const int64_t usable = std::min<int64_t>(classes, static_cast<int64_t>(lists.size()));
  for (int64_t i = 0; i < usable; ++i) {
    const std::vector<float>& values = lists[static_cast<size_t>(i)];
    // Only whole features are used: 1000 values with a slot size of 256 give 3 features, and the
    // remaining 232 values are dropped. The row's slot count is the upper limit. As the slots of a
    // row adjoin, all n are copied in one go.
    const int64_t n =
        slots.size > 0
            ? std::min<int64_t>(static_cast<int64_t>(values.size()) / slots.size, slots.num)
            : 0;
    if (n > 0) {
      std::memcpy(slots.Slot(i, 0), values.data(),
                  static_cast<size_t>(n * slots.size) * sizeof(float));
    }
    const int32_t subtype = kVpsaLocalSubtypeBase + static_cast<int32_t>(i);
    sem_obj_types[0][static_cast<int32_t>(i) + 1] = 0;
    sem_obj_subtypes[0][static_cast<int32_t>(i) + 1] = subtype;
    // The score of 0 makes FilterScore's sum 0, so debug classes are filtered by default_score.
    subtype_db_scores[0][subtype].assign(1, 0.0f);
  }
}

// ------------------------------------------------------------- forward pass

int32_t AlgVPSA::Forward(std::vector<item_in_t>& batch, std::vector<item_alg_t>& results) {
  // The entries must exist beforehand, since results are stored by index and the vector is not
  // enlarged here.
  if (results.size() < batch.size()) {
    OX_LOGE("[%s]result num %d < item num %d!\n", "Forward", static_cast<int32_t>(results.size()),
            static_cast<int32_t>(batch.size()));
    return -1;
  }
  // The items take turns because they share the model's inputs, its outputs and the scratch
  // matrices. The first failure ends the batch: items before it keep their results, and those
  // after it are not run.
  for (size_t i = 0; i < batch.size(); ++i) {
    int32_t ret = gatherPromptFeature(batch[i]);
    if (ret != 0) {
      OX_LOGE("[%s]alg gatherPromptFeature failed!\n", "Forward");
      return ret;
    }
    ret = gatherImageFeature(batch[i]);
    if (ret != 0) {
      OX_LOGE("[%s]alg gatherImageFeature failed!\n", "Forward");
      return ret;
    }
    ret = model != nullptr ? model->Run() : -1;
    if (ret != 0) {
      OX_LOGE("[%s]model run failed!\n", "Forward");
      return ret;
    }
    ret = gatherOutput(batch[i], &results[i]);
    if (ret != 0) {
      OX_LOGE("[%s]alg gatherOutput failed!\n", "Forward");
      return ret;
    }
  }
  return 0;
}

int32_t AlgVPSA::gatherImageFeature(const item_in_t& item) {
  const char* const where = "gatherImageFeature";
  // An unknown camera or a negative count gives 0 categories. The lookup does not create an entry.
  const auto counted = sem_num.find(item.image.image_info.camera_id);
  const int32_t n = counted != sem_num.end() ? std::max(counted->second, 0) : 0;
  if (enable_two_stage == 0) {
    // The model gets the picture once per category, so that batch entry k pairs it with prompt row
    // k. Three categories give three copies of the same item to the base class's PreProcess.
    std::vector<item_in_t> copies(static_cast<size_t>(n), item);
    if (copies.empty()) {
      OX_LOGE("[%s]No input data!\n", where);
      return -2;
    }
    // A refused picture must fail the item: the model would run on the
    // input of the item before.
    return AlgBASE::PreProcess(copies);
  }
  qvop_matrix_t input = model != nullptr ? model->GetInput(kVpsaFeatureInput) : nullptr;
  if (input == nullptr || QVOP_Matrix_Ndims(input) != 4 ||
      QVOP_Matrix_ElementSize(input) != static_cast<int>(sizeof(float)) ||
      QVOP_Matrix_Write(input) != 0 || QVOP_Matrix_Ptr2(input, nullptr) == nullptr) {
    OX_LOGE("[%s]input %s is no float matrix of 4 dimensions!\n", where, kVpsaFeatureInput);
    return -2;
  }
  const int64_t c = QVOP_Matrix_Size(input, 1);
  const int64_t h = QVOP_Matrix_Size(input, 2);
  const int64_t w = QVOP_Matrix_Size(input, 3);
  auto* target = static_cast<float*>(QVOP_Matrix_Ptr2(input, nullptr));
  // In two-stage mode the picture's feature map was computed earlier and comes attached to the
  // item, so no picture is prepared here.
  const auto* data = item.custom_data.Get<VisualPromptData>();
  if (data == nullptr) {
    OX_LOGE("[%s]custom_data info is null\n", where);
    return kVpsaNoInterface;
  }
  if (data->feat_info.empty()) {
    OX_LOGE("[%s]feat_info is null\n", where);
    return kVpsaNoInterface;
  }
  // More than one feature map is logged but does not stop the item; the first one is used.
  if (data->feat_info.size() > 1) OX_LOGE("[%s]feat_info`s dimension[!=1] is error !\n", where);
  const auto* map = static_cast<const qvpipe_feat_map_t*>(data->feat_info.front());
  const qvpipe_tensor_t* tensor = map != nullptr && map->tensor_num > 0 ? map->tensors : nullptr;
  if (tensor == nullptr || tensor->data == nullptr) {
    OX_LOGE("[%s]feat_info is null\n", where);
    return kVpsaNoInterface;
  }
  // All three sizes must agree, because the copy below reads c x h x w values from the tensor and
  // relies on this match for its length.
  if (tensor->channels != c || tensor->height != h || tensor->width != w) {
    OX_LOGE("[%s]The feature size does not match the network input!\n", where);
    return -2;
  }
  // The copies end at what the input holds.
  const int64_t plane = c * h * w;
  // For a map of 256 x 64 x 64 = 1048576 values, an input holding 4194304 values takes 4 copies.
  // With 6 categories a warning is logged, and the run goes on with 4.
  const int64_t held = VpsaValueCount(input);
  const int64_t copies = plane > 0 ? std::min<int64_t>(n, held / plane) : 0;
  if (copies < n) {
    OX_LOGW("[%s]input %s holds %d copies of the feature map, %d categories!\n", where,
            kVpsaFeatureInput, static_cast<int32_t>(copies), n);
  }
  for (int64_t k = 0; k < copies; ++k) {
    std::memcpy(target + k * plane, tensor->data, static_cast<size_t>(plane) * sizeof(float));
  }
  return 0;
}

// Chooses the score a category must reach: the smallest of its databases' scores if their
// truncated sum is above 0, else default_score as it stands. Scores 60.5 and 72.0 sum to 132 and
// give 60.5; scores 0.4 and 0.5 sum to 0 and give the default. A positive sum also proves that the
// list is not empty, which min_element needs before its result may be read.
float AlgVPSA::FilterScore(int32_t camera, int32_t sem, int32_t* subtype) {
  *subtype = sem_obj_subtypes[camera][sem];
  const std::vector<float>& list = subtype_db_scores[camera][*subtype];
  if (VpsaTruncatedSum(list) > 0) default_score = *std::min_element(list.begin(), list.end());
  return default_score;
}

int32_t AlgVPSA::convertMaskData(const item_in_t& item, qvop_matrix_t output, int32_t height,
                                 int32_t width) {
  const char* const where = "convertMaskData";
  const int32_t image_width = item.image.image_info.width;
  const int32_t image_height = item.image.image_info.height;
  if (image_width <= 0 || image_height <= 0) {
    OX_LOGE("[%s]image size %d x %d is invalid!\n", where, image_width, image_height);
    return -2;
  }
  // Finds the part of the square mask that the picture covers when its longest side is scaled to
  // the mask's. For 1920 x 1080 and a mask of 256 the scale is about 0.1333, so rows are 144 and
  // cols 256. Adding 0.5 rounds to the nearest, and the limits stop rounding from going past the
  // plane.
  const float scale =
      static_cast<float>(static_cast<double>(height) / std::max(image_width, image_height));
  const int32_t rows = std::min(height, static_cast<int32_t>(image_height * scale + 0.5));
  const int32_t cols = std::min(width, static_cast<int32_t>(image_width * scale + 0.5));
  auto* host = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(output, nullptr));
  const int sizes[4] = {1, max_class_num, rows, cols};
  // The view has the picture's smaller sizes but the full mask's byte steps, so it cuts out the
  // upper left part without copying. For a mask of 256 a row is 1024 bytes and a plane 262144. The
  // row step uses height in place of width, which holds because gatherOutput has refused masks
  // that are not square.
  const int steps[4] = {height * height * max_class_num * 4, height * width * 4, height * 4, 4};
  qvop_matrix_t view = nullptr;
  int32_t status = QVOP_Matrix_Create2(&view, 4, sizes, steps, QVOP_MATRIX_32F, host, nullptr,
                                       QVOP_SYNC_FLAG_HOST_DATA);
  qvivs_sdk_utils_mem_hdl mem =
      shared_resource != nullptr ? shared_resource->GetMemHandle() : nullptr;
  if (status == 0 && mem != nullptr) status = QVOP_Matrix_AddMemHandle(view, mem);
  if (status == 0) {
    void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
    // The cut part is stretched to the whole blob: 144 x 256 becomes 256 x 256 in the example
    // above. The result lands in resized_mask, and the model's output stays as it was.
    void* sources[1] = {view};
    void* targets[1] = {resized_mask};
    status = QVIVS_ALG_Utils_MatrixResize(alg_util, sources, 1, targets, 0);
  }
  // The view is destroyed before the status is looked at, so it is released on failure as well.
  if (view != nullptr) QVOP_Matrix_Destroy(view);
  if (status != 0) {
    OX_LOGE("[%s]QVIVS_ALG_Utils_MatrixResize failed, status:%d\n", where, status);
    return status;
  }
  return 0;
}

int32_t AlgVPSA::gatherOutput(const item_in_t& item, item_alg_t* entry) {
  const char* const where = "gatherOutput";
  entry->os_result = std::make_shared<item_os_out_t>();
  item_os_out_t& out = *entry->os_result;
  const int32_t camera = item.image.image_info.camera_id;
  const int32_t n = sem_num[camera];
  const float* outputs[2] = {nullptr, nullptr};
  ModelOutput blobs[2];
  const char* const names[2] = {"maskout", "score"};
  for (int b = 0; b < 2; ++b) {
    // Both outputs must be present and of type 0 before either is used. The pointers stay useful
    // until the next run, which is why the mask is finished within this call.
    blobs[b] = model != nullptr ? model->GetOutput(names[b]) : ModelOutput{nullptr, -1};
    if (blobs[b].type != 0) {
      OX_LOGE("[%s]out blob type %d is not NetResultForward!\n", where, blobs[b].type);
      return -1;
    }
    if (blobs[b].matrix != nullptr) QVOP_Matrix_Read(blobs[b].matrix);
    outputs[b] = static_cast<const float*>(QVOP_Matrix_Ptr2(blobs[b].matrix, nullptr));
    if (outputs[b] == nullptr) {
      OX_LOGE("[%s]QVOP_Matrix_Ptr2 result Failed!\n", where);
      return -2;
    }
  }
  qvop_matrix_t maskout = blobs[0].matrix;
  int32_t start = 0;
  int32_t length = 0;
  const int32_t status = QVOP_Matrix_GetActiveRange(maskout, 0, &start, &length);
  if (QVOP_Matrix_Ndims(maskout) != 4 ||
      QVOP_Matrix_ElementSize(maskout) != static_cast<int>(sizeof(float)) ||
      QVOP_Matrix_ElementSize(blobs[1].matrix) != static_cast<int>(sizeof(float))) {
    OX_LOGE("[%s]maskout is no float matrix of 4 dimensions!\n", where);
    return -2;
  }
  const int32_t height = QVOP_Matrix_Size(maskout, 2);
  const int32_t width = QVOP_Matrix_Size(maskout, 3);
  const int32_t len = height * width;
  // Categories beyond the scratch planes or without a score are not used.
  const int32_t categories = std::min(std::max(n, 0), max_class_num);
  const int64_t score_count = VpsaValueCount(blobs[1].matrix);
  const float* masks = outputs[0];
  if (resize_longest_side != 0 && height != width) {
    OX_LOGE("[%s]blob_width != blob_height\n", "convertMaskData");
    return -2;
  }
  // The scratch matrices were made for the blob size, and the loops below index them with this
  // output's height x width. A larger output would run past their end.
  if (height != blob_height || width != blob_width) {
    OX_LOGE("[%s]maskout size %d x %d != blob size %d x %d!\n", where, height, width, blob_height,
            blob_width);
    return -2;
  }
  // The first two dimensions are multiplied, so the masks may lie along either one: 3 x 1 and 1 x
  // 3 both count as 3 planes.
  const int64_t planes =
      static_cast<int64_t>(QVOP_Matrix_Size(maskout, 0)) * QVOP_Matrix_Size(maskout, 1);
  // The resizing view spans max_class_num planes however many categories there are, so that path
  // needs them all. Without resizing, the planes in use are enough.
  const int32_t needed = resize_longest_side != 0 ? max_class_num : categories;
  if (planes < needed) {
    OX_LOGE("[%s]maskout planes %d < %d!\n", where, static_cast<int32_t>(planes), needed);
    return -2;
  }
  if (resize_longest_side != 0) {
    const int32_t ret = convertMaskData(item, maskout, height, width);
    if (ret != 0) return ret;
    QVOP_Matrix_Read(resized_mask);
    masks = static_cast<const float*>(QVOP_Matrix_Ptr2(resized_mask, nullptr));
    if (masks == nullptr) {
      OX_LOGE("[%s]QVOP_Matrix_Ptr2 result Failed!\n", where);
      return -2;
    }
  }
  // Every path below writes all len bytes.
  std::shared_ptr<uint8_t> data(new uint8_t[len > 0 ? static_cast<size_t>(len) : 1],
                                std::default_delete<uint8_t[]>());
  out.width = width;
  out.height = height;
  out.stride = width;
  out.bits = 8;
  out.data = data;
  // The entry gets copies of both maps, so its mask indexes can still be looked up after another
  // frame has changed the camera's categories.
  out.sem_obj_types = sem_obj_types[camera];
  out.sem_obj_subtypes = sem_obj_subtypes[camera];
  const int32_t scores = static_cast<int32_t>(std::min<int64_t>(score_count, INT32_MAX));
  // With one category no arg-max is needed. The two paths differ for low scores: here a pixel
  // depends on the mask value alone, while in MultiMask the category's score must also beat the
  // background's 0.1.
  if (n == 1) {
    const int32_t ret = SingleMask(camera, masks, outputs[1], scores, len, data.get());
    // Once the mask is written, the status of the active-range call above becomes the result.
    return ret != 0 ? ret : status;
  }
  const int32_t ret = MultiMask(camera, categories, masks, outputs[1], scores, len, data.get());
  // A failed arg-max leaves the entry a background mask, not stale bytes.
  if (ret != 0) std::memset(data.get(), 0, static_cast<size_t>(len));
  return ret;
}

int32_t AlgVPSA::SingleMask(int32_t camera, const float* masks, const float* scores,
                            int32_t score_count, int32_t len, uint8_t* mask) {
  int32_t subtype = 0;
  const float filter = FilterScore(camera, 1, &subtype);
  // A category without a score is not used.
  if (score_count < 1) {
    std::memset(mask, 0, static_cast<size_t>(len));
    return 0;
  }
  const float score = scores[0];
  OX_LOGD("[%s][SINGLE] camera_id:%d,sem_id:%d,subtype:%d,score:%.3f,filter_score:%.3f\n",
          "gatherOutput", camera, 1, subtype, static_cast<double>(score),
          static_cast<double>(filter));
  // A score equal to the filter passes: with a filter of 60.5, a score of 60.5 keeps its mask and
  // 60.4 gives an all-background one. Both outcomes return 0, as a filtered category is no
  // failure.
  if (enable_filter_score != 0 && filter > score) {
    std::memset(mask, 0, static_cast<size_t>(len));
    return 0;
  }
  // The mask values are thresholded at 0, and 0 itself counts as background.
  for (int32_t i = 0; i < len; ++i) mask[i] = masks[i] > 0.0f ? 1 : 0;
  return 0;
}

int32_t AlgVPSA::MultiMask(int32_t camera, int32_t categories, const float* masks,
                           const float* scores, int32_t score_count, int32_t len, uint8_t* mask) {
  const char* const where = "gatherOutput";
  QVOP_Matrix_Write(class_scores);
  auto* planes = static_cast<float*>(QVOP_Matrix_Ptr2(class_scores, nullptr));
  if (planes == nullptr) {
    OX_LOGE("[%s]QVOP_Matrix_Ptr2 result Failed!\n", where);
    return -2;
  }
  const size_t plane = static_cast<size_t>(len);
  // The fill starts at plane 1. Plane 0 keeps the 0.1 that CreateMatrices wrote once, and clearing
  // it would take away the background's lead. The category planes must be cleared because the loop
  // may skip some, which would otherwise show the previous item's scores.
  std::fill(planes + plane, planes + plane * static_cast<size_t>(max_class_num + 1), 0.0f);
  for (int32_t k = 1; k <= categories && k <= score_count; ++k) {
    int32_t subtype = 0;
    const float filter = FilterScore(camera, k, &subtype);
    const float score = scores[k - 1];
    OX_LOGD("[%s][MULTI]camera_id:%d,sem_id:%d,subtype:%d,score:%.3f,filter_score:%.3f\n", where,
            camera, k, subtype, static_cast<double>(score), static_cast<double>(filter));
    // A skipped category keeps its plane of zeros and so loses to the background at every pixel.
    // The negated comparison skips a NaN score too.
    if (enable_filter_score != 0 && !(score >= filter)) continue;
    float* target = planes + plane * static_cast<size_t>(k);
    const float* logits = masks + plane * static_cast<size_t>(k - 1);
    // Each pixel gets the category's score where its mask is positive. With scores 0.8 and 0.6 and
    // both masks positive, the planes hold 0.1, 0.8 and 0.6, so index 1 wins. Where neither is
    // positive they hold 0.1, 0 and 0, and the pixel becomes background.
    for (size_t i = 0; i < plane; ++i) target[i] = logits[i] > 0.0f ? score : 0.0f;
  }
  void* alg_util = shared_resource != nullptr ? shared_resource->GetAlgUtilHandle() : nullptr;
  void* sources[1] = {class_scores};
  void* targets[1] = {argmax_mask};
  const int32_t ret = QVIVS_ALG_Utils_ArgMax(alg_util, sources, 1, targets, 1);
  if (ret != 0) {
    OX_LOGE("[%s]get ArgMax data failed!\n", where);
    return ret;
  }
  QVOP_Matrix_Read(argmax_mask);
  const auto* indexes = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(argmax_mask, nullptr));
  if (indexes == nullptr) {
    OX_LOGE("[%s]argmax_mask data is NULL!\n", where);
    return kVpsaNoInterface;
  }
  // argmax_mask is overwritten by the next item, so the indexes are copied into memory that the
  // result entry owns.
  std::memcpy(mask, indexes, plane);
  return 0;
}
