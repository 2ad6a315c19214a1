// The key-information extractor's character dictionary: the index of a code
// point is its token id (generated source, scripts/gen_kie_char_table.py).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kKieCharTableSize = 5570;
extern const uint32_t kie_char_table[kKieCharTableSize];
