// Segmentation by visual prompts: the host keeps feature vectors of example
// objects in feature databases reached through its query interface; per
// camera it names the active databases, their similarities and the object
// types and subtypes it wants. Each positive subtype becomes a semantic
// category (id 1, 2, ...; 0 is the background) whose prompt slots in the
// model input "visual_prompt" are filled with the stored features; the
// model's per-category mask logits and scores become one class mask per
// item.
//
// Control commands and Forward reach one object one at a time on the
// operator's worker: the camera tables take no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "algorithms/alg_base.h"
#include "algorithms/alg_prompt_db.h"
#include "qvop_matrix.h"

class AlgVPSA : public AlgBASE {
 public:
  AlgVPSA();
  // Destroys the scratch matrices and frees the query record with its
  // buffers through the utility SDK.
  ~AlgVPSA() override;

  // The thirteen keys (logged), the scratch matrices, the empty embedding
  // and the query record. 0; -1 for sizes that cannot be allocated (checked
  // before anything is made); the status of a failed matrix creation;
  // -11004 for an embedding of another feature version; -1009 for a
  // missing embedding while the built-in switch is on. A second call
  // replaces everything the first made.
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Per item: the prompt features, the image input, the model run and the
  // class mask; the first failing step's code with its Error line.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
  // Kind 1013 stores a camera's query interface (-7002 for a null one),
  // 1014 replaces its comparison configuration, 1012 its databases; others
  // only log. 0 otherwise.
  int32_t Control(int32_t kind, const void* payload) override;
  // Nothing to do: the image input is set per item by Forward.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // The active-database payload (kind 1012): replaces the camera's
  // database ids and similarities. `mode` as printInfo.
  void setDBInfo(const void* payload, int32_t mode);
  // The compare-configuration payload (kind 1014): replaces the camera's
  // types, subtypes and database ids and clears its semantic tables (the
  // similarities stay).
  void setOBJInfo(const void* payload, int32_t mode);
  // Formats into 256 bytes (longer text is cut) and logs it: mode 0 at the
  // Always level, any other mode at the Info level.
  void printInfo(int32_t mode, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  // Fills "visual_prompt" for `item`: the empty embedding in every slot,
  // then the features of the camera's databases (or of the local files).
  // 0 or a negative code after its Error line.
  int32_t gatherPromptFeature(const item_in_t& item);
  // Checks one returned feature and its object info block against the
  // camera's configuration and collects the vector's address. 0, -2,
  // -7002 or -11004.
  int32_t analyzeQueryFeature(const uint8_t* feature, const uint8_t* info, int32_t camera,
                              int32_t db_id, const std::vector<int32_t>& types,
                              const std::vector<int32_t>& subtypes, int32_t* positive_subtype,
                              std::vector<const float*>* features);
  // 0 when `value` is allowed (a single allowed 0 allows every value) and
  // agrees with the category's recorded value; -2 after an Error line.
  int32_t matchOBJAttrbutes(int32_t db_id, int32_t sem, int32_t value,
                            const std::vector<int32_t>& allowed, std::map<int32_t, int32_t>* map);
  // Category `sem` (not the background) takes `value` unless it holds
  // another one (-2 after an Error line).
  int32_t judgePositiveTypeIsUnique(int32_t sem, int32_t value, std::map<int32_t, int32_t>* map);
  // Fills `prompt` and the tables of camera 0 from "feat_data/feat.list"
  // and the files it names beside the first model file.
  void loadLocalPromptFeature(qvop_matrix_t prompt);
  // The item's picture region once per semantic category, or (two-stage)
  // its feature map copied once per category into "features". 0, -2 or
  // -7002 after an Error line; the image input's own result.
  int32_t gatherImageFeature(const item_in_t& item);
  // The class mask of `item` into `entry`'s segmentation result. 0, -1,
  // -2, -7002 or a utility call's code.
  int32_t gatherOutput(const item_in_t& item, item_alg_t* entry);

  // What tests and the host's tools read.
  using CameraList = std::map<int32_t, std::vector<int32_t>>;
  using CameraMap = std::map<int32_t, std::map<int32_t, int32_t>>;
  using CameraScores = std::map<int32_t, std::map<int32_t, std::vector<float>>>;
  const CameraList& DbIds() const { return db_ids; }
  const std::map<int32_t, std::vector<float>>& DbScores() const { return db_scores; }
  const CameraList& ObjTypes() const { return obj_types; }
  const CameraList& ObjSubtypes() const { return obj_subtypes; }
  const std::map<int32_t, int32_t>& SemNum() const { return sem_num; }
  const CameraScores& SubtypeDbScores() const { return subtype_db_scores; }
  const CameraMap& SemObjTypes() const { return sem_obj_types; }
  const CameraMap& SemObjSubtypes() const { return sem_obj_subtypes; }
  const CameraMap& SubtypeSemIds() const { return subtype_sem_ids; }
  const std::map<int32_t, qbic_interface_t*>& QbicHandles() const { return qbic_handles; }
  const qbic_db_query_t* Query() const { return db_query; }
  const std::vector<float>& EmptyEmbedding() const { return empty_embedding; }
  float DefaultScore() const { return default_score; }
  qvop_matrix_t ResizedMask() const { return resized_mask; }
  qvop_matrix_t ClassScores() const { return class_scores; }
  qvop_matrix_t ArgmaxMask() const { return argmax_mask; }

 private:
  int32_t CheckSizes() const;
  int32_t CreateMatrices();
  int32_t LoadEmptyEmbedding();
  int32_t CreateQuery();
  void ReleaseMatrices();
  void ReleaseQuery();
  // Queries database `db_id` for `camera` into the table. 0, or the code
  // after its Error line; `count` is the number of usable entries.
  int32_t QueryDatabase(int32_t camera, int32_t db_id, int32_t* count);
  // The filter score of category `sem` of `camera` (updates default_score).
  float FilterScore(int32_t camera, int32_t sem, int32_t* subtype);
  // The class mask from `masks` (plane k of category k + 1, H x W each).
  int32_t SingleMask(int32_t camera, const float* masks, const float* scores, int32_t score_count,
                     int32_t len, uint8_t* mask);
  int32_t MultiMask(int32_t camera, int32_t categories, const float* masks, const float* scores,
                    int32_t score_count, int32_t len, uint8_t* mask);
  // Resizes the top-left region the picture covers of each plane of
  // `output` into resized_mask. 0 or the failing code after its line.
  int32_t convertMaskData(const item_in_t& item, qvop_matrix_t output, int32_t height,
                          int32_t width);

  int32_t feature_size = 1024;
  uint16_t feature_version = 0;
  int32_t max_prompt_num = 32;
  int32_t max_obj_num_indb = 100;
  int32_t record_size = 1064;
  int32_t enable_filter_score = 0;
  int32_t enable_built_in_feat = 1;
  float default_score = 0.0f;
  int32_t resize_longest_side = 0;
  int32_t max_class_num = 1;
  int32_t blob_height = 512;
  int32_t blob_width = 512;
  int32_t enable_local_debug = 0;
  int32_t enable_two_stage = 0;
  std::unordered_map<std::string, int32_t> dim_index;
  std::map<int32_t, int32_t> sem_num;
  CameraScores subtype_db_scores;
  CameraMap sem_obj_types;
  CameraMap sem_obj_subtypes;
  CameraMap subtype_sem_ids;
  qvop_matrix_t resized_mask = nullptr;
  qvop_matrix_t class_scores = nullptr;
  qvop_matrix_t argmax_mask = nullptr;
  CameraList db_ids;
  CameraList obj_types;
  CameraList obj_subtypes;
  std::map<int32_t, std::vector<float>> db_scores;
  std::map<int32_t, qbic_interface_t*> qbic_handles;
  qbic_db_query_t* db_query = nullptr;
  std::vector<float> empty_embedding;

  // The buffers of the query table as allocated: the host writes the
  // table, so its pointers are set again from these before every query and
  // these are what is freed.
  qbic_db_entry_t* query_table_ = nullptr;
  std::vector<uint8_t*> feature_buffers_;
  std::vector<uint8_t*> info_blocks_;
  // Reused by every gathering.
  std::vector<const float*> collected_;
};
