// Loading and running models of the stand-in's format (see sim_model.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform_sim/sim_model.h"

namespace platform_sim::detail {

constexpr uint32_t kMaxModelSize = 256u << 20;
constexpr uint32_t kMaxOps = 256;
constexpr uint32_t kMaxInternals = 64;

struct ModelHeader {
  uint32_t header_size = 0, total_size = 0, var_buf_size = 0;
  uint32_t input_count = 0, output_count = 0, op_count = 0;
  uint32_t tensor_offset = 0, op_offset = 0, data_offset = 0;
  uint32_t internal_count = 0;
};

struct ModelTensor {
  TensorSpec spec;
  TensorLayout layout;
};

struct ModelOp {
  OpKind kind = OpKind::kConst;
  uint32_t output = 0, input = 0;
  float a = 0.0f, b = 0.0f;
  uint32_t data_offset = 0, data_size = 0;
  // Decoded at load: CONV2D's and MAXPOOL's window, CONV2D's output
  // channels, CONV2D's weights then bias, AFFINE's a then b.
  Window window;
  uint32_t out_channels = 0;
  std::vector<double> values;
};

struct Model {
  ModelHeader header;
  std::vector<ModelTensor> inputs, outputs, internals;
  std::vector<ModelOp> ops;
  std::vector<uint8_t> bytes;
};

// Checks the 64-byte header; false with a reason for anything malformed.
bool ParseHeader(const uint8_t* bytes, size_t size, ModelHeader* out, std::string* why);
// Checks the whole model (takes the bytes); false with a reason.
bool ParseModel(std::vector<uint8_t> bytes, Model* out, std::string* why);

// Memory a channel's invokes reuse, so that a large model does not map
// fresh pages on every invoke.
struct RunScratch {
  std::vector<std::vector<uint8_t>> internals;
  std::vector<double> values, results;  // an op's input and result, dense
};

// Computes every output buffer (aligned size each) from the input buffers.
void RunModel(const Model& model, const std::vector<std::vector<uint8_t>>& inputs,
              std::vector<std::vector<uint8_t>>* outputs, RunScratch* scratch);

}  // namespace platform_sim::detail
