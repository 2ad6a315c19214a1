/*
 * Checks how operator function tables are registered by type name, shared and released. Fake
 * tables count their init and deinit calls, so a test can tell when the registry really starts or
 * drops an operator. OperatorRegistration takes a whole map of tables and keeps a count per type;
 * OperatorRegistry stores the tables and can be called directly. The stored tables and the fake
 * counters are process-wide, so the tests use distinct type names and table kinds. A final test
 * covers the simpler NamedFunctionRegistry.
 */
#include "calculator/operator_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace operator_registry_test {

// Nothing resets these counters between tests. Expected values such as 1 hold because each table
// kind is used by a single test; a new test needs a new N.
struct Calls {
  int init = 0;
  int deinit = 0;
};

// Each table kind N has its own entry points and counters.
template <int N>
Calls& CallsOf() {
  static Calls calls;
  return calls;
}
template <int N>
int32_t FakeInit() {
  ++CallsOf<N>().init;
  return 0;
}
template <int N>
int32_t FakeDeinit() {
  ++CallsOf<N>().deinit;
  return 0;
}
template <int N>
int32_t FakeCreate(void** handle, void*) {
  *handle = &CallsOf<N>();
  return 0;
}
// Has the signature of FakeCreate but another address, which is what makes a table count as
// different.
int32_t OtherCreate(void**, void*) { return -1; }

template <int N>
OperatorFunc TableOf() {
  // Value initialization nulls the members not set below, so two tables of the same N compare
  // equal.
  OperatorFunc func{};
  func.init = FakeInit<N>;
  func.create = FakeCreate<N>;
  func.deinit = FakeDeinit<N>;
  return func;
}

struct InitParam {
  std::map<std::string, OperatorFunc> func_table;
};

class OperatorRegistryTest : public ::testing::Test {
 protected:
  qv_test::ScopedPipeLogConfig bare_{"PIPE", qv_test::BarePipePrefix(-1)};
  qv_test::PipeLogCapture log_;
};

TEST_F(OperatorRegistryTest, FacadesShareOneRegistrationUntilTheLastRelease) {
  // The parameter needs no more than a func_table member here, so a local struct stands in for the
  // real init parameter.
  const InitParam param{{{"reg_share", TableOf<1>()}}};
  // On the heap: a stack mutex's address is taken again by later tests,
  // which the thread checker reads as one mutex.
  auto first = std::make_unique<OperatorRegistration>();
  auto second = std::make_unique<OperatorRegistration>();
  ASSERT_TRUE(first->RegisterOperators(&param).ok());
  ASSERT_TRUE(second->RegisterOperators(&param).ok());
  // The second registration raises the count to 2 and logs that the type exists, but does not run
  // init again.
  EXPECT_EQ(CallsOf<1>().init, 1);
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              " reg type:  reg_share   count=== 1\n",
                              " reg type:  reg_share   count=== 2\n",
                              " operator type : reg_share  has been registered!\n",
                          }));
  const OperatorFunc* stored = OperatorRegistry::GetFunc("reg_share");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->create, &FakeCreate<1>);

  first->ReleaseOperators();
  EXPECT_EQ(CallsOf<1>().deinit, 0);
  // The same pointer as before shows that the first release left the stored entry in place. The
  // second release brings the count to 0, which runs deinit and removes the entry.
  EXPECT_EQ(OperatorRegistry::GetFunc("reg_share"), stored);
  log_.Clear();
  second->ReleaseOperators();
  EXPECT_EQ(CallsOf<1>().deinit, 1);
  EXPECT_EQ(OperatorRegistry::GetFunc("reg_share"), nullptr);
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{" UnRegister Operator type:  reg_share  OK!\n\n"}));
}

TEST_F(OperatorRegistryTest, ADifferentTableIsRefusedAndTheStoredOneStays) {
  ASSERT_TRUE(OperatorRegistry::Register("reg_diff", TableOf<2>()).ok());
  OperatorFunc other = TableOf<2>();
  other.create = OtherCreate;
  log_.Clear();
  // The refusal leaves the first table stored and reports -6 both as a status and in the log.
  const Status status = OperatorRegistry::Register("reg_diff", other);
  EXPECT_EQ(status.code(), -6);
  EXPECT_EQ(status.message(), " operator reg_diff already registed! but the func not same\n");
  EXPECT_EQ(log_.Texts(),
            (std::vector<std::string>{
                " operator type : reg_diff  has been registered, but the func not same!\n"}));
  EXPECT_EQ(OperatorRegistry::GetFunc("reg_diff")->create, &FakeCreate<2>);

  // The reserved entries are not compared.
  OperatorFunc reserved_differs = TableOf<2>();
  // A table from TableOf has null here, so a non-null pointer is enough to make the two tables
  // differ.
  reserved_differs.reserved[3] = &other;
  EXPECT_TRUE(OperatorRegistry::Register("reg_diff", reserved_differs).ok());
  EXPECT_EQ(CallsOf<2>().init, 1);
  // Two Register calls succeeded, yet one UnRegister removes the type and runs deinit: direct
  // calls are not counted, unlike those made through OperatorRegistration.
  EXPECT_TRUE(OperatorRegistry::UnRegister("reg_diff").ok());
  EXPECT_EQ(CallsOf<2>().deinit, 1);
}

TEST_F(OperatorRegistryTest, UnregisteringAnAbsentTypeIsNotFound) {
  const Status status = OperatorRegistry::UnRegister("reg_never");
  EXPECT_EQ(status.code(), -5);
  EXPECT_EQ(status.message(), " operator reg_never  is not registed!\n");
  EXPECT_EQ(OperatorRegistry::GetFunc("reg_never"), nullptr);
  EXPECT_FALSE(OperatorRegistry::GetFuncCount("reg_never"));
}

TEST_F(OperatorRegistryTest, AnEmptyTableIsRefused) {
  const InitParam empty;
  auto registration = std::make_unique<OperatorRegistration>();
  const Status status = registration->RegisterOperators(&empty);
  EXPECT_EQ(status.code(), -13);
  // Just the tail of the message is compared; what comes before the closing parenthesis is left
  // open.
  EXPECT_NE(status.message().find(") !param->func_table.empty() operator table must be non-null\n"),
            std::string::npos)
      << status.message();
}

// A facade that stopped at a refused table counted only the types up to
// that one; releasing it must not lower what another facade counted.
TEST_F(OperatorRegistryTest, AStoppedRegistrationReleasesOnlyWhatItCounted) {
  OperatorFunc refused = TableOf<3>();
  refused.create = OtherCreate;
  const InitParam holder_param{{{"reg_stop_a", TableOf<3>()}, {"reg_stop_b", TableOf<4>()}}};
  // A std::map is walked in key order, so reg_stop_a comes first and is refused before reg_stop_b
  // is reached. Renaming the keys could reverse that and void the test.
  const InitParam stopped_param{{{"reg_stop_a", refused}, {"reg_stop_b", TableOf<4>()}}};
  auto holder = std::make_unique<OperatorRegistration>();
  auto stopped = std::make_unique<OperatorRegistration>();
  ASSERT_TRUE(holder->RegisterOperators(&holder_param).ok());
  log_.Clear();
  EXPECT_EQ(stopped->RegisterOperators(&stopped_param).code(), -6);
  // The refused type stays counted; the one after it is neither counted nor
  // registered again.
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{
                              " reg type:  reg_stop_a   count=== 2\n",
                              " operator type : reg_stop_a  has been registered, but the func "
                              "not same!\n",
                          }));

  // The count of reg_stop_a falls from 2 to 1 and that of reg_stop_b stays at 1. Had this release
  // lowered both, reg_stop_b would reach 0 and be removed while the holder still uses it.
  stopped->ReleaseOperators();
  EXPECT_EQ(CallsOf<3>().deinit, 0);
  EXPECT_EQ(CallsOf<4>().deinit, 0);
  EXPECT_NE(OperatorRegistry::GetFunc("reg_stop_b"), nullptr);

  holder->ReleaseOperators();
  EXPECT_EQ(CallsOf<3>().deinit, 1);
  EXPECT_EQ(CallsOf<4>().deinit, 1);
  EXPECT_EQ(OperatorRegistry::GetFunc("reg_stop_a"), nullptr);
  EXPECT_EQ(OperatorRegistry::GetFunc("reg_stop_b"), nullptr);
}

// The empty tag gives this test a registry type of its own, so the name p cannot meet entries kept
// under another tag.
struct PolicyTag {};
using TestPolicyRegistry = NamedFunctionRegistry<PolicyTag, int (*)()>;
int PolicyOne() { return 1; }
int PolicyTwo() { return 2; }

TEST_F(OperatorRegistryTest, NamedFunctionsKeepTheirFirstRegistration) {
  EXPECT_EQ(TestPolicyRegistry::Lookup("p"), nullptr);
  EXPECT_TRUE(TestPolicyRegistry::Register("p", PolicyOne).ok());
  // Unlike an operator table that differs, a second function under a known name is no error: the
  // call returns ok, logs a line and keeps PolicyOne.
  EXPECT_TRUE(TestPolicyRegistry::Register("p", PolicyTwo).ok());
  EXPECT_EQ(TestPolicyRegistry::Lookup("p"), &PolicyOne);
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{" operator type : p  has been registered!\n"}));
}

}  // namespace operator_registry_test
}  // namespace qvpipe
