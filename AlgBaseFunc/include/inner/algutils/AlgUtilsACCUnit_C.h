// The plain unit's own kernels (image resize, copy and colour conversion
// through the picture routines; tensor transposition; matrix resize) and
// the scratch areas that kernels of every unit use. Kernels take the unit
// they run on and assume the public checks passed; they return 0 when every
// pair is done. A unit is used by one thread at a time.
#pragma once

#include <stdint.h>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/IAlgUtils.h"

namespace algutils {

// Declares CPU read access on every plane of `src` and write access on every
// plane of `dst`, in plane order; a plane whose declaration fails ends that
// image's declarations.
void DeclareImageAccess(void* src, void* dst);

// Resizes each source image (its region with src_roi) into its destination
// (region with dst_roi) by the layout of the source's colour space. -1 for a
// region wider or higher than its image; the description's or the resize's
// failure otherwise.
int32_t BilinearResize_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                         int32_t src_roi, int32_t dst_roi);

// Copies each source image's region into its destination's region; the
// copy's failure is returned.
int32_t ImageCopy_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst);

// Converts each source image (region with src_roi) into its destination's
// colour space with the csc mode; the conversion's failure is returned.
int32_t ConvertCS_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst, int32_t src_roi,
                    int32_t dst_roi, int32_t csc_mode);

// Permutes the axes of 4-D tensors of 32-bit elements over the sources'
// active lengths: destination dimension j takes source dimension axis[j].
// -1 for another dimension count, an active range not starting at 0 or a
// destination too small.
int32_t Transpose_common(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                         const uint32_t* axis);

// Whether Transpose_common permutes the pair: 4-D, active ranges from 0
// within the sizes, a permutation, a destination large enough, both first
// elements at hand. Logs and writes nothing.
bool TransposePairServable(void* src, void* dst, const uint32_t* axis);

// Resizes 8-bit matrices of 1 to 3 channels plane by plane (2-D, or the
// planes of 3-D and 4-D matrices): method 1 nearest, otherwise bilinear.
// -1 for other dimension counts, unequal plane counts, or a pair without
// row steps.
int32_t MatrixResize_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst, int32_t method);

// Makes the unit's scratch buffer hold at least `size` bytes rounded up to
// 4096 (reused with that active range when large enough, else re-created
// with the platform's memory handle; never shrunk). 0, or the creation's
// failure with no scratch buffer left.
int32_t update_qvop_buffer(AlgUtilsACCUnit& unit, uint32_t size);

// The unit's scratch buffer as `bytes` of working memory whose earlier
// contents are not needed (kept between calls); null when it cannot be had.
void* scratch_work(AlgUtilsACCUnit& unit, uint64_t bytes);
// The same as `words` 32-bit words, 16-byte aligned.
int32_t* scratch_words(AlgUtilsACCUnit& unit, uint64_t words);

// Makes the unit's host scratch area hold at least `size` bytes rounded up
// to 4096 and returns its start: unchanged contents when large enough, else
// a new all-zero area (the address may change). Never shrinks.
uint8_t* update_host_buffer(AlgUtilsACCUnit& unit, uint32_t size);

}  // namespace algutils
