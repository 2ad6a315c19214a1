// Region list of control command 9 and of the "frame_region" stream: region
// records of 256 bytes, each a camera's polygon on a 1024 x 1024 grid that
// spans the picture. The list keeps its pointer in an 8-byte slot, so the
// layout is the same on every build.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_REGION_ITEM_SIZE 256
// Points that fit in a region record after its point count.
#define QVIVS_REGION_MAX_POINTS 57
#define QVIVS_REGION_CFG_SIZE 128

typedef struct qvivs_region_point_s {
  int16_t x;
  int16_t y;
} qvivs_region_point_t;

typedef struct RegionItem {
  int32_t reserved0[2];
  int32_t enable;     // 0: the region is off
  int32_t camera_id;  // -1: any camera
  int32_t region_id;
  uint32_t region_type;
  int32_t point_num;
  qvivs_region_point_t points[QVIVS_REGION_MAX_POINTS];
} RegionItem;

typedef struct qvivs_region_cfg_s {
  int32_t reserved0[2];
  union {
    RegionItem* region_item;
    uint64_t region_item_slot;
  };
  int32_t region_num;
  int32_t reserved1[(QVIVS_REGION_CFG_SIZE - 20) / 4];
} qvivs_region_cfg_t;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#define QVIVS_REGION_CFG_CHECK_ static_assert
#else
#include <stddef.h>
#define QVIVS_REGION_CFG_CHECK_ _Static_assert
#endif
QVIVS_REGION_CFG_CHECK_(sizeof(RegionItem) == QVIVS_REGION_ITEM_SIZE, "region record");
QVIVS_REGION_CFG_CHECK_(offsetof(RegionItem, enable) == 8, "enable flag");
QVIVS_REGION_CFG_CHECK_(offsetof(RegionItem, camera_id) == 12, "camera id");
QVIVS_REGION_CFG_CHECK_(offsetof(RegionItem, region_id) == 16, "region id");
QVIVS_REGION_CFG_CHECK_(offsetof(RegionItem, region_type) == 20, "region type");
QVIVS_REGION_CFG_CHECK_(offsetof(RegionItem, point_num) == 24, "point count");
QVIVS_REGION_CFG_CHECK_(offsetof(RegionItem, points) == 28, "points");
QVIVS_REGION_CFG_CHECK_(sizeof(qvivs_region_cfg_t) == QVIVS_REGION_CFG_SIZE, "region list");
QVIVS_REGION_CFG_CHECK_(offsetof(qvivs_region_cfg_t, region_item_slot) == 8, "region slot");
QVIVS_REGION_CFG_CHECK_(offsetof(qvivs_region_cfg_t, region_num) == 16, "region count");
#undef QVIVS_REGION_CFG_CHECK_
