// Region proposal: the handle with its base anchors and work matrices, and
// the processing call that hands the work to the Proposal operation.
#include "algutils/Proposal_common.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_checks.h"
#include "algutils/algutils_dispatch.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace algutils {

namespace proposal_common {

// Builds the reusable state of a region proposal step and forwards each processing call to the
// dispatched operation. Create checks the parameters, copies them into a zeroed handle, allocates
// the matrices, computes the base anchors once and binds the operation on the platform. Process
// then passes the caller's matrices on together with the handle's anchors, keep_index and
// proposals, so calls on one handle share those three. Destroy ends the handle's life and frees
// the matrices with it.
constexpr const char* kCreate = "QVIVS_ALG_Proposal_Create";

// Bytes of a matrix's data: step of dimension 0 times its size.
uint32_t DataBytes(qvop_matrix_t m) {
  return static_cast<uint32_t>(QVOP_Matrix_Stepi(m, 0)) *
         static_cast<uint32_t>(QVOP_Matrix_Size(m, 0));
}

// A dense matrix owned by the handle; its bytes join the memory size.
bool Make(qvop_matrix_t* m, std::initializer_list<int> sizes, int type, uint32_t* mem_size) {
  // On failure the pointer is set to null, because Release destroys whatever is not null.
  const int* s = sizes.begin();
  if (QVOP_Matrix_Create2(m, static_cast<int>(sizes.size()), s, nullptr, type, nullptr, nullptr,
                          0) != 0 ||
      *m == nullptr) {
    *m = nullptr;
    return false;
  }
  *mem_size += DataBytes(*m);
  return true;
}

// The matrix must already hold at least `count` 32-bit floats; nothing here compares the two
// sizes.
bool Fill(qvop_matrix_t m, const float* values, uint32_t count) {
  QVOP_Matrix_Write(m);
  void* data = QVOP_Matrix_Ptr2(m, nullptr);
  if (data == nullptr) return false;
  memcpy(data, values, count * sizeof(float));
  return true;
}

// Works on a partly built handle too: members that were never made are still null from calloc and
// are skipped.
void Release(ProposalHandle* h) {
  for (qvop_matrix_t m : {h->ratios, h->scales, h->anchors, h->proposals, h->keep_index}) {
    if (m != nullptr) QVOP_Matrix_Destroy(m);
  }
  free(h);
}

int32_t Check(const qvivs_alg_utils_proposal_param_tag& p) {
  const CheckSite site = {__FILE__, kCreate};
  // A zero would wrap the unsigned base_size - 1 in ProposalBaseAnchors.
  ALGUTILS_CHECK_TEXT(site, p.base_size > 0, "proposal_param.base_size > 0");
  ALGUTILS_CHECK_TEXT(site, p.feat_stride > 0, "proposal_param.feat_stride > 0");
  ALGUTILS_CHECK_TEXT(site, p.pre_nms_topn > 0, "proposal_param.pre_nms_topn > 0");
  ALGUTILS_CHECK_TEXT(site, p.post_nms_topn > 0, "proposal_param.post_nms_topn > 0");
  ALGUTILS_CHECK_TEXT(site, p.only_positive == 0 || p.only_positive == 1,
                      "proposal_param.only_positive == 0 || proposal_param.only_positive == 1");
  ALGUTILS_CHECK_TEXT(site, p.ratio_size > 0, "proposal_param.ratio_size > 0");
  ALGUTILS_CHECK_TEXT(site, p.scale_size > 0, "proposal_param.scale_size > 0");
  ALGUTILS_CHECK_TEXT(site, p.bottom_item_w > 0, "proposal_param.bottom_item_w > 0");
  ALGUTILS_CHECK_TEXT(site, p.bottom_item_h > 0, "proposal_param.bottom_item_h > 0");
  return 0;
}

// Row counts of the anchors and proposals matrices; false when they do not
// fit a matrix dimension.
bool Rows(const qvivs_alg_utils_proposal_param_tag& p, int* anchors, int* proposals) {
  // The first factor is widened so the product is formed in 64 bits. With 3 ratios, 3 scales and a
  // 40 x 30 bottom item, a is 9 and all is 10800.
  const uint64_t a = uint64_t{p.ratio_size} * p.scale_size;
  const uint64_t all = a * p.bottom_item_w * p.bottom_item_h;
  // post_nms_topn is tested here as well because Create casts it to int as the size of keep_index.
  if (a > INT32_MAX || all > INT32_MAX || p.post_nms_topn > INT32_MAX) return false;
  *anchors = static_cast<int>(a);
  *proposals = static_cast<int>(all);
  return true;
}

}  // namespace proposal_common

// Writes one row of left, top, right, bottom per ratio and scale pair, with scales varying
// fastest. `anchors` needs room for ratio_size * scale_size * 4 floats without row padding.
void ProposalBaseAnchors(uint32_t base_size, const float* ratios, uint32_t ratio_size,
                         const float* scales, uint32_t scale_size, float* anchors) {
  // Centre of the base cell in inclusive pixel coordinates: 7.5 for a base_size of 16.
  const float ctr = static_cast<float>(base_size - 1) * 0.5f;
  const float area = static_cast<float>(base_size * base_size);
  for (uint32_t i = 0; i < ratio_size; ++i) {
    const float r = ratios[i];
    // Adding 0.5 and truncating rounds to the nearest whole number. For base_size 16 and ratio 2,
    // sqrt(256 / 2) = 11.3 gives ws 11, and hs is then 11 * 2 = 22.
    const float ws = static_cast<float>(static_cast<int>(sqrtf(area / r) + 0.5f));
    const float hs = static_cast<float>(static_cast<int>(fmaf(ws, r, 0.5f)));
    for (uint32_t j = 0; j < scale_size; ++j) {
      // One is taken off because both edges belong to the box. With ws 11, hs 22 and scale 8, W is
      // 87 and H is 175, so the row becomes -36, -80, 51, 95.
      const float W = fmaf(ws, scales[j], -1.0f);
      const float H = fmaf(hs, scales[j], -1.0f);
      float* row = anchors + 4 * (i * scale_size + j);
      row[0] = fmaf(-0.5f, W, ctr);
      row[1] = fmaf(-0.5f, H, ctr);
      row[2] = fmaf(0.5f, W, ctr);
      row[3] = fmaf(0.5f, H, ctr);
    }
  }
}

}  // namespace algutils

// Returns -2 for refused parameters and -1 when a size does not fit or an allocation fails;
// *proposal_handle is written only on success.
int QVIVS_ALG_Proposal_Create(void* handle, void** proposal_handle,
                              qvivs_alg_utils_proposal_param_tag proposal_param) {
  using namespace algutils;
  using namespace algutils::proposal_common;
  const qvivs_alg_utils_proposal_param_tag& p = proposal_param;
  if (Check(p) != 0) return -2;
  // Zeroed memory matters: mem_size is summed up from 0, and Release relies on null for matrices
  // not yet made.
  auto* h = static_cast<ProposalHandle*>(calloc(1, sizeof(ProposalHandle)));
  if (h == nullptr) {
    ALG_LOG_AT("alg_basefunc", ALG_LOG_ERROR, __FILE__, kCreate,
               "ALG_Proposal_Create create handle error!\n");
    return -1;
  }
  h->ratio_size = p.ratio_size;
  h->scale_size = p.scale_size;
  h->feat_stride = p.feat_stride;
  h->base_size = p.base_size;
  h->min_size = p.min_size;
  h->pre_nms_topn = p.pre_nms_topn;
  h->post_nms_topn = p.post_nms_topn;
  h->nms_thresh = p.nms_thresh;
  h->only_positive = p.only_positive;
  int anchor_rows = 0, proposal_rows = 0;
  // The chain stops at the first failure. Rows comes first since its counts size the anchors and
  // proposals matrices.
  const bool made =
      Rows(p, &anchor_rows, &proposal_rows) &&
      Make(&h->ratios, {static_cast<int>(p.ratio_size)}, QVOP_MATRIX_32F, &h->mem_size) &&
      Fill(h->ratios, p.ratio, p.ratio_size) &&
      Make(&h->scales, {static_cast<int>(p.scale_size)}, QVOP_MATRIX_32F, &h->mem_size) &&
      Fill(h->scales, p.scale, p.scale_size) &&
      Make(&h->anchors, {anchor_rows, 4}, QVOP_MATRIX_32F, &h->mem_size) &&
      Make(&h->proposals, {proposal_rows, 5}, QVOP_MATRIX_32F, &h->mem_size);
  float* anchors = nullptr;
  if (made) {
    QVOP_Matrix_Write(h->anchors);
    anchors = static_cast<float*>(QVOP_Matrix_Ptr2(h->anchors, nullptr));
  }
  if (!made || anchors == nullptr ||
      !Make(&h->keep_index, {static_cast<int>(p.post_nms_topn)}, QVOP_MATRIX_32S, &h->mem_size)) {
    ALG_LOG_AT("alg_basefunc", ALG_LOG_ERROR, __FILE__, kCreate, "error!\n");
    Release(h);
    return -1;
  }
  // The base anchors depend only on the parameters, so they are computed once here and reused by
  // each Process call.
  ProposalBaseAnchors(p.base_size, static_cast<const float*>(QVOP_Matrix_Ptr2(h->ratios, nullptr)),
                      p.ratio_size, static_cast<const float*>(QVOP_Matrix_Ptr2(h->scales, nullptr)),
                      p.scale_size, anchors);
  *proposal_handle = h;
  // Processing calls the units' bindings directly.
  static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(handle))->bind(Op::Proposal);
  return 0;
}

// Counts matrix data only, not the handle struct. With 3 ratios, 3 scales, a 40 x 30 bottom item,
// post_nms_topn 300 and unpadded rows: 12 + 12 + 144 + 216000 + 1200 = 217368 bytes. The handle
// must not be null.
uint32_t QVIVS_ALG_Proposal_GetMemSize(void* proposal_handle) {
  return static_cast<algutils::ProposalHandle*>(proposal_handle)->mem_size;
}

// The caller's pointer is dangling afterwards. The platform's binding of the operation is left in
// place.
int QVIVS_ALG_Proposal_Destroy(void* proposal_handle) {
  if (proposal_handle == nullptr) return -2;
  algutils::proposal_common::Release(static_cast<algutils::ProposalHandle*>(proposal_handle));
  return 0;
}

// top_score is not among the checked arguments, so a null one is passed on to the operation as it
// is.
int QVIVS_ALG_Proposal_Process(void* handle, void* proposal_handle, void* bottom_score,
                               void* bottom_anchor, void* bottom_im_info, void* top_roi,
                               void* top_score) {
  using namespace algutils;
  const CheckSite site = {__FILE__, "QVIVS_ALG_Proposal_Process"};
  ALGUTILS_CHECK(site, proposal_handle != NULL);
  ALGUTILS_CHECK(site, bottom_score != NULL);
  ALGUTILS_CHECK(site, bottom_anchor != NULL);
  ALGUTILS_CHECK(site, bottom_im_info != NULL);
  ALGUTILS_CHECK(site, top_roi != NULL);
  auto* h = static_cast<ProposalHandle*>(proposal_handle);
  // The void pointer holds an IAlgUtils, so it is cast back to that type first; the step down to
  // the derived class can then adjust the address if needed.
  auto& platform = static_cast<AlgUtilsPlatform&>(*static_cast<IAlgUtils*>(handle));
  // Binds on demand: a handle on which no proposal handle was made has no
  // binding yet.
  return Dispatch<Op::Proposal>(platform, proposal_handle, bottom_score, bottom_anchor,
                                bottom_im_info, top_roi, top_score, static_cast<void*>(h->anchors),
                                static_cast<void*>(h->keep_index),
                                static_cast<void*>(h->proposals));
}
