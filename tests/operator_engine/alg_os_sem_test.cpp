/*
 * Tests a segmentation post-process that turns per-class score tensors into one byte plane of best
 * classes per batch entry. A fake model runner supplies the output tensor, Segment runs
 * PostProcess on it, and the tests read each entry's os_result. Results are compared with
 * hand-written planes and with a plain argmax, and refused outputs with their log line. The SDK's
 * memory statistics are read before and after a run to show that no working matrices stay behind.
 */
#include "algorithms/alg_os_sem.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "engine/shared_resource.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "text_model_outputs.h"

namespace alg_os_sem_test {

using ox_test::LogLine;
using text_test::FloatTensor;

// Adds up the bytes in use over all the SDK's memory handles. The first statistics call gets the
// row count, the second the rows.
uint64_t SemBytesInUse() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += rows[static_cast<size_t>(i)].usingBytes;
  return total;
}

// The best class of a pixel's scores, the lower class on a tie.
uint8_t PlainArgMax(FloatTensor& t, int r, int classes, int y, int x) {
  int best = 0;
  for (int k = 1; k < classes; ++k) {
    // The strict comparison keeps the earlier class on a tie: scores 0.2, 0.3, 0.3 give class 1.
    if (t.At(r, k, y, x) > t.At(r, best, y, x)) best = k;
  }
  return static_cast<uint8_t>(best);
}

// Fills the stack below the caller with a non-zero pattern, so a local the
// post-process reads before setting shows up as garbage instead of a lucky 0.
__attribute__((noinline)) void ScribbleStack() {
  // The volatile array keeps the compiler from dropping writes that nothing reads, and noinline
  // gives the function a frame of its own, which the next call from the same caller then reuses.
  volatile uint8_t area[16384];
  for (size_t i = 0; i < sizeof(area); ++i) area[i] = 0x5a;
}

class AlgOsSemTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    // The shared resource has to exist before the operator gets it, and TearDown releases the two
    // in reverse order before closing the SDK.
    resource = std::make_shared<SharedResource>(nullptr);
    ASSERT_NE(resource->GetAlgUtilHandle(), nullptr);
    alg = std::make_unique<AlgOSSEM>();
    alg->SetSharedResource(resource);
    alg->SetModel(model);
    model->output_names = {"out"};
    TakeLines();
  }
  void TearDown() override {
    alg.reset();
    resource.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  int32_t Segment(qvop_matrix_t scores, size_t count, int32_t type = 0) {
    model->outputs["out"] = ModelOutput{scores, type};
    results.assign(count, item_alg_t());
    // The stack is filled directly before PostProcess, since another call in between could
    // overwrite the pattern.
    ScribbleStack();
    const int32_t status = alg->PostProcess(results);
    // Not a tail call: the post-process must run in the scribbled area.
    asm volatile("" ::: "memory");
    return status;
  }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  std::shared_ptr<SharedResource> resource;
  std::unique_ptr<AlgOSSEM> alg;
  std::vector<item_alg_t> results;
};

// Two entries from an output whose active rows start at row 1: each gets
// its own plane of best classes, ties going to the lower class.
TEST_F(AlgOsSemTest, EachEntryGetsTheBestClassOfItsActiveRow) {
  constexpr int kClasses = 3, kH = 2, kW = 3;
  FloatTensor scores({3, kClasses, kH, kW});
  // Row 0 is outside the range: all class 2.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) scores.At(0, 2, y, x) = 9.0f;
  // Indexed by entry, y, x and class, whereas the tensor puts the class before y and x. The pixel
  // with only negative scores, -1, -3 and -0.5, must give class 2, so a search that starts from a
  // best score of 0 would fail.
  const float pixel_scores[2][kH][kW][kClasses] = {
      {{{0.1f, 0.7f, 0.2f}, {0.5f, 0.5f, 0.1f}, {0.0f, 0.0f, 0.0f}},
       {{-1.0f, -3.0f, -0.5f}, {0.2f, 0.3f, 0.3f}, {4.0f, 1.0f, 2.0f}}},
      {{{0.9f, 0.1f, 0.0f}, {0.1f, 0.1f, 0.8f}, {0.3f, 0.6f, 0.6f}},
       {{0.0f, 0.5f, 0.0f}, {0.4f, 0.4f, 0.4f}, {-2.0f, -1.0f, -1.5f}}}};
  for (int r = 0; r < 2; ++r)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < kClasses; ++k) scores.At(r + 1, k, y, x) = pixel_scores[r][y][x][k];
  scores.SetRange(1, 2);
  const uint8_t expected[2][kH * kW] = {{1, 0, 0, 2, 1, 0}, {0, 2, 1, 1, 0, 1}};
  const uint64_t before = SemBytesInUse();
  ASSERT_EQ(Segment(scores.get(), 2), 0);
  // The results still hold their planes here, so equal totals mean that the working matrices were
  // released and that the planes are not counted in these statistics.
  EXPECT_EQ(SemBytesInUse(), before);
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    const item_os_out_t& out = *results[static_cast<size_t>(r)].os_result;
    EXPECT_EQ(out.width, kW);
    EXPECT_EQ(out.height, kH);
    EXPECT_EQ(out.stride, kW);
    EXPECT_EQ(out.bits, 8);
    EXPECT_TRUE(out.instances.empty());
    ASSERT_TRUE(out.data);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        EXPECT_EQ(out.data.get()[y * kW + x], expected[r][y * kW + x]) << y << " " << x;
        EXPECT_EQ(out.data.get()[y * kW + x], PlainArgMax(scores, r + 1, kClasses, y, x));
      }
    }
  }
  // Each entry needs its own buffer; a shared one would show the same classes for both.
  EXPECT_NE(results[0].os_result->data.get(), results[1].os_result->data.get());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(AlgOsSemTest, RefusedOutputsFailWithTheirLineAndLeaveNoMatrices) {
  FloatTensor good({2, 3, 2, 2});
  FloatTensor too_many_classes({2, 255, 1, 2});
  struct Case {
    const char* label;
    std::vector<std::string> names;
    qvop_matrix_t matrix;
    int32_t type;
    std::string message;
  };
  // The number of outputs comes from the runner's names, so an empty name list is refused even
  // though a tensor is stored. The expected line of each case shows which check stopped it.
  const Case cases[] = {
      {"NoOutput", {}, good.get(), 0, "output num 0 != 1!\n"},
      {"TopNType", {"out"}, good.get(), 2, "output blob type 2 is not NetResultForward!\n"},
      // An unreadable range counts as no rows.
      {"NoRange", {"out"}, nullptr, 0, "batchsize 0 != output size 2\n"},
      {"ClassesDoNotFitABytes", {"out"}, too_many_classes.get(), 0, "get ArgMax data failed!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->output_names = c.names;
    const uint64_t before = SemBytesInUse();
    EXPECT_EQ(Segment(c.matrix, 2, c.type), -1);
    EXPECT_EQ(SemBytesInUse(), before);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.message}}));
    for (const item_alg_t& entry : results) {
      // A refused entry still has its result object, but no plane in it.
      ASSERT_TRUE(entry.os_result);
      EXPECT_FALSE(entry.os_result->data);
    }
  }
  // The three-row output for a batch of two.
  FloatTensor three({3, 3, 2, 2});
  // This relies on the last case above having left "out" as the output name. Surplus rows are
  // refused like missing ones, not ignored.
  EXPECT_EQ(Segment(three.get(), 2), -1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "batchsize 3 != output size 2\n"}}));
}

TEST(AlgOsSemRegistryTest, IsCreatedByName) {
  auto made = CreateOperatorInstance<AlgBASE>("AlgOSSEM", nullptr);
  // A failed creation is caught here too, because dynamic_cast of a null pointer gives null. The
  // test needs neither the fixture nor a shared resource.
  EXPECT_NE(dynamic_cast<AlgOSSEM*>(made.get()), nullptr);
}

}  // namespace alg_os_sem_test
