// The stand-in's convolution-family operations and internal tensors: values
// by hand on tiny tensors, chains through internal tensors, the loader's
// refusals and the summed invoke time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform_sim/mi_ipu.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"

namespace {

namespace sim = platform_sim;

// Serves a model from memory through the read callback of MI_IPU_CreateCHN. The callback is
// static, so the object reaches it through ctx and must outlive the reads.
struct OpsModelSource {
  std::vector<uint8_t> bytes;
  static int Read(void* dst, uint32_t offset, uint32_t size, void* ctx) {
    auto* self = static_cast<OpsModelSource*>(ctx);
    // The offset is widened before the addition so the sum cannot wrap: 0xFFFFFFF0 + 0x20 would be
    // 0x10 in 32 bits and pass the check.
    if (uint64_t{offset} + size > self->bytes.size()) return -1;
    std::memcpy(dst, self->bytes.data() + offset, size);
    return 0;
  }
};

// One channel over a model, its buffers, f32 reads and writes.
class SimOps : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    MI_IPU_DevAttr_t attr{};
    // One MiB leaves room for the largest variable buffer a test opens, the 131264 bytes in
    // InternalTensorsCarryValuesBetweenOps.
    attr.u32MaxVariableBufSize = 1 << 20;
    ASSERT_EQ(MI_IPU_CreateDevice(&attr, nullptr, "", 0), 0);
  }
  void TearDown() override {
    // Only Open sets this flag. Tests that call Load directly must destroy the channel themselves.
    // Both tensor vectors go back before the channel they came from is destroyed.
    if (open_) {
      EXPECT_EQ(MI_IPU_PutInputTensors(chn_, &in_), 0);
      EXPECT_EQ(MI_IPU_PutOutputTensors(chn_, &out_), 0);
      EXPECT_EQ(MI_IPU_DestroyCHN(chn_), 0);
    }
    sim::reset();
  }

  // Returns the loader's code instead of asserting on it, so the refusal test can use it as well.
  // The bytes are copied into a member because the callback reads them from there.
  int32_t Load(const std::vector<uint8_t>& model) {
    source_.bytes = model;
    MI_IPU_ChnAttr_t attr{{0, 1, 1}};
    return MI_IPU_CreateCHN(&chn_, &attr, &OpsModelSource::Read, &source_);
  }
  void Open(const sim::ModelBuilder& b) {
    // Kept because SetF32 and GetF32 take each tensor's layout from the builder's specs.
    builder_ = b;
    ASSERT_EQ(Load(b.Build()), 0);
    ASSERT_EQ(MI_IPU_GetInputTensors(chn_, &in_), 0);
    ASSERT_EQ(MI_IPU_GetOutputTensors(chn_, &out_), 0);
    // Set last: if an ASSERT above returns early, TearDown does not hand back tensors that were
    // never obtained.
    open_ = true;
  }
  uint8_t* In(int i) { return static_cast<uint8_t*>(in_.astArrayTensors[i].ptTensorBuffer[0]); }
  uint8_t* Out(int i) { return static_cast<uint8_t*>(out_.astArrayTensors[i].ptTensorBuffer[0]); }
  // Writes f32 input `i` in logical (n, c, h, w) order.
  void SetF32(int i, const std::vector<float>& values) {
    // The index follows the order of the AddInput calls. The layout turns logical coordinates into
    // a byte offset, so callers need not know about row padding. Only batch 0 is filled, and too
    // few values make at() throw.
    const sim::TensorLayout l = sim::LayoutOf(builder_.inputs()[i]);
    size_t k = 0;
    for (uint32_t c = 0; c < l.c; ++c)
      for (uint32_t h = 0; h < l.h; ++h)
        for (uint32_t w = 0; w < l.w; ++w, ++k)
          std::memcpy(In(i) + l.Offset(0, c, h, w), &values.at(k), 4);
  }
  // Output `i` in logical order (batch 0).
  std::vector<float> GetF32(int i) {
    // The mirror of SetF32: row padding is left out, so tests can compare the result with a plain
    // list of c * h * w values.
    const sim::TensorLayout l = sim::LayoutOf(builder_.outputs()[i]);
    std::vector<float> values;
    for (uint32_t c = 0; c < l.c; ++c)
      for (uint32_t h = 0; h < l.h; ++h)
        for (uint32_t w = 0; w < l.w; ++w) {
          float v;
          std::memcpy(&v, Out(i) + l.Offset(0, c, h, w), 4);
          values.push_back(v);
        }
    return values;
  }
  void Invoke() { ASSERT_EQ(MI_IPU_Invoke(chn_, &in_, &out_), 0); }

  OpsModelSource source_;
  sim::ModelBuilder builder_;
  uint32_t chn_ = 0;
  bool open_ = false;
  MI_IPU_TensorVector_t in_{};
  MI_IPU_TensorVector_t out_{};
};

std::vector<float> Ramp(int count) {
  std::vector<float> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i);
  return v;
}

TEST_F(SimOps, Conv3x3Stride2Pad1OnARamp) {
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::F32Nchw("x", 1, 1, 5, 5));
  const int out = b.AddOutput(sim::F32Nchw("y", 1, 1, 3, 3));
  sim::Window window{3, 3, 2, 2, 1, 1};
  // Each side has (5 + 2 - 3) / 2 + 1 = 3 outputs. The weights are applied unflipped: the centre
  // output is 44 + 182 + 410 + 0.5 = 636.5, summed over the window's three rows, while a flipped
  // kernel would give 444.5.
  b.Conv2d(out, in, 1, window, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0.5f});
  Open(b);
  SetF32(0, Ramp(25));  // x[h][w] = 5h + w
  Invoke();
  // Corner: 5*0 + 6*1 + 8*5 + 9*6 + 0.5 (the rest is padding).
  EXPECT_EQ(GetF32(0), (std::vector<float>{100.5f, 202.5f, 160.5f, 408.5f, 636.5f, 426.5f, 304.5f,
                                           436.5f, 268.5f}));
}

TEST_F(SimOps, ConvDequantisesU8AsCastDoesAndReadsPicturesAsYuv) {
  sim::ModelBuilder b;
  sim::TensorSpec q = sim::U8Nhwc("q", 1, 1, 2, 2);  // H1 W2 C2
  // A stored byte v stands for (v - 3) * 0.5, so 13 is 5 and 0 is -1.5. A convolution that used
  // the raw bytes, or ignored the zero point, would miss the expected values.
  q.scale = 0.5f;
  q.zero_point = 3;
  sim::TensorSpec pic = sim::U8Nhwc("pic", 1, 2, 2, 3);
  pic.picture = true;
  const int qi = b.AddInput(q);
  const int pi = b.AddInput(pic);
  const int qo = b.AddOutput(sim::F32Nchw("qo", 1, 2, 1, 2));
  const int po = b.AddOutput(sim::F32Nchw("po", 1, 1, 2, 2));
  // Output channel 0 = c0 - 2 c1 + 1, channel 1 = c1.
  b.Conv2d(qo, qi, 2, sim::Window{}, {1, -2, 0, 1}, {1, 0});
  // The weights put the three planes in separate decimal places: Y 4, U 7 and V 9 give 4 + 7000 +
  // 9000000 = 9007004. Swapped planes would be obvious, and the sums stay below 2^24, where floats
  // are exact.
  b.Conv2d(po, pi, 1, sim::Window{}, {1, 1000, 1000000}, {0});
  Open(b);
  // The two pixels of channel 0 are 0 - 2 * 5 + 1 = -9 and -1.5 - 2 * 0.5 + 1 = -1.5. Channel 1
  // only copies c1, giving 5 and 0.5.
  const sim::TensorLayout ql = sim::LayoutOf(q);
  In(0)[ql.Offset(0, 0, 0, 0)] = 3;   // 0
  In(0)[ql.Offset(0, 1, 0, 0)] = 13;  // 5
  In(0)[ql.Offset(0, 0, 0, 1)] = 0;   // -1.5
  In(0)[ql.Offset(0, 1, 0, 1)] = 4;   // 0.5
  // NV12 at the padded pitch 16: Y rows, then one interleaved U, V row.
  const uint8_t y[2][2] = {{1, 2}, {3, 4}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) In(1)[r * 16 + c] = y[r][c];
  // Two Y rows of 16 bytes come first, so the chroma row starts at byte 32. Its single U, V pair
  // applies to all four pixels.
  In(1)[2 * 16] = 7;
  In(1)[2 * 16 + 1] = 9;
  Invoke();
  EXPECT_EQ(GetF32(0), (std::vector<float>{-9.0f, -1.5f, 5.0f, 0.5f}));
  EXPECT_EQ(GetF32(1), (std::vector<float>{9007001.0f, 9007002.0f, 9007003.0f, 9007004.0f}));
}

// Zero taps are skipped only where they add nothing: an infinite input
// times a zero tap is not a number, as a full sum over the window gives.
TEST_F(SimOps, ConvZeroTapsOverNonFiniteInputsStillCount) {
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::F32Nchw("x", 1, 1, 1, 3));
  const int out = b.AddOutput(sim::F32Nchw("y", 1, 1, 1, 3));
  b.Conv2d(out, in, 1, sim::Window{1, 3, 1, 1, 0, 1}, {0, 1, 0}, {0.5f});
  Open(b);
  // The windows at both ends cover the infinity with a zero tap, and 0 * infinity is NaN. The
  // middle window meets it with tap 1 and finite values with the zeros, so it stays infinite.
  SetF32(0, {1.0f, std::numeric_limits<float>::infinity(), 2.0f});
  Invoke();
  const std::vector<float> y = GetF32(0);
  ASSERT_EQ(y.size(), 3u);
  EXPECT_TRUE(std::isnan(y[0])) << y[0];
  EXPECT_EQ(y[1], std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(y[2])) << y[2];
  // Finite inputs: the zero taps add nothing.
  SetF32(0, {1.0f, 4.0f, 2.0f});
  // Runs on the same channel, so this also shows that the NaN results of the first invoke leave
  // nothing behind.
  Invoke();
  EXPECT_EQ(GetF32(0), (std::vector<float>{1.5f, 4.5f, 2.5f}));
}

TEST_F(SimOps, MaxPoolIgnoresPaddingAtTheBorder) {
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::F32Nchw("x", 1, 1, 3, 3));
  const int out = b.AddOutput(sim::F32Nchw("y", 1, 1, 2, 2));
  // The size (3 + 2 - 2) / 2 + 1 rounds down to 2. Windows start at -1 and 1 on each axis, so they
  // touch the top and left padding but never reach the bottom or right.
  b.MaxPool(out, in, sim::Window{2, 2, 2, 2, 1, 1});
  Open(b);
  SetF32(0, {-9, -8, -7, -6, -5, -4, -3, -2, -1});
  Invoke();
  // Windows: {x00}, {x01, x02}, {x10, x20}, {x11, x12, x21, x22}; a padded
  // zero would win each of them.
  EXPECT_EQ(GetF32(0), (std::vector<float>{-9, -7, -3, -1}));
}

TEST_F(SimOps, AffinePerChannelAndSigmoidExactAtZero) {
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::F32Nchw("x", 1, 2, 1, 2));
  const int aff = b.AddOutput(sim::F32Nchw("a", 1, 2, 1, 2));
  const int sig = b.AddOutput(sim::F32Nchw("s", 1, 2, 1, 2));
  // Channel 0 is 2x + 0.5 and channel 1 is -x + 10, so the inputs 0, 2 and -2, 1 become 0.5, 4.5
  // and 12, 9. Swapped pairs would change all four values.
  b.Affine(aff, in, {2, -1}, {0.5f, 10});
  b.Sigmoid(sig, in);
  Open(b);
  SetF32(0, {0, 2, -2, 1});
  Invoke();
  EXPECT_EQ(GetF32(0), (std::vector<float>{0.5f, 4.5f, 12.0f, 9.0f}));
  const std::vector<float> s = GetF32(1);
  EXPECT_EQ(s[0], 0.5f);
  EXPECT_EQ(s[1], 0.8807970881462097f);
  EXPECT_EQ(s[2], 0.11920291930437088f);
  // The expected value is computed in double and narrowed to float once, then compared for exact
  // equality, so an approximation in single precision could fail here.
  EXPECT_EQ(s[3], static_cast<float>(1.0 / (1.0 + std::exp(-1.0))));
}

// conv -> pool -> affine -> sigmoid through internal tensors, whose bytes
// the model's variable buffer must hold.
TEST_F(SimOps, InternalTensorsCarryValuesBetweenOps) {
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::F32Nchw("x", 1, 1, 4, 4));
  const int conv = b.AddInternal("conv", 1, 1, 4, 4);
  const int pool = b.AddInternal("pool", 1, 1, 2, 2);
  const int aff = b.AddInternal("aff", 1, 1, 2, 2);
  // No op touches this tensor. Its 131072 bytes push the total above the 64 KiB a model gets
  // without internals; the three small tensors alone would not show that the builder raises the
  // size.
  const int big = b.AddInternal("unused", 1, 1, 128, 256);
  const int out = b.AddOutput(sim::F32Nchw("y", 1, 1, 2, 2));
  // A handle to an internal tensor is a flag bit plus an index that counts internals only, in the
  // order they were added, so the first is 0 and the fourth is 3.
  EXPECT_EQ(static_cast<uint32_t>(conv), sim::kInternalTensorBit | 0u);
  EXPECT_EQ(static_cast<uint32_t>(big), sim::kInternalTensorBit | 3u);
  b.Conv2d(conv, in, 1, sim::Window{1, 1, 1, 1, 0, 0}, {2}, {0});
  b.MaxPool(pool, conv, sim::Window{2, 2, 2, 2, 0, 0});
  b.Affine(aff, pool, {1}, {-12});
  b.Sigmoid(out, aff);
  const std::vector<uint8_t> model = b.Build();
  uint32_t internal_count, var_buf;
  std::memcpy(&internal_count, model.data() + sim::kHdrInternalCount, 4);
  std::memcpy(&var_buf, model.data() + sim::kHdrVarBufSize, 4);
  EXPECT_EQ(internal_count, 4u);
  // The 2x2 tensors hold only 16 bytes each yet count as 64, as each tensor's share is rounded up.
  // The total is 192 + 131072 = 131264.
  EXPECT_EQ(var_buf, 64u + 64u + 64u + 128u * 256u * 4u) << "raised to hold the internals";
  Open(b);
  SetF32(0, Ramp(16));
  Invoke();
  // Pool maxima of 2x: 10, 14, 26, 30; minus 12.
  const std::vector<float> y = GetF32(0);
  // Doubling the ramp 0 to 15 gives window maxima 10, 14, 26 and 30, and the affine step subtracts
  // 12. An op that ran out of order or read the wrong internal tensor would change these numbers.
  const double expect[4] = {-2, 2, 14, 18};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(y[static_cast<size_t>(i)], static_cast<float>(1.0 / (1.0 + std::exp(-expect[i]))));
  Invoke();
  EXPECT_EQ(GetF32(0), y) << "a second invoke starts from the same state";
}

TEST(SimOpsBuilder, ModelsWithoutInternalsKeepTheirHeader) {
  sim::ModelBuilder b;
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  const std::vector<uint8_t> model = b.Build();
  // Both start at values the checks below reject, so the test can pass only if the header really
  // supplies them.
  uint32_t internal_count = 1, var_buf = 0;
  std::memcpy(&internal_count, model.data() + sim::kHdrInternalCount, 4);
  std::memcpy(&var_buf, model.data() + sim::kHdrVarBufSize, 4);
  EXPECT_EQ(internal_count, 0u);
  EXPECT_EQ(var_buf, 64u * 1024u);
}

// One model for the loader. build describes it through the builder, and damage then patches the
// serialised bytes for faults that are easier to make there. A null damage leaves the model as
// built.
struct RefusalCase {
  const char* name;
  std::function<void(sim::ModelBuilder&)> build;      // a model whose only fault is the case's
  std::function<void(std::vector<uint8_t>&)> damage;  // then applied to its bytes, if set
};

// Overwrites one 32-bit word in place, in host byte order. It has no bounds check, so the word
// must lie inside the model.
void PutWord(std::vector<uint8_t>& m, size_t at, uint32_t v) { std::memcpy(m.data() + at, &v, 4); }
uint32_t Word(const std::vector<uint8_t>& m, size_t at) {
  uint32_t v;
  std::memcpy(&v, m.data() + at, 4);
  return v;
}
// The byte offset of op record `i`.
size_t OpAt(const std::vector<uint8_t>& m, size_t i) {
  // Records have a fixed size and follow the order in which ops were added, so record 0 is the
  // first op. In the cases below, the word at +20 is the offset of the op's data block and the
  // word at +24 its size in bytes.
  return Word(m, sim::kHdrOpOffset) + i * sim::kOpRecordSize;
}

const std::vector<float> kNine(9, 1.0f);

std::vector<RefusalCase> RefusalCases() {
  // Adds a fresh 5x5 input on each call, so a case that needs the same tensor twice must keep the
  // returned handle.
  auto in5 = [](sim::ModelBuilder& b) { return b.AddInput(sim::F32Nchw("x", 1, 1, 5, 5)); };
  return {
      {"none",
       [=](sim::ModelBuilder& b) {
         // The control case: a convolution into an internal tensor, then a sigmoid out of it. It
         // must load, which shows that the parts shared by the broken models are not what gets
         // them refused.
         const int t = b.AddInternal("t", 1, 1, 3, 3);
         b.Conv2d(t, in5(b), 1, sim::Window{3, 3, 1, 1, 0, 0}, kNine, {0});
         b.Sigmoid(b.AddOutput(sim::F32Nchw("y", 1, 1, 3, 3)), t);
       },
       nullptr},
      {"conv data outside the data area",
       [=](sim::ModelBuilder& b) {
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 3, 3)), in5(b), 1,
                  sim::Window{3, 3, 1, 1, 0, 0}, kNine, {0});
       },
       [](std::vector<uint8_t>& m) {
         // Points the weights at the byte right after the model header, which is inside the model
         // but before its data area.
         PutWord(m, OpAt(m, 0) + 20, static_cast<uint32_t>(sim::kModelHeaderSize));
       }},
      {"conv data running past the model",
       [=](sim::ModelBuilder& b) {
         // The damage adds 4 bytes, one float, to the size of the only data block, so the block
         // ends past the end of the model.
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 3, 3)), in5(b), 1,
                  sim::Window{3, 3, 1, 1, 0, 0}, kNine, {0});
       },
       [](std::vector<uint8_t>& m) { PutWord(m, OpAt(m, 0) + 24, Word(m, OpAt(m, 0) + 24) + 4); }},
      // An inner stride of 2^30 over 4 rows is a 4 GiB plane: on a 32-bit
      // target its pitch must not wrap to 0 and pass the size limit.
      {"s16 plane pitch past 32 bits",
       [](sim::ModelBuilder& b) {
         b.AddInput(sim::S16Nchw("x", 1, 1, 4, 1, 1 << 30));
         b.AddOutput(sim::F32Nchw("y", 1, 1, 1, 1));
       },
       nullptr},
      {"conv without its bias",
       [=](sim::ModelBuilder& b) {
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 3, 3)), in5(b), 1,
                  sim::Window{3, 3, 1, 1, 0, 0}, kNine, {});
       },
       nullptr},
      {"conv weights of another input depth",
       [=](sim::ModelBuilder& b) {
         // Eighteen weights would fit a 3x3 window over two input channels, but the input has one.
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 3, 3)), in5(b), 1,
                  sim::Window{3, 3, 1, 1, 0, 0}, std::vector<float>(18, 1.0f), {0});
       },
       nullptr},
      {"conv output rows other than the window's",
       [=](sim::ModelBuilder& b) {
         // A window of 3 over 5 rows at stride 1 gives 5 - 3 + 1 = 3 rows, and the output declares
         // 4.
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 4, 3)), in5(b), 1,
                  sim::Window{3, 3, 1, 1, 0, 0}, kNine, {0});
       },
       nullptr},
      {"conv output channels other than Cout",
       [=](sim::ModelBuilder& b) {
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 2, 3, 3)), in5(b), 1,
                  sim::Window{3, 3, 1, 1, 0, 0}, kNine, {0});
       },
       nullptr},
      {"conv window larger than the padded input",
       [=](sim::ModelBuilder& b) {
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 1, 1)), in5(b), 1,
                  sim::Window{6, 1, 1, 1, 0, 0}, std::vector<float>(6, 1.0f), {0});
       },
       nullptr},
      // 4 x 2^31 x 2^31 weights wrap 64 bits to 0: with one bias the
      // count would claim a 32-byte block.
      {"conv weight count wrapping 64 bits",
       [](sim::ModelBuilder& b) {
         // The padding makes the output size come out right, 1 + 2^31 - 2^31 + 1 = 2, so a correct
         // output shape cannot be what gets the model refused.
         const int x = b.AddInput(sim::F32Nchw("x", 1, 4, 1, 1));
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 2, 2)), x, 1,
                  sim::Window{1u << 31, 1u << 31, 1, 1, 1u << 30, 1u << 30}, {}, {0});
       },
       nullptr},
      // 2^16 x 2^16 weights: a count a 32-bit size_t would cut to 0.
      {"conv weight count past 32 bits",
       [](sim::ModelBuilder& b) {
         // Here too the output shape is consistent: 1 + 2^16 - 2^16 + 1 = 2 on each side, which
         // leaves the weight count as the fault.
         const int x = b.AddInput(sim::F32Nchw("x", 1, 1, 1, 1));
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 2, 2)), x, 1,
                  sim::Window{1u << 16, 1u << 16, 1, 1, 1u << 15, 1u << 15}, {}, {0});
       },
       nullptr},
      // Padding of 2^31 - 1 each side: 2^32 + 3 rows and columns, which
      // 32 bits would take for 3.
      {"conv output extent past 32 bits",
       [=](sim::ModelBuilder& b) {
         const uint32_t pad = (1u << 31) - 1;
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 3, 3)), in5(b), 1,
                  sim::Window{1, 1, 1, 1, pad, pad}, {1.0f}, {0});
       },
       nullptr},
      {"conv stride 0",
       [=](sim::ModelBuilder& b) {
         // The output size is found by dividing by the stride, so a zero has to be refused before
         // that division.
         b.Conv2d(b.AddOutput(sim::F32Nchw("y", 1, 1, 3, 3)), in5(b), 1,
                  sim::Window{3, 3, 0, 1, 0, 0}, kNine, {0});
       },
       nullptr},
      {"pool data block short",
       [=](sim::ModelBuilder& b) {
         // The output shape is right, 5 - 2 + 1 = 4. A window is six numbers, and the damage cuts
         // the block to 20 bytes, room for five 32-bit words.
         b.MaxPool(b.AddOutput(sim::F32Nchw("y", 1, 1, 4, 4)), in5(b),
                   sim::Window{2, 2, 1, 1, 0, 0});
       },
       [](std::vector<uint8_t>& m) { PutWord(m, OpAt(m, 0) + 24, 20); }},
      {"pool padding as large as its window",
       [=](sim::ModelBuilder& b) {
         b.MaxPool(b.AddOutput(sim::F32Nchw("y", 1, 1, 6, 6)), in5(b),
                   sim::Window{2, 2, 1, 1, 2, 0});
       },
       nullptr},
      {"pool output columns other than the window's",
       [=](sim::ModelBuilder& b) {
         b.MaxPool(b.AddOutput(sim::F32Nchw("y", 1, 1, 4, 5)), in5(b),
                   sim::Window{2, 2, 1, 1, 0, 0});
       },
       nullptr},
      {"affine with one pair for two channels",
       [](sim::ModelBuilder& b) {
         const int x = b.AddInput(sim::F32Nchw("x", 1, 2, 2, 2));
         b.Affine(b.AddOutput(sim::F32Nchw("y", 1, 2, 2, 2)), x, {1}, {0});
       },
       nullptr},
      {"affine output of other dims",
       [](sim::ModelBuilder& b) {
         const int x = b.AddInput(sim::F32Nchw("x", 1, 2, 2, 2));
         b.Affine(b.AddOutput(sim::F32Nchw("y", 1, 2, 2, 1)), x, {1, 1}, {0, 0});
       },
       nullptr},
      {"sigmoid with a data block",
       [=](sim::ModelBuilder& b) { b.Sigmoid(b.AddOutput(sim::F32Nchw("y", 1, 1, 5, 5)), in5(b)); },
       [](std::vector<uint8_t>& m) {
         // The block is made valid in all other respects: it starts in the data area, the model
         // grows by the 4 bytes it takes, and the total size is updated after the resize. What
         // remains wrong is that a sigmoid has data at all.
         PutWord(m, OpAt(m, 0) + 20, Word(m, sim::kHdrDataOffset));
         m.resize(m.size() + 4);
         PutWord(m, sim::kHdrTotalSize, static_cast<uint32_t>(m.size()));
         PutWord(m, OpAt(m, 0) + 24, 4);
       }},
      {"sigmoid output of other dims",
       [=](sim::ModelBuilder& b) { b.Sigmoid(b.AddOutput(sim::F32Nchw("y", 1, 1, 5, 4)), in5(b)); },
       nullptr},
      {"internal tensor read before it is written",
       [=](sim::ModelBuilder& b) {
         const int x = in5(b);
         const int t = b.AddInternal("t", 1, 1, 5, 5);
         // Ops run in the order they were added, so this one would read t before the next one
         // fills it.
         b.Sigmoid(b.AddOutput(sim::F32Nchw("y", 1, 1, 5, 5)), t);
         b.Sigmoid(t, x);
       },
       nullptr},
      {"internal tensor index past the internals",
       [=](sim::ModelBuilder& b) {
         // The only internal tensor has index 0, so the damaged handle, index 1, is the first one
         // out of range.
         b.AddInternal("t", 1, 1, 5, 5);
         b.Sigmoid(b.AddOutput(sim::F32Nchw("y", 1, 1, 5, 5)), in5(b));
       },
       [](std::vector<uint8_t>& m) { PutWord(m, OpAt(m, 0) + 8, sim::kInternalTensorBit | 1u); }},
      {"internal tensor written twice",
       [=](sim::ModelBuilder& b) {
         const int x = in5(b);
         const int t = b.AddInternal("t", 1, 1, 5, 5);
         b.Sigmoid(t, x);
         b.Sigmoid(t, x);
       },
       nullptr},
      {"internal tensor not f32",
       [=](sim::ModelBuilder& b) {
         const int t = b.AddInternal("t", 1, 1, 5, 5);
         b.Sigmoid(t, in5(b));
       },
       [](std::vector<uint8_t>& m) {
         // The model has one input and no outputs, so the internal tensor is the second tensor
         // record. The word at +4 in that record is its format.
         PutWord(m, Word(m, sim::kHdrTensorOffset) + sim::kTensorRecordSize + 4, sim::kFormatS32);
       }},
      {"variable buffer below the internal tensors",
       [=](sim::ModelBuilder& b) {
         const int t = b.AddInternal("t", 1, 1, 128, 256);
         b.Sigmoid(t, in5(b));
       },
       [](std::vector<uint8_t>& m) { PutWord(m, sim::kHdrVarBufSize, 128 * 256 * 4 - 1); }},
      {"internal count above the limit",
       [=](sim::ModelBuilder& b) { b.Sigmoid(b.AddOutput(sim::F32Nchw("y", 1, 1, 5, 5)), in5(b)); },
       [](std::vector<uint8_t>& m) { PutWord(m, sim::kHdrInternalCount, 1000); }},
  };
}

TEST_F(SimOps, LoaderRefusesBrokenOps) {
  for (const RefusalCase& c : RefusalCases()) {
    SCOPED_TRACE(c.name);
    sim::ModelBuilder b;
    c.build(b);
    std::vector<uint8_t> model = b.Build();
    if (c.damage) c.damage(model);
    const int32_t ret = Load(model);
    // The channel is destroyed here because Load does not set open_, so TearDown would leave it.
    // It would also break the later checks that no channel exists after a refusal.
    if (std::string(c.name) == "none") {
      ASSERT_EQ(ret, 0) << "the undamaged model loads";
      ASSERT_EQ(MI_IPU_DestroyCHN(chn_), 0);
      continue;
    }
    EXPECT_EQ(ret, MI_SIM_ERR(MI_MODULE_ID_IPU, MI_ERRNO_BAD_MODEL));
    // A refused model must not leave a half-made channel behind.
    EXPECT_EQ(sim::ipu_channel_count(), 0u);
  }
}

TEST_F(SimOps, InvokeTimeIsSummedOverInvokes) {
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::F32Nchw("x", 1, 1, 1, 4));
  b.Sigmoid(b.AddOutput(sim::F32Nchw("y", 1, 1, 1, 4)), in);
  Open(b);
  EXPECT_EQ(sim::ipu_invoke_time_ns(), 0u);
  // Two invokes of 3000 microseconds make at least 6000000 ns. The check is a lower bound because
  // the work and the scheduler add time of their own.
  sim::set_invoke_delay_us(3000);
  Invoke();
  Invoke();
  EXPECT_GE(sim::ipu_invoke_time_ns(), 6000000u);
  sim::fail_next(sim::Call::kIpuInvoke, 0x45);
  const uint64_t before = sim::ipu_invoke_time_ns();
  // Calls the API directly because the Invoke helper asserts success, while this call must return
  // the injected code 0x45.
  EXPECT_EQ(MI_IPU_Invoke(chn_, &in_, &out_), 0x45);
  EXPECT_EQ(sim::ipu_invoke_time_ns(), before) << "a refused invoke adds nothing";
}

}  // namespace
