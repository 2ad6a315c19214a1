// The picture routines that the NEON and SoC units' kernels move pictures
// with (the NEON image path, the portable routines and the chip image
// path), reached through one table so that a test can watch a call or make
// one fail.
// The table is written only by tests (ScopedPictureRoutines), never while
// kernels run on other threads.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"
#include "qvop_nnx_platform_config.h"

namespace algutils {

struct AccPictureRoutines {
  // Resizes picture i of `src` into picture i of `dst` within one layout;
  // 0, or -1 at the first failure.
  int (*neon_resize)(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                     const qvop_nnx_platform_config_t* platform);
  // Converts between layouts (equal sizes); null rectangles: whole
  // pictures. 0, or negative for a pair it has no kernel for.
  int (*neon_convert)(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                      const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                      qvivs_image_ext_param_t record);
  // The portable conversion and copy; 0 on success.
  int (*portable_convert)(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                          const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects, int num,
                          qvivs_image_ext_param_t record);
  int (*portable_copy)(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num);
  // The chip path's resize of whole pictures, and its crop, resize and
  // conversion into whole destination pictures (rectangles of the sources
  // given; `record` the conversion record); every picture is processed, in
  // batches of 32. 0, or the first failing picture's result.
  int (*soc_resize)(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                    const qvop_nnx_platform_config_t* platform);
  int (*soc_resize_convert)(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                            const qvivs_pic_img_t* dst, int num, qvivs_image_ext_param_t record,
                            const qvop_nnx_platform_config_t* platform);
};

// The table in use.
AccPictureRoutines& PictureRoutines();

// Replaces the table for the life of the object (tests).
class ScopedPictureRoutines {
 public:
  explicit ScopedPictureRoutines(const AccPictureRoutines& routines) : saved_(PictureRoutines()) {
    PictureRoutines() = routines;
  }
  ~ScopedPictureRoutines() { PictureRoutines() = saved_; }
  ScopedPictureRoutines(const ScopedPictureRoutines&) = delete;
  ScopedPictureRoutines& operator=(const ScopedPictureRoutines&) = delete;

 private:
  AccPictureRoutines saved_;
};

}  // namespace algutils
