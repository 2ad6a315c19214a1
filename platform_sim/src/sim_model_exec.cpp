/*
 * Reads a serialized model, checks it and runs it on plain byte buffers. ParseModel takes the
 * header through ParseHeader, decodes the tensor records, and then passes each operation to
 * check_op, which validates it against the tensors and unpacks its parameters. RunModel later
 * executes the operations in stored order and indexes tensors and data without further checks, so
 * it needs a model that ParseModel accepted. Elements are dequantized to double, computed on, and
 * quantized back into the output's format, with RunScratch holding the intermediate buffers.
 */
#include "sim_model_exec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <set>

namespace platform_sim::detail {
namespace {

// memcpy lets p have any alignment; the bytes are read in host order, matching put32 in the
// builder.
uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Returning false lets a check report and leave in one statement. A null why just drops the text.
bool fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool range_inside(uint64_t offset, uint64_t size, uint64_t total) {
  // Subtracting avoids a sum that could wrap. Offset 90 with size 20 in a total of 100 fails, as
  // 20 exceeds the remaining 10.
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
  // NaN has no integer value, so it becomes 0.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits are tested before the cast, because casting an out-of-range double to an integer is
  // undefined. For uint8_t, 300 gives 255 and -4 gives 0; halves round away from zero, so 2.5
  // gives 3.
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

// A scale of 0 is read as 1, which also keeps quantize from dividing by zero.
double unit_scale(float scale) { return scale == 0.0f ? 1.0 : static_cast<double>(scale); }

// With scale 0.5 and zero point 10, a stored 14 means (14 - 10) * 0.5 = 2. Float tensors pass
// through unchanged.
double dequantize(const TensorSpec& t, double v) {
  if (!is_integer_format(t.format)) return v;
  return (v - static_cast<double>(t.zero_point)) * unit_scale(t.scale);
}

// Inverse of dequantize: 2 / 0.5 + 10 gives 14 again. Rounding and clamping are left to
// store_element.
double quantize(const TensorSpec& t, double y) {
  if (!is_integer_format(t.format)) return y;
  return y / unit_scale(t.scale) + static_cast<double>(t.zero_point);
}

// Where an input element lives; a picture input is read as NV12.
size_t sim_picture_input_offset(const ModelTensor& in, uint32_t n, uint32_t c, uint32_t h,
                                uint32_t w) {
  const TensorLayout& l = in.layout;
  // Only a three-channel nhwc input flagged as a picture takes the NV12 path; the others use their
  // own layout.
  if (!in.spec.picture || !l.nhwc || l.c != 3) return l.Offset(n, c, h, w);
  // Dividing out the channels gives the padded width in pixels, which is the byte pitch of both
  // NV12 planes.
  const size_t pitch = l.row_pitch / l.c;
  const size_t base = n * l.batch_pitch;
  if (c == 0) return base + h * pitch + w;
  // Chroma follows the h luma rows as interleaved pairs, one per 2x2 pixels. With h = 4 and pitch
  // 16, element (h 3, w 5, c 2) sits at 64 + 16 + 4 + 1 = 85.
  return base + l.h * pitch + (h / 2) * pitch + (w / 2) * 2 + (c - 1);
}

// Reads one record at the offsets ModelBuilder::Build writes. The caller must have checked that
// the whole record lies inside the model.
bool parse_tensor(const uint8_t* r, ModelTensor* out, std::string* why) {
  TensorSpec& s = out->spec;
  const uint32_t dims = rd32(r);
  // Checked before the shape is read: eight words fill offsets 8 to 39, and a ninth would run into
  // the name.
  if (dims < 1 || dims > 8) return fail(why, "tensor dimension count out of 1..8");
  s.format = rd32(r + 4);
  s.picture = (s.format & kFormatPictureFlag) != 0;
  s.format &= ~kFormatPictureFlag;
  s.shape.resize(dims);
  for (uint32_t i = 0; i < dims; ++i) s.shape[i] = rd32(r + 8 + 4 * i);
  const char* name = reinterpret_cast<const char*>(r + 40);
  // The search stops at the 256 bytes of the field, so an unterminated name is detected without
  // reading past it.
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

// The tensor an operation names as its input (a model input or an internal
// tensor) or as its output (a model output or an internal tensor); null when
// the index names none.
const ModelTensor* op_tensor(const Model& m, uint32_t index, bool output) {
  const std::vector<ModelTensor>& list = (index & kInternalTensorBit) != 0 ? m.internals
                                         : output                          ? m.outputs
                                                                           : m.inputs;
  // The marker bit is removed before the range check, so index and list size are compared on equal
  // terms.
  const uint32_t at = index & ~kInternalTensorBit;
  return at < list.size() ? &list[at] : nullptr;
}

// Compares logical dimensions, not storage, so an nhwc tensor can match a planar one.
bool same_dims(const TensorLayout& a, uint32_t n, uint32_t c, uint32_t h, uint32_t w) {
  return a.n == n && a.c == c && a.h == h && a.w == w;
}

// The window's output extent over `size` places, or 0 when it does not fit.
uint64_t window_extent(uint32_t size, uint32_t kernel, uint32_t stride, uint32_t pad) {
  // Size 7, kernel 3, stride 2 and padding 1 give (9 - 3) / 2 + 1 = 4 places. The 64-bit sum keeps
  // a huge padding from wrapping.
  const uint64_t padded = uint64_t{size} + 2 * uint64_t{pad};
  if (kernel == 0 || stride == 0 || padded < kernel) return 0;
  return (padded - kernel) / stride + 1;
}

// The caller vouches that 4 * count bytes are readable at p.
std::vector<double> read_floats(const uint8_t* p, uint64_t count) {
  std::vector<double> out(static_cast<size_t>(count));
  for (size_t i = 0; i < out.size(); ++i) {
    float v;
    std::memcpy(&v, p + 4 * i, 4);
    out[i] = v;
  }
  return out;
}

// Decodes and checks the data block of a windowed operation.
bool check_window_op(const Model& m, ModelOp* op, const TensorLayout& in, const TensorLayout& o,
                     std::string* why) {
  const uint8_t* d = m.bytes.data() + op->data_offset;
  const bool conv = op->kind == OpKind::kConv2d;
  const uint32_t words = conv ? 7 : 6;
  // Tested first, because the words read next must lie inside the block.
  if (op->data_size < 4 * words) return fail(why, "op data block of the wrong size");
  uint32_t w[7];
  for (uint32_t i = 0; i < words; ++i) w[i] = rd32(d + 4 * i);
  // A convolution starts with its output channel count, so its window begins one word later than
  // that of a pool.
  const uint32_t* win = conv ? w + 1 : w;
  op->window = Window{win[0], win[1], win[2], win[3], win[4], win[5]};
  const Window& k = op->window;
  uint64_t expected = 4 * words;
  uint64_t params = 0;
  if (conv) {
    op->out_channels = w[0];
    // Each factor is bounded by the block before the next multiplication:
    // the full product of four 32-bit words can wrap even 64 bits, and a
    // wrapped count would let a tiny block stand for a huge window.
    const uint64_t limit = op->data_size / 4;
    // Starts from the output channels and multiplies in the rest. A zero kernel side makes the
    // product 0 and passes this loop, but window_extent turns it down below.
    uint64_t weights = w[0];
    for (const uint64_t factor : {uint64_t{in.c}, uint64_t{k.kernel_h}, uint64_t{k.kernel_w}}) {
      if (weights > limit || (factor != 0 && weights > limit / factor))
        return fail(why, "op data block of the wrong size");
      weights *= factor;
    }
    // One bias per output channel follows the weights.
    params = weights + w[0];
    expected += 4 * params;
  }
  if (op->data_size != expected) return fail(why, "op data block of the wrong size");
  // With padding below the kernel size each window touches at least one real input place.
  // Otherwise run_max_pool could have nothing to compare and would store minus infinity.
  if (!conv && (k.pad_y >= k.kernel_h || k.pad_x >= k.kernel_w))
    return fail(why, "pool padding not below its window");
  const uint64_t ho = window_extent(in.h, k.kernel_h, k.stride_y, k.pad_y);
  const uint64_t wo = window_extent(in.w, k.kernel_w, k.stride_x, k.pad_x);
  if (ho == 0 || wo == 0 || (conv && op->out_channels == 0))
    return fail(why, "op window does not fit its input");
  // Compared in 64 bits: a padded extent can pass 2^32.
  if (ho != o.h || wo != o.w || !same_dims(o, in.n, conv ? op->out_channels : in.c, o.h, o.w))
    return fail(why, "op output dims differ from the op's");
  // Parameters are unpacked last, once the block size and all dimensions have been confirmed.
  if (conv) op->values = read_floats(d + 4 * words, params);
  return true;
}

// Checks an operation against the tensors and the internal tensors written
// so far, and decodes its data block.
bool check_op(const Model& m, ModelOp* op, const std::vector<bool>& written, std::string* why) {
  const ModelTensor* out = op_tensor(m, op->output, true);
  if (!out) return fail(why, "op output index out of range");
  // CAST, CHANNEL_MEAN and FILL ignore their data fields.
  const bool has_block =
      op->kind == OpKind::kConst || (op->kind >= OpKind::kConv2d && op->data_size != 0);
  if (has_block && (op->data_offset < m.header.data_offset ||
                    !range_inside(op->data_offset, op->data_size, m.header.total_size)))
    return fail(why, "op data outside the data area");
  switch (op->kind) {
    case OpKind::kConst:
      // A shorter block is allowed: RunModel zeroes the output beforehand, so the remainder stays
      // zero.
      if (op->data_size > out->layout.aligned_size) return fail(why, "op data larger than output");
      return true;
    case OpKind::kFill:
      // Leaves before the input lookup, since a fill does not use its input index.
      return true;
    case OpKind::kCast:
    case OpKind::kChannelMean:
    case OpKind::kConv2d:
    case OpKind::kMaxPool:
    case OpKind::kAffine:
    case OpKind::kSigmoid:
      break;
    default:
      return fail(why, "unknown op kind");
  }
  const ModelTensor* input = op_tensor(m, op->input, false);
  if (!input) return fail(why, "op input index out of range");
  // Operations run in stored order, so an internal tensor has to be written by an earlier one, or
  // its reader would see nothing but zeros.
  if ((op->input & kInternalTensorBit) != 0 && !written[op->input & ~kInternalTensorBit])
    return fail(why, "op reads an internal tensor before it is written");
  const TensorLayout& in = input->layout;
  const TensorLayout& o = out->layout;
  switch (op->kind) {
    case OpKind::kCast:
      if (!same_dims(o, in.n, in.c, in.h, in.w)) return fail(why, "cast between different dims");
      return true;
    case OpKind::kChannelMean:
      if (out->spec.format != kFormatF32 || !same_dims(o, in.n, in.c, 1, 1))
        return fail(why, "channel mean needs an f32 output of dims (N, C, 1, 1)");
      return true;
    case OpKind::kConv2d:
    case OpKind::kMaxPool:
      return check_window_op(m, op, in, o, why);
    case OpKind::kAffine:
      // Two 4-byte floats per channel, so 3 channels need exactly 24 bytes. An empty block is
      // refused here as well, since a channel count is at least 1.
      if (op->data_size != 8 * uint64_t{in.c}) return fail(why, "op data block of the wrong size");
      op->values = read_floats(m.bytes.data() + op->data_offset, 2 * uint64_t{in.c});
      break;
    // Only the sigmoid gets this far, and it has no parameters.
    default:
      if (op->data_size != 0) return fail(why, "op data block of the wrong size");
      break;
  }
  // Affine and sigmoid work element by element, so the output must have the dimensions of the
  // input.
  if (!same_dims(o, in.n, in.c, in.h, in.w))
    return fail(why, "op output dims differ from the op's");
  return true;
}

// An input's elements as doubles, dense in (n, c, h, w) order.
void dense_input(const ModelTensor& in, const uint8_t* src, std::vector<double>* dense) {
  const TensorLayout& l = in.layout;
  // The leading size_t makes the whole product be computed in that type and not in 32 bits.
  dense->resize(size_t{l.n} * l.c * l.h * l.w);
  double* out = dense->data();
  size_t i = 0;
  for (uint32_t n = 0; n < l.n; ++n)
    for (uint32_t c = 0; c < l.c; ++c)
      for (uint32_t h = 0; h < l.h; ++h)
        for (uint32_t w = 0; w < l.w; ++w)
          out[i++] = dequantize(
              in.spec,
              load_element(in.spec.format, src + sim_picture_input_offset(in, n, c, h, w)));
}

// Stores dense (n, c, h, w) values into an output as CAST does.
void store_dense(const ModelTensor& out, const std::vector<double>& values, uint8_t* dst) {
  // Walks in the same order as dense_input, so values[i] meets its own place while row and batch
  // padding is skipped.
  const TensorLayout& l = out.layout;
  size_t i = 0;
  for (uint32_t n = 0; n < l.n; ++n)
    for (uint32_t c = 0; c < l.c; ++c)
      for (uint32_t h = 0; h < l.h; ++h)
        for (uint32_t w = 0; w < l.w; ++w)
          store_element(out.spec.format, dst + l.Offset(n, c, h, w),
                        quantize(out.spec, values[i++]));
}

// The first and one past the last output place whose input place
// (x * stride + offset) lies in [0, size).
void valid_span(int64_t extent, int64_t stride, int64_t offset, int64_t size, int64_t* first,
                int64_t* last) {
  // The first place is -offset / stride rounded up. For size 7, stride 2, offset -1 and extent 4
  // the span is 1 to 4 exclusive, reading inputs 1, 3 and 5. If first is not below last, the
  // caller's loop does nothing.
  int64_t lo = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
  int64_t hi = size - 1 - offset < 0 ? 0 : (size - 1 - offset) / stride + 1;
  *first = lo;
  *last = hi < extent ? hi : extent;
}

// Works one kernel tap at a time: each weight is spread over the whole output plane before the
// next one. That keeps the innermost loop a plain multiply and add.
void run_conv(const ModelOp& op, const TensorLayout& il, const TensorLayout& ol,
              const std::vector<double>& x, std::vector<double>* result) {
  const Window& k = op.window;
  const int64_t cin = il.c, h = il.h, w = il.w, ho = ol.h, wo = ol.w;
  const int64_t cout = op.out_channels;
  const double* weights = op.values.data();
  // The biases start right behind the cout * cin * kernel_h * kernel_w weights, as the builder
  // stored them.
  const double* bias = weights + cout * cin * k.kernel_h * k.kernel_w;
  result->resize(size_t{ol.n} * ol.c * ol.h * ol.w);
  double* const out = result->data();
  // Zero times infinity or NaN is NaN, so zero weights may be skipped only when all inputs are
  // finite.
  const bool finite = std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
  for (int64_t n = 0; n < il.n; ++n) {
    const double* plane0 = x.data() + n * cin * h * w;
    for (int64_t o = 0; o < cout; ++o) {
      double* acc = out + (n * cout + o) * ho * wo;
      // The sums start from the bias, which spares a separate pass to add it.
      std::fill(acc, acc + ho * wo, bias[o]);
      for (int64_t c = 0; c < cin; ++c) {
        for (int64_t i = 0; i < k.kernel_h; ++i) {
          for (int64_t j = 0; j < k.kernel_w; ++j) {
            const double wt = weights[((o * cin + c) * k.kernel_h + i) * k.kernel_w + j];
            // A zero tap adds nothing to finite inputs: windows that pick a
            // line or a few places out of a large square skip the rest.
            if (wt == 0.0 && finite) continue;
            const int64_t dx = j - k.pad_x;
            int64_t x0, x1;
            // The span depends on the column tap alone, so it is found once per tap and the inner
            // loop needs no bounds test.
            valid_span(wo, k.stride_x, dx, w, &x0, &x1);
            for (int64_t y = 0; y < ho; ++y) {
              const int64_t iy = y * k.stride_y + i - k.pad_y;
              // Rows in the padding count as zeros, so they add nothing.
              if (iy < 0 || iy >= h) continue;
              // Distinct buffers: the loop may run in vector registers.
              const double* __restrict row = plane0 + (c * h + iy) * w;
              double* __restrict dst = acc + y * wo;
              for (int64_t xo = x0; xo < x1; ++xo) dst[xo] += wt * row[xo * k.stride_x + dx];
            }
          }
        }
      }
    }
  }
}

void run_max_pool(const ModelOp& op, const TensorLayout& il, const TensorLayout& ol,
                  const std::vector<double>& x, std::vector<double>* result) {
  const Window& k = op.window;
  const int64_t h = il.h, w = il.w;
  result->resize(size_t{ol.n} * ol.c * ol.h * ol.w);
  double* const out = result->data();
  // Results are appended in n, c, h, w order, which fits the output because check_window_op
  // required equal n and c.
  size_t at = 0;
  for (int64_t plane = 0; plane < int64_t{il.n} * il.c; ++plane) {
    const double* src = x.data() + plane * h * w;
    for (int64_t y = 0; y < ol.h; ++y) {
      for (int64_t xo = 0; xo < ol.w; ++xo) {
        // Padding does not take part in the maximum: an all-negative window at the border yields
        // its largest real value, not 0. A NaN input loses each comparison and is passed over.
        double best = -std::numeric_limits<double>::infinity();
        for (int64_t i = 0; i < k.kernel_h; ++i) {
          const int64_t iy = y * k.stride_y + i - k.pad_y;
          if (iy < 0 || iy >= h) continue;
          for (int64_t j = 0; j < k.kernel_w; ++j) {
            const int64_t ix = xo * k.stride_x + j - k.pad_x;
            if (ix >= 0 && ix < w) best = std::max(best, src[iy * w + ix]);
          }
        }
        out[at++] = best;
      }
    }
  }
}

// The buffer of the tensor an operation names.
struct RunBuffers {
  // All three members refer to buffers owned elsewhere, so the struct must not outlive the
  // RunModel call that fills it.
  const std::vector<std::vector<uint8_t>>* inputs;
  std::vector<std::vector<uint8_t>>* outputs;
  std::vector<std::vector<uint8_t>>& internals;

  // No bounds check here: check_op has already matched the index against the tensor lists. The
  // inputs vector must hold a buffer for each model input.
  const uint8_t* In(uint32_t index) const {
    if ((index & kInternalTensorBit) != 0) return internals[index & ~kInternalTensorBit].data();
    return (*inputs)[index].data();
  }
  uint8_t* Out(uint32_t index) {
    if ((index & kInternalTensorBit) != 0) return internals[index & ~kInternalTensorBit].data();
    return (*outputs)[index].data();
  }
};

void run_op(const ModelOp& op, const Model& m, RunBuffers* buffers, RunScratch* scratch) {
  // op_tensor can be dereferenced directly, because ParseModel rejects an operation whose index
  // names no tensor.
  const ModelTensor& out = *op_tensor(m, op.output, true);
  const TensorLayout& ol = out.layout;
  uint8_t* const dst = buffers->Out(op.output);
  switch (op.kind) {
    case OpKind::kConst:
      // Copies stored bytes as they are, with no quantizing, into the start of the output buffer.
      std::memcpy(dst, m.bytes.data() + op.data_offset, op.data_size);
      return;
    case OpKind::kFill:
      // The value is stored without quantize, so for an integer output it is the raw element,
      // rounded and clamped: 300 in a u8 tensor becomes 255.
      for (uint32_t n = 0; n < ol.n; ++n)
        for (uint32_t c = 0; c < ol.c; ++c)
          for (uint32_t h = 0; h < ol.h; ++h)
            for (uint32_t w = 0; w < ol.w; ++w)
              store_element(out.spec.format, dst + ol.Offset(n, c, h, w), op.a);
      return;
    default:
      break;
  }
  const ModelTensor& in = *op_tensor(m, op.input, false);
  const TensorLayout& il = in.layout;
  const uint8_t* src = buffers->In(op.input);
  // Depends on the order of the OpKind values: kinds from kConv2d upward take the dense path,
  // while cast and channel mean are handled below.
  if (op.kind >= OpKind::kConv2d) {
    std::vector<double>& x = scratch->values;
    dense_input(in, src, &x);
    if (op.kind == OpKind::kConv2d) {
      run_conv(op, il, ol, x, &scratch->results);
      // Swapping puts the result where store_dense reads it and keeps both allocations in the
      // scratch for the next operation.
      x.swap(scratch->results);
    } else if (op.kind == OpKind::kMaxPool) {
      run_max_pool(op, il, ol, x, &scratch->results);
      x.swap(scratch->results);
    } else {
      const size_t plane = size_t{il.h} * il.w;
      for (size_t i = 0; i < x.size(); ++i) {
        if (op.kind == OpKind::kSigmoid) {
          x[i] = 1.0 / (1.0 + std::exp(-x[i]));
        } else {
          // Dividing by the plane size numbers the planes across all batches, and the remainder is
          // the channel. With planes of 4 elements and 3 channels, i = 17 is in plane 4, so
          // channel 1.
          const size_t c = (i / plane) % il.c;
          x[i] = op.values[c] * x[i] + op.values[il.c + c];
        }
      }
    }
    store_dense(out, x, dst);
    return;
  }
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
            // The factors apply to real values, not stored ones. A raw 6 at scale 0.5 is 3; with a
            // = 2 and b = 1 it becomes 7, stored as 28 at output scale 0.25, both zero points
            // being 0.
            const double y = a * x + b;
            store_element(out.spec.format, dst + ol.Offset(n, c, h, w), quantize(out.spec, y));
          } else {
            sum += x;
          }
        }
      }
      if (op.kind == OpKind::kChannelMean) {
        // Only real elements were summed, so padding does not shift the mean. The divisor is
        // formed in double to avoid 32-bit overflow.
        const double mean = sum / (static_cast<double>(il.h) * il.w);
        // Written as f32 without quantize, which is right because check_op admits no other output
        // format for this operation.
        store_element(kFormatF32, dst + ol.Offset(n, c, 0, 0), a * mean + b);
      }
    }
  }
}

}  // namespace

// Needs just the first kModelHeaderSize bytes: offsets are checked against the total size the
// header declares, not against size. out is written only on success.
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
  h.internal_count = rd32(p + kHdrInternalCount);
  if (h.header_size != kModelHeaderSize) return fail(why, "bad header size");
  if (h.total_size < kModelHeaderSize || h.total_size > kMaxModelSize)
    return fail(why, "bad total size");
  if (h.input_count > 61 || h.output_count > 61) return fail(why, "too many tensors");
  if (h.op_count > kMaxOps) return fail(why, "too many ops");
  if (h.internal_count > kMaxInternals) return fail(why, "too many internal tensors");
  // The counts were bounded above, before being added in 32 bits; the product with the record size
  // is then taken in 64.
  const uint64_t tensors =
      uint64_t{h.input_count + h.output_count + h.internal_count} * kTensorRecordSize;
  if (h.tensor_offset < kModelHeaderSize || !range_inside(h.tensor_offset, tensors, h.total_size))
    return fail(why, "tensor table outside the model");
  if (h.op_offset < kModelHeaderSize ||
      !range_inside(h.op_offset, uint64_t{h.op_count} * kOpRecordSize, h.total_size))
    return fail(why, "op table outside the model");
  // A data offset equal to the total size is accepted and describes a model without data blocks.
  if (h.data_offset < kModelHeaderSize || h.data_offset > h.total_size)
    return fail(why, "data area outside the model");
  *out = h;
  return true;
}

bool ParseModel(std::vector<uint8_t> bytes, Model* out, std::string* why) {
  // Everything is gathered in a local model, so a failure leaves the caller's object as it was.
  Model m;
  if (!ParseHeader(bytes.data(), bytes.size(), &m.header, why)) return false;
  // From here on the declared total is the real buffer size, which makes the header's range checks
  // valid for the bytes themselves.
  if (bytes.size() != m.header.total_size) return fail(why, "model size differs from its header");
  const uint8_t* t = bytes.data() + m.header.tensor_offset;
  // Running ends of the three lists in the table. With 2 inputs, 1 output and 3 internal tensors
  // they are 2, 3 and 6, so record 2 is the output and record 3 the first internal one; the loop
  // below steps over empty lists.
  const uint32_t ends[3] = {m.header.input_count, m.header.input_count + m.header.output_count,
                            m.header.input_count + m.header.output_count + m.header.internal_count};
  std::vector<ModelTensor>* lists[3] = {&m.inputs, &m.outputs, &m.internals};
  uint64_t internal_bytes = 0;
  for (uint32_t i = 0, list = 0; i < ends[2]; ++i) {
    while (i >= ends[list]) ++list;
    ModelTensor tensor;
    if (!parse_tensor(t + i * kTensorRecordSize, &tensor, why)) return false;
    if (list == 2) {
      if (tensor.spec.format != kFormatF32 || tensor.spec.picture)
        return fail(why, "internal tensor '" + tensor.spec.name + "' is not f32");
      internal_bytes += tensor.layout.aligned_size;
    }
    lists[list]->push_back(std::move(tensor));
  }
  if (internal_bytes > m.header.var_buf_size)
    return fail(why, "variable buffer smaller than the internal tensors");
  // Moved in before the operations are read, because check_op reaches their data blocks through
  // m.bytes.
  m.bytes = std::move(bytes);
  std::set<uint32_t> used_outputs;
  std::vector<bool> written(m.internals.size(), false);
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
    if (!check_op(m, &op, written, why)) return false;
    // Each tensor has at most one writer. Output 0 and internal tensor 0 do not clash, as the
    // marker bit is part of the key.
    if (!used_outputs.insert(op.output).second) return fail(why, "two ops write one output");
    // Marked after the check, so an operation that reads the internal tensor it writes is refused;
    // source and destination buffers therefore stay distinct.
    if ((op.output & kInternalTensorBit) != 0) written[op.output & ~kInternalTensorBit] = true;
    m.ops.push_back(std::move(op));
  }
  *out = std::move(m);
  return true;
}

// Each input buffer must be as large as the layout of its tensor, which is not checked here. The
// scratch is overwritten throughout, so runs at the same time need one each.
void RunModel(const Model& model, const std::vector<std::vector<uint8_t>>& inputs,
              std::vector<std::vector<uint8_t>>* outputs, RunScratch* scratch) {
  outputs->resize(model.outputs.size());
  // Zeroing gives padding, short constants and outputs no operation writes a defined value, with
  // nothing left over from a previous run.
  for (size_t i = 0; i < model.outputs.size(); ++i)
    (*outputs)[i].assign(model.outputs[i].layout.aligned_size, 0);
  RunBuffers buffers{&inputs, outputs, scratch->internals};
  // These buffers live in the scratch, so repeated runs can reuse their memory.
  buffers.internals.resize(model.internals.size());
  for (size_t i = 0; i < model.internals.size(); ++i)
    buffers.internals[i].assign(model.internals[i].layout.aligned_size, 0);
  for (const ModelOp& op : model.ops) run_op(op, model, &buffers, scratch);
}

}  // namespace platform_sim::detail
