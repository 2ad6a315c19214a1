// The X-ray type filter (thresholds per type from command 4008) and the
// type map (detector class to alarm type code).
#include <vector>

#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::LoaderInput;
using qv_test::XrayFrameInfoParam;
using qv_test::XrayObject;
using qv_test::XrayOdRecord;

constexpr const char* kFilterKey = "SUBFUNC_XRAY_OBJ_FILTER";

// The sub_type and confidence of each output object.
std::vector<std::pair<int32_t, float>> Kept(const qvpipe_output_od_t* out) {
  std::vector<std::pair<int32_t, float>> kept;
  for (int32_t i = 0; i < out->num; ++i) {
    kept.push_back({out->objects[i].sub_type, out->objects[i].confidence});
  }
  return kept;
}

class XrayTypeFilterTest : public XrayFilterTest {
 protected:
  // Two objects of type 301 sit on either side of 0.60, so a threshold of 60 splits them, while
  // 302 and 303 score high enough that only their type can drop them. The 7 is the service type
  // Run expects back.
  std::shared_ptr<qvpipe_output_od_t> Mixed() {
    return XrayOdRecord(
        {XrayObject(XrayRect(0, 0, 5, 5), 301, 0.6f), XrayObject(XrayRect(1, 0, 5, 5), 301, 0.59f),
         XrayObject(XrayRect(2, 0, 5, 5), 302, 0.9f), XrayObject(XrayRect(3, 0, 5, 5), 303, 1.0f)},
        7);
  }
  // Each call makes a fresh output and record but keeps func_, so thresholds sent earlier still
  // apply.
  std::vector<std::pair<int32_t, float>> Run() {
    qvpipe_output_od_t* out = NewOutput(0x5a);
    LoaderInput input;
    input.Put("od_out", Mixed());
    EXPECT_EQ(Process(input), 0);
    EXPECT_EQ(out->service_type, 7);
    return Kept(out);
  }
  // Pairs are {threshold in percent, type}, the reverse of the {type, confidence} order that Kept
  // returns.
  void Send(const std::vector<std::pair<int32_t, int32_t>>& thresholds) {
    XrayFrameInfoParam param(thresholds);
    EXPECT_EQ(func_->Control(4008, &param.info), 0);
  }
};

TEST_F(XrayTypeFilterTest, EveryObjectPassesBeforeAnyTypeIsEnabled) {
  ASSERT_NE(Make(kFilterKey), nullptr);
  EXPECT_EQ(Run(), (std::vector<std::pair<int32_t, float>>{
                       {301, 0.6f}, {301, 0.59f}, {302, 0.9f}, {303, 1.0f}}));
}

TEST_F(XrayTypeFilterTest, EnabledTypesKeepObjectsThatReachTheirThreshold) {
  ASSERT_NE(Make(kFilterKey), nullptr);
  Send({{60, 301}});
  // Once one type is enabled, types without a threshold are dropped, even 303 at 1.0. The
  // comparison includes the threshold: 0.6 passes at 60, 0.59 does not.
  EXPECT_EQ(Run(), (std::vector<std::pair<int32_t, float>>{{301, 0.6f}}));
  // A later list adds to the types already enabled.
  Send({{50, 302}});
  EXPECT_EQ(Run(), (std::vector<std::pair<int32_t, float>>{{301, 0.6f}, {302, 0.9f}}));
}

TEST_F(XrayTypeFilterTest, AnyCommandReappliesTheHeldList) {
  ASSERT_NE(Make(kFilterKey), nullptr);
  XrayFrameInfoParam param({{95, 302}});
  ASSERT_EQ(func_->Control(4008, &param.info), 0);
  // The held copy changes only through the filter's own buffer.
  auto* base = static_cast<subfunc_xray::SubfuncXrayBase*>(func_.get());
  // This edits the held list, not the thresholds in use, so the next Run still drops 302: 0.9 is
  // below 95.
  const_cast<XrayTypeRecord*>(base->frame_info().type_records)[0].threshold = 80;
  EXPECT_EQ(Run(), (std::vector<std::pair<int32_t, float>>{}));
  // Command 15 brings no list of its own, yet it puts the edited 80 into effect, and 0.9 then
  // passes.
  EXPECT_EQ(func_->Control(15, nullptr), 0);
  EXPECT_EQ(Run(), (std::vector<std::pair<int32_t, float>>{{302, 0.9f}}));
}

TEST_F(XrayTypeFilterTest, OutputStopsAtCapacityWithOneWarning) {
  SetLevel(ALG_LOG_WARNING);
  // No type is enabled, so all four objects pass the filter and only the capacity of 2 limits the
  // output, keeping the first two in input order.
  ASSERT_NE(Make(kFilterKey, R"({"max_obj_num": 2})"), nullptr);
  for (int frame = 0; frame < 2; ++frame) {
    // Clearing per frame shows that the warning returns on every frame, once for the two objects
    // dropped.
    log_.Clear();
    EXPECT_EQ(Run(), (std::vector<std::pair<int32_t, float>>{{301, 0.6f}, {301, 0.59f}}));
    EXPECT_EQ(
        Lines(),
        (std::vector<LogLine>{{"Warning", "output holds 2 objects, further objects dropped\n"}}));
  }
}

TEST_F(XrayFilterTest, TypeMapGivesAlarmCodesAndZeroForUnknownClasses) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(Make("SUBFUNC_XRAY_OBJ_TYPEMAP"), nullptr);
  struct Case {
    int32_t type;
    int32_t code;
  };
  // Code 0 marks a class expected to be missing from the map. The 20 cases fill max_obj_num below
  // exactly, so a new case needs both that limit and the expected count raised.
  const Case cases[] = {{1, 0x0410},   {17, 0x0400},  {100, 0x4100}, {119, 0x4176}, {118, 0},
                        {214, 0x4414}, {301, 0x2120}, {415, 0x226B}, {507, 0x4390}, {617, 0},
                        {620, 0x4174}, {710, 0x2346}, {832, 0},      {833, 0},      {836, 0x0261},
                        {915, 0x0161}, {916, 0x0162}, {0, 0},        {18, 0},       {917, 0}};
  std::vector<qvpipe_od_object_t> objects;
  std::vector<LogLine> warnings;
  for (const Case& c : cases) {
    objects.push_back(XrayObject(XrayRect(0, 0, 4, 4), c.type, 0.5f));
    // The size is read after the push, so ids run from 1 to 20 and reveal any reordering.
    objects.back().detect_id = static_cast<int32_t>(objects.size());
    if (c.code == 0) {
      warnings.push_back(
          {"Warning", "get unknown type " + std::to_string(c.type) + ", set as unknown type!\n"});
    }
  }
  ASSERT_NE(Make("SUBFUNC_XRAY_OBJ_TYPEMAP", R"({"max_obj_num": 20})"), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  LoaderInput input;
  input.Put("od_out", XrayOdRecord(objects, 3));
  // Drops whatever the two Make calls logged, leaving only the warnings from Process to compare.
  log_.Clear();
  ASSERT_EQ(Process(input), 0);
  // Must stop the test on a mismatch, since the loop indexes cases by out->num.
  ASSERT_EQ(out->num, 20);
  EXPECT_EQ(out->service_type, 3);
  for (int32_t i = 0; i < out->num; ++i) {
    EXPECT_EQ(out->objects[i].sub_type, cases[i].code) << cases[i].type;
    EXPECT_EQ(out->objects[i].detect_id, i + 1);
  }
  EXPECT_EQ(Lines(), warnings);
  EXPECT_EQ(subfunc_xray::XrayTypeCodeMap().size(), 181u);
}

}  // namespace
}  // namespace subfunc_test
