/*
 * Builds a running clip of normalised planar floats from selected frames, and emits it as one
 * record when it is full. Load is the whole state machine: it filters on the picture index, slides
 * the clip, hands it out or appends to it, in that order, with clip and cur_video_len_ carrying
 * the state between calls. A length of 0 with a non-empty clip means that a clip has just been
 * handed out. The scaler and target image made in the constructor are reused for each picture
 * appended.
 */
#include "dataloaders/dataloader_video.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "dataloaders/loader_records.h"
#include "engine/operator_class_registry.h"
#include "engine/ox_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"

REGISTER_OPERATOR_CLASS(DataloaderBASE, DataloaderVIDEO);

namespace {

constexpr int32_t kVideoPlatformType = 39;
constexpr int kClipElementType = 0;  // 8-bit elements

// Every byte's normalised value per plane, each computed in double as the
// formula says: the table gives the very floats the formula would.
using NormTable = std::array<std::array<float, 256>, 3>;
// Built on the first call and shared by all loaders; C++ makes the initialisation of a local
// static thread-safe. In plane 0, byte 0 becomes (0 - 0.485) / 0.229, about -2.118, and byte 255
// about 2.249.
const NormTable& NormalisationTable() {
  static const NormTable table = [] {
    const double mean[3] = {0.485, 0.456, 0.406};
    const double stddev[3] = {0.229, 0.224, 0.225};
    NormTable made{};
    for (int c = 0; c < 3; ++c) {
      for (int b = 0; b < 256; ++b) {
        made[c][b] = static_cast<float>((b / 255.0 - mean[c]) / stddev[c]);
      }
    }
    return made;
  }();
  return table;
}

}  // namespace

DataloaderVIDEO::DataloaderVIDEO() {
  qvop_nnx_platform_config_t platform;
  std::memset(&platform, 0, sizeof(platform));
  platform.size = sizeof(platform);
  platform.platform_type = kVideoPlatformType;
  qvivs_alg_utils_create_param_tag create;
  std::memset(&create, 0, sizeof(create));
  create.platform_config = &platform;
  create.name = "video";
  // The create parameters point at a local platform record, so both must stay in scope until this
  // call returns. On failure the handle stays null, and Load then leaves pictures out instead of
  // scaling them.
  if (QVIVS_ALG_Utils_Create(&alg_utils, &create) != 0) alg_utils = nullptr;
  if (alg_utils != nullptr) QVIVS_ALG_Utils_SetAccUnit(alg_utils, "ResizeWithCS", "C");
  if (QVOP_Image_Create(&clip_image, kSide, kSide, QVOP_IVS_COLORSPACE_RGBP, kClipElementType,
                        nullptr, 0, 0) != 0) {
    clip_image = nullptr;
  }
}

DataloaderVIDEO::~DataloaderVIDEO() {
  if (src_image != nullptr) QVOP_Image_Destroy(src_image);
  if (alg_utils != nullptr) QVIVS_ALG_Utils_Destroy(alg_utils);
  if (clip_image != nullptr) QVOP_Image_Destroy(clip_image);
  clip.clear();
}

void DataloaderVIDEO::AppendNormalised(const uint8_t* row, size_t count, int plane,
                                       std::vector<float>* out) {
  // The plane indexes the table unchecked, so it must be 0, 1 or 2.
  const std::array<float, 256>& values = NormalisationTable()[static_cast<size_t>(plane)];
  const size_t old = out->size();
  out->resize(old + count);
  float* to = out->data() + old;
  for (size_t i = 0; i < count; ++i) to[i] = values[row[i]];
}

std::vector<item_in_t> DataloaderVIDEO::Load(const qvpipe::OperatorDataMap& input) {
  std::vector<item_in_t> records;
  const qvvis_pic_v2_t* picture = nullptr;
  for (const auto& entry : input) {
    const std::string stream = StreamNameOfKey(entry.first);
    if (stream == "frame" || stream == "frame_improc") {
      picture = static_cast<const qvvis_pic_v2_t*>(entry.second.get());
    }
  }
  // The picture's index decides everything; without one nothing happens.
  if (picture == nullptr) return records;
  if (picture->index % kKeepEvery != 0) {
    OX_LOGD("[DataloaderVIDEO] skip frame:[%d/%d]\n", kKeepEvery, picture->index);
    return records;
  }
  // The first picture of all finds the clip empty and skips this. After a hand-out the oldest 8
  // pictures go, 8 * 150528 floats, and the other 8 count as the start of the next clip.
  if (cur_video_len_ == 0 && !clip.empty()) {
    clip.erase(clip.begin(), clip.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                clip.size(), kSlidePictures * kPictureValues)));
    cur_video_len_ = kSlidePictures;
    OX_LOGD("[DataloaderVIDEO] slide frame:[%d->%ld], cur_video_len_:%d\n", kSlidePictures,
            static_cast<long>(clip.size()), cur_video_len_);
  }
  // The picture that triggers the hand-out is not added to a clip. If no picture fails, indices 0
  // to 60 fill the first clip, 64 hands it out, 68 slides it and becomes the ninth picture, and
  // 100 hands out the second.
  if (cur_video_len_ >= kClipPictures) {
    cur_video_len_ = 0;
    records.emplace_back();
    // The clip is kept here, because the next kept picture slides it rather than starting from
    // nothing.
    records.back().raw_data = clip;
    OX_LOGD("[DataloaderVIDEO] process success!\n");
    return records;
  }

  // A picture that cannot be scaled would put stale pixels into the clip:
  // it is left out instead.
  item_in_t mapped;
  FillRecordImage(*picture, &mapped);
  if (alg_utils == nullptr || clip_image == nullptr ||
      QVOP_Image_SmartCreate_FromQVivsPicImg(&src_image, &mapped.image, QVOP_SYNC_FLAG_HW_DATA) !=
          0) {
    OX_LOGE("[DataloaderVIDEO] picture %d cannot be read!\n", picture->index);
    return records;
  }
  void* source = src_image;
  void* destination = clip_image;
  if (QVIVS_ALG_Utils_ResizeWithCS(alg_utils, &destination, &source, 1, "default", "default") !=
      0) {
    OX_LOGE("[DataloaderVIDEO] picture %d cannot be scaled!\n", picture->index);
    return records;
  }
  clip.reserve(kClipPictures * kPictureValues);
  const int planes = QVOP_Image_MatrixNumber(clip_image);
  for (int p = 0; p < planes; ++p) {
    qvop_matrix_t matrix = QVOP_Image_GetMatrix(clip_image, p);
    QVOP_Matrix_Read(matrix);
    const auto* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
    const int rows = QVOP_Matrix_Rows(matrix);
    const int cols = QVOP_Matrix_Cols(matrix);
    const int step = QVOP_Matrix_Step(matrix);
    for (int r = 0; base != nullptr && r < rows; ++r) {
      // Rows start step bytes apart but only cols bytes are taken, so row padding stays out of the
      // clip. Planes follow one another whole: all of plane 0, then 1, then 2.
      AppendNormalised(base + static_cast<size_t>(r) * static_cast<size_t>(step),
                       static_cast<size_t>(cols), p, &clip);
    }
  }
  ++cur_video_len_;
  OX_LOGD("[DataloaderVIDEO] process: %d\n", cur_video_len_);
  return records;
}
