// The per-row and per-box paths of the detection post-processing nodes
// beside a memcpy of the same traffic: the YOLO node's copy and mapping of
// 10 000 result rows onto their picture, the segmentation-mask operation's
// small boxes (32 coefficients, 160 x 160 grid, 50 boxes), the top-N
// selection of the proposal operations (2100 candidates, top 1000), and the
// proposal-to-level mapping node over the same candidates from three levels.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "core/Workspace.h"
#include "node/AlgutilsNode.h"
#include "node/RegisterNode.h"
#include "node/YoloPostprocNode.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_image.h"
#include "qvop_nnx.h"

namespace yolo_seg_bench {

using namespace QVOP::NNX;

// Measures post-processing code on synthetic detections with fixed random seeds, so each run sees
// the same input. Three of the benchmarks build a node through Bench: they bind filled matrices to
// named blobs, declare the output blobs, create the node from JSON, and then measure either run or
// append_rows. Where the node needs picture geometry, it is passed through control before
// measuring starts. SelectTopN is a free function and needs neither Bench nor the SDK.
int DropLine(void*, int, const char*, va_list) { return 0; }

class Bench {
 public:
  explicit Bench(benchmark::State& state) {
    if (QVIVS_SDK_Init() != 0) {
      state.SkipWithError("SDK start failed");
      return;
    }
    started_ = true;
    AlgBaseFunc_RegisterLogWriteCb(&drop_);
    QVOP_NNX_Ctx_CreateDefault(&ctx_);
    workspace_ = std::make_unique<CWorkspace>("bench", ctx_);
  }
  ~Bench() {
    // Nodes go before the definitions they point to, and both go before the images, matrices and
    // workspace they were given. The context comes last among these because the workspace was
    // constructed with it.
    nodes_.clear();
    defs_.clear();
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    workspace_.reset();
    if (ctx_ != nullptr) QVOP_NNX_Ctx_Destroy(ctx_);
    AlgBaseFunc_RegisterLogWriteCb(nullptr);
    if (started_) QVIVS_SDK_DeInit();
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Returns a float matrix bound to the blob, creating the blob if the name is new. Bench destroys
  // the matrix, and the contents are left for the caller to fill.
  qvop_matrix_t Matrix(const std::string& blob, std::vector<int> sizes) {
    qvop_matrix_t m = nullptr;
    QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), nullptr, QVOP_MATRIX_32F,
                        nullptr, nullptr, 0);
    matrices_.push_back(m);
    if (!workspace_->has_buffer(blob)) workspace_->init_buffer(blob);
    workspace_->set_buffer_matrix(blob, "producer", m);
    QVOP_Matrix_Write(m);
    return m;
  }
  // Declares a name without binding a matrix, for outputs that the node's JSON refers to.
  // Repeating a name is harmless because an existing blob is kept.
  void Blob(const std::string& blob) {
    if (!workspace_->has_buffer(blob)) workspace_->init_buffer(blob);
  }
  template <class Def>
  Def* Parse(const std::string& json, Def* made) {
    documents_.emplace_back();
    documents_.back().Parse(json.c_str());
    defs_.emplace_back(made);
    return made;
  }
  // The reference points into a vector, so growth beyond its capacity would invalidate it.
  // Benchmarks that use this reserve four documents first and then add one.
  rapidjson::Document& NextDocument(const std::string& json) {
    documents_.emplace_back();
    documents_.back().Parse(json.c_str());
    return documents_.back();
  }
  // A register-style node of `json` over the workspace, created; null when
  // its creation fails or does not finish in one pass.
  INode* CreatedRegisterNode(const std::string& json) {
    // The definition and the node are each handed to an owning vector as soon as they exist, so a
    // failed create still leaves both to the destructor. The returned pointer is borrowed.
    auto* def = new CRegisterNodeDef(NextDocument(json), RegisterNodeMap());
    defs_.emplace_back(def);
    INode* node = ConstructNode(def, nullptr, ctx_, workspace_.get());
    nodes_.emplace_back(node);
    // A zero return is not enough: created must also be 1, since a register-style node may report
    // success while its creation is still unfinished.
    return node->create() == 0 && def->m_share.created == 1 ? node : nullptr;
  }
  // The handle stays owned by Bench, and the region is copied in by address from the by-value
  // parameter. Callers give corner points, such as {0, 0} to {639, 639} for a whole 640 x 640
  // picture.
  qvop_image_t Picture(int w, int h, qvivs_rect_t roi) {
    qvop_image_t image = nullptr;
    QVOP_Image_Create(&image, w, h, 1, QVOP_MATRIX_8U, nullptr, 1, 0);
    QVOP_Image_SetROI(image, &roi);
    images_.push_back(image);
    return image;
  }

  Context* ctx_ = nullptr;
  std::unique_ptr<CWorkspace> workspace_;
  std::vector<std::unique_ptr<INodeDef>> defs_;
  std::vector<std::unique_ptr<INode>> nodes_;
  // Kept for the lifetime of Bench because definitions are constructed from references to these
  // documents.
  std::vector<rapidjson::Document> documents_;
  std::vector<qvop_matrix_t> matrices_;
  std::vector<qvop_image_t> images_;

 private:
  bool started_ = false;
  alg_basefunc_log_write_cb_s drop_{&DropLine, nullptr};
};

void BM_YoloAppendRows(benchmark::State& state) {
  constexpr int kRows = 10000;
  Bench bench(state);
  bench.documents_.reserve(4);
  // Six channels match the configuration below: one anchor times four box values, one objectness
  // score and one class score.
  bench.Matrix("l0", {1, 6, 1, 1});
  bench.Blob("out");
  // max_object_num equals kRows, so the configured limit admits the full set of 10,000 rows.
  rapidjson::Document& doc = bench.NextDocument(
      R"({"name":"yolo","type":"Yolo","bottom":["l0"],"top":["out"],"param":{"yolo_type":"v3",)"
      R"("nms":0.45,"activate_type":"logistic","multi_objects":0,"batch_group_size":-1,)"
      R"("max_object_num":10000,"classes":{"num":1,"activation_thresh":[0.5]},)"
      R"("anchors":{"num":1,"boxes":[[32,32]]}}})");
  auto* def = new CYoloPostNodeDef(doc);
  bench.defs_.emplace_back(def);
  auto* node = new CYoloPostProcNode(def, nullptr, bench.ctx_, bench.workspace_.get());
  bench.nodes_.emplace_back(node);
  // The batch size is set by hand before create, as no network is present to supply it.
  node->m_batch = 1;
  if (node->create() != 0) {
    state.SkipWithError("create failed");
    return;
  }
  // The region starts away from the origin and is smaller than the picture. Counting both corners
  // it spans 1280 x 1000 pixels, from column 100 and row 40.
  qvop_image_t picture = bench.Picture(1920, 1080, {{100, 40}, {1379, 1039}});
  RectifyParams p{};
  p.imgNum = 1;
  p.fix_mode = 1;
  p.pImage = &picture;
  node->control(NNX_NODE_YOLO_SET_RECTIFY_PARAMS, &p);
  // The row size comes from the node itself, so the buffer follows its record layout instead of
  // assuming one.
  const size_t bytes = static_cast<size_t>(kRows) * static_cast<size_t>(node->row_size());
  std::vector<uint8_t> rows(bytes);
  std::mt19937 rng(3u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int r = 0; r < kRows; ++r) {
    float box[4] = {unit(rng), unit(rng), unit(rng) * 0.2f, unit(rng) * 0.2f};
    // The four box floats fill the first 16 bytes of a row; the rest stays zero from the vector's
    // initialisation. Stepping by row_size() keeps each box at the start of its own row.
    std::memcpy(&rows[static_cast<size_t>(r) * static_cast<size_t>(node->row_size())], box, 16);
  }
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    node->append_rows(rows.data(), kRows, 0);
    benchmark::DoNotOptimize(node->output_matrix());
  });
}
BENCHMARK(BM_YoloAppendRows)->Unit(benchmark::kMicrosecond);

void BM_SegSmallBoxes(benchmark::State& state) {
  constexpr int kBoxes = 50;
  constexpr int kC = 32;
  constexpr int kGrid = 160;
  Bench bench(state);
  bench.documents_.reserve(4);
  qvop_matrix_t det = bench.Matrix("det", {kBoxes, 19});
  qvop_matrix_t proto = bench.Matrix("proto", {1, kC, kGrid, kGrid});
  qvop_matrix_t coef = bench.Matrix("coef", {1, kC, 20, 20});
  bench.Blob("mask");
  std::mt19937 rng(9u);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  // With sides of 0.2, centres from 0.15 to 0.85 keep boxes between 0.05 and 0.95, so none is cut
  // by the picture edge.
  std::uniform_real_distribution<float> centre(0.15f, 0.85f);
  auto* p = static_cast<float*>(QVOP_Matrix_Ptr2(proto, nullptr));
  for (int i = 0; i < kC * kGrid * kGrid; ++i) p[i] = value(rng);
  auto* c = static_cast<float*>(QVOP_Matrix_Ptr2(coef, nullptr));
  // 400 is the 20 x 20 cells in each of the 32 coefficient channels.
  for (int i = 0; i < kC * 400; ++i) c[i] = value(rng);
  auto* d = static_cast<float*>(QVOP_Matrix_Ptr2(det, nullptr));
  for (int r = 0; r < kBoxes; ++r) {
    const float box[4] = {centre(rng), centre(rng), 0.2f, 0.2f};
    // These words land at positions 5 to 8 of the 19-word row. The last one is r * 7, which
    // differs for each box and peaks at 343, below the 400 cells of a coefficient channel.
    const int32_t words[4] = {0, 0, 0, r * 7};
    std::memcpy(d + 19 * r, box, 16);
    std::memcpy(d + 19 * r + 5, words, 16);
  }
  INode* node = bench.CreatedRegisterNode(
      R"({"name":"seg","type":"Algutils","bottom":["det","proto","coef"],"top":["mask"],)"
      R"("param":{"alg_type":"matmul_with_yoloseg"}})");
  if (node == nullptr) {
    state.SkipWithError("create failed");
    return;
  }
  qvop_image_t picture = bench.Picture(640, 640, {{0, 0}, {639, 639}});
  RectifyParams rp{};
  rp.imgNum = 1;
  rp.pImage = &picture;
  // The node receives the picture here, after creation and before its first run; rp and picture
  // are locals that outlive the measurement.
  node->control(0, &rp);
  // Each box covers about 34 x 34 grid cells.
  const size_t written = static_cast<size_t>(kBoxes) * 34u * 34u * 4u;
  // Each output cell combines 32 prototype values, so reads are counted as 32 times the 231,200
  // bytes written, or 7,398,400.
  qv_bench::RunAgainstMemcpy(state, written * kC, written, written, [&] {
    if (node->run() != 0) state.SkipWithError("run failed");
  });
}
BENCHMARK(BM_SegSmallBoxes)->Unit(benchmark::kMicrosecond);

void BM_SelectTopN(benchmark::State& state) {
  constexpr int kN = 2100;
  std::vector<float> scores(kN);
  std::mt19937 rng(4u);
  // The range dips below zero, so roughly one score in eleven is negative.
  std::uniform_real_distribution<float> value(-0.1f, 1.0f);
  for (float& s : scores) s = value(rng);
  std::vector<float> work(kN);
  std::vector<float> sorted(kN);
  std::vector<int> kept;
  std::vector<float> kept_scores;
  // Reserving room for all candidates up front keeps vector growth out of the measured body.
  kept.reserve(kN);
  kept_scores.reserve(kN);
  qv_bench::RunAgainstMemcpy(state, kN * 4, kN * 4, kN * 4, [&] {
    // SelectTopN gets a writable buffer, so the scores are restored before each call; otherwise
    // later passes could start from altered data. The sizes match, so the assignment reuses the
    // storage, but its copy is part of the time.
    work = scores;
    SelectTopN(work.data(), sorted.data(), kN, 1000, &kept, &kept_scores);
    benchmark::DoNotOptimize(kept.data());
  });
}
BENCHMARK(BM_SelectTopN)->Unit(benchmark::kMicrosecond);

// proposal_map_level: 3 levels of 700 scored boxes (batch, x1, y1, x2, y2),
// the best 1000 sorted into four level outputs and an index.
void BM_ProposalMapLevel(benchmark::State& state) {
  constexpr int kLevels = 3;
  constexpr int kPerLevel = 700;
  constexpr int kTop = 1000;
  Bench bench(state);
  bench.documents_.reserve(4);
  std::mt19937 rng(5u);
  std::uniform_real_distribution<float> score(0.01f, 1.0f);
  std::uniform_real_distribution<float> corner(0.0f, 600.0f);
  std::uniform_real_distribution<float> side(8.0f, 500.0f);
  std::string bottoms;
  for (int l = 0; l < kLevels; ++l) {
    const std::string i = std::to_string(l);
    qvop_matrix_t b = bench.Matrix("b" + i, {kPerLevel, 5});
    qvop_matrix_t s = bench.Matrix("s" + i, {kPerLevel, 1});
    auto* box = static_cast<float*>(QVOP_Matrix_Ptr2(b, nullptr));
    auto* sc = static_cast<float*>(QVOP_Matrix_Ptr2(s, nullptr));
    for (int r = 0; r < kPerLevel; ++r) {
      const float x = corner(rng), y = corner(rng);
      // The far corner is the near one plus a side of at least 8, so no box is empty or inverted.
      // The leading 0 puts all boxes in batch 0.
      const float row[5] = {0.0f, x, y, x + side(rng), y + side(rng)};
      std::memcpy(box + 5 * r, row, sizeof(row));
      sc[r] = score(rng);
    }
    // Builds alternating box and score names: "b0","s0","b1","s1","b2","s2". The comma is left out
    // before the first pair.
    bottoms += (l == 0 ? "" : ",") + std::string("\"b") + i + "\",\"s" + i + "\"";
  }
  // Levels kmin 2 to kmax 5 make four outputs, l0 to l3, followed by the index.
  for (const char* top : {"l0", "l1", "l2", "l3", "idx"}) bench.Blob(top);
  INode* node = bench.CreatedRegisterNode(
      R"({"name":"map","type":"Algutils","bottom":[)" + bottoms +
      R"(],"top":["l0","l1","l2","l3","idx"],"param":{"alg_type":"proposal_map_level",)"
      R"("kmin":2,"kmax":5,"s0":224,"topN":)" +
      std::to_string(kTop) + "}}");
  if (node == nullptr) {
    state.SkipWithError("create failed");
    return;
  }
  // 24 bytes per candidate are five box floats and one score: 2100 candidates give 50,400 bytes.
  // On the output side the sixth word is the index entry, giving 24,000 bytes for 1000 boxes.
  const size_t read = static_cast<size_t>(kLevels) * kPerLevel * 24u;
  const size_t written = static_cast<size_t>(kTop) * 24u;
  qv_bench::RunAgainstMemcpy(state, read, written, written, [&] {
    if (node->run() != 0) state.SkipWithError("run failed");
  });
}
BENCHMARK(BM_ProposalMapLevel)->Unit(benchmark::kMicrosecond);

}  // namespace yolo_seg_bench
