/*
 * Checks how configured text functions turn into control calls and into lists of masked operators.
 * The first group pushes pictures through Process and compares what the fake framework recorded in
 * controls and puts, the log texts, and the adapter's text_funcs and camera_funcs tables. The mask
 * group fills camera_funcs by hand and calls TextMaskAlgFunc directly, with a record that points
 * at buffers owned by the fixture. Recorded controls pile up across calls, so tests clear them
 * where a later check must cover one step alone.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qv_test/text_records.h"
#include "qv_test/wait.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;

// One function, with its operators split over op_list and multi_op_list. The extract_frame entry
// names both operators, so it yields two 0x8019 controls for a camera.
const char kExtractFunc[] = R"({"text_recognition": {"text_func": [
  {"func_type": 5, "op_list": ["ocr"], "multi_op_list": ["od"],
   "extract_frame": [{"in_cnt": 2, "out_cnt": 3, "op_type": ["ocr", "od"]}]}]}})";
// Two functions that share the operator y, which shows how a shared operator is treated; there is
// no extract_frame, so no 0x8019 is expected.
const char kMaskFuncs[] = R"({"text_recognition": {"text_func": [
  {"func_type": 5, "op_list": ["x", "y"]}, {"func_type": 6, "op_list": ["y", "z"], "multi_op_list": ["m"]}]}})";

class TextFunctionsTest : public TextHandleTest {};

TEST_F(TextFunctionsTest, OneFunctionRunsForAnyTypeAndReactivatesEachPicture) {
  MakeHandle(kExtractFunc);
  TextPicture first(3, 1), named(3, 2);
  named.FrameCfg(7);
  ASSERT_EQ(Process({first.get()}), 0);
  ASSERT_EQ(Process({named.get()}), 0);
  // The first four controls belong to the first picture: camera attach, activation, then one
  // extract record per op_type name. The second picture finds camera 3 attached and adds a lone
  // 0x10007, although its type 7 is not in the configuration: with one function there is nothing
  // to choose.
  EXPECT_EQ(fake_.ControlCodes(), (std::vector<int>{0x8012, 0x10007, 0x8019, 0x8019, 0x10007}));
  for (const ControlCall& call : fake_.ControlsOf(0x10007)) {
    EXPECT_EQ(call.camera_id, 3);
    EXPECT_EQ(call.ops, (std::map<std::string, int>{{"ocr", 2}, {"od", 2}}));
  }
  auto attach = RecordOf<qvai_ctrl_camera_tag>(fake_.ControlsOf(0x8012)[0].bytes);
  EXPECT_EQ(attach.camera_id, 3);
  EXPECT_EQ(attach.enable, 1);
  // The OR is zero only if all three reserved fields are zero.
  EXPECT_EQ(attach.reserved0[0] | attach.reserved0[1] | attach.reserved0[2], 0u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" Text alg func: 5 , cameraid: 3 , disable: 0\n",
                                               " cameraId attach: 3\n"}));
  // The extract parameters went out once, for the camera.
  std::vector<ControlCall> extracts = fake_.ControlsOf(0x8019);
  ASSERT_EQ(extracts.size(), 2u);
  const char* names[] = {"ocr", "od"};
  for (size_t i = 0; i < 2; ++i) {
    auto param = RecordOf<qvai_extract_frame_param_tag>(extracts[i].bytes);
    EXPECT_EQ(param.size, 64);
    EXPECT_EQ(extracts[i].text, names[i]);
    EXPECT_EQ(param.camera_id, 3);
    EXPECT_EQ(param.enable, 1);
    EXPECT_EQ(param.in_cnt, 2);
    EXPECT_EQ(param.out_cnt, 3);
  }
}

// Host threads attaching cameras at once each send their camera's extract
// parameters exactly once, and no send carries another thread's camera.
TEST_F(TextFunctionsTest, ExtractParametersOfCamerasAttachedAtOnceGoOutOncePerCamera) {
  MakeHandle(kExtractFunc);
  struct Announced {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    // May run on several threads at once, so the count changes under the same mutex that the
    // waiting test holds.
    static int Done(void* user) {
      auto* announced = static_cast<Announced*>(user);
      std::lock_guard<std::mutex> lock(announced->mutex);
      ++announced->count;
      announced->changed.notify_all();
      return 0;
    }
  } announced;
  qvivs_vds_process_done_reg_tag done{&Announced::Done, &announced};
  ASSERT_EQ(block_->RegProcessDoneCallBack(block_, &done), 0);
  fake_.StartThreads();  // takes pictures from several threads
  fake_.keep_puts = true;  // and still records the controls
  constexpr int kCameras = 8;
  qv_test::Gate gate;
  std::vector<std::thread> hosts;
  std::atomic<int> failures{0};
  for (int camera = 0; camera < kCameras; ++camera) {
    // camera is captured by value because the loop goes on while the thread runs; the rest is
    // shared by reference and outlives the joins. The picture is built before the gate, so the
    // threads meet in Process and not in its setup.
    hosts.emplace_back([&, camera] {
      TextPicture picture(camera, 1);
      gate.Pass();
      if (Process({picture.get()}) != 0) ++failures;
    });
  }
  // Opening the gate before all eight threads stand at it would let early ones attach alone, and
  // the overlap under test might not happen.
  ASSERT_TRUE(gate.WaitHeld(kCameras));
  gate.Open();
  for (std::thread& host : hosts) host.join();
  // Every result is taken and given back, so the stand-in ends with nothing out.
  {
    std::unique_lock<std::mutex> lock(announced.mutex);
    // The predicate is checked before sleeping, so callbacks that came before this wait still
    // count.
    ASSERT_TRUE(announced.changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return announced.count == kCameras; }));
  }
  qvivs_vds_text_result_tag* results[kCameras];
  // room goes in as the capacity of results and comes back as the number delivered.
  int room = kCameras, complete = 0;
  ASSERT_EQ(block_->GetResultsV2(block_, &room, results, &complete), 0);
  ASSERT_EQ(room, kCameras);
  ASSERT_EQ(block_->ReleaseResults(block_, room, results), 0);
  EXPECT_EQ(fake_.OutstandingResults(), 0);
  fake_.StopThreads();
  EXPECT_EQ(failures, 0);
  // Sends of different cameras interleave, so they are grouped by the camera_id inside each
  // record. A repeated send shows as a third name, and a record with another thread's id leaves
  // one camera short and gives another too many.
  std::map<int32_t, std::vector<std::string>> sent;
  for (const ControlCall& call : fake_.ControlsOf(0x8019)) {
    sent[RecordOf<qvai_extract_frame_param_tag>(call.bytes).camera_id].push_back(call.text);
  }
  ASSERT_EQ(sent.size(), static_cast<size_t>(kCameras));
  for (auto& camera : sent) {
    // The order within a camera is not part of this check.
    std::sort(camera.second.begin(), camera.second.end());
    EXPECT_EQ(camera.second, (std::vector<std::string>{"ocr", "od"})) << camera.first;
  }
}

TEST_F(TextFunctionsTest, TwoFunctionsNeedATypeTheyKnow) {
  MakeHandle(kMaskFuncs);
  TextPicture untyped(1, 1), unknown(1, 2);
  unknown.FrameCfg(7);
  // Neither picture may reach the framework: without a type there is no telling 5 from 6, and 7 is
  // not in the table. Each refusal logs its reason and then the return code twice.
  EXPECT_EQ(Process({untyped.get()}), -1);
  EXPECT_EQ(Process({unknown.get()}), -1);
  EXPECT_TRUE(fake_.controls.empty());
  EXPECT_TRUE(fake_.puts.empty());
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" enable vds text func first!\n", " ERROR ret: -1\n",
                                      " ERROR ret: -1\n", " vds text func: 7 , not support.\n",
                                      " ERROR ret: -1\n", " ERROR ret: -1\n"}));
  // A failed check added nothing to the table.
  EXPECT_EQ(adapter_->text_funcs.size(), 2u);
}

TEST_F(TextFunctionsTest, AttachedCameraKeepsAndAppendsFunctions) {
  MakeHandle(kMaskFuncs);
  TextPicture a(1, 1), again(1, 2), untyped(1, 3), b(1, 4);
  a.FrameCfg(5);
  again.FrameCfg(5);
  b.FrameCfg(6);
  ASSERT_EQ(Process({a.get()}), 0);
  EXPECT_EQ(fake_.ControlCodes(), (std::vector<int>{0x8012, 0x10007}));
  fake_.controls.clear();
  // again repeats type 5 and untyped gives none; on a camera that already runs a function, both
  // are accepted without a control call.
  ASSERT_EQ(Process({again.get(), untyped.get()}), 0);
  EXPECT_TRUE(fake_.controls.empty());
  ASSERT_EQ(Process({b.get()}), 0);
  ASSERT_EQ(fake_.ControlCodes(), (std::vector<int>{0x10007}));
  // Just function 6 is activated, its op_list and multi_op_list together; x of function 5 is not
  // sent again.
  EXPECT_EQ(fake_.controls[0].ops, (std::map<std::string, int>{{"m", 2}, {"y", 2}, {"z", 2}}));
  EXPECT_EQ(adapter_->camera_funcs.at(1), (std::vector<uint64_t>{5, 6}));
}

TEST_F(TextFunctionsTest, FailedActivationLeavesTheFunctionListed) {
  MakeHandle(kMaskFuncs);
  TextPicture a(1, 1), b(1, 2), b_again(1, 3);
  a.FrameCfg(5);
  b.FrameCfg(6);
  b_again.FrameCfg(6);
  ASSERT_EQ(Process({a.get()}), 0);
  // Only 0x10007 is made to fail, and its -4 comes back from Process unchanged.
  fake_.control_results[0x10007] = -4;
  EXPECT_EQ(Process({b.get()}), -4);
  EXPECT_EQ(adapter_->camera_funcs.at(1), (std::vector<uint64_t>{5, 6}));
  // Both the records and the forced result go, so the check below speaks for b_again alone.
  fake_.controls.clear();
  fake_.control_results.clear();
  EXPECT_EQ(Process({b_again.get()}), 0);
  EXPECT_TRUE(fake_.ControlsOf(0x10007).empty());
}

// One look-up: the camera's sole function, an optional type on the picture, and the names expected
// in order. A picture's type wins over the camera's function.
struct MaskCase {
  const char* name;
  int32_t picture_type;  // 0: none
  uint64_t camera_first;
  std::vector<std::string> masked;
};

class TextMaskTest : public TextHandleTest {
 protected:
  void SetUp() override {
    TextHandleTest::SetUp();
    MakeHandle(kMaskFuncs);
    // names_ is a table of pointers into the rows of buffers_, so names written through info_ land
    // in the fixture.
    for (int i = 0; i < QVAI_MASK_NAME_CAPACITY; ++i) names_[i] = buffers_[i];
    info_.names = names_;
    info_.name_count = QVAI_MASK_NAME_CAPACITY;
  }
  // Reads as many names as the last call left in name_count, which is the capacity on the way in
  // and the count written on the way out.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < info_.name_count; ++i) names.push_back(names_[i]);
    return names;
  }

  char buffers_[QVAI_MASK_NAME_CAPACITY][QVAI_MASK_NAME_SIZE] = {};
  char* names_[QVAI_MASK_NAME_CAPACITY] = {};
  qvai_mask_alg_info_tag info_{};
};

TEST_F(TextMaskTest, OtherFunctionsOperatorsAreMasked) {
  // With 5 running, its x and y are kept, so of function 6 just z and m are masked. With 7 no
  // function matches and nothing is kept, so both lists go out whole and y appears twice.
  const MaskCase cases[] = {
      {"camera runs A", 0, 5, {"z", "m"}},
      {"camera runs B", 0, 6, {"x"}},
      {"picture names B over the camera's A", 6, 5, {"x"}},
      {"picture names A over the camera's B", 5, 6, {"z", "m"}},
      {"picture names an unknown type", 7, 5, {"x", "y", "y", "z", "m"}},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    adapter_->camera_funcs[2] = {c.camera_first};
    TextPicture picture(2, 9);
    if (c.picture_type != 0) picture.FrameCfg(c.picture_type);
    // The adapter is found through the picture's owner, not through the first argument, which is
    // null here.
    picture.get()->owner = adapter_;
    info_.frame = picture.get();
    // The previous case left its result count here; without the reset the next one would be
    // offered too few buffers.
    info_.name_count = QVAI_MASK_NAME_CAPACITY;
    EXPECT_EQ(text_adapter::TextMaskAlgFunc(nullptr, &info_), 0);
    EXPECT_EQ(Names(), c.masked);
  }
  // Look-ups of unknown types added nothing.
  EXPECT_EQ(adapter_->text_funcs.size(), 2u);
}

TEST_F(TextMaskTest, BadRecordsAndUnattachedCameras) {
  TextPicture picture(4, 1);
  EXPECT_EQ(text_adapter::TextMaskAlgFunc(nullptr, nullptr), -1);
  EXPECT_EQ(text_adapter::TextMaskAlgFunc(nullptr, &info_), -1);  // no picture
  info_.frame = picture.get();
  EXPECT_EQ(text_adapter::TextMaskAlgFunc(nullptr, &info_), -1);  // no owner
  picture.get()->owner = adapter_;
  // Camera 4 never went through Process, so camera_funcs has no entry for it; after the refusal
  // name_count is 0.
  EXPECT_EQ(text_adapter::TextMaskAlgFunc(nullptr, &info_), -1);
  EXPECT_EQ(info_.name_count, 0);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" invalid param!\n", " invalid param!\n", " invalid param!\n",
                                      " cameraId: 4 , not attach!\n"}));
}

TEST_F(TextMaskTest, NamesStayWithinTheOfferedBuffers) {
  std::string long_name(300, 'q');
  // The camera runs 6, so the candidates are x from function 5 and then the two names of function
  // 9; y is shared and drops out. With two buffers offered, x fits, the 300 letters are cut to
  // leave room for the terminator, and "second" is dropped.
  adapter_->text_funcs[9].op_list = {long_name, "second"};
  adapter_->camera_funcs[2] = {6};
  TextPicture picture(2, 1);
  picture.get()->owner = adapter_;
  info_.frame = picture.get();
  info_.name_count = 2;  // two buffers offered
  // A mark that a write past the second buffer would destroy.
  buffers_[2][0] = 'u';
  EXPECT_EQ(text_adapter::TextMaskAlgFunc(nullptr, &info_), 0);
  ASSERT_EQ(info_.name_count, 2);
  EXPECT_EQ(std::string(buffers_[0]), "x");
  EXPECT_EQ(std::string(buffers_[1]), std::string(QVAI_MASK_NAME_SIZE - 1, 'q'));
  EXPECT_EQ(std::string(buffers_[2]), "u");  // untouched
}

}  // namespace
}  // namespace vds_test
