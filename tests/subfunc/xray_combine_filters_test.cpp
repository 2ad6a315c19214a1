// The X-ray filters that combine two results of a frame: the main-body
// filter (reference and result lists told apart by service) and the
// classification filter in its positive and negative modes.
#include <vector>

#include "qv_test/xray_filter_inputs.h"
#include "subfunc_xray/xray_result_filters.h"
#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::LoaderInput;
using qv_test::TopNEntry;
using qv_test::TopNObjectSpec;
using qv_test::TopNRecord;
using qv_test::XrayObject;
using qv_test::XrayOdRecord;

constexpr const char* kMainbodyKey = "SUBFUNC_XRAY_MAINBODY_RES_FILTER";
constexpr const char* kFcKey = "SUBFUNC_XRAY_FC_RES_FILTER";

// Lists the left edges in output order, so one comparison checks the number of objects, their
// order and, where the edges differ, which ones they are.
std::vector<int16_t> Lefts(const qvpipe_output_od_t* out) {
  std::vector<int16_t> lefts;
  for (int32_t i = 0; i < out->num; ++i) lefts.push_back(out->objects[i].rect.left);
  return lefts;
}

using XrayMainbodyTest = XrayFilterTest;

TEST_F(XrayMainbodyTest, ResultsOverlappingAReferenceAboveTheThresholdAreDropped) {
  ASSERT_NE(Make(kMainbodyKey, R"({"iou_threshold": 0.5})"), nullptr);
  qvpipe_output_od_t* out = NewOutput(0x5a);
  LoaderInput input;
  // Both lists go in under "od_out". Service 52 marks the reference and 54 the results to be
  // filtered.
  input.Put("od_out", XrayOdRecord({XrayObject(XrayRect(0, 0, 10, 10), 1, 0.9f)}, 52), "main");
  // Equal box (IoU 1) dropped; half-overlap of equal boxes (IoU 1/3) kept;
  // 0..10 against 0..20 wide and equal height: IoU exactly 0.5, kept.
  input.Put("od_out",
            XrayOdRecord({XrayObject(XrayRect(0, 0, 10, 10), 5, 0.7f),
                          XrayObject(XrayRect(5, 0, 15, 10), 6, 0.7f),
                          XrayObject(XrayRect(0, 0, 20, 10), 7, 0.7f)},
                         54),
            "items");
  EXPECT_EQ(Process(input), 0);
  EXPECT_EQ(Lefts(out), (std::vector<int16_t>{5, 0}));
  // Two inputs have left edge 0, so the edge alone does not tell which one was kept. Type 7 is the
  // wide box: 100 shared out of 200 covered is 0.5, which is not above the threshold.
  EXPECT_EQ(out->objects[1].sub_type, 7);
  EXPECT_EQ(out->service_type, 54);
}

TEST_F(XrayMainbodyTest, NoReferenceObjectsCopiesEveryResultWithTheDefaultThreshold) {
  // The cast gives access to iou_threshold(). A null result from Make stays null through it, so
  // the check that follows still works.
  auto* filter = static_cast<subfunc_xray::SubfuncXrayMainbodyResFilter*>(Make(kMainbodyKey));
  ASSERT_NE(filter, nullptr);
  EXPECT_FLOAT_EQ(filter->iou_threshold(), 0.5f);
  qvpipe_output_od_t* out = NewOutput();
  LoaderInput input;
  input.Put("od_out", XrayOdRecord({}, 52), "main");
  input.Put("od_out",
            XrayOdRecord({XrayObject(XrayRect(1, 0, 10, 10), 5, 0.7f),
                          XrayObject(XrayRect(2, 0, 10, 10), 6, 0.7f)},
                         54),
            "items");
  EXPECT_EQ(Process(input), 0);
  EXPECT_EQ(Lefts(out), (std::vector<int16_t>{1, 2}));
}

TEST_F(XrayMainbodyTest, OtherServicesAndMissingListsFail) {
  ASSERT_NE(Make(kMainbodyKey), nullptr);
  NewOutput();
  LoaderInput other;
  other.Put("od_out", XrayOdRecord({}, 53), "main");
  // A service other than 52 or 54 gives the same -2 as a missing list, so only the log line tells
  // the two apart.
  EXPECT_EQ(Process(other), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "input od service(53) is not supported!"}}));
  // Without this the message about service 53 would still be counted when the second failure's
  // lines are checked.
  log_.Clear();
  LoaderInput results_only;
  results_only.Put("od_out", XrayOdRecord({}, 54), "items");
  EXPECT_EQ(Process(results_only), -2);
  EXPECT_EQ(Lines().size(), 1u);
}

class XrayFcTest : public XrayFilterTest {
 protected:
  // Builds the detection that a classification refers to. The distinct left edge identifies it in
  // the output, and zero for both types means that it has not been typed yet.
  static qvpipe_od_object_t Source(int16_t left, int32_t coarse = 0, int32_t sub = 0) {
    qvpipe_od_object_t source = XrayObject(XrayRect(left, 0, 20, 20), sub, 0.5f);
    // XrayObject takes only the sub type and the confidence, so the coarse type has to be set
    // afterwards.
    source.coarse_type = coarse;
    return source;
  }
};

TEST_F(XrayFcTest, PositiveEntriesBecomeDetections) {
  ASSERT_NE(Make(kFcKey), nullptr);
  qvpipe_output_od_t* out = NewOutput(0x5a);
  LoaderInput input;
  // The last argument of TopNEntry decides: 2 is positive and 3 negative. For the first source the
  // filter passes over the 3 and takes the first 2, although a later positive entry scores 99
  // against 87.5.
  input.Put(
      "oc_out",
      TopNRecord({
          {Source(1),
           {TopNEntry(9, 9, 10, 3), TopNEntry(70000, 12, 87.5f, 2), TopNEntry(80000, 13, 99, 2)}},
          {Source(2, 4, 0), {TopNEntry(70000, 14, 50, 2)}},  // typed upstream
          {Source(3, 0, 8), {TopNEntry(70000, 14, 50, 2)}},  // typed upstream
          {Source(4), {TopNEntry(5, 15, 25, 2)}},
          {Source(5), {TopNEntry(70000, 16, 50, 3)}},  // no positive entry
      }));
  EXPECT_EQ(Process(input), 0);
  // Two of five sources remain: the second and third already carry a type and the fifth has only a
  // negative entry.
  ASSERT_EQ(out->num, 2);
  EXPECT_EQ(out->service_type, 54);
  EXPECT_EQ(out->objects[0].rect.left, 1);
  EXPECT_EQ(out->objects[0].coarse_type, 70000);
  EXPECT_EQ(out->objects[0].sub_type, 12);
  // Entry scores run to 100 and detection confidences to 1, so 87.5 becomes 0.875.
  EXPECT_FLOAT_EQ(out->objects[0].confidence, 0.875f);
  EXPECT_EQ(out->objects[1].rect.left, 4);
  // The first entry value is not always copied: 70000 came through unchanged above, but 5 comes
  // out as 43.
  EXPECT_EQ(out->objects[1].coarse_type, 43);
  EXPECT_EQ(out->objects[1].sub_type, 15);
  // Fields the filter does not name keep what the pooled record held.
  EXPECT_EQ(out->objects[1].detect_id, 0x5a5a5a5a);
}

TEST_F(XrayFcTest, MalformedClassificationsFailKeepingWhatWasWritten) {
  ASSERT_NE(Make(kFcKey), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(qvpipe_oc_object_t*);
    const char* line;
  };
  const Case cases[] = {
      {"two attributes", [](qvpipe_oc_object_t* o) { o->attr_num = 2; }, "attr_num is not 1!\n"},
      {"other label",
       [](qvpipe_oc_object_t* o) {
         static_cast<qvpipe_attr_custom_t*>(o->attr_array[0])->label = 132;
       },
       "attr->label is not QVPIPE_ATTR_QBIC_TOPN_OBJ!\n"},
      {"null attribute", [](qvpipe_oc_object_t* o) { o->attr_array[0] = nullptr; },
       "attribute of classification object 1 is NULL!\n"},
      {"null list",
       [](qvpipe_oc_object_t* o) {
         static_cast<qvpipe_attr_custom_t*>(o->attr_array[0])->payload = nullptr;
       },
       "top-N list of classification object 1 is NULL!\n"},
      {"null source", [](qvpipe_oc_object_t* o) { o->source_info = nullptr; },
       "source of classification object 1 is NULL!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since spoil() changes the record in place and the damage would
    // otherwise add up.
    auto fresh = TopNRecord(
        {{Source(1), {TopNEntry(70000, 12, 80, 2)}}, {Source(2), {TopNEntry(70000, 12, 80, 2)}}});
    // Only the second object is damaged, so the first has already been written when the filter
    // fails. The log lines count from 0 and therefore name object 1.
    c.spoil(&fresh->meta_attr[1]);
    LoaderInput spoiled;
    spoiled.Put("oc_out", fresh);
    log_.Clear();
    EXPECT_EQ(Process(spoiled), -1);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", c.line}}));
    // One output record serves each case, so a count of 1 also shows that detections from earlier
    // calls do not pile up.
    ASSERT_EQ(out->num, 1);
    EXPECT_EQ(out->objects[0].rect.left, 1);
  }
}

TEST_F(XrayFcTest, NegativeEntriesRemoveTheFirstDetectionOfTheirRectangle) {
  ASSERT_NE(Make(kFcKey, R"({"is_neg_res": 1})"), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  LoaderInput input;
  input.Put("od_out", XrayOdRecord({XrayObject(XrayRect(1, 0, 20, 20), 1, 0.5f),
                                    XrayObject(XrayRect(2, 0, 20, 20), 2, 0.5f),
                                    XrayObject(XrayRect(1, 0, 20, 20), 3, 0.5f),
                                    XrayObject(XrayRect(4, 0, 20, 20), 4, 0.5f)},
                                   54));
  // The first source is removed although its positive entry comes first: one negative entry
  // anywhere in this list is enough. Its rectangle matches detections 0 and 2, and only detection
  // 0 goes.
  input.Put("oc_out", TopNRecord({{Source(1), {TopNEntry(0, 0, 0, 2), TopNEntry(0, 0, 0, 3)}},
                                  {Source(2), {TopNEntry(0, 0, 0, 2)}},     // positive only
                                  {Source(9), {TopNEntry(0, 0, 0, 3)}}}));  // no match
  EXPECT_EQ(Process(input), 0);
  // The detections came in under service 54 and leave under 52, whereas the positive mode reports
  // 54.
  EXPECT_EQ(out->service_type, 52);
  std::vector<int32_t> types;
  for (int32_t i = 0; i < out->num; ++i) types.push_back(out->objects[i].sub_type);
  // The last object moved into the removed one's place; the second equal
  // rectangle stays.
  EXPECT_EQ(types, (std::vector<int32_t>{4, 2, 3}));
}

TEST_F(XrayFcTest, MissingInputsFail) {
  ASSERT_NE(Make(kFcKey, R"({"is_neg_res": 1})"), nullptr);
  NewOutput();
  LoaderInput classes_only;
  // An empty top-N list still counts as present, so the failure here comes from the absent
  // detections alone.
  classes_only.Put("oc_out", TopNRecord({}));
  EXPECT_EQ(Process(classes_only), -2);
  // Switches to a filter in positive mode, which needs a new output record as well.
  ASSERT_NE(Make(kFcKey), nullptr);
  NewOutput();
  LoaderInput detections_only;
  detections_only.Put("od_out", XrayOdRecord({}, 54));
  EXPECT_EQ(Process(detections_only), -2);
  // The positive mode needs no detections, so the input that failed above now succeeds with
  // nothing to write.
  EXPECT_EQ(Process(classes_only), 0);
  LoaderInput other;
  other.Put("frame", XrayOdRecord({}, 54));
  EXPECT_EQ(Process(other), -2);
}

}  // namespace
}  // namespace subfunc_test
