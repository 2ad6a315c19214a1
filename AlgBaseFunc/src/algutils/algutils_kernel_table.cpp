// The kernels of the acceleration units, per operation: the plain unit's,
// and the NEON unit's and SoC unit's where their classes have kernels of
// their own (twenty operations for the NEON unit, BilinearResize and
// CnnPreProcess for the SoC unit). A kernel replaces its placeholder here.
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/ArgMax_arm.h"
#include "algutils/ArgMax_c.h"
#include "algutils/Arithmetic_arm.h"
#include "algutils/Arithmetic_c.h"
#include "algutils/CCL_arm.h"
#include "algutils/CCL_c.h"
#include "algutils/CnnPreProc_c.h"
#include "algutils/CnnPreProcess_arm.h"
#include "algutils/Crc32_arm.h"
#include "algutils/Crc32_c.h"
#include "algutils/DataTypeConvert_arm.h"
#include "algutils/DataTypeConvert_c.h"
#include "algutils/DilateErode_arm.h"
#include "algutils/DilateErode_c.h"
#include "algutils/Divp_sgm.h"
#include "algutils/FindContours_c.h"
#include "algutils/Geometry_c.h"
#include "algutils/ImageFlip_arm.h"
#include "algutils/ImageFlip_c.h"
#include "algutils/ImgThresh.h"
#include "algutils/ImgThresh_arm.h"
#include "algutils/ImgWarp_arm.h"
#include "algutils/ImgWarp_c.h"
#include "algutils/Interpolate_arm.h"
#include "algutils/Interpolate_c.h"
#include "algutils/MatrixCvtColor_c.h"
#include "algutils/MatrixMultiply_arm.h"
#include "algutils/MatrixMultiply_c.h"
#include "algutils/MedianBlur_arm.h"
#include "algutils/MedianBlur_c.h"
#include "algutils/MultiClassNms_c.h"
#include "algutils/OneHot_c.h"
#include "algutils/OpticalFlow_c.h"
#include "algutils/PlateGrayEdge_arm.h"
#include "algutils/PlateGrayEdge_c.h"
#include "algutils/Proposal_c.h"
#include "algutils/PyrLK_arm.h"
#include "algutils/ResizeWithCS_c.h"
#include "algutils/RoiAlign_arm.h"
#include "algutils/RoiAlign_c.h"
#include "algutils/Resize_arm.h"
#include "algutils/Shape_c.h"
#include "algutils/TopN_c.h"
#include "algutils/SoftMax_arm.h"
#include "algutils/SoftMax_c.h"
#include "algutils/Transpose_arm.h"
#include "algutils/VLFusionHead_c.h"
#include "algutils/Viterbi_c.h"
#include "algutils/WeightedSum_c.h"
#include "algutils/WordInDict_c.h"
#include "algutils/YoloPostProc_c.h"
#include "algutils/algutils_kernels.h"

namespace algutils {

namespace {

// Builds the table that says which function serves each operation on each kind of acceleration
// unit, and keeps the single shared copy of it. MakeKernelTable fills the table entry by entry,
// and Kernels runs it once, on the first call, then hands out the same table each time. bind_now
// reads such plain, neon and soc entries when it gives the units their functions. Every operation
// listed has a plain kernel, which serves as the fallback for the other columns.
KernelTable MakeKernelTable() {
  // Columns not assigned below keep what default construction gives them, so KernelTable has to
  // initialise its members itself; bind_now goes on to test the chosen kernel against null.
  KernelTable table;
  table.OpticalFlowPyrLK.plain = &OpticalFlowPyrLK_c;
  table.OpticalFlowPyrLK.neon = &AlgUtilsOpticalFlowPyrLK_arm;
  table.DilateErode.plain = &DilateErode_c;
  table.DilateErode.neon = &DilateErode_arm;
  table.Arithmetic.plain = &Arithmetic_c;
  table.Arithmetic.neon = &Arithmetic_arm;
  // Operations with a plain line alone, like this one, leave the neon and soc columns at their
  // defaults. For NEON and SoC units bind_now passes such a column to OwnOrPlain together with the
  // plain kernel.
  table.WeightedSum.plain = &WeightedSum_c;
  table.img_thresh_base.plain = &img_thresh_base_c;
  // Kernel names follow no single pattern, so look up the function of an operation here instead of
  // deriving it from the operation name.
  table.img_thresh_base.neon = &Thresh_arm;
  table.MedianBlur.plain = &MedianBlur_c;
  table.MedianBlur.neon = &MedianBlur_arm;
  table.CCL.plain = &CCL_c;
  table.CCL.neon = &CCL_arm;
  table.ImageFlip.plain = &ImageFlip_c;
  table.ImageFlip.neon = &ImageFlip_arm;
  table.BilinearResize.plain = &BilinearResize_c;
  table.BilinearResize.neon = &AlgUtilsImageResize_arm;
  // The soc column is set just here and for CnnPreProcess. Both operations also carry the SoC flag
  // in kClassTableRows, which is maintained by hand, so a kernel added here does not change the
  // flag there.
  table.BilinearResize.soc = &BilinearResize_sgm;
  table.ResizeWithCS.plain = &ResizeWithCS_c;
  table.MatrixResize.plain = &MatrixResize_c;
  table.MatrixResize.neon = &AlgUtilsMatrixResize_arm;
  table.MatrixCvtColor.plain = &MatrixCvtColor_c;
  table.ConvertCS.plain = &ConvertCS_c;
  table.DataTypeConvert.plain = &DataTypeConvert_c;
  // This kernel is bound to NEON units, although SgmVariantTable lists only the plain unit type
  // for id 39, DataTypeConvert.
  table.DataTypeConvert.neon = &DataTypeConvert_arm;
  table.MatrixMultiply.plain = &MatrixMultiply_c;
  table.MatrixMultiply.neon = &AlgUtilsMatrixMultiply_arm;
  table.WarpAffine.plain = &WarpAffine_c;
  table.WarpAffine.neon = &WarpAffine_arm;
  table.CnnPreProcess.plain = &CnnPreProcess_c;
  table.CnnPreProcess.neon = &CnnPreProcess_arm;
  table.CnnPreProcess.soc = &CnnPreProcess_sgm;
  table.TopN.plain = &TopN_c;
  table.YoloPostProcess.plain = &YoloPostProcess_c;
  table.Approximate_SoftMax.plain = &Approximate_SoftMax_c;
  table.Approximate_SoftMax.neon = &AlgUtilsSoftMax_arm;
  table.RoiAlign.plain = &RoiAlign_c;
  table.RoiAlign.neon = &AlgUtilsRoiAlign_arm;
  table.InterPolate.plain = &InterPolate_c;
  table.InterPolate.neon = &InterPolate_arm;
  // The plain kernel need not end in _c; this column is the one that makes it the fallback.
  table.Transpose.plain = &Transpose_common;
  table.Transpose.neon = &AlgUtilsTranspose_arm;
  table.Multiclass_Nms.plain = &Multiclass_Nms_c;
  table.ArgMax.plain = &ArgMax_c;
  table.ArgMax.neon = &ArgMax_arm;
  table.PlateGrayEdge.plain = &PlateGrayEdge_c;
  table.PlateGrayEdge.neon = &AlgUtilsPlateGrayEdge_arm;
  table.FindContours.plain = &FindContours_c;
  table.MinAreaRect.plain = &MinAreaRect_c;
  table.PerspectiveTransform.plain = &PerspectiveTransform_c;
  table.EstimateTransform.plain = &EstimateTransform_c;
  table.Proposal.plain = &Proposal_c;
  table.CRC32.plain = &CRC32_c;
  table.CRC32.neon = &CRC32_arm;
  table.ImageCopy.plain = &ImageCopy_c;
  table.DictCreateFromInt.plain = &DictCreateFromInt_c;
  table.DictDestroy.plain = &DictDestroy_c;
  table.DictExtendSpecial.plain = &DictExtendSpecial_c;
  table.WordInDict.plain = &WordInDict_c;
  table.OneHot.plain = &OneHot_c;
  table.Viterbi.plain = &Viterbi_c;
  table.VL_Fusion_Head.plain = &VL_Fusion_Head_c;
  return table;
}

}  // namespace

// The reference is writable and shared by all callers, so a change is visible to everyone who
// reads the table later. Units receive function pointers when bind_now runs, so an entry changed
// afterwards does not alter a binding already made.
KernelTable& Kernels() {
  // The language runs this initialisation once even when several threads make the first call
  // together; later writes have no such protection.
  static KernelTable table = MakeKernelTable();
  return table;
}

}  // namespace algutils
