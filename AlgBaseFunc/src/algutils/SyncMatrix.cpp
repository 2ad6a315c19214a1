/*
 * Lays a matrix shape over a SyncBuffer and offers it to callers through void handles. The
 * geometry setters fill sizes, steps and the active box, the extent helpers turn the same numbers
 * into byte counts, and those size the buffer and its active range. The handle functions check the
 * magic word before they use the object. Asking for an element pointer synchronizes nothing, so
 * callers announce the access with the read or write functions first.
 */
#include "algutils/SyncMatrix.h"

#include <string.h>

#include <type_traits>

#include "alg_module_log.h"

// Handles are validated by their first word. clang does not count a
// libstdc++ unique_ptr member as standard layout; the gcc builds check it.
#if !defined(__clang__)
static_assert(std::is_standard_layout<SyncMatrix>::value, "magic word must come first");
#endif

namespace {

constexpr const char* kSyncMatrixFile = "AlgBaseFunc/src/algutils/SyncMatrix";
constexpr int kBaseSizes[16] = {1, 1, 2, 2, 4, 4, 8, 2, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

// Bits 4 to 11 hold the channel count less one and the low 4 bits index the base size: type 0x15
// has 2 channels of 4 bytes, so 8. Codes 8 to 15 give 0.
int SyncMatrix::element_size(int type) {
  unsigned code = static_cast<unsigned>(type);
  int channels = static_cast<int>((code >> 4) & 0xFFu) + 1;
  return kBaseSizes[code & 0xFu] * channels;
}

// The active extent ends at the last element of the last row, without that row's padding: 4 rows
// of 10 one-byte columns with step 16 give a buffer of 64 and an active extent of 10 + 48 = 58.
// Step 0 means dense rows, where both come to 40.
SyncMatrix::Extent SyncMatrix::extent_2d(int rows, int cols, int step, int type) {
  const int64_t es = element_size(type);
  const int64_t row_step = step != 0 ? step : cols * es;
  Extent extent;
  extent.buffer_size = static_cast<uint64_t>(rows * row_step);
  extent.active_extent = static_cast<uint64_t>(cols * es + row_step * (rows - 1));
  return extent;
}

// Without steps both extents are the plain product. With steps the buffer is the widest span of
// one dimension, as the outermost span covers those nested in it: sizes 2, 3 with steps 16, 4 and
// 4-byte elements give 32, and the active extent is 4 + 16 + 8 = 28.
SyncMatrix::Extent SyncMatrix::extent_nd(int ndims, const int* sizes, const int* steps, int type) {
  const int64_t es = element_size(type);
  Extent extent{0, 0};
  if (steps == nullptr) {
    uint64_t total = static_cast<uint64_t>(es);
    for (int d = 0; d < ndims; ++d) total *= static_cast<uint64_t>(sizes[d]);
    extent.buffer_size = extent.active_extent = total;
    return extent;
  }
  uint64_t active = static_cast<uint64_t>(es);
  for (int d = 0; d < ndims; ++d) {
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(sizes[d]) * steps[d]);
    if (span > extent.buffer_size) extent.buffer_size = span;
    active += static_cast<uint64_t>(static_cast<int64_t>(steps[d]) * (sizes[d] - 1));
  }
  extent.active_extent = active;
  return extent;
}

void SyncMatrix::set_geometry_2d(int rows, int cols, int step, int type) {
  m_ndims = 2;
  m_type = type;
  m_element_size = element_size(type);
  const int row_step = step != 0 ? step : cols * m_element_size;
  memset(m_sizes, 0, sizeof(m_sizes));
  memset(m_steps, 0, sizeof(m_steps));
  m_sizes[0] = rows;
  m_sizes[1] = cols;
  m_steps[0] = row_step;
  m_steps[1] = m_element_size;
  set_view_2d();
  memset(m_active_start, 0, sizeof(m_active_start));
  memset(m_active_length, 0, sizeof(m_active_length));
  m_active_length[0] = rows;
  m_active_length[1] = cols;
}

SyncMatrix::Extent SyncMatrix::set_geometry_nd(int ndims, const int* sizes, const int* steps,
                                               int type) {
  m_ndims = ndims;
  m_type = type;
  m_element_size = element_size(type);
  memset(m_sizes, 0, sizeof(m_sizes));
  memset(m_steps, 0, sizeof(m_steps));
  memset(m_active_start, 0, sizeof(m_active_start));
  memset(m_active_length, 0, sizeof(m_active_length));
  for (int d = 0; d < ndims; ++d) {
    m_sizes[d] = sizes[d];
    m_active_length[d] = sizes[d];
  }
  if (steps != nullptr) {
    for (int d = 0; d < ndims; ++d) m_steps[d] = steps[d];
  } else {
    m_steps[ndims - 1] = m_element_size;
    // Filled from the last dimension up, as each step needs the one inside it: sizes 3, 4, 5 with
    // 2-byte elements give steps 40, 10, 2. ndims must be at least 1.
    for (int d = ndims - 2; d >= 0; --d) m_steps[d] = m_steps[d + 1] * m_sizes[d + 1];
  }
  set_view_2d();
  return extent_nd(ndims, sizes, steps, type);
}

// The 2-D view: rows, cols and a row step only where columns are dense.
void SyncMatrix::set_view_2d() {
  if (m_ndims == 2) {
    m_rows = m_sizes[0];
    m_cols = m_sizes[1];
    // -1 marks columns whose step is not the element size; offset then falls back to the two
    // steps.
    m_step = m_steps[1] == m_element_size ? m_steps[0] : -1;
  } else {
    m_rows = m_cols = m_step = -1;
  }
}

SyncMatrix::SyncMatrix(int rows, int cols, int step, int type, void* ptr, void* ptr_hw, int flag) {
  set_geometry_2d(rows, cols, step, type);
  Extent extent = extent_2d(rows, cols, step, type);
  m_sync_buffer.reset(create_sync_buffer(static_cast<uint32_t>(extent.buffer_size), ptr, ptr_hw,
                                         static_cast<uint32_t>(flag)));
  // The buffer starts with its whole size active; this narrows it to the real elements, so cache
  // operations and copies leave out the last row's padding.
  m_sync_buffer->set_active_range(0, static_cast<uint32_t>(extent.active_extent));
}

SyncMatrix::SyncMatrix(int ndims, const int* sizes, const int* steps, int type, void* ptr,
                       void* ptr_hw, int flag) {
  Extent extent = set_geometry_nd(ndims, sizes, steps, type);
  m_sync_buffer.reset(create_sync_buffer(static_cast<uint32_t>(extent.buffer_size), ptr, ptr_hw,
                                         static_cast<uint32_t>(flag)));
  m_sync_buffer->set_active_range(0, static_cast<uint32_t>(extent.active_extent));
}

SyncMatrix::~SyncMatrix() { m_magic = 0; }

// Storage for the geometry just set, active over the whole matrix.
int SyncMatrix::re_create_storage(const Extent& extent, void* ptr, void* ptr_hw) {
  int ret = m_sync_buffer->re_create(static_cast<uint32_t>(extent.buffer_size), ptr, ptr_hw);
  if (ret != 0) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kSyncMatrixFile, "re_create",
               "m_sync_buffer->re_create failed with ret = %d\n", ret);
    return ret;
  }
  // Must follow the buffer's re_create, which resets the active range to the full size.
  m_sync_buffer->set_active_range(0, static_cast<uint32_t>(extent.active_extent));
  return 0;
}

int SyncMatrix::re_create(int rows, int cols, int step, int type, void* ptr, void* ptr_hw) {
  set_geometry_2d(rows, cols, step, type);
  return re_create_storage(extent_2d(rows, cols, step, type), ptr, ptr_hw);
}

int SyncMatrix::re_create(int ndims, const int* sizes, const int* steps, int type, void* ptr,
                          void* ptr_hw) {
  return re_create_storage(set_geometry_nd(ndims, sizes, steps, type), ptr, ptr_hw);
}

// Turns the active box into one contiguous byte range, gaps between rows included. With step 16
// and one-byte elements, starts 1, 2 and lengths 2, 3 give start 16 + 2 = 18 and end 1 + 32 + 4 =
// 37, so 19 bytes. An empty dimension gives length 0, and the buffer then skips its cache
// operation or copy.
int SyncMatrix::update_active_range() {
  int64_t start = 0;
  int64_t end = m_element_size;
  bool empty = false;
  for (int d = 0; d < m_ndims; ++d) {
    start += static_cast<int64_t>(m_active_start[d]) * m_steps[d];
    end += static_cast<int64_t>(m_steps[d]) * (m_active_start[d] + m_active_length[d] - 1);
    if (m_active_length[d] == 0) empty = true;
  }
  m_sync_buffer->set_active_range(static_cast<uint32_t>(start),
                                  empty ? 0u : static_cast<uint32_t>(end - start));
  return 0;
}

int64_t SyncMatrix::offset(int row, int col) const {
  // A matrix that is not 2-D gives -1 just as an index out of range does, so callers test the
  // sign.
  if (m_ndims != 2 || row < 0 || row >= m_rows || col < 0 || col >= m_cols) return -1;
  if (m_step != -1)
    return static_cast<int64_t>(row) * m_step + static_cast<int64_t>(col) * m_element_size;
  return static_cast<int64_t>(row) * m_steps[0] + static_cast<int64_t>(col) * m_steps[1];
}

int64_t SyncMatrix::offset(const int* index) const {
  if (index == nullptr) return 0;
  int64_t total = 0;
  for (int d = 0; d < m_ndims; ++d) {
    if (index[d] < 0 || index[d] >= m_sizes[d]) return -1;
    total += static_cast<int64_t>(index[d]) * m_steps[d];
  }
  return total;
}

// ---------------------------------------------------------------------------
// Internal interface of the algorithm utilities.

namespace {

// Returns -2 from the enclosing function, so it fits only functions returning int; those returning
// pointers test the handle themselves and return null.
#define SYNC_MATRIX_CHECK(function, cond, text)                                 \
  do {                                                                          \
    if (!(cond)) {                                                              \
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kSyncMatrixFile, function, \
                 "check parameter \"%s\" failed!\n", text);                     \
      return -2;                                                                \
    }                                                                           \
  } while (0)

// Null is tested first, which logs it apart from a bad magic word. It expands to two statements,
// so it must stand inside a braced body.
#define SYNC_MATRIX_VALID(function, m)                                \
  SYNC_MATRIX_CHECK(function, (m) != nullptr, "sync_matrix != NULL"); \
  SYNC_MATRIX_CHECK(function, QVIVS_ALG_SyncMatrix_Is_Valid(m) != 0,  \
                    "QVIVS_ALG_SyncMatrix_Is_Valid(sync_matrix) != 0")

const SyncMatrix* as_matrix(const void* m) { return static_cast<const SyncMatrix*>(m); }
SyncMatrix* as_matrix(void* m) { return static_cast<SyncMatrix*>(m); }

}  // namespace

int QVIVS_ALG_SyncMatrix_Is_Valid(const void* sync_matrix) {
  // Reads the first four bytes, so a non-null handle must point to readable memory and the magic
  // word must stay the first member.
  return sync_matrix != nullptr && *static_cast<const uint32_t*>(sync_matrix) == SyncMatrix::kMagic;
}

int QVIVS_ALG_SyncMatrix_Type(const void* sync_matrix) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_Type", sync_matrix);
  return as_matrix(sync_matrix)->type();
}

int QVIVS_ALG_SyncMatrix_ElementSize(const void* sync_matrix) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_ElementSize", sync_matrix);
  return as_matrix(sync_matrix)->elem_size();
}

int QVIVS_ALG_SyncMatrix_Step(const void* sync_matrix) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_Step", sync_matrix);
  // -1 here means there is no dense 2-D row step, while -2 means a bad handle.
  return as_matrix(sync_matrix)->step();
}

int QVIVS_ALG_SyncMatrix_Ndims(const void* sync_matrix) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_Ndims", sync_matrix);
  return as_matrix(sync_matrix)->ndim();
}

int QVIVS_ALG_SyncMatrix_Size(const void* sync_matrix, int index) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_Size", sync_matrix);
  const SyncMatrix* m = as_matrix(sync_matrix);
  if (index < 0 || index >= m->ndim()) return -1;
  return m->size(index);
}

int QVIVS_ALG_SyncMatrix_Read(void* sync_matrix) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_Read", sync_matrix);
  return as_matrix(sync_matrix)->sync_buffer()->read();
}

int QVIVS_ALG_SyncMatrix_Write(void* sync_matrix) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_Write", sync_matrix);
  return as_matrix(sync_matrix)->sync_buffer()->write();
}

int QVIVS_ALG_SyncMatrix_Read_HW(void* sync_matrix) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_Read_HW", sync_matrix);
  return as_matrix(sync_matrix)->sync_buffer()->read_hw();
}

int QVIVS_ALG_SyncMatrix_Write_HW(void* sync_matrix) {
  SYNC_MATRIX_VALID("QVIVS_ALG_SyncMatrix_Write_HW", sync_matrix);
  return as_matrix(sync_matrix)->sync_buffer()->write_hw();
}

void* QVIVS_ALG_SyncMatrix_Ptr2(void* sync_matrix, const int* index) {
  if (!QVIVS_ALG_SyncMatrix_Is_Valid(sync_matrix)) return nullptr;
  SyncMatrix* m = as_matrix(sync_matrix);
  // Memory is made to exist before the address is formed, but its content is not brought up to
  // date; that is left to QVIVS_ALG_SyncMatrix_Read and QVIVS_ALG_SyncMatrix_Write.
  if (m->sync_buffer()->ensure_ptr() != 0) return nullptr;
  int64_t off = m->offset(index);
  if (off < 0) return nullptr;
  return static_cast<char*>(m->sync_buffer()->ptr()) + off;
}

void* QVIVS_ALG_SyncMatrix_Ptr2_HW(void* sync_matrix, const int* index) {
  if (!QVIVS_ALG_SyncMatrix_Is_Valid(sync_matrix)) return nullptr;
  SyncMatrix* m = as_matrix(sync_matrix);
  if (m->sync_buffer()->ensure_ptr_hw() != 0) return nullptr;
  int64_t off = m->offset(index);
  if (off < 0) return nullptr;
  // With a PlatSyncBuffer this is a physical address carried in a pointer, not one the CPU may
  // dereference; a block allocated by a SimSyncBuffer is ordinary CPU memory.
  return static_cast<char*>(m->sync_buffer()->ptr_hw()) + off;
}
