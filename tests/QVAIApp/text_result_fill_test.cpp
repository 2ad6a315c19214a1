/*
 * Runs upstream records through the result operator and checks the result a host would read. A
 * test builds records with build_, names them as node.stream in an OperatorDataMap and passes them
 * to Run or ops_.process. The stream name picks the rule: frame fills the picture fields, od_out,
 * oc_out, func_out, rsi_func_out and tu_out give objects, tba_out gives alerts. Object attributes
 * point at the upstream payloads, so these have to outlive the result, while alerts carry copies
 * of their texts. Results occupy slots of a small pool and free them when dropped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "result/text_recognition/object_type_map.h"
#include "result_op_fixture.h"

namespace vds_test {
namespace {

using Entry = std::pair<std::string, std::shared_ptr<void>>;

class TextResultFillTest : public TextResultOpTest {
 protected:
  void SetUp() override {
    TextResultOpTest::SetUp();
    // Four slots are the whole pool. The FreeSlots checks count against this number: 3 means one
    // result is still held.
    Create(4);
  }
  static std::shared_ptr<void> E(const void* record) { return ResultInputBuilder::Entry(record); }
  // Log records that are not the per-entry "AlgName:" lines.
  std::vector<std::string> Filtered() const {
    std::vector<std::string> kept;
    for (const std::string& text : Texts()) {
      // rfind from position 0 compares only the start of the line, so a message with the same
      // words further in is kept.
      if (text.rfind(" AlgName:", 0) != 0) kept.push_back(text);
    }
    return kept;
  }
};

TEST_F(TextResultFillTest, PictureAloneGivesAnEmptyResultWithItsFields) {
  SetMask(kResultLogAll);
  qvvis_pic_v2_t* picture = build_.Picture(3, 7, 640, 480);
  auto result = Run({{"io.frame", E(picture)}});
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->size, 156u);
  EXPECT_EQ(result->camera_id, 3);
  EXPECT_EQ(result->frame_index, 7u);
  EXPECT_EQ(result->picture, picture);
  // A picture alone still makes a result. With nothing to list, the counts are 0 and the pointers
  // null, so a reader has to go by the counts.
  EXPECT_EQ(result->obj_num, 0);
  EXPECT_EQ(result->obj_ptr, nullptr);
  EXPECT_EQ(result->alert_num, 0);
  EXPECT_EQ(result->alert_ptr, nullptr);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         " AlgName: io.frame\n",
                         " [getResult]cameraId: 3 , frameId: 7 , width: 640 , height: 480\n"}));
}

TEST_F(TextResultFillTest, DetectionsBecomeObjectsWithMappedTypes) {
  qvvis_pic_v2_t* picture = build_.Picture(1, 2);
  auto* od = build_.Od({build_.OdObject(10, 20, 30, 40, 80, 5), build_.OdObject(1, 2, 3, 4, 4, 6),
                        build_.OdObject(-1, -2, 300, 400, 184, 7)});
  auto result = Run({{"io.frame", E(picture)}, {"det.od_out", E(od)}});
  ASSERT_EQ(result->obj_num, 3);
  ASSERT_NE(result->obj_ptr, nullptr);
  // The class ids given above go through the type map: 80 becomes 92, 4 has no row and becomes 0,
  // and 184 becomes 70.
  const int32_t types[3] = {92, 0, 70};
  for (int i = 0; i < 3; ++i) {
    const qvivs_result_obj_tag& obj = result->obj_ptr[i];
    EXPECT_EQ(obj.size, 148u);
    EXPECT_EQ(obj.rect[0], od->objects[i].rect.left);
    EXPECT_EQ(obj.rect[1], od->objects[i].rect.top);
    EXPECT_EQ(obj.rect[2], od->objects[i].rect.right);
    EXPECT_EQ(obj.rect[3], od->objects[i].rect.bottom);
    EXPECT_EQ(obj.obj_type, types[i]);
    EXPECT_EQ(obj.sub_type, 5 + i);
    EXPECT_EQ(obj.attr_num, 0);
    EXPECT_EQ(obj.confidence, 0);
  }
  EXPECT_EQ(result->camera_id, 1);
}

// Whichever of two content-bearing streams the map yields first fills the
// result; the other is ignored. An empty one does not count.
TEST_F(TextResultFillTest, TheFirstStreamWithContentDecides) {
  auto* od = build_.Od({build_.OdObject(1, 1, 2, 2, 1, 0)});
  qvpipe_output_oc_t* oc = build_.Oc(0, 2);
  qvpipe::OperatorDataMap inputs{{"det.od_out", E(od)}, {"rec.oc_out", E(oc)}};
  // The expected answer depends on which entry the map yields first, so it is read from the map
  // itself. The detection gives one object of type 1; the recognition gives two objects without a
  // source, so of type 0.
  const bool od_first = inputs.begin()->first == "det.od_out";
  auto result = Run(inputs);
  EXPECT_EQ(result->obj_num, od_first ? 1 : 2);
  EXPECT_EQ(result->obj_ptr[0].obj_type, od_first ? 1 : 0);

  auto* empty_od = build_.Od({});
  // The detection record is present but has no objects, so the recognition fills the result
  // whichever comes first.
  auto second = Run({{"det.od_out", E(empty_od)}, {"rec.oc_out", E(oc)}});
  EXPECT_EQ(second->obj_num, 2);
}

TEST_F(TextResultFillTest, RecognitionOfTheTextServiceTakesTheDetectionAndItsTexts) {
  SetMask(kResultLogAll);
  // With service type 61 the objects take over rectangle, types and confidence from their source
  // detection and keep their texts; the next test shows type 60 doing neither.
  qvpipe_output_oc_t* oc = build_.Oc(61, 3);
  qvpipe_od_object_t* source0 = build_.Make<qvpipe_od_object_t>();
  *source0 = build_.OdObject(5, 6, 7, 8, 154, 9, 0.987f);
  qvpipe_od_object_t* source1 = build_.Make<qvpipe_od_object_t>();
  *source1 = build_.OdObject(0, 0, 1, 1, 3, 0, -0.987f);
  oc->meta_attr[0].source_info = source0;
  oc->meta_attr[1].source_info = source1;
  // Object 2's source is no detection object.
  qvpipe_od_object_t* other = build_.Make<qvpipe_od_object_t>();
  // The pointer is set but the record's type is wrong, which has to be noticed before its fields
  // are read as a detection's.
  other->struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
  oc->meta_attr[2].source_info = other;
  // Twenty texts of label 139 among other attributes: the first 16 stay.
  std::vector<void*> attrs;
  // Keeps the payloads apart from their attributes, so the result can be compared with them
  // pointer by pointer.
  std::vector<void*> texts;
  // The four entries in front must be passed over: label 139 on an integer attribute, a custom one
  // with label 62, label 139 without a payload, and a null pointer. With the twenty texts behind
  // them the count is 24, the number the log shows.
  qvpipe_attr_sint32_t* integer = build_.Make<qvpipe_attr_sint32_t>();
  integer->struct_type = QVPIPE_ATTR_TYPE_SINT32;
  integer->label = 139;
  attrs.push_back(integer);
  attrs.push_back(build_.Custom(62, build_.Text("x")));
  attrs.push_back(build_.Custom(139, nullptr));
  attrs.push_back(nullptr);
  for (int i = 0; i < 20; ++i) {
    texts.push_back(build_.Text(std::to_string(i)));
    attrs.push_back(build_.Custom(139, texts.back()));
  }
  oc->meta_attr[0].attr_array = build_.Attrs(attrs);
  oc->meta_attr[0].attr_num = static_cast<int32_t>(attrs.size());

  auto result = Run({{"rec.oc_out", E(oc)}});
  ASSERT_EQ(result->obj_num, 3);
  const qvivs_result_obj_tag& obj = result->obj_ptr[0];
  EXPECT_EQ(obj.size, 148u);
  EXPECT_EQ(obj.rect[0], 5);
  EXPECT_EQ(obj.rect[3], 8);
  EXPECT_EQ(obj.obj_type, 92);
  EXPECT_EQ(obj.sub_type, 9);
  // The fraction becomes a percentage cut towards zero: 0.987 gives 98, not 99, and -0.987 further
  // down gives -98.
  EXPECT_EQ(obj.confidence, 98);
  ASSERT_EQ(obj.attr_num, 16);
  // The texts are passed on by pointer and close up: texts[0] was the fifth attribute and comes
  // out first. The last four of the twenty find no room.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(obj.attr_array[i], texts[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(result->obj_ptr[1].confidence, -98);
  EXPECT_EQ(result->obj_ptr[1].obj_type, 17);
  // An object whose source is unusable keeps its place, so the count still agrees with the
  // upstream record; apart from its size it stays zero.
  EXPECT_EQ(result->obj_ptr[2].size, 148u);
  EXPECT_EQ(result->obj_ptr[2].obj_type, 0);
  EXPECT_EQ(result->obj_ptr[2].rect[2], 0);
  EXPECT_EQ(Filtered(), (std::vector<std::string>{
                            " oc out obj num: 3\n",
                            " oc out obj index: 0 , attr num: 24\n",
                            " oc out obj index: 1 , attr num: 0\n",
                            " oc out obj index: 2 , attr num: 0\n",
                            " OC sourc info is null or type error.\n"}));
}

TEST_F(TextResultFillTest, RecognitionOfOtherServicesGivesBareObjects) {
  qvpipe_output_oc_t* oc = build_.Oc(60, 2);
  qvpipe_od_object_t* source = build_.Make<qvpipe_od_object_t>();
  *source = build_.OdObject(5, 6, 7, 8, 1, 9, 0.5f);
  // Both a valid source and a label 139 text are supplied, so the bare objects below come from the
  // service type and not from a lack of input.
  oc->meta_attr[0].source_info = source;
  oc->meta_attr[0].attr_array = build_.Attrs({build_.Custom(139, build_.Text("a"))});
  oc->meta_attr[0].attr_num = 1;
  auto result = Run({{"rec.oc_out", E(oc)}});
  ASSERT_EQ(result->obj_num, 2);
  qvivs_result_obj_tag bare;
  // The whole record is compared, so the expected one is zeroed first, padding included. A single
  // field filled in by mistake makes memcmp differ.
  std::memset(&bare, 0, sizeof(bare));
  bare.size = 148;
  EXPECT_EQ(std::memcmp(&result->obj_ptr[0], &bare, sizeof(bare)), 0);
  EXPECT_EQ(std::memcmp(&result->obj_ptr[1], &bare, sizeof(bare)), 0);
}

TEST_F(TextResultFillTest, SubFunctionServicesKeepTheirTextLabels) {
  // These five service types share one rule, so each runs through the same input with all five
  // labels the rule keeps.
  for (int32_t service : {1, 28, 33, 34, 37}) {
    qvpipe_output_func_ocr_t* func = build_.Func(service, 1);
    func->objects[0].rect = {1, 2, 3, 4};
    func->objects[0].coarse_type = 156;
    func->objects[0].sub_type = 3;
    auto* summary = build_.Make<qvpipe_text_summary_t>();
    // The payload type goes with the label: 161 carries a summary, 178 a group of texts, and 62,
    // 144 and 189 a single text.
    std::vector<void*> payloads = {build_.Text("a"), build_.Text("b"), summary,
                                   build_.Make<qvpipe_group_text_t>(), build_.Text("c")};
    const int32_t labels[5] = {62, 144, 161, 178, 189};
    std::vector<void*> attrs;
    for (int i = 0; i < 5; ++i) attrs.push_back(build_.Custom(labels[i], payloads[static_cast<size_t>(i)]));
    func->objects[0].attr_array = build_.Attrs(attrs);
    func->objects[0].attr_num = 5;
    auto result = Run({{"filter.func_out", E(func)}});
    ASSERT_EQ(result->obj_num, 1) << service;
    const qvivs_result_obj_tag& obj = result->obj_ptr[0];
    EXPECT_EQ(obj.size, 148u);
    // Class 156 goes through the same type map as a detection's and comes out as 165.
    EXPECT_EQ(obj.obj_type, 165);
    EXPECT_EQ(obj.sub_type, 3);
    EXPECT_EQ(obj.rect[1], 2);
    ASSERT_EQ(obj.attr_num, 5) << service;
    // Whatever its type, the payload is handed on by pointer, in the order of the attributes.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(obj.attr_array[i], payloads[static_cast<size_t>(i)]);
  }
}

TEST_F(TextResultFillTest, SubFunctionLogsEachGroupTextAndRefusesOtherLabels) {
  SetMask(kResultLogAll);
  qvpipe_output_func_ocr_t* func = build_.Func(33, 1);
  auto* group = build_.Make<qvpipe_group_text_t>();
  group->group_type = 4;
  group->text_num = 2;
  group->texts = build_.MakeArray<qvivs_result_text_tag>(2);
  group->texts[0].text_type = 11;
  group->texts[0].text_len = 5;
  group->texts[1].text_type = 12;
  group->texts[1].text_len = 6;
  auto* summary = build_.Make<qvpipe_text_summary_t>();
  summary->text_num = 3;
  summary->obj_num = 1;
  qvivs_result_text_tag* line = build_.Text("hello", 8);
  // Label 5 comes first and is refused, so the three accepted ones move up in the result. The log
  // keeps counting in upstream terms: the group is attr idx 1 there, although it is the result's
  // first attribute.
  func->objects[0].attr_array = build_.Attrs({build_.Custom(5, line), build_.Custom(178, group),
                                              build_.Custom(161, summary), build_.Custom(62, line)});
  func->objects[0].attr_num = 4;
  // The stream is rsi_func_out this time, which follows the same rule as func_out.
  auto result = Run({{"filter.rsi_func_out", E(func)}});
  ASSERT_EQ(result->obj_num, 1);
  EXPECT_EQ(result->obj_ptr[0].attr_num, 3);
  EXPECT_EQ(Filtered(), (std::vector<std::string>{
                            " func ocr out obj num: 1\n",
                            " func ocr out, obj idx: 0 , attr num: 4\n",
                            " alg attr label: 5 , not support.\n",
                            " obj idx: 0 , attr idx: 1 , group text type: 4 , text num: 2\n",
                            " text idx: 0 , text type: 11 , length: 5\n",
                            " text idx: 1 , text type: 12 , length: 6\n",
                            " obj num: 1 , text num: 3\n",
                            " text type: 8 , length: 5\n"}));
}

TEST_F(TextResultFillTest, SubFunctionKeepsSixteenAttributes) {
  qvpipe_output_func_ocr_t* func = build_.Func(1, 1);
  std::vector<void*> attrs;
  for (int i = 0; i < 20; ++i) attrs.push_back(build_.Custom(62, build_.Text(std::to_string(i))));
  func->objects[0].attr_array = build_.Attrs(attrs);
  func->objects[0].attr_num = 20;
  auto result = Run({{"filter.func_out", E(func)}});
  ASSERT_EQ(result->obj_ptr[0].attr_num, 16);
  // The first 16 stay and the last four are dropped: index 15 of the result is still the payload
  // of upstream attribute 15.
  EXPECT_EQ(result->obj_ptr[0].attr_array[15], static_cast<qvpipe_attr_custom_t*>(attrs[15])->payload);
}

TEST_F(TextResultFillTest, UnsupportedServiceTypesLeaveTheResultEmpty) {
  SetMask(kResultLogWarn);
  // Each record has one object, so an empty result can only come from its type, 2, which neither
  // stream supports.
  qvpipe_output_func_ocr_t* func = build_.Func(2, 1);
  qvpipe_output_tu_t* tu = build_.Tu(2, 1);
  auto result = Run({{"filter.func_out", E(func)}});
  // An unsupported type is a warning and not a failure: the caller still gets a result, just
  // without objects.
  EXPECT_EQ(result->obj_num, 0);
  EXPECT_EQ(result->obj_ptr, nullptr);
  auto second = Run({{"tu.tu_out", E(tu)}});
  EXPECT_EQ(second->obj_num, 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" func ocr result type: 2 , not support!\n",
                                               " tu result type: 2 , not support!\n"}));
}

TEST_F(TextResultFillTest, TextUnderstandingEntitiesCarryTheirTexts) {
  qvpipe_output_tu_t* tu = build_.Tu(1, 2);
  tu->entities[0].struct_type = QVPIPE_STRUCT_TYPE_TU_ENTITY;
  qvivs_result_text_tag* text = build_.Text("entity");
  // For these entities label 82 is the text that counts; the text with label 62 in front of it
  // must not appear.
  tu->entities[0].attr_array =
      build_.Attrs({build_.Custom(62, build_.Text("no")), build_.Custom(82, text)});
  tu->entities[0].attr_num = 2;
  // This entity has a proper label 82 text but a wrong record type, so its attributes are not
  // taken.
  tu->entities[1].struct_type = 33;
  tu->entities[1].attr_array = build_.Attrs({build_.Custom(82, text)});
  tu->entities[1].attr_num = 1;
  auto result = Run({{"tu.tu_out", E(tu)}});
  ASSERT_EQ(result->obj_num, 2);
  EXPECT_EQ(result->obj_ptr[0].obj_type, 92);
  ASSERT_EQ(result->obj_ptr[0].attr_num, 1);
  EXPECT_EQ(result->obj_ptr[0].attr_array[0], text);
  // The refused entity still takes up an object with its size set, which keeps the count at the 2
  // entities of the record.
  EXPECT_EQ(result->obj_ptr[1].size, 148u);
  EXPECT_EQ(result->obj_ptr[1].obj_type, 0);
  EXPECT_EQ(result->obj_ptr[1].attr_num, 0);
}

TEST_F(TextResultFillTest, EventsBecomeAlertsWithOwnCopiesOfTheirTexts) {
  SetMask(kResultLogAll);
  qvpipe_event_t* events = build_.Events(1);
  qvpipe_event_entry_t& event = events->events[0];
  // Copied to the alert as it stands, although the event refers to a single object record.
  event.obj_num = 3;
  event.event_word = 0xCAFE;
  // Links are passed on as plain pointers, so any address will do here.
  event.link_num = 2;
  int linked[2] = {};
  event.links[0] = &linked[0];
  event.links[1] = &linked[1];
  qvpipe_event_obj_t* obj = event.obj;
  // A value of its own, which shows that the alert object keeps the upstream struct_type and does
  // not get a fixed one.
  obj->struct_type = 44;
  obj->rect[0] = 10;
  obj->rect[3] = 40;
  obj->obj_type = 92;
  obj->carried = 0x1234;
  obj->sub_type = 6;
  qvivs_result_text_tag* text = build_.Text("LINE", 3);
  text->text_color = 2;
  std::memset(text->carried2, 0x11, sizeof(text->carried2));
  qvivs_result_text_tag* empty = build_.Text("");
  qvpipe_attr_sint32_t* odd = build_.Make<qvpipe_attr_sint32_t>();
  // The attribute in the middle has a type that is neither a text nor a link. It is logged and
  // skipped, so the empty text moves from index 2 to index 1.
  odd->struct_type = 5;
  obj->attr_array[0] = text;
  obj->attr_array[1] = odd;
  obj->attr_array[2] = empty;
  obj->attr_num = 3;

  auto result = Run({{"tba.tba_out", E(events)}});
  ASSERT_EQ(result->alert_num, 1);
  EXPECT_EQ(result->obj_num, 0);
  const qvivs_result_alert_tag& alert = result->alert_ptr[0];
  EXPECT_EQ(alert.obj_num, 3);
  EXPECT_EQ(alert.event_word, 0xCAFEu);
  ASSERT_EQ(alert.link_num, 2);
  EXPECT_EQ(alert.links[1], &linked[1]);
  ASSERT_NE(alert.obj, nullptr);
  // The alert must not lean on upstream memory: the object, its text records and the text bytes
  // are all separate copies.
  EXPECT_NE(alert.obj, obj);
  EXPECT_EQ(alert.obj->size, 148u);
  EXPECT_EQ(alert.obj->struct_type, 44u);
  EXPECT_EQ(alert.obj->rect[0], 10);
  EXPECT_EQ(alert.obj->rect[3], 40);
  EXPECT_EQ(alert.obj->obj_type, 92);
  EXPECT_EQ(alert.obj->carried, 0x1234u);
  EXPECT_EQ(alert.obj->sub_type, 6);
  ASSERT_EQ(alert.obj->attr_num, 2);
  const auto* copy = static_cast<const qvivs_result_text_tag*>(alert.obj->attr_array[0]);
  EXPECT_NE(copy, text);
  EXPECT_EQ(copy->size, 256u);
  EXPECT_EQ(copy->struct_type, 91u);
  EXPECT_EQ(copy->text_type, 3);
  EXPECT_EQ(copy->text_color, 2u);
  // These bytes are compared as a block, to show that fields without a rule of their own reach the
  // copy too.
  EXPECT_EQ(std::memcmp(copy->carried2, text->carried2, sizeof(text->carried2)), 0);
  ASSERT_EQ(copy->text_len, 4);
  ASSERT_NE(copy->text, nullptr);
  EXPECT_NE(copy->text, text->text);
  EXPECT_EQ(std::string(static_cast<const char*>(copy->text), 4), "LINE");
  const auto* empty_copy = static_cast<const qvivs_result_text_tag*>(alert.obj->attr_array[1]);
  // An empty text keeps its record but gets no buffer, so text has to be tested before use even
  // where a record exists.
  EXPECT_EQ(empty_copy->text_len, 0);
  EXPECT_EQ(empty_copy->text, nullptr);
  EXPECT_EQ(Filtered(), (std::vector<std::string>{" tba out alert num: 1\n",
                                                  " tba out alert index: 0 , obj num: 3\n",
                                                  " attr num: 3\n",
                                                  " text length: 4 , text color: 2\n",
                                                  " tba out attrType error: 5\n",
                                                  " text length: 0 , text color: 0\n"}));
}

// Text records count their length in bytes (as the UTF-8 conversion step and
// the text container fill it), so a Chinese or Japanese text, three bytes a
// character, must reach the copy whole rather than cut to its character count.
TEST_F(TextResultFillTest, MultiByteEventTextsArriveWhole) {
  // In bytes the lines have 12, 14 and 7, in characters 4, 6 and 2, so a mix-up of the two counts
  // would cut every one of them. The A1 stands in a literal of its own because a hex escape runs
  // on through any hex digits that follow.
  const std::string texts[] = {"\xE4\xB8\xAD\xE6\x96\x87\xE8\xAF\x86\xE5\x88\xAB",
                               "\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88"
                               "A1",
                               "\xF0\x9F\x98\x80\xE4\xB8\xAD"};
  for (const std::string& line : texts) {
    qvpipe_event_t* events = build_.Events(1);
    qvpipe_event_obj_t* obj = events->events[0].obj;
    events->events[0].obj_num = 1;
    qvivs_result_text_tag* text = build_.Text(line, 3);
    obj->attr_array[0] = text;
    obj->attr_num = 1;

    auto result = Run({{"tba.tba_out", E(events)}});
    ASSERT_EQ(result->alert_num, 1) << line;
    const qvivs_result_obj_tag* copied = result->alert_ptr[0].obj;
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->attr_num, 1);
    const auto* copy = static_cast<const qvivs_result_text_tag*>(copied->attr_array[0]);
    ASSERT_EQ(copy->text_len, static_cast<int32_t>(line.size())) << line;
    ASSERT_NE(copy->text, nullptr);
    EXPECT_NE(copy->text, text->text);
    // Built with an explicit length, so the check does not depend on a terminator behind the
    // copied bytes.
    EXPECT_EQ(std::string(static_cast<const char*>(copy->text), line.size()), line);
  }
}

TEST_F(TextResultFillTest, LinksWithoutTextGiveOneLinkRecord) {
  SetMask(kResultLogAll);
  qvpipe_event_t* events = build_.Events(2);
  qvvis_pic_v2_t* linked = build_.Picture(0, 321);
  // The first event has a frame link and no text at all, so there is no text record to put the
  // link in and one has to be made for it.
  events->events[0].obj->attr_array[0] = build_.FrameLink(linked);
  events->events[0].obj->attr_num = 1;
  // With texts, the last text carries the links.
  events->events[1].obj->attr_array[0] = build_.TextObjLink(17);
  // The link stands before both texts, yet it ends up on the last of them, so it can only be
  // placed once all attributes have been seen.
  events->events[1].obj->attr_array[1] = build_.Text("a");
  events->events[1].obj->attr_array[2] = build_.Text("b");
  events->events[1].obj->attr_num = 3;
  auto result = Run({{"tba.tba_out", E(events)}});
  ASSERT_EQ(result->alert_num, 2);
  const qvivs_result_obj_tag* first = result->alert_ptr[0].obj;
  ASSERT_EQ(first->attr_num, 1);
  const auto* link = static_cast<const qvivs_result_text_tag*>(first->attr_array[0]);
  EXPECT_EQ(link->size, 256u);
  EXPECT_EQ(link->struct_type, 91u);
  // A length of -1 marks a record that exists only for its link; an empty text has 0. Both have a
  // null text pointer.
  EXPECT_EQ(link->text_len, -1);
  EXPECT_EQ(link->text, nullptr);
  EXPECT_EQ(link->related_frame_id, 321u);
  EXPECT_EQ(link->text_obj_id, 0);
  const qvivs_result_obj_tag* second = result->alert_ptr[1].obj;
  // The link takes up no attribute of its own: three entries went in and two texts come out.
  ASSERT_EQ(second->attr_num, 2);
  const auto* a = static_cast<const qvivs_result_text_tag*>(second->attr_array[0]);
  const auto* b = static_cast<const qvivs_result_text_tag*>(second->attr_array[1]);
  EXPECT_EQ(a->text_obj_id, 0);
  EXPECT_EQ(b->text_obj_id, 17);
  EXPECT_EQ(b->related_frame_id, 0u);
  EXPECT_TRUE(Logged(" tba out related frame id: 321\n"));
  EXPECT_TRUE(Logged(" tba out text obj id: 17\n"));
}

// An event object holds 16 attribute pointers whatever count it claims:
// records lying after it are not walked.
TEST_F(TextResultFillTest, EventObjectClaimingTwentyAttributesWalksItsSixteen) {
  // Places four more pointers right behind the object's own array, where a walk led by the claimed
  // count of 20 would find them.
  struct ObjectThenMore {
    qvpipe_event_obj_t obj;
    const void* beyond[4];
  };
  auto* padded = build_.Make<ObjectThenMore>();
  std::vector<qvivs_result_text_tag*> texts;
  for (int i = 0; i < 12; ++i) {
    texts.push_back(build_.Text(std::to_string(i)));
    padded->obj.attr_array[i] = texts.back();
  }
  for (int i = 12; i < QVIVS_RESULT_OBJ_ATTR_MAX; ++i) {
    auto* other = build_.Make<qvpipe_attr_sint32_t>();
    other->struct_type = QVPIPE_ATTR_TYPE_SINT32;
    padded->obj.attr_array[i] = other;
  }
  // Real texts, so that a walk past the end would take them: the 12 valid ones plus these 4 make
  // 16, which would still fit the result. Only the count of 12 below gives such a walk away.
  for (const void*& after : padded->beyond) after = build_.Text("past");
  padded->obj.attr_num = 20;
  qvpipe_event_t* events = build_.Events(1);
  events->events[0].obj = &padded->obj;
  auto result = Run({{"tba.tba_out", E(events)}});
  const qvivs_result_obj_tag* obj = result->alert_ptr[0].obj;
  // The 12 texts stay and the integer attributes at 12 to 15 are dropped.
  ASSERT_EQ(obj->attr_num, 12);
  const auto* last = static_cast<const qvivs_result_text_tag*>(obj->attr_array[11]);
  EXPECT_EQ(std::string(static_cast<const char*>(last->text), 2), "11");
}

// An object full of texts that claims twenty keeps its sixteen.
TEST_F(TextResultFillTest, EventObjectKeepsSixteenTexts) {
  qvpipe_event_t* events = build_.Events(1);
  for (int i = 0; i < QVIVS_RESULT_OBJ_ATTR_MAX; ++i) {
    events->events[0].obj->attr_array[i] = build_.Text(std::to_string(i));
  }
  events->events[0].obj->attr_num = 20;
  auto result = Run({{"tba.tba_out", E(events)}});
  const qvivs_result_obj_tag* obj = result->alert_ptr[0].obj;
  // Here all 16 places hold a text, so the claimed 20 is cut to the array's size without losing a
  // valid one.
  ASSERT_EQ(obj->attr_num, 16);
  const auto* last = static_cast<const qvivs_result_text_tag*>(obj->attr_array[15]);
  EXPECT_EQ(std::string(static_cast<const char*>(last->text), 2), "15");
}

// An alert has room for 42 links; a negative count copies none.
TEST_F(TextResultFillTest, EventLinkCountsAreHeldToTheAlertsRoom) {
  struct Case {
    int32_t link_num;
    int32_t kept;
  };
  // The cases lie on both sides of the limits: 42 just fits, 43 and 1000 are cut to 42, and -3 is
  // treated like 0.
  for (const Case& c : {Case{42, 42}, Case{43, 42}, Case{1000, 42}, Case{-3, 0}, Case{0, 0}}) {
    qvpipe_event_t* events = build_.Events(1);
    int marker = 0;
    // Every upstream link is set, so how many arrive depends on link_num alone.
    for (auto& link : events->events[0].links) link = &marker;
    events->events[0].link_num = c.link_num;
    auto result = Run({{"tba.tba_out", E(events)}});
    ASSERT_EQ(result->alert_num, 1);
    EXPECT_EQ(result->alert_ptr[0].link_num, c.kept) << c.link_num;
    for (int i = 0; i < QVIVS_RESULT_ALERT_LINK_MAX; ++i) {
      // Places past the kept count have to be null, so a reader that walks the whole array finds
      // no stale pointers.
      EXPECT_EQ(result->alert_ptr[0].links[i], i < c.kept ? &marker : nullptr) << c.link_num;
    }
  }
}

TEST_F(TextResultFillTest, NullRecordsAreReportedAndLeaveTheResultEmpty) {
  SetMask(kResultLogAll);
  // Each stream has its own message, except that both func_out streams share one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"det.od_out", " alg od out is null.\n"},     {"rec.oc_out", " alg oc out is null.\n"},
      {"f.func_out", " func ocr out is null.\n"},   {"f.rsi_func_out", " func ocr out is null.\n"},
      {"tu.tu_out", " alg tu out is null.\n"},      {"tba.tba_out", " alg tba out is null.\n"}};
  for (const auto& c : cases) {
    log().Clear();
    // The stream is named in the map but its record is null, so the rule is chosen and then finds
    // nothing to read. The caller still gets an empty result.
    auto result = Run({{c.first, nullptr}});
    EXPECT_EQ(result->obj_num, 0) << c.first;
    EXPECT_EQ(result->alert_num, 0) << c.first;
    EXPECT_EQ(Filtered(), (std::vector<std::string>{c.second})) << c.first;
  }
}

// Without a "detect_result" output the slot goes straight back.
TEST_F(TextResultFillTest, OutputsWithoutDetectResultDropTheResult) {
  SetMask(kResultLogWarn);
  std::vector<qvpipe::OperatorDataMap> in(2);
  std::vector<qvpipe::OperatorDataMap> out(2);
  out[0]["op.other"] = nullptr;
  // The null value is a place to fill in: process stores the result under the key whose stream is
  // detect_result and leaves the other keys alone.
  out[1]["op.detect_result"] = nullptr;
  out[1]["op.side"] = nullptr;
  EXPECT_EQ(ops_.process(handle_, &in, &out), 0);
  EXPECT_EQ(out[0]["op.other"], nullptr);
  EXPECT_EQ(out[1]["op.side"], nullptr);
  EXPECT_NE(out[1]["op.detect_result"], nullptr);
  // Two pictures took two slots. The first went back at once, the second is held by out[1].
  EXPECT_EQ(FreeSlots(), 3);
  // The two lines match the two outputs of another name, op.other and op.side; out[1] has its
  // result all the same.
  EXPECT_EQ(Texts(), std::vector<std::string>(2, " text detect result is null.\n"));
  // Fewer output maps than pictures: the extra results are dropped.
  std::vector<qvpipe::OperatorDataMap> none;
  EXPECT_EQ(ops_.process(handle_, &in, &none), 0);
  // Still 3 and not 1: both new results found no output map and were dropped, while out[1] from
  // the first call keeps its slot.
  EXPECT_EQ(FreeSlots(), 3);
}

TEST_F(TextResultFillTest, NullArgumentsAreRefused) {
  std::vector<qvpipe::OperatorDataMap> maps(1);
  // Each pointer is null once while the other two are valid, so each check is met on its own.
  EXPECT_EQ(ops_.process(nullptr, &maps, &maps), -1);
  EXPECT_EQ(ops_.process(handle_, nullptr, &maps), -1);
  EXPECT_EQ(ops_.process(handle_, &maps, nullptr), -1);
  EXPECT_EQ(Texts(), std::vector<std::string>(3, " invalid parameter(null pointer).\n"));
  // The refusal comes before a result is taken, or at least leaves no slot behind.
  EXPECT_EQ(FreeSlots(), 4);
}

// Only the stream name decides: a producing node whose name holds a
// stream word does not turn its output into a picture.
TEST_F(TextResultFillTest, NodeNamesDoNotChooseTheRule) {
  // The node name holds both frame and tba_out; reading the record as either would misread it. The
  // part after the dot is od_out, so classes 2 and 22 become types 2 and 33.
  auto* od = build_.Od({build_.OdObject(1, 1, 2, 2, 2, 0), build_.OdObject(1, 1, 2, 2, 22, 0)});
  auto result = Run({{"frame_tba_out_filter.od_out", E(od)}});
  EXPECT_EQ(result->picture, nullptr);
  ASSERT_EQ(result->obj_num, 2);
  EXPECT_EQ(result->obj_ptr[1].obj_type, 33);
  // A bare stream name works as well.
  auto bare = Run({{"od_out", E(od)}});
  // Without a dot the whole name is the stream.
  EXPECT_EQ(bare->obj_num, 2);
}

TEST(TextResultObjTypeMapTest, LooksUpWithoutAddingRows) {
  using text_recognition_result::ObjectTypeOfClass;
  // Taken before the lookups, because an operator[] on an unknown id would add a row without
  // anyone noticing; the size is compared again at the end.
  const size_t rows = text_recognition_result::TextResultObjTypeMap.size();
  // The two names must refer to one and the same map, not to equal copies.
  EXPECT_EQ(&text_recognition_result::TextResultObjTypeMap,
            &text_recognition_result::ObjectTypeByClassId);
  EXPECT_EQ(rows, 11u);
  // The ids that give a value other than 0 are the map's 11 rows. The others, among them 0, -1 and
  // INT32_MAX, have no row and fall back to 0.
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {0, 0},    {4, 0},     {-1, 0},    {1, 1},     {2, 2},     {3, 17},   {22, 33},
      {36, 50},  {80, 92},   {154, 92},  {156, 165}, {178, 187}, {179, 188}, {184, 70},
      {185, 0},  {INT32_MAX, 0}};
  for (const auto& c : cases) EXPECT_EQ(ObjectTypeOfClass(c.first), c.second) << c.first;
  EXPECT_EQ(text_recognition_result::TextResultObjTypeMap.size(), rows);
}

// Seeded random upstream records of every kind, some with counts past the
// result's room, through process: every result comes back whole and every
// block goes back.
TEST_F(TextResultFillTest, SeededRandomRecordsFillAndReleaseCleanly) {
  // The fixed seed makes a failing round repeatable with the same build. Another standard library
  // may draw other numbers, as the distributions are not fixed by the standard.
  std::mt19937 rng(20261213);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* streams[] = {"d.od_out", "r.oc_out", "f.func_out", "t.tu_out", "b.tba_out", "i.frame"};
  for (int round = 0; round < 200; ++round) {
    // The records live for one round only. The result points into them, so it is reset below while
    // build still exists.
    ResultInputBuilder build;
    qvpipe::OperatorDataMap inputs;
    const int entries = pick(1, 4);
    for (int e = 0; e < entries; ++e) {
      const int kind = pick(0, 5);
      const size_t count = static_cast<size_t>(pick(0, 5));
      // Makes up to 20 attributes, more than the 16 a result object holds. The count includes null
      // entries, so the array always has as many places as num says.
      auto random_attrs = [&](int32_t* num) {
        std::vector<void*> attrs;
        const int n = pick(0, 20);
        // The labels the various streams accept, plus 5, which is refused by the sub-function
        // rule.
        const int32_t labels[] = {62, 82, 139, 144, 161, 178, 189, 5};
        for (int a = 0; a < n; ++a) {
          const int32_t label = labels[pick(0, 7)];
          void* payload = nullptr;
          // Labels 161 and 178 need a payload of their own record type, since it is read according
          // to the label; a text in its place would be misread.
          if (label == 161) payload = build.Make<qvpipe_text_summary_t>();
          else if (label == 178) {
            auto* group = build.Make<qvpipe_group_text_t>();
            group->text_num = pick(0, 3);
            group->texts = build.MakeArray<qvivs_result_text_tag>(static_cast<size_t>(group->text_num));
            payload = group;
          } else if (pick(0, 5) > 0) {
            // Reached for the text labels only, where one payload in six stays null. A length of 0
            // makes an empty text.
            payload = build.Text(std::string(static_cast<size_t>(pick(0, 9)), 'x'));
          }
          attrs.push_back(pick(0, 9) == 0 ? nullptr : build.Custom(label, payload));
        }
        *num = n;
        return build.Attrs(attrs);
      };
      void* record = nullptr;
      switch (kind) {
        case 0: {
          std::vector<qvpipe_od_object_t> objects;
          for (size_t i = 0; i < count; ++i) {
            // Class ids from 0 to 200 hit mapped rows as well as gaps and go past the highest
            // mapped id, 184.
            objects.push_back(build.OdObject(static_cast<int16_t>(pick(-5, 5)), 0, 9, 9, pick(0, 200), pick(0, 3)));
          }
          record = build.Od(objects);
          break;
        }
        case 1: {
          // At least half of the records get service type 61, the one that reads sources and
          // attributes; a free draw from 0 to 100 would seldom do so.
          qvpipe_output_oc_t* oc = build.Oc(pick(0, 1) ? 61 : pick(0, 100), count);
          for (size_t i = 0; i < count; ++i) {
            if (pick(0, 2) > 0) {
              auto* source = build.Make<qvpipe_od_object_t>();
              *source = build.OdObject(1, 2, 3, 4, pick(0, 200), 1,
                                       std::uniform_real_distribution<float>(-2.f, 2.f)(rng));
              // One source in four has a wrong record type, and one object in three has no source
              // at all.
              source->struct_type = pick(0, 3) ? QVPIPE_STRUCT_TYPE_OD_OBJECT : 7;
              oc->meta_attr[i].source_info = source;
            }
            oc->meta_attr[i].attr_array = random_attrs(&oc->meta_attr[i].attr_num);
          }
          record = oc;
          break;
        }
        case 2: {
          // Five supported service types and 2, which is not.
          const int32_t services[] = {1, 28, 33, 34, 37, 2};
          qvpipe_output_func_ocr_t* func = build.Func(services[pick(0, 5)], count);
          for (size_t i = 0; i < count; ++i) {
            func->objects[i].attr_array = random_attrs(&func->objects[i].attr_num);
          }
          record = func;
          break;
        }
        case 3: {
          qvpipe_output_tu_t* tu = build.Tu(pick(0, 3) ? 1 : 7, count);
          // The count may be 0, which makes a record without content, so a later entry can still
          // decide the result.
          for (size_t i = 0; i < count; ++i) {
            tu->entities[i].struct_type = pick(0, 2) ? QVPIPE_STRUCT_TYPE_TU_ENTITY : 0;
            tu->entities[i].attr_array = random_attrs(&tu->entities[i].attr_num);
          }
          record = tu;
          break;
        }
        case 4: {
          qvpipe_event_t* events = build.Events(count);
          for (size_t i = 0; i < count; ++i) {
            qvpipe_event_entry_t& event = events->events[i];
            // From below 0 to beyond the 42 links an alert holds, so both limits are crossed.
            event.link_num = pick(-5, 60);
            event.obj_num = pick(0, 3);
            for (int a = 0; a < QVIVS_RESULT_OBJ_ATTR_MAX; ++a) {
              // The value 4 leaves the pointer null, so gaps occur between the attributes.
              const int what = pick(0, 4);
              if (what == 0) event.obj->attr_array[a] = build.Text(std::string(static_cast<size_t>(pick(0, 6)), 'y'));
              else if (what == 1) event.obj->attr_array[a] = build.TextObjLink(pick(0, 99));
              else if (what == 2) event.obj->attr_array[a] = build.FrameLink(build.Picture(0, pick(0, 99)));
              else if (what == 3) event.obj->attr_array[a] = build.Custom(1, nullptr);
            }
            // Reaches below 0 and past the 16 pointers of the object.
            event.obj->attr_num = pick(-2, 24);
          }
          record = events;
          break;
        }
        default:
          record = build.Picture(pick(0, 3), pick(0, 1000));
      }
      // The number keeps two entries of the same kind from overwriting each other. One entry in
      // thirteen is null in spite of its record.
      inputs[std::string(streams[kind]) + std::to_string(e)] = pick(0, 12) ? E(record) : nullptr;
    }
    auto result = Run(inputs);
    ASSERT_NE(result, nullptr);
    // One stream decides the content, so a result has objects or alerts but never both.
    ASSERT_TRUE(result->obj_num <= 0 || result->alert_num <= 0);
    for (int32_t i = 0; i < result->obj_num; ++i) {
      // The size is set even on objects that were otherwise left bare, and no count may exceed the
      // room in the object.
      ASSERT_EQ(result->obj_ptr[i].size, 148u);
      ASSERT_GE(result->obj_ptr[i].attr_num, 0);
      ASSERT_LE(result->obj_ptr[i].attr_num, 16);
    }
    for (int32_t i = 0; i < result->alert_num; ++i) {
      ASSERT_GE(result->alert_ptr[i].link_num, 0);
      ASSERT_LE(result->alert_ptr[i].link_num, 42);
      ASSERT_LE(result->alert_ptr[i].obj->attr_num, 16);
    }
    // Dropping the result frees its object, alert and text blocks, which is what the next check
    // measures.
    result.reset();
    // Only the pool itself may be left. Checking each round names the one that leaked instead of a
    // total at the end.
    ASSERT_EQ(ResultMemInUse(), pool_bytes_) << round;
  }
  EXPECT_EQ(FreeSlots(), 4);
}

}  // namespace
}  // namespace vds_test
