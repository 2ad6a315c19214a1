/*
 * Checks a name-to-function registry: which entries one registration makes, what invoking an
 * unknown name returns, how a dotted name is resolved within a namespace, and which registrations
 * end the process. Most tests fill a registry object of their own and read it back through
 * IsRegistered, Invoke or the helper Call, while one uses the shared object behind Get(). The
 * value-parametrised tests take their cases from tables that list the expected names.
 */
#include "util/function_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "qv_test/death_test.h"

namespace qvpipe {
namespace {

// A registry of its own signature per test, so tests do not share entries.
template <int N>
struct Tag {};

// The tag is also the function's argument type, so each N gives a distinct registry class, and
// Get() of one N cannot return the object of another.
template <int N>
using Registry = FunctionRegistry<int, Tag<N>>;

// Folds a failed Invoke into -1. The functions registered for it return positive numbers, so the
// result tells which registration answered.
template <int N>
int Call(Registry<N>* registry, const std::string& name) {
  StatusOr<int> result = registry->Invoke(name, Tag<N>());
  return result.ok() ? *result : -1;
}

TEST(FunctionRegistryTest, QualifiedNamesInTheQvpipeNamespaceAlsoGetTheBaseName) {
  Registry<1> registry;
  auto unregister = registry.Register("::qvpipe::Foo", [](Tag<1>) { return 7; });
  EXPECT_EQ(Call(&registry, "qvpipe::Foo"), 7);
  EXPECT_EQ(Call(&registry, "Foo"), 7);
  // Invoke does not normalise.
  EXPECT_EQ(Call(&registry, "::qvpipe::Foo"), -1);
  // One action undoes the whole registration: the full name and the base name both go.
  unregister();
  EXPECT_FALSE(registry.IsRegistered("qvpipe::Foo"));
  EXPECT_FALSE(registry.IsRegistered("Foo"));
  // A name can be registered again after its unregister action ran.
  registry.Register("::qvpipe::Foo", [](Tag<1>) { return 8; });
  EXPECT_EQ(Call(&registry, "Foo"), 8);
}

struct NameCase {
  const char* registered;
  std::vector<std::string> found;
  std::vector<std::string> not_found;
};

class RegistryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RegistryNameTest, EntriesMadeForAName) {
  const NameCase& c = GetParam();
  Registry<2> registry;
  registry.Register(c.registered, [](Tag<2>) { return 1; });
  for (const std::string& name : c.found) EXPECT_TRUE(registry.IsRegistered(name)) << name;
  for (const std::string& name : c.not_found) EXPECT_FALSE(registry.IsRegistered(name)) << name;
}

// Lookup keys lack the leading "::", so the registered spelling itself is not found. The base name
// is added only for names directly in qvpipe: ::qvpipe::Foo also gives Foo, while ::a::Foo and
// ::qvpipe::x::Foo give just their full names.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryNameTest,
    ::testing::Values(NameCase{"::qvpipe::Foo", {"qvpipe::Foo", "Foo"}, {"::qvpipe::Foo"}},
                      NameCase{"::a::Foo", {"a::Foo"}, {"Foo", "::a::Foo"}},
                      NameCase{"::Foo", {"Foo"}, {"::Foo"}},
                      NameCase{"Foo", {"Foo"}, {"::Foo", "qvpipe::Foo"}},
                      NameCase{"::qvpipe::x::Foo", {"qvpipe::x::Foo"}, {"Foo", "x::Foo"}}));

TEST(FunctionRegistryTest, BaseNameTakenEarlierStaysAndIsNotReported) {
  Registry<3> registry;
  // Order matters: the plain name takes Foo first, so the qualified registration adds only
  // qvpipe::Foo and leaves function 1 under Foo.
  registry.Register("Foo", [](Tag<3>) { return 1; });
  registry.Register("::qvpipe::Foo", [](Tag<3>) { return 2; });
  EXPECT_EQ(Call(&registry, "Foo"), 1);
  EXPECT_EQ(Call(&registry, "qvpipe::Foo"), 2);
}

TEST(FunctionRegistryTest, MissingNameIsNotFound) {
  Registry<4> registry;
  StatusOr<int> result = registry.Invoke("Foo", Tag<4>());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.status().code(), -5);
  EXPECT_EQ(result.status().message(), "; name:Foo\n");
}

TEST(FunctionRegistryTest, FactoriesReturningStatusOrPassThrough) {
  // The function's own result is already a StatusOr, and Invoke hands it on without wrapping it
  // again. An error from the factory (for -1) and one from the registry (for Other) arrive in the
  // same type and differ only by their status.
  FunctionRegistry<StatusOr<std::unique_ptr<int>>, int> registry;
  registry.Register("Make", [](int value) -> StatusOr<std::unique_ptr<int>> {
    if (value < 0) return Status(StatusCode::kInvalidArgument, "negative");
    return std::make_unique<int>(value);
  });
  StatusOr<std::unique_ptr<int>> made = registry.Invoke("Make", 5);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(**made, 5);
  EXPECT_EQ(registry.Invoke("Make", -1).status().ToString(), "Invalid argument: negative");
  EXPECT_EQ(registry.Invoke("Other", 1).status().code(), -5);
}

TEST(FunctionRegistryTest, FactoryMayUseTheRegistry) {
  // The lock is not held while the factory runs.
  Registry<5>* registry = Registry<5>::Get();
  registry->Register("Inner", [](Tag<5>) { return 3; });
  registry->Register("Outer", [registry](Tag<5>) { return Call(registry, "Inner") + 1; });
  EXPECT_EQ(Call(registry, "Outer"), 4);
  EXPECT_EQ(Registry<5>::Get(), registry);
}

struct QualifiedCase {
  const char* name_space;
  const char* name;
  const char* expected;
};

// GoogleTest finds this through the argument's namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const QualifiedCase& c, std::ostream* out) {
  *out << "\"" << c.name_space << "\" \"" << c.name << "\"";
}

class QualifiedNameTest : public ::testing::TestWithParam<QualifiedCase> {};

TEST_P(QualifiedNameTest, InnermostRegisteredScopeWinsElseThePlainName) {
  const QualifiedCase& c = GetParam();
  Registry<7> registry;
  // Scopes are tried from the inside out. In scope a.b, x.z misses as a::b::x::z and then hits
  // a::x::z, while Bar misses in both scopes and comes back unchanged.
  registry.Register("::a::Foo", [](Tag<7>) { return 1; });
  registry.Register("::a::b::x::y", [](Tag<7>) { return 2; });
  registry.Register("::a::x::z", [](Tag<7>) { return 3; });
  EXPECT_EQ(registry.GetQualifiedName(c.name_space, c.name), c.expected);
}

// Dots in the name become "::" even when nothing matches, as with x.y, so a returned name need not
// be a registered one.
INSTANTIATE_TEST_SUITE_P(
    Table, QualifiedNameTest,
    ::testing::Values(QualifiedCase{"", "Foo", "Foo"}, QualifiedCase{"", "", ""},
                      QualifiedCase{"", "x.y", "x::y"},
                      // a::b::Foo is not registered, a::Foo is.
                      QualifiedCase{"a.b", "Foo", "a::Foo"},
                      QualifiedCase{"a.b", "x.y", "a::b::x::y"},
                      QualifiedCase{"a.b", "x.z", "a::x::z"}, QualifiedCase{"a.b", "Bar", "Bar"},
                      // A leading "." is absolute: no probing.
                      QualifiedCase{"a", ".Foo", "Foo"}, QualifiedCase{"a.b", ".x.y", "x::y"}));

TEST(FunctionRegistryDeathTest, DuplicateNameIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  // The statement runs in a child process, so neither the abort nor the entries reach the other
  // tests.
  EXPECT_DEATH(
      {
        Registry<6> registry;
        registry.Register("Foo", [](Tag<6>) { return 1; });
        registry.Register("Foo", [](Tag<6>) { return 2; });
      },
      "\\] Function with name  Foo  already registered\\.");
  // A full name registered twice is fatal, unlike a base name that was already taken, and the
  // message quotes the name as it was passed, with its leading "::".
  EXPECT_DEATH(
      {
        Registry<6> registry;
        registry.Register("::qvpipe::Foo", [](Tag<6>) { return 1; });
        registry.Register("::qvpipe::Foo", [](Tag<6>) { return 2; });
      },
      "Function with name  ::qvpipe::Foo  already registered\\.");
}

TEST(FunctionRegistryDeathTest, QualifiedNameWithoutLeadingSeparatorIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  // Without a leading "::" the name must be a single part; this one splits into two and fails the
  // check.
  EXPECT_DEATH(
      {
        Registry<7> registry;
        registry.Register("qvpipe::Foo", [](Tag<7>) { return 1; });
      },
      "Check failed: \\(1\\)==\\(names.size\\(\\)\\)  Check failed 1 == names.size\\(\\) A "
      "registered class name must be either fully qualified  with a leading :: or "
      "unqualified, got:  qvpipe::Foo \\.");
}

}  // namespace
}  // namespace qvpipe
