// Debug dumps of matrices and images: raw element files and ".info" texts.
#include <stdio.h>
#include <string.h>

#include "algutils/SyncImage.h"
#include "qvop/qvop_check.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

// The file name in this source's logs; undefined at its end.
#define QVOP_FILE "AlgBaseFunc/src/qvop/qvop_binary_loadsave"

namespace {

constexpr size_t kNameBuffer = 1024;
// Compared with the length snprintf reports, which excludes the terminator. A name of 1022
// characters takes 1023 bytes and so fits the buffer uncut.
constexpr int kMaxName = 1022;

// The table is indexed by the base part of the type, so its order must follow the base type codes.
// Codes of 8 and above give "NA".
const char* base_type_name(int type) {
  static const char* const kNames[8] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "16F"};
  const int base = QVOP_MATRIX_TYPE_BASE(type);
  return base < 8 ? kNames[base] : "NA";
}

// Expects the numbering that QVOP_Image_ColorSpace returns, not the code stored in the image: 2
// gives "YUV420SP", while 101 is outside the table and gives "UNKNOWN".
const char* image_space_name(int cs) {
  static const char* const kNames[8] = {"YUV420", "Y",    "YUV420SP", "YUV420SP_VU",
                                        "RGB",    "RGBP", "BGR",      "BGRP"};
  return cs >= 0 && cs < 8 ? kNames[cs] : "UNKNOWN";
}

// Elements of the whole matrix in index order, last dimension fastest; rows
// whose elements are dense go out in one write.
int save_matrix_bin(qvop_matrix_t matrix, const char* filename) {
  const char* fn = "save_matrix_bin";
  const SyncMatrix* m =
      QVOP_Matrix_Is_Valid(matrix) ? static_cast<const SyncMatrix*>(matrix) : nullptr;
  // An invalid handle leaves m null and the element size 0, so the first check returns -2 before
  // anything is dereferenced.
  const int element_size = m != nullptr ? m->elem_size() : 0;
  const int ndim = m != nullptr ? m->ndim() : 0;
  QVOP_CHECK(element_size > 0, "element_size > 0");
  QVOP_CHECK(ndim > 0 && ndim <= 8, "ndim > 0 && ndim <= 8");
  // Opened only after the checks, so a rejected matrix does not truncate an existing file.
  FILE* file = fopen(filename, "wb");
  if (file == nullptr) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, QVOP_FILE, fn, "Failed to open file %s\n",
               filename);
    return -1;
  }
  // Declares a host read before the elements are fetched through host pointers.
  QVOP_Matrix_Read(matrix);
  const int last = ndim - 1;
  // The last step equals the element size when neighbours in a row touch. For sizes [2, 3] with
  // 4-byte elements, a last step of 4 gives two writes of three elements, and a last step of 8
  // gives six writes of one. Padding is not written in either case.
  const bool dense_rows = m->stepi(last) == element_size;
  const size_t row_elements = dense_rows ? static_cast<size_t>(m->size(last)) : 1;
  int index[SyncMatrix::max_dim] = {};
  int ret = 0;
  for (;;) {
    const void* address = QVOP_Matrix_Ptr2(matrix, index);
    // Leaves the loop rather than returning, so the file is still closed; what was written before
    // the failure stays on disk.
    if (address == nullptr ||
        fwrite(address, static_cast<size_t>(element_size), row_elements, file) != row_elements) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, QVOP_FILE, fn,
                 "fwrite failed with element_size=%d\n", element_size);
      ret = -1;
      break;
    }
    // Odometer: the last dimension first, carrying into the previous one.
    int d = last;
    // A dense row advances by its whole length and so carries at once. With one dimension there is
    // nothing to carry into, and index[0] itself ends the loop below.
    index[d] += static_cast<int>(row_elements);
    while (d > 0 && index[d] >= m->size(d)) {
      index[d] = 0;
      ++index[--d];
    }
    if (index[0] >= m->size(0)) break;
  }
  fclose(file);
  return ret;
}

// Expects a valid matrix and an open file, checks neither, and leaves closing the file to the
// caller.
void save_matrix_info(qvop_matrix_t matrix, FILE* file) {
  const SyncMatrix* m = static_cast<const SyncMatrix*>(matrix);
  const int n = m->ndim();
  fprintf(file, "Matrix sizes = [");
  for (int d = 0; d < n; ++d) {
    // The printed end is inclusive: start 0 and length 4 give end 3. The last dimension uses the
    // format that closes the bracket.
    fprintf(file, d + 1 < n ? "%d(start:%d,end:%d), " : "%d(start:%d,end:%d)]\n", m->size(d),
            m->active_start(d), m->active_start(d) + m->active_length(d) - 1);
  }
  fprintf(file, "Step sizes = [");
  for (int d = 0; d < n; ++d) fprintf(file, d + 1 < n ? "%d, " : "%d ]\n", m->stepi(d));
  fprintf(file, "data_type = 0x%x ", static_cast<unsigned>(m->type()));
  fprintf(file, "(base_type = %s, q_value = %d, channel = %d)\n", base_type_name(m->type()),
          QVOP_MATRIX_TYPE_QVAL(m->type()), QVOP_MATRIX_TYPE_CHANNEL(m->type()));
}

// "<filename><suffix>" in a 1024-character buffer; false when too long.
bool build_name(char (&name)[kNameBuffer], const char* filename, const char* suffix, int plane) {
  // A negative plane means no number is appended. "a.bin" with ".info" gives "a.bin.info"; with
  // ".m" and plane 1 it gives "a.bin.m1".
  const int length = plane < 0 ? snprintf(name, sizeof(name), "%s%s", filename, suffix)
                               : snprintf(name, sizeof(name), "%s%s%d", filename, suffix, plane);
  // snprintf returns a negative value on an encoding error, which counts as a failure too.
  return length >= 0 && length <= kMaxName;
}

// Opens "<filename>.info" for writing; nullptr, logged under `fn`, where the
// name does not fit or the file does not open.
FILE* open_info_file(const char* filename, const char* fn) {
  char name[kNameBuffer];
  if (!build_name(name, filename, ".info", -1)) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING, QVOP_FILE, fn,
               "File name is too long to generate info file.\n");
    return nullptr;
  }
  FILE* file = fopen(name, "w");
  if (file == nullptr) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, QVOP_FILE, fn, "Failed to open file %s\n", name);
  }
  // The caller owns the returned stream and must close it.
  return file;
}

}  // namespace

extern "C" {

// Writes the raw elements first, then the description. A failed raw dump gets no new ".info" file,
// while a failed ".info" leaves the raw file in place. Returns -2 for a bad parameter and -1 for a
// file error.
int QVOP_Matrix_SaveBinary(qvop_matrix_t matrix, const char* filename) {
  const char* fn = "QVOP_Matrix_SaveBinary";
  QVOP_CHECK(QVOP_Matrix_Is_Valid(matrix), "QVOP_Matrix_Is_Valid(mat)");
  QVOP_CHECK(filename != nullptr, "filename != NULL");
  int ret = save_matrix_bin(matrix, filename);
  if (ret < 0) return ret;
  FILE* file = open_info_file(filename, fn);
  if (file == nullptr) return -1;
  save_matrix_info(matrix, file);
  fclose(file);
  return 0;
}

// Writes one ".info" text for the whole image, with a section for each plane, and puts the
// elements of plane i into "<filename>.m<i>".
int QVOP_Image_SaveBinary(qvop_image_t image, const char* filename) {
  const char* fn = "QVOP_Image_SaveBinary";
  // An invalid handle must not be dereferenced.
  QVOP_CHECK(QVOP_Image_Is_Valid(image) != 0, "QVOP_Image_Is_Valid(image) != 0");
  QVOP_CHECK(filename != nullptr, "filename != NULL");
  const SyncImage* img = static_cast<const SyncImage*>(image);
  FILE* file = open_info_file(filename, fn);
  if (file == nullptr) return -1;
  SyncImage::Roi roi = img->roi();
  int ul_x = roi.ul_x, ul_y = roi.ul_y, lr_x = roi.lr_x, lr_y = roi.lr_y;
  // Without a valid region the full image is printed, with inclusive corners: a width of 640 gives
  // lr.x = 639.
  if (!img->has_valid_roi()) {
    ul_x = ul_y = 0;
    lr_x = img->width() - 1;
    lr_y = img->height() - 1;
  }
  const int cs = QVOP_Image_ColorSpace(image);
  fprintf(file,
          "width = %d, height = %d, roi ul.x = %d, ul.y = %d, lr.x = %d, lr.y = %d, color_space = "
          "%s(%d), matrix_number = %d\n",
          img->width(), img->height(), ul_x, ul_y, lr_x, lr_y, image_space_name(cs), cs,
          img->num_matrix());
  char name[kNameBuffer];
  for (int i = 0; i < img->num_matrix(); ++i) {
    // The plane's description goes out before its elements, so the text still covers a plane whose
    // raw dump fails.
    save_matrix_info(img->sync_matrix(i), file);
    if (!build_name(name, filename, ".m", i)) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING, QVOP_FILE, fn,
                 "file name is too long to generate mat file.\n");
      break;
    }
    save_matrix_bin(img->sync_matrix(i), name);  // a failed plane does not end the dump
  }
  fclose(file);
  return 0;
}

}  // extern "C"

#undef QVOP_FILE
