// Random parameter records over valid handles for the geometry, network
// input, detection and language operations: every call must end in 0, -1
// or -2, never in a crash or an out-of-bounds access (the asan build
// watches). Each round starts from a call that passes, then changes a few
// record words, list items and counts at random, so that the records reach
// the deep checks as well as the first ones. Caller-sized arrays always
// match their counts, as a caller's would: lists of num handles, rectangles
// for src_num sources, split and top arrays of split_num entries, anchors
// and box counts of layer_num entries, the colour-conversion record when
// its pointer is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvivs_alg_utils_ops_language.h"

namespace ops_test {
namespace {

// ExpectBothOutcomes needs at least one pass and one refusal per operation out of these rounds, so
// a much smaller number can fail a test although no call misbehaved.
constexpr int kRounds = 400;

// One sequence of draws per test, started from a fixed seed, so the round number in a failure
// message leads back to the same arguments on the same standard library. Adding, removing or
// reordering a draw shifts all the draws after it.
class Rng {
 public:
  explicit Rng(uint32_t seed) : engine_(seed) {}
  // Both ends are included, and lo must not exceed hi, which the distribution requires.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  uint32_t Word() { return static_cast<uint32_t>(engine_()); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  // The list must hold at least one item, since an empty one would ask for Int(0, -1). The
  // reference points into the list and lasts only as long as the item stays there.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Int(0, static_cast<int>(items.size()) - 1))];
  }
  // A 32-bit value: small, at a boundary, or anything.
  uint32_t Value() {
    // A word may land in a signed, unsigned or float field, so one edge serves several meanings:
    // 0xffffffff is -1 in an int32_t field and the largest count in a uint32_t one.
    static const uint32_t kEdges[] = {0u, 1u,          2u,          3u,          4u,
                                      8u, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0x3f800000u};
    // The four kinds are equally likely. In the second, the cast wraps negatives, so -3 becomes
    // 0xfffffffd, which is a huge count to an unsigned field.
    switch (Int(0, 3)) {
      case 0:
        return kEdges[Int(0, sizeof(kEdges) / sizeof(kEdges[0]) - 1)];
      case 1:
        return static_cast<uint32_t>(Int(-3, 64));
      case 2:
        return static_cast<uint32_t>(Int(0, 1100));
      default:
        return Word();
    }
  }
  // Changes up to `count` 32-bit words of a record.
  template <typename Record>
  void Mutate(Record* record, int count) {
    // Whole words keep the write inside the record: a 12-byte record gives word indexes 0 to 2, so
    // offsets 0, 4 and 8, and the last write ends at byte 12.
    static_assert(sizeof(Record) % 4 == 0, "records are 32-bit words");
    // Fewer than `count` words may change, because the same word can be drawn twice or receive the
    // value it already had. A count of 0 leaves the record as it was.
    for (int k = 0; k < count; ++k) {
      const uint32_t word = Value();
      const size_t at = 4 * static_cast<size_t>(Int(0, sizeof(Record) / 4 - 1));
      // Copying bytes avoids writing a field through a pointer of the wrong type. The write
      // ignores field borders, so it can also replace half of a 64-bit pointer; the tests
      // therefore set a record's pointer fields after calling Mutate.
      std::memcpy(reinterpret_cast<unsigned char*>(record) + at, &word, 4);
    }
  }

 private:
  // Each draw advances this state, so Rng is passed by reference; a copy would repeat the same
  // draws.
  std::mt19937 engine_;
};

// SetUp draws from this table by index, so inserting or removing an entry changes the contents of
// pool_ for the same seed.
const int kTypes[] = {QVOP_MATRIX_8U,
                      QVOP_MATRIX_8S,
                      QVOP_MATRIX_16U,
                      QVOP_MATRIX_16S,
                      QVOP_MATRIX_32S,
                      QVOP_MATRIX_32F,
                      QVOP_MATRIX_64F,
                      QVOP_MATRIX_16F,
                      QVOP_MATRIX_8UC2,
                      QVOP_MATRIX_8UC3,
                      QVOP_MATRIX_32SC2,
                      QVOP_MATRIX_32FC2,
                      QVOP_MATRIX_32S_Q12,
                      QVOP_MATRIX_16S | (7 << 12),
                      QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_32F, 3)};

// SetUp fills the pools, the tests swap pool entries into calls that pass, and Expect counts the
// results for ExpectBothOutcomes at the end of a test. GoogleTest builds a new fixture object for
// each test, so pools and counts start afresh and no test depends on another having run.
class RandomOperationRecordsTest
    : public OpsTestOf<Op::WarpAffine, Op::PerspectiveTransform, Op::EstimateTransform,
                       Op::OpticalFlowPyrLK, Op::CnnPreProcess, Op::YoloPostProcess,
                       Op::VL_Fusion_Head, Op::Multiclass_Nms, Op::RoiAlign, Op::TopN,
                       Op::DictCreateFromInt, Op::DictDestroy, Op::DictExtendSpecial,
                       Op::WordInDict, Op::OneHot, Op::Viterbi> {
 protected:
  void SetUp() override {
    OpsFixture::SetUp();
    // This generator is separate from the tests' own, so the pools are built alike for each test,
    // however many draws that test makes later.
    Rng r(20261212);
    // Matrices of every shape the checks ask about, some with steps of
    // their own or an active sub-range.
    for (int i = 0; i < 60; ++i) {
      const int ndims = r.Int(1, 5);
      std::vector<int> sizes;
      // Only the second dimension of a four-dimensional matrix can be large. That lets a random
      // matrix come near channel counts such as the 255 of the detection layers, while the other
      // sides stay at 1 to 6 to save memory.
      for (int d = 0; d < ndims; ++d) sizes.push_back(r.Int(1, d == 1 && ndims == 4 ? 300 : 6));
      void* m = Matrix(sizes, kTypes[r.Int(0, sizeof(kTypes) / sizeof(kTypes[0]) - 1)]);
      // A null result is skipped here; AnyMatrix hands out missing handles at a rate of its own.
      if (m == nullptr) continue;
      // The range starts at index 1 and covers the rest, so 4 rows leave rows 1 to 3 active. A
      // single row would leave a length of 0, hence the test for more than one.
      if (r.Chance(0.15) && sizes[0] > 1) QVOP_Matrix_SetActiveRange(m, 0, 1, sizes[0] - 1);
      pool_.push_back(m);
    }
    for (int i = 0; i < 8; ++i) {
      // Named first because the byte steps below depend on them. The steps place the channels of a
      // pixel side by side although the sizes are in n, c, h, w order: c = 3, h = 2, w = 5 gives
      // steps of 120, 4, 60 and 12 bytes.
      const int c = r.Int(1, 300), h = r.Int(1, 6), w = r.Int(1, 6);
      pool_.push_back(
          Matrix({r.Int(1, 3), c, h, w}, QVOP_MATRIX_32F, {h * w * c * 4, 4, w * c * 4, c * 4}));
    }
    // Rows start 64 bytes apart but hold at most six 4-byte values, 24 bytes, so at least 40 bytes
    // of gap follow each row. Code that takes the rows as contiguous would read the gap.
    for (int i = 0; i < 8; ++i)
      pool_.push_back(Matrix({r.Int(1, 6), r.Int(1, 6)}, QVOP_MATRIX_32S, {64, 4}));
    // The index draw below, Int(0, 10), is tied to these 11 entries and must change with them.
    const int spaces[] = {0, 1, 2, 3, 4, 5, 6, 7, 101, 102, 104};
    for (int i = 0; i < 12; ++i) {
      // Both sides are even, from 2 to 40, so layouts with half-size colour planes get whole plane
      // sizes. A pair of colour space and type that yields no image is left out of the pool.
      void* image = Image(2 * r.Int(1, 20), 2 * r.Int(1, 20), spaces[r.Int(0, 10)],
                          r.Chance(0.8) ? QVOP_MATRIX_8U : QVOP_MATRIX_16U);
      if (image != nullptr) images_pool_.push_back(image);
    }
    // Pick needs a non-empty list. A fatal failure in SetUp also keeps the test body from running.
    ASSERT_FALSE(images_pool_.empty());
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
  }

  // The handle stays in the pool, so one matrix can appear several times in a call, even as source
  // and destination at once.
  void* AnyMatrix(Rng& r) { return r.Chance(0.03) ? nullptr : r.Pick(pool_); }
  // Replaces a few items of a list with any matrix.
  void Shuffle(Rng& r, std::vector<void*>& list, double p) {
    // Each item is drawn for separately, so the chance of an untouched list falls with its length:
    // at p = 0.1 three items all stay in about 73 of 100 rounds (0.9 cubed). The reference is
    // needed to replace the item in place.
    for (auto& m : list)
      if (r.Chance(p)) m = AnyMatrix(r);
  }
  // The handle, rarely missing.
  void* Handle(Rng& r) { return r.Chance(0.02) ? nullptr : handle_; }
  // A count: kept, near a limit, or small.
  uint32_t Count(Rng& r, uint32_t kept, uint32_t limit) {
    // Seven draws in ten keep the count. With a limit of 1024 the second case gives 1025, one past
    // what should be accepted; callers build their lists from the returned value, so 1025 handles
    // really exist.
    switch (r.Int(0, 9)) {
      case 0:
        return 0;
      case 1:
        return limit + 1;
      case 2:
        return static_cast<uint32_t>(r.Int(1, 4));
      default:
        return kept;
    }
  }
  std::vector<void*> Repeat(const std::vector<void*>& items, size_t n) {
    std::vector<void*> list(n);
    // Items are reused in turn, and the modulo needs `items` to be non-empty unless n is 0. With n
    // = 0 the list is empty and its data() may be null, which a count of 0 must tolerate.
    for (size_t i = 0; i < n; ++i) list[i] = items[i % items.size()];
    return list;
  }
  void Expect(int result, const char* what, int round) {
    // A non-fatal check, so the remaining rounds still run and one bad result does not hide
    // others.
    EXPECT_TRUE(result == 0 || result == -1 || result == -2)
        << what << " round " << round << " gave " << result;
    // Slot 0 counts passes and slot 1 any other result. The map creates a zeroed pair the first
    // time a name appears.
    ++outcomes_[what][result == 0 ? 0 : 1];
    // Refused calls leave log lines behind; clearing them here keeps them from piling up over
    // hundreds of rounds.
    ClearLog();
  }
  // Each operation both passed and failed its checks in some rounds.
  void ExpectBothOutcomes(const std::vector<std::string>& names) {
    // A name that Expect never recorded reads as two zeros and fails, so a misspelled name is
    // noticed. For DictDestroy the only random input is the handle, missing 2 times in 100, so
    // about 8 refusals are expected in 400 rounds.
    for (const auto& name : names) {
      EXPECT_GT(outcomes_[name][0], 0) << name << " never dispatched";
      EXPECT_GT(outcomes_[name][1], 0) << name << " never refused";
    }
  }

  // Shared by all rounds of a test. DetectionRecords also changes the active range of matrices in
  // it, and that change stays for the later rounds.
  std::vector<void*> pool_;
  std::vector<void*> images_pool_;
  std::map<std::string, std::array<int, 2>> outcomes_;
  // Passed as means, normalising values, anchors and thresholds. It must hold as many values as an
  // accepted record can make an operation read.
  std::vector<float> floats_ = std::vector<float>(256, 0.5f);
  // Its length bounds the dictionary sizes drawn in LanguageRecords.
  std::vector<int32_t> words_ = std::vector<int32_t>(64, 1);
};

TEST_F(RandomOperationRecordsTest, GeometryRecords) {
  Rng r(1);
  void* img = Matrix({16, 16}, QVOP_MATRIX_8U);
  void* img_half = Matrix({8, 8}, QVOP_MATRIX_8U);
  void* affine = Matrix({2, 3}, QVOP_MATRIX_32F);
  void* points = Matrix({12}, QVOP_MATRIX_32FC2);
  // Tracked points go apart from the points they track.
  void* tracked = Matrix({12}, QVOP_MATRIX_32FC2);
  void* homography = Matrix({3, 3}, QVOP_MATRIX_32F);
  void* status = Matrix({12}, QVOP_MATRIX_8U);
  void* err = Matrix({12}, QVOP_MATRIX_32F);
  // The sides halve from 16 down to 1 over five levels, which covers a maxLevel of 0 to 4. No
  // further halving is possible, so the last slot repeats the 8 x 8 level to hold a valid handle.
  const std::vector<void*> pyramid = {img,
                                      img_half,
                                      Matrix({4, 4}, QVOP_MATRIX_8U),
                                      Matrix({2, 2}, QVOP_MATRIX_8U),
                                      Matrix({1, 1}, QVOP_MATRIX_8U),
                                      img_half};
  for (int round = 0; round < kRounds; ++round) {
    {
      const uint32_t num = Count(r, static_cast<uint32_t>(r.Int(1, 3)), 1024);
      // All three lists are sized after Count has chosen num, so even a refused count describes
      // arrays that exist in full.
      std::vector<void*> src = Repeat({img}, num), M = Repeat({affine}, num),
                         dst = Repeat({img_half}, num);
      Shuffle(r, src, 0.1);
      Shuffle(r, M, 0.1);
      Shuffle(r, dst, 0.1);
      qvivs_alg_utils_warp_param_tag ctrl{};
      // Drawing 0 to 2 words leaves the record untouched in about a third of the rounds, which
      // keeps enough calls passing.
      r.Mutate(&ctrl, r.Int(0, 2));
      Expect(QVIVS_ALG_Utils_WarpAffine(Handle(r), src.data(), num, M.data(), dst.data(),
                                        r.Chance(0.03) ? nullptr : &ctrl),
             "WarpAffine", round);
    }
    {
      const uint32_t num = Count(r, static_cast<uint32_t>(r.Int(1, 3)), 1024);
      // Source and destination start as the same matrix, so the call that passes works in place.
      std::vector<void*> src = Repeat({points}, num), M = Repeat({homography}, num),
                         dst = Repeat({points}, num);
      Shuffle(r, src, 0.15);
      Shuffle(r, M, 0.15);
      Shuffle(r, dst, 0.15);
      Expect(QVIVS_ALG_Utils_PerspectiveTransform(Handle(r), src.data(), num, M.data(), dst.data()),
             "PerspectiveTransform", round);
    }
    {
      qvivs_alg_utils_estimate_transform_param_tag param{};
      param.method = 1;
      param.confidence = 0.9f;
      r.Mutate(&param, r.Int(0, 2));
      // The optional status is missing in half the rounds, and the loop below may still replace
      // that null, so it is tried as absent, fitting and unfitting.
      void* args[] = {points, points, r.Chance(0.5) ? nullptr : status, homography};
      for (auto& m : args)
        if (r.Chance(0.1)) m = AnyMatrix(r);
      Expect(QVIVS_ALG_Utils_EstimateTransform(Handle(r), args[0], args[1], args[2], args[3],
                                               r.Chance(0.03) ? nullptr : &param),
             "EstimateTransform", round);
    }
    {
      // Lists of QVIVS_ALG_UTILS_PYRLK_MAX_LEVEL + 1 levels: whatever
      // maxLevel passes its check, the lists hold it.
      std::vector<void*> prev = pyramid;
      // Copies are made each round so that replaced levels do not carry over into the next one.
      std::vector<void*> next = pyramid;
      Shuffle(r, prev, 0.05);
      Shuffle(r, next, 0.05);
      qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl{};
      ctrl.winSizeX = 5;
      ctrl.winSizeY = 7;
      ctrl.maxLevel = static_cast<uint32_t>(r.Int(0, 4));
      ctrl.pyramidGiven = r.Int(0, 1);
      r.Mutate(&ctrl, r.Int(0, 2));
      void* args[] = {points, tracked, status, r.Chance(0.5) ? nullptr : err};
      for (auto& m : args)
        if (r.Chance(0.05)) m = AnyMatrix(r);
      Expect(QVIVS_ALG_Utils_OpticalFlowPyrLK(Handle(r), prev.data(), next.data(), args[0], args[1],
                                              args[2], args[3], r.Chance(0.03) ? nullptr : &ctrl),
             "OpticalFlowPyrLK", round);
    }
  }
  ExpectBothOutcomes(
      {"WarpAffine", "PerspectiveTransform", "EstimateTransform", "OpticalFlowPyrLK"});
}

TEST_F(RandomOperationRecordsTest, NetworkInputRecords) {
  Rng r(2);
  void* source = Image(64, 48);
  struct Layout {
    int32_t cs;
    int32_t kind;
    std::vector<std::vector<int>> planes;  // one: a single matrix
    int type;
  };
  // The rows pair a colour space with planes that fit it. The single-matrix YUV420SP row has 24
  // lines because 16 lines of luma are followed by 8 of half-height chroma; the next row holds the
  // same data as two matrices.
  const Layout layouts[] = {
      {QVOP_IVS_COLORSPACE_RGBP, CNN_PREPROCESS_DEST_FLOAT32, {{4, 3, 16, 16}}, QVOP_MATRIX_32F},
      {QVOP_IVS_COLORSPACE_RGB, CNN_PREPROCESS_DEST_INT8, {{4, 1, 16, 16}}, QVOP_MATRIX_8UC3},
      {QVOP_IVS_COLORSPACE_YUV420SP, CNN_PREPROCESS_DEST_INT8, {{4, 1, 24, 16}}, QVOP_MATRIX_8U},
      {QVOP_IVS_COLORSPACE_YUV420SP,
       CNN_PREPROCESS_DEST_INT8,
       {{4, 1, 16, 16}, {4, 1, 8, 16}},
       QVOP_MATRIX_8U},
      {QVOP_IVS_COLORSPACE_YUV420,
       CNN_PREPROCESS_DEST_INT8,
       {{4, 1, 16, 16}, {4, 1, 8, 8}, {4, 1, 8, 8}},
       QVOP_MATRIX_8U},
      {QVOP_IVS_COLORSPACE_BGRP, CNN_PREPROCESS_DEST_Q12, {{2, 3, 2, 16, 16}}, QVOP_MATRIX_32S_Q12},
  };
  // The destinations are created once, in the order of `layouts`, so one index selects both the
  // layout and its planes.
  std::vector<std::vector<void*>> dsts;
  for (const Layout& layout : layouts) {
    std::vector<void*> planes;
    for (const auto& sizes : layout.planes) planes.push_back(Matrix(sizes, layout.type));
    dsts.push_back(planes);
  }
  std::vector<int32_t> csc(32, 0);
  // The rounds are spread over six layouts, so twice as many leave about 133 for each.
  for (int round = 0; round < kRounds * 2; ++round) {
    const size_t which = static_cast<size_t>(r.Int(0, sizeof(layouts) / sizeof(layouts[0]) - 1));
    const Layout& layout = layouts[which];
    // A copy, because the list is lengthened and shuffled below while dsts must keep the fitting
    // planes.
    std::vector<void*> planes = dsts[which];
    const uint32_t src_num = Count(r, static_cast<uint32_t>(r.Int(1, 4)), 512);
    std::vector<void*> images(src_num, source);
    for (auto& image : images)
      if (r.Chance(0.05)) image = r.Chance(0.1) ? nullptr : r.Pick(images_pool_);
    // Two rectangles per source, plus one so that the array is not empty when src_num is 0.
    std::vector<QVOP_Rect_t> rects(2 * src_num + 1);
    for (auto& rect : rects) {
      // The corners cannot cross, since the upper left ends at 8 and the lower right starts at 9,
      // and 40 lies inside the 64 x 48 source. The rare change below breaks this: -2 lies left of
      // any upper left corner and 70 beyond the width.
      rect = {{r.Int(0, 8), r.Int(0, 8)}, {r.Int(9, 40), r.Int(9, 40)}};
      if (r.Chance(0.05)) rect.lr.x = r.Int(-2, 70);
    }
    qvivs_alg_utils_cnnpre_param_tag ctrl{};
    ctrl.dst_cs = layout.cs;
    ctrl.dst_rect_flag = static_cast<uint32_t>(r.Int(0, 2));
    // Zero announces a single matrix and any other value a list, so the three-plane YUV420 layout
    // gives 3. The form of `dst` below follows the same rule.
    ctrl.dst_matrix_num = planes.size() > 1 ? static_cast<uint32_t>(planes.size()) : 0;
    r.Mutate(&ctrl, r.Int(0, 1));
    // The list always holds dst_matrix_num planes.
    if (ctrl.dst_matrix_num > 4) ctrl.dst_matrix_num = static_cast<uint32_t>(planes.size());
    while (planes.size() < std::max<size_t>(ctrl.dst_matrix_num, 1)) planes.push_back(AnyMatrix(r));
    Shuffle(r, planes, 0.05);
    // The argument has two meanings: a matrix handle when the count is 0, otherwise the address of
    // a list of handles. It is chosen after Mutate so that it agrees with the final count;
    // planes[0] exists because the list was filled to at least one entry.
    void* dst = ctrl.dst_matrix_num != 0 ? static_cast<void*>(planes.data()) : planes[0];
    CNNPreProcessParam param{};
    param.size = sizeof(param);
    param.dest_data_type = layout.kind;
    r.Mutate(&param, r.Int(0, 1));
    // The pointers are set after Mutate, which could have overwritten them with random words.
    param.mean = floats_.data();
    param.normalize_value = floats_.data();
    param.reserved_ptr = nullptr;
    // All the words are rewritten each round, so nothing carries over. Most stay 0 so that a
    // record with a conversion still has a fair chance of passing.
    for (auto& word : csc) word = r.Chance(0.8) ? 0 : r.Int(-1, 3);
    param.csc_param = r.Chance(0.5) ? csc.data() : nullptr;
    Expect(QVIVS_ALG_Utils_CnnPreProcess(Handle(r), images.data(),
                                         r.Chance(0.2) ? nullptr : rects.data(), src_num, dst,
                                         r.Chance(0.03) ? nullptr : &param, &ctrl),
           "CnnPreProcess", round);
  }
  ExpectBothOutcomes({"CnnPreProcess"});
}

TEST_F(RandomOperationRecordsTest, DetectionRecords) {
  Rng r(3);
  // The channel count matches the configuration below: 3 boxes times (4 coordinates + 1 + 80
  // classes) is 255.
  void* layer = Matrix({2, 255, 4, 4}, QVOP_MATRIX_32F);
  // With a batch of 2 and maxObjectNum at 100, 200 rows hold the most objects the starting call
  // can ask for.
  void* yolo_result = Matrix({200, 19}, QVOP_MATRIX_32F);
  void* logits = Matrix({2, 8, 4, 4}, QVOP_MATRIX_32F);
  void* regression = Matrix({2, 4, 4, 4}, QVOP_MATRIX_32F);
  void* anchor = Matrix({4, 16}, QVOP_MATRIX_32F);
  void* fusion_result = Matrix({200, 8}, QVOP_MATRIX_32F);
  void* boxes = Matrix({1, 10, 4}, QVOP_MATRIX_32F);
  void* scores = Matrix({1, 3, 10}, QVOP_MATRIX_32F);
  void* kept = Matrix({10, 6}, QVOP_MATRIX_32F);
  void* index = Matrix({10}, QVOP_MATRIX_32S);
  void* features = Matrix({1, 4, 8, 8}, QVOP_MATRIX_32F);
  void* regions = Matrix({3, 5}, QVOP_MATRIX_32F);
  void* pooled = Matrix({3, 4, 2, 2}, QVOP_MATRIX_32F);
  void* similarities = Matrix({2, 12}, QVOP_MATRIX_32F);
  void* top_rows = Matrix({8, 12}, QVOP_MATRIX_32F);
  // Three boxes per cell for up to eight layers.
  void* counts = Matrix({8}, QVOP_MATRIX_32S);
  ASSERT_EQ(QVOP_Matrix_Write(counts), 0);
  const int origin[5] = {};
  auto* count_words = static_cast<int32_t*>(QVOP_Matrix_Ptr2(counts, origin));
  ASSERT_NE(count_words, nullptr);
  std::fill(count_words, count_words + 8, 3);
  for (int round = 0; round < kRounds; ++round) {
    {
      const uint32_t layer_num = Count(r, static_cast<uint32_t>(r.Int(1, 3)), 32);
      std::vector<void*> layers = Repeat({layer}, layer_num);
      Shuffle(r, layers, 0.05);
      std::vector<const void*> bias(layer_num, floats_.data());
      for (auto& b : bias)
        if (r.Chance(0.03)) b = nullptr;
      std::vector<uint32_t> numboxes(layer_num, 3);
      for (auto& n : numboxes)
        if (r.Chance(0.05)) n = r.Value();
      qvivs_alg_utils_yolopost_config_tag config{};
      config.proc_type = QVIVS_ALG_UTILS_YOLOPOST_YoloV5;
      config.coords = 4;
      config.classes = 80;
      config.orig_width = config.orig_height = config.net_width = config.net_height = 320;
      config.maxObjectNum = 100;
      // Mutate comes before the threshold pointers are set, so random words reach the numbers
      // while the pointers stay usable.
      r.Mutate(&config, r.Int(0, 2));
      config.nms_thresh = floats_.data();
      config.thresh = r.Chance(0.03) ? nullptr : floats_.data();
      // Input form 2: the counts in a matrix, often of the wrong shape.
      const void* numboxes_t = numboxes.data();
      // numboxes_t is an untyped pointer and input_form tells how to read it, so this branch sets
      // both together, after Mutate.
      if (r.Chance(0.3)) {
        config.input_form = QVIVS_ALG_UTILS_YOLOPOST_INPUT_MATRIX;
        numboxes_t = r.Chance(0.5) ? counts : AnyMatrix(r);
      }
      Expect(
          QVIVS_ALG_Utils_YoloPostProcess(Handle(r), &config, layers.data(), bias.data(), layer_num,
                                          numboxes_t, r.Chance(0.9) ? yolo_result : AnyMatrix(r)),
          "YoloPostProcess", round);
    }
    {
      const uint32_t layer_num = Count(r, static_cast<uint32_t>(r.Int(1, 3)), 32);
      std::vector<void*> l = Repeat({logits}, layer_num), b = Repeat({regression}, layer_num),
                         a = Repeat({anchor}, layer_num);
      Shuffle(r, l, 0.05);
      Shuffle(r, b, 0.05);
      Shuffle(r, a, 0.05);
      qvivs_alg_utils_vl_fusion_head_config_tag config{};
      config.classes = 8;
      config.orig_width = config.orig_height = config.net_width = config.net_height = 320;
      config.maxObjectNum = 100;
      r.Mutate(&config, r.Int(0, 2));
      // The optional pointers are cleared and thresh is set after Mutate, for the same reason as
      // in the block above. Here thresh receives a matrix handle, not an array of floats.
      config.prompt_map = nullptr;
      config.nms_class = nullptr;
      config.thresh = r.Chance(0.03) ? nullptr : anchor;
      Expect(QVIVS_ALG_Utils_VL_Fusion_Head(Handle(r), &config, l.data(), nullptr, b.data(),
                                            nullptr, a.data(), layer_num,
                                            r.Chance(0.9) ? fusion_result : AnyMatrix(r)),
             "VL_Fusion_Head", round);
    }
    {
      std::vector<void*> src = {boxes, scores};
      Shuffle(r, src, 0.1);
      qvivs_alg_utils_multiclass_nms_param_tag param{};
      param.output_index = static_cast<uint32_t>(r.Int(0, 1));
      r.Mutate(&param, r.Int(0, 2));
      Expect(
          QVIVS_ALG_Utils_Multiclass_Nms(Handle(r), src.data(), r.Chance(0.9) ? kept : AnyMatrix(r),
                                         r.Chance(0.9) ? index : AnyMatrix(r), &param),
          "Multiclass_Nms", round);
    }
    {
      std::vector<void*> src = {features, regions};
      Shuffle(r, src, 0.1);
      // The first two values ask for 2 x 2 cells and so fit `pooled`, whose other sizes follow
      // from 3 regions and 4 feature channels.
      qvivs_alg_utils_roialign_param_tag param = {2, 2, 0.5f, 0};
      r.Mutate(&param, r.Int(0, 2));
      Expect(QVIVS_ALG_Utils_RoiAlign(Handle(r), src.data(), r.Chance(0.9) ? pooled : AnyMatrix(r),
                                      &param),
             "RoiAlign", round);
    }
    {
      const uint32_t in_num = Count(r, static_cast<uint32_t>(r.Int(1, 2)), 1024);
      const uint32_t split_num = Count(r, static_cast<uint32_t>(r.Int(0, 3)), 1024);
      std::vector<void*> in = Repeat({similarities}, in_num);
      Shuffle(r, in, 0.05);
      std::vector<int32_t> split(split_num, 1);
      for (auto& s : split)
        if (r.Chance(0.1)) s = static_cast<int32_t>(r.Value());
      // One entry remains even when split_num is 0, so the call without splits still passes a
      // usable top array.
      std::vector<uint32_t> top(std::max<uint32_t>(split_num, 1), 2);
      for (auto& t : top)
        if (r.Chance(0.1)) t = r.Value();
      std::vector<float> thresholds(top.size(), 0.1f);
      Expect(QVIVS_ALG_Utils_TopN_process(
                 Handle(r), in.data(), in_num, split_num, r.Chance(0.05) ? nullptr : split.data(),
                 r.Chance(0.03) ? nullptr : top.data(), r.Chance(0.5) ? nullptr : thresholds.data(),
                 r.Chance(0.9) ? top_rows : AnyMatrix(r)),
             "TopN_process", round);
    }
    {
      uint32_t count = 0;
      float* values = nullptr;
      int32_t* indexes = nullptr;
      void* rows = r.Chance(0.5) ? top_rows : AnyMatrix(r);
      // The null test comes first because the range functions take the handle. The new length is 0
      // to 3 and is cut to the size of dimension 0. It stays on the matrix, so later rounds of
      // TopN_process see top_rows with that range.
      if (rows != nullptr && r.Chance(0.5) && QVOP_Matrix_Ndims(rows) > 0)
        QVOP_Matrix_SetActiveRange(rows, 0, 0, std::min(r.Int(0, 3), QVOP_Matrix_Size(rows, 0)));
      Expect(
          QVIVS_ALG_Utils_TopN_result(rows, r.Int(-1, 1), r.Int(-1, 1), &count, &values, &indexes),
          "TopN_result", round);
    }
  }
  // TopN_result is left out: its return codes are checked in each round, but it need not show both
  // outcomes.
  ExpectBothOutcomes(
      {"YoloPostProcess", "VL_Fusion_Head", "Multiclass_Nms", "RoiAlign", "TopN_process"});
}

TEST_F(RandomOperationRecordsTest, LanguageRecords) {
  Rng r(4);
  void* tokens = Matrix({2, 16}, QVOP_MATRIX_32S);
  void* lengths = Matrix({2}, QVOP_MATRIX_32S);
  void* expanded = Matrix({2, 16, 5}, QVOP_MATRIX_32S);
  void* emissions = Matrix({2, 16, 5}, QVOP_MATRIX_32F);
  void* transitions = Matrix({5, 5}, QVOP_MATRIX_32F);
  void* edges = Matrix({5}, QVOP_MATRIX_32F);
  for (int round = 0; round < kRounds; ++round) {
    // Sizes of 0 and below are drawn to be refused. The upper end is cut to the length of words_,
    // so an accepted size stays inside the array.
    const int32_t size = std::min<int32_t>(r.Int(-2, 64), static_cast<int32_t>(words_.size()));
    Expect(QVIVS_ALG_Utils_NLP_DictCreateFromInt(Handle(r),
                                                 r.Chance(0.05) ? nullptr : words_.data(), size),
           "DictCreateFromInt", round);
    Expect(QVIVS_ALG_Utils_NLP_DictExtendSpecial(Handle(r),
                                                 r.Chance(0.05) ? nullptr : words_.data(), size),
           "DictExtendSpecial", round);
    // Destroying comes last, after creating and extending on the same handle, which is the order a
    // caller would use.
    Expect(QVIVS_ALG_Utils_NLP_DictDestroy(Handle(r)), "DictDestroy", round);
    const int32_t num = r.Chance(0.1) ? r.Int(-1, 0) : r.Int(1, 3);
    // A num of -1 must not turn into a huge size_t, so the lists are empty for 0 and below while
    // the call still receives the signed num.
    const size_t n = num > 0 ? static_cast<size_t>(num) : 0;
    {
      std::vector<void*> src = Repeat({tokens}, n), len = Repeat({lengths}, n),
                         dst = Repeat({tokens}, n);
      Shuffle(r, src, 0.1);
      Shuffle(r, len, 0.1);
      Shuffle(r, dst, 0.1);
      Expect(QVIVS_ALG_Utils_NLP_WordInDict(Handle(r), src.data(), len.data(), num, dst.data()),
             "WordInDict", round);
    }
    {
      std::vector<void*> src = Repeat({tokens}, n), dst = Repeat({expanded}, n);
      Shuffle(r, src, 0.1);
      Shuffle(r, dst, 0.1);
      Expect(QVIVS_ALG_Utils_NLP_OneHot(Handle(r), src.data(), num, dst.data()), "OneHot", round);
    }
    {
      std::vector<void*> src = Repeat({emissions}, n), len = Repeat({lengths}, n),
                         dst = Repeat({tokens}, n);
      Shuffle(r, src, 0.1);
      Shuffle(r, len, 0.1);
      Shuffle(r, dst, 0.1);
      // The transitions are 5 x 5 and the edges hold 5 values, matching the 5 labels in the last
      // dimension of the emissions. One matrix serves as both edge arguments.
      void* shared[] = {transitions, edges, edges};
      for (auto& m : shared)
        if (r.Chance(0.05)) m = AnyMatrix(r);
      Expect(QVIVS_ALG_Utils_NLP_Viterbi(Handle(r), src.data(), len.data(), shared[0], shared[1],
                                         shared[2], num, dst.data()),
             "Viterbi", round);
    }
  }
  ExpectBothOutcomes(
      {"DictCreateFromInt", "DictExtendSpecial", "DictDestroy", "WordInDict", "OneHot", "Viterbi"});
}

}  // namespace
}  // namespace ops_test
