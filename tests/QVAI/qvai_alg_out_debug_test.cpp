// Printing of retrieved outputs: the alg_out line's parsing, the selection
// and the document of one result, over real retrievals of a framework object.
#include "qvai_alg_out_debug.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qv_test/temp_dir.h"
#include "qvai.h"
#include "qvai_alg_printers.h"
#include "qvai_debug.h"
#include "qvai_object.h"
#include "qvai_result.h"
#include "qvai_test_fixture.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"

namespace qvai {
namespace {

// A framework object reachable through its own entry table, without a pipe.
struct PrintHandle {
  // The table points at the holder and the object was given the table's address, so a PrintHandle
  // must stay where it was built; a copy would still refer to the original's members.
  qvai_interface_tag table{};
  QvaiHandleHolder holder;
  std::shared_ptr<QVAI> object;
  PrintHandle() {
    object = std::make_shared<QVAI>(&table);
    holder.object = object;
    table.handle_holder = &holder;
    object->sync_mode = 1;  // nothing announces results
  }
};

class AlgOutPrintTest : public qvai_test::QvaiTest {
 protected:
  void SetUp() override {
    QvaiTest::SetUp();
    ASSERT_TRUE(RegisterDefaultAlgOutStrFunc().ok());
  }
  // Runs DebugAlgOut as if the words had been typed after alg_out. argv points into the strings of
  // words, so these must not change once the loop has started. An empty line gives argc 1.
  qvpipe::Status AlgOut(const std::vector<std::string>& line) {
    std::vector<std::string> words = line;
    words.insert(words.begin(), "alg_out");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    return DebugAlgOut(*handle_.object, static_cast<int>(argv.size()), argv.data());
  }
  // Queues one result of camera 3, frame 9 with `entries` (the last is the
  // qvai_result record) and retrieves it.
  void Retrieve(std::vector<qvpipe::OperatorIO::Entry> entries) {
    auto* io = new qvpipe::OperatorIO();
    io->camera_id = 3;
    io->frame_id = 9;
    io->entries = std::move(entries);
    // The result record goes last, and its index is what output_indices names below: with two
    // entries passed in, that is index 2.
    io->entries.emplace_back("h109p.qvai_result", std::make_shared<int>(0));
    qvpipe::Packet packet = qvpipe::Adopt(io).SetCameraId(3);
    *packet.mutable_output_indices() = {static_cast<int32_t>(io->entries.size() - 1)};
    ResultCallback(handle_.object, packet);
    unsigned int count = 1;
    void* results[1] = {};
    int all_taken = 0;
    ASSERT_EQ(GetQvaiResult(&handle_.table, &count, results, &all_taken), 0);
    ASSERT_EQ(ReleaseResult(&handle_.table, 1, results), 0);
  }
  // Gives an empty string for a missing file as well as for an empty one, so comparing with empty
  // text means that nothing was printed.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  PrintHandle handle_;
  qv_test::TempDir dir_;
};

TEST_F(AlgOutPrintTest, TheLineSelectsOutputsBeforeTheSwitchThenFileAndSize) {
  struct Case {
    std::vector<std::string> line;
    bool active;
    std::vector<std::string> selected;
    std::vector<std::string> not_selected;
  };
  // Words before the 0 or 1 name outputs, and no words means all of them. A plain name must equal
  // the part after the last dot, so od_out takes b.c.od_out but not a.od_out2. In det.box, box
  // must match exactly while det need only occur in the algorithm part, as in cam0_det_1.box.
  // Switching one name off leaves printing active but selects nothing.
  const Case cases[] = {
      {{"all", "1"}, true, {"a.od_out", "frame", "x.y.anything"}, {}},
      {{"all", "0"}, false, {}, {}},
      {{"1"}, true, {"a.od_out", "frame"}, {}},
      {{"od_out", "1"}, true, {"a.od_out", "od_out", "b.c.od_out"}, {"a.oc_out", "a.od_out2"}},
      {{"od_out", "oc_out", "1", "f"}, true, {"a.od_out", "a.oc_out"}, {"a.os_out"}},
      {{"det.box", "1"}, true, {"mydet.box", "cam0_det_1.box"}, {"other.box", "det.boxes"}},
      {{"od_out", "0"}, true, {}, {"a.od_out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.front() + " " + c.line.back());
    // An unused object per case keeps earlier selections out. Just the object pointers are
    // exchanged, not tables or holders, which is enough because AlgOut works on handle_.object
    // alone.
    PrintHandle handle;
    std::swap(handle_.object, handle.object);
    ASSERT_TRUE(AlgOut(c.line).ok());
    AlgOutDebug& debug = handle_.object->alg_out_debug;
    EXPECT_EQ(debug.active(), c.active);
    for (const std::string& name : c.selected) EXPECT_TRUE(debug.IsSelected(name)) << name;
    for (const std::string& name : c.not_selected) EXPECT_FALSE(debug.IsSelected(name)) << name;
    std::swap(handle_.object, handle.object);
  }
  EXPECT_EQ(AlgOut({}).code(), -3);
  EXPECT_EQ(AlgOut({}).message(),
            "usage: <print_alg_out> <output_name:name of alg output,all for all alg output> "
            "<en:0/1>[full_path_log_file]");
}

TEST_F(AlgOutPrintTest, AllOnPrintsEveryOutputOfEachRetrievedResultIntoTheFile) {
  qvvis_pic_v2_tag picture{};
  picture.width = 4;
  picture.index = 2;
  qvpipe_output_od_t od{};
  od.num = 0;
  od.alg_name = 5;
  const std::string path = dir_.path() + "/all.txt";
  ASSERT_TRUE(AlgOut({"all", "1", path}).ok());
  // The records are locals, so their shared pointers get deleters that do nothing.
  Retrieve({{"frame", std::shared_ptr<void>(&picture, [](void*) {})},
            {"h109p.od_out", std::shared_ptr<void>(&od, [](void*) {})}});
  Retrieve({});
  // One line per retrieved result, in order, with keys sorted by name. The qvai_result entry is
  // selected by all too, but has no printer and so yields the error object.
  EXPECT_EQ(ReadFile(path),
            R"({"camera_id":3,"frame_id":9,"metabuf":{"frame":{"image_info":{"camera_id":0,)"
            R"("color_space":0,"fps":0,"height":0,"light":0,"rotate_flags":0,"start_x":0,)"
            R"("start_y":0,"stride":0,"timestamp_hight":0,"timestamp_low":0,"uv_stride":0,)"
            R"("width":4},"index":2},"h109p.od_out":{"alg_name":5,"feat_num":0,)"
            R"("metadata_type":0,"num":0,"service_type":0},"h109p.qvai_result":{"error":)"
            R"("UnSupportedStructToString"}}})"
            "\n"
            R"({"camera_id":3,"frame_id":9,"metabuf":{"h109p.qvai_result":{"error":)"
            R"("UnSupportedStructToString"}}})"
            "\n");

  // Off again: nothing more.
  ASSERT_TRUE(AlgOut({"all", "0", path}).ok());
  const std::string before = ReadFile(path);
  Retrieve({});
  EXPECT_EQ(ReadFile(path), before);
}

TEST_F(AlgOutPrintTest, ANamedOutputIsPrintedAndAResultWithoutItPrintsNothing) {
  qvpipe_output_od_t od{};
  od.num = 0;
  const std::string path = dir_.path() + "/od.txt";
  ASSERT_TRUE(AlgOut({"od_out", "1", path}).ok());
  Retrieve({});
  // A result without a selected output writes no line, rather than a document with an empty
  // metabuf.
  EXPECT_EQ(ReadFile(path), "");
  Retrieve({{"cam.od_out", std::shared_ptr<void>(&od, [](void*) {})}});
  EXPECT_EQ(ReadFile(path),
            R"({"camera_id":3,"frame_id":9,"metabuf":{"cam.od_out":{"alg_name":0,"feat_num":0,)"
            R"("metadata_type":0,"num":0,"service_type":0}}})"
            "\n");
}

// Decisions are cached per full name until the next set.
TEST_F(AlgOutPrintTest, ASetDropsTheCachedDecisions) {
  AlgOutDebug debug;
  debug.set({"od_out"}, true, "", 0);
  EXPECT_TRUE(debug.IsSelected("a.od_out"));
  // The name was just decided as selected; unless this set discards that answer, the switch-off
  // has no effect on it.
  debug.set({"od_out"}, false, "", 0);
  EXPECT_FALSE(debug.IsSelected("a.od_out"));
  // A bare selection decides over an algorithm selection of the same output.
  debug.set({"a.od_out"}, true, "", 0);
  // Sets accumulate: the earlier switch-off of od_out is still in force when a.od_out is switched
  // on.
  EXPECT_FALSE(debug.IsSelected("a.od_out"));
  EXPECT_TRUE(debug.IsSelected("a.oc_out") == false);
}

// Returns 0, a printer's sign of failure, whereas the next one reports success with text that is
// not JSON.
int RendersNothing(std::string&, const void*) { return 0; }
int RendersNoJson(std::string& text, const void*) {
  text = "objects: 2";
  return 1;
}

// A failed rendering puts a string in place of the output's value and keeps the rest of the
// document, so camera and frame stay readable.
TEST_F(AlgOutPrintTest, RenderingFailuresLeaveMarkersInTheDocument) {
  struct Case {
    AlgOutDebug::CbFunc cb;
    const char* want;
  };
  const Case cases[] = {
      {&RendersNothing, R"({"camera_id":1,"frame_id":2,"metabuf":{"a.x":"FailedStructToString"}})"},
      {&RendersNoJson,
       R"({"camera_id":1,"frame_id":2,"metabuf":{"a.x":"alg out json string error"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    AlgOutDebug debug;
    const std::string path = dir_.path() + "/marker.txt";
    // Both cases share one path, so the first case's line must be gone before the second compares
    // the whole file.
    std::remove(path.c_str());
    debug.set({"all"}, true, path, 0);
    ASSERT_TRUE(debug.Init(c.cb).ok());
    // Update builds the document with the function given to Init, so Init has to come first; Print
    // then writes it as one line.
    ASSERT_TRUE(debug.Print(debug.Update(1, 2, {{"a.x", std::make_shared<int>(0)}})).ok());
    EXPECT_EQ(ReadFile(path), std::string(c.want) + "\n");
  }
}

// Without Init, Update logs the missing function, and Print writes nothing for its document yet
// still returns ok. Init itself refuses a null function.
TEST_F(AlgOutPrintTest, WithoutAFunctionNothingIsPrinted) {
  AlgOutDebug debug;
  const std::string path = dir_.path() + "/none.txt";
  debug.set({"all"}, true, path, 0);
  log().Clear();
  const nlohmann::json doc = debug.Update(1, 2, {{"a.x", std::make_shared<int>(0)}});
  EXPECT_TRUE(Logged(" cb_fun_ is nullptr\n")) << log().AllText();
  ASSERT_TRUE(debug.Print(doc).ok());
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(debug.Init(nullptr).message(), "param.cb_func");
}

}  // namespace
}  // namespace qvai
