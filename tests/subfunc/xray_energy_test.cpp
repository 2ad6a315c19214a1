// What the dual-energy X-ray sub-functions share: the resize list of an
// update file, the row mapping through it, the material value and its
// fast form, the frames of "multidata_out" and the stream lookup.
#include "subfunc_xray/xray_energy.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qv_test/loader_inputs.h"
#include "subfunc_findab/subfunc_xray_findab.h"
#include "subfunc_xray/xray_mask_align.h"
#include "xray_energy_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_xray::XrayResizeEntry;

// Keeps the lines whose level is not "?", the same filter as XrayEnergyTest::FuncLines. It is a
// free function because the stream test derives from SubfuncTest directly.
std::vector<LogLine> FuncLinesOf(const std::vector<LogLine>& lines) {
  std::vector<LogLine> own;
  for (const LogLine& line : lines) {
    if (line.level != "?") own.push_back(line);
  }
  return own;
}

// Turns the entries into plain {length, end} vectors, which EXPECT_EQ can compare and print.
std::vector<std::vector<int32_t>> Entries(const std::vector<XrayResizeEntry>& list) {
  std::vector<std::vector<int32_t>> entries;
  for (const XrayResizeEntry& entry : list) entries.push_back({entry.length, entry.end});
  return entries;
}

// Each end is the sum of the lengths so far: 16, then 16 + 16 = 32, then 32 + 32 = 64.
TEST(XrayEnergyResizeList, LengthsBecomeRunningEnds) {
  std::vector<XrayResizeEntry> list;
  ASSERT_TRUE(subfunc_xray::ParseXrayResizeList(ResizeListJson({16, 16, 32}), &list));
  EXPECT_EQ(Entries(list), (std::vector<std::vector<int32_t>>{{16, 16}, {16, 32}, {32, 64}}));
}

// Well-formed JSON without a usable list still parses and returns true; text that breaks off
// returns false. Both leave the list empty.
TEST(XrayEnergyResizeList, MissingMembersLeaveTheListEmpty) {
  const std::vector<std::string> texts = {
      R"({})",
      R"({"ImEffect": {}})",
      R"({"ImEffect": {"Resize": {}}})",
      R"({"ImEffect": {"Resize": {"resize_list": 5}}})",
      R"({"ImEffect": {"Resize": {"resize_list": []}}})",
      R"([1, 2])",
  };
  for (const std::string& text : texts) {
    // Starts with one entry, so the empty check proves that the parser clears what was there
    // before.
    std::vector<XrayResizeEntry> list = {{1, 1}};
    EXPECT_TRUE(subfunc_xray::ParseXrayResizeList(text, &list)) << text;
    EXPECT_TRUE(list.empty()) << text;
  }
  std::vector<XrayResizeEntry> list = {{1, 1}};
  EXPECT_FALSE(subfunc_xray::ParseXrayResizeList("{\"ImEffect\": ", &list));
  EXPECT_TRUE(list.empty());
}

// Each block stands for 64 energy rows. The row is 64 times the blocks up to and including this
// one, minus 64 / length for each screen row left before the block's end. Row 16 is not below the
// first end, so it falls in the second block: 128 - 4 x 16 = 64.
TEST(XrayEnergyRow, FirstBlockWhoseEndExceedsTheRow) {
  const std::vector<XrayResizeEntry> list = {{16, 16}, {16, 32}, {32, 64}};
  struct Case {
    int32_t y;
    bool found;
    float row;
  };
  const Case cases[] = {
      {40, true, 144.0f},  // third block: 192 - 2 x 24
      {0, true, 0.0f},     // first block: 64 - 4 x 16
      {15, true, 60.0f},   // 64 - 4 x 1
      {16, true, 64.0f},   // second block starts
      {63, true, 190.0f},  // 192 - 2 x 1
      {64, false, 0.0f},   // past the last end
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the 0 expected for an unmapped row must have been written by the call.
    float row = -1;
    EXPECT_EQ(subfunc_xray::XrayEnergyRow(list, c.y, &row), c.found) << c.y;
    EXPECT_FLOAT_EQ(row, c.row) << c.y;
  }
}

TEST(XrayEnergyRow, BlockWithoutRowsMapsNothing) {
  // A zero length would divide by zero.
  const std::vector<XrayResizeEntry> list = {{0, 0}, {0, 0}};
  // Row -1 lies below the end 0, so the search does select the first block; the zero length then
  // has to be caught before the division.
  float row = -1;
  EXPECT_FALSE(subfunc_xray::XrayEnergyRow(list, -1, &row));
  EXPECT_EQ(row, 0.0f);
}

TEST(XrayEnergyRow, FindABRoundsToTheScale) {
  const std::vector<XrayResizeEntry> list = {{16, 16}, {16, 32}, {32, 64}};
  // e = 144: 4 x trunc(36 + 2).
  EXPECT_EQ(subfunc_xray::FindABEnergyRow(list, 40, 4), 152);
  // An unmapped row gives 0 directly. Passed through the rounding, a 0 would become 4 x trunc(0 +
  // 2) = 8.
  EXPECT_EQ(subfunc_xray::FindABEnergyRow(list, 64, 4), 0);
}

TEST(XrayMaterial, ValueOfTwoEnergies) {
  // R = ln(B / 65360) / ln(A / 65280), single precision.
  const double a = 20000;
  const double b = 10000;
  // The cast to float is part of the expected result: rounding a ratio near 1.587 can move the
  // value by some 6e-7, far more than the 1e-9 allowed below. The value comes to about 13.6.
  const float ratio =
      static_cast<float>(std::log(b / 65360.000000001) / (std::log(a / 65280.000000001) + 1e-9));
  const double expected = 4.685 * std::exp(0.6783 * static_cast<double>(ratio)) -
                          659600 * std::exp(-9.815 * static_cast<double>(ratio));
  EXPECT_NEAR(subfunc_xray::XrayMaterialValue(a, b), expected, 1e-9);
  EXPECT_GT(subfunc_xray::XrayMaterialValue(a, b), 0);
}

// The plane is the value divided by 30 and held within 0 to 1, so 3 gives 0.1. NaN has to become 0
// as well.
TEST(XrayMaterial, PlaneOfAValue) {
  struct Case {
    double value;
    float plane;
  };
  const Case cases[] = {
      {-5, 0}, {0, 0}, {NAN, 0}, {3, 0.1f}, {15, 0.5f}, {29.97, 0.999f}, {30, 1}, {1e6, 1},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(subfunc_xray::XrayMaterialPlane(c.value), c.plane) << c.value;
  }
}

TEST(XrayMaterial, FastFormMatchesTheFormula) {
  // The fixed seed repeats the same 200000 pairs on every run, so a mismatch can be reproduced.
  const uint32_t seed = 185;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(0, 65535);
  auto check = [](uint16_t a, uint16_t b) {
    const float exact = subfunc_xray::XrayMaterialPlane(subfunc_xray::XrayMaterialValue(a, b));
    EXPECT_NEAR(subfunc_xray::XrayMaterialPlaneFast(a, b), exact, 1e-6) << a << ", " << b;
  };
  for (int i = 0; i < 200000; ++i) {
    check(static_cast<uint16_t>(sample(random)), static_cast<uint16_t>(sample(random)));
  }
  // The ramp's two ends and the extremes.
  for (uint16_t a : {0, 1, 100, 5000, 20000, 40000, 65279, 65280, 65281, 65535}) {
    // The counter is an int because a uint16_t could not reach 65536 and the loop would not end.
    for (int b = 0; b < 65536; b += 7) check(a, static_cast<uint16_t>(b));
  }
  // Counts samples strictly between 0 and 1. If the plane were clamped everywhere, the comparisons
  // above would say little about the ramp itself.
  int ramp = 0;
  for (int b = 0; b < 65536; b += 3) {
    const float plane = subfunc_xray::XrayMaterialPlaneFast(20000, static_cast<uint16_t>(b));
    ramp += plane > 0 && plane < 1;
  }
  EXPECT_GT(ramp, 0) << "the samples cross the ramp";
}

// A null entry still counts as a frame, and an index outside 0 to 2 yields null. A negative frame
// count reads as 0.
TEST(XrayInputFrames, EntriesOfTheRecord) {
  EnergyPicture first(4, 4, 1, 1);
  EnergyPicture second(4, 4, 1, 1);
  auto input = MultidataRecord({first.get(), nullptr, second.get()});
  EXPECT_EQ(subfunc_xray::XrayInputFrameCount(*input), 3);
  EXPECT_EQ(subfunc_xray::XrayInputFrame(*input, 0), first.get());
  EXPECT_EQ(subfunc_xray::XrayInputFrame(*input, 1), nullptr);
  EXPECT_EQ(subfunc_xray::XrayInputFrame(*input, 2), second.get());
  EXPECT_EQ(subfunc_xray::XrayInputFrame(*input, 3), nullptr);
  EXPECT_EQ(subfunc_xray::XrayInputFrame(*input, -1), nullptr);
  input->num_frame = -2;
  EXPECT_EQ(subfunc_xray::XrayInputFrameCount(*input), 0);
  // Restores a valid count so that the null data pointer alone decides the result.
  input->num_frame = 3;
  input->data = nullptr;
  EXPECT_EQ(subfunc_xray::XrayInputFrame(*input, 0), nullptr);
}

class XrayEnergyStreamTest : public SubfuncTest {};

// A key is matched by the part after its last dot, and the records come back in the order of the
// requested names, with null for a stream that is absent. A key without a dot costs a warning,
// while a well-formed name that was not requested fails the lookup with -2.
TEST_F(XrayEnergyStreamTest, StreamsByTheirLastName) {
  SetLevel(ALG_LOG_WARNING);
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  qvpipe::OperatorDataMap input;
  input["a.b.frame"] = second;
  input["nodot"] = first;
  std::vector<void*> records;
  ASSERT_EQ(subfunc_xray::FindXrayInputs(input, {"os_out", "frame"}, &records), 0);
  EXPECT_EQ(records, (std::vector<void*>{nullptr, second.get()}));
  EXPECT_EQ(FuncLinesOf(Lines()),
            (std::vector<LogLine>{{"Warning", "input_type_name [nodot] format wrong.\n"}}));
  input["x.od_out"] = first;
  EXPECT_EQ(subfunc_xray::FindXrayInputs(input, {"frame"}, &records), -2);
  void* out = nullptr;
  EXPECT_EQ(subfunc_xray::FindXrayOutput(input, "frame", &out), -2);
  EXPECT_EQ(Lines().back().message, "output_type_name [x.od_out] not supported\n");
}

}  // namespace
}  // namespace subfunc_test
