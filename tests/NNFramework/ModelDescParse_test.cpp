/*
 * Builds model images in memory with NnxContainerWriter, loads them through QVModelParser and
 * checks the status, the node definitions and the exact log lines. The fixture's Parse helper
 * makes a new parser, calls create, empties the log and then calls parse, so the tests see
 * messages from the parse step alone. Definitions refer into JSON documents kept by the parser,
 * yet the tests must delete them. They are therefore deleted before the parser is replaced or
 * released. The dump tests also steer the parser through environment variables, and a last test
 * checks the library version text.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/ModelParser.h"
#include "core/NodeDef.h"
#include "nnx_fixture.h"
#include "qv_test/hostile_json.h"
#include "qv_test/nnx_container_writer.h"
#include "qv_test/temp_dir.h"

namespace model_desc_parse_test {

using namespace QVOP::NNX;
using qv_test::NnxContainerWriter;

// One well-formed node without the enclosing array. Tests add the brackets to get a valid config
// section, or leave them out to get a root of the wrong kind.
const char kNode[] = R"({"name":"t","type":"Transpose","bottom":["a"],"top":["b"]})";

class ModelDescParseTest : public nnx_test::NnxSdkTest {
 protected:
  // The definitions go first because their CfgValue refers into documents held by parser_. The
  // base class is torn down last.
  void TearDown() override {
    for (INodeDef* def : defs_) delete def;
    defs_.clear();
    parser_.reset();
    nnx_test::NnxSdkTest::TearDown();
  }

  // Loads the writer's image and parses it; the parse result.
  int Parse(NnxContainerWriter& writer) {
    const std::string image = writer.Build();
    // Assigning here destroys the previous parser and its documents. A test that parses again must
    // first delete the definitions from the earlier run and clear defs_.
    parser_ = std::make_unique<QVModelParser>();
    const int loaded = parser_->create(nullptr, image.data(), static_cast<int64_t>(image.size()),
                                       writer.KeyText().c_str());
    EXPECT_EQ(loaded, 0);
    // Drops whatever loading logged, so that expected message lists hold only what parse writes.
    TakeMessages();
    return parser_->parse(defs_, register_map_);
  }
  // Pairs the given version text with one valid node, so a failure comes from the version section
  // and a success leaves one definition.
  int ParseVersion(const std::string& version) {
    NnxContainerWriter writer;
    writer.Version(version).Config(std::string("[") + kNode + "]");
    return Parse(writer);
  }

  std::unique_ptr<QVModelParser> parser_;
  // Filled by parse but owned by the fixture: clearing the vector alone would leak the objects.
  std::vector<INodeDef*> defs_;
  RegisterNodeMap register_map_;
};

TEST_F(ModelDescParseTest, NoJsonSectionsParseToNothing) {
  NnxContainerWriter writer;
  EXPECT_EQ(Parse(writer), 0);
  EXPECT_TRUE(defs_.empty());
  EXPECT_TRUE(parser_->getNodeNames().empty());
}

TEST_F(ModelDescParseTest, AFailedLoadReturnsItsStatus) {
  QVModelParser parser;
  // A one-byte image cannot be loaded. The parser remembers the -1, and the later parse call
  // returns it and logs it instead of reading sections. The temporary writer lives until the end
  // of this statement, which keeps the key text valid during the call.
  EXPECT_EQ(parser.create(nullptr, "x", 1, NnxContainerWriter().KeyText().c_str()), -1);
  TakeMessages();
  EXPECT_EQ(parser.parse(defs_, register_map_), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"load model fail : -1\n"});
}

// The major number must equal 1 and the minor must not exceed 44. So 1.44.0 sits on the limit and
// 1.45.0 is one too high. The minor of 1.-3.7 is read as -3, which is below the limit and
// accepted. Each refusal logs its reason first and then the general failure line.
TEST_F(ModelDescParseTest, ConfigurationVersions) {
  struct Case {
    const char* version;
    int result;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"1.44.0", 0, {}},
      {"1.-3.7", 0, {}},
      {"1.45.0",
       -1,
       {"Error: cfg minor version is too high. in model cfg minor: 45, in nnx minor: 44\n",
        "Cfg Version check fail\n"}},
      {"2.0.0",
       -1,
       {"Error: cfg major not match. in model cfg major : 2, in nnx major : 1\n",
        "Cfg Version check fail\n"}},
      {"1.2",
       -1,
       {"cfg version format error. must major.minor.patch \n", "Cfg Version check fail\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    for (INodeDef* def : defs_) delete def;
    defs_.clear();
    EXPECT_EQ(ParseVersion(std::string(R"({"version_cfg_file":")") + c.version +
                           R"(","version_engines":[]})"),
              c.result);
    EXPECT_EQ(TakeMessages(), c.messages);
  }
  for (INodeDef* def : defs_) delete def;
  defs_.clear();
  // A missing version key only produces a warning. Parsing goes on and the node is still created.
  EXPECT_EQ(ParseVersion(R"({"version_engines":[]})"), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Warror: Have no 'version_cfg_file' key \n"});
  EXPECT_EQ(defs_.size(), 1u);
}

TEST_F(ModelDescParseTest, EngineVersions) {
  EXPECT_EQ(ParseVersion(R"({"version_cfg_file":"1.0.0","version_engines":["vedezu:1.0.8",":x"]})"),
            0);
  EXPECT_EQ(parser_->engine_versions().at("vedezu"), "1.0.8");
  // An empty name before the colon is kept as a key, so ":x" is stored under the empty string.
  EXPECT_EQ(parser_->engine_versions().at(""), "x");
  // Four ways to miss the form of an array of name:version strings: too many parts, no colon, a
  // bare string instead of an array, and a number as element. All of them fail with the same
  // message.
  for (const char* bad : {R"(["a:b:c"])", R"(["vedezu"])", R"("vedezu:1")", R"([3])"}) {
    SCOPED_TRACE(bad);
    for (INodeDef* def : defs_) delete def;
    defs_.clear();
    EXPECT_EQ(
        ParseVersion(std::string(R"({"version_cfg_file":"1.0.0","version_engines":)") + bad + "}"),
        -1);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{
                                  "Warror: 'version_engines' value error, have no version \n"});
  }
  for (INodeDef* def : defs_) delete def;
  defs_.clear();
  // Leaving the key out altogether is milder than a malformed value: it warns and the parse
  // succeeds.
  EXPECT_EQ(ParseVersion(R"({"version_cfg_file":"1.0.0"})"), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Warror: Have no 'version_engines' key \n"});
}

TEST_F(ModelDescParseTest, NodeTypesAndNames) {
  NnxContainerWriter unknown;
  unknown.Config(R"([{"name":"d","type":"DataConvert"}])");
  EXPECT_EQ(Parse(unknown), -1);
  auto lines = TakeLines();
  // The failure is logged twice, first by CreatNodeDef with the type name and then by its caller.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "CreatNodeDef");
  EXPECT_EQ(lines[0].message, "this nodetype DataConvert is no support now\n");
  EXPECT_EQ(lines[1].message, "creat NodeDef fail");

  NnxContainerWriter twice;
  // Repeated node names are allowed. Both definitions and both names are kept in order, but the
  // name map holds on to the first definition, so looking up "t" never reaches the second.
  twice.Config(R"([{"name":"t","type":"Transpose","bottom":["a"]},
                   {"name":"t","type":"Transpose","bottom":["z"]}])");
  EXPECT_EQ(Parse(twice), 0);
  ASSERT_EQ(defs_.size(), 2u);
  EXPECT_EQ(parser_->getNodeNames(), (std::vector<std::string>{"t", "t"}));
  EXPECT_EQ(parser_->getNodeDefMap().at("t"), defs_[0]);

  for (INodeDef* def : defs_) delete def;
  defs_.clear();
  NnxContainerWriter failing;
  // The order list has one entry where four are required, so the definition reports an error code
  // after its type was recognised. The failed object is not handed out, which is why defs_ stays
  // empty.
  failing.Config(R"([{"name":"p","type":"Permute","param":{"order":[1]}}])");
  EXPECT_EQ(Parse(failing), -1);
  EXPECT_TRUE(defs_.empty());
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"m_order.size() == 4\n",
                                                      "creat NodeDef fail m_error_code:-1"}));

  NnxContainerWriter untyped;
  untyped.Config(R"([{"name":"x"}])");
  EXPECT_EQ(Parse(untyped), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"in Model Config.json have no type, node id:0\n"});
}

TEST_F(ModelDescParseTest, DefinitionsKeepTheirOwnSectionsDocument) {
  NnxContainerWriter writer;
  writer.Config(std::string("[") + kNode + "]")
      .Config(R"([{"name":"u","type":"Transpose","bottom":["q"],"run_device":"npu"}])");
  // A fatal check, because the lines below index into the results and would read past the end
  // after a failure.
  ASSERT_EQ(Parse(writer), 0);
  ASSERT_EQ(defs_.size(), 2u);
  ASSERT_EQ(parser_->config_documents().size(), 2u);
  // Compares addresses, not contents: CfgValue must be the very element inside the document of its
  // own section. Sharing one document between sections would leave the first definition referring
  // to replaced data.
  EXPECT_EQ(&defs_[0]->CfgValue, &parser_->config_documents()[0][0]);
  EXPECT_EQ(&defs_[1]->CfgValue, &parser_->config_documents()[1][0]);
  // The first definition still reads its own node after the second section
  // was parsed.
  std::string name;
  EXPECT_EQ(defs_[0]->m_utilsFunc.get_value(defs_[0]->CfgValue, "name", name), 0);
  EXPECT_EQ(name, "t");
  EXPECT_EQ(defs_[1]->m_utilsFunc.get_value(defs_[1]->CfgValue, "run_device", name), 0);
  EXPECT_EQ(name, "npu");
}

// Raw stores the bytes exactly as given, so each row controls whether the closing zero byte is
// there. That byte is checked before the JSON is parsed. A section made of the zero byte alone
// passes this check and then fails in the JSON parser as an empty text.
TEST_F(ModelDescParseTest, DamagedSectionsAreRefused) {
  struct Case {
    const char* name;
    uint32_t type;
    // A std::string keeps its length, so a zero byte inside the section still counts.
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"ConfigWithoutZeroByte", 2, std::string("[") + kNode + "]",
       "in Model Config.json has no end of text\n"},
      {"VersionWithoutZeroByte", 1, R"({"version_cfg_file":"1.0.0"})",
       "in Model Version.json has no end of text\n"},
      {"ConfigObject", 2, std::string(kNode) + '\0', "in Model Config.json root is not an array\n"},
      {"VersionArray", 1, std::string("[]") + '\0',
       "in Model Version.json root is not an object\n"},
      {"EmptyVersion", 1, std::string(1, '\0'), "in Model Version.json Parser error : 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NnxContainerWriter writer;
    writer.Raw(c.type, c.bytes);
    EXPECT_EQ(Parse(writer), -1);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{c.message});
  }
}

// Hostile section texts are refused with their line and leave the host
// process alive: nesting costs no stack, a node that is no object is a node
// without a type.
TEST_F(ModelDescParseTest, HostileSectionTextsAreRefused) {
  // Keyed by the names from HostileJsonTexts. The lookup uses at(), which throws for an unknown
  // name, so a new text there needs a row here.
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      // name: {config section line (without its size), version section line}
      {"deep_arrays", {"Parser error :16", "Parser error : 16"}},
      {"deep_objects", {"Parser error :16", "Parser error : 16"}},
      {"truncated", {"Parser error :7", "Parser error : 7"}},
      {"empty", {"Parser error :1", "Parser error : 1"}},
      {"array_root", {"have no type, node id:0", "root is not an object"}},
      {"number_root", {"root is not an array", "root is not an object"}},
      {"string_root", {"root is not an array", "root is not an object"}},
      {"bool_root", {"root is not an array", "root is not an object"}},
      {"null_root", {"root is not an array", "root is not an object"}},
      {"past_32_bits", {"root is not an array", "root is not an object"}},
      {"past_64_bits", {"root is not an array", "root is not an object"}},
      {"below_64_bits", {"root is not an array", "root is not an object"}},
      {"past_double", {"Parser error :13", "Parser error : 13"}},
  };
  for (const qv_test::HostileJson& hostile : qv_test::HostileJsonTexts()) {
    SCOPED_TRACE(hostile.name);
    for (INodeDef* def : defs_) delete def;
    defs_.clear();
    const auto& lines = expected.at(hostile.name);
    NnxContainerWriter config;
    config.Config(hostile.text);
    EXPECT_EQ(Parse(config), -1);
    std::string config_line = "in Model Config.json " + lines.first;
    // Only parser errors in the config section carry a size. It is one more than the text length
    // because the closing zero byte is counted: a text of 20 characters is reported as 21.
    if (lines.first.rfind("Parser", 0) == 0) {
      config_line += ", size:" + std::to_string(hostile.text.size() + 1);
    }
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{config_line + "\n"});
    EXPECT_TRUE(defs_.empty());

    NnxContainerWriter version;
    // The config section is valid here, so the refusal and its single message come from the
    // version section.
    version.Version(hostile.text).Config(std::string("[") + kNode + "]");
    EXPECT_EQ(Parse(version), -1);
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"in Model Version.json " + lines.second + "\n"});
  }
}

// A node that is no object among good ones: refused with its index.
TEST_F(ModelDescParseTest, ANodeThatIsNoObjectHasNoType) {
  NnxContainerWriter writer;
  // The second element is an array that wraps an object with a type. The type is not searched for
  // inside it, so the node is refused as index 1 although node 0 is good.
  writer.Config(std::string("[") + kNode + R"(,[{"type":"Transpose"}]])");
  EXPECT_EQ(Parse(writer), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"in Model Config.json have no type, node id:1\n"});
}

TEST_F(ModelDescParseTest, DumpSwitchWritesTheSectionsBeforeParsing) {
  qv_test::TempDir dir;
  setenv("QVNNX_GRAPH_DUMP_MODLE_SWITCH", "1", 1);
  // The dump folder is read from the environment, so it must be set before Parse runs.
  setenv("QVNNX_DUMP_PATH", dir.path().c_str(), 1);
  NnxContainerWriter writer;
  writer.Version(R"({"version_cfg_file":"1.0.0"})").Config(std::string("[") + kNode + "]");
  writer.Cnn("det", std::string(10, 'e'));
  EXPECT_EQ(Parse(writer), 0);
  // The dumped JSON equals the text without the closing zero byte of the section.
  EXPECT_EQ(qv_test::ReadFileText(dir.path() + "/model_version.json"),
            R"({"version_cfg_file":"1.0.0"})");
  EXPECT_EQ(qv_test::ReadFileText(dir.path() + "/net_config.json"), std::string("[") + kNode + "]");
  // The file name joins the node name and the byte count: "det" with 10 bytes gives
  // model_det_10.bin.
  EXPECT_EQ(qv_test::ReadFileText(dir.path() + "/model_det_10.bin"), std::string(10, 'e'));
  TakeMessages();

  // An unwritable directory fails before the (broken) JSON is read.
  setenv("QVNNX_DUMP_PATH", (dir.path() + "/missing").c_str(), 1);
  for (INodeDef* def : defs_) delete def;
  defs_.clear();
  NnxContainerWriter broken;
  broken.Version("{broken");
  EXPECT_EQ(Parse(broken), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"open file fail\n"});
  // The variables belong to the whole process. Left set, they would make later tests in the same
  // run write dumps too.
  unsetenv("QVNNX_GRAPH_DUMP_MODLE_SWITCH");
  unsetenv("QVNNX_DUMP_PATH");
}

// A network node name from the model data names the engine dump: with
// "..", "/" and control characters in it the file still lands in the dump
// folder. "model_a" exists there, so an unsanitised name would climb out.
TEST_F(ModelDescParseTest, DumpOfACraftedNodeNameStaysInTheDumpFolder) {
  qv_test::TempDir outer;
  const std::string dump = outer.path() + "/dump";
  ASSERT_EQ(mkdir(dump.c_str(), 0700), 0);
  // With this folder in place, the raw name would resolve from dump/model_a up to dump, then up to
  // outer, and end as outer/out.
  ASSERT_EQ(mkdir((dump + "/model_a").c_str(), 0700), 0);
  setenv("QVNNX_GRAPH_DUMP_MODLE_SWITCH", "1", 1);
  setenv("QVNNX_DUMP_PATH", dump.c_str(), 1);
  NnxContainerWriter writer;
  writer.Version(R"({"version_cfg_file":"1.0.0"})").Config(std::string("[") + kNode + "]");
  writer.Cnn("a/../../out\x01", std::string(10, 'e'));
  const int parsed = Parse(writer);
  // Cleared straight after the parse, ahead of the fatal check below, which could leave the test
  // early.
  unsetenv("QVNNX_GRAPH_DUMP_MODLE_SWITCH");
  unsetenv("QVNNX_DUMP_PATH");
  EXPECT_EQ(parsed, 0);
  // Each slash, the second dot of each pair and the control character become underscores, one for
  // one. So "a/../../out" plus the control byte turns into "a_.__.__out_", and "_10.bin" follows.
  EXPECT_EQ(qv_test::ReadFileText(dump + "/model_a_.__.__out__10.bin"), std::string(10, 'e'));
  // Collects everything in the parent folder except dump itself. A single entry means that a file
  // escaped.
  std::vector<std::string> outside;
  DIR* listing = opendir(outer.path().c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "dump") outside.push_back(name);
  }
  closedir(listing);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(outside.empty()) << outside.front();
  TakeMessages();
}

TEST(FrameworkVersion, ChecksTheLinkedLibrariesOnce) {
  // Captures the error stream around both calls, since neither may print anything there.
  testing::internal::CaptureStderr();
  const char* text = nullptr;
  const int status = check_framework_version(&text);
  const char* again = nullptr;
  EXPECT_EQ(check_framework_version(&again), status);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_GE(status, 0);
  ASSERT_NE(text, nullptr);
  // Compares pointers, not characters: the second call must hand back the same stored text, not
  // build a new one.
  EXPECT_EQ(again, text);
  EXPECT_EQ(errors, "");
  const std::string version = text;
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // other two entries may stand anywhere.
  EXPECT_EQ(version.rfind("[qvnnx] V2.2.0.1466790\n", 0), 0u);
  EXPECT_NE(version.find("[alg_basefunc] V1.0.0.1466918"), std::string::npos);
  EXPECT_NE(version.find("[qvivs_utils] V2.0.0.644967"), std::string::npos);
  std::istringstream lines(version);
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    // Compares each line with all earlier ones, so a library listed twice with the same version
    // fails the test.
    for (const std::string& earlier : seen) EXPECT_NE(line, earlier);
    seen.push_back(line);
  }
}

}  // namespace model_desc_parse_test
