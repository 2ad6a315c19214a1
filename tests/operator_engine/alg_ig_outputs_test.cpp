/*
 * Checks how the output classes AlgOBJLAYER and AlgREALESRGAN turn a model's float matrix into one
 * picture result per entry, and that four operator classes can be created by name. The shared
 * fixture builds entries tied to items, registers a hand-made matrix as the model's output and
 * calls PostProcess directly, so no model run or staging takes part. The tests then compare return
 * code, log lines and the samples and geometry in each entry's ig_result. A refused output still
 * leaves an ig_result in place, with null data, and that is how the tests tell an empty result
 * from a filled one.
 */
#include "algorithms/alg_ig_outputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_ip.h"
#include "algorithms/alg_pnp.h"
#include "engine/operator_class_registry.h"
#include "ig_member_fixture.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"

namespace alg_ig_outputs_test {
namespace {

using ig_member_test::Tensor;
using ox_test::LogLine;
using Lines = std::vector<LogLine>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The output members read no input.
template <typename Alg>
class IgOutputTest : public ig_member_test::IgMemberTest<Alg> {
 protected:
  // The base set-up has to go first, because the next statement already dereferences the model.
  void SetUp() override {
    ig_member_test::IgMemberTest<Alg>::SetUp();
    this->model->input_names.clear();
  }
  // `count` entries, each pointing at its own item with region
  // (k, 2k)-(10 + k, 20 + 2k).
  void MakeEntries(size_t count) {
    // Both vectors get their final size before any address is taken, so the item pointers stay
    // valid until the next call. That call also replaces the entries, so results of an earlier
    // PostProcess cannot be mistaken for new ones.
    batch.assign(count, item_in_t());
    results.assign(count, item_alg_t());
    for (size_t k = 0; k < count; ++k) {
      // The casts are needed because braces refuse the narrowing from size_t. Entry 1 gets (1,
      // 2)-(11, 22).
      batch[k].rect = {{static_cast<int16_t>(k), static_cast<int16_t>(2 * k)},
                       {static_cast<int16_t>(10 + k), static_cast<int16_t>(20 + 2 * k)}};
      results[k].item = &batch[k];
    }
  }
  // Registers the matrix under the name y, replacing what an earlier call put there, and returns
  // the code of PostProcess unchanged. The float matrices in these tests go with type 0.
  int32_t Post(qvop_matrix_t output, int32_t type = 0) {
    this->model->outputs["y"] = ModelOutput{output, type};
    return this->alg->PostProcess(results);
  }

  std::vector<item_in_t> batch;
  std::vector<item_alg_t> results;
};

using AlgObjLayerTest = IgOutputTest<AlgOBJLAYER>;
using AlgRealEsrganTest = IgOutputTest<AlgREALESRGAN>;

// Copies samples out of the untyped buffer. The caller must know that data is not null and holds
// at least count samples, since neither is checked here.
std::vector<uint16_t> Samples16(const item_ig_out_t& r, size_t count) {
  const auto* samples = static_cast<const uint16_t*>(r.data);
  return std::vector<uint16_t>(samples, samples + count);
}

std::vector<uint8_t> Samples8(const item_ig_out_t& r, size_t count) {
  const auto* samples = static_cast<const uint8_t*>(r.data);
  return std::vector<uint8_t>(samples, samples + count);
}

// ---------------------------------------------------------------- AlgOBJLAYER

// Each float times 65535 keeps the low 16 bits of its unsigned 32-bit
// value: nothing is clamped to [0, 1] first, so 1.5 wraps.
TEST_F(AlgObjLayerTest, EveryPlaneBecomesSixteenBitSamples) {
  MakeEntries(2);
  // By example, 0.5 gives 32767.5 and is cut to 32767, while 1.5 gives 98302, which less 65536 is
  // 32766. Values beyond the 32-bit range stop at its ends before the low half is taken: -0.3 and
  // minus infinity give 0, 1e10 and infinity give 65535. NaN gives 0.
  Tensor output(2, 2, 1, 5, {0.0f, 0.5f, 1.0f, -0.3f, 1.5f, 0.25f, kNaN, -kInf, kInf, 1e10f,  //
                             0.125f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f});
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 2), 0);
  ASSERT_EQ(Post(output.get()), 0);
  EXPECT_TRUE(TakeLines().empty());
  const item_ig_out_t& first = *results[0].ig_result;
  // Ten samples are two planes of 1 x 5, stored one after the other.
  EXPECT_EQ(Samples16(first, 10),
            (std::vector<uint16_t>{0, 32767, 65535, 0, 32766, 16383, 0, 0, 65535, 65535}));
  EXPECT_EQ(first.reserved0, 5);
  EXPECT_EQ(first.rows, 1);
  EXPECT_EQ(first.cols, 5);
  EXPECT_EQ(first.elem_bytes, 2);
  EXPECT_EQ(first.width, 5);
  EXPECT_EQ(first.height, 1);
  EXPECT_EQ(first.stride, 5);
  EXPECT_EQ(first.color_space, 26);
  EXPECT_EQ(first.reserved2[0], 0x00000000);
  // Each word packs one corner with y in the high half and x in the low half: the corner (10, 20)
  // of entry 0 becomes 0x0014000A.
  EXPECT_EQ(first.reserved2[1], 0x0014000A);
  const item_ig_out_t& second = *results[1].ig_result;
  EXPECT_EQ(Samples16(second, 10), (std::vector<uint16_t>{8191, 0, 0, 0, 0, 0, 0, 0, 0, 65534}));
  // Each result carries its own item's rectangle.
  EXPECT_EQ(second.reserved2[0], 0x00020001);
  EXPECT_EQ(second.reserved2[1], 0x0016000B);
}

// At most one result per entry; rows are entries' from row 0.
TEST_F(AlgObjLayerTest, TheRangeAndTheEntriesBoundTheResults) {
  Tensor output(4, 1, 1, 2, {0.5f, 0.5f, 0.25f, 0.25f, 1.0f, 1.0f, 0.0f, 0.0f});
  // The expected number of filled results is the smaller of entries and active length; for example
  // 4 entries with 2 active rows fill entries 0 and 1 and leave the other two empty.
  const struct {
    size_t entries;
    int length;
    size_t made;
  } cases[] = {{2, 4, 2}, {4, 2, 2}, {3, 3, 3}, {2, 0, 0}};
  for (const auto& c : cases) {
    MakeEntries(c.entries);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, c.length), 0);
    ASSERT_EQ(Post(output.get()), 0);
    ASSERT_EQ(results.size(), c.entries);
    for (size_t k = 0; k < c.entries; ++k) {
      ASSERT_TRUE(results[k].ig_result);
      EXPECT_EQ(results[k].ig_result->data != nullptr, k < c.made) << c.entries << " " << k;
    }
    // Row 1 holds 0.25, and 0.25 x 65535 cut to a whole number is 16383, so this also proves that
    // entry 1 was fed from row 1 and not from row 0.
    if (c.made > 1) {
      EXPECT_EQ(Samples16(*results[1].ig_result, 2), std::vector<uint16_t>(2, 16383));
    }
  }
  MakeEntries(4);
  // A range that starts past row 0 is refused as a whole, so even the entries that would have had
  // a row stay empty.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 1, 3), 0);
  EXPECT_EQ(Post(output.get()), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "output range start 1 != 0!\n"}}));
  for (const item_alg_t& entry : results) EXPECT_EQ(entry.ig_result->data, nullptr);
}

// An output without a plane dimension has no samples to give.
TEST_F(AlgObjLayerTest, AnOutputWithoutPlanesGivesNoSamples) {
  MakeEntries(2);
  float storage[2] = {0.5f, 0.5f};
  // A single dimension of two rows leaves nothing after the batch dimension, which is why this
  // matrix is created by hand rather than through Tensor.
  const int sizes[1] = {2};
  qvop_matrix_t output = nullptr;
  ASSERT_EQ(QVOP_Matrix_Create2(&output, 1, sizes, nullptr, QVOP_MATRIX_32F, storage, nullptr,
                                QVOP_SYNC_FLAG_HOST_DATA),
            0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output, 0, 0, 2), 0);
  // The missing planes are reported once per entry, yet the call as a whole still succeeds.
  EXPECT_EQ(Post(output), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "alg_objlayer: channel is 0!\n"},
                                {"Error", "alg_objlayer: channel is 0!\n"}}));
  for (const item_alg_t& entry : results) {
    EXPECT_EQ(entry.ig_result->data, nullptr);
    EXPECT_EQ(entry.ig_result->rows, 0);
  }
  QVOP_Matrix_Destroy(output);
}

// ---------------------------------------------------------------- AlgREALESRGAN

// The output is on the sample scale: clamped to 0..255 and truncated.
TEST_F(AlgRealEsrganTest, ValuesAreClampedAndTruncated) {
  MakeEntries(2);
  Tensor output(2, 1, 1, 4, {12.7f, -4.0f, 300.0f, kNaN, 0.9f, 255.0f, 254.99f, -kInf});
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 2), 0);
  ASSERT_EQ(Post(output.get()), 0);
  EXPECT_TRUE(TakeLines().empty());
  const item_ig_out_t& first = *results[0].ig_result;
  // 12.7 is cut to 12, -4 and NaN become 0 and 300 is held at 255. In the second row 254.99
  // becomes 254, which rules out rounding.
  EXPECT_EQ(Samples8(first, 4), (std::vector<uint8_t>{12, 0, 255, 0}));
  EXPECT_EQ(first.elem_bytes, 1);
  EXPECT_EQ(first.reserved0, 4);
  EXPECT_EQ(first.rows, 1);
  EXPECT_EQ(first.cols, 4);
  EXPECT_EQ(first.width, 4);
  EXPECT_EQ(first.height, 1);
  EXPECT_EQ(first.stride, 4);
  EXPECT_EQ(first.color_space, 3);
  EXPECT_EQ(Samples8(*results[1].ig_result, 4), (std::vector<uint8_t>{0, 255, 254, 0}));
  EXPECT_EQ(results[1].ig_result->reserved2[0], 0x00020001);
}

// Item k is read one dimension-0 step after item k - 1: with two planes,
// item 1's plane 0, not item 0's plane 1. `data` holds room for every
// plane, of which the first is written.
TEST_F(AlgRealEsrganTest, EachItemIsReadFromItsOwnSlice) {
  MakeEntries(2);
  // Rows are 2 x 1 x 2 = 4 floats apart, so item 1 starts at 5.0. A step of one plane would have
  // given it 3 and 4.
  Tensor output(2, 2, 1, 2, {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f});
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 2), 0);
  ASSERT_EQ(Post(output.get()), 0);
  EXPECT_EQ(Samples8(*results[0].ig_result, 4), (std::vector<uint8_t>{1, 2, 0, 0}));
  EXPECT_EQ(Samples8(*results[1].ig_result, 4), (std::vector<uint8_t>{5, 6, 0, 0}));
}

// Unlike AlgOBJLAYER, which fills as many entries as it has rows for, this class demands that the
// active length equal the number of entries. The case {1, 3} shows that the length is compared
// before the start.
TEST_F(AlgRealEsrganTest, TheActiveRowsMustBeTheEntries) {
  Tensor output(4, 1, 1, 2);
  struct Case {
    int start;
    int length;
    std::string line;
  };
  const Case cases[] = {
      {0, 3, "batchsize 3 != output size 4\n"},
      {0, 0, "batchsize 0 != output size 4\n"},
      {1, 3, "batchsize 3 != output size 4\n"},
  };
  for (const Case& c : cases) {
    MakeEntries(4);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, c.start, c.length), 0);
    EXPECT_EQ(Post(output.get()), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.line}}));
    for (const item_alg_t& entry : results) {
      ASSERT_TRUE(entry.ig_result);
      EXPECT_EQ(entry.ig_result->data, nullptr);
    }
  }
  // Rows that match the entries but start later have no entry to go to.
  Tensor longer(5, 1, 1, 2);
  MakeEntries(4);
  // Four active rows out of five match the four entries, so the count passes and the start is what
  // gets refused. It also shows that the count is held against the entries, not against the
  // matrix's full size.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(longer.get(), 0, 1, 4), 0);
  EXPECT_EQ(Post(longer.get()), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "output range start 1 != 0!\n"}}));
  for (const item_alg_t& entry : results) EXPECT_EQ(entry.ig_result->data, nullptr);
}

// ---------------------------------------------------------------- both

template <typename Alg>
class IgOutputFailureTest : public IgOutputTest<Alg> {};
using OutputClasses = ::testing::Types<AlgOBJLAYER, AlgREALESRGAN>;
// Runs the typed test below once for AlgOBJLAYER and once for AlgREALESRGAN, so both must refuse
// the same outputs with the same codes and lines.
TYPED_TEST_SUITE(IgOutputFailureTest, OutputClasses);

TYPED_TEST(IgOutputFailureTest, WrongOrUnreadableOutputsLeaveEmptyResults) {
  Tensor output(2, 1, 1, 2);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(output.get(), 0, 0, 2), 0);
  for (const ig_member_test::IgRefusedOutput& c : ig_member_test::IgRefusedOutputs()) {
    SCOPED_TRACE(c.line);
    // New entries for every case, so that a null data pointer is the outcome of this case and not
    // a leftover of the one before.
    this->MakeEntries(2);
    this->model->output_names = c.names;
    // A case may withhold the matrix altogether or pass it with another type code; the matrix
    // itself stays the same two valid rows.
    EXPECT_EQ(this->Post(c.has_matrix ? output.get() : nullptr, c.type), c.result);
    EXPECT_EQ(this->TakeLines(), (Lines{{"Error", c.line}}));
    for (const item_alg_t& entry : this->results) {
      ASSERT_TRUE(entry.ig_result);
      EXPECT_EQ(entry.ig_result->data, nullptr);
      EXPECT_EQ(entry.ig_result->rows, 0);
    }
  }
}

// A name must lead to an object of its own class, not merely to some AlgBASE. Each case therefore
// carries a dynamic_cast to the expected class; the lambdas capture nothing, so they convert to
// the plain function pointer.
TEST(IgMemberRegistryTest, RegisteredByName) {
  struct Case {
    const char* name;
    bool (*made_right)(AlgBASE*);
  };
  const Case cases[] = {
      {"AlgPNP", [](AlgBASE* a) { return dynamic_cast<AlgPNP*>(a) != nullptr; }},
      {"AlgIP", [](AlgBASE* a) { return dynamic_cast<AlgIP*>(a) != nullptr; }},
      {"AlgOBJLAYER", [](AlgBASE* a) { return dynamic_cast<AlgOBJLAYER*>(a) != nullptr; }},
      {"AlgREALESRGAN", [](AlgBASE* a) { return dynamic_cast<AlgREALESRGAN*>(a) != nullptr; }},
  };
  for (const Case& c : cases) {
    std::shared_ptr<AlgBASE> made = CreateOperatorInstance<AlgBASE>(c.name, nullptr);
    ASSERT_NE(made, nullptr) << c.name;
    EXPECT_TRUE(c.made_right(made.get())) << c.name;
  }
}

}  // namespace
}  // namespace alg_ig_outputs_test
