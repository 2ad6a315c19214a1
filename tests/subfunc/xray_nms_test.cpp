// The X-ray suppression and joining filter: cover merging, suppression,
// compaction and joined objects, configured by groups of types.
#include <sstream>
#include <vector>

#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::LoaderInput;
using qv_test::XrayObject;
using qv_test::XrayOdRecord;

// Drives the suppression filter mostly from a table: each row holds a JSON configuration, the
// objects put in and the objects wanted back. The parameterised test turns the input rows into a
// detection record, runs Process, turns the output back into NmsObject rows and compares both
// lists as text through Describe. Separate tests cover a full output record and a configuration
// that does not parse. The order of the rows matters, both for ties in the input and for the
// positions in the output.
constexpr const char* kNmsKey = "SUBFUNC_XRAY_OBJ_NMS";

struct NmsObject {
  qvpipe_rect_s16_t rect;
  int32_t type;
  float confidence;
  // Not handed to the filter for input rows. In wanted rows, 0 marks an object that came from the
  // input and 43 one added by a joint item.
  int32_t coarse = 0;
};

// Gives text such as "[0,0,55,10 t5 c0.6 k0] " for each object, so a single comparison covers the
// whole list and a failure prints both lists. Confidences appear with the stream's six significant
// digits, so smaller float differences do not count.
std::string Describe(const std::vector<NmsObject>& objects) {
  std::ostringstream text;
  for (const NmsObject& o : objects) {
    text << "[" << o.rect.left << "," << o.rect.top << "," << o.rect.right << "," << o.rect.bottom
         << " t" << o.type << " c" << o.confidence << " k" << o.coarse << "] ";
  }
  return text.str();
}

// The rows sit on the edges of the rules. Boxes of IoU 0.6 lose one at threshold 0.5 but both stay
// at 0.6, so the overlap has to exceed the threshold. For covering, (0,0,50,10) and (5,0,55,10)
// share 450 of 500, or 0.9, which is above 0.8; the earlier one grows to (0,0,55,10) and takes the
// higher confidence 0.6. For joining, a partner 20 to the right of a box 20 wide is taken, while
// one 80 away is not.
struct NmsCase {
  const char* name;
  const char* params;
  std::vector<NmsObject> in;
  std::vector<NmsObject> out;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name with a failure;
// without it the raw bytes of the struct would be shown.
void PrintTo(const NmsCase& c, std::ostream* out) { *out << c.name; }

// Two boxes of IoU 0.6: (0,0,80,10) and (20,0,100,10) share 60 of 100.
const NmsCase kNmsCases[] = {
    {"no configuration: renumbered, emptied objects compacted",
     "{}",
     {{XrayRect(0, 0, 5, 5), 7, 0.5f},
      {XrayRect(1, 0, 5, 5), 0, 0.5f},
      {XrayRect(2, 0, 5, 5), 7, 0},
      {XrayRect(3, 0, 5, 5), 8, 0.4f},
      {XrayRect(4, 0, 5, 5), 9, 0.3f},
      {XrayRect(5, 0, 5, 5), 6, 0}},
     {{XrayRect(0, 0, 5, 5), 7, 0.5f},
      {XrayRect(4, 0, 5, 5), 9, 0.3f},
      {XrayRect(3, 0, 5, 5), 8, 0.4f}}},
    {"suppression drops the lower confidence",
     R"({"nms_thr": [[[5], 0.5]]})",
     {{XrayRect(0, 0, 80, 10), 5, 0.6f}, {XrayRect(20, 0, 100, 10), 5, 0.9f}},
     {{XrayRect(20, 0, 100, 10), 5, 0.9f}}},
    {"suppression on a tie drops the later",
     R"({"nms_thr": [[[4, 5], 0.5]]})",
     {{XrayRect(0, 0, 80, 10), 4, 0.7f}, {XrayRect(20, 0, 100, 10), 5, 0.7f}},
     {{XrayRect(0, 0, 80, 10), 4, 0.7f}}},
    {"suppression leaves other types and lower overlaps",
     R"({"nms_thr": [[[5], 0.6]]})",
     {{XrayRect(0, 0, 80, 10), 5, 0.6f},
      {XrayRect(20, 0, 100, 10), 5, 0.9f},
      {XrayRect(0, 0, 80, 10), 6, 0.1f}},
     {{XrayRect(0, 0, 80, 10), 5, 0.6f},
      {XrayRect(20, 0, 100, 10), 5, 0.9f},
      {XrayRect(0, 0, 80, 10), 6, 0.1f}}},
    {"an integer threshold is skipped",
     R"({"nms_thr": [[[5], 1], [5, 0.5], [[5]]], "cover_thr": [[[5], 0]]})",
     {{XrayRect(0, 0, 80, 10), 5, 0.6f}, {XrayRect(20, 0, 100, 10), 5, 0.9f}},
     {{XrayRect(0, 0, 80, 10), 5, 0.6f}, {XrayRect(20, 0, 100, 10), 5, 0.9f}}},
    {"a covered box is absorbed by the larger one",
     R"({"cover_thr": [[[5], 0.8]]})",
     {{XrayRect(10, 10, 20, 20), 5, 0.9f}, {XrayRect(0, 0, 50, 50), 5, 0.3f}},
     {{XrayRect(0, 0, 50, 50), 5, 0.9f}}},
    {"equal areas: the earlier absorbs and keeps the union",
     R"({"cover_thr": [[[5], 0.8]]})",
     {{XrayRect(0, 0, 50, 10), 5, 0.2f},
      {XrayRect(5, 0, 55, 10), 5, 0.6f},
      {XrayRect(0, 0, 9, 9), 6, 0.1f}},
     {{XrayRect(0, 0, 55, 10), 5, 0.6f}, {XrayRect(0, 0, 9, 9), 6, 0.1f}}},
    {"the scan goes on with the first box after it was absorbed",
     R"({"cover_thr": [[[5], 0.8]]})",
     {{XrayRect(10, 10, 20, 20), 5, 0.9f},
      {XrayRect(0, 0, 50, 50), 5, 0.3f},
      {XrayRect(12, 12, 18, 18), 5, 0.4f}},
     {{XrayRect(0, 0, 50, 50), 5, 0.9f}}},
    {"a joint item adds an object over both",
     R"({"joint_item": [[[[10], [20]], 99], [[[10]], 98], [[10], 97]]})",
     {{XrayRect(100, 100, 120, 110), 10, 0.8f}, {XrayRect(140, 100, 150, 130), 20, 0.3f}},
     {{XrayRect(100, 100, 120, 110), 10, 0.8f},
      {XrayRect(140, 100, 150, 130), 20, 0.3f},
      {XrayRect(100, 100, 150, 130), 99, 0.8f, 43}}},
    {"a partner out of the grown box is not joined",
     R"({"joint_item": [[[[10], [20]], 99]]})",
     {{XrayRect(100, 100, 120, 110), 10, 0.8f}, {XrayRect(200, 100, 210, 130), 20, 0.3f}},
     {{XrayRect(100, 100, 120, 110), 10, 0.8f}, {XrayRect(200, 100, 210, 130), 20, 0.3f}}},
    {"an added object takes part in later items",
     R"({"joint_item": [[[[10], [20]], 99], [[[99], [30]], 77]]})",
     {{XrayRect(100, 100, 120, 110), 10, 0.8f},
      {XrayRect(140, 100, 150, 130), 20, 0.3f},
      {XrayRect(150, 120, 160, 125), 30, 0.5f}},
     {{XrayRect(100, 100, 120, 110), 10, 0.8f},
      {XrayRect(140, 100, 150, 130), 20, 0.3f},
      {XrayRect(150, 120, 160, 125), 30, 0.5f},
      {XrayRect(100, 100, 150, 130), 99, 0.8f, 43},
      {XrayRect(100, 100, 160, 130), 77, 0.8f, 43}}},
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class XrayNmsTest : public XrayFilterTest, public ::testing::WithParamInterface<NmsCase> {};

TEST_P(XrayNmsTest, CleansTheFrame) {
  const NmsCase& c = GetParam();
  ASSERT_NE(Make(kNmsKey, c.params), nullptr);
  // Zero is wanted for rows with malformed items too: the integer threshold 1 is skipped, and the
  // configuration as a whole is still accepted.
  EXPECT_EQ(config_result_, 0);
  qvpipe_output_od_t* out = NewOutput();
  std::vector<qvpipe_od_object_t> objects;
  for (const NmsObject& o : c.in) objects.push_back(XrayObject(o.rect, o.type, o.confidence));
  LoaderInput input;
  input.Put("od_out", XrayOdRecord(objects, 21));
  ASSERT_EQ(Process(input), 0);
  EXPECT_EQ(out->service_type, 21);
  std::vector<NmsObject> got;
  for (int32_t i = 0; i < out->num; ++i) {
    const qvpipe_od_object_t& o = out->objects[i];
    // Numbers follow the final positions, after removal and joining, not the places in the input.
    EXPECT_EQ(o.detect_id, i);
    got.push_back({o.rect, o.sub_type, o.confidence, o.coarse_type});
  }
  // Positions count as well. In the first row the objects at 1, 2 and 5 have type 0 or confidence
  // 0; the gaps at 1 and 2 are filled from the end by objects 4 and 3, which gives the order 0, 4,
  // 3.
  EXPECT_EQ(Describe(got), Describe(c.out));
}

INSTANTIATE_TEST_SUITE_P(Cases, XrayNmsTest, ::testing::ValuesIn(kNmsCases),
                         [](const ::testing::TestParamInfo<NmsCase>& info) {
                           // Test names may hold only letters, digits and underscores, and the row
                           // names contain spaces and colons, so the index is used.
                           return "Case" + std::to_string(info.index);
                         });

TEST_F(XrayFilterTest, NmsAddsNothingAtCapacityAndCutsLongInputs) {
  SetLevel(ALG_LOG_WARNING);
  // The limit equals the two boxes that would be joined: they fit the record, but the object 99
  // made from them does not.
  ASSERT_NE(Make(kNmsKey, R"({"max_obj_num": 2, "joint_item": [[[[10], [20]], 99]]})"), nullptr);
  qvpipe_output_od_t* out = NewOutput();
  LoaderInput input;
  input.Put("od_out", XrayOdRecord({XrayObject(XrayRect(100, 100, 120, 110), 10, 0.8f),
                                    XrayObject(XrayRect(140, 100, 150, 130), 20, 0.3f),
                                    XrayObject(XrayRect(0, 0, 9, 9), 20, 0.3f)}));
  ASSERT_EQ(Process(input), 0);
  EXPECT_EQ(out->num, 2);
  EXPECT_EQ(out->objects[0].sub_type, 10);
  EXPECT_EQ(out->objects[1].sub_type, 20);
  // The warnings come in the order of the work: the third input object is cut while reading, then
  // the joined object is refused. Neither makes Process fail.
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "output holds 2 objects, further objects dropped\n"},
                                  {"Warning", "output holds 2 objects, joined object dropped\n"}}));
}

TEST_F(XrayFilterTest, NmsConfigThatIsNotJsonIsRefused) {
  ASSERT_NE(Make(kNmsKey), nullptr);
  // Removes what Make may have logged, so the comparison below sees the refused text alone.
  log_.Clear();
  EXPECT_EQ(func_->ReadConfig("[nms"), -12003);
  // One ReadConfig call reports the same text twice, so two equal lines are wanted.
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", " parse json [nms error\n"},
                                           {"Error", " parse json [nms error\n"}}));
}

}  // namespace
}  // namespace subfunc_test
