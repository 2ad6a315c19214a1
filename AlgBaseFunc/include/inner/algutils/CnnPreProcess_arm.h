// The NEON unit's network-input preparation: the plain unit's flow (crop,
// placement, fill, working tensors, normalisation), with pictures resized
// and converted by the NEON picture routines. A conversion the NEON routine
// has no kernel for, or fails, is done by the portable routine, and from
// then on the request's later pictures go to the portable routine directly.
// Writes no log. Uses the unit's scratch buffer without a lock.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"

namespace algutils {

// Kernel of CnnPreProcess (trusts the public checks). 0; -1 for a 16F
// destination (nothing written), and for every refusal or failure of the
// plain kernel (CnnPreProc_c.h), whose failed normalisation code is
// returned as it is. Writes ctrl->src_alignment on success only.
int32_t CnnPreProcess_arm(IAlgUtils& self, void* const* src_image, const QVOP_Rect_t* src_rect,
                          uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                          const qvivs_alg_utils_cnnpre_param_tag* ctrl);

// Whether the NEON conversion is tried first for sources of `src_cs` into
// `dst_cs` (QVOP_IVS_COLORSPACE_* codes): the layouts it has kernels for.
bool CnnPreNeonConvertApplies(int32_t src_cs, int32_t dst_cs);

}  // namespace algutils
