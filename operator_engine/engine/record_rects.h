// The image calls' rectangle and the result records' rectangle hold the
// same four 16-bit corners under different names: the one copy between
// them.
#pragma once

#include "qvivs_pic_img.h"
#include "records/qvpipe_output_records.h"

inline qvpipe_rect_s16_t RecordRectOf(const qvivs_image_rect_t& from) {
  qvpipe_rect_s16_t to;
  to.left = from.ul.x;
  to.top = from.ul.y;
  to.right = from.lr.x;
  to.bottom = from.lr.y;
  return to;
}

inline qvivs_image_rect_t ImageRectOf(const qvpipe_rect_s16_t& from) {
  qvivs_image_rect_t to;
  to.ul.x = from.left;
  to.ul.y = from.top;
  to.lr.x = from.right;
  to.lr.y = from.bottom;
  return to;
}
