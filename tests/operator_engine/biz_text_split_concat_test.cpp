/*
 * Checks how wide text boxes are cut into pieces and how the texts of such pieces are joined
 * again. On the way in, a box is binarised and dilated in a work area, blank gaps are searched,
 * cut positions are picked and the box is replaced by its pieces. On the way out, output objects
 * sharing a source pointer or a rect_id are merged into one. The stages are tested alone and
 * through the steps; steps and work areas must live inside the SDK's lifetime, which the fixture
 * opens and closes.
 */
#include "business_steps/biz_text_split_concat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "biz_step_json.h"
#include "biz_text_split_fixture.h"
#include "business_steps/biz_text_split_core.h"
#include "business_steps/biz_text_table_process.h"
#include "engine/operator_class_registry.h"
#include "engine/record_kinds.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

namespace biz_text_split_concat_test {

using text_split_test::Box;
using text_split_test::BoxesOf;
using text_split_test::DrawnPicture;
using text_split_test::TextBoxRecord;
using Lines = std::vector<ox_test::LogLine>;
using Gaps = std::vector<std::pair<int32_t, int32_t>>;

// The step is held by pointer so that its lifetime can be nested inside that of the SDK, which a
// plain member would not allow.
class BizTextSplitConcatTest : public text_split_test::TextSplitTest {
 protected:
  void SetUp() override {
    TextSplitTest::SetUp();
    // After the SDK: the work matrices take their storage from it.
    step_ = std::make_unique<BizTEXTSPLITCONCAT>();
    step_->SetSharedResource(resource_);
  }
  void TearDown() override {
    // The step goes first, because its matrices hold storage that came from the SDK and must be
    // given back while the SDK is still up.
    step_.reset();
    TextSplitTest::TearDown();
  }

  std::unique_ptr<BizTEXTSPLITCONCAT> step_;
};

// Gaps are returned in the order in which the search delivers them, each with its end excluded:
// {2, 6} covers positions 2 to 5.
Gaps GapsOf(const std::vector<int32_t>& profile, int32_t open, int32_t close) {
  std::vector<TextGap> found;
  FindTextGaps(profile.data(), static_cast<int32_t>(profile.size()), open, close, &found);
  Gaps gaps;
  for (const TextGap& g : found) gaps.emplace_back(g.start, g.end);
  return gaps;
}

// The gaps are passed on unsorted, so the caller must list them longest first. n is the length of
// the profile they came from.
std::vector<int32_t> CutsOf(const Gaps& gaps, int32_t n, size_t max_cuts) {
  std::vector<TextGap> list;
  for (const auto& g : gaps) list.push_back({g.first, g.second});
  std::vector<int32_t> cuts;
  PickTextCuts(list, n, max_cuts, &cuts);
  return cuts;
}

// --- configuration ---

TEST_F(BizTextSplitConcatTest, IsCreatedByItsClassName) {
  EXPECT_NE(dynamic_cast<BizTEXTSPLITCONCAT*>(
                CreateOperatorInstance<BizBASE>("BizTEXTSPLITCONCAT", nullptr).get()),
            nullptr);
}

TEST_F(BizTextSplitConcatTest, ReadsItsThreeKeysLoggedAndTheThresholdFollows) {
  BizTEXTSPLITCONCAT step;
  // The lower threshold has its default before any configuration is read; afterwards it must equal
  // gray_thresh.
  EXPECT_EQ(step.thresh.thresh_low, 64.0f);
  ASSERT_EQ(biz_test::ReadStepJson(step, R"({"max_length": 128, "ratio": 5, "gray_thresh": 70})"),
            0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param max_length : 128\n"},
                                {"Info", "param ratio : 5\n"},
                                {"Info", "param gray_thresh : 70\n"}}));
  EXPECT_EQ(step.thresh.thresh_low, 70.0f);

  BizTEXTSPLITCONCAT other;
  // The first step was given the default values for max_length and ratio, so only this one shows
  // that an absent key and a refused 2.5 leave 128 and 5 in place.
  ASSERT_EQ(biz_test::ReadStepJson(other, R"({"ratio": 2.5, "gray_thresh": 90})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "node name max_length not found!\n"},
                                {"Error", "node name ratio is not a int!\n"},
                                {"Info", "param gray_thresh : 90\n"}}));
  EXPECT_EQ(other.max_length, 128);
  EXPECT_EQ(other.ratio, 5);
  EXPECT_EQ(other.thresh.thresh_low, 90.0f);
  // The upper threshold, the maximum value and the 9 x 1 dilation are not set by any of the three
  // keys.
  EXPECT_EQ(other.thresh.thresh_high, 100.0f);
  EXPECT_EQ(other.thresh.max_value, 255.0f);
  EXPECT_EQ(other.dilate.kernel_x, 9);
  EXPECT_EQ(other.dilate.kernel_y, 1);
}

// --- gaps and cuts ---

TEST(TextGapSearchTest, GapsOpenAtFourOrLessAndCloseAboveSeven) {
  // These searches work on plain integers, so the tests need neither the SDK nor a fixture.
  struct Case {
    const char* name;
    std::vector<int32_t> profile;
    Gaps gaps;
  };
  // In the first profile the 3 at index 2 opens a gap, the 6 at index 4 is too small to close it
  // and the 9 at index 6 closes it, giving {2, 6}. A gap still open when the profile ends is
  // dropped, as with the trailing 2, 2 of the second case.
  const Case cases[] = {
      {"one gap", {9, 9, 3, 3, 6, 2, 9, 9}, {{2, 6}}},
      {"open at the end", {9, 3, 3, 9, 2, 2}, {{1, 3}}},
      {"5 to 7 neither open", {9, 5, 6, 7, 9}, {}},
      {"5 to 7 nor close", {9, 4, 5, 7, 6, 9}, {{1, 5}}},
      {"4 opens, 8 closes", {8, 4, 8}, {{1, 2}}},
      {"longest first", {9, 0, 9, 0, 0, 0, 9, 0, 0, 9}, {{3, 6}, {7, 9}, {1, 2}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(GapsOf(c.profile, 4, 7), c.gaps) << c.name;
  // The table step's bounds: 1 opens, above 7 closes.
  EXPECT_EQ(GapsOf({9, 2, 1, 3, 9}, 1, 7), (Gaps{{2, 4}}));
}

// Both bounds are exclusive and apply to the start alone: {69, 78} qualifies although it ends
// beyond 70. A cut lies at start + (end - start) / 2, so {11, 20} gives 11 + 4 = 15.
TEST(TextGapSearchTest, CutsTakeTheLongestGapsStartingInsideTheMiddle) {
  struct Case {
    const char* name;
    Gaps gaps;  // longest first
    // Gaps that do not qualify use up none of this allowance: with two cuts allowed, {0, 30} and
    // {72, 79} are passed over and {40, 44} and {20, 22} are both cut.
    size_t max_cuts;
    // Ascending by position, although the gaps are chosen by length, so that pieces can be formed
    // from left to right.
    std::vector<int32_t> cuts;
  };
  // n = 80: a gap must start above 10 and below 70.
  const Case cases[] = {
      {"start at n / 8", {{10, 20}}, 2, {}},
      {"start just after n / 8", {{11, 20}}, 2, {15}},
      {"start at 7 * (n / 8)", {{70, 79}}, 2, {}},
      {"start just before", {{69, 78}}, 2, {73}},
      {"two longest of three, ascending", {{50, 60}, {20, 28}, {35, 38}}, 2, {24, 55}},
      {"unqualified gaps skipped", {{0, 30}, {40, 44}, {72, 79}, {20, 22}}, 2, {21, 42}},
      {"four cuts", {{12, 20}, {30, 36}, {40, 44}, {50, 53}, {60, 62}}, 4, {16, 33, 42, 51}},
  };
  for (const Case& c : cases) EXPECT_EQ(CutsOf(c.gaps, 80, c.max_cuts), c.cuts) << c.name;
}

// --- the split decision ---

TEST_F(BizTextSplitConcatTest, LinesAreCutOnlyWhenWideEnoughAndWithinTheWorkArea) {
  // A blank picture: no gap qualifies, so a cut line gives two halves.
  DrawnPicture picture(3100, 700, 255);
  // Each limit is approached from both sides. The width over height must exceed the ratio: 500 /
  // 100 = 5 does not, 600 / 100 = 6 does. The width must stay below 3090 and the height below 640,
  // whatever the ratio. A height of 0 passes through unchanged instead of being divided by.
  struct Case {
    const char* name;
    int r, b;  // the box from (0, 0)
    int ratio;
    // Neighbouring pieces share their edge value: 3089 / 2 = 1544 is the right side of one and the
    // left side of the next.
    std::vector<Box> boxes;
  };
  const Case cases[] = {
      {"q equals ratio", 500, 100, 5, {Box{0, 0, 500, 100}}},
      {"q above ratio", 600, 100, 5, {Box{0, 0, 300, 100}, Box{300, 0, 600, 100}}},
      {"3090 wide", 3090, 100, 5, {Box{0, 0, 3090, 100}}},
      {"3089 x 639, q 4", 3089, 639, 5, {Box{0, 0, 3089, 639}}},
      {"3089 x 639, ratio 3", 3089, 639, 3, {Box{0, 0, 1544, 639}, Box{1544, 0, 3089, 639}}},
      {"640 high", 3089, 640, 3, {Box{0, 0, 3089, 640}}},
      {"h 0", 600, 0, 5, {Box{0, 0, 600, 0}}},
  };
  for (const Case& c : cases) {
    // One step serves all cases, so the ratio is set again each time and nothing may linger from
    // the previous line.
    step_->ratio = c.ratio;
    std::vector<item_in_t> items{TextBoxRecord(picture, 0, 0, c.r, c.b)};
    ASSERT_EQ(step_->PreProcess(items), 0) << c.name;
    EXPECT_EQ(BoxesOf(items), c.boxes) << c.name;
  }
}

TEST_F(BizTextSplitConcatTest, RecordWithoutPictureFailsKeepingTheRecordsBefore) {
  DrawnPicture picture(800, 200, 255);
  std::vector<item_in_t> items{
      TextBoxRecord(picture, 0, 0, 100, 50), TextBoxRecord(picture, 0, 0, 600, 100),
      TextBoxRecord(picture, 0, 0, 100, 50), TextBoxRecord(picture, 0, 0, 100, 50)};
  // The third of four records fails. The second has been cut by then, so the output holds three
  // boxes, and the intact fourth record is lost.
  items[2].frame.buffer_addr1.addr1 = nullptr;
  EXPECT_EQ(step_->PreProcess(items), -2);
  EXPECT_EQ(BoxesOf(items),
            (std::vector<Box>{Box{0, 0, 100, 50}, Box{0, 0, 300, 100}, Box{300, 0, 600, 100}}));
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "[biz_text_split_concat] image or addr1 is null\n"}}));
}

TEST_F(BizTextSplitConcatTest, PiecesCarryOnlyTheLinesIndexPictureBoxAndSource) {
  DrawnPicture picture(800, 200, 255);
  // The line gets non-default values in the fields that pieces must inherit as well as in those
  // they must not, so that either mistake would show.
  item_in_t line = TextBoxRecord(picture, 10, 20, 610, 120);
  line.input_index = 3;
  line.image.image_info.stride = 800;
  int source = 0;
  line.src_object = &source;
  line.rect_id = 7;
  line.text = L"abc";
  line.note = "note";
  line.polygon = {{1.0f, 2.0f}};
  line.control_panel = reinterpret_cast<ControlActionManager*>(&source);
  std::vector<item_in_t> items{line};
  ASSERT_EQ(step_->PreProcess(items), 0);
  ASSERT_EQ(items.size(), 2u);
  for (const item_in_t& piece : items) {
    EXPECT_EQ(piece.input_index, 3);
    EXPECT_EQ(piece.image.image_info.width, 800);
    EXPECT_EQ(piece.image.image_info.stride, 800);
    EXPECT_EQ(piece.src_object, &source);
    EXPECT_EQ(piece.rect_id, 0);
    EXPECT_TRUE(piece.text.empty());
    EXPECT_TRUE(piece.note.empty());
    EXPECT_TRUE(piece.polygon.empty());
    EXPECT_EQ(piece.control_panel, nullptr);
    // A piece carries the picture description but no frame plane, so it cannot be fed back into
    // this step, which fails on a null plane.
    EXPECT_EQ(piece.frame.buffer_addr1.addr1, nullptr);
    EXPECT_EQ(piece.frame.width, 0);
  }
  // Cuts are found relative to the line's left side and shifted back: half of 600 is 300, and 10 +
  // 300 = 310.
  EXPECT_EQ(BoxesOf(items), (std::vector<Box>{Box{10, 20, 310, 120}, Box{310, 20, 610, 120}}));
}

// --- drawn lines ---

// Glyph blocks (rows 30 .. 70 of a line at (50, 10), 600 x 100) with
// blank columns between them, relative to the line's left; the 9-wide
// dilation narrows every blank run by 4 columns on each side.
struct DrawnLine {
  const char* name;
  // Must be ascending, must not overlap and must not start at column 0, because DrawLine fills the
  // columns between one range and the next.
  std::vector<std::pair<int, int>> blanks;  // [first, last] blank columns
  // In picture coordinates, unlike the blanks, which count from the line's left side.
  std::vector<Box> pieces;
};

// Fill includes its last column and row, hence the - 1 before a blank and the + 1 after it. The
// last block runs to column 599, the end of the 600-wide line.
void DrawLine(DrawnPicture& picture, const DrawnLine& line, uint8_t ink) {
  int from = 0;
  for (const auto& blank : line.blanks) {
    picture.Fill(50 + from, 40, 50 + blank.first - 1, 80, ink);
    from = blank.second + 1;
  }
  picture.Fill(50 + from, 40, 50 + 599, 80, ink);
}

// For the blank run 100 to 129, dilation leaves 104 to 125, so the gap is {104, 126}. The cut is
// 104 + 22 / 2 = 115, and with the line's left side at 50 it lands on 165. When no gap is left the
// line is halved: 50 + 600 / 2 = 350.
const DrawnLine kDrawnLines[] = {
    // The 50 blank columns from 20 start before w / 8 = 75: the 40 from
    // 300 take the cut, at 304 + (336 - 304) / 2.
    {"widest gap inside the middle",
     {{20, 69}, {300, 339}},
     {Box{50, 10, 370, 110}, Box{370, 10, 650, 110}}},
    // Three gaps qualify: the two longest cut, the 16 from 450 does not.
    {"two longest of three",
     {{100, 129}, {300, 339}, {450, 465}},
     {Box{50, 10, 165, 110}, Box{165, 10, 370, 110}, Box{370, 10, 650, 110}}},
    // A gap of 8 blank columns vanishes under the dilation: the middle.
    {"no gap left", {{300, 307}}, {Box{50, 10, 350, 110}, Box{350, 10, 650, 110}}},
};

TEST_F(BizTextSplitConcatTest, DrawnLinesAreCutInTheirWidestMiddleGapsInEitherPolarity) {
  for (const DrawnLine& line : kDrawnLines) {
    // Both polarities must give the same pieces. The ink covers 41 of the 100 rows, less than half
    // of the box, so the white background triggers the inversion and the black one does not. Glyph
    // blocks filling half of the box or more would upset this.
    for (const bool dark_on_white : {true, false}) {
      DrawnPicture picture(800, 120, dark_on_white ? 255 : 0);
      DrawLine(picture, line, dark_on_white ? 20 : 230);
      std::vector<item_in_t> items{TextBoxRecord(picture, 50, 10, 650, 110)};
      ASSERT_EQ(step_->PreProcess(items), 0);
      EXPECT_EQ(BoxesOf(items), line.pieces) << line.name << (dark_on_white ? " dark" : " light");
    }
  }
}

// --- the work area ---

class TextWorkAreaTest : public text_split_test::TextSplitTest {
 protected:
  // A of the h x w box at (left, top) with a 1-wide dilation (A = B).
  std::vector<uint8_t> Binary(const DrawnPicture& picture, int left, int top, int h, int w,
                              TextWorkArea::Extent extent = TextWorkArea::Extent::kCrop,
                              int kernel_x = 1) {
    // A new area for each call, so no bytes from an earlier, larger box can reach the result.
    TextWorkArea area(64);
    area.extent = extent;
    EXPECT_TRUE(area.Ready());
    qvivs_alg_utils_thresh_param_tag thresh = TextThreshDefaults();
    thresh.thresh_low = 70.0f;
    // The position is given as left, top but the size as height, width; the types would not reveal
    // a swap.
    area.Binarise(picture.frame(), left, top, h, w, resource_->GetAlgUtilHandle(), thresh,
                  TextDilateDefaults(kernel_x));
    std::vector<uint8_t> out;
    // Copied row by row, so the result is packed: pixel (r, c) is at r * w + c, however far apart
    // the rows lie in the matrix.
    for (int r = 0; r < h; ++r) out.insert(out.end(), area.Row(r), area.Row(r) + w);
    return out;
  }
};

TEST_F(TextWorkAreaTest, AreaIsInvertedWhenHalfOrMoreIsAboveTheThreshold) {
  // Five bright rows of ten are exactly half, the smallest share that inverts; four rows lie just
  // below it.
  for (const int bright_rows : {5, 4}) {
    DrawnPicture picture(10, 10, 30);
    picture.Fill(0, 0, 9, bright_rows - 1, 180);
    const std::vector<uint8_t> a = Binary(picture, 0, 0, 10, 10);
    // Half bright: the bright rows become 0, the rest 255; less: as is.
    const bool inverted = bright_rows * 10 >= 50;
    for (int r = 0; r < 10; ++r) {
      // The inequality acts as an exclusive or. With five bright rows, row 0 is bright and
      // inverted and gives 0, while row 5 is dark and inverted and gives 255. With four, row 0
      // stays 255.
      const uint8_t expected = (r < bright_rows) != inverted ? 255 : 0;
      EXPECT_EQ(a[r * 10], expected) << bright_rows << " row " << r;
      EXPECT_EQ(a[r * 10 + 9], expected) << bright_rows << " row " << r;
    }
  }
}

TEST_F(TextWorkAreaTest, CropReadsOnlyThePictureAndLeavesZerosOutside) {
  // Rows 40 apart for a 30-wide picture: the padding, like the guard
  // bytes around the plane, must not be read.
  DrawnPicture picture(30, 12, 150, 40);
  // The box from (-5, -3), 50 x 20, covers the picture and beyond it.
  const std::vector<uint8_t> a = Binary(picture, -5, -3, 20, 50);
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 50; ++c) {
      // The 30 x 12 picture appears shifted by 5 columns and 3 rows. It fills 360 of 1000 pixels,
      // less than half, so nothing is inverted and its 150 becomes 255. A box mostly covered by
      // the picture would be inverted and break this expectation.
      const bool inside = r >= 3 && r < 15 && c >= 5 && c < 35;
      ASSERT_EQ(a[r * 50 + c], inside ? 255 : 0) << r << "," << c;
    }
  }
  // A box wholly outside the picture reads nothing.
  for (uint8_t v : Binary(picture, 31, 0, 5, 10)) ASSERT_EQ(v, 0);
  // Rows -8 to -4 end above the picture, just as column 31 starts beyond its last column, 29.
  for (uint8_t v : Binary(picture, 0, -8, 5, 10)) ASSERT_EQ(v, 0);
}

TEST_F(TextWorkAreaTest, CropViewsGiveTheWholeMatricesBytesInsideTheBox) {
  DrawnPicture picture(120, 40, 255);
  picture.Fill(10, 5, 30, 20, 0);
  picture.Fill(45, 8, 60, 30, 10);
  picture.Fill(100, 0, 119, 39, 40);  // at the box's right edge
  struct Box2 {
    int left, top, h, w;
  };
  // The boxes include one at the picture's origin, one reaching its right edge at 70 + 50 = 120
  // and one starting outside at negative coordinates, the places where handling only the crop
  // could differ from handling the whole matrix.
  for (const Box2& b :
       {Box2{0, 0, 40, 64}, Box2{5, 3, 30, 60}, Box2{70, 10, 30, 50}, Box2{-4, -2, 20, 30}}) {
    // Wider kernels let a pixel depend on its neighbours, so differences at the box edge would
    // appear here even when a kernel of 1 agrees.
    for (const int kernel : {1, 3, 9}) {
      EXPECT_EQ(Binary(picture, b.left, b.top, b.h, b.w, TextWorkArea::Extent::kCrop, kernel),
                Binary(picture, b.left, b.top, b.h, b.w, TextWorkArea::Extent::kWhole, kernel))
          << b.left << "," << b.top << " kernel " << kernel;
    }
  }
  // And the step cuts the same pieces both ways.
  BizTEXTSPLITCONCAT whole;
  whole.SetSharedResource(resource_);
  whole.work.extent = TextWorkArea::Extent::kWhole;
  for (const DrawnLine& line : kDrawnLines) {
    DrawnPicture drawn(800, 120, 255);
    DrawLine(drawn, line, 20);
    std::vector<item_in_t> items{TextBoxRecord(drawn, 50, 10, 650, 110)};
    ASSERT_EQ(whole.PreProcess(items), 0);
    EXPECT_EQ(BoxesOf(items), line.pieces) << line.name;
  }
}

// --- the merge of both steps ---

// Text output records of MemTEXT, each object with its key, codes and
// marks in the words a merge moves or keeps.
class TextMergeTest : public text_split_test::TextSplitTest {
 protected:
  // room is the text buffer of each object, counted in codes and not in bytes.
  qvpipe_output_oc_t* Record(int32_t objects, int32_t room) {
    const std::string json = "{\"meta_num\": " + std::to_string(objects) +
                             ", \"string_length\": " + std::to_string(room) + "}";
    return static_cast<qvpipe_output_oc_t*>(MakeRecord("MemTEXT", json.c_str()));
  }
  // Returns a reference into the record, so a caller can change the text fields in place.
  static qvivs_result_text_tag& Text(qvpipe_output_oc_t* record, int32_t i) {
    return *TextRecordOf(record->meta_attr[i]);
  }
  // Object i: key k in the words `key` reads (source reference keys_[k],
  // or rect_id 7 + k), a word of its own in the other; codes 10 i + 1,
  // 10 i + 2, ... (length in bytes).
  void Fill(qvpipe_output_oc_t* record, int32_t i, int k, int32_t codes, TextMergeKey key) {
    // The word that is not the key differs for each object. A merge that compared the wrong word
    // would therefore join nothing and fail the test.
    const bool by_source = key == TextMergeKey::kSourceObject;
    qvpipe_oc_object_t& object = record->meta_attr[i];
    object.source_info = by_source ? &keys_[k] : &own_[i];
    object.rect.left = static_cast<int16_t>(100 * i);
    qvivs_result_text_tag& text = Text(record, i);
    text.rect_id = by_source ? 100 + i : 7 + k;
    // These values name the object they were written to, which later shows whether a field moved
    // with the text or stayed in its place.
    text.related_box[0] = 1000u + static_cast<uint32_t>(i);
    text.text_type = 50 + i;
    text.text_obj_id = 60 + i;
    text.direction = 1 + i;
    // The record exposes its text as const, so the cast is needed to write it. Nothing checks the
    // buffer here: codes must not exceed the room given to Record.
    auto* values = static_cast<int32_t*>(const_cast<void*>(text.text));
    for (int32_t n = 0; n < codes; ++n) values[n] = 10 * i + n + 1;
    text.text_len = codes * 4;
  }
  // Reads back what Fill writes, turning the length in bytes into a count of codes. The length
  // must not be negative, since it forms the end of the range.
  static std::vector<int32_t> Codes(qvpipe_output_oc_t* record, int32_t i) {
    const qvivs_result_text_tag& text = Text(record, i);
    const auto* values = static_cast<const int32_t*>(text.text);
    return std::vector<int32_t>(values, values + text.text_len / 4);
  }

  int keys_[3] = {};
  // One for each object, enough for the largest record made here, which has 8.
  int own_[8] = {};
};

TEST_F(TextMergeTest, PiecesOfOneKeyJoinUpToTheShorterOfMaxLengthAndTheBuffer) {
  struct Case {
    const char* name;
    TextMergeKey key;
    std::vector<int> keys;
    std::vector<int32_t> lengths;
    int32_t max_length;
    int32_t room;
    std::vector<std::vector<int32_t>> texts;
  };
  // With max_length 4 the group takes 1, 2, 3 and only the first code of the next piece, 11. The
  // limit applies to each group, so B keeps its four codes. An object of another key between two
  // pieces of a group is dropped with its text, so pieces of one line have to be adjacent. An
  // object with an empty text still counts as an object.
  const Case cases[] = {
      {"A A B",
       TextMergeKey::kSourceObject,
       {0, 0, 1},
       {3, 2, 4},
       128,
       16,
       {{1, 2, 3, 11, 12}, {21, 22, 23, 24}}},
      {"max_length 4",
       TextMergeKey::kSourceObject,
       {0, 0, 1},
       {3, 2, 4},
       4,
       16,
       {{1, 2, 3, 11}, {21, 22, 23, 24}}},
      {"A B A: B dropped",
       TextMergeKey::kSourceObject,
       {0, 1, 0},
       {3, 2, 4},
       128,
       16,
       {{1, 2, 3, 21, 22, 23, 24}}},
      {"A A B A", TextMergeKey::kSourceObject, {0, 0, 1, 0}, {1, 1, 1, 1}, 128, 16, {{1, 11, 31}}},
      {"rect_id 7 7 9",
       TextMergeKey::kRectId,
       {0, 0, 2},
       {3, 2, 4},
       128,
       16,
       {{1, 2, 3, 11, 12}, {21, 22, 23, 24}}},
      {"buffer of 4 under max_length 128",
       TextMergeKey::kSourceObject,
       {0, 0},
       {3, 3},
       128,
       4,
       {{1, 2, 3, 11}}},
      {"max_length 0", TextMergeKey::kRectId, {0, 0}, {3, 3}, 0, 16, {{}}},
      {"one object each",
       TextMergeKey::kRectId,
       {0, 1, 2},
       {1, 0, 2},
       128,
       16,
       {{1}, {}, {21, 22}}},
  };
  for (const Case& c : cases) {
    qvpipe_output_oc_t* record = Record(8, c.room);
    for (size_t i = 0; i < c.keys.size(); ++i)
      Fill(record, static_cast<int32_t>(i), c.keys[i], c.lengths[i], c.key);
    // Set after filling, to the number of objects in use; the record itself always has 8.
    record->obj_num = static_cast<int32_t>(c.keys.size());
    std::vector<void*> outputs{record};
    // Passed to the merge by pointer; their contents afterwards are not part of the expectation.
    std::vector<int32_t> codes, firsts;
    MergeTextPieces(outputs, c.max_length, c.key, "[merge]", &codes, &firsts);
    ASSERT_EQ(record->obj_num, static_cast<int32_t>(c.texts.size())) << c.name;
    for (size_t k = 0; k < c.texts.size(); ++k)
      EXPECT_EQ(Codes(record, static_cast<int32_t>(k)), c.texts[k]) << c.name << " " << k;
  }
}

TEST_F(TextMergeTest, NegativeLengthCountsAsNoCodes) {
  qvpipe_output_oc_t* record = Record(4, 16);
  Fill(record, 0, 0, 2, TextMergeKey::kSourceObject);
  Fill(record, 1, 0, 3, TextMergeKey::kSourceObject);
  Fill(record, 2, 0, 1, TextMergeKey::kSourceObject);
  // Has to follow Fill, which writes the length itself. The object stays in its group and adds
  // nothing, so 21 follows directly after 1, 2.
  Text(record, 1).text_len = -4;
  record->obj_num = 3;
  std::vector<void*> outputs{record};
  std::vector<int32_t> codes, firsts;
  MergeTextPieces(outputs, 128, TextMergeKey::kSourceObject, "[merge]", &codes, &firsts);
  ASSERT_EQ(record->obj_num, 1);
  EXPECT_EQ(Codes(record, 0), (std::vector<int32_t>{1, 2, 21}));
}

TEST_F(TextMergeTest, EmptyOrNegativeCountEndsAtZero) {
  BizTEXTSPLITCONCAT step;
  for (const int32_t count : {0, -3}) {
    qvpipe_output_oc_t* record = Record(2, 4);
    record->obj_num = count;
    // The null second output must be tolerated: the call still returns 0 and the record before it
    // is handled.
    std::vector<void*> outputs{record, nullptr};
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(record->obj_num, 0) << count;
  }
}

TEST_F(TextMergeTest, GroupTakesTheFirstPiecesWordsAndKeepsItsOwnBoxes) {
  // Neither step is given the shared resource, so joining texts has to work without it.
  BizTEXTSPLITCONCAT step_split;
  BizTEXTTABLEPROCESS step_table;
  // The same expectations hold for both keys, with the split step merging by source and the table
  // step by rect_id.
  for (const TextMergeKey key : {TextMergeKey::kSourceObject, TextMergeKey::kRectId}) {
    qvpipe_output_oc_t* record = Record(4, 16);
    // Keys A, B, B, C: group B (first object 1) moves nowhere; group C
    // (object 3) moves to position 2.
    const int keys[] = {0, 1, 1, 2};
    for (int32_t i = 0; i < 4; ++i) Fill(record, i, keys[i], 2, key);
    // Marks the attribute of object 3, so that its arrival in position 2 can be seen.
    static_cast<qvpipe_attr_custom_t*>(record->meta_attr[3].attr_array[0])->size = 77;
    record->obj_num = 4;
    std::vector<void*> outputs{record};
    if (key == TextMergeKey::kSourceObject) {
      ASSERT_EQ(step_split.PostProcessWithQvpipe(outputs), 0);
    } else {
      ASSERT_EQ(step_table.PostProcessWithQvpipe(outputs), 0);
    }
    ASSERT_EQ(record->obj_num, 3);
    EXPECT_EQ(Codes(record, 1), (std::vector<int32_t>{11, 12, 21, 22}));
    const qvpipe_oc_object_t& moved = record->meta_attr[2];
    const qvivs_result_text_tag& text = Text(record, 2);
    EXPECT_EQ(Codes(record, 2), (std::vector<int32_t>{31, 32}));
    // Taken from object 3.
    EXPECT_EQ(moved.source_info, key == TextMergeKey::kSourceObject ? &keys_[2] : &own_[3]);
    // 50 + 3, 60 + 3 and 1 + 3: the values Fill gave to object 3.
    EXPECT_EQ(text.text_type, 53);
    EXPECT_EQ(text.text_obj_id, 63);
    EXPECT_EQ(text.direction, 4);
    const auto* attribute = static_cast<const qvpipe_attr_custom_t*>(moved.attr_array[0]);
    EXPECT_EQ(attribute->label, QVPIPE_ATTR_LABEL_TEXT);
    EXPECT_EQ(attribute->size, 77u);
    EXPECT_EQ(attribute->struct_type, static_cast<uint32_t>(QVPIPE_ATTR_TYPE_CUSTOM));
    // If the payload pointer moved with the other attribute words, two objects would share one
    // text record and a later write to one would change the other.
    EXPECT_EQ(attribute->payload, &text);  // its own text record stays
    // Kept by object 2: its boxes, and its rect_id unless that is the key.
    EXPECT_EQ(moved.rect.left, 200);
    EXPECT_EQ(text.related_box[0], 1002u);
    // As a key the rect_id travels with the group, 7 + 2 = 9. Otherwise position 2 keeps its own
    // 100 + 2 = 102.
    EXPECT_EQ(text.rect_id, key == TextMergeKey::kRectId ? 9 : 102);
  }
}

}  // namespace biz_text_split_concat_test
