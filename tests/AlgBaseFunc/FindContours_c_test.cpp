// The plain unit's contour finder: degenerate inputs, the four retrieval
// modes on drawn images, the four approximation methods, the output buffer,
// and seeded random images against a flood-fill reference of the nesting.
#include "algutils/FindContours_c.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"
#include "tensor_fixture.h"

namespace find_contours_test {

using Point = std::pair<int, int>;  // x, y
using Points = std::vector<Point>;
using Result = qvivs_alg_utils_find_contours_result_tag;

constexpr int kExternal = QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL;
constexpr int kList = QVIVS_ALG_UTILS_CONTOUR_RETR_LIST;
constexpr int kCcomp = QVIVS_ALG_UTILS_CONTOUR_RETR_CCOMP;
constexpr int kTree = QVIVS_ALG_UTILS_CONTOUR_RETR_TREE;
constexpr int kNone = QVIVS_ALG_UTILS_CONTOUR_APPROX_NONE;
constexpr int kSimple = QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE;
constexpr int kL1 = QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_L1;
constexpr int kKcos = QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_KCOS;
constexpr int kModes[] = {kExternal, kList, kCcomp, kTree};
constexpr int kMethods[] = {kNone, kSimple, kL1, kKcos};

struct Contour {
  Points points;
  int next;
  int prev;
  int first_child;
  int parent;
};

// One call: its answer, the result record, the records read back and what
// it printed.
struct Found {
  int ret = 0;
  Result result{};
  std::vector<Contour> contours;
  std::string printed;
};

bool operator==(const Contour& a, const Contour& b) {
  return a.points == b.points && a.next == b.next && a.prev == b.prev &&
         a.first_child == b.first_child && a.parent == b.parent;
}

// Records i and their links in pre-order from record 0: every record is
// reached once, in index order, and links are symmetric.
void ExpectPreOrderLinks(const std::vector<Contour>& contours) {
  const int n = static_cast<int>(contours.size());
  auto in_range = [n](int i) { return i >= -1 && i < n; };
  std::vector<int> order;
  int node = n > 0 ? 0 : -1;
  while (node != -1 && static_cast<int>(order.size()) <= n) {
    order.push_back(node);
    if (contours[node].first_child != -1) {
      node = contours[node].first_child;
      continue;
    }
    while (node != -1 && contours[node].next == -1) node = contours[node].parent;
    if (node != -1) node = contours[node].next;
  }
  ASSERT_EQ(static_cast<int>(order.size()), n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Contour& c = contours[i];
    ASSERT_TRUE(in_range(c.next) && in_range(c.prev) && in_range(c.first_child) &&
                in_range(c.parent));
    EXPECT_EQ(order[i], i);
    if (c.next != -1) {
      EXPECT_EQ(contours[c.next].prev, i);
      EXPECT_EQ(contours[c.next].parent, c.parent);
    }
    if (c.prev != -1) {
      EXPECT_EQ(contours[c.prev].next, i);
    }
    if (c.first_child != -1) {
      EXPECT_EQ(contours[c.first_child].prev, -1);
      EXPECT_EQ(contours[c.first_child].parent, i);
    }
    // Each child is among its parent's children.
    if (c.parent != -1) {
      bool listed = false;
      for (int k = contours[c.parent].first_child; k != -1 && !listed; k = contours[k].next)
        listed = k == i;
      EXPECT_TRUE(listed);
    } else if (i != 0) {
      EXPECT_NE(c.prev, -1);  // only record 0 starts the top level
    }
  }
}

class FindContoursTest : public ops_test::OpsTestOf<> {
 protected:
  // A mask from text rows: '.' is 0, any other character a non-zero byte.
  void* Mask(const std::vector<std::string>& rows) {
    const int height = static_cast<int>(rows.size());
    const int width = static_cast<int>(rows[0].size());
    void* mask = Matrix({height, width}, QVOP_MATRIX_8U);
    auto* pixels = static_cast<uint8_t*>(QVOP_Matrix_Ptr(mask, 0, 0));
    const int step = QVOP_Matrix_Step(mask);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c)
        pixels[r * step + c] = rows[r][c] == '.' ? 0 : static_cast<uint8_t>(rows[r][c]);
    return mask;
  }

  // Runs the public call on `mask` with a fresh buffer (or `buf`) and reads
  // the records back, checking that they start the buffer and that each
  // record's points follow the records, in record order.
  Found Find(void* mask, int mode, int method, int offset_x = 0, int offset_y = 0,
             void* buf = nullptr) {
    if (buf == nullptr) buf = Buffer(64);
    qvivs_alg_utils_find_contours_param_tag param{};
    param.mode = mode;
    param.method = method;
    param.offset_x = offset_x;
    param.offset_y = offset_y;
    Found found;
    memset(&found.result, 0xA5, sizeof(found.result));
    testing::internal::CaptureStdout();
    found.ret = QVIVS_ALG_Utils_FindContours(handle_, mask, buf, &param, &found.result);
    found.printed = testing::internal::GetCapturedStdout();
    if (found.ret != 0 || found.result.contour_num == 0) return found;
    const auto* base = static_cast<const uint8_t*>(QVOP_Buffer_Ptr(buf));
    EXPECT_EQ(static_cast<const void*>(found.result.contours), base);
    const int32_t* expected_points =
        reinterpret_cast<const int32_t*>(base + 32 * found.result.contour_num);
    for (int i = 0; i < found.result.contour_num; ++i) {
      const qvivs_alg_utils_contour_t& record = found.result.contours[i];
      EXPECT_EQ(record.points, expected_points) << "record " << i;
      Contour contour{{}, record.next, record.prev, record.first_child, record.parent};
      for (int p = 0; p < record.point_num; ++p)
        contour.points.push_back({record.points[2 * p], record.points[2 * p + 1]});
      expected_points += 2 * record.point_num;
      found.contours.push_back(contour);
    }
    EXPECT_LE(reinterpret_cast<const uint8_t*>(expected_points), base + QVOP_Buffer_Size(buf));
    return found;
  }

  int CallKernel(void* src, void* buf, const qvivs_alg_utils_find_contours_param_tag& param,
                 Result* result) {
    return algutils::FindContours_c(*static_cast<IAlgUtils*>(handle_), src, buf, &param, result);
  }
};

bool AllBytes(const void* data, size_t size, uint8_t value) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != value) return false;
  return true;
}

// ---- Degenerate inputs --------------------------------------------------------

TEST_F(FindContoursTest, NoForegroundLeavesTheBufferAlone) {
  void* buf = Buffer(256);
  memset(QVOP_Buffer_Ptr(buf), 0xA5, 256);
  for (int mode : kModes) {
    SCOPED_TRACE(mode);
    const Found found = Find(Mask({"....", "....", "...."}), mode, kSimple, 0, 0, buf);
    EXPECT_EQ(found.ret, 0);
    EXPECT_EQ(found.result.contours, nullptr);
    EXPECT_EQ(found.result.contour_num, 0);
    EXPECT_TRUE(AllBytes(&found.result, sizeof(found.result), 0));
  }
  EXPECT_EQ(QVOP_Buffer_Size(buf), 256u);
  EXPECT_TRUE(AllBytes(QVOP_Buffer_Ptr(buf), 256, 0xA5));
}

TEST_F(FindContoursTest, KernelRefusesWhatIsNotAnImageOfBytes) {
  const struct {
    const char* name;
    std::vector<int> sizes;
    int type;
  } sources[] = {
      {"three channels", {3, 3}, QVOP_MATRIX_8UC3},
      {"16-bit", {3, 3}, QVOP_MATRIX_16U},
      {"one dimension", {9}, QVOP_MATRIX_8U},
      {"three dimensions", {1, 3, 3}, QVOP_MATRIX_8U},
  };
  qvivs_alg_utils_find_contours_param_tag param{};
  param.mode = kTree;
  param.method = kNone;
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    void* src = Matrix(source.sizes, source.type);
    memset(QVOP_Matrix_Ptr2(src, nullptr), 0xFF, 9 * QVOP_Matrix_ElementSize(src));
    Result result;
    memset(&result, 0xA5, sizeof(result));
    EXPECT_EQ(CallKernel(src, Buffer(64), param, &result), -1);
    EXPECT_TRUE(AllBytes(&result, sizeof(result), 0));
  }
}

// The offset is added to the point; offsets at the int32 limits too.
TEST_F(FindContoursTest, SinglePixelIsOnePointForEveryMethod) {
  const struct {
    int offset_x, offset_y;
    Point point;
  } offsets[] = {{10, -20, {12, -19}}, {INT32_MIN, INT32_MAX - 1, {INT32_MIN + 2, INT32_MAX}}};
  void* mask = Mask({"....", "..#.", "...."});
  for (const auto& offset : offsets)
    for (int mode : kModes)
      for (int method : kMethods) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << mode << " method " << method << " offset " << offset.offset_x);
        const Found found = Find(mask, mode, method, offset.offset_x, offset.offset_y);
        ASSERT_EQ(found.ret, 0);
        ASSERT_EQ(found.contours.size(), 1u);
        EXPECT_EQ(found.contours[0], (Contour{{offset.point}, -1, -1, -1, -1}));
      }
}

// The kernel prints its refusal of an unknown method and finds nothing.
TEST_F(FindContoursTest, KernelRefusesAnUnknownMethod) {
  void* buf = Buffer(64);
  for (int method : {0, 5}) {
    SCOPED_TRACE(method);
    qvivs_alg_utils_find_contours_param_tag param{};
    param.mode = kList;
    param.method = method;
    Result result;
    memset(&result, 0xA5, sizeof(result));
    testing::internal::CaptureStdout();
    EXPECT_EQ(CallKernel(Mask({"##", "##"}), buf, param, &result), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid method!\n");
    EXPECT_TRUE(AllBytes(&result, sizeof(result), 0));
  }
}

// The NEON and SoC units have no contour finder of their own: each runs the
// plain one.
class FindContoursChipTest : public tensor_test::TensorFixture<ops_test::OpsTestOf<>> {};

TEST_F(FindContoursChipTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  void* mask = Matrix({3, 3}, QVOP_MATRIX_8U);
  uint8_t* const pixels = static_cast<uint8_t*>(QVOP_Matrix_Ptr(mask, 0, 0));
  memset(pixels, 0, 9);
  pixels[4] = 1;
  void* buf = Buffer(64);
  ExpectEveryChipUnitRuns<algutils::Op::FindContours>(&algutils::FindContours_c, [&](void* chip) {
    qvivs_alg_utils_find_contours_param_tag param{};
    param.mode = kExternal;
    param.method = kSimple;
    Result result{};
    const int ret = QVIVS_ALG_Utils_FindContours(chip, mask, buf, &param, &result);
    EXPECT_EQ(result.contour_num, 1);
    return ret;
  });
}

// ---- Retrieval modes -----------------------------------------------------------

// A ring with a blob in its hole and a blob to its right on the same rows.
const std::vector<std::string> kRingWithBlobs = {
    "..........",  //
    ".#####..#.",  //
    ".#...#..#.",  //
    ".#.#.#..#.",  //
    ".#...#....",  //
    ".#####....",  //
};

TEST_F(FindContoursTest, ExternalSkipsHolesAndWhatTheyHold) {
  const Found found = Find(Mask(kRingWithBlobs), kExternal, kSimple);
  ASSERT_EQ(found.ret, 0);
  // Top level in reverse order of discovery: the right blob, then the ring.
  ASSERT_EQ(found.contours.size(), 2u);
  EXPECT_EQ(found.contours[0], (Contour{{{8, 1}, {8, 3}}, 1, -1, -1, -1}));
  EXPECT_EQ(found.contours[1], (Contour{{{1, 1}, {1, 5}, {5, 5}, {5, 1}}, -1, 0, -1, -1}));
  EXPECT_EQ(found.printed, "");
}

TEST_F(FindContoursTest, ListPutsTheLaterBlobFirstWithoutNesting) {
  const Found found = Find(Mask({"##....", "##..#.", "......"}), kList, kSimple);
  ASSERT_EQ(found.ret, 0);
  ASSERT_EQ(found.contours.size(), 2u);
  EXPECT_EQ(found.contours[0], (Contour{{{4, 1}}, 1, -1, -1, -1}));
  EXPECT_EQ(found.contours[1], (Contour{{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, -1, 0, -1, -1}));
  // Nesting is not kept either: the ring's hole is a sibling.
  const Found ring = Find(Mask(kRingWithBlobs), kList, kSimple);
  ASSERT_EQ(ring.contours.size(), 4u);
  for (const Contour& c : ring.contours) {
    EXPECT_EQ(c.parent, -1);
    EXPECT_EQ(c.first_child, -1);
  }
}

TEST_F(FindContoursTest, TreeNestsTheHoleUnderItsRing) {
  const Found found = Find(Mask({"#####", "#...#", "#...#", "#####"}), kTree, kSimple, 1, 2);
  ASSERT_EQ(found.ret, 0);
  ASSERT_EQ(found.contours.size(), 2u);
  EXPECT_EQ(found.contours[0], (Contour{{{1, 2}, {1, 5}, {5, 5}, {5, 2}}, -1, -1, 1, -1}));
  // The hole is traced through the ring's pixels around it, the other way.
  EXPECT_EQ(
      found.contours[1],
      (Contour{{{1, 3}, {2, 2}, {4, 2}, {5, 3}, {5, 4}, {4, 5}, {2, 5}, {1, 4}}, -1, -1, -1, 0}));
}

// The blob in the hole is a third level in TREE; CCOMP keeps two levels and
// brings it to the top.
TEST_F(FindContoursTest, CcompKeepsTwoLevels) {
  const struct {
    int mode;
    std::vector<int> parents;
    std::vector<Point> starts;  // first point of each record
  } rows[] = {
      {kTree, {-1, -1, 1, 2}, {{8, 1}, {1, 1}, {1, 2}, {3, 3}}},
      {kCcomp, {-1, -1, -1, 2}, {{3, 3}, {8, 1}, {1, 1}, {1, 2}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    const Found found = Find(Mask(kRingWithBlobs), row.mode, kNone);
    ASSERT_EQ(found.ret, 0);
    ASSERT_EQ(found.contours.size(), row.parents.size());
    ExpectPreOrderLinks(found.contours);
    for (size_t i = 0; i < row.parents.size(); ++i) {
      EXPECT_EQ(found.contours[i].parent, row.parents[i]) << i;
      EXPECT_EQ(found.contours[i].points[0], row.starts[i]) << i;
    }
  }
}

TEST_F(FindContoursTest, ChildrenComeInReverseOrderOfDiscovery) {
  const Found found = Find(Mask({"#######",  //
                                 "#.#####",  //
                                 "#####.#",  //
                                 "###.###",  //
                                 "#######"}),
                           kTree, kNone);
  ASSERT_EQ(found.ret, 0);
  ASSERT_EQ(found.contours.size(), 4u);
  ExpectPreOrderLinks(found.contours);
  EXPECT_EQ(found.contours[0].first_child, 1);
  // Holes whose first pixels are (3, 3), (5, 2), (1, 1), as found backwards.
  EXPECT_EQ(found.contours[1].points[0], Point(2, 3));
  EXPECT_EQ(found.contours[2].points[0], Point(4, 2));
  EXPECT_EQ(found.contours[3].points[0], Point(0, 1));
}

TEST_F(FindContoursTest, ForegroundOnTheEdgeIsTraced) {
  const Found found = Find(Mask({"###", "#.#", "###", "##."}), kTree, kNone);
  ASSERT_EQ(found.ret, 0);
  ASSERT_EQ(found.contours.size(), 2u);
  EXPECT_EQ(found.contours[0].points,
            (Points{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 2}, {2, 1}, {2, 0}, {1, 0}}));
  EXPECT_EQ(found.contours[1].points, (Points{{0, 1}, {1, 0}, {2, 1}, {1, 2}}));
}

// ---- Approximation methods -------------------------------------------------------

TEST_F(FindContoursTest, SquareCornersAndBorder) {
  void* mask = Mask({".....", ".###.", ".###.", ".###.", "....."});
  EXPECT_EQ(Find(mask, kExternal, kSimple).contours[0].points,
            (Points{{1, 1}, {1, 3}, {3, 3}, {3, 1}}));
  EXPECT_EQ(Find(mask, kExternal, kNone).contours[0].points,
            (Points{{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}}));
}

// Dominant points (TC89_L1, TC89_KCOS) of drawn shapes, each list checked
// against the curvature, support, suppression and pair steps: by hand for
// the first four, by a separate rendering of the steps for the rest (small
// shapes that reach the suppression, the runs of three or more, the run
// across the chain's start, ties of a pair and a pair after a dropped one).
TEST_F(FindContoursTest, DominantPointsOfDrawnShapes) {
  const Points octagon = {{2, 0}, {0, 2}, {0, 4}, {2, 6}, {5, 6}, {7, 4}, {7, 2}, {5, 0}};
  const Points ring_outer = {{0, 0}, {0, 4}, {5, 4}, {5, 0}};
  // The hole's border cuts its corners; of each corner pair the one after
  // the chain's turn stays.
  const Points ring_hole = {{1, 0}, {5, 1}, {4, 4}, {0, 3}};
  const Points staircase = {{0, 0}, {0, 5}, {5, 5}};
  // Two pixels: both turn by 180 degrees, and the first, compared before
  // the second lost its mark, gives way.
  const Points pair = {{1, 0}};
  const Points ellipse = {{2, 0}, {0, 1}, {0, 3}, {2, 4}, {6, 4}, {8, 3}, {8, 1}, {6, 0}};
  const struct {
    const char* name;
    std::vector<std::string> rows;
    std::vector<Points> l1;
    std::vector<Points> kcos;
  } rows[] = {
      {"octagon",
       {"..####..", ".######.", "########", "########", "########", ".######.", "..####.."},
       {octagon},
       {octagon}},
      {"ring",
       {"######", "#....#", "#....#", "#....#", "######"},
       {ring_outer, ring_hole},
       {ring_outer, ring_hole}},
      {"staircase",
       {"#.....", "##....", "###...", "####..", "#####.", "######"},
       {staircase},
       {staircase}},
      {"two pixels", {"##"}, {pair}, {pair}},
      {"ellipse 9 x 5",
       {"..#####..", "#########", "#########", "#########", "..#####.."},
       {ellipse},
       {ellipse}},
      {"ellipse 13 x 5",
       {"...#######...", ".###########.", "#############", ".###########.", "...#######..."},
       {{{3, 0}, {0, 2}, {3, 4}, {9, 4}, {12, 2}, {9, 0}}},
       {{{3, 0}, {2, 1}, {0, 2}, {2, 3}, {3, 4}, {9, 4}, {10, 3}, {12, 2}, {10, 1}, {9, 0}}}},
      {"bent stroke", {".#.", ".##", "#.."}, {{{0, 2}, {2, 1}}}, {{{1, 0}, {0, 2}, {2, 1}}}},
      {"hook", {"..#", "##.", ".#."}, {{{2, 0}, {0, 1}}}, {{{2, 0}, {0, 1}, {1, 2}}}},
      {"spiral",
       {".#.##", ".#..#", "##.##", "....#", ".####"},
       {{{3, 0}, {4, 3}, {1, 4}, {4, 4}}, {{1, 0}, {0, 2}}},
       {{{3, 0}, {4, 3}, {1, 4}, {4, 4}}, {{1, 0}, {0, 2}}}},
      {"loop",
       {"#.##.", "#..##", "####.", "..#.#", "####."},
       {{{0, 0}, {0, 2}, {2, 3}, {0, 4}, {4, 3}, {4, 1}, {2, 0}}, {{3, 4}}},
       {{{0, 0}, {0, 2}, {2, 3}, {0, 4}, {4, 3}, {3, 2}, {4, 1}, {2, 0}}, {{3, 4}}}},
      {"lattice",
       {"#.##.#", ".#....", "#..###", ".###..", "###.##", ".#.#.."},
       {{{5, 0}},
        {{0, 0}, {0, 2}, {2, 4}, {3, 5}, {5, 4}, {3, 3}, {5, 2}, {3, 2}, {0, 2}, {3, 0}},
        {{3, 5}}},
       {{{5, 0}},
        {{0, 0}, {0, 2}, {1, 5}, {3, 5}, {5, 4}, {3, 3}, {5, 2}, {3, 2}, {0, 2}, {3, 0}},
        {{3, 5}}}},
  };
  for (const auto& row : rows) {
    for (int method : {kL1, kKcos}) {
      SCOPED_TRACE(testing::Message() << row.name << " method " << method);
      const std::vector<Points>& expected = method == kL1 ? row.l1 : row.kcos;
      const Found found = Find(Mask(row.rows), kTree, method);
      ASSERT_EQ(found.ret, 0);
      ASSERT_EQ(found.contours.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(found.contours[i].points, expected[i]) << i;
    }
  }
}

// ---- Buffer ----------------------------------------------------------------------------

// Two contours of 4 and 1 points need 2 x 32 + 5 x 8 bytes.
const std::vector<std::string> kTwoBlobs = {"##..", "##.#"};
constexpr unsigned kTwoBlobsBytes = 2 * 32 + 5 * 8;

TEST_F(FindContoursTest, BufferOfTheRightSizeIsUsedAsItIs) {
  std::vector<uint8_t> memory(kTwoBlobsBytes, 0xA5);
  void* buf = nullptr;
  ASSERT_EQ(QVOP_Buffer_Create(&buf, kTwoBlobsBytes, memory.data(), nullptr, 0), 0);
  buffers_.push_back(buf);
  const Found found = Find(Mask(kTwoBlobs), kList, kSimple, 0, 0, buf);
  ASSERT_EQ(found.ret, 0);
  EXPECT_EQ(static_cast<void*>(found.result.contours), memory.data());
  EXPECT_EQ(found.contours.size(), 2u);
  EXPECT_EQ(found.printed, "");
}

TEST_F(FindContoursTest, SmallerBufferIsRecreatedToTheNeededSize) {
  const struct {
    unsigned before;
    unsigned after;
  } rows[] = {{8, kTwoBlobsBytes}, {kTwoBlobsBytes - 1, kTwoBlobsBytes}, {4096, 4096}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before);
    void* buf = Buffer(row.before);
    const Found found = Find(Mask(kTwoBlobs), kList, kSimple, 0, 0, buf);
    ASSERT_EQ(found.ret, 0);
    EXPECT_EQ(QVOP_Buffer_Size(buf), row.after);
    EXPECT_EQ(found.contours.size(), 2u);
  }
}

TEST_F(FindContoursTest, BufferThatCannotGrowFailsTheCall) {
  std::vector<uint8_t> memory(kTwoBlobsBytes - 8, 0xA5);
  void* buf = nullptr;
  ASSERT_EQ(
      QVOP_Buffer_Create(&buf, static_cast<unsigned>(memory.size()), memory.data(), nullptr, 0), 0);
  buffers_.push_back(buf);
  const Found found = Find(Mask(kTwoBlobs), kList, kSimple, 0, 0, buf);
  EXPECT_EQ(found.ret, -1);
  EXPECT_EQ(found.printed, "Buffer_ReCreate failed!\n");
  EXPECT_TRUE(AllBytes(&found.result, sizeof(found.result), 0));
  EXPECT_TRUE(AllBytes(memory.data(), memory.size(), 0xA5));
}

// A re-created buffer whose memory cannot be had (it allocates from a
// pool too small) is not written through.
TEST_F(FindContoursTest, BufferWithoutMemoryFailsTheCall) {
  std::vector<uint8_t> region(64);
  qvivs_sdk_utils_mem_hdl small_pool = nullptr;
  qvivs_sdk_utils_mem_create_s create{};
  snprintf(create.name, sizeof(create.name), "%s", "contour_test");
  create.memType = QVIVS_SDK_MEMORY_TYPE_POOL;
  create.poolVirAddr = region.data();
  create.poolSize = static_cast<uint32_t>(region.size());
  create.devId = -1;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_Create(&small_pool, &create), 0);
  void* buf = Buffer(8);
  ASSERT_EQ(QVOP_Buffer_AddMemHandle(buf, small_pool), 0);
  const Found found = Find(Mask(kTwoBlobs), kList, kSimple, 0, 0, buf);
  EXPECT_EQ(found.ret, -1);
  EXPECT_EQ(found.printed.find("ReCreate"), std::string::npos);
  EXPECT_EQ(QVOP_Buffer_Size(buf), kTwoBlobsBytes);
  EXPECT_TRUE(AllBytes(&found.result, sizeof(found.result), 0));
  DestroyObjects();
  EXPECT_EQ(QVIVS_SDK_Utils_Mem_Delete(small_pool), 0);
}

// Records in pre-order; each record's points follow all records, in the
// records' order (Find checks the addresses).
TEST_F(FindContoursTest, RecordsInPreOrderThenTheirPoints) {
  const Found found = Find(Mask({"#########.##",  //
                                 "#.......#.##",  //
                                 "#.####..#...",  //
                                 "#.#..#..#.#.",  //
                                 "#.####..#...",  //
                                 "#.......#...",  //
                                 "#########..."}),
                           kTree, kSimple);
  ASSERT_EQ(found.ret, 0);
  ASSERT_EQ(found.contours.size(), 6u);
  ExpectPreOrderLinks(found.contours);
  // The dot, the square and the frame at the top, the frame's hole, the
  // ring in it and the ring's hole.
  const std::vector<int> parents = {-1, -1, -1, 2, 3, 4};
  for (size_t i = 0; i < parents.size(); ++i) EXPECT_EQ(found.contours[i].parent, parents[i]) << i;
  EXPECT_EQ(found.contours[0].points, (Points{{10, 3}}));
  EXPECT_EQ(found.contours[1].points, (Points{{10, 0}, {10, 1}, {11, 1}, {11, 0}}));
  EXPECT_EQ(found.contours[4].points, (Points{{2, 2}, {2, 4}, {5, 4}, {5, 2}}));
}

// ---- Seeded random images against a flood fill -----------------------------------------

// The nesting of an image by flood fill: foreground regions 8-connected,
// background regions 4-connected, the image surrounded by background. A
// border is named by its start: an outer border by its region's first pixel
// in raster order, a hole border by the pixel left of the hole's first one.
class Nesting {
 public:
  explicit Nesting(const std::vector<std::string>& rows)
      : height_(static_cast<int>(rows.size()) + 2),
        width_(static_cast<int>(rows[0].size()) + 2),
        label_(static_cast<size_t>(width_ * height_), 0) {
    std::vector<uint8_t> fore(label_.size(), 0);
    for (int r = 0; r + 2 < height_; ++r)
      for (int c = 0; c + 2 < width_; ++c) fore[(r + 1) * width_ + c + 1] = rows[r][c] != '.';
    // Foreground regions get 1, 2, ...; background regions -1 (outside), -2, ...
    int next_fore = 1, next_back = -1;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const int at = y * width_ + x;
        if (label_[at] != 0) continue;
        const int id = fore[at] ? next_fore++ : next_back--;
        Fill(fore, x, y, id, fore[at] != 0);
        // Enclosing region: left of the region's first pixel.
        const int enclosing = id == -1 ? 0 : label_[at - 1];
        const Point start = id > 0 ? Point(x - 1, y - 1) : Point(x - 2, y - 1);
        regions_[id] = {start, enclosing};
      }
  }

  // Border start -> start of its parent border ({-9, -9}: top level) as
  // `mode` keeps them.
  std::map<Point, Point> Expected(int mode) const {
    std::map<Point, Point> borders;
    const Point top(-9, -9);
    for (const auto& [id, region] : regions_) {
      if (id == -1) continue;
      const bool hole = id < 0;
      const bool top_level_region = !hole && region.enclosing == -1;
      if (mode == kExternal && !top_level_region) continue;
      Point parent = top;
      if (mode == kTree && !top_level_region) parent = regions_.at(region.enclosing).start;
      if (mode == kCcomp && hole) parent = regions_.at(region.enclosing).start;
      borders[region.start] = parent;
    }
    return borders;
  }

  // A foreground pixel with a background 8-neighbour (outside included).
  bool OnBorder(Point p) const {
    const int x = p.first + 1, y = p.second + 1;
    if (x < 1 || y < 1 || x > width_ - 2 || y > height_ - 2 || label_[y * width_ + x] <= 0)
      return false;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (label_[(y + dy) * width_ + x + dx] < 0) return true;
    return false;
  }

 private:
  struct Region {
    Point start;
    int enclosing;
  };

  void Fill(const std::vector<uint8_t>& fore, int x0, int y0, int id, bool eight) {
    std::vector<Point> stack = {{x0, y0}};
    label_[y0 * width_ + x0] = id;
    while (!stack.empty()) {
      const auto [x, y] = stack.back();
      stack.pop_back();
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) continue;
          const int at = ny * width_ + nx;
          if (label_[at] != 0 || (fore[at] != 0) != eight) continue;
          label_[at] = id;
          stack.push_back({nx, ny});
        }
    }
  }

  int height_;
  int width_;
  std::vector<int> label_;
  std::map<int, Region> regions_;
};

// Rectangles, frames of random thickness, strokes and single pixels, drawn
// and erased in turn, so that holes, blobs in holes and thin parts appear.
std::vector<std::string> RandomImage(std::mt19937& rng, int width, int height, int shapes) {
  std::vector<std::string> rows(height, std::string(width, '.'));
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int s = 0; s < shapes; ++s) {
    const char ink = pick(0, 2) == 0 ? '.' : '#';
    const int w = pick(1, width / 3), h = pick(1, height / 3);
    const int x0 = pick(0, width - w), y0 = pick(0, height - h);
    const int frame = pick(0, 2);  // 0: filled
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        const bool edge =
            x - x0 < frame || y - y0 < frame || x0 + w - 1 - x < frame || y0 + h - 1 - y < frame;
        if (frame == 0 || edge) rows[y][x] = ink;
      }
    // A stroke one pixel wide, straight or diagonal.
    const int dx = pick(-1, 1), dy = pick(-1, 1);
    for (int k = pick(2, 12), x = pick(0, width - 1), y = pick(0, height - 1);
         k > 0 && x >= 0 && y >= 0 && x < width && y < height; --k, x += dx, y += dy) {
      rows[y][x] = ink;
    }
    for (int k = pick(0, 6); k > 0; --k) rows[pick(0, height - 1)][pick(0, width - 1)] = '#';
  }
  return rows;
}

class FindContoursRandomTest : public FindContoursTest {
 protected:
  // NONE in `mode` against the flood fill; the other methods keep its
  // records and links, with points on the border (SIMPLE: among NONE's).
  void Check(const std::vector<std::string>& rows, int mode) {
    const Nesting nesting(rows);
    void* mask = Mask(rows);
    const Found all = Find(mask, mode, kNone);
    ASSERT_EQ(all.ret, 0);
    EXPECT_EQ(all.printed, "");
    ExpectPreOrderLinks(all.contours);
    std::map<Point, Point> actual;
    for (const Contour& c : all.contours) {
      ASSERT_FALSE(c.points.empty());
      actual[c.points[0]] = c.parent == -1 ? Point(-9, -9) : all.contours[c.parent].points[0];
    }
    EXPECT_EQ(actual, nesting.Expected(mode));
    for (int method : kMethods) {
      SCOPED_TRACE(method);
      const Found found = method == kNone ? all : Find(mask, mode, method);
      ASSERT_EQ(found.ret, 0);
      ASSERT_EQ(found.contours.size(), all.contours.size());
      EXPECT_EQ(found.printed, "");
      for (size_t i = 0; i < found.contours.size(); ++i) {
        const Contour& c = found.contours[i];
        const Contour& reference = all.contours[i];
        EXPECT_EQ(std::vector<int>({c.next, c.prev, c.first_child, c.parent}),
                  std::vector<int>(
                      {reference.next, reference.prev, reference.first_child, reference.parent}));
        const std::set<Point> border(reference.points.begin(), reference.points.end());
        for (const Point& p : c.points) {
          EXPECT_TRUE(nesting.OnBorder(p)) << p.first << "," << p.second;
          if (method == kSimple) {
            EXPECT_TRUE(border.count(p) != 0);
          }
        }
      }
    }
  }
};

TEST_F(FindContoursRandomTest, EveryModeMatchesTheFloodFill) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    const std::vector<std::string> rows = RandomImage(rng, 40, 30, 24);
    for (int mode : kModes) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode);
      Check(rows, mode);
      if (HasFatalFailure()) return;
    }
  }
}

// Over 126 borders the labels are reused, and the parent search must tell
// the borders of one label apart.
TEST_F(FindContoursRandomTest, ReusedLabelsKeepTheTree) {
  for (uint32_t seed = 100; seed < 104; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // A frame round 5 x 5 tiles of random images a pixel apart.
    std::vector<std::string> rows(109, std::string(109, '#'));
    for (int y = 1; y < 108; ++y) rows[y].replace(1, 107, 107, '.');
    for (int tile = 0; tile < 25; ++tile) {
      const std::vector<std::string> image = RandomImage(rng, 20, 20, 10);
      for (int y = 0; y < 20; ++y)
        rows[2 + tile / 5 * 21 + y].replace(2 + tile % 5 * 21, 20, image[y]);
    }
    EXPECT_GT(Find(Mask(rows), kTree, kNone).contours.size(), 126u);
    Check(rows, kTree);
  }
}

// A frame with a tongue hanging into its hole, a U-shaped ring whose U-shaped
// hole reaches round the tongue's tip, a dot right of the tip, and `dots`
// dots above to push the labels round. With the right count the ring's hole
// takes the label of the frame's hole, and its box holds the tongue pixel
// left of the dot: only following that border shows that the pixel is the
// frame hole's.
std::vector<std::string> TongueInU(int dots) {
  std::vector<std::string> rows(40, std::string(48, '.'));
  for (int x = 0; x < 48; ++x) rows[0][x] = rows[39][x] = '#';
  for (int y = 0; y < 40; ++y) rows[y][0] = rows[y][47] = '#';
  for (int y = 1; y <= 24; ++y) rows[y][20] = '#';
  for (int y = 2; y <= 16 && dots > 0; y += 2)
    for (int x = 2; x <= 44 && dots > 0; x += 2)
      if (x != 20) rows[y][x] = '#', --dots;
  for (int y = 20; y <= 30; ++y)
    for (int x = 13; x <= 27; ++x) {
      const bool arm = x <= 15 || x >= 25;
      const bool hole =
          ((x == 14 || x == 26) && y >= 21 && y <= 29) || (y == 29 && x >= 14 && x <= 26);
      if ((arm || y >= 28) && !hole) rows[y][x] = '#';
    }
  rows[23][22] = '#';
  return rows;
}

TEST_F(FindContoursRandomTest, SharedLabelsAreToldApartByFollowing) {
  for (int dots = 122; dots <= 131; ++dots) {
    SCOPED_TRACE(dots);
    const std::vector<std::string> rows = TongueInU(dots);
    EXPECT_GT(Find(Mask(rows), kTree, kNone).contours.size(), 126u);
    Check(rows, kTree);
    if (HasFailure()) return;
  }
}

}  // namespace find_contours_test
