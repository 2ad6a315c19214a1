/*
 * Checks AlgIP, which marks listed picture columns for a model and returns 16-bit samples, from
 * reading its parameters to reloading them while in use. Columns read from JSON pile up in a list;
 * the first PreProcess turns that list into a mask as wide as the picture, and each item is staged
 * as a sample plane plus a mark plane. Forward joins staging, model run and PostProcess, but skips
 * the first two while the list is empty and returns the padded region itself. Because the mask is
 * built once, the order of reading parameters and preprocessing matters, and several tests rest on
 * it.
 */
#include "algorithms/alg_ip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ox_engine.h"
#include "ig_member_fixture.h"
#include "ox_test_fixture.h"
#include "qv_test/control_encipher.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvivs_control_payloads.h"

namespace alg_ip_test {
namespace {

using ig_member_test::IgModel;
using ig_member_test::Json;
using ig_member_test::Picture;
using ig_member_test::Tensor;
using ox_test::LogLine;
using Lines = std::vector<LogLine>;

// Logged once for each listed column that falls outside the mask when the mask is built.
const LogLine kOutOfWidth = {"Error", "line_index is out of width!\n"};

class AlgIpTest : public ig_member_test::IgMemberTest<AlgIP> {
 protected:
  // Entries pointing at the batch's records, as the engine makes them.
  std::vector<item_alg_t> Entries(std::vector<item_in_t>& batch) const {
    // The entries hold raw pointers into the caller's batch, so the batch must outlive them and
    // must not be resized meanwhile.
    std::vector<item_alg_t> entries(batch.size());
    for (size_t k = 0; k < batch.size(); ++k) entries[k].item = &batch[k];
    return entries;
  }
  // Takes the sample count from the result itself, rows x cols, so a wrong size shows up as a
  // differing vector. It must not be called on an empty result, whose data is null.
  static std::vector<uint16_t> Samples(const item_alg_t& entry) {
    const item_ig_out_t& r = *entry.ig_result;
    const auto* samples = static_cast<const uint16_t*>(r.data);
    return std::vector<uint16_t>(samples, samples + static_cast<size_t>(r.rows) * r.cols);
  }
};

// ---------------------------------------------------------------- ReadParams

TEST_F(AlgIpTest, KeysAppendColumnsAndKeepTheMode) {
  // The list keeps numbers as they were read: the duplicate 3 stays and 7.9 is not yet cut to a
  // column. Both matter only once the mask is built.
  Read(R"({"mode": "IP", "line_index": [3, 3.0, 7.9]})");
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(alg->mode_value(), "IP");
  EXPECT_EQ(alg->line_index_value(), (std::vector<float>{3.0f, 3.0f, 7.9f}));
  struct Case {
    const char* json;
    Lines lines;
    std::vector<float> added;
  };
  // Each case is read into the same object on top of the earlier ones. An element that is no
  // number costs one log line and is skipped, while its neighbours are still appended: [1, "a",
  // null, -2] adds 1 and -2. A negative column is accepted here and reported later, against the
  // picture's width.
  const Case cases[] = {
      {R"({})", {}, {}},
      {R"({"mode": 5, "line_index": "x"})",
       {{"Info", "[AlgIP::ReadParams] mode should be string!\n"},
        {"Info", "[AlgIP::ReadParams] mode should be array!\n"}},
       {}},
      {R"({"line_index": [1, "a", null, -2]})",
       {{"Info", "[AlgIP::ReadParams] line_index should hold numbers!\n"},
        {"Info", "[AlgIP::ReadParams] line_index should hold numbers!\n"}},
       {1.0f, -2.0f}},
      {R"({"line_index": []})", {}, {}},
  };
  std::vector<float> expected = alg->line_index_value();
  for (const Case& c : cases) {
    Read(c.json);
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
    // The expected list grows along with the object, so a reading that replaced the list instead
    // of appending to it would fail from the first case on.
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(alg->line_index_value(), expected) << c.json;
    // Neither a missing mode nor one of the wrong type disturbs the mode read at the start.
    EXPECT_EQ(alg->mode_value(), "IP");
  }
}

// ---------------------------------------------------------------- PreProcess

// Columns 3 and 7 of 640: 1.0 in both planes there; elsewhere the sample
// and 0.0. The region is padded to the model plane.
TEST_F(AlgIpTest, ListedColumnsAreMarkedInBothPlanes) {
  Read(R"({"line_index": [3, 3.0, 7.9]})");
  Tensor input(2, 2, 4, 16);
  model->input = input.get();
  // The added 1 keeps every sample above zero, so an unmarked sample cannot be confused with the
  // 0.0 of the mark plane. The stride of 648 differs from the width of 640, so rows read by width
  // instead of stride would give wrong samples.
  auto value = [](int x, int y) { return 100 * y + x + 1; };
  Picture picture(kIgColourU16C2P, 640, 4, 648, value);
  // Corners are inclusive: the first region is 16 x 4 and fills the model plane exactly, the
  // second is 10 x 2 and needs padding.
  std::vector<item_in_t> batch = {picture.Item(0, 0, 15, 3), picture.Item(2, 1, 11, 2)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  EXPECT_TRUE(TakeLines().empty());
  const std::vector<float>& mask = alg->line_mask_value();
  ASSERT_EQ(mask.size(), 640u);
  // Columns 3 and 3.0 set the same place, and 7.9 is cut to 7, so three list entries mark two
  // columns.
  for (size_t n = 0; n < mask.size(); ++n) EXPECT_EQ(mask[n], n == 3 || n == 7 ? 1.0f : 0.0f) << n;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 16; ++c) {
      const bool listed = c == 3 || c == 7;
      EXPECT_EQ(Staged(0, 0, r, c), listed ? 1.0f : value(c, r) / 65536.0f) << c << " " << r;
      EXPECT_EQ(Staged(0, 1, r, c), listed ? 1.0f : 0.0f) << c << " " << r;
      // Padding repeats the region's last column and row. For the second item, c = 9 and
      // everything right of it read picture column 11, and rows 1 to 3 read picture row 2.
      const int n = 2 + std::min(c, 9);
      const int y = 1 + std::min(r, 1);
      // Marks follow the picture's column, not the position in the region: this region starts at
      // 2, so columns 3 and 7 appear at c = 1 and c = 5.
      const bool marked = n == 3 || n == 7;
      EXPECT_EQ(Staged(1, 0, r, c), marked ? 1.0f : value(n, y) / 65536.0f) << c << " " << r;
      EXPECT_EQ(Staged(1, 1, r, c), marked ? 1.0f : 0.0f) << c << " " << r;
    }
  }
  // Both items go to the model in a single call, with one block each of 2 planes x 4 rows x 16
  // columns = 128 floats.
  ASSERT_EQ(model->block_calls.size(), 1u);
  ASSERT_EQ(model->block_calls[0].size(), 2u);
  EXPECT_EQ(model->block_calls[0][1].second, 2 * 4 * 16);
}

// Valid columns run from 0 to width - 1, so 640 is the first one too far and -1 lies before the
// start. Each costs one line, but neither fails the batch nor keeps column 2 from being marked.
TEST_F(AlgIpTest, ColumnsOutsideTheWidthAreReported) {
  Read(R"({"line_index": [640, -1, 2]})");
  Tensor input(1, 2, 1, 4);
  model->input = input.get();
  Picture picture(kIgColourU16, 640, 1, 640, [](int, int) { return 0; });
  std::vector<item_in_t> batch = {picture.Item(0, 0, 3, 0)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  EXPECT_EQ(TakeLines(), (Lines{kOutOfWidth, kOutOfWidth}));
  const std::vector<float>& mask = alg->line_mask_value();
  ASSERT_EQ(mask.size(), 640u);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0f), 1);
  EXPECT_EQ(mask[2], 1.0f);
}

// The mask keeps the first batch's width; columns of a wider picture past
// it are not listed, and columns a later reading adds do not reach it.
TEST_F(AlgIpTest, TheMaskIsBuiltOnceWithTheFirstWidth) {
  // Column 700 lies outside the first picture but inside the second, so rebuilding the mask for
  // the wider picture would silence its error and change the mask's size.
  Read(R"({"line_index": [3, 700]})");
  Tensor input(1, 2, 1, 16);
  model->input = input.get();
  Picture narrow(kIgColourU16, 640, 1, 640, [](int, int) { return 0; });
  std::vector<item_in_t> first = {narrow.Item(0, 0, 15, 0)};
  ASSERT_EQ(alg->PreProcess(first), 0);
  EXPECT_EQ(TakeLines(), (Lines{kOutOfWidth}));
  // Column 636 would fit the existing mask, but it is read after the mask was built.
  Read(R"({"line_index": [636]})");
  auto value = [](int x, int) { return 4 * x; };
  Picture wide(kIgColourU16, 800, 1, 800, value);
  // The region spans columns 630 to 645, so it covers both the late column 636 at c = 6 and the
  // columns from 640 on, which lie past the mask's end. Neither kind may be marked.
  std::vector<item_in_t> second = {wide.Item(630, 0, 645, 0)};
  ASSERT_EQ(alg->PreProcess(second), 0);
  EXPECT_TRUE(TakeLines().empty());
  EXPECT_EQ(alg->line_mask_value().size(), 640u);
  for (int c = 0; c < 16; ++c) {
    const int n = 630 + c;
    EXPECT_EQ(Staged(0, 0, 0, c), value(n, 0) / 65536.0f) << n;
    EXPECT_EQ(Staged(0, 1, 0, c), 0.0f) << n;
  }
}

TEST_F(AlgIpTest, ItemsThatCannotBeStagedKeepTheirBlock) {
  Read(R"({"line_index": [0]})");
  Tensor input(2, 2, 2, 2);
  model->input = input.get();
  Picture grey(QVIVS_COLORSPACE_GRAY, 2, 2, 2, [](int, int) { return 7; });
  // Samples are nonzero and differ from place to place, so a block that was cleared or staged from
  // another region would not match the snapshot.
  Picture wide(kIgColourU16, 4, 4, 4, [](int x, int y) { return 0x1000 * (y + 1) + x; });
  std::vector<item_in_t> batch = {wide.Item(0, 0, 3, 3), wide.Item(1, 1, 2, 2)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  const IgStagingBuffer& s = alg->staging();
  // A copy of both blocks, 2 x 2 planes x 2 x 2 = 16 floats. It has to be a copy, because the
  // staging buffer is written again in the loop.
  const std::vector<float> before(s.data(), s.data() + 2 * s.block_floats());
  // Drops what has been logged so far, so that the check after the loop sees the loop's lines
  // alone.
  TakeLines();
  // Not 16-bit; a region with bottom < top; one with right < left.
  const item_in_t others[] = {grey.Item(0, 0, 1, 1), wide.Item(0, 3, 3, 1),
                              wide.Item(3, 0, 1, 3)};
  for (const item_in_t& other : others) {
    std::vector<item_in_t> again = {wide.Item(0, 0, 3, 3), other};
    // The unusable item is skipped without failing the batch. Its block keeps the floats of the
    // earlier batch and is still handed to the model, which keeps the number of blocks equal to
    // the number of items.
    ASSERT_EQ(alg->PreProcess(again), 0);
    EXPECT_EQ(std::vector<float>(s.data(), s.data() + 2 * s.block_floats()), before);
    ASSERT_EQ(model->block_calls.back().size(), 2u);
  }
  // Of the three unusable items just the grey one is reported; the two inverted regions are passed
  // over without a line.
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[AlgIP::PreProcess] color space 3 is not a 16-bit picture!\n"}}));

  Tensor one_plane(2, 1, 2, 2);
  model->input = one_plane.get();
  // A new instance, with no staging from the batches above and no columns listed. PreProcess
  // called directly still insists on two planes; it is Forward that bypasses staging for an empty
  // list.
  auto other = std::make_shared<AlgIP>();
  other->SetModel(model);
  EXPECT_EQ(other->PreProcess(batch), -1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[AlgIP::PreProcess] model input has 1 planes, needs 2!\n"}}));
}

// ---------------------------------------------------------------- Forward

// No column listed: no staging, no run; each result is its item's region
// padded to the model input, as 16-bit samples; other pictures get an
// empty result.
TEST_F(AlgIpTest, WithoutColumnsTheRegionItselfIsTheResult) {
  // Three ways to end up without columns: an empty list, a value of the wrong type and no key at
  // all. They must behave alike.
  for (const char* json : {R"({"line_index": []})", R"({"line_index": "x"})", R"({})"}) {
    auto fresh = std::make_shared<AlgIP>();
    rapidjson::Document document = Json(json);
    fresh->ReadParams(document);
    fresh->SetModel(model);
    Tensor input(3, 2, 4, 5);
    model->input = input.get();
    model->runs = 0;
    model->block_calls.clear();
    auto value = [](int x, int y) { return 1000 * y + x; };
    Picture wide(kIgColourU16C2P, 6, 5, 8, value);
    Picture grey(QVIVS_COLORSPACE_GRAY, 6, 5, 8, value);
    std::vector<item_in_t> batch = {wide.Item(1, 1, 3, 2), grey.Item(1, 1, 3, 2),
                                    wide.Item(3, 2, 5, 4)};
    std::vector<item_alg_t> results = Entries(batch);
    // The grey item in the middle does not fail the call, and the item after it must still get its
    // own region rather than move up a place.
    ASSERT_EQ(fresh->Forward(batch, results), 0) << json;
    EXPECT_EQ(model->runs, 0);
    EXPECT_TRUE(model->block_calls.empty());
    EXPECT_TRUE(fresh->line_mask_value().empty());
    TakeLines();
    const item_ig_out_t& r = *results[0].ig_result;
    EXPECT_EQ(r.elem_bytes, 2);
    EXPECT_EQ(r.rows, 4);
    EXPECT_EQ(r.cols, 5);
    // Width and stride are the picture's width of 6, whereas rows and cols describe the 4 x 5
    // buffer that was made. The source stride of 8 is not carried over.
    EXPECT_EQ(r.width, 6);
    EXPECT_EQ(r.stride, 6);
    EXPECT_EQ(r.color_space, kIgColourU16C2P);
    EXPECT_EQ(r.reserved2[0], 0x00010001);
    std::vector<uint16_t> expected;
    for (int y = 0; y < 4; ++y) {
      // The region is 3 x 2, so columns stop at offset 2 and rows at offset 1: the first row reads
      // 1001, 1002, 1003, 1003, 1003.
      for (int x = 0; x < 5; ++x) expected.push_back(value(1 + std::min(x, 2), 1 + std::min(y, 1)));
    }
    EXPECT_EQ(Samples(results[0]), expected) << json;
    EXPECT_EQ(results[1].ig_result->data, nullptr);
    expected.clear();
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) expected.push_back(value(3 + std::min(x, 2), 2 + std::min(y, 2)));
    }
    EXPECT_EQ(Samples(results[2]), expected) << json;
  }
  // Even without a run the model input is needed, since its size decides the padding. Staging is
  // bypassed, so the failure is reported by the postprocess step.
  model->input = nullptr;
  std::vector<item_in_t> batch(1);
  std::vector<item_alg_t> results = Entries(batch);
  EXPECT_EQ(alg->Forward(batch, results), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "model input is unreadable!\n"},
                                {"Error", "alg postprocess failed!\n"}}));
}

// With columns the model runs; plane 0 of each output slice becomes the
// item's 16-bit samples, for the rows the active range and items allow.
TEST_F(AlgIpTest, WithColumnsTheModelsPlaneZeroIsTheResult) {
  Read(R"({"line_index": [1]})");
  Tensor input(3, 2, 1, 4);
  model->input = input.get();
  Picture wide(kIgColourU16, 4, 1, 4, [](int, int) { return 9; });
  Picture grey(QVIVS_COLORSPACE_GRAY, 4, 1, 4, [](int, int) { return 9; });
  std::vector<item_in_t> batch = {wide.Item(0, 0, 3, 0), grey.Item(0, 0, 3, 0),
                                  wide.Item(0, 0, 3, 0)};
  // Plane 1 is filled with 9, which would come out as 65535 if it were read. In plane 0, -0.2 and
  // 1.7 are clamped to 0 and 65535, where AlgOBJLAYER would wrap 1.7.
  Tensor output(3, 2, 1, 4, {-0.2f, 0.5f, 1.7f, 1.0f, 9, 9, 9, 9,  //
                             0.5f, 0.5f, 0.5f, 0.5f, 9, 9, 9, 9,  //
                             0.25f, 0.25f, 0.25f, 0.25f, 9, 9, 9, 9});
  model->outputs["y"] = ModelOutput{output.get(), 0};
  const struct {
    int start;
    int length;
    size_t made;  // of entries 0 and 2
  } cases[] = {{0, 3, 3}, {0, 1, 1}, {1, 2, 1}, {2, 1, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, c.start, c.length), 0);
    // New entries for each case, because the checks for null data would otherwise see the samples
    // of the case before.
    std::vector<item_alg_t> results = Entries(batch);
    model->runs = 0;
    ASSERT_EQ(alg->Forward(batch, results), 0);
    EXPECT_EQ(model->runs, 1);
    if (c.made > 0) {
      EXPECT_EQ(Samples(results[0]), (std::vector<uint16_t>{0, 32767, 65535, 65535}));
    } else {
      EXPECT_EQ(results[0].ig_result->data, nullptr);
    }
    EXPECT_EQ(results[1].ig_result->data, nullptr);  // not a 16-bit picture
    // Entry 2 needs three rows: the grey entry 1 gets no samples, but it still uses up its row.
    if (c.made > 2) {
      EXPECT_EQ(Samples(results[2]), std::vector<uint16_t>(4, 16383));
    } else {
      EXPECT_EQ(results[2].ig_result->data, nullptr);
    }
  }
}

// Walks through the steps of Forward in order, breaking one at a time. The failing step logs its
// own cause, where it has one, followed by the line of Forward, and its code is returned
// unchanged, as the 5 of the run shows.
TEST_F(AlgIpTest, EachFailingStepEndsForwardWithItsCode) {
  Read(R"({"line_index": [1]})");
  Picture wide(kIgColourU16, 4, 1, 4, [](int, int) { return 9; });
  std::vector<item_in_t> batch = {wide.Item(0, 0, 3, 0)};
  std::vector<item_alg_t> results = Entries(batch);
  Tensor one_plane(1, 1, 1, 4);
  model->input = one_plane.get();
  EXPECT_EQ(alg->Forward(batch, results), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[AlgIP::PreProcess] model input has 1 planes, needs 2!\n"},
                                {"Error", "alg preprocess failed!\n"}}));
  // A failed staging must stop Forward before the model is run.
  EXPECT_EQ(model->runs, 0);
  Tensor input(1, 2, 1, 4);
  model->input = input.get();
  model->run_result = 5;
  EXPECT_EQ(alg->Forward(batch, results), 5);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "model run failed!\n"}}));
  // The run has to succeed again, or the cases below would end there and never reach the output
  // checks.
  model->run_result = 0;
  Tensor output(1, 1, 1, 4);
  for (const ig_member_test::IgRefusedOutput& c : ig_member_test::IgRefusedOutputs()) {
    SCOPED_TRACE(c.line);
    model->output_names = c.names;
    model->outputs["y"] = ModelOutput{c.has_matrix ? output.get() : nullptr, c.type};
    EXPECT_EQ(alg->Forward(batch, results), c.result);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.line}, {"Error", "alg postprocess failed!\n"}}));
    ASSERT_TRUE(results[0].ig_result);
    EXPECT_EQ(results[0].ig_result->data, nullptr);
  }
}

// ---------------------------------------------------------------- Control

class AlgIpControlTest : public ig_member_test::IgControlTest<AlgIP> {
 protected:
  // Binds the class's log tag. The base must be named, since this one-argument Head hides the
  // inherited one.
  Lines Head(const std::string& path) const { return IgControlTest::Head("[AlgIP::Control]", path); }
};

const char kIpConfig[] = R"({"InpaintingCfgIP": {"line_index": [2]}})";

TEST_F(AlgIpControlTest, TheSectionIsReadOnlyInModeIp) {
  struct Case {
    const char* mode;
    const char* file;
    std::string content;
    bool read;
  };
  const Case cases[] = {
      {"IP", "cfg.json", kIpConfig, true},
      {"IP", "cfg.en", qv_test::EncipherControlString(kIpConfig), true},
      {"ip", "cfg.json", kIpConfig, false},
      {"", "cfg.json", kIpConfig, false},
  };
  for (const Case& c : cases) {
    // Every case needs an object with an empty list and no mode. The handle must be pointed at it
    // too, or the reload would reach the previous case's object.
    alg = std::make_shared<AlgIP>();
    handle.alg = alg;
    rapidjson::Document mode = Json((std::string(R"({"mode": ")") + c.mode + "\"}").c_str());
    alg->ReadParams(mode);
    // Clears the lines logged so far, so that the comparison below starts at the reload.
    TakeLines();
    const std::string path = dir.Write(c.file, c.content);
    EXPECT_EQ(Reload(path), 0) << c.mode;
    EXPECT_EQ(alg->line_index_value(), c.read ? std::vector<float>{2.0f} : std::vector<float>())
        << c.mode;
    Lines expected = Head(path);
    expected.push_back({"Info", std::string("[AlgIP::Control] mode : ") + c.mode + " !\n"});
    expected.push_back({"Info", "[AlgIP::Control] [Control] Control End\n"});
    EXPECT_EQ(AlgLines(), expected) << c.mode;
  }
}

TEST_F(AlgIpControlTest, AMissingSectionReadsNothingAndSucceeds) {
  rapidjson::Document mode = Json(R"({"mode": "IP"})");
  alg->ReadParams(mode);
  // A file with another section name and one that does not parse look the same from outside: one
  // line about the missing field and a return of 0. No mode line is expected, so the section is
  // looked for before the mode is reported.
  for (const char* content : {R"({"InpaintingCfg": {"line_index": [2]}})", "not json"}) {
    const std::string path = dir.Write("cfg.json", content);
    EXPECT_EQ(Reload(path), 0);
    Lines expected = Head(path);
    expected.push_back({"Info", "[AlgIP::Control] no param field in json!\n"});
    expected.push_back({"Info", "[AlgIP::Control] [Control] Control End\n"});
    EXPECT_EQ(AlgLines(), expected) << content;
    EXPECT_TRUE(alg->line_index_value().empty());
  }
}

// A list empty at first and filled by a reload makes the model run from
// then on, with the columns the reload gave.
TEST_F(AlgIpControlTest, AReloadThatFillsTheListMakesTheModelRun) {
  // The inner block ends the life of the model and the tensors before the SDK is shut down.
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  {
    auto model = std::make_shared<IgModel>();
    model->input_names = {"x"};
    model->output_names = {"y"};
    Tensor input(1, 2, 1, 4);
    Tensor output(1, 1, 1, 4, {0.5f, 0.5f, 0.5f, 0.5f});
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 1), 0);
    model->input = input.get();
    model->outputs["y"] = ModelOutput{output.get(), 0};
    alg->SetModel(model);
    rapidjson::Document start = Json(R"({"mode": "IP", "line_index": []})");
    alg->ReadParams(start);
    Picture wide(kIgColourU16, 4, 1, 4, [](int x, int) { return x; });
    std::vector<item_in_t> batch = {wide.Item(0, 0, 3, 0)};
    std::vector<item_alg_t> results(1);
    results[0].item = &batch[0];
    // This first pass must leave the mask unbuilt. A mask made from the empty list would be kept,
    // and the reloaded column would then have no effect.
    ASSERT_EQ(alg->Forward(batch, results), 0);
    EXPECT_EQ(model->runs, 0);
    EXPECT_EQ(Reload(dir.Write("cfg.json", kIpConfig)), 0);
    ASSERT_EQ(alg->Forward(batch, results), 0);
    EXPECT_EQ(model->runs, 1);
    // The mask now takes the width of this picture, 4, and holds the column that came from the
    // file.
    EXPECT_EQ(alg->line_mask_value().size(), 4u);
    EXPECT_EQ(alg->line_mask_value()[2], 1.0f);
    // Plane 0 is 1 x 4 floats, so index 2 is column 2 of the samples and 4 + 2 is the same column
    // in the mark plane.
    EXPECT_EQ(alg->staging().data()[2], 1.0f);
    EXPECT_EQ(alg->staging().data()[4 + 2], 1.0f);
    const auto* samples = static_cast<const uint16_t*>(results[0].ig_result->data);
    EXPECT_EQ(std::vector<uint16_t>(samples, samples + 4), std::vector<uint16_t>(4, 32767));
    // The fixture's object outlives this block, while the model holds handles of tensors that end
    // with it, so the object has to let go of the model first.
    alg->SetModel(nullptr);
    handle.alg.reset();
  }
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace
}  // namespace alg_ip_test
