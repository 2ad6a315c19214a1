// AlgVPSA's Forward: per item the prompt features, the image input (the
// picture once per category, or a feature map in two-stage mode), the run
// and the class mask made from the model's mask logits and scores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_vpsa.h"
#include "dataloaders/dataloader_visual_prompt.h"
#include "records/qvpipe_output_records.h"
#include "vpsa_fixture.h"

namespace alg_vpsa_forward_test {

using ox_test::LogLine;
using text_test::FloatTensor;
using vpsa_test::Example;
using vpsa_test::Examples;
using vpsa_test::Picture;

// 4 x 4 logit planes: A is positive on pixels 0-7, B on 4-11.
std::vector<float> PlaneA() {
  // Pixels 4 to 7 are positive in both planes. A's logit there is 2 and B's only 0.5, so a case
  // where B wins the overlap shows that the scores count and not just the larger logit.
  std::vector<float> plane(16, -1.0f);
  for (int i = 0; i < 8; ++i) plane[static_cast<size_t>(i)] = 2.0f;
  return plane;
}
std::vector<float> PlaneB() {
  std::vector<float> plane(16, -1.0f);
  for (int i = 4; i < 12; ++i) plane[static_cast<size_t>(i)] = 0.5f;
  return plane;
}
// Sixteen mask bytes: `value` on [first, last), 0 elsewhere, then more
// ranges.
std::vector<uint8_t> Mask(std::initializer_list<std::vector<int>> ranges) {
  // Each range is {first, last, value} with `last` left out. Later ranges overwrite earlier ones
  // where they overlap.
  std::vector<uint8_t> mask(16, 0);
  for (const std::vector<int>& r : ranges) {
    for (int i = r[0]; i < r[1]; ++i) mask[static_cast<size_t>(i)] = static_cast<uint8_t>(r[2]);
  }
  return mask;
}

class AlgVpsaForwardTest : public vpsa_test::VpsaTest {
 protected:
  // The outputs' matrices go before the SDK stops.
  void TearDown() override {
    // The outputs refer to matrices inside maskout_ and score_, so they are cleared before the
    // tensors are freed.
    model_->outputs.clear();
    maskout_.reset();
    score_.reset();
    VpsaTest::TearDown();
  }
  // Categories of camera 3: database i's positive examples have subtype
  // `subtypes[i]` and similarity `similarities[i]`.
  void Categories(const std::vector<int32_t>& subtypes, const std::vector<float>& similarities,
                  const std::string& extra = "") {
    // `extra` is appended to the JSON parameters as it stands, so it must start with a comma, as
    // in ,"enable_filter_score":1.
    ReadDatabaseParams(R"(,"max_class_num":2)" + extra);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < subtypes.size(); ++i) {
      // The databases get the ids 40, 41 and so on. Two of them with the same subtype feed one
      // category, so the number of categories can be smaller than the number of ids.
      const int32_t id = 40 + static_cast<int32_t>(i);
      ids.push_back(id);
      host_.SetReply(id, Examples({Example(1, subtypes[i], {1, 2})}));
    }
    Configure(3, {118}, {0}, ids, similarities);
    // gatherOutput needs the categories that this step builds for the camera. The ASSERT ends only
    // this helper, not the calling test, which goes on after the failure.
    ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
    TakeLines();
  }
  // "maskout" {1, planes, h, w} from `planes`, "score" {1, scores, 1, 1}
  // followed in memory by a value that is no score.
  void SetOutputs(const std::vector<std::vector<float>>& planes, const std::vector<float>& scores,
                  int h = 4, int w = 4) {
    // `planes` must hold at least h * w values each. Plane index i maps to row i / w and column i
    // % w, so with w = 4, index 6 is row 1, column 2.
    const int count = static_cast<int>(planes.size());
    maskout_ = std::make_unique<FloatTensor>(std::vector<int>{1, count, h, w});
    for (int k = 0; k < count; ++k) {
      for (int i = 0; i < h * w; ++i) {
        maskout_->At(0, k, i / w, i % w) = planes[static_cast<size_t>(k)][static_cast<size_t>(i)];
      }
    }
    const int score_count = static_cast<int>(scores.size());
    // The value after the scores is one a category would win with.
    score_ = std::make_unique<FloatTensor>(std::vector<int>{1, score_count, 1, 1}, 0, 0.95f);
    for (int k = 0; k < score_count; ++k) score_->At(0, k, 0, 0) = scores[static_cast<size_t>(k)];
    // The new entries replace those that referred to the tensors just freed. They also put type 0
    // back, the type gatherOutput accepts, after a case has set another one.
    model_->outputs["maskout"] = ModelOutput{maskout_->get(), 0};
    model_->outputs["score"] = ModelOutput{score_->get(), 0};
  }
  // Needs an os_result. It reads width x height bytes in one run, which matches the mask layout
  // checked below, where the stride equals the width. A result without mask data gives an empty
  // vector.
  std::vector<uint8_t> MaskOf(const item_alg_t& entry) const {
    const item_os_out_t& out = *entry.os_result;
    const size_t count = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    return out.data != nullptr ? std::vector<uint8_t>(out.data.get(), out.data.get() + count)
                               : std::vector<uint8_t>();
  }
  int32_t Forward(const std::vector<item_in_t>& items) {
    // Items and results are kept as members so that a test can look at them after the call. The
    // results start out empty each time, which shows which items were reached.
    items_ = items;
    results_.assign(items_.size(), item_alg_t());
    return alg_->Forward(items_, results_);
  }

  std::unique_ptr<FloatTensor> maskout_;
  std::unique_ptr<FloatTensor> score_;
  std::vector<item_in_t> items_;
  std::vector<item_alg_t> results_;
};

// ------------------------------------------------------------------ masks

struct MaskCase {
  // `filter` is the value of enable_filter_score and `default_score` the configured threshold.
  // `filter_after` is the threshold expected once the similarities have been taken into account.
  const char* label;
  std::vector<int32_t> subtypes;  // one database each
  std::vector<float> similarities;
  int32_t filter;
  float default_score;
  std::vector<float> scores;
  std::vector<uint8_t> mask;
  float filter_after;
};

TEST_F(AlgVpsaForwardTest, ClassMasksFromLogitsScoresAndTheFilter) {
  // A score equal to the filter passes: 0.6 against 0.6 keeps the mask and 0.5 loses it. Without
  // the filter, a score still has to beat the background's 0.1 when there are two categories, so
  // 0.3 keeps pixels 0 to 3 while 0.05 gets nothing. With the similarities 1.5 and 0.7 the filter
  // rises to 0.7, which drops a score of 0.65 that the configured 0.6 would keep.
  const MaskCase cases[] = {
      {"OneCategoryScoreBelowTheFilter", {7}, {0.0f}, 1, 0.6f, {0.5f}, Mask({}), 0.6f},
      {"OneCategoryScoreAboveTheFilter", {7}, {0.0f}, 1, 0.6f, {0.7f}, Mask({{0, 8, 1}}), 0.6f},
      {"OneCategoryScoreAtTheFilter", {7}, {0.0f}, 1, 0.6f, {0.6f}, Mask({{0, 8, 1}}), 0.6f},
      {"OneCategoryFilterOff", {7}, {0.0f}, 0, 0.6f, {0.1f}, Mask({{0, 8, 1}}), 0.6f},
      // One category fed by two databases: 1.5 + 0.7 sums to 1 as integers.
      {"SimilaritiesSetTheFilter", {7, 7}, {1.5f, 0.7f}, 1, 0.6f, {0.65f}, Mask({}), 0.7f},
      // 0.5 and 0.7 sum to 0: the configured filter stays.
      {"SmallSimilaritiesKeepTheFilter",
       {7, 7},
       {0.5f, 0.7f},
       1,
       0.6f,
       {0.65f},
       Mask({{0, 8, 1}}),
       0.6f},
      // 0.05 does not beat the background's 0.1.
      {"TwoCategoriesSecondTooWeak",
       {7, 9},
       {0.0f, 0.0f},
       0,
       0.6f,
       {0.9f, 0.05f},
       Mask({{0, 8, 1}}),
       0.6f},
      {"TwoCategoriesSecondWinsTheOverlap",
       {7, 9},
       {0.0f, 0.0f},
       0,
       0.6f,
       {0.3f, 0.8f},
       Mask({{0, 4, 1}, {4, 12, 2}}),
       0.6f},
      {"TwoCategoriesFilterDropsTheFirst",
       {7, 9},
       {0.0f, 0.0f},
       1,
       0.6f,
       {0.5f, 0.8f},
       Mask({{4, 12, 2}}),
       0.6f},
      {"TwoCategoriesScoreAtTheFilter",
       {7, 9},
       {0.0f, 0.0f},
       1,
       0.8f,
       {0.5f, 0.8f},
       Mask({{4, 12, 2}}),
       0.8f},
      // A score for the first category only: the second is not used.
      {"FewerScoresThanCategories", {7, 9}, {0.0f, 0.0f}, 0, 0.6f, {0.9f}, Mask({{0, 8, 1}}), 0.6f},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new algorithm for each case, because the filter score and the camera's categories outlast
    // a call. The shared resource and the model are set before Categories, which already reads
    // parameters and gathers features.
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    Categories(c.subtypes, c.similarities,
               R"(,"enable_filter_score":)" + std::to_string(c.filter) + R"(,"default_score":)" +
                   std::to_string(c.default_score));
    // Two planes even for the cases with one category: the surplus plane must have no effect on
    // the mask.
    SetOutputs({PlaneA(), PlaneB()}, c.scores);
    item_alg_t entry;
    ASSERT_EQ(alg_->gatherOutput(Picture(3), &entry), 0);
    ASSERT_NE(entry.os_result, nullptr);
    EXPECT_EQ(entry.os_result->width, 4);
    EXPECT_EQ(entry.os_result->height, 4);
    EXPECT_EQ(entry.os_result->stride, 4);
    EXPECT_EQ(entry.os_result->bits, 8);
    EXPECT_TRUE(entry.os_result->instances.empty());
    EXPECT_EQ(MaskOf(entry), c.mask);
    // Compared exactly, since the expected value is the same float literal as the configured score
    // or the similarity.
    EXPECT_EQ(alg_->DefaultScore(), c.filter_after);
  }
}

TEST_F(AlgVpsaForwardTest, TheResultCarriesTheCamerasSemanticTablesAndTheFilterLines) {
  Categories({7, 9}, {0.8f, 0.0f});
  SetOutputs({PlaneA(), PlaneB()}, {0.9f, 0.5f});
  item_alg_t entry;
  entry.os_result = std::make_shared<item_os_out_t>();
  // Holding on to the earlier result keeps its memory in use. If it were freed, a new result could
  // get the same address and the comparison below would prove nothing.
  const std::shared_ptr<item_os_out_t> earlier = entry.os_result;
  ASSERT_EQ(alg_->gatherOutput(Picture(3), &entry), 0);
  EXPECT_NE(entry.os_result, earlier);
  // Id 0, the background, is in both tables as well: it carries the camera's type 118 but the
  // subtype 0.
  EXPECT_EQ(entry.os_result->sem_obj_types,
            (std::map<int32_t, int32_t>{{0, 118}, {1, 118}, {2, 118}}));
  EXPECT_EQ(entry.os_result->sem_obj_subtypes,
            (std::map<int32_t, int32_t>{{0, 0}, {1, 7}, {2, 9}}));
  // Category 1's single similarity (0.8 sums to 0) leaves the filter at 0;
  // category 2 neither.
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Debug",
                              "[gatherOutput][MULTI]camera_id:3,sem_id:1,subtype:7,score:0.900,"
                              "filter_score:0.000\n"},
                             {"Debug",
                              "[gatherOutput][MULTI]camera_id:3,sem_id:2,subtype:9,score:0.500,"
                              "filter_score:0.000\n"}}));
  // One category: the single line.
  alg_ = std::make_unique<AlgVPSA>();
  alg_->SetSharedResource(resource_);
  alg_->SetModel(model_);
  // Taken as an integer, 1.25 is 1 and not 0, so the similarity becomes the filter score and the
  // log shows 1.250. The outputs set above are still in the model, hence the score 0.900.
  Categories({7}, {1.25f});
  ASSERT_EQ(alg_->gatherOutput(Picture(3), &entry), 0);
  EXPECT_EQ(
      TakeLines(),
      (std::vector<LogLine>{{"Debug",
                             "[gatherOutput][SINGLE] camera_id:3,sem_id:1,subtype:7,score:0.900,"
                             "filter_score:1.250\n"}}));
}

TEST_F(AlgVpsaForwardTest, UnusableOutputsAreRefused) {
  // Gathered once for the whole table, so a refused output must also leave the camera's categories
  // usable for the next case.
  Categories({7, 9}, {0.0f, 0.0f});
  struct Case {
    const char* label;
    std::vector<std::vector<float>> planes;
    int h, w;
    int32_t maskout_type, score_type;
    bool null_score;
    int32_t ret;
    std::string line;
  };
  // A wrong type gives -1, whichever output has it. A null matrix, too few planes or a wrong plane
  // size gives -2. In the last case the planes are 2 x 4 while the configured blob is 4 x 4.
  const Case cases[] = {
      {"MaskoutType",
       {PlaneA(), PlaneB()},
       4,
       4,
       1,
       0,
       false,
       -1,
       "[gatherOutput]out blob type 1 is not NetResultForward!\n"},
      {"ScoreType",
       {PlaneA(), PlaneB()},
       4,
       4,
       0,
       2,
       false,
       -1,
       "[gatherOutput]out blob type 2 is not NetResultForward!\n"},
      {"NullScore",
       {PlaneA(), PlaneB()},
       4,
       4,
       0,
       0,
       true,
       -2,
       "[gatherOutput]QVOP_Matrix_Ptr2 result Failed!\n"},
      {"FewerPlanesThanCategories",
       {PlaneA()},
       4,
       4,
       0,
       0,
       false,
       -2,
       "[gatherOutput]maskout planes 1 < 2!\n"},
      {"OtherSizeThanTheBlob",
       {std::vector<float>(8, 1.0f), std::vector<float>(8, 1.0f)},
       2,
       4,
       0,
       0,
       false,
       -2,
       "[gatherOutput]maskout size 2 x 4 != blob size 4 x 4!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Builds both outputs anew in good order; the lines below then spoil one of them. Without
    // this, a bad type or null matrix would carry over into the next case.
    SetOutputs(c.planes, {0.9f, 0.8f}, c.h, c.w);
    model_->outputs["maskout"].type = c.maskout_type;
    model_->outputs["score"].type = c.score_type;
    if (c.null_score) model_->outputs["score"].matrix = nullptr;
    item_alg_t entry;
    EXPECT_EQ(alg_->gatherOutput(Picture(3), &entry), c.ret);
    EXPECT_EQ(LinesAt("Error"), std::vector<std::string>{c.line});
    // A refusal still leaves a result object, but without mask data, so callers have to check
    // `data` and not just the pointer.
    ASSERT_NE(entry.os_result, nullptr);
    EXPECT_EQ(entry.os_result->data, nullptr);
  }
}

TEST_F(AlgVpsaForwardTest, CategoriesBeyondMaxClassNumAreNotUsed) {
  // Local files give camera 0 three categories; the scratch planes hold one.
  TakeLines();
  SetPromptShape(3, 1, 2);
  // The feature files are looked up in feat_data beside the model path given to Read. feat.list
  // names one file per line, and each name becomes a category of camera 0.
  ASSERT_EQ(::mkdir((dir_.path() + "/feat_data").c_str(), 0755), 0);
  dir_.Write("feat_data/feat.list", "a\nb\nc\n");
  // Eight characters per file, to match the feature_size of 8 set below.
  for (const char* name : {"a", "b", "c"}) dir_.Write(std::string("feat_data/") + name, "12345678");
  ASSERT_EQ(Read(R"({"feature_size":8,"enable_built_in_feat":0,"enable_local_debug":1,)"
                 R"("max_class_num":1,"blob_height":4,"blob_width":4})",
                 {dir_.path() + "/m.nnx"}),
            0);
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(0)), 0);
  // The camera keeps its three categories even though max_class_num is 1. The limit is applied
  // when the mask is made, not when the features are gathered.
  ASSERT_EQ(alg_->SemNum().at(0), 3);
  // One plane: all the category the algorithm takes needs.
  SetOutputs({PlaneA()}, {0.9f, 0.8f, 0.7f});
  item_alg_t entry;
  ASSERT_EQ(alg_->gatherOutput(Picture(0), &entry), 0);
  // Had gatherOutput counted three categories, the single plane would have been refused as too
  // few.
  EXPECT_EQ(MaskOf(entry), Mask({{0, 8, 1}}));
}

// A 1280 x 720 picture scaled into a 512 x 512 input covers its top 288
// rows: only they are resized back to the mask.
TEST_F(AlgVpsaForwardTest, TheRegionThePictureCoversIsResizedBack) {
  alg_ = std::make_unique<AlgVPSA>();
  alg_->SetSharedResource(resource_);
  alg_->SetModel(model_);
  // No blob size is given here, and the test relies on the resulting mask being 512 x 512. With
  // resize_longest_side, 1280 x 720 is scaled by 512 / 1280 = 0.4 to 512 x 288.
  ASSERT_EQ(Read(R"({"feature_size":8,"max_obj_num_indb":4,"enable_built_in_feat":0,)"
                 R"("resize_longest_side":1})"),
            0);
  host_.SetReply(40, Examples({Example(1, 7, {1, 2})}));
  Configure(3, {118}, {0}, {40}, {0.0f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  TakeLines();
  // Positive on rows 0-143 of the covered region, negative below, and
  // positive again below the region (rows 288 on), which must not count.
  std::vector<float> plane(512 * 512, -1.0f);
  // The positive rows from 288 on are a trap: if the whole plane were used, mask rows 300, 400 and
  // 511 would come out as 1.
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) {
      if (y < 144 || y >= 288) plane[static_cast<size_t>(y * 512 + x)] = 1.0f;
    }
  }
  SetOutputs({plane}, {0.9f}, 512, 512);
  item_alg_t entry;
  ASSERT_EQ(alg_->gatherOutput(Picture(3, 1280, 720), &entry), 0);
  // Mask row y comes from about row y * 288 / 512 of the plane. Row 250 maps to about 140, still
  // positive, and row 262 to about 147, already negative. The edge is at row 256, and the checks
  // keep a few rows away from it because resizing may blend neighbours.
  const std::vector<uint8_t> mask = MaskOf(entry);
  ASSERT_EQ(mask.size(), 512u * 512u);
  // 144 of 288 rows: the upper half of the mask.
  for (int y : {0, 100, 250}) EXPECT_EQ(mask[static_cast<size_t>(y * 512 + 7)], 1) << y;
  for (int y : {262, 300, 400, 511}) EXPECT_EQ(mask[static_cast<size_t>(y * 512 + 7)], 0) << y;
  EXPECT_EQ(
      TakeLines(),
      (std::vector<LogLine>{{"Debug",
                             "[gatherOutput][SINGLE] camera_id:3,sem_id:1,subtype:7,score:0.900,"
                             "filter_score:0.000\n"}}));
}

TEST_F(AlgVpsaForwardTest, ResizingNeedsASquareOutputAndBuildsNoMaskWithout) {
  // Only blob_width is set, so it differs from the height, which stays at 512. Scaling by the
  // longer side works with one side length and therefore refuses such a blob.
  ASSERT_EQ(Read(R"({"feature_size":8,"max_obj_num_indb":4,"enable_built_in_feat":0,)"
                 R"("resize_longest_side":1,"blob_width":256})"),
            0);
  host_.SetReply(40, Examples({Example(1, 7, {1, 2})}));
  Configure(3, {118}, {0}, {40}, {0.0f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  TakeLines();
  SetOutputs({std::vector<float>(512 * 256, 1.0f)}, {0.9f}, 512, 256);
  item_alg_t entry;
  EXPECT_EQ(alg_->gatherOutput(Picture(3, 1280, 720), &entry), -2);
  EXPECT_EQ(LinesAt("Error"),
            (std::vector<std::string>{"[convertMaskData]blob_width != blob_height\n"}));
  ASSERT_NE(entry.os_result, nullptr);
  EXPECT_EQ(entry.os_result->data, nullptr);
  // A picture without a size cannot be scaled.
  SetOutputs({std::vector<float>(512 * 512, 1.0f)}, {0.9f}, 512, 512);
  // A new algorithm gets rid of the blob_width of 256, so that this part reaches the check of the
  // picture size and does not fail on the blob again.
  alg_ = std::make_unique<AlgVPSA>();
  alg_->SetSharedResource(resource_);
  alg_->SetModel(model_);
  ASSERT_EQ(Read(R"({"feature_size":8,"max_obj_num_indb":4,"enable_built_in_feat":0,)"
                 R"("resize_longest_side":1})"),
            0);
  Configure(3, {118}, {0}, {40}, {0.0f});
  ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
  TakeLines();
  // `entry` still holds the result of the refused call above. After this refusal it must again
  // have no mask data.
  EXPECT_EQ(alg_->gatherOutput(Picture(3, 0, 0), &entry), -2);
  EXPECT_EQ(LinesAt("Error"),
            (std::vector<std::string>{"[convertMaskData]image size 0 x 0 is invalid!\n"}));
  EXPECT_EQ(entry.os_result->data, nullptr);
}

// ---------------------------------------------------------------- forward

TEST_F(AlgVpsaForwardTest, EachItemGathersSetsThePictureOncePerCategoryRunsAndGetsItsMask) {
  Categories({7, 9}, {0.0f, 0.0f});
  SetOutputs({PlaneA(), PlaneB()}, {0.9f, 0.8f});
  item_in_t first = Picture(3);
  // Only the first item gets its own rectangle, so the regions below can be told apart from those
  // of a default picture.
  first.rect = {{2, 3}, {20, 30}};
  ASSERT_EQ(Forward({first, Picture(3)}), 0);
  EXPECT_EQ(model_->runs, 2);
  ASSERT_EQ(model_->image_calls.size(), 2u);
  EXPECT_EQ(model_->image_calls[0].node_name, "preproc");
  EXPECT_EQ(model_->image_calls[0].blob_name, "img");
  // Two regions because the camera has two categories: the model takes the picture once for each,
  // and each copy covers the item's rectangle.
  ASSERT_EQ(model_->image_calls[0].regions.size(), 2u);
  for (const ModelImageRoi& region : model_->image_calls[0].regions) {
    EXPECT_EQ(region.rect.ul.x, 2);
    EXPECT_EQ(region.rect.lr.y, 30);
  }
  // On the overlap, pixels 4 to 7, category 1 wins with 0.9 against 0.8, so category 2 is left
  // with pixels 8 to 11 only.
  for (const item_alg_t& entry : results_) EXPECT_EQ(MaskOf(entry), Mask({{0, 8, 1}, {8, 12, 2}}));
  // An empty batch does nothing.
  EXPECT_EQ(Forward({}), 0);
  // The count is still that of the two items before, one run per item.
  EXPECT_EQ(model_->runs, 2);
}

TEST_F(AlgVpsaForwardTest, AFailingStepEndsTheBatchWithItsLine) {
  struct Case {
    const char* label;
    int32_t camera;
    int32_t image_result;
    int32_t run_result;
    bool outputs;
    int32_t ret;
    std::string line;
  };
  // One case for each step of Forward, in the order the steps run. Camera 9 was never configured,
  // so the prompt step fails. Without outputs the last step fails, after a run that succeeded.
  const Case cases[] = {
      {"Prompt", 9, 0, 0, true, -1041, "[Forward]alg gatherPromptFeature failed!\n"},
      // The picture input's own refusal.
      {"Image", 3, -5, 0, true, -5, "[Forward]alg gatherImageFeature failed!\n"},
      {"Run", 3, 0, -3, true, -3, "[Forward]model run failed!\n"},
      {"Output", 3, 0, 0, false, -1, "[Forward]alg gatherOutput failed!\n"},
  };
  Categories({7}, {0.0f});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both results are set in each case, so the failure asked for in one case does not stay on for
    // the next.
    model_->set_image_result = c.image_result;
    model_->run_result = c.run_result;
    model_->outputs.clear();
    if (c.outputs) SetOutputs({PlaneA()}, {0.9f});
    EXPECT_EQ(Forward({Picture(c.camera)}), c.ret);
    const std::vector<std::string> errors = LinesAt("Error");
    ASSERT_FALSE(errors.empty());
    // The failing step may log lines of its own first; the line from Forward must come last.
    EXPECT_EQ(errors.back(), c.line);
  }
}

TEST_F(AlgVpsaForwardTest, EarlierItemsKeepTheirResults) {
  Categories({7}, {0.0f});
  SetOutputs({PlaneA()}, {0.9f});
  // The middle item fails in the prompt step, before its run. The run count of 1 and the empty
  // third result show that the batch stops there and does not skip to the next item.
  EXPECT_EQ(Forward({Picture(3), Picture(9), Picture(3)}), -1041);
  EXPECT_EQ(MaskOf(results_[0]), Mask({{0, 8, 1}}));
  EXPECT_EQ(results_[1].os_result, nullptr);
  EXPECT_EQ(results_[2].os_result, nullptr);
  EXPECT_EQ(model_->runs, 1);
}

TEST_F(AlgVpsaForwardTest, WithoutACategoryThereIsNoPictureToSet) {
  // Parameters are read but no prompt features gathered, so camera 3 has no category and there is
  // nothing to repeat the picture for. The call must fail before it touches the image input.
  ReadDatabaseParams();
  EXPECT_EQ(alg_->gatherImageFeature(Picture(3)), -2);
  EXPECT_EQ(LinesAt("Error"), (std::vector<std::string>{"[gatherImageFeature]No input data!\n"}));
  EXPECT_TRUE(model_->image_calls.empty());
}

// ------------------------------------------------------------- two stages

// A feature record as the visual-prompt loader hands it on.
struct FeatureRecord {
  // `map` points to `tensor`, and `tensor` to the buffer of `values`. A copied record would still
  // point into the one it came from, so use a record in place and keep it alive as long as an item
  // refers to it.
  std::vector<float> values;
  qvpipe_tensor_t tensor = {};
  qvpipe_feat_map_t map = {};
  FeatureRecord(int c, int h, int w, float first) {
    values.resize(static_cast<size_t>(c * h * w));
    // The values count up from `first`, so that a copy shows both its source and its order: a 2 x
    // 1 x 2 record starting at 10 holds 10, 11, 12, 13.
    for (size_t i = 0; i < values.size(); ++i) values[i] = first + static_cast<float>(i);
    tensor.channels = c;
    tensor.height = h;
    tensor.width = w;
    tensor.stride = w;
    tensor.data = values.data();
    map.tensor_num = 1;
    map.tensors = &tensor;
  }
};

class AlgVpsaTwoStageTest : public AlgVpsaForwardTest {
 protected:
  void SetUp() override {
    AlgVpsaForwardTest::SetUp();
    // Room for three copies of a 2 x 1 x 2 feature map, 3 x 4 = 12 floats, one copy for each
    // category.
    features_ = &model_->AddInput("features", {3, 2, 1, 2});
  }
  // Three categories of camera 3.
  void ThreeCategories() {
    SetPromptShape(3, 2, 2);
    ReadDatabaseParams(R"(,"max_class_num":3,"enable_two_stage":1)");
    host_.SetReply(40, Examples({Example(1, 7, {1, 2})}));
    host_.SetReply(41, Examples({Example(1, 8, {1, 2})}));
    host_.SetReply(42, Examples({Example(1, 9, {1, 2})}));
    // Three databases with three different subtypes, so none are merged and the camera ends up
    // with three categories.
    Configure(3, {118}, {0}, {40, 41, 42}, {0.0f, 0.0f, 0.0f});
    ASSERT_EQ(alg_->gatherPromptFeature(Picture(3)), 0);
    ASSERT_EQ(alg_->SemNum().at(3), 3);
    TakeLines();
  }
  item_in_t WithFeatures(const std::vector<void*>& entries) {
    item_in_t item = Picture(3);
    auto data = std::make_shared<VisualPromptData>();
    // The item stores only the addresses of the feature maps, so the FeatureRecord objects must
    // outlive it.
    data->feat_info = entries;
    item.custom_data = data;
    return item;
  }
  std::vector<float>* features_ = nullptr;
};

TEST_F(AlgVpsaTwoStageTest, TheFeatureMapIsCopiedOncePerCategory) {
  ThreeCategories();
  FeatureRecord record(2, 1, 2, 10.0f);
  ASSERT_EQ(alg_->gatherImageFeature(WithFeatures({&record.map})), 0);
  EXPECT_EQ(*features_, (std::vector<float>{10, 11, 12, 13, 10, 11, 12, 13, 10, 11, 12, 13}));
  // In two-stage mode the feature map takes the picture's place, so the image input must not be
  // set at all.
  EXPECT_TRUE(model_->image_calls.empty());
  EXPECT_EQ(TakeLines(), std::vector<LogLine>());
  // More than one entry: the first is used after the Error line.
  FeatureRecord other(2, 1, 2, 50.0f);
  // A second entry is reported as an error, yet the call returns 0 and uses the first one.
  ASSERT_EQ(alg_->gatherImageFeature(WithFeatures({&other.map, &record.map})), 0);
  EXPECT_EQ(
      LinesAt("Error"),
      (std::vector<std::string>{"[gatherImageFeature]feat_info`s dimension[!=1] is error !\n"}));
  // Index 8 is where the third copy starts, so 50 there shows that the new map reached the last
  // category too.
  EXPECT_EQ((*features_)[8], 50.0f);
}

TEST_F(AlgVpsaTwoStageTest, MissingOrMismatchedFeaturesAreRefused) {
  ThreeCategories();
  // 2 x 2 x 1 has the same four values as the expected 2 x 1 x 2. The refusal therefore has to
  // come from comparing the dimensions, not the number of values.
  FeatureRecord wrong(2, 2, 1, 1.0f);
  FeatureRecord empty(2, 1, 2, 1.0f);
  // The tensor pointer stays set and only the count is zero, so the count itself has to be
  // checked.
  empty.map.tensor_num = 0;
  item_in_t none = Picture(3);
  struct Case {
    const char* label;
    item_in_t item;
    int32_t ret;
    std::string line;
  };
  const Case cases[] = {
      {"NoCustomData", none, -7002, "[gatherImageFeature]custom_data info is null\n"},
      {"EmptyList", WithFeatures({}), -7002, "[gatherImageFeature]feat_info is null\n"},
      {"NoTensor", WithFeatures({&empty.map}), -7002, "[gatherImageFeature]feat_info is null\n"},
      {"OtherSize", WithFeatures({&wrong.map}), -2,
       "[gatherImageFeature]The feature size does not match the network input!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(alg_->gatherImageFeature(c.item), c.ret);
    EXPECT_EQ(LinesAt("Error"), std::vector<std::string>{c.line});
    // Still -7 in all twelve places: the checks come before the first copy, so a refusal leaves
    // the input as it was.
    EXPECT_EQ(*features_, std::vector<float>(12, -7.0f));
  }
}

TEST_F(AlgVpsaTwoStageTest, CopiesEndAtWhatTheInputHolds) {
  ThreeCategories();
  // Sets up the input again with room for two copies while the camera keeps three categories. The
  // pointer is fetched again because it must refer to the new buffer.
  features_ = &model_->AddInput("features", {2, 2, 1, 2});
  FeatureRecord record(2, 1, 2, 10.0f);
  ASSERT_EQ(alg_->gatherImageFeature(WithFeatures({&record.map})), 0);
  // Eight values, two whole copies. The third category gets none, and this counts as a warning
  // with status 0, not as a failure.
  EXPECT_EQ(*features_, (std::vector<float>{10, 11, 12, 13, 10, 11, 12, 13}));
  EXPECT_EQ(LinesAt("Warning"),
            (std::vector<std::string>{
                "[gatherImageFeature]input features holds 2 copies of the feature map, 3 "
                "categories!\n"}));
}

}  // namespace alg_vpsa_forward_test
