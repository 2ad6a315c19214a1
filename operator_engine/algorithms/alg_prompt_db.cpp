/*
 * Fills a model's prompt input before a run, either from an embedding read from a file or from
 * feature vectors queried per camera. ReadParams comes first: it sets the sizes and makes the
 * query record with the buffers the host writes into. Control then stores the query interface and
 * the database ids of a camera, and gatherPromptFeature joins the two: it zeroes the input,
 * queries each id, checks the returned buffers and copies their vectors in row after row.
 * ForwardWithPrompts places such a gathering between an algorithm's PreProcess and the model run.
 */
#include "algorithms/alg_prompt_db.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algorithms/alg_base.h"
#include "algorithms/alg_params.h"
#include "engine/ox_log.h"
#include "qvop_matrix.h"
#include "records/qvivs_control_payloads.h"

namespace {

constexpr int32_t kQbicHandleKind = 2005;
constexpr int32_t kActiveDbKind = 2006;
constexpr int32_t kFeatureHeaderBytes = 40;
constexpr size_t kQbicInfoBytes = 128;
constexpr int32_t kNoQbicInterface = -7002;
constexpr int32_t kWrongFeatureVersion = -11004;
constexpr int32_t kNoEmptyEmbedding = -1009;
// The QBIC handle payload: the interface pointer at byte 8, the camera at 16.
constexpr size_t kQbicPointerOffset = 8;
constexpr size_t kQbicCameraOffset = 16;

bool EndsWithDat(const std::string& name) {
  // The length test has to come first, because size() - 4 would wrap around for a shorter name.
  // The match is case-sensitive.
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".dat") == 0;
}

// The prompt input as rows of `size` floats: row r is item r / num, prompt
// r % num, following the matrix's steps (dense rows in a dense matrix).
struct PromptRows {
  uint8_t* base = nullptr;
  int64_t batch = 0, num = 0, size = 0;
  // Distances in bytes between items, prompts and values, whereas the counts above are in
  // elements.
  int64_t step0 = 0, step1 = 0, step2 = 0;
  int64_t bytes = 0;  // the whole input

  int64_t Rows() const { return batch * num; }
  // Copies `count` (at most size) floats into the start of row `row`.
  void CopyRow(int64_t row, const float* values, int64_t count) const {
    // With num = 5, row 7 is item 1, prompt 2: base + step0 + 2 * step1. Callers keep `row` below
    // Rows(), which is 0 when num is 0, so the division does not meet a zero.
    uint8_t* first = base + (row / num) * step0 + (row % num) * step1;
    if (step2 == static_cast<int64_t>(sizeof(float))) {
      std::memcpy(first, values, static_cast<size_t>(count) * sizeof(float));
      return;
    }
    for (int64_t k = 0; k < count; ++k) {
      std::memcpy(first + k * step2, values + k, sizeof(float));
    }
  }
};

// Opens the prompt input for writing. 0, or -1 after an Error line.
int32_t OpenPromptRows(ModelBASE* model, const char* input_name,
                       const std::unordered_map<std::string, int32_t>& dim_index,
                       PromptRows* rows) {
  qvop_matrix_t input = model != nullptr ? model->GetInput(input_name) : nullptr;
  if (input == nullptr) {
    OX_LOGE("[%s]prompt input %s not found!\n", "gatherPromptFeature", input_name);
    return -1;
  }
  const int32_t batch_dim = dim_index.at("batch_dim");
  const int32_t num_dim = dim_index.at("num_dim");
  const int32_t size_dim = dim_index.at("size_dim");
  const int ndims = QVOP_Matrix_Ndims(input);
  if (QVOP_Matrix_Write(input) != 0 || ndims < 3 ||
      QVOP_Matrix_ElementSize(input) != static_cast<int>(sizeof(float))) {
    OX_LOGE("[%s]prompt input %s is no float matrix of 3 or more dimensions!\n",
            "gatherPromptFeature", input_name);
    return -1;
  }
  rows->base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(input, nullptr));
  rows->batch = QVOP_Matrix_Size(input, batch_dim);
  rows->num = QVOP_Matrix_Size(input, num_dim);
  rows->size = QVOP_Matrix_Size(input, size_dim);
  rows->step0 = QVOP_Matrix_Stepi(input, batch_dim);
  rows->step1 = QVOP_Matrix_Stepi(input, num_dim);
  rows->step2 = QVOP_Matrix_Stepi(input, size_dim);
  // Size of dimension 0 times its byte step; gatherPromptFeature clears this many bytes from
  // `base`.
  rows->bytes = static_cast<int64_t>(QVOP_Matrix_Size(input, 0)) * QVOP_Matrix_Stepi(input, 0);
  // A value step below four bytes would make neighbouring floats overlap in CopyRow.
  if (rows->base == nullptr || rows->batch < 0 || rows->num < 0 || rows->size < 0 ||
      rows->bytes < 0 || rows->step2 < static_cast<int64_t>(sizeof(float))) {
    OX_LOGE("[%s]prompt input %s is no float matrix of 3 or more dimensions!\n",
            "gatherPromptFeature", input_name);
    return -1;
  }
  // An input without values has no rows.
  if (rows->size == 0) rows->num = 0;
  return 0;
}

}  // namespace

// Each entry uses record_bytes of `features` and kQbicInfoBytes of `infos`, cut from two flat
// blocks. Copying is disabled because two owners would free the same blocks.
struct PromptFeatureDB::QueryStore {
  qbic_db_query_t query = {};
  qbic_db_entry_t* table = nullptr;
  uint8_t* features = nullptr;
  uint8_t* infos = nullptr;
  size_t entries = 0;
  size_t record_bytes = 0;

  QueryStore() = default;
  QueryStore(const QueryStore&) = delete;
  QueryStore& operator=(const QueryStore&) = delete;
  ~QueryStore() {
    // free accepts null, so a store whose allocations failed halfway is released the same way.
    std::free(infos);
    std::free(features);
    std::free(table);
  }
  // Points the record at the table and every entry at its own buffers.
  void Reset() {
    // Only the pointers are set again; the bytes left by the former query stay in the buffers.
    query.table = table;
    for (size_t j = 0; j < entries; ++j) {
      // With record_bytes = 2088, entry 2 owns bytes 4176 to 6263.
      table[j].feature = features + j * record_bytes;
      table[j].info = infos + j * kQbicInfoBytes;
    }
  }
};

// Both limits are starting values that ReadKeys can replace; the record is made later, from
// whatever they hold when MakeQuery runs.
PromptFeatureDB::PromptFeatureDB(int32_t max_prompt_num, int32_t max_obj_num_indb)
    : max_prompt_num(max_prompt_num),
      max_obj_num_indb(max_obj_num_indb),
      dim_index({{"batch_dim", 0}, {"num_dim", 1}, {"size_dim", 2}, {"extend_dim", 3}}) {}

// Defined here because destroying the unique_ptr needs the complete QueryStore, which the header
// only declares.
PromptFeatureDB::~PromptFeatureDB() = default;

const qbic_db_query_t* PromptFeatureDB::Query() const {
  return db_query != nullptr ? &db_query->query : nullptr;
}

int32_t PromptFeatureDB::ReadParams(const rapidjson::Value& params,
                                    const std::vector<std::string>& model_files) {
  ReadKeys(params);
  return MakeQuery(model_files);
}

void PromptFeatureDB::ReadKeys(const rapidjson::Value& params) {
  ReadParamInt(params, "feature_size", &feature_size);
  // Read through a 32-bit copy since the member has only 16 bits; it is written back only when
  // ReadParamInt reports a value.
  int32_t version = feature_version;
  if (ReadParamInt(params, "feature_version", &version)) {
    feature_version = static_cast<uint16_t>(version);
  }
  ReadParamInt(params, "max_prompt_num", &max_prompt_num);
  ReadParamInt(params, "max_obj_num_indb", &max_obj_num_indb);
  ReadParamInt(params, "enable_built_in_feat", &enable_built_in_feat);
}

int32_t PromptFeatureDB::MakeQuery(const std::vector<std::string>& model_files) {
  // Sizes that cannot be allocated are refused before anything is made.
  if (feature_size < 0 || feature_size > INT32_MAX - kFeatureHeaderBytes || max_prompt_num < 0 ||
      max_obj_num_indb < 0) {
    OX_LOGE("[%s]invalid sizes: feature_size %d, max_prompt_num %d, max_obj_num_indb %d\n",
            "ReadParams", feature_size, max_prompt_num, max_obj_num_indb);
    return -1;
  }
  // feature_size counts bytes: 2048 gives records of 2088 bytes that hold 512 floats. The upper
  // bound checked above keeps this sum within int32.
  record_size = feature_size + kFeatureHeaderBytes;
  // Dropped before anything is loaded, so a failure below leaves Query() null instead of a record
  // made for earlier parameters.
  db_query.reset();
  empty_embedding.clear();
  const int32_t ret = LoadEmptyEmbedding(model_files);
  if (ret != 0) return ret;
  return CreateQuery();
}

int32_t PromptFeatureDB::LoadEmptyEmbedding(const std::vector<std::string>& model_files) {
  const std::vector<std::string> files = model_files;
  std::string chosen;
  for (const std::string& name : files) {
    if (EndsWithDat(name)) chosen = name;
  }
  std::FILE* file = chosen.empty() ? nullptr : std::fopen(chosen.c_str(), "rb");
  if (file == nullptr) {
    // No \".dat\" name and a file that does not open are treated alike. It is an error only with
    // the built-in switch on, because otherwise the rows come from the databases.
    if (enable_built_in_feat != 0) {
      OX_LOGE(
          "[%s]Unable to open file for reading, please check if the file has been added or "
          "updated!\n ",
          "ReadParams");
      return kNoEmptyEmbedding;
    }
    OX_LOGI("Use non built-in base feat!\n");
    return 0;
  }
  std::vector<uint8_t> bytes;
  uint8_t block[4096];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof(block), file)) > 0) {
    bytes.insert(bytes.end(), block, block + got);
  }
  std::fclose(file);
  // A tail shorter than one value is dropped.
  empty_embedding.resize(bytes.size() / sizeof(float));
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!empty_embedding.empty()) {
    std::memcpy(empty_embedding.data(), bytes.data(), empty_embedding.size() * sizeof(float));
  }
  OX_LOGI("Use built-in base feat, read empty embedding success!\n");
  return 0;
}

// Builds the store aside and hands it to db_query only when complete. On a failed allocation the
// local owner frees what was made, and db_query stays null as MakeQuery left it.
int32_t PromptFeatureDB::CreateQuery() {
  std::unique_ptr<QueryStore> store(new QueryStore());
  store->entries = static_cast<size_t>(max_obj_num_indb);
  store->record_bytes = static_cast<size_t>(record_size);
  // calloc may return null for zero elements, which would look like a failure; a table without
  // entries therefore keeps its null pointers.
  if (store->entries > 0) {
    store->table =
        static_cast<qbic_db_entry_t*>(std::calloc(store->entries, sizeof(qbic_db_entry_t)));
    store->features = static_cast<uint8_t*>(std::calloc(store->entries, store->record_bytes));
    store->infos = static_cast<uint8_t*>(std::calloc(store->entries, kQbicInfoBytes));
    if (store->table == nullptr || store->features == nullptr || store->infos == nullptr) {
      OX_LOGE("[%s]create query table of %d entries failed!\n", "ReadParams", max_obj_num_indb);
      return -1;
    }
  }
  store->query.word0 = 4;
  store->query.word8 = 5;
  store->query.feat_num = max_obj_num_indb;
  store->Reset();
  db_query = std::move(store);
  // A query adds at most one vector per table entry and the list is cleared before the next, so
  // this room is enough without growing.
  vectors_.reserve(static_cast<size_t>(max_obj_num_indb));
  return 0;
}

int32_t PromptFeatureDB::Control(int32_t kind, const void* payload) {
  if (kind == kActiveDbKind) {
    // A null payload is only logged by setDBInfo; the answer here is 0 all the same.
    setDBInfo(payload);
    return 0;
  }
  if (kind != kQbicHandleKind) return 0;
  if (payload == nullptr) {
    OX_LOGE("[%s]qbic interface is nullptr!\n", "Control");
    return kNoQbicInterface;
  }
  const auto* bytes = static_cast<const uint8_t*>(payload);
  qbic_interface_t* qbic = nullptr;
  int32_t camera = 0;
  // The copy takes as many bytes as a pointer has on the platform; the camera stays at byte 16
  // either way.
  std::memcpy(&qbic, bytes + kQbicPointerOffset, sizeof(qbic));
  std::memcpy(&camera, bytes + kQbicCameraOffset, sizeof(camera));
  // Stored even when null: this withdraws the camera's former interface, so a later gathering ends
  // with -7002 instead of calling the old one.
  qbic_handles[camera] = qbic;
  OX_LOG_ALWAYS("[%s]camera_id:%d,the QBIC interface has been issued.\n", "Control", camera);
  if (qbic == nullptr) {
    OX_LOGE("[%s]qbic interface is nullptr!\n", "Control");
    return kNoQbicInterface;
  }
  return 0;
}

void PromptFeatureDB::setDBInfo(const void* payload) {
  if (payload == nullptr) {
    OX_LOGE("[%s]active db is nullptr!\n", "setDBInfo");
    return;
  }
  qvivs_compare_db_info_t info;
  std::memcpy(&info, payload, sizeof(info));
  // operator[] creates the list, so HasCamera is true from here on, even if no id follows.
  // Clearing it before the null test lets a record without databases empty the camera's list.
  std::vector<int32_t>& ids = db_ids[info.channel];
  ids.clear();
  if (info.db == nullptr) return;
  // The ids are copied, so the host's array is not needed after this call.
  for (int32_t i = 0; i < info.db_num; ++i) ids.push_back(info.db[i].db_id);
}

int32_t PromptFeatureDB::analyzeQueryFeature(const uint8_t* feature,
                                             std::vector<const float*>* vectors) const {
  if (feature == nullptr) {
    OX_LOGE("[%s]feature is nullptr!\n", "analyzeQueryFeature");
    return kNoQbicInterface;
  }
  qbic_query_feature_t header;
  std::memcpy(&header, feature, sizeof(header));
  if (header.data_size < 32) {
    OX_LOGE("[%s]The data size is incorrect:%d(< 32)\n", "analyzeQueryFeature", header.data_size);
    return -2;
  }
  if (header.protocol_version != 1) {
    OX_LOGE("[%s]The version of the data protocol is incorrect: %d[!=%d]\n", "analyzeQueryFeature",
            header.protocol_version, 1);
    return kWrongFeatureVersion;
  }
  if (header.feature_version != feature_version) {
    OX_LOGE("[%s]The version of the data protocol is incorrect: %d[!=%d]\n", "analyzeQueryFeature",
            static_cast<int32_t>(header.feature_version), static_cast<int32_t>(feature_version));
    return kWrongFeatureVersion;
  }
  // The vector is not copied. Its address is good only until the next query refills the buffer,
  // which is why gatherPromptFeature writes the rows of one query before it makes the next.
  vectors->push_back(reinterpret_cast<const float*>(feature + kFeatureHeaderBytes));
  return 0;
}

int32_t PromptFeatureDB::gatherPromptFeature(ModelBASE* model, const char* input_name,
                                             const item_in_t& item,
                                             PromptGatherObserver* observer) {
  PromptRows rows;
  if (OpenPromptRows(model, input_name, dim_index, &rows) != 0) return -1;
  // Rows and row ends that are not written below stay zero, so a short result leaves no values of
  // the previous gathering behind.
  std::memset(rows.base, 0, static_cast<size_t>(rows.bytes));
  if (enable_built_in_feat != 0) {
    std::printf("empty_embedding_size = %d, [%d, %d, %d] \n",
                static_cast<int32_t>(empty_embedding.size()), static_cast<int32_t>(rows.batch),
                static_cast<int32_t>(rows.num), static_cast<int32_t>(rows.size));
    // An embedding larger than the input is cut to it.
    int64_t left =
        std::min<int64_t>(static_cast<int64_t>(empty_embedding.size()), rows.Rows() * rows.size);
    const float* next = empty_embedding.data();
    // The embedding runs on over consecutive rows: 2500 values at size 1024 give two full rows and
    // a third with 452 values. The cut of `left` above keeps r below Rows().
    for (int64_t r = 0; left > 0; ++r) {
      const int64_t count = std::min(left, rows.size);
      rows.CopyRow(r, next, count);
      next += count;
      left -= count;
    }
    return 0;
  }
  const int32_t camera = item.image.image_info.camera_id;
  const std::vector<int32_t> ids = db_ids[camera];
  // An unknown camera and one whose list was emptied look the same here; both end with -2.
  if (ids.empty()) {
    OX_LOGE("[%s]camera_id:%d has no db info!\n", "gatherPromptFeature", camera);
    return -2;
  }
  if (db_query == nullptr) {
    OX_LOGE("[%s]query record is nullptr!\n", "gatherPromptFeature");
    return -1;
  }
  // Rows end at the table's entries and at the input's rows; values at the
  // stored vector and at the input's row.
  const int64_t row_limit = std::min<int64_t>(max_obj_num_indb, rows.Rows());
  // Bytes to floats. A narrower input row takes the first values of the vector; a wider one keeps
  // zeros at its end.
  const int64_t values = std::min<int64_t>(rows.size, feature_size / 4);
  qbic_db_query_t& query = db_query->query;
  // Not reset between ids, so the rows of the second database follow those of the first.
  int64_t r = 0;
  for (const int32_t id : ids) {
    db_query->Reset();
    query.db_id = id;
    // The table cannot take more than its entries.
    query.feat_num = std::min(max_prompt_num, max_obj_num_indb);
    qbic_interface_t* qbic = qbic_handles[camera];
    if (qbic == nullptr) {
      OX_LOGE("[%s]qbic interface is nullptr!\n", "gatherPromptFeature");
      return kNoQbicInterface;
    }
    if (qbic->query == nullptr) {
      OX_LOGE("[%s]qbic query function is nullptr!\n", "gatherPromptFeature");
      return kNoQbicInterface;
    }
    const int32_t status = qbic->query(qbic, &query);
    if (status != 0) {
      OX_LOGE("[%s]get db info failed, status:%d \n", "gatherPromptFeature", status);
      return status;
    }
    OX_LOGD("[%s]query feat_num:%d in database\n", "gatherPromptFeature", query.feat_num);
    // The host's count is not followed past the allocated entries, and a negative one makes the
    // loops below run zero times.
    const int32_t count = static_cast<int32_t>(
        std::min<int64_t>(query.feat_num, static_cast<int64_t>(db_query->entries)));
    vectors_.clear();
    for (int32_t j = 0; j < count; ++j) {
      const int32_t ret = analyzeQueryFeature(db_query->table[j].feature, &vectors_);
      if (observer != nullptr) {
        // EntryLabel leaves the label untouched when it returns false, so an entry without an info
        // block is reported as 0.
        int32_t label = 0;
        EntryLabel(j, &label);
        observer->EntryLabel(label);
      }
      // One bad entry ends the whole gathering. None of this query's rows have been written yet,
      // but those of earlier ids have.
      if (ret != 0) {
        OX_LOGE("[%s]Analyze query db feature failed, status:%d \n", "gatherPromptFeature", ret);
        return ret;
      }
    }
    for (const float* vector : vectors_) {
      // Leaves the inner loop only: the remaining ids are still queried and checked, and a failure
      // there still ends the gathering.
      if (r >= row_limit) break;
      rows.CopyRow(r, vector, values);
      if (observer != nullptr) observer->RowWritten(r);
      ++r;
    }
  }
  return 0;
}

bool PromptFeatureDB::EntryLabel(int32_t index, int32_t* label) const {
  if (db_query == nullptr || index < 0 || static_cast<size_t>(index) >= db_query->entries) {
    return false;
  }
  const uint8_t* info = db_query->table[index].info;
  // Reset sets this pointer, but the host may write the table, so it is tested again.
  if (info == nullptr) return false;
  std::memcpy(label, info, sizeof(*label));
  return true;
}

int32_t ForwardWithPrompts(AlgBASE* alg, ModelBASE* model, const std::vector<item_in_t>& items,
                           std::vector<item_in_t>& batch, std::vector<item_alg_t>& results,
                           const std::function<int32_t(const item_in_t&)>& gather) {
  int32_t ret = alg->PreProcess(batch);
  if (ret != 0) return ret;
  for (const item_in_t& item : items) {
    ret = gather(item);
    if (ret != 0) {
      OX_LOGE("[%s]alg gatherPromptFeature failed!\n", "Forward");
      return ret;
    }
  }
  ret = model != nullptr ? model->Run() : -1;
  if (ret != 0) {
    OX_LOGE("[%s]model run failed!\n", "Forward");
    return ret;
  }
  ret = alg->PostProcess(results);
  if (ret != 0) {
    OX_LOGE("[%s]alg gatherOutput failed!\n", "Forward");
    return ret;
  }
  return 0;
}
