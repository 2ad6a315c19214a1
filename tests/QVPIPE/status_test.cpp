/*
 * Pins what callers observe of the status types: printed text, code, ret value and the OK test.
 * Plain statuses come first, then the ways they are produced: a builder that joins streamed text
 * to a base, check macros that return a failure from the enclosing function, StatusOr, and the
 * summary made by CombineStatus. Larger sets of cases sit in tables that feed parameterized tests.
 * The expected strings are exact down to separators, trailing spaces and newlines, so changing one
 * join style can fail several tests.
 */
#include "util/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "util/log_switches.h"
#include "util/status_builder.h"
#include "util/status_util.h"
#include "util/statusor.h"

namespace qvpipe {
namespace {

// The ok and code columns are separate because neither follows from the other: RetStatus(7, "m")
// and Status(0, "x") both have code 0, but only the second is OK. The message column is what
// message() returns, which is empty for an OK status even where its text shows one.
struct ToStringCase {
  Status status;
  std::string text;
  bool ok;
  int32_t code;
  std::string message;
};

class StatusToStringTest : public ::testing::TestWithParam<ToStringCase> {};

TEST_P(StatusToStringTest, TextCodeAndOkTest) {
  const ToStringCase& c = GetParam();
  EXPECT_EQ(c.status.ToString(), c.text);
  EXPECT_EQ(c.status.ok(), c.ok);
  EXPECT_EQ(c.status.code(), c.code);
  EXPECT_EQ(c.status.message(), c.message);
  std::ostringstream out;
  out << c.status;
  EXPECT_EQ(out.str(), c.text);
}

// In the two RetStatus rows the code stays 0 and ret decides: 7 makes an error whose message is
// "m", while 0 makes an OK status, so message() is empty although ToString() still prints "m".
INSTANTIATE_TEST_SUITE_P(
    Table, StatusToStringTest,
    ::testing::Values(ToStringCase{Status(), "OK", true, 0, ""},
                      ToStringCase{OkStatus(), "OK", true, 0, ""},
                      ToStringCase{Status(-5, "x"), "Not found: x", false, -5, "x"},
                      ToStringCase{Status(StatusCode::kCancelled, "c"), "Cancelled: c", false, -1,
                                   "c"},
                      ToStringCase{Status(-16, "u"), "Unauthenticated: u", false, -16, "u"},
                      ToStringCase{Status(-17, "y"), "Unknown code(-17): y", false, -17, "y"},
                      ToStringCase{Status(3, "x"), "Unknown code(3): x", false, 3, "x"},
                      // Code 0 with a state passes the OK test and hides its text.
                      ToStringCase{Status(0, "x"), "Unknown code(0): x", true, 0, ""},
                      ToStringCase{RetStatus(7, "m"), "Unknown code(0): m", false, 0, "m"},
                      ToStringCase{RetStatus(0, "m"), "Unknown code(0): m", true, 0, ""},
                      ToStringCase{tool::StatusStop(), "Out of range: ::qvpipe::tool::StatusStop()",
                                   false, -11, "::qvpipe::tool::StatusStop()"}));

// What a caller sees for each code it can name: the text belongs to the
// enumerator, whatever order the codes are kept in.
TEST(StatusTest, EveryNamedCodePrintsItsOwnName) {
  struct NamedCode {
    StatusCode code;
    const char* text;
  };
  const NamedCode cases[] = {
      {StatusCode::kCancelled, "Cancelled: m"},
      {StatusCode::kUnknown, "Unknown: m"},
      {StatusCode::kInvalidArgument, "Invalid argument: m"},
      {StatusCode::kDeadlineExceeded, "Deadline exceeded: m"},
      {StatusCode::kNotFound, "Not found: m"},
      {StatusCode::kAlreadyExists, "Already exists: m"},
      {StatusCode::kPermissionDenied, "Permission denied: m"},
      {StatusCode::kResourceExhausted, "Resource exhausted: m"},
      {StatusCode::kFailedPrecondition, "Failed precondition: m"},
      {StatusCode::kAborted, "Aborted: m"},
      {StatusCode::kOutOfRange, "Out of range: m"},
      {StatusCode::kUnimplemented, "Unimplemented: m"},
      {StatusCode::kInternal, "Internal: m"},
      {StatusCode::kUnavailable, "Unavailable: m"},
      {StatusCode::kDataLoss, "Data loss: m"},
      {StatusCode::kUnauthenticated, "Unauthenticated: m"},
  };
  std::set<int32_t> codes;
  for (const NamedCode& c : cases) {
    const Status status(c.code, "m");
    EXPECT_EQ(status.ToString(), c.text);
    EXPECT_FALSE(status.ok()) << c.text;
    codes.insert(status.code());
  }
  // Sixteen distinct codes, -16..-1 (the ones beyond are in the table above).
  ASSERT_EQ(codes.size(), 16u);
  // Sixteen distinct integers with smallest -16 and largest -1 leave no gap, so together with the
  // size check these two lines prove that the whole range is used.
  EXPECT_EQ(*codes.begin(), -16);
  EXPECT_EQ(*codes.rbegin(), -1);
}

TEST(StatusTest, CopiesAreDeepAndIndependent) {
  Status original(-3, "first");
  Status copy(original);
  original = Status(-5, "second");
  EXPECT_EQ(copy.ToString(), "Invalid argument: first");
  copy = Status();
  EXPECT_TRUE(copy.ok());
  EXPECT_EQ(original.ToString(), "Not found: second");
  // Self-assignment has to keep the text; an assignment that released its own state before copying
  // from the source would lose it here.
  Status& self = original;
  original = self;
  EXPECT_EQ(original.ToString(), "Not found: second");
  Status moved(std::move(original));
  EXPECT_EQ(moved.ToString(), "Not found: second");
}

TEST(StatusTest, RetCodeKeepsItsValue) {
  Status status = RetStatus(-1001, "sdk");
  EXPECT_EQ(status.ret(), -1001);
  EXPECT_EQ(Status(-5, "x").ret(), 0);
}

TEST(StatusTest, EqualityComparesTexts) {
  EXPECT_EQ(Status(), OkStatus());
  EXPECT_EQ(tool::StatusStop(), Status(-11, "::qvpipe::tool::StatusStop()"));
  EXPECT_NE(tool::StatusStop(), Status(-11, "other"));
  // ret takes no part; texts decide.
  EXPECT_EQ(RetStatus(7, "m"), RetStatus(9, "m"));
  // Equal statuses can still differ in ok(): the left one is an error through ret 7 and the right
  // one is OK, yet both print "Unknown code(0): m".
  EXPECT_EQ(RetStatus(7, "m"), Status(0, "m"));
  // An OK status with state prints differently from one without.
  EXPECT_NE(Status(0, ""), Status());
}

TEST(StatusTest, NonOkStatusMessage) {
  EXPECT_EQ(NonOkStatusMessage(Status(-5, "A"), "E"), "Non-OK-status: E status: Not found: A");
}

TEST(StatusTest, EmptyStringIsShared) {
  // Addresses are compared, not contents: an OK status must return a reference to the one shared
  // empty string, both when it has no state and when it hides a text.
  EXPECT_EQ(&EmptyString(), &Status().message());
  EXPECT_EQ(&EmptyString(), &Status(0, "hidden").message());
  EXPECT_TRUE(EmptyString().empty());
}

// ---- builder ---------------------------------------------------------------

struct BuilderCase {
  const char* name;
  Status base;
  int style;  // 0 annotate, 1 append, 2 prepend, 3 no message
  std::string streamed;
  std::string expected_text;
  int32_t expected_ret;
};

class StatusBuilderTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(StatusBuilderTest, JoinStyles) {
  const BuilderCase& c = GetParam();
  StatusBuilder builder(c.base, "file.cc", 10);
  // Style 0 calls no setter, so those rows test the builder's default way of joining.
  if (c.style == 1) builder.SetAppend();
  if (c.style == 2) builder.SetPrepend();
  if (c.style == 3) builder.SetNoMessage();
  builder << c.streamed;
  Status status = builder;
  EXPECT_EQ(status.ToString(), c.expected_text);
  EXPECT_EQ(status.ret(), c.expected_ret);
}

// With base "B" and streamed "X", annotate gives "B; X" plus a newline, append gives "BX" and
// prepend gives "XB". Streaming an empty string adds neither separator nor newline. An OK base
// stays OK whatever is streamed, and a ret value of 5 survives the join.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusBuilderTest,
    ::testing::Values(
        BuilderCase{"annotate", Status(-3, "B"), 0, "X", "Invalid argument: B; X\n", 0},
        BuilderCase{"append", Status(-3, "B"), 1, "X", "Invalid argument: BX", 0},
        BuilderCase{"prepend", Status(-3, "B"), 2, "X", "Invalid argument: XB", 0},
        BuilderCase{"no_message", Status(-3, "B"), 3, "X", "Invalid argument: B", 0},
        BuilderCase{"nothing_streamed", Status(-3, "B"), 0, "", "Invalid argument: B", 0},
        BuilderCase{"ok_annotate", Status(), 0, "X", "OK", 0},
        BuilderCase{"ok_append", Status(), 1, "X", "OK", 0},
        BuilderCase{"ok_prepend", Status(), 2, "X", "OK", 0},
        BuilderCase{"ret_annotate", RetStatus(5, "R"), 0, "X", "Unknown code(0): R; X\n", 5},
        BuilderCase{"ret_append", RetStatus(5, "R"), 1, "X", "Unknown code(0): RX", 5}),
    [](const ::testing::TestParamInfo<BuilderCase>& info) { return std::string(info.param.name); });

TEST(StatusBuilderTest, StreamsNumbersAndCopiesCarryText) {
  StatusBuilder builder(StatusCode::kNotFound, "f", 1);
  builder << "a" << 12 << std::string("b") << -3;
  // The copy starts with the text streamed so far, "a12b-3", and the "c" added next reaches the
  // copy alone. The "; " appears even though the base message is empty.
  StatusBuilder copy(builder);
  copy << "c";
  EXPECT_EQ(Status(builder).message(), "; a12b-3\n");
  EXPECT_EQ(Status(copy).message(), "; a12b-3c\n");
  EXPECT_EQ(Status(copy).code(), -5);
}

// The failure text contains the macro's position, which this constant computes as two lines below
// itself. Keep the constant, the signature and the check on consecutive lines, or FailureTexts
// compares against the wrong position.
const int kCheckPositiveLine = __LINE__ + 2;
Status CheckPositive(int value) {
  QVPIPE_RET_CHECK(value > 0);
  return OkStatus();
}

// The same spacing rule holds here. SetAppend() joins without a separator, so the expected text
// runs "initialized" straight into "CalculatorGraph" and has no leading "; " or final newline.
const int kCheckAppendLine = __LINE__ + 2;
Status CheckAppend(bool initialized) {
  QVPIPE_RET_CHECK(initialized).SetAppend() << "CalculatorGraph is not initialized.";
  return OkStatus();
}

StatusOr<int> CheckInStatusOr(int value) {
  QVPIPE_RET_CHECK(value != 0) << "zero";
  return value * 2;
}

TEST(RetCheckTest, FailureTexts) {
  EXPECT_TRUE(CheckPositive(1).ok());
  const std::string position = std::string(__FILE__) + ":" + std::to_string(kCheckPositiveLine);
  Status status = CheckPositive(0);
  EXPECT_EQ(status.code(), -13);
  EXPECT_EQ(status.message(), "; QVPIPE_RET_CHECK failure (" + position + ") value > 0\n");

  const std::string append_position =
      std::string(__FILE__) + ":" + std::to_string(kCheckAppendLine);
  EXPECT_EQ(CheckAppend(false).message(), "QVPIPE_RET_CHECK failure (" + append_position +
                                              ") initializedCalculatorGraph is not initialized.");
  EXPECT_TRUE(CheckAppend(true).ok());

  StatusOr<int> doubled = CheckInStatusOr(4);
  ASSERT_TRUE(doubled.ok());
  EXPECT_EQ(*doubled, 8);
  StatusOr<int> refused = CheckInStatusOr(0);
  EXPECT_EQ(refused.status().code(), -13);
  EXPECT_NE(refused.status().message().find(") value != 0zero\n"), std::string::npos);
}

struct CheckedPair {
  int a;
  int b;
};

// Each comparison form, by index: EQ NE LT LE GT GE.
Status CompareForm(int form, const CheckedPair& p) {
  // A failing macro returns from this function, so the OK status at the end is reached only when
  // the chosen comparison holds. Index 5 lands in the default branch, the one form that also
  // switches the join style.
  switch (form) {
    case 0:
      QVPIPE_RET_CHECK_EQ(p.a, p.b) << "!";
      break;
    case 1:
      QVPIPE_RET_CHECK_NE(p.a, p.b);
      break;
    case 2:
      QVPIPE_RET_CHECK_LT(p.a, p.b);
      break;
    case 3:
      QVPIPE_RET_CHECK_LE(p.a, p.b);
      break;
    case 4:
      QVPIPE_RET_CHECK_GT(p.a, p.b);
      break;
    default:
      QVPIPE_RET_CHECK_GE(p.a, p.b).SetAppend() << " appended";
      break;
  }
  return OkStatus();
}

TEST(RetCheckTest, ComparisonFormsNameBothOperands) {
  struct FormCase {
    CheckedPair passes;
    CheckedPair fails;
    const char* text;  // after the position
  };
  // Rows follow the index order of CompareForm. Equal operands mark the boundaries: {2, 2} fails
  // for LT and GT but passes for LE and GE, so a strict form swapped with its non-strict one is
  // caught.
  const FormCase cases[] = {
      {{1, 1}, {1, 2}, ") (p.a)==(p.b)!\n"}, {{1, 2}, {2, 2}, ") (p.a)!=(p.b)\n"},
      {{1, 2}, {2, 2}, ") (p.a)<(p.b)\n"},   {{2, 2}, {3, 2}, ") (p.a)<=(p.b)\n"},
      {{3, 2}, {2, 2}, ") (p.a)>(p.b)\n"},   {{2, 2}, {1, 2}, ") (p.a)>=(p.b) appended"}};
  for (int form = 0; form < 6; ++form) {
    SCOPED_TRACE(form);
    EXPECT_TRUE(CompareForm(form, cases[form].passes).ok());
    const Status status = CompareForm(form, cases[form].fails);
    EXPECT_EQ(status.code(), -13);
    const std::string& message = status.message();
    const std::string text = cases[form].text;
    // The subtraction below is unsigned: a message shorter than the expected text would wrap to a
    // huge offset and make substr throw. Only the tail is compared because the position before it
    // varies with each macro's line.
    ASSERT_GE(message.size(), text.size());
    EXPECT_EQ(message.substr(message.size() - text.size()), text) << message;
  }
}

TEST(RetCheckTest, FailureBuilderForms) {
  // Without a condition text the space after the position remains, and the form that takes a
  // status leaves one after the status text; both precede the newline.
  EXPECT_EQ(Status(RetCheckFailure("a.cc", 3)).message(), "; QVPIPE_RET_CHECK failure (a.cc:3) \n");
  EXPECT_EQ(Status(RetCheckFailure("a.cc", 3, "p")).message(),
            "; QVPIPE_RET_CHECK failure (a.cc:3) p\n");
  EXPECT_EQ(Status(RetCheckFailure("a.cc", 3, "p", Status(-5, "gone"))).message(),
            "; QVPIPE_RET_CHECK failure (a.cc:3) p returned Not found: gone \n");
}

// ---- StatusOr ----------------------------------------------------------------

TEST(StatusOrTest, HoldsValueOrError) {
  StatusOr<std::string> value(std::string("v"));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), "v");
  EXPECT_EQ(value->size(), 1u);
  StatusOr<std::string> error(Status(-5, "none"));
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.status().ToString(), "Not found: none");
  // A move-only payload shows that value() on an rvalue hands the object out by move; owned is not
  // read afterwards.
  StatusOr<std::unique_ptr<int>> owned(std::make_unique<int>(3));
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);
}

TEST(StatusOrTest, RefusesAnOkStatus) {
  // The test compares exact log output, so it is skipped unless the silent switch is 0 and the
  // sync switch is 1.
  if (LogSilentSwitch() != 0 || LogSyncSwitch() != 1) GTEST_SKIP() << "log switches set";
  qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(1));
  qv_test::PipeLogCapture capture;
  StatusOr<int> bad(OkStatus());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().ToString(),
            "Internal: An OK status is not a valid constructor argument to StatusOr<T>");
  EXPECT_EQ(capture.Texts(),
            std::vector<std::string>{
                " An OK status is not a valid constructor argument to StatusOr<T>\n"});
}

TEST(StatusOrDeathTest, ReadingAnErrorValueIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  StatusOr<int> error(Status(-5, "x"));
  // The statement runs in a child process, so the crash does not end the test program. The pattern
  // leaves the number after "Crash:" open and therefore survives edits that move the failing line.
  EXPECT_DEATH({ (void)error.value(); },
               "Fatal Error By : .*\\[FATAL .*Crash:[0-9]+\\] Attempting to fetch value instead "
               "of handling error  Not found: x");
}

// ---- CombineStatus -------------------------------------------------------------

struct CombineCase {
  const char* name;
  std::vector<Status> statuses;
  int32_t code;
  std::string message;
  bool ok;
  int32_t ret = 0;
};

class CombineStatusTest : public ::testing::TestWithParam<CombineCase> {};

TEST_P(CombineStatusTest, CodesAndMessages) {
  const CombineCase& c = GetParam();
  Status combined = tool::CombineStatus("C", c.statuses);
  EXPECT_EQ(combined.code(), c.code);
  EXPECT_EQ(combined.ok(), c.ok);
  EXPECT_EQ(combined.ret(), c.ret);
  // message() would be empty for the OK rows, so the message is cut out of the printed text
  // instead. In "Unknown code(0): C" the first ": " is at 15 and the message starts at 17. If the
  // text were a bare "OK", npos + 2 would wrap to 1 and leave "K", which still fails the
  // comparison.
  EXPECT_EQ(combined.ToString().substr(combined.ToString().find(": ") + 2), c.message);
}

// OK statuses add nothing to the summary. Equal codes are kept, while differing ones give -2, and
// a later match does not undo that: -5, -3, -5 still ends at -2. Order matters for ret-only
// errors: their code 0 is replaced by a following -5, and the ret is dropped, but coming after -5
// they count as a different code.
INSTANTIATE_TEST_SUITE_P(
    Table, CombineStatusTest,
    ::testing::Values(
        CombineCase{"empty", {}, 0, "C\n", true},
        CombineCase{"only_ok", {OkStatus(), Status()}, 0, "C\n", true},
        CombineCase{
            "same_codes", {OkStatus(), Status(-5, "A"), Status(-5, "B")}, -5, "C\nA\nB", false},
        CombineCase{"mixed_codes", {Status(-5, "A"), Status(-3, "B")}, -2, "C\nA\nB", false},
        CombineCase{"mixed_then_same",
                    {Status(-5, "A"), Status(-3, "B"), Status(-5, "D")},
                    -2,
                    "C\nA\nB\nD",
                    false},
        CombineCase{"ret_then_code", {RetStatus(4, "R"), Status(-5, "A")}, -5, "C\nR\nA", false},
        CombineCase{"code_then_ret", {Status(-5, "A"), RetStatus(4, "R")}, -2, "C\nA\nR", false},
        // Errors that carry only a lower layer's code must not sum up to OK:
        // the summary keeps the first such code.
        CombineCase{"ret_only", {RetStatus(4, "R"), RetStatus(6, "S")}, 0, "C\nR\nS", false, 4}),
    [](const ::testing::TestParamInfo<CombineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvpipe
