/*
 * Checks how calculators are registered by name, found relative to a namespace and asked to fill a
 * contract. Two stub calculators are registered during static initialisation under ::crt, before a
 * test can look them up by short name. NodeWith builds the node from which a contract first sets
 * up its input and output collections, and only a contract initialised that way is handed to a
 * calculator. The last two tests stop after that first step, with well-formed and with malformed
 * stream lists.
 */
#include "calculator/calculator_registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calculator/calculator_contract.h"
#include "calculator/calculator_state.h"
#include "graph_config_fixture.h"
#include "packet/operator_io.h"

namespace qvpipe {
namespace calculator_registry_test {

// Accepts a node with any number of streams, because GetContract loops over the ids the contract
// already holds. Each input gets one concrete type and each output the any type, so a test can
// tell the two collections apart.
class TypedCalculator : public CalculatorBase {
 public:
  static Status GetContract(CalculatorContract* cc) {
    for (int id = cc->Inputs().BeginId(); id < cc->Inputs().EndId(); ++id) {
      cc->Inputs().Get(id).Set<OperatorIO>();
    }
    for (int id = cc->Outputs().BeginId(); id < cc->Outputs().EndId(); ++id) {
      cc->Outputs().Get(id).SetAny();
    }
    return OkStatus();
  }
  Status Process(CalculatorContext*) override { return OkStatus(); }
};

// Fails in GetContract, so the contract step can be seen to fail after the name itself was found.
class RefusingCalculator : public CalculatorBase {
 public:
  static Status GetContract(CalculatorContract*) {
    return Status(StatusCode::kInvalidArgument, "refused");
  }
  Status Process(CalculatorContext*) override { return OkStatus(); }
};

// Registered under a namespace of this file only.
const std::function<void()> kTyped = RegisterCalculator<TypedCalculator>("::crt::Typed");
// The returned removal action is kept but not run, so both stubs stay registered for the whole
// test process.
const std::function<void()> kRefusing = RegisterCalculator<RefusingCalculator>("::crt::Refusing");

GraphConfig_Node NodeWith(const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs) {
  GraphConfig_Node node;
  node.set_name("n");
  node.set_calculator("Typed");
  node.set_input_stream(inputs);
  node.set_output_stream(outputs);
  return node;
}

TEST(CreateCalculatorTest, ResolvesTheStateTypeInTheNamespace) {
  const GraphConfig_Node node = NodeWith({}, {});
  CalculatorState state("n", 0, "Typed", node);
  // Namespace "crt" and type "Typed" together reach the calculator registered as ::crt::Typed.
  StatusOr<std::unique_ptr<CalculatorBase>> created = CreateCalculator("crt", state);
  ASSERT_TRUE(created.ok()) << created.status();
  // dynamic_cast yields null for another calculator type, so this proves which class was built,
  // not just that one was.
  EXPECT_NE(dynamic_cast<TypedCalculator*>(created.value().get()), nullptr);

  // Without the namespace the plain name is looked up and not found.
  StatusOr<std::unique_ptr<CalculatorBase>> missing = CreateCalculator("", state);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().code(), -5);
  EXPECT_EQ(missing.status().message(), "; name:Typed\n");
}

TEST(FillCalculatorContractTest, FillsTheTypesOfTheResolvedCalculator) {
  const GraphConfig_Node node = NodeWith({"a", "b"}, {"c"});
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(node).ok());
  // Nothing is registered in crt.deeper, so the lookup has to move outward to crt to find Typed.
  ASSERT_TRUE(FillCalculatorContract("crt.deeper", "Typed", &contract).ok());
  EXPECT_EQ(contract.Inputs().NumEntries(), 2);
  EXPECT_EQ(contract.Inputs().Get(1).DebugTypeName(), TypeStringOf<OperatorIO>());
  EXPECT_TRUE(contract.Outputs().Get(0).IsAny());
  // Comparing addresses shows that the contract refers to the caller's node and holds no copy, so
  // the node must outlive the contract.
  EXPECT_EQ(&contract.GetNode(), &node);
}

TEST(FillCalculatorContractTest, UnknownAndRefusingCalculatorsAreNamed) {
  const GraphConfig_Node node = NodeWith({"a"}, {"c"});
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(node).ok());
  const Status unknown = FillCalculatorContract("crt", "Nope", &contract);
  EXPECT_EQ(unknown.code(), -5);
  // The registry's own lookup message comes first and the sentence naming the calculator is
  // appended to it.
  EXPECT_EQ(unknown.message(), "; name:Nope\n; Unable to find Calculator \"Nope\"\n");

  // The calculator's code is kept and its name is put in front of its message: "refused" becomes
  // "Refusing: refused".
  const Status refused = FillCalculatorContract("crt", "Refusing", &contract);
  EXPECT_EQ(refused.code(), -3);
  EXPECT_EQ(refused.message(), "Refusing: refused");
  EXPECT_FALSE(UsesFillExpectations());
}

TEST(RegisterCalculatorTest, RemovalActionEmptiesBothRegistries) {
  std::function<void()> remove = RegisterCalculator<TypedCalculator>("::crt::Temporary");
  // Registered with a leading "::" but queried without it: the stored name has the prefix
  // stripped.
  EXPECT_TRUE(CalculatorBaseRegistry::Get()->IsRegistered("crt::Temporary"));
  EXPECT_TRUE(internal::StaticAccessToCalculatorRegistry::Get()->IsRegistered("crt::Temporary"));
  remove();
  EXPECT_FALSE(CalculatorBaseRegistry::Get()->IsRegistered("crt::Temporary"));
  EXPECT_FALSE(internal::StaticAccessToCalculatorRegistry::Get()->IsRegistered("crt::Temporary"));
}

TEST(CalculatorContractTest, UnsetTypesPerStreamOverTheNodesTagMaps) {
  const GraphConfig_Node node = NodeWith({"IMG:0:a", "IMG:1:b", "c"}, {"OUT:d"});
  CalculatorContract contract;
  ASSERT_TRUE(contract.Initialize(node).ok());
  EXPECT_EQ(contract.Inputs().NumEntries(), 3);
  // The untagged stream "c" takes an id ahead of the IMG streams, so IMG index 1 has id 2, not its
  // list position 1.
  EXPECT_EQ(contract.Inputs().TagMap()->GetId("IMG", 1), 2);
  EXPECT_EQ(contract.Outputs().TagMap()->Names(), std::vector<std::string>{"d"});
  for (int id = 0; id < 3; ++id) EXPECT_FALSE(contract.Inputs().Get(id).IsInitialized());
}

TEST(CalculatorContractTest, MalformedStreamListsGiveTheTagMapFailuresAndTheNode) {
  // Both lists are bad at once: index 0 of tag A is used twice, and an output name contains a
  // space.
  const GraphConfig_Node node = NodeWith({"A:0:x", "A:0:y"}, {"bad name"});
  CalculatorContract contract;
  const Status status = contract.Initialize(node);
  EXPECT_EQ(status.code(), -2);
  const std::string& message = status.message();
  const std::string kHead = "Unable to initialize TagMaps for node.\n";
  ASSERT_EQ(message.compare(0, kHead.size(), kHead), 0) << message;
  // The expected texts are taken from TagMap itself, so rewording its errors does not break this
  // test.
  const StatusOr<std::shared_ptr<tool::TagMap>> input_failure =
      tool::TagMap::MakeFromNames(node.input_stream());
  const StatusOr<std::shared_ptr<tool::TagMap>> output_failure =
      tool::TagMap::MakeFromNames(node.output_stream());
  ASSERT_FALSE(input_failure.ok());
  ASSERT_FALSE(output_failure.ok());
  const std::string kTail = "\nFor calculator:\n";
  const size_t tail = message.find(kTail);
  ASSERT_NE(tail, std::string::npos) << message;
  // Between head and tail stand both failures, input before output, joined by one newline.
  EXPECT_EQ(message.substr(kHead.size(), tail - kHead.size()),
            input_failure.status().message() + "\n" + output_failure.status().message());
  const std::string node_text = message.substr(tail + kTail.size());
  EXPECT_EQ(nlohmann::json::parse(node_text), node.ToJson());
  // Parsing ignores layout, so the indent is checked apart: a brace, a newline and four spaces
  // make the six characters.
  EXPECT_EQ(node_text.substr(0, 6), "{\n    ") << "indent of 4";
}

}  // namespace calculator_registry_test
}  // namespace qvpipe
