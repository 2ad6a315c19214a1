#include "qv_test/watchdog.h"
#include "vds_text_e2e_fixture.h"

namespace vds_e2e {
namespace {

using EventSlot = qvivs_vds_text_result_tag;

class VdsTextE2eEventsTest : public VdsTextE2eTest {
 protected:
  EventSlot* FeedOne(HostPicture* picture, int announced) {
    EXPECT_EQ(Feed({picture}), 0);
    EXPECT_TRUE(host_.WaitFor([&] { return host_.announced >= announced; }));
    std::vector<EventSlot*> taken = Take(1);
    return taken.size() == 1 ? taken[0] : nullptr;
  }
};

// The text-event graph: after a text rule each result carries two alerts
// whose texts point at their pictures; a picture that a held result's text
// refers to stays out until that result went back and a later result came,
// and a detach hands back the rest. Every picture comes back once.
TEST_F(VdsTextE2eEventsTest, TextEventsHoldTheirPicturesUntilReleasedAndDetachReturnsTheRest) {
  ASSERT_NO_FATAL_FAILURE(Open(Graph::kTba));
  ASSERT_EQ(UpdateTextRule(0), 0);
  {
    std::lock_guard<std::mutex> lock(Ops().mutex);
    ASSERT_EQ(Ops().rule_controls.size(), 1u);
    EXPECT_EQ(Ops().rule_controls[0].size, 128u);
    EXPECT_EQ(Ops().rule_controls[0].count, 1);
    EXPECT_EQ(Ops().rule_controls[0].rules, &rule_);
    EXPECT_TRUE(Ops().tba_block_ok);
  }

  // Pictures 1 to 6 of camera 0 (the first one's k-1 link names a picture
  // the handle never saw).
  constexpr int kPictures = 6;
  std::vector<std::unique_ptr<HostPicture>> pictures;
  for (int32_t k = 0; k <= kPictures; ++k) pictures.push_back(std::make_unique<HostPicture>(0, k));
  EventSlot* held = nullptr;
  for (int32_t k = 1; k <= kPictures; ++k) {
    SCOPED_TRACE(k);
    EventSlot* slot = FeedOne(pictures[k].get(), k);
    ASSERT_NE(slot, nullptr);
    const qvivs_detect_result_tag& result = slot->result;
    EXPECT_EQ(result.frame_index, static_cast<uint32_t>(k));
    ASSERT_EQ(result.alert_num, 2);
    std::vector<uint32_t> related;
    for (int32_t a = 0; a < result.alert_num; ++a) {
      const qvivs_result_alert_tag& alert = result.alert_ptr[a];
      ASSERT_GE(alert.link_num, 1);
      EXPECT_EQ(QVIVS_STRUCT_TYPE(alert.links[0]), static_cast<uint32_t>(QVIVS_VDS_RULE_FUNC_TEXT));
      ASSERT_NE(alert.obj, nullptr);
      ASSERT_EQ(alert.obj->attr_num, 1);
      const auto* text = static_cast<const qvivs_result_text_tag*>(alert.obj->attr_array[0]);
      ASSERT_EQ(QVIVS_STRUCT_TYPE(text), static_cast<uint32_t>(QVIVS_RESULT_TEXT_STRUCT_TYPE));
      const std::string expected = "T" + std::to_string(static_cast<int32_t>(text->related_frame_id));
      EXPECT_EQ(std::string(static_cast<const char*>(text->text),
                            static_cast<size_t>(text->text_len)),
                expected);
      related.push_back(text->related_frame_id);
      if (text->related_frame_id == static_cast<uint32_t>(k) || k > 1) {
        ASSERT_NE(text->related_picture, nullptr);
        EXPECT_EQ(text->related_picture->index, static_cast<int32_t>(text->related_frame_id));
        EXPECT_NE(text->related_picture, &pictures[text->related_frame_id]->record)
            << "the adapter's copy";
      }
    }
    EXPECT_EQ(related, (std::vector<uint32_t>{static_cast<uint32_t>(k), static_cast<uint32_t>(k - 1)}));

    if (held != nullptr) {
      ASSERT_EQ(Release({held}), 0);
      if (k >= 3) {
        // Result k-1 went back and result k came: picture k-2 is free now,
        // picture k-1 is not (result k refers to it).
        EXPECT_TRUE(host_.WaitFor([&] { return host_.returned.count({0, k - 2}) == 1; }));
        EXPECT_EQ(host_.Returned(0, k - 1), 0);
        EXPECT_EQ(host_.Returned(0, k), 0);
      }
    }
    held = slot;
  }
  ASSERT_EQ(Release({held}), 0);
  EXPECT_EQ(host_.Returned(0, kPictures - 1), 0) << "no later result came";
  EXPECT_EQ(host_.Returned(0, kPictures), 0);
  EXPECT_EQ(qv_test::FinishWithin(std::chrono::seconds(30), "detach",
                                  [&] { return Detach(0); }),
            0);
  EXPECT_TRUE(host_.WaitFor([&] { return host_.returned_total == kPictures; }))
      << host_.ReturnedTotal();
  for (int32_t k = 1; k <= kPictures; ++k) EXPECT_EQ(host_.Returned(0, k), 1) << k;
  EXPECT_EQ(host_.early_returns, 0);
  Close();
  for (const char* name : {"vds_text_adapter", "text_recognition_result", "QVAI_mem",
                           "Business_Integration"}) {
    EXPECT_FALSE(FindMem(name).found) << name;
  }
}

}  // namespace
}  // namespace vds_e2e
