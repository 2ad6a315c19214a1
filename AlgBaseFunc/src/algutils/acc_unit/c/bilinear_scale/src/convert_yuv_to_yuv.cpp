// YUV to YUV conversions: byte moves only. 4:2:0 layouts convert sample for
// sample; 4:2:0 to yuyv422 repeats each chroma row for two pixel rows;
// yuyv422 to 4:2:0 keeps the chroma of one row of each pair.
#include <cstring>

#include "convert_routines.h"

namespace qv_convert_yuv_yuv {

// Start of a row, with step in bytes. The row number is widened first because the product can
// exceed 32 bits: row 40000 with a step of 60000 is 2,400,000,000, above the int32_t limit of
// 2,147,483,647.
inline const uint8_t* RowAt(const uint8_t* plane, int row, int32_t step) {
  return plane + static_cast<intptr_t>(row) * step;
}
// Same arithmetic for planes that are written to.
inline uint8_t* RowAt(uint8_t* plane, int row, int32_t step) {
  return plane + static_cast<intptr_t>(row) * step;
}

// Copies row by row so that the two sides may have different strides; bytes past row_bytes in a
// destination row are left as they were. Source and destination must not overlap, as memcpy
// requires.
void CopyRows(uint8_t* dst, int32_t dst_step, const uint8_t* src, int32_t src_step,
              int32_t row_bytes, int32_t rows) {
  // A negative count would turn into a huge size_t in memcpy. A zero or negative rows needs no
  // check, since the loop does not run.
  if (row_bytes <= 0) return;
  for (int r = 0; r < rows; ++r)
    std::memcpy(RowAt(dst, r, dst_step), RowAt(src, r, src_step), row_bytes);
}

// Planar chroma rows into interleaved pairs: first, second, first, ...
void InterleaveRows(uint8_t* dst, int32_t dst_step, const uint8_t* first, const uint8_t* second,
                    int32_t src_step, int32_t samples, int32_t rows) {
  // Both input planes share src_step, and each output row receives 2 * samples bytes. The caller
  // chooses nv12 or nv21 by the order in which it passes the planes.
  for (int r = 0; r < rows; ++r) {
    uint8_t* d = RowAt(dst, r, dst_step);
    const uint8_t* a = RowAt(first, r, src_step);
    const uint8_t* b = RowAt(second, r, src_step);
    for (int k = 0; k < samples; ++k) {
      d[2 * k] = a[k];
      d[2 * k + 1] = b[k];
    }
  }
}

// Interleaved pairs into two planar rows: byte 2k to first, 2k + 1 to second.
void DeinterleaveRows(uint8_t* first, uint8_t* second, int32_t dst_step, const uint8_t* src,
                      int32_t src_step, int32_t samples, int32_t rows) {
  // Inverse of InterleaveRows: samples again counts pairs, so 2 * samples bytes are read per row,
  // and both outputs use dst_step.
  for (int r = 0; r < rows; ++r) {
    uint8_t* a = RowAt(first, r, dst_step);
    uint8_t* b = RowAt(second, r, dst_step);
    const uint8_t* s = RowAt(src, r, src_step);
    for (int k = 0; k < samples; ++k) {
      a[k] = s[2 * k];
      b[k] = s[2 * k + 1];
    }
  }
}

// 4:2:0 to yuyv422: pixel rows 2j and 2j + 1 carry chroma row j; u and v
// are read at k * chroma_sample_step.
void PackYuyv(uint8_t* dst, int32_t dst_stride, const uint8_t* y, int32_t y_stride,
              const uint8_t* u, const uint8_t* v, int chroma_sample_step, int32_t chroma_stride,
              int32_t width, int32_t height) {
  // An odd last row is dropped because it has no chroma: at height 5, row 4 would need chroma row
  // 2, while height / 2 gives only rows 0 and 1.
  const int rows = height / 2 * 2;
  for (int r = 0; r < rows; ++r) {
    // The yuyv422 stride is in pixels of two bytes; the luma and chroma strides below are already
    // in bytes.
    uint8_t* d = RowAt(dst, r, dst_stride * 2);
    const uint8_t* ys = RowAt(y, r, y_stride);
    const uint8_t* us = RowAt(u, r / 2, chroma_stride);
    const uint8_t* vs = RowAt(v, r / 2, chroma_stride);
    // Pair k = 1 takes lumas 2 and 3 and fills bytes 4 to 7. Its chroma comes from index 1 of
    // separate planes, or index 2 when the samples are interleaved.
    for (int k = 0; k < width / 2; ++k) {
      d[4 * k] = ys[2 * k];
      d[4 * k + 1] = us[k * chroma_sample_step];
      d[4 * k + 2] = ys[2 * k + 1];
      d[4 * k + 3] = vs[k * chroma_sample_step];
    }
  }
}

// Extracts the even bytes of every row, an odd last row included. Chroma is left to the callers
// because they differ in which row of a pair they keep. With an odd width the last luma column is
// not written.
void UnpackYuyvLuma(uint8_t* y, int32_t y_stride, const uint8_t* src, int32_t src_stride,
                    int32_t width, int32_t height) {
  for (int r = 0; r < height; ++r) {
    uint8_t* d = RowAt(y, r, y_stride);
    const uint8_t* s = RowAt(src, r, src_stride * 2);
    for (int k = 0; k < width / 2; ++k) {
      d[2 * k] = s[4 * k];
      d[2 * k + 1] = s[4 * k + 2];
    }
  }
}

// The chroma of yuyv422 row 2j + 1 as interleaved chroma row j.
void YuyvToSemi(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride, const uint8_t* src,
                int32_t src_stride, int32_t width, int32_t height, bool u_first) {
  // Luma is finished for the whole picture before the chroma loop reads the source again, so
  // neither destination plane may overlap the source.
  UnpackYuyvLuma(dst_y, dst_stride, src, src_stride, width, height);
  for (int j = 0; j < height / 2; ++j) {
    // An interleaved chroma row is as wide in bytes as a luma row, so the luma stride serves both
    // planes.
    uint8_t* d = RowAt(dst_chroma, j, dst_stride);
    // Takes the lower row of each pair: j = 0 reads row 1 and j = 1 reads row 3. The yuv420p
    // conversion takes the upper one, so the two can give different chroma for the same picture.
    const uint8_t* s = RowAt(src, 2 * j + 1, src_stride * 2);
    for (int k = 0; k < width / 2; ++k) {
      // Within a four-byte group U is at offset 1 and V at offset 3; u_first decides which is
      // stored first.
      d[2 * k] = s[4 * k + (u_first ? 1 : 3)];
      d[2 * k + 1] = s[4 * k + (u_first ? 3 : 1)];
    }
  }
}

}  // namespace qv_convert_yuv_yuv

void convert_yuv420p_to_yuv420p(uint8_t* dst_y, int32_t dst_stride, uint8_t* dst_u, uint8_t* dst_v,
                                const uint8_t* src_y, int32_t src_stride, const uint8_t* src_u,
                                const uint8_t* src_v, int32_t width, int32_t height) {
  qv_convert_yuv_yuv::CopyRows(dst_y, dst_stride, src_y, src_stride, width, height);
  // Chroma strides are not passed in but derived from luma: a stride of 640 means chroma rows 320
  // bytes apart. Both pictures must be laid out that way.
  qv_convert_yuv_yuv::CopyRows(dst_u, dst_stride / 2, src_u, src_stride / 2, width / 2, height / 2);
  qv_convert_yuv_yuv::CopyRows(dst_v, dst_stride / 2, src_v, src_stride / 2, width / 2, height / 2);
}

void convert_yuv420p_to_yuyv422(uint8_t* dst, int32_t dst_stride, const uint8_t* src_y,
                                const uint8_t* src_u, const uint8_t* src_v, int32_t src_stride,
                                int32_t chroma_stride, int32_t width, int32_t height) {
  // Output rows take twice the bytes of luma rows, so packing in place would overwrite samples
  // before they are read. The test compares start pointers; avoiding any other overlap is up to
  // the caller.
  if (dst == src_y || dst == src_u || dst == src_v) return;
  qv_convert_yuv_yuv::PackYuyv(dst, dst_stride, src_y, src_stride, src_u, src_v, 1, chroma_stride,
                               width, height);
}

void convert_yuv420p_to_nv12(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                             const uint8_t* src_y, const uint8_t* src_u, const uint8_t* src_v,
                             int32_t src_stride, int32_t width, int32_t height) {
  qv_convert_yuv_yuv::CopyRows(dst_y, dst_stride, src_y, src_stride, width, height);
  // The source planes are half as wide as luma, hence the halved stride, while the interleaved
  // output uses the full destination stride. Passing U first gives nv12.
  qv_convert_yuv_yuv::InterleaveRows(dst_chroma, dst_stride, src_u, src_v, src_stride / 2,
                                     width / 2, height / 2);
}

void convert_yuv420p_to_nv21(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                             const uint8_t* src_y, const uint8_t* src_u, const uint8_t* src_v,
                             int32_t src_stride, int32_t width, int32_t height) {
  qv_convert_yuv_yuv::CopyRows(dst_y, dst_stride, src_y, src_stride, width, height);
  // Same as the nv12 conversion with the planes exchanged, so V lands in the even bytes.
  qv_convert_yuv_yuv::InterleaveRows(dst_chroma, dst_stride, src_v, src_u, src_stride / 2,
                                     width / 2, height / 2);
}

void convert_yuyv422_to_yuv420p(uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v, int32_t dst_stride,
                                int32_t chroma_stride, const uint8_t* src, int32_t src_stride,
                                int32_t width, int32_t height) {
  // A missing plane makes the call a silent no-op; the caller gets no sign that nothing was
  // written.
  if (src == nullptr || dst_y == nullptr || dst_u == nullptr || dst_v == nullptr) return;
  qv_convert_yuv_yuv::UnpackYuyvLuma(dst_y, dst_stride, src, src_stride, width, height);
  for (int j = 0; j < height / 2; ++j) {
    // Chroma comes from the upper row of each pair and the lower row's is discarded: j = 1 reads
    // source row 2.
    const uint8_t* s = qv_convert_yuv_yuv::RowAt(src, 2 * j, src_stride * 2);
    // Chroma rows are spaced by the separate chroma_stride here, not by half the luma stride.
    uint8_t* u = qv_convert_yuv_yuv::RowAt(dst_u, j, chroma_stride);
    uint8_t* v = qv_convert_yuv_yuv::RowAt(dst_v, j, chroma_stride);
    for (int k = 0; k < width / 2; ++k) {
      u[k] = s[4 * k + 1];
      v[k] = s[4 * k + 3];
    }
  }
}

// Row by row with both strides, so padded pictures keep their rows.
void convert_yuyv422_to_yuyv422(uint8_t* dst, int32_t dst_stride, const uint8_t* src,
                                int32_t src_stride, int32_t width, int32_t height) {
  // Strides and width are in pixels, so all three are doubled to bytes: width 640 copies 1280
  // bytes per row.
  qv_convert_yuv_yuv::CopyRows(dst, dst_stride * 2, src, src_stride * 2, width * 2, height);
}

void convert_yuyv422_to_nv12(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                             int32_t /*chroma_stride_unused*/, const uint8_t* src,
                             int32_t src_stride, int32_t width, int32_t height) {
  // The unnamed stride parameter has no effect: chroma rows are placed dst_stride bytes apart. The
  // final true stores U first.
  qv_convert_yuv_yuv::YuyvToSemi(dst_y, dst_chroma, dst_stride, src, src_stride, width, height,
                                 true);
}

void convert_yuyv422_to_nv21(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                             int32_t /*chroma_stride_unused*/, const uint8_t* src,
                             int32_t src_stride, int32_t width, int32_t height) {
  // The final false stores V first; chroma rows again follow dst_stride.
  qv_convert_yuv_yuv::YuyvToSemi(dst_y, dst_chroma, dst_stride, src, src_stride, width, height,
                                 false);
}

void convert_nv12_to_yuv420p(uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v, int32_t dst_stride,
                             const uint8_t* src_y, const uint8_t* src_chroma, int32_t src_stride,
                             int32_t width, int32_t height) {
  qv_convert_yuv_yuv::CopyRows(dst_y, dst_stride, src_y, src_stride, width, height);
  // The interleaved source uses the full luma stride and the planar outputs half of theirs. Even
  // bytes are U in nv12, so dst_u comes first.
  qv_convert_yuv_yuv::DeinterleaveRows(dst_u, dst_v, dst_stride / 2, src_chroma, src_stride,
                                       width / 2, height / 2);
}

void convert_nv21_to_yuv420p(uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v, int32_t dst_stride,
                             const uint8_t* src_y, const uint8_t* src_chroma, int32_t src_stride,
                             int32_t width, int32_t height) {
  qv_convert_yuv_yuv::CopyRows(dst_y, dst_stride, src_y, src_stride, width, height);
  // Even bytes are V in nv21, so the destinations swap places compared with nv12.
  qv_convert_yuv_yuv::DeinterleaveRows(dst_v, dst_u, dst_stride / 2, src_chroma, src_stride,
                                       width / 2, height / 2);
}

void convert_nv12_to_yuyv422(uint8_t* dst, int32_t dst_stride, const uint8_t* src_y,
                             const uint8_t* src_chroma, int32_t src_stride, int32_t chroma_stride,
                             int32_t width, int32_t height) {
  if (dst == src_y || dst == src_chroma) return;
  // U starts at chroma byte 0 and V at byte 1. The sample step of 2 then moves both from pair to
  // pair.
  qv_convert_yuv_yuv::PackYuyv(dst, dst_stride, src_y, src_stride, src_chroma, src_chroma + 1, 2,
                               chroma_stride, width, height);
}

void convert_nv21_to_yuyv422(uint8_t* dst, int32_t dst_stride, const uint8_t* src_y,
                             const uint8_t* src_chroma, int32_t src_stride, int32_t chroma_stride,
                             int32_t width, int32_t height) {
  // Same in-place guard as for yuv420p, with a single chroma plane to compare.
  if (dst == src_y || dst == src_chroma) return;
  // V comes first in nv21, so the U pointer is the one offset by a byte.
  qv_convert_yuv_yuv::PackYuyv(dst, dst_stride, src_y, src_stride, src_chroma + 1, src_chroma, 2,
                               chroma_stride, width, height);
}

void convert_nv12_to_nv12(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                          const uint8_t* src_y, const uint8_t* src_chroma, int32_t src_stride,
                          int32_t width, int32_t height) {
  qv_convert_yuv_yuv::CopyRows(dst_y, dst_stride, src_y, src_stride, width, height);
  // Copies whole pairs only: at width 5 luma copies 5 bytes per row and chroma 4, which is two
  // pairs.
  qv_convert_yuv_yuv::CopyRows(dst_chroma, dst_stride, src_chroma, src_stride, width / 2 * 2,
                               height / 2);
}

void convert_nv21_to_nv21(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                          const uint8_t* src_y, const uint8_t* src_chroma, int32_t src_stride,
                          int32_t width, int32_t height) {
  // A plain copy does not depend on which component comes first in a pair, so the nv12 routine
  // serves unchanged.
  convert_nv12_to_nv12(dst_y, dst_chroma, dst_stride, src_y, src_chroma, src_stride, width, height);
}

// Exchanging the bytes of every pair serves both directions.
void convert_nv12_to_nv21(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                          const uint8_t* src_y, const uint8_t* src_chroma, int32_t src_stride,
                          int32_t width, int32_t height) {
  qv_convert_yuv_yuv::CopyRows(dst_y, dst_stride, src_y, src_stride, width, height);
  for (int j = 0; j < height / 2; ++j) {
    uint8_t* d = qv_convert_yuv_yuv::RowAt(dst_chroma, j, dst_stride);
    const uint8_t* s = qv_convert_yuv_yuv::RowAt(src_chroma, j, src_stride);
    for (int k = 0; k < width / 2; ++k) {
      // The first store comes before s[2 * k] is read, so the chroma planes must be separate
      // buffers. In place, both bytes of a pair would end up with the same value.
      d[2 * k] = s[2 * k + 1];
      d[2 * k + 1] = s[2 * k];
    }
  }
}
