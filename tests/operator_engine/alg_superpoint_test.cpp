/*
 * Checks that AlgSUPERPOINT turns a 65-channel detector map and a 64-channel descriptor map into
 * scored points with a normalised descriptor each. A test exposes the maps as named outputs of a
 * fake model runner, Run calls PostProcess on fresh entries, and Points unpacks the stored words.
 * SpLogits builds the detector input and also works out the expected points from the same values,
 * apart from the class under test. The SDK has to be initialised before the algorithm is made and
 * is shut down after it is gone.
 */
#include "algorithms/alg_superpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_superpoint_test {

using ox_test::LogLine;
using text_test::FloatTensor;

struct SpPoint {
  int x, y;
  float score;
};

// The logits of one picture's detector map: per cell 64 pixel channels and
// the no-point channel; pixels not set stay far below the no-point score.
class SpLogits {
 public:
  // rows_ and cols_ are declared before values_, so they are set when its size is computed. With
  // the no-point channel at 0, a pixel left at -30 gets at most e^-30, about 1e-13, far under the
  // 0.001 floor.
  SpLogits(int cell_rows, int cell_cols)
      : rows_(cell_rows),
        cols_(cell_cols),
        values_(static_cast<size_t>(65 * rows_ * cols_), -30.0f) {
    for (int cy = 0; cy < rows_; ++cy)
      for (int cx = 0; cx < cols_; ++cx) At(64, cy, cx) = 0.0f;
  }
  // The channel is the slowest index, the column the fastest. Callers keep cy and cx within the
  // cell counts, since the check covers the flat index alone.
  float& At(int k, int cy, int cx) {
    return values_.at(static_cast<size_t>((k * rows_ + cy) * cols_ + cx));
  }
  // Pixel (x, y) of the picture gets `logit` (the no-point channel is 0).
  void Pixel(int x, int y, float logit) { At((y % 8) * 8 + x % 8, y / 8, x / 8) = logit; }
  void Fill(FloatTensor& t, int row) {
    for (int k = 0; k < 65; ++k)
      for (int cy = 0; cy < rows_; ++cy)
        for (int cx = 0; cx < cols_; ++cx) t.At(row, k, cy, cx) = At(k, cy, cx);
  }
  // The points by the plain steps: softmax per cell, pixels above 0.001,
  // strongest first (earlier position on ties), at most `limit` held, no
  // point next to an emitted one, at most 1000.
  std::vector<SpPoint> Reference(size_t limit) {
    const int width = cols_ * 8;
    std::vector<std::pair<float, int>> candidates;
    for (int cy = 0; cy < rows_; ++cy)
      for (int cx = 0; cx < cols_; ++cx) {
        // Subtracting the largest logit leaves the softmax unchanged and keeps each exponent at or
        // below 0, so exp cannot overflow.
        double top = -1e300;
        for (int k = 0; k < 65; ++k) top = std::max(top, static_cast<double>(At(k, cy, cx)));
        double sum = 0.0;
        for (int k = 0; k < 65; ++k) sum += std::exp(At(k, cy, cx) - top);
        for (int k = 0; k < 64; ++k) {
          const float p = static_cast<float>(std::exp(At(k, cy, cx) - top) / sum);
          // The inverse of Pixel: channel 31 of cell (0, 0) gives 31 / 8 = 3 and 31 % 8 = 7, which
          // is pixel (7, 3).
          const int y = cy * 8 + k / 8, x = cx * 8 + k % 8;
          // The position is one number with the row in front, so comparing it on a tie orders by
          // row, then column. It splits back correctly as long as x is below 65536.
          if (p > 0.001f) candidates.push_back({p, y * 65536 + x});
        }
      }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
    // The cut comes before the neighbour check, so a candidate beyond the limit cannot move up
    // when a stronger one is dropped as a neighbour.
    if (candidates.size() > limit) candidates.resize(limit);
    std::set<int> taken;
    std::vector<SpPoint> points;
    for (const auto& c : candidates) {
      if (points.size() >= 1000) break;
      const int y = c.second / 65536, x = c.second % 65536;
      bool near = false;
      // The row stride is two wider than the picture, so a step past either side gives a key that
      // no point has. At width 32, a stride of 32 would send (0, 5) left to 159, the key of (31,
      // 4); the stride of 34 gives 169, which is the unused column 33 of row 4.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          near = near || taken.count((y + dy) * (width + 2) + x + dx) != 0;
      // A dropped candidate is not entered in taken, so it blocks none of its own neighbours.
      if (near) continue;
      taken.insert(y * (width + 2) + x);
      points.push_back({x, y, c.first});
    }
    return points;
  }

 private:
  int rows_, cols_;
  std::vector<float> values_;
};

// Holds the items and results as members because the checks read them after the call. The void
// helpers use ASSERT, which leaves the helper alone, so the calling test carries on after such a
// failure.
class AlgSuperpointTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    alg = std::make_unique<AlgSUPERPOINT>();
    alg->SetModel(model);
  }
  void TearDown() override {
    alg.reset();
    // Refused while a memory handle of the algorithm is left.
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  void Read(const char* json) {
    rapidjson::Document params;
    params.Parse(json);
    ASSERT_EQ(alg->ReadParams(params), 0);
  }
  // Appends and does not clear, so a test that decodes again empties output_names first. The
  // tensor behind the matrix has to live until Run is done; a repeated name replaces the matrix
  // stored under it.
  void Expose(const std::string& name, qvop_matrix_t matrix, int32_t type = 0) {
    model->output_names.push_back(name);
    model->outputs[name] = ModelOutput{matrix, type};
  }
  // Starts from empty entries on each call. items gets its size before its addresses are taken, as
  // growing it later could leave the results pointing at freed memory.
  int32_t Run(size_t count) {
    items.assign(count, item_in_t());
    results.assign(count, item_alg_t());
    for (size_t i = 0; i < count; ++i) results[i].item = &items[i];
    return alg->PostProcess(results);
  }
  std::vector<SpPoint> Points(size_t entry) {
    std::vector<SpPoint> points;
    for (const item_ak_point_t& p : results.at(entry).ak_result->objs.at(0).points) {
      float x, y, score;
      // The words carry float bit patterns, so the bytes are copied, not converted: words 0 and 1
      // are x and y, word 3 is the score, and word 2 is expected to be 0.
      std::memcpy(&x, &p.words[0], 4);
      std::memcpy(&y, &p.words[1], 4);
      std::memcpy(&score, &p.words[3], 4);
      EXPECT_EQ(p.words[2], 0);
      points.push_back({static_cast<int>(x), static_cast<int>(y), score});
    }
    return points;
  }
  void ExpectPoints(const std::vector<SpPoint>& got, const std::vector<SpPoint>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, want[i].x) << i;
      EXPECT_EQ(got[i].y, want[i].y) << i;
      EXPECT_NEAR(got[i].score, want[i].score, 1e-5) << i;
    }
  }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  std::unique_ptr<AlgSUPERPOINT> alg;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> results;
};

TEST_F(AlgSuperpointTest, ReadParamsTakesTheDetectorShape) {
  struct Case {
    const char* json;
    int32_t channels;
    std::vector<int32_t> full;
    int32_t limit;
    std::vector<LogLine> lines;
  };
  // The full shape is eight times the cells: 60 x 80 gives 480 x 640. The limit is 2048 except for
  // the small picture, which has just 16 * 24 = 384 pixels. A wrong number of dimensions or a
  // wrong type leaves the defaults and logs a warning; an absent key logs nothing.
  const Case cases[] = {
      {"{}", 65, {1, 64, 240, 320}, 2048, {}},
      {R"({"feats_shape": [1, 65, 60, 80]})", 65, {1, 64, 480, 640}, 2048, {}},
      {R"({"feats_shape": [1, 65, 2, 3]})", 65, {1, 64, 16, 24}, 384, {}},
      {R"({"feats_shape": [1, 65, 60]})",
       65,
       {1, 64, 240, 320},
       2048,
       {{"Warning", "params feats_shape not a 4dims array.\n"}}},
      {R"({"feats_shape": "1x65x60x80"})",
       65,
       {1, 64, 240, 320},
       2048,
       {{"Warning", "params feats_shape not a 4dims array.\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh object for each case, so that a shape read earlier cannot pass for the defaults.
    alg = std::make_unique<AlgSUPERPOINT>();
    TakeLines();
    Read(c.json);
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_EQ(alg->channels(), c.channels);
    EXPECT_EQ(std::vector<int32_t>(alg->full_shape(), alg->full_shape() + 4), c.full);
    EXPECT_EQ(alg->candidate_limit(), c.limit);
  }
}

// Cells of 3 x 4 (a 24 x 32 input).
class AlgSuperpointDecodeTest : public AlgSuperpointTest {
 protected:
  void SetUp() override {
    AlgSuperpointTest::SetUp();
    Read(R"({"feats_shape": [1, 65, 3, 4]})");
    TakeLines();
  }
  void TearDown() override {
    detector_.reset();
    AlgSuperpointTest::TearDown();
  }
  // Detector and descriptor outputs of one item, in the order given.
  int32_t Decode(SpLogits& logits, FloatTensor& descriptors, bool descriptors_first = false) {
    // The fixture owns the tensor because the model still refers to the matrix after Decode
    // returns. A second call drops the earlier tensor, and Expose replaces its entry before Run
    // can read it.
    detector_ = std::make_unique<FloatTensor>(std::vector<int>{1, 65, 3, 4});
    logits.Fill(*detector_, 0);
    model->output_names.clear();
    if (descriptors_first) Expose("desc", descriptors.get());
    Expose("det", detector_->get());
    if (!descriptors_first) Expose("desc", descriptors.get());
    return Run(1);
  }
  // Each cell holds the same vector, so enlarging the map changes nothing and a point's descriptor
  // does not depend on its place.
  static void ConstantDescriptors(FloatTensor& t, float scale) {
    for (int d = 0; d < 64; ++d)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) t.At(0, d, y, x) = scale * static_cast<float>(d + 1);
  }
  std::unique_ptr<FloatTensor> detector_;
};

TEST_F(AlgSuperpointDecodeTest, PointsFollowThePlainSteps) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::pair<int, int>, float>> pixels;
    size_t expected_count;
  };
  // Odds against the no-point score of 0: alone in its cell, a pixel at log 9 gets 9 / (9 + 1) =
  // 0.9.
  const float odds9 = std::log(9.0f), odds4 = std::log(4.0f);
  // In the second case (7, 3) lies in the first cell, while (8, 3) and (9, 3) share the next one,
  // where a logit of 0 still leaves (9, 3) about 0.15. It is kept because (8, 3), its one raised
  // neighbour, was dropped and so blocks nothing.
  const Case cases[] = {
      {"NothingAboveTheFloor", {}, 0},
      // 0.9 at (7, 3); (8, 3) next to it in the next cell at 0.8 is
      // dropped; (9, 3), two columns away, is kept.
      {"NeighboursAndTwoAway", {{{7, 3}, odds9}, {{8, 3}, odds4 + 0.2f}, {{9, 3}, 0.0f}}, 2},
      {"SeparatedPeaks", {{{2, 2}, 1.0f}, {{20, 10}, 3.0f}, {{30, 22}, 2.0f}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SpLogits logits(3, 4);
    for (const auto& p : c.pixels) logits.Pixel(p.first.first, p.first.second, p.second);
    FloatTensor descriptors({1, 64, 3, 4});
    ConstantDescriptors(descriptors, 1.0f);
    ASSERT_EQ(Decode(logits, descriptors), 0);
    const std::vector<SpPoint> points = Points(0);
    EXPECT_EQ(points.size(), c.expected_count);
    ExpectPoints(points, logits.Reference(384));
    EXPECT_EQ(results[0].ak_result->objs[0].heatmaps.size(), c.expected_count);
    EXPECT_EQ(results[0].ak_result->objs[0].kp_num, 0);
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(AlgSuperpointDecodeTest, DescriptorsAreNormalisedPerPoint) {
  SpLogits logits(3, 4);
  logits.Pixel(5, 5, 3.0f);
  logits.Pixel(17, 9, 2.0f);
  FloatTensor descriptors({1, 64, 3, 4});
  ConstantDescriptors(descriptors, 0.5f);
  ASSERT_EQ(Decode(logits, descriptors), 0);
  double norm = 0.0;
  // Channel d, counted from 1, holds 0.5 * d, so the sum is 0.25 * 89440 = 22360 and the norm
  // about 149.5. The first component becomes roughly 0.0033.
  for (int d = 1; d <= 64; ++d) norm += 0.25 * d * d;
  norm = std::sqrt(norm);
  const item_ak_obj_t& object = results[0].ak_result->objs.at(0);
  ASSERT_EQ(object.heatmaps.size(), 2u);
  for (const item_ak_heatmap_t& map : object.heatmaps) {
    EXPECT_EQ(std::vector<int32_t>(map.dims, map.dims + 3), (std::vector<int32_t>{1, 64, 9}));
    ASSERT_TRUE(map.data);
    for (int d = 0; d < 64; ++d) EXPECT_NEAR(map.data.get()[d], 0.5 * (d + 1) / norm, 1e-6) << d;
  }
  // A zero descriptor map stays zero.
  FloatTensor zero({1, 64, 3, 4});
  // Dividing by the zero norm would give NaN, which compares unequal to the zeros expected here.
  ASSERT_EQ(Decode(logits, zero), 0);
  for (const item_ak_heatmap_t& map : results[0].ak_result->objs.at(0).heatmaps)
    EXPECT_EQ(std::vector<float>(map.data.get(), map.data.get() + 64),
              std::vector<float>(64, 0.0f));
}

// Descriptors that vary from cell to cell: each point reads the resized
// map at its own pixel.
TEST_F(AlgSuperpointDecodeTest, EachPointReadsTheResizedDescriptorAtItsPixel) {
  SpLogits logits(3, 4);
  logits.Pixel(0, 0, 3.0f);
  logits.Pixel(31, 23, 2.5f);
  logits.Pixel(12, 8, 2.0f);
  FloatTensor descriptors({1, 64, 3, 4});
  // Channels 0 and 1 hold the cell's own column and row, channel 2 a constant. Bilinear blending
  // keeps such ramps linear, so the expected values follow from the coordinates alone.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      descriptors.At(0, 0, y, x) = static_cast<float>(x);
      descriptors.At(0, 1, y, x) = static_cast<float>(y);
      descriptors.At(0, 2, y, x) = 1.0f;
    }
  ASSERT_EQ(Decode(logits, descriptors), 0);
  const std::vector<SpPoint> points = Points(0);
  const item_ak_obj_t& object = results[0].ak_result->objs.at(0);
  ASSERT_EQ(points.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Corners aligned: pixel X of 32 sits at X * 3 / 31 of the 4 cells.
    const double cx = points[i].x * 3.0 / 31.0, cy = points[i].y * 2.0 / 23.0;
    // Pixel (31, 23) reaches the last cell, cx = 3 and cy = 2, so the norm is sqrt(14) and the
    // values are about 0.802, 0.535 and 0.267.
    const double norm = std::sqrt(cx * cx + cy * cy + 1.0);
    EXPECT_NEAR(object.heatmaps[i].data.get()[0], cx / norm, 1e-5) << i;
    EXPECT_NEAR(object.heatmaps[i].data.get()[1], cy / norm, 1e-5) << i;
    EXPECT_NEAR(object.heatmaps[i].data.get()[2], 1.0 / norm, 1e-5) << i;
  }
}

TEST_F(AlgSuperpointDecodeTest, TheDescriptorOutputMayComeFirst) {
  SpLogits logits(3, 4);
  logits.Pixel(4, 4, 2.0f);
  logits.Pixel(20, 12, 3.0f);
  FloatTensor descriptors({1, 64, 3, 4});
  ConstantDescriptors(descriptors, 1.0f);
  ASSERT_EQ(Decode(logits, descriptors, false), 0);
  const std::vector<SpPoint> detector_first = Points(0);
  ASSERT_EQ(Decode(logits, descriptors, true), 0);
  ExpectPoints(Points(0), detector_first);
  EXPECT_EQ(detector_first.size(), 2u);
}

// More than 1000 separated peaks (every second row and column of an 80 x
// 80 input): exactly 1000 points, the strongest first.
TEST_F(AlgSuperpointTest, AtMostAThousandPointsTheStrongestFirst) {
  Read(R"({"feats_shape": [1, 65, 10, 10]})");
  SpLogits logits(10, 10);
  int peaks = 0;
  // Stops at 1200 of the 1600 possible positions. 37 and 1200 share no factor, so peaks * 37 %
  // 1200 takes each value from 0 to 1199 once and the logits all differ. 1200 candidates stay
  // under the limit of 2048 and peaks two apart are not neighbours, so the cap of 1000 alone
  // decides the count.
  for (int y = 0; y < 80 && peaks < 1200; y += 2)
    for (int x = 0; x < 80 && peaks < 1200; x += 2, ++peaks)
      logits.Pixel(x, y, 1.0f + 0.003f * static_cast<float>((peaks * 37) % 1200));
  ASSERT_EQ(peaks, 1200);
  FloatTensor detector({1, 65, 10, 10});
  logits.Fill(detector, 0);
  FloatTensor descriptors({1, 64, 10, 10});
  Expose("det", detector.get());
  Expose("desc", descriptors.get());
  ASSERT_EQ(Run(1), 0);
  const std::vector<SpPoint> points = Points(0);
  ASSERT_EQ(points.size(), 1000u);
  for (size_t i = 1; i < points.size(); ++i) EXPECT_GE(points[i - 1].score, points[i].score);
  ExpectPoints(points, logits.Reference(2048));
}

TEST_F(AlgSuperpointDecodeTest, TheObjectRecordComesFromTheRegionOrTheItemsObject) {
  SpLogits logits(3, 4);
  FloatTensor descriptors({1, 64, 3, 4});
  FloatTensor detector({1, 65, 3, 4});
  logits.Fill(detector, 0);
  Expose("det", detector.get());
  Expose("desc", descriptors.get());
  // Set up by hand, because Run would replace the items and lose the rectangles written below.
  items.assign(1, item_in_t());
  results.assign(1, item_alg_t());
  results[0].item = &items[0];
  struct Case {
    const char* label;
    qvivs_image_rect_t region;
    qvivs_image_rect_t box;
    bool region_written, object_copied;
  };
  // In these cases a zero coordinate rules a rectangle out: the region of the first row has one,
  // and so do the boxes of the first two rows. Where both rectangles are usable, as in the last
  // row, the item's object wins over the region.
  const Case cases[] = {
      {"Neither", {{0, 5}, {9, 9}}, {{3, 3}, {0, 9}}, false, false},
      {"Region", {{1, 5}, {9, 9}}, {{3, 3}, {0, 9}}, true, false},
      {"Object", {{1, 5}, {9, 9}}, {{3, 3}, {8, 9}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    items[0].rect = c.region;
    // The fill has to come before the box, which it would overwrite. Its 0x5A bytes show whether
    // the whole object was copied or just a rectangle written.
    std::memset(&items[0].object, 0x5A, sizeof(items[0].object));
    items[0].object.rect = c.box;
    ASSERT_EQ(alg->PostProcess(results), 0);
    const uint8_t* record = results[0].ak_result->objs.at(0).object;
    std::vector<uint8_t> expected(128, 0);
    if (c.object_copied) {
      std::memcpy(expected.data(), &items[0].object, 128);
    } else if (c.region_written) {
      const int16_t box[4] = {c.region.ul.x, c.region.ul.y, c.region.lr.x, c.region.lr.y};
      std::memcpy(expected.data() + 24, box, 8);
    }
    EXPECT_EQ(std::vector<uint8_t>(record, record + 128), expected);
  }
}

TEST_F(AlgSuperpointDecodeTest, RefusedOutputsFailWithTheirLine) {
  FloatTensor detector({2, 65, 3, 4});
  FloatTensor descriptors({2, 64, 3, 4});
  FloatTensor wide({2, 64, 3, 5});
  FloatTensor short_batch({1, 64, 3, 4});
  struct Case {
    const char* label;
    std::vector<std::pair<qvop_matrix_t, int32_t>> outputs;
    size_t entries;
    int32_t code;
    std::string message;
  };
  // A lone output of batch 2 is refused for the number of outputs, a lone output of batch 1 for
  // the odd number of maps. The null matrix is the one case that returns -2; the others return -1.
  const Case cases[] = {
      {"OneOutput", {{detector.get(), 0}}, 2, -1, "batch_vec.size 1 is not 2\n"},
      {"OddMapsFirst",
       {{short_batch.get(), 0}},
       1,
       -1,
       "AlgSUPERPOINT feat_vec.size() 1 not multiple of 2\n"},
      {"Type",
       {{detector.get(), 0}, {descriptors.get(), 1}},
       2,
       -1,
       "output blob type 1 is not NetResultForward!\n"},
      {"NoAddress",
       {{detector.get(), 0}, {nullptr, 0}},
       2,
       -2,
       "QVOP_Matrix_Ptr2 result Failed!\n"},
      {"Batch",
       {{detector.get(), 0}, {short_batch.get(), 0}},
       2,
       -1,
       "batchsize 1 != output size 2\n"},
      {"OtherShape",
       {{detector.get(), 0}, {wide.get(), 0}},
       2,
       -1,
       "feature maps (65, 3, 4) and (64, 3, 5) do not fit (65, 3, 4) and (64, 3, 4)!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->output_names.clear();
    for (size_t i = 0; i < c.outputs.size(); ++i)
      Expose("o" + std::to_string(i), c.outputs[i].first, c.outputs[i].second);
    EXPECT_EQ(Run(c.entries), c.code);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.message}}));
    // A refusal still leaves a result in each entry, but without objects, so no half-decoded
    // points remain.
    for (const item_alg_t& entry : results) {
      ASSERT_TRUE(entry.ak_result);
      EXPECT_TRUE(entry.ak_result->objs.empty());
    }
  }
}

// The descriptors of random maps against the whole map enlarged by an
// algorithm utility of the same platform and read at each point: the same
// bits, with the plain unit alone and with the chip's vector unit.
TEST_F(AlgSuperpointTest, DescriptorsMatchTheWholeEnlargedMap) {
  struct Platform {
    const char* label;
    int32_t type;
    AlgSUPERPOINT::Blend blend;
  };
  const Platform platforms[] = {{"Plain", 0, AlgSUPERPOINT::Blend::kFused},
                                {"Chip", 39, AlgSUPERPOINT::Blend::kPaired}};
  std::mt19937 random(211);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> logit(-4.0f, 4.0f);
  for (const Platform& platform : platforms) {
    SCOPED_TRACE(platform.label);
    qvop_nnx_platform_config_t config;
    std::memset(&config, 0, sizeof(config));
    config.size = sizeof(config);
    config.platform_type = platform.type;
    // The utility below gets this same configuration; equal bits can be expected only when both
    // sides work for one platform.
    ASSERT_EQ(model->Load({}, &config), 0);
    qvivs_alg_utils_create_param_tag param;
    std::memset(&param, 0, sizeof(param));
    param.platform_config = &config;
    param.name = "superpoint_test";
    void* utils = nullptr;
    ASSERT_EQ(QVIVS_ALG_Utils_Create(&utils, &param), 0);
    // Declared after config and inside the loop, so the utility is destroyed before the
    // configuration it was given and before TearDown shuts the SDK down.
    std::unique_ptr<void, int (*)(void*)> owned(utils, QVIVS_ALG_Utils_Destroy);
    // Cells (rows, columns): uneven sides, one-cell sides, a wide map.
    const std::pair<int, int> shapes[] = {{5, 7}, {1, 3}, {4, 1}, {1, 1}, {9, 20}};
    for (const auto& shape : shapes) {
      const int rows = shape.first, cols = shape.second, height = 8 * rows, width = 8 * cols;
      SCOPED_TRACE(testing::Message() << rows << " x " << cols);
      alg = std::make_unique<AlgSUPERPOINT>();
      alg->SetModel(model);
      Read(
          ("{\"feats_shape\": [1, 65, " + std::to_string(rows) + ", " + std::to_string(cols) + "]}")
              .c_str());
      TakeLines();
      // Without this check, both platforms could choose the same blend and one path would go
      // untested unnoticed.
      EXPECT_EQ(alg->blend(), platform.blend);
      FloatTensor detector({1, 65, rows, cols});
      FloatTensor descriptors({1, 64, rows, cols});
      for (int k = 0; k < 65; ++k)
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < cols; ++x) {
            detector.At(0, k, y, x) = logit(random);
            if (k < 64) descriptors.At(0, k, y, x) = normal(random);
          }
      // The last shape's tensors are gone by now; the same two names get new matrices before Run
      // reads them.
      model->output_names.clear();
      Expose("det", detector.get());
      Expose("desc", descriptors.get());
      ASSERT_EQ(Run(1), 0);

      FloatTensor whole({1, 64, height, width});
      qvivs_alg_utils_interpolate_param_tag interpolate;
      std::memset(&interpolate, 0, sizeof(interpolate));
      interpolate.scale = 8.0f;
      interpolate.interp_method = QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR;
      interpolate.align_corners = 1;
      interpolate.align_mode = 1;
      void* from[1] = {descriptors.get()};
      void* to[1] = {whole.get()};
      ASSERT_EQ(QVIVS_ALG_Utils_InterPolate(utils, from, 1, to, &interpolate), 0);

      // The number of points is checked as well, so the comparison cannot pass on a mere handful:
      // 5 x 7 cells need 40 * 56 / 9 = 248, one cell needs 7, and 9 x 20 cells are held to 300
      // instead of 1280.
      const std::vector<SpPoint> points = Points(0);
      const item_ak_obj_t& object = results[0].ak_result->objs.at(0);
      ASSERT_EQ(object.heatmaps.size(), points.size());
      // Points spread over most rows and columns of the picture.
      EXPECT_GE(points.size(), std::min<size_t>(static_cast<size_t>(height * width / 9), 300));
      for (size_t i = 0; i < points.size(); ++i) {
        std::vector<float> want(64);
        double sum = 0.0;
        for (int d = 0; d < 64; ++d) {
          want[d] = whole.At(0, d, points[i].y, points[i].x);
          sum += static_cast<double>(want[d]) * want[d];
        }
        // Summed in double, rounded once to float, then divided in float: the comparison is bit
        // for bit, so rounding at another step could break it.
        const float norm = static_cast<float>(std::sqrt(sum));
        for (float& v : want) v /= norm;
        const float* got = object.heatmaps[i].data.get();
        ASSERT_EQ(std::memcmp(got, want.data(), 64 * sizeof(float)), 0)
            << "point " << i << " at (" << points[i].x << ", " << points[i].y << "): " << got[0]
            << " against " << want[0];
      }
    }
  }
}

// The cast gives null for a null pointer as well as for another type, so the one check covers an
// unknown name and a wrong class.
TEST(AlgSuperpointRegistryTest, IsCreatedByName) {
  auto made = CreateOperatorInstance<AlgBASE>("AlgSUPERPOINT", nullptr);
  EXPECT_NE(dynamic_cast<AlgSUPERPOINT*>(made.get()), nullptr);
}

}  // namespace alg_superpoint_test
