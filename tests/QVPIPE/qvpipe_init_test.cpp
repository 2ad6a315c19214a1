/*
 * Runs the version check, the version banner, the graph selection and the model table on small
 * configurations built in memory, and pins status codes, messages and log lines. The fixture gives
 * module PIPE a bare prefix, so a captured record is just a blank, the streamed text and a line
 * end. A test opens its capture before the call whose log it compares, then reads the texts after
 * it. The last test looks at a returned string and so needs no fixture.
 */
#include "sdk/qvpipe_init.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv_test/pipe_log_capture.h"
#include "sdk/qvpipe_version.h"

namespace qvpipe {
namespace qvpipe_init_test {

// Bits 0, 1 and 2 together: 1 + 2 + 4 = 7 lets ERROR, WARN and INFO through. The default mask of 3
// would hold back INFO.
constexpr int32_t kErrorWarnInfo = 7;

// Packs one part per byte with the major on top: Version(9, 1, 2) is 0x09010200. Nothing is
// masked, so a part above 255 would spill into its neighbour.
uint32_t Version(uint32_t major, uint32_t minor, uint32_t patch, uint32_t low = 0) {
  return (major << 24) | (minor << 16) | (patch << 8) | low;
}

// The business op name carries the position, which tells graphs of equal name apart: in {"G", "H",
// "Ga", "H"} the two H graphs are b1 and b3.
PipelineConfig GraphsNamed(const std::vector<std::string>& names) {
  PipelineConfig pipelines;
  for (size_t index = 0; index < names.size(); ++index) {
    GraphConfig* graph = pipelines.add_graph();
    graph->set_graph_name(names[index]);
    graph->set_business_op_name("b" + std::to_string(index));
  }
  return pipelines;
}

class QvpipeInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  }
  void TearDown() override { pipe_log_.reset(); }

  // Held by pointer so that it lives from SetUp to TearDown, around every capture a test body
  // opens.
  std::unique_ptr<qv_test::ScopedPipeLogConfig> pipe_log_;
};

// An empty `logs` is a demand too: the case must log nothing. Failures report through code and
// message alone.
struct VersionCase {
  const char* what;
  uint32_t api_version;
  int32_t code;
  std::string message;
  std::vector<std::string> logs;
};

TEST_F(QvpipeInitTest, ApiVersionChecksTheMajorAndWarnsOnANewerMinor) {
  // The library is 9.0.0. An unset version has a code of its own, -3, although its major 0 differs
  // from 9 as well. 25 is binary 11001 and 9 is 01001, so a comparison of only the low four bits
  // would take them for equal.
  const VersionCase cases[] = {
      {"unset", 0, -3, " please fill api_version of InitParam with QVPIPE_VERSION", {}},
      {"newer major",
       Version(10, 0, 0),
       -14,
       " qvpipe check version failed, lib[qvpipe]9 != header[caller]10",
       {}},
      {"older major",
       Version(8, 0, 0),
       -14,
       " qvpipe check version failed, lib[qvpipe]9 != header[caller]8",
       {}},
      {"major sharing the low bits of 9",
       Version(25, 0, 0),
       -14,
       " qvpipe check version failed, lib[qvpipe]9 != header[caller]25",
       {}},
      {"newer minor",
       Version(9, 1, 2),
       0,
       "",
       {"  lib[ 9 . 0 . 0 ] is older than header[ 9 . 1 . 2 ] some feature maybe don't "
        "support, so update qvpipe lib first!\n"}},
      {"newer patch", Version(9, 0, 1), 0, "", {}},
      {"low bits unread", Version(9, 0, 0, 0xFF), 0, "", {}},
      {"own version", QVPIPE_VERSION, 0, "", {}},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each case keeps an earlier case's warning out of this comparison.
    qv_test::PipeLogCapture log;
    const Status status = CheckApiVersion(c.api_version);
    EXPECT_EQ(status.code(), c.code) << status;
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(log.Texts(), c.logs);
  }
}

TEST_F(QvpipeInitTest, BannerNamesTheVersionAndTheRevision) {
  qv_test::PipeLogCapture log;
  LogQvpipeVersionBanner();
  const std::vector<std::string> texts = log.Texts();
  // Only the fixed starts are listed, as the rest depends on the build. The second ends with the
  // dot before the revision, so what follows it is the revision alone.
  const std::vector<std::string> starts = {
      " qvpipe Compiled @ ",
      " qvpipe version:  9 . 0 . 0 . ",
      " qvpipe git commit abbreviated hash :  ",
      " qvpipe git commit hash :  ",
      " qvpipe git commit date :  ",
      " qvpipe git commit id :  ",
      " qvpipe compile@date :  ",
  };
  // Must stop the test on a mismatch, because the code below indexes `texts` by the size of
  // `starts`.
  ASSERT_EQ(texts.size(), starts.size());
  for (size_t index = 0; index < starts.size(); ++index) {
    // Searching backwards from position 0 can match only there, which makes this a starts-with
    // test.
    EXPECT_EQ(texts[index].rfind(starts[index], 0), 0u) << texts[index];
  }
  const std::string revision = texts[1].substr(starts[1].size());
  EXPECT_EQ(revision.size(), 41u) << "40 digits and the line end: " << texts[1];
  // Ties two lines together: the abbreviated hash is the first seven digits of the revision in the
  // version line.
  EXPECT_EQ(texts[2], starts[2] + revision.substr(0, 7) + "\n");
}

struct SelectCase {
  const char* asked;
  int chosen;  // index of the graph copied
};

TEST_F(QvpipeInitTest, SelectsTheFirstGraphOrTheFirstOfTheName) {
  // "Ga" begins with "G", so a prefix comparison would stop at index 0. "H" occurs at 1 and 3 and
  // must give 1.
  const PipelineConfig pipelines = GraphsNamed({"G", "H", "Ga", "H"});
  const SelectCase cases[] = {{"", 0}, {"G", 0}, {"H", 1}, {"Ga", 2}};
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.asked);
    qv_test::PipeLogCapture log;
    GraphConfig graph;
    ASSERT_TRUE(SelectPipelineGraph(pipelines, c.asked, &graph).ok());
    // The graph name could not show which of the two H graphs was copied; the business op name
    // can.
    EXPECT_EQ(graph.business_op_name(), "b" + std::to_string(c.chosen));
    EXPECT_TRUE(log.Texts().empty());
  }
}

TEST_F(QvpipeInitTest, AnUnknownNameListsTheGraphsAndIsNotFound) {
  const PipelineConfig pipelines = GraphsNamed({"Gx", "H"});
  // Against "Gx" these are a prefix, a suffix and a longer name, so any match looser than equality
  // would accept one of them.
  for (const char* asked : {"G", "x", "Gxy"}) {
    SCOPED_TRACE(asked);
    qv_test::PipeLogCapture log;
    GraphConfig graph;
    // A marker in the output argument: a failed selection must leave it untouched.
    graph.set_graph_name("kept");
    const Status status = SelectPipelineGraph(pipelines, asked, &graph);
    EXPECT_EQ(status.code(), -5);
    EXPECT_EQ(status.message(), std::string("invalid graph_name:") + asked);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{" valid graph_name:\n", " graph_name: Gx\n",
                                                     " graph_name: H\n"}));
    EXPECT_EQ(graph.graph_name(), "kept");
  }
}

TEST_F(QvpipeInitTest, AFileWithoutGraphsGivesNoFirstGraph) {
  // With no graph at all the two ways of asking fail differently: no name gives -13, a name gives
  // -5.
  const PipelineConfig pipelines;
  GraphConfig graph;
  graph.set_graph_name("kept");
  const Status status = SelectPipelineGraph(pipelines, "", &graph);
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find("pipelines.graph_size() >= 1"), std::string::npos) << status;
  EXPECT_EQ(graph.graph_name(), "kept");

  qv_test::PipeLogCapture log;
  // The heading is still logged when there is no graph to list under it.
  EXPECT_EQ(SelectPipelineGraph(pipelines, "G", &graph).code(), -5);
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" valid graph_name:\n"});
}

TEST_F(QvpipeInitTest, ModelEntriesMapTypeToPathWithTheLaterDuplicateWinning) {
  PipelineConfig pipelines;
  const std::vector<std::pair<std::string, std::string>> models = {
      {"det", "a.nnx"}, {"cls", "b.nnx"}, {"det", "c.nnx"}};
  for (const auto& model : models) {
    PipelineConfig_Model* entry = pipelines.add_model();
    entry->set_type(model.first);
    entry->set_path(model.second);
  }
  // Filled beforehand to show that the call adds to the map and does not clear it.
  std::unordered_map<std::string, std::string> files = {{"old", "kept.nnx"}};
  qv_test::PipeLogCapture log;
  CollectOpConfFiles(pipelines, &files);
  EXPECT_EQ(files, (std::unordered_map<std::string, std::string>{
                       {"old", "kept.nnx"}, {"det", "c.nnx"}, {"cls", "b.nnx"}}));
  // Each entry is logged in file order, including a.nnx, which c.nnx later replaces in the map.
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{" name: det path: a.nnx\n", " name: cls path: b.nnx\n",
                                      " name: det path: c.nnx\n"}));
}

TEST(QvpipeVersionTextTest, StampLineThenVersionWithTheRevision) {
  const std::string text = QvpipeVersionText();
  // "Mmm dd yyyy hh:mm:ss", the day padded with a blank.
  const std::regex stamp(
      "qvpipe Compiled @[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  const std::regex version("version: 9\\.0\\.0\\.[0-9a-f]{40}\n");
  // The first line end splits the text. It stays with the first part, since the stamp pattern ends
  // in one.
  const size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos) << text;
  EXPECT_TRUE(std::regex_match(text.substr(0, first_end + 1), stamp)) << text;
  // The pattern has to cover the whole remainder, so a third line would fail here.
  EXPECT_TRUE(std::regex_match(text.substr(first_end + 1), version)) << text;
}

}  // namespace qvpipe_init_test
}  // namespace qvpipe
