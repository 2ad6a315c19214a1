// The whole start and stop sequence of the SDK, as one ordered trace.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "sdk_sequence_trace.h"

namespace {

// Collects the step texts the SDK reports through its trace hook and compares them with two fixed
// lists, one for a full start and one for a full stop. The fixture installs Record as the hook, so
// an Init or DeInit call fills g_steps, and TakeSteps hands the list over and empties it for the
// next phase. The mutex guards the list on both sides. The test needs the SDK to be stopped when
// it begins, because only the first start runs the steps.
std::mutex g_mu;
std::vector<std::string> g_steps;

void Record(const char* step) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Stored as a std::string, so the text is copied and need not outlive the hook call.
  g_steps.push_back(step);
}

std::vector<std::string> TakeSteps() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<std::string> steps;
  // The swap leaves g_steps empty, so each call returns only the steps recorded since the one
  // before.
  steps.swap(g_steps);
  return steps;
}

class SdkSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops steps left from earlier before the hook is set.
    TakeSteps();
    qvivs_sdk::SetSequenceTrace(Record);
  }
  void TearDown() override { qvivs_sdk::SetSequenceTrace(nullptr); }
};

// Compared as a whole vector, so a missing, extra or swapped step fails the test.
const std::vector<std::string> kStart = {
    "QVIVS_SDK_Osa_Init()",
    "QVIVS_SDK_Utils_Mem_Init()",
    "QVIVS_SDK_Osa_MutexInit()",
    "QVIVS_SDK_Osa_MsgQInit()",
    "QVIVS_SDK_Osa_MbxInit()",
    "QVIVS_SDK_Osa_SemInit()",
    "QVIVS_SDK_Osa_ThrInit()",
    "QVIVS_SDK_Osa_TskInit()",
    "QVIVS_SDK_Osa_QueInit()",
    "QVIVS_SDK_Osa_QuePriInit()",
    "QVIVS_SDK_Osa_TimeInit()",
    "QVIVS_SDK_Utils_Init()",
    "QVIVS_SDK_Utils_LogInit()",
    "QVIVS_SDK_Utils_BitBufInit()",
    "QVIVS_SDK_Utils_ThrPoolInit()",
    "QVIVS_SDK_Utils_RbTreeInit()",
    "QVIVS_SDK_Utils_ConsoleInit()",
    "QVIVS_SDK_Utils_Vpp_Init()",
    "QVIVS_SDK_Utils_RingBuffer_Init()",
    "QVIVS_SDK_Utils_Vio_Init()",
    "QVIVS_SDK_Utils_Arena_Init()",
    "QVIVS_SDK_Utils_ArenaPool_Init()",
    "core_cmdmap",
    "core_mutex",
    "QVIVS_SDK_DebugCmdInit()",
    "QVIVS_SDK_Utils_Mem_Postinit()",
};

// Not the mirror image of kStart: the log stops between RingBuffer and Vio, and the console has no
// stop step.
const std::vector<std::string> kStop = {
    "QVIVS_SDK_Utils_Mem_PreDeinit()",
    "QVIVS_SDK_DebugCmdUnInit()",
    "QVIVS_SDK_Osa_MutexDelete(pModule->lock)",
    "QVIVS_SDK_Utils_DeInit()",
    "QVIVS_SDK_Utils_BitBufDeInit()",
    "QVIVS_SDK_Utils_ThrPoolDeInit()",
    "QVIVS_SDK_Utils_RbTreeDeInit()",
    "QVIVS_SDK_Utils_VppDeInit()",
    "QVIVS_SDK_Utils_RingBufferDeInit()",
    "QVIVS_SDK_Utils_LogDeInit()",
    "QVIVS_SDK_Utils_VioDeInit()",
    "QVIVS_SDK_Utils_Arena_DeInit()",
    "QVIVS_SDK_Utils_ArenaPool_DeInit()",
    "QVIVS_SDK_Osa_DeInit()",
    "QVIVS_SDK_Osa_ThrDeInit()",
    "QVIVS_SDK_Osa_TskDeInit()",
    "QVIVS_SDK_Osa_SemDeInit()",
    "QVIVS_SDK_Osa_QueDeInit()",
    "QVIVS_SDK_Osa_QuePriDeInit()",
    "QVIVS_SDK_Osa_MsgQDeInit()",
    "QVIVS_SDK_Osa_MbxDeInit()",
    "QVIVS_SDK_Osa_TimeDeInit()",
    "QVIVS_SDK_Osa_MutexDeInit()",
    "QVIVS_SDK_Utils_Mem_DeInit()",
};

TEST_F(SdkSequence, FirstStartAndLastStopRunEveryStepInOrder) {
  qv_test::UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  EXPECT_EQ(TakeSteps(), kStart);
  // The thirteen core commands, registered in their order.
  std::vector<std::string> registered;
  for (const auto& text : log.Texts()) {
    size_t at = text.find("): Reg debug cmd:");
    if (at == std::string::npos) continue;
    size_t name = at + std::string("): Reg debug cmd:").size();
    // Takes the text between the marker and the arrow: "): Reg debug cmd:que -->" gives "que".
    registered.push_back(text.substr(name, text.find(" -->") - name));
  }
  EXPECT_EQ(registered, (std::vector<std::string>{"thread", "que", "msgq", "mutex", "mem",
                                                  "threadpool", "arena", "arenapool", "membt",
                                                  "sys", "loglevel", "maps", "help"}));
  // A later reference runs no step; neither does dropping it.
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  // Covers both calls above, the second start and the first stop.
  EXPECT_TRUE(TakeSteps().empty());
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_EQ(TakeSteps(), kStop);
  // A new start runs the whole sequence again.
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  EXPECT_EQ(TakeSteps(), kStart);
  ASSERT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_EQ(TakeSteps(), kStop);
}

}  // namespace
