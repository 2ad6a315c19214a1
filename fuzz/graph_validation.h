// Graph validation for the graph fuzz targets: a read graph configuration
// goes on to the configuration checks, the per-camera expansion and the
// wiring and type checks, with host parameters taken from the input bytes.
// Calculators of the framework (linked whole) and a few typed ones of this
// file stand behind the node names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "calculator/calculator_registry.h"
#include "graph/validated_graph_config.h"
#include "proto/calculator_config.h"
#include "proto/customize_param.h"

namespace qv_fuzz {

struct Meters {};
struct Seconds {};

// Every input and output of `kind`: 0 any type, 1 meters, 2 seconds.
template <int kInputs, int kOutputs>
class TypedCalculator : public qvpipe::CalculatorBase {
 public:
  static qvpipe::Status GetContract(qvpipe::CalculatorContract* cc) {
    Declare(cc->Inputs(), kInputs);
    Declare(cc->Outputs(), kOutputs);
    return qvpipe::OkStatus();
  }
  qvpipe::Status Process(qvpipe::CalculatorContext*) override { return qvpipe::OkStatus(); }

 private:
  static void Declare(qvpipe::PacketTypeSet& types, int kind) {
    for (int id = types.BeginId(); id < types.EndId(); ++id) {
      if (kind == 0) types.Get(id).SetAny();
      if (kind == 1) types.Get(id).Set<Meters>();
      if (kind == 2) types.Get(id).Set<Seconds>();
    }
  }
};

inline void RegisterFuzzCalculators() {
  static const std::function<void()> registrations[] = {
      qvpipe::RegisterCalculator<TypedCalculator<0, 0>>("FuzzPass"),
      qvpipe::RegisterCalculator<TypedCalculator<0, 1>>("FuzzMeters"),
      qvpipe::RegisterCalculator<TypedCalculator<1, 0>>("FuzzMeterSink"),
      qvpipe::RegisterCalculator<TypedCalculator<2, 2>>("FuzzSeconds"),
  };
  (void)registrations;
}

// Host parameters from the input: camera count, queue depth and instance
// counts of two operator types, none of them always set.
inline qvpipe::CustomizeParam ParamOf(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  qvpipe::CustomizeParam param;
  param.max_camera_count = static_cast<int32_t>(hash % 5);
  param.async_depth = static_cast<int32_t>((hash >> 3) % 3);
  if ((hash >> 5) % 2 != 0) param.instance_cnt["det"] = static_cast<int32_t>((hash >> 6) % 4);
  if ((hash >> 8) % 2 != 0) param.instance_cnt["rec"] = static_cast<int32_t>((hash >> 9) % 3) - 1;
  return param;
}

// A failed validation is an answer like any other; only a crash, a fatal
// check or a sanitizer report is a finding.
inline void Validate(const qvpipe::GraphConfig& graph, const qvpipe::CustomizeParam& param) {
  qvpipe::ValidatedGraphConfig validated;
  validated.Initialize(graph, param).IgnoreError();
}

}  // namespace qv_fuzz
