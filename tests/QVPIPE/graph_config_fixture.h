// Graph configurations written as JSON text for the expansion tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "proto/calculator_config.h"

namespace qvpipe_test {

// Reads a graph object; a failed read fails the calling test.
inline qvpipe::GraphConfig GraphFromJson(const std::string& text) {
  qvpipe::GraphConfig graph;
  const qvpipe::Status status = graph.Initialize(nlohmann::json::parse(text));
  EXPECT_TRUE(status.ok()) << status << "\n" << text;
  return graph;
}

// The node of `graph` named `name`; fails the test when there is none.
inline qvpipe::GraphConfig_Node* NodeNamed(qvpipe::GraphConfig& graph, const std::string& name) {
  for (qvpipe::GraphConfig_Node& node : *graph.mutable_node()) {
    if (node.name() == name) return &node;
  }
  ADD_FAILURE() << "no node " << name;
  static qvpipe::GraphConfig_Node missing;
  return &missing;
}

// A damaged copy of `value`: keys dropped, values swapped for other types,
// wrapped in arrays or objects, or replaced by huge numbers and null.
inline nlohmann::json MutateDocument(std::mt19937* random, const nlohmann::json& value) {
  std::uniform_int_distribution<int> pick(0, 9);
  if (value.is_object() && !value.empty()) {
    nlohmann::json result = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      if (pick(*random) == 0) continue;
      result[key] = MutateDocument(random, member);
    }
    return result;
  }
  if (value.is_array()) {
    nlohmann::json result = nlohmann::json::array();
    for (const nlohmann::json& element : value) result.push_back(MutateDocument(random, element));
    return result;
  }
  switch (pick(*random)) {
    case 0:
      return nlohmann::json(12345678901234.5);
    case 1:
      return nlohmann::json("text");
    case 2:
      return nlohmann::json(true);
    case 3:
      return nlohmann::json::array({value, value});
    case 4:
      return nlohmann::json::object({{"x", value}});
    case 5:
      return nlohmann::json(nullptr);
    case 6:
      return nlohmann::json(UINT64_MAX);
    default:
      return value;
  }
}

}  // namespace qvpipe_test
