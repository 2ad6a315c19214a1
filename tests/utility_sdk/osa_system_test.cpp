// System information, CPU affinity, directories and the two listings.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "qv_test/platform.h"
#include "qv_test/temp_dir.h"
#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "sdk_fixture.h"

namespace {

using qv_test::UtilityLogCapture;

// The last "model name" value (or the vendor when it is short), as a reader
// of /proc/cpuinfo would take it.
std::string ReferenceCpuName() {
  // Each processor's entry overwrites name, so the last one wins. The vendor line has to precede
  // the model line of the same entry, as its value is used there.
  std::ifstream in("/proc/cpuinfo");
  std::string line, vendor, name;
  while (std::getline(in, line)) {
    // The value starts after the nine letters of the key, a tab, a colon and a space, which makes
    // offset 12. "model name" is one letter longer, hence 13 below.
    if (line.rfind("vendor_id", 0) == 0 && line.size() >= 12) vendor = line.substr(12);
    if (line.rfind("model name", 0) == 0) {
      std::string value = line.size() >= 13 ? line.substr(13) : "";
      // A model name of eight characters or fewer gives way to the vendor; one of nine is kept.
      name = value.size() < 9 ? vendor : value;
    }
  }
  return name;
}

int ReferenceSpeed() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Takes the first match, unlike the name above, and atoi stops at the decimal point:
    // "2400.123" becomes 2400. A system without this line gives 0.
    if (line.rfind("cpu MHz", 0) == 0) return std::atoi(line.substr(line.find(':') + 1).c_str());
  }
  return 0;
}

TEST(OsaSystem, CpuFactsComeFromTheSystem) {
  EXPECT_EQ(QVIVS_SDK_Osa_System_GetCpuNum(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  char name[256] = {0};
  ASSERT_EQ(QVIVS_SDK_Osa_System_GetCpuName(name), 0);
  EXPECT_EQ(std::string(name), ReferenceCpuName());
  EXPECT_EQ(QVIVS_SDK_Osa_System_GetCpuName(nullptr), -1);
  // Starts at -1 so that a speed of 0, which is valid where the system reports none, differs from
  // a value that was never written.
  int mhz = -1;
  ASSERT_EQ(QVIVS_SDK_Osa_System_GetCpuSpeed(&mhz), 0);
  EXPECT_EQ(mhz, ReferenceSpeed());
  char program[257] = {0};
  ASSERT_EQ(QVIVS_SDK_Osa_System_GetProgramName(program), 0);
  // This is the name of the test executable, so renaming the target breaks this check and the
  // listing tests below.
  EXPECT_STREQ(program, "utility_sdk_tests");
  EXPECT_EQ(QVIVS_SDK_Osa_SetChipId(3), 0);
}

TEST(OsaSystem, AffinityArgumentErrorsAreLogged) {
  UtilityLogCapture log;
  unsigned mask = 0;
  EXPECT_EQ(QVIVS_SDK_Osa_GetCpuAffinityById(-1, &mask, nullptr), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_GetCpuAffinityById|%d): Invalid Params!Tid -1.\n"));
  // The first call had a bad thread id and a good mask pointer; this one swaps them, so each
  // argument is shown to be rejected by itself.
  EXPECT_EQ(QVIVS_SDK_Osa_GetCpuAffinityById(1, nullptr, nullptr), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_GetCpuAffinityById|%d): Invalid Params!Tid 1.\n"));
  EXPECT_EQ(QVIVS_SDK_Osa_SetCpuAffinityByHdl(-1, nullptr), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Osa_SetCpuAffinityByHdl|%d): Set CPU affinity err: -1.\n"));
}

TEST(OsaSystem, AffinityOfAThreadFollowsItsPinning) {
  QV_SKIP_UNDER_EMULATOR("CPU affinity is the host's");
  int online = QVIVS_SDK_Osa_System_GetCpuNum();
  if (online < 3) GTEST_SKIP() << "fewer than 3 CPUs online";
  cpu_set_t own;
  sched_getaffinity(0, sizeof(own), &own);
  // The expected mask is built from the number of online CPUs, so it holds only if this process
  // may run on all of them.
  if (CPU_COUNT(&own) != online) GTEST_SKIP() << "the test process is already pinned";
  unsigned mask = 0;
  int all = -1;
  int tid = QVIVS_SDK_Osa_GetTid();
  ASSERT_EQ(QVIVS_SDK_Osa_GetCpuAffinityById(tid, &mask, &all), 0);
  // With 4 CPUs this is (1 << 4) - 1 = 0xf. From 32 CPUs on the full mask is written out, because
  // shifting a 32-bit value by its own width is undefined.
  unsigned expected = online >= 32 ? 0xffffffffu : ((1u << online) - 1u);
  EXPECT_EQ(mask, expected);
  EXPECT_EQ(all, 1);

  // A pinned thread of its own, so the test's thread stays as it was.
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(2, &one);
    // An id of 0 means the calling thread, so only this helper thread is pinned and not the whole
    // process.
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    unsigned m = 0;
    int a = -1;
    ASSERT_EQ(QVIVS_SDK_Osa_GetCpuAffinityById(QVIVS_SDK_Osa_GetTid(), &m, &a), 0);
    // CPU 2 is bit 2, hence 0x4, and the second result drops to 0 because the thread no longer may
    // use every CPU.
    EXPECT_EQ(m, 0x4u);
    EXPECT_EQ(a, 0);
  });
  pinned.join();
}

class OsaFiles : public ::testing::Test {
 protected:
  // Must stay declared before dir_, which is initialised from its path; members are initialised in
  // declaration order.
  qv_test::TempDir tmp_;
  std::string dir_ = tmp_.path();
};

TEST_F(OsaFiles, MkdirCreatesOnceAndRefusesAnExistingDirectory) {
  UtilityLogCapture log;
  std::string path = dir_ + "/new";
  EXPECT_EQ(QVIVS_SDK_Osa_Dir_Mkdir(path.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The same path again: the call reports the existing directory as an error, with the EEXIST text
  // in its log line.
  EXPECT_EQ(QVIVS_SDK_Osa_Dir_Mkdir(path.c_str()), -1);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Osa_Dir_Mkdir|%d): mkdir " + path +
                              " failed by " + std::strerror(EEXIST) + "\n"))
      << log.Text();
  EXPECT_EQ(QVIVS_SDK_Osa_File_access(path.c_str(), F_OK), 0);
  std::string missing = dir_ + "/missing";
  EXPECT_EQ(QVIVS_SDK_Osa_File_access(missing.c_str(), F_OK), -1);
  EXPECT_TRUE(log.HasLineLike(std::string("[qvivs_utils] ERROR  (QVIVS_SDK_Osa_File_access|%d): "
                                          "access failed by ") +
                              std::strerror(ENOENT) + "\n"));
}

class OsaListings : public qvivs_sdk_test::SdkTest {};

TEST_F(OsaListings, SysListingPrintsItsLines) {
  UtilityLogCapture log;
  qvivs_sdk_debug_prm_s prm{};
  prm.cmd = QVIVS_SDK_DEBUG_CMD_PRINT;
  EXPECT_EQ(QVIVS_SDK_Osa_System_Debug(&prm), 0);
  auto lines = log.Texts();
  ASSERT_EQ(lines.size(), 8u) << log.Text();
  EXPECT_EQ(lines[0], "[qvivs_utils] |" + std::string(36, '-') + "Osa Debug Start:sys" +
                          std::string(44, '-') + "|\n");
  // rfind with position 0 tests for a prefix. The build stamp that follows changes with each
  // build, so only the fixed text before and after it is compared.
  EXPECT_EQ(lines[1].rfind("[qvivs_utils] Compiled @ ", 0), 0u);
  EXPECT_NE(lines[1].find(" svn:644967 running 0 minutes\n"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].rfind("[qvivs_utils] uptime:", 0), 0u);
  EXPECT_NE(lines[3].find(" program:utility_sdk_tests path:"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "[qvivs_utils] cpu num:" + std::to_string(QVIVS_SDK_Osa_System_GetCpuNum()) +
                          " speed :" + std::to_string(ReferenceSpeed()) + " MHz\n");
  EXPECT_EQ(lines[5], "[qvivs_utils] Utils Compiler Prefix: UNKOWN\n");
  EXPECT_EQ(lines[6], "[qvivs_utils] Utils Sdk Header: UNKOWN\n");
  EXPECT_EQ(lines[7], "[qvivs_utils] |" + std::string(36, '-') + "Osa Debug End:sys" +
                          std::string(44, '-') + "|\n\n\n");
}

TEST_F(OsaListings, MapsListingWritesTheProcessMapsToTheFile) {
  qv_test::TempDir dir;
  std::string file = dir.path() + "/maps.txt";
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Osa_System_Maps(file.c_str()), 0);
  // A process's memory map lists its own executable, so finding that name shows that real map
  // content reached the file.
  EXPECT_NE(qv_test::ReadFileText(file).find("utility_sdk_tests"), std::string::npos);
  EXPECT_TRUE(log.Has("Osa Debug Start:maps"));
  EXPECT_TRUE(log.Has("Osa Debug End:maps"));
}

}  // namespace
