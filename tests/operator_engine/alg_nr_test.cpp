/*
 * Checks the noise-reduction algorithm step by step against a scripted model. JSON parameters set
 * a mode, an intensity and a 256-entry table built from line segments; PreProcess uses them to
 * stage two float planes per item and hands the blocks' addresses to the model. PostProcess turns
 * plane 0 of the output into 8-bit or 16-bit samples, relying on the pictures and regions of the
 * preceding PreProcess, so that call has to come first. Control reloads the parameters from a
 * section of a plain or enciphered file and ends in the same ReadParams. Log lines are compared
 * exactly, including their order.
 */
#include "algorithms/alg_nr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "fake_model_runner.h"
#include "ig_member_fixture.h"
#include "ox_test_fixture.h"
#include "qv_test/control_encipher.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"
#include "records/qvivs_control_payloads.h"

namespace alg_nr_test {
namespace {

using ig_member_test::Json;
using ig_member_test::Picture;
using ig_member_test::Tensor;
using ox_test::LogLine;
using Lines = std::vector<LogLine>;

using AlgNrTest = ig_member_test::IgMemberTest<AlgNR>;

// ---------------------------------------------------------------- ReadParams

TEST_F(AlgNrTest, KeysAreStoredAndMissingOrMistypedOnesKeepTheMember) {
  // The cases below run on this same object, so "xray" and 2.5 must survive each of them.
  Read(R"({"noise_mode": "xray", "intensity": 2.5})");
  EXPECT_EQ(alg->noise_mode_value(), "xray");
  EXPECT_EQ(alg->intensity_value(), 2.5f);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Info", "param intensity : 2.500000\n"},
                   {"Info", "[AlgNR::ReadParams] params don't have noise mapping.\n"}}));
  struct Case {
    const char* json;
    Lines lines;
  };
  // The integer 1 and 1e39, which is beyond the range of a float, are both refused as intensity. A
  // root that is an array is treated like an object without the keys.
  const Case cases[] = {
      {R"({})",
       {{"Info", "[AlgNR::ReadParams] params don't have noise_mode!\n"},
        {"Info", "[AlgNR::ReadParams] params don't have intensity!\n"},
        {"Info", "[AlgNR::ReadParams] params don't have noise mapping.\n"}}},
      {R"({"noise_mode": 3, "intensity": 1, "mapping": 3})",
       {{"Info", "[AlgNR::ReadParams] noise_mode should be string!\n"},
        {"Info", "[AlgNR::ReadParams] intensity should be float!\n"},
        {"Info", "[AlgNR::ReadParams] noise mapping should be array.\n"}}},
      {R"({"noise_mode": null, "intensity": 1e39, "mapping": {"a": 1}})",
       {{"Info", "[AlgNR::ReadParams] noise_mode should be string!\n"},
        {"Info", "[AlgNR::ReadParams] intensity should be float!\n"},
        {"Info", "[AlgNR::ReadParams] noise mapping should be array.\n"}}},
      {R"([1, 2])",
       {{"Info", "[AlgNR::ReadParams] params don't have noise_mode!\n"},
        {"Info", "[AlgNR::ReadParams] params don't have intensity!\n"},
        {"Info", "[AlgNR::ReadParams] params don't have noise mapping.\n"}}},
  };
  for (const Case& c : cases) {
    Read(c.json);
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
    EXPECT_EQ(alg->noise_mode_value(), "xray") << c.json;
    EXPECT_EQ(alg->intensity_value(), 2.5f) << c.json;
  }
}

TEST_F(AlgNrTest, TheTableStartsZeroAndFollowsTheMappingsSegments) {
  for (int i = 0; i < 256; ++i) ASSERT_EQ(alg->table()[i], 0.0f) << i;
  Read(R"({"intensity": 255.0, "mapping": [[0.0, 0.5, 2.0, 0.1], [0.5, 1.0, 0.0, 1.1]]})");
  EXPECT_FLOAT_EQ(alg->table()[0], 0.1f);
  EXPECT_FLOAT_EQ(alg->table()[64], 0.6f);  // x = 0.25
  EXPECT_FLOAT_EQ(alg->table()[127], std::fma(127.0f / 256.0f, 2.0f, 0.1f));
  EXPECT_FLOAT_EQ(alg->table()[128], 1.1f);
  EXPECT_FLOAT_EQ(alg->table()[255], 1.1f);
}

// Made over memory holding other bytes, the table still reads zero.
TEST_F(AlgNrTest, TheTableIsZeroWhateverTheMemoryHeld) {
  // Filling the storage with 0xA5 makes a table that the constructor forgot to clear visible,
  // which fresh memory that happens to be zero would hide.
  alignas(AlgNR) unsigned char storage[sizeof(AlgNR)];
  std::memset(storage, 0xA5, sizeof(storage));
  AlgNR* made = new (storage) AlgNR;  // default-initialised
  for (int i = 0; i < 256; ++i) EXPECT_EQ(made->table()[i], 0.0f) << i;
  // Placement new took no memory of its own, so the destructor is called by hand and nothing is
  // deleted.
  made->~AlgNR();
}

// Four entries are bad: three numbers, a bare 7, a string among the numbers, and five numbers.
// Each logs one line, and reading goes on with the next segment.
TEST_F(AlgNrTest, SegmentsThatAreNotFourNumbersAreSkipped) {
  Read(R"({"intensity": 255.0,
           "mapping": [[0.0, 0.25, 0.0, 1.0], [0.25, 0.5, 0.0], 7, [0.5, 0.75, 0.0, "a"],
                       [0.5, 0.75, 0.0, 3.0], [0.75, 1.0, 0.0, 4.0, 5.0]]})");
  const std::string skipped =
      "[AlgNR::ReadParams] noise map size should equals 4 , means (th1, th2, k, b).\n";
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "[AlgNR::ReadParams] params don't have noise_mode!\n"},
                                {"Info", "param intensity : 255.000000\n"},
                                {"Info", skipped},
                                {"Info", skipped},
                                {"Info", skipped},
                                {"Info", skipped}}));
  // A segment includes its lower bound but not its upper one. Entry 64 is x = 0.25, the end of the
  // first segment, and entry 192 is x = 0.75, the end of the one giving 3, so both stay zero.
  EXPECT_FLOAT_EQ(alg->table()[0], 1.0f);
  EXPECT_EQ(alg->table()[64], 0.0f);  // its segment was skipped: never covered
  EXPECT_FLOAT_EQ(alg->table()[128], 3.0f);
  EXPECT_EQ(alg->table()[192], 0.0f);
}

// A later mapping appends: what the first covered keeps its value; a new
// intensity alone leaves the table as it was.
TEST_F(AlgNrTest, LaterReadingsAppendSegmentsBehindTheEarlierOnes) {
  Read(R"({"intensity": 255.0, "mapping": [[0.0, 0.5, 0.0, 1.0]]})");
  // The new segment covers the whole range but is searched after the old one: entry 10 keeps 1 and
  // only the entries from 128 on take 2.
  Read(R"({"intensity": 255.0, "mapping": [[0.0, 1.0, 0.0, 2.0]]})");
  EXPECT_FLOAT_EQ(alg->table()[10], 1.0f);
  EXPECT_FLOAT_EQ(alg->table()[200], 2.0f);
  // Without a "mapping" key the table is not rebuilt, so it still reflects the old intensity.
  Read(R"({"intensity": 25.5})");
  EXPECT_EQ(alg->intensity_value(), 25.5f);
  EXPECT_FLOAT_EQ(alg->table()[10], 1.0f);
  // An empty array adds no segment but does trigger the rebuild, now with 25.5 / 255 = 0.1 as the
  // factor.
  Read(R"({"mapping": []})");
  EXPECT_FLOAT_EQ(alg->table()[10], 0.1f);  // rebuilt with the new intensity
  EXPECT_FLOAT_EQ(alg->table()[200], 0.2f);
}

// ---------------------------------------------------------------- PreProcess

TEST_F(AlgNrTest, RegionsAreStagedTopLeftInBothPlanes) {
  // The fixture's object gets the same mapping as the objects made in the loop, so its table can
  // supply the expected value of entry 255.
  Read(R"({"intensity": 255.0, "mapping": [[0.0, 1.0, 2.0, 0.5]]})");
  // In "xray" mode a 16-bit sample picks its table entry by the high byte: 0x1234 uses entry 0x12
  // = 18, which gives 2 * 18 / 256 + 0.5 = 0.640625.
  const float table_of_0x12 = 2.0f * (0x12 / 256.0f) + 0.5f;
  struct Case {
    int32_t colour;
    const char* mode;
    uint32_t sample;  // every sample of the picture
    float plane0;
    float plane1;
  };
  // Plane 0 is the sample divided by 65536 or, for the 8-bit colours, by 256. Plane 1 repeats it
  // in "common" mode and holds the table value in "xray" mode, so 200 gives 0.78125 and 2.0625.
  const Case cases[] = {
      {kIgColourU16, "common", 0xFFFF, 65535.0f / 65536.0f, 65535.0f / 65536.0f},
      {kIgColourU16C2P, "common", 0x8000, 0.5f, 0.5f},
      {kIgColourU16, "xray", 0xFFFF, 65535.0f / 65536.0f, alg->table()[255]},
      {kIgColourU16C2P, "xray", 0x1234, 0x1234 / 65536.0f, table_of_0x12},
      {3, "common", 200, 200.0f / 256.0f, 200.0f / 256.0f},
      {3, "xray", 200, 200.0f / 256.0f, 2.0f * (200 / 256.0f) + 0.5f},
      {0, "xray", 0, 0.0f, 0.5f},
  };
  for (const Case& c : cases) {
    // A new object per case, because the staging buffer keeps old values and would carry one case
    // into the next.
    auto fresh = std::make_shared<AlgNR>();
    rapidjson::Document again = Json(
        (std::string(R"({"intensity": 255.0, "mapping": [[0.0, 1.0, 2.0, 0.5]], "noise_mode": ")") +
         c.mode + "\"}")
            .c_str());
    fresh->ReadParams(again);
    fresh->SetModel(model);
    Tensor input(2, 2, 4, 8);
    model->input = input.get();
    model->block_calls.clear();
    Picture picture(c.colour, 6, 5, 7, [&](int, int) { return c.sample; });
    // The region runs from (1, 2) to (3, 3) inclusive: three columns and two rows, staged from the
    // top left of the 4 x 8 plane. The rest of the block must read zero.
    std::vector<item_in_t> batch = {picture.Item(1, 2, 3, 3)};
    ASSERT_EQ(fresh->PreProcess(batch), 0);
    const IgStagingBuffer& s = fresh->staging();
    ASSERT_EQ(s.block_floats(), 2u * 4 * 8);
    for (int r = 0; r < 4; ++r) {
      for (int col = 0; col < 8; ++col) {
        const bool inside = r < 2 && col < 3;
        const float* block = s.data();
        EXPECT_FLOAT_EQ(block[r * 8 + col], inside ? c.plane0 : 0.0f) << c.mode << r << col;
        // Plane 1 starts 4 * 8 = 32 floats into the block.
        EXPECT_FLOAT_EQ(block[32 + r * 8 + col], inside ? c.plane1 : 0.0f) << c.mode << r << col;
      }
    }
    ASSERT_EQ(model->block_calls.size(), 1u);
    ASSERT_EQ(model->block_calls[0].size(), 1u);
    // The runner takes the block as an int32_t pointer, but it addresses the staged floats
    // themselves. The length, 64, counts floats of both planes.
    EXPECT_EQ(model->block_calls[0][0].first, reinterpret_cast<const int32_t*>(s.data()));
    EXPECT_EQ(model->block_calls[0][0].second, 64);
  }
}

// Rows are read at the picture's stride; item i lands in slice i; samples
// outside this call's regions keep the last call's values.
TEST_F(AlgNrTest, EachItemFillsItsOwnSliceAndTheRestKeepsItsValues) {
  Read(R"({"noise_mode": "common", "intensity": 255.0})");
  Tensor input(3, 2, 4, 4);
  model->input = input.get();
  // Each sample encodes its position as 16 * y + x, so a wrong row, column or stride shows up as a
  // wrong value.
  Picture picture(3, 8, 6, 11, [](int x, int y) { return 16 * y + x; });
  std::vector<item_in_t> batch = {picture.Item(0, 0, 3, 3), picture.Item(2, 1, 4, 2)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  const float* first_address = alg->staging().data();
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(Staged(0, 0, r, c), (16 * r + c) / 256.0f);
      const bool inside = r < 2 && c < 3;
      // Item 1 starts at (2, 1), so its staged (r, c) comes from picture row r + 1 and column c +
      // 2.
      EXPECT_EQ(Staged(1, 0, r, c), inside ? (16 * (r + 1) + c + 2) / 256.0f : 0.0f);
      EXPECT_EQ(Staged(2, 0, r, c), 0.0f);
    }
  }
  // A single sample at (5, 4), worth 69. Only that element of slice 0 changes; the remaining
  // assertions read values left by the first call.
  std::vector<item_in_t> smaller = {picture.Item(5, 4, 5, 4)};
  ASSERT_EQ(alg->PreProcess(smaller), 0);
  EXPECT_EQ(alg->staging().data(), first_address);  // allocated once
  EXPECT_EQ(Staged(0, 0, 0, 0), (16 * 4 + 5) / 256.0f);
  EXPECT_EQ(Staged(0, 0, 0, 1), 1 / 256.0f);
  EXPECT_EQ(Staged(0, 0, 3, 3), (16 * 3 + 3) / 256.0f);
  EXPECT_EQ(Staged(1, 0, 1, 2), (16 * 2 + 4) / 256.0f);
  ASSERT_EQ(model->block_calls.size(), 2u);
  EXPECT_EQ(model->block_blobs[1], "x");
  ASSERT_EQ(model->block_calls[0].size(), 2u);
  // Slice 1 begins one block, two planes of 4 x 4 floats, after the start of the buffer.
  EXPECT_EQ(model->block_calls[0][1].first,
            reinterpret_cast<const int32_t*>(first_address + 2 * 4 * 4));
}

TEST_F(AlgNrTest, AnUnknownModeLeavesThePlanesAndStillFeedsTheBlocks) {
  // The mode is compared with its case, so "Common" matches neither known mode.
  Read(R"({"noise_mode": "Common", "intensity": 255.0})");
  Tensor input(2, 2, 2, 2);
  model->input = input.get();
  Picture picture(3, 2, 2, 2, [](int, int) { return 99; });
  std::vector<item_in_t> batch = {picture.Item(0, 0, 1, 1), picture.Item(0, 0, 1, 1)};
  TakeLines();
  EXPECT_EQ(alg->PreProcess(batch), 0);
  // The error appears once per item, the call still returns 0, and both blocks are sent with
  // whatever they already held, here zeros.
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[AlgNR::PreProcess] No matching noise_mode!\n"},
                                {"Error", "[AlgNR::PreProcess] No matching noise_mode!\n"}}));
  EXPECT_EQ(Staged(0, 0, 0, 0), 0.0f);
  ASSERT_EQ(model->block_calls.size(), 1u);
  EXPECT_EQ(model->block_calls[0].size(), 2u);
}

TEST_F(AlgNrTest, AnEmptyBatchIsReportedAndFeedsNoBlocks) {
  Tensor input(1, 2, 2, 2);
  model->input = input.get();
  std::vector<item_in_t> batch;
  EXPECT_EQ(alg->PreProcess(batch), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[AlgNR::PreProcess] input is empty!\n"}}));
  // The model is still called once, with an empty list of blocks.
  ASSERT_EQ(model->block_calls.size(), 1u);
  EXPECT_TRUE(model->block_calls[0].empty());
}

// Regions wider or taller than the model input are clipped to it; items
// past its batch get no block; a model without a noise plane is refused.
TEST_F(AlgNrTest, TheStagingBufferIsNeverOverrun) {
  Read(R"({"noise_mode": "xray"})");
  Tensor input(2, 2, 3, 3);
  model->input = input.get();
  Picture picture(kIgColourU16, 10, 10, 10, [](int x, int y) { return 256 * (10 * y + x); });
  // Three items of up to 10 x 10 samples meet a model of two slices of 3 x 3. The first two are
  // cut to their top-left 3 x 3 and the third is reported and left out.
  std::vector<item_in_t> batch = {picture.Item(0, 0, 9, 9), picture.Item(1, 1, 9, 9),
                                  picture.Item(0, 0, 9, 9)};
  TakeLines();
  ASSERT_EQ(alg->PreProcess(batch), 0);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[AlgNR::PreProcess] item 2 is beyond the batch of 2!\n"}}));
  ASSERT_EQ(model->block_calls.size(), 1u);
  EXPECT_EQ(model->block_calls[0].size(), 2u);
  // Row 2, column 2 of the first item is sample 22; the second item starts at (1, 1), so the same
  // place holds sample 33.
  EXPECT_EQ(Staged(0, 0, 2, 2), 256.0f * 22 / 65536.0f);
  EXPECT_EQ(Staged(1, 0, 2, 2), 256.0f * 33 / 65536.0f);

  Tensor one_plane(2, 1, 3, 3);
  model->input = one_plane.get();
  // A separate object is needed because alg has already allocated its staging buffer. This one
  // must fail before allocating.
  auto other = std::make_shared<AlgNR>();
  other->SetModel(model);
  EXPECT_EQ(other->PreProcess(batch), -1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[AlgNR::PreProcess] model input has 1 planes, needs 2!\n"}}));
  EXPECT_TRUE(other->staging().empty());
}

// A region reaching past its picture reads only the picture's samples.
TEST_F(AlgNrTest, RegionsAreClippedToTheirPicture) {
  Read(R"({"noise_mode": "common", "intensity": 255.0})");
  Tensor input(1, 2, 4, 4);
  model->input = input.get();
  // Picture and stride are both 3 wide, so the region's column 3 and row 3 lie outside. Only a 2 x
  // 2 part is staged and the remainder stays zero.
  Picture picture(3, 3, 3, 3, [](int, int) { return 128; });
  std::vector<item_in_t> batch = {picture.Item(1, 1, 3, 3)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  EXPECT_EQ(Staged(0, 0, 1, 1), 0.5f);
  EXPECT_EQ(Staged(0, 0, 1, 2), 0.0f);
  EXPECT_EQ(Staged(0, 0, 2, 0), 0.0f);
}

// ---------------------------------------------------------------- PostProcess

class AlgNrOutputTest : public AlgNrTest {
 protected:
  // Items: an 8-bit picture and a 16-bit one, with regions.
  void SetUp() override {
    AlgNrTest::SetUp();
    Read(R"({"noise_mode": "common", "intensity": 1.0})");
    Tensor input(4, 2, 1, 4);
    model->input = input.get();
    // Both regions are one row of four samples, the same size as the 1 x 4 outputs used below.
    batch = {grey.Item(2, 3, 5, 3), wide.Item(1, 1, 4, 1)};
    ASSERT_EQ(alg->PreProcess(batch), 0);
    // The input tensor is local to SetUp and about to be destroyed, so the model must not keep its
    // pointer.
    model->input = nullptr;
    TakeLines();
  }
  // Publishes `output` under "y" and runs PostProcess on `entries` fresh results, so nothing from
  // an earlier call can pass for a new result.
  int32_t Post(qvop_matrix_t output, int32_t type = 0, size_t entries = 2) {
    model->outputs["y"] = ModelOutput{output, type};
    results.assign(entries, item_alg_t());
    return alg->PostProcess(results);
  }

  // Width and stride differ in both pictures, which lets a test tell which of the two ends up in a
  // result.
  Picture grey{3, 20, 10, 24, [](int, int) { return 0; }};
  Picture wide{kIgColourU16C2P, 30, 12, 32, [](int, int) { return 0; }};
  std::vector<item_in_t> batch;
  std::vector<item_alg_t> results;
};

// Compares false with everything, so the conversion has to turn it into a defined sample, 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_F(AlgNrOutputTest, PlaneZeroBecomesSamplesOfTheItemsDepth) {
  // Two planes of 1 x 4 per item; plane 1 must not be read.
  Tensor output(2, 2, 1, 4,
                {-0.2f, 0.5f, 1.7f, kNaN, 9, 9, 9, 9,  //
                 -0.2f, 0.5f, 1.7f, 1.0f, 9, 9, 9, 9});
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 2), 0);
  ASSERT_EQ(Post(output.get()), 0);
  EXPECT_TRUE(TakeLines().empty());
  const item_ig_out_t& g = *results[0].ig_result;
  EXPECT_EQ(g.reserved0, 4);
  EXPECT_EQ(g.rows, 1);
  EXPECT_EQ(g.cols, 4);
  EXPECT_EQ(g.elem_bytes, 1);
  ASSERT_NE(g.data, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(g.data);
  // Values are clamped to 0..1, scaled and truncated: 0.5 * 255 = 127.5 gives 127. At 16 bits 0.5
  // * 65535 = 32767.5 gives 32767.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 127, 255, 0}));
  EXPECT_EQ(g.width, 20);
  EXPECT_EQ(g.height, 10);
  EXPECT_EQ(g.stride, 20);  // the picture's width, not its stride
  EXPECT_EQ(g.color_space, 3);
  // The item's region, packed as y in the high half and x in the low half: (2, 3) and then (5, 3).
  EXPECT_EQ(g.reserved2[0], 0x00030002);
  EXPECT_EQ(g.reserved2[1], 0x00030005);
  const item_ig_out_t& w = *results[1].ig_result;
  EXPECT_EQ(w.elem_bytes, 2);
  EXPECT_EQ(w.cols, 4);
  const auto* samples = static_cast<const uint16_t*>(w.data);
  EXPECT_EQ(std::vector<uint16_t>(samples, samples + 4),
            (std::vector<uint16_t>{0, 32767, 65535, 65535}));
  EXPECT_EQ(w.width, 30);
  EXPECT_EQ(w.stride, 30);
  EXPECT_EQ(w.color_space, kIgColourU16C2P);
  EXPECT_EQ(w.reserved2[0], 0x00010001);
  EXPECT_EQ(w.reserved2[1], 0x00010004);
}

// Results: the smaller of (range length - range start) and the items.
TEST_F(AlgNrOutputTest, TheActiveRangeAndTheItemsBoundTheResults) {
  Tensor output(4, 1, 1, 4, std::vector<float>(16, 0.25f));
  const struct {
    int start;
    int length;
    size_t made;
  } cases[] = {{0, 4, 2}, {0, 1, 1}, {1, 2, 1}, {2, 2, 0}};
  // A range of start 1 and length 2 yields one result, and start 2 with length 2 yields none,
  // because the start is subtracted from the length.
  for (const auto& c : cases) {
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, c.start, c.length), 0);
    ASSERT_EQ(Post(output.get()), 0);
    for (size_t k = 0; k < results.size(); ++k) {
      ASSERT_TRUE(results[k].ig_result);
      // Entries past the bound still own a result object, but its data stays null.
      EXPECT_EQ(results[k].ig_result->data != nullptr, k < c.made) << c.start << c.length << k;
    }
  }
}

// The processor writes the device copy of the output; the host copy holds
// its values only once the host read is declared.
TEST_F(AlgNrOutputTest, AnOutputTheProcessorWroteIsReadThroughTheHostCopy) {
  std::vector<float> host(8, 0.0f);
  std::vector<float> device(8, 0.0f);
  const int sizes[4] = {2, 1, 1, 4};
  qvop_matrix_t output = nullptr;
  // The matrix is laid over the test's own two vectors, so it is destroyed at the end of the test
  // while both still exist.
  ASSERT_EQ(QVOP_Matrix_Create2(&output, 4, sizes, nullptr, QVOP_MATRIX_32F, host.data(),
                                device.data(), QVOP_SYNC_FLAG_HOST_DATA | QVOP_SYNC_FLAG_SIM),
            0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output, 0, 0, 2), 0);
  // Declares that the device copy is the newer one. The host vector still holds zeros, so without
  // a declared host read PostProcess would produce 0 in place of 127 and 32767.
  ASSERT_EQ(QVOP_Matrix_Write_HW(output), 0);
  std::fill(device.begin(), device.end(), 0.5f);
  ASSERT_EQ(Post(output), 0);
  ASSERT_NE(results[0].ig_result->data, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(results[0].ig_result->data);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(4, 127));
  ASSERT_NE(results[1].ig_result->data, nullptr);
  const auto* samples = static_cast<const uint16_t*>(results[1].ig_result->data);
  EXPECT_EQ(std::vector<uint16_t>(samples, samples + 4), std::vector<uint16_t>(4, 32767));
  EXPECT_EQ(QVOP_Matrix_Destroy(output), 0);
}

TEST_F(AlgNrOutputTest, WrongOrUnreadableOutputsLeaveEmptyResults) {
  Tensor output(2, 1, 1, 4);
  // Each shared case supplies the output names, the type, whether a matrix exists, and the return
  // code and single error line expected from them.
  for (const ig_member_test::IgRefusedOutput& c : ig_member_test::IgRefusedOutputs()) {
    SCOPED_TRACE(c.line);
    model->output_names = c.names;
    EXPECT_EQ(Post(c.has_matrix ? output.get() : nullptr, c.type), c.result);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.line}}));
    for (const item_alg_t& entry : results) {
      // Even a refused output leaves a result object in each entry, so a caller can test its data
      // pointer without first checking the object.
      ASSERT_TRUE(entry.ig_result);
      EXPECT_EQ(entry.ig_result->data, nullptr);
      EXPECT_EQ(entry.ig_result->rows, 0);
    }
  }
}

// ---------------------------------------------------------------- Control

// Counts the readings that reach the object's own ReadParams.
class CountingNR : public AlgNR {
 public:
  // Counting before delegating records each attempt, whatever the base reading makes of the
  // parameters.
  int32_t ReadParams(const rapidjson::Value& params) override {
    ++readings;
    return AlgNR::ReadParams(params);
  }
  int readings = 0;
};

// Starts from "common" and 1.5, values that differ from those in the test files, so a reload that
// took effect can be told from one that did not. The counter is cleared after this first reading
// and then counts only those made by Control.
class AlgNrControlTest : public ig_member_test::IgControlTest<CountingNR> {
 protected:
  void SetUp() override {
    IgControlTest::SetUp();
    rapidjson::Document start = Json(R"({"noise_mode": "common", "intensity": 1.5})");
    alg->ReadParams(start);
    alg->readings = 0;
    TakeLines();
  }
};

// The parameters sit in the NoiseCfg section; the neighbouring key must be ignored.
const char kGoodConfig[] = R"({"Other": 1, "NoiseCfg": {"noise_mode": "xray", "intensity": 2.0}})";

TEST_F(AlgNrControlTest, TheSectionIsReadFromPlainOrEncipheredFiles) {
  struct Case {
    const char* name;
    std::string content;
    Lines before_params;  // after "cfg_path"
  };
  // A suffix other than json or en is logged as an error, but the content is then read as plain
  // JSON and the reload succeeds.
  const Case cases[] = {
      {"cfg.json", kGoodConfig, {}},
      {"cfg.en", qv_test::EncipherControlString(kGoodConfig), {}},
      {"cfg.txt", kGoodConfig, {{"Error", "config file suffix should be json or en!\n"}}},
      {"cfg_json", kGoodConfig, {{"Error", "config file suffix should be json or en!\n"}}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name, c.content);
    alg->readings = 0;
    EXPECT_EQ(Reload(path), 0) << c.name;
    EXPECT_EQ(alg->readings, 1);
    EXPECT_EQ(alg->noise_mode_value(), "xray");
    EXPECT_EQ(alg->intensity_value(), 2.0f);
    Lines expected = {{"Info", "[Control] Control Start\n"},
                      {"Info", "cmd: 14004\n"},
                      {"Info", "cfg_path: " + path + "\n"}};
    // The suffix complaint falls between the path line and the lines of ReadParams.
    expected.insert(expected.end(), c.before_params.begin(), c.before_params.end());
    expected.push_back({"Info", "param intensity : 2.000000\n"});
    expected.push_back({"Info", "[AlgNR::ReadParams] params don't have noise mapping.\n"});
    expected.push_back({"Info", "[Control] Control End\n"});
    EXPECT_EQ(AlgLines(), expected) << c.name;
    // Puts the starting values back, so the next case has to change them again to pass.
    rapidjson::Document back = Json(R"({"noise_mode": "common", "intensity": 1.5})");
    alg->ReadParams(back);
    TakeLines();
  }
}

TEST_F(AlgNrControlTest, AMissingSectionFailsAndLeavesTheParameters) {
  struct Case {
    const char* name;  // null: no file
    std::string content;
    Lines first;
  };
  // The cases are an absent file, a section whose name merely begins like the right one, an object
  // missing its closing brace, a plain file under the enciphered suffix, and extreme nesting. All
  // must end in the same failure.
  const Case cases[] = {
      {nullptr, "", {}},
      {"no_section.json", R"({"NoiseCfgX": {"intensity": 9.0}})", {}},
      {"broken.json", R"({"NoiseCfg": {"intensity": 9.0})", {}},
      {"plain.en", kGoodConfig, {}},  // not enciphered: deciphers to noise
      // Deep enough to overflow any stack a recursive parser would use.
      {"deep.json", std::string(1000000, '['), {}},
  };
  for (const Case& c : cases) {
    const std::string path =
        c.name != nullptr ? dir.Write(c.name, c.content) : dir.path() + "/absent.json";
    EXPECT_EQ(Reload(path), -1);
    Lines expected = {{"Info", "[Control] Control Start\n"},
                      {"Info", "cmd: 14004\n"},
                      {"Info", "cfg_path: " + path + "\n"}};
    if (c.name == nullptr)
      expected.push_back({"Error", "can not open config file " + path + "!\n"});
    // Unreadable and unparsable files are reported like a missing section. Only the absent file
    // adds a line of its own, and "Control End" is not logged on failure.
    expected.push_back({"Error", "no param field in json!\n"});
    expected.push_back({"Error", "alg control failed!\n"});
    EXPECT_EQ(AlgLines(), expected) << path;
    // ReadParams is never reached, which is why mode and intensity keep their starting values.
    EXPECT_EQ(alg->readings, 0);
    EXPECT_EQ(alg->noise_mode_value(), "common");
    EXPECT_EQ(alg->intensity_value(), 1.5f);
  }
}

TEST_F(AlgNrControlTest, OtherKindsAreOnlyLogged) {
  // The file is valid, yet command 3 does not touch it: no path is logged, nothing is read, and
  // the call returns 0.
  EXPECT_EQ(Reload(dir.Write("cfg.json", kGoodConfig), 3), 0);
  EXPECT_EQ(AlgLines(), (Lines{{"Info", "[Control] Control Start\n"},
                               {"Info", "cmd: 3\n"},
                               {"Info", "[Control] Control End\n"}}));
  EXPECT_EQ(alg->readings, 0);
}

TEST(AlgNrRegistryTest, RegisteredByName) {
  std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>("AlgNR", nullptr);
  ASSERT_NE(made, nullptr);
  // The factory returns the base type, so the cast is what proves that the name leads to AlgNR.
  EXPECT_NE(dynamic_cast<AlgNR*>(made.get()), nullptr);
}

}  // namespace
}  // namespace alg_nr_test
