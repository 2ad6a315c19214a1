// Calculator nodes built as the graph builds them: a validated configuration
// (registry namespace "cnt"), one flat array of input stream managers and one
// of output stream managers made from its stream infos, and one node per
// configured node initialised in order. Scripted calculators registered
// under "cnt" answer what the test sets and count their calls; "CustomizeOp"
// stays the operator calculator.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calculator/calculator_node.h"
#include "calculator/calculator_registry.h"
#include "calculator_node_fixture.h"
#include "graph_config_fixture.h"
#include "packet/operator_io.h"

namespace qvpipe_test {

// What the scripted calculators answer, and what they saw.
struct CalculatorScript {
  qvpipe::Status open;
  qvpipe::Status process;
  qvpipe::Status close;
  qvpipe::Status control;
  bool emit = false;  // Process puts a packet at the input timestamp on output 0
  int opens = 0;
  int processes = 0;
  int closes = 0;
  int destroyed = 0;
  std::vector<unsigned int> commands;
  std::vector<qvpipe::Status> close_graph_statuses;
};

inline CalculatorScript& Script() {
  static CalculatorScript script;
  return script;
}

class ScriptCalculator : public qvpipe::CalculatorBase {
 public:
  static qvpipe::Status GetContract(qvpipe::CalculatorContract* cc) {
    for (int id = 0; id < cc->Inputs().NumEntries(); ++id) cc->Inputs().Get(id).SetAny();
    for (int id = 0; id < cc->Outputs().NumEntries(); ++id) cc->Outputs().Get(id).SetAny();
    return qvpipe::OkStatus();
  }
  ~ScriptCalculator() override { ++Script().destroyed; }
  qvpipe::Status Open(qvpipe::CalculatorContext*) override {
    ++Script().opens;
    return Script().open;
  }
  qvpipe::Status Process(qvpipe::CalculatorContext* cc) override {
    ++Script().processes;
    if (Script().emit && cc->Outputs().NumEntries() > 0) {
      cc->Outputs().Get(0).AddPacket(
          qvpipe::Adopt(new qvpipe::OperatorIO()).SetTimestamp(cc->InputTimestamp()));
    }
    return Script().process;
  }
  qvpipe::Status Control(unsigned int command, void*) override {
    Script().commands.push_back(command);
    return Script().control;
  }
  qvpipe::Status Close(qvpipe::CalculatorContext* cc) override {
    ++Script().closes;
    Script().close_graph_statuses.push_back(cc->GraphStatus());
    return Script().close;
  }
};

// "T" and "Script" are plain calculators; the two framework names give
// nodes of the distribution and the other kind without their routing.
inline const std::function<void()> kCalculatorNodeRegistrations[] = {
    qvpipe::RegisterCalculator<ScriptCalculator>("::cnt::Script"),
    qvpipe::RegisterCalculator<ScriptCalculator>("::cnt::T"),
    qvpipe::RegisterCalculator<ScriptCalculator>("::cnt::MergeCalculator"),
    qvpipe::RegisterCalculator<ScriptCalculator>("::cnt::DistributionCalculator"),
};

// An input side that keeps every packet queued: the node is never ready.
class HoldingInputStreamHandler : public qvpipe::InputStreamHandler {
 public:
  using InputStreamHandler::InputStreamHandler;
  qvpipe::NodeReadiness GetNodeReadiness(qvpipe::Timestamp*) override {
    return qvpipe::NodeReadiness::kNotReady;
  }
  void FillInputSet(qvpipe::Timestamp, qvpipe::InputStreamShardSet*,
                    qvpipe::FillInputSetResult*) override {}
  void RestoreInputSet(qvpipe::InputStreamShardSet*) override {}
  void PrepareSchedule() override {}
};

inline const std::function<void()> kHoldingRegistration =
    qvpipe::InputStreamHandlerRegistry::Get()->Register(
        "::cnt::Holding",
        [](std::shared_ptr<qvpipe::tool::TagMap> tags, qvpipe::CalculatorContextManager* contexts,
           const qvpipe::QvPipeOptions& options, bool parallel) {
          return std::unique_ptr<qvpipe::InputStreamHandler>(
              new HoldingInputStreamHandler(std::move(tags), contexts, options, parallel));
        });

// A node's JSON text; `extra` adds keys.
inline std::string NodeJson(const std::string& name, const std::string& calculator,
                            const std::vector<std::string>& inputs,
                            const std::vector<std::string>& outputs,
                            const std::string& extra = "") {
  return R"({"name": ")" + name + R"(", "calculator": ")" + calculator + R"(", "input_stream": )" +
         nlohmann::json(inputs).dump() + R"(, "output_stream": )" + nlohmann::json(outputs).dump() +
         extra + "}";
}

// Operator options of the fake operator module "cop_fake".
inline std::string FakeOperatorOptions(const std::string& more = "") {
  return R"(, "operator_options": {"type": "cop_fake", "op_category": "alg", "input_name": ["img"],)"
         R"( "output_name": ["box"])" +
         more + "}";
}

class NodeGraph {
 public:
  // `nodes`: node JSON texts; the graph reads the graph input stream "in".
  explicit NodeGraph(const std::vector<std::string>& nodes, const std::string& extra = "") {
    std::string text = R"({"graph_name": "G", "business_op_name": "b", "input_stream": ["in"],)"
                       R"( "output_stream": [], "max_camera_count": 1)" +
                       extra + R"(, "node": [)";
    for (size_t i = 0; i < nodes.size(); ++i) text += (i == 0 ? "" : ", ") + nodes[i];
    qvpipe::GraphConfig graph = GraphFromJson(text + "]}");
    graph.set_registry_namespace("cnt");
    const qvpipe::Status validated = validated_.Initialize(graph, qvpipe::CustomizeParam());
    EXPECT_TRUE(validated.ok()) << validated;
    if (!validated.ok()) return;
    const std::vector<qvpipe::EdgeInfo>& inputs = validated_.InputStreamInfos();
    input_managers_ = std::make_unique<qvpipe::InputStreamManager[]>(inputs.size() + 1);
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_TRUE(input_managers_[i]
                      .Initialize(inputs[i].name, inputs[i].packet_type, inputs[i].back_edge)
                      .ok());
    }
    const std::vector<qvpipe::EdgeInfo>& outputs = validated_.OutputStreamInfos();
    output_managers_ = std::make_unique<qvpipe::OutputStreamManager[]>(outputs.size() + 1);
    for (size_t i = 0; i < outputs.size(); ++i) {
      EXPECT_TRUE(output_managers_[i].Initialize(outputs[i].name, outputs[i].packet_type).ok());
    }
    for (int i = 0; i < validated_.Config().node_size(); ++i) {
      nodes_.push_back(std::make_unique<qvpipe::CalculatorNode>());
    }
  }
  ~NodeGraph() {
    // Closing nodes still open, as the graph does at the end of a run.
    for (auto& node : nodes_) {
      if (node->GetCalculator() != nullptr) node->CleanupAfterRun(qvpipe::OkStatus());
    }
  }

  qvpipe::ValidatedGraphConfig& Validated() { return validated_; }
  int IndexOf(const std::string& name) {
    for (int i = 0; i < validated_.Config().node_size(); ++i) {
      if (validated_.Config().node(static_cast<size_t>(i)).name() == name) return i;
    }
    ADD_FAILURE() << "no node " << name;
    return 0;
  }
  // The running configuration of a node; change it before Initialize.
  qvpipe::GraphConfig_Node& Config(const std::string& name) {
    return *validated_.MutableConfig().mutable_node(static_cast<size_t>(IndexOf(name)));
  }
  qvpipe::NodeTypeInfo& TypeInfo(const std::string& name) {
    return validated_.MutableCalculatorInfos()[static_cast<size_t>(IndexOf(name))];
  }
  qvpipe::CalculatorNode& Node(const std::string& name) {
    return *nodes_[static_cast<size_t>(IndexOf(name))];
  }

  qvpipe::Status Initialize(const std::string& name) {
    return Node(name).Initialize(&validated_, IndexOf(name), input_managers_.get(),
                                 output_managers_.get(), &last_hint);
  }
  // Every node in configuration order; the first failure.
  qvpipe::Status InitializeAll() {
    for (int i = 0; i < validated_.Config().node_size(); ++i) {
      const qvpipe::Status status =
          Initialize(validated_.Config().node(static_cast<size_t>(i)).name());
      if (!status.ok()) return status;
    }
    return qvpipe::OkStatus();
  }
  // Prepares (and so opens) a node with callbacks that record.
  qvpipe::Status Prepare(const std::string& name,
                         const std::map<std::string, qvpipe::Packet>& side_packets = {}) {
    qvpipe::CalculatorNode& node = Node(name);
    return node.PrepareForRun(
        side_packets, [] {}, [] {},
        [this, &node](qvpipe::CalculatorContext* context) {
          std::lock_guard<std::mutex> lock(mutex_);
          scheduled_.push_back({&node, context});
        },
        [this](qvpipe::Status status) {
          std::lock_guard<std::mutex> lock(mutex_);
          errors_.push_back(status);
        },
        nullptr);
  }
  qvpipe::Status PrepareAll() {
    for (int i = 0; i < validated_.Config().node_size(); ++i) {
      const qvpipe::Status status =
          Prepare(validated_.Config().node(static_cast<size_t>(i)).name());
      if (!status.ok()) return status;
    }
    return qvpipe::OkStatus();
  }

  // Packets reaching the node stay in its input queues.
  void Hold(const std::string& name) {
    Config(name).mutable_input_stream_handler()->set_input_stream_handler("Holding");
  }

  // The input stream manager of a node's input `id`.
  qvpipe::InputStreamManager& InputOf(const std::string& name, int id) {
    return input_managers_[static_cast<size_t>(TypeInfo(name).InputStreamBaseIndex() + id)];
  }
  qvpipe::OutputStreamManager& OutputOf(const std::string& name, int id) {
    return output_managers_[static_cast<size_t>(TypeInfo(name).OutputStreamBaseIndex() + id)];
  }
  // Contexts handed to the schedule callback of `node`.
  size_t ScheduledFor(const qvpipe::CalculatorNode& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& entry : scheduled_) count += entry.first == &node ? 1 : 0;
    return count;
  }
  int last_hint = -1;  // the buffer size hint of the last Initialize

  std::vector<qvpipe::Status> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  qvpipe::ValidatedGraphConfig validated_;
  std::unique_ptr<qvpipe::InputStreamManager[]> input_managers_;
  std::unique_ptr<qvpipe::OutputStreamManager[]> output_managers_;
  std::vector<std::unique_ptr<qvpipe::CalculatorNode>> nodes_;
  std::mutex mutex_;
  std::vector<std::pair<qvpipe::CalculatorNode*, qvpipe::CalculatorContext*>> scheduled_;
  std::vector<qvpipe::Status> errors_;
};

// The default context of `node` carrying `timestamp` alone.
inline qvpipe::CalculatorContext* ContextAt(qvpipe::CalculatorNode& node,
                                            qvpipe::Timestamp timestamp) {
  qvpipe::CalculatorContext* context = node.GetDefaultCalculatorContext();
  context->InputTimestamps().clear();
  context->InputTimestamps().push_back(timestamp);
  return context;
}

}  // namespace qvpipe_test
