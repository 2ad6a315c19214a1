// The plain unit's connected-component labelling of 8-bit masks: runs of
// non-zero pixels joined across rows by union-find, one label and one
// statistics record per region.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace algutils {

// The operation's kernel: drops max_area and labels through CCL_t.
int32_t CCL_c(IAlgUtils& self, void* const* src, uint32_t num, int32_t connectivity,
              int32_t min_area, int32_t max_area, void** labels, void** stats);

// A row scanner of the labelling: for each of `rows` rows of `cols` mask
// bytes (`step` bytes apart) writes the columns where the mask changes
// between zero and non-zero (column -1 and column `cols` read as zero) in
// increasing order, the rows one after another, and the row's run count
// (its transitions / 2) into run_counts[r]. `transitions` has room for
// rows x (cols / 2 + 1) x 2 values. No state.
using CclRowScan = void (*)(const uint8_t* mask, int32_t cols, int32_t rows, ptrdiff_t step,
                            int32_t* run_counts, uint16_t* transitions);

// The plain unit's row scanner, one byte at a time.
void ccl_row_transitions_c(const uint8_t* mask, int32_t cols, int32_t rows, ptrdiff_t step,
                           int32_t* run_counts, uint16_t* transitions);

// What differs between the units' labelling: the row scanner and the file
// and function names of the log lines.
struct CclFlavour {
  CclRowScan scan;
  const char* log_file;
  const char* log_function;
};

// The plain unit's flavour (ccl_row_transitions_c, function "CCL_c").
extern const CclFlavour kCclPlain;

// For each image: regions of 4- or 8-connected non-zero pixels, numbered 1,
// 2, ... in the order of their root runs; regions below min_area are
// labelled 0 without a record; labelling stops when the statistics buffer
// is full, whose active range then covers the records written. Only the
// pixels of the regions are written in the label matrix. A source other
// than 8U or labels other than 8U/16U/32S are logged and skipped (0). An
// image beyond 32767 rows or columns, an address that cannot be had or a
// working block that cannot be allocated (from the unit's memory handle)
// fails that image with -1; the result is the first failing image's code,
// else 0. No state; the working block lives for one image.
int32_t CCL_t(AlgUtilsACCUnit& unit, void* const* src, uint32_t num, int32_t connectivity,
              int32_t min_area, void** labels, void** stats, const CclFlavour& flavour = kCclPlain);

}  // namespace algutils
