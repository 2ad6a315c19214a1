// The vision-language algorithm in video mode: the frame cache's sampling
// and replacement, the clip message, and when a clip runs the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_qwen2vl.h"
#include "engine/shared_resource.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qv_test/colour_reference.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qwen2vl_test_support.h"

namespace alg_qwen2vl_video_test {

using engine_test::FakeModelRunner;
using ox_test::LogLine;
using qwen2vl_test::Picture;
using qwen2vl_test::Probe;
using qwen2vl_test::Trigger;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Frame k (1 to 38) is grey with luma 20 + 6 k.
constexpr int kLastFrame = 38;
// Frames 1 to 38 give lumas 26 to 248, all within a byte. Frame 40 would give 260 and wrap to 4,
// so a test that feeds more than 38 distinct frames needs a smaller step.
uint8_t LumaOf(int frame) { return static_cast<uint8_t>(20 + 6 * frame); }

// The frame whose grey the converted byte is, 0 when none is within 1.
int FrameOfGrey(int value) {
  // The search sends each candidate luma through the same reference conversion as the expected
  // colours and compares the red byte, which suits a grey picture. The first match wins: if the
  // greys of two frames convert to nearly the same byte, the lower frame number is returned.
  for (int k = 1; k <= kLastFrame; ++k) {
    const qv_test::RealRgb real =
        qv_test::StandardToRgb(qv_test::ColourStandard::kBt601, LumaOf(k), 128, 128);
    if (std::abs(qv_test::Bt601Byte(real.r) - value) <= 1) return k;
  }
  return 0;
}

// The first query passes no buffer and obtains just the row count, which sizes the vector for the
// second query. The sum of the rows lets a test compare memory held before and after an operation.
uint64_t BytesInUse() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += rows[static_cast<size_t>(i)].usingBytes;
  return total;
}

// Fixture that owns one algorithm, the runner double it talks to and the shared resource. Tests
// push numbered grey frames in with Feed and recognise them again by their grey, either in the
// cache (QueuedFrames) or in the clip handed to the runner (LastClipFrames).
class AlgQwen2vlVideoTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource_ = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource_->GetAlgUtilHandle(), nullptr);
    alg_ = std::make_unique<Probe>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
  }
  void TearDown() override {
    // The algorithm goes first because it uses the runner and the shared resource. All three must
    // be gone before the SDK is shut down.
    alg_.reset();
    model_.reset();
    resource_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // The catch rate is spliced into the JSON as raw text, so a case controls the exact number
  // literal the parser sees, such as 1e-30. A failed assertion here leaves this helper but does
  // not stop the calling test.
  void Configure(const std::string& catch_frqence, int width = 56, int height = 56) {
    ASSERT_EQ(alg_->Read(R"({"mode":1,"prompt":"what happens?","resized_width":)" +
                         std::to_string(width) + R"(,"resized_height":)" + std::to_string(height) +
                         R"(,"catch_frqence":)" + catch_frqence + "}"),
              0);
  }

  // Forward of frame k (grey, kWidth x kHeight unless given).
  int32_t Feed(int frame, int32_t fps = 2500, int32_t video = 0, int32_t trigger = -1,
               int width = kWidth, int height = kHeight) {
    // The picture dies when Feed returns, so a frame seen in the queue or in a later clip must be
    // the algorithm's own copy.
    Picture picture(width, height);
    picture.Nv12(LumaOf(frame));
    std::vector<item_in_t> batch{picture.Item(fps, video)};
    // A trigger of 0 still attaches a record, one that holds 0. The default of -1 attaches none,
    // and the two cases are tested apart.
    if (trigger >= 0) batch[0].custom_data = Trigger(trigger);
    results_.assign(1, item_alg_t());
    return alg_->Forward(batch, results_);
  }

  // The frames of each clip of the last message, by their grey.
  std::vector<int> LastClipFrames() {
    std::vector<int> frames;
    if (model_->chat_messages.empty()) return frames;
    const FakeModelRunner::ChatContent& clip = model_->chat_messages.back().contents.at(0);
    // The grid counts patches of 14 pixels and each pixel has 3 bytes: a 4 x 4 grid gives 56 x 56
    // x 3 = 9408 bytes per frame, so a clip of 75264 bytes splits into 8 frames.
    const size_t frame_bytes =
        static_cast<size_t>(clip.record.grid_height) * 14 * clip.record.grid_width * 14 * 3;
    // A zero grid would make the step 0 and loop forever, hence the check on frame_bytes. An
    // incomplete frame at the end is left out. The first byte of a frame is enough to identify it,
    // since the frame is one flat grey.
    for (size_t at = 0; frame_bytes > 0 && at + frame_bytes <= clip.pixels.size();
         at += frame_bytes) {
      frames.push_back(FrameOfGrey(clip.pixels[at]));
    }
    return frames;
  }

  std::vector<int> QueuedFrames() const {
    std::vector<int> frames;
    // Inverse of LumaOf, for example (56 - 20) / 6 = 6. No tolerance is needed because the queue
    // holds the luma before any colour conversion.
    for (int luma : alg_->QueuedLumas()) frames.push_back((luma - 20) / 6);
    return frames;
  }

  std::shared_ptr<FakeModelRunner> model_ = std::make_shared<FakeModelRunner>();
  std::shared_ptr<SharedResource> resource_;
  std::unique_ptr<Probe> alg_;
  std::vector<item_alg_t> results_;
};

// ---- sampling --------------------------------------------------------------------------

struct SamplingCase {
  // The rate is in hundredths of a frame per second, so 2500 means 25. `frames` is how many frames
  // are fed and `cached` lists the ones expected in the queue, oldest first.
  int32_t fps;
  const char* catch_frqence;
  int frames;
  std::vector<int> cached;
};

TEST_F(AlgQwen2vlVideoTest, FramesAreSampledAtTheCatchRate) {
  // The interval is the whole frame rate divided by the catch rate: 25 / 5.0 = 5 takes frames 1,
  // 6, 11 and 16, and 25 / 2.5 = 10 takes 1, 11 and 21. Each case caches fewer than eight frames,
  // so none of them reaches a clip or a model run.
  const SamplingCase cases[] = {
      {2500, "5.0", 16, {1, 6, 11, 16}},
      {2599, "5.0", 16, {1, 6, 11, 16}},  // 25 whole frames per second
      {2500, "2.5", 21, {1, 11, 21}},
      {2500, "0.0", 5, {1, 2, 3, 4, 5}},
      {400, "5.0", 10, {1}},  // below the catch rate: the first frame only
      {0, "5.0", 6, {1}},
      {-2500, "5.0", 16, {1, 6, 11, 16}},
      {2500, "-25.0", 5, {1, 2, 3, 4, 5}},  // a ratio of -1 takes every frame
      {2500, "1e-30", 4, {1}},              // a ratio beyond int32
  };
  for (const SamplingCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " / " + c.catch_frqence);
    // A new instance per case, since the queue and the frame counter of the previous case would
    // otherwise shift which frames are sampled.
    alg_ = std::make_unique<Probe>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    Configure(c.catch_frqence);
    for (int k = 1; k <= c.frames; ++k) ASSERT_EQ(Feed(k, c.fps), 0) << k;
    EXPECT_EQ(QueuedFrames(), c.cached);
    EXPECT_EQ(alg_->cached_count, static_cast<int32_t>(c.cached.size()));
  }
}

TEST_F(AlgQwen2vlVideoTest, TheFrameCounterCountsSkippedFrames) {
  Configure("5.0");
  // With an interval of 5 the counter is 1 on a sampled frame, climbs to 5 over the skipped ones
  // and returns to 1 on frame 6, the next one sampled.
  const int32_t counters[] = {1, 2, 3, 4, 5, 1, 2};
  for (int k = 1; k <= 7; ++k) {
    ASSERT_EQ(Feed(k), 0);
    EXPECT_EQ(alg_->frame_counter, counters[k - 1]) << k;
  }
}

// ---- the clip ----------------------------------------------------------------------------

TEST_F(AlgQwen2vlVideoTest, TheFirstClipGoesWithTheEighthFrame) {
  Configure("0.0");
  // With a catch rate of 0.0 each frame is sampled, so seven calls leave the cache one short. They
  // must succeed without building a message or running the model.
  for (int k = 1; k <= 7; ++k) {
    ASSERT_EQ(Feed(k), 0);
    EXPECT_TRUE(model_->chat_messages.empty()) << k;
    EXPECT_EQ(model_->runs, 0) << k;
  }
  ASSERT_EQ(Feed(8), 0);
  ASSERT_EQ(model_->chat_messages.size(), 1u);
  // A picture run in video mode runs once the queue is full.
  EXPECT_EQ(model_->runs, 1);
  const FakeModelRunner::ChatMessage& message = model_->chat_messages[0];
  EXPECT_EQ(message.role, "user");
  EXPECT_EQ(message.content_count, 2);
  const FakeModelRunner::ChatContent& clip = message.contents.at(0);
  EXPECT_EQ(clip.type, "video");
  // The record counts 4 where the pixels hold 8 frames, so one counted frame stands for two
  // pictures. The byte size still covers all eight.
  EXPECT_EQ(clip.record.frames, 4);
  EXPECT_EQ(clip.record.size, 8 * 56 * 56 * 3);
  EXPECT_EQ(clip.pixels.size(), 8u * 56 * 56 * 3);
  // 56 pixels divided by the 14 pixel patch.
  EXPECT_EQ(clip.record.grid_height, 4);
  EXPECT_EQ(clip.record.grid_width, 4);
  EXPECT_EQ(clip.record.word8, 4);
  EXPECT_EQ(message.contents.at(1).type, "text");
  EXPECT_EQ(message.contents.at(1).text, "what happens?");
  EXPECT_EQ(LastClipFrames(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(AlgQwen2vlVideoTest, ClipFramesAreConvertedToTheFittedSize) {
  Configure("0.0", 100, 90);
  for (int k = 1; k <= 8; ++k) ASSERT_EQ(Feed(k), 0);
  ASSERT_EQ(model_->chat_messages.size(), 1u);
  const FakeModelRunner::ChatContent& clip = model_->chat_messages[0].contents.at(0);
  // 100 x 90 fits to 84 x 84.
  EXPECT_EQ(clip.record.size, 8 * 84 * 84 * 3);
  // 84 / 14 = 6 patches on each side.
  EXPECT_EQ(clip.record.grid_width, 6);
  EXPECT_EQ(clip.record.grid_height, 6);
  const size_t plane = 84 * 84;
  for (int f = 0; f < 8; ++f) {
    const qv_test::RealRgb real =
        qv_test::StandardToRgb(qv_test::ColourStandard::kBt601, LumaOf(f + 1), 128, 128);
    // Grey has equal red, green and blue, so the green reference serves for all the bytes of a
    // frame, whatever the channel order.
    const int want = qv_test::Bt601Byte(real.g);
    int worst = 0;
    for (size_t i = 0; i < plane * 3; ++i) {
      worst = std::max(worst, std::abs(clip.pixels[f * plane * 3 + i] - want));
    }
    EXPECT_LE(worst, 1) << "frame " << f;
  }
  const std::vector<LogLine> lines = TakeLines();
  const std::vector<LogLine> sizes = {
      {"Info", "--------------input image w 64, h 48\n"},
      {"Info", "--------------input resized w 100, h 90\n"},
      {"Info", "origin:100x90, resized:84x84\n"},
      {"Info", "--------------input resized 28factor w 84, h 84\n"}};
  // Feeding may log other lines earlier, so just the last four are compared. This check must be an
  // assertion that stops the test, because lines.end() - 4 is invalid on a shorter list.
  ASSERT_GE(lines.size(), sizes.size());
  EXPECT_EQ(std::vector<LogLine>(lines.end() - 4, lines.end()), sizes);
}

TEST_F(AlgQwen2vlVideoTest, TheNinthSampledFrameReplacesTheFirst) {
  Configure("0.0");
  for (int k = 1; k <= 9; ++k) ASSERT_EQ(Feed(k), 0);
  // The queue and the clip must agree and both run from oldest to newest, with the replacement
  // placed last.
  EXPECT_EQ(QueuedFrames(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(LastClipFrames(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(alg_->cached_count, 8);
}

TEST_F(AlgQwen2vlVideoTest, OnceFullEveryCallSendsAFreshClip) {
  Configure("5.0");
  for (int k = 1; k <= 36; ++k) ASSERT_EQ(Feed(k), 0);
  // Samples fall on 1, 6, 11 and so on up to 1 + 7 x 5 = 36. Frames 37 and 38 are skipped by the
  // sampling, yet each call sends the same eight cached frames again.
  ASSERT_EQ(model_->chat_messages.size(), 1u);  // frame 36 is the eighth sampled
  ASSERT_EQ(Feed(37), 0);
  ASSERT_EQ(Feed(38), 0);
  EXPECT_EQ(model_->chat_messages.size(), 3u);
  EXPECT_EQ(model_->runs, 3);
  EXPECT_EQ(LastClipFrames(), (std::vector<int>{1, 6, 11, 16, 21, 26, 31, 36}));
}

TEST_F(AlgQwen2vlVideoTest, AFrameOfAnotherSizeIsNotCached) {
  Configure("0.0");
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(Feed(k), 0);
  TakeLines();
  // The records were created for 64 x 48, so a 32 x 32 copy fails. The error is logged but Forward
  // still returns 0, and neither the queue nor the count may change.
  EXPECT_EQ(Feed(4, 2500, 0, -1, 32, 32), 0);
  const std::vector<LogLine> lines = TakeLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogLine("Error", "[CacheImgs] QVIVS_ALG_Utils_ImageCopy Error!\n")),
            lines.end());
  EXPECT_EQ(QueuedFrames(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(alg_->cached_count, 3);
}

// A failed copy into the oldest record keeps that record in the queue, so
// the cache keeps all its records and later frames stay within them.
TEST_F(AlgQwen2vlVideoTest, AFailedCopyKeepsTheOldestRecordQueued) {
  Configure("0.0");
  for (int k = 1; k <= 8; ++k) ASSERT_EQ(Feed(k), 0);
  // The frame is lost but the cache is still full, so this call sends a clip of the eight old
  // frames.
  EXPECT_EQ(Feed(9, 2500, 0, -1, 32, 32), 0);
  EXPECT_EQ(QueuedFrames(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(LastClipFrames(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Nine good frames go once round the eight records and one further, so frame 10 is itself
  // replaced and 11 to 18 remain. A record lost in the failed copy would show up here.
  for (int k = 10; k <= 18; ++k) ASSERT_EQ(Feed(k), 0);
  EXPECT_EQ(QueuedFrames(), (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(LastClipFrames(), (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 18}));
}

// ---- creation of the cache -------------------------------------------------------------

TEST_F(AlgQwen2vlVideoTest, AFailedCacheCreationLeavesNothingAndIsRetried) {
  // Failure at the first, a middle and the last of the eight creations, so that nothing, some or
  // nearly all of the cache has to be released again.
  for (int fail_at : {0, 3, 7}) {
    SCOPED_TRACE(fail_at);
    // Measured before the cache exists, so a record that survives the failed creation, or the
    // reset at the end of the loop, appears as extra bytes.
    const uint64_t before = BytesInUse();
    alg_ = std::make_unique<Probe>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    Configure("0.0");
    alg_->fail_creation_at = fail_at;
    TakeLines();
    ASSERT_EQ(Feed(1), 0);
    const std::vector<LogLine> lines = TakeLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        LogLine("Error", "[CacheImgs] QVIVS_ImageCreateEmpty Error!\n")),
              lines.end());
    // A counter of 0 and an empty queue make the next frame count as the first one again, which is
    // why frame 2 below is both the retry and the first cached frame.
    EXPECT_EQ(alg_->frame_counter, 0);
    EXPECT_TRUE(alg_->catchQueue.empty());
    EXPECT_EQ(BytesInUse(), before);
    ASSERT_EQ(Feed(2), 0);
    // The count runs on across both attempts: fail_at successes, the failure itself, then eight
    // for the retry. With fail_at 3 that is 3 + 1 + 8 = 12.
    EXPECT_EQ(alg_->creations, fail_at + 1 + 8);
    EXPECT_EQ(alg_->frame_counter, 1);
    EXPECT_EQ(QueuedFrames(), std::vector<int>{2});
    alg_.reset();
    EXPECT_EQ(BytesInUse(), before);
  }
}

// ---- video runs ------------------------------------------------------------------------

TEST_F(AlgQwen2vlVideoTest, ATriggerRunsTheClipOnceAtHalfTheCache) {
  Configure("0.0");
  std::vector<int> run_frames;
  for (int k = 1; k <= 26; ++k) {
    // Triggers at frames 1 and 21; frame 5's word comes while one is held;
    // frame 13's record holds 0; the others carry no record.
    const int32_t trigger = k == 1 ? 7 : k == 5 ? 9 : k == 13 ? 0 : k == 21 ? 3 : -1;
    // Comparing the run count before and after each call records exactly which frames ran the
    // model.
    const int runs = model_->runs;
    ASSERT_EQ(Feed(k, 2500, 1, trigger), 0) << k;
    if (model_->runs != runs) run_frames.push_back(k);
    // The word 9 sent with frame 5 must not replace the held 7.
    if (k == 5) {
      EXPECT_EQ(alg_->trigger, 7);
    }
  }
  // Frame 8 fills the cache (step 1); step 4 comes with frame 11.
  EXPECT_EQ(run_frames, (std::vector<int>{11, 24}));
  EXPECT_EQ(alg_->armed, 1);
  EXPECT_EQ(alg_->trigger, 0);
  EXPECT_EQ(alg_->step, 0);
  const FakeModelRunner::ChatContent& clip = model_->chat_messages.back().contents.at(0);
  EXPECT_EQ(clip.type, "video");
  EXPECT_EQ(clip.record.frames, 4);
  EXPECT_EQ(clip.record.size, 8 * 56 * 56 * 3);
}

TEST_F(AlgQwen2vlVideoTest, OnlyJustCachedFramesCountTowardsTheRun) {
  Configure("5.0");
  std::vector<int> run_frames;
  for (int k = 1; k <= 56; ++k) {
    const int runs = model_->runs;
    ASSERT_EQ(Feed(k, 2500, 1, k == 1 ? 5 : -1), 0) << k;
    if (model_->runs != runs) run_frames.push_back(k);
  }
  // The cache is full at frame 36; frames 41, 46 and 51 follow it.
  EXPECT_EQ(run_frames, std::vector<int>{51});
}

TEST_F(AlgQwen2vlVideoTest, AFailedRunReArmsTheVideoRuns) {
  Configure("0.0");
  model_->run_result = -3;
  for (int k = 1; k <= 10; ++k) ASSERT_EQ(Feed(k, 2500, 1, k == 1 ? 7 : -1), 0) << k;
  TakeLines();
  // The fourth step comes here as in the successful case. The runner's code must come back
  // unchanged and the state must be reset as after a good run, or the next trigger could not start
  // a count.
  EXPECT_EQ(Feed(11, 2500, 1), -3);
  std::vector<std::string> errors;
  for (const LogLine& line : TakeLines()) {
    if (line.first == "Error") errors.push_back(line.second);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"model run failed!\n"});
  EXPECT_EQ(alg_->armed, 1);
  EXPECT_EQ(alg_->trigger, 0);
  EXPECT_EQ(alg_->step, 0);
  EXPECT_EQ(model_->runs, 1);
  model_->run_result = 0;
  // The cache is still full, so the trigger with frame 12 counts 12, 13, 14 and 15 as its four
  // steps, and the second run comes with frame 15.
  for (int k = 12; k <= 15; ++k) ASSERT_EQ(Feed(k, 2500, 1, k == 12 ? 7 : -1), 0) << k;
  EXPECT_EQ(model_->runs, 2);
  ASSERT_NE(results_[0].lm_result, nullptr);
}

TEST_F(AlgQwen2vlVideoTest, AClipWithoutAModelIsRefused) {
  Configure("0.0");
  alg_->SetModel(nullptr);
  // Caching does not need the model, so the first seven calls succeed. The missing runner matters
  // once the eighth frame calls for a clip.
  for (int k = 1; k <= 7; ++k) ASSERT_EQ(Feed(k), 0);
  TakeLines();
  EXPECT_EQ(Feed(8), -6);
  std::vector<std::string> errors;
  for (const LogLine& line : TakeLines()) {
    if (line.first == "Error") errors.push_back(line.second);
  }
  // One failure is logged at each level on its way out, innermost first, while the code -6 stays
  // the same.
  EXPECT_EQ(errors,
            (std::vector<std::string>{"[VideoPreProcess] Model is not initialized!\n",
                                      "[PreProcess] VideoPreProcess failed with error code: -6\n",
                                      "alg preprocess failed!\n"}));
}

TEST_F(AlgQwen2vlVideoTest, AnUnfittableClipSizeIsRefused) {
  // Read accepts a size of 0 x 0. The failure comes later, when the full cache is to be converted
  // to that size.
  Configure("0.0", 0, 0);
  for (int k = 1; k <= 7; ++k) ASSERT_EQ(Feed(k), 0);
  TakeLines();
  EXPECT_EQ(Feed(8), -2);
  std::vector<std::string> errors;
  for (const LogLine& line : TakeLines()) {
    if (line.first == "Error") errors.push_back(line.second);
  }
  EXPECT_EQ(errors,
            (std::vector<std::string>{"[VideoPreProcess] QVOP_Matrix_SmartCreate2 Error!\n",
                                      "[PreProcess] VideoPreProcess failed with error code: -2\n",
                                      "alg preprocess failed!\n"}));
  // The failure precedes the message, so the runner must not have received a partial clip.
  EXPECT_TRUE(model_->chat_messages.empty());
}

}  // namespace alg_qwen2vl_video_test
