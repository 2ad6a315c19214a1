// Run-time commands of "od_filter" operators.
#include <array>
#include <cstdint>
#include <cstring>

#include "records/qvpipe_depend_version.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::RecordingSubfunc;

// Differs from every byte of the expected answer, so untouched bytes can be told from written
// ones.
constexpr uint8_t kFill = 0x5A;

TEST_F(SubfuncTest, VersionCommandWritesItsEightBytesWithAndWithoutHandle) {
  // The most talkative level, so the empty log checked below means the command is really silent.
  SetLevel(ALG_LOG_VERBOSE);
  void* made = Create(2);
  ASSERT_NE(made, nullptr);
  log_.Clear();
  // The cast gives both list elements the type void*, without which the loop's list type could not
  // be deduced.
  for (void* handle : {static_cast<void*>(nullptr), made}) {
    std::array<uint8_t, sizeof(qvpipe_depend_version_tag)> record;
    record.fill(kFill);
    EXPECT_EQ(ocr_func_control(handle, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, record.data()), 0);
    // The answer occupies bytes 8 to 15 of the record; the loop below requires all others to keep
    // their filling.
    const uint8_t answer[8] = {0x0A, 0, 0, 0, 0, 0, 0x02, 0x07};
    EXPECT_EQ(std::memcmp(record.data() + 8, answer, sizeof(answer)), 0);
    for (size_t i = 0; i < record.size(); ++i) {
      if (i < 8 || i >= 16) {
        EXPECT_EQ(record[i], kFill) << i;
      }
    }
  }
  EXPECT_TRUE(Lines().empty());
  // The version is answered without passing the command on to the sub-function.
  EXPECT_TRUE(RecordingSubfunc::Snapshot().controls.empty());
  EXPECT_EQ(ocr_func_destroy(made), 0);
}

TEST_F(SubfuncTest, VersionCommandWithoutRecordFails) {
  void* made = Create(2);
  ASSERT_NE(made, nullptr);
  for (void* handle : {static_cast<void*>(nullptr), made}) {
    // Cleared on each pass, so that exactly one error line is expected per call.
    log_.Clear();
    EXPECT_EQ(ocr_func_control(handle, QVPIPE_CMD_COMM_GET_DEPEND_VERSION, nullptr), -1);
    EXPECT_EQ(Lines(), std::vector<LogLine>(
                           {{"Error", "QVPIPE_CMD_COMM_GET_DEPEND_VERSION param is null!\n"}}));
  }
  EXPECT_TRUE(RecordingSubfunc::Snapshot().controls.empty());
  EXPECT_EQ(ocr_func_destroy(made), 0);
}

TEST_F(SubfuncTest, OtherCommandsReachTheSubfuncAndReturnItsResult) {
  // An unusual value, so a result of 7 can only have come from the scripted sub-function.
  RecordingSubfunc::Script().control_result = 7;
  void* made = Create(2);
  ASSERT_NE(made, nullptr);
  int param = 0;
  EXPECT_EQ(ocr_func_control(made, 4008, &param), 7);
  EXPECT_EQ(ocr_func_control(made, 4, nullptr), 7);
  // The command number and the pointer arrive unchanged, a null pointer included.
  EXPECT_EQ(RecordingSubfunc::Snapshot().controls,
            (std::vector<std::pair<int, void*>>{{4008, &param}, {4, nullptr}}));
  EXPECT_EQ(ocr_func_destroy(made), 0);
}

TEST_F(SubfuncTest, OtherCommandsWithoutHandleAreAnsweredWithAWarning) {
  SetLevel(ALG_LOG_WARNING);
  int param = 0;
  // A missing handle still counts as success here; only the warning tells the caller that nothing
  // was done.
  EXPECT_EQ(ocr_func_control(nullptr, 4008, &param), 0);
  EXPECT_EQ(Lines(), std::vector<LogLine>({{"Warning", "ocr_func control not implemented.\n"}}));
}

}  // namespace
}  // namespace subfunc_test
