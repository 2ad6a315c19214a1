// Region-proposal handles: parameter checks, base anchors, work matrices
// and the processing call's dispatch.
#include "algutils/Proposal_common.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace proposal_common_test {

using algutils::Op;
using algutils::ProposalHandle;

const float kRatios[3] = {0.5f, 1.0f, 2.0f};
const float kScales[3] = {8.0f, 16.0f, 32.0f};

// Three ratios by three scales give 9 anchors, and a 2 x 2 bottom grid gives 9 * 4 = 36 proposals;
// the sizes expected in the tests are worked out from these values. The two arrays sit at
// namespace scope because the parameter block holds pointers to them.
qvivs_alg_utils_proposal_param_tag ProposalParam() {
  qvivs_alg_utils_proposal_param_tag p{};
  p.ratio_size = 3;
  p.scale_size = 3;
  p.ratio = kRatios;
  p.scale = kScales;
  p.feat_stride = 16;
  p.base_size = 16;
  p.min_size = 16;
  p.pre_nms_topn = 100;
  p.post_nms_topn = 10;
  p.nms_thresh = 0.7f;
  p.only_positive = 0;
  p.bottom_item_w = 2;
  p.bottom_item_h = 2;
  return p;
}

class ProposalTest : public ops_test::OpsTestOf<Op::Proposal> {
 protected:
  void TearDown() override {
    // Proposal handles go before the base fixture's own teardown, the reverse of the order in
    // which they were made on its handle.
    for (void* h : proposals_) QVIVS_ALG_Proposal_Destroy(h);
    ops_test::OpsTestOf<Op::Proposal>::TearDown();
  }
  // Creates on the fixture's handle unless `on` names another one. The fixture destroys the result
  // in TearDown, so a test must not do it too. A gtest ASSERT cannot sit in a function that
  // returns a value, so a failed creation comes back as null and has to be checked before a field
  // is read.
  ProposalHandle* Make(const qvivs_alg_utils_proposal_param_tag& p, void* on = nullptr) {
    void* h = nullptr;
    EXPECT_EQ(QVIVS_ALG_Proposal_Create(on != nullptr ? on : handle_, &h, p), 0) << LastMessage();
    if (h != nullptr) proposals_.push_back(h);
    return static_cast<ProposalHandle*>(h);
  }
  std::vector<void*> proposals_;
};

// Reads one row as its x1, y1, x2, y2 corners. The pointer is taken at column 0 and the four
// floats are read on from there.
std::array<float, 4> Anchor(ProposalHandle* h, int row) {
  QVOP_Matrix_Read(h->anchors);
  const int index[2] = {row, 0};
  const float* a = static_cast<const float*>(QVOP_Matrix_Ptr2(h->anchors, index));
  return {a[0], a[1], a[2], a[3]};
}

TEST_F(ProposalTest, BaseAnchorsAreExact) {
  ProposalHandle* h = Make(ProposalParam());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(QVOP_Matrix_Size(h->anchors, 0), 9);
  EXPECT_EQ(QVOP_Matrix_Size(h->anchors, 1), 4);
  // Corners are inclusive: x spans 99 + 84 + 1 = 184 = 23 * 8 and y spans 55 + 40 + 1 = 96 = 12 *
  // 8, where 23 x 12 is the 16 x 16 base reshaped to ratio 0.5 and rounded. The scale changes
  // fastest, so row = 3 * ratio index + scale index.
  EXPECT_EQ(Anchor(h, 0), (std::array<float, 4>{-84, -40, 99, 55}));
  EXPECT_EQ(Anchor(h, 1), (std::array<float, 4>{-176, -88, 191, 103}));
  EXPECT_EQ(Anchor(h, 2), (std::array<float, 4>{-360, -184, 375, 199}));
  EXPECT_EQ(Anchor(h, 3), (std::array<float, 4>{-56, -56, 71, 71}));      // ratio 1, scale 8
  EXPECT_EQ(Anchor(h, 4), (std::array<float, 4>{-120, -120, 135, 135}));  // ratio 1, scale 16
  // Every anchor is centred on (7.5, 7.5).
  for (int r = 0; r < 9; ++r) {
    // The corner sums are twice the centre, which avoids a division. Rows 5 to 8 have no literal
    // corners above, so this is their one check.
    const auto a = Anchor(h, r);
    EXPECT_EQ(a[0] + a[2], 15.0f) << r;
    EXPECT_EQ(a[1] + a[3], 15.0f) << r;
  }
}

TEST_F(ProposalTest, WorkMatricesAndMemorySize) {
  ProposalHandle* h = Make(ProposalParam());
  ASSERT_NE(h, nullptr);
  // 9 anchors at each of the 2 x 2 grid positions.
  EXPECT_EQ(QVOP_Matrix_Size(h->proposals, 0), 36);
  EXPECT_EQ(QVOP_Matrix_Size(h->proposals, 1), 5);
  EXPECT_EQ(QVOP_Matrix_Type(h->proposals), QVOP_MATRIX_32F);
  EXPECT_EQ(QVOP_Matrix_Size(h->keep_index, 0), 10);
  EXPECT_EQ(QVOP_Matrix_Type(h->keep_index), QVOP_MATRIX_32S);
  // In bytes: 3 ratios and 3 scales as floats (12 each), anchors 9 * 4 * 4 = 144, proposals 36 * 5
  // * 4 = 720, and 10 kept indices of 4 bytes.
  EXPECT_EQ(QVIVS_ALG_Proposal_GetMemSize(h), 12u + 12u + 144u + 720u + 40u);
  EXPECT_EQ(h->post_nms_topn, 10u);
  EXPECT_EQ(h->nms_thresh, 0.7f);
}

TEST_F(ProposalTest, ParameterChecksInOrder) {
  using P = qvivs_alg_utils_proposal_param_tag;
  const struct {
    // The lambdas capture nothing, so they convert to plain function pointers. The second case
    // breaks two parameters at once and expects the base size to be named, which pins the order of
    // the checks.
    void (*change)(P&);
    const char* condition;
  } cases[] = {
      {[](P& p) { p.base_size = 0; }, "proposal_param.base_size > 0"},
      {[](P& p) { p.base_size = 0, p.ratio_size = 0; }, "proposal_param.base_size > 0"},
      {[](P& p) { p.feat_stride = 0; }, "proposal_param.feat_stride > 0"},
      {[](P& p) { p.pre_nms_topn = 0; }, "proposal_param.pre_nms_topn > 0"},
      {[](P& p) { p.post_nms_topn = 0; }, "proposal_param.post_nms_topn > 0"},
      {[](P& p) { p.only_positive = 2; },
       "proposal_param.only_positive == 0 || proposal_param.only_positive == 1"},
      {[](P& p) { p.ratio_size = 0; }, "proposal_param.ratio_size > 0"},
      {[](P& p) { p.scale_size = 0; }, "proposal_param.scale_size > 0"},
      {[](P& p) { p.bottom_item_w = 0; }, "proposal_param.bottom_item_w > 0"},
      {[](P& p) { p.bottom_item_h = 0; }, "proposal_param.bottom_item_h > 0"},
  };
  for (const auto& c : cases) {
    P p = ProposalParam();
    c.change(p);
    // A marker that is never dereferenced: it must still be there after the refusal, showing that
    // a failed creation leaves the output pointer alone.
    void* h = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(QVIVS_ALG_Proposal_Create(handle_, &h, p), -2) << c.condition;
    EXPECT_EQ(h, reinterpret_cast<void*>(0x1));
    ExpectRefused("QVIVS_ALG_Proposal_Create", c.condition);
    // Without this the next case would also see this case's message.
    ClearLog();
  }
  EXPECT_EQ(QVIVS_ALG_Proposal_Destroy(nullptr), -2);
}

TEST_F(ProposalTest, CreateBindsTheOperation) {
  EXPECT_EQ(platform_->binding<Op::Proposal>(), nullptr);
  Make(ProposalParam());
  EXPECT_NE(platform_->binding<Op::Proposal>(), nullptr);
}

TEST_F(ProposalTest, ProcessHandsTheMatricesToTheKernel) {
  ProposalHandle* h = Make(ProposalParam());
  ASSERT_NE(h, nullptr);
  // The channel counts follow the 9 anchors: 2 * 9 = 18 scores and 4 * 9 = 36 deltas on the 2 x 2
  // grid. The region output has post_nms_topn = 10 rows.
  void* score = Matrix({1, 18, 2, 2}, QVOP_MATRIX_32F);
  void* delta = Matrix({1, 36, 2, 2}, QVOP_MATRIX_32F);
  void* info = Matrix({1, 3}, QVOP_MATRIX_32F);
  void* roi = Matrix({10, 5}, QVOP_MATRIX_32F);
  void* top_score = Matrix({10, 1}, QVOP_MATRIX_32F);
  ASSERT_EQ(QVIVS_ALG_Proposal_Process(handle_, h, score, delta, info, roi, top_score), 0);
  ASSERT_EQ(ops_test::Calls<Op::Proposal>().size(), 1u);
  // The caller's arguments come first, then the three matrices owned by the proposal handle. The
  // casts to void* make the tuple's types those of the recorded call.
  EXPECT_EQ(ops_test::Calls<Op::Proposal>()[0],
            std::make_tuple(static_cast<void*>(h), score, delta, info, roi, top_score,
                            static_cast<void*>(h->anchors), static_cast<void*>(h->keep_index),
                            static_cast<void*>(h->proposals)));
  // No score output is allowed; a missing region output is not.
  EXPECT_EQ(QVIVS_ALG_Proposal_Process(handle_, h, score, delta, info, roi, nullptr), 0);
  // Element 5 of the second recorded call is the score output, handed on as null.
  EXPECT_EQ(std::get<5>(ops_test::Calls<Op::Proposal>()[1]), nullptr);
  const struct {
    void* proposal;
    void* a;
    void* b;
    void* c;
    void* roi;
    const char* condition;
  } refused[] = {{nullptr, score, delta, info, roi, "proposal_handle != NULL"},
                 {h, nullptr, delta, info, roi, "bottom_score != NULL"},
                 {h, score, nullptr, info, roi, "bottom_anchor != NULL"},
                 {h, score, delta, nullptr, roi, "bottom_im_info != NULL"},
                 {h, score, delta, info, nullptr, "top_roi != NULL"}};
  // Each row has one null among the required arguments. The score output is null in all of them,
  // which is allowed and so cannot be the cause of a refusal.
  for (const auto& r : refused) {
    ClearLog();
    EXPECT_EQ(QVIVS_ALG_Proposal_Process(handle_, r.proposal, r.a, r.b, r.c, r.roi, nullptr), -2);
    ExpectRefused("QVIVS_ALG_Proposal_Process", r.condition);
  }
  // Still the two successful calls: none of the refused ones reached the kernel.
  EXPECT_EQ(ops_test::Calls<Op::Proposal>().size(), 2u);
}

TEST_F(ProposalTest, ProcessReportsTheAnsweringUnitOrFails) {
  const qvop_nnx_platform_config_t config = algutils_test::MakeConfig({39, 0, 0, 0, 0});
  AlgUtilsPlatform* soc = Create(Param(&config, "proposal_units"));
  ASSERT_NE(soc, nullptr);
  ProposalHandle* h = Make(ProposalParam(), static_cast<IAlgUtils*>(soc));
  ASSERT_NE(h, nullptr);
  // One small matrix stands in for all the arguments, as the call is accepted whatever the shapes.
  void* m = Matrix({2, 2}, QVOP_MATRIX_32F);
  ASSERT_EQ(soc->prefer_accunit_type(Info(Op::Proposal).id, 1), 0);
  ASSERT_EQ(soc->set_return_unit_type(1), 0);
  // With unit reporting switched on, success returns the preferred unit's type, 1, instead of 0.
  EXPECT_EQ(QVIVS_ALG_Proposal_Process(static_cast<IAlgUtils*>(soc), h, m, m, m, m, nullptr), 1);

  ops_test::SetResult<Op::Proposal>(-1);
  ClearLog();
  // The proposal handle was created on `soc` but is processed here through the fixture's handle.
  // The kernel's -1 becomes the call's result, with a single log line.
  EXPECT_EQ(QVIVS_ALG_Proposal_Process(handle_, h, m, m, m, m, nullptr), -1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "Proposal");
  EXPECT_EQ(lines[0].message, "TRYALL_ACCUnit_CALL failed.\n");
}

TEST_F(ProposalTest, ProcessOnAHandleWithoutProposalsBindsOnDemand) {
  ProposalHandle* h = Make(ProposalParam());
  const qvop_nnx_platform_config_t config = algutils_test::MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* fresh = Create(Param(&config, "never_bound"));
  ASSERT_NE(fresh, nullptr);
  // The precondition of this test: creating `h` bound the operation on the fixture's platform, not
  // on this one, so the call below has to bind it itself.
  ASSERT_EQ(fresh->binding<Op::Proposal>(), nullptr);
  void* m = Matrix({2, 2}, QVOP_MATRIX_32F);
  EXPECT_EQ(QVIVS_ALG_Proposal_Process(static_cast<IAlgUtils*>(fresh), h, m, m, m, m, nullptr), 0);
  EXPECT_EQ(ops_test::Calls<Op::Proposal>().size(), 1u);
}

}  // namespace proposal_common_test
