/*
 * Drives the engine through its matrix interface on a simulated platform, using small models whose
 * output is the mean of each input channel, so the expected numbers can be worked out by hand. A
 * typical test builds a model, creates the engine, asks for or binds input matrices by name, runs
 * and then reads an output matrix. The fixture owns the configuration, the model bytes and the
 * caller-made matrices that the engine works with. Teardown adds a check to each test: no cache
 * coherence violation and no simulated memory block left alive.
 */
#include "inference/vedezu/inference_sgm33x.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algutils_handle_fixture.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"
#include "qv_test/soc_log_capture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_sdk_platform.h"

namespace inference_sgm33x_test {

namespace sim = platform_sim;

// A started platform (neural processor up), strict coherence, an
// algorithm-utility handle, and engines over builder models.
class SgmInferenceTest : public algutils_test::AlgUtilsHandleTest {
 protected:
  void SetUp() override {
    sim::reset();
    // Strict mode is chosen after the reset and before the platform starts, so the whole test runs
    // under it.
    ASSERT_TRUE(sim::set_coherence(sim::Coherence::kStrict));
    algutils_test::AlgUtilsHandleTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
    config_ = algutils_test::MakeConfig({39, 0, 0, 0, 0});
    handle_ = Create(Param(&config_));
    std::memset(&cfg_, 0, sizeof(cfg_));
    cfg_.platform_config = &config_;
    cfg_.alg_utils_handle = handle_;
  }
  void TearDown() override {
    // The engine goes first because it may still be bound to matrices in users_ and was built on
    // the platform and the handle. The two simulator counters are read last, once everything has
    // been released.
    engine_.reset();
    for (qvop_matrix_t m : users_) QVOP_Matrix_Destroy(m);
    QVIVS_SDK_PlatformDeinit();
    algutils_test::AlgUtilsHandleTest::TearDown();
    EXPECT_EQ(sim::coherence_violations(), 0u);
    EXPECT_EQ(sim::live_blocks(), 0u);
  }

  // The create arguments carry only pointers to the model bytes and to cfg_, so the bytes are
  // copied into a member that lives as long as the engine. The returned pointer is borrowed;
  // engine_ keeps ownership.
  iat::SgmInference* Engine(const std::vector<uint8_t>& model, int batch = 1) {
    model_ = model;
    iat::InferCreateArgs args{0, 0,       batch, {0, 0, 0}, model_.data(), model_.size(),
                              0, nullptr, &cfg_};
    engine_ = std::make_unique<iat::SgmInference>(args);
    return engine_.get();
  }
  // The matrix is recorded in users_ and destroyed in TearDown, so a test must not destroy it
  // itself.
  qvop_matrix_t User(std::vector<int> sizes, int type) {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), nullptr, type,
                                  nullptr, nullptr, 0),
              0);
    users_.push_back(m);
    return m;
  }

  // f32 "in0" {1,3,4,4} -> channel means "out0"; "cls" {1,1,1,1000} constant.
  static std::vector<uint8_t> MeanModel(float in_scale = 1.0f) {
    sim::ModelBuilder b;
    sim::TensorSpec in = sim::F32Nchw("in0", 1, 3, 4, 4);
    in.scale = in_scale;
    const int data = b.AddInput(in);
    const int out = b.AddOutput(sim::F32Nchw("out0", 1, 3, 1, 1));
    const int cls = b.AddOutput(sim::F32Nchw("cls", 1, 1, 1, 1000));
    b.ChannelMean(out, data);
    std::vector<float> logits(1000);
    for (int i = 0; i < 1000; ++i) logits[i] = 0.001f * i;
    b.ConstF32(cls, logits);
    return b.Build();
  }

  static std::vector<float> Floats(qvop_matrix_t m, int count) {
    // The read call comes before the CPU touches the data; strict coherence would otherwise count
    // a violation, which TearDown expects to be zero. The values are copied out, so the result
    // stays valid after a later run.
    EXPECT_EQ(QVOP_Matrix_Read(m), 0);
    const auto* p = static_cast<const float*>(QVOP_Matrix_Ptr2(m, nullptr));
    return std::vector<float>(p, p + count);
  }

  qvop_nnx_platform_config_t config_;
  void* handle_ = nullptr;
  iat::InferCfg cfg_;
  std::vector<uint8_t> model_;
  std::unique_ptr<iat::SgmInference> engine_;
  std::vector<qvop_matrix_t> users_;
};

TEST_F(SgmInferenceTest, WithoutConfigurationThereIsNoModel) {
  // Each pass drops one of the two required pointers and keeps the other, so either one missing
  // has to be enough to fail.
  for (int missing = 0; missing < 2; ++missing) {
    iat::InferCfg cfg = cfg_;
    if (missing == 0) cfg.platform_config = nullptr;
    if (missing == 1) cfg.alg_utils_handle = nullptr;
    iat::InferCreateArgs args{0, 0, 1, {0, 0, 0}, nullptr, 0, 0, nullptr, &cfg};
    iat::SgmInference engine(args);
    EXPECT_EQ(engine.ready(), -1);
    iat::InferCaps caps;
    // The fill pattern shows whether a failing get_caps leaves the caller's structure alone: the
    // count must still read as four 0x5A bytes.
    std::memset(&caps, 0x5A, sizeof(caps));
    EXPECT_EQ(engine.get_caps(&caps), -1);
    EXPECT_EQ(caps.output_count, 0x5A5A5A5Au);
    auto lines = qv_test::ParseModuleLogLines(capture_->Lines());
    // Clearing here lets the second pass find exactly one line as well, instead of its own plus
    // the one from the first pass.
    ClearLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "alg_basefunc");
    EXPECT_EQ(lines[0].message, "Get pConfig_params failed !!!!\n");
  }
}

TEST_F(SgmInferenceTest, InputMatricesAreMadeOnceAndBindingsReplaceThem) {
  iat::SgmInference* engine = Engine(MeanModel());
  ASSERT_EQ(engine->ready(), 0);
  qvop_matrix_t first = engine->get_input_matrix("in0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(engine->get_input_matrix("in0"), first);
  float scale = 0.0f;
  // Starting from 9 proves that the getter really writes the bias, as a zero start would pass
  // untouched.
  float bias = 9.0f;
  ASSERT_EQ(QVOP_Matrix_GetScaleAndBias(first, &scale, &bias), 0);
  EXPECT_EQ(scale, 1.0f);  // no scale-and-bias set for 1 and 0
  EXPECT_EQ(bias, 0.0f);
  qvop_matrix_t user = User({1, 3, 4, 4}, QVOP_MATRIX_32F);
  // After binding, the lookup by name returns the caller's matrix itself and not the one the
  // engine made earlier.
  ASSERT_EQ(engine->set_input_matrix("in0", user), 0);
  EXPECT_EQ(engine->get_input_matrix("in0"), user);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SgmInferenceTest, QuantisedFloatInputsCarryTheirScale) {
  iat::SgmInference* engine = Engine(MeanModel(0.5f));
  qvop_matrix_t in = engine->get_input_matrix("in0");
  ASSERT_NE(in, nullptr);
  float scale = 0.0f;
  float bias = 9.0f;
  ASSERT_EQ(QVOP_Matrix_GetScaleAndBias(in, &scale, &bias), 0);
  EXPECT_EQ(scale, 0.5f);
  EXPECT_EQ(bias, 0.0f);
}

TEST_F(SgmInferenceTest, ByteInputsAreWrappedAsNv12Pictures) {
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::U8Nhwc("img", 1, 320, 320, 1));
  const int out = b.AddOutput(sim::F32Nchw("m", 1, 1, 1, 1));
  b.ChannelMean(out, in);
  iat::SgmInference* engine = Engine(b.Build());
  qvop_matrix_t m = engine->get_input_matrix("img");
  ASSERT_NE(m, nullptr);
  const int* sizes = QVOP_Matrix_Sizes(m);
  // NV12 holds a full-size Y plane followed by half as many rows of interleaved chroma, so 320
  // picture rows become 320 * 3 / 2 = 480 matrix rows of 320 bytes.
  EXPECT_EQ(std::vector<int>(sizes, sizes + 4), (std::vector<int>{1, 1, 480, 320}));
}

TEST_F(SgmInferenceTest, OutputsAreReshapedAndCoverTheirStorage) {
  iat::SgmInference* engine = Engine(MeanModel());
  for (const char* name : {"out0", "cls"}) {
    qvop_matrix_t out = engine->get_output_matrix(name);
    ASSERT_NE(out, nullptr) << name;
    EXPECT_EQ(engine->get_output_matrix(name), out);
    const int storage = static_cast<int>(QVOP_Buffer_Size(QVOP_Matrix_GetSyncBuffer(out)));
    // Outermost size times outermost step must equal the buffer size, so the reshaped view neither
    // runs past its storage nor leaves a part of it uncovered.
    EXPECT_EQ(storage, QVOP_Matrix_Size(out, 0) * QVOP_Matrix_Stepi(out, 0)) << name;
  }
  const int* sizes = QVOP_Matrix_Sizes(engine->get_output_matrix("cls"));
  // The model declares this output as {1,1,1,1000}; the engine presents the 1000 values along the
  // second dimension.
  EXPECT_EQ(std::vector<int>(sizes, sizes + 4), (std::vector<int>{1, 1000, 1, 1}));
}

TEST_F(SgmInferenceTest, UnsupportedCallsAndBatchLimit) {
  iat::SgmInference* engine = Engine(MeanModel());
  {
    // The capture is confined to this block, so only the two unsupported calls can add to the
    // expected two lines.
    qv_test::SocLogCapture soc;
    EXPECT_EQ(engine->set_input_data("in0", nullptr), -1);
    EXPECT_EQ(engine->fill_input_data("in0", nullptr, 4), -1);
    const auto lines = soc.Lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
      EXPECT_NE(line.message.find("Not Support!!!"), std::string::npos);
  }
  engine->get_input_matrix("in0");
  engine->get_output_matrix("out0");
  // The engine was created for a batch of 1, so 2 is refused. The same matrices then run with 1,
  // which shows that the refusal came from the count and left the engine usable.
  EXPECT_EQ(engine->run_inference(2), -1);
  EXPECT_EQ(engine->run_inference(1), 0);
}

// A bound float input is converted in; each run's outputs are what the CPU
// reads afterwards, on a platform that checks cache coherence strictly.
TEST_F(SgmInferenceTest, RunsConvertBoundInputsAndOutputsStayCoherent) {
  iat::SgmInference* engine = Engine(MeanModel());
  ASSERT_NE(engine->get_input_matrix("in0"), nullptr);
  qvop_matrix_t out = engine->get_output_matrix("out0");
  ASSERT_NE(out, nullptr);
  qvop_matrix_t user = User({1, 3, 4, 4}, QVOP_MATRIX_32F);
  ASSERT_EQ(engine->set_input_matrix("in0", user), 0);
  // Two rounds with different values catch a stale input or output: the second must give 5, 6, 7
  // and not the 1, 2, 3 of the first.
  for (float base : {1.0f, 5.0f}) {
    ASSERT_EQ(QVOP_Matrix_Write(user), 0);
    auto* values = static_cast<float*>(QVOP_Matrix_Ptr2(user, nullptr));
    // Each channel has 16 values, half of them 0.5 above and half 0.5 below base + c, so the
    // offsets cancel and the mean is exactly base + c.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) values[c * 16 + i] = base + c + (i % 2 == 0 ? 0.5f : -0.5f);
    ASSERT_EQ(engine->run_inference(1), 0);
    EXPECT_EQ(Floats(out, 3), (std::vector<float>{base, base + 1, base + 2}));
  }
  EXPECT_TRUE(Messages().empty());
}

// A three-channel picture input written as NV12 through the engine's
// matrix: the channel means are the mean Y, U and V.
TEST_F(SgmInferenceTest, PictureInputsReadAsNv12) {
  sim::ModelBuilder b;
  sim::TensorSpec picture = sim::U8Nhwc("img", 1, 4, 8, 3);
  picture.picture = true;
  const int in = b.AddInput(picture);
  const int out = b.AddOutput(sim::F32Nchw("m", 1, 3, 1, 1));
  b.ChannelMean(out, in);
  iat::SgmInference* engine = Engine(b.Build());
  qvop_matrix_t nv12 = engine->get_input_matrix("img");
  ASSERT_NE(nv12, nullptr);
  const int* sizes = QVOP_Matrix_Sizes(nv12);
  ASSERT_EQ(std::vector<int>(sizes, sizes + 4), (std::vector<int>{1, 1, 6, 8}));
  qvop_matrix_t means = engine->get_output_matrix("m");
  ASSERT_EQ(QVOP_Matrix_Write(nv12), 0);
  // Dimension 2 is the row dimension of {1,1,6,8}, so its step is the distance between rows, which
  // may exceed the 8 bytes of picture width.
  const int pitch = QVOP_Matrix_Stepi(nv12, 2);
  auto* rows = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(nv12, nullptr));
  double y_sum = 0.0;
  // Luma fills the first four rows. The sum is 880 over 32 pixels, a mean of 27.5.
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 8; ++x) {
      rows[r * pitch + x] = static_cast<uint8_t>(16 * r + x);
      y_sum += 16 * r + x;
    }
  // The last two rows hold chroma pairs, U in the even byte and V in the odd one. Each pair serves
  // a 2x2 block of luma, so plain means over the pairs equal the means over the full picture.
  for (int r = 4; r < 6; ++r)
    for (int x = 0; x < 8; x += 2) {
      rows[r * pitch + x] = static_cast<uint8_t>(100 + r);
      rows[r * pitch + x + 1] = static_cast<uint8_t>(200 - x);
    }
  ASSERT_EQ(engine->run_inference(1), 0);
  const std::vector<float> m = Floats(means, 3);
  EXPECT_FLOAT_EQ(m[0], static_cast<float>(y_sum / 32.0));
  EXPECT_FLOAT_EQ(m[1], 104.5f);         // rows 4 and 5 of U
  EXPECT_FLOAT_EQ(m[2], 200.0f - 3.0f);  // V at x 0, 2, 4, 6
  EXPECT_TRUE(Messages().empty());
}

}  // namespace inference_sgm33x_test
