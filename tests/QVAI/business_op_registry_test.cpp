/*
 * Checks how business operators and their static information are registered by name and found
 * again. Factories that make numbered operators are registered at namespace scope, and a lookup by
 * name reduces its outcome to one integer that a table can compare. Further tests cover failed
 * lookups, a factory that yields null, a factory that does a lookup itself, and names whose
 * registration ends the process. The registries are shared by the whole process, so each test
 * registers under names of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "business_op/qvai_business_op.h"
#include "qv_test/death_test.h"
#include "qv_test/watchdog.h"
#include "test_business_op.h"

namespace qvai {
namespace {

using qvai_test::TestBusinessOp;

// Business operators told apart by the number they carry.
class NumberedBusinessOp : public TestBusinessOp {
 public:
  explicit NumberedBusinessOp(int number) : number_(number) {}
  int number() const { return number_; }

 private:
  int number_;
};

// The number is captured by value, so each call of the returned factory makes a fresh operator
// carrying it.
std::function<std::unique_ptr<BusinessBase>()> MakesNumbered(int number) {
  return [number] { return std::unique_ptr<BusinessBase>(new NumberedBusinessOp(number)); };
}

// Folds three outcomes into one integer: the status code when the lookup fails, 0 when the
// operator is of another class, otherwise its number. Numbers given to MakesNumbered should
// therefore be positive; the codes expected here are negative, such as -5 for an unknown name.
int RegisteredNumber(const std::string& name) {
  qvpipe::StatusOr<std::unique_ptr<BusinessBase>> made = CreateBusinessOpByName(name);
  if (!made.ok()) return made.status().code();
  auto* numbered = dynamic_cast<NumberedBusinessOp*>(made->get());
  return numbered == nullptr ? 0 : numbered->number();
}

// Initialised before main runs the tests, so these three names are present whichever test is
// selected or runs first.
const auto kQualifiedFoo =
    BusinessOpRegistry::Get() -> Register("::qvpipe::QvaiRegistryFoo", MakesNumbered(1));
const auto kNamespacedBar = BusinessOpRegistry::Get() -> Register("::a::QvaiBar", MakesNumbered(2));
const auto kPlainBaz = BusinessOpRegistry::Get() -> Register("QvaiBaz", MakesNumbered(3));

struct LookupCase {
  const char* name;
  int number;  // of the operator made; the status code when none is
};

// Dots stand for "::" and one leading dot is dropped: ".a.QvaiBar" becomes "a::QvaiBar" and gives
// 2. Case matters, and an empty name is simply not found.
TEST(BusinessOpRegistryTest, LookupNamesUseDotsAndReachNamespacedRegistrations) {
  const LookupCase cases[] = {
      {"QvaiRegistryFoo", 1},          // the registry namespace's base name
      {"qvpipe::QvaiRegistryFoo", 1},  // the normalised name
      {"qvpipe.QvaiRegistryFoo", 1},
      {".qvpipe.QvaiRegistryFoo", 1},
      {"::qvpipe::QvaiRegistryFoo", -5},  // lookups never take "::" off the front
      {"a.QvaiBar", 2},
      {".a.QvaiBar", 2},
      {"QvaiBar", -5},  // only the registry namespace has base names
      {"QvaiBaz", 3},
      {".QvaiBaz", 3},
      {"qvaibaz", -5},
      {"", -5},
  };
  for (const LookupCase& c : cases) EXPECT_EQ(RegisteredNumber(c.name), c.number) << c.name;
}

TEST(BusinessOpRegistryTest, AnUnknownNameIsNotFoundWithItsKey) {
  qvpipe::StatusOr<std::unique_ptr<BusinessBase>> made = CreateBusinessOpByName(".a.QvaiMissing");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.status().code(), -5);
  // The message carries the normalised key, not the text the caller passed.
  EXPECT_NE(made.status().message().find("name:a::QvaiMissing"), std::string::npos)
      << made.status().message();
}

TEST(BusinessOpRegistryTest, AFactoryThatMakesNothingIsAnError) {
  // A function-local static registers once even when the test is repeated in one process;
  // registering a name a second time is fatal.
  static const auto registration = BusinessOpRegistry::Get()->Register(
      "QvaiMakesNothing", [] { return std::unique_ptr<BusinessBase>(); });
  qvpipe::StatusOr<std::unique_ptr<BusinessBase>> made = CreateBusinessOpByName("QvaiMakesNothing");
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.status().code(), -13);
  EXPECT_NE(made.status().message().find("name:QvaiMakesNothing"), std::string::npos);
}

TEST(BusinessOpRegistryTest, TheFactoryRunsWithoutTheRegistryLock) {
  // A factory that itself looks a business operator up would wait for ever
  // on a lock held across its call.
  static const auto registration = BusinessOpRegistry::Get()->Register("QvaiNested", [] {
    // Stays null if the inner lookup fails, which the outer lookup then reports as an error
    // instead of the expected 3.
    std::unique_ptr<BusinessBase> inner;
    qvpipe::StatusOr<std::unique_ptr<BusinessBase>> made = CreateBusinessOpByName("QvaiBaz");
    if (made.ok()) inner = std::move(*made);
    return inner;
  });
  // The time limit turns a deadlock into a test failure rather than a hung run.
  const int number = qv_test::FinishWithin(std::chrono::seconds(30), "nested lookup",
                                           [] { return RegisteredNumber("QvaiNested"); });
  EXPECT_EQ(number, 3);
}

TEST(BusinessOpRegistryTest, TheTestBusinessOperatorAndItsStaticInformationAreRegistered) {
  qvpipe::StatusOr<std::unique_ptr<BusinessBase>> made =
      CreateBusinessOpByName(qvai_test::kTestBusinessOpName);
  ASSERT_TRUE(made.ok()) << made.status();
  EXPECT_NE(dynamic_cast<TestBusinessOp*>(made->get()), nullptr);

  BusinessStaticInfo info{};
  qvpipe::StatusOr<int> filled = GetBusinessStaticInfoByName(qvai_test::kTestBusinessOpName, &info);
  ASSERT_TRUE(filled.ok()) << filled.status();
  EXPECT_EQ(*filled, 0);
  // The major version sits above the low 24 bits of the packed version.
  EXPECT_EQ(info.business_version >> 24, kBusinessVersionMajor);
  ASSERT_EQ(info.depend_version.entry_count, 1);
  EXPECT_EQ(info.depend_version.entries[0].header_id, qvai_test::kOperatorIoHeaderId);
}

// The stored 41 and the returned 5 differ, so the test can tell the filled field from the
// function's result.
int FillsNumber(BusinessStaticInfo* info) {
  info->version_number = 41;
  return 5;
}

TEST(BusinessStaticInfoRegistryTest, LooksUpAsTheFactoriesDoAndReturnsTheFunctionsResult) {
  static const auto registration =
      BusinessStaticInfoRegistry::Get()->Register("::b::QvaiInfo", &FillsNumber);
  for (const char* name : {"b.QvaiInfo", ".b.QvaiInfo"}) {
    BusinessStaticInfo info{};
    qvpipe::StatusOr<int> filled = GetBusinessStaticInfoByName(name, &info);
    ASSERT_TRUE(filled.ok()) << name << " " << filled.status();
    EXPECT_EQ(*filled, 5) << name;
    EXPECT_EQ(info.version_number, 41) << name;
  }
  // A failed lookup must leave the caller's record as it was; "QvaiInfo" alone does not reach a
  // registration in namespace b.
  BusinessStaticInfo untouched{};
  qvpipe::StatusOr<int> missing = GetBusinessStaticInfoByName("QvaiInfo", &untouched);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().code(), -5);
  EXPECT_EQ(untouched.version_number, 0);
}

// Registering "::qvpipe::QvaiTwice" also claims the base name "QvaiTwice", so the second call
// collides. Both calls run in the death test's child process, leaving this process's registry
// unchanged.
TEST(BusinessOpRegistryDeathTest, ABaseNameTakenByANamespacedRegistrationIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  EXPECT_DEATH(
      {
        BusinessOpRegistry::Get()->Register("::qvpipe::QvaiTwice", MakesNumbered(4));
        BusinessOpRegistry::Get()->Register("QvaiTwice", MakesNumbered(5));
      },
      "\\[IVS_PIPE\\]\\[FATAL[^]]*\\] Function with name  QvaiTwice  already registered\\.");
}

// Without a leading "::" a name must be a single part; "ns::QvaiQualified" has two, so the check
// stops the process.
TEST(BusinessOpRegistryDeathTest, AQualifiedNameWithoutLeadingSeparatorIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  EXPECT_DEATH(BusinessStaticInfoRegistry::Get()->Register("ns::QvaiQualified", &FillsNumber),
               "\\[IVS_PIPE\\]\\[FATAL[^]]*\\] Check failed: \\(1\\)==\\(names.size\\(\\)\\) .* A "
               "registered class name must be either fully qualified  with a leading :: or "
               "unqualified, got:  ns::QvaiQualified \\.");
}

}  // namespace
}  // namespace qvai
