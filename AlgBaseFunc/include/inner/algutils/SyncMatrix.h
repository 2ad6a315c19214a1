// The object behind a matrix handle: a dense or strided array of one to five
// dimensions in one SyncBuffer, with its element type, quantisation scale and
// bias, and an active sub-range per dimension that the buffer's active byte
// range follows. Validated by its first word; one thread at a time.
#pragma once

#include <stdint.h>

#include <memory>

#include "algutils/SyncBuffer.h"

class SyncMatrix {
 public:
  static constexpr uint32_t kMagic = 0x579c9a1c;
  static constexpr int max_dim = 5;

  // Bytes of one element (base size x channels); 0 for base types 8-15.
  static int element_size(int type);
  // Buffer size and active extent of a geometry, in 64 bits so that callers
  // can refuse what a 32-bit size cannot hold. Steps null: dense.
  struct Extent {
    uint64_t buffer_size;
    uint64_t active_extent;
  };
  static Extent extent_2d(int rows, int cols, int step, int type);
  static Extent extent_nd(int ndims, const int* sizes, const int* steps, int type);

  // The interface has checked the arguments (sizes, types, steps, byte sizes).
  SyncMatrix(int rows, int cols, int step, int type, void* ptr, void* ptr_hw, int flag);
  SyncMatrix(int ndims, const int* sizes, const int* steps, int type, void* ptr, void* ptr_hw,
             int flag);
  ~SyncMatrix();
  SyncMatrix(const SyncMatrix&) = delete;
  SyncMatrix& operator=(const SyncMatrix&) = delete;

  // In place, scale and bias kept; the buffer's result (logged on failure).
  int re_create(int rows, int cols, int step, int type, void* ptr, void* ptr_hw);
  int re_create(int ndims, const int* sizes, const int* steps, int type, void* ptr, void* ptr_hw);
  // Buffer active range from the per-dimension ranges.
  int update_active_range();
  // Byte offsets of an element; -1 outside the matrix.
  int64_t offset(int row, int col) const;
  int64_t offset(const int* index) const;

  bool valid() const { return m_magic == kMagic; }
  int ndim() const { return m_ndims; }
  int type() const { return m_type; }
  int elem_size() const { return m_element_size; }
  int rows() const { return m_rows; }
  int cols() const { return m_cols; }
  int step() const { return m_step; }
  int size(int d) const { return m_sizes[d]; }
  int stepi(int d) const { return m_steps[d]; }
  const int* sizes() const { return m_sizes; }
  const int* steps() const { return m_steps; }
  float scale() const { return m_scale; }
  float bias() const { return m_bias; }
  void set_scale_and_bias(float scale, float bias) {
    m_scale = scale;
    m_bias = bias;
  }
  int active_start(int d) const { return m_active_start[d]; }
  int active_length(int d) const { return m_active_length[d]; }
  void set_active(int d, int start, int length) {
    m_active_start[d] = start;
    m_active_length[d] = length;
  }
  SyncBuffer* sync_buffer() const { return m_sync_buffer.get(); }

 private:
  void set_geometry_2d(int rows, int cols, int step, int type);
  Extent set_geometry_nd(int ndims, const int* sizes, const int* steps, int type);
  int re_create_storage(const Extent& extent, void* ptr, void* ptr_hw);
  void set_view_2d();

  uint32_t m_magic = kMagic;
  int m_ndims = 0;
  int m_type = 0;
  int m_element_size = 0;
  int m_rows = -1;
  int m_cols = -1;
  int m_step = -1;
  int m_sizes[max_dim] = {};
  int m_steps[max_dim] = {};
  float m_scale = 1.0f;
  float m_bias = 0.0f;
  int m_active_start[max_dim] = {};
  int m_active_length[max_dim] = {};
  std::unique_ptr<SyncBuffer> m_sync_buffer;
};

// Internal interface of the algorithm utilities: -2 with "check parameter"
// for a null or invalid matrix.
int QVIVS_ALG_SyncMatrix_Is_Valid(const void* sync_matrix);
int QVIVS_ALG_SyncMatrix_Type(const void* sync_matrix);
int QVIVS_ALG_SyncMatrix_ElementSize(const void* sync_matrix);
int QVIVS_ALG_SyncMatrix_Step(const void* sync_matrix);
int QVIVS_ALG_SyncMatrix_Ndims(const void* sync_matrix);
int QVIVS_ALG_SyncMatrix_Size(const void* sync_matrix, int index);
int QVIVS_ALG_SyncMatrix_Read(void* sync_matrix);
int QVIVS_ALG_SyncMatrix_Write(void* sync_matrix);
int QVIVS_ALG_SyncMatrix_Read_HW(void* sync_matrix);
int QVIVS_ALG_SyncMatrix_Write_HW(void* sync_matrix);
// Element address after lazy allocation; null for an invalid matrix, an
// index outside it or a missing address.
void* QVIVS_ALG_SyncMatrix_Ptr2(void* sync_matrix, const int* index);
void* QVIVS_ALG_SyncMatrix_Ptr2_HW(void* sync_matrix, const int* index);
