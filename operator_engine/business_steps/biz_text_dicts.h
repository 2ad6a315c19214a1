// The text encoding step's seven dictionaries: entry i of dictionary n is the
// code point of class index i (generated source,
// scripts/gen_kie_char_table.py).
#pragma once

#include <cstddef>
#include <cstdint>

struct BizTextDict {
  const uint32_t* entries;
  size_t size;
};

constexpr size_t kBizTextDictCount = 7;
// Dictionary n (1 to 7) is kBizTextDicts[n - 1].
extern const BizTextDict kBizTextDicts[kBizTextDictCount];
