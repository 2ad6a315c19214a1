// What the flow algorithms share: pictures wrapped as images for one
// utility call, the region resize and copy between pictures, the frame
// interval test, and the copy and scaling of flow tensors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/shared_resource.h"
#include "qvivs_pic_img.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

// Colour space and memory type of the pictures the flow algorithms create.
// Pictures handed to the network must have device addresses: the runner
// binds its input images to the device side.
constexpr int32_t kFlowPictureColourSpace = 15;
constexpr int32_t kFlowPictureMemType = 0;
constexpr int32_t kFlowNetworkPictureMemType = 1;  // QVIVS_IMAGE_MEM_FLAG_DEVICE

// A picture wrapped (no copy) as an image with `mem` and a region of
// interest, for one utility call; released on destruction.
class FlowImage {
 public:
  // `region` null leaves the whole picture. ok() tells whether every step
  // succeeded.
  FlowImage(const qvivs_pic_img_t& picture, int flags, void* mem, const qvivs_image_rect_t* region);
  ~FlowImage();
  FlowImage(const FlowImage&) = delete;
  FlowImage& operator=(const FlowImage&) = delete;

  bool ok() const { return ok_; }
  qvop_image_t get() const { return image_; }
  // Destroys the image now; the destroy result (0 when there was none).
  int32_t Release();

 private:
  qvop_image_t image_ = nullptr;
  bool ok_ = false;
};

// (0, 0, width - 1, height - 1).
qvivs_image_rect_t FlowWholeRect(int32_t width, int32_t height);

// Resizes `region` of `source` into the whole of `target` (bilinear); the
// utility's result, -1 when a picture cannot be wrapped.
int32_t FlowResizeRegion(void* alg_util, void* mem, const qvivs_pic_img_t& source,
                         const qvivs_image_rect_t& region, const qvivs_pic_img_t& target,
                         int flags);
// Copies `source_region` of `source` into `target_region` of `target` (equal
// sizes); the utility's result, -1 when a picture cannot be wrapped.
int32_t FlowCopyRegion(void* alg_util, void* mem, const qvivs_pic_img_t& source,
                       const qvivs_image_rect_t& source_region, const qvivs_pic_img_t& target,
                       const qvivs_image_rect_t& target_region, int flags);

// Whether call number `count` is one the work runs on; an interval below 1
// counts as 1.
inline bool FlowFrameDue(uint32_t count, int32_t interval) {
  return interval <= 1 || count % static_cast<uint32_t>(interval) == 0;
}

// Entry `entry` (c x h x w floats) of a 4-D float tensor at `base` with
// byte `steps`, copied densely into `out`.
void FlowCopyEntry(const uint8_t* base, const int* steps, int32_t entry, int32_t c, int32_t h,
                   int32_t w, float* out);
// Plane 0 of a dense c x h x w map times `scale_x`, plane 1 times `scale_y`.
void FlowScalePlanes(float* map, int32_t c, int32_t h, int32_t w, float scale_x, float scale_y);
// Whether `matrix` is a 4-D 32-bit float tensor.
bool FlowIsFloatTensor(qvop_matrix_t matrix);

// The engine's memory and utility handles, or null without a shared resource.
void* FlowMemHandle(const std::shared_ptr<SharedResource>& resource);
void* FlowAlgUtil(const std::shared_ptr<SharedResource>& resource);

// An empty network picture of width x height for `camera` on the runner's
// device; 0, or the creation's code (logged).
int32_t FlowCreatePicture(int32_t device_id, int32_t width, int32_t height, int32_t camera,
                          qvivs_pic_img_t* picture);

// The rows of a flow output that belong to `results` entries (at most
// `limit`): a different row count is warned about; rows that do not start
// at 0 are refused (-1, logged) since rows go to entries by index.
int32_t FlowOutputRows(qvop_matrix_t output, size_t results, size_t limit, int32_t* start,
                       size_t* rows);

// Resizes `source` into `*target`, made or re-made as `sizes` with the
// source's type and `mem`, and gives its host values, declared for reading
// (and writing when `write`). 0 or the unit's non-negative result; a
// negative code, or -2 when the values cannot be reached (logged).
int32_t FlowResizeMaps(void* alg_util, void* mem, qvop_matrix_t source, const int (&sizes)[4],
                       bool write, qvop_matrix_t* target, float** values);
