/*
 * Checks the inference factory registry and the matrix helpers of InferenceUtils. The registry
 * tests look up a factory by name, create engines through it or through the wrapper functions, and
 * compare return values with the exact text in the module log and on standard output. Both
 * channels gather text, so the log is cleared between steps that are compared separately. The
 * helper tests describe blobs with BlobDims, lay matrices over one plain buffer, compare shapes,
 * and finally carry a user matrix through binding by name and conversion into an engine matrix.
 */
#include "iat_inference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algutils_handle_fixture.h"
#include "qv_test/module_log_lines.h"

namespace iat_inference_test {

using iat::BlobDims;
using iat::InferenceUtils;

class InferenceRegistryTest : public algutils_test::AlgUtilsHandleTest {
 protected:
  // Reading also clears the log, so each call returns only what was logged since the last
  // clearing.
  std::vector<std::string> Errors() {
    std::vector<std::string> messages = Messages();
    ClearLog();
    return messages;
  }
};

// Asks for a name that is already taken. Its create returns null, so a lookup that wrongly found
// this object could not yield an engine.
class DuplicateFactory : public iat::IInferenceFactory {
 public:
  DuplicateFactory() : iat::IInferenceFactory("vedezu") {}
  iat::IInference* create(const iat::InferCreateArgs&) override { return nullptr; }
};

TEST_F(InferenceRegistryTest, ASecondFactoryOfANameLeavesTheFirstRegistered) {
  iat::IInferenceFactory* first = iat::find_inference_factory("vedezu");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(iat::inference_factory_count(), 1u);
  // The factory's greeting is a debug line of the module log: a host's
  // standard output carries its results only.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_DEBUG);
  ClearLog();
  testing::internal::CaptureStdout();
  {
    // The inner scope ends the duplicate's life while output is still captured. The checks after
    // it show that destroying a rejected factory does not remove the first one's entry.
    DuplicateFactory second;
    EXPECT_EQ(iat::find_inference_factory("vedezu"), first);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "IInferenceFactory: inference vedezu is Existed Already\n");
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"IInference::IInferenceFactory support inference vedezu.\n"});
  EXPECT_EQ(iat::find_inference_factory("vedezu"), first);
  EXPECT_EQ(iat::inference_factory_count(), 1u);
}

TEST_F(InferenceRegistryTest, UnregisteredNamesCreateNothing) {
  for (const char* name : {"qvcnn", "", "other"}) {
    EXPECT_EQ(iat::createInfernceEngine(name, 0, 0, 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr),
              nullptr)
        << name;
    auto lines = qv_test::ParseModuleLogLines(capture_->Lines());
    ClearLog();
    // No factory has these names, so both lines appear. An engine that is built but not ready
    // gives other lines, as the weight size test shows.
    ASSERT_EQ(lines.size(), 2u) << name;
    EXPECT_EQ(lines[0].module, "AlgBaseFunc");
    EXPECT_EQ(lines[0].message, "createInfernceEngine failed!!!!!!\n");
    EXPECT_EQ(lines[1].message, "pInference is null~~~~~~~~~~~~~!!!\n");
  }
  EXPECT_EQ(iat::inference_factory_count(), 1u);
  iat::destroyInferEngine(nullptr);
}

TEST_F(InferenceRegistryTest, WeightSizesOfFourGigabytesAreRefusedByTheFactory) {
  testing::internal::CaptureStdout();
  // 0x100000000 is 4294967296, one more than 32 bits can hold, so the size has to go through the
  // 64-bit entry point to arrive whole.
  EXPECT_EQ(iat::createInfernceEngine_u64("vedezu", 0, 0, 1, 0, 0, 0, nullptr, 0x100000000ull, 0,
                                          nullptr, nullptr),
            nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "IInference: vedezu not support weights_size: 4294967296.\n");
  EXPECT_EQ(Errors(), (std::vector<std::string>{"createInfernceEngine failed!!!!!!\n",
                                                "pInference is null~~~~~~~~~~~~~!!!\n"}));
  // 0xFFFFFFFF passes the factory; without a configuration the engine is
  // not ready and is destroyed inside the call.
  iat::InferCfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  iat::InferCreateArgs args{0, 0, 1, {0, 0, 0}, nullptr, 0xFFFFFFFFull, 0, nullptr, &cfg};
  // Calling the factory directly returns the unready engine itself, so ready() can be checked. The
  // wrapper call below destroys such an engine and returns null. This engine belongs to the test
  // and must be destroyed here.
  iat::IInference* engine = iat::find_inference_factory("vedezu")->create(args);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->ready(), -1);
  iat::destroyInferEngine(engine);
  EXPECT_EQ(iat::createInfernceEngine("vedezu", 0, 0, 1, 0, 0, 0, nullptr, 64, 0, nullptr, &cfg),
            nullptr);
  // The configuration message appears twice, once for each engine; only the wrapper adds the final
  // line.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Get pConfig_params failed !!!!\n",
                                                "Get pConfig_params failed !!!!\n",
                                                "createInfernceEngine failed!!!!!!\n"}));
}

TEST_F(InferenceRegistryTest, EngineVersionsComeFromTheSocLayer) {
  // A null result pointer is refused without a log line, unlike the refused name below.
  EXPECT_EQ(iat::getInferEngineVersion("vedezu", nullptr), -1);
  EXPECT_TRUE(Errors().empty());
  iat::InferVersion version{0x1234u, 0, nullptr};
  EXPECT_EQ(iat::getInferEngineVersion("qvcnn", &version), -1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"getInferEngineVersion(qvcnn) failed!!!!\n"});
  // The name need not be registered: "anything" gets the same answer as "vedezu".
  for (const char* name : {"vedezu", "anything"}) {
    // Reset on each pass, so that values left by the first name cannot satisfy the checks for the
    // second. The marker in reserved must survive the call.
    version = iat::InferVersion{0x1234u, 0, nullptr};
    EXPECT_EQ(iat::getInferEngineVersion(name, &version), 0);
    EXPECT_EQ(version.reserved, 0x1234u);
    EXPECT_EQ(version.version, 0x01000800u);
    ASSERT_NE(version.text, nullptr);
    // A search from position 0 can match only at the start, so this tests the prefix and leaves
    // the rest of the text free.
    EXPECT_EQ(std::string(version.text).rfind("1.0.8.", 0), 0u);
  }
}

// Mind the argument order: the two pitches follow the four sizes, and the channel pitch comes
// last, after the type. Fields without an argument, such as reserved, stay zero.
BlobDims Dims(int n, int c, int h, int w, int ws, int hs, int type, int cs) {
  BlobDims d;
  std::memset(&d, 0, sizeof(d));
  d.batch = n;
  d.channels = c;
  d.height = h;
  d.width = w;
  d.width_pitch = ws;
  d.height_pitch = hs;
  d.data_type = type;
  d.channel_pitch = cs;
  return d;
}

std::vector<int> SizesOf(qvop_matrix_t m) {
  return std::vector<int>(QVOP_Matrix_Sizes(m), QVOP_Matrix_Sizes(m) + QVOP_Matrix_Ndims(m));
}
std::vector<int> StepsOf(qvop_matrix_t m) {
  return std::vector<int>(QVOP_Matrix_Steps(m), QVOP_Matrix_Steps(m) + QVOP_Matrix_Ndims(m));
}

class InferenceUtilsTest : public algutils_test::AlgUtilsObjectsTest {
 protected:
  // Matrices go before the base fixture is torn down, and memory_ outlives them as a member. The
  // binding test puts its engine matrix in the map and not through Keep, so that the two steps
  // here do not both take it.
  void TearDown() override {
    InferenceUtils::release_matrix_map(utils_.m_input_matrices);
    for (qvop_matrix_t m : wrapped_) QVOP_Matrix_Destroy(m);
    algutils_test::AlgUtilsObjectsTest::TearDown();
  }
  // Null is passed through unrecorded, so the caller can still assert on the result.
  qvop_matrix_t Keep(qvop_matrix_t m) {
    if (m != nullptr) wrapped_.push_back(m);
    return m;
  }
  std::vector<uint8_t> memory_ = std::vector<uint8_t>(4 << 20);
  InferenceUtils utils_;
  std::vector<qvop_matrix_t> wrapped_;
};

TEST_F(InferenceUtilsTest, MatricesOverBlobMemory) {
  // The sizes stay in batch, channel, height, width order while the steps show interleaved
  // channels: 4 bytes to the next channel, 3 * 4 = 12 to the next pixel. A row steps by the pitch
  // of 240 pixels, 2880 bytes, not by the width of 224.
  qvop_matrix_t m = Keep(InferenceUtils::create_matrix_from_dims(
      Dims(1, 3, 224, 224, 240, 224, 0, 3), memory_.data(), nullptr, 1));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(SizesOf(m), (std::vector<int>{1, 3, 224, 224}));
  EXPECT_EQ(StepsOf(m), (std::vector<int>{224 * 240 * 3 * 4, 4, 240 * 3 * 4, 12}));
  EXPECT_EQ(QVOP_Matrix_Type(m), QVOP_MATRIX_32F);
  BlobDims q = Dims(1, 2, 2, 2, 2, 2, 6, 2);
  // For this 16-bit type the value becomes the q part of the matrix type, 7 << 12.
  q.reserved[0] = 7;
  qvop_matrix_t s16 = Keep(InferenceUtils::create_matrix_from_dims(q, memory_.data(), nullptr, 0));
  ASSERT_NE(s16, nullptr);
  EXPECT_EQ(QVOP_Matrix_Type(s16), QVOP_MATRIX_16S | (7 << 12));
  EXPECT_EQ(InferenceUtils::create_matrix_from_dims(Dims(1, 1, 1, 1, 1, 1, 7, 1), memory_.data(),
                                                    nullptr, 0),
            nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{"dt_infer2matrix failed !!!!\n"});
  ClearLog();
  // The 480 luma rows are followed by half as many chroma rows, so the matrix has 480 + 240 = 720
  // rows of 640 bytes in one channel.
  qvop_matrix_t nv12 = Keep(InferenceUtils::create_matrix_from_dims_cs(
      Dims(1, 1, 480, 640, 640, 480, 4, 1), memory_.data(), nullptr, 12, 0));
  ASSERT_NE(nv12, nullptr);
  EXPECT_EQ(SizesOf(nv12), (std::vector<int>{1, 1, 720, 640}));
  EXPECT_EQ(StepsOf(nv12), (std::vector<int>{720 * 640, 720 * 640, 640, 1}));
}

TEST_F(InferenceUtilsTest, ShapeChecks) {
  void* a = Matrix({2, 3, 4, 5}, QVOP_MATRIX_32F);
  void* b = Matrix({7, 3, 4, 5}, QVOP_MATRIX_32F);
  void* c = Matrix({2, 3, 4, 6}, QVOP_MATRIX_32F);
  void* d = Matrix({2, 3, 4, 5}, QVOP_MATRIX_8U, {240, 80, 20, 4});
  // The two differ only in dimension 0, 2 against 7, which this check ignores; check_matrix_diff
  // below does report it.
  EXPECT_EQ(InferenceUtils::check_matrix_sizes(a, b), 0);
  EXPECT_EQ(InferenceUtils::check_matrix_sizes(a, c), -1);
  char line[128];
  std::snprintf(line, sizeof(line), "matrix1:%p size_ref:5 != size_cmp::6\n", a);
  EXPECT_EQ(Messages(), std::vector<std::string>{line});
  ClearLog();
  EXPECT_EQ(InferenceUtils::check_matrix_diff(a, d), 0);  // same steps, other type
  EXPECT_EQ(InferenceUtils::check_matrix_diff(a, b), 1);
  // A null matrix fails without a log line, whereas a size mismatch names both sizes.
  EXPECT_EQ(InferenceUtils::check_matrix_sizes(a, nullptr), -1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(InferenceUtilsTest, BindingAndConversionMaps) {
  void* user = Matrix({1, 1, 2, 2}, QVOP_MATRIX_32F);
  EXPECT_EQ(utils_.set_input_matrix("in", user), -1);
  EXPECT_EQ(Messages(),
            std::vector<std::string>{
                "???? : set_input_matrix failed!!!! input_matrix find name:in failed\n"});
  ClearLog();
  const qvop_nnx_platform_config_t config = algutils_test::MakeConfig({39, 0, 0, 0, 0});
  utils_.create_algutils_handle(Create(Param(&config)));
  qvop_matrix_t engine = InferenceUtils::create_matrix_from_dims(Dims(1, 1, 2, 2, 2, 2, 4, 1),
                                                                 memory_.data(), nullptr, 0);
  ASSERT_NE(engine, nullptr);
  // set_input_matrix looks the name up in this map, so the entry must exist before binding; the
  // same call failed above without it.
  utils_.m_input_matrices["in"] = InferenceUtils::MatrixPair{engine, nullptr};
  ASSERT_EQ(utils_.set_input_matrix("in", user), 0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(user, 0, 0, 1), 0);
  ASSERT_EQ(QVOP_Matrix_Write(user), 0);
  auto* values = static_cast<float*>(QVOP_Matrix_Ptr2(user, nullptr));
  // The values are 0.4, 10.4, 20.4 and 30.4, so the last one becomes 30 as a byte.
  for (int i = 0; i < 4; ++i) values[i] = 10.0f * i + 0.4f;
  ASSERT_EQ(utils_.set_in_matrix_map(-1, utils_.m_input_matrices, nullptr), 0);
  ASSERT_EQ(QVOP_Matrix_Read(engine), 0);
  const auto* converted = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(engine, nullptr));
  EXPECT_EQ(converted[3], 30);
  // The types differ, so the layouts were compared (and found different).
  std::vector<std::string> messages;
  // Leaves out the buffer sync messages, so the comparison does not depend on how many there are.
  for (const std::string& m : Messages())
    if (m != "SyncBuffer is using global mem handle.\n") messages.push_back(m);
  char line[160];
  // Four floats take 16 bytes and four bytes take 4. Only index 0 is reported, although later
  // steps differ too.
  std::snprintf(line, sizeof(line), "matrix1:%p step1[0]:16 is != matrix2:%p step2[0]:4\n", user,
                static_cast<void*>(engine));
  EXPECT_EQ(messages, std::vector<std::string>{line});
}

}  // namespace iat_inference_test
