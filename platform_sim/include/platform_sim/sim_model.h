// Models for the stand-in's neural processor: the format, its tensor layouts and a
// builder. Test support only (product code never includes this header).
//
// A model declares inputs and outputs and one operation per output; MI_IPU_Invoke
// computes exactly those operations, so a test scripts what "the network" returns:
//
//   platform_sim::ModelBuilder b;
//   int in = b.AddInput(platform_sim::U8Nhwc("data", 1, 4, 4, 3));
//   int mean = b.AddOutput(platform_sim::F32Nchw("mean", 1, 3, 1, 1));
//   int logits = b.AddOutput(platform_sim::F32Nchw("prob", 1, 5, 1, 1));
//   b.ChannelMean(mean, in, 2.0f, 1.0f);                // 2 * mean(h,w) + 1
//   b.ConstF32(logits, {0.1f, 0.7f, 0.05f, 0.1f, 0.05f});  // scripted output
//   std::vector<uint8_t> model = b.Build();
//
// Layouts (the SoC layer's pitch rules agree): formats 0/1 u8 NHWC with the width
// padded to a multiple of 16 and the height to even (4-D only; a one-channel buffer
// holds Wp x Hp x 3 / 2 bytes per picture, room for an NV12 view); 2 s16 NCHW with rows
// of innerStride bytes; 3 s32, 4 s8, 5 f32 NCHW dense; other formats 1-byte dense.
// Shapes of 3, 2 and 1 words are (C,H,W), (H,W) and (W); more than 4 words are dense.
// A tensor's aligned buffer size is its padded byte size rounded up to 64.
//
// What Invoke computes (in double, stored per element; integer stores round half
// away from zero and clamp to the type):
//   dq(v)  = (v - zero_point) * scale for integer formats (scale 0 means 1), v for f32
//   q(y)   = y / scale + zero_point for integer formats (scale 0 means 1), y for f32
//   CONST        the stored bytes at the buffer start, the rest 0
//   CAST         out = q_out(a * dq_in(in) + b) per element (same logical dims)
//   CHANNEL_MEAN out[n,c,0,0] = a * mean over h,w of dq_in(in[n,c,h,w]) + b (f32 out)
//   FILL         every element = a (no quantisation)
//   CONV2D       out[n,o,y,x] = bias[o] + sum over c, i, j of
//                w[o,c,i,j] * dq_in(in[n,c, y*sy + i - py, x*sx + j - px]),
//                places outside the input count 0; data block u32 {Cout, kh,
//                kw, sy, sx, py, px}, then f32 weights [Cout][Cin][kh][kw] and
//                bias [Cout]; output dims (N, Cout, Ho, Wo) with
//                Ho = (H + 2py - kh) / sy + 1, Wo = (W + 2px - kw) / sx + 1
//   MAXPOOL      out[n,c,y,x] = max of dq_in over the window (data block u32
//                {kh, kw, sy, sx, py, px}, places outside the input ignored,
//                padding below the window); output dims as CONV2D's with C kept
//   AFFINE       out = a[c] * dq_in(in) + b[c]; data block f32 a[C] then b[C]
//   SIGMOID      out = 1 / (1 + exp(-dq_in(in))); no data
// The new operations' results are stored as CAST stores (q_out), so an f32
// output holds them as floats. A picture input reads as channels Y, U, V.
// An output without an operation is all zeros; padding is always 0.
//
// Internal tensors carry values between operations inside one invoke: f32
// NCHW, dense, each at a 64-byte aligned place of the variable buffer (Build
// raises the variable buffer size to hold them all). Their records follow
// the outputs' in the tensor table and the header word at byte 44 counts
// them (0 in older models). An operation's input or output index with bit 31
// set names internal tensor (index & 0x7FFFFFFF); AddInternal returns such
// an index. Operations run in their order: the loader refuses one that reads
// an internal tensor no earlier operation wrote, an output whose dims differ
// from what the operation makes, a data block outside the data area or of the
// wrong size, and a window that does not fit its padded input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform_sim {

enum TensorFormat : uint32_t {
  kFormatU8Nhwc = 0,
  kFormatU8NhwcAlt = 1,
  kFormatS16 = 2,
  kFormatS32 = 3,
  kFormatS8 = 4,
  kFormatF32 = 5,
};

enum class OpKind : uint32_t {
  kConst = 0,
  kCast = 1,
  kChannelMean = 2,
  kFill = 3,
  kConv2d = 4,
  kMaxPool = 5,
  kAffine = 6,
  kSigmoid = 7,
};

// An operation's tensor index naming an internal tensor.
constexpr uint32_t kInternalTensorBit = 0x80000000u;

// The window of CONV2D and MAXPOOL: kernel rows and columns, strides, and
// the padding added above and below, left and right.
struct Window {
  uint32_t kernel_h = 1, kernel_w = 1;
  uint32_t stride_y = 1, stride_x = 1;
  uint32_t pad_y = 0, pad_x = 0;
};

struct TensorSpec {
  std::string name;  // at most 255 characters
  uint32_t format = kFormatF32;
  std::vector<uint32_t> shape;  // 1..8 words, outermost first
  int32_t inner_stride = 0;     // bytes per row; 0: dense rows
  float scale = 0.0f;
  int64_t zero_point = 0;
  // A three-channel u8 input that holds a picture: Invoke reads it as NV12
  // at the padded pitch (Y: H rows of Wp bytes, then interleaved U, V rows)
  // and channels 0, 1, 2 are Y, U, V. Stored as bit 8 of the format word.
  bool picture = false;
};

// The format word's picture-input bit in a model's tensor record.
constexpr uint32_t kFormatPictureFlag = 0x100;

TensorSpec U8Nhwc(const std::string& name, uint32_t n, uint32_t h, uint32_t w, uint32_t c);
// Scale 1, zero point 0.
TensorSpec F32Nchw(const std::string& name, uint32_t n, uint32_t c, uint32_t h, uint32_t w);
TensorSpec S16Nchw(const std::string& name, uint32_t n, uint32_t c, uint32_t h, uint32_t w,
                   int32_t inner_stride);

// Where the elements of a tensor live in its buffer.
struct TensorLayout {
  uint32_t n = 0, c = 0, h = 0, w = 0;  // logical dims
  uint32_t elem_size = 1;
  uint32_t aligned_size = 0;  // buffer bytes
  bool valid = false;         // false: the tensor spec breaks a limit of the format
  // Byte offset of element (n, c, h, w).
  size_t Offset(uint32_t in, uint32_t ic, uint32_t ih, uint32_t iw) const;
  size_t row_pitch = 0, pixel_pitch = 0, plane_pitch = 0, batch_pitch = 0;  // bytes
  bool nhwc = false;
};
TensorLayout LayoutOf(const TensorSpec& spec);

// Fixed sizes of the format.
constexpr size_t kModelHeaderSize = 64;
constexpr size_t kTensorRecordSize = 312;
constexpr size_t kOpRecordSize = 28;
constexpr char kModelMagic[8] = {'Q', 'V', 'S', 'I', 'M', 'M', 'D', 'L'};
// Byte offsets inside the header (all u32 after the magic).
constexpr size_t kHdrHeaderSize = 8, kHdrTotalSize = 12, kHdrVarBufSize = 16, kHdrInputCount = 20,
                 kHdrOutputCount = 24, kHdrOpCount = 28, kHdrTensorOffset = 32, kHdrOpOffset = 36,
                 kHdrDataOffset = 40, kHdrInternalCount = 44;

class ModelBuilder {
 public:
  // Variable buffer the model claims (default 64 KiB); checked against the work size.
  ModelBuilder& SetVariableBufferSize(uint32_t bytes);

  // Return the tensor's index among the inputs / outputs.
  int AddInput(const TensorSpec& spec);
  int AddOutput(const TensorSpec& spec);
  // An f32 NCHW tensor of dims (n, c, h, w) that lives inside one invoke;
  // returns its index with kInternalTensorBit set.
  int AddInternal(const std::string& name, uint32_t n, uint32_t c, uint32_t h, uint32_t w);

  // One operation per output.
  ModelBuilder& Const(int output, const std::vector<uint8_t>& bytes);    // buffer bytes
  ModelBuilder& ConstF32(int output, const std::vector<float>& values);  // f32, logical order
  ModelBuilder& Cast(int output, int input, float a = 1.0f, float b = 0.0f);
  ModelBuilder& ChannelMean(int output, int input, float a = 1.0f, float b = 0.0f);
  ModelBuilder& Fill(int output, float value);
  // `weights` [out_channels][Cin][kh][kw], `bias` [out_channels].
  ModelBuilder& Conv2d(int output, int input, uint32_t out_channels, const Window& window,
                       const std::vector<float>& weights, const std::vector<float>& bias);
  ModelBuilder& MaxPool(int output, int input, const Window& window);
  // One a and b per channel.
  ModelBuilder& Affine(int output, int input, const std::vector<float>& a,
                       const std::vector<float>& b);
  ModelBuilder& Sigmoid(int output, int input);

  // The model bytes. Valid when the specs respect the format's limits; tests may
  // corrupt the result to reach the loader's errors.
  std::vector<uint8_t> Build() const;
  // Writes Build() to a file; false on an I/O error.
  bool WriteFile(const std::string& path) const;

  const std::vector<TensorSpec>& inputs() const { return inputs_; }
  const std::vector<TensorSpec>& outputs() const { return outputs_; }

 private:
  struct Op {
    OpKind kind;
    uint32_t output, input;
    float a, b;
    std::vector<uint8_t> data;
  };
  uint32_t var_buf_size_ = 64 * 1024;
  std::vector<TensorSpec> inputs_;
  std::vector<TensorSpec> outputs_;
  std::vector<TensorSpec> internals_;
  std::vector<Op> ops_;
};

}  // namespace platform_sim
