// Top-N selection of the plain unit (see TopN_c.h).
#include "algutils/TopN_c.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "algutils/binary16.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace topn_plain {

// Picks the largest values of each batch row, separately for each split of that row, and writes
// one result row per batch row and split. TopN_c reserves one scratch block and then takes the
// batch rows in turn: MergeRow joins the inputs' elements into one float row, SelectSplit builds a
// sorted list from a stretch of it, and TopN_c copies that list out. The row and both lists live
// in the shared scratch block and are overwritten by the next batch row or split, so each result
// must be copied before the next selection starts.
const char kTopNFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/TopN_c";

#define TOPN_PLAIN_LOG(function, ...)                                                         \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, ::algutils::topn_plain::kTopNFile, function, \
             __VA_ARGS__)

// Size of dimension d, 1 beyond the matrix's dimensions.
int SizeOr1(void* m, int d) { return d < QVOP_Matrix_Ndims(m) ? QVOP_Matrix_Size(m, d) : 1; }

// Appends the elements of batch row j of `m` (row-major over dimensions 1
// to 3, through the matrix's own steps) to `row` as floats.
bool MergeInput(void* m, int j, float* row, size_t* at) {
  const int type = QVOP_Matrix_Type(m);
  const int dims = QVOP_Matrix_Ndims(m);
  if (type != QVOP_MATRIX_32F && type != QVOP_MATRIX_16F) {
    TOPN_PLAIN_LOG("merge_data_func", "Matrix data type(%d) not supported.\n", type);
    return false;
  }
  if (dims < 2 || dims > 4) {
    TOPN_PLAIN_LOG("merge_data_func", "Matrix dims count %d not supported.\n", dims);
    return false;
  }
  const int s1 = SizeOr1(m, 1), s2 = SizeOr1(m, 2), s3 = SizeOr1(m, 3);
  // Steps are in bytes. A missing dimension has size 1 and step 0, so the loops below pass through
  // it once without moving the pointer.
  const int step1 = QVOP_Matrix_Stepi(m, 1);
  const int step2 = dims > 2 ? QVOP_Matrix_Stepi(m, 2) : 0;
  const int step3 = dims > 3 ? QVOP_Matrix_Stepi(m, 3) : 0;
  const int index[5] = {j, 0, 0, 0, 0};
  const uint8_t* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(m, index));
  if (base == nullptr) return false;
  // Dense single-precision rows: one copy.
  if (type == QVOP_MATRIX_32F && (s3 == 1 || step3 == 4) && (s2 == 1 || step2 == s3 * 4) &&
      (s1 == 1 || step1 == s2 * s3 * 4)) {
    // A step only has to match where its dimension has more than one entry. For sizes 3, 2 and 4
    // the dense steps are 32, 16 and 4 bytes, and all 24 floats are copied at once.
    memcpy(row + *at, base, static_cast<size_t>(s1) * s2 * s3 * sizeof(float));
    *at += static_cast<size_t>(s1) * s2 * s3;
    return true;
  }
  // Padded or half-precision data goes element by element, last dimension fastest, which gives the
  // same order as the single copy above.
  for (int a = 0; a < s1; ++a) {
    for (int b = 0; b < s2; ++b) {
      const uint8_t* p =
          base + static_cast<ptrdiff_t>(a) * step1 + static_cast<ptrdiff_t>(b) * step2;
      for (int c = 0; c < s3; ++c, p += step3) {
        float v;
        if (type == QVOP_MATRIX_32F) {
          memcpy(&v, p, sizeof(v));
        } else {
          binary16 h;
          memcpy(&h.bits, p, sizeof(h.bits));
          v = HalfToFloat(h);
        }
        row[(*at)++] = v;
      }
    }
  }
  return true;
}

// One write position runs through all inputs, so an element's place in `row` is its offset within
// its own input plus the element counts of the inputs before it. The indexes in the result refer
// to this joined order.
bool MergeRow(void* const* in_data, uint32_t in_num, int j, float* row) {
  size_t at = 0;
  for (uint32_t i = 0; i < in_num; ++i) {
    if (!MergeInput(in_data[i], j, row, &at)) {
      TOPN_PLAIN_LOG("TopN", "Matrix merge failed.\n");
      return false;
    }
  }
  return true;
}

// The best `wanted` entries of `values` (those reaching *thresh when given),
// into the sorted lists; their count. Equal values keep position order.
uint32_t SelectSplit(const float* values, uint32_t count, uint32_t wanted, const float* thresh,
                     float* best, int32_t* where) {
  uint32_t kept = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const float v = values[k];
    // A NaN fails no `<` test, so it needs its own check to be dropped when a threshold is given.
    // A value equal to the threshold stays.
    if (isnan(v)) {
      if (thresh != nullptr) continue;
    } else if (thresh != nullptr && v < *thresh) {
      continue;
    }
    // Full list and not better than its last: the common case, one compare.
    if (kept == wanted && !(v > best[kept - 1])) continue;
    // The search runs from the weak end and stops at the first entry that is not smaller, which
    // puts an equal value behind the earlier one.
    uint32_t place = kept;
    while (place > 0 && v > best[place - 1]) --place;
    if (place >= wanted) continue;
    // When the list is full the last entry falls off. With wanted 3, best {9, 7, 6} and v 8, place
    // is 1 and min(3, 2) - 1 = 1 entry moves, giving {9, 8, 7}. With wanted 5 both 7 and 6 would
    // move.
    const uint32_t moved = std::min(kept, wanted - 1) - place;
    memmove(best + place + 1, best + place, moved * sizeof(float));
    memmove(where + place + 1, where + place, moved * sizeof(int32_t));
    // The stored position counts from the start of the split, not from the start of the joined
    // row.
    best[place] = v;
    where[place] = static_cast<int32_t>(k);
    if (kept < wanted) ++kept;
  }
  return kept;
}

}  // namespace topn_plain

// Returns 0 on success and -1 on failure. A failure in the row loop leaves the result rows written
// so far in place.
int32_t TopN_c(IAlgUtils& self, void* const* in_data, uint32_t in_num, uint32_t split_num,
               const uint32_t* split_array, const uint32_t* top_number, const float* score_thresh,
               void* result_mat) {
  using namespace topn_plain;
  int start = 0, h = 0;
  QVOP_Matrix_GetActiveRange(in_data[0], 0, &start, &h);
  // Inputs are joined along dimension 1, so only that size is summed. Dimensions 2 and 3 are taken
  // from the first input, and the others must agree with it.
  const uint64_t s2 = static_cast<uint64_t>(SizeOr1(in_data[0], 2));
  const uint64_t s3 = static_cast<uint64_t>(SizeOr1(in_data[0], 3));
  uint64_t s1_total = 0;
  for (uint32_t i = 0; i < in_num; ++i) {
    QVOP_Matrix_Read(in_data[i]);
    s1_total += static_cast<uint64_t>(SizeOr1(in_data[i], 1));
  }
  const uint64_t n = s1_total * s2 * s3;
  uint32_t max_top = 0;
  uint64_t split_total = 0;
  for (uint32_t s = 0; s < split_num; ++s) {
    // The two lists are reused by all splits, so they are sized for the largest request.
    max_top = std::max(max_top, top_number[s]);
    // With a single split the sizes are not read here or below, and the split covers the whole
    // row.
    if (split_num > 1) split_total += split_array[s];
  }
  // Four bytes per row element, plus a four-byte score and a four-byte position per list entry:
  // 100 elements and a largest request of 5 need 440 bytes. The sum is kept in 64 bits so that the
  // limit test sees the true size before the cast.
  const uint64_t scratch_bytes = 4 * n + 8 * uint64_t{max_top};
  AlgUtilsACCUnit& unit = UnitOf(self);
  if (scratch_bytes > UINT32_MAX ||
      update_qvop_buffer(unit, static_cast<uint32_t>(scratch_bytes)) != 0)
    return -1;
  void* scratch = unit.scratch_buffer();
  uint8_t* scratch_data = static_cast<uint8_t*>(QVOP_Buffer_Ptr(scratch));
  if (scratch_data == nullptr || QVOP_Buffer_ReadWrite(scratch) != 0) return -1;
  float* row = reinterpret_cast<float*>(scratch_data);
  float* best = row + n;
  int32_t* where = reinterpret_cast<int32_t*>(best + max_top);
  QVOP_Matrix_Write(result_mat);
  QVOP_Matrix_SetActiveRange(result_mat, 0, 0, h * static_cast<int>(split_num));
  const int first_type = QVOP_Matrix_Type(in_data[0]);
  for (uint32_t i = 1; i < in_num; ++i) {
    const int type = QVOP_Matrix_Type(in_data[i]);
    if (type != first_type) {
      TOPN_PLAIN_LOG("TopN", "Matrix data type not equal (%d != %d).\n", type, first_type);
      return -1;
    }
  }
  for (int j = 0; j < h; ++j) {
    if (!MergeRow(in_data, in_num, j, row)) return -1;
    // Split sizes act as proportions of the row: sizes {1, 3} over 100 elements give lengths 25
    // and 75, starting at 0 and 25.
    uint32_t split_start = 0;
    for (uint32_t s = 0; s < split_num; ++s) {
      // Unsigned 32-bit arithmetic, as the split sizes are given.
      const uint32_t length =
          split_num > 1 ? static_cast<uint32_t>(split_array[s] * static_cast<uint32_t>(n) /
                                                static_cast<uint32_t>(split_total))
                        : static_cast<uint32_t>(n);
      const uint32_t count =
          SelectSplit(row + split_start, length, top_number[s],
                      score_thresh != nullptr ? score_thresh + s : nullptr, best, where);
      // Rows are grouped by batch row: with 3 splits, batch row 2 and split 1 go to result row 7.
      int32_t* words = static_cast<int32_t*>(
          QVOP_Matrix_Ptr(result_mat, j * static_cast<int>(split_num) + static_cast<int>(s), 0));
      if (words == nullptr) return -1;
      words[0] = j;
      words[1] = static_cast<int32_t>(s);
      // Fewer entries than requested may be found, so both the found and the requested number are
      // stored.
      words[2] = static_cast<int32_t>(count);
      words[3] = static_cast<int32_t>(top_number[s]);
      // Scores follow the positions directly, so their start depends on the count: with 3 entries
      // the positions take words 4 to 6 and the scores words 7 to 9.
      memcpy(words + 4, where, count * sizeof(int32_t));
      memcpy(words + 4 + count, best, count * sizeof(float));
      split_start += length;
    }
  }
  QVOP_Buffer_Discard(scratch);
  return 0;
}

}  // namespace algutils
