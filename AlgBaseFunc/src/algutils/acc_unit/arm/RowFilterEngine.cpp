// Line-buffered row filter chain (see RowFilterEngine.h).
#include "algutils/RowFilterEngine.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <new>

namespace algutils {

namespace row_filter_engine {

// Limits that keep every column and byte count of a run inside 32 and
// ptrdiff_t arithmetic; nothing real comes near them.
constexpr int32_t kMaxWindow = 1 << 16;
constexpr int32_t kMaxElementSize = 1 << 16;
constexpr int32_t kMaxGranularity = 1 << 16;

// Valid for v of 0 or more and g of at least 1: 189 rounded up to steps of 54 is 216, while a
// multiple of g stays as it is.
inline int64_t RoundUp(int64_t v, int64_t g) { return (v + g - 1) / g * g; }
inline int64_t RoundDown(int64_t v, int64_t g) { return v / g * g; }
inline int64_t Align64(int64_t v) { return (v + 63) & ~int64_t{63}; }

inline uint8_t* Align64(uint8_t* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return p + ((64 - (a & 63)) & 63);
}

// A byte count that must fit the address space, or bad_alloc.
inline size_t Bytes(int64_t v) {
  if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(PTRDIFF_MAX))
    throw std::bad_alloc();
  return static_cast<size_t>(v);
}

bool InputFits(const RowFilterInputDesc& in) {
  return in.element_size >= 1 && in.element_size <= kMaxElementSize && in.kernel_width >= 1 &&
         in.kernel_width <= kMaxWindow && in.kernel_height >= 1 && in.kernel_height <= kMaxWindow &&
         in.anchor_x >= 0 && in.anchor_x < in.kernel_width && in.anchor_y >= 0 &&
         in.anchor_y < in.kernel_height &&
         (in.border_mode == ROW_BORDER_CONSTANT || in.border_mode == ROW_BORDER_REPLICATE);
}

// Border elements of a constant port: its value, or zero bytes.
inline void FillBorder(const RowFilterPort& port, uint8_t* dst, ptrdiff_t n) {
  if (n < 1) return;
  if (port.border_value == nullptr)
    memset(dst, 0, static_cast<size_t>(n) * static_cast<size_t>(port.element_size));
  else
    FillElements(dst, port.border_value, port.element_size, n);
}

}  // namespace row_filter_engine

void FillElements(uint8_t* dst, const void* element, int32_t size, ptrdiff_t n) {
  if (n < 1 || size < 1) return;
  const uint8_t* from = static_cast<const uint8_t*>(element);
  switch (size) {
    case 1:
      memset(dst, *from, static_cast<size_t>(n));
      return;
    case 2:
    case 4:
    case 8: {
      // A 16-byte pattern of whole elements, stored as often as it fits.
      uint8_t pattern[16];
      // These sizes divide 16, so the pattern ends on an element boundary: 5 elements of 4 bytes
      // are 20 bytes, one full store and a 4-byte tail taken from the start of the pattern.
      for (int i = 0; i < 16; i += size) memcpy(pattern + i, from, static_cast<size_t>(size));
      const size_t total = static_cast<size_t>(n) * static_cast<size_t>(size);
      size_t done = 0;
      for (; done + 16 <= total; done += 16) memcpy(dst + done, pattern, 16);
      memcpy(dst + done, pattern, total - done);
      return;
    }
    default:
      for (ptrdiff_t i = 0; i < n; ++i) memcpy(dst + i * size, from, static_cast<size_t>(size));
  }
}

// Maps logical rows to memory so that readers need no ring arithmetic: entry top + r is row r, and
// the entries before and after the image stand for border rows. The height must be at least 1, or
// there is no last row to repeat.
void RowFilterPort::BuildRowTable(int32_t height) {
  row_table.resize(static_cast<size_t>(top) + static_cast<size_t>(height) +
                   static_cast<size_t>(bottom));
  uint8_t** entry = row_table.data();
  const bool constant = border_mode == ROW_BORDER_CONSTANT;
  for (int32_t i = 0; i < top; ++i) entry[i] = constant ? constant_row : row0;
  for (int32_t r = 0; r < height; ++r) {
    // A ring of 4 rows under a height of 10 puts row 9 into slot 1, over what rows 1 and 5 left
    // there.
    const int32_t slot = ring_rows < height ? r % ring_rows : r;
    entry[top + r] = row0 + slot * step;
  }
  uint8_t* const last = entry[top + height - 1];
  for (int32_t i = 0; i < bottom; ++i) entry[top + height + i] = constant ? constant_row : last;
}

bool RowFilterEngine::CheckChain(const RowFilterStageDesc* descs, int32_t count) const {
  using namespace row_filter_engine;
  if (descs == nullptr || count < 1) return false;
  for (int32_t k = 0; k < count; ++k) {
    const RowFilterStageDesc& d = descs[k];
    if (d.callback == nullptr || d.granularity < 1 || d.granularity > kMaxGranularity ||
        d.inputs.empty())
      return false;
    for (const RowFilterInputDesc& in : d.inputs)
      if (!InputFits(in)) return false;
    if (k > 0) {
      // Stage k reads what stage k - 1 writes, so the two lists must agree in count and element
      // size. This also brings the sizes of inner outputs under the limits that InputFits applies.
      const std::vector<int32_t>& before = descs[k - 1].output_element_sizes;
      if (before.size() != d.inputs.size()) return false;
      for (size_t j = 0; j < before.size(); ++j)
        if (before[j] != d.inputs[j].element_size) return false;
    }
  }
  const std::vector<int32_t>& last = descs[count - 1].output_element_sizes;
  if (last.empty()) return false;
  for (int32_t size : last)
    if (size < 1 || size > kMaxElementSize) return false;
  return true;
}

// May be called again to replace the chain. The old one is dropped first, and a rejected chain or
// a failed allocation leaves the engine invalid, so that Run returns -1.
void RowFilterEngine::Create(const RowFilterStageDesc* descs, int32_t count) noexcept {
  valid_ = false;
  width_ = height_ = padded_width_ = 0;
  stages_.clear();
  ports_.clear();
  buffers_.clear();
  if (!CheckChain(descs, count)) return;
  try {
    // One port per stage input plus one per final output; an inner output has no port of its own.
    // Two stages with one input each and a single final output make 3 ports.
    size_t port_count = descs[count - 1].output_element_sizes.size();
    for (int32_t k = 0; k < count; ++k) port_count += descs[k].inputs.size();
    stages_.resize(static_cast<size_t>(count));
    ports_.resize(port_count);
    buffers_.resize(port_count);
    BuildPorts(descs, count);
    valid_ = true;
  } catch (const std::exception&) {
    stages_.clear();
    ports_.clear();
    buffers_.clear();
  }
}

void RowFilterEngine::BuildPorts(const RowFilterStageDesc* descs, int32_t count) {
  int32_t next = 0;
  for (int32_t k = 0; k < count; ++k) {
    const RowFilterStageDesc& d = descs[k];
    RowFilterStage& stage = stages_[k];
    // Input rows needed before output row 0 can be made: a window 3 rows high with anchor 1 gives
    // 2, row 0 itself and the row below it. With several inputs the largest need counts.
    stage.lookahead = 0;
    for (const RowFilterInputDesc& in : d.inputs)
      stage.lookahead = std::max(stage.lookahead, in.kernel_height - in.anchor_y);
    stage.granularity = d.granularity;
    stage.user = d.user;
    stage.callback = d.callback;
    stage.input_ports.clear();
    stage.input_sets.assign(d.inputs.size(), nullptr);
    for (const RowFilterInputDesc& in : d.inputs) {
      RowFilterPort& port = ports_[next];
      port.element_size = in.element_size;
      port.left = in.anchor_x;
      port.right = in.kernel_width - 1 - in.anchor_x;
      port.top = in.anchor_y;
      port.bottom = in.kernel_height - 1 - in.anchor_y;
      port.border_mode = in.border_mode;
      // The pointer is kept, not the bytes behind it, so the border value must stay alive; it is
      // read again at each run.
      port.border_value = in.border_value;
      port.buffer_index = next;
      // The window of one output row plus the rows read ahead of it.
      port.ring_rows = stage.lookahead + in.anchor_y;
      stage.input_ports.push_back(next);
      // The input port of the reader is also the output port of the writer, so stage k - 1 writes
      // straight into the ring that stage k reads.
      if (k > 0) stages_[k - 1].output_ports.push_back(next);
      ++next;
    }
  }
  RowFilterStage& last = stages_[count - 1];
  for (int32_t size : descs[count - 1].output_element_sizes) {
    RowFilterPort& port = ports_[next];
    port = RowFilterPort();
    port.element_size = size;
    port.border_mode = ROW_BORDER_NONE;
    port.ring_rows = 1;
    port.buffer_index = next;
    last.output_ports.push_back(next);
    ++next;
  }
  for (RowFilterStage& stage : stages_)
    stage.output_sets.assign(stage.output_ports.size(), nullptr);
}

// The buffers depend on the padded width alone and the row tables on the height as well, so a
// change of height keeps the buffers. Both must be ready before Reset and Bind, which take
// pointers from them.
void RowFilterEngine::Resize(int32_t width, int32_t height) {
  using namespace row_filter_engine;
  // Every stage's own rounding must fit, also where one granularity is not
  // a multiple of another (width 189 with 63 and 54 columns per step).
  int64_t padded = width;
  for (const RowFilterStage& stage : stages_)
    padded = std::max(padded, RoundUp(width, stage.granularity));
  if (padded > INT32_MAX - 2 * static_cast<int64_t>(kMaxWindow + kMaxGranularity))
    throw std::bad_alloc();
  if (padded != padded_width_) {
    padded_width_ = 0;  // a layout that fails part-way is laid out again next run
    for (size_t k = 0; k < stages_.size(); ++k) {
      // Margins are rounded to the larger step of the stage that writes the ring and the one that
      // reads it; stage 0 has no writing stage before it and uses 1 for that.
      const int64_t g =
          std::max<int64_t>(k == 0 ? 1 : stages_[k - 1].granularity, stages_[k].granularity);
      for (int32_t index : stages_[k].input_ports) {
        RowFilterPort& port = ports_[index];
        const int64_t left = RoundUp(port.left, g), right = RoundUp(port.right, g);
        // With 4-byte elements, width 200, a step of 16 and margins of 1, a row is 16 + 208 + 16
        // elements or 960 bytes, already a multiple of 64. Such a stride gives each ring row the
        // same alignment.
        const int64_t step = Align64(port.element_size * (left + padded + right));
        const bool constant = port.border_mode == ROW_BORDER_CONSTANT;
        const int64_t rows = port.ring_rows + (constant ? 1 : 0);
        // One spare block absorbs the alignment of the first row.
        std::vector<uint8_t>& buffer = buffers_[index];
        buffer.assign(Bytes((step / 64 * rows + 1) * 64), 0);
        port.step = static_cast<ptrdiff_t>(step);
        port.row0 = Align64(buffer.data()) + port.element_size * left;
        port.constant_row = constant ? port.row0 + port.ring_rows * port.step : nullptr;
      }
    }
    for (int32_t index : stages_.back().output_ports) {
      RowFilterPort& port = ports_[index];
      std::vector<uint8_t>& buffer = buffers_[index];
      buffer.assign(Bytes(((port.element_size * padded + 63) / 64 + 1) * 64), 0);
      // A step of 0 sends every row number to the same scratch row.
      port.step = 0;
      port.row0 = Align64(buffer.data());
      port.constant_row = nullptr;
    }
    padded_width_ = static_cast<int32_t>(padded);
  }
  width_ = width;
  height_ = 0;  // likewise for the row tables
  for (RowFilterPort& port : ports_) port.BuildRowTable(height);
  height_ = height;
}

void RowFilterEngine::Reset(int32_t width) {
  using namespace row_filter_engine;
  for (RowFilterStage& stage : stages_) {
    stage.rows_done = 0;
    stage.padded_width = static_cast<int32_t>(RoundUp(width, stage.granularity));
    for (size_t j = 0; j < stage.input_ports.size(); ++j) {
      RowFilterPort& port = ports_[stage.input_ports[j]];
      stage.input_sets[j] = port.RowSet();
      if (port.border_mode != ROW_BORDER_CONSTANT) continue;
      const ptrdiff_t es = port.element_size;
      FillBorder(port, port.constant_row - es * port.left,
                 port.left + stage.padded_width + port.right);
      // Covers the rounding as well: width 200, padded width 208 and a right margin of 1 make 9
      // elements.
      const ptrdiff_t right = port.right + stage.padded_width - width;
      // Filled once for the whole run, since loading a constant port copies just the columns
      // inside the width; in inner rings FinishOutputRow restores what a stage writes past the
      // width.
      for (int32_t r = 0; r < port.ring_rows; ++r) {
        uint8_t* row = port.row0 + r * port.step;
        FillBorder(port, row - es * port.left, port.left);
        FillBorder(port, row + es * width, right);
      }
    }
    for (size_t j = 0; j < stage.output_ports.size(); ++j)
      stage.output_sets[j] = ports_[stage.output_ports[j]].RowSet();
  }
}

void RowFilterEngine::Bind(const void* const* inputs, const int32_t* input_steps,
                           void* const* outputs, const int32_t* output_steps, int32_t width,
                           int32_t height) {
  using namespace row_filter_engine;
  const RowFilterStage& first = stages_.front();
  const RowFilterStage& last = stages_.back();
  RowFilterBinding& in = input_binding_;
  in.rows = 0;
  in.ports.resize(first.input_ports.size());
  in.row_sets.resize(first.input_ports.size());
  for (size_t j = 0; j < in.ports.size(); ++j) {
    // Wraps the caller's rows in a port with the margins of the engine's port, so a callback gets
    // the same kind of row set whether it reads a ring or the caller's memory.
    const RowFilterPort& engine = ports_[first.input_ports[j]];
    RowFilterPort& port = in.ports[j];
    port.element_size = engine.element_size;
    port.left = engine.left;
    port.right = engine.right;
    port.top = engine.top;
    port.bottom = engine.bottom;
    port.border_mode = engine.border_mode;
    port.border_value = engine.border_value;
    port.buffer_index = -1;
    port.ring_rows = height;
    port.step = input_steps[j];
    port.row0 = static_cast<uint8_t*>(const_cast<void*>(inputs[j]));
    // For a constant border the rows above and below the caller's image come from the engine's own
    // border row, which Reset has filled by now.
    port.constant_row = engine.constant_row;
    port.BuildRowTable(height);
    in.row_sets[j] = port.RowSet();
  }
  RowFilterBinding& out = output_binding_;
  out.rows = 0;
  out.ports.resize(last.output_ports.size());
  out.row_sets.resize(last.output_ports.size());
  for (size_t j = 0; j < out.ports.size(); ++j) {
    const RowFilterPort& engine = ports_[last.output_ports[j]];
    RowFilterPort& port = out.ports[j];
    port = RowFilterPort();
    port.element_size = engine.element_size;
    port.border_mode = engine.border_mode;
    port.ring_rows = height;
    port.step = output_steps[j];
    port.row0 = static_cast<uint8_t*>(outputs[j]);
    port.BuildRowTable(height);
    out.row_sets[j] = port.RowSet();
  }
  // The columns whose whole window, rounded to the first stage's steps,
  // lies inside the caller's rows.
  const int64_t g0 = first.granularity;
  int64_t left = 0, right = 0;
  for (const RowFilterPort& port : in.ports) {
    left = std::max(left, RoundUp(port.left, g0));
    right = std::max(right, RoundUp(port.right, g0));
  }
  // Width 200, a step of 16 and margins of 1 give left 16, right 16 and whole 192; the sum 64 is
  // below 192, so columns 16 to 175 are read directly. Width 60 has whole 48, so none are.
  const int64_t whole = RoundDown(width, g0);
  bool direct = true;
  for (const RowFilterPort& port : in.ports)
    if (RoundUp(port.left, g0) + RoundUp(port.right, g0) + left + right >= whole) direct = false;
  in.x_lo = direct ? static_cast<int32_t>(left) : 0;
  in.x_hi = direct ? static_cast<int32_t>(whole - right) : 0;
  out.x_lo = 0;
  out.x_hi = static_cast<int32_t>(RoundDown(width, last.granularity));
  // With one stage the input and output splits must coincide: width 60 with a step of 16 and
  // margins of 1 gives x_lo = x_hi = 48, so columns 0 to 47 go from the ring to the caller and 48
  // to 59 pass through the scratch row.
  if (stages_.size() == 1) {
    // One stage writes the caller's rows straight from its rings too.
    if (in.x_hi <= in.x_lo)
      in.x_lo = in.x_hi = out.x_hi;
    else
      out.x_hi = in.x_hi;
  }
}

void RowFilterEngine::LoadInputRows(const RowFilterStage& stage, int32_t x0, int32_t x1,
                                    int32_t width, int32_t height) {
  // The first output row loads lookahead rows and each later one a single row, until the height is
  // reached; rows past it are served by the border entries of the table.
  const int32_t end = std::min(stage.lookahead + stage.rows_done, height);
  for (int32_t r = input_binding_.rows; r < end; ++r) {
    for (size_t j = 0; j < stage.input_ports.size(); ++j) {
      const RowFilterPort& port = ports_[stage.input_ports[j]];
      const RowFilterPort& caller = input_binding_.ports[j];
      const ptrdiff_t es = port.element_size;
      uint8_t* dst = port.row_table[port.top + r];
      const uint8_t* src = caller.row_table[caller.top + r];
      // Copies the strip plus its margins: a strip from column 176 with a left margin of 1 starts
      // at 175. Columns that only direct strips read are not copied into the ring.
      const int32_t pos = std::max(0, x0 - port.left);
      const int32_t stop = std::min<int64_t>(int64_t{x1} + port.right, width);
      memcpy(dst + es * pos, src + es * pos, static_cast<size_t>(es * (stop - pos)));
      if (port.border_mode != ROW_BORDER_REPLICATE) continue;
      // The border as soon as the strip's window reaches an edge: one stage
      // without direct columns runs its first strip up to the last whole
      // step, whose window may already read past the width.
      if (pos == 0) FillElements(dst - es * port.left, dst, port.element_size, port.left);
      // Past the width port.right elements are enough, as results for columns beyond it are later
      // overwritten or not copied out.
      if (stop == width)
        FillElements(dst + es * width, dst + es * (width - 1), port.element_size, port.right);
    }
  }
}

void RowFilterEngine::FinishOutputRow(const RowFilterStage& stage, const RowFilterStage& next,
                                      int32_t y, int32_t width) {
  for (int32_t index : stage.output_ports) {
    const RowFilterPort& port = ports_[index];
    const ptrdiff_t es = port.element_size;
    uint8_t* row = port.row_table[port.top + y];
    // The columns past the width that the next stage reads hold the border,
    // not what this stage computed there.
    const ptrdiff_t reach = static_cast<ptrdiff_t>(port.right) + next.padded_width;
    // Reset has filled this margin, so just the part that this stage's rounding overwrote is
    // restored: width 189 padded to 216, with the next stage padded to 189 and a right margin of
    // 1, needs a single element.
    if (port.border_mode == ROW_BORDER_CONSTANT) {
      row_filter_engine::FillBorder(port, row + es * width,
                                    std::min<ptrdiff_t>(stage.padded_width, reach) - width);
    } else if (port.border_mode == ROW_BORDER_REPLICATE) {
      FillElements(row - es * port.left, row, port.element_size, port.left);
      FillElements(row + es * width, row + es * (width - 1), port.element_size, reach - width);
    }
  }
}

void RowFilterEngine::CopyScratch(const RowFilterStage& stage, int32_t y, int32_t x0,
                                  int32_t width) {
  for (size_t j = 0; j < stage.output_ports.size(); ++j) {
    const RowFilterPort& scratch = ports_[stage.output_ports[j]];
    const RowFilterPort& caller = output_binding_.ports[j];
    const ptrdiff_t es = scratch.element_size;
    memcpy(caller.row_table[y] + es * x0, scratch.row0 + es * x0,
           static_cast<size_t>(es * (width - x0)));
  }
}

// Makes row y of stage k, in up to three strips for the first stage and two for a later last one.
// Run must have made sure that the input rows exist, and it raises rows_done afterwards, because
// LoadInputRows takes it as the number of the row in progress.
void RowFilterEngine::ProduceRow(size_t k, int32_t y, int32_t width) {
  RowFilterStage& stage = stages_[k];
  const bool first = k == 0, last = k + 1 == stages_.size();
  void* const user = stage.user;
  if (first) {
    const int32_t x_lo = input_binding_.x_lo, x_hi = input_binding_.x_hi;
    const RowFilterRowSet* direct_out =
        last ? output_binding_.row_sets.data() : stage.output_sets.data();
    if (x_lo > 0) {
      LoadInputRows(stage, 0, x_lo, width, height_);
      stage.callback(stage.input_sets.data(), direct_out, 0, y, x_lo, user);
    }
    if (x_hi != x_lo)
      stage.callback(input_binding_.row_sets.data(), direct_out, x_lo, y, x_hi - x_lo, user);
    // This strip runs to the padded width, so its output goes to the stage's own sets and not to
    // the caller's rows, even when this is the last stage.
    if (x_hi != width) {
      LoadInputRows(stage, x_hi, width, width, height_);
      stage.callback(stage.input_sets.data(), stage.output_sets.data(), x_hi, y,
                     stage.padded_width - x_hi, user);
      if (last) CopyScratch(stage, y, x_hi, width);
    }
    if (!last) FinishOutputRow(stage, stages_[k + 1], y, width);
    // Advanced after both strips, since each must load its own columns of the same new rows. Near
    // the end the count can exceed the height, and the loading loop is then empty.
    input_binding_.rows = stage.lookahead + y;
    if (last) output_binding_.rows = y + 1;
    return;
  }
  if (!last) {
    stage.callback(stage.input_sets.data(), stage.output_sets.data(), 0, y, stage.padded_width,
                   user);
    FinishOutputRow(stage, stages_[k + 1], y, width);
    return;
  }
  const int32_t x_hi = output_binding_.x_hi;
  if (x_hi != 0)
    stage.callback(stage.input_sets.data(), output_binding_.row_sets.data(), 0, y, x_hi, user);
  // Width 200 with a step of 16 leaves x_hi at 192: the last step computes 16 columns into the
  // scratch row and 8 of them are copied.
  if (x_hi != width) {
    stage.callback(stage.input_sets.data(), stage.output_sets.data(), x_hi, y,
                   stage.padded_width - x_hi, user);
    CopyScratch(stage, y, x_hi, width);
  }
  output_binding_.rows = y + 1;
}

int32_t RowFilterEngine::Run(const void* const* inputs, const int32_t* input_steps,
                             int32_t input_count, void* const* outputs, const int32_t* output_steps,
                             int32_t output_count, int32_t width, int32_t height) noexcept {
  if (!valid_ || width < 1 || height < 1) return -1;
  if (input_count < 0 || static_cast<size_t>(input_count) != stages_.front().input_ports.size() ||
      output_count < 0 || static_cast<size_t>(output_count) != stages_.back().output_ports.size())
    return -1;
  if (inputs == nullptr || input_steps == nullptr || outputs == nullptr || output_steps == nullptr)
    return -1;
  for (int32_t j = 0; j < input_count; ++j)
    if (inputs[j] == nullptr) return -1;
  for (int32_t j = 0; j < output_count; ++j)
    if (outputs[j] == nullptr) return -1;
  try {
    // An unchanged size reuses buffers and tables. Reset and Bind still run each time, because
    // borders, row counters and caller pointers belong to a single run.
    if (width != width_ || height != height_) Resize(width, height);
    Reset(width);
    Bind(inputs, input_steps, outputs, output_steps, width, height);
  } catch (const std::exception&) {
    // Sizes of 0 match no accepted request, so the next run goes through Resize again.
    width_ = height_ = 0;
    return -1;
  }
  // Each pass gives every stage that has its input rows one more row, so a
  // stage stays its look-ahead behind the one before it and the rings
  // suffice; once a stage is done the next one may use the border rows.
  for (;;) {
    bool produced = false;
    int64_t available = INT64_MAX;
    for (size_t k = 0; k < stages_.size(); ++k) {
      RowFilterStage& stage = stages_[k];
      // A finished stage leaves available as it was. Once all stages before it are done, the next
      // one sees INT64_MAX and may run into its border rows, also when the height is below its
      // lookahead.
      if (stage.rows_done >= height) continue;
      // Comparing with lookahead alone is enough: a stage starts in the pass where its predecessor
      // reaches that many rows, and both then gain one row per pass. With lookahead 2 the second
      // stage starts in pass 2 and stays one row behind.
      if (stage.lookahead > available) break;
      ProduceRow(k, stage.rows_done, width);
      ++stage.rows_done;
      available = stage.rows_done;
      produced = true;
    }
    if (!produced) break;
  }
  return 0;
}

}  // namespace algutils
