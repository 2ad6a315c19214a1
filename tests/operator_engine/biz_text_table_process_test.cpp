#include "business_steps/biz_text_table_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "biz_step_json.h"
#include "biz_text_split_fixture.h"
#include "engine/operator_class_registry.h"

namespace biz_text_table_process_test {

using text_split_test::Box;
using text_split_test::BoxesOf;
using text_split_test::DrawnPicture;
using text_split_test::TextBoxRecord;
using Lines = std::vector<ox_test::LogLine>;

constexpr uint8_t kInk = 10;

class BizTextTableProcessTest : public text_split_test::TextSplitTest {
 protected:
  void SetUp() override {
    TextSplitTest::SetUp();
    // After the SDK: the work matrices take their storage from it.
    step_ = std::make_unique<BizTEXTTABLEPROCESS>();
    step_->SetSharedResource(resource_);
  }
  void TearDown() override {
    step_.reset();
    TextSplitTest::TearDown();
  }
  // The boxes the step makes of the cell (l, t, r, b) of `picture`.
  std::vector<Box> Process(const DrawnPicture& picture, int l, int t, int r, int b) {
    std::vector<item_in_t> items{TextBoxRecord(picture, l, t, r, b)};
    EXPECT_EQ(step_->PreProcess(items), 0);
    return BoxesOf(items);
  }

  std::unique_ptr<BizTEXTTABLEPROCESS> step_;
};

// Draws into a white picture whose cell starts at (100, 50): rectangles in
// cell coordinates.
struct CellInk {
  int l, t, r, b;
};

void DrawCell(DrawnPicture& picture, const std::vector<CellInk>& ink) {
  for (const CellInk& i : ink) picture.Fill(100 + i.l, 50 + i.t, 100 + i.r, 50 + i.b, kInk);
}

TEST_F(BizTextTableProcessTest, IsCreatedByItsClassName) {
  EXPECT_NE(dynamic_cast<BizTEXTTABLEPROCESS*>(
                CreateOperatorInstance<BizBASE>("BizTEXTTABLEPROCESS", nullptr).get()),
            nullptr);
}

TEST_F(BizTextTableProcessTest, ReadsItsSevenKeysLoggedAndTheControlsFollow) {
  BizTEXTTABLEPROCESS step;
  EXPECT_EQ(step.dilate.kernel_x, 3);
  ASSERT_EQ(biz_test::ReadStepJson(step, R"({"max_length": 128, "ratio": 5, "gray_thresh": 70,
      "split_dir": "v", "save_image": 0, "dilate_kernel_x": 3, "dilate_kernel_y": 1})"),
            0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param max_length : 128\n"},
                                {"Info", "param ratio : 5\n"},
                                {"Info", "param gray_thresh : 70\n"},
                                {"Info", "param split_dir: v\n"},
                                {"Info", "param save_image : 0\n"},
                                {"Info", "param dilate_kernel_x : 3\n"},
                                {"Info", "param dilate_kernel_y : 1\n"}}));
  EXPECT_EQ(step.thresh.thresh_low, 70.0f);

  BizTEXTTABLEPROCESS other;
  ASSERT_EQ(biz_test::ReadStepJson(other, R"({"max_length": 40, "gray_thresh": 90,
      "split_dir": 1, "save_image": "no", "dilate_kernel_x": 7, "dilate_kernel_y": 3})"),
            0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param max_length : 40\n"},
                                {"Warning", "node name ratio not found!\n"},
                                {"Info", "param gray_thresh : 90\n"},
                                {"Error", "node name split_dir is not a string!\n"},
                                {"Error", "node name save_image is not a int!\n"},
                                {"Info", "param dilate_kernel_x : 7\n"},
                                {"Info", "param dilate_kernel_y : 3\n"}}));
  EXPECT_EQ(other.max_length, 40);
  EXPECT_EQ(other.split_dir, "v");
  EXPECT_EQ(other.save_image, 0);
  EXPECT_EQ(other.thresh.thresh_low, 90.0f);
  EXPECT_EQ(other.dilate.kernel_x, 7);
  EXPECT_EQ(other.dilate.kernel_y, 3);
}

TEST_F(BizTextTableProcessTest, CellsOutsideTheWorkAreaStayAsTheyAre) {
  DrawnPicture picture(3200, 700, 255);
  picture.Fill(1000, 300, 1999, 319, kInk);
  struct Case {
    int r, b;
    std::vector<Box> boxes;
  };
  const Case cases[] = {
      {3072, 100, {Box{0, 0, 3072, 100}}},
      {1000, 640, {Box{0, 0, 1000, 640}}},
      // The text (one more column each side from the dilation) and 5.
      {3071, 639, {Box{994, 295, 2005, 324}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Process(picture, 0, 0, c.r, c.b), c.boxes) << c.r;
}

// One cell (100, 50) - (400, 150) and the boxes made of it.
struct CellCase {
  const char* name;
  std::vector<CellInk> ink;
  std::vector<Box> boxes;
};

// The case's ink drawn into a white 600 x 300 picture gives its boxes.
void ExpectCellBoxes(BizTEXTTABLEPROCESS& step, const CellCase& c) {
  DrawnPicture picture(600, 300, 255);
  DrawCell(picture, c.ink);
  std::vector<item_in_t> items{TextBoxRecord(picture, 100, 50, 400, 150)};
  EXPECT_EQ(step.PreProcess(items), 0) << c.name;
  EXPECT_EQ(BoxesOf(items), c.boxes) << c.name;
}

TEST_F(BizTextTableProcessTest, OneLineShrinksToItsTextInsideTheRulings) {
  const CellCase cases[] = {
      // Text columns 50 .. 249 and rows 40 .. 59: one column more each
      // side from the dilation, then 5 around.
      {"no rulings", {{50, 40, 249, 59}}, {Box{144, 85, 355, 114}}},
      {"blank: the whole inside", {}, {Box{100, 50, 399, 149}}},
      // Rulings of two rows or columns at 2 and 96 / 296 (one column
      // wider each side after the dilation): the inside is columns
      // 5 .. 294, rows 4 .. 95; the text's box is clamped to it left,
      // top and right.
      {"full frame",
       {{0, 2, 299, 3},
        {0, 96, 299, 97},
        {2, 0, 3, 99},
        {296, 0, 297, 99},
        {6, 6, 150, 20},
        {250, 6, 293, 20}},
       {Box{105, 54, 394, 75}}},
      // Rows 90 .. 97 are all rulings: the inside ends above the first.
      {"thick lower ruling", {{0, 90, 299, 97}, {20, 80, 200, 88}}, {Box{114, 125, 306, 139}}},
  };
  for (const CellCase& c : cases) ExpectCellBoxes(*step_, c);
}

TEST_F(BizTextTableProcessTest, DilationTakesTheConfiguredKernel) {
  DrawnPicture picture(600, 300, 255);
  DrawCell(picture, {{50, 40, 249, 59}});
  step_->dilate.kernel_x = 7;
  step_->dilate.kernel_y = 3;
  EXPECT_EQ(Process(picture, 100, 50, 400, 150), (std::vector<Box>{Box{142, 84, 357, 115}}));
}

TEST_F(BizTextTableProcessTest, SideColumnsAreRulingsWhenFullOrTouchingAFoundRuling) {
  // A text block at columns 60 .. 200, rows 30 .. 50, and a line at
  // column 10 (three columns after the dilation). A ruling moves the
  // inside past it (the box starts at the text: 54); a column that is no
  // ruling is text (the box starts at 9 - 5).
  const Box ruled{154, 75, 306, 105};
  const Box unruled{104, 75, 306, 105};
  const CellCase cases[] = {
      {"95 % without rulings", {{10, 0, 10, 94}, {60, 30, 200, 50}}, {ruled}},
      {"80 % without rulings", {{10, 0, 10, 79}, {60, 30, 200, 50}}, {unruled}},
      {"80 % touching the upper ruling",
       {{0, 0, 299, 1}, {10, 0, 10, 79}, {60, 30, 200, 50}},
       {ruled}},
      // Starting below it, at row 3.
      {"80 % beside the upper ruling",
       {{40, 0, 299, 1}, {10, 3, 10, 82}, {60, 30, 200, 50}},
       {unruled}},
      {"80 % touching the lower ruling",
       {{0, 98, 299, 99}, {10, 20, 10, 99}, {60, 30, 200, 50}},
       {ruled}},
  };
  for (const CellCase& c : cases) ExpectCellBoxes(*step_, c);
}

TEST_F(BizTextTableProcessTest, LinesBetweenBlankBandsBecomeRecordsTopToBottom) {
  DrawnPicture picture(600, 400, 255);
  // Cell (100, 50) - (400, 170): h 120, a band must start below row 15.
  DrawCell(picture, {{20, 10, 200, 25}, {20, 50, 200, 65}, {20, 90, 200, 105}});
  item_in_t cell = TextBoxRecord(picture, 100, 50, 400, 170);
  cell.input_index = 2;
  int source = 0;
  cell.src_object = &source;
  cell.rect_id = 7;
  cell.text = L"x";
  cell.control_panel = reinterpret_cast<ControlActionManager*>(&source);
  std::vector<item_in_t> items{cell};
  ASSERT_EQ(step_->PreProcess(items), 0);
  // Cuts at 38 and 78, the middles of the blank bands.
  EXPECT_EQ(BoxesOf(items), (std::vector<Box>{Box{114, 55, 306, 80}, Box{114, 95, 306, 120},
                                              Box{114, 135, 306, 160}}));
  for (const item_in_t& line : items) {
    EXPECT_EQ(line.input_index, 2);
    EXPECT_EQ(line.src_object, &source);
    EXPECT_EQ(line.rect_id, 7);
    EXPECT_EQ(line.image.image_info.width, 600);
    EXPECT_EQ(line.control_panel, nullptr);
    EXPECT_EQ(line.frame.buffer_addr1.addr1, nullptr);
    EXPECT_TRUE(line.text.empty());
  }
}

TEST_F(BizTextTableProcessTest, SixLinesGiveAtMostFiveRecords) {
  DrawnPicture picture(600, 400, 255);
  std::vector<CellInk> ink;
  for (int k = 0; k < 6; ++k) ink.push_back({20, 15 + 35 * k, 200, 30 + 35 * k});
  DrawCell(picture, ink);
  const std::vector<Box> boxes = Process(picture, 100, 50, 400, 280);
  ASSERT_EQ(boxes.size(), 5u);
  for (size_t k = 1; k < boxes.size(); ++k)
    EXPECT_LT(std::get<1>(boxes[k - 1]), std::get<1>(boxes[k]));
}

TEST_F(BizTextTableProcessTest, BlankBandStartingAtAnEighthGivesNoCut) {
  struct Case {
    int last_row;  // of the first line; the band starts below it
    size_t records;
  };
  // h 160: a band must start below row 20.
  for (const Case c : {Case{19, 1}, Case{20, 2}}) {
    DrawnPicture picture(600, 400, 255);
    DrawCell(picture, {{20, 5, 200, c.last_row}, {20, 60, 200, 75}});
    EXPECT_EQ(Process(picture, 100, 50, 400, 210).size(), c.records) << c.last_row;
  }
}

TEST_F(BizTextTableProcessTest, LineTooLowForTheColumnTestTakesTheInsideColumns) {
  // The middle line has three rows: no column reaches 4 text pixels.
  DrawnPicture picture(600, 400, 255);
  DrawCell(picture, {{20, 10, 200, 25}, {20, 55, 200, 57}, {20, 90, 200, 105}});
  const std::vector<Box> boxes = Process(picture, 100, 50, 400, 170);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1], (Box{100, 100, 399, 112}));
}

TEST_F(BizTextTableProcessTest, RecordWithoutPictureFailsKeepingTheRecordsBefore) {
  DrawnPicture picture(600, 300, 255);
  std::vector<item_in_t> items{TextBoxRecord(picture, 0, 0, 3072, 10),
                               TextBoxRecord(picture, 0, 0, 100, 50),
                               TextBoxRecord(picture, 0, 0, 3072, 10)};
  items[1].frame.buffer_addr1.addr1 = nullptr;
  EXPECT_EQ(step_->PreProcess(items), -2);
  EXPECT_EQ(BoxesOf(items), (std::vector<Box>{Box{0, 0, 3072, 10}}));
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[biz_text_clear_background] image or addr1 is null\n"}}));
}

}  // namespace biz_text_table_process_test
