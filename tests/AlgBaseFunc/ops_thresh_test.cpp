// Thresholds at their three layers: the interface's checks, the common
// driver's checks and gathering, and the value-range check; and how a
// driver failure reaches the caller through the units.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "algutils/ImgThresh_common.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_thresh.h"

namespace ops_test {
namespace {

using algutils::img_thresh_arg_t;
using algutils::img_thresh_base_param_t;
using algutils::img_thresh_kernel_fn;

// Gives the interface tests a suite of their own, apart from the driver tests, which add state to
// the same base.
class ThreshTest : public OpsTest {};

// ---- The interface ----------------------------------------------------

struct ThreshRequest {
  void* handle;
  std::vector<void*> src;
  std::vector<void*> dst;
  uint32_t num;
  qvivs_alg_utils_thresh_param_tag ctrl;
  // Separate flags let a case pass null for an argument while the lists and the record stay
  // intact.
  bool null_src = false;
  bool null_dst = false;
  bool null_ctrl = false;
};

// The starting point of the interface cases: a call that passes, of which a case changes one
// aspect. A refusal can then be put down to that change.
ThreshRequest ValidThresh(OpsTest& t) {
  // Zeroes the control fields that are not set below, such as min_value and the reserved words.
  ThreshRequest r{};
  r.handle = t.handle_;
  r.src = {t.Matrix({4, 6}, QVOP_MATRIX_8U)};
  r.dst = {t.Matrix({4, 6}, QVOP_MATRIX_8U)};
  r.num = 1;
  r.ctrl.mode = QVIVS_ALG_UTILS_THRESH_MODE_BINARY;
  r.ctrl.thresh_low = 128;
  r.ctrl.max_value = 255;
  return r;
}

// Takes the request by reference because the addresses of its lists and its record go into the
// call, and EntryTakesTheListsBeforeTheCount compares those very addresses afterwards.
int CallThresh(ThreshRequest& r) {
  return QVIVS_ALG_Utils_Thresh(r.handle, r.null_src ? nullptr : r.src.data(), r.num,
                                r.null_dst ? nullptr : r.dst.data(),
                                r.null_ctrl ? nullptr : &r.ctrl);
}

struct ThreshCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; the fixture
  // comes in as a parameter for the cases that need new matrices.
  void (*mutate)(ThreshRequest&, OpsTest&);
  // The condition the interface is expected to report, or null when the call must pass.
  const char* refused;
};

// The strings quote the conditions as the checks report them, so they keep spellings such as
// src_rols; rewording a check means changing its row here. The rows that end in nullptr mark the
// limits of the interface: it accepts differing types, values outside the type's range, and the
// largest mode and count.
const ThreshCase kThreshCases[] = {
    {"NullHandle", [](ThreshRequest& r, OpsTest&) { r.handle = nullptr; }, "handle != NULL"},
    {"NullSrc", [](ThreshRequest& r, OpsTest&) { r.null_src = true; }, "src != NULL"},
    {"NullDst", [](ThreshRequest& r, OpsTest&) { r.null_dst = true; }, "dst != NULL"},
    {"NullCtrl", [](ThreshRequest& r, OpsTest&) { r.null_ctrl = true; }, "ctrl != NULL"},
    {"NumZero", [](ThreshRequest& r, OpsTest&) { r.num = 0; }, "num > 0 && num <= 1024"},
    {"Mode8", [](ThreshRequest& r, OpsTest&) { r.ctrl.mode = 8; },
     "ctrl->mode >= QVIVS_ALG_UTILS_THRESH_MODE_BINARY && ctrl->mode <= "
     "QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI"},
    {"ModeNegative", [](ThreshRequest& r, OpsTest&) { r.ctrl.mode = -1; },
     "ctrl->mode >= QVIVS_ALG_UTILS_THRESH_MODE_BINARY && ctrl->mode <= "
     "QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI"},
    {"SrcPartlyActive",
     [](ThreshRequest& r, OpsTest& t) {
       r.src[0] = t.PartialMatrix({4, 6}, QVOP_MATRIX_8U, 1, 0, 5);
     },
     "Matrix_Has_Active((qvop_matrix_t *)src, num) == false"},
    {"DstPartlyActive",
     [](ThreshRequest& r, OpsTest& t) {
       r.dst[0] = t.PartialMatrix({4, 6}, QVOP_MATRIX_8U, 0, 1, 3);
     },
     "Matrix_Has_Active((qvop_matrix_t *)dst, num) == false"},
    {"ColsDiffer",
     [](ThreshRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({4, 7}, QVOP_MATRIX_8U);
     },
     "src_cols == dst_cols"},
    {"RowsDiffer",
     [](ThreshRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({3, 6}, QVOP_MATRIX_8U);
     },
     "src_rols == dst_rols"},
    // Types and value ranges are the driver's: they pass here.
    {"TypesDiffer",
     [](ThreshRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({4, 6}, QVOP_MATRIX_16U);
     },
     nullptr},
    {"ValueOutOfRange", [](ThreshRequest& r, OpsTest&) { r.ctrl.max_value = 256; }, nullptr},
    {"Mode7", [](ThreshRequest& r, OpsTest&) { r.ctrl.mode = 7; }, nullptr},
    {"Num1024",
     [](ThreshRequest& r, OpsTest&) {
       r.src.assign(1024, r.src[0]);
       r.dst.assign(1024, r.dst[0]);
       // The count grows with both lists. 1024 is the inclusive upper limit of the interface, and
       // the driver's own limit of 32 plays no part because the call is merely recorded here.
       r.num = 1024;
     },
     nullptr},
};

TEST_F(ThreshTest, InterfaceRules) {
  for (const ThreshCase& c : kThreshCases) {
    SCOPED_TRACE(c.name);
    ThreshRequest r = ValidThresh(*this);
    c.mutate(r, *this);
    // Both records are emptied after the case has built its matrices, so what is found later comes
    // from the call alone. The captured calls are static and would otherwise still hold those of
    // the previous case.
    ClearLog();
    Capture<Op::img_thresh_base>::calls.clear();
    const int result = CallThresh(r);
    if (c.refused != nullptr) {
      EXPECT_EQ(result, -2);
      ExpectRefused("QVIVS_ALG_Utils_Thresh", c.refused);
      // A refusal must happen before dispatch, so no unit may have seen the request.
      EXPECT_TRUE(Calls<Op::img_thresh_base>().empty());
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(Lines().empty());
      // One call covers the whole list, also in the case with 1024 pairs.
      EXPECT_EQ(Calls<Op::img_thresh_base>().size(), 1u);
    }
  }
}

TEST_F(ThreshTest, EntryTakesTheListsBeforeTheCount) {
  ThreshRequest r = ValidThresh(*this);
  ASSERT_EQ(CallThresh(r), 0);
  ASSERT_EQ(Calls<Op::img_thresh_base>().size(), 1u);
  // The tuple compares addresses, not contents, which shows that the lists and the record are
  // handed on without being copied. The casts give the pointers the const types meant to match the
  // recorded arguments.
  EXPECT_EQ(Calls<Op::img_thresh_base>()[0],
            std::make_tuple(static_cast<void* const*>(r.src.data()), r.dst.data(), 1u,
                            static_cast<const qvivs_alg_utils_thresh_param_tag*>(&r.ctrl)));
}

// ---- The value-range check ---------------------------------------------

// Copies a case's mode and values into either threshold record.
template <typename Record, typename Case>
Record WithThreshValues(const Case& c) {
  // Zeroes the fields that a case does not carry, which differ between the two records. The
  // template relies on both spelling the six fields below alike.
  Record r{};
  r.mode = c.mode;
  r.thresh_high = c.high;
  r.thresh_low = c.low;
  r.min_value = c.min;
  r.mid_value = c.mid;
  r.max_value = c.max;
  return r;
}

struct RangeCase {
  const char* name;
  int32_t mode;
  // The high threshold comes before the low one, in the table rows as well.
  float high, low, min, mid, max;
  // The checker is handed its range directly, so the bounds can be tested without a matrix type.
  float range_low, range_high;
  int32_t result;
  const char* printed;
};

// The order rules come before the range: min 10 with max 5 gives -1000 although both fit in 0 to
// 255. Equal bounds pass. Modes 3 and 7 share the inverted-band text, while mode 1 has no order
// rule. A value above the range gives -2 and one below it -1. HighCheckedFirst breaks both ends,
// 300 above and -1 below, and the answer for 300 shows that the high threshold is looked at first.
const RangeCase kRangeCases[] = {
    {"BinaryFits", 0, 0, 128, 0, 0, 255, 0, 255, 0, ""},
    {"BinaryMaxBelowMin", 0, 0, 128, 10, 0, 5, 0, 255, -1000,
     "ALG_UTILS_THRESH_MODE_BINARY require max 5.000000 > min 10.000000\n"},
    {"BinaryEqualBounds", 0, 0, 128, 7, 0, 7, 0, 255, 0, ""},
    {"BandInverted", 7, 50, 100, 0, 0, 0, 0, 255, -1001,
     "ALG_UTILS_THRESH_MODE_ORI_MID_ORI thres high 50.000000 > thresh low 100.000000\n"},
    {"BandInvertedMode3", 3, 50, 100, 0, 0, 0, 0, 255, -1001,
     "ALG_UTILS_THRESH_MODE_ORI_MID_ORI thres high 50.000000 > thresh low 100.000000\n"},
    {"TwoBandModesHaveNoOrder", 1, 50, 100, 0, 0, 0, 0, 255, 0, ""},
    {"BandEqualBounds", 5, 80, 80, 0, 0, 0, 0, 255, 0, ""},
    {"AboveRange", 0, 0, 128, 0, 0, 256, 0, 255, -2,
     "value 256.000000 is not in [0.000000 255.000000]\n"},
    {"BelowRange8S", 0, 0, -128, -127, 0, 0, -127, 127, -1,
     "value -128.000000 is not in [-127.000000 127.000000]\n"},
    {"HighCheckedFirst", 7, 300, -1, 0, 0, 0, 0, 255, -2,
     "value 300.000000 is not in [0.000000 255.000000]\n"},
    {"MidCheckedLast", 7, 200, 100, 0, 300, 0, 0, 255, -2,
     "value 300.000000 is not in [0.000000 255.000000]\n"},
};

TEST(ThreshRange, ValuesAgainstTheTypeRange) {
  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(c.name);
    img_thresh_base_param_t p = WithThreshValues<img_thresh_base_param_t>(c);
    ::testing::internal::CaptureStdout();
    const int32_t result = algutils::check_thresh_param(&p, c.range_low, c.range_high);
    // Ends the capture, which has to happen before the next case starts one, as GoogleTest allows
    // a single capture of the standard output at a time.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(printed, c.printed);
  }
}

TEST(ThreshRange, NotANumberIsRefused) {
  img_thresh_base_param_t p{};
  p.mode = 1;
  // Comparisons with NaN are false, so a check that looks for values below or above the range
  // would let it through; the checker has to ask whether the value lies inside. Mode 1 has no
  // order rule, so the refusal comes from the range. The exact code is left open.
  p.thresh_low = std::nanf("");
  ::testing::internal::CaptureStdout();
  EXPECT_NE(algutils::check_thresh_param(&p, 0, 255), 0);
  ::testing::internal::GetCapturedStdout();
}

// ---- The driver ---------------------------------------------------------

// What a per-type kernel received.
struct KernelCall {
  // The table index of the kernel that ran, which shows which entry the driver picked.
  int type_slot;
  // The entries are copied out of the driver's arrays, because a test looks at them after the
  // driver has returned.
  std::vector<void*> src_addr, dst_addr, src_hw, dst_hw;
  std::vector<int32_t> src_w, src_h, src_stride, dst_w, dst_h, dst_stride;
  uint32_t num;
  img_thresh_base_param_t param;
};
// Kernels are plain functions without an object, so they record into this one shared list. It
// outlives a test and must be cleared before a count of its entries means anything.
std::vector<KernelCall>& KernelCalls() {
  static std::vector<KernelCall> calls;
  return calls;
}

// Each value of `slot` makes a separate function, so a kernel knows its own table index although
// the driver does not pass one.
template <int slot>
int32_t RecordKernel(void* const* src_addr, void* const* dst_addr, void* const* src_hw,
                     void* const* dst_hw, const int32_t* src_w, const int32_t* src_h,
                     const int32_t* src_stride, const int32_t* dst_w, const int32_t* dst_h,
                     const int32_t* dst_stride, uint32_t num, img_thresh_base_param_t param) {
  // The initialisers follow the field order: the slot, ten empty lists, then the count and the
  // parameters. A new field in KernelCall has to be added here at the same place.
  KernelCall call{slot, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, num, param};
  for (uint32_t i = 0; i < num; ++i) {
    call.src_addr.push_back(src_addr[i]);
    call.dst_addr.push_back(dst_addr[i]);
    call.src_hw.push_back(src_hw[i]);
    call.dst_hw.push_back(dst_hw[i]);
    call.src_w.push_back(src_w[i]);
    call.src_h.push_back(src_h[i]);
    call.src_stride.push_back(src_stride[i]);
    call.dst_w.push_back(dst_w[i]);
    call.dst_h.push_back(dst_h[i]);
    call.dst_stride.push_back(dst_stride[i]);
  }
  KernelCalls().push_back(call);
  return 0;
}

// The position in the table is the numeric value of the element type, which
// ValueRangePerTypeAndKernelPerType relies on when it compares type_slot with the type.
const img_thresh_kernel_fn kRecordingTable[algutils::kThreshKernelTypes] = {
    &RecordKernel<0>, &RecordKernel<1>, &RecordKernel<2>,
    &RecordKernel<3>, &RecordKernel<4>, &RecordKernel<5>,
};

class ThreshDriverTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    // Drops what an earlier test recorded in the shared list.
    KernelCalls().clear();
  }

  img_thresh_arg_t Arg(const qvivs_alg_utils_thresh_param_tag& ctrl,
                       const img_thresh_kernel_fn* table = kRecordingTable) {
    img_thresh_arg_t arg{};
    // Uses the library's own conversion from the public record, as ThreshDriverKernel does, so the
    // driver tests and the tests through the units feed the driver alike.
    arg.base_param = algutils::MakeThreshBaseParam(ctrl);
    arg.thresh_kernel_table = table;
    arg.mem_side = 0;
    return arg;
  }

  // Runs the driver and keeps what it printed.
  int32_t Run(const std::vector<void*>& src, const std::vector<void*>& dst, uint32_t num,
              const img_thresh_arg_t& arg) {
    ::testing::internal::CaptureStdout();
    // The driver reports some refusals on the standard output and others in the log, so the output
    // is kept in printed_ while the log stays readable through Lines().
    const int32_t result = algutils::img_thresh(src.data(), dst.data(), num, arg);
    printed_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Leaves the high threshold and the middle value at 0, which lies inside the range of each type
  // tested here.
  static qvivs_alg_utils_thresh_param_tag Binary(float low, float min, float max) {
    qvivs_alg_utils_thresh_param_tag ctrl{};
    ctrl.mode = QVIVS_ALG_UTILS_THRESH_MODE_BINARY;
    ctrl.thresh_low = low;
    ctrl.min_value = min;
    ctrl.max_value = max;
    return ctrl;
  }

  std::string printed_;
};

TEST_F(ThreshDriverTest, MoreThan32PairsArePrintedAndRefused) {
  void* m = Matrix({2, 2}, QVOP_MATRIX_8U);
  // One handle fills both lists, which is enough because the count is refused before the pairs
  // matter. The refusal is printed and leaves no log line, unlike the pair rules.
  std::vector<void*> list(33, m);
  EXPECT_EQ(Run(list, list, 33, Arg(Binary(128, 0, 255))), -2);
  EXPECT_EQ(printed_, "too many num 33,this num is larger than 32!\n");
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(KernelCalls().empty());
  std::vector<void*> src(32, Matrix({2, 2}, QVOP_MATRIX_8U));
  std::vector<void*> dst(32, Matrix({2, 2}, QVOP_MATRIX_8U));
  // 32 is still accepted, and the whole list reaches the kernel in a single call.
  EXPECT_EQ(Run(src, dst, 32, Arg(Binary(128, 0, 255))), 0);
  ASSERT_EQ(KernelCalls().size(), 1u);
  EXPECT_EQ(KernelCalls()[0].num, 32u);
}

struct DriverCase {
  const char* name;
  std::vector<int> src_sizes;
  int src_type;
  std::vector<int> dst_sizes;
  int dst_type;
  const char* refused;
};

// The rows are built so that the quoted rule is the one that fails. Src3D makes both sides
// three-dimensional, so the dimensions agree and the rule on the source refuses; Dst3D keeps the
// source at two and fails on the comparison. The 64F and 8UC2 rows share a rule because it refuses
// 64F and any type value above it.
const DriverCase kDriverCases[] = {
    {"Src64F",
     {4, 6},
     QVOP_MATRIX_64F,
     {4, 6},
     QVOP_MATRIX_64F,
     "src.pix_type < QVIVS_ALG_SYNCMAT_64F"},
    {"Src8UC2",
     {4, 6},
     QVOP_MATRIX_8UC2,
     {4, 6},
     QVOP_MATRIX_8UC2,
     "src.pix_type < QVIVS_ALG_SYNCMAT_64F"},
    {"WidthsDiffer", {4, 6}, QVOP_MATRIX_8U, {4, 5}, QVOP_MATRIX_8U, "src.img_w == dst.img_w"},
    {"HeightsDiffer", {4, 6}, QVOP_MATRIX_8U, {3, 6}, QVOP_MATRIX_8U, "src.img_h == dst.img_h"},
    {"Src3D", {4, 6, 1}, QVOP_MATRIX_8U, {4, 6, 1}, QVOP_MATRIX_8U, "src.dims == 2"},
    {"Dst3D", {4, 6}, QVOP_MATRIX_8U, {4, 6, 1}, QVOP_MATRIX_8U, "src.dims == dst.dims"},
    {"TypesDiffer",
     {4, 6},
     QVOP_MATRIX_8U,
     {4, 6},
     QVOP_MATRIX_16U,
     "src.pix_type == dst.pix_type"},
};

TEST_F(ThreshDriverTest, PairRules) {
  for (const DriverCase& c : kDriverCases) {
    SCOPED_TRACE(c.name);
    std::vector<void*> src = {Matrix(c.src_sizes, c.src_type)};
    std::vector<void*> dst = {Matrix(c.dst_sizes, c.dst_type)};
    // Clears the log after the matrices are built, so the refusal found is the driver's.
    ClearLog();
    EXPECT_EQ(Run(src, dst, 1, Arg(Binary(10, 0, 20))), -2);
    ExpectRefused("img_thresh", c.refused);
  }
  // Checked once after the loop, since nothing in it clears the list: a kernel run in any of the
  // cases would show here.
  EXPECT_TRUE(KernelCalls().empty());
}

TEST_F(ThreshDriverTest, InvalidHandlesAreRefused) {
  // A non-null pointer to memory that is not a matrix, so a test for null alone would not refuse
  // it.
  uint32_t not_a_matrix[8] = {};
  std::vector<void*> src = {not_a_matrix};
  std::vector<void*> dst = {Matrix({4, 6}, QVOP_MATRIX_8U)};
  ClearLog();
  EXPECT_EQ(Run(src, dst, 1, Arg(Binary(10, 0, 20))), -2);
  auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is pinned to the driver, as functions it calls may log before it.
  EXPECT_EQ(lines.back().function, "img_thresh");
  EXPECT_TRUE(KernelCalls().empty());
}

TEST_F(ThreshDriverTest, EverySourceHasTheTypeOfTheFirst) {
  // Each pair agrees in itself, 8U with 8U and 16U with 16U, so the pair rules pass and the rule
  // across the list is what refuses.
  std::vector<void*> src = {Matrix({4, 6}, QVOP_MATRIX_8U), Matrix({4, 6}, QVOP_MATRIX_16U)};
  std::vector<void*> dst = {Matrix({4, 6}, QVOP_MATRIX_8U), Matrix({4, 6}, QVOP_MATRIX_16U)};
  EXPECT_EQ(Run(src, dst, 2, Arg(Binary(10, 0, 20))), -2);
  ExpectRefused("img_thresh", "flag_type == src_type");
}

TEST_F(ThreshDriverTest, ModeAboveSevenIsPrintedAndRefused) {
  std::vector<void*> src = {Matrix({4, 6}, QVOP_MATRIX_8U)};
  std::vector<void*> dst = {Matrix({4, 6}, QVOP_MATRIX_8U)};
  qvivs_alg_utils_thresh_param_tag ctrl = Binary(10, 0, 20);
  // Set after Binary, which fixes the mode. The driver is called directly because the interface
  // refuses mode 8 before a driver could see it.
  ctrl.mode = 8;
  EXPECT_EQ(Run(src, dst, 1, Arg(ctrl)), -2);
  EXPECT_EQ(printed_, "not support thresh mode 8 [0 -7]\n");
  ExpectRefused("img_thresh", "check_thresh_param(&(param.base_param), src_type) == 0");
}

struct TypeRangeCase {
  const char* name;
  int type;
  float low, min, max;
  int32_t result;  // the driver's
};

// The rows stand on either side of the limits. 8S starts at -127, so -128 is refused, and 16S
// starts at 0, so -1 is. 32S and 32F do not use their full range: 32768 and 40000 are both too
// large. The 32F row shows that the threshold is checked as well, since its min and max fit.
const TypeRangeCase kTypeRangeCases[] = {
    {"8UFits", QVOP_MATRIX_8U, 128, 0, 255, 0},
    {"8UMax256", QVOP_MATRIX_8U, 128, 0, 256, -2},
    {"8SFits", QVOP_MATRIX_8S, 0, -127, 127, 0},
    {"8SMinus128", QVOP_MATRIX_8S, 0, -128, 127, -2},
    {"16UFits", QVOP_MATRIX_16U, 1000, 0, 65535, 0},
    {"16UAbove", QVOP_MATRIX_16U, 1000, 0, 65536, -2},
    {"16SFits", QVOP_MATRIX_16S, 1000, 0, 32767, 0},
    {"16SNegative", QVOP_MATRIX_16S, 1000, -1, 32767, -2},
    {"32SAbove", QVOP_MATRIX_32S, 1000, 0, 32768, -2},
    {"32FThreshold40000", QVOP_MATRIX_32F, 40000, 0, 1, -2},
    {"32FFits", QVOP_MATRIX_32F, 0.5f, 0, 1, 0},
};

TEST_F(ThreshDriverTest, ValueRangePerTypeAndKernelPerType) {
  for (const TypeRangeCase& c : kTypeRangeCases) {
    SCOPED_TRACE(c.name);
    // The list is shared by the cases, and the count of 1 below holds only if it starts empty.
    KernelCalls().clear();
    std::vector<void*> src = {Matrix({4, 6}, c.type)};
    std::vector<void*> dst = {Matrix({4, 6}, c.type)};
    ClearLog();
    EXPECT_EQ(Run(src, dst, 1, Arg(Binary(c.low, c.min, c.max))), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(Lines().empty());
      ASSERT_EQ(KernelCalls().size(), 1u);
      // The kernel must come from the table entry of the matrix type; a wrong index would record
      // another slot.
      EXPECT_EQ(KernelCalls()[0].type_slot, c.type);
      EXPECT_EQ(KernelCalls()[0].param.src_type, c.type);
      EXPECT_EQ(KernelCalls()[0].param.dst_type, c.type);
    } else {
      ExpectRefused("img_thresh", "check_thresh_param(&(param.base_param), src_type) == 0");
      EXPECT_TRUE(KernelCalls().empty());
    }
  }
}

TEST_F(ThreshDriverTest, KernelReceivesGeometryAndTheControlWords) {
  // A 4 x 6 view of an 8 x 10 16U matrix starting at row 2, column 3.
  void* src = Matrix({8, 10}, QVOP_MATRIX_16U);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(src, 0, 2, 4), 0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(src, 1, 3, 6), 0);
  void* dst = Matrix({4, 6}, QVOP_MATRIX_16U);
  qvivs_alg_utils_thresh_param_tag ctrl = Binary(100, 1, 2);
  // The five values all differ (200, 100, 1, 3 and 2), so a mix-up of two fields on the way to the
  // kernel shows below.
  ctrl.mid_value = 3;
  ctrl.thresh_high = 200;
  // Reserved words of the public record must arrive in `extra` at the same index; two different
  // values show that they keep their places.
  ctrl.reserved[0] = 77;
  ctrl.reserved[5] = 88;
  ASSERT_EQ(Run({src}, {dst}, 1, Arg(ctrl)), 0);
  ASSERT_EQ(KernelCalls().size(), 1u);
  const KernelCall& call = KernelCalls()[0];
  EXPECT_EQ(call.num, 1u);
  // The address already includes the start of the view, so the kernel needs no offsets of its own.
  EXPECT_EQ(call.src_addr[0], QVOP_Matrix_Ptr(src, 2, 3));
  EXPECT_EQ(call.dst_addr[0], QVOP_Matrix_Ptr(dst, 0, 0));
  EXPECT_EQ(call.src_hw[0], nullptr);
  EXPECT_EQ(call.dst_hw[0], nullptr);
  EXPECT_EQ(call.src_w[0], 6);
  EXPECT_EQ(call.src_h[0], 4);
  // The stride counts elements of the full matrix: 10, not the 6 columns of the view and not the
  // 20 bytes that ten 16-bit values take.
  EXPECT_EQ(call.src_stride[0], 10);
  EXPECT_EQ(call.dst_w[0], 6);
  EXPECT_EQ(call.dst_h[0], 4);
  EXPECT_EQ(call.dst_stride[0], 6);
  EXPECT_EQ(call.param.mode, 0);
  EXPECT_EQ(call.param.thresh_high, 200);
  EXPECT_EQ(call.param.thresh_low, 100);
  EXPECT_EQ(call.param.min_value, 1);
  EXPECT_EQ(call.param.mid_value, 3);
  EXPECT_EQ(call.param.max_value, 2);
  EXPECT_EQ(call.param.extra[0], 77);
  EXPECT_EQ(call.param.extra[5], 88);
  EXPECT_EQ(call.param.src_type, QVOP_MATRIX_16U);
  EXPECT_EQ(call.param.dst_type, QVOP_MATRIX_16U);
  for (int32_t word : call.param.zero) EXPECT_EQ(word, 0);
}

TEST_F(ThreshDriverTest, MissingKernelFails) {
  // Only slot 0 is filled and the others are null. The 8S matrices select another slot, so the
  // driver has to notice the null entry; the result is -1, unlike the -2 of a refused argument.
  img_thresh_kernel_fn table[algutils::kThreshKernelTypes] = {&RecordKernel<0>};
  std::vector<void*> src = {Matrix({4, 6}, QVOP_MATRIX_8S)};
  std::vector<void*> dst = {Matrix({4, 6}, QVOP_MATRIX_8S)};
  EXPECT_EQ(Run(src, dst, 1, Arg(Binary(0, 0, 1), table)), -1);
  // Shows that the driver did not fall back to the kernel in slot 0.
  EXPECT_TRUE(KernelCalls().empty());
}

TEST_F(ThreshDriverTest, KernelResultIsReturned) {
  // The kernel answers 5, a value the driver does not use for its own failures in these tests, so
  // the result can only have come from the kernel.
  img_thresh_kernel_fn table[algutils::kThreshKernelTypes] = {
      [](void* const*, void* const*, void* const*, void* const*, const int32_t*, const int32_t*,
         const int32_t*, const int32_t*, const int32_t*, const int32_t*, uint32_t,
         img_thresh_base_param_t) -> int32_t { return 5; }};
  std::vector<void*> src = {Matrix({4, 6}, QVOP_MATRIX_8U)};
  std::vector<void*> dst = {Matrix({4, 6}, QVOP_MATRIX_8U)};
  EXPECT_EQ(Run(src, dst, 1, Arg(Binary(0, 0, 1), table)), 5);
}

// ---- Through the units --------------------------------------------------

// A unit kernel that, like the units' own, runs the common driver.
int32_t ThreshDriverKernel(IAlgUtils& /*unit*/, void* const* src, void** dst, uint32_t num,
                           const qvivs_alg_utils_thresh_param_tag* ctrl) {
  // Zeroes the fields not set here, which leaves mem_side at 0 as in Arg().
  img_thresh_arg_t arg{};
  arg.base_param = algutils::MakeThreshBaseParam(*ctrl);
  arg.thresh_kernel_table = kRecordingTable;
  return algutils::img_thresh(src, dst, num, arg);
}

TEST_F(ThreshDriverTest, DriverRefusalsReachTheCallerAsDispatchFailure) {
  // Both kernel columns are replaced, so the common driver runs whichever of the two the dispatch
  // picks. The objects must stay alive until the last call of the test.
  algutils::ScopedKernel<Op::img_thresh_base> plain(KernelColumn::kPlain, &ThreshDriverKernel);
  algutils::ScopedKernel<Op::img_thresh_base> neon(KernelColumn::kNeon, &ThreshDriverKernel);
  std::vector<void*> src = {Matrix({4, 6}, QVOP_MATRIX_8U)};
  std::vector<void*> dst = {Matrix({4, 6}, QVOP_MATRIX_8U)};
  qvivs_alg_utils_thresh_param_tag ctrl = Binary(128, 0, 256);  // 256 is out of range

  ::testing::internal::CaptureStdout();
  const int result = QVIVS_ALG_Utils_Thresh(handle_, src.data(), 1, dst.data(), &ctrl);
  ::testing::internal::GetCapturedStdout();
  // check_thresh_param said -2, the driver -2, the dispatch -1.
  EXPECT_EQ(result, -1);
  auto lines = Lines();
  // At least one driver line and the closing dispatch line are needed. The exact number depends on
  // how many units the dispatch tries, so it is not fixed.
  ASSERT_GE(lines.size(), 2u);
  // Goes through all lines but the last. Writing k + 1 < size avoids the wrap-around that size - 1
  // would give on an empty list.
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    EXPECT_EQ(lines[k].function, "img_thresh");
    EXPECT_EQ(lines[k].message,
              CheckText("check_thresh_param(&(param.base_param), src_type) == 0"));
  }
  EXPECT_EQ(lines.back().function, "img_thresh_base");
  EXPECT_EQ(lines.back().message, "TRYALL_ACCUnit_CALL failed.\n");

  // And a good request runs the per-type kernel once for the list.
  ClearLog();
  ctrl.max_value = 255;
  EXPECT_EQ(QVIVS_ALG_Utils_Thresh(handle_, src.data(), 1, dst.data(), &ctrl), 0);
  // One entry means that the refused attempts above never reached a kernel and that the dispatch
  // stopped at the first unit that succeeded.
  EXPECT_EQ(KernelCalls().size(), 1u);
  EXPECT_TRUE(Lines().empty());
}

// Every code of the value check (its own -1000 / -1001 for a broken order,
// -2 / -1 for a value above / below the type's range) is the same failure one
// layer up: the driver answers -2 with its one check line, and the public
// call, where every unit's driver refused, answers the dispatch's -1.
struct CheckerCodeCase {
  const char* name;
  int type;
  float range_low, range_high;  // the type's range, for the checker alone
  int32_t mode;
  float high, low, min, mid, max;
  // The code expected from check_thresh_param alone; the layers above turn it into -2 and then -1.
  int32_t checker;
  const char* printed;
};

// The range columns must equal the range the driver derives from the type, because the same
// printed text is expected from the checker alone and from the driver, and that text can contain
// the bounds. Order and range failures appear for several types, so the result does not depend on
// one kernel slot.
const CheckerCodeCase kCheckerCodeCases[] = {
    {"BinaryMaxBelowMin", QVOP_MATRIX_8U, 0, 255, 0, 0, 128, 10, 0, 5, -1000,
     "ALG_UTILS_THRESH_MODE_BINARY require max 5.000000 > min 10.000000\n"},
    {"BinaryMaxBelowMin32F", QVOP_MATRIX_32F, 0, 32767, 0, 0, 0.5f, 1, 0, 0, -1000,
     "ALG_UTILS_THRESH_MODE_BINARY require max 0.000000 > min 1.000000\n"},
    {"BandInvertedMode3", QVOP_MATRIX_8U, 0, 255, 3, 50, 100, 0, 0, 0, -1001,
     "ALG_UTILS_THRESH_MODE_ORI_MID_ORI thres high 50.000000 > thresh low 100.000000\n"},
    {"BandInvertedMode7", QVOP_MATRIX_16U, 0, 65535, 7, 1000, 2000, 0, 0, 0, -1001,
     "ALG_UTILS_THRESH_MODE_ORI_MID_ORI thres high 1000.000000 > thresh low 2000.000000\n"},
    {"AboveRange", QVOP_MATRIX_8U, 0, 255, 0, 0, 128, 0, 0, 256, -2,
     "value 256.000000 is not in [0.000000 255.000000]\n"},
    {"BelowRange8S", QVOP_MATRIX_8S, -127, 127, 0, 0, 0, -128, 0, 127, -1,
     "value -128.000000 is not in [-127.000000 127.000000]\n"},
};

TEST_F(ThreshDriverTest, EveryCheckerCodeIsTheDriversRefusal) {
  algutils::ScopedKernel<Op::img_thresh_base> plain(KernelColumn::kPlain, &ThreshDriverKernel);
  algutils::ScopedKernel<Op::img_thresh_base> neon(KernelColumn::kNeon, &ThreshDriverKernel);
  const std::string check = CheckText("check_thresh_param(&(param.base_param), src_type) == 0");
  for (const CheckerCodeCase& c : kCheckerCodeCases) {
    SCOPED_TRACE(c.name);
    // The case fills the public record, and the checker's record is converted from it, so all
    // three layers judge the same values.
    qvivs_alg_utils_thresh_param_tag ctrl = WithThreshValues<qvivs_alg_utils_thresh_param_tag>(c);
    std::vector<void*> src = {Matrix({4, 6}, c.type)};
    std::vector<void*> dst = {Matrix({4, 6}, c.type)};
    KernelCalls().clear();

    // The checker's own code.
    const img_thresh_base_param_t base = algutils::MakeThreshBaseParam(ctrl);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(algutils::check_thresh_param(&base, c.range_low, c.range_high), c.checker);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);

    // The driver: -2, the checker's text on the standard output, one line.
    ClearLog();
    EXPECT_EQ(Run(src, dst, 1, Arg(ctrl)), -2);
    // The driver must add no output of its own to the checker's text.
    EXPECT_EQ(printed_, c.printed);
    ExpectRefused("img_thresh", "check_thresh_param(&(param.base_param), src_type) == 0");

    // The public call: the interface lets it through, each unit's driver
    // refuses it, the dispatch reports the failure.
    ClearLog();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QVIVS_ALG_Utils_Thresh(handle_, src.data(), 1, dst.data(), &ctrl), -1);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Searched for instead of compared as a whole, because each unit the dispatch tries prints the
    // text again.
    EXPECT_NE(printed.find(c.printed), std::string::npos);
    auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
      EXPECT_EQ(lines[k].function, "img_thresh");
      EXPECT_EQ(lines[k].message, check);
    }
    EXPECT_EQ(lines.back().function, "img_thresh_base");
    EXPECT_EQ(lines.back().message, "TRYALL_ACCUnit_CALL failed.\n");
    // No kernel may have run in the driver call or in the public one, as the list was last cleared
    // before both.
    EXPECT_TRUE(KernelCalls().empty());
  }
}

TEST_F(ThreshDriverTest, ListsBeyond32PassTheInterfaceAndFailInTheDriver) {
  algutils::ScopedKernel<Op::img_thresh_base> plain(KernelColumn::kPlain, &ThreshDriverKernel);
  algutils::ScopedKernel<Op::img_thresh_base> neon(KernelColumn::kNeon, &ThreshDriverKernel);
  // 33 is one above the driver's limit and far below the 1024 of the interface, so the request
  // passes the first layer and fails in the second.
  std::vector<void*> src(33, Matrix({2, 2}, QVOP_MATRIX_8U));
  std::vector<void*> dst(33, Matrix({2, 2}, QVOP_MATRIX_8U));
  qvivs_alg_utils_thresh_param_tag ctrl = Binary(128, 0, 255);
  ::testing::internal::CaptureStdout();
  // The driver's -2 for too many pairs also reaches the caller as the dispatch's -1, so the
  // printed line is what tells this cause from others.
  EXPECT_EQ(QVIVS_ALG_Utils_Thresh(handle_, src.data(), 33, dst.data(), &ctrl), -1);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("too many num 33,this num is larger than 32!\n"), std::string::npos);
}

}  // namespace
}  // namespace ops_test
