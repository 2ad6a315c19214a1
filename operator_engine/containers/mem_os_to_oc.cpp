/*
 * Turns a segmentation mask into detection boxes. ReadParams fills the class table, the minimum
 * box size and the object limit that every later call works with. For each entry,
 * GetResultFromItem has GetBoxesFromMask paint the foreground classes as a 0/1 plane, search that
 * plane for outer contours and scale their bounds to the picture, then appends the boxes to the
 * detection record. The plane, its wrapper, the work buffer and the search handle live in scratch_
 * and are reused between calls, so two calls on one container must not overlap.
 */
#include "containers/mem_os_to_oc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "containers/mem_params.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qv_neon.h"
#include "qvivs_imgpreproc.h"
#include "qvop_buffer.h"
#include "qvop_image.h"
#include "qvop_nnx_platform_config.h"

REGISTER_OPERATOR_CLASS(MemBASE, MemOSTOOC);

namespace {

constexpr uint32_t kContourBufferBytes = 32768;
constexpr int32_t kGreyColorSpace = QVIVS_COLORSPACE_GRAY;
constexpr int32_t kGreyMemoryType = 1;
constexpr int kGreyMatrixFlags = 32;
constexpr int32_t kBadClassList = -2;
// Also the size of the wanted array in ForegroundRow, so the count has to be checked against it
// before that array is filled.
constexpr int32_t kMaxComparedClasses = 4;

// One row of the 0/1 foreground plane. With at most kMaxComparedClasses
// foreground values, sixteen bytes are compared at once; the rest of the
// row, and masks with more foreground values, go through the table.
void ForegroundRow(const uint8_t* from, uint8_t* to, int32_t width, const uint8_t* lookup,
                   const uint8_t* foreground, int32_t foreground_count) {
  int32_t x = 0;
  if (foreground_count <= kMaxComparedClasses) {
    uint8x16_t wanted[kMaxComparedClasses];
    for (int32_t k = 0; k < foreground_count; ++k) wanted[k] = vdupq_n_u8(foreground[k]);
    const uint8x16_t one = vdupq_n_u8(1);
    // Only full blocks of sixteen are handled here, so nothing past the row's width is read or
    // written. A row of 40 takes two blocks, x = 0 and 16, and leaves pixels 32 to 39 to the table
    // loop. With no foreground value at all, hit stays zero and the blocks become background.
    for (; x + 16 <= width; x += 16) {
      const uint8x16_t values = vld1q_u8(from + x);
      uint8x16_t hit = vdupq_n_u8(0);
      for (int32_t k = 0; k < foreground_count; ++k) {
        hit = vorrq_u8(hit, vceqq_u8(values, wanted[k]));
      }
      // A comparison hit is 0xFF in its lane; the AND brings it down to 1, the same value the
      // table gives for the rest of the row.
      vst1q_u8(to + x, vandq_u8(hit, one));
    }
  }
  for (; x < width; ++x) to[x] = lookup[from[x]];
}

// Scaled coordinate: value x picture / mask, 0 for an empty mask.
int32_t ScaleCoordinate(int32_t value, int32_t picture, int32_t mask) {
  if (mask == 0) return 0;
  // The product is formed in 64 bits, since value x picture may not fit 32; the division then
  // rounds down. Column 159 of a 160-wide mask in a 1920-wide picture gives 159 * 1920 / 160 =
  // 1908.
  return static_cast<int32_t>(static_cast<int64_t>(value) * picture / mask);
}

// Widens [low, high] to `base` when d = base + low - high is at least 2.
void WidenSpan(int32_t base, int32_t limit, int32_t* low, int32_t* high) {
  // With base 32 and a span of 100 to 109, d is 23 and half is 11, which gives 89 to 120. An odd d
  // loses one pixel to the division. A side that meets the picture's edge is cut there and the
  // other side does not make up for it, so such a box can stay below base.
  const int32_t d = base + *low - *high;
  if (d < 2) return;
  const int32_t half = d / 2;
  *low = std::max(*low - half, 0);
  *high = *high + half < limit ? *high + half : limit - 1;
}

}  // namespace

// One pass is not enough, because a box that grew can reach one it was already compared with. Take
// spans 0-10, 20-30 and 8-22 in the same rows: the first pass joins the first and third to 0-22,
// and the second pass joins that with 20-30 to 0-30.
void MergeOverlappingBoxes(std::vector<MaskBox>* boxes) {
  bool merged = true;
  while (merged && boxes->size() >= 2) {
    merged = false;
    for (size_t i = 0; i < boxes->size(); ++i) {
      size_t j = i + 1;
      while (j < boxes->size()) {
        MaskBox& a = (*boxes)[i];
        const MaskBox& b = (*boxes)[j];
        if (b.top < a.bottom && a.top < b.bottom && b.left < a.right && a.left < b.right) {
          a.left = std::min(a.left, b.left);
          a.top = std::min(a.top, b.top);
          a.right = std::max(a.right, b.right);
          a.bottom = std::max(a.bottom, b.bottom);
          // The erase moves the next box into place j, so j advances only when nothing was merged.
          // The reference a stays valid because i is below j; b must not be used after this.
          boxes->erase(boxes->begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        } else {
          ++j;
        }
      }
    }
  }
}

MemOSTOOC::~MemOSTOOC() = default;

MemOSTOOC::ContourScratch::~ContourScratch() {
  // The handle goes first, while the platform configuration it was created with is still alive as
  // a member of this struct.
  if (handle != nullptr) QVIVS_ALG_Utils_Destroy(handle);
  if (buffer != nullptr) QVOP_Buffer_Destroy(buffer);
  ReleasePicture();
}

void MemOSTOOC::ContourScratch::ReleasePicture() {
  // The wrapper was made from the picture, so it is destroyed before it. Both are reset
  // afterwards, which makes a second call harmless and lets PrepareScratch build them anew.
  if (image != nullptr) QVOP_Image_Destroy(image);
  image = nullptr;
  if (picture_made) QVIVS_ImageDestroy(&picture);
  picture = qvivs_pic_img_t();
  picture_made = false;
}

bool MemOSTOOC::PrepareScratch(int32_t mask_w, int32_t mask_h) {
  ContourScratch& res = scratch_;
  // Only the picture and its wrapper depend on the mask size; the work buffer and the handle
  // survive a change of size. Each part is tested on its own below, so after a failure the next
  // call keeps what was already made and retries the rest.
  if (res.picture_made &&
      (res.picture.image_info.width != mask_w || res.picture.image_info.height != mask_h)) {
    res.ReleasePicture();
  }
  if (!res.picture_made) {
    if (QVIVS_ImageCreateEmpty(&res.picture, mask_w, mask_h, kGreyColorSpace, kGreyMemoryType) !=
        0) {
      OX_LOGE("[%s] Grey picture create failed!\n", "GetBoxesFromMask");
      res.picture = qvivs_pic_img_t();
      return false;
    }
    res.picture_made = true;
  }
  if (res.image == nullptr &&
      (QVOP_Image_Create_FromQVivsPicImg(&res.image, &res.picture, kGreyMatrixFlags) != 0 ||
       res.image == nullptr)) {
    OX_LOGE("[%s] Grey image wrap failed!\n", "GetBoxesFromMask");
    res.image = nullptr;
    return false;
  }
  if (res.buffer == nullptr &&
      QVOP_Buffer_Create(&res.buffer, kContourBufferBytes, nullptr, nullptr, 0) != 0) {
    OX_LOGE("[%s] Contour buffer create failed!\n", "GetBoxesFromMask");
    res.buffer = nullptr;
    return false;
  }
  if (res.handle == nullptr) {
    std::memset(&res.platform, 0, sizeof(res.platform));
    qvivs_alg_utils_create_param_tag create;
    std::memset(&create, 0, sizeof(create));
    create.platform_config = &res.platform;
    if (QVIVS_ALG_Utils_Create(&res.handle, &create) != 0) {
      OX_LOGE("[%s] Contour handle create failed!\n", "GetBoxesFromMask");
      res.handle = nullptr;
      return false;
    }
  }
  return true;
}

// Marks the classes listed under key with value. Array elements that are not integers are skipped,
// and an empty array still counts as a valid list.
bool MemOSTOOC::ReadClassList(const rapidjson::Value& params, const char* key, int32_t value) {
  const auto found = params.IsObject() ? params.FindMember(key) : params.MemberEnd();
  if (params.IsObject() && found != params.MemberEnd()) {
    const rapidjson::Value& list = found->value;
    if (list.IsInt()) {
      class_map[list.GetInt()] = value;
      return true;
    }
    if (list.IsArray()) {
      for (const rapidjson::Value& item : list.GetArray()) {
        if (item.IsInt()) class_map[item.GetInt()] = value;
      }
      return true;
    }
  }
  return false;
}

int32_t MemOSTOOC::ReadParams(const rapidjson::Value& params) {
  obj_num = ReadMemParamPlain(params, "obj_num");
  roi_w_base = ReadMemParamPlain(params, "roi_w_base");
  roi_h_base = ReadMemParamPlain(params, "roi_h_base");
  if (!ReadClassList(params, "mask_foreground_type", 1)) {
    OX_LOGE("[%s] Invalid mask_foreground_type!\n", "ReadParams");
    return kBadClassList;
  }
  // Read after the foreground list, so a class named in both ends as background: foreground [1, 2]
  // with background 2 leaves 1 as 1 and 2 as 0.
  if (!ReadClassList(params, "mask_background_type", 0)) {
    OX_LOGE("[%s] Invalid mask_background_type!\n", "ReadParams");
    return kBadClassList;
  }
  return 0;
}

int32_t MemOSTOOC::GetResultFromItem(const item_alg_t& entry, void* record) {
  auto* od = static_cast<qvpipe_output_od_t*>(record);
  if (od == nullptr) return -1;
  if (entry.os_result == nullptr || entry.item == nullptr) return 0;
  std::vector<MaskBox> boxes;
  // The limit passed here covers this entry alone, while the check in the loop covers the whole
  // record. With obj_num 10 and 7 objects already stored, 5 new boxes give 3 more objects and one
  // error line.
  const int32_t result = GetBoxesFromMask(entry, obj_num, &boxes);
  for (const MaskBox& box : boxes) {
    // Work records of one output share the record's objects.
    if (od->num >= obj_num) {
      OX_LOGE("rect num is over than max %d !!!\n", obj_num);
      break;
    }
    qvpipe_od_object_t& object = od->objects[od->num];
    object.rect.left = box.left;
    object.rect.top = box.top;
    object.rect.right = box.right;
    object.rect.bottom = box.bottom;
    object.coarse_type = 0;
    object.sub_type = 0;
    object.confidence = 1.0f;
    object.point_num = 0;
    ++od->num;
  }
  return result;
}

int32_t MemOSTOOC::SearchContours(void* handle, void* matrix, void* buffer,
                                  const qvivs_alg_utils_find_contours_param_tag& param,
                                  qvivs_alg_utils_find_contours_result_tag* result) {
  return QVIVS_ALG_Utils_FindContours(handle, matrix, buffer, &param, result);
}

// An empty or unsupported mask gives 0 and no boxes, a scratch that cannot be made gives -1, and
// otherwise the search's own code is returned.
int32_t MemOSTOOC::GetBoxesFromMask(const item_alg_t& entry, int32_t capacity,
                                    std::vector<MaskBox>* boxes) {
  const item_os_out_t& mask = *entry.os_result;
  const int32_t mask_w = mask.width;
  const int32_t mask_h = mask.height;
  if (mask_w <= 0 || mask_h <= 0 || mask.data == nullptr) return 0;
  // 8-bit rows of at least the width are copied row by row; others do not
  // fit the class buffer.
  if (mask.bits != 8 || mask.stride < mask_w) {
    OX_LOGE("[%s] Unsupported mask: width %d, stride %d, bits %d\n", "GetBoxesFromMask", mask_w,
            mask.stride, mask.bits);
    return 0;
  }
  if (!PrepareScratch(mask_w, mask_h)) return -1;
  // Classes outside both lists are background.
  uint8_t lookup[256];
  uint8_t foreground[256];
  int32_t foreground_count = 0;
  // Builds both forms ForegroundRow needs: the table over all byte values and the short list of
  // foreground values. Foreground classes 1 and 3 give a count of 2 and the sixteen-byte path;
  // five classes leave every pixel to the table.
  for (int32_t value = 0; value < 256; ++value) {
    const auto found = class_map.find(value);
    lookup[value] = static_cast<uint8_t>(found != class_map.end() ? found->second : 0);
    if (lookup[value] != 0) foreground[foreground_count++] = static_cast<uint8_t>(value);
  }
  qvop_matrix_t matrix = QVOP_Image_GetMatrix(scratch_.image, 0);
  QVOP_Matrix_Write(matrix);
  auto* plane = static_cast<uint8_t*>(scratch_.picture.buffer_addr1.addr1);
  const size_t plane_stride = static_cast<size_t>(scratch_.picture.image_info.stride);
  for (int32_t y = 0; y < mask_h; ++y) {
    // Mask and plane have their own row strides, so each row's start is computed separately for
    // the two.
    const uint8_t* from = mask.data.get() + static_cast<size_t>(y) * mask.stride;
    uint8_t* to = plane + static_cast<size_t>(y) * plane_stride;
    ForegroundRow(from, to, mask_w, lookup, foreground, foreground_count);
  }

  qvivs_alg_utils_find_contours_param_tag param;
  std::memset(&param, 0, sizeof(param));
  param.mode = QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL;
  param.method = QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_L1;
  qvivs_alg_utils_find_contours_result_tag found;
  std::memset(&found, 0, sizeof(found));
  const int32_t code = SearchContours(scratch_.handle, matrix, scratch_.buffer, param, &found);
  if (code < 0 || found.contours == nullptr) return code;

  const int32_t pic_w = entry.item->image.image_info.width;
  const int32_t pic_h = entry.item->image.image_info.height;
  for (int32_t c = 0; c < found.contour_num; ++c) {
    const qvivs_alg_utils_contour_t& contour = found.contours[c];
    // The bounds start inside out, at the far edge for the minimum and at 0 for the maximum, so
    // that the contour's points pull them into place.
    int32_t left = pic_w - 1;
    int32_t top = pic_h - 1;
    int32_t right = 0;
    int32_t bottom = 0;
    for (int32_t p = 0; p < contour.point_num; ++p) {
      // Points lie flat as x, y pairs: point p is at 2 * p and 2 * p + 1.
      const int32_t x = ScaleCoordinate(contour.points[2 * p], pic_w, mask_w);
      const int32_t y = ScaleCoordinate(contour.points[2 * p + 1], pic_h, mask_h);
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
    if (static_cast<int32_t>(boxes->size()) >= capacity) {
      OX_LOGE("rect num is over than max %d !!!\n", capacity);
      return code;
    }
    // Done after scaling, because the base sizes are in picture pixels, not mask pixels. A base of
    // 0 leaves the box as it is.
    WidenSpan(roi_w_base, pic_w, &left, &right);
    WidenSpan(roi_h_base, pic_h, &top, &bottom);
    boxes->push_back({static_cast<int16_t>(left), static_cast<int16_t>(top),
                      static_cast<int16_t>(right), static_cast<int16_t>(bottom)});
  }
  // Merging comes after widening, since boxes that were apart as contours can overlap once
  // widened.
  MergeOverlappingBoxes(boxes);
  return code;
}
