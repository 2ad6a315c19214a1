// Version texts and the dependency check of the libraries.
#include "qvivs_sdk_version.h"

#include <gtest/gtest.h>

#include <string>

#include "qv_test/utility_log_capture.h"

namespace {

// The getter type is a plain function pointer and cannot carry state, so the tests pass the fake's
// text and return code through these globals. A test must set what it relies on before the build
// call, since values stay from one test to the next.
const char* g_dep_text = nullptr;
int g_dep_code = 0;
int g_dep_calls = 0;

int FakeGetter(const char** version) {
  ++g_dep_calls;
  *version = g_dep_text;
  return g_dep_code;
}

// The fields give the version text that the getter reports, whether it satisfies the required one,
// and a label for failure messages.
struct CheckCase {
  const char* actual;
  bool passes;
  const char* why;
};

class VersionCheck : public ::testing::TestWithParam<CheckCase> {};

// The dependency's text is appended to the own text whether or not the check passes. The getter
// returns 4 so that a pass is visible in the status. A failed check gives -1 instead, with the
// required and actual texts on standard error.
TEST_P(VersionCheck, RequiredM123Build100) {
  const CheckCase& c = GetParam();
  g_dep_text = c.actual;
  g_dep_code = 4;
  const qvivs_version_dep_s deps[] = {{"[m] V1.2.3.100", &FakeGetter}, {nullptr, nullptr}};
  std::string text;
  testing::internal::CaptureStderr();
  const int status = QVIVS_SDK_Version_Build("[own] V1.0.0.1", deps, &text);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text, std::string("[own] V1.0.0.1\n") + c.actual);
  if (c.passes) {
    EXPECT_EQ(status, 4) << c.why << ": getter's code OR-ed in";
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(status, -1) << c.why;
    EXPECT_EQ(err, std::string("Check version failed.\nRequired: [m] V1.2.3.100\nActual:   ") +
                       c.actual + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, VersionCheck,
    ::testing::Values(CheckCase{"[m] V1.2.3.100", true, "equal"},
                      CheckCase{"[m] V1.3.0.100", true, "newer minor"},
                      CheckCase{"[m] V1.2.4.100", true, "newer patch"},
                      CheckCase{"[m] V1.2.3.101", true, "newer build"},
                      CheckCase{"[m] V2.2.3.100", false, "other major"},
                      CheckCase{"[m] V0.2.3.100", false, "older major"},
                      CheckCase{"[m] V1.1.9.100", false, "older minor"},
                      CheckCase{"[m] V1.2.2.100", false, "older patch, equal minors"},
                      CheckCase{"[m] V1.3.0.99", false, "older build although minor higher"},
                      CheckCase{"[n] V1.2.3.100", false, "other name"}));

// A text that cannot be taken apart gives its own message, naming the side at fault, and not the
// "Check version failed" report. An empty text counts as malformed, which leaves nothing after the
// colon.
TEST(VersionBuild, MalformedTextsAreReportedOnStandardError) {
  struct Case {
    const char* required;
    const char* actual;
    const char* message;
  };
  const Case kCases[] = {
      {"[m] V1.2.3.100", "[m] 1.2.3.100", "Invalid version string: [m] 1.2.3.100\n"},
      {"[m] V1.2.3.100", "[m V1.2.3.100", "Invalid version string: [m V1.2.3.100\n"},
      {"[m] V1.2.3.100", "[m] V1.2.3", "Invalid version string: [m] V1.2.3\n"},
      {"[m] V1.2.3.100", "", "Invalid version string: \n"},
      {"m] V1.2.3.100", "[m] V1.2.3.100", "Invalid required string: m] V1.2.3.100\n"},
      {"[m] V1.2", "[m] V1.2.3.100", "Invalid required string: [m] V1.2\n"},
  };
  for (const Case& c : kCases) {
    g_dep_text = c.actual;
    g_dep_code = 0;
    const qvivs_version_dep_s deps[] = {{c.required, &FakeGetter}, {nullptr, nullptr}};
    std::string text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVIVS_SDK_Version_Build("[own] V1.0.0.1", deps, &text), -1) << c.actual;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

TEST(VersionBuild, OnlyTheFirstLineIsCheckedAndRepeatedLinesGo) {
  // Five lines come back from the getter, one of them empty. The own line and the second [m] line
  // are already in the result and are dropped, as is the empty one, leaving [m] and [x]. The
  // second table entry returns the same text and adds nothing. Checking the [own] or [x] line
  // against [m] would have failed on the name.
  g_dep_text = "[m] V1.2.3.100\n[own] V1.0.0.1\n[x] V1.0.0.1\n\n[m] V1.2.3.100\n";
  g_dep_code = 0;
  const qvivs_version_dep_s deps[] = {
      {"[m] V1.2.3.100", &FakeGetter}, {"[m] V1.2.3.100", &FakeGetter}, {nullptr, nullptr}};
  std::string text;
  EXPECT_EQ(QVIVS_SDK_Version_Build("[own] V1.0.0.1", deps, &text), 0);
  EXPECT_EQ(text, "[own] V1.0.0.1\n[m] V1.2.3.100\n[x] V1.0.0.1");
}

TEST(VersionBuild, ALineContainedInEarlierTextCountsAsRepeated) {
  g_dep_text = "[m] V1.2.3.100\nV1.0";
  g_dep_code = 0;
  const qvivs_version_dep_s deps[] = {{"[m] V1.2.3.100", &FakeGetter}, {nullptr, nullptr}};
  std::string text;
  EXPECT_EQ(QVIVS_SDK_Version_Build("[own] V1.0.0.1", deps, &text), 0);
  EXPECT_EQ(text, "[own] V1.0.0.1\n[m] V1.2.3.100");
}

// Reports success while giving no text. It leaves g_dep_calls alone, so that counter shows just
// the calls of FakeGetter.
int NullTextGetter(const char** version) {
  *version = nullptr;
  return 0;
}

// A module that is missing (no getter) or gives no text is an invalid version,
// not the end of the table: the entries after it are still checked.
TEST(VersionBuild, MissingModuleIsAnInvalidVersionAndTheWalkGoesOn) {
  struct Case {
    const char* name;
    int (*getter)(const char**);
  };
  const Case kCases[] = {{"null getter", nullptr}, {"null text", &NullTextGetter}};
  for (const Case& c : kCases) {
    // The second entry passes, build 7 against a required 5, so the -1 and the single message can
    // come only from the first. One counted call proves the walk reached the second entry, and the
    // text shows that the first left no blank line.
    g_dep_text = "[x] V1.0.0.7";
    g_dep_code = 0;
    g_dep_calls = 0;
    const qvivs_version_dep_s deps[] = {
        {"[m] V1.2.3.100", c.getter}, {"[x] V1.0.0.5", &FakeGetter}, {nullptr, nullptr}};
    std::string text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVIVS_SDK_Version_Build("[own] V1.0.0.1", deps, &text), -1) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid version string: \n") << c.name;
    EXPECT_EQ(g_dep_calls, 1) << c.name;
    EXPECT_EQ(text, "[own] V1.0.0.1\n[x] V1.0.0.7") << c.name;
  }
}

// The first entry fails on its name and the second passes with code 1. The result must still be
// -1, and OR-ing 1 into -1 keeps it so. The null text argument shows that a caller may ask for the
// check alone.
TEST(VersionBuild, FailureStaysAfterLaterPasses) {
  g_dep_code = 1;
  const qvivs_version_dep_s deps[] = {
      {"[zz] V1.2.3.100", &FakeGetter}, {"[m] V1.2.3.100", &FakeGetter}, {nullptr, nullptr}};
  g_dep_text = "[m] V1.2.3.100";
  testing::internal::CaptureStderr();
  EXPECT_EQ(QVIVS_SDK_Version_Build("[own] V1.0.0.1", deps, nullptr), -1);
  // The output is dropped, but the call is needed to end the capture: googletest does not allow a
  // second capture while one is active.
  testing::internal::GetCapturedStderr();
}

TEST(SdkVersion, OwnTextWithSocLayerBuiltOnceWithoutUtilityLog) {
  qv_test::UtilityLogCapture log;
  testing::internal::CaptureStderr();
  const char* first = nullptr;
  const char* second = nullptr;
  const int status = QVIVS_SDK_GetVersion(&first);
  EXPECT_EQ(QVIVS_SDK_GetVersion(&second), status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the layer's version satisfies";
  EXPECT_EQ(status, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "[qvivs_utils] V2.0.0.644967\n[zevorAdedAZ] V1.0.0.1497129");
  // EXPECT_EQ on two char pointers compares addresses, where EXPECT_STREQ above compares letters.
  // Equal addresses show that the second call hands out the text built by the first.
  EXPECT_EQ(first, second) << "same text pointer";
  EXPECT_TRUE(log.Lines().empty()) << "the check never writes to the utility log";
}

}  // namespace
