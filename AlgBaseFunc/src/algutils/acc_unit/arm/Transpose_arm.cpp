// Axis permutation on the NEON unit (see Transpose_arm.h).
#include "algutils/Transpose_arm.h"

#include <stddef.h>

#include <cstdint>
#include <vector>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "qv_neon.h"
#include "qvop_matrix.h"

namespace algutils {

namespace transpose_arm {

// Source lines of one tile: the lines it reads stay in the first-level
// cache while the tile's columns are written out.
constexpr int64_t kTile = 32;

// The fast path's view of a pair. Destination position q receives the
// source's innermost dimension (len[3]); the destination's innermost one
// takes source dimension o; positions p1 < p2, the other two, take source
// dimensions t and u.
struct FastPair {
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  int64_t len[4] = {0, 0, 0, 0};
  int64_t src_step[4] = {0, 0, 0, 0};
  int64_t dst_step[4] = {0, 0, 0, 0};
  int q = 0, o = 0, t = 0, u = 0, p1 = 0, p2 = 0;
};

// dst row k (k in [k0, k1)) element l (l in [l0, l1)) = source line l
// element k, in 4 x 4 blocks where both ranges allow, one element else.
void TransposeTile(const uint8_t* src, int64_t src_line, uint8_t* dst, int64_t dst_row, int64_t k0,
                   int64_t k1, int64_t l0, int64_t l1) {
  int64_t k = k0;
  for (; k + 4 <= k1; k += 4) {
    int64_t l = l0;
    for (; l + 4 <= l1; l += 4) {
      const uint8_t* from = src + l * src_line + k * 4;
      const uint32x4_t r0 = vld1q_u32(reinterpret_cast<const uint32_t*>(from));
      const uint32x4_t r1 = vld1q_u32(reinterpret_cast<const uint32_t*>(from + src_line));
      const uint32x4_t r2 = vld1q_u32(reinterpret_cast<const uint32_t*>(from + 2 * src_line));
      const uint32x4_t r3 = vld1q_u32(reinterpret_cast<const uint32_t*>(from + 3 * src_line));
      // Two rounds of zips: lines 0 and 2, 1 and 3, then the halves.
      const uint32x4x2_t even = vzipq_u32(r0, r2);
      const uint32x4x2_t odd = vzipq_u32(r1, r3);
      const uint32x4x2_t low = vzipq_u32(even.val[0], odd.val[0]);
      const uint32x4x2_t high = vzipq_u32(even.val[1], odd.val[1]);
      uint8_t* to = dst + k * dst_row + l * 4;
      vst1q_u32(reinterpret_cast<uint32_t*>(to), low.val[0]);
      vst1q_u32(reinterpret_cast<uint32_t*>(to + dst_row), low.val[1]);
      vst1q_u32(reinterpret_cast<uint32_t*>(to + 2 * dst_row), high.val[0]);
      vst1q_u32(reinterpret_cast<uint32_t*>(to + 3 * dst_row), high.val[1]);
    }
    for (; l < l1; ++l)
      for (int64_t j = 0; j < 4; ++j)
        *reinterpret_cast<uint32_t*>(dst + (k + j) * dst_row + l * 4) =
            *reinterpret_cast<const uint32_t*>(src + l * src_line + (k + j) * 4);
  }
  for (; k < k1; ++k)
    for (int64_t l = l0; l < l1; ++l)
      *reinterpret_cast<uint32_t*>(dst + k * dst_row + l * 4) =
          *reinterpret_cast<const uint32_t*>(src + l * src_line + k * 4);
}

// Source lines of `cols` (2 to 4) elements interleaved into dense
// destination rows of `cols`: four rows per step through the structure
// stores, the last rows one element at a time.
void InterleaveBlock(const uint8_t* src, int64_t src_line, uint8_t* dst, int64_t rows,
                     int64_t cols) {
  const auto line = [&](int64_t l, int64_t k) {
    return vld1q_u32(reinterpret_cast<const uint32_t*>(src + l * src_line + k * 4));
  };
  int64_t k = 0;
  for (; k + 4 <= rows; k += 4) {
    uint32_t* to = reinterpret_cast<uint32_t*>(dst + k * cols * 4);
    if (cols == 2) {
      vst2q_u32(to, (uint32x4x2_t{{line(0, k), line(1, k)}}));
    } else if (cols == 3) {
      vst3q_u32(to, (uint32x4x3_t{{line(0, k), line(1, k), line(2, k)}}));
    } else {
      vst4q_u32(to, (uint32x4x4_t{{line(0, k), line(1, k), line(2, k), line(3, k)}}));
    }
  }
  for (; k < rows; ++k)
    for (int64_t l = 0; l < cols; ++l)
      *reinterpret_cast<uint32_t*>(dst + (k * cols + l) * 4) =
          *reinterpret_cast<const uint32_t*>(src + l * src_line + k * 4);
}

void RunFast(const FastPair& p) {
  const int64_t rows = p.len[3];  // destination rows of one block (position q)
  const int64_t cols = p.len[p.o];
  const int64_t src_line = p.src_step[p.o];
  const int64_t dst_row = p.dst_step[p.q];
  for (int64_t a = 0; a < p.len[p.t]; ++a)
    for (int64_t b = 0; b < p.len[p.u]; ++b) {
      const uint8_t* from = p.src + a * p.src_step[p.t] + b * p.src_step[p.u];
      uint8_t* to = p.dst + a * p.dst_step[p.p1] + b * p.dst_step[p.p2];
      // A few planes into dense pixels (channels last): 4 x 4 blocks would
      // leave them all to the one-element edges.
      if (cols >= 2 && cols <= 4 && dst_row == cols * 4) {
        InterleaveBlock(from, src_line, to, rows, cols);
        continue;
      }
      for (int64_t l0 = 0; l0 < cols; l0 += kTile)
        for (int64_t k0 = 0; k0 < rows; k0 += kTile)
          TransposeTile(from, src_line, to, dst_row, k0, k0 + kTile < rows ? k0 + kTile : rows, l0,
                        l0 + kTile < cols ? l0 + kTile : cols);
    }
}

bool IsPermutation(const uint32_t* axis) {
  unsigned seen = 0;
  for (int j = 0; j < 4; ++j) {
    if (axis[j] >= 4) return false;
    seen |= 1u << axis[j];
  }
  return seen == 0xFu;
}

bool Aligned(int64_t value) { return value % 4 == 0; }

// Whether the pair takes the fast path; fills `pair` when it does.
bool Qualify(void* src, void* dst, const uint32_t* axis, FastPair* pair) {
  const int ndims = QVOP_Matrix_Ndims(src);
  if (ndims != 4 || QVOP_Matrix_Ndims(dst) != 4) return false;
  for (int j = 0; j < 4; ++j) {
    int start = 0, length = 0;
    if (QVOP_Matrix_GetActiveRange(src, j, &start, &length) != 0 || start != 0 ||
        QVOP_Matrix_Size(src, j) < length)
      return false;
    pair->len[j] = length;
  }
  if (!IsPermutation(axis) || axis[3] == 3) return false;
  for (int j = 0; j < 4; ++j) {
    if (QVOP_Matrix_Size(dst, j) < pair->len[axis[j]]) return false;
    pair->src_step[j] = QVOP_Matrix_Stepi(src, j);
    pair->dst_step[j] = QVOP_Matrix_Stepi(dst, j);
    if (!Aligned(pair->src_step[j]) || !Aligned(pair->dst_step[j])) return false;
  }
  if (pair->src_step[3] != 4 || pair->dst_step[3] != 4) return false;
  pair->src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  pair->dst = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (pair->src == nullptr || pair->dst == nullptr ||
      reinterpret_cast<uintptr_t>(pair->src) % 4 != 0 ||
      reinterpret_cast<uintptr_t>(pair->dst) % 4 != 0)
    return false;
  pair->o = static_cast<int>(axis[3]);
  int others[2] = {0, 0}, n = 0;
  for (int j = 0; j < 3; ++j) {
    if (axis[j] == 3)
      pair->q = j;
    else
      others[n++] = j;
  }
  pair->p1 = others[0];
  pair->p2 = others[1];
  pair->t = static_cast<int>(axis[pair->p1]);
  pair->u = static_cast<int>(axis[pair->p2]);
  return true;
}

}  // namespace transpose_arm

int32_t AlgUtilsTranspose_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                              const uint32_t* axis) {
  // Each pair's unit is settled before any is written: a pair neither the
  // tiles nor the plain kernel can permute declines the whole list.
  uint32_t served = 0;
  for (uint32_t i = 0; i < num; ++i) {
    transpose_arm::FastPair pair;
    if (transpose_arm::Qualify(src[i], dst[i], axis, &pair))
      ++served;
    else if (!TransposePairServable(src[i], dst[i], axis))
      return -1;
  }
  if (served == 0) return -1;
  std::vector<void*> left_src, left_dst;
  for (uint32_t i = 0; i < num; ++i) {
    transpose_arm::FastPair pair;
    if (!transpose_arm::Qualify(src[i], dst[i], axis, &pair) || QVOP_Matrix_Read(src[i]) != 0 ||
        QVOP_Matrix_Write(dst[i]) != 0) {
      left_src.push_back(src[i]);
      left_dst.push_back(dst[i]);
      continue;
    }
    transpose_arm::RunFast(pair);
    for (int j = 0; j < 4; ++j)
      QVOP_Matrix_SetActiveRange(dst[i], j, 0, static_cast<int>(pair.len[axis[j]]));
  }
  if (left_src.empty()) return 0;
  return Transpose_common(self, left_src.data(), static_cast<uint32_t>(left_src.size()),
                          left_dst.data(), axis);
}

}  // namespace algutils
