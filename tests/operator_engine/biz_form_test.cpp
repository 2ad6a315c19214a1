/*
 * Checks the two steps that turn detections into forms. BizFORMLOCATION looks for four corner
 * marks, puts them in ring order from the starting mark, and leaves one object with a four-point
 * outline, or an empty record when no form is found. BizFORMPOSITION looks at the children inside
 * a container and leaves the container with a sub type that tells which kind is missing. Both
 * rewrite the record in place, so the helpers build a fresh one for each run and read it
 * afterwards. Some tests also call the location step's static helpers directly.
 */
#include "business_steps/biz_form.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "biz_test_records.h"
#include "ox_test_fixture.h"
#include "util/record_capacity.h"

namespace biz_form_test {

using biz_test::OdRecord;
using Lines = std::vector<ox_test::LogLine>;
using Pt = std::pair<int, int>;
using Box = std::tuple<int, int, int, int>;

qvivs_image_point_t P(int x, int y) {
  return qvivs_image_point_t{static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

// A mark or frame of `type`: a box given by its corners, or a 20 x 20 box
// centred at a point.
struct Mark {
  // As the tests use it: 0 is the starting corner, 1 another corner, 2 the reference mark, 3 an
  // inner frame and 4 an outer frame.
  int32_t type;
  Box box;
};
Mark At(int32_t type, int x, int y) { return Mark{type, Box{x - 10, y - 10, x + 10, y + 10}}; }
Mark Frame(int32_t type, int l, int t, int r, int b) { return Mark{type, Box{l, t, r, b}}; }

// A record holding `marks` in order, detect ids 1, 2, ...
struct FormRecord {
  OdRecord od;
  // One slot more than there are marks, so an empty list does not ask for a record of size zero.
  explicit FormRecord(const std::vector<Mark>& marks) : od(marks.size() + 1) {
    for (const Mark& m : marks) {
      qvpipe_od_object_t& o = od.Add(m.type, m.type);
      o.rect = qvpipe_rect_s16_t{
          static_cast<int16_t>(std::get<0>(m.box)), static_cast<int16_t>(std::get<1>(m.box)),
          static_cast<int16_t>(std::get<2>(m.box)), static_cast<int16_t>(std::get<3>(m.box))};
      // Taken after Add has counted the object, so the first mark gets id 1 and not 0.
      o.detect_id = od.record.num;
    }
  }
  // A found form is the record's single object, so another count yields an empty outline.
  std::vector<Pt> Outline() const {
    std::vector<Pt> out;
    if (od.record.num != 1) return out;
    const qvpipe_od_object_t& o = od.objects[0];
    for (int32_t k = 0; k < o.point_num; ++k) out.emplace_back(o.points[k].x, o.points[k].y);
    return out;
  }
};

// Gives the static helpers the same marks, with the same ids, as the step would see. The temporary
// record is gone on return, so what they need is put into the list.
std::vector<form_mark_t> Marks(const std::vector<Mark>& marks) {
  FormRecord record(marks);
  std::vector<form_mark_t> out;
  for (int32_t i = 0; i < record.od.record.num; ++i) {
    const qvpipe_od_object_t& o = record.od.objects[static_cast<size_t>(i)];
    out.push_back(form_mark_t{o.rect, o.coarse_type, o.detect_id});
  }
  return out;
}

std::vector<Pt> Pts(const FormCorners& corners) {
  std::vector<Pt> out;
  for (const auto& p : corners) out.emplace_back(p.x, p.y);
  return out;
}

// What the static helpers return when they have no valid order.
const std::vector<Pt> kNone = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};

class BizFormTest : public ox_test::OxLogTest {
 protected:
  // PostProcessWithQvpipe of the location step on one record of `marks`.
  std::vector<Pt> Locate(const std::vector<Mark>& marks, int32_t* num = nullptr) {
    // Each call uses a new record and a new step, so nothing carries over between calls. The null
    // JSON value must be accepted, as this step has no required parameter. `num` tells an emptied
    // record from one that was left untouched.
    FormRecord record(marks);
    std::vector<void*> outputs = {&record.od.record};
    BizFORMLOCATION step;
    EXPECT_EQ(step.ReadParams(rapidjson::Value()), 0);
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    if (num != nullptr) *num = record.od.record.num;
    return record.Outline();
  }
};

// The square (100, 100) .. (300, 300) with a reference mark in its middle.
std::vector<Mark> Square(int start_corner) {
  // Ring order with y pointing down: upper left, upper right, lower right, lower left.
  // `start_corner` is an index into it, and the chosen corner gets type 0. The reference mark is
  // pushed last, which lets a test drop it with pop_back.
  const Pt corners[4] = {{100, 100}, {300, 100}, {300, 300}, {100, 300}};
  std::vector<Mark> marks;
  for (int k = 0; k < 4; ++k) {
    const Pt& c = corners[k];
    marks.push_back(At(k == start_corner ? 0 : 1, c.first, c.second));
  }
  marks.push_back(At(2, 200, 200));
  return marks;
}

TEST_F(BizFormTest, SegmentsCrossTable) {
  struct Case {
    const char* name;
    qvivs_image_point_t p, q, r, s;
    bool cross;
  };
  // A crossing counts when each segment passes strictly through the other. Touching at an end and
  // lying on one line do not count, and the order of the end points makes no difference. In the
  // last row a coordinate difference is 60000, and 60000 * 60000 = 3.6e9 no longer fits a signed
  // 32-bit integer.
  const std::vector<Case> cases = {
      {"crossing", P(0, 0), P(10, 10), P(0, 10), P(10, 0), true},
      {"crossing reversed", P(10, 10), P(0, 0), P(10, 0), P(0, 10), true},
      {"parallel", P(0, 0), P(10, 0), P(0, 5), P(10, 5), false},
      {"collinear overlapping", P(0, 0), P(10, 0), P(5, 0), P(15, 0), false},
      {"touching at an end", P(0, 0), P(10, 0), P(5, 0), P(5, 10), false},
      {"T touching the other's end", P(0, -5), P(0, 5), P(0, 0), P(10, 0), false},
      {"lines cross beyond the segment", P(0, 0), P(10, 0), P(20, -5), P(20, 5), false},
      {"apart", P(0, 0), P(10, 10), P(20, 0), P(30, 10), false},
      // Products beyond 32 bits.
      {"far apart corners", P(-30000, -30000), P(30000, 30000), P(-30000, 30000), P(30000, -30000),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BizFORMLOCATION::SegmentsCross(c.p, c.q, c.r, c.s), c.cross) << c.name;
  }
}

TEST_F(BizFormTest, RotateToIndex) {
  const FormCorners order = {P(1, 1), P(2, 2), P(3, 3), P(4, 4)};
  // Index 2 moves the third corner to the front and wraps the rest round behind it, so the cyclic
  // order is kept.
  EXPECT_EQ(Pts(BizFORMLOCATION::RotateToIndex(order, 2)),
            (std::vector<Pt>{{3, 3}, {4, 4}, {1, 1}, {2, 2}}));
  EXPECT_EQ(Pts(BizFORMLOCATION::RotateToIndex(order, 0)), Pts(order));
  TakeLines();
  // The index runs from 0 to 3. An index of 4 gives the zero corners and an Error instead of
  // reading past the array.
  EXPECT_EQ(Pts(BizFORMLOCATION::RotateToIndex(order, 4)), kNone);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "Invalid value of x for rearranging."}}));
}

TEST_F(BizFormTest, ConvexFormStartsAtTheStartingMarkInCyclicOrder) {
  // Starts at -1 so that the check shows the step's own count and not the initial value.
  int32_t num = -1;
  EXPECT_EQ(Locate(Square(0), &num),
            (std::vector<Pt>{{100, 100}, {300, 100}, {300, 300}, {100, 300}}));
  EXPECT_EQ(num, 1);
  // Lower right first, lower left, upper left, upper right; rotated.
  EXPECT_EQ(Locate(Square(2)), (std::vector<Pt>{{300, 300}, {100, 300}, {100, 100}, {300, 100}}));
  EXPECT_EQ(Locate(Square(3)), (std::vector<Pt>{{100, 300}, {100, 100}, {300, 100}, {300, 300}}));
}

TEST_F(BizFormTest, FormsThatAreNotFound) {
  struct Case {
    const char* name;
    std::vector<Mark> marks;
  };
  std::vector<Mark> no_reference = Square(0);
  no_reference.pop_back();
  std::vector<Mark> two_starts = Square(0);
  // Turns the upper right corner into a second starting mark, which leaves the beginning of the
  // outline undecided.
  two_starts[1].type = 0;
  std::vector<Mark> five_corners_no_frame = Square(0);
  // Five corner marks need a frame to choose four of them, and this list has none.
  five_corners_no_frame.push_back(At(1, 500, 500));
  const std::vector<Case> cases = {
      {"no reference", no_reference},
      {"two starting marks", two_starts},
      {"five corner marks and no frame", five_corners_no_frame},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    int32_t num = -1;
    EXPECT_TRUE(Locate(c.marks, &num).empty()) << c.name;
    // The input marks must be gone from the record too; a caller would otherwise take them for
    // forms.
    EXPECT_EQ(num, 0) << c.name;
  }
}

TEST_F(BizFormTest, UnknownCoarseTypesAreReportedAndNotCounted) {
  std::vector<Mark> marks = Square(0);
  // Both marks lie inside the square. Counting either as a corner would make more than four and,
  // without a frame, lose the form.
  marks.push_back(At(7, 200, 150));
  marks.push_back(At(-1, 220, 150));
  TakeLines();
  EXPECT_EQ(Locate(marks), (std::vector<Pt>{{100, 100}, {300, 100}, {300, 300}, {100, 300}}));
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "Invalid coarse type!\n"}, {"Error", "Invalid coarse type!\n"}}));
}

// Corners whose y-order crosses: A (0, 140), P1 (80, 70), P2 (180, 30),
// P3 (100, 0).
std::vector<Mark> Crossing() {
  return {At(0, 0, 140), At(1, 80, 70), At(1, 180, 30), At(1, 100, 0)};
}

TEST_F(BizFormTest, CrossingCornersAreOrderedByTheReferenceMark) {
  // One of two reference marks overlaps the corners' bounds: its centre
  // (170, 10) is T; P1 is farthest, then P3, P2.
  std::vector<Mark> marks = Crossing();
  marks.push_back(At(2, 170, 10));
  marks.push_back(At(2, 600, 600));
  // The squared distances from (170, 10) are 90 * 90 + 60 * 60 = 11700 for P1, 5000 for P3 and 500
  // for P2. Starting at A and going from far to near gives the expected order.
  EXPECT_EQ(Locate(marks), (std::vector<Pt>{{0, 140}, {80, 70}, {100, 0}, {180, 30}}));
  // Both overlap: no form.
  marks.back() = At(2, 20, 20);
  int32_t num = -1;
  EXPECT_TRUE(Locate(marks, &num).empty());
  EXPECT_EQ(num, 0);
  // The only reference mark orders from (0, 0): the result still crosses.
  marks = Crossing();
  marks.push_back(At(2, 170, 10));
  EXPECT_TRUE(Locate(marks).empty());
  // The same failure seen from the helper: it returns the zero corners, and the step turns them
  // into an empty record.
  EXPECT_EQ(Pts(BizFORMLOCATION::OrderFormCorners(Marks(marks))), kNone);
}

TEST_F(BizFormTest, EmptyRecordsAndOutlinesWithoutRoom) {
  FormRecord empty({});
  // A negative count must be treated as empty and written back as 0.
  empty.od.record.num = -3;
  FormRecord null_points(Square(0));
  // The first object is where the outline would go, so with a null points array there is no place
  // for it.
  null_points.od.objects[0].points = nullptr;
  FormRecord small(Square(0));
  OutputRecordCapacity capacity;
  capacity.objects = 6;
  capacity.points = 3;
  RegisterRecordCapacity(&small.od.record, capacity);
  FormRecord fits(Square(0));
  // Changing the variable after the first registration leaves `small` at 3 points, as its failure
  // below shows. Four is the exact need, so `fits` tests the limit.
  capacity.points = 4;
  RegisterRecordCapacity(&fits.od.record, capacity);
  std::vector<void*> outputs = {nullptr, &empty.od.record, &null_points.od.record, &small.od.record,
                                &fits.od.record};
  BizFORMLOCATION step;
  TakeLines();
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  // Capacities are registered under a record's address, so they are dropped while the records
  // still exist; another record could later occupy the same address.
  DropRecordCapacity(&small.od.record);
  DropRecordCapacity(&fits.od.record);
  EXPECT_EQ(empty.od.record.num, 0);
  EXPECT_EQ(null_points.od.record.num, 0);
  EXPECT_EQ(small.od.record.num, 0);
  // A refused outline must not leave a point count behind that promises points.
  EXPECT_EQ(small.od.objects[0].point_num, 0);
  // The last record succeeds although those before it failed, so one record without room does not
  // stop the others.
  EXPECT_EQ(fits.od.record.num, 1);
  // One message each for the null array and the short buffer; the null output and the empty record
  // log none.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"form outline needs a buffer of 4 points!\n",
                                      "form outline needs a buffer of 4 points!\n"}));
}

TEST_F(BizFormTest, InnerFrameKeepsTheMarksThatOverlapIt) {
  // Five corner marks, one outside the frame (100, 100) .. (300, 300).
  std::vector<Mark> marks = {Frame(3, 100, 100, 300, 300),
                             At(0, 110, 110),
                             At(1, 290, 110),
                             At(1, 600, 600),
                             At(1, 290, 290),
                             At(1, 110, 290),
                             At(2, 200, 200)};
  const std::vector<Pt> want = {{110, 110}, {290, 110}, {290, 290}, {110, 290}};
  // The frame drops the mark at (600, 600), and the four that remain are ordered as usual.
  EXPECT_EQ(Locate(marks), want);
  // With two inner frames the larger one counts.
  marks.push_back(Frame(3, 590, 590, 610, 610));
  EXPECT_EQ(Locate(marks), want);
}

TEST_F(BizFormTest, InnerFrameCornersPickTheNearestMarks) {
  // The starting mark lies outside the frame: the frame keeps three marks,
  // and the marks nearest its corners are picked from all.
  const std::vector<Mark> marks = {At(0, 80, 80),
                                   At(1, 290, 110),
                                   At(1, 600, 600),
                                   At(1, 290, 290),
                                   At(1, 110, 290),
                                   At(2, 200, 200),
                                   Frame(3, 100, 100, 300, 300)};
  // The mark at (80, 80) ends at 90 and so misses the frame that begins at 100. It is still
  // nearest to the frame's corner (100, 100), and it comes back because the search covers the
  // dropped marks as well.
  EXPECT_EQ(Locate(marks), (std::vector<Pt>{{80, 80}, {290, 110}, {290, 290}, {110, 290}}));
  const std::vector<form_mark_t> picked = BizFORMLOCATION::PickByInnerFrameIds(Marks(marks), 1);
  std::vector<int32_t> ids;
  for (const auto& m : picked) ids.push_back(m.detect_id);
  // The reference mark comes first, then the picks for the upper left, upper right, lower right
  // and lower left corner. Id 3, the mark at (600, 600), is nearest to none of them.
  EXPECT_EQ(ids, (std::vector<int32_t>{6, 1, 2, 4, 5}));
}

TEST_F(BizFormTest, OuterFrameCornersPickTheNearestMarks) {
  // No inner frame: the outer frame's corners pick by detect id.
  std::vector<Mark> marks = {At(1, 200, 150),         At(0, 20, 20),  At(1, 380, 20),
                             At(1, 380, 380),         At(1, 20, 380), At(2, 200, 250),
                             Frame(4, 0, 0, 400, 400)};
  const std::vector<Pt> want = {{20, 20}, {380, 20}, {380, 380}, {20, 380}};
  // The extra corner mark at (200, 150) is left out because each frame corner has a nearer one,
  // such as (20, 20) for (0, 0).
  EXPECT_EQ(Locate(marks), want);
  // Of two outer frames the larger counts.
  marks.push_back(Frame(4, 190, 140, 210, 160));
  EXPECT_EQ(Locate(marks), want);
  // Under an inner frame that keeps all five marks, the outer frame picks
  // among the kept ones.
  marks.pop_back();
  marks.push_back(Frame(3, 0, 0, 1000, 1000));
  EXPECT_EQ(Locate(marks), want);
  // The list picking falls back to the first mark when none is near.
  const std::vector<form_mark_t> far = BizFORMLOCATION::PickByOuterFrame(
      Marks({At(2, 9000, 9000), At(1, 20000, 20000), Frame(4, 0, 0, 10, 10)}));
  // An ASSERT, because the loop below indexes up to 4: one reference mark and four picks.
  ASSERT_EQ(far.size(), 5u);
  for (size_t k = 1; k < 5; ++k) EXPECT_EQ(far[k].coarse_type, 2);
}

TEST_F(BizFormTest, SeededRecordsStayInside) {
  std::mt19937 rng(140);
  // Reaches one past the known types at both ends, so unknown marks turn up among the usual ones.
  std::uniform_int_distribution<int> type(-1, 5);
  std::uniform_int_distribution<int> coord(-32768, 32767);
  std::uniform_int_distribution<int> near(0, 400);
  std::uniform_int_distribution<int> count(0, 12);
  SetLevel(ALG_LOG_FATAL);
  for (int round = 0; round < 300; ++round) {
    std::vector<Mark> marks;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
      // Even rounds use the full int16_t range to strain the arithmetic; odd rounds stay within 0
      // to 400, where marks and frames overlap more often.
      const bool wide = round % 2 == 0;
      const auto v = [&] { return wide ? coord(rng) : near(rng); };
      // Braces fix the order of the draws from left to right, so a round can be repeated. The
      // sides are drawn independently, so a box may have its left beyond its right.
      marks.push_back(Mark{type(rng), Box{v(), v(), v(), v()}});
    }
    int32_t num = -1;
    const std::vector<Pt> outline = Locate(marks, &num);
    EXPECT_TRUE(num == 0 || num == 1);
    // Whatever the input, the outcome is either one form with four points or an empty record.
    EXPECT_EQ(outline.size(), num == 1 ? 4u : 0u);
  }
}

// --- position step ---

struct Child {
  int32_t kind;
  float confidence;
};

// A container (sub type 10) at (l, t, r, b) with `children` 10 x 10 boxes
// inside it, each at its own place.
void AddContainer(OdRecord& od, int l, int t, int r, int b, float confidence, uint64_t source,
                  const std::vector<Child>& children) {
  qvpipe_od_object_t& box = od.Add(0, 10);
  box.rect = qvpipe_rect_s16_t{static_cast<int16_t>(l), static_cast<int16_t>(t),
                               static_cast<int16_t>(r), static_cast<int16_t>(b)};
  box.confidence = confidence;
  box.source_info_slot = source;
  int k = 0;
  for (const Child& c : children) {
    qvpipe_od_object_t& o = od.Add(0, c.kind);
    // Places the children on a grid of eight columns, 12 pixels apart, so the 10-pixel boxes do
    // not touch. The ninth child starts the second row at (l + 5, t + 17). A container of 300 x
    // 300 has ample room for the ten children used here.
    const int x = l + 5 + 12 * (k % 8);
    const int y = t + 5 + 12 * (k / 8);
    o.rect = qvpipe_rect_s16_t{static_cast<int16_t>(x), static_cast<int16_t>(y),
                               static_cast<int16_t>(x + 10), static_cast<int16_t>(y + 10)};
    o.confidence = c.confidence;
    ++k;
  }
}

// Equal confidences, so a test that needs a stronger child has to add it by itself.
std::vector<Child> Kinds(const std::vector<int32_t>& kinds) {
  std::vector<Child> out;
  for (int32_t k : kinds) out.push_back(Child{k, 0.5f});
  return out;
}

class BizFormPositionTest : public ox_test::OxLogTest {
 protected:
  // (sub type, left, source) of each object given.
  std::vector<std::tuple<int32_t, int, uint64_t>> Run(OdRecord& od) {
    // The result holds the source slot so that a test can tell which container survived.
    std::vector<void*> outputs = {&od.record};
    BizFORMPOSITION step;
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    std::vector<std::tuple<int32_t, int, uint64_t>> out;
    for (int32_t i = 0; i < od.record.num; ++i) {
      const qvpipe_od_object_t& o = od.objects[static_cast<size_t>(i)];
      out.emplace_back(o.sub_type, o.rect.left, o.source_info_slot);
    }
    return out;
  }
};

TEST_F(BizFormPositionTest, MissingKindOfEachContainerTable) {
  struct Case {
    const char* name;
    std::vector<int32_t> kinds;
    int32_t want;  // 0: nothing given
  };
  // A container needs nine children after duplicates are removed, and the answer is the lowest
  // missing kind plus one: kinds 0 to 8 lack 9 and give 10, kinds 1 to 9 lack 0 and give 1. That
  // leaves 0 free to mean nothing given. A kind outside 0 to 9 counts towards the nine but fills
  // no place, so 0 to 7 with 40 lack 8 and give 9.
  const std::vector<Case> cases = {
      {"kinds 0 to 8", {0, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
      {"kinds 1 to 9", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1},
      {"kind 4 twice", {0, 1, 2, 3, 4, 4, 6, 7, 8}, 0},
      {"eight kinds", {0, 1, 2, 3, 4, 5, 6, 7}, 0},
      {"ten kinds", {0, 1, 2, 3, 4, 5, 6, 7, 8, 11}, 0},
      // Kinds outside 0 to 9 fill no place.
      {"kinds 1 to 8 and 11", {1, 2, 3, 4, 5, 6, 7, 8, 11}, 1},
      {"kinds 0 to 7 and 40", {0, 1, 2, 3, 4, 5, 6, 7, 40}, 9},
      {"kinds 0 to 7 and -1", {0, 1, 2, 3, 4, 5, 6, 7, -1}, 9},
      {"kinds 0 to 7 and 32", {0, 1, 2, 3, 4, 5, 6, 7, 32}, 9},
  };
  for (const auto& c : cases) {
    OdRecord od(c.kinds.size() + 4);
    // The source value needs more than 32 bits, so cutting it short on the way would show.
    AddContainer(od, 0, 0, 300, 300, 0.8f, 0xABCDEF0123ull, Kinds(c.kinds));
    // A far child of another kind belongs to no container.
    od.Add(0, 9).rect = qvpipe_rect_s16_t{1000, 1000, 1010, 1010};
    const auto out = Run(od);
    if (c.want == 0) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(out, (std::vector<std::tuple<int32_t, int, uint64_t>>{{c.want, 0, 0xABCDEF0123ull}}))
        << c.name;
    // The bottom side shows that the object given is the container's own box and not a child.
    EXPECT_EQ(od.objects[0].rect.bottom, 300) << c.name;
  }
}

TEST_F(BizFormPositionTest, OverlappingContainersKeepTheMoreConfident) {
  // The children sit in the overlap, so both containers hold nine.
  OdRecord od(24);
  AddContainer(od, 0, 0, 300, 300, 0.6f, 1, {});
  AddContainer(od, 0, 0, 320, 320, 0.9f, 2, Kinds({0, 1, 2, 3, 4, 5, 6, 7, 8}));
  AddContainer(od, 2000, 0, 2300, 300, 0.1f, 3, Kinds({0, 1, 2, 3, 4, 5, 6, 8, 9}));
  // Source 2 wins over source 1 by 0.9 to 0.6. The third container overlaps neither, so its 0.1
  // does no harm; it lacks kind 7 and gives 8.
  EXPECT_EQ(Run(od), (std::vector<std::tuple<int32_t, int, uint64_t>>{{10, 0, 2}, {8, 2000, 3}}));
  // Equal confidences: the earlier one stays.
  OdRecord tie(24);
  AddContainer(tie, 0, 0, 300, 300, 0.5f, 1, {});
  AddContainer(tie, 0, 0, 320, 320, 0.5f, 2, Kinds({0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Run(tie), (std::vector<std::tuple<int32_t, int, uint64_t>>{{10, 0, 1}}));
}

TEST_F(BizFormPositionTest, DuplicateKindsLoseTheirLessConfidentChild) {
  // Kind 4 twice inside, and a tenth child: the weaker 4 goes, nine stay.
  OdRecord od(12);
  std::vector<Child> kids = Kinds({0, 1, 2, 3, 4, 5, 6, 7, 8});
  kids.push_back(Child{4, 0.9f});
  AddContainer(od, 0, 0, 300, 300, 0.5f, 7, kids);
  // Removing the weaker 4 brings ten children down to nine, which lack kind 9. In the table above
  // a doubled kind among nine children leaves eight, and nothing is given.
  EXPECT_EQ(Run(od), (std::vector<std::tuple<int32_t, int, uint64_t>>{{10, 0, 7}}));
}

}  // namespace biz_form_test
