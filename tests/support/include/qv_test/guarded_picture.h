// Pictures whose planes end at an inaccessible page, with canary bytes in
// every byte that is not the picture's own (row padding, spare rows), so
// that a read or write past the last row faults and a write into the
// padding shows. Host pictures keep each plane in an allocation of its own
// whose last row ends right at the page; device pictures lay the planes as
// the hardware scaler wants them (plane 1 stride x even height behind plane
// 0) at the end of one device block, which the media-SDK stand-in ends with
// an inaccessible page. Device pictures need the system module started.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "qvivs_pic_img.h"
#include "sgm33x_mem.h"

namespace qv_test {

constexpr uint8_t kCanary = 0xA5;

// One plane of a picture: `rows` rows of `row_bytes` own bytes, `stride`
// apart.
struct PlaneShape {
  int64_t rows = 0, row_bytes = 0, stride = 0;
  int64_t Span() const { return rows <= 0 ? 0 : stride * (rows - 1) + row_bytes; }
};

// The planes a record of this layout owns (0 for a layout without a known
// plane shape). Chroma of 4:2:0 and 4:2:2 layouts rounds odd sizes up.
inline int PlaneShapes(int32_t cs, int64_t w, int64_t h, int64_t stride, int64_t uv_stride,
                       PlaneShape out[3]) {
  const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (cs) {
    case QVIVS_COLORSPACE_I420:
      out[0] = {h, w, stride}, out[1] = out[2] = {ch, cw, uv_stride};
      return 3;
    case QVIVS_COLORSPACE_I422:
      out[0] = {h, w, stride}, out[1] = out[2] = {h, cw, uv_stride};
      return 3;
    case QVIVS_COLORSPACE_I444:
    case QVIVS_COLORSPACE_RGB24P:
    case QVIVS_COLORSPACE_BGR24P:
      out[0] = out[1] = out[2] = {h, w, stride};
      return 3;
    case QVIVS_COLORSPACE_NV12:
    case QVIVS_COLORSPACE_NV21:
      out[0] = {h, w, stride}, out[1] = {ch, 2 * cw, uv_stride};
      return 2;
    case QVIVS_COLORSPACE_GRAY:
      out[0] = {h, w, stride};
      return 1;
    case QVIVS_COLORSPACE_YUYV:
      out[0] = {h, 2 * w, stride};
      return 1;
    case QVIVS_COLORSPACE_RGB24:
    case QVIVS_COLORSPACE_BGR24:
      out[0] = {h, 3 * w, stride};
      return 1;
    case QVIVS_COLORSPACE_ARGB:
    case QVIVS_COLORSPACE_RGBA:
    case QVIVS_COLORSPACE_ABGR:
    case QVIVS_COLORSPACE_BGRA:
      out[0] = {h, 4 * w, stride};
      return 1;
    default:
      return 0;
  }
}

// Bytes of host memory that end where an inaccessible page begins.
class GuardedBytes {
 public:
  explicit GuardedBytes(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = (size + page - 1) / page * page + page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      mapped_ = 0;
      return;
    }
    base_ = static_cast<uint8_t*>(p);
    if (mprotect(base_ + mapped_ - page, page, PROT_NONE) != 0) {
      munmap(base_, mapped_);
      base_ = nullptr;
      mapped_ = 0;
      return;
    }
    data_ = base_ + mapped_ - page - size;
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  size_t size_ = 0, mapped_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

// What a guarded picture is: the record's fields, and where it lives.
struct PictureGeometry {
  int32_t cs = QVIVS_COLORSPACE_GRAY;
  int32_t width = 0, height = 0;
  int32_t stride = 0, uv_stride = 0;  // as the record carries them
  int16_t start_x = 0, start_y = 0;   // region origin inside the planes
  bool device = false;
};

class GuardedPicture {
 public:
  // The planes cover the region and everything left of and above it. They
  // are laid out `stride` (`uv_stride`) apart, or a row's own bytes apart
  // where the record's stride is smaller, so that a record with a stride
  // too small (which the checks must refuse) still owns its rows. A device
  // picture keeps plane 1 of nv12/nv21 at plane 0 + stride x even height
  // and takes the chroma stride from plane 0, as the scaler wants.
  explicit GuardedPicture(const PictureGeometry& g) {
    std::memset(&record_, 0, sizeof(record_));
    qvivs_pic_img_info_t& i = record_.image_info;
    i.width = g.width, i.height = g.height, i.color_space = g.cs, i.stride = g.stride;
    i.uv_stride = g.device ? g.stride : g.uv_stride;
    i.start_x = g.start_x, i.start_y = g.start_y;
    // Rectangles address the planes from their start whatever the origin
    // says, so a negative origin does not shrink them.
    const int64_t w = int64_t{std::max<int16_t>(g.start_x, 0)} + g.width;
    const int64_t h = int64_t{std::max<int16_t>(g.start_y, 0)} + g.height;
    planes_ = w > 0 && h > 0 ? PlaneShapes(g.cs, w, h, i.stride, i.uv_stride, shape_) : 0;
    if (planes_ == 0) {
      // A layout without a known shape still gets a plane 0 it may read.
      planes_ = 1;
      shape_[0] = {h > 0 ? h : 1, 4 * (w > 0 ? w : 1), i.stride};
    }
    for (int p = 0; p < planes_; ++p) {
      if (shape_[p].stride < shape_[p].row_bytes) shape_[p].stride = shape_[p].row_bytes;
    }
    if (g.device) {
      LayDevice();
    } else {
      LayHost();
    }
  }
  GuardedPicture(int32_t cs, int32_t w, int32_t h, int32_t stride, int32_t uv_stride, bool device)
      : GuardedPicture(Geometry(cs, w, h, stride, uv_stride, device)) {}
  ~GuardedPicture() {
    if (device_host_ != nullptr) Sgm33x_Mem_Free(device_host_, device_phys_, 0);
  }
  GuardedPicture(const GuardedPicture&) = delete;
  GuardedPicture& operator=(const GuardedPicture&) = delete;

  bool ok() const { return ok_; }
  const qvivs_pic_img_t& record() const { return record_; }
  qvivs_pic_img_t& record() { return record_; }
  int planes() const { return planes_; }

  void Randomize(std::mt19937& rng) {
    for (int p = 0; p < planes_; ++p) ForEachOwnByte(p, [&](uint8_t& b) { b = uint8_t(rng()); });
  }
  // The picture's own bytes, plane after plane, row by row.
  std::vector<uint8_t> Pixels() const {
    std::vector<uint8_t> out;
    for (int p = 0; p < planes_; ++p) {
      const PlaneShape& s = shape_[p];
      for (int64_t r = 0; r < s.rows; ++r) {
        const uint8_t* row = plane_[p] + r * s.stride;
        out.insert(out.end(), row, row + s.row_bytes);
      }
    }
    return out;
  }
  // Every byte of the allocations that is not the picture's own still
  // holds the canary.
  bool PaddingIntact() const {
    std::vector<std::pair<const uint8_t*, const uint8_t*>> own;
    for (int p = 0; p < planes_; ++p) {
      const PlaneShape& s = shape_[p];
      for (int64_t r = 0; r < s.rows; ++r) {
        const uint8_t* row = plane_[p] + r * s.stride;
        own.emplace_back(row, row + s.row_bytes);
      }
    }
    std::sort(own.begin(), own.end());
    auto canary = [](const uint8_t* from, const uint8_t* to) {
      for (const uint8_t* b = from; b < to; ++b) {
        if (*b != kCanary) return false;
      }
      return true;
    };
    for (const Region& region : regions_) {
      const uint8_t* cursor = region.data;
      const uint8_t* end = region.data + region.size;
      for (const auto& run : own) {
        if (run.second <= cursor || run.first >= end) continue;
        if (!canary(cursor, run.first)) return false;
        cursor = std::max(cursor, run.second);
      }
      if (!canary(cursor, end)) return false;
    }
    return true;
  }

 private:
  struct Region {
    uint8_t* data;
    size_t size;
  };

  static PictureGeometry Geometry(int32_t cs, int32_t w, int32_t h, int32_t stride,
                                  int32_t uv_stride, bool device) {
    PictureGeometry g;
    g.cs = cs, g.width = w, g.height = h, g.stride = stride, g.uv_stride = uv_stride;
    g.device = device;
    return g;
  }

  template <typename F>
  void ForEachOwnByte(int p, F f) {
    const PlaneShape& s = shape_[p];
    for (int64_t r = 0; r < s.rows; ++r)
      for (int64_t x = 0; x < s.row_bytes; ++x) f(plane_[p][r * s.stride + x]);
  }
  void LayHost() {
    void** slots[3] = {&record_.buffer_addr1.addr1, &record_.buffer_addr1.addr2,
                       &record_.buffer_addr1.addr3};
    for (int p = 0; p < planes_; ++p) {
      const size_t span = static_cast<size_t>(shape_[p].Span());
      host_.emplace_back(new GuardedBytes(span > 0 ? span : 1));
      GuardedBytes& bytes = *host_.back();
      if (bytes.data() == nullptr) return;
      std::memset(bytes.data(), kCanary, bytes.size());
      plane_[p] = bytes.data();
      *slots[p] = plane_[p];
      regions_.push_back({bytes.data(), bytes.size()});
    }
    ok_ = true;
  }

  void LayDevice() {
    // Every plane takes plane 0's stride, as the scaler reads them (wide
    // enough for the widest plane's rows).
    int64_t stride = shape_[0].stride;
    for (int p = 1; p < planes_; ++p) stride = std::max(stride, shape_[p].row_bytes);
    for (int p = 0; p < planes_; ++p) shape_[p].stride = stride;
    const int64_t rows = shape_[0].rows, even_rows = (rows + 1) / 2 * 2;
    // Whole rows, so that a 16-byte multiple of a stride keeps plane 0 on a
    // 16-byte boundary at the end of the block.
    int64_t plane_offset[3] = {0, stride * rows, 2 * stride * rows};
    int64_t bytes = stride * rows * planes_;
    if (planes_ == 2) {
      plane_offset[1] = stride * even_rows;
      bytes = stride * (even_rows + shape_[1].rows);
    }
    bytes = (bytes + 15) / 16 * 16;
    void* host = nullptr;
    uint32_t phys = 0, data_size = 0;
    if (bytes <= 0 || bytes > INT32_MAX ||
        Sgm33x_Mem_Alloc_Inner(static_cast<uint32_t>(bytes), 4096, 1, &host, &phys, &data_size) !=
            0) {
      return;
    }
    device_host_ = host, device_phys_ = phys;
    uint8_t* data = static_cast<uint8_t*>(host);
    std::memset(data, kCanary, data_size);
    regions_.push_back({data, data_size});
    const uint32_t offset = data_size - static_cast<uint32_t>(bytes);
    void** host_slots[3] = {&record_.buffer_addr1.addr1, &record_.buffer_addr1.addr2,
                            &record_.buffer_addr1.addr3};
    void** phys_slots[3] = {&record_.buffer_addr2.addr1, &record_.buffer_addr2.addr2,
                            &record_.buffer_addr2.addr3};
    for (int p = 0; p < planes_; ++p) {
      plane_[p] = data + offset + plane_offset[p];
      *host_slots[p] = plane_[p];
      *phys_slots[p] = reinterpret_cast<void*>(
          static_cast<uintptr_t>(phys + offset + static_cast<uint32_t>(plane_offset[p])));
    }
    ok_ = true;
  }

  qvivs_pic_img_t record_;
  PlaneShape shape_[3];
  int planes_ = 0;
  uint8_t* plane_[3] = {nullptr, nullptr, nullptr};
  std::vector<std::unique_ptr<GuardedBytes>> host_;
  std::vector<Region> regions_;
  void* device_host_ = nullptr;
  uint32_t device_phys_ = 0;
  bool ok_ = false;
};

}  // namespace qv_test
