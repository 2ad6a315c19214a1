// Conversions between picture records and images or picture tensors.
#include <stdint.h>
#include <string.h>

#include "algutils/SyncImage.h"
#include "qvop/qvop_check.h"
#include "qvop_image.h"

// The file name in this source's logs; undefined at its end.
#define QVOP_FILE "AlgBaseFunc/src/qvop/qvop_image_helper"

namespace {

// These three bits choose which addresses a record receives: VIR fills buffer_addr1, PHY fills
// buffer_addr2, and AUTO fills whichever side the first matrix already has. check_flag tests
// requests against this mask.
constexpr int kFlagMask = QVOP_PICIMG_FLAG_VIR | QVOP_PICIMG_FLAG_PHY | QVOP_PICIMG_FLAG_AUTO;
// The limit is inclusive, so a side of exactly 65536 passes check_record.
constexpr int kMaxPictureSide = 65536;

// QVOP_FILE is expanded where the macro is used, not here, so each use has to come before the
// #undef that closes the source.
#define HELPER_LOG(fn, ...) \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, QVOP_FILE, fn, __VA_ARGS__)

// The cast itself checks nothing. The functions here that use it first pass the handle through
// QVOP_Image_Is_Valid, and a new caller must do the same.
SyncImage* helper_as_image(qvop_image_t image) { return static_cast<SyncImage*>(image); }

// ---------------------------------------------------------------------------
// Picture to image

struct PlaneArgs {
  int rows, cols, step, type;
  // Taken from buffer_addr1, the host side; addr_hw comes from buffer_addr2. Either may be null,
  // but check_record and check_plane_addresses demand at least one of the two for each plane.
  void* addr;
  void* addr_hw;
};

// Creation passes allow_180 as true and re-creation passes false, so a record with code 180 can
// make a new image but cannot be loaded into an existing one.
bool known_picture_code(int c, bool allow_180) {
  return (c >= 0 && c <= 23) || (allow_180 && c == 180);
}

// Codes 13 and 180 hold 16-bit samples. construct_picture tests the image type by the same split,
// so a new 16-bit code has to be added in both places, and in picture_planes.
int picture_type(int c) { return c == 13 || c == 180 ? QVOP_MATRIX_16U : QVOP_MATRIX_8U; }

// The planes of a picture record; returns their number.
int picture_planes(const qvivs_pic_img_t* r, PlaneArgs p[3]) {
  const qvivs_pic_img_info_t& info = r->image_info;
  const int w = info.width, h = info.height, s = info.stride, u = info.uv_stride;
  // The addresses are read by index starting from addr1, which relies on addr1, addr2 and addr3
  // being adjacent void pointers in the record, in that order.
  void* const* a = &r->buffer_addr1.addr1;
  void* const* hw = &r->buffer_addr2.addr1;
  // Fills plane i with its geometry and with the i-th address of both sides, so the order of the
  // calls below is also the order of the addresses in the record.
  auto at = [&](int i, int rows, int cols, int step, int type) {
    p[i] = {rows, cols, step, type, a[i], hw[i]};
  };
  switch (info.color_space) {
    case 0:
    case 19:
    case 1: {
      // A uv_stride of zero means it was not given, and half the luma stride is used: stride 1920
      // with uv_stride 0 gives chroma rows of 960.
      const int c = u != 0 ? u : s / 2;
      // Code 1 halves the chroma in width only, while codes 0 and 19 halve it in height too. The
      // shift rounds down, so a height of 1081 gives 540 chroma rows.
      const int chroma_rows = info.color_space == 1 ? h : h >> 1;
      at(0, h, w, s, QVOP_MATRIX_8U);
      at(1, chroma_rows, w >> 1, c, QVOP_MATRIX_8U);
      at(2, chroma_rows, w >> 1, c, QVOP_MATRIX_8U);
      return 3;
    }
    case 2:
    case 20:
      at(0, h, w, s, QVOP_MATRIX_8UC2);
      return 1;
    case 6:
      at(0, h, w, s, QVOP_MATRIX_8U);
      at(1, h, w, s, QVOP_MATRIX_8U);
      return 2;
    case 7:
    case 16:
    case 18:
      for (int i = 0; i < 3; ++i) at(i, h, w, s, QVOP_MATRIX_8U);
      return 3;
    case 8:
    case 17:
      at(0, h, w, s, QVOP_MATRIX_8UC3);
      return 1;
    case 12:
    case 15: {
      // For interleaved chroma, a uv_stride of zero or of exactly half the stride is passed over
      // in favour of the luma stride. With stride 1920, a uv_stride of 960 gives 1920, while 2048
      // is used as it stands. The 64-bit product keeps the doubling from overflowing.
      const int c = (u != 0 && static_cast<int64_t>(s) != 2 * static_cast<int64_t>(u)) ? u : s;
      at(0, h, w, s, QVOP_MATRIX_8U);
      // One element is a pair of chroma bytes, so half the width in columns still covers a full
      // luma row of bytes.
      at(1, h >> 1, w >> 1, c, QVOP_MATRIX_8UC2);
      return 2;
    }
    case 13:
    case 180:
      at(0, h, w, s, QVOP_MATRIX_16U);
      return 1;
    case 14:
    case 21:
    case 22:
    case 23:
      at(0, h, w, s, QVOP_MATRIX_8UC4);
      return 1;
    // Among the codes that known_picture_code lets through, 3, 4, 5, 9, 10 and 11 arrive here and
    // are treated as a single 8-bit plane.
    default:
      at(0, h, w, s, QVOP_MATRIX_8U);
      return 1;
  }
}

// Checks shared by creation and re-creation. Every plane must have an
// address: a missing one would silently become a fresh blank plane.
int check_record(const char* fn, const qvivs_pic_img_t* r) {
  const qvivs_pic_img_info_t& info = r->image_info;
  QVOP_CHECK(info.width > 0 && info.width <= kMaxPictureSide, "width > 0 && width <= 65536");
  QVOP_CHECK(info.height > 0 && info.height <= kMaxPictureSide, "height > 0 && height <= 65536");
  // This is only the lower bound common to all codes. A packed row needs more than one byte per
  // pixel: code 8 at width 640 takes 1920 bytes.
  QVOP_CHECK(info.stride >= info.width, "ivs_img->image_info.stride >= width");
  // One side is enough, so a picture known only by its hardware address is accepted with a null
  // host address, and the other way round.
  QVOP_CHECK(r->buffer_addr1.addr1 != nullptr || r->buffer_addr2.addr1 != nullptr,
             "ivs_img->buffer_addr1.addr1 != NULL || ivs_img->buffer_addr2.addr1 != NULL");
  return 0;
}

// Plane 0 is not looked at here because check_record has already covered it. The entries of p up
// to n must have been filled by picture_planes first.
int check_plane_addresses(const char* fn, const PlaneArgs* p, int n) {
  if (n > 1) {
    QVOP_CHECK(p[1].addr != nullptr || p[1].addr_hw != nullptr,
               "ivs_img->buffer_addr1.addr2 != NULL || ivs_img->buffer_addr2.addr2 != NULL");
  }
  if (n > 2) {
    QVOP_CHECK(p[2].addr != nullptr || p[2].addr_hw != nullptr,
               "ivs_img->buffer_addr1.addr3 != NULL || ivs_img->buffer_addr2.addr3 != NULL");
  }
  return 0;
}

// Validates the record, turns each plane into a matrix over the record's addresses, then wraps the
// matrices in one image. *image is written only after every step has succeeded, so on failure it
// keeps the value the caller gave it.
int create_from_picture(qvop_image_t* image, const qvivs_pic_img_t* r, int flags) {
  const char* fn = "QVOP_Image_Create_FromQVivsPicImg";
  int ret = check_record(fn, r);
  if (ret != 0) return ret;
  const int c = r->image_info.color_space;
  // This has to come before picture_planes, whose default case would quietly take an unknown code
  // for a single 8-bit plane.
  if (!known_picture_code(c, true)) {
    HELPER_LOG(fn, "unknown color_space = %d\n", c);
    return -1;
  }
  PlaneArgs p[3];
  const int n = picture_planes(r, p);
  ret = check_plane_addresses(fn, p, n);
  if (ret != 0) return ret;
  // Through the checked interface: strides against widths and the byte sizes
  // of the record's geometry, in 64 bits.
  qvop_matrix_t planes[3] = {};
  for (int i = 0; i < n; ++i) {
    ret = QVOP_Matrix_Create(&planes[i], p[i].rows, p[i].cols, p[i].step, p[i].type, p[i].addr,
                             p[i].addr_hw, flags);
    if (ret != 0) {
      // Undoes the planes already made, so that a failure leaves none behind: if plane 2 fails,
      // planes 0 and 1 are destroyed.
      for (int k = 0; k < i; ++k) QVOP_Matrix_Destroy(planes[k]);
      return ret;
    }
  }
  SyncMatrix* owned[3] = {};
  // The image is built from SyncMatrix pointers, which are what the opaque handles point to.
  // Entries from n onward stay null. No handle is kept in this function once the image exists.
  for (int i = 0; i < n; ++i) owned[i] = static_cast<SyncMatrix*>(planes[i]);
  *image =
      new SyncImage(r->image_info.width, r->image_info.height, c, picture_type(c), owned, n, 1);
  return 0;
}

// Points the matrices of an existing image at a new record, keeping the image and its matrix
// handles. No matrix is added or removed, so the record's code must need exactly as many planes as
// the image already has.
int recreate_from_picture(qvop_image_t image, const qvivs_pic_img_t* r) {
  const char* fn = "QVOP_Image_ReCreate_FromQVivsPicImg";
  QVOP_CHECK(QVOP_Image_Is_Valid(image) != 0, "QVOP_Image_Is_Valid(image)");
  int ret = check_record(fn, r);
  if (ret != 0) return ret;
  const int c = r->image_info.color_space;
  if (!known_picture_code(c, false)) {
    HELPER_LOG(fn, "unknown color_space = %d\n", c);
    return -1;
  }
  SyncImage* img = helper_as_image(image);
  const int n = img->num_matrix();
  // These groups mirror the plane counts returned by picture_planes. They must stay in step with
  // it, because the loops below read p[0] to p[n - 1] and picture_planes sets only as many entries
  // as the code has planes.
  if (c == 0 || c == 1 || c == 7 || c == 16 || c == 18 || c == 19) {
    QVOP_CHECK(n == 3, "num_matrix == 3");
  } else if (c == 6 || c == 12 || c == 15) {
    QVOP_CHECK(n == 2, "num_matrix == 2");
  } else {
    QVOP_CHECK(n == 1, "num_matrix == 1");
  }
  PlaneArgs p[3];
  // The returned count can be ignored, since the checks above have made n equal to it.
  picture_planes(r, p);
  ret = check_plane_addresses(fn, p, n);
  if (ret != 0) return ret;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    if (QVOP_Matrix_ReCreate(img->sync_matrix(i), p[i].rows, p[i].cols, p[i].step, p[i].type,
                             p[i].addr, p[i].addr_hw) != 0) {
      // A failure is remembered instead of returned at once, so the remaining planes are still
      // re-created and the picture's size and code are updated before -1 goes back to the caller.
      failed = 1;
    }
  }
  img->reset_picture(r->image_info.width, r->image_info.height, c, picture_type(c));
  return failed ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Image or tensor to picture

int check_flag(const char* fn, int flag) {
  // At least one of the three bits must be set. Bits outside the mask are not examined.
  QVOP_CHECK((flag & kFlagMask) != 0, "(flag & flag_mask) != 0");
  // AUTO has to stand alone, while VIR and PHY may be combined to fill both address sets in one
  // call.
  QVOP_CHECK(
      !((flag & QVOP_PICIMG_FLAG_AUTO) && (flag & (QVOP_PICIMG_FLAG_VIR | QVOP_PICIMG_FLAG_PHY))),
      "(flag & flag_mask) == 0");
  return 0;
}

// In a 2-d matrix dimension 0 runs over rows. Otherwise dimension 0 runs over planes and dimension
// 1 over rows, the same reading that collect uses.
int64_t row_step(const SyncMatrix* m) { return m->ndim() == 2 ? m->stepi(0) : m->stepi(1); }

// Addresses are handled as integers, so that zero can stand for an absent plane and offsets can be
// added to hardware addresses that the host may be unable to dereference.
uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }
void* pointer_of(uintptr_t a) { return reinterpret_cast<void*>(a); }

// Up to three plane addresses with their row steps.
struct Planes {
  // Zero marks a plane that is absent. write_addresses goes by this and not by n, which is why
  // derive can fill entries without raising n.
  uintptr_t addr[3] = {0, 0, 0};
  int64_t step[3] = {0, 0, 0};
  int n = 0;
  void add(uintptr_t a, int64_t s) {
    // Planes past the third are dropped, since a record has only three address slots for each
    // side.
    if (n < 3) {
      addr[n] = a;
      step[n] = s;
      ++n;
    }
  }
};

// Flattens the matrices of an image into at most three planes. A 2-d matrix gives one, and a
// matrix with a leading plane dimension gives one for each index of it, so a single 3-d matrix
// with size(0) of 3 yields the same result as three 2-d ones.
Planes collect(const SyncImage* img, bool hw) {
  Planes planes;
  for (int i = 0; i < img->num_matrix(); ++i) {
    SyncMatrix* m = img->sync_matrix(i);
    SyncBuffer* b = m->sync_buffer();
    // The ensure call must come before the pointer is read below, so that the requested side has
    // been asked for by then.
    if (hw) {
      b->ensure_ptr_hw();
    } else {
      b->ensure_ptr();
    }
    const uintptr_t base = address_of(hw ? b->ptr_hw() : b->ptr());
    if (m->ndim() == 2) {
      planes.add(base, m->stepi(0));
    } else {
      // Plane k starts k * stepi(0) bytes after the base. A null base stays zero for every k;
      // otherwise the bare offset would pass for a real address in write_addresses.
      for (int k = 0; k < m->size(0); ++k) {
        planes.add(
            base != 0 ? base + static_cast<uintptr_t>(static_cast<int64_t>(k) * m->stepi(0)) : 0,
            m->stepi(1));
      }
    }
  }
  return planes;
}

// One plane gives the others by the layout of code c.
void derive(int c, int64_t height, Planes* p) {
  // Both values describe plane 0, which must already be filled. The height must be that of the
  // whole picture, because it determines how far apart the planes lie.
  const int64_t s = p->step[0];
  const uintptr_t a = p->addr[0];
  auto set = [&](int i, int64_t offset, int64_t step) {
    p->addr[i] = a + static_cast<uintptr_t>(offset);
    p->step[i] = step;
  };
  switch (c) {
    // Full-height luma is followed by two chroma planes of a quarter of its size. With height 4
    // and step 8, the second plane starts at 32 and the third at 5 * 32 / 4 = 40, each with step
    // 4.
    case 0:
    case 19:
      set(1, height * s, s / 2);
      set(2, 5 * height * s / 4, s / 2);
      break;
    // The chroma planes keep the full height here, so each takes half the luma size: height 4 and
    // step 8 give offsets 32 and 48.
    case 1:
      set(1, height * s, s / 2);
      set(2, 3 * height * s / 2, s / 2);
      break;
    case 7:
    case 16:
    case 18:
      set(1, height * s, s);
      set(2, 2 * height * s, s);
      break;
    // The interleaved chroma plane follows the luma with the same step, and the third address
    // stays zero.
    case 12:
    case 15:
      set(1, height * s, s);
      break;
    // Other codes, code 6 among them, get no derived plane, so just the first address reaches the
    // record.
    default:
      break;
  }
}

// Per plane, the (y, x) terms of the origin offset; false for an unknown code.
bool origin_terms(int c, int x0, int y0, int64_t y[3], int64_t x[3]) {
  // The caller computes step * y + x for each plane, with x in bytes. For code 0 and an origin of
  // (10, 6), the luma offset is 6 * step + 10 and the chroma offset 3 * step + 5.
  const int64_t hx = x0 >> 1, hy = y0 >> 1;
  for (int i = 0; i < 3; ++i) {
    y[i] = y0;
    x[i] = x0;
  }
  switch (c) {
    case 0:
    case 19:
      y[1] = y[2] = hy;
      x[1] = x[2] = hx;
      return true;
    case 1:
      x[1] = x[2] = hx;
      return true;
    case 2:
    case 13:
    case 20:
    case 180:
      // Two bytes per pixel, either as two 8-bit values or as one 16-bit sample, so column 10
      // starts at byte 20.
      x[0] = 2 * static_cast<int64_t>(x0);
      return true;
    case 8:
    case 17:
      x[0] = 3 * static_cast<int64_t>(x0);
      return true;
    case 12:
    case 15:
    case 188:
      // Only the row is halved. Two chroma bytes serve two pixels, so the byte column equals the
      // luma column: x0 = 10 starts at byte 10, which is pair 5.
      y[1] = hy;
      return true;
    case 14:
    case 21:
    case 22:
    case 23:
      x[0] = 4 * static_cast<int64_t>(x0);
      return true;
    default:
      // The remaining known codes use the origin unchanged for each plane, at one byte per pixel.
      return c >= 0 && c <= 23;
  }
}

// Moves each plane address to the origin and stores it in the record. The steps in p must be those
// of the planes themselves, since chroma rows may be shorter than luma rows.
int write_addresses(int c, int x0, int y0, Planes p, qvivs_pic_img_addr_t* out) {
  int64_t y[3], x[3];
  if (!origin_terms(c, x0, y0, y, x)) {
    HELPER_LOG("QVOP_Image_Construct_QvivsPicImg_Local", "unknown color_space = %d.\n", c);
    return -1;
  }
  void** slots[3] = {&out->addr1, &out->addr2, &out->addr3};
  for (int i = 0; i < 3; ++i) {
    // An absent plane keeps the null that the caller's memset put in the record, instead of
    // receiving a small offset that looks like an address.
    if (p.addr[i] == 0) continue;
    *slots[i] = pointer_of(p.addr[i] + static_cast<uintptr_t>(p.step[i] * y[i] + x[i]));
  }
  return 0;
}

int picture_channels(int c) {
  switch (c) {
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 11:
    case 13:
    case 180:
      return 1;
    case 2:
    case 6:
    case 20:
      return 2;
    case 14:
    case 21:
    case 22:
    case 23:
      return 4;
    default:
      // Known codes not listed above count as three channels, and a code outside the range gives
      // 0.
      return c >= 0 && c <= 23 ? 3 : 0;
  }
}

// Describes an existing image as a picture record without copying pixels, so the record's
// addresses point into the image's own buffers. The checks come before the memset and leave the
// record untouched when they fail. A failure while fetching addresses returns with the record
// already partly filled.
int construct_picture(const char* fn, qvop_image_t image, qvivs_pic_img_t* rec, int flag,
                      int use_roi) {
  QVOP_CHECK(QVOP_Image_Is_Valid(image) != 0, "QVOP_Image_Is_Valid(image) != 0");
  QVOP_CHECK(rec != nullptr, "ivs_img != NULL");
  int ret = check_flag(fn, flag);
  if (ret != 0) return ret;
  SyncImage* img = helper_as_image(image);
  const int c = img->color_space();
  if (c == 13 || c == 180) {
    QVOP_CHECK(img->type() == QVOP_MATRIX_16U, "QVOP_Image_Type(image) == QVOP_MATRIX_16U");
  } else {
    QVOP_CHECK(img->type() == QVOP_MATRIX_8U, "QVOP_Image_Type(image) == QVOP_MATRIX_8U");
  }
  const int n = img->num_matrix();
  auto step_of = [&](int i) { return img->sync_matrix(i)->step(); };
  if (c == 0 || c == 1 || c == 19) {
    // Fewer than three matrices are allowed because one matrix may hold several planes: collect
    // splits matrices with a plane dimension, and derive works out the chroma when there is a
    // single plane.
    QVOP_CHECK(n == 1 || n == 2 || n == 3, "num_matrix == 1 || num_matrix == 2 || num_matrix == 3");
    if (n == 3) {
      // The record has a single uv_stride, so both chroma matrices must share one step.
      QVOP_CHECK(step_of(1) == step_of(2),
                 "sync_image->sync_matrix(1)->step() == sync_image->sync_matrix(2)->step()");
    }
  } else if (c == 6) {
    QVOP_CHECK(n == 1 || n == 2, "num_matrix == 1 || num_matrix == 2");
    if (n == 2) {
      QVOP_CHECK(step_of(0) == step_of(1),
                 "sync_image->sync_matrix(0)->step() == sync_image->sync_matrix(1)->step()");
    }
  } else if (c == 7 || c == 16 || c == 18) {
    QVOP_CHECK(n == 1 || n == 3, "num_matrix == 1 || num_matrix == 3");
    if (n == 3) {
      // All planes are full size and have to agree on the step, as derive assumes when it lays
      // them out from one matrix.
      QVOP_CHECK(step_of(0) == step_of(1),
                 "sync_image->sync_matrix(0)->step() == sync_image->sync_matrix(1)->step()");
      QVOP_CHECK(step_of(1) == step_of(2),
                 "sync_image->sync_matrix(1)->step() == sync_image->sync_matrix(2)->step()");
    }
  } else if (c == 12 || c == 15) {
    QVOP_CHECK(n == 1 || n == 2, "num_matrix == 1 || num_matrix == 2");
  }

  memset(rec, 0, sizeof(*rec));
  int x0 = 0, y0 = 0;
  qvivs_pic_img_info_t& info = rec->image_info;
  if (use_roi) {
    const SyncImage::Roi& roi = img->roi();
    x0 = roi.ul_x;
    y0 = roi.ul_y;
    // The corners are inclusive: ul_x = 10 and lr_x = 19 give a width of 10.
    info.width = roi.lr_x - roi.ul_x + 1;
    info.height = roi.lr_y - roi.ul_y + 1;
  } else {
    // The whole picture, also where 16-bit corners could not describe it.
    info.width = img->width();
    info.height = img->height();
  }
  info.color_space = c;
  // An image without matrices leaves this null, which makes the stride 0 and turns AUTO off for
  // both sides below.
  const SyncMatrix* first = n > 0 ? img->sync_matrix(0) : nullptr;
  info.stride = first != nullptr ? static_cast<int32_t>(row_step(first)) : 0;
  info.channels = picture_channels(c);
  if (c == 0 || c == 1 || c == 7 || c == 19) {
    if (n >= 2) {
      info.uv_stride = static_cast<int32_t>(row_step(img->sync_matrix(1)));
    } else if (n == 1) {
      // With one matrix the chroma step is worked out by the same rule as in derive, full for code
      // 7 and half for the others, so the record's stride matches its addresses.
      info.uv_stride = static_cast<int32_t>(c == 7 ? row_step(first) : row_step(first) / 2);
    }
  } else if (c == 4 || c == 5) {
    info.uv_stride = first != nullptr ? static_cast<int32_t>(row_step(first)) : 0;
  } else if (c == 12 || c == 15) {
    // With two matrices the last one holds the chroma. With one it is the luma itself, whose step
    // the interleaved chroma shares.
    info.uv_stride = n > 0 ? static_cast<int32_t>(row_step(img->sync_matrix(n - 1))) : 0;
  }

  // AUTO looks at the existing pointer before collect is called, because collect calls ensure_ptr.
  // A side the first matrix does not have is therefore skipped, while VIR requests it regardless.
  const bool host =
      (flag & QVOP_PICIMG_FLAG_VIR) || ((flag & QVOP_PICIMG_FLAG_AUTO) && first != nullptr &&
                                        first->sync_buffer()->ptr() != nullptr);
  if (host) {
    Planes p = collect(img, false);
    if (p.addr[0] == 0) {
      HELPER_LOG(fn, "get vir_addr failed, ptrs is NULL\n");
      return -1;
    }
    // The image height is passed even when a region is in use, because the planes are spaced by
    // the whole picture. The region only shifts the addresses afterwards, in write_addresses.
    if (p.n == 1) derive(c, img->height(), &p);
    ret = write_addresses(c, x0, y0, p, &rec->buffer_addr1);
    if (ret != 0) return ret;
  }
  // Decided independently of the host side, so AUTO fills both address sets when the first matrix
  // has both pointers.
  const bool hw =
      (flag & QVOP_PICIMG_FLAG_PHY) || ((flag & QVOP_PICIMG_FLAG_AUTO) && first != nullptr &&
                                        first->sync_buffer()->ptr_hw() != nullptr);
  if (hw) {
    Planes p = collect(img, true);
    if (p.addr[0] == 0) {
      HELPER_LOG(fn, "get phy_addr failed, ptrs is NULL\n");
      return -1;
    }
    if (p.n == 1) derive(c, img->height(), &p);
    ret = write_addresses(c, x0, y0, p, &rec->buffer_addr2);
    if (ret != 0) return ret;
  }
  return 0;
}

// Tensor pictures: the three plane addresses from the first element address
// of each matrix, or derived from the first.
struct TensorPicture {
  int planes_from_matrices;  // 1 or the number of matrices holding a plane each
  // Byte offsets from the first element's address. They are used only when planes_from_matrices is
  // 1.
  int64_t second, third;     // offsets of the derived planes (0: none)
};

// Fills one side of the record. The same index is applied to each matrix, so with separate plane
// matrices picture k is made of element k of each.
int fill_tensor_addresses(const char* fn, const qvop_matrix_t* mat, int mat_num, const int* index,
                          const TensorPicture& layout, bool hw, qvivs_pic_img_addr_t* out) {
  // Starts at 1 because matrix 0 is covered by the null test on its address below. Under AUTO only
  // matrix 0 chose the side, so the others must be shown to have it too.
  for (int i = 1; i < mat_num; ++i) {
    if (hw) {
      QVOP_CHECK(QVOP_Matrix_Has_Ptr_HW(mat[i]) == 1, "QVOP_Matrix_Has_Ptr_HW(mat[i]) == 1");
    } else {
      QVOP_CHECK(QVOP_Matrix_Has_Ptr(mat[i]) == 1, "QVOP_Matrix_Has_Ptr(mat[i]) == 1");
    }
  }
  auto element = [&](int i) {
    return address_of(hw ? QVOP_Matrix_Ptr2_HW(mat[i], index) : QVOP_Matrix_Ptr2(mat[i], index));
  };
  const uintptr_t a = element(0);
  if (a == 0) {
    HELPER_LOG(fn,
               hw ? "get phy_addr failed, ptrs is NULL\n" : "get vir_addr failed, ptrs is NULL\n");
    return -1;
  }
  out->addr1 = pointer_of(a);
  if (layout.planes_from_matrices > 1) {
    out->addr2 = pointer_of(element(1));
    if (layout.planes_from_matrices > 2) out->addr3 = pointer_of(element(2));
  } else {
    // A zero offset means the layout has no such plane, and the address stays null from the
    // caller's memset.
    if (layout.second != 0) out->addr2 = pointer_of(a + static_cast<uintptr_t>(layout.second));
    if (layout.third != 0) out->addr3 = pointer_of(a + static_cast<uintptr_t>(layout.third));
  }
  return 0;
}

// These are the layouts whose single-matrix form stores chroma rows below the luma, so the matrix
// height is one and a half times the picture height.
bool is_yuv420(int cs) {
  return cs == QVOP_IVS_COLORSPACE_YUV420 || cs == QVOP_IVS_COLORSPACE_YUV420SP ||
         cs == QVOP_IVS_COLORSPACE_YUV420SP_VU;
}

// Writes only the fields that apply to cs, so the record must be zeroed beforehand. h is the
// height of the picture, which for 4:2:0 data in one matrix is less than the matrix height.
void fill_tensor_info(int cs, int w, int h, int64_t r, qvivs_pic_img_info_t* info) {
  info->width = w;
  info->height = h;
  info->stride = static_cast<int32_t>(r);
  // cs uses the library's own colour space numbers. The record uses the other numbering, the one
  // the switches on c above work with.
  info->color_space = QVOP_Image_Colorspace_qvop2qvivs(cs);
  if (cs == QVOP_IVS_COLORSPACE_Y) {
    info->channels = 1;
  } else if ((cs >= 0 && cs <= 7) || cs == 112) {
    info->channels = 3;
  }
  // Separate chroma planes have rows half as long, while interleaved chroma keeps the full row
  // step.
  if (cs == QVOP_IVS_COLORSPACE_YUV420) info->uv_stride = static_cast<int32_t>(r / 2);
  if (cs == QVOP_IVS_COLORSPACE_YUV420SP || cs == QVOP_IVS_COLORSPACE_YUV420SP_VU)
    info->uv_stride = static_cast<int32_t>(r);
}

int fill_tensor_record(const char* fn, const qvop_matrix_t* mat, int mat_num, const int* index,
                       const TensorPicture& layout, int flag, qvivs_pic_img_t* rec) {
  // Under AUTO the first matrix decides for the whole set. The hardware side is decided separately
  // below, so either or both may be filled.
  const bool host = (flag & QVOP_PICIMG_FLAG_VIR) ||
                    ((flag & QVOP_PICIMG_FLAG_AUTO) && QVOP_Matrix_Has_Ptr(mat[0]));
  if (host) {
    int ret = fill_tensor_addresses(fn, mat, mat_num, index, layout, false, &rec->buffer_addr1);
    if (ret != 0) return ret;
  }
  const bool hw = (flag & QVOP_PICIMG_FLAG_PHY) ||
                  ((flag & QVOP_PICIMG_FLAG_AUTO) && QVOP_Matrix_Has_Ptr_HW(mat[0]));
  if (hw) {
    int ret = fill_tensor_addresses(fn, mat, mat_num, index, layout, true, &rec->buffer_addr2);
    if (ret != 0) return ret;
  }
  return 0;
}

}  // namespace

extern "C" {

// Clears *image before creating, so a failure past the null checks leaves null there. An image
// already held in *image is not destroyed by this call; SmartCreate is the entry that reuses one.
int QVOP_Image_Create_FromQVivsPicImg(qvop_image_t* image, const qvivs_pic_img_t* ivs_img,
                                      int flags) {
  const char* fn = "QVOP_Image_Create_FromQVivsPicImg";
  QVOP_CHECK(image != nullptr, "image != NULL");
  QVOP_CHECK(ivs_img != nullptr, "ivs_img != NULL");
  *image = nullptr;
  return create_from_picture(image, ivs_img, flags);
}

// *image is read, so it must be null or a valid image on entry. flags matters only when a new
// image is created; reuse ignores it.
int QVOP_Image_SmartCreate_FromQVivsPicImg(qvop_image_t* image, const qvivs_pic_img_t* ivs_img,
                                           int flags) {
  const char* fn = "QVOP_Image_SmartCreate_FromQVivsPicImg";
  QVOP_CHECK(image != nullptr, "image != NULL");
  QVOP_CHECK(ivs_img != nullptr, "ivs_img != NULL");
  if (*image == nullptr) return create_from_picture(image, ivs_img, flags);
  return recreate_from_picture(*image, ivs_img);
}

int QVOP_Image_Construct_QvivsPicImg_Local(qvop_image_t image, qvivs_pic_img_t* ivs_img, int flag,
                                           int use_roi) {
  return construct_picture("QVOP_Image_Construct_QvivsPicImg_Local", image, ivs_img, flag, use_roi);
}

int QVOP_Image_Construct_QvivsPicImg(qvop_image_t image, qvivs_pic_img_t* ivs_img, int flag,
                                     int use_roi) {
  return construct_picture("QVOP_Image_Construct_QvivsPicImg", image, ivs_img, flag, use_roi);
}

int QVOP_Image_Construct_QvivsPicImg_Rect(qvop_image_t image, qvivs_pic_img_t* ivs_img, int flag,
                                          const qvivs_rect_t* pRect) {
  const char* fn = "QVOP_Image_Construct_QvivsPicImg_Rect";
  QVOP_CHECK(QVOP_Image_Is_Valid(image) != 0, "QVOP_Image_Is_Valid(image) != 0");
  QVOP_CHECK(pRect != nullptr, "pRect != NULL");
  // The comparison is strict although the corners are inclusive, so the smallest rectangle
  // accepted is 2 by 2.
  QVOP_CHECK(pRect->ul.x < pRect->lr.x && pRect->ul.y < pRect->lr.y,
             "pRect->ul.x < pRect->lr.x && pRect->ul.y < pRect->lr.y");
  const int img_width = helper_as_image(image)->width();
  const int img_height = helper_as_image(image)->height();
  // The lower right corner belongs to the rectangle, so for a width of 640 the largest lr.x is
  // 639.
  QVOP_CHECK(pRect->ul.x >= 0 && pRect->lr.x < img_width,
             "pRect->ul.x >= 0 && pRect->lr.x < img_width");
  QVOP_CHECK(pRect->ul.y >= 0 && pRect->lr.y < img_height,
             "pRect->ul.y >= 0 && pRect->lr.y < img_height");
  // The rectangle is handed over through the image's own region, which is not restored afterwards:
  // the image keeps it after this call returns.
  QVOP_CHECK(QVOP_Image_SetROI(image, pRect) == 0, "QVOP_Image_SetROI(image, pRect) == 0");
  return QVOP_Image_Construct_QvivsPicImg_Local(image, ivs_img, flag, 1);
}

// Describes picture number index of a 4-d tensor, ordered number, channel, height, width. The
// planes come from separate matrices or are located inside the first one by offsets. Sizes, type
// and steps are read from mat[0].
int QVOP_MatrixArray_Construct_QvivsPicImg_Index4d(const qvop_matrix_t* mat, int mat_num,
                                                   qvivs_pic_img_t* ivs_img, int flag, int index,
                                                   int color_space) {
  const char* fn = "QVOP_MatrixArray_Construct_QvivsPicImg_Index4d";
  QVOP_CHECK(mat != nullptr && mat_num > 0, "mat != NULL && mat_num > 0");
  for (int i = 0; i < mat_num; ++i) {
    QVOP_CHECK(QVOP_Matrix_Is_Valid(mat[i]) != 0, "QVOP_Matrix_Is_Valid(mat[i]) != 0");
    QVOP_CHECK(QVOP_Matrix_Ndims(mat[i]) == 4, "QVOP_Matrix_Ndims(mat[i]) == 4");
  }
  QVOP_CHECK(ivs_img != nullptr, "ivs_img != NULL");
  int ret = check_flag(fn, flag);
  if (ret != 0) return ret;
  const SyncMatrix* m0 = static_cast<const SyncMatrix*>(mat[0]);
  const int type = m0->type();
  const int width = m0->size(3), height = m0->size(2), channel = m0->size(1), number = m0->size(0);
  const int64_t r = m0->stepi(2), plane = m0->stepi(1);
  QVOP_CHECK(index >= 0, "index >= 0");
  QVOP_CHECK(index < number, "index < number");
  const int cs = color_space;
  const char* kOneChannel = "channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1";
  const bool one_channel = channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1;
  if (cs == QVOP_IVS_COLORSPACE_YUV420) {
    QVOP_CHECK((mat_num == 1) || (mat_num == 3), "(mat_num == 1) || (mat_num == 3)");
    QVOP_CHECK(one_channel, kOneChannel);
  } else if (cs == QVOP_IVS_COLORSPACE_Y) {
    QVOP_CHECK(mat_num == 1, "mat_num == 1");
    QVOP_CHECK(one_channel, kOneChannel);
  } else if (cs == QVOP_IVS_COLORSPACE_YUV420SP || cs == QVOP_IVS_COLORSPACE_YUV420SP_VU) {
    QVOP_CHECK((mat_num == 1) || (mat_num == 2), "(mat_num == 1) || (mat_num == 2)");
    QVOP_CHECK(one_channel, kOneChannel);
  } else if (cs == QVOP_IVS_COLORSPACE_RGB || cs == QVOP_IVS_COLORSPACE_BGR) {
    QVOP_CHECK((channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 3) ||
                   (channel == 3 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1),
               "(channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 3) || (channel == 3 && "
               "QVOP_MATRIX_TYPE_CHANNEL(type) == 1)");
  } else if (cs == QVOP_IVS_COLORSPACE_RGBP || cs == QVOP_IVS_COLORSPACE_BGRP || cs == 112) {
    QVOP_CHECK((mat_num == 1) || (mat_num == 3), "(mat_num == 1) || (mat_num == 3)");
    // More than three channels are accepted, since only the first three are used as planes.
    QVOP_CHECK(channel >= 3 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1,
               "channel >= 3 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1");
  } else if (cs == QVOP_IVS_COLORSPACE_RGBA) {
    QVOP_CHECK((channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 4) ||
                   (channel == 4 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1),
               "(channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 4) || (channel == 4 && "
               "QVOP_MATRIX_TYPE_CHANNEL(type) == 1)");
  }
  int picture_height = height;
  if (is_yuv420(cs)) {
    if (mat_num == 1) {
      // The whole 4:2:0 picture as 3H/2 rows.
      QVOP_CHECK(height % 3 == 0, "height % 3 == 0");
      picture_height = static_cast<int>(static_cast<int64_t>(height) * 2 / 3);
    } else {
      // With separate matrices mat[0] holds the luma alone, so its height is already the picture's
      // and only has to be even for the halved chroma.
      QVOP_CHECK(height % 2 == 0, "height % 2 == 0");
    }
  }
  memset(ivs_img, 0, sizeof(*ivs_img));
  fill_tensor_info(cs, width, picture_height, r, &ivs_img->image_info);
  // Starts as one plane with nothing derived, which is what remains for grey and packed pictures.
  TensorPicture layout{1, 0, 0};
  // The byte size of the luma plane. A matrix of 6 rows with step 8 holds a picture of 4 rows, so
  // hr is 32 and the YUV420 planes start at 0, 32 and 5 * 32 / 4 = 40.
  const int64_t hr = static_cast<int64_t>(picture_height) * r;
  if (cs == QVOP_IVS_COLORSPACE_YUV420) {
    if (mat_num == 3)
      layout.planes_from_matrices = 3;
    else
      layout = {1, hr, 5 * hr / 4};
  } else if (cs == QVOP_IVS_COLORSPACE_YUV420SP || cs == QVOP_IVS_COLORSPACE_YUV420SP_VU) {
    if (mat_num == 2)
      layout.planes_from_matrices = 2;
    else
      layout = {1, hr, 0};
  } else if (cs == QVOP_IVS_COLORSPACE_RGBP || cs == QVOP_IVS_COLORSPACE_BGRP || cs == 112) {
    if (mat_num == 3)
      layout.planes_from_matrices = 3;
    else
      layout = {1, plane, 2 * plane};
  }
  // The first element of the chosen picture. Channel, row and column stay 0 because the other
  // planes are reached by offset or through their own matrix.
  const int element[4] = {index, 0, 0, 0};
  return fill_tensor_record(fn, mat, mat_num, element, layout, flag, ivs_img);
}

int QVOP_Matrix_Construct_QvivsPicImg_Index4d(qvop_matrix_t mat, qvivs_pic_img_t* ivs_img, int flag,
                                              int index, int color_space) {
  // A single handle is passed as an array of one, so planes beyond the first are always derived by
  // offset.
  return QVOP_MatrixArray_Construct_QvivsPicImg_Index4d(&mat, 1, ivs_img, flag, index, color_space);
}

// Describes frame d of item num in a 5-d tensor, ordered number, channel, depth, height, width.
// There is only one matrix, so the other planes are located by offset.
int QVOP_Matrix_Construct_QvivsPicImg_Index5d(qvop_matrix_t mat, qvivs_pic_img_t* ivs_img, int flag,
                                              int num, int d, int color_space) {
  const char* fn = "QVOP_Matrix_Construct_QvivsPicImg_Index5d";
  QVOP_CHECK(QVOP_Matrix_Is_Valid(mat) != 0, "QVOP_Matrix_Is_Valid(mat) != 0");
  QVOP_CHECK(QVOP_Matrix_Ndims(mat) == 5, "QVOP_Matrix_Ndims(mat) == 5");
  QVOP_CHECK(ivs_img != nullptr, "ivs_img != NULL");
  int ret = check_flag(fn, flag);
  if (ret != 0) return ret;
  const SyncMatrix* m = static_cast<const SyncMatrix*>(mat);
  const int type = m->type();
  const int width = m->size(4), height = m->size(3), depth = m->size(2), channel = m->size(1),
            number = m->size(0);
  const int64_t r = m->stepi(3);
  const int cs = color_space;
  const bool rgb = cs == QVOP_IVS_COLORSPACE_RGB || cs == QVOP_IVS_COLORSPACE_BGR;
  // Lists of dimensions from outermost to innermost in memory. The second puts the channel last,
  // so the values of one pixel are adjacent, which suits only packed RGB or BGR.
  const int plain[5] = {0, 1, 2, 3, 4};
  const int channel_last[5] = {0, 2, 3, 4, 1};
  if (QVOP_Matrix_CheckStorageOrder(mat, plain)) {
    QVOP_CHECK(
        (QVOP_IVS_COLORSPACE_YUV420 == cs || QVOP_IVS_COLORSPACE_Y == cs ||
         QVOP_IVS_COLORSPACE_YUV420SP == cs || QVOP_IVS_COLORSPACE_YUV420SP_VU == cs ||
         QVOP_IVS_COLORSPACE_RGBP == cs || QVOP_IVS_COLORSPACE_BGRP == cs) ||
            (channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 3 && rgb),
        "(QVOP_IVS_COLORSPACE_YUV420 == color_space || QVOP_IVS_COLORSPACE_Y == color_space || "
        "QVOP_IVS_COLORSPACE_YUV420SP == color_space || QVOP_IVS_COLORSPACE_YUV420SP_VU == "
        "color_space || QVOP_IVS_COLORSPACE_RGBP == color_space || QVOP_IVS_COLORSPACE_BGRP == "
        "color_space) || (channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 3 && "
        "((QVOP_IVS_COLORSPACE_RGB == color_space) || (QVOP_IVS_COLORSPACE_BGR == color_space)))");
  } else if (QVOP_Matrix_CheckStorageOrder(mat, channel_last)) {
    QVOP_CHECK(rgb,
               "(QVOP_IVS_COLORSPACE_RGB == color_space || QVOP_IVS_COLORSPACE_BGR == "
               "color_space)");
  } else {
    // Neither storage order fits. This returns a code of its own without logging anything here, so
    // callers can tell it from a failed address lookup, which gives -1.
    return -2;
  }
  QVOP_CHECK(num >= 0 && d >= 0, "num >= 0 && d >= 0");
  QVOP_CHECK(num < number, "num < number");
  QVOP_CHECK(d < depth, "d < depth");
  if (rgb) {
    QVOP_CHECK((channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 3) ||
                   (channel == 3 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1),
               "(channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 3) || (channel == 3 && "
               "QVOP_MATRIX_TYPE_CHANNEL(type) == 1)");
  } else if (cs == QVOP_IVS_COLORSPACE_RGBP || cs == QVOP_IVS_COLORSPACE_BGRP) {
    QVOP_CHECK(channel == 3 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1,
               "channel == 3 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1");
  } else {
    QVOP_CHECK(channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1,
               "channel == 1 && QVOP_MATRIX_TYPE_CHANNEL(type) == 1");
  }
  int picture_height = height;
  if (is_yuv420(cs)) {
    // With a single matrix a 4:2:0 frame always has its chroma rows below the luma, so the
    // two-thirds rule applies without a choice.
    QVOP_CHECK(height % 3 == 0, "height % 3 == 0");
    picture_height = static_cast<int>(static_cast<int64_t>(height) * 2 / 3);
  }
  memset(ivs_img, 0, sizeof(*ivs_img));
  fill_tensor_info(cs, width, picture_height, r, &ivs_img->image_info);
  // Overrides the count from fill_tensor_info, so everything but grey is reported with three
  // channels here.
  ivs_img->image_info.channels = cs == QVOP_IVS_COLORSPACE_Y ? 1 : 3;
  const int64_t hr = static_cast<int64_t>(picture_height) * r;
  // Depth lies inside the channel dimension, so the next colour plane of the same frame comes only
  // after all frames of this channel. With depth 4, height 2 and step 8 a slab is 64 bytes, and
  // the planes start at 0, 64 and 128.
  const int64_t slab = static_cast<int64_t>(depth) * height * r;
  TensorPicture layout{1, 0, 0};
  if (cs == QVOP_IVS_COLORSPACE_YUV420) {
    layout = {1, hr, 5 * hr / 4};
  } else if (cs == QVOP_IVS_COLORSPACE_YUV420SP || cs == QVOP_IVS_COLORSPACE_YUV420SP_VU) {
    layout = {1, hr, 0};
  } else if (cs == QVOP_IVS_COLORSPACE_RGBP || cs == QVOP_IVS_COLORSPACE_BGRP) {
    layout = {1, slab, 2 * slab};
  }
  // Selects channel 0 of frame d in item num. The slab offsets then lead to the same frame in
  // channels 1 and 2.
  const int element[5] = {num, 0, d, 0, 0};
  return fill_tensor_record(fn, &mat, 1, element, layout, flag, ivs_img);
}

}  // extern "C"

#undef QVOP_FILE
