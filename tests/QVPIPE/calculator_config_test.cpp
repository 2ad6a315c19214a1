/*
 * Checks the records that hold a pipeline's configuration: their defaults, their copy rules, how
 * they are read from JSON and how they are written back. Most checks are tables of small
 * functions. For reading, a case edits a fresh valid document, ReadPipeline feeds it to
 * PipelineConfig::Initialize with standard output captured, and the case then inspects the
 * records, the status, the log lines or the printed text. Copy cases build their records by hand
 * and compare addresses to tell sharing from copying. Write tests compare the whole dumped JSON
 * text, so a new, missing or renamed key shows up at once. The last test feeds damaged documents
 * and asks only that no exception escapes.
 */
#include "proto/calculator_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "graph_config_fixture.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace calculator_config_test {

using nlohmann::json;

// Used by the one log test that expects the " invalid QvPipeOption" line; the other tests that
// expect log text use kErrorWarn.
constexpr int32_t kErrorWarnInfo = 7;
constexpr int32_t kErrorWarn = 3;

// A small valid pipelines document: one graph with one operator node.
json ValidDocument() {
  // Built anew on each call, so a test may change its document freely. The cases reach into it by
  // path, such as ["graph"][0]["node"][0]; writing through a path that is not there makes the JSON
  // library create it, so renaming a key here can turn a case's edit into an unrelated extra key
  // without any error.
  return json::parse(R"({
    "graph": [{
      "graph_name": "G", "business_op_name": "biz",
      "input_stream": ["img"], "output_stream": ["det_out"],
      "async_depth": 2, "max_camera_count": 4,
      "node": [{
        "name": "det", "calculator": "CustomizeOp",
        "input_stream": ["img"], "output_stream": ["det_out"],
        "input_stream_info": [{"input_stream": "img", "back_edge": false}],
        "input_stream_handler": {"input_stream_sync_policy": "async"},
        "operator_options": {"type": "det", "input_name": ["in"], "output_name": ["out"],
                             "camera_expand_set": {"expand_cnt": 2, "group_set": [1, 3]},
                             "camera_id_set": {"id": [0, 1]}}
      }]
    }],
    "model": [{"path": "m.nnx", "type": "det"}],
    "config": {"log": [{"module": "PIPE", "level": 3, "prefix": {"time": true}}]}
  })");
}

// Reads `document` with standard output captured; returns the status and
// leaves the printed text in `printed`.
Status ReadPipeline(const json& document, PipelineConfig* pipeline, std::string* printed) {
  ::testing::internal::CaptureStdout();
  // Runs between the start and the end of the capture. gtest allows one capture of standard output
  // at a time, so the capture has to be closed before the next read can start one.
  Status status = pipeline->Initialize(document);
  std::string out = ::testing::internal::GetCapturedStdout();
  // A null `printed` drops the text, but it is captured all the same, which keeps the graph names
  // that reading prints out of the test log.
  if (printed != nullptr) *printed = out;
  return status;
}

// ---------------------------------------------------------------------------
// Accessors and defaults

TEST(ConfigRecordTest, NewSubRecordsCarryTheirDefaults) {
  // The mutable_ accessors create a missing sub-record, so what is checked here is a record
  // straight from its creation. The const accessors would end the process instead, as the death
  // test below shows.
  GraphConfig_Node node;
  const OperatorOptions& options = *node.mutable_operator_options();
  EXPECT_EQ(options.instance_cnt(), 1);
  EXPECT_EQ(options.frame_size(), 1);
  EXPECT_EQ(options.min_frame_size(), 1);
  EXPECT_EQ(options.schedule_priority(), 0);
  EXPECT_EQ(options.camera_mode(), 0);
  EXPECT_TRUE(options.type().empty() && options.api_name().empty() &&
              options.op_conf_file().empty() && options.op_category().empty());
  EXPECT_TRUE(options.input_name().empty() && options.output_name().empty() &&
              options.cpu_id().empty());
  EXPECT_FALSE(options.support_multicam() || options.related() || options.inout_different() ||
               options.bypass() || options.input_batch() || options.output_batch());
  // Creating the options does not create the records nested in them: each stays absent until its
  // own mutable_ accessor is called or a document supplies it.
  EXPECT_FALSE(options.has_camera_id_set() || options.has_camera_expand_set() ||
               options.has_extract_frame());

  const InputStreamHandlerConfig& input = *node.mutable_input_stream_handler();
  // These defaults show through whenever a document names only some of the keys. ValidDocument
  // gives a sync policy but no handler name, and the read case for it expects "IntraFrameSyncSet"
  // again.
  EXPECT_EQ(input.input_stream_sync_policy(), "sync_set");
  EXPECT_EQ(input.input_stream_handler(), "IntraFrameSyncSet");
  EXPECT_FALSE(input.has_options());
  EXPECT_EQ(node.mutable_output_stream_handler()->output_stream_handler(),
            "InOrderOutputStreamHandler");

  OperatorOptions_camera_expand expand;
  EXPECT_EQ(expand.expand_cnt(), 1);
  EXPECT_TRUE(expand.group_set().empty());
  CalculatorOptions calculator;
  // GetExtensionDis creates the record when it is absent and returns it with its default policy,
  // while FindDistribution, used further down, only looks and may return null.
  EXPECT_EQ(calculator.GetExtensionDis("DistributionOptions::ext")->policy(), "ByCameraId");
  QvPipeOptions qvpipe_options;
  EXPECT_EQ(
      qvpipe_options.GetExtensionISHDefault("DefaultInputStreamHandlerOptions::ext")->batch_size(),
      1);
}

TEST(ConfigRecordTest, ListAccessorsAddAndIndex) {
  GraphConfig_Node node;
  node.add_input_stream("a");
  *node.add_input_stream() = "b";
  // add_ without an argument appends an empty entry and returns a pointer to it, to be filled in
  // place.
  node.add_input_stream_info()->set_input_stream("a");
  EXPECT_EQ(node.input_stream_size(), 2);
  EXPECT_EQ(node.input_stream(1), "b");
  *node.mutable_input_stream(0) = "c";
  // The list went from {"a", "b"} to {"c", "b"}: mutable_input_stream(0) replaces the entry where
  // it stands. The info list is separate and keeps its "a", as the next line checks.
  EXPECT_EQ(node.input_stream(), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(node.input_stream_info(0).input_stream(), "a");
}

TEST(ConfigRecordDeathTest, AbsentRecordsBadIndexesAndUnknownExtensionsAreFatal) {
  qv_test::UseRobustDeathTestStyle();
  GraphConfig_Node node;
  // The second argument is a regular expression matched against the error output, which is why the
  // parentheses of size() are escaped in the next check.
  EXPECT_DEATH(node.input_stream_handler(), "Check failed: input_stream_handler_ ");
  // Unlike mutable_ accessors of single records, the indexed one never adds an entry: index 0 of
  // an empty list fails because 0 < 0 is false.
  EXPECT_DEATH(node.mutable_input_stream_info(0),
               "Check failed: index < input_stream_info_.size\\(\\) ");
  GraphConfig graph;
  EXPECT_DEATH(graph.extract_frame(), "Check failed: extract_frame_ ");
  OperatorOptions options;
  EXPECT_DEATH(options.camera_expand_set(), "Check failed: camera_expand_set_ ");
  QvPipeOptions qvpipe_options;
  // Extensions are looked up by exact name. HasExtension rejects a name it does not know, and each
  // typed getter accepts only its own name, so a name valid for another type is as fatal as "x" is
  // below.
  EXPECT_DEATH(qvpipe_options.HasExtension("Foo::ext"), "invalid extension: Foo::ext");
  EXPECT_DEATH(qvpipe_options.GetExtensionThreadPool("DistributionOptions::ext"),
               "Check failed: name == \"ThreadPoolExecutorOptions::ext\" ");
  CalculatorOptions calculator;
  EXPECT_DEATH(calculator.GetExtensionDis("x"),
               "Check failed: name == \"DistributionOptions::ext\" ");
}

// ---------------------------------------------------------------------------
// Copies

GraphConfig_Node NodeWithEveryRecord() {
  // Carries each of the four sub-records and gives the three numbers distinct non-zero values (3,
  // 4, 5), so a check can tell a copied number from a default or from one the target already had.
  GraphConfig_Node node;
  node.set_name("n");
  node.set_calculator("CustomizeOp");
  node.set_max_in_flight(3);
  node.set_source_layer(4);
  node.set_buffer_size_hint(5);
  node.add_input_stream("in");
  node.mutable_input_stream_handler()->set_input_stream_sync_policy("async");
  node.mutable_output_stream_handler()->set_output_stream_handler("OutA");
  node.mutable_operator_options()->set_type("det");
  node.mutable_calculator_options()
      ->GetExtensionDis("DistributionOptions::ext")
      ->set_policy("ByBalance");
  return node;
}

void AddSyncSet(QvPipeOptions* options, const std::string& stream) {
  // The getter returns the existing record on later calls, so every call of this helper appends
  // one more set holding one stream; two calls on the same options leave two sets.
  options->GetExtensionISHSyncSet("SyncSetInputStreamHandlerDefaultOptions::ext")
      ->add_sync_set()
      ->add_input_stream(stream);
}

struct CopyCase {
  // Also becomes the suffix of the gtest name, so it may hold only letters, digits and underscores
  // and must be unique within the table.
  const char* name;
  // An ASSERT_ inside returns from this function only. The test body does nothing after calling
  // it, so a failed ASSERT_ still ends the case.
  std::function<void()> check;
};

// gtest picks this overload through the namespace of the argument when it prints a parameter;
// without it a failure would show the raw bytes of the struct. The other case types below have one
// for the same reason.
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

const CopyCase kCopyCases[] = {
    {"node_copy_shares_the_four_records",
     [] {
       // Copy construction and assignment follow different rules for a node: construction shares
       // the sub-records and takes over the numbers, assignment does neither. Code that copies
       // nodes depends on which of the two it triggers.
       GraphConfig_Node source = NodeWithEveryRecord();
       GraphConfig_Node copy(source);
       EXPECT_EQ(&copy.input_stream_handler(), &source.input_stream_handler());
       EXPECT_EQ(&copy.output_stream_handler(), &source.output_stream_handler());
       EXPECT_EQ(&copy.operator_options(), &source.operator_options());
       EXPECT_EQ(&copy.calculator_options(), &source.calculator_options());
       // Written through the source and seen through the copy: instance_cnt goes from its default
       // 1 to 3 in both, since there is one options record behind the two nodes.
       source.mutable_operator_options()->set_instance_cnt(3);
       EXPECT_EQ(copy.operator_options().instance_cnt(), 3);
       EXPECT_EQ(copy.max_in_flight(), 3);
     }},
    {"node_assignment_keeps_the_target_fields_and_owns_its_records",
     [] {
       GraphConfig_Node source = NodeWithEveryRecord();
       GraphConfig_Node target;
       // Values that differ from the source's 3, 4 and 5, so the checks below prove that
       // assignment left them alone rather than copying equal ones.
       target.set_max_in_flight(7);
       target.set_source_layer(8);
       target.set_buffer_size_hint(9);
       target = source;
       EXPECT_EQ(target.name(), "n");
       EXPECT_EQ(target.input_stream(), source.input_stream());
       EXPECT_EQ(target.max_in_flight(), 7);
       EXPECT_EQ(target.source_layer(), 8);
       EXPECT_EQ(target.buffer_size_hint(), 9);
       // The source has calculator options, but assignment does not carry them over; a target
       // without them stays without. The next case covers a target that already has some.
       EXPECT_FALSE(target.has_calculator_options());
       EXPECT_EQ(target.input_stream_handler().input_stream_sync_policy(), "async");
       EXPECT_EQ(target.output_stream_handler().output_stream_handler(), "OutA");
       EXPECT_EQ(target.operator_options().type(), "det");
       // Different addresses, and the later change of the source to "other" does not reach the
       // target: assignment copied the contents into a record of the target's own.
       EXPECT_NE(&target.operator_options(), &source.operator_options());
       source.mutable_operator_options()->set_type("other");
       EXPECT_EQ(target.operator_options().type(), "det");
     }},
    {"node_assignment_keeps_the_target_calculator_options",
     [] {
       GraphConfig_Node target;
       // Gives the target a record with the default policy "ByCameraId". The source's policy is
       // "ByBalance", so the final check tells a kept record from one overwritten in place, which
       // the address alone could not.
       target.mutable_calculator_options()->GetExtensionDis("DistributionOptions::ext");
       const CalculatorOptions* kept = &target.calculator_options();
       target = NodeWithEveryRecord();
       ASSERT_TRUE(target.has_calculator_options());
       EXPECT_EQ(&target.calculator_options(), kept);
       EXPECT_EQ(target.calculator_options().FindDistribution()->policy(), "ByCameraId");
     }},
    {"graph_copy_owns_graph_records_and_shares_node_and_executor_records",
     [] {
       GraphConfig source;
       source.set_graph_name("G");
       source.set_registry_namespace("ns");
       source.mutable_business_op_info()->set_business_op_name("biz");
       source.mutable_input_stream_handler()->set_input_stream_handler("H");
       source.mutable_extract_frame()->set_in_cnt(2);
       // The node is taken in by copy, so source.node(0) is the record to compare with from here
       // on.
       source.add_node(NodeWithEveryRecord());
       source.add_executor()->mutable_options()->GetExtensionThreadPool(
           "ThreadPoolExecutorOptions::ext");
       GraphConfig copy(source);
       EXPECT_EQ(copy.graph_name(), "G");
       EXPECT_EQ(copy.registry_namespace(), "ns");
       EXPECT_EQ(copy.business_op_info().business_op_name(), "biz");
       // Records that belong directly to the graph get a new address with equal contents, whereas
       // those hanging off its nodes and executors keep the source's address. A change to an
       // operator option in one graph therefore shows in the other, but a change to the business
       // op info does not.
       EXPECT_NE(&copy.business_op_info(), &source.business_op_info());
       EXPECT_NE(&copy.input_stream_handler(), &source.input_stream_handler());
       EXPECT_EQ(copy.input_stream_handler().input_stream_handler(), "H");
       EXPECT_NE(&copy.extract_frame(), &source.extract_frame());
       EXPECT_EQ(copy.extract_frame().in_cnt(), 2);
       EXPECT_EQ(&copy.node(0).operator_options(), &source.node(0).operator_options());
       EXPECT_EQ(&copy.executor(0).options(), &source.executor(0).options());
       EXPECT_EQ(copy.node(0).max_in_flight(), 3);
     }},
    {"graph_assignment_assigns_existing_nodes_and_drops_surplus_ones",
     [] {
       GraphConfig source;
       source.add_node(NodeWithEveryRecord());
       GraphConfig target;
       // The first target node is there to be assigned to, the second to be removed. Because the
       // first is assigned and not rebuilt, it follows the node assignment rule: its name becomes
       // "n", yet its max_in_flight stays 11 and does not become 3.
       target.add_node()->set_max_in_flight(11);
       target.add_node()->set_name("surplus");
       target = source;
       ASSERT_EQ(target.node_size(), 1);
       EXPECT_EQ(target.node(0).name(), "n");
       EXPECT_EQ(target.node(0).max_in_flight(), 11);
       EXPECT_NE(&target.node(0).operator_options(), &source.node(0).operator_options());
     }},
    {"handler_options_with_only_a_default_record_are_not_copied",
     [] {
       GraphConfig_Node source;
       // Creates an options record whose only content is the default-handler extension. For an
       // input handler that does not count as having options, so a copy comes out with none.
       source.mutable_input_stream_handler()->mutable_options()->GetExtensionISHDefault(
           "DefaultInputStreamHandlerOptions::ext");
       GraphConfig_Node target;
       target = source;
       EXPECT_FALSE(target.input_stream_handler().has_options());
       GraphConfig graph_source;
       *graph_source.mutable_input_stream_handler() = source.input_stream_handler();
       // Here the options pass through a handler assignment and then a graph copy construction;
       // after both the handler still has none.
       GraphConfig graph_target(graph_source);
       EXPECT_FALSE(graph_target.input_stream_handler().has_options());
     }},
    {"handler_options_with_a_sync_set_are_copied",
     [] {
       GraphConfig_Node source;
       // One entry in the sync set list is enough to make the options worth copying, in contrast
       // to the case above. The target receives its own record, not the source's.
       AddSyncSet(source.mutable_input_stream_handler()->mutable_options(), "a");
       GraphConfig_Node target;
       target = source;
       ASSERT_TRUE(target.input_stream_handler().has_options());
       EXPECT_NE(&target.input_stream_handler().options(),
                 &source.input_stream_handler().options());
       EXPECT_EQ(
           target.input_stream_handler().options().FindISHSyncSet()->sync_set(0).input_stream(0),
           "a");
     }},
    {"output_handler_options_are_copied_without_the_test",
     [] {
       GraphConfig_Node source;
       // The same content that an input handler drops when copied, a lone default-handler
       // extension, is kept for an output handler, batch size 4 included. The two handler types
       // must not be given a common copy rule without changing one of these cases.
       source.mutable_output_stream_handler()
           ->mutable_options()
           ->GetExtensionISHDefault("DefaultInputStreamHandlerOptions::ext")
           ->set_batch_size(4);
       GraphConfig_Node target;
       target = source;
       EXPECT_EQ(target.output_stream_handler().options().FindISHDefault()->batch_size(), 4);
     }},
    {"empty_sync_set_list_is_no_extension_and_copy_leaves_the_target_alone",
     [] {
       QvPipeOptions source;
       // The getter has created the record, but its list is empty, and HasExtension wants at least
       // one set before it answers true.
       source.GetExtensionISHSyncSet("SyncSetInputStreamHandlerDefaultOptions::ext");
       EXPECT_FALSE(source.HasExtension("SyncSetInputStreamHandlerDefaultOptions::ext"));
       QvPipeOptions target;
       AddSyncSet(&target, "kept");
       // CopyFrom passes over an extension the source does not have instead of clearing it in the
       // target, so "kept" survives. It merges by extension and is no plain overwrite.
       target.CopyFrom(source);
       EXPECT_EQ(target.FindISHSyncSet()->sync_set(0).input_stream(0), "kept");
     }},
    {"copy_from_copies_each_present_extension",
     [] {
       QvPipeOptions source;
       // Both calls reach the same record: the thread count set by the first and the CPU id added
       // by the second arrive together in the target.
       source.GetExtensionThreadPool("ThreadPoolExecutorOptions::ext")->set_num_threads(5);
       source.GetExtensionThreadPool("ThreadPoolExecutorOptions::ext")->add_cpu_id(2);
       AddSyncSet(&source, "s");
       source.GetExtensionISHDefault("DefaultInputStreamHandlerOptions::ext")->set_batch_size(6);
       QvPipeOptions target;
       // Two sets in the target against one in the source. The size of 1 checked below shows that
       // a present extension replaces the target's list and does not append to it, which would
       // give three.
       AddSyncSet(&target, "replaced");
       AddSyncSet(&target, "replaced_too");
       target.CopyFrom(source);
       EXPECT_EQ(target.FindThreadPool()->num_threads(), 5);
       EXPECT_EQ(target.FindThreadPool()->cpu_id(), std::vector<int32_t>{2});
       EXPECT_NE(target.FindThreadPool(), source.FindThreadPool());
       ASSERT_EQ(target.FindISHSyncSet()->sync_set_size(), 1);
       EXPECT_EQ(target.FindISHSyncSet()->sync_set(0).input_stream(0), "s");
       EXPECT_EQ(target.FindISHDefault()->batch_size(), 6);
     }},
    {"executor_copy_shares_and_assignment_copies_the_options",
     [] {
       ExecutorConfig source;
       source.set_name("e");
       source.mutable_options()
           ->GetExtensionThreadPool("ThreadPoolExecutorOptions::ext")
           ->set_num_threads(2);
       // Executors follow the node rule for their options: construction shares the record,
       // assignment makes a separate one with equal contents.
       ExecutorConfig shared(source);
       EXPECT_EQ(&shared.options(), &source.options());
       ExecutorConfig assigned;
       assigned = source;
       EXPECT_EQ(assigned.name(), "e");
       EXPECT_NE(&assigned.options(), &source.options());
       EXPECT_EQ(assigned.options().FindThreadPool()->num_threads(), 2);
     }},
    {"operator_options_assignment_copies_sub_records_into_its_own",
     [] {
       OperatorOptions source;
       source.set_camera_mode(3);
       source.mutable_camera_id_set()->add_id(1);
       source.mutable_camera_expand_set()->set_expand_cnt(2);
       OperatorOptions target;
       // The source has no extract_frame record. Assignment leaves a sub-record alone when the
       // source lacks it, so out_cnt is still 9 at the end.
       target.mutable_extract_frame()->set_out_cnt(9);
       target = source;
       EXPECT_EQ(target.camera_mode(), 3);
       EXPECT_EQ(target.camera_id_set().id(), std::vector<int32_t>{1});
       EXPECT_NE(&target.camera_id_set(), &source.camera_id_set());
       EXPECT_EQ(target.camera_expand_set().expand_cnt(), 2);
       EXPECT_EQ(target.extract_frame().out_cnt(), 9);
     }},
};

// Adds nothing to the gtest base; it exists to give TEST_P a suite name and a parameter type.
class ConfigCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ConfigCopyTest, SharesOrCopies) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(Table, ConfigCopyTest, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                           // Names each instance after its case, for example
                           // Table/ConfigCopyTest.SharesOrCopies/node_copy_shares_the_four_records,
                           // so one case can be picked with a filter.
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* name;
  // Edits the valid document before it is read; an empty function reads it as it stands.
  std::function<void(json&)> change;
  // Runs only after the read gave an ok status, so it may index into the graph without testing for
  // one first.
  std::function<void(const PipelineConfig&)> check;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

const ReadCase kReadCases[] = {
    {"valid_document", [](json&) {},
     [](const PipelineConfig& p) {
       // Stops before graph(0) if the list is empty, since indexing past the end of a list ends
       // the whole process and not just the test.
       ASSERT_EQ(p.graph_size(), 1);
       const GraphConfig& g = p.graph(0);
       EXPECT_EQ(g.graph_name(), "G");
       EXPECT_EQ(g.async_depth(), 2);
       EXPECT_EQ(g.max_camera_count(), 4);
       const GraphConfig_Node& n = g.node(0);
       EXPECT_EQ(n.input_stream_info(0).input_stream(), "img");
       EXPECT_EQ(n.input_stream_handler().input_stream_sync_policy(), "async");
       // The document gives no handler name, so the default stays in place next to the policy that
       // was read.
       EXPECT_EQ(n.input_stream_handler().input_stream_handler(), "IntraFrameSyncSet");
       EXPECT_EQ(n.operator_options().camera_expand_set().group_set(),
                 (std::vector<int32_t>{1, 3}));
       EXPECT_EQ(n.operator_options().camera_id_set().id(), (std::vector<int32_t>{0, 1}));
       EXPECT_EQ(n.operator_options().camera_mode(), 0);
       EXPECT_EQ(p.model(0).path(), "m.nnx");
       EXPECT_EQ(p.model(0).type(), "det");
       ASSERT_EQ(p.config().log_size(), 1);
       EXPECT_EQ(p.config().log(0).module(), "PIPE");
       EXPECT_EQ(p.config().log(0).level(), 3);
       // The prefix object holds the time switch alone; switches not mentioned, such as tid, are
       // off.
       EXPECT_TRUE(p.config().log(0).prefix().time);
       EXPECT_FALSE(p.config().log(0).prefix().tid);
     }},
    {"single_string_is_a_one_entry_list",
     [](json& d) { d["graph"][0]["node"][0]["input_stream"] = "img"; },
     [](const PipelineConfig& p) {
       // A node's stream list may be written as a bare string, "img" giving {"img"}. The lists
       // inside a sync set do not have this shorthand; see the "input_stream" entry of
       // kOptionalCases.
       EXPECT_EQ(p.graph(0).node(0).input_stream(), std::vector<std::string>{"img"});
     }},
    {"null_is_an_empty_list", [](json& d) { d["graph"][0]["node"][0]["output_stream"] = nullptr; },
     [](const PipelineConfig& p) { EXPECT_TRUE(p.graph(0).node(0).output_stream().empty()); }},
    {"thread_pool_options_read_their_three_keys_only",
     [](json& d) {
       // In a document an extension key is spelled "qvpipe.ThreadPoolExecutorOptions.ext", while
       // the accessors take "ThreadPoolExecutorOptions::ext". The two spellings are not
       // interchangeable.
       d["graph"][0]["node"][0]["input_stream_handler"]["options"] = {
           {"qvpipe.ThreadPoolExecutorOptions.ext",
            {{"num_threads", 2},
             {"stack_size", 64},
             {"thread_policy", "SCHED_FIFO"},
             {"cpu_id", {1}},
             {"thread_name_prefix", "p"},
             {"thread_priority", 3}}}};
     },
     [](const PipelineConfig& p) {
       const QvPipeOptions& o = p.graph(0).node(0).input_stream_handler().options();
       const ThreadPoolExecutorOptions* pool = o.FindThreadPool();
       ASSERT_NE(pool, nullptr);
       EXPECT_EQ(pool->num_threads(), 2);
       EXPECT_EQ(pool->stack_size(), 64);
       EXPECT_EQ(pool->thread_policy(), "SCHED_FIFO");
       // The last three keys were given values in the document (an id, "p" and 3), yet the record
       // still has its defaults: the reader takes the thread count, stack size and policy and
       // ignores the rest without complaint.
       EXPECT_TRUE(pool->cpu_id().empty());
       EXPECT_TRUE(pool->thread_name_prefix().empty());
       EXPECT_EQ(pool->thread_priority(), 0);
     }},
    {"both_extension_keys_give_only_the_sync_set_record",
     [](json& d) {
       d["graph"][0]["node"][0]["input_stream_handler"]["options"] = json::parse(R"({
         "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext":
             {"sync_set": [{"input_stream": ["img"], "input_name": ["in"]}]},
         "qvpipe.ThreadPoolExecutorOptions.ext": {"num_threads": 2}})");
     },
     [](const PipelineConfig& p) {
       const QvPipeOptions& o = p.graph(0).node(0).input_stream_handler().options();
       // The sync set key wins when both are present, and the thread pool key beside it is ignored
       // although its content is valid.
       EXPECT_EQ(o.FindThreadPool(), nullptr);
       ASSERT_NE(o.FindISHSyncSet(), nullptr);
       EXPECT_EQ(o.FindISHSyncSet()->sync_set(0).input_name(0), "in");
     }},
    {"write_only_keys_are_not_read",
     [](json& d) {
       // Several of these keys do appear in ToJson output, among them executor, max_queue_size,
       // max_in_flight and output_stream_handler. A graph that is written and read again therefore
       // loses them; the settings have to be made through the accessors after reading.
       d["graph"][0]["executor"] = json::parse(R"([{"name": "e", "type_": "T"}])");
       d["graph"][0]["max_queue_size"] = 5;
       d["graph"][0]["report_deadlock"] = true;
       d["graph"][0]["node"][0]["max_in_flight"] = 3;
       d["graph"][0]["node"][0]["executor"] = "e";
       d["graph"][0]["node"][0]["source_layer"] = 2;
       d["graph"][0]["node"][0]["output_stream_handler"] = {{"output_stream_handler", "X"}};
     },
     [](const PipelineConfig& p) {
       const GraphConfig& g = p.graph(0);
       EXPECT_EQ(g.executor_size(), 0);
       EXPECT_EQ(g.max_queue_size(), 0);
       EXPECT_FALSE(g.report_deadlock());
       EXPECT_EQ(g.node(0).max_in_flight(), 0);
       EXPECT_TRUE(g.node(0).executor().empty());
       EXPECT_EQ(g.node(0).source_layer(), 0);
       EXPECT_FALSE(g.node(0).has_output_stream_handler());
     }},
    {"distribution_options_are_read",
     [](json& d) {
       // Braces nested this way make the JSON library build an object,
       // {"qvpipe.DistributionOptions.ext": {"policy": "ByBalance"}}, because each inner pair
       // starts with a string.
       d["graph"][0]["node"][0]["calculator_options"] = {
           {"qvpipe.DistributionOptions.ext", {{"policy", "ByBalance"}}}};
     },
     [](const PipelineConfig& p) {
       ASSERT_TRUE(p.graph(0).node(0).has_calculator_options());
       EXPECT_EQ(p.graph(0).node(0).calculator_options().FindDistribution()->policy(), "ByBalance");
     }},
    {"calculator_options_without_distribution_key",
     [](json& d) { d["graph"][0]["node"][0]["calculator_options"] = json::object(); },
     [](const PipelineConfig& p) {
       // An empty object is enough to create the options record, but not the distribution inside
       // it, so code that reads a policy has to allow for null here.
       ASSERT_TRUE(p.graph(0).node(0).has_calculator_options());
       EXPECT_EQ(p.graph(0).node(0).calculator_options().FindDistribution(), nullptr);
     }},
    {"log_entry_without_prefix_has_every_switch_off",
     [](json& d) { d["config"]["log"][0].erase("prefix"); },
     [](const PipelineConfig& p) {
       // A missing prefix is accepted and the entry is kept. Only a prefix of the wrong shape
       // stops the list, as the log tests below show.
       ASSERT_EQ(p.config().log_size(), 1);
       const LogPrefixConfig& prefix = p.config().log(0).prefix();
       EXPECT_EQ(p.config().log(0).module(), "PIPE");
       EXPECT_FALSE(prefix.keyword || prefix.module || prefix.level || prefix.time || prefix.pid ||
                    prefix.tid || prefix.filename || prefix.func || prefix.line);
     }},
};

class PipelineReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PipelineReadTest, ReadsTheDocument) {
  json document = ValidDocument();
  // The document is changed before any record exists, so each case tests a complete read and never
  // a re-read into used records.
  GetParam().change(document);
  PipelineConfig pipeline;
  Status status = ReadPipeline(document, &pipeline, nullptr);
  // An ASSERT_, because the checks that follow index into lists that a failed read may have left
  // empty.
  ASSERT_TRUE(status.ok()) << status;
  GetParam().check(pipeline);
}

INSTANTIATE_TEST_SUITE_P(Table, PipelineReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return info.param.name;
                         });

TEST(PipelineReadLogTest, OptionsWithNeitherKeyAreReportedAndStayEmpty) {
  qv_test::ScopedPipeLogConfig bare("AI", qv_test::BarePipePrefix(kErrorWarnInfo));
  qv_test::PipeLogCapture log;
  InputStreamHandlerConfig handler;
  // Options with no known key are not an error: the status is ok and the log line is the only
  // sign. The options record is still created, otherwise handler.options() below would end the
  // process.
  ASSERT_TRUE(handler.Initialize(json::parse(R"({"options": {"other": 1}})")).ok());
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" invalid QvPipeOption\n"});
  EXPECT_FALSE(handler.options().HasExtension("ThreadPoolExecutorOptions::ext"));
  EXPECT_EQ(handler.options().FindISHSyncSet(), nullptr);
}

TEST(PipelineReadLogTest, DocumentWithoutGraphIsLoggedAndHasNoGraphs) {
  qv_test::ScopedPipeLogConfig bare("AI", qv_test::BarePipePrefix(kErrorWarn));
  qv_test::PipeLogCapture log;
  PipelineConfig pipeline;
  std::string printed;
  ASSERT_TRUE(ReadPipeline(json::parse(R"({"model": []})"), &pipeline, &printed).ok());
  EXPECT_EQ(pipeline.graph_size(), 0);
  EXPECT_EQ(printed, "");
  // The log line holds the whole document, dumped with an indent of four spaces. The missing list
  // is logged but does not fail the read, so callers have to look at graph_size().
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" Invalid json: {\n    \"model\": []\n}\n"});
}

TEST(PipelineReadLogTest, BadLogEntryStopsTheListButKeepsEarlierEntries) {
  qv_test::ScopedPipeLogConfig bare("AI", qv_test::BarePipePrefix(kErrorWarn));
  qv_test::PipeLogCapture log;
  json document = ValidDocument();
  // A is valid, B has a number where the time switch needs a boolean, and C is valid again. B is
  // dropped whole and C is never reached, which leaves one entry. The problem is logged once and
  // the status stays ok.
  document["config"]["log"] = json::parse(R"([
      {"module": "A", "level": 1},
      {"module": "B", "prefix": {"time": 1}},
      {"module": "C"}])");
  PipelineConfig pipeline;
  ASSERT_TRUE(ReadPipeline(document, &pipeline, nullptr).ok());
  ASSERT_EQ(pipeline.config().log_size(), 1);
  EXPECT_EQ(pipeline.config().log(0).module(), "A");
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" pipeline required value config not exist\n"});
}

TEST(PipelineReadLogTest, LogElementsOfTheWrongTypeStopTheList) {
  qv_test::ScopedPipeLogConfig bare("AI", qv_test::BarePipePrefix(kErrorWarn));
  // After a valid entry A, each list has one bad element: a number instead of an object, a level
  // given as text, a prefix given as an array and a module given as a number.
  const char* const lists[] = {R"([{"module": "A"}, 5])", R"([{"module": "A"}, {"level": "x"}])",
                               R"([{"module": "A"}, {"prefix": []}])",
                               R"([{"module": "A"}, {"module": 3}])"};
  for (const char* list : lists) {
    SCOPED_TRACE(list);
    // Created anew in each turn, so Texts() holds the lines of this list alone and can be compared
    // with exactly one line.
    qv_test::PipeLogCapture log;
    Config config;
    // Initializes the log configuration directly, without a pipeline around it; the braces build
    // the object {"log": [...]}.
    ASSERT_TRUE(config.Initialize(json{{"log", json::parse(list)}}).ok());
    ASSERT_EQ(config.log_size(), 1);
    EXPECT_EQ(config.log(0).module(), "A");
    EXPECT_EQ(log.Texts(), std::vector<std::string>{" pipeline required value config not exist\n"});
  }
}

TEST(PipelineReadLogTest, EveryGraphPrintsItsNameOnStandardOutput) {
  json document = ValidDocument();
  document["graph"].push_back(document["graph"][0]);
  document["graph"][1]["graph_name"] = "H";
  PipelineConfig pipeline;
  std::string printed;
  ASSERT_TRUE(ReadPipeline(document, &pipeline, &printed).ok());
  // One line for each graph, in document order. A read that fails on a required key prints none of
  // them, even when the key belongs to a model and the graph itself is fine; RequiredKeyTest
  // checks that.
  EXPECT_EQ(printed, "PipeLine : G\nPipeLine : H\n");
}

// A required key that is missing or unusable fails the read.
struct RequiredCase {
  // The key that both the status and the log must name. It is not unique: "input_stream" stands
  // for the graph's, the node's and the stream info's key.
  const char* key;
  std::function<void(json&)> change;
};

void PrintTo(const RequiredCase& c, std::ostream* out) { *out << c.key; }

// Covers a key that was removed, one with a value of the wrong type, such as graph_name 5 or a
// list {1} of numbers, and one set to null. In the last two entries the whole node or graph is not
// an object; the error then names the first key looked for in it, "name" or "graph_name".
const RequiredCase kRequiredCases[] = {
    {"graph_name", [](json& d) { d["graph"][0].erase("graph_name"); }},
    {"graph_name", [](json& d) { d["graph"][0]["graph_name"] = 5; }},
    {"business_op_name", [](json& d) { d["graph"][0].erase("business_op_name"); }},
    {"input_stream", [](json& d) { d["graph"][0].erase("input_stream"); }},
    {"output_stream", [](json& d) { d["graph"][0]["output_stream"] = {1}; }},
    {"name", [](json& d) { d["graph"][0]["node"][0].erase("name"); }},
    {"calculator", [](json& d) { d["graph"][0]["node"][0]["calculator"] = true; }},
    {"input_stream", [](json& d) { d["graph"][0]["node"][0].erase("input_stream"); }},
    {"output_stream", [](json& d) { d["graph"][0]["node"][0].erase("output_stream"); }},
    {"input_stream",
     [](json& d) { d["graph"][0]["node"][0]["input_stream_info"][0].erase("input_stream"); }},
    // A back edge written by ToJson is the text "true": not a bool.
    {"back_edge",
     [](json& d) { d["graph"][0]["node"][0]["input_stream_info"][0]["back_edge"] = "true"; }},
    {"expand_cnt",
     [](json& d) {
       // Required only because camera_expand_set is present: leaving out the whole object is fine,
       // and the default of 1 in a fresh record does not stand in for the missing key.
       d["graph"][0]["node"][0]["operator_options"]["camera_expand_set"].erase("expand_cnt");
     }},
    {"path", [](json& d) { d["model"][0].erase("path"); }},
    {"type", [](json& d) { d["model"][0]["type"] = nullptr; }},
    {"name", [](json& d) { d["graph"][0]["node"][0] = 3; }},
    {"graph_name", [](json& d) { d["graph"] = json::array({"G"}); }},
};

class RequiredKeyTest : public ::testing::TestWithParam<RequiredCase> {};

TEST_P(RequiredKeyTest, MissingOrUnusableIsInvalidArgument) {
  qv_test::ScopedPipeLogConfig bare("AI", qv_test::BarePipePrefix(kErrorWarn));
  qv_test::PipeLogCapture log;
  json document = ValidDocument();
  GetParam().change(document);
  PipelineConfig pipeline;
  std::string printed;
  Status status = ReadPipeline(document, &pipeline, &printed);
  const std::string key = GetParam().key;
  EXPECT_EQ(status.code(), -3);
  // The returned and the logged text differ in their spacing and are compared exactly. For
  // graph_name the status says "; pipeline required value : graph_namenot exist" and the log says
  // " pipeline required value :  graph_name not exist", each with a line end.
  EXPECT_EQ(status.message(), "; pipeline required value : " + key + "not exist\n");
  EXPECT_EQ(log.Texts(),
            std::vector<std::string>{" pipeline required value :  " + key + " not exist\n"});
  EXPECT_EQ(printed, "");
}

// Has no name generator, unlike the tables above: the keys repeat and gtest demands unique names,
// so the instances are numbered.
INSTANTIATE_TEST_SUITE_P(Table, RequiredKeyTest, ::testing::ValuesIn(kRequiredCases));

// Optional keys of the wrong type used to throw out of the reader.
struct OptionalCase {
  const char* key;
  // A part of the JSON library's own message. It is searched for and not compared as a whole, so
  // the text around it may differ.
  const char* library_text;
  std::function<void(json&)> change;
};

void PrintTo(const OptionalCase& c, std::ostream* out) { *out << c.key; }

// Each entry gives one optional key a value of the wrong type. Leaving such a key out is fine, as
// ValidDocument does with most of them, but a value that is present has to fit.
const OptionalCase kOptionalCases[] = {
    {"debug", "type must be boolean", [](json& d) { d["graph"][0]["debug"] = 1; }},
    {"thread_policy", "type must be string", [](json& d) { d["graph"][0]["thread_policy"] = 2; }},
    {"async_depth", "type must be number", [](json& d) { d["graph"][0]["async_depth"] = "2"; }},
    {"instance_cnt", "type must be number",
     [](json& d) { d["graph"][0]["node"][0]["operator_options"]["instance_cnt"] = "3"; }},
    {"cpu_id", "type must be number",
     [](json& d) { d["graph"][0]["node"][0]["operator_options"]["cpu_id"] = {"a"}; }},
    {"input_stream_sync_policy", "type must be string",
     [](json& d) {
       d["graph"][0]["node"][0]["input_stream_handler"]["input_stream_sync_policy"] = false;
     }},
    {"input_stream", "type must be array",
     [](json& d) {
       // A bare string where the sync set needs an array. The nested braces give {"sync_set":
       // [{"input_stream": "img"}]}; for a node's own stream list the same string would be read as
       // one entry.
       d["graph"][0]["node"][0]["input_stream_handler"]["options"] = {
           {"qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext",
            {{"sync_set", {{{"input_stream", "img"}}}}}}};
     }},
    {"num_threads", "type must be number",
     [](json& d) {
       d["graph"][0]["node"][0]["input_stream_handler"]["options"] = {
           {"qvpipe.ThreadPoolExecutorOptions.ext", {{"num_threads", "x"}}}};
     }},
    {"policy", "type must be string",
     [](json& d) {
       d["graph"][0]["node"][0]["calculator_options"] = {
           {"qvpipe.DistributionOptions.ext", {{"policy", 1}}}};
     }},
    {"in_cnt", "type must be number",
     [](json& d) {
       // A null number is an error and is not treated as an absent key, although a null
       // output_stream of a node is read as an empty list.
       d["graph"][0]["extract_frame"] = {{"in_cnt", nullptr}};
     }},
    {"business_op_type", "type must be string",
     [](json& d) {
       d["graph"][0]["business_op_info"] = {{"business_op_type", {}}};
     }},
};

class OptionalKeyTest : public ::testing::TestWithParam<OptionalCase> {};

TEST_P(OptionalKeyTest, WrongTypeIsInvalidArgumentWithTheLibraryMessage) {
  json document = ValidDocument();
  GetParam().change(document);
  PipelineConfig pipeline;
  Status status;
  // The library reports a type mismatch by throwing. The reader has to catch that and turn it into
  // a status, so an exception that gets out fails the test here.
  EXPECT_NO_THROW(status = ReadPipeline(document, &pipeline, nullptr));
  EXPECT_EQ(status.code(), -3);
  EXPECT_NE(status.message().find(GetParam().library_text), std::string::npos) << status;
  // The reader adds "key:" and the name of the key to the library's text, which on its own would
  // not say where in the document the bad value stands.
  EXPECT_NE(status.message().find(std::string("key:") + GetParam().key), std::string::npos)
      << status;
}

INSTANTIATE_TEST_SUITE_P(Table, OptionalKeyTest, ::testing::ValuesIn(kOptionalCases));

// The camera count sizes the camera table and the expansion: above the
// host's limit the graph is refused when read, not allocated for.
TEST(ConfigReadTest, CameraCountAboveTheLimitIsRefused) {
  struct Case {
    // Kept as JSON and not as an integer, so that a case can hold a value beyond 32 bits, the
    // floating-point 8.0 or the text "8" with its type intact.
    json count;
    const char* refusal;  // null: read
  };
  // 31 is the largest count accepted and 32 the first refused. The two values beyond 32 bits show
  // why the range is tested before narrowing: 4294967296 is 2^32 and would be cut to 0, 4294967304
  // is 2^32 + 8 and would be cut to 8, both of which would pass the limit. 2147483647 still fits,
  // so it is the limit that refuses it. 8.0 is refused although it is a whole number.
  const Case cases[] = {
      {0, nullptr},
      {31, nullptr},
      {32, "value above 31: 32 key:max_camera_count"},
      {2147483647, "value above 31: 2147483647 key:max_camera_count"},
      {4294967296, "number out of range: 4294967296 key:max_camera_count"},
      {4294967304, "number out of range: 4294967304 key:max_camera_count"},
      {8.0, "number out of range: 8.0 key:max_camera_count"},
      {"8",
       "[json.exception.type_error.302] type must be number, but is string "
       "key:max_camera_count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count.dump());
    json document = ValidDocument();
    document["graph"][0]["max_camera_count"] = c.count;
    PipelineConfig pipeline;
    const Status status = ReadPipeline(document, &pipeline, nullptr);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(status.ok()) << status;
      EXPECT_EQ(pipeline.graph(0).max_camera_count(), c.count.get<int32_t>());
    } else {
      EXPECT_EQ(status.code(), -3);
      // Compared as a whole, including the value and the key, since for this key the message tells
      // the limit, the range and the type errors apart under the same code -3.
      EXPECT_EQ(status.message(), c.refusal);
    }
  }
}

// ---------------------------------------------------------------------------
// Writing

TEST(ConfigWriteTest, NodeWritesSortedKeysAndBackEdgeAsText) {
  GraphConfig_Node node;
  node.set_name("det");
  node.set_calculator("CustomizeOp");
  node.add_input_stream("img");
  node.add_input_stream_info()->set_input_stream("img");
  // Has a back edge but no stream name; it is still written, with "input_stream" as an empty
  // string.
  node.add_input_stream_info()->set_back_edge(true);
  node.set_max_in_flight(2);
  node.set_executor("e");
  OperatorOptions* options = node.mutable_operator_options();
  options->set_type("det");
  options->set_api_name("api");
  options->set_bypass(true);
  // Set to 3, yet the expected text has no camera_mode key: the writer leaves it out.
  options->set_camera_mode(3);
  // Creating the empty record is enough to have it written, as "camera_id_set":{"id":[]}. For such
  // a record, presence decides and not content.
  options->mutable_camera_id_set();
  node.mutable_calculator_options()->GetExtensionDis("DistributionOptions::ext");
  node.mutable_output_stream_handler();
  // The JSON library keeps the keys of an object sorted, so the order of the setter calls above
  // does not matter. The policy is written under "DistributionOptions", without the prefix and
  // suffix that the read cases use for it.
  EXPECT_EQ(node.ToJson().dump(),
            R"({"calculator":"CustomizeOp","calculator_options":{"DistributionOptions":)"
            R"({"policy":"ByCameraId"}},"executor":"e","input_stream":["img"],)"
            R"("input_stream_info":[{"back_edge":"false","input_stream":"img"},)"
            R"({"back_edge":"true","input_stream":""}],"max_in_flight":2,"name":"det",)"
            R"("operator_options":{"api_name":"api","bypass":true,"camera_id_set":{"id":[]},)"
            R"("frame_size":1,"input_batch":false,"input_name":[],"instance_cnt":1,)"
            R"("min_frame_size":1,"op_category":"","op_conf_file":"","output_batch":false,)"
            R"("output_name":[],"support_multicam":false,"type":"det"},)"
            R"("output_stream_handler":{"output_stream_handler":"InOrderOutputStreamHandler"}})");
}

TEST(ConfigWriteTest, CalculatorOptionsWithoutDistributionAreNotWritten) {
  GraphConfig_Node node;
  node.mutable_calculator_options();
  // The options record exists but holds no distribution, so no key is written for it. The empty
  // stream lists are left out as well, while the name and calculator are written even when empty.
  EXPECT_EQ(node.ToJson().dump(), R"({"calculator":"","name":""})");
}

TEST(ConfigWriteTest, GraphWritesExecutorsThatAreNotEmptyAndClosesUp) {
  GraphConfig graph;
  graph.set_graph_name("G");
  graph.set_max_queue_size(8);
  // The execution mode, the namespace and the input handler created below do not appear in the
  // expected text; the queue size does. Unlike a node, a graph writes its stream lists even when
  // they are empty.
  graph.set_exec_mode("no_thread");
  graph.set_registry_namespace("ns");
  graph.mutable_input_stream_handler();
  // Left empty on purpose: it must produce neither an entry nor a null, so three executors give a
  // list of two, in their original order.
  graph.add_executor();
  ExecutorConfig* second = graph.add_executor();
  second->set_type("ThreadPoolExecutor");
  ThreadPoolExecutorOptions* pool =
      second->mutable_options()->GetExtensionThreadPool("ThreadPoolExecutorOptions::ext");
  // Written under "num_thread", whereas the read cases use "num_threads". Pool settings that were
  // not made, such as the stack size, are absent from the text.
  pool->set_num_threads(3);
  pool->add_cpu_id(1);
  pool->set_require_processor_performance(2);
  graph.add_executor()->set_name("third");
  EXPECT_EQ(graph.ToJson().dump(),
            R"({"business_op_name":"","executor":[{"options":)"
            R"({"qvpipe.ThreadPoolExecutorOptions.ext":{"cpu_id":[1],"num_thread":3,)"
            R"("require_processor_performance":2}},"type_":"ThreadPoolExecutor"},)"
            R"({"name":"third"}],"graph_name":"G","input_stream":[],"max_queue_size":8,)"
            R"("output_stream":[]})");
}

TEST(ConfigWriteTest, HandlerOptionsAreWrittenOnlyWhenNotEmpty) {
  InputStreamHandlerConfig handler;
  // Clears the default name, and an empty name is not written. The policy keeps its default and
  // is.
  handler.set_input_stream_handler("");
  // Creates the sync set record with an empty list. As with HasExtension, that counts as no
  // extension, so the first dump has no "options" key; the set added afterwards makes it appear.
  handler.mutable_options()->GetExtensionISHSyncSet("SyncSetInputStreamHandlerDefaultOptions::ext");
  EXPECT_EQ(handler.ToJson().dump(), R"({"input_stream_sync_policy":"sync_set"})");
  AddSyncSet(handler.mutable_options(), "a");
  EXPECT_EQ(handler.ToJson().dump(),
            R"({"input_stream_sync_policy":"sync_set","options":)"
            R"({"qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext":{"sync_set":)"
            R"([{"input_name":[],"input_stream":["a"]}]}}})");
}

TEST(ConfigWriteTest, PipelineWritesLogSwitchesAndNullConfigForAnEmptyList) {
  PipelineConfig pipeline;
  pipeline.mutable_config();
  // A configuration that exists but has no log entries is written as null and not as an empty
  // object. The empty graph and model lists get no key at all.
  EXPECT_EQ(pipeline.ToJson().dump(), R"({"config":null})");
  LogModuleConfig* module = pipeline.mutable_config()->add_log();
  module->set_module("PIPE");
  module->mutable_prefix()->func = true;
  // This switch is written as "level_" inside the prefix; the plain "level" beside the module name
  // is the entry's own log level, here 0.
  module->mutable_prefix()->level = true;
  PipelineConfig_Model* model = pipeline.add_model();
  model->set_path("p");
  EXPECT_EQ(pipeline.ToJson().dump(),
            R"({"config":{"log":[{"level":0,"module":"PIPE","prefix":{"filename":false,)"
            R"("keyword":false,"level_":true,"line":false,"module":false,"pid":false,)"
            R"("tid":false,"time":false}}]},"model":[{"path":"p","type":""}]})");
}

// ---------------------------------------------------------------------------
// Robustness: damaged documents give a status, never an exception or a crash.

TEST(PipelineRobustnessTest, MutatedDocumentsGiveAStatus) {
  qv_test::ScopedPipeLogConfig quiet("AI", qv_test::BarePipePrefix(0));
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The mutation and the cut below draw from this one generator in turn, so an extra draw anywhere
  // in the loop changes the documents of all later rounds.
  std::mt19937 random(seed);
  const std::string text = ValidDocument().dump();
  for (int round = 0; round < 300; ++round) {
    json document = qvpipe_test::MutateDocument(&random, ValidDocument());
    PipelineConfig pipeline;
    // Any status will do, ok or not, as a mutated document may still be valid. What fails the test
    // is an exception or a crash.
    EXPECT_NO_THROW(ReadPipeline(document, &pipeline, nullptr).IgnoreError());
    // Truncated text that still parses is read too.
    const size_t cut = std::uniform_int_distribution<size_t>(0, text.size())(random);
    // The last argument turns exceptions off, so unfinished text gives a discarded value instead
    // of a throw. The cut runs from 0 to text.size() inclusive, and only the full length closes
    // the outermost object; every shorter cut hands the reader a discarded value, which must also
    // end in a status.
    json truncated = json::parse(text.substr(0, cut), nullptr, false);
    PipelineConfig from_truncated;
    EXPECT_NO_THROW(ReadPipeline(truncated, &from_truncated, nullptr).IgnoreError());
  }
  json deep = ValidDocument();
  // Points at the innermost object so far. Each turn puts a one-element array under its
  // extract_frame key and moves on to the object in that array, which ends in 2000 nested levels.
  // The pointer stays valid because an outer level is not touched again once passed.
  json* level = &deep["graph"][0]["node"][0]["operator_options"];
  for (int i = 0; i < 2000; ++i)
    level = &((*level)["extract_frame"] = json::array({json::object()}))[0];
  PipelineConfig pipeline;
  EXPECT_NO_THROW(ReadPipeline(deep, &pipeline, nullptr).IgnoreError());
}

}  // namespace calculator_config_test
}  // namespace qvpipe
