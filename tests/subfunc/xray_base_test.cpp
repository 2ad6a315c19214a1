// The X-ray filters' common base: configuration, output pool, the frame
// information and update commands, box geometry and the stream rules.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "records/qvivs_control_payloads.h"
#include "stream_orders.h"
#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::LoaderInput;
using qv_test::XrayFrameInfoParam;
using qv_test::XrayObject;
using qv_test::XrayOdRecord;
using subfunc_xray::SubfuncXrayBase;

// Exercises what the X-ray filters have in common, mostly through the typemap filter: reading the
// capacity, handing out output records, taking commands 4008 and 4009, and choosing the streams of
// a frame. Make creates and configures a filter, NewOutput gives it a record to fill, and Control
// or Process then acts on it, with results read back from the filter, the record or the log. The
// log is compared as a whole, so loops clear it before each step. The box geometry is tested on
// plain functions that need no filter.
constexpr const char* kTypemapKey = "SUBFUNC_XRAY_OBJ_TYPEMAP";

// Stops at the first byte that is not zero; a size of 0 counts as all zero.
bool XrayAllZero(const void* bytes, size_t size) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

TEST_F(XrayFilterTest, ConfigSetsCapacityAndPoolHoldsThatManyZeroedObjects) {
  struct Case {
    const char* params;
    int32_t capacity;
  };
  const Case cases[] = {{"{}", 32}, {R"({"max_obj_num": 5})", 5}, {R"({"other": 7})", 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ASSERT_NE(Make(kTypemapKey, c.params), nullptr);
    EXPECT_EQ(config_result_, 0);
    EXPECT_EQ(max_obj_num(), c.capacity);
    qvpipe_output_od_t* out = NewOutput();
    ASSERT_NE(out, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(out);
    EXPECT_TRUE(XrayAllZero(bytes, 8));
    // Bytes 8 to 15 are left out because they may differ from zero: with all the rest zero, the
    // non-null object pointer can only lie there.
    EXPECT_TRUE(XrayAllZero(bytes + 16, sizeof(*out) - 16));
    EXPECT_TRUE(XrayAllZero(out->objects, sizeof(qvpipe_od_object_t) * c.capacity));
  }
}

TEST_F(XrayFilterTest, ConfigThatIsNotJsonIsRefusedWithTheText) {
  const SubfuncFactory factory = FindSubfuncFactory(kTypemapKey);
  ASSERT_NE(factory, nullptr);
  // Created by hand, without Make, so that ReadConfig receives the broken text exactly as written.
  func_.reset(factory());
  EXPECT_EQ(func_->ReadConfig("{max_obj_num"), -12003);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", " parse json {max_obj_num error\n"}}));
  EXPECT_EQ(max_obj_num(), 32);
}

// A capacity the pool cannot be made with, or of another type, is refused
// with one line and keeps the default, so the operator is still created and
// runs; the ends of the range are taken.
TEST_F(XrayFilterTest, CapacityOutsideItsRangeKeepsTheDefault) {
  struct Case {
    const char* value;
    int32_t capacity;  // 32 when refused
  };
  // Only a JSON integer is taken: 5.0 is refused although it is a whole number, and so are a
  // string, a boolean and a list. 8388608 is one above the upper limit.
  const Case cases[] = {{"0", 32},      {"-3", 32},  {"8388608", 32}, {"2147483648", 32},
                        {R"("5")", 32}, {"5.0", 32}, {"true", 32},    {"[5]", 32},
                        {"1", 1},       {"64", 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string params = std::string(R"({"max_obj_num": )") + c.value + "}";
    log_.Clear();
    ASSERT_NE(Make(kTypemapKey, params), nullptr);
    EXPECT_EQ(config_result_, 0);
    EXPECT_EQ(max_obj_num(), c.capacity);
    const std::vector<LogLine> refusal = {
        {"Error", "[ReadConfig] max_obj_num must be an integer from 1 to 8388607, keeping 32\n"}};
    // 32 doubles as the mark of a refused value, so a case that sets 32 and expects it to be
    // accepted would not work here.
    EXPECT_EQ(Lines(), c.capacity == 32 ? refusal : std::vector<LogLine>{});
    // The second half runs the same configuration from a file through the public create, process
    // and destroy calls.
    dir_.Write(kConfigName, XrayConfig(kTypemapKey, params));
    CreateBlock block(dir_.path(), kConfigName, 2);
    void* handle = nullptr;
    ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    inputs[0]["det.od_out"] = XrayOdRecord(
        {XrayObject({0, 0, 10, 10}, 1, 0.9f), XrayObject({20, 0, 30, 10}, 1, 0.9f)}, 3);
    // The name asks for the output, and processing puts the record in place of the null pointer.
    outputs[0]["typemap.od_out"] = nullptr;
    EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
    const auto* out = static_cast<const qvpipe_output_od_t*>(outputs[0].begin()->second.get());
    ASSERT_NE(out, nullptr);
    // Both detections get through where there is room; with a capacity of 1 only one does.
    EXPECT_EQ(out->num, std::min(c.capacity, 2));
    // The output records are released while the operator that made them still exists.
    outputs.clear();
    EXPECT_EQ(ocr_func_destroy(handle), 0);
  }
}

TEST_F(XrayFilterTest, FrameInfoCopiesItsFieldsAndTheListByValueButNotWord44) {
  SubfuncXrayBase* base = Make(kTypemapKey);
  ASSERT_NE(base, nullptr);
  // Each pair is a threshold followed by a type, so the second record has threshold 50 and type
  // 302.
  XrayFrameInfoParam param({{60, 301}, {50, 302}, {40, 303}});
  XrayFrameInfo& sent = param.info;
  // The header and word44 get values other than zero, so the zeros found in the held copy show
  // that they were not taken over.
  std::memset(sent.header, 0x77, sizeof(sent.header));
  // Each field from here on gets a value of its own, which makes a swap of two fields visible.
  sent.word8 = 8;
  sent.roi_x0 = 12;
  sent.roi_y0 = 14;
  sent.roi_x1 = 16;
  sent.roi_y1 = 18;
  sent.brand_setting = 20;
  sent.update_value = 24;
  sent.camera_id = 28;
  sent.word32 = 32;
  sent.reset_word = 0xffff;
  sent.word44 = 44;
  sent.use_region = 52;
  sent.region_x0 = 56;
  sent.region_y0 = 58;
  sent.region_x1 = 60;
  sent.region_y1 = 62;
  EXPECT_EQ(func_->Control(4008, &sent), 0);
  const XrayFrameInfo& held = base->frame_info();
  EXPECT_EQ(held.word8, 8);
  EXPECT_EQ(held.roi_x0, 12);
  EXPECT_EQ(held.roi_y0, 14);
  EXPECT_EQ(held.roi_x1, 16);
  EXPECT_EQ(held.roi_y1, 18);
  EXPECT_EQ(held.brand_setting, 20);
  EXPECT_EQ(held.update_value, 24);
  EXPECT_EQ(held.camera_id, 28);
  EXPECT_EQ(held.word32, 32);
  EXPECT_EQ(held.reset_word, 0xffff);
  EXPECT_EQ(held.word44, 0);
  EXPECT_EQ(held.use_region, 52);
  EXPECT_EQ(held.region_x0, 56);
  EXPECT_EQ(held.region_y0, 58);
  EXPECT_EQ(held.region_x1, 60);
  EXPECT_EQ(held.region_y1, 62);
  EXPECT_TRUE(XrayAllZero(held.header, sizeof(held.header)));
  ASSERT_EQ(held.type_record_num, 3);
  ASSERT_NE(held.type_records, param.records.data());
  // Changing the sender's list after the command must not reach the held copy, so a caller may
  // reuse or free its buffer once Control returns.
  param.records[1].type = 999;
  EXPECT_EQ(held.type_records[1].type, 302);
  EXPECT_EQ(held.type_records[2].threshold, 40);
}

TEST_F(XrayFilterTest, FrameInfoReplacesOnlyTheRecordsItCarries) {
  SubfuncXrayBase* base = Make(kTypemapKey);
  ASSERT_NE(base, nullptr);
  std::vector<std::pair<int32_t, int32_t>> ten;
  // Record i gets threshold i and type 100 + i.
  for (int32_t i = 0; i < 10; ++i) ten.push_back({i, 100 + i});
  XrayFrameInfoParam first(ten);
  ASSERT_EQ(func_->Control(4008, &first.info), 0);
  XrayFrameInfoParam second({{1, 500}, {2, 501}, {3, 502}});
  ASSERT_EQ(func_->Control(4008, &second.info), 0);
  const XrayFrameInfo& held = base->frame_info();
  ASSERT_EQ(held.type_record_num, 3);
  for (int32_t i = 0; i < 10; ++i) {
    // The count drops to 3 but the records behind it are not cleared: entry 2 now has type 502 and
    // entry 3 still has 103. Code reading the list must therefore stop at type_record_num.
    EXPECT_EQ(held.type_records[i].type, i < 3 ? 500 + i : 100 + i) << i;
  }
}

TEST_F(XrayFilterTest, FrameInfoCountsAreBoundedByTheBuffer) {
  SetLevel(ALG_LOG_WARNING);
  SubfuncXrayBase* base = Make(kTypemapKey);
  ASSERT_NE(base, nullptr);
  std::vector<std::pair<int32_t, int32_t>> many;
  for (int32_t i = 0; i < 260; ++i) many.push_back({i, i});
  XrayFrameInfoParam large(many);
  EXPECT_EQ(func_->Control(4008, &large.info), 0);
  // 200 is all the held list has room for, so its last valid index is 199; the surplus costs a
  // warning, not the command.
  EXPECT_EQ(base->frame_info().type_record_num, 200);
  EXPECT_EQ(base->frame_info().type_records[199].type, 199);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "260 type records, only the first 200 kept\n"}}));

  XrayFrameInfoParam negative({{1, 1}});
  // A negative count is taken as 0, and so is a count that comes without a list; the command
  // succeeds both times.
  negative.info.type_record_num = -4;
  EXPECT_EQ(func_->Control(4008, &negative.info), 0);
  EXPECT_EQ(base->frame_info().type_record_num, 0);
  XrayFrameInfoParam no_list;
  no_list.info.type_record_num = 6;
  EXPECT_EQ(func_->Control(4008, &no_list.info), 0);
  EXPECT_EQ(base->frame_info().type_record_num, 0);
  EXPECT_EQ(func_->Control(4008, nullptr), -1);
  EXPECT_EQ(func_->Control(4009, nullptr), -1);
  // A command that is not known is ignored with result 0 before its null parameter matters, while
  // the two known ones refuse null with -1.
  EXPECT_EQ(func_->Control(77, nullptr), 0);
}

TEST_F(XrayFilterTest, UpdateCommandLoadsOnlyJsonFilesThatExist) {
  SubfuncXrayBase* base = Make(kTypemapKey);
  ASSERT_NE(base, nullptr);
  const std::string upper = dir_.Write("A.JSON", R"({"upper": 1})");
  const std::string broken = dir_.Write("broken.json", "{\"a\": ");
  const std::string good = dir_.Write("good.json", R"({"loaded": 3})");
  const std::string missing = dir_.path() + "/missing.json";
  struct Case {
    std::string path;
    bool null_path;
    int result;
    std::vector<LogLine> lines;
    bool loaded;
  };
  // The ending is matched with its case, so A.JSON is passed over with result 0 and no line. A
  // missing file and one that does not parse both return -1. The filter is shared by all cases, so
  // the one that loads comes last, where its document cannot be mistaken for the result of
  // another.
  const Case cases[] = {
      {"", true, -1, {{"Error", "cfg path is NULL!\n"}}, false},
      {missing, false, -1, {{"Error", "can not find cfg file " + missing}}, false},
      {upper, false, 0, {}, false},
      {broken, false, -1, {{"Error", "parse update json " + broken + " error\n"}}, false},
      {good, false, 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    log_.Clear();
    // The parameter takes a pointer to writable text, hence the copy.
    std::string path = c.path;
    qvivs_xray_text_t param{};
    param.text = c.null_path ? nullptr : &path[0];
    EXPECT_EQ(func_->Control(4009, &param), c.result);
    EXPECT_EQ(Lines(), c.lines);
    // Members are asked for only once the document is known to be an object, as it need not be one
    // before a successful load.
    EXPECT_EQ(base->update_document().IsObject() && base->update_document().HasMember("loaded"),
              c.loaded);
  }
}

TEST_F(XrayFilterTest, UpdateCommandWithAShortPathReadsNothingBeforeIt) {
  ASSERT_NE(Make(kTypemapKey), nullptr);
  // The file exists, so the command gets past that check and on to the ending, which is longer
  // than this whole name.
  dir_.Write("ab", "{}");
  // Makes the bare two-letter path resolve to the file in the test directory.
  qv_test::ScopedWorkingDir in_dir(dir_.path());
  // Exactly the path's bytes, so a read before it is caught.
  char* path = static_cast<char*>(std::malloc(3));
  std::memcpy(path, "ab", 3);
  qvivs_xray_text_t param{};
  param.text = path;
  // A name too short to end in .json is passed over like any other that does not match.
  EXPECT_EQ(func_->Control(4009, &param), 0);
  std::free(path);
  EXPECT_TRUE(Lines().empty());
}

TEST(XrayBoxTest, GeometryOfRectangles) {
  using subfunc_xray::XrayBox;
  const XrayBox plain = subfunc_xray::XrayBoxFromRect(XrayRect(10, 20, 30, 60));
  const float expected_plain[] = {10, 30, 20, 60, 20, 40, 20, 40};
  const XrayBox grown = subfunc_xray::XrayBoxExpanded(XrayRect(10, 10, 30, 20), 1.5f);
  // The margin is the factor times the width, on all four sides: 1.5 * 20 = 30. That gives right
  // 60 and bottom 50, while left and top would be -20 and stop at 0. Size and centre are worked
  // out from the limited sides, so the centre moves from 20, 15 to 30, 25.
  const float expected_grown[] = {0, 60, 0, 50, 60, 50, 30, 25};
  const XrayBox far = subfunc_xray::XrayBoxExpanded(XrayRect(100, 200, 110, 205), 1.0f);
  // The margin is 1.0 * 10 and no side reaches 0, so the centre stays at 105, 202.5.
  const float expected_far[] = {90, 120, 190, 215, 30, 25, 105, 202.5f};
  const std::pair<const XrayBox*, const float*> checks[] = {
      {&plain, expected_plain}, {&grown, expected_grown}, {&far, expected_far}};
  for (const auto& check : checks) {
    const XrayBox& box = *check.first;
    // Must keep the order of the expected arrays: left, right, top, bottom, then size and centre.
    const float got[] = {box.left,  box.right,  box.top, box.bottom,
                         box.width, box.height, box.cx,  box.cy};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(got[i], check.second[i]) << i;
  }
  EXPECT_FLOAT_EQ(subfunc_xray::XrayBoxArea(plain), 800);
}

TEST(XrayBoxTest, OverlapMeasures) {
  struct Case {
    qvpipe_rect_s16_t a;
    qvpipe_rect_s16_t b;
    float iou;
    float cover;
  };
  // The first measure divides the shared area by the joint area, the second by the smaller box.
  // Nested boxes share 100 of 400, giving 0.25, and the inner one is covered fully in either
  // order. The half case shares 50 of 150, giving a third, and 50 of 100. Boxes without area give
  // 0 instead of a division by zero.
  const Case cases[] = {
      {XrayRect(0, 0, 20, 20), XrayRect(5, 5, 15, 15), 0.25f, 1},       // nested
      {XrayRect(5, 5, 15, 15), XrayRect(0, 0, 20, 20), 0.25f, 1},       // nested, other order
      {XrayRect(0, 0, 10, 10), XrayRect(5, 0, 15, 10), 1 / 3.f, 0.5f},  // half
      {XrayRect(0, 0, 10, 10), XrayRect(20, 0, 30, 10), 0, 0},          // apart
      {XrayRect(0, 0, 10, 10), XrayRect(10, 0, 20, 10), 0, 0},          // touching
      {XrayRect(4, 4, 4, 4), XrayRect(4, 4, 4, 4), 0, 0},               // no area
      {XrayRect(0, 0, 10, 10), XrayRect(3, 3, 3, 3), 0, 0},             // one without area
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.left << "," << c.b.left << "," << c.b.right);
    const auto a = subfunc_xray::XrayBoxFromRect(c.a);
    const auto b = subfunc_xray::XrayBoxFromRect(c.b);
    EXPECT_FLOAT_EQ(subfunc_xray::XrayBoxIoU(a, b), c.iou);
    EXPECT_FLOAT_EQ(subfunc_xray::XrayBoxCover(a, b), c.cover);
  }
}

TEST_F(XrayFilterTest, StreamRulesOfEveryFilter) {
  const char* keys[] = {"SUBFUNC_XRAY_OBJ_NMS", "SUBFUNC_XRAY_OBJ_MERGE", "SUBFUNC_XRAY_OBJ_FILTER",
                        kTypemapKey};
  const LogLine unsupported{"Error", "input_type_name not supported\n"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    ASSERT_NE(Make(key), nullptr);
    auto od = XrayOdRecord({XrayObject(XrayRect(0, 0, 4, 4), 1, 0.5f)}, 9);
    NewOutput();
    LoaderInput other;
    // One unknown ending refuses the frame even though the detection stream beside it is fine.
    other.Put("od_out", od).Put("seg_out", od);
    log_.Clear();
    EXPECT_EQ(Process(other), -2);
    EXPECT_EQ(Lines(), std::vector<LogLine>{unsupported});

    LoaderInput plain;
    plain.Put("od_out", od);
    // An output with another ending is refused as well, and with the same text, which speaks of
    // the input.
    output_["filter.oc_out"] = output_["filter.od_out"];
    log_.Clear();
    EXPECT_EQ(Process(plain), -2);
    EXPECT_EQ(Lines(), std::vector<LogLine>{unsupported});

    // Starts again with a fresh output, without the oc_out entry that had the last frame refused.
    qvpipe_output_od_t* out = NewOutput();
    qvpipe::OperatorDataMap undotted = plain.map();
    // The two records differ in service type and count, so the 9 and the 1 below show that the
    // dotted stream was read and the undotted one ignored.
    undotted["od_out"] = XrayOdRecord({}, 4);
    log_.Clear();
    EXPECT_EQ(func_->Process(undotted, output_), 0);
    EXPECT_EQ(out->service_type, 9);
    EXPECT_EQ(out->num, 1);
    EXPECT_TRUE(Lines().empty());
  }
}

TEST_F(XrayFilterTest, FrameWithoutItsDetectionRecordIsRefused) {
  for (const char* key : {"SUBFUNC_XRAY_OBJ_NMS", "SUBFUNC_XRAY_OBJ_FILTER", kTypemapKey}) {
    SCOPED_TRACE(key);
    ASSERT_NE(Make(key), nullptr);
    NewOutput();
    log_.Clear();
    EXPECT_EQ(Process(LoaderInput()), -2);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "no od_out input in the frame\n"}}));
    // A stream that is present but null gets a line naming it, unlike the absent stream above.
    LoaderInput null_record;
    null_record.Put("od_out", nullptr, "det");
    log_.Clear();
    EXPECT_EQ(Process(null_record), -2);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "input det.od_out has no record\n"}}));
    LoaderInput fine;
    fine.Put("od_out", XrayOdRecord({}));
    // The input is valid this time, so only the absent output can be the reason for the refusal.
    output_.clear();
    log_.Clear();
    EXPECT_EQ(Process(fine), -2);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "no od_out output record in the frame\n"}}));
  }
}

// One detection record in, one out: several of either are refused with the
// line naming them, whatever the order the maps visit them; a record under
// two names is one.
// The same names and records, visited in the orders that other bucket
// counts and insertion orders give: a refusal says the same in each.
TEST_F(XrayFilterTest, ARefusalSaysTheSameInEveryVisitOrder) {
  const std::shared_ptr<void> record = XrayOdRecord({XrayObject(XrayRect(0, 0, 1, 1), 1, 0.5f)});
  // In the first frame the null record is reported and the unknown ending is not. In the second
  // both records are null and the name that sorts first is the one given.
  const std::vector<std::vector<std::pair<std::string, std::shared_ptr<void>>>> frames = {
      {{"a.od_out", nullptr}, {"b.zzz", record}},
      {{"a.od_out", nullptr}, {"b.od_out", nullptr}},
  };
  for (const char* key : {kTypemapKey, "SUBFUNC_XRAY_HISTORY_OBJ_FILTER"}) {
    ASSERT_NE(Make(key), nullptr);
    NewOutput();
    for (const auto& frame : frames) {
      SCOPED_TRACE(testing::Message() << key << ", " << frame[1].first);
      std::set<std::string> orders;
      for (size_t buckets = 1; buckets <= 16; ++buckets) {
        for (const bool reversed : {false, true}) {
          // The bucket count and the insertion order together decide which entry the map visits
          // first.
          qvpipe::OperatorDataMap input(buckets);
          if (reversed) {
            input.insert(frame.rbegin(), frame.rend());
          } else {
            input.insert(frame.begin(), frame.end());
          }
          // Collects the name visited first, to show afterwards that the loop really covered both
          // orders.
          orders.insert(input.begin()->first);
          log_.Clear();
          EXPECT_EQ(func_->Process(input, output_), -2);
          EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "input a.od_out has no record\n"}}));
        }
      }
      EXPECT_EQ(orders.size(), 2u);  // both visit orders were tried
    }
  }
}

TEST_F(XrayFilterTest, SeveralDetectionRecordsAreRefused) {
  for (const char* key : {"SUBFUNC_XRAY_OBJ_NMS", "SUBFUNC_XRAY_OBJ_FILTER", kTypemapKey}) {
    SCOPED_TRACE(key);
    ASSERT_NE(Make(key), nullptr);
    qvpipe_output_od_t* out = NewOutput();
    // A mark that a refused frame must leave in place.
    out->service_type = 77;
    std::vector<std::shared_ptr<void>> records;
    for (int32_t i = 0; i < 3; ++i) {
      // The service types 10, 11 and 12 tell which record was read.
      records.push_back(XrayOdRecord({XrayObject(XrayRect(0, 0, 1, 1), 1, 0.5f)}, 10 + i));
    }
    for (const qvpipe::OperatorDataMap& input :
         InEveryVisitOrder({}, {"a.od_out", "b.od_out", "c.od_out"}, records)) {
      log_.Clear();
      EXPECT_EQ(func_->Process(input, output_), -2);
      EXPECT_EQ(out->service_type, 77);
      EXPECT_EQ(Lines(),
                (std::vector<LogLine>{{"Error",
                                       "streams a.od_out, b.od_out, c.od_out: only one od_out "
                                       "stream is read\n"}}));
    }
    // Streams are counted by record and not by name, so this frame has a single input and passes
    // on its service type of 11.
    const qvpipe::OperatorDataMap twice = {{"a.od_out", records[1]}, {"b.od_out", records[1]}};
    log_.Clear();
    EXPECT_EQ(func_->Process(twice, output_), 0);
    EXPECT_EQ(out->service_type, 11);
    EXPECT_TRUE(Lines().empty());

    // Keeps the earlier record alive, so that the map can hold two different output records under
    // two names.
    std::shared_ptr<void> first = output_["filter.od_out"];
    NewOutput();
    output_["a.od_out"] = first;
    log_.Clear();
    // The input is a single valid stream here, so the refusal comes from the outputs, whose names
    // are listed in sorted order.
    EXPECT_EQ(func_->Process({{"a.od_out", records[0]}}, output_), -2);
    EXPECT_EQ(Lines(),
              (std::vector<LogLine>{{"Error",
                                     "streams a.od_out, filter.od_out: only one od_out stream is "
                                     "read\n"}}));
  }
}

}  // namespace
}  // namespace subfunc_test
