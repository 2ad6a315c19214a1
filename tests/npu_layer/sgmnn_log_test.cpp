// The SoC layer's log line, its time text and its print sink.
#include "sgmnn_log.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "qv_test/soc_log_capture.h"

namespace {

using qv_test::SocLogCapture;

// Both ids are read when this is called, on the calling thread, so the text matches a log line
// only if the same thread wrote that line.
std::string Ids() {
  return "(tid:" + std::to_string(syscall(SYS_gettid)) + ",pid:" + std::to_string(getpid()) + ")";
}

TEST(SgmLog, ErrorLineLayoutWithColourAndReset) {
  SocLogCapture capture;
  sgmnn_log('E', "my_func", 42, "value %d\n", 7);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& raw = lines[0].raw;
  // substr throws when its start lies past the end, so a short line has to stop the test here,
  // before the cuts at 13 and 36.
  ASSERT_GT(raw.size(), 38u);
  // The colour sequence takes 8 bytes and "[E] [" another 5, which puts the time text at 13. That
  // text is 23 characters long, so the rest starts at 13 + 23 = 36.
  EXPECT_EQ(raw.substr(0, 13), "\x1b[31;22m[E] [");
  EXPECT_TRUE(SocLogCapture::IsTimeText(raw.substr(13, 23))) << raw;
  EXPECT_EQ(raw.substr(36), "] my_func[42] " + Ids() + " value 7\n\x1b[0m");
}

struct LevelLook {
  char level;
  const char* colour;
  bool reset;
};

TEST(SgmLog, EachLevelHasItsColourAndOnlyInfoLacksReset) {
  const LevelLook kLooks[] = {
      {'E', "\x1b[31;22m", true}, {'W', "\x1b[33;22m", true}, {'I', "\x1b[37;22m", false}};
  SocLogCapture capture;
  for (const auto& look : kLooks) sgmnn_log(look.level, "f", 1, "m\n");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u) << "default print level shows E, W and I";
  for (size_t i = 0; i < 3; ++i) {
    const std::string& raw = lines[i].raw;
    EXPECT_EQ(raw.rfind(kLooks[i].colour, 0), 0u) << raw;
    EXPECT_EQ(lines[i].level, kLooks[i].level);
    // The reset sequence is 4 bytes; the size test comes first because size() - 4 is unsigned and
    // would wrap on a shorter line.
    const bool ends_with_reset = raw.size() > 4 && raw.compare(raw.size() - 4, 4, "\x1b[0m") == 0;
    EXPECT_EQ(ends_with_reset, kLooks[i].reset) << kLooks[i].level;
    // The message has no reset sequence even for E and W, whose raw text ends with one after the
    // newline.
    EXPECT_EQ(lines[i].message, "m\n");
  }
}

TEST(SgmLog, VerboseAndDebugColoursAtLevelFive) {
  const char* setting = std::getenv("SGMNN_PRINT_LEVEL");
  // The variable is read but not set here, so the process has to be started with it.
  if (!setting || std::string(setting) != "5") GTEST_SKIP() << "runs with SGMNN_PRINT_LEVEL=5";
  SocLogCapture capture;
  sgmnn_log('D', "f", 1, "d\n");
  sgmnn_log('V', "f", 1, "v\n");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].raw.rfind("\x1b[32;22m[D]", 0), 0u);
  EXPECT_EQ(lines[1].raw.rfind("\x1b[34;22m[V]", 0), 0u);
}

TEST(SgmLog, TimeTextFormat) {
  const std::string text = get_time_str();
  EXPECT_TRUE(SocLogCapture::IsTimeText(text)) << text;
}

TEST(SgmLog, ConcurrentLinesStayWhole) {
  SocLogCapture capture;
  auto worker = [](char tag) {
    // Each thread repeats one letter three times, so two mixed writes would show up as something
    // like "aab". Two threads of 200 lines give 400; their order relative to each other is left
    // open.
    for (int i = 0; i < 200; ++i) sgmnn_log('E', "worker", i, "%c%c%c\n", tag, tag, tag);
  };
  std::thread a(worker, 'a');
  std::thread b(worker, 'b');
  a.join();
  b.join();
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines)
    EXPECT_TRUE(line.message == "aaa\n" || line.message == "bbb\n") << line.raw;
}

TEST(SgmLog, PlainPrintGoesThroughTheSink) {
  SocLogCapture capture;
  sgmnn_printf("%s[%d] plain\n", "x", 3);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].raw, "x[3] plain\n");
  EXPECT_EQ(capture.Lines()[0].level, 0);
}

}  // namespace
