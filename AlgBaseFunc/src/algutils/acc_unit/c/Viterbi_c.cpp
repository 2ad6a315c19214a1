// Viterbi decoding of the plain unit (see Viterbi_c.h).
#include "algutils/Viterbi_c.h"

#include <stddef.h>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace viterbi_plain {

// Scores at or below this never win a comparison.
constexpr float kFloor = -2147483648.0f;

// A borrowed view of the transition scores; it owns no memory. The score for moving from tag p to
// tag k sits at net[p * tags + k], so walking the predecessors of one tag strides by tags. The
// same count also sizes the emission rows, the scratch rows and the back-pointer rows.
struct Model {
  const float* net;    // K x K, (from, to)
  const float* start;  // K
  const float* end;    // K
  int tags;
};

// Decodes one sequence of `length` positions (1..T) into `path`; `rows`
// holds 2 x K running scores, `back` T x K back-pointers.
void DecodeSequence(const Model& m, const float* emissions, int length, int32_t* path, float* rows,
                    int32_t* back) {
  const int k_count = m.tags;
  // A position needs only the scores of the one before it, so two rows alternate by the low bit of
  // t: position 5 reads row 0 and writes row 1.
  float* row_of[2] = {rows, rows + k_count};
  for (int k = 0; k < k_count; ++k) row_of[0][k] = m.start[k] + emissions[k];
  // Declared outside the loops: if no predecessor beats kFloor, the pointer repeats the last tag
  // chosen. It starts at 0 and so stays a valid index for the trace back.
  int32_t chosen = 0;
  for (int t = 1; t < length; ++t) {
    const float* previous = row_of[(t - 1) & 1];
    float* current = row_of[t & 1];
    const float* emission = emissions + static_cast<ptrdiff_t>(t) * k_count;
    int32_t* pointers = back + static_cast<ptrdiff_t>(t) * k_count;
    for (int k = 0; k < k_count; ++k) {
      float best = kFloor;
      const float* column = m.net + k;
      for (int p = 0; p < k_count; ++p) {
        const float v = previous[p] + column[static_cast<ptrdiff_t>(p) * k_count];
        // Strictly greater, so the lowest predecessor wins a tie.
        if (v > best) {
          best = v;
          chosen = p;
        }
      }
      current[k] = best + emission[k];
      pointers[k] = chosen;
    }
  }
  const float* last = row_of[(length - 1) & 1];
  float best = kFloor;
  int32_t tag = 0;
  for (int j = 0; j < k_count; ++j) {
    const float v = m.end[j] + last[j];
    if (v > best) {
      best = v;
      tag = j;
    }
  }
  // The trace runs from the end. With length 3, path[2] is tag, path[1] comes from row 2 of back
  // and path[0] from row 1; row 0 is neither written nor read.
  path[length - 1] = tag;
  for (int t = length - 2; t >= 0; --t)
    path[t] = back[static_cast<ptrdiff_t>(t + 1) * k_count + path[t + 1]];
}

int32_t DecodeTriple(AlgUtilsACCUnit& unit, const Model& model, void* src, void* len, void* dst) {
  const int batch = QVOP_Matrix_Size(src, 0);
  const int steps = QVOP_Matrix_Size(src, 1);
  const int k_count = model.tags;
  // Two score rows plus one back-pointer row per step. With 10 steps and 5 tags that is 60 words
  // or 240 bytes: 10 floats, then 50 integers. The 64-bit product is compared with the 32-bit
  // limit before it is narrowed.
  const uint64_t words = (static_cast<uint64_t>(steps) + 2) * static_cast<uint64_t>(k_count);
  if (words * 4 > UINT32_MAX || update_qvop_buffer(unit, static_cast<uint32_t>(words * 4)) != 0)
    return -1;
  void* scratch = unit.scratch_buffer();
  float* rows = static_cast<float*>(QVOP_Buffer_Ptr(scratch));
  if (rows == nullptr) return -1;
  int32_t* back = reinterpret_cast<int32_t*>(rows + 2 * k_count);
  if (QVOP_Matrix_ElementSize(len) != 4 || QVOP_Matrix_Read(src) != 0 ||
      QVOP_Matrix_Read(len) != 0 || QVOP_Matrix_ReadWrite(dst) != 0)
    return -1;
  const float* emissions = static_cast<const float*>(QVOP_Matrix_Ptr2(src, nullptr));
  const int32_t* lengths = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(len, nullptr));
  int32_t* paths = static_cast<int32_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (emissions == nullptr || lengths == nullptr || paths == nullptr) return -1;
  for (int b = 0; b < batch; ++b) {
    // Lengths beyond the step count are cut to it. A length of 0 or less skips the entry and
    // leaves its path row as it was, as are the positions past a shorter length.
    const int length = lengths[b] < steps ? lengths[b] : steps;
    if (length <= 0) continue;
    DecodeSequence(model, emissions + static_cast<ptrdiff_t>(b) * steps * k_count, length,
                   paths + static_cast<ptrdiff_t>(b) * steps, rows, back);
  }
  return 0;
}

}  // namespace viterbi_plain

int32_t Viterbi_c(IAlgUtils& self, void* const* src, void* const* len, void* transitions_net,
                  void* start_transitions, void* end_transitions, int32_t num, void** dst) {
  using namespace viterbi_plain;
  if (QVOP_Matrix_Read(transitions_net) != 0 || QVOP_Matrix_Read(start_transitions) != 0 ||
      QVOP_Matrix_Read(end_transitions) != 0)
    return -1;
  Model model;
  model.net = static_cast<const float*>(QVOP_Matrix_Ptr2(transitions_net, nullptr));
  model.start = static_cast<const float*>(QVOP_Matrix_Ptr2(start_transitions, nullptr));
  model.end = static_cast<const float*>(QVOP_Matrix_Ptr2(end_transitions, nullptr));
  model.tags = QVOP_Matrix_Size(transitions_net, 0);
  if (model.net == nullptr || model.start == nullptr || model.end == nullptr) return -1;
  AlgUtilsACCUnit& unit = UnitOf(self);
  // A failing item turns the result into -1, but the remaining items are still decoded.
  int32_t result = 0;
  for (int32_t i = 0; i < num; ++i)
    if (DecodeTriple(unit, model, src[i], len[i], dst[i]) != 0) result = -1;
  return result;
}

}  // namespace algutils
