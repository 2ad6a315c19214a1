/*
 * Drives a mask-to-box container from end to end and compares the boxes it writes. A test
 * configures the container from JSON, paints rectangles of class values into a byte mask, wraps
 * the mask in an entry and passes both to GetResultFromItem, then reads the filled output record
 * back as plain boxes. Results add up in a record until ClearMem is called, so tests that reuse
 * one must clear it first or expect the earlier boxes to count. The fixture keeps the SDK running
 * around all of this, and a log check takes the lines gathered so far.
 */
#include "containers/mem_os_to_oc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "container_test_doubles.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

using ox_test::LogLine;

// A class mask of w x h bytes (stride w) to paint rectangles into.
struct ClassMask {
  // The bytes start at 0, so unpainted pixels belong to class 0. The width is widened to size_t
  // before the multiplication, so the product is not formed in 32-bit int.
  ClassMask(int32_t w, int32_t h) : width(w), height(h), bytes(static_cast<size_t>(w) * h) {}
  // Both corners are included: columns 10 to 29 are 20 pixels. Nothing is clipped, so callers must
  // keep the rectangle inside the mask. A later call overwrites an earlier one where they overlap,
  // and the returned reference lets calls be chained.
  ClassMask& Paint(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t value) {
    for (int32_t y = top; y <= bottom; ++y)
      for (int32_t x = left; x <= right; ++x) bytes[static_cast<size_t>(y) * width + x] = value;
    return *this;
  }
  int32_t width;
  int32_t height;
  std::vector<uint8_t> bytes;
};

// A comparable copy of a record's rectangle in the same 16-bit type, so whole lists of boxes can
// be checked with one EXPECT_EQ.
struct BoxValue {
  int16_t left, top, right, bottom;
  bool operator==(const BoxValue& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};
// gtest finds this operator when a comparison fails and prints the corners instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const BoxValue& b) {
  return out << "(" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
}

// Sums the bytes in use over the rows of the SDK's memory statistics. The total covers whatever
// the SDK reports, so it is only useful as a difference between two moments.
uint64_t MaskBoxBytesInUse() {
  int count = 0;
  // The first call passes no rows and only fetches the count; the second fills a vector of that
  // size.
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += rows[static_cast<size_t>(i)].usingBytes;
  return total;
}

// The contour search seam: records its parameters and can fail.
class SeamMemOSTOOC : public MemOSTOOC {
 public:
  // Zero lets the result of the real search through; any other value replaces it.
  int32_t fail_code = 0;
  // -1 differs from the values the test expects, so a search that was never reached shows up as a
  // mismatch.
  int32_t seen_mode = -1;
  int32_t seen_method = -1;

 protected:
  int32_t SearchContours(void* handle, void* matrix, void* buffer,
                         const qvivs_alg_utils_find_contours_param_tag& param,
                         qvivs_alg_utils_find_contours_result_tag* result) override {
    seen_mode = param.mode;
    seen_method = param.method;
    // The real search runs even when a failure is to be reported, so the caller meets an error
    // code together with a search that has already done its work.
    const int32_t code = MemOSTOOC::SearchContours(handle, matrix, buffer, param, result);
    return fail_code != 0 ? fail_code : code;
  }
};

class MemOsToOcTest : public ox_test::ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);  // serves the grey pictures and buffers
  }
  void TearDown() override {
    ContainerTest::TearDown();
    // The order matters: records go first, then the container, and the SDK is shut down last, so
    // whatever these two release is released while the SDK still runs.
    records_.clear();
    container_.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // The cast fits only this container's record type. A test whose parameters are meant to be
  // refused passes the code it expects from reading them, such as -2.
  qvpipe_output_od_t* Make(const char* json, int32_t read_result = 0) {
    return static_cast<qvpipe_output_od_t*>(MakeRecord("MemOSTOOC", json, read_result));
  }
  // An entry for `mask` in a picture of pic_w x pic_h.
  item_alg_t Entry(const ClassMask& mask, int32_t pic_w, int32_t pic_h) {
    // An entry holds only a raw pointer to its work item, so the fixture owns the items. Each has
    // its own allocation, which keeps earlier pointers valid when the vector grows.
    items_.push_back(std::make_unique<item_in_t>());
    item_in_t& item = *items_.back();
    item.image.image_info.width = pic_w;
    item.image.image_info.height = pic_h;
    item_alg_t entry;
    entry.item = &item;
    entry.os_result = std::make_shared<item_os_out_t>();
    entry.os_result->width = mask.width;
    entry.os_result->height = mask.height;
    // The stride equals the width here. A test that wants padding builds a mask as wide as the
    // stride and narrows os_result->width afterwards.
    entry.os_result->stride = mask.width;
    entry.os_result->bits = 8;
    // The buffer comes from new[], so the array deleter is required: the default deleter of
    // shared_ptr<uint8_t> would call plain delete.
    entry.os_result->data =
        std::shared_ptr<uint8_t>(new uint8_t[mask.bytes.size()], std::default_delete<uint8_t[]>());
    std::memcpy(entry.os_result->data.get(), mask.bytes.data(), mask.bytes.size());
    return entry;
  }
  // Reads just the first od.num objects and keeps their order, which the digest in the random test
  // depends on.
  static std::vector<BoxValue> Boxes(const qvpipe_output_od_t& od) {
    std::vector<BoxValue> boxes;
    for (int i = 0; i < od.num; ++i) {
      const qvpipe_rect_s16_t& r = od.objects[i].rect;
      boxes.push_back({r.left, r.top, r.right, r.bottom});
    }
    return boxes;
  }

  std::vector<std::unique_ptr<item_in_t>> items_;
};

// The boxes include their last column and row: painting 10 to 29 gives right 29, not 30. Class 1
// is listed as background and class 7 is in neither list, and neither of them yields a box or a
// log line.
TEST_F(MemOsToOcTest, ForegroundBlobsBecomeBoxes) {
  qvpipe_output_od_t* od =
      Make(R"({"obj_num": 4, "mask_foreground_type": 3, "mask_background_type": [0, 1]})");
  ClassMask mask(200, 100);
  mask.Paint(10, 10, 29, 19, 3).Paint(100, 50, 119, 79, 3).Paint(50, 5, 60, 40, 1);
  mask.Paint(150, 5, 160, 20, 7);  // unseen class: background
  ASSERT_GE(container_->GetResultFromItem(Entry(mask, 200, 100), od), 0);
  std::vector<BoxValue> boxes = Boxes(*od);
  // Sorting by left edge keeps this check independent of the order in which the search finds the
  // blobs.
  std::sort(boxes.begin(), boxes.end(),
            [](const BoxValue& a, const BoxValue& b) { return a.left < b.left; });
  EXPECT_EQ(boxes, (std::vector<BoxValue>{{10, 10, 29, 19}, {100, 50, 119, 79}}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(od->objects[i].coarse_type, 0);
    EXPECT_EQ(od->objects[i].sub_type, 0);
    EXPECT_EQ(od->objects[i].confidence, 1.0f);
    EXPECT_EQ(od->objects[i].point_num, 0);
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(MemOsToOcTest, InvalidClassListsFailReading) {
  // The string "3" is neither a number nor a list of numbers, so reading stops at the foreground
  // key with -2.
  Make(R"({"mask_foreground_type": "3", "mask_background_type": 0})", -2);
  // MakeRecord drops the lines: read again to see them.
  rapidjson::Document params;
  params.Parse(R"({"mask_foreground_type": "3", "mask_background_type": 0})");
  EXPECT_EQ(container_->ReadParams(params), -2);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[ReadParams] Invalid mask_foreground_type!\n"}}));
  // Now the foreground is valid, so reading gets as far as the background, whose missing key is
  // refused with the same code but its own message.
  params.Parse(R"({"mask_foreground_type": 3})");
  EXPECT_EQ(container_->ReadParams(params), -2);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "[ReadParams] Invalid mask_background_type!\n"}}));
}

// Class 5 stands in both lists and its blob gives no box, while class 3, listed only as
// foreground, still does.
TEST_F(MemOsToOcTest, AClassInBothListsIsBackground) {
  qvpipe_output_od_t* od =
      Make(R"({"obj_num": 4, "mask_foreground_type": [3, 5], "mask_background_type": 5})");
  ClassMask mask(100, 50);
  mask.Paint(10, 10, 19, 19, 5).Paint(40, 10, 49, 19, 3);
  ASSERT_GE(container_->GetResultFromItem(Entry(mask, 100, 50), od), 0);
  EXPECT_EQ(Boxes(*od), (std::vector<BoxValue>{{40, 10, 49, 19}}));
}

TEST_F(MemOsToOcTest, SmallBoxesAreWidenedWithinThePicture) {
  // One blob and the box it must become under the given base sizes. The missing width is d = base
  // - (right - left), and d / 2, rounded down, goes to each side.
  struct Case {
    const char* what;
    const char* params;
    int32_t left, right;  // blob columns, rows 40 to 59
    BoxValue box;
  };
  // For base 20 and columns 100 to 104, d = 20 - 4 = 16, so 8 on each side give 92 to 112. At the
  // left edge 0 - 8 is cut to 0 while the right side still becomes 4 + 8 = 12: the lost part is
  // not shifted across. In height, 30 - 19 = 11 gives 5 each side, so 40 to 59 becomes 35 to 64.
  const Case cases[] = {
      {"d 16: half 8 each side", R"({"roi_w_base": 20})", 100, 104, {92, 40, 112, 59}},
      {"d 2: one each side", R"({"roi_w_base": 6})", 100, 104, {99, 40, 105, 59}},
      {"d 1: unchanged", R"({"roi_w_base": 5})", 100, 104, {100, 40, 104, 59}},
      {"left edge clamps at 0", R"({"roi_w_base": 20})", 0, 4, {0, 40, 12, 59}},
      {"right edge clamps at width - 1", R"({"roi_w_base": 20})", 195, 199, {187, 40, 199, 59}},
      {"heightened too", R"({"roi_h_base": 30})", 100, 104, {100, 35, 104, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rapidjson::Document params;
    params.Parse(c.params);
    // The keys shared by all cases are added to the parsed document, which is then written out
    // again because Make takes JSON text.
    params.AddMember("obj_num", 4, params.GetAllocator());
    params.AddMember("mask_foreground_type", 1, params.GetAllocator());
    params.AddMember("mask_background_type", 0, params.GetAllocator());
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    params.Accept(writer);
    qvpipe_output_od_t* od = Make(text.GetString());
    ClassMask mask(200, 100);
    mask.Paint(c.left, 40, c.right, 59, 1);
    ASSERT_GE(container_->GetResultFromItem(Entry(mask, 200, 100), od), 0);
    EXPECT_EQ(Boxes(*od), (std::vector<BoxValue>{c.box}));
  }
}

// Merging is checked after widening. With base 20 the blobs, 10 columns apart, grow by 8 each side
// and overlap in 16 to 22, so one box from 2 to 36 remains. With base 10 they grow by 3 and share
// only column 17, which is not enough to merge.
TEST_F(MemOsToOcTest, OverlappingBoxesMergeTouchingOnesDoNot) {
  const char* params =
      R"({"obj_num": 4, "roi_w_base": 20, "mask_foreground_type": 1, "mask_background_type": 0})";
  qvpipe_output_od_t* od = Make(params);
  ClassMask overlapping(200, 100);
  overlapping.Paint(10, 40, 14, 59, 1).Paint(24, 40, 28, 59, 1);  // 2..22 and 16..36
  ASSERT_GE(container_->GetResultFromItem(Entry(overlapping, 200, 100), od), 0);
  EXPECT_EQ(Boxes(*od), (std::vector<BoxValue>{{2, 40, 36, 59}}));

  const char* touching_params =
      R"({"obj_num": 4, "roi_w_base": 10, "mask_foreground_type": 1, "mask_background_type": 0})";
  qvpipe_output_od_t* touching_od = Make(touching_params);
  ClassMask touching(200, 100);
  touching.Paint(10, 40, 14, 59, 1).Paint(20, 40, 24, 59, 1);  // 7..17 and 17..27
  ASSERT_GE(container_->GetResultFromItem(Entry(touching, 200, 100), touching_od), 0);
  std::vector<BoxValue> boxes = Boxes(*touching_od);
  ASSERT_EQ(boxes.size(), 2u);
  // Adding the two left edges checks both boxes without fixing their order.
  EXPECT_EQ(boxes[0].left + boxes[1].left, 7 + 17);
}

TEST_F(MemOsToOcTest, MergeFunctionRepeatsUntilStable) {
  // a and c overlap only once a has grown by b.
  std::vector<MaskBox> boxes = {{0, 0, 10, 10}, {30, 0, 40, 10}, {8, 0, 32, 10}, {50, 50, 60, 60}};
  // The first box, 0 to 10, misses 30 to 40 at first. Joined with 8 to 32 it reaches 32, which
  // overlaps 30 to 40 and gives 0 to 40. As the far box comes before the bridging one in the list,
  // a single pass forward would leave it behind.
  MergeOverlappingBoxes(&boxes);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].left, 0);
  EXPECT_EQ(boxes[0].right, 40);
  EXPECT_EQ(boxes[1].left, 50);

  // Sharing an edge, in either order, across or down: no merge.
  const std::vector<std::vector<MaskBox>> touching = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}},
      {{10, 0, 20, 10}, {0, 0, 10, 10}},
      {{0, 0, 10, 10}, {0, 10, 10, 20}},
      {{0, 10, 10, 20}, {0, 0, 10, 10}},
  };
  // The pair is taken by value because the merge changes the vector it is given.
  for (std::vector<MaskBox> pair : touching) {
    MergeOverlappingBoxes(&pair);
    EXPECT_EQ(pair.size(), 2u);
  }
}

TEST_F(MemOsToOcTest, CapacityBoundsBoxesPerWorkRecordAndRecord) {
  qvpipe_output_od_t* od =
      Make(R"({"obj_num": 1, "mask_foreground_type": 1, "mask_background_type": 0})");
  ClassMask mask(100, 50);
  mask.Paint(10, 10, 19, 19, 1).Paint(40, 10, 49, 19, 1);
  // Two separate blobs meet a record with room for one: one box is stored, the excess is logged,
  // and the call still does not return a negative code.
  ASSERT_GE(container_->GetResultFromItem(Entry(mask, 100, 50), od), 0);
  EXPECT_EQ(od->num, 1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "rect num is over than max 1 !!!\n"}}));

  // A second work record of the same output: the record is full.
  ClassMask one(100, 50);
  one.Paint(70, 30, 79, 39, 1);
  // The record was not cleared, so it is full before this call starts. The new box is dropped with
  // the same message and the count stays at 1.
  ASSERT_GE(container_->GetResultFromItem(Entry(one, 100, 50), od), 0);
  EXPECT_EQ(od->num, 1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "rect num is over than max 1 !!!\n"}}));
}

TEST_F(MemOsToOcTest, ContourPointsScaleToThePicture) {
  qvpipe_output_od_t* od =
      Make(R"({"obj_num": 2, "mask_foreground_type": 1, "mask_background_type": 0})");
  ClassMask mask(50, 25);
  // The picture is four times the mask in both directions. The corner points are scaled, not the
  // pixel areas, so columns 10 to 14 become 40 to 56 rather than 40 to 59, and rows 5 to 9 become
  // 20 to 36.
  mask.Paint(10, 5, 14, 9, 1);
  ASSERT_GE(container_->GetResultFromItem(Entry(mask, 200, 100), od), 0);
  EXPECT_EQ(Boxes(*od), (std::vector<BoxValue>{{40, 20, 56, 36}}));
}

TEST_F(MemOsToOcTest, TheSearchSeamSeesItsParametersAndItsFailureStopsTheCall) {
  auto seam = std::make_shared<SeamMemOSTOOC>();
  rapidjson::Document params;
  params.Parse(R"({"obj_num": 2, "mask_foreground_type": 1, "mask_background_type": 0})");
  // This container is built by hand, so the test itself reads the parameters before it allocates
  // the record.
  ASSERT_EQ(seam->ReadParams(params), 0);
  auto* od = static_cast<qvpipe_output_od_t*>(seam->AllocMem());
  // Storing the pair hands the record to the fixture's cleanup, as for records made through Make.
  records_.emplace_back(seam, od);
  ClassMask mask(100, 50);
  mask.Paint(10, 10, 19, 19, 1);
  ASSERT_GE(seam->GetResultFromItem(Entry(mask, 100, 50), od), 0);
  EXPECT_EQ(seam->seen_mode, 0);
  EXPECT_EQ(seam->seen_method, 3);
  EXPECT_EQ(od->num, 1);
  seam->fail_code = -7;
  // The code of the failed search comes back unchanged, and the box stored by the first call is
  // neither removed nor doubled.
  EXPECT_EQ(seam->GetResultFromItem(Entry(mask, 100, 50), od), -7);
  EXPECT_EQ(od->num, 1);
}

TEST_F(MemOsToOcTest, EachCallReleasesWhatItMade) {
  qvpipe_output_od_t* od =
      Make(R"({"obj_num": 2, "mask_foreground_type": 1, "mask_background_type": 0})");
  ClassMask mask(100, 50);
  mask.Paint(10, 10, 19, 19, 1);
  const item_alg_t entry = Entry(mask, 100, 50);
  ASSERT_GE(container_->GetResultFromItem(entry, od), 0);
  // Measured after one full call, so buffers the container keeps for reuse are already in the
  // baseline. Only memory that grows with repeated calls can break the equality.
  const uint64_t before = MaskBoxBytesInUse();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(container_->ClearMem(od), 0);
    ASSERT_GE(container_->GetResultFromItem(entry, od), 0);
  }
  EXPECT_EQ(MaskBoxBytesInUse(), before);
}

TEST_F(MemOsToOcTest, MasksWithWiderRowsAreCopiedRowByRow) {
  qvpipe_output_od_t* od =
      Make(R"({"obj_num": 2, "mask_foreground_type": 1, "mask_background_type": 0})");
  // 100 x 50 classes in rows of 128 bytes; the padding holds class 1 too.
  ClassMask wide(128, 50);
  // Columns 100 to 127 lie past the real width. If padding were read as pixels, the foreground
  // there would show up as a further box.
  wide.Paint(100, 0, 127, 49, 1).Paint(10, 10, 19, 19, 1);
  item_alg_t entry = Entry(wide, 100, 50);
  entry.os_result->width = 100;
  ASSERT_GE(container_->GetResultFromItem(entry, od), 0);
  EXPECT_EQ(Boxes(*od), (std::vector<BoxValue>{{10, 10, 19, 19}}));
  // 16-bit elements do not fit the class buffer: refused.
  ASSERT_EQ(container_->ClearMem(od), 0);
  entry.os_result->bits = 16;
  // The refusal returns 0, not an error code; the empty record and the single log line are what
  // tell it apart from a normal call.
  EXPECT_EQ(container_->GetResultFromItem(entry, od), 0);
  EXPECT_EQ(od->num, 0);
  EXPECT_EQ(TakeLines().size(), 1u);
}

// Seeded random masks of changing sizes and row strides through one
// container (its scratch carried from call to call) and through a fresh
// container each: both give the boxes recorded before the scratch was kept.
// The second class list names foreground classes absent from the masks, so
// the boxes stay the same while the rows take the table path.
TEST_F(MemOsToOcTest, RandomMasksGiveTheRecordedBoxesWithAndWithoutReuse) {
  // The mask is w x h pixels in rows of stride bytes, scaled to pic_w x pic_h. Sizes go up and
  // down from one shape to the next, so kept scratch is used both too small and too large.
  struct Shape {
    int32_t w, h, stride, pic_w, pic_h;
  };
  const Shape shapes[] = {{64, 48, 64, 128, 72},    {200, 100, 208, 200, 100},
                          {64, 48, 70, 64, 48},     {333, 211, 333, 1000, 400},
                          {1, 1, 1, 10, 10},        {17, 300, 32, 34, 150},
                          {200, 100, 200, 300, 300}};
  // (box count, digest of the boxes) per shape.
  const std::vector<std::pair<size_t, uint32_t>> recorded = {
      {5, 3641736147u}, {32, 3625883319u}, {2, 3190629516u}, {64, 1887189376u},
      {1, 2961966776u}, {12, 2230080845u}, {39, 96120279u}};
  const char* const class_lists[] = {
      R"({"obj_num": 64, "roi_w_base": 9, "roi_h_base": 6,
          "mask_foreground_type": [1, 3], "mask_background_type": [0, 2]})",
      R"({"obj_num": 64, "roi_w_base": 9, "roi_h_base": 6,
          "mask_foreground_type": [1, 3, 4, 5, 6], "mask_background_type": [0, 2]})"};
  const uint8_t classes[] = {0, 1, 2, 3, 7, 200};
  for (const char* params : class_lists) {
    SCOPED_TRACE(params);
    qvpipe_output_od_t* reused = Make(params);
    // Make points container_ at the container it has just built, so the reused one needs its own
    // reference before the fresh ones are made.
    const std::shared_ptr<MemBASE> reuser = container_;
    // Seeding anew for each class list gives both lists the same masks, which is why one table of
    // results serves both.
    std::mt19937 rng(211);
    for (size_t index = 0; index < recorded.size(); ++index) {
      SCOPED_TRACE(index);
      const Shape& shape = shapes[index];
      ClassMask mask(shape.stride, shape.h);
      // Background of both listed classes with rare foreground specks.
      for (uint8_t& value : mask.bytes) {
        // Of the 400 possible draws, 0 gives foreground class 3, the other even ones class 0 and
        // the odd ones class 2.
        const uint32_t draw = rng() % 400;
        value = static_cast<uint8_t>(draw == 0 ? 3 : draw % 2 == 0 ? 0 : 2);
      }
      const uint32_t blobs = 4 + rng() % 12;
      for (uint32_t b = 0; b < blobs; ++b) {
        const int32_t left = static_cast<int32_t>(rng() % static_cast<uint32_t>(shape.stride));
        const int32_t top = static_cast<int32_t>(rng() % static_cast<uint32_t>(shape.h));
        // The limit is the stride, not the width, so blobs may also land in the padding, where
        // they must have no effect. Paint does not clip, so the cut has to happen here.
        const int32_t right = std::min(shape.stride - 1, left + static_cast<int32_t>(rng() % 40));
        const int32_t bottom = std::min(shape.h - 1, top + static_cast<int32_t>(rng() % 30));
        mask.Paint(left, top, right, bottom, classes[rng() % sizeof(classes)]);
      }
      item_alg_t entry = Entry(mask, shape.pic_w, shape.pic_h);
      entry.os_result->width = shape.w;
      ASSERT_EQ(reuser->ClearMem(reused), 0);
      ASSERT_GE(reuser->GetResultFromItem(entry, reused), 0);
      qvpipe_output_od_t* fresh = Make(params);
      ASSERT_GE(container_->GetResultFromItem(entry, fresh), 0);
      const std::vector<BoxValue> boxes = Boxes(*reused);
      EXPECT_EQ(boxes, Boxes(*fresh));
      uint32_t digest = 2166136261u;  // FNV-1a over the corners in order
      for (const BoxValue& box : boxes) {
        for (int16_t v : {box.left, box.top, box.right, box.bottom}) {
          // The cast to 16 bits keeps a negative corner from being sign-extended into the upper
          // half. Each step takes a whole corner, not single bytes, and the product wraps modulo
          // 2^32.
          digest = (digest ^ static_cast<uint16_t>(v)) * 16777619u;
        }
      }
      EXPECT_EQ(boxes.size(), recorded[index].first);
      EXPECT_EQ(digest, recorded[index].second) << boxes.size();
    }
  }
}

}  // namespace
