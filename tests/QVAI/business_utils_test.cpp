/*
 * Checks how BusinessUtils ties host camera ids, the operators of a running graph and the entries
 * of alg_conf.json together. A test writes a configuration below a temporary directory, builds the
 * utility through the fixture's Make, and compares return values and exact log texts, so a
 * reworded record breaks tests here. Many tests share the operators and configuration at the top;
 * changing those shifts the expected names, slots and control codes. Building a utility logs too,
 * hence the clearing of the log before a step under test. Later tests feed damaged configurations
 * and call one utility from several threads.
 */
#include "business_utils/business_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipe_info_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvai_object.h"
#include "qvai_op_option.h"
#include "qvai_test_fixture.h"

namespace qvai {
namespace {

using qvai_test::GraphOf;
using qvai_test::InitializedPipeInfo;
using qvai_test::ModelDirMap;
using qvai_test::NodeDesc;

// A host picture record: only its first 128 bytes are read.
struct TestPicture {
  // Writes the fields that decide whether a picture counts as changed; the other bytes stay zero.
  TestPicture(int32_t width, int32_t height, int32_t stride, int32_t fps) {
    Set(0, width);
    Set(4, height);
    Set(8, stride);
    Set(44, fps);
  }
  void Set(size_t offset, int32_t value) { std::memcpy(bytes + offset, &value, sizeof(value)); }
  const qvvis_pic_v2_tag& record() const {
    return *reinterpret_cast<const qvvis_pic_v2_tag*>(bytes);
  }
  // The alignment lets the buffer be viewed as the record type. It is larger than the part that is
  // read, so a test can write a field beyond that part, such as byte 412, and expect no effect.
  alignas(8) unsigned char bytes[536] = {};
};

// The operators of most tests: a multi-camera detector for every camera, one
// classifier per inner camera, a multi-camera reader of cameras 0 and 1 and
// a node that is no operator.
const std::vector<NodeDesc> kOperators = {
    {"det", "T_det", true},
    {"cls_0", "T_cls", false, {0}},
    {"cls_1", "T_cls", false, {1}},
    {"ocr", "T_ocr", true, {0, 1}},
    {"split", "", false, {}, "Split"},
};

// Control codes come as an array, as an object's values and as a bare number. Code 2 belongs to
// two types, ocr has no create member, and unused names no node of the graph, so its code 9 must
// not be found. The two T_cls entries differ in create to show which one is used.
const char kAlgConf[] = R"({
  "det": {"op_type": "T_det", "control": [1, 2], "create": {"name": "检测", "n": [1, 2]}},
  "cls_0": {"op_type": "T_cls", "control": [2, 3], "create": {"k": 1}},
  "cls_1": {"op_type": "T_cls", "control": {"a": 4}, "create": {"k": 2}},
  "ocr": {"op_type": "T_ocr", "control": [], "op_category": "ocr"},
  "unused": {"op_type": "T_unused", "control": 9}
})";

// Builds utilities over a graph and a configuration on disk. WriteConf comes first, then Make;
// both use root_ as it is at the time of the call, so UseRoot has to precede them. The members
// outlive the utilities a test body holds, which matters for util_, whose address goes into the
// pipe information.
class BusinessUtilsTest : public qvai_test::QvaiLogTest {
 protected:
  // Files of later calls go below `root`, a directory of its own.
  void UseRoot(const std::string& name) {
    root_ = dir_.path() + "/" + name;
    ::mkdir(root_.c_str(), 0777);
  }
  std::string ConfDir() const { return root_ + "/model/integration_io"; }
  void WriteConf(const std::string& text, const std::string& name = "alg_conf.json") {
    ::mkdir((root_ + "/model").c_str(), 0777);
    ::mkdir(ConfDir().c_str(), 0777);
    // The temporary stream closes at the end of this statement, so the text is completely written
    // before Make has the file opened.
    std::ofstream(ConfDir() + "/" + name, std::ios::binary) << text;
  }
  ModelDirMap Models() const { return {{"integration_io", ConfDir()}, {"T_det", "/m/det"}}; }
  // Utilities over `running` (the file's graph too unless given); the
  // camera slots come from a camera utility of `running`.
  std::unique_ptr<BusinessUtils> Make(const qvpipe::GraphConfig& running, int* result,
                                      const qvpipe::GraphConfig* file = nullptr,
                                      const ModelDirMap* models = nullptr) {
    util_.Init(running);
    const ModelDirMap map = models != nullptr ? *models : Models();
    auto utils = std::make_unique<BusinessUtils>();
    *result = utils->SetPipeInfo(InitializedPipeInfo(running, map, &util_, file));
    // The object comes back even when SetPipeInfo refused the configuration; the caller has to
    // look at the result before relying on its answers.
    return utils;
  }
  // A failure is reported with EXPECT because the ASSERT macros return without a value and do not
  // compile in a function that returns one. The test then goes on with the refused object.
  std::unique_ptr<BusinessUtils> MakeDefault() {
    WriteConf(kAlgConf);
    // Neither success (0) nor refusal (-1), so a result that Make leaves unwritten fails the
    // check.
    int result = -2;
    auto utils = Make(GraphOf(kOperators), &result);
    EXPECT_EQ(result, 0) << log().AllText();
    return utils;
  }

  qv_test::TempDir dir_;
  std::string root_ = dir_.path();
  qvpipe::QvpipeUtil util_;
};

struct CameraStep {
  const char* what;
  std::function<int(BusinessUtils&)> step;
  int result;
  std::vector<std::string> records;
};

// The steps share one utility, so their order is part of the test. The limit is 2: after 5 and 6
// the attach of 7 fails, yet a picture for 8 gets past the limit and attaches it with enable 1.
// Attaching 5 again with enable 0 is refused and changes nothing, as the later query still returns
// 1. Detaching the unknown camera 9 counts as success.
TEST_F(BusinessUtilsTest, CamerasAttachUpToTheGraphsCountAndOnlyOnce) {
  std::unique_ptr<BusinessUtils> utils = MakeDefault();
  const TestPicture picture(64, 32, 64, 25);
  const CameraStep steps[] = {
      {"attach 5",
       [](BusinessUtils& u) { return u.AttachCameraId(5, 1); },
       0,
       {" Attach CameraId:  5  success!\n"}},
      {"attach 6",
       [](BusinessUtils& u) { return u.AttachCameraId(6, 0); },
       0,
       {" Attach CameraId:  6  success!\n"}},
      {"attach 7, full",
       [](BusinessUtils& u) { return u.AttachCameraId(7, 1); },
       -1,
       {" Attached CameraId failed ! CameraId:  7  can not be attached! \n",
        " Attached CameraId num has reached the maximum limit ,max_camera_count:  2\n"}},
      {"attach 5 again",
       [](BusinessUtils& u) { return u.AttachCameraId(5, 0); },
       -1,
       {" CameraId:  5  has been attached   enable:  1  image_info:  0 x 0\n"}},
      {"detach 9, never attached", [](BusinessUtils& u) { return u.DetachCameraId(9); }, 0, {}},
      {"enable of 5", [](BusinessUtils& u) { return u.CheckEnable(5); }, 1, {}},
      {"enable of 6", [](BusinessUtils& u) { return u.CheckEnable(6); }, 0, {}},
      {"set enable of 6", [](BusinessUtils& u) { return u.SetEnable(6, 1); }, 0, {}},
      {"enable of 6 set", [](BusinessUtils& u) { return u.CheckEnable(6); }, 1, {}},
      {"set enable of 8",
       [](BusinessUtils& u) { return u.SetEnable(8, 1); },
       -1,
       {" camera_id : 8  not been attached!\n"}},
      {"enable of 8",
       [](BusinessUtils& u) { return u.CheckEnable(8); },
       -1,
       {" camera_id : 8  not been attached!\n"}},
      {"picture of 8, beyond the count",
       [&picture](BusinessUtils& u) { return u.SetImageInfo(picture.record(), 8); },
       0,
       {" New create the image_info success\n"}},
      {"enable of 8 attached so", [](BusinessUtils& u) { return u.CheckEnable(8); }, 1, {}},
      {"attach 8 again",
       [](BusinessUtils& u) { return u.AttachCameraId(8, 1); },
       -1,
       {" CameraId:  8  has been attached   enable:  1  image_info:  64 x 32\n"}},
      {"picture of 8 again",
       [&picture](BusinessUtils& u) { return u.SetImageInfo(picture.record(), 8); },
       0,
       {" Change the image_info success\n"}},
      {"detach 5",
       [](BusinessUtils& u) { return u.DetachCameraId(5); },
       0,
       {" Detach CameraId:  5  success!\n"}},
      {"5 is gone", [](BusinessUtils& u) { return u.IsCameraAttached(5) ? 1 : 0; }, 0, {}},
      {"8 stays", [](BusinessUtils& u) { return u.IsCameraAttached(8) ? 1 : 0; }, 1, {}},
  };
  for (const CameraStep& s : steps) {
    log().Clear();
    EXPECT_EQ(s.step(*utils), s.result) << s.what;
    EXPECT_EQ(log().Texts(), s.records) << s.what;
  }
}

struct ImageCase {
  const char* what;
  size_t offset;
  int32_t value;
  int check;
};

// The picture is stored once and CheckImageInfo must not replace it. The order of the cases shows
// this: color_space follows the case with rate 3000 and still compares as the same, which would
// fail if that check had stored its picture.
TEST_F(BusinessUtilsTest, APictureChangesItsCameraOnlyByItsGeometryAndRate) {
  std::unique_ptr<BusinessUtils> utils = MakeDefault();
  const TestPicture kept(1920, 1080, 1920, 2500);
  log().Clear();
  EXPECT_EQ(utils->CheckImageInfo(kept.record(), 3), BusinessUtils::kImageInfoMissing);
  EXPECT_EQ(log().Texts(), std::vector<std::string>{" this camera_id need been SetImageInfo!\n"});
  ASSERT_EQ(utils->SetImageInfo(kept.record(), 3), 0);
  const ImageCase cases[] = {
      {"same", 0, 1920, BusinessUtils::kImageInfoSame},
      {"width", 0, 1280, BusinessUtils::kImageInfoChanged},
      {"height", 4, 720, BusinessUtils::kImageInfoChanged},
      {"stride", 8, 2048, BusinessUtils::kImageInfoChanged},
      {"fps", 44, 3000, BusinessUtils::kImageInfoChanged},
      {"color_space", 16, 12, BusinessUtils::kImageInfoSame},
      {"camera_id", 24, 9, BusinessUtils::kImageInfoSame},
      {"index", 412, 77, BusinessUtils::kImageInfoSame},
  };
  for (const ImageCase& c : cases) {
    TestPicture picture = kept;
    picture.Set(c.offset, c.value);
    log().Clear();
    EXPECT_EQ(utils->CheckImageInfo(picture.record(), 3), c.check) << c.what;
    EXPECT_TRUE(log().Texts().empty()) << c.what;
  }
}

// Operators a and b share type U and camera slot 1, so the second replaces the first and the log
// says update. Type T is inserted under -1 for m, which serves every camera; p then adds slot 0 to
// the same type and is logged as an update too, though m stays in place.
TEST_F(BusinessUtilsTest, TheOpTypeTableFollowsTheMulticamAndPerCameraRules) {
  WriteConf(R"({"a": {"op_type": "U", "control": []}, "b": {"op_type": "U", "control": []},
                "m": {"op_type": "T", "control": []}, "p": {"op_type": "T", "control": []}})");
  int result = -2;
  log().Clear();
  auto utils = Make(GraphOf({{"a", "U", false, {1}},
                             {"b", "U", false, {1}},
                             {"m", "T", true},
                             {"p", "T", false, {0}}}),
                    &result);
  ASSERT_EQ(result, 0) << log().AllText();
  std::vector<std::string> table;
  // Building the table logs other records as well; rfind with position 0 tests for a prefix, so
  // just the insert and update lines are kept, in their order.
  for (const std::string& text : log().Texts()) {
    if (text.rfind(" insert type:", 0) == 0 || text.rfind(" update type:", 0) == 0) {
      table.push_back(text);
    }
  }
  EXPECT_EQ(table, (std::vector<std::string>{
                       " insert type: U  camera id: 1  node name: a\n",
                       " update type: U  camera id: 1  node name: b\n",
                       " insert type: T  camera id: -1  op name: m\n",
                       " update type: T  camera id: 0  node name: p\n",
                   }));
  // The non-multicam operators of one type and camera: the later one stays.
  EXPECT_EQ(utils->GetOpNameByOpType("U", std::vector<int32_t>{}), std::vector<std::string>{"b"});
  // An operator for every camera answers for any camera, its own or not.
  EXPECT_EQ(utils->GetOpNameByOpType("T", 40), "m");
  const std::vector<std::string> all = utils->GetAllOpNameByCameraId(-1);
  EXPECT_EQ(all, std::vector<std::string>{"m"});
}

// A host id gets its inner slot at its first lookup, in order of asking, so swapping the first two
// queries would swap cls_0 and cls_1. A camera without a slot still reaches det, which is not tied
// to one, but gets an empty string for T_cls.
TEST_F(BusinessUtilsTest, OperatorsOfACameraAreFoundThroughItsInnerSlot) {
  std::unique_ptr<BusinessUtils> utils = MakeDefault();
  // Host cameras 20 and 21 take slots 0 and 1; 22 finds no free slot.
  log().Clear();
  EXPECT_EQ(utils->GetOpNameByOpType("T_cls", 20), "cls_0");
  EXPECT_EQ(log().Texts(), (std::vector<std::string>{" param type: T_cls  camera id: 20\n",
                                                     " camera id: 20 inner camera id: 0\n"}));
  EXPECT_EQ(utils->GetOpNameByOpType("T_cls", 21), "cls_1");
  log().Clear();
  EXPECT_EQ(utils->GetOpNameByOpType("T_cls", 22), "");
  EXPECT_TRUE(Logged(" Can not find inner_id by camera_id:  22\n")) << log().AllText();
  EXPECT_TRUE(
      Logged(" Can't find op_name by op_type: T_cls  and camera_id:  22  return empty string\n"));
  EXPECT_EQ(utils->GetOpNameByOpType("T_det", 22), "det");
  // The multi-camera reader of slots 0 and 1 answers per slot.
  EXPECT_EQ(utils->GetOpNameByOpType("T_ocr", 21), "ocr");
  log().Clear();
  EXPECT_EQ(utils->GetOpNameByOpType("T_none", 20), "");
  EXPECT_TRUE(
      Logged(" Can't find op_name by op_type: T_none  and camera_id:  20  return empty string\n"));

  struct ListCase {
    const char* type;
    std::vector<int32_t> cameras;
    std::vector<std::string> names;
  };
  // Names come back sorted and without duplicates: cameras 21, 20, 21 give two names. For 20 and
  // 22 the empty string of 22, which has no slot, sorts ahead of cls_0. An empty camera list asks
  // for the type's operators whatever their camera.
  const ListCase lists[] = {
      {"T_cls", {21, 20, 21}, {"cls_0", "cls_1"}},
      {"T_cls", {20, 22}, {"", "cls_0"}},
      {"T_cls", {}, {"cls_0", "cls_1"}},
      {"T_ocr", {}, {"ocr"}},
      {"T_none", {}, {}},
  };
  for (const ListCase& c : lists) {
    EXPECT_EQ(utils->GetOpNameByOpType(c.type, c.cameras), c.names) << c.type;
  }
  log().Clear();
  utils->GetOpNameByOpType("T_none", std::vector<int32_t>{});
  EXPECT_EQ(log().Texts(), (std::vector<std::string>{
                               " get all op name, param type: T_none\n",
                               " Can't find op_name by op_type: T_none  return empty vec\n"}));
}

// For one camera the list holds just the operators tied to its slot, so det and ocr are missing
// for 31 although they serve it; -1 returns exactly those two. Cameras 31 and 32 use up the slots,
// which leaves 33 with an empty list.
TEST_F(BusinessUtilsTest, OperatorsOfACameraOrOfEveryCamera) {
  std::unique_ptr<BusinessUtils> utils = MakeDefault();
  EXPECT_EQ(utils->GetAllOpNameByCameraId(-1), (std::vector<std::string>{"det", "ocr"}));
  log().Clear();
  EXPECT_EQ(utils->GetAllOpNameByCameraId(31), std::vector<std::string>{"cls_0"});  // slot 0
  EXPECT_EQ(log().Texts(), std::vector<std::string>{" camera id: 31 inner camera id == 0\n"});
  EXPECT_EQ(utils->GetAllOpNameByCameraId(32), std::vector<std::string>{"cls_1"});  // slot 1
  log().Clear();
  EXPECT_TRUE(utils->GetAllOpNameByCameraId(33).empty());
  EXPECT_TRUE(Logged(" Can not find inner_id by camera_id:  33\n"));
}

// The framework's walk over a camera's operators: the camera's own first,
// then those serving every camera; -1 takes every operator of the pipe.
TEST_F(BusinessUtilsTest, TheFrameworkTakesACamerasOwnOperatorsThenThoseOfEveryCamera) {
  qvai_interface_tag table{};
  QVAI object(&table);
  object.business_utils = MakeDefault();
  // These three calls run before the test sets pipe_info, which it does ahead of the query for -1.
  // Camera 33 has no slot and gets the shared operators alone.
  EXPECT_EQ(OperatorsOfCamera(object, 31), (std::vector<std::string>{"cls_0", "det", "ocr"}));
  EXPECT_EQ(OperatorsOfCamera(object, 32), (std::vector<std::string>{"cls_1", "det", "ocr"}));
  EXPECT_EQ(OperatorsOfCamera(object, 33), (std::vector<std::string>{"det", "ocr"}));
  const qvpipe::GraphConfig graph = GraphOf(kOperators);
  const ModelDirMap models = Models();
  object.pipe_info = InitializedPipeInfo(graph, models, &util_);
  std::vector<std::string> all;
  object.pipe_info->GetOpList(&all);
  EXPECT_EQ(OperatorsOfCamera(object, -1), all);
  EXPECT_FALSE(all.empty());
}

// Code 4 comes from the value of an object, and 2 from two types at once. Code 9 is declared just
// by an entry whose type no operator of the graph has, and 5 by no entry, so both give an empty
// set.
TEST_F(BusinessUtilsTest, ControlCodesMapToTheTypesThatDeclareThem) {
  std::unique_ptr<BusinessUtils> utils = MakeDefault();
  struct ControlCase {
    int32_t code;
    std::set<std::string> types;
  };
  const ControlCase cases[] = {
      {1, {"T_det"}}, {2, {"T_cls", "T_det"}}, {3, {"T_cls"}}, {4, {"T_cls"}}, {9, {}}, {5, {}},
  };
  for (const ControlCase& c : cases) EXPECT_EQ(utils->GetTypeByControl(c.code), c.types) << c.code;
  log().Clear();
  utils->GetTypeByControl(2);
  EXPECT_EQ(log().Texts(), (std::vector<std::string>{" Type Set :\n", " Type  1  :  T_cls\n",
                                                     " Type  2  :  T_det\n"}));
  log().Clear();
  utils->GetTypeByControl(99);
  EXPECT_EQ(log().Texts(),
            std::vector<std::string>{" Can't find node support control : 99  return empty set\n"});
}

// The input check asks for control 15 at every change of picture size: a
// code the table lacks is warned once, later asks only at debug level, and
// the codes remembered are bounded (a host may send any).
TEST_F(BusinessUtilsTest, AMissingControlCodeIsWarnedOnce) {
  std::unique_ptr<BusinessUtils> utils = MakeDefault();
  const auto warning = [](int32_t code) {
    return " Can't find node support control : " + std::to_string(code) + "  return empty set\n";
  };
  SetMask(0x3);  // errors and warnings
  // Three asks in a row may leave one record. Asking 16 and then 15 again checks that a newer code
  // does not push an older one out of the memory.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(utils->GetTypeByControl(15).empty());
  utils->GetTypeByControl(16);
  utils->GetTypeByControl(15);
  EXPECT_EQ(log().Texts(), (std::vector<std::string>{warning(15), warning(16)}));
  SetMask(qvai_test::kAllLevels);
  utils->GetTypeByControl(15);
  const std::vector<qv_test::PipeLogRecord> records = log().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, warning(15));
  EXPECT_EQ(records[0].external_level, 6);  // DEBUG's level for the host's writer
  // 15 and 16 are remembered; 62 more fill the memory, each warned once,
  // and a code past it is said only at debug level, however often it comes.
  SetMask(0x3);
  log().Clear();
  for (int32_t code = 1000; code < 1062; ++code) utils->GetTypeByControl(code);
  EXPECT_EQ(log().Texts().size(), 62u);
  log().Clear();
  // 1061 holds the last place in the memory and 5000 is the first code without one. If a miss past
  // the bound were still warned about, it would show here.
  utils->GetTypeByControl(1061);
  utils->GetTypeByControl(5000);
  utils->GetTypeByControl(5000);
  EXPECT_TRUE(log().Texts().empty());
  SetMask(qvai_test::kAllLevels);
  utils->GetTypeByControl(5000);
  const std::vector<qv_test::PipeLogRecord> later = log().Records();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].text, warning(5000));
  EXPECT_EQ(later[0].external_level, 6);
}

// The running graph and the file's graph differ here: documents are asked for by running operator,
// but entries are read by the file's node names. The type connects them, so det_0 and det_1 both
// get the entry of det, while det itself is not running and has no document.
TEST_F(BusinessUtilsTest, CreationDocumentsAreTheEntriesOfTheTypesFirstNode) {
  WriteConf(kAlgConf);
  int result = -2;
  // Operators expanded from the file's nodes: det_0 and det_1 from "det".
  const qvpipe::GraphConfig running = GraphOf({{"det_0", "T_det", true},
                                               {"det_1", "T_det", true},
                                               {"cls_0", "T_cls", false, {0}},
                                               {"cls_1", "T_cls", false, {1}},
                                               {"ocr", "T_ocr", true, {0, 1}}});
  const qvpipe::GraphConfig file = GraphOf(kOperators);
  auto utils = Make(running, &result, &file);
  ASSERT_EQ(result, 0) << log().AllText();
  log().Clear();
  // The document is dumped compactly with sorted keys, as the JSON library's default object keeps
  // them, so n precedes name although the file has them the other way round.
  EXPECT_EQ(utils->GetCreateJson("det_0"), "{\"n\":[1,2],\"name\":\"检测\"}");
  EXPECT_EQ(log().Texts(),
            std::vector<std::string>{" Create Param : {\"n\":[1,2],\"name\":\"检测\"}\n"});
  EXPECT_EQ(utils->GetCreateJson("det_1"), "{\"n\":[1,2],\"name\":\"检测\"}");
  // The type's first node supplies the document: cls_1 gets k 1 from cls_0 and not the 2 of its
  // own entry.
  EXPECT_EQ(utils->GetCreateJson("cls_1"), "{\"k\":1}");
  // An entry without create yields the JSON text null, unlike an unknown operator, whose answer is
  // an empty string. The second ask checks that the first changed nothing.
  EXPECT_EQ(utils->GetCreateJson("ocr"), "null");
  EXPECT_EQ(utils->GetCreateJson("ocr"), "null");
  log().Clear();
  EXPECT_EQ(utils->GetCreateJson("det"), "");
  EXPECT_EQ(log().Texts(), std::vector<std::string>{
                               " Can't find op_name: det  create json   return empty string\n"});
}

// A file name set in the graph takes the place of alg_conf.json. No file of that default name is
// written in this test, so result 0 means a.json was read.
TEST_F(BusinessUtilsTest, TheConfigurationLivesInTheIntegrationModelDirectory) {
  WriteConf(R"({"a": {"op_type": "t", "control": [7]}})", "a.json");
  qvpipe::GraphConfig named = GraphOf({{"a", "t"}});
  named.set_alg_conf_file("a.json");
  int result = -2;
  log().Clear();
  auto utils = Make(named, &result);
  EXPECT_EQ(result, 0) << log().AllText();
  EXPECT_TRUE(Logged(" open  " + ConfDir() + "/a.json ok!\n")) << log().AllText();
  EXPECT_EQ(utils->GetTypeByControl(7), std::set<std::string>{"t"});

  // Without the model type the path is "/" and the file name.
  const ModelDirMap without;
  log().Clear();
  Make(GraphOf({{"a", "t"}}), &result, nullptr, &without);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(Logged(" open file  /alg_conf.json   failed!\n")) << log().AllText();
}

struct ConfFailureCase {
  // A constructor lets cases leave out the last argument; an empty file_graph then stands for the
  // running graph.
  ConfFailureCase(const char* name, bool with_file, std::string content, std::string record,
                  std::vector<NodeDesc> file_graph = {})
      : what(name),
        written(with_file),
        text(std::move(content)),
        error(std::move(record)),
        file(std::move(file_graph)) {}

  const char* what;
  bool written;
  std::string text;
  std::string error;           // for no file: the open error
  std::vector<NodeDesc> file;  // the file's graph, when not the running one
};

// A refusal has two signs: result -1 and a record that names the cause. The types of the running
// graph are checked as well as the node names: in one case cls has its entry, but no entry
// declares T_cls, and the setup fails.
TEST_F(BusinessUtilsTest, AConfigurationThatDoesNotServeTheGraphIsRefused) {
  const std::string cls = R"("cls": {"op_type": "T_cls", "control": []})";
  // 4294967312 is 2 to the power of 32 plus 16, so a cut to 32 bits would quietly give code 16;
  // the number is refused instead. 16.0 is parsed as a floating number and refused too, although
  // its value is whole. The 50000 nested arrays must end as a JSON error and not as an exhausted
  // stack.
  const ConfFailureCase cases[] = {
      {"no file", false, "", ""},
      {"not JSON", true, "{\"det\": {", " alg_conf.json json error\n"},
      {"no operator node in the file's graph",
       true,
       "{}",
       " graph have no op info!\n",
       {{"x", "", false, {}, "Split"}}},
      {"node missing", true, R"({"det": {"op_type": "T_det", "control": []}})",
       " alg_conf.json not find node: cls\n"},
      {"no op_type", true, R"({"det": {"control": []}, )" + cls + "}",
       " alg_conf.json node det not find op_type\n"},
      {"entry not an object", true, R"({"det": 3, )" + cls + "}",
       " alg_conf.json node det not find op_type\n"},
      {"no control", true, R"({"det": {"op_type": "T_det"}, )" + cls + "}",
       " alg_conf.json node det not find control\n"},
      {"root not an object", true, "[1]", " alg_conf.json not find node: det\n"},
      {"running type undeclared", true,
       R"({"det": {"op_type": "T_det", "control": []}, "cls": {"op_type": "T_x", "control": []}})",
       " op_name not find \n"},
      {"nested too deep", true,
       R"({"det": {"op_type": "T_det", "control": [], "create": )" + std::string(50000, '[') +
           std::string(50000, ']') + "}, " + cls + "}",
       " alg_conf.json json error\n"},
      // The JSON library's type errors end the read, not the process.
      {"control not a number", true,
       R"({"det": {"op_type": "T_det", "control": ["x"]}, )" + cls + "}",
       " alg_conf.json node det read error: [json.exception.type_error.302] type must be number, "
       "but is string\n"},
      {"control element an array", true,
       R"({"det": {"op_type": "T_det", "control": [[1]]}, )" + cls + "}",
       " alg_conf.json node det read error: [json.exception.type_error.302] type must be number, "
       "but is array\n"},
      {"op_type not a string", true, R"({"det": {"op_type": 5, "control": []}, )" + cls + "}",
       " alg_conf.json node det read error: [json.exception.type_error.302] type must be string, "
       "but is number\n"},
      // Control codes are the reader's integers: nothing wraps or is cut.
      {"control beyond 32 bits", true,
       R"({"det": {"op_type": "T_det", "control": [1e20]}, )" + cls + "}",
       " alg_conf.json node det control number out of range: 1e+20\n"},
      {"control wrapping to 16", true,
       R"({"det": {"op_type": "T_det", "control": [4294967312]}, )" + cls + "}",
       " alg_conf.json node det control number out of range: 4294967312\n"},
      {"control as a whole fraction", true,
       R"({"det": {"op_type": "T_det", "control": [16.0]}, )" + cls + "}",
       " alg_conf.json node det control number out of range: 16.0\n"},
      {"control as a bool", true,
       R"({"det": {"op_type": "T_det", "control": [true]}, )" + cls + "}",
       " alg_conf.json node det read error: [json.exception.type_error.302] type must be number, "
       "but is boolean\n"},
  };
  int index = 0;
  for (const ConfFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for the case, so a configuration written by an earlier one cannot be picked
    // up.
    UseRoot(std::to_string(index++));
    if (c.written) WriteConf(c.text);
    const qvpipe::GraphConfig running = GraphOf({{"det", "T_det"}, {"cls", "T_cls"}});
    const qvpipe::GraphConfig file = c.file.empty() ? running : GraphOf(c.file);
    int result = -2;
    log().Clear();
    Make(running, &result, &file);
    EXPECT_EQ(result, -1);
    const std::string error =
        c.written ? c.error : " open file  " + ConfDir() + "/alg_conf.json   failed!\n";
    EXPECT_TRUE(Logged(error)) << log().AllText();
  }
}

// Replaces one value somewhere in `value` by a value of another kind, or
// drops one member; `depth` levels at most.
void Mutate(nlohmann::json* value, std::mt19937* random, int depth) {
  std::uniform_int_distribution<int> pick(0, 9);
  // A filled container is entered in seven of ten draws while depth lasts; otherwise the value
  // itself is replaced. Scalars and empty containers go straight to the replacement.
  if ((value->is_object() || value->is_array()) && !value->empty() && depth > 0 &&
      pick(*random) < 7) {
    std::uniform_int_distribution<size_t> child(0, value->size() - 1);
    auto it = value->begin();
    std::advance(it, static_cast<std::ptrdiff_t>(child(*random)));
    if (value->is_object() && pick(*random) < 3) {
      value->erase(it.key());
      return;
    }
    Mutate(&*it, random, depth - 1);
    return;
  }
  // Draws 0 to 7 pick a replacement each, while 8 and 9 share the default, so an empty array is
  // twice as likely as another value.
  switch (pick(*random)) {
    case 0:
      *value = nullptr;
      break;
    case 1:
      *value = true;
      break;
    case 2:
      *value = "text";
      break;
    case 3:
      *value = 2.5e12;
      break;
    case 4:
      *value = -7;
      break;
    case 5:
      *value = nlohmann::json::array({1, "x", nullptr});
      break;
    case 6:
      *value = nlohmann::json::object({{"op_type", 3}, {"control", "7"}});
      break;
    case 7: {
      // Wraps the number 1 in 200 arrays. The explicit array call matters: braces around a single
      // json value may copy it instead of nesting it.
      nlohmann::json deep = 1;
      for (int level = 0; level < 200; ++level) deep = nlohmann::json::array({deep});
      *value = deep;
      break;
    }
    default:
      *value = nlohmann::json::array();
      break;
  }
}

constexpr int kMutationRounds = 150;

// Long under emulation: run with the stress suites.
class BusinessUtilsStress : public BusinessUtilsTest {};

// A round damages a fresh copy of the valid document with one to three mutations, may cut its
// text, and builds a utility from it. The result must be 0 or -1, and the queries run after a
// refusal too, because a utility whose setup failed must still survive them.
TEST_F(BusinessUtilsStress, MutatedConfigurationsGiveAResultNeverACrash) {
  const nlohmann::json valid = nlohmann::json::parse(kAlgConf);
  // The fixed seed makes a round repeatable. The standard does not prescribe the exact output of
  // the distributions in Mutate, so another standard library may derive other documents from the
  // same seed.
  const uint32_t seed = 20240601;
  std::mt19937 random(seed);
  SetMask(qvai_test::kErrorOnly);
  int accepted = 0;
  for (int round = 0; round < kMutationRounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    nlohmann::json document = valid;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int change = 0; change < changes; ++change) Mutate(&document, &random, 4);
    std::string text = document.dump();
    // In about a quarter of the rounds the text is cut to a length between zero and its full size,
    // both included. The cut counts bytes and may fall inside a multi-byte character.
    if (random() % 4 == 0) text.resize(random() % (text.size() + 1));
    UseRoot(std::to_string(round));
    WriteConf(text);
    int result = -2;
    std::unique_ptr<BusinessUtils> utils = Make(GraphOf(kOperators), &result);
    ASSERT_TRUE(result == 0 || result == -1) << result << "\n" << text;
    accepted += result == 0 ? 1 : 0;
    for (const NodeDesc& node : kOperators) utils->GetCreateJson(node.name);
    for (int32_t code = 0; code < 10; ++code) utils->GetTypeByControl(code);
  }
  // Some mutations leave a usable file, most do not.
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, kMutationRounds);
}

// Control commands and input checks reach the camera map from several host
// threads at once.
TEST_F(BusinessUtilsTest, CamerasChangeFromManyThreadsAtOnce) {
  std::unique_ptr<BusinessUtils> utils = MakeDefault();
  SetMask(qvai_test::kErrorOnly);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The camera map is shared, but a thread keeps to its own camera, so the answers expected
      // for it do not depend on the other threads.
      const int32_t camera = 100 + t;
      const TestPicture picture(640 + t, 480, 640 + t, 25);
      for (int round = 0; round < 300; ++round) {
        int bad = 0;
        bad += utils->SetImageInfo(picture.record(), camera) != 0;
        bad += utils->CheckImageInfo(picture.record(), camera) != BusinessUtils::kImageInfoSame;
        bad += utils->CheckEnable(camera) != 1;
        bad += utils->SetEnable(camera, 0) != 0;
        bad += utils->CheckEnable(camera) != 0;
        bad += !utils->IsCameraAttached(camera);
        bad += utils->DetachCameraId(camera) != 0;
        bad += utils->CheckImageInfo(picture.record(), camera) != BusinessUtils::kImageInfoMissing;
        // Attach is held to the limit of 2, unlike SetImageInfo, so it may fail while other
        // threads have cameras attached. Detaching is therefore checked just when the attach
        // succeeded; a refused one leaves nothing behind for the next round.
        bad += utils->AttachCameraId(camera, 1) == 0 && utils->DetachCameraId(camera) != 0;
        failures[t] += bad;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Host threads feeding pictures of new sizes ask for the same missing code
// at once, and each for codes of its own, more than are remembered: each
// remembered code is warned once, the rest never above debug level.
TEST_F(BusinessUtilsTest, MissingControlCodesAskedFromManyThreadsAreWarnedOnceEach) {
  std::unique_ptr<BusinessUtils> utils = MakeDefault();
  SetMask(0x3);  // errors and warnings
  constexpr int32_t kThreads = 4;
  constexpr int32_t kCodesEach = 40;  // 160 codes and 15: past the 64 remembered
  // A start signal: the threads wait until the promise is set, so they ask at the same time and
  // not one after the other as they are created.
  std::promise<void> go;
  const std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&utils, start, t] {
      start.wait();
      for (int round = 0; round < 20; ++round) {
        utils->GetTypeByControl(15);
        // The ranges do not overlap: thread 0 asks 200 to 239 and thread 3 asks 320 to 359. Later
        // rounds repeat the same codes, which must not add warnings.
        for (int32_t c = 0; c < kCodesEach; ++c) utils->GetTypeByControl(200 + t * kCodesEach + c);
      }
    });
  }
  go.set_value();
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> texts = log().Texts();
  // The order in which threads log is not fixed. Sorting puts equal texts side by side for
  // adjacent_find and is what binary_search requires.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts.size(), 64u);
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << "a code warned twice";
  // 15 is asked first by every thread: among the first codes missed.
  EXPECT_TRUE(std::binary_search(texts.begin(), texts.end(),
                                 " Can't find node support control : 15  return empty set\n"));
}

}  // namespace
}  // namespace qvai
