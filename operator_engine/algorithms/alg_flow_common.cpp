/*
 * Wraps pictures as short-lived images for region resizes and copies, and prepares flow tensors
 * for use on the host. A FlowImage is built in steps, and ok() has to be tested before its handle
 * goes to a utility. For tensors, FlowOutputRows settles how many rows belong to entries,
 * FlowCopyEntry makes one row dense, and FlowScalePlanes expects such a dense map. FlowResizeMaps
 * leaves its target matrix with the caller, and the returned values point into that matrix. No
 * state is kept between calls outside the caller's objects.
 */
#include "algorithms/alg_flow_common.h"

#include <algorithm>
#include <cstring>

#include "engine/ox_log.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk_osa_system.h"

#include "qvivs_alg_utils_ops_image.h"

FlowImage::FlowImage(const qvivs_pic_img_t& picture, int flags, void* mem,
                     const qvivs_image_rect_t* region) {
  if (QVOP_Image_Create_FromQVivsPicImg(&image_, &picture, flags) != 0 || image_ == nullptr) {
    image_ = nullptr;
    return;
  }
  if (mem != nullptr && QVOP_Image_AddMemHandle(image_, mem) != 0) return;
  if (region != nullptr) {
    // The region is copied field by field because the image call takes another rectangle type than
    // the one passed in.
    qvivs_rect_t roi;
    roi.ul.x = region->ul.x;
    roi.ul.y = region->ul.y;
    roi.lr.x = region->lr.x;
    roi.lr.y = region->lr.y;
    if (QVOP_Image_SetROI(image_, &roi) != 0) return;
  }
  // Reached only when each requested step succeeded. An early return after the creation leaves ok_
  // false but keeps image_, so the destructor still destroys it.
  ok_ = true;
}

FlowImage::~FlowImage() { Release(); }

int32_t FlowImage::Release() {
  if (image_ == nullptr) return 0;
  const int32_t ret = QVOP_Image_Destroy(image_);
  // Cleared so that the destructor, or a second Release, does not destroy the same image again.
  image_ = nullptr;
  return ret;
}

qvivs_image_rect_t FlowWholeRect(int32_t width, int32_t height) {
  qvivs_image_rect_t rect;
  rect.ul.x = 0;
  rect.ul.y = 0;
  // The lower right corner is inclusive: 640 x 480 gives (639, 479). Coordinates are 16 bits wide,
  // so a side may be at most 32768.
  rect.lr.x = static_cast<int16_t>(width - 1);
  rect.lr.y = static_cast<int16_t>(height - 1);
  return rect;
}

int32_t FlowResizeRegion(void* alg_util, void* mem, const qvivs_pic_img_t& source,
                         const qvivs_image_rect_t& region, const qvivs_pic_img_t& target,
                         int flags) {
  const qvivs_image_rect_t whole = FlowWholeRect(target.image_info.width, target.image_info.height);
  // Both wrappers live until the function returns, so the handles in the arrays stay valid during
  // the utility call and are released on every path, including when only one could be wrapped.
  FlowImage from(source, flags, mem, &region);
  FlowImage to(target, flags, mem, &whole);
  if (!from.ok() || !to.ok()) return -1;
  void* sources[1] = {from.get()};
  void* targets[1] = {to.get()};
  return QVIVS_ALG_Utils_BilinearResize(alg_util, sources, 1, targets, 1, 0);
}

int32_t FlowCopyRegion(void* alg_util, void* mem, const qvivs_pic_img_t& source,
                       const qvivs_image_rect_t& source_region, const qvivs_pic_img_t& target,
                       const qvivs_image_rect_t& target_region, int flags) {
  FlowImage from(source, flags, mem, &source_region);
  FlowImage to(target, flags, mem, &target_region);
  if (!from.ok() || !to.ok()) return -1;
  void* sources[1] = {from.get()};
  void* targets[1] = {to.get()};
  return QVIVS_ALG_Utils_ImageCopy(alg_util, sources, 1, targets);
}

void FlowCopyEntry(const uint8_t* base, const int* steps, int32_t entry, int32_t c, int32_t h,
                   int32_t w, float* out) {
  const uint8_t* first = base + static_cast<int64_t>(steps[0]) * entry;
  const size_t row_bytes = static_cast<size_t>(w) * sizeof(float);
  // Floats next to each other in a line allow whole lines to be copied, while lines and planes may
  // still be padded. With w=5 and a line step of 32, 20 bytes are copied and 12 skipped.
  if (steps[3] == static_cast<int>(sizeof(float))) {
    for (int32_t k = 0; k < c; ++k)
      for (int32_t y = 0; y < h; ++y) {
        std::memcpy(out,
                    first + static_cast<int64_t>(steps[1]) * k + static_cast<int64_t>(steps[2]) * y,
                    row_bytes);
        out += w;
      }
    return;
  }
  // Elements lie apart, so each float is fetched by its own offset. The loop order is the same as
  // above, and so is the dense layout of `out`.
  for (int32_t k = 0; k < c; ++k)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(out++,
                    first + static_cast<int64_t>(steps[1]) * k +
                        static_cast<int64_t>(steps[2]) * y + static_cast<int64_t>(steps[3]) * x,
                    sizeof(float));
}

void FlowScalePlanes(float* map, int32_t c, int32_t h, int32_t w, float scale_x, float scale_y) {
  const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
  const float scales[2] = {scale_x, scale_y};
  // The bound on c keeps a one-plane map from being written past its end; planes after the second
  // stay unscaled. With c=2, h=4, w=6, values 0 to 23 take scale_x and 24 to 47 take scale_y.
  for (int32_t k = 0; k < 2 && k < c; ++k) {
    float* values = map + plane * static_cast<size_t>(k);
    for (size_t i = 0; i < plane; ++i) values[i] *= scales[k];
  }
}

bool FlowIsFloatTensor(qvop_matrix_t matrix) {
  // The validity test comes first, so an invalid matrix is not asked for its dimensions or type.
  return QVOP_Matrix_Is_Valid(matrix) == 1 && QVOP_Matrix_Ndims(matrix) == 4 &&
         QVOP_Matrix_Type(matrix) == QVOP_MATRIX_32F;
}

void* FlowMemHandle(const std::shared_ptr<SharedResource>& resource) {
  return resource != nullptr ? resource->GetMemHandle() : nullptr;
}

void* FlowAlgUtil(const std::shared_ptr<SharedResource>& resource) {
  return resource != nullptr ? resource->GetAlgUtilHandle() : nullptr;
}

int32_t FlowCreatePicture(int32_t device_id, int32_t width, int32_t height, int32_t camera,
                          qvivs_pic_img_t* picture) {
  // The device is selected before the picture is created, and it stays selected after the return.
  QVIVS_SDK_Osa_SetChipId(device_id);
  // Whatever the structure held is overwritten, not released, so the caller must pass a picture
  // that owns nothing.
  std::memset(picture, 0, sizeof(*picture));
  const int32_t ret = QVIVS_ImageCreateEmpty(picture, width, height, kFlowPictureColourSpace,
                                             kFlowNetworkPictureMemType);
  if (ret != 0) {
    OX_LOGE("[%s] QVIVS_ImageCreateEmpty failed\n", "Forward");
    return ret;
  }
  // Copies of items carry this picture: it keeps the camera.
  picture->image_info.camera_id = camera;
  return 0;
}

int32_t FlowOutputRows(qvop_matrix_t output, size_t results, size_t limit, int32_t* start,
                       size_t* rows) {
  int32_t length = 0;
  *start = 0;
  // A failed query or a negative length counts as no rows, which also makes the cast below valid.
  if (QVOP_Matrix_GetActiveRange(output, 0, start, &length) != 0 || length < 0) length = 0;
  if (static_cast<size_t>(length) != results) {
    OX_LOGW("batchsize %d != output size %zu\n", length, results);
  }
  *rows = std::min({static_cast<size_t>(length), results, limit});
  // The start matters only if a row is used; with none the call succeeds with *rows at 0. Length
  // 6, 4 results and limit 8 give 4 rows, after the warning.
  if (*rows > 0 && *start != 0) {
    OX_LOGE("output range start %d != 0!\n", *start);
    return -1;
  }
  return 0;
}

int32_t FlowResizeMaps(void* alg_util, void* mem, qvop_matrix_t source, const int (&sizes)[4],
                       bool write, qvop_matrix_t* target, float** values) {
  *values = nullptr;
  int32_t status = QVOP_Matrix_SmartCreate2(target, 4, sizes, nullptr, QVOP_Matrix_Type(source),
                                            nullptr, nullptr, 0);
  if (status == 0 && mem != nullptr) QVOP_Matrix_AddMemHandle(*target, mem);
  void* sources[1] = {source};
  // Filled only after the creation, which may have put a new handle in *target.
  void* targets[1] = {*target};
  if (status == 0) status = QVIVS_ALG_Utils_MatrixResize(alg_util, sources, 1, targets, 1);
  // Host access is declared after the resize and before the address is taken, and is skipped once
  // the status is negative. If the declaration itself fails, -2 is returned, since the status then
  // holds no error.
  if (status < 0 ||
      (write ? QVOP_Matrix_ReadWrite(*target) : QVOP_Matrix_Read(*target)) != 0) {
    OX_LOGE("[%s] resize flow to [h:%d,w:%d] failed\n", "PostProcess", sizes[2], sizes[3]);
    return status < 0 ? status : -2;
  }
  *values = static_cast<float*>(QVOP_Matrix_Ptr2(*target, nullptr));
  if (*values == nullptr) {
    OX_LOGE("QVOP_Matrix_Ptr2 result Failed!\n");
    return -2;
  }
  // This can be above 0 with *values set, so callers must test for a negative result rather than a
  // non-zero one.
  return status;
}
