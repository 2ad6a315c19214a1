// What the preparation sources share.
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"

namespace barcode_image_prep {

constexpr const char* kLogModule = "OCR_barcode";

// set_image_memory, printing "set_image_memory Failed! iRet = %#x\n" when it
// fails; its result.
int32_t BindOrPrint(qvivs_pic_img_t* image);

}  // namespace barcode_image_prep
