// What the preparation sources share.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"

namespace barcode_image_prep {

constexpr const char* kLogModule = "OCR_barcode";

// set_image_memory, printing "set_image_memory Failed! iRet = %#x\n" when it
// fails; its result.
int32_t BindOrPrint(qvivs_pic_img_t* image);

// Whether `image` holds a picture: a plane 0 and a size. A working image
// whose binding failed holds none.
bool HoldsPicture(const qvivs_pic_img_t* image);

// Clears a working image's planes and size: after a failed step nothing
// points into a block that may be gone, and the steps after it refuse it.
void EmptyWorkingImage(qvivs_pic_img_t* image);

// True when `src` holds a picture and there is a `dst` to write; otherwise
// false with `dst` (if any) emptied: the cascades go on after a failed
// step, and a picture left from an earlier variant or frame must not be
// read as this one.
bool HoldsPictureElseEmptyDst(const qvivs_pic_img_t* src, qvivs_pic_img_t* dst);

}  // namespace barcode_image_prep
