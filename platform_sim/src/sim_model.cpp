// Tensor layouts and the model builder (sim_model.h).
#include "platform_sim/sim_model.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace platform_sim {
namespace {

// 64 MiB, applied by LayoutOf first to the element count and then to the padded byte size.
constexpr uint64_t kMaxTensorBytes = 64u << 20;

// Rounds v up to a multiple of a, which may be any nonzero number and not just a power of two.
// align_up(17, 16) is 32, and align_up(32, 16) stays 32.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

uint32_t element_size(uint32_t format) {
  switch (format) {
    case kFormatS16:
      return 2;
    case kFormatS32:
    case kFormatF32:
      return 4;
    // A format not listed above counts as one byte per element, including values this code does
    // not know.
    default:
      return 1;
  }
}

// Writes in the host's byte order at any alignment. The buffer must already reach at + 4, since
// nothing grows here.
void put32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  std::memcpy(out->data() + at, &v, 4);
}

void append_words(std::vector<uint8_t>* out, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    // The position is kept as an index because resize may move the storage.
    const size_t at = out->size();
    out->resize(at + 4);
    std::memcpy(out->data() + at, &w, 4);
  }
}

void append_floats(std::vector<uint8_t>* out, const std::vector<float>& values) {
  const size_t at = out->size();
  out->resize(at + 4 * values.size());
  // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
  if (!values.empty()) std::memcpy(out->data() + at, values.data(), 4 * values.size());
}

}  // namespace

TensorSpec U8Nhwc(const std::string& name, uint32_t n, uint32_t h, uint32_t w, uint32_t c) {
  TensorSpec s;
  s.name = name;
  s.format = kFormatU8Nhwc;
  s.shape = {n, h, w, c};
  return s;
}

TensorSpec F32Nchw(const std::string& name, uint32_t n, uint32_t c, uint32_t h, uint32_t w) {
  TensorSpec s;
  s.name = name;
  s.format = kFormatF32;
  s.shape = {n, c, h, w};
  s.scale = 1.0f;
  s.zero_point = 0;
  return s;
}

// inner_stride is the row pitch in bytes, not in elements; 0 asks for tightly packed rows.
TensorSpec S16Nchw(const std::string& name, uint32_t n, uint32_t c, uint32_t h, uint32_t w,
                   int32_t inner_stride) {
  TensorSpec s;
  s.name = name;
  s.format = kFormatS16;
  s.shape = {n, c, h, w};
  s.inner_stride = inner_stride;
  return s;
}

// Gives the byte offset of an element from its logical indices, whatever the storage order. In the
// nhwc case the channel index is added directly as bytes, which holds because LayoutOf sets nhwc
// for 8-bit formats only.
size_t TensorLayout::Offset(uint32_t in, uint32_t ic, uint32_t ih, uint32_t iw) const {
  if (nhwc) return in * batch_pitch + ih * row_pitch + iw * pixel_pitch + ic;
  return in * batch_pitch + ic * plane_pitch + ih * row_pitch + iw * pixel_pitch;
}

// Derives dimensions, pitches and buffer size from a spec. valid is set as the last step, so a
// refused spec may come back with some fields filled in; callers have to look at valid first.
TensorLayout LayoutOf(const TensorSpec& spec) {
  TensorLayout l;
  const auto& s = spec.shape;
  if (s.empty() || s.size() > 8 || spec.name.size() > 255) return l;
  uint64_t count = 1;
  for (uint32_t v : s) {
    if (v == 0) return l;
    count *= v;
    // Checking after each factor keeps the product from wrapping: count is at most 2^26 before it
    // is multiplied by a 32-bit value.
    if (count > kMaxTensorBytes) return l;
  }
  l.elem_size = element_size(spec.format);
  const bool u8_nhwc = spec.format == kFormatU8Nhwc || spec.format == kFormatU8NhwcAlt;
  switch (s.size()) {
    case 4:
      l.n = s[0];
      if (u8_nhwc) {
        l.h = s[1], l.w = s[2], l.c = s[3];
        l.nhwc = true;
      } else {
        l.c = s[1], l.h = s[2], l.w = s[3];
      }
      break;
    case 3:
      // Lower ranks fill the dimensions from the right, so {3, 8, 8} is one picture of 3 channels
      // and {8, 8} has a single channel.
      l.n = 1, l.c = s[0], l.h = s[1], l.w = s[2];
      break;
    case 2:
      l.n = 1, l.c = 1, l.h = s[0], l.w = s[1];
      break;
    case 1:
      l.n = 1, l.c = 1, l.h = 1, l.w = s[0];
      break;
    default:
      // Five to eight dimensions collapse into one row: {1, 3, 2, 4, 5} becomes 120 elements wide.
      l.n = 1, l.c = 1, l.h = 1, l.w = static_cast<uint32_t>(count);
      break;
  }
  // Pitches are computed in 64 bits and narrowed only once the whole tensor
  // is known to fit the limit (and so size_t on a 32-bit target).
  uint64_t batch = 0;
  uint64_t plane = 0;
  if (l.nhwc) {
    l.pixel_pitch = l.c;
    // Width is padded to 16 pixels and height to 2. A shape of {1, 5, 20, 3} gets rows of 32 * 3 =
    // 96 bytes and a batch of 6 * 96 = 576 bytes. The narrowing fits 32 bits, since padding grows
    // a row at most 16 times, to 2^30.
    l.row_pitch = static_cast<size_t>(align_up(l.w, 16) * l.c);
    batch = align_up(l.h, 2) * l.row_pitch;
  } else {
    l.pixel_pitch = l.elem_size;
    uint64_t row = uint64_t{l.w} * l.elem_size;
    // A custom stride is honoured for S16 alone. It must cover the row and be even: 10 elements
    // take 20 bytes, so 32 is accepted while 18 and 21 are refused.
    if (spec.format == kFormatS16 && spec.inner_stride != 0) {
      if (spec.inner_stride < 0 || static_cast<uint64_t>(spec.inner_stride) < row ||
          spec.inner_stride % 2 != 0)
        return l;
      row = static_cast<uint64_t>(spec.inner_stride);
    }
    l.row_pitch = static_cast<size_t>(row);
    plane = row * l.h;
    batch = plane * l.c;
  }
  // This cannot wrap: in the planar case n * c * h is at most 2^26 and a row stays below 2^31
  // bytes.
  uint64_t padded = batch * l.n;
  // One u8 channel: room for the NV12 view (Wp x Hp x 3 / 2 per picture) an
  // engine may take of it.
  if (l.nhwc && l.c == 1) padded = batch * 3 / 2 * l.n;
  if (padded > kMaxTensorBytes) return l;
  l.plane_pitch = static_cast<size_t>(plane);
  // The NV12 room is left out of the batch pitch, so pictures follow each other directly and the
  // extra bytes gather at the end. For {1, 2, 16, 1} the batch is 32 bytes, padded is 48 and the
  // aligned size is 64.
  l.batch_pitch = static_cast<size_t>(batch);
  l.aligned_size = static_cast<uint32_t>(align_up(padded, 64));
  l.valid = true;
  return l;
}

ModelBuilder& ModelBuilder::SetVariableBufferSize(uint32_t bytes) {
  var_buf_size_ = bytes;
  return *this;
}

// Returns the index that operations use to name this input. Inputs and outputs are counted
// separately, so input 0 and output 0 both exist.
int ModelBuilder::AddInput(const TensorSpec& spec) {
  inputs_.push_back(spec);
  return static_cast<int>(inputs_.size()) - 1;
}

int ModelBuilder::AddOutput(const TensorSpec& spec) {
  outputs_.push_back(spec);
  return static_cast<int>(outputs_.size()) - 1;
}

int ModelBuilder::AddInternal(const std::string& name, uint32_t n, uint32_t c, uint32_t h,
                              uint32_t w) {
  internals_.push_back(F32Nchw(name, n, c, h, w));
  // The handle carries a marker bit, so an internal tensor can be told from a model input or
  // output wherever an operation takes an index.
  return static_cast<int>(kInternalTensorBit | static_cast<uint32_t>(internals_.size() - 1));
}

// The bytes are taken as the raw contents of the output buffer, so they must already follow its
// layout, padding and format.
ModelBuilder& ModelBuilder::Const(int output, const std::vector<uint8_t>& bytes) {
  ops_.push_back({OpKind::kConst, static_cast<uint32_t>(output), 0, 0.0f, 0.0f, bytes});
  return *this;
}

ModelBuilder& ModelBuilder::ConstF32(int output, const std::vector<float>& values) {
  // at() throws std::out_of_range when the index is not that of an output added earlier, so
  // AddOutput has to come first.
  const TensorSpec& spec = outputs_.at(static_cast<size_t>(output));
  const TensorLayout l = LayoutOf(spec);
  std::vector<uint8_t> bytes(l.valid ? l.aligned_size : 0, 0);
  size_t i = 0;
  for (uint32_t n = 0; n < l.n; ++n)
    for (uint32_t c = 0; c < l.c; ++c)
      for (uint32_t h = 0; h < l.h; ++h)
        for (uint32_t w = 0; w < l.w && i < values.size(); ++w, ++i)
          std::memcpy(bytes.data() + l.Offset(n, c, h, w), &values[i], 4);
  return Const(output, bytes);
}

ModelBuilder& ModelBuilder::Cast(int output, int input, float a, float b) {
  ops_.push_back(
      {OpKind::kCast, static_cast<uint32_t>(output), static_cast<uint32_t>(input), a, b, {}});
  return *this;
}

ModelBuilder& ModelBuilder::ChannelMean(int output, int input, float a, float b) {
  ops_.push_back({OpKind::kChannelMean,
                  static_cast<uint32_t>(output),
                  static_cast<uint32_t>(input),
                  a,
                  b,
                  {}});
  return *this;
}

ModelBuilder& ModelBuilder::Fill(int output, float value) {
  // The value travels in the field that other operations use for their factor a; the input index
  // is a placeholder that run_op does not read.
  ops_.push_back({OpKind::kFill, static_cast<uint32_t>(output), 0, value, 0.0f, {}});
  return *this;
}

ModelBuilder& ModelBuilder::Conv2d(int output, int input, uint32_t out_channels,
                                   const Window& window, const std::vector<float>& weights,
                                   const std::vector<float>& bias) {
  // Block order is seven words, then weights, then one bias per output channel, and
  // check_window_op demands that exact size. For 8 outputs from 3 channels with a 3x3 kernel: 28 +
  // 4 * (216 + 8) = 924 bytes.
  std::vector<uint8_t> data;
  append_words(&data, {out_channels, window.kernel_h, window.kernel_w, window.stride_y,
                       window.stride_x, window.pad_y, window.pad_x});
  append_floats(&data, weights);
  append_floats(&data, bias);
  ops_.push_back({OpKind::kConv2d, static_cast<uint32_t>(output), static_cast<uint32_t>(input),
                  0.0f, 0.0f, std::move(data)});
  return *this;
}

ModelBuilder& ModelBuilder::MaxPool(int output, int input, const Window& window) {
  // Six words, 24 bytes in all. There is no channel count, because pooling keeps the channels of
  // its input.
  std::vector<uint8_t> data;
  append_words(&data, {window.kernel_h, window.kernel_w, window.stride_y, window.stride_x,
                       window.pad_y, window.pad_x});
  ops_.push_back({OpKind::kMaxPool, static_cast<uint32_t>(output), static_cast<uint32_t>(input),
                  0.0f, 0.0f, std::move(data)});
  return *this;
}

ModelBuilder& ModelBuilder::Affine(int output, int input, const std::vector<float>& a,
                                   const std::vector<float>& b) {
  // All factors come first and all offsets after them, one of each per input channel; run_op finds
  // the offsets by that position.
  std::vector<uint8_t> data;
  append_floats(&data, a);
  append_floats(&data, b);
  ops_.push_back({OpKind::kAffine, static_cast<uint32_t>(output), static_cast<uint32_t>(input),
                  0.0f, 0.0f, std::move(data)});
  return *this;
}

ModelBuilder& ModelBuilder::Sigmoid(int output, int input) {
  ops_.push_back({OpKind::kSigmoid,
                  static_cast<uint32_t>(output),
                  static_cast<uint32_t>(input),
                  0.0f,
                  0.0f,
                  {}});
  return *this;
}

// Lays out header, tensor records, operation records and data blocks in that order. All offsets
// are settled before the buffer is allocated once, zero-filled, so unwritten bytes are zero.
std::vector<uint8_t> ModelBuilder::Build() const {
  const size_t tensor_count = inputs_.size() + outputs_.size() + internals_.size();
  const size_t tensor_offset = kModelHeaderSize;
  const size_t op_offset = tensor_offset + tensor_count * kTensorRecordSize;
  const size_t data_offset = op_offset + ops_.size() * kOpRecordSize;
  size_t total = data_offset;
  for (const Op& op : ops_) total += op.data.size();
  std::vector<uint8_t> out(total, 0);
  std::memcpy(out.data(), kModelMagic, sizeof(kModelMagic));
  put32(&out, kHdrHeaderSize, kModelHeaderSize);
  put32(&out, kHdrTotalSize, static_cast<uint32_t>(total));
  // Internal tensors live in the variable buffer, each at a 64-byte place.
  uint64_t internal_bytes = 0;
  for (const TensorSpec& t : internals_) internal_bytes += LayoutOf(t).aligned_size;
  // The requested size is raised when the internal tensors need more, as ParseModel refuses a
  // model whose variable buffer is smaller than their sum.
  const uint64_t var_buf = internal_bytes > var_buf_size_ ? internal_bytes : var_buf_size_;
  put32(&out, kHdrVarBufSize, static_cast<uint32_t>(var_buf));
  put32(&out, kHdrInputCount, static_cast<uint32_t>(inputs_.size()));
  put32(&out, kHdrOutputCount, static_cast<uint32_t>(outputs_.size()));
  put32(&out, kHdrOpCount, static_cast<uint32_t>(ops_.size()));
  put32(&out, kHdrTensorOffset, static_cast<uint32_t>(tensor_offset));
  put32(&out, kHdrOpOffset, static_cast<uint32_t>(op_offset));
  put32(&out, kHdrDataOffset, static_cast<uint32_t>(data_offset));
  put32(&out, kHdrInternalCount, static_cast<uint32_t>(internals_.size()));
  std::vector<const TensorSpec*> tensors;
  // The order matters: ParseModel tells the three lists apart by position in the table alone,
  // using the counts from the header.
  for (const auto* list : {&inputs_, &outputs_, &internals_})
    for (const TensorSpec& t : *list) tensors.push_back(&t);
  size_t at = tensor_offset;
  for (size_t i = 0; i < tensor_count; ++i, at += kTensorRecordSize) {
    const TensorSpec& s = *tensors[i];
    TensorLayout l = LayoutOf(s);
    put32(&out, at, static_cast<uint32_t>(s.shape.size()));
    // The picture flag shares the format word; parse_tensor splits them again.
    put32(&out, at + 4, s.format | (s.picture ? kFormatPictureFlag : 0u));
    for (size_t k = 0; k < s.shape.size() && k < 8; ++k) put32(&out, at + 8 + 4 * k, s.shape[k]);
    // The name field spans 256 bytes from offset 40. At most 255 are copied, so byte 295 keeps its
    // zero as terminator, right before the stride at 296.
    std::memcpy(out.data() + at + 40, s.name.data(), s.name.size() < 255 ? s.name.size() : 255);
    int32_t stride = s.inner_stride;
    // A stride of 0 is written out as the real row pitch: an S16 row of 3 elements gets 6.
    if (stride == 0 && l.valid) stride = static_cast<int32_t>(l.row_pitch);
    std::memcpy(out.data() + at + 296, &stride, 4);
    std::memcpy(out.data() + at + 300, &s.scale, 4);
    std::memcpy(out.data() + at + 304, &s.zero_point, 8);
  }
  // Data blocks are packed without gaps in operation order, and the offsets stored in the records
  // count from the start of the model.
  size_t data_at = data_offset;
  at = op_offset;
  for (const Op& op : ops_) {
    put32(&out, at, static_cast<uint32_t>(op.kind));
    put32(&out, at + 4, op.output);
    put32(&out, at + 8, op.input);
    std::memcpy(out.data() + at + 12, &op.a, 4);
    std::memcpy(out.data() + at + 16, &op.b, 4);
    put32(&out, at + 20, static_cast<uint32_t>(data_at));
    put32(&out, at + 24, static_cast<uint32_t>(op.data.size()));
    if (!op.data.empty()) std::memcpy(out.data() + data_at, op.data.data(), op.data.size());
    data_at += op.data.size();
    at += kOpRecordSize;
  }
  return out;
}

bool ModelBuilder::WriteFile(const std::string& path) const {
  const std::vector<uint8_t> bytes = Build();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, since buffered bytes may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace platform_sim
