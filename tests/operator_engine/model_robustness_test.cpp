// Runners fed damaged inputs: mutated containers, random parameter files
// and selection texts fail or give texts, and never crash or leak.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model_runner_fixture.h"
#include "models/model_none.h"
#include "models/model_selection.h"
#include "qv_test/nnx_container_mutator.h"

namespace model_robustness_test {

using model_test::PlatformConfig;

// Takes the seed from the clock, so runs differ, and prints it so that a failing run can be
// repeated by putting the printed number in its place. The cast keeps the low 32 bits of the tick
// count.
uint32_t Seed(const char* name) {
  const uint32_t seed =
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::printf("%s seed %u\n", name, seed);
  return seed;
}

class ModelRobustnessTest : public model_test::ModelRunnerTest {};

TEST_F(ModelRobustnessTest, MutatedContainersFailOrLoad) {
  const uint32_t seed = Seed("MutatedContainersFailOrLoad");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  qv_test::NnxContainerWriter writer =
      model_test::PictureContainer(1, 64, 32, R"({"mem_que":{"type":"OD"}})");
  const std::string image = writer.Build();
  const qv_test::NnxContainerMutator mutator(writer.key(), writer.layout());
  const qvop_nnx_platform_config_t config = PlatformConfig(1);
  // Two limits end the loop, 2 seconds or 300 cases, whichever comes first. The steady clock keeps
  // a change of the system time from stretching or cutting the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int cases = 0;
  while (std::chrono::steady_clock::now() < deadline && cases < 300) {
    const std::string path = dir_.Write("mutated.nnx", mutator.Mutate(image, random));
    ModelSINGLE model;
    const int32_t ret = model.Load({path}, &config);
    // Zero means loaded and a negative value refused; a positive result breaks the contract and
    // stops the test with the case number.
    ASSERT_LE(ret, 0) << "case " << cases;
    // Whatever loaded answers without crashing.
    model.GetParamText();
    model.GetOutputNames();
    // The two getters above are also called after a refused load, but Run needs a graph that
    // loaded.
    if (ret == 0) model.Run();
    ++cases;
  }
  // Without this check a very slow machine could pass after trying next to nothing.
  EXPECT_GT(cases, 10);
}

TEST_F(ModelRobustnessTest, RandomParameterFilesGiveTextsOfTheirLength) {
  const uint32_t seed = Seed("RandomParameterFilesGiveTextsOfTheirLength");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The sizes sit around the key length: 88 uses it exactly once, and in 89 the last byte wraps to
  // key index 0. The largest file is 1,048,576 bytes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{88}, size_t{89}, size_t{1} << 20}) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    ModelNONE model;
    model.Load({dir_.Write("p.bin", bytes)}, nullptr);
    const std::string text = model.GetParamText();
    // The text ends at the first deciphered zero, or at the file's end.
    size_t expected = 0;
    // A zero appears where the file byte equals its key character, so a long random file usually
    // ends early and the expected length has to be computed.
    while (expected < size &&
           (bytes[expected] ^ ox_model::kModelKeyText[expected % 88]) != 0) {
      ++expected;
    }
    EXPECT_EQ(text.size(), expected) << size;
  }
  TakeMessages();
}

TEST_F(ModelRobustnessTest, RandomSelectionTextsFailOrChoose) {
  const uint32_t seed = Seed("RandomSelectionTextsFailOrChoose");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<std::string> pieces = {"{", "}", "\"model_name\"", ":", "\"b.nnx\"", "1",
                                           "[", "]", ",", "\"", "\\u0000", "null", "\xff"};
  std::string files[2] = {dir_.path() + "/a.nnx", dir_.path() + "/b.nnx"};
  const qvop_nnx_platform_config_t config = PlatformConfig(1);
  for (int i = 0; i < 200; ++i) {
    std::string text;
    // Gives 0 to 7 pieces. An empty file is possible, and so is a valid choice of b.nnx, which
    // takes five pieces.
    const int count = static_cast<int>(random() % 8);
    for (int p = 0; p < count; ++p) text += pieces[random() % pieces.size()];
    dir_.Write("model_name_cfg.json", text);
    ModelMULTI model;
    // Neither file exists: a choice fails later, in the graph creation.
    const int32_t ret = model.Load({files[0], files[1]}, &config);
    // -2 means that no file was chosen, -1 that the chosen one could not be opened.
    ASSERT_TRUE(ret == -1 || ret == -2) << text;
  }
  TakeMessages();
}

}  // namespace model_robustness_test
