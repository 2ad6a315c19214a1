// Deciphering of the enhancement algorithms' configuration files: a 64-bit
// block cipher of 16 iterations on the published DES tables, each 8-byte
// block on its own, with the library's key and this library's own bit
// conventions (see the .cpp). Bit 1 of any quantity is its most significant
// bit; an n-bit quantity sits in the low n bits of its integer.
#pragma once

#include <cstdint>
#include <string>

namespace control_cipher {

// The library's 8-character key (the tool making enciphered files uses the
// same). Never logged.
extern const char kKey[9];

struct Halves {
  uint32_t left = 0;
  uint32_t right = 0;
};

// Iteration key Kn (n 1..16, 48 bits) of `key` (8 bytes); of the library's
// key without one. 0 for n outside 1..16.
uint64_t IterationKey(const uint8_t* key, int n);
uint64_t IterationKey(int n);
Halves InitialPermutation(const uint8_t block[8]);
uint32_t CipherFunction(uint32_t half, uint64_t iteration_key);
void SwapHalves(Halves* halves);
void FinalPermutation(const Halves& halves, uint8_t block[8]);

// Deciphers one 8-byte block in place with `key` (8 bytes).
void DecipherBlock(uint8_t block[8], const uint8_t* key);
// DecipherControlString with `key` (8 bytes).
void DecipherText(std::string& text, const uint8_t* key);

}  // namespace control_cipher

// Deciphers `text` in place with the library's key: each 8-byte block (a
// final shorter piece padded with zero bytes) is replaced by its output cut
// before the first zero byte. Any bytes are accepted.
void DecipherControlString(std::string& text);
