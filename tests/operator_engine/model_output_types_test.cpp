// Every algorithm that reads model outputs, fed outputs of every element
// type, dimension count and size. The runner gives an output matrix its
// tensor's own element type, so an 8- or 16-bit output reaches the
// algorithms; each matrix here owns storage of exactly its own bytes, so a
// read past it is reported under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/alg_base.h"
#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace model_output_types_test {
namespace {

using ox_test::LogLine;

// An output matrix of `type` and `sizes` whose storage is allocated by the
// matrix itself, dense, and zeroed; its active range covers every row.
class OwnedOutput {
 public:
  OwnedOutput(int type, const std::vector<int>& sizes) {
    if (QVOP_Matrix_Create2(&matrix_, static_cast<int>(sizes.size()), sizes.data(), nullptr, type,
                            nullptr, nullptr, 0) != 0) {
      matrix_ = nullptr;
      return;
    }
    QVOP_Matrix_Write(matrix_);
    int64_t bytes = QVOP_Matrix_TypeElementSize(type);
    for (int size : sizes) bytes *= size;
    void* data = QVOP_Matrix_Ptr2(matrix_, nullptr);
    if (data != nullptr && bytes > 0) std::memset(data, 0, static_cast<size_t>(bytes));
  }
  ~OwnedOutput() {
    if (matrix_ != nullptr) QVOP_Matrix_Destroy(matrix_);
  }
  OwnedOutput(const OwnedOutput&) = delete;
  OwnedOutput& operator=(const OwnedOutput&) = delete;
  qvop_matrix_t get() const { return matrix_; }

 private:
  qvop_matrix_t matrix_ = nullptr;
};

struct Reader {
  const char* alg;
  std::vector<std::string> outputs;
  const char* params;  // null: none read
};

// The algorithms that read float model outputs, with the output names each
// looks for.
const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = {
      {"AlgNR", {"out"}, nullptr},
      {"AlgPNP", {"out"}, nullptr},
      {"AlgIP", {"out"}, R"({"mode": "IP", "line_index": [3]})"},
      {"AlgOBJLAYER", {"out"}, nullptr},
      {"AlgREALESRGAN", {"out"}, nullptr},
      {"AlgCRNN", {"out"}, nullptr},
      {"AlgBLIPENCODER", {"out"}, nullptr},
      {"AlgBLIPDECODER", {"out"}, nullptr},
      {"AlgLLMBGEM3", {"dense_vecs"}, nullptr},
      {"AlgCLIP", {"out"}, nullptr},
      {"AlgYOLOSEG", {"detections", "prototypes"}, nullptr},
      {"AlgMTREXDECODER", {"boxes", "det_labels", "cls_logits"}, nullptr},
      {"AlgSUPERPOINT", {"out"}, nullptr},
      {"AlgPOSE", {"out"}, nullptr},
  };
  return readers;
}

class ModelOutputTypesTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  // PostProcess of `reader`'s algorithm over `outputs` (one per name) for
  // `entries` entries.
  int32_t PostProcess(const Reader& reader, const std::vector<OwnedOutput*>& outputs,
                      size_t entries) {
    auto model = std::make_shared<engine_test::FakeModelRunner>();
    model->output_names = reader.outputs;
    for (size_t i = 0; i < reader.outputs.size() && i < outputs.size(); ++i) {
      model->outputs[reader.outputs[i]] = ModelOutput{outputs[i]->get(), 0};
    }
    std::shared_ptr<AlgBASE> alg = CreateOperatorInstance<AlgBASE>(reader.alg, nullptr);
    EXPECT_NE(alg, nullptr) << reader.alg;
    if (alg == nullptr) return 0;
    alg->SetModel(model);
    if (reader.params != nullptr) {
      rapidjson::Document params;
      params.Parse(reader.params);
      alg->ReadParams(params);
    }
    std::vector<item_alg_t> results(entries);
    std::vector<item_in_t> items(entries);
    for (size_t i = 0; i < entries; ++i) results[i].item = &items[i];
    return alg->PostProcess(results);
  }
};

// An 8-bit output the size of the float one each algorithm expects is
// refused before a value is read.
TEST_F(ModelOutputTypesTest, OutputsThatAreNotFloatAreRefused) {
  for (const int type : {QVOP_MATRIX_8U, QVOP_MATRIX_16S, QVOP_MATRIX_32S}) {
    for (const Reader& reader : Readers()) {
      SCOPED_TRACE(testing::Message() << reader.alg << " type " << type);
      std::vector<std::unique_ptr<OwnedOutput>> owned;
      std::vector<OwnedOutput*> outputs;
      for (size_t i = 0; i < reader.outputs.size(); ++i) {
        owned.push_back(std::make_unique<OwnedOutput>(type, std::vector<int>{2, 1, 8, 8}));
        outputs.push_back(owned.back().get());
      }
      EXPECT_LT(PostProcess(reader, outputs, 2), 0);
      const std::vector<LogLine> lines = TakeLines();
      const LogLine refusal{"Error",
                            "output element type " + std::to_string(type) + " is not float!\n"};
      EXPECT_NE(std::find(lines.begin(), lines.end(), refusal), lines.end());
    }
  }
}

// Random element types, dimension counts and sizes, and random entry
// counts: a refusal or a result, never a read past the storage.
TEST_F(ModelOutputTypesTest, SeededOutputShapesGiveARefusalOrAResult) {
  SetLevel(ALG_LOG_SILENT);
  const int types[] = {QVOP_MATRIX_8U,  QVOP_MATRIX_8S,  QVOP_MATRIX_16U, QVOP_MATRIX_16S,
                       QVOP_MATRIX_32S, QVOP_MATRIX_32F, QVOP_MATRIX_16F};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&random](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (const Reader& reader : Readers()) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " " << reader.alg);
      std::vector<std::unique_ptr<OwnedOutput>> owned;
      std::vector<OwnedOutput*> outputs;
      for (size_t i = 0; i < reader.outputs.size(); ++i) {
        std::vector<int> sizes(static_cast<size_t>(pick(1, 5)));
        for (int& size : sizes) size = pick(1, 6);
        owned.push_back(std::make_unique<OwnedOutput>(types[pick(0, 6)], sizes));
        outputs.push_back(owned.back().get());
      }
      const int32_t result = PostProcess(reader, outputs, static_cast<size_t>(pick(0, 4)));
      EXPECT_LE(result, 0);
    }
  }
  TakeLines();
}

}  // namespace
}  // namespace model_output_types_test
