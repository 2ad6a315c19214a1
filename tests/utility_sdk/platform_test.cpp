#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform_sim/sim_control.h"
#include "qv_test/soc_log_capture.h"
#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk_platform.h"
#include "sdk_fixture.h"
#include "sgm33x_mem.h"

namespace {

using qv_test::TempDir;
using qv_test::UtilityLogCapture;

class PlatformTest : public qvivs_sdk_test::SdkTest {
 protected:
  void SetUp() override {
    platform_sim::reset();
    SdkTest::SetUp();
    // The SDK's own memory handles may hold device-memory references.
    base_refs_ = platform_sim::sys_init_refs();
  }
  void TearDown() override {
    // Whatever a test left started is stopped, so the next one starts afresh.
    while (QVIVS_SDK_PlatformDeinit() == 0) {
    }
    SdkTest::TearDown();
    platform_sim::reset();
  }

  std::string WriteCfg(const std::string& text) { return dir_.Write("plat.ini", text); }

  // Device-memory references beyond those the SDK holds.
  int PlatformRefs() const { return platform_sim::sys_init_refs() - base_refs_; }

  TempDir dir_;
  int base_refs_ = 0;
};

TEST_F(PlatformTest, FirstStartOpensTheDeviceLaterStartsOnlyCount) {
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  EXPECT_TRUE(platform_sim::ipu_device_open());
  EXPECT_EQ(PlatformRefs(), 1);

  // A second device creation would fail now: the later start must not try.
  platform_sim::fail_next(platform_sim::Call::kIpuCreateDevice, 0x1234);
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_PlatformInit):Module plat refCnt:2\n"))
      << log.Text();
  EXPECT_EQ(PlatformRefs(), 1);

  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_PlatformDeinit|%d): pModule->refCnt:1\n"));
  EXPECT_TRUE(platform_sim::ipu_device_open());
  EXPECT_FALSE(log.Has("Deinited"));

  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), 0);
  EXPECT_FALSE(platform_sim::ipu_device_open());
  EXPECT_EQ(PlatformRefs(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (platDeInit):pModule->refCnt:0\n")) << log.Text();
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_PlatformDeinit):Module plat Deinited!\n"));
}

TEST_F(PlatformTest, WithoutFileTheDeviceGetsNoWorkSizeAndNoPath) {
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] WARN  (platInit|%d): sgm ipu init buffersize: 0\n"))
      << log.Text();
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] WARN  (platInit|%d): sgm ipu firmware path: \n"));
  EXPECT_FALSE(log.Has("cfgFile:"));
}

TEST_F(PlatformTest, ConfigFileReachesTheDevice) {
  UtilityLogCapture log;
  qv_test::SocLogCapture soc_log;
  std::string fw = dir_.Write("fw.bin", "firmware");
  std::string cfg = WriteCfg("[SGM]\nWork_Size = 0x100000\nfirmware_path = " + fw + "\n");
  ASSERT_EQ(QVIVS_SDK_PlatformInit(cfg.c_str()), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (platInit|%d): sgm ipu init buffersize: 1048576\n"))
      << log.Text();
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (platInit|%d): sgm ipu firmware path: " + fw + "\n"));
  // The device start reports the size it was handed (the size it uses may be
  // adjusted by the SoC layer).
  EXPECT_TRUE(soc_log.HasPart('I', "userSet:1048576\n")) << soc_log.Text();
  EXPECT_EQ(platform_sim::ipu_firmware_path(), fw);
}

TEST_F(PlatformTest, OnlyTheFirstStartReadsItsFile) {
  std::string cfg = WriteCfg("[sgm]\nwork_size = 1024\n");
  ASSERT_EQ(QVIVS_SDK_PlatformInit(cfg.c_str()), 0);
  UtilityLogCapture log;
  std::string other = dir_.path() + "/absent.ini";
  EXPECT_EQ(QVIVS_SDK_PlatformInit(other.c_str()), 0);
  EXPECT_FALSE(log.Has("cfgFile:")) << log.Text();
  EXPECT_FALSE(log.Has("Can't load"));
}

TEST_F(PlatformTest, StopWithoutReference) {
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), -1);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] WARN  (QVIVS_SDK_PlatformDeinit|%d): invalid refCnt:0\n"))
      << log.Text();
  // After a full stop, too.
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  ASSERT_EQ(QVIVS_SDK_PlatformDeinit(), 0);
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), -1);
}

TEST_F(PlatformTest, FailedDeviceMemoryStartIsOnlyLogged) {
  UtilityLogCapture log;
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x2222);
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  EXPECT_TRUE(
      log.HasLineLike("[qvivs_utils] ERROR  (platInit|%d): Sgm33x_Mem_Init Faided!!! ErrorNo:%d\n"))
      << log.Text();
  EXPECT_TRUE(platform_sim::ipu_device_open());
  // Another user of the device memory holds its own reference; the stop
  // must not drop a reference the failed start never took.
  ASSERT_EQ(Sgm33x_Mem_Init(), 0);
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), 0);
  EXPECT_EQ(PlatformRefs(), 1);
  EXPECT_FALSE(log.Has("Sgm33x_Mem_DeInit Faided"));
  EXPECT_EQ(Sgm33x_Mem_DeInit(), 0);
}

TEST_F(PlatformTest, StopFailuresAreLoggedAndTheStopCompletes) {
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  UtilityLogCapture log;
  platform_sim::fail_next(platform_sim::Call::kSysExit, 0x3333);
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), 0);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (platDeInit|%d): Sgm33x_Mem_DeInit Faided!!! ErrorNo:%d\n"))
      << log.Text();
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_PlatformDeinit):Module plat Deinited!\n"));
  EXPECT_FALSE(platform_sim::ipu_device_open());
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), -1);
  // The platform starts again from scratch.
  platform_sim::reset();
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  EXPECT_TRUE(platform_sim::ipu_device_open());
}

// A failed first start leaves nothing behind: no device memory reference, no
// configuration handle (the SDK's stop in TearDown would report its mutex
// as a leak), and the next start reads its own file.
TEST_F(PlatformTest, FailedDeviceStartIsUndone) {
  UtilityLogCapture log;
  std::string cfg = WriteCfg("[sgm]\nwork_size = 2048\n");
  platform_sim::fail_next(platform_sim::Call::kIpuCreateDevice, 0x4444);
  EXPECT_NE(QVIVS_SDK_PlatformInit(cfg.c_str()), 0);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (platInit|%d): Sgm33x_Device_Init Faided!!! ErrorNo:%d\n"))
      << log.Text();
  EXPECT_FALSE(platform_sim::ipu_device_open());
  EXPECT_EQ(PlatformRefs(), 0);
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), -1);

  std::string second = dir_.Write("second.ini", "[sgm]\nwork_size = 4096\n");
  qv_test::SocLogCapture soc_log;
  ASSERT_EQ(QVIVS_SDK_PlatformInit(second.c_str()), 0);
  EXPECT_TRUE(soc_log.HasPart('I', "userSet:4096\n")) << soc_log.Text();
}

TEST_F(PlatformTest, UnloadableFileFailsTheStart) {
  UtilityLogCapture log;
  std::string cfg = WriteCfg("[sgm]\nnot a key line\n");
  EXPECT_EQ(QVIVS_SDK_PlatformInit(cfg.c_str()), -1);
  EXPECT_TRUE(log.Has("Can't load cfgFile:" + cfg));
  EXPECT_EQ(PlatformRefs(), 0);
  EXPECT_FALSE(platform_sim::ipu_device_open());
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  EXPECT_TRUE(platform_sim::ipu_device_open());
}

struct RaceCase {
  const char* name;
  bool held;  // a reference held across the race
};

class PlatformRace : public PlatformTest, public ::testing::WithParamInterface<RaceCase> {};

// Starts and stops from several threads keep one count: the device opens and
// closes in step with it and ends closed. Without a held reference, starts
// race the last stop (which destroys the platform's count mutex).
TEST_P(PlatformRace, ConcurrentStartsAndStopsKeepTheCount) {
  const bool held = GetParam().held;
  if (held) {
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if (QVIVS_SDK_PlatformInit(nullptr) != 0) failures.fetch_add(1);
        if (QVIVS_SDK_PlatformDeinit() != 0) failures.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(platform_sim::ipu_device_open(), held);
  if (held) {
    EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), 0);
  }
  EXPECT_FALSE(platform_sim::ipu_device_open());
  EXPECT_EQ(PlatformRefs(), 0);
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformRace,
                         ::testing::Values(RaceCase{"HeldAcrossTheRace", true},
                                           RaceCase{"RacingTheLastStop", false}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           return info.param.name;
                         });

// More stops than references, racing: exactly the held references succeed
// and the count never goes below zero.
TEST_F(PlatformTest, RacingStopsNeverDropBelowZero) {
  constexpr int kHeld = 3;
  constexpr int kStops = 8;
  for (int i = 0; i < kHeld; ++i) ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  std::atomic<int> succeeded{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kStops; ++t) {
    threads.emplace_back([&] {
      if (QVIVS_SDK_PlatformDeinit() == 0)
        succeeded.fetch_add(1);
      else
        refused.fetch_add(1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(succeeded.load(), kHeld);
  EXPECT_EQ(refused.load(), kStops - kHeld);
  EXPECT_FALSE(platform_sim::ipu_device_open());
  // A fresh start after the race begins at count 1.
  ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), 0);
  EXPECT_EQ(QVIVS_SDK_PlatformDeinit(), -1);
}

}  // namespace
