// The engine takes no lock of its own: the operator calculator that hosts it
// keeps its control and process calls apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "od_calculator_fixture.h"
#include "ox_engine_doubles.h"
#include "qv_test/wait.h"
#include "qvivs_sdk.h"
#include "records/qvivs_region_cfg.h"

namespace ox_engine_test {
namespace {

const char* const kThreadsConfig = R"({
  "param": {
    "model_type": "TESTOX",
    "dataloader_type": "TESTOX",
    "alg": {"type": "TESTOX"},
    "mem_que": {"type": "OD", "obj_num": 16},
    "biz": [{"type": "TESTOX", "param": {"name": "s1"}}]
  }
})";

// An entry that was not recorded yields events.size(), one past the last valid index, so the test
// checks each index against the size before it compares their order.
size_t IndexOf(const std::vector<std::string>& events, const std::string& wanted) {
  return static_cast<size_t>(std::find(events.begin(), events.end(), wanted) - events.begin());
}

TEST(OxEngineCalculatorTest, ControlsSentDuringAForwardStartAfterItReturns) {
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  ResetScript();

  od_calculator_test::OdCalculator calculator("OCR_OD_calculator_test", "ocr_det", kThreadsConfig,
                                              2);
  ASSERT_TRUE(calculator.Start());
  qvpipe_test::NodeView& node = calculator.node();
  qvpipe::CustomizeOp& op = calculator.op();

  // The first Forward is held open until the test lets it go.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  // The hook captures the test's locals by reference, so they must outlive the worker. Waiting on
  // the condition variable gives up the mutex, which lets the test thread see `entered` and later
  // set `released`. Once `released` is true, a further Forward would pass straight through.
  Script().on_forward = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  };

  node.Queue(0, od_calculator_test::ObjectsFrame(1, 2));
  std::thread worker([&] { EXPECT_TRUE(op.Process(node.Context()).ok()); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate form also succeeds when the worker set `entered` and notified before this wait
    // began.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
  }

  auto regions = std::make_unique<RegionItem[]>(1);
  regions[0] = RegionItem{};
  regions[0].region_id = 5;
  regions[0].point_num = 2;
  regions[0].points[1].x = 100;
  qvivs_region_cfg_t region_list{};
  region_list.region_item = regions.get();
  region_list.region_num = 1;
  qvpipe_scene_block_t scene{};
  scene.func = 9;
  // One thread sends both controls in turn, so their order is fixed: control 9 must finish before
  // control 5 starts.
  std::thread controller([&] {
    EXPECT_TRUE(op.OpControl(9, &region_list).ok());
    EXPECT_TRUE(op.OpControl(5, &scene).ok());
  });

  // While the Forward is open neither control may reach the engine: give a
  // control running beside it ample time to show.
  const bool reached = qv_test::WaitUntil(
      [] {
        return !EventsStartingWith("a1(m1) control").empty() ||
               !EventsStartingWith("m2 load").empty();
      },
      std::chrono::milliseconds(300));
  EXPECT_FALSE(reached);
  // The marker is recorded before `released` is set. Recorded afterwards, it could land behind a
  // control that had rightly waited.
  AddEvent("forward released");
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Setting the flag under the mutex keeps the hook from missing the wake-up between testing its
    // predicate and going to sleep.
    released = true;
  }
  changed.notify_all();
  // After both joins the event list is complete and no thread still uses the captured locals.
  worker.join();
  controller.join();

  const std::vector<std::string> events = Events();
  const size_t release = IndexOf(events, "forward released");
  const size_t control = IndexOf(events, "a1(m1) control 9");
  const size_t reload = IndexOf(events, "m2 load 0");
  ASSERT_LT(release, events.size());
  ASSERT_LT(control, events.size());
  ASSERT_LT(reload, events.size());
  EXPECT_LT(release, control);
  EXPECT_LT(control, reload);

  EXPECT_TRUE(op.Destroy().ok());
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
}

}  // namespace
}  // namespace ox_engine_test
