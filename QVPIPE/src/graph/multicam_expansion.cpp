// The per-camera expansion pass.
#include "graph/multicam_expansion.h"

#include <set>

namespace qvpipe {

// Collapses the outputs of a multi-output operator into one: "det" with outputs a and b then
// writes "det_out", and readers of either input read that instead. Later steps depend on this, as
// FindNodeByOutputStream and ExpandCurNode look only at output 0.
Status MergeOperatorNodeOutPutStream(GraphConfig& graph) {
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    if (node.calculator() != "CustomizeOp" || node.output_stream_size() < 2) continue;
    const std::string merged = node.name() + "_out";
    // The old names are copied out before the next line overwrites them, since the readers are
    // matched against them.
    const std::set<std::string> old_names(node.output_stream().begin(), node.output_stream().end());
    node.set_output_stream({merged});
    for (GraphConfig_Node& reader : *graph.mutable_node()) {
      for (std::string& input : *reader.mutable_input_stream()) {
        if (old_names.count(input) != 0) input = merged;
      }
    }
    QVPIPE_LOG(TRACE) << "node:" << node.name() << "change all output_stream to " << merged;
  }
  return OkStatus();
}

Status ExpandCalculatorNode(GraphConfig& input, const CustomizeParam& param, GraphConfig& result) {
  QVPIPE_LOG(TRACE) << "input: " << GraphConfigDebugString(input);
  // Made into empty storage, the working copy's nodes share their option
  // records with the input's nodes.
  GraphConfig source;
  source = input;
  QVPIPE_RETURN_IF_ERROR(AdjustOriginGraphConfig(source, param));
  QVPIPE_LOG(TRACE) << "after AdjustOrigin GraphConfig\n" << GraphConfigDebugString(source);
  QVPIPE_RETURN_IF_ERROR(MergeOperatorNodeOutPutStream(source));
  // Keeps the graph-level settings and starts with no nodes. Expansion looks streams up in source,
  // where they still have their unindexed names, and writes to result, so a producer expanded
  // earlier is still found.
  result = source;
  result.mutable_node()->clear();
  QVPIPE_LOG(TRACE) << "before expand:\n" << GraphConfigDebugString(result);
  for (GraphConfig_Node& node : *source.mutable_node()) {
    if (node.calculator() == "CustomizeOp") {
      QVPIPE_RETURN_IF_ERROR(ExpandOperatorNode(source, node, result));
    } else if (node.calculator() == "DistributionCalculator") {
      QVPIPE_RETURN_IF_ERROR(ExpandDistributionNode(source, node, result));
    } else if (node.calculator() == "MergeCalculator") {
      QVPIPE_RETURN_IF_ERROR(ExpandMergeNode(source, node, result));
    } else {
      *result.add_node() = node;
    }
  }
  // Runs last so that it also sees the nodes added during expansion.
  QVPIPE_RETURN_IF_ERROR(FillInputStreamHandler(result));
  QVPIPE_LOG(TRACE) << "output: " << GraphConfigDebugString(result);
  return OkStatus();
}

}  // namespace qvpipe
