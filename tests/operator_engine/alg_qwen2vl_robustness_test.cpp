// The vision-language algorithm on seeded odd inputs: picture sizes (odd,
// tiny, 8 x 4096), regions partly outside, frame rates 0 and negative, both
// modes. Only statuses are looked at; the sanitizers watch the memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/alg_qwen2vl.h"
#include "engine/shared_resource.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qwen2vl_test_support.h"

namespace alg_qwen2vl_robustness_test {

using qwen2vl_test::Picture;
using qwen2vl_test::Trigger;

// Asks twice: the first call, with no rows, gives the number of rows, and the second fills them.
// The sum of the bytes in use lets the test compare the state before and after its rounds.
uint64_t MemoryInUse() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += rows[static_cast<size_t>(i)].usingBytes;
  return total;
}

struct Size {
  int32_t width, height;
};

class AlgQwen2vlRobustnessTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // The odd inputs would log a great deal, and no line is checked here.
    SetLevel(ALG_LOG_SILENT);
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
  }
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }
};

TEST_F(AlgQwen2vlRobustnessTest, SeededPicturesRegionsAndFrameRates) {
  const unsigned seed = 20261213;
  std::mt19937 rng(seed);
  // Gives 0 to count - 1, so count must be at least 1. The distribution's mapping is left to the
  // standard library, so the same seed may give other picks elsewhere.
  auto pick = [&rng](int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng); };
  const Size sizes[] = {{1, 1},    {3, 5},   {27, 29}, {29, 27},   {8, 4096},
                        {4096, 8}, {57, 31}, {2, 2},   {640, 360}, {31, 600}};
  const int32_t spaces[] = {QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_GRAY, QVIVS_COLORSPACE_RGB24};
  // The values lie around multiples of the patch factor 28 and on both sides of zero.
  const int32_t net_maxlens[] = {0, 28, 29, 64, 448, 449, -3};
  const int32_t resized[] = {0, 27, 28, 56, 100, 448};
  // Written with a decimal point because the parameter reader refuses a whole number such as 2 for
  // this key, which would fail the assertion on Read.
  const char* rates[] = {"0.0", "5.0", "-1.0", "0.001"};
  const int32_t fps_words[] = {0, -2500, 2500, 100, -1, 2147483647};
  // Taken before the first round. Model, resource and algorithm are local to a round, so what they
  // allocated must be returned by the end.
  const uint64_t memory_before = MemoryInUse();
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    auto model = std::make_shared<engine_test::FakeModelRunner>();
    auto resource = std::make_shared<SharedResource>(nullptr);
    qwen2vl_test::Probe alg;
    alg.SetSharedResource(resource);
    alg.SetModel(model);
    const int mode = pick(2);
    const std::string params =
        R"({"mode":)" + std::to_string(mode) + R"(,"prompt":"p","resized_width":)" +
        std::to_string(resized[pick(6)]) + R"(,"resized_height":)" +
        std::to_string(resized[pick(6)]) + R"(,"net_maxlen":)" +
        std::to_string(net_maxlens[pick(7)]) + R"(,"catch_frqence":)" + rates[pick(4)] + "}";
    SCOPED_TRACE(params);
    ASSERT_EQ(alg.Read(params), 0);
    const int32_t space = spaces[pick(3)];
    // Twelve frames exceed the queue's limit of 8, so video rounds can reach it.
    const int frames = mode == 1 ? 12 : 3;
    for (int f = 0; f < frames; ++f) {
      Size size = sizes[pick(10)];
      // Video frames mostly keep one size, so that the cache fills.
      if (mode == 1 && pick(4) != 0) size = sizes[round % 10];
      if (space == QVIVS_COLORSPACE_NV12)
        size = {size.width + (size.width & 1), size.height + (size.height & 1)};
      Picture picture(size.width, size.height, space);
      ASSERT_TRUE(picture.made());
      picture.Fill(static_cast<uint8_t>(pick(256)));
      item_in_t item = picture.Item(fps_words[pick(6)], pick(2));
      if (pick(3) != 0) {
        // The first corner lies from 20 before the picture to 19 past its edge. The second may
        // fall up to 5 before the first, so inverted regions occur as well.
        const int x0 = pick(size.width + 40) - 20, y0 = pick(size.height + 40) - 20;
        const int x1 = x0 + pick(size.width + 20) - 5, y1 = y0 + pick(size.height + 20) - 5;
        item.rect = {{static_cast<int16_t>(x0), static_cast<int16_t>(y0)},
                     {static_cast<int16_t>(x1), static_cast<int16_t>(y1)}};
      }
      if (pick(2) == 0) item.custom_data = Trigger(pick(3));
      std::vector<item_in_t> batch{item};
      std::vector<item_alg_t> results(1);
      const int32_t status = alg.Forward(batch, results);
      EXPECT_LE(status, 0);
      EXPECT_LE(alg.catchQueue.size(), 8u);
      // The messages are not cleared between frames, so this covers those of the earlier frames
      // too: one picture and one prompt, with the picture's bytes matching its stated size.
      for (const auto& message : model->chat_messages) {
        ASSERT_EQ(message.contents.size(), 2u);
        EXPECT_EQ(message.contents[0].pixels.size(),
                  static_cast<size_t>(message.contents[0].record.size));
      }
    }
  }
  EXPECT_EQ(MemoryInUse(), memory_before);
}

}  // namespace alg_qwen2vl_robustness_test
