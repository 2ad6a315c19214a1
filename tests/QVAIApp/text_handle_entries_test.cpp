/*
 * Exercises the handle's entry points: callback registrations, debug commands, the version query
 * and above all destruction. Pictures go in through Process; PumpOne then makes a result for the
 * picture record the fake framework was given, Take hands it to the host side, and ReleaseResults
 * and TextReleaseImage return result and picture. Destruction depends on that cycle: a result
 * still held refuses it and a picture slot still out makes it wait. While a destruction waits,
 * other entries are refused, with their log lines throttled.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "adapter/text_recognition/vds_version.h"
#include "alg_module_log.h"
#include "qv_test/text_records.h"
#include "qv_test/wait.h"
#include "qv_test/watchdog.h"
#include "throttle_clock.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;

const char kPlainCfg[] = R"({"text_recognition": {"que_length": 8,
  "text_func": [{"func_type": 5, "op_list": ["ocr"]}]}})";
// Differs from kPlainCfg in enable_sp; used where results go on referring to pictures after the
// framework has released them.
const char kSpCfg[] = R"({"text_recognition": {"que_length": 8,
  "text_func": [{"func_type": 5, "op_list": ["ocr"], "enable_sp": 1}]}})";

// User data for both host callbacks. Pictures are noted by index, so a test can compare them with
// the indexes it sent.
struct Calls {
  int done = 0;
  std::vector<int32_t> returned;
  static int Done(void* user) {
    ++static_cast<Calls*>(user)->done;
    return 0;
  }
  static int Returned(void* user, qvvis_pic_v2_tag** pictures, int count) {
    for (int i = 0; i < count; ++i)
      static_cast<Calls*>(user)->returned.push_back(pictures[i]->index);
    return 0;
  }
};

class TextHandleEntriesTest : public TextHandleTest {
 protected:
  // Entries such as GetVersion, Debug and DestoryHandle take the address of this word inside the
  // block; others, such as GetResultsV2, take the block itself.
  void* Word1() { return &block_->reserved0[0]; }
  std::string VersionLine() const {
    return std::string(" vds text solution version: ") + text_adapter::GetLibVersionText() + "\n";
  }
  // Destroys the handle; a destroyed one is no longer the fixture's.
  int Destroy() {
    text_adapter::TextAdapter* adapter = adapter_;
    int ret = block_->DestoryHandle(Word1());
    // A refused or failed destroy leaves the adapter with the fixture, so a test can go on using
    // it and destroy it again. Where the handle is gone despite an error code, the test has to
    // call Forget itself.
    if (ret == 0) Forget(adapter);
    return ret;
  }

  // A destroy that waits for an update still running on the block (held at
  // the framework's control call), and one call of every entry of the block.
  struct DestroyBesideAnUpdate {
    qv_test::Gate gate;
    TbaRule rule{};
    std::thread update;
    std::future<int> destroyed;
    qvivs_vds_text_handle_tag* block = nullptr;
    void* word1 = nullptr;
    TextPicture picture{3, 4};
    qvvis_pic_v2_tag* record = picture.get();
    int room = 1, complete = 0;
    qvivs_vds_text_result_tag* taken = nullptr;
    qvivs_vds_alg_info_tag info{};
    qvivs_vds_text_version_tag version{};
    std::vector<std::pair<const char*, std::function<int()>>> calls;
    // Covers a test that stops early: the update must be let go and joined, since destroying a
    // joinable std::thread ends the program. The destroyed future is released after this body and
    // waits for the destruction, which in turn needs the update finished. After FinishDestroy the
    // thread is already joined, hence the check.
    ~DestroyBesideAnUpdate() {
      gate.Open();
      if (update.joinable()) update.join();
    }
  };
  void StartDestroyBesideAnUpdate(DestroyBesideAnUpdate* d) {
    MakeHandle(kPlainCfg);
    // Set after MakeHandle, so that controls sent while the handle is made are not held.
    fake_.control_hook = [d](int code) {
      if (code == QVAI_CTRL_GET_OP_TYPES_BY_CMD) d->gate.Pass();
    };
    d->update = std::thread([this, d] { block_->UpdateRuleInfo(Word1(), 1, &d->rule); });
    // The update must be inside the block before the destroy starts, or the destroy could finish
    // with nothing to wait for.
    ASSERT_TRUE(d->gate.WaitHeld(1));
    d->block = block_;
    d->word1 = Word1();
    // Runs on its own thread because it blocks until the gate opens.
    d->destroyed = std::async(std::launch::async, [this] { return Destroy(); });
    qvivs_vds_text_handle_tag* block = d->block;
    void* word1 = d->word1;
    // The lambdas copy the block and word addresses, so they can still be called after the
    // destruction. The order counts: the throttle test picks index 3, GetVersion.
    d->calls = {
        {"ProcessImageMulti",
         [d, block] { return block->ProcessImageMulti(block, 1, &d->record, nullptr); }},
        {"GetResultsV2",
         [d, block] { return block->GetResultsV2(block, &d->room, &d->taken, &d->complete); }},
        {"UpdateAlgorithmInfo",
         [d, block, word1] { return block->UpdateAlgorithmInfo(word1, &d->info); }},
        {"GetVersion", [d, block, word1] { return block->GetVersion(word1, &d->version); }},
        {"DestoryHandle", [block, word1] { return block->DestoryHandle(word1); }}};
  }
  // Lets the update end; the destroy's result.
  int FinishDestroy(DestroyBesideAnUpdate* d) {
    // The gate opens first: the update ends, then the destroy that waits for it. The hook points
    // at d, so it must be removed before d goes out of scope, and it is removed once neither
    // thread can be inside it.
    d->gate.Open();
    d->update.join();
    const int destroyed = d->destroyed.get();
    fake_.control_hook = nullptr;
    return destroyed;
  }
};

TEST_F(TextHandleEntriesTest, CallbackRegistrationsRefuseNullAndTheLastOneCounts) {
  MakeHandle(kPlainCfg);
  Calls first, second;
  qvivs_vds_process_done_reg_tag done{&Calls::Done, &first};
  qvivs_vds_release_image_reg_tag release{&Calls::Returned, &first};
  EXPECT_EQ(block_->RegProcessDoneCallBack(nullptr, &done), -1);
  EXPECT_EQ(block_->RegProcessDoneCallBack(block_, nullptr), -1);
  EXPECT_EQ(block_->RegReleaseImageCallBack(nullptr, &release), -1);
  EXPECT_EQ(block_->RegReleaseImageCallBack(block_, nullptr), -1);
  EXPECT_EQ(Texts(), std::vector<std::string>(4, " invalid parameter(null pointer).\n"));
  ASSERT_EQ(block_->RegProcessDoneCallBack(block_, &done), 0);
  ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
  // The same records are registered again with other user data, so a count in first would reveal a
  // registration that was added instead of replaced.
  done.user_data = &second;
  release.user_data = &second;
  ASSERT_EQ(block_->RegProcessDoneCallBack(block_, &done), 0);
  ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);

  TextPicture picture(3, 4);
  ASSERT_EQ(Process({picture.get()}), 0);
  // The record that reached the framework is used from here on, not picture.get(); the const_cast
  // is needed because the fake keeps its slots as const.
  qvvis_pic_v2_tag* slot = const_cast<qvvis_pic_v2_tag*>(fake_.puts.back().slots[0]);
  PumpOne(slot);
  qvivs_vds_text_result_tag* result = Take();
  ASSERT_EQ(block_->ReleaseResults(block_, 1, &result), 0);
  void* frame = slot;
  // Plays the framework handing the picture back, which triggers the release callback with index
  // 4.
  ASSERT_EQ(text_adapter::TextReleaseImage(adapter_, &frame, 1), 0);
  EXPECT_EQ(first.done, 0);
  EXPECT_TRUE(first.returned.empty());
  EXPECT_EQ(second.done, 1);
  EXPECT_EQ(second.returned, (std::vector<int32_t>{4}));
}

// Catches what the algorithm log writes; text longer than 511 characters is cut to fit the buffer.
struct AlgLines {
  std::vector<std::string> lines;
  static int Write(void* context, int, const char* format, va_list args) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    static_cast<AlgLines*>(context)->lines.push_back(buffer);
    return 0;
  }
};

TEST_F(TextHandleEntriesTest, LogWriterGoesToTheAlgorithmLogAndTheFramework) {
  MakeHandle(kPlainCfg);
  SetMask(kAllLevels);
  AlgLines lines;
  alg_basefunc_log_write_cb_s record{&AlgLines::Write, &lines};
  alg_basefunc_log_write_cb_s no_writer{nullptr, &lines};
  // The entry logs its call before it checks the arguments, so each refusal gives two lines. A
  // record without a function is refused like a null one, and nothing reaches the framework.
  EXPECT_EQ(block_->RegisterLogWriteCb(nullptr, &record), -1);
  EXPECT_EQ(block_->RegisterLogWriteCb(Word1(), nullptr), -1);
  EXPECT_EQ(block_->RegisterLogWriteCb(Word1(), &no_writer), -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" RegisterLogWriteCb called.\n", " param error.\n",
                                      " RegisterLogWriteCb called.\n", " param error.\n",
                                      " RegisterLogWriteCb called.\n", " param error.\n"}));
  EXPECT_TRUE(fake_.log_cbs.empty());

  // The framework's 6 comes back to the caller, yet the algorithm log has its writer all the same,
  // as the probe shows.
  fake_.log_cb_result = 6;
  EXPECT_EQ(block_->RegisterLogWriteCb(Word1(), &record), 6);
  AlgBaseFunc_LogPrint("AlgBaseFunc", "Always", "File", 1, "function", "%s", "probe");
  // The registration is not tied to the handle and points at the local lines, so it is taken out
  // before lines goes away.
  AlgBaseFunc_RegisterLogWriteCb(nullptr);
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_NE(lines.lines[0].find("probe"), std::string::npos);
  ASSERT_EQ(fake_.log_cbs.size(), 1u);
  EXPECT_EQ(fake_.log_cbs[0].func, &AlgLines::Write);
  EXPECT_EQ(fake_.log_cbs[0].user_data, &lines);
}

TEST_F(TextHandleEntriesTest, ExceptionRegistrationPassesItsFirstArgumentAndReturnsZero) {
  MakeHandle(kPlainCfg);
  int first = 0, second = 0;
  // Unlike the log registration, the framework's result is not passed on: -3 becomes 0. Of the two
  // pointers, first is the one forwarded.
  fake_.exception_result = -3;
  EXPECT_EQ(block_->RegisterExceptionCb(Word1(), &first, &second), 0);
  EXPECT_EQ(fake_.exception_regs, (std::vector<void*>{&first}));
  EXPECT_EQ(block_->RegisterExceptionCb(nullptr, &first, &second), -1);
}

TEST_F(TextHandleEntriesTest, DebugLogsLocalCommandsAndPassesOthersOn) {
  MakeHandle(kPlainCfg);
  SetMask(kAllLevels);
  EXPECT_EQ(block_->Debug(nullptr, 0, nullptr), -1);
  // A null array is refused when the count is 2, and so is a null element inside an array. With a
  // count of 0 a null array is valid, and the call just logs the version.
  EXPECT_EQ(block_->Debug(Word1(), 2, nullptr), -1);
  char help_cmd[] = "help";
  char* with_null[] = {help_cmd, nullptr};
  EXPECT_EQ(block_->Debug(Word1(), 2, with_null), -1);
  EXPECT_EQ(Texts(), std::vector<std::string>(3, " invalid parameter(null pointer).\n"));
  log().Clear();
  EXPECT_EQ(block_->Debug(Word1(), 0, nullptr), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{VersionLine()}));

  log().Clear();
  char cmd[] = "logfile_write", a[] = "a", b[] = "b";
  char* local[] = {cmd, a, b};
  EXPECT_EQ(block_->Debug(Word1(), 3, local), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" Debug cmd:\n", " logfile_write\n", " a\n", " b\n",
                                               VersionLine()}));
  // This is handled as a local command too, so the comparison covers the leading characters and
  // not the whole word.
  char longer[] = "logfile_writer";
  char* prefixed[] = {longer};
  EXPECT_EQ(block_->Debug(Word1(), 1, prefixed), 0);
  EXPECT_TRUE(fake_.debug_calls.empty()) << "logfile_write never reaches the framework";

  log().Clear();
  char help[] = "help", x[] = "x";
  char* other[] = {help, x};
  EXPECT_EQ(block_->Debug(Word1(), 2, other), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{VersionLine()}));
  // On failure the framework's code is returned and logged in place of the version line. Both help
  // calls reach the framework with their arguments unchanged.
  fake_.debug_result = -4;
  log().Clear();
  EXPECT_EQ(block_->Debug(Word1(), 2, other), -4);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" ERROR ret: -4\n"}));
  EXPECT_EQ(fake_.debug_calls,
            (std::vector<std::vector<std::string>>(2, std::vector<std::string>{"help", "x"})));
}

TEST_F(TextHandleEntriesTest, VersionRecordHoldsTheWordAndBothTexts) {
  MakeHandle(kPlainCfg);
  qvivs_vds_text_version_tag version;
  // Cleared first, so the values compared below can only come from GetVersion.
  std::memset(&version, 0, sizeof(version));
  EXPECT_EQ(block_->GetVersion(nullptr, &version), -1);
  EXPECT_EQ(block_->GetVersion(Word1(), nullptr), -1);
  EXPECT_EQ(Texts(), std::vector<std::string>(2, " invalid parameter(null pointer).\n"));
  ASSERT_EQ(block_->GetVersion(Word1(), &version), 0);
  EXPECT_EQ(version.version, 0x02020000u);
  EXPECT_STREQ(version.op_version, text_adapter::GetTextOpVersionText());
  EXPECT_STREQ(version.lib_version, text_adapter::GetLibVersionText());
}

TEST_F(TextHandleEntriesTest, DestructionIsRefusedWhileAResultIsHeldAndTheHandleKeepsWorking) {
  MakeHandle(kPlainCfg);
  EXPECT_EQ(block_->DestoryHandle(nullptr), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid parameter(null pointer).\n"}));
  log().Clear();
  TextPicture picture(3, 4);
  ASSERT_EQ(Process({picture.get()}), 0);
  qvvis_pic_v2_tag* slot = const_cast<qvvis_pic_v2_tag*>(fake_.puts.back().slots[0]);
  PumpOne(slot);
  qvivs_vds_text_result_tag* held = Take();
  // Emptied so the check below sees just what Destroy does: with one result held it stops before
  // any framework call.
  fake_.calls.clear();
  log().Clear();
  EXPECT_EQ(Destroy(), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" destory text handle start.\n",
                                               " please get all result first, last count: 1\n"}));
  EXPECT_TRUE(fake_.calls.empty()) << "the framework is left alone";
  EXPECT_EQ(fake_.live_handles, 1);

  // Still a working handle: more results are pumped and delivered.
  PumpOne(slot);
  qvivs_vds_text_result_tag* second = Take();
  // Two results exist for one picture, so two results are released but the picture goes back once.
  qvivs_vds_text_result_tag* both[] = {held, second};
  ASSERT_EQ(block_->ReleaseResults(block_, 2, both), 0);
  void* frame = slot;
  ASSERT_EQ(text_adapter::TextReleaseImage(adapter_, &frame, 1), 0);
  log().Clear();
  EXPECT_EQ(Destroy(), 0);
  EXPECT_EQ(fake_.live_handles, 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" destory text handle start.\n",
                                               " destory text handle end.\n"}));
}

// Results the pump queued and the host never took are the destruction's to
// give back; only results the host holds refuse it, and then the queued
// ones stay queued.
TEST_F(TextHandleEntriesTest, DestructionGivesBackQueuedResultsAndRefusesOnlyForHeldOnes) {
  // The test pumps queued + held results, takes held of them and expects Destroy to return result.
  struct Case {
    int queued;
    int held;
    int result;
  };
  for (const Case& c : {Case{2, 0, 0}, Case{1, 1, -1}}) {
    SCOPED_TRACE(::testing::Message() << c.queued << " queued, " << c.held << " held");
    MakeHandle(kPlainCfg);
    TextPicture picture(3, 4);
    ASSERT_EQ(Process({picture.get()}), 0);
    qvvis_pic_v2_tag* slot = const_cast<qvvis_pic_v2_tag*>(fake_.puts.back().slots[0]);
    // Both cases pump two results. In the first none is taken, and Destroy releases 2. In the
    // second one is taken, so Destroy returns -1, releases nothing and leaves 1 in done_que.
    for (int i = 0; i < c.queued + c.held; ++i) PumpOne(slot);
    std::vector<qvivs_vds_text_result_tag*> held;
    for (int i = 0; i < c.held; ++i) held.push_back(Take());
    void* frame = slot;
    // The picture goes back before Destroy, so that no slot is out and the results alone decide
    // the outcome.
    ASSERT_EQ(text_adapter::TextReleaseImage(adapter_, &frame, 1), 0);
    fake_.released_results.clear();
    EXPECT_EQ(Destroy(), c.result);
    if (c.result == 0) {
      EXPECT_EQ(fake_.released_results.size(), static_cast<size_t>(c.queued));
      EXPECT_EQ(fake_.live_handles, 0);
      continue;
    }
    EXPECT_TRUE(fake_.released_results.empty());
    EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(adapter_->done_que), c.queued);
    ASSERT_EQ(block_->ReleaseResults(block_, c.held, held.data()), 0);
    EXPECT_EQ(Destroy(), 0);
    // Counts since the clear above: one released by the host and one by the destruction, 2 in
    // total.
    EXPECT_EQ(fake_.released_results.size(), static_cast<size_t>(c.held + c.queued));
  }
}

// While a destruction waits for a call still running on the block, every
// entry answers that the handle is being destroyed; once it is gone they
// answer -1.
TEST_F(TextHandleEntriesTest, EntriesAnswerBeingDestroyedWhileADestructionWaits) {
  DestroyBesideAnUpdate d;
  ASSERT_NO_FATAL_FAILURE(StartDestroyBesideAnUpdate(&d));
  // The destruction closes the block before it waits for the update.
  ASSERT_TRUE(qv_test::WaitUntil(
      [&] { return d.block->GetVersion(d.word1, &d.version) == QVIVS_VDS_ERR_DESTROYING; }));
  // DestoryHandle is among these calls, so a second destruction is refused as well while the first
  // still waits.
  for (const auto& call : d.calls) {
    EXPECT_EQ(call.second(), QVIVS_VDS_ERR_DESTROYING) << call.first;
  }
  EXPECT_EQ(FinishDestroy(&d), 0);
  // These calls go through the block after its handle is gone, so the block itself must still be
  // readable then.
  for (const auto& call : d.calls) EXPECT_EQ(call.second(), -1) << call.first;
}

TEST_F(TextHandleEntriesTest, AFailedFrameworkDestructionLeavesAWorkingHandle) {
  MakeHandle(kPlainCfg);
  // The framework's code comes back from Destroy and, being nonzero, keeps the adapter in the
  // fixture. The picture and its result must then go the whole way round before the second Destroy
  // can return 0.
  fake_.destroy_result = -2;
  EXPECT_EQ(Destroy(), -2);
  EXPECT_TRUE(Logged(" ERROR ret: -2\n"));
  TextPicture picture(3, 4);
  ASSERT_EQ(Process({picture.get()}), 0);
  qvvis_pic_v2_tag* slot = const_cast<qvvis_pic_v2_tag*>(fake_.puts.back().slots[0]);
  PumpOne(slot);
  EXPECT_EQ(QVIVS_SDK_Osa_QueGetCount(adapter_->done_que), 1) << "the pump takes results again";
  qvivs_vds_text_result_tag* held = Take();
  ASSERT_EQ(block_->ReleaseResults(block_, 1, &held), 0);
  void* frame = slot;
  ASSERT_EQ(text_adapter::TextReleaseImage(adapter_, &frame, 1), 0);
  fake_.destroy_result = 0;
  EXPECT_EQ(Destroy(), 0);
}

// A picture slot that never comes back bounds the wait and fails the
// destruction with its own code: the handle is gone all the same, and its
// block refuses every later call.
TEST_F(TextHandleEntriesTest, ALostPictureSlotEndsTheDestructionWithTheTeardownCode) {
  MakeHandle(kPlainCfg);
  void* lost = nullptr;
  // Holds one picture slot back for good, so the destruction never sees the full set return.
  ASSERT_EQ(QVIVS_SDK_Osa_QueGet(adapter_->image_que, &lost, 0), 0);
  // The 50 ms keep the test short; the ten seconds below are a limit against hanging, not the
  // expected time.
  adapter_->recovery_wait_ms = 50;
  text_adapter::TextAdapter* adapter = adapter_;
  // DestoryHandle is called directly because the Destroy helper forgets the adapter only on 0, and
  // here the handle is gone with a nonzero code.
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(10), "destroy with a lost slot",
                                  [&] { return block_->DestoryHandle(Word1()); }),
            QVIVS_VDS_ERR_TEARDOWN);
  Forget(adapter);
  EXPECT_TRUE(Logged(" image resource recovery timed out, slots out: 1\n"))
      << ::testing::PrintToString(Texts());
  EXPECT_EQ(fake_.live_handles, 0);
  log().Clear();
  // The pointer is not null, so the refusal comes from the block's state and is logged as an
  // invalid handle instead of a null pointer.
  EXPECT_EQ(block_->DestoryHandle(Word1()), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid handle!\n"}));
}

TEST_F(TextHandleEntriesTest, PicturesStillReferredToGoBackWithoutADetach) {
  MakeHandle(kSpCfg);
  Calls calls;
  qvivs_vds_release_image_reg_tag release{&Calls::Returned, &calls};
  ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
  TextPicture first(3, 1), second(4, 2);
  ASSERT_EQ(Process({first.get(), second.get()}), 0);
  // The framework released both; the cameras' latest results still refer
  // to them, and neither camera is ever detached.
  for (const qvvis_pic_v2_tag* put : fake_.puts.back().slots) {
    // Writes by hand an entry, filed under camera_id and then index, with one reference left. That
    // reference is what makes TextReleaseImage hold the picture back.
    text_adapter::ReleaseImgInfo info;
    info.picture = const_cast<qvvis_pic_v2_tag*>(put);
    info.related_cnt = 1;
    adapter_->released_images[put->camera_id][put->index] = info;
  }
  std::vector<void*> frames;
  for (const qvvis_pic_v2_tag* put : fake_.puts.back().slots) {
    frames.push_back(const_cast<qvvis_pic_v2_tag*>(put));
  }
  ASSERT_EQ(text_adapter::TextReleaseImage(adapter_, frames.data(), 2), 0);
  // Nothing has reached the host yet; returning both pictures is left to the destruction.
  EXPECT_TRUE(calls.returned.empty());
  EXPECT_EQ(Destroy(), 0);
  // The order in which the cameras give up their pictures is not checked, hence the sort.
  std::sort(calls.returned.begin(), calls.returned.end());
  EXPECT_EQ(calls.returned, (std::vector<int32_t>{1, 2}));
}

TEST_F(TextHandleEntriesTest, TheLastHandleStopsThePlatform) {
  MakeHandle(kPlainCfg);
  // The second MakeHandle points block_ and adapter_ at the new handle, so the first one's are
  // saved here.
  qvivs_vds_text_handle_tag* first_block = block_;
  text_adapter::TextAdapter* first = adapter_;
  MakeHandle(kPlainCfg);
  ASSERT_EQ(text_adapter::PlatformCount(), 2);
  SetMask(kAllLevels);
  // Word1() would give the second block's word here, so the first block's own is spelled out.
  EXPECT_EQ(first_block->DestoryHandle(&first_block->reserved0[0]), 0);
  Forget(first);
  // The number in the log line is the count that remains after this handle is gone.
  EXPECT_EQ(text_adapter::PlatformCount(), 1);
  EXPECT_TRUE(Logged(" text platform deinit num: 1 ,ok.\n"));
  log().Clear();
  EXPECT_EQ(Destroy(), 0);
  EXPECT_EQ(text_adapter::PlatformCount(), 0);
  EXPECT_TRUE(Logged(" text platform deinit num: 0 ,ok.\n"));
}

}  // namespace
}  // namespace vds_test

namespace vds_test {
namespace {

// The refusal lines among the records.
std::vector<std::string> DestroyingLines(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const std::string& text : texts) {
    // A search, not a comparison, so lines that carry a count after the phrase are kept too.
    if (text.find("handle is being destroyed!") != std::string::npos) lines.push_back(text);
  }
  return lines;
}

// Ten thousand calls of every kind while a destroy waits for a call still
// running: the refusals of all entries share the handle's throttle, so the
// first is logged and then at most one line a second (of the throttles'
// clock, moved by hand) with the calls it stands for; none goes uncounted.
TEST_F(TextHandleEntriesTest, TenThousandCallsDuringADestroyLogAtMostOneLineASecond) {
  // Declared before d, so it is still in place while d's destructor finishes a destruction that an
  // early stop left running.
  ScopedThrottleClock clock;
  DestroyBesideAnUpdate d;
  ASSERT_NO_FATAL_FAILURE(StartDestroyBesideAnUpdate(&d));
  qvivs_vds_text_handle_tag* block = d.block;
  const auto& calls = d.calls;
  int refused = 0;
  ASSERT_TRUE(qv_test::WaitUntil([&] {
    // Calls answered before the block closes are not refusals and must not be counted. The one
    // that ends the poll is refusal number 1 and produces the first line.
    if (block->GetResultsV2(block, &d.room, &d.taken, &d.complete) != QVIVS_VDS_ERR_DESTROYING) {
      return false;
    }
    ++refused;
    return true;
  }));
  constexpr int kCalls = 10000;
  for (int i = 0; i < kCalls; ++i) {
    // 0.9 s of the throttles' time over the calls.
    if (i > 0 && i % 1000 == 0) clock.Advance(std::chrono::milliseconds(100));
    // The five calls take turns, 2000 each, and land in the same throttle.
    ASSERT_EQ(calls[static_cast<size_t>(i) % calls.size()].second(), QVIVS_VDS_ERR_DESTROYING) << i;
    ++refused;
  }
  const std::string first = " handle is being destroyed!\n";
  EXPECT_EQ(DestroyingLines(Texts()), std::vector<std::string>{first});
  // Brings the clock to 1.0 s after the first line, which is enough for the next one. That line
  // counts the 10000 loop calls and the GetVersion call that writes it: refused is then 10002, and
  // less the first refusal gives 10001.
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_EQ(calls[3].second(), QVIVS_VDS_ERR_DESTROYING);
  ++refused;
  EXPECT_EQ(
      DestroyingLines(Texts()),
      (std::vector<std::string>{first, " handle is being destroyed! calls since the last line: " +
                                           std::to_string(refused - 1) + "\n"}));
  EXPECT_EQ(FinishDestroy(&d), 0);
  // The destroyed block refuses with its own throttle: a first line again.
  log().Clear();
  // The clock stands still, so 99 of the 100 refusals stay unlogged.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(calls[3].second(), -1);
  EXPECT_EQ(Texts(), std::vector<std::string>{" invalid handle!\n"});
}

}  // namespace
}  // namespace vds_test
