// The noise-reduction algorithm end to end on the stand-in processor: its
// staged blocks through ModelSINGLE's raw input, a model whose output is a
// linear cast of its input, and the conversion back to 16-bit samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_nr.h"
#include "model_runner_fixture.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"
#include "rapidjson/document.h"

namespace alg_nr_model_test {
namespace {

constexpr int kSide = 64;
// The model computes 2 * in - 0.25, which pushes low samples below 0 and high ones above 1, so
// both clamps of the conversion back are exercised.
constexpr float kA = 2.0f;
constexpr float kB = -0.25f;

// Brings the simulated platform up under strict coherence checking and, after shutdown, requires
// that no block is still allocated and no coherence violation was counted. A test must therefore
// release its model and algorithm before it ends.
class AlgNrModelTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    platform_sim::reset();
    ASSERT_TRUE(platform_sim::set_coherence(platform_sim::Coherence::kStrict));
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  }
  void TearDown() override {
    QVIVS_SDK_PlatformDeinit();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    // Both counters are read after the SDK is down and before the final reset.
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
    EXPECT_EQ(platform_sim::coherence_violations(), 0u);
    platform_sim::reset();
  }
  qv_test::TempDir dir_;
};

// {2, 2, 64, 64} floats in, out = a * in + b of the same shape.
qv_test::NnxContainerWriter CastContainer() {
  platform_sim::ModelBuilder b;
  const int in = b.AddInput(platform_sim::F32Nchw("in0", 2, 2, kSide, kSide));
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", 2, 2, kSide, kSide));
  b.Cast(out, in, kA, kB);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  // Two tiles per run, matching the 2 passed to PlatformConfig and the first size of the blobs.
  node.batch = 2;
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(b.Build(), node);
  writer.EncipherWith(model_test::ModelKeyBytes());
  return writer;
}

uint16_t Expected(uint16_t v) {
  const double f = static_cast<double>(kA) * (v / 65536.0) + kB;
  if (!(f > 0)) return 0;
  if (f > 1) return 65535;
  return static_cast<uint16_t>(static_cast<float>(f) * 65535.0f);
}

TEST_F(AlgNrModelTest, TwoSixteenBitTilesComeBackThroughTheModel) {
  auto model = std::make_shared<ModelSINGLE>();
  const qvop_nnx_platform_config_t config = model_test::PlatformConfig(2);
  ASSERT_EQ(model->Load({CastContainer().WriteFile(dir_, "nr.nnx")}, &config), 0);
  {
    // The inner scope destroys the algorithm and its results before the model is released below.
    AlgNR alg;
    alg.SetModel(model);
    rapidjson::Document params;
    params.Parse(R"({"noise_mode": "common", "intensity": 1.0})");
    ASSERT_EQ(alg.ReadParams(params), 0);

    // Two pictures of 64 x 64 samples (rows 70 samples apart) covering the
    // whole range, each its own tile.
    std::vector<std::vector<uint16_t>> samples(2, std::vector<uint16_t>(70 * kSide, 0xEEEE));
    std::vector<item_in_t> batch(2);
    for (int t = 0; t < 2; ++t) {
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          // Values rise in steps of 8 from 0 in tile 0 to 8191 * 8 + 1 = 65529 in tile 1. The six
          // samples at the end of each row keep 0xEEEE, so reading at the wrong stride gives wrong
          // results.
          samples[t][y * 70 + x] = static_cast<uint16_t>((t * 4096 + y * kSide + x) * 8 + t);
        }
      }
      item_in_t& item = batch[t];
      item.image.image_info.width = kSide;
      item.image.image_info.height = kSide;
      // The stride counts bytes, hence 70 samples times 2.
      item.image.image_info.stride = 70 * 2;
      item.image.image_info.color_space = kIgColourU16C2P;
      item.image.buffer_addr1.addr1 = samples[t].data();
      item.rect.lr.x = kSide - 1;
      item.rect.lr.y = kSide - 1;
    }
    std::vector<item_alg_t> results(2);
    ASSERT_EQ(alg.Forward(batch, results), 0);
    for (const auto& line : TakeLines()) EXPECT_NE(line.first, "Error") << line.second;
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
          const uint16_t v = samples[t][y * 70 + x];
          // Every mismatch is counted, but only the first four are printed.
          if (got[y * kSide + x] != Expected(v) && ++mismatches < 5) {
            ADD_FAILURE() << "tile " << t << " (" << x << ", " << y << ") v " << v << ": "
                          << got[y * kSide + x] << " != " << Expected(v);
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
    // Both ends of the range are reached.
    EXPECT_EQ(static_cast<const uint16_t*>(results[0].ig_result->data)[0], 0);
    // The last sample, 65529, maps to about 1.75 and is clamped to the top value.
    EXPECT_EQ(static_cast<const uint16_t*>(results[1].ig_result->data)[kSide * kSide - 1], 65535);
  }
  // Drops the test's last reference so that TearDown finds no live blocks.
  model.reset();
}

}  // namespace
}  // namespace alg_nr_model_test
