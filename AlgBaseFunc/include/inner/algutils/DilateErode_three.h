// Dilation and erosion of 8-bit rows by the full 3 x 3 rectangle, written
// once over a 16-lane vector type so the plain unit's x86 vectors and the
// NEON unit's vectors run the same steps.
//
// Window rows and columns outside the picture are left out (the extreme of
// what is inside), the anchor anywhere in the window. Sixteen outputs a
// step, in two passes over a chunk of columns: the column extremes of the
// window rows into a buffer on the stack, then the extreme of three
// neighbours from aligned buffer vectors and their byte shifts (unaligned
// reads of the source rows at three offsets measured twice as slow). Two
// output rows whose windows lie inside the picture share the extreme of
// their two common rows.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace algutils {

namespace morph_three {

// Outputs per chunk: the column extremes of two rows live on the stack.
constexpr int kChunk = 512;

// Ops: V, kLanes (16), Load (unaligned), LoadAligned, Store (unaligned),
// Min, Max, Shift<N>(a, b) (lanes N .. 15 of a, then 0 .. N - 1 of b).
template <class Ops, bool kDilate>
struct Three {
  using V = typename Ops::V;
  static constexpr int G = Ops::kLanes;

  static V Pick(V a, V b) { return kDilate ? Ops::Max(a, b) : Ops::Min(a, b); }
  static uint8_t PickOne(uint8_t a, uint8_t b) { return kDilate ? (b > a ? b : a) : (b < a ? b : a); }

  static V OfThreeAt(const uint8_t* columns) {
    return Pick(Pick(Ops::Load(columns), Ops::Load(columns + 1)), Ops::Load(columns + 2));
  }

  // out[i] = extreme of columns[i .. i + 2] for i < n (G <= n; columns
  // aligned to the vector with n + 2 values). The last step may redo outputs.
  static void OfThree(uint8_t* out, const uint8_t* columns, int n) {
    V a0 = Ops::LoadAligned(columns);
    int i = 0;
    for (; i + 2 * G <= n + 2; i += G) {
      const V a1 = Ops::LoadAligned(columns + i + G);
      Ops::Store(out + i, Pick(Pick(a0, Ops::template Shift<1>(a0, a1)), Ops::template Shift<2>(a0, a1)));
      a0 = a1;
    }
    for (; i + G <= n; i += G) Ops::Store(out + i, OfThreeAt(columns + i));
    if (i < n) Ops::Store(out + n - G, OfThreeAt(columns + n - G));
  }

  // The whole picture (cols >= G + 2); ax, ay the anchor (0 .. 2).
  static void Scan(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                   int rows_count, int cols, int ax, int ay) {
    const int inner = cols - 2;  // outputs whose three columns are inside
    alignas(16) uint8_t first[kChunk + 2 * G];
    alignas(16) uint8_t second[kChunk + 2 * G];
    for (int y = 0; y < rows_count;) {
      const int top = y - ay < 0 ? 0 : y - ay;
      const int bottom = y - ay + 2 >= rows_count ? rows_count - 1 : y - ay + 2;
      const bool pair = y - ay >= 0 && y + 1 - ay + 2 < rows_count;
      const int outputs = pair ? 2 : 1;
      const int count = bottom - top + 1;
      const uint8_t* rows[4] = {nullptr, nullptr, nullptr, nullptr};
      for (int k = 0; k < 4 && top + k < rows_count; ++k) rows[k] = src + (top + k) * src_stride;
      uint8_t* out = dst + y * dst_stride;
      for (int c0 = 0; c0 < inner; c0 += kChunk) {
        int m = inner - c0 < kChunk ? inner - c0 : kChunk;
        if (m < G) {
          c0 = inner - G;
          m = G;
        }
        // Column extremes of source columns c0 .. c0 + m + 1.
        const int width = m + 2;
        for (int i = 0;; i += G) {
          if (i + G > width) i = width - G;
          const int at = c0 + i;
          if (pair) {
            const V shared = Pick(Ops::Load(rows[1] + at), Ops::Load(rows[2] + at));
            Ops::Store(first + i, Pick(shared, Ops::Load(rows[0] + at)));
            Ops::Store(second + i, Pick(shared, Ops::Load(rows[3] + at)));
          } else {
            V v = Ops::Load(rows[0] + at);
            for (int k = 1; k < count; ++k) v = Pick(v, Ops::Load(rows[k] + at));
            Ops::Store(first + i, v);
          }
          if (i + G == width) break;
        }
        OfThree(out + ax + c0, first, m);
        if (pair) OfThree(out + dst_stride + ax + c0, second, m);
      }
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
