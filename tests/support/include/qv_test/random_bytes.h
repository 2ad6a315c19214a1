// Seeded random bytes for test inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace qv_test {

// Bytes straight from the generator, each draw giving four in little-endian
// order (the last draw's spare bytes dropped): the distributions' output is
// the standard library's own choice, the generator's is fixed. Defined in
// checksums.cpp, compiled with the library's flags.
void FillFromGenerator(uint8_t* p, size_t n, std::mt19937& rng);

// One draw per byte, its top eight bits.
void FillWithTopBytes(uint8_t* p, size_t n, std::mt19937& rng);

}  // namespace qv_test
