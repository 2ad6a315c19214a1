// One neural-processor channel: creation, blob records, runs and release.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CVedEzu.h"
#include "npu_fixture.h"
#include "qv_test/soc_log_capture.h"

namespace {

using npu_test::NpuFixture;
using qv_test::SocLogCapture;
namespace sim = platform_sim;

// The memset leaves each field not assigned below at zero. The copy loop takes its bound from
// shape alone, so shape must not have more words than u32TensorShape.
MI_IPU_TensorDesc_t Desc(uint32_t format, std::vector<uint32_t> shape, int32_t inner = 0,
                         const char* name = "t") {
  MI_IPU_TensorDesc_t d;
  std::memset(&d, 0, sizeof(d));
  d.u32TensorDim = static_cast<uint32_t>(shape.size());
  d.eElmFormat = format;
  for (size_t i = 0; i < shape.size(); ++i) d.u32TensorShape[i] = shape[i];
  std::snprintf(d.name, sizeof(d.name), "%s", name);
  d.innerStride = inner;
  return d;
}

struct ShapeCase {
  uint32_t format;
  std::vector<uint32_t> shape;
  int32_t inner;
  // batch, channels, height, width, width pitch, height pitch, type, channel pitch
  int32_t expect[8];
};

class BlobShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(BlobShape, DimsPitchesAndType) {
  const ShapeCase& c = GetParam();
  const SgmBlobInfo blob = getInferBlobShape(Desc(c.format, c.shape, c.inner));
  const SgmBlobDims& d = blob.dims;
  // The order of these words has to match the order of ShapeCase::expect, since the loop compares
  // by index and a failure reports just that index.
  const int32_t got[8] = {d.batch,       d.channels,     d.height,    d.width,
                          d.width_pitch, d.height_pitch, d.data_type, d.channel_pitch};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], c.expect[i]) << "word " << i;
  for (int32_t r : d.reserved) EXPECT_EQ(r, 0);
  EXPECT_EQ(blob.vir_addr, nullptr);
  EXPECT_STREQ(blob.name, "t");
}

// Four-word shapes in formats 0 and 1 are read as batch, height, width, channels, and their
// pitches are padded: width 17 becomes 32, width 200 becomes 208 and height 7 becomes 8. The other
// formats keep batch, channels, height, width. Shorter shapes fill from the right, so {4, 5}
// becomes 1, 1, 4, 5. The inner stride counts for format 2, where 64 gives a width pitch of 32,
// while formats 3 and 4 give 0 despite theirs. Five words give a blob of zeros.
INSTANTIATE_TEST_SUITE_P(
    Formats, BlobShape,
    ::testing::Values(ShapeCase{1, {1, 224, 200, 3}, 0, {1, 3, 224, 200, 208, 224, 4, 3}},
                      ShapeCase{0, {1, 7, 17, 1}, 0, {1, 1, 7, 17, 32, 8, 4, 1}},
                      ShapeCase{5, {1, 10, 1, 1}, 0, {1, 10, 1, 1, 1, 1, 0, 10}},
                      ShapeCase{2, {1, 2, 3, 20}, 64, {1, 2, 3, 20, 32, 3, 6, 2}},
                      ShapeCase{3, {1, 2, 3, 4}, 16, {1, 2, 3, 4, 0, 3, 3, 2}},
                      ShapeCase{4, {1, 2, 3, 4}, 4, {1, 2, 3, 4, 0, 3, 2, 2}},
                      ShapeCase{5, {3, 4, 5}, 0, {1, 3, 4, 5, 5, 4, 0, 3}},
                      ShapeCase{5, {4, 5}, 0, {1, 1, 4, 5, 5, 4, 0, 1}},
                      ShapeCase{5, {7}, 0, {1, 1, 1, 7, 7, 1, 0, 1}},
                      ShapeCase{0, {4, 6, 8}, 0, {1, 4, 6, 8, 0, 6, 4, 4}},
                      ShapeCase{5, {1, 1, 1, 1, 2}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
                      ShapeCase{6, {1, 2, 3, 4}, 0, {1, 2, 3, 4, 0, 3, 7, 2}}));

struct HugeShapeCase {
  const char* label;
  uint32_t format;
  std::vector<uint32_t> shape;
  int32_t inner;
  bool fits;
  int32_t width;  // when it fits
};

// GoogleTest finds this function by argument-dependent lookup and prints the label of a failing
// case instead of the bytes of the struct.
void PrintTo(const HugeShapeCase& c, std::ostream* os) { *os << c.label; }

class HugeBlobShape : public ::testing::TestWithParam<HugeShapeCase> {};

// Shape words from the model file, with their pitches, in 64 bits: a buffer
// above 0x7FFFFFFF bytes (or a padded size above the int range) gives a blob
// without dimensions and an E line, never wrapped sizes.
TEST_P(HugeBlobShape, RefusedAboveTheIntRange) {
  const HugeShapeCase& c = GetParam();
  SocLogCapture capture;
  const SgmBlobInfo blob = getInferBlobShape(Desc(c.format, c.shape, c.inner));
  const SgmBlobDims& d = blob.dims;
  // data_type is left out of this list, so the zero check for a refused blob says nothing about
  // the type.
  const int32_t words[] = {d.batch,       d.channels,     d.height,       d.width,
                           d.width_pitch, d.height_pitch, d.channel_pitch};
  // The name is filled in for refused blobs too, which lets the E line say which blob was too
  // large.
  EXPECT_STREQ(blob.name, "t");
  const std::vector<std::string> refusal = {"blob t is larger than 0x7FFFFFFF bytes\n"};
  if (c.fits) {
    for (int32_t w : words) EXPECT_GE(w, 0);
    EXPECT_EQ(d.width, c.width);
    EXPECT_TRUE(capture.Messages('E').empty());
  } else {
    for (int32_t w : words) EXPECT_EQ(w, 0);
    EXPECT_EQ(capture.Messages('E'), refusal);
  }
}

// The rows sit on both sides of the limit. Width 0x7FFFFFF8 rounds up to 0x80000000 and so leaves
// the int range before any multiplication, while 65536 rows with a stride of 65536 each fit but
// multiply to 4 GB. {0, 0x90000000, 1, 1} has a product of zero, so each word needs its own check.
// On the accepted side, 2 rows of 0x3FFFFFF0 make 0x7FFFFFE0 bytes, and 0x7FFFFFFF bytes is still
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HugeBlobShape,
    ::testing::Values(
        HugeShapeCase{"NhwcWidthRoundsPastTheIntRange", 1, {1, 2, 0x7FFFFFF8u, 1}, 0, false, 0},
        HugeShapeCase{"NhwcHeightRoundsPastTheIntRange", 0, {1, 0x7FFFFFFFu, 1, 1}, 0, false, 0},
        HugeShapeCase{"NhwcPaddedBytesAboveTheLimit", 1, {1, 46341, 46352, 1}, 0, false, 0},
        HugeShapeCase{"FloatSixteenGigabytes", 5, {1, 65536, 65536, 1}, 0, false, 0},
        HugeShapeCase{"StridedRowsFourGigabytes", 2, {1, 1, 65536, 4}, 65536, false, 0},
        HugeShapeCase{"NegativeInnerStride", 2, {1, 1, 2, 4}, -2, false, 0},
        HugeShapeCase{"WordAboveTheIntRange", 5, {0x80000000u}, 0, false, 0},
        HugeShapeCase{"ZeroDoesNotHideAHugeWord", 5, {0, 0x90000000u, 1, 1}, 0, false, 0},
        HugeShapeCase{"ExactlyTheLimit", 4, {1, 1, 1, 0x7FFFFFFFu}, 0, true, 0x7FFFFFFF},
        HugeShapeCase{"NhwcJustBelowTheLimit", 1, {1, 2, 0x3FFFFFF0u, 1}, 0, true, 0x3FFFFFF0}));

TEST(BlobShapeLog, UnsupportedFormatAndDimensionCountAreAnnounced) {
  SocLogCapture capture;
  // One unknown format gives three warnings in this order, and the last shows that it ended up as
  // data type 7, the type the shape table expects for format 6.
  getInferBlobShape(Desc(9, {1, 2, 3, 4}, 0, "odd"));
  EXPECT_EQ(
      capture.Messages('W'),
      (std::vector<std::string>{"The datatype is not specified, pls check! fmt:9\n",
                                "Dont't support this fmt:9! name: odd, Please Check it!!!\n\n",
                                "sgm dataType:7, not support!!!\n\n"}));
  capture.Clear();
  getInferBlobShape(Desc(5, {1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(capture.Messages('E'), std::vector<std::string>{"DataOrder:0 TensorDim:6, CurCode \n"});
}

TEST(BlobShapeLog, NameIsCutAt127Characters) {
  const std::string long_name(200, 'n');
  // The name is copied twice, into d.name by Desc and then into the blob, so d.name must itself
  // hold at least 127 characters for this check to pass.
  const SgmBlobInfo blob = getInferBlobShape(Desc(5, {1, 1, 1, 1}, 0, long_name.c_str()));
  EXPECT_EQ(std::string(blob.name), long_name.substr(0, 127));
}

class VedEzu : public NpuFixture {};

TEST_F(VedEzu, ModelNeedingMoreThanTheWorkSizeIsRefused) {
  // The work size is read at run time, so the model is one byte too large and the expected message
  // is right whatever size the device was set up with.
  const uint32_t work = CIpuDevInstance::work_size();
  sim::ModelBuilder b;
  b.SetVariableBufferSize(work + 1);
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  const auto model = b.Build();
  SocLogCapture capture;
  CVedEzu channel("big");
  EXPECT_LT(channel.Init(model.data(), static_cast<uint32_t>(model.size())), 0);
  EXPECT_FALSE(channel.ready());
  const std::string w = std::to_string(work);
  const std::string need = std::to_string(work + 1);
  EXPECT_TRUE(capture.Has(
      'E', "npu worksize(" + w + ") is small than model's need(" + need +
               ")\n\tplease set environment! eg: export QVOP_SET_MAX_WORKSIZE=" + need + "\n"));
  // The refusal must not leave a channel behind on the device, as a failed Init gives the caller
  // nothing to destroy.
  EXPECT_EQ(sim::ipu_channel_count(), 0u);
  EXPECT_EQ(channel.DeInit(), 0) << "nothing to release";
}

TEST_F(VedEzu, NoDeviceRefusesTheChannel) {
  // The device has to go before Init is called, because the InitFlag:0 in the expected message is
  // the state at that moment.
  Sgm33x_Device_DeInit();
  ASSERT_FALSE(CIpuDevInstance::initialized());
  const auto model = MeanCastModel(2, 2, 1, 1.0f, 0);
  SocLogCapture capture;
  CVedEzu channel("x");
  EXPECT_LT(channel.Init(model.data(), static_cast<uint32_t>(model.size())), 0);
  EXPECT_TRUE(capture.Has('E',
                          "Create Channel Must call 'QVIVS_SDK_PlatformInit(NULL)' Api "
                          "First !!! InitFlag:0 \n"));
  // Run on a channel whose Init failed reports an error of its own instead of 0.
  EXPECT_EQ(channel.Run(), -1);
}

TEST_F(VedEzu, FailedVendorCreationIsNegative) {
  const auto model = MeanCastModel(2, 2, 1, 1.0f, 0);
  SocLogCapture capture;
  // The injected code is a positive number, 2109445 in decimal. Init has to turn it into a
  // negative result, while the log line keeps the vendor's value.
  sim::fail_next(sim::Call::kIpuCreateChn, 0x203005);
  CVedEzu channel("x");
  EXPECT_LT(channel.Init(model.data(), static_cast<uint32_t>(model.size())), 0);
  EXPECT_TRUE(capture.Has(
      'E', "Please check ipu_firmware.bin version!!! Ret: " + std::to_string(0x203005) + "\n"));
}

TEST_F(VedEzu, NullModelIsRefused) {
  SocLogCapture capture;
  CVedEzu channel("x");
  uint32_t chn = 0;
  // Each call has one null pointer, and each must be refused with a message naming that argument.
  // The length of 10 in the second call is more than "x" holds, so the refusal has to come before
  // the model bytes are read.
  EXPECT_EQ(channel.IPU_CreateChannel(&chn, nullptr, 10), -1);
  EXPECT_EQ(channel.IPU_CreateChannel(nullptr, "x", 10), -1);
  EXPECT_TRUE(capture.Has('E', "(NULL != pModelData) err:-1\n"));
  EXPECT_TRUE(capture.Has('E', "(NULL != pu32Channel) err:-1\n"));
}

struct NameCase {
  const char* model_name;
  uint32_t id;
  const char* channel_name;
};

TEST_F(VedEzu, ChannelNameAndLoadLine) {
  // The channel name is the model name, an underscore and the channel id. An empty model name
  // falls back to "alg", so id 2 gives "alg_2".
  const NameCase kCases[] = {{"ocr", 2, "ocr_2"}, {"", 2, "alg_2"}, {"det", 50, "det_50"}};
  const auto model = MeanCastModel(4, 4, 3, 1.0f, 0);
  for (const auto& c : kCases) {
    SocLogCapture capture;
    // The id has to be set before Init, which is where the channel is created and takes it.
    sim::set_next_channel_id(c.id);
    CVedEzu channel(c.model_name);
    ASSERT_EQ(channel.Init(model.data(), static_cast<uint32_t>(model.size())), 0);
    EXPECT_EQ(channel.name(), c.channel_name);
    EXPECT_EQ(channel.channel_id(), c.id);
    // The statistics are taken while the channel exists, so they can be compared with the figures
    // that Init logged.
    SgmIpuMmaStat stat;
    ASSERT_EQ(ipu_mma_stat(&stat), 0);
    char expected[256];
    // The sizes are whole Kb from integer division, so a model of 1500 bytes shows as 1. The
    // expected text stops at "LoadTime:" because the time differs from run to run, which is why it
    // is looked up as a part of the line.
    std::snprintf(expected, sizeof(expected),
                  "ChnId:%u, algName:%s, OfflineModelSize:%d Kb, VarBufferSize:%d Kb, "
                  "GlobalVariableSize:%d Kb DevMMASize:%d Kb ChnMMASize:%d Kb, LoadTime:",
                  c.id, c.channel_name, static_cast<int>(model.size() / 1024), 64,
                  static_cast<int>(CIpuDevInstance::work_size() / 1024), stat.dev_mem_size / 1024,
                  stat.MemoryOf(c.id) / 1024);
    EXPECT_NE(stat.MemoryOf(c.id), 0) << "the channel's own entry, found by id";
    EXPECT_TRUE(capture.HasPart('I', expected)) << expected;
    // Argument 1 gives the channel's own memory in bytes, the same figure that the load line shows
    // divided by 1024. Argument 0 gives 0 after Init, where the same call before Init gives -1.
    EXPECT_EQ(channel.GetMaxUsedMemory(1), stat.MemoryOf(c.id));
    EXPECT_EQ(channel.GetMaxUsedMemory(0), 0);
    EXPECT_EQ(channel.DeInit(), 0);
  }
}

TEST_F(VedEzu, MemoryQueryBeforeInitFails) {
  SocLogCapture capture;
  CVedEzu channel("x");
  EXPECT_EQ(channel.GetMaxUsedMemory(0), -1);
  EXPECT_TRUE(capture.Has('E', "Model Init Failed! Please finish model init first!!! Flag: 0\n"));
}

TEST_F(VedEzu, ReadCallbackStaysInsideTheModel) {
  const uint8_t model[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SgmModelSource src{model, sizeof(model)};
  uint8_t dst[8] = {};
  // Offset 2 plus 6 bytes ends exactly at the model's 8 bytes, the furthest read allowed; dst[5]
  // is then model[7], which is 8.
  EXPECT_EQ(CVedEzu::IPU_CallBackFunction(dst, 2, 6, &src), 0);
  EXPECT_EQ(dst[5], 8);
  SocLogCapture capture;
  // Offset 3 plus 6 bytes would end at 9, one byte past the model.
  EXPECT_EQ(CVedEzu::IPU_CallBackFunction(dst, 3, 6, &src), -1);
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would look like a valid end, so the bounds check
  // must not rest on that sum.
  EXPECT_EQ(CVedEzu::IPU_CallBackFunction(dst, 0xFFFFFFFF, 2, &src), -1);
  EXPECT_EQ(CVedEzu::IPU_CallBackFunction(nullptr, 0, 1, &src), -1);
  EXPECT_EQ(CVedEzu::IPU_CallBackFunction(dst, 0, 1, nullptr), -1);
  EXPECT_TRUE(capture.Has('E', "can't pass a null pointer!!!\n"));
}

TEST_F(VedEzu, FailedReleaseStopsAtTheFirstFailure) {
  const auto model = MeanCastModel(2, 2, 1, 1.0f, 0);
  CVedEzu channel("x");
  ASSERT_EQ(channel.Init(model.data(), static_cast<uint32_t>(model.size())), 0);
  SocLogCapture capture;
  // The failure is used up by the next destroy call, which lets the second DeInit below succeed.
  sim::fail_next(sim::Call::kIpuDestroyChn, 0x20300B);
  // DeInit hands the vendor's code back unchanged, unlike Init, whose result for a failed creation
  // is negative.
  EXPECT_EQ(channel.DeInit(), 0x20300B);
  // The channel stops being ready although the device still holds it, so ready() can't tell
  // whether a release is still owed.
  EXPECT_FALSE(channel.ready());
  std::vector<std::string> funcs;
  for (const auto& line : capture.Lines())
    if (line.level == 'E') funcs.push_back(line.func);
  // Just two functions report an error, the failing one first and then its caller, which shows
  // that no later release step was tried and failed.
  EXPECT_EQ(funcs, (std::vector<std::string>{"IPU_DestroyChannel", "DeInit"}));
  EXPECT_EQ(channel.DeInit(), 0) << "buffers were returned; the channel goes now";
  EXPECT_EQ(sim::ipu_channel_count(), 0u);
  EXPECT_EQ(sim::ipu_leaked_buffers(), 0u);
}

TEST_F(VedEzu, ScaleAndBiasOfInputsOnly) {
  sim::ModelBuilder b;
  sim::TensorSpec in = sim::U8Nhwc("img", 1, 2, 2, 1);
  // The input's scale and zero point differ from the start values of the variables below and from
  // the output's scale, so a value from the wrong place would show.
  in.scale = 0.25f;
  in.zero_point = -7;
  b.AddInput(in);
  sim::TensorSpec out = sim::F32Nchw("prob", 1, 1, 1, 1);
  out.scale = 9.0f;
  b.AddOutput(out);
  const auto model = b.Build();
  CVedEzu channel("x");
  ASSERT_EQ(channel.Init(model.data(), static_cast<uint32_t>(model.size())), 0);
  float scale = 42.0f;
  float bias = 43.0f;
  EXPECT_EQ(channel.GetNetScaleAndBias("img", &scale, &bias), 0);
  EXPECT_EQ(scale, 0.25f);
  // The bias is the tensor's integer zero point as a float, with its sign kept.
  EXPECT_EQ(bias, -7.0f);
  scale = 42.0f;
  // A name that isn't an input still returns 0, so a caller can't tell from the result that
  // nothing was written and has to set its own defaults first.
  EXPECT_EQ(channel.GetNetScaleAndBias("prob", &scale, &bias), 0);
  EXPECT_EQ(scale, 42.0f) << "outputs are not searched";
  EXPECT_EQ(channel.GetBlobTensorOrder("img"), 0);
  EXPECT_EQ(channel.DeInit(), 0);
}

}  // namespace
