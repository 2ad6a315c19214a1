// Picture records as a host hands them in: size, strides, colour code,
// region origin and plane addresses inside a buffer this target owns,
// wrapped into an image, read through its planes, described back as records
// (whole, by region, by rectangle) and re-pointed in place.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qvivs_pic_img.h"
#include "qvivs_sdk.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace {

// Geometry is bounded so that every plane a record can legally describe
// fits the buffer from any of the offsets used; a plane read outside it is
// the library's fault.
constexpr int kMaxSide = 66;
constexpr int kMaxStride = 300;
constexpr size_t kOffsetRange = 64 * 1024;
constexpr size_t kBufferSize = 512 * 1024;

const int kColours[] = {0, 1, 3, 4, 5, 7, 8, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 74};

uint8_t* Buffer() {
  static std::vector<uint8_t> buffer(kBufferSize, 0x5A);
  return buffer.data();
}

bool Inside(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return b >= Buffer() && b < Buffer() + kBufferSize;
}

std::string SeedOf(int colour, int width, int height, int stride, int uv_stride) {
  // Field order of the provider below: the record, then the plane offsets.
  std::string seed;
  auto put32 = [&seed](int32_t v) { seed.append(reinterpret_cast<const char*>(&v), 4); };
  put32(colour);
  put32(width);
  put32(height);
  put32(stride);
  put32(uv_stride);
  return seed;
}

std::vector<std::string> PictureSeeds() {
  return {SeedOf(12, 64, 48, 64, 64), SeedOf(0, 32, 32, 32, 16), SeedOf(8, 16, 8, 48, 0),
          SeedOf(3, 66, 66, 66, 0),   SeedOf(20, 8, 8, 16, 0),   SeedOf(7, 10, 10, 12, 12)};
}

// Touches every element of every plane of `image`.
void ReadPlanes(qvop_image_t image) {
  const int planes = QVOP_Image_MatrixNumber(image);
  for (int i = 0; i < planes; ++i) {
    qvop_matrix_t m = QVOP_Image_GetMatrix(image, i);
    if (m == nullptr || QVOP_Matrix_Read(m) != 0) continue;
    const auto* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    if (base == nullptr) continue;
    const int dims = QVOP_Matrix_Ndims(m);
    if (dims < 1 || dims > 4) continue;
    int64_t last = 0;
    for (int d = 0; d < dims; ++d) {
      const int size = QVOP_Matrix_Size(m, d);
      if (size <= 0) return;
      last += static_cast<int64_t>(size - 1) * QVOP_Matrix_Stepi(m, d);
    }
    volatile uint8_t sink = base[0];
    sink = base[last + QVOP_Matrix_ElementSize(m) - 1];
    (void)sink;
  }
}

// The addresses a record gives back must point into the owned buffer.
void CheckRecord(const qvivs_pic_img_t& record) {
  for (void* p :
       {record.buffer_addr1.addr1, record.buffer_addr1.addr2, record.buffer_addr1.addr3}) {
    if (p != nullptr && !Inside(p)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(PictureSeeds());
  return QVIVS_SDK_Init() == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  qvivs_pic_img_t record;
  std::memset(&record, 0, sizeof(record));
  const int32_t colour = in.ConsumeIntegral<int32_t>();
  record.image_info.color_space =
      (colour & 0x100) != 0 ? colour : kColours[static_cast<uint32_t>(colour) % 19];
  record.image_info.width = in.ConsumeIntegralInRange<int32_t>(-2, kMaxSide);
  record.image_info.height = in.ConsumeIntegralInRange<int32_t>(-2, kMaxSide);
  record.image_info.stride = in.ConsumeIntegralInRange<int32_t>(-4, kMaxStride);
  record.image_info.uv_stride = in.ConsumeIntegralInRange<int32_t>(-4, kMaxStride);
  record.image_info.channels = in.ConsumeIntegralInRange<int32_t>(-1, 5);
  record.image_info.start_x = in.ConsumeIntegralInRange<int16_t>(-2, kMaxSide);
  record.image_info.start_y = in.ConsumeIntegralInRange<int16_t>(-2, kMaxSide);
  void** planes[3] = {&record.buffer_addr1.addr1, &record.buffer_addr1.addr2,
                      &record.buffer_addr1.addr3};
  for (void** plane : planes) {
    if (in.ConsumeBool()) {
      *plane = Buffer() + in.ConsumeIntegralInRange<size_t>(0, kOffsetRange - 1);
    }
  }
  const int flags = in.ConsumeIntegralInRange<int>(0, 32);
  qvop_image_t image = nullptr;
  if (QVOP_Image_Create_FromQVivsPicImg(&image, &record, flags) != 0) {
    if (image != nullptr) std::abort();  // a failure hands nothing back
    return 0;
  }
  ReadPlanes(image);
  qvivs_pic_img_t back;
  for (int use_roi = 0; use_roi <= 1; ++use_roi) {
    std::memset(&back, 0, sizeof(back));
    if (QVOP_Image_Construct_QvivsPicImg(image, &back, QVOP_PICIMG_FLAG_VIR, use_roi) == 0) {
      CheckRecord(back);
    }
  }
  qvivs_rect_t rect;
  rect.ul.x = in.ConsumeIntegralInRange<int32_t>(-2, kMaxSide);
  rect.ul.y = in.ConsumeIntegralInRange<int32_t>(-2, kMaxSide);
  rect.lr.x = in.ConsumeIntegralInRange<int32_t>(-2, kMaxSide);
  rect.lr.y = in.ConsumeIntegralInRange<int32_t>(-2, kMaxSide);
  std::memset(&back, 0, sizeof(back));
  if (QVOP_Image_Construct_QvivsPicImg_Rect(image, &back, QVOP_PICIMG_FLAG_VIR, &rect) == 0) {
    CheckRecord(back);
  }
  // Re-pointed at the planes moved by a fuzzed distance.
  const size_t shift = in.ConsumeIntegralInRange<size_t>(0, kOffsetRange - 1);
  for (void** plane : planes) {
    if (*plane != nullptr) *plane = static_cast<uint8_t*>(*plane) + shift;
  }
  if (QVOP_Image_SmartCreate_FromQVivsPicImg(&image, &record, flags) == 0) ReadPlanes(image);
  QVOP_Image_Destroy(image);
  return 0;
}
