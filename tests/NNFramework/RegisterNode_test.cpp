/*
 * Checks how a registered node type is driven, from its JSON definition to its release. A
 * definition looks up its callbacks by register name, runs NodeParse and prepares a shared record;
 * the node built on it binds workspace matrices into that record, calls Create until it reports
 * completion, and then passes run and control on to the callbacks. The test callbacks write what
 * they see into one global log, which SetUp resets for each RegisterNodeTest. The last tests leave
 * nodes aside and read JSON values of different types through the parameter reader, including
 * refused values and failed allocations.
 */
#include "node/RegisterNode.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/Context.h"
#include "core/NodeDef.h"
#include "core/Workspace.h"
#include "nnx_fixture.h"
#include "qvop_matrix.h"

namespace register_node_test {

using namespace QVOP::NNX;

// What the test callbacks saw and do.
struct CallbackLog {
  // Call counts, one for each callback. They show that a callback ran and also that it did not run
  // a second time.
  int node_parse = 0;
  int create = 0;
  int destroy = 0;
  int process = 0;
  int control = 0;
  int complete_on_create = 1;  // Create sets `created` on this call
  int create_result = 0;
  // When set, TestCreate stores it in the first output slot, as a type that makes its own output
  // would.
  qvop_matrix_t output_to_publish = nullptr;
  // The first input as it stood during the latest Create call, which shows whether binding came
  // before the callback.
  qvop_matrix_t input_seen = nullptr;
  uint32_t last_command = 0;
};
// Global because the callbacks are plain functions that receive only the share, with no place for
// a pointer to the test.
CallbackLog g_log;

int TestNodeParse(qvop_nnx_register_node_share_t*) {
  ++g_log.node_parse;
  return 0;
}
// Stands in for a type that may need several passes. `created` is set only on the call whose
// number equals complete_on_create; every other call leaves it as it was. The memory slots get
// four different values, so a copy in the wrong order would be noticed.
int TestCreate(qvop_nnx_register_node_share_t* s) {
  ++g_log.create;
  g_log.input_seen = s->input_num > 0 ? s->input_blob[0] : nullptr;
  if (s->output_num > 0 && g_log.output_to_publish != nullptr)
    s->output_blob[0] = g_log.output_to_publish;
  if (g_log.create == g_log.complete_on_create) s->created = 1;
  s->mem_size[0] = 0x11;
  s->mem_size[1] = 0x22;
  s->mem_size[2] = 0x33;
  s->mem_size[3] = 0x44;
  return g_log.create_result;
}
int TestDestroy(qvop_nnx_register_node_share_t*) {
  ++g_log.destroy;
  return 0;
}
int TestProcess(qvop_nnx_register_node_share_t*) {
  ++g_log.process;
  // An unusual result, so a test can tell that run hands back the callback's own value and not a
  // plain 0.
  return 7;
}
int TestControl(qvop_nnx_register_node_share_t* s) {
  ++g_log.control;
  g_log.last_command = s->command;
  return 0;
}

// A parse that keeps a state of its own in the handle.
int HeldNodeParse(qvop_nnx_register_node_share_t* s) {
  ++g_log.node_parse;
  // Any non-null pointer will do as state. It points at the global log, so TestDestroy has nothing
  // to free and only counts the release.
  s->handle = &g_log;
  return 0;
}

RegisterNodeCallbacks Callbacks(const char* name, bool with_control) {
  RegisterNodeCallbacks set;
  // Zeroing first leaves the callbacks not set below as null, which is how a type without Control
  // is described.
  std::memset(&set, 0, sizeof(set));
  std::snprintf(set.name, sizeof(set.name), "%s", name);
  set.NodeParse = TestNodeParse;
  set.Create = TestCreate;
  set.Destroy = TestDestroy;
  set.Process = TestProcess;
  if (with_control) set.Control = TestControl;
  return set;
}

class RegisterNodeTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    // The log outlives a single test, so counts and pointers from the previous one must go before
    // any callback runs.
    g_log = CallbackLog();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    workspace_ = std::make_unique<CWorkspace>("g", ctx_);
    register_map_["mine"] = Callbacks("mine", true);
    register_map_["quiet"] = Callbacks("quiet", false);
  }
  // The order matters: nodes work on the share inside their definition, so they go before the
  // definitions. The matrices are destroyed only after the workspace that may still refer to them,
  // and the context goes last.
  void TearDown() override {
    nodes_.clear();
    defs_.clear();
    workspace_.reset();
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    QVOP_NNX_Ctx_Destroy(ctx_);
    nnx_test::NnxSdkTest::TearDown();
  }

  // Parses the JSON and builds a definition against the local map. The fixture keeps both, so the
  // returned pointer is valid until defs_ is cleared. A failed definition is returned as well;
  // callers check m_error_code.
  CRegisterNodeDef* Def(const std::string& json) {
    documents_.emplace_back();
    documents_.back().Parse(json.c_str());
    EXPECT_FALSE(documents_.back().HasParseError()) << json;
    defs_.push_back(std::make_unique<CRegisterNodeDef>(documents_.back(), register_map_));
    return defs_.back().get();
  }
  // Builds the node through the factory and gives it to nodes_. The cast is valid because these
  // definitions yield register nodes.
  CRegisterNode* Node(CRegisterNodeDef* def) {
    INode* node = ConstructNode(def, nullptr, ctx_, workspace_.get());
    EXPECT_NE(node, nullptr);
    nodes_.emplace_back(node);
    return static_cast<CRegisterNode*>(node);
  }
  qvop_matrix_t Matrix() {
    const int sizes[] = {1, 4};
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, 2, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0), 0);
    matrices_.push_back(m);
    return m;
  }

  Context* ctx_ = nullptr;
  std::unique_ptr<CWorkspace> workspace_;
  RegisterNodeMap register_map_;
  // A deque, because adding at its end leaves references to earlier documents valid; a vector
  // could move them while definitions still use them.
  std::deque<rapidjson::Document> documents_;
  std::vector<std::unique_ptr<CRegisterNodeDef>> defs_;
  std::vector<std::unique_ptr<INode>> nodes_;
  std::vector<qvop_matrix_t> matrices_;
};

const char kMine[] =
    R"({"name":"r","type":"Register","bottom":["in"],"top":["out"],
        "param":{"register_name":"mine","alg_type":"matmul_with_yoloseg"}})";

TEST_F(RegisterNodeTest, FactoryRefusesTypesWithoutANodeClass) {
  // The definitions here are locals, but their documents are stored in the fixture and so outlive
  // them.
  documents_.emplace_back();
  documents_.back().Parse(R"({"name":"m","type":"Mean","param":{"mean":[1]}})");
  CMeanNodeDef mean(documents_.back());
  EXPECT_EQ(ConstructNode(&mean, nullptr, ctx_, workspace_.get()), nullptr);
  documents_.emplace_back();
  documents_.back().Parse(R"({"name":"t","type":"ToolConfig"})");
  CConstantsNodeDef tool(documents_.back());
  EXPECT_EQ(ConstructNode(&tool, nullptr, ctx_, workspace_.get()), nullptr);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "ConstructNode");
  // The factory logs the numeric type of the definition, one line for each refusal.
  EXPECT_EQ(lines[0].message, "Unsupported node type:7\n");
  EXPECT_EQ(lines[1].message, "Unsupported node type:0\n");
}

// TopN's fill routine is in place; its parse refuses a definition without
// "/top_num", and the definition fails.
TEST_F(RegisterNodeTest, BuiltInTypesWhoseParseRefusesFail) {
  // "TopN" is not in the local map, so the routine comes from the library's own types. The type
  // name alone selects it, without a register_name.
  CRegisterNodeDef* topn = Def(R"({"name":"t","type":"TopN","bottom":["a"]})");
  EXPECT_EQ(topn->m_error_code, -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  // The parse routine logs its own refusal first, and the definition then logs the failed check on
  // its result.
  EXPECT_EQ(lines[0].function, "TopNNode_NodeParse");
  EXPECT_EQ(lines[1].function, "CRegisterNodeDef");
  EXPECT_EQ(lines[1].message, "ret == QVOP_NNX_SOK\n");
}

TEST_F(RegisterNodeTest, UnknownRegisterNamesFailWithoutNodeParse) {
  register_map_[""] = Callbacks("", true);  // the empty name must not catch a non-text name
  struct Case {
    const char* param;
    const char* printed;
  };
  const Case cases[] = {
      {R"({"register_name":"foo"})", "error : register_name:foo is not in register_node_param\n"},
      {R"({"register_name":5})", "error : register_name: is not in register_node_param\n"},
  };
  for (const Case& c : cases) {
    // This error is printed to standard output and not logged. Capturing has to start before the
    // definition is built, since the constructor prints it.
    testing::internal::CaptureStdout();
    CRegisterNodeDef* def =
        Def(std::string(R"({"name":"r","type":"Register","param":)") + c.param + "}");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.param;
    EXPECT_EQ(def->m_error_code, -1);
  }
  register_map_.erase("");
  testing::internal::CaptureStdout();
  // With no param at all the name is reported as empty, just as for the number 5 above.
  CRegisterNodeDef* missing = Def(R"({"name":"r","type":"Register"})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "error : register_name: is not in register_node_param\n");
  EXPECT_EQ(missing->m_error_code, -1);
  EXPECT_EQ(g_log.node_parse, 0);
}

TEST_F(RegisterNodeTest, DefinitionPreparesTheSharedRecord) {
  CRegisterNodeDef* def = Def(kMine);
  EXPECT_EQ(def->m_error_code, 0);
  EXPECT_EQ(g_log.node_parse, 1);
  EXPECT_EQ(def->m_share.input_num, 1);
  EXPECT_EQ(def->m_share.output_num, 1);
  EXPECT_EQ(def->m_share.reader_owner, static_cast<void*>(def));
  NodeParamValue value;
  // The reader is a plain function, so it gets its definition back through reader_owner. Callbacks
  // read their keys with this same pair.
  ASSERT_EQ(def->m_share.reader(def->m_share.reader_owner, "/register_name", &value), 0);
  EXPECT_EQ(value.type, QVOP_NNX_PARAM_STRING);
  EXPECT_STREQ(value.value.str, "mine");
}

TEST_F(RegisterNodeTest, CreateBindsCallsCreateUntilCompleteAndPublishes) {
  CRegisterNodeDef* def = Def(kMine);
  CRegisterNode* node = Node(def);
  ASSERT_EQ(node->m_construct_ret, 0);
  EXPECT_EQ(def->m_share.platform_config, QVOP_NNX_Ctx_GetCfg(ctx_));
  EXPECT_EQ(def->m_share.memory_handle, workspace_->m_mem_handle);
  EXPECT_EQ(def->m_share.alg_utils_handle, workspace_->m_alg_utils);
  // Both names need a buffer in the workspace before a matrix can be set or published under them.
  ASSERT_EQ(workspace_->init_buffer("in"), 0);
  ASSERT_EQ(workspace_->init_buffer("out"), 0);
  qvop_matrix_t input = Matrix();
  qvop_matrix_t output = Matrix();
  ASSERT_EQ(workspace_->set_buffer_matrix("in", "producer", input), 0);
  // Passes 1 and 2 return 0 with the node still unfinished, pass 3 completes, and pass 4 returns 0
  // without calling Create again. That is why four passes give a count of 3.
  g_log.complete_on_create = 3;
  g_log.output_to_publish = output;
  node->m_batch = 5;
  for (int pass = 1; pass <= 4; ++pass) {
    ASSERT_EQ(node->create(), 0) << pass;
    EXPECT_EQ(node->m_created, pass >= 3 ? 1 : 0) << pass;
  }
  EXPECT_EQ(g_log.create, 3);
  // The input was already in its slot when Create ran, so binding comes before the callback.
  EXPECT_EQ(g_log.input_seen, input);
  EXPECT_EQ(def->m_share.batch, 5);
  // The output Create put in place is published under the node's name.
  EXPECT_EQ(workspace_->get_buffer_matrix("out", "r"), output);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(RegisterNodeTest, AnInvalidMatrixFromCreateFailsThePublish) {
  CRegisterNodeDef* def = Def(kMine);
  CRegisterNode* node = Node(def);
  ASSERT_EQ(workspace_->init_buffer("out"), 0);
  // The address of an int is non-null but no matrix, so Create succeeds and the step after it,
  // publishing the output, has to fail.
  int not_a_matrix = 0;
  g_log.output_to_publish = &not_a_matrix;
  EXPECT_EQ(node->create(), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "create");
  EXPECT_EQ(lines[0].message, "ret == 0\n");
  def->m_share.output_blob[0] = nullptr;
  g_log.create_result = -3;
  // A finished node would skip the callback. Clearing `created` makes create call it again, and
  // its -3 comes out as the node's -1.
  def->m_share.created = 0;
  EXPECT_EQ(node->create(), -1);
}

TEST_F(RegisterNodeTest, RunCallsProcessOnlyWhenTheCountsMatch) {
  CRegisterNodeDef* def = Def(kMine);
  CRegisterNode* node = Node(def);
  EXPECT_EQ(node->run(), 7);
  EXPECT_EQ(g_log.process, 1);
  // The share now claims two inputs while the definition names one bottom. The unchanged process
  // count below shows that run stops before the callback, which could otherwise read a slot that
  // was never bound.
  def->m_share.input_num = 2;
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(g_log.process, 1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "run");
  EXPECT_EQ(lines[0].message,
            "m_register_node_share->input_num:2 !=  m_bottom_name.size():1 || "
            "m_register_node_share->output_num:1 != m_top_name.size():1\n");
  // Restores the true count before teardown releases the node and its definition.
  def->m_share.input_num = 1;
}

TEST_F(RegisterNodeTest, ControlCommands) {
  CRegisterNodeDef* def = Def(kMine);
  CRegisterNode* node = Node(def);
  ASSERT_EQ(node->create(), 0);
  // Six words for a reply of four: the 9s behind it reveal a write that runs too far.
  uint32_t record[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(node->control(NNX_NODE_GET_MEM_INFO, record), 0);
  EXPECT_EQ(record[0], 0x11u);
  EXPECT_EQ(record[3], 0x44u);
  EXPECT_EQ(record[4], 9u);  // exactly 16 bytes
  int payload = 0;
  // A command the node does not handle itself is stored in the share with its parameter, and
  // Control is then called to act on it.
  EXPECT_EQ(node->control(0x1234, &payload), 0);
  EXPECT_EQ(g_log.last_command, 0x1234u);
  EXPECT_EQ(def->m_share.control_param, static_cast<void*>(&payload));

  // Re-creation of a bottom: the new matrix is bound and Control runs.
  ASSERT_EQ(workspace_->init_buffer("in"), 0);
  ASSERT_EQ(workspace_->init_buffer("out"), 0);
  qvop_matrix_t fresh = Matrix();
  ASSERT_EQ(workspace_->set_buffer_matrix("in", "producer", fresh), 0);
  // The node fetches the bottom from the workspace again before calling Control, so the callback
  // works with the new matrix and not with the one bound at creation.
  EXPECT_EQ(node->control(NNX_NODE_RECREATE_BOTTOM, nullptr), 0);
  EXPECT_EQ(def->m_share.input_blob[0], fresh);
  EXPECT_EQ(g_log.last_command, NNX_NODE_RECREATE_BOTTOM);
  EXPECT_TRUE(TakeMessages().empty());

  CRegisterNodeDef* other = Def(
      R"({"name":"q","type":"Register","bottom":["in"],"param":{"register_name":"quiet","alg_type":"nms"}})");
  CRegisterNode* quiet = Node(other);
  // The refusal of a re-creation names the alg_type. For other commands the message names the node
  // and its missing Control.
  EXPECT_EQ(quiet->control(NNX_NODE_RECREATE_BOTTOM, nullptr), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"not support alg_type:nms\n"});
  EXPECT_EQ(quiet->control(0x1234, nullptr), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"error (q) m_registerNodeParam.control is null\n"});
  CRegisterNodeDef* untyped =
      Def(R"({"name":"u","type":"Register","param":{"register_name":"quiet"}})");
  // Without an alg_type the command still fails, but nothing is logged.
  EXPECT_EQ(Node(untyped)->control(NNX_NODE_RECREATE_BOTTOM, nullptr), -1);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(RegisterNodeTest, DestroyRunsDestroyOnceAndLetsTheNextEngineCreateAgain) {
  CRegisterNodeDef* def = Def(kMine);
  {
    // Held locally and not in nodes_, so the node's destructor runs at the end of this block while
    // the definition lives on.
    std::unique_ptr<INode> first(ConstructNode(def, nullptr, ctx_, workspace_.get()));
    ASSERT_EQ(first->create(), 0);
    EXPECT_EQ(def->m_share.created, 1);
    EXPECT_EQ(first->destroy(), 0);
    EXPECT_EQ(def->m_share.input_blob, nullptr);
  }
  // The explicit destroy and the destructor together make one Destroy call.
  EXPECT_EQ(g_log.destroy, 1);
  // Clearing the flag lets the next node on the same definition run Create. That is call 2 while
  // complete_on_create is 1, so it does not complete, yet create returns 0.
  EXPECT_EQ(def->m_share.created, 0);
  std::unique_ptr<INode> second(ConstructNode(def, nullptr, ctx_, workspace_.get()));
  ASSERT_EQ(second->create(), 0);
  EXPECT_EQ(g_log.create, 2);
}

// What NodeParse made goes with the node that took it, or with the
// definition when no node did; never twice.
TEST_F(RegisterNodeTest, ParsedStateIsReleasedOnceByItsOwner) {
  register_map_["held"] = Callbacks("held", false);
  register_map_["held"].NodeParse = HeldNodeParse;
  const char held[] = R"({"name":"h","type":"Register","bottom":["in"],"top":["out"],
        "param":{"register_name":"held"}})";
  // No node is built, so the definition still owns the parsed state and releases it when cleared:
  // count 1.
  Def(held);
  defs_.clear();
  EXPECT_EQ(g_log.destroy, 1);
  // Here the node takes the state over and releases it, count 2. Clearing the definition
  // afterwards must leave the count at 2.
  Node(Def(held));
  nodes_.clear();
  EXPECT_EQ(g_log.destroy, 2);
  defs_.clear();
  EXPECT_EQ(g_log.destroy, 2);
  EXPECT_EQ(g_log.node_parse, 2);
}

// Reads values through a bare definition, with no node or workspace. The Transpose type only
// carries the "param" object; paths start inside that object. document_ is declared before def_,
// so the definition is destroyed first.
class ParameterReaderTest : public nnx_test::NnxLogTest {
 protected:
  INodeDef& Def(const char* param) {
    document_.Parse(
        (std::string(R"({"name":"r","type":"Transpose","param":)") + param + "}").c_str());
    def_ = std::make_unique<CTransposeNodeDef>(document_);
    return *def_;
  }
  int Read(const char* path, NodeParamValue* out) {
    return get_nodedef_value(def_.get(), def_->CfgValue, path, out, false);
  }
  rapidjson::Document document_;
  std::unique_ptr<CTransposeNodeDef> def_;
};

// Put in a definition's m_reader_alloc, it makes every buffer request for an array value fail.
void* FailingAlloc(size_t) { return nullptr; }

TEST_F(ParameterReaderTest, ValueTypesAndCounts) {
  Def(R"({"s":"txt","f":2.5,"i":-3,"mix":[1,2.5],"ints":[1,2],"none":[],"texts":["a","b"],
          "obj":{"k":[4]},"list":[{"x":1}]})");
  struct Case {
    const char* path;
    int type;
    int count;
  };
  // Types run 0 text, 1 float, 2 integer, then 3, 4 and 5 for arrays of float, integer and text.
  // One fraction makes a whole number array float, as in "/mix". An empty array counts as integers
  // with count 0, and a single value has count 1.
  const Case cases[] = {{"/s", 0, 1},     {"/f", 1, 1},     {"/i", 2, 1},
                        {"/mix", 3, 2},   {"/ints", 4, 2},  {"/none", 4, 0},
                        {"/texts", 5, 2}, {"/obj/k", 4, 1}, {"/list/0/x", 2, 1}};
  for (const Case& c : cases) {
    NodeParamValue v;
    std::memset(&v, 0, sizeof(v));
    ASSERT_EQ(Read(c.path, &v), 0) << c.path;
    EXPECT_EQ(v.type, c.type) << c.path;
    EXPECT_EQ(v.count, c.count) << c.path;
  }
  NodeParamValue v;
  ASSERT_EQ(Read("/mix", &v), 0);
  EXPECT_FLOAT_EQ(static_cast<float*>(v.value.array)[0], 1.0f);
  EXPECT_FLOAT_EQ(static_cast<float*>(v.value.array)[1], 2.5f);
  void* first_buffer = v.value.array;
  ASSERT_EQ(Read("/mix", &v), 0);
  // A repeated read returns the same buffer, so callers share it and must neither free nor change
  // it.
  EXPECT_EQ(v.value.array, first_buffer);
  ASSERT_EQ(Read("/texts", &v), 0);
  EXPECT_STREQ(static_cast<const char**>(v.value.array)[1], "b");
  ASSERT_EQ(Read("/none", &v), 0);
  EXPECT_EQ(v.value.array, nullptr);
  // An absent key, an index past the end, a word used as an index and a path without its leading
  // slash are all plain misses: -1 and no message.
  for (const char* path : {"/missing", "/list/1", "/list/x", "s"}) EXPECT_EQ(Read(path, &v), -1);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ParameterReaderTest, RefusedValuesWithTheirMessages) {
  // 3000000000 is above the 32-bit limit of 2147483647, so it counts as no supported type.
  // Integers and floats may share an array, but a number and a text may not.
  Def(R"({"rows":[[1,2],[3,4]],"big":3000000000,"mixed":[1,"a"],"odd":[true],"flag":true})");
  struct Case {
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"/rows", "unsupport type. only support one dim array.\n"},
      {"/big", "cat find mutch value type. only support string/int/float/array(one dim).\n"},
      {"/mixed", "if value type is Array. Elements inside the array must be the same type.\n"},
      {"/odd", "unsupport value type. (unknow type)\n"},
      {"/flag", "cat find mutch value type. only support string/int/float/array(one dim).\n"},
  };
  for (const Case& c : cases) {
    NodeParamValue v;
    EXPECT_EQ(Read(c.path, &v), -1) << c.path;
    auto lines = TakeLines();
    // The type search names the cause first, then the reader adds its general Fatal line.
    ASSERT_EQ(lines.size(), 2u) << c.path;
    EXPECT_EQ(lines[0].function, "adaptive_type_search");
    EXPECT_EQ(lines[0].message, c.message);
    EXPECT_EQ(lines[1].level, "Fatal");
    EXPECT_EQ(lines[1].function, "get_nodedef_value");
    EXPECT_EQ(lines[1].message, "adaptive search type fail\n");
  }
}

TEST_F(ParameterReaderTest, AFailedBufferAllocationFailsTheRead) {
  Def(R"({"f":[1.5,2],"i":[1,2]})");
  // Set after Def, because Def builds a new definition and would drop the replaced allocator.
  def_->m_reader_alloc = &FailingAlloc;
  NodeParamValue v;
  std::memset(&v, 0, sizeof(v));
  EXPECT_EQ(Read("/f", &v), -1);
  EXPECT_EQ(Read("/i", &v), -1);
  // The record was zeroed above, so a null here shows that the failed reads left no pointer
  // behind. Each read logs one line naming the array type it wanted.
  EXPECT_EQ(v.value.array, nullptr);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, "Fatal");
  EXPECT_EQ(lines[0].function, "node_malloc");
  EXPECT_EQ(lines[0].message, "node malloc fail (node value type array_float)\n");
  EXPECT_EQ(lines[1].message, "node malloc fail (node value type array_int)\n");
}

}  // namespace register_node_test
