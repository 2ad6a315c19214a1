/*
 * Follows a host's post-processing registration up to the call that hands it detection boxes. Make
 * builds a handle with or without a post operator, Register enters a HostCalls for a camera, and
 * Deliver runs the framework's callback with named entries as an operator's output. From these the
 * adapter takes the picture, finds the registration by its camera and turns the objects of the
 * configured output into boxes. Make has to come first, since the other two work on the handle it
 * creates.
 */
#include <cstring>
#include <memory>

#include "qv_test/text_records.h"
#include "records/qvpipe_output_records.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;

struct HostCalls {
  struct Call {
    void* user;
    qvivs_vds_post_proc_result_tag result;
    // The copied result still points at the library's box array, so the boxes are copied during
    // the call and the tests read these.
    std::vector<qvivs_vds_post_proc_box_tag> boxes;
    int reserved;
  };
  std::vector<Call> calls;
  static int Record(void* user, qvivs_vds_post_proc_result_tag* result, int reserved) {
    Call call{user, *result, {}, reserved};
    call.boxes.assign(result->boxes, result->boxes + result->box_num);
    static_cast<HostCalls*>(user)->calls.push_back(call);
    return 0;
  }
};

// A detection record with `count` objects.
struct Detections {
  // record.objects points into this object's own vector; a copy of a Detections would still point
  // at the data of its source.
  explicit Detections(int count) : objects(static_cast<size_t>(count)) {
    std::memset(objects.data(), 0, objects.size() * sizeof(qvpipe_od_object_t));
    for (int i = 0; i < count; ++i) {
      objects[i].size = QVPIPE_OD_OBJECT_SIZE;
      objects[i].struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      // Left, right and confidence differ from object to object, so order and cut-off can be seen.
      // Steps of 1/128 are exact in a float: object 31 has 0.5 + 31/128 = 0.7421875.
      objects[i].rect = {static_cast<int16_t>(i), 2, static_cast<int16_t>(i + 10), 20};
      objects[i].confidence = 0.5f + static_cast<float>(i) / 128;
    }
    std::memset(&record, 0, sizeof(record));
    record.size = QVPIPE_OUTPUT_OD_SIZE;
    record.struct_type = QVPIPE_STRUCT_TYPE_OD;
    record.objects = objects.data();
    record.num = count;
  }
  std::vector<qvpipe_od_object_t> objects;
  qvpipe_output_od_t record;
};

template <typename T>
std::shared_ptr<void> Unowned(T* pointer) {
  // The deleter does nothing because the records live on the test's stack; the entries must not
  // outlast them.
  return std::shared_ptr<void>(pointer, [](void*) {});
}

class TextPostProcTest : public TextHandleTest {
 protected:
  void Make(bool with_ops) {
    MakeHandle(std::string(R"({"text_recognition": {)") +
               (with_ops ? R"("post_op_cfg": [{"op_type": "det", "op_out_name": "od_out"}],)" : "") +
               R"("text_func": [{"func_type": 5, "op_list": ["ocr"]}]}})");
  }
  int Register(int32_t camera, HostCalls* host) {
    qvivs_vds_post_proc_reg_tag reg;
    // Fields not set below hold 0xab rather than a lucky zero. The record is gone once this
    // returns, so later deliveries work only if the library took what it needs.
    std::memset(&reg, 0xab, sizeof(reg));
    reg.user_data = host;
    reg.callback = &HostCalls::Record;
    reg.camera_id = camera;
    return block_->RegisterPostProcCb(&block_->reserved0[0], &reg);
  }
  // Runs the framework's result callback of the operator.
  void Deliver(const std::string& op, const std::vector<qvai_result_entry_t>& entries) {
    ASSERT_EQ(fake_.result_cbs.size(), 1u);
    const business_result_cfg_cb_t& cb = fake_.result_cbs[0];
    // The callback returns 0 even for deliveries that are skipped, so a test has to look at the
    // host's calls to tell the difference.
    EXPECT_EQ(cb.callback(cb.user_data, op, entries), 0);
  }
};

TEST_F(TextPostProcTest, RegistrationKeepsTheFirstPerCamera) {
  Make(true);
  SetMask(kAllLevels);
  HostCalls first, second;
  EXPECT_EQ(Register(3, &first), 0);
  // The second registration reports success but is dropped: it logs only its first line, and the
  // delivery below reaches first alone.
  EXPECT_EQ(Register(3, &second), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" RegisterPostProcCb called.\n",
                                               " cameraId: 3 , RegisterPostProcCb.\n",
                                               " RegisterPostProcCb called.\n"}));
  TextPicture picture(3, 9);
  Detections od(1);
  Deliver("det", {{"frame", Unowned(picture.get())}, {"od_out", Unowned(&od.record)}});
  EXPECT_EQ(first.calls.size(), 1u);
  EXPECT_TRUE(second.calls.empty());
}

TEST_F(TextPostProcTest, BadRegistrationsFailSilently) {
  Make(true);
  SetMask(kAllLevels);
  EXPECT_EQ(block_->RegisterPostProcCb(&block_->reserved0[0], nullptr), -1);
  EXPECT_EQ(text_adapter::QVISV_VDS_TEXT_RegisterPostProcCb(nullptr, nullptr), -1);
  // The opening line is logged before the arguments are checked, so a refusal leaves just that
  // line.
  EXPECT_EQ(Texts(), std::vector<std::string>(2, " RegisterPostProcCb called.\n"));
  EXPECT_TRUE(adapter_->post_proc_regs.empty());
}

TEST_F(TextPostProcTest, WithoutPostOperatorsRegistrationIsAcceptedButNeverCalled) {
  Make(false);
  HostCalls host;
  EXPECT_EQ(Register(3, &host), 0);
  EXPECT_TRUE(adapter_->post_proc_regs.empty());
  EXPECT_TRUE(fake_.result_cbs.empty());
  TextPicture picture(3, 9);
  Detections od(1);
  // Without post operators no framework callback exists for Deliver to run, so the adapter's
  // function is called directly.
  text_adapter::TextAlgResultCbFunc(
      adapter_, "det", {{"frame", Unowned(picture.get())}, {"od_out", Unowned(&od.record)}});
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(TextPostProcTest, UpToThirtyTwoBoxesOfTheConfiguredOutput) {
  Make(true);
  HostCalls host;
  ASSERT_EQ(Register(3, &host), 0);
  // Set after registering, which keeps the registration's lines out of the log compared at the
  // end.
  SetMask(kAllLevels);
  TextPicture picture(3, 9);
  Detections od(50), other(2);
  // The picture is found under frame_in here and under frame elsewhere. od_other comes first but
  // is not the configured output, so its 2 objects must not show up.
  Deliver("det", {{"frame_in", Unowned(picture.get())},
                  {"od_other", Unowned(&other.record)},
                  {"od_out", Unowned(&od.record)}});
  ASSERT_EQ(host.calls.size(), 1u);
  const HostCalls::Call& call = host.calls[0];
  EXPECT_EQ(call.user, &host);
  EXPECT_EQ(call.reserved, 0);
  EXPECT_EQ(call.result.size, 128u);
  EXPECT_EQ(call.result.picture, picture.get());
  EXPECT_EQ(call.result.box_num, 32);
  ASSERT_EQ(call.boxes.size(), 32u);
  // First and last box that fit: object 31 gives the corners 31, 2, 41, 20. Objects 32 to 49 are
  // cut.
  for (int i : {0, 31}) {
    const qvivs_vds_post_proc_box_tag& box = call.boxes[i];
    EXPECT_EQ(box.size, 128u);
    EXPECT_EQ(box.rect[0], i);
    EXPECT_EQ(box.rect[1], 2);
    EXPECT_EQ(box.rect[2], i + 10);
    EXPECT_EQ(box.rect[3], 20);
    EXPECT_EQ(box.type, 70);
    // The box carries the float's bit pattern in an integer field, so the bits are compared, not
    // the value.
    uint32_t bits;
    std::memcpy(&bits, &od.objects[i].confidence, 4);
    EXPECT_EQ(box.confidence, bits);
  }
  EXPECT_EQ(Texts(), (std::vector<std::string>{" call od result cb func, cameraid: 3 , od num: 32\n"}));
}

TEST_F(TextPostProcTest, MissingOutputCallsWithNoBoxes) {
  Make(true);
  HostCalls host;
  ASSERT_EQ(Register(3, &host), 0);
  TextPicture picture(3, 9);
  Detections od(5);
  // The host is still called when the configured output is absent, so it learns of the picture
  // with 0 boxes.
  Deliver("det", {{"frame", Unowned(picture.get())}, {"od_other", Unowned(&od.record)}});
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].result.box_num, 0);
}

TEST_F(TextPostProcTest, SkippedWithoutACall) {
  Make(true);
  HostCalls host;
  ASSERT_EQ(Register(3, &host), 0);
  TextPicture picture(3, 9), other_camera(4, 9);
  Detections od(5);
  // Four reasons to skip, in order: an operator that is not configured, a camera nobody
  // registered, no picture entry, and a null picture.
  Deliver("ocr", {{"frame", Unowned(picture.get())}, {"od_out", Unowned(&od.record)}});
  Deliver("det", {{"frame", Unowned(other_camera.get())}, {"od_out", Unowned(&od.record)}});
  Deliver("det", {{"od_out", Unowned(&od.record)}});
  Deliver("det", {{"frame", nullptr}, {"od_out", Unowned(&od.record)}});
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace vds_test
