/*
 * Puts a checked C interface over SyncMatrix: callers hold an opaque handle, and the calls turn it
 * back into the object only after testing its magic word. The create calls test shape, flags,
 * steps and byte size before they allocate, and the recreate calls repeat these tests without the
 * flags, so a refused request leaves an existing matrix as it was. The file keeps no mutable state
 * of its own; sizes, steps, active ranges and the sync buffer live in the SyncMatrix. A handle has
 * to come from a create call before anything else can use it, and it ends with
 * QVOP_Matrix_Destroy.
 */
#include "qvop_matrix.h"

#include <stdint.h>

#include "algutils/SyncMatrix.h"
#include "qvop/qvop_check.h"

// The file name in this source's logs; undefined at its end.
#define QVOP_FILE "AlgBaseFunc/src/qvop/qvop_matrix"

namespace {

// Shared by check_bytes and QVOP_Matrix_CalcSteps, so both report the byte limit with the same
// text.
constexpr const char* kSizeText = "buffer_size <= QVOP_MATRIX_MAX_BYTES";

// The cast itself tests nothing, so callers run QVOP_Matrix_Is_Valid first, directly or through
// QVOP_MATRIX_VALID.
SyncMatrix* to_sync_matrix(qvop_matrix_t m) { return static_cast<SyncMatrix*>(m); }

// Expands to two statements, so it needs braces under an if. The null test comes first to give a
// null handle its own message; QVOP_Matrix_Is_Valid would refuse it too.
#define QVOP_MATRIX_VALID(m)                    \
  QVOP_CHECK((m) != nullptr, "matrix != NULL"); \
  QVOP_CHECK(QVOP_Matrix_Is_Valid(m) != 0, "QVOP_Matrix_Is_Valid(matrix) != 0")

int check_sizes(const char* fn, int ndims, const int* sizes) {
  QVOP_CHECK(sizes != nullptr, "sizes != NULL");
  // Only the lower bound is tested here. The upper bound, max_dim, is left to the callers, which
  // test it after this returns.
  QVOP_CHECK(ndims > 0, "ndims > 0");
  // Never read past the largest array a matrix can describe.
  for (int i = 0; i < ndims && i < SyncMatrix::max_dim; ++i) {
    QVOP_CHECK(sizes[i] > 0, "sizes[i] > 0");
  }
  return 0;
}

int check_step_2d(const char* fn, int rows, int cols, int step, int type) {
  QVOP_CHECK(rows > 0, "rows > 0");
  QVOP_CHECK(cols > 0, "cols > 0");
  QVOP_CHECK(SyncMatrix::element_size(type) > 0, "SyncMatrix::element_size(type) > 0");
  // Step 0 skips the width test and is passed on as it is. The product is 64-bit because
  // 600,000,000 columns of a 4-byte type need 2,400,000,000 bytes, which would turn negative in 32
  // bits and let almost every step pass.
  QVOP_CHECK(step == 0 || step >= static_cast<int64_t>(cols) * SyncMatrix::element_size(type),
             "step == 0 || step >= cols * SyncMatrix::element_size(type)");
  return 0;
}

// Shapes come from model files: 32-bit products would wrap into undersized
// buffers, so byte sizes are computed in 64 bits and bounded.
int check_bytes(const char* fn, const SyncMatrix::Extent& extent) {
  // Both figures have to fit: the whole buffer and the extent of the active part.
  QVOP_CHECK(
      extent.buffer_size <= QVOP_MATRIX_MAX_BYTES && extent.active_extent <= QVOP_MATRIX_MAX_BYTES,
      kSizeText);
  return 0;
}

// Steps must not let elements overlap along the order they imply.
int check_steps(const char* fn, int ndims, const int* sizes, const int* steps, int type) {
  // Needs ndims within 1..max_dim, positive sizes and a known type, all tested by the callers
  // beforehand. Since the innermost step must reach the element size, and each outer step the span
  // inside it, zero and negative steps are refused as well.
  const int64_t es = SyncMatrix::element_size(type);
  bool decreasing = true;
  for (int d = 0; d + 1 < ndims; ++d) decreasing = decreasing && steps[d] > steps[d + 1];
  // Strictly falling steps mean index order is already storage order, so no sort is needed. Sizes
  // {2,3,4} with steps {48,16,4} and 4-byte elements pass: 4 >= 4, 16 >= 4*4 and 48 >= 16*3. A
  // single dimension also takes this path.
  if (decreasing) {
    QVOP_CHECK(steps[ndims - 1] >= es, "steps[ndims - 1] >= SyncMatrix::element_size(type)");
    for (int d = ndims - 2; d >= 0; --d) {
      QVOP_CHECK(steps[d] >= static_cast<int64_t>(steps[d + 1]) * sizes[d + 1],
                 "steps[d] >= steps[d + 1] * sizes[d + 1]");
    }
    return 0;
  }
  // order[] lists the dimensions from outermost to innermost. Sizes {2,3,4} with steps {4,32,8}
  // sort to {1,2,0}, and the checks then see 4 >= 4, 8 >= 4*2 and 32 >= 8*4.
  int order[SyncMatrix::max_dim];
  for (int d = 0; d < ndims; ++d) order[d] = d;
  // Exchange sort on (step descending, then size-1 dimensions inward). Two
  // equal steps of dimensions of size 2 or more are left in place (the checks
  // below refuse them), so the passes end; ndims passes always suffice.
  for (int pass = 0; pass < ndims; ++pass) {
    bool exchanged = false;
    for (int k = 0; k + 1 < ndims; ++k) {
      const int a = order[k], b = order[k + 1];
      // The tie rule matters for sizes {1,3} with steps {4,4}, a layout QVOP_Matrix_CalcSteps can
      // produce. Left in index order it would fail 4 >= 4*3; with the size-1 dimension moved
      // inward the test is 4 >= 4*1.
      const bool swap =
          steps[b] > steps[a] || (steps[b] == steps[a] && sizes[b] >= 2 && sizes[a] < 2);
      if (swap) {
        order[k] = b;
        order[k + 1] = a;
        exchanged = true;
      }
    }
    if (!exchanged) break;
  }
  QVOP_CHECK(steps[order[ndims - 1]] >= es,
             "steps[storage_order[ndims - 1]] >= SyncMatrix::element_size(type)");
  for (int d = ndims - 2; d >= 0; --d) {
    const int d1 = order[d + 1];
    QVOP_CHECK(steps[order[d]] >= static_cast<int64_t>(steps[d1]) * sizes[d1],
               "steps[storage_order[d]] >= steps[d1] * sizes[d1]");
  }
  return 0;
}

// The checks of Create2 and ReCreate2 after the flag checks.
int check_nd_geometry(const char* fn, int ndims, const int* steps, const int* sizes, int type) {
  // Null steps are allowed: the overlap test is skipped and extent_nd receives the null.
  if (steps != nullptr) {
    // check_steps takes sizes before steps, the reverse of this function. Both are const int*, so
    // the compiler would not notice a swap.
    int ret = check_steps(fn, ndims, sizes, steps, type);
    if (ret != 0) return ret;
  }
  return check_bytes(fn, SyncMatrix::extent_nd(ndims, sizes, steps, type));
}

}  // namespace

extern "C" {

// Reads the first four bytes of the object, so the magic word must stay first in SyncMatrix; a
// virtual function or a member placed ahead of it would make valid handles fail. A non-null
// argument must point to at least four readable bytes.
int QVOP_Matrix_Is_Valid(qvop_matrix_t matrix) {
  return matrix != nullptr && *static_cast<const uint32_t*>(matrix) == SyncMatrix::kMagic;
}

int QVOP_Matrix_TypeElementSize(int type) { return SyncMatrix::element_size(type); }

int QVOP_Matrix_Create(qvop_matrix_t* matrix, int rows, int cols, int step, int type, void* ptr,
                       void* ptr_HW, int flag) {
  const char* fn = "QVOP_Matrix_Create";
  QVOP_CHECK(matrix != nullptr, "matrix != NULL");
  *matrix = nullptr;
  // Each test runs only if the one before it passed, so extent_2d sees only positive dimensions
  // and a known type. On failure the caller's handle is already null.
  int ret = check_step_2d(fn, rows, cols, step, type);
  if (ret == 0) ret = qvop_check_sync_flags(QVOP_FILE, fn, flag, ptr, ptr_HW);
  if (ret == 0) ret = check_bytes(fn, SyncMatrix::extent_2d(rows, cols, step, type));
  if (ret != 0) return ret;
  *matrix = new SyncMatrix(rows, cols, step, type, ptr, ptr_HW, flag);
  return 0;
}

int QVOP_Matrix_Create2(qvop_matrix_t* matrix, int ndims, const int* sizes, const int* steps,
                        int type, void* ptr, void* ptr_HW, int flag) {
  const char* fn = "QVOP_Matrix_Create2";
  QVOP_CHECK(matrix != nullptr, "matrix != NULL");
  *matrix = nullptr;
  int ret = check_sizes(fn, ndims, sizes);
  if (ret != 0) return ret;
  QVOP_CHECK(SyncMatrix::element_size(type) > 0, "SyncMatrix::element_size(type) > 0");
  // Refuses a flag that has all bits of kQvopSyncDataMask set at once.
  QVOP_CHECK((flag & kQvopSyncDataMask) != kQvopSyncDataMask, "(flag & mask) != mask");
  // Has to come before check_nd_geometry, whose sort fills an array of max_dim entries.
  QVOP_CHECK(1 <= ndims && ndims <= SyncMatrix::max_dim,
             "1 <= ndims && ndims <= SyncMatrix::max_dim");
  ret = qvop_check_sync_flags(QVOP_FILE, fn, flag, ptr, ptr_HW);
  if (ret == 0) ret = check_nd_geometry(fn, ndims, steps, sizes, type);
  if (ret != 0) return ret;
  *matrix = new SyncMatrix(ndims, sizes, steps, type, ptr, ptr_HW, flag);
  return 0;
}

int QVOP_Matrix_ReCreate2(qvop_matrix_t matrix, int ndims, const int* sizes, const int* steps,
                          int type, void* ptr, void* ptr_HW) {
  const char* fn = "QVOP_Matrix_ReCreate2";
  QVOP_MATRIX_VALID(matrix);
  int ret = check_sizes(fn, ndims, sizes);
  if (ret != 0) return ret;
  QVOP_CHECK(SyncMatrix::element_size(type) > 0, "SyncMatrix::element_size(type) > 0");
  QVOP_CHECK(1 <= ndims && ndims <= SyncMatrix::max_dim,
             "1 <= ndims && ndims <= SyncMatrix::max_dim");
  // All tests end before re_create is called, so a refused shape does not disturb the matrix.
  ret = check_nd_geometry(fn, ndims, steps, sizes, type);
  if (ret != 0) return ret;
  return to_sync_matrix(matrix)->re_create(ndims, sizes, steps, type, ptr, ptr_HW);
}

int QVOP_Matrix_ReCreate(qvop_matrix_t matrix, int rows, int cols, int step, int type, void* ptr,
                         void* ptr_HW) {
  const char* fn = "QVOP_Matrix_ReCreate";
  // One test is enough, because QVOP_Matrix_Is_Valid answers 0 for null.
  QVOP_CHECK(QVOP_Matrix_Is_Valid(matrix) != 0, "QVOP_Matrix_Is_Valid(matrix) != 0");
  int ret = check_step_2d(fn, rows, cols, step, type);
  if (ret == 0) ret = check_bytes(fn, SyncMatrix::extent_2d(rows, cols, step, type));
  if (ret != 0) return ret;
  return to_sync_matrix(matrix)->re_create(rows, cols, step, type, ptr, ptr_HW);
}

int QVOP_Matrix_SmartCreate(qvop_matrix_t* matrix, int rows, int cols, int step, int type,
                            void* ptr, void* ptr_HW, int flag) {
  const char* fn = "QVOP_Matrix_SmartCreate";
  QVOP_CHECK(matrix != nullptr, "matrix != NULL");
  // *matrix is read as input, so it must hold null or a live handle, never an uninitialised value.
  // With a live handle `flag` is ignored, and a failed recreate leaves the handle in place.
  if (*matrix == nullptr)
    return QVOP_Matrix_Create(matrix, rows, cols, step, type, ptr, ptr_HW, flag);
  return QVOP_Matrix_ReCreate(*matrix, rows, cols, step, type, ptr, ptr_HW);
}

int QVOP_Matrix_SmartCreate2(qvop_matrix_t* matrix, int ndims, const int* sizes, const int* steps,
                             int type, void* ptr, void* ptr_HW, int flag) {
  const char* fn = "QVOP_Matrix_SmartCreate2";
  QVOP_CHECK(matrix != nullptr, "matrix != NULL");
  // Same rule as QVOP_Matrix_SmartCreate: null creates, and anything else is recreated without
  // `flag`.
  if (*matrix == nullptr) {
    return QVOP_Matrix_Create2(matrix, ndims, sizes, steps, type, ptr, ptr_HW, flag);
  }
  return QVOP_Matrix_ReCreate2(*matrix, ndims, sizes, steps, type, ptr, ptr_HW);
}

int QVOP_Matrix_Destroy(qvop_matrix_t matrix) {
  const char* fn = "QVOP_Matrix_Destroy";
  QVOP_MATRIX_VALID(matrix);
  // The handle arrives by value, so the caller's variable keeps the old address. It must be set to
  // null before it goes to a SmartCreate call, which would otherwise try to recreate it.
  delete to_sync_matrix(matrix);
  return 0;
}

int QVOP_Matrix_CalcSteps(int* steps, const int* sizes, const int* storage_order, int type,
                          int ndims) {
  const char* fn = "QVOP_Matrix_CalcSteps";
  QVOP_CHECK(steps != nullptr, "steps != NULL");
  QVOP_CHECK(sizes != nullptr, "sizes != NULL");
  QVOP_CHECK(storage_order != nullptr, "storage_order != NULL");
  QVOP_CHECK(SyncMatrix::element_size(type) > 0, "SyncMatrix::element_size(type) > 0");
  QVOP_CHECK(1 <= ndims && ndims <= SyncMatrix::max_dim,
             "1 <= ndims && ndims <= SyncMatrix::max_dim");
  int mask = 0;
  for (int i = 0; i < ndims; ++i) {
    QVOP_CHECK(sizes[i] > 0, "sizes[i] > 0");
    QVOP_CHECK(0 <= storage_order[i] && storage_order[i] < ndims,
               "0 <= storage_order[i] && storage_order[i] < ndims");
    // Set after the range test, since a shift by a negative count is undefined. Each dimension
    // sets one bit: for three dimensions the full mask is 7, while {0,0,2} gives 5 and is refused
    // as a repeat.
    mask |= 1 << storage_order[i];
  }
  QVOP_CHECK(mask == (1 << ndims) - 1, "mask == (1 << ndims) - 1");
  // Results are gathered here first, so the caller's `steps` stays untouched when a check fails.
  int64_t computed[SyncMatrix::max_dim];
  int64_t step = SyncMatrix::element_size(type);
  // Walks from the innermost dimension outwards. Sizes {2,3,4}, order {1,2,0} and 4-byte elements
  // give dimension 0 step 4, dimension 2 step 8 and dimension 1 step 32, so steps are {4,32,8} and
  // the total is 96 bytes.
  for (int k = ndims - 1; k >= 0; --k) {
    computed[storage_order[k]] = step;
    step *= sizes[storage_order[k]];
  }
  QVOP_CHECK(step <= QVOP_MATRIX_MAX_BYTES, kSizeText);
  for (int d = 0; d < ndims; ++d) steps[d] = static_cast<int>(computed[d]);
  return 0;
}

int QVOP_Matrix_CheckStorageOrder(qvop_matrix_t matrix, const int* storage_order) {
  // This is a yes/no question, so bad arguments answer 0, the same as an order that does not
  // match.
  if (!QVOP_Matrix_Is_Valid(matrix) || storage_order == nullptr) return 0;
  const SyncMatrix* m = to_sync_matrix(matrix);
  const int n = m->ndim();
  int mask = 0;
  for (int k = 0; k < n; ++k) {
    if (storage_order[k] < 0 || storage_order[k] >= n) return 0;
    mask |= 1 << storage_order[k];
  }
  if (mask != (1 << n) - 1) return 0;
  for (int k = 0; k + 1 < n; ++k) {
    // Equal steps pass in either order, so more than one order can match a matrix. With steps
    // {4,32,8}, {1,2,0} reads 32, 8, 4 and matches, while {0,1,2} fails at 4 < 32.
    if (m->stepi(storage_order[k]) < m->stepi(storage_order[k + 1])) return 0;
  }
  return 1;
}

// `expr` is evaluated where `m` is the matrix, so an accessor has to use that name. #name gives
// the checks the public function's name.
#define QVOP_MATRIX_ACCESSOR(name, expr)          \
  int name(qvop_matrix_t matrix) {                \
    const char* fn = #name;                       \
    QVOP_MATRIX_VALID(matrix);                    \
    const SyncMatrix* m = to_sync_matrix(matrix); \
    return expr;                                  \
  }

QVOP_MATRIX_ACCESSOR(QVOP_Matrix_Type, m->type())
QVOP_MATRIX_ACCESSOR(QVOP_Matrix_ElementSize, m->elem_size())
QVOP_MATRIX_ACCESSOR(QVOP_Matrix_Rows, m->rows())
QVOP_MATRIX_ACCESSOR(QVOP_Matrix_Cols, m->cols())
QVOP_MATRIX_ACCESSOR(QVOP_Matrix_Step, m->step())
QVOP_MATRIX_ACCESSOR(QVOP_Matrix_Ndims, m->ndim())

int QVOP_Matrix_Size(qvop_matrix_t matrix, int index) {
  const char* fn = "QVOP_Matrix_Size";
  QVOP_MATRIX_VALID(matrix);
  const SyncMatrix* m = to_sync_matrix(matrix);
  // An index out of range answers -1. Sizes accepted by the create calls are positive, so this
  // cannot be mistaken for a size.
  return index >= 0 && index < m->ndim() ? m->size(index) : -1;
}

int QVOP_Matrix_Stepi(qvop_matrix_t matrix, int index) {
  const char* fn = "QVOP_Matrix_Stepi";
  QVOP_MATRIX_VALID(matrix);
  const SyncMatrix* m = to_sync_matrix(matrix);
  return index >= 0 && index < m->ndim() ? m->stepi(index) : -1;
}

const int* QVOP_Matrix_Sizes(qvop_matrix_t matrix) {
  // The calls that return pointers report an invalid handle as null, not as a status.
  return QVOP_Matrix_Is_Valid(matrix) ? to_sync_matrix(matrix)->sizes() : nullptr;
}

const int* QVOP_Matrix_Steps(qvop_matrix_t matrix) {
  return QVOP_Matrix_Is_Valid(matrix) ? to_sync_matrix(matrix)->steps() : nullptr;
}

void* QVOP_Matrix_GetSyncBuffer(qvop_matrix_t matrix) {
  return QVOP_Matrix_Is_Valid(matrix) ? to_sync_matrix(matrix)->sync_buffer() : nullptr;
}

int QVOP_Matrix_SetScaleAndBias(qvop_matrix_t matrix, float scale, float bias) {
  const char* fn = "QVOP_Matrix_SetScaleAndBias";
  QVOP_MATRIX_VALID(matrix);
  to_sync_matrix(matrix)->set_scale_and_bias(scale, bias);
  return 0;
}

int QVOP_Matrix_GetScaleAndBias(qvop_matrix_t matrix, float* scale, float* bias) {
  const char* fn = "QVOP_Matrix_GetScaleAndBias";
  QVOP_MATRIX_VALID(matrix);
  QVOP_CHECK(scale != nullptr && bias != nullptr, "scale != NULL && bias != NULL");
  *scale = to_sync_matrix(matrix)->scale();
  *bias = to_sync_matrix(matrix)->bias();
  return 0;
}

int QVOP_Matrix_SetActiveRange(qvop_matrix_t matrix, int index, int start, int length) {
  const char* fn = "QVOP_Matrix_SetActiveRange";
  QVOP_MATRIX_VALID(matrix);
  SyncMatrix* m = to_sync_matrix(matrix);
  QVOP_CHECK(0 <= index && index < m->ndim(),
             "0 <= index && index < ((SyncMatrix *)matrix)->ndim()");
  const int64_t dim_size = m->size(index);
  // A negative start would move the synchronised range before the data.
  QVOP_CHECK(start >= 0, "start >= 0");
  QVOP_CHECK(start < dim_size, "start < dim_size");
  QVOP_CHECK(0 <= length && length <= dim_size, "0 <= length && length <= dim_size");
  // Added in 64 bits so that start + length cannot wrap. For a dimension of 10, start 8 with
  // length 2 ends at 10 and passes, while length 3 ends at 11 and is refused. Length 0 is allowed,
  // but start must still be below 10.
  const int64_t end = static_cast<int64_t>(start) + length;
  QVOP_CHECK(end >= start && end <= dim_size,
             "start + length >= start && start + length <= dim_size");
  // The range must be stored before update_active_range works from it. If that update fails its
  // status is returned, with the new range already stored.
  m->set_active(index, start, length);
  return m->update_active_range();
}

int QVOP_Matrix_GetActiveRange(qvop_matrix_t matrix, int index, int* start, int* length) {
  const char* fn = "QVOP_Matrix_GetActiveRange";
  QVOP_MATRIX_VALID(matrix);
  const SyncMatrix* m = to_sync_matrix(matrix);
  QVOP_CHECK(0 <= index && index < m->ndim(),
             "0 <= index && index < ((SyncMatrix *)matrix)->ndim()");
  // Both outputs are required and tested before either is written.
  QVOP_CHECK(start != nullptr && length != nullptr, "start != NULL && length != NULL");
  *start = m->active_start(index);
  *length = m->active_length(index);
  return 0;
}

int QVOP_Matrix_AddMemHandle(qvop_matrix_t matrix, void* mem_handle) {
  const char* fn = "QVOP_Matrix_AddMemHandle";
  QVOP_MATRIX_VALID(matrix);
  QVOP_CHECK(mem_handle != nullptr, "mem_handle != NULL");
  return qvop_adopt_mem_handle(QVOP_FILE, fn, to_sync_matrix(matrix)->sync_buffer(),
                               static_cast<qvivs_sdk_utils_mem_hdl>(mem_handle));
}

int QVOP_Matrix_Has_Ptr(qvop_matrix_t matrix) {
  // Reports the present state only: unlike QVOP_Matrix_Ptr it does not call ensure_ptr. An invalid
  // handle also answers 0.
  return QVOP_Matrix_Is_Valid(matrix) && to_sync_matrix(matrix)->sync_buffer()->ptr() != nullptr;
}

int QVOP_Matrix_Has_Ptr_HW(qvop_matrix_t matrix) {
  return QVOP_Matrix_Is_Valid(matrix) && to_sync_matrix(matrix)->sync_buffer()->ptr_hw() != nullptr;
}

void* QVOP_Matrix_Ptr(qvop_matrix_t matrix, int row, int col) {
  if (!QVOP_Matrix_Is_Valid(matrix)) return nullptr;
  SyncMatrix* m = to_sync_matrix(matrix);
  // Must come before ptr() is read below, since ensure_ptr may fail and there is then no address
  // to offset.
  if (m->sync_buffer()->ensure_ptr() != 0) return nullptr;
  const int64_t off = m->offset(row, col);
  // A negative offset means there is no such element; adding it would point before the buffer.
  if (off < 0) return nullptr;
  return static_cast<char*>(m->sync_buffer()->ptr()) + off;
}

void* QVOP_Matrix_Ptr2(qvop_matrix_t matrix, const int* index) {
  if (!QVOP_Matrix_Is_Valid(matrix)) return nullptr;
  // Only the handle is tested here; `index` is handed on unread.
  return QVIVS_ALG_SyncMatrix_Ptr2(matrix, index);
}

void* QVOP_Matrix_Ptr2_HW(qvop_matrix_t matrix, const int* index) {
  if (!QVOP_Matrix_Is_Valid(matrix)) return nullptr;
  return QVIVS_ALG_SyncMatrix_Ptr2_HW(matrix, index);
}

// `op` is pasted in as a SyncBuffer member name and its result is returned unchanged, so a new
// access call needs just one more line below.
#define QVOP_MATRIX_ACCESS(name, op)                    \
  int name(qvop_matrix_t matrix) {                      \
    const char* fn = #name;                             \
    QVOP_MATRIX_VALID(matrix);                          \
    return to_sync_matrix(matrix)->sync_buffer()->op(); \
  }

QVOP_MATRIX_ACCESS(QVOP_Matrix_Read, read)
QVOP_MATRIX_ACCESS(QVOP_Matrix_Write, write)
QVOP_MATRIX_ACCESS(QVOP_Matrix_ReadWrite, read_write)
QVOP_MATRIX_ACCESS(QVOP_Matrix_Read_HW, read_hw)
QVOP_MATRIX_ACCESS(QVOP_Matrix_Write_HW, write_hw)
QVOP_MATRIX_ACCESS(QVOP_Matrix_ReadWrite_HW, read_write_hw)
QVOP_MATRIX_ACCESS(QVOP_Matrix_Discard, discard)

}  // extern "C"

#undef QVOP_FILE
