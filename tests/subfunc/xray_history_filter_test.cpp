// The X-ray history filter: detections that repeat a same-type object of the
// host's history block (the picture's type-8 extension) are dropped.
#include "subfunc_xray/xray_history_filter.h"

#include <cstdio>
#include <string>
#include <vector>

#include "qv_test/xray_filter_inputs.h"
#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::HistoryBlock;
using qv_test::HistoryRecord;
using qv_test::LoaderInput;
using qv_test::XrayObject;
using qv_test::XrayOdRecord;

constexpr const char* kHistoryKey = "SUBFUNC_XRAY_HISTORY_OBJ_FILTER";

// Adds one helper that runs a picture and its detections through the filter and returns what is
// left, so that the tests can compare plain lists of types.
class XrayHistoryTest : public XrayFilterTest {
 protected:
  // The sub_types kept from `detections` with the picture's extension.
  std::vector<int32_t> KeptTypes(void* extension, std::vector<qvpipe_od_object_t> detections) {
    qvpipe_output_od_t* out = NewOutput();
    auto picture = qv_test::LoaderPicture(64, 64, 0);
    picture->extension = extension;
    LoaderInput input;
    input.Put("frame", picture);
    input.Put("od_out", XrayOdRecord(std::move(detections), 54));
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Process(input), 0);
    // The record type of the detections, 54, must come through to the output.
    EXPECT_EQ(out->service_type, 54);
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < out->num; ++i) kept.push_back(out->objects[i].sub_type);
    return kept;
  }
};

TEST_F(XrayHistoryTest, CoveredDetectionsOfTheSameTypeAreDropped) {
  ASSERT_NE(Make(kHistoryKey), nullptr);
  // Cover is measured against the detection and not the history box: a small detection deep inside
  // a large box counts as fully covered, although it fills little of that box.
  HistoryBlock history({{{HistoryRecord(5, XrayRect(0, 0, 40, 40))}}});
  // Type 5 inside the box (cover 1) dropped; type 6 at the same place kept;
  // type 5 half inside (cover exactly 0.5) kept.
  EXPECT_EQ(KeptTypes(&history.extension(), {XrayObject(XrayRect(10, 10, 20, 20), 5, 0.9f),
                                             XrayObject(XrayRect(10, 10, 20, 20), 6, 0.9f),
                                             XrayObject(XrayRect(30, 0, 50, 10), 5, 0.9f)}),
            (std::vector<int32_t>{6, 5}));
}

TEST_F(XrayHistoryTest, PicturesWithoutHistoryPassEverything) {
  ASSERT_NE(Make(kHistoryKey), nullptr);
  // Same box as in the test above but with extension type 2. The first detection lies inside it,
  // so its survival shows that the type is checked before the records are used.
  HistoryBlock other_type({{{HistoryRecord(5, XrayRect(0, 0, 40, 40))}}}, 2);
  const std::vector<qvpipe_od_object_t> detections = {XrayObject(XrayRect(10, 10, 20, 20), 5, 0.9f),
                                                      XrayObject(XrayRect(1, 1, 2, 2), 5, 0.9f)};
  EXPECT_EQ(KeptTypes(nullptr, detections), (std::vector<int32_t>{5, 5}));
  EXPECT_EQ(KeptTypes(&other_type.extension(), detections), (std::vector<int32_t>{5, 5}));
}

TEST_F(XrayHistoryTest, ConfiguredCoverThresholdApplies) {
  // The detection half covered at 0.5 is kept under the default threshold; 0.5 is more than 0.4,
  // so here it is dropped.
  ASSERT_NE(Make(kHistoryKey, R"({"cover_thresh": 0.4})"), nullptr);
  HistoryBlock history({{{HistoryRecord(5, XrayRect(0, 0, 40, 40))}}});
  EXPECT_EQ(KeptTypes(&history.extension(), {XrayObject(XrayRect(30, 0, 50, 10), 5, 0.9f)}),
            (std::vector<int32_t>{}));
}

TEST_F(XrayHistoryTest, RecordsAreWalkedInEntryListRecordOrder) {
  const XrayHistoryRecord a = HistoryRecord(1, XrayRect(0, 0, 1, 1));
  const XrayHistoryRecord b = HistoryRecord(2, XrayRect(0, 0, 1, 1));
  const XrayHistoryRecord c = HistoryRecord(3, XrayRect(0, 0, 1, 1));
  const XrayHistoryRecord d = HistoryRecord(4, XrayRect(0, 0, 1, 1));
  // The first entry has the lists {a, b} and {c}, the second an empty list and {d}. The empty list
  // adds nothing and must not end the walk before d.
  HistoryBlock history({{{a, b}, {c}}, {{}, {d}}});
  std::vector<const XrayHistoryRecord*> records;
  subfunc_xray::CollectXrayHistory(&history.extension(), &records);
  std::vector<int32_t> types;
  for (const XrayHistoryRecord* record : records) types.push_back(record->type);
  EXPECT_EQ(types, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(XrayHistoryTest, UntrustedCountsAreClampedAndNullsSkipped) {
  const XrayHistoryRecord a = HistoryRecord(1, XrayRect(0, 0, 1, 1));
  // Five lists with one record each. Of the three in the first entry one is set to null, leaving
  // two; the negative counts below silence the other two entries, so two records remain. The index
  // in list(4) runs across entries, which makes it the third entry's list.
  HistoryBlock history({{{a}, {a}, {a}}, {{a}}, {{a}}});
  // Past the 16 list pointers lies the next entry: a count above 16 must
  // not read it as lists.
  history.entry(0).list_num = 40;
  history.entry(0).lists[1] = nullptr;
  history.entry(1).list_num = -3;
  history.list(4).record_num = -1;
  std::vector<const XrayHistoryRecord*> records;
  subfunc_xray::CollectXrayHistory(&history.extension(), &records);
  EXPECT_EQ(records.size(), 2u);
  history.extension().entry_num = -1;
  // The vector still holds the two records of the previous call, so an empty result also shows
  // that collecting starts by clearing it.
  subfunc_xray::CollectXrayHistory(&history.extension(), &records);
  EXPECT_TRUE(records.empty());
  // A positive count with a null entry array must end in an empty result, not in a read through
  // the pointer.
  history.extension().entry_num = 1;
  history.extension().entries = nullptr;
  subfunc_xray::CollectXrayHistory(&history.extension(), &records);
  EXPECT_TRUE(records.empty());
}

// Builds the expected text with %p as well, because the way a pointer, and above all a null one,
// is printed depends on the C library.
std::string MissingLine(const void* frame, const void* detections) {
  char line[128];
  std::snprintf(line, sizeof(line), "image (%p) or od input (%p) is NULL!\n", frame, detections);
  return line;
}

TEST_F(XrayHistoryTest, MissingInputsFail) {
  ASSERT_NE(Make(kHistoryKey), nullptr);
  // The output is in place, so the -2 below can only come from the missing input.
  NewOutput();
  auto detections = XrayOdRecord({}, 54);
  // Each input leaves out one of the two required keys; the message prints both pointers, and the
  // null one tells which was missing.
  LoaderInput detections_only;
  detections_only.Put("od_out", detections);
  EXPECT_EQ(Process(detections_only), -2);
  auto frame = qv_test::LoaderPicture(8, 8, 0);
  LoaderInput frame_only;
  frame_only.Put("frame", frame);
  EXPECT_EQ(Process(frame_only), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", MissingLine(nullptr, detections.get())},
                                           {"Error", MissingLine(frame.get(), nullptr)}}));
}

}  // namespace
}  // namespace subfunc_test
