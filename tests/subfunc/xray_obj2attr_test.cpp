// The X-ray object-to-attribute filter: items of a frame become label-173
// payloads of their bags, with identifiers from the process-wide counter.
#include "subfunc_xray/xray_obj2attr.h"

#include <vector>

#include "qv_test/xray_filter_inputs.h"
#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::FloatAttr;
using qv_test::IntAttr;
using qv_test::LoaderInput;
using qv_test::XrayObject;
using qv_test::XrayOdRecord;

// Feeds bag lists and item lists to the filter and reads the payloads it hangs on the output bags.
// The service type of an input record decides its role: 53 is the bag list, 52 and 54 are item
// lists, and the output is marked 53. Process copies the bags, or makes one default bag if there
// are none, then adds each accepted item to a bag as a custom attribute. Item builds inputs
// together with the attribute storage they point to, and PayloadOf follows the output pointers
// back to the payload.
constexpr const char* kObj2AttrKey = "SUBFUNC_XRAY_OBJ2ATTR";

// An item with attributes (kept alive by the test).
struct Item {
  // The object points into this list, so an Item has to outlive the Process calls that read its
  // object.
  qv_test::AttrList attrs;
  qvpipe_od_object_t object;
  Item(qvpipe_rect_s16_t rect, int32_t type, float confidence,
       const std::vector<qv_test::AttrSpec>& specs = {}, const void* source = nullptr)
      : attrs(specs), object(XrayObject(rect, type, confidence)) {
    object.attr_array = attrs.data();
    object.attr_num = attrs.size();
    // Ties the item to a bag: with null it goes to the first bag, otherwise to the bag with the
    // same source and an equal rectangle.
    object.source_info = source;
  }
};

// Neither the index nor the attribute type is checked, so callers first assert attr_num. The
// reference leads into the pooled record, which a later Process may overwrite.
const XrayObjAttrPayload& PayloadOf(const qvpipe_od_object_t& bag, int32_t index) {
  const auto* attr = static_cast<const qvpipe_attr_custom_t*>(bag.attr_array[index]);
  return *static_cast<const XrayObjAttrPayload*>(attr->payload);
}

class XrayObj2AttrTest : public XrayFilterTest {};

// Tests the step by itself, since reaching the wrap through Process would take a hundred million
// items. The identifier is 100000000 + n, and n runs from 1 to 100000000 before it starts again at
// 1.
TEST_F(XrayObj2AttrTest, IdentifierStep) {
  struct Case {
    uint32_t n;
    int32_t id;
    uint32_t next;
  };
  const Case cases[] = {
      {1, 100000001, 2},
      {99999999, 199999999, 100000000},
      {100000000, 200000000, 1},  // 200000000 is followed by 100000001
  };
  for (const Case& c : cases) {
    const subfunc_xray::XrayObjIdStep step = subfunc_xray::XrayObjIdFrom(c.n);
    EXPECT_EQ(step.id, c.id) << c.n;
    EXPECT_EQ(step.next, c.next) << c.n;
  }
}

TEST_F(XrayObj2AttrTest, ItemsWithoutBagsFillOneDefaultBag) {
  ASSERT_NE(Make(kObj2AttrKey, R"({"max_bag_num": 2})"), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  // Two integers carry label 174 and the later one, 7, becomes the payload value; the float under
  // that label and the entry of label 2 are passed over.
  const Item first(XrayRect(1, 2, 3, 4), 11, 0.999f,
                   {IntAttr(174, 5), FloatAttr(174, 2.f), IntAttr(2, 8), IntAttr(174, 7)});
  // Has no label-174 entry, so its payload value is 0.
  const Item second(XrayRect(5, 6, 7, 8), 12, 0.5f, {IntAttr(2, 9)});
  const Item third(XrayRect(9, 9, 9, 9), 13, 0.135f);
  LoaderInput input;
  input.Put("od_out", XrayOdRecord({first.object, second.object, third.object}, 52));
  input.Put("oc_out", qv_test::XrayOcRecord({}));  // accepted, ignored
  EXPECT_EQ(Process(input), 0);
  ASSERT_EQ(out->num, 1);
  EXPECT_EQ(out->service_type, 53);
  const qvpipe_od_object_t& bag = out->objects[0];
  EXPECT_EQ(bag.coarse_type, 43);
  EXPECT_EQ(bag.sub_type, 4368);
  ASSERT_EQ(bag.attr_num, 3);
  const XrayObjAttrPayload& p0 = PayloadOf(bag, 0);
  EXPECT_EQ(p0.item_type, 11);
  EXPECT_EQ(p0.rect.left, 1);
  EXPECT_EQ(p0.rect.bottom, 4);
  // 0.999 becomes 99.9 percent and is cut to 99, not rounded to 100.
  EXPECT_EQ(p0.confidence, 99);
  EXPECT_EQ(p0.value, 7);
  EXPECT_EQ(PayloadOf(bag, 1).value, 0);
  EXPECT_EQ(PayloadOf(bag, 1).item_type, 12);
  EXPECT_EQ(PayloadOf(bag, 2).confidence, 13);  // 13.5 truncated
  // The counter is shared by the whole process, so the first identifier depends on what ran
  // before; the range and the steps of one are what can be checked.
  EXPECT_GT(p0.id, 100000000);
  EXPECT_LE(p0.id, 200000000);
  EXPECT_EQ(PayloadOf(bag, 1).id, p0.id + 1);
  EXPECT_EQ(PayloadOf(bag, 2).id, p0.id + 2);
  const auto* attr = static_cast<const qvpipe_attr_custom_t*>(bag.attr_array[0]);
  EXPECT_EQ(attr->struct_type, static_cast<uint32_t>(QVPIPE_ATTR_TYPE_CUSTOM));
  EXPECT_EQ(attr->label, 173);
}

TEST_F(XrayObj2AttrTest, BagListIsCopiedAndItemsJoinTheirBag) {
  ASSERT_NE(Make(kObj2AttrKey, R"({"max_bag_num": 3})"), nullptr);
  // The pooled record holds max_bag_num objects.
  qvpipe_output_od_t* out = NewOutput();
  // Planted in the pooled object before the run, to show later that the copy of the bag leaves
  // this word alone.
  out->objects[1].dup_mark = 0x5a5a5a5a;
  // Its address is all that matters: it serves as the common source of bag1 and the items meant
  // for it.
  int marker = 0;
  qvpipe_od_object_t bag0 = XrayObject(XrayRect(0, 0, 50, 50), 4368, 0.8f);
  qvpipe_od_object_t bag1 = XrayObject(XrayRect(60, 0, 90, 50), 4384, 0.7f);
  bag1.coarse_type = 44;
  bag1.force_cut = 1;
  bag1.detect_id = 17;
  bag1.camera_id = 3;
  bag1.frame_id = 99;
  bag1.ext_values[0] = 5;
  bag1.ext_values[1] = 6;
  bag1.ext_values[2] = 7;
  bag1.source_info = &marker;
  bag1.carried_word = 123;
  const Item plain(XrayRect(1, 1, 2, 2), 21, 0.5f);
  const Item joined(XrayRect(60, 0, 90, 50), 22, 0.5f, {}, &marker);
  // Has the source of bag1 but a left edge of 61 instead of 60, so it matches no bag and is
  // dropped; it does not fall back to the first bag.
  const Item lost(XrayRect(61, 0, 90, 50), 23, 0.5f, {}, &marker);
  const Item later(XrayRect(3, 3, 4, 4), 24, 0.5f);
  LoaderInput input;
  input.Put("od_out", XrayOdRecord({bag0, bag1}, 53), "bags");
  // Put in ahead of list 52, the reverse of the order wanted in the bag.
  input.Put("od_out", XrayOdRecord({later.object}, 54), "second");
  input.Put("od_out", XrayOdRecord({plain.object, joined.object, lost.object}, 52), "first");
  EXPECT_EQ(Process(input), 0);
  ASSERT_EQ(out->num, 2);
  const qvpipe_od_object_t& got = out->objects[1];
  EXPECT_EQ(got.rect.left, 60);
  EXPECT_FLOAT_EQ(got.confidence, 0.7f);
  EXPECT_EQ(got.coarse_type, 44);
  EXPECT_EQ(got.sub_type, 4384);
  EXPECT_EQ(got.force_cut, 1);
  EXPECT_EQ(got.detect_id, 17);
  EXPECT_EQ(got.camera_id, 3);
  EXPECT_EQ(got.frame_id, 99);
  EXPECT_EQ(got.ext_values[2], 7);
  EXPECT_EQ(got.source_info_slot, bag1.source_info_slot);
  EXPECT_EQ(got.carried_word, 123);
  EXPECT_EQ(got.dup_mark, 0x5a5a5a5a);  // not a copied word
  ASSERT_EQ(got.attr_num, 1);
  EXPECT_EQ(PayloadOf(got, 0).item_type, 22);
  // Items 21 and 24 have no source and land here; a third entry would mean that the unmatched item
  // had been taken in.
  ASSERT_EQ(out->objects[0].attr_num, 2);
  // The first item list (52) before the second (54).
  EXPECT_EQ(PayloadOf(out->objects[0], 0).item_type, 21);
  EXPECT_EQ(PayloadOf(out->objects[0], 1).item_type, 24);
}

TEST_F(XrayObj2AttrTest, WhatExceedsTheRecordIsDroppedWithAWarning) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(Make(kObj2AttrKey, R"({"max_bag_num": 1, "max_obj_num": 2})"), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  const Item a(XrayRect(0, 0, 5, 5), 1, 0.5f);
  LoaderInput input;
  // Two bags for a limit of one, and below three items for a limit of two, so each limit is passed
  // by one and gives one warning.
  input.Put("od_out",
            XrayOdRecord({XrayObject(XrayRect(0, 0, 50, 50), 4368, 0.8f),
                          XrayObject(XrayRect(0, 0, 60, 50), 4368, 0.8f)},
                         53),
            "bags");
  input.Put("od_out", XrayOdRecord({a.object, a.object, a.object}, 52), "items");
  // Dropping is not a failure: the call returns 0 and the record holds what fitted.
  EXPECT_EQ(Process(input), 0);
  EXPECT_EQ(out->num, 1);
  EXPECT_EQ(out->objects[0].attr_num, 2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{
                         {"Warning", "2 input bags, only the first 1 kept\n"},
                         {"Warning", "bag holds 2 objects, further objects dropped\n"},
                     }));
}

TEST_F(XrayObj2AttrTest, WithoutBagRoomNoRecordIsMade) {
  // A missing, a zero and a negative limit behave alike: the filter is still created, and the
  // refusal comes when the output record is asked for.
  for (const char* params : {"{}", R"({"max_bag_num": 0})", R"({"max_bag_num": -4})"}) {
    ASSERT_NE(Make(kObj2AttrKey, params), nullptr);
    log_.Clear();
    EXPECT_EQ(func_->AllocOutputMem(), nullptr) << params;
    EXPECT_EQ(Lines().size(), 1u) << params;
  }
}

TEST_F(XrayObj2AttrTest, UnknownServicesFail) {
  ASSERT_NE(Make(kObj2AttrKey, R"({"max_bag_num": 1})"), nullptr);
  NewOutput();
  LoaderInput input;
  // The record is empty, so the service type alone makes Process fail; 55 is next to the accepted
  // 52, 53 and 54.
  input.Put("od_out", XrayOdRecord({}, 55));
  EXPECT_EQ(Process(input), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "unknown input service type! 55"}}));
}

}  // namespace
}  // namespace subfunc_test
