/*
 * Checks the text adapter's path from framework results to the host and back. TextProcDataCb
 * fetches results from the fake framework, puts each deliverable one in an idle slot and queues
 * that slot as done; GetResultsV2 hands waiting slots to the host, and ReleaseResults gives the
 * framework result back and makes the slot idle again. A result of an unattached camera or without
 * a picture goes straight back to the framework. The tests follow this through the counts of the
 * idle and done queues and the fake's lists of requests and releases.
 */
#include <memory>

#include "qv_test/text_records.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;
using qv_test::TextResultTree;
using text_adapter::SlotFrameworkResult;
using text_adapter::TextProcDataCb;
using Slot = qvivs_vds_text_result_tag;

// Keeps the user pointer of each process-done call, so a test can check both how often it was
// called and that the registered pointer came back unchanged.
struct DoneCalls {
  std::vector<void*> users;
  static int Record(void* user) {
    static_cast<DoneCalls*>(user)->users.push_back(user);
    return 0;
  }
};

// A framework result of a picture.
struct FrameworkResult {
  FrameworkResult(int32_t camera, int32_t index) : picture(camera, index) {
    tree.get()->size = 156;
    tree.get()->camera_id = camera;
    tree.get()->frame_index = static_cast<uint32_t>(index);
    // The record holds just the address of the picture, so the two are kept in one object and live
    // equally long.
    tree.get()->picture = picture.get();
  }
  qvivs_detect_result_tag* get() { return tree.get(); }
  TextPicture picture;
  TextResultTree tree;
};

// Fixture with one text function, type 5, which only camera 1 runs; a result of any other camera
// counts as unattached. The queue length sets the number of slots, 8 unless a test asks for
// another.
class TextResultPumpTest : public TextHandleTest {
 protected:
  void Make(int enable_sp, int que_length = 8) {
    MakeHandle(R"({"text_recognition": {"que_length": )" + std::to_string(que_length) +
               R"(, "text_func": [{"func_type": 5, "op_list": ["ocr"], "enable_sp": )" +
               std::to_string(enable_sp) + "}]}}");
    adapter_->camera_funcs[1] = {5};
  }
  FrameworkResult* Add(int32_t camera, int32_t index) {
    results_.push_back(std::make_unique<FrameworkResult>(camera, index));
    fake_.results.push_back(results_.back()->get());
    return results_.back().get();
  }
  // Pumps `n` results from the fake's queue.
  void Pump(int n) {
    for (int i = 0; i < n; ++i) Add(1, 100 + i);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(TextProcDataCb(adapter_, static_cast<unsigned int>(n)), 0);
  }
  // The room argument works both ways: it goes in as the capacity and comes back as the number of
  // slots delivered. The array has at least one element so that its address is valid even for a
  // room of 0, and it is cut to the delivered count afterwards.
  int Get(int* room, std::vector<Slot*>* out, int* complete) {
    out->assign(static_cast<size_t>(std::max(*room, 1)), nullptr);
    int ret = block_->GetResultsV2(block_, room, out->data(), complete);
    out->resize(static_cast<size_t>(std::max(*room, 0)));
    return ret;
  }
  // Takes the list by value because ReleaseResults wants a non-const array; this lets a test pass
  // a braced list.
  int Release(std::vector<Slot*> slots) {
    return block_->ReleaseResults(block_, static_cast<int>(slots.size()), slots.data());
  }
  int Idle() { return QVIVS_SDK_Osa_QueGetCount(adapter_->idle_que); }
  int Done() { return QVIVS_SDK_Osa_QueGetCount(adapter_->done_que); }

  // Owns the results whose raw pointers sit in the fake's queue and in slots; unique_ptr keeps
  // their addresses fixed while the vector grows.
  std::vector<std::unique_ptr<FrameworkResult>> results_;
};

TEST_F(TextResultPumpTest, UnattachedCameraResultGoesBackAndIsNeverQueued) {
  Make(0);
  SetMask(kAllLevels);
  FrameworkResult* first = Add(1, 10);
  FrameworkResult* second = Add(2, 11);
  FrameworkResult* third = Add(1, 12);
  first->get()->obj_num = 3;
  EXPECT_EQ(TextProcDataCb(adapter_, 3), 0);
  EXPECT_EQ(fake_.result_requests, (std::vector<unsigned int>{3}));
  EXPECT_EQ(fake_.released_results, (std::vector<void*>{second->get()}));
  EXPECT_TRUE(Logged(" get results cb(pass), cameraid: 2 , index: 11\n"));
  EXPECT_TRUE(Logged(" get results cb, cameraid: 1 , index: 10\n"));
  EXPECT_EQ(Done(), 2);
  // count is used because operator[] would itself insert the missing camera.
  EXPECT_FALSE(adapter_->camera_funcs.count(2)) << "the lookup adds no camera";
  int room = 8, complete = 0;
  std::vector<Slot*> slots;
  ASSERT_EQ(Get(&room, &slots, &complete), 0);
  ASSERT_EQ(room, 2);
  EXPECT_EQ(slots[0]->camera_id, 1);
  EXPECT_EQ(slots[0]->result.obj_num, 3);
  EXPECT_EQ(slots[0]->result.picture, first->picture.get());
  EXPECT_EQ(SlotFrameworkResult(slots[0]), first->get());
  EXPECT_EQ(SlotFrameworkResult(slots[1]), third->get());
  EXPECT_EQ(Release(slots), 0);
}

TEST_F(TextResultPumpTest, ResultWithoutPictureGoesBackWithAnError) {
  Make(0);
  FrameworkResult* result = Add(1, 10);
  result->get()->picture = nullptr;
  EXPECT_EQ(TextProcDataCb(adapter_, 1), 0);
  EXPECT_EQ(fake_.released_results, (std::vector<void*>{result->get()}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{" result without picture, frameid: 10\n"}));
  EXPECT_EQ(Done(), 0);
}

TEST_F(TextResultPumpTest, RequestStaysWithinTheResultArray) {
  // With 64 slots the pool cannot be the limit. Of 100 results asked for and 40 ready, 32 are
  // requested and 32 queued, so the bound comes from the result array.
  Make(0, 64);
  EXPECT_EQ(TextProcDataCb(adapter_, 0), 0);
  EXPECT_TRUE(fake_.result_requests.empty());
  for (int i = 0; i < 40; ++i) Add(1, i);
  EXPECT_EQ(TextProcDataCb(adapter_, 100), 0);
  EXPECT_EQ(fake_.result_requests, (std::vector<unsigned int>{32}));
  EXPECT_EQ(Done(), 32);
}

TEST_F(TextResultPumpTest, ProcessDoneCalledOncePerSlotUnlessScheduleModeOne) {
  DoneCalls calls;
  Make(0);
  adapter_->process_done_cb = &DoneCalls::Record;
  adapter_->process_done_user = &calls;
  Add(1, 1);
  Add(2, 2);
  Add(1, 3);
  TextProcDataCb(adapter_, 3);
  // Three results were pumped, but camera 2's went back without a slot, hence two calls.
  EXPECT_EQ(calls.users, (std::vector<void*>{&calls, &calls}));
  adapter_->schedule_mode = 1;
  Add(1, 4);
  TextProcDataCb(adapter_, 1);
  EXPECT_EQ(calls.users.size(), 2u);
}

TEST_F(TextResultPumpTest, GetResultsTakesWhatWaitsWithoutWaiting) {
  Make(0);
  SetMask(kAllLevels);
  Pump(5);
  // complete starts at -1 so that a written 0 can be told from an untouched variable.
  int room = 2, complete = -1;
  std::vector<Slot*> first, second, third;
  ASSERT_EQ(Get(&room, &first, &complete), 0);
  EXPECT_EQ(room, 2);
  // Two of five are taken and three still wait, so complete is 0; the next call has room for 8,
  // gets the 3 and reports 1.
  EXPECT_EQ(complete, 0);
  room = 8;
  ASSERT_EQ(Get(&room, &second, &complete), 0);
  EXPECT_EQ(room, 3);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(SlotFrameworkResult(first[0]), results_[0]->get());
  EXPECT_EQ(SlotFrameworkResult(second[2]), results_[4]->get());
  log().Clear();
  room = 4;
  ASSERT_EQ(Get(&room, &third, &complete), 0);
  EXPECT_EQ(room, 0);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" results num: 0\n"}));
  EXPECT_EQ(Release(first), 0);
  EXPECT_EQ(Release(second), 0);
}

TEST_F(TextResultPumpTest, GetResultsRejectsBadArguments) {
  Make(0);
  Pump(1);
  Slot* slots[2] = {};
  int zero = 0, negative = -1, room = 2, complete = 0;
  EXPECT_EQ(block_->GetResultsV2(block_, &zero, slots, &complete), -1);
  EXPECT_EQ(block_->GetResultsV2(block_, &negative, slots, &complete), -1);
  EXPECT_EQ(block_->GetResultsV2(block_, nullptr, slots, &complete), -1);
  EXPECT_EQ(block_->GetResultsV2(block_, &room, nullptr, &complete), -1);
  EXPECT_EQ(block_->GetResultsV2(block_, &room, slots, nullptr), -1);
  EXPECT_EQ(text_adapter::QVIVS_VDS_TEXT_GetResultsV2(nullptr, &room, slots, &complete), -1);
  EXPECT_EQ(Texts(), std::vector<std::string>(6, " invalid param!\n"));
  // The refused calls took nothing off the done queue.
  EXPECT_EQ(Done(), 1);
}

TEST_F(TextResultPumpTest, ReleaseGivesTheResultBackAndTheSlotIdle) {
  Make(0);
  Pump(2);
  int room = 2, complete = 0;
  std::vector<Slot*> slots;
  ASSERT_EQ(Get(&room, &slots, &complete), 0);
  // A value the host writes into the slot must not survive the release; the zero checked below
  // proves the clearing.
  slots[0]->result.alert_num = 4;
  EXPECT_EQ(Release({slots[0]}), 0);
  EXPECT_EQ(fake_.released_results, (std::vector<void*>{results_[0]->get()}));
  // A camera id of -1 marks the slot as idle.
  EXPECT_EQ(slots[0]->camera_id, -1);
  EXPECT_EQ(slots[0]->result.alert_num, 0);
  EXPECT_EQ(Idle(), 7);
  EXPECT_EQ(Release({slots[1]}), 0);
  EXPECT_EQ(Idle(), 8);
}

TEST_F(TextResultPumpTest, ReleaseArgumentsAndIdleSlots) {
  Make(0);
  Slot* none[1] = {nullptr};
  // An empty list is a success, while a negative count, a null entry and a slot that nobody holds
  // each fail.
  EXPECT_EQ(block_->ReleaseResults(block_, 0, none), 0);
  EXPECT_EQ(block_->ReleaseResults(block_, -1, none), -1);
  EXPECT_EQ(block_->ReleaseResults(block_, 1, none), -1);
  // Every slot idle: nothing the host names can be held.
  EXPECT_EQ(block_->ReleaseResults(block_, 1, &adapter_->result_slots), -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" invalid param!\n", " invalid parameter(null pointer).\n",
                                      " release result do nothing!\n"}));
  EXPECT_TRUE(fake_.released_results.empty());
}

// Only slots the host holds are taken; a bad call releases nothing.
TEST_F(TextResultPumpTest, ReleaseTakesOnlySlotsTheHostHolds) {
  Make(0);
  Pump(3);
  int room = 2, complete = 0;
  std::vector<Slot*> held;
  ASSERT_EQ(Get(&room, &held, &complete), 0);
  Slot* queued = nullptr;
  // Finds the undelivered slot by elimination: three slots carry camera 1, and two of them are in
  // held.
  for (int i = 0; i < 8; ++i) {
    Slot* slot = &adapter_->result_slots[i];
    if (slot != held[0] && slot != held[1] && slot->camera_id == 1) queued = slot;
  }
  ASSERT_NE(queued, nullptr);
  Slot foreign{};
  // Lies within the slot array but not at the start of a slot, so a check of the address range
  // alone would let it through.
  Slot* inside = reinterpret_cast<Slot*>(reinterpret_cast<uint8_t*>(held[0]) + 4);
  const struct {
    const char* name;
    std::vector<Slot*> slots;
  } cases[] = {
      {"queued, never handed out", {held[0], queued}},
      {"twice in one call", {held[0], held[0]}},
      {"foreign record", {held[1], &foreign}},
      {"inside a slot", {inside}},
  };
  // Some lists open with a valid slot, which must not be released before the bad entry is found,
  // so a list has to be checked whole first. Idle stays at 5: 8 slots less two held and one
  // queued.
  for (const auto& c : cases) {
    log().Clear();
    EXPECT_EQ(Release(c.slots), -1) << c.name;
    EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid param!\n"})) << c.name;
    EXPECT_TRUE(fake_.released_results.empty()) << c.name;
    EXPECT_EQ(Idle(), 5) << c.name;
  }
  EXPECT_EQ(Release(held), 0);
  EXPECT_EQ(fake_.released_results.size(), 2u);
  log().Clear();
  // The slot is idle by now; accepting it again would give its framework result back twice.
  EXPECT_EQ(Release({held[0]}), -1) << "a second release";
  EXPECT_EQ(fake_.released_results.size(), 2u);
  EXPECT_EQ(Idle(), 7);
}

// Releasing a slot lowers the count of the picture its texts refer to;
// the picture itself returns with the next frame release.
TEST_F(TextResultPumpTest, ReleaseLowersTheCountOfTheTextsPictures) {
  Make(1);
  adapter_->rule_funcs[1] = 9;
  FrameworkResult* result = Add(1, 20);
  // The alert's text names frame 20, the frame of the result itself, so its count is kept under
  // camera 1, frame 20.
  result->tree.AddAlert(9, {{20, 4}});
  ASSERT_EQ(TextProcDataCb(adapter_, 1), 0);
  // This reference is read again after the release, so the release may lower the count but must
  // not erase the entry.
  text_adapter::ReleaseImgInfo& info = adapter_->released_images[1][20];
  EXPECT_EQ(info.cnt, 1);
  EXPECT_EQ(info.picture, result->picture.get());
  int room = 1, complete = 0;
  std::vector<Slot*> slots;
  ASSERT_EQ(Get(&room, &slots, &complete), 0);
  ASSERT_EQ(slots[0]->result.alert_num, 1);
  // The host sees the slot's own copy of the alerts and not the framework's array.
  EXPECT_EQ(slots[0]->result.alert_ptr, slots[0]->own_alerts);
  EXPECT_EQ(Release(slots), 0);
  EXPECT_EQ(info.cnt, 0);
}

TEST_F(TextResultPumpTest, FailedPictureUpdateDeliversNoAlert) {
  Make(1);
  adapter_->rule_funcs[1] = 9;
  FrameworkResult* result = Add(1, 20);
  // No frame -1 was ever seen, so the picture update fails; the result still reaches the host,
  // without its alert.
  result->tree.AddAlert(9, {{-1, 4}});
  ASSERT_EQ(TextProcDataCb(adapter_, 1), 0);
  int room = 1, complete = 0;
  std::vector<Slot*> slots;
  ASSERT_EQ(Get(&room, &slots, &complete), 0);
  ASSERT_EQ(room, 1);
  EXPECT_EQ(slots[0]->result.alert_num, 0);
  EXPECT_EQ(Release(slots), 0);
}

TEST_F(TextResultPumpTest, ScheduleModeOneReturnsOnceCountResultsWait) {
  cap_.schedule_mode = 1;
  Make(0);
  Pump(3);
  std::vector<void*> results(2);
  // The collection takes the first two though three wait.
  ASSERT_EQ(
      text_adapter::TakeDoneResults(adapter_, 2, reinterpret_cast<Slot**>(results.data()), -1), 2);
  EXPECT_EQ(SlotFrameworkResult(static_cast<Slot*>(results[0])), results_[0]->get());
  EXPECT_EQ(SlotFrameworkResult(static_cast<Slot*>(results[1])), results_[1]->get());
  EXPECT_EQ(Done(), 1);
  EXPECT_EQ(Release({static_cast<Slot*>(results[0]), static_cast<Slot*>(results[1])}), 0);
}

}  // namespace
}  // namespace vds_test
