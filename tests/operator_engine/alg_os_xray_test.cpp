/*
 * Exercises AlgOSXRAY with a model double in place of inference: a 16-bit grey picture goes into
 * PreProcess, the float blocks handed to the model are recorded, and PostProcess turns a hand-made
 * output map into 8-bit masks. The fixture owns the SDK session, the shared resource, the model
 * double and the instance under test. Apart from the refused outputs, the PostProcess tests run
 * PreProcess first, because the mask takes the size of the picture staged there. Log lines count
 * as results, so leftovers are drained before a step whose lines are compared.
 */
#include "algorithms/alg_os_xray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algutils/AlgUtilsPlatform.h"
#include "engine/operator_class_registry.h"
#include "engine/shared_resource.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "text_model_outputs.h"

namespace alg_os_xray_test {

using ox_test::LogLine;
using text_test::FloatTensor;

// Sums the SDK's own memory statistics in two calls: the first, without a buffer, yields the
// number of rows, the second fills them. Tests compare the total before and after a call, so a
// call that leaves a temporary matrix behind shows up as a difference.
uint64_t XrayBytesInUse() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += rows[static_cast<size_t>(i)].usingBytes;
  return total;
}

// The runner double with a model input of its own and the raw blocks it
// was handed.
class XrayModel : public engine_test::FakeModelRunner {
 public:
  qvop_matrix_t input = nullptr;
  int input_requests = 0;
  // An item without data is kept as an empty inner vector, so the number of blocks and their
  // contents can be checked apart.
  std::vector<std::vector<std::vector<float>>> block_calls;  // per call, per block

  qvop_matrix_t GetInput(const std::string&) override {
    ++input_requests;
    return input;
  }
  using engine_test::FakeModelRunner::SetInputRawdata;
  // The data arrives typed as int32_t although its bits are floats, so memcpy moves the bytes
  // without converting them. The length counts elements, not bytes. Copying is needed because a
  // later call may hand over other contents at the same address, and tests compare blocks of
  // different calls. The using line above keeps the base class's other overloads visible, which
  // this override would otherwise hide.
  int32_t SetInputRawdata(const std::string&,
                          const std::vector<std::pair<const int32_t*, int32_t>>& rows) override {
    std::vector<std::vector<float>> blocks;
    for (const auto& row : rows) {
      std::vector<float> values(static_cast<size_t>(row.second));
      // A zero-length row never has its pointer read, so it may be null.
      if (row.second > 0) std::memcpy(values.data(), row.first, values.size() * sizeof(float));
      blocks.push_back(values);
    }
    block_calls.push_back(blocks);
    return set_raw_result;
  }
};

// A 16-bit grey picture in test memory: `stride` bytes per row (0: dense),
// padding words 0xAAAA.
class GreyPicture {
 public:
  // The stride is in bytes while storage is in 16-bit words, hence the halving. A width of 3 with
  // stride 10 gives 5 words a row, the last 2 of them padding. The padding value is far from the
  // samples the tests place beside it, so a reader that ignores the stride gives wrong output.
  GreyPicture(int width, int height, int stride = 0)
      : width_(width), height_(height), stride_(stride > 0 ? stride : 2 * width) {
    words_.assign(static_cast<size_t>(stride_ / 2) * static_cast<size_t>(height), 0xAAAA);
  }
  // Bounds are checked against the whole buffer only: an x inside the padding is accepted and
  // writes there.
  uint16_t& At(int x, int y) { return words_.at(static_cast<size_t>(y * (stride_ / 2) + x)); }
  // The item points into words_ and copies nothing, so the picture must outlive each use of the
  // item.
  item_in_t Item() {
    item_in_t item;
    item.image.image_info.width = width_;
    item.image.image_info.height = height_;
    item.image.image_info.stride = stride_;
    // One of the two colour space codes that PreProcess accepts as 16-bit; the refusal test also
    // covers 26.
    item.image.image_info.color_space = 25;
    item.image.buffer_addr1.addr1 = words_.data();
    return item;
  }

 private:
  int width_, height_, stride_;
  std::vector<uint16_t> words_;
};

class ProbedXray : public AlgOSXRAY {
 public:
  // Reads the inherited item list, which is how a test sees that an empty batch dropped the items
  // of the call before.
  size_t ItemCount() const { return items.size(); }
};

class AlgOsXrayTest : public ox_test::OxLogTest {
 protected:
  // The SDK has to be up before the resource is made, and the instance needs both resource and
  // model before a test calls it. The last line throws away what the setup logged, so tests see
  // only their own lines.
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    resource = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource->GetAlgUtilHandle(), nullptr);
    alg = std::make_unique<ProbedXray>();
    alg->SetSharedResource(resource);
    alg->SetModel(model);
    model->input_names = {"data"};
    model->output_names = {"out"};
    TakeLines();
  }
  // Users go before what they use: first the instance, then the model input, then the resource,
  // and the SDK last. Resetting an instance that a test has already released does nothing.
  void TearDown() override {
    alg.reset();
    if (model->input != nullptr) QVOP_Matrix_Destroy(model->input);
    resource.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // The model input (n, c, h, w), storage made on use.
  void Input(int n, int c, int h, int w) {
    // Writes straight over model->input, so a test that wants a second input must destroy the
    // first one itself, as the loops below do.
    const int sizes[4] = {n, c, h, w};
    ASSERT_EQ(
        QVOP_Matrix_Create2(&model->input, 4, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0),
        0);
  }
  // Taking the batch by value lets a test pass a braced list, while PreProcess still gets a named
  // vector.
  int32_t Pre(std::vector<item_in_t> batch) { return alg->PreProcess(batch); }
  // Puts the map under the output name that SetUp announced and starts from `count` new entries.
  // The assignment also drops the fixture's hold on the masks of the previous call.
  int32_t Post(qvop_matrix_t map, size_t count, int32_t type = 0) {
    model->outputs["out"] = ModelOutput{map, type};
    results.assign(count, item_alg_t());
    return alg->PostProcess(results);
  }

  std::shared_ptr<XrayModel> model = std::make_shared<XrayModel>();
  std::shared_ptr<SharedResource> resource;
  std::unique_ptr<ProbedXray> alg;
  std::vector<item_alg_t> results;
};

// On the chip's platform, with a NEON unit beside the plain one.
TEST_F(AlgOsXrayTest, ReadParamsMakesTheResizePreferThePlainUnit) {
  qvop_nnx_platform_config_t config{};
  config.size = sizeof(config);
  config.platform_type = 39;
  auto chip = std::make_shared<SharedResource>(&config);
  alg->SetSharedResource(chip);
  auto* platform =
      static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(chip->GetAlgUtilHandle()));
  ASSERT_NE(platform, nullptr);
  int32_t plain = -1;
  // The preference map stores positions in units(), not names, so the plain unit's position has to
  // be looked up first.
  for (size_t i = 0; i < platform->units().size(); ++i) {
    if (platform->units()[i]->name() == "C") plain = static_cast<int32_t>(i);
  }
  ASSERT_GE(plain, 0);
  // Moves the preference away from the plain unit first. Without this step, and the check that it
  // took effect, the final comparison could pass even if ReadParams did nothing.
  ASSERT_EQ(QVIVS_ALG_Utils_SetAccUnit(platform, "MatrixResize", "ARM"), 0);
  const int32_t kMatrixResizeId = 28;
  ASSERT_NE(platform->preferred_map().at(kMatrixResizeId), (std::vector<int32_t>{plain}));
  // An empty object is enough: the preference is set whatever keys the parameters hold.
  rapidjson::Document params;
  params.Parse("{}");
  EXPECT_EQ(alg->ReadParams(params), 0);
  EXPECT_EQ(platform->preferred_map().at(kMatrixResizeId), (std::vector<int32_t>{plain}));
  // Releases the instance while `chip` is still alive, in the same order as TearDown.
  alg.reset();
}

// The first call leaves one item behind, so the count of 0 afterwards proves that the empty call
// cleared it. The empty call logs an Error and still returns 0, and it does not even ask the model
// for its input.
TEST_F(AlgOsXrayTest, AnEmptyBatchEmptiesTheItemsAndLeavesTheModelAlone) {
  Input(1, 1, 2, 2);
  GreyPicture picture(2, 2);
  ASSERT_EQ(Pre({picture.Item()}), 0);
  ASSERT_EQ(alg->ItemCount(), 1u);
  // The first call fed the model and asked for its input; clearing both records makes the checks
  // below speak for the empty call alone.
  model->block_calls.clear();
  model->input_requests = 0;
  TakeLines();
  EXPECT_EQ(Pre({}), 0);
  EXPECT_EQ(alg->ItemCount(), 0u);
  EXPECT_EQ(model->input_requests, 0);
  EXPECT_TRUE(model->block_calls.empty());
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[AlgOSXRAY::PreProcess] input is empty!\n"}}));
}

// Samples scaled by 1/65535 (65535 -> 1.0), read at the picture's stride,
// as the first of one block per item; the model input has the picture's
// size, so the resize copies.
TEST_F(AlgOsXrayTest, TheFirstPictureScaledIsTheOnlyBlock) {
  constexpr int kW = 3, kH = 2;
  // Runs once dense, at 6 bytes a row, and once at 10 bytes a row with two padding words.
  for (int stride : {0, 2 * kW + 4}) {
    SCOPED_TRACE(stride);
    Input(3, 1, kH, kW);
    GreyPicture first(kW, kH, stride), second(kW, kH, stride);
    // Includes both ends of the range and 13107, which is a fifth of 65535 and so scales to 0.2.
    const uint16_t samples[kH][kW] = {{0, 65535, 32768}, {1, 13107, 65534}};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        first.At(x, y) = samples[y][x];
        // A constant that differs from the first picture, so data taken from a later item would
        // break the comparison with blocks[0].
        second.At(x, y) = 7;
      }
    // Taken after the input matrix exists, so only what PreProcess itself leaves behind can change
    // the total.
    const uint64_t before = XrayBytesInUse();
    ASSERT_EQ(Pre({first.Item(), second.Item(), second.Item()}), 0);
    EXPECT_EQ(XrayBytesInUse(), before);
    ASSERT_EQ(model->block_calls.size(), 1u);
    const auto& blocks = model->block_calls.front();
    // The list still has one entry per item, three here, although the second and third are empty.
    ASSERT_EQ(blocks.size(), 3u);
    std::vector<float> expected;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) expected.push_back(static_cast<float>(samples[y][x] / 65535.0));
    EXPECT_EQ(blocks[0], expected);
    EXPECT_EQ(blocks[0][1], 1.0f);
    EXPECT_TRUE(blocks[1].empty());
    EXPECT_TRUE(blocks[2].empty());
    EXPECT_TRUE(TakeLines().empty());
    model->block_calls.clear();
    // The next round creates another input; clearing the pointer also keeps TearDown from
    // destroying this one twice.
    QVOP_Matrix_Destroy(model->input);
    model->input = nullptr;
  }
}

// Every 16-bit value once, at the model's size (no resize): each scaled
// sample is the double quotient rounded to float.
TEST_F(AlgOsXrayTest, EverySampleValueScalesAsTheDoubleQuotient) {
  // 256 x 256 gives exactly 65536 places, so value v sits at column v % 256 and row v / 256: 1000
  // goes to column 232, row 3. The rows carry 3 padding words, yet the block must be dense, with v
  // at index v.
  constexpr int kSide = 256;
  Input(1, 1, kSide, kSide);
  GreyPicture picture(kSide, kSide, 2 * kSide + 6);
  for (int v = 0; v < 65536; ++v) picture.At(v % kSide, v / kSide) = static_cast<uint16_t>(v);
  ASSERT_EQ(Pre({picture.Item()}), 0);
  ASSERT_EQ(model->block_calls.size(), 1u);
  const std::vector<float>& block = model->block_calls.front().front();
  ASSERT_EQ(block.size(), 65536u);
  int wrong = 0;
  for (int v = 0; v < 65536; ++v) {
    const float want = static_cast<float>(static_cast<double>(v) / 65535.0);
    // Compares bit patterns, so a scaling that is off by the last bit fails. Each mismatch is
    // counted, but only the first three are printed.
    if (std::memcmp(&block[static_cast<size_t>(v)], &want, sizeof(want)) != 0 && ++wrong < 4)
      ADD_FAILURE() << v << ": " << block[static_cast<size_t>(v)] << " against " << want;
  }
  EXPECT_EQ(wrong, 0);
}

// The work planes outlive a call: pictures of other sizes in turn give
// what a fresh instance gives.
TEST_F(AlgOsXrayTest, PicturesOfOtherSizesInTurnGiveWhatAFreshInstanceGives) {
  Input(1, 1, 4, 6);
  model->output_names = {"out"};
  FloatTensor map({1, 1, 4, 6});
  // The values run from 0 to about 0.4 and so lie on both sides of the 0.3 threshold, which gives
  // masks with both values.
  for (int i = 0; i < 24; ++i) map.At(0, 0, i / 6, i % 6) = static_cast<float>(i % 5) * 0.1f;
  // The sizes grow, change shape and return to the first one, so contents left over from a larger
  // picture would show in the last round.
  const std::pair<int, int> sizes[] = {{5, 3}, {16, 12}, {9, 20}, {5, 3}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.first << " x " << size.second);
    GreyPicture picture(size.first, size.second);
    for (int y = 0; y < size.second; ++y)
      for (int x = 0; x < size.first; ++x)
        picture.At(x, y) = static_cast<uint16_t>((x * 7919 + y * 104729) % 65536);
    // A new instance each round has no planes from earlier pictures and serves as the reference.
    ProbedXray fresh;
    fresh.SetSharedResource(resource);
    fresh.SetModel(model);
    std::vector<item_in_t> batch{picture.Item()};
    model->block_calls.clear();
    // The order matters: the fresh instance feeds the model first, so its block is block_calls[0]
    // and the long-lived instance's is block_calls[1].
    ASSERT_EQ(fresh.PreProcess(batch), 0);
    ASSERT_EQ(Pre({picture.Item()}), 0);
    ASSERT_EQ(model->block_calls.size(), 2u);
    EXPECT_EQ(model->block_calls[1], model->block_calls[0]);
    model->outputs["out"] = ModelOutput{map.get(), 0};
    std::vector<item_alg_t> fresh_results(1);
    ASSERT_EQ(fresh.PostProcess(fresh_results), 0);
    ASSERT_EQ(Post(map.get(), 1), 0);
    // Masks have no row padding, so width times height covers all their bytes.
    const size_t bytes = static_cast<size_t>(size.first) * static_cast<size_t>(size.second);
    ASSERT_TRUE(results[0].os_result->data && fresh_results[0].os_result->data);
    EXPECT_EQ(std::vector<uint8_t>(results[0].os_result->data.get(),
                                   results[0].os_result->data.get() + bytes),
              std::vector<uint8_t>(fresh_results[0].os_result->data.get(),
                                   fresh_results[0].os_result->data.get() + bytes));
  }
}

// A mask still held from the last call keeps its bytes; one let go may
// be written again.
TEST_F(AlgOsXrayTest, AMaskStillHeldIsNotWrittenAgain) {
  Input(1, 1, 2, 2);
  GreyPicture picture(2, 2);
  ASSERT_EQ(Pre({picture.Item()}), 0);
  FloatTensor high({1, 1, 2, 2});
  FloatTensor low({1, 1, 2, 2});
  for (int i = 0; i < 4; ++i) high.At(0, 0, i / 2, i % 2) = 1.0f;
  ASSERT_EQ(Post(high.get(), 1), 0);
  // This copy of the shared pointer is what keeps the first mask in use, since Post drops the
  // entry that held it. Were the buffer written again, the all-zero second mask would replace the
  // 255s checked below.
  const std::shared_ptr<uint8_t> held = results[0].os_result->data;
  ASSERT_EQ(Post(low.get(), 1), 0);
  EXPECT_EQ(std::vector<uint8_t>(held.get(), held.get() + 4), std::vector<uint8_t>(4, 255));
  EXPECT_EQ(
      std::vector<uint8_t>(results[0].os_result->data.get(), results[0].os_result->data.get() + 4),
      std::vector<uint8_t>(4, 0));
  EXPECT_NE(results[0].os_result->data.get(), held.get());
}

// A picture of one constant value stays constant under interpolation, so the check needs no
// knowledge of the filter: 8 x 6 samples of 65535 become 3 rows of 5 values near 1.0.
TEST_F(AlgOsXrayTest, ThePictureIsResizedToTheModelInput) {
  Input(1, 1, 3, 5);
  GreyPicture picture(8, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) picture.At(x, y) = 65535;
  ASSERT_EQ(Pre({picture.Item()}), 0);
  ASSERT_EQ(model->block_calls.size(), 1u);
  const std::vector<float>& block = model->block_calls.front().front();
  ASSERT_EQ(block.size(), 15u);
  for (float v : block) EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST_F(AlgOsXrayTest, PreProcessRefusalsNameTheirCause) {
  GreyPicture picture(4, 4);
  item_in_t no_pixels = picture.Item();
  no_pixels.image.buffer_addr1.addr1 = nullptr;
  // An 8-bit picture of exactly its own bytes.
  std::vector<uint8_t> nv12(4 * 4 * 3 / 2, 7);
  item_in_t eight_bit = picture.Item();
  // The buffer has 24 bytes, while sixteen 16-bit samples would need 32. The refusal therefore has
  // to come before the samples are read.
  eight_bit.image.image_info.color_space = 0;
  eight_bit.image.image_info.stride = 4;
  eight_bit.image.buffer_addr1.addr1 = nv12.data();
  item_in_t second_code = picture.Item();
  second_code.image.image_info.color_space = 26;
  struct Case {
    const char* label;
    int channels;  // 0: no input matrix
    item_in_t item;
    std::string message;
  };
  const Case cases[] = {
      {"ThreeChannels", 3, picture.Item(), "[AlgOSXRAY::PreProcess] input channels 3 != 1!\n"},
      {"NoInput", 0, picture.Item(), "[AlgOSXRAY::PreProcess] input data is not a 4-D tensor!\n"},
      {"NoPixels", 1, no_pixels, "[AlgOSXRAY::PreProcess] picture 4 x 4 has no pixels!\n"},
      {"EightBitPicture", 1, eight_bit,
       "[AlgOSXRAY::PreProcess] color space 0 is not a 16-bit picture!\n"},
  };
  // Each refusal returns -1, logs one line and feeds nothing. The recorded calls are not cleared
  // between cases, so they must stay empty until the accepted picture at the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.channels > 0) Input(1, c.channels, 4, 4);
    EXPECT_EQ(Pre({c.item}), -1);
    EXPECT_TRUE(model->block_calls.empty());
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.message}}));
    if (model->input != nullptr) QVOP_Matrix_Destroy(model->input);
    model->input = nullptr;
  }
  // Both 16-bit codes are read.
  Input(1, 1, 4, 4);
  EXPECT_EQ(Pre({second_code}), 0);
  EXPECT_EQ(model->block_calls.size(), 1u);
}

// Values above 0.3 give 255, 0.3 itself 0; every entry gets the map of the
// first active row, at the picture's size.
TEST_F(AlgOsXrayTest, EveryEntryGetsTheThresholdedFirstMap) {
  constexpr int kW = 3, kH = 2;
  Input(2, 1, kH, kW);
  GreyPicture picture(kW, kH);
  ASSERT_EQ(Pre({picture.Item(), picture.Item()}), 0);
  // Rows 0 (outside the range), 1 and 2, channels 0 and 1.
  FloatTensor map({3, 2, kH, kW});
  // The smallest float above 0.3f, which pins the comparison as strictly greater.
  const float above = std::nextafter(0.3f, 1.0f);
  const float values[kH * kW] = {0.3f, above, 0.0f, 1.0f, -5.0f, 0.29f};
  const uint8_t expected[kH * kW] = {0, 255, 0, 255, 0, 0};
  for (int i = 0; i < kH * kW; ++i) {
    // Row 0, row 2 and channel 1 are filled with 1.0, so picking the wrong row or channel would
    // give a mask of 255 throughout.
    map.At(0, 0, i / kW, i % kW) = 1.0f;
    map.At(1, 0, i / kW, i % kW) = values[i];
    map.At(1, 1, i / kW, i % kW) = 1.0f;
    map.At(2, 0, i / kW, i % kW) = 1.0f;
  }
  // Starts at row 1 with a length of 2, which matches the two entries asked for below.
  map.SetRange(1, 2);
  const uint64_t before = XrayBytesInUse();
  ASSERT_EQ(Post(map.get(), 2), 0);
  EXPECT_EQ(XrayBytesInUse(), before);
  for (const item_alg_t& entry : results) {
    const item_os_out_t& out = *entry.os_result;
    EXPECT_EQ(out.width, kW);
    EXPECT_EQ(out.height, kH);
    EXPECT_EQ(out.stride, kW);
    EXPECT_EQ(out.bits, 8);
    ASSERT_TRUE(out.data);
    EXPECT_EQ(std::vector<uint8_t>(out.data.get(), out.data.get() + kW * kH),
              std::vector<uint8_t>(expected, expected + kW * kH));
  }
  // The entries have equal contents but separate buffers, so changing one mask leaves the other
  // alone.
  EXPECT_NE(results[0].os_result->data.get(), results[1].os_result->data.get());
  EXPECT_TRUE(TakeLines().empty());
}

// A map of the picture's size is taken as it is: every special value
// lands in every place of a sixteen-sample step and in the tail.
TEST_F(AlgOsXrayTest, EveryPlaceOfAWideMapIsThresholdedAlike) {
  constexpr int kW = 37, kH = 3;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN of either sign gives 0 because a comparison with NaN is false, and infinity behaves like a
  // large number of its sign.
  const struct {
    float value;
    uint8_t mask;
  } cases[] = {
      {0.3f, 0},
      {std::nextafter(0.3f, 1.0f), 255},
      {std::nextafter(0.3f, 0.0f), 0},
      {nan, 0},
      {-nan, 0},
      {std::numeric_limits<float>::infinity(), 255},
      {-std::numeric_limits<float>::infinity(), 0},
      {-0.0f, 0},
      {std::numeric_limits<float>::denorm_min(), 0},
      {1.0f, 255},
      {-5.0f, 0},
      {std::numeric_limits<float>::max(), 255},
      {0.5f, 255},
  };
  constexpr int kCases = sizeof(cases) / sizeof(cases[0]);
  // The model input is unrelated to the map here; only the picture's 37 x 3 decides whether the
  // map is resized.
  Input(1, 1, 2, 2);
  GreyPicture picture(kW, kH);
  ASSERT_EQ(Pre({picture.Item()}), 0);
  FloatTensor map({1, 1, kH, kW});
  std::vector<uint8_t> expected;
  for (int i = 0; i < kW * kH; ++i) {
    // Stepping by 5 through 13 cases visits them in mixed order, and i / 16 shifts the pattern by
    // one after each sixteen samples. Index 1 picks case 5, infinity, and index 16 gives 81 % 13 =
    // 3, NaN.
    const int pick = (i * 5 + i / 16) % kCases;
    map.At(0, 0, i / kW, i % kW) = cases[pick].value;
    expected.push_back(cases[pick].mask);
  }
  ASSERT_EQ(Post(map.get(), 1), 0);
  const item_os_out_t& out = *results[0].os_result;
  ASSERT_TRUE(out.data);
  EXPECT_EQ(std::vector<uint8_t>(out.data.get(), out.data.get() + kW * kH), expected);
}

TEST_F(AlgOsXrayTest, TheMapIsResizedToThePicture) {
  Input(1, 1, 2, 2);
  GreyPicture picture(7, 5);
  ASSERT_EQ(Pre({picture.Item()}), 0);
  FloatTensor map({1, 1, 2, 2});
  // A constant map above the threshold stays so when enlarged, so all 35 bytes of the 7 x 5 mask
  // must be 255.
  for (int i = 0; i < 4; ++i) map.At(0, 0, i / 2, i % 2) = 0.5f;
  ASSERT_EQ(Post(map.get(), 1), 0);
  const item_os_out_t& out = *results[0].os_result;
  EXPECT_EQ(out.width, 7);
  EXPECT_EQ(out.height, 5);
  EXPECT_EQ(out.stride, 7);
  ASSERT_TRUE(out.data);
  EXPECT_EQ(std::vector<uint8_t>(out.data.get(), out.data.get() + 35),
            std::vector<uint8_t>(35, 255));
}

// No picture is staged beforehand, so these refusals do not depend on one. Each returns -1 with
// one line, and each entry still gets its os_result object, only without data, so a caller can
// look into it after a failure.
TEST_F(AlgOsXrayTest, RefusedOutputsFailWithTheirLine) {
  FloatTensor good({2, 1, 2, 2});
  FloatTensor three({3, 1, 2, 2});
  struct Case {
    const char* label;
    std::vector<std::string> names;
    qvop_matrix_t matrix;
    int32_t type;
    std::string message;
  };
  const Case cases[] = {
      {"NoOutput", {}, good.get(), 0, "output num 0 != 1!\n"},
      {"TopNType", {"out"}, good.get(), 2, "output blob type 2 is not NetResultForward!\n"},
      // An unreadable range counts as no rows.
      {"NoRange", {"out"}, nullptr, 0, "batchsize 0 != output size 2\n"},
      {"MoreRows", {"out"}, three.get(), 0, "batchsize 3 != output size 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->output_names = c.names;
    EXPECT_EQ(Post(c.matrix, 2, c.type), -1);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.message}}));
    for (const item_alg_t& entry : results) {
      ASSERT_TRUE(entry.os_result);
      EXPECT_FALSE(entry.os_result->data);
    }
  }
}

// An output stored column by column: the resize refuses its steps, and
// its code is the result.
TEST_F(AlgOsXrayTest, AFailedResizeReturnsItsCode) {
  Input(1, 1, 2, 2);
  GreyPicture picture(2, 2);
  ASSERT_EQ(Pre({picture.Item()}), 0);
  std::vector<float> values(4, 1.0f);
  const int sizes[4] = {1, 1, 2, 2};
  // Byte steps for each dimension: one row down is 4 bytes and one column right is 8, the reverse
  // of the usual 8 and 4.
  const int steps[4] = {16, 16, 4, 8};
  qvop_matrix_t columns = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&columns, 4, sizes, steps, QVOP_MATRIX_32F, values.data(), nullptr,
                                QVOP_SYNC_FLAG_HOST_DATA),
            0);
  const uint64_t before = XrayBytesInUse();
  EXPECT_EQ(Post(columns, 1), -2);
  // The failing path has to release its temporaries as well.
  EXPECT_EQ(XrayBytesInUse(), before);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[AlgOSXRAY::PostProcess] resize failed -2!\n"}}));
  EXPECT_FALSE(results[0].os_result->data);
  QVOP_Matrix_Destroy(columns);
}

TEST(AlgOsXrayRegistryTest, IsCreatedByName) {
  // Creation goes by the registered string and yields a base pointer. The cast gives null both for
  // a failed creation and for another class, so one check covers the two.
  auto made = CreateOperatorInstance<AlgBASE>("AlgOSXRAY", nullptr);
  EXPECT_NE(dynamic_cast<AlgOSXRAY*>(made.get()), nullptr);
}

}  // namespace alg_os_xray_test
