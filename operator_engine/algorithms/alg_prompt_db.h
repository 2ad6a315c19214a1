// The prompt feature database of the prompt-driven detectors: the rows of a
// model's prompt input come either from the empty embedding (a ".dat" file
// among the model files) or from the host's feature databases, fetched per
// camera through the host's query interface before every model run.
//
// The query record and its table cross to the host: their layouts are
// fixed. Everything else runs on the operator's worker, which the engine's
// host keeps apart from control commands: no locks here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/work_records.h"
#include "models/model_base.h"
#include "rapidjson/document.h"

// One entry of the query table: the feature buffer the database fills and
// the stored object's 128-byte description (its first word the label).
struct qbic_db_entry_t {
  int32_t reserved0[2];
  uint8_t* feature;
  uint8_t* info;
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
  int32_t reserved1[2];
#endif
};
static_assert(sizeof(qbic_db_entry_t) == 24, "query table entry");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(offsetof(qbic_db_entry_t, feature) == 8, "feature buffer");
static_assert(offsetof(qbic_db_entry_t, info) == 12, "object info block");
#endif

// The query record handed to the host's query function.
struct qbic_db_query_t {
  int32_t word0;  // 4
  int32_t reserved0;
  int32_t word8;  // 5
  int32_t db_id;
  union {
    qbic_db_entry_t* table;
    uint64_t table_slot;
  };
  // In: the entries offered; out: the features placed in the table.
  int32_t feat_num;
  int32_t reserved1[25];
};
static_assert(sizeof(qbic_db_query_t) == 128, "query record");
static_assert(offsetof(qbic_db_query_t, db_id) == 12, "database id");
static_assert(offsetof(qbic_db_query_t, table_slot) == 16, "table slot");
static_assert(offsetof(qbic_db_query_t, feat_num) == 24, "feature count");

// A feature buffer as the database fills it; the vector follows at byte 40.
struct qbic_query_feature_t {
  int32_t data_size;
  int32_t protocol_version;
  int32_t reserved0[6];
  uint16_t feature_version;
  uint16_t reserved1[3];
};
static_assert(sizeof(qbic_query_feature_t) == 40, "feature header");
static_assert(offsetof(qbic_query_feature_t, feature_version) == 32, "feature version");

// The host's query interface: only the query function at byte 328 is ours
// to call.
typedef int32_t (*qbic_query_func_t)(void* qbic, qbic_db_query_t* query);
struct qbic_interface_t {
  uint8_t reserved[328];
  union {
    qbic_query_func_t query;
    uint64_t query_slot;
  };
};
static_assert(offsetof(qbic_interface_t, query_slot) == 328, "query function");

// What a gathering from the databases reports besides the rows it writes:
// the label of every returned entry (also of one whose analysis fails,
// before the failure ends the gathering) and every row written.
class PromptGatherObserver {
 public:
  virtual ~PromptGatherObserver() = default;
  virtual void EntryLabel(int32_t label) = 0;
  virtual void RowWritten(int64_t row) = 0;
};

class PromptFeatureDB {
 public:
  PromptFeatureDB(int32_t max_prompt_num, int32_t max_obj_num_indb);
  ~PromptFeatureDB();
  PromptFeatureDB(const PromptFeatureDB&) = delete;
  PromptFeatureDB& operator=(const PromptFeatureDB&) = delete;

  // Reads "feature_size", "feature_version", "max_prompt_num",
  // "max_obj_num_indb" and "enable_built_in_feat" (logged), then loads the
  // empty embedding (the last of `model_files` ending in ".dat") and makes
  // the query record. 0; -1 for a negative size or count (nothing made);
  // -1009 when the embedding is missing while the built-in switch is on.
  int32_t ReadParams(const rapidjson::Value& params, const std::vector<std::string>& model_files);
  // The two halves of ReadParams, for a class that reads keys of its own
  // between them: the five keys (logged); then the embedding and the query
  // record (0, -1 or -1009 as above).
  void ReadKeys(const rapidjson::Value& params);
  int32_t MakeQuery(const std::vector<std::string>& model_files);

  // Kind 2005 stores the camera's interface (-7002 for a null one); kind
  // 2006 replaces the camera's databases. Other kinds: 0.
  int32_t Control(int32_t kind, const void* payload);
  void setDBInfo(const void* payload);

  // Checks one returned feature buffer and appends the address of its
  // vector. 0, -2, -7002 or -11004 after an Error line.
  int32_t analyzeQueryFeature(const uint8_t* feature, std::vector<const float*>* vectors) const;

  // Fills the prompt input `input_name` of `model` for `item`: all zero,
  // then the empty embedding or the camera's database features row by row.
  // 0, -1 when the model has no usable input of that name, else the code of
  // the failing step.
  // `observer` (may be null) hears of the entries and rows of a gathering
  // from the databases.
  int32_t gatherPromptFeature(ModelBASE* model, const char* input_name, const item_in_t& item,
                              PromptGatherObserver* observer = nullptr);

  // Whether the camera has a list of database ids (possibly empty).
  bool HasCamera(int32_t camera) const { return db_ids.count(camera) != 0; }

  // The object label of table entry `index` as the last query left it;
  // false when the entry does not exist.
  bool EntryLabel(int32_t index, int32_t* label) const;

  bool BuiltIn() const { return enable_built_in_feat != 0; }
  int32_t MaxPromptNum() const { return max_prompt_num; }
  int32_t RecordSize() const { return record_size; }
  uint16_t FeatureVersion() const { return feature_version; }
  // Null until ReadParams made it.
  const qbic_db_query_t* Query() const;
  const std::vector<float>& EmptyEmbedding() const { return empty_embedding; }

 private:
  // The query record and every buffer of its table, owned here: the table
  // is the host's to write, so its pointers are set again before each query.
  struct QueryStore;

  int32_t LoadEmptyEmbedding(const std::vector<std::string>& model_files);
  int32_t CreateQuery();

  int32_t feature_size = 2048;
  uint16_t feature_version = 0;
  int32_t max_prompt_num;
  int32_t max_obj_num_indb;
  int32_t record_size = 2088;
  int32_t enable_built_in_feat = 1;
  std::unordered_map<std::string, int32_t> dim_index;
  std::map<int32_t, std::vector<int32_t>> db_ids;
  std::map<int32_t, qbic_interface_t*> qbic_handles;
  std::vector<const float*> vectors_;  // reused by every gathering
  std::unique_ptr<QueryStore> db_query;
  std::vector<float> empty_embedding;
};

class AlgBASE;

// The Forward of the prompt-driven detectors: `alg`'s PreProcess of
// `batch`, `gather` on every item it kept (`items`, the algorithm's list),
// `model`'s Run, then PostProcess; the first failing step's code with its
// Error line (a failed PreProcess is not logged here).
int32_t ForwardWithPrompts(AlgBASE* alg, ModelBASE* model, const std::vector<item_in_t>& items,
                           std::vector<item_in_t>& batch, std::vector<item_alg_t>& results,
                           const std::function<int32_t(const item_in_t&)>& gather);
