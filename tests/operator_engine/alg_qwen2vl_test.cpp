// The vision-language algorithm's parameters, patch-grid fitting, picture
// message and Forward checks.
#include "algorithms/alg_qwen2vl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "engine/shared_resource.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qv_test/colour_reference.h"
#include "qvivs_sdk.h"
#include "qwen2vl_test_support.h"

namespace alg_qwen2vl_test {

using engine_test::FakeModelRunner;
using ox_test::LogLine;
using qwen2vl_test::Picture;
using qwen2vl_test::Probe;

// Gives a Probe its resource and a fake model. The fake records the chat messages and counts the
// runs, so a test can see how far a Forward call got.
class AlgQwen2vlTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource_ = std::make_shared<SharedResource>(nullptr);
    alg_ = std::make_unique<Probe>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
  }
  // The algorithm goes first, as it was given both the model and the resource. They are then
  // released in turn, before the SDK is shut down.
  void TearDown() override {
    alg_.reset();
    model_.reset();
    resource_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }

  // PreProcess of one item.
  int32_t SendPicture(const item_in_t& item) {
    // Stops after the message has been handed to the model, so the model is not run and no result
    // is made.
    std::vector<item_in_t> batch{item};
    return alg_->PreProcess(batch);
  }

  std::shared_ptr<FakeModelRunner> model_ = std::make_shared<FakeModelRunner>();
  std::shared_ptr<SharedResource> resource_;
  std::unique_ptr<Probe> alg_;
};

// ---- ReadParams -------------------------------------------------------------------

struct ParamsCase {
  // The expected fields after a failure tell where the reading stopped: keys before the bad one
  // hold their values, later ones their defaults.
  const char* json;
  int32_t result;
  std::vector<LogLine> lines;
  int32_t mode, width, height;
  const char* prompt;
  int32_t net_maxlen;
  float catch_frqence;
};

TEST_F(AlgQwen2vlTest, ReadParamsTable) {
  const LogLine prompt_p{"Info", "[ReadParams] Prompt: p\n"};
  // The keys are read in the order mode, resized_width, resized_height, prompt, net_maxlen,
  // catch_frqence, whatever their order in the JSON. Mode and prompt are required. The last key
  // needs a fractional form, so 2 is refused and 2.0 taken; 1e39 is refused too, being above the
  // largest float, about 3.4e38. An array such as [1] is treated like an object without a mode.
  const ParamsCase cases[] = {
      {"{}", -2, {{"Error", "[ReadParams] Please set mode!\n"}}, 0, 0, 0, "", 0, 0.0f},
      {"[1]", -2, {{"Error", "[ReadParams] Please set mode!\n"}}, 0, 0, 0, "", 0, 0.0f},
      {R"({"mode":"1","prompt":"p"})",
       -2,
       {{"Error", "[ReadParams] Invalid mode!\n"}},
       0,
       0,
       0,
       "",
       0,
       0.0f},
      // -2 before later keys: the prompt is not read.
      {R"({"mode":1,"resized_width":1.5,"prompt":"p"})",
       -2,
       {{"Error", "[ReadParams] Invalid width!\n"}},
       1,
       0,
       0,
       "",
       0,
       0.0f},
      {R"({"mode":1,"resized_width":448,"resized_height":"x","prompt":"p"})",
       -2,
       {{"Error", "[ReadParams] Invalid height!\n"}},
       1,
       448,
       0,
       "",
       0,
       0.0f},
      {R"({"mode":1,"resized_width":448})",
       -2,
       {{"Error", "[ReadParams] Please set prompt!\n"}},
       1,
       448,
       0,
       "",
       0,
       0.0f},
      {R"({"mode":1,"prompt":3,"net_maxlen":448})",
       -2,
       {{"Error", "[ReadParams] Invalid prompt!\n"}},
       1,
       0,
       0,
       "",
       0,
       0.0f},
      {R"({"mode":0,"prompt":"p","catch_frqence":2})",
       -2,
       {prompt_p, {"Error", "[ReadParams] Invalid catch_frqence!\n"}},
       0,
       0,
       0,
       "p",
       0,
       0.0f},
      {R"({"mode":0,"prompt":"p","catch_frqence":2.0})", 0, {prompt_p}, 0, 0, 0, "p", 0, 2.0f},
      {R"({"mode":0,"prompt":"p","catch_frqence":1e39})",
       -2,
       {prompt_p, {"Error", "[ReadParams] Invalid catch_frqence!\n"}},
       0,
       0,
       0,
       "p",
       0,
       0.0f},
      // A mistyped net_maxlen is only logged: the reading goes on.
      {R"({"mode":0,"prompt":"p","net_maxlen":"x","catch_frqence":2.5})",
       0,
       {prompt_p, {"Error", "[ReadParams] Invalid net_maxlen!\n"}},
       0,
       0,
       0,
       "p",
       0,
       2.5f},
      {R"({"mode":0,"prompt":"p","net_maxlen":-5})",
       0,
       {prompt_p,
        {"Info", "[ReadParams] Invalid net_maxlen, it must be larger than 0!\n"},
        {"Info", "[ReadParams] net_maxlen: -5 n"}},
       0,
       0,
       0,
       "p",
       -5,
       0.0f},
      {R"({"mode":0,"prompt":"p","net_maxlen":0})",
       0,
       {prompt_p,
        {"Info", "[ReadParams] Invalid net_maxlen, it must be larger than 0!\n"},
        {"Info", "[ReadParams] net_maxlen: 0 n"}},
       0,
       0,
       0,
       "p",
       0,
       0.0f},
      {R"({"mode":1,"resized_width":448,"resized_height":252,"prompt":"p","net_maxlen":448,)"
       R"("catch_frqence":5.0})",
       0,
       {prompt_p, {"Info", "[ReadParams] net_maxlen: 448 n"}},
       1,
       448,
       252,
       "p",
       448,
       5.0f},
      // Modes other than 0 and 1 fail only when a picture comes.
      {R"({"mode":2,"prompt":"two words"})",
       0,
       {{"Info", "[ReadParams] Prompt: two words\n"}},
       2,
       0,
       0,
       "two words",
       0,
       0.0f},
  };
  for (const ParamsCase& c : cases) {
    SCOPED_TRACE(c.json);
    // A new object for each row, since a failed reading leaves the earlier keys set and would
    // otherwise colour the next row.
    Probe alg;
    TakeLines();
    EXPECT_EQ(alg.Read(c.json), c.result);
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_EQ(alg.mode, c.mode);
    EXPECT_EQ(alg.resized_width, c.width);
    EXPECT_EQ(alg.resized_height, c.height);
    EXPECT_EQ(alg.prompt, c.prompt);
    EXPECT_EQ(alg.net_maxlen, c.net_maxlen);
    EXPECT_EQ(alg.catch_frqence, c.catch_frqence);
  }
}

TEST_F(AlgQwen2vlTest, RegisteredUnderItsClassName) {
  std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>("AlgQWEN2VL", nullptr);
  ASSERT_NE(made, nullptr);
  // The registry returns the base type, so the cast proves which class was made.
  EXPECT_NE(std::dynamic_pointer_cast<AlgQWEN2VL>(made), nullptr);
  EXPECT_EQ(made->Control(1012, nullptr), 0);
}

// ---- SmartResize -------------------------------------------------------------------

struct FitCase {
  // A result of -1 goes with the fitted sizes 7 and 9, the values the test puts in beforehand: a
  // refusal leaves the outputs alone.
  int32_t width, height;
  int32_t result, fitted_width, fitted_height;
  std::vector<std::string> lines;
};

TEST_F(AlgQwen2vlTest, SmartResizeTable) {
  // Sides are rounded down to multiples of 28: 1920 gives 68 x 28 = 1904. Below 3136 pixels the
  // original sides are scaled up and rounded up instead: 30 x 111 has 3330, but 28 x 84 has 2352,
  // so the factor sqrt(3136 / 3330), about 0.97, is applied and gives 56 x 112. Above 8388608 they
  // are scaled down and rounded down. A ratio of exactly 200, as in 5600 x 28, still passes; 201
  // does not.
  const FitCase cases[] = {
      {1920, 1080, 0, 1904, 1064, {"origin:1920x1080, resized:1904x1064\n"}},
      {4000,
       3000,
       0,
       3332,
       2492,
       {"overflow max_pixels: 8388608\n", "origin:4000x3000, resized:3332x2492\n"}},
      {30, 111, 0, 56, 112, {"overflow min_pixels: 3136\n", "origin:30x111, resized:56x112\n"}},
      {28, 28, 0, 56, 56, {"overflow min_pixels: 3136\n", "origin:28x28, resized:56x56\n"}},
      {448, 224, 0, 448, 224, {"origin:448x224, resized:448x224\n"}},
      {5600, 28, 0, 5600, 28, {"origin:5600x28, resized:5600x28\n"}},
      {20, 500, -1, 7, 9, {"height:{500} or width:{20} must be larger than factor:{28}\n"}},
      {500, 27, -1, 7, 9, {"height:{27} or width:{500} must be larger than factor:{28}\n"}},
      {-56, 56, -1, 7, 9, {"height:{56} or width:{-56} must be larger than factor:{28}\n"}},
      {28,
       5628,
       -1,
       7,
       9,
       {"absolute aspect ratio must be smaller than 200, now: h(5628), w(28)\n"}},
      {5656,
       28,
       -1,
       7,
       9,
       {"absolute aspect ratio must be smaller than 200, now: h(28), w(5656)\n"}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    int32_t width = 7, height = 9;
    EXPECT_EQ(AlgQWEN2VL::SmartResize(c.width, c.height, &width, &height), c.result);
    EXPECT_EQ(width, c.fitted_width);
    EXPECT_EQ(height, c.fitted_height);
    std::vector<LogLine> expected;
    for (const std::string& line : c.lines) expected.emplace_back("Info", line);
    EXPECT_EQ(TakeLines(), expected);
  }
}

// ---- picture mode ------------------------------------------------------------------

struct RegionCase {
  // The region's corners are both part of it, so {0, 0} to {199, 99} is the whole of a 200 x 100
  // picture.
  const char* name;
  int32_t picture_width, picture_height;
  qvivs_image_rect_t region;
  int32_t net_maxlen;
  int32_t width, height;  // of the converted picture
};

TEST_F(AlgQwen2vlTest, RegionsAreCroppedScaledAndFitted) {
  // A region is first cut to even sides, then scaled so that its longer side equals net_maxlen,
  // then fitted to multiples of 28. With 0 or 28 the scaling is left out. The crop of 60 x 40
  // would round down to 56 x 28, only 1568 pixels, so it is scaled by sqrt(3136 / 2400), about
  // 1.14, and rounded up to 84 x 56.
  const RegionCase cases[] = {
      // 101 x 51 loses a column and a row: 448 x 224, not 448 x 226.
      {"odd region", 200, 100, {{10, 20}, {110, 70}}, 448, 448, 224},
      {"tall odd region", 100, 200, {{5, 7}, {55, 107}}, 448, 224, 448},
      {"whole picture scaled", 200, 100, {{0, 0}, {199, 99}}, 448, 448, 224},
      {"whole picture kept", 224, 112, {{0, 0}, {223, 111}}, 0, 224, 112},
      {"whole picture kept at 28", 224, 112, {{0, 0}, {223, 111}}, 28, 224, 112},
      // Cropped only, then raised to the least pixel count: 84 x 56.
      {"crop only", 200, 100, {{10, 10}, {69, 49}}, 0, 84, 56},
      // The fitting's refusal keeps the size: 20 x 500 stays.
      {"refused fit", 40, 600, {{4, 50}, {23, 549}}, 0, 20, 500},
  };
  ASSERT_EQ(alg_->Read(R"({"mode":0,"prompt":"what is it?"})"), 0);
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Set on the object directly, so the parameters need not be read again for each region.
    alg_->net_maxlen = c.net_maxlen;
    Picture picture(c.picture_width, c.picture_height);
    picture.Nv12(100);
    item_in_t item = picture.Item();
    item.rect = c.region;
    // The fake model adds to its messages, so they are cleared to find this region's picture at
    // index 0.
    model_->chat_messages.clear();
    ASSERT_EQ(SendPicture(item), 0);
    ASSERT_EQ(model_->chat_messages.size(), 1u);
    const FakeModelRunner::ChatContent& image = model_->chat_messages[0].contents.at(0);
    // The grid counts cells of 14 pixels with whole-number division: 448 gives 32, and the refused
    // 20 x 500 gives 1 by 35.
    EXPECT_EQ(image.record.grid_width, c.width / 14);
    EXPECT_EQ(image.record.grid_height, c.height / 14);
    EXPECT_EQ(image.record.size, c.width * c.height * 3);
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(c.width * c.height * 3));
  }
}

TEST_F(AlgQwen2vlTest, PictureMessageHoldsThePlanarPictureAndThePrompt) {
  ASSERT_EQ(alg_->Read(R"({"mode":0,"prompt":"what is it?","net_maxlen":448})"), 0);
  Picture picture(200, 100);
  picture.Nv12(100);
  item_in_t item = picture.Item();
  // This is the odd region again, 101 x 51, which ends up as 448 x 224.
  item.rect = {{10, 20}, {110, 70}};
  ASSERT_EQ(SendPicture(item), 0);
  ASSERT_EQ(model_->chat_messages.size(), 1u);
  const FakeModelRunner::ChatMessage& message = model_->chat_messages[0];
  EXPECT_EQ(message.role, "user");
  EXPECT_EQ(message.content_count, 2);
  EXPECT_EQ(message.reserved, 0);
  ASSERT_EQ(message.contents.size(), 2u);
  const mm_chat_content_t& image = message.contents[0].record;
  EXPECT_EQ(message.contents[0].type, "image");
  EXPECT_NE(image.data, nullptr);
  EXPECT_EQ(image.word2, 0);
  EXPECT_EQ(image.word3, 0);
  // Three bytes per pixel: 448 x 224 x 3 = 301056. The grid below is 224 / 14 = 16 high and 448 /
  // 14 = 32 wide.
  EXPECT_EQ(image.size, 448 * 224 * 3);
  EXPECT_EQ(image.frames, 1);
  EXPECT_EQ(image.grid_height, 16);
  EXPECT_EQ(image.grid_width, 32);
  EXPECT_EQ(image.word8, 4);
  // Joining the words with OR gives 0 only if each of them is 0.
  EXPECT_EQ(image.reserved[0] | image.reserved[1] | image.reserved[2], 0);
  const mm_chat_content_t& text = message.contents[1].record;
  EXPECT_EQ(message.contents[1].type, "text");
  // The prompt's characters are the algorithm's own.
  EXPECT_EQ(text.data, static_cast<const void*>(alg_->prompt.c_str()));
  EXPECT_EQ(message.contents[1].text, "what is it?");
  // The text entry carries just its pointer and type; the picture's size and grid words must not
  // leak into it.
  EXPECT_EQ(text.word2 | text.word3 | text.size | text.frames | text.grid_height | text.grid_width |
                text.word8 | text.reserved[0] | text.reserved[1] | text.reserved[2],
            0);
}

TEST_F(AlgQwen2vlTest, UniformPicturesConvertToTheirBt601Colour) {
  struct Colour {
    uint8_t y, u, v;
  };
  // A single colour is unchanged by scaling, so each pixel can be compared with one expected
  // value. The first colour is neutral grey; the others move U and V to both sides of 128.
  const Colour colours[] = {{100, 128, 128}, {120, 90, 170}, {200, 160, 60}, {40, 200, 100}};
  ASSERT_EQ(alg_->Read(R"({"mode":0,"prompt":"p","net_maxlen":112})"), 0);
  for (const Colour& c : colours) {
    SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
    Picture picture(96, 64);
    picture.Nv12(c.y, c.u, c.v);
    model_->chat_messages.clear();
    ASSERT_EQ(SendPicture(picture.Item()), 0);
    ASSERT_EQ(model_->chat_messages.size(), 1u);
    const std::vector<uint8_t>& pixels = model_->chat_messages[0].contents.at(0).pixels;
    // 112 x 74 scaled, fitted to 112 x 56: R, G and B planes of 112 x 56.
    const size_t plane = 112 * 56;
    ASSERT_EQ(pixels.size(), plane * 3);
    const qv_test::RealRgb real =
        qv_test::StandardToRgb(qv_test::ColourStandard::kBt601, c.y, c.u, c.v);
    // The reference is calculated in real numbers and then turned into bytes, independently of the
    // conversion under test.
    const int want[3] = {qv_test::Bt601Byte(real.r), qv_test::Bt601Byte(real.g),
                         qv_test::Bt601Byte(real.b)};
    for (int p = 0; p < 3; ++p) {
      int worst = 0;
      for (size_t i = 0; i < plane; ++i) {
        // The planes follow each other, so pixel i of plane p is at p * 6272 + i.
        worst = std::max(worst, std::abs(pixels[p * plane + i] - want[p]));
      }
      // One step of difference is allowed for rounding in the conversion and the scaling.
      EXPECT_LE(worst, 1) << "plane " << p << " want " << want[p];
    }
  }
}

TEST_F(AlgQwen2vlTest, WithoutAModelThePictureIsRefused) {
  ASSERT_EQ(alg_->Read(R"({"mode":0,"prompt":"p"})"), 0);
  // Takes away the model that SetUp installed, after the parameters have been read.
  alg_->SetModel(nullptr);
  Picture picture(64, 64);
  picture.Nv12(100);
  std::vector<item_in_t> batch{picture.Item()};
  std::vector<item_alg_t> results(1);
  TakeLines();
  EXPECT_EQ(alg_->Forward(batch, results), -6);
  // The code -6 passes up unchanged through three levels, each adding its own error line,
  // innermost first.
  const std::vector<LogLine> errors = {
      {"Error", "[ImagePreProcess] Model is not initialized!\n"},
      {"Error", "[PreProcess] ImagePreProcess failed with error code: -6\n"},
      {"Error", "alg preprocess failed!\n"}};
  std::vector<LogLine> got;
  for (const LogLine& line : TakeLines()) {
    if (line.first == "Error") got.push_back(line);
  }
  EXPECT_EQ(got, errors);
  // The failure comes before the results are touched, so the entry has no text object.
  EXPECT_EQ(results[0].lm_result, nullptr);
}

TEST_F(AlgQwen2vlTest, AnEmptyPictureIsRefused) {
  ASSERT_EQ(alg_->Read(R"({"mode":0,"prompt":"p"})"), 0);
  item_in_t item;
  // As both corners count, 0 to -1 gives a width and a height of 0.
  item.rect = {{0, 0}, {-1, -1}};
  TakeLines();
  EXPECT_EQ(SendPicture(item), -6);
  const std::vector<LogLine> lines = TakeLines();
  ASSERT_GE(lines.size(), 2u);
  // The last line comes from the caller, reporting the failure code; the reason stands just before
  // it.
  EXPECT_EQ(lines[lines.size() - 2],
            LogLine("Error", "[ImagePreProcess] Failed to read image, size: 0\n"));
  EXPECT_EQ(model_->chat_messages.size(), 0u);
}

TEST_F(AlgQwen2vlTest, ARefusedMessageFailsThePicture) {
  ASSERT_EQ(alg_->Read(R"({"mode":0,"prompt":"p"})"), 0);
  // The fake model now refuses the chat message. Its code must come back from Forward, and the
  // model must not be run without its message.
  model_->chat_result = -9;
  Picture picture(64, 64);
  picture.Nv12(100);
  std::vector<item_in_t> batch{picture.Item()};
  std::vector<item_alg_t> results(1);
  EXPECT_EQ(alg_->Forward(batch, results), -9);
  EXPECT_EQ(model_->runs, 0);
}

TEST_F(AlgQwen2vlTest, TheRunnersTextGoesToTheFirstEntryOnly) {
  model_->result_strings = {"a red car", "second"};
  std::vector<item_alg_t> results(3);
  results[0].lm_result = std::make_shared<item_lm_out_t>();
  // Keeping the old object alive ensures that a new one cannot be given the same address, so the
  // comparison below really shows a replacement.
  const std::shared_ptr<item_lm_out_t> old = results[0].lm_result;
  EXPECT_EQ(alg_->PostProcess(results), 0);
  ASSERT_NE(results[0].lm_result, nullptr);
  EXPECT_NE(results[0].lm_result, old);
  EXPECT_EQ(results[0].lm_result->texts, (std::vector<std::string>{"a red car", "second"}));
  EXPECT_EQ(results[1].lm_result, nullptr);
  EXPECT_EQ(results[2].lm_result, nullptr);

  // With no text from the runner the first entry still gets an object, now with an empty list, and
  // the earlier text is gone.
  model_->result_strings.clear();
  EXPECT_EQ(alg_->PostProcess(results), 0);
  ASSERT_NE(results[0].lm_result, nullptr);
  EXPECT_TRUE(results[0].lm_result->texts.empty());

  std::vector<item_alg_t> none;
  EXPECT_EQ(alg_->PostProcess(none), 0);
  // The runner is asked even when there is no entry to hold its text: three calls, three requests.
  EXPECT_EQ(model_->result_string_calls, 3);
}

TEST_F(AlgQwen2vlTest, APictureRunEndsWithTheRunnersText) {
  ASSERT_EQ(alg_->Read(R"({"mode":0,"prompt":"p"})"), 0);
  model_->result_strings = {"two people"};
  ::qwen2vl_test::Picture picture(64, 64);
  picture.Nv12(100);
  std::vector<item_in_t> batch{picture.Item()};
  std::vector<item_alg_t> results(1);
  EXPECT_EQ(alg_->Forward(batch, results), 0);
  // The text passes through the whole of Forward here: picture message, model run, then the result
  // entry.
  ASSERT_NE(results[0].lm_result, nullptr);
  EXPECT_EQ(results[0].lm_result->texts, std::vector<std::string>{"two people"});
}

// ---- Forward -----------------------------------------------------------------------

TEST_F(AlgQwen2vlTest, ForwardTakesExactlyOneItemOfAKnownMode) {
  Picture picture(64, 64);
  picture.Nv12(100);
  struct Case {
    const char* params;
    size_t items;
    int32_t result;
    std::vector<std::string> errors;
  } cases[] = {
      {R"({"mode":0,"prompt":"p"})", 0, -2, {"Input is empty!\n"}},
      {R"({"mode":0,"prompt":"p"})", 2, -2, {"Only support one input!\n"}},
      {R"({"mode":1,"prompt":"p"})", 3, -2, {"Only support one input!\n"}},
      {R"({"mode":2,"prompt":"p"})",
       1,
       -7,
       {"[PreProcess] Unknown mode: 2\n", "alg preprocess failed!\n"}},
      {R"({"mode":-1,"prompt":"p"})",
       1,
       -7,
       {"[PreProcess] Unknown mode: -1\n", "alg preprocess failed!\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.params) + " items " + std::to_string(c.items));
    ASSERT_EQ(alg_->Read(c.params), 0);
    std::vector<item_in_t> batch(c.items, picture.Item());
    std::vector<item_alg_t> results(c.items);
    // Drops the lines that Read logged, such as the prompt.
    TakeLines();
    EXPECT_EQ(alg_->Forward(batch, results), c.result);
    std::vector<std::string> errors;
    for (const LogLine& line : TakeLines()) {
      if (line.first == "Error") errors.push_back(line.second);
    }
    EXPECT_EQ(errors, c.errors);
    // Neither a wrong count nor an unknown mode may reach the model, by message or by run.
    EXPECT_EQ(model_->runs, 0);
    EXPECT_TRUE(model_->chat_messages.empty());
  }
  std::vector<item_in_t> one{picture.Item()};
  // The last row's mode, -1, is still set, so calling PreProcess directly gives the same code as
  // Forward did.
  EXPECT_EQ(alg_->PreProcess(one), -7);
}

TEST_F(AlgQwen2vlTest, APictureRunsTheModelAndReportsItsFailures) {
  ASSERT_EQ(alg_->Read(R"({"mode":0,"prompt":"p"})"), 0);
  Picture picture(64, 64);
  picture.Nv12(100);
  std::vector<item_in_t> batch{picture.Item(1250)};
  std::vector<item_alg_t> results(1);
  EXPECT_EQ(alg_->Forward(batch, results), 0);
  EXPECT_EQ(model_->runs, 1);
  // The item's frame rate is in hundredths and loses its fraction: 1250 stands for 12.5 and
  // becomes 12.
  EXPECT_EQ(alg_->source_frame_rate, 12);
  EXPECT_EQ(model_->chat_messages.size(), 1u);
  ASSERT_NE(results[0].lm_result, nullptr);

  // Now the message is accepted but the run fails. Forward returns the run's code and logs one
  // error, with no preprocessing lines, and the failed attempt still counts as a run.
  model_->run_result = -4;
  TakeLines();
  EXPECT_EQ(alg_->Forward(batch, results), -4);
  std::vector<std::string> errors;
  for (const LogLine& line : TakeLines()) {
    if (line.first == "Error") errors.push_back(line.second);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"model run failed!\n"});
  EXPECT_EQ(model_->runs, 2);
}

}  // namespace alg_qwen2vl_test
