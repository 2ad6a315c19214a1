/*
 * Feeds pictures to a text handle and checks which batches are taken, refused, blocked or passed
 * on, and what the per-frame callback builds from a picture's extension. In most tests the fake
 * framework's threads are not started, so a put is only recorded and its image slots stay out
 * until the test gives them back with ReleaseSlots. The image queue count then shows whether a
 * call kept, returned or lost slots. One test does start the threads and collects results as a
 * host would. The callback tests skip the hand-over and call TextPerFrameCb directly.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "qv_test/text_records.h"
#include "qv_test/watchdog.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;

// Builds a configuration with one text function and a chosen queue length. The length is also the
// number of image slots, so small values such as 1 or 4 let a test use them up with few pictures.
std::string OneFunc(int que_length) {
  return R"({"text_recognition": {"que_length": )" + std::to_string(que_length) +
         R"(, "text_func": [{"func_type": 5, "op_list": ["ocr"]}]}})";
}

class TextPictureInputTest : public TextHandleTest {
 protected:
  // Pictures are numbered from 0 on one camera. The returned vector owns them and must outlive the
  // bare pointers that Raw takes from it.
  std::vector<std::unique_ptr<TextPicture>> Pictures(int count, int32_t camera = 1) {
    std::vector<std::unique_ptr<TextPicture>> pictures;
    for (int i = 0; i < count; ++i) pictures.push_back(std::make_unique<TextPicture>(camera, i));
    return pictures;
  }
  static std::vector<qvvis_pic_v2_tag*> Raw(const std::vector<std::unique_ptr<TextPicture>>& list) {
    std::vector<qvvis_pic_v2_tag*> raw;
    for (const auto& picture : list) raw.push_back(picture->get());
    return raw;
  }
  // Gives the slots of a put back as the framework's frame release does.
  void ReleaseSlots(const FakeQvai::PutCall& put) {
    // These are the handle's own slots, so each may go back only once per put; a second release
    // would queue the same slot twice.
    std::vector<void*> items;
    for (const qvvis_pic_v2_tag* slot : put.slots)
      items.push_back(const_cast<qvvis_pic_v2_tag*>(slot));
    ASSERT_EQ(
        text_adapter::TextReleaseImage(adapter_, items.data(), static_cast<int>(items.size())), 0);
  }
};

TEST_F(TextPictureInputTest, CountsAboveThirtyTwoAreRefused) {
  // With as many slots as the largest accepted call, the 32 pictures empty the queue exactly, and
  // the release fills it again.
  MakeHandle(OneFunc(32));
  auto pictures = Pictures(33);
  auto raw = Raw(pictures);
  EXPECT_EQ(block_->ProcessImageMulti(block_, 33, raw.data(), nullptr), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid param!\n"}));
  // With no control and no put recorded, the count must have been checked before any work began.
  EXPECT_TRUE(fake_.controls.empty());
  EXPECT_TRUE(fake_.puts.empty());
  EXPECT_EQ(block_->ProcessImageMulti(block_, 32, raw.data(), nullptr), 0);
  ASSERT_EQ(fake_.puts.size(), 1u);
  EXPECT_EQ(fake_.puts[0].slots.size(), 32u);
  EXPECT_EQ(ImageQueCount(), 0);
  ReleaseSlots(fake_.puts[0]);
  EXPECT_EQ(ImageQueCount(), 32);
}

TEST_F(TextPictureInputTest, NullInputIsRefusedBeforeAnythingIsSent) {
  MakeHandle(OneFunc(4));
  auto pictures = Pictures(2);
  // The valid picture comes first, so a check made picture by picture during the work would
  // already have sent something for it.
  std::vector<qvvis_pic_v2_tag*> raw = {pictures[0]->get(), nullptr};
  EXPECT_EQ(block_->ProcessImageMulti(block_, 2, raw.data(), nullptr), -1);
  EXPECT_EQ(block_->ProcessImageMulti(block_, 1, nullptr, nullptr), -1);
  // A null handle is reported with a different text from a null array or a null picture, so the
  // order of the expected lines matters.
  EXPECT_EQ(block_->ProcessImageMulti(nullptr, 1, raw.data(), nullptr), -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" invalid parameter(null pointer).\n",
                                      " invalid parameter(null pointer).\n", " invalid param!\n"}));
  EXPECT_TRUE(fake_.controls.empty());
  EXPECT_TRUE(fake_.puts.empty());
  EXPECT_EQ(ImageQueCount(), 4);
}

// The models scale every picture, and their scaling takes no 4:2:0 side
// under 4, no 4:2:2 width under 4 and no side of any layout under 2: such a
// picture refuses the whole call, with a line naming it, before any camera
// is attached or any slot taken; an odd side the scaling evens down to the
// smallest still passes.
TEST_F(TextPictureInputTest, PicturesTooSmallForTheModelsRefuseTheCallWhole) {
  MakeHandle(OneFunc(4));
  struct Case {
    int32_t color_space;
    int32_t width;
    int32_t height;
    int32_t smallest_width;  // 0: taken
    int32_t smallest_height;
  };
  const int32_t nv12 = QVIVS_COLORSPACE_NV12;
  // NV12 at 3x4 fails on width alone and at 4x3 on height alone, which tests the two sides
  // separately. 5x5 evens down to 4x4 and is taken.
  const Case cases[] = {
      {nv12, 1, 1, 4, 4},
      {nv12, 2, 2, 4, 4},
      {nv12, 3, 3, 4, 4},
      {nv12, 3, 4, 4, 4},
      {nv12, 4, 3, 4, 4},
      {nv12, 8192, 1, 4, 4},
      {nv12, 0, 0, 4, 4},
      {nv12, -4, 4, 4, 4},
      {nv12, 4, 4, 0, 0},
      {nv12, 5, 5, 0, 0},
      {QVIVS_COLORSPACE_NV21, 3, 8, 4, 4},
      {QVIVS_COLORSPACE_I420, 8, 2, 4, 4},
      {QVIVS_COLORSPACE_I420, 4, 4, 0, 0},
      {QVIVS_COLORSPACE_I422, 3, 2, 4, 2},
      {QVIVS_COLORSPACE_I422, 4, 1, 4, 2},
      {QVIVS_COLORSPACE_I422, 4, 2, 0, 0},
      {QVIVS_COLORSPACE_GRAY, 1, 4, 2, 2},
      {QVIVS_COLORSPACE_GRAY, 4, 1, 2, 2},
      {QVIVS_COLORSPACE_GRAY, 2, 2, 0, 0},
      {QVIVS_COLORSPACE_RGB24, 1, 1, 2, 2},
      {QVIVS_COLORSPACE_RGB24, 3, 2, 0, 0},
      {QVIVS_COLORSPACE_BGRA, 2, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.color_space << " " << c.width << "x" << c.height);
    // The good picture comes first, so a call that handled pictures one at a time would leave a
    // put or an attached camera behind before it met the small one.
    TextPicture fine(1, 1), small(1, 2);
    small.get()->color_space = c.color_space;
    small.get()->width = c.width;
    small.get()->height = c.height;
    // All cases share one handle and one fake, so the records of the case before must go first.
    log().Clear();
    fake_.controls.clear();
    fake_.puts.clear();
    const int ret = Process({fine.get(), small.get()});
    if (c.smallest_width == 0) {
      EXPECT_EQ(ret, 0);
      ASSERT_EQ(fake_.puts.size(), 1u);
      // Each accepted case takes two of the four slots. Without this release, the third accepted
      // case would find the queue empty.
      ReleaseSlots(fake_.puts[0]);
      continue;
    }
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           " picture too small, cameraid: 1 , index: 2 , width: " +
                           std::to_string(c.width) + " , height: " + std::to_string(c.height) +
                           " , color_space: " + std::to_string(c.color_space) +
                           " , smallest width: " + std::to_string(c.smallest_width) +
                           " , smallest height: " + std::to_string(c.smallest_height) + "\n"});
    EXPECT_TRUE(fake_.puts.empty());
    EXPECT_TRUE(fake_.controls.empty()) << "no camera attached";
    EXPECT_EQ(ImageQueCount(), 4);
    EXPECT_EQ(PicturesOut(1), 0);
  }
}

TEST_F(TextPictureInputTest, EmptyBatchReachesTheFramework) {
  MakeHandle(OneFunc(4));
  // A null array is accepted here because the count is 0; with a count of 1 the same null is
  // refused.
  EXPECT_EQ(block_->ProcessImageMulti(block_, 0, nullptr, nullptr), 0);
  ASSERT_EQ(fake_.puts.size(), 1u);
  EXPECT_TRUE(fake_.puts[0].slots.empty());
}

// Records passed in are only read: the owner and size marks go on the
// slot's copy, never into the host's record.
TEST_F(TextPictureInputTest, HostRecordIsOnlyReadAndTheSlotACopyWithOwnerAndSize) {
  MakeHandle(OneFunc(4));
  TextPicture picture(2, 17);
  picture.get()->light = 5;
  // The snapshot is taken before the call, and serves both to show that the host's record is
  // unchanged and to compare the slot's copy with it.
  const std::vector<uint8_t> before = BytesOf(*picture.get());
  ASSERT_EQ(Process({picture.get()}), 0);
  EXPECT_EQ(BytesOf(*picture.get()), before);
  ASSERT_EQ(fake_.puts.size(), 1u);
  const qvvis_pic_v2_tag* slot = fake_.puts[0].slots[0];
  EXPECT_NE(slot, picture.get());
  qvvis_pic_v2_tag copy = RecordOf<qvvis_pic_v2_tag>(fake_.puts[0].bytes[0]);
  EXPECT_EQ(copy.owner, adapter_);
  EXPECT_EQ(copy.size, 536);
  // Once owner and size are cleared, the copy must match the snapshot byte for byte. This relies
  // on the host's record holding null and 0 in those two fields.
  copy.owner = nullptr;
  copy.size = 0;
  EXPECT_EQ(BytesOf(copy), before) << "the rest is the host's record";
  ReleaseSlots(fake_.puts[0]);
}

TEST_F(TextPictureInputTest, AllSlotsInFlightBlockUntilOneIsReleased) {
  SetMask(kAllLevels);
  MakeHandle(OneFunc(1));
  TextPicture first(1, 1), second(1, 2);
  ASSERT_EQ(Process({first.get()}), 0);
  std::promise<int> done;
  std::future<int> result = done.get_future();
  // The second call blocks while the only slot is out, so it runs on its own thread, and the
  // future lets the test look at it with a time limit.
  std::thread feeder([&] { done.set_value(Process({second.get()})); });
  ASSERT_TRUE(log().WaitForCount(1));
  // One copy per look: a record landing between the look and the wait
  // must end the wait, not be counted as already seen.
  bool warned = false;
  while (!warned) {
    const std::vector<std::string> texts = Texts();
    for (const std::string& text : texts)
      warned = warned || text == " vds text image que is empty!\n";
    // The wait asks for one record more than the copy held: after seeing 3 it waits for the 4th,
    // and if that one has already landed it returns at once.
    if (!warned) log().WaitForCount(texts.size() + 1);
  }
  // Still waiting for a slot.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ReleaseSlots(fake_.puts[0]);
  EXPECT_EQ(result.get(), 0);
  feeder.join();
  ASSERT_EQ(fake_.puts.size(), 2u);
  ReleaseSlots(fake_.puts[1]);
  EXPECT_EQ(ImageQueCount(), 1);
}

// The empty-queue warnings among the records: the calls each stands for
// (the first 1, later ones the count they carry); -1 for a malformed one.
std::vector<int64_t> EmptyQueWarnings(const std::vector<std::string>& texts) {
  const std::string first = " vds text image que is empty!\n";
  const std::string later = " vds text image que is empty! calls since the last line: ";
  std::vector<int64_t> warnings;
  for (const std::string& text : texts) {
    // The first form ends right after the exclamation mark, so an exact comparison separates it
    // from the counted form, which starts with the same words.
    if (text == first) {
      warnings.push_back(1);
    } else if (text.compare(0, later.size(), later) == 0) {
      // The number runs up to the line end, where atoll stops: a line ending in "line: 10000"
      // gives 10000.
      warnings.push_back(std::atoll(text.c_str() + later.size()));
    } else if (text.find("que is empty") != std::string::npos) {
      // The test requires every count to be positive, so -1 makes an unexpected wording fail
      // instead of being passed over.
      warnings.push_back(-1);
    }
  }
  return warnings;
}

// A busy host calls thousands of times a second into a full queue: the
// warning comes the first time, then at most once a second per handle with
// the calls it stands for, so no call goes uncounted.
TEST_F(TextPictureInputTest, EmptyQueueWarningIsLoggedOnceASecondPerHandle) {
  MakeHandle(OneFunc(1));
  qvivs_vds_text_handle_tag* other_block = nullptr;
  ASSERT_EQ(QVIVS_VDS_CreateHandle(&other_block, &cap_), 0);
  text_adapter::TextAdapter* other = Keep(other_block);
  TextPicture held(1, 1), busy(1, 2);
  qvvis_pic_v2_tag* held_picture = held.get();
  qvvis_pic_v2_tag* busy_picture = busy.get();
  for (qvivs_vds_text_handle_tag* block : {block_, other_block}) {
    // Takes the single slot of each handle, so every later call finds its queue empty.
    ASSERT_EQ(block->ProcessImageMulti(block, 1, &held_picture, nullptr), 0);
  }
  // With a wait of 0, a call that finds no slot returns busy at once, which makes thousands of
  // calls in a short burst possible.
  adapter_->picture_wait_ms = 0;
  other->picture_wait_ms = 0;
  log().Clear();

  constexpr int kBusyCalls = 10000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBusyCalls; ++i) ASSERT_EQ(Process({busy_picture}), QVIVS_VDS_ERR_BUSY);
  const auto end = std::chrono::steady_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
  std::vector<int64_t> warnings = EmptyQueWarnings(Texts());
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], 1) << "the first call is logged at once";
  // seconds is rounded down. A burst of 2.7 seconds counts as 2 and allows 4 lines, while warnings
  // at 0, 1 and 2 seconds make 3.
  EXPECT_LE(warnings.size(), static_cast<size_t>(seconds) + 2);

  // The other handle warns at once, whatever this one logged.
  ASSERT_EQ(other_block->ProcessImageMulti(other_block, 1, &busy_picture, nullptr),
            QVIVS_VDS_ERR_BUSY);
  warnings = EmptyQueWarnings(Texts());
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_EQ(warnings.back(), 1);
  // The last line belongs to the other handle and must not enter the sum for this one.
  warnings.pop_back();

  // A second after the burst the next call reports the calls since.
  std::this_thread::sleep_until(end + std::chrono::milliseconds(1100));
  log().Clear();
  ASSERT_EQ(Process({busy_picture}), QVIVS_VDS_ERR_BUSY);
  const std::vector<int64_t> last = EmptyQueWarnings(Texts());
  ASSERT_EQ(last.size(), 1u);
  warnings.push_back(last[0]);
  int64_t calls = 0;
  for (int64_t counted : warnings) {
    EXPECT_GT(counted, 0);
    calls += counted;
  }
  // If the whole burst fits in one second, the first line stands for 1 call and the last for
  // 10000: the 9999 silent ones and itself. Together that is 10001, the burst plus the final call.
  EXPECT_EQ(calls, kBusyCalls + 1);

  ASSERT_EQ(fake_.puts.size(), 2u) << "busy calls hand nothing over";
  EXPECT_EQ(PicturesOut(1), 1) << "the busy calls' pictures are the host's again";
  ReleaseSlots(fake_.puts[0]);
  // ReleaseSlots works on adapter_ only, so the other handle's slot is given back by calling the
  // release with its own adapter.
  std::vector<void*> other_slots = {const_cast<qvvis_pic_v2_tag*>(fake_.puts[1].slots[0])};
  EXPECT_EQ(text_adapter::TextReleaseImage(other, other_slots.data(), 1), 0);
}

struct PutFailureCase {
  const char* name;
  int wrapped;  // pictures the framework wrapped before failing
};

TEST_F(TextPictureInputTest, FailedHandOverPutsBackOnlyUnwrappedSlots) {
  MakeHandle(OneFunc(4));
  // A failed put leaves ownership split: slots the framework had wrapped come back later through
  // its frame release, and the call itself must requeue the rest. With 2 of 4 wrapped, the queue
  // holds 2 after the failure.
  const PutFailureCase cases[] = {{"fails before wrapping", 0}, {"fails after wrapping two", 2}};
  for (const PutFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    log().Clear();
    fake_.puts.clear();
    fake_.put_result = -6;
    fake_.put_wrap_count = c.wrapped;
    auto pictures = Pictures(4);
    EXPECT_EQ(Process(Raw(pictures)), -6);
    EXPECT_TRUE(Logged("  PutMultiImage fail: -6\n"));
    // Stop here rather than put a slot twice into a full queue.
    ASSERT_EQ(ImageQueCount(), 4 - c.wrapped);
    EXPECT_EQ(PicturesOut(1), c.wrapped) << "only the wrapped ones are the framework's";
    // The wrapped ones come back once, through the frame release.
    FakeQvai::PutCall wrapped = fake_.puts[0];
    // Keeps only the first entries, the ones the fake had wrapped; the call has already put the
    // others back.
    wrapped.slots.resize(static_cast<size_t>(c.wrapped));
    if (c.wrapped > 0) ReleaseSlots(wrapped);
    EXPECT_EQ(ImageQueCount(), 4);
    EXPECT_EQ(PicturesOut(1), 0);
    // A count of 4 could also come from one slot queued twice and another lost. Emptying the queue
    // into a set shows that there are four different slots.
    std::set<void*> distinct;
    for (int i = 0; i < 4; ++i) {
      void* slot = nullptr;
      ASSERT_EQ(QVIVS_SDK_Osa_QueGet(adapter_->image_que, &slot, 0), 0);
      distinct.insert(slot);
    }
    EXPECT_EQ(distinct.size(), 4u);
    // The next case uses the same handle and needs all four slots in the queue.
    for (void* slot : distinct) QVIVS_SDK_Osa_QuePut(adapter_->image_que, slot, 0);
  }
}

TEST_F(TextPictureInputTest, FailedFunctionCheckStopsBeforeTheFramework) {
  MakeHandle(R"({"text_recognition": {"text_func": [{"func_type": 5, "op_list": ["a"]},
                                                   {"func_type": 6, "op_list": ["b"]}]}})");
  auto pictures = Pictures(4);
  for (int i = 0; i < 4; ++i) {
    pictures[i]->get()->camera_id = i;
    // Picture 2 is the only one without a frame configuration, and the handle has two functions.
    // The call fails there: cameras 0 and 1 are already attached and stay so, camera 3 is never
    // reached, and nothing is put.
    if (i != 2) pictures[i]->FrameCfg(5);
  }
  EXPECT_EQ(Process(Raw(pictures)), -1);
  EXPECT_EQ(adapter_->camera_funcs.size(), 2u);
  EXPECT_EQ(adapter_->camera_funcs.count(0) + adapter_->camera_funcs.count(1), 2u);
  EXPECT_TRUE(fake_.puts.empty());
}

TEST_F(TextPictureInputTest, ScheduleModeOneHandsBackTheDoneResultsInOrder) {
  // Has to be set before MakeHandle, since the handle is created from cap_.
  cap_.schedule_mode = 1;
  MakeHandle(OneFunc(4));
  void* results_in[2] = {};
  // No framework thread runs here to produce results, so two idle ones are moved to the done queue
  // beforehand for the call to collect.
  for (void*& result : results_in) {
    ASSERT_EQ(QVIVS_SDK_Osa_QueGet(adapter_->idle_que, &result, 0), 0);
    ASSERT_EQ(QVIVS_SDK_Osa_QuePut(adapter_->done_que, result, 0), 0);
  }
  auto pictures = Pictures(2);
  auto raw = Raw(pictures);
  void* results[2] = {};
  EXPECT_EQ(block_->ProcessImageMulti(block_, 2, raw.data(), results), 0);
  EXPECT_EQ(results[0], results_in[0]);
  EXPECT_EQ(results[1], results_in[1]);
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(adapter_->done_que), 0);
  // The call has taken these out of the done queue and handed them to the caller, so the test puts
  // them back in the idle queue itself.
  for (void* result : results) QVIVS_SDK_Osa_QuePut(adapter_->idle_que, result, 0);
  ReleaseSlots(fake_.puts[0]);
}

// A call needing more slots than the handle has hands over the slots it
// holds each time the queue runs empty, instead of waiting while holding
// slots that only come back through the graph.
TEST_F(TextPictureInputTest, ACallNeedingMoreSlotsThanThereAreHandsOverWhatItHolds) {
  MakeHandle(OneFunc(4));
  struct Host {
    std::mutex mutex;
    std::condition_variable changed;
    int announced = 0;
    std::map<int32_t, int> returned;
    static int Done(void* user) {
      auto* host = static_cast<Host*>(user);
      std::lock_guard<std::mutex> lock(host->mutex);
      ++host->announced;
      host->changed.notify_all();
      return 0;
    }
    static int Returned(void* user, qvvis_pic_v2_tag** pictures, int count) {
      auto* host = static_cast<Host*>(user);
      std::lock_guard<std::mutex> lock(host->mutex);
      for (int i = 0; i < count; ++i) ++host->returned[pictures[i]->index];
      host->changed.notify_all();
      return 0;
    }
  } host;
  qvivs_vds_process_done_reg_tag done{&Host::Done, &host};
  qvivs_vds_release_image_reg_tag release{&Host::Returned, &host};
  ASSERT_EQ(block_->RegProcessDoneCallBack(block_, &done), 0);
  ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
  // Slots come back only if results are produced and released, so this test needs the running
  // threads and the collector below.
  fake_.StartThreads();
  std::atomic<bool> collecting{true};
  std::thread collector([&] {
    int seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(host.mutex);
        host.changed.wait(lock, [&] { return host.announced > seen || !collecting; });
        // The thread stops only when it has acted on every announcement, so results announced
        // before the stop still get a pass.
        if (host.announced == seen && !collecting) return;
        seen = host.announced;
      }
      qvivs_vds_text_result_tag* slots[4];
      int room = 4, complete = 0;
      while (block_->GetResultsV2(block_, &room, slots, &complete) == 0 && room > 0) {
        block_->ReleaseResults(block_, room, slots);
        // The call overwrote room with the number it filled, so the full capacity is restored
        // before the next round.
        room = 4;
      }
    }
  });
  auto pictures = Pictures(20);
  // The failure guarded against is a call that never returns, hence the time limit. A put can
  // carry at most 4 slots, so 20 pictures take at least five hand-overs.
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(30), "20 pictures on 4 slots",
                                  [&] { return Process(Raw(pictures)); }),
            0);
  {
    std::unique_lock<std::mutex> lock(host.mutex);
    EXPECT_TRUE(host.changed.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return host.returned.size() == 20u; }));
  }
  collecting = false;
  host.changed.notify_all();
  collector.join();
  // After the threads stop, no callback can touch host. It can then be read without its lock, and
  // may go out of scope at the end of the test.
  fake_.StopThreads();
  for (const auto& picture : host.returned) EXPECT_EQ(picture.second, 1) << picture.first;
  EXPECT_EQ(host.returned.size(), 20u);
  EXPECT_EQ(fake_.OutstandingFrames(), 0);
  EXPECT_EQ(ImageQueCount(), 4);
  EXPECT_EQ(PicturesOut(1), 0);
}

// In schedule mode 1 the call keeps its results until it returns: a count
// above the slots could never finish and is refused.
TEST_F(TextPictureInputTest, ScheduleModeOneRefusesMorePicturesThanSlots) {
  cap_.schedule_mode = 1;
  MakeHandle(OneFunc(4));
  // Five is far below the general limit of 32, so the refusal can only come from the four slots.
  auto pictures = Pictures(5);
  auto raw = Raw(pictures);
  void* results[5] = {};
  EXPECT_EQ(block_->ProcessImageMulti(block_, 5, raw.data(), results), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid param!\n"}));
  EXPECT_TRUE(fake_.puts.empty());
  EXPECT_TRUE(fake_.controls.empty());
  EXPECT_EQ(ImageQueCount(), 4);
}

// ---- The per-frame callback ----

class TextPerFrameTest : public TextPictureInputTest {
 protected:
  // Runs the callback as the framework does, on a picture owned by the adapter.
  qvai_frame_cfg_map_t Run(TextPicture& picture) {
    // Sets the mark that a slot's copy carries after a real hand-over, since these pictures do not
    // go through ProcessImageMulti.
    picture.get()->owner = adapter_;
    qvai_frame_cfg_map_t inputs;
    // The leftover entry shows that the callback clears the map: a test that expects an empty map,
    // or exactly one entry, would fail if it survived.
    inputs["stale"] = nullptr;
    EXPECT_EQ(text_adapter::TextPerFrameCb(nullptr, picture.get(), &inputs), 0);
    return inputs;
  }
};

TEST_F(TextPerFrameTest, NoExtensionOrOtherVersionGivesNothing) {
  MakeHandle(OneFunc(2));
  TextPicture bare(1, 1), old(1, 2);
  old.Extension(1);
  old.FrameCfg(5, {{{1, 2}, {3, 4}}});
  // Set again after FrameCfg so that the version is 1 when the callback runs, whatever FrameCfg
  // left there.
  old.Extension(1);
  EXPECT_TRUE(Run(bare).empty());
  EXPECT_TRUE(Run(old).empty());
}

TEST_F(TextPerFrameTest, RectanglesBecomeTheRectangleRecord) {
  MakeHandle(OneFunc(2));
  TextPicture picture(7, 1);
  picture.FrameCfg(5, {{{1, 2}, {30, 40}}, {{5, 6}, {70, 80}}});
  qvai_frame_cfg_map_t inputs = Run(picture);
  ASSERT_EQ(inputs.size(), 1u);
  // The map entry owns the record, so this pointer is good only while inputs exists.
  auto* record =
      static_cast<qvpipe_rect_tag*>(inputs["integration_io_distribute.frame_rect"].get());
  ASSERT_NE(record, nullptr);
  const auto* words = reinterpret_cast<const uint32_t*>(record);
  EXPECT_EQ(words[0], 256u);
  EXPECT_EQ(words[2], 128u);
  // Matches the two rectangles given above.
  EXPECT_EQ(words[3], 2u);
  EXPECT_EQ(record->camera_id, 7);
  // No ids were passed with the rectangles, so the record has none, rather than an array of zeros.
  EXPECT_EQ(record->rect_ids, nullptr);
  ASSERT_NE(record->rects, nullptr);
  EXPECT_EQ(record->rects[1].lr.x, 70);
  EXPECT_EQ(record->rects[1].ul.y, 6);
}

TEST_F(TextPerFrameTest, RectangleIdsAreCopiedAndCountZeroStopsEarly) {
  MakeHandle(OneFunc(2));
  TextPicture with_ids(1, 1), none(1, 2);
  with_ids.FrameCfg(5, {{{1, 2}, {3, 4}}}, {42});
  qvai_frame_cfg_map_t inputs = Run(with_ids);
  auto* record =
      static_cast<qvpipe_rect_tag*>(inputs["integration_io_distribute.frame_rect"].get());
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->rect_ids, nullptr);
  EXPECT_EQ(record->rect_ids[0], 42);
  // The configuration has no rectangles, while the text entry would give an input on its own. The
  // empty result shows that a count of 0 ends the callback before the extra data is looked at.
  none.FrameCfg(5);
  none.AddExtraData(QVIVS_EXTRA_DATA_LLM_TEXT, "hello", 5);
  EXPECT_TRUE(Run(none).empty());
}

TEST_F(TextPerFrameTest, OversizedRectangleCountMakesNoRecord) {
  MakeHandle(OneFunc(2));
  TextPicture picture(1, 1);
  qvivs_text_frame_cfg_tag& cfg = picture.FrameCfg(5, {{{1, 2}, {3, 4}}});
  // Only the count is changed; the picture still has one rectangle. The callback has to reject the
  // number itself before using it as a length, and logs it in decimal as 2147483647.
  cfg.rect_num = 0x7fffffff;
  log().Clear();
  SetMask(kErrorWarn & 1);
  EXPECT_TRUE(Run(picture).empty());
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid rect num: 2147483647\n"}));
}

TEST_F(TextPerFrameTest, FirstKindSevenEntryGivesTheTextInput) {
  MakeHandle(OneFunc(2));
  SetMask(kAllLevels);
  TextPicture picture(1, 1);
  // The null entry and the entry of another kind must be stepped over, and of the two text entries
  // only the first is used.
  picture.AddNullExtraData();
  picture.AddExtraData(3, "skip", 4);
  // The length given is 5 although the text is longer, so the input must hold "hello" with its own
  // terminator and not run on to "world".
  picture.AddExtraData(QVIVS_EXTRA_DATA_LLM_TEXT, "hello world", 5);
  picture.AddExtraData(QVIVS_EXTRA_DATA_LLM_TEXT, "later", 5);
  {
    // The inner scope destroys the map, and with it the input, before the log is compared. The
    // release line is written at that point, so it can be expected as the last record.
    qvai_frame_cfg_map_t inputs = Run(picture);
    ASSERT_EQ(inputs.size(), 1u);
    auto* input =
        static_cast<qvivs_input_tag*>(inputs["integration_io_distribute.multidata_out"].get());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->size, 64u);
    EXPECT_EQ(input->num_frame, 1);
    ASSERT_NE(input->data, nullptr);
    EXPECT_EQ(input->data->size, 64u);
    EXPECT_EQ(input->data->type, 0x1600);
    ASSERT_NE(input->data->text, nullptr);
    EXPECT_EQ(input->data->text->size, 1024u);
    qvivs_input_string_tag* string = input->data->text->string;
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(string->size, 128u);
    EXPECT_EQ(string->length, 5);
    EXPECT_STREQ(string->text, "hello");  // a C string
  }
  EXPECT_EQ(Texts(), (std::vector<std::string>{" llm input text length: 5\n",
                                               " release multidata_out mem.\n"}));
}

TEST_F(TextPerFrameTest, EmptyTextGivesAnInputWithoutString) {
  MakeHandle(OneFunc(2));
  TextPicture picture(1, 1);
  // An entry of length 0 is not the same as no entry: the input and its text part are still built,
  // only the string stays null, and the log says so.
  picture.AddExtraData(QVIVS_EXTRA_DATA_LLM_TEXT, "", 0);
  qvai_frame_cfg_map_t inputs = Run(picture);
  auto* input =
      static_cast<qvivs_input_tag*>(inputs["integration_io_distribute.multidata_out"].get());
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->data->text->string, nullptr);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" llm input text is null, length: 0\n"}));
}

}  // namespace
}  // namespace vds_test
