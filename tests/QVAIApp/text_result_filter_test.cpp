/*
 * Checks two steps a detection result goes through: NormalizeResult rescales its coordinates in
 * place to a 1024 by 1024 grid, and UpdateDetectResult copies the alerts worth keeping from a
 * result tree into a result slot. The scaling tests build raw records by byte offset and compare
 * the points before and after. The filter tests set the camera's rule in the adapter, add alerts
 * to a tree, run the filter and read the slot, the picture counts and the log. The last test
 * drives both steps through TextProcDataCb, where scaling has to come before the copy.
 */
#include <cstring>
#include <memory>

#include "qv_test/text_records.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;
using qv_test::TextResultTree;
using text_adapter::NormalizeResult;
using text_adapter::UpdateDetectResult;

// Rule values for the custom text tests: the kTextRule alert supplies picture, box and frame, and
// the kCustomText alert takes them over.
constexpr uint32_t kTextRule = 0x1009D;
constexpr uint32_t kCustomText = 0x1009A;

// ---- Relative coordinates ----

// x halves on a width of 2048, y doubles on a height of 512.
const int16_t kPoints[8] = {100, 10, 200, 20, 300, 30, 400, 40};
// Four x, y pairs on the 1024 grid: 100 * 1024 / 2048 = 50 and 10 * 1024 / 512 = 20. The two axes
// scale in opposite directions, so swapping width and height cannot pass unnoticed.
const int16_t kScaled[8] = {50, 20, 100, 40, 150, 60, 200, 80};

// A zeroed byte buffer standing in for a result structure, with its type word at byte 4. Fields go
// in through memcpy, so an offset needs no alignment, but nothing checks bounds: the size must
// cover offset plus field. Pointers stored in it are borrowed, so the records they lead to must
// outlive the call under test.
struct Record {
  explicit Record(size_t size, uint32_t type) : bytes(size, 0) { Put32(4, type); }
  void Put32(size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
  void PutPointer(size_t at, void* pointer) { std::memcpy(&bytes[at], &pointer, sizeof(pointer)); }
  void PutPoints(size_t at) { std::memcpy(&bytes[at], kPoints, sizeof(kPoints)); }
  std::vector<int16_t> Points(size_t at) const {
    std::vector<int16_t> points(8);
    std::memcpy(points.data(), &bytes[at], sizeof(kPoints));
    return points;
  }
  uint8_t* data() { return bytes.data(); }
  std::vector<uint8_t> bytes;
};

// Vector copies of the arrays, so that EXPECT_EQ compares and prints values instead of addresses.
const std::vector<int16_t> kBefore(kPoints, kPoints + 8);
const std::vector<int16_t> kAfter(kScaled, kScaled + 8);

// Zeroes the object first, so rect and the unused attribute entries start at 0. The attributes are
// not owned, and their number must fit attr_array.
qvivs_result_obj_tag Object(std::vector<void*> attrs) {
  qvivs_result_obj_tag obj;
  std::memset(&obj, 0, sizeof(obj));
  obj.attr_num = static_cast<int32_t>(attrs.size());
  for (size_t i = 0; i < attrs.size(); ++i) obj.attr_array[i] = attrs[i];
  return obj;
}

// Results go to the nearest integer: 1 * 1024 / 1920 = 0.53 gives 1, and 1079 * 1024 / 1080 =
// 1023.05 gives 1023. The -1 comes out as 0, not -1. A width or height of 0 sets its own axis to 0
// while the other axis is still converted.
TEST(NormalizeResultTest, RectangleOnAFullHdPicture) {
  const struct {
    int32_t width, height;
    int16_t in[4], out[4];
  } cases[] = {
      {1920, 1080, {960, 540, 1920, -1}, {512, 512, 1024, 0}},
      {1920, 1080, {0, 1080, 1, 1079}, {0, 1024, 1, 1023}},
      {0, 1080, {960, 540, 1920, 1080}, {0, 512, 0, 1024}},
      {1920, 0, {960, 540, 1920, 1080}, {512, 0, 1024, 0}},
  };
  for (const auto& c : cases) {
    qvivs_result_obj_tag obj = Object({});
    std::memcpy(obj.rect, c.in, sizeof(obj.rect));
    NormalizeResult(nullptr, c.width, c.height, &obj);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(obj.rect[i], c.out[i]) << c.width << "x" << c.height << " " << i;
  }
}

// The type word decides where the four points lie: byte 16 for types 3 and 173, byte 144 for type
// 4. Types 5 and 2 must keep their bytes, as scaling them would corrupt unrelated data.
TEST(NormalizeResultTest, AttributePositionsByStructureType) {
  const struct {
    uint32_t type;
    size_t at;
    bool converted;
  } cases[] = {
      {3, 16, true}, {173, 16, true}, {4, 144, true},
      {5, 16, false},  {5, 144, false}, {2, 16, false},
  };
  for (const auto& c : cases) {
    Record record(256, c.type);
    record.PutPoints(c.at);
    qvivs_result_obj_tag obj = Object({record.data()});
    NormalizeResult(nullptr, 2048, 512, &obj);
    EXPECT_EQ(record.Points(c.at), c.converted ? kAfter : kBefore) << c.type << " at " << c.at;
  }
  // The text record's related box, wherever the build puts it.
  qvivs_result_text_tag text;
  std::memset(&text, 0, sizeof(text));
  text.struct_type = QVIVS_RESULT_TEXT_STRUCT_TYPE;
  std::memcpy(text.related_box, kPoints, sizeof(kPoints));
  qvivs_result_obj_tag obj = Object({&text});
  NormalizeResult(nullptr, 2048, 512, &obj);
  EXPECT_EQ(std::memcmp(text.related_box, kScaled, sizeof(kScaled)), 0);
}

// Type 180 is walked three levels down: 64-byte entries (pointer at 24, count at 32), their
// 128-byte sub-entries (pointer at 32, count at 40), then a typed record (pointer at 32, type at
// 40). Type 188 holds a flat list of 256-byte entries. Entry 0 and sub-entry 0 have null pointers
// below them, yet their own points are converted. A box scaled twice would read 25 instead of 50.
TEST(NormalizeResultTest, NestedEntriesAndTheirTypedRecords) {
  Record typed(64, 0);  // its type comes from the sub-entry
  typed.PutPoints(16);
  Record subs(2 * 128, 0);
  for (size_t s = 0; s < 2; ++s) subs.PutPoints(s * 128 + 8);
  subs.PutPointer(128 + 32, typed.data());
  subs.Put32(128 + 40, 3);
  Record entries(2 * 64, 0);
  entries.PutPoints(8);
  entries.PutPoints(64 + 8);
  entries.PutPointer(64 + 32, subs.data());
  entries.Put32(64 + 40, 2);
  Record outer(64, 180);
  outer.PutPoints(8);
  outer.PutPointer(24, entries.data());
  outer.Put32(32, 2);
  Record list_entries(2 * 256, 0);
  list_entries.PutPoints(144);
  list_entries.PutPoints(256 + 144);
  Record list(64, 188);
  list.PutPointer(8, list_entries.data());
  list.Put32(16, 2);
  qvivs_result_obj_tag obj = Object({outer.data(), list.data()});
  NormalizeResult(nullptr, 2048, 512, &obj);
  EXPECT_EQ(outer.Points(8), kAfter);
  EXPECT_EQ(entries.Points(8), kAfter);
  EXPECT_EQ(entries.Points(64 + 8), kAfter);
  EXPECT_EQ(subs.Points(8), kAfter);
  EXPECT_EQ(subs.Points(128 + 8), kAfter);
  EXPECT_EQ(typed.Points(16), kAfter);
  EXPECT_EQ(list_entries.Points(144), kAfter);
  EXPECT_EQ(list_entries.Points(256 + 144), kAfter);
}

// ---- Alert filtering ----

class TextResultFilterTest : public TextHandleTest {
 protected:
  // The slot's alert_ptr has to lead to its own storage before the filter runs, since kept alerts
  // are written there and Kept() reads them back.
  void SetUp() override {
    TextHandleTest::SetUp();
    MakeHandle(R"({"text_recognition": {"que_length": 4,
                   "text_func": [{"func_type": 5, "op_list": ["ocr"], "enable_sp": 1}]}})");
    slot_ = &adapter_->result_slots[0];
    slot_->result.alert_ptr = slot_->own_alerts;
    tree_.get()->camera_id = 1;
    tree_.get()->frame_index = 30;
  }
  qvivs_result_alert_tag& Alert(size_t i) { return tree_.get()->alert_ptr[i]; }
  // A non-text attribute on alert i.
  void AddOther(size_t i) {
    // The alert must already have been added, and the new attribute goes behind its texts.
    qvivs_result_obj_tag* obj = Alert(i).obj;
    obj->attr_array[obj->attr_num++] = other_;
  }
  void Run() { UpdateDetectResult(adapter_, slot_, tree_.get()); }
  const qvivs_result_alert_tag& Kept(int32_t i) { return slot_->result.alert_ptr[i]; }

  qvivs_vds_text_result_tag* slot_ = nullptr;
  TextResultTree tree_;
  // The second word, at byte 4, is the type; 2 marks it as something other than text.
  uint32_t other_[8] = {32, 2};
};

// One row of the filter table; kept_attrs is compared only when one alert is expected to remain.
struct FilterCase {
  const char* name;
  int32_t camera_rule;  // -1: none set
  uint32_t alert_rule;
  int32_t text_len;
  int others;
  int kept_alerts;
  int kept_attrs;
};

// A text stays only if it is non-empty and its alert's rule equals the camera's; other attributes
// stay regardless, and an alert left with no attributes is dropped. The last row shows that a
// camera without a rule does not count as rule 0, or it would match an alert of rule 0.
TEST_F(TextResultFilterTest, KeepsOnlyTheTextsOfTheCamerasRule) {
  const FilterCase cases[] = {
      {"matching text", 9, 9, 4, 0, 1, 1},
      {"empty text", 9, 9, 0, 0, 0, 0},
      {"other rule, other attribute", 9, 8, 4, 1, 1, 1},
      {"other rule, text only", 9, 8, 4, 0, 0, 0},
      {"no rule set", -1, 9, 4, 0, 0, 0},
      {"no rule set, other attribute", -1, 9, 4, 2, 1, 2},
      {"no rule set, alert of no rule", -1, 0, 4, 0, 0, 0},
  };
  for (const FilterCase& c : cases) {
    TextResultTree tree;
    tree.get()->camera_id = 1;
    // The adapter and slot are shared by all rows, so a rule left from the previous row would
    // change this one.
    adapter_->rule_funcs.clear();
    if (c.camera_rule >= 0) adapter_->rule_funcs[1] = c.camera_rule;
    tree.AddAlert(c.alert_rule, {{5, c.text_len}});
    for (int i = 0; i < c.others; ++i) {
      qvivs_result_obj_tag* obj = tree.get()->alert_ptr[0].obj;
      obj->attr_array[obj->attr_num++] = other_;
    }
    UpdateDetectResult(adapter_, slot_, tree.get());
    EXPECT_EQ(slot_->result.alert_num, c.kept_alerts) << c.name;
    if (c.kept_alerts == 1) {
      EXPECT_EQ(Kept(0).obj->attr_num, c.kept_attrs) << c.name;
    }
    // Looking up a camera without a rule must not insert an entry for it, as operator[] on the map
    // would.
    EXPECT_FALSE(adapter_->rule_funcs.count(1) == 1 && c.camera_rule < 0) << c.name;
  }
}

TEST_F(TextResultFilterTest, KeptAlertTakesTheAlertsWordsAndPointsIntoTheResult) {
  adapter_->rule_funcs[1] = 9;
  tree_.AddAlert(8, {{5, 4}});
  AddOther(0);  // dropped: other rule, text only left out
  tree_.AddAlert(9, {{5, 4}});
  qvivs_result_alert_tag& alert = Alert(1);
  alert.reserved0[1] = 0x2222;
  alert.event_word = 0x77;
  alert.link_num = 16;
  // The new links replace those from AddAlert, so link 0 has to repeat rule 9 in its second word.
  // The others carry 101 to 115, and comparing addresses shows that each pointer is copied to its
  // own place.
  static uint32_t links[16][2];
  for (int l = 0; l < 16; ++l) {
    links[l][0] = 8;
    links[l][1] = l == 0 ? 9 : 100 + l;
    alert.links[l] = links[l];
  }
  alert.links[17] = links[3];  // beyond link_num: not copied
  // The wipe stops just before obj, so the pointer to the slot's object block survives.
  std::memset(&slot_->own_alerts[0], 0, offsetof(qvivs_result_alert_tag, obj));
  Run();
  ASSERT_EQ(slot_->result.alert_num, 2);
  const qvivs_result_alert_tag& kept = Kept(1);
  EXPECT_EQ(kept.reserved0[0], sizeof(qvivs_result_alert_tag));
  EXPECT_EQ(kept.reserved0[1], 0x2222u);
  EXPECT_EQ(kept.event_word, 0x77u);
  EXPECT_EQ(kept.link_num, 16);
  for (int l = 0; l < 16; ++l) EXPECT_EQ(kept.links[l], links[l]) << l;
  EXPECT_EQ(kept.links[17], nullptr);
  EXPECT_EQ(kept.obj_num, 1);
  // The object is copied but its attributes are not, so the result tree must live as long as the
  // slot's contents are used.
  EXPECT_NE(kept.obj, alert.obj) << "the slot's own object block";
  EXPECT_EQ(kept.obj->attr_array[0], tree_.text(1)) << "a pointer into the result";
  EXPECT_EQ(Kept(0).obj->attr_array[0], other_);
}

// A count of 1000 is cut to the array's maximum and -3 becomes 0. All links of alert 0 are filled,
// so reading up to the maximum meets valid pointers. Alert 1 needs its extra attribute: its text
// is left out, and without the attribute there would be no kept alert to check.
TEST_F(TextResultFilterTest, LinkCountIsBounded) {
  adapter_->rule_funcs[1] = 9;
  tree_.AddAlert(9, {{5, 4}});
  tree_.AddAlert(9, {{5, 4}});
  AddOther(1);
  static uint32_t link[2] = {8, 9};
  Alert(0).link_num = 1000;
  for (auto& l : Alert(0).links) l = link;
  Alert(1).link_num = -3;
  Run();
  ASSERT_EQ(slot_->result.alert_num, 2);
  EXPECT_EQ(Kept(0).link_num, QVIVS_RESULT_ALERT_LINK_MAX);
  EXPECT_EQ(Kept(1).link_num, 0);
  EXPECT_EQ(Kept(1).obj->attr_num, 1) << "no links: rule type 0, text left out";
}

// The message appears when the limit is reached, not only when it is passed, so exactly 2 alerts
// log it too. Its second number is the incoming count, 3 or 2. The loop uses EXPECT because a
// failed ASSERT would return before alert_num is restored.
TEST_F(TextResultFilterTest, AlertNumberEndsTheFiltering) {
  adapter_->rule_funcs[1] = 9;
  const int32_t storage = adapter_->alert_num;
  adapter_->alert_num = 2;  // fewer than the storage holds
  for (int n : {3, 2}) {
    TextResultTree tree;
    tree.get()->camera_id = 1;
    for (int i = 0; i < n; ++i) tree.AddAlert(9, {{5, 4}});
    log().Clear();
    UpdateDetectResult(adapter_, slot_, tree.get());
    EXPECT_EQ(slot_->result.alert_num, 2) << n;
    EXPECT_EQ(Texts(), (std::vector<std::string>{" result max alert num: 2 , now is: " +
                                                 std::to_string(n) + "\n"}));
  }
  adapter_->alert_num = storage;  // the teardown frees the whole storage
}

// Custom texts take the picture of the text rule's reading of the object.
class CustomTextTest : public TextResultFilterTest {
 protected:
  // Both texts refer to object 7, which is how they are matched. Text 0 has frame 20, a picture
  // and a box; text 1 starts on frame 21 with no picture, so what it holds afterwards came from
  // text 0.
  void SetUp() override {
    TextResultFilterTest::SetUp();
    // The text rule's own alert is left out (not the camera's rule).
    adapter_->rule_funcs[1] = static_cast<int32_t>(kCustomText);
    tree_.AddAlert(kTextRule, {{20, 4}});
    tree_.AddAlert(kCustomText, {{21, 4}});
    Alert(0).obj->struct_type = 6;
    Alert(1).obj->struct_type = 6;
    tree_.text(0)->text_obj_id = 7;
    tree_.text(0)->related_picture = picture20_.get();
    tree_.text(0)->related_box[2] = 55;
    tree_.text(1)->text_obj_id = 7;
  }
  TextPicture picture20_{1, 20};
};

// Text 1 moves from frame 21 to frame 20, so one count moves with it: 1 and 1 become 2 and 0, with
// the sum unchanged. Its object id is cleared to 0 once matched.
TEST_F(CustomTextTest, MovesOneCountToTheMatchedPicture) {
  adapter_->released_images[1][20].cnt = 1;
  adapter_->released_images[1][21].cnt = 1;
  Run();
  ASSERT_EQ(slot_->result.alert_num, 1);
  EXPECT_EQ(adapter_->released_images[1][20].cnt, 2);
  EXPECT_EQ(adapter_->released_images[1][21].cnt, 0);
  qvivs_result_text_tag* text = tree_.text(1);
  EXPECT_EQ(text->text_obj_id, 0);
  EXPECT_EQ(text->related_frame_id, 20u);
  EXPECT_EQ(text->related_picture, picture20_.get());
  EXPECT_EQ(text->related_box[2], 55u);
}

// With the text already on frame 20 there is nothing to move; adding a count here would leave 2
// instead of 1.
TEST_F(CustomTextTest, SameRelatedFrameKeepsCounts) {
  tree_.text(1)->related_frame_id = 20;
  adapter_->released_images[1][20].cnt = 1;
  Run();
  EXPECT_EQ(slot_->result.alert_num, 1);
  EXPECT_EQ(adapter_->released_images[1][20].cnt, 1);
  EXPECT_TRUE(Texts().empty());
}

// Frame 20 has no released image, so no count can be moved to it and the text goes, taking its
// alert along. The failed lookup must not leave an entry behind.
TEST_F(CustomTextTest, UnknownNewFrameDropsTheText) {
  Run();
  EXPECT_EQ(slot_->result.alert_num, 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         " result cameraid: 1 , frameid: 30 , related frame id: 20\n"}));
  EXPECT_TRUE(adapter_->released_images[1].empty());
}

// Object 8 matches nothing, so the text's own picture decides. The log is read only after both
// runs and holds a single message, which shows that the first run, where the text was kept, logged
// nothing.
TEST_F(CustomTextTest, NoMatchKeepsATextWithAPictureAndDropsOneWithout) {
  tree_.text(1)->text_obj_id = 8;
  TextPicture own(1, 21);
  tree_.text(1)->related_picture = own.get();
  Run();
  EXPECT_EQ(slot_->result.alert_num, 1);
  EXPECT_EQ(tree_.text(1)->related_frame_id, 21u);
  EXPECT_EQ(tree_.text(1)->text_obj_id, 8);
  tree_.text(1)->related_picture = nullptr;
  Run();
  EXPECT_EQ(slot_->result.alert_num, 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" result filtered, cameraid: 1 , frameid: 30\n"}));
}

// ---- In the pump ----

TEST_F(TextResultFilterTest, PumpConvertsObjectsThenAlertsOnlyWithRelativeCoordinates) {
  adapter_->camera_funcs[1] = {5};
  adapter_->rule_funcs[1] = 9;
  for (int relative : {0, 1}) {
    adapter_->rel_coordinate = relative;
    TextPicture picture(1, 40);
    picture.get()->width = 2048;
    picture.get()->height = 512;
    TextResultTree tree;
    tree.AddAlert(9, {{40, 4}});
    tree.get()->picture = picture.get();
    tree.get()->camera_id = 1;
    qvivs_result_obj_tag objects[1] = {Object({})};
    objects[0].rect[0] = 100;
    objects[0].rect[1] = 10;
    tree.get()->obj_ptr = objects;
    tree.get()->obj_num = 1;
    tree.get()->alert_ptr[0].obj->rect[0] = 300;
    fake_.results.push_back(tree.get());
    ASSERT_EQ(text_adapter::TextProcDataCb(adapter_, 1), 0);
    EXPECT_EQ(objects[0].rect[0], relative ? 50 : 100);
    EXPECT_EQ(objects[0].rect[1], relative ? 20 : 10);
    void* slot = nullptr;
    ASSERT_EQ(QVIVS_SDK_Osa_QueGet(adapter_->done_que, &slot, 0), 0);
    auto* result = static_cast<qvivs_vds_text_result_tag*>(slot);
    ASSERT_EQ(result->result.alert_num, 1);
    EXPECT_EQ(result->result.alert_ptr[0].obj->rect[0], relative ? 150 : 300)
        << "the filtered copy is made after the conversion";
    // Hands the slot back to the idle queue for reuse. Both passes use camera 1 and frame 40 with
    // a new picture each, so the image records are cleared to keep the first pass out of the
    // second.
    QVIVS_SDK_Osa_QuePut(adapter_->idle_que, slot, 0);
    adapter_->released_images.clear();
  }
}

}  // namespace
}  // namespace vds_test
