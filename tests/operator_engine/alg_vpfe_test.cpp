/*
 * Runs AlgVPFE's preprocessing and postprocessing with a model runner whose input buffers the
 * tests can read back. PromptObjects builds detection records, PromptItem adds a 32 x 32 picture,
 * and Pre turns them into filled mask planes and labels in the prompt and prompt_label inputs. The
 * tests compare those buffers with SquarePlane and a label list, where -7 marks a value that was
 * not written. With enable_local_debug set, the same inputs come from files beside the model, and
 * outputs are saved in the working directory. Errors and TakeLines also empty the log, so where
 * they are called matters.
 */
#include "algorithms/alg_vpfe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataloaders/dataloader_visual_prompt.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "prompt_alg_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_vpfe_test {

using ox_test::LogLine;
using prompt_test::PromptModelRunner;
using text_test::FloatTensor;

constexpr int kSide = 16;  // the prompt planes are kSide x kSide
constexpr size_t kPlane = kSide * kSide;

// Copies the floats' raw bytes in the machine's own byte order. It serves both to write debug
// input files and to state the expected bytes of a saved output.
std::string Floats(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// The prompt objects of one picture, as the upstream stage hangs them on
// the detection record: each with attribute records, some pointing to
// prompt information.
class PromptObjects {
 public:
  // One prompt-information attribute. An empty outline becomes a null outline pointer in the
  // record, not an outline with zero points.
  struct Prompt {
    std::vector<qvpipe_point_s16_t> outline;  // empty: no outline record
    int32_t type = 1;
  };
  // An object whose prompt-information attributes are `prompts` (the last
  // one counts), after a decoy integer attribute of the same label.
  void Add(const std::vector<Prompt>& prompts) {
    // The records are linked by raw pointers, so each one is a separate heap object owned by a
    // unique_ptr. Moving that pointer into a member vector later leaves the object's address
    // unchanged, even when the vector grows.
    auto object = std::make_unique<qvpipe_od_object_t>();
    std::memset(object.get(), 0, sizeof(*object));
    auto attributes = std::make_unique<std::vector<void*>>();
    auto decoy = std::make_unique<qvpipe_attr_sint32_t>();
    std::memset(decoy.get(), 0, sizeof(*decoy));
    decoy->struct_type = QVPIPE_ATTR_TYPE_SINT32;
    // The decoy has the label that is searched for but another struct_type. Code that matched on
    // the label alone would read this integer record as a custom attribute and follow a payload
    // that is not there.
    decoy->label = QVPIPE_ATTR_LABEL_PROMPT_INFO;
    attributes->push_back(decoy.get());
    for (const Prompt& prompt : prompts) {
      // A heap copy of the outline, since the record stores the address of the points and the
      // caller's Prompt may be a temporary.
      auto points = std::make_unique<std::vector<qvpipe_point_s16_t>>(prompt.outline);
      auto outline = std::make_unique<vp_prompt_outline_t>();
      std::memset(outline.get(), 0, sizeof(*outline));
      outline->points = points->data();
      outline->point_num = static_cast<int32_t>(points->size());
      auto info = std::make_unique<vp_prompt_info_t>();
      std::memset(info.get(), 0, sizeof(*info));
      info->outline = prompt.outline.empty() ? nullptr : outline.get();
      info->prompt_type = prompt.type;
      auto attribute = std::make_unique<qvpipe_attr_custom_t>();
      std::memset(attribute.get(), 0, sizeof(*attribute));
      attribute->struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
      attribute->label = QVPIPE_ATTR_LABEL_PROMPT_INFO;
      attribute->payload = info.get();
      attributes->push_back(attribute.get());
      points_.push_back(std::move(points));
      outlines_.push_back(std::move(outline));
      infos_.push_back(std::move(info));
      customs_.push_back(std::move(attribute));
    }
    // Taken only after the last push_back: a growing vector may move its buffer, which would leave
    // attr_array pointing at freed memory.
    object->attr_array = attributes->data();
    object->attr_num = static_cast<int32_t>(attributes->size());
    data_->obj_info.push_back(object.get());
    decoys_.push_back(std::move(decoy));
    arrays_.push_back(std::move(attributes));
    objects_.push_back(std::move(object));
  }
  // Sharing the result keeps the VisualPromptData alive but not the records its obj_info points
  // to. The PromptObjects must therefore outlive the call that reads them.
  std::shared_ptr<VisualPromptData> data() const { return data_; }

 private:
  std::shared_ptr<VisualPromptData> data_ = std::make_shared<VisualPromptData>();
  std::vector<std::unique_ptr<std::vector<qvpipe_point_s16_t>>> points_;
  std::vector<std::unique_ptr<vp_prompt_outline_t>> outlines_;
  std::vector<std::unique_ptr<vp_prompt_info_t>> infos_;
  std::vector<std::unique_ptr<qvpipe_attr_custom_t>> customs_;
  std::vector<std::unique_ptr<qvpipe_attr_sint32_t>> decoys_;
  std::vector<std::unique_ptr<std::vector<void*>>> arrays_;
  std::vector<std::unique_ptr<qvpipe_od_object_t>> objects_;
};

// The square of picture pixels (2a, 2a)-(2b, 2b) of a 32 x 32 picture.
std::vector<qvpipe_point_s16_t> Square(int16_t a, int16_t b) {
  const int16_t lo = static_cast<int16_t>(2 * a), hi = static_cast<int16_t>(2 * b);
  return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
}

// The plane that square fills on the 16 x 16 grid: rows b down to a + 1,
// columns a to b.
std::vector<float> SquarePlane(int a, int b) {
  // The fill leaves out the row of the upper edge but keeps both side columns. SquarePlane(2, 6)
  // sets rows 3 to 6 and columns 2 to 6, which is 4 x 5 = 20 ones.
  std::vector<float> plane(kPlane, 0.0f);
  for (int y = a + 1; y <= b; ++y)
    for (int x = a; x <= b; ++x) plane[static_cast<size_t>(y * kSide + x)] = 1.0f;
  return plane;
}

// The 32 x 32 size undoes the doubling in Square. A null `data` is allowed and gives an item
// without custom data.
item_in_t PromptItem(const SideData& data) {
  item_in_t item;
  item.image.image_info.width = 32;
  item.image.image_info.height = 32;
  item.custom_data = data;
  return item;
}

class AlgVpfeTest : public prompt_test::PromptAlgTest<AlgVPFE> {
 protected:
  void SetUp() override {
    PromptAlgTest::SetUp();
    model_->input_names = {"img", "prompt", "prompt_label"};
    // The model's own buffer, held by pointer, so the tests see what preprocessing writes. Shape
    // {1, 3, 16, 16} means one item with three prompt slots of one plane each.
    prompt_ = &model_->AddInput("prompt", {1, 3, kSide, kSide});
    // Three labels inside a buffer of five.
    labels_ = &model_->AddSteppedInput("prompt_label", {1, 3}, {12, 4}, 20);
  }
  std::vector<float> Plane(size_t slot) const {
    return std::vector<float>(prompt_->begin() + static_cast<long>(slot * kPlane),
                              prompt_->begin() + static_cast<long>((slot + 1) * kPlane));
  }
  // Returns the whole buffer of five, including the two values past the input's three labels, so
  // that a write beyond the shape shows up.
  std::vector<float> Labels() const { return *labels_; }

  qv_test::TempDir dir_;
  std::vector<float>* prompt_ = nullptr;
  std::vector<float>* labels_ = nullptr;
};

TEST_F(AlgVpfeTest, IsMadeByNameAndReadsItsTwoKeys) {
  std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>("AlgVPFE", nullptr);
  EXPECT_NE(dynamic_cast<AlgVPFE*>(made.get()), nullptr);
  // The expected log has resize_longest_side first although the JSON names it second: the lines
  // follow the order in which the algorithm reads its keys, not the order in the text.
  EXPECT_EQ(Read(R"({"enable_local_debug":0,"resize_longest_side":1})"), 0);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Info", "param resize_longest_side : 1\n"},
                                               {"Info", "param enable_local_debug : 0\n"}}));
}

TEST_F(AlgVpfeTest, EachSlotGetsItsPromptsMaskAndLabel) {
  // In `objects` the outer list holds the picture's objects and the inner list the prompt
  // attributes of one object. `planes` and `labels` have one entry for each of the three slots.
  struct Case {
    const char* what;
    std::vector<std::vector<PromptObjects::Prompt>> objects;
    std::vector<std::vector<float>> planes;
    std::vector<float> labels;
  };
  const std::vector<float> zero(kPlane, 0.0f);
  // The cases fix the label mapping: type 1 gives 1, type 0 gives -1, and types 5 and 2 give 0. A
  // slot without a prompt gets a zero plane and the label -1, the same label as type 0.
  const Case cases[] = {
      {"one prompt of type 1", {{{Square(2, 6), 1}}}, {SquarePlane(2, 6), zero, zero}, {1, -1, -1}},
      {"type 0", {{{Square(2, 6), 0}}}, {SquarePlane(2, 6), zero, zero}, {-1, -1, -1}},
      {"types 5 and 2",
       {{{Square(2, 6), 5}}, {{Square(8, 12), 2}}},
       {SquarePlane(2, 6), SquarePlane(8, 12), zero},
       {0, 0, -1}},
      {"the later of two matching entries",
       {{{Square(2, 6), 1}, {Square(8, 12), 0}}},
       {SquarePlane(8, 12), zero, zero},
       {-1, -1, -1}},
      {"prompts past the slots are not used",
       {{{Square(1, 2), 1}}, {{Square(3, 4), 1}}, {{Square(5, 6), 0}}, {{Square(7, 8), 1}}},
       {SquarePlane(1, 2), SquarePlane(3, 4), SquarePlane(5, 6)},
       {1, 1, -1}},
  };
  // The cases share one model, so slots without a prompt must be cleared on each call. The third
  // case fills slot 1 with a square, and the fourth expects zeros there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PromptObjects objects;
    for (const auto& prompts : c.objects) objects.Add(prompts);
    ASSERT_EQ(Pre({PromptItem(objects.data())}), 0);
    for (size_t s = 0; s < 3; ++s) EXPECT_EQ(Plane(s), c.planes[s]) << s;
    // The two trailing -7 values lie past the three labels and must stay as they were.
    EXPECT_EQ(Labels(), (std::vector<float>{c.labels[0], c.labels[1], c.labels[2], -7, -7}));
    EXPECT_EQ(Errors(), std::vector<std::string>());
  }
}

TEST_F(AlgVpfeTest, TheLongerSideFlagScalesThePictureIntoTheSquare) {
  ASSERT_EQ(Read(R"({"resize_longest_side":1})"), 0);
  PromptObjects objects;
  // A 64 x 32 picture onto 16 x 16: factor 1/4, the picture fills 16 x 8.
  objects.Add({{{{8, 8}, {24, 8}, {24, 24}, {8, 24}}, 1}});
  item_in_t item = PromptItem(objects.data());
  // Only the width changes; the height stays 32. The factor 16 / 64 applies to both axes, so 8
  // becomes 2 and 24 becomes 6. A factor taken from the height, 1/2, would give 4 and 12 instead.
  item.image.image_info.width = 64;
  ASSERT_EQ(Pre({item}), 0);
  EXPECT_EQ(Plane(0), SquarePlane(2, 6));
}

TEST_F(AlgVpfeTest, MissingPromptDataFailsWithItsLine) {
  PromptObjects empty;
  PromptObjects no_info;
  // An object whose only attribute is the decoy, so the list is not empty but holds no usable
  // prompt information.
  no_info.Add({});
  PromptObjects no_outline;
  no_outline.Add({{{}, 1}});
  PromptObjects outside;
  // Valid coordinates of a 32 pixel wide picture end at 31, so x = 32 is the first value that must
  // be refused.
  outside.Add({{{{0, 0}, {32, 0}, {32, 8}}, 1}});
  struct Case {
    const char* what;
    SideData data;
    int32_t status;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"no custom data", nullptr, -7002, {"[PreProcess]custom_data info is null\n"}},
      {"no prompt objects", empty.data(), -7002, {"[PreProcess] obj_info is null\n"}},
      {"no prompt information", no_info.data(), -7002, {"[PreProcess]prompt info is null\n"}},
      {"no outline", no_outline.data(), -7002, {"[PreProcess]prompt info outline is null\n"}},
      {"a point at the picture's width",
       outside.data(),
       -2,
       {"[convertCoordinates]convertCoordinates error! Coordinate value out of bounds!\n",
        "[PreProcess]convertCoordinates error, status -2\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<item_in_t> items = {PromptItem(c.data)};
    std::vector<item_alg_t> results(1);
    // Goes through Forward and not Pre, to check that the preprocessing status is passed on
    // unchanged, that Forward adds its own line last, and that the model is not run.
    EXPECT_EQ(alg_.Forward(items, results), c.status);
    std::vector<std::string> errors = c.errors;
    errors.push_back("alg preprocess failed!\n");
    EXPECT_EQ(Errors(), errors);
    EXPECT_EQ(model_->runs, 0);
  }
}

TEST_F(AlgVpfeTest, SlotsFilledBeforeAFailureKeepTheirValues) {
  PromptObjects good;
  good.Add({{Square(2, 6), 1}});
  PromptObjects bad;
  bad.Add({});
  auto wide = std::make_shared<PromptModelRunner>();
  wide->input_names = {"img"};
  // Two items with one slot each, unlike the fixture's one item with three slots, so that a
  // failure can fall between items.
  std::vector<float>& planes = wide->AddInput("prompt", {2, 1, kSide, kSide});
  std::vector<float>& labels = wide->AddInput("prompt_label", {2, 1});
  alg_.SetModel(wide);
  EXPECT_EQ(Pre({PromptItem(good.data()), PromptItem(bad.data())}), -7002);
  EXPECT_EQ(std::vector<float>(planes.begin(), planes.begin() + kPlane), SquarePlane(2, 6));
  // The label of the failing second item is still -7: slots are written as their item is reached,
  // not cleared for the whole batch beforehand.
  EXPECT_EQ(labels, (std::vector<float>{1, -7}));
  // More items than the inputs hold slots for.
  EXPECT_EQ(Pre({PromptItem(good.data()), PromptItem(good.data()), PromptItem(good.data())}), -1);
  // The failed call above also logged, and its lines have not been read yet, so only the last line
  // is compared.
  EXPECT_EQ(Errors().back(), "[PreProcess]batch 3 > prompt input batch 2\n");
}

TEST_F(AlgVpfeTest, AModelWithoutThePromptInputsFails) {
  for (const char* missing : {"prompt", "prompt_label"}) {
    SCOPED_TRACE(missing);
    auto bare = std::make_shared<PromptModelRunner>();
    // Adds the input that is not named by `missing`. The error names both inputs whichever one is
    // absent.
    if (std::string(missing) != "prompt") bare->AddInput("prompt", {1, 3, kSide, kSide});
    if (std::string(missing) != "prompt_label") bare->AddInput("prompt_label", {1, 3});
    alg_.SetModel(bare);
    PromptObjects objects;
    objects.Add({{Square(2, 6), 1}});
    EXPECT_EQ(Pre({PromptItem(objects.data())}), -1);
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "[PreProcess]prompt inputs prompt and prompt_label not found!\n"}));
  }
}

class AlgVpfeDebugTest : public AlgVpfeTest {
 protected:
  void SetUp() override {
    AlgVpfeTest::SetUp();
    ASSERT_EQ(Read(R"({"enable_local_debug":1})"), 0);
    // Drops the lines logged while reading the parameter, so the tests can compare Errors or
    // TakeLines with exact lists.
    TakeLines();
  }
  // Mask planes whose values name their plane: plane k holds 100 + k.
  static std::vector<float> MaskPlanes(int count) {
    std::vector<float> values;
    for (int k = 0; k < count; ++k) values.insert(values.end(), kPlane, 100.0f + k);
    return values;
  }
};

TEST_F(AlgVpfeDebugTest, PlanesAndLabelsComeFromTheFilesBesideTheModel) {
  struct Case {
    const char* what;
    int mask_planes;
    std::vector<float> labels;
    int written;  // planes and labels taken
  };
  // `written` is the smallest of the planes in the file, the labels in the file and the three
  // slots: min(3, 2, 3) = 2, min(1, 2, 3) = 1, min(5, 5, 3) = 3. A count of -1 writes neither
  // file, which is not an error.
  const Case cases[] = {
      {"a label file of 2 values", 3, {5, 6}, 2},
      {"a mask file of one plane", 1, {5, 6}, 1},
      {"more labels than slots", 5, {5, 6, 7, 8, 9}, 3},
      {"no files", -1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_test::TempDir dir;
    if (c.mask_planes >= 0) {
      dir.Write("prompt_mask.bin", Floats(MaskPlanes(c.mask_planes)));
      dir.Write("prompt_label.bin", Floats(c.labels));
    }
    model_->Load({dir.Write("model.nnx", "x")}, nullptr);
    // The model is reused, so the buffers go back to -7. Otherwise slot 1, written by the first
    // case, would still hold 101 in the second, which expects it untouched.
    prompt_->assign(prompt_->size(), -7.0f);
    labels_->assign(labels_->size(), -7.0f);
    // The item has no custom data, which fails with -7002 outside debug mode. Here it must
    // succeed, because the files replace the prompt records.
    ASSERT_EQ(Pre({PromptItem(nullptr)}), 0);
    for (int k = 0; k < 3; ++k) {
      const float plane_value = k < c.written ? 100.0f + k : -7.0f;
      EXPECT_EQ(Plane(static_cast<size_t>(k)), std::vector<float>(kPlane, plane_value)) << k;
      EXPECT_EQ((*labels_)[static_cast<size_t>(k)],
                k < c.written ? c.labels[static_cast<size_t>(k)] : -7.0f)
          << k;
    }
    // With five labels in the file, a copy limited by the buffer's size and not by the input's
    // three labels would change this value.
    EXPECT_EQ((*labels_)[3], -7.0f);
    EXPECT_EQ(Errors(), std::vector<std::string>());
  }
}

TEST_F(AlgVpfeDebugTest, TheModelFileListMustHoldOneFile) {
  // The debug files are found through the model's path, so the list must name exactly one file.
  // Two files and none both give -2, with different lines.
  model_->Load({dir_.Write("a.nnx", "x"), dir_.Write("b.nnx", "x")}, nullptr);
  EXPECT_EQ(Pre({PromptItem(nullptr)}), -2);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[PreProcess]models_path size > 1\n"}));
  model_->Load({}, nullptr);
  EXPECT_EQ(Pre({PromptItem(nullptr)}), -2);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[PreProcess]models_path is empty\n"}));
}

TEST_F(AlgVpfeDebugTest, EveryOutputIsSavedInTheWorkingDirectory) {
  qv_test::TempDir work;
  // The output goes to a name relative to the working directory. Declared after `work`, this
  // object is destroyed first, while the directory object still exists.
  qv_test::ScopedWorkingDir in_work(work.path());
  for (int o = 0; o < 2; ++o) {
    // tensors_ owns the matrices that model_->outputs refers to, so they must stay there until
    // postprocessing is done. The outputs hold 10, 11 and 20, 21.
    tensors_.push_back(std::make_unique<FloatTensor>(std::vector<int>{1, 2, 1, 1}));
    tensors_.back()->At(0, 0, 0, 0) = 10.0f * (o + 1);
    tensors_.back()->At(0, 1, 0, 0) = 10.0f * (o + 1) + 1;
    const std::string name = o == 0 ? "a" : "b";
    model_->output_names.push_back(name);
    model_->outputs[name] = ModelOutput{tensors_.back()->get(), 0};
  }
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg_.PostProcess(results), 0);
  // Each output overwrites the file: the second one's values remain.
  EXPECT_EQ(qv_test::ReadFileText(work.path() + "/infer_output.bin"), Floats({20, 21}));
  EXPECT_FALSE(qv_test::ReadFileText(work.path() + "/infer_output.bin.info").empty());
  ASSERT_NE(results[0].oc_result, nullptr);
  // An output count other than 1 logs an error but does not fail the call: both outputs still
  // reach the result.
  EXPECT_EQ(results[0].oc_result->feats.size(), 2u);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"[PostProcess]output num 2 != 1!\n"}));
}

TEST_F(AlgVpfeTest, OutsideDebugModeNothingIsSaved) {
  qv_test::TempDir work;
  qv_test::ScopedWorkingDir in_work(work.path());
  tensors_.push_back(std::make_unique<FloatTensor>(std::vector<int>{1, 2, 1, 1}));
  model_->output_names = {"a"};
  model_->outputs["a"] = ModelOutput{tensors_.back()->get(), 0};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg_.PostProcess(results), 0);
  EXPECT_EQ(qv_test::ReadFileText(work.path() + "/infer_output.bin"), "");
  EXPECT_EQ(results[0].oc_result->feats.size(), 1u);
}

TEST_F(AlgVpfeTest, SeededPromptsAndDebugFilesGiveAStatus) {
  // A fixed seed lets a failing round be repeated. The trace texts below spell the number out, so
  // they must change with it. uniform_int_distribution may give other values with another standard
  // library.
  const uint32_t seed = 1147;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> coordinate(INT16_MIN, INT16_MAX);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("seed 1147, round " + std::to_string(round));
    PromptObjects objects;
    const int count = static_cast<int>(random() % 5);
    for (int o = 0; o < count; ++o) {
      // Up to 299 points, including none at all, which Add turns into a missing outline. About one
      // coordinate in four spans the whole 16-bit range; the others lie between 0 and 31.
      std::vector<qvpipe_point_s16_t> outline(random() % 300);
      for (qvpipe_point_s16_t& point : outline) {
        const bool wild = random() % 4 == 0;
        point.x = static_cast<int16_t>(wild ? coordinate(random) : static_cast<int>(random() % 32));
        point.y = static_cast<int16_t>(wild ? coordinate(random) : static_cast<int>(random() % 32));
      }
      objects.Add({{outline, static_cast<int32_t>(random() % 4) - 1}});
    }
    item_in_t item = PromptItem(objects.data());
    // Sizes from -2 to 37, so zero and negative pictures occur, as do pictures smaller than the
    // usual coordinates.
    item.image.image_info.width = static_cast<int32_t>(random() % 40) - 2;
    item.image.image_info.height = static_cast<int32_t>(random() % 40) - 2;
    const int32_t status = Pre({item});
    EXPECT_TRUE(status == 0 || status == -2 || status == -7002) << status;
    // Whatever the status, a plane may hold only 0, 1 or the untouched -7, so a partly filled
    // input still contains no stray values.
    for (float value : *prompt_) ASSERT_TRUE(value == 0.0f || value == 1.0f || value == -7.0f);
    TakeLines();
  }
  // Debug files of any length.
  ASSERT_EQ(Read(R"({"enable_local_debug":1})"), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("seed 1147, debug round " + std::to_string(round));
    qv_test::TempDir dir;
    // Lengths run from 0 to 5119 bytes, where a plane takes 1024 bytes and the three slots 3072.
    // Files can thus end inside a float or a plane, or hold more than fits; each length must still
    // give status 0.
    dir.Write("prompt_mask.bin", std::string(random() % (4 * kPlane * 5), 'm'));
    dir.Write("prompt_label.bin", std::string(random() % 40, 'l'));
    model_->Load({dir.Write("model.nnx", "x")}, nullptr);
    EXPECT_EQ(Pre({PromptItem(nullptr)}), 0);
    EXPECT_EQ((*labels_)[3], -7.0f);
    EXPECT_EQ((*labels_)[4], -7.0f);
  }
  TakeLines();
}

}  // namespace alg_vpfe_test
