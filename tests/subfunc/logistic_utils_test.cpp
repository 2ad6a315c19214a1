// The logistics helpers: log level from the environment, the perspective
// transform through the landed kernels, integer geometry, plate texts and
// site numbers.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/module_log_capture.h"
#include "qv_test/module_log_lines.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"
#include "subfunc_logistic/qvocr_logistic_utils.h"

namespace logistic_test {
namespace {

// The polygon is zero-initialised, so point_num counts up from 0 and is the write index.
// Coordinates are cut to 16 bits, so callers must stay within -32768 to 32767, and the number of
// points is not checked against the array.
qvivs_image_region_t MakeLogisticPolygon(std::initializer_list<std::array<int, 2>> points) {
  qvivs_image_region_t polygon{};
  for (const auto& p : points) {
    polygon.points[polygon.point_num].x = static_cast<int16_t>(p[0]);
    polygon.points[polygon.point_num].y = static_cast<int16_t>(p[1]);
    ++polygon.point_num;
  }
  return polygon;
}

qvivs_image_point_t LogisticPt(int x, int y) {
  return qvivs_image_point_t{static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

// The Warning line of a failed check of `condition`.
bool HasCheckLine(const qv_test::ModuleLogCapture& log, const std::string& condition) {
  // Searches all lines captured so far, so a caller that wants the line of one particular call
  // clears the log first.
  for (const auto& line : qv_test::ParseModuleLogLines(log.Lines())) {
    const std::string head = condition + " failed at ";
    // rfind with position 0 is a prefix test, so the condition must open the message. The source
    // name is matched without its line number, which may shift. back() is reached only after the
    // prefix matched, so the message is not empty there.
    if (line.module == "OCR_FUNC" && line.level == "Warning" && line.message.rfind(head, 0) == 0 &&
        line.message.find("src/subfunc_logistic/qvocr_logistic_utils:") != std::string::npos &&
        line.message.back() == '\n')
      return true;
  }
  return false;
}

// ---- SetLogLevelFromEnv ----------------------------------------------------

constexpr const char* kLevelEnv = "LogisticUtilsTestLevel";

struct EnvLevelCase {
  const char* value;  // null: unset
  std::string out;
  int result;
  int ocr_level;    // expected OCR_FUNC level, -1: unchanged
  int utils_level;  // expected QVOCR_LOGISTIC_UTILS level, -1: unchanged
};

TEST(LogisticUtilsLevelTest, EnvironmentTable) {
  // Every row expects this line first, whether or not the variable is set.
  const std::string head = "ALG_BASE_LOG_LEVEL_DEBUG in compile : 5\n";
  const std::string set_line =
      std::string(kLevelEnv) +
      "env set loglevel(0-silent,1-info,2-error,3-warn,4-info,5-debug,6-verbose):";
  const std::string not_set = std::string(kLevelEnv) + " not set loglevel or level as 0\n";
  // A value of 0 is reported as set and then also as not set. 7 is returned as the result, yet
  // changes no level and gives the same "not set" line. 4 moves only OCR_FUNC, while 5 and 6 move
  // the utilities module as well.
  const EnvLevelCase cases[] = {
      {nullptr, head + not_set, 0, -1, -1},
      {"0", head + set_line + "0\n" + not_set, 0, -1, -1},
      {"7", head + set_line + "7\n" + not_set, 7, -1, -1},
      {"4", head + set_line + "4\n", 4, 4, -1},
      {"5", head + set_line + "5\n", 5, 5, 5},
      {"6", head + set_line + "6\n", 6, 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    qv_test::ModuleLogLevelGuard ocr_guard("OCR_FUNC");
    qv_test::ModuleLogLevelGuard utils_guard(QVOCR_LOGISTIC_UTILS_LOG_MODULE);
    // Both modules start each row at level 1. No row sets that level, so a change can be told from
    // a module left alone.
    AlgBaseFunc_SetLogLevel("OCR_FUNC", 1);
    AlgBaseFunc_SetLogLevel(QVOCR_LOGISTIC_UTILS_LOG_MODULE, 1);
    if (c.value == nullptr)
      unsetenv(kLevelEnv);
    else
      setenv(kLevelEnv, c.value, 1);
    // Capture covers just the one call, and its text is fetched before the remaining checks run.
    testing::internal::CaptureStdout();
    const int result = SetLogLevelFromEnv(nullptr, kLevelEnv, "OCR_FUNC");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    // Removed at the end of each row, so that the value does not leak into tests that run later in
    // this process.
    unsetenv(kLevelEnv);
    EXPECT_EQ(result, c.result);
    // An expected level of -1 is turned back into the starting level 1.
    EXPECT_EQ(AlgBaseFunc_GetLogLevel("OCR_FUNC"), c.ocr_level < 0 ? 1 : c.ocr_level);
    EXPECT_EQ(AlgBaseFunc_GetLogLevel(QVOCR_LOGISTIC_UTILS_LOG_MODULE),
              c.utils_level < 0 ? 1 : c.utils_level);
  }
}

// ---- Perspective -----------------------------------------------------------

class LogisticPerspectiveTest : public ::testing::Test {
 protected:
  // The SDK is initialised before the handle is created, and TearDown undoes both in the opposite
  // order. The log level is raised to warnings because the failure test looks for Warning lines.
  void SetUp() override {
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_WARNING);
    platform_.size = sizeof(platform_);
    platform_.platform_type = 39;
    qvivs_alg_utils_create_param_tag param{};
    param.platform_config = &platform_;
    param.name = "logistic_test";
    ASSERT_EQ(QVIVS_ALG_Utils_Create(&handle_, &param), 0);
  }
  void TearDown() override {
    // Matrices go first, then the handle, then the SDK. GoogleTest runs TearDown even when an
    // ASSERT in SetUp failed, so the handle may still be null here.
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    if (handle_ != nullptr) QVIVS_ALG_Utils_Destroy(handle_);
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // A 3x3 32F matrix holding `values` row by row (null: storage only).
  qvop_matrix_t Matrix3(const float* values) {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create(&m, 3, 3, 0, QVOP_MATRIX_32FC1, nullptr, nullptr, 0), 0);
    if (m == nullptr) return nullptr;
    // Recorded before it is filled, so TearDown destroys the matrix however the test ends; callers
    // must not destroy it themselves.
    matrices_.push_back(m);
    if (values != nullptr) {
      EXPECT_EQ(QVOP_Matrix_Write(m), 0);
      // Element (r, c) comes from values[r * 3 + c]. Entries 2 and 5 therefore land in the last
      // column and act as the x and y shift when the bottom row is 0, 0, 1.
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          *static_cast<float*>(QVOP_Matrix_Ptr(m, r, c)) = values[r * 3 + c];
    }
    return m;
  }

  // As a member it is constructed before SetUp runs, that is, before the fixture or a test touches
  // the OCR_FUNC level.
  qv_test::ModuleLogLevelGuard level_guard_{"OCR_FUNC"};
  qvop_nnx_platform_config_t platform_{};
  // Stays null until creation succeeds, which is what TearDown tests.
  void* handle_ = nullptr;
  std::vector<qvop_matrix_t> matrices_;
};

TEST_F(LogisticPerspectiveTest, RoundsByFourTenths) {
  // The results fit adding 0.4 and cutting off the fraction: 10.55 becomes 10.95 and gives 10,
  // while 10.6 becomes 11.0 and gives 11. Ordinary rounding at one half would turn 10.55 into 11
  // and 0.55 into 1.
  const float shift[9] = {1, 0, 0.55f, 0, 1, 0.6f, 0, 0, 1};
  const qvivs_image_region_t in = MakeLogisticPolygon({{10, 10}, {0, -1}});
  qvivs_image_region_t out{};
  ASSERT_EQ(PerspectiveWithH(handle_, Matrix3(shift), &in, &out), 0);
  EXPECT_EQ(out.point_num, 2);
  EXPECT_EQ(out.points[0].x, 10);  // 10.55
  EXPECT_EQ(out.points[0].y, 11);  // 10.6
  EXPECT_EQ(out.points[1].x, 0);   // 0.55
  // The same rule near zero: -0.3 plus 0.4 is 0.1, which gives 0, and 9.7 plus 0.4 is 10.1, which
  // gives 10.
  const float down[9] = {1, 0, -0.3f, 0, 1, 0, 0, 0, 1};
  ASSERT_EQ(PerspectiveWithH(handle_, Matrix3(down), &in, &out), 0);
  EXPECT_EQ(out.points[1].x, 0);   // -0.3
  EXPECT_EQ(out.points[0].x, 10);  // 9.7
}

TEST_F(LogisticPerspectiveTest, EstimatesBayOntoTarget) {
  const qvivs_image_region_t bay =
      MakeLogisticPolygon({{120, 300}, {700, 260}, {900, 900}, {60, 950}});
  const qvivs_image_region_t target =
      MakeLogisticPolygon({{400, 200}, {800, 200}, {1000, 800}, {200, 800}});
  // Only storage is passed in; GetPerspectiveH fills it from the four point pairs, and the next
  // call uses it to map the same bay.
  qvop_matrix_t h = Matrix3(nullptr);
  ASSERT_EQ(GetPerspectiveH(handle_, &bay, &target, h), 0);
  qvivs_image_region_t mapped{};
  ASSERT_EQ(PerspectiveWithH(handle_, h, &bay, &mapped), 0);
  for (int i = 0; i < 4; ++i) {
    // One pixel of slack, because the mapped corners come back as integers and the estimated
    // matrix holds 32-bit floats.
    EXPECT_NEAR(mapped.points[i].x, target.points[i].x, 1) << i;
    EXPECT_NEAR(mapped.points[i].y, target.points[i].y, 1) << i;
  }
}

TEST_F(LogisticPerspectiveTest, FailedChecksLogAndReturn) {
  qv_test::ModuleLogCapture log;
  const float ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  qvop_matrix_t h = Matrix3(ident);
  qvivs_image_region_t quad = MakeLogisticPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  // One point fewer than quad. Paired with quad it trips the count check; paired with itself it
  // passes that check.
  qvivs_image_region_t three = MakeLogisticPolygon({{0, 0}, {10, 0}, {10, 10}});
  qvivs_image_region_t out{};
  struct Case {
    int result;
    const char* condition;
  };
  // The calls run while this array is built, in the order written. By the time the loop starts,
  // all results are stored and all their log lines are in the capture.
  const Case cases[] = {
      {PerspectiveWithH(nullptr, h, &quad, &out), "NULL != alg_handle"},
      {PerspectiveWithH(handle_, nullptr, &quad, &out), "NULL != map_mat"},
      {PerspectiveWithH(handle_, h, nullptr, &out), "NULL != ptr_input"},
      {PerspectiveWithH(handle_, h, &quad, nullptr), "NULL != ptr_output"},
      {GetPerspectiveH(nullptr, &quad, &quad, h), "NULL != alg_handle"},
      {GetPerspectiveH(handle_, &quad, &quad, nullptr), "NULL != map_mat"},
      {GetPerspectiveH(handle_, nullptr, &quad, h), "NULL != ptr_input"},
      {GetPerspectiveH(handle_, &quad, nullptr, h), "NULL != ptr_target"},
      {GetPerspectiveH(handle_, &quad, &three, h), "point_num == ptr_target->point_num"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, kLogisticParamError) << c.condition;
    EXPECT_TRUE(HasCheckLine(log, c.condition)) << c.condition;
  }
  // A map the kernel refuses fails after the temporaries were made (leak
  // checks see them released).
  qvop_matrix_t small = nullptr;
  // A 2x2 map is not null, so it passes the pointer checks and the call fails only at a later
  // step, whose check is worded "ret == 0".
  ASSERT_EQ(QVOP_Matrix_Create(&small, 2, 2, 0, QVOP_MATRIX_32FC1, nullptr, nullptr, 0), 0);
  // Handed to the fixture's list so that TearDown destroys it.
  matrices_.push_back(small);
  // Drops the lines of the table above, so that the next match can only come from the following
  // call.
  log.Clear();
  EXPECT_EQ(PerspectiveWithH(handle_, small, &quad, &out), kLogisticParamError);
  EXPECT_TRUE(HasCheckLine(log, "ret == 0"));
  log.Clear();
  // Equal counts get past the count check, but three pairs are too few to fix a perspective map.
  // The test asks for some log line and leaves its wording open.
  EXPECT_EQ(GetPerspectiveH(handle_, &three, &three, h), kLogisticParamError);
  EXPECT_FALSE(log.Lines().empty());
  // Silent below level 3.
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_ERROR);
  // The error code must not depend on the log level: the same null handle still returns
  // kLogisticParamError, only the line is gone.
  log.Clear();
  EXPECT_EQ(PerspectiveWithH(nullptr, h, &quad, &out), kLogisticParamError);
  EXPECT_TRUE(log.Lines().empty());
}

// ---- Geometry --------------------------------------------------------------

TEST(LogisticGeometryTest, OrderQuadPointsEveryInputOrder) {
  // The expected output order: upper left, upper right, lower right, lower left, in image
  // coordinates with y pointing down.
  const std::array<qvivs_image_point_t, 4> corners = {LogisticPt(100, 100), LogisticPt(900, 120),
                                                      LogisticPt(950, 800), LogisticPt(50, 780)};
  // Must start sorted, since next_permutation stops after the last arrangement in sorted order.
  // From here it goes through all 24 orders.
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    qvivs_image_region_t in{};
    in.point_num = 4;
    for (int i = 0; i < 4; ++i) in.points[i] = corners[order[i]];
    qvivs_image_region_t out{};
    // The same output is required for each arrangement, so the result may not depend on which
    // corner came first or on the winding of the input.
    ASSERT_EQ(OrderQuadPoints(&in, &out), 0);
    EXPECT_EQ(out.point_num, 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out.points[i].x, corners[i].x) << order[0] << order[1] << order[2] << order[3];
      EXPECT_EQ(out.points[i].y, corners[i].y) << order[0] << order[1] << order[2] << order[3];
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(LogisticGeometryTest, RectValidityTable) {
  struct Case {
    qvivs_image_rect_t rect;
    int expected;
  };
  // The two axes follow different rules in this table. In x the rectangle must lie wholly inside,
  // from 0 to 1023, with x0 less than x1. In y it only has to reach into the frame, so y from -5
  // to 10 is accepted while x0 of -1 is not.
  const LogisticFrameSize frame{1024, 1024};
  const Case cases[] = {
      {{{10, 50}, {20, 40}}, 0},     // y0 not below y1
      {{{0, -5}, {100, 10}}, 1},     // reaches into the frame
      {{{20, 10}, {20, 40}}, 0},     // x0 == x1
      {{{-1, 10}, {20, 40}}, 0},     // x0 left of the frame
      {{{0, 10}, {1024, 40}}, 0},    // x1 at the width
      {{{0, 10}, {1023, 40}}, 1},    //
      {{{0, -20}, {10, -1}}, 0},     // y1 above the frame
      {{{0, 1024}, {10, 1030}}, 0},  // y0 at the height
      {{{0, 1023}, {10, 1030}}, 1},  //
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsRectValid(&c.rect, &frame), c.expected)
        << c.rect.ul.x << "," << c.rect.ul.y << "," << c.rect.lr.x << "," << c.rect.lr.y;
  // Null arguments count as "not valid" and give 0 rather than the parameter error code.
  EXPECT_EQ(IsRectValid(nullptr, &frame), 0);
  // Row 1 is a valid rectangle, so the missing frame alone causes the 0.
  EXPECT_EQ(IsRectValid(&cases[1].rect, nullptr), 0);
}

TEST(LogisticGeometryTest, MidPointTruncatesTowardZero) {
  qvivs_image_point_t out{};
  // The sums are -3 and 5. Halved toward zero they give -1 and 2, where rounding down would give
  // -2 for x.
  ASSERT_EQ(MidPoint(LogisticPt(-3, 5), LogisticPt(0, 0), &out), 0);
  EXPECT_EQ(out.x, -1);
  EXPECT_EQ(out.y, 2);
  EXPECT_EQ(MidPoint(LogisticPt(1, 1), LogisticPt(2, 2), nullptr), kLogisticParamError);
}

TEST(LogisticGeometryTest, PolygonTo1024) {
  // Each coordinate is multiplied by 1024 and divided by the frame size, dropping the fraction.
  // 960 * 1024 / 1920 is 512, and 1919 * 1024 / 1920 is 1023.47, which gives 1023, so the last
  // pixel stays inside the grid.
  const qvivs_image_region_t in = MakeLogisticPolygon({{960, 540}, {1919, 1079}, {0, 0}});
  qvivs_image_region_t out{};
  const LogisticFrameSize full_hd{1920, 1080};
  ASSERT_EQ(PolygonTo1024(&full_hd, &in, &out), 0);
  EXPECT_EQ(out.point_num, 3);
  EXPECT_EQ(out.points[0].x, 512);
  EXPECT_EQ(out.points[0].y, 512);
  EXPECT_EQ(out.points[1].x, 1023);
  EXPECT_EQ(out.points[1].y, 1023);
  // A zero width is accepted and puts x at 0 instead of dividing by it. The height is still used,
  // so y is scaled to 512 as before.
  const LogisticFrameSize zero{0, 1080};
  ASSERT_EQ(PolygonTo1024(&zero, &in, &out), 0);
  EXPECT_EQ(out.points[0].x, 0);
  EXPECT_EQ(out.points[0].y, 512);
  EXPECT_EQ(PolygonTo1024(nullptr, &in, &out), kLogisticParamError);
}

TEST(LogisticGeometryTest, PointInConvexPolygonTable) {
  // Points on an edge or a vertex count as inside, as the second to fourth rows show.
  const qvivs_image_region_t square = MakeLogisticPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const qvivs_image_region_t segment = MakeLogisticPolygon({{0, 0}, {10, 10}});
  // The widest square 16-bit coordinates allow, with sides of 65535. For the point (1000, 1000)
  // the first edge gives 65535 * 33768 = 2212985880, more than a signed 32-bit integer holds, so
  // the products need a wider type.
  const qvivs_image_region_t widest =
      MakeLogisticPolygon({{-32768, -32768}, {32767, -32768}, {32767, 32767}, {-32768, 32767}});
  struct Case {
    const qvivs_image_region_t* polygon;
    qvivs_image_point_t point;
    int expected;
  };
  const Case cases[] = {
      {&square, LogisticPt(5, 5), 1},        // inside
      {&square, LogisticPt(10, 10), 1},      // a vertex
      {&square, LogisticPt(5, 0), 1},        // on the first edge
      {&square, LogisticPt(10, 5), 1},       // on another edge
      {&square, LogisticPt(15, 5), 0},       // right of it
      {&square, LogisticPt(5, -3), 0},       // beyond the first edge
      {&square, LogisticPt(-1, 5), 0},       // left of it
      {&widest, LogisticPt(1000, 1000), 1},  // edge products past int32
      {&widest, LogisticPt(-1000, -1000), 1},
      {&segment, LogisticPt(0, 0), 0},  // two points are no polygon
      {nullptr, LogisticPt(0, 0), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPointInConvexPolygon(c.point, c.polygon), c.expected)
        << c.point.x << "," << c.point.y;
}

TEST(LogisticGeometryTest, LinePointAtTable) {
  struct Case {
    qvivs_image_point_t p1, p2;
    int32_t value;
    char axis;
    int result;
    qvivs_image_point_t expected;  // (-7, -7): nothing written
  };
  // Serves as both the starting value and the expected value of rows that write nothing, so an
  // unwanted write shows up.
  const qvivs_image_point_t untouched = LogisticPt(-7, -7);
  // The axis names the known coordinate and the other one is interpolated. On (0, 0) to (10, 5), X
  // = 7 gives y = 3.5, cut to 3, and Y = 3 gives x = 6. A vertical line has no single point for an
  // X, nor a horizontal one for a Y, hence -1. An unknown axis returns 0 but writes nothing.
  const Case cases[] = {
      {LogisticPt(3, 3), LogisticPt(3, 3), 5, 'X', -1, untouched},        // equal points
      {LogisticPt(3, 0), LogisticPt(3, 9), 5, 'Y', 0, LogisticPt(3, 5)},  // vertical
      {LogisticPt(3, 0), LogisticPt(3, 9), 5, 'X', -1, untouched},
      {LogisticPt(0, 4), LogisticPt(9, 4), 5, 'X', 0, LogisticPt(5, 4)},  // horizontal
      {LogisticPt(0, 4), LogisticPt(9, 4), 5, 'Y', -1, untouched},
      {LogisticPt(0, 0), LogisticPt(10, 5), 7, 'X', 0, LogisticPt(7, 3)},  // 3.5 truncated
      {LogisticPt(0, 0), LogisticPt(10, 5), 3, 'Y', 0, LogisticPt(6, 3)},
      {LogisticPt(0, 10), LogisticPt(10, 0), 3, 'X', 0, LogisticPt(3, 7)},
      {LogisticPt(0, 0), LogisticPt(10, 5), 3, 'Z', 0, untouched},  // other axis
  };
  for (const auto& c : cases) {
    // Reset for each row, so that a point written by an earlier row cannot pass for a result.
    qvivs_image_point_t out = untouched;
    EXPECT_EQ(LinePointAt(c.p1, c.p2, c.value, c.axis, &out), c.result) << c.axis << c.value;
    EXPECT_EQ(out.x, c.expected.x) << c.axis << c.value;
    EXPECT_EQ(out.y, c.expected.y) << c.axis << c.value;
  }
}

// ---- Plate texts -------------------------------------------------------------

std::vector<uint8_t> IconvGbkToUtf8(const uint8_t* gbk, size_t length) {
  // An independent conversion to compare the table with. It returns an empty vector when the
  // converter cannot be opened or the input is refused, which the caller catches by checking the
  // size.
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // iconv takes a pointer to non-const input, so the bytes are copied first.
  std::vector<char> in(gbk, gbk + length);
  // Sixteen bytes are plenty for the single two-byte codes converted here; longer output would
  // make iconv fail and give an empty result.
  std::vector<char> out(16, 0);
  char* in_p = in.data();
  char* out_p = out.data();
  size_t in_left = in.size();
  size_t out_left = out.size();
  // iconv moves both pointers forward as it goes, so afterwards out_p marks the end of the written
  // bytes.
  const size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  // Closed before the result is examined, so the descriptor is released on both paths.
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return {};
  return std::vector<uint8_t>(out.data(), out_p);
}

TEST(LogisticTextTest, GbkPlateExample) {
  const uint8_t gbk[] = {0xB2, 0xD8, 0x41, 0x31, 0x32};
  std::array<uint8_t, kLogisticTextBytes> out;
  // A non-zero filling shows that the call clears the whole rest of the buffer and not just the
  // byte after the text.
  out.fill(0x55);
  ASSERT_EQ(GbkToUtf8(gbk, out.data(), 5), 0);
  // The two-byte code grows to three bytes and the three ASCII bytes pass through unchanged, so 5
  // input bytes become 6.
  const uint8_t expected[] = {0xE8, 0x97, 0x8F, 0x41, 0x31, 0x32};
  EXPECT_EQ(std::memcmp(out.data(), expected, sizeof(expected)), 0);
  for (size_t i = sizeof(expected); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(LogisticTextTest, TableMatchesTheCLibraryConversion) {
  const auto& table = PlateProvinceTable();
  EXPECT_EQ(table.size(), 46u);
  for (const auto& entry : table) {
    // Table keys hold the first GBK byte in their low half. A key of 0xD8B2 would stand for the
    // bytes B2 D8 in text order.
    const uint8_t gbk[2] = {static_cast<uint8_t>(entry.first & 0xFF),
                            static_cast<uint8_t>(entry.first >> 8)};
    const std::vector<uint8_t> oracle = IconvGbkToUtf8(gbk, 2);
    // Fatal, because the comparison below reads three bytes from the oracle and an empty vector
    // would have none.
    ASSERT_EQ(oracle.size(), 3u) << std::hex << entry.first;
    uint8_t out[kLogisticTextBytes];
    ASSERT_EQ(GbkToUtf8(gbk, out, 2), 0);
    EXPECT_EQ(std::memcmp(out, oracle.data(), 3), 0) << std::hex << entry.first;
    EXPECT_EQ(out[3], 0);
  }
}

TEST(LogisticTextTest, GbkUnknownAndCutOffCodes) {
  uint8_t out[kLogisticTextBytes];
  // A code outside the table still gives three bytes.
  const uint8_t unknown[] = {0xB0, 0xA1, 0x41};
  ASSERT_EQ(GbkToUtf8(unknown, out, 3), 0);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The ASCII byte after the
  // unknown code must survive, so the code has to consume exactly two bytes.
  const uint8_t replaced[] = {0xEF, 0xBF, 0xBD, 0x41, 0x00};
  EXPECT_EQ(std::memcmp(out, replaced, sizeof(replaced)), 0);
  // A lead byte as the last byte: nothing read past the length.
  std::unique_ptr<uint8_t[]> tail(new uint8_t[2]{0x41, 0xD5});
  ASSERT_EQ(GbkToUtf8(tail.get(), out, 2), 0);
  const uint8_t cut[] = {0x41, 0xEF, 0xBF, 0xBD, 0x00};
  EXPECT_EQ(std::memcmp(out, cut, sizeof(cut)), 0);
}

TEST(LogisticTextTest, Utf32Encoding) {
  uint8_t out[kLogisticTextBytes];
  // Covers encoded lengths of one to four bytes. 0x110000 lies just past the last Unicode code
  // point, 0x10FFFF, and leaves nothing in the output, so the rest add up to 1 + 3 + 2 + 4 = 10
  // bytes and a terminator.
  const uint32_t text[] = {0x41, 0x4EAC, 0x110000, 0xE9, 0x1F600};
  ASSERT_EQ(Utf32ToUtf8(text, out, 5), 0);
  const uint8_t expected[] = {0x41, 0xE4, 0xBA, 0xAC, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0x00};
  EXPECT_EQ(std::memcmp(out, expected, sizeof(expected)), 0);
  // 32 four-byte points: whole points only, and the text stays terminated.
  std::vector<uint32_t> wide(32, 0x1F600);
  // Overwritten with non-zero bytes, so a zero in the last place must come from the call.
  std::fill(std::begin(out), std::end(out), 0x55);
  ASSERT_EQ(Utf32ToUtf8(wide.data(), out, 32), 0);
  EXPECT_EQ(out[kLogisticTextBytes - 1], 0);
  // 32 points would take 128 bytes. The 124 found here are 31 whole points, so the last one is
  // dropped rather than split.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(out)), 124u);
}

TEST(LogisticTextTest, LengthAndPointerChecks) {
  qv_test::ModuleLogLevelGuard guard("OCR_FUNC");
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_WARNING);
  qv_test::ModuleLogCapture log;
  uint8_t bytes[40] = {};
  uint32_t points[40] = {};
  uint8_t out[kLogisticTextBytes];
  // 33 is the first refused length; the final two calls of this test show that 32 is still
  // accepted. The log is not cleared in between, since each check has its own wording.
  EXPECT_EQ(GbkToUtf8(bytes, out, 33), kLogisticParamError);
  EXPECT_TRUE(HasCheckLine(log, "gbk_length <= 32"));
  EXPECT_EQ(GbkToUtf8(nullptr, out, 3), kLogisticParamError);
  EXPECT_TRUE(HasCheckLine(log, "NULL != ptr_gbk"));
  EXPECT_EQ(GbkToUtf8(bytes, nullptr, 3), kLogisticParamError);
  EXPECT_TRUE(HasCheckLine(log, "NULL != ptr_result"));
  EXPECT_EQ(Utf32ToUtf8(points, out, 33), kLogisticParamError);
  EXPECT_TRUE(HasCheckLine(log, "utf_length <= 32"));
  EXPECT_EQ(Utf32ToUtf8(nullptr, out, 3), kLogisticParamError);
  EXPECT_TRUE(HasCheckLine(log, "NULL != ptr_utf"));
  EXPECT_EQ(GbkToUtf8(bytes, out, 32), 0);
  EXPECT_EQ(Utf32ToUtf8(points, out, 32), 0);
}

TEST(LogisticTextTest, SeededTextsStayInBounds) {
  // A fixed seed gives the same 500 rounds on every run, so a failure can be repeated.
  std::mt19937 rng(1957);
  for (int round = 0; round < 500; ++round) {
    // Lengths run from 0 to 32, the full range the converters accept.
    const int32_t length = static_cast<int32_t>(rng() % 33);
    // Sized to the exact length, so reading too far leaves the allocation where a memory checker
    // can see it. Length 0 still gets one element.
    std::unique_ptr<uint8_t[]> gbk(new uint8_t[length > 0 ? length : 1]);
    for (int32_t i = 0; i < length; ++i) gbk[i] = static_cast<uint8_t>(rng());
    std::unique_ptr<uint32_t[]> utf(new uint32_t[length > 0 ? length : 1]);
    // The range goes beyond 0x10FFFF on purpose, so values that are no code points are mixed in.
    for (int32_t i = 0; i < length; ++i) utf[i] = rng() % 0x120000;
    uint8_t out[kLogisticTextBytes];
    ASSERT_EQ(GbkToUtf8(gbk.get(), out, length), 0);
    ASSERT_EQ(Utf32ToUtf8(utf.get(), out, length), 0);
    ASSERT_EQ(out[kLogisticTextBytes - 1], 0);
  }
}

// ---- Sites and bytes ---------------------------------------------------------

// Each point's site is its place when ordered by x, then y, whatever the
// order the points came in.
TEST(LogisticSitesTest, SitesAreThePlacesByXThenY) {
  struct Case {
    std::vector<std::array<int16_t, 2>> points;
    std::vector<int32_t> sites;
  };
  // Sites count from 1 and stand in input order. In the last row (2, 3) comes first, then (2, 8),
  // (5, 5), (9, 0) and (9, 1), so the inputs get 5, 2, 4, 1, 3.
  const Case cases[] = {
      {{{3, 0}, {1, 0}, {2, 0}}, {3, 1, 2}},
      {{{1, 0}, {2, 0}, {3, 0}}, {1, 2, 3}},
      {{{5, 9}, {5, 2}}, {2, 1}},             // equal x: smaller y first
      {{{4, 4}, {4, 4}, {0, 7}}, {2, 3, 1}},  // equal points keep their order
      {{{9, 1}, {2, 8}, {9, 0}, {2, 3}, {5, 5}}, {5, 2, 4, 1, 3}},
  };
  for (const Case& c : cases) {
    std::vector<qvivs_image_point_t> points;
    for (const auto& p : c.points) points.push_back(LogisticPt(p[0], p[1]));
    // Zero is not a valid site, so an entry the call failed to write would differ from the
    // expected list.
    std::vector<int32_t> sites(points.size(), 0);
    ASSERT_EQ(SortPointSites(points.data(), sites.data(), static_cast<int32_t>(points.size())), 0);
    EXPECT_EQ(sites, c.sites) << c.points.size() << " points, first x " << c.points[0][0];
  }
  const qvivs_image_point_t three[] = {LogisticPt(3, 0), LogisticPt(1, 0), LogisticPt(2, 0)};
  int32_t sites[3] = {};
  int32_t untouched[1] = {77};
  // A count of zero or less is a success that writes nothing, unlike a null pointer with a
  // positive count, which is an error.
  EXPECT_EQ(SortPointSites(three, untouched, 0), 0);
  EXPECT_EQ(SortPointSites(three, untouched, -2), 0);
  EXPECT_EQ(untouched[0], 77);
  EXPECT_EQ(SortPointSites(nullptr, sites, 3), kLogisticParamError);
  EXPECT_EQ(SortPointSites(three, nullptr, 3), kLogisticParamError);
}

TEST(LogisticSitesTest, BytesEqual) {
  std::vector<uint8_t> a(6 * 4, 3), b(6 * 4, 3);
  EXPECT_EQ(BytesEqual(a.data(), b.data(), 6, 4), 1);
  // Changes byte 23, the last of the 6 * 4 area. With 6 * 3 only bytes 0 to 17 are compared, so
  // the same buffers count as equal again.
  b.back() = 4;
  EXPECT_EQ(BytesEqual(a.data(), b.data(), 6, 4), 0);
  EXPECT_EQ(BytesEqual(a.data(), b.data(), 6, 3), 1);  // the differing byte is past the area
  EXPECT_EQ(BytesEqual(nullptr, b.data(), 6, 4), 0);
}

}  // namespace
}  // namespace logistic_test
