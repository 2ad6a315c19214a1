// The text solution's business operator inside a real framework handle:
// test operators registered as the solution's modules, two cameras fed from
// two threads, results through the host's entries, geometry changes and a
// detach reaching the operators, and a clean teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "distribute_fixture.h"
#include "packet/operator_io.h"
#include "qv_test/wait.h"
#include "qvai.h"
#include "qvai_control.h"
#include "qvai_solution_modules.h"
#include "records/qvivs_input_frames.h"
#include "records/qvpipe_depend_version.h"

namespace dist_e2e {
namespace {

// These keys carry data between the stages: the det node reads the frame and cfg entries and
// writes the det entry, which the join node reads and republishes as the result. WritePipelines
// splices the same constants into the graph, so a renamed key stays in step on both sides.
constexpr char kFrameEntry[] = "integration_io_distribute.frame";
constexpr char kCfgEntry[] = "cfg.extra";
constexpr char kDetEntry[] = "det.custom_result";
constexpr char kResultEntry[] = "join.detect_result";

// What one operator instance saw, kept after it is destroyed.
struct Instance {
  std::set<int32_t> cameras;              // of the frames it processed
  std::vector<qvivs_video_info_tag> infos;  // command 15 records
  int frames = 0;
  int frames_with_cfg = 0;
  bool destroyed = false;
};

// Everything the operators and the host callbacks saw; one test at a time.
struct World {
  // Guards the fields below, which operators, host callbacks and the test body touch. The
  // accessors lock it themselves and it is not recursive, so calling Released, ReleasedTotal or
  // Destroyed while holding it would deadlock.
  std::mutex mutex;
  std::vector<Instance> instances;
  std::map<const void*, int> released;
  int result_calls = 0;
  int result_calls_with_frame = 0;
  int join_frames = 0;
  int joins_alive = 0;

  // Must run while no operator is alive, because a Handle left from before would index into the
  // emptied instances.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    instances.clear();
    join_frames = 0;
    joins_alive = 0;
    released.clear();
    result_calls = 0;
    result_calls_with_frame = 0;
  }
  int Released(const void* picture) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = released.find(picture);
    return found == released.end() ? 0 : found->second;
  }
  // Sums release calls, not distinct pictures: one picture released twice and another not at all
  // gives the same total as two proper releases. Released tells those cases apart.
  int ReleasedTotal() {
    std::lock_guard<std::mutex> lock(mutex);
    int total = 0;
    for (const auto& entry : released) total += entry.second;
    return total;
  }
  int Destroyed() {
    std::lock_guard<std::mutex> lock(mutex);
    int count = 0;
    for (const Instance& instance : instances) count += instance.destroyed ? 1 : 0;
    return count;
  }
};

// The operator functions receive no user pointer, so they reach the shared record through this
// static, built on first use.
World& TheWorld() {
  static World world;
  return world;
}

// An index instead of a pointer, since instances is a vector and a later OpCreate may move its
// elements. Records stay in place until Reset, so the index remains valid after other operators
// are destroyed.
struct Handle {
  size_t index;
};

// Has static storage because OpControl hands out its address. The entry_count set there must match
// the number of elements here.
const qvpipe_depend_entry_tag kOperatorIo[] = {{52, 0x02000000}};

int32_t OpInit() { return 0; }
int32_t OpDeinit() { return 0; }

// Appends a record and returns its position: the first operator gets index 0, the second index 1.
// The Handle belongs to the framework until OpDestroy deletes it.
int32_t OpCreate(void** handle, void*) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  world.instances.emplace_back();
  *handle = new Handle{world.instances.size() - 1};
  return 0;
}

// The version query is answered before the handle is looked at, so it works without an instance.
// Commands not handled here also return 0, which reports them as accepted. The cast further down
// holds only for a handle made by OpCreate.
int32_t OpControl(void* handle, int32_t cmd, void* param) {
  if (cmd == QVPIPE_CMD_COMM_GET_DEPEND_VERSION && param != nullptr) {
    auto* record = static_cast<qvpipe_depend_version_tag*>(param);
    record->header_id = 1;
    record->version = 0x09000000;
    record->entries = kOperatorIo;
    record->entry_count = 1;
    return 0;
  }
  if (handle == nullptr || cmd != QVIVS_CMD_VIDEO_INFO || param == nullptr) return 0;
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  // Stores a copy, so the test can compare geometry long after the caller's record is gone.
  world.instances[static_cast<Handle*>(handle)->index].infos.push_back(
      *static_cast<const qvivs_video_info_tag*>(param));
  return 0;
}

// Input i belongs to output i, and the loop stops at the shorter of the two. A slot without a
// frame is skipped and gets no det entry, which in turn makes JoinProcess skip it if it arrives
// there.
int32_t OpProcess(void* handle, void* input, void* output) {
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  Instance& instance = world.instances[static_cast<Handle*>(handle)->index];
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    auto frame = inputs[i].find(kFrameEntry);
    if (frame == inputs[i].end() || frame->second == nullptr) continue;
    const auto* picture = static_cast<const qvvis_pic_v2_tag*>(frame->second.get());
    // Collected as a set so that the test can prove the instance served a single camera.
    instance.cameras.insert(picture->camera_id);
    ++instance.frames;
    auto cfg = inputs[i].find(kCfgEntry);
    if (cfg != inputs[i].end() && cfg->second != nullptr) ++instance.frames_with_cfg;
    // The camera id stands in for a detection result; its content is not checked later, just its
    // presence.
    outputs[i][kDetEntry] = std::make_shared<int32_t>(picture->camera_id);
  }
  return 0;
}

// The operator serving every camera that joins the per-camera outputs.
int32_t JoinCreate(void** handle, void*) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  ++world.joins_alive;
  *handle = &world;
  return 0;
}

// Forwards the det entry under the result key by sharing the same pointer, without a copy. The
// handle is ignored because the counters live in the static World.
int32_t JoinProcess(void*, void* input, void* output) {
  auto& inputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output);
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    auto det = inputs[i].find(kDetEntry);
    if (det == inputs[i].end()) continue;
    ++world.join_frames;
    outputs[i][kResultEntry] = det->second;
  }
  return 0;
}

// The handle is the static World itself, so there is nothing to free and only the count goes down.
int32_t JoinDestroy(void*) {
  World& world = TheWorld();
  std::lock_guard<std::mutex> lock(world.mutex);
  --world.joins_alive;
  return 0;
}

// The flag is set under the lock while the record itself stays, so the test can still inspect a
// destroyed operator. The Handle is deleted last because its index is needed first.
int32_t OpDestroy(void* handle) {
  auto* own = static_cast<Handle*>(handle);
  {
    World& world = TheWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    world.instances[own->index].destroyed = true;
  }
  delete own;
  return 0;
}

// join starts as a copy of table, so init, control and deinit are shared and the three
// handle-specific functions are replaced. The solution name must equal the graph name, and the two
// keys must equal the operator types in the pipeline file.
qvai::SolutionModules EndToEndSolution() {
  qvpipe::OperatorFunc table{};
  table.init = &OpInit;
  table.create = &OpCreate;
  table.control = &OpControl;
  table.process = &OpProcess;
  table.destroy = &OpDestroy;
  table.deinit = &OpDeinit;
  qvpipe::OperatorFunc join = table;
  join.create = &JoinCreate;
  join.process = &JoinProcess;
  join.destroy = &JoinDestroy;
  return {{"text_e2e", {{"e_det", table}, {"e_join", join}}}};
}

int ReleasePictures(void* user, void** items, int count) {
  auto* world = static_cast<World*>(user);
  std::lock_guard<std::mutex> lock(world->mutex);
  // Counts by picture address, starting from 0 for a new one. A double release therefore shows as
  // 2 and fails the test's check for exactly 1.
  for (int i = 0; i < count; ++i) ++world->released[items[i]];
  return 0;
}

// Two extra inputs per picture: one the operators read, one nobody does.
int TwoCfgEntries(void*, const void*, qvai_frame_cfg_map_t* entries) {
  (*entries)[kCfgEntry] = std::make_shared<int>(1);
  (*entries)["cfg.unused"] = std::make_shared<int>(2);
  return 0;
}

int CountResults(void* user, const std::string& op_type,
                 const std::vector<qvai_result_entry_t>& entries) {
  auto* world = static_cast<World*>(user);
  std::lock_guard<std::mutex> lock(world->mutex);
  // Keeps the totals to det results, so each counted call can be matched against one picture fed
  // in.
  if (op_type != "e_det") return 0;
  ++world->result_calls;
  for (const qvai_result_entry_t& entry : entries) {
    if (entry.first == kFrameEntry && entry.second != nullptr) ++world->result_calls_with_frame;
  }
  return 0;
}

qvvis_pic_v2_tag Picture(int32_t camera, int32_t index, int32_t width) {
  qvvis_pic_v2_tag picture;
  // Zeroes the fields not set below, so these pictures carry geometry and identity but no pixel
  // data.
  std::memset(&picture, 0, sizeof(picture));
  picture.width = width;
  picture.height = 360;
  picture.stride = width;
  picture.color_space = 1;
  picture.camera_id = camera;
  picture.fps = 25;
  picture.index = index;
  return picture;
}

// Adds the registered test solution and a framework handle to the base fixture. SetUp starts the
// SDK and log capture first, then clears the World before an operator can exist. TearDown goes the
// other way: the handle is destroyed while the modules and SDK are still there.
class DistributeEndToEndTest : public dist_test::DistributeTest {
 protected:
  void SetUp() override {
    DistributeTest::SetUp();
    TheWorld().Reset();
    qvai::RegisterSolutionModules(&EndToEndSolution);
  }
  // Also runs after a failed ASSERT in the test body, so a handle left open there is still
  // destroyed. A test that destroys the handle itself must set table_ to null.
  void TearDown() override {
    if (table_ != nullptr) {
      EXPECT_EQ(QVAI_Destroy(table_), 0);
    }
    qvai::RegisterSolutionModules(nullptr);
    DistributeTest::TearDown();
  }

  // A graph of a single-camera operator node of type e_det on two cameras,
  // whose node file says it answers the geometry command and the detach,
  // then one joining node serving every camera.
  std::string WritePipelines() {
    // Must be set before WriteConf, which reads it by node name. join is not listed and so gets an
    // empty control array.
    controls_ = {{"det", {QVIVS_CMD_VIDEO_INFO, QVAI_CTRL_DETACH_CAMERA}}};
    WriteConf({{"det", "e_det", "od"}, {"join", "e_join", "od"}});
    const std::string path = dir_.path() + "/pipelines.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is returned. Node names here must match those given to WriteConf. With
    // support_multicam false, det gets one instance per camera; join, with true, gets one for
    // both.
    std::ofstream(path) << R"({"model": [{"type": "integration_io", "path": ")" + ConfDir() +
                               R"("}], "graph": [{"graph_name": "text_e2e",
      "business_op_name": "Business_Integration", "max_camera_count": 2, "async_depth": 16,
      "input_stream": ["frame"], "output_stream": ["results"], "node": [
      {"name": "det", "calculator": "CustomizeOp", "input_stream": ["frame"],
       "output_stream": ["s1"], "operator_options": {"type": "e_det", "op_category": "od",
       "support_multicam": false, "input_name": [")" +
                               kFrameEntry + R"(", ")" + kCfgEntry + R"("],
       "output_name": [")" + kDetEntry + R"("]}},
      {"name": "join", "calculator": "CustomizeOp", "input_stream": ["s1"],
       "output_stream": ["results"], "operator_options": {"type": "e_join", "op_category": "od",
       "support_multicam": true, "input_name": [")" + kDetEntry + R"("],
       "output_name": [")" + kResultEntry + R"("]}}]}]})";
    return path;
  }

  int Control(int code, void* param) { return QVAI_Control(table_, code, param); }

  // Takes and releases detect results until `count` were taken.
  bool TakeResults(int count) {
    int taken = 0;
    const bool all = qv_test::WaitUntil([&] {
      void* results[8];
      // Capacity on the way in, number taken on the way out, so it has to be set to 8 again for
      // each poll.
      unsigned int n = 8;
      int all_taken = 0;
      if (table_->GetDetectResult(table_, &n, results, &all_taken) == 0 && n > 0) {
        EXPECT_EQ(table_->ReleaseDetectResult(table_, static_cast<int>(n), results), 0);
        taken += static_cast<int>(n);
      }
      return taken >= count;
    });
    // Waiting stops at count or more, so this catches surplus results: a last batch that brings 48
    // expected results to 49 fails here.
    EXPECT_EQ(taken, count);
    return all;
  }

  qvai_interface_tag* table_ = nullptr;
};

// Runs in stages that build on each other: 48 small pictures, then one wider picture, then the
// detach, then the teardown. The counters are not reset in between, so the later totals are 48 + 1
// = 49.
TEST_F(DistributeEndToEndTest, TwoCamerasFromTwoThreadsThroughTheRealFramework) {
  const std::string pipelines = WritePipelines();
  qvai_create_tag create;
  std::memset(&create, 0, sizeof(create));
  create.pipeline_file = pipelines.c_str();
  create.graph_name = "text_e2e";
  create.caller_flag = 1;
  ASSERT_EQ(QVAI_Create(&table_, &create), 0) << log().AllText();
  ASSERT_NE(table_, nullptr);

  qvai_callback_block_tag release{};
  release.size = QVAI_CTRL_BLOCK_SIZE;
  release.release_frame = &ReleasePictures;
  release.user_data = &TheWorld();
  // Registered before the first picture is put, so that no release goes uncounted.
  ASSERT_EQ(table_->RegReleaseFrameCallBack(table_, &release), 0);

  for (int32_t camera : {0, 1}) {
    qvai_ctrl_camera_tag attach{};
    attach.camera_id = camera;
    attach.enable = 1;
    ASSERT_EQ(Control(QVAI_CTRL_ATTACH_CAMERA, &attach), 0) << log().AllText();
  }
  qvai_ctrl_frame_cfg_cb_tag cfg{&TwoCfgEntries, nullptr};
  ASSERT_EQ(Control(QVAI_CTRL_SET_FRAME_CFG_CB, &cfg), 0);
  for (int32_t camera : {0, 1}) {
    // Both operators are requested for both cameras, yet the check below expects two det instances
    // and one join.
    qvai_op_alg_list_t list = {{"e_det", QVAI_OP_ALG_CREATE}, {"e_join", QVAI_OP_ALG_CREATE}};
    qvai_ctrl_common_tag common{};
    common.camera_id = camera;
    common.param = &list;
    ASSERT_EQ(Control(QVAI_CTRL_OP_ALG_LIST, &common), 0) << log().AllText();
  }
  std::vector<business_result_cfg_cb_t> result_cbs = {{&CountResults, &TheWorld(), "e_det"}};
  ASSERT_EQ(Control(QVAI_CTRL_REG_RESULT_CB, &result_cbs), 0) << log().AllText();
  {
    std::lock_guard<std::mutex> lock(TheWorld().mutex);
    ASSERT_EQ(TheWorld().instances.size(), 2u);
    ASSERT_EQ(TheWorld().joins_alive, 1);
  }

  // Two threads, each putting pairs of pictures of both cameras.
  constexpr int kPerThread = 24;
  std::vector<qvvis_pic_v2_tag> pictures;
  // Even positions are camera 0, odd ones camera 1. The vector is filled before feeding starts,
  // because growing it later would move pictures whose addresses the framework holds and the
  // release counts use as keys.
  for (int i = 0; i < 2 * kPerThread; ++i) pictures.push_back(Picture(i % 2, i, 640));
  // Puts 12 pairs starting at an even index: first 0 covers pictures 0 to 23, first 24 covers 24
  // to 47. Both ranges have even length, so the threads share no picture and each pair holds one
  // picture per camera.
  auto feed = [&](int first) {
    for (int i = first; i < first + kPerThread; i += 2) {
      const qvvis_pic_v2_tag* pair[2] = {&pictures[static_cast<size_t>(i)],
                                         &pictures[static_cast<size_t>(i + 1)]};
      EXPECT_EQ(table_->PutMultiImage(table_, 2, pair), 0);
    }
  };
  std::thread other(feed, kPerThread);
  feed(0);
  other.join();
  ASSERT_TRUE(TakeResults(2 * kPerThread)) << log().AllText();

  // A wider picture on camera 0: its operator is told before the frame.
  qvvis_pic_v2_tag wider = Picture(0, 1000, 800);
  // Sent after the 48 results are in, so the widths on camera 0 can only go 640, 800. Mixed in
  // with the others, it could make the geometry switch back to 640.
  ASSERT_EQ(table_->PutImage(table_, &wider), 0);
  ASSERT_TRUE(TakeResults(1));
  // Releases are waited for separately, as taking a result does not show that the picture's
  // release callback has already run.
  ASSERT_TRUE(qv_test::WaitUntil([&] { return TheWorld().ReleasedTotal() == 2 * kPerThread + 1; }))
      << TheWorld().ReleasedTotal();
  for (const qvvis_pic_v2_tag& picture : pictures) EXPECT_EQ(TheWorld().Released(&picture), 1);
  EXPECT_EQ(TheWorld().Released(&wider), 1);

  {
    World& world = TheWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    EXPECT_EQ(world.result_calls, 2 * kPerThread + 1);
    EXPECT_EQ(world.result_calls_with_frame, 2 * kPerThread + 1);
    EXPECT_EQ(world.join_frames, 2 * kPerThread + 1);
    for (const Instance& instance : world.instances) {
      ASSERT_EQ(instance.cameras.size(), 1u);
      const int32_t camera = *instance.cameras.begin();
      SCOPED_TRACE(camera);
      // Each thread gives a camera 12 pictures, so two threads give it 24, which equals
      // kPerThread. Camera 0 has the wider one on top, making 25.
      EXPECT_EQ(instance.frames, kPerThread + (camera == 0 ? 1 : 0));
      EXPECT_EQ(instance.frames_with_cfg, instance.frames);
      // The first picture of the camera changed its stored (empty)
      // geometry; on camera 0 the wider one changed it again.
      std::vector<int32_t> widths;
      for (const qvivs_video_info_tag& info : instance.infos) {
        widths.push_back(info.width);
        EXPECT_EQ(info.camera_id, camera);
        EXPECT_EQ(info.height, 360);
        EXPECT_EQ(info.fps, 25);
      }
      EXPECT_EQ(widths, camera == 0 ? (std::vector<int32_t>{640, 800})
                                    : (std::vector<int32_t>{640}));
    }
  }

  // Detaching camera 1 destroys its operator only.
  qvai_ctrl_camera_tag detach{};
  detach.camera_id = 1;
  ASSERT_EQ(Control(QVAI_CTRL_DETACH_CAMERA, &detach), 0) << log().AllText();
  EXPECT_TRUE(Logged(" detach camid :  1  enable :  0\n"));
  {
    World& world = TheWorld();
    std::lock_guard<std::mutex> lock(world.mutex);
    for (const Instance& instance : world.instances) {
      // Creation order is not assumed: an instance is recognised by the camera it processed. The
      // one that saw camera 1 must be destroyed, the other must not.
      EXPECT_EQ(instance.destroyed, instance.cameras.count(1) == 1);
    }
  }
  qvvis_pic_v2_tag after = Picture(1, 2000, 640);
  // The refused picture must not reach the release callback either; the final total still being 49
  // confirms it.
  EXPECT_NE(table_->PutImage(table_, &after), 0);

  // Destroyed here and not in TearDown so the counters can be checked afterwards. Of the two
  // destroyed det operators, one went with the detach and one goes now.
  EXPECT_EQ(QVAI_Destroy(table_), 0);
  table_ = nullptr;
  EXPECT_EQ(TheWorld().Destroyed(), 2);
  EXPECT_EQ(TheWorld().joins_alive, 0);
  EXPECT_EQ(TheWorld().ReleasedTotal(), 2 * kPerThread + 1);
}

}  // namespace
}  // namespace dist_e2e
