// Element-type conversion on the NEON unit: the kit blocks it asks for (the
// kit's call log as witness), what it declines and how the dispatch then
// converts, and a seeded comparison with the plain kernel.
#include "algutils/DataTypeConvert_arm.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "algutils/DataTypeConvert_c.h"
#include "arm_fixture.h"
#include "heap_blocks.h"
#include "platform_sim/neon_kit.h"
#include "platform_sim/sim_control.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace datatype_convert_arm_test {

using namespace tensor_test;
using arm_test::Layout;
using arm_test::Seeded;
namespace sim = platform_sim;

class DataTypeConvertArmTest : public arm_test::ArmFixture<> {
 protected:
  int RunArm(const std::vector<void*>& src, const std::vector<void*>& dst) {
    return algutils::DataTypeConvert_arm(Arm(), src.data(), static_cast<uint32_t>(src.size()),
                                         const_cast<void**>(dst.data()));
  }
  int RunPlain(const std::vector<void*>& src, const std::vector<void*>& dst) {
    return PlainKernel<algutils::Op::DataTypeConvert>()(
        Plain(), src.data(), static_cast<uint32_t>(src.size()), const_cast<void**>(dst.data()));
  }
  // The kit saw exactly one block of `width` x `height` with these strides.
  void ExpectOneBlock(sim::KitOp op, int32_t width, int32_t height, size_t src_stride,
                      size_t dst_stride) {
    const std::vector<sim::KitCall> calls = sim::kit_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, op);
    EXPECT_EQ(calls[0].width, width);
    EXPECT_EQ(calls[0].height, height);
    EXPECT_EQ(calls[0].src_stride, src_stride);
    EXPECT_EQ(calls[0].dst_stride, dst_stride);
  }
};

// ---- Blocks -------------------------------------------------------------------------

TEST_F(DataTypeConvertArmTest, DenseTensorIsOneRow) {
  Tensor src = Make({1, 3, 224, 224}, Code(U8));
  Tensor dst = Make({1, 3, 224, 224}, Code(F32));
  for (size_t i = 0; i < src.span; ++i) src.base[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}), 0);
  ExpectOneBlock(sim::KitOp::kConvert, 150528, 1, 0, 0);
  EXPECT_EQ(sim::kit_calls()[0].src_type, NEON_KIT_8U);
  EXPECT_EQ(sim::kit_calls()[0].dst_type, NEON_KIT_32F);
  const float* out = reinterpret_cast<const float*>(dst.base);
  for (size_t i = 0; i < src.span; i += 997) ASSERT_EQ(out[i], static_cast<uint8_t>(i * 7)) << i;
  EXPECT_TRUE(Lines().empty()) << "the kernel logs nothing";
}

TEST_F(DataTypeConvertArmTest, PaddedRowsAreOneBlockOfRows) {
  Tensor src = Make({100, 200}, Code(U8), {256, 1});
  Tensor dst = Make({100, 200}, Code(S8));
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 200; ++c) src.base[r * 256 + c] = static_cast<uint8_t>(r + c);
  ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}), 0);
  ExpectOneBlock(sim::KitOp::kConvert, 200, 100, 256, 200);
  EXPECT_EQ(ReadValue(dst.base + 99 * 200 + 100, S8), 127) << "199 saturates";
  EXPECT_EQ(ReadValue(dst.base + 1 * 200 + 2, S8), 3);
}

// Channels join the width; a padded outer dimension gives one block per
// index above the last two.
TEST_F(DataTypeConvertArmTest, ChannelsJoinTheWidth) {
  Tensor picture = Make({4, 5}, Code(U8, 3));
  Tensor planes = Make({4, 5}, Code(F32, 3));
  ASSERT_EQ(RunArm({picture.matrix}, {planes.matrix}), 0);
  ExpectOneBlock(sim::KitOp::kConvert, 60, 1, 0, 0);
  sim::clear_kit_calls();
  Tensor rows = Make({4, 5}, Code(U8, 3), {16, 3});
  Tensor dense = Make({4, 5}, Code(S16, 3));
  ASSERT_EQ(RunArm({rows.matrix}, {dense.matrix}), 0);
  ExpectOneBlock(sim::KitOp::kConvert, 15, 4, 16, 30);
  sim::clear_kit_calls();
  Tensor boxes = Make({3, 2, 4}, Code(S16), {40, 16, 2});
  Tensor out = Make({3, 2, 4}, Code(S32));
  ASSERT_EQ(RunArm({boxes.matrix}, {out.matrix}), 0);
  const std::vector<sim::KitCall> calls = sim::kit_calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const sim::KitCall& call : calls) {
    EXPECT_EQ(call.width, 4);
    EXPECT_EQ(call.height, 2);
    EXPECT_EQ(call.src_stride, 16u);
    EXPECT_EQ(call.dst_stride, 16u);
  }
}

TEST_F(DataTypeConvertArmTest, MergeFoldsOnlyContiguousDimensions) {
  struct Row {
    const char* name;
    std::vector<int32_t> sizes, src_steps, dst_steps;
    int channels;
    std::vector<int32_t> merged_sizes, merged_src, merged_dst;
  };
  const Row rows[] = {
      {"one dimension", {7}, {2}, {4}, 1, {7}, {2}, {4}},
      {"dense both", {2, 3, 4}, {48, 16, 4}, {12, 4, 1}, 1, {24}, {4}, {1}},
      {"source rows padded", {5, 6}, {8, 1}, {6, 1}, 1, {5, 6}, {8, 1}, {6, 1}},
      {"destination rows padded", {5, 6}, {6, 1}, {8, 1}, 1, {5, 6}, {6, 1}, {8, 1}},
      {"middle gap", {2, 3, 4}, {64, 16, 4}, {48, 16, 4}, 1, {2, 12}, {64, 4}, {48, 4}},
      {"outer gap", {2, 3, 4}, {100, 16, 4}, {24, 8, 2}, 1, {2, 12}, {100, 4}, {24, 2}},
      {"channels", {2, 3}, {9, 3}, {36, 12}, 3, {18}, {3}, {12}},
      {"product past 32 bits", {2, 0x40000001}, {4, 4}, {4, 4}, 1, {2, 0x40000001}, {4, 4}, {4, 4}},
      {"five dimensions, none folds",
       {2, 3, 2, 3, 4},
       {400, 128, 60, 16, 4},
       {144, 48, 24, 10, 2},
       1,
       {2, 3, 2, 3, 4},
       {400, 128, 60, 16, 4},
       {144, 48, 24, 10, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<int32_t> sizes = row.sizes, src = row.src_steps, dst = row.dst_steps;
    const int merged = algutils::data_type_convert_arm_merge_dims(
        sizes.data(), src.data(), dst.data(), static_cast<int>(sizes.size()), row.channels);
    ASSERT_EQ(merged, static_cast<int>(row.merged_sizes.size()));
    sizes.resize(merged);
    src.resize(merged);
    dst.resize(merged);
    EXPECT_EQ(sizes, row.merged_sizes);
    EXPECT_EQ(src, row.merged_src);
    EXPECT_EQ(dst, row.merged_dst);
  }
}

// The walk's tables hold as many dimensions as a matrix can have, and no
// more: a count outside 1 to that bound merges nothing and writes nothing.
TEST_F(DataTypeConvertArmTest, MergeRefusesACountPastItsTables) {
  const int bound = algutils::kDataTypeConvertArmMaxDims;
  for (int n : {0, bound + 1, bound + 7}) {
    SCOPED_TRACE(n);
    std::vector<int32_t> sizes(static_cast<size_t>(bound + 7), 2);
    std::vector<int32_t> src(sizes.size(), 0), dst(sizes.size(), 0);
    for (size_t j = 0; j < sizes.size(); ++j) src[j] = dst[j] = 1 << (sizes.size() - 1 - j);
    const std::vector<int32_t> sizes_in = sizes, src_in = src, dst_in = dst;
    EXPECT_EQ(
        algutils::data_type_convert_arm_merge_dims(sizes.data(), src.data(), dst.data(), n, 1), 0);
    EXPECT_EQ(sizes, sizes_in);
    EXPECT_EQ(src, src_in);
    EXPECT_EQ(dst, dst_in);
  }
}

// An item of the most dimensions a matrix has, none of them folding: one
// block per index above the last two, values as the plain unit's.
TEST_F(DataTypeConvertArmTest, FiveDimensionsThatDoNotFoldAreWalkedWhole) {
  Tensor src = Make({2, 3, 2, 3, 4}, Code(S16), {400, 128, 60, 16, 2});
  Tensor arm = Make({2, 3, 2, 3, 4}, Code(F32), {432, 144, 64, 20, 4});
  Tensor plain = Make({2, 3, 2, 3, 4}, Code(F32), {432, 144, 64, 20, 4});
  for (size_t i = 0; i < src.span; ++i) src.base[i] = static_cast<uint8_t>(i * 37 + 5);
  ASSERT_EQ(RunArm({src.matrix}, {arm.matrix}), 0);
  EXPECT_EQ(sim::kit_calls().size(), 12u);
  for (const sim::KitCall& call : sim::kit_calls()) {
    EXPECT_EQ(call.width, 4);
    EXPECT_EQ(call.height, 3);
  }
  ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}), 0);
  EXPECT_EQ(std::vector<uint8_t>(arm.base, arm.base + arm.span),
            std::vector<uint8_t>(plain.base, plain.base + plain.span));
}

// The walk keeps its dimension tables on the stack: converting takes no
// heap memory, over items of every dimension count and layout (paths that
// leave the kit alone, so that its call log takes none either).
TEST_F(DataTypeConvertArmTest, ConvertingTakesNoHeapMemory) {
  Tensor copy_src = Make({2, 3, 2, 3, 4}, Code(S16), {400, 128, 60, 16, 2});
  Tensor copy_dst = Make({2, 3, 2, 3, 4}, Code(S16), {432, 144, 64, 20, 2});
  Tensor rows_src = Make({100, 200}, Code(S16), {512, 2});
  Tensor rows_dst = Make({100, 200}, Code(S16));
  Tensor scaled_src = Make({1, 3, 16, 24}, Code(U8));
  Tensor scaled_dst = Make({1, 3, 16, 24}, Code(F32));
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(scaled_dst.matrix, 255.0f, 0.0f), 0);
  for (Tensor* t : {&copy_src, &rows_src, &scaled_src})
    for (size_t i = 0; i < t->span; ++i) t->base[i] = static_cast<uint8_t>(i * 29 + 3);
  const std::vector<void*> src = {copy_src.matrix, rows_src.matrix, scaled_src.matrix};
  const std::vector<void*> dst = {copy_dst.matrix, rows_dst.matrix, scaled_dst.matrix};
  ASSERT_EQ(RunArm(src, dst), 0);
  sim::clear_kit_calls();
  heap_test::HeapBlocks heap;
  for (int i = 0; i < 100; ++i) {
    if (RunArm(src, dst) != 0) break;
  }
  const uint64_t blocks = heap.count();
  EXPECT_EQ(sim::kit_call_count(), 0u);
  EXPECT_EQ(blocks, 0u);
}

// ---- Values -------------------------------------------------------------------------------

// The kit truncates: 0.9999 in Q0 to Q12 is 4095.59, which the plain unit
// rounds to 4096.
TEST_F(DataTypeConvertArmTest, FixedPointFactorGoesThroughTheScaledConversion) {
  Tensor src = Vector(
      Code(F32), {0.9999, 0.9999, 0.9999, 0.9999, 0.9999, 0.9999, 0.9999, 0.9999, 0.9999, -1.5});
  Tensor arm = Make({10}, Code(S32, 1, 12));
  Tensor plain = Make({10}, Code(S32, 1, 12));
  ASSERT_EQ(RunArm({src.matrix}, {arm.matrix}), 0);
  ExpectOneBlock(sim::KitOp::kConvertScaled, 10, 1, 0, 0);
  EXPECT_EQ(sim::kit_calls()[0].alpha, 4096.0);
  EXPECT_EQ(sim::kit_calls()[0].beta, 0.0);
  ExpectValues(arm, {4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, 4095, -6144}, "ARM");
  ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}), 0);
  EXPECT_EQ(ValuesOf(plain)[0], 4096);
  // Q12 back to Q0: a factor of 2^-12.
  Tensor back = Make({10}, Code(F32));
  sim::clear_kit_calls();
  ASSERT_EQ(RunArm({arm.matrix}, {back.matrix}), 0);
  EXPECT_EQ(sim::kit_calls()[0].alpha, 1.0 / 4096);
  EXPECT_EQ(ValuesOf(back)[9], -1.5);
}

TEST_F(DataTypeConvertArmTest, NamedValues) {
  struct Row {
    int s;
    int d;
    double in;
    double out;
  };
  const Row rows[] = {
      {F32, U8, 2.7, 2},   {F32, S8, -1.5, -1},      {F32, U8, 300.0, 255},
      {F32, U16, -3.0, 0}, {S32, S16, 70000, 32767}, {U16, S8, 65535, 127},
      {F32, S32, kNaN, 0}, {S8, U16, -5, 0},         {S32, F32, 16777217, 16777216},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.in) + " " + std::to_string(row.s) + " -> " +
                 std::to_string(row.d));
    Tensor src = Vector(Code(row.s), std::vector<double>(11, row.in));
    Tensor dst = Make({11}, Code(row.d));
    ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}), 0);
    ExpectValues(dst, std::vector<double>(11, row.out), "converted");
  }
}

// Equal codes copy bytes without the kit, over any steps.
TEST_F(DataTypeConvertArmTest, EqualCodesCopyRows) {
  Tensor src = Make({3, 5}, Code(S16, 1, 4), {12, 2});
  Tensor dst = Make({3, 5}, Code(S16, 1, 4));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) {
      const int index[2] = {r, c};
      WriteValue(src.At(index, 0), S16, -1000 * r + c);
    }
  ASSERT_EQ(RunArm({src.matrix}, {dst.matrix}), 0);
  EXPECT_TRUE(sim::kit_calls().empty());
  ExpectValues(dst,
               {0, 1, 2, 3, 4, -1000, -999, -998, -997, -996, -2000, -1999, -1998, -1997, -1996},
               "copied");
}

// An item that is its own result is skipped before its scales are read: a
// source scale would otherwise refuse it.
TEST_F(DataTypeConvertArmTest, ItsOwnResultIsSkipped) {
  Tensor m = Vector(Code(S16), {1, 2, 3});
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(m.matrix, 0.5f, 0), 0);
  EXPECT_EQ(RunArm({m.matrix}, {m.matrix}), 0) << "the same matrix";
  void* alias = nullptr;
  const int size = 3;
  ASSERT_EQ(QVOP_Matrix_Create2(&alias, 1, &size, nullptr, Code(S16), m.base, nullptr, 0), 0);
  matrices_.push_back(alias);
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(alias, 0.5f, 0), 0);
  EXPECT_EQ(RunArm({alias}, {m.matrix}), 0) << "equal code, address and steps";
  EXPECT_TRUE(sim::kit_calls().empty());
  ExpectValues(m, {1, 2, 3}, "kept");
  // Another code over the same bytes is no own result: the scale refuses it.
  void* other = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&other, 1, &size, nullptr, Code(U16), m.base, nullptr, 0), 0);
  matrices_.push_back(other);
  EXPECT_EQ(RunArm({alias}, {other}), -1);
}

// ---- Refusals ---------------------------------------------------------------------------------

// Each refusal comes before anything is written or handed to the kit, and
// the dispatch then converts the item with the plain kernel.
TEST_F(DataTypeConvertArmTest, RefusalsWriteNothingAndThePlainUnitConverts) {
  struct Row {
    const char* name;
    int src_code;
    int dst_code;
    std::vector<int> src_steps;
    std::vector<int> dst_steps;
    float src_scale, src_bias, dst_scale, dst_bias;
    int result;
  };
  const Row rows[] = {
      {"innermost source step twice the element",
       Code(S16),
       Code(F32),
       {16, 4},
       {},
       1,
       0,
       1,
       0,
       -1},
      {"innermost destination step twice the element",
       Code(S16),
       Code(F32),
       {},
       {32, 8},
       1,
       0,
       1,
       0,
       -1},
      {"three-channel destination with a spare byte per pixel",
       Code(U8, 3),
       Code(U8, 3),
       {9, 3},
       {24, 4},
       1,
       0,
       1,
       0,
       -1},
      {"source scale", Code(S16), Code(F32), {}, {}, 0.5f, 0, 1, 0, -1},
      {"source bias", Code(S16), Code(F32), {}, {}, 1, 2, 1, 0, -1},
      {"destination scale into integers", Code(S16), Code(S32), {}, {}, 1, 0, 0.25f, 0, -3},
      {"destination bias", Code(S16), Code(S32), {}, {}, 1, 0, 1, 3, -3},
      {"64F source", Code(F64), Code(F32), {}, {}, 1, 0, 1, 0, -3},
      {"16F destination", Code(S16), Code(F16), {}, {}, 1, 0, 1, 0, -3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tensor src = Make({2, 3}, row.src_code, row.src_steps);
    const int index0[2] = {0, 0};
    const int index1[2] = {1, 2};
    WriteValue(src.At(index0, 0), src.Base(), 6);
    WriteValue(src.At(index1, 0), src.Base(), -7);
    Tensor dst = Make({2, 3}, row.dst_code, row.dst_steps);
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(src.matrix, row.src_scale, row.src_bias), 0);
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, row.dst_scale, row.dst_bias), 0);
    sim::clear_kit_calls();
    EXPECT_EQ(RunArm({src.matrix}, {dst.matrix}), row.result);
    EXPECT_TRUE(Untouched(dst));
    EXPECT_TRUE(sim::kit_calls().empty());
    EXPECT_TRUE(Lines().empty());
    if (row.src_scale != 1 || row.src_bias != 0) continue;  // the plain unit refuses it too
    PreferArm(algutils::Op::DataTypeConvert);
    std::vector<void*> from = {src.matrix}, to = {dst.matrix};
    ASSERT_EQ(QVIVS_ALG_Utils_DataTypeConvert(handle_, from.data(), 1, to.data()), 0);
    EXPECT_FALSE(Untouched(dst));
  }
}

// A direct call may pass what the public check refuses: a source whose
// dimension 0 is active from 2.
TEST_F(DataTypeConvertArmTest, SourceActiveFromAnotherStartIsRefused) {
  Tensor src = Make({4, 8}, Code(U8));
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(src.matrix, 0, 2, 2), 0);
  Tensor dst = Make({4, 8}, Code(F32));
  EXPECT_EQ(RunArm({src.matrix}, {dst.matrix}), -1);
  EXPECT_TRUE(Untouched(dst));
  EXPECT_TRUE(sim::kit_calls().empty());
}

// A failed access declaration means stale data: the item is declined with
// the declaration's code, nothing written.
TEST_F(DataTypeConvertArmTest, FailedAccessDeclarationDeclines) {
  Tensor src = Vector(Code(S16), {1, 2, 3});
  Tensor dst = Make({3}, Code(F32));
  // The device wrote the source last: the processor's read must invalidate.
  ASSERT_EQ(QVOP_Matrix_Write_HW(src.matrix), 0);
  sim::fail_next(sim::Call::kFlushInvCache, 0x77);
  EXPECT_LT(RunArm({src.matrix}, {dst.matrix}), 0);
  EXPECT_TRUE(Untouched(dst));
  EXPECT_TRUE(sim::kit_calls().empty());
}

// A refused item anywhere in the list declines the whole list before any
// item is converted; the dispatch then converts it on the plain unit, whose
// rounding shows on the first item.
TEST_F(DataTypeConvertArmTest, ARefusedItemDeclinesTheListBeforeAnythingIsConverted) {
  Tensor a = Vector(Code(F32), {2.7, -2.7});
  Tensor b = Vector(Code(F32), {1.0, 2.0});
  Tensor c = Vector(Code(F32), {9.6, 0.4});
  Tensor a_out = Make({2}, Code(U8));
  Tensor b_out = Make({2}, Code(U8));
  Tensor c_out = Make({2}, Code(S16));
  ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(b_out.matrix, 1.0f, 1.0f), 0);
  const std::vector<void*> src = {a.matrix, b.matrix, c.matrix};
  const std::vector<void*> dst = {a_out.matrix, b_out.matrix, c_out.matrix};
  EXPECT_EQ(RunArm(src, dst), -3);
  EXPECT_TRUE(Untouched(a_out));
  EXPECT_TRUE(Untouched(b_out));
  EXPECT_TRUE(Untouched(c_out));
  EXPECT_TRUE(sim::kit_calls().empty());
  PreferArm(algutils::Op::DataTypeConvert);
  ClearLog();
  EXPECT_EQ(QVIVS_ALG_Utils_DataTypeConvert(handle_, const_cast<void**>(src.data()), 3,
                                            const_cast<void**>(dst.data())),
            0);
  ExpectValues(a_out, {3, 0}, "first item rounded by the plain unit");
  ExpectValues(b_out, {2, 3}, "with the bias");
  ExpectValues(c_out, {10, 0}, "third item");
  EXPECT_TRUE(Lines().empty());
}

// 32S into 32F over the same elements, then an item the NEON unit refuses:
// converted once, the integers become their floats (converted twice, the
// float bits would be read back as integers).
TEST_F(DataTypeConvertArmTest, InPlaceItemBeforeARefusedOneIsConvertedOnce) {
  Tensor ints = Vector(Code(S32), {7, -3, 100000});
  void* floats = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&floats, 1, ints.sizes.data(), nullptr, Code(F32), ints.base,
                                nullptr, QVOP_SYNC_FLAG_HOST_DATA),
            0);
  Tensor wide = Vector(Code(F64), {1.5});
  Tensor narrow = Make({1}, Code(F32));
  const std::vector<void*> src = {ints.matrix, wide.matrix};
  const std::vector<void*> dst = {floats, narrow.matrix};
  PreferArm(algutils::Op::DataTypeConvert);
  EXPECT_EQ(QVIVS_ALG_Utils_DataTypeConvert(handle_, const_cast<void**>(src.data()), 2,
                                            const_cast<void**>(dst.data())),
            0);
  float got[3];
  memcpy(got, ints.base, sizeof got);
  EXPECT_EQ(got[0], 7.0f);
  EXPECT_EQ(got[1], -3.0f);
  EXPECT_EQ(got[2], 100000.0f);
  ExpectValues(narrow, {1.5}, "the 64F item");
  QVOP_Matrix_Destroy(floats);
}

// ---- Against the plain kernel -------------------------------------------------------------------

// What the NEON unit gives for source value v: copies and integer
// conversions as the plain unit; otherwise the truncation of v x factor in
// single precision, saturated.
double ArmExpected(int s, int d, double v, float factor) {
  if (factor == 1.0f) {
    if (s == d) return v;
    if (d == F32) return static_cast<float>(v);
    if (s != F32) return std::min(std::max(v, Lowest(d)), Highest(d));
  }
  const float t = static_cast<float>(v) * factor;
  if (d == F32) return t;
  if (isnan(t)) return 0;
  const double whole = trunc(static_cast<double>(t)) + 0.0;
  return std::min(std::max(whole, Lowest(d)), Highest(d));
}

// Every pair of the six types, Q 0, 4 and 12 on either side, 1 to 5
// dimensions with padded outer steps and dimension 0 active over a prefix:
// integer single-channel sources equal the plain kernel bit for bit;
// floating sources and scaled multi-channel items lie within 1 of it and
// equal the truncation oracle.
TEST_F(DataTypeConvertArmTest, SeededPairsAgainstThePlainKernel) {
  const int kQs[] = {0, 4, 12};
  arm_test::LayoutDraw how;
  how.min_dims = 1;
  how.max_dims = 5;
  how.max_size = 5;
  how.partial_dim0 = true;
  arm_test::ValueDraw values;
  values.float_lo = -70000;
  values.float_hi = 70000;
  values.specials = true;
  uint32_t seed = 4000;
  for (int s = 0; s < 6; ++s)
    for (int d = 0; d < 6; ++d)
      for (int qs : kQs)
        for (int qd : kQs) {
          Seeded draw(++seed);
          const int channels = draw.Chance(30) ? draw.Pick(2, 3) : 1;
          const int src_code = Code(s, channels, qs);
          const int dst_code = Code(d, channels, qd);
          Layout src_layout = arm_test::RandomLayout(draw, how);
          Layout dst_layout = src_layout;
          for (size_t k = 0; k + 1 < dst_layout.pad.size(); ++k)
            dst_layout.pad[k] = draw.Chance(50) ? draw.Pick(1, 9) : 0;
          Tensor src = Place(src_layout, src_code);
          Fill(src, draw, values);
          Tensor arm = Place(dst_layout, dst_code);
          Tensor plain = Twin(arm, dst_layout);
          ASSERT_EQ(RunArm({src.matrix}, {arm.matrix}), 0);
          ASSERT_EQ(RunPlain({src.matrix}, {plain.matrix}), 0);
          const float factor = algutils::data_type_convert_fixed_point_factor(src_code, dst_code);
          const bool exact = s != F32 && (channels == 1 || factor == 1.0f);
          ASSERT_TRUE(SameElements(arm, plain, exact ? 0.0 : 1.0))
              << s << " -> " << d << " Q " << qs << " -> " << qd << " channels " << channels;
          const int active = src_layout.active_length < 0 ? src.sizes[0] : src_layout.active_length;
          std::vector<int> counts = src.sizes;
          counts[0] = active;
          ForEachIndex(counts, [&](const int* index) {
            for (int k = 0; k < channels; ++k) {
              const double v = ReadValue(src.At(index, k), s);
              const double want = ArmExpected(s, d, v, factor);
              const double got = ReadValue(arm.At(index, k), d);
              ASSERT_TRUE((isnan(want) && isnan(got)) || got == want)
                  << s << " -> " << d << " at " << arm_test::IndexText(index, counts.size()) << ": "
                  << v << " gave " << got << ", expected " << want;
            }
          });
        }
}

}  // namespace datatype_convert_arm_test
