// Picture records as a host hands them in, two ways (the first input byte
// chooses):
// - size, strides, colour code, region origin and plane addresses inside a
//   buffer this target owns, wrapped into an image, read through its planes,
//   described back as records (whole, by region, by rectangle) and
//   re-pointed in place;
// - the checked image calls (resize, keep-aspect resize, convert, copy,
//   fill) on pictures whose planes each end at an inaccessible page, with
//   canary bytes around their rows, without a platform handle and through
//   the chip path (scaler unit id -1 and 0; pictures in device memory where
//   the input asks). A call may read or write only the pictures' own bytes,
//   and never the sources.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qv_test/guarded_picture.h"
#include "qv_test/scaler_platform.h"
#include "qvivs_imgpreproc.h"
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

// Seeds of the image calls: a selector byte, then bytes the provider reads
// from the end (call, handle, pictures); varied so that both the scaler and
// the software workers are reached from the start.
std::string CallSeed(uint8_t call, uint8_t handle, uint8_t fill) {
  std::string seed(1, '\x01');
  for (int i = 0; i < 96; ++i) seed.push_back(static_cast<char>((i * 37 + fill) & 0xFF));
  seed.push_back(static_cast<char>(handle));
  seed.push_back(static_cast<char>(call));
  return seed;
}

std::vector<std::string> PictureSeeds() {
  std::vector<std::string> seeds = {std::string(1, '\0') + SeedOf(12, 64, 48, 64, 64),
                                    std::string(1, '\0') + SeedOf(0, 32, 32, 32, 16),
                                    std::string(1, '\0') + SeedOf(8, 16, 8, 48, 0),
                                    std::string(1, '\0') + SeedOf(3, 66, 66, 66, 0),
                                    std::string(1, '\0') + SeedOf(20, 8, 8, 16, 0),
                                    std::string(1, '\0') + SeedOf(7, 10, 10, 12, 12)};
  for (uint8_t call = 0; call < 6; ++call)
    for (uint8_t handle = 0; handle < 3; ++handle)
      seeds.push_back(CallSeed(call, handle, call * 7));
  return seeds;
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

// ---- checked image calls ----------------------------------------------------

constexpr int kMaxImageSide = 72;
const int32_t kImageColours[] = {0, 1, 3, 7, 8, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 74};
// The colours the scaler takes: pictures of these go to device memory more often.
bool ScalerColour(int32_t cs) { return cs == 3 || cs == 12 || cs == 14; }

int32_t ConsumeColour(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return in.ConsumeIntegral<int32_t>();
  return kImageColours[in.ConsumeIntegralInRange<size_t>(0, sizeof(kImageColours) / 4 - 1)];
}

// A stride for rows of `bytes` bytes: exact, padded, 16-byte rounded (as the
// scaler wants) or any value at all.
int32_t ConsumeStride(FuzzedDataProvider& in, int64_t bytes) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return static_cast<int32_t>(bytes);
    case 1:
      return static_cast<int32_t>(bytes + in.ConsumeIntegralInRange<int>(0, 24));
    case 2:
      return static_cast<int32_t>((bytes + 15) / 16 * 16 +
                                  16 * in.ConsumeIntegralInRange<int>(0, 1));
    default:
      return in.ConsumeIntegralInRange<int32_t>(-8, 400);
  }
}

qv_test::PictureGeometry ConsumeGeometry(FuzzedDataProvider& in, int32_t cs, int32_t w, int32_t h) {
  qv_test::PictureGeometry g;
  g.cs = cs, g.width = w, g.height = h;
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    g.start_x = in.ConsumeIntegralInRange<int16_t>(-2, 6);
    g.start_y = in.ConsumeIntegralInRange<int16_t>(-2, 6);
  }
  qv_test::PlaneShape shape[3];
  const int64_t cw = int64_t{w} + (g.start_x > 0 ? g.start_x : 0);
  const int64_t ch = int64_t{h} + (g.start_y > 0 ? g.start_y : 0);
  const int planes = cw > 0 && ch > 0 ? qv_test::PlaneShapes(cs, cw, ch, 0, 0, shape) : 0;
  g.stride = ConsumeStride(in, planes > 0 ? shape[0].row_bytes : cw);
  g.uv_stride = ConsumeStride(in, planes > 1 ? shape[1].row_bytes : 0);
  g.device = in.ConsumeIntegralInRange<int>(0, ScalerColour(cs) ? 1 : 5) == 0;
  return g;
}

struct Picture {
  std::unique_ptr<qv_test::GuardedPicture> guarded;
  std::vector<uint8_t> before;
};

// A picture of the geometry; some inputs drop a plane pointer.
Picture MakePicture(FuzzedDataProvider& in, const qv_test::PictureGeometry& g) {
  Picture p;
  p.guarded = std::make_unique<qv_test::GuardedPicture>(g);
  if (!p.guarded->ok()) return p;
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    qvivs_pic_img_addr_t& a = p.guarded->record().buffer_addr1;
    void** slots[3] = {&a.addr1, &a.addr2, &a.addr3};
    *slots[in.ConsumeIntegralInRange<int>(0, 2)] = nullptr;
  }
  p.before = p.guarded->Pixels();
  return p;
}

int16_t ConsumeCorner(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange<int16_t>(-2, kMaxImageSide + 2);
}

qvivs_image_rect_t ConsumeRect(FuzzedDataProvider& in) {
  qvivs_image_rect_t r;
  r.ul.x = ConsumeCorner(in), r.ul.y = ConsumeCorner(in);
  r.lr.x = ConsumeCorner(in), r.lr.y = ConsumeCorner(in);
  return r;
}

enum ImageCall { kResize, kResizeExt, kConvert, kCopy, kCopyExt, kFill, kImageCallCount };

// The call on standard error, for a finding (and for every input when
// QV_FUZZ_VERBOSE is set, to see what a reproduced input does).
void Describe(int call, int handle_kind, const std::vector<qvivs_pic_img_t>& s,
              const std::vector<qvivs_pic_img_t>& d, bool rects,
              const std::vector<qvivs_image_rect_t>& sr, const std::vector<qvivs_image_rect_t>& dr,
              const qvivs_image_ext_param_t& ext) {
  std::fprintf(stderr, "call %d handle %d fixed scale %d csc %d\n", call, handle_kind,
               ext.is_fixed_scale, ext.csc_mode);
  for (size_t i = 0; i < s.size(); ++i) {
    for (const qvivs_pic_img_t* r : {&s[i], &d[i]}) {
      const qvivs_pic_img_info_t& f = r->image_info;
      std::fprintf(stderr, "  cs %d %dx%d stride %d/%d start %d,%d host %p %p %p device %p\n",
                   f.color_space, f.width, f.height, f.stride, f.uv_stride, f.start_x, f.start_y,
                   r->buffer_addr1.addr1, r->buffer_addr1.addr2, r->buffer_addr1.addr3,
                   r->buffer_addr2.addr1);
    }
    if (rects) {
      std::fprintf(stderr, "  rects (%d,%d)-(%d,%d) (%d,%d)-(%d,%d)\n", sr[i].ul.x, sr[i].ul.y,
                   sr[i].lr.x, sr[i].lr.y, dr[i].ul.x, dr[i].ul.y, dr[i].lr.x, dr[i].lr.y);
    }
  }
}

void RunImageCall(FuzzedDataProvider& in) {
  const int call = in.ConsumeIntegralInRange<int>(0, kImageCallCount - 1);
  const int handle_kind = in.ConsumeIntegralInRange<int>(0, 2);
  const qvop_nnx_platform_config_t platform = qv_test::ScalerPlatform(handle_kind == 2 ? 0 : -1);
  const qvop_nnx_platform_config_t* handle = handle_kind == 0 ? nullptr : &platform;
  const int num = in.ConsumeIntegralInRange<int>(1, 2);
  std::vector<Picture> src, dst;
  std::vector<qvivs_image_rect_t> src_rects, dst_rects;
  for (int i = 0; i < num; ++i) {
    const int32_t cs = ConsumeColour(in);
    const int32_t w = in.ConsumeIntegralInRange<int32_t>(-1, kMaxImageSide);
    const int32_t h = in.ConsumeIntegralInRange<int32_t>(-1, kMaxImageSide);
    // Mostly what each call accepts: the same colour (resize, copy) or the
    // same size (convert, copy), so that the work behind the checks runs.
    const bool alike = in.ConsumeIntegralInRange<int>(0, 7) != 0;
    const int32_t dcs = alike && call != kConvert ? cs : ConsumeColour(in);
    const bool same_size = alike && (call == kConvert || call == kCopy || call == kCopyExt);
    const int32_t dw = same_size ? w : in.ConsumeIntegralInRange<int32_t>(-1, kMaxImageSide);
    const int32_t dh = same_size ? h : in.ConsumeIntegralInRange<int32_t>(-1, kMaxImageSide);
    src.push_back(MakePicture(in, ConsumeGeometry(in, cs, w, h)));
    dst.push_back(MakePicture(in, ConsumeGeometry(in, dcs, dw, dh)));
    if (!src.back().guarded->ok() || !dst.back().guarded->ok()) return;
    src_rects.push_back(ConsumeRect(in));
    dst_rects.push_back(ConsumeRect(in));
  }
  qvivs_image_ext_param_t ext;
  std::memset(&ext, 0, sizeof(ext));
  ext.csc_mode = in.ConsumeIntegralInRange<int32_t>(-1, 3);
  ext.is_cvt_first = in.ConsumeBool() ? 1 : 0;
  ext.is_fixed_scale = in.ConsumeIntegralInRange<int32_t>(-1, 4);
  ext.fill_color = in.ConsumeIntegral<uint32_t>();
  std::vector<qvivs_pic_img_t> s, d;
  for (int i = 0; i < num; ++i) {
    s.push_back(src[size_t(i)].guarded->record());
    d.push_back(dst[size_t(i)].guarded->record());
  }
  const bool rects = in.ConsumeBool();
  if (std::getenv("QV_FUZZ_VERBOSE") != nullptr) {
    Describe(call, handle_kind, s, d, rects, src_rects, dst_rects, ext);
  }
  const qvivs_image_rect_t* sr = rects ? src_rects.data() : nullptr;
  const qvivs_image_rect_t* dr = rects ? dst_rects.data() : nullptr;
  switch (call) {
    case kResize:
      QVIVS_ImageResize(s.data(), d.data(), num, handle);
      break;
    case kResizeExt:
      QVIVS_ImageResizeExt(s.data(), sr, d.data(), dr, num, ext, handle);
      break;
    case kConvert:
      QVIVS_ImageConvert(s.data(), d.data(), num, handle);
      break;
    case kCopy:
      QVIVS_ImageCopy(s.data(), d.data(), num, handle);
      break;
    case kCopyExt:
      QVIVS_ImageCopyExt(s.data(), sr, d.data(), dr, num, handle);
      break;
    default: {
      // Regions on the destinations: upright rectangles mostly, any points
      // otherwise.
      qvivs_image_regions_t regions;
      std::memset(&regions, 0, sizeof(regions));
      regions.region_num = in.ConsumeIntegralInRange<int32_t>(-1, 3);
      for (int j = 0; j < 3; ++j) {
        qvivs_image_region_t& r = regions.regions[j];
        const qvivs_image_rect_t box = ConsumeRect(in);
        r.point_num = in.ConsumeIntegralInRange<int>(0, 7) == 0
                          ? in.ConsumeIntegralInRange<int32_t>(0, 30)
                          : 4;
        const qvivs_image_point_t corners[4] = {
            box.ul, {box.lr.x, box.ul.y}, box.lr, {box.ul.x, box.lr.y}};
        for (int k = 0; k < 4; ++k) r.points[k] = corners[k];
        if (r.point_num != 4) r.points[in.ConsumeIntegralInRange<int>(0, 3)].x = ConsumeCorner(in);
      }
      QVIVS_ImageFill(d.data(), rects ? &regions : nullptr, in.ConsumeIntegral<uint32_t>(),
                      in.ConsumeBool() ? 1 : 0, num, nullptr);
      break;
    }
  }
  for (int i = 0; i < num; ++i) {
    // 32-bit and planar sources convert into nv12/nv21 with the chroma
    // stride rounded down to even: with an odd one the chroma rows shift into
    // the padding (inside the plane), so only the pages guard such a picture.
    const qvivs_pic_img_info_t& di = d[size_t(i)].image_info;
    const bool shifted_chroma =
        (di.color_space == 12 || di.color_space == 15) && di.uv_stride % 2 != 0;
    const bool outside = !src[size_t(i)].guarded->PaddingIntact() ||
                         (!shifted_chroma && !dst[size_t(i)].guarded->PaddingIntact());
    const bool source_written = src[size_t(i)].guarded->Pixels() != src[size_t(i)].before;
    if (!outside && !source_written) continue;
    std::fprintf(stderr, "pair %d: %s\n", i,
                 outside ? "written outside a picture's rows" : "a source written");
    Describe(call, handle_kind, s, d, rects, src_rects, dst_rects, ext);
    std::abort();
  }
}

void RunRecordCase(FuzzedDataProvider& in);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv_fuzz::WriteSeedsIfAsked(PictureSeeds());
  return QVIVS_SDK_Init() == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzedDataProvider in(data + 1, size - 1);
  if ((data[0] & 1) != 0) {
    RunImageCall(in);
  } else {
    RunRecordCase(in);
  }
  return 0;
}

namespace {

void RunRecordCase(FuzzedDataProvider& in) {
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
    return;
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
}

}  // namespace
