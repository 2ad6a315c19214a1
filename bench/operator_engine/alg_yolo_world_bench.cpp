// The open-vocabulary detector's per-frame work beside a memcpy of the same
// traffic (counter "x_memcpy"): gathering 256 database features of 512
// floats into the prompt input (the input zeroed, then every row copied),
// and Forward on a batch of 8 items (a gathering per item) with 10 000
// decoded rows labelled from the query table.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_prompt_db.h"
#include "algorithms/alg_yolo_world.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"
#include "records/qvivs_control_payloads.h"

namespace {

// Tied to kDatabaseParams below: 256 features match max_prompt_num and max_obj_num_indb, and 512
// floats of 4 bytes match feature_size 2048. Change them together.
constexpr int kFeatures = 256;
constexpr int kValues = 512;
constexpr int kCamera = 1;

// A host whose database holds kFeatures features of kValues floats: the
// first query fills the table, later ones only report the count (the
// host's own copying is not the detector's cost).
struct StaticHost {
  // Must stay the first member: Query receives this record's address and turns it back into the
  // StaticHost around it.
  qbic_interface_t record = {};
  bool filled = false;

  static int32_t Query(void* qbic, qbic_db_query_t* query) {
    // Valid only because record lies at offset 0, which the static_assert below enforces.
    StaticHost* self = reinterpret_cast<StaticHost*>(static_cast<qbic_interface_t*>(qbic));
    // Later queries leave the table untouched, so the caller has to keep the same table from one
    // query to the next for the features to persist.
    if (!self->filled) {
      // On entry feat_num is the number of slots the caller offers; on return it holds the number
      // of features found.
      for (int j = 0; j < query->feat_num; ++j) {
        qbic_query_feature_t header = {};
        // 40 bytes ahead of the vector plus 512 floats make 2088; the values are copied to that
        // same offset 40.
        header.data_size = 40 + 4 * kValues;
        header.protocol_version = 1;
        std::memcpy(query->table[j].feature, &header, sizeof(header));
        // Feature j is the number j repeated 512 times and carries label j, so a misplaced row
        // would be easy to recognise.
        std::vector<float> values(kValues, static_cast<float>(j));
        std::memcpy(query->table[j].feature + 40, values.data(), values.size() * 4);
        const int32_t label = j;
        std::memcpy(query->table[j].info, &label, 4);
      }
      self->filled = true;
    }
    query->feat_num = kFeatures;
    return 0;
  }
  StaticHost() { record.query = &StaticHost::Query; }
};
static_assert(offsetof(StaticHost, record) == 0, "the host record leads");

// A runner with the prompt input "texts" {1, kFeatures, kValues} and one
// output "out" of decoded rows.
class WorldModel : public engine_test::TestModel {
 public:
  // The prompt tensor covers 131,072 floats held in texts_, which is sized once here and must not
  // be reallocated afterwards.
  WorldModel() {
    texts_.assign(static_cast<size_t>(kFeatures) * kValues, 0.0f);
    const int sizes[3] = {1, kFeatures, kValues};
    QVOP_Matrix_Create2(&texts_matrix_, 3, sizes, nullptr, QVOP_MATRIX_32F, texts_.data(), nullptr,
                        QVOP_SYNC_FLAG_HOST_DATA);
  }
  // Destroys only the prompt matrix made here; rows_ belongs to whoever called SetRows.
  ~WorldModel() override { QVOP_Matrix_Destroy(texts_matrix_); }
  void SetRows(qvop_matrix_t rows) { rows_ = rows; }
  std::vector<std::string> GetInputNames() override { return {"img", "texts"}; }
  std::vector<std::string> GetOutputNames() override { return {"out"}; }
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{rows_, 1}; }
  qvop_matrix_t GetInput(const std::string& name) override {
    // Any other name gives null, including "img", even though GetInputNames lists it.
    return name == "texts" ? texts_matrix_ : nullptr;
  }

 private:
  std::vector<float> texts_;
  qvop_matrix_t texts_matrix_ = nullptr;
  qvop_matrix_t rows_ = nullptr;
};

// Camera kCamera's database interface (control 2005) over a static host,
// and database 1 as its one active database (control 2006).
struct CameraDatabase {
  StaticHost host;
  uint8_t handle[64] = {};
  qvivs_compare_db_entry_t entry = {};
  qvivs_compare_db_info_t dbs = {};

  CameraDatabase() {
    // The control record carries the host record's address at byte 8 and the camera number at byte
    // 16; its other bytes stay zero.
    void* address = &host.record;
    std::memcpy(handle + 8, &address, sizeof(address));
    std::memcpy(handle + 16, &kCamera, sizeof(kCamera));
    entry.db_id = 1;
    dbs.db = &entry;
    dbs.db_num = 1;
    dbs.channel = kCamera;
  }
  // Not copyable, because handle and dbs hold addresses of this object's own members; a copy would
  // still point into the original.
  CameraDatabase(const CameraDatabase&) = delete;
  CameraDatabase& operator=(const CameraDatabase&) = delete;

  // A template, so that PromptFeatureDB and AlgYOLOWORLD can both be attached through their own
  // Control. The interface is handed over before the database list, and a failure of the first
  // stops the second.
  template <typename Target>
  bool AttachTo(Target& target) {
    return target.Control(2005, handle) == 0 && target.Control(2006, &dbs) == 0;
  }
};

const char kDatabaseParams[] =
    R"({"feature_size":2048,"max_prompt_num":256,"max_obj_num_indb":256,)"
    R"("enable_built_in_feat":0})";

void BM_GatherPromptFeature(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    auto model = std::make_shared<WorldModel>();
    PromptFeatureDB db(256, 256);
    rapidjson::Document params;
    params.Parse(kDatabaseParams);
    CameraDatabase database;
    if (db.ReadParams(params, {}) != 0 || !database.AttachTo(db)) {
      state.SkipWithError("set-up failed");
    }
    item_in_t item;
    // Must equal the camera the database was attached under, since the database is registered for
    // kCamera only.
    item.image.image_info.camera_id = kCamera;
    // 524,288 bytes: counted once as read and twice as written, for the zeroing and the copy.
    const size_t bytes = static_cast<size_t>(kFeatures) * kValues * sizeof(float);
    // Read: the features; written: the input, zeroed then filled.
    qv_bench::RunAgainstMemcpy(state, bytes, 2 * bytes, bytes, [&] {
      if (db.gatherPromptFeature(model.get(), "texts", item) != 0) {
        state.SkipWithError("gathering failed");
      }
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_GatherPromptFeature)->Unit(benchmark::kMicrosecond);

void BM_YoloWorldForward(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int batch = 8;
  QVIVS_SDK_Init();
  {
    std::vector<qvivs_alg_utils_yolopost_result_t> data(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      qvivs_alg_utils_yolopost_result_t row = {};
      row.cx = 0.05f + 0.9f * static_cast<float>(r % 97) / 97.0f;
      row.cy = 0.05f + 0.9f * static_cast<float>(r % 89) / 89.0f;
      row.w = 0.02f + 0.2f * static_cast<float>(r % 13) / 13.0f;
      row.h = 0.02f + 0.2f * static_cast<float>(r % 11) / 11.0f;
      row.score = 0.5f;
      // Labels run over the whole query table. As 8 divides 256, each item meets 32 of the 256
      // classes, in 1250 rows.
      row.class_id = r % kFeatures;
      row.batch_id = r % batch;
      data[static_cast<size_t>(r)] = row;
    }
    qvop_matrix_t matrix = nullptr;
    QVOP_Matrix_Create(&matrix, rows, 19, 0, QVOP_MATRIX_32S, data.data(), nullptr,
                       QVOP_SYNC_FLAG_HOST_DATA);
    // Marks rows 0 up to, but not including, the given count as the valid ones, which is all of
    // them here.
    QVOP_Matrix_SetActiveRange(matrix, 0, 0, rows);
    auto model = std::make_shared<WorldModel>();
    model->SetRows(matrix);
    AlgYOLOWORLD alg;
    alg.SetModel(model);
    rapidjson::Document params;
    params.Parse(kDatabaseParams);
    CameraDatabase database;
    if (alg.ReadParams(params) != 0 || !database.AttachTo(alg)) {
      state.SkipWithError("set-up failed");
    }
    std::vector<item_in_t> items(batch);
    for (item_in_t& item : items) {
      item.image.image_info.width = 1920;
      item.image.image_info.height = 1080;
      // All eight items name the same camera, so each one gathers from the same database.
      item.image.image_info.camera_id = kCamera;
    }
    std::vector<item_alg_t> results(batch);
    // Eight gatherings of 524,288 bytes come to 4,194,304, so the prompts outweigh the rows in the
    // traffic compared.
    const size_t prompts = static_cast<size_t>(kFeatures) * kValues * sizeof(float) * batch;
    const size_t read = static_cast<size_t>(rows) * sizeof(qvivs_alg_utils_yolopost_result_t);
    const size_t written = static_cast<size_t>(rows) * sizeof(item_od_obj_t);
    qv_bench::RunAgainstMemcpy(state, read + prompts, written + 2 * prompts, read, [&] {
      if (alg.Forward(items, results) != 0) state.SkipWithError("forward failed");
      benchmark::DoNotOptimize(results.data());
    });
    // Release order matters: the algorithm lets go of the model, then the model goes, and only
    // then the matrix whose handle the model holds.
    alg.SetModel(nullptr);
    model.reset();
    QVOP_Matrix_Destroy(matrix);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_YoloWorldForward)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
