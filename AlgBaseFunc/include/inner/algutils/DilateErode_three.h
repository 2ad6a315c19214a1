// Dilation and erosion of 8-bit rows by the full 3 x 3 rectangle, written
// once over a 16-lane vector type so the plain unit's x86 vectors and the
// NEON unit's vectors run the same steps.
//
// Window rows and columns outside the picture are left out (the extreme of
// what is inside), the anchor anywhere in the window. Sixteen outputs a
// step, every value in a register: one vector of column extremes of the
// window rows per step, the three neighbours from it and the next by byte
// shifts (reading the source rows at three offsets instead measured twice
// as slow). Two output rows whose windows lie inside the picture share the
// extreme of their two common rows.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace algutils {

namespace morph_three {

// Ops: V, kLanes (16), Load (unaligned), Store (unaligned), Min, Max,
// Shift<N>(a, b) (lanes N .. 15 of a, then 0 .. N - 1 of b).
template <class Ops, bool kDilate>
struct Three {
  using V = typename Ops::V;
  static constexpr int G = Ops::kLanes;

  static V Pick(V a, V b) { return kDilate ? Ops::Max(a, b) : Ops::Min(a, b); }
  static uint8_t PickOne(uint8_t a, uint8_t b) { return kDilate ? (b > a ? b : a) : (b < a ? b : a); }

  // Column extremes of source columns at .. at + G - 1: of rows 0 .. count
  // - 1 into *a; for a pair, of rows 0 .. 2 into *a and 1 .. 3 into *b.
  template <bool kPair>
  static void Columns(const uint8_t* const* rows, int count, int at, V* a, V* b) {
    if (kPair) {
      const V shared = Pick(Ops::Load(rows[1] + at), Ops::Load(rows[2] + at));
      *a = Pick(shared, Ops::Load(rows[0] + at));
      *b = Pick(shared, Ops::Load(rows[3] + at));
    } else {
      V v = Ops::Load(rows[0] + at);
      for (int k = 1; k < count; ++k) v = Pick(v, Ops::Load(rows[k] + at));
      *a = v;
    }
  }

  // out0[i] (and out1[i] for a pair) for i < n (n >= G): the extreme of
  // column extremes i .. i + 2. Each step makes the next vector of column
  // extremes and takes the neighbours by byte shifts; the last step may
  // redo outputs.
  template <bool kPair>
  static void Row(const uint8_t* const* rows, int count, uint8_t* out0, uint8_t* out1, int n) {
    V a0, b0 = V(), a1, b1 = V();
    Columns<kPair>(rows, count, 0, &a0, &b0);
    int i = 0;
    for (; i + 2 * G <= n + 2; i += G) {
      Columns<kPair>(rows, count, i + G, &a1, &b1);
      Ops::Store(out0 + i, Pick(Pick(a0, Ops::template Shift<1>(a0, a1)), Ops::template Shift<2>(a0, a1)));
      if (kPair)
        Ops::Store(out1 + i,
                   Pick(Pick(b0, Ops::template Shift<1>(b0, b1)), Ops::template Shift<2>(b0, b1)));
      a0 = a1;
      b0 = b1;
    }
    // The rest from column extremes at three offsets.
    while (i < n) {
      if (i + G > n) i = n - G;
      V a[3], b[3] = {V(), V(), V()};
      for (int d = 0; d < 3; ++d) Columns<kPair>(rows, count, i + d, &a[d], &b[d]);
      Ops::Store(out0 + i, Pick(Pick(a[0], a[1]), a[2]));
      if (kPair) Ops::Store(out1 + i, Pick(Pick(b[0], b[1]), b[2]));
      i += G;
    }
  }

  // The whole picture (cols >= G + 2); ax, ay the anchor (0 .. 2).
  static void Scan(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                   int rows_count, int cols, int ax, int ay) {
    const int inner = cols - 2;  // outputs whose three columns are inside
    for (int y = 0; y < rows_count;) {
      const int top = y - ay < 0 ? 0 : y - ay;
      const int bottom = y - ay + 2 >= rows_count ? rows_count - 1 : y - ay + 2;
      const bool pair = y - ay >= 0 && y + 1 - ay + 2 < rows_count;
      const int outputs = pair ? 2 : 1;
      const uint8_t* rows[4] = {nullptr, nullptr, nullptr, nullptr};
      for (int k = 0; k < 4 && top + k < rows_count; ++k) rows[k] = src + (top + k) * src_stride;
      uint8_t* out = dst + y * dst_stride;
      if (pair)
        Row<true>(rows, 4, out + ax, out + dst_stride + ax, inner);
      else
        Row<false>(rows, bottom - top + 1, out + ax, nullptr, inner);
      // The at most two outputs whose window leaves the picture's columns.
      for (int k = 0; k < outputs; ++k, out += dst_stride)
        for (int x = 0; x < cols; ++x) {
          if (x == ax) x = ax + inner;
          if (x >= cols) break;
          const int lo = x - ax < 0 ? 0 : x - ax;
          const int hi = x - ax + 2 >= cols ? cols - 1 : x - ax + 2;
          const int last = pair ? top + k + 2 : bottom;
          uint8_t value = src[(top + k) * src_stride + lo];
          for (int row = top + k; row <= last; ++row)
            for (int c = lo; c <= hi; ++c) value = PickOne(value, src[row * src_stride + c]);
          out[x] = value;
        }
      y += outputs;
    }
  }
};

}  // namespace morph_three

}  // namespace algutils
