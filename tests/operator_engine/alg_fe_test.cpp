/*
 * Runs AlgFE and AlgPATCHCORE through the same PostProcess cases, with a fake model whose output
 * matrices the tests build themselves. The test parameter picks the class; outputs are exposed on
 * the model first, then PostProcess runs over a fresh batch of entries, and the maps are read back
 * from the result object that class fills. Failures are checked by return code, by log line and by
 * what the entries hold afterwards. The last test stands apart from the fixture and creates both
 * classes by name through the operator registry.
 */
#include "algorithms/alg_fe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "text_model_outputs.h"

namespace alg_fe_test {

using ox_test::LogLine;
using text_test::ByteTensor;
using text_test::FloatTensor;

// Element (r, c, i, j) of output `o` holds a value that names all five.
float Tag(int o, int r, int c, int i, int j) {
  return static_cast<float>(o * 10000 + r * 1000 + c * 100 + i * 10 + j);
}

// `sizes` must be the tensor's own shape, rows first; four entries are read without a check.
void FillTagged(FloatTensor& tensor, int o, const std::vector<int>& sizes) {
  for (int r = 0; r < sizes[0]; ++r)
    for (int c = 0; c < sizes[1]; ++c)
      for (int i = 0; i < sizes[2]; ++i)
        for (int j = 0; j < sizes[3]; ++j) tensor.At(r, c, i, j) = Tag(o, r, c, i, j);
}

// Both classes run the same copy; they differ in the result they fill.
enum class Kind { kFe, kPatchcore };

class AlgFeTest : public ox_test::OxLogTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // A fatal failure here leaves SetUp before `alg` exists; gtest then skips the test body but
    // still calls TearDown.
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    if (GetParam() == Kind::kFe) {
      alg = std::make_shared<AlgFE>();
    } else {
      alg = std::make_shared<AlgPATCHCORE>();
    }
    alg->SetModel(model);
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  void Expose(const std::string& name, qvop_matrix_t matrix, int32_t type = 0) {
    // The name list carries the order of the outputs, while the entry under the name carries
    // matrix and type. Exposing a name again overwrites its entry but adds the name a second time,
    // so clear the list first.
    model->output_names.push_back(name);
    model->outputs[name] = ModelOutput{matrix, type};
  }
  int32_t Run(size_t count) {
    // Fresh entries drop the result objects of an earlier run, and `count` is the batch size the
    // outputs' rows are checked against.
    results.assign(count, item_alg_t());
    return alg->PostProcess(results);
  }
  // The maps of entry `e`; fails the test when the other result is set.
  const std::vector<item_feat_t>& Feats(size_t e) {
    // The returned reference points into `results`, so it lasts only until the next Run.
    const item_alg_t& entry = results.at(e);
    if (GetParam() == Kind::kFe) {
      EXPECT_FALSE(entry.od_result);
      EXPECT_TRUE(entry.oc_result);
      EXPECT_TRUE(entry.oc_result->cls.empty());
      return entry.oc_result->feats;
    }
    EXPECT_FALSE(entry.oc_result);
    EXPECT_TRUE(entry.od_result);
    EXPECT_TRUE(entry.od_result->objs.empty());
    return entry.od_result->feats;
  }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  std::shared_ptr<AlgBASE> alg;
  std::vector<item_alg_t> results;
};

// Three outputs of different shapes, one padded between its lines: every
// entry gets its own row of each, densely, in output order, as copies.
TEST_P(AlgFeTest, EveryEntryGetsACopyOfItsRowOfEachOutputInOrder) {
  const std::vector<std::vector<int>> shapes = {{2, 3, 2, 4}, {2, 1, 1, 5}, {2, 2, 3, 3}};
  FloatTensor first(shapes[0]);
  FloatTensor second(shapes[1]);
  FloatTensor third(shapes[2], 20);  // 12 floats of data, 8 bytes of padding per line
  FloatTensor* tensors[] = {&first, &second, &third};
  for (int o = 0; o < 3; ++o) FillTagged(*tensors[o], o, shapes[o]);
  // The names are out of alphabetical order on purpose: maps sorted by name would swap the first
  // two.
  Expose("b", first.get());
  Expose("a", second.get());
  Expose("c", third.get());
  ASSERT_EQ(Run(2), 0);
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    const std::vector<item_feat_t>& feats = Feats(static_cast<size_t>(r));
    ASSERT_EQ(feats.size(), 3u);
    for (int o = 0; o < 3; ++o) {
      const std::vector<int>& s = shapes[o];
      EXPECT_EQ(feats[o].c, s[1]);
      EXPECT_EQ(feats[o].h, s[2]);
      EXPECT_EQ(feats[o].w, s[3]);
      ASSERT_TRUE(feats[o].data);
      const float* data = feats[o].data.get();
      size_t at = 0;
      for (int c = 0; c < s[1]; ++c)
        for (int i = 0; i < s[2]; ++i)
          for (int j = 0; j < s[3]; ++j, ++at)
            ASSERT_EQ(data[at], Tag(o, r, c, i, j)) << o << " " << c << " " << i << " " << j;
    }
  }
  // The maps are copies: later writes to the model's memory leave them.
  first.At(0, 0, 0, 0) = -1.0f;
  EXPECT_EQ(Feats(0)[0].data.get()[0], Tag(0, 0, 0, 0, 0));
  EXPECT_NE(Feats(0)[0].data.get(), Feats(1)[0].data.get());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_P(AlgFeTest, NoOutputsGiveEmptyObjects) {
  ASSERT_EQ(Run(3), 0);
  for (size_t e = 0; e < 3; ++e) EXPECT_TRUE(Feats(e).empty());
  EXPECT_TRUE(TakeLines().empty());
}

// A wrong output stops the call; the maps of the outputs before it stay.
TEST_P(AlgFeTest, AWrongOutputAfterAGoodOneKeepsTheEarlierMaps) {
  FloatTensor good({2, 1, 2, 2});
  FloatTensor more({2, 1, 2, 2});
  // "boxes" reuses the matrix of "good", so its type alone can cause the refusal.
  Expose("good", good.get());
  Expose("boxes", good.get(), 1);
  Expose("more", more.get());
  EXPECT_EQ(Run(2), -1);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "output blob type 1 is not NetResultForward!\n"}}));
  // One map per entry shows that "good" was kept and "more" was not reached.
  for (size_t e = 0; e < 2; ++e) EXPECT_EQ(Feats(e).size(), 1u);
}

TEST_P(AlgFeTest, RefusedOutputsFailWithTheirLine) {
  FloatTensor three_rows({3, 1, 2, 2});
  FloatTensor late({3, 1, 2, 2});
  late.SetRange(1, 2);
  FloatTensor empty_range({2, 1, 2, 2});
  empty_range.SetRange(0, 0);
  ByteTensor bytes({2, 1, 2, 2});
  std::vector<float> flat(2 * 8, 0.0f);
  qvop_matrix_t three_dims = nullptr;
  const int sizes3[3] = {2, 2, 4};
  ASSERT_EQ(QVOP_Matrix_Create2(&three_dims, 3, sizes3, nullptr, QVOP_MATRIX_32F, flat.data(),
                                nullptr, QVOP_SYNC_FLAG_HOST_DATA),
            0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(three_dims, 0, 0, 2), 0);
  struct Case {
    const char* label;
    qvop_matrix_t matrix;
    int32_t type;
    int32_t code;
    std::string message;
  };
  // Some cases are wrong in two ways and so pin the order of the checks: three rows with type 2
  // report the type, not the batch size, and a null matrix with type 65535 reports the type with
  // -1, not the missing address with -2.
  const Case cases[] = {
      {"TopNType", three_rows.get(), 2, -1, "output blob type 2 is not NetResultForward!\n"},
      {"FailedGet", nullptr, 65535, -1, "output blob type 65535 is not NetResultForward!\n"},
      {"NoAddress", nullptr, 0, -2, "QVOP_Matrix_Ptr2 result Failed!\n"},
      {"MoreRows", three_rows.get(), 0, -1, "batchsize 3 != output size 2\n"},
      {"NoRows", empty_range.get(), 0, -1, "batchsize 0 != output size 2\n"},
      {"RangeNotFromZero", late.get(), 0, -1, "output range start 1 != 0!\n"},
      {"ThreeDims", three_dims, 0, -1, "output dims 3 < 4!\n"},
      {"Bytes", bytes.get(), 0, -1, "output element size 1 is not float!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->output_names.clear();
    Expose("out", c.matrix, c.type);
    EXPECT_EQ(Run(2), c.code);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.message}}));
    // The result objects exist even after a refusal; they just hold no maps.
    for (size_t e = 0; e < 2; ++e) EXPECT_TRUE(Feats(e).empty());
  }
  // This matrix was created by hand, with no tensor object to release it.
  QVOP_Matrix_Destroy(three_dims);
}

INSTANTIATE_TEST_SUITE_P(BothClasses, AlgFeTest, ::testing::Values(Kind::kFe, Kind::kPatchcore),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           // The suffix ends the test name, as in
                           // BothClasses/AlgFeTest.NoOutputsGiveEmptyObjects/FE; gtest needs it
                           // unique and made of letters, digits or underscores.
                           return info.param == Kind::kFe ? std::string("FE")
                                                          : std::string("PATCHCORE");
                         });

TEST(AlgFeRegistryTest, BothAreCreatedByName) {
  auto fe = CreateOperatorInstance<AlgBASE>("AlgFE", nullptr);
  auto patchcore = CreateOperatorInstance<AlgBASE>("AlgPATCHCORE", nullptr);
  // The cast checks the concrete type behind the base pointer, and a failed creation shows up as
  // null too.
  EXPECT_NE(dynamic_cast<AlgFE*>(fe.get()), nullptr);
  EXPECT_NE(dynamic_cast<AlgPATCHCORE*>(patchcore.get()), nullptr);
}

}  // namespace alg_fe_test
