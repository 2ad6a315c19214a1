// Checks and dispatch of the affine warp, the perspective transform, the
// transform estimation and the pyramidal optical flow.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace ops_test {
namespace {

// Drives four geometry entry points with table rows that alter an otherwise valid call, and pins
// either the text of the check that refuses it or the fact that the kernel is reached. A table
// loop builds fresh valid arguments for a row, lets the row's function alter them, clears the log
// and the recorded calls, makes the call and hands the result to ExpectOutcome. The kernels of the
// four operations record their arguments, so a dispatched call can be compared with what was
// passed in. Those records are static state shared between rows, so they must be emptied before
// the next call.
class GeometryTest : public OpsTestOf<Op::WarpAffine, Op::PerspectiveTransform,
                                      Op::EstimateTransform, Op::OpticalFlowPyrLK> {};

// ---- WarpAffine -------------------------------------------------------------

struct WarpCall {
  void* handle;
  // The vectors own the lists but not the matrices in them, which the fixture destroys in
  // TearDown.
  std::vector<void*> src, M, dst;
  // The three list pointers are kept apart from the vectors so that a row can pass a null list
  // while the vector still holds its matrix.
  void* const* src_list;
  void* const* M_list;
  void** dst_list;
  uint32_t num;
  qvivs_alg_utils_warp_param_tag ctrl;
  // Points at `ctrl` of the same object, so it has to be set again once the struct sits in its
  // final place.
  const qvivs_alg_utils_warp_param_tag* ctrl_ptr;
};

struct WarpRow {
  const char* title;
  // Receives the fixture as well as the call, because rows that need another matrix build it there
  // and so leave its destruction to TearDown.
  std::function<void(GeometryTest&, WarpCall&)> change;
  const char* failed;  // the failed check, or null: dispatched
};

class WarpAffineTest : public GeometryTest {
 public:
  // Builds a call that passes the checks once Lists() has run on it. The list pointers are still
  // null here, so calling without Lists() would be refused at "src != NULL".
  WarpCall Valid() {
    WarpCall c{};
    c.handle = handle_;
    c.src = {Matrix({8, 8}, QVOP_MATRIX_8U)};
    c.M = {Matrix({2, 3}, QVOP_MATRIX_32F)};
    // The destination is 6 x 10 while the source is 8 x 8: the two must share a type but not a
    // size.
    c.dst = {Matrix({6, 10}, QVOP_MATRIX_8U)};
    c.num = 1;
    c.ctrl_ptr = &c.ctrl;
    return c;
  }
  int Call(WarpCall& c) {
    // Lists may have been replaced; point at the vectors unless a row cleared them.
    return QVIVS_ALG_Utils_WarpAffine(c.handle, c.src_list, c.num, c.M_list, c.dst_list,
                                      c.ctrl_ptr);
  }
};

// Must run on the caller's own object and again after a vector is replaced or grown, since the
// pointers are into the vectors' storage.
void Lists(WarpCall& c) {
  c.src_list = c.src.data();
  c.M_list = c.M.data();
  c.dst_list = c.dst.data();
}

TEST_F(WarpAffineTest, ChecksInOrder) {
  using T = GeometryTest;
  // The expected text identifies the check, so a row also pins its place in the order when its
  // call would fail a later check too. With num 1025 the lists still hold one entry, so the count
  // has to be refused before the items are read.
  const WarpRow rows[] = {
      {"valid", [](T&, WarpCall&) {}, nullptr},
      {"no handle", [](T&, WarpCall& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no src", [](T&, WarpCall& c) { c.src_list = nullptr; }, "src != NULL"},
      {"no M", [](T&, WarpCall& c) { c.M_list = nullptr; }, "M != NULL"},
      {"no dst", [](T&, WarpCall& c) { c.dst_list = nullptr; }, "dst != NULL"},
      {"num 0", [](T&, WarpCall& c) { c.num = 0; }, "num > 0 && num <= 1024"},
      {"num 1025", [](T&, WarpCall& c) { c.num = 1025; }, "num > 0 && num <= 1024"},
      {"no ctrl", [](T&, WarpCall& c) { c.ctrl_ptr = nullptr; }, "ctrl != NULL"},
      {"border 2", [](T&, WarpCall& c) { c.ctrl.borderType = 2; },
       "ctrl->borderType >= QVIVS_ALG_UTILS_BORDER_CONSTANT && ctrl->borderType <= "
       "QVIVS_ALG_UTILS_BORDER_REPLICATE"},
      {"border replicate", [](T&, WarpCall& c) { c.ctrl.borderType = 1; }, nullptr},
      {"another interpolation", [](T&, WarpCall& c) { c.ctrl.flags = 1; },
       "(ctrl->flags & QVIVS_ALG_UTILS_WARP_INTER_MASK) == QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR"},
      {"inverse map alone", [](T&, WarpCall& c) { c.ctrl.flags = 0x10; }, nullptr},
      {"inverse map with 3x4", [](T&, WarpCall& c) { c.ctrl.flags = 0x30; },
       "(ctrl->flags & QVIVS_ALG_UTILS_WARP_INVERSE_MAP) == 0"},
      {"3x4 flag with 2x3 M", [](T&, WarpCall& c) { c.ctrl.flags = 0x20; },
       "QVOP_Matrix_Rows(M[i]) == 3"},
      {"3x4 flag with 3x4 M",
       [](T& t, WarpCall& c) {
         // With flag 0x20 the expected shape of M changes from 2 x 3 to 3 x 4; this row also shows
         // that the larger shape may be 64F.
         c.ctrl.flags = 0x20;
         c.M = {t.Matrix({3, 4}, QVOP_MATRIX_64F)};
       },
       nullptr},
      {"3x4 flag with 3x3 M",
       [](T& t, WarpCall& c) {
         // Three rows satisfy the flag's row check, so the refusal comes from the column check, 3
         // instead of 4.
         c.ctrl.flags = 0x20;
         c.M = {t.Matrix({3, 3}, QVOP_MATRIX_32F)};
       },
       "QVOP_Matrix_Cols(M[i]) == 4"},
      {"reserved word", [](T&, WarpCall& c) { c.ctrl.reserved[5] = 1; }, "ctrl->reserved[i] == 0"},
      {"src not a matrix", [](T&, WarpCall& c) { c.src = {NotAMatrix()}; },
       "QVOP_Matrix_Is_Valid(src[i])"},
      {"M not a matrix", [](T&, WarpCall& c) { c.M = {nullptr}; }, "QVOP_Matrix_Is_Valid(M[i])"},
      {"dst not a matrix", [](T&, WarpCall& c) { c.dst = {nullptr}; },
       "QVOP_Matrix_Is_Valid(dst[i])"},
      {"second item invalid after a whole valid first",
       [](T& t, WarpCall& c) {
         // The count and the three lists grow together, and only M of item 1 is bad. No kernel
         // call may be recorded, so the items are checked as a whole before dispatch and the valid
         // first one is not run alone.
         c.num = 2;
         c.src.push_back(t.Matrix({8, 8}, QVOP_MATRIX_8U));
         c.M.push_back(nullptr);
         c.dst.push_back(t.Matrix({8, 8}, QVOP_MATRIX_8U));
       },
       "QVOP_Matrix_Is_Valid(M[i])"},
      {"src 3-D",
       [](T& t, WarpCall& c) {
         // The last two sizes equal those of the valid source, which leaves the extra dimension as
         // the reason for the refusal.
         c.src = {t.Matrix({2, 8, 8}, QVOP_MATRIX_8U)};
       },
       "QVOP_Matrix_Ndims(src[i]) == 2"},
      {"M 1-D", [](T& t, WarpCall& c) { c.M = {t.Matrix({6}, QVOP_MATRIX_32F)}; },
       "QVOP_Matrix_Ndims(M[i]) == 2"},
      {"dst 1-D", [](T& t, WarpCall& c) { c.dst = {t.Matrix({6}, QVOP_MATRIX_8U)}; },
       "QVOP_Matrix_Ndims(dst[i]) == 2"},
      {"dst of another type",
       [](T& t, WarpCall& c) {
         c.dst = {t.Matrix({8, 8}, QVOP_MATRIX_16U)};
       },
       "QVOP_Matrix_Type(src[i]) == QVOP_Matrix_Type(dst[i])"},
      {"M 3x3",
       [](T& t, WarpCall& c) {
         // The same 3 x 3 matrix as in the flagged row, but without the flag it already fails on
         // the row count, 3 instead of 2.
         c.M = {t.Matrix({3, 3}, QVOP_MATRIX_32F)};
       },
       "QVOP_Matrix_Rows(M[i]) == 2"},
      {"M 2x4",
       [](T& t, WarpCall& c) {
         // Two rows pass, so the check of the columns is the one reached, 4 instead of 3.
         c.M = {t.Matrix({2, 4}, QVOP_MATRIX_32F)};
       },
       "QVOP_Matrix_Cols(M[i]) == 3"},
      {"M of 32S",
       [](T& t, WarpCall& c) {
         // The shape is right at 2 x 3, so only the integer element type is left to refuse.
         c.M = {t.Matrix({2, 3}, QVOP_MATRIX_32S)};
       },
       "QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_32FC1 || QVOP_Matrix_Type(M[i]) == "
       "QVOP_MATRIX_64FC1"},
      {"M of 64F",
       [](T& t, WarpCall& c) {
         c.M = {t.Matrix({2, 3}, QVOP_MATRIX_64F)};
       },
       nullptr},
      {"src with an active sub-range",
       [](T&, WarpCall& c) { ASSERT_EQ(QVOP_Matrix_SetActiveRange(c.src[0], 1, 0, 7), 0); },
       "Matrix_Has_Active((qvop_matrix_t *)src, num) == false"},
      {"dst with an active sub-range",
       [](T&, WarpCall& c) { ASSERT_EQ(QVOP_Matrix_SetActiveRange(c.dst[0], 0, 1, 5), 0); },
       "Matrix_Has_Active((qvop_matrix_t *)dst, num) == false"},
  };
  // The lists are set before the row's change so that a row can null one of them. Afterwards a
  // null pointer means "pass null" and any other one is refreshed.
  for (const WarpRow& row : rows) {
    SCOPED_TRACE(row.title);
    WarpCall c = Valid();
    Lists(c);
    // A failed ASSERT_EQ inside a row's function returns from that function alone, so the loop
    // would still go on to make the call.
    row.change(*this, c);
    // The change may have assigned or grown a vector and so moved its storage, which would leave
    // the pointer from Lists() dangling. A null set by the row is kept.
    if (c.src_list != nullptr) c.src_list = c.src.data();
    if (c.M_list != nullptr) c.M_list = c.M.data();
    if (c.dst_list != nullptr) c.dst_list = c.dst.data();
    // Valid() stored the address of its local's `ctrl`, which is this object's only if the return
    // was made without a move; setting it again makes the kernel and the checks see the row's
    // settings.
    if (c.ctrl_ptr != nullptr) c.ctrl_ptr = &c.ctrl;
    // Cleared after the change, so that anything logged while building the row's matrices cannot
    // be taken for the outcome of the call.
    ClearLog();
    // ExpectOutcome wants exactly one recorded call for a pass and none for a refusal, so calls
    // left by an earlier row would break both.
    Capture<Op::WarpAffine>::calls.clear();
    const int result = Call(c);
    ExpectOutcome<Op::WarpAffine>(result, row.failed, "QVIVS_ALG_Utils_WarpAffine");
  }
}

TEST_F(WarpAffineTest, PassesTheArgumentsUnchanged) {
  WarpCall c = Valid();
  Lists(c);
  c.ctrl_ptr = &c.ctrl;
  ASSERT_EQ(Call(c), 0);
  // This has to stop the test on failure, because the next line indexes the first recorded call.
  ASSERT_EQ(Capture<Op::WarpAffine>::calls.size(), 1u);
  const auto& args = Capture<Op::WarpAffine>::calls[0];
  // Compares the address of the list, not its contents, so a copied list would fail. The handle is
  // not among the recorded arguments, which start at src.
  EXPECT_EQ(std::get<0>(args), c.src.data());
  EXPECT_EQ(std::get<1>(args), 1u);
  EXPECT_EQ(std::get<2>(args), c.M.data());
  EXPECT_EQ(std::get<3>(args), c.dst.data());
  EXPECT_EQ(std::get<4>(args), &c.ctrl);
}

TEST_F(WarpAffineTest, RefusingKernelGivesMinusOne) {
  WarpCall c = Valid();
  Lists(c);
  c.ctrl_ptr = &c.ctrl;
  // Any result set here must be in place before the call. The kernel's 3 is not handed on: the
  // caller gets -1, distinct from the -2 of a failed check.
  Capture<Op::WarpAffine>::result = 3;
  EXPECT_EQ(Call(c), -1);
  EXPECT_EQ(LastMessage(), "TRYALL_ACCUnit_CALL failed.\n");
}

TEST_F(WarpAffineTest, SilentBelowTheErrorLevel) {
  // The failed check is logged as an error, so a threshold of fatal drops the line while the
  // return value stays -2.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  WarpCall c = Valid();
  Lists(c);
  // Nulled after Lists() has filled the three lists, so the earlier null checks pass and ctrl is
  // what gets refused.
  c.ctrl_ptr = nullptr;
  EXPECT_EQ(Call(c), -2);
  EXPECT_TRUE(Messages().empty());
}

// ---- PerspectiveTransform ---------------------------------------------------

struct PerspectiveCall {
  void* handle;
  std::vector<void*> src, M, dst;
  // Flags are enough here because the list pointers are taken from the vectors at the call itself,
  // so none can go stale when a row replaces a vector.
  bool no_src, no_M, no_dst;
  uint32_t num;
};

struct PerspectiveRow {
  const char* title;
  std::function<void(GeometryTest&, PerspectiveCall&)> change;
  // Null means the call must reach the kernel; otherwise this is the condition text expected in
  // the last log line.
  const char* failed;
};

TEST_F(GeometryTest, PerspectiveTransformChecksInOrder) {
  using T = GeometryTest;
  using C = PerspectiveCall;
  // 32F and 64F types with a channel count of their own; the channels of a point matrix are the
  // coordinates of one point.
  constexpr int k32FC3 = QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_32F, 3);
  constexpr int k64FC2 = QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_64F, 2);
  // The shape rule ties channels to M: source channels + 1 must equal its columns and destination
  // channels + 1 its rows. The default 32FC2 points on both sides give 3 and 3, hence the 3 x 3
  // matrix.
  const PerspectiveRow rows[] = {
      {"32FC2 points with 3x3", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no src", [](T&, C& c) { c.no_src = true; }, "src != NULL"},
      {"num 0", [](T&, C& c) { c.num = 0; }, "num > 0 && num <= 1024"},
      {"no M", [](T&, C& c) { c.no_M = true; }, "M != NULL"},
      {"no dst", [](T&, C& c) { c.no_dst = true; }, "dst != NULL"},
      {"src invalid", [](T&, C& c) { c.src = {NotAMatrix()}; }, "QVOP_Matrix_Is_Valid(src[i])"},
      {"dst invalid", [](T&, C& c) { c.dst = {nullptr}; }, "QVOP_Matrix_Is_Valid(dst[i])"},
      {"M invalid", [](T&, C& c) { c.M = {nullptr}; }, "QVOP_Matrix_Is_Valid(M[i])"},
      {"M 3-D",
       [](T& t, C& c) {
         // Holds the same nine values as the valid matrix, but in three dimensions.
         c.M = {t.Matrix({1, 3, 3}, QVOP_MATRIX_32F)};
       },
       "QVOP_Matrix_Ndims(M[i]) == 2"},
      {"M of 32S",
       [](T& t, C& c) {
         c.M = {t.Matrix({3, 3}, QVOP_MATRIX_32S)};
       },
       "QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_32F || QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_64F"},
      {"M of 64F",
       [](T& t, C& c) {
         c.M = {t.Matrix({3, 3}, QVOP_MATRIX_64F)};
       },
       nullptr},
      {"32F points into 64F points", [](T& t, C& c) { c.dst = {t.Matrix({10}, k64FC2)}; },
       "QVOP_MATRIX_TYPE_BASE(src_type) == QVOP_MATRIX_TYPE_BASE(dst_type)"},
      {"64F points",
       [](T& t, C& c) {
         // M stays 32F while both point lists become 64F, so the points need to agree with each
         // other in base type but not with M.
         c.src = {t.Matrix({10}, k64FC2)};
         c.dst = {t.Matrix({10}, k64FC2)};
       },
       nullptr},
      {"integer points",
       [](T& t, C& c) {
         // Both sides change, otherwise the earlier check that the base types are equal would
         // refuse the row first.
         c.src = {t.Matrix({10}, QVOP_MATRIX_32SC2)};
         c.dst = {t.Matrix({10}, QVOP_MATRIX_32SC2)};
       },
       "QVOP_MATRIX_TYPE_BASE(src_type) == QVOP_MATRIX_32F || QVOP_MATRIX_TYPE_BASE(src_type) == "
       "QVOP_MATRIX_64F"},
      {"32FC1 points", [](T& t, C& c) { c.src = {t.Matrix({10}, QVOP_MATRIX_32F)}; },
       "QVOP_MATRIX_TYPE_CHANNEL(src_type) >= 2"},
      {"32FC1 destination", [](T& t, C& c) { c.dst = {t.Matrix({10}, QVOP_MATRIX_32F)}; },
       "QVOP_MATRIX_TYPE_CHANNEL(dst_type) >= 2"},
      {"32FC3 into 32FC2 with 3x4",
       [](T& t, C& c) {
         // Three source channels need 3 + 1 = 4 columns and the two destination channels 2 + 1 = 3
         // rows, so 3 x 4 fits.
         c.src = {t.Matrix({10}, k32FC3)};
         c.M = {t.Matrix({3, 4}, QVOP_MATRIX_32F)};
       },
       nullptr},
      {"32FC3 into 32FC2 with 3x3", [](T& t, C& c) { c.src = {t.Matrix({10}, k32FC3)}; },
       "(QVOP_MATRIX_TYPE_CHANNEL(src_type) + 1) == QVOP_Matrix_Cols(M[i])"},
      {"32FC2 into 32FC3 with 3x3", [](T& t, C& c) { c.dst = {t.Matrix({10}, k32FC3)}; },
       "(QVOP_MATRIX_TYPE_CHANNEL(dst_type) + 1) == QVOP_Matrix_Rows(M[i])"},
      {"dimension counts differ",
       [](T& t, C& c) {
         // 2 x 5 is still ten points, as in the source, so the refusal rests on the number of
         // dimensions and not on the count of points.
         c.dst = {t.Matrix({2, 5}, QVOP_MATRIX_32FC2)};
       },
       "QVOP_Matrix_Ndims(src[i]) == QVOP_Matrix_Ndims(dst[i])"},
      {"sizes differ in the last dimension",
       [](T& t, C& c) {
         // The first sizes agree at 2 and the second differ, 5 against 6, so the comparison has to
         // go on past dimension 0.
         c.src = {t.Matrix({2, 5}, QVOP_MATRIX_32FC2)};
         c.dst = {t.Matrix({2, 6}, QVOP_MATRIX_32FC2)};
       },
       "QVOP_Matrix_Size(src[i], j) == QVOP_Matrix_Size(dst[i], j)"},
  };
  for (const PerspectiveRow& row : rows) {
    SCOPED_TRACE(row.title);
    // Value initialisation leaves the three `no_` flags false, so a row has to ask for a null
    // list.
    C c{};
    c.handle = handle_;
    c.num = 1;
    c.src = {Matrix({10}, QVOP_MATRIX_32FC2)};
    c.dst = {Matrix({10}, QVOP_MATRIX_32FC2)};
    c.M = {Matrix({3, 3}, QVOP_MATRIX_32F)};
    row.change(*this, c);
    ClearLog();
    Capture<Op::PerspectiveTransform>::calls.clear();
    // The list addresses are taken after the row's change and therefore match the vectors as they
    // now stand.
    const int result = QVIVS_ALG_Utils_PerspectiveTransform(
        c.handle, c.no_src ? nullptr : c.src.data(), c.num, c.no_M ? nullptr : c.M.data(),
        c.no_dst ? nullptr : c.dst.data());
    ExpectOutcome<Op::PerspectiveTransform>(result, row.failed,
                                            "QVIVS_ALG_Utils_PerspectiveTransform");
    // ExpectOutcome reports a missing call without stopping the test, so the emptiness test guards
    // the index below.
    if (row.failed == nullptr && !Capture<Op::PerspectiveTransform>::calls.empty()) {
      const auto& args = Capture<Op::PerspectiveTransform>::calls[0];
      EXPECT_EQ(std::get<0>(args), c.src.data());
      EXPECT_EQ(std::get<2>(args), c.M.data());
      EXPECT_EQ(std::get<3>(args), c.dst.data());
    }
  }
}

// ---- EstimateTransform ------------------------------------------------------

struct EstimateCall {
  void* handle;
  void* src;
  void* dst;
  // Optional: stays null unless a row sets it, and is checked for validity and shape only when
  // given.
  void* mask;
  void* M;
  qvivs_alg_utils_estimate_transform_param_tag param;
  bool no_param;
};

struct EstimateRow {
  const char* title;
  std::function<void(GeometryTest&, EstimateCall&)> change;
  const char* failed;
};

TEST_F(GeometryTest, EstimateTransformChecksInOrder) {
  using T = GeometryTest;
  using C = EstimateCall;
  // The defaults are type 0 and method 0, which the rows treat as a homography without RANSAC and
  // which need a 3 x 3 M. Types 1 and 2 need 2 x 3.
  const EstimateRow rows[] = {
      {"homography", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no src", [](T&, C& c) { c.src = nullptr; }, "src != NULL"},
      {"no dst", [](T&, C& c) { c.dst = nullptr; }, "dst != NULL"},
      {"no M", [](T&, C& c) { c.M = nullptr; }, "M != NULL"},
      {"no param", [](T&, C& c) { c.no_param = true; }, "param != NULL"},
      {"type 3", [](T&, C& c) { c.param.type = 3; },
       "param->type < QVIVS_ALG_UTILS_TRANSFORM_TYPE_NUM"},
      {"method 2", [](T&, C& c) { c.param.method = 2; },
       "param->method <= QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC"},
      {"negative type", [](T&, C& c) { c.param.type = -1; }, "param->type >= 0"},
      {"negative method", [](T&, C& c) { c.param.method = -3; }, "param->method >= 0"},
      {"affine without RANSAC ignores its settings",
       [](T& t, C& c) {
         // A confidence of 1.5 and -4 iterations would be refused with method 1; with method 0
         // they must pass unread. M becomes 2 x 3 because the affine type asks for two rows.
         c.param.type = 1;
         c.param.confidence = 1.5f;
         c.param.maxIters = -4;
         c.M = t.Matrix({2, 3}, QVOP_MATRIX_32F);
       },
       nullptr},
      {"RANSAC threshold below 0",
       [](T&, C& c) {
         c.param.method = 1;
         c.param.ransacReprojThreshold = -0.5f;
       },
       "param->ransacReprojThreshold >= 0.0f"},
      {"RANSAC confidence 1",
       [](T&, C& c) {
         // The range is half open: the default 0.99 passes and exactly 1 is refused.
         c.param.method = 1;
         c.param.confidence = 1.0f;
       },
       "param->confidence >= 0 && param->confidence < 1.0f"},
      {"RANSAC iterations below 0",
       [](T&, C& c) {
         c.param.method = 1;
         c.param.maxIters = -1;
       },
       "param->maxIters >= 0"},
      {"RANSAC", [](T&, C& c) { c.param.method = 1; }, nullptr},
      {"src invalid", [](T&, C& c) { c.src = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(src)"},
      {"dst invalid", [](T&, C& c) { c.dst = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(dst)"},
      {"M invalid", [](T&, C& c) { c.M = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(M)"},
      {"mask invalid", [](T&, C& c) { c.mask = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(mask)"},
      {"mask of the points' shape", [](T& t, C& c) { c.mask = t.Matrix({20}, QVOP_MATRIX_8U); },
       nullptr},
      {"dst of other dimensions",
       [](T& t, C& c) {
         // 4 x 5 keeps the 20 elements of the source, so only the number of dimensions can be at
         // fault.
         c.dst = t.Matrix({4, 5}, QVOP_MATRIX_32FC2);
       },
       "QVOP_Matrix_Ndims(dst) == ndims"},
      {"mask of other dimensions",
       [](T& t, C& c) {
         c.mask = t.Matrix({4, 5}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Ndims(mask) == ndims"},
      {"dst of another size", [](T& t, C& c) { c.dst = t.Matrix({21}, QVOP_MATRIX_32FC2); },
       "QVOP_Matrix_Size(dst, i) == dim_size"},
      {"mask of another size", [](T& t, C& c) { c.mask = t.Matrix({19}, QVOP_MATRIX_8U); },
       "QVOP_Matrix_Size(mask, i) == dim_size"},
      {"src of 32FC1",
       [](T& t, C& c) {
         // Both sides become single-channel, and the expected text names src because its type is
         // checked before that of dst.
         c.src = t.Matrix({20}, QVOP_MATRIX_32F);
         c.dst = t.Matrix({20}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Type(src) == QVOP_MATRIX_32FC2"},
      {"dst of 32SC2", [](T& t, C& c) { c.dst = t.Matrix({20}, QVOP_MATRIX_32SC2); },
       "QVOP_Matrix_Type(dst) == QVOP_MATRIX_32FC2"},
      {"partial affine without RANSAC",
       [](T& t, C& c) {
         // M already has the 2 x 3 shape this type needs, which leaves the missing RANSAC method
         // as the reason for the refusal.
         c.param.type = 2;
         c.M = t.Matrix({2, 3}, QVOP_MATRIX_32F);
       },
       "param->method == QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC"},
      {"partial affine with RANSAC",
       [](T& t, C& c) {
         c.param.type = 2;
         c.param.method = 1;
         c.M = t.Matrix({2, 3}, QVOP_MATRIX_64F);
       },
       nullptr},
      {"M 1-D", [](T& t, C& c) { c.M = t.Matrix({9}, QVOP_MATRIX_32F); },
       "QVOP_Matrix_Ndims(M) == 2"},
      {"M of 32S",
       [](T& t, C& c) {
         c.M = t.Matrix({3, 3}, QVOP_MATRIX_32S);
       },
       "QVOP_Matrix_Type(M) == QVOP_MATRIX_32F || QVOP_Matrix_Type(M) == QVOP_MATRIX_64F"},
      {"homography into 2x3",
       [](T& t, C& c) {
         c.M = t.Matrix({2, 3}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Rows(M) == 3"},
      {"affine into 3x3", [](T&, C& c) { c.param.type = 1; }, "QVOP_Matrix_Rows(M) == 2"},
      {"homography into 3x4",
       [](T& t, C& c) {
         // The three rows pass and the fourth column does not, so the column check is reached.
         c.M = t.Matrix({3, 4}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Cols(M) == 3"},
  };
  for (const EstimateRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c{};
    c.handle = handle_;
    c.src = Matrix({20}, QVOP_MATRIX_32FC2);
    c.dst = Matrix({20}, QVOP_MATRIX_32FC2);
    c.M = Matrix({3, 3}, QVOP_MATRIX_32F);
    // These settings satisfy the RANSAC checks although the default method ignores them, so a row
    // can switch to method 1 and spoil a single one.
    c.param.confidence = 0.99f;
    c.param.ransacReprojThreshold = 3.0f;
    c.param.maxIters = 2000;
    row.change(*this, c);
    ClearLog();
    Capture<Op::EstimateTransform>::calls.clear();
    const int result = QVIVS_ALG_Utils_EstimateTransform(c.handle, c.src, c.dst, c.mask, c.M,
                                                         c.no_param ? nullptr : &c.param);
    ExpectOutcome<Op::EstimateTransform>(result, row.failed, "QVIVS_ALG_Utils_EstimateTransform");
    if (row.failed == nullptr && !Capture<Op::EstimateTransform>::calls.empty()) {
      const auto& args = Capture<Op::EstimateTransform>::calls[0];
      // Compares the whole tuple by address, so a mask left null must reach the kernel as null and
      // param must be the caller's own struct.
      EXPECT_EQ(args,
                std::make_tuple(
                    c.src, c.dst, c.mask, c.M,
                    static_cast<const qvivs_alg_utils_estimate_transform_param_tag*>(&c.param)));
    }
  }
}

// ---- OpticalFlowPyrLK -------------------------------------------------------

struct FlowCall {
  void* handle;
  // The index is the pyramid level; entry 0 is the full image and the others exist only after
  // Pyramid().
  std::vector<void*> prev, next;
  bool no_prev, no_next;
  void* prev_pts;
  void* next_pts;
  void* status;
  // May stay null, unlike next_pts, whose null fails the validity check.
  void* err;
  qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl;
  bool no_ctrl;
};

struct FlowRow {
  const char* title;
  std::function<void(GeometryTest&, FlowCall&)> change;
  const char* failed;
};

// Gives both lists the levels of a 100 x 60 pyramid up to maxLevel 2.
void Pyramid(GeometryTest& t, FlowCall& c) {
  // Appends to lists that must hold level 0 alone, so levels 1 and 2 land at indexes 1 and 2.
  c.ctrl.pyramidGiven = 1;
  c.ctrl.maxLevel = 2;
  // Sizes are rows then columns. A level times 1 << level must give level 0 exactly: 50 * 2 and 25
  // * 4 are 100, 30 * 2 and 15 * 4 are 60.
  c.prev.push_back(t.Matrix({30, 50}, QVOP_MATRIX_8U));
  c.prev.push_back(t.Matrix({15, 25}, QVOP_MATRIX_8U));
  c.next.push_back(t.Matrix({30, 50}, QVOP_MATRIX_8U));
  c.next.push_back(t.Matrix({15, 25}, QVOP_MATRIX_8U));
}

TEST_F(GeometryTest, OpticalFlowPyrLKChecksInOrder) {
  using T = GeometryTest;
  using C = FlowCall;
  // In the default call maxLevel is 2 but pyramidGiven is 0 and the lists have one entry, so the
  // entries above level 0 must not be read.
  const FlowRow rows[] = {
      {"level-0 images", [](T&, C&) {}, nullptr},
      {"no handle", [](T&, C& c) { c.handle = nullptr; }, "handle != NULL"},
      {"no prev_img", [](T&, C& c) { c.no_prev = true; }, "prev_img != NULL"},
      {"no next_img", [](T&, C& c) { c.no_next = true; }, "next_img != NULL"},
      {"no prev_pts", [](T&, C& c) { c.prev_pts = nullptr; }, "prev_pts != NULL"},
      {"no status", [](T&, C& c) { c.status = nullptr; }, "status != NULL"},
      {"no ctrl", [](T&, C& c) { c.no_ctrl = true; }, "ctrl != NULL"},
      {"even window", [](T&, C& c) { c.ctrl.winSizeX = 4; },
       "ctrl->winSizeX >= 3 && ctrl->winSizeY >= 3 && (ctrl->winSizeX % 2) && (ctrl->winSizeY % "
       "2)"},
      {"window of 1", [](T&, C& c) { c.ctrl.winSizeY = 1; },
       "ctrl->winSizeX >= 3 && ctrl->winSizeY >= 3 && (ctrl->winSizeX % 2) && (ctrl->winSizeY % "
       "2)"},
      {"level 6", [](T&, C& c) { c.ctrl.maxLevel = 6; },
       "ctrl->maxLevel >= 0 && ctrl->maxLevel <= 5"},
      {"flags", [](T&, C& c) { c.ctrl.flags = 1; }, "ctrl->flags == 0"},
      {"prev invalid", [](T&, C& c) { c.prev[0] = NotAMatrix(); },
       "QVOP_Matrix_Is_Valid(*prev_img)"},
      {"next invalid", [](T&, C& c) { c.next[0] = nullptr; }, "QVOP_Matrix_Is_Valid(*next_img)"},
      {"prev of 16U",
       [](T& t, C& c) {
         c.prev[0] = t.Matrix({60, 100}, QVOP_MATRIX_16U);
       },
       "QVOP_Matrix_Type(*prev_img) == QVOP_MATRIX_8U"},
      {"next 3-D",
       [](T& t, C& c) {
         c.next[0] = t.Matrix({1, 60, 100}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Ndims(*next_img) == 2"},
      {"next narrower",
       [](T& t, C& c) {
         c.next[0] = t.Matrix({60, 98}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Cols(*next_img) == level0_cols"},
      {"next shorter",
       [](T& t, C& c) {
         c.next[0] = t.Matrix({58, 100}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Rows(*next_img) == level0_rows"},
      {"level 0 only: no pyramid lists read", [](T&, C& c) { c.ctrl.maxLevel = 5; }, nullptr},
      {"pyramid 100x60, 50x30, 25x15", Pyramid, nullptr},
      {"pyramid level 2 of 24x15",
       [](T& t, C& c) {
         // Comes first because it creates the entries replaced below. With 24 columns, 24 * 4 = 96
         // misses the 100 of level 0; both lists change alike so that they still agree with each
         // other.
         Pyramid(t, c);
         c.prev[2] = t.Matrix({15, 24}, QVOP_MATRIX_8U);
         c.next[2] = t.Matrix({15, 24}, QVOP_MATRIX_8U);
       },
       "(cols * (1 << level)) == level0_cols && (rows * (1 << level)) == level0_rows"},
      {"pyramid level 1 invalid",
       [](T& t, C& c) {
         Pyramid(t, c);
         c.next[1] = NotAMatrix();
       },
       "QVOP_Matrix_Is_Valid(next_img[level])"},
      {"pyramid level 1 of 32F",
       [](T& t, C& c) {
         // The size is right for level 1, so the type check is the one that refuses.
         Pyramid(t, c);
         c.prev[1] = t.Matrix({30, 50}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Type(prev_img[level]) == QVOP_MATRIX_8U"},
      {"pyramid next level 2 narrower",
       [](T& t, C& c) {
         // The previous image keeps its 25 columns and passes the scale check; the next image is
         // then compared with it, 24 against 25.
         Pyramid(t, c);
         c.next[2] = t.Matrix({15, 24}, QVOP_MATRIX_8U);
       },
       "QVOP_Matrix_Cols(next_img[level]) == cols"},
      {"prev_pts invalid", [](T&, C& c) { c.prev_pts = NotAMatrix(); },
       "QVOP_Matrix_Is_Valid(prev_pts)"},
      {"no next_pts", [](T&, C& c) { c.next_pts = nullptr; }, "QVOP_Matrix_Is_Valid(next_pts)"},
      {"prev_pts of 32F",
       [](T& t, C& c) {
         // Ten rows of two floats hold as much as ten 32FC2 points, but the type must carry the
         // two channels itself.
         c.prev_pts = t.Matrix({10, 2}, QVOP_MATRIX_32F);
       },
       "QVOP_Matrix_Type(prev_pts) == QVOP_MATRIX_32FC2"},
      {"next_pts of 64F",
       [](T& t, C& c) {
         c.next_pts = t.Matrix({10, 2}, QVOP_MATRIX_64F);
       },
       "QVOP_Matrix_Type(next_pts) == QVOP_MATRIX_32FC2"},
      {"status invalid", [](T&, C& c) { c.status = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(status)"},
      {"status of 32F", [](T& t, C& c) { c.status = t.Matrix({10}, QVOP_MATRIX_32F); },
       "QVOP_Matrix_Type(status) == QVOP_MATRIX_8U"},
      {"err of 32F", [](T& t, C& c) { c.err = t.Matrix({10}, QVOP_MATRIX_32F); }, nullptr},
      {"err invalid", [](T&, C& c) { c.err = NotAMatrix(); }, "QVOP_Matrix_Is_Valid(err)"},
      {"err of 8U", [](T& t, C& c) { c.err = t.Matrix({10}, QVOP_MATRIX_8U); },
       "QVOP_Matrix_Type(err) == QVOP_MATRIX_32F"},
  };
  for (const FlowRow& row : rows) {
    SCOPED_TRACE(row.title);
    C c{};
    c.handle = handle_;
    // Level 0 is 60 rows by 100 columns, the size from which the levels of Pyramid() are derived.
    c.prev = {Matrix({60, 100}, QVOP_MATRIX_8U)};
    c.next = {Matrix({60, 100}, QVOP_MATRIX_8U)};
    c.prev_pts = Matrix({10}, QVOP_MATRIX_32FC2);
    c.next_pts = Matrix({10}, QVOP_MATRIX_32FC2);
    c.status = Matrix({10}, QVOP_MATRIX_8U);
    // Both window sides are odd and at least 3, and they differ, so a row can spoil either one
    // alone.
    c.ctrl.winSizeX = 21;
    c.ctrl.winSizeY = 15;
    c.ctrl.maxLevel = 2;
    row.change(*this, c);
    ClearLog();
    Capture<Op::OpticalFlowPyrLK>::calls.clear();
    // Pyramid() grows the vectors and may move their storage, so their addresses are taken only
    // now.
    const int result = QVIVS_ALG_Utils_OpticalFlowPyrLK(
        c.handle, c.no_prev ? nullptr : c.prev.data(), c.no_next ? nullptr : c.next.data(),
        c.prev_pts, c.next_pts, c.status, c.err, c.no_ctrl ? nullptr : &c.ctrl);
    ExpectOutcome<Op::OpticalFlowPyrLK>(result, row.failed, "QVIVS_ALG_Utils_OpticalFlowPyrLK");
    if (row.failed == nullptr && !Capture<Op::OpticalFlowPyrLK>::calls.empty()) {
      const auto& args = Capture<Op::OpticalFlowPyrLK>::calls[0];
      EXPECT_EQ(std::get<0>(args), c.prev.data());
      EXPECT_EQ(std::get<1>(args), c.next.data());
      // Covers the passing rows with and without an error matrix: a null err has to arrive as
      // null.
      EXPECT_EQ(std::get<5>(args), c.err);
    }
  }
}

}  // namespace
}  // namespace ops_test
