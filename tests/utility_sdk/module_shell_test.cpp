// The module shell every utility-SDK module plugs into.
#include <gtest/gtest.h>

#include "qv_test/utility_log_capture.h"
#include "sdk_fixture.h"
#include "sdk_module_shell.h"

namespace {

using qv_test::UtilityLogCapture;
using qvivs_sdk::ModuleObjectLink;
using qvivs_sdk::ModuleShell;

class ModuleShellTest : public qvivs_sdk_test::SdkTest {};

// Follows the reference count 1, 2, 1, 0 and then one stop too many. The first start and the last
// stop do the real work and log it; those in between just move the count.
TEST_F(ModuleShellTest, FirstStartCreatesTheLockLaterStartsCount) {
  ModuleShell shell({"Probe", "QVIVS_SDK_Utils_ProbePrintObjName"});
  UtilityLogCapture log;
  ASSERT_EQ(shell.Start("ProbeInit"), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (ProbeInit):Moduel inited!\n"));
  EXPECT_TRUE(shell.IsStarted());

  // The lock is a listed, counting mutex named after the module's word.
  log.Clear();
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  // With a null handle the command lists the existing mutexes, so the shell's lock can be found by
  // its name without access to the handle: "Module_" plus the shell's word.
  QVIVS_SDK_Osa_MutexDebug(nullptr, &prm);
  EXPECT_TRUE(log.Has("|Module_Probe"));

  log.Clear();
  ASSERT_EQ(shell.Start("ProbeInit"), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (ProbeInit):Module refCnt:2\n"));
  EXPECT_EQ(shell.Stop("ProbeDeInit"), 0);
  // In these patterns %d stands for a number, so the check does not depend on source positions.
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] WARN  (ProbeDeInit|%d): pModule->refCnt:1\n"));
  EXPECT_TRUE(shell.IsStarted());

  log.Clear();
  EXPECT_EQ(shell.Stop("ProbeDeInit"), 0);
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{"[qvivs_utils] (ProbeDeInit):pModule->refCnt:0\n",
                                      "[qvivs_utils] (ProbeDeInit):Module Deinited!\n"}));
  EXPECT_FALSE(shell.IsStarted());

  log.Clear();
  // A stop at count 0 logs a warning but still returns 0, and the count does not go negative.
  EXPECT_EQ(shell.Stop("ProbeDeInit"), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] WARN  (ProbeDeInit|%d): invalid refCnt:0\n"));
}

TEST_F(ModuleShellTest, StopIsRefusedWhileObjectsRemainAndListsThem) {
  ModuleShell shell({"Probe", "QVIVS_SDK_Utils_ProbePrintObjName"});
  ASSERT_EQ(shell.Start("ProbeInit"), 0);
  // The links belong to the caller and are registered by address, so they must outlive their time
  // in the list.
  ModuleObjectLink first;
  first.name = "first_obj";
  ModuleObjectLink second;
  second.name = "second_obj";
  // Link returns the number of objects that were there before: 0 for the first, 1 for the second.
  EXPECT_EQ(shell.Link(&first), 0);
  EXPECT_EQ(shell.Link(&second), 1);
  EXPECT_EQ(shell.ObjectCount(), 2);

  UtilityLogCapture log;
  EXPECT_EQ(shell.Stop("ProbeDeInit"), -1);
  auto texts = log.Texts();
  // One error record, then one warning for each remaining object in the order of linking.
  ASSERT_EQ(texts.size(), 3u) << log.Text();
  EXPECT_TRUE(UtilityLogCapture::MatchesLike(
      texts[0], "[qvivs_utils] ERROR  (ProbeDeInit|%d):  res leak,pls check...\n"));
  EXPECT_TRUE(UtilityLogCapture::MatchesLike(
      texts[1],
      "[qvivs_utils] WARN  (QVIVS_SDK_Utils_ProbePrintObjName|%d):  obj name:first_obj\n"));
  EXPECT_TRUE(UtilityLogCapture::MatchesLike(
      texts[2],
      "[qvivs_utils] WARN  (QVIVS_SDK_Utils_ProbePrintObjName|%d):  obj name:second_obj\n"));
  EXPECT_TRUE(shell.IsStarted());

  // Objects still link and unlink; once empty, a new reference can stop.
  shell.Unlink(&first);
  shell.Unlink(&second);
  // The refused stop has already used up its reference. This start brings the count from 0 to 1,
  // so a single stop ends the module; had the reference been kept, that stop would have gone from
  // 2 to 1 without the "Deinited" record.
  ASSERT_EQ(shell.Start("ProbeInit"), 0);
  log.Clear();
  EXPECT_EQ(shell.Stop("ProbeDeInit"), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (ProbeDeInit):Module Deinited!\n"));
}

TEST_F(ModuleShellTest, ModulesGiveTheirOwnLeakTextAndLockName) {
  // Overrides the leak text and the lock's name. The text begins with a blank of its own, which is
  // why the logged record shows two blanks after the colon.
  ModuleShell shell({"Pool", "QVIVS_SDK_Utils_PoolPrintObjName",
                     " Thread pool leak, pls check...\n", false, "Pool_Lock"});
  ASSERT_EQ(shell.Start("PoolInit"), 0);
  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  QVIVS_SDK_Osa_MutexDebug(nullptr, &prm);
  // The blank after the name makes this a match of the complete name, since the listing pads names
  // on the right.
  EXPECT_TRUE(log.Has("|Pool_Lock "));

  ModuleObjectLink obj;
  obj.name = "pool0";
  shell.Link(&obj);
  log.Clear();
  EXPECT_EQ(shell.Stop("PoolDeInit"), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (PoolDeInit|%d):  Thread pool leak, pls check...\n"));
  shell.Unlink(&obj);
  ASSERT_EQ(shell.Start("PoolInit"), 0);
  EXPECT_EQ(shell.Stop("PoolDeInit"), 0);
}

TEST_F(ModuleShellTest, FailedOwnStartUndoesTheStart) {
  ModuleShell shell({"Probe", "QVIVS_SDK_Utils_ProbePrintObjName"});
  // The callback's own result comes back unchanged, so a caller can tell it from the shell's -1.
  // The count taken for this start is given back.
  EXPECT_EQ(shell.Start("ProbeInit", [] { return -7; }), -7);
  EXPECT_FALSE(shell.IsStarted());
  EXPECT_FALSE(shell.CheckStarted("ProbeCreate", 1));
  // The lock was deleted with it: the mutex module can stop at the end.
}

TEST_F(ModuleShellTest, OwnStopRunsOnceAndOwnStartAgainAfterARefusedStop) {
  ModuleShell shell({"Probe", "QVIVS_SDK_Utils_ProbePrintObjName"});
  int starts = 0;
  int stops = 0;
  // The comma expression counts the call and then returns 0, which means success.
  ASSERT_EQ(shell.Start("ProbeInit", [&] { return ++starts, 0; }), 0);
  ModuleObjectLink obj;
  obj.name = "left";
  shell.Link(&obj);
  // The own stop step runs although the stop is then refused for the linked object, so whatever it
  // released is gone while the module still counts as started.
  EXPECT_EQ(shell.Stop("ProbeDeInit", [&] { return ++stops, 0; }), -1);
  EXPECT_EQ(stops, 1);
  // The next reference brings back what the refused stop had undone.
  ASSERT_EQ(shell.Start("ProbeInit", [&] { return ++starts, 0; }), 0);
  EXPECT_EQ(starts, 2);
  shell.Unlink(&obj);
  EXPECT_EQ(shell.Stop("ProbeDeInit", [&] { return ++stops, 0; }), 0);
  // One more run for the stop that succeeds: two starts and two stops balance.
  EXPECT_EQ(stops, 2);
}

TEST_F(ModuleShellTest, CheckStartedWritesTheUseBeforeInitRecords) {
  ModuleShell shell({"Probe", "QVIVS_SDK_Utils_ProbePrintObjName"});
  UtilityLogCapture log;
  // The function name and line number are given by the caller and appear in both records as
  // passed. The assert record does not end the process; the caller gets false and has to give up
  // by itself.
  EXPECT_FALSE(shell.CheckStarted("ProbeCreate", 42));
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             "[qvivs_utils] WARN  (ProbeCreate|42):  Call QVIVS_SDK_Init First And "
                             "QVIVS_SDK_Deinit when destroy!!\n",
                             "[qvivs_utils] ASSERT (ProbeCreate|42)\r\n"}));
}

}  // namespace
