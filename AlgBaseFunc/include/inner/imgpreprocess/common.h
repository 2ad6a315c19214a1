// Record checks and sub-pictures shared by the image operations. Messages go
// to the "alg_basefunc" log. Any thread.
#pragma once

#include "qvivs_pic_img.h"

// Whether the plane addresses the record's colour space needs are present
// among addr1..addr3 (codes without planes pass).
bool check_buffer_addr(const qvivs_pic_img_t* image, const void* addr1, const void* addr2,
                       const void* addr3);

// Checks a source and destination record, in order: -2 null record, -3
// unsupported colour space, -4 sizes or evenness, -5 origin, stride or
// chroma stride, -2 missing plane addresses; 0 when both pass.
int image_valid_check(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst);

// The sub-picture of `rect` (or of the record's own region when null), with
// 4:2:0 and 4:2:2 corners rounded down to even and both address sets moved
// to its origin. 0, or -1 for a null record or output.
int convert_to_unified_image(const qvivs_pic_img_t* image, const qvivs_image_rect_t* rect,
                             qvivs_pic_img_t* out);
