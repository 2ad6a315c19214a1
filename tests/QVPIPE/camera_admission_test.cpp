/*
 * Checks which camera packets are admitted, given the attached cameras and the flush holds in
 * force. The tests attach and detach cameras, begin and end holds, and then read the outcome
 * through CheckPut, whose refusals differ by code and message. Frame accounting is passed to
 * CheckPut by the caller, and its totals show up in the text of the all-cameras refusal. The
 * tables build a new admission object for each case, while the other tests use the one in the
 * fixture.
 */
#include "sdk/camera_admission.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace camera_admission_test {

constexpr int32_t kErrorWarnInfo = 7;

// Holds the log configuration through a pointer so that it starts in SetUp and ends in TearDown,
// around each test body.
class CameraAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
  }
  void TearDown() override { pipe_log_.reset(); }

  // Takes the set by value because AttachCamera wants a pointer to a non-const set, which a braced
  // list at the call cannot give.
  void Attach(std::set<int32_t> camera_ids) {
    ASSERT_TRUE(admission_.AttachCamera(&camera_ids).ok());
  }

  CameraAdmission admission_;
  std::shared_ptr<FrameAccounting> accounting_ = FrameAccounting::Create();
  std::unique_ptr<qv_test::ScopedPipeLogConfig> pipe_log_;
};

// One row of the put table. Code 0 means admitted, and then pieces is empty.
struct PutCase {
  const char* what;
  std::set<int32_t> attached;
  std::set<int32_t> flushed;
  bool flush_all;
  std::vector<int32_t> cameras;
  int32_t code;
  std::vector<std::string> pieces;  // parts of the message, in order
};

// Two receives and one release are recorded up front; they are the totals 2 and 1 expected in the
// message of the "all flushing" case.
TEST_F(CameraAdmissionTest, PutCheckRefusalsAndAdmissions) {
  accounting_->RecordFrameCnt(1, FrameAccounting::kReceive);
  accounting_->RecordFrameCnt(1, FrameAccounting::kReceive);
  accounting_->RecordFrameCnt(1, FrameAccounting::kRelease);
  // A lone -1 admits every valid camera id, but {-1, 3} is an ordinary list in which camera 7 is
  // missing. One bad camera refuses the whole put: with only 1 attached, {1, 3} fails on 3.
  const PutCase cases[] = {
      {"all admitted", {-1}, {}, false, {0, 7, 3}, 0, {}},
      {"listed only", {1, 3}, {}, false, {3, 1}, 0, {}},
      {"minus one among others is no wildcard",
       {-1, 3},
       {},
       false,
       {7},
       -13,
       {"search != attached_camera_id_.end()", " cameraId: 7 should attached first!\n"}},
      {"nothing attached", {}, {}, false, {3}, -13, {" cameraId: 3 should attached first!\n"}},
      {"second packet unattached",
       {1},
       {},
       false,
       {1, 3},
       -13,
       {" cameraId: 3 should attached first!\n"}},
      {"camera being flushed",
       {-1},
       {5},
       false,
       {4, 5},
       -9,
       {" camera_id: 5 need flushed, don't put this camera!"}},
      {"other cameras while one flushes", {-1}, {5}, false, {4, 6}, 0, {}},
      {"all flushing",
       {-1},
       {},
       true,
       {4},
       -13,
       {"false == is_flush_all_",
        " all cameraid flushed,don't receive packet! total_recv_cnt_: 2 "
        "total_release_cnt_: 1\n"}},
      {"negative camera id", {-1}, {}, false, {2, -1}, -3, {" invalid camera_id: -1"}},
  };
  for (const PutCase& c : cases) {
    SCOPED_TRACE(c.what);
    CameraAdmission admission;
    std::set<int32_t> attached = c.attached;
    ASSERT_TRUE(admission.AttachCamera(&attached).ok());
    // An empty set asks for a hold on every camera, so a row without a flush must skip this call
    // instead of passing its empty set.
    if (!c.flushed.empty()) admission.BeginFlushHold(c.flushed);
    if (c.flush_all) admission.BeginFlushHold({});
    const Status status = admission.CheckPut(c.cameras, *accounting_);
    EXPECT_EQ(status.code(), c.code) << status;
    // Each search starts after the previous match, so the pieces must appear in the listed order
    // and cannot overlap.
    size_t from = 0;
    for (const std::string& piece : c.pieces) {
      const size_t at = status.message().find(piece, from);
      ASSERT_NE(at, std::string::npos) << piece << " in " << status.message();
      from = at + piece.size();
    }
  }
}

// Repeated attaches and detaches of absent cameras only warn; the call still succeeds and handles
// the other ids in the set.
TEST_F(CameraAdmissionTest, AttachTwiceWarnsAndDetachingAnAbsentCameraWarns) {
  qv_test::PipeLogCapture log;
  Attach({5});
  Attach({3, 5});
  std::set<int32_t> detach = {4, 5};
  EXPECT_TRUE(admission_.DeAttachCamera(&detach).ok());
  // Ids are handled in ascending set order: the second attach adds 3 before warning about 5, and
  // the detach warns about 4 before removing 5.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "  attach camera_id:  5\n", "  attach camera_id:  3\n",
                             "  camera_id:  5  already attched!\n\n",
                             "  Attache camera_id:  4  first\n\n", " DeAttch camera_id:  5\n"}));
  EXPECT_TRUE(admission_.CheckPut({3}, *accounting_).ok());
  EXPECT_EQ(admission_.CheckPut({5}, *accounting_).code(), -13);
}

TEST_F(CameraAdmissionTest, DetachingAllAfterTheWildcardAdmitsNoCamera) {
  Attach({-1});
  ASSERT_TRUE(admission_.CheckPut({2}, *accounting_).ok());
  qv_test::PipeLogCapture log;
  // A null set means every camera here, and it removes the wildcard too. AttachCamera, in
  // contrast, refuses null.
  EXPECT_TRUE(admission_.DeAttachCamera(nullptr).ok());
  EXPECT_EQ(log.Texts(), std::vector<std::string>{" DeAttch all camera_id\n"});
  EXPECT_EQ(admission_.CheckPut({2}, *accounting_).code(), -13);
  // Attaching after a full detach works again, now for the listed camera alone.
  Attach({2});
  EXPECT_TRUE(admission_.CheckPut({2}, *accounting_).ok());
}

enum class HoldStep { kBegin, kComplete, kFail };

struct HoldCase {
  const char* what;
  std::vector<std::pair<HoldStep, std::set<int32_t>>> steps;  // empty set: every camera
  std::set<int32_t> refused;                                  // of cameras 1, 2 and 3 afterwards
};

// Flush requests overlap: each one ends only its own refusal, and a failed
// one leaves its cameras refused until a later request of them completes.
TEST_F(CameraAdmissionTest, EachFlushHoldEndsOnlyItsOwnRefusal) {
  using S = HoldStep;
  // Holds are counted per camera. In the second row camera 1 is begun twice and ended once, so it
  // stays refused while camera 2 is free. A failed hold is not counted that way: after {3} fails,
  // one later completed request for {2, 3} clears it. Holds on all cameras are tracked apart from
  // those on listed ones, so ending {1} does not lift them.
  const HoldCase cases[] = {
      {"one camera, begun and completed", {{S::kBegin, {1}}, {S::kComplete, {1}}}, {}},
      {"the same camera twice, one ends",
       {{S::kBegin, {1}}, {S::kBegin, {1, 2}}, {S::kComplete, {1, 2}}},
       {1}},
      {"camera 1, then camera 2 ends first",
       {{S::kBegin, {1}}, {S::kBegin, {2}}, {S::kComplete, {2}}},
       {1}},
      {"all, then camera 1, all ends",
       {{S::kBegin, {}}, {S::kBegin, {1}}, {S::kComplete, {}}},
       {1}},
      {"camera 1, then all, camera 1 ends",
       {{S::kBegin, {1}}, {S::kBegin, {}}, {S::kComplete, {1}}},
       {1, 2, 3}},
      {"a failed request keeps its cameras refused", {{S::kBegin, {3}}, {S::kFail, {3}}}, {3}},
      {"a later request of them completes",
       {{S::kBegin, {3}}, {S::kFail, {3}}, {S::kBegin, {2, 3}}, {S::kComplete, {2, 3}}},
       {}},
      {"another camera's completion does not",
       {{S::kBegin, {3}}, {S::kFail, {3}}, {S::kBegin, {2}}, {S::kComplete, {2}}},
       {3}},
      {"a failed all-cameras request", {{S::kBegin, {}}, {S::kFail, {}}}, {1, 2, 3}},
      {"and a later one that completes",
       {{S::kBegin, {}}, {S::kFail, {}}, {S::kBegin, {}}, {S::kComplete, {}}},
       {}},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    CameraAdmission admission;
    // With the wildcard attached, a refusal below can come only from a hold.
    std::set<int32_t> all{-1};
    ASSERT_TRUE(admission.AttachCamera(&all).ok());
    for (const auto& step : c.steps) {
      if (step.first == S::kBegin) {
        admission.BeginFlushHold(step.second);
      } else {
        // The same set that began a hold must be passed to end it; the flag tells completion from
        // failure.
        admission.EndFlushHold(step.second, step.first == S::kComplete);
      }
    }
    std::set<int32_t> refused;
    for (int32_t camera : {1, 2, 3}) {
      if (!admission.CheckPut({camera}, *accounting_).ok()) refused.insert(camera);
    }
    EXPECT_EQ(refused, c.refused);
    // In this table all three cameras are refused only when an all-cameras hold remains, so the
    // count also gives the expected IsFlushAll.
    EXPECT_EQ(admission.IsFlushAll(), c.refused.size() == 3u);
  }
}

// A null set is an error when attaching and is reported by status.
TEST_F(CameraAdmissionTest, AttachWithoutASetIsRefused) {
  const Status status = admission_.AttachCamera(nullptr);
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find(") param"), std::string::npos) << status;
}

}  // namespace camera_admission_test
}  // namespace qvpipe
