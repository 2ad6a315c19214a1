// Connected-component labelling of the plain unit (see CCL_c.h).
#include "algutils/CCL_c.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace ccl_plain {

const char kCclFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/CCL_c";

#define CCL_PLAIN_LOG(...)                                                               \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, flavour.log_file, flavour.log_function, \
             __VA_ARGS__)

// Runs, rows and boxes are 16-bit.
constexpr int kMaxSide = 32767;

// One run of non-zero pixels; a root also holds its region's box, pixel
// count and the circular list of the runs merged into it.
struct Run {
  int32_t parent;
  int32_t next_merged;
  int32_t count;
  int16_t start;
  int16_t end;  // one past the last pixel
  int16_t row;
  int16_t x_min;
  int16_t y_min;
  int16_t x_end;
  int16_t y_end;
};

// The working block of one image: per row the index of its first run and
// its run count (a row's runs are consecutive), the rows' transitions, then
// the runs.
struct Work {
  int32_t* row_first = nullptr;
  int32_t* row_count = nullptr;
  uint16_t* transitions = nullptr;
  Run* runs = nullptr;
};

// The memory handle the unit allocates from.
qvivs_sdk_utils_mem_hdl MemHandleOf(AlgUtilsACCUnit& unit) {
  if (unit.platform() != nullptr && unit.platform()->mem_handle() != nullptr)
    return unit.platform()->mem_handle();
  qvivs_sdk_utils_mem_hdl global = nullptr;
  QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global);
  return global;
}

// One run record per pair of transitions, rows one after another.
void BuildRuns(int rows, Work& work) {
  int32_t n = 0;
  const uint16_t* at = work.transitions;
  for (int r = 0; r < rows; ++r) {
    work.row_first[r] = n;
    for (int32_t k = 0; k < work.row_count[r]; ++k, at += 2) {
      Run& run = work.runs[n];
      run.parent = n;
      run.next_merged = n;
      run.count = at[1] - at[0];
      run.start = static_cast<int16_t>(at[0]);
      run.end = static_cast<int16_t>(at[1]);
      run.row = static_cast<int16_t>(r);
      run.x_min = run.start;
      run.y_min = run.row;
      run.x_end = run.end;
      run.y_end = static_cast<int16_t>(r + 1);
      ++n;
    }
  }
}

int32_t Root(Run* runs, int32_t at) {
  while (runs[at].parent != at) {
    runs[at].parent = runs[runs[at].parent].parent;  // halve the path; roots stay
    at = runs[at].parent;
  }
  return at;
}

// Joins every run with the touching runs of the next row, the lower root
// going under the upper run's root.
void JoinRows(Work& work, int rows, int allowance) {
  Run* runs = work.runs;
  for (int j = 0; j + 1 < rows; ++j) {
    const int32_t a_end = work.row_first[j] + work.row_count[j];
    const int32_t b_first = work.row_first[j + 1];
    const int32_t b_end = b_first + work.row_count[j + 1];
    // Runs lie left to right, so the runs of the next row that end before
    // one run starts end before every later run starts too: each walk
    // resumes where the skipping of the previous one stopped.
    int32_t b_begin = b_first;
    for (int32_t a = work.row_first[j]; a < a_end; ++a) {
      const int32_t root_a = Root(runs, a);
      while (b_begin < b_end && runs[b_begin].end - allowance < runs[a].start) ++b_begin;
      for (int32_t b = b_begin; b < b_end; ++b) {
        if (runs[a].end - allowance < runs[b].start) break;
        const int32_t root_b = Root(runs, b);
        if (root_b == root_a) continue;
        Run& upper = runs[root_a];
        Run& lower = runs[root_b];
        lower.parent = root_a;
        upper.x_min = std::min(upper.x_min, lower.x_min);
        upper.y_min = std::min(upper.y_min, lower.y_min);
        upper.x_end = std::max(upper.x_end, lower.x_end);
        upper.y_end = std::max(upper.y_end, lower.y_end);
        upper.count += lower.count;
        std::swap(upper.next_merged, lower.next_merged);  // joins the two circles
      }
    }
  }
}

template <typename Label>
void WriteLabel(const Run* runs, int32_t root, uint8_t* labels, ptrdiff_t stride, int32_t value) {
  int32_t at = root;
  do {
    const Run& run = runs[at];
    uint8_t* row = labels + run.row * stride;
    const Label label = static_cast<Label>(value);
    for (int c = run.start; c < run.end; ++c)
      memcpy(row + c * static_cast<ptrdiff_t>(sizeof(Label)), &label, sizeof(Label));
    at = run.next_merged;
  } while (at != root);
}

void WriteRecord(uint8_t* at, int32_t label, const Run& root) {
  qvivs_alg_utils_CCL_output_label_info_t record;
  // Only the six fields: the reserved words are the caller's.
  record.label = label;
  record.x_min = root.x_min;
  record.y_min = root.y_min;
  record.x_end = root.x_end;
  record.y_end = root.y_end;
  record.area = root.count;
  memcpy(at, &record, offsetof(qvivs_alg_utils_CCL_output_label_info_t, reserved));
}

struct Image {
  const uint8_t* src = nullptr;
  ptrdiff_t src_stride = 0;  // bytes
  uint8_t* labels = nullptr;
  ptrdiff_t label_stride = 0;  // bytes
  int label_type = 0;
  int rows = 0;
  int cols = 0;
  uint8_t* records = nullptr;
  uint32_t capacity = 0;
};

// Numbers the regions in the order of their root runs and writes labels and
// records; the count of records.
uint32_t LabelRegions(const Work& work, const Image& image, int32_t min_area) {
  void (*write)(const Run*, int32_t, uint8_t*, ptrdiff_t, int32_t) =
      image.label_type == QVOP_MATRIX_8U    ? &WriteLabel<uint8_t>
      : image.label_type == QVOP_MATRIX_16U ? &WriteLabel<uint16_t>
                                            : &WriteLabel<int32_t>;
  uint32_t n = 0;
  for (int r = 0; r < image.rows; ++r) {
    const int32_t end = work.row_first[r] + work.row_count[r];
    for (int32_t at = work.row_first[r]; at < end; ++at) {
      const Run& run = work.runs[at];
      if (run.parent != at) continue;
      int32_t label = 0;
      if (run.count >= min_area) {
        ++n;
        label = static_cast<int32_t>(n);
        WriteRecord(image.records + (n - 1) * sizeof(qvivs_alg_utils_CCL_output_label_info_t),
                    label, run);
      }
      write(work.runs, at, image.labels, image.label_stride, label);
      if (n == image.capacity) return n;
    }
  }
  return n;
}

int LabelImage(qvivs_sdk_utils_mem_hdl mem, void* src, int32_t connectivity, int32_t min_area,
               void* labels, void* stats, const CclFlavour& flavour) {
  Image image;
  image.rows = QVOP_Matrix_Rows(src);
  image.cols = QVOP_Matrix_Cols(src);
  const uint32_t size = QVOP_Buffer_Size(stats);
  // Nothing to record into: nothing is labelled either.
  if (size < sizeof(qvivs_alg_utils_CCL_output_label_info_t)) {
    QVOP_Buffer_SetActiveRange(stats, 0, 0);
    return 0;
  }
  if (image.rows > kMaxSide || image.cols > kMaxSide) {
    CCL_PLAIN_LOG("check parameter \"%s\" failed!\n", "rows <= 32767 && cols <= 32767");
    return -1;
  }
  const int src_type = QVOP_Matrix_Type(src);
  image.label_type = QVOP_Matrix_Type(labels);
  image.src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
  image.labels = static_cast<uint8_t*>(QVOP_Matrix_Ptr(labels, 0, 0));
  image.src_stride = QVOP_Matrix_Stepi(src, 0);
  image.label_stride = QVOP_Matrix_Stepi(labels, 0);
  image.records = static_cast<uint8_t*>(QVOP_Buffer_Ptr(stats));
  image.capacity = size / sizeof(qvivs_alg_utils_CCL_output_label_info_t);
  QVOP_Matrix_Read(src);
  QVOP_Matrix_Write(labels);
  QVOP_Buffer_SetActiveRange(stats, 0, size);
  QVOP_Buffer_Write(stats);
  if (src_type != QVOP_MATRIX_8U ||
      (image.label_type != QVOP_MATRIX_8U && image.label_type != QVOP_MATRIX_16U &&
       image.label_type != QVOP_MATRIX_32S)) {
    if (src_type != QVOP_MATRIX_8U)
      CCL_PLAIN_LOG("src type must be u8, %d is not supported\n", src_type);
    else
      CCL_PLAIN_LOG("labels_data_type %d is not supported\n", image.label_type);
    QVOP_Buffer_SetActiveRange(stats, 0, 0);
    return 0;
  }
  const char* missing = image.src == nullptr       ? "src != NULL"
                        : image.labels == nullptr  ? "labels != NULL"
                        : image.records == nullptr ? "stats != NULL"
                                                   : nullptr;
  if (missing != nullptr) {
    CCL_PLAIN_LOG("check parameter \"%s\" failed!\n", missing);
    QVOP_Buffer_SetActiveRange(stats, 0, 0);
    return -1;
  }
  // Worst case: alternating pixels, cols / 2 + 1 runs per row, two
  // transitions each.
  const uint64_t run_capacity =
      static_cast<uint64_t>(image.rows) * static_cast<uint64_t>(image.cols / 2 + 1);
  const uint64_t bytes = static_cast<uint64_t>(image.rows) * 2 * sizeof(int32_t) +
                         run_capacity * (2 * sizeof(uint16_t) + sizeof(Run));
  // Not cleared: every part is written before it is read, and clearing the
  // worst-case run space would cost more than the labelling.
  void* block = bytes <= QVIVS_SDK_MEMORY_MAX_SIZE
                    ? QVIVS_SDK_Utils_Mem_AllocCpu(mem, static_cast<size_t>(bytes))
                    : nullptr;
  if (block == nullptr) {
    CCL_PLAIN_LOG("alloc work buffer of %llu bytes failed\n",
                  static_cast<unsigned long long>(bytes));
    QVOP_Buffer_SetActiveRange(stats, 0, 0);
    return -1;
  }
  Work work;
  work.row_first = static_cast<int32_t*>(block);
  work.row_count = work.row_first + image.rows;
  work.transitions = reinterpret_cast<uint16_t*>(work.row_count + image.rows);
  work.runs = reinterpret_cast<Run*>(work.transitions + 2 * run_capacity);
  flavour.scan(image.src, image.cols, image.rows, image.src_stride, work.row_count,
               work.transitions);
  BuildRuns(image.rows, work);
  // Connectivity 4 needs a shared column, 8 also takes diagonal contact.
  JoinRows(work, image.rows, connectivity == 4 ? 1 : 0);
  const uint32_t n = LabelRegions(work, image, min_area);
  QVIVS_SDK_Utils_Mem_FreeCpu(mem, block);
  if (n < image.capacity)
    QVOP_Buffer_SetActiveRange(stats, 0, n * sizeof(qvivs_alg_utils_CCL_output_label_info_t));
  return 0;
}

#undef CCL_PLAIN_LOG

}  // namespace ccl_plain

void ccl_row_transitions_c(const uint8_t* mask, int32_t cols, int32_t rows, ptrdiff_t step,
                           int32_t* run_counts, uint16_t* transitions) {
  uint16_t* out = transitions;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = mask + r * step;
    const uint16_t* first = out;
    bool on = false;
    for (int32_t c = 0; c < cols; ++c) {
      const bool set = row[c] != 0;
      if (set != on) *out++ = static_cast<uint16_t>(c);
      on = set;
    }
    if (on) *out++ = static_cast<uint16_t>(cols);
    run_counts[r] = static_cast<int32_t>(out - first) / 2;
  }
}

const CclFlavour kCclPlain = {&ccl_row_transitions_c, ccl_plain::kCclFile, "CCL_c"};

int32_t CCL_t(AlgUtilsACCUnit& unit, void* const* src, uint32_t num, int32_t connectivity,
              int32_t min_area, void** labels, void** stats, const CclFlavour& flavour) {
  const qvivs_sdk_utils_mem_hdl mem = ccl_plain::MemHandleOf(unit);
  int32_t first_failure = 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int status =
        ccl_plain::LabelImage(mem, src[i], connectivity, min_area, labels[i], stats[i], flavour);
    if (status != 0 && first_failure == 0) first_failure = status;
  }
  return first_failure;
}

int32_t CCL_c(IAlgUtils& self, void* const* src, uint32_t num, int32_t connectivity,
              int32_t min_area, int32_t /*max_area*/, void** labels, void** stats) {
  return CCL_t(UnitOf(self), src, num, connectivity, min_area, labels, stats);
}

}  // namespace algutils
