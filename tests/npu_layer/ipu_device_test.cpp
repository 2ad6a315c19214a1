// The neural-processor device, its reference count, work size and firmware path,
// and the scaler device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CHardwareSingleton.h"
#include "CIpuDevInstance.h"
#include "platform_sim/sim_control.h"
#include "qv_test/soc_log_capture.h"
#include "sgm33x_device.h"

namespace {

namespace sim = platform_sim;
using qv_test::SocLogCapture;

// Every test here shares one process-wide reference count, so the fixture starts each at zero and
// brings the count back to zero afterwards. Without that, a reference left by one test would show
// up in the counts and open-device checks of the next.
class IpuDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a leaked reference is reported at
    // the start and not as a puzzling count later.
    ASSERT_EQ(CIpuDevInstance::ref_count(), 0);
    sim::reset();
  }
  // Several tests end with the device still open, so the loop drops as many references as remain.
  // It ends because each drop lowers the count, and it runs before the reset so that the close
  // happens while the simulated device still exists.
  void TearDown() override {
    while (CIpuDevInstance::ref_count() > 0) Sgm33x_Device_DeInit();
    sim::reset();
  }
};

TEST_F(IpuDevice, TwoTakesOneDropKeepItOpenAndTheSecondDropClosesOnce) {
  SocLogCapture capture;
  SgmDeviceInitRecord record{};
  ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  // Sgm33x_Device_Init took the first reference and this direct call takes the second, so the two
  // entry points must share one count.
  CIpuDevInstance* first = CIpuDevInstance::getInstance(&record);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CIpuDevInstance::ref_count(), 2);
  EXPECT_TRUE(CIpuDevInstance::initialized());
  EXPECT_EQ(Sgm33x_Device_DeInit(), 0);
  EXPECT_TRUE(sim::ipu_device_open()) << "one reference left";
  EXPECT_TRUE(CIpuDevInstance::initialized());
  EXPECT_EQ(Sgm33x_Device_DeInit(), 0);
  EXPECT_FALSE(sim::ipu_device_open());
  EXPECT_FALSE(CIpuDevInstance::initialized());
  EXPECT_EQ(CIpuDevInstance::ref_count(), 0);

  // The log shows the instance address, which is known only at run time, so the expected line is
  // formatted here. After the last drop, first serves as a number to print and is not
  // dereferenced.
  char get_line[64];
  std::snprintf(get_line, sizeof(get_line), "IPU Get CIpuDevInstance :%p\n\n",
                static_cast<void*>(first));
  char put_line[64];
  std::snprintf(put_line, sizeof(put_line), "IPU Put CIpuDevInstance :%p\n\n",
                static_cast<void*>(first));
  std::vector<std::string> counts;
  // Other information lines, such as the firmware path, share this level. rfind with position 0
  // tests for a prefix, which keeps just the lines starting with "IPU ".
  for (const auto& m : capture.Messages('I'))
    if (m.rfind("IPU ", 0) == 0) counts.push_back(m);
  // The order matters: one creation line, the counts 1, 2, 1, 0, then one release line. A second
  // creation or an early release would add or move a line.
  const std::vector<std::string> expected = {get_line,
                                             "IPU Init Ref Cnt:1\n\n",
                                             "IPU Init Ref Cnt:2\n\n",
                                             "IPU DeInit Ref Cnt:1\n\n",
                                             "IPU DeInit Ref Cnt:0\n\n",
                                             put_line};
  EXPECT_EQ(counts, expected);
}

TEST_F(IpuDevice, CountChangesWhateverThePrintLevel) {
  // Same sequence as above without a capture: the count must not depend on logging.
  SgmDeviceInitRecord record{};
  ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  Sgm33x_Device_DeInit();
  EXPECT_EQ(CIpuDevInstance::ref_count(), 1);
  Sgm33x_Device_DeInit();
  EXPECT_EQ(CIpuDevInstance::ref_count(), 0);
  // The count is already 0 and must stay there. At -1 the TearDown loop would stop at once and the
  // next SetUp would fail its check for 0.
  Sgm33x_Device_DeInit();
  EXPECT_EQ(CIpuDevInstance::ref_count(), 0) << "a drop without a reference";
}

TEST_F(IpuDevice, AttributesCarryTheWorkSize) {
  SgmDeviceInitRecord record{};
  ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  // The size sticks for the process and the environment can set it, so no fixed number is
  // expected, just a non-zero one that also arrives as the first attribute word.
  const uint32_t work = CIpuDevInstance::work_size();
  EXPECT_NE(work, 0u);
  EXPECT_EQ(sim::ipu_device_attr(), (std::vector<uint32_t>{work, 16, 2, 16}));
}

TEST_F(IpuDevice, FailedCreationIsReportedAndHoldsNoReference) {
  SocLogCapture capture;
  // This arms one failure for the next create call. Init must hand the driver's code back
  // unchanged and take no reference.
  sim::fail_next(sim::Call::kIpuCreateDevice, 0x203009);
  SgmDeviceInitRecord record{};
  EXPECT_EQ(Sgm33x_Device_Init(&record), 0x203009);
  EXPECT_EQ(CIpuDevInstance::ref_count(), 0);
  EXPECT_FALSE(CIpuDevInstance::initialized());
  // The log prints the code in decimal: 0x203009 appears as 2109449.
  EXPECT_TRUE(capture.Has('E', "((s32Ret) == (0)) err:" + std::to_string(0x203009) + "\n"));
  // The armed failure was used up by the first call, so this one opens the device. TearDown drops
  // the reference.
  EXPECT_EQ(Sgm33x_Device_Init(&record), 0) << "a later start tries again";
}

TEST_F(IpuDevice, FailedDestroyIsOnlyLogged) {
  SgmDeviceInitRecord record{};
  ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  // The capture starts after Init, so it holds the lines of the drop alone.
  SocLogCapture capture;
  sim::fail_next(sim::Call::kIpuDestroyDevice, 0x20300A);
  // The drop still returns 0 and the instance counts as closed, although the driver refused the
  // destroy call. The error line is the one trace of it.
  EXPECT_EQ(Sgm33x_Device_DeInit(), 0);
  EXPECT_FALSE(CIpuDevInstance::initialized());
  EXPECT_TRUE(capture.Has('E', "((s32Ret) == (0)) err:" + std::to_string(0x20300A) + "\n"));
}

class FirmwarePath : public IpuDevice {};

TEST_F(FirmwarePath, RecordPathWhenTheFileExists) {
  const std::string path = ::testing::TempDir() + "/fw_exists.bin";
  // An empty file is enough, since the simulated device reports the chosen path and the test looks
  // at nothing else.
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  SgmDeviceInitRecord record{};
  std::snprintf(record.firmware_path, sizeof(record.firmware_path), "%s", path.c_str());
  SocLogCapture capture;
  ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  EXPECT_EQ(sim::ipu_firmware_path(), path);
  EXPECT_TRUE(capture.Messages('W').empty());
  EXPECT_TRUE(capture.Has('I', "cFirmwarePath:" + path + " userSetPath:" + path + "\n"));
  std::remove(path.c_str());
}

TEST_F(FirmwarePath, DefaultWithWarningWhenEmptyOrMissing) {
  const char* env = std::getenv("SGMNN_FIRMWARE_PATH");
  // A non-empty switch replaces the built-in default path, so the expectations below would not
  // hold.
  if (env && *env) GTEST_SKIP() << "SGMNN_FIRMWARE_PATH is set";
  for (const char* user : {"", "/no/such/firmware.bin"}) {
    SgmDeviceInitRecord record{};
    std::snprintf(record.firmware_path, sizeof(record.firmware_path), "%s", user);
    SocLogCapture capture;
    ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
    EXPECT_EQ(sim::ipu_firmware_path(), "/config/dla/ipu_firmware.bin");
    EXPECT_TRUE(capture.Has(
        'W', "user not set firmware path! we user default path: /config/dla/ipu_firmware.bin\n"));
    // The line pairs the path in use with the caller's raw text, so an empty setting shows nothing
    // after "userSetPath:".
    EXPECT_TRUE(capture.Has('I', std::string("cFirmwarePath:/config/dla/ipu_firmware.bin "
                                             "userSetPath:") +
                                     user + "\n"));
    // Dropping to zero closes the device, so the next round creates it again and chooses its path
    // anew.
    Sgm33x_Device_DeInit();
  }
}

TEST_F(FirmwarePath, DefaultFollowsTheLiveSwitch) {
  const char* old = std::getenv("SGMNN_FIRMWARE_PATH");
  // setenv may invalidate the text behind old, so it is copied first. Later old is used just to
  // tell whether the variable existed.
  const std::string saved = old ? old : "";
  setenv("SGMNN_FIRMWARE_PATH", "/opt/ipu/fw.bin", 1);
  SgmDeviceInitRecord record{};
  ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  EXPECT_EQ(sim::ipu_firmware_path(), "/opt/ipu/fw.bin");
  // Restoring matters because later tests in this process read the same variable. One that was
  // unset must become unset again, not empty.
  if (old)
    setenv("SGMNN_FIRMWARE_PATH", saved.c_str(), 1);
  else
    unsetenv("SGMNN_FIRMWARE_PATH");
}

// The work size sticks for the process: each request runs in a ctest entry of its
// own (npu_layer_env_runtime_*), which sets QV_TEST_RUNTIME_REQUEST.
TEST(IpuRuntimeSize, FirstRequestFollowsTheRulesAndSticks) {
  const char* request = std::getenv("QV_TEST_RUNTIME_REQUEST");
  if (!request) GTEST_SKIP() << "runs in ctest entries npu_layer_env_runtime_*";
  struct Case {
    const char* request;
    uint32_t expected;
  };
  // Requests from 1 to 104857599 are taken as they are. 0 and anything from 104857600 (100 MiB) up
  // fall back to 20971520 (20 MiB).
  static const Case kCases[] = {{"0", 20971520},         {"1", 1},
                                {"52428800", 52428800},  {"104857599", 104857599},
                                {"104857600", 20971520}, {"4294967295", 20971520}};
  const char* env = std::getenv("SGMNN_IPU_BUFFER_SIZE");
  uint32_t expected = 0;
  // A request missing from the table leaves expected at 0, which the assertion below reports
  // unless the switch supplies a value.
  for (const auto& c : kCases)
    if (std::string(c.request) == request) expected = c.expected;
  if (env) expected = static_cast<uint32_t>(std::atoi(env));  // the switch wins
  ASSERT_NE(expected, 0u) << "no expectation for " << request;
  const char* level = std::getenv("SGMNN_PRINT_LEVEL");
  const bool verbose = level && std::string(level) == "5";
  SocLogCapture capture;
  const uint32_t requested = static_cast<uint32_t>(std::strtoul(request, nullptr, 10));
  EXPECT_EQ(CIpuDevInstance::get_max_runtime_size(requested), expected);
  // The second request differs, so evaluating it afresh would show. 4294967295 + 4096 wraps to
  // 4095, a size in range, yet the answer must remain 20971520.
  EXPECT_EQ(CIpuDevInstance::get_max_runtime_size(requested + 4096), expected) << "sticks";
  if (verbose) {
    // The wording tells three sources apart: the environment, an accepted request and the
    // fallback. Request 0 gives 20971520, which differs from the request, so it gets the fallback
    // text.
    const std::string line =
        env ? "use env cfg, runtime size: " + std::to_string(expected) + "\n"
        : expected == requested
            ? "use spec cfg, runtime size: " + std::to_string(expected) + ".\n"
            : "use spec cfg invaild, runtime size user default: " + std::to_string(expected) +
                  ".\n";
    // Comparing the whole list also shows that the second call logs nothing at this level.
    EXPECT_EQ(capture.Messages('D'), std::vector<std::string>{line});
  }
}

// The scaler object lives for the process: these tests run in ctest entries of
// their own (npu_layer_env_scaler_*), which set QV_FRESH_PROCESS.
#define NEEDS_FRESH_PROCESS() \
  if (!std::getenv("QV_FRESH_PROCESS")) GTEST_SKIP() << "runs in a ctest entry of its own"

TEST(HardwareSingleton, OpensScalerDeviceThreeOnce) {
  NEEDS_FRESH_PROCESS();
  sim::reset();
  SocLogCapture capture;
  // The process must be fresh: had an earlier test made the object, the creation count would stay
  // 0 after the reset.
  CHardwareSingleton* first = CHardwareSingleton::getInstance();
  CHardwareSingleton* second = CHardwareSingleton::getInstance();
  EXPECT_EQ(first, second);
  EXPECT_EQ(sim::scl_create_count(), 1u);
  EXPECT_EQ(sim::scl_device_attr(), (std::vector<uint32_t>{0x20, 0, 0, 0}));
  EXPECT_EQ(first->create_result(), 0);
  EXPECT_TRUE(capture.Has('I', "Sgm35x MI_SCL_CreateDevice success!\n"));
}

TEST(HardwareSingleton, FailedOpenStillCountsAsCreated) {
  NEEDS_FRESH_PROCESS();
  sim::reset();
  SocLogCapture capture;
  sim::fail_next(sim::Call::kSclCreateDevice, 0x213ABC);
  CHardwareSingleton* scaler = CHardwareSingleton::getInstance();
  ASSERT_NE(scaler, nullptr);
  EXPECT_EQ(scaler->create_result(), 0x213ABC);
  // The line carries the low 12 bits of the code in hex, so 0x213ABC appears as abc.
  EXPECT_TRUE(capture.Has('E', "call sgm35x MI_SCL_CreateDevice faild! s32Ret:abc\n"));
  EXPECT_EQ(CHardwareSingleton::getInstance(), scaler) << "no retry";
  // The armed failure was used up by the first call, so a retry would have succeeded and raised
  // this count to 1.
  EXPECT_EQ(sim::scl_create_count(), 0u);
}

TEST(HardwareSingletonDeathTest, ClosedAtProcessExit) {
  NEEDS_FRESH_PROCESS();
  sim::reset();
  // The statement runs in a child process, and its log is sent to stderr because that is where the
  // expected text is searched. std::exit runs static destructors, which close the device. Exit
  // code 3 would mean it was not open.
  EXPECT_EXIT(
      {
        SGMNN_SetPrintSink(&qv_test::SocPrintToStderr, nullptr);
        CHardwareSingleton::getInstance();
        std::exit(sim::scl_device_open() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "delete CHardwareSingleton instance!!!");
  // The failure is armed after creation, so it meets the destroy call at exit. The exit code stays
  // 0, and the code 77 is printed in decimal, unlike the hex of the create line.
  EXPECT_EXIT(
      {
        SGMNN_SetPrintSink(&qv_test::SocPrintToStderr, nullptr);
        CHardwareSingleton::getInstance();
        sim::fail_next(sim::Call::kSclDestroyDevice, 77);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "call sgm35x MI_SCL_DestroyDevice faild! s32Ret:77");
}

}  // namespace
