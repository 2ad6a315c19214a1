#include "sim_model_exec.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace platform_sim::detail {
namespace {

uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool range_inside(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

bool is_integer_format(uint32_t format) { return format != kFormatF32; }

double load_element(uint32_t format, const uint8_t* p) {
  switch (format) {
    case kFormatS16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case kFormatS32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case kFormatS8:
      return static_cast<int8_t>(*p);
    case kFormatF32: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      return *p;
  }
}

template <typename T>
T clamp_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

void store_element(uint32_t format, uint8_t* p, double v) {
  switch (format) {
    case kFormatS16: {
      const int16_t x = clamp_round<int16_t>(v);
      std::memcpy(p, &x, 2);
      break;
    }
    case kFormatS32: {
      const int32_t x = clamp_round<int32_t>(v);
      std::memcpy(p, &x, 4);
      break;
    }
    case kFormatS8:
      *p = static_cast<uint8_t>(clamp_round<int8_t>(v));
      break;
    case kFormatF32: {
      const float x = static_cast<float>(v);
      std::memcpy(p, &x, 4);
      break;
    }
    default:
      *p = clamp_round<uint8_t>(v);
      break;
  }
}

double unit_scale(float scale) { return scale == 0.0f ? 1.0 : static_cast<double>(scale); }

double dequantize(const TensorSpec& t, double v) {
  if (!is_integer_format(t.format)) return v;
  return (v - static_cast<double>(t.zero_point)) * unit_scale(t.scale);
}

double quantize(const TensorSpec& t, double y) {
  if (!is_integer_format(t.format)) return y;
  return y / unit_scale(t.scale) + static_cast<double>(t.zero_point);
}

// Where an input element lives; a picture input is read as NV12.
size_t sim_picture_input_offset(const ModelTensor& in, uint32_t n, uint32_t c, uint32_t h,
                                uint32_t w) {
  const TensorLayout& l = in.layout;
  if (!in.spec.picture || !l.nhwc || l.c != 3) return l.Offset(n, c, h, w);
  const size_t pitch = l.row_pitch / l.c;
  const size_t base = n * l.batch_pitch;
  if (c == 0) return base + h * pitch + w;
  return base + l.h * pitch + (h / 2) * pitch + (w / 2) * 2 + (c - 1);
}

bool parse_tensor(const uint8_t* r, ModelTensor* out, std::string* why) {
  TensorSpec& s = out->spec;
  const uint32_t dims = rd32(r);
  if (dims < 1 || dims > 8) return fail(why, "tensor dimension count out of 1..8");
  s.format = rd32(r + 4);
  s.picture = (s.format & kFormatPictureFlag) != 0;
  s.format &= ~kFormatPictureFlag;
  s.shape.resize(dims);
  for (uint32_t i = 0; i < dims; ++i) s.shape[i] = rd32(r + 8 + 4 * i);
  const char* name = reinterpret_cast<const char*>(r + 40);
  const size_t len = strnlen(name, 256);
  if (len == 256) return fail(why, "tensor name not terminated");
  s.name.assign(name, len);
  std::memcpy(&s.inner_stride, r + 296, 4);
  std::memcpy(&s.scale, r + 300, 4);
  std::memcpy(&s.zero_point, r + 304, 8);
  out->layout = LayoutOf(s);
  if (!out->layout.valid) return fail(why, "tensor '" + s.name + "' breaks its format's limits");
  return true;
}

bool check_op(const Model& m, const ModelOp& op, std::string* why) {
  if (op.output >= m.outputs.size()) return fail(why, "op output index out of range");
  const ModelTensor& out = m.outputs[op.output];
  switch (op.kind) {
    case OpKind::kConst:
      if (op.data_offset < m.header.data_offset ||
          !range_inside(op.data_offset, op.data_size, m.header.total_size))
        return fail(why, "op data outside the data area");
      if (op.data_size > out.layout.aligned_size) return fail(why, "op data larger than output");
      return true;
    case OpKind::kFill:
      return true;
    case OpKind::kCast:
    case OpKind::kChannelMean:
      break;
    default:
      return fail(why, "unknown op kind");
  }
  if (op.input >= m.inputs.size()) return fail(why, "op input index out of range");
  const TensorLayout& in = m.inputs[op.input].layout;
  const TensorLayout& o = out.layout;
  if (op.kind == OpKind::kCast) {
    if (in.n != o.n || in.c != o.c || in.h != o.h || in.w != o.w)
      return fail(why, "cast between different dims");
    return true;
  }
  if (out.spec.format != kFormatF32 || o.n != in.n || o.c != in.c || o.h != 1 || o.w != 1)
    return fail(why, "channel mean needs an f32 output of dims (N, C, 1, 1)");
  return true;
}

void run_op(const ModelOp& op, const Model& m, const std::vector<std::vector<uint8_t>>& inputs,
            std::vector<uint8_t>* buffer) {
  const ModelTensor& out = m.outputs[op.output];
  const TensorLayout& ol = out.layout;
  switch (op.kind) {
    case OpKind::kConst:
      std::memcpy(buffer->data(), m.bytes.data() + op.data_offset, op.data_size);
      return;
    case OpKind::kFill:
      for (uint32_t n = 0; n < ol.n; ++n)
        for (uint32_t c = 0; c < ol.c; ++c)
          for (uint32_t h = 0; h < ol.h; ++h)
            for (uint32_t w = 0; w < ol.w; ++w)
              store_element(out.spec.format, buffer->data() + ol.Offset(n, c, h, w), op.a);
      return;
    default:
      break;
  }
  const ModelTensor& in = m.inputs[op.input];
  const TensorLayout& il = in.layout;
  const uint8_t* src = inputs[op.input].data();
  const double a = op.a;
  const double b = op.b;
  for (uint32_t n = 0; n < il.n; ++n) {
    for (uint32_t c = 0; c < il.c; ++c) {
      double sum = 0.0;
      for (uint32_t h = 0; h < il.h; ++h) {
        for (uint32_t w = 0; w < il.w; ++w) {
          const double x = dequantize(
              in.spec,
              load_element(in.spec.format, src + sim_picture_input_offset(in, n, c, h, w)));
          if (op.kind == OpKind::kCast) {
            const double y = a * x + b;
            store_element(out.spec.format, buffer->data() + ol.Offset(n, c, h, w),
                          quantize(out.spec, y));
          } else {
            sum += x;
          }
        }
      }
      if (op.kind == OpKind::kChannelMean) {
        const double mean = sum / (static_cast<double>(il.h) * il.w);
        store_element(kFormatF32, buffer->data() + ol.Offset(n, c, 0, 0), a * mean + b);
      }
    }
  }
}

}  // namespace

bool ParseHeader(const uint8_t* p, size_t size, ModelHeader* out, std::string* why) {
  if (!p || size < kModelHeaderSize) return fail(why, "model shorter than its header");
  if (std::memcmp(p, kModelMagic, sizeof(kModelMagic)) != 0) return fail(why, "bad model magic");
  ModelHeader h;
  h.header_size = rd32(p + kHdrHeaderSize);
  h.total_size = rd32(p + kHdrTotalSize);
  h.var_buf_size = rd32(p + kHdrVarBufSize);
  h.input_count = rd32(p + kHdrInputCount);
  h.output_count = rd32(p + kHdrOutputCount);
  h.op_count = rd32(p + kHdrOpCount);
  h.tensor_offset = rd32(p + kHdrTensorOffset);
  h.op_offset = rd32(p + kHdrOpOffset);
  h.data_offset = rd32(p + kHdrDataOffset);
  if (h.header_size != kModelHeaderSize) return fail(why, "bad header size");
  if (h.total_size < kModelHeaderSize || h.total_size > kMaxModelSize)
    return fail(why, "bad total size");
  if (h.input_count > 61 || h.output_count > 61) return fail(why, "too many tensors");
  if (h.op_count > kMaxOps) return fail(why, "too many ops");
  const uint64_t tensors = uint64_t{h.input_count + h.output_count} * kTensorRecordSize;
  if (h.tensor_offset < kModelHeaderSize || !range_inside(h.tensor_offset, tensors, h.total_size))
    return fail(why, "tensor table outside the model");
  if (h.op_offset < kModelHeaderSize ||
      !range_inside(h.op_offset, uint64_t{h.op_count} * kOpRecordSize, h.total_size))
    return fail(why, "op table outside the model");
  if (h.data_offset < kModelHeaderSize || h.data_offset > h.total_size)
    return fail(why, "data area outside the model");
  *out = h;
  return true;
}

bool ParseModel(std::vector<uint8_t> bytes, Model* out, std::string* why) {
  Model m;
  if (!ParseHeader(bytes.data(), bytes.size(), &m.header, why)) return false;
  if (bytes.size() != m.header.total_size) return fail(why, "model size differs from its header");
  const uint8_t* t = bytes.data() + m.header.tensor_offset;
  const uint32_t count = m.header.input_count + m.header.output_count;
  for (uint32_t i = 0; i < count; ++i) {
    ModelTensor tensor;
    if (!parse_tensor(t + i * kTensorRecordSize, &tensor, why)) return false;
    (i < m.header.input_count ? m.inputs : m.outputs).push_back(std::move(tensor));
  }
  m.bytes = std::move(bytes);
  std::set<uint32_t> used_outputs;
  const uint8_t* o = m.bytes.data() + m.header.op_offset;
  for (uint32_t i = 0; i < m.header.op_count; ++i, o += kOpRecordSize) {
    ModelOp op;
    op.kind = static_cast<OpKind>(rd32(o));
    op.output = rd32(o + 4);
    op.input = rd32(o + 8);
    std::memcpy(&op.a, o + 12, 4);
    std::memcpy(&op.b, o + 16, 4);
    op.data_offset = rd32(o + 20);
    op.data_size = rd32(o + 24);
    if (!check_op(m, op, why)) return false;
    if (!used_outputs.insert(op.output).second) return fail(why, "two ops write one output");
    m.ops.push_back(op);
  }
  *out = std::move(m);
  return true;
}

void RunModel(const Model& model, const std::vector<std::vector<uint8_t>>& inputs,
              std::vector<std::vector<uint8_t>>* outputs) {
  outputs->resize(model.outputs.size());
  for (size_t i = 0; i < model.outputs.size(); ++i)
    (*outputs)[i].assign(model.outputs[i].layout.aligned_size, 0);
  for (const ModelOp& op : model.ops) run_op(op, model, inputs, &(*outputs)[op.output]);
}

}  // namespace platform_sim::detail
