// The console's "alg_version" (which asks the operators while holding the
// result queue mutex) and "alg_out" beside a stream of real results: the
// graph's workers take that mutex in the result callback, so any order of
// locks between the two shows up under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/timestamp.h"
#include "handle_fixture.h"
#include "packet/operator_io.h"
#include "packet/packet.h"
#include "qv_test/temp_dir.h"
#include "qvai.h"
#include "qvai_object.h"
#include "qvai_test_fixture.h"
#include "records/qvvis_pic_v2.h"

namespace qvai {
namespace {

using qvai_test::Ops;
using qvai_test::TheScript;
using qvai_test::WaitUntil;

// Takes the words by value, so the char pointers refer to writable strings that live until Debug
// returns. No closing null is added: the count alone bounds the vector.
int RunConsole(qvai_interface_tag* table, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  return table->Debug(table, static_cast<int>(argv.size()), argv.data());
}

// Three threads share one handle: a feeder puts frames into the pipe, a collector takes and
// releases results, and this thread issues console lines. The test needs overlap, not a particular
// interleaving.
TEST(ConsoleBesideResultsTest, AlgVersionAndAlgOutRunBesideAStreamOfResults) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  TheScript().Reset();
  Ops().Reset();
  RegisterSolutionModules(&qvai_test::TestSolutions);
  {
    qvai_test::PipelinesFile file;
    qv_test::TempDir dir;
    TheScript().actives = {qvai_test::Active("op_a", 0)};
    qvai_create_tag create{};
    create.pipeline_file = file.path().c_str();
    qvai_interface_tag* table = nullptr;
    ASSERT_EQ(QVAI_Create(&table, &create), 0);
    QVAI& object = *QvaiOfTable(table);
    constexpr int kFrames = 120;
    // Both values are written by the worker threads and read here, hence atomics. Failures in the
    // threads are noted in the flag and asserted after the joins.
    std::atomic<int> collected{0};
    std::atomic<bool> failed{false};

    std::thread feeder([&] {
      for (int i = 0; i < kFrames; ++i) {
        auto* io = new qvpipe::OperatorIO();
        io->camera_id = 0;
        io->frame_id = i;
        // The record and the packet that carries it get the same timestamp.
        const qvpipe::Timestamp timestamp = qvpipe::Timestamp::NextGlobal();
        io->timestamp = timestamp.Value();
        // "alg_out all" prints the frame entry as the picture record it is.
        auto picture = std::make_shared<qvvis_pic_v2_tag>();
        picture->index = i;
        io->entries.emplace_back("frame", picture);
        std::vector<qvpipe::Packet> packets;
        // Adopt takes over the raw pointer, so io must not be deleted here.
        packets.push_back(qvpipe::Adopt(io).SetTimestamp(timestamp).SetCameraId(0));
        if (!object.pipe->PutData({"frame"}, packets).ok()) failed = true;
      }
    });
    std::thread collector([&] {
      const bool all = WaitUntil([&] {
        // Goes in as the room in results and comes back as the number filled, so a call takes at
        // most 8 results.
        unsigned int count = 8;
        void* results[8] = {};
        int all_taken = 0;
        if (table->GetQvaiResult(table, &count, results, &all_taken) == 0) {
          table->ReleaseQvaiResult(table, static_cast<int>(count), results);
          collected += static_cast<int>(count);
        }
        // Polled until the 120 frames are in. If WaitUntil gives up first it returns false, and
        // the collector ends with failed set instead of hanging the join.
        return collected.load() >= kFrames;
      });
      if (!all) failed = true;
    });
    const std::string path = dir.path() + "/out.txt";
    // Stops early once the stream has run dry, since console lines after that would meet no
    // results.
    for (int round = 0; round < 20 && collected.load() < kFrames; ++round) {
      EXPECT_EQ(RunConsole(table, {"alg_version", "all"}), 0);
      EXPECT_EQ(RunConsole(table, {"alg_out", "all", "1", path, "64"}), 0);
      EXPECT_EQ(RunConsole(table, {"result"}), 0);
    }
    EXPECT_EQ(RunConsole(table, {"alg_out", "all", "0"}), 0);
    // Both threads use the table and the object, so they have to end before the handle is
    // destroyed.
    feeder.join();
    collector.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(collected.load(), kFrames);
    EXPECT_EQ(QVAI_Destroy(table), 0);
  }
  RegisterSolutionModules(nullptr);
  TheScript().Reset();
  Ops().Reset();
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace
}  // namespace qvai
