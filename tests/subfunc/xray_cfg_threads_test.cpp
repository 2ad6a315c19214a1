// Two trackers reload the tracker's shared configuration tables on two
// threads at once.
#include <atomic>
#include <thread>
#include <vector>

#include "xray_track_fixture.h"

namespace subfunc_test {
namespace {

TEST_F(XrayTrackTest, TwoTrackersReloadTheSharedTablesOnTwoThreads) {
  WriteCfg("interval_grad\n2\nbg_thresh\n7\n");
  subfunc_xray::SubfuncXrayTrack first;
  subfunc_xray::SubfuncXrayTrack second;
  subfunc_xray::XrayCfgTables& tables =
      subfunc_xray::XrayCfgTables::Of(subfunc_xray::XrayCfgComponent::kTrack);
  // A starting gate: each thread counts itself in and spins until the other has arrived, so that
  // their reloads overlap.
  std::atomic<int> waiting{2};
  std::atomic<int> wrong{0};
  auto reload = [&](subfunc_xray::SubfuncXrayTrack* track) {
    --waiting;
    while (waiting.load() > 0) {
    }
    qv_test::XrayFrameInfoParam param;
    param.info.brand_setting = subfunc_xray::kXrayTrackDefaultValue0;
    param.info.update_value = subfunc_xray::kXrayTrackDefaultValue1;
    for (int round = 0; round < 100; ++round) {
      // Failures are counted in an atomic and asserted once after both joins, which keeps test
      // assertions out of the threads.
      if (track->Control(4008, &param.info) != 0) ++wrong;
      int32_t value = 0;
      // If a reload emptied the tables in view of the other thread, this lookup would now and then
      // find nothing.
      if (!tables.Lookup("bg_thresh", &value) || value != 7) ++wrong;
    }
  };
  std::thread one(reload, &first);
  std::thread two(reload, &second);
  one.join();
  two.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(first.interval_grad(), 2);
  EXPECT_EQ(second.interval_grad(), 2);
}

}  // namespace
}  // namespace subfunc_test
