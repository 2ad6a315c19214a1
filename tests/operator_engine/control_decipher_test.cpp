#include "algorithms/control_decipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "qv_test/control_encipher.h"

namespace control_decipher_test {
namespace {

using control_cipher::CipherFunction;
using control_cipher::IterationKey;

constexpr uint64_t kAllOnes48 = (uint64_t{1} << 48) - 1;

// Bit j (1 = most significant) of an n-bit quantity.
constexpr uint64_t Bit(int j, int bits) { return uint64_t{1} << (bits - j); }

std::string Deciphered(std::string text) {
  DecipherControlString(text);
  return text;
}

TEST(ControlDecipherTest, TextLengthsFollowTheZeroBytesOfEachBlock) {
  struct Case {
    std::string plain;
    size_t deciphered_length;
  };
  const Case cases[] = {
      {"", 0},
      {"ABCDEFGH", 8},      // eight non-zero bytes keep their length
      {"ABCDEFGHxyz", 11},  // the second block ends in five zero bytes
      {"{\"a\":1}", 7},
  };
  for (const Case& c : cases) {
    const std::string enciphered = qv_test::EncipherControlString(c.plain);
    EXPECT_EQ(enciphered.size() % 8, 0u);
    const std::string text = Deciphered(enciphered);
    EXPECT_EQ(text.size(), c.deciphered_length) << c.plain;
    EXPECT_EQ(text, c.plain);
  }
}

TEST(ControlDecipherTest, IterationKeysOfUniformKeysAreUniform) {
  const uint8_t zeros[8] = {};
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int n = 1; n <= 16; ++n) {
    EXPECT_EQ(IterationKey(zeros, n), 0u) << n;
    EXPECT_EQ(IterationKey(ones, n), kAllOnes48) << n;
  }
}

// Key bit 57 alone lands on position 1 of half C. After the cumulative
// rotations towards higher positions it sits at 1 + 1, 1 + 2, 1 + 4 and,
// after the full turn of K16, at 1 again; PC-2 takes positions 2, 3, 5 and
// 1 to its outputs 24, 7, 6 and 5. (Rotating the other way would put K1's
// bit at position 28, output 8.)
TEST(ControlDecipherTest, KeyHalvesRotateCumulativelyTowardsHigherPositions) {
  const uint8_t key[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
  const struct {
    int n;
    int output_bit;
  } cases[] = {{1, 24}, {2, 7}, {3, 6}, {16, 5}};
  for (const auto& c : cases) EXPECT_EQ(IterationKey(key, c.n), Bit(c.output_bit, 48)) << c.n;
}

TEST(ControlDecipherTest, IterationKeyOutsideTheSixteenIsZero) {
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(IterationKey(ones, 0), 0u);
  EXPECT_EQ(IterationKey(ones, 17), 0u);
}

// f(0, 0): every group reads row 0, column 0 of its box: 14 15 10 7 2 12 4
// 13, emitted least significant bit first: 0111 1111 0101 1110 0100 0011
// 0010 1011, which P turns into 0x4C6FFE52 (worked out by hand).
TEST(ControlDecipherTest, CipherFunctionOfZerosMatchesTheHandDerivation) {
  EXPECT_EQ(CipherFunction(0, 0), 0x4C6FFE52u);
}

// Key bits set in group 1 move the S1 lookup; P is a bit permutation, so
// the change of f is P of the change of the S-box nibble. Bit b1 selects
// row 1 (S1 row 1 column 0 = 0: nibble 0111 -> 0000, P moves bits 2, 3, 4
// to 17, 23, 31); bit b2 selects column 1 (value 4, emitted 0010: bits 2
// and 4 change, P puts them at 17 and 31).
TEST(ControlDecipherTest, SBoxRowsAndColumnsWeighTheGroupBitsAsSpecified) {
  const uint32_t base = CipherFunction(0, 0);
  const struct {
    uint64_t key;
    uint32_t changed;
  } cases[] = {
      {Bit(1, 48), static_cast<uint32_t>(Bit(17, 32) | Bit(23, 32) | Bit(31, 32))},
      {Bit(2, 48), static_cast<uint32_t>(Bit(17, 32) | Bit(31, 32))},
  };
  for (const auto& c : cases) EXPECT_EQ(CipherFunction(0, c.key) ^ base, c.changed) << c.key;
}

TEST(ControlDecipherTest, SeededTextsRoundTrip) {
  std::mt19937 random(142);
  std::uniform_int_distribution<int> byte(1, 255);
  for (int round = 0; round < 200; ++round) {
    std::string plain(static_cast<size_t>(round % 70), 'x');
    for (char& ch : plain) ch = static_cast<char>(byte(random));
    ASSERT_EQ(Deciphered(qv_test::EncipherControlString(plain)), plain) << round;
  }
}

// Another key gives other text; the library's key is the one the files use.
TEST(ControlDecipherTest, OnlyTheLibrarysKeyDeciphers) {
  const uint8_t other[8] = {'0', '1', '2', '3', '4', '5', '6', '7'};
  const std::string plain = "{\"NoiseCfg\": {}}";
  EXPECT_NE(Deciphered(qv_test::EncipherControlString(plain, other)), plain);
}

// A final piece shorter than a block is read as if padded with zeros; the
// bytes behind the text's end (here left over from a longer text) are not.
TEST(ControlDecipherTest, AShortFinalPieceIsPaddedWithZeroBytes) {
  std::string piece = "abcdeXYZ";
  piece.resize(5);
  std::string padded("abcde\0\0\0", 8);
  DecipherControlString(piece);  // in place: a copy would not keep the bytes
  EXPECT_EQ(piece, Deciphered(padded));
}

// Any bytes decipher; a shortened block moves the later bytes back, so they
// are not all deciphered, as files are expected to be whole blocks.
TEST(ControlDecipherTest, RandomBytesDecipherWithinAWholeBlockOfTheirLength) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    std::string text(static_cast<size_t>(round % 41), '\0');
    for (char& ch : text) ch = static_cast<char>(byte(random));
    const std::string out = Deciphered(text);
    // A short final piece gives up to a whole block.
    EXPECT_LE(out.size(), (text.size() + 7) / 8 * 8);
  }
}

}  // namespace
}  // namespace control_decipher_test
