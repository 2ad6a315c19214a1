// The picture routines of the NEON and SoC units' kernels (see
// acc_picture_routines.h).
#include "algutils/acc_picture_routines.h"

#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "imgpreprocess/sgm33x/sgm33x_debug.h"

namespace algutils {

AccPictureRoutines& PictureRoutines() {
  static AccPictureRoutines routines = {
      &QVIVS_ImageResize_arm, &QVIVS_ImageConvertExt_arm, &QVIVS_ImageConvertExt_c,
      &QVIVS_ImageCopy_c,     &QVIVS_ImageResize_sgm33x,  &QVIVS_ImageResizeAndConvertExt_sgm33x,
  };
  return routines;
}

}  // namespace algutils
