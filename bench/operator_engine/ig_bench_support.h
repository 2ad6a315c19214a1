// Shared by the benchmarks of the image-enhancement members: a runner with
// fixed input and output matrices that takes the blocks, and the memcpy
// reference timed beside each case.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "models/model_base.h"
#include "qvop_matrix.h"

namespace ig_bench {

// A runner with fixed input and output matrices that takes the blocks.
class BenchModel : public ModelBASE {
 public:
  qvop_matrix_t input = nullptr;
  qvop_matrix_t output = nullptr;
  int32_t Run() override { return 0; }
  std::vector<std::string> GetOutputNames() override { return {"y"}; }
  std::vector<std::string> GetInputNames() override { return {"x"}; }
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{output, 0}; }
  qvop_matrix_t GetInput(const std::string&) override { return input; }
  int32_t SetInputImage(const std::string&, const std::string&,
                        const std::vector<ModelImageRoi>&) override {
    return 0;
  }
  using ModelBASE::SetInputRawdata;
  int32_t SetInputRawdata(const std::string&, const std::vector<std::vector<float>>&) override {
    return 0;
  }
  int32_t SetInputRawdata(const std::string&,
                          const std::vector<std::pair<const int32_t*, int32_t>>& rows) override {
    benchmark::DoNotOptimize(rows.data());
    return 0;
  }
  int32_t SetInputRawdata(void*, const std::string&, qvop_matrix_t) override { return 0; }
  std::string GetParamText() override { return ""; }
};

// The reference for the cases beside it: a memcpy of `bytes`.
inline void TimeMemcpy(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> from(bytes, 1);
  std::vector<uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace ig_bench
