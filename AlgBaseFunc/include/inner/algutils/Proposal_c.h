// The plain unit's region proposals, bound for every unit. Uses the unit's
// scratch buffer and the proposal handle's work matrices, so calls on one
// unit or one proposal handle must not overlap.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// For each image of `bottom_score` (active length of dimension 0): places
// the handle's anchors on every cell, moves them by the deltas, clips them
// to the image of `bottom_im_info`, zeroes the scores of boxes under the
// minimum size, orders the best `pre_nms_topn` by score (equal scores in
// any order), suppresses overlaps above `nms_thresh` and writes at most
// `post_nms_topn` region rows (image, x1, y1, x2, y2) to `top_roi` and
// their scores to `top_score` (when given); the active ranges of both
// become the rows written. -1 with an Error line, nothing written, when an
// output cannot hold images x post_nms_topn rows or the work matrix cannot
// hold every candidate; -1 when the scratch buffer cannot be had.
int32_t Proposal_c(IAlgUtils& self, void* proposal_handle, void* bottom_score, void* bottom_anchor,
                   void* bottom_im_info, void* top_roi, void* top_score, void* anchors,
                   void* keep_index, void* proposals);

// Orders rows of five floats (score last) by descending score far enough
// that the first min(limit, count) rows are the best in order. Quick sort
// with the first element as pivot (the median of three moved there), the
// smaller needed part handled by recursion and the larger by the loop, so
// depth stays logarithmic whatever the scores.
void ProposalPartialSort(float* rows, int32_t count, int32_t limit);

}  // namespace algutils
