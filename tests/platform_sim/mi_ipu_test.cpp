// Neural processor of the media-SDK stand-in, its model format and builder.
#include "platform_sim/mi_ipu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform_sim/mi_scl.h"
#include "platform_sim/mi_sys.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"
#include "qv_test/temp_dir.h"

// The program's allocator, replaced for the tests of this folder so that a
// test can make large allocations fail as they do on a target short of
// memory: while a limit is set, requests of at least that many bytes throw.
namespace {
// Zero means no limit. It is atomic because allocations on any thread read it, and its constant
// initialisation makes it usable by allocations that run before other globals are constructed.
std::atomic<size_t> g_alloc_limit{0};

// Requests at or above the limit throw before malloc is tried. A request for zero bytes becomes
// one byte, since malloc(0) may return null while operator new must return a usable pointer or
// throw.
void* limited_alloc(std::size_t size) {
  const size_t limit = g_alloc_limit.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

// Sets the limit for its life.
class AllocationLimit {
 public:
  explicit AllocationLimit(size_t bytes) { g_alloc_limit.store(bytes); }
  // Goes back to no limit, not to an earlier value, so two guards must not overlap. The limit
  // holds for the whole process, hence the tests keep a guard's block as short as one call.
  ~AllocationLimit() { g_alloc_limit.store(0); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};
}  // namespace

// Default visibility lets shared libraries in the process bind to these operators even when the
// program is built with hidden symbols, so the limit reaches their allocations as well.
#define QV_TEST_EXPORT __attribute__((visibility("default")))
QV_TEST_EXPORT void* operator new(std::size_t size) { return limited_alloc(size); }
QV_TEST_EXPORT void* operator new[](std::size_t size) { return limited_alloc(size); }
// The nothrow form may not let an exception out, so the limit shows here as a null pointer.
QV_TEST_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return limited_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
QV_TEST_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return limited_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
// The replaced forms of new take their memory from malloc, so the matching forms of delete must
// hand it to free; replacing just one side would mix two allocators.
QV_TEST_EXPORT void operator delete(void* p) noexcept { std::free(p); }
QV_TEST_EXPORT void operator delete[](void* p) noexcept { std::free(p); }
QV_TEST_EXPORT void operator delete(void* p, std::size_t) noexcept { std::free(p); }
QV_TEST_EXPORT void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
QV_TEST_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
QV_TEST_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#undef QV_TEST_EXPORT

namespace {

namespace sim = platform_sim;

// Serves a model from memory and records how far it was read.
struct ModelSource {
  std::vector<uint8_t> bytes;
  uint64_t furthest = 0;
  static int Read(void* dst, uint32_t offset, uint32_t size, void* ctx) {
    auto* self = static_cast<ModelSource*>(ctx);
    // The sum is made in 64 bits because offset and size are 32-bit values that could wrap:
    // 0xFFFFFFFF plus 2 would become 1 and pass the bounds check below.
    const uint64_t end = uint64_t{offset} + size;
    // Recorded before the bounds check, so a refused read also moves the mark and a test can see
    // that the loader asked for too much.
    if (end > self->furthest) self->furthest = end;
    if (end > self->bytes.size()) return -1;
    std::memcpy(dst, self->bytes.data() + offset, size);
    return 0;
  }
};

class MiIpu : public ::testing::Test {
 protected:
  // Starts each test with a clean simulator and one open device, which channel creation requires.
  // The 1 << 20 bytes given here are the work size that a model's variable buffer is later
  // measured against.
  void SetUp() override {
    sim::reset();
    MI_IPU_DevAttr_t attr{};
    attr.u32MaxVariableBufSize = 1 << 20;
    attr.au32Param[0] = 16;
    attr.au32Param[1] = 2;
    attr.au32Param[2] = 16;
    ASSERT_EQ(MI_IPU_CreateDevice(&attr, nullptr, "/fw.bin", 0), 0);
  }
  void TearDown() override { sim::reset(); }

  // Loads the model through the source_ member, whose furthest mark is not cleared, so it covers
  // the reads of all calls within a test. The id starts at 99 so that an unwritten result stands
  // out from the low ids normally given. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  uint32_t Create(const std::vector<uint8_t>& model) {
    source_.bytes = model;
    uint32_t chn = 99;
    MI_IPU_ChnAttr_t attr{{0, 1, 1}};
    EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, &ModelSource::Read, &source_), 0);
    return chn;
  }

  struct Buffers {
    MI_IPU_TensorVector_t in{};
    MI_IPU_TensorVector_t out{};
  };
  // A failed ASSERT leaves just this helper, not the calling test, which then goes on with vectors
  // still zeroed.
  void Get(uint32_t chn, Buffers* b) {
    ASSERT_EQ(MI_IPU_GetInputTensors(chn, &b->in), 0);
    ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &b->out), 0);
  }
  static uint8_t* Host(const MI_IPU_TensorVector_t& v, int i) {
    return static_cast<uint8_t*>(v.astArrayTensors[i].ptTensorBuffer[0]);
  }
  // The offset is in bytes, not elements: the third float of a dense tensor is at 8. Copying the
  // bytes avoids reading a float through a pointer to bytes.
  static float F32At(const MI_IPU_TensorVector_t& v, int i, size_t offset) {
    float f;
    std::memcpy(&f, Host(v, i) + offset, 4);
    return f;
  }

  ModelSource source_;
};

// Written without the fixture because it must begin with no device open; the fixture would already
// have created one.
TEST(MiIpuDevice, CreateOnceDestroyOnceAndRecordsAttributes) {
  sim::reset();
  EXPECT_NE(MI_IPU_DestroyDevice(), 0) << "no device";
  MI_IPU_DevAttr_t attr{4096, {16, 2, 16}};
  EXPECT_NE(MI_IPU_CreateDevice(nullptr, nullptr, "x", 0), 0);
  ASSERT_EQ(MI_IPU_CreateDevice(&attr, nullptr, "/config/fw.bin", 0), 0);
  EXPECT_NE(MI_IPU_CreateDevice(&attr, nullptr, "/config/fw.bin", 0), 0) << "second create";
  EXPECT_TRUE(sim::ipu_device_open());
  EXPECT_EQ(sim::ipu_device_attr(), (std::vector<uint32_t>{4096, 16, 2, 16}));
  EXPECT_EQ(sim::ipu_firmware_path(), "/config/fw.bin");
  EXPECT_EQ(MI_IPU_DestroyDevice(), 0);
  EXPECT_FALSE(sim::ipu_device_open());
  sim::reset();
}

TEST(MiIpuDevice, ChannelNeedsDeviceAndDeviceOutlivesChannels) {
  sim::reset();
  sim::ModelBuilder b;
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  ModelSource src{b.Build()};
  uint32_t chn = 0;
  MI_IPU_ChnAttr_t cattr{{0, 1, 1}};
  // The same call succeeds a few lines below once a device exists, so the missing device is the
  // sole cause of this failure.
  EXPECT_NE(MI_IPU_CreateCHN(&chn, &cattr, &ModelSource::Read, &src), 0);
  MI_IPU_DevAttr_t attr{1 << 20, {16, 2, 16}};
  ASSERT_EQ(MI_IPU_CreateDevice(&attr, nullptr, "", 0), 0);
  ASSERT_EQ(MI_IPU_CreateCHN(&chn, &cattr, &ModelSource::Read, &src), 0);
  EXPECT_EQ(sim::ipu_channel_attr(chn), (std::vector<uint32_t>{0, 1, 1}));
  // Fixes the teardown order: channels go first, then the device. The refused call leaves the
  // device open, as the later successful destroy shows.
  EXPECT_NE(MI_IPU_DestroyDevice(), 0) << "channel open";
  EXPECT_EQ(MI_IPU_DestroyCHN(chn), 0);
  EXPECT_NE(MI_IPU_DestroyCHN(chn), 0) << "unknown id";
  EXPECT_EQ(MI_IPU_DestroyDevice(), 0);
  sim::reset();
}

TEST_F(MiIpu, StaticInfoReadsOnlyTheHeader) {
  sim::ModelBuilder b;
  b.SetVariableBufferSize(12345);
  const int o = b.AddOutput(sim::F32Nchw("o", 1, 4, 1, 1));
  b.ConstF32(o, {1, 2, 3, 4});
  source_.bytes = b.Build();
  MI_IPU_StaticInfo_t info{};
  ASSERT_EQ(MI_IPU_GetOfflineModeStaticInfo(&ModelSource::Read, &source_, &info), 0);
  EXPECT_EQ(info.u32VariableBufferSize, 12345u);
  EXPECT_EQ(info.u32OfflineModelSize, source_.bytes.size());
  // The mark stops at the header's end, so neither the tensors nor the constants were fetched to
  // answer the query.
  EXPECT_EQ(source_.furthest, sim::kModelHeaderSize);
  // Inverting the first byte damages the header, which the query must notice although it reads
  // nothing beyond it.
  source_.bytes[0] ^= 0xFF;
  EXPECT_NE(MI_IPU_GetOfflineModeStaticInfo(&ModelSource::Read, &source_, &info), 0);
}

TEST_F(MiIpu, ChannelReadsTheModelNoFurtherThanItsSize) {
  sim::ModelBuilder b;
  b.AddOutput(sim::F32Nchw("o", 1, 2, 1, 1));
  std::vector<uint8_t> model = b.Build();
  const size_t size = model.size();
  model.resize(size + 1000, 0xEE);  // bytes after the model are not read
  Create(model);
  EXPECT_EQ(source_.furthest, size);
}

TEST_F(MiIpu, VariableBufferAboveWorkSizeIsRefused) {
  sim::ModelBuilder b;
  // One byte above the work size given in SetUp, the smallest excess that must be refused. The
  // channel count afterwards shows that the failed creation left nothing behind.
  b.SetVariableBufferSize((1 << 20) + 1);
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  source_.bytes = b.Build();
  uint32_t chn = 0;
  MI_IPU_ChnAttr_t attr{{0, 1, 1}};
  EXPECT_NE(MI_IPU_CreateCHN(&chn, &attr, &ModelSource::Read, &source_), 0);
  EXPECT_EQ(sim::ipu_channel_count(), 0u);
}

TEST_F(MiIpu, ChannelIdsAreLowestFreeUnlessSet) {
  sim::ModelBuilder b;
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  const auto model = b.Build();
  EXPECT_EQ(Create(model), 0u);
  EXPECT_EQ(Create(model), 1u);
  ASSERT_EQ(MI_IPU_DestroyCHN(0), 0);
  EXPECT_EQ(Create(model), 0u);
  // The chosen id serves one creation only. With 0, 1 and 40 in use, the next creation falls back
  // to the lowest free id, 2, and does not continue from 41.
  sim::set_next_channel_id(40);
  EXPECT_EQ(Create(model), 40u);
  EXPECT_EQ(Create(model), 2u);
}

TEST_F(MiIpu, ChannelFromModelFile) {
  sim::ModelBuilder b;
  b.AddInput(sim::U8Nhwc("img", 1, 2, 2, 1));
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  const std::string path = ::testing::TempDir() + "/sim_model_file.img";
  ASSERT_TRUE(b.WriteFile(path));
  uint32_t chn = 0;
  MI_IPU_ChnAttr_t attr{{0, 1, 1}};
  // With a null read callback the last argument is taken as the path of a model file. The
  // const_cast is needed because that parameter is a non-const pointer.
  ASSERT_EQ(MI_IPU_CreateCHN(&chn, &attr, nullptr, const_cast<char*>(path.c_str())), 0);
  MI_IPU_InOutDesc_t desc{};
  ASSERT_EQ(MI_IPU_GetInOutTensorDesc(chn, &desc), 0);
  EXPECT_STREQ(desc.astInputTensors[0].name, "img");
  std::remove(path.c_str());
  std::string missing = path + ".missing";
  EXPECT_NE(MI_IPU_CreateCHN(&chn, &attr, nullptr, const_cast<char*>(missing.c_str())), 0);
}

TEST_F(MiIpu, DescriptionsCarryTheModelsTensors) {
  sim::ModelBuilder b;
  sim::TensorSpec in = sim::U8Nhwc("data_0", 1, 224, 200, 3);
  in.scale = 0.5f;
  in.zero_point = -3;
  b.AddInput(in);
  b.AddInput(sim::S16Nchw("s16", 1, 2, 3, 20, 64));
  b.AddOutput(sim::F32Nchw("prob", 1, 10, 1, 1));
  const uint32_t chn = Create(b.Build());
  MI_IPU_InOutDesc_t desc{};
  ASSERT_EQ(MI_IPU_GetInOutTensorDesc(chn, &desc), 0);
  ASSERT_EQ(desc.u32InputTensorCount, 2u);
  ASSERT_EQ(desc.u32OutputTensorCount, 1u);
  const MI_IPU_TensorDesc_t& d = desc.astInputTensors[0];
  EXPECT_EQ(d.u32TensorDim, 4u);
  EXPECT_EQ(d.eElmFormat, 0u);
  EXPECT_EQ(d.u32TensorShape[1], 224u);
  EXPECT_EQ(d.u32TensorShape[2], 200u);
  EXPECT_FLOAT_EQ(d.fScale, 0.5f);
  EXPECT_EQ(d.s64ZeroPoint, -3);
  // The width of 200 is padded to the next multiple of 16, 208, so the buffer takes 208 x 224 x 3
  // = 139776 bytes although the described shape keeps 200.
  EXPECT_EQ(d.u32BufSize, 208u * 224u * 3u);
  EXPECT_EQ(desc.astInputTensors[1].innerStride, 64);
  // Twenty 16-bit values fill 40 bytes, but each row occupies its 64-byte stride: 2 channels of 3
  // rows give 384 bytes.
  EXPECT_EQ(desc.astInputTensors[1].u32BufSize, 2u * 3u * 64u);
  EXPECT_EQ(desc.astOutputTensors[0].u32BufSize, 64u) << "40 bytes rounded up to 64";
}

// A tensor description with the buffer size and last-element position expected of it. The size
// catches wrong padding at the end, the offset wrong pitches between rows, channels and pictures.
struct LayoutCase {
  sim::TensorSpec spec;
  uint32_t aligned;
  size_t offset_of_last;  // offset of the last element
};

TEST(SimLayout, PaddingAndPitchesPerFormat) {
  sim::TensorSpec s8 = sim::F32Nchw("x", 1, 2, 3, 5);
  s8.format = sim::kFormatS8;
  sim::TensorSpec u8_3d = sim::U8Nhwc("x", 1, 3, 5, 2);
  u8_3d.shape = {2, 3, 5};  // (C,H,W), dense
  // The second case traced: width 17 is padded to 32 and height 3 to 4, so a picture takes 128
  // bytes and two take 256, enlarged by half to 384. The last element still counts pictures of 128
  // bytes: 128 + 2 x 32 + 16 = 208. The S16 case with stride 64 has channels 192 bytes apart,
  // which puts its last element at 358.
  const LayoutCase kCases[] = {
      {sim::U8Nhwc("x", 1, 224, 200, 3), 224 * 208 * 3, (223u * 208 + 199) * 3 + 2},
      // One channel: room for an NV12 view of each picture.
      {sim::U8Nhwc("x", 2, 3, 17, 1), 2 * 4 * 32 * 3 / 2, (1 * 4 * 32) + 2 * 32 + 16},
      {sim::F32Nchw("x", 1, 10, 1, 1), 64, 9 * 4},
      {sim::S16Nchw("x", 1, 2, 3, 20, 64), 384, 1 * 192 + 2 * 64 + 19 * 2},
      {sim::S16Nchw("x", 1, 1, 1, 3, 0), 64, 4},
      {s8, 64, 29},
      {u8_3d, 64, 29},
  };
  for (const auto& c : kCases) {
    const sim::TensorLayout l = sim::LayoutOf(c.spec);
    ASSERT_TRUE(l.valid);
    EXPECT_EQ(l.aligned_size, c.aligned) << c.spec.shape[0];
    // The arguments go in the order picture, channel, row, column whatever the memory order of the
    // format, so one expression serves the NHWC and NCHW cases.
    EXPECT_EQ(l.Offset(l.n - 1, l.c - 1, l.h - 1, l.w - 1), c.offset_of_last);
  }
}

TEST(SimLayout, LimitsMakeSpecsInvalid) {
  sim::TensorSpec zero = sim::F32Nchw("x", 1, 0, 1, 1);
  sim::TensorSpec narrow = sim::S16Nchw("x", 1, 1, 1, 40, 64);  // 80 bytes > 64
  // Two 16-bit values need 4 bytes and would fit in 7, so this stride is refused for not being a
  // whole number of elements.
  sim::TensorSpec odd = sim::S16Nchw("x", 1, 1, 1, 2, 7);
  // 4096 cubed floats take 2 to the 38th bytes, a size that would wrap to 0 in 32 bits and look
  // small if the product were not checked in a wider type.
  sim::TensorSpec huge = sim::F32Nchw("x", 1, 4096, 4096, 4096);
  sim::TensorSpec nine = sim::F32Nchw("x", 1, 1, 1, 1);
  nine.shape.assign(9, 1);
  sim::TensorSpec long_name = sim::F32Nchw(std::string(256, 'n'), 1, 1, 1, 1);
  for (const auto& s : {zero, narrow, odd, huge, nine, long_name})
    EXPECT_FALSE(sim::LayoutOf(s).valid) << s.name.size();
}

TEST_F(MiIpu, BuffersAreOneBlockPerTensorAndMustComeBackExactly) {
  sim::ModelBuilder b;
  b.AddInput(sim::U8Nhwc("a", 1, 4, 4, 3));
  b.AddInput(sim::F32Nchw("b", 1, 2, 2, 2));
  b.AddOutput(sim::F32Nchw("o", 1, 3, 1, 1));
  const uint32_t chn = Create(b.Build());
  const size_t before = sim::live_blocks();
  Buffers buf;
  Get(chn, &buf);
  ASSERT_EQ(buf.in.u32TensorCount, 2u);
  ASSERT_EQ(buf.out.u32TensorCount, 1u);
  EXPECT_EQ(sim::live_blocks(), before + 3);
  // Input a is padded to 16 wide and takes 16 x 4 x 3 = 192 bytes; the 32 bytes of b and the 12 of
  // o are each rounded up to 64, giving 320 in all.
  EXPECT_EQ(sim::live_bytes(), 16u * 4 * 3 + 64 + 64);
  EXPECT_NE(buf.in.astArrayTensors[0].phyTensorAddr[0], 0u);
  EXPECT_EQ(buf.in.astArrayTensors[0].ptTensorBuffer[1], nullptr);
  MI_IPU_TensorVector_t again{};
  EXPECT_NE(MI_IPU_GetInputTensors(chn, &again), 0) << "already handed out";
  EXPECT_NE(MI_SYS_MMA_Free(0, buf.in.astArrayTensors[0].phyTensorAddr[0]), 0)
      << "a channel's buffer is not the caller's to free";
  EXPECT_EQ(MI_SYS_FlushInvCache(Host(buf.in, 0), 16), 0) << "but it can be flushed";

  MI_IPU_TensorVector_t wrong = buf.in;
  // Only the second tensor's address is altered, so a comparison that stopped at the first tensor
  // would accept this vector.
  wrong.astArrayTensors[1].phyTensorAddr[0] += 4096;
  EXPECT_NE(MI_IPU_PutInputTensors(chn, &wrong), 0);
  EXPECT_NE(MI_IPU_Invoke(chn, &wrong, &buf.out), 0);
  wrong = buf.in;
  wrong.u32TensorCount = 1;
  EXPECT_NE(MI_IPU_PutInputTensors(chn, &wrong), 0);
  EXPECT_NE(MI_IPU_PutInputTensors(chn, &buf.out), 0) << "outputs as inputs";
  EXPECT_EQ(MI_IPU_PutInputTensors(chn, &buf.in), 0);
  EXPECT_NE(MI_IPU_PutInputTensors(chn, &buf.in), 0) << "put twice";
  // The refused puts released nothing and the accepted one freed both inputs, which leaves the
  // single output block.
  EXPECT_EQ(sim::live_blocks(), before + 1);
  EXPECT_EQ(MI_IPU_DestroyCHN(chn), 0);
  // Destroying a channel with buffers still handed out succeeds: it frees them and counts them as
  // leaked, here the one output.
  EXPECT_EQ(sim::ipu_leaked_buffers(), 1u) << "outputs never put back";
  EXPECT_EQ(sim::live_blocks(), before);
}

// Runs six outputs from one quantised input and recomputes the expected numbers by hand. A stored
// byte v stands for (v - 10) x 0.5, and each operation then applies its factor and its offset to
// that real value.
TEST_F(MiIpu, InvokeComputesEachOutputFromItsOp) {
  sim::ModelBuilder b;
  sim::TensorSpec img = sim::U8Nhwc("img", 1, 3, 2, 2);  // H3 W2 C2
  img.scale = 0.5f;
  img.zero_point = 10;
  const int in = b.AddInput(img);
  const int mean = b.AddOutput(sim::F32Nchw("mean", 1, 2, 1, 1));
  sim::TensorSpec cast_spec = sim::F32Nchw("cast", 1, 2, 3, 2);
  const int cast = b.AddOutput(cast_spec);
  sim::TensorSpec q = sim::U8Nhwc("q", 1, 3, 2, 2);
  q.scale = 2.0f;
  q.zero_point = 100;
  const int requant = b.AddOutput(q);
  const int konst = b.AddOutput(sim::F32Nchw("k", 1, 3, 1, 1));
  const int fill = b.AddOutput(sim::S16Nchw("fill", 1, 1, 2, 3, 0));
  const int none = b.AddOutput(sim::F32Nchw("none", 1, 2, 1, 1));
  b.ChannelMean(mean, in, 2.0f, 1.0f);
  b.Cast(cast, in, -1.0f, 0.25f);
  b.Cast(requant, in, 100.0f, 0.0f);
  b.ConstF32(konst, {0.5f, -1.5f, 3.0f});
  b.Fill(fill, -40000.0f);
  const uint32_t chn = Create(b.Build());
  Buffers buf;
  Get(chn, &buf);
  const sim::TensorLayout il = sim::LayoutOf(img);
  uint8_t* host = Host(buf.in, 0);
  std::vector<uint8_t> values;
  for (uint32_t h = 0; h < 3; ++h)
    for (uint32_t w = 0; w < 2; ++w)
      for (uint32_t c = 0; c < 2; ++c) {
        // Gives each element its own value, so a mixed-up row, column or channel changes the
        // result. The largest is 20 + 3 + 100 = 123, which fits a byte.
        host[il.Offset(0, c, h, w)] = static_cast<uint8_t>(10 * h + 3 * w + 100 * c);
      }
  std::memset(Host(buf.out, none), 0x77, 64);  // stale bytes the run must clear
  const std::vector<uint8_t> input_before(host, host + il.aligned_size);
  ASSERT_EQ(MI_IPU_Invoke(chn, &buf.in, &buf.out), 0);
  EXPECT_EQ(std::vector<uint8_t>(host, host + il.aligned_size), input_before) << "inputs untouched";

  for (uint32_t c = 0; c < 2; ++c) {
    double sum = 0;
    for (uint32_t h = 0; h < 3; ++h)
      for (uint32_t w = 0; w < 2; ++w) sum += (host[il.Offset(0, c, h, w)] - 10.0) * 0.5;
    // Exact equality works because the expectation is computed in double and narrowed to float
    // once, at the end; an implementation that accumulated in float could differ in the last bits.
    EXPECT_EQ(F32At(buf.out, mean, c * 4), static_cast<float>(2.0 * (sum / 6) + 1.0)) << c;
  }
  const sim::TensorLayout cl = sim::LayoutOf(cast_spec);
  const sim::TensorLayout ql = sim::LayoutOf(q);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t h = 0; h < 3; ++h)
      for (uint32_t w = 0; w < 2; ++w) {
        const double x = (host[il.Offset(0, c, h, w)] - 10.0) * 0.5;
        EXPECT_EQ(F32At(buf.out, cast, cl.Offset(0, c, h, w)), static_cast<float>(-1.0 * x + 0.25));
        // Traced for three inputs: byte 13 is 1.5, giving 100 x 1.5 / 2 + 100 = 175; byte 0 is -5,
        // giving -150, clamped to 0; byte 20 is 5, giving 350, clamped to 255.
        const double qv = std::round(100.0 * x / 2.0 + 100.0);
        EXPECT_EQ(Host(buf.out, requant)[ql.Offset(0, c, h, w)], qv < 0 ? 0
                                                                 : qv > 255
                                                                     ? 255
                                                                     : static_cast<uint8_t>(qv))
            << "rounded and clamped, c" << c << " h" << h << " w" << w;
      }
  // Two bytes past the last element, with two channels per pixel, is the same channel of the
  // column after it, the first one that is padding.
  EXPECT_EQ(Host(buf.out, requant)[ql.Offset(0, 1, 2, 1) + 2], 0) << "width padding is zero";
  EXPECT_EQ(F32At(buf.out, konst, 0), 0.5f);
  EXPECT_EQ(F32At(buf.out, konst, 8), 3.0f);
  int16_t filled;
  // Byte 10 is the sixth and last of the 2 x 3 dense 16-bit values, so the fill reached the end of
  // the tensor.
  std::memcpy(&filled, Host(buf.out, fill) + 10, 2);
  EXPECT_EQ(filled, -32768) << "clamped to the type";
  for (int i = 0; i < 64; ++i) ASSERT_EQ(Host(buf.out, none)[i], 0) << "output without op";
  EXPECT_EQ(sim::ipu_invoke_count(), 1u);
  EXPECT_EQ(sim::ipu_channel_invoke_count(chn), 1u);
  const sim::InvokeRecord rec = sim::ipu_last_invoke();
  EXPECT_EQ(rec.chn, chn);
  EXPECT_EQ(rec.input_count, 1u);
  EXPECT_EQ(rec.output_count, 6u);
  EXPECT_EQ(rec.input_phys0, buf.in.astArrayTensors[0].phyTensorAddr[0]);
}

TEST_F(MiIpu, StrictModeCountsInvokeOnUnflushedInputs) {
  // Closes the device that SetUp opened; without this the creation below would be a second create
  // and fail.
  sim::reset();
  ASSERT_TRUE(sim::set_coherence(sim::Coherence::kStrict));
  MI_IPU_DevAttr_t attr{1 << 20, {16, 2, 16}};
  ASSERT_EQ(MI_IPU_CreateDevice(&attr, nullptr, "", 0), 0);
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::F32Nchw("x", 1, 1, 1, 4));
  const int out = b.AddOutput(sim::F32Nchw("y", 1, 1, 1, 4));
  b.Cast(out, in, 2.0f, 0.0f);
  const uint32_t chn = Create(b.Build());
  Buffers buf;
  Get(chn, &buf);
  const float x[4] = {1, 2, 3, 4};
  std::memcpy(Host(buf.in, 0), x, sizeof(x));
  ASSERT_EQ(MI_IPU_Invoke(chn, &buf.in, &buf.out), 0);
  // The invoke on unflushed input still returns success. The mistake shows in this counter and in
  // the data, not in the return code.
  EXPECT_EQ(sim::coherence_violations(), 1u);
  EXPECT_EQ(F32At(buf.out, 0, 0), 0.0f) << "CPU view not invalidated yet";
  ASSERT_EQ(MI_SYS_FlushInvCache(Host(buf.in, 0), 64), 0);
  ASSERT_EQ(MI_IPU_Invoke(chn, &buf.in, &buf.out), 0);
  // The count stays at 1 because the input was flushed before the second invoke. The output needs
  // its own call before the CPU sees it: 4 x 2 = 8 at byte 12.
  EXPECT_EQ(sim::coherence_violations(), 1u);
  ASSERT_EQ(MI_SYS_FlushInvCache(Host(buf.out, 0), 64), 0);
  EXPECT_EQ(F32At(buf.out, 0, 12), 8.0f);
}

TEST_F(MiIpu, TwoChannelsInvokeConcurrentlyWithIndependentResults) {
  // Each invoke stays in the device for 2 ms; both threads go on until the
  // two were seen inside at once (at least 20 rounds each), or give up
  // after 2 s, which only an invoke serialised across channels makes them.
  sim::set_invoke_delay_us(2000);
  uint32_t chn[2];
  Buffers buf[2];
  for (int k = 0; k < 2; ++k) {
    sim::ModelBuilder b;
    const int in = b.AddInput(sim::F32Nchw("x", 1, 1, 1, 16));
    const int out = b.AddOutput(sim::F32Nchw("y", 1, 1, 1, 16));
    // The channels multiply by 2 and by 3, so a result delivered to the wrong channel does not
    // match.
    b.Cast(out, in, static_cast<float>(k + 2), 0.0f);
    chn[k] = Create(b.Build());
    Get(chn[k], &buf[k]);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<uint64_t> rounds{0};
  auto run = [&](int k) {
    for (int i = 0; i < 20 || (sim::ipu_max_concurrent_invokes() < 2 &&
                               std::chrono::steady_clock::now() < deadline);
         ++i) {
      float x[16];
      // The values change with each round, so an output left over from the round before fails the
      // comparison. They are small whole numbers, which floats hold exactly.
      for (int j = 0; j < 16; ++j) x[j] = static_cast<float>(i * 16 + j);
      std::memcpy(Host(buf[k].in, 0), x, sizeof(x));
      // A failed ASSERT ends the lambda and so just this thread; the other one carries on and both
      // are still joined.
      ASSERT_EQ(MI_IPU_Invoke(chn[k], &buf[k].in, &buf[k].out), 0);
      rounds.fetch_add(1);
      for (int j = 0; j < 16; ++j)
        ASSERT_EQ(F32At(buf[k].out, 0, j * 4), x[j] * static_cast<float>(k + 2));
    }
  };
  std::thread t0(run, 0);
  std::thread t1(run, 1);
  t0.join();
  t1.join();
  EXPECT_EQ(sim::ipu_max_concurrent_invokes(), 2u) << "the two channels never ran at once";
  // Each successful invoke adds one to rounds, so an unequal count would mean that the device lost
  // or doubled an update when both threads were inside.
  EXPECT_EQ(sim::ipu_invoke_count(), rounds.load());
}

// The text handed out stays where it is: resets of the stand-in keep it.
TEST_F(MiIpu, StatusFilePathSurvivesResets) {
  const char* path = MI_IPU_SimStatusFilePath();
  ASSERT_NE(path, nullptr);
  const std::string text = path;
  sim::reset();
  sim::reset();
  EXPECT_EQ(std::string(path), text);
  // Compares the addresses, not the text: a caller may keep the pointer across resets.
  EXPECT_EQ(MI_IPU_SimStatusFilePath(), path);
}

// A damaged header may claim the largest model the format allows while the
// caller holds a few bytes: the load fails with the bad-model code, with the
// claimed 256 MiB never allocated (here any allocation of 128 MiB fails),
// and no exception leaves the C call.
TEST_F(MiIpu, HeaderClaimingMoreThanTheCallerHoldsFailsAsABadModel) {
  sim::ModelBuilder b;
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  source_.bytes = b.Build();
  const uint32_t claimed = 256u << 20;
  // Changes only the size field and leaves the real bytes few, so the loader learns of the
  // shortage when it reads beyond the header.
  std::memcpy(source_.bytes.data() + sim::kHdrTotalSize, &claimed, sizeof(claimed));
  uint32_t chn = 0;
  MI_IPU_ChnAttr_t attr{{0, 1, 1}};
  {
    AllocationLimit limit(128u << 20);
    // The expected code tells two failures apart: a loader that reserved the claimed size first
    // would run into the limit and report a lack of memory instead.
    EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, &ModelSource::Read, &source_),
              MI_SIM_ERR(MI_MODULE_ID_IPU, MI_ERRNO_BAD_MODEL));
  }
  EXPECT_EQ(sim::ipu_channel_count(), 0u);
}

// A model whose internal tensors the host cannot hold fails the invoke
// with the out-of-memory code; nothing is counted and the outputs stay.
TEST_F(MiIpu, InvokeShortOfMemoryForInternalTensorsFails) {
  // One value padded to 511 x 511 (a 1 MB internal tensor), then its maximum.
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::F32Nchw("x", 1, 1, 1, 1));
  const int big = b.AddInternal("big", 1, 1, 511, 511);
  // A 1 x 1 kernel of weight 2 with 255 cells of padding on each side turns 1 value into 511 x
  // 511, since 1 + 2 x 255 = 511. The input 3 becomes 6 in the centre with zeros around it, and
  // the pool over the whole area returns that 6.
  b.Conv2d(big, in, 1, sim::Window{1, 1, 1, 1, 255, 255}, {2.0f}, {0.0f});
  b.MaxPool(b.AddOutput(sim::F32Nchw("y", 1, 1, 1, 1)), big, sim::Window{511, 511, 1, 1, 0, 0});
  const uint32_t chn = Create(b.Build());
  Buffers buf;
  Get(chn, &buf);
  const float x = 3.0f;
  std::memcpy(Host(buf.in, 0), &x, 4);
  std::memset(Host(buf.out, 0), 0x77, 64);
  {
    // The internal tensor needs 511 x 511 x 4 = 1044484 bytes, just above this limit, so its
    // allocation fails while smaller ones go through.
    AllocationLimit limit(1000000);
    EXPECT_EQ(MI_IPU_Invoke(chn, &buf.in, &buf.out), MI_SIM_ERR(MI_MODULE_ID_IPU, MI_ERRNO_NO_MEM));
  }
  EXPECT_EQ(sim::ipu_invoke_count(), 0u);
  EXPECT_EQ(sim::ipu_invoke_time_ns(), 0u);
  EXPECT_EQ(Host(buf.out, 0)[0], 0x77) << "outputs untouched";
  // The same channel and buffers are used again, which shows that the failed run left them in
  // working order.
  ASSERT_EQ(MI_IPU_Invoke(chn, &buf.in, &buf.out), 0) << "with memory back it runs";
  EXPECT_EQ(F32At(buf.out, 0, 0), 6.0f);
  EXPECT_EQ(MI_IPU_PutInputTensors(chn, &buf.in), 0);
  EXPECT_EQ(MI_IPU_PutOutputTensors(chn, &buf.out), 0);
  EXPECT_EQ(MI_IPU_DestroyCHN(chn), 0);
}

// The read callback is the caller's code: whatever it throws ends as the
// loader's failure code at the C boundary.
TEST_F(MiIpu, ExceptionsFromTheReadCallbackDoNotLeaveTheLoader) {
  struct Throwing {
    static int Read(void*, uint32_t, uint32_t, void*) { throw std::bad_alloc(); }
    static int ReadHeaderThenThrow(void* dst, uint32_t offset, uint32_t size, void* ctx) {
      // Lets the read at offset 0 through, so the exception strikes later, once the header has
      // been accepted and the loader is part way into creating the channel.
      if (offset != 0) throw std::runtime_error("caller failure");
      return ModelSource::Read(dst, offset, size, ctx);
    }
  };
  sim::ModelBuilder b;
  b.AddOutput(sim::F32Nchw("o", 1, 2, 1, 1));
  source_.bytes = b.Build();
  MI_IPU_StaticInfo_t info{};
  EXPECT_EQ(MI_IPU_GetOfflineModeStaticInfo(&Throwing::Read, &source_, &info),
            MI_SIM_ERR(MI_MODULE_ID_IPU, MI_ERRNO_NO_MEM));
  uint32_t chn = 0;
  MI_IPU_ChnAttr_t attr{{0, 1, 1}};
  // The code depends on what was thrown: bad_alloc is reported as lack of memory, and this
  // runtime_error as a bad model.
  EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, &Throwing::ReadHeaderThenThrow, &source_),
            MI_SIM_ERR(MI_MODULE_ID_IPU, MI_ERRNO_BAD_MODEL));
  EXPECT_EQ(sim::ipu_channel_count(), 0u);
}

TEST_F(MiIpu, InjectedFailuresReachEachCall) {
  sim::ModelBuilder b;
  b.AddInput(sim::F32Nchw("x", 1, 1, 1, 1));
  b.AddOutput(sim::F32Nchw("o", 1, 1, 1, 1));
  source_.bytes = b.Build();
  uint32_t chn = 0;
  MI_IPU_ChnAttr_t attr{{0, 1, 1}};
  // An armed failure is used up by the next call of that kind: the first creation returns 0x42 and
  // the identical second one succeeds.
  sim::fail_next(sim::Call::kIpuCreateChn, 0x42);
  EXPECT_EQ(MI_IPU_CreateCHN(&chn, &attr, &ModelSource::Read, &source_), 0x42);
  ASSERT_EQ(MI_IPU_CreateCHN(&chn, &attr, &ModelSource::Read, &source_), 0);
  Buffers buf;
  sim::fail_next(sim::Call::kIpuGetOutputTensors, 0x43);
  // Placed between arming and the output call to show that the failure waits for its own function
  // and leaves other calls alone.
  ASSERT_EQ(MI_IPU_GetInputTensors(chn, &buf.in), 0);
  EXPECT_EQ(MI_IPU_GetOutputTensors(chn, &buf.out), 0x43);
  // Works on the second try, so the injected failure did not mark the outputs as already handed
  // out, which would refuse this call.
  ASSERT_EQ(MI_IPU_GetOutputTensors(chn, &buf.out), 0);
  sim::fail_next(sim::Call::kIpuInvoke, 0x44);
  EXPECT_EQ(MI_IPU_Invoke(chn, &buf.in, &buf.out), 0x44);
  EXPECT_EQ(sim::ipu_invoke_count(), 0u);
}

TEST(MiScl, DeviceThreeOnly) {
  sim::reset();
  MI_SCL_DevAttr_t attr{0x20, {0, 0, 0}};
  EXPECT_NE(MI_SCL_CreateDevice(2, &attr), 0);
  EXPECT_NE(MI_SCL_DestroyDevice(3), 0) << "not open";
  ASSERT_EQ(MI_SCL_CreateDevice(3, &attr), 0);
  EXPECT_NE(MI_SCL_CreateDevice(3, &attr), 0) << "second create";
  EXPECT_TRUE(sim::scl_device_open());
  EXPECT_EQ(sim::scl_device_attr(), (std::vector<uint32_t>{0x20, 0, 0, 0}));
  // Counts successful creations only: the wrong device number and the second create added nothing.
  EXPECT_EQ(sim::scl_create_count(), 1u);
  EXPECT_EQ(MI_SCL_DestroyDevice(3), 0);
  EXPECT_FALSE(sim::scl_device_open());
  sim::reset();
}

// Truncated and corrupted models must be refused or loaded, never crash or read
// past what they declare.
TEST_F(MiIpu, RandomlyDamagedModelsFailCleanly) {
  sim::ModelBuilder b;
  const int in = b.AddInput(sim::U8Nhwc("img", 1, 5, 7, 3));
  const int m = b.AddOutput(sim::F32Nchw("m", 1, 3, 1, 1));
  const int k = b.AddOutput(sim::F32Nchw("k", 1, 4, 1, 1));
  b.ChannelMean(m, in);
  b.ConstF32(k, {1, 2, 3, 4});
  // The windowed and element-wise ops through internal tensors.
  const int ink = b.AddInternal("ink", 1, 2, 3, 5);
  const int pool = b.AddInternal("pool", 1, 2, 2, 3);
  const int scaled = b.AddInternal("scaled", 1, 2, 2, 3);
  // The sizes must agree for the undamaged model to be valid. Two 3 x 3 kernels over 3 channels
  // need 54 weights, and 5 x 7 without padding shrinks to 3 x 5. The pool, with stride 2 and
  // padding 1, then gives 2 x 3.
  b.Conv2d(ink, in, 2, sim::Window{3, 3, 1, 1, 0, 0}, std::vector<float>(54, 0.5f), {1, -1});
  b.MaxPool(pool, ink, sim::Window{2, 2, 2, 2, 1, 1});
  b.Affine(scaled, pool, {0.5f, 2.0f}, {1.0f, -1.0f});
  b.Sigmoid(b.AddOutput(sim::F32Nchw("s", 1, 2, 2, 3)), scaled);
  const std::vector<uint8_t> good = b.Build();
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  // The standard fixes this engine's numbers but not how the distributions map them, so the seed
  // repeats a failure with the same standard library, not necessarily with another.
  std::mt19937 rng(seed);
  MI_IPU_ChnAttr_t attr{{0, 1, 1}};
  int loaded = 0;
  for (int round = 0; round < 400; ++round) {
    ModelSource src{good};
    if (round % 2 == 0) {
      // The upper bound is one less than the full length, so an even round always cuts something
      // off, down to an empty model.
      src.bytes.resize(std::uniform_int_distribution<size_t>(0, good.size() - 1)(rng));
    } else {
      const int flips = std::uniform_int_distribution<int>(1, 8)(rng);
      for (int f = 0; f < flips; ++f) {
        const size_t at = std::uniform_int_distribution<size_t>(0, good.size() - 1)(rng);
        // The new byte may equal the old one or fall on constant data, so an odd round can leave a
        // model that loads properly; the loop accepts that.
        src.bytes[at] = static_cast<uint8_t>(rng());
      }
    }
    uint32_t chn = 0;
    const int32_t ret = MI_IPU_CreateCHN(&chn, &attr, &ModelSource::Read, &src);
    if (ret != 0) continue;
    // Since the source records refused reads too, this also catches a loader that asked for too
    // much, was turned down and reported success anyway.
    ASSERT_LE(src.furthest, src.bytes.size()) << "loaded beyond the bytes it was given";
    ++loaded;
    Buffers buf;
    if (MI_IPU_GetInputTensors(chn, &buf.in) == 0 && MI_IPU_GetOutputTensors(chn, &buf.out) == 0) {
      // Once a damaged model has been accepted and its buffers handed out, it must also run:
      // checks belong to loading, not to the invoke.
      ASSERT_EQ(MI_IPU_Invoke(chn, &buf.in, &buf.out), 0) << "round " << round;
    }
    // Buffers are not put back first, because destroying the channel releases them. It also keeps
    // ids and memory from piling up over the 400 rounds.
    ASSERT_EQ(MI_IPU_DestroyCHN(chn), 0);
  }
  EXPECT_LT(loaded, 400) << "damage must be noticed at least sometimes";
  EXPECT_EQ(sim::ipu_channel_count(), 0u);
}

}  // namespace
