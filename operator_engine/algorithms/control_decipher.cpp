/*
 * Deciphers text in place, in blocks of 8 bytes, with a 16-round Feistel cipher.
 * DecipherControlString supplies the built-in key, and DecipherText derives the sixteen iteration
 * keys once and uses them for every block. A block is permuted and split into halves, run through
 * the rounds with the keys from 16 down to 1, joined and permuted back. Nothing is kept between
 * calls; the tables and the key are constants.
 */
#include "algorithms/control_decipher.h"

#include <algorithm>
#include <cstring>

// Bit conventions of this cipher where they part from the published
// standard: the key halves rotate towards higher bit numbers; an S-box row
// is b1 + 2 b6 and its column b2 + 2 b3 + 4 b4 + 8 b5; an S-box value is
// emitted least significant bit first; the cipher function reads the left
// half and changes the right one.

namespace control_cipher {

const char kKey[9] = "qVe7Nr4k";

namespace {

// Entries in the permutation tables count from 1 at the most significant bit, which is the form
// Permute expects.
const uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t kIpInverse[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Maps 32 bits to 48 by naming some input bits twice: neighbouring groups of six overlap at their
// edges, and the first and last group wrap around to bits 32 and 1.
const uint8_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,
                                8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
                                16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25,
                                24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The first 24 entries pick from bits 1 to 28, the c half, and the last 24 from bits 29 to 56, the
// d half. The order in which IterationKey joins the halves matters for that reason.
const uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                          23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                          41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                          44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, the length of a half, so after 16 iterations both halves are back where
// they started.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Indexed by group, then row, then column; the values fit in 4 bits.
const uint8_t kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 8, 6, 15, 0, 3, 10, 13, 5},
     {2, 1, 14, 7, 11, 8, 4, 13, 1, 14, 7, 2, 15, 3, 5, 8}}};

constexpr uint32_t kHalfKeyMask = (1u << 28) - 1;

// Output bit j takes input bit table[j - 1]; bit 1 is the most significant
// of `in_bits`.
uint64_t Permute(uint64_t in, int in_bits, const uint8_t* table, int out_bits) {
  uint64_t out = 0;
  // Entry 1 of a 64-bit input is read with a shift of 63, entry 64 with a shift of 0. Entries must
  // lie in 1..in_bits, or the shift count is invalid, and the table must hold out_bits of them.
  for (int j = 0; j < out_bits; ++j) out = (out << 1) | ((in >> (in_bits - table[j])) & 1u);
  return out;
}

uint64_t Load64(const uint8_t* bytes) {
  uint64_t value = 0;
  // The first byte ends up in the top bits, so bit 1 of the tables is the high bit of byte 0.
  // Store64 uses the same order; the two must stay matched.
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

void Store64(uint64_t value, uint8_t* bytes) {
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(value & 0xFFu);
    value >>= 8;
  }
}

// Towards higher bit numbers: the low bits wrap to the top.
uint32_t RotateHalfKey(uint32_t half, int s) {
  // With s = 1 the lowest bit moves to position 27, the top of a 28-bit half. The mask removes
  // what the left shift pushes above that.
  return ((half >> s) | (half << (28 - s))) & kHalfKeyMask;
}

}  // namespace

// Starts from the key each time and applies the first n shifts, so the result does not depend on
// earlier calls. It reads exactly 8 bytes at key, and an n outside 1..16 gives 0.
uint64_t IterationKey(const uint8_t* key, int n) {
  if (n < 1 || n > 16) return 0;
  const uint64_t chosen = Permute(Load64(key), 64, kPc1, 56);
  uint32_t c = static_cast<uint32_t>(chosen >> 28) & kHalfKeyMask;
  uint32_t d = static_cast<uint32_t>(chosen) & kHalfKeyMask;
  for (int i = 0; i < n; ++i) {
    c = RotateHalfKey(c, kShifts[i]);
    d = RotateHalfKey(d, kShifts[i]);
  }
  return Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPc2, 48);
}

uint64_t IterationKey(int n) { return IterationKey(reinterpret_cast<const uint8_t*>(kKey), n); }

Halves InitialPermutation(const uint8_t block[8]) {
  const uint64_t permuted = Permute(Load64(block), 64, kIp, 64);
  Halves halves;
  halves.left = static_cast<uint32_t>(permuted >> 32);
  halves.right = static_cast<uint32_t>(permuted);
  return halves;
}

// Widens the half to 48 bits, mixes in the iteration key, replaces each group of 6 bits by 4 and
// permutes the resulting 32 bits.
uint32_t CipherFunction(uint32_t half, uint64_t iteration_key) {
  const uint64_t mixed = Permute(half, 32, kExpansion, 48) ^ iteration_key;
  uint32_t out = 0;
  for (int i = 0; i < 8; ++i) {
    // Groups are taken from the top: the shift is 42 for the first and 0 for the last. A group
    // 100010 has b1 = 1 and b6 = 0, hence row 1, and only b5 set between them, hence column 8.
    const uint32_t group = static_cast<uint32_t>(mixed >> (42 - 6 * i)) & 0x3Fu;
    const uint32_t b1 = (group >> 5) & 1u;
    const uint32_t b6 = group & 1u;
    const uint32_t row = b1 + 2 * b6;
    const uint32_t column = ((group >> 4) & 1u) + 2 * ((group >> 3) & 1u) +
                            4 * ((group >> 2) & 1u) + 8 * ((group >> 1) & 1u);
    const uint32_t value = kSBoxes[i][row][column];
    // A value of 10, binary 1010, is appended as 0101.
    for (int bit = 0; bit < 4; ++bit) out = (out << 1) | ((value >> bit) & 1u);
  }
  return static_cast<uint32_t>(Permute(out, 32, kP, 32));
}

void SwapHalves(Halves* halves) { std::swap(halves->left, halves->right); }

// Joins the halves exactly as they stand and undoes InitialPermutation; any swap is up to the
// caller.
void FinalPermutation(const Halves& halves, uint8_t block[8]) {
  const uint64_t joined = (static_cast<uint64_t>(halves.left) << 32) | halves.right;
  Store64(Permute(joined, 64, kIpInverse, 64), block);
}

namespace {

struct IterationKeys {
  // Slot 0 stays zero and unused, so a key is found under its own iteration number.
  uint64_t k[17];
};

IterationKeys KeysOf(const uint8_t* key) {
  IterationKeys keys{};
  for (int n = 1; n <= 16; ++n) keys.k[n] = IterationKey(key, n);
  return keys;
}

void DecipherWithKeys(uint8_t block[8], const IterationKeys& keys) {
  Halves halves = InitialPermutation(block);
  // Each round changes one half by an XOR that depends only on the other, so repeating it with the
  // same key undoes it; that is why the keys run backwards.
  for (int n = 16; n >= 1; --n) {
    halves.right ^= CipherFunction(halves.left, keys.k[n]);
    // The last round leaves the halves in place, as FinalPermutation expects; a sixteenth swap
    // would exchange the two halves of the result.
    if (n != 1) SwapHalves(&halves);
  }
  FinalPermutation(halves, block);
}

}  // namespace

// Derives all sixteen keys for a single block. For longer text DecipherText avoids repeating that
// work.
void DecipherBlock(uint8_t block[8], const uint8_t* key) { DecipherWithKeys(block, KeysOf(key)); }

void DecipherText(std::string& text, const uint8_t* key) {
  // The iteration keys depend on the key alone: made once per text.
  const IterationKeys keys = KeysOf(key);
  size_t p = 0;
  while (p < text.size()) {
    const size_t taken = std::min<size_t>(8, text.size() - p);
    // A short final piece is padded with zeros rather than read past.
    uint8_t block[8] = {};
    std::memcpy(block, text.data() + p, taken);
    DecipherWithKeys(block, keys);
    const size_t kept = static_cast<size_t>(std::find(block, block + 8, uint8_t{0}) - block);
    text.replace(p, taken, reinterpret_cast<const char*>(block), kept);
    p += 8;
  }
}

}  // namespace control_cipher

void DecipherControlString(std::string& text) {
  control_cipher::DecipherText(text, reinterpret_cast<const uint8_t*>(control_cipher::kKey));
}
