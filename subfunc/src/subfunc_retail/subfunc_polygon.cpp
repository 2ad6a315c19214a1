/*
 * Turns a frame's segmentation mask into polygons in picture coordinates. Process copies the mask
 * into a packed matrix, erodes, dilates and median-filters it, searches the outer contours and has
 * ApproxPolygonToCount thin each one until it fits the point arrays that AllocOutputMem set aside.
 * ReadConfig changes only kernel sizes, while SetCreateParams makes the utility handle and contour
 * buffer that Process needs, so it has to succeed before the first frame. Those two live until the
 * destructor; the work matrices live for one frame.
 */
#include "subfunc_retail/subfunc_polygon.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alg_params.h"
#include "ocr_func.h"
#include "ocr_func_log.h"
#include "polygon_utils.h"
#include "qv_json_reader.h"
#include "qvivs_alg_utils.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"
#include "stream_lookup.h"

namespace subfunc_retail {

namespace {

// The first distance tried by ApproxPolygonToCount, which raises it only for contours that still
// have too many points.
constexpr float kStartTolerance = 2.0f;
constexpr int kMaxMorphKernel = 15;
constexpr int kWorkMatrices = 4;

// The work matrices of one frame, destroyed with it.
struct WorkMatrices {
  // Null entries mark matrices not created yet, so the destructor copes with an early return
  // halfway through the creation loop.
  qvop_matrix_t m[kWorkMatrices] = {};
  ~WorkMatrices() {
    for (qvop_matrix_t matrix : m) {
      if (matrix != nullptr) QVOP_Matrix_Destroy(matrix);
    }
  }
};

}  // namespace

// Sets the default kernel sides, 5 for erosion and 3 for dilation and blur, which stay in force
// where the configuration gives no value.
SubfuncPolygon::SubfuncPolygon() {
  erode_prm_.kernel_x = erode_prm_.kernel_y = 5;
  erode_prm_.point_x = erode_prm_.point_y = -1;
  erode_prm_.binary_value = 1;
  dilate_prm_.kernel_x = dilate_prm_.kernel_y = 3;
  dilate_prm_.point_x = dilate_prm_.point_y = -1;
  dilate_prm_.binary_value = 1;
  blur_prm_.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
  blur_prm_.kernel_x = blur_prm_.kernel_y = 3;
  blur_prm_.point_x = blur_prm_.point_y = -1;
  contour_prm_.mode = QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL;
  contour_prm_.method = QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE;
}

SubfuncPolygon::~SubfuncPolygon() {
  if (buffer_cntrs != nullptr) QVOP_Buffer_Destroy(buffer_cntrs);
  if (alg_utils_handle != nullptr) QVIVS_ALG_Utils_Destroy(alg_utils_handle);
}

int SubfuncPolygon::ReadConfig(std::string config) {
  rapidjson::Document document;
  if (!qv_json::ParseText(&document, config.data(), config.size())) {
    OCR_FUNC_LOGE(" parse json %s error\n", config.c_str());
    return kOcrFuncConfigParseError;
  }
  if (!document.IsObject()) return 0;
  const auto params = document.FindMember("alg_params");
  if (params == document.MemberEnd() || !params->value.IsObject()) return 0;
  // Square kernels of the sides the operations take: odd, 1 to their
  // largest.
  TakeAlgParamInt(params->value, "erode_kernal_size", 1, kMaxMorphKernel, &erode_prm_.kernel_x, 2);
  TakeAlgParamInt(params->value, "dilate_kernal_size", 1, kMaxMorphKernel, &dilate_prm_.kernel_x,
                  2);
  TakeAlgParamInt(params->value, "blur_kernal_size", 1, QVIVS_ALG_UTILS_MEDIANBLUR_MAX_KERNEL,
                  &blur_prm_.kernel_x, 2);
  // The settings give one side per filter, so the other is copied afterwards; this also holds when
  // a value was absent and kernel_x kept its earlier size.
  erode_prm_.kernel_y = erode_prm_.kernel_x;
  dilate_prm_.kernel_y = dilate_prm_.kernel_x;
  blur_prm_.kernel_y = blur_prm_.kernel_x;
  return 0;
}

int SubfuncPolygon::SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) {
  qvivs_alg_utils_create_param_tag alg_prm;
  // Zeroed first so that fields not set below, such as platform_config without a base record, are
  // null or 0.
  std::memset(&alg_prm, 0, sizeof(alg_prm));
  if (create_params != nullptr && create_params->base != nullptr) {
    alg_prm.platform_config = create_params->base->platform_config_ptr;
  }
  alg_prm.name = "polygon";
  int ret = QVIVS_ALG_Utils_Create(&this->alg_utils_handle, &alg_prm);
  if (ret < 0) {
    OCR_FUNC_LOGE("%s return error! code:%d\n",
                  "QVIVS_ALG_Utils_Create(&this->alg_utils_handle, &alg_prm)", ret);
    return ret;
  }
  ret = QVOP_Buffer_Create(&this->buffer_cntrs, 32 * 1024, NULL, NULL, 0);
  if (ret < 0) {
    OCR_FUNC_LOGE("%s return error! code:%d\n",
                  "QVOP_Buffer_Create(&this->buffer_cntrs, 32 * 1024, NULL, NULL, 0)", ret);
    return ret;
  }
  return 0;
}

void* SubfuncPolygon::AllocOutputMem() {
  auto* record =
      static_cast<qvpipe_output_func_ocr_t*>(std::calloc(1, sizeof(qvpipe_output_func_ocr_t)));
  if (record == nullptr) return nullptr;
  record->service_type = kResultKind;
  record->objects = static_cast<qvpipe_func_ocr_object_t*>(
      std::calloc(kMaxObjects, sizeof(qvpipe_func_ocr_object_t)));
  if (record->objects == nullptr) {
    // calloc left the unset pointers null and free ignores null, so a half-built record can go
    // through the normal release.
    ReleaseOutputMem(record);
    return nullptr;
  }
  for (int i = 0; i < kMaxObjects; ++i) {
    auto* points =
        static_cast<qvpipe_point_s16_t*>(std::calloc(kMaxPoints, sizeof(qvpipe_point_s16_t)));
    if (points == nullptr) {
      ReleaseOutputMem(record);
      return nullptr;
    }
    record->objects[i].points = points;
  }
  return record;
}

int SubfuncPolygon::ReleaseOutputMem(void* record) {
  if (record == nullptr) return 0;
  auto* output = static_cast<qvpipe_output_func_ocr_t*>(record);
  if (output->objects != nullptr) {
    // Walks the full capacity, not obj_num, because each slot owns a point array whatever the last
    // frame reported.
    for (int i = 0; i < kMaxObjects; ++i) std::free(output->objects[i].points);
  }
  std::free(output->objects);
  std::free(output);
  return 0;
}

int SubfuncPolygon::Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) {
  // Without the handles (a creation block without a platform record) no
  // filter or contour search runs: the frame is refused, not answered empty.
  if (alg_utils_handle == nullptr || buffer_cntrs == nullptr) {
    OCR_FUNC_LOGE("polygon utility handle not created, frame refused\n");
    return -1;
  }
  // One mask and one picture make a frame's polygons: several are refused.
  void* os_record = nullptr;
  void* picture_record = nullptr;
  void* out_record = nullptr;
  // The kind check comes first because the two input lookups ignore streams of other kinds;
  // without it an unexpected stream would pass unnoticed.
  if (!OnlyStreamsOfKinds(input, {"os_out", "frame"}) ||
      !FindSingleStream(input, "os_out", OtherKinds::kIgnored, &os_record) ||
      !FindSingleStream(input, "frame", OtherKinds::kIgnored, &picture_record) ||
      !FindSingleStream(output, "func_out", OtherKinds::kRefused, &out_record)) {
    return -2;
  }
  const auto* os = static_cast<const qvpipe_output_os_t*>(os_record);
  const auto* picture = static_cast<const qvvis_pic_v2_t*>(picture_record);
  auto* out = static_cast<qvpipe_output_func_ocr_t*>(out_record);
  if (os == nullptr || picture == nullptr || out == nullptr) {
    OCR_FUNC_LOGE("frame without %s record!\n", os == nullptr        ? "os_out"
                                                : picture == nullptr ? "frame"
                                                                     : "func_out");
    return -2;
  }
  const qvpipe_seg_mask_t* mask = os->mask;
  // A stride of 0 means rows without padding; any other stride must cover the row, or the copy
  // below would read across row boundaries.
  if (mask == nullptr || mask->data == nullptr || mask->width < 1 || mask->height < 1 ||
      (mask->stride != 0 && mask->stride < mask->width)) {
    OCR_FUNC_LOGE("segment mask not usable!\n");
    return -2;
  }
  const int32_t w = mask->width;
  const int32_t h = mask->height;
  const int32_t stride = mask->stride == 0 ? w : mask->stride;

  WorkMatrices work;
  for (qvop_matrix_t& matrix : work.m) {
    if (QVOP_Matrix_Create(&matrix, h, w, 0, QVOP_MATRIX_8UC1, nullptr, nullptr, 0) != 0) {
      OCR_FUNC_LOGE("%s return error! code:%d\n", "QVOP_Matrix_Create", -1);
      return -2;
    }
  }
  QVOP_Matrix_Write(work.m[0]);
  auto* copy = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(work.m[0], nullptr));
  if (copy == nullptr) {
    OCR_FUNC_LOGE("%s return error! code:%d\n", "QVOP_Matrix_Ptr2", -1);
    return -2;
  }
  // Rows are copied one by one to drop the padding: with w 5 and stride 8, row 2 is read from byte
  // 16 and written to byte 10.
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(copy + static_cast<size_t>(y) * static_cast<size_t>(w),
                mask->data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                static_cast<size_t>(w));
  }
  // Each filter reads the matrix the one before it wrote, from 0 through to 3, so changing their
  // order means changing the indices too.
  QVIVS_ALG_Utils_Erode(alg_utils_handle, &work.m[0], 1, &work.m[1], &erode_prm_);
  QVIVS_ALG_Utils_Dilate(alg_utils_handle, &work.m[1], 1, &work.m[2], &dilate_prm_);
  QVIVS_ALG_Utils_MedianBlur(alg_utils_handle, &work.m[2], 1, &work.m[3], &blur_prm_);

  qvivs_alg_utils_find_contours_result_tag found;
  std::memset(&found, 0, sizeof(found));
  if (QVIVS_ALG_Utils_FindContours(alg_utils_handle, work.m[3], buffer_cntrs, &contour_prm_,
                                   &found) != 0 ||
      found.contours == nullptr || found.contour_num < 0) {
    // A failed search is treated as a frame without contours: Process still returns 0, with an
    // empty result.
    found.contour_num = 0;
  }
  int32_t count = found.contour_num;
  if (count > kMaxObjects) {
    OCR_FUNC_LOGW("contour num %d > max object num %d, the rest is dropped\n", count, kMaxObjects);
    count = kMaxObjects;
  }
  for (int32_t k = 0; k < count; ++k) {
    const qvivs_alg_utils_contour_t& contour = found.contours[k];
    const std::vector<ContourPoint> reduced =
        ApproxPolygonToCount(reinterpret_cast<const ContourPoint*>(contour.points),
                             contour.point_num, kMaxPoints, kStartTolerance);
    qvpipe_func_ocr_object_t& object = out->objects[k];
    // A contour of one point comes back as two equal ones, and a longer one keeps at least its two
    // ends; the cap keeps the writes inside the slot's array.
    const size_t n = std::min<size_t>(reduced.size(), kMaxPoints);
    object.point_num = static_cast<int32_t>(n);
    // Starts inverted so that points at 0 or above pull it into shape; with no points the
    // rectangle stays 32767, 32767, 0, 0.
    int16_t left = 32767, top = 32767, right = 0, bottom = 0;
    for (size_t j = 0; j < n; ++j) {
      // Multiplies before dividing to keep precision, in 64 bits so the product has room: x 100 in
      // a 512 wide mask on a 1920 wide picture gives 192000 / 512 = 375.
      const auto x = static_cast<int16_t>(static_cast<int64_t>(picture->width) * reduced[j].x / w);
      const auto y = static_cast<int16_t>(static_cast<int64_t>(picture->height) * reduced[j].y / h);
      object.points[j] = {x, y};
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
    object.rect = {left, top, right, bottom};
  }
  out->obj_num = count;
  return 0;
}

}  // namespace subfunc_retail
