// Configuration reloads of the noise-reduction algorithm rewrite the members
// its PreProcess reads; the operator calculator keeps a reload and a frame
// apart. Reloads are sent from one thread while frames run on another (a
// race shows under the thread sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/alg_nr.h"
#include "dataloaders/dataloader_base.h"
#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "models/model_base.h"
#include "od_calculator_fixture.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "records/qvivs_control_payloads.h"

namespace alg_nr_threads_test {

// The values passed below tie the picture side and the batch together: the model takes kBatch rows
// of kSide x kSide planes, the loader makes kSide x kSide pictures, and each frame is built with
// kBatch. Change them here only.
constexpr int kSide = 8;
constexpr int kBatch = 4;

// A float model of batch 4 with two 8 x 8 input planes and one output plane.
class ModelTESTNR : public engine_test::FakeModelRunner {
 public:
  ModelTESTNR() {
    batch_size = kBatch;
    input_names = {"x"};
    output_names = {"y"};
    const int in_sizes[4] = {kBatch, 2, kSide, kSide};
    // Sized before data() is taken, since assign may move the storage. The input needs 4 * 2 * 8 *
    // 8 = 512 floats, the output 4 * 8 * 8 = 256.
    input_values_.assign(static_cast<size_t>(kBatch) * 2 * kSide * kSide, 0.0f);
    QVOP_Matrix_Create2(&input_, 4, in_sizes, nullptr, QVOP_MATRIX_32F, input_values_.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    const int out_sizes[4] = {kBatch, 1, kSide, kSide};
    output_values_.assign(static_cast<size_t>(kBatch) * kSide * kSide, 0.5f);
    QVOP_Matrix_Create2(&output_, 4, out_sizes, nullptr, QVOP_MATRIX_32F, output_values_.data(),
                        nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    QVOP_Matrix_SetActiveRange(output_, 0, 0, kBatch);
    outputs["y"] = ModelOutput{output_, 0};
  }
  ~ModelTESTNR() override {
    // A destructor body runs before the members are destroyed, so both matrices go while the
    // vectors they were created over still exist.
    QVOP_Matrix_Destroy(input_);
    QVOP_Matrix_Destroy(output_);
  }
  qvop_matrix_t GetInput(const std::string&) override { return input_; }

 private:
  std::vector<float> input_values_;
  std::vector<float> output_values_;
  qvop_matrix_t input_ = nullptr;
  qvop_matrix_t output_ = nullptr;
};
// The config picks this class and the loader below by the ending of their names, TESTNR.
REGISTER_OPERATOR_CLASS(ModelBASE, ModelTESTNR);

// Records over one shared 8-bit picture, as many as the input's count.
class DataloaderTESTNR : public DataloaderBASE {
 public:
  // A null entry gives no records. Any other entry is read as an int, so the input must point to
  // one.
  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override {
    // Built once and kept until the program ends, so the addresses stored in the records stay
    // valid after Load returns. The largest value is 63 * 4 = 252, which still fits in 8 bits.
    static const std::vector<uint8_t> picture = [] {
      std::vector<uint8_t> p(kSide * kSide);
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 4);
      return p;
    }();
    std::vector<item_in_t> records;
    for (const auto& entry : input) {
      const int count = entry.second != nullptr ? *static_cast<const int*>(entry.second.get()) : 0;
      for (int i = 0; i < count; ++i) {
        item_in_t record;
        record.image.image_info.width = kSide;
        record.image.image_info.height = kSide;
        record.image.image_info.stride = kSide;
        record.image.image_info.color_space = 3;
        // The address field is not const, but every record shares this picture, so nothing may
        // write through it.
        record.image.buffer_addr1.addr1 = const_cast<uint8_t*>(picture.data());
        // Corners are inclusive: the last column and row of an 8 x 8 picture are 7.
        record.rect.lr.x = kSide - 1;
        record.rect.lr.y = kSide - 1;
        record.src_object = entry.second.get();
        records.push_back(record);
      }
    }
    return records;
  }
};
REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderTESTNR);

namespace {

const char* const kConfig = R"({
  "param": {
    "model_type": "TESTNR",
    "dataloader_type": "TESTNR",
    "alg": {"type": "NR", "param": {"noise_mode": "xray", "intensity": 1.0}},
    "mem_que": {"type": "OD", "obj_num": 16}
  }
})";

TEST(AlgNrThreadsTest, ReloadsThroughTheCalculatorNeverOverlapAFrame) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);

  constexpr int kFrames = 40;
  od_calculator_test::OdCalculator calculator("OCR_OD_nr_threads_test", "nr", kConfig, kFrames + 2);
  // The files differ in mode, intensity and mapping, so alternating between them changes all three
  // values with each reload.
  const std::string files[2] = {
      calculator.dir().Write("a.json", R"({"NoiseCfg": {"noise_mode": "common", "intensity": 2.0,
                                          "mapping": [[0.0, 1.0, 1.0, 0.0]]}})"),
      calculator.dir().Write("b.json", R"({"NoiseCfg": {"noise_mode": "xray", "intensity": 0.5,
                                          "mapping": [[0.0, 0.5, 2.0, 0.25]]}})")};
  ASSERT_TRUE(calculator.Start());
  qvpipe_test::NodeView& node = calculator.node();
  qvpipe::CustomizeOp& op = calculator.op();

  std::atomic<bool> frames_done{false};
  std::atomic<int> reloads{0};
  std::thread controller([&] {
    // At least a few reloads, and on until the frames are through.
    for (int i = 0; i < 4 || !frames_done.load(); ++i) {
      // A copy per pass, because the payload takes a writable pointer. It lives until OpControl
      // has returned, and the length leaves out the terminating zero.
      std::string path = files[i % 2];
      qvivs_xray_text_t payload{};
      payload.text = &path[0];
      payload.length = static_cast<int32_t>(path.size());
      EXPECT_TRUE(op.OpControl(kIgControlReloadKind, &payload).ok());
      ++reloads;
    }
  });
  for (int f = 1; f <= kFrames; ++f) {
    node.Queue(0, od_calculator_test::ObjectsFrame(f, kBatch));
    EXPECT_TRUE(op.Process(node.Context()).ok()) << f;
  }
  // Must come before the join: the controller loops until it sees this flag, so joining first
  // would never return.
  frames_done = true;
  controller.join();
  EXPECT_GE(reloads.load(), 4);
  // One output per queued frame: a reload may delay a frame but not drop it.
  EXPECT_EQ(node.Output(0).size(), static_cast<size_t>(kFrames));
  EXPECT_TRUE(node.errors.empty());

  EXPECT_TRUE(op.Destroy().ok());
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace
}  // namespace alg_nr_threads_test
