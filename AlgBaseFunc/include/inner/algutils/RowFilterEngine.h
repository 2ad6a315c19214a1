// Line-buffered chain of row filters for the NEON unit's neighbourhood
// kernels: each stage computes one output row of each of its output planes
// from a window of rows of each of its input planes; between two stages a
// plane lives in a ring of a few rows, never as a whole image. Rows and
// columns outside the image come from a border rule (constant or
// replicate). The engine computes nothing per pixel; the stage callbacks do.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace algutils {

enum RowBorderMode : int32_t {
  ROW_BORDER_NONE = -1,  // final outputs only
  ROW_BORDER_CONSTANT = 0,
  ROW_BORDER_REPLICATE = 1,
};

// One input plane of a stage and the window the stage reads on it.
struct RowFilterInputDesc {
  int32_t element_size;      // bytes per element, at least 1
  int32_t kernel_width;      // at least 1
  int32_t kernel_height;     // at least 1
  int32_t anchor_x;          // 0 .. kernel_width - 1
  int32_t anchor_y;          // 0 .. kernel_height - 1
  int32_t border_mode;       // ROW_BORDER_CONSTANT or ROW_BORDER_REPLICATE
  const void* border_value;  // one element for the constant mode; null: zero bytes
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RowFilterInputDesc) == 28, "seven 32-bit fields");
#endif

// The rows of one plane as a callback sees them: entry y is the address of
// column 0 of image row y, for y from -top to height - 1 + bottom.
using RowFilterRowSet = uint8_t* const*;

// Computes columns x .. x+n-1 of row y of every output plane, reading rows
// y - top .. y + bottom of every input plane. Columns -left .. x+n-1+right
// of those rows are readable, and whole vectors as far as the margins
// rounded up to the granularity reach; n is a multiple of the granularity.
using RowFilterStageFn = void (*)(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs,
                                  int32_t x, int32_t y, int32_t n, void* user);

struct RowFilterStageDesc {
  RowFilterStageFn callback = nullptr;
  int32_t granularity = 1;  // columns per callback step, at least 1
  void* user = nullptr;     // passed unchanged to the callback
  std::vector<RowFilterInputDesc> inputs;
  std::vector<int32_t> output_element_sizes;
};

// One plane as the engine holds it (a ring of rows) or as the caller hands
// it in (a binding over the caller's rows).
struct RowFilterPort {
  int32_t element_size = 0;
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  int32_t border_mode = ROW_BORDER_NONE;
  const void* border_value = nullptr;
  int32_t buffer_index = -1;  // -1 in a binding
  int32_t ring_rows = 0;      // the image height in a binding
  ptrdiff_t step = 0;
  uint8_t* row0 = nullptr;
  uint8_t* constant_row = nullptr;
  std::vector<uint8_t*> row_table;  // top + height + bottom + 1 entries

  // Fills the row table for `height` image rows: a ring wraps, border rows
  // point at the constant row or at the first and last image rows.
  void BuildRowTable(int32_t height);
  RowFilterRowSet RowSet() const { return row_table.data() + top; }
};

// The caller's planes of one side of a run.
struct RowFilterBinding {
  int32_t rows = 0;            // rows loaded into the rings, or rows delivered
  int32_t x_lo = 0, x_hi = 0;  // columns [x_lo, x_hi) run on the caller's rows
  std::vector<RowFilterPort> ports;
  std::vector<RowFilterRowSet> row_sets;
};

struct RowFilterStage {
  int32_t lookahead = 0;  // input rows needed before output row 0
  int32_t granularity = 1;
  void* user = nullptr;
  RowFilterStageFn callback = nullptr;
  std::vector<int32_t> input_ports, output_ports;
  int32_t padded_width = 0;
  int32_t rows_done = 0;
  std::vector<RowFilterRowSet> input_sets, output_sets;
};

class RowFilterEngine {
 public:
  RowFilterEngine() = default;
  RowFilterEngine(const RowFilterEngine&) = delete;
  RowFilterEngine& operator=(const RowFilterEngine&) = delete;

  // Builds the chain of `count` stages. A chain whose stages do not fit
  // together (no stages, a stage without inputs, a last stage without
  // outputs, counts or element sizes that differ between neighbours, a
  // window outside its kernel, no callback) or that cannot be allocated
  // leaves the engine invalid. Never throws.
  void Create(const RowFilterStageDesc* descs, int32_t count) noexcept;
  bool valid() const { return valid_; }

  // Runs the chain over width x height elements: inputs and outputs are the
  // caller's row-0 column-0 addresses, steps bytes between rows. 0 once
  // every row of every output plane is written; -1 (nothing written) for an
  // invalid engine, a width or height below 1, plane counts unlike the
  // chain's or null planes, and when the rows cannot be allocated. The
  // outputs must not overlap the inputs. One thread per engine.
  int32_t Run(const void* const* inputs, const int32_t* input_steps, int32_t input_count,
              void* const* outputs, const int32_t* output_steps, int32_t output_count,
              int32_t width, int32_t height) noexcept;

 private:
  bool CheckChain(const RowFilterStageDesc* descs, int32_t count) const;
  void BuildPorts(const RowFilterStageDesc* descs, int32_t count);
  void Resize(int32_t width, int32_t height);
  void Reset(int32_t width);
  void Bind(const void* const* inputs, const int32_t* input_steps, void* const* outputs,
            const int32_t* output_steps, int32_t width, int32_t height);
  void LoadInputRows(const RowFilterStage& stage, int32_t x0, int32_t x1, int32_t width,
                     int32_t height);
  void FinishOutputRow(const RowFilterStage& stage, const RowFilterStage& next, int32_t y,
                       int32_t width);
  void ProduceRow(size_t k, int32_t y, int32_t width);
  void CopyScratch(const RowFilterStage& stage, int32_t y, int32_t x0, int32_t width);

  bool valid_ = false;
  int32_t width_ = 0, height_ = 0, padded_width_ = 0;
  std::vector<RowFilterStage> stages_;
  std::vector<RowFilterPort> ports_;
  std::vector<std::vector<uint8_t>> buffers_;
  RowFilterBinding input_binding_, output_binding_;
};

// n copies of one element of `size` bytes from `dst` on; n < 1 writes
// nothing. The element must not lie in the range written.
void FillElements(uint8_t* dst, const void* element, int32_t size, ptrdiff_t n);

}  // namespace algutils
