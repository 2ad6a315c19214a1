// Thresholding of the algorithm-utility interface: argument checks, then
// the handle's dispatch (the units run the common threshold driver).
#include "algutils/IAlgUtils.h"
#include "algutils/algutils_checks.h"
#include "qvivs_alg_utils_ops_thresh.h"

namespace {

using algutils::CheckSite;
using algutils::MainSite;

// The matrices' validity, types and shapes are the driver's to check.
int32_t CheckThresh(void* handle, void* const* src, uint32_t num, void* const* dst,
                    const qvivs_alg_utils_thresh_param_tag* ctrl) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_Thresh");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  ALGUTILS_CHECK(site, ctrl->mode >= QVIVS_ALG_UTILS_THRESH_MODE_BINARY &&
                           ctrl->mode <= QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI);
  ALGUTILS_CHECK_TEXT(site, algutils::Matrix_Has_Active(src, num) == false,
                      "Matrix_Has_Active((qvop_matrix_t *)src, num) == false");
  ALGUTILS_CHECK_TEXT(site, algutils::Matrix_Has_Active(dst, num) == false,
                      "Matrix_Has_Active((qvop_matrix_t *)dst, num) == false");
  for (uint32_t i = 0; i < num; ++i) {
    const int src_cols = QVOP_Matrix_Cols(src[i]);
    const int dst_cols = QVOP_Matrix_Cols(dst[i]);
    const int src_rols = QVOP_Matrix_Rows(src[i]);
    const int dst_rols = QVOP_Matrix_Rows(dst[i]);
    ALGUTILS_CHECK(site, src_cols == dst_cols);
    ALGUTILS_CHECK(site, src_rols == dst_rols);
  }
  // Element by element, so a destination may be its own source.
  ALGUTILS_CHECK_TEXT(
      site,
      !algutils::ItemsOverlap(algutils::Matrices(src, num), algutils::Matrices(dst, num),
                              algutils::InPlace::kSameElements),
      "Matrix_Overlap(src[i], dst[i]) == false");
  return 0;
}

}  // namespace

extern "C" int QVIVS_ALG_Utils_Thresh(void* handle, void* const* src, uint32_t num, void** dst,
                                      const qvivs_alg_utils_thresh_param_tag* ctrl) {
  const int32_t checked = CheckThresh(handle, src, num, dst, ctrl);
  if (checked != 0) return checked;
  // The kernels take the lists first, then the count.
  return algutils::HandleOf(handle).img_thresh_base(src, dst, num, ctrl);
}
