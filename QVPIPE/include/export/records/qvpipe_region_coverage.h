// The value block of a region-coverage result attribute (custom attribute
// label 75): which region and which share of its pixels the segmentation
// marks as foreground.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QVPIPE_REGION_COVERAGE_LABEL 75
#define QVPIPE_REGION_COVERAGE_SIZE 128

typedef struct qvpipe_region_coverage_t {
  uint32_t reserved0[2];
  int32_t region_id;
  uint32_t reserved1;
  float ratio;  // covered pixels / (region pixels + 1)
  uint8_t reserved2[108];
} qvpipe_region_coverage_t;

#ifdef __cplusplus
}
#include <cstddef>
static_assert(sizeof(qvpipe_region_coverage_t) == QVPIPE_REGION_COVERAGE_SIZE, "coverage block");
static_assert(offsetof(qvpipe_region_coverage_t, region_id) == 8, "region id");
static_assert(offsetof(qvpipe_region_coverage_t, ratio) == 16, "ratio");
#else
#include <stddef.h>
_Static_assert(sizeof(qvpipe_region_coverage_t) == QVPIPE_REGION_COVERAGE_SIZE, "coverage block");
_Static_assert(offsetof(qvpipe_region_coverage_t, region_id) == 8, "region id");
_Static_assert(offsetof(qvpipe_region_coverage_t, ratio) == 16, "ratio");
#endif
