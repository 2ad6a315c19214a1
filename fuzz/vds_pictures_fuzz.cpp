// The picture array a host hands to ProcessImageMulti of the text handle:
// a count from 0 to 33, and per picture its size, strides, colour code,
// camera, index and plane addresses inside a buffer this target owns. The
// handle runs the real framework and graph over a detection test operator;
// the target takes and releases every result. Every picture of an accepted
// call must come back through the release callback; no picture may come
// back twice or unfed (either aborts).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qvivs_vds.h"
#include "vds_fuzz_stack.h"

namespace {

constexpr int kMaxCount = 33;
// Every plane a record can describe (sides and strides up to 256) fits the
// buffer from any offset used; a read outside it is the library's fault.
constexpr int kMaxSide = 256;
constexpr size_t kOffsetRange = 256 * 1024;
constexpr size_t kBufferSize = kOffsetRange + 2 * kMaxSide * kMaxSide;

uint8_t* Buffer() {
  static std::vector<uint8_t> buffer(kBufferSize, 0x5A);
  return buffer.data();
}

qv_fuzz::VdsStack* g_stack = nullptr;

// Reads the input from its front (as the seeds are laid out); zeros once
// it is used up.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Next(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t byte = at_ < size_ ? data_[at_++] : 0;
      value |= byte << (8 * i);
    }
    return value;
  }
  // A value in [low, high] from `bytes` bytes.
  int32_t InRange(int bytes, int32_t low, int32_t high) {
    const uint32_t span = static_cast<uint32_t>(high - low) + 1;
    return low + static_cast<int32_t>(Next(bytes) % span);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Per picture, in the reading order: width, height, stride, uv stride,
// colour code, camera, index, three plane offsets.
std::string SeedOf(int count, int width, int height, int stride, int colour) {
  std::string seed(1, static_cast<char>(count));
  auto put16 = [&seed](int v) {
    seed.push_back(static_cast<char>(v & 0xff));
    seed.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  for (int i = 0; i < count; ++i) {
    // Sides and strides are read as 2 + the value, the camera as 1 + it.
    put16(width + 2);
    put16(height + 2);
    put16(stride + 2);
    put16(stride + 2);
    seed.push_back(static_cast<char>(colour));
    seed.push_back(static_cast<char>(i % 2 + 1));
    put16(i);
    for (int p = 0; p < 3; ++p) {
      const int offset = p * width * height;
      put16(offset);
      seed.push_back(static_cast<char>((offset >> 16) & 0xff));
    }
  }
  return seed;
}

std::vector<std::string> Seeds() {
  return {SeedOf(0, 0, 0, 0, 0),        SeedOf(1, 64, 48, 64, 0),     SeedOf(2, 64, 48, 64, 3),
          SeedOf(4, 32, 32, 40, 7),     SeedOf(8, 16, 8, 16, 0),      SeedOf(33, 8, 8, 8, 0),
          SeedOf(3, 256, 256, 256, 12), SeedOf(1, -1, 48, 64, 0),     SeedOf(2, 64, 48, 0, 0),
          SeedOf(32, 64, 48, 64, 74)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(Seeds());
  static qv_fuzz::VdsStack stack;
  g_stack = &stack;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv_fuzz::VdsStack& stack = *g_stack;
  Reader input(data, size);
  const int count = input.InRange(1, 0, kMaxCount);
  std::vector<qvvis_pic_v2_tag> records(static_cast<size_t>(count));
  std::vector<qvvis_pic_v2_tag*> pointers;
  uint8_t* buffer = Buffer();
  for (qvvis_pic_v2_tag& record : records) {
    std::memset(&record, 0, sizeof(record));
    record.width = input.InRange(2, -2, kMaxSide);
    record.height = input.InRange(2, -2, kMaxSide);
    record.stride = input.InRange(2, -2, kMaxSide);
    record.uv_stride = input.InRange(2, -2, kMaxSide);
    record.color_space = static_cast<int32_t>(input.Next(1));
    record.camera_id = input.InRange(1, -1, 3);
    record.index = static_cast<int32_t>(input.Next(2));
    void** planes[3] = {&record.buffer_addr1.addr1, &record.buffer_addr1.addr2,
                        &record.buffer_addr1.addr3};
    for (void** plane : planes) {
      *plane = buffer + input.Next(3) % kOffsetRange;
    }
    pointers.push_back(&record);
  }
  const uint64_t first = stack.NextStamp();
  for (qvvis_pic_v2_tag* record : pointers) stack.Stamp(*record);
  const int ret = stack.block->ProcessImageMulti(stack.block, static_cast<unsigned int>(count),
                                                 pointers.data(), nullptr);
  // An accepted call gives every picture back. A refused one gives back
  // those the framework took before refusing (its first batches, wholly
  // or not at all) and keeps the rest: the host cannot tell how many, so
  // none is waited for, and each may come back once, later.
  if (ret != 0) {
    stack.Refused(first);
  } else if (!stack.WaitBack(first, std::chrono::seconds(8))) {
    std::fprintf(stderr, "call of %d pictures: some never came back\n", count);
    std::abort();
  }
  return 0;
}
