// The proposal handle of QVIVS_ALG_Proposal_Create, as the Proposal kernels
// read it: the copied parameters and the matrices made once at creation.
#pragma once

#include <stdint.h>

#include "qvop_matrix.h"

namespace algutils {

struct ProposalHandle {
  uint32_t ratio_size;
  uint32_t scale_size;
  uint32_t feat_stride;
  uint32_t base_size;
  uint32_t min_size;
  uint32_t pre_nms_topn;
  uint32_t post_nms_topn;
  float nms_thresh;
  uint32_t only_positive;
  qvop_matrix_t ratios;      // 1-D ratio_size, 32F
  qvop_matrix_t scales;      // 1-D scale_size, 32F
  qvop_matrix_t anchors;     // ratio_size x scale_size rows of (x1, y1, x2, y2), 32F
  qvop_matrix_t keep_index;  // 1-D post_nms_topn, 32S: kernel work space
  qvop_matrix_t proposals;   // w x h x anchors rows of 5, 32F: kernel work space
  uint32_t mem_size;         // bytes of the five matrices
};

// The base anchors of `base_size`, all centred on ((base_size - 1) / 2):
// row r * scale_size + s for ratio r and scale s, four floats each. One
// fused multiply-add per product-plus-sum.
void ProposalBaseAnchors(uint32_t base_size, const float* ratios, uint32_t ratio_size,
                         const float* scales, uint32_t scale_size, float* anchors);

}  // namespace algutils
