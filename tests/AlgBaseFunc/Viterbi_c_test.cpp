// The plain unit's Viterbi decoding against enumeration of every path,
// ties, scores that never win, lengths outside 1..T, batches and the
// scratch buffer.
#include "algutils/Viterbi_c.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvivs_sdk_utils_mem.h"
#include "tensor_fixture.h"

namespace viterbi_test {

using namespace tensor_test;

constexpr int kUntouched = -9;

// A model of K tags and a batch of sequences, all as flat arrays.
struct Problem {
  int tags = 0;
  int steps = 0;  // T
  std::vector<float> net, start, end;
  std::vector<float> emissions;  // B x T x K
  std::vector<int32_t> lengths;  // B
  int Batch() const { return static_cast<int>(lengths.size()); }
  float Emission(int b, int t, int k) const {
    return emissions[static_cast<size_t>((b * steps + t) * tags + k)];
  }
};

// A path's score summed in the order of the recursion, so equal paths give
// bit-equal floats.
float PathScore(const Problem& p, int b, const std::vector<int>& path) {
  float score = p.start[path[0]] + p.Emission(b, 0, path[0]);
  for (size_t t = 1; t < path.size(); ++t) {
    score = score + p.net[static_cast<size_t>(path[t - 1] * p.tags + path[t])];
    score = score + p.Emission(b, static_cast<int>(t), path[t]);
  }
  return p.end[path.back()] + score;
}

// The best score over all K^L paths of sequence b.
float BestScore(const Problem& p, int b, int length) {
  std::vector<int> path(static_cast<size_t>(length), 0);
  float best = -INFINITY;
  for (;;) {
    best = fmaxf(best, PathScore(p, b, path));
    int t = length - 1;
    while (t >= 0 && ++path[static_cast<size_t>(t)] == p.tags) path[static_cast<size_t>(t--)] = 0;
    if (t < 0) return best;
  }
}

class ViterbiTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  struct Run {
    Tensor src, len, net, start, end, dst;
  };
  Tensor Floats(const std::vector<int>& sizes, const std::vector<float>& values) {
    Tensor t = Make(sizes, QVOP_MATRIX_32F);
    memcpy(t.base, values.data(), values.size() * sizeof(float));
    return t;
  }
  // Matrices of the problem; the paths preset to kUntouched.
  Run Prepare(const Problem& p) {
    Run r;
    const int batch = p.Batch();
    r.src = Floats({batch, p.steps, p.tags}, p.emissions);
    r.len = Make({batch}, QVOP_MATRIX_32S);
    memcpy(r.len.base, p.lengths.data(), p.lengths.size() * 4);
    r.net = Floats({p.tags, p.tags}, p.net);
    r.start = Floats({p.tags}, p.start);
    r.end = Floats({p.tags}, p.end);
    r.dst = Make({batch, p.steps}, QVOP_MATRIX_32S);
    for (int i = 0; i < batch * p.steps; ++i)
      reinterpret_cast<int32_t*>(r.dst.base)[i] = kUntouched;
    return r;
  }
  int Decode(const Run& r, void* handle = nullptr) {
    void* src[1] = {r.src.matrix};
    void* len[1] = {r.len.matrix};
    void* dst[1] = {r.dst.matrix};
    return QVIVS_ALG_Utils_NLP_Viterbi(handle != nullptr ? handle : handle_, src, len, r.net.matrix,
                                       r.start.matrix, r.end.matrix, 1, dst);
  }
  static std::vector<int> Path(const Run& r, int b, int steps) {
    const int32_t* row = reinterpret_cast<const int32_t*>(r.dst.base) + b * steps;
    return std::vector<int>(row, row + steps);
  }
  // Every sequence: the decoded positions score the best of all paths, the
  // rest keep their values.
  static void ExpectBestPaths(const Problem& p, const Run& r) {
    for (int b = 0; b < p.Batch(); ++b) {
      SCOPED_TRACE("sequence " + std::to_string(b));
      const int length = std::min(p.lengths[static_cast<size_t>(b)], p.steps);
      const std::vector<int> path = Path(r, b, p.steps);
      for (int t = std::max(length, 0); t < p.steps; ++t)
        EXPECT_EQ(path[static_cast<size_t>(t)], kUntouched) << "position " << t;
      if (length <= 0) continue;
      const std::vector<int> decoded(path.begin(), path.begin() + length);
      for (int tag : decoded) ASSERT_TRUE(tag >= 0 && tag < p.tags) << tag;
      EXPECT_EQ(PathScore(p, b, decoded), BestScore(p, b, length));
    }
  }
};

Problem RandomProblem(std::mt19937& rng, int tags, int steps, int batch) {
  std::uniform_real_distribution<float> score(-4.0f, 4.0f);
  Problem p;
  p.tags = tags;
  p.steps = steps;
  auto fill = [&](std::vector<float>& v, size_t n) {
    v.resize(n);
    for (float& x : v) x = score(rng);
  };
  fill(p.net, static_cast<size_t>(tags * tags));
  fill(p.start, static_cast<size_t>(tags));
  fill(p.end, static_cast<size_t>(tags));
  fill(p.emissions, static_cast<size_t>(batch * steps * tags));
  for (int b = 0; b < batch; ++b) p.lengths.push_back(1 + static_cast<int>(rng() % steps));
  return p;
}

TEST_F(ViterbiTest, DecodedPathsScoreTheBestOfEveryPath) {
  const unsigned seed = 6151u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int tags = 1; tags <= 4; ++tags)
    for (int steps = 1; steps <= 5; ++steps) {
      SCOPED_TRACE("K " + std::to_string(tags) + " T " + std::to_string(steps));
      const Problem p = RandomProblem(rng, tags, steps, 3);
      Run r = Prepare(p);
      ASSERT_EQ(Decode(r), 0);
      ExpectBestPaths(p, r);
    }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ViterbiTest, LengthsOutsideOneToTDecodeNothingOrTheWholeRow) {
  std::mt19937 rng(77u);
  Problem p = RandomProblem(rng, 3, 4, 5);
  p.lengths = {0, -3, 9, 4, 2};
  Run r = Prepare(p);
  ASSERT_EQ(Decode(r), 0);
  ExpectBestPaths(p, r);
  EXPECT_EQ(Path(r, 0, 4), std::vector<int>(4, kUntouched));
  EXPECT_EQ(Path(r, 1, 4), std::vector<int>(4, kUntouched));
}

// Small hand-made models: one table of expected paths.
TEST_F(ViterbiTest, HandMadeModels) {
  const float kNaN = NAN;
  struct Case {
    const char* title;
    Problem problem;
    std::vector<int> expected;  // row 0 of the paths
  };
  const Case cases[] = {
      // end + start + emission: 1, 2 and 2.5.
      {"one position takes end + start + emission",
       {3,
        3,
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 2.5f},
        {1, 0, 0},
        {0, 2, 0, 9, 9, 9, 9, 9, 9},
        {1}},
       {2, kUntouched, kUntouched}},
      // Tags 1 and 2 start equal: every back-pointer takes 1, the final
      // tie takes 0.
      {"ties keep the lower tag",
       {3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 5, 5}, {0, 0, 0}, {0, 0, 0, 0, 0, 0}, {2}},
       {1, 0}},
      {"length 3 in a row of 5",
       {2, 5, {0, 1, 1, 0}, {0, 0}, {0, 0}, {1, 0, 0, 0, 3, 0, 0, 0, 0, 0}, {3}},
       {0, 1, 0, kUntouched, kUntouched}},
      {"one tag: all zeros", {1, 4, {-1}, {3}, {-2}, {5, -7, 2, 0}, {4}}, {0, 0, 0, 0}},
      // Tag 0's start score is not a number: no path starts there.
      {"NaN never wins", {2, 2, {0, 0, 0, 0}, {kNaN, -50}, {0, 0}, {9, 0, 9, 0}, {2}}, {1, 0}},
      // Position 1 scores at most -2147483648 everywhere: its successors'
      // back-pointers repeat the last chosen tag (1), and the final tag is 0.
      {"scores at the floor never win",
       {2, 3, {0, 0, 0, 0}, {0, 0}, {0, 0}, {0, 10, -1e10f, -1e10f, 0, 0}, {3}},
       {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Run r = Prepare(c.problem);
    ASSERT_EQ(Decode(r), 0);
    EXPECT_EQ(Path(r, 0, c.problem.steps), c.expected);
  }
}

TEST_F(ViterbiTest, EachSequenceOfABatchDecodesFromItsOwnOffset) {
  std::mt19937 rng(9u);
  Problem p = RandomProblem(rng, 3, 4, 2);
  p.lengths = {4, 2};
  Run r = Prepare(p);
  ASSERT_EQ(Decode(r), 0);
  ExpectBestPaths(p, r);
  // Several triples in one call share the model.
  Problem q = RandomProblem(rng, 3, 5, 3);
  q.net = p.net;
  q.start = p.start;
  q.end = p.end;
  Run s = Prepare(q);
  Run t = Prepare(p);
  void* src[2] = {s.src.matrix, t.src.matrix};
  void* len[2] = {s.len.matrix, t.len.matrix};
  void* dst[2] = {s.dst.matrix, t.dst.matrix};
  ASSERT_EQ(QVIVS_ALG_Utils_NLP_Viterbi(handle_, src, len, t.net.matrix, t.start.matrix,
                                        t.end.matrix, 2, dst),
            0);
  ExpectBestPaths(q, s);
  ExpectBestPaths(p, t);
}

// On a handle whose memory handle is a 4096-byte pool the scratch buffer
// (rounded to 8192 bytes here) cannot be had: -1 and nothing written.
TEST_F(ViterbiTest, AScratchThatCannotBeHadFails) {
  alignas(64) static uint8_t pool[4096];
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "viterbi_pool");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = pool;
  create.poolSize = sizeof(pool);
  create.devId = -1;
  qvivs_sdk_utils_mem_hdl mem = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&mem, &create), 0);
  {
    qvivs_alg_utils_create_param_tag param = Param(&config_, "viterbi_pool_handle");
    param.mem_handle = mem;
    AlgUtilsPlatform* platform = Create(param);
    ASSERT_NE(platform, nullptr);
    std::mt19937 rng(5u);
    Problem p = RandomProblem(rng, 4, 300, 1);
    Run r = Prepare(p);
    void* src[1] = {r.src.matrix};
    void* len[1] = {r.len.matrix};
    void* dst[1] = {r.dst.matrix};
    EXPECT_EQ(algutils::Viterbi_c(*platform->units()[0], src, len, r.net.matrix, r.start.matrix,
                                  r.end.matrix, 1, dst),
              -1);
    EXPECT_EQ(Path(r, 0, 300), std::vector<int>(300, kUntouched));
    EXPECT_EQ(Destroy(platform), 0);
  }
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(mem), 0);
}

}  // namespace viterbi_test
