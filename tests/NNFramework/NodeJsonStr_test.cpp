/*
 * Tests QVOP_NNX_Utils_GetNodeJsonStr, which picks one JSON value from a named node of an
 * encrypted model file and writes it as text into the caller's buffer. Each test first writes a
 * container with Model, which also stores the key that Query then passes on. After a call the test
 * takes the logged messages and compares them, so messages left untaken would show up in the next
 * comparison. The fixture also checks that a test leaves the count of live SDK memory blocks
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nnx_fixture.h"
#include "qv_test/hostile_json.h"
#include "qv_test/nnx_container_writer.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_nnx.h"

namespace node_json_str_test {

using qv_test::NnxContainerWriter;

// The nodes cover the selection cases: one without a name, two Constants nodes sharing a name, one
// of another type, and one without param. Reordering them changes results, since both the logged
// node id 0 and the answering param_cfg depend on position.
const char kNodes[] = R"([
  {"type":"Constants","param":{"lost":1}},
  {"name":"param_cfg","type":"Constants",
   "param":{"thresh":[0.5,0.25],"anchors":[[1,2],[3,4]],"label":"a b"}},
  {"name":"param_cfg","type":"Constants","param":{"second":true}},
  {"name":"infer","type":"Inference","param":{"a":1}},
  {"name":"bare","type":"Constants"}
])";

// Must equal the param of the first param_cfg node in member order, with no spaces outside
// strings, because the tests compare the text exactly and derive a buffer size from its length.
const char kParamText[] = R"({"thresh":[0.5,0.25],"anchors":[[1,2],[3,4]],"label":"a b"})";

// Live blocks are allocations minus frees in the row called "global", or 0 if there is no such
// row. The first call passes no array and yields the row count that sizes the vector for the
// second.
uint32_t GlobalBlocks() {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    if (rows[i].name != nullptr && std::strcmp(rows[i].name, "global") == 0)
      return rows[i].allocCnt - rows[i].freeCnt;
  }
  return 0;
}

class NodeJsonStrTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    // Taken after the base set-up, so blocks it allocates belong to the baseline. TearDown
    // compares before the base tear-down for the same reason.
    blocks_ = GlobalBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(GlobalBlocks(), blocks_);
    nnx_test::NnxSdkTest::TearDown();
  }

  // Overwrites key_, so Query and FailedLine work with the key of the model written last. The
  // counter gives each file in the directory its own name.
  std::string Model(NnxContainerWriter& writer) {
    key_ = writer.KeyText();
    return writer.WriteFile(dir_, "model" + std::to_string(files_++) + ".nnx");
  }
  std::string Model(const char* config) {
    NnxContainerWriter writer;
    writer.Version("{}").Config(config);
    return Model(writer);
  }

  // The answer for `node`/`key` into a buffer of `len` bytes, or "<-1>".
  std::string Query(const std::string& model, const char* node, const char* key, int len = 256) {
    // At least one byte is allocated even for a zero or negative len, while the call still gets
    // the original len. The '#' fill reveals any write made by a failing call.
    std::vector<char> buffer(static_cast<size_t>(len > 0 ? len : 1), '#');
    const int ret =
        QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), key_.c_str(), node, key, buffer.data(), len);
    if (ret != 0) {
      for (char c : buffer) EXPECT_EQ(c, '#') << "buffer written on failure";
      return "<" + std::to_string(ret) + ">";
    }
    return buffer.data();
  }

  // "get node value failed ..." for the arguments of Query.
  std::string FailedLine(const std::string& model, const char* node, const char* key,
                         const void* buffer, int len) {
    char line[1024];
    std::snprintf(line, sizeof(line),
                  "get node value failed with model(%s),key(%s),nodeName(%s),nodeKey(%s),"
                  "buffer(%p),len(%d)\n",
                  model.c_str(), key_.c_str(), node, key, buffer, len);
    return line;
  }

  qv_test::TempDir dir_;
  std::string key_;
  int files_ = 0;
  uint32_t blocks_ = 0;
};

TEST_F(NodeJsonStrTest, ParamValuesAsCompactText) {
  const std::string model = Model(kNodes);
  struct Case {
    const char* key;
    std::string text;
  };
  // Keys are paths into param: "/anchors/1/0" takes the second pair, [3,4], and its first element,
  // 3. Both "/" and the empty key select the whole param, and strings keep their quotes.
  const Case cases[] = {{"/", kParamText},       {"", kParamText},      {"/thresh", "[0.5,0.25]"},
                        {"/anchors/0", "[1,2]"}, {"/anchors/1/0", "3"}, {"/label", "\"a b\""}};
  for (const Case& c : cases) {
    EXPECT_EQ(Query(model, "param_cfg", c.key), c.text) << c.key;
    // The first node has no name: skipped with its line, the search goes on.
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"in Model Cofig.json have no name, node id:0\n"});
  }
  // A node without param still succeeds for the whole value, with the text null.
  EXPECT_EQ(Query(model, "bare", "/"), "null");
  TakeMessages();
}

// Hostile node texts fail the query with their line; none takes the host
// process down (deep nesting, nodes that are no objects).
TEST_F(NodeJsonStrTest, HostileNodeTextsFailTheQuery) {
  const std::map<std::string, std::string> expected = {
      {"deep_arrays", "in Model node.json Parser error : 16\n"},
      {"deep_objects", "in Model node.json Parser error : 16\n"},
      {"truncated", "in Model node.json Parser error : 7\n"},
      {"empty", "in Model node.json Parser error : 1\n"},
      {"array_root", "in Model Cofig.json have no name, node id:0\n"},
      {"number_root", "in Model node.json the nodes are not an array\n"},
      {"string_root", "in Model node.json the nodes are not an array\n"},
      {"bool_root", "in Model node.json the nodes are not an array\n"},
      {"null_root", "in Model node.json the nodes are not an array\n"},
      {"past_32_bits", "in Model node.json the nodes are not an array\n"},
      {"past_64_bits", "in Model node.json the nodes are not an array\n"},
      {"below_64_bits", "in Model node.json the nodes are not an array\n"},
      {"past_double", "in Model node.json Parser error : 13\n"},
  };
  for (const qv_test::HostileJson& hostile : qv_test::HostileJsonTexts()) {
    SCOPED_TRACE(hostile.name);
    const std::string model = Model(hostile.text.c_str());
    EXPECT_EQ(Query(model, "param_cfg", "/"), "<-1>");
    const std::vector<std::string> messages = TakeMessages();
    // One line names the cause and a second reports the failed query.
    ASSERT_EQ(messages.size(), 2u);
    // A hostile text without an entry in the map makes at() throw, which fails the test, so new
    // texts need an expected line here.
    EXPECT_EQ(messages[0], expected.at(hostile.name));
  }
}

TEST_F(NodeJsonStrTest, TheBufferMustHoldTheTextAndItsZeroByte) {
  const std::string model = Model(kNodes);
  // The text has 59 characters, so 60 bytes are just enough and the call below with 59 must fail
  // without writing.
  const int exact = static_cast<int>(std::strlen(kParamText)) + 1;
  EXPECT_EQ(Query(model, "param_cfg", "/", exact), kParamText);
  // Drops the messages of the successful query, which would otherwise count among the two lines
  // expected below.
  TakeMessages();
  std::vector<char> buffer(static_cast<size_t>(exact), '#');
  // Called directly instead of through Query because the expected line contains the buffer
  // address.
  EXPECT_EQ(QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), key_.c_str(), "param_cfg", "/",
                                          buffer.data(), exact - 1),
            -1);
  for (char c : buffer) EXPECT_EQ(c, '#');
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].function, "QVOP_NNX_Utils_GetNodeJsonStr");
  EXPECT_EQ(lines[1].message, FailedLine(model, "param_cfg", "/", buffer.data(), exact - 1));
}

TEST_F(NodeJsonStrTest, UnresolvedSelectionsFail) {
  const std::string model = Model(kNodes);
  struct Case {
    const char* node;
    const char* key;
  };
  // In order: a node that is not of type Constants, an unknown node, a path without its leading
  // slash, an index past the two elements, an unknown member, and a member of a node that has no
  // param.
  const Case cases[] = {{"infer", "/"},          {"missing", "/"},
                        {"param_cfg", "thresh"}, {"param_cfg", "/thresh/5"},
                        {"param_cfg", "/nope"},  {"bare", "/x"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Query(model, c.node, c.key), "<-1>") << c.node << " " << c.key;
    auto messages = TakeMessages();
    ASSERT_FALSE(messages.empty());
    // Only the last message is checked, as the line about the nameless node comes earlier. Calling
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(messages.back().rfind("get node value failed with model(", 0), 0u);
  }
}

TEST_F(NodeJsonStrTest, TwoConstantsNodesOfOneNameTheFirstAnswers) {
  const std::string model = Model(kNodes);
  // Only the second param_cfg has this member, so the failure shows that the search neither falls
  // through to it nor merges the two.
  EXPECT_EQ(Query(model, "param_cfg", "/second"), "<-1>");
  TakeMessages();
}

TEST_F(NodeJsonStrTest, ArgumentRefusals) {
  const std::string model = Model(kNodes);
  char buffer[64] = {0};
  EXPECT_EQ(QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), "", "param_cfg", "/", buffer, 64), -1);
  EXPECT_EQ(QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), nullptr, "param_cfg", "/", buffer, 64),
            -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"en_key is empty\n", "en_key is empty\n"}));
  // Points into key_, so no further Model call may come before its last use.
  const char* key = key_.c_str();
  EXPECT_EQ(QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), key, "param_cfg", "/", buffer, 0), -1);
  EXPECT_EQ(QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), key, "param_cfg", "/", buffer, -5), -1);
  EXPECT_EQ(QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), key, nullptr, "/", buffer, 64), -1);
  EXPECT_EQ(QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), key, "param_cfg", nullptr, buffer, 64),
            -1);
  EXPECT_EQ(QVOP_NNX_Utils_GetNodeJsonStr(model.c_str(), key, "param_cfg", "/", nullptr, 64), -1);
  // Each of the five calls logs just this one line, without the "get node value failed" line that
  // follows a failed lookup.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>(5, "input is null\n"));
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(NodeJsonStrTest, DamagedConfigurationSectionsAreRefused) {
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, so that a trailing zero byte counts as part of the
    // stored section.
    std::string bytes;
    std::string message;
  };
  const std::string unterminated = kNodes;  // no zero byte stored
  const Case cases[] = {
      {"NoZeroByte", unterminated, "in Model node.json has no end of text\n"},
      {"RootIsAnObject", std::string(R"({"name":"param_cfg","type":"Constants"})") + '\0',
       "in Model node.json the nodes are not an array\n"},
      {"ParseError", std::string("[{\"name\":") + '\0', "in Model node.json Parser error : 3\n"},
  };
  for (const Case& c : cases) {
    NnxContainerWriter writer;
    // Raw lets each case decide whether the section ends in a zero byte, which is what separates
    // the first case from the other two.
    writer.Raw(2, c.bytes);
    const std::string model = Model(writer);
    EXPECT_EQ(Query(model, "param_cfg", "/"), "<-1>") << c.name;
    auto messages = TakeMessages();
    ASSERT_EQ(messages.size(), 2u) << c.name;
    EXPECT_EQ(messages[0], c.message) << c.name;
  }
}

}  // namespace node_json_str_test
