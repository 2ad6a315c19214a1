// The image-enhancement members end to end on the stand-in processor: the
// noise-map and inpainting members through ModelSINGLE's raw input into a
// model whose output is a linear cast of its {2, 2, 128, 128} input; the
// object-layer and super-resolution members through the pre-processing
// node into models with constant outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_ig_outputs.h"
#include "algorithms/alg_ip.h"
#include "algorithms/alg_pnp.h"
#include "ig_member_fixture.h"
#include "model_runner_fixture.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"
#include "qv_test/guarded_picture.h"
#include "rapidjson/document.h"

namespace alg_ig_members_model_test {
namespace {

using ig_member_test::MaskRecord;
using ig_member_test::Picture;

// The side of the model's tiles. CastContainer builds its tensors from it, and the tests size
// their pictures and expected loops by it.
constexpr int kSide = 128;
// The model computes 2 * in + 0.125, which reaches 1.0 at in = 0.4375, a 16-bit sample of 28672.
// Larger samples saturate, so the tests cover both the linear part and the clamp.
constexpr float kA = 2.0f;
constexpr float kB = 0.125f;

// Brings the simulated processor and the SDK up for each test and checks on the way down that
// nothing was left behind. Tests load containers through Load and look at the log through
// ExpectNoErrors.
class IgMembersModelTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    // The simulator is reset and made strict before the SDK starts, so the start itself already
    // runs under the strict setting.
    platform_sim::reset();
    ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  }
  void TearDown() override {
    // Shut down in the reverse order of SetUp. The block and coherence counts are read after that
    // and before the reset, so a test must have let go of its models, algorithms and results by
    // the time its body ends.
    QVIVS_SDK_PlatformDeinit();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
    EXPECT_EQ(platform_sim::coherence_violations(), 0u);
    platform_sim::reset();
  }
  // Returns a value, so it can only use EXPECT: an ASSERT needs a void function. After a failed
  // load the test still gets the model and goes on.
  std::shared_ptr<ModelSINGLE> Load(qv_test::NnxContainerWriter writer, const char* name) {
    auto model = std::make_shared<ModelSINGLE>();
    const qvop_nnx_platform_config_t config = model_test::PlatformConfig(2);
    EXPECT_EQ(model->Load({writer.WriteFile(dir_, name)}, &config), 0);
    return model;
  }
  // Each log line is a pair of level and text; the text is printed when the level is "Error".
  void ExpectNoErrors() {
    for (const auto& line : TakeLines()) EXPECT_NE(line.first, "Error") << line.second;
  }
  qv_test::TempDir dir_;
};

// {2, 2, 128, 128} floats in, out = a * in + b of the same shape.
qv_test::NnxContainerWriter CastContainer() {
  platform_sim::ModelBuilder b;
  const int in = b.AddInput(platform_sim::F32Nchw("in0", 2, 2, kSide, kSide));
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", 2, 2, kSide, kSide));
  b.Cast(out, in, kA, kB);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  // The node's batch equals the first dimension of the tensors, 2, which is why the tests send two
  // items at a time.
  node.batch = 2;
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(b.Build(), node);
  writer.EncipherWith(model_test::ModelKeyBytes());
  return writer;
}

// A picture input of 64 x 32 behind "preproc" and one constant output of
// {2, planes, 4, 4}.
qv_test::NnxContainerWriter ConstContainer(int planes, const std::vector<float>& values) {
  // `values` has to fill the whole output, 2 x planes x 16 floats: 64 for two planes, 32 for one.
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec picture = platform_sim::U8Nhwc("in0", 2, 32, 64, 3);
  picture.picture = true;
  picture.scale = 1.0f;
  b.AddInput(picture);
  const int out =
      b.AddOutput(platform_sim::F32Nchw("out0", 2, static_cast<uint32_t>(planes), 4, 4));
  b.ConstF32(out, values);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.tops = {"out"};
  node.map_output = {"out:out0"};
  node.batch = 2;
  // PreprocJson takes width then height, while the tensor above has height 32 before width 64.
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(
      b.Build(), node, "model", qv_test::NnxDefaultVersion(), {model_test::PreprocJson(64, 32)});
  writer.EncipherWith(model_test::ModelKeyBytes());
  return writer;
}

// A model value through the 16-bit conversion.
uint16_t Converted(double f) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // 0.
  if (!(f > 0)) return 0;
  if (f > 1) return 65535;
  // The product is taken in single precision and cut, not rounded: 0.5 gives 32767.5 and so 32767.
  return static_cast<uint16_t>(static_cast<float>(f) * 65535.0f);
}

// Two tiles: a 100 x 60 region (padded to 128 x 128) with a masked sample
// and dark samples, labelled "high"; a whole 128 x 128 picture labelled
// "low". The darkest samples are kept, the rest is the cast of plane 0.
TEST_F(IgMembersModelTest, NoiseMapMemberRunsThroughTheModel) {
  std::shared_ptr<ModelSINGLE> model = Load(CastContainer(), "pnp.nnx");
  {
    // The inner block ends the algorithm, its pictures and its results before the model is
    // released below.
    AlgPNP alg;
    alg.SetModel(model);
    rapidjson::Document params;
    params.Parse(R"({"noise_mode": "xray", "intensity": [1.0, 1.0],
                     "mapping": [[[0.0, 1.0, 1.0, 0.0]], [[0.0, 1.0, 0.5, 0.0]]]})");
    ASSERT_EQ(alg.ReadParams(params), 0);
    // Both tiles start with the samples 0 and 1, the two dark ones. The rest depends on the tile
    // number, so a result taken from the wrong tile would not match.
    auto value = [](int t) {
      return [t](int x, int y) { return x < 2 && y == 0 ? x : (t * 977 + y * 311 + x * 157) % 65536; };
    };
    // The picture is larger than its region: columns 100 to 109 and rows 60 to 69 hold values of
    // their own, which must not reach the padding. The stride of 112 differs from the width too.
    Picture small(kIgColourU16C2P, 110, 70, 112, value(0));
    Picture whole(kIgColourU16, kSide, kSide, kSide + 4, value(1));
    // The mask has the picture's stride as its width, and a single cleared sample at (30, 20).
    MaskRecord mask(112, 70);
    mask.Clear(30, 20);
    std::vector<item_in_t> batch = {small.Item(0, 0, 99, 59), whole.Item(0, 0, kSide - 1, kSide - 1)};
    batch[0].text = L"high";
    batch[0].custom_data = mask.Shared();
    batch[1].text = L"low";
    std::vector<item_alg_t> results(2);
    ASSERT_EQ(alg.Forward(batch, results), 0);
    ExpectNoErrors();
    for (int t = 0; t < 2; ++t) {
      ASSERT_TRUE(results[t].ig_result);
      const item_ig_out_t& out = *results[t].ig_result;
      ASSERT_EQ(out.rows, kSide);
      ASSERT_EQ(out.cols, kSide);
      ASSERT_EQ(out.elem_bytes, 2);
      const auto* got = static_cast<const uint16_t*>(out.data);
      int mismatches = 0;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          // Padding repeats the region's last column and row: (105, 3) expects the sample of (99,
          // 3), although the picture has its own sample at (105, 3).
          const int px = t == 0 ? std::min(x, 99) : x;
          const int py = t == 0 ? std::min(y, 59) : y;
          const int v = value(t)(px, py);
          const bool masked = t == 0 && px == 30 && py == 20;
          const double in = masked ? 1.0 : v / 65536.0;
          // The bound lies just under 2 / 65536, about 3.052e-5, so samples 0 and 1 are kept dark
          // and 2 is already cast. The masked sample gives 2 * 1.0 + 0.125 = 2.125 and saturates.
          const uint16_t expected = in <= 3.05e-5 ? 0 : Converted(kA * in + kB);
          // Every mismatch is counted, but only the first four are printed, so one wrong tile does
          // not flood the output with 16384 lines.
          if (got[y * kSide + x] != expected && ++mismatches < 5) {
            ADD_FAILURE() << "tile " << t << " (" << x << ", " << y << ") v " << v << ": "
                          << got[y * kSide + x] << " != " << expected;
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
    // Samples 0 and 1 stay dark although the model lifts them by b; the
    // masked sample is 1.0 into the model.
    const auto* first = static_cast<const uint16_t*>(results[0].ig_result->data);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[20 * kSide + 30], 65535);
  }
  model.reset();
}

// Column 3 listed: 1.0 there in plane 0, cast past 1.0, saturates.
TEST_F(IgMembersModelTest, InpaintingMemberRunsThroughTheModel) {
  std::shared_ptr<ModelSINGLE> model = Load(CastContainer(), "ip.nnx");
  {
    AlgIP alg;
    alg.SetModel(model);
    rapidjson::Document params;
    params.Parse(R"({"mode": "IP", "line_index": [3]})");
    ASSERT_EQ(alg.ReadParams(params), 0);
    auto value = [](int x, int y) { return (y * 509 + x * 131 + 20000) % 65536; };
    // The two regions are 128 x 128 at the left edge and 128 x 64 from column 200, so the second
    // tile needs its last row repeated 64 times.
    Picture picture(kIgColourU16C2P, 640, kSide, 640, value);
    std::vector<item_in_t> batch = {picture.Item(0, 0, kSide - 1, kSide - 1),
                                    picture.Item(200, 0, 200 + kSide - 1, 63)};
    std::vector<item_alg_t> results(2);
    for (size_t k = 0; k < 2; ++k) results[k].item = &batch[k];
    ASSERT_EQ(alg.Forward(batch, results), 0);
    ExpectNoErrors();
    for (int t = 0; t < 2; ++t) {
      const item_ig_out_t& out = *results[t].ig_result;
      ASSERT_EQ(out.rows, kSide);
      ASSERT_EQ(out.cols, kSide);
      const auto* got = static_cast<const uint16_t*>(out.data);
      int mismatches = 0;
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          const int px = t == 0 ? x : 200 + x;
          const int py = t == 0 ? y : std::min(y, 63);
          // The listed column is compared with the picture's column, not the tile's: the second
          // tile starts at 200 and so has no column 3 to replace.
          const double in = px == 3 ? 1.0 : value(px, py) / 65536.0;
          const uint16_t expected = Converted(kA * in + kB);
          if (got[y * kSide + x] != expected && ++mismatches < 5) {
            ADD_FAILURE() << "tile " << t << " (" << x << ", " << y << "): " << got[y * kSide + x]
                          << " != " << expected;
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
    // The picture's own sample there is 20393, about 0.311, which would be cast to about 0.747.
    // Only the replaced 1.0 can give 65535.
    EXPECT_EQ(static_cast<const uint16_t*>(results[0].ig_result->data)[3], 65535);
  }
  model.reset();
}

// Pictures through "preproc"; each result is its own item's slice.
TEST_F(IgMembersModelTest, OutputMembersConvertTheConstantOutputs) {
  // Two items of two 4 x 4 planes. The last value is 63 / 64, so each one stays below 1.0.
  std::vector<float> layers(2 * 2 * 16);
  for (size_t i = 0; i < layers.size(); ++i) layers[i] = static_cast<float>(i) / 64.0f;
  // Runs from -20 to 305.5 in steps of 10.5. The first item holds the values below 0 (indices 0
  // and 1), the second those above 255 (from index 27), so both clamps are met.
  std::vector<float> grey(2 * 16);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<float>(i) * 10.5f - 20.0f;
  std::shared_ptr<ModelSINGLE> layer_model = Load(ConstContainer(2, layers), "layer.nnx");
  std::shared_ptr<ModelSINGLE> grey_model = Load(ConstContainer(1, grey), "sr.nnx");
  {
    qv_test::GuardedPicture picture(QVIVS_COLORSPACE_NV12, 64, 32, 64, 64, /*device=*/true);
    ASSERT_TRUE(picture.ok());
    std::vector<item_in_t> items(2);
    for (item_in_t& item : items) item.image = picture.record();
    items[0].rect = {{0, 0}, {63, 31}};
    items[1].rect = {{4, 2}, {40, 30}};

    AlgOBJLAYER layer;
    layer.SetModel(layer_model);
    // The same results go through both members, so the layer checks must come before the second
    // Forward.
    std::vector<item_alg_t> results(2);
    ASSERT_EQ(layer.Forward(items, results), 0);
    ExpectNoErrors();
    for (size_t k = 0; k < 2; ++k) {
      const item_ig_out_t& out = *results[k].ig_result;
      ASSERT_EQ(out.rows, 4);
      ASSERT_EQ(out.cols, 4);
      EXPECT_EQ(out.elem_bytes, 2);
      EXPECT_EQ(out.color_space, 26);
      const auto* got = static_cast<const uint16_t*>(out.data);
      // rows and cols describe one plane; the 32 samples are the item's two planes, one after the
      // other. Item k begins at k * 32 in the model's output.
      for (size_t i = 0; i < 32; ++i) {
        const float f = layers[k * 32 + i];
        // The expected value is cut to a whole number and then to its low 16 bits, with no clamp:
        // index 32 is 0.5 and gives 32767.
        EXPECT_EQ(got[i], static_cast<uint16_t>(static_cast<uint32_t>(f * 65535.0f) & 0xFFFF))
            << k << " " << i;
      }
    }
    // The region's upper left corner, (4, 2), with y in the high half and x in the low half.
    EXPECT_EQ(results[1].ig_result->reserved2[0], 0x00020004);

    AlgREALESRGAN sr;
    sr.SetModel(grey_model);
    ASSERT_EQ(sr.Forward(items, results), 0);
    ExpectNoErrors();
    for (size_t k = 0; k < 2; ++k) {
      const item_ig_out_t& out = *results[k].ig_result;
      ASSERT_EQ(out.rows, 4);
      EXPECT_EQ(out.elem_bytes, 1);
      EXPECT_EQ(out.color_space, 3);
      const auto* got = static_cast<const uint8_t*>(out.data);
      for (size_t i = 0; i < 16; ++i) {
        const float f = grey[k * 16 + i];
        // Clamped to 0 to 255 and cut: index 0 is -20 and gives 0, index 3 is 11.5 and gives 11,
        // index 31 is 305.5 and gives 255.
        const uint8_t expected = f < 0 ? 0 : f > 255 ? 255 : static_cast<uint8_t>(f);
        EXPECT_EQ(got[i], expected) << k << " " << i;
      }
    }
    // The lower right corner, (40, 30), packed the same way: 30 is 0x1E and 40 is 0x28.
    EXPECT_EQ(results[1].ig_result->reserved2[1], 0x001E0028);
  }
  layer_model.reset();
  grey_model.reset();
}

}  // namespace
}  // namespace alg_ig_members_model_test
