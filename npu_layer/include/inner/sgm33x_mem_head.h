// The header in front of each device-memory block's data.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kSgmMemMagic = 0xFEFEAA55u;

// 80 bytes directly before the data. The host pointers share an 8-byte slot with a
// u64, so the offsets are the same on 32- and 64-bit builds.
struct sgm33x_mem_head_s {
  uint32_t magic_num;
  uint32_t head_size;
  uint32_t total_size;     // T, the mapped size
  uint32_t data_mem_size;  // T - alignment
  union {
    void* ptr;
    uint64_t raw;
  } map_vir;         // start of the mapping
  uint64_t map_phy;  // physical address of the mapping start
  union {
    void* ptr;
    uint64_t raw;
  } offset_mem_vir;         // data address handed out
  uint64_t offset_mem_phy;  // physical address of the data
  uint8_t reserved[32];
};
static_assert(sizeof(sgm33x_mem_head_s) == 80, "block header is 80 bytes");
static_assert(offsetof(sgm33x_mem_head_s, map_vir) == 16, "header layout");
static_assert(offsetof(sgm33x_mem_head_s, offset_mem_phy) == 40, "header layout");

// Checks a data address against its header: -1 for null, a wrong magic or a
// recorded data address that differs. Failure lines go out at E with debug_flag 0,
// at D otherwise.
int mem_check_vaild(void* offset_mem_vir, int debug_flag);
// The header of a data address (data - 80) after mem_check_vaild.
int get_mem_head_from_viraddr(void* offset_mem_vir, sgm33x_mem_head_s** head, int debug_flag);
