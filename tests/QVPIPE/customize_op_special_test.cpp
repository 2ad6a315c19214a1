/*
 * Tests operators of category "sp", which get a copy of each frame's payload under "sp_input" and
 * answer with OperatorIO records that leave as packets of their own. Answer sets the records the
 * fake module returns, Run passes the queued frames through Process, and output 0 shows what was
 * built from them. Further tests flush cached records through OpControl, release emitted records
 * after the calculator is gone, and call CheckBypass directly on packets that were never queued.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "customize_op_fixture.h"
#include "instance/calculator/customize_op.h"
#include "qv_test/pipe_log_capture.h"
#include "sdk/qvpipe_control_param.h"

namespace qvpipe {
namespace customize_op_special_test {

using qvpipe_test::FakeModule;
using qvpipe_test::FrameWith;

// Makes a record as the operator would return it; its ids differ from those of the input frames,
// so a test can see which of the two a packet took.
std::shared_ptr<OperatorIO> Record(int32_t camera_id, int32_t frame_id) {
  auto record = std::make_shared<OperatorIO>();
  record->camera_id = camera_id;
  record->frame_id = frame_id;
  record->entries.emplace_back("result", std::make_shared<int>(frame_id));
  return record;
}

class CustomizeOpSpecialTest : public qvpipe_test::CustomizeOpTestBase {
 protected:
  void SetUp() override {
    // The base setup has to come first: it resets the module and builds config_, whose "alg"
    // category and single output name are then replaced. The input name stays "img".
    CustomizeOpTestBase::SetUp();
    Options().set_op_category("sp");
    Options().set_output_name({"a", "b"});
  }
  Status Run() { return op_->Process(node_->Context()); }
  // The operator answers frame i with record(s) per `per_frame`: a null
  // record leaves the entry null.
  void Answer(const std::vector<std::vector<std::shared_ptr<OperatorIO>>>& per_frame) {
    // Captured by value, since the module runs this later, during Process.
    FakeModule().process = [per_frame](std::vector<OperatorDataMap>&,
                                       std::vector<OperatorDataMap>& out) {
      // Frames beyond the end of per_frame keep their maps as given. Each row needs at least one
      // element, because its first is read unchecked; a missing second one becomes null.
      for (size_t i = 0; i < out.size() && i < per_frame.size(); ++i) {
        out[i] = {{"a", per_frame[i][0]},
                  {"b", per_frame[i].size() > 1 ? per_frame[i][1] : nullptr}};
      }
    };
  }
};

TEST_F(CustomizeOpSpecialTest, ReturnedRecordsBecomeNewPackets) {
  BuildCreated();
  Answer({{Record(1, 10)}, {Record(2, 20)}});
  node_->Queue(0, FrameWith(5, 1, {"img"}));
  node_->Queue(0, FrameWith(6, 2, {"img"}));
  ASSERT_TRUE(Run().ok());
  const std::vector<Packet> out = node_->Output(0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].camera_id(), 1);
  // The id comes from the record (10), not from the input frame (5); the null "b" results add no
  // packets.
  EXPECT_EQ(out[0].frame_id(), 10u);
  EXPECT_EQ(out[1].frame_id(), 20u);
  // Fresh timestamps and a batch of their own each.
  EXPECT_LT(out[0].timestamp(), out[1].timestamp());
  EXPECT_NE(out[0].timestamp().Value(), 5);
  EXPECT_NE(out[0].batch_id(), out[1].batch_id());
  EXPECT_EQ(out[0].batch_num(), 1u);
}

TEST_F(CustomizeOpSpecialTest, OutputBatchGivesOneBatchPerCall) {
  Options().set_output_batch(true);
  BuildCreated();
  // Frame 0 two records (one copy dropped), frame 1 none, frame 2 one.
  Answer({{Record(1, 10), Record(1, 11)}, {nullptr}, {Record(3, 30)}});
  // Three records give three built packets with indices 0, 1 and 2. The one at 0 is dropped, so
  // two leave, and their batch_num is 2, not 3.
  for (int64_t t = 1; t <= 3; ++t) node_->Queue(0, FrameWith(t, 1, {"img"}));
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(Run().ok());
  const std::vector<Packet> out = node_->Output(0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].batch_id(), out[1].batch_id());
  EXPECT_EQ(out[0].batch_num(), 2u);
  EXPECT_EQ(out[1].batch_num(), 2u);
  // Every built packet took an index, the dropped copy too.
  EXPECT_EQ(out[0].batch_index(), 1u);
  EXPECT_EQ(out[1].batch_index(), 2u);
  int freed = 0;
  // Adds one for each message that starts with this text. The emitted packets are still held in
  // out, so only the dropped copy can have been freed.
  for (const std::string& text : log.Texts()) freed += text.find(" free sp_io: ") == 0;
  EXPECT_EQ(freed, 1);
}

TEST_F(CustomizeOpSpecialTest, AnySwitchedOffCameraDropsEverySpecialOutput) {
  BuildCreated();
  Answer({{Record(1, 10)}});
  // Neither the frame nor the record belongs to camera 7. The operator is still called, but its
  // record is not emitted.
  int32_t camera = 7;
  ASSERT_TRUE(op_->Control(3, &camera).ok());
  node_->Queue(0, FrameWith(1, 1, {"img"}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(FakeModule().processes, 1);
  EXPECT_TRUE(node_->Output(0).empty());
}

TEST_F(CustomizeOpSpecialTest, InputCopiesLoseTheFirstResultOfEachKind) {
  BuildCreated();
  std::vector<std::string> seen;
  FakeModule().process = [&seen](std::vector<OperatorDataMap>& in, std::vector<OperatorDataMap>&) {
    const auto& copy = *std::static_pointer_cast<OperatorIO>(in[0].at("sp_input"));
    for (const auto& entry : copy.entries) seen.push_back(entry.first);
  };
  node_->Queue(0, FrameWith(1, 0,
                            {"x.detect_result", "keep", "y.detect_result", "qvai_result",
                             "my_custom_result"}));
  ASSERT_TRUE(Run().ok());
  // The first entry ending in detect_result goes, as do the only qvai_result and the only
  // custom_result; the second detect_result and the unrelated entry stay, in order.
  EXPECT_EQ(seen, (std::vector<std::string>{"keep", "y.detect_result"}));
  // The frame's own payload keeps everything.
  EXPECT_TRUE(node_->Output(0).empty());
}

TEST_F(CustomizeOpSpecialTest, CachedRecordsAreFlushedAfterCommand34) {
  BuildCreated();
  std::vector<std::shared_ptr<OperatorIO>> cached;
  // Ignores the command number, so it fills the list for whichever command reaches the module.
  FakeModule().control = [](int32_t, void* param) {
    auto* flush = static_cast<FlushCacheOutParam*>(param);
    flush->outputs->push_back(Record(4, 40));
    flush->outputs->push_back(nullptr);
    flush->outputs->push_back(Record(5, 50));
  };
  FlushCacheOutParam param;
  param.outputs = &cached;
  ASSERT_TRUE(op_->OpControl(kOpControlFlushCacheOut, &param).ok());
  // The calculator empties the caller's list once the records are taken, so the same param can be
  // used again below.
  EXPECT_TRUE(cached.empty());
  const std::vector<Packet> out = node_->Output(0);
  // Three items were cached, but the null one gives no packet.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].frame_id(), 40u);
  EXPECT_EQ(out[1].frame_id(), 50u);

  // Nothing cached: nothing emitted; another command: no flush.
  node_->Context()->Outputs().Get(0).Queue()->clear();
  FakeModule().control = nullptr;
  ASSERT_TRUE(op_->OpControl(kOpControlFlushCacheOut, &param).ok());
  FakeModule().control = [](int32_t, void* p) {
    static_cast<FlushCacheOutParam*>(p)->outputs->push_back(Record(6, 60));
  };
  // The module does add a record here, so an empty output shows that the command number decides on
  // the flush.
  ASSERT_TRUE(op_->OpControl(33, &param).ok());
  EXPECT_TRUE(node_->Output(0).empty());
}

// The release callback of an emitted record may run after the calculator
// is gone; it must not reach back into it.
TEST_F(CustomizeOpSpecialTest, EmittedRecordsOutliveTheCalculator) {
  BuildCreated();
  Answer({{Record(1, 10)}});
  node_->Queue(0, FrameWith(1, 1, {"img"}));
  ASSERT_TRUE(Run().ok());
  std::vector<Packet> out = node_->Output(0);
  // The queue holds the packets as well; unless it is emptied, clearing out below would not
  // release the last reference.
  node_->Context()->Outputs().Get(0).Queue()->clear();
  ASSERT_TRUE(op_->Destroy().ok());
  op_.reset();
  // Installed only after the calculator is gone, so the single message captured comes from the
  // release itself.
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture log;
  out.clear();
  ASSERT_EQ(log.Texts().size(), 1u);
  EXPECT_NE(log.Texts()[0].find(" frame id: 10  camera_id: 1\n"), std::string::npos)
      << log.Texts()[0];
}

// One row of the bypass table: the two ways to ask for a bypass, by camera command and by the
// payload's list of types, and whether CheckBypass should then agree.
struct BypassCase {
  std::string category;
  bool camera_bypass;
  std::set<std::string> payload_bypass;
  bool bypassed;
};

TEST_F(CustomizeOpSpecialTest, BypassAddsNullResultsUnlessTheOperatorKeepsItsResults) {
  // A bypass follows from the camera command, from "all" or from the operator's own type, but not
  // from another type. The last row asks in both ways and is still refused, because of its
  // category.
  const BypassCase cases[] = {
      {"alg", true, {}, true},
      {"alg", false, {"all"}, true},
      {"alg", false, {"cop_fake"}, true},
      {"alg", false, {"other"}, false},
      {"integration_op_result_tarn", true, {"all"}, false},
  };
  for (const BypassCase& c : cases) {
    Options().set_op_category(c.category);
    BuildCreated();
    if (c.camera_bypass) {
      // Camera 3 matches the packet made below.
      BypassCameraParam param{true, 3};
      ASSERT_TRUE(op_->Control(10, &param).ok());
    }
    Packet packet = FrameWith(5, 3, {"img"});
    packet.Get<OperatorIO>().bypass_op_types = c.payload_bypass;
    EXPECT_EQ(op_->CheckBypass(packet), c.bypassed) << c.category;
    // On a bypass the configured output names are appended after the frame's own entries, with
    // null data.
    const std::vector<std::string> expected =
        c.bypassed ? std::vector<std::string>{"img", "a", "b"} : std::vector<std::string>{"img"};
    std::vector<std::string> names;
    for (const auto& entry : packet.Get<OperatorIO>().entries) {
      names.push_back(entry.first);
      if (entry.first != "img") {
        EXPECT_EQ(entry.second, nullptr);
      }
    }
    EXPECT_EQ(names, expected);
    // Categories other than "sp" keep the packet's time, bypassed or not.
    EXPECT_EQ(packet.timestamp().Value(), 5);
    op_->Destroy().IgnoreError();
  }
  // Clearing the camera ends the bypass.
  Options().set_op_category("alg");
  BuildCreated();
  BypassCameraParam on{true, -1};
  BypassCameraParam off{false, -1};
  ASSERT_TRUE(op_->Control(10, &on).ok());
  ASSERT_TRUE(op_->Control(10, &off).ok());
  // The payload lists no types, so only a leftover camera setting could still cause a bypass.
  Packet packet = FrameWith(5, 3, {"img"});
  EXPECT_FALSE(op_->CheckBypass(packet));
}

TEST_F(CustomizeOpSpecialTest, BypassingASpecialPacketRenewsItsTimeAndBatch) {
  BuildCreated();
  // Time 5 and batch 77 are markers: the checks below only need them to have changed.
  Packet packet = FrameWith(5, 3, {"img"}).SetBatchId(77);
  packet.Get<OperatorIO>().bypass_op_types = {"all"};
  ASSERT_TRUE(op_->CheckBypass(packet));
  EXPECT_NE(packet.timestamp().Value(), 5);
  EXPECT_NE(packet.batch_id(), 77u);
  EXPECT_EQ(packet.batch_num(), 1u);
}

}  // namespace customize_op_special_test
}  // namespace qvpipe
