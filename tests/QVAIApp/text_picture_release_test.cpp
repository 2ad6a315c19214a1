/*
 * Checks when slots of the image queue go back to the host and to the queue. A test takes slots
 * from adapter_->image_que, makes them tracked through UpdateFrameInfo or by writing
 * released_images, then calls TextReleaseImage or ReleaseFrameRes. It looks at the batches host_
 * recorded, the entries left over and the number of free slots. released_images leads from camera
 * to frame index to entry; an entry with its release flag set and both counts at zero gives its
 * slot back on the next release. ReleaseFrameRes ends the tracking of a whole camera.
 */
#include "qv_test/text_records.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;
using qv_test::TextResultTree;
using text_adapter::ReleaseImgInfo;

// The host's release-image callback: every batch it was handed.
struct HostReleases {
  // Record copies the pointer array, so a batch can still be compared after the library's call has
  // returned. A call with count 0 adds an empty batch, which tells it apart from no call at all.
  std::vector<std::vector<qvvis_pic_v2_tag*>> batches;
  static int Record(void* user_data, qvvis_pic_v2_tag** pictures, int count) {
    static_cast<HostReleases*>(user_data)->batches.emplace_back(pictures, pictures + count);
    return 0;
  }
};

class TextPictureReleaseTest : public TextHandleTest {
 protected:
  void SetUp() override {
    TextHandleTest::SetUp();
    // The base set-up runs first, and adapter_ is touched only after MakeHandle. The que_length of
    // 64 is the full count behind the ImageQueCount checks: 63 means one slot is still out.
    MakeHandle(R"({"text_recognition": {"que_length": 64,
                   "text_func": [{"func_type": 5, "op_list": ["ocr"], "enable_sp": 1}]}})");
    adapter_->release_image_cb = &HostReleases::Record;
    adapter_->release_image_user = &host_;
  }
  // A picture slot taken from the image queue, as the input path does.
  qvvis_pic_v2_tag* TakeSlot(int32_t camera, int32_t index) {
    void* slot = nullptr;
    EXPECT_EQ(QVIVS_SDK_Osa_QueGet(adapter_->image_que, &slot, 0), 0);
    auto* picture = static_cast<qvvis_pic_v2_tag*>(slot);
    // released_images is keyed by these two values, so they have to be set before the picture is
    // tracked or released.
    picture->camera_id = camera;
    picture->index = index;
    return picture;
  }
  int Release(std::vector<qvvis_pic_v2_tag*> pictures) {
    // TextReleaseImage takes an array of void*, which a vector of picture pointers can't stand in
    // for, so the pointers are converted one by one. An empty list would be the refused count of
    // 0.
    std::vector<void*> items(pictures.begin(), pictures.end());
    return text_adapter::TextReleaseImage(adapter_, items.data(), static_cast<int>(items.size()));
  }
  ReleaseImgInfo* Entry(int32_t camera, int32_t index) {
    // find rather than operator[], so that asking for an entry never creates one. Null stands for
    // an unknown camera as well as for an unknown frame.
    auto camera_map = adapter_->released_images.find(camera);
    if (camera_map == adapter_->released_images.end()) return nullptr;
    auto entry = camera_map->second.find(index);
    return entry != camera_map->second.end() ? &entry->second : nullptr;
  }

  HostReleases host_;
};

struct InnerCase {
  const char* name;
  int32_t index;    // the result's picture
  int32_t related;  // f
  int32_t text_len;
  int32_t rule_type;  // the alert's rule function type
  int ret;
  // The entry of f afterwards (null expected when cnt < 0).
  int32_t cnt, relatedIndex, related_cnt;
};

TEST_F(TextPictureReleaseTest, InnerUpdateTable) {
  // Makes rule type 9 one that counts: rows with it and a positive text length raise cnt, the row
  // with rule type 8 does not.
  adapter_->rule_funcs[1] = 9;
  // The rows build on one another, because the entries stay between them. Frame 3 shows it: its
  // own picture makes the entry with cnt 1 and related_cnt 1, picture 6 with text length 2 brings
  // both to 2, and picture 7 with length -1 raises related_cnt alone to 3. relatedIndex follows
  // the latest picture that named the frame: 3, then 6, then 7.
  const InnerCase cases[] = {
      {"negative frame", 3, -1, 4, 9, -1, -1, 0, 0},
      {"own picture, counted", 3, 3, 4, 9, 0, 1, 3, 1},
      {"own picture, other rule", 4, 4, 4, 8, 0, 0, 4, 1},
      {"own picture, empty text", 5, 5, 0, 9, 0, 0, 5, 1},
      {"known frame, counted", 6, 3, 2, 9, 0, 2, 6, 2},
      {"known frame, not counted", 7, 3, -1, 9, 0, 2, 7, 3},
      {"unknown frame", 8, 1, 4, 9, 0, -1, 0, 0},
  };
  qvvis_pic_v2_tag* own[10] = {};
  for (const InnerCase& c : cases) {
    SCOPED_TRACE(c.name);
    log().Clear();
    // Two rows use index 3, so its slot is taken once and reused; a second slot would give the
    // same camera and index two pictures.
    if (own[c.index] == nullptr) own[c.index] = TakeSlot(1, c.index);
    TextResultTree tree;
    tree.AddAlert(static_cast<uint32_t>(c.rule_type), {{c.related, c.text_len}});
    EXPECT_EQ(text_adapter::UpdateFrameInfoInner(adapter_, own[c.index], tree.text(0), c.rule_type),
              c.ret);
    ReleaseImgInfo* entry = Entry(1, c.related);
    if (c.cnt < 0) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->cnt, c.cnt);
    EXPECT_EQ(entry->relatedIndex, c.relatedIndex);
    EXPECT_EQ(entry->related_cnt, c.related_cnt);
    EXPECT_EQ(entry->release_image_flag, 0);
    // The entry and the text both point at the picture of the named frame, not at the one that
    // named it: for pictures 6 and 7 that is slot 3.
    EXPECT_EQ(entry->picture, own[c.related]);
    EXPECT_EQ(tree.text(0)->related_picture, own[c.related]);
  }
  // The log is cleared for each row, so this is the last row's: a frame without an entry is
  // logged, yet the call returns 0.
  EXPECT_EQ(
      Texts(),
      (std::vector<std::string>{
          " related original image released, cameraId: 1 , index: 8 , related frame id: 1\n"}));
  // Camera 2 has no entries at all yet and the picture's own index is 5, not 2. This case has its
  // own message, marked (first).
  TextResultTree first;
  first.AddAlert(0, {{2, 1}});
  qvvis_pic_v2_tag* other = TakeSlot(2, 5);
  log().Clear();
  EXPECT_EQ(text_adapter::UpdateFrameInfoInner(adapter_, other, first.text(0), 0), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" (first)related original image released, cameraId: "
                                               "2 , index: 5 , related frame id: 2\n"}));
  for (qvvis_pic_v2_tag* slot : own) {
    if (slot != nullptr) QVIVS_SDK_Osa_QuePut(adapter_->image_que, slot, 0);
  }
  QVIVS_SDK_Osa_QuePut(adapter_->image_que, other, 0);
  // The entries still point at slots that are back in the queue, so they are dropped too.
  adapter_->released_images.clear();
}

TEST_F(TextPictureReleaseTest, UpdateFrameInfoResetsTheCamerasRelatedCounts) {
  qvvis_pic_v2_tag* first = TakeSlot(1, 1);
  qvvis_pic_v2_tag* second = TakeSlot(1, 2);
  TextResultTree a;
  // Both texts name frame 1, the picture itself, and each adds one to both counts.
  a.AddAlert(0, {{1, 3}, {1, 3}});
  EXPECT_EQ(text_adapter::UpdateFrameInfo(adapter_, first, a.get()), 0);
  EXPECT_EQ(Entry(1, 1)->related_cnt, 2);
  EXPECT_EQ(Entry(1, 1)->cnt, 2);
  TextResultTree b;
  b.AddAlert(0, {{2, 3}});
  EXPECT_EQ(text_adapter::UpdateFrameInfo(adapter_, second, b.get()), 0);
  // The second picture's update set the older entry's related_cnt back to 0 before counting its
  // own reference; cnt is left alone and stays 2.
  EXPECT_EQ(Entry(1, 1)->related_cnt, 0);
  EXPECT_EQ(Entry(1, 1)->cnt, 2);
  EXPECT_EQ(Entry(1, 2)->related_cnt, 1);
  TextResultTree bad;
  // The negative frame makes the inner update fail with -1, which UpdateFrameInfo logs and passes
  // on.
  bad.AddAlert(0, {{-4, 3}});
  EXPECT_EQ(text_adapter::UpdateFrameInfo(adapter_, second, bad.get()), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" ERROR ret: -1\n"}));
  adapter_->released_images.clear();
  QVIVS_SDK_Osa_QuePut(adapter_->image_que, first, 0);
  QVIVS_SDK_Osa_QuePut(adapter_->image_que, second, 0);
}

TEST_F(TextPictureReleaseTest, BadReleaseCalls) {
  void* item = nullptr;
  EXPECT_EQ(text_adapter::TextReleaseImage(nullptr, &item, 1), -1);
  EXPECT_EQ(text_adapter::TextReleaseImage(adapter_, &item, 0), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" inner release image call back error\n",
                                               " inner release image call back error\n"}));
}

TEST_F(TextPictureReleaseTest, UntrackedPicturesGoBackAtOnceTrackedOnesAreHeld) {
  qvvis_pic_v2_tag* plain = TakeSlot(1, 1);
  qvvis_pic_v2_tag* tracked = TakeSlot(1, 2);
  TextResultTree tree;
  // The text names frame 2, its own picture, and that creates the entry which holds the slot.
  tree.AddAlert(0, {{2, 3}});
  ASSERT_EQ(text_adapter::UpdateFrameInfo(adapter_, tracked, tree.get()), 0);
  // One call with both kinds: plain has no entry and goes to the host, tracked only gets its
  // release flag set.
  EXPECT_EQ(Release({plain, tracked}), 0);
  ASSERT_EQ(host_.batches.size(), 1u);
  EXPECT_EQ(host_.batches[0], (std::vector<qvvis_pic_v2_tag*>{plain}));
  EXPECT_EQ(Entry(1, 2)->release_image_flag, 1);
  EXPECT_EQ(ImageQueCount(), 63);
  // Everything held: the host still hears of the batch, with count 0.
  EXPECT_EQ(Release({tracked}), 0);
  ASSERT_EQ(host_.batches.size(), 2u);
  EXPECT_TRUE(host_.batches[1].empty());
  // Its references gone, the next frame release returns it.
  Entry(1, 2)->cnt = 0;
  Entry(1, 2)->related_cnt = 0;
  qvvis_pic_v2_tag* next = TakeSlot(1, 3);
  // Held pictures are looked at only during a release call, so another picture has to come along.
  // The batch lists the pictures passed in first, then the held ones.
  EXPECT_EQ(Release({next}), 0);
  EXPECT_EQ(host_.batches[2], (std::vector<qvvis_pic_v2_tag*>{next, tracked}));
  EXPECT_EQ(Entry(1, 2), nullptr);
  EXPECT_EQ(ImageQueCount(), 64);
}

TEST_F(TextPictureReleaseTest, AtMostThirtyTwoPicturesPerBatch) {
  std::vector<qvvis_pic_v2_tag*> held;
  for (int i = 0; i < 40; ++i) {
    qvvis_pic_v2_tag* slot = TakeSlot(1, i);
    ReleaseImgInfo info;
    // Flagged and with the counts left at their defaults, all 40 entries are ready to go at the
    // next release call.
    info.release_image_flag = 1;
    info.picture = slot;
    adapter_->released_images[1][i] = info;
    held.push_back(slot);
  }
  qvvis_pic_v2_tag* trigger = TakeSlot(2, 0);
  // A picture of camera 2 brings back those of camera 1, so the sweep is not tied to one camera.
  // The trigger takes one of the 32 places and 31 held pictures follow; the 9 left over go with
  // the second call, 1 + 9 = 10.
  EXPECT_EQ(Release({trigger}), 0);
  ASSERT_EQ(host_.batches.size(), 1u);
  EXPECT_EQ(host_.batches[0].size(), 32u);
  EXPECT_EQ(host_.batches[0][0], trigger);
  qvvis_pic_v2_tag* second = TakeSlot(2, 1);
  EXPECT_EQ(Release({second}), 0);
  EXPECT_EQ(host_.batches[1].size(), 10u);
  EXPECT_EQ(ImageQueCount(), 64);
}

TEST_F(TextPictureReleaseTest, FrameResourcesOfACameraAreReleased) {
  qvvis_pic_v2_tag* released = TakeSlot(1, 1);
  qvvis_pic_v2_tag* kept = TakeSlot(1, 2);
  ReleaseImgInfo info;
  info.release_image_flag = 1;
  // A cnt of 3 does not keep this picture: its flag is set, so ReleaseFrameRes returns it.
  info.cnt = 3;
  info.picture = released;
  adapter_->released_images[1][1] = info;
  // info is reused, so this entry has cnt 3 as well; the cleared flag is what keeps the slot out.
  info.release_image_flag = 0;
  info.related_cnt = 2;
  info.picture = kept;
  adapter_->released_images[1][2] = info;
  text_adapter::ReleaseFrameRes(adapter_, 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" delayed release frame index: 2\n",
                                               " release frame cameraid: 1 , image num: 1\n"}));
  ASSERT_EQ(host_.batches.size(), 1u);
  EXPECT_EQ(host_.batches[0], (std::vector<qvvis_pic_v2_tag*>{released}));
  // The kept picture's entry goes with the rest of the camera's, which leaves that picture
  // untracked from here on.
  EXPECT_EQ(adapter_->released_images.count(1), 0u);
  EXPECT_EQ(ImageQueCount(), 63);
  // The kept picture returns with its frame release.
  EXPECT_EQ(Release({kept}), 0);
  EXPECT_EQ(host_.batches[1], (std::vector<qvvis_pic_v2_tag*>{kept}));
  EXPECT_EQ(ImageQueCount(), 64);
}

TEST_F(TextPictureReleaseTest, FrameResourcesGoBackWithoutAHostCallback) {
  adapter_->release_image_cb = nullptr;
  qvvis_pic_v2_tag* released = TakeSlot(1, 1);
  ReleaseImgInfo info;
  info.release_image_flag = 1;
  info.picture = released;
  adapter_->released_images[1][1] = info;
  // The slot has to reach the queue even when there is no host to tell, or the queue would run
  // short.
  text_adapter::ReleaseFrameRes(adapter_, 1);
  EXPECT_EQ(ImageQueCount(), 64);
  EXPECT_EQ(adapter_->released_images.count(1), 0u);
}

// The host's callback may call back into the library: it runs outside the
// image mutex.
TEST_F(TextPictureReleaseTest, HostCallbackRunsOutsideTheImageMutex) {
  struct Probe {
    text_adapter::TextAdapter* adapter;
    int free_calls = 0;
    static int Call(void* user, qvvis_pic_v2_tag**, int) {
      auto* probe = static_cast<Probe*>(user);
      // try_lock does not wait, so the probe returns either way; free_calls rises only when it got
      // the mutex.
      if (probe->adapter->image_mutex.try_lock()) {
        ++probe->free_calls;
        probe->adapter->image_mutex.unlock();
      }
      return 0;
    }
  } probe{adapter_};
  adapter_->release_image_cb = &Probe::Call;
  adapter_->release_image_user = &probe;
  qvvis_pic_v2_tag* first = TakeSlot(1, 1);
  ReleaseImgInfo info;
  info.release_image_flag = 1;
  info.picture = first;
  adapter_->released_images[1][1] = info;
  text_adapter::ReleaseFrameRes(adapter_, 1);
  qvvis_pic_v2_tag* second = TakeSlot(1, 2);
  EXPECT_EQ(Release({second}), 0);
  // One call from each path: ReleaseFrameRes for first, TextReleaseImage for second.
  EXPECT_EQ(probe.free_calls, 2);
}

}  // namespace
}  // namespace vds_test
