// Output printers: the name tables, the registry and its cache, and the
// JSON the built-in printers and the output-to-text function write. The
// registry is process-wide and never forgets: each test looks names up
// under full names of its own.
#include "qvai_alg_out.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qvai_alg_printers.h"
#include "qvai_test_fixture.h"
#include "qvai_version_check.h"
#include "records/qvpipe_object_sources.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

namespace qvai {
namespace {

int PrintsA(std::string& text, const void*) {
  text = R"({"printer": "a"})";
  return 1;
}
int PrintsB(std::string& text, const void*) {
  text = R"({"printer": "b"})";
  return 1;
}
int PrintsC(std::string& text, const void*) {
  text = R"({"printer": "c"})";
  return 1;
}
int PrinterFails(std::string& text, const void*) {
  text = R"({"half": )";
  return 0;
}
int PrinterNotJson(std::string& text, const void*) {
  text = "objects: 3";
  return 1;
}
// Keys out of order, an indented layout and a two-byte character.
int PrinterUnordered(std::string& text, const void*) {
  text = "{\n    \"b\": \"caf\xc3\xa9\",\n    \"a\": [1, 2]\n}";
  return 1;
}

class AlgOutTest : public qvai_test::QvaiLogTest {
 protected:
  void SetUp() override {
    QvaiLogTest::SetUp();
    ASSERT_TRUE(RegisterDefaultAlgOutStrFunc().ok());
    log().Clear();
  }
  static std::string ToStr(const std::string& full_name, const void* record) {
    std::string text = full_name;
    EXPECT_EQ(AlgOutToStr(text, record), 1);
    return text;
  }
  // The first record whose text starts with `prefix`, or "".
  std::string RecordStartingWith(const std::string& prefix) {
    for (const std::string& text : log().Texts()) {
      if (text.rfind(prefix, 0) == 0) return text;
    }
    return "";
  }
};

// A record of `size` zero bytes with `service_type` at `offset`.
std::vector<uint8_t> RecordWithServiceType(size_t size, size_t offset, int32_t service_type) {
  std::vector<uint8_t> record(size, 0);
  std::memcpy(record.data() + offset, &service_type, sizeof(service_type));
  return record;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Output names are lower-case words; each gives the type of its records.
// The "_out" streams of the naming rule make up 47 of the 75 names.
TEST(AlgOutNameTablesTest, OutputNamesFollowTheRuleOrAreListed) {
  EXPECT_EQ(OutputTypeNameMap.size(), 75u);
  size_t by_rule = 0;
  for (const auto& entry : OutputTypeNameMap) {
    const std::string& name = entry.first;
    const std::string& type = entry.second;
    SCOPED_TRACE(name);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos);
    if (type != "string") {
      EXPECT_TRUE(type.rfind("qvpipe_", 0) == 0 || type.rfind("qvivs_", 0) == 0) << type;
      EXPECT_TRUE(EndsWith(type, "_t") || EndsWith(type, "_s")) << type;
    }
    if (EndsWith(name, "_out") && type == "qvpipe_output_" + name.substr(0, name.size() - 4) + "_t")
      ++by_rule;
  }
  EXPECT_EQ(by_rule, 47u);
}

// Category ids 0..51 have one name each. The version check matches them
// with the "op_category" of the pipelines' operators, so the spellings the
// shipped pipelines use (and the odd ones of the table) must stand.
TEST(AlgOutNameTablesTest, CategoriesKeepTheirSpellingAndGainOperatorIoOnce) {
  EnsureOperatorIoCategory();
  EnsureOperatorIoCategory();
  ASSERT_EQ(OpCategoryNameMap.size(), 53u);
  std::set<std::string> names;
  for (int32_t id = 0; id < 52; ++id) {
    SCOPED_TRACE(id);
    ASSERT_EQ(OpCategoryNameMap.count(id), 1u);
    EXPECT_FALSE(OpCategoryNameMap.at(id).empty());
    names.insert(OpCategoryNameMap.at(id));
  }
  EXPECT_EQ(names.size(), 52u);
  EXPECT_EQ(OpCategoryNameMap.at(52), "operator_io");
  const std::pair<int32_t, const char*> spelt[] = {{0, "unknow"},
                                                   {1, "od"},
                                                   {2, "ot"},
                                                   {3, "oc"},
                                                   {4, "os"},
                                                   {6, "sp"},
                                                   {7, "tba"},
                                                   {8, "integration_op_pre_tarn"},
                                                   {10, "func_ocr"},
                                                   {18, "C3D"},
                                                   {48, "rsi_ector_dissolve"},
                                                   {51, "uav_calibrate"}};
  for (const auto& s : spelt) EXPECT_EQ(OpCategoryNameMap.at(s.first), s.second) << s.first;
}

// The outputs the library's own loaders and result fillers name, with the
// records they carry: the checked registration takes each, and a printer so
// registered prints that output of any algorithm. (Outputs with a default
// printer keep it: the registry never forgets, and other tests print them.)
TEST_F(AlgOutTest, TheOutputsTheLibraryNamesAreKnown) {
  struct Used {
    const char* name;
    const char* type;
    bool has_default_printer;
  };
  const Used used[] = {
      {"od_out", "qvpipe_output_od_t", true}, {"ot_out", "qvpipe_output_mot_fused_t", true},
      {"frame", "qvivs_pic_v2_t", true},      {"func_out", "qvpipe_output_func_ocr_t", false},
      {"frame_rect", "qvpipe_rect_t", false}, {"frame_improc", "qvivs_pic_v2_t", false},
      {"json_file", "string", false}};
  for (const Used& u : used) {
    SCOPED_TRACE(u.name);
    const auto found = OutputTypeNameMap.find(u.name);
    ASSERT_NE(found, OutputTypeNameMap.end());
    EXPECT_EQ(found->second, u.type);
    const std::string full_name = std::string("known_outputs.") + u.name;
    if (u.has_default_printer) {
      EXPECT_NE(GetAlgOutStrFunc(full_name, nullptr), nullptr);
      continue;
    }
    EXPECT_EQ(AlgOutRegFunc(u.name, 0, &PrintsC), 1);
    EXPECT_EQ(GetAlgOutStrFunc(full_name, nullptr), &PrintsC);
  }
}

TEST_F(AlgOutTest, CheckedRegistrationTakesOnlyKnownNamesAndRealPrinters) {
  struct Case {
    const char* name;
    AlgOutStrFunc printer;
    int want;
    const char* want_log;
  };
  const Case cases[] = {
      {"custom_out", &PrintsA, 0, " custom_out is invalid out name\n"},
      {"", &PrintsA, 0, "  is invalid out name\n"},
      {"rule_cfg", nullptr, 0, " rule_cfg print func is nullptr\n"},
      {"detect_result", nullptr, 0, " detect_result print func is nullptr\n"},
      {"audio", &PrintsA, 1, " audio register output print func\n"},
      {"frame_ais", &PrintsA, 1, " frame_ais register output print func\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log().Clear();
    EXPECT_EQ(AlgOutRegFunc(c.name, 3, c.printer), c.want);
    EXPECT_TRUE(Logged(c.want_log)) << log().AllText();
  }
  // The defaults come back for the names the test replaced.
  ASSERT_TRUE(RegisterDefaultAlgOutStrFunc().ok());
}

TEST_F(AlgOutTest, RegistrationLogsAndReplacesThePrinterOfItsPair) {
  EXPECT_EQ(RegisterAlgOutStrFunc("reg_only_out", 4, &PrintsA), 1);
  const std::string line =
      RecordStartingWith(" operator_type: reg_only_out  service_type: 4  func: ");
  EXPECT_FALSE(line.empty()) << log().AllText();
  EXPECT_EQ(RegisterAlgOutStrFunc("reg_only_out", 0, &PrintsB), 1);
  EXPECT_EQ(RegisterAlgOutStrFunc("reg_only_out", 0, &PrintsC), 1);
  EXPECT_EQ(GetAlgOutStrFunc("r1.reg_only_out", nullptr), &PrintsC);
}

TEST_F(AlgOutTest, AnOutputWithoutServiceTypeRegistersUnderZero) {
  EXPECT_EQ(AlgOutRegFunc("tu_out", 7, &PrintsB), 1);
  EXPECT_FALSE(RecordStartingWith(" operator_type: tu_out  service_type: 0  func: ").empty())
      << log().AllText();
  // Whatever the record holds.
  const std::vector<uint8_t> record = RecordWithServiceType(64, 20, 7);
  EXPECT_EQ(GetAlgOutStrFunc("cam9.tu_out", record.data()), &PrintsB);
}

TEST_F(AlgOutTest, TheServiceTypeIsReadAtItsOutputsOffset) {
  struct Case {
    const char* output;
    size_t offset;
  };
  const Case cases[] = {
      {"od_out", 44}, {"oc_out", 20}, {"os_out", 28}, {"ot_out", 32}, {"keypoint_out", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(RegisterAlgOutStrFunc(c.output, 77, &PrintsA), 1);
    const std::vector<uint8_t> at = RecordWithServiceType(128, c.offset, 77);
    EXPECT_EQ(GetAlgOutStrFunc(std::string("offset.") + c.output, at.data()), &PrintsA);
    // Four bytes on: not this output's service type.
    const std::vector<uint8_t> beside = RecordWithServiceType(128, c.offset + 4, 77);
    EXPECT_NE(GetAlgOutStrFunc(std::string("beside.") + c.output, beside.data()), &PrintsA);
  }
}

// The tracking record as producers make it holds the word the lookup reads.
TEST_F(AlgOutTest, TheTrackingRecordCarriesTheServiceTypeTheLookupReads) {
  auto record = std::make_unique<qvpipe_output_mot_fused_t>();
  std::memset(record.get(), 0, sizeof(*record));
  record->service_type = 78;
  EXPECT_EQ(RegisterAlgOutStrFunc("ot_out", 78, &PrintsA), 1);
  EXPECT_EQ(GetAlgOutStrFunc("tracks.ot_out", record.get()), &PrintsA);
}

TEST_F(AlgOutTest, TheExactServiceTypeWinsThenAnyThenNone) {
  RegisterAlgOutStrFunc("pick_exact", 0, &PrintsA);
  RegisterAlgOutStrFunc("pick_exact", kAnyServiceType, &PrintsB);
  RegisterAlgOutStrFunc("pick_any", kAnyServiceType, &PrintsB);
  RegisterAlgOutStrFunc("pick_any", 4, &PrintsC);
  RegisterAlgOutStrFunc("pick_none", 4, &PrintsC);
  struct Case {
    const char* full_name;
    AlgOutStrFunc want;
  };
  const Case cases[] = {{"n.pick_exact", &PrintsA},
                        {"n.pick_any", &PrintsB},
                        {"n.pick_none", nullptr},
                        {"n.pick_unregistered", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_name);
    EXPECT_EQ(GetAlgOutStrFunc(c.full_name, nullptr), c.want);
  }
}

// The first record under a full name fixes its printer.
TEST_F(AlgOutTest, TheFirstLookupOfAFullNameIsKept) {
  ASSERT_EQ(RegisterAlgOutStrFunc("od_out", 5, &PrintsA), 1);
  const std::vector<uint8_t> type5 = RecordWithServiceType(128, 44, 5);
  const std::vector<uint8_t> type3 = RecordWithServiceType(128, 44, 3);
  log().Clear();
  EXPECT_EQ(GetAlgOutStrFunc("cam1.od_out", type5.data()), &PrintsA);
  EXPECT_FALSE(RecordStartingWith(" get print output_name: cam1.od_out func: ").empty())
      << log().AllText();
  EXPECT_EQ(GetAlgOutStrFunc("cam1.od_out", type3.data()), &PrintsA);
  EXPECT_EQ(GetAlgOutStrFunc("cam2.od_out", type3.data()), &OdOutToStr);
  // A cached answer is not looked up (nor logged) again.
  log().Clear();
  EXPECT_EQ(GetAlgOutStrFunc("cam2.od_out", type5.data()), &OdOutToStr);
  EXPECT_TRUE(log().Texts().empty()) << log().AllText();

  // A printer that arrives after the first look-up of a name stays unused
  // for that name, including an answer of none.
  EXPECT_EQ(GetAlgOutStrFunc("late.md_out", nullptr), nullptr);
  ASSERT_EQ(AlgOutRegFunc("md_out", 0, &PrintsC), 1);
  EXPECT_EQ(GetAlgOutStrFunc("late.md_out", nullptr), nullptr);
  EXPECT_EQ(GetAlgOutStrFunc("later.md_out", nullptr), &PrintsC);
  EXPECT_EQ(GetAlgOutStrFunc("cam1.od_out", type3.data()), &PrintsA);
}

TEST_F(AlgOutTest, ANameWithoutADotIsItsOwnOutputPart) {
  qvpipe_output_oc_t oc{};
  EXPECT_EQ(GetAlgOutStrFunc("oc_out", &oc), &OcOutToStr);
  // Only the text after the last dot counts.
  EXPECT_EQ(GetAlgOutStrFunc("a.b.oc_out", &oc), &OcOutToStr);
  EXPECT_EQ(GetAlgOutStrFunc("oc_out.a", &oc), nullptr);
}

TEST_F(AlgOutTest, FailuresOfThePrinterBecomeErrorObjects) {
  RegisterAlgOutStrFunc("fails_out", kAnyServiceType, &PrinterFails);
  RegisterAlgOutStrFunc("not_json_out", kAnyServiceType, &PrinterNotJson);
  RegisterAlgOutStrFunc("unordered_out", kAnyServiceType, &PrinterUnordered);
  struct Case {
    const char* full_name;
    const char* want;
  };
  const Case cases[] = {
      {"e.nobody_out", R"({"error":"UnSupportedStructToString"})"},
      {"e.fails_out", R"({"error":"FailedStructToString"})"},
      {"e.not_json_out", R"({"error":"InvalidJson"})"},
      {"e.unordered_out", "{\"a\":[1,2],\"b\":\"caf\xc3\xa9\"}"},
      {"e.ot_out", R"({"error":"UnSupportedStructToString"})"},
      {"e.tba_out", R"({"error":"UnSupportedStructToString"})"},
      {"e.qvai_result", R"({"error":"UnSupportedStructToString"})"},
      {"e.detect_result", R"({"error":"UnSupportedStructToString"})"},
  };
  const std::vector<uint8_t> record(128, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_name);
    EXPECT_EQ(ToStr(c.full_name, record.data()), c.want);
  }
}

TEST_F(AlgOutTest, APictureGivesItsIndexAndImageFields) {
  qvvis_pic_v2_tag picture{};
  picture.width = 1920;
  picture.height = 1080;
  picture.stride = 2048;
  picture.color_space = 3;
  picture.uv_stride = 1024;
  picture.camera_id = 7;
  picture.rotate_flags = 2;
  picture.start_x = -4;
  picture.start_y = 12;
  picture.timestamp_low = 0xFFFFFFFEu;
  picture.timestamp_hight = 9;
  picture.fps = 25;
  picture.light = -3;
  picture.index = 41;
  EXPECT_EQ(ToStr("cam.frame", &picture),
            R"({"image_info":{"camera_id":7,"color_space":3,"fps":25,"height":1080,"light":-3,)"
            R"("rotate_flags":2,"start_x":-4,"start_y":12,"stride":2048,"timestamp_hight":9,)"
            R"("timestamp_low":-2,"uv_stride":1024,"width":1920},"index":41})");
}

TEST_F(AlgOutTest, ADetectionRecordListsItsObjects) {
  qvpipe_od_object_t objects[2] = {};
  objects[0].rect = {-1, 2, 300, 400};
  objects[0].confidence = 0.5f;
  objects[0].coarse_type = 3;
  objects[0].sub_type = -7;
  objects[1].rect = {10, 20, 30, 40};
  objects[1].confidence = 1.25f;
  objects[1].coarse_type = 1;
  objects[1].sub_type = 0;
  qvpipe_output_od_t od{};
  od.objects = objects;
  od.alg_name = 0xFFFFFFF0u;
  od.num = 2;
  od.metadata_type = 6;
  od.feat_count = 1;
  EXPECT_EQ(ToStr("det.od_out", &od),
            R"({"alg_name":4294967280,"feat_num":1,"metadata_type":6,"num":2,"objects":[)"
            R"({"coarse_type":3,"confidence":0.5,"rect":[[-1,2],[300,400]],"sub_type":-7},)"
            R"({"coarse_type":1,"confidence":1.25,"rect":[[10,20],[30,40]],"sub_type":0}],)"
            R"("service_type":0})");
  // The fields come from their own bytes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&od);
  uint32_t alg_name = 0;
  int32_t metadata_type = 0;
  std::memcpy(&alg_name, bytes + 24, 4);
  std::memcpy(&metadata_type, bytes + 56, 4);
  EXPECT_EQ(alg_name, 0xFFFFFFF0u);
  EXPECT_EQ(metadata_type, 6);

  qvpipe_output_od_t empty{};
  empty.alg_name = 12;
  empty.num = 0;
  empty.feat_count = 3;
  EXPECT_EQ(ToStr("empty.od_out", &empty),
            R"({"alg_name":12,"feat_num":3,"metadata_type":0,"num":0,"service_type":0})");
  // A count without an object array cannot be written.
  qvpipe_output_od_t broken{};
  broken.num = 1;
  EXPECT_EQ(ToStr("broken.od_out", &broken), R"({"error":"FailedStructToString"})");
}

TEST_F(AlgOutTest, AClassificationRecordListsItsObjects) {
  qvpipe_oc_object_t objects[1] = {};
  objects[0].rect = {5, 6, 7, -8};
  objects[0].attr_num = 4;
  qvpipe_output_oc_t oc{};
  oc.meta_attr = objects;
  oc.obj_num = 1;
  oc.service_type = 0;
  EXPECT_EQ(ToStr("cls.oc_out", &oc),
            R"({"meta_attr":[{"attr_num":4,"rect":[[5,6],[7,-8]]}],"obj_num":1,"service_type":0})");
  qvpipe_output_oc_t none{};
  EXPECT_EQ(ToStr("cls_none.oc_out", &none), R"({"obj_num":0,"service_type":0})");
}

}  // namespace
}  // namespace qvai
