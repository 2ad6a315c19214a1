// Exact 8-bit medians of square 5 x 5 and 7 x 7 windows through sorted
// columns, written once over a vector type so the plain unit's x86 vectors
// and the NEON unit's vectors run the same exchanges.
//
// Every value stays in a vector register between loads and stores. Outputs
// are taken in neighbouring pairs (2j, 2j + 1): both windows share k - 1
// columns, and those columns' middle ranks are merged once for the pair.
// The vectors hold even and odd source columns apart, so one pass over a
// pair vector serves 2 x lanes outputs:
//   1. each source column's k values sorted (once per column);
//   2. each odd column merged with the next even one: 2k sorted values;
//   3. per pair, the (k - 1) / 2 merged columns 2j + 1, 2j + 3, .. merged as
//      far as the ranks m - k .. m that can still be the median (m = (k^2 -
//      1) / 2, the middle rank);
//   4. each output's median from those k + 1 ranks and its own sorted
//      column (2j or 2j + k): the m-th smallest of two sorted lists is
//      min(A[m], max(A[m - t], C[t - 1]) for t = 1 .. k).
// The exchange lists are Batcher's odd-even merges of the power-of-two
// sizes with what cannot move removed: exchanges that swap for no 0/1
// input of sorted halves, exchanges with the padding (above every value),
// and those the needed ranks do not depend on. For 7 x 7 the three merged
// columns are merged as two then one; ranks 0 .. 2 and 25 .. 27 of the
// first two are taken as the lowest and highest value, which changes no
// rank from 17 on of the 42. On integers any exact selection gives the
// value of a sort, so results equal a sort's to the byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utility>

// The values must stay in registers: loops over window rows are unrolled.
#define MEDIAN_COLUMNS_UNROLL _Pragma("GCC unroll 16")

namespace algutils {

namespace median_columns {

struct Step {
  uint8_t a, b;  // slots: a takes the minimum, b the maximum
  uint8_t keep;  // 1: only the minimum is needed, 2: only the maximum, 3: both
};

template <int K>
struct Networks;

template <>
struct Networks<5> {
  static constexpr Step kSort[] = {{0, 1, 3}, {2, 3, 3}, {0, 2, 3}, {1, 3, 3}, {1, 2, 3},
                                   {0, 4, 3}, {2, 4, 3}, {1, 2, 3}, {3, 4, 3}};
  // Sorted columns in slots 0 .. 4 and 5 .. 9; rank r ends in kPairRank[r].
  static constexpr Step kPair[] = {{0, 5, 3}, {4, 9, 3}, {4, 5, 3}, {2, 7, 3}, {2, 4, 3},
                                   {7, 5, 3}, {1, 6, 3}, {3, 8, 3}, {3, 6, 3}, {1, 2, 3},
                                   {3, 4, 3}, {6, 7, 3}, {8, 5, 3}};
  static constexpr uint8_t kPairRank[] = {0, 1, 2, 3, 4, 6, 7, 8, 5, 9};
  // Two merged columns in slots 0 .. 9 and 10 .. 19; ranks 7 .. 12 end in
  // kCoreRank.
  static constexpr Step kCore[] = {
      {0, 10, 2}, {8, 18, 1}, {8, 10, 3}, {4, 14, 3}, {4, 8, 2},   {14, 10, 1}, {2, 12, 2},
      {6, 16, 1}, {6, 12, 3}, {6, 8, 2},  {12, 14, 3}, {1, 11, 2}, {9, 19, 1},  {9, 11, 3},
      {5, 15, 3}, {5, 9, 2},  {15, 11, 1}, {3, 13, 2}, {7, 17, 1}, {7, 13, 3},  {7, 9, 3},
      {13, 15, 1}, {7, 8, 3}, {9, 12, 3}, {13, 14, 3}};
  static constexpr uint8_t kCoreRank[] = {7, 8, 9, 12, 13, 14};
};

template <>
struct Networks<7> {
  static constexpr Step kSort[] = {{0, 1, 3}, {2, 3, 3}, {0, 2, 3}, {1, 3, 3}, {1, 2, 3}, {4, 5, 3},
                                   {4, 6, 3}, {5, 6, 3}, {0, 4, 3}, {2, 6, 3}, {2, 4, 3}, {1, 5, 3},
                                   {3, 5, 3}, {1, 2, 3}, {3, 4, 3}, {5, 6, 3}};
  static constexpr Step kPair[] = {
      {0, 7, 3},  {4, 11, 3}, {4, 7, 3}, {2, 9, 3}, {6, 13, 3}, {6, 9, 3},  {2, 4, 3},
      {6, 7, 3},  {9, 11, 3}, {1, 8, 3}, {5, 12, 3}, {5, 8, 3}, {3, 10, 3}, {3, 5, 3},
      {10, 8, 3}, {1, 2, 3},  {3, 4, 3}, {5, 6, 3},  {10, 7, 3}, {8, 9, 3}, {12, 11, 3}};
  static constexpr uint8_t kPairRank[] = {0, 1, 2, 3, 4, 5, 6, 10, 7, 8, 9, 12, 11, 13};
  // Three merged columns in slots 0 .. 13, 14 .. 27 and 28 .. 41; ranks
  // 17 .. 24 end in kCoreRank.
  static constexpr Step kCore[] = {
      {0, 14, 2},  {8, 22, 3},  {8, 14, 3},  {4, 18, 3},  {12, 26, 1}, {12, 18, 3}, {4, 8, 3},
      {12, 14, 3}, {18, 22, 3}, {2, 16, 3},  {10, 24, 3}, {10, 16, 3}, {6, 20, 3},  {6, 10, 3},
      {20, 16, 3}, {2, 4, 2},   {6, 8, 3},   {10, 12, 3}, {20, 14, 3}, {16, 18, 3}, {24, 22, 3},
      {1, 15, 2},  {9, 23, 3},  {9, 15, 3},  {5, 19, 3},  {13, 27, 1}, {13, 19, 3}, {5, 9, 3},
      {13, 15, 3}, {19, 23, 3}, {3, 17, 3},  {11, 25, 3}, {11, 17, 3}, {7, 21, 3},  {7, 11, 3},
      {21, 17, 3}, {3, 5, 3},   {7, 9, 3},   {11, 13, 3}, {21, 15, 3}, {17, 19, 3}, {25, 23, 1},
      {3, 4, 3},   {5, 6, 3},   {7, 8, 3},   {9, 10, 3},  {11, 12, 3}, {13, 20, 3}, {21, 14, 3},
      {15, 16, 3}, {17, 18, 3}, {19, 24, 3}, {25, 22, 3}, {14, 28, 2}, {8, 36, 2},  {22, 36, 1},
      {22, 28, 1}, {4, 32, 2},  {18, 32, 1}, {12, 40, 1}, {12, 18, 2}, {18, 22, 3}, {16, 30, 3},
      {10, 38, 3}, {10, 16, 2}, {38, 30, 1}, {6, 34, 2},  {24, 34, 1}, {20, 24, 3}, {20, 16, 2},
      {24, 38, 1}, {16, 18, 3}, {24, 22, 3}, {15, 29, 3}, {9, 37, 3},  {9, 15, 2},  {37, 29, 1},
      {5, 33, 2},  {19, 33, 1}, {13, 41, 1}, {13, 19, 3}, {13, 15, 2}, {19, 37, 3}, {3, 31, 2},
      {17, 31, 3}, {11, 39, 3}, {11, 17, 2}, {39, 31, 1}, {7, 35, 2},  {25, 35, 1}, {21, 25, 3},
      {21, 17, 3}, {25, 39, 1}, {21, 15, 2}, {17, 19, 3}, {25, 37, 1}, {15, 16, 3}, {17, 18, 3},
      {19, 24, 3}, {25, 22, 3}};
  static constexpr uint8_t kCoreRank[] = {15, 16, 17, 18, 19, 24, 25, 22};
};

// Ops: V, kLanes, Load/Store (unaligned), LoadSplit(at, even, odd) (2 x
// kLanes bytes, even and odd columns apart), StoreJoined(at, even, odd),
// Min, Max.
template <class Ops, uint8_t A, uint8_t B, uint8_t Keep>
inline __attribute__((always_inline)) void Exchange(typename Ops::V* v) {
  const typename Ops::V low = Ops::Min(v[A], v[B]);
  if (Keep & 2) v[B] = Ops::Max(v[A], v[B]);
  v[A] = low;
}

template <class Ops, const Step* kSteps, size_t... I>
inline __attribute__((always_inline)) void Run(typename Ops::V* v, std::index_sequence<I...>) {
  (Exchange<Ops, kSteps[I].a, kSteps[I].b, kSteps[I].keep>(v), ...);
}

template <class Ops, const Step* kSteps, size_t N>
inline __attribute__((always_inline)) void Run(typename Ops::V* v, const Step (&)[N]) {
  Run<Ops, kSteps>(v, std::make_index_sequence<N>());
}

// Pairs per strip: the strip's sorted and merged columns live on the stack.
constexpr int kStripPairs = 128;

template <class Ops, int K>
struct Filter {
  using V = typename Ops::V;
  using Net = Networks<K>;
  static constexpr int G = Ops::kLanes;
  static constexpr int H = (K - 1) / 2;
  static constexpr int kEntries = kStripPairs + H;  // per parity, per rank

  // Column sorts of source columns 2i (even) and 2i + 1 (odd), i < count.
  uint8_t even[K][kEntries];
  uint8_t odd[K][kEntries];
  // Odd column 2i + 1 merged with even column 2i + 2, i < count - 1.
  uint8_t merged[2 * K][kEntries];

  // Step 1 for G entries from i.
  inline __attribute__((always_inline)) void SortColumns(const uint8_t* const* rows, int i) {
    V e[K], o[K];
    MEDIAN_COLUMNS_UNROLL
    for (int r = 0; r < K; ++r) Ops::LoadSplit(rows[r] + 2 * i, &e[r], &o[r]);
    Run<Ops, Net::kSort>(e, Net::kSort);
    Run<Ops, Net::kSort>(o, Net::kSort);
    MEDIAN_COLUMNS_UNROLL
    for (int r = 0; r < K; ++r) {
      Ops::Store(even[r] + i, e[r]);
      Ops::Store(odd[r] + i, o[r]);
    }
  }

  // Step 2 for G entries from i.
  inline __attribute__((always_inline)) void MergeColumns(int i) {
    V v[2 * K];
    MEDIAN_COLUMNS_UNROLL
    for (int r = 0; r < K; ++r) {
      v[r] = Ops::Load(odd[r] + i);
      v[K + r] = Ops::Load(even[r] + i + 1);
    }
    Run<Ops, Net::kPair>(v, Net::kPair);
    MEDIAN_COLUMNS_UNROLL
    for (int r = 0; r < 2 * K; ++r) Ops::Store(merged[r] + i, v[Net::kPairRank[r]]);
  }

  // The median from ranks m - k .. m of the shared columns (core) and the
  // output's own sorted column.
  static inline __attribute__((always_inline)) V Select(const V* core, const uint8_t (*column)[kEntries],
                                                       int i) {
    V m = core[Net::kCoreRank[K]];
    MEDIAN_COLUMNS_UNROLL
    for (int t = 0; t < K; ++t)
      m = Ops::Min(m, Ops::Max(core[Net::kCoreRank[t]], Ops::Load(column[K - 1 - t] + i)));
    return m;
  }

  // Steps 3 and 4 for the G pairs from j.
  inline __attribute__((always_inline)) void Outputs(uint8_t* out, int j) {
    V v[2 * K * H];
    MEDIAN_COLUMNS_UNROLL
    for (int c = 0; c < H; ++c)
      MEDIAN_COLUMNS_UNROLL
      for (int r = 0; r < 2 * K; ++r) v[2 * K * c + r] = Ops::Load(merged[r] + j + c);
    Run<Ops, Net::kCore>(v, Net::kCore);
    const V left = Select(v, even, j);
    const V right = Select(v, odd, j + H);
    Ops::StoreJoined(out + 2 * j, left, right);
  }

  // `pairs` (G .. kStripPairs) output pairs from rows[r][0] and out[0].
  void Strip(const uint8_t* const* rows, uint8_t* out, int pairs) {
    const int entries = pairs + H;
    for (int i = 0;; i += G) {
      if (i + G > entries) i = entries - G;
      SortColumns(rows, i);
      if (i + G == entries) break;
    }
    for (int i = 0;; i += G) {
      if (i + G > entries - 1) i = entries - 1 - G;
      MergeColumns(i);
      if (i + G == entries - 1) break;
    }
    for (int j = 0;; j += G) {
      if (j + G > pairs) j = pairs - G;
      Outputs(out, j);
      if (j + G == pairs) break;
    }
  }

  // out[x] for x < n (n >= 2 G): the median of rows[0 .. K-1][x .. x+K-1].
  void Row(const uint8_t* const* rows, uint8_t* out, int n) {
    const uint8_t* at[K];
    int done = 0;
    auto strip = [&](int from, int pairs) {
      for (int r = 0; r < K; ++r) at[r] = rows[r] + from;
      Strip(at, out + from, pairs);
    };
    for (; done + 2 * kStripPairs <= n; done += 2 * kStripPairs) strip(done, kStripPairs);
    if (done == n) return;
    // The rest by one or two strips that may overlap outputs already made
    // (they make the same values).
    int pairs = (n - done) / 2;
    if (pairs < G) pairs = G;
    strip(n - 2 * pairs, pairs);
    if (n - 2 * pairs > done) strip(done, pairs);
  }
};

}  // namespace median_columns

}  // namespace algutils

#undef MEDIAN_COLUMNS_UNROLL
