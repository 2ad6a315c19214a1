/*
 * Checks how two runners pick one file from a list before opening it. ModelBATCH compares the
 * number after a dash in the path with the configured batch size, while ModelMULTI reads a model
 * name from model_name_cfg.json in the directory of the first file. The tests write real
 * containers, call Load, then check GetModelFiles for the choice and TakeMessages for the log. A
 * refused load leaves the file list empty.
 */
#include "models/model_selection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "model_runner_fixture.h"

namespace model_selection_test {

using model_test::PlatformConfig;

class ModelSelectionTest : public model_test::ModelRunnerTest {
 protected:
  // A loadable container of batch 4 at `name` (subdirectories made).
  std::string Model(const std::string& name) {
    // For "m/det_v1.nnx" this makes "m". Just one level is created, and the result of mkdir is
    // ignored because a second model in the same directory finds it already there.
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
      mkdir((dir_.path() + "/" + name.substr(0, slash)).c_str(), 0700);
    return model_test::RowContainer(4).WriteFile(dir_, name);
  }
};

struct BatchCase {
  const char* name;
  std::vector<std::string> files;
  int chosen;  // index into files, -1 for none
};

// Joins the container-writing fixture with a BatchCase parameter, so every case starts with a
// fresh directory and log.
class ModelBatchTest : public ModelSelectionTest,
                       public ::testing::WithParamInterface<BatchCase> {};

TEST_P(ModelBatchTest, TheFirstFileCarryingTheBatchSizeIsOpened) {
  const BatchCase& c = GetParam();
  std::vector<std::string> paths;
  // Each file holds a batch-4 container whatever its name says, even det-1.nnx. The name alone
  // therefore decides the choice, and GetModelFiles, not the batch size, tells which file was
  // opened.
  for (const std::string& file : c.files) paths.push_back(Model(file));
  ModelBATCH model;
  const qvop_nnx_platform_config_t config = PlatformConfig(4);
  if (c.chosen >= 0) {
    EXPECT_EQ(model.Load(paths, &config), 0);
    EXPECT_EQ(model.GetModelFiles(),
              std::vector<std::string>{paths[static_cast<size_t>(c.chosen)]});
    EXPECT_EQ(model.GetBatchSize(), 4);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
  } else {
    EXPECT_EQ(model.Load(paths, &config), -1);
    // The wanted size is logged first, then one line per candidate in the order given; with no
    // files the first line stands alone.
    std::vector<std::string> expected = {"Can not find model with batch size 4\n"};
    for (const std::string& path : paths) expected.push_back("only have model " + path + "\n");
    EXPECT_EQ(TakeMessages(), expected);
    EXPECT_TRUE(model.GetModelFiles().empty());
  }
}

// The number is compared by value, so "04" matches 4, and letters after the digits do not spoil a
// match. In first_match both det-4.nnx and det-4b.nnx would fit, and index 1 wins by coming first.
// A dash in a directory name counts too: set-4.d/model.nnx is chosen, while the 4 in
// set-2.d/model4.nnx follows no dash and is ignored. The case names become test names, so they
// must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, ModelBatchTest,
    ::testing::Values(BatchCase{"first_match", {"det-1.nnx", "det-4.nnx", "det-4b.nnx"}, 1},
                      BatchCase{"leading_zero", {"det-04.nnx"}, 0},
                      BatchCase{"nothing_between", {"det-.nnx", "det-4.nnx"}, 1},
                      BatchCase{"digits_then_letters", {"det-4b.nnx", "det-1.nnx"}, 0},
                      BatchCase{"directory_dash", {"set-4.d/model.nnx"}, 0},
                      BatchCase{"directory_dash_other", {"set-2.d/model4.nnx"}, -1},
                      BatchCase{"no_match", {"det-1.nnx", "det-8.nnx", "det.nnx"}, -1},
                      BatchCase{"no_files", {}, -1}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return info.param.name; });

TEST_F(ModelSelectionTest, MultiOpensTheFileTheSelectionNames) {
  const std::string a = Model("m/det_v1.nnx");
  const std::string b = Model("m/det_v2.nnx");
  // The selection holds a bare file name and lies beside the models; the second file is named so
  // that simply taking the first would fail the test.
  dir_.Write("m/model_name_cfg.json", R"({"model_name":"det_v2.nnx"})");
  ModelMULTI model;
  const qvop_nnx_platform_config_t config = PlatformConfig(4);
  ASSERT_EQ(model.Load({a, b}, &config), 0);
  EXPECT_EQ(model.GetModelFiles(), std::vector<std::string>{b});
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{});
}

TEST_F(ModelSelectionTest, MultiWithOneFileReadsNoSelection) {
  const std::string a = Model("one/det.nnx");
  // A selection naming another file would fail the load if it were read.
  dir_.Write("one/model_name_cfg.json", R"({"model_name":"other.nnx"})");
  ModelMULTI model;
  const qvop_nnx_platform_config_t config = PlatformConfig(4);
  EXPECT_EQ(model.Load({a}, &config), 0);
  EXPECT_EQ(model.GetModelFiles(), std::vector<std::string>{a});
}

TEST_F(ModelSelectionTest, MultiRefusals) {
  const std::string a = Model("r/a.nnx");
  const std::string b = Model("r/b.nnx");
  const std::string c = Model("s/a.nnx");
  const std::string d = Model("s/b.nnx");
  dir_.Write("s/model_name_cfg.json", R"({"name":"b.nnx"})");
  const std::string t = Model("t/a.nnx");
  const std::string u = Model("t/b.nnx");
  dir_.Write("t/model_name_cfg.json", R"({"model_name":"c.nnx"})");
  const std::string v = Model("u/a.nnx");
  const std::string w = Model("u/b.nnx");
  // Deep enough to overflow any stack a recursive parser would use.
  dir_.Write("u/model_name_cfg.json", std::string(1000000, '['));
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> messages;
  };
  // Messages are compared whole and in order. Text that cannot be parsed gives the same two
  // messages as JSON without the field, as the "s" and "u" directories show. In the second case
  // the directory comes from "a.nnx", although the other file has a full path.
  const std::vector<Case> cases = {
      {{a, b},
       {"can not open model_name_cfg.json config file " + dir_.path() +
        "/r/model_name_cfg.json!\n"}},
      // Without a '/', the whole path is taken as the directory.
      {{"a.nnx", b}, {"can not open model_name_cfg.json config file a.nnx/model_name_cfg.json!\n"}},
      {{c, d}, {"no model_name field in model_name_cfg.json!\n", "there is no model !\n"}},
      {{t, u}, {"there is no model " + dir_.path() + "/t/c.nnx!\n"}},
      {{v, w}, {"no model_name field in model_name_cfg.json!\n", "there is no model !\n"}},
  };
  const qvop_nnx_platform_config_t config = PlatformConfig(4);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.files.front());
    ModelMULTI model;
    // Every failed selection returns -2, unlike ModelBATCH, which returns -1 when no name fits.
    EXPECT_EQ(model.Load(k.files, &config), -2);
    EXPECT_EQ(TakeMessages(), k.messages);
    EXPECT_TRUE(model.GetModelFiles().empty());
  }
}

TEST_F(ModelSelectionTest, TheRegistryMakesBoth) {
  // The cast gives null both for a missing instance and for one of another class, so a single
  // check covers the two.
  EXPECT_NE(
      dynamic_cast<ModelBATCH*>(CreateOperatorInstance<ModelBASE>("ModelBATCH", nullptr).get()),
      nullptr);
  EXPECT_NE(
      dynamic_cast<ModelMULTI*>(CreateOperatorInstance<ModelBASE>("ModelMULTI", nullptr).get()),
      nullptr);
}

}  // namespace model_selection_test
