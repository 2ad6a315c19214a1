// The quirc scan: a grey working image through the QR Code locator.
#pragma once

#include "platform_sim/quirc.h"
#include "qvivs_pic_img.h"

// Hands the first plane (width x height, rows at the image's stride) to the
// locator and decodes the first code it finds into `data`. Returns 1 when
// that decode succeeds (data->payload then holds the NUL-terminated text),
// else 0: no code, a decode error, a missing plane or locator, or a stride
// below the width.
int QuircScan(quirc* locator, const qvivs_pic_img_t* image, quirc_data* data);
