// The X-ray object merge: detection records concatenated and numbered,
// classification results applied to the objects of equal rectangles.
#include <vector>

#include "stream_orders.h"
#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::FloatAttr;
using qv_test::IntAttr;
using qv_test::LoaderInput;
using qv_test::XrayObject;
using qv_test::XrayOcRecord;
using qv_test::XrayOdRecord;

// Runs the merge filter on hand-built records and compares the pooled output record with them. The
// tests take the same path: Make creates the filter, NewOutput supplies the record it writes to, a
// LoaderInput or a plain map carries the od_out and oc_out streams, and Process fills the record.
// Input objects come from Marked, whose differing words show what was copied and from where, while
// AttrValues reads back the attributes that classifications add. Two of the tests run several
// frames into one record, so leftovers of an earlier frame would show.
constexpr const char* kMergeKey = "SUBFUNC_XRAY_OBJ_MERGE";

// Spreads one mark over the words, each with its own base, so a word taken from the wrong object
// or field stands out: mark 2 gives struct_type 602, coarse_type 42, detect_id 92 and confidence
// 0.52. Identifiers from 90 up cannot be mistaken for the 0, 1, 2 that the merge assigns.
qvpipe_od_object_t Marked(int16_t x, int32_t type, int32_t mark) {
  qvpipe_od_object_t object = XrayObject(XrayRect(x, 0, x + 10, 10), type, 0.5f + mark / 100.f);
  object.struct_type = 600 + mark;
  object.coarse_type = 40 + mark;
  object.detect_id = 90 + mark;
  object.force_cut = mark % 2;
  object.camera_id = 10 + mark;
  object.frame_id = 20 + mark;
  object.ext_values[0] = 30 + mark;
  object.carried_word = 50 + mark;
  object.dup_mark = 60 + mark;
  return object;
}

// Values keep the order of the attribute list. The checks are EXPECT because a fatal ASSERT cannot
// be used in a function that returns a value; a wrong attribute is reported and the loop goes on.
std::vector<int32_t> AttrValues(const qvpipe_od_object_t& object) {
  std::vector<int32_t> values;
  for (int32_t a = 0; a < object.attr_num; ++a) {
    const auto* attr = static_cast<const qvpipe_attr_sint32_t*>(object.attr_array[a]);
    EXPECT_EQ(attr->struct_type, static_cast<uint32_t>(QVPIPE_ATTR_TYPE_SINT32));
    EXPECT_EQ(attr->label, QVPIPE_ATTR_LABEL_LIQUID_CLASS);
    values.push_back(attr->value);
  }
  return values;
}

TEST_F(XrayFilterTest, MergeConcatenatesNumbersAndCopiesTheNamedWordsOnly) {
  ASSERT_NE(Make(kMergeKey), nullptr);
  qvpipe_output_od_t* out = NewOutput(0x5a);
  std::vector<void**> pooled_lists;
  // Noted before the run, since the merge must leave each output object its own pooled list
  // instead of the input's pointer.
  for (int32_t i = 0; i < 5; ++i) pooled_lists.push_back(out->objects[i].attr_array);
  auto first = XrayOdRecord({Marked(0, 1, 0), Marked(20, 2, 1)}, 11);
  auto second = XrayOdRecord({Marked(40, 3, 2), Marked(60, 4, 3), Marked(80, 5, 4)}, 12);
  LoaderInput input;
  input.Put("od_out", first, "a").Put("od_out", second, "b");
  const std::vector<const qvpipe_output_od_t*> order = {first.get(), second.get()};
  ASSERT_EQ(Process(input), 0);
  ASSERT_EQ(out->num, 5);
  EXPECT_EQ(out->service_type, order.front()->service_type);
  // Runs on across both records: object 1 of the second record is output object 3, with left edge
  // 60.
  int32_t index = 0;
  for (const qvpipe_output_od_t* record : order) {
    for (int32_t i = 0; i < record->num; ++i, ++index) {
      SCOPED_TRACE(index);
      const qvpipe_od_object_t& from = record->objects[i];
      const qvpipe_od_object_t& to = out->objects[index];
      EXPECT_EQ(to.detect_id, index);
      EXPECT_EQ(to.struct_type, from.struct_type);
      EXPECT_EQ(to.rect.left, from.rect.left);
      EXPECT_EQ(to.rect.right, from.rect.right);
      EXPECT_EQ(to.confidence, from.confidence);
      EXPECT_EQ(to.coarse_type, from.coarse_type);
      EXPECT_EQ(to.sub_type, from.sub_type);
      EXPECT_EQ(to.force_cut, from.force_cut);
      EXPECT_EQ(to.camera_id, from.camera_id);
      EXPECT_EQ(to.frame_id, from.frame_id);
      EXPECT_EQ(to.attr_num, 0);
      EXPECT_EQ(to.attr_array, pooled_lists[index]);
      // The fill pattern given to NewOutput survives in words the merge does not copy; a copied
      // carried_word would read 50 to 54 here.
      EXPECT_EQ(to.carried_word, 0x5a5a5a5a);
      EXPECT_EQ(to.dup_mark, 0x5a5a5a5a);
      EXPECT_EQ(to.ext_values[0], 0x5a5a5a5a);
      EXPECT_EQ(to.size, 0x5a5a5a5au);
    }
  }
}

// Detection records are merged in the order of their stream names, whatever
// the order the map visits them; a record under two names is merged once.
TEST_F(XrayFilterTest, MergeReadsDetectionsInNameOrder) {
  ASSERT_NE(Make(kMergeKey), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  // The sizes 1, 2 and 1 add up to four objects in any placing, and the left edges 0, 20, 40 and
  // 60 tell the objects apart.
  const std::vector<std::shared_ptr<void>> records = {
      XrayOdRecord({Marked(0, 1, 0)}, 11), XrayOdRecord({Marked(20, 2, 1), Marked(40, 3, 2)}, 12),
      XrayOdRecord({Marked(60, 4, 3)}, 13)};
  // Every placing of the records over the names, in every visit order.
  for (const qvpipe::OperatorDataMap& input :
       InEveryVisitOrder({}, {"a.od_out", "b.od_out", "c.od_out"}, records)) {
    // Rebuilt for each placing: with the two-object record under a, the first under b and the
    // third under c, the wanted edges are 20, 40, 0, 60.
    std::vector<int16_t> lefts;  // of the objects, by name
    for (const char* name : {"a.od_out", "b.od_out", "c.od_out"}) {
      const auto* record = static_cast<const qvpipe_output_od_t*>(input.at(name).get());
      for (int32_t i = 0; i < record->num; ++i) lefts.push_back(record->objects[i].rect.left);
    }
    ASSERT_EQ(func_->Process(input, output_), 0);
    EXPECT_EQ(out->service_type,
              static_cast<const qvpipe_output_od_t*>(input.at("a.od_out").get())->service_type);
    ASSERT_EQ(out->num, 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(out->objects[i].rect.left, lefts[i]) << i;
  }
  // Both names hold the same pointer, so two objects are wanted, not four.
  const qvpipe::OperatorDataMap twice = {{"a.od_out", records[1]}, {"b.od_out", records[1]}};
  ASSERT_EQ(func_->Process(twice, output_), 0);
  EXPECT_EQ(out->service_type, 12);
  EXPECT_EQ(out->num, 2);
}

TEST_F(XrayFilterTest, MergeAppliesClassificationsToTheFirstEqualRectangle) {
  ASSERT_NE(Make(kMergeKey), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  // The second and third detections share one rectangle, so a classification of it could fit
  // either; the third has to keep type 3 and stay without attributes.
  auto detections = XrayOdRecord({Marked(0, 1, 0), Marked(20, 2, 1), Marked(20, 3, 2)});
  const qvpipe_rect_s16_t shared = XrayRect(20, 0, 30, 10);
  // The first rectangle equals no detection, so its 55 and 1 must not turn up anywhere in the
  // output.
  auto classes = XrayOcRecord({
      {XrayRect(1, 2, 3, 4), {IntAttr(2, 55), IntAttr(174, 1)}},
      {shared,
       {IntAttr(174, 5), IntAttr(2, 17), IntAttr(174, -1), IntAttr(174, 6), IntAttr(2, -1),
        FloatAttr(174, 2.f), IntAttr(9, 4), IntAttr(174, 7), IntAttr(174, 8), IntAttr(174, 9)}},
  });
  LoaderInput input;
  input.Put("od_out", detections, "det").Put("oc_out", classes, "cls");
  ASSERT_EQ(Process(input), 0);
  ASSERT_EQ(out->num, 3);
  EXPECT_EQ(out->objects[0].sub_type, 1);
  EXPECT_EQ(AttrValues(out->objects[0]), std::vector<int32_t>{});
  // Label 2 replaces the type 2 of the detection with 17; the later -1 under the same label does
  // not undo it.
  EXPECT_EQ(out->objects[1].sub_type, 17);
  // Of the label-174 entries, -1 and the float are passed over, as is the entry of label 9; 5, 6,
  // 7 and 8 fill the four places and the final 9 finds no room.
  EXPECT_EQ(AttrValues(out->objects[1]), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(out->objects[2].sub_type, 3);
  EXPECT_EQ(AttrValues(out->objects[2]), std::vector<int32_t>{});

  // The next frame in the same record starts without attributes.
  LoaderInput plain;
  // The same detections go in again, so the type 2 wanted below also shows that the first run left
  // its input unchanged.
  plain.Put("od_out", detections, "det");
  ASSERT_EQ(Process(plain), 0);
  EXPECT_EQ(out->objects[1].attr_num, 0);
  EXPECT_EQ(out->objects[1].sub_type, 2);
}

TEST_F(XrayFilterTest, MergeNeedsADetectionInputAndStopsAtCapacity) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(Make(kMergeKey, R"({"max_obj_num": 4})"), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  LoaderInput classes_only;
  classes_only.Put("oc_out", XrayOcRecord({}), "a").Put("oc_out", XrayOcRecord({}), "b");
  // Two inputs are present, but neither is a detection record, which is what the filter counts.
  EXPECT_EQ(Process(classes_only), -1);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{{"Error", "xray merge func must get at least 1 od_out for input\n"}}));
  log_.Clear();
  LoaderInput many;
  many.Put("od_out", XrayOdRecord({Marked(0, 1, 0), Marked(20, 2, 1), Marked(40, 3, 2)}), "a")
      .Put("od_out", XrayOdRecord({Marked(60, 4, 3), Marked(80, 5, 4), Marked(99, 6, 5)}), "b");
  // Six objects meet a limit of four: three from a and one from b are kept, and the call still
  // succeeds. The two dropped objects give a single warning.
  ASSERT_EQ(Process(many), 0);
  EXPECT_EQ(out->num, 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(out->objects[i].detect_id, i);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{{"Warning", "output holds 4 objects, further objects dropped\n"}}));
}

}  // namespace
}  // namespace subfunc_test
