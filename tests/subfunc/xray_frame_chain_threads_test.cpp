// The belt chain on three threads joined by queues: the test thread feeds
// pictures to the tracker's thread, the tracker's outputs queue up for the
// cutter's thread and the cutter's for the bag frame's thread; full resets
// travel with the pictures. The ride must equal the one-thread ride.
#include <thread>

#include "xray_frame_chain_fixture.h"

namespace subfunc_test {
namespace {

// One picture time on its way down the chain; `last` ends the ride.
struct ChainStage {
  int picture = 0;
  bool restart = false;
  bool last = false;
  ChainMaps maps;
};

using ChainStageQueue = HandOffQueue<ChainStage>;

// Runs `node` on every stage of `in` (after a full reset where the stage
// asks for one) and passes the stage on with the node's outputs added.
// A node that fails marks nothing here: the frame's thread sees it.
void ChainNodeThread(ChainNode* node, ChainStageQueue* in, ChainStageQueue* out, int* failures) {
  for (;;) {
    ChainStage stage = in->Pop();
    if (stage.last) {
      out->Push(std::move(stage));
      return;
    }
    if (stage.restart && node->Restart() != 0) ++*failures;
    const ChainMaps made = node->Process(stage.maps);
    if (node->result() != 0) ++*failures;
    stage.maps = ChainFeed(std::move(stage.maps), made, node->output_key());
    out->Push(std::move(stage));
  }
}

TEST_F(XrayFrameChainTest, ThreeNodesOnThreeThreadsRideAsOnOne) {
  const std::vector<int> restarts = {120, 150};
  const int pictures = 240;
  const std::vector<ChainPicture> expected = Ride(pictures, restarts);
  ASSERT_EQ(expected.size(), static_cast<size_t>(pictures));

  ChainNodes nodes(dir_);
  ASSERT_TRUE(nodes.made());
  ChainStageQueue to_track, to_cutbag, to_frame;
  int track_failures = 0, cutbag_failures = 0, frame_failures = 0;
  std::vector<ChainPicture> ride;
  testing::internal::CaptureStdout();
  std::thread track(ChainNodeThread, &nodes.track, &to_track, &to_cutbag, &track_failures);
  std::thread cutbag(ChainNodeThread, &nodes.cutbag, &to_cutbag, &to_frame, &cutbag_failures);
  std::thread frame([&] {
    for (;;) {
      ChainStage stage = to_frame.Pop();
      if (stage.last) return;
      if (stage.restart && nodes.frame.Restart() != 0) ++frame_failures;
      const ChainMaps framed = nodes.frame.Process(stage.maps);
      if (nodes.frame.result() != 0) ++frame_failures;
      ride.push_back(ChainRead(stage.maps, framed));
    }
  });
  for (int t = 0; t < pictures; ++t) {
    ChainStage stage;
    stage.picture = t;
    stage.restart = std::find(restarts.begin(), restarts.end(), t) != restarts.end();
    stage.maps = Pictures(t);
    to_track.Push(std::move(stage));
  }
  ChainStage last;
  last.last = true;
  to_track.Push(std::move(last));
  track.join();
  cutbag.join();
  frame.join();
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(track_failures, 0);
  EXPECT_EQ(cutbag_failures, 0);
  EXPECT_EQ(frame_failures, 0);
  ASSERT_EQ(ride.size(), expected.size());
  for (size_t t = 0; t < ride.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ride[t].unusual, expected[t].unusual);
    EXPECT_EQ(ride[t].views[0], expected[t].views[0]);
    EXPECT_EQ(ride[t].views[1], expected[t].views[1]);
    if (HasFailure()) break;  // the first difference is enough
  }
}

}  // namespace
}  // namespace subfunc_test
