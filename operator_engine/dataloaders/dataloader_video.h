// The video-clip loader: keeps every fourth picture, scaled to 224 x 224
// planar RGB and normalised, in a running clip of 16 pictures; a full clip
// is handed out as one record with the next kept picture, and the next clip
// starts from the last 8 pictures of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dataloaders/dataloader_base.h"
#include "qvop_image.h"

class DataloaderVIDEO : public DataloaderBASE {
 public:
  static constexpr int32_t kSide = 224;
  static constexpr size_t kPictureValues = 3 * kSide * kSide;
  static constexpr int32_t kClipPictures = 16;
  static constexpr int32_t kSlidePictures = 8;
  static constexpr int32_t kKeepEvery = 4;

  DataloaderVIDEO();
  ~DataloaderVIDEO() override;

  std::vector<item_in_t> Load(const qvpipe::OperatorDataMap& input) override;

  int32_t ClipLength() const { return cur_video_len_; }
  size_t ClipValues() const { return clip.size(); }

  // Appends the normalised bytes of one plane row: (b / 255 - mean) / std
  // of plane `plane` (0 R, 1 G, 2 B), computed in double, stored as float.
  static void AppendNormalised(const uint8_t* row, size_t count, int plane,
                               std::vector<float>* out);

 private:
  void* alg_utils = nullptr;
  qvop_image_t src_image = nullptr;
  qvop_image_t clip_image = nullptr;
  std::vector<float> clip;
  int32_t cur_video_len_ = 0;
};
