// The enciphering direction of the configuration-file cipher, for tests
// only: the library's steps with the iteration keys K1 to K16. Plain text is
// padded with zero bytes to whole 8-byte blocks.
#pragma once

#include <cstdint>
#include <string>

#include "algorithms/control_decipher.h"

namespace qv_test {

inline void EncipherControlBlock(uint8_t block[8], const uint8_t* key) {
  control_cipher::Halves halves = control_cipher::InitialPermutation(block);
  for (int n = 1; n <= 16; ++n) {
    halves.right ^= control_cipher::CipherFunction(halves.left, control_cipher::IterationKey(key, n));
    if (n != 16) control_cipher::SwapHalves(&halves);
  }
  control_cipher::FinalPermutation(halves, block);
}

inline std::string EncipherControlString(
    const std::string& plain,
    const uint8_t* key = reinterpret_cast<const uint8_t*>(control_cipher::kKey)) {
  std::string padded = plain;
  padded.resize((plain.size() + 7) / 8 * 8, '\0');
  for (size_t p = 0; p < padded.size(); p += 8) {
    EncipherControlBlock(reinterpret_cast<uint8_t*>(&padded[p]), key);
  }
  return padded;
}

}  // namespace qv_test
