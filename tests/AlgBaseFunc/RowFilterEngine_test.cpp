// The row filter engine, driven by window-sum stages whose every output
// depends on each input it read through its own weight: seeded chains
// against a whole-image reference over fully bordered intermediate images,
// the column split between the caller's rows and the rings (seen in the row
// addresses a callback gets), border rows, refused chains and runs, reuse
// at changing sizes and the alignment of ring rows. Caller rows carry guard
// bytes that must survive every run.
#include "algutils/RowFilterEngine.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace row_filter_engine_test {

using namespace algutils;

// Guard fill for caller buffers. A stray write that happens to store this same byte goes
// unnoticed, since guards are checked by value alone.
constexpr uint8_t kGuard = 0xA5;

// The bytes land at the low addresses of a zeroed word, so on a little-endian target the element
// comes back zero-extended. es must not exceed 4. memcpy is needed because caller rows may start
// at addresses not aligned for the element.
uint32_t LoadElement(const uint8_t* p, int es) {
  uint32_t v = 0;
  memcpy(&v, p, static_cast<size_t>(es));
  return v;
}

// Copies the first es bytes of v, which on a little-endian target keeps the value modulo 2^(8 *
// es). Truncate does the same arithmetically for the reference.
void StoreElement(uint8_t* p, int es, uint32_t v) { memcpy(p, &v, static_cast<size_t>(es)); }

// Four-byte values skip the mask because shifting a 32-bit one by 32 is undefined. For es 2 the
// mask is 0xFFFF.
uint32_t Truncate(uint32_t v, int es) { return es >= 4 ? v : v & ((1u << (8 * es)) - 1); }

// Weights are odd, hence invertible modulo any power of two: a single wrong input element changes
// the sum even after truncation to its own width. Within one plane the weights of a window up to 7
// by 7 also differ, so shifted reads show up. For j 0, dy 1, dx 0 the weight is 2 * 17 + 1 = 35.
uint32_t Weight(size_t j, int dy, int dx) {
  return static_cast<uint32_t>(2 * (j * 31 + static_cast<size_t>(dy) * 17 + dx * 13) + 1);
}

// Gives every output plane its own value, so swapped outputs are noticed. The odd factor loses no
// information modulo 2^32: output 0 is the sum itself, output 2 is sum * 5 + 2.
uint32_t Mix(uint32_t sum, size_t o) { return sum * static_cast<uint32_t>(2 * o + 1) + o; }

// One callback call as the callback saw it.
struct Call {
  // First column, row and column count. x + n may pass the image width, because the engine rounds
  // the count up to the stage's granularity.
  int32_t x, y, n;
  const uint8_t* in_row;               // input 0, row y
  const uint8_t* out_row;              // output 0, row y
  std::vector<const uint8_t*> window;  // input 0, rows y - top .. y + bottom
};

// The user word of a window-sum stage.
struct WindowSum {
  std::vector<RowFilterInputDesc> inputs;
  std::vector<int32_t> out_sizes;
  int32_t granularity = 1;
  // Null turns recording off. The vector is not owned and must outlive the runs that record into
  // it.
  std::vector<Call>* calls = nullptr;
};

// Row tables are indexed by image row, so y - anchor_y may be negative and the engine must have
// entries there. Columns from x - anchor_x to x + n - 1 - anchor_x + kernel_width - 1 are read
// without any border handling: whatever the engine put beside the row goes straight into the sum.
void WindowSumStage(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                    int32_t n, void* user) {
  const WindowSum& s = *static_cast<const WindowSum*>(user);
  if (s.calls != nullptr) {
    const RowFilterInputDesc& d = s.inputs[0];
    // Only addresses of input 0 and output 0 are kept, not pixel contents, so a test can tell
    // caller rows from engine memory but cannot read the rows back later.
    Call call{x, y, n, in[0][y], out[0][y], {}};
    for (int dy = 0; dy < d.kernel_height; ++dy) call.window.push_back(in[0][y - d.anchor_y + dy]);
    s.calls->push_back(call);
  }
  for (int32_t c = x; c < x + n; ++c) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, and the reference sums in the same
    // type, so overflow gives equal results on both sides.
    uint32_t sum = 0;
    for (size_t j = 0; j < s.inputs.size(); ++j) {
      const RowFilterInputDesc& d = s.inputs[j];
      for (int dy = 0; dy < d.kernel_height; ++dy) {
        const uint8_t* row = in[j][y - d.anchor_y + dy];
        for (int dx = 0; dx < d.kernel_width; ++dx)
          sum += LoadElement(row + d.element_size * (c - d.anchor_x + dx), d.element_size) *
                 Weight(j, dy, dx);
      }
    }
    // Writes all n columns, including those past the image width. The engine therefore has to
    // point out[o][y] at memory with room for them.
    for (size_t o = 0; o < s.out_sizes.size(); ++o)
      StoreElement(out[o][y] + s.out_sizes[o] * c, s.out_sizes[o], Mix(sum, o));
  }
}

// A tightly packed image, row by row, with each element widened to 32 bits. Values are kept
// truncated to es bytes so that they compare directly with elements loaded from memory.
struct Plane {
  int es = 1;
  int width = 0, height = 0;
  std::vector<uint32_t> v;
  uint32_t At(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

// A chain of window-sum stages with stable addresses for user words and
// border values.
struct Chain {
  // A deque keeps its elements in place on push_back and when the container is moved. The
  // descriptors hold raw pointers to these elements, so a vector would leave them dangling as it
  // grew. Copying a Chain would leave the copy's descriptors pointing into the source.
  std::deque<WindowSum> stages;
  std::deque<uint32_t> border_values;
  std::vector<RowFilterStageDesc> descs;

  // Stores a full word whatever the element size; on a little-endian target a one-byte element
  // takes its lowest byte.
  const uint32_t* Value(uint32_t v) {
    border_values.push_back(v);
    return &border_values.back();
  }
  void Add(int32_t granularity, std::vector<RowFilterInputDesc> inputs,
           std::vector<int32_t> out_sizes) {
    stages.push_back({std::move(inputs), std::move(out_sizes), granularity, nullptr});
  }
  // Call after the last Add, because descriptors copy the inputs and output sizes. The list is
  // cleared first, so building again is fine.
  void Build() {
    descs.clear();
    for (WindowSum& s : stages) {
      RowFilterStageDesc d;
      d.callback = &WindowSumStage;
      d.granularity = s.granularity;
      // The callback reaches its stage through this pointer, so setting calls on the stage takes
      // effect without another Build, while the chain has to outlive the engine's runs.
      d.user = &s;
      d.inputs = s.inputs;
      d.output_element_sizes = s.out_sizes;
      descs.push_back(d);
    }
  }
};

// Width comes before height, for the window as well as for the anchor. Leaving out the value gives
// a null pointer, which a constant border reads as zero.
RowFilterInputDesc Input(int es, int kw, int kh, int ax, int ay, int mode,
                         const void* value = nullptr) {
  return {es, kw, kh, ax, ay, mode, value};
}

uint32_t BorderOf(const RowFilterInputDesc& d) {
  return d.border_value == nullptr
             ? 0
             : LoadElement(static_cast<const uint8_t*>(d.border_value), d.element_size);
}

// The stage applied to whole images bordered on every side.
std::vector<Plane> ReferenceStage(const WindowSum& s, const std::vector<Plane>& in) {
  // All input planes are taken to have the size of the first one.
  const int w = in[0].width, h = in[0].height;
  std::vector<Plane> out(s.out_sizes.size());
  for (size_t o = 0; o < out.size(); ++o) out[o] = {s.out_sizes[o], w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t sum = 0;
      for (size_t j = 0; j < s.inputs.size(); ++j) {
        const RowFilterInputDesc& d = s.inputs[j];
        for (int dy = 0; dy < d.kernel_height; ++dy)
          for (int dx = 0; dx < d.kernel_width; ++dx) {
            // With anchor_x 1, column 0 reads from sx -1, and the branches below decide what
            // stands there.
            int sx = x - d.anchor_x + dx, sy = y - d.anchor_y + dy;
            uint32_t v;
            if (sx >= 0 && sx < w && sy >= 0 && sy < h) {
              v = in[j].At(sx, sy);
            } else if (d.border_mode == ROW_BORDER_CONSTANT) {
              // Being outside on one axis is enough for the constant, so corners and whole rows
              // above or below the image get it too.
              v = BorderOf(d);
            } else {
              // Replication clamps each axis on its own: with w 10, sx 11 reads column 9, and a
              // position outside both ways reads the corner pixel.
              sx = std::min(std::max(sx, 0), w - 1);
              sy = std::min(std::max(sy, 0), h - 1);
              v = in[j].At(sx, sy);
            }
            sum += v * Weight(j, dy, dx);
          }
      }
      // Truncating here mirrors the callback's narrow store, so the next stage sums exactly what
      // it would load from memory.
      for (size_t o = 0; o < out.size(); ++o) out[o].v.push_back(Truncate(Mix(sum, o), out[o].es));
    }
  return out;
}

// Each stage's full-size output becomes the next stage's input, so borders are applied afresh to
// every intermediate image, not just to the source.
std::vector<Plane> Reference(const Chain& chain, std::vector<Plane> planes) {
  for (const WindowSum& s : chain.stages) planes = ReferenceStage(s, planes);
  return planes;
}

// A caller plane: guard bytes before row 0, between rows and after the last.
struct CallerPlane {
  int es, width, height;
  int32_t step;
  // Offset of row 0 in the buffer. It is 71, an odd number, so row 0 does not share the alignment
  // of the allocation.
  size_t front;
  std::vector<uint8_t> bytes;

  // The step is the row's bytes plus spare, so spare 0 leaves no guards between rows, only those
  // before row 0 and after the last.
  CallerPlane(int es_, int width_, int height_, int spare)
      : es(es_), width(width_), height(height_), step(es_ * width_ + spare), front(64 + 7) {
    bytes.assign(front + static_cast<size_t>(step) * height + 64, kGuard);
  }
  uint8_t* Row(int y) { return bytes.data() + front + static_cast<size_t>(step) * y; }
  uint8_t* Base() { return Row(0); }
  void Put(const Plane& p) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) StoreElement(Row(y) + es * x, es, p.At(x, y));
  }
  Plane Get() {
    Plane p{es, width, height, {}};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) p.v.push_back(LoadElement(Row(y) + es * x, es));
    return p;
  }
  // The first guard byte that changed, or -1.
  ptrdiff_t ChangedGuard() {
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Testing i >= front first keeps the unsigned subtraction from wrapping. The quotient is the
      // row and the remainder the byte within it. With es 1, width 10 and step 13, byte 81 has
      // remainder 10 and is a guard, while byte 84 starts row 1.
      const bool inside = i >= front && (i - front) / step < static_cast<size_t>(height) &&
                          (i - front) % step < static_cast<size_t>(es * width);
      if (!inside && bytes[i] != kGuard) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  // The guard bytes count as part of the plane, so this tells caller memory from engine memory,
  // not valid pixels from stray addresses.
  bool Holds(const uint8_t* p) const {
    return p >= bytes.data() && p < bytes.data() + bytes.size();
  }
};

// Takes one draw per element in row order, so the contents depend on the size and on everything
// drawn from rng before.
Plane RandomPlane(std::mt19937& rng, int es, int w, int h) {
  Plane p{es, w, h, {}};
  for (int i = 0; i < w * h; ++i) p.v.push_back(Truncate(static_cast<uint32_t>(rng()), es));
  return p;
}

struct Outcome {
  int32_t result = 0;
  std::vector<Plane> outputs;
  bool inputs_kept = true;
  // Byte offset of the first changed guard in the first output that has one, or -1 if none.
  ptrdiff_t changed_guard = -1;  // in any output
};

// Runs the engine over `in` with spare bytes after each row; the caller's
// planes stay in `keep_inputs` and `keep_outputs` when given.
Outcome RunOn(RowFilterEngine& engine, const Chain& chain, const std::vector<Plane>& in, int spare,
              std::vector<CallerPlane>* keep_inputs = nullptr,
              std::vector<CallerPlane>* keep_outputs = nullptr) {
  const int w = in[0].width, h = in[0].height;
  std::vector<CallerPlane> src_here, dst_here;
  // Kept vectors must come in empty, since their sizes become the plane counts passed to the
  // engine. Keeping them lets a test compare recorded addresses with buffers that are still alive.
  std::vector<CallerPlane>& src = keep_inputs != nullptr ? *keep_inputs : src_here;
  std::vector<CallerPlane>& dst = keep_outputs != nullptr ? *keep_outputs : dst_here;
  for (const Plane& p : in) {
    src.emplace_back(p.es, w, h, spare);
    src.back().Put(p);
  }
  // Output sizes come from the stages, not the descriptors, so a test that alters only the
  // descriptors still gets the original output planes.
  for (int32_t es : chain.stages.back().out_sizes) dst.emplace_back(es, w, h, spare);
  std::vector<const void*> in_addr;
  std::vector<void*> out_addr;
  std::vector<int32_t> in_step, out_step;
  // Addresses are taken only once both vectors are complete, because growing them may relocate the
  // planes.
  for (CallerPlane& p : src) in_addr.push_back(p.Base()), in_step.push_back(p.step);
  for (CallerPlane& p : dst) out_addr.push_back(p.Base()), out_step.push_back(p.step);
  // A copy of the whole buffers, so a change to an input's guard bytes is caught as well as one to
  // its pixels.
  const std::vector<CallerPlane> before = src;
  Outcome outcome;
  outcome.result =
      engine.Run(in_addr.data(), in_step.data(), static_cast<int32_t>(src.size()), out_addr.data(),
                 out_step.data(), static_cast<int32_t>(dst.size()), w, h);
  for (size_t j = 0; j < src.size(); ++j)
    if (src[j].bytes != before[j].bytes) outcome.inputs_kept = false;
  for (CallerPlane& p : dst) {
    outcome.outputs.push_back(p.Get());
    if (outcome.changed_guard < 0) outcome.changed_guard = p.ChangedGuard();
  }
  return outcome;
}

// Expects the engine's outputs to equal the reference, and no stray write.
void ExpectReference(const Chain& chain, const std::vector<Plane>& in, const Outcome& got) {
  // Outputs mean nothing after a failed run. A failed ASSERT leaves only this helper; the calling
  // test goes on.
  ASSERT_EQ(got.result, 0);
  EXPECT_TRUE(got.inputs_kept);
  EXPECT_EQ(got.changed_guard, -1) << "a write outside the output rows";
  const std::vector<Plane> want = Reference(chain, in);
  ASSERT_EQ(got.outputs.size(), want.size());
  for (size_t o = 0; o < want.size(); ++o)
    for (size_t i = 0; i < want[o].v.size(); ++i)
      if (got.outputs[o].v[i] != want[o].v[i]) {
        ADD_FAILURE() << "output " << o << " x " << i % want[o].width << " y " << i / want[o].width
                      << ": " << got.outputs[o].v[i] << " != " << want[o].v[i];
        // One report per run is enough, as a wrong row or strip would otherwise print a message
        // for each of its pixels.
        return;
      }
}

std::vector<Plane> RandomInputs(std::mt19937& rng, const Chain& chain, int w, int h) {
  std::vector<Plane> in;
  for (const RowFilterInputDesc& d : chain.stages.front().inputs)
    in.push_back(RandomPlane(rng, d.element_size, w, h));
  return in;
}

// ---- the column split and the border rows --------------------------------

TEST(RowFilterEngineTest, NarrowImageRunsWholeRowsThroughTheRingsAndTheScratchRow) {
  std::vector<Call> calls;
  Chain chain;
  // A step of 16 is wider than the 10-pixel image, so no whole step fits between the edges.
  chain.Add(16, {Input(1, 3, 3, 1, 1, ROW_BORDER_REPLICATE)}, {1});
  chain.stages[0].calls = &calls;
  chain.Build();
  RowFilterEngine engine;
  engine.Create(chain.descs.data(), 1);
  std::mt19937 rng(7);
  const std::vector<Plane> in = RandomInputs(rng, chain, 10, 5);
  std::vector<CallerPlane> src, dst;
  const Outcome got = RunOn(engine, chain, in, 3, &src, &dst);
  ExpectReference(chain, in, got);
  ASSERT_EQ(calls.size(), 5u);
  for (const Call& c : calls) {
    EXPECT_EQ(c.x, 0);
    // The 10 columns round up to one step of 16. A caller row has only 10 + 3 bytes, so writing in
    // place would run into the next row.
    EXPECT_EQ(c.n, 16);
    EXPECT_FALSE(src[0].Holds(c.in_row)) << "row " << c.y;
    EXPECT_FALSE(dst[0].Holds(c.out_row)) << "row " << c.y;
  }
}

// Width 20 in steps of 16 without direct columns: the first strip, columns
// 0..15, reads up to column 21 and must see the replicated edge.
TEST(RowFilterEngineTest, FirstStripOfANarrowImageSeesTheReplicatedRightEdge) {
  for (int mode : {ROW_BORDER_REPLICATE, ROW_BORDER_CONSTANT}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Chain chain;
    // A column c needs c + 6 <= 19 to stay inside the row, which leaves columns 0 to 13, fewer
    // than one step of 16.
    chain.Add(16, {Input(2, 7, 1, 0, 0, mode)}, {2});
    chain.Build();
    RowFilterEngine engine;
    engine.Create(chain.descs.data(), 1);
    std::mt19937 rng(11);
    const std::vector<Plane> in = RandomInputs(rng, chain, 20, 3);
    ExpectReference(chain, in, RunOn(engine, chain, in, 2));
  }
}

TEST(RowFilterEngineTest, InteriorColumnsRunOnTheCallerRowsAndTheEdgesOnBorderedCopies) {
  std::vector<Call> calls;
  Chain chain;
  chain.Add(16, {Input(1, 3, 3, 1, 1, ROW_BORDER_CONSTANT)}, {1});
  chain.stages[0].calls = &calls;
  chain.Build();
  RowFilterEngine engine;
  engine.Create(chain.descs.data(), 1);
  std::mt19937 rng(8);
  const std::vector<Plane> in = RandomInputs(rng, chain, 100, 4);
  std::vector<CallerPlane> src, dst;
  const Outcome got = RunOn(engine, chain, in, 5, &src, &dst);
  ExpectReference(chain, in, got);
  struct Expected {
    int32_t x, n;
    bool caller_input, caller_output;
  };
  // Column 0 reads column -1, so the first strip needs a bordered input copy, though its writes
  // still fit the caller's row. The last strip ends at column 112, past the 100 + 5 bytes of a
  // row, so its output must go elsewhere too.
  const Expected per_row[] = {{0, 16, false, true}, {16, 64, true, true}, {80, 32, false, false}};
  ASSERT_EQ(calls.size(), 3u * 4u);
  for (size_t i = 0; i < calls.size(); ++i) {
    // Calls are expected row by row and left to right, so i / 3 is the row and i % 3 the strip.
    const Expected& e = per_row[i % 3];
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(calls[i].y, static_cast<int32_t>(i / 3));
    EXPECT_EQ(calls[i].x, e.x);
    EXPECT_EQ(calls[i].n, e.n);
    EXPECT_EQ(src[0].Holds(calls[i].in_row), e.caller_input);
    EXPECT_EQ(dst[0].Holds(calls[i].out_row), e.caller_output);
  }
}

TEST(RowFilterEngineTest, OneRowImageReadsItsOnlyRowThroughATallReplicateWindow) {
  std::vector<Call> calls;
  Chain chain;
  // Height 7 with anchor 3 asks for rows -3 to 3, and with a single row all seven clamp to row 0.
  chain.Add(4, {Input(2, 3, 7, 1, 3, ROW_BORDER_REPLICATE)}, {2});
  chain.stages[0].calls = &calls;
  chain.Build();
  RowFilterEngine engine;
  engine.Create(chain.descs.data(), 1);
  std::mt19937 rng(9);
  const std::vector<Plane> in = RandomInputs(rng, chain, 41, 1);
  // The caller planes are gone once this returns, so the recorded addresses may be compared below
  // but not read.
  const Outcome got = RunOn(engine, chain, in, 0);
  ExpectReference(chain, in, got);
  ASSERT_FALSE(calls.empty());
  for (const Call& c : calls)
    for (const uint8_t* row : c.window) EXPECT_EQ(row, c.in_row) << "x " << c.x;
}

TEST(RowFilterEngineTest, ConstantBorderWithoutAValueReadsZeros) {
  // A window of one element above-left of the output: the first row and
  // column read the border.
  Chain chain;
  chain.Add(1, {Input(1, 2, 2, 1, 1, ROW_BORDER_CONSTANT)}, {1});
  chain.Build();
  RowFilterEngine engine;
  engine.Create(chain.descs.data(), 1);
  // With every pixel 1 and a zero border, an output is simply the sum of the weights that fall
  // inside the image.
  Plane in{1, 5, 3, std::vector<uint32_t>(15, 1)};
  const Outcome got = RunOn(engine, chain, {in}, 2);
  ExpectReference(chain, {in}, got);
  // Weights 1, 27, 35, 61 (dy 0/1, dx 0/1): the corner reads only itself.
  EXPECT_EQ(got.outputs[0].At(0, 0), 61u);
  // These literals check the result independently of the reference, which shares Weight with the
  // callback: 96 here, 88 in the line below.
  EXPECT_EQ(got.outputs[0].At(1, 0), 61u + 35u);
  EXPECT_EQ(got.outputs[0].At(0, 1), 61u + 27u);
}

TEST(RowFilterEngineTest, LaterStageLookingFurtherAheadThanTheHeightYieldsEveryRow) {
  Chain chain;
  chain.Add(8, {Input(1, 1, 1, 0, 0, ROW_BORDER_CONSTANT)}, {4});
  // Anchor row 0 in a window of 7 means output row y waits for rows y to y + 6 of the first stage.
  // Heights 1 to 6 end before even row 0 has its window, 7 just fills it and 8 leaves one row
  // more.
  chain.Add(4, {Input(4, 3, 7, 2, 0, ROW_BORDER_REPLICATE)}, {2});
  chain.Build();
  for (int h : {1, 2, 3, 6, 7, 8}) {
    SCOPED_TRACE("height " + std::to_string(h));
    RowFilterEngine engine;
    engine.Create(chain.descs.data(), 2);
    std::mt19937 rng(static_cast<uint32_t>(h));
    const std::vector<Plane> in = RandomInputs(rng, chain, 23, h);
    ExpectReference(chain, in, RunOn(engine, chain, in, 1));
  }
}

// ---- refused chains and runs --------------------------------------------

TEST(RowFilterEngineTest, ChainsThatDoNotFitTogetherMakeAnInvalidEngine) {
  const uint8_t zero = 0;
  struct Case {
    const char* title;
    void (*spoil)(std::vector<RowFilterStageDesc>& descs);
  };
  // Each entry breaks one rule of a chain that is otherwise accepted. Anchors, for example, must
  // lie in 0 to 2 for a window of 3, so 3 and -1 are both refused.
  const Case cases[] = {
      {"a stage without inputs", [](std::vector<RowFilterStageDesc>& d) { d[1].inputs.clear(); }},
      {"a first stage without inputs",
       [](std::vector<RowFilterStageDesc>& d) { d[0].inputs.clear(); }},
      {"a last stage without outputs",
       [](std::vector<RowFilterStageDesc>& d) { d[1].output_element_sizes.clear(); }},
      {"element sizes that differ",
       [](std::vector<RowFilterStageDesc>& d) { d[0].output_element_sizes[0] = 2; }},
      {"plane counts that differ",
       [](std::vector<RowFilterStageDesc>& d) { d[0].output_element_sizes.push_back(1); }},
      {"granularity 0", [](std::vector<RowFilterStageDesc>& d) { d[1].granularity = 0; }},
      {"no callback", [](std::vector<RowFilterStageDesc>& d) { d[0].callback = nullptr; }},
      {"an anchor outside the window",
       [](std::vector<RowFilterStageDesc>& d) { d[1].inputs[0].anchor_x = 3; }},
      {"a negative anchor",
       [](std::vector<RowFilterStageDesc>& d) { d[0].inputs[0].anchor_y = -1; }},
      {"an empty window",
       [](std::vector<RowFilterStageDesc>& d) { d[0].inputs[0].kernel_height = 0; }},
      {"an unknown border mode",
       [](std::vector<RowFilterStageDesc>& d) { d[0].inputs[0].border_mode = ROW_BORDER_NONE; }},
      {"element size 0",
       [](std::vector<RowFilterStageDesc>& d) { d[0].inputs[0].element_size = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Chain chain;
    chain.Add(4, {Input(1, 3, 3, 1, 1, ROW_BORDER_CONSTANT, &zero)}, {1});
    chain.Add(4, {Input(1, 3, 3, 1, 1, ROW_BORDER_REPLICATE)}, {1});
    chain.Build();
    RowFilterEngine sound;
    sound.Create(chain.descs.data(), 2);
    // Shows that the unspoiled chain is accepted, so the refusal below comes from the one altered
    // field.
    ASSERT_TRUE(sound.valid());
    // Only the descriptors change; the stages keep one one-byte output, so RunOn allocates the
    // same planes for every case.
    c.spoil(chain.descs);
    RowFilterEngine engine;
    engine.Create(chain.descs.data(), 2);
    EXPECT_FALSE(engine.valid());
    std::mt19937 rng(1);
    const std::vector<Plane> in = {RandomPlane(rng, 1, 20, 6)};
    const Outcome got = RunOn(engine, chain, in, 0);
    EXPECT_EQ(got.result, -1);
    EXPECT_EQ(got.changed_guard, -1);
    // The guard check covers bytes around the rows only. Pixels also start as guard bytes, and
    // this finds writes inside the rows.
    for (uint32_t v : got.outputs[0].v) ASSERT_EQ(v, kGuard) << "written";
  }
  RowFilterEngine none;
  none.Create(nullptr, 0);
  EXPECT_FALSE(none.valid());
}

TEST(RowFilterEngineTest, RunsWithoutPixelsOrWithOtherPlaneCountsWriteNothing) {
  Chain chain;
  chain.Add(2, {Input(1, 3, 3, 1, 1, ROW_BORDER_REPLICATE)}, {1});
  chain.Build();
  RowFilterEngine engine;
  engine.Create(chain.descs.data(), 1);
  ASSERT_TRUE(engine.valid());
  std::vector<uint8_t> src(64, 3), dst(64, kGuard);
  // Two entries each, so the cases with two planes still pass readable addresses and are refused
  // for their count.
  const void* in[] = {src.data(), src.data()};
  void* out[] = {dst.data(), dst.data()};
  const int32_t step[] = {8, 8};
  struct Case {
    const char* title;
    int32_t n_in, n_out, w, h;
  };
  const Case cases[] = {
      {"width 0", 1, 1, 0, 8},    {"height 0", 1, 1, 8, 0},    {"negative width", 1, 1, -8, 8},
      {"two inputs", 2, 1, 8, 8}, {"two outputs", 1, 2, 8, 8}, {"no inputs", 0, 1, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(engine.Run(in, step, c.n_in, out, step, c.n_out, c.w, c.h), -1);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, kGuard));
  }
  const void* null_in[] = {nullptr};
  EXPECT_EQ(engine.Run(null_in, step, 1, out, step, 1, 8, 8), -1);
  EXPECT_EQ(engine.Run(in, step, 1, out, step, 1, 8, 8), 0);
  // The same arrays with matching counts do get written. All inputs are 3 and the nine weights add
  // up to 549, so each byte becomes 1647 modulo 256, which is 111 and not the guard.
  EXPECT_NE(dst, std::vector<uint8_t>(64, kGuard));
}

// A run whose rows cannot be laid out fails before it touches the caller's
// planes, and the engine serves the next run as before.
TEST(RowFilterEngineTest, RunTooWideToLayOutIsRefusedAndTheEngineStaysUsable) {
  Chain chain;
  chain.Add(16, {Input(4, 3, 3, 1, 1, ROW_BORDER_CONSTANT)}, {4});
  chain.Build();
  RowFilterEngine engine;
  engine.Create(chain.descs.data(), 1);
  std::mt19937 rng(3);
  const std::vector<Plane> in = RandomInputs(rng, chain, 30, 4);
  ExpectReference(chain, in, RunOn(engine, chain, in, 0));
  // One element stands in for a whole row, so the run must be refused before any pixel is read or
  // written. INT32_MAX columns of 4 bytes come to 8589934588 bytes, beyond a 32-bit size.
  const uint32_t source = 1;
  uint32_t destination = 0xA5A5A5A5u;
  const void* inputs[1] = {&source};
  void* outputs[1] = {&destination};
  const int32_t step = 0;
  EXPECT_EQ(engine.Run(inputs, &step, 1, outputs, &step, 1, INT32_MAX, 1), -1);
  EXPECT_EQ(destination, 0xA5A5A5A5u);
  // Repeats the first run on the same input to show that the refusal left no half-changed layout
  // behind.
  ExpectReference(chain, in, RunOn(engine, chain, in, 0));
}

// ---- seeded chains against the reference ----------------------------------

Chain RandomChain(std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int sizes[] = {1, 2, 4};
  Chain chain;
  const int stages = pick(1, 3);
  // Element sizes of the planes entering the current stage. Each stage's outputs replace them at
  // the end of the loop, which makes neighbouring stages fit together.
  std::vector<int32_t> plane_sizes(static_cast<size_t>(pick(1, 3)));
  for (int32_t& s : plane_sizes) s = sizes[pick(0, 2)];
  for (int k = 0; k < stages; ++k) {
    std::vector<RowFilterInputDesc> inputs;
    for (int32_t es : plane_sizes) {
      const int kw = pick(1, 7), kh = pick(1, 7);
      const int mode = pick(0, 1);
      const void* value = nullptr;
      // About a third of the constant borders keep a null value, so the default of zero is
      // exercised too.
      if (mode == ROW_BORDER_CONSTANT && pick(0, 2) != 0)
        value = chain.Value(static_cast<uint32_t>(rng()));
      inputs.push_back(Input(es, kw, kh, pick(0, kw - 1), pick(0, kh - 1), mode, value));
    }
    std::vector<int32_t> outs(static_cast<size_t>(pick(1, 3)));
    for (int32_t& s : outs) s = sizes[pick(0, 2)];
    chain.Add(pick(1, 64), inputs, outs);
    plane_sizes = outs;
  }
  // The pointers stored here stay good when the chain is returned, as moving a deque does not move
  // its elements.
  chain.Build();
  return chain;
}

TEST(RowFilterEngineTest, SeededChainsEqualTheWholeImageReference) {
  // Sized to stay within the emulator's time for one test.
  for (uint32_t seed = 1; seed <= 80; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const Chain chain = RandomChain(rng);
    RowFilterEngine engine;
    engine.Create(chain.descs.data(), static_cast<int32_t>(chain.descs.size()));
    ASSERT_TRUE(engine.valid());
    const int w = std::uniform_int_distribution<int>(1, 160)(rng);
    const int h = std::uniform_int_distribution<int>(1, 50)(rng);
    const std::vector<Plane> in = RandomInputs(rng, chain, w, h);
    // Spare runs from 0 to 8 bytes, giving both gapless rows and steps that are not a multiple of
    // the element size.
    ExpectReference(chain, in, RunOn(engine, chain, in, static_cast<int>(seed % 9)));
    // Stops at the first failing seed, whose number the trace prints, so that it can be run alone.
    if (HasFailure()) return;
  }
}

TEST(RowFilterEngineTest, OneEngineAtAlternatingSizesGivesWhatFreshEnginesGive) {
  std::mt19937 rng(77);
  Chain chain;
  const uint16_t value = 0x1234;
  // The two inputs need different rows for the same output row: y - 1 to y + 1 from the first, y -
  // 4 to y from the second.
  chain.Add(16,
            {Input(1, 5, 3, 2, 1, ROW_BORDER_REPLICATE),
             Input(2, 3, 5, 0, 4, ROW_BORDER_CONSTANT, &value)},
            {2});
  chain.Add(8, {Input(2, 7, 3, 6, 0, ROW_BORDER_CONSTANT, &value)}, {1, 4});
  chain.Build();
  RowFilterEngine reused;
  reused.Create(chain.descs.data(), 2);
  // The sizes shrink, grow back, change in height alone (20 to 7 at width 100) and end wider than
  // anything before, so state left from an earlier run would show.
  const int sizes[][2] = {{100, 20}, {13, 3}, {100, 20}, {100, 7}, {57, 20}, {13, 3}, {200, 1}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + " x " + std::to_string(s[1]));
    const std::vector<Plane> in = RandomInputs(rng, chain, s[0], s[1]);
    RowFilterEngine fresh;
    fresh.Create(chain.descs.data(), 2);
    const Outcome want = RunOn(fresh, chain, in, 3);
    const Outcome got = RunOn(reused, chain, in, 3);
    // Checking against the reference as well catches an error that the fresh and the reused engine
    // have in common.
    ExpectReference(chain, in, got);
    ASSERT_EQ(got.outputs.size(), want.outputs.size());
    for (size_t o = 0; o < want.outputs.size(); ++o) EXPECT_EQ(got.outputs[o].v, want.outputs[o].v);
  }
}

// Ring rows: a step of whole 64-byte blocks, each row 64-byte aligned plus
// the left margin rounded up to both neighbouring stages' granularity.
TEST(RowFilterEngineTest, RingRowsStartAlignedPlusTheRoundedLeftMargin) {
  std::vector<Call> first_calls, second_calls;
  Chain chain;
  chain.Add(4, {Input(2, 3, 3, 1, 1, ROW_BORDER_REPLICATE)}, {4});
  chain.Add(8, {Input(4, 5, 3, 3, 2, ROW_BORDER_CONSTANT)}, {1});
  chain.stages[0].calls = &first_calls;
  chain.stages[1].calls = &second_calls;
  chain.Build();
  RowFilterEngine engine;
  engine.Create(chain.descs.data(), 2);
  std::mt19937 rng(5);
  const std::vector<Plane> in = RandomInputs(rng, chain, 37, 9);
  std::vector<CallerPlane> src, dst;
  ExpectReference(chain, in, RunOn(engine, chain, in, 0, &src, &dst));
  // First stage: left 1 rounded to 4 elements of 2 bytes; second: left 3
  // rounded to max(4, 8) = 8 elements of 4 bytes.
  const struct {
    const std::vector<Call>* calls;
    uintptr_t margin;
  } stages[] = {{&first_calls, 8}, {&second_calls, 32}};
  for (const auto& s : stages) {
    int ring_calls = 0;
    for (const Call& c : *s.calls) {
      // Calls on caller rows are skipped, as those rows keep the caller's own alignment. The
      // second stage reads only intermediate rows, so none of its calls drop out here.
      if (src[0].Holds(c.in_row)) continue;
      ++ring_calls;
      for (const uint8_t* row : c.window) {
        // Taking off the margin gives the start of the row's block, which must be a multiple of
        // 64.
        EXPECT_EQ((reinterpret_cast<uintptr_t>(row) - s.margin) % 64, 0u) << "row " << c.y;
        // Rows of one window lie a whole number of steps apart, so their distance is a multiple of
        // 64 even where the ring wraps around.
        EXPECT_EQ((row - c.in_row) % 64, 0) << "row " << c.y;
      }
    }
    // Without this the test would pass with nothing checked if every call ran on caller rows.
    EXPECT_GT(ring_calls, 0);
  }
}

}  // namespace row_filter_engine_test
