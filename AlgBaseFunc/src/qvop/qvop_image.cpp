/*
 * Creates and queries images made of one or more matrix planes, and translates between two colour
 * space numberings. Creation turns the caller's colour space into the internal code and checks
 * that the size divides evenly. Then either SyncImage allocates the planes, once their byte sizes
 * are checked, or LayoutCheck compares the caller's planes with the layout of that code. The image
 * keeps the internal code, and QVOP_Image_ColorSpace translates it back. The remaining functions
 * validate the handle and then work on the SyncImage behind it.
 */
#include "qvop_image.h"

#include <stdio.h>

#include "algutils/SyncImage.h"
#include "qvop/qvop_check.h"

// The file name in this source's logs; undefined at its end.
#define QVOP_FILE "AlgBaseFunc/src/qvop/qvop_image"

namespace {

SyncImage* as_image(qvop_image_t image) { return static_cast<SyncImage*>(image); }
// Casts without a check, so the handles must have been validated before LayoutCheck or the plane
// copy uses them.
SyncMatrix* plane_of(qvop_matrix_t* matrix, int i) { return static_cast<SyncMatrix*>(matrix[i]); }

// Works only where a local `fn` exists, and returns -2 from the calling function.
#define QVOP_IMAGE_VALID(image)                    \
  QVOP_CHECK((image) != nullptr, "image != NULL"); \
  QVOP_CHECK(QVOP_Image_Is_Valid(image) != 0, "QVOP_Image_Is_Valid(image) != 0")

// One check of a plane's geometry, logged as
// "((SyncMatrix *)matrix[i])-><what> == <expected_text>".
bool plane_is(const char* fn, int i, const char* what, int64_t actual, int64_t expected,
              const char* expected_text) {
  if (actual == expected) return true;
  // Built only on a mismatch. For plane 1 it reads, for example, "((SyncMatrix
  // *)matrix[1])->cols() == width / 2"; snprintf cuts a text that would exceed the array.
  char text[160];
  snprintf(text, sizeof(text), "((SyncMatrix *)matrix[%d])->%s == %s", i, what, expected_text);
  QVOP_CHECK_FAILED(QVOP_FILE, fn, text);
  return false;
}

// The plane-layout checks of QVOP_Image_Create; 0 or -2.
class LayoutCheck {
 public:
  // Keeps the caller's pointers without copying the array, so the object must not outlive the call
  // that made it.
  LayoutCheck(const char* fn, qvop_matrix_t* matrix, int n, int w, int h, int t)
      : fn_(fn), matrix_(matrix), n_(n), w_(w), h_(h), t_(t) {}

  // Takes the internal code, not the caller's colour space number. The result -3 is kept apart
  // from -2 so that the caller can treat "no layout known" differently from "planes do not match".
  int run(int c) {
    switch (c) {
      case 0:
      case 1:
        return yuv_planar(c);
      case 3:
        return single(t_, "type");
      case 8:
      case 17:
        return single(QVOP_MATRIX_MAKETYPE(t_, 3), "QVOP_MATRIX_MAKETYPE(type, 3)");
      case 20:
        return single(QVOP_MATRIX_MAKETYPE(t_, 2), "QVOP_MATRIX_MAKETYPE(type, 2)");
      case 13:
      case 180:
        // These two codes require 16U planes whatever type the image was given.
        return single(QVOP_MATRIX_16U, "QVOP_MATRIX_16U");
      case 7:
      case 16:
      case 18:
        return planar_444();
      case 12:
      case 15:
        return semi_planar();
      case 14:
      case 21:
      case 22:
      case 23:
        return four_channel();
      case 27:
        // For 640x480, planes 1 and 2 must each be 160 columns by 240 rows.
        return three_planes(w_ / 4, "width / 4", h_ / 2, "height / 2", w_ / 4, "width / 4", h_ / 2,
                            "height / 2");
      case 28:
        // For 640x480, planes 1 and 2 must each be 160 columns by 480 rows.
        return three_planes(w_ / 4, "width / 4", h_, "height", w_ / 4, "width / 4", h_, "height");
      case 39:
        // Full width with half the rows: 640x480 needs 640x240 for planes 1 and 2.
        return three_planes(w_, "width", h_ / 2, "height / 2", w_, "width", h_ / 2, "height / 2");
      case 188:
        // The two later planes differ: for 640x480, plane 1 is 640x240 and plane 2 is 640x480.
        return three_planes(w_, "width", h_ / 2, "height / 2", w_, "width", h_, "height");
      default:
        return -3;  // no layout
    }
  }

 private:
  // These texts are what the log shows for a wrong plane count, so each must stay in step with the
  // condition passed to count_is.
  static constexpr const char* kK1 = "num_matrix == 1 || num_matrix == 2 || num_matrix == 3";
  static constexpr const char* kK2 = "num_matrix == 1 || num_matrix == 2";
  static constexpr const char* kK3 = "num_matrix == 1 || num_matrix == 3";
  static constexpr const char* kK4 = "num_matrix == 1";
  static constexpr const char* kK5 = "num_matrix == 3";

  SyncMatrix* m(int i) const { return plane_of(matrix_, i); }
  // Widens the height before it is multiplied: 1500000000 * 3 is 4500000000, which 32 bits cannot
  // hold.
  int64_t h64() const { return h_; }

  // Single-plane layouts: the count first, then the plane.
  int single(int type, const char* type_text) const {
    // The count is checked before the plane so that a surplus of planes is reported as such.
    if (count_is(n_ == 1, kK4) != 0) return -2;
    return one_plane(type, type_text);
  }
  int count_is(bool ok, const char* text) const {
    if (ok) return 0;
    QVOP_CHECK_FAILED(QVOP_FILE, fn_, text);
    return -2;
  }
  int fail() const { return -2; }

  // cols, rows, type of one 2-D plane. Expected sizes come in 64 bits: a
  // product of caller values that wrapped in 32 bits could match a small
  // plane and let the image reach far past it.
  int plane(int i, int64_t cols, const char* cols_text, int64_t rows, const char* rows_text,
            int type, const char* type_text) const {
    if (!plane_is(fn_, i, "cols()", m(i)->cols(), cols, cols_text)) return fail();
    if (!plane_is(fn_, i, "rows()", m(i)->rows(), rows, rows_text)) return fail();
    if (!plane_is(fn_, i, "type()", m(i)->type(), type, type_text)) return fail();
    return 0;
  }
  // The first plane of the YUV layouts checks cols, type, rows.
  int luma(int64_t rows, const char* rows_text) const {
    if (!plane_is(fn_, 0, "cols()", m(0)->cols(), w_, "width")) return fail();
    if (!plane_is(fn_, 0, "type()", m(0)->type(), t_, "type")) return fail();
    if (!plane_is(fn_, 0, "rows()", m(0)->rows(), rows, rows_text)) return fail();
    return 0;
  }
  int one_plane(int type, const char* type_text) const {
    return plane(0, w_, "width", h_, "height", type, type_text);
  }
  // For planes stored as a three-dimensional matrix; compares the three sizes and then the type
  // with the image's own.
  int sizes3(int i, int64_t s0, const char* t0, int64_t s1, const char* t1, int64_t s2,
             const char* t2) const {
    if (!plane_is(fn_, i, "size(0)", m(i)->size(0), s0, t0)) return fail();
    if (!plane_is(fn_, i, "size(1)", m(i)->size(1), s1, t1)) return fail();
    if (!plane_is(fn_, i, "size(2)", m(i)->size(2), s2, t2)) return fail();
    if (!plane_is(fn_, i, "type()", m(i)->type(), t_, "type")) return fail();
    return 0;
  }

  // Accepts three storage forms: all components stacked in one matrix, luma plus one matrix
  // holding both chroma planes, or three separate matrices.
  int yuv_planar(int c) const {
    if (count_is(n_ >= 1 && n_ <= 3, kK1) != 0) return -2;
    // Code 0 halves the chroma rows and code 1 keeps them all; both halve the columns.
    const int chroma_rows = c == 0 ? h_ / 2 : h_;
    const char* chroma_rows_text = c == 0 ? "height / 2" : "height";
    if (n_ == 1) {
      // Stacked chroma adds rows at full width. For height 480, code 0 needs 480 * 3 >> 1 = 720
      // rows and code 1 needs 960.
      return c == 0 ? luma(h64() * 3 >> 1, "(height * 3 >> 1)") : luma(h64() * 2, "height * 2");
    }
    if (luma(h_, "height") != 0) return -2;
    if (n_ == 2) {
      // Both chroma planes share one matrix of sizes [2, chroma rows, width / 2], so 640x480 with
      // code 0 expects [2, 240, 320].
      return sizes3(1, 2, "2", chroma_rows, chroma_rows_text, w_ / 2, "width / 2");
    }
    for (int i = 1; i < 3; ++i) {
      if (plane(i, w_ / 2, "width / 2", chroma_rows, chroma_rows_text, t_, "type") != 0) return -2;
    }
    return 0;
  }

  // Three full-size components, given as three matrices or as one. A single matrix may be
  // two-dimensional with the components stacked by rows, or three-dimensional with the component
  // first.
  int planar_444() const {
    if (count_is(n_ == 1 || n_ == 3, kK3) != 0) return -2;
    if (n_ == 3) {
      for (int i = 0; i < 3; ++i) {
        if (one_plane_at(i) != 0) return -2;
      }
      return 0;
    }
    const int nd = m(0)->ndim();
    if (nd == 2) {
      // For 640x480 the stacked form has sizes [1440, 640].
      if (!plane_is(fn_, 0, "size(0)", m(0)->size(0), h64() * 3, "height * 3")) return fail();
      if (!plane_is(fn_, 0, "size(1)", m(0)->size(1), w_, "width")) return fail();
      if (!plane_is(fn_, 0, "type()", m(0)->type(), t_, "type")) return fail();
      return 0;
    }
    if (nd == 3) return sizes3(0, 3, "3", h_, "height", w_, "width");
    // Called only for its log message: the dimension count is neither 2 nor 3 here, so the
    // comparison is bound to fail.
    plane_is(fn_, 0, "ndim()", nd, 3, "3");
    return fail();
  }
  int one_plane_at(int i) const { return plane(i, w_, "width", h_, "height", t_, "type"); }

  int semi_planar() const {
    if (count_is(n_ == 1 || n_ == 2, kK2) != 0) return -2;
    // One matrix holds luma and, below it, the interleaved chroma rows: height 480 needs 720 rows
    // of full width.
    if (n_ == 1) return luma(h64() * 3 >> 1, "(height * 3 >> 1)");
    if (luma(h_, "height") != 0) return -2;
    // The chroma matrix counts two-channel elements, so 640x480 needs 320 columns by 240 rows of
    // pairs.
    return plane(1, w_ / 2, "width / 2", h_ / 2, "height / 2", QVOP_MATRIX_MAKETYPE(t_, 2),
                 "QVOP_MATRIX_MAKETYPE(type, 2)");
  }

  // Accepts interleaved pixels in two descriptions: a 2-D matrix with four-channel elements, or a
  // 3-D matrix of single-channel elements whose steps show the same memory order.
  int four_channel() const {
    if (count_is(n_ == 1, kK4) != 0) return -2;
    const int nd = m(0)->ndim();
    if (nd == 2) return one_plane(QVOP_MATRIX_MAKETYPE(t_, 4), "QVOP_MATRIX_MAKETYPE(type, 4)");
    if (nd != 3) {
      plane_is(fn_, 0, "ndim()", nd, 3, "3");
      return fail();
    }
    // A channel-first view of interleaved pixels.
    const SyncMatrix* p = m(0);
    if (!plane_is(fn_, 0, "type()", p->type(), t_, "type")) return fail();
    if (!(p->size(0) == 4 && p->size(1) == h_ && p->size(2) == w_)) {
      QVOP_CHECK_FAILED(QVOP_FILE, fn_, "sizes[0] == 4 && sizes[1] == height && sizes[2] == width");
      return fail();
    }
    const int64_t es = p->elem_size();
    // Channels must lie one element apart and pixels four apart: steps 1 and 4 for one-byte
    // elements, 2 and 8 for two-byte ones. The row step is not compared, so padded rows are
    // accepted.
    if (!(p->stepi(0) == es && p->stepi(2) == es * 4)) {
      QVOP_CHECK_FAILED(QVOP_FILE, fn_, "steps[0] == element_size && steps[2] == element_size * 4");
      return fail();
    }
    return 0;
  }

  // Plane 0 must have the full image size; the arguments give columns and rows of planes 1 and 2.
  int three_planes(int c1, const char* c1_text, int r1, const char* r1_text, int c2,
                   const char* c2_text, int r2, const char* r2_text) const {
    if (count_is(n_ == 3, kK5) != 0) return -2;
    if (one_plane_at(0) != 0) return -2;
    if (plane(1, c1, c1_text, r1, r1_text, t_, "type") != 0) return -2;
    return plane(2, c2, c2_text, r2, r2_text, t_, "type");
  }

  const char* fn_;
  qvop_matrix_t* matrix_;
  int n_, w_, h_, t_;
};

// The layouts divide width and height as integers, so an odd size would lose a column or row: 641
// / 2 is 320. Each group of codes is checked only along the sides it divides, and a code without
// such a rule returns 0.
int check_evenness(const char* fn, int c, int width, int height) {
  if (c == 0 || c == 12 || c == 15) {
    QVOP_CHECK(width % 2 == 0 && height % 2 == 0, "width % 2 == 0 && height % 2 == 0");
  } else if (c == 1 || c == 20) {
    QVOP_CHECK(width % 2 == 0, "width % 2 == 0");
  } else if (c == 39 || c == 188) {
    QVOP_CHECK(height % 2 == 0, "height % 2 == 0");
  } else if (c == 28) {
    QVOP_CHECK(width % 4 == 0, "width % 4 == 0");
  } else if (c == 27) {
    QVOP_CHECK(height % 2 == 0, "height % 2 == 0");
    QVOP_CHECK(width % 4 == 0, "width % 4 == 0");
  }
  return 0;
}

// Planes the image would allocate must fit a matrix's byte size.
int check_own_planes(const char* fn, int c, int width, int height, int type, int count) {
  SyncImage::PlaneSpec specs[SyncImage::max_matrix];
  // layout() fills the specs and returns how many to look at; with none, the loop is skipped and
  // the result is 0.
  const int n = SyncImage::layout(c, width, height, type, count, specs);
  for (int i = 0; i < n; ++i) {
    // The product runs in 64 bits so that a plane beyond the 32-bit range is compared with the
    // limit by its real size. A 640x480 plane of one-byte elements comes to 307200.
    int64_t bytes = SyncMatrix::element_size(specs[i].type);
    for (int d = 0; d < specs[i].ndims; ++d) bytes *= specs[i].sizes[d];
    QVOP_CHECK(bytes <= QVOP_MATRIX_MAX_BYTES, "buffer_size <= QVOP_MATRIX_MAX_BYTES");
  }
  return 0;
}

}  // namespace

extern "C" {

// Turns the caller's colour space number into the internal code. The two numberings overlap
// without agreeing: 3 means 15 here, while 1 becomes 3. A code must therefore be translated
// exactly once.
int QVOP_Image_Colorspace_qvop2qvivs(int color_space) {
  switch (color_space) {
    case 0:
      return 0;
    case 1:
      return 3;
    case 2:
      return 12;
    case 3:
      return 15;
    case 4:
      return 8;
    case 5:
      return 16;
    case 6:
      return 17;
    case 7:
      return 18;
    case 101:
      return 14;
    case 102:
      return 21;
    case 103:
      return 22;
    case 104:
      return 23;
    case 105:
      return 180;
    case 111:
      return 20;
    case 112:
      return 7;
    case 113:
      return 1;
    case 114:
      return 39;
    case 115:
      return 28;
    case 116:
      return QVIVS_COLORSPACE_GBRP;
    case 117:
      return 113;
    case 119:
      return 27;
    default:
      // These numbers have no counterpart of their own and are passed through unchanged.
      if ((color_space >= 106 && color_space <= 110) || color_space == 118 ||
          (color_space >= 120 && color_space <= 199)) {
        return color_space;
      }
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, QVOP_FILE, "QVOP_Image_Colorspace_qvop2qvivs",
                 "invalid color space %d.\n", color_space);
      // An unknown number still yields a code, so the log is what marks the error. 190 is also
      // where QVOP_Image_Create stops comparing plane types.
      return 190;
  }
}

// Not an exact inverse: 13 and 180 both become 105, while 105 translates forward to 180. A code
// without a case is logged and gives QVOP_IVS_COLORSPACE_NR.
int QVOP_Image_Colorspace_qvivs2qvop(int color_space) {
  switch (color_space) {
    case 0:
      return 0;
    case 1:
      return 113;
    case 3:
      return 1;
    case 7:
      return 112;
    case 8:
      return 4;
    case 12:
      return 2;
    case 13:
      return 105;
    case 14:
      return 101;
    case 15:
      return 3;
    case 16:
      return 5;
    case 17:
      return 6;
    case 18:
      return 7;
    case 20:
      return 111;
    case 21:
      return 102;
    case 22:
      return 103;
    case 23:
      return 104;
    case 27:
      return 119;
    case 28:
      return 115;
    case 39:
      return 114;
    case QVIVS_COLORSPACE_GBRP:
      return 116;
    case 113:
      return 117;
    case 180:
      return 105;
    default:
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, QVOP_FILE, "QVOP_Image_Colorspace_qvivs2qvop",
                 "invalid color space %d.\n", color_space);
      return QVOP_IVS_COLORSPACE_NR;
  }
}

int QVOP_Image_Is_Valid(qvop_image_t image) {
  // Compares the object's first 32-bit word with the magic number, so a handle that is not null
  // must point to at least four readable bytes.
  return image != nullptr && *static_cast<const uint32_t*>(image) == SyncImage::kMagic;
}

// Failures return before a SyncImage exists: the output handle is then null, provided `image`
// itself was not, and the caller still holds its matrices. A null `matrix` or a count of 0 asks
// the image to allocate its own planes.
int QVOP_Image_Create(qvop_image_t* image, int width, int height, int color_space, int type,
                      qvop_matrix_t* matrix, int num_matrix, int owned) {
  const char* fn = "QVOP_Image_Create";
  QVOP_CHECK(image != nullptr, "image != NULL");
  *image = nullptr;
  QVOP_CHECK(width > 0, "width > 0");
  QVOP_CHECK(height > 0, "height > 0");
  QVOP_CHECK((color_space >= 0 && color_space < QVOP_IVS_COLORSPACE_NR) ||
                 (color_space > 100 && color_space < 200),
             "(color_space >= 0 && color_space < QVOP_IVS_COLORSPACE_NR) || (color_space > 100 && "
             "color_space < 200)");
  // The image type names a single channel; LayoutCheck derives the two-, three- and four-channel
  // element types of interleaved planes from it.
  QVOP_CHECK(QVOP_MATRIX_TYPE_CHANNEL(type) == 1, "QVOP_MATRIX_TYPE_CHANNEL(type) == 1");
  QVOP_CHECK(SyncMatrix::element_size(type) > 0, "SyncMatrix::element_size(type) > 0");
  QVOP_CHECK(num_matrix >= 0 && num_matrix <= SyncImage::max_matrix,
             "num_matrix >= 0 && num_matrix <= SyncImage::max_matrix");
  // From here on the checks use the internal code, and that code is also what the image receives.
  const int c = QVOP_Image_Colorspace_qvop2qvivs(color_space);
  int ret = check_evenness(fn, c, width, height);
  if (ret != 0) return ret;

  if (matrix == nullptr || num_matrix < 1) {
    // Runs before the image is constructed, so an oversized plane is refused before allocation
    // starts. num_matrix is 0 or more here, by the check above, even where `matrix` is null.
    ret = check_own_planes(fn, c, width, height, type, num_matrix);
    if (ret != 0) return ret;
    *image = new SyncImage(width, height, c, type, nullptr, num_matrix, 1);
    return 0;
  }
  // All handles are validated before LayoutCheck runs, because it dereferences the planes without
  // checking them.
  for (int m = 0; m < num_matrix; ++m) {
    QVOP_CHECK(matrix[m] != nullptr, "matrix[m] != NULL");
    QVOP_CHECK(QVOP_Matrix_Is_Valid(matrix[m]) != 0, "QVOP_Matrix_Is_Valid(matrix[m]) != 0");
    // Only the base type is compared, so an interleaved plane with several channels passes here
    // and has its channel count checked by the layout.
    if (c < 190) {
      QVOP_CHECK(QVOP_MATRIX_TYPE_BASE(plane_of(matrix, m)->type()) == type,
                 "QVOP_MATRIX_TYPE_BASE(((SyncMatrix *)matrix[m])->type()) == type");
    }
  }
  ret = LayoutCheck(fn, matrix, num_matrix, width, height, type).run(c);
  if (ret == -3) {
    // No layout to check the planes against: only an image that owns them
    // may take them.
    QVOP_CHECK(owned == 1, "owned == 1");
    ret = 0;
  }
  if (ret != 0) return ret;
  // Copies the handles into an array of typed pointers; unused entries stay null.
  SyncMatrix* planes[SyncImage::max_matrix] = {};
  for (int m = 0; m < num_matrix; ++m) planes[m] = plane_of(matrix, m);
  *image = new SyncImage(width, height, c, type, planes, num_matrix, owned);
  return 0;
}

// The handle must not be used afterwards, not even for a validity check, since that check reads
// the object.
int QVOP_Image_Destroy(qvop_image_t image) {
  const char* fn = "QVOP_Image_Destroy";
  QVOP_IMAGE_VALID(image);
  delete as_image(image);
  return 0;
}

// Hands the handle to the buffer of each plane in turn and stops with -1 at the first that refuses
// it; planes before that one have already taken it. Null is refused here, while the single-buffer
// call accepts it.
int QVOP_Image_AddMemHandle(qvop_image_t image, void* mem_handle) {
  const char* fn = "QVOP_Image_AddMemHandle";
  QVOP_IMAGE_VALID(image);
  QVOP_CHECK(mem_handle != nullptr, "mem_handle != NULL");
  auto handle = static_cast<qvivs_sdk_utils_mem_hdl>(mem_handle);
  const SyncImage* img = as_image(image);
  for (int i = 0; i < img->num_matrix(); ++i) {
    if (qvop_adopt_mem_handle(QVOP_FILE, fn, img->sync_matrix(i)->sync_buffer(), handle) != 0)
      return -1;
  }
  return 0;
}

// The expression is evaluated with `img` in scope. An invalid handle gives -2, so callers should
// test for a negative result before using a width or height.
#define QVOP_IMAGE_QUERY(name, expr)        \
  int name(qvop_image_t image) {            \
    const char* fn = #name;                 \
    QVOP_IMAGE_VALID(image);                \
    const SyncImage* img = as_image(image); \
    return expr;                            \
  }

QVOP_IMAGE_QUERY(QVOP_Image_Width, img->width())
QVOP_IMAGE_QUERY(QVOP_Image_Height, img->height())
QVOP_IMAGE_QUERY(QVOP_Image_Type, img->type())
QVOP_IMAGE_QUERY(QVOP_Image_MatrixNumber, img->num_matrix())
QVOP_IMAGE_QUERY(QVOP_Image_ColorSpace, QVOP_Image_Colorspace_qvivs2qvop(img->color_space()))

qvop_matrix_t QVOP_Image_GetMatrix(qvop_image_t image, int index) {
  // Answers a bad handle or index with null and no log, so callers can probe indices. The result
  // is the image's own plane, not a copy.
  if (!QVOP_Image_Is_Valid(image)) return nullptr;
  const SyncImage* img = as_image(image);
  if (index < 0 || index >= img->num_matrix()) return nullptr;
  return img->sync_matrix(index);
}

int QVOP_Image_SetROI(qvop_image_t image, const qvivs_rect_t* rect) {
  const char* fn = "QVOP_Image_SetROI";
  QVOP_IMAGE_VALID(image);
  SyncImage* img = as_image(image);
  // Null is a valid argument and means that the region is reset.
  if (rect == nullptr) {
    img->reset_roi();
    return 0;
  }
  // Corners that 16 bits cannot hold would wrap into another rectangle.
  const int32_t corners[] = {rect->ul.x, rect->ul.y, rect->lr.x, rect->lr.y};
  // The region is stored in 16-bit fields. A corner of 65546 would become 10 after the cast and
  // could pass as a valid position.
  for (int32_t v : corners) {
    if (v < INT16_MIN || v > INT16_MAX) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, "AlgBaseFunc/include/inner/algutils/SyncImage",
                 "set_roi",
                 "rect is not in image, image width[%d], height[%d], rect[%d %d %d %d]\n",
                 img->width(), img->height(), rect->ul.x, rect->ul.y, rect->lr.x, rect->lr.y);
      // Logged under the name of set_roi and returned as -1, not as the -2 of the parameter
      // checks.
      return -1;
    }
  }
  SyncImage::Roi roi{static_cast<int16_t>(rect->ul.x), static_cast<int16_t>(rect->ul.y),
                     static_cast<int16_t>(rect->lr.x), static_cast<int16_t>(rect->lr.y)};
  // Only the 16-bit range has been checked so far; set_roi decides on the rectangle itself and its
  // result is returned.
  return img->set_roi(roi);
}

int QVOP_Image_GetROI(qvop_image_t image, qvivs_rect_t* rect) {
  const char* fn = "QVOP_Image_GetROI";
  QVOP_IMAGE_VALID(image);
  QVOP_CHECK(rect != nullptr, "rect != NULL");
  // Copies the stored corners without asking whether they form a valid region;
  // QVOP_Image_HasValidROI answers that.
  const SyncImage::Roi& roi = as_image(image)->roi();
  rect->ul.x = roi.ul_x;
  rect->ul.y = roi.ul_y;
  rect->lr.x = roi.lr_x;
  rect->lr.y = roi.lr_y;
  return 0;
}

int QVOP_Image_HasValidROI(qvop_image_t image) {
  // An invalid handle counts as "no region" and gives 0 rather than -2, so the result can be used
  // directly as a condition.
  if (!QVOP_Image_Is_Valid(image)) return 0;
  return as_image(image)->has_valid_roi();
}

}  // extern "C"

#undef QVOP_FILE
