/*
 * Exercises a runner that accepts a file list holding exactly one .nnx container, binds pictures
 * or raw rows to named input blobs, runs the network and hands back output matrices. The tests
 * write small containers into a temporary folder, load them through ProbedSingle and check return
 * codes, blob handles, output values and logged messages. Control follows the runner's own order:
 * Load, then an input setter, then Run, then GetOutput. The message log is shared state, so
 * fixtures and tests drain it with TakeMessages before the step whose messages they compare.
 */
#include "models/model_single.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "model_runner_fixture.h"
#include "qv_test/guarded_picture.h"
#include "qvop_image.h"
#include "qvivs_alg_utils.h"
#include "qvop_matrix.h"

namespace model_single_test {

using model_test::PlatformConfig;
using model_test::ProbedSingle;

// Adds container writing to the runner fixture. Write returns the path to pass to Load; a test
// that writes several containers gives each its own name, since the default would reuse m.nnx.
class ModelSingleTest : public model_test::ModelRunnerTest {
 protected:
  std::string Write(qv_test::NnxContainerWriter writer, const std::string& name = "m.nnx") {
    return writer.WriteFile(dir_, name);
  }
};

// The sample strings have lengths 0, 1, 2, 3 and 4, so the round trip covers a full Base64 group
// and both padding lengths. The last one passes its length explicitly because it contains a zero
// byte, at which a plain C string would end.
TEST(ModelKeyTest, DecodesToSixtyFourBytesAndBase64RoundTrips) {
  EXPECT_EQ(model_test::ModelKeyBytes().size(), 64u);
  EXPECT_EQ(qv_test::Base64Encode(model_test::ModelKeyBytes()), ox_model::kModelKeyText);
  for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"),
                                  std::string("abc"), std::string("\xff\x00\x10q", 4)}) {
    EXPECT_EQ(qv_test::Base64Decode(qv_test::Base64Encode(bytes)), bytes);
  }
}

TEST_F(ModelSingleTest, LoadOpensOneContainerAndMakesNullHandlesPerInput) {
  const std::string path = Write(model_test::PictureContainer(2));
  ProbedSingle model;
  const qvop_nnx_platform_config_t config = PlatformConfig(2);
  ASSERT_EQ(model.Load({dir_.path() + "/side.json", path}, &config), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  EXPECT_EQ(model.GetBatchSize(), 2);
  EXPECT_EQ(model.GetDeviceId(), 0);
  EXPECT_EQ(model.GetInputNames(), std::vector<std::string>{"img"});
  EXPECT_EQ(model.GetOutputNames(), std::vector<std::string>{"prob"});
  ASSERT_EQ(model.BlobCount(), 1u);
  ASSERT_NE(model.Handles("img"), nullptr);
  EXPECT_EQ(*model.Handles("img"), std::vector<qvop_image_t>(2, nullptr));
  // The list is kept as given.
  EXPECT_EQ(model.GetModelFiles().size(), 2u);
  qvop_nnx_platform_config_t kept;
  EXPECT_EQ(model.GetPlatformConfig(&kept), 0);
  EXPECT_EQ(kept.batch_size, 2);
  // With a model, the engine answers node commands.
  EXPECT_NE(model.NodeControl("nothere", 0x103, nullptr), 0);
}

// One file list and the number of models the runner should count in it. The name becomes the
// suffix of the generated test name, so it must be unique and made of letters, digits or
// underscores.
struct FileCountCase {
  const char* name;
  std::vector<std::string> files;
  int count;
};

class ModelSingleFileCountTest : public ModelSingleTest,
                                 public ::testing::WithParamInterface<FileCountCase> {};

// Writes a loadable container under each listed name, so the refusal can come only from the count
// of matching names. The count appears in the message for an empty match too, and the refused
// runner must hold no blobs and answer Run with -1.
TEST_P(ModelSingleFileCountTest, AnythingButOneModelIsRefused) {
  std::vector<std::string> files;
  for (const std::string& name : GetParam().files) {
    files.push_back(Write(model_test::RowContainer(1), name));
  }
  ProbedSingle model;
  const qvop_nnx_platform_config_t config = PlatformConfig(1);
  EXPECT_EQ(model.Load(files, &config), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"model num[" +
                                                     std::to_string(GetParam().count) + "] > 1!\n"});
  EXPECT_EQ(model.BlobCount(), 0u);
  EXPECT_EQ(model.Run(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ModelSingleFileCountTest,
    ::testing::Values(FileCountCase{"two", {"a.nnx", "b.nnx"}, 2},
                      FileCountCase{"none", {}, 0},
                      // The suffix is compared case-sensitively.
                      FileCountCase{"capitals", {"m.NNX"}, 0},
                      FileCountCase{"suffix_inside", {"m.nnx.bak"}, 0}),
    [](const ::testing::TestParamInfo<FileCountCase>& info) { return info.param.name; });

// Each case gets past the file count and fails later: a foreign key, an altered byte or a missing
// file stops at graph creation, while a batch of 4 on a container built for 1 gets as far as
// engine creation. The single expected message tells the two steps apart.
TEST_F(ModelSingleTest, LoadFailuresNameTheStepAndLeaveTheRestToTheDestructor) {
  struct Case {
    std::string path;
    int32_t batch;
    const char* message;
  };
  qv_test::NnxContainerWriter foreign = model_test::RowContainer(1);
  foreign.EncipherWith(qv_test::NnxTestKey(3));
  qv_test::NnxContainerWriter corrupt = model_test::RowContainer(1);
  corrupt.FlipByte(2000);
  const std::vector<Case> cases = {
      {Write(foreign, "foreign.nnx"), 1, "create graph failed!\n"},
      {Write(corrupt, "corrupt.nnx"), 1, "create graph failed!\n"},
      {dir_.path() + "/missing.nnx", 1, "create graph failed!\n"},
      // The platform asks for a batch the node was not built for.
      {Write(model_test::RowContainer(1), "small.nnx"), 4, "create engine failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A fresh runner per case keeps one failed load from affecting the next.
    auto model = std::make_unique<ProbedSingle>();
    const qvop_nnx_platform_config_t config = PlatformConfig(c.batch);
    EXPECT_EQ(model->Load({c.path}, &config), -1);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{c.message});
    EXPECT_EQ(model->BlobCount(), 0u);
    // Destroying the half-loaded runner inside the loop runs its cleanup while the trace still
    // names the case.
    model.reset();
  }
}

// The name lists are capped, lookup is not. Three inputs give two names and two handle lists, and
// six outputs give five names, yet "o5" and "c" lie past the caps and are still found by GetOutput
// and GetInput.
TEST_F(ModelSingleTest, NamesAreCappedAndUnknownBlobsGiveNullResults) {
  platform_sim::ModelBuilder b;
  for (const char* name : {"in0", "in1", "in2"}) b.AddInput(platform_sim::F32Nchw(name, 1, 1, 2, 2));
  std::vector<std::string> tops, map_output;
  for (int i = 0; i < 6; ++i) {
    const std::string out = "out" + std::to_string(i);
    // Output i is filled with the constant i and depends on no input, so Run can succeed below
    // without any blob being set.
    b.Fill(b.AddOutput(platform_sim::F32Nchw(out, 1, 1, 1, 1)), static_cast<float>(i));
    tops.push_back("o" + std::to_string(i));
    map_output.push_back("o" + std::to_string(i) + ":" + out);
  }
  qv_test::NnxInferenceNode node;
  node.bottoms = {"a", "b", "c"};
  node.map_input = {"a:in0", "b:in1", "c:in2"};
  node.tops = tops;
  node.map_output = map_output;
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(b.Build(), node);
  writer.EncipherWith(model_test::ModelKeyBytes());
  ProbedSingle model;
  const qvop_nnx_platform_config_t config = PlatformConfig(1);
  ASSERT_EQ(model.Load({Write(writer)}, &config), 0);
  EXPECT_EQ(model.GetInputNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(model.GetOutputNames(), (std::vector<std::string>{"o0", "o1", "o2", "o3", "o4"}));
  EXPECT_EQ(model.BlobCount(), 2u);
  EXPECT_EQ(model.Handles("c"), nullptr);
  // Drops whatever loading logged, so the comparison at the end sees only the two failed lookups.
  TakeMessages();

  ASSERT_EQ(model.Run(), 0);
  const ModelOutput known = model.GetOutput("o5");
  ASSERT_NE(known.matrix, nullptr);
  EXPECT_EQ(known.type, 0);
  const ModelOutput unknown = model.GetOutput("nothere");
  EXPECT_EQ(unknown.matrix, nullptr);
  // An unknown output is marked twice, by a null matrix and by type 65535, whereas the known
  // output above reports type 0.
  EXPECT_EQ(unknown.type, 65535);
  EXPECT_EQ(model.GetInput("nothere"), nullptr);
  EXPECT_NE(model.GetInput("c"), nullptr);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"get output blob nothere failed!\n",
                                                      "get input blob nothere failed!\n"}));
}

// Pictures of the tests: device NV12 pictures of one luma and one chroma
// value.
class Pictures {
 public:
  // Returns a record owned by the picture just added. The vector holds pointers, so adding further
  // pictures may move the pointers but not the pictures, and earlier references stay usable until
  // this object is cleared or destroyed.
  const qvivs_pic_img_t& Add(int w, int h, uint8_t luma, uint8_t chroma) {
    pictures_.push_back(std::make_unique<qv_test::GuardedPicture>(
        QVIVS_COLORSPACE_NV12, w, h, w, w, /*device=*/true));
    qv_test::GuardedPicture& picture = *pictures_.back();
    EXPECT_TRUE(picture.ok());
    const qvivs_pic_img_info_t& info = picture.record().image_info;
    uint8_t* y = static_cast<uint8_t*>(picture.record().buffer_addr1.addr1);
    uint8_t* uv = static_cast<uint8_t*>(picture.record().buffer_addr1.addr2);
    // Rows are stepped by the record's own stride, which need not equal the width. NV12 chroma has
    // half the rows, each still w bytes wide because U and V are interleaved: a 64x32 picture gets
    // 32 luma rows and 16 chroma rows of 64 bytes.
    for (int r = 0; r < h; ++r) std::memset(y + r * info.stride, luma, static_cast<size_t>(w));
    for (int r = 0; r < h / 2; ++r) {
      std::memset(uv + r * info.uv_stride, chroma, static_cast<size_t>(w));
    }
    return picture.record();
  }

 private:
  std::vector<std::unique_ptr<qv_test::GuardedPicture>> pictures_;
};

// Builds a region from left, top, right and bottom. The lower right corner is inclusive, so 0, 0,
// 63, 31 covers a whole 64x32 picture.
ModelImageRoi Region(const qvivs_pic_img_t& picture, int16_t l, int16_t t, int16_t r, int16_t b) {
  ModelImageRoi region;
  region.image = picture;
  region.rect.ul.x = l;
  region.rect.ul.y = t;
  region.rect.lr.x = r;
  region.rect.lr.y = b;
  return region;
}

// Returns the handle's region as left, top, right, bottom, so that one vector comparison checks
// all four. The rectangle is zeroed first, which keeps the values defined if the call fails.
std::vector<int32_t> RoiOf(qvop_image_t image) {
  qvivs_rect_t roi;
  std::memset(&roi, 0, sizeof(roi));
  EXPECT_EQ(QVOP_Image_GetROI(image, &roi), 0);
  return {roi.ul.x, roi.ul.y, roi.lr.x, roi.lr.y};
}

// Loads a picture container of batch 2 before each test, leaving two null handles on "img" and an
// empty message log.
class ModelSingleImageTest : public ModelSingleTest {
 protected:
  void SetUp() override {
    ModelSingleTest::SetUp();
    const qvop_nnx_platform_config_t config = PlatformConfig(2);
    ASSERT_EQ(model_->Load({Write(model_test::PictureContainer(2))}, &config), 0);
    TakeMessages();
  }
  // The runner goes first because its handles may still refer to the pictures' buffers; the
  // pictures are released next, and the base fixture is torn down last.
  void TearDown() override {
    model_.reset();
    pictures_ = Pictures();
    ModelSingleTest::TearDown();
  }
  std::unique_ptr<ProbedSingle> model_ = std::make_unique<ProbedSingle>();
  Pictures pictures_;
};

// The region 3, 3, 50, 25 becomes 2, 2, 49, 25: left and top end on even values, right and bottom
// on odd ones. With inclusive corners that is 48 by 24 pixels, both even, as NV12's halved chroma
// needs.
TEST_F(ModelSingleImageTest, RegionsAreAlignedAndBoundAndHandlesAreReused) {
  const qvivs_pic_img_t& dark = pictures_.Add(64, 32, 40, 128);
  const qvivs_pic_img_t& bright = pictures_.Add(64, 32, 200, 128);
  ASSERT_EQ(model_->SetInputImage("preproc", "img",
                                  {Region(bright, 3, 3, 50, 25), Region(dark, 0, 0, 63, 31)}),
            0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  // This is a copy of the handle list, not a reference, so the comparison after the second call
  // really sets old handles against current ones.
  const std::vector<qvop_image_t> first = *model_->Handles("img");
  ASSERT_NE(first[0], nullptr);
  ASSERT_NE(first[1], nullptr);
  // Corners moved inwards onto the chroma grid.
  EXPECT_EQ(RoiOf(first[0]), (std::vector<int32_t>{2, 2, 49, 25}));
  EXPECT_EQ(RoiOf(first[1]), (std::vector<int32_t>{0, 0, 63, 31}));
  ASSERT_EQ(model_->Run(), 0);

  // Again, swapped: the same handles carry the new pictures.
  ASSERT_EQ(model_->SetInputImage("preproc", "img",
                                  {Region(dark, 0, 0, 63, 31), Region(bright, 0, 0, 63, 31)}),
            0);
  EXPECT_EQ(*model_->Handles("img"), first);
  EXPECT_EQ(RoiOf(first[0]), (std::vector<int32_t>{0, 0, 63, 31}));
}

// The blob name and the picture count are checked before any handle is made, which the two nulls
// confirm after three pictures were offered for two positions. An empty list passes both checks
// and returns 0, leaving only a logged message.
TEST_F(ModelSingleImageTest, RefusalsTouchNoHandle) {
  const qvivs_pic_img_t& picture = pictures_.Add(64, 32, 90, 100);
  EXPECT_EQ(model_->SetInputImage("preproc", "nothere", {Region(picture, 0, 0, 9, 9)}), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"input blob name nothere not found!\n"});
  // More pictures than batch positions.
  EXPECT_EQ(model_->SetInputImage("preproc", "img",
                                  std::vector<ModelImageRoi>(3, Region(picture, 0, 0, 9, 9))),
            -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"input image num 3 > batch size 2!\n"});
  EXPECT_EQ(*model_->Handles("img"), std::vector<qvop_image_t>(2, nullptr));
  // An empty list: the runtime refuses to bind nothing; not an error here.
  EXPECT_EQ(model_->SetInputImage("preproc", "img", {}), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"QVOP_NNX_Engine_SetInputImg failed\n"});
}

// Column 80 lies outside a picture whose last column is 63. The index in the message counts from
// zero, so rect_1 shows that the first region was accepted and the second one stopped the call.
TEST_F(ModelSingleImageTest, ARectangleOutsideThePictureStopsAtItsIndex) {
  const qvivs_pic_img_t& picture = pictures_.Add(64, 32, 90, 100);
  const int32_t ret = model_->SetInputImage(
      "preproc", "img", {Region(picture, 0, 0, 9, 9), Region(picture, 10, 10, 80, 20)});
  EXPECT_NE(ret, 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"align rect_1 failed\n"});
  // An unknown node refuses the first.
  EXPECT_NE(model_->SetInputImage("nothere", "img", {Region(picture, 0, 0, 9, 9)}), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"align rect_0 failed\n"});
}

// Loads a raw-data container of batch 2 before each test, and offers rows whose channel means are
// known in advance.
class ModelSingleRowTest : public ModelSingleTest {
 protected:
  void SetUp() override {
    ModelSingleTest::SetUp();
    const qvop_nnx_platform_config_t config = PlatformConfig(2);
    ASSERT_EQ(model_->Load({Write(model_test::RowContainer(2))}, &config), 0);
    TakeMessages();
  }
  void TearDown() override {
    model_.reset();
    ModelSingleTest::TearDown();
  }
  // Channel c of row r holds r * 10 + c everywhere.
  static std::vector<float> Row(int r) {
    std::vector<float> row(48);
    // A row is 3 channels of 16 values, and the integer division i / 16 gives the channel. For r =
    // 2 and i = 17 the value is 20 + 1 = 21.
    for (int i = 0; i < 48; ++i) row[static_cast<size_t>(i)] = static_cast<float>(r * 10 + i / 16);
    return row;
  }
  // Runs the model and returns three channel means for each active row, so the size of the result
  // also shows how many rows were bound. It uses EXPECT because ASSERT cannot be used in a
  // function that returns a value, hence the explicit return on a null matrix.
  std::vector<float> RunMeans() {
    EXPECT_EQ(model_->Run(), 0);
    qvop_matrix_t out = model_->GetOutput("prob").matrix;
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    EXPECT_EQ(QVOP_Matrix_Read(out), 0);
    const float* values = static_cast<const float*>(QVOP_Matrix_Ptr2(out, nullptr));
    int start = 0, length = 0;
    EXPECT_EQ(QVOP_Matrix_GetActiveRange(out, 0, &start, &length), 0);
    // The active range of dimension 0 is the row count: two rows give 6 floats, one row gives 3.
    return std::vector<float>(values, values + 3 * length);
  }
  std::unique_ptr<ProbedSingle> model_ = std::make_unique<ProbedSingle>();
};

TEST_F(ModelSingleRowTest, FloatRowsLandOneStepApart) {
  ASSERT_EQ(model_->SetInputRawdata("data", std::vector<std::vector<float>>{Row(1), Row(2)}), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  // Starting at -1 makes the checks fail if the call leaves either value unset.
  int start = -1, length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(model_->GetInput("data"), 0, &start, &length), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(RunMeans(), (std::vector<float>{10, 11, 12, 20, 21, 22}));
}

// The integers carry the bit patterns of floats. The means 30 to 32 and 50 to 52 come out only if
// the words are copied as they are; a numeric conversion from integer to float would change them.
TEST_F(ModelSingleRowTest, PointerRowsCopyTheirWords) {
  std::vector<float> one = Row(3), two = Row(5);
  std::vector<int32_t> a(48), b(48);
  std::memcpy(a.data(), one.data(), 48 * 4);
  std::memcpy(b.data(), two.data(), 48 * 4);
  ASSERT_EQ(model_->SetInputRawdata(
                "data", std::vector<std::pair<const int32_t*, int32_t>>{{a.data(), 48}, {b.data(), 48}}),
            0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  EXPECT_EQ(RunMeans(), (std::vector<float>{30, 31, 32, 50, 51, 52}));
}

// Good rows are written first, then each bad call must return -1 and log its one message. A stray
// write of Row(7) would show as means of 70, 71 and 72 in the final run. In the long float row
// case the first row is valid, so the lengths of all rows have to be checked before the first is
// copied.
TEST_F(ModelSingleRowTest, RowsBeyondTheMatrixAreRefusedUnwritten) {
  ASSERT_EQ(model_->SetInputRawdata("data", std::vector<std::vector<float>>{Row(1), Row(2)}), 0);
  std::vector<float> long_row = Row(7);
  // 49 values, one more than the 48 a matrix row holds.
  long_row.push_back(7.0f);
  std::vector<int32_t> words(49, 0);
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"three rows",
       [&] { return model_->SetInputRawdata("data", std::vector<std::vector<float>>{Row(7), Row(7), Row(7)}); },
       {"[SetInputRawdata] input size out of range\n"}},
      {"long float row",
       [&] { return model_->SetInputRawdata("data", std::vector<std::vector<float>>{Row(7), long_row}); },
       {"[SetInputRawdata] input size out of range\n"}},
      {"long pointer row",
       [&] {
         return model_->SetInputRawdata(
             "data", std::vector<std::pair<const int32_t*, int32_t>>{{words.data(), 49}});
       },
       {"[SetInputRawdata] input size out of range\n"}},
      {"negative count",
       [&] {
         // The count is signed, so it needs a check at the lower end as well as against the row
         // size.
         return model_->SetInputRawdata(
             "data", std::vector<std::pair<const int32_t*, int32_t>>{{words.data(), -1}});
       },
       {"[SetInputRawdata] input size out of range\n"}},
      {"no such blob",
       [&] { return model_->SetInputRawdata("nothere", std::vector<std::vector<float>>{Row(7)}); },
       {"get input blob nothere failed!\n"}},
      {"no such blob, pointers",
       [&] {
         return model_->SetInputRawdata(
             "nothere", std::vector<std::pair<const int32_t*, int32_t>>{{words.data(), 1}});
       },
       {"get input blob nothere failed!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(TakeMessages(), c.messages);
  }
  // The first two rows are still those written before.
  EXPECT_EQ(RunMeans(), (std::vector<float>{10, 11, 12, 20, 21, 22}));
}

// The text passed to the container writer must come back character for character. The second
// container has its own file name, so it does not overwrite the one the first runner loaded.
TEST_F(ModelSingleTest, ParamTextIsTheContainersParamCfg) {
  const std::string with = Write(
      model_test::PictureContainer(1, 64, 32, R"({"mem_que":{"type":"OD","obj_num":4}})"), "w.nnx");
  ProbedSingle model;
  const qvop_nnx_platform_config_t config = PlatformConfig(1);
  ASSERT_EQ(model.Load({with}, &config), 0);
  EXPECT_EQ(model.GetParamText(), R"({"mem_que":{"type":"OD","obj_num":4}})");

  ProbedSingle without;
  ASSERT_EQ(without.Load({Write(model_test::PictureContainer(1), "wo.nnx")}, &config), 0);
  EXPECT_EQ(without.GetParamText(), "");
  ProbedSingle unloaded;
  EXPECT_EQ(unloaded.GetParamText(), "");
}

// Creation goes by the registered name and yields a base pointer; the cast proves which class
// stands behind it.
TEST_F(ModelSingleTest, TheRegistryMakesTheRunner) {
  auto model = CreateOperatorInstance<ModelBASE>("ModelSINGLE", nullptr);
  ASSERT_NE(model, nullptr);
  EXPECT_NE(dynamic_cast<ModelSINGLE*>(model.get()), nullptr);
}

}  // namespace model_single_test

namespace model_single_test {

// Passes a ready matrix instead of host rows. Its shape 1, 3, 4, 4 holds the 48 values of Row(6),
// and its single row replaces the batch of 2 as the active range, so RunMeans returns three
// values, 60, 61 and 62. Only the source changes hands: the utils handle stays with the test,
// which destroys it at the end.
TEST_F(ModelSingleRowTest, ConvertingTakesTheSourcesRowsAndConsumesIt) {
  qvop_nnx_platform_config_t platform = PlatformConfig(1);
  qvivs_alg_utils_create_param_tag param;
  std::memset(&param, 0, sizeof(param));
  param.platform_config = &platform;
  param.name = "model_test";
  void* utils = nullptr;
  ASSERT_EQ(QVIVS_ALG_Utils_Create(&utils, &param), 0);
  const int sizes[4] = {1, 3, 4, 4};
  std::vector<float> row = Row(6);
  qvop_matrix_t source = nullptr;
  EXPECT_EQ(QVOP_Matrix_Create2(&source, 4, sizes, nullptr, QVOP_MATRIX_32F, row.data(), nullptr,
                                QVOP_SYNC_FLAG_HOST_DATA),
            0);
  // The source belongs to the runner from here on (a leak shows under asan).
  EXPECT_EQ(model_->SetInputRawdata(utils, "data", source), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  EXPECT_EQ(RunMeans(), (std::vector<float>{60, 61, 62}));
  EXPECT_EQ(QVIVS_ALG_Utils_Destroy(utils), 0);
}

}  // namespace model_single_test
