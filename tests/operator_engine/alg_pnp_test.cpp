/*
 * Exercises AlgPNP in four stages: reading parameters into segment lists and 256-entry noise
 * tables, staging picture regions as float planes for a model double, converting model outputs
 * back to samples, and reloading parameters from a configuration file. The stages share state:
 * PreProcess uses the tables that ReadParams built, and PostProcess compares outputs with the
 * blocks that PreProcess staged. Parameter readings add up on one instance, so tests that need a
 * clean start make a new one. Return codes, log lines and untouched memory are checked along with
 * the values.
 */
#include "algorithms/alg_pnp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/operator_class_registry.h"
#include "engine/ox_engine.h"
#include "ig_member_fixture.h"
#include "ox_test_fixture.h"
#include "qv_test/control_encipher.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "records/qvivs_control_payloads.h"

namespace alg_pnp_test {
namespace {

using ig_member_test::Json;
using ig_member_test::MaskRecord;
using ig_member_test::Picture;
using ig_member_test::Tensor;
using ox_test::LogLine;
using Lines = std::vector<LogLine>;

// The messages below are compared whole, so their spaces and line ends are part of the
// expectation.
const LogLine kNoNoiseMode = {"Info", "[AlgPNP::ReadParams] params don't have noise_mode!\n"};
const LogLine kNoIntensity = {"Info", "[AlgPNP::ReadParams] params don't have intensity!\n"};
const LogLine kNoMapping = {"Info", "[AlgPNP::ReadParams] params don't have noise mapping.\n"};
const LogLine kIntensityCount = {
    "Error",
    "[AlgPNP::ReadParams] params intensity error! The number of parameter intensity is not 2 or 1! "
    "\n"};
const LogLine kMappingCount = {
    "Error",
    "[AlgPNP::ReadParams] params mapping error! The number of parameter mapping is not 2 or 1! \n"};
const LogLine kIntensityType = {"Info", "[AlgPNP::ReadParams] intensity should be float!\n"};
// Logged once for each rejected segment, so the number of repeats in a test is the number of bad
// entries.
const LogLine kSegmentSize = {
    "Info", "[AlgPNP::ReadParams] noise map size should equals 4 , means (th1, th2, k, b).\n"};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

class AlgPnpTest : public ig_member_test::IgMemberTest<AlgPNP> {
 protected:
  // Copies a table, so its contents can be compared after a later reading may have changed the
  // original.
  std::vector<float> Tables(const float* table) const { return std::vector<float>(table, table + 256); }
};

// ---------------------------------------------------------------- ReadParams

TEST_F(AlgPnpTest, TwoIntensitiesFillTheEnergyTables) {
  // The first intensity and first segment list belong to the high table, the second ones to the
  // low table. A segment (th1, th2, k, b) gives (k * x + b) * intensity / 255 for x = i / 256. At
  // i = 128 that is 0.5 * 0.5 / 255 for high and 0.5 * 0.5 * 2 / 255 for low.
  Read(R"({"intensity": [0.5, 2.0],
           "mapping": [[[0.0, 1.0, 1.0, 0.0]], [[0.0, 1.0, 0.5, 0.0]]]})");
  // A list of intensities logs no value line, unlike a single number, and an absent "mode" is not
  // reported either.
  EXPECT_EQ(TakeLines(), (Lines{kNoNoiseMode}));
  EXPECT_EQ(alg->intensity_count_value(), 2.0f);
  EXPECT_EQ(alg->intensity_high_value(), 0.5f);
  EXPECT_EQ(alg->intensity_low_value(), 2.0f);
  EXPECT_EQ(alg->segment_high_count(), 1u);
  EXPECT_EQ(alg->segment_low_count(), 1u);
  for (int i = 0; i < 256; ++i) {
    const float x = i / 256.0f;
    EXPECT_FLOAT_EQ(alg->table_high()[i], x * 0.5f / 255.0f) << i;
    EXPECT_FLOAT_EQ(alg->table_low()[i], x * 0.5f * 2.0f / 255.0f) << i;
    // The single table belongs to the case of one intensity and stays zero here.
    EXPECT_EQ(alg->table()[i], 0.0f) << i;
  }
}

TEST_F(AlgPnpTest, OneIntensityReadsOneSegmentListIntoTheSingleTable) {
  struct Case {
    const char* json;
    size_t segments;
    // The first case works out as 2.0 * 0.25 + 0.5 = 1, times 255 / 255. The later segments with
    // 9.0 also cover x = 0.25, so a result of 1 shows that the first matching segment wins.
    float at_64;  // x = 0.25
    Lines lines;
  };
  const Case cases[] = {
      // Four elements: the array itself is the list.
      {R"({"intensity": 255.0, "mapping": [[0.0, 0.5, 2.0, 0.5], [0.5, 1.0, 0.0, 1.0],
                                             [0.0, 1.0, 0.0, 9.0], [0.0, 1.0, 0.0, 9.0]]})",
       4, 1.0f, {kNoNoiseMode, {"Info", "param intensity : 255.000000\n"}}},
      // One element: that element is the list.
      {R"({"intensity": [255.0], "mapping": [[[0.0, 0.5, 2.0, 0.5], [0.5, 1.0, 0.0, 1.0]]]})", 2,
       1.0f, {kNoNoiseMode}},
      // One element that is a segment: its numbers are no segments.
      {R"({"intensity": 255.0, "mapping": [[0.0, 1.0, 0.0, 1.0]]})", 0, 0.0f,
       {kNoNoiseMode, {"Info", "param intensity : 255.000000\n"}, kSegmentSize, kSegmentSize,
        kSegmentSize, kSegmentSize}},
      // Two elements need two intensities.
      {R"({"intensity": 255.0, "mapping": [[[0.0, 1.0, 0.0, 1.0]], [[0.0, 1.0, 0.0, 1.0]]]})", 0,
       0.0f, {kNoNoiseMode, {"Info", "param intensity : 255.000000\n"}, kMappingCount}},
  };
  for (const Case& c : cases) {
    // Segments pile up across readings, so each case needs an instance of its own for its count to
    // mean anything.
    auto fresh = std::make_shared<AlgPNP>();
    rapidjson::Document document = Json(c.json);
    EXPECT_EQ(fresh->ReadParams(document), 0);
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
    EXPECT_EQ(fresh->intensity_count_value(), 1.0f);
    EXPECT_EQ(fresh->segment_count(), c.segments) << c.json;
    EXPECT_FLOAT_EQ(fresh->table()[64], c.at_64) << c.json;
    EXPECT_EQ(fresh->segment_high_count() + fresh->segment_low_count(), 0u);
  }
}

TEST_F(AlgPnpTest, WrongIntensityShapesKeepTheCountAndTheValues) {
  // Sets known values first; the rejected shapes below must leave the count and both intensities
  // as they are. One instance serves all cases, so a value that slipped in would also fail the
  // cases after it.
  Read(R"({"intensity": [0.5, 2.0]})");
  TakeLines();
  struct Case {
    const char* json;
    LogLine line;
  };
  // An integer literal and a number too large for a float fail like a string. In [1.0, "a"] the
  // first element is fine, yet it must not be stored alone: the high value stays 0.5.
  const Case cases[] = {
      {R"({"intensity": [1.0, 2.0, 3.0]})", kIntensityCount},
      {R"({"intensity": []})", kIntensityCount},
      {R"({"intensity": 1})", kIntensityType},  // an integer literal
      {R"({"intensity": 1e39})", kIntensityType},
      {R"({"intensity": "2.0"})", kIntensityType},
      {R"({"intensity": [1.0, "a"]})", kIntensityType},
      {R"({"intensity": [1e39]})", kIntensityType},
  };
  for (const Case& c : cases) {
    Read(c.json);
    EXPECT_EQ(TakeLines(), (Lines{kNoNoiseMode, c.line, kNoMapping})) << c.json;
    EXPECT_EQ(alg->intensity_count_value(), 2.0f) << c.json;
    EXPECT_EQ(alg->intensity_high_value(), 0.5f) << c.json;
    EXPECT_EQ(alg->intensity_low_value(), 2.0f) << c.json;
    EXPECT_EQ(alg->intensity_value(), 0.0f) << c.json;
  }
}

TEST_F(AlgPnpTest, AMappingThatDoesNotFitTheCountChangesNoTable) {
  Read(R"({"intensity": [0.5, 2.0],
           "mapping": [[[0.0, 1.0, 1.0, 0.0]], [[0.0, 1.0, 0.5, 0.0]]]})");
  const std::vector<float> high = Tables(alg->table_high());
  const std::vector<float> low = Tables(alg->table_low());
  TakeLines();
  // Three elements fit neither accepted form for one intensity. The intensity itself still takes
  // effect, so the count drops to 1 while the mapping is refused, and the high and low tables keep
  // their earlier contents.
  Read(R"({"intensity": 2.0, "mapping": [[0.0, 0.5, 1.0, 0.0], [0.5, 0.7, 1.0, 0.0],
                                          [0.7, 1.0, 1.0, 0.0]]})");
  EXPECT_EQ(TakeLines(),
            (Lines{kNoNoiseMode, {"Info", "param intensity : 2.000000\n"}, kMappingCount}));
  EXPECT_EQ(alg->intensity_count_value(), 1.0f);
  EXPECT_EQ(alg->segment_count(), 0u);
  EXPECT_EQ(Tables(alg->table()), std::vector<float>(256, 0.0f));
  EXPECT_EQ(Tables(alg->table_high()), high);
  EXPECT_EQ(Tables(alg->table_low()), low);
}

// A reading without "intensity" takes "mapping" by the count set before;
// later segments stand behind the earlier ones.
TEST_F(AlgPnpTest, AReloadWithoutIntensityReadsByTheCountSetBefore) {
  Read(R"({"intensity": [0.5, 2.0],
           "mapping": [[[0.0, 0.5, 1.0, 0.0]], [[0.0, 0.5, 0.5, 0.0]]]})");
  // Entry 200 stands for x = 0.78, which lies outside the only segment so far, so it is zero until
  // the next reading covers it.
  EXPECT_EQ(alg->table_high()[200], 0.0f);
  Read(R"({"mapping": [[[0.0, 1.0, 0.0, 9.0]], [[0.5, 1.0, 0.0, 2.0]]]})");
  EXPECT_EQ(alg->segment_high_count(), 2u);
  EXPECT_EQ(alg->segment_low_count(), 2u);
  // Both high segments cover x = 10 / 256. The result follows the older one, k = 1 and b = 0, and
  // not the newer constant 9.
  EXPECT_FLOAT_EQ(alg->table_high()[10], (10 / 256.0f) * 0.5f / 255.0f);  // first stays in front
  // Only the newer segment reaches this entry. It is scaled by the intensity 0.5 kept from the
  // first reading.
  EXPECT_FLOAT_EQ(alg->table_high()[200], 9.0f * 0.5f / 255.0f);
  EXPECT_FLOAT_EQ(alg->table_low()[200], 2.0f * 2.0f / 255.0f);
  EXPECT_EQ(Tables(alg->table()), std::vector<float>(256, 0.0f));
}

TEST_F(AlgPnpTest, ModeAndNoiseModeAreStrings) {
  // Fixes the values that the wrong types and missing keys below must leave in place.
  Read(R"({"mode": "SR", "noise_mode": "xray", "intensity": 1.5})");
  EXPECT_EQ(alg->mode_value(), "SR");
  EXPECT_EQ(alg->noise_mode_value(), "xray");
  TakeLines();
  struct Case {
    const char* json;
    Lines lines;
  };
  // A wrong type is reported at Info and does not stop the keys after it. A document that is no
  // object counts as one without keys.
  const Case cases[] = {
      {R"({"mode": 1, "noise_mode": 2})",
       {{"Info", "[AlgPNP::ReadParams] mode should be string!\n"},
        {"Info", "[AlgPNP::ReadParams] noise_mode should be string!\n"}, kNoIntensity,
        kNoMapping}},
      {R"({"mapping": 3})",
       {kNoNoiseMode, kNoIntensity, {"Info", "[AlgPNP::ReadParams] noise mapping should be array.\n"}}},
      {R"([1])", {kNoNoiseMode, kNoIntensity, kNoMapping}},
  };
  for (const Case& c : cases) {
    Read(c.json);
    EXPECT_EQ(TakeLines(), c.lines) << c.json;
    EXPECT_EQ(alg->mode_value(), "SR");
    EXPECT_EQ(alg->noise_mode_value(), "xray");
    EXPECT_EQ(alg->intensity_value(), 1.5f);
  }
}

TEST_F(AlgPnpTest, SegmentsThatAreNotFourNumbersAreSkipped) {
  // The high list has one good segment and three bad ones: three numbers, a bare 7 and a string
  // among the numbers. The string in place of the low list adds the fourth report. Entry 10 uses
  // the good segment, and entry 200 stays zero because the segments meant to cover it were
  // skipped.
  Read(R"({"intensity": [255.0, 255.0],
           "mapping": [[[0.0, 0.5, 0.0, 1.0], [0.5, 1.0, 0.0], 7, [0.5, 1.0, 0.0, "a"]],
                       "not a list"]})");
  EXPECT_EQ(TakeLines(),
            (Lines{kNoNoiseMode, kSegmentSize, kSegmentSize, kSegmentSize, kSegmentSize}));
  EXPECT_EQ(alg->segment_high_count(), 1u);
  EXPECT_EQ(alg->segment_low_count(), 0u);
  EXPECT_FLOAT_EQ(alg->table_high()[10], 1.0f);
  EXPECT_EQ(alg->table_high()[200], 0.0f);
}

// ---------------------------------------------------------------- PreProcess

// A 100 x 60 region into a 128 x 128 two-plane model: the last row and
// each row's last value repeat to the plane's end.
TEST_F(AlgPnpTest, TwoPlaneFillRepeatsTheLastRowAndColumn) {
  Read(R"({"intensity": 255.0, "mapping": [[[0.0, 1.0, 1.0, 0.0]]]})");
  TakeLines();
  Tensor input(1, 2, 128, 128);
  model->input = input.get();
  // The values grow along x and y and stay under 65536, at most 19333 inside the region, so a
  // shifted row or column is noticed.
  auto value = [](int x, int y) { return 300 * y + 7 * x + 5; };
  Picture picture(kIgColourU16C2P, 120, 70, 128, value);
  // Left, top, right and bottom are inclusive: columns 5 to 104 and rows 3 to 62 make 100 x 60.
  std::vector<item_in_t> batch = {picture.Item(5, 3, 104, 62)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  EXPECT_TRUE(TakeLines().empty());
  int mismatches = 0;
  for (int r = 0; r < 128; ++r) {
    for (int c = 0; c < 128; ++c) {
      // Past the region the source coordinate stops at column 99 and row 59, which expresses the
      // repeated edge. The first sample is 300 * 3 + 7 * 5 + 5 = 940, giving 940 / 65536 in plane
      // 0 and table entry 940 >> 8 = 3 in plane 1.
      const int v = value(5 + std::min(c, 99), 3 + std::min(r, 59));
      const float plane0 = static_cast<float>(v) / 65536.0f;
      const float plane1 = alg->table()[v >> 8];
      // Counts each mismatch but prints only the first four.
      if ((Staged(0, 0, r, c) != plane0 || Staged(0, 1, r, c) != plane1) && ++mismatches < 5) {
        ADD_FAILURE() << "(" << c << ", " << r << "): " << Staged(0, 0, r, c) << " "
                      << Staged(0, 1, r, c) << " != " << plane0 << " " << plane1;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // With a flat table plane 1 would match whatever index was used, so this check gives the loop
  // above its worth.
  EXPECT_FLOAT_EQ(alg->table()[0x53], 0x53 / 256.0f);  // the table is not flat
  ASSERT_EQ(model->block_calls.size(), 1u);
  ASSERT_EQ(model->block_calls[0].size(), 1u);
  // The length covers both planes of the block, 32768 floats.
  EXPECT_EQ(model->block_calls[0][0].second, 2 * 128 * 128);
  EXPECT_EQ(model->block_blobs[0], "x");
}

// Mask byte 0: plane 0 is 1.0, plane 1 still the raw sample's table value;
// the padding repeats what the row ended with. The mask is read at the
// picture's row length unless its record gives its own geometry, and only
// where it has samples.
TEST_F(AlgPnpTest, MaskedSamplesAreOneInPlaneZeroOnly) {
  Read(R"({"intensity": 255.0, "mapping": [[[0.0, 1.0, 1.0, 0.0]]]})");
  Tensor input(2, 2, 6, 8);
  model->input = input.get();
  auto value = [](int x, int y) { return 0x1000 * y + 0x300 * x + 1; };
  Picture picture(kIgColourU16, 8, 6, 10, value);
  // Without a geometry of its own the mask is read at the picture's 10 samples a row, not at its
  // width of 8.
  MaskRecord plain(10, 6);  // picture geometry: 10 samples a row
  plain.Clear(3, 2);
  plain.Clear(6, 1);  // the region's last column
  // This record describes itself: 16 samples a row, 3 rows, width 4. The region's rows 3 and 4
  // therefore have no mask samples and stay unmasked.
  MaskRecord own(16, 3, /*describe=*/true, /*width=*/4);
  own.Clear(2, 2);
  own.Clear(5, 2);  // past the mask's width: not a mask sample
  std::vector<item_in_t> batch = {picture.Item(1, 1, 6, 4), picture.Item(1, 1, 6, 4)};
  batch[0].custom_data = plain.Shared();
  batch[1].custom_data = own.Shared();
  ASSERT_EQ(alg->PreProcess(batch), 0);
  for (size_t i = 0; i < 2; ++i) {
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 8; ++c) {
        const int x = 1 + std::min(c, 5);
        const int y = 1 + std::min(r, 3);
        // The test works on picture coordinates after clamping, so padding inherits the state of
        // the sample it repeats. The masked sample at (6, 1) ends the first row, and columns 6 and
        // 7 of that row must be 1.0 too.
        const bool masked = i == 0 ? (x == 3 && y == 2) || (x == 6 && y == 1) : x == 2 && y == 2;
        const int v = value(x, y);
        EXPECT_EQ(Staged(i, 0, r, c), masked ? 1.0f : v / 65536.0f) << i << " " << c << " " << r;
        // Plane 1 is looked up with the unmasked sample even where plane 0 was set to 1.0.
        EXPECT_EQ(Staged(i, 1, r, c), alg->table()[v >> 8]) << i << " " << c << " " << r;
      }
    }
  }
}

// With two intensities, "high" and "low" items take their tables; any
// other label, and every item while one intensity is in force, the single.
TEST_F(AlgPnpTest, TheEnergyLabelPicksTheTable) {
  // The first reading fills the single table with 1, the second the high and low tables with 2 and
  // 3. The staged value thus tells which table was used.
  Read(R"({"intensity": 255.0, "mapping": [[[0.0, 1.0, 0.0, 1.0]]]})");
  Read(R"({"intensity": [255.0, 255.0], "mapping": [[[0.0, 1.0, 0.0, 2.0]], [[0.0, 1.0, 0.0, 3.0]]]})");
  Tensor input(4, 2, 2, 2);
  model->input = input.get();
  Picture picture(kIgColourU16C2P, 2, 2, 2, [](int, int) { return 0x8000; });
  // The match is case-sensitive: "High" falls back to the single table, just like the empty label.
  const wchar_t* labels[4] = {L"high", L"low", L"High", L""};
  std::vector<item_in_t> batch;
  for (const wchar_t* label : labels) {
    batch.push_back(picture.Item(0, 0, 1, 1));
    batch.back().text = label;
  }
  ASSERT_EQ(alg->PreProcess(batch), 0);
  const float expected[4] = {2.0f, 3.0f, 1.0f, 1.0f};
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(Staged(i, 1, 1, 1), expected[i]) << i;

  // Only the count changes to one. The high and low tables still hold 2 and 3 but must no longer
  // be used, even for items with those labels.
  Read(R"({"intensity": 255.0})");
  ASSERT_EQ(alg->PreProcess(batch), 0);
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(Staged(i, 1, 1, 1), 1.0f) << i;
}

TEST_F(AlgPnpTest, AOnePlaneModelGetsPlaneZeroOnly) {
  // The two items cover both mismatches with a 4 x 3 plane: a 2 x 2 region that has to be padded
  // and a 5 x 5 region that has to be cut.
  Tensor input(2, 1, 3, 4);
  model->input = input.get();
  Picture picture(kIgColourU16, 5, 5, 5, [](int x, int y) { return 1000 * y + x; });
  std::vector<item_in_t> batch = {picture.Item(1, 1, 2, 2), picture.Item(0, 0, 4, 4)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  // A block holds planes x height x width, here 1 * 3 * 4 floats.
  ASSERT_EQ(alg->staging().block_floats(), 12u);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(Staged(0, 0, r, c), (1000 * (1 + std::min(r, 1)) + 1 + std::min(c, 1)) / 65536.0f);
      EXPECT_EQ(Staged(1, 0, r, c), (1000 * r + c) / 65536.0f);  // clipped to the model
    }
  }
  ASSERT_EQ(model->block_calls.size(), 1u);
  EXPECT_EQ(model->block_calls[0].size(), 2u);
  EXPECT_EQ(model->block_calls[0][1].second, 12);
}

// Planar RGB: the colour planes scaled by 2^-8 and the constant noise plane
// over the region only; the rest of the block is not written.
TEST_F(AlgPnpTest, PlanarRgbFillsFourPlanesOverTheRegionOnly) {
  Read(R"({"intensity": 51.0})");
  TakeLines();
  Tensor input(1, 4, 4, 4);
  model->input = input.get();
  auto value = [](int x, int y) { return 10 * y + x; };
  Picture picture(QVIVS_COLORSPACE_RGB24P, 6, 5, 8, value);
  std::vector<item_in_t> batch = {picture.Item(1, 1, 3, 2)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  EXPECT_TRUE(TakeLines().empty());
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Unlike the 16-bit pictures, this layout repeats no edge: the region is 3 columns by 2
      // rows, and the remaining cells keep the zeros of a new buffer.
      const bool inside = r < 2 && c < 3;
      for (int p = 0; p < 3; ++p) {
        // Each plane of the test picture lies 50 above the one before, so swapped planes do not
        // pass.
        const float expected = inside ? (value(1 + c, 1 + r) + 50 * p) / 256.0f : 0.0f;
        EXPECT_EQ(Staged(0, p, r, c), expected) << p << " " << c << " " << r;
      }
      // The fourth plane needs no table: it is the intensity over 255, 51 / 255 = 0.2.
      EXPECT_EQ(Staged(0, 3, r, c), inside ? 51.0f / 255.0f : 0.0f) << c << " " << r;
    }
  }
}

// Items the class cannot stage leave their block as it was and are still
// fed.
TEST_F(AlgPnpTest, UnstageableItemsAreReportedAndKeepTheirBlock) {
  struct Case {
    int planes;
    int32_t colour;
    LogLine line;
  };
  const Case cases[] = {
      {3, kIgColourU16, {"Error", "[AlgPNP::PreProcess] data_channel is not 1 or 2!\n"}},
      {4, kIgColourU16C2P, {"Error", "[AlgPNP::PreProcess] data_channel is not 1 or 2!\n"}},
      {2, QVIVS_COLORSPACE_GRAY, {"Error", "[AlgPNP::PreProcess] No matching input_color_space!\n"}},
      {4, QVIVS_COLORSPACE_NV12, {"Error", "[AlgPNP::PreProcess] No matching input_color_space!\n"}},
      // Four planes are the RGB layout's room.
      {3, QVIVS_COLORSPACE_RGB24P,
       {"Error", "[AlgPNP::PreProcess] model input has 3 planes, RGB needs 4!\n"}},
  };
  for (const Case& c : cases) {
    // A new instance has a zeroed staging buffer, and the picture is 200 throughout, so a partial
    // write cannot go unseen.
    auto fresh = std::make_shared<AlgPNP>();
    fresh->SetModel(model);
    Tensor input(1, c.planes, 2, 2);
    model->input = input.get();
    model->block_calls.clear();
    Picture picture(c.colour, 2, 2, 2, [](int, int) { return 200; });
    std::vector<item_in_t> batch = {picture.Item(0, 0, 1, 1)};
    // The call succeeds although its item was refused; only the log line tells.
    ASSERT_EQ(fresh->PreProcess(batch), 0);
    EXPECT_EQ(TakeLines(), (Lines{c.line})) << c.planes << " " << c.colour;
    const IgStagingBuffer& s = fresh->staging();
    EXPECT_EQ(std::vector<float>(s.data(), s.data() + s.block_floats()),
              std::vector<float>(s.block_floats(), 0.0f));
    ASSERT_EQ(model->block_calls.size(), 1u);
    // The untouched block is still handed over, which keeps the blocks lined up with the items.
    EXPECT_EQ(model->block_calls[0].size(), 1u);
  }
}

// A region with bottom < top or right < left has no last row or column to
// repeat: its block keeps the last call's values.
TEST_F(AlgPnpTest, AnEmptyRegionWritesNothing) {
  Read(R"({"intensity": 255.0, "mapping": [[[0.0, 1.0, 1.0, 0.0]]]})");
  Tensor input(2, 2, 3, 3);
  model->input = input.get();
  // The two pictures have different contents, so a block filled from the wrong item would differ
  // from the snapshot.
  Picture first(kIgColourU16, 4, 4, 4, [](int x, int y) { return 0x1111 * (y + 1) + x; });
  Picture second(kIgColourU16, 4, 4, 4, [](int x, int y) { return 0x2222 + 16 * y + x; });
  std::vector<item_in_t> batch = {first.Item(0, 0, 3, 3), second.Item(0, 0, 3, 3)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  const IgStagingBuffer& s = alg->staging();
  const std::vector<float> before(s.data(), s.data() + 2 * s.block_floats());
  // Two regions have their bottom above their top, and one has its right edge left of its left
  // edge.
  const item_in_t empties[] = {second.Item(0, 3, 3, 1), second.Item(3, 0, 1, 3),
                               second.Item(0, 2, 3, 0)};
  for (const item_in_t& empty : empties) {
    // The first item stays valid, so its block is written again with the same values, while the
    // second block must survive untouched. One comparison then covers both.
    std::vector<item_in_t> again = {first.Item(0, 0, 3, 3), empty};
    ASSERT_EQ(alg->PreProcess(again), 0);
    EXPECT_EQ(std::vector<float>(s.data(), s.data() + 2 * s.block_floats()), before);
  }
}

TEST_F(AlgPnpTest, ItemsPastTheModelBatchGetNoBlock) {
  Tensor input(1, 2, 2, 2);
  model->input = input.get();
  Picture picture(kIgColourU16, 2, 2, 2, [](int, int) { return 9; });
  // Two items for a batch of one: the second is reported and left out, and the call still returns
  // 0.
  std::vector<item_in_t> batch = {picture.Item(0, 0, 1, 1), picture.Item(0, 0, 1, 1)};
  ASSERT_EQ(alg->PreProcess(batch), 0);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[AlgPNP::PreProcess] item 1 is beyond the batch of 1!\n"}}));
  ASSERT_EQ(model->block_calls.size(), 1u);
  EXPECT_EQ(model->block_calls[0].size(), 1u);

  std::vector<item_in_t> none;
  ASSERT_EQ(alg->PreProcess(none), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[AlgPNP::PreProcess] input is empty!\n"}}));
  ASSERT_EQ(model->block_calls.size(), 2u);
  // An empty batch is an Error line, not a failure, and the model is still called, with an empty
  // list of blocks.
  EXPECT_TRUE(model->block_calls[1].empty());

  // A missing model input is the one case here that makes the call fail.
  model->input = nullptr;
  EXPECT_EQ(alg->PreProcess(batch), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[AlgPNP::PreProcess] get input x failed!\n"}}));
}

// ---------------------------------------------------------------- PostProcess

class AlgPnpOutputTest : public AlgPnpTest {
 protected:
  // Stages `batch` into an input of n x planes x h x w.
  void Stage(int n, int planes, int h, int w) {
    // The input tensor ends with this function, so the model's pointer to it is cleared before
    // returning. The staged blocks belong to the instance and remain for Post. Callers fill
    // `batch` first.
    Tensor input(n, planes, h, w);
    model->input = input.get();
    ASSERT_EQ(alg->PreProcess(batch), 0);
    model->input = nullptr;
    TakeLines();
  }
  // Makes as many fresh entries as there are staged items, since PostProcess pairs each entry with
  // its item's block.
  int32_t Post(qvop_matrix_t output, int32_t type = 0) {
    model->outputs["y"] = ModelOutput{output, type};
    results.assign(batch.size(), item_alg_t());
    return alg->PostProcess(results);
  }
  // Only for 16-bit results: it reads the untyped data pointer as uint16_t, and `count` must not
  // exceed the samples in the result.
  std::vector<uint16_t> Samples16(size_t k, size_t count) const {
    const auto* samples = static_cast<const uint16_t*>(results[k].ig_result->data);
    return std::vector<uint16_t>(samples, samples + count);
  }

  std::vector<item_in_t> batch;
  std::vector<item_alg_t> results;
};

// Input samples 0 and 1 come out as they went in whatever the model says;
// 2 and brighter take the model's value; a masked sample (1.0) does not
// qualify. Only plane 0 of a wider output is converted.
TEST_F(AlgPnpOutputTest, TheDarkestInputSamplesAreKept) {
  const uint16_t row[5] = {1, 2, 0, 40000, 1};
  Picture picture(kIgColourU16C2P, 5, 1, 5, [&](int x, int) { return row[x]; });
  MaskRecord mask(5, 1);
  // Masks the last column of the second item only. That sample is 1 in the picture but 1.0 in the
  // staged plane, so the same dark sample is replaced there and kept in the first item.
  mask.Clear(4, 0);
  batch = {picture.Item(0, 0, 4, 0), picture.Item(0, 0, 4, 0)};
  batch[1].custom_data = mask.Shared();
  Stage(2, 2, 1, 5);
  for (int planes : {1, 2}) {
    // A constant 0.9 gives 0.9 * 65535 = 58981.5, cut to 58981. Wherever that number is missing,
    // the input was kept.
    std::vector<float> values(static_cast<size_t>(2) * planes * 5, 0.9f);
    Tensor output(2, planes, 1, 5, values);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 2), 0);
    ASSERT_EQ(Post(output.get()), 0);
    EXPECT_TRUE(TakeLines().empty());
    // A kept sample of 1 reads 0 here, which fits the two scales: 1 / 65536 * 65535 is just under
    // 1, and the fraction is dropped.
    EXPECT_EQ(Samples16(0, 5), (std::vector<uint16_t>{0, 58981, 0, 58981, 0})) << planes;
    EXPECT_EQ(Samples16(1, 5), (std::vector<uint16_t>{0, 58981, 0, 58981, 58981})) << planes;
    const item_ig_out_t& r = *results[0].ig_result;
    EXPECT_EQ(r.elem_bytes, 2);
    EXPECT_EQ(r.reserved0, 5);
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(r.cols, 5);
    EXPECT_EQ(r.width, 5);
    EXPECT_EQ(r.stride, 5);  // the picture's width
    EXPECT_EQ(r.color_space, kIgColourU16C2P);
    EXPECT_EQ(r.reserved2[1], 0x00000004);
  }
}

// Each item's output is compared with plane 0 of its own block, also when
// the blocks have more planes than the output.
TEST_F(AlgPnpOutputTest, EachItemIsComparedWithItsOwnBlock) {
  Picture dark(kIgColourU16, 2, 2, 2, [](int, int) { return 1; });
  Picture bright(kIgColourU16, 2, 2, 2, [](int, int) { return 50000; });
  // The bright picture comes first, so comparing the dark item with block 0 would wrongly give it
  // the model's value.
  batch = {bright.Item(0, 0, 1, 1), dark.Item(0, 0, 1, 1)};
  Stage(2, 2, 2, 2);
  // The staged blocks have two planes while the output has one, two or three. An offset into the
  // blocks computed from the output's planes would hit the wrong one for one and three.
  for (int planes : {1, 2, 3}) {
    Tensor output(2, planes, 2, 2, std::vector<float>(static_cast<size_t>(8) * planes, 0.5f));
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 2), 0);
    ASSERT_EQ(Post(output.get()), 0) << planes;
    // 0.5 * 65535 = 32767.5, cut to 32767; the dark item keeps its input and gives 0.
    EXPECT_EQ(Samples16(0, 4), std::vector<uint16_t>(4, 32767)) << planes;
    EXPECT_EQ(Samples16(1, 4), std::vector<uint16_t>(4, 0)) << planes;
  }
}

// Planar RGB results: three 8-bit planes from the first three output
// planes; an output with fewer than three planes is refused.
TEST_F(AlgPnpOutputTest, RgbItemsTakeTheFirstThreePlanes) {
  Read(R"({"intensity": 1.0})");
  Picture picture(QVIVS_COLORSPACE_RGB24P, 4, 2, 4, [](int, int) { return 7; });
  batch = {picture.Item(0, 0, 1, 0)};
  Stage(1, 4, 1, 2);
  // Two values per plane cover the conversion rules: negatives and NaN give 0, 1.7 is held at 255,
  // 0.5 gives 127 and 0.25 gives 63, both cut and not rounded. The fourth plane's 0.3 must not
  // appear.
  Tensor output(1, 4, 1, 2, {-0.2f, 0.5f, 1.7f, kNaN, 1.0f, 0.25f, 0.3f, 0.3f});
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 1), 0);
  ASSERT_EQ(Post(output.get()), 0);
  const item_ig_out_t& r = *results[0].ig_result;
  EXPECT_EQ(r.elem_bytes, 3);
  EXPECT_EQ(r.rows, 1);
  EXPECT_EQ(r.cols, 2);
  EXPECT_EQ(r.color_space, QVIVS_COLORSPACE_RGB24P);
  const auto* bytes = static_cast<const uint8_t*>(r.data);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0, 127, 255, 0, 255, 63}));

  for (int planes : {1, 2}) {
    Tensor narrow(1, planes, 1, 2);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(narrow.get(), 0, 0, 1), 0);
    EXPECT_EQ(Post(narrow.get()), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "output planes " + std::to_string(planes) +
                                                " < 3 for a picture of colour space 16!\n"}}));
    // A refused output leaves the entry's result object in place but without data or rows.
    EXPECT_EQ(results[0].ig_result->data, nullptr);
    EXPECT_EQ(results[0].ig_result->rows, 0);
  }
}

// Results: the smaller of (range length - range start) and the items.
TEST_F(AlgPnpOutputTest, TheActiveRangeAndTheItemsBoundTheResults) {
  Picture picture(kIgColourU16, 2, 1, 2, [](int, int) { return 100; });
  batch = {picture.Item(0, 0, 1, 0), picture.Item(0, 0, 1, 0)};
  Stage(4, 1, 1, 2);
  Tensor output(4, 1, 1, 2, std::vector<float>(8, 0.25f));
  const struct {
    int start;
    int length;
    size_t made;
  } cases[] = {{0, 4, 2}, {0, 1, 1}, {1, 2, 1}, {2, 2, 0}, {3, 1, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, c.start, c.length), 0);
    ASSERT_EQ(Post(output.get()), 0);
    for (size_t k = 0; k < results.size(); ++k) {
      // Entries past the bound still have a result object; only its data pointer is null.
      ASSERT_TRUE(results[k].ig_result);
      EXPECT_EQ(results[k].ig_result->data != nullptr, k < c.made) << c.start << c.length << k;
    }
  }
}

TEST_F(AlgPnpOutputTest, WrongOrUnreadableOutputsLeaveEmptyResults) {
  Picture picture(kIgColourU16, 2, 1, 2, [](int, int) { return 100; });
  batch = {picture.Item(0, 0, 1, 0), picture.Item(0, 0, 1, 0)};
  Stage(2, 1, 1, 2);
  Tensor output(2, 1, 1, 2);
  // The refusals come from a shared table that gives the output names, type, expected code and
  // line, so this class is held to the same cases as its siblings.
  for (const ig_member_test::IgRefusedOutput& c : ig_member_test::IgRefusedOutputs()) {
    SCOPED_TRACE(c.line);
    model->output_names = c.names;
    EXPECT_EQ(Post(c.has_matrix ? output.get() : nullptr, c.type), c.result);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.line}}));
    for (const item_alg_t& entry : results) {
      ASSERT_TRUE(entry.ig_result);
      EXPECT_EQ(entry.ig_result->data, nullptr);
      EXPECT_EQ(entry.ig_result->rows, 0);
    }
  }
}

// ---------------------------------------------------------------- Control

class CountingPNP : public AlgPNP {
 public:
  // Counts how often a reload reaches ReadParams, then does the normal reading. This tells a
  // section that was never read from one that was read without effect.
  int32_t ReadParams(const rapidjson::Value& params) override {
    ++readings;
    return AlgPNP::ReadParams(params);
  }
  int readings = 0;
};

class AlgPnpControlTest : public ig_member_test::IgControlTest<CountingPNP> {
 protected:
  // Gives the instance its mode and a starting intensity of 1.5, then zeroes the count and drops
  // the lines. Otherwise this first reading would be taken for one made by the reload.
  void SetMode(const char* mode) {
    rapidjson::Document start = Json(
        (std::string(R"({"intensity": 1.5, "mode": ")") + mode + "\"}").c_str());
    alg->ReadParams(start);
    alg->readings = 0;
    TakeLines();
  }
  Lines Head(const std::string& path) const { return IgControlTest::Head("[AlgPNP::Control]", path); }
};

// The two sections differ in both values, so the intensity and noise mode afterwards name the
// section that was read.
const char kPnpConfig[] =
    R"({"NoiseCfgSR": {"noise_mode": "sr", "intensity": 2.0},
        "NoiseCfgDN": {"noise_mode": "dn", "intensity": 3.0}})";

TEST_F(AlgPnpControlTest, TheModeSelectsTheSection) {
  struct Case {
    const char* mode;
    const char* file;
    std::string content;
    int readings;
    float intensity;
    const char* noise_mode;
  };
  // The mode is matched exactly: "sr" and an empty mode read nothing, and the reload still returns
  // 0. The .en file holds the enciphered form of the same text and must give the same result.
  const Case cases[] = {
      {"SR", "cfg.json", kPnpConfig, 1, 2.0f, "sr"},
      {"DN", "cfg.json", kPnpConfig, 1, 3.0f, "dn"},
      {"DN", "cfg.en", qv_test::EncipherControlString(kPnpConfig), 1, 3.0f, "dn"},
      {"sr", "cfg.json", kPnpConfig, 0, 1.5f, ""},
      {"", "cfg.json", kPnpConfig, 0, 1.5f, ""},
  };
  for (const Case& c : cases) {
    alg = std::make_shared<CountingPNP>();
    // The handle has to point at the new instance, or the reload would go to the one from the
    // previous case.
    handle.alg = alg;
    SetMode(c.mode);
    const std::string path = dir.Write(c.file, c.content);
    EXPECT_EQ(Reload(path), 0) << c.mode;
    EXPECT_EQ(alg->readings, c.readings) << c.mode;
    EXPECT_EQ(alg->intensity_value(), c.intensity) << c.mode;
    EXPECT_EQ(alg->noise_mode_value(), c.noise_mode) << c.mode;
    Lines expected = Head(path);
    expected.push_back({"Info", std::string("[AlgPNP::Control] mode : ") + c.mode + " !\n"});
    // A section that is read adds two lines. Its noise mode is present and so not reported, while
    // its mapping is absent.
    if (c.readings == 1) {
      expected.push_back({"Info", "param intensity : " + std::to_string(c.intensity) + "\n"});
      expected.push_back(kNoMapping);
    }
    expected.push_back({"Info", "[AlgPNP::Control] [Control] Control End\n"});
    EXPECT_EQ(AlgLines(), expected) << c.mode;
  }
}

// Both sections must be there; whatever is missing ends in 0 at Info.
TEST_F(AlgPnpControlTest, AMissingSectionReadsNothingAndSucceeds) {
  // Set once for all cases, because none of them may change the instance.
  SetMode("SR");
  struct Case {
    const char* name;  // null: no file
    std::string content;
  };
  // The mode is SR, yet a file with only the SR section is not read either. The broken file lacks
  // its last brace, and the .en file holds plain text where enciphered text belongs; both end like
  // a file without sections.
  const Case cases[] = {
      {nullptr, ""},
      {"only_sr.json", R"({"NoiseCfgSR": {"intensity": 9.0}})"},
      {"only_dn.json", R"({"NoiseCfgDN": {"intensity": 9.0}})"},
      {"broken.json", R"({"NoiseCfgSR": {}, "NoiseCfgDN": {})"},
      {"plain.en", kPnpConfig},
  };
  for (const Case& c : cases) {
    const std::string path =
        c.name != nullptr ? dir.Write(c.name, c.content) : dir.path() + "/absent.json";
    EXPECT_EQ(Reload(path), 0) << path;
    Lines expected = Head(path);
    // Only the absent file adds a line of its own; from there on the log is the same in all five
    // cases.
    if (c.name == nullptr) {
      expected.push_back({"Error", "[AlgPNP::Control] can not open config file " + path + "!\n"});
    }
    expected.push_back({"Info", "[AlgPNP::Control] no param field in json!\n"});
    expected.push_back({"Info", "[AlgPNP::Control] [Control] Control End\n"});
    EXPECT_EQ(AlgLines(), expected) << path;
    EXPECT_EQ(alg->readings, 0);
    // Still the starting intensity, so neither the 9.0 nor the 2.0 in these files got through.
    EXPECT_EQ(alg->intensity_value(), 1.5f);
  }
}

}  // namespace
}  // namespace alg_pnp_test
