// A started SDK over a fresh media-SDK stand-in; at the end the SDK must
// stop cleanly and leave the stand-in with no open reference or block.
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform_sim/sim_control.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_mem.h"

namespace qvivs_sdk_test {

class MemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_sim::reset();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
  }
  void TearDown() override {
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::sys_init_refs(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
  }

  static qvivs_sdk_utils_mem_create_s CreatePrm(const char* name, int memType, int debug = 1) {
    qvivs_sdk_utils_mem_create_s prm{};
    prm.debug = debug;
    std::snprintf(prm.name, sizeof(prm.name), "%s", name);
    prm.memType = memType;
    prm.devId = -1;
    return prm;
  }
  static qvivs_sdk_utils_mem_hdl MakeHandle(const char* name, int memType, int debug = 1) {
    qvivs_sdk_utils_mem_create_s prm = CreatePrm(name, memType, debug);
    qvivs_sdk_utils_mem_hdl hdl = nullptr;
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Create(&hdl, &prm), 0);
    return hdl;
  }
  // A pool handle over the caller's region (64-byte aligned).
  static qvivs_sdk_utils_mem_hdl MakePoolHandle(const char* name, void* region, uint32_t size) {
    qvivs_sdk_utils_mem_create_s prm = CreatePrm(name, QVIVS_SDK_MEMORY_TYPE_POOL);
    prm.poolVirAddr = region;
    prm.poolSize = size;
    qvivs_sdk_utils_mem_hdl hdl = nullptr;
    EXPECT_EQ(QVIVS_SDK_Utils_Mem_Create(&hdl, &prm), 0);
    return hdl;
  }
  static qvivs_sdk_utils_mem_alloc_s AllocPrm(uint32_t size, int memType = 0, uint32_t align = 0) {
    qvivs_sdk_utils_mem_alloc_s prm{};
    prm.size = size;
    prm.align = align;
    prm.memType = memType;
    prm.cache = 1;
    return prm;
  }
};

// The stats row of the object named `name` and of type `memType`.
inline bool FindStats(const char* name, int memType, qvivs_sdk_utils_mem_debug_stats_s* out) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].name, name) == 0 && rows[i].memType == memType) {
      *out = rows[i];
      return true;
    }
  }
  return false;
}

inline uint32_t Usable(void* p) { return static_cast<uint32_t>(malloc_usable_size(p)); }

}  // namespace qvivs_sdk_test
