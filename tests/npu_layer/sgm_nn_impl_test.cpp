// The model object: loading, blob queries, runs, profiling, dumps, and a model
// from the builder end to end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CVedEzu.h"
#include "SgmNNImpl.h"
#include "npu_fixture.h"
#include "platform_sim/mi_ipu.h"
#include "qv_test/soc_log_capture.h"
#include "qv_test/temp_dir.h"
#include "sgmnn_profile_clock.h"

namespace {

using npu_test::NamedModel;
using npu_test::NpuFixture;
using qv_test::SocLogCapture;
namespace sim = platform_sim;

class SgmNN : public NpuFixture {};

// Writes data[h][w][c] = f(c, h, w) through the input blob's pitches.
template <typename F>
void WriteNhwc(const SgmBlobInfo& blob, uintptr_t host, F f) {
  const SgmBlobDims& d = blob.dims;
  uint8_t* p = reinterpret_cast<uint8_t*>(host);
  // Pitches count pixels per row and bytes per pixel, so the bytes past the visible width are
  // skipped. With 8 pixels padded to a row of 16 and 3 channels, row 1, pixel 2, channel 1 lands
  // at (1 * 16 + 2) * 3 + 1 = 55.
  for (int h = 0; h < d.height; ++h)
    for (int w = 0; w < d.width; ++w)
      for (int c = 0; c < d.channels; ++c)
        p[(h * d.width_pitch + w) * d.channel_pitch + c] = static_cast<uint8_t>(f(c, h, w));
}

// The index counts floats, not bytes, and memcpy reads them without assuming an alignment of host.
float ReadF32(uintptr_t host, size_t index) {
  float v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(host) + 4 * index, 4);
  return v;
}

// Input bytes become x = (byte - zp) * scale. "cast" must hold 0.5 * x - 1 for each element in
// channel, row, column order, and "mean" 2 * average + 1 for each channel. The byte 0 at the
// origin gives x = -4, so "cast" starts with -3.
TEST_F(SgmNN, ModelFromTheBuilderRunsEndToEnd) {
  const uint32_t H = 5, W = 6, C = 3;
  const float scale = 0.5f;
  const int64_t zp = 8;
  NamedModel model(MeanCastModel(H, W, C, scale, zp), "e2e");
  auto nn = model.Create();
  ASSERT_EQ(nn->input_blobs().size(), 1u);
  ASSERT_EQ(nn->output_blobs().size(), 2u);
  const SgmBlobInfo& in = nn->input_blobs()[0];
  const uintptr_t host = nn->get_input_data("data", 0);
  ASSERT_NE(host, 0u);
  // Each axis has its own factor, so swapped axes change the picture. The largest value, 74 + 44 +
  // 25 = 143, fits a byte.
  auto value = [](int c, int h, int w) { return (37 * c + 11 * h + 5 * w) % 256; };
  WriteNhwc(in, host, value);
  ASSERT_EQ(nn->run_inference(1), 0);

  for (const char* name : {"mean", "cast"}) {
    const SgmBlobInfo* blob = nullptr;
    for (const auto& b : nn->output_blobs())
      if (std::string(b.name) == name) blob = &b;
    ASSERT_NE(blob, nullptr);
    // Outputs are the reader's to invalidate.
    const uint32_t bytes = static_cast<uint32_t>(
        (blob->dims.batch * blob->dims.channels * blob->dims.height * blob->dims.width * 4 + 63) /
        64 * 64);
    // The length is rounded up to a multiple of 64 bytes: for "cast" 3 * 5 * 6 * 4 = 360 becomes
    // 384.
    ASSERT_EQ(Sgm33x_Mem_CacheOpt(bytes, blob->vir_addr, blob->phy_addr, 2), 0);
  }
  const uintptr_t mean = nn->get_output_data("mean", 0);
  const uintptr_t cast = nn->get_output_data("cast", 0);
  for (uint32_t c = 0; c < C; ++c) {
    double sum = 0;
    for (uint32_t h = 0; h < H; ++h)
      for (uint32_t w = 0; w < W; ++w) {
        const double x = (value(c, h, w) - static_cast<double>(zp)) * scale;
        sum += x;
        EXPECT_EQ(ReadF32(cast, (c * H + h) * W + w), static_cast<float>(0.5 * x - 1.0));
      }
    EXPECT_EQ(ReadF32(mean, c), static_cast<float>(2.0 * (sum / (H * W)) + 1.0)) << "channel " << c;
  }
  EXPECT_EQ(sim::ipu_invoke_count(), 1u);
}

TEST_F(SgmNN, StrictCoherenceRunFlushesInputsButLeavesOutputsToTheReader) {
  // The coherence mode is changed with everything closed, so the test ends the fixture's setup by
  // hand and then opens memory and device again. The fixture's own TearDown runs once more at the
  // end and needs them open.
  TearDown();
  ASSERT_TRUE(sim::set_coherence(sim::Coherence::kStrict));
  ASSERT_EQ(Sgm33x_Mem_Init(), 0);
  SgmDeviceInitRecord record{};
  ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  NamedModel model(MeanCastModel(2, 3, 1, 1.0f, 0));
  auto nn = model.Create();
  const uintptr_t host = nn->get_input_data("data", 0);
  WriteNhwc(nn->input_blobs()[0], host, [](int, int h, int w) { return 10 * h + w + 1; });
  ASSERT_EQ(nn->run_inference(1), 0);
  EXPECT_EQ(sim::coherence_violations(), 0u) << "inputs were flushed";
  const SgmBlobInfo* mean = &nn->output_blobs()[0];
  const uintptr_t out = nn->get_output_data("mean", 0);
  // The average of the six inputs is 7, so the device has written 15, but the host still reads the
  // old 0 from its own view of the buffer until that range is flushed.
  EXPECT_EQ(ReadF32(out, 0), 0.0f) << "stale until invalidated";
  ASSERT_EQ(Sgm33x_Mem_FlushCache(64, mean->vir_addr, mean->phy_addr), 0);
  const double m = (1 + 2 + 3 + 11 + 12 + 13) / 6.0;
  EXPECT_EQ(ReadF32(out, 0), static_cast<float>(2.0 * m + 1.0));

  // Invoking without the layer's flush shows up as a violation.
  WriteNhwc(nn->input_blobs()[0], host, [](int, int, int) { return 99; });
  // The same buffers go straight to the device, on the channel of the last run, without
  // run_inference and its flush of the inputs. The call itself still returns 0; the counter is
  // what tells that the device saw stale bytes.
  MI_IPU_TensorVector_t ins{};
  MI_IPU_TensorVector_t outs{};
  ins.u32TensorCount = 1;
  ins.astArrayTensors[0].ptTensorBuffer[0] = nn->input_blobs()[0].vir_addr;
  ins.astArrayTensors[0].phyTensorAddr[0] = nn->input_blobs()[0].phy_addr;
  outs.u32TensorCount = 2;
  for (int i = 0; i < 2; ++i) {
    outs.astArrayTensors[i].ptTensorBuffer[0] = nn->output_blobs()[i].vir_addr;
    outs.astArrayTensors[i].phyTensorAddr[0] = nn->output_blobs()[i].phy_addr;
  }
  ASSERT_EQ(MI_IPU_Invoke(sim::ipu_last_invoke().chn, &ins, &outs), 0);
  EXPECT_EQ(sim::coherence_violations(), 1u);
}

// An unsupported batch size is logged but does not stop the load. The size given to Create is then
// the upper limit for the count of a run: 5 is refused before the device is reached, while 4 and 0
// invoke it once each.
TEST_F(SgmNN, BatchOtherThanOneLoadsAndCountIsChecked) {
  NamedModel model(MeanCastModel(2, 2, 1, 1.0f, 0));
  SocLogCapture capture;
  auto nn = model.Create(4);
  EXPECT_TRUE(capture.Has('E', "Sgm NN only support batchsize = 1!!!\n"));
  EXPECT_EQ(nn->input_blobs().size(), 1u) << "still loads";
  capture.Clear();
  EXPECT_EQ(nn->run_inference(5), -1);
  EXPECT_TRUE(capture.Has('E', "num:5 must less than batchsize:4!\n"));
  EXPECT_EQ(sim::ipu_invoke_count(), 0u);
  EXPECT_EQ(nn->run_inference(4), 0) << "equal to the batch size passes";
  EXPECT_EQ(nn->run_inference(0), 0) << "zero runs the model";
  EXPECT_EQ(sim::ipu_invoke_count(), 2u);
}

TEST_F(SgmNN, UnreadyModelDoesNotRunAnyChannel) {
  NamedModel other(MeanCastModel(2, 2, 1, 1.0f, 0), "other");
  auto loaded = other.Create();  // channel 0 belongs to another model
  sim::ModelBuilder b;
  // One byte above the device's work size is enough to make the load fail.
  b.SetVariableBufferSize(CIpuDevInstance::work_size() + 1);
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  NamedModel too_big(b.Build());
  SocLogCapture capture;
  // Create hands back an object even when loading fails; the failure shows in the empty blob list
  // and in the -1 of the run.
  auto nn = too_big.Create();
  EXPECT_TRUE(capture.Has('E', "CVedEzu Init Failed! Please check api!\n"));
  EXPECT_TRUE(capture.Has('E', "CVedEzu Get Shape Failed! Please check api!\n"));
  EXPECT_TRUE(nn->input_blobs().empty());
  EXPECT_EQ(nn->run_inference(1), -1);
  EXPECT_EQ(sim::ipu_invoke_count(), 0u);
  // Destroying the failed object must not touch channel 0, which it does not own; the other model
  // still runs afterwards.
  nn.reset();
  EXPECT_EQ(sim::ipu_channel_count(), 1u) << "the other model's channel survives";
  EXPECT_EQ(loaded->run_inference(1), 0);
}

// Each armed code hits one call, and run_inference turns both into -1. When the input flush fails
// the device is not invoked, since it would compute from old bytes.
TEST_F(SgmNN, FailedRunIsReported) {
  NamedModel model(MeanCastModel(2, 2, 1, 1.0f, 0));
  auto nn = model.Create();
  sim::fail_next(sim::Call::kIpuInvoke, 0x20300C);
  EXPECT_EQ(nn->run_inference(1), -1);
  sim::fail_next(sim::Call::kFlushInvCache, 0x20300D);
  EXPECT_EQ(nn->run_inference(1), -1) << "stale inputs are no result";
  EXPECT_EQ(sim::ipu_invoke_count(), 0u);
  EXPECT_EQ(nn->run_inference(1), 0);
}

TEST_F(SgmNN, BlobsInfoFillsTheDescriptionAndReshapesFlatOutputs) {
  sim::ModelBuilder b;
  b.AddInput(sim::F32Nchw("data_0", 1, 1, 1, 1000));
  b.AddOutput(sim::F32Nchw("prob", 1, 1, 1, 1000));
  b.AddOutput(sim::F32Nchw("one", 1, 1, 1, 1));
  b.AddOutput(sim::F32Nchw("map", 1, 2, 3, 4));
  NamedModel model(b.Build());
  auto nn = model.Create();
  SgmModelDesc desc;
  // The 0xAB pattern tells fields that GetBlobsInfo sets to zero from those it leaves alone.
  std::memset(&desc, 0xAB, sizeof(desc));
  ASSERT_EQ(nn->GetBlobsInfo(&desc), 0);
  EXPECT_EQ(desc.word0, 0xABABABABu) << "untouched";
  EXPECT_EQ(desc.reserved_before[0], 0u);
  EXPECT_EQ(desc.reserved_before[1], 0u);
  EXPECT_EQ(desc.output_count, 3u);
  // The description points at the model's own blobs instead of copying them, so these pointers are
  // usable only as long as the model object lives.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(desc.outputs[i], &nn->output_blobs()[i]);
  EXPECT_EQ(desc.outputs[3], nullptr);
  EXPECT_EQ(desc.flag_after, 1u);
  EXPECT_EQ(desc.reserved_after[0], 0u);
  EXPECT_EQ(desc.reserved_after[1], 0u);
  EXPECT_EQ(desc.rest[0], 0xABABABABu);

  // The 1x1x1x1000 output is turned into 1000 channels of width 1, and the pitches move with it.
  // "map" has a height above 1 and keeps its shape; the input is just as flat but is not reshaped.
  const SgmBlobDims& prob = desc.outputs[0]->dims;
  EXPECT_EQ((std::vector<int32_t>{prob.batch, prob.channels, prob.height, prob.width,
                                  prob.channel_pitch, prob.width_pitch}),
            (std::vector<int32_t>{1, 1000, 1, 1, 1000, 1}));
  const SgmBlobDims& one = desc.outputs[1]->dims;
  EXPECT_EQ((std::vector<int32_t>{one.channels, one.width}), (std::vector<int32_t>{1, 1}));
  const SgmBlobDims& map = desc.outputs[2]->dims;
  EXPECT_EQ((std::vector<int32_t>{map.channels, map.height, map.width}),
            (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(nn->input_blobs()[0].dims.width, 1000) << "inputs keep their shape";
}

// An input is found by the start of its name, so "data" reaches "data_0", while "prob" does not
// reach the output "prob_out". Inputs whose names begin alike can therefore be mixed up by a short
// query.
TEST_F(SgmNN, DimsByNameMatchInputsByPrefixAndOutputsExactly) {
  sim::ModelBuilder b;
  b.AddInput(sim::U8Nhwc("data_0", 1, 8, 8, 3));
  b.AddOutput(sim::F32Nchw("prob_out", 1, 10, 1, 1));
  NamedModel model(b.Build());
  auto nn = model.Create();
  SgmBlobDims dims{};
  ASSERT_EQ(nn->GetBlobDimsByName("data", &dims), 0);
  EXPECT_EQ(dims.width_pitch, 16);
  EXPECT_EQ(dims.channels, 3);
  EXPECT_EQ(nn->GetBlobDimsByName("prob_out", &dims), 0);
  EXPECT_EQ(dims.channels, 10);
  EXPECT_EQ(nn->GetBlobDimsByName("prob", &dims), -1) << "outputs need the whole name";
  EXPECT_EQ(nn->GetBlobDimsByName("nothing", &dims), -1);

  SocLogCapture capture;
  const SgmBlobInfo& in = nn->input_blobs()[0];
  // Type 0 asks for the host address and 1 for the physical one; type 2 gives 0 with a warning. 0
  // is also the answer for a name that is not of the requested kind, so callers have to test for
  // it before they use the address.
  EXPECT_EQ(nn->get_input_data("data", 0), reinterpret_cast<uintptr_t>(in.vir_addr));
  EXPECT_EQ(nn->get_input_data("data", 1), uintptr_t{in.phy_addr});
  EXPECT_NE(in.phy_addr, 0u);
  EXPECT_EQ(nn->get_output_data("prob_out", 1), uintptr_t{nn->output_blobs()[0].phy_addr});
  EXPECT_EQ(nn->get_input_data("data", 2), 0u);
  EXPECT_EQ(nn->get_output_data("prob", 0), 0u);
  EXPECT_EQ(nn->get_input_data("prob_out", 0), 0u);
  EXPECT_EQ(capture.Messages('W'), std::vector<std::string>{"Not Support!!!\n"});
  EXPECT_EQ(capture.Lines()[0].func, "getDataPtr");
  EXPECT_TRUE(capture.Has('E', "ERROR: blob prob is not output! \n"));
  EXPECT_TRUE(capture.Has('E', "ERROR: blob prob_out is not input! \n"));
  EXPECT_EQ(nn->set_input_data("data"), -1);
  EXPECT_EQ(nn->fill_input_data("data"), -1);
}

TEST_F(SgmNN, MemoryInfoByType) {
  // With channel 7, a lookup that used index 0 would miss this model's entry.
  sim::set_next_channel_id(7);
  NamedModel model(MeanCastModel(2, 2, 1, 1.0f, 0));
  auto nn = model.Create();
  SgmIpuMmaStat stat;
  ASSERT_EQ(ipu_mma_stat(&stat), 0);
  int32_t size = 123;
  EXPECT_EQ(nn->get_meminfo(&size, 1), 0);
  EXPECT_EQ(size, stat.MemoryOf(7));
  EXPECT_GT(size, 0);
  // Type 0 reports a size of 0 for a loaded model and -1 for the unloaded one below, both with
  // return value 0, so the size has to be looked at as well.
  EXPECT_EQ(nn->get_meminfo(&size, 0), 0);
  EXPECT_EQ(size, 0);
  SocLogCapture capture;
  EXPECT_EQ(nn->get_meminfo(&size, 2), -1);
  EXPECT_EQ(nn->get_meminfo(nullptr, 1), -1);
  EXPECT_TRUE(capture.Has('E', "Sgm get cost Memory Size is error!...\n"));

  SgmNNCreateParam empty;  // no model: not loaded
  auto unloaded = SgmNNImpl::Create(empty);
  EXPECT_EQ(unloaded->get_meminfo(&size, 0), 0);
  EXPECT_EQ(size, -1);
}

TEST_F(SgmNN, ScaleAndBiasOfInputs) {
  sim::ModelBuilder b;
  sim::TensorSpec in = sim::U8Nhwc("img", 1, 2, 2, 1);
  in.scale = 0.125f;
  in.zero_point = 128;
  b.AddInput(in);
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  NamedModel model(b.Build());
  auto nn = model.Create();
  float scale = -1.0f;
  float bias = -1.0f;
  EXPECT_EQ(nn->get_scale_bias("img", &scale, &bias), 0);
  EXPECT_EQ(scale, 0.125f);
  EXPECT_EQ(bias, 128.0f);
  scale = bias = -1.0f;
  // Neither an output nor an unknown name is an error here: the call returns 0 and leaves both
  // values alone, so a caller has to preset them to notice.
  EXPECT_EQ(nn->get_scale_bias("o", &scale, &bias), 0);
  EXPECT_EQ(nn->get_scale_bias("unknown", &scale, &bias), 0);
  EXPECT_EQ(scale, -1.0f);
  EXPECT_EQ(bias, -1.0f);
  EXPECT_EQ(nn->get_tensor_dims_order("img"), 0);
}

struct SizeCase {
  int32_t type, n, c, h, w;
  int32_t bytes, elem_size, elem_num;
};

// A u8 blob counts half its elements: 3 * 4 * 4 = 48 gives 24 bytes. Floats take 4 bytes, and 512
// * 1024 * 1024 of them make 2^31, one byte past the limit, so the result is -1, as for a negative
// dimension. Types 6 and 7 give size 0.
TEST(SgmNNDataSize, PerDataType) {
  // Counts in 64 bits: 2 x 1024^3 elements pass the int range, yet their
  // halved u8 size fits; 4e9 float bytes do not (-1, nothing to dump).
  const SizeCase kCases[] = {{4, 1, 3, 4, 4, 24, 1, 24},
                             {0, 1, 1000, 1, 1, 4000, 4, 1000},
                             {6, 1, 2, 2, 2, 0, 0, 0},
                             {7, 1, 1, 1, 1, 0, 0, 0},
                             {4, 2, 1024, 1024, 1024, 1073741824, 1, 1073741824},
                             {0, 1, 1000, 1000, 1000, -1, 0, 0},
                             {0, 1, 512, 1024, 1024, -1, 0, 0},
                             {0, -1, 1, 1, 1, -1, 0, 0}};
  for (const auto& c : kCases) {
    SgmBlobInfo blob{};
    std::snprintf(blob.name, sizeof(blob.name), "b");
    blob.dims.data_type = c.type;
    blob.dims.batch = c.n, blob.dims.channels = c.c, blob.dims.height = c.h, blob.dims.width = c.w;
    SocLogCapture capture;
    int32_t elem_size = -1;
    int32_t elem_num = -1;
    EXPECT_EQ(SgmNNImpl::getDataSize(blob, &elem_size, &elem_num), c.bytes) << c.type;
    EXPECT_EQ(elem_size, c.elem_size);
    EXPECT_EQ(elem_num, c.elem_num);
    // A refused blob logs this error in place of the size line checked below.
    if (c.bytes < 0) {
      EXPECT_TRUE(capture.Has('E', "blob b is larger than 0x7FFFFFFF bytes\n"));
      continue;
    }
    EXPECT_TRUE(capture.Has('I', "dataType:" + std::to_string(c.type) +
                                     " elemt_size:" + std::to_string(c.elem_size) +
                                     " elemt_num:" + std::to_string(c.elem_num) + "\n\n"));
  }
}

TEST_F(SgmNN, TwoModelsRunConcurrentlyWithIndependentResults) {
  // Each run stays in the device for 1 ms; both threads go on until the two
  // models were seen inside at once (at least 15 rounds each), or give up
  // after 2 s, which only runs serialised across models make them.
  sim::set_invoke_delay_us(1000);
  NamedModel a(MeanCastModel(4, 4, 2, 1.0f, 0), "a");
  NamedModel b(MeanCastModel(3, 5, 1, 2.0f, 10), "b");
  auto na = a.Create();
  auto nb = b.Create();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<uint64_t> rounds{0};
  // Each thread works on its own model. The round number is part of the input, so a result left
  // from the round before does not match. A failed ASSERT in here leaves only the lambda, and the
  // joins below still happen.
  auto run = [&](SgmNNImpl* nn, float scale, double zp) {
    const SgmBlobInfo& in = nn->input_blobs()[0];
    const SgmBlobInfo& mean = nn->output_blobs()[0];
    for (int round = 0; round < 15 || (sim::ipu_max_concurrent_invokes() < 2 &&
                                       std::chrono::steady_clock::now() < deadline);
         ++round) {
      WriteNhwc(in, nn->get_input_data("data", 0),
                [round](int c, int h, int w) { return round + 3 * c + h + w; });
      ASSERT_EQ(nn->run_inference(1), 0);
      rounds.fetch_add(1);
      ASSERT_EQ(Sgm33x_Mem_FlushCache(64, mean.vir_addr, mean.phy_addr), 0);
      // Only channel 0 is compared, so the 3 * c term drops out. In round 0 model b averages (1 +
      // 2 - 10) * 2 = -14 and must report -27.
      double sum = 0;
      for (int h = 0; h < in.dims.height; ++h)
        for (int w = 0; w < in.dims.width; ++w) sum += (round + h + w - zp) * scale;
      const double m = sum / (in.dims.height * in.dims.width);
      ASSERT_EQ(ReadF32(nn->get_output_data("mean", 0), 0), static_cast<float>(2.0 * m + 1.0));
    }
  };
  std::thread ta(run, na.get(), 1.0f, 0.0);
  std::thread tb(run, nb.get(), 2.0f, 10.0);
  ta.join();
  tb.join();
  EXPECT_EQ(sim::ipu_max_concurrent_invokes(), 2u) << "the two models never ran at once";
  // After the joins no run is in flight, so the rounds counted must equal the invocations the
  // device saw.
  EXPECT_EQ(sim::ipu_invoke_count(), rounds.load());
}

// Truncated and corrupted models: loading fails or succeeds, never crashes, and
// every channel is released with its object.
TEST_F(SgmNN, DamagedModelsFailCleanly) {
  const std::vector<uint8_t> good = MeanCastModel(3, 3, 2, 1.0f, 0);
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  SocLogCapture quiet;  // keeps the expected error lines off the console
  // Even rounds cut the model to a length between 1 byte and one byte short of the full size, and
  // the load must fail. Odd rounds overwrite four bytes at random places, which may hit data that
  // does not matter, so both 0 and -1 are accepted.
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes = good;
    if (round % 2 == 0) {
      bytes.resize(std::uniform_int_distribution<size_t>(1, good.size() - 1)(rng));
    } else {
      for (int f = 0; f < 4; ++f)
        bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng)] =
            static_cast<uint8_t>(rng());
    }
    NamedModel model(bytes);
    auto nn = model.Create();
    const int ret = nn->run_inference(1);
    ASSERT_TRUE(ret == 0 || ret == -1);
    if (round % 2 == 0) {
      ASSERT_EQ(ret, -1) << "a truncated model cannot load";
    }
    // The object goes before the count is taken, since it holds its channel until it is destroyed.
    nn.reset();
    ASSERT_EQ(sim::ipu_channel_count(), 0u) << "round " << round;
  }
}

// --- switches that need a process of their own -----------------------------------

// Successive readings of the profiling clock: three runs costing 10, 20 and 30 ms.
const int64_t kReadings[] = {0, 10000, 100000, 120000, 200000, 230000};
size_t g_reading = 0;
// Once the six readings are used up the last one repeats, so an extra call does not run past the
// array.
int64_t FakeClock() { return kReadings[g_reading < 6 ? g_reading++ : 5]; }

TEST_F(SgmNN, ProfileFiguresAndAverage) {
  const char* profile = std::getenv("SGMNN_PROFILE");
  if (!profile || std::string(profile) != "1") GTEST_SKIP() << "runs in npu_layer_env_profile";
  NamedModel model(MeanCastModel(2, 2, 1, 1.0f, 0));
  auto nn = model.Create();
  SocLogCapture capture;
  g_reading = 0;
  // Installed after loading, so that the readings 0 and 10000 go to the first run; taken as
  // microseconds, their difference is the 10.00 ms of the first line.
  sgmnn_set_wall_clock(&FakeClock);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(nn->run_inference(1), 0);
  int32_t size = 0;
  EXPECT_EQ(nn->get_meminfo(&size, 0), 0);
  // Destroyed while the capture still listens, so that lines logged by the destructor are recorded
  // too.
  nn.reset();
  sgmnn_set_wall_clock(nullptr);
  std::vector<std::string> plain;
  for (const auto& line : capture.Lines()) {
    if (line.level != 0) continue;
    const size_t cut = line.raw.find("] ");
    // The first 14 characters are "run_inference["; whatever stands between them and "] " is
    // dropped before the comparison.
    plain.push_back(line.raw.substr(0, 14) + line.raw.substr(cut));
  }
  EXPECT_EQ(
      plain,
      (std::vector<std::string>{
          "run_inference[] Sgm33x Inference CurCost: 10.00 ProfileCnt: 1 ToatalCost: 0.00 ms\n",
          "run_inference[] Sgm33x Inference CurCost: 20.00 ProfileCnt: 2 ToatalCost: 20.00 ms\n",
          "run_inference[] Sgm33x Inference CurCost: 30.00 ProfileCnt: 3 ToatalCost: 50.00 ms\n"}));
  EXPECT_TRUE(capture.Has('I', "Sgm Offline model cost Memory Size:0 memType:0\n"));
  // The first run is left out of the total, which goes 0, then 20, then 20 + 30 = 50 ms. The
  // average divides by the two runs that were added: 50 / 2 = 25 ms.
  EXPECT_TRUE(capture.Has('I', "Sgm Inference ProfileCnt: 3 AvgCostTime: 25.00 ms\n"));
}

// Runs in a scratch working directory and returns to the old one.
class ScratchDir {
 public:
  // The working directory belongs to the whole process, so the old one is saved before the change
  // and put back later. The dump files and the local model are opened by relative names, which
  // this directs into dir_, already created when the body runs.
  ScratchDir() {
    char old[4096];
    old_ = getcwd(old, sizeof(old));
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  // Back to the old directory before dir_ is removed.
  ~ScratchDir() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  qv_test::TempDir dir_;
  std::string old_;
};

TEST_F(SgmNN, DumpsAroundEachRunWithTheirNames) {
  const char* dump = std::getenv("SGMNN_DUMP_INFERENCE");
  if (!dump || std::string(dump) != "1") GTEST_SKIP() << "runs in npu_layer_env_dump";
  // Declared before the model, so it is destroyed after it, and the model does not outlive the
  // directory it writes to.
  ScratchDir dir;
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::U8Nhwc("data", 1, 4, 4, 3));
  const int out = b.AddOutput(sim::F32Nchw("prob", 1, 3, 1, 1));
  b.ChannelMean(out, in);
  NamedModel model(b.Build());
  auto nn = model.Create();
  WriteNhwc(nn->input_blobs()[0], nn->get_input_data("data", 0),
            [](int c, int, int) { return c + 1; });
  SocLogCapture capture;
  ASSERT_EQ(nn->run_inference(1), 0);
  const std::string input = qv_test::ReadFileText("0_Input_data_nhwc_1_4_4_3.bin");
  EXPECT_EQ(input.size(), 24u) << "half the element count for u8 blobs";
  EXPECT_EQ(input.substr(0, 4), std::string("\x01\x02\x03\x01", 4)) << "buffer bytes, NHWC";
  EXPECT_EQ(qv_test::ReadFileText("0_Input_data_nhwc_1_4_4_3.txt").substr(0, 18),
            "1.000000\n2.000000\n");
  // The name gives the shape in batch, height, width, channel order, so 3 channels become 1_1_1_3;
  // three floats make 12 bytes.
  EXPECT_EQ(qv_test::ReadFileText("0_Output_prob_nhwc_1_1_1_3.bin").size(), 12u);
  EXPECT_EQ(qv_test::ReadFileText("0_Output_prob_nhwc_1_1_1_3.txt"),
            "1.000000\n2.000000\n3.000000\n")
      << "coherent stand-in: outputs readable at once";
  char line[160];
  std::snprintf(line, sizeof(line),
                "[Input] dataPtr:%p s32DataSize:24 filename:0_Input_data_nhwc_1_4_4_3\n\n",
                nn->input_blobs()[0].vir_addr);
  EXPECT_TRUE(capture.Has('I', line));
}

// Tensor names come from the model file: in a dump file name they keep
// letters, digits, '_', '-' and single dots, so no name leaves the directory.
TEST_F(SgmNN, DumpFileNamesStayInTheWorkingDirectory) {
  const char* dump = std::getenv("SGMNN_DUMP_INFERENCE");
  if (!dump || std::string(dump) != "1") GTEST_SKIP() << "runs in npu_layer_env_dump";
  ScratchDir dir;
  ASSERT_EQ(mkdir("sub", 0755), 0);
  sim::ModelBuilder b;
  // In the file name the first dot stays, while the second one, both slashes and the space become
  // underscores: "../sub/x y" turns into ".__sub_x_y". The output name "a.b-c_1" passes unchanged.
  const int in = b.AddInput(sim::U8Nhwc("../sub/x y", 1, 2, 2, 1));
  const int out = b.AddOutput(sim::F32Nchw("a.b-c_1", 1, 1, 1, 1));
  b.ChannelMean(out, in);
  NamedModel model(b.Build());
  auto nn = model.Create();
  ASSERT_EQ(nn->run_inference(1), 0);
  EXPECT_EQ(qv_test::ReadFileText("0_Input_.__sub_x_y_nhwc_1_2_2_1.bin").size(), 2u);
  EXPECT_EQ(qv_test::ReadFileText("0_Output_a.b-c_1_nhwc_1_1_1_1.bin").size(), 4u);
  DIR* sub = opendir("sub");
  ASSERT_NE(sub, nullptr);
  int entries = 0;
  while (dirent* e = readdir(sub)) entries += e->d_name[0] != '.';
  closedir(sub);
  EXPECT_EQ(entries, 0) << "nothing written through the name's path";
}

TEST_F(SgmNN, LocalModelFileReplacesTheGivenModel) {
  const char* local = std::getenv("SGMNN_LOAD_LOCALIMG");
  if (!local || std::string(local) != "1") GTEST_SKIP() << "runs in npu_layer_env_local_img";
  ScratchDir dir;
  ASSERT_EQ(mkdir("model", 0755), 0);
  sim::ModelBuilder file_model;
  file_model.AddInput(sim::F32Nchw("from_file", 1, 1, 1, 4));
  file_model.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  ASSERT_TRUE(file_model.WriteFile("model/test.img"));
  sim::ModelBuilder memory_model;
  memory_model.AddInput(sim::F32Nchw("from_memory", 1, 1, 1, 4));
  memory_model.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  NamedModel model(memory_model.Build());
  SocLogCapture capture;
  auto nn = model.Create();
  ASSERT_EQ(nn->input_blobs().size(), 1u);
  // The two models differ in the name of their input, so this name tells which of them was loaded.
  EXPECT_STREQ(nn->input_blobs()[0].name, "from_file");
  EXPECT_TRUE(capture.Has('W', "load local img file: model/test.img\n"));
}

TEST_F(SgmNN, DebugSwitchPrintsBlobListAndNetwork) {
  const char* debug = std::getenv("SGMNN_DEBUG");
  if (!debug || std::string(debug) != "1") GTEST_SKIP() << "runs in npu_layer_env_debug_prints";
  sim::ModelBuilder b;
  sim::TensorSpec in = sim::U8Nhwc("data", 1, 4, 5, 3);
  in.scale = 0.5f;
  in.zero_point = 3;
  b.AddInput(in);
  b.AddOutput(sim::F32Nchw("prob", 1, 7, 1, 1));
  NamedModel model(b.Build());
  // The lists are printed during loading, so the capture has to exist before Create.
  SocLogCapture capture;
  auto nn = model.Create();
  const std::string text = capture.Text();
  EXPECT_TRUE(capture.Has('I', "InputNode:1\n"));
  EXPECT_TRUE(capture.Has('I', "OutputNode:1\n"));
  // Rows of 5 pixels are padded to 16, which times 3 channels is the innerStride of 48 bytes, and
  // 4 rows make 192. The InputNode line further down gives the same padding in pixels, as 16.
  EXPECT_NE(text.find("name:data dim_order:0 dim:4 shape:(1,4,5,3,), fmt:0 innerStride: 48, "
                      "scalar: 0.500000 zeropoint:3 alignBufSize:192\n"),
            std::string::npos)
      << text;
  const SgmBlobInfo& blob = nn->input_blobs()[0];
  char in_line[200];
  std::snprintf(in_line, sizeof(in_line),
                "InputNode:(0/1) name:data nhwc_dims:(1, 4, 5, 3) stride:(1, 4, 16, 3) datatype:4 "
                "addr1(0x%lx, 0x%x)\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(blob.vir_addr)),
                blob.phy_addr);
  EXPECT_NE(text.find(in_line), std::string::npos) << text;
  EXPECT_NE(text.find("OutputNode:(0/1) name:prob nchw_dims:(1, 7, 1, 1) stride:(1, 7, 1, 1) "
                      "datatype:0"),
            std::string::npos)
      << text;
}

}  // namespace
