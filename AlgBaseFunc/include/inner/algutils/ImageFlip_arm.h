// The NEON unit's mirroring of 8-bit images: rows reversed in 16-byte
// vector blocks by the three routines below, one per unit size (a byte, a
// chroma pair, a three-byte pixel).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_image.h"

namespace algutils {

// dst[i] = src[n - 1 - i] for n bytes. Any alignment; src and dst must not
// overlap; nothing outside the n bytes of dst is written.
void reverse_bytes_neon(const uint8_t* src, uint8_t* dst, size_t n);

// The same for n two-byte units, each unit's bytes kept in order.
void reverse_pairs_neon(const uint8_t* src, uint8_t* dst, size_t n);

// The same for n three-byte pixels, each pixel's bytes kept in order.
void reverse_pixels3_neon(const uint8_t* src, uint8_t* dst, size_t n);

// Copies each source (its region with ctrl->src_roi) into its destination
// (region with ctrl->dst_roi), rows mirrored with vertical_flip and columns
// with horizontal_flip: Y, YUV420SP, YUV420SP_VU (chroma pairs kept whole,
// half the rows), RGB, BGR (three-byte pixels), RGBP, BGRP (three planes).
// Every pair is described before any is written: -2 for a list with a
// pair of another colour space, or the description's failure code when a
// picture cannot be described, nothing written either way; else 0. Source
// and destination must not overlap. `self` is not used; no state.
int32_t ImageFlip_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                      const qvivs_alg_utils_image_flip_param_tag* ctrl);

}  // namespace algutils
