// The object behind an image handle: a picture of a given size and picture
// colour code (QVIVS_COLORSPACE_*) whose pixels live in one to four plane
// matrices, with the plane layout of every code and the region-of-interest
// rules. Validated by its first word; one thread at a time.
#pragma once

#include <stdint.h>

#include "algutils/SyncMatrix.h"

class SyncImage {
 public:
  static constexpr uint32_t kMagic = 0x579c18ae;
  static constexpr int max_matrix = 4;

  struct Roi {
    int16_t ul_x, ul_y, lr_x, lr_y;
  };

  // One plane of a layout: a 2-D matrix (rows x cols) or, with ndims 3, a
  // dense {sizes[0], sizes[1], sizes[2]} matrix.
  struct PlaneSpec {
    int ndims;
    int sizes[3];
    int type;
  };
  // The planes the image allocates for `color_space`; returns their number
  // (0 for a code without a layout). count 1 asks for the one-matrix layout.
  static int layout(int color_space, int width, int height, int type, int count,
                    PlaneSpec planes[max_matrix]);

  // With planes and count > 0 the planes are taken over as they are (the
  // caller has checked them); otherwise the image allocates its own planes by
  // the layout and owns them.
  SyncImage(int width, int height, int color_space, int type, SyncMatrix* const* planes, int count,
            int owned);
  // Destroys the planes when the image owns them.
  ~SyncImage();
  SyncImage(const SyncImage&) = delete;
  SyncImage& operator=(const SyncImage&) = delete;

  // 1 when `roi` lies in the image and keeps the colour code's alignment.
  int roi_valid(const Roi& roi) const;
  int has_valid_roi() const { return roi_valid(m_roi); }
  // Aligns and stores a region (corners already cut to 16 bits); -1 with a
  // message and the previous region kept when refused.
  int set_roi(const Roi& roi);
  void reset_roi();

  bool valid() const { return m_magic == kMagic; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  int color_space() const { return m_color_space; }
  int type() const { return m_type; }
  int owned() const { return m_owned; }
  int num_matrix() const { return m_num_matrix; }
  SyncMatrix* sync_matrix(int i) const { return m_planes[i]; }
  const Roi& roi() const { return m_roi; }
  // In-place re-creation from a picture: the new size, code and type, and a
  // whole-picture region.
  void reset_picture(int width, int height, int color_space, int type);

 private:
  uint32_t m_magic = kMagic;
  int m_width;
  int m_height;
  int m_color_space;
  int m_type;
  int m_owned;
  int m_num_matrix = 0;
  SyncMatrix* m_planes[max_matrix] = {};
  Roi m_roi;
};
