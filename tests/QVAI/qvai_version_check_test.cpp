// The creation-time dependency check and the version reports, over real
// handles whose operator modules answer commands 1 and 18 as each test sets.
#include "qvai_version_check.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "handle_fixture.h"
#include "qv_test/platform.h"
#include "qv_test/temp_dir.h"
#include "qvai.h"
#include "qvai_alg_out.h"
#include "qvai_object.h"
#include "qvai_test_fixture.h"
#include "records/qvpipe_comm_version.h"
#include "records/qvpipe_depend_version.h"
#include "sdk/qvpipe_version.h"
#include "test_business_op.h"

namespace qvai {
namespace {

using qvai_test::TheScript;

// Packs the major into bits 24 to 31 and the minor into bits 16 to 23, leaving the low 16 bits
// zero: MakeVersion(18, 1) is 0x12010000. Nothing is masked, so a minor above 255 would spill into
// the major.
constexpr uint32_t MakeVersion(uint32_t major, uint32_t minor = 0) {
  return major << 24 | minor << 16;
}

// What the module of type "ver_op<N>" answers.
struct DependAnswer {
  // A non-zero value makes command 18 return it before the record is touched; zero lets the fields
  // below through, even if all of them are still zero.
  int32_t ret18 = 0;
  uint32_t header_id = 0;
  uint32_t version = 0;
  // The module hands out a pointer into this vector rather than a copy, so changing the entries
  // invalidates a record filled earlier.
  std::vector<qvpipe_depend_entry_tag> entries;
  int32_t ret1 = 0;
  // Borrowed text that has to outlive the queries; a null is passed on as null and ends up as
  // "unknown" in the operator version map.
  const char* alg_text = nullptr;
  const char* sdk_text = nullptr;
  std::atomic<int> asked1{0};
  std::atomic<int> asked18{0};
  void Reset() {
    ret18 = 0;
    header_id = 0;
    version = 0;
    entries.clear();
    ret1 = 0;
    alg_text = nullptr;
    sdk_text = nullptr;
    asked1 = 0;
    asked18 = 0;
  }
};
constexpr int kDependModules = 3;
// Shared with the tests because the module functions are plain function pointers: slot N belongs
// to the module instantiated with N, and SetUp clears all slots.
std::array<DependAnswer, kDependModules> g_depend_answers;

// Answers a query from slot N. The counters go up before the scripted failure returns, so a
// refused query is counted too; a command other than the two handled returns 0 and leaves the
// parameter alone.
template <int N>
int32_t DependModuleControl(void*, int32_t command, void* parameter) {
  DependAnswer& answer = g_depend_answers[N];
  if (command == QVPIPE_CMD_COMM_GET_DEPEND_VERSION) {
    ++answer.asked18;
    if (answer.ret18 != 0) return answer.ret18;
    auto* record = static_cast<qvpipe_depend_version_tag*>(parameter);
    record->header_id = answer.header_id;
    record->version = answer.version;
    // An empty vector's data() need not be null, so the empty case passes null explicitly to go
    // with an entry count of 0.
    record->entries = answer.entries.empty() ? nullptr : answer.entries.data();
    record->entry_count = static_cast<int32_t>(answer.entries.size());
    return 0;
  }
  if (command == QVPIPE_CMD_COMM_GET_VERSION) {
    ++answer.asked1;
    if (answer.ret1 != 0) return answer.ret1;
    auto* record = static_cast<qvpipe_comm_version_tag*>(parameter);
    // The caller has to fill in the size first; a mismatch is answered with -1, which looks to it
    // like an operator that failed the query.
    if (record->size != sizeof(qvpipe_comm_version_tag)) return -1;
    record->alg_version = answer.alg_text;
    record->sdk_version = answer.sdk_text;
  }
  return 0;
}
int32_t DependModuleInit() { return 0; }
int32_t DependModuleCreate(void** handle, void*) {
  *handle = new int(0);
  return 0;
}
int32_t DependModuleProcess(void*, void*, void*) { return 0; }
int32_t DependModuleDestroy(void* handle) {
  delete static_cast<int*>(handle);
  return 0;
}

// Builds the table for one module: control is the only entry that depends on N. The deinit slot
// reuses DependModuleInit, which just returns 0.
template <int N>
qvpipe::OperatorFunc DependModuleTable() {
  qvpipe::OperatorFunc table{};
  table.init = DependModuleInit;
  table.create = DependModuleCreate;
  table.control = DependModuleControl<N>;
  table.process = DependModuleProcess;
  table.destroy = DependModuleDestroy;
  table.deinit = DependModuleInit;
  return table;
}

// The key "vers" matches the graph name in the pipelines text and in the create parameters, and
// the type names match the "type" option written for each node; a new slot needs a new row here as
// well as a larger kDependModules.
SolutionModules DependSolutions() {
  return {{"vers",
           {{"ver_op0", DependModuleTable<0>()},
            {"ver_op1", DependModuleTable<1>()},
            {"ver_op2", DependModuleTable<2>()}}}};
}

// Node i is "op<i>" of type "ver_op<i>" with the given category; nodes chain.
std::string DependPipelinesText(
    const std::vector<std::string>& categories,
    const std::string& business_op = qvai_test::kScriptedBusinessOpName) {
  std::string nodes;
  // Stream s<i> joins node i-1 to node i. With two categories op0 reads "frame" and writes "s1",
  // op1 reads "s1" and writes "qvai_result"; a single node runs straight from "frame" to
  // "qvai_result".
  for (size_t i = 0; i < categories.size(); ++i) {
    const std::string in = i == 0 ? "frame" : "s" + std::to_string(i);
    const std::string out =
        i + 1 == categories.size() ? "qvai_result" : "s" + std::to_string(i + 1);
    if (i != 0) nodes += ", ";
    nodes +=
        R"({"name": "op)" + std::to_string(i) +
        R"(", "calculator": "CustomizeOp", "input_stream": [")" + in +
        R"("], "output_stream": [")" + out + R"("], "operator_options": {"type": "ver_op)" +
        std::to_string(i) + R"(", "op_category": ")" + categories[i] +
        R"(", "support_multicam": true, "input_name": ["frame"], "output_name": ["qvai_result"]}})";
  }
  return std::string(R"({"graph": [{"graph_name": "vers", "business_op_name": ")") + business_op +
         R"(", "max_camera_count": 2, "async_depth": 4, "input_stream": ["frame"],
         "output_stream": ["qvai_result"], "node": [)" +
         nodes + "]}]}";
}

// Header 52 at major 2, the operator input/output header that creation requires; tests that aim at
// another fault include it so that this check passes.
const qvpipe_depend_entry_tag kIo2 = {52, MakeVersion(2)};

// Static information as the tests' business operator declares it; a test
// changes one thing at a time through the hook.
struct BusinessInfoScript {
  // The defaults pass: tests expect success with them unchanged, so a case that fails does so
  // through the one field its change touched.
  uint32_t business_version = MakeVersion(18);
  uint32_t qvpipe_version = QVPIPE_VERSION;
  std::vector<qvpipe_depend_entry_tag> entries = {kIo2};
  int32_t version_number = 7;
  int ret = 0;
};
BusinessInfoScript g_static_info;

// Fills the whole record before returning the scripted code, so a failing case differs from a
// passing one by its return value alone. The own header 8 stays at 18.0 when business_version
// changes, and the entries pointer refers to g_static_info's vector, so it goes stale when that
// vector is replaced.
int FillStaticInfo(BusinessStaticInfo* info) {
  info->business_version = g_static_info.business_version;
  info->qvpipe_version = g_static_info.qvpipe_version;
  info->depend_version.header_id = 8;
  info->depend_version.version = MakeVersion(18);
  info->depend_version.entries =
      g_static_info.entries.empty() ? nullptr : g_static_info.entries.data();
  info->depend_version.entry_count = static_cast<int32_t>(g_static_info.entries.size());
  info->version_number = g_static_info.version_number;
  return g_static_info.ret;
}

// Four bars plus columns of 15, 26 and 14 characters make 59; the middle column is the name width
// of 22 plus one space before and three after.
const std::string kSeparator22(59, '-');  // name width 22: the business operator's name
const char* const kHeader22 = "|AlgCategory    | NodeName                 |AlgVersion    |";

// Sets the scripts to known defaults before each test and destroys the handles the test made
// before taking those scripts away. Tests may change a script up to the moment they call Create.
class VersionCheckTest : public qvai_test::QvaiTest {
 protected:
  void SetUp() override {
    QvaiTest::SetUp();
    TheScript().Reset();
    for (DependAnswer& answer : g_depend_answers) answer.Reset();
    g_static_info = BusinessInfoScript();
    // Assigned after Reset so that the reset cannot undo it; the test that resets the script again
    // has to assign it again.
    TheScript().static_info = &FillStaticInfo;
    RegisterSolutionModules(&DependSolutions);
  }
  void TearDown() override {
    // Handles go first, while the module tables and the script they were made with are still in
    // place. The instance count checked below then shows that destroying them released the
    // business operators.
    for (qvai_interface_tag* table : tables_) EXPECT_EQ(QVAI_Destroy(table), 0);
    RegisterSolutionModules(nullptr);
    TheScript().Reset();
    EXPECT_EQ(TheScript().instances.load(), 0);
    QvaiTest::TearDown();
  }
  // QVAI_Create over a graph of the given categories; the handle when it
  // succeeds (destroyed by TearDown), else null with `*result` set.
  qvai_interface_tag* Create(const std::vector<std::string>& categories, int* result = nullptr) {
    const std::string path = dir_.Write("pipelines.json", DependPipelinesText(categories));
    qvai_create_tag create{};
    create.pipeline_file = path.c_str();
    create.graph_name = "vers";
    qvai_interface_tag* table = nullptr;
    const int ret = QVAI_Create(&table, &create);
    if (result != nullptr) *result = ret;
    if (ret == 0) tables_.push_back(table);
    return ret == 0 ? table : nullptr;
  }
  static QVAI& ObjectOf(qvai_interface_tag* table) { return *QvaiOfTable(table); }
  // The records from the one equal to `first` on, as many as `want` has.
  std::vector<std::string> RecordsFrom(const std::string& first, size_t count) {
    // Both iterators below need the same container, so the log is copied once. The first match
    // wins; no match gives an empty vector, and a log that ends early gives a shorter one, so a
    // comparison with the expected lines fails.
    const std::vector<std::string> texts = log().Texts();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] != first) continue;
      const size_t end = std::min(texts.size(), i + count);
      return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(i),
                                      texts.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return {};
  }
  static std::vector<std::string> Lines(const std::vector<std::string>& lines) {
    std::vector<std::string> records;
    for (const std::string& line : lines) records.push_back(" " + line + "\n");
    return records;
  }
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  qv_test::TempDir dir_;
  std::vector<qvai_interface_tag*> tables_;
};

// Calls CheckBusinessStaticInfo directly, without creating a handle. Each row changes one field of
// fresh defaults: a wrong major is fatal (-13), while a wrong minor or a differing facade major is
// logged and still ends in success.
TEST_F(VersionCheckTest, TheBusinessOperatorsStaticInformationIsChecked) {
  struct Case {
    const char* label;
    const char* name;
    void (*change)();
    int32_t want_code;
    const char* want_message;
    std::vector<std::string> want_logs;
    const char* want_version;  // the operator version map's row; null: unchanged
  };
  const Case cases[] = {
      {"no function", "H109NoStaticInfo", [] {}, -5, nullptr, {}, nullptr},
      {"function fails",
       qvai_test::kScriptedBusinessOpName,
       [] { g_static_info.ret = 1; },
       -13,
       " CheckBusinessStaticInfo failed \n Get Check Func failed\n",
       {},
       nullptr},
      {"major 17",
       qvai_test::kScriptedBusinessOpName,
       [] { g_static_info.business_version = MakeVersion(17); },
       -13,
       " CheckBusinessStaticInfo failed \n",
       {" business_op_info.h check failed!\n", " business_version_major is :  17\n",
        " qvai_version_major is     :  18\n"},
       nullptr},
      {"minor 1",
       qvai_test::kScriptedBusinessOpName,
       [] { g_static_info.business_version = MakeVersion(18, 1); },
       0,
       nullptr,
       {" business_version_major check success!\n", " business_version_minor check failed!\n",
        " business_version_minor is :  1\n", " qvai_version_minor is     :  0\n"},
       "7"},
      {"version number 0",
       qvai_test::kScriptedBusinessOpName,
       [] { g_static_info.version_number = 0; },
       0,
       nullptr,
       {" business_version check success!\n", " qvpipe version check success!\n"},
       "0"},
      {"facade major 8",
       qvai_test::kScriptedBusinessOpName,
       [] { g_static_info.qvpipe_version = MakeVersion(8); },
       0,
       nullptr,
       {" qvpipe version check failed!\n", " Print qvpipe_major Version Info Start\n",
        " |qvpipe         | business |8             |\n",
        " |qvpipe         | qvai |9             |\n"},
       "7"},
  };
  qvai_interface_tag table{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_static_info = BusinessInfoScript();
    c.change();
    auto object = std::make_shared<QVAI>(&table);
    // A marker row: it has to survive a failed check, while a successful one replaces the map so
    // that the business operator's row is all that is left.
    object->op_version_map["earlier"] = {"1", "2"};
    VersionTable versions;
    log().Clear();
    const qvpipe::Status status = CheckBusinessStaticInfo(*object, c.name, versions);
    EXPECT_EQ(status.code(), c.want_code) << status.ToString();
    if (c.want_message != nullptr) {
      EXPECT_EQ(status.message(), c.want_message);
    }
    for (const std::string& text : c.want_logs)
      EXPECT_TRUE(Logged(text)) << text << log().AllText();
    if (c.want_version == nullptr) {
      EXPECT_EQ(object->op_version_map.count("earlier"), 1u);
      continue;
    }
    EXPECT_EQ(object->op_version_map,
              (std::map<std::string, std::pair<std::string, std::string>>{
                  {qvai_test::kScriptedBusinessOpName, {c.want_version, "unknown"}}}));
    // The business operator's dependencies were recorded, with its width.
    EXPECT_EQ(versions[52][qvai_test::kScriptedBusinessOpName], 2u);
    // The table keeps the major alone, so MakeVersion(2) was recorded as 2; 22 is the length of
    // "QvaiScriptedBusinessOp".
    EXPECT_EQ(object->name_width, 22u);
  }
}

// A business operator that can be made but has no static information.
const auto kFactoryOnly = BusinessOpRegistry::Get() -> Register("H109FactoryOnly", [] {
                            return std::unique_ptr<BusinessBase>(new qvai_test::TestBusinessOp);
                          });

// Goes to QVAI_Create itself because the fixture's Create names the scripted business operator.
// The factory exists, yet creation stops with -5 at the missing static information, before the
// initialisation record is logged, and the handle pointer stays null.
TEST_F(VersionCheckTest, ABusinessOperatorWithoutStaticInformationIsNotMade) {
  const std::string path =
      dir_.Write("pipelines.json", DependPipelinesText({"od"}, "H109FactoryOnly"));
  qvai_create_tag create{};
  create.pipeline_file = path.c_str();
  create.graph_name = "vers";
  qvai_interface_tag* table = nullptr;
  EXPECT_EQ(QVAI_Create(&table, &create), -5) << log().AllText();
  EXPECT_EQ(table, nullptr);
  EXPECT_FALSE(log().AllText().find("Initialize BusinessOp ok!") != std::string::npos);
}

// Each operator node is asked once; what cannot be read costs a warning.
TEST_F(VersionCheckTest, UnansweredQueriesAreWarnedAndSkipped) {
  // Three kinds of answer in one graph: op0 fails outright, op1 succeeds with header id 0 and is
  // warned about as invalid, op2 gives a usable header and version. Creation succeeds regardless.
  g_depend_answers[0].ret18 = -1;
  g_depend_answers[1].header_id = 0;
  g_depend_answers[2].header_id = 1;
  g_depend_answers[2].version = MakeVersion(4);
  ASSERT_NE(Create({"od", "oc", "od"}), nullptr) << log().AllText();
  for (const DependAnswer& answer : g_depend_answers) EXPECT_EQ(answer.asked18.load(), 1);
  EXPECT_TRUE(Logged(" ctrl.op_name: op0 cmd: 18\n")) << log().AllText();
  EXPECT_TRUE(
      Logged(" alg  op0  control(cmd:QVPIPE_CMD_COMM_GET_DEPEND_VERSION) get alg depend "
             "version failed ret is:  -1\n"))
      << log().AllText();
  EXPECT_TRUE(
      Logged(" alg  op1  control(cmd:QVPIPE_CMD_COMM_GET_DEPEND_VERSION) get invalied "
             "op_param \n"))
      << log().AllText();
  EXPECT_FALSE(Logged(" Alg Head File Version Check Failed\n"));
  // Only the answering operator and the business operator widen the names.
  EXPECT_EQ(ObjectOf(tables_[0]).name_width, 22u);
}

// A dependency counts only for a header that some operator of the graph
// produces: with no "od" operator, two different "od" majors are no fault.
TEST_F(VersionCheckTest, DependenciesOnHeadersNoOperatorProducesAreIgnored) {
  struct Case {
    const char* second_category;
    bool want_fault;
  };
  // Both rows have op0 and op1 depend on header 1 at majors 5 and 6. Since op1 answers header id 4
  // in both, it is the configured category, "od" instead of "os", that makes header 1 count and
  // the difference a fault.
  const Case cases[] = {{"os", false}, {"od", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_category);
    for (DependAnswer& answer : g_depend_answers) answer.Reset();
    g_depend_answers[0].header_id = 3;
    g_depend_answers[0].version = MakeVersion(1);
    g_depend_answers[0].entries = {{1, MakeVersion(5)}, kIo2};
    g_depend_answers[1].header_id = 4;
    g_depend_answers[1].version = MakeVersion(1);
    g_depend_answers[1].entries = {{1, MakeVersion(6)}, kIo2};
    log().Clear();
    qvai_interface_tag* table = Create({"oc", c.second_category});
    ASSERT_NE(table, nullptr) << log().AllText();
    EXPECT_EQ(Logged(" Alg Head File Version Check Failed\n"), c.want_fault) << log().AllText();
    EXPECT_EQ(ObjectOf(table).fault_table.count(1), c.want_fault ? 1u : 0u);
  }
}

TEST_F(VersionCheckTest, DisagreeingMajorsArePrintedAndKeptForTheConsole) {
  // Both operators answer for header 7 with majors 1 and 2. This fault is reported without failing
  // the creation, unlike a disagreement on header 52.
  g_depend_answers[0].header_id = 7;
  g_depend_answers[0].version = MakeVersion(1);
  g_depend_answers[0].entries = {kIo2};
  g_depend_answers[1].header_id = 7;
  g_depend_answers[1].version = MakeVersion(2, 3);
  g_depend_answers[1].entries = {kIo2};
  // The business operator depends on header 60, which has no name.
  g_static_info.entries = {kIo2, {60, MakeVersion(1)}};
  qvai_interface_tag* table = Create({"tba", "tba"});
  ASSERT_NE(table, nullptr) << log().AllText();
  EXPECT_TRUE(Logged(" invalid alg category:  60\n")) << log().AllText();
  // Header 60 is listed under UNKNOW though the business operator is the sole one to declare it; a
  // separator closes each header's group.
  const std::vector<std::string> want = Lines({
      "Print Alg Depend Version Info Start",
      "AlgVersion Information:",
      kSeparator22,
      kHeader22,
      kSeparator22,
      "|tba            | op0                      |1             |",
      "|tba            | op1                      |2             |",
      kSeparator22,
      "|UNKNOW         | QvaiScriptedBusinessOp   |1             |",
      kSeparator22,
  });
  EXPECT_EQ(RecordsFrom(want[0], want.size()), want) << log().AllText();
  EXPECT_TRUE(Logged(" Alg Head File Version Check Failed\n"));

  // The console prints the same table, whatever its arguments.
  log().Clear();
  char word[] = "fault_alg_version";
  char extra[] = "ignored";
  char* argv[] = {word, extra};
  EXPECT_TRUE(ObjectOf(table).pipe->Debug(2, argv).ok());
  EXPECT_EQ(RecordsFrom(want[0], want.size()), want) << log().AllText();
}

// The operator input/output header: an operator that needs it, the business
// operator and every declaration of it must agree, or creation fails and
// leaves nothing made.
TEST_F(VersionCheckTest, TheOperatorIoHeaderMustBeDeclaredAndAgreed) {
  struct Case {
    const char* label;
    const char* category;
    std::vector<qvpipe_depend_entry_tag> op_entries;
    std::vector<qvpipe_depend_entry_tag> business_entries;
    const char* want_error;
  };
  // The rows need their order: the check after the loop reads the log left by the last one, the
  // disagreement of 3 against 2.
  const Case cases[] = {
      {"sp operator without it",
       "sp",
       {},
       {kIo2},
       "alg [op0] must depend qvpipe_operator_io!!! Please insert qvpipe_operator_io version in "
       "depend info"},
      {"business operator without it",
       "od",
       {kIo2},
       {{1, MakeVersion(1)}},
       "Business op [QvaiScriptedBusinessOp]must depend qvpipe_operator_io!!! Please insert "
       "qvpipe_operator_io version in depend info"},
      {"business operator without entries",
       "od",
       {kIo2},
       {},
       "Business op [QvaiScriptedBusinessOp]must depend qvpipe_operator_io!!! Please insert "
       "qvpipe_operator_io version in depend info"},
      {"disagreement",
       "od",
       {{52, MakeVersion(3)}},
       {kIo2},
       "Operator io head file version Check Failed!!! Please check qvpipe_operator_io version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the calls recorded so far, so that the empty call list below speaks for this row; the
    // static information hook has to be set again afterwards.
    TheScript().Reset();
    TheScript().static_info = &FillStaticInfo;
    g_depend_answers[0].Reset();
    g_depend_answers[0].header_id = 1;
    g_depend_answers[0].version = MakeVersion(1);
    g_depend_answers[0].entries = c.op_entries;
    g_static_info.entries = c.business_entries;
    log().Clear();
    int result = 0;
    EXPECT_EQ(Create({c.category}, &result), nullptr);
    EXPECT_EQ(result, -13);
    EXPECT_TRUE(Logged(std::string(" ") + c.want_error + "\n")) << log().AllText();
    // The business operator was never made.
    EXPECT_TRUE(TheScript().Calls().empty());
    EXPECT_EQ(TheScript().instances.load(), 0);
  }
  // The disagreement is shown before the creation stops.
  const std::vector<std::string> rows = Lines({
      "|operator_io    | framework                |2             |",
      "|operator_io    | op0                      |3             |",
  });
  EXPECT_EQ(RecordsFrom(rows[0], 2), rows) << log().AllText();
}

// Three ways to answer command 1: both texts, a failure, and an algorithm text alone. A text that
// was not given becomes "unknown", and the business operator's row comes from its static
// information, not from a query.
TEST_F(VersionCheckTest, AlgVersionAsksEachOperatorOnceAndPrintsTheTable) {
  g_depend_answers[0].alg_text = "alg-1.0";
  g_depend_answers[0].sdk_text = "sdk-2.0";
  g_depend_answers[1].ret1 = -1;
  g_depend_answers[2].alg_text = "alg-3.1";
  g_static_info.version_number = 12;
  qvai_interface_tag* table = Create({"od", "oc", "os"});
  ASSERT_NE(table, nullptr) << log().AllText();
  QVAI& object = ObjectOf(table);
  const std::string path = dir_.path() + "/v.txt";
  char word[] = "alg_version";
  char all[] = "all";
  // A writable, zero-terminated copy of the path, since argv takes char*; it has to outlive the
  // calls.
  std::vector<char> file(path.begin(), path.end());
  file.push_back('\0');
  char* argv[] = {word, all, file.data()};
  ASSERT_TRUE(DebugAlgVersion(object, 3, argv).ok());
  // The repeat shows that answers are kept: the query counts stay at 1, even for op1, whose
  // failure is remembered as "unknown".
  ASSERT_TRUE(DebugAlgVersion(object, 3, argv).ok());
  for (const DependAnswer& answer : g_depend_answers) EXPECT_EQ(answer.asked1.load(), 1);
  EXPECT_EQ(object.op_version_map, (std::map<std::string, std::pair<std::string, std::string>>{
                                       {"QvaiScriptedBusinessOp", {"12", "unknown"}},
                                       {"op0", {"alg-1.0", "sdk-2.0"}},
                                       {"op1", {"unknown", "unknown"}},
                                       {"op2", {"alg-3.1", "unknown"}}}));
  const std::string text = ReadFile(path);
  for (const char* expected : {"alg version info", "Op Name", "Sdk Version", "alg-1.0", "sdk-2.0",
                               "alg-3.1", "QvaiScriptedBusinessOp", "op1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  // One operator by name; an unknown one prints no data row.
  const std::string one_path = dir_.path() + "/one.txt";
  std::vector<char> one_file(one_path.begin(), one_path.end());
  one_file.push_back('\0');
  char op2[] = "op2";
  char* one_argv[] = {word, op2, one_file.data()};
  ASSERT_TRUE(DebugAlgVersion(object, 3, one_argv).ok());
  const std::string one = ReadFile(one_path);
  EXPECT_NE(one.find("alg-3.1"), std::string::npos) << one;
  EXPECT_EQ(one.find("op0"), std::string::npos) << one;

  const std::string none_path = dir_.path() + "/none.txt";
  std::vector<char> none_file(none_path.begin(), none_path.end());
  none_file.push_back('\0');
  char nosuch[] = "nosuch";
  char* none_argv[] = {word, nosuch, none_file.data()};
  log().Clear();
  // An unknown name is no error to the caller: the status is ok, the log says so, and the file
  // gets its heading without rows.
  ASSERT_TRUE(DebugAlgVersion(object, 3, none_argv).ok());
  EXPECT_TRUE(Logged(" Not find the op name!!!\n")) << log().AllText();
  const std::string none = ReadFile(none_path);
  EXPECT_NE(none.find("Op Name"), std::string::npos) << none;
  for (const char* name : {"op0", "op1", "op2", "QvaiScriptedBusinessOp"}) {
    EXPECT_EQ(none.find(name), std::string::npos) << none;
  }
  for (const DependAnswer& answer : g_depend_answers) EXPECT_EQ(answer.asked1.load(), 1);
}

TEST_F(VersionCheckTest, AlgVersionWithoutAnOperatorNameGivesItsUsage) {
  qvai_interface_tag* table = Create({"od"});
  ASSERT_NE(table, nullptr) << log().AllText();
  char word[] = "alg_version";
  // With argc 2 the name is present but null, which has to be caught like the missing one.
  char* argv[] = {word, nullptr};
  for (int argc : {0, 1, 2}) {
    SCOPED_TRACE(argc);
    const qvpipe::Status status = DebugAlgVersion(ObjectOf(table), argc, argv);
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(),
              "usage: <print_alg_version> <op_name:op_name of op,all for all op> "
              "[full_path_log_file]");
  }
  EXPECT_EQ(g_depend_answers[0].asked1.load(), 0);
}

}  // namespace
}  // namespace qvai

namespace qvai {
namespace {

// The first checks of a process add "operator_io" to the shared category
// table while other handles' checks read it. A fresh process (re-executed)
// starts without the entry; ThreadSanitizer fails the child on a race.
TEST(VersionCheckDeathTest, TheFirstChecksOfAProcessAddOperatorIoWithoutARace) {
  // The threadsafe style runs the binary afresh for the child, so the table starts without the
  // entry. Under the emulator the child is a plain fork that may inherit it, which is why the
  // check for an existing entry is skipped there.
  GTEST_FLAG_SET(death_test_style, qv_test::UnderEmulator() ? "fast" : "threadsafe");
  EXPECT_EXIT(
      {
        if (!qv_test::UnderEmulator() && OpCategoryNameMap.count(kOperatorIoCategory) != 0) {
          // Exit code 3 tells a broken starting condition from a wrong table entry, which gives 4.
          std::_Exit(3);
        }
        std::atomic<bool> go{false};
        auto check = [&go] {
          while (!go.load()) {
          }
          // Each thread has its own table and object, leaving the category table as the thing they
          // share.
          qvai_interface_tag table{};
          auto object = std::make_shared<QVAI>(&table);
          // No graph and no business operator: only the category table is read.
          (void)CheckDependVersions(*object).code();
        };
        std::thread first(check);
        std::thread second(check);
        go = true;
        first.join();
        second.join();
        std::exit(OpCategoryNameMap.at(kOperatorIoCategory) == "operator_io" ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qvai
