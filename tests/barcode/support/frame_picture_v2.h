// A kit frame as the graph's picture record, over the frame's planes.
#pragma once

#include <cstring>

#include "code_image_kit.h"
#include "records/qvvis_pic_v2.h"

namespace barcode_kit {

// Fills a zeroed record field by field from the frame's image, so fields not set here stay 0. The
// three plane addresses are copied, not the pixels, so the frame must outlive every use of the
// picture it gives.
inline qvvis_pic_v2_t PictureV2Of(Frame& frame) {
  qvvis_pic_v2_t picture;
  std::memset(&picture, 0, sizeof(picture));
  const qvivs_pic_img_t img = frame.Picture();
  picture.width = img.image_info.width;
  picture.height = img.image_info.height;
  picture.stride = img.image_info.stride;
  picture.word3 = img.image_info.channels;
  picture.color_space = img.image_info.color_space;
  picture.uv_stride = img.image_info.uv_stride;
  picture.buffer_addr1.addr1 = img.buffer_addr1.addr1;
  picture.buffer_addr1.addr2 = img.buffer_addr1.addr2;
  picture.buffer_addr1.addr3 = img.buffer_addr1.addr3;
  picture.size = QVVIS_PIC_V2_SIZE;
  return picture;
}

}  // namespace barcode_kit
